// The kept URL arguments: see domainargs.h.
#include "clients/online/wincx/base/domainargs.h"

#include <cstring>
#include <string>

namespace CX {

namespace {

// Cuts an argument string at "&" and joins again the items whose unescaped, lower-cased name is on
// a fixed list. Names are compared after unescaping, but the item is appended as it came, so
// "%67x=1" stays "%67x=1".
bool IsKeptName(const QivGuiBase::AnsiStr& name) {
  if (name.GetLen() != 2) return false;
  std::string lower(name.GetStr(), 2);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "gx" || lower == "qz" || lower == "sx" || lower == "ux" || lower == "xx";
}

}  // namespace

QivGuiBase::AnsiStr FilterDomainHrefArgs(const QivGuiBase::AnsiStr& args) {
  QivGuiBase::AnsiStr result("");
  QivGuiBase::SliceIterator items(args, QivGuiBase::AnsiStr("&"));
  while (items.ToNext()) {
    const QivGuiBase::AnsiStr& item = items.GetSlice();
    const char* equals = strchr(item.GetStr(), '=');
    // The first "=" ends the name: "gx=a=b" has nameLength 2, and "=gx" has 0 and is dropped.
    const unsigned nameLength = equals == nullptr ? item.GetLen() : static_cast<unsigned>(equals - item.GetStr());
    if (!IsKeptName(QivGuiBase::UnEscapeURL(QivGuiBase::AnsiStr(item.GetStr(), nameLength)))) continue;
    if (result.GetLen() != 0) result.Append("&");
    result.Append(item);
  }
  return result;
}

}  // namespace CX
