// AnsiStr: the 8-bit string of the library (UTF-8 unless an operation names a code page).
//
// An AnsiStr is one pointer to a shared, reference-counted body; copies link the body and a body is
// changed in place only while one string holds it. A null body is the empty string. Text written into
// a buffer (Alloc, the buffer constructor) leaves the length uncounted until something needs it.
//
// AnsiSubStr is the non-owning view (pointer and 32-bit byte count) through which texts reach the
// string operations; AnsiStrBuilder appends to a target string, growing it eagerly.
//
// Plain appends grow the body by 32 bytes below 512, by a sixteenth below 8 KiB and by 512 bytes
// above, so a long loop of appends copies the text again and again (7 to 8 times std::string's time
// for 1,024 small appends): such loops use AnsiStrBuilder, which doubles. Bodies above 1 KiB grow
// in place where the C heap can.
#pragma once

#include <cstddef>
#include <cstring>

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class AnsiStr;
class AnsiChar;
class WideStr;
class WideSubStr;
class WideChar;
class Val;

class QIVGUI_API AnsiSubStr {
 public:
  AnsiSubStr() : text_(nullptr), len_(0) {}
  AnsiSubStr(const char* text) : text_(text), len_(text != nullptr ? ClampLen(strlen(text)) : 0) {}
  // With limit set the count ends at a NUL inside the n bytes.
  AnsiSubStr(const char* text, unsigned n, bool limit = false)
      : text_(text), len_(text == nullptr ? 0 : limit ? GetLimit(text, n) : n) {}
  AnsiSubStr(const AnsiStr& text);
  AnsiSubStr(const AnsiChar& c);

  unsigned GetLen() const { return len_; }
  bool IsValid() const { return len_ != 0; }
  operator const char*() const { return text_; }

  // The length of the text up to n bytes, stopping at a NUL; 0 for null.
  static unsigned GetLimit(const char* text, unsigned n) {
    if (text == nullptr) return 0;
    const void* nul = memchr(text, 0, n);
    return nul != nullptr ? static_cast<unsigned>(static_cast<const char*>(nul) - text) : n;
  }

 private:
  static unsigned ClampLen(size_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n); }

  const char* text_;
  unsigned len_;
};

class QIVGUI_API AnsiStr {
 public:
  // The body: count, capacity, length, then capacity + 4 bytes of text (the NUL and 3 spare bytes).
  // One particle block of capacity + 16 bytes.
  struct QIVGUI_API AnsiStrImp {
    LONG volatile count;
    unsigned capacity;
    unsigned length;  // 0 with a non-empty text: not counted yet

    char* Text() { return reinterpret_cast<char*>(this) + sizeof(AnsiStrImp); }
    const char* Text() const { return reinterpret_cast<const char*>(this) + sizeof(AnsiStrImp); }

    static unsigned GetAllocSize(unsigned n);
    static unsigned GetExtendSize(unsigned n, bool eager);

    static AnsiStrImp* Alloc(unsigned capacity, unsigned length);
    static AnsiStrImp* Init(unsigned capacity, unsigned length);
    static AnsiStrImp* Init(unsigned capacity, unsigned length, const char* text, unsigned n);
    static void Free(AnsiStrImp* body);

    // The length, counting a text written through a buffer on first use; 0 for null.
    static unsigned GetLen(AnsiStrImp* body) {
      if (body == nullptr) return 0;
      if (body->length == 0 && body->Text()[0] != 0) body->length = CountLen(body);
      return body->length;
    }
    static const char* GetText(const AnsiStrImp* body) { return body != nullptr ? body->Text() : GetEmpty(); }
    static const char* GetEmpty();

