#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"

#include <cstring>

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

constexpr const char* kSecretMembers[] = {"password", "encodedKey", "encodedPrivateKey", "plainData", "plain",
                                          "encodedWrappedKey",
                                          "authztoken"};
constexpr const char* kLeftOut = "(left out)";

// The parser bounds the depth of what it reads; what the client writes is shallow.
Val Redacted(const Val& value) {
  if (value.GetType() == QivGuiBase::VAL_DIC) {
    const KVMap dictionary = value.GetDic();
    Array<AnsiStr> keys = dictionary.GetKeys();
    Array<Val> values = dictionary.GetValues();
    KVMap copy;
    for (unsigned i = 0; i < keys.GetCount(); ++i) {
      const AnsiStr& key = keys.Get(static_cast<int>(i));
      copy.Set(key, IsSecretMember(key) ? Val(kLeftOut) : Redacted(values.Get(static_cast<int>(i))));
    }
    return Val(copy);
  }
  if (value.GetType() == QivGuiBase::VAL_VEC) {
    Array<Val> elements = value.GetVec();
    Array<Val> copy;
    for (unsigned i = 0; i < elements.GetCount(); ++i) copy.Append(Redacted(elements.Get(static_cast<int>(i))));
    return Val(copy);
  }
  return value;
}

// The end of the first quoted secret member name in the line, or null.
const char* FindSecretName(const AnsiStr& line) {
  const char* first = nullptr;
  size_t firstLength = 0;
  for (const char* name : kSecretMembers) {
    const size_t length = std::strlen(name);
    for (const char* at = std::strchr(line.GetStr(), '"'); at != nullptr; at = std::strchr(at + 1, '"')) {
      if (std::strncmp(at + 1, name, length) == 0 && at[length + 1] == '"') {
        if (first == nullptr || at < first) {
          first = at;
          firstLength = length;
        }
        break;
      }
    }
  }
  return first == nullptr ? nullptr : first + firstLength + 2;
}

void TraceLines(const char* prefix, const AnsiStr& text, bool cutAtSecret) {
  QivGuiBase::LineIterator lines(text);
  unsigned number = 0;
  while (lines.ToNext()) {
    AnsiStr line = lines.GetLine();
    const char* cut = cutAtSecret ? FindSecretName(line) : nullptr;
    if (cut != nullptr) line = AnsiStr(line.GetStr(), static_cast<unsigned>(cut - line.GetStr())) + ": " + kLeftOut;
    CryptTrace(2, QivGuiBase::FmtArgs("%s[%02u] = %s", prefix, number, line.GetStr()));
    ++number;
    if (cut != nullptr) break;
  }
}

}  // namespace

void CryptTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVMIVDRA", __FILE__, __LINE__, text.GetStr());
}

bool IsSecretMember(const AnsiStr& name) {
  for (const char* secret : kSecretMembers) {
    if (std::strcmp(name.GetStr(), secret) == 0) return true;
  }
  return false;
}

void TraceJsonLines(const char* prefix, const AnsiStr& text, const Val* value) {
  if (value == nullptr) {
    TraceLines(prefix, text, true);
    return;
  }
  AnsiStr json;
  AnsiStr error;
  if (!QivGuiBase::Val2JSON(Redacted(*value), json, error, false)) {
    CryptTrace(2, QivGuiBase::FmtArgs("%s: %s", prefix, error.GetStr()));
    return;
  }
  TraceLines(prefix, json, false);
}

}  // namespace QivMivdra
