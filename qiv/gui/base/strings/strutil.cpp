// Trimming, alignment, emptiness tests, bracket partners and line input.
#include "qiv/gui/base/strings/strutil.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/variant.h"
#include "qiv/gui/base/memory/alloc.h"

namespace QivGuiBase {

namespace {

template <typename C>
inline bool IsWhite(C c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D);
}

template <typename C>
inline bool IsWhiteOrPunct(C c) {
  return IsWhite(c) || c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

// The part [start, end) of the n units of s that survives trimming. Every trimmable character is
// below 0x80, so it can never be a byte inside a UTF-8 sequence, and walking back from the end
// finds the same tail as walking forward by characters.
template <typename C>
void Keep(const C* s, unsigned n, bool lead, bool punct, unsigned& start, unsigned& end) {
  unsigned i = 0;
  if (lead) {
    while (i < n && IsWhite(s[i])) ++i;
  }
  unsigned j = n;
  if (punct) {
    while (j > i && IsWhiteOrPunct(s[j - 1])) --j;
  } else {
    while (j > i && IsWhite(s[j - 1])) --j;
  }
  start = i;
  end = j;
}

AnsiStr Trim(const AnsiStr& text, bool lead, bool punct) {
  unsigned n = text.GetLen();
  unsigned start, end;
  Keep(text.GetStr(), n, lead, punct, start, end);
  if (start == 0 && end == n) return text;
  if (start == end) return AnsiStr();
  return AnsiStr(AnsiSubStr(text.GetStr() + start, end - start));
}

WideStr Trim(const WideStr& text, bool lead, bool punct) {
  unsigned n = text.GetLen();
  unsigned start, end;
  Keep(text.GetStr(), n, lead, punct, start, end);
  if (start == 0 && end == n) return text;
  if (start == end) return WideStr();
  return WideStr(WideSubStr(text.GetStr() + start, end - start));
}

enum class Side { Left, Right, Center };

AnsiStr Align(const AnsiStr& text, unsigned width, Side side) {
  if (width == 0) return AnsiStr();
  AnsiStr clean = CleanStr(text);
  unsigned chars = clean.GetCharLen();
  unsigned bytes = chars > width ? clean.GetByteCount(0, width) : clean.GetLen();
  unsigned pad = chars < width ? width - chars : 0;
  if (pad == 0 && bytes == clean.GetLen()) return clean;

  unsigned front = side == Side::Left ? 0 : side == Side::Right ? pad : pad - pad / 2;
  unsigned back = pad - front;
  unsigned long long total = static_cast<unsigned long long>(bytes) + pad;
  if (total > 0xFFFFFFFFu) {
    AnsiStr::AnsiStrImp::ReportOverflow(total);
    return AnsiStr();
  }
  AnsiStr result;
  char* buffer = result.Alloc(static_cast<unsigned>(total));
  if (buffer == nullptr) return AnsiStr();
  memset(buffer, ' ', front);
  memcpy(buffer + front, clean.GetStr(), bytes);
  memset(buffer + front + bytes, ' ', back);
  buffer[total] = 0;
  return result;
}

}  // namespace

AnsiStr CleanStr(const AnsiStr& text) { return Trim(text, true, false); }
WideStr CleanStr(const WideStr& text) { return Trim(text, true, false); }
AnsiStr ClipStr(const AnsiStr& text) { return Trim(text, false, false); }
WideStr ClipStr(const WideStr& text) { return Trim(text, false, false); }
AnsiStr CleanStrPunct(const AnsiStr& text) { return Trim(text, true, true); }
WideStr CleanStrPunct(const WideStr& text) { return Trim(text, true, true); }
AnsiStr ClipStrPunct(const AnsiStr& text) { return Trim(text, false, true); }
WideStr ClipStrPunct(const WideStr& text) { return Trim(text, false, true); }

AnsiStr AlignLeft(const AnsiStr& text, unsigned width) { return Align(text, width, Side::Left); }
AnsiStr AlignRight(const AnsiStr& text, unsigned width) { return Align(text, width, Side::Right); }
AnsiStr AlignCenter(const AnsiStr& text, unsigned width) { return Align(text, width, Side::Center); }

void ComplementBrackets(char open, char& close) {
  if (close != 0) return;
  switch (open) {
    case '(': close = ')'; break;
    case '<': close = '>'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    default: close = open; break;
  }
}

bool IsEmptyStr(const char* text) {
  if (text == nullptr) return true;
  while (IsWhite(*text)) ++text;
  return *text == 0;
}

bool IsEmptyStr(const char16_t* text) {
  if (text == nullptr) return true;
  while (IsWhite(*text)) ++text;
  return *text == 0;
}

char* qivgets(char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return nullptr;
  // A buffer of one byte holds no character, so every call would hand back nothing and the input
  // would never advance; fgets counts in int, which bounds the other end.
  if (size < 2 || size > static_cast<unsigned>(INT_MAX) - 1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // One byte more than the buffer holds, so a line that fits exactly still brings its line feed
  // along and the next call does not see an empty line.
  size_t blockSize = static_cast<size_t>(size) + 1;
  char* block = static_cast<char*>(AllocParticle(blockSize));
  if (block == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return nullptr;
  }
  char* result = nullptr;
  if (fgets(block, static_cast<int>(blockSize), stdin) != nullptr) {
    size_t n = strlen(block);
    if (n == size) {
      // The line did not fit: its last character goes back to the stream for the next call, unless
      // it is the line feed that ends the line.
      if (block[n - 1] != '\n') ungetc(static_cast<unsigned char>(block[n - 1]), stdin);
      block[n - 1] = 0;
    } else if (n > 0 && block[n - 1] == '\n') {
      block[n - 1] = 0;
    }
    strncpy(buffer, block, size);
    result = buffer;
  }
  FreeParticle(blockSize, block);
  return result;
}

HRESULT IsEqualContent(IStream* a, IStream* b) {
  if (a == nullptr || b == nullptr) return E_POINTER;
  if (a == b) return S_OK;
  constexpr ULONG kStep = 65536;
  unsigned char left[kStep], right[kStep];
  for (;;) {
    ULONG fromA = 0, fromB = 0;
    HRESULT result = a->Read(left, kStep, &fromA);
    if (FAILED(result)) return result;
    result = b->Read(right, kStep, &fromB);
    if (FAILED(result)) return result;
    if (fromA != fromB) return S_FALSE;
    if (fromA == 0) return S_OK;
    if (memcmp(left, right, fromA) != 0) return S_FALSE;
  }
}

void* AccessRawPointer(const SAFEARRAY* array, unsigned short type, unsigned& count) {
  count = 0;
  if (array == nullptr || array->pvData == nullptr || array->cDims != 1 || array->cbElements == 0 ||
      array->rgsabound[0].cElements == 0 || type != VT_UI1)
    return nullptr;
  count = array->rgsabound[0].cElements;
  return array->pvData;
}

void* AccessRawPointer(const VARIANT* value, unsigned& count) {
  count = 0;
  // A chain of variant references is followed to its end; a chain that loops is cut off.
  for (int depth = 0; value != nullptr && value->vt == (VT_BYREF | VT_VARIANT) && depth < 64; ++depth)
    value = value->pvarVal;
  if (value == nullptr) return nullptr;
  if (value->vt == (VT_ARRAY | VT_UI1)) return AccessRawPointer(value->parray, VT_UI1, count);
  if (value->vt == (VT_BYREF | VT_ARRAY | VT_UI1) && value->pparray != nullptr)
    return AccessRawPointer(*value->pparray, VT_UI1, count);
  return nullptr;
}

}  // namespace QivGuiBase
