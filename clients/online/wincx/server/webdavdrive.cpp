// The network drive of the server's WebDAV folder and the conflict view: see webdavdrive.h.
#include "clients/online/wincx/server/webdavdrive.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/scope/kt/scope.h"
#include "plat/process.h"
#include "plat/service.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {

using QivGuiBase::Registry;
using QivGuiBase::WideStr;

namespace {

// Windows keeps remembered drives here, one subkey per letter with the address in its "RemotePath"
// value.
constexpr const char* kNetworkKey = "HKEY_CURRENT_USER\\Network";
// The file manager's per-user data for drives and shares. A network address is a subkey name here
// with '#' in place of its separators.
constexpr const char* kMountPointsKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";
constexpr const char* kWebClientKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WebClient";
constexpr const char* kLabelValue = "_LabelFromReg";
constexpr const char* kConflictAction = "QOZ.1.1001.1.434666";

IServerConnectionPeers g_defaultPeers;
std::atomic<IServerConnectionPeers*> g_peers{nullptr};
// -1 means not forced, so the built-in setting counts; 0 and other values from 0 up override it
// with no and yes.
std::atomic<int> g_usesServicePasswords{-1};

// The length is compared first, so a text shorter than the prefix is never cut beyond its end.
bool StartsWithIgnoringCase(const AnsiStr& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return text.GetLen() >= n && AnsiStr::IsEqual(AnsiStr(text.GetStr(), static_cast<unsigned>(n)).GetStr(), prefix, true);
}

bool IsPlainHttp(const AnsiStr& url) { return StartsWithIgnoringCase(url, "http://"); }

// The size field must be set before the call, or Windows refuses it. On failure the version is all
// zeros, which meets none of the version tests below except their defaults.
OSVERSIONINFOA ReportedVersion() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) version = OSVERSIONINFOA{};
  return version;
}

// The WebClient service's presence: only its absence counts, other failures of the check do not.
bool WebClientMissing() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceW(manager, u"WebClient", SERVICE_QUERY_STATUS);
  // The error is read before the handles are closed, because a later call could overwrite it.
  // Denied access, for instance, leaves the service counted as present.
  const bool missing = service == nullptr && GetLastError() == static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return missing;
}

// True for any letter Windows has a device for, be it a disk, a substituted folder or a connected
// share. Remembered but unconnected drives may not show up here, which is why the mapping also
// looks into the Network key.
bool HasDosDevice(char letter) {
  const char name[3] = {letter, ':', 0};
  char target[1024];
  return QueryDosDeviceA(name, target, sizeof target) != 0;
}

AnsiStr Replace(const AnsiStr& text, char from, char to) {
  AnsiStr result(text);
  char* at = const_cast<char*>(result.GetStr());
  for (unsigned i = 0; i < result.GetLen(); ++i)
    if (at[i] == from) at[i] = to;
  return result;
}

// The length is unsigned, so taking one off an empty text would wrap around; that case is returned
// as it is.
AnsiStr WithoutLastCharacter(const AnsiStr& text) {
  return text.GetLen() == 0 ? text : AnsiStr(text.GetStr(), text.GetLen() - 1);
}

// Step 9 of a mapping: the labels the file manager shows, the deferred reconnection.
void LabelDrive(NETRESOURCEW& resource, const AnsiStr& url, const AnsiStr& host, const AnsiStr& label, char letter) {
  const OSVERSIONINFOA version = ReportedVersion();
  const Registry mountPoints{AnsiStr(kMountPointsKey)};
  // Versions 6.x need a second label under the address in the file manager's own form. It comes
  // from the connection's root, except for 6.0, where it is cut out of the address.
  if (version.dwMajorVersion == 6) {
    AnsiStr drive, root;
    if (FindMappedDrive(resource, host, drive, root, true)) {
      AnsiStr key;
      if (version.dwMinorVersion != 0) {
        key = Replace(WithoutLastCharacter(root), '\\', '#');
      } else {
        const char* found = std::strstr(url.GetStr(), host.GetStr());
        const unsigned at = found == nullptr ? 0 : static_cast<unsigned>(found - url.GetStr());
        const unsigned from = at >= 2 ? at - 2 : 0;
        key = Replace(WithoutLastCharacter(AnsiStr(url.GetStr() + from)), '/', '#');
      }
      mountPoints.Write(key, AnsiStr(kLabelValue), label);
    }
  }
  // This label, under the plain address, is written for every version, also when the lookup above
  // found nothing.
  mountPoints.Write(url, AnsiStr(kLabelValue), label);
  if (version.dwMajorVersion > 9) Registry(AnsiStr(kNetworkKey)).Write(AnsiStr(&letter, 1), AnsiStr("DeferFlags"), 4u, false);
}

}  // namespace

