// The sender of coded texts: see copydata.h.
#include "clients/common/invoke/copydata.h"

#include "clients/common/logs/cxtrace.h"
#include "qiv/gui/gui/native/natselect.h"

namespace CX {

long long SendCopyData(HWND window, unsigned code, const QivGuiBase::AnsiStr& text, bool foreground) {
  if (window == nullptr || !IsWindow(window)) return -1;
  switch (code) {
    case 1101: case 1302: case 1401: case 1402: case 1503: case 1504: case 2001: case 2201: case 2202:
      foreground = true;
      break;
    default:
      break;
  }
  if (foreground) QivGuiGui::NatAllowActivate(window);
  COPYDATASTRUCT data{};
  data.dwData = code;
  data.cbData = text.GetLen() + 1;
  data.lpData = const_cast<char*>(text.GetStr());
  return static_cast<long long>(SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
}

}  // namespace CX
