// Typed registry values against the real registry store: the stored forms, the conversions back, the
// defaults, and the strict rule for the unnamed value.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/earlyplaces.h"
#include "platform/testing/privatehome.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"

using namespace QivGuiBase;

namespace {

// The comma expression runs PrivatePlaces() while this file's globals are set up, so before any
// test body. It stands ahead of g_reg because globals of one file are initialised in the order
// they are defined.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Root of everything the tests write. Each test keeps to subkeys no other test uses, so they
// neither feed nor disturb each other, whatever order they run in.
const char kBase[] = "HKEY_COMPANY\\RegValuesTest";

struct Raw {
  // Stays -1 when the key itself could not be opened, which keeps "no key" apart from a registry
  // code such as ERROR_FILE_NOT_FOUND for a missing value.
  LONG result = -1;
  DWORD type = 0;
  std::vector<unsigned char> bytes;
};

// The value as the registry holds it.
Raw ReadRaw(const char* sub, const char16_t* name) {
  Raw raw;
  bool owned = false;
  // OpenRegKey reports through owned whether the handle is the caller's to close; every user in
  // this file closes it only then.
  HKEY key = OpenRegKey(owned, RegPath::Resolve(kBase, sub), KeyAccess::Read);
  if (key == nullptr) return raw;
  DWORD size = 0;
  // Asked without a buffer, the query gives just type and size. The second call then fills a
  // vector of exactly that size.
  raw.result = RegQueryValueExW(key, name, nullptr, &raw.type, nullptr, &size);
  if (raw.result == ERROR_SUCCESS) {
    raw.bytes.resize(size);
    raw.result = RegQueryValueExW(key, name, nullptr, &raw.type, raw.bytes.data(), &size);
  }
  if (owned) RegCloseKey(key);
  return raw;
}

// Copies the code units as they lie in memory, two bytes each, with the final NUL by default as
// stored strings carry it: u"42" gives 34 00 32 00 00 00. Counting stops at the first zero unit,
// so a text with an inner NUL has to be laid out by hand.
std::vector<unsigned char> Utf16Bytes(const char16_t* text, bool withNul = true) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  if (withNul) ++n;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  return std::vector<unsigned char>(p, p + n * 2);
}

// Writes raw data as a test's starting state.
void WriteRaw(const char* sub, const char* name, DWORD type, const void* data, unsigned size) {
  bool owned = false;
  HKEY key = OpenRegKey(owned, RegPath::Resolve(kBase, sub), KeyAccess::Create);
  // A failed ASSERT leaves only this helper, not the test that called it. The write below is an
  // EXPECT so that the handle is still closed after a failure.
  ASSERT_NE(key, nullptr);
  EXPECT_TRUE(SetRegData(key, name, data, size, type));
  if (owned) RegCloseKey(key);
}

// Walks the nodes from position 1, the first, and copies the strings out, so order and empty
// entries both count in a comparison.
std::vector<std::string> Contents(const Store<AnsiStr>& store) {
  std::vector<std::string> out;
  for (const StringNode* node = store.Get(1); node != nullptr; node = node->next) out.emplace_back(node->value.GetStr());
  return out;
}

// Sets the thread's locale for one test and puts the user default back.
class LocaleScope {
 public:
  explicit LocaleScope(const char* name) { ok_ = Setup::SetCurrentLocale(AnsiStr(name)); }
  ~LocaleScope() { Setup::SetCurrentLocale(AnsiStr("")); }
  // Asserted before any text is compared, so a locale that could not be set stops the test there
  // instead of showing up as wrong separators.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// Shared by the tests and const, so it holds no state between them; the sub argument of each call
// is taken below kBase.
const Registry g_reg{AnsiStr(kBase)};

}  // namespace

