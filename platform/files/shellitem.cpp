// Shell items of drives and folders, and the encryption property of the volume under them, read from
// the device-mapper tables in sysfs; item id lists of paths and the class of their parent folders,
// the Recycle Bin's for the freedesktop Trash.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "com/itemarray_internal.h"
#include "com/unknown_internal.h"
#include "files/filemanager.h"
#include "files/itemlist.h"
#include "files/trashdirs.h"
#include "kernel/environment.h"
#include "kernel/pathmap.h"
#include "plat/clipboard.h"
#include "plat/error.h"
#include "plat/explorerbrowser.h"
#include "plat/message.h"
#include "plat/nls.h"
#include "plat/oledata.h"
#include "plat/shellitem.h"
#include "plat/shlobj.h"
#include "plat/thread.h"
#include "plat/winuser.h"

using namespace QivPlat;

namespace {

// Implements shell items, item id lists, change notifications and item arrays on top of host
// paths. Parsing functions turn a Windows path into a host path, check that it exists, and yield a
// ShellItem or an id list; other list functions read the texts back through ReadItems.
// SHChangeNotify posts heap notifications to registered windows, which lock them, read them and
// unlock them; registrations and pending notifications share the table behind Table() and its
// mutex. Item arrays are built from the file names of a data object through
// SHCreateItemFromParsingName.
constexpr int kMaxDepth = 8;  // device-mapper stacks deeper than this are not followed

std::string SysfsRoot() {
  std::string root;
  // An empty variable counts as unset, or the lookups would start at the host's root directory.
  if (!ReadEnvironment("QIVPLAT_SYSFS", root) || root.empty()) root = "/sys";
  return root;
}

bool StartsWithCrypt(const std::filesystem::path& uuidFile) {
  std::ifstream in(uuidFile);
  std::string uuid;
  // A missing or unreadable file leaves the text empty, which then reads as not encrypted.
  std::getline(in, uuid);
  return uuid.rfind("CRYPT-", 0) == 0;
}

// Whether the block device at this sysfs directory is a dm-crypt mapping or lies on one.
bool OnCrypt(const std::filesystem::path& device, int depth) {
  std::error_code ignored;
  // The device itself has depth 0, so it and up to eight levels below it are looked at.
  if (depth > kMaxDepth) return false;
  if (StartsWithCrypt(device / "dm" / "uuid")) return true;
  // With an error code given, the iterator for a missing slaves directory starts at its end
  // instead of throwing, so a plain disk ends the recursion here.
  for (const auto& slave : std::filesystem::directory_iterator(device / "slaves", ignored))
    if (OnCrypt(std::filesystem::canonical(slave.path(), ignored), depth + 1)) return true;
  return false;
}

// 1 when the host directory lies on a dm-crypt mapping, 2 when not.
int ProtectionOf(const std::string& host) {
  struct stat st{};
  // Failed lookups give 2 as well, so 2 also covers a path that cannot be examined and a device
  // without a sysfs entry.
  if (stat(host.c_str(), &st) != 0) return 2;
  // Sysfs links block devices by number, so device 253:0 is looked up at /sys/dev/block/253:0.
  const std::string link = SysfsRoot() + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                           std::to_string(minor(st.st_dev));
  std::error_code error;
  const std::filesystem::path device = std::filesystem::canonical(link, error);
  if (error) return 2;
  return OnCrypt(device, 0) ? 1 : 2;
}

class ShellItem final : public IShellItem2 {
 public:
  // The Windows path is what GetDisplayName shows, while the host path is what GetInt32 examines.
  ShellItem(std::string host, std::u16string path) : host_(std::move(host)), path_(std::move(path)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // One pointer serves the three interfaces, as IShellItem2 derives from IShellItem and that
    // from IUnknown.
    if (riid == IID_IUnknown || riid == IID_IShellItem || riid == IID_IShellItem2) {
      *object = static_cast<IShellItem2*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    // The private destructor makes the last Release the way the object ends. The count starts at 1
    // for the creator, who must release it too.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem** parent) override {
    if (parent != nullptr) *parent = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN form, LPWSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    std::u16string text = path_;
    // These two forms get the full path, the others the last component with trailing backslashes
    // left out. In "C:\Users\me" the last backslash is at 8, so the text becomes "me".
    if (form != SIGDN_FILESYSPATH && form != SIGDN_DESKTOPABSOLUTEPARSING) {
      size_t end = text.size();
      while (end > 0 && text[end - 1] == u'\\') --end;
      // For "C:\" end is 2, and the search back from index 1 finds no backslash.
      const size_t slash = text.find_last_of(u'\\', end == 0 ? 0 : end - 1);
      // A root ("C:\") keeps its whole text.
      if (slash != std::u16string::npos && slash + 1 < end) text = text.substr(slash + 1, end - slash - 1);
    }
    // The caller owns this copy and frees it with CoTaskMemFree.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(char16_t));
    *name = copy;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInt32(REFPROPERTYKEY key, int* value) override {
    if (value == nullptr) return E_POINTER;
    // A property key is a format id together with a number, so both have to match.
    if (key.fmtid != PKEY_Volume_BitLockerProtection.fmtid || key.pid != PKEY_Volume_BitLockerProtection.pid)
      return E_INVALIDARG;
    *value = ProtectionOf(host_);
    return S_OK;
  }

 private:
  ~ShellItem() = default;
  std::string host_;
  std::u16string path_;
  std::atomic<ULONG> references_{1};
};

// The parent folder that SHBindToParent hands out: it knows its class and nothing more.
class ParentFolder final : public QivPlatInternal::Unknown<IPersist> {
 public:
  explicit ParentFolder(const CLSID& classId) : classId_(classId) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IPersist});
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override {
    if (classId == nullptr) return E_POINTER;
    *classId = classId_;
    return S_OK;
  }

