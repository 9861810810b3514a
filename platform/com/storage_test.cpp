// Compound files: what the layer writes is read by other readers (python3-olefile, olecfinfo), what
// other writers make (LibreOffice, gsf) is read by the layer, damaged files fail with storage errors,
// and the share modes of an open storage hold against other processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/storage.h"
#include "plat/sync.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/shell.h"

namespace {

// The comma expression calls PrivatePlaces() while the program's static objects are initialised,
// so it has run before gtest starts the first test. The bool exists only to give that call an
// initialiser to stand in.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// No byte value occurs twice within this GUID, so a swapped or misplaced byte in any field changes
// the text that GuidText makes of it. The same holds for kSubClass.
const GUID kClass = {0x11223344u, 0x5566u, 0x7788u, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
const GUID kSubClass = {0xCAFEF00Du, 0x1234u, 0x5678u, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}};

// Widens byte by byte and decodes no UTF-8, so it is right for ASCII text only. Names and paths
// passed here have to keep to that.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// The inverse of Wide for the names used here. Control characters become visible text, so the one
// character 0x01 turns into the four characters \x01, the form in which the expected listings
// spell it. Units above 0xFF would lose their high byte.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x20) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// What the command writes to either of its outputs.
std::string Shell(const std::string& command, int* status = nullptr) {
  // The redirection is added at the end, so in a chain joined with && it covers the last command
  // only.
  return QivTest::RunShell(command + " 2>&1", status);
}

// The arguments go to the shell as they are, so callers put paths in single quotes. The exit
// status is not returned: when the script fails, its message stands where a listing was expected.
std::string Peer(const std::string& args) {
  return Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py " + args);
}

// 64-bit FNV-1a: the byte is mixed in by XOR before the multiplication, and that order decides the
// result. The text has 16 digits with leading zeros kept, because listings are compared as
// strings. Empty data gives the start value, cbf29ce484222325, which is what the line for s0 ends
// in.
std::string Fnv(const std::vector<unsigned char>& data) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char b : data) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  char text[20];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The first three fields print as numbers and Data4 byte by byte, so kClass reads
// 11223344-5566-7788-99AA-BBCCDDEEFF01. That is 36 characters and fits the buffer with its
// terminator.
std::string GuidText(const GUID& g) {
  char text[40];
  snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
           g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
           g.Data4[7]);
  return text;
}

// Equal arguments give equal bytes, so a test recomputes what it expects and need not keep what it
// wrote. A shorter pattern is a prefix of a longer one with the same seed. The bytes come from
// bits 16 to 23, since the low bits of such a generator repeat after short periods. With seed 0, x
// starts at 1 and becomes 1103527590, so the first byte is 0xC6.
std::vector<unsigned char> Pattern(size_t size, unsigned seed) {
  std::vector<unsigned char> data(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 16);
  }
  return data;
}

// A file that cannot be opened gives an empty vector just as an empty file does, so check the size
// before indexing into the result.
std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}
void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  // The stream is a temporary that dies at the end of this statement. The file is therefore
  // flushed and closed before the caller's next line opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gtest's ASSERT macros need a function returning void, and they leave only this helper: after a
// failure here the calling test goes on.
void PutStream(IStorage* storage, const char16_t* name, const std::vector<unsigned char>& data) {
  IStream* stream = nullptr;
  // STGM_CREATE lets the call replace an element that already has this name, which the tests use
  // to rewrite streams of the sample.
  ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
  ULONG wrote = 0;
  ASSERT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), &wrote), S_OK);
  EXPECT_EQ(wrote, data.size());
  // The stream was opened exclusively, so it is let go here before anyone opens the same element
  // again.
  stream->Release();
}

// An empty vector means either an empty stream or a failed open. Pass result where the two must be
// told apart.
std::vector<unsigned char> GetStream(IStorage* storage, const char16_t* name, HRESULT* result = nullptr) {
  IStream* stream = nullptr;
  const HRESULT opened = storage->OpenStream(name, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream);
  if (result != nullptr) *result = opened;
  if (FAILED(opened)) return {};
  STATSTG stat{};
  // With STATFLAG_NONAME no name is allocated, so there is none to free.
  stream->Stat(&stat, STATFLAG_NONAME);
  std::vector<unsigned char> data(static_cast<size_t>(stat.cbSize.QuadPart));
  ULONG got = 0;
  stream->Read(data.data(), static_cast<ULONG>(data.size()), &got);
  // Cut to what was really read, so a short read shows up as a size that differs from the one in
  // the directory.
  data.resize(got);
  stream->Release();
  return data;
}

