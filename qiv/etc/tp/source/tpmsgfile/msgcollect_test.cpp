// The root of message files collected the way the mail import walks it: encoding and named
// properties first, then the message and its times.
#include "qiv/etc/tp/source/tpmsgfile/msgcollect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpmsgfile/nameid.h"
#include "qiv/etc/tp/testing/msgfixture.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
using QivTP::ElementDescriptor;
using QivTP::MessagePartIterator;
using QivTest::S;

namespace {

namespace fs = std::filesystem;

// Searching backwards from position 0 can match only at the very start, so this does not scan the
// rest of the name. A null name has no prefix.
bool StartsWith(const char16_t* name, const char16_t* prefix) {
  return name != nullptr && std::u16string(name).rfind(prefix, 0) == 0;
}

// Zero means the file does not define the named property. The empty text then matches no element,
// whereas "0000" would be a comparable identifier. 0x8001 gives "8001".
WideStr Hex4(uint16_t id) {
  if (id == 0) return WideStr();
  char text[8];
  std::snprintf(text, sizeof text, "%04X", id);
  return WideStr(text);
}

// The high half is widened before the shift; moving a 32-bit value by 32 would be undefined.
uint64_t Ticks(const FILETIME& t) { return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime; }

struct Imported {
  QivTP::MessageEncodingPropertiesCollector encoding;
  QivTP::StdMessagePropertiesCollector message;
  QivTP::TimePropertiesCollector times;
};

// The import's two passes over the root.
void Import(IStorage* root, Imported& out) {
  // The first pass has to finish before the second starts, because it yields the identifiers of
  // the named properties and the code page that the message's texts are read with.
  QivTP::MessageNameIdPropertyTagCollector names;
  MessagePartIterator parts(root);
  while (parts.ToNext()) {
    const ElementDescriptor& e = parts.GetMessagePart();
    if (e.IsStorage() && StartsWith(e.GetName(), u"__nameid")) names.Initialize(root, e);
    if (!e.IsStream()) continue;
    if (StartsWith(e.GetName(), u"__properties")) {
      out.encoding.CollectFromPropertiesStream(root, e);
    } else {
      out.encoding.Collect(root, e);
    }
  }
  // Identifiers of named properties differ from file to file, so they are looked up by property
  // set plus a name, as here, or plus a number, as in the next line.
  const WideStr keywords = Hex4(names.GetPropertyTag("00020329-0000-0000-C000-000000000046", WideStr(u"Keywords"), 0));
  const WideStr second = Hex4(names.GetPropertyTag("00062008-0000-0000-C000-000000000046", WideStr(), 0x8580));
  // An absent code page is kept as -1 by the collector, but the reader takes an unsigned number,
  // where 0 stands for the system's code page.
  out.message.reader.codePage = out.encoding.codePage < 0 ? 0 : static_cast<unsigned>(out.encoding.codePage);
  // Takes the iterator back to the start, so the second pass sees the same elements again.
  parts.Reset();
  while (parts.ToNext()) {
    const ElementDescriptor& e = parts.GetMessagePart();
    if (!e.IsStream()) continue;
    if (StartsWith(e.GetName(), u"__properties")) {
      out.message.CollectFromPropertiesStream(root, e);
      out.times.CollectFromPropertiesStream(root, e);
    } else {
      out.message.Collect(root, e, keywords, second);
    }
  }
  // Only the times are consolidated. The message fields stay as collected, so the tests on files
  // see what was stored and not what was derived.
  out.times.Consolitate();
}

class MessageCollectors : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    // The base fixture is set up first because Path is used right after it. The temporary
    // directory is then moved into the test's own folder, where TempContent can count just the
    // files made by the collectors.
    QivTest::TempFiles::SetUp();
    fs::create_directories(Path("temp"));
    QivGuiBase::SetTempDirectory(QivGuiBase::Directory(Path("temp").c_str()).GetName());
  }
  std::vector<std::string> TempContent() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("temp"))) names.push_back(entry.path().filename().string());
    return names;
  }
  static std::string Keywords(const QivTP::StdMessagePropertiesCollector& m) {
    std::string out;
    // Writes the nodes as "index=text;" in the map's order, so one string comparison covers
    // indexes, texts and the number of entries.
    for (auto* node = m.keywords.GetFirst(); node != nullptr; node = node->next) {
      out += std::to_string(node->key) + "=" + S(node->value) + ";";
    }
    return out;
  }
};

