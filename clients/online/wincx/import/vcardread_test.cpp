#include "clients/online/wincx/import/vcardread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/testing/tracelines.h"
#include "clients/online/wincx/import/vcardtesting.h"

namespace {

using vcardtest::ImageMap;
using vcardtest::ImageText;
using vcardtest::Member;
using vcardtest::Named;
using vcardtest::Tagged;
using vcardtest::VCard;

class VCardRead : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
  }
};

size_t VCardOccurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(VCardRead, LinesFillTheRowsThatSelectThem) {
  const std::string adrHome = Named(0x1F, 0x801A);
  const std::string email1 = Named(0x1F, 0x8083);
  const std::string email3 = Named(0x1F, 0x80A3);
  const std::string birthday = Named(0x40, 0x80DE);
  struct Expect {
    std::string key;
    std::string value;  // JSON, or "<absent>"
  };
  struct Case {
    std::vector<const char*> lines;
    std::vector<Expect> expected;
  };
  const Case cases[] = {
      {{"TEL;TYPE=WORK:1", "TEL;TYPE=WORK:2", "TEL:3"},
       {{"M3A08001F", "\"1\""}, {"M3A1B001F", "\"2\""}, {"M3A1F001F", "\"3\""}, {"M3A09001F", "\"\""}}},
      {{"TEL;TYPE=WORK,FAX:4"}, {{"M3A08001F", "\"4\""}, {"M3A24001F", "\"4\""}, {"M3A1B001F", "\"\""}}},
      {{"TEL;TYPE=\"fax,work\":5"}, {{"M3A08001F", "\"5\""}, {"M3A24001F", "\"5\""}}},
      {{"TEL;TYPE=FAX;TYPE=HOME:6"}, {{"M3A25001F", "\"6\""}, {"M3A09001F", "\"6\""}, {"M3A1F001F", "\"\""}}},
      {{"TEL;WORK:7"}, {{"M3A08001F", "\"\""}, {"M3A1F001F", "\"7\""}}},
      {{"ORG:Acme;Sales"}, {{"M3A16001F", "\"Acme\""}, {"M3A18001F", "\"Sales\""}}},
      {{"ORG:Acme;;Sales"}, {{"M3A16001F", "\"Acme\""}, {"M3A18001F", "\"Sales\""}}},
      {{"ORG:Acme"}, {{"M3A16001F", "\"Acme\""}, {"M3A18001F", "\"\""}}},
      {{"ADR;TYPE=HOME:;;Main St 1;Springfield;;12345;USA"},
       {{"M3A5E001F", "\"\""},
        {"M3A5D001F", "\"Main St 1\""},
        {"M3A59001F", "\"Springfield\""},
        {"M3A5C001F", "\"\""},
        {"M3A5B001F", "\"12345\""},
        {"M3A5A001F", "\"USA\""},
        {adrHome, "\"Main St 1\\r\\n12345 Springfield\\r\\nUSA\""},
        {Named(0x1F, 0x801B), "\"\""},
        {"M3A63001F", "\"\""}}},
      {{"ADR;TYPE=HOME:PO 9;;;;IL;;"}, {{adrHome, "\"PO 9\\r\\nIL\""}}},
      {{"ADR;TYPE=HOME:;;;;;12345;"}, {{adrHome, "\"12345\""}}},
      {{"ADR;TYPE=HOME:;;;;;;USA"}, {{adrHome, "\"USA\""}}},
      {{"ADR;TYPE=HOME:;Ext;;;;;"}, {{"M3A5D001F", "\"Ext\""}, {adrHome, "\"\""}}},
      {{"ADR;TYPE=WORK:;;W;;;;", "ADR:;;O;;;;"},
       {{Named(0x1F, 0x8045), "\"W\""}, {"M3A63001F", "\"O\""}, {Named(0x1F, 0x801C), "\"O\""}}},
      {{"N:Doe;John;Q;Dr.;Jr."},
       {{"M3A11001F", "\"Doe\""}, {"M3A06001F", "\"John\""}, {"M3A44001F", "\"Q\""}, {"M3A45001F", "\"Dr.\""},
        {"M3A05001F", "\"Jr.\""}}},
      {{"N:Doe"}, {{"M3A11001F", "\"Doe\""}, {"M3A06001F", "\"\""}, {"M3A05001F", "\"\""}}},
      {{"BDAY:1990-05-17"}, {{"M3A420040", "\"1990-05-17T00:00:00\""}, {birthday, "\"1990-05-17T00:00:00\""}}},
      {{"BDAY:May 17"}, {{"M3A420040", "<absent>"}, {birthday, "<absent>"}}},
      {{"BDAY:1990-05-17xyz"}, {{"M3A420040", "<absent>"}}},
      {{"X-MS-ANNIVERSARY:2001-02-03T04:05:06Z"}, {{"M3A410040", "\"2001-02-03T04:05:06Z\""}}},
      {{"X-MS-ANNIVERSARY:2001-02-03T04:05:06.5+01:30"}, {{"M3A410040", "\"2001-02-03T04:05:06.5+01:30\""}}},
      {{"X-MS-ANNIVERSARY:20010203T040506-0500"}, {{"M3A410040", "\"2001-02-03T04:05:06-05:00\""}}},
      {{}, {{"M3A420040", "null"}, {"M3A410040", "null"}, {"M00360003", "0"}}},
      {{"item1.EMAIL;TYPE=INTERNET:x"}, {{email3, "\"x\""}, {email1, "\"\""}, {Named(0x1F, 0x80A2), "\"SMTP\""}}},
      {{"TELEX:1"}, {{"M3A1F001F", "\"\""}, {"M3A08001F", "\"\""}}},
      {{"EMAIL;TYPE=TLX:1"}, {{"M3A2C001F", "\"1\""}}},
      {{"CLASS:PRIVATE"}, {{"M00360003", "2"}}},
      {{"CLASS:Confidential"}, {{"M00360003", "3"}}},
      {{"CLASS:public"}, {{"M00360003", "0"}}},
      {{"CLASS:internal"}, {{"M00360003", "<absent>"}}},
      {{"NOTE:a\\;b\\,c\\nd\\\\e\\Nf"}, {{"M1000001F", "\"a;b,c\\r\\nd\\\\e\\r\\nf\""}}},
      {{"NOTE:a;b,c"}, {{"M1000001F", "\"a;b,c\""}}},
      {{"NOTE:line", " one", "\tand two"}, {{"M1000001F", "\"lineoneand two\""}}},
      {{"NOTE:ends\\"}, {{"M1000001F", "\"ends\""}}},
      {{"note:lower"}, {{"M1000001F", "\"lower\""}}},
      {{"NOTE;LANGUAGE=\"en:GB\":quoted colon"}, {{"M1000001F", "\"quoted colon\""}}},
      {{"NOTE without colon"}, {{"M1000001F", "\"\""}}},
      {{"NICKNAME:Jo", "NICKNAME:Second"}, {{"M3A4F001F", "\"Jo\""}}},
      {{"X-MS-TEL;TYPE=CALLBACK:8", "X-MS-MANAGER;TYPE=N:Boss"},
       {{"M3A02001F", "\"8\""}, {"M3A4E001F", "\"Boss\""}, {"M3A2E001F", "\"\""}}},
      {{"FBURL:http://x/fb", "EMAIL;TYPE=IM:im:me"}, {{Named(0x1F, 0x80D8), "\"http://x/fb\""}, {Named(0x1F, 0x8062), "\"im:me\""}}},
  };
  for (const Case& c : cases) {
    std::string card = "BEGIN:VCARD\r\n";
    for (const char* line : c.lines) card += std::string(line) + "\r\n";
    card += "END:VCARD\r\n";
    const QivGuiBase::KVMap image = ImageMap(card);
    for (const Expect& e : c.expected) EXPECT_EQ(Member(image, e.key), e.value) << card << e.key;
  }
}