// The listing of cfbpeer.py, made from what the layer reads.
void ListInto(IStorage* storage, const std::string& prefix, std::vector<std::string>& lines) {
  // Walks the tree depth first and adds the path so far to each name, which gives lines such as
  // "Sub/big stream 9000" followed by the hash. The order of the lines is left to LayerListing.
  IEnumSTATSTG* elements = nullptr;
  ASSERT_EQ(storage->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG s{};
  // The count pointer may be null only because one element is asked for at a time.
  while (elements->Next(1, &s, nullptr) == S_OK) {
    const std::string name = prefix + Narrow(s.pwcsName);
    if (s.type == STGTY_STREAM) {
      const auto data = GetStream(storage, s.pwcsName);
      // Compares two sources: the size reported by the enumeration and the number of bytes the
      // opened stream delivered.
      EXPECT_EQ(data.size(), s.cbSize.QuadPart);
      lines.push_back(name + " stream " + std::to_string(data.size()) + " " + Fnv(data));
    } else {
      lines.push_back(name + " storage " + GuidText(s.clsid));
      IStorage* sub = nullptr;
      // A sub-storage is opened through its parent, and exclusively, so it is released before the
      // walk moves to the next element.
      ASSERT_EQ(storage->OpenStorage(s.pwcsName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
      ListInto(sub, name + "/", lines);
      sub->Release();
    }
    // The enumerator hands the name over to the caller. It is still needed for the opens above, so
    // it is freed last.
    CoTaskMemFree(s.pwcsName);
  }
  elements->Release();
}

// The result is compared with the peer's text as a whole, so the order of lines matters.
std::string LayerListing(IStorage* root) {
  STATSTG s{};
  EXPECT_EQ(root->Stat(&s, STATFLAG_NONAME), S_OK);
  std::vector<std::string> lines;
  ListInto(root, "", lines);
  // Enumeration follows the format's order, where shorter names come first, so the lines are
  // sorted as plain text here. A blank sorts before a slash, so "Sub storage" stays ahead of
  // "Sub/big". The root class line is put in front afterwards and takes no part in the sort.
  std::sort(lines.begin(), lines.end());
  std::string out = "root class " + GuidText(s.clsid) + "\n";
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// A failed open becomes a text of its own. It cannot equal a real listing, which starts with "root
// class", so a comparison fails and shows the reason.
std::string LayerListing(const std::string& path) {
  IStorage* root = nullptr;
  const HRESULT opened =
      StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root);
  if (FAILED(opened)) return "open failed";
  std::string out = LayerListing(root);
  root->Release();
  return out;
}

// Gives each test a directory of its own, so fixed file names such as bad.cfb cannot meet those of
// another test or of a parallel run.
class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_storage_XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so the pattern has to be a writable
    // array and dir_ can be set only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { Shell("rm -rf '" + dir_ + "'"); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A file of the given version with streams at the edges of the mini stream, a sub-storage with a
  // class, and an element name with a control prefix.
  std::string MakeSample(const std::string& name, uint16_t version) {
    const std::string path = Path(name);
    // The sector size selects the format version: 4096 bytes gives version 4 and 512 bytes gives
    // version 3.
    STGOPTIONS options{1, 0, version == 4 ? 4096u : 512u, nullptr};
    IStorage* root = nullptr;
    // EXPECT is used because this function returns a value, which ASSERT does not allow. The null
    // check below then stops the rest from using a storage that was never made.
    EXPECT_EQ(StgCreateStorageEx(Wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                 STGFMT_DOCFILE, 0, &options, nullptr, IID_IStorage, reinterpret_cast<void**>(&root)),
              S_OK);
    if (root == nullptr) return path;
    root->SetClass(kClass);
    // Seeds count up in the order of the sizes, so s0 has 1, s1 has 2, s4096 has 6 and s70000 has
    // 8. Tests rely on this when they expect Pattern(1, 2) or Pattern(4096, 6); a size inserted in
    // the middle shifts the seeds after it.
    unsigned seed = 1;
    // Mini sectors hold 64 bytes and the mini stream takes streams below 4096 bytes. The sizes lie
    // on both sides of these two limits, with an empty stream and one of 137 sectors of 512 bytes
    // added.
    for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{4095}, size_t{4096}, size_t{4097},
                        size_t{70000}}) {
      PutStream(root, Wide("s" + std::to_string(size)).c_str(), Pattern(size, seed++));
    }
    IStorage* sub = nullptr;
    EXPECT_EQ(root->CreateStorage(u"Sub", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub), S_OK);
    sub->SetClass(kSubClass);
    PutStream(sub, u"\x01Ole10Native", Pattern(300, 77));
    PutStream(sub, u"big", Pattern(9000, 78));
    // The sub-storage goes before the root is committed, so its elements are complete when the
    // file is written.
    sub->Release();
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();
    return path;
  }

  // Has no slash at its end; Path adds it.
  std::string dir_;
};

// ---- writing and reading ----

TEST_F(Storage, WrittenFilesOfBothSectorSizesPassThePeers) {
  for (uint16_t version : {uint16_t{3}, uint16_t{4}}) {
    SCOPED_TRACE(version);
    const std::string path = MakeSample("v" + std::to_string(version) + ".cfb", version);
    const auto bytes = ReadFileBytes(path);
    // The fixed offsets read below lie within the 512-byte header, so a missing or cut file has to
    // stop the test here.
    ASSERT_GE(bytes.size(), 512u);
    EXPECT_EQ(bytes[0x1A], version);
    // The field at 0x1E is the sector size as a power of two: 2 to the 9th is 512, 2 to the 12th
    // is 4096.
    EXPECT_EQ(bytes[0x1E], version == 4 ? 12 : 9);
    int status = -1;
    const std::string info = Shell("olecfinfo '" + path + "'", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find(version == 4 ? "Sector size\t\t: 4096" : "Sector size\t\t: 512"), std::string::npos) << info;
    const std::string listing = LayerListing(path);
    EXPECT_EQ(Peer("list '" + path + "'"), listing);
    EXPECT_NE(listing.find("root class " + GuidText(kClass)), std::string::npos);
    EXPECT_NE(listing.find("Sub storage " + GuidText(kSubClass)), std::string::npos);
    EXPECT_NE(listing.find("s4096 stream 4096 " + Fnv(Pattern(4096, 6))), std::string::npos) << listing;
    // The doubled backslash is meant: the listing holds the escaped text made by Narrow, not the
    // control character itself.
    EXPECT_NE(listing.find("Sub/\\x01Ole10Native stream 300"), std::string::npos) << listing;
  }
}

