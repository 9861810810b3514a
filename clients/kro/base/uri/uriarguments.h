// The URI shapes by which every client part addresses the server: domain hrefs (the base address of
// one server installation, ending in '/'), call, link, origin and document part URIs; workspace ids
// (WSIDs: an object denotation, optionally a time stamp and content parts after '$') read from URIs;
// the public-cloud test; file parameters turned into file names; and whether a server gets the
// default update package.
//
// Texts are UTF-8. No function reports malformed input: what is missing gives the empty text.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/uri.h"

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::UriReference;

// The scheme, "://", the host and port as written (user information left out, so that no password
// lands in stored hrefs, directory names or traces), the path segments before the first service
// segment (qrnasp, qrndav, webdav, caldav, carddav, cmis, mx) unescaped and escaped again, and '/'.
// Empty without scheme or host.
KROBASE_API AnsiStr DomainHrefFromUri(const UriReference& uri);
// The values of gx, lx, px, sx, ux and xx (names in either case; the first non-empty value of each)
// in that order, escaped alike, joined by '&'.
KROBASE_API AnsiStr DomainHrefArgsCanonical(const AnsiStr& args);
// The href, "qrndav/CALL?ACTION=" and the action; "&ARG=" and the argument, then "&TYP=" and the type,
// only with an argument; "&pv=" and the full version number always last.
KROBASE_API AnsiStr MakeCallUri(const AnsiStr& domainHref, const AnsiStr& action, const AnsiStr& argument,
                                const AnsiStr& type);
// The href, "mx/" and the escaped head of the WSID.
KROBASE_API AnsiStr MakeLinkUri(const AnsiStr& domainHref, const AnsiStr& wsid);
// The scheme as written, "://", the unescaped host and a port other than the scheme's default.
KROBASE_API AnsiStr MakeOriginUri(const AnsiStr& uri);
// The URI with its last segment (or its tail from a qrndav or webdav segment on, which becomes
// "webdav" and the DAV sub-path) replaced by "name [number].extension", escaped, and '?' and the query.
KROBASE_API AnsiStr MakePartUri(const AnsiStr& uri, uint32_t number, const AnsiStr& name, const AnsiStr& extension,
                                const char* davSubPath);
// The prefix and the scope's technical name; the scope's program name and the suffix.
KROBASE_API AnsiStr MakeFileId(const char* prefix);
KROBASE_API AnsiStr MakeProgId(const char* suffix);
// The object a URI names, from its query ("mx", "OBJ", "object" or "venv_object") or else from the
// segment after a path segment "mx". time (when given) gets the time stamp of an address; otherwise a
// wanted tail gets the separator and the time stamp. A wanted tail gets the content denotations (of
// "CONTENT" or of the segments after the object), each after the separator (none for the zero
// character), and name the value of "NAME" without enclosing '/'.
KROBASE_API AnsiStr WsidHeadFromUri(const UriReference& uri, datetime* time, AnsiStr* tail, char separator,
                                    AnsiStr* name);
KROBASE_API AnsiStr WsidFromUri(const UriReference& uri);
KROBASE_API AnsiStr WsidHeadFromWsid(const AnsiStr& wsid);
KROBASE_API AnsiStr TerminateUrl(const AnsiStr& url);
// Whether the host is the public-cloud domain (the option "PublicCloudDomain") or lies below it;
// false while the option is empty.
KROBASE_API bool IsPublicCloudHref(const UriReference& uri);
// A file parameter as a file name with '/' separators: '\' turned into '/', file URIs taken off their
// scheme and unescaped, other texts unescaped on request; absolute paths stay as they are.
KROBASE_API AnsiStr MoronicParameter2FileName(const AnsiStr& parameter, bool unescape);
// True for a test host (ending in one of the option "TestDomainSuffixes", a list separated by ';',
// ',' or white space) and for a host that is no trusted site; then the user is emptied so that the
// caller ignores the user context.
KROBASE_API bool UseDefaultPackage(const AnsiStr& host, AnsiStr& user);
// The web view of an object: the href, the object ("mx"), its view ("venv_view") and the selected
// objects ("venv_selection=[a,b]"), each value percent-encoded but for letters, digits and
// "-._~$():", so that no value adds arguments; "&cm=1" last.
KROBASE_API AnsiStr MakeShowWsidUrl(const AnsiStr& domainHref, const AnsiStr& wsid, const AnsiStr& view,
                                    const std::vector<AnsiStr>& items);

}  // namespace KroBase
