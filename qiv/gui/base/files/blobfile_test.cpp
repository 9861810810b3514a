// Blobs read from and written to files, on both sides of the 4 MiB threshold, and files too large
// for a blob.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "plat/error.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/testing/eventsink.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

// Runs blobs through real files in a temporary directory, writing with one blob and reading with
// another, and compares bytes, lengths and file sizes. The failure cases also check that a refused
// read leaves the blob's former content in place.
class BlobFileTest : public QivTest::TempFiles {};

std::string Pattern(size_t n) {
  std::string bytes(n, '\0');
  // The i / 251 term breaks the 256-byte period of i * 131, so shifted data shows: index 1 gives
  // 131, index 257 gives 132.
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

TEST_F(BlobFileTest, ContentRoundTripsOnBothSidesOfTheThreshold) {
  // The limit itself belongs to the plain path: 4194303 bytes go through a mapping, 4194304 do
  // not.
  for (size_t n : {size_t(1), size_t(4194303), size_t(4194304), size_t(4194305)}) {
    const std::string bytes = Pattern(n);
    Blob out;
    ASSERT_TRUE(out.Create(bytes.data(), static_cast<unsigned>(n)));
    const std::string path = Path("b" + std::to_string(n));
    // For n = 1 the old 29 bytes must be cut off, not just overwritten at the front.
    Put(path, "something longer that must go");
    ASSERT_TRUE(out.Write(File(path.c_str()))) << n;
    EXPECT_EQ(SizeOf(path), static_cast<long long>(n));
    // A plain comparison, so a failure does not print megabytes.
    EXPECT_TRUE(Read(path) == bytes) << n;
    Blob in;
    ASSERT_TRUE(in.Read(File(path.c_str()))) << n;
    ASSERT_EQ(in.GetLen(), n);
    EXPECT_EQ(memcmp(in.GetData(), bytes.data(), n), 0) << n;
  }
}

TEST_F(BlobFileTest, EmptyFilesAndMissingFiles) {
  const std::string empty = Path("empty");
  Blob nothing;
  ASSERT_TRUE(nothing.Write(File(empty.c_str())));
  EXPECT_EQ(SizeOf(empty), 0);
  Blob in;
  ASSERT_TRUE(in.Create("old", 3));
  ASSERT_TRUE(in.Read(File(empty.c_str())));
  EXPECT_EQ(in.GetLen(), 0u);

  Blob kept;
  ASSERT_TRUE(kept.Create("keep", 4));
  // The open fails before the buffer is touched, so the old content stays.
  EXPECT_FALSE(kept.Read(File(Path("missing").c_str())));
  ASSERT_EQ(kept.GetLen(), 4u);
  EXPECT_EQ(memcmp(kept.GetData(), "keep", 4), 0);
  EXPECT_FALSE(nothing.Write(File(Path("no/such/dir").c_str())));
}

// Reading a shared blob gives it a body of its own; the other handle keeps the old bytes.
TEST_F(BlobFileTest, ReadingASharedBlobLeavesTheOtherHandleAlone) {
  const std::string path = Path("s");
  Put(path, "new");
  Blob a;
  ASSERT_TRUE(a.Create("old!", 4));
  // The three new bytes would fit the old body; only the second reference stops the read from
  // reusing it.
  Blob b = a;
  ASSERT_TRUE(a.Read(File(path.c_str())));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.GetData()), a.GetLen()), "new");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLen()), "old!");
}

// A file beyond 32 bits cannot be held: event 101 with its size, and the blob as it was.
TEST_F(BlobFileTest, AFileOfFiveGibibytesIsRefused) {
  const std::string path = Path("sparse");
  // Cut to 32 bits this size would pass as 1 GiB, so the check must see the full value.
  const long long size = 5ll << 30;
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Extends the file without writing its content.
    ASSERT_EQ(ftruncate(fileno(f), size), 0);
    fclose(f);
  }
  QivTest::RecordingSink sink;
  Internal::IEventSink* old = Internal::SetEventSink(&sink);
  Blob blob;
  ASSERT_TRUE(blob.Create("mine", 4));
  const Blob::BlobImp* body = blob.GetImp();
  EXPECT_FALSE(blob.Read(File(path.c_str())));
  // Read before the sink is restored, so that no later call can change the error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  Internal::SetEventSink(old);
  // The same body pointer shows that the refusal came before any buffer was made.
  EXPECT_EQ(blob.GetImp(), body);
  ASSERT_EQ(blob.GetLen(), 4u);
  EXPECT_EQ(memcmp(blob.GetData(), "mine", 4), 0);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].id, 101u);
  EXPECT_EQ(sink.events[0].message, "Blob overflow detected");
  ASSERT_EQ(sink.events[0].fields.size(), 1u);
  EXPECT_EQ(sink.events[0].fields[0], (std::pair<std::string, long long>("length", size)));
}

}  // namespace
