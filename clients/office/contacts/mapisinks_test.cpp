// The contact-sync sinks in the stand-in Outlook: a context's namespace folder with its root and one
// address book, connected as folder nodes; what the user drags, deletes, adds, edits and pastes is
// refused or recorded, and the messages reach a window of the test's own thread.
#include "clients/office/contacts/mapisinks.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/office/contacts/mapifolder.h"
#include "clients/office/contacts/mapisync.h"
#include "plat/addin.h"
#include "plat/office.h"
#include "plat/variant.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;

namespace {

// The comma expression turns the call into an initialiser, so the private places are set up during
// static initialisation, before gtest runs any fixture in this file.
const bool g_sinkPlaces = (plattest::PrivatePlaces(), true);

// Guards g_sinkLines: lines arrive from whichever thread traces, such as Outlook's user-interface
// thread, while the test's thread counts them.
std::mutex g_sinkLock;
std::vector<std::string> g_sinkLines;
bool SinkRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_sinkLock);
  g_sinkLines.emplace_back(line);
  return true;
}
// Counts the lines that contain the text, not its occurrences: a line holding it twice counts
// once. Lines pile up from SetUp to the end of the test, so an expected count covers everything
// the test has done so far.
size_t SinkTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_sinkLock);
  size_t n = 0;
  for (const std::string& l : g_sinkLines) n += l.find(part) != std::string::npos;
  return n;
}

// Takes the arguments in call order and owns them. DISPPARAMS wants them last first, so {nothing,
// byReference} reaches the sink with byReference at index 0. The reversed vector is a bitwise copy
// and only the originals are cleared, which frees each string once; clearing a VT_BYREF argument
// leaves its target alone, so the caller can still read it.
HRESULT SinkCall(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  const HRESULT hr = object->Invoke(id, IID_NULL, 0, flags, &params, result, nullptr, nullptr);
  for (VARIANT& argument : arguments) VariantClear(&argument);
  return hr;
}

