// The remote pass of the contact-sync object in the stand-in Outlook: what the desktop client's
// contact worker leaves in a context's ds directories becomes folders and contacts, renames, removals
// and agreed states; the budget of a window message; upload results; the context's namespace folder;
// and the merge of one contact with the local changes that wait for upload.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/testing/tracelines.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/office/contacts/contactsynctesting.h"
#include "clients/office/contacts/mapisync.h"
#include "clients/office/extension/sinkclasses.h"
#include "plat/clock.h"
#include "plat/hostpath.h"
#include "plat/mapi.h"
#include "plat/office.h"
#include "plat/picture.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"

using namespace OxAddIn;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

// The initializer of this constant runs PrivatePlaces() while the program loads, so before any
// test body or fixture touches the registry or the directories. The value itself is plain true.
const bool g_remotePlaces = (plattest::PrivatePlaces(), true);

size_t RemoteTraced(const std::string& part) { return cxtest::CountTraceLines(part); }
// Searches under the trace lock, because lines may be added from the hosts' thread, and returns a
// copy that stays valid once the lock is gone. The first match wins; no match gives an empty
// string.
std::string RemoteLineWith(const std::string& part) {
  std::lock_guard<std::mutex> hold(cxtest::TraceLock());
  for (const std::string& l : cxtest::Traced())
    if (l.find(part) != std::string::npos) return l;
  return std::string();
}

// Converts through c_str(), so a text with an embedded zero character would end there. RemoteUtf16
// has the same limit.
std::string RemoteUtf8(const std::u16string& text) {
  return std::string(AnsiStr(QivGuiBase::WideStr(text.c_str())).GetStr());
}
std::u16string RemoteUtf16(const std::string& text) {
  return std::u16string(QivGuiBase::WideStr(AnsiStr(text.c_str())).GetStr());
}

std::string RemoteHostPath(const Directory& dir) { return QivTest::ResolvedHostPath(dir.GetName().GetStr()); }

// JSON that does not parse fails the test but does not stop it; the caller then goes on with an
// empty dictionary. JSON that parses to something other than a dictionary also gives an empty one,
// without a failure.
KVMap RemoteDic(const std::string& json) {
  Val value;
  AnsiStr error;
  EXPECT_TRUE(QivGuiBase::JSON2Val(AnsiStr(json.c_str()), value, error)) << json;
  return value.GetType() == QivGuiBase::VAL_DIC ? value.GetDic() : KVMap();
}

// The texts of a dictionary's entries; other values as "<type>".
std::map<std::string, std::string> RemoteTexts(const KVMap& dic) {
  std::map<std::string, std::string> texts;
  QivGuiBase::Array<AnsiStr> keys = dic.GetKeys();
  QivGuiBase::Array<Val> values = dic.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const Val& v = values.Get(static_cast<int>(i));
    // A value that is not a string, such as the lists propsets and proplids, reads "<value>".
    // Tests that compare whole maps of properties therefore erase those two keys first.
    texts[keys.Get(static_cast<int>(i)).GetStr()] = v.GetType() == QivGuiBase::VAL_STR ? v.GetStr().GetStr() : "<value>";
  }
  return texts;
}

constexpr const char* kRemoteHref = "https://srv.example.test/";
constexpr const char* kRemoteUser = "anna";
// Properties of a contact by key: the business phone, mobile and home phone, and the given name.
constexpr const char* kA = "M3A08001F";
constexpr const char* kB = "M3A1C001F";
constexpr const char* kC = "M3A09001F";
// The tags match the keys above: PROP_TAG puts the id in the high half and the type in the low
// half, so id 0x3A08 with PT_UNICODE (0x001F) gives 0x3A08001F, which the state files write as
// "M3A08001F".
constexpr ULONG kTagA = PROP_TAG(PT_UNICODE, 0x3A08), kTagB = PROP_TAG(PT_UNICODE, 0x3A1C),
                kTagC = PROP_TAG(PT_UNICODE, 0x3A09), kTagGiven = PROP_TAG(PT_UNICODE, 0x3A06);

