/*
 * Checks the body streams and the client's body accessors against known bytes. Streams come from
 * the public creators or from GetResponseStream, and are driven through IStream as a back end
 * would drive them. BodyClient stands in for a back end, with the tests appending chunks and
 * headers by hand. The file tests go through a temporary folder and compare what lands on disk
 * byte for byte. Reference counts matter throughout, since releasing a stream is what closes its
 * file or lets go of its client.
 */
#include "qiv/oss/httpclient/client/bodystream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/error.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace {

using namespace QivOssHttpCli;

// The common client state with a body put in by the test, as a back end appends it.
class BodyClient : public HttpClientBase {
 public:
  HRESULT GetLastErrorMessage(AnsiStr& message) override {
    message.Clear();
    return S_OK;
  }
};

// One Read call: the bytes asked for, then the count and result expected. ask must not exceed the
// 64 bytes of the buffer in ExpectReads.
struct ReadStep {
  ULONG ask;
  ULONG got;
  HRESULT result;
};

void ExpectReads(IStream* stream, const std::vector<ReadStep>& steps, std::string& read) {
  for (const ReadStep& step : steps) {
    char buffer[64] = {};
    // Starts at a value no step expects, so a Read that leaves the count unset is caught.
    ULONG got = 99;
    EXPECT_EQ(stream->Read(buffer, step.ask, &got), step.result) << "ask " << step.ask;
    EXPECT_EQ(got, step.got) << "ask " << step.ask;
    // A count larger than the buffer appends nothing, so a wrong count fails the test without
    // reading past the array.
    read.append(buffer, got > sizeof(buffer) ? 0 : got);
  }
}

TEST(BodyStreamTest, MemoryStreamReadsAndSeeks) {
  const char data[] = "0123456789";
  IStream* stream = nullptr;
  ASSERT_EQ(CreateMemoryStreamRead(data, 10, &stream), S_OK);
  std::string read;
  // The third read is short yet S_OK; only the one that finds nothing gives S_FALSE.
  ExpectReads(stream, {{4, 4, S_OK}, {4, 4, S_OK}, {4, 2, S_OK}, {4, 0, S_FALSE}}, read);
  EXPECT_EQ(read, "0123456789");
  struct SeekCase {
    LONGLONG move;
    DWORD origin;
    HRESULT result;
    ULONGLONG position;  // after the call
  } seeks[] = {
      {11, STREAM_SEEK_SET, E_FAIL, 10}, {0, STREAM_SEEK_END, S_OK, 10}, {-3, STREAM_SEEK_END, S_OK, 7},
      {-8, STREAM_SEEK_CUR, E_FAIL, 7},  {2, STREAM_SEEK_CUR, S_OK, 9},  {0, 3, E_INVALIDARG, 9},
      {0, STREAM_SEEK_SET, S_OK, 0},
  };
  // The cases build on each other, each starting where the last one left the stream. The reads
  // above ended at 10, so 11 is refused; -3 from the end gives 7, -8 from there is refused and
  // leaves 7, and 2 more gives 9.
  for (const SeekCase& s : seeks) {
    LARGE_INTEGER move;
    move.QuadPart = s.move;
    EXPECT_EQ(stream->Seek(move, s.origin, nullptr), s.result) << s.move << "/" << s.origin;
    ULARGE_INTEGER at{};
    LARGE_INTEGER zero{};
    // A move of 0 from the current place reports the position without changing it, which shows
    // that a refused seek moved nothing.
    stream->Seek(zero, STREAM_SEEK_CUR, &at);
    EXPECT_EQ(at.QuadPart, s.position) << s.move << "/" << s.origin;
  }
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(stat.grfMode, STGM_READ);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stream->SetSize(ULARGE_INTEGER{}), E_NOTIMPL);
  EXPECT_EQ(stream->Write("x", 1, nullptr), E_NOTIMPL);
  IStream* clone = nullptr;
  EXPECT_EQ(stream->Clone(&clone), E_NOTIMPL);
  void* object = nullptr;
  EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, &object), S_OK);
  // Gives back the reference QueryInterface added, so that the final count below comes out as 0.
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(stream->QueryInterface(IID_IQIVHttpClient, &object), E_NOINTERFACE);
  // A count of 0 shows that neither the creator nor the calls above left a reference behind.
  EXPECT_EQ(stream->Release(), 0u);
}

class FileStreamTest : public QivTest::TempFiles {};

