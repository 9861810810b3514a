// COM streams over files: reads and their results, interfaces, creation failures, chunks and their
// seeks, statistics, the memory stream's end of data, and content comparison of two streams.
#include "qiv/gui/base/files/comstream.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/com.h"
#include "plat/error.h"
#include "plat/shlwapi.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

class ComStreamTest : public QivTest::TempFiles {};

LARGE_INTEGER Move(long long n) {
  LARGE_INTEGER m;
  m.QuadPart = n;
  return m;
}

ULARGE_INTEGER Size(unsigned long long n) {
  ULARGE_INTEGER s;
  s.QuadPart = n;
  return s;
}

std::u16string Wide(const std::string& s) {
  const WideStr w(s.c_str());
  return std::u16string(w.GetStr());
}

TEST_F(ComStreamTest, ReadsOfFourFromATenByteFile) {
  const std::string path = Path("ten.bin");
  Put(path, "0123456789");
  IStream* stream = nullptr;
  ASSERT_EQ(DiskFileStream::Create(&stream, File(path.c_str()), DiskFile::ModeReadShared, 0), S_OK);
  char buffer[4];
  const struct {
    HRESULT result;
    ULONG count;
  } expected[] = {{S_OK, 4}, {S_OK, 4}, {S_FALSE, 2}, {S_FALSE, 0}};
  for (const auto& e : expected) {
    ULONG read = 99;
    EXPECT_EQ(stream->Read(buffer, 4, &read), e.result);
    EXPECT_EQ(read, e.count);
  }
  EXPECT_EQ(stream->Release(), 0u);
}

TEST_F(ComStreamTest, NullArgumentsAndUnknownInterfaces) {
  const std::string path = Path("n.bin");
  Put(path, "abc");
  IStream* disk = nullptr;
  IStream* memory = nullptr;
  ASSERT_EQ(DiskFileStream::Create(&disk, File(path.c_str()), DiskFile::ModeReadShared, 0), S_OK);
  ASSERT_EQ(MemoryFileStream::Create(&memory, File(path.c_str()), MemoryFile::ModeReadMap, 0), S_OK);
  for (IStream* s : {disk, memory}) {
    char buffer[4];
    EXPECT_EQ(s->Read(buffer, 4, nullptr), STG_E_INVALIDPOINTER);
    void* object = &object;
    EXPECT_EQ(s->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(s->QueryInterface(IID_IStream, nullptr), E_POINTER);
    for (const IID& iid : {IID_IUnknown, IID_ISequentialStream, IID_IStream}) {
      ASSERT_EQ(s->QueryInterface(iid, &object), S_OK);
      EXPECT_EQ(object, static_cast<void*>(s));
      EXPECT_EQ(s->Release(), 1u);
    }
    EXPECT_EQ(s->Release(), 0u);
  }
  EXPECT_EQ(DiskFileStream::Create(nullptr, File(path.c_str()), DiskFile::ModeReadShared, 0), E_POINTER);
}

TEST_F(ComStreamTest, CreatingOverAMissingFileGivesFileNotFound) {
  IStream* stream = reinterpret_cast<IStream*>(this);
  EXPECT_EQ(DiskFileStream::Create(&stream, File(Path("missing").c_str()), DiskFile::ModeReadShared, 0),
            static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(stream, nullptr);
  stream = reinterpret_cast<IStream*>(this);
  EXPECT_EQ(MemoryFileStream::Create(&stream, File(Path("missing").c_str()), MemoryFile::ModeReadMap, 0),
            static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(stream, nullptr);
}

TEST_F(ComStreamTest, StatOfAStreamInModeTwoIsReadWriteWithThePath) {
  const std::string path = Path("stat.bin");
  const File file(path.c_str());
  IStream* stream = nullptr;
  ASSERT_EQ(DiskFileStream::Create(&stream, file, DiskFile::ModeCreateAlways, 0), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("hello", 5, &written), S_OK);
  EXPECT_EQ(written, 5u);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.grfMode, STGM_READWRITE);
  EXPECT_EQ(stat.cbSize.QuadPart, 5u);
  ASSERT_NE(stat.pwcsName, nullptr);
  EXPECT_EQ(std::u16string(stat.pwcsName), Wide(file.GetName().GetStr()));
  CoTaskMemFree(stat.pwcsName);
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NOOPEN), E_NOTIMPL);
  EXPECT_EQ(stream->Stat(nullptr, 0), E_POINTER);
  stream->Release();
  IStream* reader = nullptr;
  ASSERT_EQ(DiskFileStream::Create(&reader, file, DiskFile::ModeReadShared, 0), S_OK);
  ASSERT_EQ(reader->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.grfMode, STGM_READ);
  reader->Release();
}

