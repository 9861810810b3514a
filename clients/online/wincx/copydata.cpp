// The sender of coded texts: see copydata.h.
#include "clients/online/wincx/copydata.h"

#include "clients/online/wincx/cxtrace.h"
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

BOOL CALLBACK SendExternalMessage(HWND window, LPARAM request) {
  const auto* message = reinterpret_cast<const ExternalMessage*>(request);
  if (message == nullptr) return FALSE;
  char16_t name[257] = {};
  const int length = GetClassNameW(window, name, 257);
  const QivGuiBase::WideStr wanted(message->className);
  if (length <= 0 || std::u16string_view(name, static_cast<size_t>(length)) != std::u16string_view(wanted.GetStr(), wanted.GetLen()))
    return TRUE;
  if (SendCopyData(window, message->code, message->text, false) <= 0)
    Trace(kTraceError, QivGuiBase::FmtArgs("%s ==> %ls", ActionName(message->code), wanted.GetStr()));
  return TRUE;
}

const char* ActionName(unsigned code) {
  switch (code) {
    case 105: return "BX-IsValid";
    case 1109: return "CX-LogoutContextKeepDevice";
    case 1221: return "UI-LANSendMesgDocQry";
    case 2101: return "UI-ShowBalloon";
    case 2103: return "UI-GetVersion";
    default: return "XX-Unknown";
  }
}

}  // namespace CX
