// Compound files read and written. Every number read from the file is checked before it is used as
// an offset, a count or a link, so a damaged or hostile file fails cleanly instead of looping or
// reading outside itself.
#include "com/compoundfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plat/nls.h"

namespace QivPlatInternal {

namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The fields take up 512 bytes in both versions, but sector 0 starts one whole sector into the
// file, so at 4096 in version 4.
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
// These fill the header from 0x4C to its end: 76 + 109 * 4 = 512.
constexpr size_t kHeaderDifatEntries = 109;
constexpr uint32_t kMiniSectorSize = 64;
// Streams shorter than this live in the mini stream; one of exactly 4096 bytes has regular sectors
// of its own.
constexpr uint32_t kMiniStreamCutoff = 4096;
// Sector numbers from here up are markers (end of chain, free, FAT, DIFAT), never places in the file.
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFAu;
constexpr uint32_t kDifatSector = 0xFFFFFFFCu;
constexpr uint32_t kFatSector = 0xFFFFFFFDu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFreeSector = 0xFFFFFFFFu;
// Same value as kFreeSector, but used for links between directory entries, not for sectors.
constexpr uint32_t kNoStream = 0xFFFFFFFFu;
constexpr unsigned char kStorageType = 1;
constexpr unsigned char kStreamType = 2;
constexpr unsigned char kRootEntryType = 5;

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by 24
// as an int would run into the sign bit. Building the value from bytes also makes it independent
// of the host's byte order and of alignment.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const unsigned char* p) { return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void Put64(unsigned char* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
// The first three fields are stored as little-endian numbers, the last eight bytes just as they
// stand. PutGuid mirrors this.
GUID GetGuid(const unsigned char* c) {
  GUID g;
  g.Data1 = Le32(c);
  g.Data2 = Le16(c + 4);
  g.Data3 = Le16(c + 6);
  memcpy(g.Data4, c + 8, 8);
  return g;
}
void PutGuid(unsigned char* c, const GUID& g) {
  Put32(c, g.Data1);
  Put16(c + 4, g.Data2);
  Put16(c + 6, g.Data3);
  memcpy(c + 8, g.Data4, 8);
}

// True means the whole buffer was filled. pread may deliver less than asked, so the loop goes on
// from where it stopped, retries after a signal, and treats the end of the file as failure.
bool ReadAt(int fd, void* buffer, size_t size, uint64_t offset) {
  unsigned char* target = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, target + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

char16_t Upper(char16_t c) {
  // ASCII is folded here; other characters go through the form of CharUpperW that takes a single
  // character in place of a pointer and returns it the same way.
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  return static_cast<char16_t>(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c)))));
}

// The file in memory, seen as its sectors. Sector n starts after the header sector.
class SectorReader {
 public:
  SectorReader(const unsigned char* bytes, size_t size, unsigned shift)
      : bytes_(bytes), size_(size), sectorSize_(size_t{1} << shift) {
    const uint64_t behindHeader = size > sectorSize_ ? size - sectorSize_ : 0;
    // A partly filled last sector counts as one. With 512-byte sectors a file of 1300 bytes has
    // 788 behind the header, and (788 + 511) / 512 gives 2 sectors. The cap keeps the marker
    // values from ever being valid sector numbers.
    count_ = static_cast<uint32_t>(std::min<uint64_t>((behindHeader + sectorSize_ - 1) / sectorSize_, kMaxRegularSector));
    owner_.assign(count_, false);
  }
  uint32_t Count() const { return count_; }
  size_t SectorSize() const { return sectorSize_; }
  // Copies sector n, the missing end of a file cut in its last sector read as zeros.
  void Copy(uint32_t n, unsigned char* target) const {
    // Widened before the addition and the multiplication, so that no 32-bit sector number can wrap
    // to a place near the start of the file.
    const uint64_t start = (static_cast<uint64_t>(n) + 1) * sectorSize_;
    const size_t have = start >= size_ ? 0 : static_cast<size_t>(std::min<uint64_t>(sectorSize_, size_ - start));
    if (have > 0) memcpy(target, bytes_ + start, have);
    if (have < sectorSize_) memset(target + have, 0, sectorSize_ - have);
  }
  // Claims sector n for one chain; false when it lies outside the file or another chain has it.
  bool Claim(uint32_t n) {
    if (n >= count_ || owner_[n]) return false;
    owner_[n] = true;
    return true;
  }

