// The server's WebDAV folder as a network drive: the letter search, the attempts and their messages
// through the layer's recording network provider; one mapping through gio mount against nginx; the
// conflict view's address.
#include "clients/online/wincx/server/webdavdrive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/desktop.h"
#include "plat/file.h"
#include "plat/winuser.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/gui/native/traced_test.h"

// Asks for the server connection as the program does, through the user context, and judges the
// outcome by what leaves the code: the calls the network provider recorded, the folders and
// addresses handed to the selection double, and the message boxes in the event log. The fixture
// installs its doubles, registry state and provider process-wide before each test and takes them
// back afterwards, so two of these tests cannot share a process at the same time. A fixture test
// calls Open first, because the context and the WebDAV address come from there. The last test
// trades the recording provider for a real mount on a private bus and reads a file through the
// drive.
extern char** environ;

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// Answers S_OK so that a mapping counts as opened. The recorded text also tells which way the code
// went: a drive found already mapped arrives as "K:\", a newly connected letter as "F:" without
// the backslash.
class RecordingSelection : public CX::ISelectionPeers {
 public:
  HRESULT OpenFolderInExplorer(const AnsiStr& folder) override {
    opened.push_back(folder.GetStr());
    return S_OK;
  }
  HRESULT OpenInBrowser(const AnsiStr& url) override {
    browsed.push_back(url.GetStr());
    return S_OK;
  }
  std::vector<std::string> opened, browsed;
};

// With given left empty it plays the user who declines. Only two of the peers' methods are
// overridden; the others keep the base class's behaviour.
class RecordingPeers : public CX::IServerConnectionPeers {
 public:
  bool RequestServicePassword(QrnUserContext&, const AnsiStr& path, const AnsiStr&, bool stored, AnsiStr& password,
                              AnsiStr&) override {
    // Noted before the answer is decided, so declined requests are counted too. For the domain
    // path with nothing stored the entry reads "/qrn/ none".
    requests.push_back(std::string(path.GetStr()) + (stored ? " stored" : " none"));
    if (given.empty()) return false;
    password = AnsiStr(given.c_str());
    return true;
  }
  AnsiStr GetVappUri(const AnsiStr& domainHref, const std::vector<std::pair<AnsiStr, AnsiStr>>& arguments) override {
    std::string uri = std::string(domainHref.GetStr()) + "app";
    char separator = '?';
    for (const auto& [name, value] : arguments) {
      // The std::string after separator makes this a concatenation; added to a bare character
      // pointer, the char would only shift the pointer.
      uri += separator + std::string(name.GetStr()) + "=" + value.GetStr();
      separator = '&';
    }
    return AnsiStr(uri.c_str());
  }
  std::string given;
  std::vector<std::string> requests;
};

// One subkey for each drive letter; RemotePath below it names the address the letter is remembered
// for.
const Registry kNetwork(AnsiStr("HKEY_CURRENT_USER\\Network"));
const Registry kWebClientParameters(AnsiStr("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters"));

// The connection calls of the provider that begin with the text.
std::vector<std::string> Calls(const std::string& head) {
  std::vector<std::string> calls;
  // Searching backwards from position 0 can only match at position 0, so this is a test for a
  // prefix: "add " takes "add F: ..." and leaves out "cancel P: ...".
  for (const std::string& call : QivPlat::RecordedNetCalls())
    if (call.rfind(head, 0) == 0) calls.push_back(call);
  return calls;
}

class NetworkDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second argument says whether the WebClient service exists. Calling this again also drops
    // the letters connected so far, which the letter test relies on for its second half.
    QivPlat::UseRecordingNetProvider(true, true);
    kNetwork.RemoveKey();
    kWebClientParameters.RemoveKey();
    Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2")).RemoveKey();
    CX::SetSelectionPeers(&selection_);
    CX::SetServerConnectionPeers(&peers_);
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::TracedLines().clear();
    // The event log is not emptied between tests, so its length now marks where this test's
    // messages begin.
    messagesBefore_ = QivNatTest::LoggedEvents("Application message").size();
  }
  void TearDown() override {
    // Null when a test never called Open or the context could not be created.
    if (cx_ != nullptr) cx_->Release();
    CX::SetUsesServicePasswordsForTest(-1);
    // The doubles are members of the fixture and die with it; the global pointers must let go of
    // them here or they would dangle.
    CX::SetSelectionPeers(nullptr);
    CX::SetServerConnectionPeers(nullptr);
    QivPlat::UseRecordingNetProvider(false);
    kNetwork.RemoveKey();
    kWebClientParameters.RemoveKey();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  void Open(const char* domain) {
    cx_ = QrnUserContext::Create(AnsiStr(domain), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    url_ = std::string(cx_->GetWsContext().GetDomainHref().GetStr()) + "webdav/";
  }
  // The messages the boxes of this test showed (outside an interactive session each one is reported
  // and answered without a window).
  std::vector<std::string> Messages() const {
    std::vector<std::string> all = QivNatTest::LoggedEvents("Application message");
    // With 3 events before the test and 4 now, the result is the last one. The min keeps the start
    // within the list should the log have become shorter.
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(messagesBefore_, all.size())), all.end());
  }
  // Makes a connection past the code under test, as if the user had mapped the drive earlier. It
  // goes through the same provider and so leaves an "add " call of its own, which tests that count
  // calls must allow for.
  static DWORD Connect(char letter, const std::string& url) {
    // Widened character by character, which is right for ASCII addresses only. Both strings must
    // outlive the call, because the resource merely points into them.
    std::u16string local{static_cast<char16_t>(letter), u':'}, remote(url.begin(), url.end());
    NETRESOURCEW resource{};
    resource.lpLocalName = local.data();
    resource.lpRemoteName = remote.data();
    return WNetAddConnection2W(&resource, nullptr, nullptr, 0);
  }
  // The user must be the one Open passes, or the key would belong to another context and the marks
  // would not be found.
  Registry ContextKey() const { return KroBase::GetCXRegistry(cx_->GetWsContext().GetDomainHref(), AnsiStr("tester")); }

  RecordingSelection selection_;
  RecordingPeers peers_;
  QrnUserContext* cx_ = nullptr;
  std::string url_;
  size_t messagesBefore_ = 0;
};

TEST(WebDavTexts, HostsBasicAuthenticationAndMessages) {
  // The port belongs to the host; only the scheme and everything from the first slash on are
  // dropped.
  EXPECT_STREQ(CX::GetUrlHost(AnsiStr("https://dms.example:8443/qrn/webdav/")).GetStr(), "dms.example:8443");
  EXPECT_STREQ(CX::GetUrlHost(AnsiStr("HTTP://dms.example")).GetStr(), "dms.example");
  EXPECT_STREQ(CX::GetUrlHost(AnsiStr("/path/only")).GetStr(), "");
  const Registry parameters(kWebClientParameters);
  parameters.RemoveKey();
  EXPECT_TRUE(CX::IsBasicAuthAllowed(AnsiStr("https://dms.example/")));
  // "http:/" lacks the second slash, so it does not count as plain http and the level is not
  // consulted.
  EXPECT_TRUE(CX::IsBasicAuthAllowed(AnsiStr("http:/")));
  // The scheme is recognised in any case, and a missing BasicAuthLevel does not let Basic pass.
  EXPECT_FALSE(CX::IsBasicAuthAllowed(AnsiStr("Http://dms.example/")));
  ASSERT_TRUE(parameters.Write(AnsiStr(""), AnsiStr("BasicAuthLevel"), 1u, false));
  EXPECT_FALSE(CX::IsBasicAuthAllowed(AnsiStr("http://dms.example/")));
  ASSERT_TRUE(parameters.Write(AnsiStr(""), AnsiStr("BasicAuthLevel"), 2u, false));
  EXPECT_TRUE(CX::IsBasicAuthAllowed(AnsiStr("http://dms.example/")));
  parameters.RemoveKey();
  EXPECT_STREQ(CX::GetWebDavMessage(0, 0).GetStr(), "OK");
  EXPECT_STREQ(CX::GetWebDavMessage(393, 0).GetStr(), CX::GetText(393, AnsiStr("")).GetStr());
  EXPECT_STREQ(CX::GetWebDavMessage(387, 0).GetStr(), CX::GetText(381, AnsiStr("")).GetStr());
  const std::string withDetail = CX::GetWebDavMessage(387, 757).GetStr();
  EXPECT_NE(withDetail.find(CX::GetText(757, AnsiStr("")).GetStr()), std::string::npos) << withDetail;
  // The detail's text must have replaced the placeholder in the message, not been added beside it.
  EXPECT_EQ(withDetail.find("%s"), std::string::npos);
  const std::string explorer = CX::GetWebDavMessage(383, 0).GetStr();
  EXPECT_NE(explorer.find(CX::GetExplorerName().GetStr()), std::string::npos) << explorer;
  EXPECT_STREQ(CX::GetWebDavMessage(999, 0, "fallback").GetStr(), "fallback");
  EXPECT_STREQ(CX::GetWebDavMessage(999, 0).GetStr(), "");
}

