// Class identifier texts: the one braced form is read, every other text is refused.
#include "plat/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "plat/error.h"

namespace {

// Each UTF-16 unit is cut to one char, which loses nothing for the ASCII texts of the case tables;
// the full-width text further down is not passed through here.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

bool IsNull(const GUID& guid) { return guid == GUID{}; }

TEST(ClassIdText, ReadsTheBracedFormInEitherCase) {
  const GUID word = {0x00020906u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  // All sixteen bytes differ, so a swapped or skipped byte shows. The first three groups of the
  // text are numbers, while the last two, 8A9B and C0D1E2F30415, are the bytes of Data4 in written
  // order.
  const GUID mixed = {0xDEADBEEFu, 0xABCDu, 0x0F1Eu, {0x8A, 0x9B, 0xC0, 0xD1, 0xE2, 0xF3, 0x04, 0x15}};
  struct Case {
    std::u16string text;
    GUID expected;
  } cases[] = {
      {u"{00020906-0000-0000-C000-000000000046}", word},
      {u"{00020906-0000-0000-c000-000000000046}", word},
      {u"{DEADBEEF-ABCD-0F1E-8A9B-C0D1E2F30415}", mixed},
      {u"{deadbeef-abcd-0f1e-8a9b-c0d1e2f30415}", mixed},
      {u"{DeAdBeEf-AbCd-0f1E-8a9B-c0D1e2F30415}", mixed},
      {u"{00000000-0000-0000-0000-000000000000}", GUID{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    GUID got;
    // The filler makes a result that was never written visible; without it the all-zero case could
    // pass on memory that happened to be zero.
    std::memset(&got, 0x5A, sizeof got);
    EXPECT_EQ(CLSIDFromString(c.text.c_str(), &got), S_OK);
    EXPECT_TRUE(got == c.expected);
  }
}

TEST(ClassIdText, RefusesEveryOtherTextAndLeavesTheNullGuid) {
  const std::u16string cases[] = {
      u"",
      u"00020906-0000-0000-C000-000000000046",    // no braces
      u"{00020906-0000-0000-C000-000000000046",   // no closing brace
      u"{00020906-0000-0000-C000-000000000046} ", // something after it
      u" {00020906-0000-0000-C000-000000000046}", // something before it
      u"{00020906-0000-0000-C000-00000000004}",   // a digit short
      u"{00020906-0000-0000-C000-0000000000460}", // a digit too many
      u"{00020906-0000-0000-C0000-00000000046}",  // a dash out of place
      u"{00020906-0000-0000-G000-000000000046}",  // no hexadecimal digit
      u"{00020906+0000-0000-C000-000000000046}",
      u"(00020906-0000-0000-C000-000000000046)",
      u"{0x020906-0000-0000-C000-000000000046}",
      u"Word.Document.12",                        // a ProgID is no class identifier here
      u"{}",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(Narrow(text));
    GUID got;
    // Starting from filler proves that the refusal itself writes the null GUID.
    std::memset(&got, 0x5A, sizeof got);
    EXPECT_EQ(CLSIDFromString(text.c_str(), &got), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsNull(got));
  }
  // A full-width digit is no digit.
  const char16_t wide[] = u"{0002090\uFF16-0000-0000-C000-000000000046}";
  GUID got;
  EXPECT_EQ(CLSIDFromString(wide, &got), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsNull(got));
}

TEST(NewGuids, AreRandomVersionFourWithTheRfcVariant) {
  GUID a{}, b{};
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_FALSE(a == b);
  for (const GUID& g : {a, b}) {
    // The top four bits of Data3 hold the version, so 0x4ABC >> 12 gives 4.
    EXPECT_EQ(g.Data3 >> 12, 4);
    // The variant is the top two bits, binary 10: a first byte from 0x80 to 0xBF passes.
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
  }
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

TEST(ClassIdText, NullArguments) {
  GUID got;
  std::memset(&got, 0x5A, sizeof got);
  // A null text counts as a malformed one and still clears the result, whereas a null result
  // pointer has an error code of its own.
  EXPECT_EQ(CLSIDFromString(nullptr, &got), CO_E_CLASSSTRING);
  EXPECT_TRUE(IsNull(got));
  EXPECT_EQ(CLSIDFromString(u"{00020906-0000-0000-C000-000000000046}", nullptr), E_INVALIDARG);
}

}  // namespace

namespace {

// A built-in class of the layer: each making counts, and the object knows only IUnknown.
int g_made = 0;
// Starts with one reference that belongs to whoever made it, and deletes itself when the last one
// goes.
struct Counted final : IUnknown {
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
};
// The new object holds one reference and a successful query adds the caller's. Dropping the
// maker's own then leaves 1 on success, or 0 after E_NOINTERFACE, which deletes the object, so
// neither path leaks.
HRESULT MakeCounted(REFIID riid, void** object) {
  ++g_made;
  Counted* made = new Counted;
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

TEST(BuiltInClasses, AreMadeFreshForEachCallWithoutAnyRegistration) {
  const CLSID clsid = {0x5A1E0001u, 0x7B2Cu, 0x4D3Eu, {0x9F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6}};
  // Differs from the class identifier only in Data1 and is not IID_IUnknown, so Counted refuses
  // it.
  const IID other = {0x5A1E0002u, 0x7B2Cu, 0x4D3Eu, {0x9F, 0x40, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6}};
  // Any non-null address will do here: it lets the check below see that a failed call cleared the
  // pointer.
  void* object = &g_made;
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  ASSERT_TRUE(QivPlat::RegisterBuiltInClass(clsid, MakeCounted));
  // The identifier is already taken and the maker is null. The creations below still succeed, so
  // the refused call left the first registration in place.
  EXPECT_FALSE(QivPlat::RegisterBuiltInClass(clsid, nullptr));
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &first), S_OK);
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &second), S_OK);
  // Both objects are still held at this point; had the first been released earlier, the second
  // could have received the same address.
  EXPECT_NE(first, second);
  EXPECT_EQ(g_made, 2);
  static_cast<IUnknown*>(first)->Release();
  static_cast<IUnknown*>(second)->Release();

  // An interface the class lacks, and an outer object, fail with the pointer cleared.
  object = &g_made;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, other, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Lives on the stack with its count at 1 and serves only as a non-null outer object. A Release
  // that reached zero would delete stack memory.
  Counted outer;
  object = &g_made;
  EXPECT_EQ(CoCreateInstance(clsid, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  CoUninitialize();
}

// OLE shares the single-threaded apartment and its count with CoInitializeEx; a thread in a
// multi-threaded apartment is refused and keeps its own.
TEST(OleApartment, CountsWithTheComApartmentAndRefusesTheOtherKind) {
  // Apartments belong to a thread, so a new thread starts with a count of zero whatever the other
  // tests did on theirs.
  std::thread([] {
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    EXPECT_EQ(QivPlat::ComInitializeCount(), 3u);
    // Three successful initialisations need three ends. Mixing the OLE and COM calls shows that
    // both lower the same count.
    OleUninitialize();
    CoUninitialize();
    OleUninitialize();
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);
    // An uninitialisation without an apartment changes nothing.
    OleUninitialize();
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);
  }).join();
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
    // The refused OleInitialize added nothing, so only the first call counts.
    EXPECT_EQ(QivPlat::ComInitializeCount(), 1u);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // One call for S_OK and one for S_FALSE, since both count as successes; the refused call gets
    // none.
    CoUninitialize();
    CoUninitialize();
  }).join();
}

}  // namespace