 private:
  // Borrowed, not copied: the bytes must outlive the reader.
  const unsigned char* bytes_;
  size_t size_;
  size_t sectorSize_;
  uint32_t count_ = 0;
  std::vector<bool> owner_;
};

// Follows a chain of the table from start, claiming each link in owned (sized to the table), for at
// most limit links (0: to its end). False for a link outside the table, a link claimed before, or a
// chain that ends early or runs on past limit.
bool FollowChain(const std::vector<uint32_t>& table, std::vector<bool>& owned, uint32_t start, uint64_t limit,
                 std::vector<uint32_t>& chain) {
  chain.clear();
  uint32_t at = start;
  while (at != kEndOfChain) {
    if (limit != 0 && chain.size() == limit) return false;
    if (at >= table.size() || owned[at]) return false;
    // Since a link can be claimed only once, the walk ends after at most table.size() steps even
    // if the chain loops.
    owned[at] = true;
    chain.push_back(at);
    at = table[at];
  }
  // With a limit of 2, the chain 5, 6, end passes; 5, end fails here, and 5, 6, 7 fails at the
  // check inside the loop.
  return limit == 0 || chain.size() == limit;
}

// One directory entry as read from the file. left, right and child are indexes into the entry
// list, and start is a mini sector number for a short stream but a sector number for a long one or
// for the root.
struct RawEntry {
  std::u16string name;
  unsigned char type = 0;
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  GUID clsid{};
  uint32_t stateBits = 0;
  uint64_t creation = 0, modified = 0;
  uint32_t start = 0;
  uint64_t size = 0;
};

}  // namespace

// Fills header only after every check has passed, so a false result leaves it as it was. That the
// directory sector lies inside the file is not checked here; it is up to the code that follows the
// number.
bool ParseCompoundHeader(const unsigned char* bytes, size_t size, CompoundHeader& header) {
  if (size < kHeaderSize) return false;
  if (memcmp(bytes, kSignature, sizeof kSignature) != 0) return false;
  if (Le16(bytes + 0x1C) != 0xFFFE) return false;  // little-endian byte order mark
  const uint16_t major = Le16(bytes + 0x1A);
  const uint16_t shift = Le16(bytes + 0x1E);
  // Version 3 goes with 512-byte sectors and version 4 with 4096-byte ones; every other pairing is
  // refused.
  if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return false;
  const uint32_t directory = Le32(bytes + 0x30);
  if (directory >= kMaxRegularSector) return false;
  header.majorVersion = major;
  header.sectorShift = shift;
  header.firstDirectorySector = directory;
  return true;
}

bool ReadCompoundHeader(int fd, uint64_t fileSize, CompoundHeader& header) {
  if (fileSize < kHeaderSize) return false;
  unsigned char bytes[kHeaderSize];
  if (!ReadAt(fd, bytes, sizeof bytes, 0)) return false;
  return ParseCompoundHeader(bytes, sizeof bytes, header);
}

// Gets the class without loading any table: the root is the first entry of the first directory
// sector, so the header and 128 bytes are enough. clsid is written only on success.
bool ReadRootClass(const std::string& hostPath, GUID& clsid) {
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = false;
  struct stat info {};
  CompoundHeader header;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      ReadCompoundHeader(fd, static_cast<uint64_t>(info.st_size), header)) {
    // Sector n starts after the header sector: (n + 1) sectors in. 64-bit arithmetic cannot wrap for
    // a 32-bit sector number and a shift of at most 12.
    const uint64_t offset = (static_cast<uint64_t>(header.firstDirectorySector) + 1) << header.sectorShift;
    unsigned char entry[kEntrySize];
    // With the directory in sector 0 and a shift of 9, the entry starts at byte 512 and its class
    // identifier at 592. The whole entry has to lie inside the file, and byte 66 must name it a
    // root.
    if (offset + kEntrySize <= static_cast<uint64_t>(info.st_size) && ReadAt(fd, entry, sizeof entry, offset) &&
        entry[66] == kRootEntryType) {
      clsid = GetGuid(entry + 80);
      ok = true;
    }
  }
  close(fd);
  return ok;
}

bool ValidElementName(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  size_t n = 0;
  for (; name[n] != 0; ++n) {
    // Reached only when a further character follows the allowed number, so a name of exactly
    // kMaxElementName characters passes, and an overlong text is not read to its end.
    if (n == kMaxElementName) return false;
    const char16_t c = name[n];
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
  }
  return true;
}