 private:
  ~ParentFolder() = default;
  CLSID classId_;
};

// The count includes its own two bytes: 2 + 0x7FFE * 2 = 0xFFFE fits, while one more unit would
// make 0x10000, which wraps to 0 and would read as the end of the list.
constexpr size_t kMaxItemUnits = 0x7FFE;  // an item's size must fit its 16-bit count

// The items of a full Windows path: the root ("C:\", "\\server\share\"), then each component.
bool SplitItems(const std::u16string& full, std::vector<std::u16string>& items) {
  // The root length leaves out the closing backslash, which is added back to the item. With length
  // 2, "C:\Users\me" gives "C:\", "Users" and "me".
  const size_t root = FullPathRootLength(full);
  if (root == 0 || root > full.size()) return false;
  items.push_back(full.substr(0, root) + u"\\");
  size_t at = root;
  while (at < full.size()) {
    // Backslashes are skipped one by one, so doubled or trailing ones make no empty items.
    if (full[at] == u'\\') {
      ++at;
      continue;
    }
    size_t end = full.find(u'\\', at);
    if (end == std::u16string::npos) end = full.size();
    items.push_back(full.substr(at, end - at));
    at = end;
  }
  for (const std::u16string& item : items)
    if (item.size() > kMaxItemUnits) return false;
  return true;
}

// The texts of a list's items; false for a list that is not one of ours.
bool ReadItems(PCIDLIST_ABSOLUTE list, std::vector<std::u16string>& items, const SHITEMID** last) {
  const auto* at = reinterpret_cast<const BYTE*>(list);
  *last = nullptr;
  // An item is a 16-bit count that includes itself, then UTF-16 units: "me" is stored as 06 00 6D
  // 00 65 00. A count of 0 ends the list and must be there, since the walk has no other length to
  // go by.
  for (;;) {
    USHORT size;
    std::memcpy(&size, at, sizeof size);
    if (size == 0) return true;
    // A count of 1 would not cover itself, and an odd number of text bytes cannot be UTF-16.
    if (size < sizeof size || (size - sizeof size) % 2 != 0) return false;
    std::u16string text((size - sizeof size) / 2, u'\0');
    std::memcpy(text.data(), at + sizeof size, size - sizeof size);
    items.push_back(std::move(text));
    *last = reinterpret_cast<const SHITEMID*>(at);
    at += size;
  }
}

// The Windows path of an absolute list: the root item, then the others joined by backslashes.
bool PathOfList(PCIDLIST_ABSOLUTE list, std::u16string& path) {
  std::vector<std::u16string> items;
  const SHITEMID* last = nullptr;
  if (list == nullptr || !ReadItems(list, items, &last) || items.empty()) return false;
  // A virtual folder ("::{class}") has no path.
  if (items[0].rfind(u"::", 0) == 0) return false;
  path = items[0];
  for (size_t i = 1; i < items.size(); ++i) {
    // The root item already ends in a backslash, so separators start with the second component:
    // "C:\" + "Users" + "\" + "me".
    if (i > 1) path += u'\\';
    path += items[i];
  }
  return true;
}

// The text of a child: its first item, which must be a plain name.
bool ChildName(PCUITEMID_CHILD child, std::u16string& name) {
  std::vector<std::u16string> items;
  const SHITEMID* last = nullptr;
  if (child == nullptr || !ReadItems(child, items, &last) || items.empty()) return false;
  name = items[0];
  // The name gets appended to a folder's path and must stand for something directly in that
  // folder, so separators and dot names are refused. Items after the first are ignored.
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/") == std::u16string::npos;
}

// Declared ahead because SHParseDisplayName calls it before its definition.
HRESULT ListOfFullPath(const std::u16string& full, PIDLIST_ABSOLUTE* list);

// The printers folder's items: the parts of its parsing name.
std::vector<std::u16string> PrintersFolderItems() {
  const std::u16string full(kPrintersFolderParsingName);
  // The split is at the first backslash, so the list has two items and a further backslash would
  // stay in the second.
  const size_t split = full.find(u'\\');
  return {full.substr(0, split), full.substr(split + 1)};
}

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    // Folding covers the ASCII letters alone; "é" and "É" count as different.
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

namespace QivPlat {

// If the list proves malformed partway, items keeps the texts read up to there, so it is
// meaningful only when the result is true.
bool ItemTextsOfList(PCUIDLIST_RELATIVE list, std::vector<std::u16string>& items) {
  const SHITEMID* last = nullptr;
  return list != nullptr && ReadItems(list, items, &last);
}

HRESULT ItemListOfTexts(const std::vector<std::u16string>& items, ITEMIDLIST** list) {
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  // Checked before the allocation, so that the cast to USHORT below cannot cut a size short.
  for (const std::u16string& item : items)
    if (item.size() > kMaxItemUnits) return E_INVALIDARG;
  // The size is summed first because the list is one block: "C:\", "Users" and "me" need 2 + 8 +
  // 12 + 6 = 28 bytes. Without items the block is the two-byte terminator alone.
  size_t size = sizeof(USHORT);
  for (const std::u16string& item : items) size += sizeof(USHORT) + item.size() * 2;
  auto* bytes = static_cast<BYTE*>(malloc(size));  // freed by ILFree or CoTaskMemFree, both free()
  if (bytes == nullptr) return E_OUTOFMEMORY;
  BYTE* at = bytes;
  for (const std::u16string& item : items) {
    const auto itemSize = static_cast<USHORT>(sizeof(USHORT) + item.size() * 2);
    std::memcpy(at, &itemSize, sizeof itemSize);
    std::memcpy(at + sizeof itemSize, item.data(), item.size() * 2);
    at += itemSize;
  }
  const USHORT end = 0;
  std::memcpy(at, &end, sizeof end);
  *list = reinterpret_cast<ITEMIDLIST*>(bytes);
  return S_OK;
}

bool IsPrintersFolderList(PCUIDLIST_RELATIVE list) {
  std::vector<std::u16string> items;
  const std::vector<std::u16string> printers = PrintersFolderItems();
  // Equal item counts are required, so a list that goes on below the folder does not match and the
  // index into printers stays in range.
  if (!ItemTextsOfList(list, items) || items.size() != printers.size()) return false;
  for (size_t i = 0; i < items.size(); ++i)
    if (!SameTextIgnoringCase(items[i], printers[i])) return false;
  return true;
}

}  // namespace QivPlat

extern "C" {

HRESULT WINAPI PSGetPropertyKeyFromName(LPCWSTR name, PROPERTYKEY* key) {
  if (name == nullptr || key == nullptr) return E_POINTER;
  // The comparison is exact, including case, and this is the one property name known.
  if (std::u16string_view(name) != u"System.Volume.BitLockerProtection") return TYPE_E_ELEMENTNOTFOUND;
  *key = PKEY_Volume_BitLockerProtection;
  return S_OK;
}

HRESULT WINAPI SHCreateItemFromParsingName(LPCWSTR path, void* bindContext, REFIID riid, void** item) {
  if (item == nullptr) return E_POINTER;
  *item = nullptr;
  if (path == nullptr || *path == 0 || bindContext != nullptr) return E_INVALIDARG;
  std::u16string text(path);
  // A drive by its name alone is its root.
  if (text.size() == 2 && IsDriveLetter(text[0]) && text[1] == u':') text += u'\\';
  std::string host;
  if (!ToHostPath(std::u16string_view(text), host)) return HRESULT_FROM_WIN32(GetLastError());
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) {
    // errno still belongs to the failed stat here; a call placed in between could change it and
    // with it the error returned.
    SetPathError(errno, host);
    return HRESULT_FROM_WIN32(GetLastError());
  }
  std::u16string full;
  // Without a full form the text is kept as given, since the host path is already known by then.
  if (!ToFullWindowsPath(std::u16string_view(text), full)) full = text;
  auto* made = new (std::nothrow) ShellItem(host, full);
  if (made == nullptr) return E_OUTOFMEMORY;
  // QueryInterface takes the caller's reference and Release gives up the creator's, so an
  // unsupported interface id destroys the item right here.
  const HRESULT result = made->QueryInterface(riid, item);
  made->Release();
  return result;
}

HRESULT WINAPI SHParseDisplayName(LPCWSTR name, void* bindContext, PIDLIST_ABSOLUTE* list, SFGAOF attributesIn,
                                  SFGAOF* attributesOut) {
  (void)attributesIn;
  if (attributesOut != nullptr) *attributesOut = 0;
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  if (name == nullptr || *name == 0 || bindContext != nullptr) return E_INVALIDARG;
  // Compared before the conversion, as this name stands for a virtual folder and not for a file
  // that stat could find.
  if (SameTextIgnoringCase(name, kPrintersFolderParsingName)) return ItemListOfTexts(PrintersFolderItems(), list);
  std::u16string full;
  if (!ToFullWindowsPath(std::u16string_view(name), full)) return HRESULT_FROM_WIN32(GetLastError());
  std::string host;
  if (!ToHostPath(std::u16string_view(full), host)) return HRESULT_FROM_WIN32(GetLastError());
  struct stat st{};
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return HRESULT_FROM_WIN32(GetLastError());
  }
  return ListOfFullPath(full, list);
}

}  // extern "C"

