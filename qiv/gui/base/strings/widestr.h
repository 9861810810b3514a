// WideStr: the UTF-16 string of the library, the form in which text meets the wide interfaces of the
// system and of COM.
//
// A WideStr is one pointer to the first code unit of a shared, reference-counted body; the body's
// header (count, capacity, length) lies in the twelve bytes in front of it. Copies link the body and
// a body is changed in place only while one string holds it. An empty string is never a null pointer:
// it points at the text of one static empty body, which is never linked, released, written or freed,
// so the library can tell it by its address.
//
// Positions and lengths count UTF-16 code units; nothing treats surrogate pairs specially. Text
// written through a buffer (Alloc, the capacity constructor, Init) leaves the length uncounted until
// something needs it.
//
// WideSubStr is the non-owning view (pointer and 32-bit count of code units) through which texts
// reach the string operations; WideStrBuilder appends to a target string.
#pragma once

#include <cstdarg>

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class AnsiStr;
class AnsiSubStr;
class AnsiChar;
class WideChar;
class WideStr;

class QIVGUI_API WideSubStr {
 public:
  WideSubStr() : text_(nullptr), len_(0) {}
  WideSubStr(const char16_t* text) : text_(text), len_(GetLimit(text, 0xFFFFFFFFu)) {}
  // With limit set the count ends at a NUL inside the n code units.
  WideSubStr(const char16_t* text, unsigned n, bool limit = false)
      : text_(text), len_(text == nullptr ? 0 : limit ? GetLimit(text, n) : n) {}
  WideSubStr(const WideStr& text);

  unsigned GetLen() const { return len_; }
  bool IsValid() const { return len_ != 0; }
  const char16_t* GetStr() const { return text_; }
  operator const char16_t*() const { return text_; }

  // The length of the text up to n code units, stopping at a NUL; 0 for null.
  static unsigned GetLimit(const char16_t* text, unsigned n) {
    if (text == nullptr) return 0;
    unsigned i = 0;
    while (i < n && text[i] != 0) ++i;
    return i;
  }

 private:
  const char16_t* text_;
  unsigned len_;
};

class QIVGUI_API WideStr {
 public:
  // The body: count, capacity, length, then room for capacity + 2 code units (the text, its NUL and
  // one spare unit). One particle of 2 × capacity + 16 bytes.
  struct QIVGUI_API WideStrImp {
    LONG volatile count;
    unsigned capacity;
    unsigned length;  // 0 with a non-empty text: not counted yet

    char16_t* Text() { return reinterpret_cast<char16_t*>(reinterpret_cast<char*>(this) + sizeof(WideStrImp)); }

    // The body in front of a text pointer.
    static WideStrImp* Of(const char16_t* text) {
      return reinterpret_cast<WideStrImp*>(reinterpret_cast<char*>(const_cast<char16_t*>(text)) - sizeof(WideStrImp));
    }

    // The capacity a body gets for a request of n code units.
    static unsigned GetAllocSize(unsigned n);
    // The capacity to ask for when an operation grows a string to n code units.
    static unsigned GetExtendSize(unsigned n);

    // A new body of GetAllocSize(n) with length m and an empty text, or the shared empty text for
    // n 0; null (after the allocation report) when the body cannot be allocated.
    static char16_t* Init(unsigned n, unsigned m);
    // Drops one reference of the body of a text (never of the shared empty body, nor of null).
    static void Release(const char16_t* text);
    static void Link(const char16_t* text);
    static WideStrImp* GetEmpty();
    static char16_t* GetEmptyText() { return GetEmpty()->Text(); }
    static bool IsEmptyBody(const char16_t* text);
    // Whether the body of text may be written in place for a result of n code units.
    static bool IsWritable(const char16_t* text, unsigned n);
    // The length, counting a text written through a buffer on first use; 0 for null.
    static unsigned GetLen(const char16_t* text);

