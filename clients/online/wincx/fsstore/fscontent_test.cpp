// The store's document content: handed to an upload (inline with its digest, by path, encrypted into
// a copy of its own) and put in place after a download, over real folders on a drive of this
// program's own; the inline text and digest are checked against base64 and openssl.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/online/wincx/testing/scratchfolder.h"
#include "clients/online/wincx/testing/testengine.h"
#include "plat/filefault.h"
#include "plat/fileops.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/time/clocks.h"

namespace fscontent_test {

using CX::FSStore;
using cxtest::TestEngine;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;

// Drive Q on a scratch folder of its own, mapped before the layer reads its drive table.
const std::string& ContentTop() {
  // The string is allocated once and never destroyed, so it stays valid even while other static
  // objects are being torn down at exit.
  static const std::string& top = *new std::string(cxtest::ScratchDrive('Q', "fscontent_drive"));
  return top;
}
// The initialiser matters here, not the value: it calls ContentTop() during static initialisation,
// so drive Q is mapped before main starts a test.
const bool g_contentDriveSet = !ContentTop().empty();

const AnsiStr kContentUrl("http://127.0.0.1:9/");
const AnsiStr kContentUser("contents");

// Gives the host path behind a path on drive Q: OnQ("root/a.txt") is the host's view of
// Q:\root\a.txt. Tests make and check files through the host and pass the Q: form to the store.
std::string OnQ(const std::string& relative) { return ContentTop() + "/q/" + relative; }
std::string Str(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The inode serves as the fsid of the entries, because the layer reports the same number as a
// file's index. 0 means that there is no such file.
uint64_t InodeOf(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
}
bool WritableOnHost(const std::string& host) {
  struct stat st;
  // Looks at the owner's write bit itself instead of trying to open the file, so the answer is the
  // same for a user whom permissions don't stop.
  return stat(host.c_str(), &st) == 0 && (st.st_mode & 0200) != 0;
}
void WriteHost(const std::string& host, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before the next call looks at it. An existing file is truncated and keeps its inode.
  std::ofstream(host, std::ios::binary) << content;
}
// A missing file reads as an empty string, so a comparison with non-empty content also proves that
// the file is there.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// What a command prints, without its last line break.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
// The hex digest that "openssl dgst" gives for the file.
std::string OpensslDigest(const std::string& kind, const std::string& host) {
  // With -r the line starts with the digest, then a space and the file name; the cut at the first
  // space leaves the digest alone.
  const std::string line = Output("openssl dgst -" + kind + " -r '" + host + "'");
  return line.substr(0, line.find(' '));
}
int64_t StampOf(int year, int month, int day, int hour, int minute, int second) {
  const datetime dt{year, month, day, hour, minute, second};
  // FILETIME counts ticks of 100 nanoseconds, so the factor 100 gives nanoseconds, the unit of
  // fschangedat: one second is 10000000 ticks and becomes 1000000000.
  return static_cast<int64_t>(QivGuiBase::FileTime2UHyper(QivGuiBase::DateTime2FileTime(dt)) * 100);
}

// Gives each test a new user context, engine and store over an empty Q:\root, and clears the drive
// and the registry key afterwards so that tests don't see one another's files or settings.
class FSContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    contextKey_ = KroBase::GetCXRegistry(kContentUrl, kContentUser);
    // Settings left by a run that ended before TearDown would otherwise be read by the context
    // created next.
    contextKey_.RemoveKey();
    cx_ = CX::QrnUserContext::Create(kContentUrl, kContentUser);
    // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs; that is
    // why the pointers start as null and are checked there.
    ASSERT_NE(cx_, nullptr);
    engine_ = new TestEngine(&cx_->GetSyncSide());
    engine_->SetSignalsStopped(false);
    engine_->SetFlagAnswer("IsUntracked", true);
    engine_->SetFlagAnswer("IsUserRoot", true);
    store_ = new FSStore(engine_);
    std::filesystem::create_directories(OnQ("root"));
    Tyvo::FSInformation info;
    info.tracker = 0;
    // The folder has to exist by now, since its index is read from disk; Initialize gets the path
    // and this index together.
    info.index = Directory("Q:\\root").GetIndexNumber();
    ASSERT_NE(info.index, 0u);
    ASSERT_EQ(store_->Initialize(AnsiStr("Q:\\root"), AnsiStr(), info), S_OK);
  }
  void TearDown() override {
    // The store goes first because it calls into the engine through its own pointer; the engine in
    // turn was built on the context's sync side, so the context goes last.
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    if (cx_ != nullptr) {
      cx_->Exit(false);
      cx_->Release();
    }
    contextKey_.RemoveKey();
    // PrepareUpload leaves its encrypted copies here for the engine to remove. No engine upload
    // follows in these tests, so the folder is removed by hand.
    KroBase::GetNatDir(AnsiStr("Sync")).Remove(true, true);
    std::error_code ignored;
    std::filesystem::remove_all(OnQ(""), ignored);
    // The drive is mapped once for the whole program, so its top folder has to be there again for
    // the next test.
    std::filesystem::create_directories(OnQ(""), ignored);
  }

