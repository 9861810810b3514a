// Typed registry values: the value functions on an open key, the free functions by path text over
// them, and the Registry members over those.

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plat/error.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "qiv/gui/base/values/floatparse.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/values/numtext.h"
#include "qiv/gui/base/registry/regpath_internal.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/strings/utf.h"

namespace QivGuiBase {

namespace {

// Most names and texts fit on the stack, so a value access usually allocates nothing for them.
constexpr unsigned kSmallUnits = 128;

// UTF-8 text as UTF-16 with its NUL. A null text stays null; text that is not well-formed UTF-8 (or
// for which no memory could be had) is not ok, with the converter's error as the last error.
class Utf16Text {
 public:
  explicit Utf16Text(const char* text) {
    if (text == nullptr) return;
    // Names are mostly ASCII: those that fit are widened as they are measured.
    unsigned ascii = 0;
    while (ascii < kSmallUnits - 1 && static_cast<unsigned char>(text[ascii]) - 1u < 0x7Fu) {
      small_[ascii] = static_cast<unsigned char>(text[ascii]);
      ++ascii;
    }
    if (text[ascii] == '\0') {
      small_[ascii] = 0;
      text_ = small_;
      units_ = ascii;
      return;
    }
    const unsigned length = ascii + static_cast<unsigned>(strlen(text + ascii));
    unsigned units = UTF8toUTF16(text, length, small_, kSmallUnits - 1);
    if (units != 0) {
      small_[units] = 0;
      text_ = small_;
      units_ = units;
      return;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      ok_ = false;
      return;
    }
    units = UTF8toUTF16(text, length, nullptr, 0);
    if (units != 0) heap_ = new (std::nothrow) char16_t[units + 1];
    if (units == 0 || heap_ == nullptr) {
      if (units != 0) SetLastError(ERROR_OUTOFMEMORY);
      ok_ = false;
      return;
    }
    UTF8toUTF16(text, length, heap_, units);
    heap_[units] = 0;
    text_ = heap_;
    units_ = units;
  }
  ~Utf16Text() { delete[] heap_; }
  Utf16Text(const Utf16Text&) = delete;
  Utf16Text& operator=(const Utf16Text&) = delete;

  bool ok() const { return ok_; }
  const char16_t* get() const { return text_; }
  unsigned units() const { return units_; }

 private:
  char16_t small_[kSmallUnits];
  char16_t* heap_ = nullptr;
  const char16_t* text_ = nullptr;
  unsigned units_ = 0;
  bool ok_ = true;
};

// A block of UTF-16 units, on the stack when it is small.
class UnitBuffer {
 public:
  explicit UnitBuffer(size_t units) {
    if (units <= kSmallUnits) {
      data_ = small_;
    } else {
      heap_ = new (std::nothrow) char16_t[units];
      data_ = heap_;
      if (data_ == nullptr) SetLastError(ERROR_OUTOFMEMORY);
    }
  }
  ~UnitBuffer() { delete[] heap_; }
  UnitBuffer(const UnitBuffer&) = delete;
  UnitBuffer& operator=(const UnitBuffer&) = delete;

  char16_t* get() const { return data_; }

 private:
  char16_t small_[kSmallUnits];
  char16_t* heap_ = nullptr;
  char16_t* data_ = nullptr;
};

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// The registry's result as the last error, with the rule for the unnamed value asked for by no name:
// a string with less than its NUL, or any other value without data, is missing.
bool CheckLookup(LONG result, bool strict, DWORD type, DWORD size) {
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return false;
  }
  if (strict && (IsStringType(type) ? size < 2 : size == 0)) {
    SetLastError(ERROR_NOT_FOUND);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

// The first step of every query: the value's type and size.
bool LookUp(HKEY key, const Utf16Text& name, DWORD& type, DWORD& size) {
  type = REG_NONE;
  size = 0;
  const LONG result = RegQueryValueExW(key, name.get(), nullptr, &type, nullptr, &size);
  return CheckLookup(result, name.get() == nullptr, type, size);
}

// The data into buffer (room for size bytes); the value must still have the type it had.
bool Fetch(HKEY key, const Utf16Text& name, DWORD expectedType, void* buffer, DWORD& size) {
  DWORD type = REG_NONE;
  const LONG result = RegQueryValueExW(key, name.get(), nullptr, &type, static_cast<BYTE*>(buffer), &size);
  if (!CheckLookup(result, name.get() == nullptr, type, size)) return false;
  return type == expectedType;
}

// A value of exactly size bytes and the given type.
bool FetchFixed(HKEY key, const Utf16Text& name, DWORD expectedType, void* value, DWORD size) {
  DWORD type = 0, have = 0;
  if (!LookUp(key, name, type, have) || type != expectedType || have != size) return false;
  DWORD got = size;
  return Fetch(key, name, expectedType, value, got) && got == size;
}

// UTF-16 units (no NUL among them) as UTF-8; false with the converter's error when they are not
// well-formed.
bool ToUtf8(const char16_t* units, unsigned count, AnsiStr& out) {
  if (count == 0) {
    out.Clear();
    return true;
  }
  // Most texts are ASCII: one byte a unit, narrowed in one pass into the stack when they are short.
  if (count <= kSmallUnits) {
    char narrow[kSmallUnits];
    unsigned i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 8 <= count; i += 8) {
      const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(eight, high), _mm_setzero_si128())) != 0xFFFF) break;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(narrow + i), _mm_packus_epi16(eight, eight));
    }