TEST_F(NetworkDrive, AServerAlreadyMappedOpensThatDriveWithoutAMessage) {
  Open("https://dms.example/qrn/");
  ASSERT_EQ(Connect('K', url_), static_cast<DWORD>(NO_ERROR));
  // The setup's own connection is already among the calls, so the test compares with this count
  // instead of expecting none.
  const size_t added = Calls("add ").size();
  EXPECT_EQ(cx_->OpenServerConnection(false), 1);
  EXPECT_EQ(selection_.opened, std::vector<std::string>{"K:\\"});
  EXPECT_EQ(Calls("add ").size(), added);
  EXPECT_TRUE(Messages().empty());
  // The request's mark is consumed at its end.
  EXPECT_FALSE(CX::SetRegistryFlag(ContextKey(), "open", 'B', true));
}

TEST_F(NetworkDrive, AnotherServerWhoseNameBeginsWithTheHostIsNotTheServers) {
  Open("https://dms.example/qrn/");
  // "dms.example.org" begins with "dms.example". A bare prefix comparison would open K: and show
  // the user another server's files.
  ASSERT_EQ(Connect('K', "https://dms.example.org/qrn/webdav/"), static_cast<DWORD>(NO_ERROR));
  cx_->OpenServerConnection(false);
  EXPECT_EQ(selection_.opened, std::vector<std::string>{"F:"});
}

