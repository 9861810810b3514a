// rundll32.exe of the layer's system folder: runs an entry point of a library, as
//   rundll32.exe "C:\dir\lib.dll",Entry rest of the line
// The first argument names the library by its path and the entry behind the last comma; the library is
// loaded through the layer (Windows paths mapped to the host) and "EntryW" is called with the rest of
// the line in UTF-16, else "Entry" with it in UTF-8. The rest is the remaining arguments quoted again
// by the Windows rules, so that the entry splits it back into the same arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/types.h"
#include "plat/winuser.h"

namespace {

using WideEntry = void(WINAPI*)(HWND, HINSTANCE, LPWSTR, int);
using NarrowEntry = void(WINAPI*)(HWND, HINSTANCE, LPSTR, int);

// One argument as CommandLineToArgvW reads it back.
std::u16string RunQuote(const std::u16string& argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) return argument;
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') quoted.append(backslashes * 2 + 1, u'\\');
    else quoted.append(backslashes, u'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, u'\\');
  quoted += u'"';
  return quoted;
}

std::string RunNarrow(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A library whose thread-local data uses the initial-exec model needs room in the static TLS block,
// which the loader sets aside only for what a program starts with: rundll32 loads its library late,
// so it runs itself again once, asking glibc for that room.
void RunWithStaticTlsRoom(char** argv) {
  if (std::getenv("QIVRUNDLL32_TLS_ROOM") != nullptr) return;
  const char* before = std::getenv("GLIBC_TUNABLES");
  std::string tunables = before != nullptr && *before != 0 ? std::string(before) + ":" : std::string();
  tunables += "glibc.rtld.optional_static_tls=65536";
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  setenv("QIVRUNDLL32_TLS_ROOM", "1", 1);
  execv("/proc/self/exe", argv);
  // Not run again: go on without the room.
}

}  // namespace

int main(int, char** argv) {
  RunWithStaticTlsRoom(argv);
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 2) {
    std::fprintf(stderr, "rundll32: usage: rundll32.exe LIBRARY,ENTRY [ARGUMENTS]\n");
    return 2;
  }
  const std::u16string target = arguments[1];
  const size_t comma = target.rfind(u',');
  if (comma == std::u16string::npos || comma == 0 || comma + 1 == target.size()) {
    std::fprintf(stderr, "rundll32: no entry named\n");
    return 2;
  }
  const std::u16string library = target.substr(0, comma);
  const std::string entry = RunNarrow(target.substr(comma + 1));
  std::u16string rest;
  for (int i = 2; i < count; ++i) {
    if (i > 2) rest += u' ';
    rest += RunQuote(arguments[i]);
  }
  LocalFree(arguments);
  HMODULE module = LoadLibraryW(reinterpret_cast<LPCWSTR>(library.c_str()));
  if (module == nullptr) {
    std::fprintf(stderr, "rundll32: cannot load %s (%lu)\n", RunNarrow(library).c_str(),
                 static_cast<unsigned long>(GetLastError()));
    return 1;
  }
  if (auto wide = reinterpret_cast<WideEntry>(reinterpret_cast<void*>(GetProcAddress(module, (entry + "W").c_str()))); wide != nullptr) {
    wide(nullptr, reinterpret_cast<HINSTANCE>(module), rest.data(), SW_SHOWNORMAL);
  } else if (auto narrow = reinterpret_cast<NarrowEntry>(reinterpret_cast<void*>(GetProcAddress(module, entry.c_str()))); narrow != nullptr) {
    std::string line = RunNarrow(rest);
    narrow(nullptr, reinterpret_cast<HINSTANCE>(module), line.data(), SW_SHOWNORMAL);
  } else {
    std::fprintf(stderr, "rundll32: no entry %s\n", entry.c_str());
    FreeLibrary(module);
    return 1;
  }
  FreeLibrary(module);
  return 0;
}
