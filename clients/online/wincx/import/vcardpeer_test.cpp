// The contact conversion beside python3-vobject (tools/check_vcard_vobject.py): the cards we write
// parse there with the values we meant, and the cards vobject writes read into the images we expect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/online/wincx/import/vcardtesting.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using vcardtest::Card;
using vcardtest::Image;
using vcardtest::ImageMap;
using vcardtest::Member;
using vcardtest::Named;

// The encoding is set explicitly so that the non-ASCII name in the "full" case prints as UTF-8
// whatever the locale of the test machine.
const std::string kVobjectCheck = "PYTHONIOENCODING=utf-8 /usr/bin/python3 " QIV_SOURCE_DIR "/tools/check_vcard_vobject.py";

class VCardPeer : public QivTest::TempFiles {};

// Each case turns image members into a card file; one run of the check then reads all of them, and
// its whole output is compared at once.
TEST_F(VCardPeer, OurCardsReadBackInVobject) {
  std::string photo;
  // The bytes run from 255 down to 106, so many lie above 127. 150 bytes make 200 Base64
  // characters without padding, well beyond the 75 characters at which vCard lines are usually
  // folded.
  for (int i = 0; i < 150; ++i) photo += static_cast<char>(255 - i);
  Put(Path("face.jpeg"), photo);
  Put(Path("empty.png"), "");
  const std::string photoBase64 = vcardtest::S(QivGuiBase::Binary2B64Str(photo.data(), 150, 0, 0));
  // The members follow the order of the ADR components. The second component, the extended
  // address, has no member, so the "work" case expects an empty text between the box and the
  // street.
  const std::string workAddress = "\"" + Named(0x1F, 0x804A) + "\":\"PO 7\",\"" + Named(0x1F, 0x8045) +
                                  "\":\"Main St 1\",\"" + Named(0x1F, 0x8046) + "\":\"Springfield\",\"" +
                                  Named(0x1F, 0x8047) + "\":\"IL\",\"" + Named(0x1F, 0x8048) + "\":\"12345\",\"" +
                                  Named(0x1F, 0x8049) + "\":\"USA\"";
  struct Golden {
    const char* name;
    std::string members;
    std::string photo;
    std::string expected;  // what the check prints after the file's line
  };
  // The "private" case expects no output after its file line, so it shows only that vobject can
  // parse a card with CLASS, TITLE and an empty picture. The "full" case lists its lines in the
  // order of the rows, not of the members given. Its literal is split after \xB6 because the
  // following e would otherwise be read as a further hexadecimal digit.
  const std::vector<Golden> goldens = {
      {"given", "\"M3A06001F\":\"John\"", "", "N - [\"\", \"John\", \"\", \"\", \"\"]\n"},
      {"private", "\"M00360003\":2,\"M3A17001F\":\"Boss\"", Path("empty.png"), ""},
      {"note", "\"M1000001F\":\"a;b,c\\r\\nd\"", "", "NOTE - \"a;b,c\\nd\"\n"},
      {"work", workAddress, "",
       "ADR WORK [\"PO 7\", \"\", \"Main St 1\", \"Springfield\", \"IL\", \"12345\", \"USA\"]\n"},
      {"photo", "\"M3A11001F\":\"Doe\"", Path("face.jpeg"),
       "N - [\"Doe\", \"\", \"\", \"\", \"\"]\nPHOTO JPEG \"" + photoBase64 + "\"\n"},
      {"full",
       "\"M3A11001F\":\"D\\u00f6e\",\"M3A06001F\":\"John\",\"M3A44001F\":\"Q\",\"M3A45001F\":\"Dr.\","
       "\"M3A05001F\":\"Jr.\",\"M3A5D001F\":\"Elm 2\\r\\nBack\",\"M3A59001F\":\"Town, Big\",\"M3A63001F\":\"Oak 3\","
       "\"M3A08001F\":\"+1 1\",\"M3A1B001F\":\"+1 2\",\"M3A24001F\":\"+1 3\",\"M3A1C001F\":\"+1 4\","
       "\"M3A1F001F\":\"+1 5\",\"" + Named(0x1F, 0x8083) + "\":\"a@b.c\",\"" + Named(0x1F, 0x8093) +
           "\":\"h@b.c\",\"" + Named(0x1F, 0x80A3) + "\":\"o@b.c\",\"M1000001F\":\"x\\\\y;z\"",
       "",
       "N - [\"D\xC3\xB6" "e\", \"John\", \"Q\", \"Dr.\", \"Jr.\"]\n"
       "ADR HOME [\"\", \"\", \"Elm 2\\nBack\", \"Town, Big\", \"\", \"\", \"\"]\n"
       "ADR - [\"\", \"\", \"Oak 3\", \"\", \"\", \"\", \"\"]\n"
       "TEL WORK \"+1 1\"\nTEL WORK \"+1 2\"\nTEL FAX,WORK \"+1 3\"\nTEL CELL \"+1 4\"\nTEL - \"+1 5\"\n"
       "EMAIL INTERNET,WORK \"a@b.c\"\nEMAIL INTERNET,HOME \"h@b.c\"\nEMAIL INTERNET \"o@b.c\"\n"
       "NOTE - \"x\\\\y;z\"\n"},
  };
  std::string files;
  std::string expected;
  for (const Golden& golden : goldens) {
    const std::string path = Path(std::string(golden.name) + ".vcf");
    Put(path, Card(Image(golden.members), golden.photo));
    files += " " + path;
    // The check starts the output of each file with this line, so the expected text must be built
    // in the same order as the file list.
    expected += "== " + std::string(golden.name) + ".vcf\n" + golden.expected;
  }
  EXPECT_EQ(Shell(kVobjectCheck + " read" + files), expected);
}

