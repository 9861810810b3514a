// The metadata dictionary of message files that the generator writes through the layer's compound
// files, with olefile and msgconvert as second readers of the same files: the dictionary's order and
// values, recipients completed from the transport headers, the code page of 8-bit texts, counted and
// secure attachments, and files that are no message.
#include "clients/online/wincx/import/mailmetadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/online/wincx/import/mailmetadata_internal.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "plat/hostpath.h"
#include "plat/storage.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/gui/base/values/json.h"

namespace {

// Turns short text descriptions into message files with an outside generator, reads them with the
// reader under test and compares the dictionary with fixed values, a stored JSON text or the
// headers that msgconvert prints. The fixture holds the owner key and the write and read steps,
// while the tests of texts and charsets call the internal helpers directly. Order matters where a
// test seeds the charset registry or makes a certificate, since later steps read what these leave
// behind. This initializer runs during static initialization, so PrivatePlaces is called before
// any test starts.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// The length is passed along, so a zero byte inside the text does not cut it short.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Binary mode keeps the line ends as stored. A file that cannot be opened gives an empty string,
// which then shows up as a failed comparison in the calling test.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/") + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Text(const KVMap& map, const char* key) { return S(map.Get(AnsiStr(key)).GetStr()); }

std::vector<std::string> Texts(const KVMap& map, const char* key) {
  std::vector<std::string> texts;
  QivGuiBase::Array<Val> values = map.Get(AnsiStr(key)).GetVec();
  for (unsigned i = 0; i < values.GetCount(); ++i) texts.push_back(S(values.Get(static_cast<int>(i)).GetStr()));
  return texts;
}

// Keys come in insertion order, so this tells what the reader set last. An empty dictionary gives
// an empty text, which keeps the index from becoming -1.
std::string LastKey(const KVMap& map) {
  QivGuiBase::Array<AnsiStr> keys = map.GetKeys();
  return keys.GetCount() == 0 ? std::string() : S(keys.Get(static_cast<int>(keys.GetCount()) - 1));
}

std::string HostPath(const AnsiStr& path) {
  std::string host(4096, '\0');
  const DWORD n = GetHostPathA(path.GetStr(), host.data(), static_cast<DWORD>(host.size()));
  // A returned length that does not fit the 4096 byte buffer becomes an empty path, so callers
  // have to test for empty before using it.
  host.resize(n < host.size() ? n : 0);
  return host;
}

std::string Join(const std::vector<std::string>& texts, const char* separator) {
  std::string joined;
  // The parentheses are needed: without them the text would belong to the last branch of the
  // conditional, and every text after the first would be lost to its separator.
  for (size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? separator : "") + texts[i];
  return joined;
}

// The value of one header of msgconvert's mail, unfolded; "(none)" without it.
std::string MailHeader(const std::string& mail, const std::string& name) {
  // The leading line feed lets the search below find the first header like any other. Searching
  // for a line feed before the name also keeps "To:" from matching inside "Reply-To:".
  std::string head = "\n";
  for (char c : mail.substr(0, mail.find("\n\n"))) {
    if (c != '\r') head += c;
  }
  const size_t at = head.find("\n" + name + ":");
  if (at == std::string::npos) return "(none)";
  std::string value;
  // The 2 counts the line feed and the colon around the name: in "\nTo: x" the match is at 0 and
  // the value starts at 0 + 2 + 2 = 4, the blank after the colon.
  for (size_t pos = at + name.size() + 2;;) {
    const size_t eol = head.find('\n', pos);
    value += head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    // A following line belongs to the value only when it starts with a blank or a tab. The size
    // test comes first, so a line feed at the very end stops the loop.
    if (eol == std::string::npos || eol + 1 >= head.size() || (head[eol + 1] != ' ' && head[eol + 1] != '\t')) break;
    // Only the line feed is skipped and the white space after it stays, so "a,\n b" unfolds to "a,
    // b", the form that Join with ", " gives.
    pos = eol + 1;
  }
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

// The charset entries a test relies on beside the layer's own, in the user's classes.
void SeedTestCharsets() {
  // ASSERT_TRUE returns from this function only: after a failed write the calling test is marked
  // as failed but still runs on.
  const QivGuiBase::Registry database{AnsiStr("HKEY_CLASSES_ROOT\\MIME\\Database\\Charset")};
  ASSERT_TRUE(database.Write(AnsiStr("x-test-alias"), AnsiStr("AliasForCharset"), AnsiStr("windows-1251")));
  // Two steps to a code page: x-test-chain leads to x-test-alias, that to windows-1251, whose
  // entry is not written here.
  ASSERT_TRUE(database.Write(AnsiStr("x-test-chain"), AnsiStr("AliasForCharset"), AnsiStr("x-test-alias")));
  ASSERT_TRUE(database.Write(AnsiStr("x-loop-a"), AnsiStr("AliasForCharset"), AnsiStr("x-loop-b")));
  // The loop closes under another spelling of x-loop-a, so it is noticed on its first return only
  // if names are remembered in lower case.
  ASSERT_TRUE(database.Write(AnsiStr("x-loop-b"), AnsiStr("AliasForCharset"), AnsiStr("X-LOOP-A")));
  ASSERT_TRUE(database.Write(AnsiStr("x-empty-alias"), AnsiStr("AliasForCharset"), AnsiStr("")));
  ASSERT_TRUE(database.Write(AnsiStr("x-test-page"), AnsiStr("InternetEncoding"), 1253, true));
  // The charset is present but has neither an alias nor an encoding, which has to end in 0 just
  // like an unknown name.
  ASSERT_TRUE(database.Write(AnsiStr("x-no-values"), AnsiStr("Other"), AnsiStr("text")));
}

// Write turns a description into a message file in the test's directory, and ReadInto or ReadOk
// hands that file to the reader with the owner key taken in SetUp. MakePki and Openssl are needed
// only for signed and encrypted content, in that order.
class MailMetadata : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    // The override replaces the base version, so the base has to be called by hand; it goes first,
    // before anything of this class is set up.
    QivTest::TempFiles::SetUp();
    ownerKey_ = owner_.GetKeyText();
  }

