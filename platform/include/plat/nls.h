// National-language support: code pages, locale ids, collation, case mapping and character classes.
//
// The layer owns its locale data (ICU) and never touches the process locale, so number parsing and
// JSON stay in the C locale whatever the user's settings are.
//
// Code pages: 65001 (UTF-8), 65000 (UTF-7), 1252, 1251, 850, 437, the other single-byte Windows
// pages 874 and 1250 to 1258, Mac Roman 10000, which CP_MACCP reads, and the pages of charsets that
// mails name: ISO 8859 (28591 to 28599, 28603, 28605), US-ASCII 20127 and KOI8-R 20866. CP_ACP is
// 1252 and CP_OEMCP 850 unless the settings QIVPLAT_ACP / QIVPLAT_OEMCP name another supported page
// (read once, at first use). Every supported page is single-byte or UTF-8, so IsDBCSLeadByte is
// always false. Bytes that a page leaves undefined (in 1252 0x81 0x8D 0x8F 0x90 0x9D, in 1251 0x98)
// read as the C1 control of the same value and write back to that byte, unless the page holds that
// character elsewhere (0xD7 of 28598 reads as U+00D7, the 0xAA of the page). Writing into a
// single-byte page maps only characters that the page really holds: no best-fit substitutes (what
// WC_NO_BEST_FIT_CHARS asks), everything else gets the default character and sets the used-default
// flag. The control bytes of 437 and 850 are ASCII.
//
// Locales: the user default locale comes from QIVPLAT_LOCALE (a name such as "de-DE"; default
// en-US, 0x0409); the system default locale is the same. A thread's locale starts as the user
// default. Only the locales of the table in locale.cpp are known.
//
// Locale data comes from ICU with the Windows values where they differ for the settings the suite
// reads; display names of languages and countries are in English only.
#pragma once

#include "plat/error.h"
#include "plat/types.h"

typedef DWORD LCID;
typedef WORD LANGID;
typedef DWORD LCTYPE;
typedef DWORD CALTYPE;

// Code pages.
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

// MultiByteToWideChar flags. MB_PRECOMPOSED is what every page produces anyway.
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008

// WideCharToMultiByte flags.
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Comparison flags of CompareStringW.
#define NORM_IGNORECASE 0x00000001
#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define SORT_DIGITSASNUMBERS 0x00000008
#define LINGUISTIC_IGNORECASE 0x00000010
#define LINGUISTIC_IGNOREDIACRITIC 0x00000020
#define SORT_STRINGSORT 0x00001000
#define NORM_IGNOREKANATYPE 0x00010000
#define NORM_IGNOREWIDTH 0x00020000
#define NORM_LINGUISTIC_CASING 0x08000000

#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

// FoldString flags.
#define MAP_FOLDCZONE 0x00000010
#define MAP_PRECOMPOSED 0x00000020
#define MAP_COMPOSITE 0x00000040
#define MAP_FOLDDIGITS 0x00000080
#define MAP_EXPAND_LIGATURES 0x00002000

// GetStringTypeW.
#define CT_CTYPE1 0x00000001
#define CT_CTYPE2 0x00000002
#define CT_CTYPE3 0x00000004

#define C1_UPPER 0x0001
#define C1_LOWER 0x0002
#define C1_DIGIT 0x0004
#define C1_SPACE 0x0008
#define C1_PUNCT 0x0010
#define C1_CNTRL 0x0020
#define C1_BLANK 0x0040
#define C1_XDIGIT 0x0080
#define C1_ALPHA 0x0100
#define C1_DEFINED 0x0200

// Locale ids: a language id in the low 16 bits, a sort id above it.
#define LANG_NEUTRAL 0x00
#define LANG_INVARIANT 0x7f
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SORT_DEFAULT 0x0

#define MAKELANGID(p, s) (static_cast<WORD>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(lgid) (static_cast<WORD>(lgid) & 0x3ff)
#define SUBLANGID(lgid) (static_cast<WORD>(lgid) >> 10)
#define MAKELCID(lgid, srtid) \
  (static_cast<DWORD>((static_cast<DWORD>(static_cast<WORD>(srtid)) << 16) | static_cast<DWORD>(static_cast<WORD>(lgid))))
#define LANGIDFROMLCID(lcid) (static_cast<WORD>(lcid))
#define SORTIDFROMLCID(lcid) (static_cast<WORD>((static_cast<DWORD>(lcid) >> 16) & 0xf))

