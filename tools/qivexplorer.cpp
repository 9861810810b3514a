// qivexplorer: a stand-in for the file manager's use of shell extensions, for the tests of the shell
// extension as the file manager loads it.
//
//   qivexplorer [--install LIBRARY WORD] [--threads N] [--delete FOLDER] [--recycle FOLDER]
//               [--menu ITEM]... [--background FOLDER] [--flags N] [--invoke OFFSET]... [--serve]
//               [--command FOLDER [--new-menu N]] [--command-item ITEM]... [--members] PATH...
//
// --install first registers LIBRARY as its installer would (DllInstall with WORD; "-" for no word) and writes "installed HRESULT" (eight hexadecimal digits).
// Then, as the file manager does, it takes every overlay identifier registered below the machine's
// "ShellIconOverlayIdentifiers" key, in key-name order, makes it through its class's registration
// (CoCreateInstance, which loads the InprocServer32 library) and writes
// "overlay NAME PRIORITY INDEX" for it (NAME without a leading tab, or "failed NAME HRESULT"); writes
// "command NAME CLSID" for every Explorer command verb registered for all file-system objects; and
// asks every identifier about every PATH, the paths spread over N threads (4 by default), so that the
// identifiers are called from several threads at once. Each path gets the line "item PATH NAME" with
// the overlay the file manager would show (the member with the highest priority) or "none". With
// --members every identifier's own answer comes first: "overlayinfo NAME FLAGS FILE" for its icon
// (GetOverlayInfo's flags in hexadecimal and its icon file) when it is made, and "member PATH NAME
// HRESULT" (IsMemberOf's answer in hexadecimal: 0 claims the item) for each path.
// --delete and --recycle (each may be repeated) then ask every copy hook registered below
// "Directory\Shellex\CopyHookHandlers", in key-name order, before deleting the FOLDER for good
// (FO_DELETE without flags) or into the recycle bin (FOF_ALLOWUNDO), and write
// "copyhook NAME FOLDER ANSWER" (IDYES 6, IDNO 7, IDCANCEL 2) or "failed NAME HRESULT"; nothing is
// deleted.
// --menu (repeated: one selection of several items) and --background show the context menu of one
// window, as the file manager does for the selected items (handlers below
// "Directory\Shellex\ContextMenuHandlers", or below "*\shellex\ContextMenuHandlers" when every item is a
// file, given the items as dropped files) or for a folder's background (below
// "Directory\Background\shellex\ContextMenuHandlers", given the folder's id list), in key-name
// order. The window is a stand-in browser window that offers a service chain and its browser events
// (platform/testing/browsersite.h); every handler is sited there, initialised, and asked to fill one
// menu with the flags of --flags (CMF_*, 0 by default) and 100 identifiers of its own. The menu is
// then written as "entry ID LABEL" lines in menu order ("default ID" for its default item), each
// entry's help text as its handler answers it (GetCommandString) as "help ID TEXT", and
// "handler NAME HRESULT" for each handler; each --invoke runs the command at that offset of the
// first handler that added entries ("invoked OFFSET HRESULT"). With --serve it then writes "serving"
// and handles its windows' messages, writing each shell change notification as "notify EVENT PATH"
// (EVENT in hexadecimal), until its standard input says "quit" or ends; the window is then closed
// (its browser's OnQuit) and "closed SERVICES" tells how many services are still offered in it.
// --command shows the command menu of every Explorer command verb registered for all file-system
// objects, as a window that shows FOLDER asks it for the folder itself: the command and each
// sub-command are sited in the window (its service chain gives the view of FOLDER and, with
// --new-menu, the client of the "New" menu it builds, whose IncludeItems answers the flags N, see
// platform/testing/folderviewsite.h) and asked without an item array. It writes
// "commandmenu VERB FLAGS STATE TITLE" (FLAGS and STATE in hexadecimal) and "subcommand INDEX TITLE"
// for each entry shown ("-" for a separator), with its tooltip as "subtip INDEX TEXT"; each --invoke
// then clicks the entry at that INDEX of the first verb ("invoked INDEX HRESULT").
// --command-item (repeated: one selection of several items) asks the same verbs as the file manager
// does for selected items: handed the items as an item array, without a window; it writes the same
// lines and --invoke clicks as above.
// Exit status 2 for a wrong command line, 1 when COM cannot start.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <iostream>