// Hands back a reference the caller must release, or null when the call fails or answers with
// something other than an object.
IDispatch* SinkGet(IDispatch* object, DISPID id, std::vector<VARIANT> arguments = {}) {
  VARIANT result;
  VariantInit(&result);
  // Both flags are passed so that one helper serves methods and property reads alike.
  if (FAILED(SinkCall(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(arguments), &result)) ||
      result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  return result.pdispVal;
}

// The string belongs to whoever holds the VARIANT. SinkCall frees it when it is passed as an
// argument; anywhere else the caller has to clear it.
VARIANT SinkText(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

std::string SinkStr(const Val& dic, const char* key) {
  const Val* value = dic.GetDic().GetPtr(AnsiStr(key));
  return value == nullptr ? std::string("<none>") : std::string(value->GetStr().GetStr());
}

class ContactSinks : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_sinkLock);
      g_sinkLines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(&SinkRecord);
    std::string error;
    hosts_ = Hosts::Start(error);
    // A fatal failure here ends SetUp but TearDown still runs, which is why TearDown checks both
    // hosts_ and window_ for null.
    ASSERT_NE(hosts_, nullptr) << error;
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"ContactSinksTestWindow";
    // The result is ignored: from the second test in one process the class is already registered
    // and the call fails, yet the existing class serves. A real problem shows in the check on the
    // window below.
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"ContactSinksTestWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // Contacts (10) > the context's namespace folder > its root collection > one address book.
    space_ = hosts_->AddFolder(10, u"[example.test][anna]");
    root_ = hosts_->AddFolder(space_, u"Kontakte");
    book_ = hosts_->AddFolder(root_, u"Friends");
    ASSERT_NE(book_, 0);
    // The three contacts differ in hint, context and place. synced_ has a hint and a context,
    // plain_ has neither, and loose_ has a hint but lies directly in the root, so whatever is not
    // recorded for it cannot be put down to a missing hint.
    synced_ = hosts_->AddContact(book_, u"Bert", u"abc", u"[example.test][anna]");
    plain_ = hosts_->AddContact(book_, u"Carl", u"", u"");
    loose_ = hosts_->AddContact(root_, u"Dora", u"def", u"");
    // Store id and entry id of folder 3, Deleted Items. Each node gets them on connecting, so that
    // a move there can be told from a move elsewhere.
    trashStore_ = AnsiStr(QivGuiBase::WideStr(Hosts::StoreId().c_str()));
    trashEntry_ = AnsiStr(QivGuiBase::WideStr(Hosts::FolderEntryId(3).c_str()));
    hosts_->Run([&] {
      // Set before Connect, because FolderSink takes its parent flag at construction and offers no
      // setter. It decides whether a folder move is reported, as for the root, or refused, as for
      // the address book.
      rootNode_.parent = true;
      Connect(rootNode_, root_);
      Connect(bookNode_, book_);
    });
    // Drops whatever the set-up posted. The tests compare the whole list of messages, so each must
    // start with an empty queue.
    Messages();
  }
  // The order matters: the nodes are disconnected on Outlook's thread while the host still runs,
  // and only then does the window go that their sinks post to. The trace handler stays until the
  // host is gone.
  void TearDown() override {
    if (hosts_ != nullptr)
      hosts_->Run([&] {
        EXPECT_EQ(rootNode_.Disconnect(true), S_OK);
        bookNode_.Disconnect(true);
      });
    if (window_ != nullptr) DestroyWindow(window_);
    hosts_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // The folder of a number, through the namespace as the add-in finds it.
  IDispatch* Folder(LONG number) {
    // Walks from the application through its MAPI namespace to the folder, releasing each step on
    // the way. The folder returned is the caller's to release.
    IDispatch* application = hosts_->Application(Host::Outlook);
    // The list below copies this VARIANT bitwise and SinkCall frees the string, so mapi must not
    // be cleared here as well.
    VARIANT mapi = SinkText(u"MAPI");
    IDispatch* space = SinkGet(application, 0x110, {mapi});
    application->Release();
    const std::u16string entry = Hosts::FolderEntryId(number), store = Hosts::StoreId();
    IDispatch* folder = SinkGet(space, 0x2108, {SinkText(entry.c_str()), SinkText(store.c_str())});
    space->Release();
    return folder;
  }
  IDispatch* Item(const std::string& entryId) {
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* space = SinkGet(application, 0x110, {SinkText(u"MAPI")});
    application->Release();
    // Widens the id character by character, which is right only while entry ids are plain ASCII.
    const std::u16string id(entryId.begin(), entryId.end());
    IDispatch* item = SinkGet(space, 0x2109, {SinkText(id.c_str())});
    space->Release();
    return item;
  }
  void Connect(MapiFolder& node, LONG number) {
    IDispatch* folder = Folder(number);
    // A fatal check leaves only this helper: the test is marked failed but carries on with the
    // node unconnected.
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(node.Connect(window_, folder, trashStore_, trashEntry_), S_OK);
    folder->Release();
  }
  // The messages posted to the window since the last call.
  std::vector<UINT> Messages() {
    // Must run on the thread that created the window, since a queue belongs to its thread.
    // PeekMessageW does not wait, so only messages posted before the call are found, and PM_REMOVE
    // makes each one count once.
    std::vector<UINT> got;
    MSG msg;
    while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) got.push_back(msg.message);
    return got;
  }

  std::unique_ptr<Hosts> hosts_;
  HWND window_ = nullptr;
  LONG space_ = 0, root_ = 0, book_ = 0;
  std::string synced_, plain_, loose_;
  AnsiStr trashStore_, trashEntry_;
  MapiFolder rootNode_, bookNode_;
};

