// The shell's special and known folders, and the Windows and system directories.
//
// The user's folders come from the XDG user directories (user-dirs.dirs under XDG_CONFIG_HOME, else
// the defaults below HOME): Desktop, Documents, Templates and Downloads; application data is
// XDG_CONFIG_HOME (~/.config), local application data XDG_DATA_HOME (~/.local/share), the start
// menu and its programs are its "applications" folder, start-up programs XDG_CONFIG_HOME/autostart,
// favourites XDG_DATA_HOME/favorites. The common folders, the program-files folders, the Windows
// directory (Windows) and the system directory (Windows\System32) lie below one machine-wide folder,
// QIVPLAT_COMMON, else /var/lib/qivplat. Paths are given in their Windows form (plat/path.h); a folder
// no drive holds fails with ERROR_PATH_NOT_FOUND.
#pragma once

#include "plat/com.h"
#include "plat/msgqueue.h"
#include "plat/shellitem.h"
#include "plat/types.h"

#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_FAVORITES 0x0006
#define CSIDL_STARTUP 0x0007
#define CSIDL_STARTMENU 0x000B
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_TEMPLATES 0x0015
#define CSIDL_COMMON_STARTMENU 0x0016
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_STARTUP 0x0018
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001A
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_COMMON_FAVORITES 0x001F
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROGRAM_FILES_COMMON 0x002B
#define CSIDL_PROGRAM_FILES_COMMONX86 0x002C
#define CSIDL_COMMON_TEMPLATES 0x002D
#define CSIDL_COMMON_DOCUMENTS 0x002E

#define KF_FLAG_DEFAULT 0x00000000u
#define KF_FLAG_INIT 0x00000800u
#define KF_FLAG_CREATE 0x00008000u

typedef GUID KNOWNFOLDERID;
typedef const GUID& REFKNOWNFOLDERID;
typedef WCHAR* PWSTR;

// {374DE290-123F-4565-9164-39C4925E467B}
inline constexpr KNOWNFOLDERID FOLDERID_Downloads = {
    0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};

// {BFB9D5E0-C6A9-404C-B2B2-AE6DB6AF4968}
inline constexpr KNOWNFOLDERID FOLDERID_Links = {
    0xBFB9D5E0, 0xC6A9, 0x404C, {0xB2, 0xB2, 0xAE, 0x6D, 0xB6, 0xAF, 0x49, 0x68}};

// ---- shell links ----
//
// The layer's link file is a short UTF-8 text of its own design, "[QivPlat.ShellLink]" on the first
// line and then "Name=value" lines for "Target", "Arguments", "WorkingDirectory" and "Description"
// (other names are skipped). Lines end with LF; values hold no line break. A file of more than 64 KiB,
// without the first line or with a value of MAX_PATH characters or more (Description: INFOTIPSIZE)
// does not load. IPersistFile::Save writes it (the target need not exist), Load reads it back.

#define INFOTIPSIZE 1024
#define SLGP_SHORTPATH 0x1
#define SLGP_UNCPRIORITY 0x2
#define SLGP_RAWPATH 0x4

// {00021401-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_ShellLink = {0x00021401u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214F9-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellLinkW = {0x000214F9u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct _WIN32_FIND_DATAW;

// The slots in the shell's order; the id list, hot key, icon, relative path and resolve members answer
// E_NOTIMPL. The Get members copy at most size characters with the terminator (a longer value is cut)
// and answer S_FALSE for an empty value.
struct IShellLinkW : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int size, _WIN32_FIND_DATAW* data, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDList(void** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIDList(const void* list) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR name, int size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR dir, int size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR dir) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR args, int size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR args) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHotkey(WORD* hotkey) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHotkey(WORD hotkey) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetShowCmd(int* show) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetShowCmd(int show) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR path, int size, int* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR path, int index) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR path, DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resolve(HWND window, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR file) = 0;

 protected:
  ~IShellLinkW() = default;
};

// ---- icon overlays ----

#define ISIOI_ICONFILE 0x00000001u
#define ISIOI_ICONINDEX 0x00000002u

