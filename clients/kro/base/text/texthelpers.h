// Small text jobs of every client part, and the uniform reporting of errors: a failing operation
// returns an HRESULT and fills its caller's error text with a readable message, cleaned of trailing
// punctuation so that callers can compose sentences from it.
//
// Texts are UTF-8 AnsiStr, lengths in bytes; WideStr lengths count UTF-16 code units. No function
// keeps state; those that read the thread's last error read it once, first.
#pragma once

#include "clients/kro/base/export.h"
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

#ifndef OLE_E_BLANK
#define OLE_E_BLANK static_cast<HRESULT>(0x80040007L)
#endif

namespace KroBase {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

// a, a blank and b; just a or b when the other is empty.
KROBASE_API AnsiStr Join(const AnsiStr& a, const AnsiStr& b);
// Puts the part, enclosed in open and close (each unless 0), in front of (JoinPrefix) or behind
// (JoinSuffix) the text, with the separator (unless 0) between them when both are non-empty. True when
// the part was not empty; an empty part leaves the text as it is.
KROBASE_API bool JoinPrefix(const AnsiStr& part, char separator, char open, char close, AnsiStr& text);
KROBASE_API bool JoinSuffix(const AnsiStr& part, char separator, char open, char close, AnsiStr& text);
// At the first separator: head before it, tail after it; without one both become the whole text.
KROBASE_API void Split(char separator, const AnsiStr& text, AnsiStr& head, AnsiStr& tail);
// Removes the prefix (suffix), compared without case, and trims white space at both ends of the rest.
// False, and the text unchanged, when it does not match; an empty prefix or suffix only trims.
KROBASE_API bool ClearPrefix(const AnsiStr& prefix, AnsiStr& text);
KROBASE_API bool ClearSuffix(const AnsiStr& suffix, AnsiStr& text);
// Shortens the text by about count code units by putting " ... " in place of its middle. A character
// is never split: a surrogate pair stays whole on the side it falls to, or goes altogether.
KROBASE_API WideStr RemoveCodeUnits(uint32_t count, const WideStr& text);
// The entries joined by ", "; once the text is longer than 60 bytes the next entry becomes "...".
KROBASE_API AnsiStr GetListDisplayText(const QivGuiBase::Store<AnsiStr>& list);
// The clipboard text of the "HTML Format" around the fragment. Its offsets are nine-digit fields: a
// fragment that would need a tenth digit gives the empty text and the last error DISP_E_OVERFLOW.
KROBASE_API AnsiStr WrapHtmlFragment(const AnsiStr& fragment);
// The text followed by the annotation in parentheses (the annotation alone for an empty text; the text
// alone for an empty annotation).
KROBASE_API AnsiStr Annotate(const AnsiStr& text, const AnsiStr& annotation);
// The same with the clean message of the code; a code without a message annotates nothing.
KROBASE_API AnsiStr Annotate(const AnsiStr& text, int32_t code);
// The message trimmed and without trailing punctuation, then end (unless 0); empty, without end, when
// nothing is left or the message is "Unknown error".
KROBASE_API AnsiStr GetCleanMessage(const AnsiStr& message, char end);
// GetCleanMessage of the system's message of the code in the user's default language.
KROBASE_API AnsiStr GetCleanErrorMessage(HRESULT code, char end);

// The HRESULT of a Windows error code: 0 gives E_FAIL, a code negative as a signed number already is
// one, any other gives 0x8007 and the code's low 16 bits.
KROBASE_API HRESULT HrFromSystem();
KROBASE_API HRESULT HrFromSystem(DWORD code);
// The thread's last error, with its clean message ("Unknown error" when the system has none).
KROBASE_API HRESULT HrFromSystem(AnsiStr& error);
// E_OUTOFMEMORY for a null pointer, ERROR_CANCELLED or ERROR_TIMEOUT as HRESULTs when the condition
// holds, each with its clean message; else 0 and an emptied error text.
KROBASE_API HRESULT HrFromAlloc(AnsiStr& error, const void* pointer);
KROBASE_API HRESULT HrFromCancel(AnsiStr& error, bool cancelled);
KROBASE_API HRESULT HrFromTimeout(AnsiStr& error, bool timedOut);
// Fills the optional error outputs of a function: success (0 and an empty text), or the HRESULT of the
// code with the message, followed by the code's clean message in parentheses when there is one.
KROBASE_API void AssignErrorInfo(HRESULT* result, AnsiStr* error);
KROBASE_API void AssignErrorInfo(HRESULT* result, AnsiStr* error, DWORD code, const char* message);
// Hands the text to a COM caller in a buffer of CoTaskMemAlloc, which the caller frees with
// CoTaskMemFree. E_POINTER without out pointer; OLE_E_BLANK for an empty text and E_OUTOFMEMORY
// without buffer, both leaving *out null.
KROBASE_API HRESULT ReturnComText(const WideStr& text, WCHAR** out);

}  // namespace KroBase
