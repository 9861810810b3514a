// The command line of the process.

#include "qiv/gui/base/include/cmdline.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plat/error.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "qiv/gui/base/include/alloc.h"
#include "qiv/gui/base/include/startup.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// Command line

namespace {

// UTF-8 bytes of a UTF-16 text; an unpaired surrogate becomes U+FFFD. Writes the terminator when
// out is not null; returns the byte count without it.
size_t Utf16ToUtf8(const WCHAR* text, char* out) {
  size_t written = 0;
  auto put = [&](unsigned byte) {
    if (out != nullptr) out[written] = static_cast<char>(byte);
    ++written;
  };
  for (const WCHAR* at = text; *at != 0; ++at) {
    uint32_t code = *at;
    if (code >= 0xD800 && code <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(at[1]) - 0xDC00);
      ++at;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | (code >> 6));
      put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      put(0xE0 | (code >> 12));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | (code >> 18));
      put(0x80 | ((code >> 12) & 0x3F));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    }
  }
  if (out != nullptr) out[written] = '\0';
  return written;
}

constinit LazyStatic<CmdLine> g_cmdLine;

}  // namespace

CmdLine::CmdLine() {
  QivPlat::LastErrorKeeper keep;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count <= 0) {
    if (wide != nullptr) LocalFree(wide);
    return;
  }
  size_t bytes = sizeof(char*) * static_cast<size_t>(count);
  for (int i = 0; i < count; ++i) bytes += Utf16ToUtf8(wide[i], nullptr) + 1;
  args_ = static_cast<char**>(malloc(bytes));
  if (args_ != nullptr) {
    char* text = reinterpret_cast<char*>(args_ + count);
    for (int i = 0; i < count; ++i) {
      args_[i] = text;
      text += Utf16ToUtf8(wide[i], text) + 1;
    }
    count_ = count;
  }
  LocalFree(wide);
}

CmdLine::~CmdLine() { free(args_); }

const char* CmdLine::Arg(int index) const { return index >= 0 && index < count_ ? args_[index] : nullptr; }

bool CmdLine::FindOption(const char* name, const char** value) const {
  static const char kEmpty[] = "";
  *value = kEmpty;
  if (name == nullptr || name[0] == '\0') return false;
  const size_t nameLength = strlen(name);
  for (int i = 1; i < count_; ++i) {
    const char* arg = args_[i];
    if ((arg[0] != '-' && arg[0] != '/') || strncmp(arg + 1, name, nameLength) != 0) continue;
    const char* rest = arg + 1 + nameLength;
    if (*rest == ':' || *rest == '=') {
      *value = rest + 1;
    } else if (*rest != '\0') {
      *value = rest;
    } else if (i + 1 < count_ && args_[i + 1][0] != '-') {
      *value = args_[i + 1];
    }
    return true;
  }
  return false;
}

const CmdLine& GetCmdLine() {
  if (const CmdLine* line = g_cmdLine.Get()) return *line;
  // Without memory for the parsed line, or at process end: parsed once more, kept to the end.
  static const CmdLine lastResort;
  return lastResort;
}

}  // namespace QivGuiBase
