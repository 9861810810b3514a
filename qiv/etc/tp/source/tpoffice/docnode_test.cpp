// The add-in server's Outlook node, part and property requests in the stand-in Outlook.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivPlat::Office::Host;
using tpoffice::Recorder;
using tpoffice::S;

std::vector<std::string> Keys(const KVMap& map) {
  std::vector<std::string> out;
  QivGuiBase::Array<AnsiStr> keys = map.GetKeys();
  for (unsigned i = 0; i < keys.GetCount(); ++i) out.push_back(S(keys[static_cast<int>(i)]));
  return out;
}

class OutlookNodes : public tpoffice::HostsFixture {
 protected:
  void SetUp() override {
    HostsFixture::SetUp();
    char pattern[] = "/tmp/docnode-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    HostsFixture::TearDown();
    std::filesystem::remove_all(folder_);
  }
  Recorder* Outlook() {
    Recorder* server = Load(Host::Outlook);
    EXPECT_NE(server, nullptr);
    if (server != nullptr) {
      EXPECT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    }
    return server;
  }
  bool Has(const std::string& name) const { return std::filesystem::exists(folder_ + "/" + name); }
  std::string folder_;
};

TEST_F(OutlookNodes, AnItemMadeWithoutTypeHasOnlyItsEntryIdAFolderBothKeys) {
  Recorder* server = Outlook();
  ASSERT_NE(server, nullptr);
  KVMap itemKeys;
  KVMap folderKeys;
  AnsiStr error("stale");
  OnHosts([&] {
    IDispatch* inbox = nullptr;
    ASSERT_TRUE(server->GetSpecificDocumentNode(&inbox, error, KVMap(), false, 6)) << S(error);
    server->CreateDocumentNode(inbox, error, true, "", itemKeys, 0);
    EXPECT_EQ(S(error), "");
    server->CreateDocumentNode(inbox, error, false, "Filed", folderKeys, 0);
    EXPECT_EQ(S(error), "");
    inbox->Release();
  });
  EXPECT_EQ(Keys(itemKeys), std::vector<std::string>{"entryId"});
  EXPECT_EQ(Keys(folderKeys), (std::vector<std::string>{"entryId", "storeId"}));
  const std::string entry = S(itemKeys.Get("entryId").GetStr());
  const std::vector<std::string> inbox = hosts_->ItemsIn(6);
  EXPECT_NE(std::find(inbox.begin(), inbox.end(), entry), inbox.end());
  // The item was added without an argument: the collection's default type.
  bool bare = false;
  for (const auto& call : CallsOf("Outlook.Items"))
    if (call.dispid == 95) bare = call.arguments.size() == 1 && call.arguments[0] == "empty";
  EXPECT_TRUE(bare);

  // The keys find both again; deleted, the folder goes to Deleted Items as Outlook's do, and from
  // there it is not found any more; the item is in Deleted Items.
  OnHosts([&] {
    IDispatch* node = nullptr;
    ASSERT_TRUE(server->GetSpecificDocumentNode(&node, error, folderKeys, false, 0)) << S(error);
    server->RemoveDocumentNode(node, error, false);
    EXPECT_EQ(S(error), "");
    node->Release();
    ASSERT_TRUE(server->GetSpecificDocumentNode(&node, error, folderKeys, false, 0)) << S(error);
    server->RemoveDocumentNode(node, error, false);
    EXPECT_EQ(S(error), "");
    node->Release();
    EXPECT_FALSE(server->GetSpecificDocumentNode(&node, error, folderKeys, false, 0));
    EXPECT_NE(S(error), "");
    ASSERT_TRUE(server->GetSpecificDocumentNode(&node, error, itemKeys, true, 0)) << S(error);
    server->RemoveDocumentNode(node, error, true);
    EXPECT_EQ(S(error), "");
    node->Release();
  });
  const std::vector<std::string> deleted = hosts_->ItemsIn(3);
  EXPECT_NE(std::find(deleted.begin(), deleted.end(), entry), deleted.end());
}

TEST_F(OutlookNodes, AFailingAddLeavesItsMessageAndNoKeys) {
  Recorder* server = Outlook();
  ASSERT_NE(server, nullptr);
  hosts_->Fail("Outlook.Folders", 95, E_FAIL, u"The folder cannot be made here.");
  KVMap keys;
  keys.Set("entryId", Val("old"));
  AnsiStr error;
  OnHosts([&] {
    IDispatch* inbox = nullptr;
    ASSERT_TRUE(server->GetSpecificDocumentNode(&inbox, error, KVMap(), false, 6));
    server->CreateDocumentNode(inbox, error, false, "Filed", keys, 7);
    inbox->Release();
  });
  EXPECT_NE(S(error).find("The folder cannot be made here"), std::string::npos) << S(error);
  EXPECT_TRUE(Keys(keys).empty());
}

TEST_F(OutlookNodes, WordMakesNoNodeAndLeavesTheKeysEmpty) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  hosts_->ClearCalls();
  KVMap keys;
  keys.Set("entryId", Val("old"));
  AnsiStr error("stale");
  OnHosts([&] { server->CreateDocumentNode(server->GetApplication(), error, true, "IPM.Note", keys, 0); });
  EXPECT_TRUE(Keys(keys).empty());
  EXPECT_EQ(S(error), "");
  EXPECT_TRUE(hosts_->Calls().empty());
}

