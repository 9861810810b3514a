// The local pass of the contact-sync object in the stand-in Outlook: what the user adds, copies and
// changes in a context's folders becomes the state files the desktop client reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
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

// Static initialisation runs PrivatePlaces() before any test here starts. The comma operator drops
// its result and leaves true, so the variable exists just for that call.
const bool g_localPlaces = (plattest::PrivatePlaces(), true);

// Guards g_localLines, because trace lines can arrive from the hosts' thread while a test counts
// or clears them on its own.
std::mutex g_localLock;
std::vector<std::string> g_localLines;
bool LocalRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_localLock);
  g_localLines.emplace_back(line);
  return true;
}
// Counts lines, not occurrences, so a line holding the part twice adds one. The match is a plain
// substring, which means that expected texts must repeat the blanks of the trace columns exactly.
size_t LocalTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_localLock);
  size_t n = 0;
  for (const std::string& l : g_localLines) n += l.find(part) != std::string::npos;
  return n;
}
void LocalForget() {
  std::lock_guard<std::mutex> hold(g_localLock);
  g_localLines.clear();
}

// The text goes through c_str(), so the result ends at the first null character.
std::string LocalUtf8(const std::u16string& text) {
  return std::string(AnsiStr(QivGuiBase::WideStr(text.c_str())).GetStr());
}

