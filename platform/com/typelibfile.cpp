// Type library files of the MSFT format. Every number taken from the file is checked against the
// file's size (or the segment it points into) in 64-bit arithmetic before anything is read at it, so
// a damaged or hostile file is refused and never read outside itself.
//
// The layout read here:
// - the header, 0x54 bytes of 32-bit little-endian fields: "MSFT", the format version 0x00010002,
//   the library's offset in the GUID table, its locale, a second locale, the system kind (low four
//   bits of the variant flags, where 0x100 says a help-string library offset follows the header),
//   the version (major in the low half), the library flags, the number of type descriptions, the
//   help string's offset in the string table, the help-string context, the help context, two counts
//   of the name table, the name's offset in the name table, the help file's offset in the string
//   table and six fields not needed here;
// - one offset per type description;
// - the segment directory: 15 entries of offset, length and two reserved fields, an offset of -1
//   marking an absent segment. Segment 5 is the GUID table, 7 the name table, 8 the string table;
// - a GUID entry starts with the GUID; a name entry is three 32-bit fields, the low byte of the third
//   the name's length, then the name; a string entry is a 16-bit length, then the string.
#include "com/typelibfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "plat/nls.h"

namespace QivPlatInternal {

namespace {

constexpr uint32_t kMsftSignature = 0x5446534Du;  // "MSFT"
constexpr uint32_t kSltgSignature = 0x47544C53u;  // "SLTG", the older format, not read here
constexpr uint32_t kMsftVersion = 0x00010002u;
constexpr size_t kHeaderSize = 0x54;
constexpr uint32_t kHelpDllFlag = 0x100u;
constexpr size_t kSegmentCount = 15;
constexpr size_t kSegmentEntrySize = 16;
constexpr size_t kGuidTable = 5;
constexpr size_t kNameTable = 7;
constexpr size_t kStringTable = 8;
constexpr size_t kNameIntroSize = 12;
constexpr int32_t kAbsent = -1;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
int32_t LeInt(const unsigned char* p) { return static_cast<int32_t>(Le32(p)); }

struct Segment {
  bool present = false;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// A checked range [offset, offset + size) inside the segment, read from the source.
bool ReadInSegment(const TypeLibSource& source, const Segment& segment, uint64_t offset, void* buffer, size_t size) {
  if (!segment.present || offset > segment.length || size > segment.length - offset) return false;
  return source.Read(segment.offset + offset, buffer, size);
}

// Names and strings are kept in the library's code page; the layer's ANSI page stands for it.
bool Decode(const char* bytes, size_t size, std::u16string& text) {
  text.clear();
  if (size == 0) return true;
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), nullptr, 0);
  if (units <= 0) return false;
  text.resize(static_cast<size_t>(units));
  return MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(size), text.data(), units) == units;
}

// An entry of the string table at offset (or none for -1).
HRESULT ReadString(const TypeLibSource& source, const Segment& strings, int32_t offset, std::u16string& text) {
  text.clear();
  if (offset == kAbsent) return S_OK;
  if (offset < 0) return TYPE_E_INVDATAREAD;
  unsigned char length[2];
  if (!ReadInSegment(source, strings, static_cast<uint64_t>(offset), length, sizeof length)) return TYPE_E_INVDATAREAD;
  const size_t size = Le16(length);
  // At most 64 KiB, and only once the segment is known to hold them.
  if (static_cast<uint64_t>(offset) + 2 + size > strings.length) return TYPE_E_INVDATAREAD;
  std::string bytes(size, '\0');
  if (!ReadInSegment(source, strings, static_cast<uint64_t>(offset) + 2, bytes.data(), size)) return TYPE_E_INVDATAREAD;
  return Decode(bytes.data(), size, text) ? S_OK : TYPE_E_INVDATAREAD;
}

HRESULT ReadName(const TypeLibSource& source, const Segment& names, int32_t offset, std::u16string& text) {
  text.clear();
  if (offset == kAbsent) return S_OK;
  if (offset < 0) return TYPE_E_INVDATAREAD;
  unsigned char intro[kNameIntroSize];
  if (!ReadInSegment(source, names, static_cast<uint64_t>(offset), intro, sizeof intro)) return TYPE_E_INVDATAREAD;
  const size_t size = intro[8];
  char bytes[0x100];
  if (!ReadInSegment(source, names, static_cast<uint64_t>(offset) + kNameIntroSize, bytes, size)) {
    return TYPE_E_INVDATAREAD;
  }
  return Decode(bytes, size, text) ? S_OK : TYPE_E_INVDATAREAD;
}

