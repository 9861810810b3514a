// Type libraries made by widl from tools/typelib_fixture.idl: their attributes as the IDL declares
// them, damaged and truncated copies refused, and their registration written and removed as Windows
// lays it out, against the real registry store.
#include "plat/typelib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/registrydump.h"

namespace {

// The comma expression calls PrivatePlaces while statics are initialized, before any test body
// runs and touches the registry.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// As tools/typelib_fixture.idl declares the library.
const GUID kLibId = {0x5B0E8C2Au, 0x3F71u, 0x4D2Eu, {0x9A, 0x4B, 0x6C, 0x1D, 0x2E, 0x3F, 0x4A, 0x5B}};
// The same GUID as kLibId in the braced form used for key names; the two must change together.
const char* const kLibIdText = "{5B0E8C2A-3F71-4D2E-9A4B-6C1D2E3F4A5B}";

// Widens byte by byte, so it is right for ASCII text only, which the fixture paths must therefore
// be.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// A null pointer gives an empty string, so a missing BSTR shows up as a failed comparison and not
// as a crash.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// A file that can't be opened gives an empty vector, which the caller has to check for.
std::vector<unsigned char> ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian: the bytes 09 04 00 00 give 0x409. There is no range check, so at + 3 must lie
// inside the vector.
uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}
// The inverse of Get32, with the same demand on the range.
void Put32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

using plattest::Added;
using plattest::Classes;
using plattest::Dump;

// Owns one library reference and releases it in the destructor, so an ASSERT that leaves the test
// early doesn't leak it.
struct Loaded {
  ITypeLib* library = nullptr;
  ~Loaded() {
    if (library != nullptr) library->Release();
  }
};

// Gives each test a fresh temporary directory and removes it afterwards. Files made through Write
// are recorded for removal; a test that creates one by other means must add it to files_ or unlink
// it itself.
class TypeLib : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/qiv_typelib_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The files go first, because rmdir removes only an empty directory.
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the path is returned. Writing a name again replaces the content.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

}  // namespace

