// Property-set streams read and written. Every count and size read from a stream is checked against
// the bytes left before anything is allocated for it.
#include "com/propertyset.h"

#include <algorithm>
#include <cstring>

#include "plat/error.h"
#include "plat/nls.h"

namespace QivPlatInternal {

namespace {

// Values are put together from bytes, so the pointer needs no alignment; the caller must have
// checked that the bytes are there.
uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
GUID GetGuid(const unsigned char* c) {
  GUID g;
  g.Data1 = Le32(c);
  g.Data2 = Le16(c + 4);
  g.Data3 = Le16(c + 6);
  memcpy(g.Data4, c + 8, 8);
  return g;
}

// Appends little-endian values to a vector owned by the caller. The vector may be reallocated by
// any append, so code that fills in a field later must do so by index and not by a kept pointer.
class Out {
 public:
  explicit Out(std::vector<unsigned char>& bytes) : b_(bytes) {}
  void U8(uint8_t v) { b_.push_back(v); }
  void U16(uint16_t v) {
    b_.push_back(static_cast<unsigned char>(v));
    b_.push_back(static_cast<unsigned char>(v >> 8));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Guid(const GUID& g) {
    U32(g.Data1);
    U16(g.Data2);
    U16(g.Data3);
    b_.insert(b_.end(), g.Data4, g.Data4 + 8);
  }
  void Bytes(const void* p, size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    b_.insert(b_.end(), c, c + n);
  }
  // Padding is counted from the start of the whole vector, not of the current value. The two agree
  // as long as a value begins at a multiple of four.
  void Align4() {
    while (b_.size() % 4 != 0) b_.push_back(0);
  }
  size_t Size() const { return b_.size(); }

 private:
  std::vector<unsigned char>& b_;
};

// A read position in a value's bytes; every read checks what is left.
class In {
 public:
  In(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  // at_ does not pass n_, so the subtraction cannot wrap, whereas at_ + k could overflow for a
  // huge k taken from a stream.
  bool Has(size_t k) const { return n_ - at_ >= k; }
  size_t Left() const { return n_ - at_; }
  const unsigned char* Here() const { return p_ + at_; }
  bool U16(uint16_t& v) {
    if (!Has(2)) return false;
    v = Le16(p_ + at_);
    at_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Has(4)) return false;
    v = Le32(p_ + at_);
    at_ += 4;
    return true;
  }
  // A null target skips the bytes without copying; the readers use this after they have looked at
  // them through Here().
  bool Take(void* target, size_t k) {
    if (!Has(k)) return false;
    if (target != nullptr) memcpy(target, p_ + at_, k);
    at_ += k;
    return true;
  }
  // Padding at the very end of a value may be missing; nothing beyond the bytes is skipped.
  void Align4() { at_ = std::min(n_, (at_ + 3) & ~size_t{3}); }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t at_ = 0;
};

// The stored width of a type, which is also its width inside a vector in memory. Zero means that
// the type has no fixed width, and callers use it as that test.
size_t FixedSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_ERROR:
    case VT_INT:
    case VT_UINT: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_FILETIME: return 8;
    case VT_CLSID: return 16;
    default: return 0;
  }
}

// Narrower than the scalar list in some places and wider in others: VT_INT, VT_UINT and VT_BLOB
// are refused as elements, while VT_VARIANT is allowed here alone.
bool VectorElementType(VARTYPE type) {
  switch (type) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_BOOL: case VT_I4: case VT_UI4: case VT_R4:
    case VT_ERROR: case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: case VT_FILETIME:
    case VT_CLSID: case VT_BSTR: case VT_LPSTR: case VT_LPWSTR: case VT_CF: case VT_VARIANT:
      return true;
    default:
      return false;
  }
}

// VT_VARIANT is missing on purpose of the recursion: a variant inside a vector must hold a plain
// scalar, so nesting ends after one level.
bool ScalarType(VARTYPE type) {
  if (FixedSize(type) != 0) return true;
  switch (type) {
    case VT_EMPTY: case VT_NULL: case VT_BSTR: case VT_LPSTR: case VT_LPWSTR: case VT_BLOB: case VT_CF:
      return true;
    default:
      return false;
  }
}

// The step between elements of a vector in memory. It differs from the stored size for strings,
// clipboard data and variants, whose elements are pointers or structures.
size_t MemorySize(VARTYPE element) {
  switch (element) {
    case VT_BSTR: return sizeof(BSTR);
    case VT_LPSTR: return sizeof(LPSTR);
    case VT_LPWSTR: return sizeof(LPWSTR);
    case VT_CF: return sizeof(CLIPDATA);
    case VT_VARIANT: return sizeof(PROPVARIANT);
    default: return FixedSize(element);
  }
}

// Converts in two calls, first to learn the length and then to fill. Empty text returns early
// because MultiByteToWideChar treats a length of 0 as an error, and the upper limit keeps the
// length within int.
bool Widen(uint16_t codePage, const char* text, size_t n, std::u16string& out) {
  out.clear();
  if (n == 0) return true;
  if (n > 0x7FFFFFFF) return false;
  const int need = MultiByteToWideChar(codePage, 0, text, static_cast<int>(n), nullptr, 0);
  if (need <= 0) return false;
  out.resize(static_cast<size_t>(need));
  return MultiByteToWideChar(codePage, 0, text, static_cast<int>(n), out.data(), need) == need;
}