#endif
    for (; i < count && units[i] < 0x80; ++i) narrow[i] = static_cast<char>(units[i]);
    if (i == count) {
      AnsiStr text(narrow, count);
      if (text.GetLen() != count) {
        SetLastError(ERROR_OUTOFMEMORY);
        return false;
      }
      out = std::move(text);
      return true;
    }
  }
  const unsigned bytes = UTF16toUTF8(units, count, nullptr, 0);
  if (bytes == 0) return false;
  char* buffer = nullptr;
  AnsiStr text(bytes + 1, buffer);
  if (buffer == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
  UTF16toUTF8(units, count, buffer, bytes);
  buffer[bytes] = '\0';
  out = text;
  return true;
}

unsigned UnitsBeforeNul(const char16_t* units, unsigned count) {
  unsigned n = 0;
  while (n < count && units[n] != 0) ++n;
  return n;
}

bool ExpandText(const char16_t* text, AnsiStr& out) {
  const DWORD needed = ExpandEnvironmentStringsW(text, nullptr, 0);
  if (needed == 0) return false;
  UnitBuffer expanded(needed);
  if (expanded.get() == nullptr) return false;
  const DWORD written = ExpandEnvironmentStringsW(text, expanded.get(), needed);
  if (written == 0 || written > needed) return false;
  return ToUtf8(expanded.get(), UnitsBeforeNul(expanded.get(), written), out);
}

bool SetValue(HKEY key, const Utf16Text& name, DWORD type, const void* data, unsigned size) {
  const LONG result = RegSetValueExW(key, name.get(), 0, type, static_cast<const BYTE*>(data), size);
  SetLastError(static_cast<DWORD>(result));
  return result == ERROR_SUCCESS;
}

// ---- By path text ----

// The key of path and sub, open for one call and closed with the object.
class OpenedKey {
 public:
  OpenedKey(const char* path, const char* sub, KeyAccess access) {
    // A path naming no root fails at once, the last error left alone, as the key operations do.
    const RegPath resolved = RegPath::Resolve(path, sub);
    if (resolved.root.GetLen() != 0) key_ = OpenRegKey(owned_, resolved, access);
  }
  ~OpenedKey() {
    if (owned_ && key_ != nullptr) {
      QivPlat::LastErrorKeeper keep;
      RegCloseKey(key_);
    }
  }
  OpenedKey(const OpenedKey&) = delete;
  OpenedKey& operator=(const OpenedKey&) = delete;

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
  bool owned_ = false;
};

// Integers. Each type's storage width, the reader of its decimal text and that reader's arguments.
template <class T>
struct IntForm;
template <>
struct IntForm<short> {
  static constexpr bool kWide = false;
  static int Parse(const char* text, short* value) { return Str2Short(text, nullptr, value, true, 5); }
  static void Text(char* buffer, short value) { Short2Str(buffer, value); }
};
template <>
struct IntForm<unsigned short> {
  static constexpr bool kWide = false;
  static int Parse(const char* text, unsigned short* value) { return Str2UShort(text, nullptr, value, false, 5); }
  static void Text(char* buffer, unsigned short value) { UShort2Str(buffer, value); }
};
template <>
struct IntForm<int> {
  static constexpr bool kWide = false;
  static int Parse(const char* text, int* value) { return Str2Int(text, nullptr, value, true, 10); }
  static void Text(char* buffer, int value) { Int2Str(buffer, value); }
};
template <>
struct IntForm<unsigned> {
  static constexpr bool kWide = false;
  static int Parse(const char* text, unsigned* value) { return Str2UInt(text, nullptr, value, false, 10); }
  static void Text(char* buffer, unsigned value) { UInt2Str(buffer, value); }
};
template <>
struct IntForm<long long> {
  static constexpr bool kWide = true;
  static int Parse(const char* text, long long* value) {
    int64_t read = 0;
    const int result = Str2Hyper(text, nullptr, &read, true, 20);
    *value = read;
    return result;
  }
  static void Text(char* buffer, long long value) { Hyper2Str(buffer, value); }
};
template <>
struct IntForm<unsigned long long> {
  static constexpr bool kWide = true;
  static int Parse(const char* text, unsigned long long* value) {
    uint64_t read = 0;
    const int result = Str2UHyper(text, nullptr, &read, false, 20);
    *value = read;
    return result;
  }
  static void Text(char* buffer, unsigned long long value) { UHyper2Str(buffer, value); }
};

// Room for the decimal text of any of the types, sign and NUL included.
constexpr unsigned kIntText = 24;

