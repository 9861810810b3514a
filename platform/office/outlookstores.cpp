// Outlook's store as an object: the one store of the stand-in with the properties a test gave it
// (see OutlookStoreProperties), its native message store, and the namespace's collection of stores.
#include <atomic>
#include <cstring>

#include "office/hoststate.h"

namespace QivPlat::Office {

namespace {

using Kit::Call;
using Kit::kGet;

// The store's native object: it opens the store's folders by their PR_ENTRYID (the bytes of their
// EntryID), answering the folder's object-model object, as Outlook's objects do for the add-ins that
// open a folder's server copy; nothing else is offered.
class StoreMapi final : public IMsgStore {
 public:
  // The new object starts with one reference, held by whoever created it, so no AddRef is needed
  // after new.
  explicit StoreMapi(HostsState* hosts) : hosts_(hosts) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // The three accepted interfaces form one inheritance chain ending in IMsgStore, so the same
    // pointer serves for each of them. Another IID leaves the caller's pointer null.
    if (riid != IID_IUnknown && riid != IID_IMAPIProp && riid != IID_IMsgStore) return E_NOINTERFACE;
    *object = static_cast<IMsgStore*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists once delete this has run. The
    // atomic decrement lets just one caller see zero.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Checks run in a fixed order: pointers, flags, interface, then the ID itself. objectType is
  // written only on success, while object is nulled as soon as the pointers have passed.
  HRESULT STDMETHODCALLTYPE OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                                      ULONG* objectType, LPUNKNOWN* object) override {
    if (object == nullptr || objectType == nullptr || (entryIdSize != 0 && entryId == nullptr))
      return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    // Recorded before the flags are judged, so a call refused for its flags, interface or ID still
    // shows up in Hosts::StoreOpenings. A call with bad pointers does not.
    hosts_->storeOpenings.push_back(flags);
    // Any bit outside these four fails the call: MAPI_MODIFY alone passes, MAPI_MODIFY |
    // MAPI_UNICODE does not.
    if ((flags & ~(MAPI_MODIFY | MAPI_DEFERRED_ERRORS | MAPI_BEST_ACCESS | MAPI_NO_CACHE)) != 0)
      return MAPI_E_UNKNOWN_FLAGS;
    // A null iid means no preference and is accepted. Asking for IMAPIFolder is refused, since the
    // answer is an object-model object.
    if (iid != nullptr && *iid != IID_IUnknown && *iid != IID_IDispatch) return MAPI_E_INTERFACE_NOT_SUPPORTED;
    // The explicit length keeps zero bytes inside the binary ID; building the string from the
    // pointer alone would cut it at the first one.
    const std::string wanted(reinterpret_cast<const char*>(entryId), entryIdSize);
    LONG found = 0;
    // There is no map from ID back to folder, so each existing folder number from 1 to 255 has its
    // ID built and compared until one matches. 0 is left free to mean not found, and a folder
    // numbered 256 or more could not be opened here.
    for (LONG folder = 1; folder <= 0xFF && found == 0; ++folder)
      if (OutlookFolderExists(hosts_, folder) && Kit::Utf8(Hosts::FolderEntryId(folder)) == wanted) found = folder;
    // An empty ID matches no folder and is reported as invalid, whereas a non-empty one that
    // matches nothing is reported as not found.
    if (found == 0) return entryIdSize == 0 ? MAPI_E_INVALID_ENTRYID : MAPI_E_NOT_FOUND;
    *objectType = MAPI_FOLDER;
    *object = NewOutlookFolder(hosts_, found);
    return S_OK;
  }
  // IDs are equal only when byte for byte the same. Sizes 4 and 5 give 0 without reading either
  // buffer; two empty IDs give 1, and memcmp is skipped because their pointers may be null.
  HRESULT STDMETHODCALLTYPE CompareEntryIDs(ULONG firstSize, LPENTRYID first, ULONG secondSize, LPENTRYID second,
                                            ULONG, ULONG* result) override {
    if (result == nullptr || (firstSize != 0 && first == nullptr) || (secondSize != 0 && second == nullptr))
      return MAPI_E_INVALID_PARAMETER;
    *result = firstSize == secondSize && (firstSize == 0 || std::memcmp(first, second, firstSize) == 0) ? 1 : 0;
    return S_OK;
  }