// Rewriting moves a stream that grows past the cutoff out of the mini stream and one that shrinks
// below it into the mini stream; both readers see the new contents.
TEST_F(Storage, StreamsCrossingTheMiniStreamCutoffRoundTrip) {
  const std::string path = MakeSample("cross.cfb", 3);
  IStorage* root = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
  // Replaces 4095 bytes with 4097, which takes the stream over the limit of 4096 and into ordinary
  // sectors.
  PutStream(root, u"s4095", Pattern(4097, 90));
  IStream* stream = nullptr;
  ASSERT_EQ(root->OpenStream(u"s4096", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  ULARGE_INTEGER size;
  size.QuadPart = 4000;
  // The other direction goes through SetSize on the existing stream: 4096 bytes, held in ordinary
  // sectors, are cut to 4000, which belong in the mini stream. The bytes that remain must be
  // carried over.
  ASSERT_EQ(stream->SetSize(size), S_OK);
  stream->Release();
  root->Release();  // direct mode: written as the last reference goes

  // What should be left is the first 4000 bytes of the sample's own s4096, which was made with
  // seed 6.
  auto shrunk = Pattern(4096, 6);
  shrunk.resize(4000);
  const std::string listing = Peer("list '" + path + "'");
  EXPECT_NE(listing.find("s4095 stream 4097 " + Fnv(Pattern(4097, 90))), std::string::npos) << listing;
  EXPECT_NE(listing.find("s4096 stream 4000 " + Fnv(shrunk)), std::string::npos) << listing;
  EXPECT_EQ(LayerListing(path), listing);
}

// More FAT sectors than the header's 109 slots: the rest is listed in DIFAT sectors.
TEST_F(Storage, AFileBeyondTheHeaderFatSlotsGrowsDifatSectors) {
  const std::string path = Path("large.cfb");
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root), S_OK);
  // 109 FAT sectors of 128 entries cover 13952 sectors of 512 bytes: about 7 MB.
  const auto big = Pattern(8u << 20, 5);
  // 8 MB are 16384 sectors, which alone need 128 FAT sectors. That is 19 more than the header can
  // list, so at least one DIFAT sector has to follow.
  PutStream(root, u"big", big);
  PutStream(root, u"small", Pattern(100, 6));
  root->Release();
  const auto bytes = ReadFileBytes(path);
  ASSERT_GT(bytes.size(), 0x4Cu);
  // Reads the low 16 bits of the DIFAT sector count at 0x48, which is ample for a file of this
  // size.
  const uint32_t difatSectors = bytes[0x48] | bytes[0x49] << 8;
  EXPECT_GE(difatSectors, 1u);
  EXPECT_NE(Peer("list '" + path + "'").find("big stream " + std::to_string(big.size()) + " " + Fnv(big)),
            std::string::npos);
  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
  EXPECT_TRUE(GetStream(root, u"big") == big);
  root->Release();
}

TEST_F(Storage, FilesOfOtherWritersOpen) {
  // A Word document of LibreOffice.
  const std::string doc = QIV_SOURCE_DIR "/platform/testing/data/storage/userprops.doc";
  // The open is for reading and denies writers, so the document in the source tree stays
  // unchanged.
  const std::string listing = LayerListing(doc);
  EXPECT_EQ(Peer("list '" + doc + "'"), listing);
  EXPECT_NE(listing.find("WordDocument stream"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\\x05DocumentSummaryInformation stream"), std::string::npos) << listing;

  // A file of gsf, with a stream on each side of the cutoff.
  WriteFileBytes(Path("small.bin"), Pattern(1000, 1));
  WriteFileBytes(Path("large.bin"), Pattern(20000, 2));
  int status = -1;
  // Changing into the directory first lets the inputs be given as bare names, and gsf then names
  // the elements small.bin and large.bin, as they are opened below.
  const std::string made = Shell("cd '" + dir_ + "' && gsf createole gsf.ole small.bin large.bin", &status);
  ASSERT_EQ(status, 0) << made;
  IStorage* root = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(Path("gsf.ole")).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            S_OK);
  EXPECT_TRUE(GetStream(root, u"small.bin") == Pattern(1000, 1));
  EXPECT_TRUE(GetStream(root, u"large.bin") == Pattern(20000, 2));
  root->Release();
}

// A copy written by the layer is still the document it copies: msoffcrypto-tool decrypts the copy of
// a LibreOffice document saved with the password "secret" as it decrypts the original.
TEST_F(Storage, ACopyOfAnEncryptedDocumentDecryptsAsTheOriginal) {
  const std::string doc = QIV_SOURCE_DIR "/platform/testing/data/storage/encrypted.doc";
  IStorage* source = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(doc).c_str(), nullptr, STGM_READ | STGM_TRANSACTED | STGM_SHARE_DENY_WRITE, nullptr, 0,
                           &source),
            S_OK);
  IStorage* target = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(Path("copy.doc")).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             &target),
            S_OK);
  // Zero interfaces and no name list mean that nothing is left out.
  ASSERT_EQ(source->CopyTo(0, nullptr, nullptr, target), S_OK);
  ASSERT_EQ(target->Commit(STGC_DEFAULT), S_OK);
  // The copy is committed and released before other programs read it, as it is held exclusively
  // until then.
  target->Release();
  source->Release();
  // The encrypted contents have to match first. The decryption below then shows that a program
  // which needs the document's own structure accepts the copy too.
  EXPECT_EQ(Peer("list '" + Path("copy.doc") + "'"), Peer("list '" + doc + "'"));
  int status = -1;
  std::string out = Shell("msoffcrypto-tool -p secret '" + doc + "' '" + Path("plain.doc") + "'", &status);
  ASSERT_EQ(status, 0) << out;
  out = Shell("msoffcrypto-tool -p secret '" + Path("copy.doc") + "' '" + Path("plain-copy.doc") + "'", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string plain = Peer("list '" + Path("plain.doc") + "'");
  EXPECT_EQ(Peer("list '" + Path("plain-copy.doc") + "'"), plain);
  EXPECT_NE(plain, Peer("list '" + doc + "'"));  // decrypted indeed
  EXPECT_EQ(LayerListing(Path("plain-copy.doc")), plain);
}

