// URI references of any bytes: every present view lies inside the text, the views put together in
// order give the text back, the host and port lie inside the authority, and GetHost never gives a
// host holding a delimiter that would end it or a control byte.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/uri.h"

using namespace QivGuiBase;

namespace {

bool Inside(const UriReference::Part& part, const char* start, const char* end) {
  if (!part.IsPresent()) return part.GetLen() == 0;
  return part.GetPointer() >= start && part.GetPointer() + part.GetLen() <= end;
}

std::string Str(const UriReference::Part& part) { return std::string(part.GetPointer(), part.GetLen()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  // The text ends at its first NUL, as every AnsiStr does.
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const AnsiStr text(input.c_str());
  const UriReference uri(text);
  // The object keeps its own reference: its views point into the text it shares.
  const char* begin = text.GetStr();
  const char* end = begin + text.GetLen();
  for (const UriReference::Part* part : {&uri.Scheme(), &uri.Path(), &uri.Authority(), &uri.Host(), &uri.Port(),
                                         &uri.Query(), &uri.Fragment()})
    FUZZ_CHECK(Inside(*part, begin, end));
  FUZZ_CHECK(uri.Path().IsPresent());

  std::string whole;
  if (uri.Scheme().IsPresent()) whole += Str(uri.Scheme()) + ":";
  if (uri.Authority().IsPresent()) whole += "//" + Str(uri.Authority());
  whole += Str(uri.Path());
  if (uri.Query().IsPresent()) whole += "?" + Str(uri.Query());
  if (uri.Fragment().IsPresent()) whole += "#" + Str(uri.Fragment());
  FUZZ_CHECK(whole == input);

  const UriReference::Part& authority = uri.Authority();
  if (uri.Host().IsPresent()) {
    FUZZ_CHECK(authority.IsPresent());
    FUZZ_CHECK(Inside(uri.Host(), authority.GetPointer(), authority.GetPointer() + authority.GetLen()));
    FUZZ_CHECK(memchr(uri.Host().GetPointer(), '@', uri.Host().GetLen()) == nullptr);
  }
  if (uri.Port().IsPresent()) {
    FUZZ_CHECK(uri.Host().IsPresent());
    for (unsigned i = 0; i < uri.Port().GetLen(); ++i)
      FUZZ_CHECK(uri.Port().GetPointer()[i] >= '0' && uri.Port().GetPointer()[i] <= '9');
  }
  const AnsiStr host = uri.GetHost();
  FUZZ_CHECK(strpbrk(host.GetStr(), "@/?#\\") == nullptr);
  for (unsigned i = 0; i < host.GetLen(); ++i) FUZZ_CHECK(static_cast<unsigned char>(host.GetStr()[i]) >= 0x20);
  return 0;
}
