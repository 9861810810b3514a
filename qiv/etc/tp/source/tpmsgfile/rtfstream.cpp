/*
 * Expands a compressed RTF body in memory and serves the result as a forward-only stream.
 * OpenRtfStream collects the source's bytes, DecompressRtf checks the header and either copies the
 * body or runs RtfDecode, and CXStream takes over the finished buffer. That buffer comes from
 * calloc, so it must be freed with std::free, which the CXStream destructor does. The header's
 * sizes are checked against the input before memory is allocated from them.
 */
#include "qiv/etc/tp/source/tpmsgfile/rtfstream.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qiv/etc/tp/source/tpmsgfile/crc32.h"

namespace QivTP {
namespace {

constexpr uint32_t kTypeCompressed = 0x75465A4Cu;  // "LZFu"
constexpr uint32_t kTypeStored = 0x414C454Du;      // "MELA"
constexpr unsigned kHeader = 16;
constexpr unsigned kDictionary = 4096;  // a power of two: positions wrap with a mask

// The text every compressed body's dictionary starts with.
constexpr char kRtfPrebuf[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr unsigned kRtfPrebufLength = sizeof kRtfPrebuf - 1;
// The decoder's first write position depends on this length, so a changed character count would
// shift every reference.
static_assert(kRtfPrebufLength == 207, "the format's initial dictionary text");

uint32_t RtfLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The LZ decoding of data[begin, end) into out (raw bytes; later ones are dropped). False when a
// reference's second byte lies past the end.
bool RtfDecode(const uint8_t* data, size_t begin, size_t end, uint8_t* out, unsigned raw) {
  // Zeroed, so a reference to a position not yet written yields zeros instead of stack contents.
  uint8_t dictionary[kDictionary] = {};
  std::memcpy(dictionary, kRtfPrebuf, kRtfPrebufLength);
  unsigned write = kRtfPrebufLength;
  unsigned produced = 0;
  size_t at = begin;
  while (at < end) {
    const uint8_t control = data[at++];
    // Each control byte describes up to eight items, lowest bit first: 0 is a literal, 1 a
    // reference. The input may end in the middle of a group.
    for (int bit = 0; bit < 8 && at < end; ++bit) {
      if ((control & (1u << bit)) == 0) {
        const uint8_t literal = data[at++];
        if (produced < raw) {
          out[produced++] = literal;
          dictionary[write] = literal;
          write = (write + 1) & (kDictionary - 1);
        }
        continue;
      }
      if (end - at < 2) return false;
      // Big-endian: twelve bits of offset, four of length less two.
      const unsigned word = static_cast<unsigned>(data[at]) << 8 | data[at + 1];
      at += 2;
      unsigned offset = word >> 4;
      // Lengths run from 2 to 17. Word 0x0003 means offset 0 and length 5, which copies the first
      // five characters of the preset text. Word 0x0CF0 means offset 207, which at the very start
      // is the write position and so ends the data.
      const unsigned length = (word & 0xFu) + 2;
      // The reference to the write position itself marks the end of the data.
      if (offset == write) return true;
      // Copied byte by byte because source and target may overlap: an offset one behind write with
      // length 5 repeats the last byte five times.
      for (unsigned i = 0; i < length && produced < raw; ++i) {
        const uint8_t byte = dictionary[offset];
        offset = (offset + 1) & (kDictionary - 1);
        out[produced++] = byte;
        dictionary[write] = byte;
        write = (write + 1) & (kDictionary - 1);
      }
    }
  }
  // Input that runs out without the end mark also counts as decoded.
  return true;
}

}  // namespace

// Takes ownership of data, which has to come from malloc or calloc.
CXStream::CXStream(uint8_t* data, unsigned size) : data_(data), size_(size) {}

CXStream::~CXStream() { std::free(data_); }

HRESULT CXStream::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IStream) {
    AddRef();
    *out = static_cast<IStream*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CXStream::AddRef() { return ++refs_; }

ULONG CXStream::Release() {
  // The count is kept in a local because refs_ is gone after the delete.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT CXStream::Read(void* buffer, ULONG count, ULONG* read) {
  // position_ never passes size_, so the subtraction cannot wrap.
  const unsigned n = count < size_ - position_ ? count : size_ - position_;
  if (n > 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  if (read != nullptr) *read = n;
  // S_FALSE marks the end of the data, and is also the answer to a request for zero bytes.
  return n > 0 ? S_OK : S_FALSE;
}

// Shared answer of the operations this stream refuses. With Seek among them, the position can only
// move forward through Read.
HRESULT CXStream::NotImplemented() { return E_NOTIMPL; }
HRESULT CXStream::Write(const void*, ULONG, ULONG*) { return NotImplemented(); }
HRESULT CXStream::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return NotImplemented(); }
HRESULT CXStream::SetSize(ULARGE_INTEGER) { return NotImplemented(); }
HRESULT CXStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) { return NotImplemented(); }
HRESULT CXStream::Commit(DWORD) { return NotImplemented(); }
HRESULT CXStream::Revert() { return NotImplemented(); }
HRESULT CXStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return NotImplemented(); }
HRESULT CXStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return NotImplemented(); }
HRESULT CXStream::Clone(IStream**) { return NotImplemented(); }

