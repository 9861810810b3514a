// The contact-sync object in the stand-in Outlook builds each context's folder tree from the state
// the add-in left in "dc": the nodes whose folders are found get their sinks, the others give their
// slot to the next; a root that left its namespace folder's place makes the context forget its state.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/contacts/contactsynctesting.h"
#include "clients/office/contacts/mapisync.h"
#include "plat/hostpath.h"
#include "plat/office.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

const bool g_accessPlaces = (plattest::PrivatePlaces(), true);

std::mutex g_accessLock;
std::vector<std::string> g_accessLines;
bool AccessRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_accessLock);
  g_accessLines.emplace_back(line);
  return true;
}
size_t AccessTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_accessLock);
  size_t n = 0;
  for (const std::string& l : g_accessLines) n += l.find(part) != std::string::npos;
  return n;
}

std::string AccessUtf8(const std::u16string& text) { return std::string(QivGuiBase::AnsiStr(QivGuiBase::WideStr(text.c_str())).GetStr()); }

std::string AccessHostPath(const Directory& dir) { return QivTest::ResolvedHostPath(dir.GetName().GetStr()); }

constexpr const char* kAccessHref = "https://srv.example.test/";
constexpr const char* kAccessUser = "anna";

class ContactFolderTree : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_accessLock);
      g_accessLines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(&AccessRecord);
    QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(kAccessHref), AnsiStr(kAccessUser));
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr(kAccessUser)));
    key.Reduce();
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr(kAccessHref)));
    state_ = KroBase::GetCXDataDir(AnsiStr("sync"), AnsiStr(kAccessHref), AnsiStr(kAccessUser));
    name_ = std::string(KroBase::MakeDomainKey(AnsiStr(kAccessHref)).GetStr()) + "[" +
            KroBase::MakeObjectKey(AnsiStr(kAccessUser)).GetStr() + "]";
    ASSERT_TRUE(MapiSync::RegisterSink());
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    space_ = hosts_->AddFolder(10, std::u16string(QivGuiBase::WideStr(AnsiStr(name_.c_str())).GetStr()));
    root_ = hosts_->AddFolder(space_, u"Kontakte");
    one_ = hosts_->AddFolder(root_, u"N1");
    two_ = hosts_->AddFolder(root_, u"N2");
    contact_ = hosts_->AddContact(two_, u"Bert", u"abc", u"");
  }
  void TearDown() override {
    EndContactSyncTest(hosts_, sync_, state_);
  }
  // The state "this.folder" in dc (below the root's dc for an address book named sub).
  void FolderState(const char* sub, LONG folder, const char* hint) {
    KVMap dic;
    dic.Set(AnsiStr("entryId"), Val(AnsiStr(AccessUtf8(Hosts::FolderEntryId(folder)).c_str())));
    dic.Set(AnsiStr("storeId"), Val(AnsiStr(AccessUtf8(Hosts::StoreId()).c_str())));
    dic.Set(AnsiStr("hint"), Val(hint));
    Directory dc(state_, AnsiStr("dc"));
    if (sub != nullptr) dc = Directory(dc, AnsiStr(sub));
    AnsiStr error;
    ASSERT_TRUE(MapiFolder::KeepDic(error, dc, AnsiStr("this.folder"), dic).GetName().IsValid()) << error.GetStr();
  }
  void Start() {
    hosts_->Run([&] {
      sync_ = new MapiSync;
      IDispatch* application = hosts_->Application(Host::Outlook);
      auto* addIn = static_cast<IDTExtensibility2*>(sync_);
      EXPECT_EQ(addIn->OnConnection(application, ext_cm_Startup, nullptr, nullptr), S_OK);
      EXPECT_EQ(addIn->OnStartupComplete(nullptr), S_OK);
      application->Release();
    });
  }

  Directory state_;
  std::string name_;
  std::unique_ptr<Hosts> hosts_;
  MapiSync* sync_ = nullptr;
  LONG space_ = 0, root_ = 0, one_ = 0, two_ = 0;
  std::string contact_;
};