#include "plat/com.h"
#include "plat/file.h"
#include "plat/menu.h"
#include "plat/module.h"
#include "plat/msgqueue.h"
#include "plat/shellapi.h"
#include "plat/shellitem.h"
#include "plat/shlobj.h"
#include "plat/thread.h"
#include "platform/testing/browsersite.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/explorercommands.h"
#include "platform/testing/folderviewsite.h"
#include "platform/testing/shellchanges.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/registry/regentry.h"
#include "qiv/gui/base/registry/registry.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

struct Overlay {
  std::string name;
  IShellIconOverlayIdentifier* identifier = nullptr;
  int priority = 100;
};

constexpr const char* kOverlayKey =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
constexpr const char* kCommandKey = "HKEY_CLASSES_ROOT\\AllFilesystemObjects\\shell";
constexpr const char* kCopyHookKey = "HKEY_CLASSES_ROOT\\Directory\\Shellex\\CopyHookHandlers";
constexpr const char* kItemMenuKey = "HKEY_CLASSES_ROOT\\Directory\\Shellex\\ContextMenuHandlers";
constexpr const char* kFileMenuKey = "HKEY_CLASSES_ROOT\\*\\shellex\\ContextMenuHandlers";
constexpr const char* kBackgroundMenuKey = "HKEY_CLASSES_ROOT\\Directory\\Background\\shellex\\ContextMenuHandlers";

struct MenuRequest {
  std::vector<std::string> items;
  std::string background;
  UINT flags = 0;
  std::vector<unsigned> invocations;
  bool serve = false;
  std::string commandFolder;
  std::vector<std::string> commandItems;
  bool newMenu = false;
  NMCII_FLAGS include = 0;
};

struct FolderDeletion {
  std::string folder;
  bool recycle;
};

int Usage() {
  fprintf(stderr,
          "usage: qivexplorer [--install LIBRARY WORD] [--threads N] [--delete FOLDER] [--recycle FOLDER] [--menu ITEM]...\n"
          "                   [--background FOLDER] [--flags N] [--invoke OFFSET]... [--serve]\n"
          "                   [--command FOLDER [--new-menu N]] [--command-item ITEM]... [--members] PATH...\n");
  return 2;
}

std::vector<Overlay> LoadOverlays(bool members) {
  std::vector<Overlay> overlays;
  const Registry key{AnsiStr(kOverlayKey)};
  std::vector<std::string> names;
  for (unsigned i = 0, n = key.GetKeyCount(); i < n; ++i) {
    const AnsiStr name = key.GetKey(i);
    if (name.GetLen() != 0) names.emplace_back(name.GetStr(), name.GetLen());
  }
  // The file manager takes them in the order of their names, which is why the names begin with a tab.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const AnsiStr clsidText = key.Read(AnsiStr(name.c_str()), AnsiStr(), AnsiStr());
    std::string shown = name;
    while (!shown.empty() && (shown[0] == '\t' || shown[0] == ' ')) shown.erase(0, 1);
    CLSID clsid{};
    void* object = nullptr;
    HRESULT result = CLSIDFromString(QivGuiBase::WideStr(clsidText).GetStr(), &clsid);
    if (SUCCEEDED(result)) result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellIconOverlayIdentifier, &object);
    if (FAILED(result) || object == nullptr) {
      printf("failed %s %08X\n", shown.c_str(), static_cast<unsigned>(result));
      continue;
    }
    Overlay overlay;
    overlay.name = shown;
    overlay.identifier = static_cast<IShellIconOverlayIdentifier*>(object);
    int priority = 100;
    if (SUCCEEDED(overlay.identifier->GetPriority(&priority))) overlay.priority = priority;
    char16_t file[1024] = {};
    int index = -1;
    DWORD flags = 0;
    overlay.identifier->GetOverlayInfo(file, 1024, &index, &flags);
    printf("overlay %s %d %d\n", shown.c_str(), overlay.priority, index);
    if (members) printf("overlayinfo %s %X %s\n", shown.c_str(), static_cast<unsigned>(flags), AnsiStr(file).GetStr());
    overlays.push_back(overlay);
  }
  return overlays;
}

