/*
 * Offers one set of offline commands for a selection through both of the shell's menu systems.
 * OfflineUI takes the selection from an item array, a data object or its site and keeps it with
 * its roots. For the command menu, OfflineCommandStates decides what is offered, and
 * OfflineCommandList hands out OfflineCommandItem objects that ask their parent OfflineUI for
 * state and execution. For the classic menu, OfflineMenuHides decides what is left out, and
 * QueryContextMenu must have numbered the entries before InvokeCommand can map an offset back to a
 * command. Both paths end in the executors of offlinecommands.h.
 */
#include "clients/online/shellx/objects/offlinemenu.h"

#include <new>
#include <string>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/online/shellx/objects/hooksite.h"
#include "clients/online/shellx/objects/offlinecommands.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "clients/scope/kt/scope.h"
#include "plat/gdi.h"
#include "plat/menu.h"
#include "plat/module.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/variant.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/system.h"

namespace SxExt {

using QivGuiBase::AnsiStr;

namespace {

// {69DA1E80-9176-46B2-AA76-60172F49645F}
constexpr GUID kOfflineMenuName = {0x69DA1E80u, 0x9176u, 0x46B2u, {0xAA, 0x76, 0x60, 0x17, 0x2F, 0x49, 0x64, 0x5F}};

// One command's looks. The title and tip are text numbers for CX::GetText, bitmap and icon are
// resource numbers in this module. The classic menu uses the bitmap, while flags and icon serve
// only the command menu.
struct OfflineCommandRow {
  int32_t title;
  int32_t tip;
  int bitmap;  // 0: none
  EXPCMDFLAGS flags;
  int icon;  // 0: none
};

// The row of a command is its type minus 1, so the order is fixed by the types the executors take:
// row 3 is type 4, the errors. Types 1 and 2 share title and tip because a menu shows just one of
// the two.
constexpr OfflineCommandRow kOfflineRows[kOfflineCommandCount] = {
    {313, 114, 0, 0, 0},   {313, 114, 0, 0, 0},   {115, 116, 0, 0, 0},
    {124, 124, 102, 0, 400}, {308, 308, 0, ECF_SEPARATORBEFORE | ECF_SEPARATORAFTER, 0},
    {107, 110, 0, 0, 0},   {108, 111, 0, 0, 0},   {109, 112, 0, 0, 0},
};

// Its address also serves OfflineModule, so it has to stay a function of this module.
void OfflineTrace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text.c_str());
}

// Finds the module through the address of a function in it, which gives the extension's own
// library and not the program that loaded it. Resources and the menu mark both depend on that.
HMODULE OfflineModule() { return QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&OfflineTrace)); }

// A user-interface text with the product word in place.
std::string OfflineText(int32_t row) {
  // The placeholder has four characters and its replacement five, so the search goes on five
  // further and never looks into the word just inserted.
  const AnsiStr text = CX::GetText(row, AnsiStr());
  std::string out(text.GetStr(), text.GetLen());
  for (size_t at = out.find("%1$s"); at != std::string::npos; at = out.find("%1$s", at + 5)) out.replace(at, 4, "Zorel");
  return out;
}

// The title of the parent entry, used by both menus and as the fallback help text.
int32_t OfflineMenuTextRow() { return scope_per_user ? 401 : 400; }

// The file's own path, a comma, a minus sign and the resource number.
std::string OfflineIconText(int resource) {
  char16_t path[4096];
  const DWORD length = GetModuleFileNameW(OfflineModule(), path, 4096);
  // A path that does not fit makes the call return the buffer size, so 4096 means a cut path; no
  // icon text is better than one that names a wrong file.
  if (length == 0 || length >= 4096) return std::string();
  const AnsiStr file{QivGuiBase::WideStr(path)};
  return std::string(file.GetStr(), file.GetLen()) + ",-" + std::to_string(resource);
}

