#include "clients/online/wincx/import/vcardwrite.h"

#include <array>
#include <cstdio>

#include "clients/common/logs/cxtrace.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::AnsiStrBuilder;
using QivGuiBase::AnsiSubStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// The product that writes the vCards of the contact sync.
constexpr char kCardWriteProductId[] = "-//Quendrix//Contact Sync 23//EN";
constexpr unsigned kCardWriteLineLength = 75;

// The members of the tagged rows, made once: most rows of every contact are tagged.
const std::array<AnsiStr, 128>& CardWriteTaggedKeys() {
  static const std::array<AnsiStr, 128> keys = [] {
    static_assert(128 >= 80, "one key per row");
    std::array<AnsiStr, 128> made;
    for (unsigned i = 0; i < kCardRowCount && i < made.size(); ++i)
      if (kCardRows[i].lid == 0) made[i] = CardTaggedKey(kCardRows[i].tag);
    return made;
  }();
  return keys;
}

const char* CardWriteSensitivityWord(int64_t value) {
  switch (value) {
    case 0: return "public";
    case 2: return "private";
    case 3: return "confidential";
    default: return nullptr;
  }
}

void CardWriteTraceUnexpected(QivGuiBase::ValType type, uint32_t tag) {
  const AnsiSubStr name = QivGuiBase::ValType2Str(type);
  char line[96];
  snprintf(line, sizeof line, "|MAPI|internal|got %.*s for type %04X|", static_cast<int>(name.GetLen()),
           static_cast<const char*>(name), static_cast<unsigned>(tag & 0xFFFF));
  Trace(kTraceInfo, line);
}

AnsiStr CardWritePhotoType(const AnsiStr& path) {
  const char* text = path.GetStr();
  const unsigned length = path.GetLen();
  unsigned dot = length;
  for (unsigned i = length; i > 0; --i) {
    const char c = text[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') {
      dot = i - 1;
      break;
    }
  }
  AnsiStr type;
  for (unsigned i = dot + 1; i < length; ++i) {
    const char c = text[i];
    type += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return type;
}

}  // namespace

CardValueBuilder::CardValueBuilder() : builder_(text_), empty_(true) {}

void CardValueBuilder::Append(const Val* value, uint32_t tag, uint32_t flags) {
  if ((flags & kCardRowStart) != 0) {
    text_.Trunc(0);
    empty_ = true;
  } else if ((flags & kCardRowComponent) != 0) {
    builder_.Append(';');
  }
  if ((flags & kCardRowSkipEmpty) != 0) builder_.Append(';');

  const QivGuiBase::ValType type = value != nullptr ? value->GetType() : QivGuiBase::VAL_NIL;
  if (type == QivGuiBase::VAL_STR) {
    const AnsiStr text = value->GetStr();
    AppendText(text.GetStr(), text.GetLen());
  } else if (type == QivGuiBase::VAL_INT) {
    const int64_t number = value->GetInt();
    if (tag == kMapiSensitivity) {
      const char* word = CardWriteSensitivityWord(number);
      if (word != nullptr) AppendText(word, static_cast<unsigned>(strlen(word)));
    } else {
      char digits[24];
      const int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(number));
      AppendText(digits, static_cast<unsigned>(n));
    }
  } else if (type == QivGuiBase::VAL_NIL && (tag & 0xFFFF) == kMapiDate) {
    // A contact without the date simply has none.
  } else {
    CardWriteTraceUnexpected(type, tag);
  }
}

void CardValueBuilder::AppendText(const char* text, unsigned length) {
  if (length == 0) return;
  empty_ = false;
  unsigned run = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    const char* escape = nullptr;
    unsigned width = 1;
    switch (c) {
      case '\r':
        if (i + 1 < length && text[i + 1] == '\n') width = 2;
        escape = "\\n";
        break;
      case '\n': escape = "\\n"; break;
      case ',': escape = "\\,"; break;
      case ';': escape = "\\;"; break;
      case '\\': escape = "\\\\"; break;
      default: continue;
    }
    if (i > run) builder_.Append(AnsiSubStr(text + run, i - run));
    builder_.Append(escape);
    i += width - 1;
    run = i + 1;
  }
  if (length > run) builder_.Append(AnsiSubStr(text + run, length - run));
}

CardContentBuilder::CardContentBuilder(const KVMap& dictionary, const Array<Val>& propsets, const Array<Val>& proplids)
    : dictionary_(dictionary), propsets_(propsets), proplids_(proplids) {}

AnsiStr CardContentBuilder::FindNamedKey(uint32_t type, uint16_t lid) {
  int lidIndex = -1;
  for (unsigned i = proplids_.GetCount(); i > 0; --i) {
    const Val& entry = proplids_[static_cast<int>(i - 1)];
    if (entry.GetType() == QivGuiBase::VAL_INT && entry.GetInt() == lid) {
      lidIndex = static_cast<int>(i - 1);
      break;
    }
  }
  if (lidIndex < 0) return AnsiStr();
  const unsigned setLength = static_cast<unsigned>(sizeof kContactAddressSet - 1);
  for (unsigned j = propsets_.GetCount(); j > 0; --j) {
    const Val& entry = propsets_[static_cast<int>(j - 1)];
    if (entry.GetType() != QivGuiBase::VAL_STR) continue;
    const AnsiStr set = entry.GetStr();
    if (set.GetLen() == setLength && memcmp(set.GetStr(), kContactAddressSet, setLength) == 0)
      return CardNamedKey(type, j - 1, static_cast<unsigned>(lidIndex));
  }
  return AnsiStr();
}

