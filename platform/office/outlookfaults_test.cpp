// Outlook's members by name in the stand-in: failures of the next calls of one kind, calls that take
// time on the manual clock, where the explorer shows, and a contact's name parts over its properties.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/mapi.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

const bool g_faultsPlaces = (plattest::PrivatePlaces(), true);

VARIANT FaultsText(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// A call with its arguments in parameter order; a put's value is the last and goes named.
HRESULT FaultsCall(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result,
                   EXCEPINFO* exception = nullptr) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID named = DISPID_PROPERTYPUT;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                    static_cast<UINT>(reversed.size()), put ? 1u : 0u};
  VARIANT ignored;
  VariantInit(&ignored);
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, result != nullptr ? result : &ignored, exception,
                                    nullptr);
  VariantClear(&ignored);
  for (VARIANT& v : arguments) VariantClear(&v);
  return hr;
}

IDispatch* FaultsObject(IDispatch* object, DISPID id, std::vector<VARIANT> arguments = {}) {
  VARIANT result;
  VariantInit(&result);
  if (FAILED(FaultsCall(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(arguments), &result)) ||
      result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  return result.pdispVal;
}

std::u16string FaultsName(IDispatch* object, DISPID id = 0x3001) {
  VARIANT result;
  VariantInit(&result);
  std::u16string text = u"<failed>";
  if (SUCCEEDED(FaultsCall(object, id, DISPATCH_PROPERTYGET, {}, &result)) && result.vt == VT_BSTR)
    text = result.bstrVal != nullptr ? std::u16string(result.bstrVal) : std::u16string();
  VariantClear(&result);
  return text;
}

class OutlookFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    book_ = hosts_->AddFolder(10, u"Friends");
  }
  void TearDown() override {
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    hosts_.reset();
  }
  // On the hosts' thread: the made folder through the namespace.
  IDispatch* Book() {
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* space = FaultsObject(application, 0x110, {FaultsText(u"MAPI")});
    application->Release();
    if (space == nullptr) return nullptr;
    IDispatch* folder = FaultsObject(space, 0x2108, {FaultsText(Hosts::FolderEntryId(book_).c_str()),
                                                     FaultsText(Hosts::StoreId().c_str())});
    space->Release();
    return folder;
  }
  std::unique_ptr<Hosts> hosts_;
  LONG book_ = 0;
};

TEST_F(OutlookFaults, TheNamedMemberFailsForItsNextCallsOfTheKindAskedForOnly) {
  EXPECT_FALSE(hosts_->FailOutlook("Folder.Colour", E_FAIL, 1));
  ASSERT_TRUE(hosts_->FailOutlook("Folder.Name", E_ACCESSDENIED, 2, DISPATCH_PROPERTYPUT));
  hosts_->Run([&] {
    IDispatch* folder = Book();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(FaultsName(folder), u"Friends") << "a get is not a put";
    EXPECT_EQ(FaultsCall(folder, 0x3001, DISPATCH_PROPERTYPUT, {FaultsText(u"A")}, nullptr), E_ACCESSDENIED);
    EXPECT_EQ(FaultsCall(folder, 0x3001, DISPATCH_PROPERTYPUT, {FaultsText(u"B")}, nullptr), E_ACCESSDENIED);
    EXPECT_EQ(FaultsCall(folder, 0x3001, DISPATCH_PROPERTYPUT, {FaultsText(u"C")}, nullptr), S_OK);
    EXPECT_EQ(FaultsName(folder), u"C");
    folder->Release();
  });
  // With a description the failure is raised as Outlook raises it.
  ASSERT_TRUE(hosts_->FailOutlook("Folder.Items", E_FAIL, 1, 0, u"The store is offline."));
  hosts_->Run([&] {
    IDispatch* folder = Book();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(FaultsObject(folder, 0x3100), nullptr);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(FaultsCall(folder, 0x3100, DISPATCH_PROPERTYGET, {}, &result), S_OK) << "one failure only";
    VariantClear(&result);
    folder->Release();
  });
  hosts_->ClearCalls();
  ASSERT_TRUE(hosts_->FailOutlook("Folder.Items", E_FAIL, 1, 0, u"The store is offline."));
  hosts_->Run([&] {
    IDispatch* folder = Book();
    ASSERT_NE(folder, nullptr);
    EXCEPINFO exception{};
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(FaultsCall(folder, 0x3100, DISPATCH_PROPERTYGET, {}, &result, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_FAIL);
    EXPECT_EQ(std::u16string(exception.bstrDescription), u"The store is offline.");
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    folder->Release();
  });
}

TEST_F(OutlookFaults, ADelayedMemberMovesTheManualClockOnByItsTimeForEachOfItsNextCalls) {
  QivPlat::ManualClock::Install();
  ASSERT_TRUE(hosts_->DelayOutlook("Items.Add", 120, 2));
  std::vector<ULONGLONG> ticks;
  hosts_->Run([&] {
    IDispatch* folder = Book();
    ASSERT_NE(folder, nullptr);
    IDispatch* items = FaultsObject(folder, 0x3100);
    ASSERT_NE(items, nullptr);
    ticks.push_back(GetTickCount64());
    for (int i = 0; i < 3; ++i) {
      IDispatch* made = FaultsObject(items, 0x5F, {FaultsText(u"IPM.Contact")});
      EXPECT_NE(made, nullptr);
      if (made != nullptr) made->Release();
      ticks.push_back(GetTickCount64());
    }
    items->Release();
    folder->Release();
  });
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_EQ(ticks[1] - ticks[0], 120u);
  EXPECT_EQ(ticks[2] - ticks[1], 120u);
  EXPECT_EQ(ticks[3] - ticks[2], 0u) << "two delayed calls only";
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(ticks[0])), 240u) << "the 32-bit tick too";
}

