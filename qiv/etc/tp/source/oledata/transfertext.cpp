// Texts of OLE data transfer. See transfertext.h.
#include "qiv/etc/tp/source/oledata/transfertext.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "plat/nls.h"

namespace QivTP {

namespace {

using QivGuiBase::WideStr;

AnsiStr FromUtf16(const char16_t* text, size_t units) {
  return units == 0 ? AnsiStr() : AnsiStr(text, static_cast<unsigned>(units));
}

AnsiStr FromAnsi(const char* text, size_t bytes) {
  if (bytes == 0) return AnsiStr();
  const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(bytes), nullptr, 0);
  if (n <= 0) return AnsiStr();
  std::u16string wide(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(bytes), reinterpret_cast<LPWSTR>(wide.data()), n);
  return FromUtf16(wide.data(), wide.size());
}

// The locked bytes of a block, unlocked when it goes.
class Locked {
 public:
  explicit Locked(HGLOBAL block) : block_(block) {
    size_ = block ? GlobalSize(block) : 0;
    if (size_ > 0) data_ = static_cast<const char*>(GlobalLock(block));
  }
  ~Locked() {
    if (data_) GlobalUnlock(block_);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  const char* Data() const { return data_; }
  size_t Size() const { return data_ ? size_ : 0; }

 private:
  HGLOBAL block_;
  const char* data_ = nullptr;
  size_t size_ = 0;
};

size_t Units8(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

size_t Units16(const char* bytes, size_t limit, std::u16string& out) {
  const size_t units = limit / 2;
  out.clear();
  for (size_t i = 0; i < units; ++i) {
    char16_t unit;
    std::memcpy(&unit, bytes + i * 2, 2);  // blocks need not be aligned
    if (unit == 0) break;
    out.push_back(unit);
  }
  return out.size();
}

// Lists within [bytes, bytes + size).
void List8(Store<AnsiStr>& list, const char* bytes, size_t size) {
  for (size_t at = 0; at < size;) {
    const size_t n = Units8(bytes + at, size - at);
    if (n == 0) break;
    list.Append(FromAnsi(bytes + at, n));
    at += n + 1;
  }
}

void List16(Store<AnsiStr>& list, const char* bytes, size_t size) {
  std::u16string text;
  for (size_t at = 0; at + 2 <= size;) {
    const size_t n = Units16(bytes + at, size - at, text);
    if (n == 0) break;
    list.Append(FromUtf16(text.data(), n));
    at += (n + 1) * 2;
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The lines of the text (ending at CR, LF or CR LF), stopping at a zero.
std::vector<std::string_view> Lines(const char* data, size_t size, size_t most) {
  std::vector<std::string_view> lines;
  size_t start = 0, at = 0;
  while (lines.size() < most) {
    if (at >= size || data[at] == 0) {
      if (at > start) lines.emplace_back(data + start, at - start);
      break;
    }
    if (data[at] == '\r' || data[at] == '\n') {
      lines.emplace_back(data + start, at - start);
      if (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n') ++at;
      start = ++at;
      continue;
    }
    ++at;
  }
  return lines;
}

// The value of a header line "name:value" when its name is the one asked for.
bool HeaderValue(std::string_view line, const char* name, unsigned& value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !EqualNoCase(line.substr(0, colon), name)) return false;
  const std::string text(line.substr(colon + 1));
  unsigned number = 0;
  value = QivGuiBase::Str2UInt(text.c_str(), nullptr, &number, false, 10) == 0 ? number : 0;
  return true;
}

}  // namespace

bool GetText(AnsiStr& text, HGLOBAL block) {
  Locked locked(block);
  if (locked.Size() == 0) return false;
  text = FromAnsi(locked.Data(), Units8(locked.Data(), locked.Size()));
  return true;
}

bool GetTextW(AnsiStr& text, HGLOBAL block) {
  Locked locked(block);
  if (locked.Size() == 0) return false;
  std::u16string wide;
  Units16(locked.Data(), locked.Size(), wide);
  text = FromUtf16(wide.data(), wide.size());
  return true;
}

bool GetTextList(Store<AnsiStr>& list, const char* texts) {
  if (texts == nullptr) return false;
  for (const char* at = texts; *at != 0; at += std::strlen(at) + 1) list.Append(FromAnsi(at, std::strlen(at)));
  list.Reset();
  return true;
}

bool GetTextList(Store<AnsiStr>& list, const char16_t* texts) {
  if (texts == nullptr) return false;
  for (const char16_t* at = texts; *at != 0;) {
    size_t n = 0;
    while (at[n] != 0) ++n;
    list.Append(FromUtf16(at, n));
    at += n + 1;
  }
  list.Reset();
  return true;
}

bool GetTextList(Store<AnsiStr>& list, const DROPFILES* drop, unsigned long long size) {
  if (drop == nullptr || drop->pFiles == 0 || drop->pFiles >= size) return false;
  const char* bytes = reinterpret_cast<const char*>(drop);
  if (drop->fWide) List16(list, bytes + drop->pFiles, static_cast<size_t>(size - drop->pFiles));
  else List8(list, bytes + drop->pFiles, static_cast<size_t>(size - drop->pFiles));
  list.Reset();
  return true;
}

bool GetTextListD(Store<AnsiStr>& list, HGLOBAL block) {
  if (block == nullptr || GlobalSize(block) < sizeof(DROPFILES)) return false;
  Locked locked(block);
  if (locked.Size() < sizeof(DROPFILES)) return false;
  DROPFILES header;
  std::memcpy(&header, locked.Data(), sizeof(header));
  if (header.pFiles == 0 || header.pFiles >= locked.Size()) return false;
  if (header.fWide) List16(list, locked.Data() + header.pFiles, locked.Size() - header.pFiles);
  else List8(list, locked.Data() + header.pFiles, locked.Size() - header.pFiles);
  list.Reset();
  return true;
}

bool GetTextListW(Store<AnsiStr>& list, HGLOBAL block) {
  Locked locked(block);
  if (locked.Size() == 0) return false;
  return GetTextListW(list, locked.Data(), locked.Size());
}

bool GetTextListW(Store<AnsiStr>& list, const void* bytes, unsigned long long size) {
  if (bytes == nullptr || size == 0) return false;
  List16(list, static_cast<const char*>(bytes), static_cast<size_t>(size));
  list.Reset();
  return true;
}

AnsiStr GetShortenedText(const AnsiStr& text, unsigned maximum, unsigned minimum, bool longer, bool mark) {
  const std::string_view all(text.GetStr(), text.GetLen());
  const unsigned limit = static_cast<unsigned>(std::min<size_t>(all.size(), maximum) / 3);
  unsigned long long sum = 0;
  bool stop = false, sentence = false, cut = longer;
  std::string result;
  for (size_t at = 0; at < all.size();) {
    if (all[at] == ' ' || all[at] == '\r' || all[at] == '\n' || all[at] == '\t') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < all.size() && all[end] != ' ' && all[end] != '\r' && all[end] != '\n' && all[end] != '\t') ++end;
    const std::string_view word = all.substr(at, end - at);
    at = end;
    const size_t n = word.size();
    bool taken = false;
    if (sum + n > maximum) {
      stop = true;
    } else if (!stop) {
      if (!result.empty()) {
        result.push_back(' ');
        ++sum;
      }
      result.append(word);
      sum += n;
      taken = true;
      if (sum > limit && n > 0) {
        const char c = word.back();
        sentence = (c == '.' && n > 1) || c == '!' || c == '?';
        stop = sentence;
        if (sum > 2ull * limit && n > 1)
          stop = stop || c == ')' || c == ']' || c == ',' || c == ':' || c == ';' || c == '}';
      }
    }
    if (!taken && n > 0) cut = true;
  }
  if (mark) {
    if (result.size() < minimum) result.clear();
    else if (cut && !sentence) result += " (...)";
  }
  return AnsiStr(result.data(), static_cast<unsigned>(result.size()));
}

AnsiStr TypeGetString(const AnsiStr& type, ASSOCSTR what) {
  if (type.GetLen() == 0) return AnsiStr();
  IQueryAssociations* query = nullptr;
  if (FAILED(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&query))) ||
      query == nullptr)
    return AnsiStr();
  AnsiStr result;
  const WideStr name(std::strcmp(type.GetStr(), "/") == 0 ? AnsiStr("Folder") : type);
  DWORD length = 0;
  if (SUCCEEDED(query->Init(0, name.GetStr(), nullptr, nullptr)) &&
      SUCCEEDED(query->GetString(ASSOCF_NOTRUNCATE, what, nullptr, nullptr, &length)) && length > 0 &&
      length <= 65536) {
    std::u16string buffer(length, u'\0');
    if (query->GetString(ASSOCF_NOTRUNCATE, what, nullptr, reinterpret_cast<LPWSTR>(buffer.data()), &length) == S_OK) {
      size_t n = 0;
      while (n < buffer.size() && buffer[n] != 0) ++n;
      result = FromUtf16(buffer.data(), n);
    }
  }
  query->Release();
  return result;
}

AnsiStr GuidStr::Get(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return AnsiStr(text);
}

QivGuiBase::WideStr GuidWideStr::Get(const GUID& guid) { return QivGuiBase::WideStr(GuidStr::Get(guid)); }

namespace {

// Copies text, replacing line breaks with lineBreak and each byte through replace (which appends
// and answers true, or answers false to copy the byte).
template <class Replace>
AnsiStr Escape(const char* text, const char* lineBreak, Replace replace) {
  if (text == nullptr || *text == 0) return AnsiStr();
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\r' || *p == '\n') {
      if ((p[1] == '\r' || p[1] == '\n') && p[1] != *p) ++p;  // CR LF and LF CR are one break
      out += lineBreak;
      continue;
    }
    if (!replace(out, static_cast<unsigned char>(*p))) out.push_back(*p);
  }
  return AnsiStr(out.data(), static_cast<unsigned>(out.size()));
}

