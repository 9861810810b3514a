// The variant value: boxed payloads, their references and the description for traces.
#include "qiv/gui/base/values/val.h"

#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/format.h"

namespace QivGuiBase {

namespace {

// Builds, reads and releases the 64-bit words in which a value keeps its tag and its payload. A
// setter first secures the reference of the new payload, then packs pointer and tag into a word
// and passes it to SetWord, which stores it and only then gives back the old payload. Getters
// compare the tag before they touch the payload; strings, vectors and dictionaries come out as
// handles on the shared body, and a foreign type gives an empty result. Link and Unlink pick the
// way of counting by type, so the tag must match the object behind the pointer.
typedef RefBox<int64_t> IntBox;
typedef RefBox<double> FloatBox;
typedef AnsiStr::AnsiStrImp StrBody;
typedef Array<Val>::ArrayImp VecBody;
typedef KVMap::KVMapImp DicBody;

// The value keeps pointers in 56 bits; an address beyond that would come back as another one.
uint64_t RefWord(unsigned tag, const void* payload) {
  uint64_t word = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(payload)) << 8) | tag;
  // Reads the pointer back with the same arithmetic shift as GetPayload. The address survives if
  // bits 55 to 63 are all equal; 0x0080000000000000 would return as 0xFF80000000000000.
  if (reinterpret_cast<uintptr_t>(payload) != static_cast<uintptr_t>(static_cast<int64_t>(word) >> 8)) {
    DebugAbort("Val: %p: address does not fit in a value", payload);
  }
  return word;
}

// The range of a signed 56-bit number: what survives a shift left by 8 and an arithmetic shift
// back.
const int64_t kInlineMin = -(int64_t{1} << 55);
const int64_t kInlineMax = (int64_t{1} << 55) - 1;

// The preview of a string in its description: at most 32 bytes, quoted, with quotes and backslashes
// escaped.
AnsiStr QuotePreview(const AnsiStr& text) {
  unsigned n = text.GetLen();
  // The limit counts source bytes; with escapes and the two quotes the result can reach 66 bytes.
  if (n > 32) n = 32;
  const char* p = text.GetStr();
  AnsiStr out;
  AnsiStrBuilder builder(out);
  builder.Append('"');
  for (unsigned i = 0; i < n; ++i) {
    if (p[i] == '"' || p[i] == '\\') builder.Append('\\');
    builder.Append(p[i]);
  }
  builder.Append('"');
  return builder.GetStr();
}

// The packed date and time in ISO form, without fraction and zone.
AnsiStr DateText(const packeddatetime& when) {
  return DateTime2ISOStr(when.day, when.month, when.year, when.hour, when.minute, when.second, nullptr, nullptr);
}

}  // namespace

AnsiSubStr ValType2Str(ValType type) {
  static const char* const names[] = {"VAL_NIL", "VAL_BOOL", "VAL_INT", "VAL_FLOAT", "VAL_DATE",
                                      "VAL_STR", "VAL_PIU",  "VAL_DIC", "VAL_VEC"};
  // The table follows the order of the enumerators. The type mask 0x8F lets numbers such as 9 or
  // 0x8F through, so the index is checked first.
  if (static_cast<unsigned>(type) < sizeof(names) / sizeof(names[0])) return AnsiSubStr(names[type]);
  return AnsiSubStr("VAL_???");
}

// ---- construction and setters ---------------------------------------------------------------------

Val::Val(const AnsiStr& text) : word_(0) { SetStr(text); }

Val::Val(const char* text) : word_(0) {
  AnsiStr made(text);
  word_ = RefWord(kTagStr, made.imp_);
  // The value takes over the new string's reference.
  made.imp_ = nullptr;
}

Val::Val(const Array<Val>& vector) : word_(0) { SetVec(vector); }

Val::Val(const KVMap& dictionary) : word_(0) { SetDic(dictionary); }

Val& Val::SetStr(const AnsiStr& text) {
  // The new reference is taken before SetWord drops the old one, so setting the body the value
  // already holds cannot bring its count to zero.
  StrBody::Link(text.imp_);
  return SetWord(RefWord(kTagStr, text.imp_));
}

