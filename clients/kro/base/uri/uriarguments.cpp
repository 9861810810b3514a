/*
 * Takes server URIs apart and builds new ones from the parts. Paths, queries and host names go
 * through SplitPieces, which yields views into the text it was given, so that text must outlive
 * the pieces. DomainHrefFromUri gives a base address ending in '/', and MakeCallUri, MakeLinkUri
 * and MakeShowWsidUrl append to such an address without putting a slash between. WsidHeadFromUri
 * reads object ids from a query or path, and WsidFromUri joins its head and tail. Nothing is kept
 * between calls: IsPublicCloudHref and UseDefaultPackage ask for their options each time.
 */
#include "clients/kro/base/uri/uriarguments.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/utility/version.h"
#include "clients/scope/kt/scope.h"
#include "qiv/etc/tp/source/tpmetadata/denotation.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"
#include "plat/error.h"
#include "plat/variant.h"

namespace KroBase {

namespace {

using QivGuiBase::EscapeURL;
using QivGuiBase::UnEscapeURL;

// A slice of a text; the pieces of a path or query are read in place.
struct Piece {
  // Points into the text that was split and has no zero at its end; only len bounds it, so string
  // functions that look for a terminator must not be used on it.
  const char* text;
  unsigned len;
  AnsiStr Get() const { return AnsiStr(text, len); }
  // The lengths are compared first, so "mx" does not match a segment that merely begins with it.
  // The piece is compared as written, without unescaping.
  bool Is(const char* word) const { return strlen(word) == len && strncasecmp(text, word, len) == 0; }
};

// The pieces between separators; empty ones only when kept.
std::vector<Piece> SplitPieces(const char* text, unsigned len, char separator, bool keepEmpty) {
  std::vector<Piece> pieces;
  // A null text gives no piece even with keepEmpty, while an empty text that is not null gives one
  // empty piece.
  if (text == nullptr) return pieces;
  unsigned begin = 0;
  // The loop runs one step past the last character, so the end of the text closes the last piece
  // like a separator. "a//b" split at '/' gives "a" and "b", or "a", "" and "b" with keepEmpty.
  for (unsigned i = 0; i <= len; ++i) {
    if (i < len && text[i] != separator) continue;
    if (i > begin || keepEmpty) pieces.push_back(Piece{text + begin, i - begin});
    begin = i + 1;
  }
  return pieces;
}

std::vector<Piece> PathSegments(const UriReference& uri) {
  return SplitPieces(uri.Path().GetPointer(), uri.Path().GetLen(), '/', false);
}

// Expects the segment unescaped and compares it whole, ignoring case: "MX" is a service, "qrnasp2"
// is not.
bool IsServiceSegment(const AnsiStr& segment) {
  static const char* const kServices[] = {"qrnasp", "qrndav", "webdav", "caldav", "carddav", "cmis", "mx"};
  for (const char* service : kServices)
    if (segment.IsEqual(service, true)) return true;
  return false;
}

bool IsEqualNoCase(const AnsiStr& a, const char* b) { return a.IsEqual(b, true); }

// The name before the first '=' (unescaped) and the text after it.
void SplitParameter(const Piece& piece, AnsiStr& name, AnsiStr& value) {
  // Only the first '=' divides, so "px=a=b" gives the name "px" and the value "a=b". The value is
  // handed out still escaped, and callers must unescape it exactly once.
  const char* equal = static_cast<const char*>(memchr(piece.text, '=', piece.len));
  if (equal == nullptr) {
    name = UnEscapeURL(piece.Get());
    value.Clear();
    return;
  }
  const unsigned at = static_cast<unsigned>(equal - piece.text);
  name = UnEscapeURL(AnsiStr(piece.text, at));
  value = AnsiStr(piece.text + at + 1, piece.len - at - 1);
}

// 29 February 2024, 13:14:15 becomes "20240229-131415". The zero padding keeps the fields at fixed
// places for values of normal width.
AnsiStr FormatTimeStamp(const datetime& dt) {
  char text[96];
  snprintf(text, sizeof text, "%04ld%02ld%02ld-%02ld%02ld%02ld", static_cast<long>(dt.year), static_cast<long>(dt.month),
           static_cast<long>(dt.day), static_cast<long>(dt.hour), static_cast<long>(dt.minute),
           static_cast<long>(dt.second));
  return AnsiStr(text);
}

// The labels of a host or domain between '.', empty ones included.
std::vector<Piece> Labels(const AnsiStr& text) { return SplitPieces(text.GetStr(), text.GetLen(), '.', true); }

void Trace(const AnsiStr& line) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, line); }

}  // namespace

