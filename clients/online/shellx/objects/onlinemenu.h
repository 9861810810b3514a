// The online action menu: a classic context-menu handler whose entries come from "actions.json" in
// the metadata folder of a folder the desktop client synchronises. Choosing an entry asks the
// client processes to open the action's target as a web application of the folder's server (or a
// local target inside the sync root). Showing the menu for a folder with server ids also tells the
// window's refresh marker about that folder.
#pragma once

#include <string>
#include <vector>

#include "clients/online/shellx/export.h"
#include "clients/online/shellx/objects/menuhandler.h"
#include "plat/com.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/val.h"

namespace SxExt {

// The item data every entry of the extension's menus carries, so a second handler on one menu
// knows the entries are there already.
inline constexpr ULONG_PTR kMenuMarker = 0x53584B54u;
// The client UI process's code that opens a web application.
inline constexpr unsigned kAppLoadCode = 2201;

class SXEXT_API OnlineActionMenu final : public MenuHandler {
 public:
  OnlineActionMenu();

  HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__* classKey) override;
  HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) override;
  HRESULT STDMETHODCALLTYPE InvokeCommand(LPCMINVOKECOMMANDINFO info) override;
  HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, LPSTR name, UINT size) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // The two addresses of the action that the command offset stands for (the stored default action,
  // when there is one, for every offset): domain and target. False for an action that is not one
  // of the sync root's own server or a local target inside the root that is no program.
  bool ParseAction(unsigned offset, QivGuiBase::AnsiStr& domain, QivGuiBase::AnsiStr& target);
  // Reads the parent's, the object's and the user's ids from the two metadata folders.
  bool ReadWsids(const QivGuiBase::AnsiStr& parent, const QivGuiBase::AnsiStr& object);
  // Tells the window's refresh marker about the shown folder, making one when the window has none.
  void UpdateMarker(const QivGuiBase::AnsiStr& parent, const QivGuiBase::AnsiStr& object);

  const QivGuiBase::AnsiStr& Location() const { return location_; }
  const QivGuiBase::AnsiStr& ParentId() const { return parentId_; }
  const QivGuiBase::AnsiStr& ObjectId() const { return objectId_; }
  const QivGuiBase::AnsiStr& UserId() const { return userId_; }

 private:
  ~OnlineActionMenu() override;
  // The action entry of the offset: the default action, else the list's element the offset maps to.
  QivGuiBase::Val ActionOf(unsigned offset, bool& found) const;
  // Whether the entry names a target this root may open; the error says why not.
  bool CheckTarget(const QivGuiBase::Val& entry, std::string& error) const;

  QivGuiBase::Val defaultAction_;
  QivGuiBase::Val actions_;
  QivGuiBase::AnsiStr location_;
  QivGuiBase::AnsiStr parentId_;
  QivGuiBase::AnsiStr objectId_;
  QivGuiBase::AnsiStr userId_;
  // The list index of each inserted entry, by its command offset.
  std::vector<unsigned> entries_;
};

// The Windows path ("C:\\dir\\file") a "file" URI names, its %XX escapes resolved and its query
// dropped; empty for any other URI, one without a drive path, or one with a NUL, escaped or not.
SXEXT_API std::string LocalTargetPath(const std::string& uri);

// The properties page of a server object in the user's browser: the base address, and for an object
// id the web client's properties view of it.
SXEXT_API HRESULT ShowWSIDProperties(const QivGuiBase::AnsiStr& base, const QivGuiBase::AnsiStr& objectId);

}  // namespace SxExt
