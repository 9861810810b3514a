// Texts of OLE data transfer turned into UTF-8: global-memory texts in UTF-16 or in the system's ANSI
// code page, zero-separated text lists and the file lists of a drop (DROPFILES); the word-wise
// shortening of long texts into labels; the shell's association strings of a file type; GUID texts;
// plain text escaped for HTML and RTF; and the URLs of the clipboard's HTML format and of Internet
// shortcut files.
//
// Texts in blocks are read up to their first zero, or to the block's end when it holds none. Lists
// are appended to at their end and have their iteration cursor reset when a function ends. None of
// these functions reports a message or traces.
#pragma once

#include "plat/com.h"
#include "plat/message.h"
#include "plat/oledata.h"
#include "plat/shlwapi.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Store;

// 8-bit text in the ANSI code page (GetText) or UTF-16 (GetTextW) of a block as UTF-8; false for a
// null or empty block or one that cannot be locked.
QIVTP_API bool GetText(AnsiStr& text, HGLOBAL block);
QIVTP_API bool GetTextW(AnsiStr& text, HGLOBAL block);
// Each zero-terminated text up to the first empty one; false only for a null pointer. The unsized
// forms are for lists the caller knows to be terminated; blocks go through the sized ones below.
QIVTP_API bool GetTextList(Store<AnsiStr>& list, const char* texts);
QIVTP_API bool GetTextList(Store<AnsiStr>& list, const char16_t* texts);
// The file list of a drop; false for a null drop, or pFiles 0 or not below size. Names are read only
// within size bytes.
QIVTP_API bool GetTextList(Store<AnsiStr>& list, const DROPFILES* drop, unsigned long long size);
// The same from a block (false for a block of 19 bytes or less), and a UTF-16 list from a block.
QIVTP_API bool GetTextListD(Store<AnsiStr>& list, HGLOBAL block);
QIVTP_API bool GetTextListW(Store<AnsiStr>& list, HGLOBAL block);
// The same from the bytes of a block (the UTF-16 form reads whole characters only).
QIVTP_API bool GetTextListW(Store<AnsiStr>& list, const void* bytes, unsigned long long size);

// The whole words of text that fit into maximum bytes, up to a sentence end past a third of the
// length; with mark, a result below minimum bytes becomes empty and a cut text that did not end at
// a sentence end gets " (...)". longer marks the text as cut from the start.
QIVTP_API AnsiStr GetShortenedText(const AnsiStr& text, unsigned maximum, unsigned minimum, bool longer, bool mark);

// The association string of the kind for an extension (with its dot), a ProgID, a URL scheme, or
// "/" for folders; empty when the type is empty or the shell has none.
QIVTP_API AnsiStr TypeGetString(const AnsiStr& type, ASSOCSTR what);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
struct QIVTP_API GuidStr {
  static AnsiStr Get(const GUID& guid);
};
struct QIVTP_API GuidWideStr {
  static QivGuiBase::WideStr Get(const GUID& guid);
};

// Line breaks (CR, LF, CR LF, LF CR) become "<br />"; the five markup characters their references.
QIVTP_API AnsiStr EscapeHtml(const char* text);
QIVTP_API AnsiStr EscapePlain(const char* text);
// RTF body text: line breaks become "\par ", backslashes and braces are escaped, bytes from 0x80 on
// become \'hh each.
QIVTP_API AnsiStr EscapeRich(const char* text);
// Two lower-case hexadecimal digits, high nibble first.
QIVTP_API void AppendHex(AnsiStr& text, unsigned char byte);

// The trimmed href of every A tag of the HTML format's fragment (the whole block when its header's
// offsets do not fit it); true when one was appended.
QIVTP_API bool UrlStringsFromHtml(const char* data, unsigned long long size, Store<AnsiStr>& urls);
// The URL of an Internet shortcut ("[InternetShortcut]", then "URL=..."); true when it was appended.
QIVTP_API bool UrlStringsFromText(const char* data, unsigned long long size, Store<AnsiStr>& urls);

}  // namespace QivTP
