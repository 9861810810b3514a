// The process's running-object table: registrations under file and item monikers, what is equal to
// what, the enumeration, revoking, and the bind context that hands the table out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/urlmon.h"

namespace {

class Thing final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = riid == IID_IUnknown ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

IMoniker* File(const char16_t* path) {
  IMoniker* moniker = nullptr;
  EXPECT_EQ(CreateFileMoniker(path, &moniker), S_OK);
  return moniker;
}

IMoniker* Item(const char16_t* item) {
  IMoniker* moniker = nullptr;
  EXPECT_EQ(CreateItemMoniker(u"!", item, &moniker), S_OK);
  return moniker;
}

std::u16string Name(IMoniker* moniker) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(moniker->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::u16string text = name != nullptr ? name : u"";
  CoTaskMemFree(name);
  return text;
}

TEST(RunningObjectTable, FileNamesMatchWithoutCaseAndItemsAsGiven) {
  IBindCtx* context = nullptr;
  ASSERT_EQ(CreateBindCtx(0, &context), S_OK);
  IRunningObjectTable* table = nullptr;
  ASSERT_EQ(context->GetRunningObjectTable(&table), S_OK);
  IRunningObjectTable* again = nullptr;
  ASSERT_EQ(GetRunningObjectTable(0, &again), S_OK);
  EXPECT_EQ(table, again);

  Thing document, application;
  IMoniker* file = File(u"C:\\Docs\\Report.docx");
  IMoniker* item = Item(u"{000209FF-0000-0000-C000-000000000046}");
  DWORD fileCookie = 0, itemCookie = 0, twice = 0;
  ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &document, file, &fileCookie), S_OK);
  ASSERT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &application, item, &itemCookie), S_OK);
  EXPECT_EQ(table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &document, file, &twice), MK_S_MONIKERALREADYREGISTERED);
  EXPECT_EQ(table->Revoke(twice), S_OK);
  EXPECT_EQ(document.refs.load(), 2u);  // the table keeps one reference

  struct Case {
    IMoniker* asked;
    IUnknown* found;
  };
  IMoniker* upper = File(u"c:\\docs\\REPORT.DOCX");
  IMoniker* itemUpper = Item(u"{000209ff-0000-0000-c000-000000000046}");
  IMoniker* fileOfItem = File(u"!{000209FF-0000-0000-C000-000000000046}");
  for (const Case& c : {Case{upper, &document}, Case{item, &application}, Case{itemUpper, nullptr},
                        Case{fileOfItem, nullptr}}) {
    IUnknown* object = nullptr;
    const HRESULT hr = table->GetObject(c.asked, &object);
    EXPECT_EQ(object, c.found) << static_cast<const void*>(c.asked);
    EXPECT_EQ(hr, c.found != nullptr ? S_OK : MK_E_UNAVAILABLE);
    EXPECT_EQ(table->IsRunning(c.asked), c.found != nullptr ? S_OK : S_FALSE);
    if (object != nullptr) object->Release();
  }

  IEnumMoniker* monikers = nullptr;
  ASSERT_EQ(table->EnumRunning(&monikers), S_OK);
  std::vector<std::u16string> names;
  IMoniker* next = nullptr;
  while (monikers->Next(1, &next, nullptr) == S_OK) {
    DWORD kind = 0;
    next->IsSystemMoniker(&kind);
    names.push_back((kind == MKSYS_FILEMONIKER ? u"file " : u"item ") + Name(next));
    next->Release();
  }
  monikers->Release();
  EXPECT_NE(std::find(names.begin(), names.end(), u"file C:\\Docs\\Report.docx"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"item !{000209FF-0000-0000-C000-000000000046}"), names.end());

  EXPECT_EQ(table->Revoke(fileCookie), S_OK);
  EXPECT_EQ(table->Revoke(fileCookie), E_INVALIDARG);
  EXPECT_EQ(document.refs.load(), 1u);
  IUnknown* gone = nullptr;
  EXPECT_EQ(table->GetObject(upper, &gone), MK_E_UNAVAILABLE);
  EXPECT_EQ(table->Revoke(itemCookie), S_OK);
  EXPECT_EQ(application.refs.load(), 1u);
  for (IMoniker* m : {file, item, upper, itemUpper, fileOfItem}) m->Release();
  table->Release();
  again->Release();
  context->Release();
  IMoniker* none = nullptr;
  EXPECT_EQ(CreateFileMoniker(u"", &none), MK_E_SYNTAX);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
