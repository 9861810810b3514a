// Val: the variant value of the library, one 64-bit word.
//
// The low byte is the tag, the upper 56 bits the payload. The type is the tag masked with 0x8F; the
// tag bits 0x70 say that the payload is a pointer to a reference-counted object (the value is boxed).
// Nil, truth values and dates always sit in the word; integers and floating-point numbers do when
// they fit in 56 bits (read back by an arithmetic shift, so the sign is kept); strings, COM objects,
// dictionaries and vectors are always boxed, and so are the numbers that do not fit. A boxed word
// with a null pointer is valid and reads as the empty value of its type.
//
// Pointers are kept shifted left by 8 bits and read back with an arithmetic shift: user-mode
// addresses fit in 56 bits.
//
// Copies share the payload (one atomic increment); a number box is overwritten in place only while
// one value holds it. A single Val must not be changed by two threads at once, but values sharing a
// payload may live on different threads.
#pragma once

#include <cstdint>
#include <cstring>

#include "plat/com.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/reference.h"

namespace QivGuiBase {

class KVMap;

enum ValType : unsigned {
  VAL_NIL = 0,
  VAL_BOOL = 1,
  VAL_INT = 2,
  VAL_FLOAT = 3,
  VAL_DATE = 4,
  VAL_STR = 5,
  VAL_PIU = 6,
  VAL_DIC = 7,
  VAL_VEC = 8,
};

// The enumerator's name ("VAL_NIL" .. "VAL_VEC"), "VAL_???" for any other number.
QIVGUI_API AnsiSubStr ValType2Str(ValType type);

// A reference-counted 64-bit number: the box of the integers and floating-point numbers that do not
// fit in the word. A particle of 16 bytes: the count, then the value.
template <typename T>
class RefBox {
  static_assert(sizeof(T) == 8, "a box holds one 64-bit value");

 public:
  // A box with one reference; null when the particle cannot be had.
  static RefBox* Create(T value) {
    void* block = AllocParticle(sizeof(RefBox));
    if (block == nullptr) return nullptr;
    return new (block) RefBox(value);
  }
  static void Link(RefBox* box) {
    if (box != nullptr) LinkCount(&box->count_);
  }
  static void Unlink(RefBox* box) {
    if (box != nullptr && UnlinkCount(&box->count_)) FreeParticle(sizeof(RefBox), box);
  }
  // Whether the box may be overwritten in place: it exists and nobody else holds it.
  static bool Change(RefBox* box) { return box != nullptr && GetReferenceCount(&box->count_) == 1; }

  T Get() const { return value_; }
  void Set(T value) { value_ = value; }

 private:
  explicit RefBox(T value) : count_(1), value_(value) {}

  LONG volatile count_;
  T value_;
};

class QIVGUI_API Val {
 public:
  static constexpr unsigned kTagMask = 0xFF;
  static constexpr unsigned kTypeMask = 0x8F;
  static constexpr unsigned kBoxBits = 0x70;

  static constexpr unsigned kTagBool = 0x01;
  static constexpr unsigned kTagInt = 0x02;
  static constexpr unsigned kTagFloat = 0x03;
  static constexpr unsigned kTagDate = 0x04;
  static constexpr unsigned kTagIntBox = 0x72;
  static constexpr unsigned kTagFloatBox = 0x73;
  static constexpr unsigned kTagStr = 0x75;
  static constexpr unsigned kTagPIU = 0x76;
  static constexpr unsigned kTagDic = 0x77;
  static constexpr unsigned kTagVec = 0x78;

  Val() : word_(0) {}
  Val(const Val& other) : word_(other.word_) { LinkWord(word_); }
  Val(Val&& other) noexcept : word_(other.word_) { other.word_ = 0; }
  ~Val() { UnlinkWord(word_); }

  Val(bool flag) : word_(MakeBool(flag)) {}
  Val(int value) : word_(MakeInt(value)) {}
  Val(unsigned value) : word_((static_cast<uint64_t>(value) << 8) | kTagInt) {}
  Val(long value) : word_(0) { SetNumber(VAL_INT, static_cast<uint64_t>(value)); }
  Val(long long value) : word_(0) { SetNumber(VAL_INT, static_cast<uint64_t>(value)); }
  Val(const AnsiStr& text);
  Val(const char* text);
  Val(const Array<Val>& vector);
  Val(const KVMap& dictionary);
  // Any other pointer would silently become a truth value.
  Val(const void*) = delete;

  Val& operator=(const Val& other) {
    uint64_t word = other.word_;
    LinkWord(word);
    uint64_t old = word_;
    word_ = word;
    UnlinkWord(old);
    return *this;
  }
  Val& operator=(Val&& other) noexcept {
    if (this != &other) {
      uint64_t old = word_;
      word_ = other.word_;
      other.word_ = 0;
      UnlinkWord(old);
    }
    return *this;
  }
  Val& operator=(const Array<Val>& vector) { return SetVec(vector); }

  void Clear() {
    if (word_ == 0) return;
    uint64_t old = word_;
    word_ = 0;
    UnlinkWord(old);
  }

