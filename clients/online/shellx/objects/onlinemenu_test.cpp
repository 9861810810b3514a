// The online action menu over real folders of a sync root in the registry, with "actions.json" and
// the id files in their metadata folders: which entries a menu gets, which action each command
// offset runs, and what reaches the client UI process (tools/qivui) when an entry is chosen.
#include "clients/online/shellx/objects/onlinemenu.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/objects/refreshmarker.h"
#include "plat/clock.h"
#include "plat/gdi.h"
#include "plat/menu.h"
#include "plat/screen.h"
#include "plat/shellitem.h"
#include "plat/winuser.h"
#include "platform/testing/browsersite.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
namespace fs = std::filesystem;

namespace {

// The comma operator runs PrivatePlaces() while statics are initialised and then yields true, so
// the call is made before main() starts a test.
const bool g_privateMenuPlaces = (plattest::PrivatePlaces(), true);

const AnsiStr kMenuHref("https://a.example/");
const AnsiStr kMenuUser("ann");

// Trace lines kept since the last clear. SetUp empties the list, but a test that makes several
// menus goes on adding to it, so its counts cover all menus so far unless it clears the list
// itself.
std::vector<std::string> g_menuLines;

bool KeepMenuLine(const char* line) {
  g_menuLines.emplace_back(line);
  return true;
}

// Counts lines, not occurrences: the comparison gives 0 or 1 for a line, so a line holding the
// text twice still adds one.
size_t MenuLinesWith(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : g_menuLines) n += line.find(text) != std::string::npos;
  return n;
}

// The Windows form of a host path: drive C: is the host's root.
std::string WindowsPathOf(const fs::path& host) {
  std::string path = "C:";
  // Only the separators change, and the leading one supplies the backslash after the colon:
  // "/tmp/x/Root" becomes "C:\tmp\x\Root".
  for (char c : host.string()) path.push_back(c == '/' ? '\\' : c);
  return path;
}

// The text is copied into the result before the temporary WideStr dies at the end of the
// statement, so the result does not point into it.
std::u16string WideOf(const std::string& text) { return std::u16string(QivGuiBase::WideStr(AnsiStr(text.c_str())).GetStr()); }

// Creates missing folders and replaces a file that is there already, so a test can rewrite one
// file case by case. The temporary stream closes at the end of the statement, so the file is
// complete on return. Binary mode keeps line ends such as "\r\n" as given.
void WriteMenuFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A sync root of ann at https://a.example/ with the folder Docs below it: the root's metadata names
// the parent id, Docs's names its own id and the user.
class OnlineMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be a writable array, because mkdtemp puts the real name over the X characters in
    // place.
    char pattern[] = "/tmp/qiv-sxmenu-XXXXXX";
    place = mkdtemp(pattern);
    root = place / "Root";
    docs = root / "Docs";
    WriteMenuFile(root / ".meta.KT23" / "qozaddr.qrn", "QOZ.root\n");
    // The blanks and the line end around the id must not survive the reading: a later test expects
    // ObjectId() to be exactly "QOZ.docs".
    WriteMenuFile(docs / ".meta.KT23" / "qozaddr.qrn", "  QOZ.docs\r\n");
    WriteMenuFile(docs / ".meta.KT23" / "qozuser.qrn", "ann");
    // Has to come before StoreRoot(), which advances this manual clock.
    QivPlat::ManualClock::Install();
    StoreRoot();
    g_menuLines.clear();
    QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
    // Installed after the root is stored and the list cleared, so the counts in a test start from
    // zero and hold nothing from the setup.
    QivGuiTrace::TraceSetStrHandler(KeepMenuLine);
  }
  // Takes the trace handler away first, so the cleanup adds no lines, then drops the registry keys
  // and the folder, so that the next test stores its root afresh.
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivPlat::ManualClock::Uninstall();
    Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    KroBase::ScopedKeyLegacy().RemoveKey();
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(place, ignored);
  }

  // Writes the domain, its user and the user's root folder to the registry, then the "Shares"
  // stamp. It returns void because the ASSERT macros leave a function with a plain return.
  void StoreRoot() {
    // Static, so the count runs on over all tests of the process: no two calls write the same
    // LastModified value, even though TearDown removes the key in between.
    static unsigned stamp = 0;
    Registry domain(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName());
    domain.Append(KroBase::MakeDomainKey(kMenuHref));
    ASSERT_TRUE(domain.CreateKey());
    ASSERT_TRUE(domain.Write(AnsiStr(), "DomainHref", kMenuHref));
    Registry user = KroBase::GetCXRegistry(kMenuHref, kMenuUser);
    ASSERT_TRUE(user.CreateKey());
    ASSERT_TRUE(user.Write(AnsiStr(), "UserId", kMenuUser));
    ASSERT_TRUE(user.Write(AnsiStr("sync"), "RootFolder", AnsiStr(WindowsPathOf(root).c_str())));
    Registry shares = KroBase::ScopedKeyLegacy();
    shares.Append(AnsiStr("Shares"));
    ASSERT_TRUE(shares.CreateKey());
    ASSERT_TRUE(shares.Write(AnsiStr(), "LastModified", ++stamp, false));
    QivPlat::ManualClock::AdvanceMilliseconds(1001);
  }

  // Call this before MenuFor(): the list is read during Initialize(), so a later change of the
  // file does not reach a menu that exists already.
  void Actions(const std::string& json) { WriteMenuFile(docs / ".meta.KT23" / "actions.json", json); }

  // A menu initialised for the selected paths.
  OnlineActionMenu* MenuFor(const std::vector<std::string>& paths) {
    // The new menu starts with one reference, which passes to the caller; each test ends its menu
    // with Release() and not with delete.
    auto* menu = new OnlineActionMenu();
    std::vector<std::u16string> wide;
    for (const std::string& path : paths) wide.push_back(WideOf(path));
    plattest::TestDataObject* data = plattest::DroppedFiles(wide);
    // S_OK is expected for any selection, even an empty or a double one; such a menu just has no
    // entries to add later.
    EXPECT_EQ(menu->Initialize(nullptr, data, nullptr), S_OK);
    // The test's own reference goes here, before the menu is queried, so nothing after
    // Initialize() may count on the caller keeping the data object alive.
    data->Release();
    return menu;
  }

  fs::path place, root, docs;
};

