// Objects kept in streams: the class id before the object's own bytes. See plat/storage.h.
#include <cstdint>

#include "plat/storage.h"

namespace {

// The id in its stored byte order: the three leading fields little-endian, then the eight bytes.
void Pack(const CLSID& id, unsigned char (&bytes)[16]) {
  // Shifting out the lowest byte first gives the same stored order on any host: a Data1 of
  // 0x01234567 becomes 67 45 23 01.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(id.Data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<unsigned char>(id.Data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<unsigned char>(id.Data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = id.Data4[i];
}

void Unpack(const unsigned char (&bytes)[16], CLSID& id) {
  // The casts come before the shifts because a byte promotes to signed int, where a high bit moved
  // by 24 would not fit.
  id.Data1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  id.Data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  id.Data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  for (int i = 0; i < 8; ++i) id.Data4[i] = bytes[8 + i];
}

}  // namespace

extern "C" HRESULT WINAPI WriteClassStm(IStream* stream, REFCLSID classId) {
  if (stream == nullptr) return STG_E_INVALIDPOINTER;
  unsigned char bytes[16];
  Pack(classId, bytes);
  ULONG written = 0;
  const HRESULT result = stream->Write(bytes, sizeof bytes, &written);
  if (FAILED(result)) return result;
  // A stream may report success and still take fewer bytes; that counts as a write fault.
  return written == sizeof bytes ? S_OK : STG_E_WRITEFAULT;
}

extern "C" HRESULT WINAPI ReadClassStm(IStream* stream, CLSID* classId) {
  if (stream == nullptr || classId == nullptr) return STG_E_INVALIDPOINTER;
  unsigned char bytes[16];
  ULONG read = 0;
  const HRESULT result = stream->Read(bytes, sizeof bytes, &read);
  if (FAILED(result)) return result;
  // A short read is an error even when the stream reports success, and the caller's id is left
  // untouched because unpacking comes after this check.
  if (read != sizeof bytes) return STG_E_READFAULT;
  Unpack(bytes, *classId);
  return S_OK;
}

extern "C" HRESULT WINAPI WriteClassStg(IStorage* storage, REFCLSID classId) {
  if (storage == nullptr) return STG_E_INVALIDPOINTER;
  return storage->SetClass(classId);
}

extern "C" HRESULT WINAPI OleSaveToStream(IPersistStream* object, IStream* stream) {
  if (stream == nullptr) return E_INVALIDARG;
  // With no object the stream still gets sixteen bytes, the null class id, and nothing after it.
  if (object == nullptr) return WriteClassStm(stream, GUID_NULL);
  CLSID classId{};
  // The id is asked for before anything is written, so a failure here leaves the stream as it was.
  HRESULT result = object->GetClassID(&classId);
  if (FAILED(result)) return result;
  result = WriteClassStm(stream, classId);
  if (FAILED(result)) return result;
  // TRUE tells the object to clear its dirty flag as part of this save.
  return object->Save(stream, TRUE);
}
