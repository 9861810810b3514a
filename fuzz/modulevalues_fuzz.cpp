// The JSON values of the module requests from outside: the first line is the vector of module
// requests, the rest the vector of their titles. A cause is one quoted value that shows at
// most 50 characters of the text; the joined titles stay within 99 characters and ", ..."; the
// requests' texts written as a wsids list read back as the same strings.
#include <cstdint>
#include <string>

#include "clients/office/modules/extraction.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/json.h"

using QivGuiBase::AnsiStr;

namespace {

bool ModuleSpecsQuiet(const char*) { return true; }

size_t ModuleSpecsChars(const AnsiStr& text) {
  size_t chars = 0;
  for (unsigned n = 0; n < text.GetLen(); ++n) chars += (static_cast<unsigned char>(text[n]) & 0xC0) != 0x80 ? 1 : 0;
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static const bool quiet = (QivGuiTrace::TraceSetStrHandler(&ModuleSpecsQuiet), true);
  (void)quiet;
  std::string raw(reinterpret_cast<const char*>(data), size);
  raw = raw.substr(0, raw.find('\0'));
  const size_t cut = raw.find('\n');
  const AnsiStr moduleSpecs(cut == std::string::npos ? raw.c_str() : raw.substr(0, cut).c_str());
  const AnsiStr titles(cut == std::string::npos ? "" : raw.substr(cut + 1).c_str());

  AnsiStr result;
  QivGuiBase::Array<QivGuiBase::Val> vector;
  const bool parsed = OxAddIn::ParseJsonVector(result, moduleSpecs, vector);
  FUZZ_CHECK(parsed == (result.GetLen() == 0));
  if (!parsed) {
    FUZZ_CHECK(result[0u] == '"' && result[result.GetLen() - 1] == '"');
    return 0;
  }
  KroBase::TextList texts;
  for (uint32_t n = 0; n < vector.GetCount(); ++n) {
    AnsiStr cause;
    const AnsiStr text = OxAddIn::GetVectorString(cause, vector, n);
    FUZZ_CHECK(text.GetLen() == 0 || cause.GetLen() == 0);
    if (cause.GetLen() == 0) texts.Append(text);
  }
  const AnsiStr json = OxAddIn::WsidsJson(texts);
  QivGuiBase::Val back;
  AnsiStr error;
  FUZZ_CHECK(QivGuiBase::JSON2Val(json, back, error));
  FUZZ_CHECK(back.GetType() == QivGuiBase::VAL_VEC);
  QivGuiBase::Array<QivGuiBase::Val> read = back.GetVec();
  FUZZ_CHECK(read.GetCount() == texts.GetCount());
  unsigned n = 0;
  for (auto* node = texts.Get(1); node != nullptr; node = node->next, ++n)
    FUZZ_CHECK(read.Get(static_cast<int>(n)).GetStr() == node->value);

  QivGuiBase::Array<QivGuiBase::Val> names;
  AnsiStr titleCause;
  if (OxAddIn::ParseJsonVector(titleCause, titles, names)) {
    OxAddIn::TitleJoiner joiner;
    AnsiStr ignored;
    for (uint32_t k = 0; k < names.GetCount(); ++k) joiner.Add(OxAddIn::GetVectorString(ignored, names, k));
    FUZZ_CHECK(ModuleSpecsChars(joiner.Text()) <= OxAddIn::kJoinedTitlesChars + 5);
  }
  return 0;
}
