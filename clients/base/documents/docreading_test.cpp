// Reading registration: the markers of the object key, the takeover of an orphaned viewer, the
// removal of a gone one, the older "read" key, the operand list and the bulletin data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/doctests.h"
#include "clients/base/documents/iooperand.h"
#include "platform/testing/earlyplaces.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "qiv/gui/gui/native/nattrack.h"

namespace {

using namespace doctest;
using CX::DocEntry;

const AnsiStr kNone;

AnsiStr TempFile(const char* name) {
  const QivGuiBase::File file(QivGuiBase::Directory(QivGuiBase::DirectoryTemporary), AnsiStr(name));
  std::string host = S(file.GetName()).substr(2);
  for (char& c : host)
    if (c == '\\') c = '/';
  std::ofstream(host) << "x";
  return file.GetName();
}

class RecordingPeers final : public CX::IDocumentPeers {
 public:
  bool WriteServiceCredential(const AnsiStr& target, const AnsiStr& user, const AnsiStr& secret) override {
    credentials.push_back(S(target) + "|" + S(user) + "|" + S(secret));
    return true;
  }
  AnsiStr FindLegacyDocumentActivationKey(const AnsiStr& user, const AnsiStr& wsid) override {
    searches.push_back(S(user) + "|" + S(wsid));
    return AnsiStr(answer.c_str());
  }
  AnsiStr GetStateText(uint32_t flagValue, uint32_t flags) override {
    return flagValue == 8 && flags == 2 ? AnsiStr("LAN") : AnsiStr();
  }
  void DeclareBulletin(uint32_t& id, const AnsiStr& displayName, const AnsiStr& doc, const AnsiStr& wsid, uint32_t,
                       uint32_t predicates, const AnsiStr& icon, const AnsiStr& text) override {
    bulletins.push_back(std::to_string(id) + "|" + S(displayName) + "|" + S(doc) + "|" + S(wsid) + "|" +
                        std::to_string(predicates) + "|" + S(icon) + "|" + S(text));
  }
  std::vector<std::string> credentials, searches, bulletins;
  std::string answer;
};

class Reading : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    CX::SetDocumentPeers(&peers_);
  }
  void TearDown() override {
    CX::SetDocumentPeers(nullptr);
    DocumentsTest::TearDown();
  }
  DocEntry Viewed(const char* options = "read") {
    DocEntry entry(AnsiStr(options), Reference());
    entry.file = TempFile("viewed.docx");
    return entry;
  }
  RecordingPeers peers_;
};