AnsiStr DomainHrefFromUri(const UriReference& uri) {
  const UriReference::Part& authority = uri.Authority();
  if (uri.Scheme().GetLen() == 0 || authority.GetLen() == 0) return AnsiStr();
  // Host and port as written: everything after the user information.
  const char* from = authority.GetPointer();
  const char* end = from + authority.GetLen();
  if (memchr(from, '@', authority.GetLen()) != nullptr) {
    // An authority whose user part cannot be told apart gives no host at all.
    if (!uri.Host().IsPresent()) return AnsiStr();
    from = uri.Host().GetPointer();
  }
  // Reached with nothing left for an authority such as "user@", which has user information but no
  // host.
  if (from >= end) return AnsiStr();
  AnsiStr href = uri.GetScheme();
  href += "://";
  href += AnsiStr(from, static_cast<unsigned>(end - from));
  for (const Piece& segment : PathSegments(uri)) {
    // Unescaping before the service test and escaping again afterwards gives one spelling for
    // equal paths: "%41" and "A" both become "A", while "a%2Fb" keeps its escaped slash and stays
    // one segment.
    const AnsiStr plain = UnEscapeURL(segment.Get());
    if (IsServiceSegment(plain)) break;
    // A segment that unescapes to nothing ("%00", a broken escape) would leave an empty segment.
    if (plain.GetLen() == 0) continue;
    href += '/';
    href += EscapeURL(plain);
  }
  href += '/';
  return href;
}

AnsiStr DomainHrefArgsCanonical(const AnsiStr& args) {
  const char* text = args.GetStr();
  unsigned len = args.GetLen();
  if (len > 0 && (text[0] == '?' || text[0] == '&')) {
    ++text;
    --len;
  }
  if (len == 0) return AnsiStr();
  static const char kLetters[] = "glpsux";
  // One slot for each letter of kLetters, at the same index. The order of the result comes from
  // the slots and not from the input, so equal arguments in another order give the same text.
  AnsiStr values[6];
  for (const Piece& piece : SplitPieces(text, len, '&', true)) {
    AnsiStr name, value;
    SplitParameter(piece, name, value);
    if (name.GetLen() != 2 || (name[1] != 'x' && name[1] != 'X')) continue;
    // Setting bit 0x20 turns an upper case ASCII letter into its lower case one, so "GX" and "gx"
    // share a slot.
    const char* letter = strchr(kLetters, name[0] | 0x20);
    if (letter == nullptr || *letter == 0) continue;
    AnsiStr& kept = values[letter - kLetters];
    // A slot counts as taken only once it holds text, so "ux=&ux=u" gives "ux=u", while in
    // "gx=1&gx=2" the 1 stays.
    if (kept.GetLen() != 0) continue;
    kept = EscapeURL(UnEscapeURL(value));
  }
  AnsiStr result;
  for (unsigned i = 0; i < 6; ++i) {
    if (values[i].GetLen() == 0) continue;
    if (result.GetLen() != 0) result += '&';
    result += kLetters[i];
    result += "x=";
    result += values[i];
  }
  return result;
}

AnsiStr MakeCallUri(const AnsiStr& domainHref, const AnsiStr& action, const AnsiStr& argument, const AnsiStr& type) {
  if (domainHref.GetLen() == 0 || action.GetLen() == 0) return AnsiStr();
  AnsiStr uri = domainHref;
  uri += "qrndav/CALL?ACTION=";
  uri += EscapeURL(action);
  if (argument.GetLen() != 0) {
    uri += "&ARG=";
    uri += EscapeURL(argument);
    // The type is nested under the argument: a type given without an argument is dropped from the
    // URI.
    if (type.GetLen() != 0) {
      uri += "&TYP=";
      uri += EscapeURL(type);
    }
  }
  // Four characters of "&pv=", at most ten digits of a 32-bit number and the final zero make 15,
  // which fits.
  char version[16];
  snprintf(version, sizeof version, "&pv=%u", static_cast<unsigned>(KroVersionFull()));
  uri += version;
  return uri;
}

AnsiStr MakeLinkUri(const AnsiStr& domainHref, const AnsiStr& wsid) {
  if (domainHref.GetLen() == 0 || wsid.GetLen() == 0) return AnsiStr();
  AnsiStr uri = domainHref;
  uri += "mx/";
  // Cutting at '$' leaves time stamp and content out of the link. Escaping comes after the cut, so
  // a '@' in the head arrives as "%40".
  uri += EscapeURL(WsidHeadFromWsid(wsid));
  return uri;
}

