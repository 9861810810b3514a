// Deletion into the recycle bin and the shell's file-operation result codes.
#include "qiv/gui/gui/native/natdelete.h"

#include <cstdio>
#include <vector>

#include "plat/error.h"
#include "plat/shellapi.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/gui/native/natcmdline.h"

using QivGuiBase::AnsiStr;

namespace QivGuiGui {

namespace {

struct OperationError {
  int code;
  const char* message;
  unsigned long hresult;
};

constexpr OperationError kErrors[] = {
    {113, "The source and destination files are the same file", 0x80070057ul},
    {114, "Multiple file paths were specified in the source buffer, but only one destination file path", 0x80004005ul},
    {115, "Rename operation was specified but the destination path is a different directory", 0x80070057ul},
    {117, "The operation was canceled by the user, or silently canceled if the appropriate flags were supplied",
     0x800704C7ul},
    {118, "The destination is a subtree of the source", 0x80070057ul},
    {120, "Security settings denied access to the source", 0x80070005ul},
    {121, "The source or destination path exceeded or would exceed MAX_PATH", 0x80010135ul},
    {122, "The operation involved multiple destination paths, which can fail in the case of a move operation",
     0x80004005ul},
    {124, "The path in the source or destination or both was invalid", 0x80080004ul},
    {125, "The source and destination have the same parent folder", 0x80070057ul},
    {126, "The destination path is an existing file", 0x800700B7ul},
    {128, "The destination path is an existing folder", 0x80071392ul},
    {129, "The name of the file exceeds MAX_PATH", 0x80010135ul},
    {130, "The destination is a read-only CD-ROM, possibly unformatted", 0x80070057ul},
    {131, "The destination is a read-only DVD, possibly unformatted", 0x80070057ul},
    {132, "The destination is a writable CD-ROM, possibly unformatted", 0x80004005ul},
    {133, "The file involved in the operation is too large for the destination media or file system", 0x800700DFul},
    {134, "The source is a read-only CD-ROM, possibly unformatted", 0x80004005ul},
    {135, "The source is a read-only DVD, possibly unformatted", 0x80004005ul},
    {136, "The source is a writable CD-ROM, possibly unformatted", 0x80004005ul},
    {183, "MAX_PATH was exceeded during the operation", 0x80010135ul},
};

constexpr unsigned long kFail = 0x80004005ul;
constexpr unsigned long kAbort = 0x80004004ul;

long AsHresult(unsigned long value) { return static_cast<long>(static_cast<int>(static_cast<unsigned>(value))); }

bool Delete(const AnsiStr& path, const AnsiStr& title, bool interactive, bool noErrorInterface) {
  const QivGuiBase::WideStr wide(path);
  std::vector<char16_t> from(wide.GetStr(), wide.GetStr() + wide.GetLen());
  from.push_back(0);
  from.push_back(0);
  const QivGuiBase::WideStr wideTitle(title);
  SHFILEOPSTRUCTW op{};
  op.hwnd = nullptr;
  op.wFunc = FO_DELETE;
  op.pFrom = from.data();
  op.pTo = nullptr;
  FILEOP_FLAGS flags = FOF_ALLOWUNDO;
  if (!interactive) flags |= FOF_NOCONFIRMATION | FOF_SILENT;
  if (title.GetLen() != 0) {
    flags |= FOF_SIMPLEPROGRESS;
    op.lpszProgressTitle = wideTitle.GetStr();
  }
  if (noErrorInterface) flags |= FOF_NOERRORUI;
  op.fFlags = flags;
  const int result = SHFileOperationW(&op);
  if (result == 0 && !op.fAnyOperationsAborted) return true;
  AnsiStr message;
  long hresult;
  if (result != 0) {
    hresult = NatFileOperationError(result, message);
  } else {
    message = QivGuiBase::GetErrorMessage(GetLastError());
    hresult = AsHresult(kAbort);
  }
  NatInternal::Trace(1, "NatDelete [%s]: failed (%s)", path.GetStr(), message.GetStr());
  SetLastError(static_cast<DWORD>(hresult));
  return false;
}

}  // namespace

long NatFileOperationError(int code, AnsiStr& message) {
  for (const OperationError& e : kErrors) {
    if (e.code == code) {
      message = e.message;
      return AsHresult(e.hresult);
    }
  }
  if (code & 0x10000) {
    char text[64];
    snprintf(text, sizeof text, "Error %d occurred on the destination", code & ~0x10000);
    message = text;
    return AsHresult(kFail);
  }
  message = QivGuiBase::GetErrorMessage(static_cast<DWORD>(code));
  if (code <= 0) return code;
  return AsHresult(0x80070000ul | (static_cast<unsigned>(code) & 0xFFFFu));
}

bool NatDelete(const QivGuiBase::File& file, const AnsiStr& title, bool interactive, bool noErrorInterface) {
  return Delete(file.GetName(), title, interactive, noErrorInterface);
}

bool NatDelete(const QivGuiBase::Directory& directory, const AnsiStr& title, bool interactive, bool noErrorInterface) {
  return Delete(directory.GetName(), title, interactive, noErrorInterface);
}

}  // namespace QivGuiGui
