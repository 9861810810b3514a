// Preparing a load and continuing it after the download, over real files, the layer's registry and a
// private desktop whose default applications are stand-in programs that note the file they got. Word,
// the user context's host and the later work behind the opening peers are recorders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/base/documents/doctests.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/opening/toolpolicy.h"
#include "clients/online/wincx/opening/toolstart.h"
#include "clients/online/wincx/opening/wordauto.h"
#include "clients/online/wincx/testing/threadends.h"
#include "clients/online/wincx/testing/wordstandin.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "plat/error.h"
#include "plat/storage.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/system/invocationmonitor.h"

namespace {

// Registry, native folders and named objects of this process only.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using doctest::S;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// A document file that carries the custom properties listed in kProperties. Tests copy it over a
// prepared work file and leave the fixture itself untouched.
const char* const kPropertiesFixture = QIV_SOURCE_DIR "/platform/testing/data/storage/userprops.doc";
// The text the property script must print for the fixture, compared as a whole, so a change in the
// order, type number or value of one property fails the test. The escaped bytes are UTF-8; each
// hex escape ends where it should because the letters after it, l and h, are no hex digits.
const char* const kProperties = "codepage 65001\nApproved 11 True\nClient 30 M\xC3\xBCller & S\xC3\xB6hne\n"
                                "Due 64 134170743670000000\nPages 5 42.0\n";

// Collects what the command writes to standard output. A pipe that cannot be opened gives an empty
// string, and the exit status is not looked at, so a failing command shows up as a mismatch in the
// text the caller compares.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}
// Takes a host path, not a path of the layer. The path goes between single quotes on the command
// line, so it may hold spaces but no single quote.
std::string UserProperties(const std::string& host) {
  return Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/qiv/etc/tp/testing/userprops.py '" + host + "'");
}

// The stand-in Word's mail merge as these tests watch it: whether the invocation watch is on when the
// client calls a member of the merge (OpenDataSource 0x70, MainDocumentType 0x1). A call carried to
// Word's thread meets a busy Word once, which only the watch gets through; a call made on the client's
// own thread finds the watch's monitor registered there. With rewrite, Word changes one custom
// property of the active document and drops another at that call, as a rewrite by Word may before it
// saves.
class RecordingWord final : public cxtest::WordStandIn {
 public:
  // Copied by Watch when it arms the hook, so it has to be set before Watch is called; a later
  // change has no effect on that hook.
  bool rewrite = false;

  // Arms one busy answer and one hook for the next call of the given member, and resets the three
  // flags so that Watched speaks of this call alone. Call it after the document is prepared and
  // right before the merge.
  void Watch(QivPlat::Office::Hosts& hosts, DISPID member) {
    hosts.RetryLater("Word.MailMerge", member, 1);
    QivPlat::Office::Hosts* on = &hosts;
    const bool change = rewrite;
    called_ = carried_ = monitored_ = false;
    hosts.Before("Word.MailMerge", member, [this, on, change] {
      called_ = true;
      // Tells the two ways a call can arrive apart: on Word's own thread it was carried over and
      // meets the busy answer, on another thread it came directly and never does.
      carried_ = GetCurrentThreadId() == on->ThreadId();
      if (!carried_) {
        // A probe: starting a monitor where one is registered is refused with CO_E_OBJISREG, which
        // proves the watch is on. If the probe succeeds, no watch was there and the monitor just
        // started is revoked again, or it would stay behind and make a later probe report a watch
        // that does not exist.
        const HRESULT started = QivGuiBase::InvocationMonitor::Start(1, 1);
        monitored_ = started == CO_E_OBJISREG;
        if (started == S_OK) QivGuiBase::InvocationMonitor::Revoke();
      }
      if (!change) return;
      AnsiStr opened;
      // Word's objects are used on Word's thread. The path is asked of Word itself, so the rewrite
      // hits the file Word has open and not one the test merely expects; it is kept outside the
      // lambda because Rewrite needs it afterwards.
      on->Run([&] {  // at once when carried
        IDispatch* word = on->Application(QivPlat::Office::Host::Word);
        IDispatch* active = nullptr;
        QivGuiBase::Invocation(word, 0x3, nullptr, 0, true, 0x400).Get(&active);
        QivGuiBase::Invocation(active, 0x1D, nullptr, 0, true, 0x400).Get(opened);
        if (active != nullptr) active->Release();
        word->Release();
      });
      Rewrite(opened);
    }, 1);
  }
  // Whether the watched call came with the watch on; the refusal a direct call did not meet goes.
  bool Watched(QivPlat::Office::Hosts& hosts) {
    // A merge that never reached the member counts as unwatched, so a test cannot pass just
    // because nothing was called.
    if (!called_) return false;
    // Watch armed one busy answer. Zero left means the carried call met it and was repeated, which
    // takes a running watch; one left means it was not used up.
    if (carried_) return hosts.RetriesLeft() == 0;
    // A direct call leaves the armed busy answer unused. Without clearing, it would hit the next
    // carried call of this member in the same test.
    hosts.ClearFailures();
    return monitored_;
  }

