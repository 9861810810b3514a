#include "clients/office/modules/extraction.h"

#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;

// The first count characters of a UTF-8 text, never ending inside a character; whether it was cut.
AnsiStr ExtractionHead(const AnsiStr& text, uint32_t count, bool& cut) {
  const char* p = text.GetStr();
  const unsigned length = text.GetLen();
  unsigned at = 0;
  uint32_t chars = 0;
  while (at < length) {
    if ((static_cast<unsigned char>(p[at]) & 0xC0) != 0x80) {
      if (chars == count) break;
      ++chars;
    }
    ++at;
  }
  cut = at < length;
  return AnsiStr(p, at);
}

uint32_t ExtractionChars(const AnsiStr& text) {
  uint32_t chars = 0;
  for (unsigned n = 0; n < text.GetLen(); ++n)
    if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80) ++chars;
  return chars;
}

// Written whole or not at all; the handle is closed in every case.
bool ExtractionWrite(HANDLE file, const AnsiStr& text) {
  DWORD written = 0;
  const bool wrote = WriteFile(file, text.GetStr(), text.GetLen(), &written, nullptr) && written == text.GetLen();
  const DWORD error = GetLastError();
  const bool closed = CloseHandle(file) != FALSE;
  if (!wrote) SetLastError(error != 0 ? error : ERROR_WRITE_FAULT);
  return wrote && closed;
}

}  // namespace

bool ParseJsonVector(AnsiStr& result, const AnsiStr& text, QivGuiBase::Array<QivGuiBase::Val>& vector) {
  QivGuiBase::Val value;
  AnsiStr error;
  if (text.GetLen() != 0 && QivGuiBase::JSON2Val(text, value, error) && value.GetType() == QivGuiBase::VAL_VEC) {
    vector = value.GetVec();
    return true;
  }
  AnsiStr cause("vector expected, ");
  if (text.GetLen() == 0) {
    cause += "empty string";
  } else {
    bool cut = false;
    cause += "|";
    cause += ExtractionHead(text, kCauseTextChars, cut);
    if (cut) cause += "(...)";
    cause += "|";
  }
  cause += " seen";
  if (error.GetLen() != 0) {
    cause += ", ";
    cause += error;
  }
  result += QivGuiBase::ExtendedQuote(cause);
  return false;
}

AnsiStr GetVectorString(AnsiStr& result, QivGuiBase::Array<QivGuiBase::Val>& vector, uint32_t index) {
  QivGuiBase::Val value;
  if (index < vector.GetCount()) value = vector.Get(static_cast<int>(index));
  if (value.GetType() == QivGuiBase::VAL_STR) return value.GetStr();
  AnsiStr cause("\"string expected, ");
  cause += AnsiStr(QivGuiBase::ValType2Str(value.GetType()));
  cause += " seen\"";
  result += cause;
  return AnsiStr();
}

void TitleJoiner::Add(const AnsiStr& title) {
  if (full_ || title.GetLen() == 0) return;
  const uint32_t separator = joined_.GetLen() != 0 ? 2 : 0;
  if (ExtractionChars(joined_) + separator + ExtractionChars(title) > kJoinedTitlesChars) {
    full_ = true;
    return;
  }
  if (separator != 0) joined_ += ", ";
  joined_ += title;
}

AnsiStr TitleJoiner::Text() const {
  if (!full_) return joined_;
  AnsiStr text(joined_);
  text += joined_.GetLen() != 0 ? ", ..." : "...";
  return text;
}

AnsiStr WsidsJson(const KroBase::TextList& list) {
  static const char kHex[] = "0123456789abcdef";
  AnsiStr text("[");
  bool first = true;
  for (auto* node = list.Get(1); node != nullptr; node = node->next) {
    if (!first) text += ",";
    first = false;
    // Quotes and backslashes get a backslash as ExtendedQuote gives them; a control character,
    // which a tag read from a document may hold, is written as JSON's \u00XX so that the file
    // stays JSON for its reader.
    text += '"';
    const AnsiStr& entry = node->value;
    for (unsigned n = 0; n < entry.GetLen(); ++n) {
      const unsigned char c = static_cast<unsigned char>(entry[n]);
      if (c == '"' || c == '\\') {
        text += '\\';
        text += static_cast<char>(c);
      } else if (c < 0x20) {
        text += "\\u00";
        text += kHex[c >> 4];
        text += kHex[c & 15];
      } else {
        text += static_cast<char>(c);
      }
    }
    text += '"';
  }
  text += "]";
  return text;
}

bool WriteWsidsFile(AnsiStr& result, const KroBase::TextList& list, const QivGuiBase::Directory& directory) {
  const QivGuiBase::File target = GetStoredWsidsFile(directory);
  const AnsiStr path = target.GetName();
  // The new text goes to a file of its own in the same directory, made new under a free name, which
  // only a complete write renames into place: a reader never sees half a list, and a failure
  // leaves none.
  QivGuiBase::File partial;
  partial.InitUnique(QivGuiBase::FileTypeUnique, directory, AnsiStr("[000].wsids"), AnsiStr("partial"), false);
  const bool made = partial.GetName().GetLen() != 0;
  const QivGuiBase::WideStr partialPath(partial.GetName());
  const QivGuiBase::WideStr targetPath(path);
  bool done = made && path.GetLen() != 0;
  if (done) {
    HANDLE file = CreateFileW(partialPath.GetStr(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    done = file != INVALID_HANDLE_VALUE && ExtractionWrite(file, WsidsJson(list));
  }
  if (done) done = MoveFileExW(partialPath.GetStr(), targetPath.GetStr(), MOVEFILE_REPLACE_EXISTING) != FALSE;
  if (done) return true;
  const DWORD error = GetLastError();
  AnsiStr text("Failed to create [");
  text += path;
  text += "]";
  result = QivGuiBase::ExtendedQuote(KroBase::Annotate(text, static_cast<int32_t>(KroBase::HrFromSystem(error))));
  if (made) DeleteFileW(partialPath.GetStr());
  if (target.Exists() && !target.Remove(true))
    OxTrace(4, AnsiStr("| OX |extractions|failed to remove|") + path + "|");
  return false;
}

}  // namespace OxAddIn
