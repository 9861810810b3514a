#include "qiv/etc/tp/source/tpoutlook/attachremove.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/office.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;
using QivTest::TraceLines;

class AttachmentRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    id_ = hosts_->AddMail(16, u"Report");
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    hosts_.reset();
    CoUninitialize();
  }
  // The removal on the inspector of the mail, on the hosts' thread; the status it left.
  LONG Remove() {
    hosts_->Inspect(id_);
    LONG status = S_FALSE;
    hosts_->Run([&] {
      IDispatch* outlook = hosts_->Application(Host::Outlook);
      IDispatch* inspector = nullptr;
      QivGuiBase::Invocation(outlook, 0x112, nullptr, 0, true, LOCALE_USER_DEFAULT).Call().Res(&inspector);
      ASSERT_NE(inspector, nullptr);
      QivGuiBase::AnsiStr error("kept");
      QivTP::OUTL_RemoveAttachments(status, error, inspector);
      EXPECT_EQ(QivTest::S(error), "kept");
      inspector->Release();
      outlook->Release();
    });
    return status;
  }
  static size_t CountTraced(const std::string& part) {
    size_t n = 0;
    for (const std::string& line : TraceLines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
  std::unique_ptr<Hosts> hosts_;
  std::string id_;
};

TEST_F(AttachmentRemoval, OnlyTheFiledAttachmentGoesWhileTheBodysOwnStay) {
  hosts_->AddAttachment(id_, u"offer.pdf", "%PDF-1.4", 1, false, false);
  hosts_->AddAttachment(id_, u"logo.png", "PNG", 1, true, false);
  hosts_->AddAttachment(id_, u"sheet", "OLE", 6, false, false);
  EXPECT_EQ(Remove(), 1);
  EXPECT_EQ(hosts_->Attachments(id_), (std::vector<std::u16string>{u"logo.png", u"sheet"}));
  EXPECT_EQ(CountTraced("RemoveAttachments[Outlook][1/3]: deleted type 1, size 8"), 1u);
  EXPECT_EQ(CountTraced("RemoveAttachments[Outlook][1/2]: skipped type 1, size 3, hidden"), 1u);
  EXPECT_EQ(CountTraced("RemoveAttachments[Outlook][2/2]: skipped type 6, size 3"), 1u);
  EXPECT_EQ(CountTraced("skipped"), 2u);
  // The mail was saved before anything was taken away.
  bool saved = false;
  for (const auto& call : hosts_->Calls()) saved = saved || (call.object == "Outlook.MailItem" && call.dispid == 0xF048);
  EXPECT_TRUE(saved);
}

TEST_F(AttachmentRemoval, EveryDeletableAttachmentGoesThoughEachDeletionMovesTheOthersDown) {
  for (const char16_t* name : {u"a.pdf", u"b.docx", u"c.txt"}) hosts_->AddAttachment(id_, name, "x", 1, false, false);
  EXPECT_GE(Remove(), 0);
  EXPECT_TRUE(hosts_->Attachments(id_).empty());
  EXPECT_EQ(CountTraced("deleted type 1"), 3u);
}

TEST_F(AttachmentRemoval, ALastAttachmentThatCannotBeDeletedLeavesTheStatusOne) {
  hosts_->AddAttachment(id_, u"a.pdf", "x", 1, false, false);
  hosts_->AddAttachment(id_, u"b.pdf", "x", 1, false, true);
  EXPECT_EQ(Remove(), 1);
  EXPECT_EQ(hosts_->Attachments(id_), (std::vector<std::u16string>{u"b.pdf"}));
}

TEST_F(AttachmentRemoval, AnExplorerRemovesThoseOfItsInlineResponseOnly) {
  hosts_->AddAttachment(id_, u"a.pdf", "x", 1, false, false);
  LONG status = S_FALSE;
  auto removeInExplorer = [&] {
    hosts_->Run([&] {
      IDispatch* outlook = hosts_->Application(Host::Outlook);
      IDispatch* explorer = nullptr;
      QivGuiBase::Invocation(outlook, 0x111, nullptr, 0, true, LOCALE_USER_DEFAULT).Call().Res(&explorer);
      ASSERT_NE(explorer, nullptr);
      QivGuiBase::AnsiStr error;
      QivTP::OUTL_RemoveAttachments(status, error, explorer);
      explorer->Release();
      outlook->Release();
    });
  };
  removeInExplorer();
  EXPECT_EQ(hosts_->Attachments(id_).size(), 1u) << "nothing is written inline";
  hosts_->RespondInline(id_);
  removeInExplorer();
  EXPECT_TRUE(hosts_->Attachments(id_).empty());
}

TEST_F(AttachmentRemoval, AnObjectThatIsNoWindowRemovesNothing) {
  hosts_->AddAttachment(id_, u"a.pdf", "x", 1, false, false);
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    LONG status = S_FALSE;
    QivGuiBase::AnsiStr error;
    QivTP::OUTL_RemoveAttachments(status, error, outlook);
    EXPECT_LT(status, 0);
    outlook->Release();
  });
  EXPECT_EQ(hosts_->Attachments(id_).size(), 1u);
}

}  // namespace