// The steps build on each other: the refused move must leave synced_ in the address book, or the
// later move to Deleted Items would not pass through that book's sink.
TEST_F(ContactSinks, WhatTheUserDragsOrDeletesIsRefusedOrRecordedByItsFolder) {
  // Dragged into another folder: refused, 1068, the warning.
  EXPECT_FALSE(hosts_->UserMoveItem(synced_, 10));
  EXPECT_EQ(hosts_->FolderOf(synced_), book_);
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kUnsupported});
  EXPECT_EQ(SinkTraced("|SYMA|           |move operation for leaf node not synchronizable|"), 1u);

  // Deleted into Deleted Items: allowed and recorded as trashed; the hint-less one is not recorded.
  EXPECT_TRUE(hosts_->UserMoveItem(synced_, 3));
  EXPECT_EQ(hosts_->FolderOf(synced_), 3);
  EXPECT_TRUE(hosts_->UserMoveItem(plain_, 3));
  // Shift-delete of a copy: recorded as deleted.
  const std::string other = hosts_->AddContact(book_, u"Eve", u"ghi", u"");
  EXPECT_TRUE(hosts_->UserMoveItem(other, -1));
  EXPECT_EQ(hosts_->FolderOf(other), -1);
  // Two lines, for synced_ and plain_: the trace is written for a contact without a hint too,
  // although only one of them appears among the removals below.
  EXPECT_EQ(SinkTraced("|SYMA|           |trash operation for leaf node seen|"), 2u);
  EXPECT_EQ(SinkTraced("|SYMA|           |nuke operation for leaf node seen|"), 1u);

  // Moving a contact out of the root (no address book): allowed, nothing recorded.
  EXPECT_TRUE(hosts_->UserMoveItem(loose_, 10));
  EXPECT_EQ(hosts_->FolderOf(loose_), 10);

  hosts_->Run([&] {
    MapiFolder::ListArrivals arrivals;
    MapiFolder::ListRemovals removals;
    // Starts as true so that the check for false further down proves TakeEvents writes the flag
    // even when the folder list did not change.
    bool folderListChanged = true;
    EXPECT_TRUE(bookNode_.TakeEvents(arrivals, removals, folderListChanged));
    ASSERT_EQ(removals.trashed.size(), 1u);
    EXPECT_EQ(SinkStr(removals.trashed[0], "entryId"), synced_);
    EXPECT_EQ(SinkStr(removals.trashed[0], "hint"), "abc");
    ASSERT_EQ(removals.deleted.size(), 1u);
    EXPECT_EQ(SinkStr(removals.deleted[0], "entryId"), other);
    EXPECT_EQ(SinkStr(removals.deleted[0], "hint"), "ghi");
    EXPECT_FALSE(folderListChanged);
    // Taken: the next take finds nothing.
    MapiFolder::ListRemovals again;
    EXPECT_FALSE(bookNode_.TakeEvents(arrivals, again, folderListChanged));
    EXPECT_TRUE(again.trashed.empty());
    MapiFolder::ListRemovals rootRemovals;
    // loose_ left the root with the hint "def", so empty lists here show that the root keeps no
    // record of departing contacts, hint or not.
    rootNode_.TakeEvents(arrivals, rootRemovals, folderListChanged);
    EXPECT_TRUE(rootRemovals.trashed.empty());
    EXPECT_TRUE(rootRemovals.deleted.empty());
  });
}