// A stored integer into value; false when there is none in the form asked for.
template <class T>
bool TryReadInteger(const char* path, const char* sub, const char* name, bool binary, T& value) {
  const OpenedKey key(path, sub, KeyAccess::Read);
  if (key.get() == nullptr) return false;
  const Utf16Text wide(name);
  if (!wide.ok()) return false;
  if (binary) {
    if constexpr (IntForm<T>::kWide) {
      unsigned long long bits = 0;
      if (!FetchFixed(key.get(), wide, REG_QWORD, &bits, sizeof(bits))) return false;
      value = static_cast<T>(bits);
    } else {
      // A 16-bit type keeps the low 16 bits of the stored 32.
      DWORD bits = 0;
      if (!FetchFixed(key.get(), wide, REG_DWORD, &bits, sizeof(bits))) return false;
      value = static_cast<T>(bits);
    }
    return true;
  }
  const AnsiStr text = QueryRegString(key.get(), name, AnsiStr());
  return text.GetLen() != 0 && IntForm<T>::Parse(text.GetStr(), &value) == 0;
}

template <class T>
T ReadInteger(const char* path, const char* sub, const char* name, T def, bool binary) {
  T value{};
  return TryReadInteger(path, sub, name, binary, value) ? value : def;
}

template <class T>
bool WriteInteger(const char* path, const char* sub, const char* name, T value, bool binary) {
  if (!binary) {
    // Text, written as any other text: the key found or made and the value set in one call.
    char text[kIntText];
    IntForm<T>::Text(text, value);
    return RegWriteStr(path, sub, name, AnsiStr(text));
  }
  const OpenedKey key(path, sub, KeyAccess::Create);
  if (key.get() == nullptr) return false;
  if constexpr (IntForm<T>::kWide)
    return SetRegQword(key.get(), name, static_cast<unsigned long long>(value));
  else
    return SetRegDword(key.get(), name, static_cast<int>(value));
}

