// Item arrays of a data object's file list over any bytes: the reading stays inside the block, and
// an array that comes out holds one item per listed name, each with a file-system path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "plat/shlobj.h"
#include "plat/windows.h"
#include "platform/testing/dataobject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  plattest::Offer offer;
  offer.format = CF_HDROP;
  offer.media = TYMED_HGLOBAL;
  offer.bytes.assign(reinterpret_cast<const char*>(data), size);
  auto* object = new plattest::TestDataObject({offer});
  IShellItemArray* array = nullptr;
  if (SUCCEEDED(SHCreateShellItemArrayFromDataObject(object, IID_IShellItemArray, reinterpret_cast<void**>(&array)))) {
    FUZZ_CHECK(array != nullptr);
    DWORD count = 0;
    FUZZ_CHECK(array->GetCount(&count) == S_OK);
    for (DWORD i = 0; i < count; ++i) {
      IShellItem* item = nullptr;
      FUZZ_CHECK(array->GetItemAt(i, &item) == S_OK && item != nullptr);
      LPWSTR path = nullptr;
      FUZZ_CHECK(SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr);
      CoTaskMemFree(path);
      item->Release();
    }
    array->Release();
  }
  object->Release();
  return 0;
}