TEST_F(NetworkDrive, FIsTakenWhenFreeElseTheHighestFreeLetter) {
  Open("https://dms.example/qrn/");
  // Takes D, E and G to Z, 22 letters, each for a different remote address, which leaves F as the
  // free one.
  for (char letter = 'D'; letter <= 'Z'; ++letter)
    if (letter != 'F') {
      ASSERT_EQ(Connect(letter, "https://other.example/" + std::string(1, letter) + "/"), 0u);
    }
  cx_->OpenServerConnection(false);
  ASSERT_EQ(selection_.opened, std::vector<std::string>{"F:"});
  const std::vector<std::string> mapped = Calls("add F: " + url_);
  ASSERT_EQ(mapped.size(), 1u);
  // The attempt with the (empty) credentials; the profile remembers the drive on Windows 10.
  EXPECT_NE(mapped[0].find("user= password=no flags=81 -> 0"), std::string::npos) << mapped[0];
  EXPECT_TRUE(Messages().empty());
  // The label and the deferred reconnection of the letter.
  EXPECT_EQ(kNetwork.Read(AnsiStr("F"), AnsiStr("DeferFlags"), 0u, false), 4u);
  const Registry mountPoints(AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2"));
  EXPECT_STREQ(mountPoints.Read(AnsiStr(url_.c_str()), AnsiStr("_LabelFromReg"), AnsiStr("")).GetStr(),
               CX::GetProductDisplayName().GetStr());
  // F in use, Z free: the highest free letter.
  QivPlat::UseRecordingNetProvider(true, true);
  // The first half left a key for F. Without removing it, the second half would start with a
  // remembered letter instead of a plain search.
  kNetwork.RemoveKey();
  selection_.opened.clear();
  ASSERT_EQ(Connect('F', "https://other.example/f/"), 0u);
  cx_->OpenServerConnection(false);
  EXPECT_EQ(selection_.opened, std::vector<std::string>{"Z:"});
}

TEST_F(NetworkDrive, ARememberedLetterOfTheUrlIsReusedAndADisconnectedOneReconnected) {
  Open("https://dms.example/qrn/");
  // Q is remembered for another server and P for this one, so the choice must follow the address
  // and not merely the existence of a key.
  ASSERT_TRUE(kNetwork.Write(AnsiStr("Q"), AnsiStr("RemotePath"), AnsiStr("https://other.example/webdav/")));
  ASSERT_TRUE(kNetwork.Write(AnsiStr("P"), AnsiStr("RemotePath"), AnsiStr(url_.c_str())));
  cx_->OpenServerConnection(false);
  EXPECT_EQ(selection_.opened, std::vector<std::string>{"P:"});
  const std::vector<std::string> calls = QivPlat::RecordedNetCalls();
  // The order matters: 1202 is ERROR_DEVICE_ALREADY_REMEMBERED, meaning the profile holds the
  // letter without a live connection. The forced cancel clears that entry, and the second add of
  // the same letter then succeeds.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].substr(0, 7), "add P: ");
  EXPECT_NE(calls[0].find("-> 1202"), std::string::npos);
  EXPECT_EQ(calls[1], "cancel P: force=1 -> 0");
  EXPECT_NE(calls[2].find("-> 0"), std::string::npos);
  // The other remembered letter was neither tried nor forgotten.
  EXPECT_TRUE(kNetwork.IsKey(AnsiStr("Q")));
}

TEST_F(NetworkDrive, BasicAuthenticationLevelOneOnHttpShows384WhenTheMappingFails) {
  Open("http://dms.example/qrn/");
  ASSERT_TRUE(kWebClientParameters.Write(AnsiStr(""), AnsiStr("BasicAuthLevel"), 1u, false));
  // Service passwords are on and the peer has one ready, so the empty request list below shows
  // that it was held back and not that there was none to give.
  CX::SetUsesServicePasswordsForTest(1);
  peers_.given = "a new password";
  // The star stands for whichever letter the search picks.
  QivPlat::ScriptNetError('*', ERROR_NOT_AUTHENTICATED);
  cx_->OpenServerConnection(false);
  EXPECT_TRUE(selection_.opened.empty());
  const std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(CX::GetText(384, AnsiStr("")).GetStr()), std::string::npos) << messages[0];
  // Over plain http no password is asked for and none goes into a connection.
  EXPECT_TRUE(peers_.requests.empty());
  const std::vector<std::string> adds = Calls("add ");
  ASSERT_EQ(adds.size(), 1u);  // the refusal stops the search
  EXPECT_NE(adds[0].find("user= password=no flags=89"), std::string::npos) << adds[0];
}

TEST_F(NetworkDrive, OverHttpsTheNewServicePasswordIsTriedAndStored) {
  Open("https://dms.example/qrn/");
  CX::SetUsesServicePasswordsForTest(1);
  peers_.given = "a new password";
  // No password is stored: the user is asked for a new one, which opens the drive and is stored.
  cx_->OpenServerConnection(false);
  // The password is asked for under the domain's path "/qrn/", not under the WebDAV folder's, and
  // it is stored under that same path.
  ASSERT_EQ(peers_.requests, std::vector<std::string>{"/qrn/ none"});
  const std::vector<std::string> adds = Calls("add ");
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_NE(adds[0].find("password=yes flags=81 -> 0"), std::string::npos) << adds[0];
  EXPECT_EQ(selection_.opened, std::vector<std::string>{"F:"});
  AnsiStr stored;
  EXPECT_TRUE(CXHttp::ReadServiceCredential(AnsiStr("/qrn/"), AnsiStr(""), stored));
  EXPECT_STREQ(stored.GetStr(), "a new password");
  // The fixture does not clear the credential store; a password left here would be found as a
  // stored one by a later test or run.
  CXHttp::DeleteServiceCredential(AnsiStr("/qrn/"));
}