// {0C6C4200-C589-11D0-999A-00C04FD655E1}
inline constexpr IID IID_IShellIconOverlayIdentifier = {0x0C6C4200u, 0xC589u, 0x11D0u, {0x99, 0x9A, 0x00, 0xC0, 0x4F, 0xD6, 0x55, 0xE1}};

// An overlay handler that the shell asks, per item, whether its overlay shows and which icon it is.
struct IShellIconOverlayIdentifier : public IUnknown {
  // S_OK when the overlay shows on the item, S_FALSE when not.
  virtual HRESULT STDMETHODCALLTYPE IsMemberOf(LPCWSTR path, DWORD attributes) = 0;
  // The icon's file (at most size characters), its index and which of the two are given (ISIOI_*).
  virtual HRESULT STDMETHODCALLTYPE GetOverlayInfo(LPWSTR iconFile, int size, int* index, DWORD* flags) = 0;
  // 0 is the highest priority, 100 the lowest.
  virtual HRESULT STDMETHODCALLTYPE GetPriority(int* priority) = 0;

 protected:
  ~IShellIconOverlayIdentifier() = default;
};

// ---- copy hooks ----

// {000214FC-0000-0000-C000-000000000046}
inline constexpr IID IID_ICopyHookW = {0x000214FCu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A folder handler the shell asks before it moves, copies, deletes or renames a folder: the
// operation (FO_* of plat/shellapi.h), its flags (FOF_*, FOF_ALLOWUNDO 0x40 for a deletion into the
// recycle bin), the source and, for a move, copy or rename, the target, each with its attributes.
// IDYES lets the operation go on, IDNO skips this folder, IDCANCEL stops the whole operation.
struct ICopyHookW : public IUnknown {
  virtual UINT STDMETHODCALLTYPE CopyCallback(HWND window, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                                              LPCWSTR target, DWORD targetAttributes) = 0;

 protected:
  ~ICopyHookW() = default;
};

// ---- context-menu handlers ----
//
// What a classic context-menu handler is given and answers: IShellExtInit hands it the selection
// (a data object of dropped files, or only the folder's id list for a folder's background), and the
// IContextMenu family lets it add entries to the shell's menu and run the chosen one by its offset
// from the first identifier it was given.

struct IDataObject;
struct HKEY__;
struct HMENU__;
typedef HMENU__* HMENU;

#define CMF_NORMAL 0x00000000u
#define CMF_DEFAULTONLY 0x00000001u
#define CMF_VERBSONLY 0x00000002u
#define CMF_EXPLORE 0x00000004u
#define CMF_NOVERBS 0x00000008u
#define CMF_CANRENAME 0x00000010u
#define CMF_ITEMMENU 0x00000080u
#define CMF_EXTENDEDVERBS 0x00000100u

#define GCS_VERBA 0x00000000u
#define GCS_HELPTEXTA 0x00000001u
#define GCS_VALIDATEA 0x00000002u
#define GCS_VERBW 0x00000004u
#define GCS_HELPTEXTW 0x00000005u
#define GCS_VALIDATEW 0x00000006u

// lpVerb is either a verb's text or, with a high word of zero, the command's offset in its low word.
typedef struct _CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
} CMINVOKECOMMANDINFO, *LPCMINVOKECOMMANDINFO;

// {000214E8-0000-0000-C000-000000000046}
inline constexpr IID IID_IShellExtInit = {0x000214E8u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214E4-0000-0000-C000-000000000046}
inline constexpr IID IID_IContextMenu = {0x000214E4u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {000214F4-0000-0000-C000-000000000046}
inline constexpr IID IID_IContextMenu2 = {0x000214F4u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {BCFCE0A0-EC17-11D0-8D10-00A0C90F2719}
inline constexpr IID IID_IContextMenu3 = {0xBCFCE0A0u, 0xEC17u, 0x11D0u, {0x8D, 0x10, 0x00, 0xA0, 0xC9, 0x0F, 0x27, 0x19}};

struct IShellExtInit : public IUnknown {
  // folder: the folder's id list (a background menu) or null; data: the selection or null.
  virtual HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__* classKey) = 0;

 protected:
  ~IShellExtInit() = default;
};

struct IContextMenu : public IUnknown {
  // Entries go in at position with identifiers from first to last; the answer's code is how many
  // identifiers were used.
  virtual HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE InvokeCommand(LPCMINVOKECOMMANDINFO info) = 0;
  // type is a GCS_* value; name is a buffer of size characters (wide for the W types).
  virtual HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, LPSTR name, UINT size) = 0;

 protected:
  ~IContextMenu() = default;
};

