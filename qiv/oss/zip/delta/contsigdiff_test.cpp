// Signatures, deltas and patches against rdiff, over files and over COM streams on files.
#include "qiv/oss/zip/delta/contsigdiff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivOssZip;
using QivGuiBase::File;

namespace {

// The same seed gives the same bytes in each run, and noise keeps blocks from matching one another
// by chance.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class ContSigDiffTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    // An old content of blocks and a tail; the new one changes a block, drops one and adds bytes.
    old_ = Noise(5 * 2048 + 300, 1);
    // Sizes: block 0 (2048), "changed" (7), old bytes 2055 to 4102 (2048), blocks 3 and 4 with the
    // 300-byte tail (4396), and new noise (5000), 13499 in all. Of block 2 just the first 7 bytes
    // survive.
    new_ = old_.substr(0, 2048) + "changed" + old_.substr(2048 + 7, 2048) + old_.substr(3 * 2048) + Noise(5000, 2);
  }
  File F(const std::string& name) { return File(Path(name).c_str()); }
  // The --force option lets rdiff overwrite its output, which tests need when they use the same
  // name again in a loop.
  std::string Rdiff(const std::string& arguments) { return Shell("rdiff --force " + arguments); }
  std::string RdiffSignature(const std::string& old) {
    // Block length, strong length and hash have to match the constants in contsigdiff.cpp, or the
    // byte comparison of signatures can't hold.
    Rdiff("-b 2048 -S 8 -H md4 -R rollsum signature " + Path(old) + " " + Path("rdiff.sig"));
    return Read(Path("rdiff.sig"));
  }

  // A COM stream over a file of the test's directory; released by the fixture.
  IStream* Open(const std::string& name, QivGuiBase::DiskFile::Mode mode) {
    IStream* stream = nullptr;
    // An expectation that doesn't stop the test: a stream that failed to open goes on as null, and
    // the operation then answers E_POINTER.
    EXPECT_EQ(QivGuiBase::DiskFileStream::Create(&stream, F(name), mode, 0), S_OK) << name;
    if (stream != nullptr) streams_.push_back(stream);
    return stream;
  }
  IStream* In(const std::string& name) { return Open(name, QivGuiBase::DiskFile::ModeRead); }
  IStream* Out(const std::string& name) { return Open(name, QivGuiBase::DiskFile::ModeCreateAlways); }
  // Called before a test reads back an output that was written through a stream.
  void ReleaseStreams() {
    for (IStream* s : streams_) s->Release();
    streams_.clear();
  }
  void TearDown() override {
    // Streams go first, so that none is still open on a file of the directory when the base class
    // tears down.
    ReleaseStreams();
    TempFiles::TearDown();
  }

  std::string old_, new_;
  // Holds the one reference to each stream that Open made, until ReleaseStreams.
  std::vector<IStream*> streams_;
};

TEST_F(ContSigDiffTest, SignaturesEqualThoseOfRdiffWithMd4InBothForms) {
  // The cases are a short last block, no block at all, exactly one block, and 200000 bytes, which
  // the stream form has to read in four steps since three cover 196608.
  for (const std::string& content : {old_, std::string(), std::string(2048, 'a'), Noise(200000, 3)}) {
    SCOPED_TRACE(content.size());
    Put(Path("old"), content);
    const std::string expected = RdiffSignature("old");
    // Checks rdiff itself first: if it didn't run or wrote another format, the test stops here
    // instead of blaming the signatures below.
    ASSERT_EQ(expected.substr(0, 4), std::string("rs\x01\x36", 4)) << "the MD4 magic";
    ContSigDiff diff;
    ASSERT_EQ(diff.GetSignature(F("old"), F("file.sig")), S_OK) << diff.errorText.GetStr();
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents.
    EXPECT_TRUE(Read(Path("file.sig")) == expected);
    ASSERT_EQ(diff.GetSignature(In("old"), Out("stream.sig")), S_OK) << diff.errorText.GetStr();
    ReleaseStreams();
    EXPECT_TRUE(Read(Path("stream.sig")) == expected);
    EXPECT_EQ(diff.lastResult, S_OK);
  }
}

