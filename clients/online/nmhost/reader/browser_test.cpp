// End to end: headless Chromium with a test extension of fixed key (testing/extension) finds the host
// through the manifest in its user-data folder, starts it, announces its tab, asks one question and
// gets the reply and a 3 MiB script result in parts, which it joins and reports back through the
// host; the client UI process's stand-in notes every request. Chromium not loading the extension is a
// failure, never a skip.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/nmhost/link/manifest.h"
#include "clients/online/nmhost/testing/nmprocesses.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

using nmtest::Folder;
using nmtest::json;
using nmtest::UiStandIn;

constexpr const char kExtensionId[] = "lednmolkjkinempkdjdlaelcafdhdnoc";

uint32_t Checksum(const std::string& text) {
  uint32_t sum = 0;
  for (unsigned char c : text) sum = sum * 31 + c;
  return sum;
}

// The first request of the method the stand-in noted; empty when none yet.
json NotedRequest(const UiStandIn& ui, const std::string& method) {
  for (const std::string& text : ui.Received(1801)) {
    const json request = json::parse(text, nullptr, false);
    if (request.is_object() && request.value("method", "") == method) return request;
  }
  return json();
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class Chromium {
 public:
  Chromium(const Folder& folder, const std::string& extension) : log_(folder / "chromium.log") {
    const std::string profile = folder / "profile";
    // Chromium is found on the PATH, as a user's may live elsewhere than Debian's.
    std::vector<std::string> args{"chromium",
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--no-first-run",
                                  "--disable-features=DisableLoadExtensionCommandLineSwitch",
                                  "--enable-logging=stderr",
                                  "--user-data-dir=" + profile,
                                  "--load-extension=" + extension,
                                  "about:blank"};
    // Chromium refuses to start as root with its sandbox; a user's run keeps it.
    if (geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that its helper processes end with it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Chromium() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Whether Chromium said it could not take the extension.
  bool RefusedTheExtension() const {
    const std::string log = ReadAll(log_);
    return log.find("Failed to load extension") != std::string::npos || log.find("Could not load extension") != std::string::npos;
  }
  std::string Log() const { return ReadAll(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

// The request of the method once the stand-in has it; fails when Chromium ended or refused the
// extension before.
::testing::AssertionResult WaitForRequest(const UiStandIn& ui, Chromium& chromium, const std::string& method, json& request) {
  for (;;) {
    request = NotedRequest(ui, method);
    if (!request.is_null()) return ::testing::AssertionSuccess();
    if (chromium.RefusedTheExtension()) return ::testing::AssertionFailure() << "Chromium did not load the extension:\n" << chromium.Log();
    if (!chromium.Running()) return ::testing::AssertionFailure() << "Chromium ended before " << method << ":\n" << chromium.Log();
    Sleep(20);
  }
}

LRESULT SendText(HWND window, unsigned code, const std::string& text) {
  COPYDATASTRUCT copy{code, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
  return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
}

TEST(BrowserEndToEnd, AnExtensionGetsItsReplyAndALargeScriptResultInParts) {
  Folder folder;
  UiStandIn ui(folder / "ui.log");
  ASSERT_NE(ui.Window(), nullptr);
  // The extension, with the host's name for it to connect to.
  const std::string extension = folder / "extension";
  std::filesystem::create_directories(extension);
  for (const char* name : {"manifest.json", "background.js"})
    std::filesystem::copy_file(std::string(NMHOST_TESTING_DIR) + "/extension/" + name, extension + "/" + name);
  std::ofstream(extension + "/config.js") << "const NM_HOST = \"" << KroBase::ScopedIdComdotNM().GetStr() << "\";\n";
  // The per-user manifest where this browser looks for it: in its user-data folder.
  const std::string hosts = folder / "profile/NativeMessagingHosts";
  std::filesystem::create_directories(hosts);
  ASSERT_TRUE(NM::WriteBrowserManifest(hosts, NM::AnsiStr(NMHOST_PROGRAM), {kExtensionId}));

  Chromium chromium(folder, extension);
  json ping;
  ASSERT_TRUE(WaitForRequest(ui, chromium, "Ping", ping));
  const json init = NotedRequest(ui, "Init");
  EXPECT_EQ(init["srcid"], "tab-e2e");
  EXPECT_EQ(ping["src"], init["src"]);
  HWND main = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(ping["src"].get<std::string>())));
  ASSERT_TRUE(IsWindow(main));
  // The desktop client's answers: the reply to the main window, a script result to the tab.
  const std::string reply = R"({"method":"Ping","callid":"2","srcid":"tab-e2e","outdata":{"pong":true},"faildata":null})";
  EXPECT_EQ(SendText(main, KroBase::kBX_MsgRecv, reply), 1);
  std::string payload(3u << 20, 'r');
  for (size_t i = 0; i < payload.size(); i += 1000) payload[i] = static_cast<char>('a' + (i / 1000) % 26);
  payload[77] = '"';
  payload[78] = '\\';
  EXPECT_EQ(SendText(main, KroBase::kBX_ExecJSCallback, "tab-e2e|" + payload), 1);

  json report;
  ASSERT_TRUE(WaitForRequest(ui, chromium, "Report", report));
  EXPECT_EQ(report["reply"], json::parse(reply));
  ASSERT_GT(report["partcount"].get<int>(), 1);
  EXPECT_EQ(report["multipartids"].size(), 1u);
  json indexes = json::array();
  for (int i = 0; i < report["partcount"].get<int>(); ++i) indexes.push_back(i);
  EXPECT_EQ(report["indexes"], indexes);
  for (const json& count : report["partcnt"]) EXPECT_EQ(count, report["partcount"]);
  EXPECT_EQ(report["length"], payload.size());
  EXPECT_EQ(report["checksum"], Checksum(payload));
}

}  // namespace
