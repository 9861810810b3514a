// Writes a mail message file (".msg") from a short description, through the platform layer's
// compound-file writer, in the published layout: one stream per variable-size property named
// "__substg1.0_" and its tag, the fixed-size properties in "__properties_version1.0" (with the
// root's, an embedded message's or a recipient's and an attachment's header), recipient and
// attachment storages, embedded messages, and the named-property mapping. The mail import's tests
// and benchmark make their fixtures with it; outside readers (olefile, msgconvert) read them too.
//
//   qivmsg OUT.msg DESCRIPTION     (DESCRIPTION "-": standard input)
//
// One instruction per line; "#" begins a comment line; TEXT runs to the end of the line, with \r,
// \n, \t, \\ and \xHH; ID is the property identifier in hexadecimal.
//   str ID TEXT      a UTF-16 text property (type 001F)
//   ansi ID TEXT     an 8-bit text property (001E), its bytes as given
//   bin ID TEXT      a binary property (0102), its bytes as given
//   binfile ID PATH  a binary property with the bytes of a file
//   int ID N         a 32-bit integer (0003) in the property stream
//   bool ID 0|1      a Boolean (000B) in the property stream
//   time ID ISO      a FILETIME (0040): "2023-05-17T08:30:00Z", or 0
//   keywords A|B|C   the named property "Keywords" (public strings), multi-valued text
//   account TEXT     the named property 0x8580 of the common set, a text
//   recip            starts the next recipient
//   attach           starts the next attachment
//   embedded         in an attachment: starts its embedded message
//   end              back to the storage around
// Exit status 0 when the file was written, 1 when it could not be, 2 for a bad description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "plat/storage.h"

namespace {

struct Level {
  IStorage* storage = nullptr;
  unsigned header = 32;  // of its property stream
  std::string records;
  uint32_t recipients = 0;
  uint32_t attachments = 0;
};

void Le32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}
void Le16(std::string& bytes, uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8));
}

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string TagName(uint32_t tag, const char* index = nullptr) {
  char text[48];
  std::snprintf(text, sizeof text, "__substg1.0_%08X", tag);
  std::string name = text;
  if (index != nullptr) name += std::string("-") + index;
  return Wide(name);
}

// UTF-8 to UTF-16LE bytes.
std::string Utf16Bytes(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = static_cast<unsigned char>(text[i]);
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < text.size()) {
      c = (c & 0x07) << 18 | (text[i + 1] & 0x3F) << 12 | (text[i + 2] & 0x3F) << 6 | (text[i + 3] & 0x3F);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < text.size()) {
      c = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < text.size()) {
      c = (c & 0x1F) << 6 | (text[i + 1] & 0x3F);
      n = 2;
    }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      Le16(out, static_cast<uint16_t>(0xD800 | (c >> 10)));
      Le16(out, static_cast<uint16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      Le16(out, static_cast<uint16_t>(c));
    }
  }
  return out;
}

bool Unescape(const std::string& text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case '\\': out.push_back('\\'); break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        const std::string hex = text.substr(i + 1, 2);
        char* end = nullptr;
        const long value = std::strtol(hex.c_str(), &end, 16);
        if (hex.size() != 2 || end != hex.c_str() + 2) return false;
        out.push_back(static_cast<char>(value));
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool PutStream(IStorage* storage, const std::u16string& name, const std::string& bytes) {
  IStream* stream = nullptr;
  if (FAILED(storage->CreateStream(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream)))
    return false;
  ULONG wrote = 0;
  const bool ok = SUCCEEDED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &wrote)) && wrote == bytes.size();
  stream->Release();
  return ok;
}

IStorage* AddStorage(IStorage* parent, const std::u16string& name) {
  IStorage* storage = nullptr;
  if (FAILED(parent->CreateStorage(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &storage)))
    return nullptr;
  return storage;
}

void Record(std::string& records, uint32_t tag, uint64_t value) {
  Le32(records, tag);
  Le32(records, 0x6);  // readable and writable
  Le32(records, static_cast<uint32_t>(value));
  Le32(records, static_cast<uint32_t>(value >> 32));
}

// Days from 1601-01-01 of a civil date.
int64_t DaysFrom1601(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 134774;  // 1970-01-01 is day 134774
}