TEST_F(Reading, RegisteringMarksTheObjectKeyAndWritesTheBulletinData) {
  DocEntry entry = Viewed();
  ASSERT_TRUE(entry.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
  const Registry key(entry.objectKey);
  EXPECT_EQ(key.Read(kNone, AnsiStr("[viewstate]"), 0u, true), 0xFFFFFFFFu);
  EXPECT_EQ(S(key.Read(kNone, AnsiStr("[viewedfile]"), kNone)), S(entry.file));
  EXPECT_EQ(S(key.Read(kNone, AnsiStr("[vieweduri]"), kNone)), kUrl);
  EXPECT_EQ(key.Read(kNone, AnsiStr("[viewhost]"), 0ull, true), static_cast<unsigned long long>(GetCurrentProcessId()));
  EXPECT_EQ(S(key.Read(kNone, AnsiStr("wsid"), kNone)), "QOZ.1.1001.1.115747");
  EXPECT_EQ(S(key.Read(kNone, AnsiStr("wsname"), kNone)), "report");
  EXPECT_NE(S(key.Read(kNone, AnsiStr("app"), kNone)), "");
  bool running = true, tracked = true;
  // Not running and hosted here: the viewer is being started.
  EXPECT_TRUE(entry.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
  EXPECT_FALSE(running);
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |Starting: ["), 1u);
  EXPECT_TRUE(entry.UnregisterRead(AnsiStr(kDomain), AnsiStr(kUser), true));
  EXPECT_FALSE(key.IsValueName(AnsiStr("[viewedfile]")));
  EXPECT_FALSE(key.IsValueName(AnsiStr("[viewhost]")));
}

TEST_F(Reading, AViewerWhoseHostEndedIsTakenOver) {
  DocEntry entry = Viewed();
  ASSERT_TRUE(entry.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
  const Registry key(entry.objectKey);
  ASSERT_TRUE(key.Write(kNone, AnsiStr("[viewhost]"), 4242424ull, true));  // a client that has ended
  // The viewer itself runs: this process stands for it.
  QivGuiGui::NatWriteTrackingKey(Registry(key).Append(AnsiStr("viewtracking")).GetPath(), GetCurrentProcessId(), nullptr);
  DocEntry again(AnsiStr("read"), Reference());
  bool running = false, tracked = true;
  EXPECT_TRUE(again.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
  EXPECT_TRUE(running);
  EXPECT_FALSE(tracked);
  EXPECT_EQ(S(again.file), S(entry.file));
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |Running orphaned: [" + S(entry.file) + "]"), 1u);
  EXPECT_EQ(key.Read(kNone, AnsiStr("[viewhost]"), 0ull, true), static_cast<unsigned long long>(GetCurrentProcessId()));
  // Tracked only on the next check.
  EXPECT_TRUE(again.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
  EXPECT_TRUE(tracked);
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |Running tracked:  ["), 1u);
}

TEST_F(Reading, AGoneViewerOfAnotherHostIsRemovedWithItsMarkers) {
  DocEntry entry = Viewed();
  ASSERT_TRUE(entry.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
  const Registry key(entry.objectKey);
  ASSERT_TRUE(key.Write(kNone, AnsiStr("[viewhost]"), 4242424ull, true));
  bool running = true, tracked = true;
  EXPECT_FALSE(entry.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
  EXPECT_FALSE(running);
  EXPECT_FALSE(QivGuiBase::File(entry.file).Exists());
  for (const char* marker : {"[viewedfile]", "[viewstate]", "[vieweduri]", "[viewhost]"})
    EXPECT_FALSE(key.IsValueName(AnsiStr(marker))) << marker;
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |Orphaned: ["), 1u);
}

TEST_F(Reading, AGoneViewerOutsideTheClientsFoldersIsOnlyForgotten) {
  DocEntry entry(AnsiStr("read"), Reference());
  // The home folder of the test is no folder of the client's.
  const std::string host = plattest::PrivatePlaces().home + "/kept.docx";
  std::ofstream(host) << "x";
  entry.file = AnsiStr(("C:" + host).c_str());
  ASSERT_TRUE(QivGuiBase::File(entry.file).Exists());
  ASSERT_TRUE(entry.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
  const Registry key(entry.objectKey);
  ASSERT_TRUE(key.Write(kNone, AnsiStr("[viewhost]"), 4242424ull, true));
  bool running = true, tracked = true;
  EXPECT_FALSE(entry.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
  EXPECT_TRUE(QivGuiBase::File(entry.file).Exists());
  EXPECT_FALSE(key.IsValueName(AnsiStr("[viewedfile]")));
  // Nor does a data source there go.
  Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  entry.datasource = entry.file;
  EXPECT_TRUE(entry.RemoveDatasource(transaction));
  EXPECT_TRUE(QivGuiBase::File(entry.file).Exists());
}

TEST_F(Reading, AMailMergeHasNoHostAndFallsBackToTheReadKey) {
  DocEntry entry = Viewed("read|mailmerge");
  ASSERT_TRUE(entry.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
  EXPECT_FALSE(Registry(entry.objectKey).IsValueName(AnsiStr("[viewhost]")));
  bool running = false, tracked = false;
  EXPECT_FALSE(entry.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
  const Registry readKey = CX::MakeReadKey(entry, AnsiStr(kDomain), AnsiStr(kUser), "read");
  EXPECT_EQ(S(readKey.GetPath()), S(UserKey().GetPath()) + "\\read\\1-1001-1-115747");
  ASSERT_TRUE(readKey.CreateKey());
  EXPECT_TRUE(entry.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
}

TEST_F(Reading, WithoutObjectKeyTheOlderReadKeyIsUsed) {
  DocEntry stamped(AnsiStr("read"), CX::WsidReference(true, AnsiStr("https://srv.example/app/mx/QOZ.1.1001.1.4711%402024-02-29T13%3A14%3A15/content(0)"), AnsiStr(kUser)));
  ASSERT_EQ(S(stamped.objectKey), "");
  EXPECT_EQ(S(CX::MakeReadKey(stamped, AnsiStr(kDomain), AnsiStr(kUser), "read").GetPath()),
            S(UserKey().GetPath()) + "\\read\\1-1001-1-4711-2024-2-29-13-14-15-content(0)");
  EXPECT_TRUE(stamped.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
  bool running = false, tracked = false;
  EXPECT_TRUE(stamped.IsReading(AnsiStr(kDomain), AnsiStr(kUser), running, tracked));
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |====["), 1u);
  EXPECT_FALSE(stamped.UnregisterRead(AnsiStr(kDomain), AnsiStr(kUser), false));  // it existed
  EXPECT_TRUE(stamped.UnregisterRead(AnsiStr(kDomain), AnsiStr(kUser), false));   // nothing left
  // No WSID: no "read" key at all.
  DocEntry plain(AnsiStr("read"), CX::WsidReference(false, AnsiStr("https://srv.example/files/plain.txt"), AnsiStr(kUser)));
  EXPECT_FALSE(plain.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
}

TEST_F(Reading, TheOperandsOfViewedFiles) {
  DocEntry entry = Viewed();
  ASSERT_TRUE(entry.RegisterRead(AnsiStr(kDomain), AnsiStr(kUser)));
  CX::RegisterOperand(Registry(UserKey()).Append(AnsiStr("objs")).Append(AnsiStr("other")), AnsiStr("W2"), kNone, kNone,
                      kNone, kNone);
  std::vector<std::unique_ptr<CX::IOOperand>> list;
  CX::ListOperands(list, UserKey(), true);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(S(list[0]->GetLocalPath()), S(entry.file));
  EXPECT_EQ(S(list[0]->GetRemotePath()), kUrl);
  CX::ListOperands(list, UserKey(), false);
  EXPECT_TRUE(list.empty());
}

TEST_F(Reading, EncryptionGoesToTheCredentialStoreAndThePredicates) {
  DocEntry entry(AnsiStr("edit"), Reference());
  entry.AssignResponseText(AnsiStr("key-ref-1"));
  entry.RegisterActiveDocument();
  const Registry key = CX::ActiveDocumentsRoot().Append(entry.keyName);
  EXPECT_EQ(S(key.Read(AnsiStr("Encrypted"), kNone)), "true");
  ASSERT_EQ(peers_.credentials.size(), 2u);  // the key and its "compat" copy
  EXPECT_EQ(peers_.credentials[0], std::string(kUrl) + "|anna|key-ref-1");
  EXPECT_EQ(Registry(entry.objectKey).Read(kNone, AnsiStr("predicates"), 0u, true), 0x80000000u);
  EXPECT_EQ(cxtest::CountTraceLines("key-ref-1"), 0u);
  entry.SetEncryptedV2(true);  // a held key reference wins
  EXPECT_EQ(Registry(entry.objectKey).Read(kNone, AnsiStr("predicates"), 0u, true), 0x80000000u);
  entry.AssignResponseText(kNone);
  entry.SetFlags(0);
  entry.SetEncryptedV2(true);
  EXPECT_EQ(Registry(entry.objectKey).Read(kNone, AnsiStr("predicates"), 0u, true), 0x40000000u);
  entry.bulletin.id = 7;
  entry.ShowBulletin(AnsiStr("Downloaded"));
  ASSERT_EQ(peers_.bulletins.size(), 1u);
  EXPECT_EQ(peers_.bulletins[0].substr(0, 9), "7|report|");
  EXPECT_NE(peers_.bulletins[0].find("|QOZ.1.1001.1.115747|1073741824|"), std::string::npos);

  peers_.answer = "file_5";
  EXPECT_TRUE(entry.FindActiveKey());
  EXPECT_EQ(S(entry.keyName), "file_5");
  EXPECT_EQ(peers_.searches.back(), "anna|QOZ.1.1001.1.115747");
}

TEST_F(Reading, TheTimeTextIsAnnotatedWithTheStateOfItsFlags) {
  const CX::OperandAction download(CX::GetActivityTextRow(0));
  const std::string plain = S(download.GetTimeText(2, 0, At(-5)));
  EXPECT_EQ(plain, "Downloaded just now");
  EXPECT_EQ(S(download.GetAnnotatedTimeText(2, 0, At(-5), 2)), plain + " (LAN)");
  EXPECT_EQ(S(download.GetAnnotatedTimeText(2, 0, At(-5), 0)), plain);
  EXPECT_EQ(S(download.GetTimeText(1, 0, At(-5))), "");
}

TEST_F(Reading, TheDefaultPeersSearchTheKeysAndNeverTraceTheSecret) {
  CX::SetDocumentPeers(nullptr);
  EXPECT_EQ(S(CX::GetDocumentPeers().FindLegacyDocumentActivationKey(AnsiStr("a"), AnsiStr("w"))), "");
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] RegFindLegacyDocumentActivationKey"), 0u);
  EXPECT_EQ(cxtest::CountTraceLines("secret-1"), 0u);
}

// The default peers keep the key reference in the credential store for the logon session, under
// the document's address and its user, and trace nothing of it.
TEST_F(Reading, TheKeyReferenceOfAnEncryptedDocumentLandsInTheCredentialStore) {
  CX::SetDocumentPeers(nullptr);
  const AnsiStr target(("https://docs.example/doc-" + std::to_string(getpid())).c_str());
  ASSERT_TRUE(CX::GetDocumentPeers().WriteServiceCredential(target, AnsiStr("alice"), AnsiStr("secret-1")));
  AnsiStr secret;
  EXPECT_TRUE(CXHttp::ReadServiceCredential(target, AnsiStr("alice"), secret));
  EXPECT_EQ(S(secret), "secret-1");
  EXPECT_FALSE(CXHttp::ReadServiceCredential(target, AnsiStr("bob"), secret));
  EXPECT_EQ(cxtest::CountTraceLines("secret-1"), 0u);
  CXHttp::DeleteServiceCredential(target);
  EXPECT_FALSE(CXHttp::ReadServiceCredential(target, AnsiStr("alice"), secret));
}

}  // namespace