// Runs the same checks on a 64-bit and a 32-bit fixture, which differ in system kind and locale
// but share GUID, version, flags and texts.
TEST_F(TypeLib, AttributesAndDocumentationAreTheIdlFiles) {
  const struct {
    const char* path;
    SYSKIND syskind;
    LCID lcid;
  } fixtures[] = {{TYPELIB_FIXTURE_64, SYS_WIN64, 0x409}, {TYPELIB_FIXTURE_32, SYS_WIN32, 0}};
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.path);
    Loaded loaded;
    ASSERT_EQ(LoadTypeLib(Wide(fixture.path).c_str(), &loaded.library), S_OK);
    ASSERT_NE(loaded.library, nullptr);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(loaded.library->GetLibAttr(&attr), S_OK);
    ASSERT_NE(attr, nullptr);
    EXPECT_TRUE(attr->guid == kLibId);
    EXPECT_EQ(attr->lcid, fixture.lcid);
    EXPECT_EQ(attr->syskind, fixture.syskind);
    EXPECT_EQ(attr->wMajorVerNum, 3);
    // Decimal 12 here; the registry tests meet the same number as "c".
    EXPECT_EQ(attr->wMinorVerNum, 12);
    EXPECT_EQ(attr->wLibFlags, LIBFLAG_FCONTROL);
    loaded.library->ReleaseTLibAttr(attr);

    BSTR name = nullptr, doc = nullptr, help = nullptr;
    DWORD context = 0;
    ASSERT_EQ(loaded.library->GetDocumentation(-1, &name, &doc, &context, &help), S_OK);
    EXPECT_EQ(Narrow(name), "QivFixtureLib");
    EXPECT_EQ(Narrow(doc), "Qiv Fixture Type Library");
    EXPECT_EQ(Narrow(help), "qivfixture.hlp");
    EXPECT_EQ(context, 42u);
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(help);
    EXPECT_EQ(loaded.library->GetTypeInfoCount(), 0u);
    // Index 0 isn't found because the library has no type descriptions; with at least one it would
    // be E_NOTIMPL. The null targets are fine, as the index is judged first.
    EXPECT_EQ(loaded.library->GetDocumentation(0, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    ITypeLib* again = nullptr;
    EXPECT_EQ(loaded.library->QueryInterface(IID_ITypeLib, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, loaded.library);
    // QueryInterface added a reference, which is given back here; the one in `loaded` stays.
    again->Release();
  }
}

// Changes a good file in one respect per case and expects the matching error.
// TYPE_E_CANTLOADLIBRARY is for files that aren't type libraries, TYPE_E_UNSUPFORMAT for a format
// or system kind that isn't read, and TYPE_E_INVDATAREAD for offsets and lengths that lead outside
// their bounds.
TEST_F(TypeLib, DamagedFilesAreRefusedWithTheirReason) {
  const std::vector<unsigned char> good = ReadAll(TYPELIB_FIXTURE_64);
  // Fifteen directory entries of 16 bytes from 0x54 end at 0x144, so this makes the unchecked
  // Get32 calls on the directory valid.
  ASSERT_GT(good.size(), 0x54u + 15 * 16);
  // The widl-made file has no type descriptions and no help-string library, so its segment directory
  // follows the header at once.
  auto segment = [&](int i) { return static_cast<size_t>(Get32(good, 0x54 + 16 * i)); };
  // An entry starts with the segment's file offset, followed by its length 4 bytes later. Entry 7
  // is thus read at 0xC4 and entry 8 at 0xD4.
  const size_t names = segment(7), strings = segment(8);
  // Relative to the start of the string segment, so the text's record lies at strings + helpString
  // in the file.
  const uint32_t helpString = Get32(good, 0x24);
  using Change = void (*)(std::vector<unsigned char>&, size_t, size_t, uint32_t);
  // The changes are lambdas without captures, since they are stored as plain function pointers;
  // the offsets they may need come in as arguments.
  const struct Case {
    const char* what;
    Change change;
    HRESULT expected;
  } cases[] = {
      {"empty", [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { b.clear(); }, TYPE_E_CANTLOADLIBRARY},
      {"text", [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { b.assign({'h', 'e', 'l', 'l', 'o', '\n'}); },
       TYPE_E_CANTLOADLIBRARY},
      {"a program", [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { b[0] = 'M', b[1] = 'Z'; },
       TYPE_E_CANTLOADLIBRARY},
      {"the older format", [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { memcpy(b.data(), "SLTG", 4); },
       TYPE_E_UNSUPFORMAT},
      {"another format version", [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 4, 0x00010003u); },
       TYPE_E_UNSUPFORMAT},
      {"unknown system kind", [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { b[0x14] = 0x57; },
       TYPE_E_UNSUPFORMAT},
      {"type descriptions past the end",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x20, 0x7FFFFFFFu); }, TYPE_E_INVDATAREAD},
      {"negative type descriptions",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x20, 0xFFFFFFF0u); }, TYPE_E_INVDATAREAD},
      {"segment at a negative offset",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x54 + 16 * 11, 0xFFFFFFF0u); },
       TYPE_E_INVDATAREAD},
      {"segment past the end",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x54 + 16 * 5 + 4, 0x7FFFFFFFu); },
       TYPE_E_INVDATAREAD},
      {"segment whose end wraps",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) {
         // Offset and length are each positive as signed numbers, but their sum is 0xFFFFFFFE,
         // which is -2 in signed 32 bits. A bounds check that added them in that width would let
         // the segment pass.
         Put32(b, 0x54 + 16 * 5, 0x7FFFFFFFu);
         Put32(b, 0x54 + 16 * 5 + 4, 0x7FFFFFFFu);
       },
       TYPE_E_INVDATAREAD},
      {"library GUID past its table",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x08, Get32(b, 0x54 + 16 * 5 + 4) - 8); },
       TYPE_E_INVDATAREAD},
      {"library GUID at a negative offset",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x08, 0xFFFFFFFEu); }, TYPE_E_INVDATAREAD},
      {"no GUID table", [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x54 + 16 * 5, 0xFFFFFFFFu); },
       TYPE_E_INVDATAREAD},
      {"name past its table",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x38, Get32(b, 0x54 + 16 * 7 + 4)); },
       TYPE_E_INVDATAREAD},
      {"name longer than its table", [](std::vector<unsigned char>& b, size_t n, size_t, uint32_t) { b[n + 8] = 0xFF; },
       TYPE_E_INVDATAREAD},
      {"help string past its table",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x24, Get32(b, 0x54 + 16 * 8 + 4) - 1); },
       TYPE_E_INVDATAREAD},
      {"help string longer than its table",
       [](std::vector<unsigned char>& b, size_t, size_t s, uint32_t h) { b[s + h] = 0xFF, b[s + h + 1] = 0xFF; },
       TYPE_E_INVDATAREAD},
      {"help file at a negative offset",
       [](std::vector<unsigned char>& b, size_t, size_t, uint32_t) { Put32(b, 0x3C, 0x80000000u); }, TYPE_E_INVDATAREAD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case, so that the damage doesn't add up.
    std::vector<unsigned char> bytes = good;
    c.change(bytes, names, strings, helpString);
    const std::string path = Write("damaged.tlb", bytes);
    // Starts out as a non-null pointer that is no library, so the check for null below proves that
    // the failing call cleared it.
    ITypeLib* library = reinterpret_cast<ITypeLib*>(&bytes);
    // REGKIND_NONE keeps registration out of the matter.
    EXPECT_EQ(LoadTypeLibEx(Wide(path).c_str(), REGKIND_NONE, &library), c.expected);
    EXPECT_EQ(library, nullptr);
  }

  // Every segment lies inside the file, the last one ends with it: any shorter copy is damaged.
  // Each copy is a new file: cutting one file short again and again makes the file system write it
  // out at every close.
  for (size_t size = 4; size < good.size(); ++size) {
    // The loop starts at 4 because from there on the signature is whole: the copy counts as a
    // damaged library, not as some other file, like the empty one above.
    const std::string path = dir_ + "/truncated" + std::to_string(size) + ".tlb";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(size));
    ITypeLib* library = nullptr;
    EXPECT_EQ(LoadTypeLibEx(Wide(path).c_str(), REGKIND_NONE, &library), TYPE_E_INVDATAREAD) << size << " bytes";
    EXPECT_EQ(library, nullptr);
    // Removed at once and not recorded in files_, so only one truncated copy exists at a time.
    unlink(path.c_str());
  }
}