// The text for the file manager, allocated for it to free; an empty text is no text.
HRESULT HandOutOfflineText(const std::string& text, LPWSTR* out) {
  // On every failure after this check the caller finds null in the output, never an old pointer.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return OLE_E_BLANK;
  const QivGuiBase::WideStr wide(AnsiStr(text.c_str(), static_cast<unsigned>(text.size())));
  const size_t length = wide.GetLen();
  // The receiver frees the text with CoTaskMemFree, so it must come from the COM task allocator.
  // One character more than the length is reserved for the terminator.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(char16_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  for (size_t i = 0; i < length; ++i) copy[i] = wide.GetStr()[i];
  copy[length] = 0;
  *out = copy;
  return S_OK;
}

// LR_SHARED leaves the handle with the system, which returns the same one on later loads. Nobody
// here may delete it, and building the menu again does not pile up bitmaps.
HBITMAP OfflineBitmap(int resource) {
  return static_cast<HBITMAP>(LoadImageA(reinterpret_cast<HINSTANCE>(OfflineModule()), MAKEINTRESOURCEA(resource), IMAGE_BITMAP,
                                         GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK),
                                         LR_SHARED | LR_CREATEDIBSECTION));
}

// Inserts one entry and moves position on only when that worked, so the caller's next entry lands
// directly behind it. Type 0 stands for the parent entry that carries the submenu; 1 to 8 pick a
// table row.
bool InsertOfflineEntry(HMENU menu, UINT& position, UINT first, unsigned type, HMENU submenu) {
  const std::string label = OfflineText(type == 0 ? OfflineMenuTextRow() : kOfflineRows[type - 1].title);
  const int bitmapId = type == 0 ? (scope_per_user ? 100 : 101) : kOfflineRows[type - 1].bitmap;
  // Kept in a local because the menu call reads the text through a pointer into this buffer.
  std::u16string wide(QivGuiBase::WideStr(AnsiStr(label.c_str(), static_cast<unsigned>(label.size()))).GetStr());
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE | MIIM_ID | MIIM_TYPE | MIIM_DATA;
  info.fType = MFT_STRING;
  info.fState = MFS_ENABLED;
  // The identifier is the first one plus the type, so the offset that comes back in InvokeCommand
  // is the type itself: with first 100, type 6 gets 106 and returns as 6.
  info.wID = first + type;
  // The module handle marks the entry as this extension's; QueryContextMenu looks for it to avoid
  // adding the entries twice.
  info.dwItemData = reinterpret_cast<ULONG_PTR>(OfflineModule());
  info.dwTypeData = wide.data();
  info.cch = static_cast<UINT>(wide.size());
  if (submenu != nullptr) {
    info.fMask |= MIIM_SUBMENU;
    info.hSubMenu = submenu;
  }
  const HBITMAP bitmap = bitmapId != 0 ? OfflineBitmap(bitmapId) : nullptr;
  if (bitmap != nullptr) {
    // The same picture is set for both check states, so it shows whichever state the entry has.
    info.fMask |= MIIM_CHECKMARKS;
    info.hbmpChecked = bitmap;
    info.hbmpUnchecked = bitmap;
  }
  if (!InsertMenuItemW(menu, position, TRUE, &info)) return false;
  ++position;
  return true;
}

bool InsertOfflineSeparator(HMENU menu, UINT& position) {
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE;
  info.fType = MFT_SEPARATOR;
  if (!InsertMenuItemW(menu, position, TRUE, &info)) return false;
  ++position;
  return true;
}

}  // namespace

// ---- the states ----

OfflineCommandStates::OfflineCommandStates() {
  // Before any calculation everything but the errors counts as offered, since errors need an item
  // that has one.
  for (unsigned type = 1; type <= kOfflineCommandCount; ++type) Offer(type, type != kOfflineErrors);
}

bool OfflineCommandStates::AnyOffered() const {
  for (bool offered : offered_)
    if (offered) return true;
  return false;
}