HRESULT CXStream::Stat(STATSTG* statstg, DWORD) {
  if (statstg == nullptr) return E_UNEXPECTED;
  *statstg = STATSTG{};
  statstg->type = STGTY_STREAM;
  statstg->cbSize.QuadPart = size_;
  return S_OK;
}

// On success the caller owns output and frees it with std::free; on failure output is null and
// size is 0.
HRESULT DecompressRtf(const uint8_t* input, unsigned length, uint8_t*& output, unsigned& size) {
  output = nullptr;
  size = 0;
  if (input == nullptr || length <= kHeader) return E_UNEXPECTED;
  const uint32_t compressed = RtfLittle32(input);
  const uint32_t raw = RtfLittle32(input + 4);
  const uint32_t type = RtfLittle32(input + 8);
  const uint32_t crc = RtfLittle32(input + 12);
  // The compressed size counts the twelve header bytes after itself.
  if (compressed < kHeader - 4 || uint64_t{compressed} + 4 > length) return E_UNEXPECTED;
  // A compressed size of 32 puts the end at 36 and leaves 20 bytes of data; input after that is
  // ignored.
  const size_t end = size_t{compressed} + 4;
  const uint64_t data = end - kHeader;
  if (type == kTypeStored) {
    if (raw > data) return E_UNEXPECTED;
  } else if (type == kTypeCompressed) {
    // Eight is the best possible ratio: one control byte and eight two-byte references take 17
    // bytes and yield at most 8 * 17 = 136. A larger raw size cannot be honest, and is refused
    // before the allocation.
    if (raw > data * 8) return E_UNEXPECTED;
    if (MessageCrc32(input + kHeader, static_cast<size_t>(data)) != crc) return E_UNEXPECTED;
  } else {
    return E_UNEXPECTED;
  }
  // At least one byte is requested, so null can only mean that memory ran out. The zero fill
  // covers whatever the decoder does not reach.
  auto* out = static_cast<uint8_t*>(std::calloc(raw != 0 ? raw : 1, 1));
  if (out == nullptr) return E_OUTOFMEMORY;
  if (type == kTypeStored) {
    std::memcpy(out, input + kHeader, raw);
  } else if (!RtfDecode(input, kHeader, end, out, raw)) {
    std::free(out);
    return E_UNEXPECTED;
  }
  output = out;
  size = raw;
  return S_OK;
}

// Reads from the source's current position, so a source that is not at its start comes up short of
// its total and fails.
HRESULT OpenRtfStream(CXStream** result, IStream* source) {
  if (result == nullptr || source == nullptr) return E_POINTER;
  *result = nullptr;
  STATSTG stat{};
  // STATFLAG_NONAME asks for no name, so there is no string to free afterwards.
  HRESULT hr = source->Stat(&stat, STATFLAG_NONAME);
  if (FAILED(hr)) return hr;
  // Keeps the cast to 32 bits below from cutting off the size.
  if (stat.cbSize.QuadPart >= (uint64_t{1} << 32)) return E_UNEXPECTED;
  const auto total = static_cast<unsigned>(stat.cbSize.QuadPart);
  auto* input = static_cast<uint8_t*>(std::malloc(total != 0 ? total : 1));
  if (input == nullptr) return E_OUTOFMEMORY;
  unsigned have = 0;
  // Read may deliver less than requested, so it is repeated until the total is reached.
  while (have < total) {
    ULONG read = 0;
    hr = source->Read(input + have, total - have, &read);
    if (FAILED(hr)) break;
    // Without this exit a source that ends early would loop forever; the check after the loop
    // turns it into an error.
    if (read == 0) break;
    have += read;
  }
  if (SUCCEEDED(hr) && have < total) hr = E_UNEXPECTED;
  uint8_t* output = nullptr;
  unsigned size = 0;
  if (SUCCEEDED(hr)) hr = DecompressRtf(input, total, output, size);
  // Freed before the result is examined, so success and failure both pass through here.
  std::free(input);
  if (FAILED(hr)) return hr;
  // The nothrow form returns null instead of throwing, which leaves the chance to free output.
  auto* stream = new (std::nothrow) CXStream(output, size);
  if (stream == nullptr) {
    std::free(output);
    return E_OUTOFMEMORY;
  }
  *result = stream;
  return S_OK;
}

}  // namespace QivTP