  // The store's trace lines arrive at the engine as logged calls that begin with "SHInformation ".
  // The rfind at position 0 is a prefix test, so the text is not matched in calls of another kind.
  bool Traced(const std::string& part) const {
    for (const std::string& call : engine_->Calls())
      if (call.rfind("SHInformation ", 0) == 0 && call.find(part) != std::string::npos) return true;
    return false;
  }
  Tyvo::SEntry RootEntry() const {
    Tyvo::SEntry root;
    root.fstype = 200;
    root.fsid = InodeOf(OnQ("root"));
    return root;
  }
  // The entry of a document below the root as the engine last saw it.
  static Tyvo::SEntry DocumentAt(const std::string& name) {
    // The document must already exist: index and times are read from disk. As they are current,
    // InstallContent finds the change time equal to fschangedat and goes on to write; a test that
    // wants a conflict alters the entry afterwards.
    Tyvo::SEntry entry;
    entry.fstype = 100;
    entry.fsname = AnsiStr(name.c_str());
    entry.wsname = entry.fsname;
    entry.wsid = AnsiStr(("QOZ.1$" + name).c_str());
    entry.fsid = InodeOf(OnQ("root/" + name));
    uint64_t created = 0, changed = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns an entry.
    EXPECT_TRUE(File(AnsiStr(("Q:\\root\\" + name).c_str())).GetTimeStamps(&created, &changed, nullptr));
    entry.fscreatedat = created;
    entry.fschangedat = static_cast<int64_t>(changed);
    return entry;
  }
  // The defaults are the opposite of a plain success, so a false in temporary or skip shows that
  // PrepareUpload really set it.
  struct Prepared {
    HRESULT result = E_UNEXPECTED;
    std::string file, fileText, secondFile, secondText;
    bool temporary = true;
    bool skip = true;
  };
  Prepared Prepare(const Tyvo::SEntry& entry, bool inlineContent) {
    Prepared got;
    // Filled beforehand so that an expected empty result proves that PrepareUpload cleared the
    // text.
    AnsiStr file("x"), fileText("x"), secondFile("x"), secondText("x");
    got.result = store_->PrepareUpload(nullptr, RootEntry(), entry, store_->GetRootId(), inlineContent, file, fileText,
                                       secondFile, secondText, got.temporary, got.skip);
    got.file = Str(file);
    got.fileText = Str(fileText);
    got.secondFile = Str(secondFile);
    got.secondText = Str(secondText);
    return got;
  }
  // A download of the content into Q:\dl, with its clean-point file.
  static std::string Download(const std::string& content) {
    // Q:\dl lies outside the store's root, so InstallContent takes this as a download to be used
    // up, not as a server-side copy.
    WriteHost(OnQ("dl/~state1"), content);
    // The name follows from the data file's: "~state1" without its first character is "state1",
    // and "." in front gives ".state1".
    WriteHost(OnQ("dl/.state1"), "clean point");
    return "Q:\\dl\\~state1";
  }
  HRESULT Install(const std::string& source, Tyvo::SEntry& entry, bool& skip, bool& modified) {
    AnsiStr text;
    return store_->InstallContent(nullptr, text, AnsiStr(source.c_str()), RootEntry(), entry, skip, modified);
  }