 private:
  // Plain flags written by the hook while the merge runs. Watched is therefore asked after the
  // merge call has returned.
  bool called_ = false;
  bool carried_ = false;
  bool monitored_ = false;
  // Changes the value of Client and deletes Approved directly in the file's user-defined property
  // set. It returns void because the fatal assertions of GoogleTest can leave only such a
  // function; a failed one ends this rewrite but not the merge around it.
  static void Rewrite(const AnsiStr& opened) {
    const QivGuiBase::WideStr path(opened);
    void* object = nullptr;
    ASSERT_EQ(StgOpenStorageEx(path.GetStr(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, STGFMT_ANY, 0, nullptr, nullptr,
                               IID_IPropertySetStorage, &object),
              S_OK);
    auto* sets = static_cast<IPropertySetStorage*>(object);
    IPropertyStorage* set = nullptr;
    ASSERT_EQ(sets->Open(FMTID_UserDefinedProperties, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set), S_OK);
    // The strings own the text that the selector and the value point to, and are not const because
    // both structures take writable pointers. They must outlive the calls, and the value must not
    // be cleared with PropVariantClear, which would free memory that belongs to the string.
    std::u16string client = u"Client", approved = u"Approved", other = u"Someone else";
    PROPSPEC selector{};
    selector.ulKind = PRSPEC_LPWSTR;
    selector.lpwstr = client.data();
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = other.data();
    // The last argument is the lowest identifier for names the set does not know yet. Client is in
    // the fixture already, so its existing property is overwritten instead of a second one being
    // added.
    EXPECT_EQ(set->WriteMultiple(1, &selector, &value, 0xADAD), S_OK);
    selector.lpwstr = approved.data();
    EXPECT_EQ(set->DeleteMultiple(1, &selector), S_OK);
    // Committed and released before the hook returns, so the changed properties are in the file
    // when Word goes on with the merge and saves.
    set->Commit(0);
    set->Release();
    sets->Release();
  }
};

// The later work behind the opening peers, recorded.
class RecordingPeers final : public CX::IOpeningPeers {
 public:
  // Records whether the tool was to be launched or only attached to. The message is filled on
  // failure alone; its text comes back in the task, as in "unable to execute |no thread|".
  HRESULT StartToolThread(CX::IUserContextMain&, const Monitoring::MonTransaction&, AnsiStr& message,
                          const CX::DocEntry& entry, bool start) override {
    calls.push_back(std::string(start ? "start " : "attach ") + S(entry.file));
    if (FAILED(toolResult)) message = AnsiStr("no thread");
    return toolResult;
  }
  // Gives no tracker, so a view takes its untracked way to the tool, and a copy that has to be
  // tracked anew reports that it could not be.
  IOleCommandTarget* CreateTrackedDocument(CX::IUserContextMain*, const CX::DocEntry& entry, bool activate) override {
    calls.push_back("tracker " + S(entry.file) + (activate ? " activate" : ""));
    return nullptr;
  }
  void CloseBulletin(CX::IUserContextMain*, uint32_t id, uint32_t state, const AnsiStr& text) override {
    calls.push_back("close " + std::to_string(id) + " " + std::to_string(state) + " " + S(text));
  }
  // Answers S_FALSE for an entry that is no project, which is a success code. A continuation that
  // does nothing after this step can hand it on, so a test may see S_FALSE where nothing failed.
  HRESULT PrepareOpenProject(CX::DocEntry& entry, AnsiStr&) override {
    calls.push_back("project");
    return entry.isProject ? S_OK : S_FALSE;
  }
  // Records the data source given to the office suite, empty when the load has none. The message
  // is set together with a failing result, so a test can tell that both reach the caller.
  HRESULT AddOfficeDataSource(AnsiStr& message, CX::DocEntry& entry) override {
    calls.push_back("office " + S(entry.datasource));
    if (FAILED(officeResult)) message = AnsiStr("no office suite");
    return officeResult;
  }
  // The configuration is recorded as JSON text, so one string comparison covers its nested values,
  // the directory and the identifier head.
  HRESULT UpdateRibbonConfig(AnsiStr&, const QivGuiBase::Val& config, const AnsiStr& directory,
                             const AnsiStr& wsidHead) override {
    calls.push_back("ribbon " + S(QivGuiBase::Val2JSONStr(config, true)) + " " + S(directory) + " " + S(wsidHead));
    return S_OK;
  }
  // True when a recorded call begins with the prefix: "start" finds "start C:\\..." but not
  // "attach C:\\...". Used where a call must not have happened, whatever its file.
  bool Called(const std::string& prefix) const {
    for (const std::string& call : calls)
      if (call.rfind(prefix, 0) == 0) return true;
    return false;
  }