// Separates paths that can't be loaded, which give TYPE_E_CANTLOADLIBRARY, from wrong arguments,
// which give E_INVALIDARG. An empty path belongs to the first group and a null one to the second.
TEST_F(TypeLib, WhatCannotBeOpenedOrIsAskedWrongly) {
  ITypeLib* library = nullptr;
  EXPECT_EQ(LoadTypeLib(Wide(dir_ + "/missing.tlb").c_str(), &library), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(Wide(dir_).c_str(), &library), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(LoadTypeLib(u"", &library), TYPE_E_CANTLOADLIBRARY);
  const std::string fifo = dir_ + "/pipe.tlb";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Recorded by hand, because Write didn't make it and TearDown's rmdir needs the directory empty.
  files_.push_back(fifo);
  // A pipe has no writer here, so an ordinary blocking open for reading would hang the test; the
  // loader has to refuse it without waiting.
  EXPECT_EQ(LoadTypeLib(Wide(fifo).c_str(), &library), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(LoadTypeLib(nullptr, &library), E_INVALIDARG);
  EXPECT_EQ(LoadTypeLib(Wide(TYPELIB_FIXTURE_64).c_str(), nullptr), E_INVALIDARG);
  // 7 is none of the three registration kinds. It is refused although the file itself is good.
  EXPECT_EQ(LoadTypeLibEx(Wide(TYPELIB_FIXTURE_64).c_str(), static_cast<REGKIND>(7), &library), E_INVALIDARG);
  EXPECT_EQ(library, nullptr);
  EXPECT_EQ(RegisterTypeLib(nullptr, u"/x.tlb", nullptr), E_INVALIDARG);
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 3, 12, 0, static_cast<SYSKIND>(9)), E_INVALIDARG);
}