  // The raw pointers below each own one reference, given back in TearDown.
  QivGuiBase::Registry contextKey_;
  CX::QrnUserContext* cx_ = nullptr;
  TestEngine* engine_ = nullptr;
  FSStore* store_ = nullptr;
};

// ---- Content for an upload ----

TEST_F(FSContentTest, InlineContentIsBase64WithItsDigestUpToTheLimit) {
  // 524287 bytes is exactly kContentInlineLimit, the largest size still handed out inline.
  std::string content(524287, '\0');
  // The values start 7, 138, 18 and run through 0 to 250 before repeating. Zero bytes are among
  // them, so content cut at a terminator would show, and the period of 251 doesn't line up with
  // base64's groups of three.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + 7) % 251);
  WriteHost(OnQ("root/limit.bin"), content);
  const Prepared at = Prepare(DocumentAt("limit.bin"), true);
  ASSERT_EQ(at.result, S_OK);
  // With -w0 base64 writes no line breaks, which matches the single line that the store makes.
  EXPECT_EQ(at.fileText, Output("base64 -w0 '" + OnQ("root/limit.bin") + "'"));
  EXPECT_EQ(at.secondText, OpensslDigest("sha1", OnQ("root/limit.bin")));
  EXPECT_EQ(at.file, "");
  EXPECT_EQ(at.secondFile, "");
  EXPECT_FALSE(at.temporary);
  EXPECT_FALSE(at.skip);

  // One byte more, 524288, is over the limit. The texts were cleared before the size check, so the
  // refusal leaves them empty.
  WriteHost(OnQ("root/over.bin"), content + "!");
  const Prepared over = Prepare(DocumentAt("over.bin"), true);
  EXPECT_EQ(over.result, E_FAIL);
  EXPECT_EQ(over.fileText, "");

  WriteHost(OnQ("root/empty.bin"), "");
  const Prepared empty = Prepare(DocumentAt("empty.bin"), true);
  // Size 0 returns before the file is read: a success with neither text nor digest, not the digest
  // of empty content.
  EXPECT_EQ(empty.result, S_OK);
  EXPECT_EQ(empty.fileText, "");
  EXPECT_EQ(empty.secondText, "");

  WriteHost(OnQ("root/secret.bin"), "abc");
  Tyvo::SEntry secret = DocumentAt("secret.bin");
  // Bit 0x2 makes IsVornholdWS() true. Inline content is refused for such an entry before its size
  // is looked at.
  secret.wsflags |= 0x2;
  EXPECT_EQ(Prepare(secret, true).result, E_NOTIMPL);
}

TEST_F(FSContentTest, ByPathADocxOfAnyCaseIsAlsoTheDocumentPathAndNothingTemporary) {
  WriteHost(OnQ("root/X.DOCX"), "package");
  WriteHost(OnQ("root/y.txt"), "text");
  const Prepared docx = Prepare(DocumentAt("X.DOCX"), false);
  ASSERT_EQ(docx.result, S_OK);
  EXPECT_EQ(docx.file, "Q:\\root\\X.DOCX");
  // When content goes by path, fileText carries the document's own path instead of base64, and
  // only for the docx extension, compared without regard to case.
  EXPECT_EQ(docx.fileText, "Q:\\root\\X.DOCX");
  EXPECT_EQ(docx.secondFile, "");
  EXPECT_FALSE(docx.temporary);
  const Prepared text = Prepare(DocumentAt("y.txt"), false);
  EXPECT_EQ(text.file, "Q:\\root\\y.txt");
  EXPECT_EQ(text.fileText, "");
}

