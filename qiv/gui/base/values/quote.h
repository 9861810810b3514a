// Putting texts between quote characters and taking the quotes off again, and undoing the escapes
// of several text formats: a one-character escape, HTML and XML character references, the
// ampersand markers of menu and button labels, and URL percent escapes.
//
// Texts are UTF-8; markers are only found at the start of a character (a byte and the continuation
// bytes 0x80 to 0xBF after it). Each function scans once: what a replacement puts in is never
// looked at again (&amp;lt; gives &lt;). Arguments are never changed; what cannot be read is copied
// unchanged. Where nothing changes the result may share the argument's body.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// A close of 0 stands for the partner of open: ")" for "(", ">" for "<", "]" for "[", "}" for "{",
// open itself for any other character.
QIVGUI_API char GetClosingQuote(char open, char close);

// open, the text, close; nothing inside is escaped or doubled.
QIVGUI_API AnsiStr SimpleQuote(const AnsiStr& text);
QIVGUI_API AnsiStr SimpleQuote(const AnsiStr& text, char open, char close);
// The text between the quotes when it is at least two bytes long, begins with open and its last
// character begins with close; otherwise the text itself. The one-argument form takes a leading
// double quote or apostrophe as both quotes.
QIVGUI_API AnsiStr SimpleUnQuote(const AnsiStr& text);
QIVGUI_API AnsiStr SimpleUnQuote(const AnsiStr& text, char open, char close);

// Removes every escape character and copies the character after it as it is (a^^b gives a^b with
// the circumflex); an escape at the very end is dropped.
QIVGUI_API AnsiStr UnEscape(const AnsiStr& text, char escape);

// Resolves "&amp;", "&lt;", "&gt;" and "&quot;" only; every other ampersand stays.
QIVGUI_API AnsiStr UnEscapeHTML(const AnsiStr& text);
// With all, numeric references and the named references of the HTML entity table are resolved as
// well; an ampersand that begins no known reference stays as text.
QIVGUI_API AnsiStr UnEscapeHTML(const AnsiStr& text, bool all);
// The five XML entities and numeric references.
QIVGUI_API AnsiStr UnEscapeXML(const AnsiStr& text);
// Drops the accelerator markers of a label: "&&" gives "&", a single "&" goes.
QIVGUI_API AnsiStr UnEscapeLabel(const AnsiStr& text);
// Resolves %XX escapes (a plus sign stays). A "%" without two bytes after it ends the result there
// and stores "Invalid escape sequence '...'" as the thread's error message; a "%" whose two bytes
// are not both hexadecimal digits stores "Invalid base16 character '.'" and is copied with them
// unchanged.
QIVGUI_API AnsiStr UnEscapeURL(const AnsiStr& text);

// Reads one numeric character reference at text, which must begin with "&#": decimal digits, or
// hexadecimal ones after "x" or "X", up to a ";" (taken in) or the end of the text (limit, or the
// NUL when limit is null). Fails on any other character, on no digits, on 0 and above 0x10FFFF. On
// success end (when given) points behind the reference.
QIVGUI_API bool ReadNumericCharRef(const char* text, unsigned& codePoint, const char** end,
                                   const char* limit = nullptr);
inline bool ParseCharRef(const char* text, unsigned& codePoint, const char** end = nullptr,
                         const char* limit = nullptr) {
  return ReadNumericCharRef(text, codePoint, end, limit);
}

}  // namespace QivGuiBase
