// Matching folders by name, making contacts, and the collision check of an address book, in the
// stand-in Outlook with real state files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/office/contacts/mapisync.h"
#include "plat/addin.h"
#include "plat/clock.h"
#include "plat/office.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

// Runs PrivatePlaces while the globals are initialised, so it has happened before a fixture
// starts; the comma operator drops its result and gives the constant a value.
const bool g_matchPlaces = (plattest::PrivatePlaces(), true);

// Guards g_matchLines: lines are recorded from work on the hosts' thread, while the test's own
// thread clears and counts them.
std::mutex g_matchLock;
std::vector<std::string> g_matchLines;
bool MatchRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_matchLock);
  g_matchLines.emplace_back(line);
  return true;
}
size_t MatchTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_matchLock);
  size_t n = 0;
  for (const std::string& l : g_matchLines) n += l.find(part) != std::string::npos;
  return n;
}

std::string MatchUtf8(const std::u16string& text) { return std::string(AnsiStr(QivGuiBase::WideStr(text.c_str())).GetStr()); }

// The VARIANT owns the new BSTR, so the caller must pass it to VariantClear once the call it was
// made for is done.
VARIANT MatchText(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Asks for a method or a property alike, since both flags are set. The returned object carries the
// result's own reference, which the caller must release; null stands for a failed call and for a
// result that is no object.
IDispatch* MatchGet(IDispatch* object, DISPID id, VARIANT* argument = nullptr) {
  DISPPARAMS params{argument, nullptr, argument != nullptr ? 1u : 0u, 0};
  VARIANT result;
  VariantInit(&result);
  if (FAILED(object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, &result, nullptr,
                            nullptr)) ||
      result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  return result.pdispVal;
}

std::string MatchName(IDispatch* object) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  std::string name;
  if (SUCCEEDED(object->Invoke(0x3001, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)) &&
      result.vt == VT_BSTR)
    name = MatchUtf8(result.bstrVal);
  VariantClear(&result);
  return name;
}