// One menu item as the menu reports it. The bitmap handles are borrowed and are not freed through
// this struct.
struct MenuEntry {
  std::string label;
  UINT id;
  ULONG_PTR data;
  bool isDefault;
  HBITMAP checked;
  HBITMAP unchecked;
};

// Reads the items from top to bottom by position, so the index in the result is the place in the
// menu and not the command offset.
std::vector<MenuEntry> EntriesOf(HMENU menu) {
  std::vector<MenuEntry> entries;
  // Asked by position, to be compared with the loop index. A menu without a default item answers
  // (UINT)-1, which matches no index.
  const UINT byDefault = GetMenuDefaultItem(menu, TRUE, 0);
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    char16_t text[256] = {};
    // Built anew for each item, because GetMenuItemInfoW overwrites cch with the length of the
    // text it found; a reused structure would offer the next item too small a buffer.
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_ID | MIIM_DATA | MIIM_CHECKMARKS;
    info.dwTypeData = text;
    info.cch = 256;
    EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
    entries.push_back({std::string(AnsiStr(text).GetStr()), info.wID, info.dwItemData, byDefault == static_cast<UINT>(i),
                       info.hbmpChecked, info.hbmpUnchecked});
  }
  return entries;
}

std::vector<std::string> LabelsOf(HMENU menu) {
  std::vector<std::string> labels;
  for (const MenuEntry& entry : EntriesOf(menu)) labels.push_back(entry.label);
  return labels;
}

// GCS_HELPTEXTW writes wide characters although the parameter is an LPSTR, hence the cast; the
// size of 64 counts characters, not bytes. The buffer starts zeroed, and an offset without help
// text is expected to answer S_OK with an empty string.
std::string HelpOf(OnlineActionMenu* menu, UINT_PTR offset) {
  char16_t text[64] = {};
  EXPECT_EQ(menu->GetCommandString(offset, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(text), 64), S_OK);
  return std::string(AnsiStr(text).GetStr());
}

// Chooses an entry as the shell does for a click: the offset itself stands in the pointer lpVerb,
// with a zero high word to tell it from a verb string. The offset counts from the menu's first id,
// so id 101 in a menu starting at 100 is offset 1.
HRESULT Invoke(OnlineActionMenu* menu, unsigned offset) {
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof info;
  info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(offset));
  return menu->InvokeCommand(&info);
}

}  // namespace

