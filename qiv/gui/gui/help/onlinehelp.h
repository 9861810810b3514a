// A program's help: contents, index, a topic by context number or keyword, or a three-pane HTML Help
// window. A help file whose extension is "hlp" goes to WinHelp, every other to HTML Help
// ("hhctrl.ocx"). Each thread has its own help file, context stack and hidden help window.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

// What Show shows; every other value acts as Context.
enum HelpType : int { Context = 0, Index = 1, Contents = 2, HelpOnHelp = 3 };

class QIVGUI_API OnlineHelp {
 public:
  // The thread's help file becomes the name with its extension replaced by, or completed with, ".hlp".
  static void SetFile(const QivGuiBase::AnsiStr& name);
  // The default: the program's module name in upper case with ".hlp".
  static void SetFile();
  static QivGuiBase::AnsiStr GetFile();
  // The full path of the help file: found on the search path (never in the current directory), else
  // in the folder registered for its bare name under the WinHelp key, else under the HTML Help key;
  // an empty file when not found.
  static QivGuiBase::File FindFile(const QivGuiBase::AnsiStr& name);
  static QivGuiBase::File FindFile();
  static bool IsAvailable(const QivGuiBase::AnsiStr& name);
  static bool IsAvailable(const QivGuiBase::AnsiStr& name, DWORD context);
  static bool IsAvailable();
  static bool IsAvailable(DWORD context);
  // The context stack holds 15 numbers; pushes beyond are counted but not stored.
  static void Push(DWORD context);
  static void Pop();
  static void Reset();
  static bool Show(const QivGuiBase::AnsiStr& file, HelpType type);
  static bool Show(HelpType type);
  static bool ShowContext(const QivGuiBase::AnsiStr& file, DWORD context);
  static bool ShowContext(DWORD context);
  static bool ShowKey(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& key, bool exact);
  static bool ShowKey(const QivGuiBase::AnsiStr& key, bool exact);
  // Defines the HTML Help window type and shows it; true.
  static bool Show(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& windowType,
                   const QivGuiBase::AnsiStr& contentsFile, const QivGuiBase::AnsiStr& indexFile);
  // Closes all help: WinHelp through the help window, then HTML Help; true.
  static bool Hide();
};

}  // namespace QivGuiGui
