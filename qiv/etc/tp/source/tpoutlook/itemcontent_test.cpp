#include "qiv/etc/tp/source/tpoutlook/itemcontent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/com.h"
#include "plat/office.h"
#include "plat/urlmon.h"
#include "qiv/etc/tp/source/tpoutlook/errorinfo.h"
#include "qiv/etc/tp/source/tpoutlook/itemexport.h"
#include "qiv/etc/tp/testing/traces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivPlat::Office::Host;
using QivPlat::Office::Hosts;
using QivTest::S;

TEST(ItemTypeFromExtension, OutlooksFormatsInAnyCase) {
  struct Case {
    const char* name;
    LONG type;
  };
  const Case cases[] = {{"/x/Mail.msg", 9}, {"/x/Card.VCF", 6}, {"a.vcs", 7}, {"b.IcS", 8},
                        {"/x/report.docx", 0}, {"/x/noextension", 0}, {"/x/msg", 0}, {"/x/a.msg.txt", 0}};
  for (const Case& c : cases) {
    LONG type = -1;
    bool isItem = true;
    EXPECT_EQ(QivTP::OUTL_ItemTypeFromExtension(QivGuiBase::File(c.name), type, isItem), c.type != 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(isItem, c.type != 0) << c.name;
  }
}

// What one export asks for: the context (the active explorer, or the inspector), the mode and the
// outputs of query mode.
struct Request {
  bool inspector = false;
  bool recipients = false;
  bool attachments = false;
  LONG index = -1;
  bool classic = true;
  bool cleanup = false;
  LONG* itemCount = nullptr;
  QivGuiBase::AnsiStr* itemName = nullptr;
  LONG* encryptedCount = nullptr;
  QivGuiBase::AnsiStr* encryptedName = nullptr;
};

class ItemContent : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    // The export folder sits one level down, so a name that escapes it lands in a folder of this
    // test's own, not in the shared temporary folder where other programs' files would be seen.
    outer_ = dir_;
    dir_ += "/mail";
    ASSERT_TRUE(std::filesystem::create_directory(dir_));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
  }
  void TearDown() override {
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    hosts_.reset();
    CoUninitialize();
    dir_ = outer_;
    TempFiles::TearDown();
  }

  std::string outer_;

  // Runs the export on the hosts' thread; the cleanup folder is Deleted Items.
  void Export(const Request& request, LONG& status, QivGuiBase::AnsiStr& error) {
    hosts_->Run([&] {
      IDispatch* outlook = hosts_->Application(Host::Outlook);
      IDispatch* context = nullptr;
      {
        QivGuiBase::Invocation call(outlook, request.inspector ? 0x112 : 0x111, nullptr, 0, true, LOCALE_USER_DEFAULT);
        call.Call().Res(&context);
      }
      ASSERT_NE(context, nullptr);
      IDispatch* space = nullptr;
      IDispatch* trash = nullptr;
      if (request.cleanup) {
        {
          QivGuiBase::Invocation call(outlook, 0x110, nullptr, 1, true, LOCALE_USER_DEFAULT);
          call.Arg(1, QivGuiBase::AnsiStr("MAPI")).Call().Res(&space);
        }
        QivGuiBase::Invocation call(space, 0x20B, nullptr, 1, true, LOCALE_USER_DEFAULT);
        call.Arg(1, 3L).Call().Res(&trash);
        ASSERT_NE(trash, nullptr);
      }
      QivTP::OUTL_Items(status, error, context, QivGuiBase::Directory(dir_.c_str()), request.recipients,
                        request.attachments, request.index, nullptr, request.classic, trash, request.itemCount,
                        request.itemName, request.encryptedCount, request.encryptedName, nullptr);
      for (IUnknown* o : std::initializer_list<IUnknown*>{trash, space, context, outlook})
        if (o != nullptr) o->Release();
    });
  }

  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  std::vector<std::string> Classic() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("classic")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  size_t CallsOf(const std::string& object, DISPID dispid) const {
    size_t n = 0;
    for (const auto& call : hosts_->Calls())
      if (call.object == object && call.dispid == dispid) ++n;
    return n;
  }
  static std::string Message(const char* subject, const char* flags = "00000000") {
    return std::string("Subject: ") + subject + "\r\nMessage-Class: IPM.Note\r\nSave-Type: 9\r\nSecurity-Flags: " + flags +
           "\r\n";
  }

  std::unique_ptr<Hosts> hosts_;
};

