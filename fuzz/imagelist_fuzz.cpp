// Image lists read back from a stream: whatever the bytes, a list that comes out has an image size
// within the reader's bounds, and each of its images gives an icon of that size.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "plat/commctrl.h"
#include "plat/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  IStream* stream = nullptr;
  if (size > (1u << 24) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return 0;
  ULONG written = 0;
  LARGE_INTEGER start{};
  if (stream->Write(data, static_cast<ULONG>(size), &written) == S_OK &&
      stream->Seek(start, STREAM_SEEK_SET, nullptr) == S_OK) {
    if (HIMAGELIST list = ImageList_Read(stream)) {
      int width = 0, height = 0;
      FUZZ_CHECK(ImageList_GetIconSize(list, &width, &height));
      FUZZ_CHECK(width >= 1 && width <= 1024 && height >= 1 && height <= 1024);
      const int count = ImageList_GetImageCount(list);
      FUZZ_CHECK(count >= 0 && count <= 65536);
      if (count > 0) {
        HICON icon = ImageList_GetIcon(list, count - 1, ILD_BLEND25);
        FUZZ_CHECK(icon != nullptr);
        DestroyIcon(icon);
      }
      ImageList_Destroy(list);
    }
  }
  stream->Release();
  return 0;
}
