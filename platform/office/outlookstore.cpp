// Outlook's store kept in a file, so that a later run of the hosts (in this process or another with
// the same home) finds the folders, items, attachments, recipients, property objects and entry ids
// the earlier one left. The file is text, one record a line: a record's words are separated by one
// blank, texts and bytes are written as hexadecimal digits ("-" for none), so no content can break a
// line. It is replaced whole through a rename, so a reader never sees half of one.
//
//   QIVOUTLOOKSTORE 1
//   counters <next entry> <next folder>
//   store <name> <exchange type> <cached> <data file> <file path>
//   folder <number> <parent> <type> <deleted> <address book> <name> <address-book name>
//   item <entry id> <folder> <deleted> <unsaved> <encrypted saves> <subject> <has a property object>
//   text <dispid> <UTF-16 text>                      of the last item
//   name <id> <property set> <kind> <number or name>  a named property of the last item's object
//   prop <tag> <value>                               of the last item's property object
//   attachment <type> <locked> <display name> <file name> <content> <has a property object>
//   aprop <tag> <value>                              of the last attachment's property object
//   recipient <resolved> <name> <address>
//   rprop <tag> <value>                              of the last resolved recipient's address entry
//   end
//
// Named properties are written in the order of their identifiers and made again in that order, which
// gives each the identifier it had. A property value is kept for the scalar types (PT_I2, PT_LONG, PT_BOOLEAN, PT_I8, PT_DOUBLE,
// PT_SYSTIME, PT_STRING8, PT_UNICODE, PT_BINARY, PT_CLSID); other types are not kept.
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "office/hoststate.h"