void ListCommands() {
  const Registry key{AnsiStr(kCommandKey)};
  for (unsigned i = 0, n = key.GetKeyCount(); i < n; ++i) {
    const AnsiStr name = key.GetKey(i);
    const AnsiStr handler = key.Read(name, AnsiStr("ExplorerCommandHandler"), AnsiStr());
    if (handler.GetLen() != 0) printf("command %s %s\n", name.GetStr(), handler.GetStr());
  }
}

void AskCopyHooks(const std::vector<FolderDeletion>& deletions) {
  if (deletions.empty()) return;
  const Registry key{AnsiStr(kCopyHookKey)};
  std::vector<std::string> names;
  for (unsigned i = 0, n = key.GetKeyCount(); i < n; ++i) {
    const AnsiStr name = key.GetKey(i);
    if (name.GetLen() != 0) names.emplace_back(name.GetStr(), name.GetLen());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const AnsiStr clsidText = key.Read(AnsiStr(name.c_str()), AnsiStr(), AnsiStr());
    CLSID clsid{};
    void* object = nullptr;
    HRESULT result = CLSIDFromString(QivGuiBase::WideStr(clsidText).GetStr(), &clsid);
    if (SUCCEEDED(result)) result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ICopyHookW, &object);
    if (FAILED(result) || object == nullptr) {
      printf("failed %s %08X\n", name.c_str(), static_cast<unsigned>(result));
      continue;
    }
    auto* hook = static_cast<ICopyHookW*>(object);
    for (const FolderDeletion& deletion : deletions) {
      const QivGuiBase::WideStr folder{AnsiStr(deletion.folder.c_str())};
      const UINT answer = hook->CopyCallback(nullptr, FO_DELETE, deletion.recycle ? FOF_ALLOWUNDO : 0, folder.GetStr(),
                                             FILE_ATTRIBUTE_DIRECTORY, nullptr, 0);
      printf("copyhook %s %s %u\n", name.c_str(), deletion.folder.c_str(), answer);
    }
    hook->Release();
  }
}

