// Property sets read from a file and written back into it after another program rewrote it, the
// batches of the descriptions, what a processing leaves out, and the parse of message stream names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"
#include "qiv/etc/tp/QivTP.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::PtrStore;
using QivGuiBase::WideStr;
using QivTP::PropertyDataArray;
using QivTP::PropertyDescArray;
using QivTP::PropertyDescriptor;
using QivTP::PropertyReadContext;
using QivTP::PropertyWriteContext;

namespace {

const char* const kFixture = QIV_SOURCE_DIR "/platform/testing/data/storage/userprops.doc";

std::vector<std::string> g_trace;
bool Record(const char* line) {
  g_trace.emplace_back(line);
  return true;
}
size_t Traced(const std::string& text) {
  size_t n = 0;
  for (const auto& line : g_trace) n += line.find(text) != std::string::npos;
  return n;
}

TEST(PropertyDescriptor, StreamNamesOfMessageFilesAreParsed) {
  struct Case {
    const char16_t* name;
    bool valid;
    const char* id;
    int64_t index;
    bool ansi, wide, binary, object, multi;
  } cases[] = {
      {u"__substg1.0_0037001F", true, "0037", -1, false, true, false, false, false},
      {u"__substg1.0_1003101F-00000002", true, "1003", 2, false, true, false, false, true},
      {u"__substg1.0_1003101E-0000001a", true, "1003", 26, true, false, false, false, true},
      {u"__substg1.0_0E1D001e", true, "0E1D", -1, true, false, false, false, false},
      {u"__substg1.0_37010102", true, "3701", -1, false, false, true, false, false},
      {u"__substg1.0_3701000D", true, "3701", -1, false, false, false, true, false},
      // Reading the index stops at the first character that is no hexadecimal digit.
      {u"__substg1.0_1003101F-0000x012", true, "1003", 0x12, false, true, false, false, true},
      // An index without the "_" before the identifier gives no identifier.
      {u"__substg1.0X1003101F-00000002", false, "", 2, false, false, false, false, false},
      {u"0037001F", false, "", -1, false, false, false, false, false},
      {u"_0037001F", true, "0037", -1, false, true, false, false, false},
      {u"", false, "", -1, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    const std::string name = AnsiStr(c.name).GetStr();
    const PropertyDescriptor d(c.name);
    EXPECT_EQ(static_cast<bool>(d), c.valid) << name;
    std::string id;
    for (uint32_t i = 0; i < 4 && d[i] != 0; ++i) id.push_back(static_cast<char>(d[i]));
    EXPECT_EQ(id, c.id) << name;
    EXPECT_EQ(d[4], 0) << name;
    EXPECT_EQ(d.GetIndex(), c.index) << name;
    EXPECT_EQ(d.IsAnsi(), c.ansi) << name;
    EXPECT_EQ(d.IsWide(), c.wide) << name;
    EXPECT_EQ(d.IsBinary(), c.binary) << name;
    EXPECT_EQ(d.IsObject(), c.object) << name;
    EXPECT_EQ(d.IsMulti(), c.multi) << name;
  }
  // A new parse forgets the old name: nothing points into it any more.
  PropertyDescriptor d(u"__substg1.0_1003101F-00000002");
  EXPECT_FALSE(d.Init(u"short"));
  EXPECT_FALSE(static_cast<bool>(d));
  EXPECT_EQ(d.GetIndex(), -1);
  EXPECT_FALSE(PropertyDescriptor(nullptr));
}

// Skips the names and values it is told to, or fails when told to.
class Filter : public QivTP::PropertyProcessing {
 public:
  std::u16string skipName;
  LONG skipValue = -1;
  HRESULT failName = S_OK;
  HRESULT failValue = S_OK;
  unsigned names = 0;
  unsigned values = 0;

  HRESULT CheckName(const WCHAR* name, bool& skip) override {
    ++names;
    skip = name != nullptr && skipName == name;
    return failName;
  }
  HRESULT CheckValue(const PROPVARIANT* value, bool& skip) override {
    ++values;
    skip = value->vt == VT_I4 && value->lVal == skipValue;
    return failValue;
  }
};

class PropertySets : public QivTest::TempFiles {
 protected:
  static std::u16string Wide(const std::string& path) { return std::u16string(WideStr(path.c_str()).GetStr()); }

  // A compound file with one user-defined set of count named numbers "P00" ... (value = 100 + i).
  std::string MakeSet(const std::string& name, unsigned count) {
    const std::string path = Path(name);
    IStorage* root = nullptr;
    EXPECT_EQ(StgCreateDocfile(Wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
              S_OK);
    if (root != nullptr) root->Release();
    void* object = nullptr;
    EXPECT_EQ(StgOpenStorageEx(Wide(path).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STGFMT_ANY, 0, nullptr,
                               nullptr, IID_IPropertySetStorage, &object),
              S_OK);
    auto* sets = static_cast<IPropertySetStorage*>(object);
    IPropertyStorage* set = nullptr;
    EXPECT_EQ(sets->Create(FMTID_UserDefinedProperties, nullptr, PROPSETFLAG_DEFAULT,
                           STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set),
              S_OK);
    std::vector<std::u16string> names;
    for (unsigned i = 0; i < count; ++i) {
      char text[16];
      snprintf(text, sizeof text, "P%02u", i);
      names.push_back(Wide(text));
    }
    for (unsigned i = 0; i < count; ++i) {
      PROPSPEC selector{};
      selector.ulKind = PRSPEC_LPWSTR;
      selector.lpwstr = const_cast<LPOLESTR>(names[i].c_str());
      PROPVARIANT value;
      PropVariantInit(&value);
      value.vt = VT_I4;
      value.lVal = static_cast<LONG>(100 + i);
      EXPECT_EQ(set->WriteMultiple(1, &selector, &value, 0xADAD), S_OK);
    }
    set->Release();
    sets->Release();
    return path;
  }

  static std::string Peer(const std::string& path) {
    return Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/qiv/etc/tp/testing/userprops.py '" + path + "'");
  }

  // LibreOffice's own rendering of the document's user-defined properties.
  std::string OfficeProperties(const std::string& name) {
    Shell("cd '" + dir_ + "' && HOME='" + dir_ + "' timeout 180 soffice --headless --convert-to fodt '" + name +
          "' >/dev/null 2>&1");
    const std::string fodt = Read(Path(name.substr(0, name.rfind('.')) + ".fodt"));
    std::string found;
    const std::regex property("<meta:user-defined [^>]*>[^<]*</meta:user-defined>");
    for (auto it = std::sregex_iterator(fodt.begin(), fodt.end(), property); it != std::sregex_iterator(); ++it)
      found += it->str() + "\n";
    return found;
  }
};

TEST_F(PropertySets, FortyPropertiesComeInBatchesOfSixteen) {
  const std::string path = MakeSet("forty.cfb", 40);
  g_trace.clear();
  QivGuiTrace::TraceSetStrHandler(&Record);
  PropertyReadContext context(WideStr(path.c_str()), FMTID_UserDefinedProperties);
  PtrStore<PropertyDescArray> descriptions;
  uint32_t count = 0;
  EXPECT_FALSE(FAILED(context.Fetch(descriptions, count, nullptr)));
  EXPECT_EQ(count, 40u);
  std::vector<unsigned> batches;
  for (auto* node = descriptions.Get(1); node != nullptr; node = node->next) batches.push_back(node->value->GetCount());
  EXPECT_EQ(batches, (std::vector<unsigned>{16, 16, 8}));

  PropertyDataArray data(descriptions, count);
  uint32_t values = 0;
  EXPECT_EQ(data.Fetch(context.GetStorage(), values, nullptr), S_OK);
  EXPECT_EQ(values, 40u);
  ASSERT_EQ(data.GetCount(), 40u);
  for (uint32_t i = 0; i < 40; ++i) {
    EXPECT_EQ(data.GetSpec(i).ulKind, PRSPEC_LPWSTR);
    char name[16];
    snprintf(name, sizeof name, "P%02u", i);
    EXPECT_STREQ(AnsiStr(data.GetSpec(i).lpwstr).GetStr(), name);
    EXPECT_EQ(data.GetValue(i).vt, VT_I4);
    EXPECT_EQ(data.GetValue(i).lVal, static_cast<LONG>(100 + i));
  }
  EXPECT_EQ(data.GetCodePage(), 1200u);
  EXPECT_EQ(context.Clear(descriptions), context.GetResult());
  EXPECT_TRUE(descriptions.IsEmpty());
  context.Close();
  context.Close();  // twice is harmless and traces once
  QivGuiTrace::TraceSetStrHandler(nullptr);

  const std::string separator = "[METADATA]" + std::string(92, '=');
  EXPECT_EQ(Traced(separator + " >read>"), 1u);
  EXPECT_EQ(Traced("[METADATA] source [" + path), 1u);
  EXPECT_EQ(Traced("]: type found "), 40u);
  EXPECT_EQ(Traced("[METADATA][015]: type found "), 2u);
  EXPECT_EQ(Traced("[METADATA] code page 1200"), 1u);
  EXPECT_EQ(Traced("]: value read name {P"), 40u);
  EXPECT_EQ(Traced("[METADATA][040]: value read id 1, "), 1u);
  EXPECT_EQ(Traced(separator + " <read<"), 1u);
}

TEST_F(PropertySets, WhatTheProcessingSkipsIsNeitherCountedNorStored) {
  const std::string source = MakeSet("source.cfb", 20);
  const std::string target = MakeSet("target.cfb", 0);
  Filter filter;
  filter.skipName = u"P03";
  filter.skipValue = 117;  // P17
  PtrStore<PropertyDescArray> descriptions;
  uint32_t count = 0;
  {
    PropertyReadContext context(WideStr(source.c_str()), FMTID_UserDefinedProperties);
    context.Fetch(descriptions, count, &filter);
    EXPECT_EQ(count, 19u);
    EXPECT_EQ(filter.names, 20u);
    PropertyDataArray data(descriptions, count);
    uint32_t values = 0;
    EXPECT_FALSE(FAILED(data.Fetch(context.GetStorage(), values, &filter)));
    EXPECT_EQ(values, 18u);
    EXPECT_EQ(filter.values, 19u);
    context.Clear(descriptions);
    context.Close();
    PropertyWriteContext writer(WideStr(target.c_str()), FMTID_UserDefinedProperties);
    ASSERT_EQ(writer.GetResult(), S_OK);
    EXPECT_EQ(data.Store(writer.GetStorage()), S_OK);
  }
  const std::string stored = Peer(target);
  EXPECT_EQ(stored.find("P03 "), std::string::npos) << stored;
  EXPECT_EQ(stored.find("P17 "), std::string::npos) << stored;
  EXPECT_NE(stored.find("P16 3 116\nP18 3 118\n"), std::string::npos) << stored;
  // The target's own code page stays: the one read is never written.
  EXPECT_EQ(stored.rfind("codepage 1200\n", 0), 0u) << stored;
  size_t lines = 0;
  for (char c : stored) lines += c == '\n';
  EXPECT_EQ(lines, 19u) << stored;

  // A processing that fails ends the fetch with nothing taken.
  Filter failing;
  failing.failName = E_ABORT;
  PropertyReadContext again(WideStr(source.c_str()), FMTID_UserDefinedProperties);
  EXPECT_EQ(again.Fetch(descriptions, count, &failing), E_ABORT);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(descriptions.IsEmpty());
  EXPECT_EQ(failing.names, 1u);
}

// The desktop client's road: read the properties, let another program rewrite the document (here
// LibreOffice, which changes and drops some), and write the ones read back.
TEST_F(PropertySets, PropertiesReadSurviveARewriteByLibreOffice) {
  const std::string path = Path("letter.doc");
  Put(path, Read(kFixture));
  const std::string before = Peer(path);
  ASSERT_EQ(before,
            "codepage 65001\nApproved 11 True\nClient 30 M\xC3\xBCller & S\xC3\xB6hne\nDue 64 134170743670000000\n"
            "Pages 5 42.0\n");
  const std::string officeBefore = OfficeProperties("letter.doc");
  ASSERT_NE(officeBefore.find("Pages"), std::string::npos) << officeBefore;

  PtrStore<PropertyDescArray> descriptions;
  uint32_t count = 0;
  PropertyReadContext reader(WideStr(path.c_str()), FMTID_UserDefinedProperties);
  EXPECT_EQ(reader.GetResult(), S_OK);
  reader.Fetch(descriptions, count, nullptr);
  ASSERT_EQ(count, 4u);
  PropertyDataArray data(descriptions, count);
  uint32_t values = 0;
  EXPECT_EQ(data.Fetch(reader.GetStorage(), values, nullptr), S_OK);
  EXPECT_EQ(values, 4u);
  EXPECT_EQ(data.GetCodePage(), 65001u);
  reader.Clear(descriptions);
  reader.Close();

  // LibreOffice saves the document anew with one property changed and one gone.
  std::string fodt = Read(Path("letter.fodt"));
  fodt = std::regex_replace(fodt, std::regex("M\xC3\xBCller &amp; S\xC3\xB6hne"), "Someone else");
  fodt = std::regex_replace(fodt, std::regex("<meta:user-defined meta:name=\"Approved\"[^>]*>[^<]*</meta:user-defined>"),
                            "");
  Put(Path("edited.fodt"), fodt);
  Shell("cd '" + dir_ + "' && mkdir out && HOME='" + dir_ +
        "' timeout 180 soffice --headless --convert-to doc --outdir out edited.fodt >/dev/null 2>&1 && mv out/edited.doc "
        "letter.doc");
  const std::string rewritten = Peer(path);
  ASSERT_EQ(rewritten.find("Approved"), std::string::npos) << rewritten;
  ASSERT_NE(rewritten.find("Client 30 Someone else"), std::string::npos) << rewritten;

  {
    PropertyWriteContext writer(WideStr(path.c_str()), FMTID_UserDefinedProperties);
    ASSERT_EQ(writer.GetResult(), S_OK);
    EXPECT_EQ(data.Store(writer.GetStorage()), S_OK);
  }
  EXPECT_EQ(Peer(path), before);
  EXPECT_EQ(OfficeProperties("letter.doc"), officeBefore);

  // The code page read is not written: a set of another code page keeps its own, and takes the
  // 8-bit texts read as the texts they are, not as bytes of its own code page.
  const std::string unicode = MakeSet("unicode.cfb", 0);
  {
    PropertyWriteContext writer(WideStr(unicode.c_str()), FMTID_UserDefinedProperties);
    EXPECT_EQ(data.Store(writer.GetStorage()), S_OK);
  }
  EXPECT_EQ(Peer(unicode), "codepage 1200\nApproved 11 True\nClient 31 M\xC3\xBCller & S\xC3\xB6hne\n"
                           "Due 64 134170743670000000\nPages 5 42.0\n");
}

TEST_F(PropertySets, AReadContextKeepsOthersFromWritingUntilClosed) {
  const std::string path = MakeSet("held.cfb", 3);
  const std::u16string name = Wide(path);
  auto childOpen = [&](DWORD access) {
    const pid_t child = fork();
    if (child == 0) {
      const HANDLE file = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      _exit(file == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0xFF) : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  PropertyReadContext reader(WideStr(path.c_str()), FMTID_UserDefinedProperties);
  ASSERT_EQ(reader.GetResult(), S_OK);
  EXPECT_EQ(childOpen(GENERIC_READ | GENERIC_WRITE), 32);
  EXPECT_EQ(childOpen(GENERIC_READ), 0);
  // While it reads, a write context cannot have the file either, and stores nothing.
  {
    PropertyWriteContext writer(WideStr(path.c_str()), FMTID_UserDefinedProperties);
    EXPECT_TRUE(FAILED(writer.GetResult()));
    EXPECT_EQ(writer.GetStorage(), nullptr);
  }
  reader.Close();
  EXPECT_EQ(childOpen(GENERIC_READ | GENERIC_WRITE), 0);

  PropertyWriteContext writer(WideStr(path.c_str()), FMTID_UserDefinedProperties);
  ASSERT_EQ(writer.GetResult(), S_OK);
  EXPECT_EQ(childOpen(GENERIC_READ), 32);
  // A read context on a file held that way answers every fetch with its failure.
  PropertyReadContext blocked(WideStr(path.c_str()), FMTID_UserDefinedProperties);
  EXPECT_TRUE(FAILED(blocked.GetResult()));
  PtrStore<PropertyDescArray> descriptions;
  uint32_t count = 7;
  EXPECT_EQ(blocked.Fetch(descriptions, count, nullptr), blocked.GetResult());
  EXPECT_EQ(count, 0u);
  PropertyDataArray nothing(descriptions, count);
  EXPECT_EQ(nothing.Fetch(blocked.GetStorage(), count, nullptr), S_FALSE);
  EXPECT_EQ(nothing.Store(writer.GetStorage()), S_FALSE);
  writer.Close();
  EXPECT_EQ(childOpen(GENERIC_READ), 0);
}

TEST_F(PropertySets, MissingFilesAndSetsFailClearly) {
  PropertyReadContext missing(WideStr(Path("none.doc").c_str()), FMTID_UserDefinedProperties);
  EXPECT_TRUE(FAILED(missing.GetResult()));
  Put(Path("plain.txt"), "not a compound file");
  PropertyReadContext plain(WideStr(Path("plain.txt").c_str()), FMTID_UserDefinedProperties);
  EXPECT_TRUE(FAILED(plain.GetResult()));
  // An existing file without the set: none is created.
  const std::string path = MakeSet("own.cfb", 1);
  PropertyWriteContext writer(WideStr(path.c_str()), FMTID_SummaryInformation);
  EXPECT_EQ(writer.GetResult(), STG_E_FILENOTFOUND);
  writer.Close();
  EXPECT_EQ(Peer(path), "codepage 1200\nP00 3 100\n");
}

}  // namespace
