// Byte copies between files and streams, and rewritten copies of compound files: what is left out,
// files held open by another process, and files that are no compound files. olefile lists what the
// copies hold, stream by stream.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qiv/etc/tp/QivTP.h"
#include "qiv/gui/base/testing/fileholder.h"
#include "qiv/gui/base/testing/tempfiles.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace {

namespace fs = std::filesystem;

std::string Pattern(size_t size, unsigned seed) {
  std::string data(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : data) {
    x = x * 1103515245u + 12345u;
    b = static_cast<char>(x >> 16);
  }
  return data;
}

class StorageCopy : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // A temporary directory of the test's own shows that nothing is left behind in it.
    fs::create_directories(Path("temp"));
    QivGuiBase::SetTempDirectory(QivGuiBase::Directory(Path("temp").c_str()).GetName());
  }

  static std::u16string Wide(const std::string& path) { return std::u16string(WideStr(path.c_str()).GetStr()); }

  static void PutStream(IStorage* storage, const char16_t* name, const std::string& data) {
    IStream* stream = nullptr;
    ASSERT_EQ(storage->CreateStream(name, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream), S_OK);
    ULONG wrote = 0;
    ASSERT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), &wrote), S_OK);
    stream->Release();
  }

  // An embedded object's file: its native data, four cached pictures and a storage of its own that
  // has a picture too.
  std::string MakeObjectFile(const std::string& name) {
    const std::string path = Path(name);
    IStorage* root = nullptr;
    EXPECT_EQ(StgCreateDocfile(Wide(path).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
              S_OK);
    if (root == nullptr) return path;
    PutStream(root, u"\x01Ole10Native", Pattern(5000, 1));
    PutStream(root, u"\x02OlePres000", Pattern(3000, 2));
    PutStream(root, u"\x02OlePres001", Pattern(9000, 3));
    PutStream(root, u"\x02OlePres002", Pattern(10, 4));
    PutStream(root, u"\x02OlePres003", Pattern(20, 5));
    PutStream(root, u"OlePres000", Pattern(30, 6));
    PutStream(root, u"\x01" u"CompObj", Pattern(76, 7));
    IStorage* sub = nullptr;
    EXPECT_EQ(root->CreateStorage(u"Embedded", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &sub), S_OK);
    PutStream(sub, u"\x02OlePres000", Pattern(700, 8));
    PutStream(sub, u"Contents", Pattern(4100, 9));
    sub->Release();
    EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    root->Release();
    return path;
  }

  static std::string Listing(const std::string& path) {
    return Shell("/usr/bin/python3 " QIV_SOURCE_DIR "/platform/testing/cfbpeer.py list '" + path + "'");
  }
  // The listing without the lines of the given top-level elements.
  static std::string Without(const std::string& listing, const std::vector<std::string>& names) {
    std::string out;
    size_t at = 0;
    for (size_t end; (end = listing.find('\n', at)) != std::string::npos; at = end + 1) {
      const std::string line = listing.substr(at, end - at + 1);
      bool dropped = false;
      for (const auto& name : names) dropped = dropped || line.rfind(name + " ", 0) == 0;
      if (!dropped) out += line;
    }
    return out;
  }
  std::vector<std::string> TempContent() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Path("temp"))) names.push_back(entry.path().filename().string());
    return names;
  }
};

const std::vector<std::string> kPictures = {"\\x02OlePres000", "\\x02OlePres001", "\\x02OlePres002"};

TEST_F(StorageCopy, TheCopyLeavesOutTheThreeCachedPicturesAndNothingElse) {
  const std::string source = MakeObjectFile("object.bin");
  const std::string original = Read(source);
  const std::string listing = Listing(source);
  for (const auto& name : kPictures) ASSERT_NE(listing.find(name + " stream"), std::string::npos) << listing;
  Put(Path("copy.bin"), "an older file that the copy replaces");

  EXPECT_TRUE(QivTP::StructuredCopy(File(source.c_str()), File(Path("copy.bin").c_str()), false));
  EXPECT_EQ(Listing(Path("copy.bin")), Without(listing, kPictures));
  // The storage's own picture, the fourth one and the name without the mark stay.
  EXPECT_NE(Listing(Path("copy.bin")).find("Embedded/\\x02OlePres000 stream 700"), std::string::npos);
  EXPECT_EQ(Shell("olecfinfo '" + Path("copy.bin") + "' >/dev/null && echo ok"), "ok\n");

  EXPECT_TRUE(QivTP::StructuredCopy(File(source.c_str()), File(Path("kept.bin").c_str()), true));
  EXPECT_EQ(Listing(Path("kept.bin")), listing);

  EXPECT_EQ(Read(source), original);
  EXPECT_TRUE(TempContent().empty());
}