TEST_F(ContSigDiffTest, DeltasApplyBothWaysWithRdiff) {
  Put(Path("old"), old_);
  Put(Path("new"), new_);
  ContSigDiff diff;
  ASSERT_EQ(diff.GetSignature(F("old"), F("sig")), S_OK);
  // Ours, by file and by stream, patched by rdiff.
  ASSERT_EQ(diff.GetDelta(F("new"), F("sig"), F("file.delta")), S_OK) << diff.errorText.GetStr();
  ASSERT_EQ(diff.GetDelta(In("new"), In("sig"), Out("stream.delta")), S_OK) << diff.errorText.GetStr();
  ReleaseStreams();
  // Blocks 0, 3 and 4 are kept: copies, not literal data.
  EXPECT_LT(SizeOf(Path("file.delta")), static_cast<long long>(new_.size() - 3 * 2048 + 64));
  // The size limit above is 13499 - 6144 + 64 = 7419 bytes: 7355 bytes of literal data plus a
  // little room for commands. The old 300-byte tail counts as literal, because it is no longer at
  // the end of the new content.
  for (const char* delta : {"file.delta", "stream.delta"}) {
    SCOPED_TRACE(delta);
    Rdiff("patch " + Path("old") + " " + Path(delta) + " " + Path("rdiff.new"));
    EXPECT_TRUE(Read(Path("rdiff.new")) == new_);
  }
  // rdiff's delta, patched by ours in both forms.
  Rdiff("delta " + Path("sig") + " " + Path("new") + " " + Path("rdiff.delta"));
  // The signature behind this delta is ours, so the check also shows that rdiff can read it.
  ASSERT_EQ(diff.Patch(F("old"), F("rdiff.delta"), F("file.new")), S_OK) << diff.errorText.GetStr();
  EXPECT_TRUE(Read(Path("file.new")) == new_);
  ASSERT_EQ(diff.Patch(In("old"), In("rdiff.delta"), Out("stream.new")), S_OK) << diff.errorText.GetStr();
  ReleaseStreams();
  EXPECT_TRUE(Read(Path("stream.new")) == new_);
}

TEST_F(ContSigDiffTest, ContentsLargerThanOneStepAndAnEmptyOldContentGoThroughTheStreamForms) {
  // More than 64 KiB each way, so that the job runs over several reads and writes.
  const std::string big = Noise(300000, 4);
  std::string changed = big;
  // Bytes 150000 to 150009 lie in block 73, which spans 149504 to 151551, so one block of 147
  // differs and the delta is mostly copies.
  changed.replace(150000, 10, "0123456789");
  // The pairs are a small change, an empty old content whose signature has no blocks, and two
  // equal contents.
  for (const auto& [old, fresh] : {std::pair<std::string, std::string>{big, changed}, {std::string(), big},
                                   {big, big}}) {
    SCOPED_TRACE(old.size());
    Put(Path("old"), old);
    Put(Path("new"), fresh);
    ContSigDiff diff;
    ASSERT_EQ(diff.GetSignature(In("old"), Out("sig")), S_OK);
    // Each output becomes the next step's input under the same name, so it is released before it
    // is opened for reading.
    ReleaseStreams();
    ASSERT_EQ(diff.GetDelta(In("new"), In("sig"), Out("delta")), S_OK) << diff.errorText.GetStr();
    ReleaseStreams();
    ASSERT_EQ(diff.Patch(In("old"), In("delta"), Out("patched")), S_OK) << diff.errorText.GetStr();
    ReleaseStreams();
    EXPECT_TRUE(Read(Path("patched")) == fresh);
    Rdiff("patch " + Path("old") + " " + Path("delta") + " " + Path("rdiff.new"));
    EXPECT_TRUE(Read(Path("rdiff.new")) == fresh);
    if (old.empty()) {
      // With nothing to copy from, the delta holds all 300000 bytes plus its magic and commands,
      // so it must be larger than the new content.
      EXPECT_GT(SizeOf(Path("delta")), static_cast<long long>(fresh.size())) << "all literal";
    }
  }
}