// The suite's long is 32 bits and is stored as such; here it is 64, and a value beyond 32 bits
// would come back cut, so it is refused.
template <class Narrow, class Wide>
bool FitsNarrow(Wide value) {
  if (std::in_range<Narrow>(value)) return true;
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

// A long stored in its 32 bits; the default, which may lie beyond them, is returned whole.
template <class Narrow, class Wide>
Wide ReadNarrow(const char* path, const char* sub, const char* name, Wide def, bool binary) {
  Narrow value = 0;
  return TryReadInteger(path, sub, name, binary, value) ? value : def;
}

// Fixed-notation text of value: at most `significant` significant and `fractions` fraction digits,
// trailing fraction zeros dropped, the locale's negative sign and decimal separator, no grouping.
// Empty for a value without digits (a NaN or an infinity).
AnsiStr FixedText(double value, int significant, int fractions) {
  AnsiStr digits;
  int point = 0;
  int sign = 0;
  if (!qivecvt(value, significant, digits, point, sign)) return AnsiStr();
  // Below 10^(significant - fractions) the fraction limit is the tighter one.
  if (significant - point > fractions && !qivfcvt(value, fractions, digits, point, sign)) return AnsiStr();
  const char* d = digits.GetStr();
  int count = static_cast<int>(digits.GetLen());
  while (count > 0 && d[count - 1] == '0') --count;
  if (count == 0) return AnsiStr("0");

  AnsiStr result;
  AnsiStrBuilder out(result);
  if (sign != 0) out.Append(Setup::GetNegativeSign().GetStr());
  if (point <= 0) {
    out.Append('0');
    out.Append(Setup::GetComma().GetStr());
    for (int i = point; i < 0; ++i) out.Append('0');
    out.Append(AnsiSubStr(d, static_cast<unsigned>(count)));
  } else if (point >= count) {
    out.Append(AnsiSubStr(d, static_cast<unsigned>(count)));
    for (int i = count; i < point; ++i) out.Append('0');
  } else {
    out.Append(AnsiSubStr(d, static_cast<unsigned>(point)));
    out.Append(Setup::GetComma().GetStr());
    out.Append(AnsiSubStr(d + point, static_cast<unsigned>(count - point)));
  }
  return out.GetStr();
}

bool WriteNumberText(const char* path, const char* sub, const char* name, const AnsiStr& text) {
  if (text.GetLen() == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return RegWriteStr(path, sub, name, text);
}

// The low `count` hexadecimal digits of value, lower case, and a NUL.
void HexDigits(char* text, unsigned value, unsigned count) {
  static const char kDigits[] = "0123456789abcdef";
  for (unsigned i = count; i-- > 0; value >>= 4) text[i] = kDigits[value & 0xF];
  text[count] = '\0';
}

// The keys that a thread read lately by path text and that a root reaches directly, with their
// subkeys as UTF-16: what a path and sub resolve to depends on the two texts alone (the program's
// name, which HKEY_APPLICATION stands for, does not change), so a repeated read resolves and
// converts nothing. Per thread, so without a lock; plain arrays, so nothing to destroy as the
// thread ends.
constexpr unsigned kDirectText = 192;   // path, NUL, sub
constexpr unsigned kDirectUnits = 128;  // the subkey and its NUL
constexpr unsigned kDirectKeys = 4;
struct DirectKey {
  HKEY root;
  unsigned textLength;
  char text[kDirectText];
  char16_t subkey[kDirectUnits];
};
struct DirectKeys {
  DirectKey keys[kDirectKeys];
  unsigned used;
  unsigned next;
};
thread_local DirectKeys t_direct;

// The lengths of path and sub as the key of DirectKey, false when they do not fit.
bool DirectText(const char* path, const char* sub, size_t& pathLength, size_t& subLength) {
  pathLength = path != nullptr ? strlen(path) : 0;
  subLength = sub != nullptr ? strlen(sub) : 0;
  return pathLength + 1 + subLength <= kDirectText;
}

const DirectKey* KnownDirectKey(const char* path, const char* sub) {
  size_t pathLength = 0, subLength = 0;
  DirectKeys& direct = t_direct;
  if (direct.used == 0 || !DirectText(path, sub, pathLength, subLength)) return nullptr;
  const unsigned length = static_cast<unsigned>(pathLength + 1 + subLength);
  for (unsigned i = 0; i < direct.used; ++i) {
    const DirectKey& key = direct.keys[i];
    if (key.textLength == length && (pathLength == 0 || memcmp(key.text, path, pathLength) == 0) &&
        key.text[pathLength] == '\0' && (subLength == 0 || memcmp(key.text + pathLength + 1, sub, subLength) == 0))
      return &key;
  }
  return nullptr;
}

void KnowDirectKey(const char* path, const char* sub, HKEY root, const char16_t* subkey, unsigned units) {
  size_t pathLength = 0, subLength = 0;
  if (!DirectText(path, sub, pathLength, subLength) || units >= kDirectUnits) return;
  DirectKeys& direct = t_direct;
  const unsigned slot = direct.used < kDirectKeys ? direct.used++ : direct.next++ % kDirectKeys;
  DirectKey& key = direct.keys[slot];
  key.root = root;
  key.textLength = static_cast<unsigned>(pathLength + 1 + subLength);
  if (pathLength != 0) memcpy(key.text, path, pathLength);
  key.text[pathLength] = '\0';
  if (subLength != 0) memcpy(key.text + pathLength + 1, sub, subLength);
  memcpy(key.subkey, subkey, units * sizeof(char16_t));
  key.subkey[units] = 0;
}

// The kinds of value a string read takes, holding something.
bool UsableAsText(DWORD type, DWORD size) {
  return (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_BINARY) && size != 0;
}

// A string value's units as read (up to the first NUL, which is written there; an expandable one
// expanded) in UTF-8; false when they do not convert.
bool StoredText(char16_t* data, DWORD got, DWORD type, AnsiStr& text) {
  const unsigned length = UnitsBeforeNul(data, got / 2);
  data[length] = 0;
  if (type == REG_EXPAND_SZ && length != 0) return ExpandText(data, text);
  return ToUtf8(data, length, text);
}

// Key and value in one look, below a root: a small string value, the common case, needs no handle.
// What needs a second look (a larger value) or reads as the registry keeps it only through a handle
// (a string of at most one code unit) is left to the general way, `answered` false.
AnsiStr ReadDirect(HKEY root, const char16_t* subkey, const char* name, const AnsiStr& def, bool& answered) {
  answered = false;
  const Utf16Text wide(name);
  if (!wide.ok()) return def;
  char16_t local[kSmallUnits];
  DWORD type = REG_NONE, got = (kSmallUnits - 2) * sizeof(char16_t);
  const LONG result = RegGetValueW(root, subkey, wide.get(), RRF_RT_ANY | RRF_NOEXPAND, &type, local, &got);
  if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) {
    answered = true;
    SetLastError(static_cast<DWORD>(result));
    return def;
  }
  if (result != ERROR_SUCCESS || (IsStringType(type) && got <= 2)) return def;
  answered = true;
  if (!CheckLookup(result, wide.get() == nullptr, type, got) || !UsableAsText(type, got)) return def;
  AnsiStr text;
  return StoredText(local, got, type, text) ? text : def;
}

// Up to the write bound of floats (1e9): ten integer digits, so every float written reads back.
constexpr unsigned kFloatDigits = 10;

}  // namespace

// ---------------------------------------------------------------------------------------------------
// On an open key

bool HasRegValue(HKEY key, const char* name) {
  if (key == nullptr) return false;
  const Utf16Text wide(name);
  if (!wide.ok()) return false;
  DWORD type = 0, size = 0;
  return LookUp(key, wide, type, size);
}

AnsiStr QueryRegString(HKEY key, const char* name, const AnsiStr& def) {
  if (key == nullptr) return def;
  const Utf16Text wide(name);
  if (!wide.ok()) return def;
  const auto text = [&def](char16_t* data, DWORD got, DWORD type) {
    AnsiStr result;
    return StoredText(data, got, type, result) ? result : def;
  };
  // Most values fit on the stack: then one query gives type, size and data together. The room
  // left behind the data takes the NUL, also after an odd byte count.
  char16_t local[kSmallUnits];
  memset(local, 0, sizeof local);
  DWORD type = REG_NONE, got = (kSmallUnits - 2) * sizeof(char16_t);
  const LONG first = RegQueryValueExW(key, wide.get(), nullptr, &type, reinterpret_cast<BYTE*>(local), &got);
  if (first != ERROR_MORE_DATA) {
    if (!CheckLookup(first, wide.get() == nullptr, type, got) || !UsableAsText(type, got)) return def;
    return text(local, got, type);
  }
  DWORD size = 0;
  if (!LookUp(key, wide, type, size) || !UsableAsText(type, size)) return def;
  const size_t units = size / 2 + 2;
  UnitBuffer buffer(units);
  char16_t* data = buffer.get();
  if (data == nullptr) return def;
  memset(data, 0, units * sizeof(char16_t));
  got = size;
  if (!Fetch(key, wide, type, data, got)) return def;
  return text(data, got, type);
}

