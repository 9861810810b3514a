/*
 * Stores length-prefixed records in a circular byte area whose positions live in a separate
 * header, and lists them back. Appending and listing both check the header first, then walk the
 * area with a pair of copy helpers that return the next position. Appending moves the header's
 * write position as its last step. Listing works on local copies of the positions, so it consumes
 * nothing and can be repeated.
 */
#include "clients/monitoring/agent/apmring.h"

#include <cstring>

namespace Monitoring {

namespace {

// Copies length bytes in at the position, continuing at offset 0 past the end of the data area.
uint32_t CopyIn(uint8_t* data, uint32_t capacity, uint32_t position, const uint8_t* bytes, uint32_t length) {
  // A run that crosses the end is split in two: with capacity 10, position 8 and length 5, 2 bytes
  // go to offset 8 and 3 to offset 0, and the new position is 13 - 10 = 3. One subtraction is
  // enough because position and length are both below capacity.
  uint32_t first = capacity - position;
  if (first > length) first = length;
  std::memcpy(data + position, bytes, first);
  std::memcpy(data, bytes + first, length - first);
  position += length;
  if (position >= capacity) position -= capacity;
  return position;
}

uint32_t CopyOut(const uint8_t* data, uint32_t capacity, uint32_t position, uint8_t* bytes, uint32_t length) {
  uint32_t first = capacity - position;
  if (first > length) first = length;
  std::memcpy(bytes, data + position, first);
  std::memcpy(bytes + first, data, length - first);
  position += length;
  if (position >= capacity) position -= capacity;
  return position;
}

}  // namespace

bool ApmRingAppend(ApmRingHeader& header, uint8_t* data, const char* record, uint32_t length) {
  const uint32_t capacity = header.capacity;
  if (!data || capacity == 0 || header.read >= capacity || header.write >= capacity) return false;
  // The byte held back keeps a full ring from looking empty. With capacity 100, read 10 and write
  // 90 this gives (10 + 100 - 90 - 1) % 100 = 19.
  const uint32_t free = (header.read + capacity - header.write - 1) % capacity;
  // The sum is taken in 64 bits, so a length near the 32-bit limit cannot wrap to a small number
  // and pass. With 19 bytes free a length of 14 is taken and 15 is refused.
  if (static_cast<uint64_t>(free) <= static_cast<uint64_t>(length) + 4) return false;
  const uint8_t size[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
  uint32_t position = CopyIn(data, capacity, header.write, size, 4);
  position = CopyIn(data, capacity, position, reinterpret_cast<const uint8_t*>(record), length);
  // The header moves after the size and the bytes are in place, so the range from read to write
  // covers whole records.
  header.write = position;
  return true;
}

std::vector<std::string> ApmRingRecords(const ApmRingHeader& header, const uint8_t* data) {
  std::vector<std::string> records;
  const uint32_t capacity = header.capacity;
  if (!data || capacity == 0 || header.read >= capacity || header.write >= capacity) return records;
  uint32_t position = header.read;
  // Adding capacity before subtracting keeps the unsigned value from going below zero once write
  // has wrapped: capacity 100, read 90 and write 5 give 15.
  uint32_t used = (header.write + capacity - header.read) % capacity;
  while (used >= 4) {
    uint8_t size[4];
    position = CopyOut(data, capacity, position, size, 4);
    uint32_t length = size[0] | (uint32_t{size[1]} << 8) | (uint32_t{size[2]} << 16) | (uint32_t{size[3]} << 24);
    used -= 4;
    // Checking before the string is made also bounds the allocation by the bytes in use. The
    // records gathered so far are still returned.
    if (length > used) break;
    std::string record(length, '\0');
    position = CopyOut(data, capacity, position, reinterpret_cast<uint8_t*>(record.data()), length);
    used -= length;
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace Monitoring
