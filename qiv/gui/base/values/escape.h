// Preparing UTF-8 text for another syntax (HTML, XML, URLs, window labels, quoted and escaped
// forms) and checking and repairing its encoding.
//
// A character is a lead byte with the continuation bytes (0x80 to 0xBF) that follow it. Ill-formed
// UTF-8 is no error for the escaping functions: what they cannot decode they copy byte for byte.
// Arguments are never changed. The reverse operations are in quote.h.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Puts escape before every character whose first byte is escape or one of the bytes of chars.
QIVGUI_API AnsiStr Escape(const AnsiStr& text, const AnsiStr& chars, char escape);
// & < > " and ' as entities; everything else copied.
QIVGUI_API AnsiStr EscapeHTML(const AnsiStr& text);
// With entities, every non-ASCII character becomes an entity (a name from the table when names is
// set and the table has one, else a lower-case hexadecimal reference) and ASCII, markup included,
// stays as it is; without, the one-argument form.
QIVGUI_API AnsiStr EscapeHTML(const AnsiStr& text, bool entities, bool names);
// XML character escaping; control characters other than TAB, LF and CR become U+FFFD.
QIVGUI_API AnsiStr EscapeXML(const AnsiStr& text);
// Percent-encoding of every byte but A-Z a-z 0-9 - . _ ~ (upper-case digits).
QIVGUI_API AnsiStr EscapeURL(const AnsiStr& text);
// The narrow form for a server's object id inside an address: only what would change the address
// (& ? # / % and the blank), control bytes and bytes of 0x80 and above are percent-encoded, so an
// ordinary id keeps its exact bytes.
QIVGUI_API AnsiStr EscapeURLId(const AnsiStr& text);
// Doubles every ampersand so that a label shows it instead of taking it as the accelerator mark.
QIVGUI_API AnsiStr EscapeLabel(const AnsiStr& text);

// open, the text with escape put before every character that begins with escape, open or close,
// then close. A close of 0 is open's partner (see GetClosingQuote); an open or close of 0 is not
// written.
QIVGUI_API AnsiStr ExtendedEscapeQuote(const AnsiStr& text, char open, char close, char escape);
// The reverse: a text that begins with open and ends with close loses both and is unescaped;
// with open and close both 0 (and an escape) the whole text is unescaped; any other text is
// returned as it is.
QIVGUI_API AnsiStr ExtendedEscapeUnQuote(const AnsiStr& text, char open, char close, char escape);
QIVGUI_API AnsiStr ExtendedQuote(const AnsiStr& text);
QIVGUI_API AnsiStr ExtendedQuote(const AnsiStr& text, char open, char close);
// A text that begins with a double quote or an apostrophe is unquoted with it and the backslash;
// any other text is returned as it is.
QIVGUI_API AnsiStr ExtendedUnQuote(const AnsiStr& text);
QIVGUI_API AnsiStr ExtendedUnQuote(const AnsiStr& text, char open, char close);

// Well-formed UTF-8 in the strict sense (no overlong forms, no surrogates, nothing above
// U+10FFFF). The first form reads up to the NUL (a null text is invalid); the second exactly
// length bytes, a NUL counting as an ordinary character.
QIVGUI_API bool IsValidUTF8(const char* text);
QIVGUI_API bool IsValidUTF8(const char* text, unsigned long long length);
// Replaces every byte that begins no well-formed character by replacement, or drops it when
// replacement is 0; true when nothing had to be replaced. The first form repairs in place and
// terminates the text at its new end (a null text gives false).
QIVGUI_API bool EnsureUTF8(char* text, char replacement);
QIVGUI_API AnsiStr EnsureUTF8(const AnsiStr& text, char replacement);
// The same with every such byte replaced by U+FFFD, so that the repaired text says where something
// was lost and stays valid UTF-8 for every reader.
QIVGUI_API AnsiStr EnsureUTF8(const AnsiStr& text);
// A copy in which invalid bytes and control characters (but TAB, LF and CR) are U+FFFD.
QIVGUI_API AnsiStr EnsurePrintableUTF8(const AnsiStr& text);

// Appends the entity of one code point: the table's name when names is set and the table has
// one, else "&#x" with lower-case hexadecimal digits and ";".
QIVGUI_API void Char2HTMLEntity(AnsiStr& output, unsigned codePoint, bool names);
// Decodes the reference at cursor (which must point to an ampersand) into output and moves the
// cursor past it; false, with the cursor unmoved, when it is no numeric reference nor a name of the
// table closed by ";". limit is the end of the text (its NUL when null).
QIVGUI_API bool HTMLEntity2Char(AnsiStr& output, const char*& cursor, const char* limit = nullptr);

// The entity table: code points with their case-sensitive names, ordered by code point.
struct HtmlEntityRow {
  unsigned codePoint;
  const char* name;
};
QIVGUI_API const HtmlEntityRow* GetHtmlEntityTable(unsigned& count);

}  // namespace QivGuiBase
