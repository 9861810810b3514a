// The error texts: see errorinfo.h.
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"

#include <cstdio>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivTP {

using QivGuiBase::AnsiStr;

namespace {

AnsiStr SystemText(LONG status) {
  return QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(status), nullptr, nullptr, false, 0, 1));
}

void Trace(const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 4, "QIVTP", __FILE__, __LINE__, text.GetStr()); }

}  // namespace

void AssignErrorInformation(LONG status, AnsiStr& error, const AnsiStr& message) {
  if (error.GetLen() == 0) {
    AnsiStr text(message);
    text += " (";
    text += SystemText(status);
    text += ")";
    error = text;
    AnsiStr line("|OUTL|           |");
    line += error;
    line += "|";
    Trace(line);
    return;
  }
  AnsiStr line("|OUTL|           |");
  line += message;
  line += "|";
  line += error;
  line += "|";
  Trace(line);
}

void AssignErrorInformation(LONG* status, AnsiStr* error, DWORD code, const AnsiStr& message) {
  LONG result;
  if (code == 0)
    result = E_FAIL;
  else if (static_cast<LONG>(code) <= 0)
    result = static_cast<LONG>(code);
  else
    result = static_cast<LONG>(0x80070000u | (code & 0xFFFFu));
  if (status != nullptr) *status = result;
  if (error == nullptr) return;
  AnsiStr text(message);
  const AnsiStr system = SystemText(result);
  if (system.GetLen() != 0 && !(system == "Unknown error")) {
    if (text.GetLen() != 0) {
      text += " (";
      text += system;
      text += ")";
    } else {
      text = system;
    }
  }
  *error = text;
}

void PersistErrorInformation(const QivGuiBase::File& file, const AnsiStr& error) {
  QivGuiBase::DiskFile out;
  if (!out.Create(file)) {
    const DWORD lastError = GetLastError();
    AnsiStr line("|OUTL|     create|");
    line += file.GetName();
    line += "|";
    char code[32];
    std::snprintf(code, sizeof(code), " (%lu)", static_cast<unsigned long>(lastError));
    line += code;
    Trace(line);
    return;
  }
  AnsiStr text = QivGuiBase::CleanStrPunct(error);
  text += ".";
  static const char kZero = 0;
  // A short write leaves what was written; the reader takes the text up to its zero or its end.
  if (out.Write(text.GetStr(), text.GetLen())) out.Write(&kZero, 1);
  out.Close();
}

QivGuiBase::AnsiStr CleanMessageText(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& fallback) {
  QivGuiBase::AnsiStr cleaned = QivGuiBase::CleanStrPunct(text);
  return cleaned.GetLen() == 0 ? fallback : cleaned;
}

}  // namespace QivTP