class MemorySource final : public TypeLibSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* buffer, size_t size) const override {
    if (offset > size_ || size > size_ - offset) return false;
    if (size != 0) memcpy(buffer, data_ + offset, size);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

class FileSource final : public TypeLibSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t offset, void* buffer, size_t size) const override {
    if (offset > size_ || size > size_ - offset) return false;
    unsigned char* target = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < size) {
      const ssize_t got = pread(fd_, target + done, size - done, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      // A file cut short while it is read reads as damaged.
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

HRESULT ReadTypeLibFacts(const TypeLibSource& source, TypeLibFacts& facts) {
  facts = TypeLibFacts();
  const uint64_t fileSize = source.Size();
  unsigned char header[kHeaderSize];
  if (fileSize < 4 || !source.Read(0, header, 4)) return TYPE_E_CANTLOADLIBRARY;
  const uint32_t signature = Le32(header);
  if (signature == kSltgSignature) return TYPE_E_UNSUPFORMAT;
  if (signature != kMsftSignature) return TYPE_E_CANTLOADLIBRARY;
  if (!source.Read(0, header, sizeof header)) return TYPE_E_INVDATAREAD;
  if (Le32(header + 0x04) != kMsftVersion) return TYPE_E_UNSUPFORMAT;
  const uint32_t variantFlags = Le32(header + 0x14);
  const uint32_t syskind = variantFlags & 0x0Fu;
  if (syskind > SYS_WIN64) return TYPE_E_UNSUPFORMAT;

  const int32_t typeInfos = LeInt(header + 0x20);
  if (typeInfos < 0) return TYPE_E_INVDATAREAD;
  const uint64_t directoryOffset = kHeaderSize + ((variantFlags & kHelpDllFlag) != 0 ? 4u : 0u) +
                                   4u * static_cast<uint64_t>(typeInfos);
  unsigned char directory[kSegmentCount * kSegmentEntrySize];
  if (!source.Read(directoryOffset, directory, sizeof directory)) return TYPE_E_INVDATAREAD;
  Segment segments[kSegmentCount];
  for (size_t i = 0; i < kSegmentCount; ++i) {
    const int32_t offset = LeInt(directory + i * kSegmentEntrySize);
    const int32_t length = LeInt(directory + i * kSegmentEntrySize + 4);
    if (offset == kAbsent) continue;
    if (offset < 0 || length < 0) return TYPE_E_INVDATAREAD;
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > fileSize) return TYPE_E_INVDATAREAD;
    segments[i] = {true, static_cast<uint64_t>(offset), static_cast<uint64_t>(length)};
  }

  const int32_t guidOffset = LeInt(header + 0x08);
  if (guidOffset != kAbsent) {
    unsigned char guid[16];
    if (guidOffset < 0 ||
        !ReadInSegment(source, segments[kGuidTable], static_cast<uint64_t>(guidOffset), guid, sizeof guid)) {
      return TYPE_E_INVDATAREAD;
    }
    facts.guid.Data1 = Le32(guid);
    facts.guid.Data2 = Le16(guid + 4);
    facts.guid.Data3 = Le16(guid + 6);
    memcpy(facts.guid.Data4, guid + 8, 8);
  }
  HRESULT result = ReadName(source, segments[kNameTable], LeInt(header + 0x38), facts.name);
  if (result == S_OK) result = ReadString(source, segments[kStringTable], LeInt(header + 0x24), facts.docString);
  if (result == S_OK) result = ReadString(source, segments[kStringTable], LeInt(header + 0x3C), facts.helpFile);
  if (result != S_OK) {
    facts = TypeLibFacts();
    return result;
  }
  facts.lcid = Le32(header + 0x0C);
  facts.syskind = static_cast<SYSKIND>(syskind);
  const uint32_t version = Le32(header + 0x18);
  facts.major = static_cast<WORD>(version & 0xFFFFu);
  facts.minor = static_cast<WORD>(version >> 16);
  facts.flags = static_cast<WORD>(Le32(header + 0x1C) & 0xFFFFu);
  facts.typeInfoCount = static_cast<uint32_t>(typeInfos);
  facts.helpContext = Le32(header + 0x2C);
  return S_OK;
}

HRESULT ReadTypeLibBytes(const uint8_t* data, size_t size, TypeLibFacts& facts) {
  return ReadTypeLibFacts(MemorySource(data, data == nullptr ? 0 : size), facts);
}

HRESULT ReadTypeLibFile(const std::string& hostPath, TypeLibFacts& facts) {
  facts = TypeLibFacts();
  // Not blocking, so that a FIFO put in the library's place cannot hold the caller at the open.
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return TYPE_E_CANTLOADLIBRARY;
  struct stat info {};
  HRESULT result = TYPE_E_CANTLOADLIBRARY;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    result = ReadTypeLibFacts(FileSource(fd, static_cast<uint64_t>(info.st_size)), facts);
  }
  close(fd);
  return result;
}

}  // namespace QivPlatInternal
