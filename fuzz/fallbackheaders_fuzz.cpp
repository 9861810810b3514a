// The header block that the fallback client's back end gives for an answer, any bytes: every entry
// has a name without colon or line break, and a value without line break or surrounding blanks.
#include <cstdint>
#include <cstring>

#include "clients/online/wincx/server/cxfallback.h"
#include "fuzz/fuzzcheck.h"

namespace {

bool HasAny(const QivGuiBase::AnsiStr& text, const char* bytes) {
  for (unsigned i = 0; i < text.GetLen(); ++i)
    if (std::strchr(bytes, text.GetStr()[i]) != nullptr && text.GetStr()[i] != '\0') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const QivGuiBase::AnsiStr text(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
  QivGuiBase::KVMap headers;
  CX::ParseFallbackResponseHeaders(text, headers);
  QivGuiBase::Array<QivGuiBase::AnsiStr> keys = headers.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = headers.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const QivGuiBase::AnsiStr& name = keys[static_cast<int>(i)];
    FUZZ_CHECK(name.GetLen() > 0);
    FUZZ_CHECK(!HasAny(name, ":\r\n"));
    const QivGuiBase::AnsiStr value = values[static_cast<int>(i)].GetStr();
    FUZZ_CHECK(!HasAny(value, "\r\n"));
    if (value.GetLen() > 0) {
      const char firstByte = value.GetStr()[0], lastByte = value.GetStr()[value.GetLen() - 1];
      FUZZ_CHECK(firstByte != ' ' && firstByte != '\t' && lastByte != ' ' && lastByte != '\t');
    }
  }
  return 0;
}