  // Calls in the order they came. Tests clear the list between steps and then compare it whole,
  // which also proves that no other peer was called.
  std::vector<std::string> calls;
  // Both results stay as set until a test changes them, so one assignment makes several later
  // calls fail.
  HRESULT toolResult = S_OK;
  HRESULT officeResult = S_OK;
};

// The user context's main interface: only the bulletin's note and meter are of interest.
using RecordingHost = cxtest::BulletinRecorder;

// The clock runs: the stand-ins are waited for.
class Opening : public ::testing::Test {
 protected:
  void SetUp() override {
    // Active documents are numbered in their key. One left by an earlier test would shift the
    // names, and the first load would not get file_0 as the tests expect.
    CX::ActiveDocumentsRoot().RemoveKey();
    doctest::UserKey().RemoveKey();
    CX::BuildActivityTexts();
    root_ = std::string(std::getenv("QIVPLAT_HOME")) + "/opening";
    // Also removes the notes of the programs. An old note would let StartedOn return at once with
    // the file of an earlier test.
    std::filesystem::remove_all(root_);
    for (const char* dir : {"/share/mime", "/share/applications", "/config", "/bin", "/none"})
      std::filesystem::create_directories(root_ + dir);
    setenv("XDG_DATA_HOME", (root_ + "/share").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ + "/none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    // Maps each file ending to a type. The ending .qnone gets a type of its own that no program
    // below takes, which gives the tests a known type without an application.
    QivTest::WriteHostFile(root_ + "/share/mime/globs2",
                           "50:application/vnd.openxmlformats-officedocument.wordprocessingml.document:*.docx\n"
                           "50:application/msword:*.doc\n50:text/html:*.html\n50:application/x-qiv-none:*.qnone\n");
    Program("swriter", "application/vnd.openxmlformats-officedocument.wordprocessingml.document;application/msword");
    Program("firefox", "text/html");
    // The tests count the files in these folders and expect the plain document name, such as
    // report.docx, so leftovers of an earlier test must be gone.
    for (const char* name : {"Work", "Upload", "Data", "Mailing"}) {
      const std::string dir = Host(KroBase::GetNatDir(AnsiStr(name)).GetName());
      std::filesystem::remove_all(dir);
    }
    CX::ToolPolicyKey().RemoveKey();
    KroBase::ScopedKeyConfig().RemoveKey();
    // The peers are set before a test can prepare anything. Only the address is given, so TearDown
    // has to take it back before the fixture is destroyed.
    CX::SetOpeningPeers(&peers_);
    word_ = std::make_unique<cxtest::StandInWord>(root_, &recording_);
    // A fatal failure here makes GoogleTest skip the test body while TearDown still runs, so no
    // test works against a Word that did not come up.
    ASSERT_TRUE(word_->Running());
    cxtest::ShortenToolWindowSearch({"swriter", "firefox"});
  }
  void TearDown() override {
    // Comes first, while the peers, Word and the registry keys are still there, so that a window
    // search begun by this test does not run on into the next one.
    EXPECT_TRUE(cxtest::AwaitToolWindowSearches());
    CX::SetOpeningPeers(nullptr);
    word_.reset();
    CX::ToolPolicyKey().RemoveKey();
    KroBase::ScopedKeyConfig().RemoveKey();
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"}) unsetenv(name);
    CX::ActiveDocumentsRoot().RemoveKey();
    doctest::UserKey().RemoveKey();
  }

  // A stand-in program that notes the file it was started on, its desktop entry and default types.
  void Program(const std::string& name, const std::string& types) {
    const std::string program = root_ + "/bin/" + name;
    const std::string noted = root_ + "/noted-" + name;
    // The script writes its note under a temporary name and then renames it. A rename within one
    // folder happens in one step, so StartedOn, which waits for the final name, never reads a
    // half-written path.
    QivTest::WriteHostFile(program, "#!/bin/sh\nprintf '%s' \"$1\" > '" + noted + ".tmp' && mv '" + noted + ".tmp' '" +
                                        noted + "'\n");
    chmod(program.c_str(), 0755);
    QivTest::WriteHostFile(root_ + "/share/applications/qiv-" + name + ".desktop",
                           "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + program +
                               " %f\nMimeType=" + types + ";\n");
    // Makes the program the default for each type in the list. With "a/b;c/d" the first round
    // takes characters 0 to 2 and goes on at 4, the second finds no semicolon, takes the rest up
    // to the length 7 and sets the start to 8, which ends the loop.
    size_t from = 0;
    while (from < types.size()) {
      size_t end = types.find(';', from);
      if (end == std::string::npos) end = types.size();
      const std::string command = "XDG_CONFIG_HOME='" + root_ + "/config' XDG_DATA_HOME='" + root_ +
                                  "/share' xdg-mime default qiv-" + name + ".desktop " + types.substr(from, end - from);
      // A failed assertion leaves Program but not SetUp; GoogleTest notices it after SetUp and
      // does not run the test body.
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      from = end + 1;
    }
  }
  // The file the stand-in was started on; waits for it.
  std::string StartedOn(const std::string& name) const {
    // Waits without a time limit, because the program runs in a process of its own and may write
    // its note after the start has returned. Use it only where a start is expected.
    const std::string noted = root_ + "/noted-" + name;
    while (!std::filesystem::exists(noted)) Sleep(1);
    return QivTest::ReadHostFile(noted);
  }
  // Looks once and does not wait, so it suits checks that a program was not started.
  bool Started(const std::string& name) const { return std::filesystem::exists(root_ + "/noted-" + name); }

  static std::string Host(const AnsiStr& path) { return QivTest::HostPathOf(S(path)); }
  // Turns an absolute host path into one the client understands: /tmp/a.docx becomes
  // C:\\tmp\\a.docx. Host goes the other way.
  static std::string Layer(const std::string& host) {
    std::string path = "C:" + host;
    for (char& c : path)
      if (c == '/') c = '\\';
    return path;
  }
  // A folder that does not exist counts as empty, since a refused load may not even create it.
  // Entries of subfolders are not counted, the subfolder itself is.
  static size_t Count(const std::string& dir) {
    if (!std::filesystem::is_directory(dir)) return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
  static std::string NatDir(const char* name) { return Host(KroBase::GetNatDir(AnsiStr(name)).GetName()); }

  // The object number is derived from the name and lies between 100000 and 199999. Two entries
  // with the same name thus stand for the same document, which the tests of a second load rely on,
  // while another name gives another document.
  static CX::DocEntry Entry(const char* options, const char* name = "report.docx") {
    // Each document name its own object.
    const std::string url = "https://srv.example/qrndav/x?mx=QOZ.1.1001.1." +
                            std::to_string(100000 + std::hash<std::string>{}(name) % 100000) + "&name=" + name;
    CX::DocEntry entry(AnsiStr(options), doctest::Reference(url.c_str()));
    // This number comes back in the recorded calls, as in "note 12" or "close 12".
    entry.bulletin.id = 12;
    return entry;
  }
  // Returns 0 when the load is prepared, 1 when the document is open already and a failure code
  // otherwise. The last three texts are fixed so that a test can see whether they arrived in the
  // entry; the running and tracked flags are dropped.
  HRESULT Prepare(CX::DocEntry& entry, AnsiStr& message, bool& alreadyOpen, const char* datasource = "",
                  const char* toolConfig = "") {
    bool running = false, tracked = false;
    return entry.PrepareExec(transaction_, message, alreadyOpen, running, tracked, AnsiStr("C:\\ribbons"),
                             AnsiStr(toolConfig), AnsiStr(datasource), AnsiStr("legacy"), AnsiStr("ids"),
                             AnsiStr("fields"));
  }
  // Needs an entry with a key name, so it serves edit loads; a read load is not registered as
  // active and has none.
  static std::string Task(const CX::DocEntry& entry) { return S(CX::RegReadActivation(entry.keyName)); }

  std::string root_;
  RecordingPeers peers_;
  // Declared before word_, which holds its address, so that it is destroyed after it.
  RecordingWord recording_;
  std::unique_ptr<cxtest::StandInWord> word_;
  RecordingHost host_;
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
};

TEST_F(Opening, ALinkIsRefusedBeforeAnythingIsCreated) {
  CX::DocEntry entry = Entry("edit", "Shortcut.lnk");
  AnsiStr message;
  // Starts as true to prove that a refused load resets it and does not merely leave it alone.
  bool alreadyOpen = true;
  // A valid data source is passed along, so the empty Data folder below shows that the name is
  // checked before the data source is handled.
  EXPECT_EQ(Prepare(entry, message, alreadyOpen, "https://srv.example/ds?NAME=list.csv"), E_ACCESSDENIED);
  EXPECT_EQ(S(message), "The file [Shortcut.lnk] must not be started.");
  EXPECT_FALSE(alreadyOpen);
  EXPECT_EQ(S(entry.file), "");
  EXPECT_EQ(S(entry.keyName), "");
  for (const char* dir : {"Work", "Upload", "Data"}) EXPECT_EQ(Count(NatDir(dir)), 0u) << dir;
  EXPECT_FALSE(CX::ActiveDocumentsRoot().IsKey());
}

TEST_F(Opening, APlainEditGetsItsFilesAndItsKey) {
  CX::DocEntry entry = Entry("edit:open");
  AnsiStr message;
  bool alreadyOpen = true;
  // The name of the local data source comes from the NAME parameter of the address, here
  // report.csv, while the address itself is kept unchanged in datasourceUrl.
  ASSERT_EQ(Prepare(entry, message, alreadyOpen, "https://srv.example/ds?mx=1&NAME=report.csv",
                    "{\"ribbon\":{\"tab\":1}}"),
            0)
      << S(message);
  EXPECT_FALSE(alreadyOpen);
  EXPECT_EQ(Host(entry.file), NatDir("Work") + "/report.docx");
  EXPECT_TRUE(std::filesystem::is_regular_file(Host(entry.file)));
  EXPECT_EQ(Host(entry.transferFile), NatDir("Upload") + "/report.docx");
  EXPECT_TRUE(std::filesystem::is_regular_file(Host(entry.transferFile)));
  EXPECT_EQ(Host(entry.datasource), NatDir("Data") + "/report.csv");
  EXPECT_EQ(S(entry.datasourceUrl), "https://srv.example/ds?mx=1&NAME=report.csv");
  EXPECT_EQ(S(entry.legacyFields) + S(entry.identities) + S(entry.fields), "legacyidsfields");
  EXPECT_EQ(entry.mailingParts, nullptr);
  // Registered as an active document, its files named in its key.
  ASSERT_EQ(S(entry.keyName), "file_0");
  const Registry key = entry.GetActiveKey();
  EXPECT_EQ(S(key.Read(AnsiStr("File"), AnsiStr(""), AnsiStr())), S(entry.file));
  EXPECT_EQ(S(key.Read(AnsiStr("TransferFile"), AnsiStr(""), AnsiStr())), S(entry.transferFile));
  // The exact list shows that preparing calls no other peer: neither the project step nor a tool
  // belongs to this phase.
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"ribbon {\"ribbon\":{\"tab\":1}} C:\\ribbons " +
                                                    S(entry.wsidHead)}));