TEST_F(ComStreamTest, DiskStreamSeeksAndSizes) {
  const std::string path = Path("seek.bin");
  Put(path, "0123456789");
  IStream* stream = nullptr;
  ASSERT_EQ(DiskFileStream::Create(&stream, File(path.c_str()), DiskFile::ModeReadWriteExisting, 0), S_OK);
  ULARGE_INTEGER at;
  EXPECT_EQ(stream->Seek(Move(-3), STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 7u);
  EXPECT_EQ(stream->Seek(Move(-8), STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Move(0), 7, &at), E_INVALIDARG);
  EXPECT_EQ(stream->SetSize(Size(4)), S_OK);
  EXPECT_EQ(SizeOf(path), 4);
  EXPECT_EQ(stream->SetSize(Size(~0ull)), E_INVALIDARG);
  EXPECT_EQ(stream->Commit(0), S_OK);
  EXPECT_EQ(stream->Commit(1), E_NOTIMPL);
  EXPECT_EQ(stream->Revert(), E_NOTIMPL);
  stream->Release();
}

TEST_F(ComStreamTest, CopyToGoesThroughReadAndWrite) {
  const std::string from = Path("from.bin"), to = Path("to.bin");
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  Put(from, bytes);
  IStream* source = nullptr;
  IStream* target = nullptr;
  ASSERT_EQ(DiskFileStream::Create(&source, File(from.c_str()), DiskFile::ModeReadShared, 0), S_OK);
  ASSERT_EQ(MemoryFileStream::Create(&target, File(to.c_str()), MemoryFile::ModeCreateAlways, 0), S_OK);
  ULARGE_INTEGER read, written;
  EXPECT_EQ(source->CopyTo(target, Size(0), &read, &written), S_FALSE);
  EXPECT_EQ(source->CopyTo(target, Size(1ull << 40), &read, &written), S_OK);
  EXPECT_EQ(read.QuadPart, bytes.size());
  EXPECT_EQ(written.QuadPart, bytes.size());
  EXPECT_EQ(source->CopyTo(nullptr, Size(1), nullptr, nullptr), E_POINTER);
  source->Release();
  target->Release();
  EXPECT_EQ(Read(to), bytes);
}

TEST_F(ComStreamTest, AMemoryStreamWrittenAndSoughtBackKeepsItsData) {
  const std::string path = Path("mem.bin");
  IStream* stream = nullptr;
  ASSERT_EQ(MemoryFileStream::Create(&stream, File(path.c_str()), MemoryFile::ModeCreateAlways, 0), S_OK);
  ULONG n = 0;
  ASSERT_EQ(stream->Write("0123456789", 10, &n), S_OK);
  EXPECT_EQ(n, 10u);
  ULARGE_INTEGER at;
  ASSERT_EQ(stream->Seek(Move(0), STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 0u);
  char buffer[100];
  EXPECT_EQ(stream->Read(buffer, 100, &n), S_FALSE);
  ASSERT_EQ(n, 10u);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(stream->Read(buffer, 100, &n), S_FALSE);
  EXPECT_EQ(n, 0u);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(stat.grfMode, STGM_READWRITE);
  // Seeks from the end use the end of the data.
  ASSERT_EQ(stream->Seek(Move(-4), STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 6u);
  ASSERT_EQ(stream->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(Read(path), "0123456789");
}

TEST_F(ComStreamTest, MemoryStreamSetSizeAndGaps) {
  const std::string path = Path("size.bin");
  IStream* stream = nullptr;
  ASSERT_EQ(MemoryFileStream::Create(&stream, File(path.c_str()), MemoryFile::ModeCreateAlways, 0), S_OK);
  ULONG n = 0;
  ASSERT_EQ(stream->Write("abcdef", 6, &n), S_OK);
  ASSERT_EQ(stream->SetSize(Size(3)), S_OK);
  // A write past the end leaves zeros in the gap.
  ASSERT_EQ(stream->Seek(Move(5), STREAM_SEEK_SET, nullptr), S_OK);
  ASSERT_EQ(stream->Write("Z", 1, &n), S_OK);
  ASSERT_EQ(stream->SetSize(Size(8)), S_OK);
  stream->Release();
  EXPECT_EQ(Read(path), std::string("abc\0\0Z\0\0", 8));
  // The memory-only form.
  ASSERT_EQ(MemoryFileStream::Create(&stream, File(), MemoryFile::ModeCreateTemporary, 0), S_OK);
  ASSERT_EQ(stream->Write("xyz", 3, &n), S_OK);
  ASSERT_EQ(stream->Seek(Move(1), STREAM_SEEK_SET, nullptr), S_OK);
  char buffer[8];
  EXPECT_EQ(stream->Read(buffer, 8, &n), S_FALSE);
  EXPECT_EQ(std::string(buffer, n), "yz");
  stream->Release();
}

TEST_F(ComStreamTest, AReadOnlyMemoryStreamRefusesWrites) {
  const std::string path = Path("ro.bin");
  Put(path, "read only");
  IStream* stream = nullptr;
  ASSERT_EQ(MemoryFileStream::Create(&stream, File(path.c_str()), MemoryFile::ModeReadMap, 0), S_OK);
  ULONG n = 7;
  EXPECT_TRUE(FAILED(stream->Write("X", 1, &n)));
  EXPECT_EQ(n, 0u);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.grfMode, STGM_READ);
  EXPECT_EQ(stat.cbSize.QuadPart, 9u);
  stream->Release();
  EXPECT_EQ(Read(path), "read only");
}

TEST_F(ComStreamTest, VerifiedChunksAreClampedToTheFile) {
  const std::string path = Path("hundred.bin");
  Put(path, std::string(100, 'h'));
  VerifiedChunk chunk(File(path.c_str()), 90, 20);
  EXPECT_EQ(chunk.GetOffset(), 90u);
  EXPECT_EQ(chunk.GetLength(), 10u);
  EXPECT_FALSE(chunk.ToNextChunk());
  EXPECT_EQ(chunk.GetOffset(), 100u);
  EXPECT_EQ(chunk.GetLength(), 0u);
  VerifiedChunk beyond(File(path.c_str()), 500, 5);
  EXPECT_EQ(beyond.GetOffset(), 100u);
  EXPECT_EQ(beyond.GetLength(), 0u);
  VerifiedChunk steps(File(path.c_str()), 0, 40);
  EXPECT_TRUE(steps.ToNextChunk());
  EXPECT_EQ(steps.GetOffset(), 40u);
  EXPECT_TRUE(steps.ToNextChunk());
  EXPECT_EQ(steps.GetLength(), 20u);
  VerifiedChunk missing(File(Path("none").c_str()), 5, 5);
  EXPECT_EQ(missing.GetLength(), 0u);
}

TEST_F(ComStreamTest, AChunkStreamReadsItsStretchOnly) {
  const std::string path = Path("chunk.bin");
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += static_cast<char>('A' + i % 26);
  Put(path, bytes);
  auto* stream = new FileChunkStream(VerifiedChunk(File(path.c_str()), 10, 10));
  ASSERT_EQ(stream->GetStatus(), S_OK);
  char buffer[100];
  ULONG n = 0;
  EXPECT_EQ(stream->Read(buffer, 100, &n), S_OK);
  ASSERT_EQ(n, 10u);
  EXPECT_EQ(std::string(buffer, 10), bytes.substr(10, 10));
  EXPECT_EQ(stream->Read(buffer, 100, &n), S_OK);
  EXPECT_EQ(n, 0u);
  ULARGE_INTEGER at;
  EXPECT_EQ(stream->Seek(Move(0), STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(stream->Read(buffer, 4, &n), S_OK);
  EXPECT_EQ(std::string(buffer, n), bytes.substr(10, 4));
  EXPECT_EQ(stream->Seek(Move(3), STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 7u);
  EXPECT_EQ(stream->Read(buffer, 100, &n), S_OK);
  EXPECT_EQ(std::string(buffer, n), bytes.substr(17, 3));
  // Seeks that leave the chunk.
  EXPECT_EQ(stream->Seek(Move(11), STREAM_SEEK_END, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Move(-1), STREAM_SEEK_SET, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Move(50), STREAM_SEEK_SET, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 10u);
  EXPECT_EQ(stream->Seek(Move(-11), STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream->Seek(Move(-2), STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 8u);
  STATSTG stat;
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
  EXPECT_EQ(stat.pwcsName, nullptr);
  EXPECT_EQ(stat.cbSize.QuadPart, 10u);
  EXPECT_EQ(stat.grfMode, STGM_READ);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stream->Write("x", 1, &n), E_NOTIMPL);
  EXPECT_EQ(n, 0u);
  IStream* clone = reinterpret_cast<IStream*>(this);
  EXPECT_EQ(stream->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);
  EXPECT_EQ(stream->Release(), 0u);
}

TEST_F(ComStreamTest, AChunkStreamOverAMissingFileReadsNothingAndSaysWhy) {
  auto* stream = new FileChunkStream(VerifiedChunk(File(Path("gone").c_str()), 0, 0));
  EXPECT_EQ(stream->GetStatus(), static_cast<HRESULT>(0x80070002));
  char buffer[4];
  ULONG n = 9;
  EXPECT_EQ(stream->Read(buffer, 4, &n), static_cast<HRESULT>(0x80070002));
  EXPECT_EQ(n, 0u);
  stream->Release();
}

TEST_F(ComStreamTest, TheShellsFileStreamReadsOnlyAndKeepsOthersFromWriting) {
  const std::string path = Path("shell.bin");
  Put(path, "shell");
  const std::u16string wide = Wide(File(path.c_str()).GetName().GetStr());
  IStream* stream = nullptr;
  ASSERT_EQ(SHCreateStreamOnFileEx(reinterpret_cast<LPCWSTR>(wide.c_str()), STGM_READ | STGM_SHARE_DENY_WRITE, 0,
                                   FALSE, nullptr, &stream),
            S_OK);
  IStream* writer = nullptr;
  EXPECT_NE(DiskFileStream::Create(&writer, File(path.c_str()), DiskFile::ModeReadWriteExisting, 0), S_OK);
  char buffer[8];
  ULONG n = 0;
  EXPECT_EQ(stream->Read(buffer, 8, &n), S_FALSE);
  EXPECT_EQ(std::string(buffer, n), "shell");
  EXPECT_EQ(stream->Write("x", 1, &n), STG_E_ACCESSDENIED);
  stream->Release();
  // Writing takes a stream opened for it; a file to be created is still refused.
  ASSERT_EQ(SHCreateStreamOnFileEx(reinterpret_cast<LPCWSTR>(wide.c_str()), STGM_READWRITE, 0, FALSE, nullptr, &stream),
            S_OK);
  EXPECT_EQ(stream->Write("S", 1, &n), S_OK);
  stream->Release();
  EXPECT_EQ(Read(path), "Shell");
  EXPECT_EQ(SHCreateStreamOnFileEx(reinterpret_cast<LPCWSTR>(wide.c_str()), STGM_READWRITE, 0, TRUE, nullptr, &stream),
            E_INVALIDARG);
  EXPECT_EQ(stream, nullptr);
}

TEST_F(ComStreamTest, IsEqualContentComparesToTheEnd) {
  const std::string a = Path("a.bin"), b = Path("b.bin"), e1 = Path("e1"), e2 = Path("e2");
  Put(a, std::string(65536, 'q'));
  Put(b, std::string(65537, 'q'));
  Put(e1, "");
  Put(e2, "");
  auto open = [](const std::string& path) {
    IStream* s = nullptr;
    EXPECT_EQ(DiskFileStream::Create(&s, File(path.c_str()), DiskFile::ModeReadShared, 0), S_OK);
    return s;
  };
  IStream* x = open(e1);
  IStream* y = open(e2);
  EXPECT_EQ(IsEqualContent(x, y), S_OK);
  EXPECT_EQ(IsEqualContent(x, nullptr), E_POINTER);
  EXPECT_EQ(IsEqualContent(x, x), S_OK);
  x->Release();
  y->Release();
  x = open(a);
  y = open(b);
  EXPECT_EQ(IsEqualContent(x, y), S_FALSE);
  x->Release();
  y->Release();
  x = open(b);
  y = open(b);
  EXPECT_EQ(IsEqualContent(x, y), S_OK);
  x->Release();
  y->Release();
  Put(a, std::string(70000, 'q') + "r");
  Put(b, std::string(70000, 'q') + "s");
  x = open(a);
  y = open(b);
  EXPECT_EQ(IsEqualContent(x, y), S_FALSE);
  x->Release();
  y->Release();
}

}  // namespace
