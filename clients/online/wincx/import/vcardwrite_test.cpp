/*
 * Builds small JSON property images, turns them into vCards and compares the lines between a fixed
 * head and end. The fixture adds temporary files, so a photo can lie on disk, and sends trace
 * lines to a keeper that is emptied before each test; the tests then count lines by their text to
 * see what was reported. Card makes the card and hands back the reason of a failure, VCardBody
 * cuts the frame off, VCardLines splits what is left. Folding is checked apart from images and
 * files, on the folding function alone.
 */
#include "clients/online/wincx/import/vcardwrite.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clients/common/testing/tracelines.h"
#include "clients/online/wincx/import/vcardtesting.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using vcardtest::Card;
using vcardtest::Image;
using vcardtest::Named;

constexpr char kVCardTestHead[] = "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Quendrix//Contact Sync 23//EN\r\n";
constexpr char kVCardTestEnd[] = "END:VCARD\r\n";

// The lines between the head and the end of a vCard.
std::string VCardBody(const std::string& card) {
  // Head and end are compared byte for byte, so any change to the frame turns each body into the
  // "<not a card: ...>" text, which shows the whole card in the failure message.
  const std::string head(kVCardTestHead);
  const std::string end(kVCardTestEnd);
  // The size test stands before the subtraction because sizes are unsigned: on a card shorter than
  // the end, the start position would wrap and compare would throw.
  if (card.compare(0, head.size(), head) != 0 || card.size() < head.size() + end.size() ||
      card.compare(card.size() - end.size(), end.size(), end) != 0)
    return "<not a card: " + card + ">";
  return card.substr(head.size(), card.size() - head.size() - end.size());
}

// Text behind the last CR LF is dropped, so a line without its ending shows up as a missing line:
// "a\r\nb" gives just "a".
std::vector<std::string> VCardLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class VCardWrite : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
  }
};