  // A second load of the same document by this process, whose lock is about to be taken, finds the
  // first one's key and opens nothing new.
  CX::DocEntry same = Entry("edit");
  EXPECT_EQ(Prepare(same, message, alreadyOpen), 1) << S(message);
  EXPECT_TRUE(alreadyOpen);
  EXPECT_EQ(S(same.keyName), "file_0");

  // An unreadable tool configuration writes no ribbon and fails nothing.
  peers_.calls.clear();
  CX::DocEntry second = Entry("edit", "other.docx");
  // The result stays 0 and the document gets its key, since the ribbon is an extra the document
  // can be opened without.
  ASSERT_EQ(Prepare(second, message, alreadyOpen, "", "{not json"), 0) << S(message);
  EXPECT_TRUE(peers_.calls.empty());
  EXPECT_EQ(S(second.keyName), "file_1");
  EXPECT_NE(S(second.file), S(entry.file)) << "a second work file of its own";
}

TEST_F(Opening, AReadLoadOfADocumentAlreadyShownReturnsOneWithoutAFile) {
  CX::DocEntry first = Entry("read:open");
  AnsiStr message;
  bool alreadyOpen = true;
  ASSERT_EQ(Prepare(first, message, alreadyOpen), 0) << S(message);
  EXPECT_FALSE(alreadyOpen);
  EXPECT_TRUE(std::filesystem::is_regular_file(Host(first.file)));
  EXPECT_EQ(S(first.transferFile), "") << "a read copy is never uploaded";
  EXPECT_EQ(S(first.keyName), "") << "nor registered as active";
  // This value under the document's own key is how the next read load learns of the copy. Whoever
  // removes the copy has to clear it too, or the document would be taken for open.
  EXPECT_EQ(S(Registry(first.objectKey).Read(AnsiStr(""), AnsiStr("[viewedfile]"), AnsiStr())), S(first.file));

  CX::DocEntry again = Entry("read:open");
  EXPECT_EQ(Prepare(again, message, alreadyOpen), 1);
  EXPECT_TRUE(alreadyOpen);
  EXPECT_EQ(S(again.legacyFields), "") << "nothing else is prepared";
  EXPECT_EQ(Count(NatDir("Work")), 1u);
}

TEST_F(Opening, CompareMailingAndSplitLoadsMakeTheirOwnFiles) {
  AnsiStr message;
  bool alreadyOpen = false;
  CX::DocEntry compare = Entry("compare");
  // Names the second file of the comparison, which therefore gets older.docx beside report.docx in
  // the same folder.
  compare.AssignDatasourceName(AnsiStr("older"), AnsiStr("docx"));
  ASSERT_EQ(Prepare(compare, message, alreadyOpen, "https://srv.example/qrndav/y?name=older.docx"), 0) << S(message);
  EXPECT_EQ(Host(compare.file), NatDir("Work") + "/report.docx");
  EXPECT_EQ(Host(compare.compareFile), NatDir("Work") + "/older.docx");
  // In a compare load the data source argument is the address of the other version, so it lands in
  // compareUrl.
  EXPECT_EQ(S(compare.compareUrl), "https://srv.example/qrndav/y?name=older.docx");
  EXPECT_EQ(S(compare.transferFile), "");
  EXPECT_EQ(S(compare.keyName), "");
  EXPECT_EQ(compare.mailingParts, nullptr);

  CX::DocEntry mailing = Entry("mailing");
  // An argument that is no address is taken as Base64 content and written to base64.data. The tool
  // configuration becomes the parameters of the mailing here and not a ribbon.
  ASSERT_EQ(Prepare(mailing, message, alreadyOpen, "TmFtZQpBbm5hCg==", "{\"letters\":2}"), 0) << S(message);
  // The file name keeps the literal placeholder {source}; the real name is held apart in
  // mailingParts as base name and extension.
  EXPECT_EQ(Host(mailing.file), NatDir("Mailing") + "/{source}.docx");
  ASSERT_NE(mailing.mailingParts, nullptr);
  EXPECT_EQ(S(mailing.mailingParts->parameters), "{\"letters\":2}");
  EXPECT_EQ(S(mailing.mailingParts->mainFile), S(mailing.file));
  EXPECT_EQ(S(mailing.mailingParts->baseName) + "." + S(mailing.mailingParts->extension), "report.docx");
  EXPECT_EQ(Host(mailing.mailingParts->datasource), NatDir("Data") + "/base64.data");
  EXPECT_EQ(QivTest::ReadHostFile(NatDir("Data") + "/base64.data"), "Name\nAnna\n");
  EXPECT_EQ(S(mailing.transferFile), "");

  CX::DocEntry split = Entry("mailing:split");
  ASSERT_EQ(Prepare(split, message, alreadyOpen), 0) << S(message);
  // With the split option the file goes to Work and not to Mailing, though the entry still has
  // mailing parts of its own.
  EXPECT_EQ(Host(split.file).rfind(NatDir("Work") + "/", 0), 0u) << S(split.file);
  ASSERT_NE(split.mailingParts, nullptr);
  EXPECT_NE(split.mailingParts, mailing.mailingParts);

  // A failed data source stops the preparation before any file.
  CX::DocEntry refused = Entry("mailing");
  // The address has no name parameter, so no local file name can be derived and the load fails.
  EXPECT_EQ(Prepare(refused, message, alreadyOpen, "https://srv.example/ds?other=1"), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(S(refused.file), "");
  EXPECT_EQ(refused.mailingParts, nullptr);
}

TEST_F(Opening, TheCallingContextIsTheCallerOrThisProcess) {
  const datetime start{2026, 3, 9, 8, 0, 0};
  const struct {
    const char* callerPid;
    uint64_t process;
    const char* image;
  } cases[] = {{"4711", 4711, ""}, {"47x1", 0, ""}, {"", 99, "zorelcx"}};
  for (const auto& c : cases) {
    CX::DocEntry entry = Entry("edit");
    entry.PrepareExecContext(AnsiStr(c.callerPid), AnsiStr("zorelcx"), 99, start, 5, AnsiStr("key-ref"));
    EXPECT_EQ(entry.pluginProcess, c.process) << c.callerPid;
    EXPECT_EQ(S(entry.pluginImage), c.image) << c.callerPid;
    // A valid start time is expected for the empty caller number alone, since the start of another
    // process is not known here.
    EXPECT_EQ(QivGuiBase::IsValidDateTime(entry.pluginStart), *c.callerPid == 0) << c.callerPid;
    EXPECT_EQ(entry.hostInstance, 5u);
    // The host process is asked of the system, so it differs from the 99 that was passed for the
    // plug-in.
    EXPECT_EQ(entry.hostProcess, static_cast<uint64_t>(GetCurrentProcessId()));
    EXPECT_EQ(S(entry.encryptionKeyRef), "key-ref");
  }
}

TEST_F(Opening, TheEditContinuationPreparesTheMergeStampsAndStartsTheToolThread) {
  CX::DocEntry entry = Entry("edit:open|mailmerge");
  AnsiStr message;
  bool alreadyOpen = false;
  ASSERT_EQ(Prepare(entry, message, alreadyOpen, "https://srv.example/ds?NAME=list.csv"), 0) << S(message);
  entry.bulletinApp = AnsiStr("Writer");
  peers_.calls.clear();
  // Plays the download, which lies between preparing and continuing.
  ASSERT_TRUE(cxtest::WriteDocx(Host(entry.file), "Dear reader"));
  // Member 0x1 is watched and not 0x70 because this merge gives Word no data source, as "prepare
  // []" shows below.
  recording_.Watch(word_->Hosts(), 0x1);
  ASSERT_EQ(entry.ContinueEdit(transaction_, message, AnsiStr("2026-03-10T11:00:00Z"), &host_), S_OK) << S(message);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"note 12 Opening in Writer", "meter 12 -1"}));
  // The Word main document loses its data source binding; the tool thread opens it.
  EXPECT_EQ(recording_.Steps(), (std::vector<std::string>{"start", "open " + Host(entry.file), "prepare []",
                                                          "save", "close", "end"}));
  EXPECT_TRUE(recording_.Watched(word_->Hosts()));
  // Word handles a docx, so the office suite peer is not called. The project step comes before the
  // tool thread starts.
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"project", "start " + S(entry.file)}));
  const Registry key = entry.GetActiveKey();
  EXPECT_EQ(S(key.Read(AnsiStr("IsMailMerge"), AnsiStr(""), AnsiStr())), "true");
  EXPECT_EQ(S(key.Read(AnsiStr("Datasource"), AnsiStr(""), AnsiStr())), S(entry.datasource));
  EXPECT_EQ(S(key.Read(AnsiStr("Datasource"), AnsiStr("Url"), AnsiStr())), "https://srv.example/ds?NAME=list.csv");
  // False because the options lack noremovedata.
  EXPECT_EQ(S(key.Read(AnsiStr("Datasource"), AnsiStr("keep"), AnsiStr())), "false");
  EXPECT_EQ(S(key.Read(AnsiStr("ServerModifiedAt"), AnsiStr(""), AnsiStr())), "2026-03-10T11:00:00Z");
  EXPECT_NE(S(key.Read(AnsiStr("ReadAt"), AnsiStr(""), AnsiStr())), "");
  EXPECT_EQ(Task(entry), "executed");

  // A tool thread that cannot start leaves its reason in the task.
  peers_.toolResult = E_FAIL;
  EXPECT_EQ(entry.Exec(transaction_, message, &host_), E_FAIL);
  EXPECT_EQ(Task(entry), "unable to execute |no thread|");
  // Without a host nothing starts and the task stays.
  peers_.calls.clear();
  // The host is checked before the peer is called and before the task is written, so the reason of
  // the last real attempt stays readable.
  EXPECT_EQ(entry.Exec(transaction_, message, nullptr), E_UNEXPECTED);
  EXPECT_TRUE(peers_.calls.empty());
  EXPECT_EQ(Task(entry), "unable to execute |no thread|");
}