class ContactRemotePass : public ::testing::Test {
 protected:
  void SetUp() override {
    cxtest::ClearTraceLines();
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(kRemoteHref), AnsiStr(kRemoteUser));
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr(kRemoteUser)));
    // The path of the user's key is taken before Reduce changes the key object, since the context
    // is looked up by this path further down. DomainHref is then written with the reduced key.
    const AnsiStr userKey = key.GetPath();
    key.Reduce();
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr(kRemoteHref)));
    state_ = KroBase::GetCXDataDir(AnsiStr("sync"), AnsiStr(kRemoteHref), AnsiStr(kRemoteUser));
    // Domain key and user key in the form "<domain>[<user>]". The tests expect this text as the
    // name of the namespace folder, and the merge takes it as the name of the context.
    name_ = std::string(KroBase::MakeDomainKey(AnsiStr(kRemoteHref)).GetStr()) + "[" +
            KroBase::MakeObjectKey(AnsiStr(kRemoteUser)).GetStr() + "]";
    ASSERT_TRUE(MapiSync::RegisterSink());
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    // Calls into Outlook and the object run on the hosts' thread. A failed ASSERT inside such a
    // lambda would leave only the lambda and not SetUp, which is why the number of contexts is
    // asserted again after it.
    hosts_->Run([&] {
      sync_ = new MapiSync;
      IDispatch* application = hosts_->Application(Host::Outlook);
      auto* addIn = static_cast<IDTExtensibility2*>(sync_);
      EXPECT_EQ(addIn->OnConnection(application, ext_cm_Startup, nullptr, nullptr), S_OK);
      EXPECT_EQ(addIn->OnStartupComplete(nullptr), S_OK);
      application->Release();
      // A context without Outlook folders yet, as the user's first open makes it.
      uint32_t index = 0;
      // With true, a key that has no context yet gets one. It is the first, so its index is 0, the
      // one Context() returns.
      EXPECT_TRUE(sync_->LookupContextKey(userKey, true, index));
      EXPECT_EQ(index, 0u);
      // The passes run here one by one: the stand-in raises the arrival of each contact made at its
      // first save, and the cycle those reports schedule would run passes of its own in between.
      sync_->RemoveSink();
    });
    ASSERT_EQ(sync_->GetContexts().size(), 1u);
  }
  void TearDown() override {
    // The budget test installs the manual clock and leaves it in place, so it is taken out here,
    // which also covers a test that ended early at a failed assertion.
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    EndContactSyncTest(hosts_, sync_, state_);
  }
  // Looks the context up anew on each call, so no reference is held across calls that may add a
  // context.
  ContactContext& Context() { return sync_->GetContexts()[0]; }
  // The part is one of ds, dc, uc and us. Without sub it is the directory of the root folder, with
  // sub that of one address book.
  Directory Dir(const char* part, const char* sub = nullptr) const {
    const Directory top(state_, AnsiStr(part));
    return sub != nullptr ? Directory(top, AnsiStr(sub)) : top;
  }
  // Writes with KeepDic of the code under test, so the files have the form that its own reader
  // expects. A failed write shows as a directory without a valid name. The ASSERT leaves only this
  // helper; the calling test goes on.
  void Keep(const Directory& dir, const std::string& name, const std::string& json) {
    AnsiStr error;
    ASSERT_TRUE(MapiFolder::KeepDic(error, dir, AnsiStr(name.c_str()), RemoteDic(json)).GetName().IsValid())
        << error.GetStr();
  }
  // Writes the bytes as they are, for photos and for files that are meant to be no dictionary. The
  // directory is made first because a file stream does not create one. Empty bytes give a file of
  // 0 bytes, which for a photo in uc has a meaning of its own.
  void KeepRaw(const Directory& dir, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(RemoteHostPath(dir));
    std::ofstream(RemoteHostPath(dir) + "/" + name, std::ios::binary) << bytes;
  }
  bool Has(const Directory& dir, const std::string& name) const {
    return std::filesystem::exists(RemoteHostPath(dir) + "/" + name);
  }
  bool HasDir(const Directory& dir) const { return std::filesystem::is_directory(RemoteHostPath(dir)); }
  // A missing file and an empty one both read as "", so a test that cares about the difference has
  // to ask Has() as well.
  std::string Raw(const Directory& dir, const std::string& name) const {
    std::ifstream in(RemoteHostPath(dir) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The texts of a state file; empty when it is not there.
  std::map<std::string, std::string> Read(const Directory& dir, const std::string& name) {
    AnsiStr error;
    KVMap dic;
    // A file that cannot be read gives an empty map. Callers that index the result with a key then
    // get "", so a missing file shows as a failed comparison and not as a crash.
    if (!ReadStateDic(error, dir, AnsiStr(name.c_str()), dic, true).GetName().IsValid()) return {};
    return RemoteTexts(dic);
  }
  // Every file below the directory, by its path from there.
  std::vector<std::string> Files(const Directory& dir) const {
    std::vector<std::string> files;
    const std::string top = RemoteHostPath(dir);
    // With an error code the iterator does not throw when the directory is missing; it is at its
    // end at once and the list stays empty. The order of a directory walk is unspecified, hence
    // the sort before the result is compared.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top, ignored))
      if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), top).string());
    std::sort(files.begin(), files.end());
    return files;
  }
  size_t Count(const Directory& dir, const std::string& ending) const {
    size_t n = 0;
    // Each match adds 1, since the whole condition is a bool. The name must be longer than the
    // ending, so a file called just ".meta" would not count.
    for (const std::string& f : Files(dir)) n += f.size() > ending.size() && f.compare(f.size() - ending.size(), ending.size(), ending) == 0;
    return n;
  }
  // One remote pass as a window message runs it.
  bool Pass() {
    bool complete = false;
    hosts_->Run([&] {
      // Each pass enters the UI thread anew before it downloads. The test of the budget depends on
      // this: every one of its passes gets the full time again.
      sync_->UiThreadEntered();
      // The result is false when the pass stopped at its budget. Entries that failed do not make
      // it false, as the test of missing contacts and refused deletions shows.
      complete = sync_->ProcessDownload(Context());
    });
    return complete;
  }
  // The made folder whose entry id a state names (0 for none).
  LONG FolderNumber(const std::map<std::string, std::string>& state) {
    const auto found = state.find("entryId");
    if (found == state.end()) return 0;
    // Entry ids are compared as text, by making the id of each candidate number. Folders made
    // during a test are numbered from 0x20; the default folders have small numbers such as 3, 6
    // and 10 and are not found here. An id outside 0x20 to 0xFF gives 0, like a missing one.
    for (LONG n = 0x20; n < 0x100; ++n)
      if (RemoteUtf8(Hosts::FolderEntryId(n)) == found->second) return n;
    return 0;
  }
  // Gives "" when the state file or its entryId is missing.
  std::string EntryOf(const Directory& dir, const std::string& name) { return Read(dir, name)["entryId"]; }
  // The server's first state: the root "Kontakte" and the address books of the given names.
  void ServerFolders(const std::vector<std::pair<std::string, std::string>>& books) {
    Keep(Dir("ds"), "this.folder", R"({"hint":"Kontakte","wsid":"W.root","etag":"r1"})");
    // The pair {"N2", "Familie"} becomes ds/N2/this.folder with hint "Familie", wsid "W.N2" and
    // etag "e1". The hint is what names the Outlook folder. Texts go into the JSON unescaped, so
    // they must not contain quotes or backslashes.
    for (const auto& [sub, hint] : books)
      Keep(Dir("ds", sub.c_str()), "this.folder", R"({"hint":")" + hint + R"(","wsid":"W.)" + sub + R"(","etag":"e1"})");
  }
  // A server contact is two files with one stem: the .meta file is its record and the .mapi file
  // holds its properties, here only the given name. For stem "s-anna" the wsid is "W.s-anna". A
  // photo would be a third file with the same stem.
  void ServerContact(const char* book, const std::string& stem, const std::string& hint, const std::string& given) {
    Keep(Dir("ds", book), stem + ".meta", R"({"hint":")" + hint + R"(","wsid":"W.)" + stem + R"(","etag":"c1"})");
    Keep(Dir("ds", book), stem + ".mapi", R"({"propsets":[],"proplids":[],"M3A06001F":")" + given + R"("})");
  }
  // A contact's text property; "<missing>" when it has none, "<gone>" when it is not there.
  std::string Property(const std::string& entryId, ULONG tag) {
    // MapiObject hands out a reference that is given back on the hosts' thread below. Null means
    // that the item is no longer there.
    QivPlat::IMemoryMapiProp* mapi = hosts_->MapiObject(entryId);
    if (mapi == nullptr) return "<gone>";
    std::string text = "<missing>";
    hosts_->Run([&] {
      SPropTagArray tags{1, {tag}};
      ULONG count = 0;
      LPSPropValue values = nullptr;
      // GetProps can succeed and still lack the property: MAPI then returns the entry with its
      // type changed to PT_ERROR. Only an unchanged tag proves that lpszW is a text that may be
      // read.
      if (SUCCEEDED(mapi->GetProps(&tags, MAPI_UNICODE, &count, &values)) && count == 1 && values[0].ulPropTag == tag)
        text = RemoteUtf8(reinterpret_cast<const char16_t*>(values[0].Value.lpszW));
      MAPIFreeBuffer(values);
      mapi->Release();
    });
    return text;
  }
  void SetProperty(const std::string& entryId, ULONG tag, const std::u16string& text) {
    QivPlat::IMemoryMapiProp* mapi = hosts_->MapiObject(entryId);
    ASSERT_NE(mapi, nullptr);
    hosts_->Run([&] {
      // The property structure wants a writable string, so a local copy is made; it has to live
      // until SetProps has returned.
      std::u16string value = text;
      SPropValue prop{};
      prop.ulPropTag = tag;
      prop.Value.lpszW = value.data();
      EXPECT_EQ(mapi->SetProps(1, &prop, nullptr), S_OK);
      mapi->Release();
    });
  }
  // The Folders.Add calls: "<name>|<type>" each.
  std::vector<std::string> FolderAdds() const {
    std::vector<std::string> adds;
    // The call log puts a prefix of five characters before each argument, as in "text:Mstate".
    // Cutting it off turns a call into "Familie|10", the name and the folder type.
    for (const QivPlat::Office::AutomationCall& call : hosts_->Calls())
      if (call.object == "Outlook.Folders" && call.dispid == 0x5F && call.arguments.size() == 2)
        adds.push_back(call.arguments[0].substr(5) + "|" + call.arguments[1].substr(5));
    return adds;
  }
  size_t CallCount(const char* object, DISPID dispid, WORD flags) const {
    size_t n = 0;
    for (const QivPlat::Office::AutomationCall& call : hosts_->Calls())
      n += call.object == object && call.dispid == dispid && (call.flags & flags) != 0;
    return n;
  }
  // On the hosts' thread: an item through the namespace.
  IDispatch* Item(const std::string& entryId) {
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* space = nullptr;
    QivGuiBase::Invocation(application, 0x110, "GetNamespace", 1, true, 0).Arg(1, AnsiStr("MAPI")).Call().Res(&space);
    application->Release();
    if (space == nullptr) return nullptr;
    IDispatch* item = nullptr;
    QivGuiBase::Invocation(space, 0x2109, "GetItemFromID", 1, true, 0).Arg(1, AnsiStr(entryId.c_str())).Call().Res(&item);
    space->Release();
    return item;
  }

  Directory state_;
  std::string name_;
  std::unique_ptr<Hosts> hosts_;
  // Created on the hosts' thread in SetUp and handed to EndContactSyncTest together with the hosts
  // in TearDown; the tests only borrow it.
  MapiSync* sync_ = nullptr;
};