TEST_F(VCardRead, AnEmptyCardClearsEveryRow) {
  const std::string text = ImageText("BEGIN:VCARD\r\nEND:VCARD\r\n");
  EXPECT_EQ(text.rfind(vcardtest::ImageHead(), 0), 0u) << text;
  const QivGuiBase::KVMap image = ImageMap("");
  // Every row but the photo and the two that write nothing without a line of their own.
  EXPECT_EQ(image.GetKeys().GetCount(), 2u + (CX::kCardRowCount - 3));
  for (unsigned i = 0; i < CX::kCardRowCount; ++i) {
    const CX::CardRow& row = CX::kCardRows[i];
    if (row.side == CX::CardSide::kWriteOnly) continue;
    const std::string key = row.lid != 0 ? Named(row.tag, row.lid) : Tagged(row.tag);
    const char* cleared = (row.tag & 0xFFFF) == 0x40 ? "null" : (row.tag & 0xFFFF) == 3 ? "0" : "\"\"";
    EXPECT_EQ(Member(image, key), cleared) << key;
  }
  // The URL rows of untyped lines write nothing, so each URL member comes once.
  EXPECT_EQ(VCardOccurrences(text, "\"M3A50001F\":\"\""), 1u);
  EXPECT_EQ(VCardOccurrences(text, "\"M3A51001F\":\"\""), 1u);
  // No EMAIL line: all fifteen members of the three addresses are empty.
  for (uint16_t lid : {0x8083, 0x8082, 0x8080, 0x8084, 0x8085, 0x8093, 0x8092, 0x8090, 0x8094, 0x8095, 0x80A3, 0x80A2,
                       0x80A0, 0x80A4, 0x80A5})
    EXPECT_EQ(Member(image, Named(lid == 0x8085 || lid == 0x8095 || lid == 0x80A5 ? 0x102 : 0x1F, lid)), "\"\"") << lid;
}