Val& Val::SetStr(AnsiStr&& text) {
  AnsiStr::AnsiStrImp* body = text.imp_;
  // The reference changes hands without touching the count; a pointer left here would be released
  // a second time by the string's destructor.
  text.imp_ = nullptr;
  return SetWord(RefWord(kTagStr, body));
}

Val& Val::SetDic(const KVMap& dictionary) {
  KVMap::LinkImp(dictionary.imp_);
  return SetWord(RefWord(kTagDic, dictionary.imp_));
}

Val& Val::SetVec(const Array<Val>& vector) {
  VecBody* body = vector.GetImp();
  Array<Val>::LinkImp(body);
  return SetWord(RefWord(kTagVec, body));
}

Val& Val::SetRef(ValType type, void* payload) {
  Link(type, payload);
  // The box bits turn the type into its tag: VAL_PIU, 6, becomes 0x76. A null payload is linked
  // nowhere and gives a word that is the tag alone.
  return SetWord(RefWord((static_cast<unsigned>(type) | kBoxBits) & kTagMask, payload));
}

Val& Val::SetNumber(ValType type, uint64_t value) {
  if (type != VAL_INT && type != VAL_FLOAT) {
    Clear();
    return *this;
  }
  int64_t signedValue = static_cast<int64_t>(value);
  // For inline numbers the type is also the tag. -1 becomes 0xFFFFFFFFFFFFFF02; the double 1.5 has
  // the bits 0x3FF8000000000000, far above the limit, and goes on to a box.
  if (signedValue >= kInlineMin && signedValue <= kInlineMax) return SetWord((value << 8) | type);

  unsigned boxTag = type | kBoxBits;
  if (type == VAL_INT) return SetBoxed<int64_t>(boxTag, signedValue);
  double number;
  memcpy(&number, &value, sizeof(number));
  return SetBoxed<double>(boxTag, number);
}

template <typename T>
Val& Val::SetBoxed(unsigned boxTag, T value) {
  // For an inline value this pointer is meaningless. It is followed only after the tag has
  // matched, so the order of the two conditions below matters.
  RefBox<T>* box = static_cast<RefBox<T>*>(GetPayload());
  if (GetTag() == boxTag && RefBox<T>::Change(box)) {
    box->Set(value);
    return *this;
  }
  // A failed allocation leaves the boxed tag with a null payload, which reads as 0.
  return SetWord(RefWord(boxTag, RefBox<T>::Create(value)));
}

static_assert(sizeof(IntBox) == 16 && sizeof(FloatBox) == 16, "a box is a count and 64 bits of value");

// ---- getters ----------------------------------------------------------------------------------------

double Val::GetFloat() const {
  switch (GetTag()) {
    case kTagInt:
    case kTagIntBox:
      // Integers beyond 2^53 may be rounded: 2^55 + 1 reads as 2^55.
      return static_cast<double>(GetInt());
    case kTagFloat: {
      // The signed shift restores the top byte. It matters for NaN patterns with the sign set,
      // such as 0xFF80000000000000, which are small enough as signed numbers to sit inline.
      uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(word_) >> 8);
      double value;
      memcpy(&value, &bits, sizeof(value));
      return value;
    }
    case kTagFloatBox: {
      FloatBox* box = static_cast<FloatBox*>(GetPayload());
      return box != nullptr ? box->Get() : 0.0;
    }
    default:
      ReportInvalidType(VAL_FLOAT, *this);
      return 0.0;
  }
}

packeddatetime Val::GetDate() const {
  packeddatetime when = {};
  if (GetTag() == kTagDate) {
    uint64_t payload = word_ >> 8;
    memcpy(&when, &payload, sizeof(when));
  } else {
    ReportInvalidType(VAL_DATE, *this);
  }
  return when;
}

AnsiStr Val::GetStr() const {
  AnsiStr text;
  if (GetTag() == kTagStr) {
    text.imp_ = static_cast<StrBody*>(GetPayload());
    // The returned string releases its body when it is destroyed, so it needs a reference besides
    // the value's own.
    StrBody::Link(text.imp_);
  } else {
    ReportInvalidType(VAL_STR, *this);
  }
  return text;
}