TEST_F(ItemContent, EqualSubjectsAreNumberedAndAnEmptySubjectUsesTheMessageClass) {
  hosts_->Select({hosts_->AddMail(6, u"Offer"), hosts_->AddMail(6, u"Offer"), hosts_->AddMail(6, u"")});
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(Request{}, status, error);
  EXPECT_GE(status, 0) << S(error);
  EXPECT_EQ(Classic(), (std::vector<std::string>{"IPM.Note.msg", "Offer [0001].msg", "Offer.msg"}));
  EXPECT_EQ(Read(Path("classic/Offer.msg")), Message("Offer"));
  EXPECT_EQ(Read(Path("classic/IPM.Note.msg")), Message(""));
  for (const char* name : {"[000].defs.json", "[001].defs.json", "[002].defs.json"}) EXPECT_TRUE(Exists(name)) << name;
  EXPECT_FALSE(Exists("errors.txt"));
}

TEST_F(ItemContent, AnInspectorsItemIsExportedAsNumberZeroWithItsContentAndItsFailureLeavesTheReason) {
  const std::string id = hosts_->AddMail(6, u"Opened");
  hosts_->Select({hosts_->AddMail(6, u"other"), id});
  hosts_->Inspect(id);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Request request;
  request.inspector = true;
  request.index = 1;
  Export(request, status, error);
  EXPECT_GE(status, 0) << S(error);
  EXPECT_TRUE(Exists("[000].defs.json"));
  EXPECT_FALSE(Exists("[001].defs.json"));
  EXPECT_EQ(Classic(), std::vector<std::string>{"Opened.msg"});
  std::filesystem::remove_all(Path("classic"));
  hosts_->Fail("Outlook.MailItem", 0x37, E_FAIL, u"The subject cannot be read.");
  Export(request, status, error);
  EXPECT_LT(status, 0);
  EXPECT_FALSE(Exists("classic"));
  // Outlook's message with its source, cleaned, a full stop and the zero byte.
  EXPECT_EQ(Read(Path("errors.txt")), std::string("Microsoft Outlook: The subject cannot be read.") + '\0');
}

TEST_F(ItemContent, AFailedClassicExportLeavesNoClassicFolderAndTheReasonInErrorsTxt) {
  hosts_->Select({hosts_->AddMail(6, u"first"), hosts_->AddMail(6, u"second")});
  hosts_->Fail("Outlook.MailItem", 0xF051, STG_E_MEDIUMFULL, u"The disk is full!");
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(Request{}, status, error);
  EXPECT_EQ(status, DISP_E_EXCEPTION) << "Outlook explains its failures in the exception";
  EXPECT_NE(S(error).find("The disk is full"), std::string::npos) << S(error);
  EXPECT_FALSE(Exists("classic"));
  const std::string text = S(QivTP::CleanMessageText(error, QivGuiBase::AnsiStr()));
  EXPECT_EQ(Read(Path("errors.txt")), text + std::string(".\0", 2));
  EXPECT_TRUE(Exists("[000].defs.json")) << "what was written before the failure stays";
  EXPECT_FALSE(Exists("[001].defs.json")) << "the export stops at the failing item";
}

TEST_F(ItemContent, AClassicFolderThatCannotBeMadeFailsTheExport) {
  hosts_->Select({hosts_->AddMail(6, u"first")});
  Put(Path("classic"), "a file in the way");
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(Request{}, status, error);
  EXPECT_LT(status, 0);
  EXPECT_EQ(S(error).rfind("Classic import directory creation failed", 0), 0u) << S(error);
  EXPECT_FALSE(Exists("[000].defs.json"));
  EXPECT_TRUE(Exists("errors.txt"));
}

TEST_F(ItemContent, AnEncryptedMailWithoutACleanupFolderIsSavedAsOutlookGivesIt) {
  const std::string id = hosts_->AddMail(6, u"Secret");
  hosts_->SetEncrypted(id, 1000);
  hosts_->Select({id});
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Export(Request{}, status, error);
  EXPECT_GE(status, 0) << S(error);
  EXPECT_EQ(Read(Path("classic/Secret.msg")), Message("Secret", "00000001"));
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF032), 0u) << "no copy";
}