    // The changing operations take the string's body by reference and replace it when they must.
    // They return false when they could not do their work (overflow, allocation failure).
    static bool Init(AnsiStrImp*& body, const AnsiSubStr& view, unsigned count);
    static bool Create(AnsiStrImp*& body, const AnsiSubStr& view);
    static bool Create(AnsiStrImp*& body, char c);
    static bool Create(AnsiStrImp*& body, const char16_t* text, unsigned n);
    static bool Create(AnsiStrImp*& body, const char32_t* text, unsigned n);
    static bool Create(AnsiStrImp*& body, UINT codePage, const char16_t* text, unsigned n);
    static bool Append(AnsiStrImp*& body, const AnsiSubStr& view, unsigned count);
    static bool AppendView(AnsiStrImp*& body, const AnsiSubStr& view, bool eager);
    static bool Insert(AnsiStrImp*& body, unsigned index, const AnsiSubStr& view);
    static bool Overwrite(AnsiStrImp*& body, unsigned index, const AnsiSubStr& view);
    static bool Delete(AnsiStrImp*& body, unsigned index, unsigned count);
    static bool Trunc(AnsiStrImp*& body, unsigned n);
    static bool Set(AnsiStrImp*& body, const AnsiSubStr& view, unsigned count);
    static bool Shrink(AnsiStrImp*& body);
    static bool SetImp(AnsiStrImp*& body, AnsiStrImp* newBody);

    static void Link(AnsiStrImp* body);
    static void Unlink(AnsiStrImp* body);
    static bool IsUnshared(const AnsiStrImp* body);

    static void ReportOverflow(unsigned length1, unsigned length2);
    static void ReportOverflow(unsigned long long total);
    static void ReportAllocFail(unsigned capacity);

   private:
    static unsigned CountLen(AnsiStrImp* body);
  };

  AnsiStr() : imp_(nullptr) {}
  AnsiStr(const AnsiStr& other);
  AnsiStr(AnsiStr&& other) noexcept : imp_(other.imp_) { other.imp_ = nullptr; }
  AnsiStr(const AnsiSubStr& text);
  AnsiStr(const AnsiChar& c);
  AnsiStr(char c);
  AnsiStr(const char* text);
  AnsiStr(const char* text, unsigned n);
  // A writable body for at most n bytes, its length counted on first use; buffer receives the text
  // address (null on failure).
  AnsiStr(unsigned n, char*& buffer);

  // UTF-16 and UTF-32 text to UTF-8; counted forms stop at a NUL.
  AnsiStr(const char16_t* text);
  AnsiStr(const char16_t* text, unsigned n);
  AnsiStr(const unsigned short* text);
  AnsiStr(const unsigned short* text, unsigned n);
  AnsiStr(char16_t unit);
  AnsiStr(unsigned short unit);
  AnsiStr(const char32_t* text);
  AnsiStr(const char32_t* text, unsigned n);

  // Into a code page: the bool only selects these forms. 8-bit sources are read as UTF-8.
  AnsiStr(bool, UINT codePage, const AnsiStr& text);
  AnsiStr(bool, UINT codePage, const AnsiSubStr& text);
  AnsiStr(bool, UINT codePage, const char* text);
  AnsiStr(bool, UINT codePage, const char* text, unsigned n);
  AnsiStr(bool, UINT codePage, const AnsiChar& c);
  AnsiStr(bool, UINT codePage, char c);
  AnsiStr(bool, UINT codePage, const char16_t* text);
  AnsiStr(bool, UINT codePage, const char16_t* text, unsigned n);
  AnsiStr(bool, UINT codePage, const unsigned short* text);
  AnsiStr(bool, UINT codePage, const unsigned short* text, unsigned n);
  AnsiStr(bool, UINT codePage, char16_t unit);
  AnsiStr(bool, UINT codePage, unsigned short unit);
  // From the source code page into the target code page.
  AnsiStr(bool, UINT targetPage, UINT sourcePage, const AnsiStr& text);
  AnsiStr(bool, UINT targetPage, UINT sourcePage, const AnsiSubStr& text);
  AnsiStr(bool, UINT targetPage, UINT sourcePage, const char* text);
  AnsiStr(bool, UINT targetPage, UINT sourcePage, const char* text, unsigned n);
  AnsiStr(bool, UINT targetPage, UINT sourcePage, const AnsiChar& c);
  AnsiStr(bool, UINT targetPage, UINT sourcePage, char c);

  ~AnsiStr() { AnsiStrImp::Unlink(imp_); }

