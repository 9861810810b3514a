// qivreg: sets a text value in the session's registry, for scripts that prepare a user's settings
// before they start a program of the suite (the main road registers its document application).
//
//   qivreg set [--machine] KEY NAME TEXT
//
// KEY is a path below HKEY_CURRENT_USER, or with --machine below HKEY_LOCAL_MACHINE, as an
// administrator sets a machine policy (created when missing), NAME the value's name ("" for the
// key's default value), TEXT its REG_SZ content; all as UTF-8. The exit status is 0 when the value
// was written, 1 when it failed (the error is printed), 2 for a wrong command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/error.h"
#include "plat/registry.h"

namespace {

std::u16string Widen(const char* text) {
  std::u16string out;
  for (size_t i = 0; text[i] != '\0';) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = c;
    size_t n = 1;
    if (c >= 0xF0 && text[i + 1] && text[i + 2] && text[i + 3]) {
      code = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) | (text[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && text[i + 1] && text[i + 2]) {
      code = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && text[i + 1]) {
      code = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
      n = 2;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += n;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool machine = argc == 6 && std::strcmp(argv[2], "--machine") == 0;
  if ((argc != 5 && !machine) || std::strcmp(argv[1], "set") != 0) {
    std::fprintf(stderr, "usage: qivreg set [--machine] KEY NAME TEXT\n");
    return 2;
  }
  if (machine) ++argv;
  const std::u16string key = Widen(argv[2]), name = Widen(argv[3]), text = Widen(argv[4]);
  HKEY handle = nullptr;
  LONG result = RegCreateKeyExW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.c_str()), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &handle, nullptr);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExW(handle, reinterpret_cast<LPCWSTR>(name.c_str()), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
    RegCloseKey(handle);
  }
  if (result != ERROR_SUCCESS) {
    std::fprintf(stderr, "qivreg: cannot set %s\\%s: error %ld\n", argv[2], argv[3], static_cast<long>(result));
    return 1;
  }
  return 0;
}