// The last argument picks the form, true for binary and false for text. Defaults are chosen to
// differ from the expected value where the read should succeed, so a silent fallback shows.
TEST(RegistryValues, IntegersBinaryAndText) {
  // The stored form decides: a binary value does not read as text, nor text as binary.
  ASSERT_TRUE(g_reg.Write("Int", "s", short(-1), true));
  Raw raw = ReadRaw("Int", u"s");
  EXPECT_EQ(raw.type, REG_DWORD);
  // short(-1) is sign-extended to the 32 bits of a REG_DWORD, hence four FF bytes and not two.
  EXPECT_EQ(raw.bytes, (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(g_reg.Read("Int", "s", short(7), true), -1);
  // The value exists but has the wrong form: the default comes back and the last error is 0. A
  // missing value sets ERROR_FILE_NOT_FOUND instead, so a caller can tell the two apart.
  EXPECT_EQ(g_reg.Read("Int", "s", short(7), false), 7);
  EXPECT_EQ(GetLastError(), 0u);

  ASSERT_TRUE(g_reg.Write("Int", "us", 70000u, true));
  // A binary read into a narrower type keeps the low 16 bits: 70000 - 65536 = 4464. Text is
  // treated differently; there a number out of range gives the default.
  EXPECT_EQ(g_reg.Read("Int", "us", static_cast<unsigned short>(0), true), 4464);

  ASSERT_TRUE(g_reg.Write("Int", "i", -5, false));
  raw = ReadRaw("Int", u"i");
  EXPECT_EQ(raw.type, REG_SZ);
  EXPECT_EQ(raw.bytes, Utf16Bytes(u"-5"));
  EXPECT_EQ(g_reg.Read("Int", "i", 0, false), -5);
  EXPECT_EQ(g_reg.Read("Int", "i", 0, true), 0);

  ASSERT_TRUE(g_reg.Write("Int", "ll", -1234567890123LL, true));
  raw = ReadRaw("Int", u"ll");
  EXPECT_EQ(raw.type, REG_QWORD);
  EXPECT_EQ(raw.bytes.size(), 8u);
  EXPECT_EQ(g_reg.Read("Int", "ll", 0LL, true), -1234567890123LL);
  EXPECT_EQ(g_reg.Read("Int", "ll", 9, true), 9) << "a REG_QWORD is not a REG_DWORD";

  // The largest 64-bit value; a conversion passing through a signed type would store or return -1
  // here.
  ASSERT_TRUE(g_reg.Write("Int", "ull", 18446744073709551615ULL, false));
  EXPECT_EQ(ReadRaw("Int", u"ull").bytes, Utf16Bytes(u"18446744073709551615"));
  EXPECT_EQ(g_reg.Read("Int", "ull", 0ULL, false), 18446744073709551615ULL);

  ASSERT_TRUE(g_reg.Write("Int", "us16", static_cast<unsigned short>(65535), true));
  EXPECT_EQ(ReadRaw("Int", u"us16").bytes, (std::vector<unsigned char>{0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(g_reg.Read("Int", "us16", -1, true), 65535) << "zero-extended";
}

// One stored text goes through three readers, each with its own range and its own default. "40000"
// fits int and unsigned but not short, so only the short reader answers 7. "-42" does not wrap
// round for unsigned, and "12x" is refused whole rather than read as 12. Surrounding blanks and a
// 0x prefix are accepted.
TEST(RegistryValues, IntegerTextParsing) {
  struct {
    const char16_t* text;
    int asInt;             // default 77
    short asShort;         // default 7
    unsigned asUnsigned;   // default 5
  } const cases[] = {
      {u"  42  ", 42, 42, 42},
      {u"-42", -42, -42, 5},
      {u"40000", 40000, 7, 40000},
      {u"4294967295", 77, 7, 4294967295u},
      {u"12x", 77, 7, 5},
      {u"", 77, 7, 5},
      {u"0x1F", 31, 31, 31},
  };
  for (const auto& c : cases) {
    const std::vector<unsigned char> bytes = Utf16Bytes(c.text);
    WriteRaw("Parse", "v", REG_SZ, bytes.data(), static_cast<unsigned>(bytes.size()));
    // Narrows each code unit to a char for the failure message, which works because the case texts
    // are plain ASCII.
    const std::string label(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(RegReadInt(kBase, "Parse", "v", 77, false), c.asInt) << label;
    EXPECT_EQ(RegReadShort(kBase, "Parse", "v", 7, false), c.asShort) << label;
    EXPECT_EQ(RegReadUInt(kBase, "Parse", "v", 5, false), c.asUnsigned) << label;
  }
}

TEST(RegistryValues, FreeIntFunctions) {
  ASSERT_TRUE(RegWriteInt(kBase, "Free", "bin", 0x12345678, true));
  // Low byte first: 0x12345678 lies in the registry as 78 56 34 12.
  EXPECT_EQ(ReadRaw("Free", u"bin").bytes, (std::vector<unsigned char>{0x78, 0x56, 0x34, 0x12}));
  ASSERT_TRUE(RegWriteInt(kBase, "Free", "txt", 2147483647, false));
  EXPECT_EQ(RegReadInt(kBase, "Free", "txt", 0, false), 2147483647);
  EXPECT_EQ(RegReadInt(kBase, "Free", "missing", -3, false), -3);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(RegWriteStr(kBase, "Free", "str", AnsiStr("Grüße")));
  // Seven UTF-8 bytes go in; five UTF-16 units and a NUL, twelve bytes, are stored.
  EXPECT_EQ(ReadRaw("Free", u"str").bytes, Utf16Bytes(u"Grüße"));
  EXPECT_STREQ(RegReadStrDefault(kBase, "Free", "str", AnsiStr("d")).GetStr(), "Grüße");
}

TEST(RegistryValues, LongStaysWithin32Bits) {
  // The suite's long is 32 bits; a wider value must not be stored cut.
  ASSERT_TRUE(g_reg.Write("Long", "other", 1, true));
  SetLastError(0);
  // The low 32 bits of 0x100000000 are all zero, so a cut value would be stored as a plausible 0.
  // The write has to fail and leave nothing behind.
  EXPECT_FALSE(g_reg.Write("Long", "l", 0x100000000L, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ReadRaw("Long", u"l").result, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  // The limit holds for the text form too, although text would have room for the digits.
  EXPECT_FALSE(g_reg.Write("Long", "ul", 0x100000000UL, false));

  // The smallest 32-bit value, still allowed. Reading it back needs sign extension to the wider
  // long of the host; zero extension would give 2147483648.
  ASSERT_TRUE(g_reg.Write("Long", "l", -2147483647L - 1, true));
  EXPECT_EQ(ReadRaw("Long", u"l").type, REG_DWORD);
  EXPECT_EQ(g_reg.Read("Long", "l", 0L, true), -2147483647L - 1);
  ASSERT_TRUE(g_reg.Write("Long", "ul", 4294967295UL, false));
  EXPECT_EQ(g_reg.Read("Long", "ul", 0UL, false), 4294967295UL);
  // A default beyond 32 bits comes back whole.
  EXPECT_EQ(g_reg.Read("Long", "none", 0x123456789L, true), 0x123456789L);
}

TEST(RegistryValues, DoubleTexts) {
  // The expected texts contain the decimal point of this locale, so it has to be in force before
  // the first conversion.
  LocaleScope locale("en-US");
  ASSERT_TRUE(locale.ok());
  struct {
    double value;
    const char* text;
  } const cases[] = {
      {1234.5, "1234.5"},
      {0.125, "0.125"},
      {0, "0"},
      {-2.5, "-2.5"},
      {0.1 + 0.2, "0.3"},
      {123456789.123456789, "123456789.123457"},
      {1e-5, "0.00001"},
      {1.5e-16, "0"},
      {0.000123456789012345678, "0.000123456789012"},
      {1e15, "1000000000000000"},
      {1e16, "10000000000000000"},
      {1e17, "overflow"},
      {-1e17, "underflow"},
  };
  // The texts never use an exponent and are limited both to 15 significant digits and to 15
  // decimals. So 0.1 + 0.2 loses its tail and becomes 0.3, 123456789.123456789 keeps six decimals,
  // and 1.5e-16 rounds to 0. 1e16 is still written out, while 1e17 becomes a word.
  for (const auto& c : cases) EXPECT_STREQ(RegDoubleText(c.value).GetStr(), c.text) << c.value;

  ASSERT_TRUE(g_reg.Write("Dbl", "d", 1234.5));
  EXPECT_EQ(ReadRaw("Dbl", u"d").bytes, Utf16Bytes(u"1234.5"));
  EXPECT_EQ(g_reg.Read("Dbl", "d", 0.0), 1234.5);
  ASSERT_TRUE(g_reg.Write("Dbl", "d", 0.125));
  EXPECT_EQ(g_reg.Read("Dbl", "d", 0.0), 0.125);
  ASSERT_TRUE(g_reg.Write("Dbl", "d", -98765.4321));
  EXPECT_EQ(g_reg.Read("Dbl", "d", 0.0), -98765.4321);

  // Text in the locale's grouped form reads as well.
  ASSERT_TRUE(g_reg.Write("Dbl", "grouped", AnsiStr("1,234.50")));
  EXPECT_EQ(g_reg.Read("Dbl", "grouped", 0.0), 1234.5);

  // The write succeeds although the number is not kept: the word is stored, it does not parse as a
  // number, and the read falls back to the default 3.0. A true result therefore does not prove
  // that the value can be read back.
  ASSERT_TRUE(g_reg.Write("Dbl", "big", 1e17));
  EXPECT_EQ(ReadRaw("Dbl", u"big").bytes, Utf16Bytes(u"overflow"));
  EXPECT_EQ(g_reg.Read("Dbl", "big", 3.0), 3.0);
  ASSERT_TRUE(g_reg.Write("Dbl", "small", -1e17));
  EXPECT_EQ(ReadRaw("Dbl", u"small").bytes, Utf16Bytes(u"underflow"));
  EXPECT_EQ(g_reg.Read("Dbl", "small", 3.0), 3.0);

  // Cleared first so that the code checked below must come from this write. NaN is refused
  // outright, unlike numbers that are too large.
  SetLastError(0);
  EXPECT_FALSE(g_reg.Write("Dbl", "nan", std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(RegistryValues, DoubleUsesTheLocaleSeparators) {
  LocaleScope locale("de-DE");
  ASSERT_TRUE(locale.ok());
  EXPECT_STREQ(RegDoubleText(1234.5).GetStr(), "1234,5");
  EXPECT_STREQ(RegDoubleText(-0.75).GetStr(), "-0,75");
  ASSERT_TRUE(g_reg.Write("DblDe", "d", 1234.5));
  // The decimal comma goes into the registry itself, so the stored text depends on the locale at
  // the time of writing. No grouping is added: 1234,5 and not 1.234,5.
  EXPECT_EQ(ReadRaw("DblDe", u"d").bytes, Utf16Bytes(u"1234,5"));
  EXPECT_EQ(g_reg.Read("DblDe", "d", 0.0), 1234.5);
}

TEST(RegistryValues, FloatTexts) {
  LocaleScope locale("en-US");
  ASSERT_TRUE(locale.ok());
  struct {
    float value;
    const char* text;
  } const cases[] = {
      {0.1f, "0.1"},
      {1234.5f, "1234.5"},
      {1234567.f, "1234570"},
      {0.0000001f, "0"},
      {-3.25f, "-3.25"},
      {2e9f, "overflow"},
      {-2e9f, "underflow"},
  };
  // Floats keep six significant digits, so 1234567 becomes 1234570. Their bounds are also tighter
  // than those of double: 999999000 below is written as a number, 2e9 is not.
  for (const auto& c : cases) EXPECT_STREQ(RegFloatText(c.value).GetStr(), c.text) << c.value;

  // Every float the write bounds let through reads back, the wide ones included.
  for (const float value : {0.1f, -3.25f, 1234567.f, 999999000.f}) {
    ASSERT_TRUE(g_reg.Write("Flt", "f", value));
    // Compared with the number in the text, not with value itself, because the text is already
    // rounded: 1234567 is expected back as 1234570.
    EXPECT_FLOAT_EQ(g_reg.Read("Flt", "f", 0.0f), std::stof(RegFloatText(value).GetStr())) << value;
  }
  ASSERT_TRUE(g_reg.Write("Flt", "f", 2e9f));
  EXPECT_EQ(g_reg.Read("Flt", "f", 8.0f), 8.0f);
}

TEST(RegistryValues, Strings) {
  // REG_EXPAND_SZ reads expanded; written back it becomes plain REG_SZ.
  ASSERT_TRUE(SetEnvironmentVariableW(u"QIVRV_ROOT", u"/opt/sys"));
  const std::vector<unsigned char> expand = Utf16Bytes(u"%QIVRV_ROOT%\\x");
  // Written raw because the expandable type is the starting state here; the typed string write
  // stores REG_SZ, as the check further down shows.
  WriteRaw("Str", "e", REG_EXPAND_SZ, expand.data(), static_cast<unsigned>(expand.size()));
  EXPECT_STREQ(g_reg.Read("Str", AnsiStr("d")).GetStr(), "d") << "the two-argument form is the unnamed value";
  EXPECT_STREQ(g_reg.Read("Str", AnsiStr("e"), AnsiStr("d")).GetStr(), "/opt/sys\\x");
  // The write replaces the type along with the data. The same characters are no longer expanded
  // afterwards and come back with their percent signs.
  ASSERT_TRUE(g_reg.Write("Str", "e", AnsiStr("%QIVRV_ROOT%\\x")));
  EXPECT_EQ(ReadRaw("Str", u"e").type, REG_SZ);
  EXPECT_STREQ(g_reg.Read("Str", AnsiStr("e"), AnsiStr("d")).GetStr(), "%QIVRV_ROOT%\\x");

  // REG_BINARY is taken as UTF-16 up to its first NUL; an odd last byte is no character.
  const char16_t binaryText[] = u"bin\0tail";
  // Sixteen bytes are eight units: "bin", the inner NUL and "tail". The literal's own final NUL is
  // left out, so the inner one is the only NUL in the data.
  std::vector<unsigned char> bytes(reinterpret_cast<const unsigned char*>(binaryText),
                                   reinterpret_cast<const unsigned char*>(binaryText) + 16);
  WriteRaw("Str", "b", REG_BINARY, bytes.data(), static_cast<unsigned>(bytes.size()));
  EXPECT_STREQ(g_reg.Read("Str", AnsiStr("b"), AnsiStr("d")).GetStr(), "bin");
  // The bytes 61 00 make the unit 'a'; 62 is left over without a second half and is dropped.
  WriteRaw("Str", "odd", REG_BINARY, "a\0b", 3);
  EXPECT_STREQ(g_reg.Read("Str", AnsiStr("odd"), AnsiStr("d")).GetStr(), "a");

  // Other types and missing values give the default.
  ASSERT_TRUE(g_reg.Write("Str", "n", 5, true));
  EXPECT_STREQ(g_reg.Read("Str", AnsiStr("n"), AnsiStr("d")).GetStr(), "d");
  // A number where text is wanted counts as found but unsuitable, so the error is 0; the missing
  // value below reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_STREQ(g_reg.Read("Str", AnsiStr("none"), AnsiStr("d")).GetStr(), "d");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // Texts longer than any small buffer.
  const std::string longText(5000, 'q');
  ASSERT_TRUE(g_reg.Write("Str", "long", AnsiStr(longText.c_str())));
  EXPECT_EQ(std::string(g_reg.Read("Str", AnsiStr("long"), AnsiStr()).GetStr()), longText);
}

TEST(RegistryValues, ATextReadByPathIsTheTextReadThroughAHandle) {
  // Reads by path look up key and value together; whatever the stored bytes, they must give what the
  // key's own query gives.
  const std::string longText(300, 'w');
  const std::vector<unsigned char> longBytes = Utf16Bytes(std::u16string(longText.begin(), longText.end()).c_str());
  struct Case {
    const char* name;
    DWORD type;
    // Raw bytes, built with an explicit length because many of them contain NULs at which a plain
    // literal conversion would stop.
    std::string bytes;
  } const cases[] = {
      {"empty", REG_SZ, std::string()},
      {"half", REG_SZ, std::string("a", 1)},
      {"nul", REG_SZ, std::string("\0\0", 2)},
      {"one", REG_SZ, std::string("a\0", 2)},
      {"bare", REG_SZ, std::string("a\0b\0", 4)},
      {"oddtail", REG_SZ, std::string("a\0b\0c", 5)},
      {"inner", REG_SZ, std::string("a\0\0\0b\0\0\0", 8)},
      {"binary", REG_BINARY, std::string("a\0b", 3)},
      {"multi", REG_MULTI_SZ, std::string("a\0\0\0", 4)},
      {"number", REG_DWORD, std::string("\1\0\0\0", 4)},
      {"long", REG_SZ, std::string(longBytes.begin(), longBytes.end())},
  };
  bool owned = false;
  // This handle stays open for the whole test while WriteRaw changes values through a handle of
  // its own, so each query on it has to see the new data.
  HKEY key = OpenRegKey(owned, RegPath::Resolve(kBase, "ByPath"), KeyAccess::Create);
  ASSERT_NE(key, nullptr);
  for (const Case& c : cases) {
    WriteRaw("ByPath", c.name, c.type, c.bytes.data(), static_cast<unsigned>(c.bytes.size()));
    // The same marker is set before both reads. Whether a read sets the last error or leaves it
    // alone, the two ways must then end with the same number.
    SetLastError(7);
    const AnsiStr byPath = g_reg.Read("ByPath", AnsiStr(c.name), AnsiStr("default"));
    // Saved now, since the next SetLastError would overwrite it.
    const DWORD pathError = GetLastError();
    SetLastError(7);
    const AnsiStr byHandle = QueryRegString(key, c.name, AnsiStr("default"));
    EXPECT_EQ(std::string(byPath.GetStr()), std::string(byHandle.GetStr())) << c.name;
    EXPECT_EQ(pathError, GetLastError()) << c.name;
  }
  EXPECT_EQ(std::string(g_reg.Read("ByPath", AnsiStr("long"), AnsiStr()).GetStr()), longText);
  // Unnamed, missing value, missing key.
  WriteRaw("ByPath", nullptr, REG_SZ, "", 0);
  // An unnamed value of zero bytes. The two results are compared with each other, so the rule for
  // a null name has to apply on both ways.
  EXPECT_STREQ(g_reg.Read("ByPath", AnsiStr("d")).GetStr(), QueryRegString(key, nullptr, AnsiStr("d")).GetStr());
  EXPECT_STREQ(g_reg.Read("ByPath", AnsiStr("none"), AnsiStr("d")).GetStr(), "d");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(g_reg.Read("NoSuchKey", AnsiStr("none"), AnsiStr("d")).GetStr(), "d");
  // A missing key gives the same error as a missing value in an existing key.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (owned) RegCloseKey(key);
}

TEST(RegistryValues, UnnamedValueAndTheStrictRule) {
  // The one-subkey forms act on the unnamed value of the key sub, not on a value named sub.
  ASSERT_TRUE(g_reg.Write("One", 42));
  // Without a form argument a number goes through the text form, as the stored bytes below show.
  EXPECT_EQ(g_reg.Read("One", 5), 42);
  // Looks for a value called One directly in the base key. Getting the default proves that the
  // write above made a key of that name and not a value.
  EXPECT_EQ(g_reg.Read(AnsiStr(), AnsiStr("One"), 5, false), 5);
  EXPECT_EQ(ReadRaw("One", nullptr).bytes, Utf16Bytes(u"42"));
  ASSERT_TRUE(g_reg.Write("One", AnsiStr("text")));
  EXPECT_STREQ(g_reg.Read("One", AnsiStr("d")).GetStr(), "text");
  ASSERT_TRUE(g_reg.Write("One", 2.5));
  EXPECT_EQ(g_reg.Read("One", 0.0), 2.5);

  bool owned = false;
  HKEY key = OpenRegKey(owned, RegPath::Resolve(kBase, "Strict"), KeyAccess::Create);
  ASSERT_NE(key, nullptr);
  // "" and nullptr address the same unnamed value but are judged differently. With nullptr a value
  // without data counts as absent and gives ERROR_NOT_FOUND, not the ERROR_FILE_NOT_FOUND of a
  // missing value; with "" it is enough that it exists.
  ASSERT_TRUE(SetRegData(key, "", nullptr, 0, REG_SZ));
  EXPECT_FALSE(HasRegValue(key, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_TRUE(HasRegValue(key, ""));
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_STREQ(QueryRegString(key, nullptr, AnsiStr("d")).GetStr(), "d");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));

  // Only the NUL of a string: present under an empty name, still too short for the strict rule.
  ASSERT_TRUE(SetRegData(key, "", u"", 2, REG_SZ));
  // Two bytes of data are enough for a null name too: the value is present and reads as the empty
  // string, not as the default.
  EXPECT_TRUE(HasRegValue(key, nullptr));
  EXPECT_STREQ(QueryRegString(key, nullptr, AnsiStr("d")).GetStr(), "");
  // The same holds for a type that is not text: no data means absent under nullptr and present
  // under "".
  ASSERT_TRUE(SetRegData(key, "", nullptr, 0, REG_DWORD));
  EXPECT_FALSE(HasRegValue(key, nullptr));
  EXPECT_TRUE(HasRegValue(key, ""));
  if (owned) RegCloseKey(key);
}

TEST(RegistryValues, Lists) {
  Store<AnsiStr> empty;
  ASSERT_TRUE(g_reg.Write("List", "empty", empty));
  Raw raw = ReadRaw("List", u"empty");
  EXPECT_EQ(raw.type, REG_MULTI_SZ);
  // An empty list is stored as a single NUL unit.
  EXPECT_EQ(raw.bytes, (std::vector<unsigned char>{0, 0}));
  Store<AnsiStr> out;
  out.Append(AnsiStr("keep"));
  g_reg.Read("List", "empty", out, nullptr);
  // That lone NUL reads back as one empty string, so an empty list returns with one entry. The
  // strings are added to what the store already holds.
  EXPECT_EQ(Contents(out), (std::vector<std::string>{"keep", ""}));

  Store<AnsiStr> list;
  list.Append(AnsiStr("one"));
  list.Append(AnsiStr("zwei€"));
  ASSERT_TRUE(g_reg.Write("List", "l", list));
  const char16_t expected[] = u"one\0zwei€\0";  // and the literal's own NUL
  const auto* p = reinterpret_cast<const unsigned char*>(expected);
  // One NUL ends each string and one more ends the list: 3 + 1 + 5 + 1 + 1 = 11 units, or 22
  // bytes.
  EXPECT_EQ(ReadRaw("List", u"l").bytes, std::vector<unsigned char>(p, p + sizeof(expected)));
  // Added after the cursor, not at the end.
  Store<AnsiStr> into;
  into.Append(AnsiStr("a"));
  into.Append(AnsiStr("z"));
  // Puts the cursor on the first node, so the strings read land between "a" and "z", in their
  // stored order.
  into.Reset(1);
  g_reg.Read("List", "l", into, nullptr);
  EXPECT_EQ(Contents(into), (std::vector<std::string>{"a", "one", "zwei€", "z"}));

  // A missing value: replaced by the default, or kept without one.
  Store<AnsiStr> def;
  def.Append(AnsiStr("d1"));
  Store<AnsiStr> target;
  target.Append(AnsiStr("old"));
  g_reg.Read("List", "none", target, nullptr);
  EXPECT_EQ(Contents(target), (std::vector<std::string>{"old"}));
  // With a default the old contents are replaced, not added to; a null default, as above, leaves
  // the store untouched.
  g_reg.Read("List", "none", target, &def);
  EXPECT_EQ(Contents(target), (std::vector<std::string>{"d1"}));
  // The store serves as its own default. Emptying it before copying the default would lose "d1".
  g_reg.Read("List", "none", target, &target);
  EXPECT_EQ(Contents(target), (std::vector<std::string>{"d1"}));

  // A last string without its NUL ends at the end of the data.
  WriteRaw("List", "raw", REG_MULTI_SZ, u"ab\0cd", 10);
  // Ten bytes cover the five units of "ab", NUL and "cd" without the literal's own NUL, so the
  // last string stops where the data stops.
  Store<AnsiStr> cut;
  g_reg.Read("List", "raw", cut, nullptr);
  EXPECT_EQ(Contents(cut), (std::vector<std::string>{"ab", "cd"}));
}

TEST(RegistryValues, Bytes) {
  const unsigned char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(g_reg.Write("Bin", "b", ten, sizeof(ten)));
  EXPECT_EQ(ReadRaw("Bin", u"b").type, REG_BINARY);

  unsigned char buffer[16] = {};
  unsigned stored = 0;
  // Success returns the caller's own buffer, and stored tells how much of it was filled, here 10
  // of 16.
  EXPECT_EQ(g_reg.Read("Bin", "b", buffer, 16, stored, nullptr), buffer);
  EXPECT_EQ(stored, 10u);
  EXPECT_EQ(memcmp(buffer, ten, 10), 0);

  const unsigned char def[8] = {0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7};
  unsigned char small[8] = {};
  // Ten stored bytes do not fit into eight, and no part of them is handed out. The default fills
  // the buffer instead, so it must have as many bytes as the buffer size, and stored becomes 8.
  EXPECT_EQ(g_reg.Read("Bin", "b", small, 8, stored, def), small);
  EXPECT_EQ(stored, 8u);
  EXPECT_EQ(memcmp(small, def, 8), 0);
  EXPECT_EQ(g_reg.Read("Bin", "b", small, 8, stored, nullptr), nullptr);

  // Without stored only the exact size reads.
  unsigned char exact[10] = {};
  EXPECT_EQ(g_reg.Read("Bin", "b", exact, 10, nullptr), exact);
  EXPECT_EQ(memcmp(exact, ten, 10), 0);
  // The 10 bytes would fit into 16, but without stored the caller could not learn the real length,
  // so only an equal size is accepted.
  EXPECT_EQ(g_reg.Read("Bin", "b", buffer, 16, nullptr), nullptr);
  // The returned pointer is the buffer for a default as well; only nullptr means that nothing was
  // delivered.
  EXPECT_EQ(g_reg.Read("Bin", "b", buffer, 8, def), buffer);
  EXPECT_EQ(memcmp(buffer, def, 8), 0);
}

TEST(RegistryValues, NoKeyNoRootNoKeyHandle) {
  // A path without root: reads give the default, writes fail and create nothing.
  const Registry rootless(AnsiStr("NOT_A_ROOT\\X"));
  // The default 11 is also the number written next, yet the order keeps the check honest: the read
  // comes before the write is tried.
  EXPECT_EQ(rootless.Read("S", "v", 11, false), 11);
  EXPECT_FALSE(rootless.Write("S", "v", 11, false));
  EXPECT_STREQ(RegReadStr("", "", AnsiStr("d")).GetStr(), "d");

  // A key that does not exist.
  EXPECT_EQ(g_reg.Read("Nowhere\\Deep", "v", 3.5), 3.5);
  Store<AnsiStr> def, out;
  def.Append(AnsiStr("d"));
  g_reg.Read("Nowhere", "v", out, &def);
  EXPECT_EQ(Contents(out), (std::vector<std::string>{"d"}));

  // A null key answers at once and leaves the last error alone.
  SetLastError(4242);
  EXPECT_EQ(QueryRegDword(nullptr, "v", 9), 9);
  EXPECT_EQ(QueryRegQword(nullptr, "v", 9), 9u);
  EXPECT_STREQ(QueryRegString(nullptr, "v", AnsiStr("d")).GetStr(), "d");
  EXPECT_FALSE(HasRegValue(nullptr, "v"));
  EXPECT_FALSE(SetRegString(nullptr, "v", AnsiStr("x")));
  EXPECT_FALSE(SetRegDword(nullptr, "v", 1));
  Store<AnsiStr> held;
  held.Append(AnsiStr("held"));
  // A null key is treated like a missing value: the default replaces what the store held.
  QueryRegStrings(nullptr, "v", held, &def);
  EXPECT_EQ(Contents(held), (std::vector<std::string>{"d"}));
  const unsigned char bytes[4] = {1, 2, 3, 4};
  unsigned char into[4] = {};
  EXPECT_EQ(QueryRegBinary(nullptr, "v", into, 4, nullptr, bytes), into);
  EXPECT_EQ(memcmp(into, bytes, 4), 0);
  EXPECT_EQ(QueryRegBinary(nullptr, "v", into, 4, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 4242u);
}

TEST(RegistryValues, MalformedUtf8IsRefused) {
  // A name that cannot be converted must not fall through to the unnamed value.
  ASSERT_TRUE(g_reg.Write("Utf", AnsiStr("unnamed")));
  // C0 80 is an overlong encoding and not valid UTF-8. If the failed conversion left an empty
  // name, this write would overwrite the "unnamed" text stored above, which is read again below.
  EXPECT_FALSE(RegWriteStr(kBase, "Utf", "bad\xC0\x80", AnsiStr("x")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_FALSE(RegWriteStr(kBase, "Utf", "ok", AnsiStr("\xFF")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  EXPECT_STREQ(g_reg.Read("Utf", AnsiStr("d")).GetStr(), "unnamed");
  EXPECT_STREQ(RegReadStrDefault(kBase, "Utf", "bad\xC0\x80", AnsiStr("d")).GetStr(), "d");
  // The name was good and only the text was bad; the refusal must come before anything is created
  // under that name.
  EXPECT_EQ(ReadRaw("Utf", u"ok").result, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// UTF-8 as UTF-16 for the tests' own texts, which hold ASCII and two-byte characters only.
std::u16string Widened(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else {
      // Joins five bits of the lead byte with six of the next: C3 A9 gives 0x03 << 6 | 0x29 =
      // 0xE9. The extra ++i then skips the byte already used.
      out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
      ++i;
    }
  }
  return out;
}

TEST(RegistryValues, ReadsByPathTellApartEveryPathAndSubTheyMet) {
  // However the text splits between path and sub, each pair reads its own key; reads that meet more
  // pairs in turn than a thread keeps give each its key's value as it is now.
  const std::string base = std::string(kBase) + "\\Split";
  // The full spelling of the key that base reaches through its shorter root; both must lead to the
  // same values.
  const std::string real = "HKEY_CURRENT_USER\\Software\\Quendrix\\RegValuesTest\\Split";
  const std::string whole = base + "\\ab";
  // "ab" with "c" and "a" with "bc" consist of the same letters in the same order. Anything that
  // remembers pairs by text run together would mix them up, so each key's value carries the key's
  // own name.
  const char* const keys[] = {"ab\\c", "a\\bc", "a\\b\\c", "a", "ab", "x"};
  struct Case {
    std::string path;
    const char* sub;
    const char* key;
  } const cases[] = {
      {base + "\\ab", "c", "ab\\c"},     {base + "\\a", "bc", "a\\bc"},   {base + "\\a\\b", "c", "a\\b\\c"},
      {base + "\\a", "b\\c", "a\\b\\c"}, {base + "\\a\\", "b\\c", "a\\b\\c"}, {"", "", nullptr},
      {base + "\\ab", "", "ab"},         {base + "\\ab", nullptr, "ab"},  {"", whole.c_str(), "ab"},
      {base, "a", "a"},                  {base + "\\a", "", "a"},         {base, "x", "x"},
      {real, "x", "x"},                  {real + "\\ab", "c", "ab\\c"},   {base, "missing", nullptr},
  };
  // Round 0 writes and reads, round 1 only reads again, and round 2 writes new texts before
  // reading. A key remembered from earlier rounds must still give the present value, not the old
  // one.
  for (int round = 0; round < 3; ++round) {
    if (round != 1) {
      for (const char* key : keys) {
        const std::u16string text = Widened(std::string(key) + "=" + std::to_string(round));
        WriteRaw((std::string("Split\\") + key).c_str(), "v", REG_SZ, text.c_str(),
                 static_cast<unsigned>((text.size() + 1) * 2));
      }
    }
    const int written = round < 2 ? 0 : 2;
    for (const Case& c : cases) {
      // A null key in the table marks pairs for which nothing was written; they must give the
      // default.
      const std::string expected = c.key != nullptr ? std::string(c.key) + "=" + std::to_string(written) : "none";
      const std::string what = c.path + " + " + (c.sub != nullptr ? c.sub : "(null)");
      EXPECT_EQ(std::string(RegReadStrDefault(c.path.c_str(), c.sub, "v", AnsiStr("none")).GetStr()), expected)
          << what;
      const Registry key{AnsiStr(c.path.c_str())};
      // The same pair once more through a Registry object, so the free function and the method are
      // held to one result.
      EXPECT_EQ(std::string(key.Read(AnsiStr(c.sub), AnsiStr("v"), AnsiStr("none")).GetStr()), expected) << what;
    }
  }
  EXPECT_TRUE(g_reg.RemoveKey("Split"));
}

TEST(RegistryValues, ThreadsReadingByPathEachGetTheirOwnKeys) {
  constexpr int kThreads = 4;
  constexpr int kKeys = 6;
  // All 24 values are written before the first thread starts, so the threads only read.
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k)
      ASSERT_TRUE(g_reg.Write(AnsiStr(("Threads\\t" + std::to_string(t) + "\\k" + std::to_string(k)).c_str()), "v",
                              AnsiStr((std::to_string(t) + "/" + std::to_string(k)).c_str())));
  // One counter for each thread, so they need no lock; they are looked at only after the joins.
  int wrong[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The array is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([t, &wrong] {
      const Registry own{AnsiStr((std::string(kBase) + "\\Threads\\t" + std::to_string(t)).c_str())};
      for (int round = 0; round < 50; ++round) {
        for (int k = 0; k < kKeys; ++k) {
          const AnsiStr text = own.Read(AnsiStr(("k" + std::to_string(k)).c_str()), AnsiStr("v"), AnsiStr("none"));
          // The text names its thread and key, such as "2/5", so another thread's value and the
          // default "none" both count as wrong.
          if (std::string(text.GetStr()) != std::to_string(t) + "/" + std::to_string(k)) ++wrong[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << t;
  EXPECT_TRUE(g_reg.RemoveKey("Threads"));
}

TEST(RegistryValues, NamesAndTextsAroundTheStackRoomKeepTheirCharacters) {
  // Lengths about the room kept on the stack, in ASCII and with a character beyond it at either end.
  std::vector<std::string> names, texts;
  // The accented character takes two bytes in UTF-8 but one unit in UTF-16. 127 letters and one
  // such character are 129 bytes yet 128 units, so the byte and unit counts cross a limit at
  // different lengths.
  for (size_t length : {1u, 126u, 127u, 128u, 200u}) {
    const std::string ascii(length, 'n');
    names.push_back(ascii);
    names.push_back(ascii + "\xC3\xA9");
    names.push_back("\xC3\xA9" + ascii);
  }
  for (size_t length : {1u, 125u, 126u, 127u, 300u}) {
    const std::string ascii(length, 't');
    texts.push_back(ascii);
    texts.push_back(ascii + "\xC3\xBC");
    texts.push_back("\xC3\xBC" + ascii);
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Both lists have 15 entries, five lengths in three shapes, so each name meets the text at the
    // same position.
    const std::string& text = texts[i % texts.size()];
    ASSERT_TRUE(g_reg.Write("Room", AnsiStr(name.c_str()), AnsiStr(text.c_str()))) << name.size();
    const std::u16string wideName = Widened(name);
    // Checks the stored bytes against the test's own conversion first; a name or text bent the
    // same way on writing and reading would pass the read below.
    EXPECT_EQ(ReadRaw("Room", wideName.c_str()).bytes, Utf16Bytes(Widened(text).c_str())) << name.size();
    EXPECT_EQ(std::string(g_reg.Read("Room", AnsiStr(name.c_str()), AnsiStr("none")).GetStr()), text) << name.size();
  }
  EXPECT_TRUE(g_reg.RemoveKey("Room"));
}

TEST(RegistryValues, HexTexts) {
  EXPECT_STREQ(HexByte(0x0A).GetStr(), "0a");
  // Only the low eight bits count: 0x1AB gives "ab".
  EXPECT_STREQ(HexByte(0x1AB).GetStr(), "ab");
  // Padded with zeros to eight digits, in lower case.
  EXPECT_STREQ(HexDword(0x1234).GetStr(), "00001234");
  EXPECT_STREQ(HexDword(0xFFFFFF01u).GetStr(), "ffffff01");
}
