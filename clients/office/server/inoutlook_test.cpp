// The move box as Outlook meets it: registered for the user, loaded by its class into the stand-in
// Outlook, its sink window found by class, and its folder context menu's callbacks reached by name
// with the right-clicked folder as their context.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/server/module.h"
#include "plat/addin.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using QivPlat::Office::Host;

namespace {

// Set during static initialisation, before SetUp registers anything for the user; SetUp reads it
// back.
const bool g_outlookPlaces = (plattest::PrivatePlaces(), true);

std::mutex g_outlookLock;
std::vector<std::string> g_outlookLines;
bool OutlookRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_outlookLock);
  g_outlookLines.push_back(line);
  return true;
}
// Counts lines, not occurrences: a line holding the part twice adds one. Nothing empties the list,
// so exact counts include everything traced since the handler was first set.
size_t OutlookTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_outlookLock);
  size_t n = 0;
  for (const std::string& l : g_outlookLines) n += l.find(part) != std::string::npos;
  return n;
}

class MoveBoxInOutlook : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_outlookPlaces);
    QivGuiTrace::TraceSetStrHandler(&OutlookRecord);
    ASSERT_EQ(DllInstall(TRUE, u"user"), S_OK);
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    // Added before the add-in loads, so the folder is already there when the move box starts; the
    // returned identifier is what Ask passes as the right-clicked folder.
    offers_ = hosts_->AddMailFolder(6, u"Offers");
    harness_ = QivPlat::Office::AddInHarness::Load(*hosts_, Host::Outlook, u"{72F1C396-BBC6-45A3-AB98-3D8C932F82BD}",
                                                   error);
    ASSERT_NE(harness_, nullptr) << error;
    ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    // An add-in connected during the host's startup is told separately when startup is complete;
    // TearDown mirrors this with BeginShutdown ahead of the disconnect.
    ASSERT_EQ(harness_->StartupComplete(), S_OK);
  }
  void TearDown() override {
    if (harness_ != nullptr) {
      EXPECT_EQ(harness_->BeginShutdown(), S_OK);
      EXPECT_EQ(harness_->Disconnect(ext_dm_HostShutdown), S_OK);
    }
    harness_.reset();
    hosts_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // The result belongs to the caller, who must clear it when it holds a string. It starts as
  // VT_EMPTY, so a callback that fails without writing to it is caught where the type is checked.
  VARIANT Ask(const char16_t* callback, const char16_t* id, LONG folder) {
    QivPlat::Office::RibbonControl control;
    control.id = id;
    control.contextFolder = folder;
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(harness_->Callback(callback, control, {}, &result), S_OK) << AnsiStrOf(callback);
    return result;
  }
  static std::string AnsiStrOf(const char16_t* text) { return QivGuiBase::AnsiStr(QivGuiBase::WideStr(text)).GetStr(); }

  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::unique_ptr<QivPlat::Office::AddInHarness> harness_;
  LONG offers_ = 0;
};

TEST_F(MoveBoxInOutlook, TheMoveBoxStartsItsWindowAndAnswersItsFolderMenu) {
  const QivGuiBase::WideStr name(KroBase::GetMapiMoveClassName());
  EXPECT_NE(FindWindowW(name.GetStr(), nullptr), nullptr) << "the desktop client finds the sink by class";
  // A count of zero shows that the real factory answered, since a part still waiting would have
  // left this line.
  EXPECT_EQ(OutlookTraced("[OX][WAIT] MapiMoveFactory::CreateInstance"), 0u);
  EXPECT_EQ(OutlookTraced("[MOVE][WAIT] InitBoxes"), 0u) << "the boxes are loaded at the start, none waits";
  EXPECT_EQ(OutlookTraced("|MOVE|top level context not configured|"), 1u);
  std::u16string xml;
  ASSERT_EQ(harness_->CustomUI(u"Microsoft.Outlook.Explorer", xml), S_OK);
  EXPECT_NE(xml.find(u"idMso='ContextMenuFolder'"), std::u16string::npos);
  // A contacts folder does not qualify; a mail folder does, but no box is current yet.
  VARIANT contacts = Ask(u"GetVisible", u"Blink", 10);
  ASSERT_EQ(contacts.vt, VT_BOOL);
  EXPECT_EQ(contacts.boolVal, VARIANT_FALSE);
  // This refusal and the next both come back as VARIANT_FALSE; only the traced reason tells an
  // unsuitable folder from a missing current box.
  EXPECT_EQ(OutlookTraced("|MOVE| ERROR! |folder does not qualify as source|IPM.Contact|"), 1u);
  VARIANT mail = Ask(u"GetVisible", u"Blink", offers_);
  EXPECT_EQ(mail.boolVal, VARIANT_FALSE);
  EXPECT_EQ(OutlookTraced("|MOVE|current context not configured|"), 1u);
  VARIANT label = Ask(u"GetLabel", u"Blink", offers_);
  ASSERT_EQ(label.vt, VT_BSTR);
  // SysStringLen gives 0 for a null BSTR as well as for an empty one, so either form of "no label"
  // passes.
  EXPECT_EQ(SysStringLen(label.bstrVal), 0u);
  VariantClear(&label);
  VARIANT enabled = Ask(u"GetEnabled", u"Blink", offers_);
  // VARIANT_TRUE is -1, not 1, so the value is compared with the constant.
  EXPECT_EQ(enabled.boolVal, VARIANT_TRUE) << "only visibility depends on the folder";
}

}  // namespace
