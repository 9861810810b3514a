// The "SysAnimate32" control: it opens an AVI file for its frame count and rate and plays frame
// numbers on a timer, telling its parent when playing starts and stops. Frames are not decoded, so
// nothing of the clip is shown.
#include <algorithm>
#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "plat/file.h"
#include "plat/nls.h"
#include "plat/screen.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "windows/aviformat.h"
#include "windows/controls_internal.h"

namespace QivPlat {
namespace {

// Messages reach AnimateProc and act on the window's AnimateBody, which holds the clip's facts and
// the play position. Opening drops the old clip and reads the new head, and playing checks the
// range against the frame count and sets a timer. Ticks go to NextFrame, which advances, begins
// another round or ends the play. A clip must be open before it can play, and closing or replacing
// it ends the play first.
constexpr UINT_PTR kFrameTimer = 1;

struct AnimateBody {
  bool open = false;
  AviFacts facts;
  bool playing = false;
  // While playing, 0 <= from <= frame <= to < facts.frames holds; both ends belong to the round.
  int from = 0;
  int to = 0;
  int frame = 0;
  int repeat = 0;  // rounds still to play; -1 for ever
};

// Does nothing when idle, so callers need not check first and the parent hears no second ACN_STOP.
// The flag is cleared before the parent is told, so a query from its handler already answers
// FALSE.
void Stop(HWND hwnd, AnimateBody& b) {
  if (!b.playing) return;
  KillTimer(hwnd, kFrameTimer);
  b.playing = false;
  NotifyControlParent(hwnd, ACN_STOP);
}

bool ReadHead(const char16_t* path, AviFacts& facts) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<unsigned char> head(kAviHeadLimit);
  DWORD got = 0;
  const bool read = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr) != FALSE;
  CloseHandle(file);
  return read && ReadAviHead(head.data(), got, facts);
}

bool Play(HWND hwnd, AnimateBody& b, int repeat, int from, int to) {
  if (!b.open) return false;
  // 0xFFFF stands for "to the end", so the count is capped at 65535 and the last frame at 65534.
  // Three frames give last = 2; no frames give -1, and the range test then refuses every request.
  const int last = static_cast<int>(std::min<uint32_t>(b.facts.frames, 0xFFFF)) - 1;
  if (to == 0xFFFF || to == -1) to = last;
  if (from < 0 || from > to || to > last) return false;
  // Comes after the checks, so a refused range leaves the current play running.
  Stop(hwnd, b);
  b.from = b.frame = from;
  b.to = to;
  b.repeat = repeat;
  // Whole milliseconds, at least 1: 40000 gives 25, while 500 would give 0.
  const UINT interval = std::max<UINT>(1, b.facts.microsecondsPerFrame / 1000);
  if (SetTimer(hwnd, kFrameTimer, interval, nullptr) == 0) return false;
  b.playing = true;
  NotifyControlParent(hwnd, ACN_START);
  return true;
}

// With from 0, to 2 and repeat 2, the third tick lowers repeat to 1 and returns to frame 0, and
// the sixth stops. A negative repeat is not counted down, so it never reaches 0.
void NextFrame(HWND hwnd, AnimateBody& b) {
  if (!b.playing) return;
  if (b.frame < b.to) {
    ++b.frame;
    return;
  }
  if (b.repeat > 0) --b.repeat;
  if (b.repeat == 0) {
    Stop(hwnd, b);
    return;
  }
  b.frame = b.from;
}

LRESULT Open(HWND hwnd, AnimateBody& b, const std::u16string* path) {
  Stop(hwnd, b);
  b.open = false;
  b.facts = AviFacts{};
  InvalidateRect(hwnd, nullptr, TRUE);
  if (path == nullptr) return TRUE;
  if (!ReadHead(path->c_str(), b.facts)) return FALSE;
  b.open = true;
  // The result is ignored: a clip that cannot start still counts as opened.
  if (GetWindowLongPtrW(hwnd, GWL_STYLE) & ACS_AUTOPLAY) Play(hwnd, b, -1, 0, -1);
  return TRUE;
}

void Paint(HWND hwnd) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context != nullptr) {
    RECT client{};
    GetClientRect(hwnd, &client);
    bool owned = false;
    HBRUSH brush = ControlBrush(hwnd, WM_CTLCOLORSTATIC, context, COLOR_BTNFACE, &owned);
    HGDIOBJ old = SelectObject(context, brush);
    PatBlt(context, 0, 0, client.right, client.bottom, PATCOPY);
    SelectObject(context, old);
    if (owned) DeleteObject(brush);
  }
  EndPaint(hwnd, &paint);
}

LRESULT CALLBACK AnimateProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  AnimateBody* body = nullptr;
  if (LRESULT done = 0; ControlBodyMessage(hwnd, message, wParam, lParam, body, done)) return done;
  switch (message) {
    case ACM_OPENW:
    case ACM_OPENA: {
      if (lParam == 0) return Open(hwnd, *body, nullptr);
      // A resource of the module in wParam: not supported here.
      if ((static_cast<ULONG_PTR>(lParam) >> 16) == 0) {
        Open(hwnd, *body, nullptr);
        return FALSE;
      }
      std::u16string path;
      if (message == ACM_OPENW) {
        path = reinterpret_cast<const char16_t*>(lParam);
      } else {
        const auto* name = reinterpret_cast<const char*>(lParam);
        // The length includes the terminating zero, which the last resize cuts off again.
        const int length = MultiByteToWideChar(CP_ACP, 0, name, -1, nullptr, 0);
        if (length <= 0) return FALSE;
        path.resize(static_cast<size_t>(length));
        MultiByteToWideChar(CP_ACP, 0, name, -1, path.data(), length);
        path.resize(static_cast<size_t>(length - 1));
      }
      return Open(hwnd, *body, &path);
    }
    case ACM_PLAY:
      return Play(hwnd, *body, static_cast<int>(wParam), static_cast<short>(LOWORD(lParam)) == -1 ? 0 : LOWORD(lParam),
                  HIWORD(lParam))
                 ? TRUE
                 : FALSE;
    case ACM_STOP:
      Stop(hwnd, *body);
      return TRUE;
    case ACM_ISPLAYING:
      return body->playing ? TRUE : FALSE;
    case WM_TIMER:
      if (wParam == kFrameTimer) NextFrame(hwnd, *body);
      return 0;
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DESTROY:
      // Does not go through Stop, so the parent gets no ACN_STOP from a window being destroyed.
      if (body->playing) {
        KillTimer(hwnd, kFrameTimer);
        body->playing = false;
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

}  // namespace

void RegisterAnimateClass() { RegisterBuiltInControl(ANIMATE_CLASSW, &AnimateProc, 8); }

}  // namespace QivPlat
