// Locale ids, their names, the user default locale and the thread locale.
#include <cstring>
#include <string>

#include "environment.h"
#include "nls_internal.h"
#include "plat/nls.h"

namespace QivPlat {
namespace {

// The locales the suite meets. Ids and names are those Windows uses; ICU gets the same locale.
constexpr LocaleEntry kLocales[] = {
    {0x007F, "", ""},
    {0x0401, "ar-SA", "ar_SA"},
    {0x0402, "bg-BG", "bg_BG"},
    {0x0403, "ca-ES", "ca_ES"},
    {0x0404, "zh-TW", "zh_TW"},
    {0x0405, "cs-CZ", "cs_CZ"},
    {0x0406, "da-DK", "da_DK"},
    {0x0407, "de-DE", "de_DE"},
    {0x0408, "el-GR", "el_GR"},
    {0x0409, "en-US", "en_US"},
    {0x040A, "es-ES_tradnl", "es_ES@collation=traditional"},
    {0x040B, "fi-FI", "fi_FI"},
    {0x040C, "fr-FR", "fr_FR"},
    {0x040D, "he-IL", "he_IL"},
    {0x040E, "hu-HU", "hu_HU"},
    {0x040F, "is-IS", "is_IS"},
    {0x0410, "it-IT", "it_IT"},
    {0x0411, "ja-JP", "ja_JP"},
    {0x0412, "ko-KR", "ko_KR"},
    {0x0413, "nl-NL", "nl_NL"},
    {0x0414, "nb-NO", "nb_NO"},
    {0x0415, "pl-PL", "pl_PL"},
    {0x0416, "pt-BR", "pt_BR"},
    {0x0418, "ro-RO", "ro_RO"},
    {0x0419, "ru-RU", "ru_RU"},
    {0x041A, "hr-HR", "hr_HR"},
    {0x041B, "sk-SK", "sk_SK"},
    {0x041D, "sv-SE", "sv_SE"},
    {0x041E, "th-TH", "th_TH"},
    {0x041F, "tr-TR", "tr_TR"},
    {0x0421, "id-ID", "id_ID"},
    {0x0422, "uk-UA", "uk_UA"},
    {0x0424, "sl-SI", "sl_SI"},
    {0x0425, "et-EE", "et_EE"},
    {0x0426, "lv-LV", "lv_LV"},
    {0x0427, "lt-LT", "lt_LT"},
    {0x042A, "vi-VN", "vi_VN"},
    {0x0439, "hi-IN", "hi_IN"},
    {0x0804, "zh-CN", "zh_CN"},
    {0x0807, "de-CH", "de_CH"},
    {0x0809, "en-GB", "en_GB"},
    {0x080A, "es-MX", "es_MX"},
    {0x080C, "fr-BE", "fr_BE"},
    {0x0810, "it-CH", "it_CH"},
    {0x0813, "nl-BE", "nl_BE"},
    {0x0814, "nn-NO", "nn_NO"},
    {0x0816, "pt-PT", "pt_PT"},
    {0x0C01, "ar-EG", "ar_EG"},
    {0x0C04, "zh-HK", "zh_HK"},
    {0x0C07, "de-AT", "de_AT"},
    {0x0C09, "en-AU", "en_AU"},
    {0x0C0A, "es-ES", "es_ES"},
    {0x0C0C, "fr-CA", "fr_CA"},
    {0x1007, "de-LU", "de_LU"},
    {0x1009, "en-CA", "en_CA"},
    {0x100C, "fr-CH", "fr_CH"},
    {0x1409, "en-NZ", "en_NZ"},
    {0x1809, "en-IE", "en_IE"},
    {0x1C09, "en-ZA", "en_ZA"},
    {0x4009, "en-IN", "en_IN"},
};

// Used when QIVPLAT_LOCALE is unset, empty, unknown or names the invariant locale. It must be an
// id present in kLocales, or the default locale could not be looked up.
constexpr LCID kFallbackLocale = 0x0409;

// Compares the full id, so an id with sort bits set, such as 0x00010407, does not find 0x0407. The
// result points into the constant table and stays valid for the life of the program.
const LocaleEntry* FindById(LCID id) {
  for (const LocaleEntry& entry : kLocales) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare without regard to ASCII case, as Windows names do.
template <typename Ch>
const LocaleEntry* FindByName(const Ch* name) {
  for (const LocaleEntry& entry : kLocales) {
    size_t i = 0;
    for (; entry.name[i] != 0; ++i) {
      // Stopping at the terminator keeps the read inside a shorter name. The range test must come
      // before the cast to char: U+0165 would otherwise be cut to 0x65 and pass for an "e".
      if (name[i] == 0 || name[i] > 0x7F) break;
      if (AsciiLower(static_cast<char>(name[i])) != AsciiLower(entry.name[i])) break;
    }
    // Both names must end together, so a prefix is no match: "es-ES" stops at the underscore of
    // "es-ES_tradnl" and goes on to its own entry, 0x0C0A.
    if (entry.name[i] == 0 && name[i] == 0) return &entry;
  }
  return nullptr;
}

LCID ReadUserDefault() {
  std::string value;
  if (ReadEnvironment("QIVPLAT_LOCALE", value) && !value.empty()) {
    if (const LocaleEntry* entry = FindByName(value.c_str()); entry != nullptr && entry->id != LOCALE_INVARIANT) {
      return entry->id;
    }
  }
  return kFallbackLocale;
}

LCID UserDefault() {
  // Read on first use and then fixed for the process, so later changes to the environment variable
  // have no effect. The language makes this initialization happen once even when threads race for
  // it.
  static const LCID value = ReadUserDefault();
  return value;
}

// 0 means "not set": the thread follows the user default.
thread_local LCID threadLocale = 0;

}  // namespace

const LocaleEntry* FindLocale(LCID locale) {
  // These three ids are placeholders without table entries, so they are replaced by the actual
  // default before the lookup.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_NEUTRAL) {
    locale = UserDefault();
  }
  return FindById(locale);
}

}  // namespace QivPlat

