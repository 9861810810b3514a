// What a container reads of a classic object's class and how it runs one: the misc status of the
// registry (the aspect's own value before the key's), and running objects that are or are not runnable.
#include "plat/oledoc.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/registry.h"
#include "platform/testing/privatehome.h"

namespace {

// Runs during static initialization, so the private places are set before gtest starts a test that
// writes to the registry.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The same id as in kMiscText below, once as a structure and once as the registry key's text; the
// two must be changed together.
constexpr CLSID kMiscClass = {0x0C1A5510u, 0x2222u, 0x4333u, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
const std::u16string kMiscText = u"CLSID\\{0C1A5510-2222-4333-8444-555566667777}";

// Sets the default value of a key under the user's classes, which HKEY_CLASSES_ROOT shows merged
// with the machine's. The size passed is in bytes and counts the terminator: "16" is stored as 6
// bytes.
void SetText(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class OleDocument : public ::testing::Test {
 protected:
  // Drops the keys a test made, so that the next one starts with the class unregistered again.
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes"); }
};

TEST_F(OleDocument, TheMiscStatusOfAnAspectComesBeforeTheClasssOwn) {
  // The 7 is a mark that no case expects back; finding 0 after a failed call shows that the status
  // was cleared first.
  DWORD status = 7;
  EXPECT_EQ(OleRegGetMiscStatus(kMiscClass, 1, &status), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(status, 0u);
  // The class key now exists without a MiscStatus subkey, which moves the error from an unknown
  // class to a missing key.
  SetText(kMiscText, u"Misc");
  status = 7;
  EXPECT_EQ(OleRegGetMiscStatus(kMiscClass, 1, &status), REGDB_E_KEYMISSING);
  EXPECT_EQ(status, 0u);
  SetText(kMiscText + u"\\MiscStatus", u"16");
  EXPECT_EQ(OleRegGetMiscStatus(kMiscClass, 1, &status), S_OK);
  EXPECT_EQ(status, 16u);
  SetText(kMiscText + u"\\MiscStatus\\1", u"131072");
  EXPECT_EQ(OleRegGetMiscStatus(kMiscClass, 1, &status), S_OK);
  EXPECT_EQ(status, 131072u);
  // Another aspect still reads the class's own value.
  EXPECT_EQ(OleRegGetMiscStatus(kMiscClass, 4, &status), S_OK);
  EXPECT_EQ(status, 16u);
  EXPECT_EQ(OleRegGetMiscStatus(kMiscClass, 1, nullptr), E_INVALIDARG);
}

// Lives on the test's stack, so Release counts down but does not delete. The count starts at 1 for
// the test's own hold.
class Runnable final : public IRunnableObject {
 public:
  explicit Runnable(bool runnable) : runnable_(runnable) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    if (riid == IID_IUnknown || (runnable_ && riid == IID_IRunnableObject)) {
      *object = static_cast<IRunnableObject*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetRunningClass(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Run(IBindCtx* context) override {
    ++runs;
    // A context other than null would surface as a failure, so S_OK from OleRun also proves that
    // it passed none.
    return context == nullptr ? S_OK : E_UNEXPECTED;
  }
  ULONG refs = 1;
  int runs = 0;

 private:
  bool runnable_;
};

TEST_F(OleDocument, OnlyARunnableObjectIsRun) {
  Runnable runnable(true), plain(false);
  EXPECT_EQ(OleRun(&runnable), S_OK);
  EXPECT_EQ(runnable.runs, 1);
  EXPECT_EQ(OleRun(&plain), S_OK);
  EXPECT_EQ(plain.runs, 0);
  // The query raised the count to 2 and the release after Run brought it back to 1; a leaked
  // reference would show here.
  EXPECT_EQ(runnable.refs, 1u);
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

}  // namespace
