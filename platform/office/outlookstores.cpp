// Outlook's store as an object: the one store of the stand-in with the properties a test gave it
// (see OutlookStoreProperties), and the namespace's collection of stores.
#include "office/hoststate.h"

namespace QivPlat::Office {

namespace {

using Kit::Call;
using Kit::kGet;

class OutlookStoreObject final : public Kit::Object {
 public:
  explicit OutlookStoreObject(HostsState* hosts)
      : Object(hosts->session, "Outlook.Store", {},
               {{0x3001, kGet, 0}, {0x3108, kGet, 0}, {0xFADA, kGet, 0}, {0xFADE, kGet, 0}, {0xFADF, kGet, 0},
                {0xFADD, kGet, 0}}),
        hosts_(hosts) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    const OutlookStoreProperties& store = hosts_->store;
    switch (call.Id()) {
      case 0x3001: return call.Return(store.displayName);
      case 0x3108: return call.Return(Hosts::StoreId());
      case 0xFADA: return call.Return(store.exchangeType);
      case 0xFADE: return call.ReturnBool(store.cached);
      case 0xFADF: return call.ReturnBool(store.dataFile);
      default: return call.Return(store.filePath);  // FilePath
    }
  }

 private:
  HostsState* hosts_;
};

}  // namespace

IDispatch* NewOutlookStore(HostsState* hosts) { return new OutlookStoreObject(hosts); }

IDispatch* NewOutlookStores(HostsState* hosts) {
  return new Kit::Collection(
      hosts->session, "Outlook.Stores", {}, 0x50, 0x51,
      [hosts] { return std::vector<IDispatch*>{NewOutlookStore(hosts)}; },
      [hosts](IDispatch*) { return hosts->store.displayName; });
}

}  // namespace QivPlat::Office

namespace QivPlat::Office {

OutlookStoreProperties Hosts::StoreProperties() const {
  OutlookStoreProperties properties;
  const_cast<Hosts*>(this)->Run([&] { properties = state_->store; });
  return properties;
}

void Hosts::SetStoreProperties(const OutlookStoreProperties& properties) {
  Run([&] { state_->store = properties; });
}

LONG Hosts::CurrentFolder() const {
  LONG folder = 0;
  const_cast<Hosts*>(this)->Run([&] { folder = state_->explorerFolders.front(); });
  return folder;
}

std::vector<LONG> Hosts::ShownFolders() const {
  std::vector<LONG> shown;
  const_cast<Hosts*>(this)->Run([&] { shown = state_->shownFolders; });
  return shown;
}

}  // namespace QivPlat::Office