namespace QivPlat::Office {

namespace {

// OutlookStoreText writes this as the first line and OutlookStoreRead compares that line with it
// whole, so a changed digit here makes the stores already written refused.
constexpr char kStoreMagic[] = "QIVOUTLOOKSTORE 1";
// Bounds on what a store file may hold, checked before anything is made of it.
constexpr size_t kStoreFileMax = size_t{512} << 20;
// Lines are counted, the mark and the end record among them: 1 << 20 allows 1048576 lines, and the
// next one fails.
constexpr size_t kStoreRecordsMax = size_t{1} << 20;
// The longest records, folder and item, have eight words with the kind counted. A record that
// gains a ninth word needs this raised, or StoreWords refuses the line.
constexpr size_t kStoreWordsMax = 8;

// The writer uses capital digits; StoreDigit reads small ones as well.
const char kStoreDigits[] = "0123456789ABCDEF";

// Gives two digits a byte, the high half first, so 0x0A becomes "0A". A size of zero returns
// before the data is touched, so a null pointer may come with it. The "-" keeps the word from
// being empty, which the reading side would refuse.
std::string StoreHexBytes(const void* data, size_t size) {
  if (size == 0) return "-";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += kStoreDigits[bytes[i] >> 4];
    out += kStoreDigits[bytes[i] & 0xF];
  }
  return out;
}
// Takes the length from the string, so zero bytes inside the content are written like the others.
std::string StoreHexBytes(const std::string& bytes) { return StoreHexBytes(bytes.data(), bytes.size()); }

// UTF-16 text as four digits per code unit: lossless also for unpaired surrogates.
std::string StoreHexText(const std::u16string& text) {
  // Four digits a unit, the highest first: U+00C4 gives "00C4", and U+1F600, two units, gives
  // "D83DDE00". The fixed width lets StoreUnhexText cut the word without separators.
  if (text.empty()) return "-";
  std::string out;
  out.reserve(text.size() * 4);
  for (char16_t c : text)
    for (int shift = 12; shift >= 0; shift -= 4) out += kStoreDigits[(c >> shift) & 0xF];
  return out;
}

// The value of one hexadecimal digit, or -1 for another character. Callers must test the sign
// before shifting the result into a byte or unit.
int StoreDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The reverse of StoreHexBytes. "-" is the one spelling of no bytes: an empty word, as two blanks
// in a row would give, is refused like an odd number of digits. After a false return, out may hold
// the bytes read before the bad digit.
bool StoreUnhexBytes(const std::string& word, std::string& out) {
  out.clear();
  if (word == "-") return true;
  if (word.empty() || word.size() % 2 != 0) return false;
  out.reserve(word.size() / 2);
  for (size_t i = 0; i < word.size(); i += 2) {
    const int high = StoreDigit(word[i]), low = StoreDigit(word[i + 1]);
    if (high < 0 || low < 0) return false;
    out += static_cast<char>(high << 4 | low);
  }
  return true;
}

// The reverse of StoreHexText: each group of four digits is one code unit, so "00C4" gives 0x00C4.
// Units are not checked for pairing, which lets a lone surrogate come back as it was written. A
// length that is no multiple of four is refused.
bool StoreUnhexText(const std::string& word, std::u16string& out) {
  out.clear();
  if (word == "-") return true;
  if (word.empty() || word.size() % 4 != 0) return false;
  out.reserve(word.size() / 4);
  for (size_t i = 0; i < word.size(); i += 4) {
    unsigned unit = 0;
    for (size_t j = 0; j < 4; ++j) {
      const int digit = StoreDigit(word[i + j]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<unsigned>(digit);
    }
    out += static_cast<char16_t>(unit);
  }
  return true;
}

// A whole decimal number within [low, high].
bool StoreNumber(const std::string& word, long long low, long long high, long long& out) {
  // Twenty characters hold a sign and nineteen digits, the longest number that can pass. A lone
  // "-" is refused next, since no digit follows it.
  if (word.empty() || word.size() > 20) return false;
  size_t i = word[0] == '-' ? 1 : 0;
  if (i == word.size()) return false;
  unsigned long long value = 0;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
    // Tested before the multiplication so that the value cannot wrap. 922337203685477580 may still
    // pass and take one more digit, giving at most 9223372036854775809, which fits the unsigned
    // type and is then measured by the check after it.
    if (value > 922337203685477580ull) return false;
    value = value * 10 + static_cast<unsigned>(word[i] - '0');
    if (value > 9223372036854775807ull) return false;
  }
  const long long signed_value = word[0] == '-' ? -static_cast<long long>(value) : static_cast<long long>(value);
  // The caller's range is the last test, and out is written only when it holds, so a refused word
  // leaves the caller's number as it was.
  if (signed_value < low || signed_value > high) return false;
  out = signed_value;
  return true;
}

// Takes exactly "0" or "1"; "2", "01" or an empty word fail and leave out alone.
bool StoreFlag(const std::string& word, bool& out) {
  if (word != "0" && word != "1") return false;
  out = word == "1";
  return true;
}

// Both directions ask this list: StoreWriteProps skips other types, StoreSetProp refuses them. A
// type added here needs its own case in StoreValueWord and in StoreSetProp, because their default
// branches treat the value as a PT_CLSID.
bool StoreKeptType(ULONG type) {
  switch (type) {
    case PT_I2: case PT_LONG: case PT_BOOLEAN: case PT_I8: case PT_DOUBLE: case PT_SYSTIME:
    case PT_STRING8: case PT_UNICODE: case PT_BINARY: case PT_CLSID:
      return true;
    default:
      return false;
  }
}

// The value of a kept property as one word.
std::string StoreValueWord(const SPropValue& value) {
  // The type in the low half of the tag chooses the member of the value union that is read. The
  // word has no blank in it, since the result is digits, a sign or "-", and so it stays one word
  // of the record.
  switch (PROP_TYPE(value.ulPropTag)) {
    case PT_I2: return std::to_string(value.Value.i);
    case PT_LONG: return std::to_string(value.Value.l);
    case PT_BOOLEAN: return value.Value.b != 0 ? "1" : "0";
    case PT_I8: return std::to_string(value.Value.li.QuadPart);
    // A double is written as its bytes in memory, not as decimal text, so no rounding changes it
    // on the way through the file.
    case PT_DOUBLE: return StoreHexBytes(&value.Value.dbl, sizeof(double));
    // The two halves are joined to one 64-bit number and written in decimal. With the high half
    // 0x01D7F00D and the low half 0x89ABCDEF that number is 0x01D7F00D89ABCDEF; StoreSetProp
    // splits it again by mask and shift.
    case PT_SYSTIME:
      return std::to_string((static_cast<unsigned long long>(value.Value.ft.dwHighDateTime) << 32) |
                            value.Value.ft.dwLowDateTime);
    // A null pointer and an empty string both become "-", so both come back as an empty string.
    case PT_STRING8:
      return value.Value.lpszA == nullptr ? "-" : StoreHexBytes(value.Value.lpszA, std::strlen(value.Value.lpszA));
    case PT_UNICODE:
      return value.Value.lpszW == nullptr ? "-" : StoreHexText(std::u16string(value.Value.lpszW));
    case PT_BINARY: return StoreHexBytes(value.Value.bin.lpb, value.Value.bin.cb);
    default: return StoreHexBytes(value.Value.lpguid, value.Value.lpguid == nullptr ? 0 : sizeof(GUID));  // PT_CLSID
  }
}

// The record word tells the reader whose object the line belongs to: prop, aprop or rprop. The
// null tag list asks GetProps for the object's whole set, and an owner without an object writes no
// line.
void StoreWriteProps(std::ostringstream& out, const char* record, IMemoryMapiProp* mapi) {
  if (mapi == nullptr) return;
  ULONG count = 0;
  LPSPropValue values = nullptr;
  if (FAILED(mapi->GetProps(nullptr, MAPI_UNICODE, &count, &values)) || values == nullptr) return;
  for (ULONG i = 0; i < count; ++i) {
    const SPropValue& value = values[i];
    if (!StoreKeptType(PROP_TYPE(value.ulPropTag))) continue;
    char tag[16];
    // Eight digits with leading zeros, the exact length StoreSetProp demands of the tag word.
    snprintf(tag, sizeof tag, "%08X", static_cast<unsigned>(value.ulPropTag));
    out << record << ' ' << tag << ' ' << StoreValueWord(value) << '\n';
  }
  // The strings and bytes in the array belong to this buffer, so it is freed after the last line
  // is written.
  MAPIFreeBuffer(values);
}

// The named properties of the object, by identifier.
void StoreWriteNames(std::ostringstream& out, IMemoryMapiProp* mapi) {
  // A null tag list asks for the names the object holds. The tags and the names come back as two
  // parallel arrays: names[i] belongs to aulPropTag[i].
  if (mapi == nullptr) return;
  LPSPropTagArray tags = nullptr;
  ULONG count = 0;
  LPMAPINAMEID* names = nullptr;
  if (FAILED(mapi->GetNamesFromIDs(&tags, nullptr, 0, &count, &names)) || tags == nullptr || names == nullptr) {
    MAPIFreeBuffer(tags);
    MAPIFreeBuffer(names);
    return;
  }
  // Sorted by identifier because StoreMakeName lets the object hand out identifiers in the order
  // of the lines. In another order the names would get each other's identifiers and the file would
  // be refused.
  std::map<ULONG, std::string> lines;
  for (ULONG i = 0; i < count && i < tags->cValues; ++i) {
    const MAPINAMEID* name = names[i];
    if (name == nullptr || name->lpguid == nullptr) continue;
    char id[8];
    // Four digits, which StoreMakeName reads as two bytes with the high one first.
    snprintf(id, sizeof id, "%04X", static_cast<unsigned>(PROP_ID(tags->aulPropTag[i])));
    std::string line = std::string("name ") + id + ' ' + StoreHexBytes(name->lpguid, sizeof(GUID)) + ' ';
    if (name->ulKind == MNID_ID)
      line += "0 " + std::to_string(name->Kind.lID);
    else if (name->ulKind == MNID_STRING && name->Kind.lpwstrName != nullptr)
      line += "1 " + StoreHexText(std::u16string(name->Kind.lpwstrName));
    else
      continue;
    lines[PROP_ID(tags->aulPropTag[i])] = std::move(line);
  }
  MAPIFreeBuffer(tags);
  MAPIFreeBuffer(names);
  for (const auto& [id, line] : lines) out << line << '\n';
}

// Makes a named property again; false unless it gets the identifier it had.
bool StoreMakeName(IMemoryMapiProp* mapi, const std::vector<std::string>& words) {
  // The words are the record's kind, the identifier, the property set, the kind of name and the
  // name itself. The two byte lengths are checked before anything is copied out of them.
  std::string idBytes, guidBytes;
  if (mapi == nullptr || words.size() != 5 || !StoreUnhexBytes(words[1], idBytes) || idBytes.size() != 2 ||
      !StoreUnhexBytes(words[2], guidBytes) || guidBytes.size() != sizeof(GUID))
    return false;
  // Puts the identifier together with the high byte first: "8001" gives the bytes 0x80 and 0x01,
  // thus 0x8001.
  const ULONG id = static_cast<ULONG>(static_cast<unsigned char>(idBytes[0])) << 8 |
                   static_cast<unsigned char>(idBytes[1]);
  GUID guid{};
  std::memcpy(&guid, guidBytes.data(), sizeof(GUID));
  MAPINAMEID name{};
  name.lpguid = &guid;
  // The name structure points into this text and at the guid, so both are declared here, outside
  // the branches, and live through the call of GetIDsFromNames.
  std::u16string text;
  long long number = 0;
  if (words[3] == "0" && StoreNumber(words[4], -2147483648LL, 2147483647LL, number)) {
    name.ulKind = MNID_ID;
    name.Kind.lID = static_cast<LONG>(number);
  } else if (words[3] == "1" && StoreUnhexText(words[4], text) && !text.empty() &&
             text.find(u'\0') == std::u16string::npos) {
    // A text with a zero inside was refused by the condition: the name is passed as a
    // zero-terminated string and would end early, making a different name.
    name.ulKind = MNID_STRING;
    name.Kind.lpwstrName = text.data();
  } else {
    return false;
  }
  LPMAPINAMEID asked = &name;
  LPSPropTagArray tags = nullptr;
  const HRESULT hr = mapi->GetIDsFromNames(1, &asked, MAPI_CREATE, &tags);
  // S_OK is asked for, not just success, since MAPI also reports partly failed lookups with a
  // success code. The identifier must match because the prop records that follow address the
  // property by it; with another one their values would land under the wrong name.
  const bool same = hr == S_OK && tags != nullptr && tags->cValues == 1 && PROP_ID(tags->aulPropTag[0]) == id;
  MAPIFreeBuffer(tags);
  return same;
}

// Sets one kept property from its record's words on the object.
bool StoreSetProp(IMemoryMapiProp* mapi, const std::string& tagWord, const std::string& valueWord) {
  // The tag word must be eight digits, identifier then type: "3A06001F" is identifier 3A06 with
  // type 001F.
  if (mapi == nullptr || tagWord.size() != 8) return false;
  ULONG tag = 0;
  for (char c : tagWord) {
    const int digit = StoreDigit(c);
    if (digit < 0) return false;
    tag = tag << 4 | static_cast<ULONG>(digit);
  }
  const ULONG type = PROP_TYPE(tag);
  if (!StoreKeptType(type)) return false;
  SPropValue value{};
  value.ulPropTag = tag;
  // The value holds pointers into bytes, text or guid for the string, binary and class id types.
  // These three stand outside the switch so that they still live when SetProps is called.
  std::string bytes;
  std::u16string text;
  GUID guid{};
  long long number = 0;
  switch (type) {
    case PT_I2:
      if (!StoreNumber(valueWord, -32768, 32767, number)) return false;
      value.Value.i = static_cast<short>(number);
      break;
    case PT_LONG:
      if (!StoreNumber(valueWord, -2147483648LL, 2147483647LL, number)) return false;
      value.Value.l = static_cast<LONG>(number);
      break;
    case PT_BOOLEAN: {
      bool flag = false;
      if (!StoreFlag(valueWord, flag)) return false;
      value.Value.b = flag ? 1 : 0;
      break;
    }
    case PT_I8:
      if (!StoreNumber(valueWord, -9223372036854775807LL - 1, 9223372036854775807LL, number)) return false;
      value.Value.li.QuadPart = number;
      break;
    case PT_SYSTIME:
      if (!StoreNumber(valueWord, 0, 9223372036854775807LL, number)) return false;
      // Undoes the joining in StoreValueWord: the low 32 bits by mask, the high 32 by shift.
      value.Value.ft.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(number) & 0xFFFFFFFFu);
      value.Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(number) >> 32);
      break;
    case PT_DOUBLE:
      if (!StoreUnhexBytes(valueWord, bytes) || bytes.size() != sizeof(double)) return false;
      std::memcpy(&value.Value.dbl, bytes.data(), sizeof(double));
      break;
    case PT_STRING8:
      // lpszA carries no length, so a zero inside the bytes would cut the value short; such a
      // record is refused. PT_BINARY below has a length and takes zeros.
      if (!StoreUnhexBytes(valueWord, bytes) || bytes.find('\0') != std::string::npos) return false;
      value.Value.lpszA = bytes.data();
      break;
    case PT_UNICODE:
      if (!StoreUnhexText(valueWord, text) || text.find(u'\0') != std::u16string::npos) return false;
      value.Value.lpszW = text.data();
      break;
    case PT_BINARY:
      if (!StoreUnhexBytes(valueWord, bytes)) return false;
      value.Value.bin = SBinary{static_cast<ULONG>(bytes.size()), reinterpret_cast<LPBYTE>(bytes.data())};
      break;
    default:  // PT_CLSID
      if (!StoreUnhexBytes(valueWord, bytes) || bytes.size() != sizeof(GUID)) return false;
      std::memcpy(&guid, bytes.data(), sizeof(GUID));
      value.Value.lpguid = &guid;
      break;
  }
  return SUCCEEDED(mapi->SetProps(1, &value, nullptr));
}