AnsiStr GetExplorerName() { return GetText(388, AnsiStr("")); }

// Code 0 gives the literal "OK" and no translated text, because callers compare the result with it
// to recognise success. The other known codes are text numbers, some with a placeholder that is
// filled by the text numbered detail or by a display name.
AnsiStr GetWebDavMessage(LONG code, LONG detail, const char* def) {
  switch (code) {
    case 0:
      return AnsiStr("OK");
    case 380:
    case 384:
    case 393:
      return GetText(code, AnsiStr(""));
    case 383:
      return FillText(GetText(383, AnsiStr("")), {GetExplorerName()});
    case 387:
      if (detail == 0) return GetText(381, AnsiStr(""));
      return FillText(GetText(387, AnsiStr("")), {GetText(detail, AnsiStr(""))});
    case 381:
      return FillText(GetText(381, AnsiStr("")), {GetText(detail, AnsiStr(""))});
    case 382:
      return FillText(GetText(382, AnsiStr("")), {GetProductDisplayName(), GetExplorerName()});
    default:
      return AnsiStr(def != nullptr ? def : "");
  }
}

AnsiStr GetUrlHost(const AnsiStr& url) {
  const char* text = url.GetStr();
  if (StartsWithIgnoringCase(url, "http://")) text += 7;
  else if (StartsWithIgnoringCase(url, "https://")) text += 8;
  const char* slash = std::strchr(text, '/');
  return slash == nullptr ? AnsiStr(text) : AnsiStr(text, static_cast<unsigned>(slash - text));
}

bool IsBasicAuthAllowed(const AnsiStr& url) {
  if (url.GetLen() <= 6 || !IsPlainHttp(url)) return true;
  const Registry webClient{AnsiStr(kWebClientKey)};
  // Level 2 lets the WebClient service use basic authentication without TLS too. A missing value
  // reads as 0, so plain http then counts as not allowed.
  return webClient.Read(AnsiStr("Parameters"), AnsiStr("BasicAuthLevel"), 0u, false) == 2u;
}

DriveMapper::DriveMapper(const AnsiStr& url, const AnsiStr& user, const AnsiStr& password, bool withCredentials,
                         bool basicAuthCheck, AnsiStr& result)
    : remoteName_(url), withCredentials_(withCredentials), basicAuthCheck_(basicAuthCheck), url_(url), result_(result) {
  // The structure holds bare pointers into this object's own buffers, so it is valid only as long
  // as the mapper stays where it is. The local name is still to be filled in; TryLetter writes it
  // before each attempt.
  resource_.dwScope = RESOURCE_GLOBALNET;
  resource_.dwType = RESOURCETYPE_DISK;
  resource_.dwUsage = RESOURCEUSAGE_CONNECTABLE;
  resource_.lpLocalName = localName_;
  resource_.lpRemoteName = const_cast<LPWSTR>(remoteName_.GetStr());
  // The size is counted in characters, not bytes. If the name of the DAV provider can't be had,
  // the null provider leaves the choice to Windows.
  DWORD size = sizeof provider_ / sizeof provider_[0];
  resource_.lpProvider = WNetGetProviderNameW(WNNC_NET_DAV, provider_, &size) == NO_ERROR ? provider_ : nullptr;
  if (withCredentials) {
    password_ = WideStr(password);
    user_ = WideStr(user);
  }
  const OSVERSIONINFOA version = ReportedVersion();
  flags_ = CONNECT_REDIRECT;
  // The drive is remembered for later sign-ins on 10.0 and 6.1, for example, but not on 6.0.
  if (version.dwMajorVersion > 9 || version.dwMinorVersion != 0) flags_ |= CONNECT_UPDATE_PROFILE;
  // Without given credentials Windows may ask the user for them itself; with them the attempt runs
  // without a dialog.
  if (!withCredentials) flags_ |= CONNECT_INTERACTIVE;
}