bool Narrow(uint16_t codePage, const char16_t* text, size_t n, std::string& out) {
  out.clear();
  if (n == 0) return true;
  if (n > 0x3FFFFFFF) return false;
  BOOL lossy = FALSE;
  // WideCharToMultiByte rejects a used-default-character pointer for UTF-8 and UTF-7, so those two
  // are converted without the loss check.
  const bool utf = codePage == CP_UTF8 || codePage == CP_UTF7;
  const int need = WideCharToMultiByte(codePage, 0, text, static_cast<int>(n), nullptr, 0, nullptr, utf ? nullptr : &lossy);
  // A character that the code page can hold only as the default character fails the conversion, so
  // text is refused rather than stored changed.
  if (need <= 0 || lossy) return false;
  out.resize(static_cast<size_t>(need));
  return WideCharToMultiByte(codePage, 0, text, static_cast<int>(n), out.data(), need, nullptr, nullptr) == need;
}

size_t UnitsBeforeNul(const char16_t* text, size_t n) {
  size_t k = 0;
  while (k < n && text[k] != 0) ++k;
  return k;
}

// Reads a code-page string (the size in bytes, then the characters) as UTF-16; make false only checks.
bool ReadCodePageString(In& in, uint16_t codePage, bool pad, std::u16string* out) {
  uint32_t size = 0;
  if (!in.U32(size) || !in.Has(size)) return false;
  const unsigned char* p = in.Here();
  in.Take(nullptr, size);
  if (pad) in.Align4();
  // The check-only pass stops here, after the layout and before any conversion. Text that does not
  // convert in its code page therefore still passes a check.
  if (out == nullptr) return true;
  // The size counts bytes even for UTF-16, so 6 bytes give 3 units; the text is then cut at the
  // first null, which drops the stored terminator.
  if (codePage == CP_WINUNICODE) {
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = Le16(p + 2 * i);
    text.resize(UnitsBeforeNul(text.data(), text.size()));
    *out = std::move(text);
    return true;
  }
  const char* c = reinterpret_cast<const char*>(p);
  return Widen(codePage, c, static_cast<size_t>(std::find(c, c + size, '\0') - c), *out);
}

// Unlike a code-page string, the count here is in UTF-16 units. Comparing it with half of the
// bytes left avoids doubling a number from the stream, and the padding to four is part of the
// string.
bool ReadUnicodeString(In& in, std::u16string* out) {
  uint32_t length = 0;
  if (!in.U32(length) || length > in.Left() / 2) return false;
  const unsigned char* p = in.Here();
  in.Take(nullptr, size_t{length} * 2);
  in.Align4();
  if (out != nullptr) {
    out->resize(length);
    for (size_t i = 0; i < length; ++i) (*out)[i] = Le16(p + 2 * i);
    out->resize(UnitsBeforeNul(out->data(), out->size()));
  }
  return true;
}

// Uses the COM task allocator because ClearValue frees these blocks with CoTaskMemFree. At least
// one element is allocated, so a null result means that memory ran out and not that the value was
// empty.
template <class T>
T* TaskArray(size_t count) {
  return static_cast<T*>(CoTaskMemAlloc(std::max<size_t>(count, 1) * sizeof(T)));
}

LPWSTR TaskWide(const std::u16string& text) {
  LPWSTR copy = TaskArray<WCHAR>(text.size() + 1);
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  copy[text.size()] = 0;
  return copy;
}

LPSTR TaskNarrow(const std::string& text) {
  LPSTR copy = TaskArray<char>(text.size() + 1);
  if (copy == nullptr) return nullptr;
  memcpy(copy, text.data(), text.size());
  copy[text.size()] = 0;
  return copy;
}

// An LPSTR of a set: in a Unicode set it is kept as UTF-16 and handed out in the ANSI code page;
// otherwise its bytes are the set's code page and pass unchanged.
bool ReadLpstr(In& in, uint16_t codePage, LPSTR* out) {
  if (codePage == CP_WINUNICODE) {
    std::u16string wide;
    if (!ReadCodePageString(in, codePage, true, out ? &wide : nullptr)) return false;
    if (out == nullptr) return true;
    std::string narrow;
    if (!wide.empty()) {
      const int need = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
      if (need <= 0) return false;
      narrow.resize(static_cast<size_t>(need));
      WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), need, nullptr, nullptr);
    }
    *out = TaskNarrow(narrow);
    return *out != nullptr;
  }
  // In a code-page set no padding is skipped here. Strings in a vector follow one another
  // directly, and a single value is aligned at the end of ReadTyped.
  uint32_t size = 0;
  if (!in.U32(size) || !in.Has(size)) return false;
  const char* c = reinterpret_cast<const char*>(in.Here());
  in.Take(nullptr, size);
  if (out == nullptr) return true;
  *out = TaskNarrow(std::string(c, static_cast<size_t>(std::find(c, c + size, '\0') - c)));
  return *out != nullptr;
}

bool ReadBstr(In& in, uint16_t codePage, BSTR* out) {
  std::u16string text;
  // Padding inside the string belongs to Unicode sets alone, matching what WriteBstr writes.
  if (!ReadCodePageString(in, codePage, codePage == CP_WINUNICODE, out ? &text : nullptr)) return false;
  if (out == nullptr) return true;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out != nullptr;
}

// The size counts the 4-byte format as well as the data, so a size of 12 means 8 bytes of data and
// anything below 4 is malformed.
bool ReadClip(In& in, CLIPDATA* out) {
  uint32_t size = 0;
  if (!in.U32(size) || size < 4 || !in.Has(size)) return false;
  const unsigned char* p = in.Here();
  in.Take(nullptr, size);
  in.Align4();
  if (out == nullptr) return true;
  out->cbSize = size;
  out->ulClipFmt = static_cast<LONG>(Le32(p));
  out->pClipData = TaskArray<BYTE>(size - 4);
  if (out->pClipData == nullptr) return false;
  memcpy(out->pClipData, p + 4, size - 4);
  return true;
}