TEST_F(ItemContent, AnEncryptedMailIsSavedThroughADecryptedCopyThatIsDeletedHard) {
  const std::string id = hosts_->AddMail(6, u"Secret");
  // The copy's first save and the first two attempts keep it encrypted; the third clears it.
  hosts_->SetEncrypted(id, 3);
  hosts_->Select({id});
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Request request;
  request.cleanup = true;
  Export(request, status, error);
  EXPECT_EQ(status, 0) << S(error);
  EXPECT_EQ(S(error), "");
  EXPECT_EQ(Read(Path("classic/Secret.msg")), Message("Secret"));
  EXPECT_EQ(CallsOf("Outlook.PropertyAccessor", 0xFAFC), 3u);
  EXPECT_EQ(hosts_->ItemsIn(6), std::vector<std::string>{id}) << "the copy is gone from the inbox";
  EXPECT_TRUE(hosts_->ItemsIn(3).empty()) << "and was never moved to Deleted Items";
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF034) + CallsOf("Outlook.MailItem", 0xF04A), 0u);
  std::unique_ptr<QivPlat::IMemoryMapiProp, void (*)(QivPlat::IMemoryMapiProp*)> original(
      hosts_->MapiObject(id), [](QivPlat::IMemoryMapiProp* p) { p->Release(); });
  EXPECT_EQ(original->SaveCount(), 0u) << "the original is never saved";
  EXPECT_FALSE(Exists("[000].defs.json")) << "a cleanup folder writes no JSON";
}

TEST_F(ItemContent, WithACleanupFolderAMailWithoutSecurityFlagsIsSavedAndAFailedReadOfThemFails) {
  const std::string plain = hosts_->AddMail(6, u"Plain");
  hosts_->Select({plain});
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Request request;
  request.cleanup = true;
  Export(request, status, error);
  EXPECT_GE(status, 0) << S(error);
  EXPECT_EQ(Read(Path("classic/Plain.msg")), Message("Plain"));
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF032), 0u);
  std::filesystem::remove_all(Path("classic"));
  const std::string secret = hosts_->AddMail(6, u"Secret");
  hosts_->SetEncrypted(secret, 0);
  hosts_->Select({secret});
  hosts_->Fail("Outlook.PropertyAccessor", 0xFAFB, E_FAIL, u"Reading refused");
  Export(request, status, error);
  EXPECT_LT(status, 0);
  EXPECT_NE(S(error).find("Reading refused"), std::string::npos) << S(error);
  EXPECT_FALSE(Exists("classic"));
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF032), 0u) << "nothing is copied";
}

TEST_F(ItemContent, AMailThatStaysEncryptedTakesTenAttemptsAndFiveWaitsAndItsCopyIsNeverSavedInTheCleanup) {
  const std::string id = hosts_->AddMail(6, u"Secret");
  hosts_->SetEncrypted(id, 1000);
  hosts_->Select({id});
  QivPlat::ManualClock::Install();
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Request request;
  request.cleanup = true;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Export(request, status, error);
    done = true;
  });
  // Five waits of 50 ms, before attempts 6 to 10: a wait begins once five, then six, ... attempts ran.
  for (size_t wait = 1; wait <= 5; ++wait) {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1)) << "wait " << wait;
    EXPECT_EQ(CallsOf("Outlook.PropertyAccessor", 0xFAFC), 4 + wait) << "wait " << wait;
    QivPlat::ManualClock::AdvanceMilliseconds(49);
    EXPECT_EQ(QivPlat::ManualClock::WaiterCount(), 1u) << "a wait lasts 50 ms";
    QivPlat::ManualClock::AdvanceMilliseconds(1);
  }
  unsigned moreWaits = 0;
  while (!done) {
    if (!QivPlat::ManualClock::WaitForWaiters(1, 20)) continue;
    ++moreWaits;
    QivPlat::ManualClock::AdvanceMilliseconds(50);
  }
  worker.join();
  EXPECT_EQ(moreWaits, 0u);
  EXPECT_EQ(status, E_PENDING);
  EXPECT_EQ(S(error).rfind("The item is still encrypted", 0), 0u) << S(error);
  EXPECT_EQ(CallsOf("Outlook.PropertyAccessor", 0xFAFC), 10u) << "ten attempts";
  // The copy's first save and one per attempt; nothing is stored once the cleanup begins.
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF048), 11u);
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF051), 0u) << "nothing saved as a file";
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF034) + CallsOf("Outlook.MailItem", 0xF04A), 0u);
  EXPECT_EQ(hosts_->ItemsIn(6), std::vector<std::string>{id});
  EXPECT_TRUE(hosts_->ItemsIn(3).empty());
  EXPECT_FALSE(Exists("classic"));
  EXPECT_EQ(Read(Path("errors.txt")).rfind("The item is still encrypted (", 0), 0u);
}