// Entries all go in at position 0, so a later one pushes the earlier ones down and the list shows
// backwards. The ids still follow the list: First is 100, Second 101, Third 102.
TEST_F(OnlineMenu, EntriesAppearInReverseListOrderWithTheMarker) {
  Actions(R"([{"label": "First", "uri": "https://a.example/qrnasp/one"},
              {"label": "Second", "default": true, "uri": "https://a.example/qrnasp/two"},
              {"label": "Third", "uri": "https://a.example/qrnasp/three"}])");
  OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs)});
  EXPECT_EQ(MenuLinesWith("[SXONLINE] 3 actions from [" + WindowsPathOf(docs) + "]"), 1u);
  HMENU shown = CreatePopupMenu();
  // An item of someone else, with an id outside 100 to 199 and without the marker, so it must not
  // make the handler think that its entries are there already. It ends up last.
  AppendMenuW(shown, MF_STRING, 1, u"Open");
  const HRESULT answer = menu->QueryContextMenu(shown, 0, 100, 199, CMF_NORMAL);
  // The code of the answer is the highest offset used plus one, here 2 + 1 = 3; the shell gives
  // the next handler ids from there on.
  EXPECT_EQ(answer, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 3));
  const std::vector<MenuEntry> entries = EntriesOf(shown);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, "Third");
  EXPECT_EQ(entries[1].label, "Second");
  EXPECT_EQ(entries[2].label, "First");
  EXPECT_EQ(entries[3].label, "Open");
  EXPECT_EQ(entries[2].id, 100u);
  EXPECT_EQ(entries[1].id, 101u);
  EXPECT_EQ(entries[0].id, 102u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].data, kMenuMarker) << i;
    // The module's bitmap at the size of a check mark, in both states.
    ASSERT_NE(entries[i].checked, nullptr) << i;
    EXPECT_EQ(entries[i].checked, entries[i].unchecked) << i;
    BITMAP picture{};
    ASSERT_NE(GetObjectW(entries[i].checked, sizeof picture, &picture), 0) << i;
    EXPECT_EQ(picture.bmWidth, GetSystemMetrics(SM_CXMENUCHECK)) << i;
    EXPECT_EQ(picture.bmHeight, GetSystemMetrics(SM_CYMENUCHECK)) << i;
  }
  EXPECT_NE(entries[3].data, kMenuMarker);
  // The default entry is the menu's default item, wherever the later entries pushed it.
  EXPECT_TRUE(entries[1].isDefault);
  // Each offset is its own entry's action.
  EXPECT_EQ(HelpOf(menu, 0), "");
  DestroyMenu(shown);
  menu->Release();
}

// Only the boolean true makes an entry a default one, so "Odd" with the string "yes" is skipped
// along with "Plain". Early and Late get offsets 0 and 1, and Late, the last default read, becomes
// the stored action that replaces the offset lookup.
TEST_F(OnlineMenu, ADefaultOnlyQueryShowsDefaultEntriesAndTheLastServesEveryOffset) {
  Actions(R"([{"label": "Plain", "explain": "plain help", "uri": "https://a.example/qrnasp/app?step=plain"},
              {"label": "Early", "default": true, "explain": "early help", "uri": "https://a.example/qrnasp/app?step=early"},
              {"label": "Odd", "default": "yes", "explain": "odd help", "uri": "https://a.example/qrnasp/app?step=odd"},
              {"label": "Late", "default": true, "explain": "late help", "uri": "https://a.example/qrnasp/app?step=late"}])");
  OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs)});
  HMENU shown = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(shown, 0, 1, 50, CMF_DEFAULTONLY), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2));
  EXPECT_EQ(LabelsOf(shown), (std::vector<std::string>{"Late", "Early"}));
  EXPECT_EQ(MenuLinesWith("[SXONLINE] skipping non-default entry"), 2u);
  // Offset 7 has no entry in this menu and still gives Late's help, since the stored default
  // action is used whatever the offset.
  for (UINT_PTR offset : {0u, 1u, 7u}) EXPECT_EQ(HelpOf(menu, offset), "late help") << offset;

  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "2201=1"});
  // The UI process's window has to exist before Invoke(), because the request is sent to that
  // window.
  ASSERT_NE(ui.ReadWindow(), nullptr);
  EXPECT_EQ(Invoke(menu, 9), S_OK);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  // rfind with start 0 can match only at the beginning, so this tests for a prefix. 2201 is
  // kAppLoadCode.
  EXPECT_EQ(line.rfind("copydata 2201 ", 0), 0u) << line;
  // The action's address names "qrnasp/app", but the request goes to the server's qrnvext.dll and
  // carries the action's query, here "step=late", along.
  EXPECT_NE(line.find("qrnasp/content/bin/qrnvext.dll"), std::string::npos) << line;
  EXPECT_NE(line.find("step=late"), std::string::npos) << line;
  EXPECT_EQ(line.find("step=early"), std::string::npos) << line;
  DestroyMenu(shown);
  menu->Release();
}

