// The making of objects: a class registered with the library that serves it, ProgIDs in the registry
// and the layer's own, and the classes that are not there.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <string>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "platform/testing/privatehome.h"

namespace {

// Drives object creation and ProgID lookup against registrations that each test writes itself,
// with a helper library as the in-process server. The initialiser here calls PrivatePlaces before
// main, so it precedes the registry writes. The fixture enters an apartment before each test and
// afterwards leaves it and deletes the whole Classes tree, so registrations do not pass from one
// test to the next. A test that changes the initialisation count must therefore end with exactly
// one initialisation outstanding.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The class the helper library serves; its text as the registry keeps it.
constexpr CLSID kServed = {0x5E1F3A20u, 0x43C0u, 0x4B8Du, {0x9E, 0x11, 0x2D, 0x6B, 0x7A, 0x0C, 0x4F, 0x01}};
// Must spell the same value as kServed: the registry is keyed by this text while the calls pass
// the binary form.
const char16_t* const kServedText = u"{5E1F3A20-43C0-4B8D-9E11-2D6B7A0C4F01}";
constexpr CLSID kNobody = {0x0BADC0DEu, 0x1111u, 0x2222u, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Widens char by char without decoding, so it is right for ASCII text only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Writes the key's default value, which is what a null value name selects. The size is in bytes
// and counts the terminator, so an empty string stores 2 bytes. A failed ASSERT returns from this
// helper only; the calling test goes on.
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

// A second call replaces the earlier library, which lets one test try several in turn.
void RegisterServed(const std::u16string& library) {
  SetText(u"CLSID\\" + std::u16string(kServedText) + u"\\InprocServer32", library);
}

class Activation : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    CoUninitialize();
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes");
  }
};