namespace {

// The id list of a full Windows path, whether the item exists or not.
HRESULT ListOfFullPath(const std::u16string& full, PIDLIST_ABSOLUTE* list) {
  std::vector<std::u16string> items;
  if (!SplitItems(full, items)) return E_INVALIDARG;
  return ItemListOfTexts(items, list);
}

}  // namespace

extern "C" {

HRESULT WINAPI SHBindToParent(PCIDLIST_ABSOLUTE list, REFIID riid, void** folder, PCUITEMID_CHILD* last) {
  if (folder == nullptr) return E_POINTER;
  *folder = nullptr;
  if (last != nullptr) *last = nullptr;
  if (list == nullptr) return E_INVALIDARG;
  std::vector<std::u16string> items;
  const SHITEMID* lastItem = nullptr;
  // A root alone has no parent, so the list needs at least two items.
  if (!ReadItems(list, items, &lastItem) || items.size() < 2) return E_INVALIDARG;
  std::u16string path = items[0];
  for (size_t i = 1; i < items.size(); ++i) {
    if (i > 1) path += u'\\';
    path += items[i];
  }
  std::string host;
  if (!ToHostPath(std::u16string_view(path), host)) return HRESULT_FROM_WIN32(GetLastError());
  // The class depends on the whole path, child included, and not on the parent's path.
  auto* made = new (std::nothrow) ParentFolder(InTrashFiles(host) ? CLSID_RecycleBin : CLSID_ShellFSFolder);
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT result = made->QueryInterface(riid, folder);
  made->Release();
  // This points into the caller's list and is no copy: it must not be freed and is good only as
  // long as that list.
  if (result == S_OK && last != nullptr) *last = reinterpret_cast<PCUITEMID_CHILD>(lastItem);
  return result;
}

// Pairs with the malloc in ItemListOfTexts. Null is fine, which FreeNotification relies on when
// there is no second item.
void WINAPI ILFree(PIDLIST_RELATIVE list) { free(list); }

PIDLIST_ABSOLUTE WINAPI ILCreateFromPathW(LPCWSTR path) {
  PIDLIST_ABSOLUTE list = nullptr;
  // The HRESULT is dropped, so callers learn of a failure through null alone.
  if (FAILED(SHParseDisplayName(path, nullptr, &list, 0, nullptr))) return nullptr;
  return list;
}

PUITEMID_CHILD WINAPI ILFindLastID(PCUIDLIST_RELATIVE list) {
  if (list == nullptr) return nullptr;
  const auto* at = reinterpret_cast<const BYTE*>(list);
  // For an empty list the result is its own start, the terminator. Otherwise it points at the last
  // item inside the list, so it is not to be freed separately.
  const BYTE* last = at;
  for (;;) {
    USHORT size;
    std::memcpy(&size, at, sizeof size);
    if (size == 0) break;
    last = at;
    at += size;
  }
  return reinterpret_cast<PUITEMID_CHILD>(const_cast<BYTE*>(last));
}

HRESULT WINAPI SHOpenFolderAndSelectItems(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY children,
                                          DWORD flags) {
  if (flags != 0 || (count > 0 && children == nullptr)) return E_INVALIDARG;
  std::u16string folderPath;
  if (!PathOfList(folder, folderPath)) return E_INVALIDARG;
  std::vector<std::string> hosts;
  // Without children the folder itself is what gets shown.
  if (count == 0) {
    std::string host;
    if (!ToHostPath(std::u16string_view(folderPath), host)) return HRESULT_FROM_WIN32(GetLastError());
    hosts.push_back(std::move(host));
    return ShowInFileManager("ShowFolders", hosts);
  }
  // A root such as "C:\" already ends in a backslash, and a second one is not wanted.
  const std::u16string prefix = folderPath.back() == u'\\' ? folderPath : folderPath + u'\\';
  hosts.reserve(count);
  for (UINT i = 0; i < count; ++i) {
    std::u16string name;
    // One unusable child fails the call before the file manager is asked, so a selection is not
    // shown in part.
    if (!ChildName(children[i], name)) return E_INVALIDARG;
    std::string host;
    if (!ToHostPath(std::u16string_view(prefix + name), host)) return HRESULT_FROM_WIN32(GetLastError());
    hosts.push_back(std::move(host));
  }
  return ShowInFileManager("ShowItems", hosts);
}

}  // extern "C"

