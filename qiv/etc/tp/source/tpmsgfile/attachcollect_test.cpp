// Recipients and attachments of message files written through the layer, and the settling of an
// attachment's names against classes registered in the test's own registry.
#include "qiv/etc/tp/source/tpmsgfile/attachcollect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/tp/testing/msgfixture.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivTP::ElementDescriptor;
using QivTP::MessagePartIterator;
using QivTP::StdAttachmentPropertiesCollector;
using QivTP::StdRecipientPropertiesCollector;
using QivTest::S;

namespace {

// The comma expression runs PrivatePlaces while globals are being initialised, before any test
// body, and yields true merely to give the variable a value.
const bool g_attachPlacesSet = (plattest::PrivatePlaces(), true);

namespace fs = std::filesystem;

// Creates the key under the current user's classes if needed and writes its default value, which
// is the one with the empty name.
void SetClassText(const std::string& path, const std::string& value) {
  const std::string key = "Software\\Classes\\" + path;
  // Widening character by character is right only for ASCII, which is all these tests pass in.
  const std::u16string wideKey(key.begin(), key.end());
  const std::u16string wide(value.begin(), value.end());
  HKEY handle = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wideKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                            nullptr),
            ERROR_SUCCESS);
  // The registry wants the size in bytes with the terminator counted: Acme.Reader has 11
  // characters, so 24 bytes are written.
  ASSERT_EQ(RegSetValueExW(handle, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                           static_cast<DWORD>((wide.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(handle);
}

constexpr char kReaderClass[] = "{5A1E0C3B-1111-2222-3333-444444444444}";
constexpr char kWriterClass[] = "{00020906-0000-0000-C000-000000000046}";

// Each test gets its own temporary folder, registered classes and sample message. Within one test,
// collected_ is shared by all calls of Attachment, so it has to be reset between two attachments.
class Attachments : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    fs::create_directories(Path("temp"));
    // Temporary files go to a subfolder of their own, so TempContent lists what the collector made
    // and not the sample message beside it.
    QivGuiBase::SetTempDirectory(QivGuiBase::Directory(Path("temp").c_str()).GetName());
    // The lookup is a chain: the extension leads to a ProgID, the ProgID to a CLSID, and the
    // CLSID's key holds the names that Consolitate asks for.
    SetClassText(".pdf", "Acme.Reader.1");
    SetClassText("Acme.Reader.1\\CLSID", kReaderClass);
    SetClassText(std::string("CLSID\\") + kReaderClass, "Acme Reader File");
    SetClassText(std::string("CLSID\\") + kReaderClass + "\\ProgID", "Acme.Reader.1");
    SetClassText(std::string("CLSID\\") + kReaderClass + "\\VersionIndependentProgID", "Acme.Reader");
    // No extension key points at this class, so it can be reached only through the content file.
    // It has no version-independent ProgID either, which is why the tests expect Acme.Writer.8
    // with its number.
    SetClassText(std::string("CLSID\\") + kWriterClass, "Acme Writer Document");
    SetClassText(std::string("CLSID\\") + kWriterClass + "\\ProgID", "Acme.Writer.8");
    SetClassText(std::string("CLSID\\") + kWriterClass + "\\DefaultExtension", ".doc, Acme Writer Document");
    QivTest::WriteSampleMessage(Path("mail.msg"), true);
    root_ = QivTest::OpenMessageFile(Path("mail.msg"));
    ASSERT_NE(root_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when an assertion stopped SetUp early, so root_ may still be null here.
    if (root_ != nullptr) root_->Release();
    QivTest::TempFiles::TearDown();
  }
  std::vector<std::string> TempContent() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("temp"))) names.push_back(entry.path().filename().string());
    return names;
  }
  // The caller owns the returned reference and must release it. On failure the test is marked as
  // failed but goes on, and the result is null.
  IStorage* Sub(const char16_t* name) {
    IStorage* storage = nullptr;
    EXPECT_EQ(root_->OpenStorage(name, nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0,
                                 &storage),
              S_OK);
    return storage;
  }
  // A template because the two collectors offer the same pair of methods without sharing a base
  // class.
  template <class Collector>
  void Walk(IStorage* storage, Collector& collector) {
    MessagePartIterator parts(storage);
    while (parts.ToNext()) {
      const ElementDescriptor& e = parts.GetMessagePart();
      // Storages are let through as well as streams, since the data of an embedded message is a
      // storage and Collect has to see it.
      if (!e.IsStream() && !e.IsStorage()) continue;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      if (std::u16string(e.GetName()).rfind(u"__properties", 0) == 0) {
        collector.CollectFromPropertiesStream(storage, e);
      } else {
        collector.Collect(storage, e);
      }
    }
  }
  // The number is appended to seven zeros to make the eight digits of the storage name, so n must
  // be from 0 to 9. The result refers to collected_, and a later call writes into the same object.
  StdAttachmentPropertiesCollector& Attachment(int n, bool content) {
    const std::string name = "__attach_version1.0_#0000000" + std::to_string(n);
    IStorage* storage = Sub(std::u16string(name.begin(), name.end()).c_str());
    collected_.content = content;
    if (storage != nullptr) {
      Walk(storage, collected_);
      storage->Release();
    }
    return collected_;
  }

  IStorage* root_ = nullptr;
  StdAttachmentPropertiesCollector collected_;
};