TEST_F(Storage, CopyToLeavesOutExactlyTheExcludedElements) {
  const std::string path = Path("pres.cfb");
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root), S_OK);
  unsigned seed = 0;
  for (const char16_t* name : {u"\x02OlePres000", u"\x02OlePres001", u"\x02OlePres002", u"\x02OlePres003",
                               u"\x01CompObj", u"Contents"}) {
    // Each stream differs in size and contents, from 50 bytes with seed 0 to 55 bytes with seed 5,
    // so a mix-up between elements would change the listing.
    PutStream(root, name, Pattern(50 + seed, seed));
    ++seed;
  }
  IStorage* sub = nullptr;
  ASSERT_EQ(root->CreateStorage(u"Inner", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub), S_OK);
  // Bears the same name as an excluded element but one level down, to show that the name list
  // applies to the top level only.
  PutStream(sub, u"\x02OlePres000", Pattern(10, 3));
  sub->Release();

  OLECHAR pres0[] = u"\x02OlePres000";
  OLECHAR pres1[] = u"\x02olepres001";  // names compare without regard to case
  OLECHAR pres2[] = u"\x02OlePres002";
  // The name list has no count, so the null pointer at its end is what stops the reading.
  OLECHAR* exclude[] = {pres0, pres1, pres2, nullptr};
  IStorage* target = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(Path("out.cfb")).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             &target),
            S_OK);
  ASSERT_EQ(root->CopyTo(0, nullptr, exclude, target), S_OK);
  target->Release();
  // Both storages are in direct mode and are written as they are released, which must happen
  // before the peer lists the two files.
  root->Release();

  std::string expected;
  // The expected text is the peer's listing of the source without the excluded lines, so classes,
  // sizes and hashes of the rest are checked as well.
  for (const std::string& line : [&] {
         std::vector<std::string> kept;
         std::istringstream all(Peer("list '" + path + "'"));
         for (std::string l; std::getline(all, l);) {
           // The match is tied to the start of the line, so "Inner/\x02OlePres000" is kept. The
           // blank after the name keeps a longer name with the same beginning from matching.
           if (l.rfind("\\x02OlePres000 ", 0) == 0 || l.rfind("\\x02OlePres001 ", 0) == 0 ||
               l.rfind("\\x02OlePres002 ", 0) == 0) {
             continue;
           }
           kept.push_back(l);
         }
         return kept;
       }()) {
    expected += line + "\n";
  }
  const std::string copied = Peer("list '" + Path("out.cfb") + "'");
  EXPECT_EQ(copied, expected);
  EXPECT_NE(copied.find("Inner/\\x02OlePres000"), std::string::npos);
  EXPECT_NE(copied.find("\\x02OlePres003"), std::string::npos);

  // Excluding an interface leaves out every element of that kind.
  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root), S_OK);
  ASSERT_EQ(StgCreateDocfile(Wide(Path("streams.cfb")).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                             &target),
            S_OK);
  // The first argument counts the interfaces in the list. Excluding IID_IStorage drops Inner with
  // its contents, while the streams of the root are copied.
  ASSERT_EQ(root->CopyTo(1, &IID_IStorage, nullptr, target), S_OK);
  target->Release();
  root->Release();
  const std::string streamsOnly = Peer("list '" + Path("streams.cfb") + "'");

  // Not into itself, nor into one of its own storages.
  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &root), S_OK);
  ASSERT_EQ(root->OpenStorage(u"Inner", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &sub), S_OK);
  EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, root), STG_E_ACCESSDENIED);
  // Inner lies inside the source, so the copy would change the tree it is reading.
  EXPECT_EQ(root->CopyTo(0, nullptr, nullptr, sub), STG_E_ACCESSDENIED);
  // The other way round is a plain copy.
  EXPECT_EQ(sub->CopyTo(0, nullptr, nullptr, root), S_OK);
  sub->Release();
  root->Release();
  EXPECT_EQ(streamsOnly.find("Inner"), std::string::npos);
  EXPECT_NE(streamsOnly.find("Contents stream"), std::string::npos);
}

