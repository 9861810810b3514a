// Value sources: files read with and without byte-order marks, JSON parsed, dictionaries checked
// against member tables, texts and values written back.
#include "clients/kro/base/values/wdic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;
using KroBase::DictionaryMemberDesc;
using KroBase::StrPersist;
using KroBase::StrSource;
using KroBase::ValPersist;
using KroBase::ValSource;
using KroBase::WellknownDic;

namespace {

class ValueSourceTest : public QivTest::TempFiles {};

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::vector<std::string> Errors(const WellknownDic& dic) {
  std::vector<std::string> out;
  Array<AnsiStr> errors = dic.errors;
  for (unsigned i = 0; i < errors.GetCount(); ++i) out.push_back(S(errors[static_cast<int>(i)]));
  return out;
}

Val Member(const WellknownDic& dic, unsigned index) {
  Array<Val> values = dic.values;
  return values[static_cast<int>(index)];
}

struct BomCase {
  const char* label;
  std::string bytes;
  std::string text;
  const char* error;
};

TEST_F(ValueSourceTest, TheFirstBytesDecideTheEncoding) {
  const BomCase cases[] = {
      {"empty file", "", "", ""},
      {"mark alone", "\xEF\xBB\xBF", "", ""},
      {"mark and text", "\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}", ""},
      {"two bytes of the mark", "\xEF\xBB", "", "incomplete UTF-8 BOM"},
      {"broken third byte", "\xEF\xBB\xBE" "abc", "", "invalid UTF-8 BOM"},
      {"Latin-1 text beginning with i diaeresis", "\xEFtwas", "", "invalid UTF-8 BOM"},
      {"one byte FF", "\xFF", "", "incomplete UTF-16 BOM"},
      {"one byte FE", "\xFE", "", "incomplete UTF-16 BOM"},
      {"big endian", std::string("\xFE\xFF\x00\x41", 4), "", "big endian encoding not supported"},
      {"FE and another byte", "\xFE\x41", "", "invalid UTF-16 BOM"},
      {"Latin-1 text beginning with y diaeresis", "\xFFtwas", "", "invalid UTF-16 BOM"},
      {"little endian, five bytes", std::string("\xFF\xFE\x41\x00\xE4\x00\x42", 7), "A\xC3\xA4", ""},
      {"little endian, zero unit", std::string("\xFF\xFE\x41\x00\x00\x00\x42\x00", 8), "A", ""},
      {"little endian, surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", ""},
      {"little endian, mark alone", "\xFF\xFE", "", ""},
      {"UTF-8 with embedded zero", std::string("\xEF\xBB\xBF" "ab\0cd", 8), "ab", ""},
      {"no mark with embedded zero", std::string("plain\0rest", 10), "plain", ""},
      {"no mark, UTF-8 kept as it is", "gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F", ""},
  };
  for (const BomCase& c : cases) {
    SCOPED_TRACE(c.label);
    Put(Path("f.txt"), c.bytes);
    StrSource source(File(Path("f.txt").c_str()));
    EXPECT_EQ(S(source.text), c.text);
    EXPECT_EQ(S(source.error), c.error);
  }
}

TEST_F(ValueSourceTest, AMissingFileIsAnErrorOnlyWhenItMustExist) {
  StrSource optional(Directory(dir_.c_str()), "absent.json", false);
  EXPECT_EQ(S(optional.text), "");
  EXPECT_EQ(S(optional.error), "");

  StrSource required(Directory(dir_.c_str()), "absent.json", true);
  EXPECT_EQ(S(required.text), "");
  EXPECT_NE(S(required.error), "");

  StrSource byFile(File(Path("absent.json").c_str()));
  EXPECT_NE(S(byFile.error), "");
  EXPECT_EQ(S(byFile.error), S(required.error));

  Put(Path("present.json"), "[1]");
  StrSource present(Directory(dir_.c_str()), "present.json", false);
  EXPECT_EQ(S(present.text), "[1]");
}

TEST_F(ValueSourceTest, NoMappingOrHandleOutlivesTheReading) {
  const std::string path = Path("held.txt");
  Put(path, std::string(100000, 'x'));
  StrSource source(File(path.c_str()));
  EXPECT_EQ(source.text.GetLen(), 100000u);
  EXPECT_FALSE(source.memory.IsOpen());
  EXPECT_EQ(source.memory.GetPtr(), nullptr);
  // Neither a mapping nor an open descriptor of the process names the file any more.
  EXPECT_EQ(Read("/proc/self/maps").find(path), std::string::npos);
  EXPECT_EQ(Shell("ls -l /proc/" + std::to_string(getpid()) + "/fd | grep -c " + path + " || true"), "0\n");
}

TEST_F(ValueSourceTest, ValSourceParsesTextsAndKeepsErrorsOfTheSource) {
  ValSource good(AnsiStr("{\"a\":[1,2]}"));
  EXPECT_EQ(S(good.error), "");
  ASSERT_EQ(good.value.GetType(), VAL_DIC);
  EXPECT_EQ(good.value.GetDic().Get("a").GetVec().GetCount(), 2u);

  // Trailing garbage: the parser has read a value, but a failed text has none.
  ValSource bad(AnsiStr("{\"a\":1} x"));
  EXPECT_NE(S(bad.error), "");
  EXPECT_EQ(bad.value.GetType(), VAL_NIL);
  EXPECT_EQ(S(bad.text), "{\"a\":1} x");

  Put(Path("bom.json"), "\xEF\xBB");
  StrSource broken(File(Path("bom.json").c_str()));
  ValSource fromBroken(broken);
  EXPECT_EQ(S(fromBroken.error), "incomplete UTF-8 BOM");
  EXPECT_EQ(fromBroken.value.GetType(), VAL_NIL);

  Put(Path("ok.json"), "\xEF\xBB\xBF[true]");
  StrSource ok(File(Path("ok.json").c_str()));
  ValSource fromOk(ok);
  EXPECT_EQ(S(fromOk.error), "");
  EXPECT_EQ(fromOk.value.GetType(), VAL_VEC);
}

const DictionaryMemberDesc kTable[] = {
    {"id", 0, VAL_STR},
    {"list", KroBase::MEMBER_ARRAY, VAL_INT},
    {"note", KroBase::MEMBER_OPTIONAL, VAL_STR},
    {"firstnote", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_FIRST, VAL_STR},
    {"count", KroBase::MEMBER_DEFAULTED, VAL_INT},
    {"tags", KroBase::MEMBER_ARRAY | KroBase::MEMBER_OPTIONAL, VAL_STR},
    {"flags", KroBase::MEMBER_ARRAY | KroBase::MEMBER_DEFAULTED, VAL_BOOL},
    {nullptr, 0, VAL_NIL},
};

TEST_F(ValueSourceTest, EveryMemberGetsAValueAtItsTableIndex) {
  ValSource source(AnsiStr("{\"list\":[1,2,\"x\"],\"note\":[\"n\"],\"firstnote\":[\"f\",\"g\"],\"tags\":\"t\"}"));
  WellknownDic dic(source, kTable);
  ASSERT_EQ(dic.values.GetCount(), 7u);
  // Absent and required: its zero value, and an error.
  EXPECT_EQ(Member(dic, 0).GetType(), VAL_STR);
  EXPECT_EQ(S(Member(dic, 0).GetStr()), "");
  // The wrong element is replaced by the zero value.
  Array<Val> list = Member(dic, 1).GetVec();
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(list[0].GetInt(), 1);
  EXPECT_EQ(list[1].GetInt(), 2);
  EXPECT_EQ(list[2].GetType(), VAL_INT);
  EXPECT_EQ(list[2].GetInt(), 0);
  // A one-element vector for a single optional member: nil and an error, without MEMBER_FIRST ...
  EXPECT_EQ(Member(dic, 2).GetType(), VAL_NIL);
  // ... and its first element with it.
  EXPECT_EQ(S(Member(dic, 3).GetStr()), "f");
  // Defaulted and absent: the zero value, no error.
  EXPECT_EQ(Member(dic, 4).GetType(), VAL_INT);
  // A single value for an array member: a vector of one.
  Array<Val> tags = Member(dic, 5).GetVec();
  ASSERT_EQ(Member(dic, 5).GetType(), VAL_VEC);
  ASSERT_EQ(tags.GetCount(), 1u);
  EXPECT_EQ(S(tags[0].GetStr()), "t");
  // A defaulted array member: a vector of one zero value.
  Array<Val> flags = Member(dic, 6).GetVec();
  ASSERT_EQ(flags.GetCount(), 1u);
  EXPECT_EQ(flags[0].GetType(), VAL_BOOL);

  EXPECT_EQ(Errors(dic), (std::vector<std::string>{"id: explicit VAL_STR required", "list[2]: VAL_INT required",
                                                   "note: single VAL_STR required"}));
}

struct CheckCase {
  const char* json;
  uint64_t flags;
  ValType type;
  ValType resultType;
  unsigned resultCount;  // elements of a vector result
  const char* error;     // "" for none
};

TEST_F(ValueSourceTest, OneMemberCheckedByFlagsAndType) {
  using namespace KroBase;
  const CheckCase cases[] = {
      {"{}", 0, VAL_NIL, VAL_NIL, 0, ""},
      {"{}", MEMBER_ARRAY, VAL_NIL, VAL_VEC, 1, "m: explicit VAL_NIL required"},
      {"{}", MEMBER_OPTIONAL, VAL_INT, VAL_NIL, 0, ""},
      {"{}", MEMBER_ARRAY | MEMBER_OPTIONAL, VAL_INT, VAL_VEC, 0, ""},
      {"{\"m\":null}", 0, VAL_DIC, VAL_DIC, 0, "m: explicit VAL_DIC required"},
      {"{\"m\":[]}", MEMBER_ARRAY, VAL_INT, VAL_VEC, 1, "m: non-empty VAL_INT array required"},
      {"{\"m\":[]}", MEMBER_ARRAY | MEMBER_OPTIONAL, VAL_INT, VAL_VEC, 0, ""},
      {"{\"m\":[]}", 0, VAL_VEC, VAL_VEC, 0, ""},
      {"{\"m\":[1,2]}", 0, VAL_VEC, VAL_VEC, 2, ""},
      {"{\"m\":[]}", MEMBER_FIRST, VAL_STR, VAL_STR, 0, "m: at least one VAL_STR required"},
      {"{\"m\":[]}", MEMBER_FIRST | MEMBER_OPTIONAL, VAL_STR, VAL_NIL, 0, ""},
      {"{\"m\":[]}", MEMBER_OPTIONAL, VAL_STR, VAL_NIL, 0, "m: single VAL_STR required"},
      {"{\"m\":[5]}", MEMBER_FIRST, VAL_STR, VAL_STR, 0, "m[0]: VAL_STR required"},
      {"{\"m\":\"x\"}", MEMBER_OPTIONAL, VAL_INT, VAL_NIL, 0, "m: VAL_INT required"},
      {"{\"m\":\"x\"}", MEMBER_ARRAY | MEMBER_OPTIONAL, VAL_INT, VAL_VEC, 0, "m: VAL_INT array required"},
      {"{\"m\":{\"k\":1}}", 0, VAL_DIC, VAL_DIC, 0, ""},
      {"{\"m\":[[1],{}]}", MEMBER_ARRAY, VAL_DIC, VAL_VEC, 2, "m[0]: single VAL_DIC required"},
      {"{\"M\":1}", MEMBER_DEFAULTED, VAL_INT, VAL_INT, 0, ""},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " flags " + std::to_string(c.flags) + " type " + std::to_string(c.type));
    const DictionaryMemberDesc table[] = {{"m", c.flags, c.type}, {"", 0, VAL_NIL}};
    ValSource source((AnsiStr(c.json)));
    WellknownDic dic(source, table);
    ASSERT_EQ(dic.values.GetCount(), 1u);
    const Val result = Member(dic, 0);
    EXPECT_EQ(result.GetType(), c.resultType);
    if (c.resultType == VAL_VEC) {
      EXPECT_EQ(result.GetVec().GetCount(), c.resultCount);
    }
    const std::vector<std::string> expected = c.error[0] != 0 ? std::vector<std::string>{c.error}
                                                              : std::vector<std::string>{};
    EXPECT_EQ(Errors(dic), expected);
  }
}