// The first pass starts from nothing and must make the namespace folder, the root in it, the
// address books in the root and the contacts in the books. The second pass takes one book and one
// contact away again, and everything else has to stay as it was.
TEST_F(ContactRemotePass, TheServersAddressBooksBecomeOutlookFoldersAndItsRemovalsTakeThemAwayAgain) {
  ServerFolders({{"N2", "Familie"}, {"N3", "Kollegen"}, {"N4", "Alt"}});
  ServerContact("N2", "s-anna", "abc.anna", "Anna");
  KeepRaw(Dir("ds", "N2"), "s-anna.png", "PNG-anna");
  ServerContact("N2", "s-bert", "abc.bert", "Bert");
  ServerContact("N3", "s-cleo", "abc.cleo", "Cleo");
  KeepRaw(Dir("ds", "N2"), "meta", "{}");  // of no kind: four characters
  EXPECT_TRUE(Pass());

  // Sorted, because the order in which the books are made follows the directory listing. The
  // expected list is written in sorted order too, with the namespace folder last.
  std::vector<std::string> adds = FolderAdds();
  std::sort(adds.begin(), adds.end());
  const std::vector<std::string> made = {"Alt|10", "Familie|10", "Kollegen|10", "Kontakte|10", name_ + "|6"};
  EXPECT_EQ(adds, made) << "the namespace folder of type 6, the folders below it of type 10";
  // The namespace folder has no state file to read its id from in these tests. As the first folder
  // made it has the first number, 0x20.
  const LONG space = 0x20, root = FolderNumber(Read(Dir("dc"), "this.folder"));
  EXPECT_EQ(hosts_->NameOf(space), RemoteUtf16(name_));
  EXPECT_EQ(hosts_->ParentOf(space), 10) << "inside the default Contacts folder";
  ASSERT_NE(root, 0);
  EXPECT_EQ(hosts_->ParentOf(root), space);
  const LONG familie = FolderNumber(Read(Dir("dc", "N2"), "this.folder"));
  const LONG kollegen = FolderNumber(Read(Dir("dc", "N3"), "this.folder"));
  const LONG alt = FolderNumber(Read(Dir("dc", "N4"), "this.folder"));
  EXPECT_EQ(hosts_->NameOf(familie), u"Familie");
  EXPECT_EQ(hosts_->ParentOf(familie), root);
  EXPECT_EQ(hosts_->ParentOf(alt), root);
  EXPECT_EQ(Read(Dir("dc", "N2"), "this.folder")["wsid"], "W.N2");
  EXPECT_EQ(Read(Dir("dc"), "this.folder")["hint"], "Kontakte");

  EXPECT_EQ(hosts_->ItemsIn(familie).size(), 2u);
  EXPECT_EQ(hosts_->ItemsIn(kollegen).size(), 1u);
  const std::string anna = EntryOf(Dir("dc", "N2"), "s-anna.meta");
  const std::string bert = EntryOf(Dir("dc", "N2"), "s-bert.meta");
  EXPECT_EQ(hosts_->FolderOf(anna), familie);
  EXPECT_EQ(Property(anna, kTagGiven), "Anna");
  EXPECT_EQ(Read(Dir("dc", "N2"), "s-anna.mapi")["M3A06001F"], "Anna");
  EXPECT_EQ(Read(Dir("dc", "N2"), "s-anna.meta")["wsid"], "W.s-anna");
  EXPECT_EQ(Raw(Dir("dc", "N2"), "s-anna.png"), "PNG-anna") << "the server photo is the agreed one";
  EXPECT_EQ(hosts_->Attachments(anna), std::vector<std::u16string>{u"ContactPicture.jpg"});
  // The this.folder files stay in ds, as they describe folders that still exist. The .meta, .mapi
  // and .png files of the contacts are gone, since they were applied and now live in dc.
  const std::vector<std::string> left = {"N2/meta", "N2/this.folder", "N3/this.folder", "N4/this.folder", "this.folder"};
  EXPECT_EQ(Files(Dir("ds")), left) << "every applied entry is gone; one of no kind is skipped";

  // The server removes an address book and a contact.
  Keep(Dir("ds", "N4"), "gone.folder", R"({"entryId":")" + RemoteUtf8(Hosts::FolderEntryId(alt)) + R"(","storeId":")" +
                                           RemoteUtf8(Hosts::StoreId()) + R"("})");
  Keep(Dir("ds", "N2"), "s-bert.gone", R"({"entryId":")" + bert + R"("})");
  EXPECT_TRUE(Pass());
  EXPECT_EQ(hosts_->ParentOf(alt), 3) << "in Deleted Items";
  // The this.folder file was still in ds/N4, so the pass has to drop the whole directory and not
  // just the gone.folder entry. The agreed side in dc goes with it.
  EXPECT_FALSE(HasDir(Dir("ds", "N4")));
  EXPECT_FALSE(HasDir(Dir("dc", "N4")));
  EXPECT_EQ(hosts_->FolderOf(bert), 3);
  EXPECT_FALSE(Has(Dir("dc", "N2"), "s-bert.meta"));
  EXPECT_FALSE(Has(Dir("dc", "N2"), "s-bert.mapi"));
  EXPECT_TRUE(Has(Dir("dc", "N2"), "s-anna.meta"));
  const std::vector<std::string> kept = {"N2/meta", "N2/this.folder", "N3/this.folder", "this.folder"};
  EXPECT_EQ(Files(Dir("ds")), kept);
  // The three numbers are added, removed and modified entries: one folder (Alt) and one contact
  // (Bert) were removed. The first pass only added, so its line does not match and the count stays
  // 1.
  EXPECT_EQ(RemoteTraced("|applied |folders +0/~1/*0|leaves +0/~1/*0|"), 1u);
}

TEST_F(ContactRemotePass, AServerRenameRenamesTheFolderAsAddressBookAndAFolderOfTheRightNameIsNotTouched) {
  ServerFolders({{"N2", "Familie"}, {"N3", "Kollegen"}});
  EXPECT_TRUE(Pass());
  const LONG familie = FolderNumber(Read(Dir("dc", "N2"), "this.folder"));
  const LONG kollegen = FolderNumber(Read(Dir("dc", "N3"), "this.folder"));
  // Cleared so that the counts below cover the second pass alone; making the folders in the first
  // one also goes through Outlook.
  hosts_->ClearCalls();
  cxtest::ClearTraceLines();
  // N3 gets both a new name and a new etag, N2 only a new etag. The first must change the Outlook
  // folder, the second only the record in dc.
  Keep(Dir("ds", "N3"), "this.folder", R"({"hint":"Team","wsid":"W.N3","etag":"e2"})");
  Keep(Dir("ds", "N2"), "this.folder", R"({"hint":"Familie","wsid":"W.N2","etag":"e2"})");
  EXPECT_TRUE(Pass());
  bool book = false;
  std::u16string bookName;
  EXPECT_EQ(hosts_->NameOf(kollegen, &book, &bookName), u"Team");
  EXPECT_TRUE(book);
  EXPECT_EQ(bookName, u"Team");
  EXPECT_EQ(Read(Dir("dc", "N3"), "this.folder")["hint"], "Team");
  EXPECT_EQ(Read(Dir("dc", "N3"), "this.folder")["etag"], "e2");
  EXPECT_EQ(RemoteTraced("|applied |folders +0/~0/*1|"), 1u) << "one modified folder";
  EXPECT_EQ(hosts_->NameOf(familie, &book), u"Familie");
  EXPECT_FALSE(book) << "its role is set only with a rename";
  // One write of each property in the whole pass: both belong to Kollegen, which became Team. A
  // second write would mean that Familie was touched although its name was right.
  EXPECT_EQ(CallCount("Outlook.Folder", 0x3001, DISPATCH_PROPERTYPUT), 1u);
  EXPECT_EQ(CallCount("Outlook.Folder", 0xFA6F, DISPATCH_PROPERTYPUT), 1u);
  EXPECT_EQ(Read(Dir("dc", "N2"), "this.folder")["etag"], "e2") << "its record is rewritten all the same";
  // The table's nodes still know their folders, by which the local pass finds their contacts' changes.
  ASSERT_EQ(Context().GetFolderTable().size(), 2u);
  for (const MapiFolder& node : Context().GetFolderTable())
    EXPECT_EQ(std::string(node.identity.entryId.GetStr()), Read(node.dc, "this.folder")["entryId"]) << node.name.GetStr();
}

TEST_F(ContactRemotePass, AThousandContactsAreAppliedOverPassesThatEachEndAfterTheEntryThatCrossedTheBudget) {
  ServerFolders({{"N2", "Familie"}});
  EXPECT_TRUE(Pass());
  for (int i = 0; i < 1000; ++i) {
    const std::string stem = "s" + std::to_string(1000 + i);
    ServerContact("N2", stem, "abc." + stem, "G" + std::to_string(i));
  }
  // From here on time moves only by the delays set below, so the number of contacts per pass does
  // not depend on the speed of the machine.
  QivPlat::ManualClock::Install();
  // Each new contact takes 10 ms of Outlook: the 51st of a pass crosses 500 ms.
  ASSERT_TRUE(hosts_->DelayOutlook("Items.Add", 10));
  size_t left = 1000;
  unsigned passes = 0;
  // The limit of 40 passes keeps the loop from running forever if a pass should make no progress;
  // the expected number is 20.
  while (left > 0 && passes < 40) {
    cxtest::ClearTraceLines();
    // Counts every file, as the pass does: two per contact and the this.folder file. Before the
    // first pass that is 2 * 1000 + 1 = 2001, before the second 2 * 949 + 1 = 1899.
    const size_t listed = Files(Dir("ds", "N2")).size();
    const bool complete = Pass();
    ++passes;
    const size_t now = Count(Dir("ds", "N2"), ".meta");
    const size_t applied = left - now;
    const std::string yield = RemoteLineWith("|SYMA|yield      |at entry ");
    if (now > 0) {
      EXPECT_FALSE(complete) << passes;
      EXPECT_EQ(applied, 51u) << passes;
      unsigned at = 0, of = 0;
      ASSERT_EQ(sscanf(yield.c_str() + yield.find("at entry "), "at entry %u of %u|", &at, &of), 2) << yield;
      EXPECT_EQ(of, listed) << "of the entries listed";
      // The position counts all listed entries and not just contacts, and the listing order is not
      // fixed, so only the bounds are certain: at least 51, at most the length of the list.
      EXPECT_GE(at, 51u);
      EXPECT_LE(at, of);
    } else {
      EXPECT_TRUE(complete);
      // After 19 full passes 19 * 51 = 969 contacts are done and 31 are left. They take 310 ms, so
      // the twentieth pass stays within its budget, reports completion and traces no yield.
      EXPECT_EQ(applied, 1000u - 19u * 51u);
      EXPECT_EQ(yield, "");
    }
    left = now;
  }
  EXPECT_EQ(passes, 20u);
  const LONG familie = FolderNumber(Read(Dir("dc", "N2"), "this.folder"));
  EXPECT_EQ(hosts_->ItemsIn(familie).size(), 1000u);
  EXPECT_EQ(Count(Dir("dc", "N2"), ".meta"), 1000u);
  EXPECT_EQ(Files(Dir("ds", "N2")), std::vector<std::string>{"this.folder"});
}