// The returned VARIANT owns its BSTR, and the caller must release it with VariantClear after the
// call that uses it.
VARIANT LocalText(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// SetUp derives the registry key, the data directory and the folder name from this one pair, which
// keeps the three in agreement.
constexpr const char* kLocalHref = "https://srv.example.test/";
constexpr const char* kLocalUser = "anna";

class ContactLocalPass : public ::testing::Test {
 protected:
  // Registry values, folders and their "this.folder" records are written before the add-in is
  // connected, so that its startup finds a complete context. The trace handler is installed first;
  // lines from startup therefore stay in the list until a test calls LocalForget().
  void SetUp() override {
    LocalForget();
    QivGuiTrace::TraceSetStrHandler(&LocalRecord);
    QivGuiBase::Registry key = KroBase::GetCXRegistry(AnsiStr(kLocalHref), AnsiStr(kLocalUser));
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("UserId"), AnsiStr(kLocalUser)));
    key.Reduce();
    ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("DomainHref"), AnsiStr(kLocalHref)));
    state_ = KroBase::GetCXDataDir(AnsiStr("sync"), AnsiStr(kLocalHref), AnsiStr(kLocalUser));
    name_ = std::string(KroBase::MakeDomainKey(AnsiStr(kLocalHref)).GetStr()) + "[" +
            KroBase::MakeObjectKey(AnsiStr(kLocalUser)).GetStr() + "]";
    ASSERT_TRUE(MapiSync::RegisterSink());
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    space_ = hosts_->AddFolder(10, std::u16string(QivGuiBase::WideStr(AnsiStr(name_.c_str())).GetStr()));
    root_ = hosts_->AddFolder(space_, u"Kontakte");
    book_ = hosts_->AddFolder(root_, u"N2");
    other_ = hosts_->AddFolder(root_, u"N3");
    FolderState(nullptr, root_, "Kontakte");
    FolderState("N2", book_, "N2");
    FolderState("N3", other_, "N3");
    // The add-in is created and connected on the hosts' thread, the same thread on which Pass()
    // later calls it. Application() hands out a reference, hence the Release() at the end.
    hosts_->Run([&] {
      sync_ = new MapiSync;
      IDispatch* application = hosts_->Application(Host::Outlook);
      auto* addIn = static_cast<IDTExtensibility2*>(sync_);
      EXPECT_EQ(addIn->OnConnection(application, ext_cm_Startup, nullptr, nullptr), S_OK);
      EXPECT_EQ(addIn->OnStartupComplete(nullptr), S_OK);
      application->Release();
    });
    // Tests index context 0 and folder 0 without a check of their own, so a startup that found
    // fewer stops here.
    ASSERT_EQ(sync_->GetContexts().size(), 1u);
    ASSERT_EQ(sync_->GetContexts()[0].GetFolderTable().size(), 2u);
    ASSERT_NE(sync_->GetContexts()[0].GetFolderTable()[0].itemListSink, nullptr);
  }
  void TearDown() override {
    EndContactSyncTest(hosts_, sync_, state_);
  }
  // A null sub gives the dc directory itself, which holds the root folder's record; "N2" gives
  // dc/N2.
  Directory Dc(const char* sub) const {
    Directory dc(state_, AnsiStr("dc"));
    return sub != nullptr ? Directory(dc, AnsiStr(sub)) : dc;
  }
  void FolderState(const char* sub, LONG folder, const char* hint) {
    KVMap dic;
    dic.Set(AnsiStr("entryId"), Val(AnsiStr(LocalUtf8(Hosts::FolderEntryId(folder)).c_str())));
    dic.Set(AnsiStr("storeId"), Val(AnsiStr(LocalUtf8(Hosts::StoreId()).c_str())));
    dic.Set(AnsiStr("hint"), Val(hint));
    AnsiStr error;
    ASSERT_TRUE(MapiFolder::KeepDic(error, Dc(sub), AnsiStr("this.folder"), dic).GetName().IsValid()) << error.GetStr();
  }
  // The contact's ".meta" record in the address book's dc, naming entryId.
  void Meta(const char* hint, const std::string& entryId) {
    KVMap dic;
    dic.Set(AnsiStr("entryId"), Val(AnsiStr(entryId.c_str())));
    dic.Set(AnsiStr("storeId"), Val(AnsiStr(LocalUtf8(Hosts::StoreId()).c_str())));
    dic.Set(AnsiStr("hint"), Val(hint));
    AnsiStr error;
    ASSERT_TRUE(MapiFolder::KeepDic(error, Dc("N2"), Stem(hint) + ".meta", dic).GetName().IsValid());
  }
  // State files of one contact share this stem and differ in the suffix added to it. The key is
  // made from the hint with ".vcf" attached, so hint "abc" is looked up as the key of "abc.vcf"
  // plus ".meta", ".born" or ".gone".
  static AnsiStr Stem(const std::string& hint) { return MakeStateKey(AnsiStr((hint + ".vcf").c_str())); }
  // Gives an empty string when the record has no entryId, so a missing record shows up as a failed
  // comparison.
  std::string MetaEntry(const char* hint) {
    AnsiStr error;
    KVMap dic;
    ReadStateDic(error, Dc("N2"), Stem(hint) + ".meta", dic, true);
    const Val* value = dic.GetPtr(AnsiStr("entryId"));
    return value == nullptr ? std::string() : std::string(value->GetStr().GetStr());
  }
  // A contact's text property (User2 0x8050, User3 0x8051); "<gone>" when it is not there.
  std::string Property(const std::string& entryId, DISPID id) {
    std::string text = "<gone>";
    // The lambda writes to the local text by reference, so this relies on Run() returning after
    // the lambda has finished. The early return inside leaves just the lambda, with "<gone>" still
    // in place.
    hosts_->Run([&] {
      IDispatch* item = Item(entryId);
      if (item == nullptr) return;
      VARIANT result;
      VariantInit(&result);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (SUCCEEDED(item->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr)) &&
          result.vt == VT_BSTR)
        text = LocalUtf8(result.bstrVal);
      VariantClear(&result);
      item->Release();
    });
    return text;
  }
  // On the hosts' thread: the item through the namespace, as the add-in finds it.
  IDispatch* Item(const std::string& entryId) {
    IDispatch* application = hosts_->Application(Host::Outlook);
    VARIANT mapi = LocalText(u"MAPI");
    DISPPARAMS one{&mapi, nullptr, 1, 0};
    VARIANT space;
    VariantInit(&space);
    application->Invoke(0x110, IID_NULL, 0, DISPATCH_METHOD, &one, &space, nullptr, nullptr);
    VariantClear(&mapi);
    application->Release();
    if (space.vt != VT_DISPATCH) return nullptr;
    // Widens the id character by character, which is enough for entry ids made of plain ASCII.
    const std::u16string id(entryId.begin(), entryId.end());
    VARIANT entry = LocalText(id.c_str());
    DISPPARAMS byId{&entry, nullptr, 1, 0};
    VARIANT item;
    VariantInit(&item);
    const HRESULT hr = space.pdispVal->Invoke(0x2109, IID_NULL, 0, DISPATCH_METHOD, &byId, &item, nullptr, nullptr);
    // Clearing entry frees the id's BSTR, and clearing space releases the namespace object. The
    // item has its own reference and outlives both.
    VariantClear(&entry);
    VariantClear(&space);
    if (FAILED(hr) || item.vt != VT_DISPATCH) {
      VariantClear(&item);
      return nullptr;
    }
    // The VARIANT is deliberately not cleared here: its reference passes to the caller, who must
    // Release() the item.
    return item.pdispVal;
  }
  // One local pass, run on the thread the add-in was created on.
  void Pass() {
    hosts_->Run([&] { sync_->ProcessLocal(); });
  }

  Directory state_;
  std::string name_;
  std::unique_ptr<Hosts> hosts_;
  // Assigned on the hosts' thread in SetUp; TearDown hands it to EndContactSyncTest together with
  // the hosts and the state directory.
  MapiSync* sync_ = nullptr;
  LONG space_ = 0, root_ = 0, book_ = 0, other_ = 0;
};

