// The stream over a provider's body, the status results and merged header lines.
#include "clients/online/wincx/transfers/httpstream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QivGuiBase::AnsiStr;
using namespace CX;

// A provider that records where it was asked to read.
struct Recording : IOPair<IOTextReader, IOTextWriter> {
  HRESULT SetPosition(int64_t offset) override {
    positions.push_back(offset);
    return IOTextReader::SetPosition(offset);
  }
  HRESULT ProvideData(LONG length, void* buffer) override {
    lengths.push_back(length);
    return IOTextReader::ProvideData(length, buffer);
  }
  std::vector<int64_t> positions;
  std::vector<LONG> lengths;
};

TEST(HttpStream, AChunkStreamSeeksAndReadsWithinItsPiece) {
  auto* provider = new Recording;
  std::string body(1100, '.');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  provider->SetSource(AnsiStr(body.c_str(), static_cast<unsigned>(body.size())));
  int64_t length = 0;
  AnsiStr type, headers;
  ASSERT_EQ(provider->RequestEnter(nullptr, length, type, headers), S_OK);
  auto* stream = new HttpStream(provider, 100, 1000);
  EXPECT_EQ(provider->GetCount(), 2);
  LARGE_INTEGER move;
  move.QuadPart = 40;
  ULARGE_INTEGER at;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 40u);
  ASSERT_EQ(provider->positions, std::vector<int64_t>{1040});
  char buffer[200];
  ULONG read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(read, 60u);
  EXPECT_EQ(provider->lengths, std::vector<LONG>{60});
  EXPECT_EQ(std::string(buffer, read), body.substr(1040, 60));
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), S_OK);
  EXPECT_EQ(read, 0u);

  const struct {
    int64_t move;
    DWORD origin;
    HRESULT result;
    uint64_t position;
  } seeks[] = {
      {500, STREAM_SEEK_SET, S_OK, 100}, {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 0},
      {-30, STREAM_SEEK_CUR, S_OK, 70},  {10, STREAM_SEEK_CUR, S_OK, 80},
      {50, STREAM_SEEK_CUR, S_OK, 100},  {-101, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 0},
      {0, STREAM_SEEK_END, S_OK, 100},   {-5, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 0},
      {0, 7, STG_E_INVALIDFUNCTION, 0},
  };
  for (const auto& s : seeks) {
    move.QuadPart = s.move;
    at.QuadPart = 12345;
    EXPECT_EQ(stream->Seek(move, s.origin, &at), s.result) << s.move << " " << s.origin;
    if (s.result == S_OK) {
      EXPECT_EQ(at.QuadPart, s.position) << s.move << " " << s.origin;
    }
  }
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, 0), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.cbSize.QuadPart, 100u);
  ULONG written = 7;
  EXPECT_EQ(stream->Write("x", 1, &written), E_NOTIMPL);
  EXPECT_EQ(written, 0u);
  IStream* clone = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(stream->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  stream->Release();
  EXPECT_EQ(provider->GetCount(), 1);
  provider->Unlink();
}

TEST(HttpStream, StatusResults) {
  const struct {
    uint32_t status;
    HRESULT result;
  } cases[] = {{200, S_OK}, {201, S_OK}, {204, S_OK}, {206, E_UNEXPECTED}, {299, S_OK}, {302, E_ACCESSDENIED},
               {401, E_ACCESSDENIED}, {407, E_ACCESSDENIED}, {409, E_ACCESSDENIED}, {404, E_FAIL}, {423, E_FAIL},
               {500, E_FAIL}, {0, E_FAIL}, {100, E_FAIL}, {301, E_FAIL}};
  for (const auto& c : cases) EXPECT_EQ(HttpStatusToResult(c.status), c.result) << c.status;
}

TEST(HttpStream, MergedHeaderLines) {
  const struct {
    const char* first;
    const char* second;
    const char* merged;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n", "b: 3\r\nC: 4\r\n", "A: 1\r\nB: 3\r\n"},
      {"A: 1\r\n\r\nB: 2", "", "A: 1\r\nB: 2\r\n"},
      {"", "A: 1\r\n", ""},
      {"Content-Type: text/xml\r\n", "CONTENT-TYPE:application/x\r\n", "Content-Type:application/x\r\n"},
      {"A: 1\r\n", "AB: 2\r\nA: 9\r\nA: 8\r\n", "A: 9\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(MergeRequestHeaders(AnsiStr(c.first), AnsiStr(c.second)).GetStr(), c.merged) << c.first << "|" << c.second;
}

}  // namespace
