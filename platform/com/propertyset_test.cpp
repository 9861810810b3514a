// Property sets in compound files: the user-defined properties of a LibreOffice document are read,
// what the layer writes is read back by LibreOffice and olefile, values of every kind a set holds
// round-trip, values the layer does not interpret pass unchanged, and damaged sets fail to open.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/storage.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/shell.h"

namespace {

// The comma expression makes the call run while this file's globals are initialised, before main
// starts any test. The variable itself carries no information; it is there so that the call has a
// place to happen.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// QIV_SOURCE_DIR has to be a string literal, since it is joined to the path by literal
// concatenation. The document is opened in place only for reading; tests that write work on a
// copy.
const char* const kFixture = QIV_SOURCE_DIR "/platform/testing/data/storage/userprops.doc";
// An identifier outside the well-known sets, so the stream that holds it gets the generated name
// ("\x05" and 26 characters) that OwnSetStream looks up.
const FMTID kOwnSet = {0x8A1F0C3Bu, 0x52E4u, 0x4D77u, {0x9B, 0x21, 0x0E, 0x5C, 0x6A, 0x33, 0x44, 0xF1}};

// Widens byte by byte and does no decoding, so the text has to be ASCII. A UTF-8 byte such as 0xC3
// would become a character of its own, 0xFFC3 where char is signed.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What the command writes to either of its outputs.
std::string Shell(const std::string& command, int* status = nullptr) {
  // The redirection binds to the last command of the line only. For "cd dir && soffice ..." it is
  // the converter's error output that joins the result, not that of cd.
  return QivTest::RunShell(command + " 2>&1", status);
}

// The selector borrows the name, so the text must outlive the call it is passed to. The const_cast
// is needed only because the member is a pointer to non-const characters.
PROPSPEC ByName(const char16_t* name) {
  PROPSPEC selector;
  selector.ulKind = PRSPEC_LPWSTR;
  selector.lpwstr = const_cast<LPOLESTR>(name);
  return selector;
}
PROPSPEC ById(PROPID id) {
  PROPSPEC selector;
  selector.ulKind = PRSPEC_PROPID;
  selector.propid = id;
  return selector;
}

// One row of a set's enumeration without the value itself, so comparing two lists covers names,
// ids, stored types and their order, but not contents.
struct Described {
  std::u16string name;
  PROPID id;
  VARTYPE vt;
  bool operator==(const Described& o) const { return name == o.name && id == o.id && vt == o.vt; }
};

// Takes entries one at a time until Next stops returning S_OK. A property without a name comes
// back with a null pointer and is recorded as an empty string, which is how the expected lists
// write it.
std::vector<Described> Describe(IPropertyStorage* set) {
  std::vector<Described> out;
  IEnumSTATPROPSTG* e = nullptr;
  EXPECT_EQ(set->Enum(&e), S_OK);
  // The function returns a value, so a fatal ASSERT, which expands to a bare return, would not
  // compile here. The failure is recorded above and the null pointer is handled by hand.
  if (e == nullptr) return out;
  STATPROPSTG s{};
  while (e->Next(1, &s, nullptr) == S_OK) {
    out.push_back({s.lpwstrName ? s.lpwstrName : u"", s.propid, s.vt});
    // The enumerator hands the name over to the caller. It has been copied into the list by now,
    // so it can be freed before the next round overwrites the pointer.
    CoTaskMemFree(s.lpwstrName);
  }
  e->Release();
  return out;
}

// Deep equality of two values as a set holds them.
bool SameValue(const PROPVARIANT& a, const PROPVARIANT& b) {
  if (a.vt != b.vt) return false;
  // Takes pointers to elements as they lie in a vector: for strings that is a pointer to the
  // string pointer, for VT_CF a pointer to the CLIPDATA itself. This is why the scalar cases below
  // pass &a.pszVal but plain a.pclipdata.
  auto sameElement = [](VARTYPE t, const void* x, const void* y) -> bool {
    switch (t) {
      case VT_LPSTR: return strcmp(*static_cast<const LPSTR*>(x), *static_cast<const LPSTR*>(y)) == 0;
      case VT_LPWSTR:
        return std::u16string(*static_cast<const LPWSTR*>(x)) == std::u16string(*static_cast<const LPWSTR*>(y));
      case VT_BSTR: {
        const BSTR p = *static_cast<const BSTR*>(x), q = *static_cast<const BSTR*>(y);
        // The length comes from the BSTR's own prefix and not from a terminator, so embedded zero
        // characters are compared too. It counts characters of two bytes, hence the doubling for
        // memcmp.
        return SysStringLen(p) == SysStringLen(q) && memcmp(p, q, SysStringLen(p) * 2) == 0;
      }
      case VT_CF: {
        const auto* p = static_cast<const CLIPDATA*>(x);
        const auto* q = static_cast<const CLIPDATA*>(y);
        // cbSize also counts the four bytes of ulClipFmt, so the data is four bytes shorter: a
        // size of 7 means 3 bytes. The sizes are compared first, which keeps memcmp within both
        // buffers.
        return p->cbSize == q->cbSize && p->ulClipFmt == q->ulClipFmt && memcmp(p->pClipData, q->pClipData, p->cbSize - 4) == 0;
      }
      case VT_VARIANT: return false;  // handled by the caller
      default: return false;
    }
  };
  const VARTYPE type = a.vt;
  if (type & VT_VECTOR) {
    const VARTYPE element = type & ~VT_VECTOR;
    // Must come before the loop, which indexes both arrays with the count of the first.
    if (a.ca.cElems != b.ca.cElems) return false;
    for (ULONG i = 0; i < a.ca.cElems; ++i) {
      switch (element) {
        case VT_I2: case VT_UI2: case VT_BOOL:
          if (static_cast<const SHORT*>(a.ca.pElems)[i] != static_cast<const SHORT*>(b.ca.pElems)[i]) return false;
          break;
        // Elements of one width share a view, whatever they mean. Floats are thus compared by
        // their bits: 0.0 and -0.0 would differ, and a NaN equals an identical NaN.
        case VT_I4: case VT_UI4: case VT_ERROR: case VT_R4:
          if (static_cast<const LONG*>(a.ca.pElems)[i] != static_cast<const LONG*>(b.ca.pElems)[i]) return false;
          break;
        case VT_I8: case VT_UI8: case VT_R8: case VT_FILETIME: case VT_CY: case VT_DATE:
          if (static_cast<const LONGLONG*>(a.ca.pElems)[i] != static_cast<const LONGLONG*>(b.ca.pElems)[i]) return false;
          break;
        case VT_I1: case VT_UI1:
          if (static_cast<const CHAR*>(a.ca.pElems)[i] != static_cast<const CHAR*>(b.ca.pElems)[i]) return false;
          break;
        case VT_CLSID:
          if (static_cast<const CLSID*>(a.ca.pElems)[i] != static_cast<const CLSID*>(b.ca.pElems)[i]) return false;
          break;
        case VT_VARIANT:
          // Each element carries its own type, so the comparison starts again from the top with
          // the two inner values.
          if (!SameValue(static_cast<const PROPVARIANT*>(a.ca.pElems)[i], static_cast<const PROPVARIANT*>(b.ca.pElems)[i])) {
            return false;
          }
          break;
        case VT_LPSTR:
          if (!sameElement(element, static_cast<const LPSTR*>(a.ca.pElems) + i, static_cast<const LPSTR*>(b.ca.pElems) + i)) return false;
          break;
        case VT_LPWSTR:
          if (!sameElement(element, static_cast<const LPWSTR*>(a.ca.pElems) + i, static_cast<const LPWSTR*>(b.ca.pElems) + i)) return false;
          break;
        case VT_BSTR:
          if (!sameElement(element, static_cast<const BSTR*>(a.ca.pElems) + i, static_cast<const BSTR*>(b.ca.pElems) + i)) return false;
          break;
        case VT_CF:
          if (!sameElement(element, static_cast<const CLIPDATA*>(a.ca.pElems) + i, static_cast<const CLIPDATA*>(b.ca.pElems) + i)) return false;
          break;
        default: return false;
      }
    }
    return true;
  }
  // Single values are read through the union member of matching width, so bytes of the union
  // beyond that width play no part. For VT_I2 only the low two bytes count.
  switch (type) {
    case VT_EMPTY: case VT_NULL: return true;
    case VT_I1: case VT_UI1: return a.bVal == b.bVal;
    case VT_I2: case VT_UI2: case VT_BOOL: return a.uiVal == b.uiVal;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: case VT_R4: return a.ulVal == b.ulVal;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: case VT_FILETIME:
      return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_CLSID: return *a.puuid == *b.puuid;
    case VT_BLOB: return a.blob.cbSize == b.blob.cbSize && memcmp(a.blob.pBlobData, b.blob.pBlobData, a.blob.cbSize) == 0;
    case VT_CF: return sameElement(VT_CF, a.pclipdata, b.pclipdata);
    case VT_LPSTR: return sameElement(VT_LPSTR, &a.pszVal, &b.pszVal);
    case VT_LPWSTR: return sameElement(VT_LPWSTR, &a.pwszVal, &b.pwszVal);
    case VT_BSTR: return sameElement(VT_BSTR, &a.bstrVal, &b.bstrVal);
    default: return false;
  }
}

// Gives each test a fresh directory for its files and removes it afterwards. The interfaces
// returned by the helpers belong to the caller, who has to release them; a set reaches its file on
// release, so anything that reads the file from outside must come after that.
class PropertySet : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_propset_XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. If it fails, dir_ stays empty and the rm in TearDown, which
    // still runs, is given an empty name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Asks for the property-set interface straight from the open call, with no IStorage in between.
  // A failure is recorded but does not stop the test, so callers check the result for null before
  // using it.
  IPropertySetStorage* OpenSets(const std::string& path, DWORD mode) {
    void* object = nullptr;
    EXPECT_EQ(StgOpenStorageEx(Wide(path).c_str(), mode, STGFMT_ANY, 0, nullptr, nullptr, IID_IPropertySetStorage, &object),
              S_OK);
    return static_cast<IPropertySetStorage*>(object);
  }
  // Creates an empty compound file, replacing one of the same name, and returns the property-set
  // side of its root.
  IPropertySetStorage* NewFile(const std::string& name) {
    IStorage* root = nullptr;
    EXPECT_EQ(StgCreateDocfile(Wide(Path(name)).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
              S_OK);
    void* sets = nullptr;
    EXPECT_EQ(root->QueryInterface(IID_IPropertySetStorage, &sets), S_OK);
    // The property-set interface holds its own reference to the storage, so dropping this one does
    // not close the file. It stays open until the caller releases what is returned.
    root->Release();
    return static_cast<IPropertySetStorage*>(sets);
  }

  std::string dir_;
};

TEST_F(PropertySet, TheUserDefinedPropertiesOfALibreOfficeDocumentAreRead) {
  IPropertySetStorage* sets = OpenSets(kFixture, STGM_READ | STGM_SHARE_DENY_WRITE);
  ASSERT_NE(sets, nullptr);
  IPropertyStorage* set = nullptr;
  ASSERT_EQ(sets->Open(FMTID_UserDefinedProperties, STGM_READ | STGM_SHARE_EXCLUSIVE, &set), S_OK);
  // Ids start at 2, since 0 and 1 are the dictionary and the code page. Neither of those appears
  // in the enumeration.
  const std::vector<Described> expected = {
      {u"Approved", 2, VT_BOOL}, {u"Client", 3, VT_LPSTR}, {u"Due", 4, VT_FILETIME}, {u"Pages", 5, VT_R8}};
  EXPECT_EQ(Describe(set), expected);

  // The lower-case "client" has to find "Client", as names match without regard to case. The code
  // page can be read by its id although the enumeration does not list it, and "Missing" shows what
  // an absent property yields.
  PROPSPEC selectors[] = {ByName(u"client"), ByName(u"Pages"), ByName(u"Approved"), ByName(u"Due"), ById(PID_CODEPAGE),
                      ByName(u"Missing")};
  PROPVARIANT values[6];
  // One absent property among found ones does not spoil the call: the result is S_OK and that
  // entry reads as VT_EMPTY. Only when nothing at all is found does the result become S_FALSE, as
  // further down.
  ASSERT_EQ(set->ReadMultiple(6, selectors, values), S_OK);
  ASSERT_EQ(values[0].vt, VT_LPSTR);
  EXPECT_STREQ(values[0].pszVal, "M\xC3\xBCller & S\xC3\xB6hne");  // the set's code page, UTF-8, as it stands
  ASSERT_EQ(values[1].vt, VT_R8);
  EXPECT_EQ(values[1].dblVal, 42.0);
  ASSERT_EQ(values[2].vt, VT_BOOL);
  EXPECT_EQ(values[2].boolVal, VARIANT_TRUE);
  // The two halves form one 64-bit count. 134170743670000000 ticks are 13417074367 seconds; less
  // the 11644473600 seconds between 1601 and 1970, that is the Unix time 1772600767.
  ASSERT_EQ(values[3].vt, VT_FILETIME);
  // 2026-03-04 05:06:07 UTC in 100-ns ticks since 1601.
  EXPECT_EQ(static_cast<uint64_t>(values[3].filetime.dwHighDateTime) << 32 | values[3].filetime.dwLowDateTime,
            134170743670000000ull);
  ASSERT_EQ(values[4].vt, VT_I2);
  // VT_I2 is signed, so 65001 arrives as 65001 - 65536 = -535. The cast brings the unsigned number
  // back.
  EXPECT_EQ(static_cast<uint16_t>(values[4].iVal), 65001);
  EXPECT_EQ(values[5].vt, VT_EMPTY);
  // Frees the string that ReadMultiple allocated and leaves the entries empty, so the array can be
  // used again below.
  EXPECT_EQ(FreePropVariantArray(6, values), S_OK);

  PROPSPEC none[] = {ByName(u"Missing"), ById(77)};
  EXPECT_EQ(set->ReadMultiple(2, none, values), S_FALSE);
  // The set was opened for reading, which is enough for the write to be refused.
  EXPECT_EQ(set->WriteMultiple(1, selectors, values, 0xADAD), STG_E_ACCESSDENIED);
  set->Release();
  // Writing needs a storage opened for writing.
  EXPECT_EQ(sets->Open(FMTID_UserDefinedProperties, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), STG_E_ACCESSDENIED);
  EXPECT_EQ(sets->Open(kOwnSet, STGM_READ | STGM_SHARE_EXCLUSIVE, &set), STG_E_FILENOTFOUND);
  sets->Release();
}

// The properties written into a copy of the document are what LibreOffice then shows, and the first
// section of the stream (the document summary) is left as it was.
TEST_F(PropertySet, WrittenUserPropertiesAreReadByLibreOffice) {
  const std::string path = Path("doc.doc");
  Shell("cp '" + std::string(kFixture) + "' '" + path + "'");
  // A snapshot of the stream's first section, compared again after the write. The doubled
  // backslash passes the script the four characters \x05 and not the control byte itself.
  const std::string summaryBefore =
      Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py props '" + path +
            "' '\\x05DocumentSummaryInformation'");
  // The code page 65001, read as the signed number it is stored as.
  ASSERT_EQ(summaryBefore.rfind("1 -535\n", 0), 0u) << summaryBefore;
  IPropertySetStorage* sets = OpenSets(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
  ASSERT_NE(sets, nullptr);
  IPropertyStorage* set = nullptr;
  ASSERT_EQ(sets->Open(FMTID_UserDefinedProperties, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), S_OK);
  // "CLIENT" matches the existing property, which keeps its id 3 and its spelling "Client" and
  // only gets a new value. The other two names are new and take 0xADAD and 0xADAE.
  PROPSPEC selectors[] = {ByName(u"CLIENT"), ByName(u"Added"), ByName(u"Count")};
  PROPVARIANT values[3];
  for (auto& v : values) PropVariantInit(&v);
  values[0].vt = VT_LPSTR;
  // The value only borrows the literal. These entries must not go through PropVariantClear, which
  // would hand memory to CoTaskMemFree that never came from CoTaskMemAlloc.
  values[0].pszVal = const_cast<LPSTR>("Neu & Co");
  values[1].vt = VT_LPWSTR;
  values[1].pwszVal = const_cast<LPWSTR>(u"Gr\u00FC\u00DFe");
  values[2].vt = VT_I4;
  values[2].lVal = 1234;
  ASSERT_EQ(set->WriteMultiple(3, selectors, values, 0xADAD), S_OK);
  const std::vector<Described> expected = {{u"Approved", 2, VT_BOOL}, {u"Client", 3, VT_LPSTR},
                                           {u"Due", 4, VT_FILETIME},  {u"Pages", 5, VT_R8},
                                           {u"Added", 0xADAD, VT_LPWSTR}, {u"Count", 0xADAE, VT_I4}};
  EXPECT_EQ(Describe(set), expected);
  // Both references have to go before the script and LibreOffice look at the file: the set is
  // written back when its last reference goes, and the storage is held open exclusively until
  // then.
  set->Release();
  sets->Release();

  EXPECT_EQ(Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py props '" + path +
                  "' '\\x05DocumentSummaryInformation'"),
            summaryBefore);
  // Starts as a failure, so a run that never sets the status does not pass for a good one.
  int status = -1;
  // HOME points into the test's directory, so the converter's profile does not touch the user's
  // and disappears in TearDown. The cd makes the converted file land there as well, and timeout
  // turns a hang into a nonzero status.
  const std::string converted = Shell("cd '" + dir_ + "' && HOME='" + dir_ +
                                          "' timeout 180 soffice --headless --convert-to fodt doc.doc",
                                      &status);
  ASSERT_EQ(status, 0) << converted;
  std::ifstream in(Path("doc.fodt"));
  const std::string fodt((std::istreambuf_iterator<char>(in)), {});
  // The texts are UTF-8 with XML escapes, so "&" is looked for as "&amp;". The literal is split
  // after \x9F because the following "e" is a hexadecimal digit and would be taken into the
  // escape.
  for (const char* wanted :
       {"<meta:user-defined meta:name=\"Client\">Neu &amp; Co</meta:user-defined>",
        "<meta:user-defined meta:name=\"Added\">Gr\xC3\xBC\xC3\x9F" "e</meta:user-defined>",
        "<meta:user-defined meta:name=\"Count\" meta:value-type=\"float\">1234</meta:user-defined>",
        "<meta:user-defined meta:name=\"Pages\" meta:value-type=\"float\">42</meta:user-defined>",
        "<meta:user-defined meta:name=\"Approved\" meta:value-type=\"boolean\">true</meta:user-defined>"}) {
    EXPECT_NE(fodt.find(wanted), std::string::npos) << wanted << "\n" << fodt.substr(0, 3000);
  }
}

