// The server's WebDAV folder as a network drive of the file manager ("CX-OpenWebDav", message 1048):
// a drive letter mapped through the WebDAV redirector with the product's name as its label, opened
// in the file manager; the connection is tried with the existing one, a stored service password, a
// new one and the system's own prompt. And the web application's conflict view of an object
// ("resconf"), opened in the browser.
#pragma once

#include <utility>
#include <vector>

#include "plat/types.h"
#include "plat/wnet.h"
#include "qiv/etc/tp/source/combind/serveruris.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

class QrnUserContext;

// The texts of the results: "OK" for 0; 380 (no free letter), 383 (the file manager could not be
// started), 384 (basic authentication), 387 with the detail's text (381 alone for detail 0), 393
// (no WebClient service); 381 and 382 for other platforms; empty for any other code. def: the
// text for a code without one (null: empty).
AnsiStr GetWebDavMessage(LONG code, LONG detail, const char* def = nullptr);
// Text 388.
AnsiStr GetExplorerName();
// The URL without "http://" or "https://", cut before its first slash.
AnsiStr GetUrlHost(const AnsiStr& url);
// Whether the WebClient lets Basic authentication pass for the URL: always but for plain http, there
// only with "BasicAuthLevel" 2.
bool IsBasicAuthAllowed(const AnsiStr& url);

// One attempt's connection record.
class DriveMapper {
 public:
  DriveMapper(const AnsiStr& url, const AnsiStr& user, const AnsiStr& password, bool withCredentials,
              bool basicAuthCheck, AnsiStr& result);
  ~DriveMapper();
  DriveMapper(const DriveMapper&) = delete;
  DriveMapper& operator=(const DriveMapper&) = delete;

  // Connects the letter (a text such as "F:"); stop is set when the server path is refused or the
  // credentials are, so that no other letter is tried.
  bool TryLetter(const AnsiStr& letter, bool& stop);
  NETRESOURCEW& Resource() { return resource_; }
  DWORD Flags() const { return flags_; }

 private:
  DWORD Connect();

  WCHAR localName_[1024] = {};
  QivGuiBase::WideStr remoteName_;
  WCHAR provider_[260] = {};
  NETRESOURCEW resource_{};
  QivGuiBase::WideStr password_;
  QivGuiBase::WideStr user_;
  bool withCredentials_;
  DWORD flags_ = 0;
  bool basicAuthCheck_;
  AnsiStr url_;
  AnsiStr& result_;
};

// Whether a drive already maps the server (its universal name after "\\" begins with host): the
// drive ("Z:\") and the network root of the resource. checkOnly: whether the root is known.
bool FindMappedDrive(NETRESOURCEW& resource, const AnsiStr& host, AnsiStr& drive, AnsiStr& root, bool checkOnly);

// One mapping attempt; S_OK with result "OK" when the drive was opened in the file manager, S_OK
// with the result's message otherwise, E_FAIL without the WebClient service or, with reuseOnly,
// without a drive that maps the server already. With credentials over plain http the attempt ends
// with message 384: a password is never sent in clear.
HRESULT MapWebDavDrive(const AnsiStr& url, const AnsiStr& label, const AnsiStr& user, const AnsiStr& password,
                       bool withCredentials, AnsiStr& result, bool basicAuthCheck, bool reuseOnly);

// What the network drive and the conflict view call of later work. A waiting default traces
// "[CX][WAIT] <name> [<argument>]" and answers as a call that could not run; the addresses come from
// the library's server URIs.
using UriArgTransfer = QivTP::UriArgTransfer;

class IServerConnectionPeers {
 public:
  virtual ~IServerConnectionPeers() = default;
  // Asks the user for a new service password of the path (the network drive's kind); false when none
  // was given (declined, no login, none from the server). storedFound: a stored one was found.
  // message may be set for the box at the end.
  virtual bool RequestServicePassword(QrnUserContext& cx, const AnsiStr& path, const AnsiStr& user, bool storedFound,
                                      AnsiStr& password, AnsiStr& message);
  // The web application's URI of the domain with the arguments, in their order (empty: none).
  virtual AnsiStr GetVappUri(const AnsiStr& domainHref, const std::vector<std::pair<AnsiStr, AnsiStr>>& arguments);
  // The URI related to uri by the relative path (empty: none).
  virtual AnsiStr GetRelatedUri(const AnsiStr& uri, const AnsiStr& relativePath);
  // The base's scheme and authority, its path segments up to the first removed one, the path and the
  // query of the base's and the arguments with the transfers applied.
  virtual AnsiStr TransformUri(const AnsiStr& base, const std::vector<AnsiStr>& removed, const AnsiStr& path,
                               const std::vector<UriArgTransfer>& transfers, const AnsiStr& arguments);
};
// Null: the waiting defaults.
void SetServerConnectionPeers(IServerConnectionPeers* peers);
IServerConnectionPeers& GetServerConnectionPeers();

// Whether the product scope uses service passwords (a test may say otherwise).
bool UsesServicePasswords();
void SetUsesServicePasswordsForTest(int uses);  // -1: the scope's, 0 or 1

}  // namespace CX