TEST_F(VCardWrite, PropertiesBecomeTheirLinesWithSeparatorsAndEscapes) {
  // Six members for the seven components of ADR: nothing fills the second one, hence the two
  // semicolons behind "PO 7" in the expected line.
  const std::string workAddress = "\"" + Named(0x1F, 0x804A) + "\":\"PO 7\",\"" + Named(0x1F, 0x8045) +
                                  "\":\"Main St 1\",\"" + Named(0x1F, 0x8046) + "\":\"Springfield\",\"" +
                                  Named(0x1F, 0x8047) + "\":\"IL\",\"" + Named(0x1F, 0x8048) + "\":\"12345\",\"" +
                                  Named(0x1F, 0x8049) + "\":\"USA\"";
  struct Case {
    std::string members;
    std::string body;
  };
  // An empty component keeps its semicolon, but a property without any text gives no line, so an
  // empty given name yields nothing. CR LF, a lone CR and a lone LF each become one \n. With both
  // birthday members present, the named one is written. CLASS has text for 0, 2 and 3; 1 and 4
  // leave the line out.
  const Case cases[] = {
      {"\"M3A06001F\":\"John\"", "N:;John;;;\r\n"},
      {"", ""},
      {"\"M3A11001F\":\"Doe\",\"M3A05001F\":\"Jr.\"", "N:Doe;;;;Jr.\r\n"},
      {"\"M1000001F\":\"a;b,c\\r\\nd\"", "NOTE:a\\;b\\,c\\nd\r\n"},
      {"\"M1000001F\":\"x\\ry\\nz\\\\\"", "NOTE:x\\ny\\nz\\\\\r\n"},
      {workAddress, "ADR;TYPE=WORK:PO 7;;Main St 1;Springfield;IL;12345;USA\r\n"},
      {"\"M3A5D001F\":\"Elm 2\"", "ADR;TYPE=HOME:;;Elm 2;;;;\r\n"},
      {"\"M3A63001F\":\"Oak 3\"", "ADR:;;Oak 3;;;;\r\n"},
      {"\"M3A16001F\":\"Acme\",\"M3A18001F\":\"Sales\"", "ORG:Acme;;Sales\r\n"},
      {"\"M3A24001F\":\"+1 5\",\"M3A1F001F\":\"9\"", "TEL;TYPE=FAX,WORK:+1 5\r\nTEL:9\r\n"},
      {"\"" + Named(0x1F, 0x8083) + "\":\"a@b.c\",\"" + Named(0x1F, 0x80A3) + "\":\"d@e.f\"",
       "EMAIL;TYPE=INTERNET,WORK:a@b.c\r\nEMAIL;TYPE=INTERNET:d@e.f\r\n"},
      {"\"" + Named(0x40, 0x80DE) + "\":\"1990-05-17T00:00:00\",\"M3A420040\":\"1991-01-01T00:00:00\"",
       "BDAY:1990-05-17T00:00:00\r\n"},
      {"\"M3A17001F\":42", "TITLE:42\r\n"},
      {"\"M3A51001F\":\"w\",\"M3A50001F\":\"h\"", "URL;TYPE=WORK:w\r\nURL;TYPE=HOME:h\r\n"},
      {"\"M3A48001F\":\"Ann\"", "X-MS-SPOUSE;TYPE=N:Ann\r\n"},
      {"\"M00360003\":0", "CLASS:public\r\n"},
      {"\"M00360003\":1", ""},
      {"\"M00360003\":2", "CLASS:private\r\n"},
      {"\"M00360003\":3", "CLASS:confidential\r\n"},
      {"\"M00360003\":4", ""},
      {"\"M3A06001F\":\"\"", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::string card = Card(Image(c.members), "", &error);
    EXPECT_EQ(error, "") << c.members;
    EXPECT_EQ(VCardBody(card), c.body) << c.members;
  }
}

// Both lists hold the wanted entry at index 0 and again at index 2, and the four members cover
// each pairing, so the text behind UID tells which pair was picked.
TEST_F(VCardWrite, NamedPropertiesAreFoundFromTheEndOfTheLists) {
  // The LID twice and the set twice: the last of each decides the member.
  const std::string image = std::string("{\"propsets\":[\"") + CX::kContactAddressSet +
                            "\",\"{00000000-0000-0000-0000-000000000000}\",\"" + CX::kContactAddressSet +
                            "\"],\"proplids\":[32849,1,32849],"
                            "\"L001F_00_00\":\"a\",\"L001F_02_00\":\"b\",\"L001F_00_02\":\"c\",\"L001F_02_02\":\"uid\"}";
  EXPECT_EQ(VCardBody(Card(image)), "UID:uid\r\n");
  // A set compared byte for byte: the lower-case GUID is another set.
  const std::string lower = "{\"propsets\":[\"{00062004-0000-0000-c000-000000000046}\"],\"proplids\":[32849],"
                            "\"L001F_00_00\":\"uid\"}";
  EXPECT_EQ(VCardBody(Card(lower)), "");
  // Without the two lists there is nothing to look a LID up in, so the member is not reached
  // although its name has the right form.
  EXPECT_EQ(VCardBody(Card("{\"L001F_00_09\":\"uid\"}")), "");
}

TEST_F(VCardWrite, ValuesOfAnotherTypeAreTracedAndLeftOut) {
  EXPECT_EQ(VCardBody(Card(Image("\"M3A06001F\":true,\"M3A17001F\":1.5"))), "");
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|internal|got VAL_BOOL for type 001F|"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI|internal|got VAL_FLOAT for type 001F|"), 1u);
  // A missing date is no fault; a missing text is traced.
  EXPECT_EQ(cxtest::CountTraceLines("got VAL_NIL for type 0040"), 0u);
  // The number depends on how many text properties the table asks for, so the test wants some
  // lines and no exact count.
  EXPECT_GT(cxtest::CountTraceLines("|MAPI|internal|got VAL_NIL for type 001F|"), 0u);
}

TEST_F(VCardWrite, AMalformedImageGivesTheReaderErrorAndNoCard) {
  struct Case {
    const char* image;
    const char* error;
  };
  const Case cases[] = {
      {"{\"proplids\":\"x\"}", "proplids"},
      {"{\"propsets\":[1]}", "propsets"},
      {"[1,2]", "<root>"},
      {"{\"M3A06001F\":", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Card(c.image, "", &error), "") << c.image;
    EXPECT_NE(error, "") << c.image;
    // An empty expected text is found at position 0 of any string, so the truncated image only has
    // to give some error, whatever its words.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.image << ": " << error;
  }
  // The image's dictionary is handed back with the card.
  const KroBase::ValSource source{QivGuiBase::AnsiStr("{\"M3A06001F\":\"John\",\"x\":1}")};
  QivGuiBase::AnsiStr error;
  QivGuiBase::KVMap dictionary;
  EXPECT_NE(CX::MakeVCard(source, QivGuiBase::AnsiStr(""), error, dictionary).GetLen(), 0u);
  // "x" is no property of the card, yet it is still in the dictionary: the whole image comes back,
  // not just the members that were written.
  EXPECT_EQ(dictionary.Get(QivGuiBase::AnsiStr("x")).GetInt(), 1);
}