std::vector<std::string>& MatchMade() {
  static std::vector<std::string> made;
  return made;
}
std::string MatchScratch() {
  // The list must be constructed before the handler below is registered. Exit undoes both in
  // reverse order, so the handler runs while the list is still alive.
  std::vector<std::string>& made = MatchMade();
  // A static initialiser runs once, so one handler serves however many scratch folders were made;
  // the error_code overload keeps a failed removal from throwing during exit.
  static const bool registered = std::atexit([] {
    std::error_code ignored;
    for (const std::string& folder : MatchMade()) std::filesystem::remove_all(folder, ignored);
  }) == 0;
  (void)registered;
  std::string pattern = (std::filesystem::temp_directory_path() / "contactmatch_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  made.push_back(pattern);
  return pattern;
}

class ContactMatching : public ::testing::Test {
 protected:
  // Order matters here: the lines are emptied before the recorder is installed, and the hosts,
  // folders and state directories exist before the add-in connects on the hosts' thread.
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_matchLock);
      g_matchLines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(&MatchRecord);
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    root_ = hosts_->AddFolder(10, u"Root");
    book_ = hosts_->AddFolder(root_, u"Friends");
    const std::string scratch = MatchScratch();
    const Directory base{AnsiStr(scratch.c_str())};
    node_.Initialize(false, Directory(base, AnsiStr("ds")), Directory(base, AnsiStr("dc")),
                     Directory(base, AnsiStr("uc")), Directory(base, AnsiStr("us")));
    hosts_->Run([&] {
      sync_ = new MapiSync;
      IDispatch* application = hosts_->Application(Host::Outlook);
      EXPECT_EQ(static_cast<IDTExtensibility2*>(sync_)->OnConnection(application, ext_cm_Startup, nullptr, nullptr),
                S_OK);
      application->Release();
    });
  }
  // The add-in is disconnected and released on the hosts' thread while the hosts still run, and
  // the recorder goes last, so lines traced during the shutdown still have a handler. A manual
  // clock is present only if the test installed one.
  void TearDown() override {
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    hosts_->Run([&] {
      static_cast<IDTExtensibility2*>(sync_)->OnDisconnection(ext_dm_HostShutdown, nullptr);
      static_cast<IDTExtensibility2*>(sync_)->Release();
    });
    hosts_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // On the hosts' thread: a folder through the namespace.
  IDispatch* Folder(LONG number) {
    IDispatch* application = hosts_->Application(Host::Outlook);
    VARIANT mapi = MatchText(u"MAPI");
    IDispatch* space = MatchGet(application, 0x110, &mapi);
    VariantClear(&mapi);
    application->Release();
    const std::u16string entry = Hosts::FolderEntryId(number), store = Hosts::StoreId();
    // Automation passes arguments last first, so the store, the second argument, stands at index 0
    // and the entry id at index 1.
    VARIANT args[2] = {MatchText(store.c_str()), MatchText(entry.c_str())};
    DISPPARAMS params{args, nullptr, 2, 0};
    VARIANT result;
    VariantInit(&result);
    // The HRESULT is not looked at: result was initialised as empty, so a failed call ends as null
    // through the type test below.
    space->Invoke(0x2108, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&args[0]);
    VariantClear(&args[1]);
    space->Release();
    return result.vt == VT_DISPATCH ? result.pdispVal : nullptr;
  }
  void Meta(const char* hint, const std::string& entryId) {
    KVMap dic;
    dic.Set(AnsiStr("entryId"), Val(AnsiStr(entryId.c_str())));
    dic.Set(AnsiStr("storeId"), Val(AnsiStr(MatchUtf8(Hosts::StoreId()).c_str())));
    dic.Set(AnsiStr("hint"), Val(hint));
    AnsiStr error;
    ASSERT_TRUE(MapiFolder::KeepDic(error, node_.dc, MakeStateKey(AnsiStr(hint) + ".vcf") + ".meta", dic)
                    .GetName()
                    .IsValid());
  }
  std::string MetaEntry(const char* hint) {
    AnsiStr error;
    KVMap dic;
    ReadStateDic(error, node_.dc, MakeStateKey(AnsiStr(hint) + ".vcf") + ".meta", dic, true);
    return dic.Get(AnsiStr("entryId")).GetStr().GetStr();
  }
  // One slice of the collision check over the address book.
  bool Slice() {
    // Stays false when the folder is missing, since ASSERT_NE inside the lambda leaves only the
    // lambda; the recorded failure still fails the test.
    bool stopped = false;
    hosts_->Run([&] {
      IDispatch* folder = Folder(book_);
      ASSERT_NE(folder, nullptr);
      sync_->RemoveCollisions(node_, folder, true, stopped);
      folder->Release();
    });
    return stopped;
  }

  std::unique_ptr<Hosts> hosts_;
  MapiSync* sync_ = nullptr;
  LONG root_ = 0, book_ = 0;
  MapiFolder node_;
};

