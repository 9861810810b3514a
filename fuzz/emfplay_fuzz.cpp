// Playing enhanced metafiles from outside: whatever the records say, playing them into a small
// bitmap reads only inside the metafile's bytes, ends, and leaves the context's objects as they were.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "plat/windows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(size), data);
  if (metafile == nullptr) return 0;
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateBitmap(32, 32, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HGDIOBJ brush = GetCurrentObject(dc, OBJ_BRUSH), pen = GetCurrentObject(dc, OBJ_PEN), font = GetCurrentObject(dc, OBJ_FONT);
  const RECT area{0, 0, 32, 32};
  PlayEnhMetaFile(dc, metafile, &area);
  FUZZ_CHECK(GetCurrentObject(dc, OBJ_BRUSH) == brush);
  FUZZ_CHECK(GetCurrentObject(dc, OBJ_PEN) == pen);
  FUZZ_CHECK(GetCurrentObject(dc, OBJ_FONT) == font);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  DeleteEnhMetaFile(metafile);
  return 0;
}