    // The conversions into UTF-16. Each reuses the body of text (which may be null) when it may be
    // written, releases it otherwise, and returns the text of the result: the shared empty text when
    // the source is empty or cannot be converted.
    static char16_t* Assign(UINT codePage, const char* bytes, unsigned n, char16_t* text);
    static char16_t* AssignChar(UINT codePage, char c, char16_t* text);
    // n of 0xFFFFFFFF: up to the terminating 0 value.
    static char16_t* AssignUTF32(const char32_t* values, unsigned n, char16_t* text);

    static void ReportOverflow(unsigned long long length1, unsigned long long length2);
    static void ReportAllocFail(unsigned n);
  };

  WideStr();
  WideStr(const WideStr& other);
  WideStr(WideStr&& other) noexcept;
  // UTF-8 sources.
  WideStr(const AnsiStr& text);
  WideStr(const AnsiSubStr& text);
  WideStr(const AnsiChar& c);
  WideStr(const char* text);
  WideStr(const char* text, unsigned n);  // at most n bytes, ending early at a NUL
  WideStr(char c);                        // only a byte below 0x80 is a character
  // One code unit; 0 gives the empty string.
  WideStr(const WideChar& c);
  WideStr(char16_t unit);
  WideStr(unsigned short unit);
  // 16-bit text; counted forms end early at a NUL.
  WideStr(const char16_t* text);
  WideStr(const char16_t* text, unsigned n);
  WideStr(const unsigned short* text);
  WideStr(const unsigned short* text, unsigned n);
  WideStr(const WideSubStr& text);
  // UTF-32 text; the counted form ends early at a 0 value.
  WideStr(const char32_t* text);
  WideStr(const char32_t* text, unsigned n);
  // A private body with room for n code units and an empty text; buffer receives its text (null
  // when the allocation fails, the string then being empty). The length is counted on first use.
  WideStr(unsigned n, char16_t*& buffer);
  // From a code page; the bool only selects these forms.
  WideStr(bool, UINT codePage, const AnsiStr& text);
  WideStr(bool, UINT codePage, const AnsiSubStr& text);
  WideStr(bool, UINT codePage, const AnsiChar& c);
  WideStr(bool, UINT codePage, const char* text);
  WideStr(bool, UINT codePage, const char* text, unsigned n);
  WideStr(bool, UINT codePage, char c);

  ~WideStr() { WideStrImp::Release(text_); }

  WideStr& operator=(const WideStr& other);
  WideStr& operator=(WideStr&& other) noexcept;
  WideStr& operator=(const AnsiStr& text);
  WideStr& operator=(const AnsiSubStr& text);
  WideStr& operator=(const AnsiChar& c);
  WideStr& operator=(const char* text);
  WideStr& operator=(char c);
  WideStr& operator=(const WideChar& c);
  WideStr& operator=(char16_t unit);
  WideStr& operator=(unsigned short unit);
  WideStr& operator=(const WideSubStr& text);
  WideStr& operator=(const char16_t* text);
  WideStr& operator=(const unsigned short* text);

  static const WideStr& GetEmpty();

  // Access.
  const char16_t* GetStr() const { return text_; }
  operator const char16_t*() const { return text_; }
  bool IsValid() const { return text_[0] != 0; }
  bool IsEmpty() const { return text_[0] == 0; }
  unsigned GetLen() const { return WideStrImp::GetLen(text_); }
  // The code units from start up to the first NUL, at most n; start must lie within the text.
  unsigned GetCount(unsigned start, unsigned n) const;
  // The smaller of n and the length, scanning at most n code units.
  unsigned GetInx(unsigned n) const;

  // Makes the string a private writable buffer for n code units; the old text is discarded. Null
  // when the allocation fails (the string is then empty).
  char16_t* Alloc(unsigned n);
  char16_t* Alloc(unsigned n, char16_t c);
  char16_t* Alloc(unsigned n, const char16_t* text);

  // n repetitions of the source.
  WideStr& Init(const WideStr& text, unsigned n);
  WideStr& Init(const WideChar& c, unsigned n);
  WideStr& Init(const WideSubStr& text, unsigned n);
  WideStr& Init(char16_t unit, unsigned n);
  WideStr& Init(const char16_t* text, unsigned n);