TEST_F(ContactMatching, AFolderIsMatchedByItsWholeNameInAnyCaseAndAContactIsAlwaysMade) {
  // Stands before the exact name, so matching by the beginning of a name would stop at this
  // folder, second of three, and miss the expected at 3.
  hosts_->AddFolder(root_, u"Kontakte 2");
  const LONG kontakte = hosts_->AddFolder(root_, u"Kontakte");
  hosts_->Run([&] {
    IDispatch* root = Folder(root_);
    ASSERT_NE(root, nullptr);
    IDispatch* folders = MatchGet(root, 0x2103);
    ASSERT_NE(folders, nullptr);
    IDispatch* node = nullptr;
    MapiSync::MatchOrCreate(AnsiStr("kontakte"), folders, node, false, 10);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(MatchName(node), "Kontakte");
    node->Release();
    folders->Release();
    root->Release();
  });
  EXPECT_EQ(MatchTraced("|SYMA|matched    |at     3|of     3|via {kontakte}|"), 1u) << "Friends, Kontakte 2, Kontakte";
  EXPECT_NE(kontakte, 0);

  // The address book already holds a Bert, so a match by name would find it and leave the item
  // count as it was. With true as the fourth argument a second Bert has to appear, at position 2.
  const std::string bert = hosts_->AddContact(book_, u"Bert", u"abc", u"");
  const size_t before = hosts_->ItemsIn(book_).size();
  hosts_->Run([&] {
    IDispatch* book = Folder(book_);
    IDispatch* items = MatchGet(book, 0x3100);
    ASSERT_NE(items, nullptr);
    IDispatch* node = nullptr;
    MapiSync::MatchOrCreate(AnsiStr("Bert"), items, node, true, 10);
    ASSERT_NE(node, nullptr);
    node->Release();
    items->Release();
    book->Release();
  });
  EXPECT_EQ(hosts_->ItemsIn(book_).size(), before + 1) << "a leaf is never matched";
  EXPECT_EQ(MatchTraced("|SYMA|created    |at     2|as {Bert}|"), 1u);
}

TEST_F(ContactMatching, AContactWhoseFirstSaveFailsIsDiscarded) {
  hosts_->FailNext("Outlook.MailItem", 0xF048, E_FAIL, u"The item cannot be saved.", 1);
  hosts_->Run([&] {
    IDispatch* book = Folder(book_);
    IDispatch* items = MatchGet(book, 0x3100);
    ASSERT_NE(items, nullptr);
    // Starts as a value that is not null, so the check below proves that MatchOrCreate itself sets
    // null on failure.
    IDispatch* node = reinterpret_cast<IDispatch*>(1);
    MapiSync::MatchOrCreate(AnsiStr("Bert"), items, node, true, 10);
    EXPECT_EQ(node, nullptr);
    items->Release();
    book->Release();
  });
  EXPECT_EQ(MatchTraced("|SYMA|           |unable to create node|"), 1u);
  EXPECT_EQ(MatchTraced("|SYMA|created    |"), 0u);
}

TEST_F(ContactMatching, TheIdentityOfAHintDropsAThreeCharacterPrefixBeforeADot) {
  // abc.XYZ123 loses its first four characters, while ab.XYZ has its dot one place too early and
  // stays whole. Short hints give no identity: XYZ with three characters and abcd with four come
  // out empty, abcde with five is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"abc.XYZ123", "XYZ123"}, {"XYZ123", "XYZ123"}, {"ab.XYZ", "ab.XYZ"}, {"XYZ", ""}, {"abcd", ""}, {"abcde", "abcde"},
  };
  for (const auto& [hint, identity] : cases) EXPECT_STREQ(LeafIdentityOf(AnsiStr(hint)).GetStr(), identity) << hint;
  // Handed over unsorted. After sorting, the record C lies inside the group, so the first id A is
  // kept and B and C lose, C included although the record names it.
  CollisionGroup group{AnsiStr("B"), AnsiStr("C"), AnsiStr("A")};
  SortCollisionGroup(group);
  EXPECT_EQ(group, (CollisionGroup{AnsiStr("A"), AnsiStr("B"), AnsiStr("C")}));
  AnsiStr kept;
  std::vector<AnsiStr> losers;
  ResolveCollisionGroup(group, AnsiStr("C"), kept, losers);
  EXPECT_EQ(kept, AnsiStr("A"));
  EXPECT_EQ(losers, (std::vector<AnsiStr>{AnsiStr("B"), AnsiStr("C")}));
  // losers still holds B and C from the call before, so this also shows that the list is emptied.
  ResolveCollisionGroup(group, AnsiStr("D"), kept, losers);
  EXPECT_EQ(kept, AnsiStr("D")) << "a record outside the group changes nothing";
  EXPECT_TRUE(losers.empty());
}