TEST_F(FileStreamTest, FileStreamsReadWriteAndReportTheirFile) {
  const std::string path = Path("body.bin");
  IStream* writer = nullptr;
  ASSERT_EQ(CreateFileStreamWrite(QivGuiBase::File(path.c_str()), false, &writer), S_OK);
  // A NUL and a CR LF pair would show any handling of the bytes as text.
  const char bytes[] = {'a', 0, 'b', '\r', '\n', 'c'};
  ULONG written = 0;
  ASSERT_EQ(writer->Write(bytes, sizeof(bytes), &written), S_OK);
  EXPECT_EQ(written, sizeof(bytes));
  STATSTG stat;
  ASSERT_EQ(writer->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.grfMode, STGM_WRITE);
  // The file is read only after the release, since the stream's destructor is what closes it.
  writer->Release();
  EXPECT_EQ(Read(path), std::string(bytes, sizeof(bytes)));  // bytes as they are, NUL and CR LF too

  IStream* appender = nullptr;
  ASSERT_EQ(CreateFileStreamWrite(QivGuiBase::File(path.c_str()), true, &appender), S_OK);
  ASSERT_EQ(appender->Write("zz", 2, nullptr), S_OK);
  appender->Release();
  EXPECT_EQ(Read(path), std::string(bytes, sizeof(bytes)) + "zz");

  IStream* reader = nullptr;
  ASSERT_EQ(CreateFileStreamRead(QivGuiBase::File(path.c_str()), &reader), S_OK);
  ASSERT_EQ(reader->Stat(&stat, STATFLAG_NONAME), S_OK);
  // 6 bytes from the first writer and 2 from the appender.
  EXPECT_EQ(stat.cbSize.QuadPart, 8u);
  EXPECT_EQ(stat.grfMode, STGM_READ);
  std::string read;
  ExpectReads(reader, {{5, 5, S_OK}, {5, 3, S_OK}, {5, 0, S_FALSE}}, read);
  EXPECT_EQ(read, std::string(bytes, sizeof(bytes)) + "zz");
  LARGE_INTEGER move;
  // The reads above ended at 8; going back to 6 leaves only the two appended bytes.
  move.QuadPart = 6;
  EXPECT_EQ(reader->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
  read.clear();
  ExpectReads(reader, {{5, 2, S_OK}}, read);
  EXPECT_EQ(read, "zz");
  // One past the length of 8; 8 itself would be accepted.
  move.QuadPart = 9;
  EXPECT_EQ(reader->Seek(move, STREAM_SEEK_SET, nullptr), E_FAIL);
  reader->Release();

  // A file that cannot be opened still gives a stream; its reads fail.
  IStream* missing = nullptr;
  ASSERT_EQ(CreateFileStreamRead(QivGuiBase::File(Path("none").c_str()), &missing), S_OK);
  char buffer[4];
  EXPECT_EQ(missing->Read(buffer, 4, nullptr), E_FAIL);
  ASSERT_EQ(missing->Stat(&stat, STATFLAG_NONAME), S_OK);
  // Stat does not need an open reader, and a missing file counts as size 0.
  EXPECT_EQ(stat.cbSize.QuadPart, 0u);
  missing->Release();
}

TEST(BodyStreamTest, ChunkStreamReadsAcrossChunks) {
  BodyClient* client = new BodyClient();
  IStream* empty = nullptr;
  // A client without a body still gives a stream, one that is at its end from the start.
  ASSERT_EQ(client->GetResponseStream(&empty), S_OK);
  char buffer[16];
  ULONG got = 9;
  EXPECT_EQ(empty->Read(buffer, 6, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
  empty->Release();
  ASSERT_TRUE(client->AppendBodyChunk("abc", 3));
  ASSERT_TRUE(client->AppendBodyChunk("defgh", 5));
  IStream* stream = nullptr;
  ASSERT_EQ(client->GetResponseStream(&stream), S_OK);
  client->Release();  // the stream keeps the client
  std::string read;
  // The first read takes all 3 bytes of the first chunk and 3 of the second; the next gets the 2
  // left over.
  ExpectReads(stream, {{6, 6, S_OK}, {6, 2, S_OK}, {6, 0, S_FALSE}}, read);
  EXPECT_EQ(read, "abcdefgh");
  // The stream is at its end here, but the null buffer is checked first.
  EXPECT_EQ(stream->Read(nullptr, 1, nullptr), E_POINTER);
  LARGE_INTEGER zero{};
  EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), E_NOTIMPL);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, 0), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 8u);
  stream->Release();
}