TEST_F(FSContentTest, AnEncryptedServicesDocumentGoesAsACopyNamedSafelyInTheSyncFolder) {
  WriteHost(OnQ("root/X.docx"), "secret package");
  Tyvo::SEntry entry = DocumentAt("X.docx");
  // Used as a file name, this id would climb out of the Sync folder; the expected name is built
  // from its SHA-256 digest instead.
  entry.wsid = "QOZ.1/../../evil";
  entry.wsflags |= 0x2;
  const Prepared got = Prepare(entry, false);
  ASSERT_EQ(got.result, S_OK) << Str(store_->GetRecord().errorTexts[0]);
  // printf adds no line break, so the digest covers exactly the bytes of the id.
  const std::string hex = Output("printf '%s' 'QOZ.1/../../evil' | openssl dgst -sha256 -r");
  const File expected(KroBase::GetNatDir(AnsiStr("Sync")), AnsiStr(("^^" + hex.substr(0, hex.find(' '))).c_str()));
  EXPECT_EQ(got.file, Str(expected.GetName()));
  EXPECT_TRUE(got.temporary);
  // The document itself is only the document path, which the engine never removes.
  EXPECT_EQ(got.fileText, "Q:\\root\\X.docx");
  EXPECT_EQ(got.secondFile, "");
  EXPECT_TRUE(expected.Exists());
  const std::vector<std::string> calls = engine_->Calls();
  // The engine has to be given the original id, not its digest, and the same target path that
  // PrepareUpload hands back.
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "Encrypt QOZ.1/../../evil Q:\\root\\X.docx " + Str(expected.GetName())),
            calls.end());

  // Sent as it is: the copy goes and the document is the file.
  engine_->SetSendPlain(true);
  const Prepared plain = Prepare(entry, false);
  EXPECT_EQ(plain.file, "Q:\\root\\X.docx");
  EXPECT_FALSE(plain.temporary);
  // The name depends on the id alone, so the copy from the first call had this same path; its
  // absence shows that it was removed.
  EXPECT_FALSE(expected.Exists());

  // A refused encryption leaves no copy and says so.
  engine_->SetSendPlain(false);
  engine_->FailNext("Encrypt", E_ACCESSDENIED, 1, "");
  const Prepared refused = Prepare(entry, false);
  // The engine's E_ACCESSDENIED is not passed on: the result is that of setting error text 212,
  // while the engine's own message stays in the second text.
  EXPECT_EQ(refused.result, E_FAIL);
  EXPECT_EQ(refused.file, "");
  EXPECT_FALSE(expected.Exists());
  EXPECT_EQ(Str(store_->GetRecord().errorTexts[0]), Str(CX::GetText(212, AnsiStr())));
  EXPECT_EQ(Str(store_->GetRecord().errorTexts[1]), "Encrypt refused");
}

// ---- Content put in place ----

TEST_F(FSContentTest, ADocumentTheUserChangedIsNotOverwrittenAndTheDownloadGoes) {
  WriteHost(OnQ("root/a.txt"), "the user's edit");
  Tyvo::SEntry entry = DocumentAt("a.txt");
  entry.fschangedat -= 1000000000;  // the engine saw it a second earlier
  bool skip = true, modified = false;
  // A local change is an outcome and not an error: the result stays a success and modifiedLocally
  // carries the news.
  EXPECT_TRUE(SUCCEEDED(Install(Download("server content"), entry, skip, modified)));
  EXPECT_TRUE(modified);
  EXPECT_FALSE(skip);
  EXPECT_EQ(ReadHost(OnQ("root/a.txt")), "the user's edit");
  // No write was tried, so none failed, and the clean-up of the download and its clean-point file
  // runs.
  EXPECT_FALSE(std::filesystem::exists(OnQ("dl/~state1")));
  EXPECT_FALSE(std::filesystem::exists(OnQ("dl/.state1")));
}

