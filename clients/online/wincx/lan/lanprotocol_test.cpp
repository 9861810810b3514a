// The texts of the LAN exchange: peer URLs, the token against an independent HMAC, the ETag, the
// arguments, and agreement with another process.
#include "clients/online/wincx/lan/lanprotocol.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "clients/common/testing/toolprocess.h"

namespace {

using CX::LanTokenUse;
using QivGuiBase::AnsiStr;

// Returns what the command writes to standard output, without the line ends at its tail. The exit
// status is not looked at: a missing tool shows up as an empty or different text, which then fails
// the comparison in the test.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // Longer output arrives in pieces of at most 255 characters, which the loop joins.
  char buffer[256];
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The HMAC-SHA-256 in base 64 as openssl computes it.
std::string OpensslHmac(const std::string& hexKey, const std::string& message) {
  // printf with %s adds no newline, so exactly the message is hashed. The message stands in single
  // quotes for the shell and therefore must not contain one. The -w0 option keeps base64 from
  // wrapping its output.
  return Run("printf '%s' '" + message + "' | openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hexKey +
             " -binary | base64 -w0");
}
std::string OpensslSha1(const std::string& text) {
  // With -r openssl prints the digest first and the input's name after it; cut keeps the digest.
  // It is lower-case hexadecimal, so the comparisons also pin the letter case of the ETag.
  return Run("printf '%s' '" + text + "' | openssl dgst -sha1 -r | cut -d' ' -f1");
}

// Copies by length, so a null character inside the text would show up in a comparison instead of
// ending it early.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(LanPeerUrl, AddressPortAndPartsInTheirPlaces) {
  // The rows vary address, port, kind and third part; the first two parts stay the same. The
  // second row shows that a zone's percent sign in the address is not escaped, the last that a
  // slash in the third part is.
  const struct {
    const char* address;
    const char* port;
    const char* kind;
    const char* third;
    const char* expected;
  } cases[] = {
      {"192.0.2.7", "6789", "ack", "", "https://192.0.2.7:6789/ack/W%201/2026-12-19T08%3A00%3A00%2B01%3A00"},
      {"fe80::1%eth0", "6789", "get", "", "https://[fe80::1%eth0]:6789/get/W%201/2026-12-19T08%3A00%3A00%2B01%3A00"},
      {"192.0.2.7", "", "get", "", "https://192.0.2.7/get/W%201/2026-12-19T08%3A00%3A00%2B01%3A00"},
      {"::1", "", "iam", "c/1", "https://[::1]/iam/W%201/2026-12-19T08%3A00%3A00%2B01%3A00/c%2F1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S(CX::MakeLanPeerUrl(AnsiStr(c.address), AnsiStr(c.port), c.kind, AnsiStr("W 1"),
                                   AnsiStr("2026-12-19T08:00:00+01:00"), AnsiStr(c.third))),
              c.expected)
        << c.address;
  }
}

TEST(LanToken, IsTheHmacOfTheUnchangedDateUnderTheDecodedSecretAndDiffersByUse) {
  // 32 digits, so a key of 16 bytes. Openssl gets the same digits through hexkey, which makes the
  // test fail if the digits themselves were used as the key.
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  const std::string date = "2026-12-19T08:00:00+01:00";
  const AnsiStr ack =
      CX::MakeLanToken(LanTokenUse::Ack, AnsiStr(key.c_str()), AnsiStr("W1"), AnsiStr(date.c_str()), AnsiStr("10.0.0.1"),
                       AnsiStr("10.0.0.2"));
  const AnsiStr get =
      CX::MakeLanToken(LanTokenUse::Get, AnsiStr(key.c_str()), AnsiStr("W1"), AnsiStr(date.c_str()), AnsiStr("10.0.0.1"),
                       AnsiStr("10.0.0.2"));
  EXPECT_EQ(S(ack), OpensslHmac(key, "ack-W1-" + date + "-10.0.0.1-10.0.0.2"));
  EXPECT_EQ(S(get), OpensslHmac(key, "get-W1-" + date + "-10.0.0.1-10.0.0.2"));
  // Everything but the use is equal here, so the difference comes from the ack or get at the front
  // of the message alone.
  EXPECT_NE(S(ack), S(get));
  // Requester and holder in their places: swapped, the token is another.
  EXPECT_NE(S(get), S(CX::MakeLanToken(LanTokenUse::Get, AnsiStr(key.c_str()), AnsiStr("W1"), AnsiStr(date.c_str()),
                                       AnsiStr("10.0.0.2"), AnsiStr("10.0.0.1"))));
}

TEST(LanToken, ASecretThatGivesNoBytesGivesNoTokenAndNothingMatchesIt) {
  // The empty secret is refused by the length check, the other two by the decoding: XYZ holds
  // letters that are not hexadecimal digits, and a single 0 is half a byte.
  for (const char* secret : {"", "XYZ", "0"}) {
    const AnsiStr token = CX::MakeLanToken(LanTokenUse::Get, AnsiStr(secret), AnsiStr("W1"), AnsiStr("2026-12-19T08:00:00Z"),
                                           AnsiStr("a"), AnsiStr("b"));
    EXPECT_EQ(token.GetLen(), 0u) << secret;
    // Both texts are empty and would compare equal; the length check in LanTokenMatches is what
    // refuses them.
    EXPECT_FALSE(CX::LanTokenMatches(token, AnsiStr(""))) << secret;
  }
}