// A body that arrives in many small pieces lies in a few blocks that grow with it; a block once
// written is never copied again, and every reader sees the bytes in their order.
TEST(BodyStreamTest, ABodyGrowsInFewBlocksWithoutRecopying) {
  BodyClient* client = new BodyClient();
  std::string sent;
  for (int i = 0; i < 1000; ++i) {
    // Pieces run from 1000 to 1006 bytes, so their ends do not fall at a regular step.
    std::string piece(1000 + i % 7, static_cast<char>('a' + i % 26));
    piece[0] = static_cast<char>(1 + i % 250);  // each piece starts apart, and no byte is 0 (a text)
    ASSERT_TRUE(client->AppendBodyChunk(piece.data(), static_cast<LONG>(piece.size())));
    sent += piece;
  }
  // Kept to compare later: if growing the body moved the first block, this address would change.
  const char* firstBlock = client->GetBody()->data;
  // One piece larger than any block so far, then more small ones.
  std::string large(3 * 1024 * 1024, 'L');
  ASSERT_TRUE(client->AppendBodyChunk(large.data(), static_cast<LONG>(large.size())));
  sent += large;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(client->AppendBodyChunk("tail", 4));
    sent += "tail";
  }
  EXPECT_EQ(client->GetBody()->data, firstBlock);
  EXPECT_EQ(client->GetBodySize(), sent.size());
  size_t blocks = 0;
  for (const HttpBodyChunk* c = client->GetBody(); c != nullptr; c = c->next) ++blocks;
  // 1101 pieces went in, so a chunk for each would go far beyond this bound.
  EXPECT_LE(blocks, 8u);
  AnsiStr text;
  ASSERT_EQ(client->GetResponseText(text), S_OK);
  ASSERT_EQ(text.GetLen(), sent.size());
  EXPECT_TRUE(std::string(text.GetStr(), text.GetLen()) == sent);
  // The stream, in reads that do not fall on the blocks' edges.
  IStream* stream = nullptr;
  ASSERT_EQ(client->GetResponseStream(&stream), S_OK);
  std::string streamed;
  std::vector<char> buffer(7777);
  ULONG got = 0;
  // The last short read still gives S_OK and is appended; the S_FALSE after it ends the loop.
  while (stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got) == S_OK) {
    streamed.append(buffer.data(), got);
  }
  EXPECT_TRUE(streamed == sent);
  stream->Release();
  client->Clear();
  EXPECT_EQ(client->GetBodySize(), 0u);
  // The client can be filled again after Clear, and the text must hold nothing of the old body.
  ASSERT_TRUE(client->AppendBodyChunk("new", 3));
  ASSERT_EQ(client->GetResponseText(text), S_OK);
  EXPECT_STREQ(text.GetStr(), "new");
  client->Release();
}

TEST(BodyStreamTest, ResponseAccessorsOfTheBody) {
  BodyClient* client = new BodyClient();
  // Starts non-empty to show that an empty body overwrites the caller's string.
  AnsiStr text("old");
  EXPECT_EQ(client->GetResponseText(text), S_OK);
  EXPECT_STREQ(text.GetStr(), "");
  // Two code units are 4 bytes. The first chunk carries 3 of them, the second the fourth plus one
  // byte of the terminator, 5 in all. The wide text must join the split unit and leave out the odd
  // byte.
  const char16_t wide[] = u"hé";
  ASSERT_TRUE(client->AppendBodyChunk(wide, 3));  // a code unit split across chunks
  ASSERT_TRUE(client->AppendBodyChunk(reinterpret_cast<const char*>(wide) + 3, 2));  // and an odd last byte
  QivGuiBase::WideStr wideText;
  ASSERT_EQ(client->GetResponseText(wideText), S_OK);
  EXPECT_EQ(std::u16string(wideText.GetStr()), u"hé");
  ASSERT_TRUE(client->AppendResponseHeader("A", "1"));
  ASSERT_TRUE(client->AppendResponseHeader("B", ""));
  AnsiStr all;
  client->GetAllResponseHeaders(all);
  EXPECT_STREQ(all.GetStr(), "A: 1\r\nB: \r\n");
  AnsiStr length;
  // No such header was appended: the answer is the body's 5 bytes, and the name is given in
  // capitals.
  EXPECT_EQ(client->GetResponseHeader("CONTENT-LENGTH", length), S_OK);
  EXPECT_STREQ(length.GetStr(), "5");
  EXPECT_EQ(client->SendStream(nullptr), E_NOTIMPL);
  EXPECT_EQ(client->SendText(static_cast<const char*>(nullptr)), E_NOTIMPL);
  // Starts true so that the false checked below must have come from the call.
  bool certificate = true;
  EXPECT_EQ(client->IsCertificateError(certificate), S_OK);
  EXPECT_FALSE(certificate);
  client->Clear();
  EXPECT_EQ(client->GetBody(), nullptr);
  EXPECT_EQ(client->GetResponseHeaders(), nullptr);
  client->Release();
}

class ResponseFileTest : public QivTest::TempFiles {};

TEST_F(ResponseFileTest, TheBodyGoesIntoTheFileAsItIs) {
  BodyClient* client = new BodyClient();
  const std::string path = Path("out.bin");
  // Longer than anything written later, so leftovers would show if the file were not cut.
  Put(path, "old content that is longer");
  ASSERT_EQ(client->GetResponseFile(QivGuiBase::File(path.c_str())), S_OK);
  // An empty body still empties the file.
  EXPECT_EQ(Read(path), "");
  // The length is passed explicitly because the bytes contain a NUL; the expected string below
  // does the same.
  ASSERT_TRUE(client->AppendBodyChunk("a\0b", 3));
  ASSERT_TRUE(client->AppendBodyChunk("\r\nc", 3));
  ASSERT_EQ(client->GetResponseFile(QivGuiBase::File(path.c_str())), S_OK);
  EXPECT_EQ(Read(path), std::string("a\0b\r\nc", 6));
  // The folder does not exist, so the file cannot be created; the test asks for a failure but not
  // for a particular code.
  EXPECT_NE(client->GetResponseFile(QivGuiBase::File(Path("no/such/dir/out").c_str())), S_OK);
  client->Release();
}

}  // namespace
