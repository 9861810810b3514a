// The offline command menu over real folders of two sync roots in the registry, with the desktop
// client's item information played by a table: which commands each menu system offers, how the
// sub-commands are listed, and when the classic submenu is added.
#include "clients/online/shellx/objects/offlinemenu.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "plat/menu.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/explorercommands.h"
#include "platform/testing/folderviewsite.h"
#include "platform/testing/itemarray.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/spawnself.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

namespace {

// The comma expression runs PrivatePlaces() while the program's globals are initialised, so it has
// happened before main starts a test; the variable itself carries no information.
const bool g_privateOfflinePlaces = (plattest::PrivatePlaces(), true);

// One played answer. The fixture's entries use a state of 1 or 8, because 0 is what the table
// returns for a path it does not know.
struct OfflineItemInfo {
  int32_t state;
  std::string object;
  std::string error;
  int32_t flags;
};

// The desktop client's answers by path; a path it does not know gets no information.
class TableSyncInfo final : public SyncInfo {
 public:
  // Returns the same stored number as GetItemInfo, so a test cannot give one path differing icon
  // and item states. The lookup compares the path text exactly, including case and backslashes, so
  // entries are keyed with Win().
  int32_t GetIconState(const KroBase::SyncDirContext&, const AnsiStr& path) override {
    const auto found = infos.find(std::string(path.GetStr(), path.GetLen()));
    return found == infos.end() ? 0 : found->second.state;
  }
  // On an unknown path the three outputs stay as the caller passed them and the result is 0; a
  // caller has to look at the result before it uses them.
  int32_t GetItemInfo(const KroBase::SyncDirContext&, const AnsiStr& path, AnsiStr& object, AnsiStr& error, int32_t& flags) override {
    const auto found = infos.find(std::string(path.GetStr(), path.GetLen()));
    if (found == infos.end()) return 0;
    object = AnsiStr(found->second.object.c_str());
    error = AnsiStr(found->second.error.c_str());
    flags = found->second.flags;
    return found->second.state;
  }
  std::map<std::string, OfflineItemInfo> infos;
};

// Maps a host path to the drive form used in the registry and the item lists: "/tmp/q/Ann" becomes
// "C:\tmp\q\Ann". Roots, selections and table keys all pass through here, so they agree letter for
// letter.
std::string WindowsPathOfOffline(const fs::path& host) {
  std::string path = "C:";
  for (char c : host.string()) path.push_back(c == '/' ? '\\' : c);
  return path;
}

std::u16string WideOfOffline(const std::string& text) { return std::u16string(QivGuiBase::WideStr(AnsiStr(text.c_str())).GetStr()); }

// Item flags carry a scope bit, and the tests OR this value into the entries they expect to be
// offered. It is 0 when scope_per_user is false, which leaves the flags unchanged.
const int32_t kScopeBit = scope_per_user ? kItemPerUser : 0;

// Builds a private folder tree and two registered roots for each test, then drives the menu
// objects through their COM interfaces. Ann's root has version 1 and Bob's version 2, which the
// tests treat as the other version; Elsewhere lies under neither.
class OfflineMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a string literal pointer, because mkdtemp replaces the six X
    // characters in place.
    char pattern[] = "/tmp/qiv-sxoffline-XXXXXX";
    place = mkdtemp(pattern);
    // Each file brings its parent folder into being. A name missing here, such as
    // Ann/Docs/gone.txt, does not exist on disk, and one test depends on that.
    for (const char* name : {"Ann/Docs/a.txt", "Ann/Docs/b.txt", "Ann/Docs/c.txt", "Ann/Kept/k.txt", "Bob/Old/o.txt", "Elsewhere/x.txt"}) {
      fs::create_directories((place / name).parent_path());
      std::ofstream(place / name) << "x";
    }
    QivPlat::ManualClock::Install();
    StoreOfflineRoot("[a.example]", "https://a.example/", "ann", place / "Ann", 1);
    StoreOfflineRoot("[b.example]", "https://b.example/", "bob", place / "Bob", 2);
    Registry shares = KroBase::ScopedKeyLegacy();
    shares.Append(AnsiStr("Shares"));
    ASSERT_TRUE(shares.CreateKey());
    ASSERT_TRUE(shares.Write(AnsiStr(), "LastModified", 1u, false));
    // Hands out a plain pointer to a fixture member, so it has to be withdrawn before the fixture
    // is destroyed; TearDown does that first.
    SetSyncInfo(&table);
  }
  void TearDown() override {
    SetSyncInfo(nullptr);
    QivPlat::ManualClock::Uninstall();
    Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
    // The overload with an error code reports a failed removal through it instead of throwing, so
    // leftovers on disk do not turn into a test failure.
    std::error_code ignored;
    fs::remove_all(place, ignored);
  }

  // Stores a root as a domain key with DomainHref, a user key below it with UserId, and the
  // folder, version and offline values under "sync". A failing ASSERT leaves just this helper, but
  // googletest records it as fatal and then skips the test body.
  void StoreOfflineRoot(const char* key, const char* href, const char* user, const fs::path& root, unsigned version) {
    Registry domain(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
    domain.Append(AnsiStr(key));
    ASSERT_TRUE(domain.CreateKey());
    ASSERT_TRUE(domain.Write(AnsiStr(), "DomainHref", AnsiStr(href)));
    Registry userKey = domain;
    userKey.Append(AnsiStr(user));
    ASSERT_TRUE(userKey.CreateKey());
    ASSERT_TRUE(userKey.Write(AnsiStr(), "UserId", AnsiStr(user)));
    ASSERT_TRUE(userKey.Write(AnsiStr("sync"), "RootFolder", AnsiStr(WindowsPathOfOffline(root).c_str())));
    ASSERT_TRUE(userKey.Write(AnsiStr("sync"), "Version", version, false));
    ASSERT_TRUE(userKey.Write(AnsiStr("sync"), "Offline", 0u, false));
    // Looks up Ann's key whichever root was just stored, so Bob's call fetches the same key again.
    // SetAnnOffline writes through it.
    annKey = KroBase::GetCXRegistry(AnsiStr("https://a.example/"), AnsiStr("ann"));
  }
  // Changes the root's stored setting, not an item's flags. The value stays until it is written
  // again, so a loop over cases has to set it in every round.
  void SetAnnOffline(unsigned offline) { ASSERT_TRUE(annKey.Write(AnsiStr("sync"), "Offline", offline, false)); }

  std::string Win(const char* name) const { return WindowsPathOfOffline(place / name); }

  // The types the command menu offers for the paths: the parent's state, then each sub-command's.
  std::vector<unsigned> CommandTypes(const std::vector<std::string>& paths, EXPCMDSTATE* parentState = nullptr) {
    std::vector<std::u16string> wide;
    for (const std::string& path : paths) wide.push_back(WideOfOffline(path));
    // Test arrays and menu objects are created with one reference, owned by the creator, and are
    // given up with Release rather than delete.
    auto* array = new plattest::TestItemArray(wide);
    auto* menu = new OfflineUI();
    // 99 is neither ECS_ENABLED nor ECS_HIDDEN, so a call that returns S_OK without writing its
    // output is noticed.
    EXPCMDSTATE state = 99;
    // The parent is asked before its sub-commands, so the selection is already in place when they
    // answer from the parent's states.
    EXPECT_EQ(menu->GetState(array, TRUE, &state), S_OK);
    if (parentState != nullptr) *parentState = state;
    IEnumExplorerCommand* list = nullptr;
    EXPECT_EQ(menu->EnumSubCommands(&list), S_OK);
    IExplorerCommand* commands[8] = {};
    ULONG fetched = 0;
    // S_OK from an enumerator means the full count was delivered, so this also checks that all
    // eight commands are listed, including those that will hide themselves.
    EXPECT_EQ(list->Next(8, commands, &fetched), S_OK);
    std::vector<unsigned> types;
    for (ULONG i = 0; i < fetched; ++i) {
      EXPCMDSTATE one = 99;
      EXPECT_EQ(commands[i]->GetState(array, TRUE, &one), S_OK);
      // The list is in type order from 1, so index 5 is type 6, keep. Any other state has to be
      // ECS_HIDDEN: a merely disabled entry fails the test.
      if (one == ECS_ENABLED) types.push_back(i + 1);
      else EXPECT_EQ(one, ECS_HIDDEN);
      commands[i]->Release();
    }
    list->Release();
    menu->Release();
    array->Release();
    return types;
  }

  // The types the classic menu offers for the paths of an item menu: the entries' ids less first,
  // at the top level and in the submenu.
  std::vector<unsigned> ClassicTypes(const std::vector<std::string>& paths) {
    std::vector<std::u16string> wide;
    for (const std::string& path : paths) wide.push_back(WideOfOffline(path));
    plattest::TestDataObject* data = plattest::DroppedFiles(wide);
    auto* menu = new OfflineUI();
    EXPECT_EQ(menu->Initialize(nullptr, data, nullptr), S_OK);
    // Released straight after Initialize, so QueryContextMenu below has to manage with what the
    // menu took from the data object.
    data->Release();
    HMENU shell = CreatePopupMenu();
    const HRESULT answer = menu->QueryContextMenu(shell, 0, 100, 200, CMF_ITEMMENU);
    std::vector<unsigned> types;
    // The low word of the answer is the number of ids claimed: 9 for offsets 0 to 8, even if few
    // entries are visible, or 0 when nothing was added.
    if (HRESULT_CODE(answer) == 9) CollectTypes(shell, types);
    else EXPECT_EQ(HRESULT_CODE(answer), 0);
    DestroyMenu(shell);
    menu->Release();
    return types;
  }
  // Walks submenus recursively, so an entry counts the same at the top level and inside the
  // submenu.
  static void CollectTypes(HMENU menu, std::vector<unsigned>& types) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      // An item that opens a submenu has no command id and is handled by recursion. For the rest,
      // id 106 gives type 6, while id 100 and separators fall outside the range.
      const UINT id = GetMenuItemID(menu, i);
      if (HMENU sub = GetSubMenu(menu, i)) CollectTypes(sub, types);
      else if (id > 100 && id <= 108) types.push_back(id - 100);
    }
    // Sorting makes the result comparable with an ascending list, so the order of entries in the
    // classic menu is not checked by the tests that use this.
    std::sort(types.begin(), types.end());
  }

  TableSyncInfo table;
  Registry annKey;
  fs::path place;
};

}  // namespace

