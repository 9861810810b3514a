// Network drives over WebDAV on the drive table: see plat/wnet.h.
#include "plat/wnet.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/path.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/service.h"

// Connects drive letters to WebDAV folders and answers questions about them. WNetAddConnection2W
// parses the URL, has the active provider mount it, enters the folder in the drive table and, if
// asked, remembers the URL in the registry; WNetCancelConnectionW undoes these steps. The provider
// is gio, or a recording one that tests switch on. One NetState, guarded by its mutex, holds the
// providers and the 26 connections. The query functions at the end work from the drive table or
// from the URL alone and do not take that lock.
extern char** environ;

#ifndef ERROR_NO_NETWORK
#define ERROR_NO_NETWORK 1222L
#endif

namespace QivPlat {
namespace {

constexpr char16_t kProviderName[] = u"Web Client Network";
constexpr char16_t kNetworkKey[] = u"Network";
constexpr char16_t kRemotePath[] = u"RemotePath";
// A mount that takes longer than this is taken as a server that cannot be reached.
constexpr int kMounterSeconds = 60;
// Tries, 50 ms apart, for the mounted folder to appear.
constexpr int kFolderTries = 200;

// Changes ASCII letters only; any other character comes back as it was.
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// "X:" exactly: its letter in upper case, else 0.
char16_t LetterOf(LPCWSTR name) {
  // The tests run from left to right, so a shorter name stops at its terminator and is not read
  // beyond it.
  if (name == nullptr || !IsDriveLetter(name[0]) || name[1] != u':' || name[2] != 0) return 0;
  return Upper(name[0]);
}

// The parts of a WebDAV URL: http or https, the authority (host and port as written) and the path
// without its trailing slash ("" for the root). False for anything else.
struct DavUrl {
  bool secure = false;
  std::string authority;
  std::string path;
};

bool ParseDavUrl(const std::u16string& url, DavUrl& out) {
  const std::string text = Utf16ToUtf8(url);
  size_t at = 0;
  auto startsWith = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    // Only the text is lowered, so the prefix has to be given in lower case.
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
  };
  if (startsWith("https://")) {
    out.secure = true;
    at = 8;
  } else if (startsWith("http://")) {
    out.secure = false;
    at = 7;
  } else {
    return false;
  }
  const size_t slash = text.find('/', at);
  out.authority = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
  if (out.authority.empty()) return false;
  // A user in the URL, control characters or blanks could change what the mounter is asked.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  // Only the authority is searched: an "@" in the path is allowed.
  if (out.authority.find('@') != std::string::npos) return false;
  // All trailing slashes go, so "/docs//" becomes "/docs" and "/" becomes empty. Callers add their
  // own slash and count on there being none.
  out.path = slash == std::string::npos ? std::string() : text.substr(slash);
  while (!out.path.empty() && out.path.back() == '/') out.path.pop_back();
  // RestOf turns slashes into backslashes, after which a backslash already in the path could not
  // be told from a separator.
  if (out.path.find('\\') != std::string::npos) return false;
  return true;
}

// \\host[:port]\DavWWWRoot and the rest (\path).
std::u16string ConnectionRoot(const DavUrl& url) { return Utf8ToUtf16("\\\\" + url.authority + "\\DavWWWRoot"); }
// "/docs/a" becomes "\docs\a", ready to follow ConnectionRoot; an empty path stays empty.
std::u16string RestOf(const DavUrl& url) {
  std::u16string rest = Utf8ToUtf16(url.path);
  for (char16_t& c : rest)
    if (c == u'/') c = u'\\';
  return rest;
}

// ---- Remembered connections ----

std::u16string NetworkSubkey(char16_t letter) {
  // For the letter Z this is "Network\Z", used below HKEY_CURRENT_USER.
  std::u16string key(kNetworkKey);
  key += u'\\';
  key += letter;
  return key;
}

// The key's presence alone decides; its RemotePath value is not read.
bool IsRemembered(char16_t letter) {
  HKEY key = nullptr;
  const std::u16string sub = NetworkSubkey(letter);
  if (RegOpenKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(sub.c_str()), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

void Remember(char16_t letter, const std::u16string& url) {
  const std::u16string sub = NetworkSubkey(letter);
  // The URL is kept as the caller wrote it, and the size is in bytes with the terminator counted.
  RegSetKeyValueW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(sub.c_str()), reinterpret_cast<LPCWSTR>(kRemotePath),
                  REG_SZ, url.c_str(), static_cast<DWORD>((url.size() + 1) * sizeof(char16_t)));
}

// True only if there was a key to delete, which WNetCancelConnectionW takes as proof that the
// drive was remembered.
bool Forget(char16_t letter) {
  const std::u16string sub = NetworkSubkey(letter);
  return RegDeleteTreeW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(sub.c_str())) == ERROR_SUCCESS;
}

// ---- Providers ----

struct Mount {
  std::string folder;  // the host folder of the connection
  std::string handle;  // what ends it: the mounter's location, or empty
};

// How a letter gets its host folder. Connect fills mount before it returns NO_ERROR, and gets null
// for a user or password that was not given. Disconnect receives the handle which that Connect
// left in mount. The callers in this file hold the state's lock during both.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual DWORD Connect(char16_t letter, const std::u16string& url, const DavUrl& dav, const std::u16string* user,
                        const std::u16string* password, DWORD flags, Mount& mount) = 0;
  virtual DWORD Disconnect(char16_t letter, const std::string& handle, bool force) = 0;
};