TEST_F(ContactMatching, SortingIsByIdentityAndKeepsEqualOnesInTheirOrder) {
  for (size_t n : {size_t{5}, size_t{40}}) {
    std::vector<LeafIdentity> identities;
    // With n 5 the identities are b a c b a at positions 0 to 4, and the sorted order has to be a1
    // a4 b0 b3 c2.
    for (uint32_t i = 0; i < n; ++i) identities.push_back({AnsiStr(i % 3 == 0 ? "b" : i % 3 == 1 ? "a" : "c"), i});
    SortLeafIdentities(identities);
    for (size_t i = 1; i < n; ++i) {
      const int order = std::strcmp(identities[i - 1].identity.GetStr(), identities[i].identity.GetStr());
      EXPECT_TRUE(order < 0 || (order == 0 && identities[i - 1].position < identities[i].position)) << n << " " << i;
    }
  }
}

TEST_F(ContactMatching, AGroupKeepsTheLowestEntryIdAndTheRecordIsRepointed) {
  const std::string a = hosts_->AddContact(book_, u"Anna", u"abc.XYZ123", u"");
  const std::string b = hosts_->AddContact(book_, u"Anna", u"XYZ123", u"");
  const std::string c = hosts_->AddContact(book_, u"Anna", u"def.XYZ123", u"");
  hosts_->AddContact(book_, u"Other", u"ab.XYZ", u"");
  hosts_->AddContact(book_, u"Other", u"XYZ", u"");
  hosts_->AddContact(book_, u"Short", u"abcd", u"");
  // The record starts at b, a member of the group but not its lowest id, so the check has to move
  // it to a.
  Meta("XYZ123", b);
  EXPECT_FALSE(Slice());
  EXPECT_EQ(MatchTraced("|SYMA| !race!    |       1|collision count|"), 1u) << "ab.XYZ and XYZ are apart";
  EXPECT_EQ(hosts_->FolderOf(a), book_);
  EXPECT_EQ(hosts_->FolderOf(b), 3);
  EXPECT_EQ(hosts_->FolderOf(c), 3);
  EXPECT_EQ(MetaEntry("XYZ123"), a);
  EXPECT_FALSE(std::filesystem::exists(std::string(node_.us.GetName().GetStr())));
  // Both hints have an empty identity, and such contacts are not grouped with each other: the
  // collision count above stays at 1.
  EXPECT_EQ(MatchTraced("|SYMA|           |collect identity|"), 2u) << "XYZ and abcd";
  EXPECT_EQ(MatchTraced("race check complete"), 1u);
}

TEST_F(ContactMatching, ASlowOutlookStopsTheCheckAfterWholeSlicesOf64AndTheNextSliceGoesOn) {
  for (int i = 0; i < 200; ++i) {
    const std::u16string hint = u"hint" + std::u16string(QivGuiBase::WideStr(AnsiStr(std::to_string(i).c_str())).GetStr());
    hosts_->AddContact(book_, u"C", hint, u"");
  }
  QivPlat::ManualClock::Install(0);
  // Time moves only when member 0x8051 of an item is called, 10 ms at a time, so the place where a
  // slice stops does not depend on the machine.
  hosts_->Before("Outlook.MailItem", 0x8051, [] { QivPlat::ManualClock::AdvanceMilliseconds(10); });
  EXPECT_TRUE(Slice());
  EXPECT_EQ(node_.checkCount, 64);
  EXPECT_EQ(MatchTraced("|SYMA|yield      |id count|   64|"), 1u);
  EXPECT_TRUE(Slice());
  EXPECT_EQ(node_.checkCount, 128);
  EXPECT_TRUE(Slice());
  EXPECT_EQ(node_.checkCount, 192);
  // 200 is 3 times 64 plus 8: the fourth slice takes the last 8, is not stopped, and reports the
  // count over all slices.
  EXPECT_FALSE(Slice());
  EXPECT_EQ(MatchTraced("|SYMA|< race?    |id count|  200|"), 1u);
  EXPECT_FALSE(node_.raceCheckRequired);
}

