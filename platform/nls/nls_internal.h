// What the NLS sources share inside the layer: the locale table and the resolution of a locale id.
#pragma once

#include "plat/nls.h"

namespace QivPlat {

struct LocaleEntry {
  LCID id;
  const char* name;     // the Windows name, e.g. "de-DE"; "" for the invariant locale
  const char* icuName;  // the ICU locale id, e.g. "de_DE"; "" (root) for the invariant locale
  const char* abbreviation;  // LOCALE_SABBREVLANGNAME, e.g. "DEU"; Windows' own, not an ISO code
  UINT ansiCodePage;         // LOCALE_IDEFAULTANSICODEPAGE; 0 for a locale without one
};

// The entry of a locale id; LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT and LOCALE_NEUTRAL stand for
// the user default locale. Null for an id the table does not know.
const LocaleEntry* FindLocale(LCID locale);
// The id of the user default locale.
LCID UserDefaultLocale();

}  // namespace QivPlat