bool ReadTyped(In& in, uint16_t codePage, bool allowVector, PROPVARIANT* out);

// Reads one element of the given type into memory at target (null: only checks).
bool ReadElement(In& in, VARTYPE type, uint16_t codePage, void* target) {
  const size_t fixed = FixedSize(type);
  if (fixed != 0) {
    if (!in.Has(fixed)) return false;
    if (target != nullptr) {
      // A class id is put together field by field while the other fixed types are copied. In a
      // vector the GUID lies in the array itself, unlike a single VT_CLSID, which is held through
      // a pointer.
      if (type == VT_CLSID) {
        *static_cast<GUID*>(target) = GetGuid(in.Here());
      } else {
        // Little-endian host: the stored bytes are the value.
        memcpy(target, in.Here(), fixed);
      }
    }
    in.Take(nullptr, fixed);
    return true;
  }
  switch (type) {
    case VT_BSTR: return ReadBstr(in, codePage, static_cast<BSTR*>(target));
    case VT_LPSTR: return ReadLpstr(in, codePage, static_cast<LPSTR*>(target));
    case VT_LPWSTR: {
      std::u16string text;
      if (!ReadUnicodeString(in, target ? &text : nullptr)) return false;
      if (target == nullptr) return true;
      *static_cast<LPWSTR*>(target) = TaskWide(text);
      return *static_cast<LPWSTR*>(target) != nullptr;
    }
    case VT_CF: return ReadClip(in, static_cast<CLIPDATA*>(target));
    // Vectors are not allowed inside a variant element, which bounds the recursion through
    // ReadTyped.
    case VT_VARIANT: return ReadTyped(in, codePage, false, static_cast<PROPVARIANT*>(target));
    default: return false;
  }
}

// Frees what the first count elements own and then the array itself. Fixed-width elements own
// nothing, so for them only the array is freed.
void FreeElements(VARTYPE element, void* elements, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    switch (element) {
      case VT_BSTR: SysFreeString(static_cast<BSTR*>(elements)[i]); break;
      case VT_LPSTR: CoTaskMemFree(static_cast<LPSTR*>(elements)[i]); break;
      case VT_LPWSTR: CoTaskMemFree(static_cast<LPWSTR*>(elements)[i]); break;
      case VT_CF: CoTaskMemFree(static_cast<CLIPDATA*>(elements)[i].pClipData); break;
      case VT_VARIANT: ClearValue(static_cast<PROPVARIANT*>(elements)[i]); break;
      default: break;
    }
  }
  CoTaskMemFree(elements);
}

// A typed value: the 4-byte type, then the value. With out null, only checks.
bool ReadTyped(In& in, uint16_t codePage, bool allowVector, PROPVARIANT* out) {
  uint32_t typeField = 0;
  if (!in.U32(typeField)) return false;
  const VARTYPE type = static_cast<VARTYPE>(typeField);
  if (out != nullptr) PropVariantInit(out);
  if (type & VT_VECTOR) {
    const VARTYPE element = type & ~VT_VECTOR;
    if (!allowVector || !VectorElementType(element)) return false;
    uint32_t count = 0;
    if (!in.U32(count)) return false;
    // Each element takes at least one byte of the stream (four for every kind but 1- and 2-byte ones).
    const size_t least = FixedSize(element) != 0 ? FixedSize(element) : 4;
    // Dividing the bytes left keeps a made-up count from causing a large allocation: with 10 bytes
    // left, a VT_I4 vector of 3 is refused, because 10 / 4 is 2.
    if (count > in.Left() / least) return false;
    void* elements = nullptr;
    if (out != nullptr) {
      elements = CoTaskMemAlloc(std::max<size_t>(count, 1) * MemorySize(element));
      if (elements == nullptr) return false;
      // Zeroed memory gives each slot a null pointer until it is read, so an element that fails
      // owns nothing.
      memset(elements, 0, std::max<size_t>(count, 1) * MemorySize(element));
    }
    const size_t width = MemorySize(element);
    for (uint32_t i = 0; i < count; ++i) {
      void* target = elements ? static_cast<unsigned char*>(elements) + i * width : nullptr;
      if (!ReadElement(in, element, codePage, target)) {
        // Only the i elements read before the failing one are released, together with the array;
        // out has not been given the pointer yet.
        if (elements != nullptr) FreeElements(element, elements, i);
        return false;
      }
    }
    // Small elements are packed and the padding follows the whole vector: three VT_I2 take 6 bytes
    // and then 2 of padding.
    in.Align4();
    if (out != nullptr) {
      out->vt = type;
      out->ca.cElems = count;
      out->ca.pElems = elements;
    }
    return true;
  }
  if (!ScalarType(type)) return false;
  // The value is built in a local and handed to out at the end, so after a failure out is still
  // the empty value set above and the caller has nothing to free.
  PROPVARIANT value;
  PropVariantInit(&value);
  bool ok = true;
  switch (type) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_BLOB: {
      uint32_t size = 0;
      if (!in.U32(size) || !in.Has(size)) return false;
      if (out != nullptr) {
        value.blob.cbSize = size;
        value.blob.pBlobData = TaskArray<BYTE>(size);
        if (value.blob.pBlobData == nullptr) return false;
        memcpy(value.blob.pBlobData, in.Here(), size);
      }
      in.Take(nullptr, size);
      break;
    }
    // A single clipboard value is a pointer to an allocated CLIPDATA, while in a vector the
    // structure lies in the array. It is read into a local first, so its data must be freed if the
    // outer block cannot be allocated.
    case VT_CF: {
      CLIPDATA clip{};
      if (!ReadClip(in, out ? &clip : nullptr)) return false;
      if (out != nullptr) {
        value.pclipdata = TaskArray<CLIPDATA>(1);
        if (value.pclipdata == nullptr) {
          CoTaskMemFree(clip.pClipData);
          return false;
        }
        *value.pclipdata = clip;
      }
      break;
    }
    case VT_CLSID: {
      if (!in.Has(16)) return false;
      if (out != nullptr) {
        value.puuid = TaskArray<CLSID>(1);
        if (value.puuid == nullptr) return false;
        *value.puuid = GetGuid(in.Here());
      }
      in.Take(nullptr, 16);
      break;
    }
    case VT_BSTR: ok = ReadBstr(in, codePage, out ? &value.bstrVal : nullptr); break;
    case VT_LPSTR: ok = ReadLpstr(in, codePage, out ? &value.pszVal : nullptr); break;
    case VT_LPWSTR: ok = ReadElement(in, VT_LPWSTR, codePage, out ? &value.pwszVal : nullptr); break;
    // The types that arrive here are at most 8 bytes wide, since VT_CLSID has its own case, so
    // they fit the 64-bit member of the union.
    default: ok = ReadElement(in, type, codePage, out ? &value.uhVal : nullptr); break;
  }
  if (!ok) return false;
  in.Align4();
  if (out != nullptr) {
    value.vt = type;
    *out = value;
  }
  return true;
}