AnsiStr MakeOriginUri(const AnsiStr& text) {
  if (text.GetLen() == 0) return AnsiStr();
  const UriReference uri(text);
  const AnsiStr scheme = uri.GetScheme();
  // Without a scheme there is no origin to name.
  if (scheme.GetLen() == 0) return AnsiStr();
  AnsiStr port = uri.Port().GetValue();
  // Ports are compared as text and only with the default of their own scheme: "https" with "80" or
  // with "0443" keeps its port.
  if ((IsEqualNoCase(scheme, "https") && port == "443") || (IsEqualNoCase(scheme, "http") && port == "80"))
    port.Clear();
  AnsiStr origin = scheme;
  origin += "://";
  origin += uri.GetHost();
  if (port.GetLen() != 0) {
    origin += ':';
    origin += port;
  }
  return origin;
}

AnsiStr MakePartUri(const AnsiStr& text, uint32_t number, const AnsiStr& name, const AnsiStr& extension,
                    const char* davSubPath) {
  const UriReference uri(text);
  char numberText[16];
  snprintf(numberText, sizeof numberText, "%u", static_cast<unsigned>(number));
  AnsiStr partName = name;
  partName += " [";
  partName += numberText;
  partName += "].";
  partName += extension;

  AnsiStr result = uri.GetScheme();
  result += "://";
  result += uri.GetAuthority();
  // Segments are copied as written until the first DAV one, which ends the path. Without one the
  // whole path stays and the new name follows it: "/a%20b//c" gives "/a%20b/c/" and then the name.
  for (const Piece& segment : PathSegments(uri)) {
    result += '/';
    if (segment.Is("qrndav") || segment.Is("webdav")) {
      result += "webdav";
      if (davSubPath != nullptr) {
        result += '/';
        // Appended without escaping, so a '/' in it separates directories.
        result += davSubPath;
      }
      break;
    }
    result += segment.Get();
  }
  result += '/';
  // Name, number and extension are escaped as one segment: "file", 1 and "docx" give
  // "file%20%5B1%5D.docx".
  result += EscapeURL(partName);
  // The '?' is written even when the query is empty, so a URI without a query ends in "?".
  result += '?';
  result += uri.GetQuery();
  return result;
}

namespace {

// A null part counts as empty. When the joined length would not fit 32 bits, the result is empty
// and the last error is set to DISP_E_OVERFLOW, which tells this case from two empty parts.
AnsiStr JoinChecked(const char* first, const char* second) {
  const size_t a = first != nullptr ? strlen(first) : 0;
  const size_t b = second != nullptr ? strlen(second) : 0;
  if (a + b >= 0x100000000ull) {
    SetLastError(static_cast<DWORD>(DISP_E_OVERFLOW));
    return AnsiStr();
  }
  AnsiStr text(first != nullptr ? first : "");
  text += second != nullptr ? second : "";
  return text;
}

}  // namespace

AnsiStr MakeFileId(const char* prefix) { return JoinChecked(prefix, scope_techname); }

AnsiStr MakeProgId(const char* suffix) { return JoinChecked(scope_techname_prog, suffix); }