  // New strings; the string itself does not change.
  WideStr operator+(const WideStr& text) const;
  WideStr operator+(const WideChar& c) const;
  WideStr operator+(const WideSubStr& text) const;
  WideStr operator+(char16_t unit) const;
  WideStr operator+(const char16_t* text) const;
  WideStr operator>>(unsigned n) const;  // n spaces in front
  WideStr operator<<(unsigned n) const;  // without the first n code units
  WideStr operator()() const { return *this; }
  WideStr operator()(unsigned n) const;
  WideStr operator()(unsigned start, unsigned n) const;
  // Copies into the caller's buffer, which must hold the copied code units and a NUL.
  char16_t* operator()(char16_t* buffer) const;
  char16_t* operator()(char16_t* buffer, unsigned n) const;
  char16_t* operator()(char16_t* buffer, unsigned start, unsigned n) const;

  // Editing; every member returns the string.
  WideStr& operator+=(const WideStr& text);
  WideStr& operator+=(const WideChar& c);
  WideStr& operator+=(const WideSubStr& text);
  WideStr& operator+=(char16_t unit);
  WideStr& operator+=(const char16_t* text);
  WideStr& Append(const WideStr& text, unsigned n);
  WideStr& Append(const WideChar& c, unsigned n);
  WideStr& Append(const WideSubStr& text, unsigned n);
  WideStr& Append(char16_t unit, unsigned n);
  WideStr& Append(const char16_t* text, unsigned n);

  WideStr& operator>>=(unsigned n);
  WideStr& operator<<=(unsigned n) { return Delete(0, n); }
  WideStr& Delete(unsigned n) { return Delete(0, n); }
  WideStr& Delete(unsigned start, unsigned n);

  WideStr& Insert(unsigned pos, const WideStr& text);
  WideStr& Insert(unsigned pos, const WideChar& c);
  WideStr& Insert(unsigned pos, const WideSubStr& text);
  WideStr& Insert(unsigned pos, char16_t unit);
  WideStr& Insert(unsigned pos, const char16_t* text);

  WideStr& Overwrite(unsigned pos, const WideStr& text);
  WideStr& Overwrite(unsigned pos, const WideChar& c);
  WideStr& Overwrite(unsigned pos, const WideSubStr& text);
  WideStr& Overwrite(unsigned pos, char16_t unit);
  WideStr& Overwrite(unsigned pos, const char16_t* text);

  WideStr& Set(const WideStr& text, unsigned n);
  WideStr& Set(const WideChar& c, unsigned n);
  WideStr& Set(const WideSubStr& text, unsigned n);
  WideStr& Set(char16_t unit, unsigned n);
  WideStr& Set(const char16_t* text, unsigned n);

  WideStr& Replace(const WideStr& find, const WideStr& by);
  WideStr& Replace(const WideChar& find, const WideChar& by);
  WideStr& Replace(char16_t find, char16_t by);

  WideStr& Trunc(unsigned n);
  WideStr& Clear();
  WideStr& Shrink();
  WideStr& Modify(char16_t (*fn)(char16_t));
  WideStr& ToLower();
  WideStr& ToUpper();
  // A lower-case copy; this string stays as it is.
  WideStr GetLower() const;

  // Searches; a miss returns the length.
  unsigned Find(char16_t c, unsigned start = 0, bool ignoreCase = false) const;
  unsigned Find(const char16_t* text, unsigned start = 0, bool ignoreCase = false) const;
  unsigned FindLast(char16_t c, unsigned end = 0xFFFFFFFFu, bool ignoreCase = false) const;
  unsigned Count(char16_t c, unsigned start = 0, bool ignoreCase = false) const;
  unsigned Count(const char16_t* text, unsigned start = 0, bool ignoreCase = false) const;