// The result of Narrow is not looked at, so a caller with a code page other than UTF-16 must have
// tested the text with CanNarrow first. The size written counts the terminator: "ab" is 6 bytes in
// UTF-16 and 3 in a single-byte code page.
void WriteCodePageString(Out& o, uint16_t codePage, const std::u16string& text, bool pad) {
  if (codePage == CP_WINUNICODE) {
    o.U32(static_cast<uint32_t>((text.size() + 1) * 2));
    for (char16_t c : text) o.U16(c);
    o.U16(0);
  } else {
    std::string narrow;
    Narrow(codePage, text.data(), text.size(), narrow);
    o.U32(static_cast<uint32_t>(narrow.size() + 1));
    o.Bytes(narrow.data(), narrow.size());
    o.U8(0);
  }
  if (pad) o.Align4();
}

// Converts into a scratch string only to learn whether it works; UTF-16 sets need no conversion
// and accept any text.
bool CanNarrow(uint16_t codePage, const char16_t* text, size_t n) {
  if (codePage == CP_WINUNICODE) return true;
  std::string narrow;
  return Narrow(codePage, text, n, narrow);
}

size_t WideLength(const WCHAR* text) {
  size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

bool WriteElement(Out& o, VARTYPE type, uint16_t codePage, const void* element);

// The mirror of ReadLpstr: the caller's text is taken as ANSI and widened for a Unicode set, and
// otherwise its bytes are written as they are. A null pointer is written as an empty string.
bool WriteLpstr(Out& o, uint16_t codePage, LPCSTR text) {
  const std::string narrow = text == nullptr ? std::string() : std::string(text);
  if (codePage == CP_WINUNICODE) {
    std::u16string wide;
    if (!narrow.empty()) {
      const int need = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
      if (need <= 0) return false;
      wide.resize(static_cast<size_t>(need));
      MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), need);
    }
    WriteCodePageString(o, codePage, wide, true);
    return true;
  }
  o.U32(static_cast<uint32_t>(narrow.size() + 1));
  o.Bytes(narrow.data(), narrow.size());
  o.U8(0);
  return true;
}

bool WriteBstr(Out& o, uint16_t codePage, BSTR text) {
  // The length comes from the BSTR's own prefix, and a null BSTR stands for empty text; the string
  // constructor must not be given a null pointer.
  const std::u16string wide(text == nullptr ? u"" : text, text == nullptr ? 0 : SysStringLen(text));
  if (!CanNarrow(codePage, wide.data(), wide.size())) return false;
  WriteCodePageString(o, codePage, wide, codePage == CP_WINUNICODE);
  return true;
}

// The type is written before the value is checked, so a false result leaves partial bytes in the
// output. EncodeValue clears them.
bool WriteTyped(Out& o, const PROPVARIANT& v, uint16_t codePage, bool allowVector) {
  const VARTYPE type = v.vt;
  o.U32(type);
  if (type & VT_VECTOR) {
    const VARTYPE element = type & ~VT_VECTOR;
    if (!allowVector || !VectorElementType(element)) return false;
    if (v.ca.cElems != 0 && v.ca.pElems == nullptr) return false;
    o.U32(v.ca.cElems);
    const size_t width = MemorySize(element);
    for (ULONG i = 0; i < v.ca.cElems; ++i) {
      if (!WriteElement(o, element, codePage, static_cast<const unsigned char*>(v.ca.pElems) + i * width)) return false;
      // Checked after each element, so a vector with a huge count stops soon after the limit
      // instead of filling memory first.
      if (o.Size() > kMaxPropertySetSize) return false;
    }
    o.Align4();
    return true;
  }
  switch (type) {
    case VT_EMPTY:
    case VT_NULL: break;
    case VT_BLOB:
      if (v.blob.cbSize != 0 && v.blob.pBlobData == nullptr) return false;
      // The limit is tested before the copy, so an oversized blob is not appended and then thrown
      // away.
      if (v.blob.cbSize > kMaxPropertySetSize) return false;
      o.U32(v.blob.cbSize);
      o.Bytes(v.blob.pBlobData, v.blob.cbSize);
      break;
    case VT_CF:
      if (v.pclipdata == nullptr) return false;
      if (!WriteElement(o, VT_CF, codePage, v.pclipdata)) return false;
      break;
    case VT_CLSID:
      if (v.puuid == nullptr) return false;
      o.Guid(*v.puuid);
      break;
    case VT_BSTR:
      if (!WriteBstr(o, codePage, v.bstrVal)) return false;
      break;
    case VT_LPSTR:
      if (!WriteLpstr(o, codePage, v.pszVal)) return false;
      break;
    case VT_LPWSTR:
      if (!WriteElement(o, VT_LPWSTR, codePage, &v.pwszVal)) return false;
      break;
    default:
      // A zero width here means that the type is not one this writer knows, and the value is
      // refused.
      if (FixedSize(type) == 0) return false;
      if (!WriteElement(o, type, codePage, &v.uhVal)) return false;
      break;
  }
  o.Align4();
  return true;
}

