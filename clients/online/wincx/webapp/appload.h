// Web applications of the server in windows of the desktop client: the application URL of "AppLoad",
// the application's object and display name, the registry key of its window under the sync root's
// "apps" key, and the data object that the browser host hangs on each application window. App2020 and
// ExecAppCommand are the user context's (usercontext.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "plat/sync.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/uri.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

// The message that makes an application window go to its next address, and the one that posts its
// next message to the window's page.
inline constexpr UINT kMsgAppNavigate = 1098;
inline constexpr UINT kMsgAppPost = 1099;
// The path the application URL appends to the domain's path.
inline constexpr const char* kAppLoadPath = "/qrnasp/content/bin/qrnvext.dll";

// What GWLP_USERDATA of an application window points to (its browser invocation port): first the
// critical section under which the next address and the next message are written and read, then
// the texts, then the count of references. The window holds one reference from WM_CREATE to
// WM_DESTROY; a writer on another thread holds one while it writes, so that a window destroyed in
// the meantime never frees the port under it. The count changes only under one process-wide lock,
// the one under which GWLP_USERDATA is read and cleared.
struct AppWindowData {
  CRITICAL_SECTION lock;
  QivGuiBase::AnsiStr nextAddress;  // for kMsgAppNavigate
  QivGuiBase::AnsiStr nextMessage;  // for kMsgAppPost
  uint32_t references = 1;
};

class BrowserInvocationPort {
 public:
  // On the window's thread at WM_CREATE: a new port in GWLP_USERDATA (false when none could be made).
  static bool Attach(HWND window);
  // On the window's thread at WM_DESTROY: GWLP_USERDATA cleared and the window's reference dropped;
  // false when the window had no port.
  static bool Detach(HWND window);
  // Any thread: the text becomes the port's next address (kMsgAppNavigate) or next message
  // (kMsgAppPost), then the message is posted to the window. False without a port or for another
  // message; the text is then dropped.
  static bool Post(HWND window, const QivGuiBase::AnsiStr& text, UINT message);
  // On the window's thread: the text pending for the message. False without a port.
  static bool Pending(HWND window, UINT message, QivGuiBase::AnsiStr& text);
};

// The object of "venv_app", else of "ax", of the URL's query (the last of repeated arguments), empty
// when neither names one; displayName gets the user-interface text named by it, else the product's
// display name.
QivGuiBase::AnsiStr VAppObjectFromUrl(const QivGuiBase::UriReference& url, QivGuiBase::AnsiStr& displayName);
// base, "apps", MakeObjectKey(object).
QivGuiBase::Registry MakeVAppRegistryKey(const QivGuiBase::Registry& base, const QivGuiBase::AnsiStr& object);
// The live window of the key ("window", "handle"); a stale entry is removed. False and null without one.
bool RegReadAppWindow(const QivGuiBase::Registry& appKey, HWND& window);

// The values of an application window's key.
struct VAppValues {
  QivGuiBase::AnsiStr displayName;
  QivGuiBase::AnsiStr url;
  int64_t appMode = 0;
  QivGuiBase::AnsiStr appParent;
  QivGuiBase::AnsiStr source;
  QivGuiBase::AnsiStr type;
  QivGuiBase::AnsiStr target;
  QivGuiBase::AnsiStr sink;
  uint32_t decryption = 0;
  QivGuiBase::AnsiStr dataLocation;
  QivGuiBase::AnsiStr userId;
};
bool RegWriteVApp(const QivGuiBase::Registry& appKey, const VAppValues& values);

class QrnUserContext;

// What App2020 asks of the login: whether a login must happen first (the context's EnsureLoggedIn
// with the prompt allowed; true: open nothing now).
class IAppLoadPeers {
 public:
  virtual ~IAppLoadPeers() = default;
  virtual bool EnsureLoggedIn(QrnUserContext& cx, Monitoring::MonTransaction& transaction);
};
// Null: the default.
void SetAppLoadPeers(IAppLoadPeers* peers);
IAppLoadPeers& GetAppLoadPeers();

}  // namespace CX