TEST_F(VCardWrite, ThePhotoIsFoldedBase64AfterTheProperties) {
  // 150 bytes are 200 Base64 characters behind the 32 characters of the line head.
  std::string bytes;
  // Values above 255 wrap (i = 37 gives 259, stored as 3), so the content holds zero bytes and
  // bytes above 127, which a text-minded reader would spoil.
  for (int i = 0; i < 150; ++i) bytes += static_cast<char>(i * 7);
  Put(Path("face.jpeg"), bytes);
  const std::vector<std::string> lines = VCardLines(VCardBody(Card(Image("\"M3A06001F\":\"John\""), Path("face.jpeg"))));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "N:;John;;;");
  EXPECT_EQ(lines[1].substr(0, 32), "PHOTO;TYPE=JPEG;ENCODING=BASE64:");
  // The head leaves 75 - 32 = 43 characters on the first line; two lines of 74 follow, and the
  // last 9 stand behind their space: 43 + 74 + 74 + 9 = 200.
  const std::vector<size_t> lengths = {75, 75, 75, 10};
  std::string base64 = lines[1].substr(32);
  for (size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_EQ(lines[i + 1].size(), lengths[i]) << i;
    if (i > 0) {
      EXPECT_EQ(lines[i + 1][0], ' ');
      base64 += lines[i + 1].substr(1);
    }
  }
  ASSERT_EQ(base64.size(), 200u);
  unsigned char decoded[160];
  // Goes in as the room in the buffer and comes back as the number of decoded bytes, which the
  // comparison below relies on.
  unsigned length = sizeof decoded;
  ASSERT_TRUE(QivGuiBase::B64Str2Binary(QivGuiBase::AnsiStr(base64.c_str()), decoded, length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(decoded), length), bytes);

  // An empty photo, a missing one and one above the limit give no PHOTO line; the last two are traced.
  Put(Path("empty.png"), "");
  EXPECT_EQ(VCardBody(Card(Image(""), Path("empty.png"))), "");
  EXPECT_EQ(VCardBody(Card(Image(""), Path("missing.png"))), "");
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI| photo? |" + Path("missing.png") + "|"), 1u);
  const std::string large = Path("large.gif");
  Put(large, "");
  // Growing the file by truncate sets its size to one byte above the limit without writing that
  // much data.
  ASSERT_EQ(truncate(large.c_str(), static_cast<off_t>(CX::kCardPhotoLimit + 1)), 0);
  EXPECT_EQ(VCardBody(Card(Image(""), large)), "");
  EXPECT_EQ(cxtest::CountTraceLines("|MAPI| photo? |" + large + "|"), 1u);
}

TEST(VCardFold, LinesHoldSeventyFiveCharacters) {
  struct Case {
    unsigned head;
    unsigned length;
    std::vector<size_t> lines;  // characters per line, the space included
  };
  // 32/117 fills two lines exactly (43 + 74) and must not add an empty third. 80/5 has a head
  // already past 75, so the first line takes nothing and all five characters move behind the space
  // of the next. 0/76 leaves one character over, which makes a line of 2.
  const Case cases[] = {
      {32, 200, {43, 75, 75, 10}}, {32, 43, {43}}, {32, 44, {43, 2}}, {32, 117, {43, 75}},
      {74, 3, {1, 3}},             {80, 5, {0, 6}}, {0, 75, {75}},     {0, 76, {75, 2}},
  };
  for (const Case& c : cases) {
    const std::string text(c.length, 'A');
    QivGuiBase::AnsiStr out;
    {
      // The inner block ends the builder before out is read, so the text is complete by then.
      QivGuiBase::AnsiStrBuilder builder(out);
      CX::AppendFoldedBase64(builder, text.data(), c.length, c.head);
    }
    const std::vector<std::string> lines = VCardLines(vcardtest::S(out));
    ASSERT_EQ(lines.size(), c.lines.size()) << c.head << "/" << c.length;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), c.lines[i]) << c.head << "/" << c.length;
  }
}

}  // namespace