bool WriteElement(Out& o, VARTYPE type, uint16_t codePage, const void* element) {
  const size_t fixed = FixedSize(type);
  if (fixed != 0) {
    if (type == VT_CLSID) {
      o.Guid(*static_cast<const GUID*>(element));
    } else {
      o.Bytes(element, fixed);
    }
    return true;
  }
  switch (type) {
    case VT_BSTR: return WriteBstr(o, codePage, *static_cast<const BSTR*>(element));
    case VT_LPSTR: return WriteLpstr(o, codePage, *static_cast<const LPSTR*>(element));
    case VT_LPWSTR: {
      const WCHAR* text = *static_cast<const LPWSTR*>(element);
      const size_t n = WideLength(text);
      if (n > kMaxPropertySetSize) return false;
      // The count is in units and includes the terminator: "ab" is written as 3, then 6 bytes and
      // 2 of padding. A null pointer gives a count of 1 and the terminator alone.
      o.U32(static_cast<uint32_t>(n + 1));
      for (size_t i = 0; i < n; ++i) o.U16(text[i]);
      o.U16(0);
      o.Align4();
      return true;
    }
    case VT_CF: {
      const CLIPDATA* clip = static_cast<const CLIPDATA*>(element);
      if (clip->cbSize < 4 || clip->cbSize > kMaxPropertySetSize) return false;
      if (clip->cbSize > 4 && clip->pClipData == nullptr) return false;
      o.U32(clip->cbSize);
      o.U32(static_cast<uint32_t>(clip->ulClipFmt));
      // cbSize includes the format field just written, hence the 4 taken off; the check above
      // keeps this from wrapping.
      o.Bytes(clip->pClipData, clip->cbSize - 4);
      o.Align4();
      return true;
    }
    case VT_VARIANT: return WriteTyped(o, *static_cast<const PROPVARIANT*>(element), codePage, false);
    default: return false;
  }
}

constexpr uint32_t kMaxNameUnits = 0x10000;

// The names of a section: malformed bytes are STG_E_INVALIDHEADER, names of a code page the layer
// cannot convert HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION).
HRESULT ParseDictionary(In& in, uint16_t codePage, PropertySection& section) {
  uint32_t count = 0;
  // An entry takes at least 8 bytes, its id and its length, so a count that the bytes left cannot
  // hold is refused before the loop.
  if (!in.U32(count) || count > in.Left() / 8) return STG_E_INVALIDHEADER;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0, length = 0;
    if (!in.U32(id) || !in.U32(length) || length > kMaxNameUnits) return STG_E_INVALIDHEADER;
    std::u16string name;
    // Lengths count UTF-16 units in a Unicode set, and each name is padded to four bytes. In other
    // code pages they count bytes and the names follow one another without padding.
    if (codePage == CP_WINUNICODE) {
      if (length > in.Left() / 2) return STG_E_INVALIDHEADER;
      name.resize(length);
      for (uint32_t k = 0; k < length; ++k) name[k] = Le16(in.Here() + 2 * k);
      in.Take(nullptr, size_t{length} * 2);
      in.Align4();
      name.resize(UnitsBeforeNul(name.data(), name.size()));
    } else {
      if (!in.Has(length)) return STG_E_INVALIDHEADER;
      const char* c = reinterpret_cast<const char*>(in.Here());
      if (!Widen(codePage, c, static_cast<size_t>(std::find(c, c + length, '\0') - c), name)) {
        return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
      }
      in.Take(nullptr, length);
    }
    section.names.emplace_back(id, std::move(name));
  }
  return S_OK;
}