struct IContextMenu2 : public IContextMenu {
  virtual HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~IContextMenu2() = default;
};

struct IContextMenu3 : public IContextMenu2 {
  virtual HRESULT STDMETHODCALLTYPE HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;

 protected:
  ~IContextMenu3() = default;
};

// ---- selection arrays and Explorer commands ----
//
// A newer file manager hands a command handler its selection as an item array; a command answers
// its title, icon, tooltip and state for the selection, runs on it, and may list sub-commands.

#define ECF_DEFAULT 0x000u
#define ECF_HASSUBCOMMANDS 0x001u
#define ECF_HASSPLITBUTTON 0x002u
#define ECF_HIDELABEL 0x004u
#define ECF_ISSEPARATOR 0x008u
#define ECF_HASLUASHIELD 0x010u
#define ECF_SEPARATORBEFORE 0x020u
#define ECF_SEPARATORAFTER 0x040u
#define ECF_ISDROPDOWN 0x080u
#define ECF_TOGGLEABLE 0x100u
#define ECF_AUTOMENUICONS 0x200u
typedef DWORD EXPCMDFLAGS;

#define ECS_ENABLED 0x00u
#define ECS_DISABLED 0x01u
#define ECS_HIDDEN 0x02u
#define ECS_CHECKBOX 0x04u
#define ECS_CHECKED 0x08u
#define ECS_RADIOCHECK 0x10u
typedef DWORD EXPCMDSTATE;

// {B63EA76D-1F85-456F-A19C-48159EFA858B}
inline constexpr IID IID_IShellItemArray = {0xB63EA76Du, 0x1F85u, 0x456Fu, {0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B}};
// {A08CE4D0-FA25-44AB-B57C-C7B1C323E0B9}
inline constexpr IID IID_IExplorerCommand = {0xA08CE4D0u, 0xFA25u, 0x44ABu, {0xB5, 0x7C, 0xC7, 0xB1, 0xC3, 0x23, 0xE0, 0xB9}};
// {A88826F8-186F-4987-AADE-EA0CEF8FBFE8}
inline constexpr IID IID_IEnumExplorerCommand = {0xA88826F8u, 0x186Fu, 0x4987u, {0xAA, 0xDE, 0xEA, 0x0C, 0xEF, 0x8F, 0xBF, 0xE8}};

