// The small services of the user context: see lentservices.h.
#include "clients/online/wincx/base/lentservices.h"

#include <cctype>
#include <cstring>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

bool IsIdentifierStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}
bool IsIdentifierPart(char c) { return IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void AppendCommandLineNumber(AnsiStr& line, uint32_t number) {
  AppendCommandLineArgument(line, QivGuiBase::FmtArgs("%u", static_cast<unsigned>(number)));
}

void AppendCommandLineUHyper(AnsiStr& line, uint64_t number) {
  AppendCommandLineArgument(line, QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(number)));
}

namespace {

// The DWORD of the machine policy, when it exists.
bool ReadBandwidthPolicy(bool download, DWORD& value) {
  const KroBase::PolicyValue policy(download ? "DOWNLOAD_KBSEC" : "UPLOAD_KBSEC");
  if (!policy.GetKey().IsValueName(AnsiStr(""), policy.GetName())) return false;
  value = static_cast<DWORD>(policy.GetKey().Read(AnsiStr(""), policy.GetName(), 0u, true));
  return true;
}

}  // namespace

DWORD GetBandwidthLimit(bool download) {
  DWORD policy = 0;
  if (ReadBandwidthPolicy(download, policy)) return policy;
  return static_cast<DWORD>(KroBase::ScopedKeyLegacy().Read(
      AnsiStr(""), AnsiStr(download ? "BandwidthLimitDownload" : "BandwidthLimitUpload"), 0u, true));
}

bool IsBandwidthLimited(bool download) {
  DWORD policy = 0;
  if (ReadBandwidthPolicy(download, policy)) return policy != 0;
  return KroBase::ScopedKeyLegacy().Read(
             AnsiStr(""), AnsiStr(download ? "BandwidthLimitedDownload" : "BandwidthLimitedUpload"), 0u, true) != 0;
}

void FormatTextNumbers(uint32_t textNumber, uint32_t first, uint32_t second, TextNumberRecord& record) {
  record.flags = kTextNumberFlags;
  const AnsiStr text = GetText(static_cast<int32_t>(textNumber), AnsiStr(""));
  const AnsiStr one = QivGuiBase::FmtArgs("%u", static_cast<unsigned>(first));
  if (second == 0) {
    record.text = FillText(text, {one});
  } else {
    record.text = FillText(text, {one, QivGuiBase::FmtArgs("%u", static_cast<unsigned>(second))});
  }
}

void NotifyShellChange(const AnsiStr& path, bool created) {
  if (path.GetLen() == 0) return;
  const QivGuiBase::WideStr wide(path);
  SHChangeNotify(created ? SHCNE_CREATE : SHCNE_DELETE, SHCNF_PATHW, wide.GetStr(), nullptr);
}

void ClearStaleRecentMarker(const QivGuiBase::Registry& entryKey, const AnsiStr& entryName) {
  const AnsiStr recent = entryKey.Read(AnsiStr(""), AnsiStr("recent"), AnsiStr(""));
  const char* text = recent.GetStr();
  if (text[0] != '!') return;
  const char* end = text + 1;
  while (*end != 0 && *end != ' ') ++end;
  const AnsiStr rest(text + 1, static_cast<unsigned>(end - text - 1));
  if (rest == entryName || rest == AnsiStr("create")) entryKey.Delete(AnsiStr(""), AnsiStr("recent"));
}

bool IsDottedIdentifier(const AnsiStr& name) {
  const char* at = name.GetStr();
  if (*at == 0) return false;
  for (;;) {
    if (!IsIdentifierStart(*at)) return false;
    while (IsIdentifierPart(*at)) ++at;
    if (*at == 0) return true;
    if (*at != '.') return false;
    ++at;
  }
}

bool IsSafeScriptCall(const AnsiStr& function, const AnsiStr& argument) {
  if (!IsDottedIdentifier(function) || argument.GetLen() == 0) return false;
  // Inside brackets any JSON value parses, and a text that closes the call early or carries a second
  // value does not make an array of exactly one element.
  QivGuiBase::Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(AnsiStr("[") + argument + "]", value, error)) return false;
  return value.GetType() == QivGuiBase::VAL_VEC && value.GetVec().GetCount() == 1;
}

bool SplitScriptAddress(const AnsiStr& address, AnsiStr& window, AnsiStr& callback, AnsiStr& function) {
  const char* text = address.GetStr();
  if (text[0] != '*') return false;
  const char* second = std::strchr(text + 1, '*');
  if (second == nullptr) return false;
  window = AnsiStr(text + 1, static_cast<unsigned>(second - text - 1));
  const char* third = std::strchr(second + 1, '*');
  if (third == nullptr) {
    callback = AnsiStr("");
    function = AnsiStr(second + 1);
  } else {
    callback = AnsiStr(second + 1, static_cast<unsigned>(third - second - 1));
    function = AnsiStr(third + 1);
  }
  return true;
}

}  // namespace CX