// The lines of the boxes shown since the log was removed, as the session without a user reports
// them.
size_t LocalBoxes(const std::string& message) {
  // With the error_code overload a missing directory gives an empty iteration, so no log means
  // zero boxes. A line must hold both the marker and the message to count.
  size_t n = 0;
  std::error_code ignored;
  const std::string dir = plattest::PrivatePlaces().home + "/eventlog";
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line))
      n += line.find("Application message") != std::string::npos && line.find(message) != std::string::npos;
  }
  return n;
}
void LocalForgetBoxes() {
  std::error_code ignored;
  std::filesystem::remove_all(plattest::PrivatePlaces().home + "/eventlog", ignored);
}

// Both contacts start without hint and context. The one in N2 must receive a generated hint in
// User3 and the context name in User2, plus a ".born" record; the one in the root folder is traced
// and left unchanged.
TEST_F(ContactLocalPass, ANewContactInAnAddressBookGetsItsIdentityAndInTheRootIsOnlyTolerated) {
  const std::string fresh = hosts_->AddContact(book_, u"Fred", u"", u"");
  Pass();
  // The hint is generated during the pass, so it is read back from the contact and then used to
  // find the ".born" file.
  const std::string hint = Property(fresh, 0x8051);
  EXPECT_TRUE(std::regex_match(hint, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << hint;
  EXPECT_EQ(Property(fresh, 0x8050), name_);
  const File born(Dc("N2"), Stem(hint) + ".born");
  ASSERT_TRUE(born.Exists());
  AnsiStr error;
  KVMap record;
  ASSERT_TRUE(ReadStateDic(error, Dc("N2"), born.GetTail(), record, true).GetName().IsValid());
  EXPECT_STREQ(record.Get(AnsiStr("hint")).GetStr().GetStr(), hint.c_str());
  EXPECT_STREQ(record.Get(AnsiStr("entryId")).GetStr().GetStr(), fresh.c_str());
  EXPECT_EQ(LocalTraced("|SYMA|+          |       1|leaf node arrival count|"), 1u);
  EXPECT_EQ(sync_->GetContexts()[0].GetLocalChangeCount(), 1u);

  // Drops the first arrival's lines, otherwise the final check for no arrival count would see
  // them.
  LocalForget();
  const std::string loose = hosts_->AddContact(root_, u"Dora", u"", u"");
  Pass();
  EXPECT_EQ(LocalTraced("|SYMA|tolerate   |        |leaf node arrival at parent level|"), 1u);
  // An empty string means that the property was read and is blank; an unreachable contact would
  // give "<gone>".
  EXPECT_EQ(Property(loose, 0x8051), "");
  EXPECT_EQ(LocalTraced("leaf node arrival count"), 0u);
}

// Covers the three outcomes for an arriving contact that already carries a hint: foreign context,
// same context with a higher entry id than the record, and same context with a lower one.
TEST_F(ContactLocalPass, ACopyFromAnotherContextIsNewHereAndACopyWithinItKeepsTheLowerEntryId) {
  const std::u16string context(name_.begin(), name_.end());
  const std::string known = hosts_->AddContact(book_, u"Bert", u"abc", context);
  // Without this record the contact would carry a hint that no state file in N2 knows.
  Meta("abc", known);
  Pass();  // the known contact itself: nothing to do
  EXPECT_EQ(Property(known, 0x8051), "abc");
  EXPECT_EQ(LocalTraced("leaf node arrival count"), 0u);

  // From another context: a new identity in this one.
  const std::string foreign = hosts_->AddContact(book_, u"Carl", u"xyz", u"[other.test][bob]");
  Pass();
  EXPECT_NE(Property(foreign, 0x8051), "xyz");
  EXPECT_EQ(Property(foreign, 0x8050), name_);
  EXPECT_TRUE(File(Dc("N2"), Stem(Property(foreign, 0x8051)) + ".born").Exists());

  // Within the context, a copy of a higher entry id loses and is taken away, with no ".gone".
  const std::string copy = hosts_->AddContact(book_, u"Bert", u"abc", std::u16string(name_.begin(), name_.end()));
  // The next expectations hold only if the copy's id sorts above the recorded one, so this is
  // checked first.
  ASSERT_GT(copy, known);
  Pass();
  EXPECT_EQ(hosts_->FolderOf(copy), 3) << "deleted, into Deleted Items";
  EXPECT_EQ(hosts_->FolderOf(known), book_);
  EXPECT_EQ(MetaEntry("abc"), known);
  EXPECT_EQ(LocalTraced("|SYMA|removed    | !race! |{abc}|looser|" + copy + "|"), 1u);
  EXPECT_FALSE(File(Directory(Directory(state_, AnsiStr("us")), AnsiStr("N2")), Stem("abc") + ".gone").Exists());
  EXPECT_EQ(LocalTraced("leaf node removal count"), 0u);
  // When the record names a higher entry id, the arriving copy wins and the record names it.
  Meta("abc", "FFFFFFFF");
  // The record now names "FFFFFFFF", and the new id sorts below it. The arrival is measured
  // against the recorded id, not against the older contact that still carries "abc".
  const std::string winner = hosts_->AddContact(book_, u"Bert", u"abc", std::u16string(name_.begin(), name_.end()));
  Pass();
  EXPECT_EQ(MetaEntry("abc"), winner);
  EXPECT_EQ(hosts_->FolderOf(winner), book_);
  EXPECT_EQ(LocalTraced("|SYMA|keep     dc| !race! |{abc}|winner|" + winner + "|"), 1u);
}

// Attaching a picture must yield a ".jpg" and a ".mapi" file in uc/N2, where the ".mapi" repeats
// just the two lists from the reference record in dc.
TEST_F(ContactLocalPass, APhotoOnlyChangeWritesAMapiRecordOfJustThePropertySets) {
  const std::string known = hosts_->AddContact(book_, u"Bert", u"abc", std::u16string(name_.begin(), name_.end()));
  Meta("abc", known);
  KVMap reference;
  QivGuiBase::Array<Val> sets;
  sets.Append(Val("{00062004-0000-0000-C000-000000000046}"));
  QivGuiBase::Array<Val> ids;
  ids.Append(Val(0x8005));
  reference.Set(AnsiStr("propsets"), Val(sets));
  reference.Set(AnsiStr("proplids"), Val(ids));
  AnsiStr error;
  ASSERT_TRUE(MapiFolder::KeepDic(error, Dc("N2"), Stem("abc") + ".mapi", reference).GetName().IsValid());
  Pass();  // the arrival of the known contact
  // The item is handed to DocumentLoad before the picture is attached, so the change happens to an
  // item the add-in has already loaded.
  hosts_->Run([&] {
    IDispatch* item = Item(known);
    ASSERT_NE(item, nullptr);
    sync_->DocumentLoad(item);
    item->Release();
  });
  hosts_->AttachToItem(known, u"ContactPicture.jpg", "photo");
  // Cleared after the arrival pass, so the change count checked below belongs to the next pass
  // alone.
  LocalForget();
  Pass();
  KVMap written;
  const Directory uc(Directory(state_, AnsiStr("uc")), AnsiStr("N2"));
  ASSERT_TRUE(ReadStateDic(error, uc, Stem("abc") + ".mapi", written, true).GetName().IsValid()) << error.GetStr();
  // Exactly two keys proves that no contact property was written along with the lists.
  EXPECT_EQ(written.GetKeys().GetCount(), 2u);
  EXPECT_TRUE(written.Has(AnsiStr("propsets")));
  EXPECT_TRUE(written.Has(AnsiStr("proplids")));
  EXPECT_TRUE(File(uc, Stem("abc") + ".jpg").Exists());
  EXPECT_EQ(LocalTraced("|SYMA|*          |       1|leaf node change count|"), 1u);
}

TEST_F(ContactLocalPass, RenamedAddressBooksGetTheirNamesBackWithOneBoxAPass) {
  const std::string message = CX::GetText(563, AnsiStr()).GetStr();
  // An empty message would be found in any line and make LocalBoxes() count unrelated boxes.
  ASSERT_FALSE(message.empty());
  // The log directory outlives a single test, so earlier boxes are removed before counting.
  LocalForgetBoxes();
  ASSERT_TRUE(hosts_->UserRenameFolder(book_, u"Renamed"));
  ASSERT_TRUE(hosts_->UserRenameFolder(other_, u"Also renamed"));
  Pass();
  bool addressBook = false;
  std::u16string addressBookName;
  EXPECT_EQ(hosts_->NameOf(book_, &addressBook, &addressBookName), u"N2");
  EXPECT_TRUE(addressBook);
  EXPECT_EQ(addressBookName, u"N2");
  EXPECT_EQ(hosts_->NameOf(other_), u"N3");
  EXPECT_EQ(LocalTraced("|SYMA|*          |       2|folder node change undo count|"), 1u);
  EXPECT_EQ(LocalBoxes(message), 1u) << "one box for the pass";
  // A pass with nothing to repair shows none; the next repair shows one again.
  Pass();
  // The count accumulates over passes: still 1 means that this pass added none, and 2 further down
  // means that the next repair added one.
  EXPECT_EQ(LocalBoxes(message), 1u);
  ASSERT_TRUE(hosts_->UserRenameFolder(book_, u"Again"));
  Pass();
  EXPECT_EQ(hosts_->NameOf(book_), u"N2");
  EXPECT_EQ(LocalBoxes(message), 2u);
}

// Both address books hold a pair with equal hints, but just N2 is flagged. Its pair must shrink to
// the lower entry id, while N3's pair stays as it is.
TEST_F(ContactLocalPass, TheRaceCheckResolvesTheFlaggedAddressBooksOnly) {
  const std::u16string context(name_.begin(), name_.end());
  const std::string first = hosts_->AddContact(book_, u"Bert", u"abc.B1234", context);
  const std::string second = hosts_->AddContact(book_, u"Bert", u"abc.B1234", context);
  const std::string elsewhere = hosts_->AddContact(other_, u"Carl", u"xyz.C1234", context);
  hosts_->AddContact(other_, u"Carl", u"xyz.C1234", context);
  // The record names the second contact, so the check has to remove that one and also rewrite the
  // record to the first.
  Meta("abc.B1234", second);
  bool complete = false;
  hosts_->Run([&] {
    ContactContext& c = sync_->GetContexts()[0];
    c.GetFolderTable()[0].LeafCheckPending(true);
    complete = sync_->ProcessRaceCheck(c);
    EXPECT_FALSE(c.GetFolderTable()[0].raceCheckRequired);
  });
  EXPECT_TRUE(complete);
  EXPECT_EQ(hosts_->FolderOf(first), book_);
  EXPECT_EQ(hosts_->FolderOf(second), 3);
  EXPECT_EQ(MetaEntry("abc.B1234"), first);
  EXPECT_EQ(hosts_->FolderOf(elsewhere), other_) << "N3 needed no check";
}

// The contact is moved away between its arrival and the pass, so the pass knows of an arrival it
// can no longer open. With nothing left to count, the count line is absent altogether.
TEST_F(ContactLocalPass, AnArrivalGoneBeforeThePassIsTracedAndNotCounted) {
  const std::string fresh = hosts_->AddContact(book_, u"Fred", u"", u"");
  EXPECT_TRUE(hosts_->UserMoveItem(fresh, -1));
  Pass();
  EXPECT_EQ(LocalTraced("|unable to access arrival|"), 1u);
  EXPECT_EQ(LocalTraced("leaf node arrival count"), 0u);
}

}  // namespace