TEST_F(ContactSinks, TheExplorerOpenAtStartGetsItsSinkAndRefusesAPasteIntoAnAddressBook) {
  // Registration brackets the whole life of the MapiSync object; it is undone only after the
  // object has been released.
  ASSERT_TRUE(MapiSync::RegisterSink());
  MapiSync* sync = nullptr;
  hosts_->Run([&] {
    IDispatch* application = hosts_->Application(Host::Outlook);
    sync = new MapiSync;
    ASSERT_TRUE(SUCCEEDED(static_cast<IDTExtensibility2*>(sync)->OnConnection(application, ext_cm_Startup, nullptr,
                                                                                nullptr)));
    application->Release();
    sync->StartSequence();
    // The test opens no explorer itself. The one sink counted belongs to the window that was
    // already there when the sequence started, and the pastes below go through it.
    EXPECT_EQ(sync->GetExplorerSinks().size(), 1u);
  });
  EXPECT_FALSE(hosts_->UserPaste({synced_}, book_));
  EXPECT_EQ(SinkTraced("|SYMA|           |paste operation not supported|"), 1u);
  EXPECT_TRUE(hosts_->UserPaste({plain_}, book_));
  hosts_->Run([&] {
    // Undone in reverse on Outlook's thread: the sequence stops first, then the add-in is
    // disconnected, and the last release comes at the end.
    sync->StopSequence();
    static_cast<IDTExtensibility2*>(sync)->OnDisconnection(ext_dm_HostShutdown, nullptr);
    static_cast<IDTExtensibility2*>(sync)->Release();
  });
  MapiSync::UnregisterSink();
}

TEST_F(ContactSinks, FoldersAreDeletedOnlyWhereContactSyncCanFollow) {
  // The user deletes an address book: refused.
  EXPECT_FALSE(hosts_->UserMoveFolder(book_, 3));
  EXPECT_EQ(hosts_->ParentOf(book_), root_);
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kUnsupported});
  EXPECT_EQ(SinkTraced("|SYMA|           |trash operation for child folder node not synchronizable|"), 1u);
  // Moving it elsewhere: refused too.
  EXPECT_FALSE(hosts_->UserMoveFolder(book_, 10));
  // Contact sync removes it itself, through the object model: allowed.
  hosts_->Run([&] {
    // While this flag is set the sink lets through the same deletion it refused above. It is
    // cleared straight after the call, so that a deletion by the user is refused again.
    bookNode_.folderSink->folderRemovalRunning = true;
    IDispatch* folder = Folder(book_);
    ASSERT_NE(folder, nullptr);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(SinkCall(folder, 0xF045, DISPATCH_METHOD, {}, &result), S_OK);
    folder->Release();
    bookNode_.folderSink->folderRemovalRunning = false;
  });
  EXPECT_EQ(hosts_->ParentOf(book_), 3);
  // Empties the queue of the second refusal and of anything the removal posted, so that the next
  // comparison sees the root's message alone.
  Messages();

  // The root into Deleted Items posts 1070; from there for good 1069.
  EXPECT_TRUE(hosts_->UserMoveFolder(root_, 3));
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kFolderMoved});
  EXPECT_TRUE(hosts_->UserMoveFolder(root_, -1));
  EXPECT_EQ(hosts_->ParentOf(root_), -1);
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kFolderDeleted});
  EXPECT_EQ(SinkTraced("|SYMA|           |nuke operation for parent folder node seen|"), 1u);
}

