// The AnsiStr and AnsiChar forms that take the wide types: UTF-16 held in a WideStr, a WideSubStr
// view or a WideChar, converted to UTF-8 or into a code page exactly as the 16-bit text forms do.
// A WideStr passes its length, so its text is not counted a second time.
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widechar.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

// ---- AnsiStr ------------------------------------------------------------------------------------

AnsiStr::AnsiStr(const WideStr& text) : AnsiStr(text.GetStr(), text.GetLen()) {}
AnsiStr::AnsiStr(const WideSubStr& text) : AnsiStr(text.GetStr(), text.GetLen()) {}
AnsiStr::AnsiStr(const WideChar& c) : AnsiStr(c.GetChar()) {}
AnsiStr::AnsiStr(bool b, UINT codePage, const WideStr& text) : AnsiStr(b, codePage, text.GetStr(), text.GetLen()) {}
AnsiStr::AnsiStr(bool b, UINT codePage, const WideSubStr& text)
    : AnsiStr(b, codePage, text.GetStr(), text.GetLen()) {}
AnsiStr::AnsiStr(bool b, UINT codePage, const WideChar& c) : AnsiStr(b, codePage, c.GetChar()) {}

AnsiStr& AnsiStr::operator=(const WideStr& text) {
  AnsiStrImp::Create(imp_, text.GetStr(), text.GetLen());
  return *this;
}

AnsiStr& AnsiStr::operator=(const WideSubStr& text) {
  AnsiStrImp::Create(imp_, text.GetStr(), text.GetLen());
  return *this;
}

AnsiStr& AnsiStr::operator=(const WideChar& c) { return *this = c.GetChar(); }

AnsiStr& AnsiStr::Append(const WideStr& text) { return AppendWide(text.GetStr(), text.GetLen()); }

// ---- AnsiChar -----------------------------------------------------------------------------------

AnsiChar::AnsiChar(const WideChar& c) : AnsiChar(c.GetChar()) {}
AnsiChar::AnsiChar(const WideStr& text) : AnsiChar(text.GetStr()) {}
AnsiChar::AnsiChar(bool b, UINT codePage, const WideChar& c) : AnsiChar(b, codePage, c.GetChar()) {}
AnsiChar::AnsiChar(bool b, UINT codePage, const WideStr& text) : AnsiChar(b, codePage, text.GetStr()) {}

}  // namespace QivGuiBase