AnsiStr WsidHeadFromUri(const UriReference& uri, datetime* time, AnsiStr* tail, char separator, AnsiStr* name) {
  const bool wantTail = tail != nullptr;
  const bool wantName = name != nullptr;
  if (time != nullptr) *time = datetime{};
  if (tail != nullptr) tail->Clear();
  if (name != nullptr) name->Clear();
  AnsiStr result;
  // Stamp and content are gathered here and written out only once an object is known, because
  // "CONTENT" may stand before the object in the query.
  datetime stamp{};
  std::vector<AnsiStr> content;

  for (const Piece& piece : SplitPieces(uri.Query().GetPointer(), uri.Query().GetLen(), '&', true)) {
    // Reading can stop at the object only when neither tail nor name is wanted, since their
    // parameters may follow it.
    if (result.GetLen() != 0 && !wantTail && !wantName) break;
    AnsiStr key, value;
    SplitParameter(piece, key, value);
    // A parameter that yields no denotation leaves the result empty, so the next one gets its
    // chance: "OBJ=%2F&mx=QOZ.2.2.2.2" names the second object.
    if (result.GetLen() == 0 && (IsEqualNoCase(key, "mx") || IsEqualNoCase(key, "OBJ") ||
                                 IsEqualNoCase(key, "object") || IsEqualNoCase(key, "venv_object"))) {
      const QivTP::ObjectDenotation object(UnEscapeURL(value));
      result = object.denotation;
      stamp = object.date;
    } else if (wantTail && IsEqualNoCase(key, "CONTENT")) {
      // Denotations one after another; reading stops at the first text that is none, and what was
      // read before stays.
      const AnsiStr run = UnEscapeURL(value);
      for (const char* at = run.GetStr(); *at != 0;) {
        const QivTP::ObjectDenotation one(at);
        // A length of zero would not move the position on, so this also ends the loop.
        if (one.length == 0) break;
        content.push_back(one.denotation);
        at += one.length;
      }
    } else if (wantName && IsEqualNoCase(key, "NAME")) {
      *name = QivGuiBase::SimpleUnQuote(UnEscapeURL(value), '/', '/');
    }
  }

  if (result.GetLen() == 0) {
    const std::vector<Piece> segments = PathSegments(uri);
    // The bound i + 1 keeps a following segment in reach, so a final "mx" names nothing, and it
    // also holds for an empty path, where size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < segments.size(); ++i) {
      if (!segments[i].Is("mx")) continue;
      const QivTP::ObjectDenotation object(UnEscapeURL(segments[i + 1].Get()));
      if (object.denotation.GetLen() == 0) {
        ++i;  // the segment tried is passed over as well
        continue;
      }
      result = object.denotation;
      stamp = object.date;
      // The object is at i + 1, so its content begins at i + 2. Unlike a "CONTENT" run, a segment
      // that is no denotation does not stop the reading but leaves an empty entry: "x/%2F/y(0)"
      // ends as "$x$$y(0)".
      if (wantTail)
        for (size_t j = i + 2; j < segments.size(); ++j)
          content.push_back(QivTP::ObjectDenotation(UnEscapeURL(segments[j].Get())).denotation);
      break;
    }
  }
  if (result.GetLen() == 0) return result;

  if (time != nullptr) {
    *time = stamp;
  } else if (wantTail && QivGuiBase::IsValidDateTime(stamp)) {
    if (separator != 0) *tail += separator;
    *tail += FormatTimeStamp(stamp);
  }
  if (wantTail) {
    // With a separator, a final "contcontent(0)" in a pair is implied and left out. "Doc(0)"
    // before it leaves "$Doc(0)"; "content(0)" before it is implied as well and the pair adds
    // nothing.
    if (separator != 0 && content.size() == 2 && content[1] == "contcontent(0)") {
      if (content[0] != "content(0)") {
        *tail += separator;
        *tail += content[0];
      }
    } else {
      for (const AnsiStr& entry : content) {
        if (separator != 0) *tail += separator;
        *tail += entry;
      }
    }
  }
  return result;
}

AnsiStr WsidFromUri(const UriReference& uri) {
  AnsiStr tail;
  // Passing no time makes a valid time stamp go into the tail, so head and tail together form the
  // full id, such as "QOZ.1.2.3.4$20240102-030405$Doc(0)".
  AnsiStr head = WsidHeadFromUri(uri, nullptr, &tail, '$', nullptr);
  if (head.GetLen() == 0) return head;
  head += tail;
  return head;
}

AnsiStr WsidHeadFromWsid(const AnsiStr& wsid) { return wsid.Copy(wsid.Find('$')); }

AnsiStr TerminateUrl(const AnsiStr& url) {
  // An empty URL stays empty instead of turning into "/", so callers can still see that there was
  // none.
  if (url.GetLen() == 0 || url.HasSuffix('/')) return url;
  return url.ConcatChar('/');
}

bool IsPublicCloudHref(const UriReference& uri) {
  const AnsiStr domain = QivGuiBase::GetEnvValue(AnsiStr("PublicCloudDomain"));
  if (domain.GetLen() == 0) return false;
  const std::vector<Piece> wanted = Labels(domain);
  const AnsiStr host = uri.GetHost();
  const std::vector<Piece> labels = Labels(host);
  if (host.GetLen() == 0 || labels.size() < wanted.size()) return false;
  // Lines up the last labels of both names. For "tenant.cloud.example.com" against
  // "cloud.example.com" the offset is 1. Comparing whole labels keeps "xcloud.example.com" out.
  const size_t offset = labels.size() - wanted.size();
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Piece& w = wanted[i];
    const Piece& l = labels[offset + i];
    // An empty label (a domain written with a final '.') matches nothing.
    if (w.len == 0 || l.len != w.len || strncasecmp(w.text, l.text, w.len) != 0) return false;
  }
  return true;
}