TEST_F(FSContentTest, AFailedMoveKeepsTheDownloadAndSaysWhatFailed) {
  WriteHost(OnQ("root/a.txt"), "old");
  Tyvo::SEntry entry = DocumentAt("a.txt");
  const std::string source = Download("new");
  // Another program holds the download without letting it be deleted.
  HANDLE held = CreateFileW(u"Q:\\dl\\~state1", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The handle shares reading but not deletion. A move has to take the file away from its old
  // name, so it fails while the handle is open.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  bool skip = true, modified = true;
  const HRESULT hr = Install(source, entry, skip, modified);
  CloseHandle(held);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(modified);
  EXPECT_EQ(ReadHost(OnQ("root/a.txt")), "old");
  // After a failed write both files stay, the data and its clean point, for the engine's next try.
  EXPECT_EQ(ReadHost(OnQ("dl/~state1")), "new");
  EXPECT_EQ(ReadHost(OnQ("dl/.state1")), "clean point");
  EXPECT_TRUE(Traced("| FS | unable to |move|"));
  EXPECT_TRUE(Traced("| FS |    source |Q:\\dl\\~state1|"));
  EXPECT_TRUE(Traced("| FS |    target |Q:\\root\\a.txt|"));
}

TEST_F(FSContentTest, IntoAnEncryptedFolderTheDownloadIsCopiedAndThenRemoved) {
  std::filesystem::create_directories(OnQ("root/safe"));
  ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(u"Q:\\root\\safe", FILE_ENCRYPTABLE));
  ASSERT_TRUE(Directory("Q:\\root\\safe").Encrypt());
  WriteHost(OnQ("root/safe/a.txt"), "old");
  // A copy writes into the existing file and keeps its index, while a move would bring the
  // download's; this number tells the two apart.
  const uint64_t before = InodeOf(OnQ("root/safe/a.txt"));
  Tyvo::SEntry folder = RootEntry();
  folder.fsid = InodeOf(OnQ("root/safe"));
  // Built by hand because DocumentAt works directly below the root: fsname must be the bare name,
  // with the subfolder given by the folder entry.
  Tyvo::SEntry entry;
  entry.fstype = 100;
  entry.fsname = "a.txt";
  entry.fsid = before;
  uint64_t created = 0, changed = 0;
  ASSERT_TRUE(File(AnsiStr("Q:\\root\\safe\\a.txt")).GetTimeStamps(&created, &changed, nullptr));
  entry.fscreatedat = created;
  entry.fschangedat = static_cast<int64_t>(changed);
  entry.wsdispat = StampOf(2023, 3, 3, 3, 3, 3);
  AnsiStr text;
  bool skip = true, modified = true;
  ASSERT_TRUE(SUCCEEDED(store_->InstallContent(nullptr, text, AnsiStr(Download("new content").c_str()), folder, entry,
                                               skip, modified)));
  EXPECT_FALSE(skip);
  EXPECT_FALSE(modified);
  EXPECT_EQ(ReadHost(OnQ("root/safe/a.txt")), "new content");
  EXPECT_EQ(InodeOf(OnQ("root/safe/a.txt")), before);
  // The content was copied, but the source lies outside the root, so it still counts as a download
  // and is removed.
  EXPECT_FALSE(std::filesystem::exists(OnQ("dl/~state1")));
  EXPECT_FALSE(std::filesystem::exists(OnQ("dl/.state1")));
  EXPECT_EQ(entry.fsblobsize, 11);
  // For a download the change time written is the entry's wsdispat, which is then read back into
  // fschangedat.
  EXPECT_EQ(entry.fschangedat, StampOf(2023, 3, 3, 3, 3, 3));
}

