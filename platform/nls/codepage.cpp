// Code-page conversions: UTF-8, UTF-7 and the single-byte pages (Windows', Mac Roman, ISO 8859,
// US-ASCII and KOI8-R), with Windows' argument rules,
// default characters and error codes.
#include <unicode/ucnv.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include "kernel/environment.h"
#include "plat/nls.h"

namespace QivPlat {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
// The Macintosh page of the system: Mac Roman, as on Western systems.
constexpr UINT kMacRoman = 10000;

// A single-byte page: its upper half read once from ICU's table. The lower half is ASCII on every
// page we offer; ICU's IBM tables move 0x1A, 0x1C and 0x7F about, Windows does not.
struct SingleBytePage {
  UINT id;
  const char* icuName;
  std::once_flag once;
  bool available;
  char16_t toUnit[128];
  struct Back {
    char16_t unit;
    unsigned char byte;
  };
  Back back[128];  // sorted by unit, for the way back
};

SingleBytePage pages[] = {
    {1252, "windows-1252", {}, false, {}, {}},
    {1251, "windows-1251", {}, false, {}, {}},
    {850, "ibm-850", {}, false, {}, {}},
    {437, "ibm-437", {}, false, {}, {}},
    // The other Windows pages that RTF documents name, and Mac Roman (CP_MACCP).
    {874, "windows-874-2000", {}, false, {}, {}},
    {1250, "windows-1250", {}, false, {}, {}},
    {1253, "windows-1253", {}, false, {}, {}},
    {1254, "windows-1254", {}, false, {}, {}},
    {1255, "windows-1255", {}, false, {}, {}},
    {1256, "windows-1256", {}, false, {}, {}},
    {1257, "windows-1257", {}, false, {}, {}},
    {1258, "windows-1258", {}, false, {}, {}},
    {10000, "macintosh", {}, false, {}, {}},
    // The pages of the charsets mails name (the MIME database's "InternetEncoding" numbers).
    {20127, "US-ASCII", {}, false, {}, {}},
    {20866, "KOI8-R", {}, false, {}, {}},
    {28591, "ISO-8859-1", {}, false, {}, {}},
    {28592, "ISO-8859-2", {}, false, {}, {}},
    {28593, "ISO-8859-3", {}, false, {}, {}},
    {28594, "ISO-8859-4", {}, false, {}, {}},
    {28595, "ISO-8859-5", {}, false, {}, {}},
    {28596, "ISO-8859-6", {}, false, {}, {}},
    {28597, "ISO-8859-7", {}, false, {}, {}},
    {28598, "ISO-8859-8", {}, false, {}, {}},
    {28599, "ISO-8859-9", {}, false, {}, {}},
    {28603, "ISO-8859-13", {}, false, {}, {}},
    {28605, "ISO-8859-15", {}, false, {}, {}},
};

void LoadPage(SingleBytePage& page) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(page.icuName, &status);
  if (U_FAILURE(status) || converter == nullptr) return;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    return;
  }
  for (int i = 0; i < 128; ++i) {
    char byte = static_cast<char>(0x80 + i);
    const char* in = &byte;
    UChar out[4];
    UChar* outPos = out;
    UErrorCode each = U_ZERO_ERROR;
    ucnv_reset(converter);
    ucnv_toUnicode(converter, &outPos, out + 4, &in, &byte + 1, nullptr, true, &each);
    // A byte the table leaves undefined reads as the C1 control of the same value, as on Windows.
    page.toUnit[i] = U_SUCCESS(each) && outPos - out == 1 ? out[0] : static_cast<char16_t>(0x80 + i);
    page.back[i] = {page.toUnit[i], static_cast<unsigned char>(0x80 + i)};
  }
  ucnv_close(converter);
  // Where IBM's table and Windows' differ, Windows wins: 437 has the micro sign, not Greek mu.
  if (page.id == 437) page.toUnit[0xE6 - 0x80] = page.back[0xE6 - 0x80].unit = 0x00B5;
  std::stable_sort(page.back, page.back + 128,
                   [](const SingleBytePage::Back& a, const SingleBytePage::Back& b) { return a.unit < b.unit; });
  page.available = true;
}

SingleBytePage* FindPage(UINT id) {
  for (SingleBytePage& page : pages) {
    if (page.id == id) {
      std::call_once(page.once, LoadPage, std::ref(page));
      return page.available ? &page : nullptr;
    }
  }
  return nullptr;
}

// The byte of a unit, or -1 when the page does not hold it.
int ByteOf(const SingleBytePage& page, char16_t unit) {
  if (unit < 0x80) return unit;
  const SingleBytePage::Back* end = page.back + 128;
  const SingleBytePage::Back* it =
      std::lower_bound(page.back, end, unit, [](const SingleBytePage::Back& b, char16_t u) { return b.unit < u; });
  return it != end && it->unit == unit ? it->byte : -1;
}

