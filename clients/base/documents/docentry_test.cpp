// Document entries: construction from the load options, their active-documents keys byte for byte,
// the event setters, the search for the key of a file, the message memory and the clean-up steps.
#include "clients/base/documents/docentry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/doctests.h"
#include "clients/base/documents/docpeers.h"
#include "clients/scope/kt/scope.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/spawnself.h"
#include "qiv/gui/base/testing/fileholder.h"

namespace {

using namespace doctest;
using CX::DocEntry;

const AnsiStr kNone;

// The host path of a layer path on drive C: (the host's root).
std::string HostPath(const AnsiStr& path) {
  std::string host = S(path).substr(2);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

AnsiStr TempFile(const char* name, const char* content) {
  const QivGuiBase::Directory temp(QivGuiBase::DirectoryTemporary);
  const QivGuiBase::File file(temp, AnsiStr(name));
  std::ofstream(HostPath(file.GetName())) << content;
  return file.GetName();
}

DocEntry Entry(const char* options, const char* url = kUrl) { return DocEntry(AnsiStr(options), Reference(url)); }

class DocEntries : public DocumentsTest {};

TEST_F(DocEntries, TheVerbAndTheKindComeFromTheOptions) {
  struct Case {
    const char* options;
    const char* verb;
    bool read, print, split;
  } cases[] = {
      {"print", "print", false, true, false},
      {"print:P", "printto:P", false, true, false},
      {"edit:open|read:view", "view", true, false, false},
      {"edit:open", "open", false, false, false},
      {"edit", "", false, false, false},
      {"mailing:SPLIT", "", false, false, true},
      {"mailing", "", false, false, false},
  };
  for (const Case& c : cases) {
    const DocEntry entry = Entry(c.options);
    EXPECT_EQ(S(entry.verb), c.verb) << c.options;
    EXPECT_EQ(entry.read, c.read) << c.options;
    EXPECT_EQ(entry.print, c.print) << c.options;
    EXPECT_EQ(entry.splitMailing, c.split) << c.options;
  }
  const DocEntry project = Entry("project:a.zip:stop|title:My Report|crypt|mailmerge:NoRemoveData");
  EXPECT_TRUE(project.isProject);
  EXPECT_EQ(S(project.projectFile), "a.zip");
  EXPECT_EQ(S(project.projectStop), "stop");
  EXPECT_EQ(S(project.projectFill), "");
  EXPECT_EQ(S(project.title), "My Report");
  EXPECT_TRUE(project.encryptedV2);
  EXPECT_TRUE(project.keepDatasource);
  EXPECT_TRUE(project.isVersioned);
  EXPECT_FALSE(Entry("edit").encryptedV2);
}

TEST_F(DocEntries, NamesComeFromTheReference) {
  const DocEntry entry = Entry("edit");
  EXPECT_EQ(S(entry.url), kUrl);
  EXPECT_EQ(S(entry.baseName), "report");
  EXPECT_EQ(S(entry.name), "report");
  EXPECT_EQ(S(entry.extension), "docx");
  EXPECT_EQ(S(entry.wsid), "QOZ.1.1001.1.115747");
  EXPECT_EQ(S(entry.objectKey), S(UserKey().GetPath()) + "\\objs\\1-1001-1-115747");
  EXPECT_EQ(S(entry.bulletin.wsid), "QOZ.1.1001.1.115747");
  // Without object the keys are empty; the display name falls back to the file name of the URL.
  DocEntry plain = Entry("edit", "https://srv.example/files/plain.txt");
  EXPECT_EQ(S(plain.objectKey), "");
  EXPECT_EQ(S(plain.wsid), "");
  plain.name.Clear();
  plain.baseName.Clear();
  plain.uriFileName = "plain.txt";
  EXPECT_EQ(S(plain.GetDisplayName()), "plain.txt");
  DocEntry named = Entry("edit");
  named.AssignDocumentName(AnsiStr("Offer"), kNone, AnsiStr("The offer"));
  EXPECT_EQ(S(named.baseName), "Offer");
  EXPECT_EQ(S(named.extension), "docx");
  EXPECT_EQ(S(named.GetDisplayName()), "The offer");
}

TEST_F(DocEntries, ANewEntryTakesTheFirstFreeNumberAndWritesItsFirstGroups) {
  const Registry root = CX::ActiveDocumentsRoot();
  ASSERT_TRUE(root.CreateKey(AnsiStr("file_0")));
  ASSERT_TRUE(root.CreateKey(AnsiStr("file_2")));
  DocEntry entry = Entry("edit:open");
  entry.file = "C:\\work\\report.docx";
  entry.pluginProcess = 4711;
  entry.pluginImage = "C:\\apps\\word.exe";
  entry.pluginStart = datetime{2026, 3, 10, 11, 59, 0};
  entry.hostProcess = 815;
  entry.hostInstance = 0x7f0012345678ull;
  entry.lockToken = "opaquelocktoken:1";
  entry.transferFile = "C:\\work\\t.docx";
  entry.RegisterActiveDocument();
  ASSERT_EQ(S(entry.keyName), "file_1");
  const std::string k = "file_1";
  std::vector<std::string> lines = TypedValues(std::string(kActiveBelow) + "\\" + k);
  std::vector<std::string> wanted = {
      "Encrypted|=SZ:false",
      "Extension|=SZ:docx",
      "File|=SZ:C:\\work\\report.docx",
      "HostInstance|=SZ:" + std::to_string(0x7f0012345678ull),
      "HostProcess|=SZ:815",
      "IsVersioned|=SZ:true",
      "LockToken|=SZ:opaquelocktoken:1",
      "Name|=SZ:report",
      "PluginProcess|=SZ:4711",
      "PluginProcess|Image=SZ:C:\\apps\\word.exe",
      "PluginProcess|Start=SZ:2026-03-10T11:59:00",
      "ProjectData|=SZ:",
      "ProjectFile|=SZ:",
      "ProjectFill|=SZ:",
      "ProjectSave|=SZ:",
      "ProjectStop|=SZ:",
      "Scope|=SZ:" + std::string(scope_techname),
      "Title|=SZ:",
      "TransferFile|=SZ:C:\\work\\t.docx",
      "TransferFileConv|=SZ:",
      "Url|=SZ:" + std::string(kUrl),
      "UserId|=SZ:anna",
      "Verb|=SZ:open",
  };
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(lines, wanted);
  // The same groups in the object key's "compat".
  ASSERT_EQ(S(entry.objectKey).rfind("HKEY_COMPANY\\", 0), 0u);
  const std::string compat = "Software\\Quendrix\\" + S(entry.objectKey).substr(13) + "\\compat";
  EXPECT_EQ(TypedValues(compat), wanted);

  // Read back, every item of the load.
  DocEntry loaded = Entry("edit");
  DocEntry::Load(CX::ActiveDocumentsRoot().Append(entry.keyName), loaded);
  EXPECT_EQ(S(loaded.file), "C:\\work\\report.docx");
  EXPECT_EQ(S(loaded.verb), "open");
  EXPECT_EQ(loaded.hostProcess, 815u);
  EXPECT_EQ(loaded.hostInstance, 0x7f0012345678ull);
  EXPECT_EQ(S(loaded.lockToken), "opaquelocktoken:1");
  EXPECT_TRUE(loaded.isVersioned);
  EXPECT_FALSE(loaded.encryptedV2);
}

TEST_F(DocEntries, TheLockGroupWritesOnlyItsTwoItems) {
  DocEntry entry = Entry("edit|crypt");
  entry.RegisterActiveDocument();
  ASSERT_EQ(S(entry.keyName), "file_0");
  const Registry key = CX::ActiveDocumentsRoot().Append(entry.keyName);
  ASSERT_TRUE(key.RemoveKey());
  ASSERT_TRUE(key.CreateKey());
  entry.lockTimeout = 600;
  entry.lockAt = datetime{2026, 3, 10, 12, 10, 0};
  entry.SetFlags(0x80);
  EXPECT_EQ(TypedValues(std::string(kActiveBelow) + "\\file_0"),
            (std::vector<std::string>{"EncryptedV2|=SZ:true", "LockAt|=SZ:2026-03-10T12:10:00", "LockTimeout|=SZ:600"}));
  // Without the flag nothing but the two.
  entry.encryptedV2 = false;
  ASSERT_TRUE(key.RemoveKey());
  ASSERT_TRUE(key.CreateKey());
  entry.SetFlags(0x80);
  EXPECT_EQ(TypedValues(std::string(kActiveBelow) + "\\file_0"),
            (std::vector<std::string>{"LockAt|=SZ:2026-03-10T12:10:00", "LockTimeout|=SZ:600"}));
}

TEST_F(DocEntries, CompatNeedsTheObjectKeyAndTheActiveKey) {
  DocEntry plain = Entry("edit", "https://srv.example/files/plain.txt");
  plain.RegisterActiveDocument();
  ASSERT_EQ(S(plain.keyName), "file_0");
  EXPECT_EQ(TypedValues(std::string(kActiveBelow) + "\\file_0").size(), 23u - 2u);  // no PluginProcess values
  EXPECT_FALSE(Registry(UserKey()).Append(AnsiStr("objs")).IsKey());

  DocEntry gone = Entry("edit");
  gone.keyName = "file_7";  // never registered
  gone.encryptionKeyRef = "ref";
  gone.SetFlags(0xFFFFFFFF);
  EXPECT_TRUE(gone.encrypted);  // recomputed all the same
  EXPECT_FALSE(CX::ActiveDocumentsRoot().IsKey(AnsiStr("file_7")));
  EXPECT_FALSE(Registry(gone.objectKey).IsKey());
  DocEntry none = Entry("edit");
  none.SetFlags(0xFFFFFFFF);
  EXPECT_FALSE(Registry(none.objectKey).IsKey());
}

TEST_F(DocEntries, TheEventSettersWriteTheirGroups) {
  DocEntry entry = Entry("edit");
  entry.RegisterActiveDocument();
  const Registry key = CX::ActiveDocumentsRoot().Append(entry.keyName);
  entry.RegisterLock(AnsiStr("T1"), 600);
  EXPECT_EQ(S(key.Read(AnsiStr("LockToken"), kNone)), "T1");
  EXPECT_EQ(S(key.Read(AnsiStr("LockAt"), kNone)), "2026-03-10T12:10:00");
  // The same token again: "LockToken" is not written (a changed stored text stays).
  ASSERT_TRUE(key.Write(AnsiStr("LockToken"), AnsiStr("marker")));
  CXTest::FrozenClock::AdvanceSeconds(60);
  entry.RegisterLock(AnsiStr("T1"), 300);
  EXPECT_EQ(S(key.Read(AnsiStr("LockToken"), kNone)), "marker");
  EXPECT_EQ(S(key.Read(AnsiStr("LockTimeout"), kNone)), "300");
  EXPECT_EQ(S(key.Read(AnsiStr("LockAt"), kNone)), "2026-03-10T12:06:00");
  entry.UpdateLockToken(AnsiStr("T2"));
  EXPECT_EQ(S(key.Read(AnsiStr("LockToken"), kNone)), "T2");
  EXPECT_FALSE(entry.IsLockExpired());
  CXTest::FrozenClock::AdvanceSeconds(301);
  EXPECT_TRUE(entry.IsLockExpired());

  // A save with a PDF companion leaves "SaveAt".
  entry.RegisterSave(datetime{2026, 3, 10, 12, 1, 0}, AnsiStr("W/\"1\""));
  EXPECT_EQ(S(key.Read(AnsiStr("SaveAt"), kNone)), "2026-03-10T12:01:00");
  entry.pdfFile = "C:\\work\\report.pdf";
  entry.saveAtConv = datetime{2026, 3, 10, 12, 2, 0};
  entry.RegisterSave(datetime{2026, 3, 10, 12, 3, 0}, kNone);
  EXPECT_EQ(S(key.Read(AnsiStr("SaveAt"), kNone)), "2026-03-10T12:01:00");
  EXPECT_EQ(S(key.Read(AnsiStr("SaveAtConv"), kNone)), "2026-03-10T12:02:00");
  EXPECT_EQ(S(key.Read(AnsiStr("ServerModifiedAt"), kNone)), "W/\"1\"");

  entry.RegisterConflict(AnsiStr("cp"), AnsiStr("overwritten"), AnsiStr("t"));
  EXPECT_EQ(S(key.Read(AnsiStr("Conflict"), AnsiStr("message"), kNone)), "overwritten");
  entry.UnregisterHints();
  EXPECT_EQ(S(key.Read(AnsiStr("Conflict"), AnsiStr("cleanpoint"), AnsiStr("x"))), "");

  // A missing "IsVersioned" reads false although a new entry has true.
  ASSERT_TRUE(key.RemoveKey(AnsiStr("IsVersioned")));
  DocEntry loaded = Entry("edit");
  ASSERT_TRUE(loaded.isVersioned);
  DocEntry::Load(key, loaded);
  EXPECT_FALSE(loaded.isVersioned);
  EXPECT_EQ(loaded.lockTimeout, 300u);

  entry.SetEncryptedV2(true);
  EXPECT_EQ(S(key.Read(AnsiStr("EncryptedV2"), kNone)), "true");
  EXPECT_EQ(Registry(entry.objectKey).Read(kNone, AnsiStr("predicates"), 0u, true), 0x40000000u);
  entry.SetEncryptedV2(false);
  EXPECT_EQ(S(key.Read(AnsiStr("EncryptedV2"), kNone)), "false");
  EXPECT_EQ(Registry(entry.objectKey).Read(kNone, AnsiStr("predicates"), 1u, true), 0u);

  EXPECT_TRUE(CX::RegRequestActivation(entry.keyName, AnsiStr("pending")));
  EXPECT_EQ(S(CX::RegReadActivation(entry.keyName)), "pending");
  EXPECT_FALSE(CX::RegRequestActivation(AnsiStr("file_9"), AnsiStr("pending")));
  entry.execProcess = GetCurrentProcessId();  // no window to bring up: the task is answered all the same
  entry.Activate();
  EXPECT_EQ(S(CX::RegReadActivation(entry.keyName)), "activated");
  EXPECT_EQ(S(CX::RegReadActivation(AnsiStr("file_9"))), "");
  entry.UnregisterActiveDocument();
  EXPECT_FALSE(key.IsKey());
  EXPECT_EQ(cxtest::CountTraceLines("|EXEC|           |<<<< [file_0][" + S(entry.objectKey) + "]"), 1u);
}

TEST_F(DocEntries, AnErrorMessageIsLoggedOncePerSignature) {
  DocEntry entry = Entry("edit");
  entry.keyName = "file_0";
  entry.file = TempFile("signature.docx", "x");
  EXPECT_TRUE(entry.ShouldLogMessage(10, AnsiStr("upload failed")));
  EXPECT_FALSE(entry.ShouldLogMessage(10, AnsiStr("upload failed")));
  EXPECT_TRUE(entry.ShouldLogMessage(10, AnsiStr("another")));
  EXPECT_TRUE(entry.ShouldLogMessage(0, AnsiStr("upload failed")));
  EXPECT_FALSE(entry.ShouldLogMessage(20, AnsiStr("info")));
  entry.Reset();
  EXPECT_TRUE(entry.ShouldLogMessage(10, AnsiStr("upload failed")));
  // A changed file is a new signature.
  const QivGuiBase::File file(entry.file);
  ASSERT_TRUE(file.SetModificationTime(datetime{2020, 1, 1, 0, 0, 0}));
  EXPECT_TRUE(entry.ShouldLogMessage(10, AnsiStr("upload failed")));
  entry.discard = true;
  EXPECT_FALSE(entry.ShouldLogMessage(0, AnsiStr("x")));
}

// At the program's end the memory of every document goes at once.
TEST_F(DocEntries, ClearingTheMessageMemoryForgetsEveryDocumentsMessages) {
  DocEntry first = Entry("edit");
  first.keyName = "file_0";
  first.file = TempFile("first.docx", "x");
  DocEntry second = Entry("edit");
  second.keyName = "file_1";
  second.file = TempFile("second.docx", "y");
  for (DocEntry* entry : {&first, &second}) {
    EXPECT_TRUE(entry->ShouldLogMessage(10, AnsiStr("upload failed")));
    EXPECT_FALSE(entry->ShouldLogMessage(10, AnsiStr("upload failed")));
  }
  CX::ClearDocumentMessages();
  for (DocEntry* entry : {&first, &second}) EXPECT_TRUE(entry->ShouldLogMessage(10, AnsiStr("upload failed")));
}

TEST_F(DocEntries, TheOwnerKeyOfAFileIsFoundForAnySpellingInThisScopeOnly) {
  const AnsiStr path = TempFile("owned.docx", "x");
  DocEntry entry = Entry("edit");
  entry.file = path;
  entry.RegisterActiveDocument();
  const QivGuiBase::Directory temp(QivGuiBase::DirectoryTemporary);
  const AnsiStr dotted = temp.GetName() + "\\.\\sub\\..\\owned.docx";
  std::filesystem::create_directories(HostPath(temp.GetName()) + "/sub");
  EXPECT_EQ(S(CX::RegFindOwnerKeyOfFile(path).GetPath()), S(CX::ActiveDocumentsRoot().Append(AnsiStr("file_0")).GetPath())) << S(path) << " " << S(dotted);
  EXPECT_EQ(S(CX::RegFindOwnerKeyOfFile(dotted).GetPath()), S(CX::ActiveDocumentsRoot().Append(AnsiStr("file_0")).GetPath()));
  EXPECT_EQ(S(CX::RegFindOwnerKeyOfFile(kNone).GetPath()), "");
  // Another scope's key is never found, even first in the list.
  const Registry key = CX::ActiveDocumentsRoot().Append(AnsiStr("file_0"));
  ASSERT_TRUE(key.Write(AnsiStr("Scope"), AnsiStr("OTHER")));
  EXPECT_EQ(S(CX::RegFindOwnerKeyOfFile(path).GetPath()), "");
}

TEST_F(DocEntries, SplitMailingPartsAreRemovedOnceAndFreedByTheLastHolder) {
  auto record = std::make_shared<CX::SplitMailing>();
  record->baseName = "letter";
  record->extension = "docx";
  record->mainFile = TempFile("main.docx", "m");
  record->datasource = TempFile("addresses.csv", "a");
  record->parts = {TempFile("letter 1.docx", "1"), TempFile("letter 2.docx", "2")};
  record->index = 1;
  DocEntry part(AnsiStr("edit"), AnsiStr(kDomain), AnsiStr(kUser), AnsiStr("https://srv.example/x/letter%202.docx"),
                CX::DocBulletin{AnsiStr("w"), 3}, record);
  EXPECT_EQ(S(part.file), S(record->parts[1]));
  EXPECT_EQ(S(part.baseName), "letter");
  EXPECT_EQ(part.bulletin.id, 3u);
  const std::weak_ptr<CX::SplitMailing> watch = record;
  record.reset();
  DocEntry copy = part;
  part.RemoveMailingParts();
  EXPECT_FALSE(QivGuiBase::File(copy.mailingParts->mainFile).Exists());
  EXPECT_FALSE(QivGuiBase::File(copy.mailingParts->parts[0]).Exists());
  EXPECT_FALSE(watch.expired());  // the copy still holds it, and reads it safely
  // A file made again under the same name is not removed by the second holder.
  const AnsiStr again = TempFile("main.docx", "new");
  copy.RemoveMailingParts();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(QivGuiBase::File(again).Exists());
}

TEST_F(DocEntries, TheDataSourceGoesOrTheFailureIsReported) {
  const AnsiStr source = TempFile("source.docx", "x");
  Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  {
    QivTest::FileHolder holder(QivGuiBase::WideStr(source).GetStr());
    ASSERT_TRUE(holder.Held());
    DocEntry held = Entry("edit");
    held.datasource = source;
    EXPECT_FALSE(held.RemoveDatasource(transaction));
    ASSERT_EQ(held.GetFailures().size(), 1u);
    EXPECT_EQ(held.GetFailures()[0].what, "data source");
    EXPECT_EQ(held.GetFailures()[0].transaction, &transaction);
  }
  DocEntry entry = Entry("edit");
  entry.datasource = source;
  EXPECT_TRUE(entry.RemoveDatasource(transaction));
  EXPECT_FALSE(QivGuiBase::File(source).ExistsAsFile());
  EXPECT_TRUE(entry.RemoveDatasource(transaction));
  EXPECT_TRUE(Entry("edit").RemoveDatasource(transaction));
  EXPECT_TRUE(entry.GetFailures().empty());
}

TEST_F(DocEntries, TheJsonMembersOfAnEntry) {
  DocEntry entry = Entry("edit");
  entry.keyName = "file_3";
  entry.file = TempFile("sized.docx", "12345");
  QivGuiBase::KVMap members;
  CX::AddDocEntryMembers(members, entry);
  QivGuiBase::AnsiStr json, error;
  ASSERT_TRUE(QivGuiBase::Val2JSON(QivGuiBase::Val(members), json, error, false));
  EXPECT_EQ(S(json), "{\"key\":\"file_3\",\"url\":\"" + std::string(kUrl) + "\",\"name\":\"report\",\"dispname\":\"report\",\"file\":\"" +
                         [&] {
                           std::string escaped;
                           for (char c : S(entry.file)) {
                             if (c == '\\') escaped += '\\';
                             escaped += c;
                           }
                           return escaped;
                         }() +
                         "\",\"state\":\"None\",\"size\":5}");
}

// Two processes register under the named mutex at once: each gets a key of its own.
TEST(DocRegistration, TwoProcessesUnderTheMutexGetTwoKeys) {
  if (std::getenv("DOC_REGISTER_CHILD") != nullptr) GTEST_SKIP();
  CX::ActiveDocumentsRoot().RemoveKey();
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    children.push_back(plattest::SpawnSelf("DocRegistrationChild.*", {"DOC_REGISTER_CHILD=1"}));
    ASSERT_GT(children.back(), 0);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const Registry root = CX::ActiveDocumentsRoot();
  EXPECT_EQ(root.GetKeyCount(), 2u);
  EXPECT_TRUE(root.IsKey(AnsiStr("file_0")));
  EXPECT_TRUE(root.IsKey(AnsiStr("file_1")));
  root.RemoveKey();
}

TEST(DocRegistrationChild, RegistersUnderTheMutex) {
  if (std::getenv("DOC_REGISTER_CHILD") == nullptr) GTEST_SKIP();
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"CommonPluginMutexDocRegister");
  ASSERT_NE(mutex, nullptr);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    DocEntry entry = Entry("edit");
    entry.RegisterActiveDocument();
    const bool ok = entry.keyName.GetLen() > 0;
    if (i < 19) entry.UnregisterActiveDocument();
    ReleaseMutex(mutex);
    ASSERT_TRUE(ok);
  }
  CloseHandle(mutex);
}

}  // namespace
