// The two small readers of HTTP texts: the status line of a response (also the status lines inside
// WebDAV multistatus bodies) and a URI reference split into views of its components.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/system/version.h"

namespace QivGuiBase {

class QIVGUI_API HttpStatusLine {
 public:
  // Version 0.0.0.0, code 0, reason and error text empty.
  void Clear();
  // "HTTP", "/", the version, a blank, a code from 100 to 599 and the reason (trimmed). On failure
  // every field but the error text is cleared; the error text is one of "Missing status line" (an
  // empty line, alone), "Invalid status line", "Missing HTTP version", "Missing status code",
  // "Invalid status code", "Invalid HTTP version", each followed by ": " and the line (from 51
  // bytes on, its first 44 bytes and " (...)").
  bool Parse(const AnsiStr& line);

  const Version& GetVersion() const { return version_; }
  unsigned GetStatusCode() const { return statusCode_; }
  const AnsiStr& GetReason() const { return reason_; }
  const AnsiStr& GetError() const { return error_; }

 private:
  bool Fail(const char* message, const AnsiStr& line);

  Version version_;
  unsigned statusCode_ = 0;
  AnsiStr reason_;
  AnsiStr error_;
};

// A URI reference split into scheme, authority (with host and port), path, query and fragment,
// without copying: each component is a view into the reference's text, which the object keeps.
//
// What a/b/c gives: a relative reference without a scheme that does not begin with "/", "?" or "#"
// is all path (here "a/b/c"), as is the rest after a scheme's colon without "//" ("x:a/b" has the
// path "a/b").
//
// The host: an authority with one "@" has its host after it; an authority with more than one "@" has
// no host and no port, since transports disagree on which "@" ends the user part. GetHost resolves
// %XX escapes but gives the empty text when one of them stands for ":", "/", "?", "#", "[", "]",
// "@", "\", a control byte or NUL, when an escape is broken, when the host holds a control byte, or
// when the authority holds a backslash (which some readers take for a slash): such a host would
// name another server than the one a transport reading the text connects to. Literal brackets and
// colons stay ("x://[::1]:443/" gives "[::1]"). Callers that check a host must connect with the host
// this object gives, not with one another parser reads from the same text.
class QIVGUI_API UriReference {
 public:
  // A view: a missing component has a null pointer, an empty but present one (the query of "x://h?")
  // a pointer and length 0.
  class QIVGUI_API Part {
   public:
    bool IsPresent() const { return text_ != nullptr; }
    const char* GetPointer() const { return text_; }
    unsigned GetLen() const { return len_; }
    AnsiStr Get() const;       // as it stands
    AnsiStr GetValue() const;  // %XX escapes resolved

   private:
    friend class UriReference;
    const char* text_ = nullptr;
    unsigned len_ = 0;
  };

  explicit UriReference(const AnsiStr& text);

  AnsiStr GetScheme() const { return scheme_.Get(); }
  AnsiStr GetAuthority() const { return authority_.Get(); }
  AnsiStr GetPath() const { return path_.Get(); }
  AnsiStr GetQuery() const { return query_.Get(); }
  AnsiStr GetFragment() const { return fragment_.Get(); }
  // The host with its escapes resolved; empty when it has none or an escape is refused (see above).
  AnsiStr GetHost() const;

  const Part& Scheme() const { return scheme_; }
  const Part& Path() const { return path_; }
  const Part& Authority() const { return authority_; }
  const Part& Host() const { return host_; }
  const Part& Port() const { return port_; }
  const Part& Query() const { return query_; }
  const Part& Fragment() const { return fragment_; }

 private:
  AnsiStr text_;
  Part scheme_;
  Part path_;
  Part authority_;
  Part host_;
  Part port_;
  Part query_;
  Part fragment_;
};

}  // namespace QivGuiBase