// Follows one version through its life: two registrations share it, the first is removed, then the
// second. Each check compares with the snapshot taken at the start, so keys that were already in
// the store don't matter.
TEST_F(TypeLib, RegistrationIsWrittenAndRemovedAsWindowsLaysItOut) {
  const std::vector<std::string> before = Classes();
  const std::string lib = std::string("HKLM:TypeLib\\") + kLibIdText;
  // Major 3 and minor 12 in hexadecimal.
  const std::string version = lib + "\\3.c";
  const std::string path64 = TYPELIB_FIXTURE_64;
  const std::string path32 = TYPELIB_FIXTURE_32;
  // With no help directory given, HELPDIR gets the directory part of the registered path.
  const std::string directory = path64.substr(0, path64.rfind('/'));

  // Loading alone registers nothing.
  Loaded none, byDefault;
  ASSERT_EQ(LoadTypeLibEx(Wide(path64).c_str(), REGKIND_NONE, &none.library), S_OK);
  ASSERT_EQ(LoadTypeLib(Wide(path64).c_str(), &byDefault.library), S_OK);
  EXPECT_EQ(Classes(), before);

  ASSERT_EQ(RegisterTypeLib(none.library, Wide(path64).c_str(), nullptr), S_OK);
  // An entry without a bar is a key; "|=" introduces the key's default value. The flags are
  // LIBFLAG_FCONTROL, written as decimal 2.
  std::vector<std::string> expected = {
      lib,
      version,
      version + "\\409",
      version + "\\409\\win64",
      version + "\\409\\win64|=" + path64,
      version + "\\FLAGS",
      version + "\\FLAGS|=2",
      version + "\\HELPDIR",
      version + "\\HELPDIR|=" + directory,
      version + "|=Qiv Fixture Type Library",
  };
  // The first registration in a store also creates the parent key; it is expected only if it
  // wasn't there before.
  if (std::find(before.begin(), before.end(), "HKLM:TypeLib") == before.end()) expected.push_back("HKLM:TypeLib");
  // The vectors are compared element by element, so the order has to match too.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Added(before, Classes()), expected);

  // The same version for another locale and system kind, loaded with registration, joins it; a
  // help directory given is written as it is.
  Loaded registered;
  ASSERT_EQ(LoadTypeLibEx(Wide(path32).c_str(), REGKIND_REGISTER, &registered.library), S_OK);
  const std::vector<std::string> both = Classes();
  std::vector<std::string> added = Added(before, both);
  // The 32-bit fixture has locale 0, which still makes a key of its own, named "0".
  EXPECT_NE(std::find(added.begin(), added.end(), version + "\\0\\win32|=" + path32), added.end());
  // Registering again overwrites HELPDIR, which until now held the directory of the 32-bit file.
  ASSERT_EQ(RegisterTypeLib(registered.library, Wide(path32).c_str(), u"C:\\Help"), S_OK);
  added = Added(before, Classes());
  EXPECT_NE(std::find(added.begin(), added.end(), version + "\\HELPDIR|=C:\\Help"), added.end());

  // Removing one leaves the other's keys and the version's own ones.
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 3, 12, 0x409, SYS_WIN64), S_OK);
  added = Added(before, Classes());
  // The locale key was left empty by the removal, so it must be gone along with its win64 key.
  EXPECT_EQ(std::count_if(added.begin(), added.end(), [](const std::string& l) { return l.find("\\409") != std::string::npos; }), 0);
  EXPECT_NE(std::find(added.begin(), added.end(), version + "\\0\\win32"), added.end());
  EXPECT_NE(std::find(added.begin(), added.end(), version + "\\FLAGS"), added.end());
  // Nothing is registered there any more: nothing changes.
  const std::vector<std::string> one = Classes();
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 3, 12, 0x409, SYS_WIN64), TYPE_E_REGISTRYACCESS);
  // Minor 11 would be "3.b", which was never registered, though the library has another version.
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 3, 11, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  EXPECT_EQ(Classes(), one);

  // The last one takes the whole registration with it.
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 3, 12, 0, SYS_WIN32), S_OK);
  // With the last locale gone the version key holds only FLAGS and HELPDIR, so it is deleted, and
  // then the empty library key as well.
  std::vector<std::string> left = Added(before, Classes());
  // Unregistering stops at the library key, so the parent TypeLib key may remain if this test
  // created it.
  left.erase(std::remove(left.begin(), left.end(), "HKLM:TypeLib"), left.end());
  EXPECT_EQ(left, std::vector<std::string>());
}