TEST_F(OnlineMenu, TwoSelectedItemsGiveNoEntries) {
  Actions(R"([{"label": "Only", "uri": "https://a.example/qrnasp/x"}])");
  WriteMenuFile(root / "Other" / ".meta.KT23" / "actions.json", R"([{"label": "Other", "uri": "https://a.example/qrnasp/y"}])");
  OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs), WindowsPathOf(root / "Other")});
  // With two items there is no single folder to take actions from, so the location stays empty
  // although both folders have a valid list.
  EXPECT_EQ(menu->Location().GetLen(), 0u);
  HMENU shown = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL), S_OK);
  EXPECT_EQ(GetMenuItemCount(shown), 0);
  DestroyMenu(shown);
  menu->Release();

  menu = MenuFor({});
  EXPECT_EQ(MenuLinesWith("| SX |HDROP>files|no items selected|"), 1u);
  menu->Release();
}

// A single action without the list brackets is not taken as a list of one: the whole file is
// refused and the menu stays empty.
TEST_F(OnlineMenu, AnObjectInsteadOfAListIsTracedAsInvalid) {
  Actions(R"({"label": "Lonely", "uri": "https://a.example/qrnasp/x"})");
  OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs)});
  EXPECT_EQ(MenuLinesWith("[SXONLINE] actions for [" + WindowsPathOf(docs) + "]"), 1u);
  EXPECT_EQ(MenuLinesWith("[SXONLINE] are invalid [action list: type VAL_VEC expected, type VAL_DIC found]"), 1u);
  HMENU shown = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL), S_OK);
  EXPECT_EQ(GetMenuItemCount(shown), 0);
  DestroyMenu(shown);
  menu->Release();
}

TEST_F(OnlineMenu, ASecondHandlerOnTheSameMenuAddsNothing) {
  Actions(R"([{"label": "Once", "uri": "https://a.example/qrnasp/x"}])");
  OnlineActionMenu* first = MenuFor({WindowsPathOf(docs)});
  OnlineActionMenu* second = MenuFor({WindowsPathOf(docs)});
  HMENU shown = CreatePopupMenu();
  EXPECT_EQ(first->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
  // The second handler finds kMenuMarker in the item data of the first one's entry and stops. S_OK
  // carries the code 0, so none of the ids 51 to 99 counts as used.
  EXPECT_EQ(second->QueryContextMenu(shown, 0, 51, 99, CMF_NORMAL), S_OK);
  EXPECT_EQ(LabelsOf(shown), std::vector<std::string>{"Once"});
  EXPECT_EQ(MenuLinesWith("[SXONLINE] skipping already seen menu"), 1u);
  DestroyMenu(shown);
  first->Release();
  second->Release();
}

// Refused entries take no offset, so offsets and list positions drift apart: Alpha is element 0 at
// offset 0, Gamma is element 3 at offset 1. entries_ then holds {0, 3}, and looking the offset up
// directly in the list would run the broken element 1 for Gamma.
TEST_F(OnlineMenu, AnInvalidEntryInTheMiddleLeavesTheLaterEntriesOnTheirOwnActions) {
  Actions(R"([{"label": "Alpha", "explain": "alpha help", "uri": "https://a.example/qrnasp/app?step=alpha"},
              {"label": 7, "explain": "broken help", "uri": "https://a.example/qrnasp/app?step=broken"},
              "no dictionary at all",
              {"label": "Gamma", "explain": "gamma help", "uri": "https://a.example/qrnasp/app?step=gamma"}])");
  OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs)});
  HMENU shown = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(shown, 0, 10, 50, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2));
  const std::vector<MenuEntry> entries = EntriesOf(shown);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Gamma");
  // First id 10 plus offset 1; the two refused elements leave no gap in the ids.
  EXPECT_EQ(entries[0].id, 11u);
  // The index in the trace is the position in "actions.json", not the command offset.
  EXPECT_EQ(MenuLinesWith("[SXONLINE] action[1] is invalid [label: type VAL_STR expected, type VAL_INT found]"), 1u);
  EXPECT_EQ(MenuLinesWith("[SXONLINE] action[2] is invalid [action spec: type VAL_DIC expected, type VAL_STR found]"), 1u);
  EXPECT_EQ(HelpOf(menu, 0), "alpha help");
  EXPECT_EQ(HelpOf(menu, 1), "gamma help");
  EXPECT_EQ(HelpOf(menu, 2), "");

  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "2201=1"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  EXPECT_EQ(Invoke(menu, 1), S_OK);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_NE(line.find("step=gamma"), std::string::npos) << line;
  // An offset past the inserted entries runs nothing.
  EXPECT_EQ(Invoke(menu, 2), S_OK);
  EXPECT_EQ(MenuLinesWith("[SXONLINE] unexpected command index [2]"), 1u);
  DestroyMenu(shown);
  menu->Release();
}

