// Filing mails of the stand-in Outlook, with the test as the desktop client's move worker: each mail
// is recorded beside its data file, saved as a message file that msgconvert reads, handed over by a
// rename that never replaces a file, and deleted in Outlook with its files once it came back done.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "clients/common/testing/tracelines.h"
#include "clients/office/mailbox/mapimove.h"
#include "plat/addin.h"
#include "plat/hostpath.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

const bool g_filingPlaces = (plattest::PrivatePlaces(), true);

size_t FlTraced(const std::string& part) { return cxtest::CountTraceLines(part); }

// The host's path of a path of the layer.
std::string FlHost(const AnsiStr& path) { return QivTest::ResolvedHostPath(path.GetStr()); }

std::string FlRead(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

VARIANT FlText(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

IDispatch* FlGet(IDispatch* object, DISPID id, std::vector<VARIANT> arguments) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr,
                                    nullptr);
  for (VARIANT& v : arguments) VariantClear(&v);
  if (FAILED(hr) || result.vt != VT_DISPATCH) return nullptr;
  return result.pdispVal;
}

class FlObject final : public MapiMove {};

const char kFlHref[] = "https://filing.example.test/";
const char kFlUser[] = "anna";

class MoveFiling : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_filingPlaces);
    cxtest::ClearTraceLines();
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    hosts_->WriteMessageFiles(true);
    box_ = hosts_->AddMailFolder(6, u"Offers");
    stash_ = hosts_->AddMailFolder(box_, u"\u2192 Filing");
    ASSERT_NE(stash_, 0);
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Outlook);
      move_ = new FlObject;
      ASSERT_TRUE(SUCCEEDED(static_cast<IDTExtensibility2*>(move_)->OnConnection(application, ext_cm_AfterStartup,
                                                                                   nullptr, nullptr)));
      application->Release();
    });
    context_.Initialize(AnsiStr(kFlHref), AnsiStr(kFlUser));
    AnsiStr reason;
    unsigned position = 0;
    ASSERT_TRUE(context_.Prepare(reason, AnsiStr("EF-box"), AnsiStr("S1"), position, AnsiStr("Offers")))
        << reason.GetStr();
    record_ = &context_.folders[position];
    dir_ = FlHost(record_->stateDirectory.GetName());
    Monitoring::MonTransaction::Init();
  }
  void TearDown() override {
    if (hosts_ != nullptr)
      hosts_->Run([&] {
        static_cast<IDTExtensibility2*>(move_)->OnDisconnection(ext_dm_UserClosed, nullptr);
        static_cast<IDTExtensibility2*>(move_)->Release();
      });
    std::error_code ignored;
    std::filesystem::remove_all(FlHost(context_.dataDirectory.GetName()), ignored);
    hosts_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // The mail of that entry id, as the add-in finds it through the namespace; a reference.
  IDispatch* Mail(const std::string& entryId) {
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* space = FlGet(application, 0x110, {FlText(u"MAPI")});
    application->Release();
    const std::u16string id(entryId.begin(), entryId.end());
    IDispatch* item = FlGet(space, 0x2109, {FlText(id.c_str())});
    space->Release();
    return item;
  }
  // A mail in the stash folder recorded; the entry id recorded.
  bool Seen(const std::string& entryId, int32_t index, AnsiStr& recorded) {
    bool result = false;
    hosts_->Run([&] {
      IDispatch* mail = Mail(entryId);
      ASSERT_NE(mail, nullptr);
      const Monitoring::MonTransaction transaction(0, context_.context, nullptr);
      result = move_->SeenItem(transaction, *record_, mail, index, recorded);
      mail->Release();
    });
    return result;
  }
  bool Save(const std::string& entryId, const std::string& stateFile) {
    AnsiStr error;
    QivGuiBase::KVMap item;
    EXPECT_TRUE(ReadDicFile(error, record_->stateDirectory, AnsiStr(stateFile.c_str()), item)) << error.GetStr();
    bool result = false;
    hosts_->Run([&] {
      IDispatch* mail = Mail(entryId);
      ASSERT_NE(mail, nullptr);
      const Monitoring::MonTransaction transaction(0, context_.context, nullptr);
      result = move_->SaveItem(transaction, *record_, mail, item);
      mail->Release();
    });
    return result;
  }
  bool Drop(const std::string& entryId, const std::string& stateFile) {
    AnsiStr error;
    QivGuiBase::KVMap item;
    EXPECT_TRUE(ReadDicFile(error, record_->stateDirectory, AnsiStr(stateFile.c_str()), item)) << error.GetStr();
    bool result = false;
    hosts_->Run([&] {
      IDispatch* mail = Mail(entryId);
      ASSERT_NE(mail, nullptr);
      const Monitoring::MonTransaction transaction(0, context_.context, nullptr);
      result = move_->DropItem(transaction, *record_, mail, item, AnsiStr(stateFile.c_str()));
      mail->Release();
      if (result) result = record_->DropServerState(error, AnsiStr(stateFile.c_str()), item);
    });
    return result;
  }
  bool Has(const std::string& name) { return std::filesystem::exists(dir_ / name); }
  size_t Files() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) n += entry.path().filename() != "this.folder";
    return n;
  }
  // The move worker's hand-back: ".meta" renamed to ".done", never over an existing file.
  void Store(const std::string& data) {
    ASSERT_EQ(std::rename((dir_ / (data + ".meta")).c_str(), (dir_ / (data + ".done")).c_str()), 0);
  }

  std::unique_ptr<Hosts> hosts_;
  LONG box_ = 0;
  LONG stash_ = 0;
  FlObject* move_ = nullptr;
  BoxContext context_;
  BoxFolder* record_ = nullptr;
  std::filesystem::path dir_;
};