  // The message file the generator writes from the description.
  std::string Write(const std::string& name, const std::string& description) {
    Put(Path(name + ".txt"), description);
    const std::string path = Path(name + ".msg");
    // The command goes through the shell with the output path first and the description second.
    // The apostrophes protect blanks in the paths, but a name with an apostrophe of its own would
    // break the command.
    const int status = std::system((std::string(QIVMSG_TOOL " '") + path + "' '" + Path(name + ".txt") + "'").c_str());
    // ASSERT_EQ cannot be used in a function that returns a value. After a failure the path is
    // still returned, and the read that follows fails too if no file was written.
    EXPECT_EQ(status, 0) << description;
    return path;
  }
  // Leaves the result to the caller, for tests that expect an error or fill the dictionary
  // beforehand to see whether it is replaced.
  HRESULT ReadInto(const std::string& path, KVMap& metadata) {
    return CX::ReadMailMetadata(AnsiStr(path.c_str()), ownerKey_, metadata);
  }
  KVMap ReadOk(const std::string& path) {
    KVMap metadata;
    EXPECT_EQ(ReadInto(path, metadata), S_OK);
    return metadata;
  }
  // A key and its certificate, and the content the messages protect.
  void MakePki() {
    // The certificate is self-signed and serves both as signer and as recipient. -nodes leaves the
    // key without a passphrase, so no later openssl call stops to ask for one.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=mail.example -days 2 -keyout " + Path("key.pem") +
          " -out " + Path("cert.pem") + " 2>/dev/null");
    Put(Path("content"), "Content-Type: text/plain\r\n\r\nThe protected text.\r\n");
  }
  // The arguments choose between signing and encrypting; the input is the content file that
  // MakePki wrote, so MakePki has to run first.
  std::string Openssl(const std::string& arguments, const std::string& out) {
    Shell("openssl cms " + arguments + " -in " + Path("content") + " -out " + Path(out));
    return Path(out);
  }

  // Kept as a member so that it lives through the whole test, as long as the text taken from it is
  // in use.
  CXCommon::FileOwnerKey owner_;
  AnsiStr ownerKey_;
};