// Runs a host program without a shell; what it writes to standard output and error comes back in
// output, input goes to its standard input. -1 when it could not be run or took too long.
int RunProgram(const std::vector<std::string>& args, const std::string& input, std::string& output) {
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies made
  // as 0, 1 and 2. If it kept a write end of its own input, it would never see that input end.
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> argv;
  // The pointers lead into args, which must stay unchanged until the program has been started.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH and returns the error number itself instead of setting errno.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must let go of the child's ends: with out[1] still open here, the read below would
  // never reach the end of the output.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  // The input is a line or two: it fits the pipe, so writing it first cannot block on our reading.
  size_t written = 0;
  // write may take less than it is offered, so the loop goes on from where it stopped.
  while (written < input.size()) {
    const ssize_t n = write(in[1], input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Closing tells the program that no more input follows.
  close(in[1]);
  char buffer[4096];
  bool timedOut = false;
  // Counts the one-second polls that brought nothing, over the whole run; the 60th kills the
  // program. Seconds in which output arrives are not counted.
  for (int waited = 0;;) {
    pollfd ready{out[0], POLLIN, 0};
    const int polled = poll(&ready, 1, 1000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled == 0) {
      if (++waited >= kMounterSeconds) {
        timedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      continue;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // Output past the limit is still read but dropped, since a program facing a full pipe would
    // block. The limit is checked before each block of up to 4096 bytes, so the text can end
    // slightly above 65536.
    if (output.size() < 65536) output.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // The child is waited for even after it was killed, or it would remain as a zombie. An
  // interrupted wait is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return -1;
  // A program ended by a signal has no exit code and counts as not run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ProgramOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "/usr/bin:/bin";
  // With "/a:/b" the start moves from 0 to 3 to 6 and the loop ends, as 6 is past the length of 5.
  // At the last entry find gives npos, which min turns into the length. Empty entries are skipped.
  for (size_t at = 0; at <= list.size();) {
    const size_t end = std::min(list.find(':', at), list.size());
    const std::string dir = list.substr(at, end - at);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

bool GioInstalled() {
  // Looked up once for each process, so a gio installed later is noticed only after a restart.
  // Both the program and its dav backend have to be there.
  static const bool installed = ProgramOnPath("gio") && (access("/usr/libexec/gvfsd-dav", X_OK) == 0 ||
                                                         access("/usr/lib/gvfs/gvfsd-dav", X_OK) == 0);
  return installed;
}

// gio mount of the dav backend; the mounted folder is the location's local path in the FUSE folder.
class GioProvider final : public Provider {
 public:
  DWORD Connect(char16_t, const std::u16string&, const DavUrl& dav, const std::u16string* user,
                const std::u16string* password, DWORD, Mount& mount) override {
    if (!GioInstalled()) return ERROR_NO_NETWORK;
    // The path never ends in a slash after parsing, so exactly one is added.
    const std::string location = (dav.secure ? "davs://" : "dav://") + dav.authority + dav.path + "/";
    std::string asked = location;
    std::string input;
    if (user != nullptr && !user->empty()) {
      std::string name = Utf16ToUtf8(*user);
      // Control characters and the characters that divide a URL's authority are refused outright,
      // before the name is escaped into the location.
      for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == '@' || c == '/' || c == ':') return ERROR_INVALID_PARAMETER;
      asked = (dav.secure ? "davs://" : "dav://") + EscapeUser(name) + "@" + dav.authority + dav.path + "/";
      // gio asks for the password on its standard input.
      input = (password != nullptr ? Utf16ToUtf8(*password) : std::string()) + "\n";
      // The handle includes the user, because unmounting must name the same location as mounting
      // did.
      mount.handle = asked;
    } else {
      mount.handle = location;
    }
    std::string output;
    // The password goes in through standard input and not as an argument, since other processes
    // can usually read a program's arguments.
    const int code = RunProgram({"gio", "mount", asked}, input, output);
    WipeText(input);
    // A failure that says the location is already mounted is as good as success: the folder is
    // there to be used.
    if (code != 0 && output.find("already mounted") == std::string::npos) return MountError(output);
    std::string info;
    if (RunProgram({"gio", "info", asked}, std::string(), info) != 0) return ERROR_BAD_NETPATH;
    const std::string key = "local path: ";
    const size_t at = info.find(key);
    if (at == std::string::npos) return ERROR_BAD_NETPATH;
    const size_t end = info.find('\n', at);
    // Takes what follows "local path: " up to the end of that line, or to the end of the text if
    // no line break follows.
    mount.folder = info.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
    // GVfs's FUSE folder comes up beside the mount: give it a moment.
    struct stat status {};
    bool folder = false;
    // 200 tries of 50 ms wait about ten seconds at most. An empty path skips the wait and goes
    // straight to the failure below.
    for (int tries = 0; tries < kFolderTries && !mount.folder.empty(); ++tries) {
      if (stat(mount.folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        folder = true;
        break;
      }
      usleep(50000);
    }
    if (!folder) {
      // The drive will not be connected, so the mount is taken down again before the error is
      // returned.
      RunProgram({"gio", "mount", "-u", asked}, std::string(), info);
      return ERROR_BAD_NETPATH;
    }
    return NO_ERROR;
  }

  DWORD Disconnect(char16_t, const std::string& handle, bool) override {
    // No handle means that there is nothing to unmount.
    if (handle.empty()) return NO_ERROR;
    std::string output;
    RunProgram({"gio", "mount", "-u", handle}, std::string(), output);
    return NO_ERROR;
  }

 private:
  // Letters, digits and "-._~" stay; every other byte of the UTF-8 name becomes a percent sign and
  // two hex digits, high half first. A space gives "%20" and "é", which is two bytes, gives
  // "%C3%A9".
  static std::string EscapeUser(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : name) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        escaped += static_cast<char>(c);
      } else {
        escaped += '%';
        escaped += kHex[c >> 4];
        escaped += kHex[c & 15];
      }
    }
    return escaped;
  }
  static void WipeText(std::string& text) {
    // Writing through a volatile pointer keeps the compiler from dropping stores to a text that is
    // not read again. clear alone would only reset the length.
    volatile char* bytes = text.data();
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
  }
  static DWORD MountError(const std::string& output) {
    // The first letter is left out of "uthentication" so that both spellings, with a capital and
    // without, are found. Output with none of these words counts as a server that was not reached.
    for (const char* refused : {"401", "Unauthorized", "uthentication", "Password", "password", "denied"})
      if (output.find(refused) != std::string::npos) return ERROR_NOT_AUTHENTICATED;
    return ERROR_BAD_NETPATH;
  }
};

// The recording provider of the tests: scripted errors, else a folder of its own.
class RecordingProvider final : public Provider {
 public:
  DWORD Connect(char16_t letter, const std::u16string&, const DavUrl&, const std::u16string*, const std::u16string*,
                DWORD, Mount& mount) override {
    // The first entry for this letter or for "*" is used and removed, so scripted errors come out
    // once each and in order. With "*" scripted before Z, a connection of Z meets the "*" entry
    // first.
    for (auto it = script.begin(); it != script.end(); ++it) {
      if (it->first != letter && it->first != u'*') continue;
      // Read before erase, which makes the iterator invalid.
      const DWORD error = it->second;
      script.erase(it);
      return error;
    }
    const char* runtime = std::getenv("QIVPLAT_RUNTIME");
    std::string folder = std::string(runtime != nullptr ? runtime : "/tmp") + "/netdrives/";
    // The letter Z gets "/tmp/netdrives/Z" when QIVPLAT_RUNTIME is not set.
    folder += static_cast<char>(letter);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    mount.folder = folder;
    return NO_ERROR;
  }
  DWORD Disconnect(char16_t, const std::string&, bool) override { return NO_ERROR; }

  std::deque<std::pair<char16_t, DWORD>> script;
  // Filled by Record and not by the provider, so it also holds calls that were refused before a
  // provider was asked.
  std::vector<std::string> record;
};

// ---- The provider's state ----

struct Connection {
  // Empty means that the letter has no connection; the loops and the cancel call test just this.
  std::u16string url;
  std::string handle;
};

// The lock covers everything below it. connections is indexed by the upper-case letter less "A",
// so Z is at 25.
struct NetState {
  std::mutex lock;
  GioProvider gio;
  RecordingProvider recording;
  bool useRecording = false;
  Connection connections[26];
  // The cast gives both branches the base type; two different derived classes have no common type
  // for the conditional.
  Provider& Active() { return useRecording ? static_cast<Provider&>(recording) : gio; }
};

NetState& State() {
  static NetState* state = new NetState;  // never destroyed: drives may be used until the last thread ends
  return *state;
}

void RegisterWebClient(bool present) {
  if (!present) return;
  ServiceDefinition webClient;
  webClient.name = "WebClient";
  webClient.state = SERVICE_RUNNING;
  RegisterService(webClient);
}

// The service exists from the library's load when a mounter is installed.
[[maybe_unused]] const bool g_webClientRegistered = [] {
  // This runs during static initialization. GioInstalled keeps its result in a local static, which
  // is set up on first use and so does not depend on the order of globals.
  RegisterWebClient(GioInstalled());
  return true;
}();

std::string Hex(DWORD value) {
  char text[16];
  // Lower-case digits without a prefix. Eight digits and the terminator are the most a DWORD
  // needs, well within the buffer.
  snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
  return text;
}

// Called with the state's lock held; without the recording provider the line is dropped.
void Record(NetState& state, const std::string& line) {
  if (state.useRecording) state.recording.record.push_back(line);
}

template <typename Char>
DWORD CopyText(const std::basic_string<Char>& text, Char* buffer, DWORD size) {
  // size counts characters, and the terminator must fit as well. When it does not, nothing is
  // written.
  if (buffer == nullptr || size < text.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
  return NO_ERROR;
}

// Sets the last error on success too, so a code from an earlier call does not linger.
DWORD Finish(DWORD error) {
  SetLastError(error);
  return error;
}

}  // namespace

void UseRecordingNetProvider(bool on, bool webClient) {
  NetState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // Connections are ended before the switch, while Active still names the provider that made them.
  // Afterwards their handles would go to the wrong one.
  for (int i = 0; i < 26; ++i) {
    Connection& connection = state.connections[i];
    if (connection.url.empty()) continue;
    state.Active().Disconnect(static_cast<char16_t>(u'A' + i), connection.handle, true);
    DisconnectDrive(static_cast<char16_t>(u'A' + i));
    connection = Connection();
  }
  state.useRecording = on;
  state.recording.script.clear();
  state.recording.record.clear();
  // The service follows the switch: the recording provider's choice, else the machine's mounters.
  UnregisterService("WebClient");
  RegisterWebClient(on ? webClient : GioInstalled());
}

void ScriptNetError(char letter, DWORD error) {
  NetState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // Letters are stored in upper case because Connect compares them with the upper-case letter it
  // is given.
  const char16_t key = letter == '*' ? u'*' : Upper(static_cast<char16_t>(letter));
  state.recording.script.emplace_back(key, error);
}

std::vector<std::string> RecordedNetCalls() {
  NetState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // A copy made under the lock; the record itself is kept until the next switch of provider.
  return state.recording.record;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

DWORD WINAPI WNetAddConnection2W(LPNETRESOURCEW resource, LPCWSTR password, LPCWSTR user, DWORD flags) {
  // Errors up to here, and for a bad letter below, come before the lock and leave no record. All
  // later results go through answer.
  if (resource == nullptr) return Finish(ERROR_INVALID_PARAMETER);
  const char16_t letter = LetterOf(resource->lpLocalName);
  if (letter == 0) return Finish(ERROR_BAD_DEVICE);
  const std::u16string url = resource->lpRemoteName != nullptr ? std::u16string(resource->lpRemoteName) : u"";
  const std::u16string userText = user != nullptr ? std::u16string(user) : u"";
  const bool withPassword = password != nullptr && password[0] != 0;
  NetState& state = State();
  // Held through the mount as well, so other connect and cancel calls wait until it has finished.
  std::lock_guard<std::mutex> hold(state.lock);
  std::string line = "add " + std::string(1, static_cast<char>(letter)) + ": " + Utf16ToUtf8(url) +
                     " user=" + Utf16ToUtf8(userText) + " password=" + (withPassword ? "yes" : "no") +
                     " flags=" + Hex(flags) + " -> ";
  auto answer = [&](DWORD error) {
    Record(state, line + std::to_string(error));
    return Finish(error);
  };
  DavUrl dav;
  if (!ParseDavUrl(url, dav)) return answer(ERROR_BAD_NET_NAME);
  // The cheap checks come first, so that nothing is mounted for a letter that cannot be used.
  if (FindDrive(letter) != nullptr) return answer(ERROR_ALREADY_ASSIGNED);
  // A remembered letter is refused even with no live connection; WNetCancelConnectionW clears it.
  if (IsRemembered(letter)) return answer(ERROR_DEVICE_ALREADY_REMEMBERED);
  // No password travels over plain http.
  if (!dav.secure && (!userText.empty() || withPassword)) return answer(ERROR_NOT_AUTHENTICATED);
  std::u16string passwordText = withPassword ? std::u16string(password) : u"";
  Mount mount;
  const DWORD error = state.Active().Connect(letter, url, dav, userText.empty() ? nullptr : &userText,
                                             withPassword ? &passwordText : nullptr, flags, mount);
  // The copy of the password lives no longer than the call.
  volatile char16_t* secret = passwordText.data();
  // Done before the error is looked at, so the copy is cleared on failure as well as on success.
  for (size_t i = 0; i < passwordText.size(); ++i) secret[i] = 0;
  if (error != NO_ERROR) return answer(error);
  DriveEntry drive;
  drive.host = mount.folder;
  drive.share = ConnectionRoot(dav) + RestOf(dav);
  drive.type = DRIVE_REMOTE;
  // QueryDosDeviceA picks the WebDAV form of the device name by this flag.
  drive.webDav = true;
  drive.fileSystem = u"NTFS";
  // The letter may have been taken since it was checked, as the drive table is not under this
  // lock. The new mount then has no drive and is ended again.
  if (!ConnectDrive(letter, drive)) {
    state.Active().Disconnect(letter, mount.handle, true);
    return answer(ERROR_ALREADY_ASSIGNED);
  }
  // Stored only once the drive exists, so a filled entry stands for a connected drive.
  state.connections[letter - u'A'] = Connection{url, mount.handle};
  if (flags & CONNECT_UPDATE_PROFILE) Remember(letter, url);
  return answer(NO_ERROR);
}

DWORD WINAPI WNetCancelConnectionW(LPCWSTR name, BOOL force) {
  const char16_t letter = LetterOf(name);
  if (letter == 0) return Finish(ERROR_NOT_CONNECTED);
  NetState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  Connection& connection = state.connections[letter - u'A'];
  // Two things can be cancelled, a live connection and a remembered one, and either turns this
  // into success.
  DWORD error = ERROR_NOT_CONNECTED;
  if (!connection.url.empty()) {
    state.Active().Disconnect(letter, connection.handle, force != FALSE);
    DisconnectDrive(letter);
    connection = Connection();
    error = NO_ERROR;
  }
  // Tried in every case, so a drive remembered from an earlier run can be forgotten without being
  // connected.
  if (Forget(letter)) error = NO_ERROR;
  Record(state, "cancel " + std::string(1, static_cast<char>(letter)) + ": force=" + (force ? "1" : "0") + " -> " +
                    std::to_string(error));
  return Finish(error);
}

DWORD WINAPI WNetGetResourceInformationW(LPNETRESOURCEW resource, LPVOID buffer, LPDWORD size, LPWSTR* system) {
  if (resource == nullptr || size == nullptr) return Finish(ERROR_INVALID_PARAMETER);
  DavUrl dav;
  if (resource->lpRemoteName == nullptr || !ParseDavUrl(resource->lpRemoteName, dav)) return Finish(ERROR_BAD_NET_NAME);
  const std::u16string remote = ConnectionRoot(dav), rest = RestOf(dav);
  const DWORD needed = static_cast<DWORD>(sizeof(NETRESOURCEW) + (remote.size() + 1 + rest.size() + 1 +
                                                                  std::char_traits<char16_t>::length(kProviderName) + 1) *
                                                                     sizeof(char16_t));
  // A null buffer asks for the size, which is given in bytes.
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return Finish(ERROR_MORE_DATA);
  }
  NETRESOURCEW* out = static_cast<NETRESOURCEW*>(buffer);
  // The strings start right behind the structure, and the pointers handed out lead into the
  // caller's buffer, so they last only as long as it does.
  char16_t* texts = reinterpret_cast<char16_t*>(out + 1);
  // Copies a text with its terminator, moves the cursor past it and returns where it was put. The
  // size check above has to count every text placed.
  auto place = [&texts](const std::u16string& text) {
    std::memcpy(texts, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    char16_t* placed = texts;
    texts += text.size() + 1;
    return reinterpret_cast<LPWSTR>(placed);
  };
  *out = NETRESOURCEW{};
  out->dwScope = RESOURCE_GLOBALNET;
  out->dwType = RESOURCETYPE_DISK;
  out->dwDisplayType = RESOURCEDISPLAYTYPE_SHARE;
  out->dwUsage = RESOURCEUSAGE_CONNECTABLE;
  out->lpRemoteName = place(remote);
  LPWSTR restText = place(rest);
  out->lpProvider = place(kProviderName);
  // The path below the share is reported through system; a caller that passes null simply does not
  // get it.
  if (system != nullptr) *system = restText;
  return Finish(NO_ERROR);
}

DWORD WINAPI WNetGetUniversalNameA(LPCSTR localPath, DWORD level, LPVOID buffer, LPDWORD size) {
  if (localPath == nullptr || size == nullptr) return Finish(ERROR_INVALID_PARAMETER);
  if (level != UNIVERSAL_NAME_INFO_LEVEL && level != REMOTE_NAME_INFO_LEVEL) return Finish(ERROR_INVALID_LEVEL);
  // Only the start has to be a drive: unlike LetterOf, this accepts a path after the colon.
  if (!IsDriveLetter(static_cast<char16_t>(localPath[0])) || localPath[1] != ':') return Finish(ERROR_BAD_DEVICE);
  const DriveEntry* drive = FindDrive(static_cast<char16_t>(localPath[0]));
  if (drive == nullptr) return Finish(ERROR_BAD_DEVICE);
  // A drive without a share is a local one and has no network name.
  if (drive->share.empty()) return Finish(ERROR_NOT_CONNECTED);
  const std::string connection = Utf16ToUtf8(drive->share);
  // "Z:\a/b" leaves "\a\b", and a bare "Z:" becomes "\" below.
  std::string rest = localPath + 2;
  for (char& c : rest)
    if (c == '/') c = '\\';
  if (rest.empty()) rest = "\\";
  const std::string universal = connection + rest;
  const bool remote = level == REMOTE_NAME_INFO_LEVEL;
  const DWORD head = remote ? sizeof(REMOTE_NAME_INFOA) : sizeof(UNIVERSAL_NAME_INFOA);
  // The remote form needs room for three strings and the universal form for one; here a character
  // is one byte.
  const DWORD needed = static_cast<DWORD>(head + universal.size() + 1 +
                                          (remote ? connection.size() + 1 + rest.size() + 1 : 0));
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return Finish(ERROR_MORE_DATA);
  }
  char* texts = static_cast<char*>(buffer) + head;
  auto place = [&texts](const std::string& text) {
    std::memcpy(texts, text.c_str(), text.size() + 1);
    char* placed = texts;
    texts += text.size() + 1;
    return placed;
  };
  if (remote) {
    REMOTE_NAME_INFOA* out = static_cast<REMOTE_NAME_INFOA*>(buffer);
    // The universal name is the connection and the remaining path joined, so the other two strings
    // repeat its halves.
    out->lpUniversalName = place(universal);
    out->lpConnectionName = place(connection);
    out->lpRemainingPath = place(rest);
  } else {
    static_cast<UNIVERSAL_NAME_INFOA*>(buffer)->lpUniversalName = place(universal);
  }
  return Finish(NO_ERROR);
}

DWORD WINAPI WNetGetProviderNameW(DWORD netType, LPWSTR providerName, LPDWORD size) {
  if (size == nullptr) return Finish(ERROR_INVALID_PARAMETER);
  if (netType != WNNC_NET_DAV) return Finish(ERROR_BAD_PROVIDER);
  const std::u16string name(kProviderName);
  if (CopyText(name, reinterpret_cast<char16_t*>(providerName), *size) != NO_ERROR) {
    *size = static_cast<DWORD>(name.size() + 1);
    return Finish(ERROR_MORE_DATA);
  }
  return Finish(NO_ERROR);
}

DWORD WINAPI QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD max) {
  std::string list;
  // The share is appended to the letter as it stands, giving for instance
  // "\Device\WebDavRedirector\;Z:\\h\DavWWWRoot\docs". A drive without a share names its host
  // folder instead.
  auto target = [](char letter, const DriveEntry& drive) {
    if (drive.webDav) return std::string("\\Device\\WebDavRedirector\\;") + letter + ":" + Utf16ToUtf8(drive.share);
    if (!drive.share.empty()) return std::string("\\Device\\LanmanRedirector\\;") + letter + ":" + Utf16ToUtf8(drive.share);
    return "\\??\\" + drive.host;
  };
  if (deviceName == nullptr) {
    for (char letter = 'A'; letter <= 'Z'; ++letter)
      if (FindDrive(static_cast<char16_t>(letter)) != nullptr) list += std::string(1, letter) + ":" + '\0';
  } else {
    // Only "X:" exactly is looked up; a trailing backslash or a path makes the letter 0 and the
    // call fail.
    const char16_t letter = IsDriveLetter(static_cast<char16_t>(deviceName[0])) && deviceName[1] == ':' &&
                                    deviceName[2] == 0
                                ? Upper(static_cast<char16_t>(deviceName[0]))
                                : 0;
    const DriveEntry* drive = letter != 0 ? FindDrive(letter) : nullptr;
    if (drive == nullptr) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return 0;
    }
    list = target(static_cast<char>(letter), *drive) + '\0';
  }
  // Each entry has its own terminator and this one closes the list, so drives C and D give "C:",
  // 0, "D:", 0, 0, which is 7 characters.
  list += '\0';
  if (targetPath == nullptr || max < list.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // The list has zeros inside, so it is copied by length; a string copy would stop after the first
  // entry.
  std::memcpy(targetPath, list.data(), list.size());
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(list.size());
}

}  // extern "C"
