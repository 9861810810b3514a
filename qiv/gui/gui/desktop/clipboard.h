// Text on the clipboard. Every operation needs a window with a handle to open the clipboard.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

class Window;

class QIVGUI_API Clipboard {
 public:
  // The clipboard's text (UTF-8), from CF_UNICODETEXT, else from CF_TEXT; empty when there is none or
  // the clipboard cannot be opened.
  static QivGuiBase::AnsiStr GetText(const Window* window);
  // Empties the clipboard; an empty text leaves it empty and returns false. Otherwise puts the text
  // as CF_TEXT (in the ANSI code page) and CF_UNICODETEXT; true when the last one was taken.
  static bool SetText(const Window* window, const QivGuiBase::AnsiStr& text);
  static bool IsTextAvailable(const Window* window);
};

}  // namespace QivGuiGui
