// The error texts that failed Outlook exports and server requests report to the user.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/files/file.h"

namespace QivTP {

// Explains a failure whose status is known: an empty error text becomes the message, " (", the
// system text of the status and ")"; a text already there stays, so the first reason wins. Traced
// as a warning either way.
QIVTP_API void AssignErrorInformation(LONG status, QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& message);
// After a failed system call: the status becomes E_FAIL for 0, the code itself when it is already an
// HRESULT (negative), else the code as a Win32 HRESULT; the error text becomes the message with the
// system text of the status in parentheses (alone for an empty message) unless the system has none.
// Either out may be null.
QIVTP_API void AssignErrorInformation(LONG* status, QivGuiBase::AnsiStr* error, DWORD code,
                                      const QivGuiBase::AnsiStr& message);
// Leaves the text of a failed export in the file for the desktop client: the cleaned text, "." and
// a terminating zero byte, which is part of the file. A file that cannot be created is only traced.
QIVTP_API void PersistErrorInformation(const QivGuiBase::File& file, const QivGuiBase::AnsiStr& error);

// The text without surrounding white space and trailing ! , . : ; ?; the fallback when nothing is
// left.
QIVTP_API QivGuiBase::AnsiStr CleanMessageText(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& fallback);

}  // namespace QivTP