TEST_F(Opening, AToolThePolicyRefusesIsNeitherStartedNorAttachedSilently) {
  CX::DocEntry entry = Entry("edit", "notes.qnone");
  AnsiStr message;
  bool alreadyOpen = false;
  ASSERT_EQ(Prepare(entry, message, alreadyOpen), 0) << S(message);
  peers_.calls.clear();
  // The refusal ends the continuation before the tool thread, and its message, which names the
  // file, is stored in the task between bars.
  EXPECT_EQ(entry.ContinueEdit(transaction_, message, AnsiStr(), &host_), E_ABORT);
  EXPECT_FALSE(peers_.Called("start")) << "no tool thread without the policy's yes";
  EXPECT_EQ(Task(entry), "unable to execute |" + S(message) + "|");
  EXPECT_NE(S(message).find("notes.qnone"), std::string::npos) << S(message);

  // Attaching to a tool that runs already asks no policy.
  EXPECT_EQ(entry.Track(transaction_, message, &host_), S_OK);
  // Only the last call is looked at, because the list still holds what ContinueEdit recorded
  // before.
  EXPECT_EQ(peers_.calls.back(), "attach " + S(entry.file));
  EXPECT_EQ(Task(entry), "attached");
  peers_.toolResult = E_ACCESSDENIED;
  EXPECT_EQ(entry.Track(transaction_, message, &host_), E_ACCESSDENIED);
  EXPECT_EQ(Task(entry), "unable to attach |no thread|");
  EXPECT_EQ(entry.Track(transaction_, message, nullptr), E_UNEXPECTED);
}