TEST_F(ContactRemotePass, EntriesWhoseContactOrRecordIsMissingOrWhoseDeletionFailsKeepWhatTheNextPassNeeds) {
  ServerFolders({{"N2", "Familie"}});
  ServerContact("N2", "s-anna", "abc.anna", "Anna");
  ServerContact("N2", "s-bert", "abc.bert", "Bert");
  ServerContact("N2", "s-cleo", "abc.cleo", "Cleo");
  EXPECT_TRUE(Pass());
  const std::string anna = EntryOf(Dir("dc", "N2"), "s-anna.meta");
  const std::string cleo = EntryOf(Dir("dc", "N2"), "s-cleo.meta");
  ASSERT_FALSE(anna.empty());
  // A client photo in the agreed state, to show below that a removal clears everything with the
  // contact's stem and not only .meta and .mapi.
  KeepRaw(Dir("dc", "N2"), "s-bert.jpg", "JPG-bert");

  // A known contact the user deleted meanwhile: reported, the server's entry goes, the agreed state stays.
  ASSERT_TRUE(hosts_->UserMoveItem(anna, -1));
  ServerContact("N2", "s-anna", "abc.anna", "Anna 2");
  // An unreadable removal stays for the next pass; the agreed state goes at once.
  KeepRaw(Dir("ds", "N2"), "s-bert.gone", "not a dictionary");
  // A removal Outlook refuses keeps the entry and the agreed state.
  Keep(Dir("ds", "N2"), "s-cleo.gone", R"({"entryId":")" + cleo + R"("})");
  // The failure is set for a single call, so the deletion tried by the next pass goes through.
  ASSERT_TRUE(hosts_->FailOutlook("ContactItem.Delete", E_ACCESSDENIED, 1));
  cxtest::ClearTraceLines();
  // The pass reports completion although three of its entries went wrong: each failure is traced
  // and the pass moves on to the next entry.
  EXPECT_TRUE(Pass());
  EXPECT_EQ(RemoteTraced("|unable to access leaf node (s-anna.meta)|"), 1u);
  EXPECT_FALSE(Has(Dir("ds", "N2"), "s-anna.meta"));
  EXPECT_TRUE(Has(Dir("dc", "N2"), "s-anna.meta"));
  EXPECT_TRUE(Has(Dir("dc", "N2"), "s-anna.mapi"));
  EXPECT_EQ(RemoteTraced("|unable to read ds (s-bert.gone)|"), 1u);
  EXPECT_TRUE(Has(Dir("ds", "N2"), "s-bert.gone"));
  EXPECT_FALSE(Has(Dir("dc", "N2"), "s-bert.meta"));
  EXPECT_FALSE(Has(Dir("dc", "N2"), "s-bert.mapi"));
  EXPECT_FALSE(Has(Dir("dc", "N2"), "s-bert.jpg"));
  EXPECT_EQ(RemoteTraced("|unable to remove leaf node (s-cleo.gone)|"), 1u);
  // The entry and the agreed record must stay together here. With the entry gone, nothing would
  // ask for the deletion again, and the contact would remain in Outlook.
  EXPECT_TRUE(Has(Dir("ds", "N2"), "s-cleo.gone"));
  EXPECT_TRUE(Has(Dir("dc", "N2"), "s-cleo.meta"));
  const LONG familie = FolderNumber(Read(Dir("dc", "N2"), "this.folder"));
  EXPECT_EQ(hosts_->FolderOf(cleo), familie);

  // The next pass deletes it.
  EXPECT_TRUE(Pass());
  EXPECT_EQ(hosts_->FolderOf(cleo), 3);
  EXPECT_FALSE(Has(Dir("ds", "N2"), "s-cleo.gone"));
  EXPECT_FALSE(Has(Dir("dc", "N2"), "s-cleo.meta"));
}

TEST_F(ContactRemotePass, TheFirstUploadMessageInListingOrderIsReportedAndEveryResultGoes) {
  Keep(Dir("us", "N2"), "a1.http", R"({"message":"quota exceeded"})");
  Keep(Dir("us", "N2"), "b2.http", R"({"message":"forbidden"})");
  // A result without a message is no error. It is not reported, but its file goes like the others.
  Keep(Dir("us", "N2"), "c3.http", R"({"status":200})");
  std::vector<MapiDirEntry> entries;
  AnsiStr error;
  // Which of the two messages comes first depends on the file system. The test therefore lists the
  // directory with the same function and works out the expected text from that order.
  MapiSync::ReadDirectory(error, Dir("us", "N2"), entries);
  std::string first;
  for (const MapiDirEntry& entry : entries)
    if (first.empty() && std::string(entry.name.GetStr()) != "c3.http")
      first = std::string(entry.name.GetStr()) == "a1.http" ? "quota exceeded" : "forbidden";
  hosts_->Run([&] { sync_->ProcessUpload(Context()); });
  EXPECT_EQ(std::string(Context().GetErrorText().GetStr()), first);
  // Exactly one line: the second message is dropped and does not replace the first.
  EXPECT_EQ(RemoteTraced("|SYMA|           |upload|" + first + "|"), 1u);
  EXPECT_TRUE(Files(Dir("us", "N2")).empty());
}

TEST_F(ContactRemotePass, TheNamespaceFolderIsShownOnlyWhenItHadToBeLookedForAndTheFirstBookAfterIt) {
  EXPECT_EQ(hosts_->CurrentFolder(), 6);
  bool found = false;
  // The second argument true asks for the quiet form. There is no namespace folder yet, so it has
  // to be made, and in that case even the quiet form moves the explorer, to the default Contacts
  // folder.
  hosts_->Run([&] { found = sync_->SyncRootFolder(Context(), true); });
  EXPECT_TRUE(found);
  EXPECT_EQ(FolderAdds(), std::vector<std::string>{name_ + "|6"});
  EXPECT_EQ(hosts_->CurrentFolder(), 10) << "the default Contacts folder";
  // This flag is carried over to the next pass: once that pass has an address book with an Outlook
  // folder, it shows the book and clears the flag. Without it a later pass leaves the user's
  // current folder alone.
  EXPECT_TRUE(Context().GetShowFolder());

  ServerFolders({{"N2", "Familie"}});
  EXPECT_TRUE(Pass());
  const LONG familie = FolderNumber(Read(Dir("dc", "N2"), "this.folder"));
  EXPECT_EQ(hosts_->CurrentFolder(), familie) << "the first address book with an Outlook folder";
  EXPECT_FALSE(Context().GetShowFolder());

  // The root folder is there: the quiet form shows nothing, the showing form shows the root.
  hosts_->Run([&] { found = sync_->SyncRootFolder(Context(), true); });
  EXPECT_TRUE(found);
  EXPECT_EQ(hosts_->CurrentFolder(), familie);
  hosts_->Run([&] { found = sync_->SyncRootFolder(Context(), false); });
  EXPECT_TRUE(found);
  EXPECT_EQ(hosts_->CurrentFolder(), FolderNumber(Read(Dir("dc"), "this.folder")));
  EXPECT_TRUE(hosts_->DisplayedFolders().empty()) << "the active explorer shows them";
}

// ---- the merge of one contact ----