TEST_F(OutlookFaults, TheExplorerShowsTheFolderPutAsItsCurrentFolderAndDisplayOpensOneOfItsOwn) {
  EXPECT_EQ(hosts_->CurrentFolder(), 6) << "Inbox";
  hosts_->Run([&] {
    IDispatch* folder = Book();
    ASSERT_NE(folder, nullptr);
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* explorer = FaultsObject(application, 0x111);
    ASSERT_NE(explorer, nullptr);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = folder;
    folder->AddRef();
    EXPECT_EQ(FaultsCall(explorer, 0x2101, DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF, {value}, nullptr), S_OK);
    IDispatch* current = FaultsObject(explorer, 0x2200);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(FaultsName(current), u"Friends");
    current->Release();
    EXPECT_EQ(FaultsCall(folder, 0x3104, DISPATCH_METHOD, {}, nullptr), S_OK);
    explorer->Release();
    application->Release();
    folder->Release();
  });
  EXPECT_EQ(hosts_->CurrentFolder(), book_);
  EXPECT_EQ(hosts_->DisplayedFolders(), std::vector<LONG>{book_});
}

TEST_F(OutlookFaults, AContactsNamePartsAreItsTextProperties) {
  const std::string id = hosts_->AddContact(book_, u"Bert", u"abc.bert", u"");
  ASSERT_FALSE(id.empty());
  hosts_->Run([&] {
    IDispatch* folder = Book();
    ASSERT_NE(folder, nullptr);
    IDispatch* items = FaultsObject(folder, 0x3100);
    ASSERT_NE(items, nullptr);
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_I4;
    one.lVal = 1;
    IDispatch* contact = FaultsObject(items, 0x51, {one});
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(FaultsName(contact, 0x3A06), u"");
    EXPECT_EQ(FaultsCall(contact, 0x3A06, DISPATCH_PROPERTYPUT, {FaultsText(u"Bert")}, nullptr), S_OK);
    EXPECT_EQ(FaultsCall(contact, 0x3A11, DISPATCH_PROPERTYPUT, {FaultsText(u"Brecht")}, nullptr), S_OK);
    EXPECT_EQ(FaultsName(contact, 0x3A06), u"Bert");
    EXPECT_EQ(FaultsName(contact, 0x3A11), u"Brecht");
    EXPECT_EQ(FaultsName(contact, 0x3A44), u"");
    contact->Release();
    items->Release();
    folder->Release();
  });
  QivPlat::IMemoryMapiProp* mapi = hosts_->MapiObject(id);
  ASSERT_NE(mapi, nullptr);
  SPropTagArray tags{1, {PROP_TAG(PT_UNICODE, 0x3A11)}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  hosts_->Run([&] {
    ASSERT_EQ(mapi->GetProps(&tags, MAPI_UNICODE, &count, &values), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(values[0].Value.lpszW)), u"Brecht");
    MAPIFreeBuffer(values);
    mapi->Release();
  });
}

}  // namespace