TEST_F(Opening, AnOfficeSuiteMergeThatFailsIsReturnedAfterTheKeyIsMarked) {
  CX::DocEntry entry = Entry("edit|mailmerge", "letter.odt");
  AnsiStr message;
  bool alreadyOpen = false;
  ASSERT_EQ(Prepare(entry, message, alreadyOpen), 0) << S(message);
  peers_.officeResult = E_FAIL;
  // An odt goes to the office suite peer and not to Word. The key is marked before that call and
  // the download stamp is written after it, so the failure leaves the first without the second.
  EXPECT_EQ(entry.ContinueEdit(transaction_, message, AnsiStr(), &host_), E_FAIL);
  EXPECT_EQ(S(message), "no office suite");
  EXPECT_TRUE(recording_.Steps().empty());
  EXPECT_FALSE(peers_.Called("start"));
  EXPECT_EQ(S(entry.GetActiveKey().Read(AnsiStr("IsMailMerge"), AnsiStr(""), AnsiStr())), "true");
  EXPECT_EQ(S(entry.GetActiveKey().Read(AnsiStr("ReadAt"), AnsiStr(""), AnsiStr())), "") << "no download stamp";
}

TEST_F(Opening, WithTestNoToolExecutionAReadCopyIsRemovedAndNothingStarts) {
  // The switch is read from the scoped configuration, which SetUp and TearDown both empty, so it
  // cannot reach another test.
  KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("TEST_NOTOOLEXECUTION"), AnsiStr("TRUE"));
  CX::DocEntry entry = Entry("read:open");
  AnsiStr message;
  bool alreadyOpen = false;
  ASSERT_EQ(Prepare(entry, message, alreadyOpen), 0) << S(message);
  ASSERT_TRUE(std::filesystem::is_regular_file(Host(entry.file)));
  peers_.calls.clear();
  EXPECT_EQ(entry.ContinueView(transaction_, message, &host_), 0);
  EXPECT_FALSE(std::filesystem::exists(Host(entry.file)));
  EXPECT_EQ(S(Registry(entry.objectKey).Read(AnsiStr(""), AnsiStr("[viewedfile]"), AnsiStr())), "");
  // The missing project entry shows that the switch takes effect before the project step; the
  // bulletin is closed straight away and the host gets no note.
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"close 12 600 !! TEST !! file removed !!"}));
  EXPECT_TRUE(host_.calls.empty());
  // A second load is no longer taken for open.
  CX::DocEntry again = Entry("read:open");
  EXPECT_EQ(Prepare(again, message, alreadyOpen), 0);
  EXPECT_FALSE(alreadyOpen);
  EXPECT_FALSE(Started("swriter"));
}

TEST_F(Opening, AViewIsMadeReadOnlyAndOpenedInItsApplication) {
  CX::DocEntry entry = Entry("read:open");
  AnsiStr message;
  bool alreadyOpen = false;
  ASSERT_EQ(Prepare(entry, message, alreadyOpen), 0) << S(message);
  entry.bulletinApp = AnsiStr("Writer");
  peers_.calls.clear();
  // Without a tracker the tool is started untracked.
  ASSERT_EQ(entry.ContinueView(transaction_, message, &host_), S_OK) << S(message);
  // Waits for the program first. The checks below then look at a file whose opening is complete.
  EXPECT_EQ(StartedOn("swriter"), S(entry.file));
  EXPECT_EQ(std::filesystem::status(Host(entry.file)).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"note 12 Opening in Writer", "meter 12 -1"}));
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"project", "tracker " + S(entry.file)}));

  // A page runs in the browser: shown by the shell's association and its bulletin closed.
  const Registry classes{AnsiStr("HKEY_CURRENT_USER\\Software\\Classes")};
  // The shell's way to a program: the ending names a class and the class names the command, in
  // which %1 is replaced by the file. Both parts of the command are quoted so that paths with
  // spaces stay whole.
  ASSERT_TRUE(classes.Write(AnsiStr(".html"), AnsiStr(""), AnsiStr("qivpage")));
  ASSERT_TRUE(classes.Write(AnsiStr("qivpage\\shell\\open\\command"), AnsiStr(""),
                            AnsiStr(("\"" + Layer(root_ + "/bin/firefox") + "\" \"%1\"").c_str())));
  CX::DocEntry page = Entry("read", "index.html");
  ASSERT_EQ(Prepare(page, message, alreadyOpen), 0) << S(message);
  page.bulletinApp = AnsiStr("Firefox");
  peers_.calls.clear();
  ASSERT_EQ(page.ContinueView(transaction_, message, &host_), S_OK) << S(message);
  EXPECT_EQ(StartedOn("firefox"), S(page.file));
  // No tracker is asked for a page in the browser, so nothing would close the bulletin later and
  // the view closes it itself.
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"project", "close 12 30 Opened in Firefox"}));

  // A type without application is refused by the policy and opens nothing.
  CX::DocEntry odd = Entry("read", "notes.qnone");
  ASSERT_EQ(Prepare(odd, message, alreadyOpen), 0) << S(message);
  EXPECT_EQ(odd.ContinueView(transaction_, message, &host_), E_ABORT);
}

TEST_F(Opening, AReadCopyShownAlreadyIsTrackedAnewOnlyWhenNoOneTracksIt) {
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  cxtest::ClearTraceLines();
  CX::DocEntry entry = Entry("read:open");
  // Set by hand, as nothing is prepared here; ContinueRead does not need the file to exist in
  // these cases.
  entry.file = AnsiStr("C:\\shown\\report.docx");
  // With the second argument false, nothing is started or tracked and a trace line is all that
  // remains of the load.
  EXPECT_TRUE(entry.ContinueRead(&host_, false, false, true));
  EXPECT_EQ(cxtest::CountTraceLines("|Reading [" + S(entry.GetDisplayName()) + "] suppressed"), 1u);
  EXPECT_TRUE(peers_.calls.empty());
  // Shown and tracked by this client: nothing new is started.
  EXPECT_TRUE(entry.ContinueRead(&host_, true, true, true));
  EXPECT_TRUE(peers_.calls.empty());
  EXPECT_EQ(cxtest::CountTraceLines("|Continue with >>> [C:\\shown\\report.docx]"), 1u);
  // Shown but tracked by no one: without a tracker it cannot be tracked.
  EXPECT_FALSE(entry.ContinueRead(&host_, true, false, true));
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"tracker C:\\shown\\report.docx activate"}));
  // The handler holds for the whole process, so it is taken back before the next test.
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