bool ParseTime(const std::string& text, uint64_t& ticks) {
  if (text == "0") {
    ticks = 0;
    return true;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s) != 6) return false;
  const int64_t seconds = DaysFrom1601(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  ticks = static_cast<uint64_t>(seconds) * 10000000ull;
  return true;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// {00062008-0000-0000-C000-000000000046}
const unsigned char kCommonSet[16] = {0x08, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// {00020D0B-0000-0000-C000-000000000046}
constexpr CLSID kMailClass = {0x00020D0Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The mapping: "Keywords" (property 0x8000) and the common set's 0x8580 (property 0x8001).
bool PutNameMapping(IStorage* root) {
  IStorage* names = AddStorage(root, u"__nameid_version1.0");
  if (names == nullptr) return false;
  std::string guids(reinterpret_cast<const char*>(kCommonSet), 16);
  std::string entries, strings;
  std::vector<std::string> buckets(31);
  // Keywords: a string name of the public strings (GUID index 2).
  const std::string keywordName = Utf16Bytes("Keywords");
  Le32(strings, static_cast<uint32_t>(keywordName.size()));
  strings += keywordName;
  const uint32_t keywordKey = Crc32(keywordName);
  Le32(entries, 0);
  Le16(entries, static_cast<uint16_t>(2 << 1 | 1));
  Le16(entries, 0);
  Le32(buckets[(keywordKey ^ (2 * 2 + 1)) % 31], keywordKey);
  Le16(buckets[(keywordKey ^ (2 * 2 + 1)) % 31], static_cast<uint16_t>(2 << 1 | 1));
  Le16(buckets[(keywordKey ^ (2 * 2 + 1)) % 31], 0);
  // 0x8580 of the common set (GUID index 3), numeric.
  Le32(entries, 0x8580);
  Le16(entries, static_cast<uint16_t>(3 << 1));
  Le16(entries, 1);
  Le32(buckets[(0x8580 ^ (3 * 2)) % 31], 0x8580);
  Le16(buckets[(0x8580 ^ (3 * 2)) % 31], static_cast<uint16_t>(3 << 1));
  Le16(buckets[(0x8580 ^ (3 * 2)) % 31], 1);
  bool ok = PutStream(names, TagName(0x00020102), guids) && PutStream(names, TagName(0x00030102), entries) &&
            PutStream(names, TagName(0x00040102), strings);
  for (uint32_t b = 0; ok && b < 31; ++b) {
    if (!buckets[b].empty()) ok = PutStream(names, TagName((0x1000 + b) << 16 | 0x0102), buckets[b]);
  }
  names->Release();
  return ok;
}

bool FinishLevel(Level& level) {
  std::string bytes(8, '\0');
  if (level.header >= 24) {
    Le32(bytes, level.recipients);
    Le32(bytes, level.attachments);
    Le32(bytes, level.recipients);
    Le32(bytes, level.attachments);
  }
  bytes.resize(level.header, '\0');
  bytes += level.records;
  const bool ok = PutStream(level.storage, u"__properties_version1.0", bytes);
  if (level.header != 32) {
    if (FAILED(level.storage->Commit(STGC_DEFAULT))) return false;
    level.storage->Release();
  }
  return ok;
}

int Fail(unsigned line, const std::string& why) {
  std::fprintf(stderr, "qivmsg: line %u: %s\n", line, why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qivmsg OUT.msg DESCRIPTION\n");
    return 2;
  }
  std::string description;
  if (std::strcmp(argv[2], "-") == 0) {
    description.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) return Fail(0, std::string("cannot read ") + argv[2]);
    description.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::u16string out = Wide(argv[1]);
  IStorage* root = nullptr;
  if (FAILED(StgCreateDocfile(out.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root))) {
    std::fprintf(stderr, "qivmsg: cannot create %s\n", argv[1]);
    return 1;
  }
  WriteClassStg(root, kMailClass);
  std::vector<Level> levels(1);
  levels[0].storage = root;
  std::istringstream lines(description);
  std::string line;
  unsigned number = 0;
  bool ok = true;
  while (ok && std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    Level& level = levels.back();
    if (verb == "recip" || verb == "attach") {
      if (levels.size() != 1 && levels.back().header != 24) return Fail(number, verb + " outside a message");
      char name[48];
      if (verb == "recip") {
        std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", level.recipients++);
      } else {
        std::snprintf(name, sizeof name, "__attach_version1.0_#%08X", level.attachments++);
      }
      Level inner;
      inner.storage = AddStorage(level.storage, Wide(name));
      inner.header = 8;
      if (inner.storage == nullptr) return Fail(number, "cannot create a storage");
      levels.push_back(inner);
      continue;
    }
    if (verb == "embedded") {
      if (levels.size() < 2 || level.header != 8) return Fail(number, "embedded outside an attachment");
      Level inner;
      inner.storage = AddStorage(level.storage, TagName(0x3701000D));
      inner.header = 24;
      if (inner.storage == nullptr) return Fail(number, "cannot create a storage");
      levels.push_back(inner);
      continue;
    }
    if (verb == "end") {
      if (levels.size() < 2) return Fail(number, "end without a storage");
      ok = FinishLevel(levels.back());
      levels.pop_back();
      continue;
    }
    if (verb == "keywords" || verb == "account") {
      if (levels.size() != 1) return Fail(number, verb + " outside the root");
      std::string text;
      if (!Unescape(rest, text)) return Fail(number, "bad escape");
      if (verb == "account") {
        ok = PutStream(root, TagName(0x8001001F), Utf16Bytes(text));
        continue;
      }
      std::vector<std::string> values;
      for (size_t start = 0;;) {
        const size_t bar = text.find('|', start);
        values.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
      }
      std::string lengths;
      for (size_t i = 0; ok && i < values.size(); ++i) {
        const std::string bytes = Utf16Bytes(values[i]) + std::string(2, '\0');
        Le32(lengths, static_cast<uint32_t>(bytes.size()));
        char index[16];
        std::snprintf(index, sizeof index, "%08X", static_cast<unsigned>(i));
        ok = PutStream(root, TagName(0x8000101F, index), bytes);
      }
      ok = ok && PutStream(root, TagName(0x8000101F), lengths);
      continue;
    }
    const size_t idEnd = rest.find(' ');
    const std::string idText = rest.substr(0, idEnd);
    const std::string value = idEnd == std::string::npos ? std::string() : rest.substr(idEnd + 1);
    char* end = nullptr;
    const unsigned long id = std::strtoul(idText.c_str(), &end, 16);
    if (idText.empty() || *end != 0 || id > 0xFFFF) return Fail(number, "bad property identifier");
    std::string bytes;
    if (verb == "str" || verb == "ansi" || verb == "bin") {
      if (!Unescape(value, bytes)) return Fail(number, "bad escape");
      const uint32_t type = verb == "str" ? 0x001F : verb == "ansi" ? 0x001E : 0x0102;
      ok = PutStream(level.storage, TagName(static_cast<uint32_t>(id) << 16 | type),
                     verb == "str" ? Utf16Bytes(bytes) : bytes);
    } else if (verb == "binfile") {
      std::ifstream in(value, std::ios::binary);
      if (!in) return Fail(number, "cannot read " + value);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      ok = PutStream(level.storage, TagName(static_cast<uint32_t>(id) << 16 | 0x0102), bytes);
    } else if (verb == "int") {
      Record(level.records, static_cast<uint32_t>(id) << 16 | 0x0003,
             static_cast<uint32_t>(std::strtol(value.c_str(), nullptr, 0)));
    } else if (verb == "bool") {
      Record(level.records, static_cast<uint32_t>(id) << 16 | 0x000B, value == "0" ? 0u : 1u);
    } else if (verb == "time") {
      uint64_t ticks = 0;
      if (!ParseTime(value, ticks)) return Fail(number, "bad time");
      Record(level.records, static_cast<uint32_t>(id) << 16 | 0x0040, ticks);
    } else {
      return Fail(number, "unknown instruction " + verb);
    }
  }
  while (ok && levels.size() > 1) {
    ok = FinishLevel(levels.back());
    levels.pop_back();
  }
  ok = ok && PutNameMapping(root) && FinishLevel(levels[0]) && SUCCEEDED(root->Commit(STGC_DEFAULT));
  root->Release();
  if (!ok) {
    std::fprintf(stderr, "qivmsg: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