TEST_F(VCardRead, UntypedUrlLinesFollowTheTypedOnes) {
  const std::string text = ImageText(VCard({"URL;TYPE=HOME:x", "URL:y"}));
  const size_t x = text.find("\"M3A50001F\":\"x\"");
  const size_t y = text.find("\"M3A50001F\":\"y\"");
  ASSERT_NE(x, std::string::npos) << text;
  ASSERT_NE(y, std::string::npos) << text;
  EXPECT_LT(x, y);
  EXPECT_EQ(VCardOccurrences(text, "\"M3A50001F\""), 2u);
  EXPECT_EQ(VCardOccurrences(text, "\"M3A51001F\":\"\""), 1u);
}

TEST_F(VCardRead, AnEmailAddressFillsItsFiveRows) {
  const QivGuiBase::KVMap image = ImageMap(VCard({"EMAIL;TYPE=INTERNET,WORK:a@b"}));
  EXPECT_EQ(Member(image, Named(0x1F, 0x8083)), "\"a@b\"");
  EXPECT_EQ(Member(image, Named(0x1F, 0x8082)), "\"SMTP\"");
  EXPECT_EQ(Member(image, Named(0x1F, 0x8080)), "\"a@b\"");
  EXPECT_EQ(Member(image, Named(0x1F, 0x8084)), "\"a@b\"");
  const QivGuiBase::AnsiStr entry = image.Get(QivGuiBase::AnsiStr(Named(0x102, 0x8085).c_str())).GetStr();
  unsigned char bytes[64];
  unsigned length = sizeof bytes;
  ASSERT_TRUE(QivGuiBase::B64Str2Binary(entry, bytes, length));
  ASSERT_EQ(length, 50u);
  EXPECT_EQ(vcardtest::S(QivGuiBase::Binary2B16Str(bytes, length)),
            "00000000812b1fa4bea310199d6e00dd010f5402000001806100400062000000"
            "53004d005400500000006100400062000000");
  // An address line without a value has no address type.
  const QivGuiBase::KVMap empty = ImageMap(VCard({"EMAIL;TYPE=INTERNET,WORK:"}));
  EXPECT_EQ(Member(empty, Named(0x1F, 0x8082)), "<absent>");
  EXPECT_EQ(Member(empty, Named(0x1F, 0x8083)), "\"\"");
  // UTF-16 code units: a character above U+FFFF counts twice.
  EXPECT_EQ(CX::MakeOneOffEntryId(QivGuiBase::AnsiStr("\xF0\x9F\x98\x80@x")).size(), 38u + 4u * 4u);
}

TEST_F(VCardRead, TheUidIsKeptAsHint) {
  std::string hint = "stale";
  const std::string text = ImageText(VCard({"UID:abc-1", "FN:John"}), &hint);
  EXPECT_EQ(hint, "abc-1");
  EXPECT_NE(text.find("\"" + Named(0x1F, 0x8051) + "\":\"abc-1\""), std::string::npos);
  ImageText(VCard({"FN:John"}), &hint);
  EXPECT_EQ(hint, "");
  // A UID that cannot be written clears the hint and leaves its member out.
  ImageText(VCard({"UID:\xED\xA0\x80"}), &hint);
  EXPECT_EQ(hint, "");
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|0000001F| invalid utf-8"), 1u);
}

TEST_F(VCardRead, ForeignNamesAndEscapesAreTraced) {
  const QivGuiBase::KVMap image = ImageMap(VCard({"TEL;TYPE=WORK,FOO:1", "NOTE:a\\xb"}));
  EXPECT_EQ(Member(image, "M3A08001F"), "\"1\"");
  EXPECT_EQ(Member(image, "M1000001F"), "\"axb\"");
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|ignoring|FOO|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|notvalid| backslash before [xb]"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|00360003| unhandled sensitivity value [internal]"), 0u);
  ImageMap(VCard({"CLASS:internal", "BDAY:May 17"}));
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|00360003| unhandled sensitivity value [internal]"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|3A420040| unhandled date/time value [May 17]"), 1u);
}

