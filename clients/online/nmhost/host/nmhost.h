// The host object: the hidden windows the desktop client sends its browser-bound messages to, and the
// registry of browser tabs per user context.
//
// The main window is titled "NM" and the process id; every forwarded request names it in "src", so
// replies come back to it. One context window per user context that a tab announced with "Init" is
// titled with the context key (the server address with its trailing "/", "|" and the user id), which
// is how the desktop client of that context finds the hosts serving it. The tab map holds, per key,
// the tab ids ("srcid") in the order they registered; a tab is under at most one key, and a key has a
// window as long as it has a tab. Everything here runs on the main thread, which owns the windows
// (the registration is a message sent to the main window), so the maps take no lock; the reference
// count is atomic because the reader and the context records hold references too.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "clients/online/nmhost/link/browserlink.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace NM {

// The coded message a worker sends to the main window to register the tab of an "Init" request.
inline constexpr uint32_t kRegisterTabCode = 5000;

class NMHost;

// What a host window's user data points to; the key is empty for the main window.
struct NMHostWindowRecord {
  NMHost* host = nullptr;
  AnsiStr key;
};

class NMHost {
 public:
  explicit NMHost(NMHostBrowserLink* link);
  NMHost(const NMHost&) = delete;
  NMHost& operator=(const NMHost&) = delete;

  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Registers the window class and makes the hidden main window; false (no window) when either fails.
  bool CreateMainWindow();
  HWND GetMainWindow() const { return main_; }
  const AnsiStr& GetMainTitle() const { return title_; }
  NMHostBrowserLink* GetLink() const { return link_; }

  // The tab srcid now belongs to key alone; tabs not in openTabs go from every key, and keys left
  // without a tab lose their window.
  void RegisterContext(const AnsiStr& key, const AnsiStr& srcid, const QivGuiBase::Array<QivGuiBase::Val>& openTabs);
  // A coded message of the desktop client (or the registration) at the window of record: S_OK,
  // E_FAIL, or E_NOTIMPL for an unknown code.
  HRESULT OnCopyData(NMHostWindowRecord* record, uint32_t code, const AnsiStr& text);
  // Whether some key holds the tab id.
  bool IsRegisteredTab(const AnsiStr& srcid) const;
  // Destroys the main window and drops the context records (and their references to this object).
  void Close();

  // What the registry holds: the tab ids of a key (null for none) and the context window of a key.
  const std::vector<std::string>* GetTabs(const std::string& key) const;
  HWND GetContextWindow(const std::string& key) const;
  size_t GetContextCount() const { return tabs_.size(); }

  // The key of a context: TerminateUrl(domainhref) + "|" + userid.
  static AnsiStr MakeContextKey(const AnsiStr& domainHref, const AnsiStr& userId);

 private:
  ~NMHost();
  HRESULT RegisterTab(const AnsiStr& text);
  HRESULT BroadcastEvent(const NMHostWindowRecord& record, const AnsiStr& text);
  HRESULT ExecJS(const NMHostWindowRecord& record, const AnsiStr& text);
  HRESULT Login(const AnsiStr& text);
  HRESULT PassReply(const AnsiStr& text);
  HRESULT ExecJSCallback(const AnsiStr& text);
  bool WriteValue(const QivGuiBase::Val& message);
  QivGuiBase::Array<QivGuiBase::Val> TabsOf(const NMHostWindowRecord& record) const;
  HWND CreateHostWindow(const AnsiStr& title, NMHostWindowRecord* record);

  std::atomic<LONG> refs_{1};
  HWND main_ = nullptr;
  AnsiStr title_;
  NMHostBrowserLink* link_;
  std::map<std::string, HWND> windows_;
  std::map<std::string, std::vector<std::string>> tabs_;
  std::map<std::string, NMHostWindowRecord*> records_;
  NMHostWindowRecord mainRecord_;
};

// The window procedure of every host window.
LRESULT CALLBACK NMHostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace NM