TEST_F(Storage, ElementsAreCreatedEnumeratedRenamedAndDestroyed) {
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(Path("e.cfb")).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            S_OK);
  PutStream(root, u"bb", Pattern(5, 1));
  PutStream(root, u"a", Pattern(6, 2));
  PutStream(root, u"C", Pattern(7, 3));
  IStream* stream = nullptr;
  // Differs from the existing "a" only in case, and without STGM_CREATE an element is not
  // replaced. The failed call has to leave the pointer null.
  EXPECT_EQ(root->CreateStream(u"A", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(stream, nullptr);
  // The empty name, the four forbidden characters, and a name of 32 characters. The directory's
  // name field has room for 32 units including the terminator, so 31 is the longest that fits.
  for (const char16_t* bad : {u"", u"a/b", u"a\\b", u"a:b", u"a!b", u"12345678901234567890123456789012"}) {
    EXPECT_EQ(root->CreateStream(bad, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), STG_E_INVALIDNAME)
        << Narrow(bad);
  }
  EXPECT_EQ(root->OpenStream(u"missing", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), STG_E_FILENOTFOUND);
  // The new name collides with "C", again without regard to case. The failed rename leaves "bb" in
  // place, as the next line needs it.
  EXPECT_EQ(root->RenameElement(u"bb", u"c"), STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(root->RenameElement(u"bb", u"zz"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"C"), S_OK);
  EXPECT_EQ(root->DestroyElement(u"C"), STG_E_FILENOTFOUND);

  // The format's order: shorter names first.
  IEnumSTATSTG* elements = nullptr;
  ASSERT_EQ(root->EnumElements(0, nullptr, 0, &elements), S_OK);
  STATSTG s[4]{};
  ULONG got = 0;
  // Four elements are asked for and two are left, "a" and the renamed "zz". S_FALSE reports the
  // short count, but the two entries returned are valid and their names have to be freed.
  EXPECT_EQ(elements->Next(4, s, &got), S_FALSE);
  ASSERT_EQ(got, 2u);
  EXPECT_EQ(std::u16string(s[0].pwcsName), u"a");
  EXPECT_EQ(s[0].cbSize.QuadPart, 6u);
  EXPECT_EQ(std::u16string(s[1].pwcsName), u"zz");
  for (ULONG i = 0; i < got; ++i) CoTaskMemFree(s[i].pwcsName);
  elements->Release();
  // Renaming changes the name only: the contents are those written as "bb", and they are found
  // under another case of the new name.
  EXPECT_TRUE(GetStream(root, u"ZZ") == Pattern(5, 1));

  // A stream destroyed while open reads as reverted.
  ASSERT_EQ(root->OpenStream(u"a", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  ASSERT_EQ(root->DestroyElement(u"a"), S_OK);
  unsigned char byte;
  EXPECT_EQ(stream->Read(&byte, 1, nullptr), STG_E_REVERTED);
  stream->Release();
  root->Release();

  // Opened for reading only, nothing can be changed.
  ASSERT_EQ(StgOpenStorage(Wide(Path("e.cfb")).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            S_OK);
  EXPECT_EQ(root->CreateStream(u"new", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->OpenStream(u"zz", nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stream), STG_E_ACCESSDENIED);
  EXPECT_EQ(root->DestroyElement(u"zz"), STG_E_ACCESSDENIED);
  // Reading through a read-only root still works, but the stream obtained that way refuses to be
  // written.
  ASSERT_EQ(root->OpenStream(u"zz", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
  stream->Release();
  root->Release();
}

TEST_F(Storage, StreamsSeekReadWriteAndClone) {
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(Path("s.cfb")).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            S_OK);
  IStream* stream = nullptr;
  ASSERT_EQ(root->CreateStream(u"x", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
  // Writes 11 bytes. The single byte written later at offset 20 makes the size 21 and leaves
  // offsets 11 to 19 as the gap.
  ASSERT_EQ(stream->Write("hello world", 11, nullptr), S_OK);
  LARGE_INTEGER move;
  move.QuadPart = 20;
  ULARGE_INTEGER at;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);  // past the end: the gap reads as zeros
  move.QuadPart = -21;
  // Counted from the end, 21 - 21 is 0, so this lands exactly on the start.
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 0u);
  move.QuadPart = -1;
  // A target before the start is refused and the position stays at 0, which the clone's read from
  // the beginning depends on.
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), STG_E_INVALIDFUNCTION);
  IStream* clone = nullptr;
  // The clone takes over the current position and then moves on its own.
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  char text[32] = {};
  ULONG got = 0;
  // Fewer bytes than asked for still count as success: 32 are requested, 21 arrive. The second
  // read, at the end, succeeds too and delivers none, so callers have to look at the count.
  ASSERT_EQ(clone->Read(text, sizeof text, &got), S_OK);
  EXPECT_EQ(got, 21u);
  EXPECT_EQ(std::string(text, 11), "hello world");
  EXPECT_EQ(text[15], 0);
  EXPECT_EQ(text[20], '!');
  EXPECT_EQ(clone->Read(text, sizeof text, &got), S_OK);
  EXPECT_EQ(got, 0u);
  clone->Release();
  stream->Release();
  root->Release();
}

// ---- open modes ----

TEST_F(Storage, StorageFilesAreToldApart) {
  MakeSample("yes.cfb", 3);
  WriteFileBytes(Path("text.txt"), std::vector<unsigned char>(1000, 'x'));
  auto shortFile = ReadFileBytes(Path("yes.cfb"));
  // The signature at the start survives the cut, so this file is refused for its length and not
  // for its first bytes.
  shortFile.resize(100);
  WriteFileBytes(Path("short.cfb"), shortFile);
  EXPECT_EQ(StgIsStorageFile(Wide(Path("yes.cfb")).c_str()), S_OK);
  EXPECT_EQ(StgIsStorageFile(Wide(Path("text.txt")).c_str()), S_FALSE);
  EXPECT_EQ(StgIsStorageFile(Wide(Path("short.cfb")).c_str()), S_FALSE);
  // A file that is not there is an error, while S_FALSE means that it was read and is something
  // else.
  EXPECT_EQ(StgIsStorageFile(Wide(Path("none.cfb")).c_str()), STG_E_FILENOTFOUND);

  void* object = nullptr;
  // STG_E_FILEALREADYEXISTS is the code for a file that exists but holds no storage. The first
  // damaged cases further down expect it as well.
  EXPECT_EQ(StgOpenStorageEx(Wide(Path("text.txt")).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_ANY, 0, nullptr,
                             nullptr, IID_IPropertySetStorage, &object),
            STG_E_FILEALREADYEXISTS);
  EXPECT_EQ(object, nullptr);
  // STGFMT_FILE does not go with a compound file's IStorage, so the arguments are refused although
  // the file itself is sound.
  EXPECT_EQ(StgOpenStorageEx(Wide(Path("yes.cfb")).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_FILE, 0, nullptr,
                             nullptr, IID_IStorage, &object),
            STG_E_INVALIDPARAMETER);
  ASSERT_EQ(StgOpenStorageEx(Wide(Path("yes.cfb")).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_ANY, 0, nullptr,
                             nullptr, IID_IPropertySetStorage, &object),
            S_OK);
  static_cast<IPropertySetStorage*>(object)->Release();
  IStorage* root = nullptr;
  // Without STGM_CREATE an existing file is not overwritten.
  EXPECT_EQ(StgCreateDocfile(Wide(Path("yes.cfb")).c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            STG_E_FILEALREADYEXISTS);
  // A null name is refused and not taken as a request for a temporary file.
  EXPECT_EQ(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root), STG_E_INVALIDNAME);
  EXPECT_EQ(StgOpenStorage(Wide(Path("none.cfb")).c_str(), nullptr, STGM_READ, nullptr, 0, &root), STG_E_FILENOTFOUND);
}

TEST_F(Storage, ATransactedOpenIsASnapshotAndWritesOnlyOnCommit) {
  const std::string path = MakeSample("t.cfb", 3);
  const auto before = ReadFileBytes(path);
  IStorage* snapshot = nullptr;
  // Has to be opened before the writers, so that it holds the state before their commit. Denying
  // nothing lets them open the same file meanwhile.
  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READ | STGM_TRANSACTED | STGM_SHARE_DENY_NONE, nullptr, 0,
                           &snapshot),
            S_OK);

  IStorage* writer = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READWRITE | STGM_TRANSACTED | STGM_SHARE_DENY_NONE, nullptr,
                           0, &writer),
            S_OK);
  PutStream(writer, u"s1", Pattern(10, 50));
  ASSERT_EQ(writer->Revert(), S_OK);
  // Revert brings back the sample's single byte of s1, and the storage stays usable for the next
  // write.
  EXPECT_TRUE(GetStream(writer, u"s1") == Pattern(1, 2));
  PutStream(writer, u"s1", Pattern(10, 51));
  writer->Release();  // transacted: what was not committed is dropped
  // Neither the reverted nor the dropped change may touch the file, so the comparison covers every
  // byte of it.
  EXPECT_TRUE(ReadFileBytes(path) == before);

  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READWRITE | STGM_TRANSACTED | STGM_SHARE_DENY_NONE, nullptr,
                           0, &writer),
            S_OK);
  PutStream(writer, u"s1", Pattern(10, 52));
  ASSERT_EQ(writer->Commit(STGC_DEFAULT), S_OK);
  writer->Release();
  EXPECT_FALSE(ReadFileBytes(path) == before);

  // The snapshot still reads the file as it was opened.
  EXPECT_TRUE(GetStream(snapshot, u"s1") == Pattern(1, 2));
  snapshot->Release();
  IStorage* again = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &again), S_OK);
  EXPECT_TRUE(GetStream(again, u"s1") == Pattern(10, 52));
  again->Release();
}