// Reads the id and offset table first, then the code page, then the names and values. Values are
// kept as stored bytes after being checked. A failure may leave the section partly filled, so the
// caller must drop it.
HRESULT ParseSection(const unsigned char* p, size_t size, PropertySection& section) {
  if (size < 8) return STG_E_INVALIDHEADER;
  const uint32_t declared = Le32(p);
  const uint32_t count = Le32(p + 4);
  if (declared < 8 || declared > size) return STG_E_INVALIDHEADER;
  size = declared;
  // The size is at least 8 by now, so the subtraction is sound. A section of 24 bytes has room for
  // (24 - 8) / 8 = 2 entries at most.
  if (count > (size - 8) / 8) return STG_E_INVALIDHEADER;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // offset, id
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = Le32(p + 8 + 8 * i);
    const uint32_t offset = Le32(p + 12 + 8 * i);
    // No value may begin inside the table. With 2 entries the first offset allowed is 8 + 16 = 24,
    // and the 64-bit arithmetic keeps the product from wrapping.
    if (offset < 8 + 8ull * count || offset >= size) return STG_E_INVALIDHEADER;
    entries.emplace_back(offset, id);
  }
  // The code page comes first: the dictionary and every string are read in it.
  for (const auto& [offset, id] : entries) {
    if (id != PID_CODEPAGE) continue;
    In in(p + offset, size - offset);
    uint32_t type = 0;
    uint16_t value = 0;
    // Both the signed and the unsigned 16-bit type are taken, because a code page such as 65001
    // does not fit a signed one; the bits are read as unsigned either way.
    if (!in.U32(type) || (static_cast<VARTYPE>(type) != VT_I2 && static_cast<VARTYPE>(type) != VT_UI2) || !in.U16(value)) {
      return STG_E_INVALIDHEADER;
    }
    section.codePage = value;
  }
  std::vector<uint32_t> starts;
  for (const auto& e : entries) starts.push_back(e.first);
  // The table need not be in offset order, so a sorted copy of the offsets serves to find where
  // each value ends.
  std::sort(starts.begin(), starts.end());
  for (const auto& [offset, id] : entries) {
    if (id == PID_CODEPAGE) continue;
    // A value reaches to the next larger offset, or to the section's end for the last. With starts
    // 24, 32 and 40 the value at 24 ends at 32. Taking the upper bound skips equal offsets, which
    // would otherwise give an empty range.
    const auto next = std::upper_bound(starts.begin(), starts.end(), offset);
    const size_t end = next == starts.end() ? size : *next;
    In in(p + offset, end - offset);
    if (id == PID_DICTIONARY) {
      const HRESULT named = ParseDictionary(in, section.codePage, section);
      if (FAILED(named)) return named;
      continue;
    }
    // A second value with the same id makes the set malformed; otherwise one of the two would be
    // lost without notice.
    if (section.values.count(id) != 0) return STG_E_INVALIDHEADER;
    std::vector<unsigned char> stored(p + offset, p + end);
    if (stored.size() < 4) return STG_E_INVALIDHEADER;
    // A type that this layer does not interpret skips the checks and keeps its bytes up to the
    // next value, so that it can be written back.
    if (InterpretedType(StoredType(stored))) {
      In check(stored.data(), stored.size());
      if (!ReadTyped(check, section.codePage, true, nullptr)) return STG_E_INVALIDHEADER;
      // Keep the value itself, not whatever gap lies before the next one. An erase can only shrink,
      // where a resize would let the optimizer follow a growth by a size it cannot bound.
      stored.erase(stored.end() - static_cast<std::ptrdiff_t>(check.Left()), stored.end());
      // Its text must convert too, so that every value a set was opened with can be read.
      PROPVARIANT value;
      // The decoded copy serves as a test and is freed at once; the section keeps the stored
      // bytes.
      const HRESULT decoded = DecodeValue(stored, section.codePage, value);
      if (FAILED(decoded)) return decoded;
      ClearValue(value);
    }
    section.values.emplace(id, std::move(stored));
  }
  section.parsed = true;
  return S_OK;
}

// The bytes parameter must be the vector that o appends to: o adds at the end while the size and
// the table are filled in by index. The caller must also have aligned the start and tested the
// names with CanNarrow, since conversion results are not looked at here.
void WriteSection(Out& o, const PropertySection& section, std::vector<unsigned char>& bytes) {
  const size_t start = o.Size();
  const bool dictionary = !section.names.empty();
  // One extra slot is for the code page, which is written even when there are no values, and one
  // for the dictionary if there are names. The entry calls below must match this count exactly.
  const uint32_t count = static_cast<uint32_t>(section.values.size() + 1 + (dictionary ? 1 : 0));
  o.U32(0);  // the size, filled in below
  o.U32(count);
  const size_t table = o.Size();
  for (uint32_t i = 0; i < count; ++i) o.U64(0);
  uint32_t slot = 0;
  // Must be called just before the bytes of the value, because it records the current end as the
  // offset. With one value and no names the table ends at 24: the code page gets offset 24, takes
  // 8 bytes with padding, and the value gets 32.
  auto entry = [&](PROPID id) {
    const size_t at = table + 8 * slot++;
    const uint32_t offset = static_cast<uint32_t>(o.Size() - start);
    for (int i = 0; i < 4; ++i) {
      bytes[at + i] = static_cast<unsigned char>(id >> (8 * i));
      bytes[at + 4 + i] = static_cast<unsigned char>(offset >> (8 * i));
    }
  };
  entry(PID_CODEPAGE);
  o.U32(VT_I2);
  o.U16(section.codePage);
  o.Align4();
  if (dictionary) {
    entry(PID_DICTIONARY);
    o.U32(static_cast<uint32_t>(section.names.size()));
    for (const auto& [id, name] : section.names) {
      o.U32(id);
      if (section.codePage == CP_WINUNICODE) {
        o.U32(static_cast<uint32_t>(name.size() + 1));
        for (char16_t c : name) o.U16(c);
        o.U16(0);
        o.Align4();
      } else {
        std::string narrow;
        Narrow(section.codePage, name.data(), name.size(), narrow);
        o.U32(static_cast<uint32_t>(narrow.size() + 1));
        o.Bytes(narrow.data(), narrow.size());
        o.U8(0);
      }
    }
    // Names in a code page are not padded one by one, so the dictionary as a whole is aligned here
    // for the value that follows.
    o.Align4();
  }
  for (const auto& [id, stored] : section.values) {
    entry(id);
    o.Bytes(stored.data(), stored.size());
    o.Align4();
  }
  // Taken after the last padding, so the declared size covers it.
  const uint32_t size = static_cast<uint32_t>(o.Size() - start);
  for (int i = 0; i < 4; ++i) bytes[start + i] = static_cast<unsigned char>(size >> (8 * i));
}

}  // namespace