TEST_F(VCardRead, LinesKeepTheirPropertyAndTypeBits) {
  struct Case {
    const char* line;
    uint32_t property;  // 0: the line is not kept
    uint64_t types;
  };
  const Case cases[] = {
      {"TEL;TYPE=WORK,FAX:1", CX::kCardTelephone, CX::kCardTypeWork | CX::kCardTypeFax},
      {"tel;type=cell;type=pref:1", CX::kCardTelephone, CX::kCardTypeCell | CX::kCardTypePref},
      {"TEL;TYPE=\"VOICE\",\"MSG\":1", CX::kCardTelephone, CX::kCardTypeVoice | CX::kCardTypeMsg},
      {"TEL;VALUE=uri;TYPE=HOME:1", CX::kCardTelephone, CX::kCardTypeHome},
      {"TELEX:1", 0, 0},
      {"NICK:1", 0, 0},
      {"A.B.N:Doe", CX::kCardN, 0},
      {"X-MS-TEL;TYPE=TTYTDD:1", CX::kCardMsTelephone, CX::kCardTypeTtyTdd},
      {"PHOTO;TYPE=JPG;ENCODING=b:AAAA", CX::kCardPhoto, CX::kCardTypeJpg},
      {"KEY:x", CX::kCardKey, 0},
      {"X-MS-IMADDRESS:x", CX::kCardMsImAddress, 0},
      {"TEL;TYPE=\"WORK:1", 0, 0},
      {"TEL", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    CX::CardValue value;
    const bool kept = value.Parse(QivGuiBase::AnsiStr(c.line));
    EXPECT_EQ(kept, c.property != 0) << c.line;
    if (!kept) continue;
    EXPECT_EQ(value.property, c.property) << c.line;
    EXPECT_EQ(value.types, c.types) << c.line;
  }
}

TEST_F(VCardRead, AWrittenNoteReadsBackWithItsLineBreak) {
  const std::string card = vcardtest::Card(vcardtest::Image("\"M1000001F\":\"a;b,c\\r\\nd\",\"M3A17001F\":\"x\\ny\""));
  ASSERT_NE(card.find("\r\nNOTE:a\\;b\\,c\\nd\r\n"), std::string::npos) << card;
  const QivGuiBase::KVMap image = ImageMap(card);
  // A CR LF pair written is CR LF read, and so is a lone LF.
  EXPECT_EQ(Member(image, "M1000001F"), "\"a;b,c\\r\\nd\"");
  EXPECT_EQ(Member(image, "M3A17001F"), "\"x\\r\\ny\"");
}

// Every property the upload writes comes back from the download with the value it had.
TEST_F(VCardRead, AContactComesBackThroughItsVCard) {
  std::string members;
  std::vector<std::pair<std::string, std::string>> values;
  unsigned n = 0;
  for (unsigned i = 0; i < CX::kCardRowCount; ++i) {
    const CX::CardRow& row = CX::kCardRows[i];
    if (row.side != CX::CardSide::kBoth) continue;
    const std::string key = row.lid != 0 ? Named(row.tag, row.lid) : Tagged(row.tag);
    std::string value;
    if (row.tag == CX::kMapiSensitivity)
      value = "2";
    else if ((row.tag & 0xFFFF) == 0x40)
      value = "\"19" + std::to_string(10 + n % 80) + "-0" + std::to_string(1 + n % 9) + "-1" + std::to_string(n % 9) +
              "T00:00:00\"";
    else
      value = "\"v" + std::to_string(n) + (n % 3 == 0 ? ";x,y\\\\z\\r\\n\\u00e9" : "") + "\"";
    ++n;
    if (!members.empty()) members += ',';
    members += "\"" + key + "\":" + value;
    values.emplace_back(key, value);
  }
  const std::string card = vcardtest::Card(vcardtest::Image(members));
  const QivGuiBase::KVMap image = ImageMap(card);
  for (const auto& [key, value] : values) {
    QivGuiBase::Val parsed;
    QivGuiBase::AnsiStr error;
    ASSERT_TRUE(QivGuiBase::JSON2Val(QivGuiBase::AnsiStr(("[" + value + "]").c_str()), parsed, error)) << value;
    EXPECT_EQ(Member(image, key), vcardtest::Json(parsed.GetVec()[0])) << key << "\n" << card;
  }
}

}  // namespace