// A locale key that RegisterTypeLib didn't write must keep the version key alive when the
// registered one is removed.
TEST_F(TypeLib, KeysOfOthersBelowTheVersionKeepIt) {
  Loaded loaded;
  ASSERT_EQ(LoadTypeLib(Wide(TYPELIB_FIXTURE_64).c_str(), &loaded.library), S_OK);
  ASSERT_EQ(RegisterTypeLib(loaded.library, Wide(TYPELIB_FIXTURE_64).c_str(), nullptr), S_OK);
  const std::u16string version = Wide(std::string("TypeLib\\") + kLibIdText + "\\3.c");
  HKEY key = nullptr;
  // The version key now has four subkeys: 409, 9, FLAGS and HELPDIR. After the removal three
  // remain, one more than the registration's own two, so the version stays.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (version + u"\\9\\win32").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 3, 12, 0x409, SYS_WIN64), S_OK);
  // The emptied locale key is removed even though the version above it stays.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (version + u"\\409").c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, (version + u"\\FLAGS").c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

// The name oleaut32.dll must resolve to the very module that holds these functions, both by handle
// and by exported address.
TEST(TypeLibModule, Oleaut32IsTheLayer) {
  // Finds the module through the address of a function inside it, which gives a handle to compare
  // with that doesn't depend on a name lookup.
  const HMODULE own = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&LoadTypeLibEx));
  ASSERT_NE(own, nullptr);
  const HMODULE automation = LoadLibraryA("oleaut32.dll");
  EXPECT_EQ(automation, own);
  // The lookup must ignore case and add the missing ".dll".
  EXPECT_EQ(GetModuleHandleA("OLEAUT32"), own);
  const struct {
    const char* name;
    void* function;
  } entries[] = {{"LoadTypeLib", reinterpret_cast<void*>(&LoadTypeLib)},
                 {"LoadTypeLibEx", reinterpret_cast<void*>(&LoadTypeLibEx)},
                 {"RegisterTypeLib", reinterpret_cast<void*>(&RegisterTypeLib)},
                 {"UnRegisterTypeLib", reinterpret_cast<void*>(&UnRegisterTypeLib)}};
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    // The address found by name must equal the one linked into the test, so both ways of calling
    // reach the same code.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(automation, entry.name)), entry.function);
  }
  // Balances the LoadLibraryA above.
  EXPECT_TRUE(FreeLibrary(automation));

  // Hidden, as on a system without it.
  setenv("QIVPLAT_HIDDEN_MODULES", "oleaut32.dll", 1);
  // The variable has to take effect on this call, although the same name was loaded successfully a
  // moment ago.
  EXPECT_EQ(LoadLibraryA("oleaut32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The environment belongs to the whole process, so the name must be made visible again for tests
  // that run later.
  unsetenv("QIVPLAT_HIDDEN_MODULES");
}
