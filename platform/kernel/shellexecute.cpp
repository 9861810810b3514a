// ShellExecuteA on the layer's program start.
#include "plat/shellapi.h"

#include <cstring>
#include <string>

#include "kernel/text.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/process.h"

namespace {

HINSTANCE Result(uintptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

}  // namespace

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND__*, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                          LPCSTR directory, INT) {
  if (operation && *operation && strcmp(operation, "open") != 0) return Result(SE_ERR_NOASSOC);
  if (!file || !*file) return Result(SE_ERR_FNF);
  // The program as one quoted argument (a name cannot hold a quote on Windows), then the parameters
  // as they stand: they are the program's own command line, split by the Windows rules, never a shell.
  if (strchr(file, '"')) return Result(SE_ERR_FNF);
  std::string line = std::string("\"") + file + "\"";
  if (parameters && *parameters) line += std::string(" ") + parameters;
  std::u16string wide = QivPlat::Utf8ToUtf16(line);
  std::u16string dir = directory && *directory ? QivPlat::Utf8ToUtf16(directory) : std::u16string();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.empty() ? nullptr : dir.c_str(),
                      &startup, &info)) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND: return Result(SE_ERR_FNF);
      case ERROR_PATH_NOT_FOUND:
      case ERROR_DIRECTORY: return Result(SE_ERR_PNF);
      case ERROR_ACCESS_DENIED: return Result(SE_ERR_ACCESSDENIED);
      case ERROR_BAD_EXE_FORMAT: return Result(QIVPLAT_SE_ERR_BAD_FORMAT);
      default: return Result(GetLastError() <= 32 ? GetLastError() : SE_ERR_OOM);
    }
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return Result(42);
}