  AnsiStr& operator=(const AnsiStr& other);
  AnsiStr& operator=(AnsiStr&& other) noexcept;
  AnsiStr& operator=(const AnsiSubStr& text);
  AnsiStr& operator=(const AnsiChar& c);
  AnsiStr& operator=(char c);
  AnsiStr& operator=(const char* text);
  AnsiStr& operator=(const char16_t* text);
  AnsiStr& operator=(const unsigned short* text);
  AnsiStr& operator=(char16_t unit);
  AnsiStr& operator=(unsigned short unit);

  // count repetitions of the source.
  AnsiStr& Init(const AnsiStr& text, unsigned count);
  AnsiStr& Init(const AnsiChar& c, unsigned count);
  AnsiStr& Init(const AnsiSubStr& text, unsigned count);
  AnsiStr& Init(char c, unsigned count);
  AnsiStr& Init(const char* text, unsigned count);

  // Makes the string a writable buffer for at most n bytes; the old text is discarded. Null when
  // the allocation fails (the string is then empty).
  char* Alloc(unsigned n);
  char* Alloc(unsigned n, char c);
  char* Alloc(unsigned n, const char* text);

  static const AnsiStr& GetEmpty();

  // Access.
  const char* GetStr() const { return AnsiStrImp::GetText(imp_); }
  operator const char*() const { return GetStr(); }
  bool IsValid() const { return imp_ != nullptr && imp_->Text()[0] != 0; }
  explicit operator bool() const { return IsValid(); }
  bool IsInvalid() const { return !IsValid(); }
  unsigned GetLen() const { return AnsiStrImp::GetLen(imp_); }
  unsigned GetByteLen() const { return GetLen(); }
  unsigned GetOffset(const char* p) const { return static_cast<unsigned>(p - GetStr()); }
  char operator[](int i) const { return GetStr()[i]; }
  char operator[](unsigned i) const { return GetStr()[i]; }

  AnsiStr Copy() const { return *this; }
  AnsiStr Copy(unsigned n) const;
  AnsiStr GetHead(unsigned n) const { return Copy(n); }
  AnsiStr Copy(unsigned index, unsigned count) const;
  AnsiStr GetTail(unsigned index) const { return Copy(index, 0xFFFFFFFFu); }
  char* CopyTo(char* dst) const;
  // dst holds n + 1 bytes.
  char* CopyTo(char* dst, unsigned n) const;
  char* CopyTo(char* dst, unsigned index, unsigned count) const;
  void Clear();

  // UTF-8 character arithmetic (continuation bytes 0x80 to 0xBF do not start a character).
  unsigned GetCharLen() const;
  unsigned GetCharInx(unsigned byteIndex) const;
  unsigned GetCharCount(unsigned byteIndex, unsigned byteCount) const;
  unsigned GetByteInx(unsigned charIndex) const;
  unsigned GetByteCount(unsigned charIndex, unsigned charCount) const;
  unsigned GetInx(unsigned byteIndex) const;
  unsigned GetCount(unsigned byteIndex, unsigned byteCount) const;

  // Editing; every member returns the string.
  // A text that fits the string's unshared, counted body is written here; the rest (growth, a
  // shared or uncounted body) goes through the body's AppendView.
  AnsiStr& Append(const AnsiStr& text) {
    if (!AppendInPlace(text.GetStr(), text.GetLen())) AppendSlow(AnsiSubStr(text));
    return *this;
  }
  AnsiStr& Append(const AnsiChar& c);
  AnsiStr& Append(const AnsiSubStr& text) {
    if (!AppendInPlace(text, text.GetLen())) AppendSlow(text);
    return *this;
  }
  AnsiStr& Append(char c) {
    if (c != 0 && !AppendInPlace(&c, 1)) AppendSlow(AnsiSubStr(&c, 1));
    return *this;
  }
  AnsiStr& Append(const char* text) {
    if (text != nullptr && !AppendInPlace(text, strlen(text))) AppendSlow(AnsiSubStr(text));
    return *this;
  }
  AnsiStr& Append(const char16_t* text);
  AnsiStr& Append(const unsigned short* text);
  AnsiStr& Append(char16_t unit);
  AnsiStr& Append(unsigned short unit);
  AnsiStr& operator+=(const AnsiStr& text) { return Append(text); }
  AnsiStr& operator+=(const AnsiChar& c) { return Append(c); }
  AnsiStr& operator+=(const AnsiSubStr& text) { return Append(text); }
  AnsiStr& operator+=(char c) { return Append(c); }
  AnsiStr& operator+=(const char* text) { return Append(text); }
  AnsiStr& operator+=(const char16_t* text) { return Append(text); }
  AnsiStr& operator+=(const unsigned short* text) { return Append(text); }
  AnsiStr& operator+=(char16_t unit) { return Append(unit); }
  AnsiStr& operator+=(unsigned short unit) { return Append(unit); }