TEST_F(ItemContent, WithoutAHardDeleteTheCopyIsMovedToTheCleanupFolderAndDeletedUnsaved) {
  const std::string id = hosts_->AddMail(6, u"Secret");
  hosts_->SetEncrypted(id, 1);
  hosts_->Select({id});
  hosts_->Fail("Outlook.Folder", 0xF100, E_NOTIMPL, nullptr);
  QivTest::TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Request request;
  request.cleanup = true;
  Export(request, status, error);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(status, 0) << S(error);
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF034), 1u);
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF04A), 1u);
  // The copy's first save and the one of its single attempt, both before the move.
  EXPECT_EQ(CallsOf("Outlook.MailItem", 0xF048), 2u);
  const auto calls = hosts_->Calls();
  const auto move = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.dispid == 0xF034; });
  EXPECT_TRUE(std::none_of(move, calls.end(), [](const auto& c) { return c.dispid == 0xF048 || c.dispid == 0xFAFC; }));
  EXPECT_EQ(hosts_->ItemsIn(6), std::vector<std::string>{id});
  EXPECT_TRUE(hosts_->ItemsIn(3).empty()) << "deleted from Deleted Items";
  const auto& lines = QivTest::TraceLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("|OUTL|   security|hard delete failed|") != std::string::npos; }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("|OUTL|   security|moved copy|") != std::string::npos; }));
}

TEST_F(ItemContent, AttachmentsKeepTheirDisplayNameWithTheFilesExtensionAndRecipientsPersist) {
  const std::string id = hosts_->AddMail(6, u"With parts");
  hosts_->AddAttachment(id, u"Quarterly Report.docx", u"qr-final.PDF", "%PDF-1.4 body");
  // A mail's names come from outside: they never lead out of the folder.
  hosts_->AddAttachment(id, u"../../evil.txt", u"a.t/../../x", "hostile");
  hosts_->AddRecipient(id, u"Ann Example", u"ann@example.org", true);
  hosts_->AddRecipient(id, u"Bob", u"", false);
  hosts_->Inspect(id);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  Request attachments;
  attachments.inspector = true;
  attachments.attachments = true;
  Export(attachments, status, error);
  EXPECT_GE(status, 0) << S(error);
  const std::vector<std::string> saved = Classic();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], "Quarterly Report.PDF");
  EXPECT_EQ(Read(Path("classic/Quarterly Report.PDF")), "%PDF-1.4 body");
  EXPECT_EQ(Read(Path("classic/" + saved[1])), "hostile") << saved[1];
  for (const char* outside : {"evil.txt", "evil.x", "x", "classic/../evil.x"})
    EXPECT_FALSE(std::filesystem::exists(Path(outside)) || std::filesystem::exists(Path(std::string("../") + outside)))
        << outside;
  std::filesystem::remove_all(Path("classic"));
  Request recipients;
  recipients.inspector = true;
  recipients.recipients = true;
  Export(recipients, status, error);
  EXPECT_GE(status, 0) << S(error);
  EXPECT_EQ(Classic(), (std::vector<std::string>{"Ann Example.recipient", "Bob.recipient"}));
  const std::string kept = Read(Path("classic/Ann Example.recipient"));
  ASSERT_EQ(kept.size(), 16u + 30u);
  EXPECT_EQ(kept.substr(16), "Ann Example\r\nann@example.org\r\n");
  EXPECT_EQ(Read(Path("[001].defs.json")), "{\"propcount\":0,\"custcount\":0,\"namecount\":0,\"tags\":[]}")
      << "an unresolved recipient has no properties";
}