void CardContentBuilder::AddTag(uint32_t tag, uint32_t flags) {
  const AnsiStr key = CardTaggedKey(tag);
  value_.Append(dictionary_.GetPtr(key), tag, flags);
}

void CardContentBuilder::AddNamed(uint32_t type, uint16_t lid, uint32_t flags) {
  const AnsiStr key = FindNamedKey(type, lid);
  value_.Append(key.GetLen() != 0 ? dictionary_.GetPtr(key) : nullptr, type, flags);
}

void CardContentBuilder::WriteProperty(AnsiStrBuilder& out, const char* name, const char* type) {
  if (value_.IsEmpty()) return;
  out.Append(name);
  if (type != nullptr) {
    out.Append(";TYPE=");
    out.Append(type);
  }
  out.Append(':');
  out.Append(value_.GetText());
  out.Append("\r\n");
}

void CardContentBuilder::Write(AnsiStrBuilder& out, const AnsiStr& photoPath) {
  const std::array<AnsiStr, 128>& tagged = CardWriteTaggedKeys();
  unsigned i = 0;
  while (i < kCardRowCount) {
    const CardRow& first = kCardRows[i];
    if (first.side != CardSide::kBoth) {
      ++i;
      continue;
    }
    // A group runs up to the next row that starts a property; rows only read are left out.
    unsigned j = i;
    do {
      const CardRow& row = kCardRows[j];
      if (row.side == CardSide::kBoth) {
        if (row.lid != 0)
          AddNamed(row.tag, row.lid, row.flags);
        else
          value_.Append(dictionary_.GetPtr(tagged[j]), row.tag, row.flags);
      }
      ++j;
    } while (j < kCardRowCount && (kCardRows[j].flags & kCardRowStart) == 0);
    WriteProperty(out, CardPropertyName(first.property), first.type);
    i = j;
  }
  WritePhoto(out, photoPath);
}

void AppendFoldedBase64(AnsiStrBuilder& out, const char* text, unsigned length, unsigned headLength) {
  unsigned first = headLength < kCardWriteLineLength ? kCardWriteLineLength - headLength : 0;
  if (first > length) first = length;
  out.Append(AnsiSubStr(text, first));
  out.Append("\r\n");
  for (unsigned pos = first; pos < length;) {
    const unsigned n = length - pos < kCardWriteLineLength - 1 ? length - pos : kCardWriteLineLength - 1;
    out.Append(' ');
    out.Append(AnsiSubStr(text + pos, n));
    out.Append("\r\n");
    pos += n;
  }
}

void CardContentBuilder::WritePhoto(AnsiStrBuilder& out, const AnsiStr& photoPath) {
  if (photoPath.GetLen() == 0) return;
  QivGuiBase::MemoryFile memory;
  DWORD failure = 0;
  if (!memory.Open(QivGuiBase::File(photoPath)))
    failure = GetLastError();
  else if (memory.GetCapacity() > kCardPhotoLimit)
    failure = ERROR_FILE_TOO_LARGE;
  if (failure != 0) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|MAPI| photo? |%s|%s", photoPath.GetStr(),
                                          QivGuiBase::GetErrorMessage(failure).GetStr()));
    return;
  }
  const AnsiStr base64 = QivGuiBase::Binary2B64Str(memory.GetPtr(), static_cast<unsigned>(memory.GetCapacity()), 0, 0);
  memory.Close();
  if (base64.GetLen() == 0) return;
  AnsiStr head("PHOTO;TYPE=");
  head += CardWritePhotoType(photoPath);
  head += ";ENCODING=BASE64:";
  out.Append(head);
  AppendFoldedBase64(out, base64.GetStr(), base64.GetLen(), head.GetLen());
}

AnsiStr MakeVCard(const KroBase::ValSource& image, const AnsiStr& photoPath, AnsiStr& error, KVMap& dictionary) {
  static const KroBase::DictionaryMemberDesc kMembers[] = {
      {"propsets", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_STR},
      {"proplids", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_INT},
      {"propnams", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_STR},
      {nullptr, 0, QivGuiBase::VAL_NIL},
  };
  KroBase::WellknownDic members(image, kMembers);
  if (members.errors.GetCount() != 0) {
    error = members.errors[0];
    return AnsiStr();
  }
  error.Clear();
  dictionary = members.dictionary;
  CardContentBuilder content(members.dictionary, members.values[0].GetVec(), members.values[1].GetVec());
  AnsiStr text;
  AnsiStrBuilder out(text);
  out.Append("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:");
  out.Append(kCardWriteProductId);
  out.Append("\r\n");
  content.Write(out, photoPath);
  out.Append("END:VCARD\r\n");
  return out.GetStr();
}

}  // namespace CX