DriveMapper::~DriveMapper() {
  // The password's copy lives no longer than the attempt.
  if (password_.GetLen() > 0) std::memset(const_cast<WCHAR*>(password_.GetStr()), 0, password_.GetLen() * sizeof(WCHAR));
}

DWORD DriveMapper::Connect() {
  // Null and an empty text differ here: null for both makes Windows use the signed-in user's own
  // identity.
  return WNetAddConnection2W(&resource_, withCredentials_ ? password_.GetStr() : nullptr,
                             withCredentials_ ? user_.GetStr() : nullptr, flags_);
}

// Returns true only when the letter is connected. On failure stop tells the caller whether other
// letters are worth trying, and the reason goes through result_ to whoever asked for the mapping.
bool DriveMapper::TryLetter(const AnsiStr& letter, bool& stop) {
  // 1
  const WideStr local(letter);
  // Leaves one place of the 1024 for the terminating zero.
  const unsigned length = std::min<unsigned>(local.GetLen(), 1023);
  std::memcpy(localName_, local.GetStr(), length * sizeof(WCHAR));
  localName_[length] = 0;
  const DWORD error = Connect();
  if (error == NO_ERROR) return true;
  // 2
  if (error == static_cast<DWORD>(ERROR_DEVICE_ALREADY_REMEMBERED)) {
    // An old remembered connection holds the letter. It is removed by force and the letter tried
    // once more; if either step fails, the next letter gets its turn and the message stays as it
    // was.
    if (WNetCancelConnectionW(localName_, TRUE) != NO_ERROR) return false;
    return Connect() == NO_ERROR;
  }
  // 3
  if (error == static_cast<DWORD>(ERROR_BAD_NETPATH) || error == static_cast<DWORD>(ERROR_NOT_AUTHENTICATED))
    stop = true;
  // 4
  if (basicAuthCheck_ && !IsBasicAuthAllowed(url_)) {
    // This reason outranks the error code. Otherwise a refused sign-in changes nothing, so the
    // message set before the first attempt remains, while an unknown path or another error puts
    // its own text there.
    result_ = GetWebDavMessage(384, 0);
  } else if (error == static_cast<DWORD>(ERROR_NOT_AUTHENTICATED)) {
  } else if (error == static_cast<DWORD>(ERROR_BAD_NETPATH)) {
    result_ = GetWebDavMessage(387, 757);
  } else {
    result_ = GetWebDavMessage(387, 386) + " " + KroBase::GetCleanErrorMessage(HRESULT_FROM_WIN32(error), '.');
  }
  return false;
}

// With checkOnly the answer is just whether Windows can resolve the address, and root gets its
// share and remaining path with a closing backslash. Without it the letters are searched too, and
// drive stays empty when none belongs to the host.
bool FindMappedDrive(NETRESOURCEW& resource, const AnsiStr& host, AnsiStr& drive, AnsiStr& root, bool checkOnly) {
  // 1
  drive = AnsiStr("");
  std::vector<unsigned char> buffer(1024);
  LPWSTR system = nullptr;
  DWORD error = ERROR_MORE_DATA;
  // The buffer at least doubles after each refusal, and eight rounds bound the loop in case
  // Windows keeps asking for more.
  for (int rounds = 0; rounds < 8 && error == static_cast<DWORD>(ERROR_MORE_DATA); ++rounds) {
    DWORD size = static_cast<DWORD>(buffer.size());
    error = WNetGetResourceInformationW(&resource, buffer.data(), &size, &system);
    if (error == static_cast<DWORD>(ERROR_MORE_DATA)) buffer.resize(std::max<size_t>(size, buffer.size() * 2));
  }
  // The strings of this record, and the one system points to, lie in the buffer itself, so root is
  // copied out while the buffer still exists.
  const NETRESOURCEW* info = reinterpret_cast<const NETRESOURCEW*>(buffer.data());
  if (error != NO_ERROR || info->lpRemoteName == nullptr || system == nullptr || system[0] == 0) return false;
  // 2
  root = AnsiStr(WideStr(info->lpRemoteName)) + AnsiStr(WideStr(system)) + "\\";
  if (checkOnly) return root.GetLen() > 0;
  // 3
  for (char letter = 'Z'; letter >= 'A'; --letter) {
    // Letters without a device are passed over, which spares a network query for each of them.
    if (!HasDosDevice(letter)) continue;
    const char path[4] = {letter, ':', '\\', 0};
    std::vector<unsigned char> names(1024);
    DWORD size = static_cast<DWORD>(names.size());
    DWORD asked = WNetGetUniversalNameA(path, REMOTE_NAME_INFO_LEVEL, names.data(), &size);
    if (asked == static_cast<DWORD>(ERROR_MORE_DATA)) {
      names.resize(size);
      asked = WNetGetUniversalNameA(path, REMOTE_NAME_INFO_LEVEL, names.data(), &size);
    }
    if (asked != NO_ERROR) continue;
    const char* universal = reinterpret_cast<const REMOTE_NAME_INFOA*>(names.data())->lpUniversalName;
    // A universal name starts with two backslashes, so the host begins at index 2 and the length
    // must be above 2. The character behind the host is looked at only after the host has matched,
    // so it lies within the text or is its closing zero.
    const size_t length = universal != nullptr ? std::strlen(universal) : 0;
    // The host must be whole: "host:80" is no drive of "host:8080", nor "a.b" of "a.b.c".
    if (length > 2 && std::strncmp(universal + 2, host.GetStr(), host.GetLen()) == 0 &&
        (universal[2 + host.GetLen()] == '\\' || universal[2 + host.GetLen()] == 0)) {
      drive = AnsiStr(path);
      return true;
    }
  }
  // 4
  return false;
}