Store<AnsiStr>& QueryRegStrings(HKEY key, const char* name, Store<AnsiStr>& out, const Store<AnsiStr>* def) {
  const auto fail = [&]() -> Store<AnsiStr>& {
    if (def != nullptr && def != &out) {
      QivPlat::LastErrorKeeper keep;
      out.Clear();
      out.Insert(*def);
    }
    return out;
  };
  if (key == nullptr) return fail();
  const Utf16Text wide(name);
  if (!wide.ok()) return fail();
  DWORD type = 0, size = 0;
  if (!LookUp(key, wide, type, size)) return fail();
  if (type != REG_MULTI_SZ || size == 0) return fail();
  UnitBuffer buffer(size / 2 + 1);
  char16_t* data = buffer.get();
  if (data == nullptr) return fail();
  DWORD got = size;
  if (!Fetch(key, wide, REG_MULTI_SZ, data, got)) return fail();

  // All strings are converted before out changes, so a failure leaves it whole.
  Store<AnsiStr> read;
  const unsigned count = got / 2;
  unsigned at = 0;
  for (;;) {
    const unsigned length = UnitsBeforeNul(data + at, count - at);
    AnsiStr text;
    if (!ToUtf8(data + at, length, text)) return fail();
    if (!read.Insert(text)) {
      SetLastError(ERROR_OUTOFMEMORY);
      return fail();
    }
    const unsigned nul = at + length;
    if (nul >= count || nul + 1 >= count || data[nul + 1] == 0) break;
    at = nul + 1;
  }
  if (!out.Insert(read)) SetLastError(ERROR_OUTOFMEMORY);
  return out;
}

int QueryRegDword(HKEY key, const char* name, int def) {
  if (key == nullptr) return def;
  const Utf16Text wide(name);
  DWORD value = 0;
  return wide.ok() && FetchFixed(key, wide, REG_DWORD, &value, sizeof(value)) ? static_cast<int>(value) : def;
}

unsigned long long QueryRegQword(HKEY key, const char* name, unsigned long long def) {
  if (key == nullptr) return def;
  const Utf16Text wide(name);
  unsigned long long value = 0;
  return wide.ok() && FetchFixed(key, wide, REG_QWORD, &value, sizeof(value)) ? value : def;
}

void* QueryRegBinary(HKEY key, const char* name, void* buffer, unsigned size, unsigned* stored, const void* def) {
  const auto fail = [&]() -> void* {
    if (def == nullptr) return nullptr;
    memcpy(buffer, def, size);
    if (stored != nullptr) *stored = size;
    return buffer;
  };
  if (key == nullptr) return fail();
  const Utf16Text wide(name);
  if (!wide.ok()) return fail();
  DWORD type = 0, have = 0;
  if (!LookUp(key, wide, type, have) || type != REG_BINARY) return fail();
  if (stored != nullptr) *stored = have;
  if (stored != nullptr ? have > size : have != size) return fail();
  // A value grown since the lookup is refused by the registry (ERROR_MORE_DATA), not overrun.
  DWORD got = have;
  if (have != 0 && buffer == nullptr) return fail();
  if (!Fetch(key, wide, REG_BINARY, buffer, got)) return fail();
  if (stored != nullptr) {
    *stored = got;
  } else if (got != size) {
    return fail();
  }
  return buffer;
}

bool SetRegString(HKEY key, const char* name, const AnsiStr& text) {
  if (key == nullptr) return false;
  const Utf16Text wide(name);
  const Utf16Text value(text.GetStr());
  if (!wide.ok() || !value.ok()) return false;
  return SetValue(key, wide, REG_SZ, value.get(), (value.units() + 1) * 2);
}

bool SetRegStrings(HKEY key, const char* name, const Store<AnsiStr>& list) {
  if (key == nullptr) return false;
  const Utf16Text wide(name);
  if (!wide.ok()) return false;
  size_t units = 1;
  for (const StringNode* node = list.Get(1); node != nullptr; node = node->next) {
    const char* text = node->value.GetStr();
    const unsigned length = node->value.GetLen();
    unsigned need = 0;
    if (length != 0 && (need = UTF8toUTF16(text, length, nullptr, 0)) == 0) return false;
    units += need + 1;
  }
  if (units * 2 > 0xFFFFFFFFu) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  UnitBuffer block(units);
  char16_t* data = block.get();
  if (data == nullptr) return false;
  size_t at = 0;
  for (const StringNode* node = list.Get(1); node != nullptr; node = node->next) {
    const unsigned length = node->value.GetLen();
    if (length != 0) at += UTF8toUTF16(node->value.GetStr(), length, data + at, static_cast<unsigned>(units - at));
    data[at++] = 0;
  }
  data[at++] = 0;
  return SetValue(key, wide, REG_MULTI_SZ, data, static_cast<unsigned>(at * 2));
}