// Makes the empty object for a record whose last flag, or first one for a recipient, says there
// was one. The property records after it fill it, and MapiObjectRelease gives it back when the
// last shared pointer goes.
std::shared_ptr<IMemoryMapiProp> StoreNewMapi() {
  return std::shared_ptr<IMemoryMapiProp>(CreateMemoryMapiProp(), MapiObjectRelease());
}

// The words of one line; false when there are more than the records take.
bool StoreWords(const std::string& line, std::vector<std::string>& words) {
  // An empty line yields one empty word, so the caller may read words[0] unchecked. Each single
  // blank separates: two in a row or one at the end give an empty word, so "end " has two words
  // and is no end record.
  words.clear();
  size_t at = 0;
  while (at <= line.size()) {
    const size_t blank = line.find(' ', at);
    const size_t end = blank == std::string::npos ? line.size() : blank;
    // Tested before the word is added: eight words pass and the ninth fails, which also bounds the
    // work on a very long line.
    if (words.size() == kStoreWordsMax) return false;
    words.push_back(line.substr(at, end - at));
    if (blank == std::string::npos) break;
    at = blank + 1;
  }
  return true;
}

}  // namespace

// The order of the lines is part of the format, because the reader hangs each record on the last
// item, attachment or recipient before it. No time or process number goes in, as OutlookStoreKeep
// compares the text with the one last written.
std::string OutlookStoreText(const HostsState* hosts) {
  std::ostringstream out;
  out << kStoreMagic << '\n';
  out << "counters " << hosts->nextEntry << ' ' << hosts->nextFolder << '\n';
  const OutlookStoreProperties& store = hosts->store;
  out << "store " << StoreHexText(store.displayName) << ' ' << store.exchangeType << ' ' << (store.cached ? 1 : 0)
      << ' ' << (store.dataFile ? 1 : 0) << ' ' << StoreHexText(store.filePath) << '\n';
  for (const StoreFolder& f : hosts->folders)
    out << "folder " << f.number << ' ' << f.parent << ' ' << f.type << ' ' << (f.deleted ? 1 : 0) << ' '
        << (f.addressBook ? 1 : 0) << ' ' << StoreHexText(f.name) << ' ' << StoreHexText(f.addressBookName) << '\n';
  for (const StoreItem& item : hosts->items) {
    out << "item " << StoreHexBytes(item.entryId) << ' ' << item.folder << ' ' << (item.deleted ? 1 : 0) << ' '
        << (item.unsaved ? 1 : 0) << ' ' << item.encryptedSaves << ' ' << StoreHexText(item.subject) << ' '
        << (item.mapi ? 1 : 0) << '\n';
    for (const auto& [dispid, text] : item.texts) out << "text " << dispid << ' ' << StoreHexText(text) << '\n';
    // The names go before the values: reading a name creates its identifier on the object, and the
    // prop lines then set values under it.
    StoreWriteNames(out, item.mapi.get());
    StoreWriteProps(out, "prop", item.mapi.get());
    for (const StoreAttachment& a : item.attachments) {
      out << "attachment " << a.type << ' ' << (a.locked ? 1 : 0) << ' ' << StoreHexText(a.displayName) << ' '
          << StoreHexText(a.fileName) << ' ' << StoreHexBytes(a.content) << ' ' << (a.mapi ? 1 : 0) << '\n';
      StoreWriteProps(out, "aprop", a.mapi.get());
    }
    for (const StoreRecipient& r : item.recipients) {
      out << "recipient " << (r.entry ? 1 : 0) << ' ' << StoreHexText(r.name) << ' ' << StoreHexText(r.address) << '\n';
      StoreWriteProps(out, "rprop", r.entry.get());
    }
  }
  // The reader refuses a store without this line, which is how a file cut between two lines is
  // told from a whole one.
  out << "end\n";
  return out.str();
}