std::vector<std::string> SortedKeyNames(const Registry& key) {
  std::vector<std::string> names;
  for (unsigned i = 0, n = key.GetKeyCount(); i < n; ++i) {
    const AnsiStr name = key.GetKey(i);
    if (name.GetLen() != 0) names.emplace_back(name.GetStr(), name.GetLen());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::u16string ExplorerWide(const std::string& text) { return std::u16string(QivGuiBase::WideStr(AnsiStr(text.c_str())).GetStr()); }

// The window's messages until standard input says "quit" or ends; shell change notifications are
// written as they arrive.
void ServeWindow(plattest::ShellChangeRecorder& changes) {
  printf("serving\n");
  fflush(stdout);
  const DWORD thread = GetCurrentThreadId();
  std::thread reader([thread] {
    std::string line;
    while (std::getline(std::cin, line))
      if (line == "quit") break;
    PostThreadMessageW(thread, WM_QUIT, 0, 0);
  });
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    std::string line;
    if (changes.Describe(msg, line)) {
      printf("notify %s\n", line.c_str());
      fflush(stdout);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  reader.join();
}

void ShowMenu(const MenuRequest& request) {
  plattest::ShellChangeRecorder changes;
  QivTest::BrowserSite window(true, true);
  const bool background = request.items.empty();
  bool files = !background;
  for (const std::string& item : request.items)
    if ((GetFileAttributesW(ExplorerWide(item).c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0) files = false;
  const Registry key{AnsiStr(background ? kBackgroundMenuKey : files ? kFileMenuKey : kItemMenuKey)};
  HMENU menu = CreatePopupMenu();
  UINT first = 1000;
  IContextMenu* invoked = nullptr;
  std::vector<IContextMenu*> handlers;
  std::vector<UINT> firsts;
  for (const std::string& name : SortedKeyNames(key)) {
    const AnsiStr clsidText = key.Read(AnsiStr(name.c_str()), AnsiStr(), AnsiStr());
    CLSID clsid{};
    void* object = nullptr;
    HRESULT result = CLSIDFromString(QivGuiBase::WideStr(clsidText).GetStr(), &clsid);
    if (SUCCEEDED(result)) result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, &object);
    if (FAILED(result) || object == nullptr) {
      printf("handler %s %08X\n", name.c_str(), static_cast<unsigned>(result));
      continue;
    }
    auto* init = static_cast<IShellExtInit*>(object);
    IObjectWithSite* sited = nullptr;
    if (SUCCEEDED(init->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&sited))) && sited != nullptr) {
      sited->SetSite(static_cast<IServiceProvider*>(&window));
      sited->Release();
    }
    if (background) {
      PIDLIST_ABSOLUTE folder = ILCreateFromPathW(ExplorerWide(request.background).c_str());
      result = init->Initialize(folder, nullptr, nullptr);
      if (folder != nullptr) ILFree(folder);
    } else {
      std::vector<std::u16string> items;
      for (const std::string& item : request.items) items.push_back(ExplorerWide(item));
      plattest::TestDataObject* data = plattest::DroppedFiles(items);
      result = init->Initialize(nullptr, data, nullptr);
      data->Release();
    }
    IContextMenu* handler = nullptr;
    if (SUCCEEDED(result)) result = init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&handler));
    init->Release();
    if (SUCCEEDED(result) && handler != nullptr) {
      result = handler->QueryContextMenu(menu, 0, first, first + 99, request.flags);
      if (SUCCEEDED(result) && (result & 0xFFFF) != 0 && invoked == nullptr) invoked = handler;
      handlers.push_back(handler);
      firsts.push_back(first);
      first += 100;
    }
    printf("handler %s %08X\n", name.c_str(), static_cast<unsigned>(result));
  }
  const UINT byDefault = GetMenuDefaultItem(menu, FALSE, 0);
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    char16_t text[512] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID;
    info.dwTypeData = text;
    info.cch = 512;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    printf("entry %u %s\n", info.wID, AnsiStr(text).GetStr());
    for (size_t h = 0; h < handlers.size(); ++h) {
      if (info.wID < firsts[h] || info.wID >= firsts[h] + 100) continue;
      char16_t help[512] = {};
      if (handlers[h]->GetCommandString(info.wID - firsts[h], GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(help), 512) == S_OK)
        printf("help %u %s\n", info.wID, AnsiStr(help).GetStr());
    }
  }
  if (byDefault != 0xFFFFFFFFu) printf("default %u\n", byDefault);
  fflush(stdout);
  for (unsigned offset : request.invocations) {
    HRESULT result = E_UNEXPECTED;
    if (invoked != nullptr) {
      CMINVOKECOMMANDINFO info{};
      info.cbSize = sizeof info;
      info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(offset));
      result = invoked->InvokeCommand(&info);
    }
    printf("invoked %u %08X\n", offset, static_cast<unsigned>(result));
    fflush(stdout);
  }
  for (IContextMenu* handler : handlers) handler->Release();
  DestroyMenu(menu);
  if (request.serve) ServeWindow(changes);
  window.Fire(DISPID_ONQUIT);
  printf("closed %zu\n", window.proffered.size());
  fflush(stdout);
}