// Starts with every command but the errors and lets each path withdraw some, so what remains suits
// the whole selection; only the errors command is added, by a single item with an error text. One
// path that does not qualify empties the whole set. Example: an item with an object and the
// kItemKeptUpToDate flag alone, with the setting at 0, ends with types 2, 3, 5 and 8.
bool OfflineCommandStates::Calculate(const SelectedItems& items) {
  // Cleared before any early return, so an empty or unsuitable selection also counts as calculated
  // and HasCommand does not start over.
  pending_ = false;
  Offer(kOfflineErrors, false);
  // Withdraws the errors command too, and returns false so that callers can leave with it
  // directly.
  const auto none = [this] {
    for (bool& offered : offered_) offered = false;
    return false;
  };
  if (items.GetCount() == 0) return none();
  for (unsigned type = 1; type <= kOfflineCommandCount; ++type) Offer(type, type != kOfflineErrors);
  // Tells whether anything besides the errors is still offered.
  const auto anyPlain = [this] {
    for (unsigned type = 1; type <= kOfflineCommandCount; ++type)
      if (type != kOfflineErrors && offered_[type - 1]) return true;
    return false;
  };
  for (const AnsiStr& path : items.Paths()) {
    // No later path could bring a withdrawn command back, so the rest is skipped, including its
    // error texts.
    if (!anyPlain()) break;
    KroBase::SyncDirContext root;
    if (!HasSyncDirContext(QivGuiBase::Directory(path), false, true, root)) return none();
    AnsiStr object, error;
    int32_t flags = 0;
    GetSyncInfo().GetItemInfo(root, path, object, error, flags);
    // Stricter than the classic menu, which goes on with the other items when a root has a
    // different Version.
    if (!ItemFlagsMatchScope(flags) || root.Version != 1) return none();
    if (error.GetLen() != 0) Offer(kOfflineErrors, true);
    // Without an object only the errors (4) and type 8 can remain, because the others need
    // something to show, link or request.
    if (object.GetLen() == 0)
      for (unsigned type : {1u, 2u, 3u, 5u, 6u, 7u}) Offer(type, false);
    const bool notKept = (flags & kItemNotKeptUpToDate) != 0;
    const bool frozen = (flags & kItemNoFolderStateChange) != 0;
    // With none of the three flags set, all folder state commands go. Otherwise an item not kept
    // up to date loses type 8 and any other loses type 6. A selection mixing both kinds therefore
    // loses 6 and 8 but can still offer 7.
    if ((flags & (kItemKeptUpToDate | kItemNotKeptUpToDate | kItemNoFolderStateChange)) != 0) {
      if (frozen)
        for (unsigned type : {2u, 6u, 7u}) Offer(type, false);
      if (notKept)
        Offer(kOfflineRemoveKept, false);
      else
        Offer(kOfflineKeep, false);
    } else {
      for (unsigned type : {6u, 7u, 8u}) Offer(type, false);
    }
    // The setting is loaded only while its answer can still matter. A nonzero value withdraws both
    // keeping and its removal, but leaves type 7 alone.
    if ((Offers(kOfflineKeep) && notKept && !frozen) || Offers(kOfflineRemoveKept)) {
      if (root.LoadOfflineStateSetting() != 0) {
        Offer(kOfflineKeep, false);
        Offer(kOfflineRemoveKept, false);
      }
    }
  }
  // Runs after the loop because it depends on the final result. The two show commands have the
  // same title, so type 1 stays only where type 2 was withdrawn, as for an item with
  // kItemNoFolderStateChange.
  if (Offers(kOfflineShowSelection)) Offer(kOfflineShowItem, false);
  // Types 7 and 8 are never offered together; 8 wins.
  if (Offers(kOfflineRemoveKept)) Offer(kOfflineRemove, false);
  return AnyOffered();
}