// A mail as a mail program keeps it: the sender and receiver, two to- and one cc-recipient (the
// last with its native address only), an attachment, three keywords and every date.
const char kFullMail[] =
    "str 001A IPM.Note\n"
    "str 0037 Quarterly report\n"
    "str 0C1A Ann Sender\n"
    "str 0C1F ann@example.com\n"
    "str 0C1E SMTP\n"
    "str 5D01 ann@example.com\n"
    "str 0040 Rita Receiver\n"
    "str 0076 rita@example.org\n"
    "str 0075 SMTP\n"
    "str 5D07 rita@example.org\n"
    "str 0E04 Bob Example; Carol Example\n"
    "str 0E03 Dan Copy\n"
    "str 1035 <msg-1@example.com>\n"
    "str 1042 <msg-0@example.com>\n"
    "str 1039 <msg-00@example.com> <msg-0@example.com>\n"
    "int 3FFD 65001\n"
    "int 0E07 17\n"
    "int 0017 2\n"
    "time 0039 2023-05-17T08:30:00Z\n"
    "time 0E06 2023-05-17T08:31:05Z\n"
    "time 3008 2023-05-18T09:00:00Z\n"
    "keywords red|green|blue\n"
    "account rita@example.org\n"
    "recip\nint 0C15 1\nstr 3001 Bob Example\nstr 3002 SMTP\nstr 3003 bob@example.com\nstr 39FE bob@example.com\nend\n"
    "recip\nint 0C15 1\nstr 3001 Carol Example\nstr 3002 SMTP\nstr 3003 carol@example.com\nstr 39FE carol@example.com\nend\n"
    "recip\nint 0C15 2\nstr 3001 Dan Copy\nstr 3002 SMTP\nstr 3003 dan@example.net\nend\n"
    "attach\nbin 3701 %PDF-1.4 the report\nstr 3707 report.pdf\nstr 370E application/pdf\nint 3705 1\nint 3714 0\nend\n";

TEST_F(MailMetadata, TheDictionaryHasItsKeysInOrderAndAgreesWithMsgconvert) {
  const std::string path = Write("full", kFullMail);
  // Another reader of compound files sees the published layout.
  const std::string listing = Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py list '" + path + "'");
  // Recipients and attachments are numbered from zero, so #00000002 stands for the third recipient
  // and #00000000 for the single attachment of kFullMail.
  for (const char* element : {"root class 00020D0B-0000-0000-C000-000000000046", "__nameid_version1.0 storage",
                              "__recip_version1.0_#00000002 storage", "__attach_version1.0_#00000000 storage",
                              "__properties_version1.0 stream"}) {
    EXPECT_NE(listing.find(element), std::string::npos) << element << "\n" << listing;
  }

  KVMap metadata;
  // A key left from before would appear in the JSON text below, so the comparison also proves that
  // the dictionary is replaced and not merged.
  metadata.Set(AnsiStr("stale"), Val(AnsiStr("replaced")));
  ASSERT_EQ(ReadInto(path, metadata), S_OK);
  // Comparing the whole text checks the order of the keys along with the values. The added line
  // feed matches the one that ends the stored file.
  EXPECT_EQ(S(QivGuiBase::Val2JSONStr(Val(metadata), true)) + "\n", Fixture("mail-metadata.json"));

  const std::string mail = Shell("cd '" + dir_ + "' && msgconvert --outfile - '" + path + "' 2>/dev/null");
  EXPECT_EQ(MailHeader(mail, "Subject"), Text(metadata, "subject")) << mail;
  EXPECT_EQ(MailHeader(mail, "From"), Text(metadata, "sender")) << mail;
  // msgconvert writes all recipients of a kind into one header, while the dictionary keeps an
  // array, so the texts are joined before comparing.
  EXPECT_EQ(MailHeader(mail, "To"), Join(Texts(metadata, "to"), ", ")) << mail;
  EXPECT_EQ(MailHeader(mail, "Cc"), Join(Texts(metadata, "cc"), ", ")) << mail;
}

// The preparation of a mail item reads through its peers, whose default is this reader.
TEST_F(MailMetadata, TheImportsDefaultPeersReadTheFile) {
  const std::string path = Write("peers", kFullMail);
  KVMap metadata;
  ASSERT_EQ(CX::GetImportSourcePeers().ReadMailMetadata(AnsiStr(path.c_str()), ownerKey_, metadata), S_OK);
  EXPECT_EQ(S(QivGuiBase::Val2JSONStr(Val(metadata), true)) + "\n", Fixture("mail-metadata.json"));
}