// ---- Shell change notifications ---------------------------------------------------------------

namespace {

struct Registration {
  ULONG id;
  HWND window;
  // A mask: SHChangeNotify picks the registration when it shares a bit with the event.
  LONG events;
  UINT message;
};

// One posted notification: the two lists and the event, freed by its unlock or its registration's end.
struct Notification {
  ULONG registration;
  LONG event;
  // Own copies, so the caller's items may go once SHChangeNotify returns. The second is null when
  // the event has no usable second item.
  PIDLIST_ABSOLUTE lists[2];
  // Set while a receiver reads the lists; it keeps SHChangeNotifyDeregister from freeing them.
  bool locked;
};

struct NotifyTable {
  // Held for every access to the members below.
  std::mutex lock;
  std::vector<Registration> registrations;
  std::vector<Notification*> posted;
  // Starts at 1 because SHChangeNotifyRegister returns 0 for failure.
  ULONG next = 1;
};

// Never destroyed: windows may deregister while the process exits.
NotifyTable& Table() {
  static NotifyTable* const table = new NotifyTable;
  return *table;
}

// The notification must already be out of the posted list, or a later walk over the table would
// touch freed memory.
void FreeNotification(Notification* notification) {
  ILFree(notification->lists[0]);
  ILFree(notification->lists[1]);
  delete notification;
}

// The item as an id list of our own; null for a form that is not told.
PIDLIST_ABSOLUTE ItemList(UINT form, LPCVOID item) {
  if (item == nullptr) return nullptr;
  if (form == SHCNF_PATHW) {
    std::u16string full;
    if (!ToFullWindowsPath(std::u16string_view(static_cast<LPCWSTR>(item)), full)) return nullptr;
    PIDLIST_ABSOLUTE list = nullptr;
    // SHParseDisplayName would not do here, because it demands an existing item and a deleted file
    // is already gone when its event is told.
    return SUCCEEDED(ListOfFullPath(full, &list)) ? list : nullptr;
  }
  if (form == SHCNF_IDLIST) {
    // The list is turned into a path and built anew, so a virtual folder, which has no path, gives
    // null.
    std::u16string path;
    if (!PathOfList(static_cast<PCIDLIST_ABSOLUTE>(item), path)) return nullptr;
    PIDLIST_ABSOLUTE list = nullptr;
    return SUCCEEDED(ListOfFullPath(path, &list)) ? list : nullptr;
  }
  return nullptr;
}

}  // namespace