TEST_F(NetworkDrive, ACancelledPasswordEndsTheRequestAndABadPathShowsItsMessage) {
  Open("https://dms.example/qrn/");
  CX::SetUsesServicePasswordsForTest(1);
  // The peer has no password to give, which counts as declined: the request ends before any
  // connection is tried and without a box.
  cx_->OpenServerConnection(false);
  EXPECT_EQ(peers_.requests.size(), 1u);
  EXPECT_TRUE(Calls("add ").empty());
  EXPECT_TRUE(Messages().empty());
  // Without service passwords: attempt 3 without a user, then attempt 4; a rejected path stops each.
  CX::SetUsesServicePasswordsForTest(0);
  QivPlat::ScriptNetError('*', ERROR_BAD_NETPATH);
  QivPlat::ScriptNetError('*', ERROR_BAD_NETPATH);
  cx_->OpenServerConnection(false);
  // The declined request added nothing, so both calls belong to the second one: one letter for
  // each of its two attempts.
  EXPECT_EQ(Calls("add ").size(), 2u);
  const std::vector<std::string> messages = Messages();
  // Two failed attempts still end in a single box.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(CX::GetText(757, AnsiStr("")).GetStr()), std::string::npos) << messages[0];
}

TEST_F(NetworkDrive, WithoutTheWebClientServiceMessage393IsShownInABox) {
  Open("https://dms.example/qrn/");
  QivPlat::UseRecordingNetProvider(true, false);
  const QivPlat::DesktopState before = QivPlat::GetDesktopState();
  QivPlat::DesktopState interactive = before;
  // Only an interactive, visible desktop gets a real window; otherwise the box would be logged and
  // answered by itself.
  interactive.interactive = interactive.visible = true;
  QivPlat::SetDesktopState(interactive);
  std::atomic<bool> done{false};
  // The box blocks its caller until it is answered, so the request runs on a second thread while
  // this one plays the user.
  std::thread request([&] {
    cx_->OpenServerConnection(false);
    done = true;
  });
  const QivGuiBase::WideStr title(CX::GetProductDisplayName());
  const QivGuiBase::WideStr text(CX::GetText(393, AnsiStr("")));
  HWND box = nullptr;
  // Also ends when the request returns without a box, so that a missing box fails the assertion
  // below instead of hanging the test.
  while (box == nullptr && !done) {
    // "#32770" is the window class of Windows dialogs, message boxes included.
    box = FindWindowW(u"#32770", title.GetStr());
    if (box == nullptr) Sleep(5);
  }
  ASSERT_NE(box, nullptr);
  // The box can be found before its controls exist, hence the second wait, for the button.
  HWND ok = nullptr;
  while ((ok = FindWindowExW(box, nullptr, nullptr, u"OK")) == nullptr) Sleep(5);
  // Has to be looked up before the click, which closes the box and its controls.
  EXPECT_NE(FindWindowExW(box, nullptr, nullptr, text.GetStr()), nullptr);
  PostMessageW(ok, BM_CLICK, 0, 0);
  // The thread uses locals of this test by reference, and the desktop state may only go back once
  // the request no longer needs it.
  request.join();
  QivPlat::SetDesktopState(before);
  EXPECT_TRUE(Calls("add ").empty());
  EXPECT_TRUE(selection_.opened.empty());
}