// S_OK does not mean that a drive is there: attempts that all failed also return it, with the
// reason in result. E_FAIL comes only from a missing WebClient service, or from reuseOnly when no
// drive of the host exists. Callers that need a drive must compare result with "OK".
HRESULT MapWebDavDrive(const AnsiStr& url, const AnsiStr& label, const AnsiStr& user, const AnsiStr& password,
                       bool withCredentials, AnsiStr& result, bool basicAuthCheck, bool reuseOnly) {
  // 1
  result = GetWebDavMessage(387, withCredentials ? 385 : 386);
  // 2
  AnsiStr host = GetUrlHost(url);
  // Something has to stand for the host, since an empty one would match the beginning of every
  // universal name.
  if (host.GetLen() == 0) host = AnsiStr("webdav");
  // 3
  if (WebClientMissing()) {
    result = GetWebDavMessage(393, 0);
    return E_FAIL;
  }
  // 4
  if (withCredentials && !IsBasicAuthAllowed(url)) result = GetWebDavMessage(384, 0);
  // A user or password never goes into a connection to a plain http server: it would travel in clear.
  if (withCredentials && (user.GetLen() > 0 || password.GetLen() > 0) && IsPlainHttp(url)) {
    // This comes before the search for an existing drive, so with such credentials nothing is
    // mapped, reused or opened.
    result = GetWebDavMessage(384, 0);
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|WEBDAV|%s| no credentials over plain http", url.GetStr()));
    return S_OK;
  }
  // 5
  DriveMapper mapper(url, user, password, withCredentials, basicAuthCheck, result);
  // 6
  AnsiStr drive, root;
  // A drive that already leads to the host skips the attempts and the labelling and is only
  // opened.
  if (!FindMappedDrive(mapper.Resource(), host, drive, root, false)) {
    // 7
    if (reuseOnly) return E_FAIL;
    // 8
    std::set<char> tried;
    bool stop = false, mapped = false;
    // Returns true when the search is over, either because the letter was mapped or because the
    // error would be the same for every letter. The letter is noted before the attempt, so no
    // letter is tried twice.
    auto attempt = [&](char letter) {
      tried.insert(letter);
      const char text[3] = {letter, ':', 0};
      if (mapper.TryLetter(AnsiStr(text), stop)) {
        mapped = true;
        drive = AnsiStr(text);
      }
      return mapped || stop;
    };
    // Letters that Windows remembers for exactly this address come first, so the user gets the
    // accustomed letter back where possible.
    const Registry network{AnsiStr(kNetworkKey)};
    bool ended = false;
    const unsigned count = network.GetKeyCount();
    for (unsigned i = 0; i < count && !ended; ++i) {
      const AnsiStr name = network.GetKey(i);
      if (name.GetLen() != 1) continue;
      // The cast to unsigned char is needed because toupper is undefined for negative values,
      // which a plain char can have.
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name.GetStr()[0])));
      if (letter < 'A' || letter > 'Z' || tried.count(letter) != 0) continue;
      if (std::strcmp(network.Read(name, AnsiStr("RemotePath"), AnsiStr("")).GetStr(), url.GetStr()) != 0) continue;
      ended = attempt(letter);
    }
    // A letter must be untried, without a device and not remembered for any other connection, so a
    // disconnected drive of the user keeps its letter.
    auto isFree = [&](char letter) {
      return tried.count(letter) == 0 && !HasDosDevice(letter) && !network.IsKey(AnsiStr(&letter, 1));
    };
    // F is preferred, then Z down to A. The loop meets F again, but by then it is in tried and is
    // skipped.
    if (!ended && isFree('F')) ended = attempt('F');
    for (char letter = 'Z'; letter >= 'A' && !ended; --letter)
      if (isFree(letter)) ended = attempt(letter);
    // Nothing was tried, so there was neither a remembered letter for this address nor a free one.
    // After real attempts the message of the last one stays.
    if (tried.empty()) result = GetWebDavMessage(380, 0);
    if (!mapped) return S_OK;
    // 9
    LabelDrive(mapper.Resource(), url, host, label, drive.GetStr()[0]);
  }
  // 10
  result = SUCCEEDED(GetSelectionPeers().OpenFolderInExplorer(drive)) ? GetWebDavMessage(0, 0)
                                                                       : GetWebDavMessage(383, 0);
  return S_OK;
}