TEST_F(MessageCollectors, TheImportFindsTheMailsPropertiesAndItsCategories) {
  QivTest::WriteSampleMessage(Path("mail.msg"), true);
  // msgconvert reads the same file as a mail.
  const std::string mail = Shell("cd '" + Path("temp") + "' && msgconvert --outfile - '" + Path("mail.msg") + "'");
  // An independent reader has to agree that the sample is a proper mail; otherwise the checks
  // below would say little about the collectors.
  ASSERT_NE(mail.find("Subject: RE: Quarterly report"), std::string::npos) << mail;

  IStorage* root = QivTest::OpenMessageFile(Path("mail.msg"));
  ASSERT_NE(root, nullptr);
  Imported got;
  Import(root, got);
  // The storage is closed before anything is checked, so the collected fields must not depend on
  // it.
  root->Release();
  EXPECT_EQ(got.encoding.codePage, 1252);
  EXPECT_EQ(got.encoding.localeId, 1033);
  EXPECT_EQ(S(got.encoding.internetHeaders).rfind("Received: by example.com\r\n", 0), 0u);
  const auto& m = got.message;
  EXPECT_EQ(S(m.messageClass), "IPM.Note");
  EXPECT_EQ(S(m.subject), "RE: Quarterly report");
  EXPECT_EQ(S(m.subjectPrefix), "RE");
  EXPECT_EQ(S(m.senderName), "Ann Example");
  EXPECT_EQ(S(m.senderEmailAddress), "ann.example@example.com");
  EXPECT_EQ(S(m.senderAddressType), "SMTP");
  EXPECT_EQ(S(m.senderSmtpAddress), "ann.example@example.com");
  EXPECT_EQ(S(m.displayTo), "Bob Example");
  EXPECT_EQ(S(m.internetMessageId), "<1234@example.com>");
  EXPECT_EQ(S(m.transportHeaders), S(got.encoding.internetHeaders));
  EXPECT_EQ(m.importance, 2);
  EXPECT_EQ(m.messageFlags, 1);
  // The index in a stream name is hexadecimal in either letter case: 0000000A is 10 and 0000001f
  // is 31.
  EXPECT_EQ(Keywords(m), "10=red;31=blue;") << "the value streams 0000000A and 0000001f";
  // 8 bytes at 4 per value make 2. The highest index, 31, has no influence on the count.
  EXPECT_EQ(m.keywordCount, 2u) << "a length stream of 8 bytes";
  EXPECT_EQ(S(m.secondNamedValue), "second value");
  EXPECT_FALSE(m.plainBodyFile.IsValid() || m.rtfBodyFile.IsValid() || m.htmlBodyFile.IsValid());
  EXPECT_TRUE(TempContent().empty()) << "no body files without the flag";
  EXPECT_EQ(Ticks(got.times.creationTime), QivTest::kSampleCreated);
  EXPECT_EQ(Ticks(got.times.lastModificationTime), QivTest::kSampleCreated);
  EXPECT_EQ(Ticks(got.times.clientSubmitTime), QivTest::kSampleSubmitted);
  // The sample has a client submit time, which comes first in Consolitate, so the sent time equals
  // it and the delivery time below is left alone.
  EXPECT_EQ(Ticks(got.times.sentTime), QivTest::kSampleSubmitted);
  EXPECT_EQ(Ticks(got.times.deliveryTime), QivTest::kSampleDelivered);
}

TEST_F(MessageCollectors, AMessageWithoutCodePageKeepsMinusOneAndIsReadInTheSystemsCodePage) {
  QivTest::WriteSampleMessage(Path("mail.msg"), false);
  IStorage* root = QivTest::OpenMessageFile(Path("mail.msg"));
  ASSERT_NE(root, nullptr);
  Imported got;
  Import(root, got);
  root->Release();
  EXPECT_EQ(got.encoding.codePage, -1);
  // Import turns the missing code page into 0 for the reader, while the encoding collector keeps
  // its -1, so a caller can still tell that none was stored.
  EXPECT_EQ(got.message.reader.codePage, 0u);
  EXPECT_EQ(S(got.message.subject), "RE: Quarterly report");
}