// Bob's stream carries the recipient type, while Carol's does not and so shows the default of -1.
TEST_F(Attachments, RecipientsKeepTheirTypeOrMinusOneAndOnlyATextSearchKey) {
  StdRecipientPropertiesCollector bob;
  IStorage* storage = Sub(u"__recip_version1.0_#00000000");
  ASSERT_NE(storage, nullptr);
  Walk(storage, bob);
  storage->Release();
  EXPECT_EQ(bob.recipientType, 1);
  EXPECT_EQ(S(bob.displayName), "Bob Example");
  EXPECT_EQ(S(bob.addressType), "SMTP");
  EXPECT_EQ(S(bob.emailAddress), "bob@example.com");
  EXPECT_EQ(S(bob.smtpAddress), "bob@example.com");
  EXPECT_EQ(S(bob.searchKey), "") << "a binary search key stays empty";

  StdRecipientPropertiesCollector carol;
  storage = Sub(u"__recip_version1.0_#00000001");
  ASSERT_NE(storage, nullptr);
  Walk(storage, carol);
  storage->Release();
  EXPECT_EQ(carol.recipientType, -1);
  EXPECT_EQ(S(carol.displayName), "Carol");
}

TEST_F(Attachments, WithoutTheContentFlagTheDataIsSeenButNoFileIsMade) {
  for (int n = 0; n < 3; ++n) {
    // Without a fresh collector, dataSeen from the first round would let the later rounds pass
    // whatever they met.
    collected_ = StdAttachmentPropertiesCollector();
    const auto& a = Attachment(n, false);
    EXPECT_TRUE(a.dataSeen) << n;
    EXPECT_FALSE(a.contentFile.IsValid()) << n;
  }
  EXPECT_TRUE(TempContent().empty());
  // The loop ended with n = 2, so collected_ still holds the third attachment.
  EXPECT_EQ(collected_.attachMethod, 6) << "an OLE object";
}