TEST_F(MailMetadata, AMailWithoutPropertiesHasZeroDatesNormalImportanceAndNoKeywords) {
  const KVMap metadata = ReadOk(Write("bare", "str 001A IPM.Note\n"));
  // A time that is missing counts as zero, and zero in Windows file time is the start of 1601.
  for (const char* key : {"sent", "received", "modified"}) EXPECT_EQ(Text(metadata, key), "1601-01-01T00:00:00Z") << key;
  // Without property 0017 the result is the same as for a stored 0 in the table below.
  EXPECT_EQ(metadata.Get(AnsiStr("importance")).GetInt(), 2);
  EXPECT_EQ(metadata.Get(AnsiStr("keywords")).GetVec().GetCount(), 0u);
  EXPECT_EQ(Text(metadata, "sender"), "");
  EXPECT_EQ(Text(metadata, "receiver"), "");
  EXPECT_EQ(metadata.Get(AnsiStr("attachmentcount")).GetInt(), 0);
  EXPECT_FALSE(metadata.Get(AnsiStr("signed")).GetBool());

  // Each importance as it is written; the time collector's first submit time that is not zero.
  const struct {
    int stored;
    int written;
  } importances[] = {{0, 2}, {1, 0}, {2, 1}, {7, 0}};
  for (const auto& c : importances) {
    const KVMap read = ReadOk(Write("imp" + std::to_string(c.stored), "int 0017 " + std::to_string(c.stored) +
                                                                        "\ntime 0048 2020-02-29T23:59:59Z\n"));
    EXPECT_EQ(read.Get(AnsiStr("importance")).GetInt(), c.written) << c.stored;
    // The description has only time 0048 and no 0039, so the sent time has to come from the
    // former.
    EXPECT_EQ(Text(read, "sent"), "2020-02-29T23:59:59Z");
  }
}

TEST_F(MailMetadata, RecipientsTakeTheirAddressesFromWhatTheyHaveAndFromTheHeaders) {
  const std::string path = Write(
      "ex",
      "str 001A IPM.Note\n"
      "str 007D Received: by mail.example\\r\\nTo: \"Eve Exchange\" <eve@example.com>,\\r\\n Fay <fay@example.com>, "
      "\"Wrong, Name\" <wrong@example.com>\\r\\nCc: 'Gus' <gus@example.com>\\r\\n\n"
      // An X.500 address without an at sign and the display name an SMTP address between quotes.
      "recip\nint 0C15 1\nstr 3001 Erin EX\nstr 3002 EX\nstr 3003 /o=Org/ou=Admin/cn=Recipients/cn=erin\n"
      "str 5FF6 'erin@b.example'\nend\n"
      // Without such a name: the To header that names it gives the address.
      "recip\nint 0C15 1\nstr 3001 Eve Exchange\nstr 3002 EX\nstr 3003 /o=Org/cn=Recipients/cn=eve\nend\n"
      // An address without a name takes its name from the header.
      "recip\nint 0C15 1\nstr 3002 SMTP\nstr 39FE fay@example.com\nend\n"
      // A native address only and no name: left out.
      "recip\nint 0C15 1\nstr 3002 EX\nstr 3003 /o=Org/cn=Recipients/cn=nobody\nend\n"
      // The two cuts of a native address that holds an at sign.
      "recip\nint 0C15 2\nstr 3001 Cut Case\nstr 3002 EX\nstr 3003 /o=Org/CN=Recipients/cn=cut@example.com/CN=123\nend\n"
      // A search key as text gives what follows "smtp:"; the transmittable name comes first.
      "recip\nint 0C15 2\nstr 3001 Plain Name\nstr 3A20 Hal Sent\nstr 3002 EX\nstr 300B EX:x SMTP:hal@example.com\nend\n"
      // A name of the header, quoted with apostrophes, completes an entry with its address.
      "recip\nint 0C15 2\nstr 3002 SMTP\nstr 39FE gus@example.com\nend\n"
      // Without a type, or of a type above 3: dropped.
      "recip\nstr 3001 No Type\nstr 39FE notype@example.com\nend\n"
      "recip\nint 0C15 4\nstr 3001 Type Four\nstr 39FE four@example.com\nend\n"
      "recip\nint 0C15 3\nstr 3001 Ivy Blind\nstr 39FE ivy@example.com\nend\n"
      "recip\nint 0C15 0\nstr 3001 Orig Inator\nstr 39FE orig@example.com\nend\n"
      "str 0C1A Ann Sender\nstr 0C1E SMTP\nstr 0C1F ann@example.com\n");
  const KVMap metadata = ReadOk(path);
  // Erin's address comes from the quoted 5FF6 text, Eve's is found in the To header by her name,
  // and Fay's name is found there by the address. The header entry "Wrong, Name" matches no
  // recipient and does not appear: headers complete recipients but add none.
  EXPECT_EQ(Texts(metadata, "to"), (std::vector<std::string>{"Erin EX <erin@b.example>", "Eve Exchange <eve@example.com>",
                                                             "Fay <fay@example.com>"}));
  EXPECT_EQ(Texts(metadata, "cc"), (std::vector<std::string>{"Cut Case <cut@example.com>", "Hal Sent <hal@example.com>",
                                                             "Gus <gus@example.com>"}));
  // Of the eleven recipients written, three go to each of to and cc, one to bcc and one to the
  // sender; the nameless EX entry, the one without a type and the one of type 4 are dropped.
  EXPECT_EQ(Texts(metadata, "bcc"), (std::vector<std::string>{"Ivy Blind <ivy@example.com>"}));
  // A recipient of type 0 counts as a sender and stands before the message's own sender
  // properties, separated by "; ".
  EXPECT_EQ(Text(metadata, "sender"), "Orig Inator <orig@example.com>; Ann Sender <ann@example.com>");
}

