// Text utilities used all over the system: trimming, filling to a width, the wildcard matcher,
// Soundex codes, emptiness tests and line input.
//
// White space is 0x09 to 0x0D and 0x20 only; nothing from 0x80 on is white space, so a no-break
// space survives trimming. 8-bit texts are UTF-8: widths count whole characters (a byte and the
// continuation bytes 0x80 to 0xBF after it). No function changes its argument.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/widestr.h"

struct IStream;
struct tagVARIANT;
struct tagSAFEARRAY;

namespace QivGuiBase {

// Trimming. When nothing is to be removed the result shares the argument's body, so the common case
// costs no copy; an empty result is the empty string.
// Leading and trailing white space.
QIVGUI_API AnsiStr CleanStr(const AnsiStr& text);
QIVGUI_API WideStr CleanStr(const WideStr& text);
// Trailing white space.
QIVGUI_API AnsiStr ClipStr(const AnsiStr& text);
QIVGUI_API WideStr ClipStr(const WideStr& text);
// Leading white space, then what ClipStrPunct removes; leading punctuation stays.
QIVGUI_API AnsiStr CleanStrPunct(const AnsiStr& text);
QIVGUI_API WideStr CleanStrPunct(const WideStr& text);
// The longest tail made only of white space and the characters ! , . : ; ?
QIVGUI_API AnsiStr ClipStrPunct(const AnsiStr& text);
QIVGUI_API WideStr ClipStrPunct(const WideStr& text);

// Filling to exactly width characters: the text is cleaned (CleanStr), cut to at most width
// characters and padded with spaces behind (left), in front (right) or both, the odd space going in
// front (center). A width of 0 gives the empty string.
QIVGUI_API AnsiStr AlignLeft(const AnsiStr& text, unsigned width);
QIVGUI_API AnsiStr AlignRight(const AnsiStr& text, unsigned width);
QIVGUI_API AnsiStr AlignCenter(const AnsiStr& text, unsigned width);

// Wildcard matching of NUL-terminated UTF-8 texts; a null text or pattern is the empty text.
//
// one matches exactly one character and any a run of characters (callers pass '_' and '%', as in
// SQL LIKE); 0 turns either off. Unless plain is set the pattern also knows:
//   \x      x as a literal (also the wildcards and the characters below)
//   [...]   one character of a set: ^ first negates, a-b is a range in byte (code point) order
//           without case folding, \ escapes; "[]" is an empty set, use \] for a bracket
//   (a|b)   alternatives, tried in order; the first one after which the rest of the pattern
//           matches is taken, even when a later one would use more of the text
// A | outside any group ends the pattern. Letters compare without regard to case when ignoreCase is
// set (ranges excepted).
//
// This form is true when the whole pattern matched a beginning of the text; reached receives the
// position in the text where matching stopped (the end of the match, or where it failed).
QIVGUI_API bool MatchStr(const char* text, const char* pattern, const char*& reached, bool ignoreCase, char one,
                         char any, bool plain);
// A char* would silently turn into the partial flag of the form below.
bool MatchStr(const char* text, const char* pattern, char*& reached, bool ignoreCase, char one, char any,
              bool plain) = delete;
// True when the pattern matched and either partial is set or the match used up the whole text.
QIVGUI_API bool MatchStr(const char* text, const char* pattern, bool partial, bool ignoreCase, char one, char any,
                         bool plain);
// Case-sensitive, with the group syntax on.
QIVGUI_API bool MatchStr(const char* text, const char* pattern, bool partial, char one, char any);

// The Soundex code of the text's first word (its leading run of letters): the upper-case first
// letter and three digits, for example Ashcraft A226, Pfister P236, Lloyd L300; H, W, Y and vowels
// separate equal digits. "0000" for an empty text or one that does not begin with a letter. Letters
// beyond ASCII are decomposed first, so accents and ligatures do not end the code early.
QIVGUI_API AnsiStr GetSoundex(const char* text);
// Whether GetSoundex(text) is exactly code.
QIVGUI_API bool MatchSound(const char* text, const char* code);

// A zero close becomes the partner of open: ( ), < >, [ ], { }, any other character itself. A
// non-zero close stays.
QIVGUI_API void ComplementBrackets(char open, char& close);

// True for a null pointer and for a text of white space only.
QIVGUI_API bool IsEmptyStr(const char* text);
QIVGUI_API bool IsEmptyStr(const char16_t* text);

// Reads one line of standard input into buffer, which receives at most size - 1 bytes and a NUL; a
// final line feed is dropped. A line longer than that is returned in pieces, nothing of it lost.
// Null for a null buffer, a size of 0 or one beyond INT_MAX - 1 (ERROR_INVALID_PARAMETER), at end
// of input and on a read error.
QIVGUI_API char* qivgets(char* buffer, unsigned size);

// Compares two streams from their current positions to their ends: S_OK when equal, S_FALSE when
// not, E_POINTER for a null stream, a failed read's HRESULT as it is. The same stream twice is S_OK
// without reading.
QIVGUI_API HRESULT IsEqualContent(IStream* a, IStream* b);

// The bytes of a one-dimensional byte array and their count, without copying: for an array of type
// VT_UI1 with data, one dimension, a non-zero element size and elements; otherwise null and 0. The
// variant form reads VT_ARRAY|VT_UI1, also by reference and through VT_BYREF|VT_VARIANT.
QIVGUI_API void* AccessRawPointer(const tagSAFEARRAY* array, unsigned short type, unsigned& count);
QIVGUI_API void* AccessRawPointer(const tagVARIANT* value, unsigned& count);

}  // namespace QivGuiBase