// Goes from arrivals to edits, attachments and pastes on the same contacts. Each stage reads the
// queue empty, so every comparison covers only the messages of its own step.
TEST_F(ContactSinks, ArrivalsChangesPhotosAndPastes) {
  // A new contact without a hint: "entryId" only, 1066.
  const std::string fresh = hosts_->AddContact(book_, u"Fred", u"", u"");
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kItemAdded});
  // One with a hint: its hint and context too.
  const std::string hinted = hosts_->AddContact(book_, u"Gina", u"G.1", u"[example.test][anna]");
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kItemAdded});
  hosts_->Run([&] {
    MapiFolder::ListArrivals arrivals;
    MapiFolder::ListRemovals removals;
    bool changed = false;
    EXPECT_TRUE(bookNode_.TakeEvents(arrivals, removals, changed));
    ASSERT_EQ(arrivals.leaves.size(), 2u);
    EXPECT_EQ(SinkStr(arrivals.leaves[0], "entryId"), fresh);
    // A single key: a missing hint or context is left out rather than stored empty, so a reader of
    // arrivals has to test for the key.
    EXPECT_EQ(arrivals.leaves[0].GetDic().GetKeys().GetCount(), 1u);
    EXPECT_EQ(SinkStr(arrivals.leaves[1], "hint"), "G.1");
    EXPECT_EQ(SinkStr(arrivals.leaves[1], "cx"), "[example.test][anna]");
  });
  // A new address book below the root: a folder arrival with its store id.
  const LONG added = hosts_->AddFolder(root_, u"Work");
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kItemAdded});
  hosts_->Run([&] {
    MapiFolder::ListArrivals arrivals;
    MapiFolder::ListRemovals removals;
    bool changed = false;
    EXPECT_TRUE(rootNode_.TakeEvents(arrivals, removals, changed));
    ASSERT_EQ(arrivals.folders.size(), 1u);
    const std::u16string entry = Hosts::FolderEntryId(added);
    EXPECT_EQ(SinkStr(arrivals.folders[0], "entryId"), std::string(entry.begin(), entry.end()));
    EXPECT_EQ(SinkStr(arrivals.folders[0], "storeId"), std::string(trashStore_.GetStr()));
  });

  // Editing a hint-less contact in an inspector posts nothing; the synchronised one posts 1067
  // once, and its added picture is seen whatever the letters' case.
  ItemSink* plainSink = nullptr;
  ItemSink* syncedSink = nullptr;
  hosts_->Run([&] {
    IDispatch* item = Item(plain_);
    // The test owns the first reference of each sink. The constructor connects to the item, after
    // which the test can let go of its own reference to it.
    plainSink = new ItemSink(window_, 1, item);
    item->Release();
    item = Item(synced_);
    syncedSink = new ItemSink(window_, 2, item);
    item->Release();
    EXPECT_TRUE(plainSink->IsConnected());
    for (const std::string& id : {plain_, synced_}) {
      // The edit goes through a fresh lookup of the contact, not through the reference the sink
      // was given.
      IDispatch* edited = Item(id);
      VARIANT result;
      VariantInit(&result);
      VARIANT subject = SinkText(u"changed");
      // A property put passes its value as a named argument, DISPID_PROPERTYPUT. SinkCall passes
      // no named arguments, hence the direct Invoke.
      DISPID named = DISPID_PROPERTYPUT;
      DISPPARAMS put{&subject, &named, 1, 1};
      EXPECT_EQ(edited->Invoke(0x37, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
      VariantClear(&subject);
      EXPECT_EQ(SinkCall(edited, 0xF048, DISPATCH_METHOD, {}, &result), S_OK);
      // Invoked a second time on purpose: the one message and the one hint line expected below
      // show that a sink reads and reports its item at the first change only.
      EXPECT_EQ(SinkCall(edited, 0xF048, DISPATCH_METHOD, {}, &result), S_OK);
      edited->Release();
    }
  });
  EXPECT_EQ(Messages(), std::vector<UINT>{MapiSync::kItemChanged});
  EXPECT_TRUE(plainSink->ChangeSeen());
  // A change was seen but is not pending: HasPendingChange also needs a hint and an entry id, and
  // this contact has no hint.
  EXPECT_FALSE(plainSink->HasPendingChange());
  EXPECT_TRUE(syncedSink->HasPendingChange());
  EXPECT_FALSE(syncedSink->Identity().photoSeen);
  EXPECT_EQ(SinkTraced("|SYMA|*          |        |hint {abc}|"), 1u);
  hosts_->AttachToItem(synced_, u"notes.txt", "x");
  EXPECT_FALSE(syncedSink->Identity().photoSeen);
  hosts_->AttachToItem(synced_, u"contactpicture.JPG", "jpeg");
  EXPECT_TRUE(syncedSink->Identity().photoSeen);
  hosts_->AttachToItem(plain_, u"ContactPicture.jpg", "jpeg");
  // The name fits here as well, yet the flag stays clear, because the contact has no hint.
  EXPECT_FALSE(plainSink->Identity().photoSeen);
  const std::u16string bookEntry = Hosts::FolderEntryId(book_);
  EXPECT_EQ(std::string(syncedSink->Identity().parent.entryId.GetStr()), std::string(bookEntry.begin(), bookEntry.end()));
  EXPECT_TRUE(Messages().empty());
  hosts_->Run([&] {
    EXPECT_EQ(plainSink->Disconnect(), S_OK);
    // Disconnecting twice does no harm; the second call answers S_FALSE because nothing is left to
    // let go.
    EXPECT_EQ(plainSink->Disconnect(), S_FALSE);
    plainSink->Release();
    // Outlook holds an advised sink: the owner unadvises before its last release.
    EXPECT_EQ(syncedSink->Disconnect(), S_OK);
    EXPECT_FALSE(syncedSink->IsConnected());
    syncedSink->Release();
  });

  // Pasting: a synchronised contact into an address book is refused; a hint-less one, or one into a
  // folder outside the namespace folder, is pasted.
  FolderUiSink* explorerSink = nullptr;
  hosts_->Run([&] {
    IDispatch* application = hosts_->Application(Host::Outlook);
    IDispatch* explorer = SinkGet(application, 0x111);
    application->Release();
    ASSERT_NE(explorer, nullptr);
    explorerSink = new FolderUiSink(7, explorer);
    explorer->Release();
  });
  const size_t before = hosts_->ItemsIn(book_).size();
  EXPECT_FALSE(hosts_->UserPaste({synced_}, book_));
  EXPECT_EQ(SinkTraced("|SYMA|           |paste operation not supported|"), 1u);
  // One synchronised contact in the selection refuses the whole paste, including plain_, which
  // could be pasted alone.
  EXPECT_FALSE(hosts_->UserPaste({plain_, synced_}, root_));
  EXPECT_TRUE(hosts_->UserPaste({plain_}, book_));
  // Exactly one more: the refused paste of synced_ added nothing to this folder, and the paste of
  // plain_ added one.
  EXPECT_EQ(hosts_->ItemsIn(book_).size(), before + 1);
  EXPECT_TRUE(hosts_->UserPaste({synced_}, 10));
  EXPECT_EQ(SinkTraced("|SYMA|           |paste operation seen|"), 1u);
  hosts_->Run([&] {
    VARIANT result;
    VariantInit(&result);
    // This sink answers an unknown event with an error, whereas the folder and item sinks accept
    // one with S_OK.
    EXPECT_EQ(SinkCall(explorerSink, 0xF999, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(SinkCall(explorerSink, 0xF008, DISPATCH_METHOD, {}, &result), S_OK);  // Close lets go
    EXPECT_FALSE(explorerSink->IsAdvised());
    // No Disconnect comes before this release, since the close event has already unadvised the
    // sink.
    explorerSink->Release();
  });
}

// The sinks called directly, as Outlook would with arguments it does not usually give.
class ContactSinkCalls : public ::testing::Test {
 protected:
  // No Outlook is started here. The sinks are never advised, and their events are invoked directly
  // on the test's thread.
  void SetUp() override {
    std::lock_guard<std::mutex> hold(g_sinkLock);
    g_sinkLines.clear();
    QivGuiTrace::TraceSetStrHandler(&SinkRecord);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
};

TEST_F(ContactSinkCalls, AFolderListReportsOnceUntilTakenAndAFailedPostReportsNothing) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"ContactSinkCallsWindow";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"ContactSinkCallsWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  auto drain = [&] {
    std::vector<UINT> got;
    MSG msg;
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) got.push_back(msg.message);
    return got;
  };
  // Destructors of sinks are protected, so a sink lives on the heap and goes with its last
  // Release; new leaves the count at one.
  auto* list = new ListSink("SYMA", window, false, true);
  VARIANT result;
  VariantInit(&result);
  // Three changes give one message: the first post marks the change as reported and the next two
  // only raise the count. SawChanges then traces that 3 and clears the state, so a second call
  // finds nothing and the following change posts again.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(SinkCall(list, 0xF002, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(drain(), std::vector<UINT>{MapiSync::kItemChanged});
  EXPECT_TRUE(list->ChangeReported());
  EXPECT_TRUE(list->SawChanges());
  EXPECT_EQ(SinkTraced("|SYMA|**      |       3|changes seen in folder list|"), 1u);
  EXPECT_FALSE(list->SawChanges());
  EXPECT_EQ(SinkCall(list, 0xF002, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(drain(), std::vector<UINT>{MapiSync::kItemChanged});
  EXPECT_EQ(SinkCall(list, 0xF004, DISPATCH_METHOD, {}, &result), DISP_E_MEMBERNOTFOUND);
  list->Release();
  // The same through a node: its changes are taken with its events.
  {
    MapiFolder node;
    // No Release follows in the test: the node now holds the sink's first reference.
    node.folderListSink = new ListSink("SYMA", window, false, true);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(SinkCall(node.folderListSink, 0xF002, DISPATCH_METHOD, {}, &result), S_OK);
    EXPECT_EQ(drain(), std::vector<UINT>{MapiSync::kItemChanged});
    MapiFolder::ListArrivals arrivals;
    MapiFolder::ListRemovals removals;
    bool changed = false;
    // Taking the events does for the node what SawChanges did above: the flag comes back true
    // once, and the next change is posted again.
    EXPECT_TRUE(node.TakeEvents(arrivals, removals, changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(node.TakeEvents(arrivals, removals, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(SinkCall(node.folderListSink, 0xF002, DISPATCH_METHOD, {}, &result), S_OK);
    EXPECT_EQ(drain(), std::vector<UINT>{MapiSync::kItemChanged});
    EXPECT_EQ(node.Disconnect(true), S_FALSE);  // an unadvised sink has nothing to unadvise
  }
  // An item list only counts.
  auto* items = new ListSink("SYMA", window, true, true);
  EXPECT_EQ(SinkCall(items, 0xF002, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_TRUE(drain().empty());
  // Unlike the folder list, a list of items posts nothing on a change; the counter is the only
  // thing that moves.
  EXPECT_EQ(items->ChangeCount(), 1u);
  items->Release();

  // Without a window the post fails: change reported stays clear, so the next change tries again.
  auto* lost = new ListSink("SYMA", nullptr, false, true);
  EXPECT_EQ(SinkCall(lost, 0xF002, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_FALSE(lost->ChangeReported());
  EXPECT_EQ(SinkCall(lost, 0xF002, DISPATCH_METHOD, {}, &result), S_OK);
  // Two lines for two changes: had the failed post been marked as reported, the second change
  // would not have tried at all.
  EXPECT_EQ(SinkTraced("|SYMA|    nosink |folder list|"), 2u);
  lost->Release();

  // A Cancel by value cancels nothing and posts no 1068; the warning stays.
  auto* folder = new FolderSink(window, false, AnsiStr("S"), AnsiStr("T"));
  // A VT_BOOL by value has no address to write back to, so the sink cannot hand a refusal to the
  // caller.
  VARIANT byValue;
  VariantInit(&byValue);
  byValue.vt = VT_BOOL;
  byValue.boolVal = VARIANT_FALSE;
  // A null destination stands for a folder deleted for good, which is why the trace below speaks
  // of nuke and not of move.
  VARIANT nothing;
  VariantInit(&nothing);
  nothing.vt = VT_DISPATCH;
  nothing.pdispVal = nullptr;
  EXPECT_EQ(SinkCall(folder, FolderSink::kBeforeFolderMove, DISPATCH_METHOD, {nothing, byValue}, &result), S_OK);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(SinkTraced("|SYMA|           |nuke operation for child folder node not synchronizable|"), 1u);
  // By reference it is set and 1068 goes out.
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT byReference;
  VariantInit(&byReference);
  // The sink writes through this pointer. SinkCall passes a copy of the VARIANT, but the copy
  // points at the same cancel, so the result is visible here after the call.
  byReference.vt = VT_BYREF | VT_BOOL;
  byReference.pboolVal = &cancel;
  EXPECT_EQ(SinkCall(folder, FolderSink::kBeforeFolderMove, DISPATCH_METHOD, {nothing, byReference}, &result), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  EXPECT_EQ(drain(), std::vector<UINT>{MapiSync::kUnsupported});
  // An event outside the table is an allowed move of the folder node.
  EXPECT_EQ(SinkCall(folder, 0xF001, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(SinkTraced("|SYMA|           |move operation for child folder node seen|"), 1u);
  folder->Release();
  DestroyWindow(window);
}

TEST_F(ContactSinkCalls, UnknownItemEventsAreTracedAndNamesResolveInAnyCase) {
  // With no item there is nothing to connect to, yet the sink still takes events. Its serial 12
  // appears in the traces padded to eight columns.
  auto* item = new ItemSink(nullptr, 12, nullptr);
  EXPECT_FALSE(item->IsConnected());
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(SinkCall(item, 0xFC00, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(SinkTraced("|SYMA|           |      12|undocumented MAPI item event 0000FC00"), 1u);
  EXPECT_EQ(SinkCall(item, 0xF005, DISPATCH_METHOD, {}, &result), S_OK);
  EXPECT_EQ(SinkTraced("|SYMA|           |      12|Send"), 1u);

  struct Case {
    IDispatch* sink;
    const char16_t* name;
    DISPID id;
  };
  auto* folder = new FolderSink(nullptr, true, AnsiStr(), AnsiStr());
  auto* list = new ListSink("SYMA", nullptr, true, false);
  auto* folders = new ListSink("SYMA", nullptr, false, false);
  auto* explorer = new FolderUiSink(3, nullptr);
  // Each spelling is paired with the id under which the event is invoked. The leaf flag of a
  // ListSink separates the item event names from the folder ones, so both kinds are covered.
  const Case cases[] = {{folder, u"beforeitemmove", 0xFBA9},  {folder, u"BEFOREFOLDERMOVE", 0xFBA8},
                        {list, u"ItemAdd", 0xF001},           {folders, u"folderchange", 0xF002},
                        {item, u"attachmentadd", 0xF00B},     {item, u"Unload", 0xFBAD},
                        {explorer, u"BeforeItemPaste", 0xFA10}, {explorer, u"close", 0xF008}};
  for (const Case& c : cases) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    // A failure prints the length of the name. That tells the cases apart, as all eight lengths
    // differ: beforeitemmove has 14 characters, BEFOREFOLDERMOVE 16.
    EXPECT_EQ(c.sink->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK) << QivGuiBase::WideStr(c.name).GetLen();
    EXPECT_EQ(id, c.id);
  }
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"BeforeItemMove"), const_cast<LPOLESTR>(u"cancel")};
  DISPID ids[2] = {};
  EXPECT_EQ(folder->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
  // The first name is the event and those after it are its parameters, numbered from zero: cancel
  // is the third, hence 2.
  EXPECT_EQ(ids[1], 2);
  // Without a collecting list an arrival is only traced and posted.
  EXPECT_EQ(SinkCall(list, 0xF001, DISPATCH_METHOD, {}, &result), S_OK);
  // The count goes up whether or not the list collects; without collecting it is all that remains
  // of an arrival.
  EXPECT_EQ(list->ArrivalCount(), 1u);
  EXPECT_TRUE(list->Arrivals().empty());
  // The casts give the list one element type. Each sink still has just the reference from new, so
  // this release is its last.
  for (IDispatch* sink : {static_cast<IDispatch*>(item), static_cast<IDispatch*>(folder), static_cast<IDispatch*>(list),
                          static_cast<IDispatch*>(folders), static_cast<IDispatch*>(explorer)})
    sink->Release();
}

}  // namespace