class ContactMerge : public ContactRemotePass {
 protected:
  void SetUp() override {
    ContactRemotePass::SetUp();
    // A failed ASSERT in the base class ends only the base's SetUp. Without this check the code
    // below would use hosts that were never started.
    if (HasFatalFailure()) return;
    ServerFolders({{"N2", "Familie"}});
    ASSERT_TRUE(Pass());
    book_ = FolderNumber(Read(Dir("dc", "N2"), "this.folder"));
    contact_ = hosts_->AddContact(book_, u"Anna", u"abc.anna", RemoteUtf16(name_));
    // The agreed record carries etag "c0", while the one passed by Merge() carries "c1". The etag
    // in dc/N2/p1.meta thus tells whether a merge took over the new record or gave up before that.
    Keep(Dir("dc", "N2"), "p1.meta", R"({"entryId":")" + contact_ + R"(","hint":"abc.anna","etag":"c0"})");
  }
  // Runs the merge on the hosts' thread with the next agreed record, as a pass would after finding
  // the contact. The result is the count the merge returns, or 0 when the item cannot be had;
  // errors come back as text in the argument.
  unsigned Merge(bool born, AnsiStr& error) {
    unsigned written = 0;
    hosts_->Run([&] {
      IDispatch* contact = Item(contact_);
      ASSERT_NE(contact, nullptr);
      const KVMap record = RemoteDic(R"({"entryId":")" + contact_ + R"(","hint":"abc.anna","etag":"c1","wsid":"W.p1"})");
      // The fixture has a single address book, so entry 0 of the folder table is N2.
      written = sync_->MergeLeafNodeModifications(error, AnsiStr(name_.c_str()), Context().GetFolderTable()[0],
                                                  AnsiStr("p1.meta"), record, contact, born);
      contact->Release();
    });
    return written;
  }
  LONG book_ = 0;
  std::string contact_;
};

// Each of the three properties plays one part: A is changed by the server alone, B by the server
// and in some cases locally, and C is never mentioned by the server.
TEST_F(ContactMerge, PendingLocalValuesWinOverTheServersAndTheOthersTakeItsValues) {
  struct Case {
    const char* what;
    const char* uc;  // null: no file
    const char* us;
    std::map<std::string, std::string> outlook;
    std::map<std::string, std::string> dc;
    const char* usAfter;  // null: none written
  };
  // Read the first case like this: the server sends A and B, and uc holds "local B". Outlook takes
  // "server A", keeps "local B", and keeps "old C" because the server says nothing about it. The
  // agreed state gets "local B" as well, not "server B", and the same value is scheduled in us. In
  // the second case the C already waiting in us joins it there.
  const Case cases[] = {
      {"local B", R"({"M3A1C001F":"local B"})", nullptr,
       {{kA, "server A"}, {kB, "local B"}, {kC, "old C"}},
       {{kA, "server A"}, {kB, "local B"}},
       R"({"M3A1C001F":"local B"})"},
      {"scheduled C, local B", R"({"M3A1C001F":"local B"})", R"({"M3A09001F":"pending C"})",
       {{kA, "server A"}, {kB, "local B"}, {kC, "pending C"}},
       {{kA, "server A"}, {kB, "local B"}, {kC, "pending C"}},
       R"({"M3A1C001F":"local B","M3A09001F":"pending C"})"},
      {"scheduled only", nullptr, R"({"M3A09001F":"pending C"})",
       {{kA, "server A"}, {kB, "server B"}, {kC, "pending C"}},
       {{kA, "server A"}, {kB, "server B"}, {kC, "pending C"}},
       R"({"M3A09001F":"pending C"})"},
      {"nothing local", nullptr, nullptr,
       {{kA, "server A"}, {kB, "server B"}, {kC, "old C"}},
       {{kA, "server A"}, {kB, "server B"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one contact, so the property files left by the case before are removed
    // first; an old dc file would otherwise take part in the next merge.
    for (const char* part : {"uc", "us", "dc"})
      for (const char* name : {"p1.mapi"}) std::filesystem::remove(RemoteHostPath(Dir(part, "N2")) + "/" + name);
    SetProperty(contact_, kTagA, u"old A");
    // Outlook must agree with the files: a change noted in uc or us was made in Outlook, so the
    // contact already shows that value. Without a note it holds an old value that the server's may
    // replace.
    SetProperty(contact_, kTagB, c.uc != nullptr ? u"local B" : u"old B");
    SetProperty(contact_, kTagC, c.us != nullptr ? u"pending C" : u"old C");
    Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A08001F":"server A","M3A1C001F":"server B"})");
    if (c.uc != nullptr) Keep(Dir("uc", "N2"), "p1.mapi", c.uc);
    if (c.us != nullptr) Keep(Dir("us", "N2"), "p1.mapi", c.us);
    AnsiStr error;
    Merge(false, error);
    EXPECT_STREQ(error.GetStr(), "");
    EXPECT_EQ(Property(contact_, kTagA), c.outlook.at(kA));
    EXPECT_EQ(Property(contact_, kTagB), c.outlook.at(kB));
    EXPECT_EQ(Property(contact_, kTagC), c.outlook.at(kC));
    std::map<std::string, std::string> dc = Read(Dir("dc", "N2"), "p1.mapi");
    dc.erase("propsets");
    dc.erase("proplids");
    EXPECT_EQ(dc, c.dc);
    EXPECT_EQ(Read(Dir("dc", "N2"), "p1.meta")["etag"], "c1") << "the record is the next agreed one";
    if (c.usAfter != nullptr) {
      // Both sides are compared as maps, so neither the order of the keys nor the layout of the
      // file matters.
      EXPECT_EQ(Read(Dir("us", "N2"), "p1.mapi"), RemoteTexts(RemoteDic(c.usAfter)));
    } else {
      EXPECT_FALSE(Has(Dir("us", "N2"), "p1.mapi"));
    }
    // The merge takes the server's file away, so every case writes it anew.
    EXPECT_FALSE(Has(Dir("ds", "N2"), "p1.mapi"));
    if (c.uc != nullptr) {
      EXPECT_TRUE(Has(Dir("uc", "N2"), "p1.mapi")) << "the merge never deletes uc files";
    }
    std::filesystem::remove(RemoteHostPath(Dir("uc", "N2")) + "/p1.mapi");
    std::filesystem::remove(RemoteHostPath(Dir("us", "N2")) + "/p1.mapi");
  }
}

TEST_F(ContactMerge, APhotoRemovedInOutlookWinsOverTheServersAndNoServerPhotoTakesTheContactsAway) {
  // A client photo of 0 bytes: the photo was removed in Outlook.
  hosts_->AttachToItem(contact_, u"ContactPicture.jpg", "JPG-old");
  KeepRaw(Dir("dc", "N2"), "p1.jpg", "JPG-old");
  // This 0-byte file is not the same as no file: it says that the user took the photo away, while
  // no file would say that the photo was not changed locally.
  KeepRaw(Dir("uc", "N2"), "p1.jpg", "");
  Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A08001F":"server A"})");
  KeepRaw(Dir("ds", "N2"), "p1.png", "PNG-server");
  hosts_->ClearCalls();
  AnsiStr error;
  Merge(false, error);
  EXPECT_STREQ(error.GetStr(), "");
  EXPECT_EQ(CallCount("Outlook.MailItem", 0xFABD, DISPATCH_METHOD), 0u) << "the server photo is not put on";
  // The removal is scheduled as another 0-byte file. Raw() alone would also give "" for a missing
  // file, hence the check that it exists.
  EXPECT_TRUE(Has(Dir("us", "N2"), "p1.jpg"));
  EXPECT_EQ(Raw(Dir("us", "N2"), "p1.jpg"), "");
  EXPECT_FALSE(Has(Dir("dc", "N2"), "p1.jpg"));
  EXPECT_FALSE(Has(Dir("dc", "N2"), "p1.png"));
  EXPECT_FALSE(Has(Dir("ds", "N2"), "p1.png"));
  EXPECT_TRUE(Has(Dir("uc", "N2"), "p1.jpg"));

  // No server photo: the contact's own goes, and the contact is saved.
  std::filesystem::remove(RemoteHostPath(Dir("uc", "N2")) + "/p1.jpg");
  // The first merge has consumed the server's state, so it is written again, this time without a
  // photo beside it. With the file in uc gone too, no change noted there protects the contact's
  // own photo any more.
  Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A08001F":"server A"})");
  hosts_->ClearCalls();
  unsigned written = Merge(false, error);
  EXPECT_STREQ(error.GetStr(), "");
  EXPECT_TRUE(hosts_->Attachments(contact_).empty());
  EXPECT_EQ(CallCount("Outlook.MailItem", 0xFABE, DISPATCH_METHOD), 1u);
  EXPECT_GE(CallCount("Outlook.MailItem", 0xF048, DISPATCH_METHOD), 1u);
  EXPECT_GE(written, 1u);
  EXPECT_EQ(RemoteTraced("|remote/local property change count|no server photo|"), 1u);
}