TEST_F(ContactMatching, TheCheckCountHoldsForOneLengthAndRestartsForAnother) {
  // A reference to the stored count, so the assignment of 4 below is what the next call for length
  // 10 returns.
  int32_t& count = node_.LeafCheckIndex(10);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(node_.raceCheckRequired);
  count = 4;
  EXPECT_EQ(node_.LeafCheckIndex(10), 4);
  EXPECT_EQ(MatchTraced("from len"), 0u);
  // Another length restarts the count at 0 and traces what was dropped, length 10 with count 4.
  EXPECT_EQ(node_.LeafCheckIndex(11), 0);
  EXPECT_EQ(MatchTraced("|SYMA|           |from len|   10|check count 4|"), 1u);
  EXPECT_EQ(MatchTraced("race check required"), 1u) << "already required: no second trace";
}

TEST(ContactStateEntries, KindsStemsKeysAndListings) {
  EXPECT_TRUE(IsMetaEntry(AnsiStr("abc-vcf.meta")));
  // A suffix without a stem before it is no entry, and the suffix is compared with its letter
  // case.
  EXPECT_FALSE(IsMetaEntry(AnsiStr(".meta")));
  EXPECT_FALSE(IsMetaEntry(AnsiStr("abc-vcf.META")));
  EXPECT_TRUE(IsBornEntry(AnsiStr("x.born")));
  EXPECT_TRUE(IsGoneEntry(AnsiStr("x.gone")));
  EXPECT_TRUE(IsHttpEntry(AnsiStr("x.http")));
  EXPECT_FALSE(IsHttpEntry(AnsiStr("x.born")));
  EXPECT_STREQ(EntryStem(AnsiStr("abc-vcf.meta")).GetStr(), "abc-vcf");
  KVMap from, to;
  from.Set(AnsiStr("etag"), Val("e1")).Set(AnsiStr("wsid"), Val(7)).Set(AnsiStr("hint"), Val("h1"));
  to.Set(AnsiStr("wsid"), Val("kept"));
  CopyNodeKeys(from, to);
  EXPECT_STREQ(to.Get(AnsiStr("etag")).GetStr().GetStr(), "e1");
  EXPECT_STREQ(to.Get(AnsiStr("wsid")).GetStr().GetStr(), "kept") << "a number is not a key's text";
  EXPECT_STREQ(to.Get(AnsiStr("hint")).GetStr().GetStr(), "h1");

  const std::string scratch = MatchScratch();
  std::filesystem::create_directories(scratch + "/dc/N1");
  std::ofstream(scratch + "/dc/a-vcf.meta") << "{}";
  std::vector<MapiDirEntry> entries;
  AnsiStr error;
  const Directory dc{AnsiStr((scratch + "/dc").c_str())};
  EXPECT_EQ(MapiSync::ReadDirectory(error, dc, entries), 2u);
  EXPECT_FALSE(error.IsValid());
  ASSERT_EQ(entries.size(), 2u);
  // Directory order from a file system is not fixed, so these indices rely on ReadDirectory
  // ordering the entries itself.
  EXPECT_EQ(entries[0].name, AnsiStr("N1"));
  EXPECT_TRUE(entries[0].directory);
  EXPECT_EQ(entries[1].name, AnsiStr("a-vcf.meta"));
  EXPECT_FALSE(entries[1].directory);
  // entries still holds the two from before; a directory that cannot be read has to empty it.
  EXPECT_EQ(MapiSync::ReadDirectory(error, Directory(dc, AnsiStr("none")), entries), 0u);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(std::string(error.GetStr()).rfind("dc|none|", 0), 0u) << error.GetStr();
}

}  // namespace
