// What the classic hosting's site answers a hosted browser control that reports a script error or
// wants a message box shown: both are traced and neither is shown. A script error lets the page's
// scripts go on (VT_BOOL TRUE). No message box gets an automatic answer: a Yes/No box answered Yes
// unseen would accept a page's (or the control's own) question in the user's name, so every box is
// left to the control (S_FALSE), which shows it.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The script error of the document (its window's event object, read by name), traced; out gets
// VT_BOOL TRUE. E_POINTER without out.
HRESULT ShowScriptError(IUnknown* document, VARIANT* out);
// The trace lines of a script error: an empty line, the report, an empty line.
void TraceScriptError(const QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& url, int32_t line, int32_t column);

// A message box of a hosted page (text, caption, MB_* type): traced, never answered; S_FALSE.
HRESULT ShowHostMessage(const char16_t* text, const char16_t* caption, DWORD type, LRESULT* result);

}  // namespace CX