TEST_F(Opening, AKeptDataSourceLeavesWordAndTheDocumentToTheUser) {
  CX::DocEntry entry = Entry("read|mailmerge:noremovedata");
  AnsiStr message;
  bool alreadyOpen = false;
  ASSERT_EQ(Prepare(entry, message, alreadyOpen, "https://srv.example/ds?NAME=list.csv"), 0) << S(message);
  peers_.calls.clear();
  ASSERT_TRUE(cxtest::WriteDocx(Host(entry.file), "Dear reader"));
  std::filesystem::create_directories(std::filesystem::path(Host(entry.datasource)).parent_path());
  std::ofstream(Host(entry.datasource), std::ios::binary) << "Name\nAlice\n";
  // Member 0x70 is watched because this merge opens a data source.
  recording_.Watch(word_->Hosts(), 0x70);
  EXPECT_EQ(entry.ContinueView(transaction_, message, &host_), S_FALSE) << "the project step's result";
  // Ends with "leave" and "leave word" where the edit merge has "save", "close" and "end": the
  // document and Word stay open and neither is closed by the client.
  EXPECT_EQ(recording_.Steps(), (std::vector<std::string>{"start", "open " + Host(entry.file),
                                                          "prepare [" + Host(entry.datasource) + "]",
                                                          "leave", "leave word"}));
  EXPECT_TRUE(recording_.Watched(word_->Hosts()));
  // The user already has the document in Word, so neither a tracker nor the default application
  // may open it a second time.
  EXPECT_EQ(peers_.calls, (std::vector<std::string>{"project"}));
  EXPECT_FALSE(Started("swriter"));

  // Without Word the document opens in its application as any other.
  word_->Stop();
  recording_.calls.clear();
  CX::DocEntry other = Entry("read|mailmerge:noremovedata", "other.docx");
  ASSERT_EQ(Prepare(other, message, alreadyOpen), 0) << S(message);
  ASSERT_EQ(other.ContinueView(transaction_, message, &host_), S_OK) << S(message);
  EXPECT_TRUE(recording_.Steps().empty());
  EXPECT_EQ(StartedOn("swriter"), S(other.file));
}

TEST_F(Opening, TheWordMailMergeKeepsTheCustomProperties) {
  CX::DocEntry entry = Entry("edit|mailmerge", "letter.doc");
  AnsiStr message;
  bool alreadyOpen = false;
  ASSERT_EQ(Prepare(entry, message, alreadyOpen), 0) << S(message);
  // Preparing has created the work file already, so the copy must be allowed to overwrite it.
  std::filesystem::copy_file(kPropertiesFixture, Host(entry.file), std::filesystem::copy_options::overwrite_existing);
  // Checks the starting point, so that a broken fixture or script is not mistaken for a fault of
  // the merge.
  ASSERT_EQ(UserProperties(Host(entry.file)), kProperties);
  const std::string list = root_ + "/list.csv";
  std::ofstream(list, std::ios::binary) << "Name\nAlice\n";
  // Set before Watch, which copies it into the hook.
  recording_.rewrite = true;
  recording_.Watch(word_->Hosts(), 0x70);
  entry.PrepareWordMailMerge(AnsiStr(list.c_str()));
  EXPECT_EQ(recording_.Steps(), (std::vector<std::string>{"start", "open " + Host(entry.file), "prepare [" + list + "]",
                                                          "save", "close", "end"}));
  EXPECT_TRUE(recording_.Watched(word_->Hosts()));
  // The hook gave Client another value and dropped Approved in the middle of the merge, so equal
  // text here means both were put back, not that nothing had happened.
  EXPECT_EQ(UserProperties(Host(entry.file)), kProperties) << "what Word changed and dropped is back";
  // The watch is gone with the merge: a new monitor can be registered.
  KroBase::SinglethreadedComContext apartment;
  EXPECT_EQ(QivGuiBase::InvocationMonitor::Start(1, 1), S_OK);
  QivGuiBase::InvocationMonitor::Revoke();
}

TEST_F(Opening, ReleasedFilesGoToTheirOwnerOrAreRemoved) {
  // Builds an entry whose document lies in a folder of its own below Work, with a data source in
  // Data, as if both had been downloaded. The folder lets a test see whether the release covers it
  // as well as the file.
  const auto make = [](const char* options, const char* name) {
    CX::DocEntry entry = Entry(options, name);
    const std::string folder = NatDir("Work") + "/" + std::string(name) + "-folder";
    std::filesystem::create_directories(folder);
    entry.file = AnsiStr((S(KroBase::GetNatDir(AnsiStr("Work")).GetName()) + "\\" + name + "-folder\\" + name).c_str());
    QivTest::WriteHostFile(Host(entry.file), "content");
    std::filesystem::create_directories(NatDir("Data"));
    entry.datasource = AnsiStr((S(KroBase::GetNatDir(AnsiStr("Data")).GetName()) + "\\" + name + ".csv").c_str());
    QivTest::WriteHostFile(Host(entry.datasource), "a;b");
    return entry;
  };
  CX::DocEntry removed = make("read", "gone.docx");
  removed.ReleaseLocalFiles(nullptr, transaction_);
  EXPECT_FALSE(std::filesystem::exists(NatDir("Work") + "/gone.docx-folder"));
  EXPECT_FALSE(std::filesystem::exists(Host(removed.datasource)));

  CXCommon::FileOwnerKey owner;
  // Lists the paths registered with the owner. The root is cut off the key path, so
  // HKEY_CURRENT_USER\\Software\\X becomes Software\\X, and each line is cut three characters
  // after the start of "SZ:", which leaves the path. Sorting makes the comparison independent of
  // the order in the registry.
  const auto owned = [&owner]() {
    std::vector<std::string> paths;
    const Registry key = owner.GetKey();
    for (const std::string& line : doctest::TypedValues(S(key.GetPath()).substr(S(key.GetPath()).find('\\') + 1)))
      paths.push_back(line.substr(line.find("SZ:") + 3));
    std::sort(paths.begin(), paths.end());
    return paths;
  };
  CX::DocEntry kept = make("read", "kept.docx");
  kept.ReleaseLocalFiles(&owner, transaction_);
  // With an owner the files are only handed over, so they are still there after the release.
  EXPECT_TRUE(std::filesystem::exists(Host(kept.file)));
  std::vector<std::string> expected = {S(kept.datasource), S(QivGuiBase::File(kept.file).GetDirectory().GetName())};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(owned(), expected) << "the folder and the data source, not the file in it";
  CX::DocEntry merged = make("edit|mailmerge", "merged.docx");
  merged.ReleaseLocalFiles(&owner, transaction_);
  // Two paths came from kept.docx; the merged load adds its folder, its data source and the
  // document itself, which makes five.
  EXPECT_EQ(owned().size(), 5u) << "a mail-merge document is owned too";

  // A file named by a key that any program can write is left where it is when it lies outside the
  // client's folders.
  CX::DocEntry outside = Entry("read", "mine.docx");
  const std::string mine = root_ + "/mine.docx";
  QivTest::WriteHostFile(mine, "the user's own");
  outside.file = AnsiStr(Layer(mine).c_str());
  // Confirms that the path lies outside the folders the client may clear; otherwise the check
  // below would prove nothing.
  ASSERT_FALSE(CXCommon::IsRemovablePath(outside.file));
  outside.ReleaseLocalFiles(nullptr, transaction_);
  EXPECT_EQ(QivTest::ReadHostFile(mine), "the user's own");
}