TEST_F(OnlineMenu, AClickAsksTheUIProcessForTheWebApplicationOfTheObject) {
  Actions(R"([{"label": "Open", "uri": "https://a.example/qrnasp/content/app?mode=1"}])");
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "2201=1"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  // The pass with the parent known has to come first, because the other one deletes the root's id
  // file for good.
  for (bool parentKnown : {true, false}) {
    SCOPED_TRACE(parentKnown);
    if (!parentKnown) fs::remove(root / ".meta.KT23" / "qozaddr.qrn");
    OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs)});
    HMENU shown = CreatePopupMenu();
    EXPECT_EQ(menu->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
    EXPECT_EQ(menu->ObjectId(), AnsiStr("QOZ.docs"));
    EXPECT_EQ(menu->UserId(), AnsiStr("ann"));
    EXPECT_EQ(menu->ParentId(), AnsiStr(parentKnown ? "QOZ.root" : "QOZ.docs"));
    // The trace lines are not cleared between the passes, so the 1 of the second pass also shows
    // that the first one added none.
    EXPECT_EQ(MenuLinesWith("[SXONLINE] unconfigured parent, using object itself as parent"), parentKnown ? 0u : 1u);
    EXPECT_EQ(Invoke(menu, 0), S_OK);
    std::string line;
    ASSERT_TRUE(ui.ReadLine(line));
    // The first argument begins with the server's address and the user id, parted by bars.
    EXPECT_EQ(line.rfind("copydata 2201 \"https://a.example/|ann|||||\" ", 0), 0u) << line;
    EXPECT_NE(line.find("https://a.example/qrnasp/content/bin/qrnvext.dll?"), std::string::npos) << line;
    EXPECT_NE(line.find(std::string("venv_parent=") + (parentKnown ? "QOZ.root" : "QOZ.docs")), std::string::npos) << line;
    EXPECT_NE(line.find("venv_object=QOZ.docs"), std::string::npos) << line;
    // The location travels along, quoted as every argument is.
    std::string quoted;
    // Within the quotes a backslash is doubled, so "C:\tmp" stands in the line as "C:\\tmp".
    for (char c : WindowsPathOf(docs)) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_NE(line.find("\"" + quoted + "\""), std::string::npos) << line;
    DestroyMenu(shown);
    menu->Release();
  }
}

