// The support file as a request body: it reads the file, and what a body does not do says so with
// E_UNEXPECTED.
#include "clients/monitoring/upload/httppost.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace Monitoring;

namespace {

class HttpPostStreamTest : public QivTest::TempFiles {};

TEST_F(HttpPostStreamTest, ReadsTheFileAndRefusesWhatABodyDoesNotDo) {
  const std::string path = Path("support.txt");
  Put(path, "support data");
  auto* stream = new HttpPostStream(QivGuiBase::File(path.c_str()));
  ASSERT_TRUE(stream->HasStream());
  char buffer[32];
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(std::string(buffer, read), "support data");
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 12u);

  ULARGE_INTEGER size;
  size.QuadPart = 1;
  ULONG written = 7;
  EXPECT_EQ(stream->Write("x", 1, &written), E_UNEXPECTED);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(stream->SetSize(size), E_UNEXPECTED);
  EXPECT_EQ(stream->Commit(0), E_UNEXPECTED);
  EXPECT_EQ(stream->Revert(), E_UNEXPECTED);
  EXPECT_EQ(stream->LockRegion(size, size, 0), E_UNEXPECTED);
  EXPECT_EQ(stream->UnlockRegion(size, size, 0), E_UNEXPECTED);
  IStream* clone = stream;
  EXPECT_EQ(stream->Clone(&clone), E_UNEXPECTED);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(stream->Release(), 0u);
}

TEST_F(HttpPostStreamTest, WithoutTheFileEveryReadFails) {
  auto* stream = new HttpPostStream(QivGuiBase::File(Path("missing.txt").c_str()));
  EXPECT_FALSE(stream->HasStream());
  char buffer[4];
  ULONG read = 0;
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &read), E_FAIL);
  LARGE_INTEGER move{};
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), E_FAIL);
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), E_FAIL);
  EXPECT_EQ(stream->Release(), 0u);
}

}  // namespace