extern "C" {

BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
  if (path == nullptr) return FALSE;
  path[0] = 0;
  std::u16string text;
  // MAX_PATH counts the terminator, so at most 259 units are copied, and the caller's buffer must
  // have room for MAX_PATH.
  if (!PathOfList(list, text) || text.size() >= MAX_PATH) return FALSE;
  std::memcpy(path, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return TRUE;
}

BOOL WINAPI SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE list, LPWSTR path, DWORD size, int flags) {
  if (path == nullptr || size == 0 || flags != GPFIDL_DEFAULT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  path[0] = 0;
  std::u16string text;
  if (!PathOfList(list, text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The size counts units with the terminator: "C:\Users" has 8 units and needs a size of 9.
  if (text.size() >= size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(path, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return TRUE;
}

ULONG WINAPI SHChangeNotifyRegister(HWND window, int sources, LONG events, UINT message, int, const SHChangeNotifyEntry*) {
  DWORD process = 0;
  // What gets posted is a pointer of this process, so the window has to belong to it, and the
  // receiver has to use the lock and unlock calls that new delivery stands for.
  if ((sources & SHCNRF_NewDelivery) == 0 || GetWindowThreadProcessId(window, &process) == 0 ||
      process != GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  NotifyTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  const ULONG id = table.next++;
  table.registrations.push_back(Registration{id, window, events, message});
  return id;
}

BOOL WINAPI SHChangeNotifyDeregister(ULONG id) {
  NotifyTable& table = Table();
  // Filled under the mutex and freed after it is given back. Locked notifications stay in the
  // table, and their unlock frees them.
  std::vector<Notification*> unlocked;
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.registrations.begin(); it != table.registrations.end(); ++it) {
      if (it->id == id) {
        table.registrations.erase(it);
        found = true;
        break;
      }
    }
    for (auto it = table.posted.begin(); it != table.posted.end();) {
      if ((*it)->registration == id && !(*it)->locked) {
        unlocked.push_back(*it);
        it = table.posted.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Notification* notification : unlocked) FreeNotification(notification);
  return found ? TRUE : FALSE;
}

void WINAPI SHChangeNotify(LONG event, UINT flags, LPCVOID item1, LPCVOID item2) {
  // The low byte tells the form of the items; the higher flag bits are ignored.
  const UINT form = flags & 0xFFu;
  NotifyTable& table = Table();
  std::vector<Registration> targets;
  {
    // The matches are copied so that the mutex is free during the posting, as ItemList and
    // PostMessageW need no access to the table.
    std::lock_guard<std::mutex> hold(table.lock);
    for (const Registration& registration : table.registrations)
      if ((registration.events & event) != 0) targets.push_back(registration);
  }
  for (const Registration& target : targets) {
    // Every target gets its own notification with its own lists, because each receiver frees what
    // it unlocks.
    auto* notification = new (std::nothrow) Notification{target.id, event, {ItemList(form, item1), ItemList(form, item2)}, false};
    if (notification == nullptr) return;
    // No first item, or one in a form that ItemList does not take, means there is nothing to post
    // for this target.
    if (notification->lists[0] == nullptr) {
      FreeNotification(notification);
      continue;
    }
    {
      // It has to be in the table before the message goes out, since the receiver's thread may
      // lock it at once.
      std::lock_guard<std::mutex> hold(table.lock);
      table.posted.push_back(notification);
    }
    if (PostMessageW(target.window, target.message, reinterpret_cast<WPARAM>(notification),
                     static_cast<LPARAM>(GetCurrentProcessId())) == FALSE) {
      std::lock_guard<std::mutex> hold(table.lock);
      // Looked up again instead of freed directly, because a deregistration in the meantime may
      // have removed and freed it already.
      for (auto it = table.posted.begin(); it != table.posted.end(); ++it) {
        if (*it == notification) {
          table.posted.erase(it);
          FreeNotification(notification);
          break;
        }
      }
    }
  }
}

HANDLE WINAPI SHChangeNotification_Lock(HANDLE change, DWORD, PIDLIST_ABSOLUTE** lists, LONG* event) {
  NotifyTable& table = Table();
  std::lock_guard<std::mutex> hold(table.lock);
  for (Notification* notification : table.posted) {
    // The handle is compared and not followed, so one that is not in the table gives null. So does
    // a second lock of the same notification.
    if (notification != change || notification->locked) continue;
    notification->locked = true;
    // The array lies inside the notification, so the receiver may use it until the unlock.
    if (lists != nullptr) *lists = notification->lists;
    if (event != nullptr) *event = notification->event;
    return change;
  }
  return nullptr;
}

BOOL WINAPI SHChangeNotification_Unlock(HANDLE lock) {
  NotifyTable& table = Table();
  Notification* found = nullptr;
  {
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.posted.begin(); it != table.posted.end(); ++it) {
      // Taking the entry out under the mutex leaves this call as its one owner, so of two unlocks
      // of a notification the second finds nothing and returns FALSE.
      if (*it == lock && (*it)->locked) {
        found = *it;
        table.posted.erase(it);
        break;
      }
    }
  }
  if (found == nullptr) return FALSE;
  FreeNotification(found);
  return TRUE;
}

}  // extern "C"

// ---- Item arrays of data objects ----

namespace {

// The layer's item array, whose destructor is its own to call through Release.
class DataObjectItemArray final : public QivPlatInternal::ItemArray {};

// The names of a CF_HDROP block, each bounded by the block's size.
bool DropNamesOf(const unsigned char* block, size_t size, std::vector<std::u16string>& names) {
  if (size < sizeof(DROPFILES)) return false;
  DROPFILES header;
  std::memcpy(&header, block, sizeof header);
  // pFiles is the offset of the first name from the block's start, so it can lie neither inside
  // the header nor past the end.
  if (header.pFiles < sizeof(DROPFILES) || header.pFiles > size) return false;
  size_t at = header.pFiles;
  if (header.fWide) {
    // A zero ends each name and an empty name ends the list. With "C:\a" at offset 20, its zero is
    // at 28 and the one at 30 makes the empty name; a block that stops before that is refused.
    for (;;) {
      std::u16string name;
      for (;; at += 2) {
        if (at + 2 > size) return false;
        char16_t c;
        std::memcpy(&c, block + at, 2);
        if (c == 0) break;
        name.push_back(c);
      }
      at += 2;
      if (name.empty()) return true;
      names.push_back(name);
    }
  }
  for (;;) {
    const unsigned char* start = block + at;
    // After a name that fills the block, at equals size; the search then covers 0 bytes and the
    // missing end is noticed.
    const void* end = std::memchr(start, 0, size - at);
    if (end == nullptr) return false;
    const int length = static_cast<int>(static_cast<const unsigned char*>(end) - start);
    if (length == 0) return true;
    std::u16string name(static_cast<size_t>(length), u'\0');
    const int made = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(start), length, name.data(), length);
    if (made <= 0) return false;
    // The buffer has one unit per byte, and multi-byte characters give fewer, so the name is cut
    // to the units written.
    name.resize(static_cast<size_t>(made));
    names.push_back(name);
    at += static_cast<size_t>(length) + 1;
  }
}

}  // namespace

extern "C" {

HRESULT WINAPI SHCreateShellItemArrayFromDataObject(IDataObject* data, REFIID riid, void** items) {
  if (items == nullptr) return E_POINTER;
  *items = nullptr;
  if (data == nullptr) return E_INVALIDARG;
  FORMATETC format{static_cast<CLIPFORMAT>(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (FAILED(data->GetData(&format, &medium)) || medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr) {
    // A medium that came back filled has to be released even when its kind is not the one asked
    // for.
    if (medium.tymed != TYMED_NULL) ReleaseStgMedium(&medium);
    return DV_E_FORMATETC;
  }
  std::vector<std::u16string> names;
  const auto* block = static_cast<const unsigned char*>(GlobalLock(medium.hGlobal));
  // The names are copied out here because the release below may free the block, and GlobalSize
  // gives the bound for reading it.
  const bool read = block != nullptr && DropNamesOf(block, GlobalSize(medium.hGlobal), names);
  if (block != nullptr) GlobalUnlock(medium.hGlobal);
  ReleaseStgMedium(&medium);
  if (!read) return DV_E_FORMATETC;
  auto* array = new (std::nothrow) DataObjectItemArray();
  if (array == nullptr) return E_OUTOFMEMORY;
  for (const std::u16string& name : names) {
    IShellItem* item = nullptr;
    const HRESULT made = SHCreateItemFromParsingName(name.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item));
    // One name that gives no item, such as a file that no longer exists, fails the whole array
    // with that name's error.
    if (FAILED(made)) {
      array->Release();
      return made;
    }
    array->Add(item);
  }
  // As with single items, the caller's reference comes from QueryInterface and the creator's is
  // dropped after it.
  const HRESULT result = array->QueryInterface(riid, items);
  array->Release();
  return result;
}

}  // extern "C"