// The selected items as the file manager hands them to a command: an item array, or none without items.
IShellItemArray* SelectedItemArray(const std::vector<std::string>& paths) {
  if (paths.empty()) return nullptr;
  std::vector<std::u16string> wide;
  for (const std::string& path : paths) wide.push_back(ExplorerWide(path));
  plattest::TestDataObject* data = plattest::DroppedFiles(wide);
  void* items = nullptr;
  if (FAILED(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, &items))) items = nullptr;
  data->Release();
  return static_cast<IShellItemArray*>(items);
}

// The command menus of the folder a window shows (or of the selected items), asked as the window asks them.
void ShowCommandMenus(const MenuRequest& request) {
  const Registry key{AnsiStr(kCommandKey)};
  bool first = true;
  for (const std::string& verb : SortedKeyNames(key)) {
    const AnsiStr handler = key.Read(AnsiStr(verb.c_str()), AnsiStr("ExplorerCommandHandler"), AnsiStr());
    if (handler.GetLen() == 0) continue;
    CLSID clsid{};
    void* object = nullptr;
    HRESULT result = CLSIDFromString(QivGuiBase::WideStr(handler).GetStr(), &clsid);
    if (SUCCEEDED(result)) result = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IExplorerCommand, &object);
    if (FAILED(result) || object == nullptr) {
      printf("failed %s %08X\n", verb.c_str(), static_cast<unsigned>(result));
      continue;
    }
    auto* command = static_cast<IExplorerCommand*>(object);
    plattest::FolderViewSite window(ExplorerWide(request.commandFolder), request.newMenu, request.include);
    IShellItemArray* items = SelectedItemArray(request.commandItems);
    {
      plattest::FakeCommandMenu shown(command, items, ExplorerWide(verb).c_str(),
                                      items != nullptr ? nullptr : static_cast<IServiceProvider*>(&window));
      printf("commandmenu %s %X %X %s\n", verb.c_str(), static_cast<unsigned>(shown.parentFlags),
             static_cast<unsigned>(shown.parentState), AnsiStr(QivGuiBase::WideStr(shown.parentTitle.c_str())).GetStr());
      for (size_t i = 0; i < shown.entries.size(); ++i) {
        printf("subcommand %zu %s\n", i, AnsiStr(QivGuiBase::WideStr(shown.entries[i].title.c_str())).GetStr());
        LPWSTR tip = nullptr;
        if (shown.entries[i].command != nullptr && SUCCEEDED(shown.entries[i].command->GetToolTip(items, &tip)) && tip != nullptr)
          printf("subtip %zu %s\n", i, AnsiStr(QivGuiBase::WideStr(tip)).GetStr());
        CoTaskMemFree(tip);
      }
      fflush(stdout);
      if (first)
        for (unsigned index : request.invocations) {
          printf("invoked %u %08X\n", index, static_cast<unsigned>(shown.Click(index)));
          fflush(stdout);
        }
    }
    first = false;
    if (items != nullptr) items->Release();
    command->Release();
  }
}