TEST_F(OnlineMenu, OnlyTheRootsOwnServerAndLocalTargetsInsideTheRootThatAreNoProgramsGetAnEntry) {
  WriteMenuFile(docs / "report.txt", "text");
  WriteMenuFile(docs / "tool.exe", "MZ");
  WriteMenuFile(docs / "script", "#!/bin/sh\n");
  // The name has no extension, so only the execute bit can mark this file as a program.
  chmod((docs / "script").c_str(), 0755);
  // Lies beside the root, one level above Docs's parent. "Docs/../../outside.txt" leads to this
  // same file, so both outside cases name a target that exists, and it is the place that has it
  // refused.
  WriteMenuFile(place / "outside.txt", "text");
  const auto fileUri = [](const fs::path& host) { return "file:///C:" + host.string(); };
  const struct {
    const char* what;
    std::string uri;
    bool shown;
  } cases[] = {
      {"the root's server", "https://a.example/qrnasp/x", true},
      {"the root's server in other letter case", "HTTPS://A.Example/qrnasp/x", true},
      {"plain http of another host", "http://a.example.evil/qrnasp/x", false},
      {"another server", "https://b.example/qrnasp/x", false},
      {"a file inside the root", fileUri(docs / "report.txt"), true},
      {"a folder inside the root", fileUri(docs), true},
      {"a file outside the root", fileUri(place / "outside.txt"), false},
      {"a way out of the root", fileUri(docs) + "/../../outside.txt", false},
      {"a program by its extension", fileUri(docs / "tool.exe"), false},
      {"a program by its execute bit", fileUri(docs / "script"), false},
      {"another scheme", "ftp://a.example/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The raw strings end and start again around the address: the first closes just after the
    // opening quote of the value, the second begins with its closing quote.
    Actions(R"([{"label": "Go", "uri": ")" + c.uri + R"("}])");
    // Needed for the count below, which expects exactly one refusal for this case alone.
    g_menuLines.clear();
    OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs)});
    HMENU shown = CreatePopupMenu();
    menu->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL);
    EXPECT_EQ(GetMenuItemCount(shown), c.shown ? 1 : 0);
    EXPECT_EQ(MenuLinesWith("[SXONLINE] action[0] is invalid [uri: "), c.shown ? 0u : 1u);
    DestroyMenu(shown);
    menu->Release();
  }
}

TEST_F(OnlineMenu, ALocalTargetOpensWithTheDomainLocal) {
  WriteMenuFile(docs / "report.txt", "text");
  const std::string uri = "file:///C:" + (docs / "report.txt").string();
  Actions(R"([{"label": "Read", "uri": ")" + uri + R"("}])");
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "2201=1"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  OnlineActionMenu* menu = MenuFor({WindowsPathOf(docs)});
  HMENU shown = CreatePopupMenu();
  ASSERT_EQ(menu->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
  AnsiStr domain, target;
  // Asked after QueryContextMenu(), which fills the table that maps offset 0 to a list element.
  ASSERT_TRUE(menu->ParseAction(0, domain, target));
  EXPECT_EQ(domain, AnsiStr("local"));
  // The target stays the URI as written in the file; it is not turned into a Windows path here.
  EXPECT_EQ(target, AnsiStr(uri.c_str()));
  EXPECT_EQ(Invoke(menu, 0), S_OK);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line.rfind("copydata 2201 \"local|ann|||||\" ", 0), 0u) << line;
  EXPECT_NE(line.find(uri), std::string::npos) << line;
  DestroyMenu(shown);
  menu->Release();
}