// The classic counterpart works the other way round: each path hides more, and only an error text
// unhides something. False means that nothing is to be added, either because all is hidden or
// because a path lies outside a root or does not match the scope.
bool OfflineMenuHides::Calculate(const SelectedItems& items) {
  *this = OfflineMenuHides();
  for (const AnsiStr& path : items.Paths()) {
    if (All()) break;
    KroBase::SyncDirContext root;
    if (!HasSyncDirContext(QivGuiBase::Directory(path), false, true, root)) return false;
    AnsiStr object, error;
    int32_t flags = 0;
    const int32_t state = GetSyncInfo().GetItemInfo(root, path, object, error, flags);
    if (!ItemFlagsMatchScope(flags)) return false;
    if (root.Version != 1) {
      // Such an item hides the four groups but does not end the loop, so a later item can still
      // bring up the errors entry.
      show = keep = removeKept = remove = true;
      continue;
    }
    if (error.GetLen() != 0) errors = false;
    if (object.GetLen() == 0) show = true;
    // Here remove stays as it was: an item in this state only rules out keeping and its removal.
    if (state == 8 || (flags & kItemNoFolderStateChange) != 0) {
      keep = removeKept = true;
    } else if ((flags & kItemNotKeptUpToDate) != 0) {
      removeKept = true;
      // Once keep is hidden the setting cannot change anything, so the order of the test saves
      // loading it again.
      if (!keep && root.LoadOfflineStateSetting() != 0) keep = true;
    } else if ((flags & kItemKeptUpToDate) != 0) {
      keep = remove = true;
      if (!removeKept && root.LoadOfflineStateSetting() != 0) removeKept = true;
    } else {
      keep = removeKept = remove = true;
    }
  }
  return !All();
}

// ---- the menu ----

OfflineUI::OfflineUI() { LockUp(kLockOffline); }

// Both stored pointers are replaced by null first; the LockDown balances the constructor's LockUp.
OfflineUI::~OfflineUI() {
  KeepHookSite(selection_, nullptr);
  KeepHookSite(site_, nullptr);
  LockDown(kLockOffline);
}

HRESULT OfflineUI::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // IUnknown always goes through the IObjectWithSite base. The class has several bases with an
  // IUnknown each, and COM compares these pointers to tell whether two interfaces belong to one
  // object.
  if (riid == IID_IUnknown || riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_IObjectWithSelection)
    *object = static_cast<IObjectWithSelection*>(this);
  else if (riid == IID_IShellExtInit)
    *object = static_cast<IShellExtInit*>(this);
  else if (riid == IID_IInitializeCommand)
    *object = static_cast<IInitializeCommand*>(this);
  else if (riid == IID_IExplorerCommand)
    *object = static_cast<IExplorerCommand*>(this);
  else if (riid == IID_IContextMenu || riid == IID_IContextMenu2 || riid == IID_IContextMenu3)
    *object = static_cast<IContextMenu3*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG OfflineUI::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG OfflineUI::Release() {
  // The new count is kept in a local because the object's own counter is gone after the delete.
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT OfflineUI::SetSite(IUnknown* site) {
  KeepHookSite(site_, site);
  return S_OK;
}

HRESULT OfflineUI::GetSite(REFIID riid, void** site) { return AnswerHookSite(site_, riid, site); }

// A null array keeps the earlier selection, so title and icon requests without items do not wipe
// what was set before.
void OfflineUI::Select(IShellItemArray* items, bool reload) {
  if (items == nullptr) return;
  items_.Init(items);
  roots_.Fill(items_, reload);
}

// Items given directly win; otherwise the site is asked for the folder its view shows. If neither
// yields anything, the previous selection stays in place.
void OfflineUI::Init(IShellItemArray* items, IUnknown* site) {
  if (items != nullptr) {
    Select(items, true);
    return;
  }
  if (site == nullptr) return;
  IServiceProvider* services = nullptr;
  if (FAILED(site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services))) || services == nullptr) return;
  INewMenuClient* newMenu = nullptr;
  if (SUCCEEDED(services->QueryService(SID_SNewMenuClient, IID_INewMenuClient, reinterpret_cast<void**>(&newMenu))) &&
      newMenu != nullptr) {
    NMCII_FLAGS include = 0;
    const HRESULT asked = newMenu->IncludeItems(&include);
    newMenu->Release();
    // A site that answers without NMCII_ITEMS does not want items created, so its folder is not
    // taken as a selection.
    if (SUCCEEDED(asked) && (include & NMCII_ITEMS) == 0) {
      OfflineTrace(2, "| SX |  menu mode|instance creation menu must not offer item creation|no selection|");
      services->Release();
      return;
    }
  }
  IFolderView* view = nullptr;
  if (SUCCEEDED(services->QueryService(SID_SFolderView, IID_IFolderView, reinterpret_cast<void**>(&view))) && view != nullptr) {
    IShellItemArray* shown = nullptr;
    // Asks the view for its folder in the form of an item array, so a click on the background
    // works on the open folder.
    if (SUCCEEDED(view->GetFolder(IID_IShellItemArray, reinterpret_cast<void**>(&shown))) && shown != nullptr) {
      Select(shown, true);
      shown->Release();
    }
    view->Release();
  }
  services->Release();
}