TEST_F(MessageCollectors, BodyFilesAreMadeOnlyWithTheFlagAndHtmlComesFromRtfOrItsOwnStream) {
  // The first round gets its HTML by converting the RTF body, the second from a stream of its own
  // in the message.
  for (bool withHtml : {false, true}) {
    // Written anew in each round, because the second one changes the file.
    QivTest::WriteSampleMessage(Path("mail.msg"), true);
    if (withHtml) {
      IStorage* root = nullptr;
      const std::string path = Path("mail.msg");
      // Widening byte by byte is enough for a path of plain ASCII characters.
      const std::u16string wide(path.begin(), path.end());
      ASSERT_EQ(StgOpenStorage(wide.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
      // Identifier 1013 with the binary type 0102, the element that Collect copies unconverted
      // into the HTML file.
      QivTest::PutStream(root, QivTest::TagName(0x10130102), "<html><body>own html</body></html>");
      root->Release();
    }
    IStorage* root = QivTest::OpenMessageFile(Path("mail.msg"));
    ASSERT_NE(root, nullptr);
    Imported got;
    got.message.bodyFiles = true;
    Import(root, got);
    root->Release();
    const auto& m = got.message;
    ASSERT_TRUE(m.plainBodyFile.IsValid() && m.rtfBodyFile.IsValid() && m.htmlBodyFile.IsValid()) << withHtml;
    // The plain body is copied as stored, so the file holds UTF-16, unlike the text fields, which
    // are UTF-8.
    EXPECT_EQ(Read(QivTest::HostPath(m.plainBodyFile.GetName().GetStr())),
              QivTest::Utf16(u"Hello Bob, the report is attached."))
        << "the stream's bytes";
    EXPECT_EQ(Read(QivTest::HostPath(m.rtfBodyFile.GetName().GetStr())), QivTest::kSampleRtf);
    const std::string html = Read(QivTest::HostPath(m.htmlBodyFile.GetName().GetStr()));
    if (withHtml) {
      EXPECT_EQ(html, "<html><body>own html</body></html>");
      // Plain text, RTF and HTML make three files. A converted HTML file that was not removed when
      // its replacement arrived would be a fourth.
      EXPECT_EQ(TempContent().size(), 3u) << "the HTML converted first is gone";
    } else {
      EXPECT_NE(html.find("hello world"), std::string::npos) << html;
      EXPECT_EQ(S(m.htmlBodyFile.GetTail()).rfind("rtf", 0), 0u);
    }
    // Emptied after each round, so that the count of three in the second round does not include
    // files of the first.
    for (const auto& name : TempContent()) fs::remove(Path("temp") + "/" + name);
  }
}

TEST_F(MessageCollectors, ASingleValuedKeywordsStringCountsOne) {
  IStorage* root = QivTest::CreateMessageFile(Path("single.msg"));
  ASSERT_NE(root, nullptr);
  // A single text under the identifier itself, with neither a value index nor a length stream;
  // Collect then has to store it under index 0 and set the count to 1.
  QivTest::PutText(root, 0x8000, u"green");
  // The identifier is that of the subject but the type is binary, so it must not reach the text
  // field preset below.
  QivTest::PutStream(root, QivTest::TagName(0x00370102), "binary subject");
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  QivTP::StdMessagePropertiesCollector m;
  m.subject = "was here";
  MessagePartIterator parts(root);
  while (parts.ToNext()) m.Collect(root, parts.GetMessagePart(), WideStr(u"8000"), WideStr(u"8001"));
  root->Release();
  EXPECT_EQ(m.keywordCount, 1u);
  EXPECT_EQ(Keywords(m), "0=green;");
  EXPECT_EQ(S(m.subject), "was here") << "a binary element is left alone without the flag";
}

// Each row leaves some fields empty and names the result expected for all three. Rows with a
// sender name also show that a filled field is not overwritten.
TEST(StdMessageConsolitate, FillsNamesAndSubjectsFromTheOthers) {
  struct Case {
    const char* what;
    const char* senderName;
    const char* senderAddress;
    const char* subject;
    const char* prefix;
    const char* normalized;
    const char* expectName;
    const char* expectSubject;
    const char* expectNormalized;
  } cases[] = {
      {"two words before the at sign", "", "john.smith@example.com", "", "", "", "john smith", "", ""},
      {"no at sign", "", "mail_box.one", "", "", "", "mail box one", "", ""},
      {"a name stays", "Ann", "x.y@example.com", "", "", "", "Ann", "", ""},
      {"the subject from its parts", "A", "", "", "FW", "Plans", "A", "FW: Plans", "Plans"},
      {"the prefix cut", "A", "", "FW: Plans", "FW", "", "A", "FW: Plans", "Plans"},
      {"another beginning taken whole", "A", "", "Re: Plans", "FW", "", "A", "Re: Plans", "Re: Plans"},
      {"no prefix", "A", "", "Plans", "", "", "A", "Plans", "Plans"},
  };
  for (const Case& c : cases) {
    QivTP::StdMessagePropertiesCollector m;
    m.senderName = c.senderName;
    m.senderEmailAddress = c.senderAddress;
    m.subject = c.subject;
    m.subjectPrefix = c.prefix;
    m.normalizedSubject = c.normalized;
    // The same in each case: the recipient's name comes from the address, and the display text in
    // turn from that name, which shows the order inside Consolitate.
    m.receivedByEmailAddress = "bob_b@example.com";
    m.Consolitate();
    EXPECT_EQ(S(m.senderName), c.expectName) << c.what;
    EXPECT_EQ(S(m.subject), c.expectSubject) << c.what;
    EXPECT_EQ(S(m.normalizedSubject), c.expectNormalized) << c.what;
    EXPECT_EQ(S(m.receivedByName), "bob b") << c.what;
    EXPECT_EQ(S(m.displayTo), "bob b") << c.what;
  }
}

TEST(TimeConsolitate, TheSentTimeIsTheFirstSubmitTimeThere) {
  struct Case {
    const char* what;
    uint64_t client, provider, alternative;
    uint64_t sent, delivery;
  } cases[] = {
      {"the client's first", 3, 2, 1, 3, 9},
      {"only the provider's", 0, 2, 0, 2, 9},
      {"only the alternative", 0, 0, 1, 1, 9},
      {"none: the delivery goes too", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    QivTP::TimePropertiesCollector t;
    // Small numbers in the low half are enough, since only zero or not zero decides which time is
    // taken.
    t.clientSubmitTime = FILETIME{static_cast<DWORD>(c.client), 0};
    t.providerSubmitTime = FILETIME{static_cast<DWORD>(c.provider), 0};
    t.alternativeSubmitTime = FILETIME{static_cast<DWORD>(c.alternative), 0};
    // A leftover value that has to disappear in each case: it is replaced by a submit time or, in
    // the last row, cleared to 0.
    t.sentTime = FILETIME{77, 0};
    t.deliveryTime = FILETIME{9, 0};
    t.Consolitate();
    EXPECT_EQ(Ticks(t.sentTime), c.sent) << c.what;
    EXPECT_EQ(Ticks(t.deliveryTime), c.delivery) << c.what;
  }
}

TEST_F(MessageCollectors, APropertyStreamIsReadUpToItsFirstShortRecord) {
  IStorage* root = QivTest::CreateMessageFile(Path("short.msg"));
  ASSERT_NE(root, nullptr);
  // A 32-byte header and three records of 16 bytes make 80 bytes. After the cut below 76 are left,
  // so the last value has 4 of its 8 bytes, just enough for the integer 1031.
  std::string bytes = QivTest::PropertyStream(32, {QivTest::Record(0x3FFD0003, 65001), QivTest::Record(0x30070040, 5),
                                                   QivTest::Record(0x3FF10003, 1031)});
  bytes.resize(bytes.size() - 4);  // the last value arrives half
  QivTest::PutStream(root, u"__properties_version1.0", bytes);
  // With 20 bytes this stream is shorter than the 32-byte header, so the walk ends before the
  // first record and must leave the collected values as they are.
  QivTest::PutStream(root, u"__properties_short", std::string(20, '\0'));
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
  QivTP::MessageEncodingPropertiesCollector encoding;
  QivTP::TimePropertiesCollector times;
  MessagePartIterator parts(root);
  while (parts.ToNext()) {
    encoding.CollectFromPropertiesStream(root, parts.GetMessagePart());
    times.CollectFromPropertiesStream(root, parts.GetMessagePart());
  }
  root->Release();
  EXPECT_EQ(encoding.codePage, 65001);
  // The missing half is filled with zeros and the record is still handed on, because this
  // collector does not ask for whole records.
  EXPECT_EQ(encoding.localeId, 1031) << "a record whose value is short still counts";
  // The time's record is whole and comes before the short one, so it counts even though this
  // collector stops at the short record.
  EXPECT_EQ(Ticks(times.creationTime), 5u);
}

}  // namespace