// For a click on a folder's background the shell passes the folder as an id list and no data
// object, so the location must come from the list alone.
TEST_F(OnlineMenu, AFolderBackgroundIsTheFolderOfItsIdList) {
  Actions(R"([{"label": "Here", "uri": "https://a.example/qrnasp/x"}])");
  auto* menu = new OnlineActionMenu();
  PIDLIST_ABSOLUTE list = ILCreateFromPathW(WideOf(WindowsPathOf(docs)).c_str());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(menu->Initialize(list, nullptr, nullptr), S_OK);
  // Freed before the location is read, so the menu must have taken the path out of the list during
  // Initialize().
  ILFree(list);
  EXPECT_EQ(menu->Location(), AnsiStr(WindowsPathOf(docs).c_str()));
  HMENU shown = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
  DestroyMenu(shown);
  menu->Release();
}

// Runs on a menu that was never initialised: these calls must answer properly without a folder, as
// the shell may make them at any time.
TEST_F(OnlineMenu, TheMenuAnswersItsInterfacesAndHoldsTheOnlineCount) {
  const LONG before = LockValue(kLockOnline);
  auto* menu = new OnlineActionMenu();
  EXPECT_EQ(LockValue(kLockOnline), before + 1);
  for (const IID& iid : {IID_IUnknown, IID_IObjectWithSite, IID_IShellExtInit, IID_IContextMenu, IID_IContextMenu2, IID_IContextMenu3}) {
    void* object = nullptr;
    ASSERT_EQ(menu->QueryInterface(iid, &object), S_OK);
    // Gives back the reference that QueryInterface added. The cast from void* holds because a COM
    // interface pointer can always be used as an IUnknown pointer.
    static_cast<IUnknown*>(object)->Release();
  }
  // Starts out non-null, so the check shows that a refused interface sets the pointer to null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(menu->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  char buffer[8] = {1};
  // A size of 0 is answered with S_FALSE even with a valid buffer, while a null buffer with room
  // claimed is E_POINTER; a request for the verb is S_FALSE too.
  EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTW, nullptr, buffer, 0), S_FALSE);
  EXPECT_EQ(menu->GetCommandString(0, GCS_HELPTEXTW, nullptr, nullptr, 4), E_POINTER);
  EXPECT_EQ(menu->GetCommandString(0, GCS_VERBW, nullptr, buffer, 4), S_FALSE);
  LRESULT result = 5;
  EXPECT_EQ(menu->HandleMenuMsg2(0, 0, 0, &result), S_FALSE);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(menu->InvokeCommand(nullptr), S_OK);
  CMINVOKECOMMANDINFO verb{};
  // A real string pointer has a non-zero high word, so this is a verb name and must not be read as
  // a command offset.
  verb.lpVerb = "open";
  EXPECT_EQ(menu->InvokeCommand(&verb), S_OK);
  // Zero here shows that the interface queries above left no reference behind; only then does the
  // online lock count go back to its old value.
  EXPECT_EQ(menu->Release(), 0u);
  EXPECT_EQ(LockValue(kLockOnline), before);
}

