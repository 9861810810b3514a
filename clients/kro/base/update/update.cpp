#include "clients/kro/base/update/update.h"

#include <strings.h>

#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/scope/kt/scope.h"

namespace KroBase {

using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::Registry;

const char* const kUpdateLibraryFolder = "qrnasp/content/lib/";
const char* const kUpdateVersionFile = "pluginversion_win.txt";

namespace {

constexpr unsigned kRegionalServers = 3;
constexpr unsigned kDefaultServer = 2;

AnsiStr ReadText(const Registry& key, const char* name) {
  if (key.GetPath().GetLen() == 0) return AnsiStr();
  return key.Read(AnsiStr(), AnsiStr(name), AnsiStr());
}

bool IsListSeparator(char c) { return c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

AnsiStr GetRegionalUpdateHost(unsigned index) {
  if (index >= kRegionalServers) return AnsiStr();
  const AnsiStr list = QivGuiBase::GetEnvValue(AnsiStr("RegionalUpdateServers"));
  const char* s = list.GetStr();
  unsigned entry = 0;
  for (unsigned i = 0, n = list.GetLen(); i < n;) {
    while (i < n && IsListSeparator(s[i])) ++i;
    const unsigned from = i;
    while (i < n && !IsListSeparator(s[i])) ++i;
    if (i == from) break;
    if (entry++ == index) return AnsiStr(s + from, i - from);
  }
  return AnsiStr();
}

AnsiStr GetRegionalUpdateUrl(unsigned index) {
  const AnsiStr host = GetRegionalUpdateHost(index);
  if (host.GetLen() == 0) return AnsiStr();
  return AnsiStr("https://") + host + "/zorel/";
}

AnsiStr GetAutoUpdateUrl(const Registry& packageKey, AnsiStr& user) {
  const Registry current = GetCurrentCX(CurrentDomainTopLevel, true);
  AnsiStr policy;
  PolicyValue("AUTOUPDATE_URL").Read(policy);
  if (policy.GetLen() != 0) {
    user = ReadText(packageKey, "User");
    if (user.GetLen() == 0) user = ReadText(current, "UserId");
    return TerminateUrl(policy);
  }

  const AnsiStr base = ReadText(packageKey, "Base");
  if (base.GetLen() != 0) {
    user = ReadText(packageKey, "User");
    return DomainHrefFromUri(UriReference(base));
  }

  user = ReadText(current, "UserId");
  Registry domain = current;
  domain.Reduce();
  const AnsiStr href = ReadText(domain, "DomainHref");
  const AnsiStr host = QivGuiBase::UnEscapeURL(UriReference(href).GetHost());
  for (unsigned i = 0; i < kRegionalServers; ++i) {
    const AnsiStr regional = GetRegionalUpdateHost(i);
    if (regional.GetLen() != 0 && host.GetLen() == regional.GetLen() &&
        strncasecmp(host.GetStr(), regional.GetStr(), host.GetLen()) == 0)
      return GetRegionalUpdateUrl(i);
  }
  if (UseDefaultPackage(host, user)) return GetRegionalUpdateUrl(kDefaultServer);
  return href;
}

void GetPackageContext(const Registry& packageKey, AnsiStr& baseUrl, AnsiStr& user, AnsiStr& versionUrl) {
  baseUrl = GetAutoUpdateUrl(packageKey, user);
  versionUrl = baseUrl + kUpdateLibraryFolder + kUpdateVersionFile;
}

void GetPackageContext(bool cloud, bool win11, const Registry& packageKey, AnsiStr& baseUrl, AnsiStr& user,
                       AnsiStr& versionUrl, AnsiStr& packageUrl, File& downloadTarget) {
  GetPackageContext(packageKey, baseUrl, user, versionUrl);
  packageUrl = baseUrl + kUpdateLibraryFolder + GetPackageFileName(cloud, win11);
  downloadTarget = GetPackageDownloadTarget(cloud);
}

AnsiStr GetPackageFileName(bool cloud, bool win11) {
  AnsiStr name;
  if (cloud) {
    name = "CloudClient";
    name += "Grandline";
  } else if (scope_techname_tier != nullptr) {
    name = scope_techname_tier;
  }
  if (win11) name += "-Win11";
  name += ".msi";
  return name;
}

File GetPackageDownloadTarget(bool cloud) {
  Directory folder(cloud || !scope_per_user ? QivGuiBase::DirectoryCommonAppData : QivGuiBase::DirectoryTemporary);
  folder = Directory(folder, AnsiStr("quendrix.plugin"));
  if (!scope_per_user) folder = Directory(folder, AnsiStr(scope_subkey_qz));
  const AnsiStr& path = folder.GetName();
  if (path.GetLen() != 0 && (folder.Exists() || folder.Create(true, false)))
    return File(folder, GetPackageFileName(cloud, false));
  const AnsiStr line = AnsiStr("|AUTO| FAILED |to create installer package directory|") + path + "|";
  QivGuiTrace::TraceLastError(0x1000, 4, __FILE__, __LINE__, line.GetStr());
  return File();
}

HRESULT GetProxySettings(const AnsiStr&, AnsiStr&, AnsiStr&, AnsiStr&) { return E_NOTIMPL; }

}  // namespace KroBase
