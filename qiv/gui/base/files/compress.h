// The library's own lossless compressor: Inflate encodes bytes into a bit stream, Deflate decodes it
// (the names are this way round on purpose: Inflate compresses, Deflate expands).
//
// The stream is a sequence of 32-bit little-endian words whose bits are used from the most
// significant down: the uncompressed length (32 bits); when it is not 0, the method (5 bits, only for
// methods 1 to 9), the window bits (5) and the longest match (9), then the payload. Methods: 0, an LZ
// coder with a hash-chained window and a grouped prefix code for lengths; 1, a run-length stage in
// chunks of 1 MiB, each chunk an LZ block; 2, the run-length stage with each chunk block-sorted
// (Burrows-Wheeler and move-to-front) and arithmetic-coded; 3, the run-length stage with each chunk
// arithmetic-coded. A run-length form that is an exact multiple of 1 MiB ends with an empty chunk.
//
// Decoders treat the stream as outside data: every length is checked against the room it claims
// before anything is written, and a stream whose payload decodes to a length other than the stored
// one is refused. Every failure returns false with the thread's last error (ERROR_HANDLE_EOF when the
// words ran out, ERROR_INVALID_DATA for a malformed stream).
//
// The format is the library's own, not DEFLATE, and packs less than zlib and bzip2: with the
// container's parameters (a 4 KiB window, matches of at most 32 bytes) long periodic data stays
// large, since no match is longer than 32 bytes. A stream holds at most 4 GiB - 1 bytes and its
// length comes first, so the encoder needs its whole input at once.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class DiskFile;
class MemoryFile;

// The words of a stream moved to and from an open file or a mapped file. The fields are part of the
// interface: callers set the object up (see BitAccessBuffer for the usual way) and Inflate and
// Deflate work on it.
struct BitAccess {
  DiskFile* file;         // the source or target when not null
  MemoryFile* memory;     // the source or target when file is null
  unsigned* buffer;       // capacity words
  unsigned capacity;      // words in buffer (65,536 in every use of the library)
  unsigned loaded;        // reading: bytes the last refill delivered
  unsigned index;         // reading: the next word to take; writing: words in the buffer
  unsigned limit;         // reading: whole words in the buffer; writing: the count that writes it out
  unsigned bits;          // the current word
  unsigned count;         // reading: bits of bits not yet taken; writing: bits still free
  unsigned char reading;  // 1 for a reader, 0 for a writer
};

// A BitAccess with a buffer of its own, 65,536 words, set up as a reader or a writer on a DiskFile or
// a MemoryFile; the buffer is freed with the object. IsValid is false when the buffer could not be had.
class QIVGUI_API BitAccessBuffer {
 public:
  static constexpr unsigned kWords = 65536;
  BitAccessBuffer(DiskFile& file, bool reading);
  BitAccessBuffer(MemoryFile& memory, bool reading);
  ~BitAccessBuffer();
  BitAccessBuffer(const BitAccessBuffer&) = delete;
  BitAccessBuffer& operator=(const BitAccessBuffer&) = delete;

  bool IsValid() const { return access_.buffer != nullptr; }
  BitAccess& Get() { return access_; }
  operator BitAccess&() { return access_; }

 private:
  void SetUp(bool reading);
  BitAccess access_;
};

// Encodes size bytes with method 0 to 3. windowBits 0 chooses by the size (10 below 16 KiB, 11 below
// 32 KiB, else 12), others are clamped to 10..31; maxMatch 0 means 32, others are clamped to 32..494.
// A writer's pending bits are padded and all buffered words written out at the end. Methods 4 to 9
// (whose field is written) and all others fail.
QIVGUI_API bool Inflate(const unsigned char* data, unsigned size, BitAccess& out, unsigned method, unsigned windowBits,
                        unsigned maxMatch);
// Decodes one stream into out's view from its start; on success out holds exactly the stored length
// (mapped as MemoryFile::Init(n, 0) leaves it). The output grows as the data comes, so a stored length
// that the payload does not back is never allocated. A stream of length 0 leaves out as it was.
QIVGUI_API bool Deflate(BitAccess& in, MemoryFile& out);
// Decodes into out; the stored length must equal size (a stream of length 0 is accepted whatever size).
QIVGUI_API bool Deflate(BitAccess& in, unsigned char* out, unsigned size);
// Reads and checks one stream without keeping the data.
QIVGUI_API bool Deflate(BitAccess& in);

// All three forms of Deflate leave the source just after the stream's last word: what the reader
// buffered beyond it is given back (the DiskFile's pointer or the MemoryFile's position moves back).

}  // namespace QivGuiBase
