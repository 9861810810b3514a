// Command arguments: see commandargs.h.
#include "clients/online/wincx/base/commandargs.h"

#include <cctype>

namespace CX {

bool CommandArguments::GetNext(QivGuiBase::AnsiStr& text) {
  QivGuiBase::TokenIterator tokens(rest_, QivGuiBase::AnsiStr(""), false);
  if (!tokens.ToNext() || tokens.GetToken().GetLen() == 0) return false;
  const QivGuiBase::AnsiStr token = tokens.GetToken();
  // The token keeps its quotes, so it is the very text after the blanks that lead it.
  const char* start = rest_.GetStr();
  unsigned skip = 0;
  while (start[skip] != 0 && isspace(static_cast<unsigned char>(start[skip]))) ++skip;
  const unsigned used = skip + token.GetLen();
  rest_ = QivGuiBase::AnsiStr(used < rest_.GetLen() ? start + used : "");
  text = QivGuiBase::ExtendedUnQuote(token);
  return true;
}

bool CommandArguments::GetNextUInt(unsigned& number) {
  QivGuiBase::AnsiStr text;
  if (!GetNext(text)) return false;
  unsigned value = 0;
  const char* end = nullptr;
  if (text.GetLen() == 0 || QivGuiBase::Str2UInt(text.GetStr(), &end, &value, false, 10) != 0 || end == text.GetStr() ||
      *end != 0)
    return false;
  number = value;
  return true;
}

}  // namespace CX
