// Icon and cursor files read by the layer: whatever the bytes, an icon that comes out has the size it
// was asked for, and a monochrome one a mask twice as high.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "plat/windows.h"

namespace {

void Check(const std::string& path, UINT type, int size, UINT flags) {
  auto icon = static_cast<HICON>(LoadImageA(nullptr, path.c_str(), type, size, size, flags | LR_LOADFROMFILE));
  if (icon == nullptr) return;
  ICONINFO info{};
  FUZZ_CHECK(GetIconInfo(icon, &info));
  BITMAP mask{};
  FUZZ_CHECK(GetObjectW(info.hbmMask, sizeof mask, &mask) == static_cast<int>(sizeof mask));
  FUZZ_CHECK(mask.bmWidth == size);
  FUZZ_CHECK(mask.bmHeight == (info.hbmColor != nullptr ? size : 2 * size));
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/iconfile_fuzz." + std::to_string(getpid()) + ".ico";
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = fwrite(data, 1, size, file) == size;
  fclose(file);
  if (!written) return 0;
  Check(path, IMAGE_ICON, 32, LR_DEFAULTCOLOR);
  Check(path, IMAGE_ICON, 16, LR_MONOCHROME);
  Check(path, IMAGE_CURSOR, 32, LR_DEFAULTCOLOR);
  return 0;
}