TEST_F(ContSigDiffTest, ACorruptedDeltaFailsWithLibrsyncsTextAndNumber) {
  Put(Path("old"), old_);
  Put(Path("new"), new_);
  ContSigDiff diff;
  ASSERT_EQ(diff.GetSignature(F("old"), F("sig")), S_OK);
  ASSERT_EQ(diff.GetDelta(F("new"), F("sig"), F("delta")), S_OK);
  std::string delta = Read(Path("delta"));
  // Turns 'r' (0x72) into '2' (0x32), which is enough to spoil the four-byte magic.
  delta[0] ^= 0x40;  // the magic
  Put(Path("bad.delta"), delta);
  EXPECT_EQ(diff.Patch(F("old"), F("bad.delta"), F("file.new")), E_UNEXPECTED);
  EXPECT_EQ(diff.lastResult, E_UNEXPECTED);
  EXPECT_STREQ(diff.errorText.GetStr(), "bad magic number at start of stream [104]");
  EXPECT_EQ(diff.Patch(In("old"), In("bad.delta"), Out("stream.new")), E_UNEXPECTED);
  EXPECT_STREQ(diff.errorText.GetStr(), "bad magic number at start of stream [104]");
  ReleaseStreams();
  // A command byte that librsync does not know.
  delta = Read(Path("delta"));
  // Index 4 is the first byte after the magic, so this is the first command; the job gets past the
  // header and fails later than in the case above.
  delta[4] = static_cast<char>(0xFF);
  Put(Path("bad.delta"), delta);
  EXPECT_EQ(diff.Patch(In("old"), In("bad.delta"), Out("stream.new")), E_UNEXPECTED);
  ReleaseStreams();
  const std::string text = diff.errorText.GetStr();
  EXPECT_EQ(text, "stream corrupt [106]");
  // The next success clears the text.
  ASSERT_EQ(diff.Patch(F("old"), F("delta"), F("file.new")), S_OK);
  // An operation empties errorText at its start, so the text of the earlier failure can't linger
  // after a success.
  EXPECT_STREQ(diff.errorText.GetStr(), "");
  EXPECT_EQ(diff.lastResult, S_OK);
}

TEST_F(ContSigDiffTest, ADeltaThatCopiesFromBeyondTheOldContentFailsInsteadOfWaitingForEver) {
  Put(Path("old"), std::string(100, 'o'));
  // The delta magic, a copy of 10 bytes from position 200 (one byte each), the end.
  Put(Path("delta"), std::string("rs\x02\x36\x45\xC8\x0A\x00", 8));
  ContSigDiff diff;
  EXPECT_EQ(diff.Patch(In("old"), In("delta"), Out("new")), E_UNEXPECTED);
  // ReadBasisBlock answers RS_CORRUPT when it gets no bytes, and 106 is that result's number.
  EXPECT_STREQ(diff.errorText.GetStr(), "stream corrupt [106]");
  ReleaseStreams();
  // The same copy from inside the old content works.
  Put(Path("delta"), std::string("rs\x02\x36\x45\x14\x0A\x00", 8));
  // 0x14 is position 20, so bytes 20 to 29 are copied, well within the 100.
  EXPECT_EQ(diff.Patch(In("old"), In("delta"), Out("new")), S_OK) << diff.errorText.GetStr();
  ReleaseStreams();
  EXPECT_EQ(Read(Path("new")), std::string(10, 'o'));
}

TEST_F(ContSigDiffTest, MissingStreamsAndFilesAndTheDirectFormsFailWithoutWriting) {
  Put(Path("old"), old_);
  ContSigDiff diff;
  IStream* old = In("old");
  EXPECT_EQ(diff.GetSignature(old, nullptr), E_POINTER);
  EXPECT_EQ(diff.lastResult, E_POINTER);
  // The same stream may stand for two arguments here, as the null check comes before any reading.
  EXPECT_EQ(diff.GetDelta(old, old, nullptr), E_POINTER);
  EXPECT_EQ(diff.Patch(nullptr, old, old), E_POINTER);
  // Win32 error 2, file not found, in HRESULT form; the missing directory below gives error 3,
  // path not found.
  EXPECT_EQ(diff.GetSignature(F("missing"), F("sig")), static_cast<HRESULT>(0x80070002u));
  EXPECT_FALSE(std::filesystem::exists(Path("sig"))) << "outputs are created after the inputs opened";
  EXPECT_EQ(diff.GetSignature(F("old"), F("no/such/dir/sig")), static_cast<HRESULT>(0x80070003u));

  ContDiff direct;
  EXPECT_EQ(direct.Diff(F("old"), F("old"), F("delta")), E_NOTIMPL);
  EXPECT_EQ(direct.lastResult, E_NOTIMPL);
  EXPECT_EQ(direct.Patch(F("old"), F("delta"), F("new")), E_NOTIMPL);
  EXPECT_FALSE(std::filesystem::exists(Path("delta")));
  EXPECT_FALSE(std::filesystem::exists(Path("new")));
}

}  // namespace