TEST_F(FSContentTest, AMovedDownloadKeepsTheEntrysCreationTimeAndAWritableServerSideLeavesItWritable) {
  WriteHost(OnQ("root/a.txt"), "old");
  // A read-only target has to be made writable before the move can replace it; this covers that
  // step.
  std::filesystem::permissions(OnQ("root/a.txt"), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  Tyvo::SEntry entry = DocumentAt("a.txt");
  entry.SetReadonlyFS(true);
  const uint64_t createdBefore = entry.fscreatedat;
  // With a creation time of 0 the comparisons below would prove nothing.
  ASSERT_NE(createdBefore, 0u);
  const std::string source = Download("the new content");
  // The download is a file of its own: a moved file brings its own creation time.
  bool skip = true, modified = true;
  ASSERT_TRUE(SUCCEEDED(Install(source, entry, skip, modified)));
  EXPECT_FALSE(modified);
  EXPECT_EQ(ReadHost(OnQ("root/a.txt")), "the new content");
  EXPECT_TRUE(WritableOnHost(OnQ("root/a.txt")));
  EXPECT_FALSE(entry.IsReadonlyFS());
  // The moved file brings its own index, so the entry's fsid must be read again after the move;
  // the old one no longer names this document.
  EXPECT_EQ(entry.fsid, InodeOf(OnQ("root/a.txt")));
  EXPECT_EQ(entry.fsblobsize, 15);
  Tyvo::FsSyncId id;
  // Reads the creation time through the store by path, apart from what InstallContent wrote into
  // the entry.
  ASSERT_EQ(store_->GetFolderId(AnsiStr("Q:\\root\\a.txt"), id), S_OK);
  EXPECT_EQ(id.createdAt, createdBefore);
  EXPECT_EQ(entry.fscreatedat, createdBefore);
  EXPECT_FALSE(std::filesystem::exists(OnQ("dl/.state1")));

  // A read-only server side makes it read-only.
  Tyvo::SEntry again = DocumentAt("a.txt");
  // Bit 0x1 makes IsReadonlyWS() true, which takes the write access away once the content and
  // times are in place.
  again.wsflags |= 0x1;
  ASSERT_TRUE(SUCCEEDED(Install(Download("third"), again, skip, modified)));
  EXPECT_TRUE(again.IsReadonlyFS());
  EXPECT_FALSE(WritableOnHost(OnQ("root/a.txt")));
}

TEST_F(FSContentTest, AnEncryptedServicesDownloadIsDecryptedIntoPlaceOrKeptWhenThatFails) {
  WriteHost(OnQ("root/s.txt"), "old");
  Tyvo::SEntry entry = DocumentAt("s.txt");
  entry.wsflags |= 0x2;
  // Its folder must be encrypted by the file system first.
  ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(u"Q:\\root", FILE_ENCRYPTABLE));
  ASSERT_TRUE(Directory("Q:\\root").Encrypt());
  engine_->FailNext("Decrypt", E_FAIL, 1, "");
  bool skip = true, modified = true;
  EXPECT_EQ(Install(Download("cipher"), entry, skip, modified), E_FAIL);
  EXPECT_EQ(Str(store_->GetRecord().errorTexts[0]), Str(CX::GetText(211, AnsiStr())));
  EXPECT_TRUE(Traced("| FS | unable to |decrypt|"));
  EXPECT_EQ(ReadHost(OnQ("dl/~state1")), "cipher");
  EXPECT_EQ(ReadHost(OnQ("root/s.txt")), "old");

  engine_->SetDecryptWarning("not signed");
  // The same entry can be used again: the failed try left the document untouched and returned
  // before the entry's index and times were updated.
  ASSERT_TRUE(SUCCEEDED(Install(Download("plain after decryption"), entry, skip, modified)));
  EXPECT_EQ(ReadHost(OnQ("root/s.txt")), "plain after decryption");
  // A warning with a successful decryption is only traced; it doesn't turn the result into a
  // failure.
  EXPECT_TRUE(Traced("| FS |   decrypt !not signed|"));
  EXPECT_FALSE(std::filesystem::exists(OnQ("dl/~state1")));
  EXPECT_FALSE(std::filesystem::exists(OnQ("dl/.state1")));
}