bool SetRegDword(HKEY key, const char* name, int value) {
  const DWORD bits = static_cast<DWORD>(value);
  return SetRegData(key, name, &bits, sizeof(bits), REG_DWORD);
}

bool SetRegQword(HKEY key, const char* name, unsigned long long value) {
  return SetRegData(key, name, &value, sizeof(value), REG_QWORD);
}

bool SetRegData(HKEY key, const char* name, const void* data, unsigned size, DWORD type) {
  if (key == nullptr) return false;
  const Utf16Text wide(name);
  if (!wide.ok()) return false;
  return SetValue(key, wide, type, data, size);
}

// ---------------------------------------------------------------------------------------------------
// By path text

AnsiStr RegReadStrDefault(const char* path, const char* sub, const char* name, const AnsiStr& def) {
  bool answered = false;
  if (const DirectKey* known = KnownDirectKey(path, sub)) {
    AnsiStr text = ReadDirect(known->root, known->subkey, name, def, answered);
    if (answered) return text;
  } else {
    const RegPath resolved = RegPath::Resolve(path, sub);
    if (HKEY root = DirectRoot(resolved)) {
      const Utf16Text subkey(resolved.subkey.GetStr());
      if (subkey.ok()) {
        KnowDirectKey(path, sub, root, subkey.get(), subkey.units());
        AnsiStr text = ReadDirect(root, subkey.get(), name, def, answered);
        if (answered) return text;
      }
    }
  }
  const OpenedKey key(path, sub, KeyAccess::Read);
  return QueryRegString(key.get(), name, def);
}

AnsiStr RegReadStr(const char* path, const char* sub, const AnsiStr& def) {
  return RegReadStrDefault(path, sub, nullptr, def);
}

Store<AnsiStr>& RegReadList(const char* path, const char* sub, const char* name, Store<AnsiStr>& out,
                            const Store<AnsiStr>* def) {
  // Without a key the query applies the default.
  const OpenedKey key(path, sub, KeyAccess::Read);
  return QueryRegStrings(key.get(), name, out, def);
}

void* RegReadBinary(const char* path, const char* sub, const char* name, void* buffer, unsigned size,
                    unsigned* stored, const void* def) {
  const OpenedKey key(path, sub, KeyAccess::Read);
  return QueryRegBinary(key.get(), name, buffer, size, stored, def);
}

short RegReadShort(const char* path, const char* sub, const char* name, short def, bool binary) {
  return ReadInteger(path, sub, name, def, binary);
}
unsigned short RegReadUShort(const char* path, const char* sub, const char* name, unsigned short def, bool binary) {
  return ReadInteger(path, sub, name, def, binary);
}
int RegReadInt(const char* path, const char* sub, const char* name, int def, bool binary) {
  return ReadInteger(path, sub, name, def, binary);
}
unsigned RegReadUInt(const char* path, const char* sub, const char* name, unsigned def, bool binary) {
  return ReadInteger(path, sub, name, def, binary);
}
long long RegReadHyper(const char* path, const char* sub, const char* name, long long def, bool binary) {
  return ReadInteger(path, sub, name, def, binary);
}
unsigned long long RegReadUHyper(const char* path, const char* sub, const char* name, unsigned long long def,
                                 bool binary) {
  return ReadInteger(path, sub, name, def, binary);
}

float RegReadFloat(const char* path, const char* sub, const char* name, float def) {
  const AnsiStr text = RegReadStrDefault(path, sub, name, AnsiStr());
  if (text.GetLen() == 0) return def;
  float value = 0;
  return Str2Float(text.GetStr(), nullptr, &value, true, kFloatDigits, 6) == 0 ? value : def;
}

double RegReadDouble(const char* path, const char* sub, const char* name, double def) {
  const AnsiStr text = RegReadStrDefault(path, sub, name, AnsiStr());
  if (text.GetLen() == 0) return def;
  double value = 0;
  return Str2Double(text.GetStr(), nullptr, &value, true, 15, 15) == 0 ? value : def;
}

bool RegWriteStr(const char* path, const char* sub, const char* name, const AnsiStr& text) {
  const RegPath resolved = RegPath::Resolve(path, sub);
  if (HKEY root = DirectRoot(resolved)) {
    // The key found or made and the value set in one call.
    const Utf16Text subkey(resolved.subkey.GetStr());
    const Utf16Text wide(name);
    const Utf16Text value(text.GetStr());
    if (subkey.ok() && wide.ok() && value.ok()) {
      const LONG result =
          RegSetKeyValueW(root, subkey.get(), wide.get(), REG_SZ, value.get(), (value.units() + 1) * 2);
      SetLastError(static_cast<DWORD>(result));
      return result == ERROR_SUCCESS;
    }
  }
  const OpenedKey key(path, sub, KeyAccess::Create);
  return key.get() != nullptr && SetRegString(key.get(), name, text);
}

bool RegWriteList(const char* path, const char* sub, const char* name, const Store<AnsiStr>& list) {
  const OpenedKey key(path, sub, KeyAccess::Create);
  return key.get() != nullptr && SetRegStrings(key.get(), name, list);
}