AnsiStr MoronicParameter2FileName(const AnsiStr& parameter, bool unescape) {
  AnsiStr text = parameter;
  // Comes first so that the tests below need to know only '/': "\\server\share" is then seen as
  // absolute and "C:\dir" as a drive path.
  text.Replace('\\', '/');
  if (text.GetLen() != 0 && text[0u] == '/') return text;
  const unsigned colon = text.Find(':');
  if (colon == 1) {
    // Absolute paths return before any unescaping, so a "%20" in them is taken as part of the file
    // name. "c:x" has no slash after the colon and goes on to the last line.
    if (text.GetLen() >= 3 && text[2u] == '/') return text;
  } else if (colon == 4) {
    static const char* const kPrefixes[] = {"file://localhost/", "file:///", "file://"};
    for (const char* prefix : kPrefixes) {
      if (!text.HasPrefix(prefix, true)) continue;
      ClearPrefix(prefix, text);
      return UnEscapeURL(text);
    }
  }
  return unescape ? UnEscapeURL(text) : text;
}

bool UseDefaultPackage(const AnsiStr& host, AnsiStr& user) {
  const char* reason = nullptr;
  const AnsiStr suffixes = QivGuiBase::GetEnvValue(AnsiStr("TestDomainSuffixes"));
  const char* s = suffixes.GetStr();
  for (unsigned i = 0, n = suffixes.GetLen(); i < n && reason == nullptr;) {
    while (i < n && strchr(";, \t", s[i]) != nullptr && s[i] != 0) ++i;
    unsigned end = i;
    while (end < n && strchr(";, \t", s[end]) == nullptr) ++end;
    const unsigned len = end - i;
    // Compares the ends as plain characters, ignoring case. Starting an entry with '.' ties it to
    // a label boundary. Empty entries are skipped, as they would match every host.
    if (len != 0 && host.GetLen() >= len && strncasecmp(host.GetStr() + host.GetLen() - len, s + i, len) == 0)
      reason = "    TEST";
    i = end;
  }
  // The suffixes are tried before the trusted sites, so a trusted host that ends in a test suffix
  // still gets the default package.
  if (reason == nullptr) {
    const QivGuiBase::Registry trusted = ScopedKeyTrusted();
    // Trusted hosts are the value names under the key; the values themselves are not read.
    const unsigned count = trusted.GetValueNameCount();
    for (unsigned i = 0; i < count; ++i)
      if (trusted.GetValueName(i).IsEqual(host, true)) return false;
    reason = "NO TRUST";
  }
  AnsiStr line = "|AUTO|";
  line += reason;
  line += "|ignore context    host|";
  line += host;
  line += "|user|";
  line += user;
  line += '|';
  // The line names the user, so it must be written before the user is emptied.
  Trace(line);
  user.Clear();
  return true;
}

namespace {

bool ShowWsidKeeps(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("-._~$():", c) != nullptr;
}

void AppendShowWsidValue(AnsiStr& url, const AnsiStr& value) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned i = 0; i < value.GetLen(); ++i) {
    // Made unsigned first, since a negative char would give a negative index into kHex for bytes
    // from 0x80 on.
    const unsigned char c = static_cast<unsigned char>(value.GetStr()[i]);
    if (ShowWsidKeeps(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // The high four bits come first, then the low four: '&' is 0x26 and becomes "%26".
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
}

}  // namespace

AnsiStr MakeShowWsidUrl(const AnsiStr& domainHref, const AnsiStr& wsid, const AnsiStr& view,
                        const std::vector<AnsiStr>& items) {
  AnsiStr url(domainHref);
  if (wsid.GetLen() > 0) {
    url += "qrnasp/content/bin/qrnvext.dll?";
    url += "mx=";
    AppendShowWsidValue(url, wsid);
  }
  if (view.GetLen() > 0) {
    url += "&venv_view=";
    AppendShowWsidValue(url, view);
  }
  if (!items.empty()) {
    // Brackets and commas are written bare as the list's own marks. A comma inside an item is
    // encoded as "%2C", so "a,b" stays one item.
    url += "&venv_selection=[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) url += ',';
      AppendShowWsidValue(url, items[i]);
    }
    url += ']';
  }
  url += "&cm=1";
  return url;
}

}  // namespace KroBase
