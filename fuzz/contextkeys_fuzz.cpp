// Key texts of outside hrefs, user ids and workspace ids: every key is one registry key name and one
// directory name, never empty, never climbing or nesting, and the domain key holds only its brackets
// and escaped, lower-case text.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/kro/base/context/contextkeys.h"
#include "fuzz/fuzzcheck.h"

using namespace KroBase;

namespace {

bool IsUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
}

void CheckDomainKey(const AnsiStr& key) {
  const std::string text(key.GetStr(), key.GetLen());
  FUZZ_CHECK(text.size() >= 2 && text[0] == '[');
  const size_t close = text.find(']');
  FUZZ_CHECK(close != std::string::npos);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      FUZZ_CHECK(i + 2 < text.size());
      FUZZ_CHECK(std::strchr("0123456789abcdef", text[i + 1]) != nullptr && text[i + 1] != 0);
      FUZZ_CHECK(std::strchr("0123456789abcdef", text[i + 2]) != nullptr && text[i + 2] != 0);
      i += 2;
      continue;
    }
    FUZZ_CHECK(IsUnreserved(c) || std::strchr("[]{}()", c) != nullptr);
  }
}

// A name that stays one name below its parent.
void CheckFlatKey(const AnsiStr& key, bool slashAllowed) {
  FUZZ_CHECK(key.GetLen() > 0);
  for (unsigned i = 0; i < key.GetLen(); ++i) {
    const auto c = static_cast<unsigned char>(key.GetStr()[i]);
    FUZZ_CHECK(c >= 0x20 && c != '\\');
    if (!slashAllowed) FUZZ_CHECK(c != '/');
  }
  FUZZ_CHECK(key.GetLen() == std::strlen(key.GetStr()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const AnsiStr text(input.c_str());
  CheckDomainKey(MakeDomainKey(text));
  CheckFlatKey(MakeObjectKey(text), false);
  CheckFlatKey(MakeWsidKey(text), false);
  // The deprecated key is split at every slash before its parts are written.
  CheckFlatKey(MakeDeprecatedKey(text), false);
  // A key made of a key is the same key: nothing is escaped twice.
  const AnsiStr object = MakeObjectKey(text);
  if (object.Find('.') == object.GetLen() && object.Find(':') == object.GetLen() && object.Find('@') == object.GetLen() &&
      !object.HasPrefix("QOZ"))
    FUZZ_CHECK(MakeObjectKey(object) == object);
  return 0;
}