// RTLD_NOLOAD finds the library only if it is already loaded, so asking never loads it. -1 means
// not loaded or no such export, as distinct from 0, loaded with no live object. dlclose gives back
// the reference dlopen took.
int Alive() {
  void* library = dlopen(COM_SERVER_HELPER, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return -1;
  auto alive = reinterpret_cast<int (*)()>(dlsym(library, "com_server_helper_alive"));
  int count = alive != nullptr ? alive() : -1;
  dlclose(library);
  return count;
}

TEST_F(Activation, MakesARegisteredClassThroughItsLibraryAndRefusesAnUnregisteredOne) {
  // A non-null start value, so the null check below proves that the failing call cleared the
  // pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);

  RegisterServed(Wide(COM_SERVER_HELPER));
  IUnknown* made = nullptr;
  ASSERT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&made)), S_OK);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Alive(), 1);
  made->Release();
  EXPECT_EQ(Alive(), 0);

  // The factory's own answers come through: an interface the object lacks, an outer object.
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  IUnknown* outer = nullptr;
  ASSERT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&outer)), S_OK);
  // Asks for IID_IUnknown, the one interface COM allows when aggregating, so the refusal is due to
  // the outer object alone.
  EXPECT_EQ(CoCreateInstance(kServed, outer, CLSCTX_ALL, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  outer->Release();

  // A class the registry does not name, and one its library does not serve.
  EXPECT_EQ(CoCreateInstance(kNobody, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  // The class now has a library, so the error moves from the registry lookup to the library's own
  // refusal.
  SetText(u"CLSID\\{0BADC0DE-1111-2222-3333-444455556666}\\InprocServer32", Wide(COM_SERVER_HELPER));
  EXPECT_EQ(CoCreateInstance(kNobody, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST_F(Activation, RefusesServersThatAreNotNamedByAbsolutePathOrCannotBeLoaded) {
  const std::u16string cases[] = {
      u"libplat_com_server_helper.so",  // a bare name would be searched for
      u"plat_com_server_helper",
      u"/nonexistent/libnothing.so",
      u"",
  };
  for (const std::u16string& library : cases) {
    RegisterServed(library);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
  }
  // Only in-process servers are loaded.
  RegisterServed(Wide(COM_SERVER_HELPER));
  void* object = nullptr;
  // The same registration succeeds with CLSCTX_ALL in the first test; only the context differs
  // here.
  EXPECT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, OutsideAnApartmentNothingIsMade) {
  RegisterServed(Wide(COM_SERVER_HELPER));
  // Undoes the fixture's CoInitialize, leaving the thread in no apartment.
  CoUninitialize();
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  // Gives TearDown an initialisation to balance. S_OK also shows the thread had really left its
  // first apartment, since a change of mode would be refused.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
}

TEST_F(Activation, CoInitializeEntersASingleThreadedApartment) {
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  // SetUp's call and the S_FALSE one count; the refused change of mode adds nothing.
  EXPECT_EQ(QivPlat::ComInitializeCount(), 2u);
  CoUninitialize();
}

TEST_F(Activation, ProgIdsFromTheRegistryWithTheirCurrentVersion) {
  SetText(u"Qiv.Served.1\\CLSID", kServedText);
  SetText(u"Qiv.Served\\CurVer", u"Qiv.Served.1");
  // Names itself as its current version, so the lookup must end with an error and not follow it
  // forever.
  SetText(u"Qiv.Loop\\CurVer", u"Qiv.Loop");
  SetText(u"Qiv.Bad\\CLSID", u"not a class");
  struct Case {
    const char16_t* progId;
    HRESULT result;
    CLSID clsid;
  } cases[] = {
      {u"Qiv.Served.1", S_OK, kServed},
      {u"qiv.served.1", S_OK, kServed},
      {u"Qiv.Served", S_OK, kServed},
      {kServedText, S_OK, kServed},
      {u"Qiv.Loop", CO_E_CLASSSTRING, GUID{}},
      {u"Qiv.Bad", CO_E_CLASSSTRING, GUID{}},
      {u"Qiv.Missing", CO_E_CLASSSTRING, GUID{}},
      {u"Qiv.Served.1\\..\\Qiv.Served.1", CO_E_CLASSSTRING, GUID{}},
      {u"", CO_E_CLASSSTRING, GUID{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.progId, c.progId + std::char_traits<char16_t>::length(c.progId)));
    // Starts as a real class, so the failing rows prove that the output is overwritten with the
    // zero GUID.
    CLSID got = kNobody;
    EXPECT_EQ(CLSIDFromProgID(c.progId, &got), c.result);
    EXPECT_TRUE(got == c.clsid);
  }
  EXPECT_EQ(CLSIDFromProgID(u"Qiv.Served", nullptr), E_INVALIDARG);
}

// Its error code serves as a marker: seeing it from CoCreateInstance shows that this creator ran
// and not the registered library.
HRESULT MakeNothing(REFIID, void** object) {
  *object = nullptr;
  return E_OUTOFMEMORY;
}

TEST_F(Activation, TheLayersOwnClassesComeBeforeRegisteredOnesAndCanBeRemoved) {
  RegisterServed(Wide(COM_SERVER_HELPER));
  SetText(u"Qiv.Served\\CLSID", kServedText);
  ASSERT_TRUE(QivPlat::RegisterBuiltInClass(kServed, MakeNothing));
  // The registry maps the same ProgID to kServed, so the class returned tells which source
  // answered.
  ASSERT_TRUE(QivPlat::RegisterBuiltInProgID(u"Qiv.Served", kNobody));
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IUnknown, &object), E_OUTOFMEMORY);
  CLSID got{};
  EXPECT_EQ(CLSIDFromProgID(u"QIV.SERVED", &got), S_OK);
  EXPECT_TRUE(got == kNobody);

  EXPECT_TRUE(QivPlat::RemoveBuiltInClass(kServed));
  EXPECT_FALSE(QivPlat::RemoveBuiltInClass(kServed));
  // Points the ProgID from kNobody to kServed, so that the next removal, which goes by class,
  // takes it away.
  ASSERT_TRUE(QivPlat::RegisterBuiltInProgID(u"Qiv.Served", kServed));
  EXPECT_TRUE(QivPlat::RemoveBuiltInClass(kServed) == false);  // its ProgID went, the class was gone
  EXPECT_EQ(CLSIDFromProgID(u"Qiv.Served", &got), S_OK);       // now from the registry
  EXPECT_TRUE(got == kServed);
  IUnknown* made = nullptr;
  ASSERT_EQ(CoCreateInstance(kServed, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&made)), S_OK);
  made->Release();
  EXPECT_FALSE(QivPlat::RegisterBuiltInProgID(u"", kServed));
  EXPECT_FALSE(QivPlat::RegisterBuiltInProgID(std::u16string(128, u'x').c_str(), kServed));
}

}  // namespace