TEST_F(ContactFolderTree, TheTreeIsBuiltFromDcAndEachFoundFolderGetsItsSinks) {
  FolderState(nullptr, root_, "Kontakte");
  FolderState("A-gone", 0xFE, "A-gone");  // its folder does not exist: the slot goes to the next
  FolderState("N2", two_, "N2");
  ASSERT_TRUE(Directory(Directory(state_, AnsiStr("dc")), AnsiStr("B-new")).Create(true, false));  // not made yet
  Start();
  ASSERT_EQ(sync_->GetContexts().size(), 1u);
  ContactContext& context = sync_->GetContexts()[0];
  EXPECT_STREQ(context.GetName().GetStr(), name_.c_str());
  MapiFolder& root = context.GetRootNode();
  EXPECT_TRUE(root.parent);
  EXPECT_STREQ(root.name.GetStr(), "ds");
  EXPECT_EQ(AccessUtf8(Hosts::FolderEntryId(root_)), root.identity.entryId.GetStr());
  EXPECT_NE(root.folderSink, nullptr);
  EXPECT_NE(root.itemListSink, nullptr);
  ASSERT_EQ(context.GetFolderTable().size(), 1u);
  MapiFolder& book = context.GetFolderTable()[0];
  EXPECT_FALSE(book.parent);
  EXPECT_STREQ(book.name.GetStr(), "N2");
  EXPECT_EQ(std::string(book.dc.GetName().GetStr()), std::string(root.dc.GetName().GetStr()) + "\\N2");
  EXPECT_EQ(AccessUtf8(Hosts::FolderEntryId(two_)), book.identity.entryId.GetStr());
  EXPECT_EQ(AccessTraced("|SYMA|           |folder object became inaccessible|"), 1u);
  EXPECT_EQ(AccessTraced("|SYMA|           |child   |hint {N2}|"), 1u);
  EXPECT_EQ(AccessTraced("|SYMA|           |parent  |hint {Kontakte}|context " + name_ + "|depth 2|"), 1u);

  // The sinks are live: the contact cannot be dragged out of its address book, and the user's
  // deletion of it is recorded for the local pass.
  EXPECT_FALSE(hosts_->UserMoveItem(contact_, 10));
  EXPECT_TRUE(hosts_->UserMoveItem(contact_, 3));
  hosts_->Run([&] {
    MapiFolder::ListArrivals arrivals;
    MapiFolder::ListRemovals removals;
    bool changed = false;
    EXPECT_TRUE(book.TakeEvents(arrivals, removals, changed));
    EXPECT_EQ(removals.trashed.size(), 1u);
  });

  // A copy of a node shares its sinks and keeps a pending collision check.
  hosts_->Run([&] {
    book.raceCheckRequired = true;
    book.checkCount = 5;
    MapiFolder copy;
    copy = book;
    EXPECT_EQ(copy.folderSink, book.folderSink);
    EXPECT_TRUE(copy.raceCheckRequired);
    EXPECT_EQ(copy.checkCount, 5);
  });
  // Letting go unadvises every node: nothing reaches the old sinks any more.
  hosts_->Run([&] { EXPECT_EQ(context.Disconnect(), S_OK); });
  EXPECT_EQ(context.GetFolderTable()[0].folderSink, nullptr);
  EXPECT_TRUE(hosts_->UserMoveFolder(two_, 10));
}

TEST_F(ContactFolderTree, ARootWhoseNamespaceFolderWentToDeletedItemsMakesTheContextForgetItsState) {
  FolderState(nullptr, root_, "Kontakte");
  FolderState("N1", one_, "N1");
  Start();
  ASSERT_EQ(sync_->GetContexts().size(), 1u);
  ContactContext& context = sync_->GetContexts()[0];
  // The namespace folder has no sink of its own: the user may delete it.
  EXPECT_TRUE(hosts_->UserMoveFolder(space_, 3));
  bool accessed = true;
  IDispatch* folder = reinterpret_cast<IDispatch*>(1);
  hosts_->Run([&] { accessed = sync_->AccessFolderNode(context, context.GetRootNode(), folder); });
  EXPECT_FALSE(accessed);
  EXPECT_EQ(folder, nullptr);
  EXPECT_EQ(AccessTraced("|SYMA|~          |in trash|context " + name_ + "|"), 1u);
  EXPECT_TRUE(context.IsDormant());
  EXPECT_FALSE(Directory(state_, AnsiStr("dc")).ExistsAsDirectory());
  EXPECT_EQ(context.GetRootNode().folderSink, nullptr);
}

TEST_F(ContactFolderTree, ARootMovedOutOfItsNamespaceFolderOrAnUnreadableStateGivesNoFolder) {
  FolderState(nullptr, root_, "Kontakte");
  Start();
  ASSERT_EQ(sync_->GetContexts().size(), 1u);
  ContactContext& context = sync_->GetContexts()[0];
  // Contact sync's own move of the root (its sinks let go first).
  hosts_->Run([&] { context.Disconnect(); });
  EXPECT_TRUE(hosts_->UserMoveFolder(root_, 10));
  bool accessed = true;
  IDispatch* folder = nullptr;
  hosts_->Run([&] { accessed = sync_->AccessFolderNode(context, context.GetRootNode(), folder); });
  EXPECT_FALSE(accessed);
  EXPECT_EQ(AccessTraced("|SYMA|~          |moved to|external {Contacts}|"), 1u);
  EXPECT_TRUE(context.IsDormant());

  // A state that is no dictionary is reported and gives no folder; a node without state says nothing.
  ASSERT_TRUE(Directory(state_, AnsiStr("dc")).Create(true, false));
  FILE* out = fopen((AccessHostPath(state_) + "/dc/this.folder").c_str(), "wb");
  ASSERT_NE(out, nullptr);
  fputs("[]", out);
  fclose(out);
  hosts_->Run([&] { accessed = sync_->AccessFolderNode(context, context.GetRootNode(), folder); });
  EXPECT_FALSE(accessed);
  EXPECT_EQ(AccessTraced("|SYMA|           |folder state became unreadable|[VAL_VEC] seen, [VAL_DIC] expected"), 1u);
  MapiFolder empty;
  empty.Initialize(false, Directory(state_, AnsiStr("x")), Directory(state_, AnsiStr("none")), Directory(), Directory());
  const size_t lines = [] {
    std::lock_guard<std::mutex> hold(g_accessLock);
    return g_accessLines.size();
  }();
  hosts_->Run([&] { accessed = sync_->AccessFolderNode(context, empty, folder); });
  EXPECT_FALSE(accessed);
  std::lock_guard<std::mutex> hold(g_accessLock);
  EXPECT_EQ(g_accessLines.size(), lines);
}

}  // namespace
