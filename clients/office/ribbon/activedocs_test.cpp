// The active-documents entries and per-object keys as the desktop client leaves them in the
// registry: the entries the add-in makes for a document a tool opened, which context and address a
// local file gets from them, and the marks that its properties were updated.
#include "clients/office/ribbon/activedocs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/scope/kt/scope.h"
#include "plat/sync.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using OxAddIn::CustomUI;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

std::string AdS(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }
const AnsiStr& AdNoSub() { return AnsiStr::GetEmpty(); }

Registry EntriesRoot() { return Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\WebClient\\ActiveDocuments")); }
// The same root that FindViewedObjectKey starts from, so keys stored here are the ones it walks.
Registry DesktopClientTree() { return Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()); }

// Item X of an entry: the unnamed value of its subkey X.
std::string Item(const std::string& entry, const char* item) {
  Registry key = EntriesRoot();
  key.Append(AnsiStr(entry.c_str()));
  return AdS(key.Read(AnsiStr(item), AnsiStr()));
}
// Item gives "" for a missing item as well as for an empty one; this tells the two apart.
bool HasItem(const std::string& entry, const char* item) {
  Registry key = EntriesRoot();
  key.Append(AnsiStr(entry.c_str()));
  return key.IsKey(AnsiStr(item));
}

// Sorted as text, so expected lists must be in text order too: "file_10" would come before
// "file_2".
std::vector<std::string> EntryNames() {
  std::vector<std::string> names;
  const Registry root = EntriesRoot();
  for (unsigned i = 0; i < root.GetKeyCount(); ++i) names.push_back(AdS(root.GetKey(i)));
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test an empty entries tree, an empty client tree and a real document on disk. The
// ribbon's external context is jdoe at a.example, the user that registration picks up.
class ActiveDocuments : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/qiv-activedocs-XXXXXX";
    root_ = mkdtemp(pattern);
    // Cleared here as well as in TearDown, because entries left by a run that broke off would
    // shift the file_N names the tests expect.
    EntriesRoot().RemoveKey();
    DesktopClientTree().RemoveKey();
    document_ = (root_ / "Offer.docx").string();
    std::ofstream(document_) << "d";
  }
  void TearDown() override {
    EntriesRoot().RemoveKey();
    DesktopClientTree().RemoveKey();
    // With an error code remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void Track(const char* modified = "2026-12-01T10:00:00Z") {
    OxAddIn::RegisterToolTracking(ui_, QivGuiBase::File(AnsiStr(document_.c_str())),
                                  AnsiStr("https://a.example/qoz/QOZ.1.1001.2.3/Offer.docx"), AnsiStr("token-1"),
                                  AnsiStr(modified));
  }
  // A per-object key of a viewed document below a domain key of that name.
  Registry StoreViewed(const char* domainKeyName, const char* file, const char* uri) {
    Registry domainKey = DesktopClientTree();
    domainKey.Append(AnsiStr(domainKeyName));
    EXPECT_TRUE(domainKey.Write(AdNoSub(), AnsiStr("DomainHref"), AnsiStr("https://a.example/")));
    Registry userKey = domainKey;
    userKey.Append(AnsiStr("jdoe"));
    EXPECT_TRUE(userKey.Write(AdNoSub(), AnsiStr("UserId"), AnsiStr("jdoe")));
    Registry objectKey = userKey;
    objectKey.Append(AnsiStr("objs")).Append(AnsiStr("QOZ-1-1001-2-3"));
    EXPECT_TRUE(objectKey.Write(AdNoSub(), AnsiStr("[viewedfile]"), AnsiStr(file)));
    EXPECT_TRUE(objectKey.Write(AdNoSub(), AnsiStr("[vieweduri]"), AnsiStr(uri)));
    EXPECT_TRUE(objectKey.Write(AdNoSub(), AnsiStr("wsid"), AnsiStr("QOZ.1.1001.2.3")));
    return objectKey;
  }
  fs::path root_;
  std::string document_;
  CustomUI ui_{KroBase::WsContext(), KroBase::WsContext(AnsiStr("https://a.example/"), AnsiStr("jdoe"))};
};