TEST_F(NetworkDrive, TheMessageWithConsumeMapsOnlyWithAFreshMark) {
  Open("https://dms.example/qrn/");
  // Without a mark the answer is 1 as well, just as for an opened drive, so only the recorded
  // calls and folders show that nothing happened.
  EXPECT_EQ(cx_->OpenServerConnection(true), 1);
  EXPECT_TRUE(QivPlat::RecordedNetCalls().empty());
  EXPECT_TRUE(selection_.opened.empty());
  // A mark older than 15 minutes is no request either.
  ASSERT_TRUE(CX::SetRegistryFlag(ContextKey(), "open", 'B', false));
  const Registry tasks = CX::TasksKey(ContextKey());
  std::string mark = tasks.Read(AnsiStr(""), AnsiStr("open"), AnsiStr("")).GetStr();
  // Guarantees that the four characters replaced next exist.
  ASSERT_GT(mark.size(), 6u);
  // The year stands at positions 2 to 5 of the mark. Putting 2001 there ages it far beyond the
  // limit and leaves its form intact.
  mark.replace(2, 4, "2001");
  ASSERT_TRUE(tasks.Write(AnsiStr(""), AnsiStr("open"), AnsiStr(mark.c_str())));
  cx_->OpenServerConnection(true);
  EXPECT_TRUE(QivPlat::RecordedNetCalls().empty());
  // A fresh one.
  ASSERT_TRUE(CX::SetRegistryFlag(ContextKey(), "open", 'B', false));
  cx_->OpenServerConnection(true);
  EXPECT_EQ(selection_.opened, std::vector<std::string>{"F:"});
  // Acting on a mark uses it up, so one request cannot map the drive twice.
  EXPECT_FALSE(tasks.IsValueName(AnsiStr("open")));
}

TEST_F(NetworkDrive, TheConflictViewOpensTheWebApplicationOfTheObject) {
  Open("https://dms.example/qrn/");
  // The part from "$" on is not passed along: venv_object becomes QOZ.1.1001.1.4711. The ax
  // argument keeps the object's first four parts and ends in 434666.
  cx_->ResolveConflict(AnsiStr("QOZ.1.1001.1.4711$20240229-131415"));
  EXPECT_EQ(selection_.browsed, std::vector<std::string>{"https://dms.example/qrn/app?ax=QOZ.1.1001.1.434666&"
                                                         "venv_object=QOZ.1.1001.1.4711&commit=true"});
  // The library's server addresses lead to the web application's entry beside the domain.
  CX::SetServerConnectionPeers(nullptr);
  cx_->ResolveConflict(AnsiStr("QOZ.1.1001.1.5"));
  // The list still holds the address from the first half, so the new one is the second entry.
  ASSERT_EQ(selection_.browsed.size(), 2u);
  EXPECT_EQ(selection_.browsed[1], "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?ax=QOZ.1.1001.1.434666&"
                                   "venv_object=QOZ.1.1001.1.5&commit=true");
  // A waiting default would have left this trace; none means that the library's own addresses
  // answered.
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] GetVappUri"), 0u);
}

// ---- One mapping through gio mount ----

