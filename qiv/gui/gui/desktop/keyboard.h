// Keyboard queries of the calling thread: key states, key names and dropping pending key messages.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

class QIVGUI_API Keyboard {
 public:
  static bool IsKeyDown(unsigned key);
  static bool IsAltDown();
  static bool IsShiftDown();
  static bool IsControlDown();
  // "*", "+", "-" and "/" for the number pad's operators, else the layout's name of the key; empty
  // when it has none.
  static QivGuiBase::AnsiStr GetKeyName(unsigned key);
  // Removes every pending keyboard message of the thread; true when one was removed.
  static bool Reset();
  // The same; true when one of the removed key presses was for key.
  static bool ResetAndTest(unsigned key);
};

}  // namespace QivGuiGui