TEST_F(ValueSourceTest, RootErrorsComeFirstAndEqualErrorsOnce) {
  const DictionaryMemberDesc twins[] = {
      {"id", 0, VAL_STR}, {"id", 0, VAL_STR}, {"n", 0, VAL_INT}, {nullptr, 0, VAL_NIL}};

  ValSource vector(AnsiStr("[1]"));
  WellknownDic fromVector(vector, twins);
  EXPECT_EQ(fromVector.values.GetCount(), 3u);
  EXPECT_EQ(Errors(fromVector), (std::vector<std::string>{"<root>: single VAL_DIC required",
                                                          "id: explicit VAL_STR required",
                                                          "n: explicit VAL_INT required"}));

  ValSource broken(AnsiStr("{"));
  ASSERT_NE(S(broken.error), "");
  WellknownDic fromBroken(broken, twins);
  std::vector<std::string> errors = Errors(fromBroken);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], S(broken.error));
  EXPECT_EQ(errors[1], "id: explicit VAL_STR required");

  // A dictionary handed over directly is not checked at its root.
  KVMap map;
  map.Set("id", Val("a"));
  map.Set("n", Val(7));
  WellknownDic fromMap(map, twins);
  EXPECT_TRUE(Errors(fromMap).empty());
  EXPECT_EQ(Member(fromMap, 2).GetInt(), 7);
}