  AnsiStr& Append(const AnsiStr& text, unsigned count);
  AnsiStr& Append(const AnsiChar& c, unsigned count);
  AnsiStr& Append(const AnsiSubStr& text, unsigned count);
  AnsiStr& Append(char c, unsigned count);
  AnsiStr& Append(const char* text, unsigned count);

  AnsiStr& Insert(unsigned index, const AnsiStr& text);
  AnsiStr& Insert(unsigned index, const AnsiChar& c);
  AnsiStr& Insert(unsigned index, const AnsiSubStr& text);
  AnsiStr& Insert(unsigned index, char c);
  AnsiStr& Insert(unsigned index, const char* text);
  AnsiStr& Insert(char c) { return Insert(0, c); }

  AnsiStr& Overwrite(unsigned index, const AnsiStr& text);
  AnsiStr& Overwrite(unsigned index, const AnsiChar& c);
  AnsiStr& Overwrite(unsigned index, const AnsiSubStr& text);
  AnsiStr& Overwrite(unsigned index, char c);
  AnsiStr& Overwrite(unsigned index, const char* text);

  AnsiStr& Set(const AnsiStr& text, unsigned count);
  AnsiStr& Set(const AnsiChar& c, unsigned count);
  AnsiStr& Set(const AnsiSubStr& text, unsigned count);
  AnsiStr& Set(char c, unsigned count);
  AnsiStr& Set(const char* text, unsigned count);

  AnsiStr& Delete(unsigned count) { return Delete(0, count); }
  AnsiStr& Delete(unsigned index, unsigned count);
  AnsiStr& Trunc(unsigned n);
  AnsiStr& Shrink();

  AnsiStr& Replace(const AnsiStr& find, const AnsiStr& by);
  AnsiStr& Replace(const AnsiChar& find, const AnsiChar& by);
  AnsiStr& Replace(char find, char by);
  AnsiStr& Modify(char (*fn)(char));

  AnsiStr& operator>>=(unsigned n);
  AnsiStr& operator<<=(unsigned n);

  AnsiStr operator+(const AnsiStr& text) const;
  AnsiStr operator+(const char* text) const;
  AnsiStr ConcatChar(char c) const;
  AnsiStr operator>>(unsigned n) const;
  AnsiStr operator<<(unsigned n) const;
  // Not strings: the address of the byte at index i, without a bounds check.
  const char* operator+(int i) const { return GetStr() + i; }
  const char* operator+(unsigned i) const { return GetStr() + i; }

  // Search; a miss returns the length.
  unsigned Find(char c, unsigned start = 0, bool ignoreCase = false) const;
  unsigned Find(const char* s, unsigned start = 0, bool ignoreCase = false) const;
  unsigned FindLast(char c, unsigned limit = 0xFFFFFFFFu, bool ignoreCase = false) const;
  unsigned Count(char c, unsigned start = 0, bool ignoreCase = false) const;
  unsigned Count(const char* s, unsigned start = 0, bool ignoreCase = false) const;
  bool Contains(char c, unsigned start = 0, bool ignoreCase = false) const;