// Everything is gathered in local variables and moved into the hosts after the last check, so a
// refused file leaves their folders, items, store properties and counters as they were.
bool OutlookStoreRead(HostsState* hosts, const std::string& text, std::string& error) {
  if (text.size() > kStoreFileMax) {
    error = "the store file is too large";
    return false;
  }
  std::vector<StoreFolder> folders;
  std::vector<StoreItem> items;
  OutlookStoreProperties store;
  long long nextEntry = 1, nextFolder = 0x20;
  bool counted = false, stored = false, ended = false;
  std::vector<std::string> words;
  size_t at = 0, lineNumber = 0;
  // Returns false so that a check can report and leave in one statement.
  auto fail = [&](const char* why) {
    error = "the store file's line " + std::to_string(lineNumber) + " " + why;
    return false;
  };
  while (at < text.size()) {
    const size_t newline = text.find('\n', at);
    // The writer ends each line with a newline, so a rest without one is a cut record and is not
    // parsed.
    if (newline == std::string::npos) {
      ++lineNumber;
      return fail("is not ended");
    }
    const std::string line = text.substr(at, newline - at);
    at = newline + 1;
    ++lineNumber;
    if (lineNumber > kStoreRecordsMax) return fail("is one record too many");
    if (lineNumber == 1) {
      if (line != kStoreMagic) return fail("is not the mark of a store file of this kind");
      continue;
    }
    if (ended) return fail("follows the end");
    if (!StoreWords(line, words)) return fail("has too many words");
    const std::string& kind = words[0];
    long long n[5] = {};
    bool flags[3] = {};
    // Each branch also tests the number of words. A known kind with a wrong count therefore falls
    // through to the last branch and is refused as no record.
    if (kind == "end" && words.size() == 1) {
      ended = true;
    } else if (kind == "counters" && words.size() == 3) {
      // The next folder may be 0x100, one past the last number 0xFF: that is the counter once the
      // numbers are used up. A second counters record is refused.
      if (counted || !StoreNumber(words[1], 1, 0xFFFFFFFFLL, nextEntry) || !StoreNumber(words[2], 0x20, 0x100, nextFolder))
        return fail("holds no counters");
      counted = true;
    } else if (kind == "store" && words.size() == 6) {
      if (stored || !StoreUnhexText(words[1], store.displayName) || !StoreNumber(words[2], 0, 0x7FFFFFFF, n[0]) ||
          !StoreFlag(words[3], flags[0]) || !StoreFlag(words[4], flags[1]) || !StoreUnhexText(words[5], store.filePath))
        return fail("holds no store");
      store.exchangeType = static_cast<LONG>(n[0]);
      store.cached = flags[0];
      store.dataFile = flags[1];
      stored = true;
    } else if (kind == "folder" && words.size() == 8) {
      StoreFolder f;
      if (!StoreNumber(words[1], 0x20, 0xFF, n[0]) || !StoreNumber(words[2], 0, 0xFF, n[1]) ||
          !StoreNumber(words[3], -2147483648LL, 2147483647LL, n[2]) || !StoreFlag(words[4], f.deleted) ||
          !StoreFlag(words[5], f.addressBook) || !StoreUnhexText(words[6], f.name) ||
          !StoreUnhexText(words[7], f.addressBookName))
        return fail("holds no folder");
      f.number = static_cast<LONG>(n[0]);
      f.parent = static_cast<LONG>(n[1]);
      f.type = static_cast<LONG>(n[2]);
      // The numbers run from 0x20 to 0xFF, so at most 224 folders are ever known here and a plain
      // scan is enough.
      for (const StoreFolder& known : folders)
        if (known.number == f.number) return fail("repeats a folder");
      folders.push_back(std::move(f));
    } else if (kind == "item" && words.size() == 8) {
      StoreItem item;
      // An item must have an entry id, as it is found by it. The folder may be -1, the value of an
      // item that lies in no folder.
      if (!StoreUnhexBytes(words[1], item.entryId) || item.entryId.empty() ||
          !StoreNumber(words[2], -1, 0xFF, n[0]) || !StoreFlag(words[3], item.deleted) ||
          !StoreFlag(words[4], item.unsaved) || !StoreNumber(words[5], 0, 0xFFFFFFFFLL, n[1]) ||
          !StoreUnhexText(words[6], item.subject) || !StoreFlag(words[7], flags[0]))
        return fail("holds no item");
      if (flags[0]) item.mapi = StoreNewMapi();
      item.folder = static_cast<LONG>(n[0]);
      item.encryptedSaves = static_cast<unsigned>(n[1]);
      items.push_back(std::move(item));
    } else if (kind == "text" && words.size() == 3) {
      std::u16string value;
      if (items.empty() || !StoreNumber(words[1], -2147483648LL, 2147483647LL, n[0]) ||
          !StoreUnhexText(words[2], value))
        return fail("holds no item's text");
      items.back().texts[static_cast<DISPID>(n[0])] = std::move(value);
    } else if ((kind == "prop" || kind == "aprop" || kind == "rprop") && words.size() == 3) {
      if (items.empty()) return fail("holds a property of nothing");
      StoreItem& item = items.back();
      // Points at the owner's shared pointer rather than at the object, so that "no attachment or
      // recipient yet" (null) and "an owner recorded without an object" (an empty pointer) end in
      // the same refusal below.
      std::shared_ptr<IMemoryMapiProp>* owner = &item.mapi;
      if (kind == "aprop") owner = item.attachments.empty() ? nullptr : &item.attachments.back().mapi;
      if (kind == "rprop") owner = item.recipients.empty() ? nullptr : &item.recipients.back().entry;
      if (owner == nullptr || !*owner) return fail("holds a property of nothing");
      if (!StoreSetProp(owner->get(), words[1], words[2])) return fail("holds no property");
    } else if (kind == "name" && words.size() == 5) {
      if (items.empty() || !items.back().mapi || !StoreMakeName(items.back().mapi.get(), words))
        return fail("holds no name of the item's properties");
    } else if (kind == "attachment" && words.size() == 7) {
      StoreAttachment a;
      if (items.empty() || !StoreNumber(words[1], -2147483648LL, 2147483647LL, n[0]) || !StoreFlag(words[2], a.locked) ||
          !StoreUnhexText(words[3], a.displayName) || !StoreUnhexText(words[4], a.fileName) ||
          !StoreUnhexBytes(words[5], a.content) || !StoreFlag(words[6], flags[0]))
        return fail("holds no attachment");
      a.type = static_cast<LONG>(n[0]);
      if (flags[0]) a.mapi = StoreNewMapi();
      items.back().attachments.push_back(std::move(a));
    } else if (kind == "recipient" && words.size() == 4) {
      StoreRecipient r;
      if (items.empty() || !StoreFlag(words[1], flags[0]) || !StoreUnhexText(words[2], r.name) ||
          !StoreUnhexText(words[3], r.address))
        return fail("holds no recipient");
      if (flags[0]) r.entry = StoreNewMapi();
      items.back().recipients.push_back(std::move(r));
    } else {
      return fail("is no record of a store");
    }
  }
  if (lineNumber == 0) return fail("is missing");
  // Reached when the text stops after a whole line that is not the end record; a cut inside a line
  // was caught in the loop.
  if (!ended) return fail("is not the end: the store file is cut short");
  if (!counted || !stored) return fail("ends a store without its counters");
  // From here nothing can fail, so the hosts get the new state whole.
  hosts->folders = std::move(folders);
  hosts->items = std::move(items);
  hosts->store = std::move(store);
  hosts->nextEntry = static_cast<unsigned>(nextEntry);
  hosts->nextFolder = static_cast<LONG>(nextFolder);
  return true;
}