// The first menu in a window makes its refresh marker; later menus there hand it their folders.
TEST_F(OnlineMenu, TheFirstMenuInAWindowMakesItsMarkerAndLaterOnesFindIt) {
  Actions(R"([{"label": "Open", "uri": "https://a.example/qrnasp/x"}])");
  WriteMenuFile(root / "Mail" / ".meta.KT23" / "actions.json", R"([{"label": "Mail", "uri": "https://a.example/qrnasp/m"}])");
  WriteMenuFile(root / "Mail" / ".meta.KT23" / "qozaddr.qrn", "QOZ.mail");
  WriteMenuFile(root / "Mail" / ".meta.KT23" / "qozuser.qrn", "ann");
  RefreshMarker::RegisterSink();
  QivTest::BrowserSite site(true, true);
  // The order gives the three different traces: the first Docs makes the marker, Mail is a new
  // selection, and the second Docs is one the marker has seen.
  for (const fs::path& folder : {docs, root / "Mail", docs}) {
    OnlineActionMenu* menu = MenuFor({WindowsPathOf(folder)});
    // The site has to be set before the query, since the marker is looked up in it, and made
    // there, while the menu is being filled.
    ASSERT_EQ(menu->SetSite(static_cast<IServiceProvider*>(&site)), S_OK);
    HMENU shown = CreatePopupMenu();
    EXPECT_EQ(menu->QueryContextMenu(shown, 0, 1, 50, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1));
    DestroyMenu(shown);
    menu->Release();
  }
  // One marker for three menus. It is still there after all of them are released, so it is the
  // site and not a menu that keeps it.
  ASSERT_EQ(site.proffered.size(), 1u);
  // The marker's window is found by its title, the server's address and the user id joined by a
  // bar.
  const HWND sink = FindWindowW(QivGuiBase::WideStr(KroBase::GetSXClassName()).GetStr(), u"https://a.example/|ann");
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(MenuLinesWith("[SXONLINE] marker [QOZ.root] initialized with [QOZ.docs]"), 1u);
  EXPECT_EQ(MenuLinesWith("[SXONLINE] marker [QOZ.root] saw selection on [QOZ.mail]"), 1u);
  EXPECT_EQ(MenuLinesWith("[SXONLINE] marker [QOZ.root] saw selection on [QOZ.docs] again"), 1u);
  // The browser window's quit event ends the marker: it withdraws from the site and its window is
  // destroyed.
  site.Fire(DISPID_ONQUIT);
  EXPECT_TRUE(site.proffered.empty());
  EXPECT_FALSE(IsWindow(sink));
  EXPECT_EQ(MenuLinesWith("[SXONLINE] marker released"), 1u);
}

// Escapes are resolved before the slashes are turned, so "Roots%2F..%2Fother" becomes
// "Roots\..\other" and a hidden ".." is in plain sight for a later check of the root. A cut-off
// escape such as "%4" stays as it is, while "%00" voids the whole path. The scheme may be in
// capitals; a server name or a bare "C:" gives an empty string.
TEST(LocalTarget, AFileUriNamesADrivePathOrNothing) {
  const struct {
    const char* uri;
    const char* path;
  } cases[] = {
      {"file:///C:/Roots/Ann/report.txt", "C:\\Roots\\Ann\\report.txt"},
      {"FILE:C:/Roots/a%20b.txt", "C:\\Roots\\a b.txt"},
      {"file:///c:/Roots/x.txt?open=1#top", "c:\\Roots\\x.txt"},
      {"file:///C:/Roots%2F..%2Fother", "C:\\Roots\\..\\other"},
      {"file:///C:/Roots/%00.txt", ""},
      {"file:///C:/Roots/%4", "C:\\Roots\\%4"},
      {"file://server/share/x", ""},
      {"file:///C:", ""},
      {"https://a.example/x", ""},
      {"file", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalTargetPath(c.uri), c.path) << c.uri;
  // A NUL as it stands would cut the path short for the system after the checks saw all of it.
  EXPECT_EQ(LocalTargetPath(std::string("file:///C:/Roots/a\0/../../x", 27)), "");
}

// The properties page of an object opens in the known browser found on the search path (a stand-in
// that records its arguments); without any browser the failure is answered.
TEST(PropertiesPage, TheObjectsPropertiesViewOpensInTheBrowser) {
  char pattern[] = "/tmp/qiv-sxprops-XXXXXX";
  const fs::path place = mkdtemp(pattern);
  const fs::path browser = place / "bin" / "chrome.exe";
  const fs::path record = place / "record";
  // The script writes its arguments, one on a line, to "record.part" and renames that at the end,
  // so the file "record" never appears half written.
  WriteMenuFile(browser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                             ".part'\nmv '" + record.string() + ".part' '" + record.string() + "'\n");
  chmod(browser.c_str(), 0755);
  // Without these keys no browser is registered for web addresses, which leaves the search path to
  // decide.
  for (const char* key : {"HKEY_CLASSES_ROOT\\https", "HKEY_CLASSES_ROOT\\http"}) Registry(AnsiStr(key)).RemoveKey();
  const char* path = getenv("PATH");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned.
  const std::string savedPath = path != nullptr ? path : "";
  g_menuLines.clear();
  QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
  QivGuiTrace::TraceSetStrHandler(KeepMenuLine);

  setenv("PATH", "/nonexistent", 1);
  EXPECT_TRUE(FAILED(ShowWSIDProperties(AnsiStr("https://a.example/"), AnsiStr("QOZ.1"))));
  // The test's folder comes first, so its chrome.exe is found before an installed browser. The
  // system folders follow because the script needs mv.
  setenv("PATH", ((place / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_EQ(ShowWSIDProperties(AnsiStr("https://a.example/"), AnsiStr("QOZ.1")), S_OK);
  setenv("PATH", savedPath.c_str(), 1);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  const std::string address = "https://a.example/qrnasp/content/bin/qrnvext.dll?ax=FXH.7.9784.2.23469&venv_object=QOZ.1&cm=1";
  // Two lines for two calls: the address is traced for the attempt without a browser as well, so
  // the line does not mean that one was started.
  EXPECT_EQ(MenuLinesWith("ProcessLog: <SH> executing [" + address + "]"), 2u);
  // The stand-in runs on its own; its record appears once it has written everything.
  for (int i = 0; i < 3000 && !fs::exists(record); ++i) usleep(10000);
  // The wait above ends after at most 3000 times 10 ms, or 30 seconds. If the record never came,
  // the argument stays empty and the comparison fails rather than hangs.
  std::ifstream in(record);
  std::string argument;
  std::getline(in, argument);
  EXPECT_EQ(argument, address);
  std::error_code ignored;
  fs::remove_all(place, ignored);
}
