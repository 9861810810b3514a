// The placeholder files' menu handler: its one default entry, and the request that reaches the
// client UI process (tools/qivui) when it is chosen.
#include "clients/online/shellx/objects/downloadtrigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "plat/menu.h"
#include "platform/testing/dataobject.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;

namespace {

// Runs while the program's globals are set up; the comma gives the call a value to initialise the
// constant with.
const bool g_privateTriggerPlaces = (plattest::PrivatePlaces(), true);

// Hands back a trigger with one reference, which the test must release. The data object can go at
// once because Initialize keeps just the folder text.
DownloadTrigger* TriggerFor(const std::vector<std::u16string>& files) {
  auto* trigger = new DownloadTrigger();
  plattest::TestDataObject* data = plattest::DroppedFiles(files);
  EXPECT_EQ(trigger->Initialize(nullptr, data, nullptr), S_OK);
  data->Release();
  return trigger;
}

// Packs the zero-based entry offset, not the menu id, into the verb pointer, the form
// InvokeCommand accepts.
HRESULT InvokeTrigger(DownloadTrigger* trigger, UINT offset) {
  CMINVOKECOMMANDINFO info{};
  info.cbSize = sizeof info;
  info.lpVerb = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(offset));
  return trigger->InvokeCommand(&info);
}

}  // namespace

TEST(DownloadTrigger, OneDefaultEntrySynchronize) {
  DownloadTrigger* trigger = TriggerFor({u"C:\\Roots\\Ann\\Docs\\report.pdf.qozpending"});
  EXPECT_EQ(std::string(trigger->Folder().GetStr(), trigger->Folder().GetLen()), "C:\\Roots\\Ann\\Docs");
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 1, u"Open");
  // Position 0 puts the entry above Open, and ids start at 40; the result code 1 counts the one id
  // used.
  EXPECT_EQ(HRESULT_CODE(trigger->QueryContextMenu(menu, 0, 40, 60, CMF_NORMAL)), 1);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(GetMenuItemID(menu, 0), 40u);
  // Asked by position, so 0 is the place in the menu and not an id.
  EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 0u);
  char16_t label[32] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = label;
  info.cch = 32;
  ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &info));
  EXPECT_EQ(std::u16string(label), u"Synchronize");
  // Filled beforehand, so the zero found later must have been written by GetCommandString.
  char16_t help[8] = {u'x', u'x'};
  EXPECT_EQ(trigger->GetCommandString(0, GCS_HELPTEXTW, nullptr, reinterpret_cast<LPSTR>(help), 8), S_OK);
  EXPECT_EQ(help[0], 0);
  EXPECT_EQ(trigger->GetCommandString(0, GCS_VERBW, nullptr, reinterpret_cast<LPSTR>(help), 8), S_FALSE);
  DestroyMenu(menu);
  trigger->Release();
}

TEST(DownloadTrigger, AChoiceAsksTheUIProcessToBringTheFolderUpToDate) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  // The UI process's window has to exist before a request can reach it.
  ASSERT_NE(ui.ReadWindow(), nullptr);
  // Without a file list, or with a verb given as text, nothing is sent.
  auto* empty = new DownloadTrigger();
  EXPECT_EQ(empty->Initialize(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(InvokeTrigger(empty, 0), S_FALSE);
  empty->Release();
  // An empty list, unlike the missing data object above, takes Initialize past its null check; the
  // folder still stays empty.
  DownloadTrigger* blank = TriggerFor({});
  EXPECT_EQ(InvokeTrigger(blank, 0), S_FALSE);
  blank->Release();
  DownloadTrigger* trigger = TriggerFor({u"C:\\Roots\\Ann\\Docs\\report.pdf.qozpending"});
  CMINVOKECOMMANDINFO byName{};
  byName.cbSize = sizeof byName;
  // A pointer to real text has bits above the low 16, which is how InvokeCommand tells it from an
  // offset.
  byName.lpVerb = "synchronize";
  EXPECT_EQ(trigger->InvokeCommand(&byName), S_FALSE);
  EXPECT_EQ(trigger->InvokeCommand(nullptr), S_FALSE);
  EXPECT_EQ(InvokeTrigger(trigger, 0), S_OK);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  // The first request that arrives is the chosen entry's.
  EXPECT_EQ(line, "copydata 3001 0:C:\\Roots\\Ann\\Docs");
  trigger->Release();
}
