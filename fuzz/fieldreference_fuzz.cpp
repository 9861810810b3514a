// Field references of bound XPaths over any text, and legacy-field dictionaries over any name and
// value: a rewrite keeps the field prefix, puts its reference right behind it and names no more than
// the XPath held plus the related-object form; a field's string value ends its lines in CR LF only.
#include <algorithm>
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/source/tpoffice/docidentity.h"
#include "qiv/etc/tp/source/tpoffice/legacyfield.h"

using QivGuiBase::AnsiStr;

namespace {

constexpr char kFuzzPrefix[] = "/*[name()='f:fields']/*[name()='f:record']/*[name()='f:field' and @ref='";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Bytes in(data, size);
  const bool prefixed = in.Flag();
  std::string text(reinterpret_cast<const char*>(data), size);
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  const std::string xpath = prefixed ? kFuzzPrefix + text : text;

  QivGuiBase::KVMap heads;
  heads.Set("a", QivGuiBase::Val("b"));
  QivGuiBase::KVMap table;
  table.Set("_", QivGuiBase::Val(heads));
  AnsiStr reference;
  AnsiStr rewritten;
  if (QivTP::ComAddIn::RewriteFieldReference(AnsiStr(xpath.c_str()), table, reference, rewritten)) {
    const std::string out(rewritten.GetStr(), rewritten.GetLen());
    const std::string ref(reference.GetStr(), reference.GetLen());
    FUZZ_CHECK(out.rfind(kFuzzPrefix, 0) == 0);
    FUZZ_CHECK(out.compare(sizeof(kFuzzPrefix) - 1, ref.size(), ref) == 0);
    FUZZ_CHECK(out.size() <= xpath.size() + 21 + ref.size());
  }

  QivGuiBase::KVMap field;
  field.Set("name", QivGuiBase::Val(text.substr(0, text.size() / 2).c_str()));
  field.Set("value", QivGuiBase::Val(text.substr(text.size() / 2).c_str()));
  QivTP::LegacyField legacy;
  legacy.Init(field);
  if (legacy.value.GetType() == QivGuiBase::VAL_STR) {
    const AnsiStr value = legacy.value.GetStr();
    const char* v = value.GetStr();
    for (unsigned k = 0; k < value.GetLen(); ++k) {
      if (v[k] == '\r') FUZZ_CHECK(k + 1 < value.GetLen() && v[k + 1] == '\n');
      if (v[k] == '\n') FUZZ_CHECK(k > 0 && v[k - 1] == '\r');
    }
  }
  return 0;
}
