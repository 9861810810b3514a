// The name parts against a contact standing in for Outlook's: which parts are written, and what is
// traced.
#include "clients/office/contacts/mapinames.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plat/variant.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;

namespace {

std::mutex g_namesLock;
std::vector<std::string> g_namesLines;
bool NamesRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_namesLock);
  g_namesLines.emplace_back(line);
  return true;
}

// A contact of text properties by dispatch id; an id in unreadable fails its get, one in unwritable
// its put. Every put is counted.
class NamesContact final : public IDispatch {
 public:
  // Read and set directly by the tests, past Invoke, so a check of the text works even for an id
  // listed as unreadable.
  std::map<DISPID, std::u16string> texts;
  std::vector<DISPID> unreadable, unwritable;
  unsigned puts = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts and no deletion: the tests keep the contact on the stack, so no reference may end
  // its life.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    auto in = [&](const std::vector<DISPID>& ids) {
      for (DISPID d : ids)
        if (d == id) return true;
      return false;
    };
    // The put flag decides the branch. puts rises before a failure is returned, so a refused put
    // is counted as well.
    if ((flags & DISPATCH_PROPERTYPUT) != 0) {
      ++puts;
      if (in(unwritable)) return E_ACCESSDENIED;
      // Takes exactly one BSTR, so a value put as another type would show up as a failed write.
      if (params == nullptr || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      // A null BSTR is a valid empty string and must not reach the std::u16string constructor.
      texts[id] = params->rgvarg[0].bstrVal != nullptr ? std::u16string(params->rgvarg[0].bstrVal) : u"";
      return S_OK;
    }
    if (in(unreadable)) return E_FAIL;
    // An id that was not set reads as empty text, because operator[] adds an empty entry. The BSTR
    // is a copy that the caller must free.
    result->vt = VT_BSTR;
    result->bstrVal = SysAllocString(texts[id].c_str());
    return S_OK;
  }
};

class NameParts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_namesLock);
    g_namesLines.clear();
    QivGuiTrace::TraceSetStrHandler(&NamesRecord);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
  static size_t Traced(const std::string& part) {
    std::lock_guard<std::mutex> hold(g_namesLock);
    size_t n = 0;
    for (const std::string& l : g_namesLines) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST_F(NameParts, TheFivePartsAreTheNamePropertiesWithTheirStringTagKeys) {
  const auto& parts = MapiNameParts();
  // Each key is M, the id and 001F: 0x3A45 gives M3A45001F. ids repeats the order, so a swapped
  // pair fails.
  const char* keys[] = {"M3A45001F", "M3A06001F", "M3A44001F", "M3A11001F", "M3A05001F"};
  const LONG ids[] = {0x3A45, 0x3A06, 0x3A44, 0x3A11, 0x3A05};
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i].property, ids[i]);
    EXPECT_STREQ(parts[i].key.GetStr(), keys[i]);
  }
}

TEST_F(NameParts, OnlyADifferingPartIsWrittenAndAMissingOrNonTextValueClears) {
  const MapiNamePart given(0x3A06);
  // One row is one contact with one value; changed is at once the expected result, the number of
  // puts and the number of traced writes.
  struct Case {
    const char* what;
    const char16_t* before;
    int value;  // 0 missing, 1 the text "Anna", 2 a number, 3 the text "anna"
    bool unreadable;
    bool changed;
    const char16_t* after;
  } cases[] = {
      {"equal", u"Anna", 1, false, false, u"Anna"},
      {"differs", u"Bert", 1, false, true, u"Anna"},
      {"letter case differs", u"Anna", 3, false, true, u"anna"},
      {"missing key clears", u"Anna", 0, false, true, u""},
      {"number clears", u"Anna", 2, false, true, u""},
      {"missing key on empty", u"", 0, false, false, u""},
      {"number on empty", u"", 2, false, false, u""},
      {"unreadable is written", u"Anna", 1, true, true, u"Anna"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard<std::mutex> hold(g_namesLock);
      g_namesLines.clear();
    }
    // New for each row, so puts starts at 0 and an id stays unreadable only in its own row.
    NamesContact contact;
    contact.texts[0x3A06] = c.before;
    // The failed get leaves nothing to compare with, so the equal text Anna is put all the same
    // and counts as a change.
    if (c.unreadable) contact.unreadable.push_back(0x3A06);
    QivGuiBase::KVMap properties;
    if (c.value == 1) properties.Set(given.key, Val(AnsiStr("Anna")));
    if (c.value == 2) properties.Set(given.key, Val(7));
    if (c.value == 3) properties.Set(given.key, Val(AnsiStr("anna")));
    EXPECT_EQ(given.Assign(properties, &contact), c.changed);
    EXPECT_EQ(contact.puts, c.changed ? 1u : 0u);
    EXPECT_EQ(contact.texts[0x3A06], std::u16string(c.after));
    EXPECT_EQ(Traced("|SYMA|           |00003A06|M3A06001F|"), c.changed ? 1u : 0u);
  }
}

TEST_F(NameParts, AFailedWriteIsTracedAndCountsAsNoChange) {
  const MapiNamePart surname(0x3A11);
  NamesContact contact;
  contact.texts[0x3A11] = u"Old";
  // The get still works: Old is read and differs from New, so the put is tried and refused.
  contact.unwritable.push_back(0x3A11);
  QivGuiBase::KVMap properties;
  properties.Set(surname.key, Val(AnsiStr("New")));
  EXPECT_FALSE(surname.Assign(properties, &contact));
  EXPECT_EQ(contact.texts[0x3A11], u"Old");
  EXPECT_EQ(Traced("|SYMA|           |00003A11|M3A11001F|"), 1u);
  // The failure line begins like that of a success; only a success holds =>, so its absence shows
  // that no change was reported.
  EXPECT_EQ(Traced("=>"), 0u);
}

}  // namespace