// A contact made in Outlook has no earlier agreed state, so its own values are compared with the
// server's. In the first half they are equal and nothing may remain to upload; in the second half
// they differ and the local value has to win.
TEST_F(ContactMerge, AContactBornInOutlookAndEqualToTheServersStateLeavesNoLocalDelta) {
  SetProperty(contact_, kTagA, u"same A");
  Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A08001F":"same A"})");
  Keep(Dir("dc", "N2"), "p1.born", R"({"entryId":")" + contact_ + R"(","hint":"abc.anna"})");
  AnsiStr error;
  Merge(true, error);
  EXPECT_STREQ(error.GetStr(), "");
  EXPECT_EQ(RemoteTraced("|SYMA|           |       0|initial local non-default property count|"), 1u);
  EXPECT_FALSE(Has(Dir("uc", "N2"), "p1.mapi"));
  EXPECT_FALSE(Has(Dir("dc", "N2"), "p1.born")) << "the creation record gives way to the agreed one";
  EXPECT_EQ(Read(Dir("dc", "N2"), "p1.meta")["etag"], "c1");

  // A contact that differs gets its delta recorded as a local change, and its creation scheduled.
  SetProperty(contact_, kTagA, u"own A");
  Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A08001F":"same A"})");
  Merge(true, error);
  EXPECT_EQ(Read(Dir("uc", "N2"), "p1.mapi")[kA], "own A");
  EXPECT_EQ(Property(contact_, kTagA), "own A");
  EXPECT_TRUE(Has(Dir("us", "N2"), "p1.born"));
}

TEST_F(ContactMerge, AFailedSaveAfterTheNamePartsWritesNoNextState) {
  // A contact that does not name its context yet gets it, which needs a save.
  hosts_->Run([&] {
    IDispatch* contact = Item(contact_);
    ASSERT_NE(contact, nullptr);
    // Clears the name that the fixture gave the contact when it was added, so that the merge has
    // something to save even before it comes to the properties.
    EXPECT_GE(static_cast<long>(QivGuiBase::Invocation(contact, 0x8050, "User2", 1, true, 0).Put(AnsiStr(""))), 0);
    contact->Release();
  });
  Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A06001F":"Anna","M3A08001F":"server A"})");
  // One save is refused, with a text that must reach the caller. The second merge below meets no
  // failure.
  ASSERT_TRUE(hosts_->FailOutlook("ContactItem.Save", E_ACCESSDENIED, 1, 0, u"The item is read-only."));
  AnsiStr error;
  Merge(false, error);
  EXPECT_NE(std::string(error.GetStr()).find("save contact"), std::string::npos) << error.GetStr();
  EXPECT_NE(std::string(error.GetStr()).find("The item is read-only"), std::string::npos) << error.GetStr();
  EXPECT_FALSE(Has(Dir("dc", "N2"), "p1.mapi"));
  // Because the record keeps etag "c0", the agreed state does not claim a version that Outlook
  // never stored. The properties are not written to dc either.
  EXPECT_EQ(Read(Dir("dc", "N2"), "p1.meta")["etag"], "c0") << "the agreed record stays";
  EXPECT_FALSE(Has(Dir("ds", "N2"), "p1.mapi")) << "the server's state is taken all the same";

  // Saved, the same merge agrees.
  Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A06001F":"Anna","M3A08001F":"server A"})");
  // The same error object is used again and is emptied first, so that the check below cannot see
  // the text of the failed merge.
  error = AnsiStr();
  Merge(false, error);
  EXPECT_STREQ(error.GetStr(), "");
  EXPECT_EQ(Read(Dir("dc", "N2"), "p1.mapi")[kA], "server A");
  EXPECT_EQ(Read(Dir("dc", "N2"), "p1.meta")["etag"], "c1");
}

// A property write the store does not keep: the agreed state stays as it was, so that the desktop
// client fetches the contact again.
TEST_F(ContactMerge, AFailedPropertyWriteLeavesTheAgreedStateAsItWas) {
  Keep(Dir("dc", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A08001F":"agreed A"})");
  Keep(Dir("ds", "N2"), "p1.mapi", R"({"propsets":[],"proplids":[],"M3A08001F":"server A"})");
  // A pending local change, there to prove that the failure also stops the scheduling: nothing may
  // appear in us for it.
  Keep(Dir("uc", "N2"), "p1.mapi", R"({"M3A1C001F":"local B"})");
  QivPlat::IMemoryMapiProp* mapi = hosts_->MapiObject(contact_);
  ASSERT_NE(mapi, nullptr);
  hosts_->Run([&] {
    // Only the final SaveChanges is set to fail, which is the point where written properties would
    // become lasting.
    mapi->FailCall(QivPlat::MapiPropCall::SaveChanges, MAPI_E_NO_ACCESS);
    mapi->Release();
  });
  AnsiStr error;
  Merge(false, error);
  EXPECT_STRNE(error.GetStr(), "");
  EXPECT_EQ(Read(Dir("dc", "N2"), "p1.mapi")[kA], "agreed A");
  EXPECT_EQ(Read(Dir("dc", "N2"), "p1.meta")["etag"], "c0");
  EXPECT_FALSE(Has(Dir("us", "N2"), "p1.mapi")) << "nothing scheduled either";
  EXPECT_FALSE(Has(Dir("ds", "N2"), "p1.mapi"));
}

// ---- the ribbon ----

// What xmllint says of a text: empty when it is well-formed.
std::string RibbonLint(const std::string& xml) {
  // A writable array and not a literal pointer, because mkstemp replaces the six X characters in
  // place.
  char name[] = "/tmp/qiv-symaui-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return "no scratch file";
  const ssize_t written = write(fd, xml.data(), xml.size());
  close(fd);
  std::string out;
  if (written == static_cast<ssize_t>(xml.size())) {
    // The error output is joined to the normal one, since xmllint reports its findings there and
    // popen reads only the normal output.
    FILE* lint = popen((std::string("xmllint --noout '") + name + "' 2>&1").c_str(), "r");
    char buffer[512];
    while (lint != nullptr && fgets(buffer, sizeof buffer, lint) != nullptr) out += buffer;
    // An exit status other than 0 adds "|failed", also when xmllint cannot be started. An empty
    // result therefore means that it ran, found no error and printed nothing.
    if (lint == nullptr || pclose(lint) != 0) out += "|failed";
  } else {
    out = "short write";
  }
  unlink(name);
  return out;
}

class ContactRibbon : public ContactRemotePass {
 protected:
  void SetUp() override {
    ContactRemotePass::SetUp();
    if (HasFatalFailure()) return;
    QivGuiBase::Registry anna = KroBase::GetCXRegistry(AnsiStr(kRemoteHref), AnsiStr(kRemoteUser));
    // The names contain "&", "<" and ">" on purpose: they go into the titles of the menu's XML,
    // which would not be well-formed if they were not escaped.
    ASSERT_TRUE(anna.Write(AnsiStr(), AnsiStr("UserName"), AnsiStr("Anna & Co")));
    anna.Reduce();
    ASSERT_TRUE(anna.Write(AnsiStr(), AnsiStr("DomainName"), AnsiStr("Quendrix <Test>")));
  }
  // A second context, of the user bert.
  ContactContext& Bert() {
    QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(kRemoteHref), AnsiStr("bert"));
    EXPECT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr("bert")));
    uint32_t index = 0;
    hosts_->Run([&] { EXPECT_TRUE(sync_->LookupContextKey(key.GetPath(), true, index)); });
    EXPECT_EQ(index, 1u);
    return sync_->GetContexts()[index];
  }
  std::string Label(MapiSync& sync, const char* id, QivTP::ComAddIn::RibbonControlText kind = QivTP::ComAddIn::kTextLabel) {
    return std::string(AnsiStr(sync.GetControlText(AnsiStr(id), AnsiStr("tag"), nullptr, kind)).GetStr());
  }
  bool Visible(MapiSync& sync, const char* id, IDispatch* context = nullptr,
               QivTP::ComAddIn::RibbonControlState state = QivTP::ComAddIn::kStateVisible) {
    return sync.GetControlState(AnsiStr(id), AnsiStr("tag"), context, state);
  }
  std::string Menu(MapiSync& sync, const char* id = "Mstate") {
    return std::string(AnsiStr(sync.GetMenuUi(AnsiStr(id), nullptr)).GetStr());
  }
  // Another contact-sync object in a host of these hosts; null when it did not connect.
  MapiSync* Other(Host host) {
    MapiSync* other = nullptr;
    hosts_->Run([&] {
      other = new MapiSync;
      IDispatch* application = hosts_->Application(host);
      EXPECT_EQ(static_cast<IDTExtensibility2*>(other)->OnConnection(application, ext_cm_Startup, nullptr, nullptr), S_OK);
      application->Release();
    });
    return other;
  }
  // The counterpart of Other(): it disconnects the object first and then gives up the reference
  // that its creation left with the test.
  void Drop(MapiSync* other) {
    hosts_->Run([&] {
      static_cast<IDTExtensibility2*>(other)->OnDisconnection(ext_dm_HostShutdown, nullptr);
      static_cast<IDTExtensibility2*>(other)->Release();
    });
  }
  // On the hosts' thread: a folder by its number.
  IDispatch* Folder(LONG number) {
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* space = nullptr;
    QivGuiBase::Invocation(application, 0x110, "GetNamespace", 1, true, 0).Arg(1, AnsiStr("MAPI")).Call().Res(&space);
    application->Release();
    if (space == nullptr) return nullptr;
    IDispatch* folder = nullptr;
    // Needs the store id beside the entry id. As with Item(), the caller releases the folder on
    // the hosts' thread.
    QivGuiBase::Invocation(space, 0x2108, "GetFolderFromID", 2, true, 0)
        .Arg(1, AnsiStr(RemoteUtf8(Hosts::FolderEntryId(number)).c_str()))
        .Arg(2, AnsiStr(RemoteUtf8(Hosts::StoreId()).c_str()))
        .Call()
        .Res(&folder);
    space->Release();
    return folder;
  }
};

