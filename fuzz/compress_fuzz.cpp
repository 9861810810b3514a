// The compressor's decoders on any bytes, and round trips of any bytes through every method.
//
// First byte even: the rest is a stream. All three decoding forms must end without a fault and agree;
// a stream that decodes gives exactly its stored length. Stored lengths above 1 MiB are skipped to
// keep runs fast (the decoders never allocate for a length the payload does not back).
// First byte odd: the rest is data, encoded with the method, window and longest match taken from the
// next three bytes; decoding gives the data back.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/files/compress.h"
#include "qiv/gui/base/files/memoryfile.h"

using namespace QivGuiBase;

namespace {

void LoadInto(MemoryFile& file, const uint8_t* data, size_t size) {
  FUZZ_CHECK(file.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  if (size == 0) return;
  FUZZ_CHECK(file.Init(size, 0));
  memcpy(file.GetPtr(), data, size);
}

void DecodeAnything(const uint8_t* data, size_t size) {
  uint32_t stored = 0;
  if (size >= 4) stored = data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24;
  if (stored > (1u << 20)) return;
  MemoryFile in, out;
  LoadInto(in, data, size);
  FUZZ_CHECK(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  bool intoFile, intoBuffer, checked;
  {
    BitAccessBuffer reader(in, true);
    intoFile = Deflate(reader, out);
  }
  const auto end = static_cast<uint8_t*>(in.GetInx()) - static_cast<uint8_t*>(in.GetPtr());
  if (intoFile && stored != 0) FUZZ_CHECK(out.GetUsedSize() == stored);
  if (intoFile) FUZZ_CHECK(end % 4 == 0 && static_cast<size_t>(end) <= size);
  std::vector<uint8_t> buffer(stored);
  in.SetInx(in.GetPtr());
  {
    BitAccessBuffer reader(in, true);
    intoBuffer = Deflate(reader, buffer.data(), stored);
  }
  in.SetInx(in.GetPtr());
  {
    BitAccessBuffer reader(in, true);
    checked = Deflate(reader);
  }
  FUZZ_CHECK(intoFile == intoBuffer && intoFile == checked);
  if (intoFile && stored != 0) FUZZ_CHECK(memcmp(buffer.data(), out.GetPtr(), stored) == 0);
}

void RoundTrip(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const unsigned method = bytes.Byte() % 4;
  const unsigned window = bytes.Byte() % 32;
  const unsigned maxMatch = bytes.Byte() * 2u;
  const size_t skip = size < 3 ? size : 3;
  data += skip;
  size -= skip;
  MemoryFile stream;
  FUZZ_CHECK(stream.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  {
    BitAccessBuffer writer(stream, false);
    FUZZ_CHECK(Inflate(data, static_cast<unsigned>(size), writer, method, window, maxMatch));
  }
  MemoryFile in, out;
  LoadInto(in, static_cast<const uint8_t*>(stream.GetPtr()), stream.GetUsedSize());
  FUZZ_CHECK(out.Open(File(), MemoryFile::ModeCreateTemporary, 0));
  BitAccessBuffer reader(in, true);
  FUZZ_CHECK(Deflate(reader, out));
  FUZZ_CHECK(out.GetUsedSize() == size);
  FUZZ_CHECK(size == 0 || memcmp(out.GetPtr(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  if ((data[0] & 1) == 0) DecodeAnything(data + 1, size - 1);
  else RoundTrip(data + 1, size - 1);
  return 0;
}