const char kHex[] = "0123456789abcdef";

}  // namespace

AnsiStr EscapeHtml(const char* text) {
  return Escape(text, "<br />", [](std::string& out, unsigned char c) {
    switch (c) {
      case '"': out += "&quot;"; return true;
      case '&': out += "&amp;"; return true;
      case '\'': out += "&#x27;"; return true;
      case '<': out += "&lt;"; return true;
      case '>': out += "&gt;"; return true;
      default: return false;
    }
  });
}

AnsiStr EscapePlain(const char* text) { return text ? AnsiStr(text) : AnsiStr(); }

AnsiStr EscapeRich(const char* text) {
  return Escape(text, "\\par ", [](std::string& out, unsigned char c) {
    if (c == '\\' || c == '{' || c == '}') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      return true;
    }
    if (c < 0x80) return false;
    out += "\\'";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
    return true;
  });
}

void AppendHex(AnsiStr& text, unsigned char byte) {
  text.Append(kHex[byte >> 4]);
  text.Append(kHex[byte & 15]);
}

bool UrlStringsFromHtml(const char* data, unsigned long long size, Store<AnsiStr>& urls) {
  if (data == nullptr || size == 0) return false;
  unsigned long long start = 0, end = size;
  const std::vector<std::string_view> header = Lines(data, static_cast<size_t>(std::min<unsigned long long>(size, 128)), 5);
  unsigned first = 0, last = 0;
  bool ranged = false;
  if (header.size() >= 5 && HeaderValue(header[3], "StartFragment", first) && HeaderValue(header[4], "EndFragment", last))
    ranged = !(size < first || size < last || last < first);
  if (ranged) {
    start = first;
    end = last;
  }
  if (end - start > 0xFFFFFFFFull) return false;
  bool added = false;
  QivGuiBase::TagIterator tags("A", data + start, static_cast<unsigned>(end - start), false);
  while (tags.ToNext()) {
    const unsigned href = tags.FindAttribute("href", true);
    if (href >= tags.GetAttributeCount()) continue;
    const AnsiStr value = tags.GetAttributeValue(href);
    const std::string_view url = Trim(std::string_view(value.GetStr(), value.GetLen()));
    if (url.empty()) continue;
    urls.Append(AnsiStr(url.data(), static_cast<unsigned>(url.size())));
    added = true;
  }
  urls.Reset();
  return added;
}

bool UrlStringsFromText(const char* data, unsigned long long size, Store<AnsiStr>& urls) {
  if (data == nullptr || size == 0) return false;
  const std::vector<std::string_view> lines = Lines(data, static_cast<size_t>(std::min<unsigned long long>(size, 1u << 20)), 2);
  if (lines.size() < 2 || !EqualNoCase(Trim(lines[0]), "[InternetShortcut]")) return false;
  const size_t equals = lines[1].find('=');
  if (equals == std::string_view::npos || !EqualNoCase(Trim(lines[1].substr(0, equals)), "URL")) return false;
  const std::string_view url = Trim(lines[1].substr(equals + 1));
  if (url.empty()) return false;
  urls.Append(AnsiStr(url.data(), static_cast<unsigned>(url.size())));
  urls.Reset();
  return true;
}

}  // namespace QivTP