// A set made anew by the layer is a Unicode one: its names and texts are UTF-16 in the stream, and
// LibreOffice reads them so.
TEST_F(PropertySet, ANewUnicodeSetIsReadByLibreOffice) {
  const std::string path = Path("fresh.doc");
  Shell("cp '" + std::string(kFixture) + "' '" + path + "'");
  IPropertySetStorage* sets = OpenSets(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
  ASSERT_NE(sets, nullptr);
  ASSERT_EQ(sets->Delete(FMTID_UserDefinedProperties), S_OK);
  IPropertyStorage* set = nullptr;
  // Proves that the delete took effect, so that the Create below starts from nothing and does not
  // reopen the old properties.
  ASSERT_EQ(sets->Open(FMTID_UserDefinedProperties, STGM_READ | STGM_SHARE_EXCLUSIVE, &set), STG_E_FILENOTFOUND);
  ASSERT_EQ(sets->Create(FMTID_UserDefinedProperties, nullptr, PROPSETFLAG_DEFAULT,
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set),
            S_OK);
  PROPSPEC selectors[] = {ByName(u"Stra\u00DFe"), ByName(u"Odd"), ByName(u"Wide")};
  PROPVARIANT values[3];
  for (auto& v : values) PropVariantInit(&v);
  values[0].vt = VT_LPWSTR;
  values[0].pwszVal = const_cast<LPWSTR>(u"Hauptstra\u00DFe 1");
  values[1].vt = VT_LPSTR;
  values[1].pszVal = const_cast<LPSTR>("abc");  // an odd length: the padding of each entry shows
  values[2].vt = VT_LPWSTR;
  // A Cyrillic letter and a check mark, U+0416 and U+2713. In the converted file they appear as
  // the UTF-8 bytes D0 96 and E2 9C 93.
  values[2].pwszVal = const_cast<LPWSTR>(u"\u0416\u2713");
  ASSERT_EQ(set->WriteMultiple(3, selectors, values, 0xADAD), S_OK);
  set->Release();
  sets->Release();

  int status = -1;
  const std::string converted = Shell("cd '" + dir_ + "' && HOME='" + dir_ +
                                          "' timeout 180 soffice --headless --convert-to fodt fresh.doc",
                                      &status);
  ASSERT_EQ(status, 0) << converted;
  std::ifstream in(Path("fresh.fodt"));
  const std::string fodt((std::istreambuf_iterator<char>(in)), {});
  for (const char* wanted : {"<meta:user-defined meta:name=\"Stra\xC3\x9F" "e\">Hauptstra\xC3\x9F" "e 1</meta:user-defined>",
                             "<meta:user-defined meta:name=\"Odd\">abc</meta:user-defined>",
                             "<meta:user-defined meta:name=\"Wide\">\xD0\x96\xE2\x9C\x93</meta:user-defined>"}) {
    EXPECT_NE(fodt.find(wanted), std::string::npos) << wanted << "\n" << fodt.substr(0, 3000);
  }
  // A property of the deleted set must not come back through the new one.
  EXPECT_EQ(fodt.find("meta:name=\"Client\""), std::string::npos);
}

TEST_F(PropertySet, NamedPropertiesTakeNewIdsFromTheCallersFirstId) {
  IPropertySetStorage* sets = NewFile("ids.cfb");
  IPropertyStorage* set = nullptr;
  ASSERT_EQ(sets->Create(FMTID_UserDefinedProperties, nullptr, PROPSETFLAG_DEFAULT,
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set),
            S_OK);
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_I4;
  PROPSPEC two[] = {ByName(u"One"), ByName(u"Two")};
  // The copies are shallow, which is enough for a plain number that owns no memory.
  PROPVARIANT twoValues[] = {v, v};
  ASSERT_EQ(set->WriteMultiple(2, two, twoValues, 0xADAD), S_OK);
  // "one" finds "One" and uses up no id, so "Three" gets the next free one, 0xADAF. The selector
  // PID_ILLEGAL is accepted and adds nothing, as the expected list shows.
  PROPSPEC again[] = {ByName(u"one"), ByName(u"Three"), ById(PID_ILLEGAL)};
  PROPVARIANT againValues[] = {v, v, v};
  ASSERT_EQ(set->WriteMultiple(3, again, againValues, 0xADAD), S_OK);
  // Writing by an id that is not there yet creates a property without a name.
  PROPSPEC byId[] = {ById(0xADB0)};
  ASSERT_EQ(set->WriteMultiple(1, byId, &v, 0xADAD), S_OK);
  PROPSPEC four[] = {ByName(u"Four")};
  ASSERT_EQ(set->WriteMultiple(1, four, &v, 0xADAD), S_OK);  // 0xADB0 is taken by now
  const std::vector<Described> expected = {{u"One", 0xADAD, VT_I4},
                                           {u"Two", 0xADAE, VT_I4},
                                           {u"Three", 0xADAF, VT_I4},
                                           {u"", 0xADB0, VT_I4},
                                           {u"Four", 0xADB1, VT_I4}};
  EXPECT_EQ(Describe(set), expected);

  // Bad calls change nothing.
  PROPSPEC fresh[] = {ByName(u"Five")};
  // The first id for new names has to lie above the reserved 0 and 1.
  EXPECT_EQ(set->WriteMultiple(1, fresh, &v, 1), STG_E_INVALIDPARAMETER);
  PROPSPEC mixed[] = {ByName(u"Six"), ByName(u"Seven")};
  PROPVARIANT bad[2] = {v, v};
  // Only the second value is of a type a set cannot hold, yet "Six" must not be left behind
  // either: a call that fails adds none of its properties.
  bad[1].vt = VT_UNKNOWN;
  EXPECT_EQ(set->WriteMultiple(2, mixed, bad, 0xADAD), STG_E_INVALIDPARAMETER);
  PROPVARIANT page;
  PropVariantInit(&page);
  page.vt = VT_I2;
  page.iVal = 1252;
  PROPSPEC codePage[] = {ById(PID_CODEPAGE)};
  EXPECT_EQ(set->WriteMultiple(1, codePage, &page, 0xADAD), STG_E_INVALIDPARAMETER);  // the set is not empty
  EXPECT_EQ(Describe(set), expected);
  set->Release();

  // Written back when the last reference goes, and read again by a new open.
  ASSERT_EQ(sets->Open(FMTID_UserDefinedProperties, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), S_OK);
  EXPECT_EQ(Describe(set), expected);
  LPOLESTR names[2] = {};
  PROPID ids[2] = {0xADAE, 0xADB0};
  // One of the two ids has a name, which is enough for S_OK. The nameless 0xADB0 gives a null
  // pointer, so there is only one string to free.
  EXPECT_EQ(set->ReadPropertyNames(2, ids, names), S_OK);
  EXPECT_EQ(std::u16string(names[0]), u"Two");
  EXPECT_EQ(names[1], nullptr);
  CoTaskMemFree(names[0]);
  set->Release();
  IPropertyStorage* second = nullptr;
  // Without STGM_CREATE an existing set is not replaced. The call fails and leaves the output
  // pointer null.
  EXPECT_EQ(sets->Create(FMTID_UserDefinedProperties, nullptr, 0, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &second),
            STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(second, nullptr);
  sets->Release();

  // The stream also holds an (empty) document summary as its first section, as readers expect.
  const std::string summary = Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py props '" +
                                    Path("ids.cfb") + "' '\\x05DocumentSummaryInformation'");
  // The first section holds just its code page: property 1 with the value 1200, UTF-16.
  EXPECT_EQ(summary, "1 1200\n");
}

TEST_F(PropertySet, EnumerationComesInTheBatchesAsked) {
  IPropertySetStorage* sets = NewFile("forty.cfb");
  IPropertyStorage* set = nullptr;
  ASSERT_EQ(sets->Create(kOwnSet, nullptr, 0, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), S_OK);
  std::vector<PROPSPEC> selectors;
  std::vector<PROPVARIANT> values(40);
  std::vector<std::u16string> names;
  for (int i = 0; i < 40; ++i) names.push_back(u"p" + Wide(std::to_string(i)));
  // Runs only once all names are in place, because the selectors point into the strings. Growing
  // the vector moves its strings, and short ones keep their characters inside the object, so
  // earlier pointers would dangle.
  for (int i = 0; i < 40; ++i) {
    selectors.push_back(ByName(names[i].c_str()));
    PropVariantInit(&values[i]);
    values[i].vt = VT_I4;
    values[i].lVal = i;
  }
  ASSERT_EQ(set->WriteMultiple(40, selectors.data(), values.data(), 2), S_OK);
  IEnumSTATPROPSTG* e = nullptr;
  ASSERT_EQ(set->Enum(&e), S_OK);
  std::vector<ULONG> batches;
  std::vector<HRESULT> results;
  for (;;) {
    STATPROPSTG batch[16];
    ULONG got = 0;
    // S_OK means a full batch and S_FALSE a short one, with the entries delivered counted in got.
    // Forty properties come as 16, 16 and 8.
    results.push_back(e->Next(16, batch, &got));
    batches.push_back(got);
    for (ULONG i = 0; i < got; ++i) CoTaskMemFree(batch[i].lpwstrName);
    // A short batch marks the end. Had the count been a multiple of 16, one more round with an
    // empty batch would follow.
    if (got < 16) break;
  }
  EXPECT_EQ(batches, (std::vector<ULONG>{16, 16, 8}));
  EXPECT_EQ(results, (std::vector<HRESULT>{S_OK, S_OK, S_FALSE}));
  IEnumSTATPROPSTG* copy = nullptr;
  ASSERT_EQ(e->Reset(), S_OK);
  // Leaves a single entry. The clone must take over this position and not start afresh, so it
  // yields p39 and then nothing.
  ASSERT_EQ(e->Skip(39), S_OK);
  ASSERT_EQ(e->Clone(&copy), S_OK);
  STATPROPSTG last{};
  ASSERT_EQ(copy->Next(1, &last, nullptr), S_OK);
  EXPECT_EQ(std::u16string(last.lpwstrName), u"p39");
  CoTaskMemFree(last.lpwstrName);
  EXPECT_EQ(copy->Next(1, &last, nullptr), S_FALSE);
  copy->Release();
  e->Release();
  set->Release();
  sets->Release();
}

// Each kind of value, written into a Unicode set and into an ANSI one, reads back the same.
TEST_F(PropertySet, ValuesOfEveryKindRoundTrip) {
  // The payloads are static so that the fillers below can name them without a capture; only the
  // two that use the BSTR locals need one. The values borrow all of these and are never cleared.
  static CLSID clsid = {0x01020304u, 0x0506u, 0x0708u, {9, 10, 11, 12, 13, 14, 15, 16}};
  static BYTE blob[] = {1, 2, 3, 4, 5};
  static BYTE clipBytes[] = {0xAA, 0xBB, 0xCC};
  // The size 7 is the four bytes of the format and three of data. Like the five-byte blob, it does
  // not end on a 4-byte boundary, so the padding is exercised.
  static CLIPDATA clip = {7, -1, clipBytes};
  static LONG longs[] = {1, -2, 3};
  static LPSTR texts[] = {const_cast<LPSTR>("a"), const_cast<LPSTR>(""), const_cast<LPSTR>("three")};
  static LPWSTR wides[] = {const_cast<LPWSTR>(u"\u00E4"), const_cast<LPWSTR>(u"longer text")};
  static SHORT shorts[] = {1, 2, 3};
  static CHAR chars[] = {'x', 'y', 'z', 'w', 'v'};
  // A BSTR carries its length in front of the text, so it must come from SysAllocString; a cast
  // literal would have no such prefix.
  const BSTR bstr = SysAllocString(u"B\u00E4r");
  BSTR bstrs[] = {SysAllocString(u"one"), SysAllocString(u"")};
  static PROPVARIANT mixed[2];
  PropVariantInit(&mixed[0]);
  mixed[0].vt = VT_I4;
  mixed[0].lVal = 99;
  PropVariantInit(&mixed[1]);
  mixed[1].vt = VT_LPWSTR;
  mixed[1].pwszVal = const_cast<LPWSTR>(u"in a variant");

  std::vector<PROPVARIANT> values;
  // PropVariantInit zeroes the value first, so a filler sets only the member that belongs to the
  // type.
  auto add = [&](VARTYPE vt, const std::function<void(PROPVARIANT&)>& fill) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    fill(v);
    values.push_back(v);
  };
  add(VT_EMPTY, [](auto&) {});
  add(VT_NULL, [](auto&) {});
  add(VT_I1, [](auto& v) { v.cVal = -5; });
  add(VT_UI1, [](auto& v) { v.bVal = 250; });
  add(VT_I2, [](auto& v) { v.iVal = -12345; });
  add(VT_UI2, [](auto& v) { v.uiVal = 54321; });
  add(VT_BOOL, [](auto& v) { v.boolVal = VARIANT_TRUE; });
  add(VT_I4, [](auto& v) { v.lVal = -123456789; });
  add(VT_UI4, [](auto& v) { v.ulVal = 4000000000u; });
  add(VT_INT, [](auto& v) { v.intVal = -7; });
  add(VT_UINT, [](auto& v) { v.uintVal = 7; });
  add(VT_ERROR, [](auto& v) { v.scode = static_cast<SCODE>(0x80004005); });
  add(VT_R4, [](auto& v) { v.fltVal = 1.5f; });
  add(VT_R8, [](auto& v) { v.dblVal = -2.25; });
  add(VT_I8, [](auto& v) { v.hVal.QuadPart = -1234567890123ll; });
  add(VT_UI8, [](auto& v) { v.uhVal.QuadPart = 0xFEDCBA9876543210ull; });
  // A currency value counts ten-thousandths, so this is 12345.
  add(VT_CY, [](auto& v) { v.cyVal.int64 = 123450000; });
  add(VT_DATE, [](auto& v) { v.date = 45000.5; });
  // The low half comes first in a FILETIME.
  add(VT_FILETIME, [](auto& v) { v.filetime = {0x89ABCDEFu, 0x01DC0000u}; });
  add(VT_CLSID, [](auto& v) { v.puuid = &clsid; });
  add(VT_BSTR, [&](auto& v) { v.bstrVal = bstr; });
  add(VT_LPSTR, [](auto& v) { v.pszVal = const_cast<LPSTR>("plain text"); });
  // The check mark is not in code page 1252, yet this value has to pass in the ANSI set as well:
  // VT_LPWSTR stays UTF-16 there, unlike the BSTR refused at the end of this test.
  add(VT_LPWSTR, [](auto& v) { v.pwszVal = const_cast<LPWSTR>(u"Gr\u00FC\u00DFe \u2713"); });
  add(VT_BLOB, [](auto& v) { v.blob = {sizeof blob, blob}; });
  add(VT_CF, [](auto& v) { v.pclipdata = &clip; });
  add(VT_VECTOR | VT_I4, [](auto& v) { v.ca = {3, longs}; });
  add(VT_VECTOR | VT_I2, [](auto& v) { v.ca = {3, shorts}; });  // packed 2-byte elements
  add(VT_VECTOR | VT_UI1, [](auto& v) { v.ca = {5, chars}; });
  add(VT_VECTOR | VT_LPSTR, [](auto& v) { v.ca = {3, texts}; });
  add(VT_VECTOR | VT_LPWSTR, [](auto& v) { v.ca = {2, wides}; });
  add(VT_VECTOR | VT_BSTR, [&](auto& v) { v.ca = {2, bstrs}; });
  add(VT_VECTOR | VT_CLSID, [](auto& v) { v.ca = {1, &clsid}; });
  add(VT_VECTOR | VT_CF, [](auto& v) { v.ca = {1, &clip}; });
  add(VT_VECTOR | VT_VARIANT, [](auto& v) { v.ca = {2, mixed}; });

  for (DWORD flags : {PROPSETFLAG_DEFAULT, PROPSETFLAG_ANSI}) {
    SCOPED_TRACE(flags);
    const std::string file = "kinds" + std::to_string(flags) + ".cfb";
    IPropertySetStorage* sets = NewFile(file);
    IPropertyStorage* set = nullptr;
    ASSERT_EQ(sets->Create(kOwnSet, nullptr, flags, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), S_OK);
    std::vector<PROPSPEC> selectors;
    // Ids begin at 2 to keep clear of the dictionary and the code page. The same selectors serve
    // the read, so entry i of both arrays is the same property.
    for (size_t i = 0; i < values.size(); ++i) selectors.push_back(ById(static_cast<PROPID>(i + 2)));
    ASSERT_EQ(set->WriteMultiple(static_cast<ULONG>(values.size()), selectors.data(), values.data(), 2), S_OK);
    // Closing everything and opening the file again makes sure that the values come from the
    // stream and not from what the open set still had in memory.
    set->Release();
    sets->Release();

    sets = OpenSets(Path(file), STGM_READ | STGM_SHARE_DENY_WRITE);
    ASSERT_NE(sets, nullptr);
    ASSERT_EQ(sets->Open(kOwnSet, STGM_READ | STGM_SHARE_EXCLUSIVE, &set), S_OK);
    STATPROPSETSTG stat{};
    ASSERT_EQ(set->Stat(&stat), S_OK);
    // The flags are not passed to Open, so what Stat reports here has to come from the file.
    EXPECT_EQ(stat.grfFlags, flags);
    std::vector<PROPVARIANT> read(values.size());
    ASSERT_EQ(set->ReadMultiple(static_cast<ULONG>(values.size()), selectors.data(), read.data()), S_OK);
    for (size_t i = 0; i < values.size(); ++i) {
      EXPECT_TRUE(SameValue(values[i], read[i])) << "type " << values[i].vt << " read as " << read[i].vt;
    }
    PROPSPEC page[] = {ById(PID_CODEPAGE)};
    PROPVARIANT codePage;
    ASSERT_EQ(set->ReadMultiple(1, page, &codePage), S_OK);
    EXPECT_EQ(static_cast<uint16_t>(codePage.iVal), flags == PROPSETFLAG_ANSI ? 1252 : 1200);
    // The values read own their memory and are freed on each pass, while the originals are used
    // again for the second kind of set.
    EXPECT_EQ(FreePropVariantArray(static_cast<ULONG>(read.size()), read.data()), S_OK);
    set->Release();
    sets->Release();
  }

  // Text an ANSI set cannot hold in its code page is refused, not written as question marks.
  IPropertySetStorage* sets = NewFile("narrow.cfb");
  IPropertyStorage* set = nullptr;
  ASSERT_EQ(sets->Create(kOwnSet, nullptr, PROPSETFLAG_ANSI, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set),
            S_OK);
  PROPVARIANT check;
  PropVariantInit(&check);
  check.vt = VT_BSTR;
  // A BSTR is stored in the set's code page, and 1252 has no check mark. The "Bär" of the round
  // trip above does fit.
  check.bstrVal = SysAllocString(u"\u2713");
  PROPSPEC one[] = {ById(2)};
  EXPECT_EQ(set->WriteMultiple(1, one, &check, 2), STG_E_INVALIDPARAMETER);
  PropVariantClear(&check);
  set->Release();
  sets->Release();
  SysFreeString(bstr);
  SysFreeString(bstrs[0]);
  SysFreeString(bstrs[1]);
}