TEST_F(MailMetadata, TheReceiverIsTheAccountWhenItHoldsAnAddress) {
  const KVMap withAccount = ReadOk(Write("acc", "str 0040 Rita Receiver\naccount rita@example.org\n"));
  EXPECT_EQ(Text(withAccount, "receiver"), "Rita Receiver <rita@example.org>");
  // This account text has no at sign, so it is not taken as an address and the name of 0040 stands
  // alone.
  const KVMap nameOnly = ReadOk(Write("accname", "str 0040 Rita Receiver\naccount Rita's account\n"));
  EXPECT_EQ(Text(nameOnly, "receiver"), "Rita Receiver");
  // A sender of another address type without a name vanishes.
  const KVMap exSender = ReadOk(Write("exsender", "str 0C1E EX\nstr 0C1F /o=Org/cn=ann\n"));
  // For types other than SMTP only the name is used as text; with no name the text is empty and is
  // dropped.
  EXPECT_EQ(Text(exSender, "sender"), "");
}

TEST(MailMetadataTexts, DecodeSenderTextCleansEncapsulatedAddresses) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ann <ann@example.com>", "Ann <ann@example.com>"},
      {"Bob <IMCEASMTP-x=bob+40example.com>", "Bob <bob@example.com>"},
      {"Bob <a=b", "Bob <b>"},
      {"x=bob+40example.com>", "bob@example.com"},
      {"<x=carl+40example.com>", "carl@example.com"},
      {"Ann <x=ann+2Bsales+40example.com>", "Ann <ann+sales@example.com>"},
      {"Orig; Ann <x=\"a=b\"=ann+40example.com>", "Orig; Ann <ann@example.com>"},
      {"Ann  <x= >", "Ann <>"},
  };
  for (const auto& c : cases) EXPECT_EQ(S(CX::DecodeSenderText(AnsiStr(c.in))), c.out) << c.in;
}

TEST(MailMetadataTexts, HeadersUnfoldAndRepeatedOnesJoin) {
  const KVMap headers = CX::ParseMailHeaders(
      AnsiStr("Subject: one\r\n\ttwo  \r\n\r\nTO: a@example.com\r\nno colon here\r\nto: b@example.com\nX-Empty:\r\n"));
  // The line break and the tab of the folded line become a single blank, and the blanks at the end
  // are trimmed.
  EXPECT_EQ(Text(headers, "subject"), "one two");
  // The empty line before "TO" does not end the headers, names are compared without case, and the
  // line without a colon is passed over.
  EXPECT_EQ(Text(headers, "to"), "a@example.com\nb@example.com");
  EXPECT_TRUE(headers.Has(AnsiStr("x-empty")));
  // The three are subject, to and x-empty; a header without a value still gets its key.
  EXPECT_EQ(headers.GetKeys().GetCount(), 3u);

  CX::MailHeaderList entries;
  // A comma inside quotes does not split, but a comma and a line feed outside them each do, hence
  // the empty entry between ",\n". Line feeds have to split because ParseMailHeaders joins
  // repeated headers with them.
  ASSERT_EQ(CX::ParseAddressList(AnsiStr("\"Doe, Jo\" <jo@example.com>, ann@example.com,\n'Al' <al@x>"), entries), S_OK);
  std::vector<std::string> seen;
  for (const CX::MailHeaderEntry* e = entries.First(); e != nullptr; e = e->next) seen.push_back(S(e->name) + "|" + S(e->address));
  // An address without angle brackets lands in the name and leaves the address empty.
  EXPECT_EQ(seen, (std::vector<std::string>{"Doe, Jo|jo@example.com", "ann@example.com|", "|", "Al|al@x"}));
}