AnsiStr IServerConnectionPeers::GetVappUri(const AnsiStr& domainHref,
                                           const std::vector<std::pair<AnsiStr, AnsiStr>>& arguments) {
  // The pairs are copied into one contiguous array because the call takes a pointer and a count;
  // the order of the arguments is kept.
  std::vector<UriArgTransfer> records;
  for (const auto& [name, value] : arguments) records.push_back(UriArgTransfer{UriArgTransfer::Set, name, value});
  return QivTP::GetVappUri(QivGuiBase::UriReference(domainHref), records.data(), static_cast<uint32_t>(records.size()));
}

AnsiStr IServerConnectionPeers::GetRelatedUri(const AnsiStr& uri, const AnsiStr& relativePath) {
  return QivTP::GetRelatedUri(QivGuiBase::UriReference(uri), nullptr, 0, relativePath.GetStr());
}

// Null brings the default object back. The object is not owned here, so it must live until it has
// been replaced and no caller uses it any more. The release store pairs with the acquire load in
// the getter, so a reader sees the object fully built.
void SetServerConnectionPeers(IServerConnectionPeers* peers) { g_peers.store(peers, std::memory_order_release); }
IServerConnectionPeers& GetServerConnectionPeers() {
  IServerConnectionPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_defaultPeers;
}

bool UsesServicePasswords() {
  const int forced = g_usesServicePasswords.load(std::memory_order_acquire);
  return forced < 0 ? scope_uses_servicepwd : forced != 0;
}
void SetUsesServicePasswordsForTest(int uses) { g_usesServicePasswords.store(uses, std::memory_order_release); }