HRESULT OfflineUI::SetSelection(IShellItemArray* items) {
  KeepHookSite(selection_, items);
  return S_OK;
}

HRESULT OfflineUI::GetSelection(REFIID riid, void** items) { return AnswerHookSite(selection_, riid, items); }

HRESULT OfflineUI::Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__*) {
  IShellItemArray* array = nullptr;
  DWORD count = 0;
  // An array that was created but is empty also counts as a miss and goes to the direct reading;
  // the release further down covers both cases.
  if (data != nullptr && SUCCEEDED(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, reinterpret_cast<void**>(&array))) &&
      array != nullptr && SUCCEEDED(array->GetCount(&count)) && count != 0) {
    items_.Init(array);
  } else {
    // The file list read directly: names the array could not reach, or the trace of an empty list.
    items_.Init(folder, data);
  }
  if (array != nullptr) array->Release();
  roots_.Fill(items_, true);
  return S_OK;
}

HRESULT OfflineUI::Initialize(LPCWSTR commandName, IPropertyBag*) {
  const AnsiStr name(QivGuiBase::WideStr(commandName != nullptr ? commandName : u""));
  OfflineTrace(1, "| SX |menu       |command|" + std::string(name.GetStr(), name.GetLen()) + "|");
  return S_OK;
}

HRESULT OfflineUI::GetTitle(IShellItemArray* items, LPWSTR* name) {
  Select(items, false);
  return HandOutOfflineText(OfflineText(OfflineMenuTextRow()), name);
}

HRESULT OfflineUI::GetToolTip(IShellItemArray* items, LPWSTR* tip) { return GetTitle(items, tip); }

HRESULT OfflineUI::GetIcon(IShellItemArray* items, LPWSTR* icon) {
  Select(items, false);
  return HandOutOfflineText(OfflineIconText(scope_per_user ? 318 : 306), icon);
}

HRESULT OfflineUI::GetCanonicalName(GUID* name) {
  if (name == nullptr) return E_POINTER;
  *name = kOfflineMenuName;
  return S_OK;
}

// Hiding is reported through the state, with S_OK as result. The slowAllowed argument changes only
// the trace, as the calculation is done in full either way.
HRESULT OfflineUI::GetState(IShellItemArray* items, BOOL slowAllowed, EXPCMDSTATE* state) {
  if (state == nullptr) return E_POINTER;
  Init(items, site_);
  const bool show = states_.Calculate(items_);
  OfflineTrace(1, std::string("| SX |  selection|state: ") + (show ? "show" : "hide") +
                      (slowAllowed ? "" : " (fast calculation requested)") + "|");
  *state = show ? ECS_ENABLED : ECS_HIDDEN;
  return S_OK;
}

// The parent entry only opens its sub-commands, so nothing is run here; the selection is still
// taken over.
HRESULT OfflineUI::Invoke(IShellItemArray* items, IBindCtx*) {
  Init(items, site_);
  return items != nullptr ? E_NOTIMPL : E_POINTER;
}

HRESULT OfflineUI::GetFlags(EXPCMDFLAGS* flags) {
  if (flags == nullptr) return E_POINTER;
  // Windows 11 starts at build 22000. There the sub-commands are always announced and the decision
  // to hide is left to GetState.
  if (QivGuiBase::System::GetBuildNumber() >= 22000) {
    OfflineTrace(1, "| SX |  selection|flags: show|");
    *flags = ECF_HASSUBCOMMANDS;
    return S_OK;
  }
  // The stored selection, else what the site shows, is all there is to go by here.
  IShellItemArray* stored = nullptr;
  if (selection_ != nullptr && FAILED(selection_->QueryInterface(IID_IShellItemArray, reinterpret_cast<void**>(&stored))))
    stored = nullptr;
  Init(stored, site_);
  if (stored != nullptr) stored->Release();
  // No items are passed to this method, so it works out the selection itself. An entry to be
  // hidden is declared a separator, as flags offer no hidden value.
  const bool show = states_.Calculate(items_);
  OfflineTrace(1, std::string("| SX |  selection|flags: ") + (show ? "show" : "hide") + " (hiding known to be flawed)|");
  *flags = show ? ECF_HASSUBCOMMANDS : ECF_ISSEPARATOR;
  return S_OK;
}