TEST_F(OutlookNodes, TheExplorersContextIsCountedWithoutWritingAnything) {
  const std::string first = hosts_->AddMail(6, u"first");
  const std::string second = hosts_->AddMail(6, u"second");
  hosts_->SetEncrypted(second, 0);
  hosts_->Select({first, second});
  Recorder* server = Outlook();
  ASSERT_NE(server, nullptr);
  unsigned items = 9, encrypted = 9, recipients = 9, attachments = 9, format = 9;
  AnsiStr itemName, encryptedName("stale");
  AnsiStr error;
  OnHosts([&] {
    IDispatch* explorer = nullptr;
    ASSERT_TRUE(server->GetActiveDocumentNode(&explorer, false));
    server->GetContextDesc(explorer, error, items, &itemName, encrypted, &encryptedName, recipients, nullptr,
                           attachments, nullptr, format);
    explorer->Release();
  });
  EXPECT_EQ(items, 2u) << S(error);
  EXPECT_EQ(encrypted, 1u);
  EXPECT_EQ(S(encryptedName), "second");
  // The explorer's recipients and attachments are those of its inline response, which it has not.
  EXPECT_EQ(recipients, 0u);
  EXPECT_EQ(attachments, 0u);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(OutlookNodes, AnInspectorsItemIsCountedWithItsRecipientsAndAttachments) {
  const std::string mail = hosts_->AddMail(6, u"offer");
  hosts_->AddRecipient(mail, u"Ann", u"ann@example.com", true);
  hosts_->AddRecipient(mail, u"Bob", u"bob@example.com", false);
  hosts_->AddAttachment(mail, u"terms", u"terms.txt", "text");
  hosts_->Inspect(mail);
  Recorder* server = Outlook();
  ASSERT_NE(server, nullptr);
  unsigned items = 9, recipients = 9, attachments = 9, format = 9;
  unsigned itemItems = 9, itemRecipients = 9, itemAttachments = 9, itemFormat = 9;
  AnsiStr error;
  OnHosts([&] {
    IDispatch* inspector = nullptr;
    ASSERT_TRUE(server->GetActiveDocumentNode(&inspector, true));
    server->GetItemCounts(inspector, error, items, recipients, attachments, format);
    inspector->Release();
    KVMap keys;
    keys.Set("entryId", Val(mail.c_str()));
    IDispatch* item = nullptr;
    ASSERT_TRUE(server->GetSpecificDocumentNode(&item, error, keys, true, 0)) << S(error);
    server->GetItemCounts(item, error, itemItems, itemRecipients, itemAttachments, itemFormat);
    item->Release();
  });
  EXPECT_EQ(items, 1u) << S(error);
  EXPECT_EQ(recipients, 2u);
  EXPECT_EQ(attachments, 1u);
  // The item itself counts the same.
  EXPECT_EQ(itemItems, 1u);
  EXPECT_EQ(itemRecipients, 2u);
  EXPECT_EQ(itemAttachments, 1u);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(OutlookNodes, PartsAndPropertyFilesOfTheSelectionGoIntoTheTarget) {
  hosts_->Select({hosts_->AddMail(6, u"first")});
  Recorder* server = Outlook();
  ASSERT_NE(server, nullptr);
  AnsiStr error;
  const QivGuiBase::Directory target(AnsiStr(folder_.c_str()));
  OnHosts([&] {
    IDispatch* explorer = nullptr;
    ASSERT_TRUE(server->GetActiveDocumentNode(&explorer, false));
    server->SavePropertyDefs(explorer, error, target, false, false, -1);
    EXPECT_TRUE(Has("[000].defs.json")) << S(error);
    server->SavePropertyVals(explorer, error, target, false, false, -1, "[55]");
    EXPECT_TRUE(Has("[000].vals.json")) << S(error);
    server->SaveDocumentPart(explorer, error, target, false, false, -1);
    EXPECT_TRUE(Has("classic")) << S(error);
    explorer->Release();
  });
}

TEST_F(OutlookNodes, AnItemsPropertiesAreComparedThenChanged) {
  const std::string id = hosts_->AddMail(6, u"Offer");
  Recorder* server = Outlook();
  ASSERT_NE(server, nullptr);
  KVMap wanted;
  wanted.Set("M0037001F", Val("Counter-offer"));
  const QivGuiBase::Directory target(AnsiStr(folder_.c_str()));
  OnHosts([&] {
    KVMap keys;
    keys.Set("entryId", Val(id.c_str()));
    IDispatch* item = nullptr;
    AnsiStr error;
    ASSERT_TRUE(server->GetSpecificDocumentNode(&item, error, keys, true, 0)) << S(error);
    KVMap current;
    EXPECT_EQ(server->CompareNodeProperties(item, error, target, true, wanted, current), 1u) << S(error);
    EXPECT_EQ(S(current.Get("M0037001F").GetStr()), "Offer");
    EXPECT_EQ(server->ModifyNodeProperties(item, error, target, false, wanted), 1u) << S(error);
    KVMap after;
    EXPECT_EQ(server->CompareNodeProperties(item, error, target, false, wanted, after), 0u) << S(error);
    item->Release();
  });
}

}  // namespace
