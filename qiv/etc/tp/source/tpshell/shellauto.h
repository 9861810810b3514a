// The shell's automation object "Shell.Application" and the objects it hands out, driven as Word is:
// the run object starts the shell's object and later quits it or hands it to the user, the window
// object offers a Word document's operations with Word's member numbers on whatever it holds and
// finds open documents by their short directory, and the shell's document functions. Failures stay
// in each object's status and error text.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

class QIVTP_API ShellApp : public QivGuiBase::AutomationObject {
 public:
  // The leading decimal digits of the version text; 0 when invalid or on failure.
  unsigned GetVersion();
};

// No run mode and no security level: the shell has neither.
class QIVTP_API ShellRun : public ShellApp {
 public:
  ShellRun() = default;
  ~ShellRun() override { End(); }
  ShellRun& Begin();
  ShellRun& End();
  // With exit mode 2 made visible and active; released in every case, nothing put back.
  ShellRun& Leave(int mode);
};

class QIVTP_API ShellWindow : public QivGuiBase::AutomationObject {
 public:
  ShellWindow() = default;
  ~ShellWindow() override { Close(); }
  ShellWindow& Open(const ShellApp& application, const QivGuiBase::AnsiStr& file, bool readOnly);
  ShellWindow& Open(const ShellApp& application, const QivGuiBase::AnsiStr& original, const QivGuiBase::AnsiStr& revised,
                    const QivGuiBase::AnsiStr& originalAuthor, const QivGuiBase::AnsiStr& revisedAuthor, bool merge);
  ShellWindow& FromActive(const ShellApp& application);
  // The object registered under the item's file name, compared by the short form of its directory.
  ShellWindow& FromRunning(const char* item);
  ShellWindow& Save(const QivGuiBase::AnsiStr& path = QivGuiBase::AnsiStr());
  // Nothing without a file; otherwise the PDF export call, its outcome the status.
  ShellWindow& Export(const char* file, unsigned first, unsigned last);
  ShellWindow& Close();
  ShellWindow& Leave(int mode);
  QivGuiBase::File GetFile();
  QivGuiBase::AnsiStr GetName();
  void GetApplication(IDispatch** application);
};

QIVTP_API QivGuiBase::File EXPLORER_GetActiveFile(IDispatch* object);
QIVTP_API QivGuiBase::AnsiStr EXPLORER_GetActiveName(IDispatch* object);
// Word's save format of "docx" (12), "doc" (0) and "docm" (13), in any case; the default otherwise.
QIVTP_API long EXPLORER_format_FromExtension(const char* extension, long fallback);

}  // namespace QivTP
