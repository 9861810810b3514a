// Builds the resource section of a module: reads a list of resources and writes a C++ source whose one
// array, placed in the ".qivrsrc" section, holds the directory and the bytes (platform/kernel/ressection.h).
//
// Usage: qivres LIST OUTPUT.cpp. Each line of LIST is "TYPE ID FILE" (blank lines and lines starting
// with '#' are skipped); TYPE is a number or one of BITMAP, ICON, GROUP_ICON, CURSOR, GROUP_CURSOR,
// DIALOG, MENU, MESSAGETABLE, RCDATA; ID a number; FILE a path relative to LIST's folder holding the
// resource compiler's binary form of the resource. A MESSAGETABLE file whose name ends in ".messages"
// is text instead, one message per line as "ID TEXT", and becomes a message table of UTF-16 entries,
// each text followed by CR LF.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ressection.h"

namespace {

struct Resource {
  uint32_t type;
  uint32_t id;
  std::vector<unsigned char> bytes;
};

bool TypeNumber(const std::string& name, uint32_t& type) {
  static const std::map<std::string, uint32_t> kTypes = {
      {"CURSOR", 1},  {"BITMAP", 2},        {"ICON", 3},          {"MENU", 4},       {"DIALOG", 5},
      {"RCDATA", 10}, {"MESSAGETABLE", 11}, {"GROUP_CURSOR", 12}, {"GROUP_ICON", 14}};
  auto it = kTypes.find(name);
  if (it != kTypes.end()) {
    type = it->second;
    return true;
  }
  char* end = nullptr;
  unsigned long value = std::strtoul(name.c_str(), &end, 0);
  if (name.empty() || *end != 0 || value == 0 || value > 0xFFFF) return false;
  type = static_cast<uint32_t>(value);
  return true;
}

void Put32(std::vector<unsigned char>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, uint32_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

// UTF-8 to UTF-16 units; false on a malformed sequence.
bool Widen(const std::string& text, std::vector<uint16_t>& units) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else return false;
    if (i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  return true;
}

// The message table's binary form: a count of blocks, blocks of (low id, high id, offset of their
// entries), then each entry as (length, flags 1 for UTF-16, text), padded to 4 bytes.
bool MessageTable(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::map<uint32_t, std::vector<uint16_t>> messages;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint32_t id;
    if (!(fields >> id)) return false;
    std::string text;
    std::getline(fields, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    std::vector<uint16_t> units;
    if (!Widen(text + "\r\n", units)) return false;
    messages[id] = units;
  }
  // Runs of consecutive ids make one block each.
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  for (const auto& [id, text] : messages) {
    (void)text;
    if (!blocks.empty() && blocks.back().second + 1 == id) blocks.back().second = id;
    else blocks.push_back({id, id});
  }
  std::vector<unsigned char> entries;
  std::vector<uint32_t> offsets;
  const uint32_t headerSize = static_cast<uint32_t>(4 + 12 * blocks.size());
  for (const auto& [low, high] : blocks) {
    offsets.push_back(headerSize + static_cast<uint32_t>(entries.size()));
    for (uint32_t id = low; id <= high; ++id) {
      const std::vector<uint16_t>& text = messages[id];
      size_t length = 4 + 2 * (text.size() + 1);
      length = (length + 3) & ~size_t(3);
      Put16(entries, static_cast<uint32_t>(length));
      Put16(entries, 1);
      size_t written = 4;
      for (uint16_t u : text) { Put16(entries, u); written += 2; }
      while (written < length) { entries.push_back(0); ++written; }
    }
  }
  Put32(out, static_cast<uint32_t>(blocks.size()));
  for (size_t i = 0; i < blocks.size(); ++i) {
    Put32(out, blocks[i].first);
    Put32(out, blocks[i].second);
    Put32(out, offsets[i]);
  }
  out.insert(out.end(), entries.begin(), entries.end());
  return true;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qivres LIST OUTPUT.cpp\n";
    return 2;
  }
  const std::string list = argv[1];
  const size_t slash = list.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : list.substr(0, slash);
  std::ifstream in(list);
  if (!in) {
    std::cerr << "qivres: cannot read " << list << "\n";
    return 1;
  }
  std::vector<Resource> resources;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string typeName, file;
    unsigned long id = 0;
    Resource r{};
    if (!(fields >> typeName >> id >> file) || !TypeNumber(typeName, r.type) || id == 0 || id > 0xFFFF) {
      std::cerr << list << ":" << number << ": expected TYPE ID FILE\n";
      return 1;
    }
    r.id = static_cast<uint32_t>(id);
    const std::string path = file[0] == '/' ? file : folder + "/" + file;
    const bool messages = r.type == 11 && path.size() > 9 && path.compare(path.size() - 9, 9, ".messages") == 0;
    if (!(messages ? MessageTable(path, r.bytes) : ReadFile(path, r.bytes))) {
      std::cerr << list << ":" << number << ": cannot read " << path << "\n";
      return 1;
    }
    resources.push_back(std::move(r));
  }
  std::vector<unsigned char> section(QivPlat::kResourceMagic, QivPlat::kResourceMagic + 8);
  Put32(section, static_cast<uint32_t>(resources.size()));
  Put32(section, 0);
  size_t offset = QivPlat::kResourceHeaderSize + QivPlat::kResourceEntrySize * resources.size();
  std::vector<unsigned char> data;
  for (const Resource& r : resources) {
    offset = (offset + 7) & ~size_t(7);
    Put32(section, r.type);
    Put32(section, r.id);
    Put32(section, 0x0409);  // English (United States)
    Put32(section, static_cast<uint32_t>(offset));
    Put32(section, static_cast<uint32_t>(r.bytes.size()));
    offset += r.bytes.size();
  }
  for (const Resource& r : resources) {
    while (section.size() % 8 != 0) section.push_back(0);
    section.insert(section.end(), r.bytes.begin(), r.bytes.end());
  }
  std::ostringstream text;
  text << "// Made by tools/qivres from " << list << ".\n"
       << "__attribute__((section(\".qivrsrc\"), used, aligned(16))) static const unsigned char "
          "qiv_resource_section[] = {";
  for (size_t i = 0; i < section.size(); ++i) {
    if (i % 24 == 0) text << "\n ";
    text << ' ' << static_cast<unsigned>(section[i]) << ',';
  }
  text << "\n};\n";
  // Written only when changed, so an unchanged list rebuilds nothing.
  std::ifstream old(argv[2]);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous == text.str()) return 0;
  std::ofstream out(argv[2], std::ios::trunc);
  out << text.str();
  return out ? 0 : 1;
}