// In the array's slot order; the property and enumeration slots take untyped pointers, the suite
// does not call them.
struct IShellItemArray : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx* context, REFGUID handler, REFIID riid, void** object) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyStore(DWORD flags, REFIID riid, void** store) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPropertyDescriptionList(REFPROPERTYKEY type, REFIID riid, void** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAttributes(DWORD flags, SFGAOF mask, SFGAOF* attributes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemAt(DWORD index, IShellItem** item) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumItems(void** items) = 0;

 protected:
  ~IShellItemArray() = default;
};

struct IEnumExplorerCommand;

// The texts are CoTaskMemAlloc'd for the caller.
struct IExplorerCommand : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTitle(IShellItemArray* items, LPWSTR* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIcon(IShellItemArray* items, LPWSTR* icon) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetToolTip(IShellItemArray* items, LPWSTR* tip) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCanonicalName(GUID* name) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(IShellItemArray* items, BOOL slowAllowed, EXPCMDSTATE* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(IShellItemArray* items, IBindCtx* context) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFlags(EXPCMDFLAGS* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumSubCommands(IEnumExplorerCommand** commands) = 0;

 protected:
  ~IExplorerCommand() = default;
};

struct IEnumExplorerCommand : public IUnknown {
  // Up to count commands into commands (each with a reference for the caller); S_FALSE when fewer.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IExplorerCommand** commands, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumExplorerCommand** copy) = 0;

 protected:
  ~IEnumExplorerCommand() = default;
};

// {1C9CD5BB-98E9-4491-A60F-31AACC72B83C}
inline constexpr IID IID_IObjectWithSelection = {0x1C9CD5BBu, 0x98E9u, 0x4491u, {0xA6, 0x0F, 0x31, 0xAA, 0xCC, 0x72, 0xB8, 0x3C}};
// {85075ACF-231F-40EA-9610-D26B7B58F638}
inline constexpr IID IID_IInitializeCommand = {0x85075ACFu, 0x231Fu, 0x40EAu, {0x96, 0x10, 0xD2, 0x6B, 0x7B, 0x58, 0xF6, 0x38}};

// The selection a file manager hands a command object before it asks it.
struct IObjectWithSelection : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetSelection(IShellItemArray* items) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelection(REFIID riid, void** items) = 0;

 protected:
  ~IObjectWithSelection() = default;
};

struct IPropertyBag;

// The verb name (and the registration's values, which the suite does not read) of a command object.
struct IInitializeCommand : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Initialize(LPCWSTR commandName, IPropertyBag* properties) = 0;

 protected:
  ~IInitializeCommand() = default;
};

// ---- what a command object learns from its site ----
//
// A file manager's window sites the command objects of its menus; its service chain
// (IServiceProvider of the site) gives the view of the folder shown (SID_SFolderView) and, while
// the window builds its "New" menu, the menu's client (SID_SNewMenuClient), which says whether items
// may be offered there at all.

// {CDE725B0-CCC9-4519-917E-325D72FAB4CE}: the interface, and the service that gives it.
inline constexpr IID IID_IFolderView = {0xCDE725B0u, 0xCCC9u, 0x4519u, {0x91, 0x7E, 0x32, 0x5D, 0x72, 0xFA, 0xB4, 0xCE}};
inline constexpr GUID SID_SFolderView = IID_IFolderView;
// {DCB07FDC-3BB5-451C-90BE-966644FED7B0}
inline constexpr IID IID_INewMenuClient = {0xDCB07FDCu, 0x3BB5u, 0x451Cu, {0x90, 0xBE, 0x96, 0x66, 0x44, 0xFE, 0xD7, 0xB0}};
// {DFFACDC5-679F-4156-8947-C5C76BC0B67F}
inline constexpr GUID SID_SNewMenuClient = {0xDFFACDC5u, 0x679Fu, 0x4156u, {0x89, 0x47, 0xC5, 0xC7, 0x6B, 0xC0, 0xB6, 0x7F}};

#define NMCII_ITEMS 0x0001
#define NMCII_FOLDERS 0x0002
typedef int NMCII_FLAGS;
#define NMCSAEI_SELECT 0x0000
#define NMCSAEI_EDIT 0x0001
typedef int NMCSAEI_FLAGS;

// IncludeItems: what the "New" menu may offer (NMCII_*); without NMCII_ITEMS no item is created there.
struct INewMenuClient : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE IncludeItems(NMCII_FLAGS* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectAndEditItem(PCIDLIST_ABSOLUTE item, NMCSAEI_FLAGS flags) = 0;

 protected:
  ~INewMenuClient() = default;
};

struct tagPOINT;

// In the view's slot order. GetFolder answers the folder shown, as an IShellItemArray of that one
// folder among others; the suite calls nothing else.
struct IFolderView : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCurrentViewMode(UINT* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentViewMode(UINT mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFolder(REFIID riid, void** folder) = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(int index, PUITEMID_CHILD* item) = 0;
  virtual HRESULT STDMETHODCALLTYPE ItemCount(UINT flags, int* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Items(UINT flags, REFIID riid, void** items) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelectionMarkedItem(int* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFocusedItem(int* index) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemPosition(PCUITEMID_CHILD item, tagPOINT* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSpacing(tagPOINT* spacing) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultSpacing(tagPOINT* spacing) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAutoArrange() = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectItem(int index, DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectAndPositionItems(UINT count, PCUITEMID_CHILD_ARRAY items, tagPOINT* positions,
                                                           DWORD flags) = 0;

 protected:
  ~IFolderView() = default;
};

extern "C" {
// The items of the data object's file list (CF_HDROP, the names wide or in the ANSI code page), in
// list order, as an item array; a name that cannot be reached fails the whole call with its error.
// DV_E_FORMATETC without a file list, E_INVALIDARG for a null data object.
QIVPLAT_API HRESULT WINAPI SHCreateShellItemArrayFromDataObject(IDataObject* data, REFIID riid, void** items);
}

extern "C" {
// The folder into path (MAX_PATH characters); with create, it is made with its parents. Any other
// CSIDL fails with ERROR_INVALID_PARAMETER. The window is not used.
QIVPLAT_API BOOL WINAPI SHGetSpecialFolderPathW(void* window, LPWSTR path, int csidl, BOOL create);
// FOLDERID_Downloads and FOLDERID_Links ("Links" in the home folder) are known (else E_INVALIDARG). The path, without a trailing backslash, is
// allocated for CoTaskMemFree; *path is null on failure. KF_FLAG_CREATE makes the folder; without it
// a missing folder fails with the HRESULT of ERROR_FILE_NOT_FOUND. The token must be null.
QIVPLAT_API HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);

// Both return the length written (without the terminator) or, when size is too small, the size
// needed; 0 on failure.
QIVPLAT_API UINT WINAPI GetWindowsDirectoryW(LPWSTR buffer, UINT size);
QIVPLAT_API UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);
}

// Shell change notifications. A change told with SHChangeNotify reaches the windows of this process that
// registered for its event with SHChangeNotifyRegister (file managers here watch the file system
// themselves, with inotify). Only SHCNRF_NewDelivery registrations are kept: each delivery is posted to
// the window as the registration's message, wParam a notification handle and lParam the process id,
// and the window reads it with SHChangeNotification_Lock and frees it with SHChangeNotification_Unlock.
// The registration's entries are not used: every path is delivered.
#define SHCNE_RENAMEITEM 0x00000001L
#define SHCNE_CREATE 0x00000002L
#define SHCNE_DELETE 0x00000004L
#define SHCNE_MKDIR 0x00000008L
#define SHCNE_RMDIR 0x00000010L
#define SHCNE_UPDATEDIR 0x00001000L
#define SHCNE_UPDATEITEM 0x00002000L
#define SHCNE_ALLEVENTS 0x7FFFFFFFL

#define SHCNF_IDLIST 0x0000u
#define SHCNF_PATHA 0x0001u
#define SHCNF_PATHW 0x0005u
#define SHCNF_FLUSH 0x1000u

#define SHCNRF_InterruptLevel 0x0001
#define SHCNRF_ShellLevel 0x0002
#define SHCNRF_RecursiveInterrupt 0x1000
#define SHCNRF_NewDelivery 0x8000

typedef struct _SHChangeNotifyEntry {
  PCIDLIST_ABSOLUTE pidl;
  BOOL fRecursive;
} SHChangeNotifyEntry;

extern "C" {
// The registration's id, 0 when the window is not one of this process or SHCNRF_NewDelivery is missing.
QIVPLAT_API ULONG WINAPI SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int count,
                                                const SHChangeNotifyEntry* entries);
// Notifications posted and not yet locked are freed.
QIVPLAT_API BOOL WINAPI SHChangeNotifyDeregister(ULONG id);
// Only SHCNF_PATHW (a wide path) and SHCNF_IDLIST items are told; other forms are ignored.
QIVPLAT_API void WINAPI SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2);
// lists receives the two id lists (the second may be null), event the event; null for an unknown handle.
QIVPLAT_API HANDLE WINAPI SHChangeNotification_Lock(HANDLE change, DWORD processId, PIDLIST_ABSOLUTE** lists,
                                                    LONG* event);
QIVPLAT_API BOOL WINAPI SHChangeNotification_Unlock(HANDLE lock);
}
