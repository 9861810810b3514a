// The sibling-process invoker: how the desktop client finds the window of another client process of
// the same user (another user context, the client UI process), starts that process when the window
// is missing and sends or posts to it, and the free helpers around it: the program paths, the command
// lines of user-context processes, the broadcasts to every window of a class and the logout broadcast
// to the other user contexts. Invokers are short-lived, made on the stack for one or two calls; one
// belongs to one thread.
#pragma once

#include "clients/common/export.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "plat/shlobj.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::WideStr;

constexpr unsigned kUIStartIdleMs = 5000;
// The failures of a round trip through a shared buffer: no target window, a refused request.
constexpr HRESULT kNoTargetWindow = static_cast<HRESULT>(0x8004000Fu);
constexpr HRESULT kCallRejected = static_cast<HRESULT>(0x80010001u);  // RPC_E_CALL_REJECTED

class CXCOMMON_API ZorelInvoker {
 public:
  ZorelInvoker();
  ZorelInvoker(const AnsiStr& url, const AnsiStr& user);
  explicit ZorelInvoker(const WideStr& targetClass);
  ~ZorelInvoker();
  ZorelInvoker(const ZorelInvoker&) = delete;
  ZorelInvoker& operator=(const ZorelInvoker&) = delete;

  // The user context of url and user (title "url|user"); the client UI process (any title).
  void SetCXTarget();
  void SetUITarget();
  const WideStr& GetTargetClass() const { return targetClass_; }
  const WideStr& GetTargetTitle() const { return targetTitle_; }

  // The first top-level window of the target class (and title, when one is set); null, traced, when
  // there is none.
  HWND GetTargetWindow();
  bool HasTargetWindow() { return GetTargetWindow() != nullptr; }
  // The coded text to the target window: -1 without a window, else the receiver's answer.
  long long SendToTarget(unsigned code, const AnsiStr& text);
  // A request too large for a message, carried both ways in the invoker's shared buffer: the answer
  // on success; 0x8004000F without a target window, RPC_E_CALL_REJECTED when the receiver answers 0
  // or less, else the buffer's failure.
  HRESULT SendBufferToTarget(unsigned code, const AnsiStr& request, AnsiStr& answer);
  ZorelSharedBuffer& GetSharedBuffer() { return buffer_; }
  // Always to the client UI process; for 1101 its process may first take the foreground. Whether
  // the post went out.
  bool PostToTarget(UINT message, WPARAM wParam, LPARAM lParam);
  // Posts to the desktop client of url and user (which becomes the target), never letting it take the
  // foreground; false when it has no window or the post failed.
  bool NotifyWindow(UINT message, WPARAM wParam, LPARAM lParam);

  // Makes sure the desktop client of url and user runs; started tells whether it was started now
  // (its window is not waited for).
  bool EnsureCXProcess(bool& started);
  // Makes sure the client UI process runs, waiting up to 5000 ms for a new one to become idle.
  bool StartUIProcess();
  // Lets this process take the foreground, through a run of the UI program that allows it.
  void StartAAProcess();
  // Starts the neutral process for url and user.
  bool StartINProcess(bool device, const AnsiStr& masterGroup);

  // The program path in double quotes and the options url and user; empty when a value is refused.
  AnsiStr GetContextCommandLine(const AnsiStr& program) const;

 private:
  AnsiStr url_;
  AnsiStr user_;
  WideStr targetClass_;
  WideStr targetTitle_;
  ZorelSharedBuffer buffer_;
  CRITICAL_SECTION lock_;
};

// The process-wide start lock (re-entrant), made once and never deleted; the static marshaler object
// makes it at program start.
CXCOMMON_API CRITICAL_SECTION& GetStartLock();

// The value "Path" of HKEY_COMPANY\<UI process name>; empty when missing.
CXCOMMON_API AnsiStr GetUIProcessPath();
// The UI program in the platform folder beside the running program's "x64" folder; empty when the
// running program's folder is not named "x64".
CXCOMMON_API AnsiStr GetSiblingProgramPath();
// The same rule for a given program folder (with or without a trailing backslash).
CXCOMMON_API AnsiStr SiblingProgramPathOf(const AnsiStr& programFolder);
// The running program's folder, a backslash, name and ".exe".
CXCOMMON_API QivGuiBase::File GetOwnFolderProgramPath(const AnsiStr& name);
// A blank and "-name=value" as one argument, quoted by the Windows rules when it needs it (so the
// receiver's split gives it back whole); empty for a value holding a control character.
CXCOMMON_API AnsiStr FormatCommandOption(const AnsiStr& name, const AnsiStr& value);

// The coded text to every top-level window of the class (exact); failures traced, answers dropped.
CXCOMMON_API void RunActionInWindows(unsigned code, const AnsiStr& className, const AnsiStr& text);
// What LogoutOtherContextsProc is given: the context that logged out.
struct CXCOMMON_API ContextName {
  AnsiStr url;
  AnsiStr user;
};
// For EnumWindows: a user-context window of another url (case ignored) or another user (exact) gets
// 1109 ("CX-LogoutContextKeepDevice"); always goes on.
CXCOMMON_API BOOL CALLBACK LogoutOtherContextsProc(HWND window, LPARAM context);
// Whether the window named by windowText (an unsigned decimal) exists and, with an id, does not
// answer 1 to 105 ("BX-IsValid") with the id.
CXCOMMON_API bool IsSourceWindowAlive(const AnsiStr& windowText, const AnsiStr& id);
// The known folder with its environment variables expanded; empty on failure.
CXCOMMON_API QivGuiBase::Directory GetKnownFolder(REFKNOWNFOLDERID folderId);

}  // namespace CX
