// Outlook's events in the stand-in: the order a deletion and a move raise them in, MoveTo Nothing for
// a deletion for good, and a by-reference Cancel that the stand-in honours, for the user's actions
// and for the object model's calls alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

const bool g_eventsPlaces = (plattest::PrivatePlaces(), true);

constexpr IID EvOutlook(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// Records "<source> <dispid hex> <argument kinds>" for every event; cancels when asked.
class EvSink final : public IDispatch {
 public:
  EvSink(std::vector<std::string>& log, const char* name, IID iid) : log_(log), name_(name), iid_(iid) {}
  bool cancel = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    char head[32];
    snprintf(head, sizeof head, " %04lX", static_cast<unsigned long>(id));
    std::string line = name_ + head;
    for (UINT i = params->cArgs; i-- > 0;) {
      VARIANT& v = params->rgvarg[i];
      if (v.vt == VT_DISPATCH)
        line += v.pdispVal == nullptr ? " nothing" : " object";
      else if (v.vt == (VT_BYREF | VT_BOOL)) {
        line += " cancel";
        if (cancel) *v.pboolVal = VARIANT_TRUE;
      } else {
        line += " other";
      }
    }
    log_.push_back(line);
    return S_OK;
  }
  ULONG refs_ = 1;

 private:
  std::vector<std::string>& log_;
  std::string name_;
  IID iid_;
};

IDispatch* EvGet(IDispatch* object, DISPID id, std::vector<VARIANT> arguments = {}) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr =
      object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr);
  for (VARIANT& a : arguments) VariantClear(&a);
  if (FAILED(hr) || result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  return result.pdispVal;
}

VARIANT EvText(const std::u16string& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text.c_str());
  return v;
}

// Advises a sink at the object for the interface; the cookie.
DWORD EvAdvise(IDispatch* object, const IID& iid, IUnknown* sink) {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return 0;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  if (SUCCEEDED(container->FindConnectionPoint(iid, &point))) {
    point->Advise(sink, &cookie);
    point->Release();
  }
  container->Release();
  return cookie;
}

void EvUnadvise(IDispatch* object, const IID& iid, DWORD cookie) {
  IConnectionPointContainer* container = nullptr;
  if (FAILED(object->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)))) return;
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(container->FindConnectionPoint(iid, &point))) {
    point->Unadvise(cookie);
    point->Release();
  }
  container->Release();
}

TEST(StandInOutlookEvents, DeletionsAndMovesRaiseTheirEventsInOrderAndACancelStopsThem) {
  std::string error;
  std::unique_ptr<Hosts> hosts = Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  const LONG book = hosts->AddFolder(10, u"Book");
  const std::string contact = hosts->AddContact(book, u"Anna", u"hint-1", u"");
  std::vector<std::string> log;
  EvSink item(log, "item", EvOutlook(0x0006302Bu)), folder(log, "folder", EvOutlook(0x000630F7u)),
      from(log, "items", EvOutlook(0x00063077u)), trash(log, "trash", EvOutlook(0x00063077u));
  hosts->Run([&] {
    IDispatch* application = hosts->Application(Host::Outlook);
    IDispatch* space = EvGet(application, 0x110, {EvText(u"MAPI")});
    application->Release();
    IDispatch* contactItem = EvGet(space, 0x2109, {EvText(std::u16string(contact.begin(), contact.end()))});
    IDispatch* bookFolder = EvGet(space, 0x2108, {EvText(Hosts::FolderEntryId(book)), EvText(Hosts::StoreId())});
    IDispatch* trashFolder = EvGet(space, 0x2108, {EvText(Hosts::FolderEntryId(3)), EvText(Hosts::StoreId())});
    ASSERT_NE(contactItem, nullptr);
    ASSERT_NE(bookFolder, nullptr);
    ASSERT_NE(trashFolder, nullptr);
    IDispatch* bookItems = EvGet(bookFolder, 0x3100);
    IDispatch* trashItems = EvGet(trashFolder, 0x3100);
    const DWORD cookies[] = {EvAdvise(contactItem, EvOutlook(0x0006302Bu), &item),
                             EvAdvise(bookFolder, EvOutlook(0x000630F7u), &folder),
                             EvAdvise(bookItems, EvOutlook(0x00063077u), &from),
                             EvAdvise(trashItems, EvOutlook(0x00063077u), &trash)};
    for (DWORD cookie : cookies) EXPECT_NE(cookie, 0u);

    // A cancelled deletion through the object model fails and leaves the item where it was.
    folder.cancel = true;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    EXPECT_EQ(contactItem->Invoke(0xF04A, IID_NULL, 0, DISPATCH_METHOD, &none, &result, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_ABORT);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    EXPECT_EQ(log, (std::vector<std::string>{"item FA75 object cancel", "folder FBA9 object object cancel"}));
    log.clear();
    folder.cancel = false;
    EXPECT_EQ(contactItem->Invoke(0xF04A, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"item FA75 object cancel", "folder FBA9 object object cancel",
                                             "items F003", "trash F001 object"}));
    for (int i = 0; i < 4; ++i)
      EvUnadvise(i == 0 ? contactItem : i == 1 ? bookFolder : i == 2 ? bookItems : trashItems,
                 i == 0 ? EvOutlook(0x0006302Bu) : i == 1 ? EvOutlook(0x000630F7u) : EvOutlook(0x00063077u), cookies[i]);
    for (IDispatch* o : {contactItem, bookFolder, trashFolder, bookItems, trashItems, space}) o->Release();
  });
  EXPECT_EQ(hosts->FolderOf(contact), 3);

  // From Deleted Items a deletion is for good: MoveTo is Nothing.
  log.clear();
  hosts->Run([&] {
    IDispatch* application = hosts->Application(Host::Outlook);
    IDispatch* space = EvGet(application, 0x110, {EvText(u"MAPI")});
    application->Release();
    IDispatch* trashFolder = EvGet(space, 0x2108, {EvText(Hosts::FolderEntryId(3)), EvText(Hosts::StoreId())});
    const DWORD cookie = EvAdvise(trashFolder, EvOutlook(0x000630F7u), &folder);
    EXPECT_TRUE(hosts->UserMoveItem(contact, -1));
    EXPECT_EQ(log, (std::vector<std::string>{"folder FBA9 object nothing cancel"}));
    EvUnadvise(trashFolder, EvOutlook(0x000630F7u), cookie);
    trashFolder->Release();
    space->Release();
  });
  EXPECT_EQ(hosts->FolderOf(contact), -1);
  EXPECT_EQ(item.refs_, 1u);
  EXPECT_EQ(folder.refs_, 1u);
}

}  // namespace