bool IsSupported(UINT id) { return id == CP_UTF8 || id == CP_UTF7 || FindPage(id) != nullptr; }

UINT ReadPageSetting(const char* name, UINT fallback) {
  std::string value;
  if (!ReadEnvironment(name, value) || value.empty()) return fallback;
  char* end = nullptr;
  unsigned long number = std::strtoul(value.c_str(), &end, 10);
  if (end == nullptr || *end != 0 || number > 0xFFFF) return fallback;
  UINT id = static_cast<UINT>(number);
  // UTF-7 cannot stand for the 8-bit text of a program.
  return id != CP_UTF7 && IsSupported(id) ? id : fallback;
}

UINT AnsiPage() {
  static const UINT value = ReadPageSetting("QIVPLAT_ACP", 1252);
  return value;
}

UINT OemPage() {
  static const UINT value = ReadPageSetting("QIVPLAT_OEMCP", 850);
  return value;
}

UINT Resolve(UINT codePage) {
  switch (codePage) {
    case CP_ACP:
    case CP_THREAD_ACP:
      return AnsiPage();
    case CP_OEMCP:
      return OemPage();
    case CP_MACCP:
      return kMacRoman;
    default:
      return codePage;
  }
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Collects output units: counts only when there is no room given, else writes and refuses overflow.
template <typename Unit>
class Output {
 public:
  Output(Unit* target, int capacity) : target_(target), capacity_(capacity) {}

  // Takes all units or none.
  bool Put(const Unit* units, int n) {
    if (capacity_ == 0) {
      if (count_ > INT_MAX - n) {
        error_ = ERROR_ARITHMETIC_OVERFLOW;
        return false;
      }
    } else {
      if (n > capacity_ - count_) {
        error_ = ERROR_INSUFFICIENT_BUFFER;
        return false;
      }
      std::memcpy(target_ + count_, units, sizeof(Unit) * static_cast<size_t>(n));
    }
    count_ += n;
    return true;
  }
  bool Put(Unit unit) { return Put(&unit, 1); }

  int count() const { return count_; }
  DWORD error() const { return error_; }

 private:
  Unit* target_;
  int capacity_;
  int count_ = 0;
  DWORD error_ = ERROR_SUCCESS;
};

// One character of UTF-8 at text[i]. Returns the bytes taken: a well-formed character, or the
// maximal ill-formed part (at least one byte), in which case valid is false.
size_t DecodeUtf8(const unsigned char* text, size_t n, size_t i, char32_t& value, bool& valid) {
  unsigned char b0 = text[i];
  valid = false;
  if (b0 < 0x80) {
    value = b0;
    valid = true;
    return 1;
  }
  int need;
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;   // overlong below
    if (b0 == 0xED) high = 0x9F;  // surrogates above
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  size_t taken = 1;
  for (int k = 0; k < need; ++k) {
    if (i + taken >= n) return taken;
    unsigned char b = text[i + taken];
    if (b < low || b > high) return taken;
    low = 0x80;
    high = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++taken;
  }
  value = cp;
  valid = true;
  return taken;
}

int Utf8ToUnits(DWORD flags, const unsigned char* text, size_t n, Output<char16_t>& out) {
  for (size_t i = 0; i < n;) {
    char32_t cp = 0;
    bool valid = false;
    i += DecodeUtf8(text, n, i, cp, valid);
    bool ok;
    if (!valid) {
      if (flags & MB_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
      ok = out.Put(kReplacement);
    } else if (cp >= 0x10000) {
      char16_t pair[2] = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                          static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
      ok = out.Put(pair, 2);
    } else {
      ok = out.Put(static_cast<char16_t>(cp));
    }
    if (!ok) return Fail(out.error());
  }
  return out.count();
}

int UnitsToUtf8(DWORD flags, const char16_t* text, size_t n, Output<char>& out) {
  for (size_t i = 0; i < n;) {
    char32_t cp = text[i++];
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (cp <= 0xDBFF && i < n && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i++] - 0xDC00);
      } else {
        if (flags & WC_ERR_INVALID_CHARS) return Fail(ERROR_NO_UNICODE_TRANSLATION);
        cp = kReplacement;
      }
    }
    char bytes[4];
    int len;
    if (cp < 0x80) {
      bytes[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
      bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (!out.Put(bytes, len)) return Fail(out.error());
  }
  return out.count();
}

// UTF-7 is rare enough to leave to ICU's converter, chunk by chunk so that nothing is written past
// what the caller's count allows and the size query needs no buffer of the caller's.
int Utf7ToUnits(const char* text, size_t n, Output<char16_t>& out) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("UTF-7", &status);
  if (U_FAILURE(status)) return Fail(ERROR_INVALID_PARAMETER);
  const char* in = text;
  const char* inEnd = text + n;
  for (;;) {
    UChar chunk[256];
    UChar* pos = chunk;
    status = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &pos, chunk + 256, &in, inEnd, nullptr, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
      ucnv_close(converter);
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    if (!out.Put(chunk, static_cast<int>(pos - chunk))) {
      ucnv_close(converter);
      return Fail(out.error());
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  ucnv_close(converter);
  return out.count();
}

int UnitsToUtf7(const char16_t* text, size_t n, Output<char>& out) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("UTF-7", &status);
  if (U_FAILURE(status)) return Fail(ERROR_INVALID_PARAMETER);
  const UChar* in = text;
  const UChar* inEnd = text + n;
  for (;;) {
    char chunk[512];
    char* pos = chunk;
    status = U_ZERO_ERROR;
    ucnv_fromUnicode(converter, &pos, chunk + sizeof chunk, &in, inEnd, nullptr, true, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
      ucnv_close(converter);
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    if (!out.Put(chunk, static_cast<int>(pos - chunk))) {
      ucnv_close(converter);
      return Fail(out.error());
    }
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  ucnv_close(converter);
  return out.count();
}

}  // namespace
}  // namespace QivPlat

using QivPlat::Fail;
using QivPlat::Output;

extern "C" {

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceCount, LPWSTR target,
                               int targetCount) {
  if (source == nullptr || sourceCount == 0 || sourceCount < -1 || targetCount < 0 ||
      (target == nullptr && targetCount != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  UINT page = QivPlat::Resolve(codePage);
  size_t n = sourceCount == -1 ? std::strlen(source) + 1 : static_cast<size_t>(sourceCount);
  if (n > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
  Output<char16_t> out(target, targetCount);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(source);

  if (page == CP_UTF8) {
    if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
    return QivPlat::Utf8ToUnits(flags, bytes, n, out);
  }
  if (page == CP_UTF7) {
    if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
    return QivPlat::Utf7ToUnits(source, n, out);
  }
  QivPlat::SingleBytePage* table = QivPlat::FindPage(page);
  if (table == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~static_cast<DWORD>(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
  // Every byte of these pages stands for a character, so MB_ERR_INVALID_CHARS never fires.
  for (size_t i = 0; i < n; ++i) {
    unsigned char b = bytes[i];
    if (!out.Put(b < 0x80 ? static_cast<char16_t>(b) : table->toUnit[b - 0x80])) return Fail(out.error());
  }
  return out.count();
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceCount, LPSTR target,
                               int targetCount, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (source == nullptr || sourceCount == 0 || sourceCount < -1 || targetCount < 0 ||
      (target == nullptr && targetCount != 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  UINT page = QivPlat::Resolve(codePage);
  size_t n = 0;
  if (sourceCount == -1) {
    while (source[n] != 0) ++n;
    ++n;
  } else {
    n = static_cast<size_t>(sourceCount);
  }
  if (n > INT_MAX) return Fail(ERROR_INVALID_PARAMETER);
  Output<char> out(target, targetCount);

  if (page == CP_UTF8 || page == CP_UTF7) {
    // Every character has a form there, so a default character makes no sense.
    if (defaultChar != nullptr || usedDefaultChar != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (page == CP_UTF8) {
      if (flags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
      return QivPlat::UnitsToUtf8(flags, source, n, out);
    }
    if (flags != 0) return Fail(ERROR_INVALID_FLAGS);
    return QivPlat::UnitsToUtf7(source, n, out);
  }
  QivPlat::SingleBytePage* table = QivPlat::FindPage(page);
  if (table == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (flags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) return Fail(ERROR_INVALID_FLAGS);
  char fallback = defaultChar != nullptr ? defaultChar[0] : '?';
  bool used = false;
  for (size_t i = 0; i < n; ++i) {
    int b = QivPlat::ByteOf(*table, source[i]);
    if (b < 0) used = true;
    if (!out.Put(b < 0 ? fallback : static_cast<char>(b))) return Fail(out.error());
  }
  if (usedDefaultChar != nullptr) *usedDefaultChar = used ? TRUE : FALSE;
  return out.count();
}

UINT WINAPI GetACP() { return QivPlat::AnsiPage(); }

UINT WINAPI GetOEMCP() { return QivPlat::OemPage(); }

BOOL WINAPI IsValidCodePage(UINT codePage) {
  // The pseudo pages (CP_ACP ...) are not code pages of their own.
  return codePage > CP_THREAD_ACP && QivPlat::IsSupported(codePage) ? TRUE : FALSE;
}

BOOL WINAPI IsDBCSLeadByte(BYTE) { return FALSE; }

BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE) {
  if (!QivPlat::IsSupported(QivPlat::Resolve(codePage))) SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
