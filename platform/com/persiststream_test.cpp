/*
 * Checks how objects are saved to a stream in memory: the sixteen bytes of the class id, then what
 * the object writes itself. A small fake object counts its saves and can fail its class id, which
 * shows whether a failure stops the save in time. The bytes are compared raw as well as read back,
 * so an error made alike in writing and reading would still be seen.
 */
#include <gtest/gtest.h>

#include <string>

#include "plat/commctrl.h"
#include "plat/storage.h"

namespace {

constexpr CLSID kClass = {0x01234567u, 0x89ABu, 0xCDEFu, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}};

// An object that keeps a text, and can be told to fail its class id.
class Keeper final : public IPersistStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object lives on the test's stack and is not freed through
  // them.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
    *id = kClass;
    return classFails;
  }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clear) override {
    ++saves;
    if (clear) dirty = false;
    return stream->Write("kept", 4, nullptr);
  }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
    size->QuadPart = 4;
    return S_OK;
  }
  HRESULT classFails = S_OK;
  bool dirty = true;
  int saves = 0;
};

// Takes the length from the stream and reads from the start. It leaves the position behind the
// last byte read, so a caller that wants to read again must seek back.
std::string Contents(IStream* stream) {
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  std::string bytes(static_cast<size_t>(stat.cbSize.QuadPart), '\0');
  ULONG read = 0;
  stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
  return bytes;
}

TEST(OleSaveToStream, WritesTheClassIdInItsStoredOrderThenTheObject) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  Keeper keeper;
  EXPECT_EQ(OleSaveToStream(&keeper, stream), S_OK);
  EXPECT_FALSE(keeper.dirty);
  // The length is 16 bytes of id plus the 4 of "kept".
  EXPECT_EQ(Contents(stream), std::string("\x67\x45\x23\x01\xAB\x89\xEF\xCD\x10\x32\x54\x76\x98\xBA\xDC\xFE"
                                          "kept",
                                          20));
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  CLSID read{};
  EXPECT_EQ(ReadClassStm(stream, &read), S_OK);
  EXPECT_EQ(read, kClass);
  // The first read moved past 16 of the 20 bytes, so 4 are left for this one.
  EXPECT_EQ(ReadClassStm(stream, &read), STG_E_READFAULT) << "four bytes are no class id";
  stream->Release();
}

TEST(OleSaveToStream, NullObjectWritesANullClassAndFailuresStopTheSave) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  EXPECT_EQ(OleSaveToStream(nullptr, stream), S_OK);
  EXPECT_EQ(Contents(stream), std::string(16, '\0'));
  Keeper keeper;
  keeper.classFails = E_UNEXPECTED;
  EXPECT_EQ(OleSaveToStream(&keeper, stream), E_UNEXPECTED);
  // The save count proves that the object's own bytes were not attempted after its class id
  // failed.
  EXPECT_EQ(keeper.saves, 0);
  EXPECT_EQ(OleSaveToStream(&keeper, nullptr), E_INVALIDARG);
  stream->Release();
}

}  // namespace
