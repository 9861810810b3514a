// Server URIs, argument texts and file parameters from outside: domain hrefs never carry user
// information and are stable when read again, canonical arguments are canonical, WSIDs split back
// into their head, and nothing reads beyond its text.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "fuzz/fuzzcheck.h"

using namespace KroBase;

namespace {

// An empty href passes, since it means no domain was found. Any other must have a scheme, end in a
// slash and survive a second reading.
void CheckDomainHref(const AnsiStr& href) {
  if (href.GetLen() == 0) return;
  const std::string text(href.GetStr(), href.GetLen());
  FUZZ_CHECK(text.back() == '/');
  const size_t scheme = text.find("://");
  FUZZ_CHECK(scheme != std::string::npos && scheme > 0);
  const size_t pathStart = text.find('/', scheme + 3);
  // An "@" is user information only in front of the path's first slash; behind it, it is an
  // ordinary path character and allowed.
  FUZZ_CHECK(text.find('@', scheme + 3) >= pathStart || text.find('@', scheme + 3) == std::string::npos);
  FUZZ_CHECK(DomainHrefFromUri(UriReference(href)) == href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The input has no terminator of its own, so the length is capped at size as well as at the
  // first NUL.
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const AnsiStr text(input.c_str());
  const UriReference uri(text);

  CheckDomainHref(DomainHrefFromUri(uri));

  const AnsiStr canonical = DomainHrefArgsCanonical(text);
  // Canonical form is a fixed point: a second pass over its own result must change nothing.
  FUZZ_CHECK(DomainHrefArgsCanonical(canonical) == canonical);

  datetime stamp{};
  AnsiStr tail, name;
  const AnsiStr head = WsidHeadFromUri(uri, &stamp, &tail, 0, &name);
  const AnsiStr wsid = WsidFromUri(uri);
  // The head is reached three ways, straight from the URI, from the joined WSID and by splitting,
  // and all must agree.
  FUZZ_CHECK(WsidHeadFromWsid(wsid) == head);
  if (head.GetLen() == 0) FUZZ_CHECK(wsid.GetLen() == 0);
  // SplitWSID cuts its first argument down to the head in place, so it gets a copy and wsid stays
  // whole for the calls below.
  AnsiStr split = wsid;
  AnsiStr rest;
  SplitWSID(split, rest);
  FUZZ_CHECK(split == head);
  (void)IsComplexWSID(wsid);

  (void)MakeOriginUri(text);
  (void)MakePartUri(text, 7, name, "docx", size % 2 ? "sub" : nullptr);
  (void)MakeLinkUri("https://h/", wsid);
  (void)MakeCallUri("https://h/", text, text, text);
  (void)MoronicParameter2FileName(text, true);
  (void)MoronicParameter2FileName(text, false);
  (void)IsPublicCloudHref(uri);
  (void)GetWSDisplayname(text);

  TextList segments;
  DomainReference::MakePath(uri, segments);
  const TextList none;
  DomainReference reference(text, "", none, none);
  // The static path reader and the constructor take the same address and must find equally many
  // segments; the reference must then contain its own location.
  FUZZ_CHECK(reference.GetSegments().GetCount() == segments.GetCount());
  FUZZ_CHECK(reference.ContainsUri(reference.GetHost(), segments));
  return 0;
}