  // Comparison: the collation handler when one is set, else the thread locale's collation, else
  // byte order. −1, 0 or 1 (a handler's result is returned as it is).
  static int Compare(const char* a, const char* b);
  static int Compare(const char* a, const char* b, bool ignoreCase);
  static int NCompare(const char* a, const char* b, unsigned n);
  static int NCompare(const char* a, const char* b, unsigned n, bool ignoreCase);
  // Unsigned byte order; a null text sorts first.
  static int CompareFast(const char* a, const char* b);
  static bool IsEqual(const char* a, const char* b);
  static bool IsEqual(const char* a, const char* b, bool ignoreCase);
  static bool IsDifferent(const char* a, const char* b) { return !IsEqual(a, b); }
  static bool IsDifferent(const char* a, const char* b, bool ignoreCase) { return !IsEqual(a, b, ignoreCase); }
  // Counted lengths first; bodies whose length is not counted yet go the long way.
  bool IsEqual(const AnsiStr& other) const {
    const AnsiStrImp* a = imp_;
    const AnsiStrImp* b = other.imp_;
    if (a == b) return true;
    if (a == nullptr || b == nullptr || a->length == 0 || b->length == 0) return IsEqualUncounted(other);
    return a->length == b->length && memcmp(a->Text(), b->Text(), a->length) == 0;
  }
  bool IsEqual(const AnsiStr& other, bool ignoreCase) const;
  bool IsEqual(const char* other, bool ignoreCase) const;
  bool IsDifferent(const char* other, bool ignoreCase) const { return !IsEqual(other, ignoreCase); }
  bool HasPrefix(const AnsiStr& prefix) const;
  bool HasPrefix(const char* prefix) const;
  bool HasPrefix(const char* prefix, bool ignoreCase) const;
  bool HasPrefix(char c) const { return GetStr()[0] == c; }
  bool HasSuffix(char c) const;
  unsigned GetHash() const;

  // UTF-8 aware case mapping in place; the byte length never changes.
  AnsiStr& ToLower();
  AnsiStr& ToUpper();

 private:
  friend class AnsiStrBuilder;
  // A string value shares the string's body in its own word.
  friend class Val;
  friend AnsiStr operator+(const char* s, const AnsiStr& t);

  const char* GetBackPtr(unsigned n) const;
  bool MakeUnshared();
  AnsiStr& AppendWide(const char16_t* text, unsigned n);
  bool IsEqualUncounted(const AnsiStr& other) const;
  void AppendSlow(const AnsiSubStr& text);
  // Writes the text behind the string's own when it fits its unshared, counted body; true when done
  // (also for nothing to write).
  bool AppendInPlace(const char* text, size_t n) {
    AnsiStrImp* body = imp_;
    // Other threads' copies of a shared body change its count: read it as they write it.
    if (body == nullptr || __atomic_load_n(&body->count, __ATOMIC_ACQUIRE) > 1) return n == 0;
    const unsigned length = body->length;
    // A zero length may be a text written through a buffer and not counted yet.
    if (length == 0 || n > body->capacity - length) return n == 0;
    char* end = body->Text() + length;
    // The text may be the string's own.
    memmove(end, text, n);
    end[n] = 0;
    body->length = length + static_cast<unsigned>(n);
    return true;
  }

  AnsiStrImp* imp_;

  // ---- UTF-16 held in the wide types (WideStr, WideSubStr, WideChar) ----
 public:
  AnsiStr(const WideStr& text);
  AnsiStr(const WideSubStr& text);
  AnsiStr(const WideChar& c);
  AnsiStr(bool, UINT codePage, const WideStr& text);
  AnsiStr(bool, UINT codePage, const WideSubStr& text);
  AnsiStr(bool, UINT codePage, const WideChar& c);
  AnsiStr& operator=(const WideStr& text);
  AnsiStr& operator=(const WideSubStr& text);
  AnsiStr& operator=(const WideChar& c);
  AnsiStr& Append(const WideStr& text);
  AnsiStr& operator+=(const WideStr& text) { return Append(text); }
};

static_assert(sizeof(AnsiStr::AnsiStrImp) == 12, "the text follows the three header words");
static_assert(sizeof(AnsiStr) == sizeof(void*), "an AnsiStr is one pointer");

inline AnsiSubStr::AnsiSubStr(const AnsiStr& text) : text_(text.GetStr()), len_(text.GetLen()) {}

QIVGUI_API AnsiStr operator+(const char* s, const AnsiStr& t);
inline bool operator==(const AnsiStr& a, const AnsiStr& b) { return a.IsEqual(b); }
QIVGUI_API bool operator==(const AnsiStr& a, const char* b);
inline bool operator!=(const AnsiStr& a, const AnsiStr& b) { return !(a == b); }
inline bool operator!=(const AnsiStr& a, const char* b) { return !(a == b); }

