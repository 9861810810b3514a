/*
 * Decodes 8-bit text into a buffer obtained through the caller's callback, reading UTF-8 with the
 * library's own converter and leaving other code pages to the system, with a measured second
 * attempt if the first fails.
 */
#include "qiv/gui/base/strings/codepage_internal.h"

#include <climits>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {
namespace Internal {

unsigned ReadCodePage(UINT codePage, const char* bytes, unsigned n, UTF16Room room, void* context) {
  if (bytes == nullptr || n == 0) return 0;
  if (codePage == CP_UTF8) {
    // n units are enough, as UTF-8 never yields more units than bytes: the 3 bytes of U+20AC give
    // one, the 4 of U+1F600 give two.
    char16_t* target = room(context, n);
    if (target == nullptr) return 0;
    unsigned units = UTF8toUTF16(bytes, n, target, n);
    target[units] = 0;
    return units;
  }
  // The system call counts in int; a larger count would read as "up to the NUL".
  if (n > static_cast<unsigned>(INT_MAX)) {
    SetLastError(ERROR_ARITHMETIC_OVERFLOW);
    return 0;
  }
  int count = static_cast<int>(n);
  char16_t* target = room(context, n);
  if (target == nullptr) return 0;
  int units = MultiByteToWideChar(codePage, 0, bytes, count, target, count);
  if (units <= 0) {
    // Leaves an empty text in the first buffer, since the next two exits return 0 without writing
    // again.
    target[0] = 0;
    int needed = MultiByteToWideChar(codePage, 0, bytes, count, nullptr, 0);
    if (needed <= 0) return 0;
    target = room(context, static_cast<unsigned>(needed));
    if (target == nullptr) return 0;
    units = MultiByteToWideChar(codePage, 0, bytes, count, target, needed);
    if (units <= 0) {
      target[0] = 0;
      return 0;
    }
  }
  target[units] = 0;
  return static_cast<unsigned>(units);
}

}  // namespace Internal
}  // namespace QivGuiBase