#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_INVARIANT 0x007F
#define LOCALE_NEUTRAL 0x0000

#define LOCALE_NAME_MAX_LENGTH 85
#define LOCALE_NAME_INVARIANT u""
#define LOCALE_NAME_USER_DEFAULT nullptr

extern "C" {

// Code pages.
QIVPLAT_API int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceCount,
                                           LPWSTR target, int targetCount);
QIVPLAT_API int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceCount,
                                           LPSTR target, int targetCount, LPCSTR defaultChar,
                                           LPBOOL usedDefaultChar);
QIVPLAT_API UINT WINAPI GetACP();
QIVPLAT_API UINT WINAPI GetOEMCP();
QIVPLAT_API BOOL WINAPI IsValidCodePage(UINT codePage);
QIVPLAT_API BOOL WINAPI IsDBCSLeadByte(BYTE byte);
QIVPLAT_API BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE byte);

// Collation. Counts of -1 mean NUL-terminated texts.
QIVPLAT_API int WINAPI CompareStringW(LCID locale, DWORD flags, LPCWSTR text1, int count1, LPCWSTR text2,
                                      int count2);

// Case. The single-character forms take the code unit in place of the pointer (a value below
// 0x10000) and return the mapped unit the same way. Mapping is per character and locale-free.
QIVPLAT_API LPWSTR WINAPI CharLowerW(LPWSTR text);
QIVPLAT_API LPWSTR WINAPI CharUpperW(LPWSTR text);
QIVPLAT_API DWORD WINAPI CharLowerBuffW(LPWSTR text, DWORD count);
QIVPLAT_API DWORD WINAPI CharUpperBuffW(LPWSTR text, DWORD count);

// Character classes (Unicode properties). The A forms read the byte in CP_ACP.
QIVPLAT_API BOOL WINAPI IsCharAlphaW(WCHAR ch);
QIVPLAT_API BOOL WINAPI IsCharAlphaNumericW(WCHAR ch);
QIVPLAT_API BOOL WINAPI IsCharUpperW(WCHAR ch);
QIVPLAT_API BOOL WINAPI IsCharLowerW(WCHAR ch);
QIVPLAT_API BOOL WINAPI IsCharAlphaA(CHAR ch);
QIVPLAT_API BOOL WINAPI IsCharAlphaNumericA(CHAR ch);
QIVPLAT_API BOOL WINAPI IsCharUpperA(CHAR ch);
QIVPLAT_API BOOL WINAPI IsCharLowerA(CHAR ch);
// Only CT_CTYPE1; other kinds fail with ERROR_INVALID_FLAGS. One entry per UTF-16 unit (both halves
// of a pair get the character's type); a count of -1 covers the text and its NUL.
QIVPLAT_API BOOL WINAPI GetStringTypeW(DWORD infoType, LPCWSTR source, int count, WORD* charTypes);

// Folding. MAP_COMPOSITE decomposes, MAP_PRECOMPOSED composes, MAP_EXPAND_LIGATURES spells ligatures
// out, MAP_FOLDDIGITS gives ASCII digits, MAP_FOLDCZONE folds the compatibility zone (U+F900 on). The
// A form works in CP_ACP; what that page lacks of the folded text becomes its default character.
QIVPLAT_API int WINAPI FoldStringW(DWORD flags, LPCWSTR source, int sourceCount, LPWSTR target,
                                   int targetCount);
QIVPLAT_API int WINAPI FoldStringA(DWORD flags, LPCSTR source, int sourceCount, LPSTR target,
                                   int targetCount);

// Locales.
QIVPLAT_API LCID WINAPI GetThreadLocale();
QIVPLAT_API BOOL WINAPI SetThreadLocale(LCID locale);
QIVPLAT_API LCID WINAPI GetUserDefaultLCID();
QIVPLAT_API LCID WINAPI GetSystemDefaultLCID();
QIVPLAT_API LANGID WINAPI GetUserDefaultLangID();
QIVPLAT_API BOOL WINAPI IsValidLocale(LCID locale, DWORD flags);
// Names are matched without regard to case; null is the user default, "" the invariant locale.
QIVPLAT_API LCID WINAPI LocaleNameToLCID(LPCWSTR name, DWORD flags);
// The count includes the NUL; a count of 0 asks for the size.
QIVPLAT_API int WINAPI LCIDToLocaleName(LCID locale, LPWSTR name, int count, DWORD flags);

}  // extern "C"