TEST_F(ContactRibbon, TheContactsTabAndTheFolderMenuAreTheSevenPiecesOnlyInOutlookAboveVersionTwelve) {
  const std::string ns = "http://schemas.microsoft.com/office/2009/07/customui";
  // Compared character by character, blanks included, so a change in any of the pieces that the
  // text is put together from shows here.
  const std::string expected =
      "<customUI xmlns='" + ns +
      "' onLoad='OnLoad'  >  <ribbon>    <tabs>     <tab idMso='TabContacts'>"
      "<group id='Gsync' insertAfterMso='GroupCommunicate' autoScale='true'  getVisible='GetVisible'  "
      "getImage='GetImage' tag='tag'  getLabel='GetLabel'  >  <dynamicMenu id='Mstate'    getVisible='GetVisible'    "
      "getImage='GetImage' tag='tag'    getLabel='GetLabel'    getContent='GetContent'  /></group>"
      "     </tab>    </tabs>  </ribbon>  <contextMenus>"
      "<contextMenu idMso='ContextMenuFolder'>  <button id='Bhtml' insertAfterMso='WebOpenInNewWindow'    "
      "getVisible='GetVisible'    getImage='GetImage' tag='tag'    getLabel='GetLabel'    onAction='OnAction'  "
      "/></contextMenu>"
      "  </contextMenus></customUI>";
  std::u16string xml;
  hosts_->Run([&] {
    // The text is copied before it is freed, so that it can be compared after the lambda has
    // ended.
    BSTR text = nullptr;
    BSTR id = SysAllocString(u"Microsoft.Outlook.Explorer");
    EXPECT_EQ(sync_->GetCustomUI(id, &text), S_OK);
    if (text != nullptr) xml = text;
    SysFreeString(text);
    SysFreeString(id);
  });
  EXPECT_EQ(RemoteUtf8(xml), expected);
  EXPECT_EQ(RibbonLint(RemoteUtf8(xml)), "");
  EXPECT_EQ(RemoteTraced("no user interface"), 0u);

  // Another of Outlook's ribbons, an old Outlook, another host: nothing, and the trace says why.
  EXPECT_TRUE(sync_->GetUi(7, 1).IsEmpty());
  EXPECT_EQ(RemoteTraced("|SYMA|           |no user interface for type 7/1, version 16|"), 1u);
  // The version is set before the second object connects. That object sees 12, while the fixture's
  // object, connected earlier, has already answered with 16.
  hosts_->SetVersion(Host::Outlook, u"12.0.0.0");
  MapiSync* old = Other(Host::Outlook);
  ASSERT_NE(old, nullptr);
  EXPECT_TRUE(old->GetUi(0, 0).IsEmpty());
  EXPECT_EQ(RemoteTraced("|SYMA|           |no user interface for type 0/0, version 12|"), 1u);
  Drop(old);
  // Word has version 16 here, so the version would do; it is the host that makes the answer empty.
  MapiSync* word = Other(Host::Word);
  ASSERT_NE(word, nullptr);
  EXPECT_TRUE(word->GetUi(0, 0).IsEmpty());
  EXPECT_EQ(RemoteTraced("|SYMA|           |no user interface for type 0/0, version 16|"), 1u);
  Drop(word);
}

TEST_F(ContactRibbon, TheStateMenuListsTheActiveContextsAndItsLabelPutsAnErrorFirst) {
  // This object connected, but no context was ever looked up in it. It has nothing to show, so the
  // group is hidden and the menu is an empty element.
  MapiSync* none = Other(Host::Outlook);
  ASSERT_NE(none, nullptr);
  EXPECT_FALSE(Visible(*none, "Gsync"));
  EXPECT_FALSE(Visible(*none, "Mstate"));
  EXPECT_EQ(Menu(*none), "<menu xmlns='http://schemas.microsoft.com/office/2009/07/customui'></menu>");
  Drop(none);

  ContactContext& bert = Bert();
  // The reference is taken after Bert() has added the second context, so that the growth of the
  // list cannot invalidate it.
  ContactContext& anna = sync_->GetContexts()[0];
  EXPECT_TRUE(Visible(*sync_, "Gsync"));
  EXPECT_TRUE(Visible(*sync_, "Mstate"));
  EXPECT_FALSE(Visible(*sync_, "Gsync", nullptr, QivTP::ComAddIn::kStateEnabled)) << "only visibility is answered";
  EXPECT_FALSE(Visible(*sync_, "Other"));
  EXPECT_EQ(Label(*sync_, "Gsync"), CX::GetText(10, AnsiStr()).GetStr());
  EXPECT_EQ(Label(*sync_, "Bhtml"), "Show in Zorel Web Client");
  EXPECT_EQ(Label(*sync_, "Gsync", QivTP::ComAddIn::kTextScreentip), "Gsync");
  EXPECT_EQ(Label(*sync_, "Other"), "Other");

  // Idle.
  EXPECT_EQ(Label(*sync_, "Mstate"), CX::GetText(668, AnsiStr()).GetStr());
  const std::string idle = CX::GetText(611, AnsiStr()).GetStr();
  const std::string head = "<menu xmlns='http://schemas.microsoft.com/office/2009/07/customui'>";
  // The ids count contexts from 1 and the tags from 0: the first context has "s.1.Mstate" with tag
  // "t-0", the second "s.2.Mstate" with "t-1". The control's own id at the end ties each entry to
  // its menu.
  EXPECT_EQ(Menu(*sync_), head +
                              "<menuSeparator id='s.1.Mstate' title='Quendrix &lt;Test&gt; (Anna &amp; Co)'/>"
                              "<button id='b.idle.1.Mstate' tag='t-0' label='" + idle +
                              "' getImage='GetImage'/>"
                              "<menuSeparator id='s.2.Mstate' title='" +
                              std::string(QivGuiBase::EscapeXML(
                                  KroBase::WsContext(AnsiStr(kRemoteHref), AnsiStr("bert")).GetLabel(true)).GetStr()) +
                              "'/><button id='b.idle.2.Mstate' tag='t-1' label='" + idle +
                              "' getImage='GetImage'/></menu>");
  EXPECT_EQ(RibbonLint(Menu(*sync_)), "");
  EXPECT_EQ(Menu(*sync_, "Gsync"), head + "</menu>");

  // Work pending: the busy text and one blank.
  bert.RemoteEnter();
  EXPECT_EQ(Label(*sync_, "Mstate"), std::string(CX::GetText(667, AnsiStr()).GetStr()) + " ");
  EXPECT_NE(Menu(*sync_).find("<button id='b.busy.2.Mstate' tag='t-1' label='" +
                              std::string(CX::GetText(610, AnsiStr()).GetStr()) + "'"),
            std::string::npos);

  // An error of one context reads "Error" while the other is busy; its button reads the error.
  anna.SetErrorText(AnsiStr("Quota <exceeded>"));
  EXPECT_EQ(Label(*sync_, "Mstate"), CX::GetText(11, AnsiStr()).GetStr());
  EXPECT_NE(Menu(*sync_).find("<button id='b.busy.1.Mstate' tag='t-0' label='Quota &lt;exceeded&gt;'"),
            std::string::npos);

  // A dormant context is left out of the menu but still counts for the label.
  anna.SetErrorText(AnsiStr());
  anna.SetDormant(true);
  EXPECT_EQ(Menu(*sync_).find("s.1.Mstate"), std::string::npos);
  // The numbers do not close up: with anna left out, bert still is number 2 with tag "t-1".
  EXPECT_NE(Menu(*sync_).find("b.busy.2.Mstate"), std::string::npos);
  bert.SetDormant(true);
  bert.SetErrorText(AnsiStr("gone"));
  EXPECT_EQ(Menu(*sync_), head + "</menu>");
  EXPECT_EQ(Label(*sync_, "Mstate"), CX::GetText(11, AnsiStr()).GetStr());
  EXPECT_FALSE(Visible(*sync_, "Gsync")) << "no active context";
}