bool RegWriteBinary(const char* path, const char* sub, const char* name, const void* data, unsigned size) {
  const OpenedKey key(path, sub, KeyAccess::Create);
  return key.get() != nullptr && SetRegData(key.get(), name, data, size, REG_BINARY);
}

bool RegWriteShort(const char* path, const char* sub, const char* name, short value, bool binary) {
  return WriteInteger(path, sub, name, value, binary);
}
bool RegWriteUShort(const char* path, const char* sub, const char* name, unsigned short value, bool binary) {
  return WriteInteger(path, sub, name, value, binary);
}
bool RegWriteInt(const char* path, const char* sub, const char* name, int value, bool binary) {
  return WriteInteger(path, sub, name, value, binary);
}
bool RegWriteUInt(const char* path, const char* sub, const char* name, unsigned value, bool binary) {
  return WriteInteger(path, sub, name, value, binary);
}
bool RegWriteHyper(const char* path, const char* sub, const char* name, long long value, bool binary) {
  return WriteInteger(path, sub, name, value, binary);
}
bool RegWriteUHyper(const char* path, const char* sub, const char* name, unsigned long long value, bool binary) {
  return WriteInteger(path, sub, name, value, binary);
}

AnsiStr RegDoubleText(double value) {
  if (value > 1e16) return AnsiStr("overflow");
  if (value < -1e16) return AnsiStr("underflow");
  return FixedText(value, 15, 15);
}

AnsiStr RegFloatText(float value) {
  if (value > 1e9f) return AnsiStr("overflow");
  if (value < -1e9f) return AnsiStr("underflow");
  return FixedText(value, 6, 6);
}

bool RegWriteFloat(const char* path, const char* sub, const char* name, float value) {
  return WriteNumberText(path, sub, name, RegFloatText(value));
}

bool RegWriteDouble(const char* path, const char* sub, const char* name, double value) {
  return WriteNumberText(path, sub, name, RegDoubleText(value));
}

AnsiStr HexByte(unsigned value) {
  char text[3];
  HexDigits(text, value, 2);
  return AnsiStr(text);
}

AnsiStr HexDword(unsigned value) {
  char text[9];
  HexDigits(text, value, 8);
  return AnsiStr(text);
}

// ---------------------------------------------------------------------------------------------------
// Registry