  // Success with a null error structure tells the caller that there are no further details to show
  // or free.
  HRESULT STDMETHODCALLTYPE GetLastError(HRESULT, ULONG, LPMAPIERROR* error) override {
    if (error != nullptr) *error = nullptr;
    return S_OK;
  }
  // From here on the methods refuse without touching their output parameters, so callers must go
  // by the result code.
  HRESULT STDMETHODCALLTYPE SaveChanges(ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetProps(LPSPropTagArray, ULONG, ULONG*, LPSPropValue*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE DeleteProps(LPSPropTagArray, LPSPropProblemArray*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE CopyTo(ULONG, LPCIID, LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                   LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE CopyProps(LPSPropTagArray, ULONG_PTR, IMAPIProgress*, LPCIID, LPVOID, ULONG,
                                      LPSPropProblemArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetNamesFromIDs(LPSPropTagArray*, LPGUID, ULONG, ULONG*, LPMAPINAMEID**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetIDsFromNames(ULONG, LPMAPINAMEID*, ULONG, LPSPropTagArray*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Advise(ULONG, LPENTRYID, ULONG, IMAPIAdviseSink*, ULONG_PTR*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(ULONG_PTR) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetReceiveFolder(LPSTR, ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetReceiveFolder(LPSTR, ULONG, ULONG*, LPENTRYID*, LPSTR*) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT STDMETHODCALLTYPE GetReceiveFolderTable(ULONG, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE StoreLogoff(ULONG*) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE AbortSubmit(ULONG, LPENTRYID, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE GetOutgoingQueue(ULONG, IMAPITable**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE SetLockState(LPMESSAGE, ULONG) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE FinishedMsg(ULONG, ULONG, LPENTRYID) override { return MAPI_E_NO_SUPPORT; }
  HRESULT STDMETHODCALLTYPE NotifyNewMail(_NOTIFICATION*) override { return MAPI_E_NO_SUPPORT; }

 private:
  // Private, so that outside code cannot delete the object or put it on the stack; it ends through
  // Release.
  ~StoreMapi() = default;
  std::atomic<ULONG> refs_{1};
  // Borrowed, not owned: the state must outlive every reference to this object.
  HostsState* hosts_;
};

class OutlookStoreObject final : public Kit::Object {
 public:
  // This table and the switch in Serve must be kept in step. An ID added here without its own case
  // would fall to the default there and return the native store.
  explicit OutlookStoreObject(HostsState* hosts)
      : Object(hosts->session, "Outlook.Store", {},
               {{0x3001, kGet, 0}, {0x3108, kGet, 0}, {0xFADA, kGet, 0}, {0xFADE, kGet, 0}, {0xFADF, kGet, 0},
                {0xFADD, kGet, 0}, {0xF100, kGet, 0}}),
        hosts_(hosts) {}

 protected:
  const char16_t* Source() const override { return u"Microsoft Outlook"; }
  HRESULT Serve(Call& call) override {
    // Read afresh on each call, so a store object already handed out shows properties that were
    // changed later.
    const OutlookStoreProperties& store = hosts_->store;
    switch (call.Id()) {
      case 0x3001: return call.Return(store.displayName);
      case 0x3108: return call.Return(Hosts::StoreId());
      case 0xFADA: return call.Return(store.exchangeType);
      case 0xFADE: return call.ReturnBool(store.cached);
      case 0xFADF: return call.ReturnBool(store.dataFile);
      case 0xFADD: return call.Return(store.filePath);
      // Each read creates a new StoreMapi, so two reads give different pointers, yet their
      // openings land in the same list because they share hosts_.
      default: return call.ReturnUnknown(static_cast<IMsgStore*>(new StoreMapi(hosts_)));  // MAPIOBJECT
    }
  }

 private:
  HostsState* hosts_;
};

}  // namespace

IDispatch* NewOutlookStore(HostsState* hosts) { return new OutlookStoreObject(hosts); }

// The first lambda builds the one-element list, the second gives the name. The second can ignore
// its argument only because there is a single store; with more, it would have to tell them apart.
IDispatch* NewOutlookStores(HostsState* hosts) {
  return new Kit::Collection(
      hosts->session, "Outlook.Stores", {}, 0x50, 0x51,
      [hosts] { return std::vector<IDispatch*>{NewOutlookStore(hosts)}; },
      [hosts](IDispatch*) { return hosts->store.displayName; });
}

}  // namespace QivPlat::Office

namespace QivPlat::Office {

// The copy is made inside Run, and the caller gets a snapshot that later changes don't affect. The
// const_cast is there to call Run from a const method; the state is only read.
OutlookStoreProperties Hosts::StoreProperties() const {
  OutlookStoreProperties properties;
  const_cast<Hosts*>(this)->Run([&] { properties = state_->store; });
  return properties;
}

// Replaces the whole set. To change one property, start from StoreProperties, or the others fall
// back to the values in the given structure.
void Hosts::SetStoreProperties(const OutlookStoreProperties& properties) {
  Run([&] { state_->store = properties; });
}

// Gives the flags in call order, one entry per recorded OpenEntry call; reading does not clear the
// list.
std::vector<ULONG> Hosts::StoreOpenings() const {
  std::vector<ULONG> flags;
  const_cast<Hosts*>(this)->Run([&] { flags = state_->storeOpenings; });
  return flags;
}

LONG Hosts::CurrentFolder() const {
  LONG folder = 0;
  // front() needs at least one entry in explorerFolders; the initial 0 is no fallback for an empty
  // list.
  const_cast<Hosts*>(this)->Run([&] { folder = state_->explorerFolders.front(); });
  return folder;
}

std::vector<LONG> Hosts::ShownFolders() const {
  std::vector<LONG> shown;
  const_cast<Hosts*>(this)->Run([&] { shown = state_->shownFolders; });
  return shown;
}

}  // namespace QivPlat::Office
