/*
 * Tests the decoder and its stream with bodies written as hex text or assembled with a computed
 * CRC, so one header field or data byte can be damaged at a time. Hex and Body make the input;
 * Decode runs DecompressRtf, copies the result out and frees it, which lets the table-driven cases
 * compare plain values. The stream test sends a sample body through a real memory stream, and
 * ShortSource stands in for sources that fail or give less than they report. The tests share only
 * the constant sample bodies, so their order does not matter.
 */
#include "qiv/etc/tp/source/tpmsgfile/rtfstream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "qiv/etc/tp/source/tpmsgfile/crc32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Spaces may stand only between whole bytes, since two characters are taken at a time: "00 41"
// gives 00 and 41. A single digit left at the end is dropped.
Bytes Hex(const char* text) {
  Bytes out;
  for (const char* p = text; p[0] != 0 && p[1] != 0;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Low byte first, as the header stores its numbers: 0x1A becomes 1a 00 00 00.
void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A body of the type over data with a raw size; the CRC is computed unless given.
Bytes Body(const char* type, uint32_t raw, const Bytes& data, int64_t crc = -1) {
  Bytes b;
  // The compressed size leaves out its own four bytes but counts the other 12 header bytes. In
  // kCrossReference 14 data bytes give 26 (0x1a), and the whole body is 30 bytes.
  Put32(b, static_cast<uint32_t>(data.size() + 12));
  Put32(b, raw);
  b.insert(b.end(), type, type + 4);
  Put32(b, crc >= 0 ? static_cast<uint32_t>(crc) : QivTP::MessageCrc32(data.data(), data.size()));
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// The two example bodies of the published compression format.
const Bytes kSimple = Hex(
    "2d0000002b0000004c5a4675f1c5c7a703000a007263706731323542320af32068656c0900206277 05b06c647d0a800fa0");
// Control byte 41 marks items 0 and 6 as references. 0004 copies 6 bytes from offset 0, then "
// WXYZ" follows as literals. 0d6e copies 16 bytes from offset 214, only four behind the write
// position 218, so it repeats bytes that it has just written. The last reference, 0eb0, points at
// the write position itself (235) and ends the data.
const Bytes kCrossReference = Hex("1a0000001c0000004c5a4675e2d44b5141000420575859 5a0d6e7d010eb0");
const std::string kSimpleText = "{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n";

// nullOutput is kept apart from text because an empty text alone cannot tell a null output from an
// empty one.
struct Decoded {
  HRESULT hr;
  std::string text;
  bool nullOutput;
};

Decoded Decode(const Bytes& body) {
  // Both outputs start with values that no result would have, so a failure that leaves them
  // untouched is noticed.
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  unsigned size = 99;
  const HRESULT hr = QivTP::DecompressRtf(body.data(), static_cast<unsigned>(body.size()), out, size);
  // The string is built with its size because the output may hold zeros, where a C string would
  // stop.
  Decoded d{hr, out != nullptr ? std::string(reinterpret_cast<char*>(out), size) : std::string(), out == nullptr};
  if (FAILED(hr)) {
    EXPECT_EQ(size, 0u);
  }
  std::free(out);
  return d;
}

TEST(DecompressRtf, GivesWhatEachBodyHoldsAndRefusesWhatIsDamaged) {
  Bytes longer = kSimple;
  // The raw size starts at byte 4, and the CRC covers only the data, so this change and the next
  // leave the CRC matching and reach the decoder. The text is 43 bytes long; 50 leaves seven over.
  longer[4] = 50;  // seven more raw bytes than the data makes: zeros
  Bytes shorter = kSimple;
  shorter[4] = 10;
  Bytes wrongCrc = kSimple;
  // Byte 12 is the first of the stored CRC; flipping a bit changes it whatever its value.
  wrongCrc[12] ^= 1;
  Bytes beyond = kSimple;
  beyond[0] += 1;  // one byte more than the input holds
  Bytes garbled = kSimple;
  // This turns reference 0072 (offset 7, length 4) into 0032 (offset 3, length 4). The data would
  // still decode to the same length, so only the CRC gives the damage away.
  garbled[20] ^= 0x40;  // the data no longer fits its CRC
  const std::string stored = "{\\rtf1 stored as it stands}";
  const Bytes storedData(stored.begin(), stored.end());
  // The size limit is tried on both sides: three data bytes allow 24 raw bytes, so 24 passes and
  // 25 fails. Bodies made by Body carry a matching CRC, so their refusals have another cause.
  struct Case {
    const char* what;
    Bytes body;
    HRESULT hr;
    std::string text;
  } cases[] = {
      {"the simple example", kSimple, S_OK, kSimpleText},
      {"the example with a reference into its own output", kCrossReference, S_OK,
       "{\\rtf1 WXYZWXYZWXYZWXYZWXYZ}"},
      {"a raw size beyond the data gives zeros after it", longer, S_OK, kSimpleText + std::string(7, '\0')},
      {"output beyond the raw size is dropped", shorter, S_OK, kSimpleText.substr(0, 10)},
      {"a stored body comes back as stored", Body("MELA", static_cast<uint32_t>(stored.size()), storedData), S_OK,
       stored},
      {"a stored body shorter than its raw size", Body("MELA", 100, storedData), E_UNEXPECTED, ""},
      {"16 bytes are only a header", Bytes(kSimple.begin(), kSimple.begin() + 16), E_UNEXPECTED, ""},
      {"a compressed size beyond the input", beyond, E_UNEXPECTED, ""},
      {"a compressed size below its header", Body("LZFu", 0, {}), E_UNEXPECTED, ""},
      {"a CRC that does not match", wrongCrc, E_UNEXPECTED, ""},
      {"data that does not match its CRC", garbled, E_UNEXPECTED, ""},
      {"an unknown type", Body("ABCD", 4, Hex("00 41424344")), E_UNEXPECTED, ""},
      {"a reference whose second byte is past the end", Body("LZFu", 4, Hex("02 41 00")), E_UNEXPECTED, ""},
      {"a raw size the data cannot produce", Body("LZFu", 25, Hex("00 41 42")), E_UNEXPECTED, ""},
      {"the most that data can produce", Body("LZFu", 24, Hex("00 41 42")), S_OK, "AB" + std::string(22, '\0')},
      {"a raw size of 4 GiB less one", Body("LZFu", 0xFFFFFFFFu, Hex("00 41 42")), E_UNEXPECTED, ""},
  };
  for (const Case& c : cases) {
    const Decoded d = Decode(c.body);
    EXPECT_EQ(d.hr, c.hr) << c.what;
    EXPECT_EQ(d.text, c.text) << c.what;
    if (FAILED(c.hr)) {
      EXPECT_TRUE(d.nullOutput) << c.what;
    }
  }
}

TEST(DecompressRtf, ReferencesReachTheInitialTextAndWrapAroundTheDictionary) {
  // Offset 0 length 6 is "{\rtf1"; offset 4095 with length 3 reads the last byte (still zero) and then
  // wraps to "{\".
  const Bytes data = Hex("03 0004 fff1");
  // Control byte 03 marks two references: 0004 is offset 0, length 6, and fff1 is offset 4095,
  // length 3. Together they make exactly the raw size of 9, so nothing is padded or cut. The data
  // has no end reference and still decodes.
  const Decoded d = Decode(Body("LZFu", 9, data));
  EXPECT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.text, std::string("{\\rtf1") + std::string(1, '\0') + "{\\");
}

TEST(CXStream, ReadsOnceFromItsStartAndRefusesEverythingElse) {
  IStream* source = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &source), S_OK);
  ASSERT_EQ(source->Write(kCrossReference.data(), static_cast<ULONG>(kCrossReference.size()), nullptr), S_OK);
  LARGE_INTEGER start{};
  // Write leaves the position at the end, and OpenRtfStream reads from the current position, so
  // the stream must be rewound first.
  source->Seek(start, STREAM_SEEK_SET, nullptr);
  QivTP::CXStream* rtf = nullptr;
  ASSERT_EQ(QivTP::OpenRtfStream(&rtf, source), S_OK);
  // The decoded stream holds its own bytes, so the source may go before the first Read.
  source->Release();
  STATSTG stat{};
  EXPECT_EQ(rtf->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 28u);
  EXPECT_EQ(rtf->Stat(nullptr, 0), E_UNEXPECTED);
  char buffer[20] = {};
  ULONG read = 0;
  EXPECT_EQ(rtf->Read(buffer, 20, &read), S_OK);
  // The first Read took 20 of the 28 bytes. This one gets the remaining 8 and still answers S_OK;
  // S_FALSE comes only when nothing is left.
  EXPECT_EQ(rtf->Read(buffer + 0, 20, &read), S_OK);
  EXPECT_EQ(read, 8u) << "what is left";
  EXPECT_EQ(std::string(buffer, 8), "XYZWXYZ}");
  EXPECT_EQ(rtf->Read(buffer, 20, &read), S_FALSE);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(rtf->Seek(start, STREAM_SEEK_SET, nullptr), E_NOTIMPL);
  EXPECT_EQ(rtf->Write("x", 1, nullptr), E_NOTIMPL);
  EXPECT_EQ(rtf->Clone(nullptr), E_NOTIMPL);
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(rtf->QueryInterface(IID_ISequentialStream, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(rtf->QueryInterface(IID_IStream, nullptr), E_INVALIDARG);
  EXPECT_EQ(rtf->QueryInterface(IID_IUnknown, &other), S_OK);
  // QueryInterface added a second reference to the one from OpenRtfStream. The next Release drops
  // the last one, so rtf must not be used after it.
  EXPECT_EQ(rtf->Release(), 1u);
  EXPECT_EQ(rtf->Release(), 0u);
}

// A source that reports more bytes than it gives, or whose Stat fails.
class ShortSource final : public IStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The count is constant because each ShortSource lives on the stack of its test.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    const ULONG n = count < 5 ? count : 5;
    std::memset(buffer, 0, n);
    // given adds up what was offered, not what was reported. A first read of 64 brings it to 5 and
    // reports 5; the next brings it to 10 and reports 0, so a caller that loops until the end
    // stops.
    given += n;
    *read = given > 5 ? 0 : n;
    return readResult;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    // The size is filled in even when statResult is a failure, so only the result tells the caller
    // not to use it.
    stat->cbSize.QuadPart = size;
    return statResult;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  unsigned long long size = 64;
  HRESULT statResult = S_OK;
  HRESULT readResult = S_OK;
  ULONG given = 0;
};

TEST(OpenRtfStream, PassesOnFailuresOfItsSourceAndMakesNoStream) {
  struct Case {
    const char* what;
    // Wider than 32 bits for the last case: 1 << 32 cut to an unsigned would be 0.
    unsigned long long size;
    HRESULT stat;
    HRESULT read;
    HRESULT expected;
  } cases[] = {
      {"a short read", 64, S_OK, S_OK, E_UNEXPECTED},
      {"a failing Stat", 64, STG_E_ACCESSDENIED, S_OK, STG_E_ACCESSDENIED},
      {"a failing read", 64, S_OK, STG_E_READFAULT, STG_E_READFAULT},
      {"4 GiB", 1ull << 32, S_OK, S_OK, E_UNEXPECTED},
  };
  for (const Case& c : cases) {
    // A new source for each case, because given must start at 0.
    ShortSource source;
    source.size = c.size;
    source.statResult = c.stat;
    source.readResult = c.read;
    QivTP::CXStream* rtf = reinterpret_cast<QivTP::CXStream*>(1);
    EXPECT_EQ(QivTP::OpenRtfStream(&rtf, &source), c.expected) << c.what;
    EXPECT_EQ(rtf, nullptr) << c.what;
  }
  ShortSource source;
  EXPECT_EQ(QivTP::OpenRtfStream(nullptr, &source), E_POINTER);
  QivTP::CXStream* rtf = nullptr;
  EXPECT_EQ(QivTP::OpenRtfStream(&rtf, nullptr), E_POINTER);
}

}  // namespace