TEST_F(StorageCopy, AFileHeldOpenByAnotherProcessIsRewrittenFromACopy) {
  const std::string source = MakeObjectFile("held.bin");
  const std::string listing = Listing(source);
  {
    // Another program has the file open, sharing reading only, as Word has its document.
    QivTest::FileHolder holder(Wide(AnsiStr(File(source.c_str()).GetName()).GetStr()));
    ASSERT_TRUE(holder.Held());
    IStorage* direct = nullptr;
    ASSERT_TRUE(FAILED(StgOpenStorage(Wide(source).c_str(), nullptr, STGM_TRANSACTED | STGM_SHARE_EXCLUSIVE | STGM_READ,
                                      nullptr, 0, &direct)));
    EXPECT_TRUE(QivTP::StructuredCopy(File(source.c_str()), File(Path("copy.bin").c_str()), false));
  }
  EXPECT_EQ(Listing(Path("copy.bin")), Without(listing, kPictures));
  EXPECT_TRUE(TempContent().empty());
}

TEST_F(StorageCopy, AFileThatIsNoCompoundFileComesOutAsAPlainCopy) {
  const std::string text = Pattern(10000, 11);
  Put(Path("notes.txt"), text);
  EXPECT_TRUE(QivTP::StructuredCopy(File(Path("notes.txt").c_str()), File(Path("copy.txt").c_str()), false));
  EXPECT_EQ(Read(Path("copy.txt")), text);
  EXPECT_EQ(Read(Path("notes.txt")), text);
  // A damaged compound file cannot be rewritten either: its bytes are copied as they are.
  std::string damaged = Read(MakeObjectFile("damaged.bin"));
  damaged.resize(1024);
  Put(Path("damaged.bin"), damaged);
  EXPECT_TRUE(QivTP::StructuredCopy(File(Path("damaged.bin").c_str()), File(Path("copy2.bin").c_str()), false));
  EXPECT_EQ(Read(Path("copy2.bin")), damaged);
  EXPECT_TRUE(TempContent().empty());

  // Nothing to copy: false, and the target stays as it was.
  Put(Path("target.txt"), "kept");
  EXPECT_FALSE(QivTP::StructuredCopy(File(Path("missing.doc").c_str()), File(Path("target.txt").c_str()), true));
  EXPECT_EQ(Read(Path("target.txt")), "kept");
  EXPECT_TRUE(TempContent().empty());
}

TEST_F(StorageCopy, FlatCopiesRoundTripThroughAStream) {
  const std::string container = Path("streams.cfb");
  IStorage* root = nullptr;
  ASSERT_EQ(StgCreateDocfile(Wide(container).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &root),
            S_OK);
  unsigned seed = 20;
  for (size_t size : {size_t{0}, size_t{1}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{8192}, size_t{70000}}) {
    const std::string data = Pattern(size, seed++);
    const std::string name = "in" + std::to_string(size);
    Put(Path(name), data);
    IStream* stream = nullptr;
    ASSERT_EQ(root->CreateStream(Wide(name).c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream),
              S_OK);
    EXPECT_TRUE(QivTP::FlatCopy(File(Path(name).c_str()), stream)) << size;
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    EXPECT_EQ(stat.cbSize.QuadPart, size);
    LARGE_INTEGER zero{};
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    Put(Path("out"), "older and longer content than some of the copies");
    EXPECT_TRUE(QivTP::FlatCopy(stream, File(Path("out").c_str()))) << size;
    EXPECT_EQ(Read(Path("out")), data) << size;
    stream->Release();
  }
  EXPECT_FALSE(QivTP::FlatCopy(nullptr, File(Path("none").c_str())));
  EXPECT_FALSE(fs::exists(Path("none")));
  EXPECT_FALSE(QivTP::FlatCopy(File(Path("in1").c_str()), nullptr));

  // A stream that refuses writing, and a file that is not there.
  IStream* stream = nullptr;
  ASSERT_EQ(root->OpenStream(u"in4096", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &stream), S_OK);
  EXPECT_FALSE(QivTP::FlatCopy(File(Path("in4096").c_str()), stream));
  EXPECT_FALSE(QivTP::FlatCopy(File(Path("missing").c_str()), stream));
  stream->Release();
  root->Release();
}

}  // namespace