using QivPlat::FindLocale;
using QivPlat::LocaleEntry;

extern "C" {

LCID WINAPI GetThreadLocale() {
  LCID value = QivPlat::threadLocale;
  return value != 0 ? value : QivPlat::UserDefault();
}

BOOL WINAPI SetThreadLocale(LCID locale) {
  const LocaleEntry* entry = FindLocale(locale);
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stores the id found, not the one passed: LOCALE_USER_DEFAULT is kept as a concrete id such as
  // 0x0407. No entry has id 0, so a successful call never puts the thread back to "not set".
  QivPlat::threadLocale = entry->id;
  return TRUE;
}

LCID WINAPI GetUserDefaultLCID() { return QivPlat::UserDefault(); }

// The layer has one default locale, which serves as both system and user default.
LCID WINAPI GetSystemDefaultLCID() { return QivPlat::UserDefault(); }

LANGID WINAPI GetUserDefaultLangID() { return LANGIDFROMLCID(QivPlat::UserDefault()); }

BOOL WINAPI IsValidLocale(LCID locale, DWORD) {
  return FindLocale(locale) != nullptr ? TRUE : FALSE;
}

LCID WINAPI LocaleNameToLCID(LPCWSTR name, DWORD) {
  // A null name asks for the user default and is no error; a name missing from the table gives 0
  // and ERROR_INVALID_PARAMETER.
  if (name == nullptr) return QivPlat::UserDefault();
  const LocaleEntry* entry = QivPlat::FindByName(name);
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return entry->id;
}

int WINAPI LCIDToLocaleName(LCID locale, LPWSTR name, int count, DWORD) {
  const LocaleEntry* entry = FindLocale(locale);
  if (entry == nullptr || count < 0 || (name == nullptr && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The size includes the terminator: "de-DE" needs 6. A count of 0 only asks for this size, and a
  // count that is too small writes nothing.
  int needed = static_cast<int>(std::strlen(entry->name)) + 1;
  if (count == 0) return needed;
  if (count < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < needed; ++i) name[i] = static_cast<WCHAR>(static_cast<unsigned char>(entry->name[i]));
  return needed;
}

}  // extern "C"