  // Comparisons of NUL-terminated texts: the collation handler when one is set, else the thread
  // locale's collation, else code-unit order. −1, 0 or 1 (a handler's answer is returned as it is).
  // A null text is the empty text.
  static int Compare(const char16_t* a, const char16_t* b);
  static int Compare(const char16_t* a, const char16_t* b, bool ignoreCase);
  static int NCompare(const char16_t* a, const char16_t* b, unsigned n);
  static int NCompare(const char16_t* a, const char16_t* b, unsigned n, bool ignoreCase);

 private:
  friend WideStr operator+(char16_t unit, const WideStr& text);
  friend WideStr operator+(const char16_t* text, const WideStr& s);

  struct Adopt {};
  WideStr(Adopt, char16_t* text) : text_(text) {}
  static WideStr Concat(const char16_t* a, unsigned na, const char16_t* b, unsigned nb);

  bool PointsInto(const char16_t* p) const;
  WideStr& AssignView(const char16_t* src, unsigned n);
  WideStr& AssignUnit(char16_t unit);
  WideStr& InitView(const char16_t* src, unsigned n, unsigned count);
  WideStr& AppendView(const char16_t* src, unsigned n, unsigned count);
  WideStr& InsertView(unsigned pos, const char16_t* src, unsigned n);
  WideStr& OverwriteView(unsigned pos, const char16_t* src, unsigned n);
  WideStr& SetView(const char16_t* src, unsigned n, unsigned count);
  WideStr Plus(const char16_t* src, unsigned n) const;
  bool MakePrivate();
  void Take(char16_t* fresh);

  char16_t* text_;
};

static_assert(sizeof(WideStr::WideStrImp) == 12, "the text follows the three header words");
static_assert(sizeof(WideStr) == sizeof(void*), "a WideStr is one pointer");

inline WideSubStr::WideSubStr(const WideStr& text) : text_(text.GetStr()), len_(text.GetLen()) {}

QIVGUI_API WideStr operator+(char16_t unit, const WideStr& text);
QIVGUI_API WideStr operator+(const char16_t* text, const WideStr& s);

// Whether two strings hold the same code units. Without these the conversion to a text pointer
// would compare addresses.
QIVGUI_API bool operator==(const WideStr& a, const WideStr& b);
QIVGUI_API bool operator==(const WideStr& a, const char16_t* b);
inline bool operator!=(const WideStr& a, const WideStr& b) { return !(a == b); }
inline bool operator!=(const WideStr& a, const char16_t* b) { return !(a == b); }

// printf-style formatting of a UTF-16 format into out, which must not need more than bound code
// units. The conversions follow the wide formatter of the system: %s and %c take UTF-16 text and a
// UTF-16 unit, %S, %C, %hs and %hc 8-bit ones, %ls, %lc, %ws and %wc UTF-16 ones; everything else is
// as in the library's format engine. Output that does not fit, a format that the engine refuses or
// one that is not valid UTF-16 makes out "(error)" and the result false. When out cannot be
// allocated nothing is formatted, out is empty and the result false.
QIVGUI_API bool qivvsnwprintf(WideStr& out, unsigned bound, const char16_t* format, va_list arguments);

// Appends to a target string: the caller's, or its own.
class QIVGUI_API WideStrBuilder {
 public:
  WideStrBuilder() : target_(&own_) {}
  explicit WideStrBuilder(WideStr& target) : target_(&target) {}
  WideStrBuilder(const WideStrBuilder&) = delete;
  WideStrBuilder& operator=(const WideStrBuilder&) = delete;

  WideStrBuilder& operator+=(const WideChar& c);
  WideStrBuilder& operator+=(const WideStr& text);
  WideStrBuilder& operator+=(const WideSubStr& text);
  WideStrBuilder& operator+=(char16_t unit);
  WideStrBuilder& operator+=(const char16_t* text);

  WideStr& GetTarget() { return *target_; }
  WideStr GetStr() const { return *target_; }

 private:
  WideStr own_;
  WideStr* target_;
};

}  // namespace QivGuiBase