AnsiStr Registry::Read(const AnsiStr& sub, const AnsiStr& name, const AnsiStr& def) const {
  return RegReadStrDefault(path_.GetStr(), sub.GetStr(), name.GetStr(), def);
}
AnsiStr Registry::Read(const AnsiStr& sub, const AnsiStr& def) const {
  return RegReadStr(path_.GetStr(), sub.GetStr(), def);
}
Store<AnsiStr>& Registry::Read(const AnsiStr& sub, const AnsiStr& name, Store<AnsiStr>& out,
                               const Store<AnsiStr>* def) const {
  return RegReadList(path_.GetStr(), sub.GetStr(), name.GetStr(), out, def);
}
short Registry::Read(const AnsiStr& sub, const AnsiStr& name, short def, bool binary) const {
  return RegReadShort(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
unsigned short Registry::Read(const AnsiStr& sub, const AnsiStr& name, unsigned short def, bool binary) const {
  return RegReadUShort(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
int Registry::Read(const AnsiStr& sub, const AnsiStr& name, int def, bool binary) const {
  return RegReadInt(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
unsigned Registry::Read(const AnsiStr& sub, const AnsiStr& name, unsigned def, bool binary) const {
  return RegReadUInt(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
long Registry::Read(const AnsiStr& sub, const AnsiStr& name, long def, bool binary) const {
  return ReadNarrow<int>(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
unsigned long Registry::Read(const AnsiStr& sub, const AnsiStr& name, unsigned long def, bool binary) const {
  return ReadNarrow<unsigned>(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
long long Registry::Read(const AnsiStr& sub, const AnsiStr& name, long long def, bool binary) const {
  return RegReadHyper(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
unsigned long long Registry::Read(const AnsiStr& sub, const AnsiStr& name, unsigned long long def,
                                  bool binary) const {
  return RegReadUHyper(path_.GetStr(), sub.GetStr(), name.GetStr(), def, binary);
}
float Registry::Read(const AnsiStr& sub, const AnsiStr& name, float def) const {
  return RegReadFloat(path_.GetStr(), sub.GetStr(), name.GetStr(), def);
}
double Registry::Read(const AnsiStr& sub, const AnsiStr& name, double def) const {
  return RegReadDouble(path_.GetStr(), sub.GetStr(), name.GetStr(), def);
}
void* Registry::Read(const AnsiStr& sub, const AnsiStr& name, void* buffer, unsigned size, unsigned& stored,
                     const void* def) const {
  return RegReadBinary(path_.GetStr(), sub.GetStr(), name.GetStr(), buffer, size, &stored, def);
}
void* Registry::Read(const AnsiStr& sub, const AnsiStr& name, void* buffer, unsigned size, const void* def) const {
  return RegReadBinary(path_.GetStr(), sub.GetStr(), name.GetStr(), buffer, size, nullptr, def);
}

short Registry::Read(const AnsiStr& sub, short def) const {
  return RegReadShort(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
unsigned short Registry::Read(const AnsiStr& sub, unsigned short def) const {
  return RegReadUShort(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
int Registry::Read(const AnsiStr& sub, int def) const {
  return RegReadInt(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
unsigned Registry::Read(const AnsiStr& sub, unsigned def) const {
  return RegReadUInt(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
long Registry::Read(const AnsiStr& sub, long def) const {
  return ReadNarrow<int>(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
unsigned long Registry::Read(const AnsiStr& sub, unsigned long def) const {
  return ReadNarrow<unsigned>(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
long long Registry::Read(const AnsiStr& sub, long long def) const {
  return RegReadHyper(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
unsigned long long Registry::Read(const AnsiStr& sub, unsigned long long def) const {
  return RegReadUHyper(path_.GetStr(), sub.GetStr(), nullptr, def, false);
}
float Registry::Read(const AnsiStr& sub, float def) const {
  return RegReadFloat(path_.GetStr(), sub.GetStr(), nullptr, def);
}
double Registry::Read(const AnsiStr& sub, double def) const {
  return RegReadDouble(path_.GetStr(), sub.GetStr(), nullptr, def);
}

bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, const AnsiStr& text) const {
  return RegWriteStr(path_.GetStr(), sub.GetStr(), name.GetStr(), text);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& text) const {
  return RegWriteStr(path_.GetStr(), sub.GetStr(), nullptr, text);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, const Store<AnsiStr>& list) const {
  return RegWriteList(path_.GetStr(), sub.GetStr(), name.GetStr(), list);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, short value, bool binary) const {
  return RegWriteShort(path_.GetStr(), sub.GetStr(), name.GetStr(), value, binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, unsigned short value, bool binary) const {
  return RegWriteUShort(path_.GetStr(), sub.GetStr(), name.GetStr(), value, binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, int value, bool binary) const {
  return RegWriteInt(path_.GetStr(), sub.GetStr(), name.GetStr(), value, binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, unsigned value, bool binary) const {
  return RegWriteUInt(path_.GetStr(), sub.GetStr(), name.GetStr(), value, binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, long value, bool binary) const {
  return FitsNarrow<int>(value) &&
         RegWriteInt(path_.GetStr(), sub.GetStr(), name.GetStr(), static_cast<int>(value), binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, unsigned long value, bool binary) const {
  return FitsNarrow<unsigned>(value) &&
         RegWriteUInt(path_.GetStr(), sub.GetStr(), name.GetStr(), static_cast<unsigned>(value), binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, long long value, bool binary) const {
  return RegWriteHyper(path_.GetStr(), sub.GetStr(), name.GetStr(), value, binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, unsigned long long value, bool binary) const {
  return RegWriteUHyper(path_.GetStr(), sub.GetStr(), name.GetStr(), value, binary);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, float value) const {
  return RegWriteFloat(path_.GetStr(), sub.GetStr(), name.GetStr(), value);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, double value) const {
  return RegWriteDouble(path_.GetStr(), sub.GetStr(), name.GetStr(), value);
}
bool Registry::Write(const AnsiStr& sub, const AnsiStr& name, const void* data, unsigned size) const {
  return RegWriteBinary(path_.GetStr(), sub.GetStr(), name.GetStr(), data, size);
}

bool Registry::Write(const AnsiStr& sub, short value) const {
  return RegWriteShort(path_.GetStr(), sub.GetStr(), nullptr, value, false);
}
bool Registry::Write(const AnsiStr& sub, unsigned short value) const {
  return RegWriteUShort(path_.GetStr(), sub.GetStr(), nullptr, value, false);
}
bool Registry::Write(const AnsiStr& sub, int value) const {
  return RegWriteInt(path_.GetStr(), sub.GetStr(), nullptr, value, false);
}
bool Registry::Write(const AnsiStr& sub, unsigned value) const {
  return RegWriteUInt(path_.GetStr(), sub.GetStr(), nullptr, value, false);
}
bool Registry::Write(const AnsiStr& sub, long value) const {
  return FitsNarrow<int>(value) &&
         RegWriteInt(path_.GetStr(), sub.GetStr(), nullptr, static_cast<int>(value), false);
}
bool Registry::Write(const AnsiStr& sub, unsigned long value) const {
  return FitsNarrow<unsigned>(value) &&
         RegWriteUInt(path_.GetStr(), sub.GetStr(), nullptr, static_cast<unsigned>(value), false);
}
bool Registry::Write(const AnsiStr& sub, long long value) const {
  return RegWriteHyper(path_.GetStr(), sub.GetStr(), nullptr, value, false);
}
bool Registry::Write(const AnsiStr& sub, unsigned long long value) const {
  return RegWriteUHyper(path_.GetStr(), sub.GetStr(), nullptr, value, false);
}
bool Registry::Write(const AnsiStr& sub, float value) const {
  return RegWriteFloat(path_.GetStr(), sub.GetStr(), nullptr, value);
}
bool Registry::Write(const AnsiStr& sub, double value) const {
  return RegWriteDouble(path_.GetStr(), sub.GetStr(), nullptr, value);
}

}  // namespace QivGuiBase
