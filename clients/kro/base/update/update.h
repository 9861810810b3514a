// Where a client installation updates from: the update base URL (machine policy, the caller's package
// key, or the current context's server and the regional servers), the URLs of the version file and
// the package below it, the package's file name and the local folder a package is downloaded into.
//
// The URLs are joined without inserting a separator: every base URL ends in '/', except a current
// context's "DomainHref" that lacks one.
#pragma once

#include "clients/kro/base/export.h"
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;

// The library folder below an update base URL, and the version file in it.
KROBASE_API extern const char* const kUpdateLibraryFolder;
KROBASE_API extern const char* const kUpdateVersionFile;

// The update base URL; user gets the user id to update for (empty when the default server is used
// for a host that is not trusted).
KROBASE_API AnsiStr GetAutoUpdateUrl(const QivGuiBase::Registry& packageKey, AnsiStr& user);
// The base URL and user of GetAutoUpdateUrl and the URL of the version file.
KROBASE_API void GetPackageContext(const QivGuiBase::Registry& packageKey, AnsiStr& baseUrl, AnsiStr& user,
                                   AnsiStr& versionUrl);
// The same, with the URL of the package for cloud and win11 and the local file it is downloaded to
// (empty when its folder cannot be created).
KROBASE_API void GetPackageContext(bool cloud, bool win11, const QivGuiBase::Registry& packageKey, AnsiStr& baseUrl,
                                   AnsiStr& user, AnsiStr& versionUrl, AnsiStr& packageUrl,
                                   QivGuiBase::File& downloadTarget);
// "CloudClientGrandline" or the scope's technical name, "-Win11" for win11, ".msi".
KROBASE_API AnsiStr GetPackageFileName(bool cloud, bool win11);
// The download folder (created with its parents) and the package file name for cloud, never the win11
// one; the empty File when the folder cannot be had.
KROBASE_API QivGuiBase::File GetPackageDownloadTarget(bool cloud);
// Proxies are not chosen here: always E_NOTIMPL, the outputs untouched.
KROBASE_API HRESULT GetProxySettings(const AnsiStr& url, AnsiStr& proxy, AnsiStr& bypass, AnsiStr& autoConfig);

// The regional update servers of the option "RegionalUpdateServers": up to three host names, separated
// by ';', ',' or white space, in the order they are tested; each serves "https://<host>/zorel/". The
// third is also the default server. Hosts missing from the option give empty texts.
KROBASE_API AnsiStr GetRegionalUpdateHost(unsigned index);
KROBASE_API AnsiStr GetRegionalUpdateUrl(unsigned index);

}  // namespace KroBase
