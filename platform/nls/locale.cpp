// Locale ids, their names, the user default locale and the thread locale.
#include <atomic>
#include <cstring>
#include <string>

#include <unicode/uloc.h>

#include "kernel/environment.h"
#include "nls/nls_internal.h"
#include "plat/nls.h"

namespace QivPlat {
namespace {

// The locales the suite meets. Ids, names, the three-letter language abbreviations and the ANSI code
// pages are those Windows gives; ICU gets the same locale.
constexpr LocaleEntry kLocales[] = {
    {0x007F, "", "", "IVL", 1252},
    {0x0401, "ar-SA", "ar_SA", "ARA", 1256},
    {0x0402, "bg-BG", "bg_BG", "BGR", 1251},
    {0x0403, "ca-ES", "ca_ES", "CAT", 1252},
    {0x0404, "zh-TW", "zh_TW", "CHT", 950},
    {0x0405, "cs-CZ", "cs_CZ", "CSY", 1250},
    {0x0406, "da-DK", "da_DK", "DAN", 1252},
    {0x0407, "de-DE", "de_DE", "DEU", 1252},
    {0x0408, "el-GR", "el_GR", "ELL", 1253},
    {0x0409, "en-US", "en_US", "ENU", 1252},
    {0x040A, "es-ES_tradnl", "es_ES@collation=traditional", "ESP", 1252},
    {0x040B, "fi-FI", "fi_FI", "FIN", 1252},
    {0x040C, "fr-FR", "fr_FR", "FRA", 1252},
    {0x040D, "he-IL", "he_IL", "HEB", 1255},
    {0x040E, "hu-HU", "hu_HU", "HUN", 1250},
    {0x040F, "is-IS", "is_IS", "ISL", 1252},
    {0x0410, "it-IT", "it_IT", "ITA", 1252},
    {0x0411, "ja-JP", "ja_JP", "JPN", 932},
    {0x0412, "ko-KR", "ko_KR", "KOR", 949},
    {0x0413, "nl-NL", "nl_NL", "NLD", 1252},
    {0x0414, "nb-NO", "nb_NO", "NOR", 1252},
    {0x0415, "pl-PL", "pl_PL", "PLK", 1250},
    {0x0416, "pt-BR", "pt_BR", "PTB", 1252},
    {0x0418, "ro-RO", "ro_RO", "ROM", 1250},
    {0x0419, "ru-RU", "ru_RU", "RUS", 1251},
    {0x041A, "hr-HR", "hr_HR", "HRV", 1250},
    {0x041B, "sk-SK", "sk_SK", "SKY", 1250},
    {0x041D, "sv-SE", "sv_SE", "SVE", 1252},
    {0x041E, "th-TH", "th_TH", "THA", 874},
    {0x041F, "tr-TR", "tr_TR", "TRK", 1254},
    {0x0421, "id-ID", "id_ID", "IND", 1252},
    {0x0422, "uk-UA", "uk_UA", "UKR", 1251},
    {0x0424, "sl-SI", "sl_SI", "SLV", 1250},
    {0x0425, "et-EE", "et_EE", "ETI", 1257},
    {0x0426, "lv-LV", "lv_LV", "LVI", 1257},
    {0x0427, "lt-LT", "lt_LT", "LTH", 1257},
    {0x042A, "vi-VN", "vi_VN", "VIT", 1258},
    {0x0439, "hi-IN", "hi_IN", "HIN", 0},
    {0x0804, "zh-CN", "zh_CN", "CHS", 936},
    {0x0807, "de-CH", "de_CH", "DES", 1252},
    {0x0809, "en-GB", "en_GB", "ENG", 1252},
    {0x080A, "es-MX", "es_MX", "ESM", 1252},
    {0x080C, "fr-BE", "fr_BE", "FRB", 1252},
    {0x0810, "it-CH", "it_CH", "ITS", 1252},
    {0x0813, "nl-BE", "nl_BE", "NLB", 1252},
    {0x0814, "nn-NO", "nn_NO", "NON", 1252},
    {0x0816, "pt-PT", "pt_PT", "PTG", 1252},
    {0x0C01, "ar-EG", "ar_EG", "ARE", 1256},
    {0x0C04, "zh-HK", "zh_HK", "ZHH", 950},
    {0x0C07, "de-AT", "de_AT", "DEA", 1252},
    {0x0C09, "en-AU", "en_AU", "ENA", 1252},
    {0x0C0A, "es-ES", "es_ES", "ESN", 1252},
    {0x0C0C, "fr-CA", "fr_CA", "FRC", 1252},
    {0x1007, "de-LU", "de_LU", "DEL", 1252},
    {0x1009, "en-CA", "en_CA", "ENC", 1252},
    {0x100C, "fr-CH", "fr_CH", "FRS", 1252},
    {0x1409, "en-NZ", "en_NZ", "ENZ", 1252},
    {0x1809, "en-IE", "en_IE", "ENI", 1252},
    {0x1C09, "en-ZA", "en_ZA", "ENS", 1252},
    {0x4009, "en-IN", "en_IN", "ENN", 1252},
};

constexpr LCID kFallbackLocale = 0x0409;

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
      if (name[i] == 0 || name[i] > 0x7F) break;
      if (AsciiLower(static_cast<char>(name[i])) != AsciiLower(entry.name[i])) break;
    }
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

// Read at every comparison in the user's locale: once known, without the guard of a static's first use.
std::atomic<LCID> g_userDefault{0};

__attribute__((noinline)) LCID ReadUserDefaultOnce() {
  static const LCID value = ReadUserDefault();
  g_userDefault.store(value, std::memory_order_release);
  return value;
}

inline LCID UserDefault() {
  const LCID value = g_userDefault.load(std::memory_order_acquire);
  return value != 0 ? value : ReadUserDefaultOnce();
}

// The entry's name with its NUL into the caller's buffer; a count of 0 asks for the size.
int CopyName(const LocaleEntry& entry, LPWSTR name, int count) {
  const int needed = static_cast<int>(std::strlen(entry.name)) + 1;
  if (count == 0) return needed;
  if (count < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  for (int i = 0; i < needed; ++i) name[i] = static_cast<WCHAR>(static_cast<unsigned char>(entry.name[i]));
  return needed;
}

// Windows lists a locale with a sort other than the default only among the alternate sorts.
bool IsAlternateSort(const LocaleEntry& entry) { return std::strchr(entry.name, '_') != nullptr; }

// The known locale of an ICU locale id that may carry a script ("zh_Hant_TW"): language and region
// must match; the script only decides where the name gives no region.
const LocaleEntry* FindByIcuParts(const char* icuId) {
  char language[16], region[8];
  UErrorCode status = U_ZERO_ERROR;
  uloc_getLanguage(icuId, language, sizeof(language), &status);
  uloc_getCountry(icuId, region, sizeof(region), &status);
  if (U_FAILURE(status) || language[0] == 0 || region[0] == 0) return nullptr;
  std::string name = std::string(language) + "-" + region;
  return FindByName(name.c_str());
}

// 0 means "not set": the thread follows the user default. Read at every comparison in the user's
// locale: the initial-exec model reads it without a call into the loader.
thread_local LCID threadLocale __attribute__((tls_model("initial-exec"))) = 0;

}  // namespace

LCID UserDefaultLocale() { return UserDefault(); }

const LocaleEntry* FindLocale(LCID locale) {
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
  QivPlat::threadLocale = entry->id;
  return TRUE;
}

LCID WINAPI GetUserDefaultLCID() { return QivPlat::UserDefault(); }

LCID WINAPI GetSystemDefaultLCID() { return QivPlat::UserDefault(); }

LANGID WINAPI GetUserDefaultLangID() { return LANGIDFROMLCID(QivPlat::UserDefault()); }

BOOL WINAPI IsValidLocale(LCID locale, DWORD) {
  return FindLocale(locale) != nullptr ? TRUE : FALSE;
}

LCID WINAPI LocaleNameToLCID(LPCWSTR name, DWORD) {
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
  return QivPlat::CopyName(*entry, name, count);
}

BOOL WINAPI EnumSystemLocalesEx(LOCALE_ENUMPROCEX callback, DWORD flags, LPARAM parameter, LPVOID) {
  if (callback == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool all = (flags & (LOCALE_WINDOWS | LOCALE_SUPPLEMENTAL | LOCALE_ALTERNATE_SORTS | LOCALE_REPLACEMENT)) == 0;
  for (const LocaleEntry& entry : QivPlat::kLocales) {
    if (entry.id == LOCALE_INVARIANT) continue;
    const bool alternate = QivPlat::IsAlternateSort(entry);
    if (!all && !(alternate ? (flags & LOCALE_ALTERNATE_SORTS) : (flags & LOCALE_WINDOWS))) continue;
    WCHAR name[LOCALE_NAME_MAX_LENGTH];
    QivPlat::CopyName(entry, name, LOCALE_NAME_MAX_LENGTH);
    const DWORD kind = alternate ? LOCALE_ALTERNATE_SORTS : (LOCALE_WINDOWS | LOCALE_SPECIFICDATA);
    if (!callback(name, kind, parameter)) break;
  }
  return TRUE;
}

int WINAPI ResolveLocaleName(LPCWSTR name, LPWSTR resolved, int count) {
  if (name == nullptr || count < 0 || (resolved == nullptr && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LocaleEntry* entry = QivPlat::FindByName(name);
  if (entry == nullptr) {
    // ICU reads the name as a language tag; only plain ASCII can be one.
    std::string tag;
    for (const WCHAR* p = name; *p != 0; ++p) {
      if (*p > 0x7F || tag.size() >= LOCALE_NAME_MAX_LENGTH) return 0;
      tag += static_cast<char>(*p);
    }
    char icuId[ULOC_FULLNAME_CAPACITY], likely[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    uloc_forLanguageTag(tag.c_str(), icuId, sizeof(icuId), nullptr, &status);
    if (U_FAILURE(status) || icuId[0] == 0) return 0;
    entry = QivPlat::FindByIcuParts(icuId);
    if (entry == nullptr) {
      uloc_addLikelySubtags(icuId, likely, sizeof(likely), &status);
      if (U_SUCCESS(status)) entry = QivPlat::FindByIcuParts(likely);
    }
    if (entry == nullptr) {
      // A region we do not know: the language's own likeliest one ("de-XX" gives "de-DE").
      char language[16];
      uloc_getLanguage(icuId, language, sizeof(language), &status);
      status = U_ZERO_ERROR;
      uloc_addLikelySubtags(language, likely, sizeof(likely), &status);
      if (U_SUCCESS(status)) entry = QivPlat::FindByIcuParts(likely);
    }
  }
  if (entry == nullptr || entry->id == LOCALE_INVARIANT) return 0;
  return QivPlat::CopyName(*entry, resolved, count);
}

}  // extern "C"
