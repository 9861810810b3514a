// The codecs against published vectors and Python's base64/binascii output, their layouts and result
// lengths, round trips of random bytes, and every refusal of the decoders.
#include "qiv/gui/base/values/codecs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/testing/eventsink.h"

using namespace QivGuiBase;

namespace {

// Copies by the stated length and not up to a terminator, so a zero byte inside the result, or a
// wrong length, shows up in the comparison.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }
// Reads the text that belongs to kErrorMessageCode. Tests where other errors are possible compare
// the last error with that code first, because the text says nothing about a failure such as
// ERROR_INSUFFICIENT_BUFFER.
std::string Message() { return S(GetErrorMessage(kErrorMessageCode)); }
std::string Bytes(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

// The bytes of the Python table below: byte i is (i x 167 + 13) mod 256.
std::vector<unsigned char> Pattern(unsigned n) {
  std::vector<unsigned char> v(n);
  // The factor is odd, so no value repeats within 256 bytes. The first three are 13, 180 and 347 -
  // 256 = 91, which is the 0d b4 5b that opens the rows of the table.
  for (unsigned i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 167 + 13) & 255);
  return v;
}

// Selects the codec in Encode and Decode, so that one table or loop can run the same check on the
// three of them.
enum Codec { B16, B64, B64Url };

// Forwards to the encoder of the chosen codec. The defaults mean no separator and, with a width of
// 0, no line breaks; the break text then plays no part.
AnsiStr Encode(Codec codec, const void* data, unsigned n, char sep = 0, unsigned width = 0,
               const char* lineBreak = "\r\n") {
  switch (codec) {
    case B16: return Binary2B16Str(data, n, sep, width, lineBreak);
    case B64: return Binary2B64Str(data, n, sep, width, lineBreak);
    case B64Url: return Binary2B64UrlStr(data, n, sep, width, lineBreak);
  }
  // Reached only by a value outside the enum, as each enumerator returns from the switch.
  return AnsiStr();
}

// Forwards to the decoder of the chosen codec. The length works both ways: it goes in as the room
// in the buffer and comes back as the number of bytes decoded. On failure it keeps the value it
// came in with.
bool Decode(Codec codec, const AnsiStr& text, void* buffer, unsigned& length, char sep = 0) {
  switch (codec) {
    case B16: return B16Str2Binary(text, buffer, length, sep);
    case B64: return B64Str2Binary(text, buffer, length, sep);
    case B64Url: return B64UrlStr2Binary(text, buffer, length, sep);
  }
  return false;
}

// Decodes into a buffer of exactly the expected size, so that one byte too many would be refused.
std::string DecodeAll(Codec codec, const std::string& text, unsigned size, char sep = 0) {
  // The extra byte is a guard behind the room announced to the decoder. It also keeps data() from
  // being null when size is 0, which matters because the decoders refuse a null buffer even for an
  // empty text.
  std::vector<unsigned char> buffer(size + 1, 0xCC);
  unsigned length = size;
  if (!Decode(codec, AnsiStr(text.c_str(), static_cast<unsigned>(text.size())), buffer.data(), length, sep)) {
    // The failure comes back as text, so a caller's comparison with the expected bytes fails and
    // prints the reason.
    return "<failed: " + Message() + ">";
  }
  EXPECT_EQ(buffer[size], 0xCC) << "written past the buffer";
  // The decoder may have filled less than the room offered, so the result is cut to the length it
  // reported.
  return std::string(buffer.begin(), buffer.begin() + length);
}

// The result length as codecs.h states it, computed apart from the encoder.
unsigned long long ExpectedLength(Codec codec, unsigned long long n, char sep, unsigned width, const char* br) {
  unsigned long long units = codec == B16 ? n : (n + 2) / 3;
  unsigned long long unitWidth = codec == B16 ? 2 : 4;
  long long plain = static_cast<long long>(sep != 0 ? (unitWidth + 1) * units - 1 : unitWidth * units);
  // The unpadded form drops one '=' when two bytes are left over and two when one byte is. This
  // has to come before the width test, which compares with the text as it is really written.
  if (codec == B64Url && n % 3 != 0) plain -= 3 - static_cast<long long>(n % 3);
  // Lines are cut only if the width exceeds one unit and the whole text does not fit. A width of
  // 11 leaves the 11 characters of "YWJjZGVmZ2g" on one line, but cuts the padded form, which has
  // 12.
  if (width > unitWidth && width < static_cast<unsigned long long>(plain)) {
    // With separators, k units take k x (unitWidth + 1) - 1 characters, hence the added 1 on the
    // width. In Base16 a width of 7 gives 8 / 3 = 2 units on a line, and a width of 8 gives 9 / 3
    // = 3.
    unsigned long long perLine = sep != 0 ? (width + 1) / (unitWidth + 1) : width / unitWidth;
    long long lines = static_cast<long long>((units + perLine - 1) / perLine);
    // A break stands in place of a separator, so it adds its own length less one. With an empty
    // break that is negative: "01:02:03" at width 3 has three lines and shrinks from 8 to 8 - 2 =
    // 6 characters, "010203".
    plain += (lines - 1) * (static_cast<long long>(strlen(br)) - (sep != 0 ? 1 : 0));
  }
  return static_cast<unsigned long long>(plain);
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not expanded again. The searched text must not be empty, as an empty one is found at every
  // position and the loop would not end.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// ---- published vectors --------------------------------------------------------------------------

TEST(Codecs, Rfc4648Vectors) {
  struct Vector {
    const char* data;
    const char* b16;
    const char* b64;
    const char* b64url;
  };
  const Vector vectors[] = {
      {"f", "66", "Zg==", "Zg"},
      {"fo", "666f", "Zm8=", "Zm8"},
      {"foo", "666f6f", "Zm9v", "Zm9v"},
      {"foob", "666f6f62", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "666f6f6261", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "666f6f626172", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.data);
    unsigned n = static_cast<unsigned>(strlen(v.data));
    EXPECT_EQ(S(Binary2B16Str(v.data, n)), v.b16);
    EXPECT_EQ(S(Binary2B64Str(v.data, n)), v.b64);
    EXPECT_EQ(S(Binary2B64UrlStr(v.data, n)), v.b64url);
    EXPECT_EQ(DecodeAll(B16, v.b16, n), v.data);
    // The encoder writes lower case digits only, so upper case input for the decoder has to be
    // made here.
    std::string upper = v.b16;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DecodeAll(B16, upper, n), v.data);
    EXPECT_EQ(DecodeAll(B64, v.b64, n), v.data);
    EXPECT_EQ(DecodeAll(B64, v.b64url, n), v.data) << "padding is optional";
    EXPECT_EQ(DecodeAll(B64Url, v.b64url, n), v.data);
    EXPECT_EQ(DecodeAll(B64Url, v.b64, n), v.data) << "padding is accepted";
  }
}

// Written by Python 3.11 (binascii.hexlify, hexlify with sep ":", base64.b64encode,
// urlsafe_b64encode without "=", encodebytes without its last line feed) from Pattern(n).
struct PythonRow {
  // One input length with the texts expected for it; the input itself is not stored but comes from
  // Pattern(n). In the last column the lines hold at most 76 characters and are parted by a single
  // line feed, with none at the end.
  unsigned n;
  const char* hex;
  const char* hexColon;
  const char* b64;
  const char* b64url;
  const char* b64Lines76;
};
// The lengths 1 to 8 cover the three possible remainders of a Base64 group. 57 bytes give 57 / 3 x
// 4 = 76 characters, exactly one full line, so 58 and 59 are the first lengths with a second line.
// 200 bytes give 268 characters on four lines.
const PythonRow kPython[] = {
    {1, "0d",
     "0d",
     "DQ==",
     "DQ",
     "DQ=="},
    {2, "0db4",
     "0d:b4",
     "DbQ=",
     "DbQ",
     "DbQ="},
    {3, "0db45b",
     "0d:b4:5b",
     "DbRb",
     "DbRb",
     "DbRb"},
    {4, "0db45b02",
     "0d:b4:5b:02",
     "DbRbAg==",
     "DbRbAg",
     "DbRbAg=="},
    {5, "0db45b02a9",
     "0d:b4:5b:02:a9",
     "DbRbAqk=",
     "DbRbAqk",
     "DbRbAqk="},
    {6, "0db45b02a950",
     "0d:b4:5b:02:a9:50",
     "DbRbAqlQ",
     "DbRbAqlQ",
     "DbRbAqlQ"},
    {7, "0db45b02a950f7",
     "0d:b4:5b:02:a9:50:f7",
     "DbRbAqlQ9w==",
     "DbRbAqlQ9w",
     "DbRbAqlQ9w=="},
    {8, "0db45b02a950f79e",
     "0d:b4:5b:02:a9:50:f7:9e",
     "DbRbAqlQ954=",
     "DbRbAqlQ954",
     "DbRbAqlQ954="},
    {57, "0db45b02a950f79e45ec933ae1882fd67d24cb7219c0670eb55c03aa51f89f46ed943be28930d77e25cc731ac1680fb65d04ab52f9a047ee95",
     "0d:b4:5b:02:a9:50:f7:9e:45:ec:93:3a:e1:88:2f:d6:7d:24:cb:72:19:c0:67:0e:b5:5c:03:aa:51:f8:9f:46:ed:94:3b:e2:89:30:d7:7e:25:cc:73:1a:c1:68:0f:b6:5d:04:ab:52:f9:a0:47:ee:95",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6V",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA-2XQSrUvmgR-6V",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6V"},
    {58, "0db45b02a950f79e45ec933ae1882fd67d24cb7219c0670eb55c03aa51f89f46ed943be28930d77e25cc731ac1680fb65d04ab52f9a047ee953c",
     "0d:b4:5b:02:a9:50:f7:9e:45:ec:93:3a:e1:88:2f:d6:7d:24:cb:72:19:c0:67:0e:b5:5c:03:aa:51:f8:9f:46:ed:94:3b:e2:89:30:d7:7e:25:cc:73:1a:c1:68:0f:b6:5d:04:ab:52:f9:a0:47:ee:95:3c",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6VPA==",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA-2XQSrUvmgR-6VPA",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6V\nPA=="},
    {59, "0db45b02a950f79e45ec933ae1882fd67d24cb7219c0670eb55c03aa51f89f46ed943be28930d77e25cc731ac1680fb65d04ab52f9a047ee953ce3",
     "0d:b4:5b:02:a9:50:f7:9e:45:ec:93:3a:e1:88:2f:d6:7d:24:cb:72:19:c0:67:0e:b5:5c:03:aa:51:f8:9f:46:ed:94:3b:e2:89:30:d7:7e:25:cc:73:1a:c1:68:0f:b6:5d:04:ab:52:f9:a0:47:ee:95:3c:e3",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6VPOM=",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA-2XQSrUvmgR-6VPOM",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6V\nPOM="},
    {100, "0db45b02a950f79e45ec933ae1882fd67d24cb7219c0670eb55c03aa51f89f46ed943be28930d77e25cc731ac1680fb65d04ab52f9a047ee953ce38a31d87f26cd741bc26910b75e05ac53faa148ef963de48b32d98027ce751cc36a11b85f06ad54fba2",
     "0d:b4:5b:02:a9:50:f7:9e:45:ec:93:3a:e1:88:2f:d6:7d:24:cb:72:19:c0:67:0e:b5:5c:03:aa:51:f8:9f:46:ed:94:3b:e2:89:30:d7:7e:25:cc:73:1a:c1:68:0f:b6:5d:04:ab:52:f9:a0:47:ee:95:3c:e3:8a:31:d8:7f:26:cd:74:1b:c2:69:10:b7:5e:05:ac:53:fa:a1:48:ef:96:3d:e4:8b:32:d9:80:27:ce:75:1c:c3:6a:11:b8:5f:06:ad:54:fb:a2",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6VPOOKMdh/Js10G8JpELdeBaxT+qFI75Y95Isy2YAnznUcw2oRuF8GrVT7og==",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA-2XQSrUvmgR-6VPOOKMdh_Js10G8JpELdeBaxT-qFI75Y95Isy2YAnznUcw2oRuF8GrVT7og",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6V\nPOOKMdh/Js10G8JpELdeBaxT+qFI75Y95Isy2YAnznUcw2oRuF8GrVT7og=="},
    {200, "0db45b02a950f79e45ec933ae1882fd67d24cb7219c0670eb55c03aa51f89f46ed943be28930d77e25cc731ac1680fb65d04ab52f9a047ee953ce38a31d87f26cd741bc26910b75e05ac53faa148ef963de48b32d98027ce751cc36a11b85f06ad54fba249f0973ee58c33da8128cf761dc46b12b96007ae55fca34af1983fe68d34db8229d0771ec56c13ba6108af56fda44bf29940e78e35dc832ad1781fc66d14bb6209b057fea54cf39a41e88f36dd842bd27920c76e15bc630ab158ffa64df49b42e99037de",
     "0d:b4:5b:02:a9:50:f7:9e:45:ec:93:3a:e1:88:2f:d6:7d:24:cb:72:19:c0:67:0e:b5:5c:03:aa:51:f8:9f:46:ed:94:3b:e2:89:30:d7:7e:25:cc:73:1a:c1:68:0f:b6:5d:04:ab:52:f9:a0:47:ee:95:3c:e3:8a:31:d8:7f:26:cd:74:1b:c2:69:10:b7:5e:05:ac:53:fa:a1:48:ef:96:3d:e4:8b:32:d9:80:27:ce:75:1c:c3:6a:11:b8:5f:06:ad:54:fb:a2:49:f0:97:3e:e5:8c:33:da:81:28:cf:76:1d:c4:6b:12:b9:60:07:ae:55:fc:a3:4a:f1:98:3f:e6:8d:34:db:82:29:d0:77:1e:c5:6c:13:ba:61:08:af:56:fd:a4:4b:f2:99:40:e7:8e:35:dc:83:2a:d1:78:1f:c6:6d:14:bb:62:09:b0:57:fe:a5:4c:f3:9a:41:e8:8f:36:dd:84:2b:d2:79:20:c7:6e:15:bc:63:0a:b1:58:ff:a6:4d:f4:9b:42:e9:90:37:de",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6VPOOKMdh/Js10G8JpELdeBaxT+qFI75Y95Isy2YAnznUcw2oRuF8GrVT7oknwlz7ljDPagSjPdh3EaxK5YAeuVfyjSvGYP+aNNNuCKdB3HsVsE7phCK9W/aRL8plA54413IMq0Xgfxm0Uu2IJsFf+pUzzmkHojzbdhCvSeSDHbhW8YwqxWP+mTfSbQumQN94=",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA-2XQSrUvmgR-6VPOOKMdh_Js10G8JpELdeBaxT-qFI75Y95Isy2YAnznUcw2oRuF8GrVT7oknwlz7ljDPagSjPdh3EaxK5YAeuVfyjSvGYP-aNNNuCKdB3HsVsE7phCK9W_aRL8plA54413IMq0Xgfxm0Uu2IJsFf-pUzzmkHojzbdhCvSeSDHbhW8YwqxWP-mTfSbQumQN94",
     "DbRbAqlQ955F7JM64Ygv1n0ky3IZwGcOtVwDqlH4n0btlDviiTDXfiXMcxrBaA+2XQSrUvmgR+6V\nPOOKMdh/Js10G8JpELdeBaxT+qFI75Y95Isy2YAnznUcw2oRuF8GrVT7oknwlz7ljDPagSjPdh3E\naxK5YAeuVfyjSvGYP+aNNNuCKdB3HsVsE7phCK9W/aRL8plA54413IMq0Xgfxm0Uu2IJsFf+pUzz\nmkHojzbdhCvSeSDHbhW8YwqxWP+mTfSbQumQN94="},
};

TEST(Codecs, MatchesPython) {
  for (const PythonRow& row : kPython) {
    SCOPED_TRACE(row.n);
    std::vector<unsigned char> data = Pattern(row.n);
    EXPECT_EQ(S(Binary2B16Str(data.data(), row.n)), row.hex);
    EXPECT_EQ(S(Binary2B16Str(data.data(), row.n, ':')), row.hexColon);
    EXPECT_EQ(S(Binary2B64Str(data.data(), row.n)), row.b64);
    EXPECT_EQ(S(Binary2B64UrlStr(data.data(), row.n)), row.b64url);
    // The separator is 0 here, so the breaks add to the length and replace nothing. At 57 bytes
    // the text is as wide as the line and must stay uncut.
    EXPECT_EQ(S(Binary2B64Str(data.data(), row.n, 0, 76, "\n")), row.b64Lines76);
    EXPECT_EQ(DecodeAll(B16, row.hexColon, row.n, ':'), Bytes(data));
    // The decoder gets no hint about the line width; it has to step over the line feeds by itself.
    EXPECT_EQ(DecodeAll(B64, row.b64Lines76, row.n), Bytes(data));
    EXPECT_EQ(DecodeAll(B64Url, row.b64url, row.n), Bytes(data));
  }
}

// ---- encoder layouts ----------------------------------------------------------------------------

TEST(Codecs, EncoderLayouts) {
  // One layout: input, separator, width and break text with the exact result. The input length
  // comes from strlen, so no row may contain a zero byte.
  struct Case {
    Codec codec;
    const char* data;
    char sep;
    unsigned width;
    const char* br;
    const char* text;
  };
  // Many rows sit on either side of a limit. Two Base64 groups with a blank need 4 + 1 + 4 = 9
  // characters, so width 9 holds two groups to a line, and three groups need 14, so width 14 cuts
  // nothing. In Base16 with ':' a width of 7 still holds only two bytes, since three need 8.
  const Case cases[] = {
      {B16, "\x01\xAB", ':', 0, "\r\n", "01:ab"},
      {B16, "\x01\xAB", ':', 3, "\r\n", "01\r\nab"},
      {B16, "\x01\xAB", 0, 2, "\r\n", "01ab"},  // a width of one unit cuts nothing
      {B16, "\x01\xAB", 0, 3, "\r\n", "01\r\nab"},
      {B16, "\x01\xAB", 0, 4, "\r\n", "01ab"},  // as wide as the text
      {B16, "\x01\x02\x03", ':', 5, "\n", "01:02\n03"},
      {B16, "\x01\x02\x03", ':', 7, "\n", "01:02\n03"},
      {B16, "\x01\x02\x03", ':', 8, "\n", "01:02:03"},
      {B16, "\x01\x02\x03", ':', 3, "", "010203"},  // the empty break takes the separator's place
      {B16, "\x01\x02\x03", 0, 3, "<br>", "01<br>02<br>03"},
      {B64, "abc", 0, 0, "\r\n", "YWJj"},
      {B64, "ab", 0, 0, "\r\n", "YWI="},
      {B64Url, "ab", 0, 0, "\r\n", "YWI"},
      {B64, "\xFB\xFF", 0, 0, "\r\n", "+/8="},
      {B64Url, "\xFB\xFF", 0, 0, "\r\n", "-_8"},
      {B64, "abcdefghi", ' ', 0, "\r\n", "YWJj ZGVm Z2hp"},
      {B64, "abcdefghi", ' ', 9, "\r\n", "YWJj ZGVm\r\nZ2hp"},
      {B64, "abcdefghi", ' ', 14, "\r\n", "YWJj ZGVm Z2hp"},
      {B64, "abcdefghi", 0, 4, "\r\n", "YWJjZGVmZ2hp"},
      {B64, "abcdefghi", 0, 5, "\r\n", "YWJj\r\nZGVm\r\nZ2hp"},
      {B64, "abcdefghi", 0, 11, "\r\n", "YWJjZGVm\r\nZ2hp"},
      {B64, "abcdefgh", 0, 11, "\r\n", "YWJjZGVm\r\nZ2g="},
      {B64Url, "abcdefgh", 0, 11, "\r\n", "YWJjZGVmZ2g"},  // the unpadded text is 11 long
      {B64Url, "abcdefgh", ':', 6, "|", "YWJj|ZGVm|Z2g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    unsigned n = static_cast<unsigned>(strlen(c.data));
    AnsiStr text = Encode(c.codec, c.data, n, c.sep, c.width, c.br);
    EXPECT_EQ(S(text), c.text);
    // Checks the reported length against the formula too, which ties ExpectedLength to texts
    // written out by hand before RoundTrips relies on it.
    EXPECT_EQ(text.GetLen(), ExpectedLength(c.codec, n, c.sep, c.width, c.br));
  }
}

// A null source and a length of zero are refused alike, with an empty text and
// ERROR_INVALID_PARAMETER. An empty result therefore needs a look at the last error, which is set
// to 0 before these calls so that an old code cannot pass for a new one.
TEST(Codecs, EncoderRefusals) {
  const unsigned char byte = 7;
  for (Codec codec : {B16, B64, B64Url}) {
    SetLastError(0);
    EXPECT_EQ(S(Encode(codec, nullptr, 3)), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(S(Encode(codec, &byte, 0)), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Without a cut the break text is never looked at; with one it must be there.
    EXPECT_EQ(S(Encode(codec, &byte, 1, 0, 0, nullptr)), codec == B16 ? "07" : codec == B64 ? "Bw==" : "Bw");
    SetLastError(0);
    // Twelve bytes give 24 characters in Base16 and 16 in the Base64 forms. Both exceed the width
    // of 5, which itself exceeds one unit, so a cut is due and the null break is refused.
    EXPECT_EQ(S(Encode(codec, "abcdefghijkl", 12, 0, 5, nullptr)), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

// A result beyond 32 bits is refused before a byte is read, so the source needs no such size here.
using CodecsOverflow = QivTest::RecordingSinkTest;

TEST_F(CodecsOverflow, ResultBeyond32Bits) {
  const unsigned char byte = 1;
  struct Case {
    Codec codec;
    unsigned n;
    char sep;
  };
  // 0x80000000 bytes at two digits each make exactly 2^32 characters, the first length that does
  // not fit. With ':' 0x55555556 bytes make 3 x 1431655766 - 1 = 2^32 + 1, while one byte less
  // would still fit. The Base64 rows have 1431655765 groups of 4 characters plus separators, far
  // beyond the limit.
  const Case cases[] = {{B16, 0x80000000u, 0}, {B16, 0x55555556u, ':'}, {B64, 0xFFFFFFFFu, ':'},
                        {B64Url, 0xFFFFFFFFu, ':'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    // The sink collects over the whole test, so it is emptied to count the events of this case
    // alone.
    sink_.events.clear();
    SetLastError(0);
    EXPECT_EQ(S(Encode(c.codec, &byte, c.n, c.sep)), "");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    // An overflow must be reported exactly once. The check is fatal because the next line reads
    // the first event.
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].id, 2u);
  }
}

// Random bytes of every length up to 300 under each layout the decoders can read back: the text has
// the stated length, no line is wider than asked, the breaks stand exactly where separators would,
// and decoding into a buffer of the exact size gives the bytes back.
TEST(Codecs, RoundTrips) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated from the traced
  // values alone.
  std::mt19937 random(20261216);
  const char seps[] = {0, ':', ' '};
  // The small widths straddle the unit sizes: 3 cuts Base16 but not Base64, 4 equals one Base64
  // group and so cuts nothing there, and 5 is the first width that does.
  const unsigned widths[] = {0, 3, 4, 5, 7, 10, 16, 64, 76};
  const char* const breaks[] = {"\r\n", "\n", ""};
  for (unsigned n = 0; n <= 300; ++n) {
    std::vector<unsigned char> data(n);
    for (auto& b : data) b = static_cast<unsigned char>(random());
    for (Codec codec : {B16, B64, B64Url}) {
      for (char sep : seps) {
        for (unsigned width : widths) {
          for (const char* br : breaks) {
            if (sep != 0 && *br == 0) continue;  // units would run together: not readable
            SCOPED_TRACE(testing::Message() << "codec " << codec << " n " << n << " sep '" << sep << "' width "
                                            << width << " break " << strlen(br));
            AnsiStr text = Encode(codec, data.data(), n, sep, width, br);
            std::string s = S(text);
            // The encoder refuses zero bytes and returns an empty text, and the decoder takes an
            // empty text as zero bytes, so the round trip still closes. The remaining checks do
            // not apply, as ExpectedLength with a separator would give -1 for no units.
            if (n == 0) {
              EXPECT_EQ(s, "");
              EXPECT_EQ(DecodeAll(codec, s, 0, sep), "");
              continue;
            }
            ASSERT_EQ(s.size(), ExpectedLength(codec, n, sep, width, br));
            // Shows that the terminator stands right at the stated length and that no zero byte
            // lies before it.
            ASSERT_EQ(strlen(text.GetStr()), s.size());
            // The same bytes without line breaks, as the reference for the checks on where the
            // breaks stand.
            std::string plain = S(Encode(codec, data.data(), n, sep));
            if (*br != 0) {
              // A break is added at the end so that the last line is also closed by one and the
              // loop measures it like the others.
              std::string lines = s + br;
              for (size_t at = 0, next; (next = lines.find(br, at)) != std::string::npos; at = next + strlen(br)) {
                // A width of one unit or less cuts nothing, so the text may then be wider than
                // asked and there is no bound to check.
                if (width > (codec == B16 ? 2u : 4u)) {
                  EXPECT_LE(next - at, width);
                }
              }
              if (sep != 0) {
                // Turning the breaks back into separators must restore the uncut text. This fails
                // if a separator is left before or after a break, or if a unit is split.
                EXPECT_EQ(Replace(s, br, std::string(1, sep)), plain);
              }
            }
            // An empty break gets here only without a separator, where cutting the text leaves no
            // trace.
            if (*br == 0) {
              EXPECT_EQ(s, plain);
            }
            ASSERT_EQ(DecodeAll(codec, s, n, sep), Bytes(data));
          }
        }
      }
    }
  }
}

// ---- decoder refusals ---------------------------------------------------------------------------

struct DecodeCase {
  // One decoder call and its outcome. The expected bytes are measured with strlen and so cannot
  // include a zero, and the message is compared only when the error is kErrorMessageCode.
  Codec codec;
  const char* text;
  char sep;
  unsigned size;
  bool ok;
  const char* bytes;  // the bytes in the buffer afterwards (written so far, on failure)
  DWORD error;        // last error on failure
  const char* message;
};

// Runs the rows through Decode and checks result, length, last error, message and buffer contents.
// Failures are checked as closely as successes, because callers may find the units before the
// fault already written to their buffer.
void RunDecodeCases(const DecodeCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const DecodeCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i << " '" << c.text << "'");
    // One byte more than the decoder is told of, so that the byte after the decoded ones can be
    // read even when they fill the whole room.
    std::vector<unsigned char> buffer(c.size + 1, 0);
    unsigned length = c.size;
    SetLastError(0);
    bool ok = Decode(c.codec, AnsiStr(c.text), buffer.data(), length, c.sep);
    ASSERT_EQ(ok, c.ok);
    unsigned expected = static_cast<unsigned>(strlen(c.bytes));
    if (ok) {
      EXPECT_EQ(length, expected);
    } else {
      EXPECT_EQ(length, c.size) << "a failed decode keeps the size";
      EXPECT_EQ(GetLastError(), c.error);
      if (c.error == kErrorMessageCode) {
        EXPECT_EQ(Message(), c.message);
      }
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), expected), c.bytes);
    EXPECT_EQ(buffer[expected], 0) << "nothing written after the bytes decoded";
  }
}

// The two kinds of failure in the tables: kMsg for a fault in the text, described by a message,
// and kShort for a buffer that is too small, where only the code is compared.
constexpr DWORD kMsg = kErrorMessageCode;
constexpr DWORD kShort = ERROR_INSUFFICIENT_BUFFER;

TEST(Codecs, Base16Decoding) {
  // The length is judged before the separator. After "01" in "01AB" two characters remain, fewer
  // than the three a separator and a byte need, so the length is reported; "01ABCD" leaves four,
  // so the 'A' at offset 2 is. A line break replaces the separator, hence the ':' that follows one
  // is read as a digit and refused.
  const DecodeCase cases[] = {
      {B16, "01:AB", ':', 8, true, "\x01\xAB", 0, ""},
      {B16, "01ab", 0, 2, true, "\x01\xAB", 0, ""},
      {B16, "aBcD", 0, 8, true, "\xAB\xCD", 0, ""},
      {B16, "", 0, 8, true, "", 0, ""},
      {B16, "\r\n", 0, 8, true, "", 0, ""},
      {B16, "01\r\nab\n", 0, 8, true, "\x01\xAB", 0, ""},
      {B16, "01:02\r\n03:04\r\n", ':', 8, true, "\x01\x02\x03\x04", 0, ""},
      {B16, "01-AB", ':', 8, false, "\x01", kMsg, "Unexpected character '-' at 2 (expected separator ':')"},
      {B16, "01ABCD", ':', 8, false, "\x01", kMsg, "Unexpected character 'A' at 2 (expected separator ':')"},
      {B16, "01AB", ':', 8, false, "\x01", kMsg, "Invalid length"},  // too short for a separator and a byte
      {B16, "01:", ':', 8, false, "\x01", kMsg, "Invalid length"},
      {B16, "01:A", ':', 8, false, "\x01", kMsg, "Invalid length"},
      {B16, "0", 0, 8, false, "", kMsg, "Invalid length"},
      {B16, "01 ", 0, 8, false, "\x01", kMsg, "Invalid length"},
      {B16, "010g", 0, 8, false, "\x01", kMsg, "Invalid base16 character 'g'"},
      {B16, "g0", 0, 8, false, "", kMsg, "Invalid base16 character 'g'"},
      {B16, "01\r\n:AB", ':', 8, false, "\x01", kMsg, "Invalid base16 character ':'"},
      {B16, "01ab", 0, 1, false, "\x01", kShort, ""},
      {B16, "01", 0, 0, false, "", kShort, ""},
  };
  RunDecodeCases(cases, std::size(cases));
}

TEST(Codecs, Base64Decoding) {
  // Padding counts only at the end of the last group, with nothing but line ends behind it. "YR=="
  // holds the values 24 and 17, that is 011000 010001; the first eight bits give 'a' and the other
  // four are dropped. A group is written whole or not at all: "YWJj" into two bytes writes
  // nothing, and "YWJjYWI=" into four leaves "abc" and one unused byte.
  const DecodeCase cases[] = {
      {B64, "YWI", 0, 8, true, "ab", 0, ""},
      {B64, "YWJj\r\n", 0, 8, true, "abc", 0, ""},
      {B64, "YWJj", 0, 3, true, "abc", 0, ""},
      {B64, "YQ==\r\n", 0, 8, true, "a", 0, ""},
      {B64, "YWJj\r\nYWI", 0, 8, true, "abcab", 0, ""},
      {B64, "YWJj\nYQ", 0, 8, true, "abca", 0, ""},
      {B64, "YWJj:YWJj:YQ==", ':', 8, true, "abcabca", 0, ""},
      {B64, "YWJj\r\nYWJj:YWI", ':', 8, true, "abcabcab", 0, ""},
      {B64, "", 0, 8, true, "", 0, ""},
      {B64, "\r\n\n", 0, 8, true, "", 0, ""},
      {B64, "YR==", 0, 8, true, "a", 0, ""},  // the low bits of the last group are not checked
      {B64, "YW=J", 0, 8, false, "", kMsg, "Invalid base64 character '='"},
      {B64, "YQ===", 0, 8, false, "", kMsg, "Invalid base64 character '='"},
      {B64, "YWJjYQ==YWJj", 0, 16, false, "abc", kMsg, "Invalid base64 character '='"},
      {B64, "Y", 0, 8, false, "", kMsg, "Invalid length"},
      {B64, "YWJjY", 0, 8, false, "abc", kMsg, "Invalid length"},
      {B64, "YWJj:", ':', 8, false, "abc", kMsg, "Invalid length"},
      {B64, "YWJj-YWJj", ':', 8, false, "abc", kMsg, "Unexpected character '-' at 4 (expected separator ':')"},
      {B64, "YWJjYWJj", ':', 8, false, "abc", kMsg, "Unexpected character 'Y' at 4 (expected separator ':')"},
      {B64, "YWJ!", 0, 8, false, "", kMsg, "Invalid base64 character '!'"},
      {B64, "-_8", 0, 8, false, "", kMsg, "Invalid base64 character '-'"},
      {B64Url, "-_8", 0, 8, true, "\xFB\xFF", 0, ""},
      {B64Url, "+/8=", 0, 8, false, "", kMsg, "Invalid base64 character '+'"},
      {B64, "+/8=", 0, 8, true, "\xFB\xFF", 0, ""},
      {B64, "YWJj", 0, 2, false, "", kShort, ""},
      {B64, "YWJjYWJj", 0, 4, false, "abc", kShort, ""},
      {B64, "YWJjYWI=", 0, 4, false, "abc", kShort, ""},
      {B64, "YWJjYQ", 0, 3, false, "abc", kShort, ""},
  };
  RunDecodeCases(cases, std::size(cases));
}

// Long texts go through whole groups in bulk: a fault anywhere in them (a wrong byte, padding, a
// buffer that ends) must still stop at its own group, with the groups before it decoded and nothing
// written behind them, and line ends between groups must still be stepped over.
TEST(Codecs, Base64FaultsInLongTexts) {
  const std::vector<unsigned char> data = Pattern(96);  // 32 groups
  const std::string good = S(Encode(B64, data.data(), 96));
  ASSERT_EQ(good.size(), 128u);
  for (Codec codec : {B64, B64Url}) {
    const std::string text = codec == B64 ? good : S(Encode(B64Url, data.data(), 96));
    for (unsigned at = 0; at < text.size(); ++at) {
      // The four stand for different cases: two bytes outside both alphabets, padding in the wrong
      // place, and a line end inside a group.
      for (char bad : {'!', '=', '\r', '*'}) {
        // A line end where a group starts is stepped over, and the last byte may be padding or a
        // line end: those are no faults.
        if ((bad == '\r' && at % 4 == 0) || ((bad == '=' || bad == '\r') && at + 1 == text.size())) continue;
        SCOPED_TRACE(testing::Message() << "codec " << codec << " byte " << int(bad) << " at " << at);
        std::string broken = text;
        broken[at] = bad;
        std::vector<unsigned char> buffer(97, 0);
        unsigned length = 96;
        ASSERT_FALSE(Decode(codec, AnsiStr(broken.c_str()), buffer.data(), length));
        EXPECT_EQ(length, 96u);
        EXPECT_EQ(GetLastError(), kErrorMessageCode);
        // A line end stands only between groups; inside one it is a wrong byte like any other.
        EXPECT_EQ(Message(), std::string("Invalid base64 character '") + bad + "'");
        // The division comes first, to count whole groups: a fault at offset 9 lies in the third
        // group, so 9 / 4 x 3 = 6 bytes were decoded before it. The good characters ahead of the
        // fault in its own group produce no output.
        const unsigned whole = at / 4 * 3;
        EXPECT_EQ(Bytes(std::vector<unsigned char>(buffer.begin(), buffer.begin() + whole)),
                  Bytes(std::vector<unsigned char>(data.begin(), data.begin() + whole)));
        EXPECT_EQ(buffer[whole], 0) << "nothing written behind the groups before the fault";
      }
    }
  }
  // Tries each size that is too small for the 96 bytes. At size 0 the guard byte keeps the pointer
  // valid, so the refusal is for lack of room and not for a null buffer.
  for (unsigned size = 0; size < 96; ++size) {
    SCOPED_TRACE(testing::Message() << "buffer of " << size);
    std::vector<unsigned char> buffer(size + 1, 0xCC);
    unsigned length = size;
    SetLastError(0);
    ASSERT_FALSE(B64Str2Binary(AnsiStr(good.c_str()), buffer.data(), length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, size);
    // The part of the buffer that is too small for a group stays unused: of 95 bytes 93 are filled
    // and the last two keep their fill value.
    const unsigned whole = size / 3 * 3;
    EXPECT_EQ(Bytes(std::vector<unsigned char>(buffer.begin(), buffer.begin() + whole)),
              Bytes(std::vector<unsigned char>(data.begin(), data.begin() + whole)));
    EXPECT_EQ(buffer[whole], 0xCC) << "nothing written past the last whole group";
  }
  // Line ends between any groups, one or several, and at the end.
  for (unsigned every = 1; every <= 9; ++every) {
    std::string lines;
    for (unsigned g = 0; g < 32; ++g) {
      lines += good.substr(g * 4, 4);
      // Mixes a usual line end with a run that has an empty line and a lone carriage return,
      // depending on whether the group number is odd. The text ends with a line end only when the
      // step divides 32; for the other steps the last group closes it.
      if ((g + 1) % every == 0) lines += g % 2 ? "\r\n" : "\n\n\r";
    }
    EXPECT_EQ(DecodeAll(B64, lines, 96), Bytes(data)) << lines;
  }
}

// The text is empty, so nothing would be written, and still the null pointer is refused and the
// length left at 5.
TEST(Codecs, NullBuffer) {
  for (Codec codec : {B16, B64, B64Url}) {
    unsigned length = 5;
    SetLastError(0);
    EXPECT_FALSE(Decode(codec, AnsiStr(""), nullptr, length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(length, 5u);
  }
}

// ---- in-place hexadecimal -----------------------------------------------------------------------

TEST(Codecs, Binary2HexFlags) {
  struct Case {
    unsigned char byte;
    bool reverse;
    bool invert;
    const char* text;
  };
  // Reversing mirrors the bits within a byte and inverting flips them. 0x12 is 00010010, mirrored
  // 01001000, hence "48"; 0xA5 is its own mirror image. With both flags 0xF0 becomes 0x0F and then
  // 0xF0 again.
  const Case cases[] = {
      {0x01, false, false, "01"}, {0x01, true, false, "80"}, {0x01, false, true, "fe"}, {0x01, true, true, "7f"},
      {0x12, true, false, "48"},  {0xA5, true, false, "a5"}, {0xF0, true, true, "f0"},  {0x0F, false, true, "f0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text replaces the bytes in the same buffer, so n bytes need room for 2n + 1 characters.
    // Here that is one byte, its second digit and the terminator.
    char buffer[3] = {static_cast<char>(c.byte), 'x', 'x'};
    EXPECT_EQ(Binary2Hex(buffer, 1, c.reverse, c.invert), buffer);
    EXPECT_STREQ(buffer, c.text);
  }
  char many[9] = {'\x01', '\x23', '\xAB', '\xFF', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_STREQ(Binary2Hex(many, 4, false, false), "0123abff");
  // For zero bytes only the terminator is written, so a buffer of one character is enough.
  char none[1] = {'x'};
  EXPECT_STREQ(Binary2Hex(none, 0, true, true), "");
  EXPECT_EQ(Binary2Hex(nullptr, 4, false, false), nullptr);
  EXPECT_EQ(Hex2Binary(nullptr, false, false), nullptr);
}

// Every byte value under every flag pair: Hex2Binary undoes Binary2Hex.
TEST(Codecs, HexInPlaceRoundTrip) {
  for (int flags = 0; flags < 4; ++flags) {
    bool reverse = (flags & 1) != 0;
    bool invert = (flags & 2) != 0;
    SCOPED_TRACE(flags);
    // Holds the 256 bytes at first and their 512 digits with the terminator afterwards. The fill
    // is not zero, so the strlen check below depends on the terminator that Binary2Hex writes.
    std::vector<char> buffer(2 * 256 + 1, 'x');
    for (int i = 0; i < 256; ++i) buffer[i] = static_cast<char>(i);
    Binary2Hex(buffer.data(), 256, reverse, invert);
    ASSERT_EQ(strlen(buffer.data()), 512u);
    if (!reverse && !invert) {
      EXPECT_EQ(std::string(buffer.data(), 6), "000102");
    }
    // The returned pointer is not looked at here. The last error, cleared now and still 0
    // afterwards, shows that no digit was refused.
    SetLastError(0);
    Hex2Binary(buffer.data(), reverse, invert);
    EXPECT_EQ(GetLastError(), 0u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(static_cast<unsigned char>(buffer[i]), i);
  }
}

TEST(Codecs, Hex2BinaryDigits) {
  struct Case {
    const char* text;
    bool reverse;
    bool invert;
    const char* bytes;
    const char* message;  // empty: none set
  };
  const Case cases[] = {
      {"01AbfF", false, false, "\x01\xAB\xFF", ""},
      {"80", true, false, "\x01", ""},
      {"fe", false, true, "\x01", ""},
      {"7f", true, true, "\x01", ""},
      {"abc", false, false, "\xAB", ""},  // the single last digit is ignored
      // A bad digit stops the conversion: the bytes before it stay, the rest of the text is untouched.
      {"g1", false, false, "", "Invalid base16 character 'g'"},
      {"1g", false, false, "", "Invalid base16 character 'g'"},
      {"zy", false, false, "", "Invalid base16 character 'z'"},
      {"01g1ff", false, false, "\x01", "Invalid base16 character 'g'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // The conversion overwrites its input, so each case works on a writable copy, closed by a zero
    // because Hex2Binary is given no length.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    SetLastError(0);
    // A bad digit is signalled by a null result even though the bytes before it have been
    // converted.
    EXPECT_EQ(Hex2Binary(buffer.data(), c.reverse, c.invert), *c.message != 0 ? nullptr : buffer.data());
    size_t n = strlen(c.bytes);
    EXPECT_EQ(std::string(buffer.data(), n), c.bytes);
    // The rest of the buffer must still hold the old text, which also means that no terminator
    // follows the bytes. The caller has to derive their number from the length of the text.
    EXPECT_EQ(std::string(buffer.data() + n, text.size() - n), text.substr(n)) << "nothing written after the bytes";
    if (*c.message != 0) {
      EXPECT_EQ(GetLastError(), kErrorMessageCode);
      EXPECT_EQ(Message(), c.message);
    } else {
      EXPECT_EQ(GetLastError(), 0u);
    }
  }
}

// The system's own encoder as the reference: basenc without line breaks; its Base16 is upper case
// and its base64url padded, where ours are lower case and unpadded.
std::string Basenc(const char* form, const std::string& bytes) {
  // mkstemp writes the chosen name into this array, so it must be writable and not a pointer to a
  // literal.
  char path[] = "/tmp/qiv_codecs_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "(no file)";
  // The stream takes over the descriptor, so the fclose below closes both. It also flushes the
  // data, which has to be in the file before the command reads it.
  FILE* file = fdopen(fd, "wb");
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  // The option -w0 turns off line wrapping, so the output compares directly with text encoded at
  // width 0.
  const std::string command = std::string("basenc -w0 ") + form + " " + path;
  std::string out;
  // If the command cannot run, the output stays empty and the comparisons for the lengths above
  // zero fail.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
    // Waits for the command to end, so the file is removed only after it has been read.
    pclose(pipe);
  }
  remove(path);
  return out;
}

TEST(Codecs, AgreeWithBasenc) {
  std::mt19937 random(4648);
  // The short lengths cover the remainders of a Base64 group. The longest, 4099 bytes, gives 8198
  // hexadecimal digits, more than one read of the pipe can take. At 0 both sides are empty: ours
  // because the encoder refuses, the other because there is nothing to print.
  for (unsigned length : {0u, 1u, 2u, 3u, 4u, 5u, 31u, 32u, 33u, 255u, 1000u, 4099u}) {
    SCOPED_TRACE(length);
    std::string bytes(length, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::string hex = Basenc("--base16", bytes);
    for (char& c : hex) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string url = Basenc("--base64url", bytes);
    while (!url.empty() && url.back() == '=') url.pop_back();
    EXPECT_EQ(std::string(Binary2B16Str(bytes.data(), length, 0, 0, nullptr).GetStr()), hex);
    EXPECT_EQ(std::string(Binary2B64Str(bytes.data(), length, 0, 0, nullptr).GetStr()), Basenc("--base64", bytes));
    EXPECT_EQ(std::string(Binary2B64UrlStr(bytes.data(), length, 0, 0, nullptr).GetStr()), url);
  }
}

// ---- Base36 -------------------------------------------------------------------------------------

TEST(Codecs, EncodeB36FixedWidths) {
  // The argument type picks the overload and with it a fixed number of digits, just enough for the
  // largest value: 4, 7 or 13. Shorter numbers are filled with zeros on the left. 1234 is 34 x 36
  // + 10, so its digits are 'y' and 'a' and the text is "00ya".
  EXPECT_EQ(S(EncodeB36(static_cast<unsigned short>(35))), "000z");
  EXPECT_EQ(S(EncodeB36(static_cast<unsigned short>(0))), "0000");
  EXPECT_EQ(S(EncodeB36(static_cast<unsigned short>(1234))), "00ya");
  EXPECT_EQ(S(EncodeB36(static_cast<unsigned short>(65535))), "1ekf");
  EXPECT_EQ(S(EncodeB36(0u)), "0000000");
  EXPECT_EQ(S(EncodeB36(123456789u)), "021i3v9");
  EXPECT_EQ(S(EncodeB36(0xFFFFFFFFu)), "1z141z3");
  EXPECT_EQ(S(EncodeB36(static_cast<uint64_t>(0))), "0000000000000");
  EXPECT_EQ(S(EncodeB36(static_cast<uint64_t>(0x0123456789ABCDEFull))), "00mf9g063v08f");
  EXPECT_EQ(S(EncodeB36(static_cast<uint64_t>(0xFFFFFFFFFFFFFFFFull))), "3w5e11264sgsf");
}

// Checks one integer width: the text has the fixed number of digits, and reads back to the same
// value in lower and in upper case.
template <class T>
void CheckB36RoundTrips(unsigned digits, std::mt19937_64& random) {
  for (int i = 0; i < 2000; ++i) {
    // The shift varies the magnitude, so that small numbers with many leading zeros occur as well
    // as large ones; at a shift of 63 only 0 or 1 is left. The cast then keeps the low bits that
    // fit the type.
    T v = static_cast<T>(random() >> (i % 64));
    AnsiStr text = EncodeB36(v);
    ASSERT_EQ(text.GetLen(), digits);
    T back = 0;
    ASSERT_TRUE(DecodeB36(text.GetStr(), back, nullptr));
    ASSERT_EQ(back, v);
    std::string upper = S(text);
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Cleared again so that the upper case read cannot pass on the value left by the first one.
    back = 0;
    ASSERT_TRUE(DecodeB36(upper.c_str(), back, nullptr));
    ASSERT_EQ(back, v);
  }
}

TEST(Codecs, B36RoundTrips) {
  std::mt19937_64 random(36);
  CheckB36RoundTrips<unsigned short>(4, random);
  CheckB36RoundTrips<unsigned int>(7, random);
  CheckB36RoundTrips<uint64_t>(13, random);
}

TEST(Codecs, DecodeB36) {
  // One read of the 16-bit form. withEnd decides whether an end pointer is passed, and endOffset
  // is where it must then point, counted from the start of the text including leading blanks.
  struct Case {
    const char* text;
    bool withEnd;
    bool ok;
    uint64_t value;      // of the 16-bit form
    unsigned endOffset;  // with an end pointer
    DWORD error;
    const char* message;
  };
  // Without an end pointer only blanks may follow the four digits, so the fifth digit of "00001"
  // is refused. With one, reading stops there: "  000z," ends at 2 + 4 = 6. A number of fewer
  // digits must reach the end of the text in either case. "1EKF" is 65535, the largest value that
  // fits.
  const Case cases[] = {
      {"Z", false, true, 35, 0, 0, ""},
      {"000z", false, true, 35, 0, 0, ""},
      {" \t000z \r\n", false, true, 35, 0, 0, ""},
      {"1EKF", false, true, 65535, 0, 0, ""},
      {"zzzz", false, false, 0, 0, ERROR_ARITHMETIC_OVERFLOW, ""},  // 36^4 - 1 is beyond 16 bits
      {"1EKG", false, false, 0, 0, ERROR_ARITHMETIC_OVERFLOW, ""},  // 65536
      {"00001", false, false, 0, 0, kMsg, "Invalid base36 character '1'"},
      {"00001", true, true, 0, 4, 0, ""},
      {"  0z,", true, false, 0, 0, kMsg, "Invalid base36 character ','"},
      {"  000z,", true, true, 35, 6, 0, ""},
      {"0!", false, false, 0, 0, kMsg, "Invalid base36 character '!'"},
      // Short forms end with the text: a short number followed by anything is not read.
      {"z ", false, false, 0, 0, kMsg, "Invalid base36 character ' '"},
      {"", false, false, 0, 0, ERROR_INVALID_PARAMETER, ""},
      {" \t\n", true, false, 0, 0, ERROR_INVALID_PARAMETER, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value that no row expects, so both a missed write on success and a stray write on failure
    // are noticed.
    unsigned short value = 777;
    const char* end = nullptr;
    SetLastError(0);
    bool ok = DecodeB36(c.text, value, c.withEnd ? &end : nullptr);
    ASSERT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(value, c.value);
      if (c.withEnd) {
        EXPECT_EQ(end, c.text + c.endOffset);
      }
    } else {
      EXPECT_EQ(value, 777) << "a failed read leaves the value";
      EXPECT_EQ(GetLastError(), c.error);
      if (c.error == kErrorMessageCode) {
        EXPECT_EQ(Message(), c.message);
      }
    }
  }
  unsigned short value16 = 1;
  SetLastError(0);
  EXPECT_FALSE(DecodeB36(nullptr, value16, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(value16, 1);
}

// The wider forms read their own number of digits; beyond their width they fail and keep the value.
TEST(Codecs, DecodeB36Widths) {
  unsigned int v32 = 5;
  const char* end = nullptr;
  EXPECT_FALSE(DecodeB36("zzzzzzz", v32, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ARITHMETIC_OVERFLOW));
  EXPECT_EQ(v32, 5u);
  EXPECT_TRUE(DecodeB36("1z141z3", v32, nullptr));
  EXPECT_EQ(v32, 0xFFFFFFFFu);
  EXPECT_FALSE(DecodeB36("1z141z4", v32, nullptr));
  // Seven digits are taken, "0000001", which is 1, and the end pointer is left on the eighth. The
  // same text is refused below without an end pointer, since a digit then remains unread.
  EXPECT_TRUE(DecodeB36("00000011", v32, &end));
  EXPECT_EQ(v32, 1u);
  EXPECT_STREQ(end, "1");
  EXPECT_FALSE(DecodeB36("00000011", v32, nullptr));
  uint64_t v64 = 0;
  EXPECT_FALSE(DecodeB36("zzzzzzzzzzzzz", v64, nullptr));
  EXPECT_EQ(v64, 0u);
  EXPECT_FALSE(DecodeB36("3W5E11264SGSG", v64, nullptr));
  EXPECT_TRUE(DecodeB36("3W5E11264SGSF", v64, nullptr));
  EXPECT_EQ(v64, 0xFFFFFFFFFFFFFFFFull);
  // The thirteen zeros fill the 64-bit width, so the value is 0 and the '1' after them is not part
  // of the number.
  EXPECT_TRUE(DecodeB36("00000000000001x", v64, &end));
  EXPECT_EQ(v64, 0u);
  EXPECT_STREQ(end, "1x");
}

}  // namespace