HRESULT OfflineUI::EnumSubCommands(IEnumExplorerCommand** commands) {
  if (commands == nullptr) return E_POINTER;
  *commands = new (std::nothrow) OfflineCommandList(0, this);
  return *commands != nullptr ? S_OK : E_OUTOFMEMORY;
}

bool OfflineUI::HasCommand(unsigned type, IShellItemArray* items, IUnknown* site) {
  // The first question calculates for all commands; later ones reuse that result and ignore their
  // own items and site. This keeps the sub-commands of one menu consistent with each other.
  if (states_.Pending()) {
    Init(items, site);
    states_.Calculate(items_);
  }
  return states_.Offers(type);
}

// Works on the parent's selection, calculated first if no state was asked for before. There is no
// window to pass on, so the owner is null.
HRESULT OfflineUI::Execute(unsigned type, IShellItemArray* items, IUnknown* site) {
  if (states_.Pending()) {
    Init(items, site);
    states_.Calculate(items_);
  }
  return InvokeOfflineCommand(items_, nullptr, type);
}

bool OfflineUI::AddMenuItems(HMENU menu, UINT index, UINT first, bool background) {
  OfflineMenuHides hides;
  // Decided before the first insertion, so a refusal leaves the menu untouched.
  if (!hides.Calculate(items_)) return false;
  UINT position = index;
  InsertOfflineSeparator(menu, position);
  if (!hides.errors) InsertOfflineEntry(menu, position, first, kOfflineErrors, nullptr);
  if (!(hides.show && hides.keep && hides.removeKept && hides.remove)) {
    HMENU submenu = CreatePopupMenu();
    if (submenu != nullptr) {
      // Counts the submenu's entries, and a separator goes in only behind something. With nothing
      // hidden the order is show, properties, separator, link, separator, keep, removal of
      // keeping, remove.
      UINT inner = 0;
      if (!hides.show) {
        InsertOfflineEntry(submenu, inner, first, background ? kOfflineShowItem : kOfflineShowSelection, nullptr);
        InsertOfflineEntry(submenu, inner, first, kOfflineProperties, nullptr);
        if (inner != 0) InsertOfflineSeparator(submenu, inner);
        InsertOfflineEntry(submenu, inner, first, kOfflineCopyLink, nullptr);
      }
      if (!hides.keep || !hides.removeKept || !hides.remove) {
        if (inner != 0) InsertOfflineSeparator(submenu, inner);
        if (!hides.keep) InsertOfflineEntry(submenu, inner, first, kOfflineKeep, nullptr);
        if (!hides.removeKept) InsertOfflineEntry(submenu, inner, first, kOfflineRemoveKept, nullptr);
        if (!hides.remove) InsertOfflineEntry(submenu, inner, first, kOfflineRemove, nullptr);
      }
      // A submenu belongs to the menu only once it was inserted; after a failure it must be
      // destroyed here or it would leak.
      if (!InsertOfflineEntry(menu, position, first, 0, submenu)) DestroyMenu(submenu);
    }
  }
  if (position != 0) InsertOfflineSeparator(menu, position);
  return true;
}

