/*
 * Checks the JSON texts of MAPI property values, first from the converters directly and then
 * through the writers into temporary files. The file tests read back what was written, compare it
 * with the expected text and let Python's JSON parser load it, so a mistake shared by the code and
 * the expected text still shows up. The last test covers a write that fails.
 */
#include "qiv/etc/tp/source/tpoutlook/propjson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivTest::S;

// Ordinary values and fallbacks are checked side by side, because a fallback is returned like any
// other text and the caller gets no error.
TEST(PropertyJson, ConvertersGiveJsonTextOrTheirFallback) {
  EXPECT_EQ(S(QivTP::Double2JStr(3.0)), "3");
  EXPECT_EQ(S(QivTP::Double2JStr(2.5)), "2.5");
  EXPECT_EQ(S(QivTP::Float2JStr(0.1f)), "0.100000001490116");
  EXPECT_EQ(S(QivTP::Double2JStr(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(S(QivTP::Float2JStr(std::numeric_limits<float>::infinity())), "null");
  // 0xE9 of code page 1252 is U+00E9, which the JSON escaper writes as an escape.
  EXPECT_EQ(S(QivTP::Ansi2JStr("caf\xe9")), "\"caf\\u00e9\"");
  EXPECT_EQ(S(QivTP::Unicode2JStr(u"a\"b\\c\nd")), "\"a\\\"b\\\\c\\nd\"");
  EXPECT_EQ(S(QivTP::Unicode2JStr(u"")), "\"\"");
  EXPECT_EQ(S(QivTP::AppTime2JStr(45000.5)), "\"\"");
  EXPECT_EQ(S(QivTP::FileTime2JStr(FILETIME{0, 0})), "\"\"");
  const uint64_t epoch = 116444736000000000ull;  // 1970-01-01 in ticks
  EXPECT_EQ(S(QivTP::FileTime2JStr(FILETIME{static_cast<DWORD>(epoch), static_cast<DWORD>(epoch >> 32)})),
            "\"1970-01-01T00:00:00Z\"");
  // Five ticks of 100 nanoseconds make the fraction .000000500 expected below.
  const uint64_t later = epoch + 5;
  EXPECT_EQ(S(QivTP::FileTime2Str(FILETIME{static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)})),
            "1970-01-01T00:00:00.000000500Z");
  EXPECT_EQ(S(QivTP::SBinary2JStr(SBinary{0, nullptr})), "\"\"");
  std::string big(3000, '\x7f');
  const std::string encoded = S(QivTP::SBinary2JStr(SBinary{3000, reinterpret_cast<BYTE*>(big.data())}));
  // 3000 bytes make 1000 groups of four characters, and the two quotes bring the size to 4002. The
  // input is long enough for an encoder that breaks lines to show it.
  EXPECT_EQ(encoded.size(), 4002u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  // Three bytes of 0x7F split into the six-bit numbers 31, 55, 61 and 63, which are f, 3, 9 and /
  // in Base64.
  EXPECT_EQ(encoded.substr(0, 5), "\"f39/");
  GUID guid = {0x00020329u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  EXPECT_EQ(S(QivTP::Guid2JStr(&guid)), "\"{00020329-0000-0000-C000-000000000046}\"");
  EXPECT_EQ(S(QivTP::Guid2JStr(nullptr)), "\"\"");
}

class PropertyJsonFiles : public QivTest::TempFiles {
 protected:
  // The file is closed before it is read back, so the text is complete. EXPECT is used because the
  // ASSERT forms return without a value and do not compile in a function that returns a string.
  std::string Written(const std::string& path, bool multiple, const _PV& value, ULONG type) {
    QivGuiBase::DiskFile file;
    EXPECT_TRUE(file.Create(QivGuiBase::File(path.c_str())));
    EXPECT_TRUE(multiple ? QivTP::OUTL_WriteMultiple(file, value, type) : QivTP::OUTL_WriteSingle(file, value, type));
    file.Close();
    return Read(path);
  }
};

TEST_F(PropertyJsonFiles, WritersPutEveryKindAsJsonThatPythonReads) {
  LONG longs[] = {1, -2, 3};
  LPWSTR words[] = {const_cast<LPWSTR>(u"x\"y"), const_cast<LPWSTR>(u"\u00fc")};
  BYTE bytes[] = {0xFF, 0x00, 0x10};
  // The second blob has no bytes, which shows that an empty element still takes its place in the
  // list as a pair of quotes.
  SBinary blobs[] = {{3, bytes}, {0, nullptr}};
  struct Case {
    ULONG type;
    bool multiple;
    _PV value;
    const char* expected;
  };
  _PV v{};
  std::vector<Case> cases;
  v.i = -7; cases.push_back({PT_I2, false, v, "-7"});
  // The members share their storage, so each case clears the union first. The smallest long is
  // written as a subtraction because 2147483648 does not fit an int.
  v = {}; v.l = -2147483647 - 1; cases.push_back({PT_LONG, false, v, "-2147483648"});
  v = {}; v.cur.int64 = 123456; cases.push_back({PT_CURRENCY, false, v, "123456"});
  v = {}; v.li.QuadPart = -9000000000LL; cases.push_back({PT_I8, false, v, "-9000000000"});
  // 2 stands for any nonzero flag; the output has to be true and not the number.
  v = {}; v.b = 2; cases.push_back({PT_BOOLEAN, false, v, "true"});
  v = {}; v.b = 0; cases.push_back({PT_BOOLEAN, false, v, "false"});
  // PT_ERROR has no case in the writer and takes the path for types without a form.
  v = {}; v.err = MAPI_E_NOT_FOUND; cases.push_back({PT_ERROR, false, v, "null"});
  v = {}; v.bin = blobs[0]; cases.push_back({PT_BINARY, false, v, "\"/wAQ\""});
  v = {}; v.MVl = SLongArray{3, longs}; cases.push_back({PT_MV_LONG, true, v, "1,-2,3"});
  v = {}; v.MVl = SLongArray{0, nullptr}; cases.push_back({PT_MV_LONG, true, v, ""});
  v = {}; v.MVszW = SWStringArray{2, words}; cases.push_back({PT_MV_UNICODE, true, v, "\"x\\\"y\",\"\\u00fc\""});
  v = {}; v.MVbin = SBinaryArray{2, blobs}; cases.push_back({PT_MV_BINARY, true, v, "\"/wAQ\",\"\""});
  // The added bit makes a type that still has the multiple flag but matches no case, so nothing is
  // written and the call succeeds.
  v = {}; cases.push_back({PROP_TYPE(PT_MV_I2 | 0x0100), true, v, ""});
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = Path("value" + std::to_string(n++) + ".json");
    const std::string text = Written(path, c.multiple, c.value, c.type);
    EXPECT_EQ(text, c.expected) << std::hex << c.type;
    // The writers put out no brackets, so they are added here: the elements of a multiple value
    // become a list, an empty text becomes [] and a single value a list of one.
    Put(path, "[" + text + "]");
    // The shell prints ok just when Python ends without an error, so a parse failure changes the
    // output.
    EXPECT_EQ(Shell("python3 -c 'import json,sys; json.load(open(sys.argv[1]))' " + path + " && echo ok"), "ok\n")
        << text;
  }
}

TEST_F(PropertyJsonFiles, FailedWriteIsReported) {
  const std::string path = Path("ro.json");
  // The file has to exist first, since it is opened below and not created.
  Put(path, "");
  QivGuiBase::DiskFile file;
  ASSERT_TRUE(file.Open(QivGuiBase::File(path.c_str())));  // the plain open is read only
  _PV v{};
  v.l = 5;
  // The number converts without trouble, so the false result comes from the write to the read-only
  // file.
  EXPECT_FALSE(QivTP::OUTL_WriteSingle(file, v, PT_LONG));
}

}  // namespace