TEST_F(ValueSourceTest, AppendErrorNumbersFromZero) {
  KVMap none;
  WellknownDic dic(none, nullptr);
  EXPECT_EQ(dic.values.GetCount(), 0u);
  dic.AppendError("list", 3, "%s", VAL_INT);
  dic.AppendError("x", 0, "non-empty %s array", VAL_FLOAT);
  dic.AppendError("list", 3, "%s", VAL_INT);
  EXPECT_EQ(Errors(dic), (std::vector<std::string>{"list[2]: VAL_INT required", "x: non-empty VAL_FLOAT array required"}));
}

TEST_F(ValueSourceTest, WrittenFilesCarryTheMarkAndReadBack) {
  const std::string path = Path("state.txt");
  AnsiStr error("stale");
  ASSERT_TRUE(StrPersist(error, AnsiStr(""), File(path.c_str())));
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(Read(path), "\xEF\xBB\xBF");

  // A longer file is replaced by exactly the new bytes.
  Put(path, std::string(5000, 'z'));
  ASSERT_TRUE(StrPersist(error, AnsiStr("caf\xC3\xA9"), File(path.c_str())));
  EXPECT_EQ(Read(path), "\xEF\xBB\xBF" "caf\xC3\xA9");
  StrSource back(File(path.c_str()));
  EXPECT_EQ(S(back.text), "caf\xC3\xA9");

  KVMap map;
  map.Set("subscription", Val("s1"));
  Array<Val> list;
  list.Append(Val(1));
  list.Append(Val(true));
  map.Set("list", Val(list));
  ASSERT_TRUE(ValPersist(error, Val(map), File(path.c_str())));
  EXPECT_EQ(Read(path), "\xEF\xBB\xBF{\"subscription\":\"s1\",\"list\":[1,true]}");
  StrSource json(File(path.c_str()));
  ValSource parsed(json);
  EXPECT_EQ(S(parsed.value.GetDic().Get("subscription").GetStr()), "s1");
}

TEST_F(ValueSourceTest, AWriteThatFailsSaysWhy) {
  AnsiStr error;
  EXPECT_FALSE(StrPersist(error, AnsiStr("x"), File(Path("no/such/dir/f.txt").c_str())));
  EXPECT_NE(S(error), "");
}

class Unknown : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override { return --count_; }

 private:
  ULONG count_ = 1;
};

TEST_F(ValueSourceTest, AValueWithoutJsonFormWritesNothing) {
  Unknown object;
  KVMap map;
  Val com;
  com.SetPIU(&object);
  map.Set("p", com);
  const std::string path = Path("v.json");
  AnsiStr error;
  SetErrorMessage(AnsiStr("earlier"));
  EXPECT_FALSE(ValPersist(error, Val(map), File(path.c_str())));
  EXPECT_EQ(S(error), "unsupported value (IUnknown)");
  EXPECT_EQ(S(GetErrorMessage(kErrorMessageCode, nullptr, nullptr, false, 0, 1)), S(error));
  EXPECT_EQ(SizeOf(path), -1);
}

}  // namespace
