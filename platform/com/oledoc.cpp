// OLE document hosting of the headless layer: see plat/oledoc.h.
#include "plat/oledoc.h"

extern "C" {

HRESULT WINAPI OleSetMenuDescriptor(HOLEMENU, HWND frame, HWND, IOleInPlaceFrame*, IOleInPlaceActiveObject*) {
  return frame != nullptr && IsWindow(frame) ? S_OK : E_INVALIDARG;
}

}  // extern "C"