  // Setters; each links the new payload before it lets go of the old one.
  Val& SetBool(bool flag) { return SetWord(MakeBool(flag)); }
  Val& SetInt(int value) { return SetWord(MakeInt(value)); }
  Val& SetInt(long value) { return SetNumber(VAL_INT, static_cast<uint64_t>(value)); }
  Val& SetInt(long long value) { return SetNumber(VAL_INT, static_cast<uint64_t>(value)); }
  Val& SetFloat(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof(bits));
    return SetNumber(VAL_FLOAT, bits);
  }
  Val& SetDate(const packeddatetime& when) {
    uint64_t payload = 0;
    memcpy(&payload, &when, sizeof(when));
    return SetWord((payload << 8) | kTagDate);
  }
  Val& SetStr(const AnsiStr& text);
  // Takes the string's reference over; the string is left empty.
  Val& SetStr(AnsiStr&& text);
  Val& SetDic(const KVMap& dictionary);
  Val& SetVec(const Array<Val>& vector);
  // A COM object: AddRef now, Release when the value lets go of it.
  Val& SetPIU(IUnknown* object) { return SetRef(VAL_PIU, object); }
  // VAL_INT or VAL_FLOAT with the 64 bits of the number (a double's bit pattern for VAL_FLOAT):
  // inline when the bits, read as a signed number, lie in -2^55 .. 2^55-1, else boxed (reusing an
  // unshared box of the same kind). Any other type makes the value nil: only numbers have boxes.
  Val& SetNumber(ValType type, uint64_t value);
  // Links the payload by type, lets go of the old payload and stores the payload boxed.
  Val& SetRef(ValType type, void* payload);

  // Getters; none converts between types except GetFloat, which also reads integers. A value of
  // another type gives the empty value of the asked type and is reported to ReportInvalidType.
  ValType GetType() const { return static_cast<ValType>(word_ & kTypeMask); }
  unsigned GetTag() const { return static_cast<unsigned>(word_ & kTagMask); }
  uint64_t GetWord() const { return word_; }
  bool IsBoxed() const { return (word_ & kBoxBits) != 0; }

  bool GetBool() const {
    if (GetTag() == kTagBool) return (word_ & 0xFFFFFFFF00ull) != 0;
    ReportInvalidType(VAL_BOOL, *this);
    return false;
  }
  int64_t GetInt() const {
    unsigned tag = GetTag();
    if (tag == kTagInt) return static_cast<int64_t>(word_) >> 8;
    if (tag == kTagIntBox) {
      RefBox<int64_t>* box = static_cast<RefBox<int64_t>*>(GetPayload());
      return box != nullptr ? box->Get() : 0;
    }
    ReportInvalidType(VAL_INT, *this);
    return 0;
  }
  double GetFloat() const;
  packeddatetime GetDate() const;
  AnsiStr GetStr() const;
  operator AnsiStr() const { return GetStr(); }
  Array<Val> GetVec() const;
  operator Array<Val>() const;
  KVMap GetDic() const;
  // The COM object without a new reference; null for other types.
  IUnknown* GetPIU() const;

  // A one-line description for trace lines: the type name and, by type, the payload.
  AnsiStr GetInfo() const;
  // The short text of the value: "" for nil, "true"/"false", the integer, the number in the thread
  // locale's form ("overflow" above 1e16, "underflow" below -1e16), the ISO date and time, the string
  // itself, the COM pointer, "[n entries]" ("[1 entry]") for dictionaries and vectors.
  AnsiStr ToStr() const;

  // Called with the asked type whenever a getter meets a value of another type. Empty: a diagnostic
  // build may report misuse here.
  static void ReportInvalidType(ValType expected, const Val& value);

 private:
  static uint64_t MakeBool(bool flag) { return (static_cast<uint64_t>(flag ? 1 : 0) << 8) | kTagBool; }
  static uint64_t MakeInt(int value) {
    return (static_cast<uint64_t>(static_cast<int64_t>(value)) << 8) | kTagInt;
  }
  static uint64_t MakeRef(unsigned tag, const void* payload) {
    return (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(payload)) << 8) | tag;
  }
  static void* GetPayload(uint64_t word) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<int64_t>(word) >> 8));
  }
  void* GetPayload() const { return GetPayload(word_); }

  // The boxed number: written into the own box when nobody else holds it, else into a new box.
  template <typename T>
  Val& SetBoxed(unsigned boxTag, T value);

  // Replaces the word by one that needs no reference of its own (or whose reference the caller has
  // already taken).
  Val& SetWord(uint64_t word) {
    uint64_t old = word_;
    word_ = word;
    UnlinkWord(old);
    return *this;
  }

  static void LinkWord(uint64_t word) {
    if ((word & kBoxBits) != 0) Link(static_cast<ValType>(word & kTypeMask), GetPayload(word));
  }
  static void UnlinkWord(uint64_t word) {
    if ((word & kBoxBits) != 0) Unlink(static_cast<ValType>(word & kTypeMask), GetPayload(word));
  }
  static void Link(ValType type, void* payload);
  static void Unlink(ValType type, void* payload);

  uint64_t word_;
};

static_assert(sizeof(Val) == 8, "a value is one 64-bit word");

// Byte inequality with the string the value holds; a value of another type is reported as an invalid
// type and compares as the empty text.
QIVGUI_API bool operator!=(const AnsiStr& text, const Val& value);

}  // namespace QivGuiBase

// The dictionary type completes the value's interface.
#include "qiv/gui/base/values/kvmap.h"
