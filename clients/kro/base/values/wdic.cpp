#include "clients/kro/base/values/wdic.h"

#include <cstring>

#include "clients/kro/base/text/texthelpers.h"

namespace KroBase {

using QivGuiBase::Array;
using QivGuiBase::File;
using QivGuiBase::KVMap;
using QivGuiBase::MemoryFile;
using QivGuiBase::Val;
using QivGuiBase::ValType;
using QivGuiBase::WideStr;

namespace {

void TraceDic(const AnsiStr& line) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, line); }

// The length of the bytes up to the first zero, at most n.
unsigned long long BytesToZero(const unsigned char* bytes, unsigned long long n) {
  const void* zero = memchr(bytes, 0, n);
  return zero != nullptr ? static_cast<const unsigned char*>(zero) - bytes : n;
}

}  // namespace

// ---- StrSource -------------------------------------------------------------------------------

StrSource::StrSource(const QivGuiBase::Directory& directory, const char* name, bool mustExist)
    : file(directory, AnsiStr(name)) {
  Read(mustExist);
}

StrSource::StrSource(const File& source) : file(source) { Read(true); }

StrSource::~StrSource() = default;

void StrSource::Read(bool mustExist) {
  if (!mustExist && !file.Exists()) return;
  if (!memory.Open(file, MemoryFile::ModeReadMap)) {
    HrFromSystem(error);
    memory.Close();
    return;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(memory.GetPtr());
  const unsigned long long size = bytes != nullptr ? memory.GetUsedSize() : 0;
  if (size > 0) Decode(bytes, size);
  memory.Close();
}

void StrSource::Decode(const unsigned char* bytes, unsigned long long n) {
  switch (bytes[0]) {
    case 0xFE:
    case 0xFF: {
      if (n < 2) {
        error = "incomplete UTF-16 BOM";
      } else if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        error = "big endian encoding not supported";
      } else if (bytes[0] == 0xFE || bytes[1] != 0xFE) {
        error = "invalid UTF-16 BOM";
      } else if (n - 2 > 0x7FFFFFFEull) {
        error = "source too large";
      } else {
        // The units are read bytewise: a private copy of the file need not be aligned.
        const unsigned long long count = (n - 2) / 2;
        WideStr wide;
        unsigned long long end = 0;
        while (end < count && (bytes[2 + 2 * end] | bytes[3 + 2 * end]) != 0) ++end;
        if (end > 0) {
          Array<char16_t> units;
          if (!units.Clone(static_cast<unsigned>(end), static_cast<unsigned>(end), true)) {
            error = "source too large";
            return;
          }
          for (unsigned long long i = 0; i < end; ++i)
            units[static_cast<int>(i)] = static_cast<char16_t>(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
          wide = WideStr(&units[0], static_cast<unsigned>(end));
          text = AnsiStr(wide);
        }
      }
      return;
    }
    case 0xEF:
      if (n < 3) {
        error = "incomplete UTF-8 BOM";
      } else if (bytes[1] != 0xBB || bytes[2] != 0xBF) {
        error = "invalid UTF-8 BOM";
      } else if (n - 3 > 0xFFFFFFFFull) {
        error = "source too large";
      } else {
        text = AnsiStr(reinterpret_cast<const char*>(bytes + 3), static_cast<unsigned>(BytesToZero(bytes + 3, n - 3)));
      }
      return;
    default:
      // No mark: taken as UTF-8, without any code-page conversion.
      if (n > 0xFFFFFFFFull) {
        error = "source too large";
      } else {
        text = AnsiStr(reinterpret_cast<const char*>(bytes), static_cast<unsigned>(BytesToZero(bytes, n)));
      }
      return;
  }
}

// ---- ValSource -------------------------------------------------------------------------------

ValSource::ValSource(const AnsiStr& source) : text(source) { Parse(); }

ValSource::ValSource(const StrSource& source) : text(source.text), error(source.error) {
  if (error.GetLen() == 0) Parse();
}

ValSource::~ValSource() = default;

void ValSource::Parse() {
  AnsiStr reason;
  if (QivGuiBase::JSON2Val(text, value, reason)) {
    error = AnsiStr();
  } else {
    // The parser may leave what it read so far: a failed parse has no value.
    value.Clear();
    error = reason.GetLen() != 0 ? reason : AnsiStr("invalid JSON");
  }
}

// ---- WellknownDic ----------------------------------------------------------------------------

namespace {

Val ZeroOf(ValType type) {
  Val zero;
  switch (type) {
    case QivGuiBase::VAL_BOOL: zero.SetBool(false); break;
    case QivGuiBase::VAL_INT: zero.SetInt(0); break;
    case QivGuiBase::VAL_FLOAT: zero.SetFloat(0.0); break;
    case QivGuiBase::VAL_DATE: zero.SetDate(packeddatetime{}); break;
    case QivGuiBase::VAL_STR: zero.SetStr(AnsiStr()); break;
    case QivGuiBase::VAL_PIU: zero.SetPIU(nullptr); break;
    case QivGuiBase::VAL_DIC: zero.SetDic(KVMap()); break;
    case QivGuiBase::VAL_VEC: zero.SetVec(Array<Val>()); break;
    default: break;
  }
  return zero;
}

Val DefaultOf(ValType type, uint64_t flags) {
  const bool optional = (flags & MEMBER_OPTIONAL) != 0;
  if ((flags & MEMBER_ARRAY) != 0) {
    Array<Val> vector;
    if (!optional) vector.Append(ZeroOf(type));
    return Val(vector);
  }
  return optional ? Val() : ZeroOf(type);
}

}  // namespace

WellknownDic::WellknownDic(const ValSource& source, const DictionaryMemberDesc* members) {
  const bool isDictionary = source.value.GetType() == QivGuiBase::VAL_DIC;
  if (isDictionary) dictionary = source.value.GetDic();
  if (source.error.GetLen() != 0) {
    TraceDic(AnsiStr("[DIC] <source> ") + source.error);
    AddError(source.error);
  } else if (!isDictionary) {
    AppendError("<root>", 0, "single %s", QivGuiBase::VAL_DIC);
  }
  CheckMembers(members);
}

WellknownDic::WellknownDic(const KVMap& map, const DictionaryMemberDesc* members) : dictionary(map) {
  CheckMembers(members);
}

WellknownDic::~WellknownDic() = default;

void WellknownDic::AddError(const AnsiStr& text) {
  for (unsigned i = 0; i < errors.GetCount(); ++i)
    if (errors[static_cast<int>(i)] == text) return;
  errors.Append(text);
}

void WellknownDic::AppendError(const char* name, unsigned number, const char* format, ValType type) {
  AnsiStr line(name != nullptr ? name : "");
  if (number != 0) {
    line += "[";
    line += AnsiStr(std::to_string(number - 1).c_str());
    line += "]";
  }
  line += ": ";
  // The format is one of this file's own, with a single "%s" for the type's name.
  const char* hole = strstr(format, "%s");
  if (hole == nullptr) {
    line += format;
  } else {
    line += AnsiStr(format, static_cast<unsigned>(hole - format));
    const QivGuiBase::AnsiSubStr typeName = QivGuiBase::ValType2Str(type);
    line += AnsiStr(static_cast<const char*>(typeName), typeName.GetLen());
    line += hole + 2;
  }
  line += " required";
  TraceDic(AnsiStr("[DIC] ") + line);
  AddError(line);
}

void WellknownDic::CheckMembers(const DictionaryMemberDesc* members) {
  if (members == nullptr) return;
  for (const DictionaryMemberDesc* member = members; member->name != nullptr && member->name[0] != 0; ++member) {
    const Val* found = dictionary.GetPtr(AnsiStr(member->name));
    values.Append(Check(member->name, 0, found != nullptr ? *found : Val(), member->type, member->flags));
  }
}

Val WellknownDic::Check(const char* name, unsigned number, const Val& value, ValType type, uint64_t flags) {
  const bool optional = (flags & MEMBER_OPTIONAL) != 0;
  const bool array = (flags & MEMBER_ARRAY) != 0;
  const bool first = (flags & MEMBER_FIRST) != 0;
  const ValType given = value.GetType();

  if (given == QivGuiBase::VAL_NIL) {
    const bool excused = optional || (flags & MEMBER_DEFAULTED) != 0 || (type == QivGuiBase::VAL_NIL && !array);
    if (!excused) AppendError(name, number, "explicit %s", type);
    return DefaultOf(type, flags);
  }

  if (given == QivGuiBase::VAL_VEC) {
    const Array<Val> vector = value.GetVec();
    const unsigned count = vector.GetCount();
    if (count > 0) {
      if (array) {
        Array<Val> checked;
        for (unsigned i = 0; i < count; ++i)
          checked.Append(Check(name, i + 1, vector.GetImp()->Elements()[i], type, flags & ~uint64_t{MEMBER_ARRAY}));
        return Val(checked);
      }
      if (type == QivGuiBase::VAL_VEC) return value;
      if (first) return Check(name, 1, vector.GetImp()->Elements()[0], type, flags & ~uint64_t{MEMBER_FIRST});
      AppendError(name, number, "single %s", type);
      return DefaultOf(type, flags);
    }
    if (array) {
      if (!optional) AppendError(name, number, "non-empty %s array", type);
    } else if (type != QivGuiBase::VAL_VEC) {
      if (!first) {
        AppendError(name, number, "single %s", type);
      } else if (!optional) {
        AppendError(name, number, "at least one %s", type);
      }
    }
    return DefaultOf(type, flags);
  }

  if (given == type) {
    if (!array) return value;
    Array<Val> one;
    one.Append(value);
    return Val(one);
  }
  AppendError(name, number, array ? "%s array" : "%s", type);
  return DefaultOf(type, flags);
}

// ---- Writing ---------------------------------------------------------------------------------

bool StrPersist(AnsiStr& error, const AnsiStr& text, const File& file) {
  static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
  const unsigned long long length = text.GetLen();
  MemoryFile target;
  if (!target.Create(file, length + 3) || target.GetPtr() == nullptr) {
    HrFromSystem(error);
    target.Close();
    return false;
  }
  unsigned char* bytes = static_cast<unsigned char*>(target.GetPtr());
  memcpy(bytes, kMark, sizeof(kMark));
  if (length > 0) memcpy(bytes + 3, text.GetStr(), length);
  if (!target.Close()) {
    HrFromSystem(error);
    return false;
  }
  error = AnsiStr();
  return true;
}

bool ValPersist(AnsiStr& error, const Val& value, const File& file) {
  AnsiStr json;
  AnsiStr reason;
  if (!QivGuiBase::Val2JSON(value, json, reason, true)) {
    QivGuiBase::SetErrorMessage(reason);
    error = reason;
    return false;
  }
  return StrPersist(error, json, file);
}

}  // namespace KroBase