HRESULT OfflineUI::QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) {
  const ULONG_PTR mark = reinterpret_cast<ULONG_PTR>(OfflineModule());
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    // An entry with this module's mark means the commands are already there, so no identifiers are
    // claimed.
    if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) && info.dwItemData == mark) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  }
  // Offsets 0 to 8 need nine identifiers: 100 to 108 is enough, 100 to 107 is refused. The order
  // test comes first because the unsigned difference would wrap.
  if (last < first || last - first < kOfflineCommandCount) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  if (!AddMenuItems(menu, position, first, (flags & CMF_ITEMMENU) == 0)) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  OfflineTrace(1, "| SX |menu       |command id range " + std::to_string(first) + ".." + std::to_string(first + kOfflineCommandCount) +
                      " allocated|");
  // The shell expects the highest offset used plus one, here 9, and numbers the next extension
  // from there. It is the same even if some entries were hidden.
  return MAKE_HRESULT(SEVERITY_SUCCESS, 0, kOfflineCommandCount + 1);
}

HRESULT OfflineUI::InvokeCommand(LPCMINVOKECOMMANDINFO info) {
  if (info == nullptr) return S_FALSE;
  const ULONG_PTR verb = reinterpret_cast<ULONG_PTR>(info->lpVerb);
  // A nonzero high part means the verb is a pointer to a name, and only numeric offsets are
  // handled.
  if ((verb >> 16) != 0) return S_FALSE;
  return InvokeClassicOfflineCommand(items_, info->hwnd, static_cast<unsigned>(verb & 0xFFFF));
}

HRESULT OfflineUI::GetCommandString(UINT_PTR offset, UINT type, UINT*, LPSTR name, UINT size) {
  if (size == 0) return S_FALSE;
  if (name == nullptr) return E_POINTER;
  name[0] = 0;
  if (type != GCS_HELPTEXTW) return S_FALSE;
  // Offset 0 and any offset beyond the table get the parent's title as help text.
  const std::string text =
      OfflineText(offset >= 1 && offset <= kOfflineCommandCount ? kOfflineRows[offset - 1].tip : OfflineMenuTextRow());
  const QivGuiBase::WideStr wide(AnsiStr(text.c_str(), static_cast<unsigned>(text.size())));
  auto* out = reinterpret_cast<char16_t*>(name);
  UINT i = 0;
  // For the Unicode form size counts characters, and one is kept for the terminator: a size of 4
  // turns "Zorel" into "Zor".
  for (; i + 1 < size && i < wide.GetLen(); ++i) out[i] = wide.GetStr()[i];
  out[i] = 0;
  return S_OK;
}

HRESULT OfflineUI::HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) { return HandleMenuMsg2(message, wParam, lParam, nullptr); }

// No entry is drawn by its owner, so every message is declined, with the result set to 0.
HRESULT OfflineUI::HandleMenuMsg2(UINT, WPARAM, LPARAM, LRESULT* result) {
  if (result != nullptr) *result = 0;
  return S_FALSE;
}

// ---- the sub-commands ----

OfflineCommandItem::OfflineCommandItem(unsigned index, OfflineUI* parent) : index_(index), parent_(parent) {
  // The reference keeps the parent, with its selection and calculated states, alive as long as the
  // file manager holds a sub-command.
  if (parent_ != nullptr) parent_->AddRef();
}

OfflineCommandItem::~OfflineCommandItem() {
  KeepHookSite(site_, nullptr);
  if (parent_ != nullptr) parent_->Release();
}