TEST_F(MailMetadata, CharsetsFollowAliasesAndEndInLoops) {
  SeedTestCharsets();
  // The last entry holds a backslash, which in a registry path would lead into a subkey; it gives
  // 0 like the empty and the unknown names.
  const struct {
    const char* charset;
    int32_t codePage;
  } cases[] = {
      {"utf-8", 65001},     {"UTF-8", 65001},        {"latin1", 28591},      {"x-test-alias", 1251},
      {"x-test-chain", 1251}, {"x-test-page", 1253},   {"x-loop-a", 0},        {"x-empty-alias", 0},
      {"x-unknown", 0},     {"x-no-values", 0},      {"", 0},                {"utf-8\\sub", 0},
  };
  for (const auto& c : cases) {
    // Each lookup needs its own set: if x-test-alias were still in it from an earlier case,
    // x-test-chain would look like a loop and give 0.
    std::set<std::string> visited;
    EXPECT_EQ(CX::CharsetToCodePage(AnsiStr(c.charset), visited), c.codePage) << c.charset;
  }
}

TEST_F(MailMetadata, TheCodePageComesFromTheMessageTheLocaleOrTheLastCharset) {
  SeedTestCharsets();
  // 0xE4 is a-umlaut on the Western page and the Cyrillic de on 1251.
  const std::string cyrillic = "\xD0\xB4";
  const std::string western = "\xC3\xA4";
  // The first case sets page 1251 against locale 1033, and the page wins. With charsets only, the
  // last one in the header counts, shown in both orders; "Charset=" with a capital is not taken as
  // the parameter, so 1251 stays.
  const struct {
    const char* name;
    std::string description;
    std::string subject;
  } cases[] = {
      {"message page", "int 3FFD 1251\nint 3FF1 1033\n", cyrillic},
      {"locale", "int 3FF1 1049\n", cyrillic},
      {"last charset",
       "str 007D Content-Type: text/plain; charset=windows-1252;\\r\\n charset=\"windows-1251\"\\r\\n\n", cyrillic},
      {"last charset again", "str 007D Content-Type: text/plain; charset=windows-1251; charset=windows-1252\n", western},
      {"an alias", "str 007D Content-Type: text/plain; charset=\"x-test-alias\"\n", cyrillic},
      {"an ISO page", "str 007D Content-Type: text/plain; charset=iso-8859-1\n", western},
      {"an alias of the database", "str 007D Content-Type: text/plain; charset=latin1\n", western},
      {"KOI8-R", "str 007D Content-Type: text/plain; charset=\"koi8-r\"\n", "\xD0\x94"},
      {"case matters in the parameter", "str 007D Content-Type: text/plain; charset=windows-1251; Charset=windows-1252\n",
       cyrillic},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Every case gets the same single byte as its 8-bit subject, so only the code page can change
    // the result: 0xE4 is a small de on 1251 but a capital one in KOI8-R.
    const KVMap metadata = ReadOk(Write("cp" + std::to_string(n++), c.description + "ansi 0037 \\xE4\n"));
    EXPECT_EQ(Text(metadata, "subject"), c.subject) << c.name;
  }
}

TEST_F(MailMetadata, VisibleAttachmentsAreCounted) {
  const KVMap metadata = ReadOk(Write(
      "attachments",
      "attach\nbin 3701 inline picture\nint 3714 4\nint 3705 1\nend\n"   // not counted
      "attach\nbin 3701 hidden but rendered\nint 3714 7\nint 3705 1\nend\n"  // counted
      "attach\nbin 3701 plain file\nend\n"                                  // counted
      "attach\nint 3705 5\nembedded\nstr 001A IPM.Note\nstr 0037 Inner\nend\nend\n"  // counted
      "attach\nint 3705 1\nembedded\nstr 001A IPM.Note\nend\nend\n"         // another method: not counted
      "attach\nint 3705 5\nstr 3707 nothing.txt\nend\n"));                  // no data: not counted
  // Counted are the attachments with flags 7, with plain data and no flags, and the embedded
  // message with method 5. Flags of 4 alone hide an attachment, yet 7, which contains the 4, does
  // not.
  EXPECT_EQ(metadata.Get(AnsiStr("attachmentcount")).GetInt(), 3);
  // All keys are present, attachmentcount included, because no secure attachment was met.
  EXPECT_EQ(metadata.GetKeys().GetCount(), 19u);
}

