// The refresh marker of one Explorer window: which synchronised folders the online action menu was
// shown for there, with their server object ids, and a hidden sink window through which the desktop
// client says that a server object changed. The folders of that object are then touched and
// refreshed in Explorer. The marker offers itself as a service of the window, so later menus there
// find it, and goes when the window closes.
#pragma once

#include <string>
#include <vector>

#include "clients/online/shellx/export.h"
#include "plat/msgqueue.h"
#include "qiv/etc/tp/source/tpshell/shellsite.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace SxExt {

// The desktop client's code for a changed server object.
inline constexpr unsigned kSxRefreshCode = 4200;

// One parent folder under which the menu was shown, with the object folders below it and their ids.
struct SXEXT_API InvokedParent {
  std::string parentFolder;
  std::string parentId;
  std::vector<std::string> objectFolders;
  std::vector<std::string> objectIds;  // element i belongs to objectFolders[i]

  void Initialize(const std::string& parent, const std::string& parentIdText, const std::string& object,
                  const std::string& objectId);
  // False for another parent id; otherwise the object is listed (once) and the answer is true.
  bool Registered(const std::string& parent, const std::string& parentIdText, const std::string& object,
                  const std::string& objectId);
  // Touches and refreshes the object's folder and its parent; false when the object is not listed.
  bool Refreshed(const std::string& objectId) const;
};

class SXEXT_API RefreshMarker final : public QivTP::ShellAddIn {
 public:
  // Proffers itself on the site and follows the window's browser; on success the first record and
  // the sink window, titled "domain|user", are made. Holds the online extension count while it lives.
  RefreshMarker(IUnknown* site, const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                const QivGuiBase::AnsiStr& parentFolder, const QivGuiBase::AnsiStr& parentId,
                const QivGuiBase::AnsiStr& objectFolder, const QivGuiBase::AnsiStr& objectId);
  RefreshMarker(const RefreshMarker&) = delete;
  RefreshMarker& operator=(const RefreshMarker&) = delete;

  // The four quoted parts of a shown folder: parent folder, parent id, object folder, object id.
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD id, DWORD option, VARIANT* in, VARIANT* out) override;
  void LocationChanged(const QivGuiBase::AnsiStr& location) override;
  void WindowClosed() override;

  // Every record that lists the object refreshes it; always 1.
  LRESULT Refresh(const std::string& objectId);

  HWND SinkWindow() const { return sink_; }
  const std::vector<InvokedParent>& Records() const { return records_; }

  // The sink window's class, registered once per process.
  static void RegisterSink();
  static void UnregisterSink();
  static bool SinkRegistered();

 private:
  ~RefreshMarker() override;

  HWND sink_ = nullptr;
  std::vector<InvokedParent> records_;
};

}  // namespace SxExt