TEST_F(MoveFiling, AMailIsRecordedUnderItsSubjectAndASecondOfThatSubjectIsNumbered) {
  const std::string first = hosts_->AddMail(stash_, u"Offer 2024");
  const std::string second = hosts_->AddMail(stash_, u"Offer 2024");
  AnsiStr id;
  ASSERT_TRUE(Seen(first, 2, id));
  EXPECT_EQ(std::string(id.GetStr()), first);
  ASSERT_TRUE(Seen(second, 1, id));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "{Offer 2024}.msg"), 0u) << "recorded, not saved yet";
  EXPECT_TRUE(Has("{Offer 2024} [0001].msg"));
  EXPECT_TRUE(Has("{Offer 2024} [0001].msg.save"));
  EXPECT_EQ(FlRead(dir_ / "{Offer 2024}.msg.save"),
            "\xEF\xBB\xBF{\"name\":\"Offer 2024\",\"data\":\"{Offer 2024}.msg\",\"entryId\":\"" + first + "\"}");
  EXPECT_EQ(FlTraced("|MOVE| <seen> |0002|Offer 2024|"), 1u);
}

TEST_F(MoveFiling, ALongSubjectNamesTheFileByItsFirstTwentyCharactersAndAMissingOneByBraces) {
  const std::u16string thirty = u"Quarterly offer \u00fcber 2024 abcd";  // 30 characters, one of two bytes
  ASSERT_EQ(thirty.size(), 30u);
  const std::string longMail = hosts_->AddMail(stash_, thirty);
  const std::string bare = hosts_->AddMail(stash_, u"");
  AnsiStr id;
  ASSERT_TRUE(Seen(longMail, 1, id));
  ASSERT_TRUE(Seen(bare, 2, id));
  const std::string twenty = "{Quarterly offer \xC3\xBC" "ber}.msg";
  ASSERT_TRUE(Has(twenty)) << "the first 20 characters";
  EXPECT_NE(FlRead(dir_ / (twenty + ".save")).find("\"name\":\"Quarterly offer \\u00fcber 2024 abcd\""), std::string::npos)
      << FlRead(dir_ / (twenty + ".save"));
  EXPECT_TRUE(Has("{}.msg"));
  EXPECT_TRUE(Has("{}.msg.save"));
}

