/*
 * Turns a property set plus a name or a number into the 16-bit identifier that one message file
 * gave it. Initialize loads three mapping streams into blobs once; GetPropertyTag then searches
 * them with FindNamedEntry, reopens the mapping storage and reads one bucket stream with
 * FindInBucket. A NamedPropertyMatch carries kind, key and bucket number from the first search to
 * the second. Initialize has to run first, since it supplies both the blobs and the storage that
 * each lookup reopens.
 */
#include "qiv/etc/tp/source/tpmsgfile/nameid.h"

#include <cstdio>
#include <cstring>
#include <string>

using QivGuiBase::AnsiStr;
using QivGuiBase::Blob;
using QivGuiBase::WideStr;

namespace QivTP {
namespace {

constexpr char16_t kGuidStream[] = u"__substg1.0_00020102";
constexpr char16_t kEntryStream[] = u"__substg1.0_00030102";
constexpr char16_t kStringStream[] = u"__substg1.0_00040102";
constexpr char kPublicStrings[] = "00020329-0000-0000-C000-000000000046";
constexpr char kMapi[] = "00020328-0000-0000-C000-000000000046";
constexpr char kInternetHeaders[] = "00020386-0000-0000-C000-000000000046";

// Built byte by byte, so neither alignment nor host byte order matters. The casts come before the
// shifts because p[3] << 24 as an int could reach the sign bit.
uint32_t NameIdLe32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t NameIdLe16(const BYTE* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Folds ASCII letters without the locale. The final comparison is true only if both strings end
// together, so a mere prefix does not match.
bool SameNoCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

bool SameNameNoCase(const char16_t* a, const char16_t* b) {
  for (; *a != 0 && *b != 0; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

// The set of GUID index: its text, or empty (index 0, or past the GUID stream).
std::string SetText(const Blob& guids, uint16_t index) {
  // Indexes 1 and 2 stand for two fixed sets that take no room in the GUID stream.
  if (index == 1) return kMapi;
  if (index == 2) return kPublicStrings;
  if (index < 3) return std::string();
  // Index 3 is the first GUID in the stream, at offset 0; index 5 lies at 32.
  const uint64_t at = (uint64_t{index} - 3) * 16;
  if (at + 16 > guids.GetLen()) return std::string();
  const BYTE* g = guids.GetData() + at;
  char text[40];
  // The first three fields are little-endian numbers, the last eight bytes are printed in stored
  // order: 29 03 02 00 becomes 00020329. The 36 characters and the terminator fit into text.
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", NameIdLe32(g), NameIdLe16(g + 4),
                NameIdLe16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

}  // namespace

bool FindNamedEntry(const Blob& guids, const Blob& entries, const Blob& strings, const AnsiStr& propertySet,
                    const WideStr& name, uint16_t id, NamedPropertyMatch& match) {
  if (propertySet.GetLen() == 0) return false;
  // The division drops an incomplete entry at the end.
  const unsigned count = entries.GetLen() / 8;
  const bool named = name.GetLen() > 0;
  const std::u16string wanted(name.GetStr(), name.GetLen());
  for (unsigned i = 0; i < count; ++i) {
    const BYTE* e = entries.GetData() + 8ull * i;
    const uint32_t first = NameIdLe32(e);
    const uint16_t kind = NameIdLe16(e + 4);
    const uint16_t guidIndex = static_cast<uint16_t>(kind >> 1);
    const std::string set = SetText(guids, guidIndex);
    if (set.empty() || !SameNoCase(set.c_str(), propertySet.GetStr())) continue;
    const bool isString = (kind & 1) != 0;
    if (!isString) {
      // The comparison is 32 bits wide, so a stored identifier above 0xFFFF never equals id.
      if (named || first != id) continue;
      // For 0x8580 in set 3 this is (0x8580 ^ 6) % 31 = 34182 % 31 = 20.
      match = NamedPropertyMatch{first, kind, first, (first ^ (uint32_t{guidIndex} * 2)) % 31};
      return true;
    }
    if (!named) continue;
    // The name: a 32-bit byte length and that many bytes of UTF-16, wholly inside the stream.
    std::u16string stored;
    bool readable = false;
    // The sum is 64 bits wide: offset 0xFFFFFFFE plus 4 would wrap to 2 in 32 bits and pass the
    // check.
    const uint64_t length = uint64_t{first} + 4 <= strings.GetLen() ? NameIdLe32(strings.GetData() + first) : 0;
    if (uint64_t{first} + 4 <= strings.GetLen() && uint64_t{first} + 4 + length <= strings.GetLen()) {
      const BYTE* text = strings.GetData() + first + 4;
      // An odd last byte is ignored: a length of 5 gives two characters.
      for (uint64_t k = 0; k + 1 < length; k += 2) stored.push_back(static_cast<char16_t>(text[k] | text[k + 1] << 8));
      readable = true;
    }
    // Names are compared exactly, case included, unlike the set's text.
    if (!readable || stored != wanted) continue;
    // Folding works on a copy used for the hash alone; the comparison above has already seen the
    // stored spelling.
    std::u16string hashed = stored;
    if (SameNoCase(set.c_str(), kInternetHeaders)) {
      for (char16_t& c : hashed) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      }
    }
    // The CRC runs over low byte, then high byte, whatever the host's byte order.
    std::string bytes;
    for (char16_t c : hashed) {
      bytes.push_back(static_cast<char>(c & 0xFF));
      bytes.push_back(static_cast<char>(c >> 8));
    }
    const uint32_t key = MessageCrc32(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // The XOR operand equals kind, that is twice the index plus the string bit, so set 2 gives 5.
    match = NamedPropertyMatch{first, kind, key, (key ^ (uint32_t{guidIndex} * 2 + 1)) % 31};
    return true;
  }
  return false;
}

uint16_t FindInBucket(const Blob& bucket, const NamedPropertyMatch& match) {
  const unsigned count = bucket.GetLen() / 8;
  const bool isString = (match.kind & 1) != 0;
  for (unsigned i = 0; i < count; ++i) {
    const BYTE* e = bucket.GetData() + 8ull * i;
    const uint32_t key = NameIdLe32(e);
    const uint16_t kind = NameIdLe16(e + 4);
    // Kind holds both the string bit and the set index, so one comparison rules out numbers, names
    // and sets that differ.
    if (kind != match.kind) continue;
    if (key != (isString ? match.key : match.first)) continue;
    // Named properties lie at 0x8000 to 0xFFFF: a larger index would name a fixed property.
    const uint16_t index = NameIdLe16(e + 6);
    // Index 0x8037 would wrap to 0x0037. Such an entry is passed over, and a later one can still
    // match.
    if (index > 0x7FFF) continue;
    return static_cast<uint16_t>(0x8000u + index);
  }
  return 0;
}

MessageNameIdPropertyTagCollector::~MessageNameIdPropertyTagCollector() {
  if (message_ != nullptr) message_->Release();
}

HRESULT MessageNameIdPropertyTagCollector::Initialize(IStorage* message, const ElementDescriptor& mapping) {
  // AddRef comes before Release, so passing the storage already held cannot destroy it in between.
  if (message != nullptr) message->AddRef();
  if (message_ != nullptr) message_->Release();
  message_ = message;
  mapping_ = mapping;
  IStorage* names = reader.OpenStorage(message_, mapping_, PropertyReader::ConversionNone);
  // Saved before the fetches, so the returned status is that of opening the mapping storage.
  const HRESULT result = reader.status;
  if (names == nullptr) return result;
  MessagePartIterator parts(names);
  while (!(guids.IsValid() && entries.IsValid() && strings.IsValid()) && parts.ToNext()) {
    const ElementDescriptor& element = parts.GetMessagePart();
    if (!element.IsStream() || element.GetName() == nullptr) continue;
    if (SameNameNoCase(element.GetName(), kGuidStream)) {
      guids = reader.FetchBlob(names, element);
    } else if (SameNameNoCase(element.GetName(), kEntryStream)) {
      entries = reader.FetchBlob(names, element);
    } else if (SameNameNoCase(element.GetName(), kStringStream)) {
      strings = reader.FetchBlob(names, element);
    }
  }
  // The iterator walks names, so it is freed before that storage is released.
  parts.Free();
  names->Release();
  return result;
}

uint16_t MessageNameIdPropertyTagCollector::GetPropertyTag(const AnsiStr& propertySet, const WideStr& name,
                                                           uint16_t id) {
  if (!guids.IsValid() || !entries.IsValid() || !strings.IsValid() || propertySet.GetLen() == 0) return 0;
  NamedPropertyMatch match;
  if (!FindNamedEntry(guids, entries, strings, propertySet, name, id, match)) return 0;
  IStorage* names = reader.OpenStorage(message_, mapping_, PropertyReader::ConversionNone);
  if (names == nullptr) return 0;
  char digits[8];
  // Bucket numbers run from 0 to 30, so the digits run from 1000 to 101E; bucket 20 is 1014.
  std::snprintf(digits, sizeof digits, "%04X", 0x1000u + match.bucket);
  uint16_t result = 0;
  MessagePartIterator parts(names);
  while (parts.ToNext()) {
    const ElementDescriptor& element = parts.GetMessagePart();
    const PropertyDescriptor descriptor(element.GetName());
    if (!element.IsStream() || !PropertyIdIs(descriptor, digits) || !descriptor.IsBinary()) continue;
    result = FindInBucket(reader.FetchBlob(names, element), match);
    // A bucket has one stream, so the search ends here even when FindInBucket gave 0.
    break;
  }
  parts.Free();
  names->Release();
  return result;
}

}  // namespace QivTP