TEST_F(OfflineMenu, TheStateTableOfBothMenuSystems) {
  // One row is played for a single folder path in both menu systems; command and classic hold the
  // types expected from each.
  struct Case {
    const char* what;
    int32_t state;
    std::string error;
    int32_t flags;
    unsigned offline;
    std::vector<unsigned> command;
    std::vector<unsigned> classic;
  };
  // Most rows agree in both systems, but three differ on purpose. A kept folder in an offline root
  // gets remove (8) in the command menu alone. With icon state 8 the classic menu drops keep (6).
  // With kItemNoFolderStateChange the command menu offers type 1 where the classic menu offers
  // type 2. Making the two lists equal would lose these distinctions.
  const Case cases[] = {
      {"folder not kept", 1, "", kItemNotKeptUpToDate, 0, {2, 3, 5, 6, 8}, {2, 3, 5, 6, 8}},
      {"folder not kept, with an error", 1, "conflict", kItemNotKeptUpToDate, 0, {2, 3, 4, 5, 6, 8}, {2, 3, 4, 5, 6, 8}},
      {"kept folder", 1, "", kItemKeptUpToDate, 0, {2, 3, 5, 7}, {2, 3, 5, 7}},
      {"kept folder, root offline", 1, "", kItemKeptUpToDate, 1, {2, 3, 5, 8}, {2, 3, 5}},
      {"folder not kept, root offline", 1, "", kItemNotKeptUpToDate, 1, {2, 3, 5, 8}, {2, 3, 5, 8}},
      {"folder not kept, icon state 8", 8, "", kItemNotKeptUpToDate, 0, {2, 3, 5, 6, 8}, {2, 3, 5, 8}},
      {"folder whose state may not change", 1, "", kItemNoFolderStateChange, 0, {1, 3, 5, 8}, {2, 3, 5, 8}},
      {"file", 1, "", 0, 0, {2, 3, 5}, {2, 3, 5}},
      {"other scope", 1, "", kItemNotKeptUpToDate | (kItemPerUser ^ kScopeBit), 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetAnnOffline(c.offline);
    // Overwrites the previous row's entry for the same path. Both helpers create a new menu object
    // per call, so no calculated state carries over from an earlier row.
    table.infos[Win("Ann/Docs")] = {c.state, "QOZ.docs", c.error, c.flags | kScopeBit};
    EXPECT_EQ(CommandTypes({Win("Ann/Docs")}), c.command);
    EXPECT_EQ(ClassicTypes({Win("Ann/Docs")}), c.classic);
  }
}

// Separates two reasons for an empty menu, missing item information and a root of another version,
// and shows that the classic rule depends on the order of the items.
TEST_F(OfflineMenu, ItemsWithoutAnObjectOrInAnotherVersionOfferNoCommands) {
  // No item information: nothing to show, link or change.
  EXPECT_EQ(CommandTypes({Win("Ann/Docs/a.txt")}), (std::vector<unsigned>{}));
  // A root of another version hides the command menu; the classic one keeps the errors entry.
  table.infos[Win("Bob/Old")] = {1, "QOZ.old", "stuck", kItemNotKeptUpToDate | kScopeBit};
  EXPECT_EQ(CommandTypes({Win("Bob/Old")}), (std::vector<unsigned>{}));
  // The item's own error "stuck" does not earn an errors entry here, since its root has the other
  // version.
  EXPECT_EQ(ClassicTypes({Win("Bob/Old")}), (std::vector<unsigned>{}));
  table.infos[Win("Ann/Docs")] = {1, "QOZ.docs", "conflict", kItemNotKeptUpToDate | kScopeBit};
  // Ann's item comes first and its "conflict" brings in the errors entry. Bob's item then hides
  // show, keep, removeKept and remove, which leaves type 4 alone.
  EXPECT_EQ(ClassicTypes({Win("Ann/Docs"), Win("Bob/Old")}), (std::vector<unsigned>{4}));
  // Once the other version has hidden everything else, later items are not looked at.
  EXPECT_EQ(ClassicTypes({Win("Bob/Old"), Win("Ann/Docs")}), (std::vector<unsigned>{}));
}

TEST_F(OfflineMenu, OneItemOutsideEveryRootHidesTheWholeMenu) {
  table.infos[Win("Ann/Docs/a.txt")] = {1, "QOZ.a", "", kScopeBit};
  // The control: the file by itself gets three commands, so the empty results below come from the
  // added Elsewhere item.
  ASSERT_EQ(CommandTypes({Win("Ann/Docs/a.txt")}), (std::vector<unsigned>{2, 3, 5}));
  EXPCMDSTATE parent = 99;
  EXPECT_EQ(CommandTypes({Win("Ann/Docs/a.txt"), Win("Elsewhere/x.txt")}, &parent), (std::vector<unsigned>{}));
  EXPECT_EQ(parent, ECS_HIDDEN);
  EXPECT_EQ(ClassicTypes({Win("Ann/Docs/a.txt"), Win("Elsewhere/x.txt")}), (std::vector<unsigned>{}));
}

TEST_F(OfflineMenu, FromBuild22000TheParentAlwaysHasSubCommandsAndEachHidesItself) {
  // The layer runs as build 22631 unless told otherwise.
  auto* array = new plattest::TestItemArray({WideOfOffline(Win("Elsewhere/x.txt"))});
  auto* menu = new OfflineUI();
  // A null output pointer is refused with E_POINTER before the valid call is tried.
  EXPECT_EQ(menu->GetTitle(array, nullptr), E_POINTER);
  LPWSTR title = nullptr;
  ASSERT_EQ(menu->GetTitle(array, &title), S_OK);
  EXPECT_EQ(std::u16string(title), scope_per_user ? u"Cloud Folder" : u"Zorel Folder");
  // The title comes back in memory from the COM task allocator and belongs to the caller.
  CoTaskMemFree(title);
  EXPCMDFLAGS flags = 0;
  EXPECT_EQ(menu->GetFlags(&flags), S_OK);
  EXPECT_EQ(flags, ECF_HASSUBCOMMANDS);
  IEnumExplorerCommand* list = nullptr;
  ASSERT_EQ(menu->EnumSubCommands(&list), S_OK);
  IExplorerCommand* commands[8] = {};
  ULONG fetched = 0;
  ASSERT_EQ(list->Next(8, commands, &fetched), S_OK);
  for (IExplorerCommand* command : commands) {
    EXPCMDSTATE state = 99;
    // The parent was not asked for its state in this test, so the first of these questions has to
    // make it calculate from the array.
    EXPECT_EQ(command->GetState(array, TRUE, &state), S_OK);
    EXPECT_EQ(state, ECS_HIDDEN);
    command->Release();
  }
  list->Release();
  menu->Release();
  array->Release();
}

TEST_F(OfflineMenu, TheListHandsOutEightCommandsAndThenNulls) {
  // The lock count belongs to the whole process, so it is compared with its starting value and not
  // with zero.
  const LONG before = LockValue(kLockOffline);
  auto* menu = new OfflineUI();
  IEnumExplorerCommand* list = nullptr;
  ASSERT_EQ(menu->EnumSubCommands(&list), S_OK);
  IExplorerCommand* commands[10];
  // Filled with a non-null dummy so that the nulls expected in slots 8 and 9 must have been
  // written by Next.
  for (IExplorerCommand*& command : commands) command = reinterpret_cast<IExplorerCommand*>(1);
  ULONG fetched = 99;
  // Ten were asked for and eight exist: S_FALSE reports the short delivery, and the count says how
  // many slots hold references to release.
  EXPECT_EQ(list->Next(10, commands, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 8u);
  for (int i = 0; i < 10; ++i) {
    if (i < 8) {
      ASSERT_NE(commands[i], nullptr);
      EXPCMDFLAGS flags = 99;
      EXPECT_EQ(commands[i]->GetFlags(&flags), S_OK);
      // Index 4 is type 5, copy link, which alone asks for separators, one on each side.
      EXPECT_EQ(flags, i == 4 ? ECF_SEPARATORBEFORE | ECF_SEPARATORAFTER : ECF_DEFAULT) << i;
      commands[i]->Release();
    } else {
      EXPECT_EQ(commands[i], nullptr);
    }
  }
  // The sub-commands and the list keep the menu alive; the list's own reference is the last.
  EXPECT_EQ(list->Reset(), S_OK);
  // Skipping exactly to the end still succeeds; the Skip(1) further down, which would pass it,
  // gives S_FALSE.
  EXPECT_EQ(list->Skip(8), S_OK);
  IExplorerCommand* one = reinterpret_cast<IExplorerCommand*>(1);
  EXPECT_EQ(list->Next(1, &one, nullptr), S_FALSE);
  EXPECT_EQ(one, nullptr);
  EXPECT_EQ(list->Skip(1), S_FALSE);
  // The fetched pointer may be null for a count of one, as in the call above. With a larger count
  // the caller could not tell how many arrived, so the answer is E_POINTER even at the end of the
  // list.
  EXPECT_EQ(list->Next(2, commands, nullptr), E_POINTER);
  EXPECT_EQ(list->Next(0, nullptr, nullptr), S_FALSE);
  menu->Release();
  // The test has dropped its own reference, yet the count stays one higher because the list still
  // holds the menu; releasing the list brings it back.
  EXPECT_EQ(LockValue(kLockOffline), before + 1);
  list->Release();
  EXPECT_EQ(LockValue(kLockOffline), before);
}

TEST_F(OfflineMenu, TheClassicSubmenuIsAddedOnceAndOnlyWithNineIds) {
  table.infos[Win("Ann/Docs")] = {1, "QOZ.docs", "", kItemNotKeptUpToDate | kScopeBit};
  plattest::TestDataObject* data = plattest::DroppedFiles({WideOfOffline(Win("Ann/Docs"))});
  auto* first = new OfflineUI();
  auto* second = new OfflineUI();
  EXPECT_EQ(first->Initialize(nullptr, data, nullptr), S_OK);
  EXPECT_EQ(second->Initialize(nullptr, data, nullptr), S_OK);
  data->Release();
  HMENU shell = CreatePopupMenu();
  // 100 to 107 is eight ids, one too few, and the menu stays untouched. The next call offers 100
  // to 108 and succeeds on the same object, so a refusal does not use up the handler.
  EXPECT_EQ(HRESULT_CODE(first->QueryContextMenu(shell, 0, 100, 107, CMF_ITEMMENU)), 0);
  EXPECT_EQ(GetMenuItemCount(shell), 0);
  EXPECT_EQ(HRESULT_CODE(first->QueryContextMenu(shell, 0, 100, 108, CMF_ITEMMENU)), 9);
  const int count = GetMenuItemCount(shell);
  EXPECT_GT(count, 0);
  // A second handler with the same selection and a roomy id range of its own adds nothing to a
  // menu that already holds the submenu.
  EXPECT_EQ(HRESULT_CODE(second->QueryContextMenu(shell, 0, 300, 400, CMF_ITEMMENU)), 0);
  EXPECT_EQ(GetMenuItemCount(shell), count);
  DestroyMenu(shell);
  first->Release();
  second->Release();
}


// The file manager's own walk of the command menu: the parent and the visible sub-commands in order,
// with their separators, and a click that reaches the client UI process.
TEST_F(OfflineMenu, TheFileManagerShowsTheSubmenuAndAClickRunsTheCommand) {
  table.infos[Win("Ann/Docs")] = {1, "QOZ.docs", "", kItemNotKeptUpToDate | kScopeBit};
  auto* array = new plattest::TestItemArray({WideOfOffline(Win("Ann/Docs"))});
  auto* menu = new OfflineUI();
  {
    // The inner block ends the fake menu's life before the test goes on to query and release the
    // real one.
    plattest::FakeCommandMenu shown(menu, array, u"ZorelMenu");
    EXPECT_EQ(shown.parentFlags, ECF_HASSUBCOMMANDS);
    EXPECT_EQ(shown.parentState, ECS_ENABLED);
    EXPECT_EQ(shown.parentTitle, scope_per_user ? u"Cloud Folder" : u"Zorel Folder");
    // By their text numbers: show (type 2), properties, the link between separators, keep, remove.
    EXPECT_EQ(shown.Titles(), (std::vector<std::u16string>{u"Show in Zorel Web Client", u"Show Properties in Zorel Web Client",
                                                         u"-", u"Copy link", u"-", u"Keep Folder Up to Date",
                                                         u"Remove Local Files"}));
    cxtest::ToolProcess ui(QIVUI_TOOL, {});
    // The click needs a running receiver, so the test first waits for the helper process to report
    // its window.
    ASSERT_NE(ui.ReadWindow(), nullptr);
    // Click takes a zero-based position that counts separators: 0 show, 1 properties, 2 separator,
    // 3 copy link, 4 separator, 5 keep.
    EXPECT_EQ(shown.Click(5), S_OK);
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, "copydata 3002 0:" + Win("Ann/Docs"));
  }
  // The selection it was handed is the one the menu gives back.
  IShellItemArray* given = nullptr;
  // GetSelection returns a counted reference, hence the separate Release. The pointer comparison
  // shows it is the very array handed in, not a rebuilt one.
  EXPECT_EQ(menu->GetSelection(IID_IShellItemArray, reinterpret_cast<void**>(&given)), S_OK);
  EXPECT_EQ(given, static_cast<IShellItemArray*>(array));
  if (given != nullptr) given->Release();
  menu->Release();
  array->Release();
  // A selection outside every root shows no menu at all.
  auto* outside = new plattest::TestItemArray({WideOfOffline(Win("Elsewhere/x.txt"))});
  menu = new OfflineUI();
  {
    plattest::FakeCommandMenu shown(menu, outside, u"ZorelMenu");
    EXPECT_EQ(shown.parentState, ECS_HIDDEN);
    EXPECT_TRUE(shown.entries.empty());
  }
  void* none = reinterpret_cast<void*>(1);
  auto* fresh = new OfflineUI();
  // With no selection stored the call fails and still nulls the output, which was preset to a
  // dummy to prove it.
  EXPECT_EQ(fresh->GetSelection(IID_IShellItemArray, &none), E_UNEXPECTED);
  EXPECT_EQ(none, nullptr);
  fresh->Release();
  menu->Release();
  outside->Release();
}

// Below build 22000 the file manager asks the flags before it hands the items to any other call, so
// they follow the stored selection alone. The layer's build is fixed per process: the checks run in
// a child started as build 19045.
TEST_F(OfflineMenu, BelowBuild22000TheFlagsFollowTheStoredSelection) {
  // The variable tells the child from the parent. If it is already set in the environment, the
  // checks run directly in this process.
  if (getenv("QIVPLAT_WINVER") == nullptr) {
    // The string names this very test for the child to run, so it has to change together with the
    // suite or test name.
    const pid_t child = plattest::SpawnSelf("OfflineMenu.BelowBuild22000TheFlagsFollowTheStoredSelection", {"QIVPLAT_WINVER=10.0.19045"});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Both conditions are needed: a child killed by a signal has no exit code to trust. The raw
    // status is printed on failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The parent stops here because its own build number is already fixed and the expectations
    // below would not fit it.
    return;
  }
  table.infos[Win("Ann/Docs")] = {1, "QOZ.docs", "", kItemNotKeptUpToDate | kScopeBit};
  struct Case {
    std::string path;
    EXPCMDFLAGS flags;
  } cases[] = {{Win("Ann/Docs"), ECF_HASSUBCOMMANDS}, {Win("Elsewhere/x.txt"), ECF_ISSEPARATOR}};
  for (const Case& c : cases) {
    auto* array = new plattest::TestItemArray({WideOfOffline(c.path)});
    auto* menu = new OfflineUI();
    {
      // A folder with commands yields sub-commands; a path outside the roots makes the parent
      // present itself as a separator.
      plattest::FakeCommandMenu shown(menu, array, u"ZorelMenu");
      EXPECT_EQ(shown.parentFlags, c.flags) << c.path;
    }
    menu->Release();
    array->Release();
  }
  // Without a stored selection nothing is offered.
  auto* menu = new OfflineUI();
  // Starts as 0, which is not ECF_ISSEPARATOR, so the check below fails if GetFlags leaves it
  // unwritten.
  EXPCMDFLAGS flags = 0;
  EXPECT_EQ(menu->GetFlags(&flags), S_OK);
  EXPECT_EQ(flags, ECF_ISSEPARATOR);
  menu->Release();
}

// The classic menu takes the data object's items as an item array; a name the array cannot reach
// still comes from the file list itself.
TEST_F(OfflineMenu, TheClassicSelectionComesFromTheItemArrayOrElseTheFileList) {
  // The first row lists b before a, so it checks that the order is kept as well as the contents.
  // The second includes a file that SetUp did not create, and the last expects S_OK with an empty
  // selection.
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> selected;
  } cases[] = {
      {{Win("Ann/Docs/b.txt"), Win("Ann/Docs/a.txt")}, {Win("Ann/Docs/b.txt"), Win("Ann/Docs/a.txt")}},
      {{Win("Ann/Docs/a.txt"), Win("Ann/Docs/gone.txt")}, {Win("Ann/Docs/a.txt"), Win("Ann/Docs/gone.txt")}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> wide;
    for (const std::string& path : c.paths) wide.push_back(WideOfOffline(path));
    plattest::TestDataObject* data = plattest::DroppedFiles(wide);
    auto* menu = new OfflineUI();
    EXPECT_EQ(menu->Initialize(nullptr, data, nullptr), S_OK);
    data->Release();
    std::vector<std::string> selected;
    for (const AnsiStr& path : menu->Items().Paths()) selected.emplace_back(path.GetStr(), path.GetLen());
    EXPECT_EQ(selected, c.selected);
    menu->Release();
  }
}

// Without an item array the command learns the selection from its site: the folder its window shows,
// unless the window builds its "New" menu without items, which leaves the selection as it was.
TEST_F(OfflineMenu, WithoutItemsTheSitesFolderIsTheSelectionExceptInTheNewMenu) {
  table.infos[Win("Ann/Docs")] = {1, "QOZ.docs", "", kItemNotKeptUpToDate | kScopeBit};
  // Both the folder and the earlier file are known to the table, so either selection gives
  // ECS_ENABLED; the selected paths are what tell the two apart.
  table.infos[Win("Ann/Docs/a.txt")] = {1, "QOZ.a", "", kScopeBit};
  const std::u16string docs = WideOfOffline(Win("Ann/Docs"));
  struct Case {
    const char* what;
    std::u16string folder;
    bool newMenu;
    NMCII_FLAGS include;
    std::vector<std::string> selected;
    EXPCMDSTATE state;
  } cases[] = {
      {"the folder shown", docs, false, 0, {Win("Ann/Docs")}, ECS_ENABLED},
      {"a New menu with items", docs, true, NMCII_ITEMS, {Win("Ann/Docs")}, ECS_ENABLED},
      {"a New menu without items", docs, true, NMCII_FOLDERS, {Win("Ann/Docs/a.txt")}, ECS_ENABLED},
      {"no folder shown", u"", false, 0, {Win("Ann/Docs/a.txt")}, ECS_ENABLED},
      {"a folder outside every root", WideOfOffline(Win("Elsewhere")), false, 0, {Win("Elsewhere")}, ECS_HIDDEN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The site lives on the stack and is reference counted but not heap owned, so every reference
    // taken has to be returned before the round ends.
    plattest::FolderViewSite site(c.folder, c.newMenu, c.include);
    auto* menu = new OfflineUI();
    // An earlier call's selection, which only the site's folder replaces.
    auto* earlier = new plattest::TestItemArray({WideOfOffline(Win("Ann/Docs/a.txt"))});
    EXPCMDSTATE state = 99;
    ASSERT_EQ(menu->GetState(earlier, TRUE, &state), S_OK);
    earlier->Release();
    EXPECT_EQ(menu->SetSite(static_cast<IServiceProvider*>(&site)), S_OK);
    // The null array sends the menu to its site. In the folder outside every root the selection is
    // still replaced by that folder, and only the state turns hidden.
    ASSERT_EQ(menu->GetState(nullptr, TRUE, &state), S_OK);
    EXPECT_EQ(state, c.state);
    std::vector<std::string> selected;
    for (const AnsiStr& path : menu->Items().Paths()) selected.emplace_back(path.GetStr(), path.GetLen());
    EXPECT_EQ(selected, c.selected);
    // The window that builds a New menu without items is not asked for its view.
    EXPECT_EQ(site.asked, c.newMenu && c.include == NMCII_FOLDERS ? 1u : 2u);
    menu->Release();
    // Releasing the menu must also give back the site reference taken by SetSite, leaving the
    // site's initial one.
    EXPECT_EQ(site.refs, 1u);
  }
}

// Each sub-command is sited by the file manager; its first question calculates the states from what
// its site shows, and a click runs on that folder.
TEST_F(OfflineMenu, ASubCommandsSiteGivesTheSelectionOfItsFirstQuestion) {
  table.infos[Win("Ann/Docs")] = {1, "QOZ.docs", "", kItemNotKeptUpToDate | kScopeBit};
  plattest::FolderViewSite site(WideOfOffline(Win("Ann/Docs")));
  auto* menu = new OfflineUI();
  {
    // No item array is passed at all, so the folder of the site has to supply both the states and
    // the path that the click sends.
    plattest::FakeCommandMenu shown(menu, nullptr, u"ZorelMenu", static_cast<IServiceProvider*>(&site));
    EXPECT_EQ(shown.parentState, ECS_ENABLED);
    EXPECT_EQ(shown.Titles(), (std::vector<std::u16string>{u"Show in Zorel Web Client", u"Show Properties in Zorel Web Client",
                                                         u"-", u"Copy link", u"-", u"Keep Folder Up to Date",
                                                         u"Remove Local Files"}));
    cxtest::ToolProcess ui(QIVUI_TOOL, {});
    ASSERT_NE(ui.ReadWindow(), nullptr);
    EXPECT_EQ(shown.Click(5), S_OK);
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    EXPECT_EQ(line, "copydata 3002 0:" + Win("Ann/Docs"));
  }
  menu->Release();
  // A fresh parent whose sub-command alone is sited: the command's own site decides.
  menu = new OfflineUI();
  IEnumExplorerCommand* list = nullptr;
  ASSERT_EQ(menu->EnumSubCommands(&list), S_OK);
  // Skipping five leaves index 5 next, which is type 6, keep.
  ASSERT_EQ(list->Skip(5), S_OK);
  IExplorerCommand* keep = nullptr;
  ASSERT_EQ(list->Next(1, &keep, nullptr), S_OK);
  IObjectWithSite* sited = nullptr;
  ASSERT_EQ(keep->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&sited)), S_OK);
  // The site is set on the sub-command alone; the parent has none, so an enabled answer cannot
  // come from the parent's own site.
  EXPECT_EQ(sited->SetSite(static_cast<IServiceProvider*>(&site)), S_OK);
  sited->Release();
  EXPCMDSTATE state = 99;
  EXPECT_EQ(keep->GetState(nullptr, TRUE, &state), S_OK);
  EXPECT_EQ(state, ECS_ENABLED);
  // The folder found through the sub-command's site becomes the parent's selection, where its
  // siblings share it.
  ASSERT_EQ(menu->Items().GetCount(), 1u);
  EXPECT_EQ(std::string(menu->Items().Paths().front().GetStr()), Win("Ann/Docs"));
  keep->Release();
  list->Release();
  menu->Release();
  // Checked after the sub-command is released, since that is the object holding a reference to the
  // site.
  EXPECT_EQ(site.refs, 1u);
}