Array<Val> Val::GetVec() const {
  Array<Val> vector;
  if (GetTag() == kTagVec) {
    vector.SetImp(static_cast<VecBody*>(GetPayload()));
  } else {
    ReportInvalidType(VAL_VEC, *this);
  }
  return vector;
}

Val::operator Array<Val>() const { return GetVec(); }

KVMap Val::GetDic() const {
  KVMap dictionary;
  if (GetTag() == kTagDic) {
    dictionary.imp_ = static_cast<DicBody*>(GetPayload());
    KVMap::LinkImp(dictionary.imp_);
  } else {
    ReportInvalidType(VAL_DIC, *this);
  }
  return dictionary;
}

IUnknown* Val::GetPIU() const {
  if (GetTag() == kTagPIU) return static_cast<IUnknown*>(GetPayload());
  ReportInvalidType(VAL_PIU, *this);
  return nullptr;
}

void Val::ReportInvalidType(ValType, const Val&) {}

// ---- references ---------------------------------------------------------------------------------------

void Val::Link(ValType type, void* payload) {
  // A boxed word may carry a null pointer, the empty value of its type, and has nothing to count.
  if (payload == nullptr) return;
  switch (type) {
    case VAL_INT:
    case VAL_FLOAT:
    case VAL_STR:
    case VAL_DIC:
    case VAL_VEC:
      // Every box and body begins with its count.
      LinkCount(static_cast<LONG volatile*>(payload));
      break;
    case VAL_PIU:
      static_cast<IUnknown*>(payload)->AddRef();
      break;
    default:
      break;
  }
}

// Unlike Link, which can raise any leading count alike, this needs the exact type: whoever drops
// the last reference must also free the object in the way its kind requires.
void Val::Unlink(ValType type, void* payload) {
  if (payload == nullptr) return;
  switch (type) {
    case VAL_INT:
      IntBox::Unlink(static_cast<IntBox*>(payload));
      break;
    case VAL_FLOAT:
      FloatBox::Unlink(static_cast<FloatBox*>(payload));
      break;
    case VAL_STR:
      StrBody::Unlink(static_cast<StrBody*>(payload));
      break;
    case VAL_PIU:
      static_cast<IUnknown*>(payload)->Release();
      break;
    case VAL_DIC:
      KVMap::UnlinkImp(static_cast<DicBody*>(payload));
      break;
    case VAL_VEC:
      Array<Val>::UnlinkImp(static_cast<VecBody*>(payload));
      break;
    default:
      break;
  }
}

// ---- description ------------------------------------------------------------------------------------

AnsiStr Val::GetInfo() const {
  ValType type = GetType();
  AnsiStr info(ValType2Str(type));
  switch (type) {
    case VAL_NIL:
      break;
    case VAL_BOOL:
      // GetType ignores the box bits, so a word tagged 0x71 also arrives here; the tag check makes
      // it read false, as in GetBool.
      info += FmtArgs(": %s", {GetTag() == kTagBool && (word_ & 0xFFFFFFFF00ull) != 0 ? "true" : "false"});
      break;
    case VAL_INT:
      info += FmtArgs(": %lld", {static_cast<long long>(GetInt())});
      break;
    case VAL_FLOAT:
      info += FmtArgs(": %f", {GetFloat()});
      break;
    case VAL_DATE:
      info += FmtArgs(": %s", {DateText(GetDate())});
      break;
    case VAL_STR: {
      // Holds the body while both arguments are made. The length is that of the whole string, not
      // of the preview.
      AnsiStr text = GetStr();
      info += FmtArgs(": len %u %s)", {text.GetLen(), QuotePreview(text)});
      break;
    }
    case VAL_PIU:
      info += FmtArgs(": %p", {static_cast<const void*>(GetPayload())});
      break;
    case VAL_DIC:
      info += FmtArgs(": len %u", {GetDic().GetKeys().GetCount()});
      break;
    case VAL_VEC:
      info += FmtArgs(": len %u", {GetVec().GetCount()});
      break;
    default:
      info += FmtArgs(": type %d", {static_cast<int>(type)});
      break;
  }
  return info;
}

bool operator!=(const AnsiStr& text, const Val& value) { return !text.IsEqual(value.GetStr()); }

}  // namespace QivGuiBase