TEST_F(MoveFiling, AMailWithoutEntryIdIsRecordedNowhere) {
  const std::string mail = hosts_->AddMail(stash_, u"No id");
  hosts_->Fail("Outlook.MailItem", 0xF01E, E_FAIL, u"The item has no id.");
  AnsiStr id;
  EXPECT_FALSE(Seen(mail, 1, id));
  EXPECT_EQ(Files(), 0u);
  EXPECT_EQ(FlTraced("|MOVE| ERROR! | <seen> |0001|no id after move||The item has no id."), 1u);
  EXPECT_EQ(hosts_->FolderOf(mail), stash_) << "it stays in the stash folder";
}

TEST_F(MoveFiling, ASavedMailIsHandedOverAsAMessageFileThatMsgconvertReads) {
  const std::string mail = hosts_->AddMail(stash_, u"Offer 2024");
  AnsiStr id;
  ASSERT_TRUE(Seen(mail, 1, id));
  ASSERT_TRUE(Save(mail, "{Offer 2024}.msg.save"));
  EXPECT_FALSE(Has("{Offer 2024}.msg.save"));
  ASSERT_TRUE(Has("{Offer 2024}.msg.meta"));
  // msgconvert writes the mail beside where it runs.
  char pattern[] = "/tmp/qiv-msgconvert-XXXXXX";
  const std::string out = mkdtemp(pattern);
  const std::string command = "cd '" + out + "' && msgconvert '" + (dir_ / "{Offer 2024}.msg").string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
  ASSERT_EQ(WEXITSTATUS(pclose(pipe)), 0) << said;
  const std::string eml = FlRead(std::filesystem::path(out) / "{Offer 2024}.eml");
  EXPECT_NE(eml.find("Subject: Offer 2024"), std::string::npos) << eml;
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);
}

TEST_F(MoveFiling, TheHandOverNeverReplacesAMetaFile) {
  const std::string mail = hosts_->AddMail(stash_, u"Offer 2024");
  AnsiStr id;
  ASSERT_TRUE(Seen(mail, 1, id));
  std::ofstream(dir_ / "{Offer 2024}.msg.meta", std::ios::binary) << "the worker's";
  EXPECT_FALSE(Save(mail, "{Offer 2024}.msg.save"));
  EXPECT_EQ(FlRead(dir_ / "{Offer 2024}.msg.meta"), "the worker's");
  EXPECT_TRUE(Has("{Offer 2024}.msg.save")) << "saved again in a later cycle";
  EXPECT_EQ(FlTraced("|MOVE| ERROR! |failed to rename"), 1u);
}

TEST_F(MoveFiling, AStoredMailIsDeletedWithItsFilesAndAFailedDeleteKeepsThem) {
  const std::string kept = hosts_->AddMail(stash_, u"Kept");
  const std::string gone = hosts_->AddMail(stash_, u"Gone");
  AnsiStr id;
  ASSERT_TRUE(Seen(kept, 2, id));
  ASSERT_TRUE(Seen(gone, 1, id));
  ASSERT_TRUE(Save(kept, "{Kept}.msg.save"));
  ASSERT_TRUE(Save(gone, "{Gone}.msg.save"));
  Store("{Kept}.msg");
  Store("{Gone}.msg");
  ASSERT_TRUE(Drop(gone, "{Gone}.msg.done"));
  EXPECT_NE(hosts_->FolderOf(gone), stash_);
  EXPECT_FALSE(Has("{Gone}.msg"));
  EXPECT_FALSE(Has("{Gone}.msg.done"));
  hosts_->Fail("Outlook.MailItem", 0xF04A, E_FAIL, u"The item cannot be deleted.");
  EXPECT_FALSE(Drop(kept, "{Kept}.msg.done"));
  EXPECT_EQ(hosts_->FolderOf(kept), stash_);
  EXPECT_TRUE(Has("{Kept}.msg"));
  EXPECT_TRUE(Has("{Kept}.msg.done"));
  EXPECT_EQ(FlTraced("|MOVE| ERROR! |failed to drop leaf {Kept}.msg.done"), 1u);
  EXPECT_EQ(FlTraced(std::string("|MOVE|known id|") + kept + "|"), 1u);
}

}  // namespace