// The overlay the file manager shows on the path: the member with the highest priority (lowest number).
std::string ShownOverlay(const std::vector<Overlay>& overlays, const std::string& path, std::string* members) {
  const QivGuiBase::WideStr wide{AnsiStr(path.c_str())};
  const Overlay* shown = nullptr;
  for (const Overlay& overlay : overlays) {
    const HRESULT answer = overlay.identifier->IsMemberOf(wide.GetStr(), 0);
    if (members != nullptr) {
      char line[64];
      snprintf(line, sizeof line, " %08X\n", static_cast<unsigned>(answer));
      *members += "member " + path + " " + overlay.name + line;
    }
    if (answer != S_OK) continue;
    if (shown == nullptr || overlay.priority < shown->priority) shown = &overlay;
  }
  return shown != nullptr ? shown->name : "none";
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 4;
  std::vector<std::string> paths;
  const char* library = nullptr;
  const char* word = nullptr;
  std::vector<FolderDeletion> deletions;
  MenuRequest menu;
  bool members = false;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--install") == 0 && i + 2 < argc) {
      library = argv[++i];
      word = argv[++i];
      continue;
    }
    if ((strcmp(argv[i], "--delete") == 0 || strcmp(argv[i], "--recycle") == 0) && i + 1 < argc) {
      const bool recycle = strcmp(argv[i], "--recycle") == 0;
      deletions.push_back({argv[++i], recycle});
      continue;
    }
    if (strcmp(argv[i], "--menu") == 0 && i + 1 < argc) {
      menu.items.emplace_back(argv[++i]);
      continue;
    }
    if (strcmp(argv[i], "--background") == 0 && i + 1 < argc) {
      menu.background = argv[++i];
      continue;
    }
    if (strcmp(argv[i], "--flags") == 0 && i + 1 < argc) {
      menu.flags = static_cast<UINT>(strtoul(argv[++i], nullptr, 0));
      continue;
    }
    if (strcmp(argv[i], "--invoke") == 0 && i + 1 < argc) {
      menu.invocations.push_back(static_cast<unsigned>(strtoul(argv[++i], nullptr, 10)));
      continue;
    }
    if (strcmp(argv[i], "--command") == 0 && i + 1 < argc) {
      menu.commandFolder = argv[++i];
      continue;
    }
    if (strcmp(argv[i], "--new-menu") == 0 && i + 1 < argc) {
      menu.newMenu = true;
      menu.include = static_cast<NMCII_FLAGS>(strtol(argv[++i], nullptr, 0));
      continue;
    }
    if (strcmp(argv[i], "--command-item") == 0 && i + 1 < argc) {
      menu.commandItems.emplace_back(argv[++i]);
      continue;
    }
    if (strcmp(argv[i], "--members") == 0) {
      members = true;
      continue;
    }
    if (strcmp(argv[i], "--serve") == 0) {
      menu.serve = true;
      continue;
    }
    if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
      if (threads == 0) return Usage();
      continue;
    }
    paths.emplace_back(argv[i]);
  }
  const bool showMenu = !menu.items.empty() || !menu.background.empty();
  const bool showCommands = !menu.commandFolder.empty() || !menu.commandItems.empty();
  if (!menu.commandFolder.empty() && !menu.commandItems.empty()) return Usage();
  if (!menu.items.empty() && !menu.background.empty()) return Usage();
  if ((showMenu && showCommands) || (menu.newMenu && menu.commandFolder.empty())) return Usage();
  if (library == nullptr && paths.empty() && deletions.empty() && !showMenu && !showCommands) return Usage();
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  if (library != nullptr) {
    // Held for the run, as the file manager holds what it loaded: the registration's own load and
    // unload then leave the library in place for the identifiers made from it.
    LoadLibraryW(QivGuiBase::WideStr(AnsiStr(library)).GetStr());
    long result = 0;
    QivGuiBase::DLLRegister(result, AnsiStr(library), AnsiStr(strcmp(word, "-") == 0 ? "" : word));
    printf("installed %08X\n", static_cast<unsigned>(result));
  }
  std::vector<Overlay> overlays = LoadOverlays(members);
  ListCommands();
  AskCopyHooks(deletions);
  if (showMenu) ShowMenu(menu);
  if (showCommands) ShowCommandMenus(menu);
  fflush(stdout);
  std::vector<std::string> shown(paths.size()), answers(paths.size());
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads && t < paths.size(); ++t)
    workers.emplace_back([&, t] {
      for (size_t i = t; i < paths.size(); i += threads)
        shown[i] = ShownOverlay(overlays, paths[i], members ? &answers[i] : nullptr);
    });
  for (std::thread& worker : workers) worker.join();
  for (size_t i = 0; i < paths.size(); ++i) printf("%sitem %s %s\n", answers[i].c_str(), paths[i].c_str(), shown[i].c_str());
  for (Overlay& overlay : overlays) overlay.identifier->Release();
  fflush(stdout);
  CoUninitialize();
  return 0;
}
