// The offline command menu of synchronised folders: show the item in the web client, its properties
// or its synchronisation errors, copy a link, keep a folder up to date or remove its local files.
// One object serves both menu systems of the file manager: as a command with sub-commands and as a
// classic context-menu handler that builds the same submenu. Which commands appear follows from the
// item information the desktop client gives for each selected path.
#pragma once

#include <atomic>

#include "clients/online/shellx/export.h"
#include "clients/online/shellx/objects/selection.h"
#include "plat/com.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace SxExt {

// The command types, 1 to 8.
enum OfflineCommand : unsigned {
  kOfflineShowItem = 1,
  kOfflineShowSelection = 2,
  kOfflineProperties = 3,
  kOfflineErrors = 4,
  kOfflineCopyLink = 5,
  kOfflineKeep = 6,
  kOfflineRemoveKept = 7,
  kOfflineRemove = 8,
};
inline constexpr unsigned kOfflineCommandCount = 8;

// Which command types a selection is offered, as the command menu decides it.
class SXEXT_API OfflineCommandStates {
 public:
  OfflineCommandStates();
  // The command menu's rule over the selection; true when any type is offered.
  bool Calculate(const SelectedItems& items);
  bool Offers(unsigned type) const { return type >= 1 && type <= kOfflineCommandCount && offered_[type - 1]; }
  bool AnyOffered() const;
  bool Pending() const { return pending_; }

 private:
  void Offer(unsigned type, bool on) { offered_[type - 1] = on; }

  bool offered_[kOfflineCommandCount];
  bool pending_ = true;
};

// The classic menu's rule: which parts of the submenu a selection hides. False when no entry at
// all is added.
struct SXEXT_API OfflineMenuHides {
  bool errors = true;
  bool show = false;
  bool keep = false;
  bool removeKept = false;
  bool remove = false;

  bool Calculate(const SelectedItems& items);
  bool All() const { return errors && show && keep && removeKept && remove; }
};

class SXEXT_API OfflineUI final : public IObjectWithSite,
                                  public IObjectWithSelection,
                                  public IShellExtInit,
                                  public IInitializeCommand,
                                  public IExplorerCommand,
                                  public IContextMenu3 {
 public:
  OfflineUI();
  OfflineUI(const OfflineUI&) = delete;
  OfflineUI& operator=(const OfflineUI&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;
  HRESULT STDMETHODCALLTYPE SetSelection(IShellItemArray* items) override;
  HRESULT STDMETHODCALLTYPE GetSelection(REFIID riid, void** items) override;
  // The classic menu's selection: the data object's items, or the folder whose background was clicked.
  HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__* classKey) override;
  // The command's verb name, traced.
  HRESULT STDMETHODCALLTYPE Initialize(LPCWSTR commandName, IPropertyBag* properties) override;
  HRESULT STDMETHODCALLTYPE GetTitle(IShellItemArray* items, LPWSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetIcon(IShellItemArray* items, LPWSTR* icon) override;
  HRESULT STDMETHODCALLTYPE GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalName(GUID* name) override;
  HRESULT STDMETHODCALLTYPE GetState(IShellItemArray* items, BOOL slowAllowed, EXPCMDSTATE* state) override;
  HRESULT STDMETHODCALLTYPE Invoke(IShellItemArray* items, IBindCtx* context) override;
  // Below build 22000 the flags follow the stored selection's commands; from it on there are always
  // sub-commands, each hiding itself.
  HRESULT STDMETHODCALLTYPE GetFlags(EXPCMDFLAGS* flags) override;
  HRESULT STDMETHODCALLTYPE EnumSubCommands(IEnumExplorerCommand** commands) override;
  HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) override;
  HRESULT STDMETHODCALLTYPE InvokeCommand(LPCMINVOKECOMMANDINFO info) override;
  HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, LPSTR name, UINT size) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // Whether the sub-command of the type is offered, calculating the states first when they never were
  // (from the items, else from what the sub-command's site shows).
  bool HasCommand(unsigned type, IShellItemArray* items, IUnknown* site);
  // Runs the sub-command of the type on the selection, whatever its state says.
  HRESULT Execute(unsigned type, IShellItemArray* items, IUnknown* site);
  // The selection step with reload: the items become the selection; without them, the folder the
  // site's window shows, unless the window builds its "New" menu, which offers no item commands.
  void Init(IShellItemArray* items, IUnknown* site);

  const SelectedItems& Items() const { return items_; }
  const SelectedRepositories& Roots() const { return roots_; }
  const OfflineCommandStates& States() const { return states_; }

 private:
  ~OfflineUI();
  // The selection step: an item array becomes the selection, with the roots grouped anew.
  void Select(IShellItemArray* items, bool reload);
  bool AddMenuItems(HMENU menu, UINT position, UINT first, bool background);

  std::atomic<LONG> references_{1};
  IUnknown* site_ = nullptr;
  IUnknown* selection_ = nullptr;
  SelectedItems items_;
  SelectedRepositories roots_;
  OfflineCommandStates states_;
};

// One sub-command of the command menu; it keeps its parent alive.
class SXEXT_API OfflineCommandItem final : public IObjectWithSite, public IExplorerCommand {
 public:
  OfflineCommandItem(unsigned index, OfflineUI* parent);
  OfflineCommandItem(const OfflineCommandItem&) = delete;
  OfflineCommandItem& operator=(const OfflineCommandItem&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;
  HRESULT STDMETHODCALLTYPE GetTitle(IShellItemArray* items, LPWSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetIcon(IShellItemArray* items, LPWSTR* icon) override;
  HRESULT STDMETHODCALLTYPE GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalName(GUID* name) override;
  HRESULT STDMETHODCALLTYPE GetState(IShellItemArray* items, BOOL slowAllowed, EXPCMDSTATE* state) override;
  HRESULT STDMETHODCALLTYPE Invoke(IShellItemArray* items, IBindCtx* context) override;
  HRESULT STDMETHODCALLTYPE GetFlags(EXPCMDFLAGS* flags) override;
  HRESULT STDMETHODCALLTYPE EnumSubCommands(IEnumExplorerCommand** commands) override;

  unsigned Type() const { return index_ + 1; }

 private:
  ~OfflineCommandItem();

  std::atomic<LONG> references_{1};
  unsigned index_;
  OfflineUI* parent_;
  IUnknown* site_ = nullptr;
};

// The sub-commands of the command menu, in type order.
class SXEXT_API OfflineCommandList final : public IEnumExplorerCommand {
 public:
  OfflineCommandList(unsigned next, OfflineUI* parent);
  OfflineCommandList(const OfflineCommandList&) = delete;
  OfflineCommandList& operator=(const OfflineCommandList&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumExplorerCommand** copy) override;

 private:
  ~OfflineCommandList();

  std::atomic<LONG> references_{1};
  unsigned next_;
  OfflineUI* parent_;
};

}  // namespace SxExt
