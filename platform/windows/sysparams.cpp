// The system's interface fonts, its high-contrast switch and its colours, and the notices that
// changing them sends to the top-level windows.
#include <cstring>
#include <mutex>
#include <vector>

#include "plat/desktop.h"
#include "plat/error.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "windows/sysparams_internal.h"

namespace QivPlat {
namespace {

// Answers the font and high-contrast actions through SystemParameterFonts and sets system colours
// through SetSysColors. Fonts live in one process-wide Parameters object behind a mutex, while the
// high-contrast flag is read from and written to the desktop state. Get actions fill the caller's
// structure and return at once; successful set actions break out of the switch to a shared tail
// that may broadcast WM_SETTINGCHANGE. ResetSystemParameters puts fonts and colours back to their
// defaults.
LOGFONTW InterfaceFont() {
  LOGFONTW font{};
  font.lfHeight = -12;  // 9 points at 96 dots per inch
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = 5;  // cleartype
  const char16_t face[] = u"Segoe UI";
  // The size is in bytes and includes the terminator: 9 characters of 2 bytes, 18 in all.
  std::memcpy(font.lfFaceName, face, sizeof face);
  return font;
}

NONCLIENTMETRICSW DefaultMetrics() {
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  m.iBorderWidth = 1;
  m.iScrollWidth = m.iScrollHeight = 17;
  m.iCaptionWidth = 36;
  m.iCaptionHeight = 22;
  m.lfCaptionFont = InterfaceFont();
  m.iSmCaptionWidth = 22;
  m.iSmCaptionHeight = 22;
  m.lfSmCaptionFont = InterfaceFont();
  m.iMenuWidth = m.iMenuHeight = 19;
  m.lfMenuFont = InterfaceFont();
  m.lfStatusFont = InterfaceFont();
  m.lfMessageFont = InterfaceFont();
  m.iPaddedBorderWidth = 4;
  return m;
}

struct Parameters {
  std::mutex lock;
  NONCLIENTMETRICSW metrics = DefaultMetrics();
  LOGFONTW iconTitle = InterfaceFont();
};

// The object is built on the first call, which C++ makes safe across threads. As it is not
// deleted, its mutex stays usable while other statics are destroyed at exit.
Parameters& P() {
  static Parameters* p = new Parameters;  // kept for the process's life
  return *p;
}

BOOL CALLBACK CollectTop(HWND window, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
  return TRUE;
}

// Sent to the windows of the calling thread at once, posted to the others' queues.
void Notify(UINT message, WPARAM p1, LPARAM p2) {
  // The list is completed before the first message goes out, so handlers that create or destroy
  // windows do not run inside the enumeration.
  std::vector<HWND> tops;
  EnumWindows(CollectTop, reinterpret_cast<LPARAM>(&tops));
  for (HWND top : tops) SendNotifyMessageW(top, message, p1, p2);
}

BOOL Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

bool SystemParameterFonts(UINT action, UINT param, PVOID value, UINT winIni, BOOL& result) {
  switch (action) {
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(value);
      // The caller must fill in cbSize beforehand; param may be 0 or the exact structure size.
      if (m == nullptr || m->cbSize != sizeof(NONCLIENTMETRICSW) || (param != 0 && param != sizeof *m)) {
        result = Fail();
        return true;
      }
      std::lock_guard<std::mutex> hold(P().lock);
      *m = P().metrics;
      result = TRUE;
      return true;
    }
    case SPI_SETNONCLIENTMETRICS: {
      const auto* m = static_cast<const NONCLIENTMETRICSW*>(value);
      if (m == nullptr || m->cbSize != sizeof(NONCLIENTMETRICSW)) {
        result = Fail();
        return true;
      }
      {
        // The inner scope frees the lock before the broadcast below. Windows of this thread handle
        // that message inside the call, and one that reads the metrics again would otherwise
        // deadlock on the non-recursive mutex.
        std::lock_guard<std::mutex> hold(P().lock);
        P().metrics = *m;
      }
      break;
    }
    case SPI_GETICONTITLELOGFONT:
      if (value == nullptr || (param != 0 && param != sizeof(LOGFONTW))) {
        result = Fail();
        return true;
      } else {
        std::lock_guard<std::mutex> hold(P().lock);
        *static_cast<LOGFONTW*>(value) = P().iconTitle;
        result = TRUE;
        return true;
      }
    case SPI_SETICONTITLELOGFONT:
      if (value == nullptr) {
        result = Fail();
        return true;
      } else {
        std::lock_guard<std::mutex> hold(P().lock);
        P().iconTitle = *static_cast<const LOGFONTW*>(value);
      }
      break;
    case SPI_GETHIGHCONTRAST: {
      auto* contrast = static_cast<HIGHCONTRASTW*>(value);
      if (contrast == nullptr || contrast->cbSize != sizeof(HIGHCONTRASTW)) {
        result = Fail();
        return true;
      }
      // Just the on/off bit is reported, without a scheme name.
      contrast->dwFlags = GetDesktopState().highContrast ? HCF_HIGHCONTRASTON : 0;
      contrast->lpszDefaultScheme = nullptr;
      result = TRUE;
      return true;
    }
    case SPI_SETHIGHCONTRAST: {
      const auto* contrast = static_cast<const HIGHCONTRASTW*>(value);
      if (contrast == nullptr || contrast->cbSize != sizeof(HIGHCONTRASTW)) {
        result = Fail();
        return true;
      }
      // Read, change one field, write back: the rest of the desktop state keeps its values.
      DesktopState state = GetDesktopState();
      state.highContrast = (contrast->dwFlags & HCF_HIGHCONTRASTON) != 0;
      SetDesktopState(state);
      break;
    }
    // An action not handled here leaves result untouched, so the caller must look at the return
    // value first.
    default: return false;
  }
  // A setting changed: the windows hear of it when the caller asks, as on Windows.
  if (winIni & SPIF_SENDCHANGE) Notify(WM_SETTINGCHANGE, action, 0);
  result = TRUE;
  return true;
}

// The high-contrast flag is not reset here, and this function broadcasts nothing itself.
void ResetSystemParameters() {
  {
    std::lock_guard<std::mutex> hold(P().lock);
    P().metrics = DefaultMetrics();
    P().iconTitle = InterfaceFont();
  }
  ResetSysColors();
}

}  // namespace QivPlat

extern "C" {

// A count of 0 is accepted even with null arrays and still sends the notice.
BOOL WINAPI SetSysColors(int count, const INT* elements, const COLORREF* colors) {
  if (count < 0 || (count > 0 && (elements == nullptr || colors == nullptr))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The whole batch is applied before the broadcast, so a window that repaints on the message
  // doesn't meet a half-changed set.
  for (int i = 0; i < count; ++i) QivPlat::SetSysColorValue(elements[i], colors[i]);
  QivPlat::Notify(WM_SYSCOLORCHANGE, 0, 0);
  return TRUE;
}

}  // extern "C"