TEST(LanETag, TheQuotedDigestOfTheWsidAndTheDatesFields) {
  // Each field below ten must be padded with a zero: February 3rd, 04:05:06 gives 20260203040506
  // after the wsid.
  EXPECT_EQ(S(CX::MakeLanETag(AnsiStr("W1"), AnsiStr("2026-02-03T04:05:06Z"))),
            "\"" + OpensslSha1("W120260203040506") + "\"");
  // The zone is not applied: the fields as written.
  EXPECT_EQ(S(CX::MakeLanETag(AnsiStr("W1"), AnsiStr("2026-02-03T04:05:06+01:00"))),
            S(CX::MakeLanETag(AnsiStr("W1"), AnsiStr("2026-02-03T04:05:06Z"))));
  // Besides texts that are no date at all, a month of 13 and an hour of 25 must be refused by the
  // parser, so that no ETag is made from fields out of range.
  for (const char* bad : {"", "yesterday", "2026-13-01T00:00:00Z", "2026-02-03T25:00:00Z"})
    EXPECT_EQ(CX::MakeLanETag(AnsiStr("W1"), AnsiStr(bad)).GetLen(), 0u) << bad;
}

// Both sides of the limit: 99 becomes 1999, while 100 is kept and written as 0100.
TEST(LanETag, AYearBelow100CountsFrom1900) {
  EXPECT_EQ(S(CX::MakeLanETagOfFields(AnsiStr("W1"), 99, 12, 31, 23, 59, 58)),
            "\"" + OpensslSha1("W119991231235958") + "\"");
  EXPECT_EQ(S(CX::MakeLanETagOfFields(AnsiStr("W1"), 100, 1, 2, 3, 4, 5)), "\"" + OpensslSha1("W101000102030405") + "\"");
}

TEST(LanArguments, WrittenAndReadBackOneByOne) {
  AnsiStr text;
  QivGuiBase::KVMap first;
  // The quotes inside the value are escaped twice, once by JSON and once by the argument quoting,
  // so reading it back shows that both layers are undone in the right order.
  first.Set(AnsiStr("wsid"), QivGuiBase::Val(AnsiStr("W \"1\"")));
  first.Set(AnsiStr("date"), QivGuiBase::Val(AnsiStr("2026-12-19T08:00:00Z")));
  CX::AppendCommandLineValue(text, QivGuiBase::Val(first));
  QivGuiBase::KVMap second;
  second.Set(AnsiStr("addr"), QivGuiBase::Val(AnsiStr("fe80::1")));
  CX::AppendCommandLineValue(text, QivGuiBase::Val(second));
  // One blank between the two quoted objects, none before the first.
  EXPECT_EQ(S(text).rfind("\"{", 0), 0u) << S(text);
  EXPECT_NE(S(text).find("}\" \"{"), std::string::npos) << S(text);

  QivGuiBase::KVMap read;
  ASSERT_TRUE(CX::NextJsonArgument(text, read));
  EXPECT_EQ(S(CX::LanField(read, "wsid")), "W \"1\"");
  EXPECT_EQ(S(CX::LanField(read, "date")), "2026-12-19T08:00:00Z");
  // The first call cut its argument off the front of the text, so the same call now yields the
  // second object.
  ASSERT_TRUE(CX::NextJsonArgument(text, read));
  EXPECT_EQ(S(CX::LanField(read, "addr")), "fe80::1");
  // The map is replaced and not merged: the wsid of the first object must be gone.
  EXPECT_EQ(CX::LanField(read, "wsid").GetLen(), 0u);
  EXPECT_FALSE(CX::NextJsonArgument(text, read));
}

TEST(LanArguments, OnlyADictionaryWithEntriesIsAnArgument) {
  // In turn: no argument, a dictionary without entries, an array, a number, text that does not
  // parse, and an argument that is present but empty.
  for (const char* text : {"", "\"{}\"", "\"[1]\"", "\"7\"", "\"{no json\"", "\"\""}) {
    AnsiStr rest(text);
    QivGuiBase::KVMap read;
    EXPECT_FALSE(CX::NextJsonArgument(rest, read)) << text;
  }
  // A field of another type reads as empty.
  AnsiStr rest("\"{\\\"port\\\":6789}\"");
  QivGuiBase::KVMap read;
  ASSERT_TRUE(CX::NextJsonArgument(rest, read));
  // The number is not converted: the result is empty and not 6789.
  EXPECT_EQ(CX::LanField(read, "port").GetLen(), 0u);
}

// Another process (the UI stand-in) computes the same token and ETag.
TEST(LanToken, TwoProcessesAgree) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  // Waits for the tool to announce its window before the first command is sent.
  ASSERT_NE(ui.ReadWindow(), nullptr);
  const AnsiStr token = CX::MakeLanToken(LanTokenUse::Ack, AnsiStr("A1B2C3D4"), AnsiStr("W7"),
                                         AnsiStr("2026-12-19T08:00:00Z"), AnsiStr("127.0.0.1"), AnsiStr("127.0.0.2"));
  // The same values in the same order as in the call above; the tool answers with the command's
  // name, a blank and the token.
  ASSERT_TRUE(ui.Send("lantoken ack A1B2C3D4 W7 2026-12-19T08:00:00Z 127.0.0.1 127.0.0.2"));
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "lantoken " + S(token));
  ASSERT_TRUE(ui.Send("lanetag W7 2026-12-19T08:00:00Z"));
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "lanetag " + S(CX::MakeLanETag(AnsiStr("W7"), AnsiStr("2026-12-19T08:00:00Z"))));
}

}  // namespace
