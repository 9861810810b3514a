#include "clients/kro/base/context/contextkeys.h"

#include <cstdio>

#include "clients/kro/base/names/clientnames.h"
#include "clients/scope/kt/scope.h"

namespace KroBase {

using QivGuiBase::SliceIterator;

namespace {

// Percent escapes with lower-case hexadecimal digits, as the domain key writes them.
void AppendEscaped(AnsiStr& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '%';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// Appends the part with the bytes that would nest keys or directories escaped. A '%' stays literal, so
// every id without such bytes keeps the key it always had.
void AppendKeyPart(AnsiStr& out, const AnsiStr& part) {
  const char* text = part.GetStr();
  const unsigned length = part.GetLen();
  unsigned plain = 0;
  for (unsigned i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '\\' && byte != '/') continue;
    if (i > plain) out.Append(QivGuiBase::AnsiSubStr(text + plain, i - plain));
    AppendEscaped(out, byte);
    plain = i + 1;
  }
  if (length > plain) out.Append(QivGuiBase::AnsiSubStr(text + plain, length - plain));
}

AnsiStr Lower(AnsiStr text) {
  text.ToLower();
  return text;
}

// Unescaped and escaped again: every escape in one spelling, every other byte but the unreserved ones
// escaped; then lower case, digits of the escapes included.
AnsiStr Normalised(const AnsiStr& text) { return Lower(QivGuiBase::EscapeURL(QivGuiBase::UnEscapeURL(text))); }

}  // namespace

AnsiStr MakeDomainKey(const AnsiStr& href) {
  // Broken escapes in the href leave a message behind; the key functions fail in no way.
  const DWORD lastError = GetLastError();
  const QivGuiBase::UriReference uri(href);
  AnsiStr key = "[";
  key += Normalised(uri.Host().Get());
  key += ']';
  const AnsiStr port = QivGuiBase::UnEscapeURL(uri.Port().Get());
  unsigned number = 0;
  if (port.GetLen() != 0 && QivGuiBase::Str2UInt(port, nullptr, &number, false, 0xFFFFFFFFu) == 0 && number != 0) {
    char digits[16];
    snprintf(digits, sizeof digits, "{%u}", number);
    key += digits;
  }
  SliceIterator slices(uri.Path().Get(), "/");
  while (slices.ToNext()) {
    const AnsiStr segment = QivGuiBase::UnEscapeURL(slices.GetSlice());
    if (segment.GetLen() == 0) continue;
    key += '(';
    key += Lower(QivGuiBase::EscapeURL(segment));
    key += ')';
  }
  SetLastError(lastError);
  return key;
}

AnsiStr MakeObjectKey(const AnsiStr& text) {
  AnsiStr key;
  SliceIterator slices(text, ".:@");
  unsigned index = 0;
  bool droppedHead = false;
  while (slices.ToNext()) {
    const AnsiStr& slice = slices.GetSlice();
    if (index == 0 && slice == "QOZ") {
      droppedHead = true;
    } else {
      if (index > 1 || (index == 1 && !droppedHead)) key += '-';
      AppendKeyPart(key, slice);
    }
    ++index;
  }
  if (key.GetLen() == 0) key = "#";
  return key;
}

AnsiStr MakeWsidKey(const AnsiStr& wsid) {
  AnsiStr key;
  SliceIterator slices(wsid, "$");
  bool first = true;
  while (slices.ToNext()) {
    if (first) {
      key += MakeObjectKey(slices.GetSlice());
      first = false;
    } else {
      key += '[';
      key += MakeObjectKey(slices.GetSlice());
      key += ']';
    }
  }
  if (key.GetLen() == 0) key = "#";
  return key;
}

AnsiStr MakeDeprecatedKey(const AnsiStr& href) {
  AnsiStr key;
  SliceIterator slices(href, "/");
  if (slices.ToNext()) {  // the scheme with its colon
    while (slices.ToNext()) {
      const AnsiStr& slice = slices.GetSlice();
      if (key.GetLen() != 0) key += '-';
      if (slice.GetLen() == 0) continue;
      SliceIterator parts(slice, ".:");
      bool firstPart = true;
      while (parts.ToNext()) {
        if (!firstPart) key += '-';
        firstPart = false;
        AppendKeyPart(key, Lower(parts.GetSlice()));
      }
    }
  }
  if (key.GetLen() == 0) key = "#";
  return key;
}

Registry GetCXRegistry(const AnsiStr& href, const AnsiStr& user) {
  Registry key(QivGuiBase::RegistryCompany);
  key.Append(GetCXProcessName());
  key.Append(MakeDomainKey(href));
  key.Append(MakeObjectKey(user));
  return key;
}

Registry GetINRegistry(const AnsiStr& href) {
  Registry key(QivGuiBase::RegistryCompany);
  key.Append(GetINProcessName());
  key.Append(MakeDomainKey(href));
  return key;
}

bool IsRelevantScope(const Registry& key) {
  const AnsiStr scope = key.Read("", "Scope", AnsiStr());
  if (scope.GetLen() != 0) return AnsiStr::Compare(scope, scope_techname != nullptr ? scope_techname : "", true) == 0;
  if (!scope_per_user) return false;
  return AnsiStr::Compare(key.Read("", "IsCloud", AnsiStr()), "true", true) == 0;
}

}  // namespace KroBase