TEST_F(ItemContent, QueryModeCountsItemsAndEncryptedOnesWithTheFirstName) {
  const std::string a = hosts_->AddMail(6, u"plain");
  const std::string b = hosts_->AddMail(6, u"first secret");
  const std::string c = hosts_->AddMail(6, u"second secret");
  hosts_->SetEncrypted(b, 0);
  hosts_->SetEncrypted(c, 0);
  hosts_->Select({a, b, c});
  hosts_->Inspect(c);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  LONG items = -1, encrypted = -1;
  QivGuiBase::AnsiStr name("stale");
  Request query;
  query.itemCount = &items;
  query.encryptedCount = &encrypted;
  query.encryptedName = &name;
  Export(query, status, error);
  EXPECT_EQ(items, 3);
  EXPECT_EQ(encrypted, 2);
  EXPECT_EQ(S(name), "first secret");
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(Exists("classic")) << "query mode writes nothing";
  QivGuiBase::AnsiStr itemName;
  query.inspector = true;
  query.itemName = &itemName;
  Export(query, status, error);
  EXPECT_EQ(items, 1);
  EXPECT_EQ(encrypted, 1);
  EXPECT_EQ(S(itemName), "second secret");
  EXPECT_EQ(S(name), "second secret");
  // A failing security check is ignored.
  hosts_->Fail("Outlook.PropertyAccessor", 0xFAFB, E_FAIL, u"No access");
  query.inspector = false;
  query.itemName = nullptr;
  Export(query, status, error);
  EXPECT_EQ(items, 3);
  EXPECT_EQ(encrypted, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(S(error), "");
}

TEST_F(ItemContent, QueryModeStopsLookingMoreThan2048ItemsAfterAnEncryptedOne) {
  std::vector<std::string> ids;
  for (int i = 0; i < 2052; ++i) ids.push_back(hosts_->AddMail(6, u"m"));
  hosts_->SetEncrypted(ids[1], 0);
  hosts_->Select(ids);
  QivTest::TraceLines().clear();
  QivGuiTrace::TraceSetStrHandler(&QivTest::RecordTrace);
  LONG status = 1;
  QivGuiBase::AnsiStr error;
  LONG items = 0, encrypted = 0;
  Request query;
  query.itemCount = &items;
  query.encryptedCount = &encrypted;
  Export(query, status, error);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(items, 2052);
  EXPECT_EQ(encrypted, 1);
  EXPECT_EQ(CallsOf("Outlook.PropertyAccessor", 0xFAFB), 2u) << "the walk stops after the second item";
  const auto& lines = QivTest::TraceLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("|OUTL|   security|encryption found, skip checking 2050 more items|") != std::string::npos;
  }));
  // 2048 items after the encrypted one are all looked at.
  hosts_->ClearCalls();
  hosts_->Select(std::vector<std::string>(ids.begin() + 1, ids.begin() + 2050));
  Export(query, status, error);
  EXPECT_EQ(items, 2049);
  EXPECT_EQ(CallsOf("Outlook.PropertyAccessor", 0xFAFB), 2049u);
}

TEST_F(ItemContent, ItemNamesAndSecurityFlagsNameTheirFailures) {
  const std::string id = hosts_->AddMail(6, u"Named");
  hosts_->Inspect(id);
  hosts_->Run([&] {
    IDispatch* outlook = hosts_->Application(Host::Outlook);
    IDispatch* inspector = nullptr;
    {
      QivGuiBase::Invocation call(outlook, 0x112, nullptr, 0, true, LOCALE_USER_DEFAULT);
      call.Call().Res(&inspector);
    }
    IDispatch* item = nullptr;
    {
      QivGuiBase::Invocation call(inspector, 0x2102, nullptr, 0, true, LOCALE_USER_DEFAULT);
      call.Get(&item);
    }
    ASSERT_NE(item, nullptr);
    LONG status = 1;
    QivGuiBase::AnsiStr error("old"), display, file;
    QivTP::OUTL_GetItemNames(status, error, item, false, false, &display, &file);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(S(display), "Named");
    EXPECT_EQ(S(file), "x.msg");
    QivTP::OUTL_GetItemNames(status, error, nullptr, false, false, &display, nullptr);
    EXPECT_EQ(status, E_POINTER);
    EXPECT_EQ(S(display), "");
    EXPECT_FALSE(S(error).empty()) << "the system's text of E_POINTER";
    hosts_->Fail("Outlook.MailItem", 0x37, E_ACCESSDENIED, u"Access denied to the subject");
    QivTP::OUTL_GetItemNames(status, error, item, false, false, &display, &file);
    EXPECT_EQ(status, DISP_E_EXCEPTION) << "the file name that follows does not hide the failure";
    EXPECT_NE(S(error).find("Access denied to the subject"), std::string::npos) << S(error);
    EXPECT_EQ(S(display), "");
    LONG flags = -1;
    EXPECT_TRUE(QivTP::OUTL_GetSecurityFlags(status, error, item, flags) == false);
    EXPECT_EQ(flags, 0) << "a mail without security flags";
    EXPECT_LT(status, 0);
    EXPECT_TRUE(QivTP::OUTL_SetSecurityFlags(status, error, item, 5));
    EXPECT_EQ(S(error), "");
    EXPECT_TRUE(QivTP::OUTL_GetSecurityFlags(status, error, item, flags));
    EXPECT_EQ(flags, 5);
    for (IUnknown* o : std::initializer_list<IUnknown*>{item, inspector, outlook}) o->Release();
  });
}

}  // namespace
