// The text body stream's answers beside reading: a fixed text refuses writes and sizes with
// E_UNEXPECTED, the rest it does not do with E_NOTIMPL.
#include "clients/common/http/request/streams/strstream.h"

#include <gtest/gtest.h>

#include "plat/error.h"

namespace {

using CXHttp::HttpRequestCURLStrStream;

TEST(TextBodyStream, RefusesWritesAndSizesAsUnexpectedAndTheRestAsNotDone) {
  auto* stream = new HttpRequestCURLStrStream(QivGuiBase::AnsiStr("body"));
  ULARGE_INTEGER size;
  size.QuadPart = 1;
  ULONG written = 0;
  EXPECT_EQ(stream->Write("x", 1, &written), E_UNEXPECTED);
  EXPECT_EQ(stream->SetSize(size), E_UNEXPECTED);
  EXPECT_EQ(stream->CopyTo(stream, size, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(stream->Commit(0), E_NOTIMPL);
  EXPECT_EQ(stream->Revert(), E_NOTIMPL);
  EXPECT_EQ(stream->LockRegion(size, size, 0), E_NOTIMPL);
  EXPECT_EQ(stream->UnlockRegion(size, size, 0), E_NOTIMPL);
  IStream* clone = stream;
  EXPECT_EQ(stream->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  // Nothing of that moved the text.
  char buffer[8];
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(stream->Release(), 0u);
}

}  // namespace