// The third case has a gap: with file_0 and file_2 present the new entry is file_1, so the name is
// neither the number of entries nor the highest number plus one.
TEST_F(ActiveDocuments, ToolTrackingTakesTheFirstFreeEntryName) {
  const struct {
    std::vector<const char*> existing;
    const char* made;
  } cases[] = {{{}, "file_0"}, {{"file_0", "file_1"}, "file_2"}, {{"file_0", "file_2"}, "file_1"}};
  for (const auto& c : cases) {
    EntriesRoot().RemoveKey();
    for (const char* name : c.existing) ASSERT_TRUE(EntriesRoot().CreateKey(AnsiStr(name)));
    Track();
    std::vector<std::string> expected(c.existing.begin(), c.existing.end());
    expected.push_back(c.made);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(EntryNames(), expected) << c.made;
    EXPECT_EQ(Item(c.made, "LockTimeout"), "10") << c.made;
    EXPECT_EQ(Item(c.made, "LockToken"), "token-1") << c.made;
    // Compared with File::GetName rather than the raw path, since that is what
    // RegisterToolTracking stores.
    EXPECT_EQ(Item(c.made, "File"), AdS(QivGuiBase::File(AnsiStr(document_.c_str())).GetName())) << c.made;
    EXPECT_EQ(Item(c.made, "ServerModifiedAt"), "2026-12-01T10:00:00Z") << c.made;
    // Registration runs inside the test process, so the recorded process is the test itself.
    EXPECT_EQ(Item(c.made, "ExecProcess"), std::to_string(getpid())) << c.made;
    EXPECT_EQ(Item(c.made, "ExecWindow"), "0") << c.made;
    // The times depend on when the test runs, so only their presence is checked.
    EXPECT_NE(Item(c.made, "ReadAt"), "") << c.made;
    EXPECT_NE(Item(c.made, "LockAt"), "") << c.made;
    // The tracking record is a subkey of the entry, named by the first argument given to
    // IOOperation.
    Registry record = EntriesRoot();
    record.Append(AnsiStr(c.made)).Append(AnsiStr("tooltracking"));
    EXPECT_NE(AdS(record.Read(AnsiStr("Started"), AnsiStr())), "") << c.made;
  }
}

// Both calls use the same document and address, yet the second does not reuse file_0.
TEST_F(ActiveDocuments, EveryRequestMakesItsOwnEntryAndAnEmptyModificationTimeIsNotWritten) {
  Track("");
  Track("");
  EXPECT_EQ(EntryNames(), (std::vector<std::string>{"file_0", "file_1"}));
  for (const char* entry : {"file_0", "file_1"}) {
    EXPECT_FALSE(HasItem(entry, "ServerModifiedAt")) << entry;
    EXPECT_NE(Item(entry, "ReadAt"), "") << entry;
    EXPECT_EQ(Item(entry, "ExecProcess"), std::to_string(getpid())) << entry;
    EXPECT_EQ(Item(entry, "ExecWindow"), "0") << entry;
  }
}

// A helper process that takes the document mutex, says so, and then waits to be told or killed.
pid_t HoldDocMutexInChild(int said[2], int go[2]) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Has to be the name in kDocRegisterMutexName, or the helper and the add-in would not exclude
    // each other.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, u"CommonPluginMutexDocRegister");
    char c = mutex != nullptr && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? 'y' : 'n';
    // The child leaves by _exit, so it neither returns into the test run it was forked from nor
    // runs the parent's exit handlers.
    if (write(said[1], &c, 1) != 1) _exit(2);
    if (read(go[0], &c, 1) != 1) _exit(3);
    ReleaseMutex(mutex);
    // Stays alive after letting go, so the first round shows a normal release and not the end of
    // the process.
    for (;;) pause();
  }
  return pid;
}