// A private session bus on which GVfs starts as the desktop would start it, and a private runtime
// folder for its FUSE folder.
class GvfsSession {
 public:
  // Leaves at the first step that fails, with ready_ still false; the destructor copes with each
  // half-built state.
  GvfsSession() {
    char pattern[] = "/tmp/qiv_gvfs_XXXXXX";
    // Writes the chosen name over the X's, so the pattern must be a writable array.
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
    // The temporary stream closes at the end of this statement, so the configuration is complete
    // on disk before the daemon reads it.
    std::ofstream(dir_ + "/bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << dir_
                                      << "</listen><standard_session_servicedirs/><policy context=\"default\">"
                                      << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                      << "<allow own=\"*\"/></policy></busconfig>\n";
    // Only variables that were set are saved; one that was not set stays unset after the session.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
      if (const char* value = getenv(name)) saved_.emplace_back(name, value);
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string config = "--config-file=" + dir_ + "/bus.conf";
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--nopidfile", "--print-address=1", nullptr};
    // posix_spawnp returns the error itself, and the process id is unspecified after a failure, so
    // it is reset to a value the destructor leaves alone.
    if (posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ) != 0) daemon_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its writing end, or the read below would never see the end of the
    // pipe when the daemon dies without printing an address.
    close(out[1]);
    std::string address;
    // Read up to the line's end, not to the end of the pipe: the daemon keeps running, and its
    // address line also tells that it is listening.
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    if (address.empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
    ready_ = true;
  }
  ~GvfsSession() {
    // GVfs goes with its bus; its FUSE folder is unmounted first so that nothing is left behind.
    std::string unmount = "fusermount3 -u -z '" + dir_ + "/run/gvfs' 2>/dev/null";
    if (!dir_.empty() && std::system(unmount.c_str()) != 0) {
      // Not mounted: nothing to do.
    }
    // The test for a positive id is essential: kill with -1 signals every process the user may
    // signal.
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      int status = 0;
      // Waits until the daemon has gone, which also keeps it from staying as a zombie, before its
      // folder is removed.
      waitpid(daemon_, &status, 0);
    }
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  bool Ready() const { return ready_; }

 private:
  std::string dir_;
  pid_t daemon_ = -1;
  bool ready_ = false;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// The checks run from cheap to costly, and a shell is started only when the FUSE device is
// accessible. The helper for WebDAV lives in different folders depending on the distribution, so
// either place will do.
bool CanMount() {
  return access("/dev/fuse", R_OK | W_OK) == 0 && std::system("command -v gio >/dev/null && command -v fusermount3 >/dev/null") == 0 &&
         (access("/usr/libexec/gvfsd-dav", X_OK) == 0 || access("/usr/lib/gvfs/gvfsd-dav", X_OK) == 0);
}

TEST_F(NetworkDrive, OneMappingThroughGioMountReachesTheServersFilesAndSendsNoPasswordOverHttp) {
  if (!CanMount()) GTEST_SKIP() << "no FUSE or no GVfs here";
  // Has to come before the mapping, since the processes started for it inherit the bus address and
  // runtime folder from the environment.
  GvfsSession session;
  ASSERT_TRUE(session.Ready());
  QivPlat::UseRecordingNetProvider(false);
  QivDavCli::Testing::DavNginx nginx({{"qrn/webdav/hello.txt", "hello from the server"}}, false, true);
  ASSERT_TRUE(nginx.Running());
  Open(nginx.Url("/qrn/").c_str());
  // A stored service password of the path: over plain http it goes nowhere.
  CX::SetUsesServicePasswordsForTest(1);
  ASSERT_TRUE(CXHttp::WriteServiceCredential(AnsiStr("/qrn/"), AnsiStr(""), AnsiStr("never sent"), 0));
  cx_->OpenServerConnection(false);
  ASSERT_EQ(selection_.opened.size(), 1u) << ::testing::PrintToString(Messages());
  const std::string drive = selection_.opened[0];
  const std::u16string file = std::u16string(drive.begin(), drive.end()) + u"\\hello.txt";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  char buffer[64] = {};
  DWORD read = 0;
  // One byte less than the zeroed buffer, so the text stays terminated however much is read.
  ReadFile(handle, buffer, sizeof buffer - 1, &read, nullptr);
  CloseHandle(handle);
  EXPECT_STREQ(buffer, "hello from the server");
  EXPECT_TRUE(peers_.requests.empty());
  const std::u16string letter = std::u16string(drive.begin(), drive.end());
  // Disconnected while the server and the bus still run; both end with this test's scope.
  EXPECT_EQ(WNetCancelConnectionW(letter.c_str(), TRUE), static_cast<DWORD>(NO_ERROR));
  const std::string log = nginx.AccessLog();
  EXPECT_NE(log.find("PROPFIND /qrn/webdav"), std::string::npos) << log;
  EXPECT_NE(log.find("[-]"), std::string::npos) << log;
  // Each opening bracket in the log must start "[-]", the entry of a request without credentials.
  // The check before the loop makes sure there is at least one, or the loop would pass on an empty
  // log.
  for (size_t at = 0; (at = log.find('[', at)) != std::string::npos; ++at)
    EXPECT_EQ(log.compare(at, 3, "[-]"), 0) << log;
  CXHttp::DeleteServiceCredential(AnsiStr("/qrn/"));
}

}  // namespace