TEST_F(FSContentTest, AServerCopyCopiesAnotherLocalDocumentAndKeepsIt) {
  WriteHost(OnQ("root/source.txt"), "copied content");
  WriteHost(OnQ("root/target.txt"), "");
  Tyvo::SEntry entry = DocumentAt("target.txt");
  // Taken before the copy, to compare with the time the target gets: a server-side copy passes on
  // its source's change time instead of wsdispat.
  const int64_t sourceChanged = DocumentAt("source.txt").fschangedat;
  bool skip = true, modified = true;
  ASSERT_TRUE(SUCCEEDED(Install("Q:\\root\\source.txt", entry, skip, modified)));
  EXPECT_EQ(ReadHost(OnQ("root/target.txt")), "copied content");
  EXPECT_EQ(ReadHost(OnQ("root/source.txt")), "copied content");
  EXPECT_EQ(entry.fschangedat, sourceChanged);
  // A source that went is missing, and nothing is written.
  Tyvo::SEntry other = DocumentAt("target.txt");
  // The path lies inside the root, so this counts as a copy although the file doesn't exist. The
  // missing source is reported through skip, with a successful result.
  ASSERT_TRUE(SUCCEEDED(Install("Q:\\root\\gone.txt", other, skip, modified)));
  EXPECT_TRUE(skip);
}

// A first sync puts one download after another into the same folder, and each one's new state goes to
// the shell's overlays: the folder is searched for by its index once, the documents never, and the
// overlay refreshes find every new document without walking the root (a walk or a search per file
// grows with the tree, file by file).
TEST_F(FSContentTest, DownloadsIntoOneFolderFindTheFolderOnceAndTheirOverlaysWithoutAWalk) {
  std::filesystem::create_directories(OnQ("root/sub"));
  Tyvo::SEntry folder = RootEntry();
  folder.fsid = InodeOf(OnQ("root/sub"));
  // The counters run on across calls, so the test compares differences from these starting values.
  const unsigned long long searches = QivPlat::FileIdSearches();
  const uint64_t walks = store_->GetPathCache().GetWalks();
  constexpr int kFiles = 4;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "file" + std::to_string(i) + ".bin";
    const std::string host = OnQ("root/sub/" + name);
    // InstallContent replaces an existing document, so an empty one has to be there first.
    WriteHost(host, "");
    const AnsiStr local(("Q:\\root\\sub\\" + name).c_str());
    Tyvo::SEntry entry;
    entry.fstype = 100;
    entry.fsname = AnsiStr(name.c_str());
    entry.wsname = entry.fsname;
    entry.fsid = InodeOf(host);
    uint64_t created = 0, changed = 0;
    ASSERT_TRUE(File(local).GetTimeStamps(&created, &changed, nullptr));
    entry.fscreatedat = created;
    entry.fschangedat = static_cast<int64_t>(changed);
    AnsiStr text;
    bool skip = true, modified = true;
    ASSERT_EQ(store_->InstallContent(nullptr, text, AnsiStr(Download("content " + name).c_str()), folder, entry,
                                     skip, modified),
              S_OK)
        << name;
    ASSERT_FALSE(skip || modified) << name;
    EXPECT_EQ(ReadHost(host), "content " + name);
    // After the move this is the download's index, which the store has not met before;
    // InstallContent teaches it to the path cache together with the path.
    EXPECT_EQ(entry.fsid, InodeOf(host));
    Tyvo::IndexList clean;
    ASSERT_TRUE(clean.Add(entry.fsid));
    // The refresh looks up the new index, so it needs no walk only if the cache already learned it
    // during the install.
    EXPECT_EQ(store_->NotifyStates(Tyvo::IndexList(), Tyvo::IndexList(), clean), S_OK);
    EXPECT_EQ(store_->GetPathCache().CachedPath(entry.fsid), "sub\\" + name);
  }
  // One search may find the shared folder. A search per document would add at least four for the
  // four files and break the bound.
  EXPECT_LE(QivPlat::FileIdSearches() - searches, 1u);
  EXPECT_EQ(store_->GetPathCache().GetWalks(), walks);
}

}  // namespace fscontent_test
