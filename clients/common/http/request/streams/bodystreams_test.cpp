#include "clients/common/http/request/streams/bodystreams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clients/common/http/request/streams/strstream.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using namespace CXHttp;

const char kTen[] = "0123456789";

// Both request-body streams over the same ten bytes: the text stream and the buffer stream.
struct BodyKind {
  const char* name;
  std::function<IStream*()> make;
};

std::vector<BodyKind> BodyKinds() {
  return {
      {"text", [] { return static_cast<IStream*>(new HttpRequestCURLStrStream(QivGuiBase::AnsiStr(kTen))); }},
      {"buffer", [] { return static_cast<IStream*>(new HttpRequestBufferPullStream(kTen, 10)); }},
  };
}

uint64_t SeekTo(IStream* stream, int64_t move, DWORD origin, HRESULT* result = nullptr) {
  LARGE_INTEGER by;
  by.QuadPart = move;
  ULARGE_INTEGER at;
  at.QuadPart = 12345;
  const HRESULT hr = stream->Seek(by, origin, &at);
  if (result != nullptr) *result = hr;
  return at.QuadPart;
}

TEST(BodyStreams, ReadsInPiecesUpToTheEnd) {
  for (const BodyKind& kind : BodyKinds()) {
    IStream* stream = kind.make();
    std::vector<ULONG> got;
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
      char buffer[4];
      ULONG read = 99;
      ASSERT_EQ(stream->Read(buffer, 4, &read), S_OK) << kind.name;
      got.push_back(read);
      bytes.append(buffer, read);
    }
    EXPECT_EQ(got, (std::vector<ULONG>{4, 4, 2, 0})) << kind.name;
    EXPECT_EQ(bytes, kTen) << kind.name;
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 10u) << kind.name;
    stream->Release();
  }
}

TEST(BodyStreams, SeekTable) {
  struct Case {
    const char* what;
    uint64_t from;
    int64_t move;
    DWORD origin;
    uint64_t expected;
  };
  const Case cases[] = {
      {"past the end from the end", 0, 5, STREAM_SEEK_END, 15},
      {"negative from the start stays", 3, -1, STREAM_SEEK_SET, 3},
      {"beyond the length from the start", 0, 20, STREAM_SEEK_SET, 10},
      {"back from the current place", 6, -4, STREAM_SEEK_CUR, 2},
      {"back before the start stays", 2, -3, STREAM_SEEK_CUR, 2},
      {"back from the end", 0, -10, STREAM_SEEK_END, 0},
  };
  for (const BodyKind& kind : BodyKinds()) {
    for (const Case& c : cases) {
      IStream* stream = kind.make();
      SeekTo(stream, static_cast<int64_t>(c.from), STREAM_SEEK_SET);
      HRESULT result = E_FAIL;
      EXPECT_EQ(SeekTo(stream, c.move, c.origin, &result), c.expected) << kind.name << ": " << c.what;
      EXPECT_EQ(result, S_OK);
      stream->Release();
    }
    IStream* stream = kind.make();
    SeekTo(stream, 5, STREAM_SEEK_END);
    char buffer[4];
    ULONG read = 99;
    EXPECT_EQ(stream->Read(buffer, 4, &read), S_OK);
    EXPECT_EQ(read, 0u) << kind.name << ": a read past the end gives nothing";
    HRESULT result = S_OK;
    SeekTo(stream, 0, 7, &result);
    EXPECT_EQ(result, E_UNEXPECTED) << kind.name;
    EXPECT_EQ(stream->Read(nullptr, 4, &read), E_POINTER);
    EXPECT_EQ(stream->Write(kTen, 1, &read), E_UNEXPECTED);
    EXPECT_EQ(stream->Clone(nullptr), E_NOTIMPL);
    stream->Release();
  }
}

TEST(BodyStreams, AnswersItsInterfacesOnly) {
  IStream* stream = new HttpRequestBufferPullStream(kTen, 10);
  void* got = nullptr;
  for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
    ASSERT_EQ(stream->QueryInterface(*iid, &got), S_OK);
    EXPECT_EQ(got, static_cast<void*>(stream));
    stream->Release();
  }
  got = stream;
  EXPECT_EQ(stream->QueryInterface(IID_IDispatch, &got), E_NOINTERFACE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(stream->QueryInterface(IID_IStream, nullptr), E_POINTER);
  EXPECT_EQ(stream->Release(), 0u);
}

class FilePushStreamTest : public QivTest::TempFiles {};

TEST_F(FilePushStreamTest, RewindStartsTheFileAgainEmpty) {
  // The announced size picks the mapped or the plain way of writing; both start anew on a rewind.
  for (const uint64_t announced : {uint64_t{0}, uint64_t{5} * 1024 * 1024}) {
    const std::string path = Path("body" + std::to_string(announced));
    auto* stream = new HttpRequestFilePushStream(QivGuiBase::File(path.c_str()));
    ULARGE_INTEGER size;
    size.QuadPart = announced;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    const std::string first(100, 'x');
    ULONG written = 0;
    ASSERT_EQ(stream->Write(first.data(), 100, &written), S_OK);
    EXPECT_EQ(written, 100u);
    EXPECT_EQ(stream->IsMapped(), announced < DataFile::kMappedLimit);
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), 0u);
    EXPECT_EQ(stream->GetBytesWritten(), 0u);
    ASSERT_EQ(stream->Write("again", 5, &written), S_OK);
    stream->Release();
    EXPECT_EQ(Read(path), "again") << announced;
  }
}

TEST_F(FilePushStreamTest, RefusesWhatAPushStreamCannotDo) {
  auto* stream = new HttpRequestFilePushStream(QivGuiBase::File(Path("refused").c_str()));
  HRESULT result = S_OK;
  SeekTo(stream, 1, STREAM_SEEK_SET, &result);
  EXPECT_EQ(result, E_UNEXPECTED);
  SeekTo(stream, 0, STREAM_SEEK_END, &result);
  EXPECT_EQ(result, E_UNEXPECTED);
  EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR, &result), 0u);
  EXPECT_EQ(result, S_OK);
  char buffer[4];
  ULONG count = 0;
  EXPECT_EQ(stream->Read(buffer, 4, &count), E_UNEXPECTED);
  EXPECT_EQ(stream->Write(nullptr, 4, &count), E_POINTER);
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), E_NOTIMPL);
  stream->Release();
  EXPECT_EQ(SizeOf(Path("refused")), -1) << "nothing written, no file";
}

TEST_F(FilePushStreamTest, AFileThatCannotBeMadeGivesTheSystemError) {
  auto* stream = new HttpRequestFilePushStream(QivGuiBase::File(Path("no/such/folder/body").c_str()));
  ULONG written = 7;
  const HRESULT result = stream->Write("x", 1, &written);
  EXPECT_TRUE(FAILED(result));
  EXPECT_EQ(HRESULT_FACILITY(result), FACILITY_WIN32);
  EXPECT_EQ(written, 0u);
  stream->Release();
}

}  // namespace