// Another process's opens are judged by the storage's share mode, as for any open file.
TEST_F(Storage, ShareModesHoldAgainstOtherProcesses) {
  const std::string path = MakeSample("shared.cfb", 3);
  const std::u16string name = Wide(path);
  // Opens the file in a forked process, returning 0 when it opens, otherwise the low byte of the
  // error, and -1 if the child did not exit normally. An exit status has eight bits;
  // ERROR_SHARING_VIOLATION is 32 and fits. The child shares reading and writing, so a refusal
  // comes from what the parent holds. _exit keeps it from running the test program's exit
  // handlers, and its handle ends with it.
  auto childOpen = [&](DWORD access) {
    const pid_t child = fork();
    if (child == 0) {
      const HANDLE file = CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      _exit(file == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError() & 0xFF) : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The same for a storage. STG_E_SHAREVIOLATION is turned into 32 so that both helpers are
  // compared with ERROR_SHARING_VIOLATION; 1 stands for any other failure.
  auto childStorage = [&](DWORD mode) {
    const pid_t child = fork();
    if (child == 0) {
      IStorage* root = nullptr;
      const HRESULT opened = StgOpenStorage(name.c_str(), nullptr, mode, nullptr, 0, &root);
      _exit(opened == S_OK ? 0 : opened == STG_E_SHAREVIOLATION ? 32 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  IStorage* reader = nullptr;
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &reader), S_OK);
  // The reader denies writers, so asking for write access fails although the child itself would
  // share everything.
  EXPECT_EQ(childOpen(GENERIC_READ | GENERIC_WRITE), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(childOpen(GENERIC_READ), 0);
  EXPECT_EQ(childStorage(STGM_READWRITE | STGM_SHARE_EXCLUSIVE), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(childStorage(STGM_READ | STGM_SHARE_DENY_NONE), 0);
  // Two readers that both deny writing get along, as neither asks for what the other denies.
  EXPECT_EQ(childStorage(STGM_READ | STGM_SHARE_DENY_WRITE), 0);
  reader->Release();
  // The same request that failed above succeeds now, so it was the open storage that held the
  // file.
  EXPECT_EQ(childOpen(GENERIC_READ | GENERIC_WRITE), 0);

  // The property sets of a file opened for reading hold it the same way, until the last of them goes.
  void* object = nullptr;
  ASSERT_EQ(StgOpenStorageEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, STGFMT_ANY, 0, nullptr, nullptr,
                             IID_IPropertySetStorage, &object),
            S_OK);
  auto* sets = static_cast<IPropertySetStorage*>(object);
  IPropertyStorage* set = nullptr;
  // Creating a set would change the file, so even STGM_CREATE is refused when the file was opened
  // for reading.
  ASSERT_EQ(sets->Create(FMTID_SummaryInformation, nullptr, 0, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, &set),
            STG_E_ACCESSDENIED);
  EXPECT_EQ(childOpen(GENERIC_READ | GENERIC_WRITE), ERROR_SHARING_VIOLATION);
  // No storage pointer is held here: the property set interface alone keeps the file open, and
  // releasing it frees the file.
  sets->Release();
  EXPECT_EQ(childOpen(GENERIC_READ | GENERIC_WRITE), 0);

  IStorage* owner = nullptr;
  ASSERT_EQ(StgOpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &owner), S_OK);
  // An exclusive storage denies reading too, unlike the reader above.
  EXPECT_EQ(childOpen(GENERIC_READ), ERROR_SHARING_VIOLATION);
  owner->Release();
  EXPECT_EQ(childOpen(GENERIC_READ), 0);
}

// ---- damaged files ----

uint32_t Get32(const std::vector<unsigned char>& b, size_t at) {
  // Little-endian, lowest byte first. The caller makes sure that four bytes are there. The top
  // byte is cast before the shift because a value of 0x80 or more would not fit an int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Overwrites four bytes in place and never changes the length, so offsets computed from the good
// file stay valid.
void Set32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

TEST_F(Storage, DamagedFilesFailWithStorageErrors) {
  const std::string path = MakeSample("good.cfb", 3);
  const auto good = ReadFileBytes(path);
  const size_t sector = 512;
  // The header fills the first 512 bytes, so sector 0 starts at offset 512 and sector n at (n + 1)
  // * 512.
  auto sectorAt = [&](uint32_t n) { return (static_cast<size_t>(n) + 1) * sector; };
  // The header keeps the first directory sector at 0x30 and, from 0x4C on, the list of FAT
  // sectors.
  const uint32_t directory = Get32(good, 0x30);
  const size_t dir = sectorAt(directory);
  const uint32_t firstFat = Get32(good, 0x4C);
  // Directory entries in the order the writer lays them out: root, then the root's elements sorted.
  auto entryNamed = [&](const std::u16string& name) -> size_t {
    // Covers 16 entries of 128 bytes, that is four sectors, taken as lying one after another. The
    // sample needs 12: the root, its eight streams, Sub and the two streams in it. A larger sample
    // could outgrow this range.
    for (size_t e = 0; e < sector / 128 * 4; ++e) {
      const size_t at = dir + 128 * e;
      if (at + 128 > good.size()) break;
      std::u16string n;
      // Takes the low byte of each UTF-16 unit, which is enough for the ASCII names looked up
      // here.
      for (size_t k = 0; k < 32 && good[at + 2 * k] != 0; ++k) n.push_back(good[at + 2 * k]);
      if (n == name) return at;
    }
    // Zero can serve as "not found" because the header lies at that offset, never an entry.
    return 0;
  };
  const size_t big = entryNamed(u"s70000");
  const size_t small = entryNamed(u"s1");
  ASSERT_NE(big, 0u);
  ASSERT_NE(small, 0u);
  // Within an entry the first sector stands at 116 and the size at 120. The links to the left,
  // right and child entries are at 68, 72 and 76.
  const uint32_t bigStart = Get32(good, big + 116);

  // The damage function changes a copy of the good file in place, and expected is the exact code
  // the open has to give.
  struct Case {
    const char* what;
    std::function<void(std::vector<unsigned char>&)> damage;
    HRESULT expected;
  };
  // The codes fall into three groups: not recognised as a storage, a header that cannot be right,
  // and damage in the structure behind it. A FAT entry has four bytes, so the link of sector n is
  // at 4 * n in the first FAT sector as long as n is below 128, which bigStart has to meet.
  // Offsets are taken from the good file, which the copies match until they are damaged.
  const std::vector<Case> cases = {
      {"cut in the header", [](auto& b) { b.resize(300); }, STG_E_FILEALREADYEXISTS},
      {"no signature", [](auto& b) { b[0] = 0; }, STG_E_FILEALREADYEXISTS},
      {"big-endian mark", [](auto& b) { b[0x1C] = 0xFF, b[0x1D] = 0xFE; }, STG_E_INVALIDHEADER},
      {"sector shift of version 4 in version 3", [](auto& b) { b[0x1E] = 12; }, STG_E_INVALIDHEADER},
      {"mini sector shift", [](auto& b) { b[0x20] = 7; }, STG_E_INVALIDHEADER},
      {"more FAT sectors than the file has", [](auto& b) { Set32(b, 0x2C, 0x01000000); }, STG_E_INVALIDHEADER},
      {"FAT sector outside the file", [](auto& b) { Set32(b, 0x4C, 0x00FFFFFF); }, STG_E_DOCFILECORRUPT},
      {"DIFAT sectors promised but none there",
       [](auto& b) {
         // 110 is one more than the header's 109 slots, and with no DIFAT sectors the last FAT
         // sector is listed nowhere.
         Set32(b, 0x2C, 110);
         Set32(b, 0x48, 0);
       },
       STG_E_DOCFILECORRUPT},
      {"directory outside the file", [](auto& b) { Set32(b, 0x30, 0x00100000); }, STG_E_DOCFILECORRUPT},
      {"stream chain looping on itself",
       [&](auto& b) { Set32(b, sectorAt(firstFat) + 4 * bigStart, bigStart); }, STG_E_DOCFILECORRUPT},
      {"stream chain into the FAT", [&](auto& b) { Set32(b, sectorAt(firstFat) + 4 * bigStart, firstFat); },
       STG_E_DOCFILECORRUPT},
      {"stream chain ending early", [&](auto& b) { Set32(b, sectorAt(firstFat) + 4 * bigStart, 0xFFFFFFFEu); },
       STG_E_DOCFILECORRUPT},
      {"two streams sharing sectors", [&](auto& b) { Set32(b, entryNamed(u"s4097") + 116, bigStart); },
       STG_E_DOCFILECORRUPT},
      {"stream larger than the file", [&](auto& b) { Set32(b, big + 120, 0x7FFFFFF0u); }, STG_E_DOCFILECORRUPT},
      {"small stream beyond the mini stream", [&](auto& b) { Set32(b, small + 116, 5000); }, STG_E_DOCFILECORRUPT},
      {"sibling link to itself", [&](auto& b) { Set32(b, small + 68, static_cast<uint32_t>((small - dir) / 128)); },
       STG_E_DOCFILECORRUPT},
      {"child link back to the root", [&](auto& b) { Set32(b, entryNamed(u"Sub") + 76, 0); }, STG_E_DOCFILECORRUPT},
      {"link beyond the directory", [&](auto& b) { Set32(b, small + 72, 100000); }, STG_E_DOCFILECORRUPT},
      {"link into another storage",
       [&](auto& b) { Set32(b, small + 72, static_cast<uint32_t>((entryNamed(u"big") - dir) / 128)); },
       STG_E_DOCFILECORRUPT},
      {"name longer than its field", [&](auto& b) { b[small + 64] = 80; }, STG_E_DOCFILECORRUPT},
      {"root entry not a root", [&](auto& b) { b[dir + 66] = 1; }, STG_E_DOCFILECORRUPT},
      {"file cut inside the big stream", [&](auto& b) { b.resize(sectorAt(bigStart) + 100); }, STG_E_DOCFILECORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the good bytes again, so damage does not add up from case to case.
    auto bytes = good;
    c.damage(bytes);
    WriteFileBytes(Path("bad.cfb"), bytes);
    IStorage* root = nullptr;
    // EXPECT lets the remaining cases run after a failure, and the trace names the case. A failed
    // open also has to leave the pointer null.
    EXPECT_EQ(StgOpenStorage(Wide(Path("bad.cfb")).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
              c.expected);
    EXPECT_EQ(root, nullptr);
    if (root != nullptr) root->Release();
  }
  // The unchanged bytes still open: the cases above fail for their damage alone.
  WriteFileBytes(Path("bad.cfb"), good);
  IStorage* root = nullptr;
  ASSERT_EQ(StgOpenStorage(Wide(Path("bad.cfb")).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, &root),
            S_OK);
  root->Release();
}

}  // namespace