// Tries in turn an existing drive, a mapping with the user's credentials, and one with the Windows
// identity. It stops at the first success and returns 1 on every path, so the result tells the
// caller nothing about the outcome.
LRESULT QrnUserContext::OpenServerConnection(bool consumeMark) {
  const Registry key = KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_);
  // 1
  if (consumeMark) {
    if (!CX::SetRegistryFlag(key, "open", 'B', true)) return 1;
  } else {
    CX::SetRegistryFlag(key, "open", 'B', false);
  }
  // 2
  const AnsiStr domainHref = workspace_.GetDomainHref();
  if (domainHref.GetLen() == 0) {
    // This exit comes before finish exists, so it sets the flag itself.
    CX::SetRegistryFlag(key, "open", 'B', true);
    return 1;
  }
  // 3
  const AnsiStr path = QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(domainHref).GetPath());
  const AnsiStr url = domainHref + "webdav/";
  const AnsiStr label = GetProductDisplayName();
  AnsiStr user, password, message;
  // Every exit from here on must go through this: it shows the message if there is one, sets the
  // "open" flag again and wipes the password.
  auto finish = [&]() {
    // 8
    if (message.GetLen() > 0)
      QivGuiGui::MessBox(GetProductDisplayName(), message, QivGuiGui::Ok, QivGuiGui::StdIconWarning).Show();
    CX::SetRegistryFlag(key, "open", 'B', true);
    CXHttp::WipeText(password);
    return static_cast<LRESULT>(1);
  };
  // 4
  AnsiStr result;
  // With reuseOnly nothing is connected, so success means that a drive of the host was there and
  // opening it was attempted. The empty user and password keep this step clear of the plain http
  // refusal, so it works for such servers too.
  if (SUCCEEDED(MapWebDavDrive(url, label, user, password, true, result, true, true))) return finish();
  AnsiStr thirdResult;
  // Over plain http no attempt carries the user and password, nor is a new password asked for.
  if (!IsPlainHttp(url)) {
    // 5
    const bool servicePasswords = UsesServicePasswords();
    if (servicePasswords) {
      user = syncContext_.GetUserLogName();
      // The stored flag is passed on to the request below, so that it knows whether a saved
      // credential existed and did not lead to a drive.
      const bool stored = CXHttp::ReadServiceCredential(path, user, password);
      if (user.GetLen() > 0 && password.GetLen() > 0) {
        const HRESULT second = MapWebDavDrive(url, label, user, password, true, result, false, false);
        if (SUCCEEDED(second) && AnsiStr::IsEqual(result.GetStr(), "OK", true)) return finish();
      }
      // The password that failed is wiped before the variable takes a new one.
      CXHttp::WipeText(password);
      password = AnsiStr("");
      // A false answer ends the whole call, without the attempt under the Windows identity. A text
      // left in message is shown, an empty one ends it silently.
      if (!GetServerConnectionPeers().RequestServicePassword(*this, path, user, stored, password, message))
        return finish();
    }
    // 6
    const HRESULT third = MapWebDavDrive(url, label, user, password, true, thirdResult, false, false);
    if (SUCCEEDED(third) && AnsiStr::IsEqual(thirdResult.GetStr(), "OK", true)) {
      // Saved only after a mapping has worked with it, so a mistyped password is not kept.
      if (servicePasswords) CXHttp::WriteServiceCredential(path, user, password, 1);
      message = AnsiStr("");
      return finish();
    }
  }
  // 7
  AnsiStr fourthResult;
  // No credentials are passed, so Windows uses the signed-in user and may ask for others.
  const HRESULT fourth = MapWebDavDrive(url, label, AnsiStr(""), AnsiStr(""), false, fourthResult, true, false);
  if (SUCCEEDED(fourth) && AnsiStr::IsEqual(fourthResult.GetStr(), "OK", true))
    message = AnsiStr("");
  else
    message = thirdResult.GetLen() > 0 ? thirdResult : fourthResult;
  return finish();
}

void QrnUserContext::ResolveConflict(const AnsiStr& wsid) {
  const std::vector<std::pair<AnsiStr, AnsiStr>> arguments = {
      {AnsiStr("ax"), AnsiStr(kConflictAction)},
      {AnsiStr("venv_object"), KroBase::WsidHeadFromWsid(wsid)},
      {AnsiStr("commit"), AnsiStr("true")},
  };
  AnsiStr uri = GetServerConnectionPeers().GetVappUri(workspace_.GetDomainHref(), arguments);
  if (uri.GetLen() == 0) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|RESCONF|%s| no web application address", wsid.GetStr()));
    return;
  }
  const AnsiStr extra = syncContext_.GetUserRoleArgs();
  if (extra.GetLen() > 0) {
    // The extra arguments may come with or without a leading '&': both "&r=1" and "r=1" end up
    // joined by exactly one.
    if (extra.GetStr()[0] != '&') uri += "&";
    uri += extra;
  }
  // A browser that does not open is only traced; the caller and the user get no message from here.
  const HRESULT opened = GetSelectionPeers().OpenInBrowser(uri);
  if (FAILED(opened))
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|RESCONF|%s| browser not opened (0x%08X)", wsid.GetStr(),
                                          static_cast<unsigned>(opened)));
}

}  // namespace CX