// The type sits in the low 16 bits of the 4-byte type field. Fewer than four bytes cannot hold one
// and count as VT_EMPTY.
VARTYPE StoredType(const std::vector<unsigned char>& stored) {
  return stored.size() < 4 ? static_cast<VARTYPE>(VT_EMPTY) : Le16(stored.data());
}

bool InterpretedType(VARTYPE type) {
  if (type & VT_VECTOR) return VectorElementType(type & ~VT_VECTOR);
  return ScalarType(type);
}

// Tests the layout without allocating or converting, so S_OK does not promise that the text
// converts; DecodeValue finds that out.
HRESULT CheckValue(const std::vector<unsigned char>& stored, uint16_t codePage) {
  In in(stored.data(), stored.size());
  return ReadTyped(in, codePage, true, nullptr) ? S_OK : STG_E_INVALIDHEADER;
}

// On success the caller owns what the value points to and must release it with ClearValue; on
// failure the value is empty.
HRESULT DecodeValue(const std::vector<unsigned char>& stored, uint16_t codePage, PROPVARIANT& value) {
  PropVariantInit(&value);
  // For a type that is not interpreted the caller gets S_OK with an empty value, not an error.
  if (!InterpretedType(StoredType(stored))) return S_OK;
  In in(stored.data(), stored.size());
  if (!ReadTyped(in, codePage, true, &value)) {
    PropVariantInit(&value);
    return STG_E_INVALIDHEADER;
  }
  return S_OK;
}

// Leaves either a whole encoded value or an empty vector. The vector starts empty, so the writer's
// padding is counted from the value's own first byte.
HRESULT EncodeValue(const PROPVARIANT& value, uint16_t codePage, std::vector<unsigned char>& stored) {
  stored.clear();
  if (!InterpretedType(value.vt)) return STG_E_INVALIDPARAMETER;
  Out o(stored);
  if (!WriteTyped(o, value, codePage, true) || stored.size() > kMaxPropertySetSize) {
    stored.clear();
    return STG_E_INVALIDPARAMETER;
  }
  return S_OK;
}

// Frees by type and then resets the value, so a second call finds it empty and does nothing. For a
// type it does not know it returns an error and leaves the value as it is, since its ownership is
// unknown.
HRESULT ClearValue(PROPVARIANT& value) {
  const VARTYPE type = value.vt;
  // A by-reference value points to memory it does not own, so it is reset without freeing. This
  // must come before the vector and array tests, as the flags can be combined.
  if (type & VT_BYREF) {
    PropVariantInit(&value);
    return S_OK;
  }
  if (type & VT_VECTOR) {
    const VARTYPE element = type & ~VT_VECTOR;
    if (!VectorElementType(element)) return DISP_E_BADVARTYPE;
    FreeElements(element, value.ca.pElems, value.ca.cElems);
    PropVariantInit(&value);
    return S_OK;
  }
  if (type & VT_ARRAY) {
    if (value.parray != nullptr) SafeArrayDestroy(value.parray);
    PropVariantInit(&value);
    return S_OK;
  }
  switch (type) {
    case VT_BSTR: SysFreeString(value.bstrVal); break;
    case VT_LPSTR: CoTaskMemFree(value.pszVal); break;
    case VT_LPWSTR: CoTaskMemFree(value.pwszVal); break;
    case VT_CLSID: CoTaskMemFree(value.puuid); break;
    case VT_BLOB:
    case VT_BLOB_OBJECT: CoTaskMemFree(value.blob.pBlobData); break;
    case VT_CF:
      // Two blocks belong to a clipboard value: the data is freed first, because its pointer is
      // lost with the structure.
      if (value.pclipdata != nullptr) CoTaskMemFree(value.pclipdata->pClipData);
      CoTaskMemFree(value.pclipdata);
      break;
    case VT_STREAM:
    case VT_STREAMED_OBJECT:
      if (value.pStream != nullptr) value.pStream->Release();
      break;
    case VT_STORAGE:
    case VT_STORED_OBJECT:
      if (value.pStorage != nullptr) reinterpret_cast<IUnknown*>(value.pStorage)->Release();
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // One case serves both types, because IDispatch derives from IUnknown and shares the same
      // pointer slot in the union.
      if (value.punkVal != nullptr) value.punkVal->Release();
      break;
    case VT_VERSIONED_STREAM:
      if (value.pVersionedStream != nullptr && value.pVersionedStream->pStream != nullptr) {
        value.pVersionedStream->pStream->Release();
      }
      CoTaskMemFree(value.pVersionedStream);
      break;
    case VT_DECIMAL: break;  // held in place over the whole value
    default:
      // Numbers, VT_EMPTY and VT_NULL end here with nothing to free.
      if (!ScalarType(type)) return DISP_E_BADVARTYPE;
      break;
  }
  PropVariantInit(&value);
  return S_OK;
}