int CompareElementNames(const std::u16string& a, const std::u16string& b) {
  // Length decides before any letter does: "B" sorts before "AA". The sibling trees rely on this
  // order, so a plain alphabetical comparison would make elements unfindable for other readers.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    const char16_t x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// A linear search that ignores case; null when no element matches. It shares ownership of the
// element with the storage.
std::shared_ptr<CompoundNode> FindElement(const CompoundNode& storage, const std::u16string& name) {
  for (const auto& child : storage.children) {
    if (CompareElementNames(child->name, name) == 0) return child;
  }
  return nullptr;
}

HRESULT ParseCompoundFile(const unsigned char* bytes, size_t size, std::shared_ptr<CompoundNode>& root,
                          uint16_t& majorVersion) {
  // The steps build on one another: the header leads to the DIFAT, that to the FAT, and the FAT to
  // the directory and the mini stream, from which the tree is made. root is set before the tree is
  // walked, so callers may use it only after S_OK.
  CompoundHeader header;
  // Tested apart from the other header fields so that a file of another kind gets a different
  // answer from a compound file with a bad header.
  if (size < kHeaderSize || memcmp(bytes, kSignature, sizeof kSignature) != 0) return STG_E_FILEALREADYEXISTS;
  if (!ParseCompoundHeader(bytes, size, header)) return STG_E_INVALIDHEADER;
  if (size > kMaxCompoundFileSize) return STG_E_DOCFILETOOLARGE;
  // Mini sectors are given as a shift, and 1 << 6 is the 64 bytes of kMiniSectorSize. The code
  // below has both values built in and so accepts no others.
  if (Le16(bytes + 0x20) != 6 || Le32(bytes + 0x38) != kMiniStreamCutoff) return STG_E_INVALIDHEADER;
  SectorReader sectors(bytes, size, header.sectorShift);
  const size_t sectorSize = sectors.SectorSize();
  const uint32_t perSector = static_cast<uint32_t>(sectorSize / 4);
  const uint32_t fatCount = Le32(bytes + 0x2C);
  const uint32_t firstMiniFat = Le32(bytes + 0x3C);
  const uint32_t miniFatCount = Le32(bytes + 0x40);
  uint32_t difatAt = Le32(bytes + 0x44);
  const uint32_t difatCount = Le32(bytes + 0x48);
  // No table can have more sectors than the file. This also keeps the memory reserved below in
  // proportion to the file's size.
  if (fatCount > sectors.Count() || difatCount > sectors.Count() || miniFatCount > sectors.Count()) {
    return STG_E_INVALIDHEADER;
  }

  // The sectors of the FAT: 109 in the header, the rest in the DIFAT chain.
  std::vector<uint32_t> fatSectors;
  fatSectors.reserve(fatCount);
  for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i) {
    fatSectors.push_back(Le32(bytes + 0x4C + 4 * i));
  }
  std::vector<unsigned char> sector(sectorSize);
  // Each DIFAT sector lists perSector - 1 FAT sectors and ends in the number of the next. With
  // 512-byte sectors and 300 FAT sectors, 109 come from the header, 127 from the first DIFAT
  // sector and 64 from the second.
  for (uint32_t d = 0; fatSectors.size() < fatCount; ++d) {
    if (d == difatCount || !sectors.Claim(difatAt)) return STG_E_DOCFILECORRUPT;
    sectors.Copy(difatAt, sector.data());
    for (uint32_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i) {
      fatSectors.push_back(Le32(sector.data() + 4 * i));
    }
    difatAt = Le32(sector.data() + 4 * (perSector - 1));
  }
  std::vector<uint32_t> fat;
  fat.reserve(static_cast<size_t>(fatCount) * perSector);
  for (uint32_t s : fatSectors) {
    // Fails for a sector listed twice, for one already used by the DIFAT, and for a marker value
    // in the list, which is never below the sector count.
    if (!sectors.Claim(s)) return STG_E_DOCFILECORRUPT;
    sectors.Copy(s, sector.data());
    for (uint32_t i = 0; i < perSector; ++i) fat.push_back(Le32(sector.data() + 4 * i));
  }
  // Links beyond the sectors the file has lead nowhere.
  if (fat.size() > sectors.Count()) fat.resize(sectors.Count());
  // One flag per FAT entry takes over from the reader's own flags: the directory, the mini FAT and
  // all streams claim their sectors here, so no two of them can share one.
  std::vector<bool> owned(fat.size(), false);
  for (uint32_t s = 0; s < fat.size(); ++s) {
    // Sectors already claimed by the tables themselves cannot start or join another chain.
    if (!sectors.Claim(s)) owned[s] = true;
  }

  std::vector<uint32_t> chain;
  // Reads length bytes along a FAT chain. An empty stream succeeds without a look at its start,
  // which may then hold anything.
  auto readChain = [&](uint32_t start, uint64_t length, std::vector<unsigned char>& out) -> bool {
    // Rounds up: 5000 bytes in 512-byte sectors need (5000 + 511) / 512 = 10.
    const uint64_t needed = (length + sectorSize - 1) / sectorSize;
    if (needed == 0) return true;
    // Has to come before the buffer is sized, since length comes from the file and could otherwise
    // ask for far more memory than the file has data.
    if (needed > fat.size()) return false;
    // A chain may run longer than its stream needs; only the sectors in use are read and claimed.
    chain.clear();
    uint32_t at = start;
    while (chain.size() < needed) {
      if (at >= fat.size() || owned[at]) return false;
      owned[at] = true;
      chain.push_back(at);
      at = fat[at];
    }
    // Sized to whole sectors for the copies, then cut back to the stream's real length.
    out.resize(static_cast<size_t>(needed * sectorSize));
    for (size_t i = 0; i < chain.size(); ++i) sectors.Copy(chain[i], out.data() + i * sectorSize);
    out.resize(static_cast<size_t>(length));
    return true;
  };

  // The directory: its chain runs to its end marker.
  if (!FollowChain(fat, owned, header.firstDirectorySector, 0, chain) || chain.empty()) return STG_E_DOCFILECORRUPT;
  const std::vector<uint32_t> directorySectors = chain;
  std::vector<RawEntry> entries;
  entries.reserve(directorySectors.size() * (sectorSize / kEntrySize));
  for (uint32_t s : directorySectors) {
    sectors.Copy(s, sector.data());
    for (size_t at = 0; at < sectorSize; at += kEntrySize) {
      const unsigned char* e = sector.data() + at;
      RawEntry entry;
      // Unused entries are kept as blanks, because the links are positions in this list and
      // dropping one would shift all that follow.
      entry.type = e[66];
      if (entry.type != 0) {
        const uint16_t nameBytes = Le16(e + 64);
        if (nameBytes > 64 || nameBytes % 2 != 0) return STG_E_DOCFILECORRUPT;
        // The byte count includes the closing zero: "Root Entry" is stored as 22, so 11 units of
        // which 10 are read. A count of 0 reads none.
        for (size_t i = 0; i + 1 < nameBytes / 2u; ++i) {
          const char16_t c = Le16(e + 2 * i);
          if (c == 0) break;
          entry.name.push_back(c);
        }
        entry.left = Le32(e + 68);
        entry.right = Le32(e + 72);
        entry.child = Le32(e + 76);
        entry.clsid = GetGuid(e + 80);
        entry.stateBits = Le32(e + 96);
        entry.creation = Le64(e + 100);
        entry.modified = Le64(e + 108);
        entry.start = Le32(e + 116);
        entry.size = Le64(e + 120);
        // Version 3 files may carry anything in the upper half of the size.
        if (header.majorVersion == 3) entry.size &= 0xFFFFFFFFull;
      }
      entries.push_back(std::move(entry));
    }
  }
  if (entries.empty() || entries[0].type != kRootEntryType) return STG_E_DOCFILECORRUPT;

  // The mini stream (the root entry's data) and its allocation table.
  const RawEntry& rootEntry = entries[0];
  std::vector<unsigned char> miniStream;
  if (rootEntry.size > size) return STG_E_DOCFILECORRUPT;
  if (!readChain(rootEntry.start, rootEntry.size, miniStream)) return STG_E_DOCFILECORRUPT;
  std::vector<uint32_t> miniFat;
  if (miniFatCount > 0) {
    // Unlike a stream's chain, this one must have exactly the length the header states.
    if (!FollowChain(fat, owned, firstMiniFat, miniFatCount, chain)) return STG_E_DOCFILECORRUPT;
    miniFat.reserve(static_cast<size_t>(miniFatCount) * perSector);
    for (uint32_t s : chain) {
      sectors.Copy(s, sector.data());
      for (uint32_t i = 0; i < perSector; ++i) miniFat.push_back(Le32(sector.data() + 4 * i));
    }
  }
  // Only whole mini sectors count. Cutting the table to that number means that any index passing
  // the check below has its 64 bytes inside miniStream.
  const size_t miniSectors = miniStream.size() / kMiniSectorSize;
  if (miniFat.size() > miniSectors) miniFat.resize(miniSectors);
  std::vector<bool> miniOwned(miniFat.size(), false);
  // The counterpart of readChain for short streams: the same rounding and the same single use of
  // each link, but on the mini FAT, and copying from the mini stream already in memory.
  auto readMiniChain = [&](uint32_t start, uint64_t length, std::vector<unsigned char>& out) -> bool {
    const uint64_t needed = (length + kMiniSectorSize - 1) / kMiniSectorSize;
    out.clear();
    if (needed == 0) return true;
    if (needed > miniFat.size()) return false;
    out.resize(static_cast<size_t>(needed * kMiniSectorSize));
    uint32_t at = start;
    for (uint64_t i = 0; i < needed; ++i) {
      if (at >= miniFat.size() || miniOwned[at]) return false;
      miniOwned[at] = true;
      memcpy(out.data() + i * kMiniSectorSize, miniStream.data() + static_cast<size_t>(at) * kMiniSectorSize,
             kMiniSectorSize);
      at = miniFat[at];
    }
    out.resize(static_cast<size_t>(length));
    return true;
  };

  // The tree: each storage's elements form a binary tree of sibling links under its child link. Each
  // entry is taken once, so a link back into the tree is damage, not a loop.
  std::vector<bool> seen(entries.size(), false);
  // The root is taken from the start, so a link back to entry 0 is refused like any other repeat.
  seen[0] = true;
  root = std::make_shared<CompoundNode>();
  root->name = rootEntry.name;
  root->storage = true;
  root->clsid = rootEntry.clsid;
  root->stateBits = rootEntry.stateBits;
  root->creationTime = rootEntry.creation;
  root->modifiedTime = rootEntry.modified;
  // The plain parent pointer stays valid because each node is held by its parent's children, up to
  // root, and a growing list moves the shared pointers, not the nodes.
  struct Pending {
    uint32_t entry;
    CompoundNode* parent;
  };
  std::vector<Pending> work;
  if (rootEntry.child != kNoStream) work.push_back({rootEntry.child, root.get()});
  // A list of pending work instead of recursion, so siblings linked in one long line cannot
  // exhaust the call stack.
  while (!work.empty()) {
    const Pending item = work.back();
    work.pop_back();
    if (item.entry >= entries.size() || seen[item.entry]) return STG_E_DOCFILECORRUPT;
    seen[item.entry] = true;
    const RawEntry& e = entries[item.entry];
    // Refuses a link to an unused entry as well as a second root.
    if (e.type != kStorageType && e.type != kStreamType) return STG_E_DOCFILECORRUPT;
    auto node = std::make_shared<CompoundNode>();
    node->name = e.name;
    node->storage = e.type == kStorageType;
    node->clsid = e.clsid;
    node->stateBits = e.stateBits;
    node->creationTime = e.creation;
    node->modifiedTime = e.modified;
    if (!node->storage) {
      // No stream can hold more bytes than the file it came from; this is settled before a buffer
      // is made.
      if (e.size > kMaxStreamSize || e.size > size) return STG_E_DOCFILECORRUPT;
      const bool ok = e.size < kMiniStreamCutoff ? readMiniChain(e.start, e.size, node->data)
                                                 : readChain(e.start, e.size, node->data);
      if (!ok) return STG_E_DOCFILECORRUPT;
    } else if (e.child != kNoStream) {
      work.push_back({e.child, node.get()});
    }
    // Siblings belong to the same storage as this entry, whereas the child link above opens a
    // level of its own.
    if (e.left != kNoStream) work.push_back({e.left, item.parent});
    if (e.right != kNoStream) work.push_back({e.right, item.parent});
    item.parent->children.push_back(std::move(node));
  }
  // Elements keep the format's order, whatever order the links were walked in.
  std::vector<CompoundNode*> storages{root.get()};
  while (!storages.empty()) {
    CompoundNode* s = storages.back();
    storages.pop_back();
    // The sort is stable, so names that compare equal stay in the order in which they were found.
    std::stable_sort(s->children.begin(), s->children.end(),
                     [](const auto& a, const auto& b) { return CompareElementNames(a->name, b->name) < 0; });
    for (auto& c : s->children) {
      if (c->storage) storages.push_back(c.get());
    }
  }
  majorVersion = header.majorVersion;
  return S_OK;
}