HRESULT OfflineCommandItem::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IExplorerCommand)
    *object = static_cast<IExplorerCommand*>(this);
  else if (riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG OfflineCommandItem::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG OfflineCommandItem::Release() {
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT OfflineCommandItem::SetSite(IUnknown* site) {
  KeepHookSite(site_, site);
  return S_OK;
}

HRESULT OfflineCommandItem::GetSite(REFIID riid, void** site) { return AnswerHookSite(site_, riid, site); }

HRESULT OfflineCommandItem::GetTitle(IShellItemArray*, LPWSTR* name) { return HandOutOfflineText(OfflineText(kOfflineRows[index_].title), name); }

HRESULT OfflineCommandItem::GetToolTip(IShellItemArray*, LPWSTR* tip) { return HandOutOfflineText(OfflineText(kOfflineRows[index_].tip), tip); }

HRESULT OfflineCommandItem::GetIcon(IShellItemArray*, LPWSTR* icon) {
  const int resource = kOfflineRows[index_].icon;
  // Only the errors row has an icon; for the others the empty text becomes OLE_E_BLANK and a null
  // pointer.
  return HandOutOfflineText(resource != 0 ? OfflineIconText(resource) : std::string(), icon);
}

HRESULT OfflineCommandItem::GetCanonicalName(GUID* name) {
  if (name == nullptr) return E_POINTER;
  *name = GUID{};
  return S_OK;
}

HRESULT OfflineCommandItem::GetState(IShellItemArray* items, BOOL, EXPCMDSTATE* state) {
  // Passes the item's own site, which the parent uses only if it still has to find the selection.
  if (state == nullptr) return E_POINTER;
  *state = parent_ != nullptr && parent_->HasCommand(Type(), items, site_) ? ECS_ENABLED : ECS_HIDDEN;
  return S_OK;
}

HRESULT OfflineCommandItem::Invoke(IShellItemArray* items, IBindCtx*) {
  if (parent_ == nullptr) return E_POINTER;
  return parent_->Execute(Type(), items, site_);
}

HRESULT OfflineCommandItem::GetFlags(EXPCMDFLAGS* flags) {
  if (flags == nullptr) return E_POINTER;
  *flags = kOfflineRows[index_].flags;
  return S_OK;
}

HRESULT OfflineCommandItem::EnumSubCommands(IEnumExplorerCommand** commands) {
  // A sub-command has no further level; the output is still cleared for callers that look at it
  // despite the failure.
  if (commands != nullptr) *commands = nullptr;
  return E_UNEXPECTED;
}

// ---- the list of sub-commands ----

OfflineCommandList::OfflineCommandList(unsigned next, OfflineUI* parent) : next_(next), parent_(parent) {
  if (parent_ != nullptr) parent_->AddRef();
}

OfflineCommandList::~OfflineCommandList() {
  if (parent_ != nullptr) parent_->Release();
}

HRESULT OfflineCommandList::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IEnumExplorerCommand) return E_NOINTERFACE;
  *object = static_cast<IEnumExplorerCommand*>(this);
  AddRef();
  return S_OK;
}

ULONG OfflineCommandList::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG OfflineCommandList::Release() {
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Creates the items on request, from the current position on. With next_ at 6 and a count of 4 it
// gives two items, sets the other two slots to null, reports 2 and returns S_FALSE.
HRESULT OfflineCommandList::Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) {
  if (commands == nullptr) return count == 0 ? S_FALSE : E_POINTER;
  // Without a place for the number, a caller asking for several could not tell how many it got.
  if (fetched == nullptr && count > 1) return E_POINTER;
  ULONG given = 0;
  HRESULT result = S_OK;
  for (ULONG i = 0; i < count; ++i) {
    commands[i] = nullptr;
    // Continues instead of leaving the loop, so that every remaining slot is set to null.
    if (next_ >= kOfflineCommandCount || result != S_OK) continue;
    OfflineCommandItem* item = new (std::nothrow) OfflineCommandItem(next_, parent_);
    if (item == nullptr) {
      result = E_OUTOFMEMORY;
      continue;
    }
    commands[i] = item;
    ++next_;
    ++given;
  }
  if (fetched != nullptr) *fetched = given;
  if (FAILED(result)) return result;
  return given == count ? S_OK : S_FALSE;
}

HRESULT OfflineCommandList::Skip(ULONG count) {
  // The position never exceeds the command count, so this cannot wrap. Skipping 5 from position 6
  // moves to 8 and returns S_FALSE.
  const ULONG left = kOfflineCommandCount - next_;
  const ULONG skipped = count < left ? count : left;
  next_ += skipped;
  return skipped == count ? S_OK : S_FALSE;
}

HRESULT OfflineCommandList::Reset() {
  next_ = 0;
  return S_OK;
}

// The copy starts at the current position with the same parent, and from then on both advance
// separately.
HRESULT OfflineCommandList::Clone(IEnumExplorerCommand** copy) {
  if (copy == nullptr) return E_POINTER;
  *copy = new (std::nothrow) OfflineCommandList(next_, parent_);
  return *copy != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace SxExt