namespace QivPlat {

// CompareStringW of UTF-8 texts, compared as they stand (no UTF-16 copy): the same collators and
// results for well-formed text. Counts are in bytes, -1 for NUL-terminated texts; a sequence that is
// not UTF-8 compares as U+FFFD, so callers that must treat such texts otherwise check them first.
QIVPLAT_API int CompareStringUTF8(LCID locale, DWORD flags, const char* text1, int count1, const char* text2,
                                  int count2);

}  // namespace QivPlat

#define LCID_INSTALLED 0x00000001
#define LCID_SUPPORTED 0x00000002

// Locale information (GetLocaleInfoW). The values are those Windows gives for the locale, read from
// ICU and mended in one table where CLDR and Windows differ (see localeinfo.cpp).
#define LOCALE_NOUSEROVERRIDE 0x80000000u
#define LOCALE_USE_CP_ACP 0x40000000u
#define LOCALE_RETURN_NUMBER 0x20000000u
#define LOCALE_RETURN_GENITIVE_NAMES 0x10000000u

#define LOCALE_ILANGUAGE 0x0001u
#define LOCALE_SLANGUAGE 0x0002u
#define LOCALE_SABBREVLANGNAME 0x0003u
#define LOCALE_SNATIVELANGNAME 0x0004u
#define LOCALE_SCOUNTRY 0x0006u
#define LOCALE_SABBREVCTRYNAME 0x0007u
#define LOCALE_SNATIVECTRYNAME 0x0008u
#define LOCALE_IDEFAULTANSICODEPAGE 0x1004u
#define LOCALE_SENGLANGUAGE 0x1001u
#define LOCALE_SENGCOUNTRY 0x1002u
#define LOCALE_SISO639LANGNAME 0x0059u
#define LOCALE_SISO3166CTRYNAME 0x005Au
#define LOCALE_SNAME 0x005Cu

#define LOCALE_SDECIMAL 0x000Eu
#define LOCALE_STHOUSAND 0x000Fu
#define LOCALE_SGROUPING 0x0010u
#define LOCALE_IDIGITS 0x0011u
#define LOCALE_ILZERO 0x0012u
#define LOCALE_SNATIVEDIGITS 0x0013u
#define LOCALE_IDIGITSUBSTITUTION 0x1014u
#define LOCALE_SPOSITIVESIGN 0x0050u
#define LOCALE_SNEGATIVESIGN 0x0051u

#define LOCALE_SCURRENCY 0x0014u
#define LOCALE_SMONDECIMALSEP 0x0016u
#define LOCALE_SMONTHOUSANDSEP 0x0017u
#define LOCALE_SMONGROUPING 0x0018u

#define LOCALE_SDATE 0x001Du
#define LOCALE_STIME 0x001Eu
#define LOCALE_SSHORTDATE 0x001Fu
#define LOCALE_SLONGDATE 0x0020u
#define LOCALE_STIMEFORMAT 0x1003u
#define LOCALE_IDATE 0x0021u
#define LOCALE_ILDATE 0x0022u
#define LOCALE_ITIME 0x0023u
#define LOCALE_ITIMEMARKPOSN 0x1005u
#define LOCALE_ICENTURY 0x0024u
#define LOCALE_ITLZERO 0x0025u
#define LOCALE_IDAYLZERO 0x0026u
#define LOCALE_IMONLZERO 0x0027u
#define LOCALE_S1159 0x0028u
#define LOCALE_S2359 0x0029u
#define LOCALE_IFIRSTDAYOFWEEK 0x100Cu