TEST_F(ContactRibbon, TheFolderButtonShowsOnlyOnSynchronisedAddressBooksAndOpensTheirServerObject) {
  ServerFolders({{"N2", "Familie"}});
  ASSERT_TRUE(Pass());
  const LONG root = FolderNumber(Read(Dir("dc"), "this.folder"));
  const LONG familie = FolderNumber(Read(Dir("dc", "N2"), "this.folder"));
  const LONG other = hosts_->AddFolder(10, u"Elsewhere");
  const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  // With no program to be found, the browser cannot start, but the attempt is still traced with
  // its address, and that line is what the test checks. The old value is set again after the
  // lambda, which is reached even when an ASSERT inside it fails.
  setenv("PATH", "/nonexistent", 1);  // no browser starts
  hosts_->Run([&] {
    IDispatch* rootFolder = Folder(root);
    IDispatch* book = Folder(familie);
    IDispatch* elsewhere = Folder(other);
    ASSERT_NE(rootFolder, nullptr);
    ASSERT_NE(book, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_TRUE(Visible(*sync_, "Bhtml", book));
    EXPECT_FALSE(Visible(*sync_, "Bhtml", rootFolder)) << "the root collection folder";
    EXPECT_FALSE(Visible(*sync_, "Bhtml", elsewhere)) << "outside every context";
    AnsiStr href, wsid;
    EXPECT_TRUE(sync_->LookupContextWsid(book, href, wsid));
    EXPECT_STREQ(wsid.GetStr(), "W.N2");
    EXPECT_STREQ(href.GetStr(), kRemoteHref);

    EXPECT_FALSE(sync_->ButtonAction(AnsiStr("Gsync"), AnsiStr("tag"), book));
    // The result says that the button is known, not that something was opened: for the root folder
    // the action returns true and no start is traced.
    EXPECT_TRUE(sync_->ButtonAction(AnsiStr("Bhtml"), AnsiStr("tag"), rootFolder));
    EXPECT_EQ(RemoteTraced("ProcessLog: <SH> executing"), 0u);
    EXPECT_TRUE(sync_->ButtonAction(AnsiStr("Bhtml"), AnsiStr("tag"), book));
    const std::string url =
        KroBase::MakeShowWsidUrl(AnsiStr(kRemoteHref), AnsiStr("W.N2"), AnsiStr(), {}).GetStr();
    EXPECT_EQ(url.rfind(kRemoteHref, 0), 0u);
    EXPECT_EQ(RemoteTraced("ProcessLog: <SH> executing [" + url + "]"), 1u);

    // From here on the context is dormant, and the folder that passed the same check above no
    // longer has the button.
    sync_->GetContexts()[0].SetDormant(true);
    EXPECT_FALSE(Visible(*sync_, "Bhtml", book)) << "a dormant context";
    rootFolder->Release();
    book->Release();
    elsewhere->Release();
  });
  setenv("PATH", path.c_str(), 1);
}

TEST_F(ContactRibbon, MenuButtonsShowTheBusyOrIdlePictureAndTheOthersTheSuitesPicture) {
  // The centre pixel: the busy ring leaves it clear, the idle disc is green there.
  auto centre = [&](const char* id, long& width) -> uint32_t {
    IDispatch* picture = nullptr;
    // A value that differs from both expected pixels, so that a picture that could not be read is
    // not mistaken for the clear centre, which is 0.
    uint32_t pixel = 0xDEADBEEF;
    width = 0;
    hosts_->Run([&] {
      EXPECT_EQ(sync_->GetControlPict(AnsiStr(id), AnsiStr("tag"), nullptr, &picture), S_OK) << id;
      if (picture == nullptr) return;
      IPicture* asPicture = nullptr;
      if (SUCCEEDED(picture->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&asPicture)))) {
        OLE_HANDLE handle = 0;
        EXPECT_EQ(asPicture->get_Handle(&handle), S_OK);
        BITMAP info{};
        // GetObjectW returns the number of bytes it filled in, and bmBits is set only for a bitmap
        // whose pixels can be read in memory. Without both, the width stays 0 and the check on it
        // fails.
        if (GetObjectW(reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(handle)), sizeof info, &info) ==
                static_cast<int>(sizeof info) &&
            info.bmBits != nullptr) {
          width = info.bmWidth;
          // The stride bmWidthBytes leads to the middle row, and then 4 bytes per pixel to the
          // middle column. For a picture 16 pixels wide that is byte 8 * 4 = 32 of row 8.
          const auto* row = static_cast<const uint8_t*>(info.bmBits) + (info.bmHeight / 2) * info.bmWidthBytes;
          std::memcpy(&pixel, row + (info.bmWidth / 2) * 4, 4);
        }
        asPicture->Release();
      }
      picture->Release();
    });
    return pixel;
  };
  long width = 0;
  EXPECT_EQ(centre("b.busy.1.Mstate", width), 0u);
  EXPECT_EQ(width, 16);
  EXPECT_EQ(centre("b.idle.1.Mstate", width), 0xFF30A040u);
  EXPECT_EQ(width, 16);
  // The picture is chosen by the start of the id. "b.bus" has five characters and cannot hold the
  // whole of "b.busy", so it counts as idle.
  EXPECT_EQ(centre("b.bus", width), 0xFF30A040u) << "shorter than six characters: idle";
  centre("Gsync", width);
  EXPECT_EQ(width, 32) << "the suite's picture";
  hosts_->Run([&] { EXPECT_EQ(sync_->GetControlPict(AnsiStr("Gsync"), AnsiStr(), nullptr, nullptr), E_POINTER); });
}

// Loaded by Outlook's harness, the object asks Office to read the state menu again once Office
// handed over its ribbon, not before.
TEST_F(ContactRibbon, AStateChangeInvalidatesTheStateMenuOnceOfficeHandedOverItsRibbon) {
  const char* clsid = "{E3D05617-8CD3-4ADD-B557-7BD4CA7A4AA3}";
  const QivGuiBase::Registry server(AnsiStr("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\") + clsid +
                                    "\\InprocServer32");
  // The harness loads the module as a COM server by its class id, so the path of the module is
  // registered under the user's classes first. The key is removed at the end of the test.
  ASSERT_TRUE(server.Write(AnsiStr(), AnsiStr(OXADDIN_MODULE)));
  std::string error;
  auto harness = QivPlat::Office::AddInHarness::Load(*hosts_, Host::Outlook, RemoteUtf16(clsid), error);
  ASSERT_NE(harness, nullptr) << error;
  ASSERT_EQ(harness->Connect(ext_cm_AfterStartup), S_OK);
  const QivGuiBase::WideStr className(SinkClassName(kWindowSync));
  HWND window = nullptr;
  // The object is reached only through its message window here. The window is found by its class
  // name, as the test has no pointer to the object that the harness made.
  hosts_->Run([&] { window = FindWindowW(className.GetStr(), nullptr); });
  ASSERT_NE(window, nullptr);
  auto invalidations = [&] {
    size_t n = 0;
    for (const QivPlat::Office::AutomationCall& call : hosts_->Calls())
      n += call.object == "Office.RibbonUI" && call.arguments == std::vector<std::string>{"text:Mstate"};
    return n;
  };
  hosts_->Run([&] { ASSERT_TRUE(PostMessageW(window, MapiSync::kItemAdded, 0, 0)); });
  // Run waits its turn on the hosts' thread, so once this empty call is back the posted message
  // has been handled and the count can be taken.
  hosts_->Run([] {});  // the posted report is taken before this
  EXPECT_EQ(invalidations(), 0u);
  ASSERT_EQ(harness->LoadRibbon(u"OnLoad"), S_OK);
  hosts_->Run([&] { ASSERT_TRUE(PostMessageW(window, MapiSync::kItemAdded, 0, 0)); });
  hosts_->Run([] {});
  // The call log is never cleared in this test, so the 0 above and the count here show that the
  // first invalidation comes after the ribbon was handed over. The exact number is left open.
  EXPECT_GE(invalidations(), 1u);
  EXPECT_EQ(harness->Disconnect(ext_dm_HostShutdown), S_OK);
  // The harness is let go while the hosts it was loaded into still exist, before TearDown ends
  // them.
  harness.reset();
  QivGuiBase::Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\") + clsid).RemoveKey();
}

}  // namespace