TEST_F(Attachments, AFileAttachmentIsCopiedAndSettledOnItsRegisteredType) {
  auto& a = Attachment(0, true);
  EXPECT_EQ(a.attachMethod, 1);
  EXPECT_EQ(S(a.longFileName), "report.pdf");
  EXPECT_EQ(S(a.fileName), "REPORT~1.PDF");
  EXPECT_EQ(S(a.mimeTag), "application/pdf");
  ASSERT_TRUE(a.contentFile.IsValid());
  // The copy starts out as tmp, which is what makes Consolitate move it to a name ending in pdf
  // further down.
  EXPECT_EQ(S(a.contentFile.GetExtension()), "tmp");
  a.Consolitate();
  EXPECT_EQ(S(a.displayName), "report");
  EXPECT_EQ(S(a.extension), "pdf");
  EXPECT_EQ(S(a.classId), "Acme.Reader") << "the version-independent ProgID";
  EXPECT_EQ(S(a.contentFile.GetExtension()), "pdf");
  EXPECT_EQ(Read(QivTest::HostPath(a.contentFile.GetName().GetStr())), "%PDF-1.4 the report");
  // A single file remains because the moved content took the place of the file created to reserve
  // the new name.
  EXPECT_EQ(TempContent().size(), 1u) << "the file was moved, not copied";
}

// The message file already ends in msg, so its extension comes from the file itself. The object's
// file ends in tmp, which is ignored, so its class is found from the content and supplies doc from
// the DefaultExtension value.
TEST_F(Attachments, AnEmbeddedMessageBecomesAMessageFileAndAnObjectTakesItsClassesExtension) {
  auto& message = Attachment(1, true);
  ASSERT_TRUE(message.contentFile.IsValid());
  EXPECT_EQ(S(message.contentFile.GetExtension()), "msg");
  message.Consolitate();
  EXPECT_EQ(S(message.extension), "msg");
  EXPECT_EQ(S(message.displayName), "Inner subject");

  // The object must start with empty fields, because Consolitate would keep the message's
  // extension and display name if they were still set.
  collected_ = StdAttachmentPropertiesCollector();
  auto& object = Attachment(2, true);
  ASSERT_TRUE(object.contentFile.IsValid());
  object.Consolitate();
  EXPECT_EQ(S(object.extension), "doc") << "the default extension of the file's class";
  EXPECT_EQ(S(object.classId), "Acme.Writer.8");
  EXPECT_EQ(S(object.displayName), "Acme Writer Document");
  EXPECT_EQ(S(object.contentFile.GetExtension()), "doc");
}

// Needs no fixture, as no content file is involved and the steps that use one are passed over. In
// the second row WORD~1.DOC gets its extension only in step 6, which is why DOC keeps its
// capitals; in the last row archive.tar.gz gives archive.tar and gz.
TEST(AttachmentConsolitate, SettlesNamesAndExtensionsWithoutAFile) {
  struct Case {
    const char* what;
    const char* display;
    const char* longName;
    const char* shortName;
    const char* extension;
    const char* expectDisplay;
    const char* expectExtension;
  } cases[] = {
      {"the long name's base and the extension's dot dropped", "", "C:\\mail\\plan.pdf", "", ".pdf", "plan", "pdf"},
      {"a short name cut at its tilde", "", "", "WORD~1.DOC", "", "WORD", "DOC"},
      {"the display name loses the extension in other case", "Summary.PDF", "", "", "pdf", "Summary", "pdf"},
      {"a display name with another extension keeps it", "Summary.txt", "", "", "pdf", "Summary.txt", "pdf"},
      {"only the last part of a dotted extension", "", "", "", "tar.gz", "", "gz"},
      {"the long name's extension", "", "archive.tar.gz", "", "", "archive.tar", "gz"},
  };
  // A new collector for each row keeps the fields of one case from filling gaps in the next.
  for (const Case& c : cases) {
    StdAttachmentPropertiesCollector a;
    a.displayName = c.display;
    a.longFileName = c.longName;
    a.fileName = c.shortName;
    a.extension = c.extension;
    a.Consolitate();
    EXPECT_EQ(S(a.displayName), c.expectDisplay) << c.what;
    EXPECT_EQ(S(a.extension), c.expectExtension) << c.what;
    EXPECT_FALSE(a.contentFile.IsValid()) << c.what;
  }
}

}  // namespace