// Goes the other way: the script writes its cards into the test's directory, and their images are
// compared member by member.
TEST_F(VCardPeer, VobjectCardsReadIntoTheirImages) {
  Shell(kVobjectCheck + " write " + dir_);
  // The value is the member's JSON text, with its quotes, so the number 2 and the string "2" would
  // not be taken for each other.
  struct Expect {
    std::string key;
    std::string value;
  };
  // Empty entries matter as much as filled ones: M3A09001F stays empty because no TEL line has the
  // type HOME, and M3A63001F because no ADR line is left after the work and home addresses. The
  // address texts show the composed form, with the postal code before the town. The one birthday
  // appears under both its tagged and its named property.
  const std::vector<Expect> full = {
      {"M3A11001F", "\"Doe\""},
      {"M3A06001F", "\"John\""},
      {"M3A44001F", "\"Q\""},
      {"M3A45001F", "\"Dr.\""},
      {"M3A05001F", "\"Jr.\""},
      {"M3A08001F", "\"+1 555 0100\""},
      {"M3A1B001F", "\"+1 555 0101\""},
      {"M3A24001F", "\"+1 555 0102\""},
      {"M3A1C001F", "\"+1 555 0103\""},
      {"M3A1F001F", "\"+1 555 0104\""},
      {"M3A09001F", "\"\""},
      {Named(0x1F, 0x8083), "\"john@example.com\""},
      {Named(0x1F, 0x8093), "\"jd@home.example\""},
      {Named(0x1F, 0x80A3), "\"other@example.org\""},
      {Named(0x1F, 0x80A2), "\"SMTP\""},
      {"M3A5D001F", "\"Main St 1\""},
      {"M3A59001F", "\"Springfield\""},
      {"M3A5B001F", "\"12345\""},
      {"M3A5A001F", "\"USA\""},
      {Named(0x1F, 0x801A), "\"Main St 1\\r\\n12345 Springfield\\r\\nUSA\""},
      {Named(0x1F, 0x804A), "\"PO 7\""},
      {Named(0x1F, 0x8045), "\"Work Rd 2\""},
      {Named(0x1F, 0x8047), "\"IL\""},
      {Named(0x1F, 0x801B), "\"Work Rd 2\\r\\n54321 Shelbyville\\r\\nUSA\""},
      {"M3A63001F", "\"\""},
      {"M3A16001F", "\"Acme\""},
      {"M3A18001F", "\"Sales\""},
      {"M3A17001F", "\"Engineer\""},
      {"M1000001F", "\"a;b,c\\r\\nd\\\\e\""},
      {"M3A420040", "\"1990-05-17T00:00:00\""},
      {Named(0x40, 0x80DE), "\"1990-05-17T00:00:00\""},
      {Named(0x1F, 0x8051), "\"vobject-1\""},
      {"M00360003", "2"},
      {"M3A51001F", "\"\""},
  };
  const std::string fullCard = Read(Path("full.vcf"));
  const QivGuiBase::KVMap image = ImageMap(fullCard);
  for (const Expect& e : full) EXPECT_EQ(Member(image, e.key), e.value) << e.key << "\n" << fullCard;
  // The typed home page first, the untyped line in the row after it.
  const std::string text = vcardtest::ImageText(fullCard);
  // M3A50001F occurs twice in this image, and a lookup by key could not show both or their order,
  // so the positions in the text are compared.
  EXPECT_LT(text.find("\"M3A50001F\":\"https://home.example/\""), text.find("\"M3A50001F\":\"https://other.example/\""));
  // The comparison above would also hold if the second address were missing, because npos is the
  // largest position; this line rules that out.
  EXPECT_NE(text.find("\"M3A50001F\":\"https://other.example/\""), std::string::npos);

  // A card with few properties: what it lacks must come out as the empty text.
  const QivGuiBase::KVMap given = ImageMap(Read(Path("given.vcf")));
  EXPECT_EQ(Member(given, "M3A06001F"), "\"Only\"");
  EXPECT_EQ(Member(given, "M3A11001F"), "\"\"");
  EXPECT_EQ(Member(given, "M3A4F001F"), "\"O\"");
  EXPECT_EQ(Member(given, Named(0x1F, 0x8083)), "\"\"");
}

}  // namespace
