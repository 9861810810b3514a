// Named properties of a message file: the file's mapping storage ("__nameid_version1.0") read once,
// then asked which property identifier (0x8000 and above) a named property (a property set and a
// name or a numeric identifier) has in this file.
//
// The mapping is three streams (GUIDs, entries, names) and hash buckets of entries; every offset and
// length read from them is checked against its stream, and an entry that points outside is treated
// as unreadable. A bucket entry is taken only when its kind and property set are those of the entry
// found, so that two sets that share a key in one bucket cannot be confused. Every lookup that
// cannot be answered gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpmsgfile/crc32.h"
#include "qiv/etc/tp/source/tpmsgfile/msgparts.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// The entry of the entry stream that a lookup names, as the bucket search needs it.
struct NamedPropertyMatch {
  uint32_t first = 0;  // name identifier or string offset
  uint16_t kind = 0;   // bit 0 string, bits 1-15 the GUID index
  uint32_t key = 0;    // name identifier, or the CRC of the name
  uint32_t bucket = 0;
};

// The first entry of the entry stream for the set (a GUID text without braces, any case) and the
// name (string-named) or, with an empty name, the numeric identifier; false when none matches.
QIVTP_API bool FindNamedEntry(const QivGuiBase::Blob& guids, const QivGuiBase::Blob& entries,
                              const QivGuiBase::Blob& strings, const QivGuiBase::AnsiStr& propertySet,
                              const QivGuiBase::WideStr& name, uint16_t id, NamedPropertyMatch& match);
// The property identifier that the bucket stream gives the entry (0x8000 to 0xFFFF); 0 when it has
// none.
QIVTP_API uint16_t FindInBucket(const QivGuiBase::Blob& bucket, const NamedPropertyMatch& match);

class QIVTP_API MessageNameIdPropertyTagCollector {
 public:
  MessageNameIdPropertyTagCollector() = default;
  ~MessageNameIdPropertyTagCollector();
  MessageNameIdPropertyTagCollector(const MessageNameIdPropertyTagCollector&) = delete;
  MessageNameIdPropertyTagCollector& operator=(const MessageNameIdPropertyTagCollector&) = delete;

  // message: the root storage; mapping: its element whose name begins with "__nameid".
  HRESULT Initialize(IStorage* message, const ElementDescriptor& mapping);
  // The identifier of the named property, or 0. propertySet: the GUID text without braces.
  uint16_t GetPropertyTag(const QivGuiBase::AnsiStr& propertySet, const QivGuiBase::WideStr& name, uint16_t id);

  static constexpr const std::array<uint32_t, 256>& CRC32_TABLE_0x04C11DB7 = kMessageCrcTable;

  PropertyReader reader;
  QivGuiBase::Blob guids;    // "__substg1.0_00020102"
  QivGuiBase::Blob entries;  // "__substg1.0_00030102"
  QivGuiBase::Blob strings;  // "__substg1.0_00040102"

 private:
  static uint32_t CalculateCRC32(const uint8_t* data, size_t start, size_t count) {
    return MessageCrc32(data + start, count);
  }

  IStorage* message_ = nullptr;
  ElementDescriptor mapping_;
};

}  // namespace QivTP