namespace {

// A directory entry to be written; its position in the list is its number in the file. The node is
// only borrowed from the caller's tree. start stays at the end marker for an empty stream.
struct OutEntry {
  const CompoundNode* node;
  unsigned char type;
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
};

// Lays out the sorted elements [from, to) of a storage as a balanced binary tree; answers the index
// of its top entry. Every node is black: a balanced tree of black nodes keeps the format's rules.
uint32_t BuildSiblingTree(const std::vector<uint32_t>& sorted, size_t from, size_t to, std::vector<OutEntry>& out) {
  if (from >= to) return kNoStream;
  // The upper middle becomes the top: of three elements the second, with one on each side; of two
  // also the second, with the first to its left. Halving the range keeps the depth near the
  // logarithm of the count.
  const size_t middle = from + (to - from) / 2;
  const uint32_t top = sorted[middle];
  out[top].left = BuildSiblingTree(sorted, from, middle, out);
  out[top].right = BuildSiblingTree(sorted, middle + 1, to, out);
  return top;
}

}  // namespace

bool WriteCompoundFile(const CompoundNode& root, uint16_t majorVersion, std::vector<unsigned char>& out) {
  // Everything is planned before a byte is written: the entries, the mini stream, the sector
  // counts, then the FAT. out is first touched once all checks have passed, so false leaves it
  // unchanged.
  if (majorVersion != 3 && majorVersion != 4) return false;
  const unsigned shift = majorVersion == 3 ? 9 : 12;
  const size_t sectorSize = size_t{1} << shift;
  const uint32_t perSector = static_cast<uint32_t>(sectorSize / 4);

  // Directory entries in a breadth-first walk; each storage's elements get a balanced sibling tree.
  std::vector<OutEntry> entries;
  entries.push_back({&root, kRootEntryType});
  for (size_t i = 0; i < entries.size(); ++i) {
    // Refers to the tree's node and not to the list element, so it survives the growth of entries
    // below. The loop counts by index for the same reason.
    const CompoundNode& node = *entries[i].node;
    if (!node.storage) continue;
    std::vector<uint32_t> sorted;
    for (const auto& child : node.children) {
      if (child->name.empty() || child->name.size() > kMaxElementName) return false;
      if (!child->storage && child->data.size() > kMaxStreamSize) return false;
      sorted.push_back(static_cast<uint32_t>(entries.size()));
      entries.push_back({child.get(), child->storage ? kStorageType : kStreamType});
    }
    std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
      return CompareElementNames(entries[a].node->name, entries[b].node->name) < 0;
    });
    // After sorting, equal names are neighbours, so comparing adjacent pairs finds every
    // duplicate, including "Data" beside "DATA".
    for (size_t k = 1; k < sorted.size(); ++k) {
      if (CompareElementNames(entries[sorted[k - 1]].node->name, entries[sorted[k]].node->name) == 0) return false;
    }
    // An empty storage gets kNoStream, as the range is empty.
    entries[i].child = BuildSiblingTree(sorted, 0, sorted.size(), entries);
    if (entries.size() > 0x00FFFFFFu) return false;
  }

  // The mini stream holds the small streams, each from a mini sector boundary.
  std::vector<unsigned char> miniStream;
  std::vector<uint32_t> miniFat;
  for (OutEntry& e : entries) {
    if (e.type != kStreamType) continue;
    const auto& data = e.node->data;
    e.size = data.size();
    if (data.empty() || data.size() >= kMiniStreamCutoff) continue;
    const uint32_t first = static_cast<uint32_t>(miniFat.size());
    const uint32_t count = static_cast<uint32_t>((data.size() + kMiniSectorSize - 1) / kMiniSectorSize);
    // Mini sectors of a stream are consecutive, each naming the next. A stream of 100 bytes takes
    // two: the first points to first + 1 and the second ends the chain.
    for (uint32_t k = 0; k < count; ++k) miniFat.push_back(k + 1 == count ? kEndOfChain : first + k + 1);
    e.start = first;
    miniStream.insert(miniStream.end(), data.begin(), data.end());
    // Pads with zeros to the next boundary, so the mini stream always has exactly 64 bytes for
    // each mini FAT entry.
    miniStream.resize(static_cast<size_t>(miniFat.size()) * kMiniSectorSize, 0);
  }

  auto sectorsFor = [&](uint64_t bytes) { return static_cast<uint64_t>((bytes + sectorSize - 1) / sectorSize); };
  const uint64_t directorySectors = sectorsFor(entries.size() * kEntrySize);
  const uint64_t miniFatSectors = sectorsFor(miniFat.size() * 4ull);
  const uint64_t miniStreamSectors = sectorsFor(miniStream.size());
  uint64_t dataSectors = directorySectors + miniFatSectors + miniStreamSectors;
  for (const OutEntry& e : entries) {
    if (e.type == kStreamType && e.size >= kMiniStreamCutoff) dataSectors += sectorsFor(e.size);
  }
  // The FAT describes itself and the DIFAT sectors too: grow both until they cover everything.
  uint64_t fatSectors = 0, difatSectors = 0;
  // With 128 entries per sector and 128 data sectors, the first round asks for 1 FAT sector; that
  // makes 129 sectors in all, which need 2, and 130 still need 2, so it stops. The counts never
  // shrink from round to round.
  for (;;) {
    const uint64_t total = dataSectors + fatSectors + difatSectors;
    const uint64_t needFat = (total + perSector - 1) / perSector;
    // The header has room for 109 FAT sectors; the 110th calls for a first DIFAT sector, which
    // with 512-byte sectors serves 127 of them.
    const uint64_t needDifat =
        needFat > kHeaderDifatEntries ? (needFat - kHeaderDifatEntries + perSector - 2) / (perSector - 1) : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = needFat;
    difatSectors = needDifat;
  }
  const uint64_t totalSectors = dataSectors + fatSectors + difatSectors;
  // The extra sector is the header. Version 3 files stay below 4 GiB, version 4 files below
  // sixteen times that, and sector numbers have to stay below the marker values.
  if ((totalSectors + 1) * sectorSize > 0xFFFFFFFFull * (majorVersion == 3 ? 1 : 16) || totalSectors >= kMaxRegularSector) {
    return false;
  }

  // Entries past the last sector of the file keep the free marker.
  std::vector<uint32_t> fat(static_cast<size_t>(fatSectors * perSector), kFreeSector);
  uint32_t next = 0;
  // Hands out consecutive sectors and chains them. Three sectors from 7 on give the entries 8, 9
  // and the end marker, and the answer 7.
  auto allocate = [&](uint64_t count) -> uint32_t {
    if (count == 0) return kEndOfChain;
    const uint32_t first = next;
    for (uint64_t k = 0; k < count; ++k) {
      fat[next] = k + 1 == count ? kEndOfChain : next + 1;
      ++next;
    }
    return first;
  };
  // The order of these calls fixes the layout of the file. Together they must take exactly
  // dataSectors, or the FAT and DIFAT sectors marked after them would not match the total the
  // table was sized for.
  const uint32_t firstDirectory = allocate(directorySectors);
  const uint32_t firstMiniFat = allocate(miniFatSectors);
  entries[0].start = allocate(miniStreamSectors);
  entries[0].size = miniStream.size();
  for (OutEntry& e : entries) {
    if (e.type == kStreamType && e.size >= kMiniStreamCutoff) e.start = allocate(sectorsFor(e.size));
  }
  const uint32_t firstFat = next;
  // FAT sectors are marked, not chained; readers find them through the header and the DIFAT. They
  // lie side by side, which the writing below depends on when it computes their numbers from
  // firstFat.
  for (uint64_t k = 0; k < fatSectors; ++k) fat[next++] = kFatSector;
  const uint32_t firstDifat = difatSectors ? next : kEndOfChain;
  for (uint64_t k = 0; k < difatSectors; ++k) fat[next++] = kDifatSector;

  // Zero-filled, so padding, the ends of names and every header field not set below need no
  // writing.
  out.assign(static_cast<size_t>((totalSectors + 1) * sectorSize), 0);
  auto at = [&](uint32_t n) { return out.data() + (static_cast<size_t>(n) + 1) * sectorSize; };
  unsigned char* h = out.data();
  memcpy(h, kSignature, sizeof kSignature);
  Put16(h + 0x18, 0x3E);
  Put16(h + 0x1A, majorVersion);
  Put16(h + 0x1C, 0xFFFE);
  Put16(h + 0x1E, static_cast<uint16_t>(shift));
  Put16(h + 0x20, 6);
  // Only version 4 states the number of directory sectors; version 3 keeps zero here.
  Put32(h + 0x28, majorVersion == 4 ? static_cast<uint32_t>(directorySectors) : 0);
  Put32(h + 0x2C, static_cast<uint32_t>(fatSectors));
  Put32(h + 0x30, firstDirectory);
  Put32(h + 0x38, kMiniStreamCutoff);
  Put32(h + 0x3C, miniFatSectors ? firstMiniFat : kEndOfChain);
  Put32(h + 0x40, static_cast<uint32_t>(miniFatSectors));
  Put32(h + 0x44, firstDifat);
  Put32(h + 0x48, static_cast<uint32_t>(difatSectors));
  for (size_t i = 0; i < kHeaderDifatEntries; ++i) {
    Put32(h + 0x4C + 4 * i, i < fatSectors ? firstFat + static_cast<uint32_t>(i) : kFreeSector);
  }
  // DIFAT sectors: the FAT sectors after the header's 109, each sector ending in the next one.
  for (uint64_t d = 0; d < difatSectors; ++d) {
    unsigned char* s = at(firstDifat + static_cast<uint32_t>(d));
    for (uint32_t i = 0; i + 1 < perSector; ++i) {
      // Continues after the header's 109. With 512-byte sectors the second DIFAT sector, d = 1,
      // starts at 109 + 127 = 236.
      const uint64_t fatIndex = kHeaderDifatEntries + d * (perSector - 1) + i;
      Put32(s + 4 * i, fatIndex < fatSectors ? firstFat + static_cast<uint32_t>(fatIndex) : kFreeSector);
    }
    Put32(s + 4 * (perSector - 1), d + 1 < difatSectors ? firstDifat + static_cast<uint32_t>(d) + 1 : kEndOfChain);
  }
  // One run is enough for the whole table, since its sectors are adjacent and its size is a
  // multiple of perSector.
  for (size_t i = 0; i < fat.size(); ++i) Put32(at(firstFat) + 4 * i, fat[i]);
  for (size_t i = 0; i < miniFatSectors * perSector; ++i) {
    Put32(at(firstMiniFat) + 4 * i, i < miniFat.size() ? miniFat[i] : kFreeSector);
  }
  // The test is needed: without a mini stream the root's start is the end marker, which is no
  // place in the buffer.
  if (!miniStream.empty()) memcpy(at(entries[0].start), miniStream.data(), miniStream.size());
  for (const OutEntry& e : entries) {
    if (e.type == kStreamType && e.size >= kMiniStreamCutoff) memcpy(at(e.start), e.node->data.data(), e.node->data.size());
  }
  unsigned char* directory = at(firstDirectory);
  // Goes through every slot of the directory's sectors, so that the unused ones at the end, with
  // type 0, also get empty links instead of zeros, which would point to the root.
  for (size_t i = 0; i < directorySectors * sectorSize / kEntrySize; ++i) {
    unsigned char* d = directory + i * kEntrySize;
    Put32(d + 68, kNoStream);
    Put32(d + 72, kNoStream);
    Put32(d + 76, kNoStream);
    if (i >= entries.size()) continue;
    const OutEntry& e = entries[i];
    // The root is always written under this fixed name, whatever its node is called.
    const std::u16string name = i == 0 ? std::u16string(u"Root Entry") : e.node->name;
    for (size_t k = 0; k < name.size(); ++k) Put16(d + 2 * k, name[k]);
    // Counted in bytes with the closing zero, as the reader expects: 22 for "Root Entry".
    Put16(d + 64, static_cast<uint16_t>((name.size() + 1) * 2));
    d[66] = e.type;
    d[67] = 1;  // black
    Put32(d + 68, e.left);
    Put32(d + 72, e.right);
    Put32(d + 76, e.child);
    if (e.type != kStreamType) PutGuid(d + 80, e.node->clsid);
    Put32(d + 96, e.node->stateBits);
    // The root and streams carry no creation time; streams no modification time either.
    if (e.type == kStorageType) {
      Put64(d + 100, e.node->creationTime);
      Put64(d + 108, e.node->modifiedTime);
    } else if (e.type == kRootEntryType) {
      Put64(d + 108, e.node->modifiedTime);
    }
    // Without data the start is the end marker, both for an empty stream and for a root without a
    // mini stream; a storage has no data at all and gets 0.
    const bool hasData = e.type == kRootEntryType ? !miniStream.empty() : (e.type == kStreamType && e.size > 0);
    Put32(d + 116, e.type == kStorageType ? 0 : (hasData ? e.start : kEndOfChain));
    Put64(d + 120, e.size);
  }
  return true;
}

}  // namespace QivPlatInternal