TEST_F(Opening, ShellOpenGivesTheSystemsReasonForAFileWithoutApplication) {
  const std::string odd = root_ + "/a.qnone";
  QivTest::WriteHostFile(odd, "x");
  AnsiStr message;
  const HRESULT result = CX::ShellOpen(transaction_, message, AnsiStr(Layer(odd).c_str()), AnsiStr(), AnsiStr());
  // 1155 is the Windows error for a file type without an associated application; as an HRESULT it
  // is 0x80070483.
  EXPECT_EQ(result, HRESULT_FROM_WIN32(1155));
  EXPECT_NE(S(message).find("a.qnone"), std::string::npos) << S(message);
}

TEST(WordAutomation, WithoutWordNothingOpensAndTheOwnersCloseOnEveryPath) {
  KroBase::SinglethreadedComContext apartment;
  AnsiStr message;
  {
    // No Word runs yet. The failure of Begin passes from the run to the document and on to the
    // mailing, and the scope's end checks that their destructors cope with having nothing to
    // close.
    QivTP::WordRun run(2);
    run.Begin();
    EXPECT_LT(run.GetStatus(), 0);
    QivTP::WordDoc document;
    document.Open(run, AnsiStr("C:\\a.docx"), false);
    EXPECT_EQ(document.GetStatus(), run.GetStatus());
    QivTP::WordMailing mailing;
    EXPECT_EQ(mailing.Prepare(document, nullptr, false).GetStatus(), run.GetStatus());
    // Saving a document that never opened keeps the first failure, so the caller still sees the
    // original reason.
    document.Save();
    EXPECT_EQ(document.GetStatus(), run.GetStatus());
  }
  const std::string folder = std::string(std::getenv("QIVPLAT_HOME")) + "/word-owners";
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/a.docx";
  ASSERT_TRUE(cxtest::WriteDocx(file, "A"));
  cxtest::StandInWord word(folder);
  ASSERT_TRUE(word.Running());
  {
    // The order of declaration matters: locals are destroyed in reverse, so the document is closed
    // before the run ends Word, which gives "close" and then "end".
    QivTP::WordRun run(2);
    run.Begin();
    QivTP::WordDoc document;
    document.Open(run, AnsiStr(file.c_str()), false);
    ASSERT_TRUE(document.IsValid()) << S(document.GetMessage());
  }
  EXPECT_EQ(word.Automation().Steps(), (std::vector<std::string>{"start", "open " + file, "close", "end"}));
  word.Automation().calls.clear();
  {
    QivTP::WordRun run(2);
    run.Begin();
    QivTP::WordDoc document;
    document.Open(run, AnsiStr(file.c_str()), false);
    // Both owners have to let go. The document gives up closing the file and the run gives up
    // ending Word, so their destructors add no further steps.
    document.Leave(2);
    run.Leave(2);
  }
  EXPECT_EQ(word.Automation().Steps(), (std::vector<std::string>{"start", "open " + file, "leave", "leave word"}));
  // The library's mail merge makes the open document a normal one.
  word.Automation().calls.clear();
  {
    QivTP::WordRun run(2);
    run.Begin();
    QivTP::WordDoc document;
    document.Open(run, AnsiStr(file.c_str()), false);
    QivTP::WordMailing mailing;
    EXPECT_EQ(mailing.Prepare(document, nullptr, false).GetStatus(), S_OK) << S(mailing.GetMessage());
  }
  // There is no "save" in the list, because closing by the destructor does not write the changed
  // document; a caller that wants to keep it calls Save.
  EXPECT_EQ(word.Automation().Steps(), (std::vector<std::string>{"start", "open " + file, "prepare []", "close", "end"}));
}

TEST(WordAutomation, TheInvocationWatchRevokesOnlyTheMonitorItStarted) {
  KroBase::SinglethreadedComContext apartment;
  {
    CX::InvocationWatch watch;
    EXPECT_EQ(watch.GetResult(), S_OK);
    {
      // The inner watch finds a monitor registered and gets the refusal as its result. Its
      // destructor must not revoke, or the outer watch would lose its monitor halfway.
      CX::InvocationWatch inner;
      EXPECT_EQ(inner.GetResult(), CO_E_OBJISREG);
    }
    EXPECT_EQ(QivGuiBase::InvocationMonitor::Start(1, 1), CO_E_OBJISREG) << "the outer watch still holds";
  }
  // Succeeds only when the outer watch has revoked its own monitor. The one started here is
  // revoked in turn, so the thread is left without any.
  EXPECT_EQ(QivGuiBase::InvocationMonitor::Start(1, 1), S_OK);
  QivGuiBase::InvocationMonitor::Revoke();
}

}  // namespace
