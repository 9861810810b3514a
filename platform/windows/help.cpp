// The help viewers: WinHelp and HTML Help requests recorded by a hidden window of each kind, since
// this system renders no help.
#include "plat/help.h"

#include <map>
#include <mutex>
#include <string>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/path.h"
#include "plat/winuser.h"

namespace QivPlat {
namespace {

// Answers the help calls by keeping one hidden window for WinHelp and one for HTML Help, and
// storing the latest request under the window's handle. WinHelpW and HtmlHelpW check the command
// and the file, fill a HelpRequest and pass it to Show, which makes or reuses the window.
// HelpViewerRecord reads the request back. The shared state sits behind one lock, which is let go
// before windows are created or destroyed, because ViewerProc takes it too.
constexpr char16_t kWinHelpClass[] = u"MS_WINHELP";
constexpr char16_t kHtmlHelpClass[] = u"HH Parent";

struct WindowType {
  std::u16string caption, contents, index;
};

struct Viewers {
  std::mutex lock;
  HWND winHelp = nullptr;
  HWND htmlHelp = nullptr;
  // Holds the last request for each viewer; ViewerProc drops the entry when the window goes.
  std::map<HWND, HelpRequest> records;
  // Keyed by the type's name without the leading '>'.
  std::map<std::u16string, WindowType> types;
  ULONG_PTR nextCookie = 1;
};

Viewers& V() {
  static Viewers* viewers = new Viewers;  // never destroyed: help may be closed during exit
  return *viewers;
}

// Forgets a viewer however it was destroyed, by Close or from outside, so a later Show makes a new
// one.
LRESULT CALLBACK ViewerProc(HWND window, UINT message, WPARAM p1, LPARAM p2) {
  if (message == WM_DESTROY) {
    std::lock_guard<std::mutex> hold(V().lock);
    V().records.erase(window);
    if (V().winHelp == window) V().winHelp = nullptr;
    if (V().htmlHelp == window) V().htmlHelp = nullptr;
  }
  return DefWindowProcW(window, message, p1, p2);
}

void RegisterViewers() {
  static std::once_flag once;
  // Registering a class name twice fails, so this runs once for the process, at the first request.
  std::call_once(once, [] {
    for (const char16_t* name : {kWinHelpClass, kHtmlHelpClass}) {
      WNDCLASSEXW c{};
      c.cbSize = sizeof c;
      c.style = CS_GLOBALCLASS;
      c.lpfnWndProc = &ViewerProc;
      c.lpszClassName = name;
      RegisterClassExW(&c);
    }
  });
}

// The viewer of the kind, made when missing; it records the request and shows the file as its text.
HWND Show(bool html, const std::u16string& file, UINT command, ULONG_PTR data, HelpRequest request) {
  RegisterViewers();
  HWND viewer;
  {
    // Only the handle is read under the lock. Creating the window or setting its text while
    // holding it could enter ViewerProc and block on the same mutex.
    std::lock_guard<std::mutex> hold(V().lock);
    viewer = html ? V().htmlHelp : V().winHelp;
  }
  if (viewer == nullptr || !IsWindow(viewer)) {
    viewer = CreateWindowExW(0, html ? kHtmlHelpClass : kWinHelpClass, file.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 400,
                             300, nullptr, nullptr, nullptr, nullptr);
    if (viewer == nullptr) return nullptr;
  }
  SetWindowTextW(viewer, file.c_str());
  request.file = file;
  request.command = command;
  request.data = data;
  std::lock_guard<std::mutex> hold(V().lock);
  (html ? V().htmlHelp : V().winHelp) = viewer;
  V().records[viewer] = request;
  return viewer;
}

// Does not clear the handle itself: DestroyWindow sends WM_DESTROY, and ViewerProc does that under
// the lock, which must be free by then.
void Close(bool html) {
  HWND viewer;
  {
    std::lock_guard<std::mutex> hold(V().lock);
    viewer = html ? V().htmlHelp : V().winHelp;
  }
  if (viewer != nullptr && IsWindow(viewer)) DestroyWindow(viewer);
}

bool Exists(const std::u16string& file) {
  if (file.empty()) return false;
  const DWORD attributes = GetFileAttributesW(file.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::u16string Text(LPCWSTR text) { return text != nullptr ? std::u16string(text) : std::u16string(); }

}  // namespace

// Hands out a copy. For an unknown window it returns false and leaves the request untouched.
bool HelpViewerRecord(HWND viewer, HelpRequest& request) {
  std::lock_guard<std::mutex> hold(V().lock);
  auto found = V().records.find(viewer);
  if (found == V().records.end()) return false;
  request = found->second;
  return true;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI WinHelpW(HWND, LPCWSTR file, UINT command, ULONG_PTR data) {
  // Quitting needs no file and succeeds even when no viewer is open.
  if (command == HELP_QUIT) {
    Close(false);
    return TRUE;
  }
  const std::u16string path = Text(file);
  if (!Exists(path)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  HelpRequest request;
  // For these two commands data is a pointer to the keyword; for others it may be a plain number
  // and must not be read as text.
  if ((command == HELP_KEY || command == HELP_PARTIALKEY) && data != 0) request.key = reinterpret_cast<LPCWSTR>(data);
  return Show(false, path, command, data, request) != nullptr ? TRUE : FALSE;
}

HWND WINAPI HtmlHelpW(HWND, LPCWSTR file, UINT command, DWORD_PTR data) {
  switch (command) {
    case HH_INITIALIZE: {
      if (data == 0) return nullptr;
      std::lock_guard<std::mutex> hold(V().lock);
      *reinterpret_cast<DWORD_PTR*>(data) = V().nextCookie++;
      return nullptr;
    }
    case HH_UNINITIALIZE: return nullptr;
    case HH_CLOSE_ALL: Close(true); return nullptr;
    case HH_SET_WIN_TYPE: {
      const auto* type = reinterpret_cast<const HH_WINTYPE*>(data);
      if (type == nullptr || type->pszType == nullptr) return nullptr;
      std::lock_guard<std::mutex> hold(V().lock);
      // Setting a name again replaces the earlier type; missing texts become empty strings.
      V().types[type->pszType] = WindowType{Text(type->pszCaption), Text(type->pszToc), Text(type->pszIndex)};
      return nullptr;
    }
    case HH_DISPLAY_TOPIC:
    case HH_DISPLAY_INDEX:
    case HH_HELP_CONTEXT:
    case HH_KEYWORD_LOOKUP: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  std::u16string path = Text(file);
  HelpRequest request;
  // ">main" is looked up as "main", and no file is checked. The request still records the path
  // with its '>'.
  if (!path.empty() && path[0] == u'>') {
    // A window type: it names its own contents and index files.
    std::lock_guard<std::mutex> hold(V().lock);
    auto found = V().types.find(path.substr(1));
    if (found == V().types.end()) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    request.caption = found->second.caption;
    request.contents = found->second.contents;
    request.index = found->second.index;
  } else {
    // The part after "::" names a topic inside the file, so for "a.chm::/x.htm" only "a.chm" must
    // exist; the full text is recorded.
    const size_t topic = path.find(u"::");
    if (!Exists(topic == std::u16string::npos ? path : path.substr(0, topic))) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
  }
  // Only this command carries an HH_AKLINK in data, so the cast must stay behind the test.
  if (command == HH_KEYWORD_LOOKUP) {
    const auto* link = reinterpret_cast<const HH_AKLINK*>(data);
    if (link != nullptr && link->pszKeywords != nullptr) request.key = link->pszKeywords;
  }
  return Show(true, path, command, data, request);
}

}  // extern "C"