// The first round releases the mutex on request while the helper lives on; the second kills the
// helper while it still holds it.
TEST_F(ActiveDocuments, AnotherProcessHoldingTheMutexDelaysTheEntryAndAKilledOneDoesNotBlockIt) {
  int said[2], go[2];
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t child = HoldDocMutexInChild(said, go);
  ASSERT_GT(child, 0);
  char c = 0;
  // Blocks until the helper has reported, so the tracking thread cannot get to the mutex first.
  ASSERT_EQ(read(said[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Runs on its own thread because Track blocks until the helper lets go, and this thread has to
  // tell it to.
  std::thread tracking([this] { Track(); });
  // While the helper registers a document of its own under the mutex, the add-in waits: its entry
  // comes after the helper's.
  ASSERT_TRUE(EntriesRoot().CreateKey(AnsiStr("file_0")));
  c = 'g';
  ASSERT_EQ(write(go[1], &c, 1), 1);
  // The entries are read only after the join, when the registration is complete.
  tracking.join();
  EXPECT_EQ(EntryNames(), (std::vector<std::string>{"file_0", "file_1"}));
  EXPECT_EQ(Item("file_1", "LockTimeout"), "10");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);

  // The pipes can be used again because each byte sent in the first round, 'y' and 'g', has been
  // read.
  child = HoldDocMutexInChild(said, go);
  ASSERT_GT(child, 0);
  ASSERT_EQ(read(said[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  kill(child, SIGKILL);
  // Waits for the helper's end, so it is certainly gone, with the mutex never released, before
  // Track asks for it.
  waitpid(child, nullptr, 0);
  Track();  // the abandoned mutex counts as taken
  EXPECT_EQ(EntryNames(), (std::vector<std::string>{"file_0", "file_1", "file_2"}));
  for (int fd : {said[0], said[1], go[0], go[1]}) close(fd);
}

// The stages build on each other in the same registry: no record, a key under an unsuitable domain
// name, a matching viewed key, and then an entry beside that key. Reordering them changes what
// each one proves.
TEST_F(ActiveDocuments, AFileGetsItsContextAndAddressFromItsEntryOrItsViewedObjectKey) {
  const std::vector<int64_t> typeIds{11};
  const std::vector<int64_t> posIds{2011};
  KroBase::WsContext chosen;
  // Neither: no document state, and the external context is chosen.
  chosen = ui_.SelectDocumentFile(typeIds, posIds, AnsiStr(document_.c_str()), AnsiStr(".docx"), true);
  EXPECT_EQ(AdS(ui_.url), "");
  EXPECT_EQ(AdS(ui_.entryKey.GetPath()), "");
  // Preset to true, so the false expected below shows that the call wrote it.
  bool hasEntry = true;
  EXPECT_FALSE(ui_.NeedsDocPropertiesUpdate(hasEntry));
  EXPECT_FALSE(hasEntry);

  // A per-object key of a domain key that does not start with "[" is never searched.
  StoreViewed("a.example", document_.c_str(), "https://a.example/qoz/QOZ.1.1001.2.3/Offer.docx");
  ui_.SelectDocumentFile(typeIds, posIds, AnsiStr(document_.c_str()), AnsiStr(".docx"), true);
  EXPECT_EQ(AdS(ui_.viewKey), "");

  const Registry viewed = StoreViewed("[a.example]", document_.c_str(), "https://a.example/qoz/QOZ.1.1001.2.3/Offer.docx");
  chosen = ui_.SelectDocumentFile(typeIds, posIds, AnsiStr(document_.c_str()), AnsiStr(".docx"), true);
  EXPECT_EQ(AdS(ui_.viewKey), AdS(viewed.GetPath()));
  EXPECT_EQ(AdS(ui_.url), "https://a.example/qoz/QOZ.1.1001.2.3/Offer.docx");
  EXPECT_EQ(AdS(ui_.wsid), "QOZ.1.1001.2.3");
  EXPECT_EQ(AdS(chosen.GetDomainHref()), "https://a.example/");
  EXPECT_EQ(AdS(chosen.GetUserId()), "jdoe");
  EXPECT_EQ(AdS(ui_.name.GetLen() != 0 ? AnsiStr(ui_.name) : AnsiStr()), "Offer.docx");
  EXPECT_TRUE(ui_.NeedsDocPropertiesUpdate(hasEntry));
  EXPECT_FALSE(hasEntry);
  // The count of 3 ends up as 1 in "[viewstate]" here, while the entry further down keeps it as
  // "3".
  ui_.MarkDocPropertiesUpdated(3);
  EXPECT_EQ(viewed.Read(AdNoSub(), AnsiStr("[viewstate]"), 0u, false), 1u);
  EXPECT_FALSE(ui_.NeedsDocPropertiesUpdate(hasEntry));

  // An entry of the file wins over the object key.
  Registry entry = EntriesRoot();
  entry.Append(AnsiStr("file_4"));
  ASSERT_TRUE(entry.Write(AnsiStr("Scope"), AnsiStr(scope_techname)));
  ASSERT_TRUE(entry.Write(AnsiStr("File"), AnsiStr(document_.c_str())));
  // Host and user differ from those of the viewed key, so the results show which record was used.
  ASSERT_TRUE(entry.Write(AnsiStr("Url"), AnsiStr("https://b.example/mx/QOZ.1.1001.9.9")));
  ASSERT_TRUE(entry.Write(AnsiStr("UserId"), AnsiStr("bob")));
  ASSERT_TRUE(entry.Write(AnsiStr("LockToken"), AnsiStr("lock-9")));
  chosen = ui_.SelectDocumentFile(typeIds, posIds, AnsiStr(document_.c_str()), AnsiStr(".docx"), true);
  // The viewed key is still in the registry; it is empty here because the entry was found first
  // and the search never ran.
  EXPECT_EQ(AdS(ui_.viewKey), "");
  EXPECT_EQ(AdS(ui_.lockToken), "lock-9");
  EXPECT_EQ(AdS(ui_.url), "https://b.example/mx/QOZ.1.1001.9.9");
  EXPECT_NE(AdS(ui_.wsid), "");
  EXPECT_EQ(AdS(chosen.GetUserId()), "bob");
  EXPECT_EQ(AdS(chosen.GetDomainHref()), "https://b.example/");
  EXPECT_TRUE(ui_.NeedsDocPropertiesUpdate(hasEntry));
  EXPECT_TRUE(hasEntry);
  ui_.MarkDocPropertiesUpdated(3);
  EXPECT_EQ(AdS(entry.Read(AdNoSub(), AnsiStr("UpdatedDocProperties"), AnsiStr())), "3");
  EXPECT_FALSE(ui_.NeedsDocPropertiesUpdate(hasEntry));

  // An address belongs to no context and clears the document state.
  ui_.SelectDocumentAddress(typeIds, posIds, AnsiStr("https://a.example/qoz/Other.docx"), AnsiStr(".docx"), true);
  EXPECT_EQ(AdS(AnsiStr(ui_.name)), "Other.docx");
  EXPECT_EQ(AdS(ui_.lockToken), "");
  // The registry still holds both records at this point, but an address is not looked up in them.
  EXPECT_EQ(AdS(ui_.toplevelContext.GetDomainHref()), "");
}

}  // namespace