TEST_F(PropertySet, SummaryInformationWrittenIsReadByOlefile) {
  IPropertySetStorage* sets = NewFile("summary.cfb");
  IPropertyStorage* set = nullptr;
  ASSERT_EQ(sets->Create(FMTID_SummaryInformation, nullptr, PROPSETFLAG_ANSI,
                         STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set),
            S_OK);
  // These ids are fixed by the summary set, so the properties need no names.
  PROPSPEC selectors[] = {ById(2), ById(4)};  // title, author
  PROPVARIANT values[2];
  PropVariantInit(&values[0]);
  values[0].vt = VT_LPSTR;
  values[0].pszVal = const_cast<LPSTR>("Layer title");
  PropVariantInit(&values[1]);
  values[1].vt = VT_LPSTR;
  values[1].pszVal = const_cast<LPSTR>("Some One");
  ASSERT_EQ(set->WriteMultiple(2, selectors, values, 2), S_OK);
  ASSERT_EQ(set->Commit(STGC_DEFAULT), S_OK);
  set->Release();
  // The script opens the file next, so the storage must be let go first.
  sets->Release();
  EXPECT_EQ(Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py meta '" + Path("summary.cfb") + "'"),
            "title Layer title\nauthor Some One\n");
}

// A stream of the set built byte by byte: the code page, a value of a kind the layer does not
// interpret (a stream's name), and a number.
std::vector<unsigned char> HandMadeSet(const FMTID& fmtid) {
  // The layout is fixed, and other tests rely on its offsets: a 28-byte header and one 20-byte
  // section entry put the section at 48. Inside it, 8 bytes of size and count and three 8-byte
  // pairs put the first value at 32, the others at 40 and 60, and the end at 68.
  std::vector<unsigned char> b;
  auto u16 = [&](uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  // The first three fields are numbers and go low byte first; Data4 is an array of bytes and is
  // copied in order.
  auto guid = [&](const GUID& g) {
    u32(g.Data1);
    u16(g.Data2);
    u16(g.Data3);
    b.insert(b.end(), g.Data4, g.Data4 + 8);
  };
  // The byte order mark, in the stream as FE FF.
  u16(0xFFFE);
  u16(1);
  u32(0x00020006);
  guid(GUID{});
  u32(1);
  guid(fmtid);
  // Counted from the start of the stream, while the offsets inside the section count from the
  // section's own start.
  u32(48);
  // The section: size, count, then (id, offset) pairs.
  const size_t section = b.size();
  // A placeholder; the size is known only after the values are written and is filled in at the
  // end.
  u32(0);
  u32(3);
  u32(PID_CODEPAGE);
  u32(32);
  u32(5);
  u32(40);
  u32(6);
  u32(60);
  u32(VT_I2);  // at 32
  u16(1200);
  u16(0);
  u32(VT_STREAM);  // at 40: the name of the stream, as a Unicode string of 6 characters
  // The count includes the terminator: five letters and the zero. Twelve bytes of text end on a
  // 4-byte boundary, so no padding follows.
  u32(6);
  // The explicit length keeps the trailing zero, which a string built from the plain pointer would
  // stop at.
  for (char16_t c : std::u16string(u"prop5\0", 6)) u16(c);
  u32(VT_I4);  // at 60
  u32(77);
  const uint32_t size = static_cast<uint32_t>(b.size() - section);
  // Patches the size low byte first over the placeholder, here 68.
  for (int i = 0; i < 4; ++i) b[section + i] = static_cast<unsigned char>(size >> (8 * i));
  return b;
}

// STGM_CREATE replaces a stream already there under that name, which is how the empty set left by
// OwnSetStream gives way to the bytes. A fatal failure here leaves only this helper; the calling
// test goes on.
void PutRaw(IStorage* root, const std::u16string& name, const std::vector<unsigned char>& bytes) {
  IStream* stream = nullptr;
  ASSERT_EQ(root->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
  ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
  stream->Release();
}

// The stream the layer keeps a set of kOwnSet in: "\x05" and 26 characters of base 32.
std::u16string OwnSetStream(IStorage* root) {
  // Creates an empty set and reads its stream's name back from the storage's listing, so the
  // naming rule is not repeated here. The loop keeps the last name it sees, so the storage must
  // hold nothing else.
  void* object = nullptr;
  EXPECT_EQ(root->QueryInterface(IID_IPropertySetStorage, &object), S_OK);
  auto* sets = static_cast<IPropertySetStorage*>(object);
  IPropertyStorage* set = nullptr;
  EXPECT_EQ(sets->Create(kOwnSet, nullptr, 0, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), S_OK);
  // The set has to be released before the listing, and before a caller puts other bytes into its
  // stream.
  if (set != nullptr) set->Release();
  sets->Release();
  std::u16string name;
  IEnumSTATSTG* elements = nullptr;
  EXPECT_EQ(root->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG s{};
  while (elements->Next(1, &s, nullptr) == S_OK) {
    name = s.pwcsName;
    CoTaskMemFree(s.pwcsName);
  }
  elements->Release();
  EXPECT_EQ(name.size(), 27u);
  EXPECT_EQ(name[0], 5);
  for (size_t i = 1; i < name.size(); ++i) {
    // The 26 letters and the digits 0 to 5 make 32 symbols of 5 bits each. 26 of them carry 130
    // bits, enough for the 128 of the identifier.
    EXPECT_TRUE((name[i] >= u'a' && name[i] <= u'z') || (name[i] >= u'0' && name[i] <= u'5')) << i;
  }
  return name;
}

TEST_F(PropertySet, ValuesOfKindsNotInterpretedPassThroughUnchanged) {
  const auto bytes = HandMadeSet(kOwnSet);
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(Path("raw.cfb")).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            S_OK);
  const std::u16string streamName = OwnSetStream(root);
  PutRaw(root, streamName, bytes);
  void* object = nullptr;
  ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, &object), S_OK);
  auto* sets = static_cast<IPropertySetStorage*>(object);
  IPropertyStorage* set = nullptr;
  ASSERT_EQ(sets->Open(kOwnSet, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), S_OK);
  const std::vector<Described> expected = {{u"", 5, VT_STREAM}, {u"", 6, VT_I4}};
  EXPECT_EQ(Describe(set), expected);
  PROPSPEC selectors[] = {ById(5), ById(6)};
  PROPVARIANT values[2];
  ASSERT_EQ(set->ReadMultiple(2, selectors, values), S_OK);
  // The enumeration reports the stored type VT_STREAM, but reading such a value gives VT_EMPTY and
  // still counts as success.
  EXPECT_EQ(values[0].vt, VT_EMPTY);
  EXPECT_EQ(values[1].lVal, 77);
  PROPSPEC other[] = {ById(6)};
  values[1].lVal = 78;
  // A change to the neighbouring value makes the set be written out again, which is what puts the
  // uninterpreted one at risk.
  ASSERT_EQ(set->WriteMultiple(1, other, &values[1], 2), S_OK);
  set->Release();
  sets->Release();

  IStream* stream = nullptr;
  ASSERT_EQ(root->OpenStream(streamName.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  std::vector<unsigned char> after(4096);
  ULONG got = 0;
  ASSERT_EQ(stream->Read(after.data(), static_cast<ULONG>(after.size()), &got), S_OK);
  after.resize(got);
  stream->Release();
  root->Release();
  // The whole stored form of property 5: its type, its count and 12 bytes of text, from 40 to 60
  // within the section that starts at 48.
  const std::vector<unsigned char> kept(bytes.begin() + 48 + 40, bytes.begin() + 48 + 60);
  // Searched for anywhere in the stream, since a rewrite may place the value at another offset;
  // only its bytes have to stay the same.
  EXPECT_NE(std::search(after.begin(), after.end(), kept.begin(), kept.end()), after.end());
}

TEST_F(PropertySet, DamagedSetsFailToOpen) {
  const auto good = HandMadeSet(kOwnSet);
  auto set32 = [](std::vector<unsigned char>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  const size_t section = 48;
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    HRESULT expected;
  };
  // Offsets follow HandMadeSet: the section count is at 24 and the section's offset at 44. Within
  // the section the pairs start at 8, so 16 and 24 are the second and third ids and 28 the third
  // offset. A section size of 64 cuts the number that runs from 60 to 68.
  const std::vector<Case> cases = {
      {"cut header", [](auto& b) { b.resize(20); }, STG_E_INVALIDHEADER},
      {"byte order", [](auto& b) { b[0] = 0xFF, b[1] = 0xFE; }, STG_E_INVALIDHEADER},
      {"version", [](auto& b) { b[2] = 7; }, STG_E_INVALIDHEADER},
      {"no sections", [&](auto& b) { set32(b, 24, 0); }, STG_E_INVALIDHEADER},
      {"sections beyond the stream", [&](auto& b) { set32(b, 24, 100000); }, STG_E_INVALIDHEADER},
      {"section offset outside", [&](auto& b) { set32(b, 44, 0x7FFFFFFF); }, STG_E_INVALIDHEADER},
      {"section larger than the stream", [&](auto& b) { set32(b, section, 0x10000); }, STG_E_INVALIDHEADER},
      {"more properties than fit", [&](auto& b) { set32(b, section + 4, 0x20000000); }, STG_E_INVALIDHEADER},
      {"property outside its section", [&](auto& b) { set32(b, section + 28, 0x1000); }, STG_E_INVALIDHEADER},
      {"code page of another type", [&](auto& b) { set32(b, section + 32, VT_LPSTR); }, STG_E_INVALIDHEADER},
      {"number cut by the section's end", [&](auto& b) { set32(b, section, 64); }, STG_E_INVALIDHEADER},
      {"string longer than its section",
       [&](auto& b) {
         set32(b, section + 40, VT_LPWSTR);
         set32(b, section + 44, 0x40000000);
       },
       STG_E_INVALIDHEADER},
      {"vector count beyond the bytes",
       [&](auto& b) {
         // 0x0FFFFFFF elements of 8 bytes would need almost 2 GB in a section of 68 bytes, so the
         // count has to be checked against the bytes present.
         set32(b, section + 40, VT_VECTOR | VT_I8);
         set32(b, section + 44, 0x0FFFFFFF);
       },
       STG_E_INVALIDHEADER},
      {"vector of vectors",
       [&](auto& b) {
         // A vector with one variant whose own type is again a vector, a nesting that is refused.
         set32(b, section + 40, VT_VECTOR | VT_VARIANT);
         set32(b, section + 44, 1);
         set32(b, section + 48, VT_VECTOR | VT_I4);
       },
       STG_E_INVALIDHEADER},
      {"same id twice", [&](auto& b) { set32(b, section + 24, 5); }, STG_E_INVALIDHEADER},
      {"more names than the dictionary's bytes", [&](auto& b) { set32(b, section + 16, PID_DICTIONARY); },
       STG_E_INVALIDHEADER},
      {"names in a code page the layer lacks",
       [&](auto& b) {
         // Turns the value at 40 into a well-formed dictionary: one entry, id 9, three bytes "ab"
         // with its terminator. Nothing is malformed, so the code page alone decides: bytes 39 30
         // read as 0x3039, 12345. Hence a different error from the other cases.
         set32(b, section + 16, PID_DICTIONARY);
         b[section + 36] = 0x39, b[section + 37] = 0x30;  // 12345
         set32(b, section + 40, 1);
         set32(b, section + 44, 9);
         set32(b, section + 48, 3);
         set32(b, section + 52, 'a' | 'b' << 8);
       },
       HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so no damage carries over into the next.
    auto bytes = good;
    c.damage(bytes);
    IStorage* root = nullptr;
    ASSERT_EQ(StgCreateDocfile(Wide(Path("bad.cfb")).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
              S_OK);
    // The argument is evaluated first: OwnSetStream creates and closes a proper set, and then its
    // stream is overwritten with the damaged bytes.
    PutRaw(root, OwnSetStream(root), bytes);
    void* object = nullptr;
    ASSERT_EQ(root->QueryInterface(IID_IPropertySetStorage, &object), S_OK);
    auto* sets = static_cast<IPropertySetStorage*>(object);
    IPropertyStorage* set = nullptr;
    EXPECT_EQ(sets->Open(kOwnSet, STGM_READ | STGM_SHARE_EXCLUSIVE, &set), c.expected);
    EXPECT_EQ(set, nullptr);
    if (set != nullptr) set->Release();
    sets->Release();
    root->Release();
  }
}

// Counts references and never deletes itself, so it can live on the stack and still be inspected
// after its last release. The initial count of 1 is the reference that the value under test takes
// over.
struct Counted : IUnknown {
  std::atomic<int> refs{1};
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

// What each value holds is freed (the sanitizer's leak check sees any miss) and the value is empty.
TEST(PropVariant, ClearFreesWhatTheValueHolds) {
  // The copy includes the terminator and comes from CoTaskMemAlloc, because PropVariantClear
  // returns such strings to CoTaskMemFree.
  auto wide = [](const char16_t* text) {
    const size_t n = std::char_traits<char16_t>::length(text) + 1;
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(n * 2));
    memcpy(copy, text, n * 2);
    return copy;
  };
  std::vector<PROPVARIANT> values(8);
  for (auto& v : values) PropVariantInit(&v);
  values[0].vt = VT_LPWSTR;
  values[0].pwszVal = wide(u"text");
  values[1].vt = VT_VECTOR | VT_BSTR;
  values[1].ca.cElems = 2;
  // Two levels of ownership with different allocators: the array is a CoTaskMem block, its
  // elements are BSTRs. Each element has to be freed before the array that holds the pointers.
  values[1].ca.pElems = CoTaskMemAlloc(2 * sizeof(BSTR));
  static_cast<BSTR*>(values[1].ca.pElems)[0] = SysAllocString(u"a");
  static_cast<BSTR*>(values[1].ca.pElems)[1] = SysAllocString(u"b");
  values[2].vt = VT_VECTOR | VT_VARIANT;
  values[2].ca.cElems = 1;
  values[2].ca.pElems = CoTaskMemAlloc(sizeof(PROPVARIANT));
  // The inner value owns a string of its own, so clearing the outer one has to clear each element
  // like a value in its own right.
  auto* inner = static_cast<PROPVARIANT*>(values[2].ca.pElems);
  PropVariantInit(inner);
  inner->vt = VT_LPWSTR;
  inner->pwszVal = wide(u"inner");
  values[3].vt = VT_CF;
  values[3].pclipdata = static_cast<CLIPDATA*>(CoTaskMemAlloc(sizeof(CLIPDATA)));
  // Four bytes of format and four of data. Both the structure and the data block it points to
  // belong to the value.
  values[3].pclipdata->cbSize = 8;
  values[3].pclipdata->pClipData = static_cast<BYTE*>(CoTaskMemAlloc(4));
  values[4].vt = VT_CLSID;
  values[4].puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
  values[5].vt = VT_BLOB;
  values[5].blob.cbSize = 3;
  values[5].blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(3));
  Counted object;
  values[6].vt = VT_UNKNOWN;
  // No AddRef is made here; the clear gives up the object's initial reference, which is why the
  // count ends at 0.
  values[6].punkVal = &object;
  values[7].vt = VT_VECTOR | VT_LPSTR;
  values[7].ca.cElems = 1;
  values[7].ca.pElems = CoTaskMemAlloc(sizeof(LPSTR));
  // The two bytes are left unset: freeing a string needs its pointer, not its contents.
  static_cast<LPSTR*>(values[7].ca.pElems)[0] = static_cast<LPSTR>(CoTaskMemAlloc(2));
  for (auto& v : values) {
    EXPECT_EQ(PropVariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
  }
  EXPECT_EQ(object.refs, 0);

  PROPVARIANT odd;
  PropVariantInit(&odd);
  // A type the layer does not know is reported and the value left as it was, since there is no
  // telling what it holds.
  odd.vt = 0x0FF0;
  EXPECT_EQ(PropVariantClear(&odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(odd.vt, 0x0FF0);
  EXPECT_EQ(PropVariantClear(nullptr), S_OK);
}

}  // namespace