TEST_F(MailMetadata, SecureAttachmentsTellSignedAndEncryptedAndLeaveNoFile) {
  const std::string temp = HostPath(QivGuiBase::GetTempDirectory());
  // An empty path would give two empty listings and let the final comparison pass without having
  // looked anywhere.
  ASSERT_FALSE(temp.empty());
  const auto listTemp = [&temp]() {
    std::set<std::string> names;
    std::error_code ignored;
    // With the error code an unreadable directory gives an empty set instead of an exception.
    // Subdirectories are listed by name but not entered.
    for (const auto& entry : std::filesystem::directory_iterator(temp, ignored)) names.insert(entry.path().string());
    return names;
  };
  const std::string signer = " -signer " + Path("cert.pem") + " -inkey " + Path("key.pem");
  MakePki();
  // An empty arguments text stands for content that openssl did not make. That case has its tag in
  // capitals: the attachment still counts as secure, but the content is neither signed nor
  // encrypted. Signing without -nodetach gives the clear-signed form, a MIME text instead of DER.
  const struct {
    const char* name;
    std::string tag;
    std::string arguments;
    bool isSigned;
    bool isEncrypted;
  } cases[] = {
      {"signed", "application/pkcs7-mime", "-sign -nodetach -outform DER" + signer, true, false},
      {"encrypted", "application/x-pkcs7-mime", "-encrypt -aes256 -outform DER -recip " + Path("cert.pem"), false, true},
      {"clear-signed", "multipart/signed", "-sign" + signer, true, false},
      {"not a message", "APPLICATION/PKCS7-MIME", "", false, false},
  };
  // Taken before the first read, so files that were already there do not count as left behind.
  const std::set<std::string> before = listTemp();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = Path("garbage");
    if (c.arguments.empty()) {
      Put(data, "no message at all");
    } else {
      data = Openssl(c.arguments, "secure" + std::to_string(n));
    }
    // The plain attachment comes first, so one that would count has already been met when the
    // secure one turns up; attachmentcount must be left out all the same.
    const KVMap metadata = ReadOk(Write("secure" + std::to_string(n++),
                                        "attach\nbin 3701 plain file\nend\n"
                                        "attach\nstr 370E " + c.tag + "\nbinfile 3701 " + data + "\nend\n"));
    EXPECT_EQ(metadata.Get(AnsiStr("signed")).GetBool(), c.isSigned);
    EXPECT_EQ(metadata.Get(AnsiStr("encrypted")).GetBool(), c.isEncrypted);
    EXPECT_FALSE(metadata.Has(AnsiStr("attachmentcount")));
    EXPECT_EQ(LastKey(metadata), "keywords");
  }
  EXPECT_EQ(listTemp(), before) << "every extracted file is gone";
}

TEST_F(MailMetadata, AFileThatIsNoMessageFileLeavesTheDictionaryAsItWas) {
  Put(Path("text.msg"), "This is a mail as text, not a compound file.\r\n");
  // A file that exists but is no compound file gives STG_E_FILEALREADYEXISTS, the code that
  // opening a storage uses for this case, and so differs from a missing file.
  const struct {
    const char* name;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"text", Path("text.msg"), STG_E_FILEALREADYEXISTS},
      {"missing", Path("missing.msg"), STG_E_FILENOTFOUND},
  };
  for (const auto& c : cases) {
    KVMap metadata;
    metadata.Set(AnsiStr("kept"), Val(AnsiStr("yes")));
    EXPECT_EQ(ReadInto(c.path, metadata), c.expected) << c.name;
    // One key left means that nothing was added, and the check of its value shows that the old
    // entry was not overwritten either.
    EXPECT_EQ(metadata.GetKeys().GetCount(), 1u);
    EXPECT_EQ(Text(metadata, "kept"), "yes");
  }
}

}  // namespace