bool OutlookStoreOpen(HostsState* hosts, const std::string& file, std::string& error) {
  hosts->storeFile = file;
  std::ifstream in(file, std::ios::binary);
  if (!in) {  // a first run: the store begins empty, and a kept store names its file
    hosts->store.filePath = Kit::Utf16(file);
    hosts->storeWritten.clear();
    return true;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || static_cast<unsigned long long>(size) > kStoreFileMax) {
    error = "the store file " + file + " is too large";
    return false;
  }
  in.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), size)) {
    error = "the store file " + file + " cannot be read";
    return false;
  }
  if (!OutlookStoreRead(hosts, text, error)) {
    error = file + ": " + error;
    return false;
  }
  // Keeps the text as read, so that OutlookStoreKeep does not rewrite the file until the store's
  // text differs from it.
  hosts->storeWritten = std::move(text);
  return true;
}

// Brings the file up to the present state. Without a file name the store lives in memory and there
// is nothing to do; with an unchanged text the disk is not touched.
bool OutlookStoreKeep(HostsState* hosts, std::string& error) {
  if (hosts->storeFile.empty()) return true;
  std::string text = OutlookStoreText(hosts);
  if (text == hosts->storeWritten) return true;
  // Written beside the store file, in the same directory, because rename cannot move a file to
  // another file system.
  const std::string part = hosts->storeFile + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the test, since an error such as a full disk may show only when the buffered
    // bytes are written. The enclosing block closes the stream before the rename.
    out.flush();
    if (!out) {
      error = "the store file " + part + " cannot be written";
      unlink(part.c_str());
      return false;
    }
  }
  // Until this succeeds the old store file is whole. On failure storeWritten keeps its old text
  // too, so the next call tries again.
  if (rename(part.c_str(), hosts->storeFile.c_str()) != 0) {
    error = "the store file " + hosts->storeFile + " cannot be replaced";
    unlink(part.c_str());
    return false;
  }
  hosts->storeWritten = std::move(text);
  return true;
}

}  // namespace QivPlat::Office