// Parses the section whose index is interpret and keeps the others as raw bytes, to be written
// back unchanged. An index beyond the last section parses none. The image is reset first and may
// be partly filled when an error is returned.
HRESULT ParsePropertySet(const unsigned char* bytes, size_t size, size_t interpret, PropertySetImage& image) {
  image = PropertySetImage{};
  // The fixed header takes 28 bytes: 2 for the mark, 2 for the version, 4 for the system, 16 for
  // the class id and 4 for the section count.
  if (size < 28 || size > kMaxPropertySetSize) return STG_E_INVALIDHEADER;
  if (Le16(bytes) != 0xFFFE) return STG_E_INVALIDHEADER;
  image.version = Le16(bytes + 2);
  if (image.version > 1) return STG_E_INVALIDHEADER;
  image.osVersion = Le32(bytes + 4);
  image.clsid = GetGuid(bytes + 8);
  const uint32_t count = Le32(bytes + 24);
  if (count == 0 || count > kMaxSections || 28 + 20ull * count > size) return STG_E_INVALIDHEADER;
  for (uint32_t i = 0; i < count; ++i) {
    const unsigned char* e = bytes + 28 + 20 * i;
    PropertySection section;
    section.fmtid = GetGuid(e);
    const uint32_t offset = Le32(e + 16);
    // Each table entry is 20 bytes, a 16-byte format id and an offset, so with two sections the
    // first may begin at 68. Ending the range at size - 8 leaves room for the section's own size
    // and count.
    if (offset < 28 + 20ull * count || offset > size - 8) return STG_E_INVALIDHEADER;
    const uint32_t declared = Le32(bytes + offset);
    if (declared < 8 || declared > size - offset) return STG_E_INVALIDHEADER;
    if (i == interpret) {
      const HRESULT parsed = ParseSection(bytes + offset, declared, section);
      if (FAILED(parsed)) return parsed;
    } else {
      section.raw.assign(bytes + offset, bytes + offset + declared);
    }
    image.sections.push_back(std::move(section));
  }
  return S_OK;
}

// Returns false when a name does not fit its code page, with out still empty, or when the size
// limit is passed, with partial bytes in out.
bool WritePropertySet(const PropertySetImage& image, std::vector<unsigned char>& out) {
  out.clear();
  for (const PropertySection& s : image.sections) {
    if (!s.parsed) continue;
    // This loop is what lets WriteSection skip the conversion results for names, so it must run
    // before anything is written.
    for (const auto& named : s.names) {
      if (!CanNarrow(s.codePage, named.second.data(), named.second.size())) return false;
    }
  }
  Out o(out);
  o.U16(0xFFFE);
  o.U16(image.version);
  o.U32(image.osVersion);
  o.Guid(image.clsid);
  o.U32(static_cast<uint32_t>(image.sections.size()));
  const size_t table = o.Size();
  for (const PropertySection& s : image.sections) {
    o.Guid(s.fmtid);
    // A placeholder: a section's offset is known only once the ones before it are written.
    o.U32(0);
  }
  for (size_t i = 0; i < image.sections.size(); ++i) {
    // Sections must begin at a multiple of four, because the padding inside them is counted from
    // the start of the stream.
    o.Align4();
    const uint32_t offset = static_cast<uint32_t>(o.Size());
    // Fills in the placeholder, 16 bytes into entry i behind the format id. It goes through the
    // vector by index because the appends may have moved its memory.
    for (int k = 0; k < 4; ++k) out[table + 20 * i + 16 + k] = static_cast<unsigned char>(offset >> (8 * k));
    const PropertySection& s = image.sections[i];
    if (s.parsed) {
      WriteSection(o, s, out);
    } else {
      o.Bytes(s.raw.data(), s.raw.size());
    }
    if (o.Size() > kMaxPropertySetSize) return false;
  }
  return true;
}

std::u16string PropertySetStreamName(const FMTID& fmtid) {
  if (fmtid == FMTID_SummaryInformation) return u"\x05SummaryInformation";
  // Both format ids map to one stream, so a set of user-defined properties is found as a section
  // beside the document summary.
  if (fmtid == FMTID_DocSummaryInformation || fmtid == FMTID_UserDefinedProperties) {
    // The literal is split because a hex escape takes in all hex digits that follow, and the D of
    // "Document" is one.
    return u"\x05"
           u"DocumentSummaryInformation";
  }
  unsigned char bytes[16];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(fmtid.Data1 >> (8 * i));
  bytes[4] = static_cast<unsigned char>(fmtid.Data2);
  bytes[5] = static_cast<unsigned char>(fmtid.Data2 >> 8);
  bytes[6] = static_cast<unsigned char>(fmtid.Data3);
  bytes[7] = static_cast<unsigned char>(fmtid.Data3 >> 8);
  memcpy(bytes + 8, fmtid.Data4, 8);
  // The 32 characters stand for the values 0 to 31, so index 0 is a and index 26 is the digit 0.
  static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz012345";
  std::u16string name = u"\x05";
  // 128 bits, five at a time from the lowest bit of the first byte on: 26 characters.
  for (unsigned bit = 0; bit < 128; bit += 5) {
    unsigned value = 0;
    // The last round starts at bit 125 and finds just three bits, so the final character lies
    // between a and h.
    for (unsigned k = 0; k < 5 && bit + k < 128; ++k) {
      const unsigned b = bit + k;
      // The lower bits of the stream go to the lower bits of the value. A first byte of 0xE3 gives
      // 00011, which is 3 or d; its upper three bits start the next character, completed by the
      // two lowest bits of the second byte.
      value |= ((bytes[b / 8] >> (b % 8)) & 1u) << k;
    }
    name.push_back(static_cast<char16_t>(kDigits[value]));
  }
  return name;
}

}  // namespace QivPlatInternal