// Sort comparisons for the C run time's sort routines.
// Two AnsiStr array elements, ignoring case; a null string is the empty text.
QIVGUI_API int CompareStrElements(const void* a, const void* b);
// The buffer whose suffixes CompareBufferSuffixes orders; a and b point at array elements that
// each hold a position (const unsigned char*) inside it.
struct SuffixBuffer {
  const unsigned char* start;
  unsigned length;
};
QIVGUI_API int CompareBufferSuffixes(void* context, const void* a, const void* b);

// The collation handler decides every Compare and NCompare while it is set: counted is false with
// n 0 for whole texts, true with the byte limit for NCompare. A plain pointer, set at start-up.
typedef int (*AnsiStrCollationHandler)(const char* a, const char* b, unsigned n, bool counted, bool ignoreCase);
QIVGUI_API void SetAnsiStrCollationHandler(AnsiStrCollationHandler handler);
QIVGUI_API AnsiStrCollationHandler GetAnsiStrCollationHandler();

// Appends to a target string (its own or the caller's), growing it by the eager rule.
class QIVGUI_API AnsiStrBuilder {
 public:
  AnsiStrBuilder() : target_(&own_) {}
  explicit AnsiStrBuilder(AnsiStr& target) : target_(&target) {}
  AnsiStrBuilder(const AnsiStrBuilder&) = delete;
  AnsiStrBuilder& operator=(const AnsiStrBuilder&) = delete;
  ~AnsiStrBuilder();

  // The common case, a text that fits the target's unshared body, is written here; the rest (growth,
  // a shared or uncounted body) goes through the body's AppendView.
  AnsiStrBuilder& Append(const AnsiStr& text) {
    if (!AppendInPlace(text.GetStr(), text.GetLen())) AppendSlow(AnsiSubStr(text));
    return *this;
  }
  AnsiStrBuilder& Append(const AnsiSubStr& text) {
    if (!AppendInPlace(text, text.GetLen())) AppendSlow(text);
    return *this;
  }
  AnsiStrBuilder& Append(const char* text) {
    if (text != nullptr) {
      const size_t n = strlen(text);
      if (!AppendInPlace(text, n)) AppendSlow(AnsiSubStr(text));
    }
    return *this;
  }
  AnsiStrBuilder& Append(char c) {
    if (c != 0 && !AppendInPlace(&c, 1)) AppendSlow(AnsiSubStr(&c, 1));
    return *this;
  }
  AnsiStrBuilder& operator+=(const AnsiStr& text) { return Append(text); }
  AnsiStrBuilder& operator+=(const AnsiSubStr& text) { return Append(text); }
  AnsiStrBuilder& operator+=(const char* text) { return Append(text); }
  AnsiStrBuilder& operator+=(char c) { return Append(c); }

  char* Alloc(unsigned n) { return target_->Alloc(n); }
  char* Alloc(unsigned n, const char* text) { return target_->Alloc(n, text); }
  void Clear() { target_->Clear(); }
  // Trims the target and returns a string sharing it.
  AnsiStr GetStr();
  operator AnsiStr() { return GetStr(); }

 private:
  bool AppendInPlace(const char* text, size_t n) {
    AnsiStr::AnsiStrImp* body = target_->imp_;
    // Other threads' copies of a shared body change its count: read it as they write it.
    if (body == nullptr || __atomic_load_n(&body->count, __ATOMIC_ACQUIRE) > 1) return n == 0;
    const unsigned length = body->length;
    // A zero length may be a text written through a buffer and not counted yet.
    if (length == 0 || n > body->capacity - length) return n == 0;
    char* end = body->Text() + length;
    // The text may be the target's own.
    memmove(end, text, n);
    end[n] = 0;
    body->length = length + static_cast<unsigned>(n);
    return true;
  }
  void AppendSlow(const AnsiSubStr& text);

  AnsiStr own_;
  AnsiStr* target_;
};

}  // namespace QivGuiBase
