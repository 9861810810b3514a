// The office suite (LibreOffice or OpenOffice) and the product's extension in it, as the comparison
// and the mail merge call them: the suite's program started with a macro of the extension, the
// macro's arguments in the "macro:///" call. Where the suite and the extension are installed is asked
// of IOfficeSuite, whose default looks at the installed suite (staroffice.h).
//
// The macro call is itself a URL: the suite decodes it once before it splits the arguments at ",",
// so every "%" of an argument is sent as "%25" and the macro gets the argument as it was built.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The state of the product's office extension.
enum OfficeExtensionStatus : int32_t {
  kOfficeExtensionMissing = 0,
  kOfficeExtensionDisabled = 1,
  kOfficeExtensionReady = 2,
};

class IOfficeSuite {
 public:
  virtual ~IOfficeSuite() = default;
  // The office suite's program; empty when the suite is not installed.
  virtual QivGuiBase::AnsiStr GetStarOfficeDirectory() = 0;
  // One of OfficeExtensionStatus (another number is possible and left to the callers).
  virtual int32_t GetStarOfficeExtensionStatus() = 0;
};

// Null puts the default back: the installed suite and its package tool's list.
void SetOfficeSuite(IOfficeSuite* suite);
IOfficeSuite& GetOfficeSuite();
// The default (staroffice.cpp).
IOfficeSuite& GetInstalledOfficeSuite();

// "file:///" and the path: a Windows path (drive letter, backslashes) with "\" as "/" and ":" as "|";
// a POSIX path as it stands with ":" as "%3A". Then "%", blank, ",", "_", "~", the double quote, "(",
// ")" and control bytes are percent-encoded.
QivGuiBase::AnsiStr ToOfficeFileUrl(const QivGuiBase::AnsiStr& path);
// A raw path as a macro argument: "%", the double quote, ",", "(", ")" and control bytes
// percent-encoded (the product's macros decode them).
QivGuiBase::AnsiStr EncodeMacroPath(const QivGuiBase::AnsiStr& path);
// The path a program of the host sees for a path of this client; the path itself when it does not map.
QivGuiBase::AnsiStr GetHostProgramPath(const QivGuiBase::AnsiStr& path);

// The suite's program (quoted) followed by the options and the quoted "macro:///<macro>(<arguments>)"
// call; empty when the suite is not installed. The arguments go as given (already URLs or encoded).
// " -nodefault -norestore ", two arguments: the comparison.
QivGuiBase::AnsiStr BuildOfficeMacroCommand(const QivGuiBase::AnsiStr& macro, const QivGuiBase::AnsiStr& first,
                                            const QivGuiBase::AnsiStr& second);
// " -invisible ", one raw path (encoded here): the data source of a mail merge.
void BuildOfficeDataSourceCommand(QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& macro,
                                  const QivGuiBase::AnsiStr& argument);
// " -headless -invisible ", three raw paths (encoded here): the mail merge.
void BuildOfficeMergeCommand(QivGuiBase::AnsiStr& command, const QivGuiBase::AnsiStr& macro,
                             const QivGuiBase::AnsiStr& a, const QivGuiBase::AnsiStr& b,
                             const QivGuiBase::AnsiStr& c);

// Runs the command as a process of its own (never through a shell) and waits for its end. 0 for the
// exit code 0; the system error with its message when it cannot run; E_FAIL with "The office suite
// ended with exit code %u." for another exit code.
HRESULT RunOfficeCommand(const QivGuiBase::AnsiStr& command, QivGuiBase::AnsiStr& message);

}  // namespace CX
