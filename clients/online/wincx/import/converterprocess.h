// The Office add-in's mail converter run in a process of its own: rundll32 runs the add-in's entry
// point with a verb, a status file and the verb's arguments; the add-in writes its result into the
// status file (first line: the HRESULT as an unsigned decimal number, then the verb's lines) and
// sets an event named after the status file once the file is complete.
#pragma once

#include <memory>
#include <vector>

#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/faststream.h"

// The status file's first line is no number.
#ifndef MK_E_SYNTAX
#define MK_E_SYNTAX static_cast<HRESULT>(0x800401E4L)
#endif

namespace CX {

struct ConverterProcess {
  // How long the add-in has to set its event.
  static constexpr DWORD kTimeoutMs = 20000;

  ConverterProcess() = default;
  ConverterProcess(const ConverterProcess&) = delete;
  ConverterProcess& operator=(const ConverterProcess&) = delete;
  // Closes the status stream and removes the status file.
  ~ConverterProcess();

  QivGuiBase::AnsiStr addInFile;
  bool outlook64 = false;
  // "IntoMime", "IntoICS", "IntoVCF", "SplitMail" or "GetInfo".
  QivGuiBase::AnsiStr verb;
  QivGuiBase::AnsiStr statusFile;
  QivGuiBase::AnsiStr errorText;
  std::vector<QivGuiBase::AnsiStr> arguments;
  // Open after a call that read the result line: the verb's lines follow.
  std::unique_ptr<QivGuiBase::FastReadStream> statusStream;

  // The system folder's rundll32.exe with the add-in's "ConvertMain" entry, the verb, the status file
  // and the arguments, each of the last quoted with backslash escapes.
  QivGuiBase::AnsiStr GetCommand() const;
  // Makes the status file and the event, starts the command and waits up to kTimeoutMs for the event
  // (ERROR_TIMEOUT), then reads the result line (MK_E_SYNTAX when it is no number). A failure leaves
  // its system text in errorText when that is still empty.
  HRESULT Call();
  // The next line of the status stream; empty when there is none.
  QivGuiBase::AnsiStr ReadStatusLine();
};

// The status file's name without folder and extension, followed by the shared suffix.
QivGuiBase::AnsiStr GetConverterProcessConditionName(const QivGuiBase::AnsiStr& statusFile);

}  // namespace CX
