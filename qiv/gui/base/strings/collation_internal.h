// The locale stage shared by the 8-bit string and character comparisons.
#pragma once

#include "plat/nls.h"

namespace QivGuiBase {
namespace Internal {

// The calling thread's locale, or the user default when the thread has none.
inline LCID CollationLocale() {
  LCID locale = GetThreadLocale();
  return locale != 0 ? locale : LOCALE_USER_DEFAULT;
}

// A CompareString result as -1, 0 or 1; 2 when the locale comparison failed.
inline int FromCollation(int result) {
  switch (result) {
    case CSTR_LESS_THAN:
      return -1;
    case CSTR_EQUAL:
      return 0;
    case CSTR_GREATER_THAN:
      return 1;
    default:
      return 2;
  }
}

}  // namespace Internal
}  // namespace QivGuiBase
