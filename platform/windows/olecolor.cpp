// OLE colours into the COLORREFs drawing takes. See plat/oledoc.h.
#include "plat/error.h"
#include "plat/gdi.h"
#include "plat/oledoc.h"
#include "plat/screen.h"

extern "C" {

HRESULT WINAPI OleTranslateColor(OLE_COLOR color, HPALETTE palette, COLORREF* result) {
  COLORREF translated = 0;
  switch (color >> 24) {
    case 0x00:
      translated = color & 0xFFFFFFu;
      break;
    case 0x01: {
      // A palette index names an entry of the palette the caller draws with; without one it names
      // nothing.
      if (palette == nullptr || (color & 0x00FF0000u) != 0) return E_INVALIDARG;
      const UINT size = GetPaletteEntries(palette, 0, 0, nullptr);
      if ((color & 0xFFFFu) >= size) return E_INVALIDARG;
      translated = color;
      break;
    }
    case 0x02:
      if (palette == nullptr) return E_INVALIDARG;
      translated = color;
      break;
    case 0x80: {
      const DWORD index = color & 0x00FFFFFFu;
      if (index > COLOR_MENUBAR) return E_INVALIDARG;
      translated = GetSysColor(static_cast<int>(index));
      break;
    }
    default:
      return E_INVALIDARG;
  }
  if (result != nullptr) *result = translated;
  return S_OK;
}

}  // extern "C"