// Monday to Sunday (Windows counts the week from Monday here).
#define LOCALE_SDAYNAME1 0x002Au
#define LOCALE_SDAYNAME2 0x002Bu
#define LOCALE_SDAYNAME3 0x002Cu
#define LOCALE_SDAYNAME4 0x002Du
#define LOCALE_SDAYNAME5 0x002Eu
#define LOCALE_SDAYNAME6 0x002Fu
#define LOCALE_SDAYNAME7 0x0030u
#define LOCALE_SABBREVDAYNAME1 0x0031u
#define LOCALE_SABBREVDAYNAME2 0x0032u
#define LOCALE_SABBREVDAYNAME3 0x0033u
#define LOCALE_SABBREVDAYNAME4 0x0034u
#define LOCALE_SABBREVDAYNAME5 0x0035u
#define LOCALE_SABBREVDAYNAME6 0x0036u
#define LOCALE_SABBREVDAYNAME7 0x0037u
#define LOCALE_SMONTHNAME1 0x0038u
#define LOCALE_SMONTHNAME2 0x0039u
#define LOCALE_SMONTHNAME3 0x003Au
#define LOCALE_SMONTHNAME4 0x003Bu
#define LOCALE_SMONTHNAME5 0x003Cu
#define LOCALE_SMONTHNAME6 0x003Du
#define LOCALE_SMONTHNAME7 0x003Eu
#define LOCALE_SMONTHNAME8 0x003Fu
#define LOCALE_SMONTHNAME9 0x0040u
#define LOCALE_SMONTHNAME10 0x0041u
#define LOCALE_SMONTHNAME11 0x0042u
#define LOCALE_SMONTHNAME12 0x0043u
#define LOCALE_SMONTHNAME13 0x100Eu
#define LOCALE_SABBREVMONTHNAME1 0x0044u
#define LOCALE_SABBREVMONTHNAME2 0x0045u
#define LOCALE_SABBREVMONTHNAME3 0x0046u
#define LOCALE_SABBREVMONTHNAME4 0x0047u
#define LOCALE_SABBREVMONTHNAME5 0x0048u
#define LOCALE_SABBREVMONTHNAME6 0x0049u
#define LOCALE_SABBREVMONTHNAME7 0x004Au
#define LOCALE_SABBREVMONTHNAME8 0x004Bu
#define LOCALE_SABBREVMONTHNAME9 0x004Cu
#define LOCALE_SABBREVMONTHNAME10 0x004Du
#define LOCALE_SABBREVMONTHNAME11 0x004Eu
#define LOCALE_SABBREVMONTHNAME12 0x004Fu
#define LOCALE_SABBREVMONTHNAME13 0x100Fu

// EnumSystemLocalesEx kinds.
#define LOCALE_ALL 0x00000000u
#define LOCALE_WINDOWS 0x00000001u
#define LOCALE_SUPPLEMENTAL 0x00000002u
#define LOCALE_ALTERNATE_SORTS 0x00000004u
#define LOCALE_REPLACEMENT 0x00000008u
#define LOCALE_NEUTRALDATA 0x00000010u
#define LOCALE_SPECIFICDATA 0x00000020u

// Belongs with the basic types; a repeated typedef of the same type is harmless.
typedef BOOL(CALLBACK* LOCALE_ENUMPROCEX)(LPWSTR name, DWORD flags, LPARAM parameter);

extern "C" {

// The user's own settings (the user overrides) apply when the locale asked is the user default and
// LOCALE_NOUSEROVERRIDE is not given. They come from the setting QIVPLAT_LOCALE_OVERRIDES, read
// once: entries "name=value" separated by ";", the names those of the user's international
// settings (sDecimal, sThousand, sNegativeSign, sPositiveSign, sCurrency, sMonDecimalSep,
// sMonThousandSep, sDate, sTime, sShortDate, sLongDate, sTimeFormat, s1159, s2359); a value is
// taken as it stands (it cannot hold ";"). Unknown names are ignored.
//
// The count is in UTF-16 units and includes the NUL; a count of 0 asks for the size. With
// LOCALE_RETURN_NUMBER a numeric item is written as a DWORD into the first two units (result 2).
// An item this layer does not know fails with ERROR_INVALID_FLAGS, an unknown locale with
// ERROR_INVALID_PARAMETER.
QIVPLAT_API int WINAPI GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int count);
// Calls back once per known locale (in table order) until the callback returns FALSE; the kinds
// LOCALE_ALL, LOCALE_WINDOWS and LOCALE_ALTERNATE_SORTS select what Windows would list (the
// invariant locale is never listed; alternate sorts only with LOCALE_ALTERNATE_SORTS or ALL).
QIVPLAT_API BOOL WINAPI EnumSystemLocalesEx(LOCALE_ENUMPROCEX callback, DWORD flags, LPARAM parameter,
                                            LPVOID reserved);
// The known locale that best stands for the name: the name itself when known, otherwise the
// likeliest region for its language and script ("de" gives "de-DE", "zh-Hant" "zh-TW"). The count
// includes the NUL; 0 when nothing matches or the buffer is too small.
QIVPLAT_API int WINAPI ResolveLocaleName(LPCWSTR name, LPWSTR resolved, int count);

}  // extern "C"
