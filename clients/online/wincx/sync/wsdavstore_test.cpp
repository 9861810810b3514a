// The workspace store against the loopback adapter serving it from a real WebDAV collection (nginx
// with dav and dav-ext): what another WebDAV client changes there is what the store's next listing
// reads, and what the store sends up, makes, renames and deletes is what the collection holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/testengine.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/shell.h"
#include "qiv/etc/davcli/testing/davnginx.h"

namespace {

using cxtest::TestEngine;
using QivGuiBase::AnsiStr;

std::string DS(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The literal is split after \xBC because a hex escape takes in every hex digit that follows:
// joined, the "c" of "cher" would become part of the escape. The "t" after \xA9 is no hex digit
// and needs no split.
const char kNonAscii[] = "B\xC3\xBC" "cher \xC3\xA9t\xC3\xA9";

class WSDavStoreTest : public cxtest::ServerContextTest<> {
 protected:
  // Each pair is a path and its content; a path that ends in "/" makes a folder. The order is
  // fixed: the adapter is given nginx's address, the context the adapter's, and engine and store
  // are built on the context.
  void Serve(const std::vector<std::pair<std::string, std::string>>& files) {
    nginx_ = std::make_unique<QivDavCli::Testing::DavNginx>(files);
    ASSERT_TRUE(nginx_->Running());
    server_ = std::make_unique<cxtest::LoopbackServer>("", false, nginx_->Url(""), std::vector<std::string>{"--store"});
    OpenContext(AnsiStr(server_->Url("/").c_str()), AnsiStr("davstoretester"), true);
    engine_ = new TestEngine(&cx_->GetSyncSide());
    store_ = new CX::WSStore(engine_);
    Tyvo::WSInformation root;
    root.texts[0] = AnsiStr(server_->Url("/cmis/F-root/children").c_str());
    // The same id goes into root_ below, so that listings start at the root the store was
    // initialized with.
    root.texts[4] = "F-root";
    ASSERT_EQ(store_->Initialize(AnsiStr(server_->Url("/").c_str()), root), S_OK);
    root_.wsid = AnsiStr("F-root");
    root_.wstype = Tyvo::TYPE_FOLDER;
  }
  // Taken down in the reverse order of Serve: the store, its engine, the context, the adapter and
  // last the nginx that the adapter forwards to.
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    store_ = nullptr;
    engine_ = nullptr;
    cxtest::ServerContextTest<>::TearDown();
    server_.reset();
    nginx_.reset();
  }
  // The folder's children by server name.
  std::map<std::string, Tyvo::SEntry> List(Tyvo::SEntry& folder) {
    Tyvo::EntryList children;
    // Both start as true, so the check that unreachable is false proves that the store has set it.
    bool unreachable = true, incomplete = true;
    // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that
    // return void.
    EXPECT_EQ(store_->ListChildren(transaction_.get(), folder, children, unreachable, incomplete), S_OK)
        << DS(store_->GetOperation().errorTexts[0]);
    EXPECT_FALSE(unreachable);
    std::map<std::string, Tyvo::SEntry> named;
    // Keyed by name, so two children of the same name would count as one in the sizes that the
    // tests compare.
    for (const Tyvo::SEntry& child : children) named[DS(child.wsname)] = child;
    return named;
  }
  // The path on disk under nginx's root. Checks through it bypass both the adapter and WebDAV.
  std::string Collection(const std::string& path) const { return nginx_->Dir() + "/root/" + path; }
  int Curl(const std::string& arguments) {
    // Stays -1 unless the shell reports a status. The -f option makes curl exit with an error when
    // the server answers 400 or above, so 0 means the request was accepted.
    int status = -1;
    QivTest::RunShell("curl -sf -o /dev/null " + arguments, &status);
    return status;
  }

  std::unique_ptr<QivDavCli::Testing::DavNginx> nginx_;
  TestEngine* engine_ = nullptr;
  CX::WSStore* store_ = nullptr;
  Tyvo::SEntry root_;
};

TEST_F(WSDavStoreTest, WhatAnotherClientPutsOrDeletesInTheCollectionIsWhatTheNextListingReads) {
  Serve({{"sub/old.txt", "old"}, {std::string(kNonAscii) + "/", ""}});
  std::map<std::string, Tyvo::SEntry> top = List(root_);
  ASSERT_EQ(top.size(), 2u);
  ASSERT_EQ(top.count(kNonAscii), 1u);
  EXPECT_EQ(top[kNonAscii].wstype, static_cast<uint32_t>(Tyvo::TYPE_FOLDER));
  // This copy serves for both listings of the folder, so the second one asks by the id that was
  // handed out before the other client's changes.
  Tyvo::SEntry sub = top["sub"];
  ASSERT_EQ(sub.wstype, static_cast<uint32_t>(Tyvo::TYPE_FOLDER));
  std::map<std::string, Tyvo::SEntry> before = List(sub);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before["old.txt"].wsblobsize, 3);

  // Another WebDAV client puts a file in and deletes one, past the adapter.
  QivTest::WriteHostFile(nginx_->Dir() + "/put.txt", "twelve bytes");
  // The space is sent as %20 in the address and must come back as a plain space in the listed
  // name.
  ASSERT_EQ(Curl("-T '" + nginx_->Dir() + "/put.txt' '" + nginx_->Url("/sub/new%20one.txt") + "'"), 0);
  ASSERT_EQ(Curl("-X DELETE '" + nginx_->Url("/sub/old.txt") + "'"), 0);
  std::map<std::string, Tyvo::SEntry> after = List(sub);
  // One child, not two: the new file is there and the deleted one is gone.
  ASSERT_EQ(after.size(), 1u);
  ASSERT_EQ(after.count("new one.txt"), 1u);
  EXPECT_EQ(after["new one.txt"].wstype, static_cast<uint32_t>(Tyvo::TYPE_DOCUMENT));
  // "twelve bytes" is itself 12 bytes long.
  EXPECT_EQ(after["new one.txt"].wsblobsize, 12);
  // The folder keeps its id: the adapter's ids hold for the objects it has seen.
  EXPECT_EQ(DS(List(root_)["sub"].wsid), DS(sub.wsid));
}

TEST_F(WSDavStoreTest, AStoreUploadLandsAsTheCollectionsFileAndTheNextListingHasItsLength) {
  Serve({{"notes.txt", "the old server text"}});
  Tyvo::SEntry notes = List(root_)["notes.txt"];
  ASSERT_EQ(notes.wstype, static_cast<uint32_t>(Tyvo::TYPE_DOCUMENT));
  // Larger than one chunk of the upload, so that the joined chunks are what lands.
  std::string content(9 * 1024 * 1024 + 17, '\0');
  // The i / 4099 term shifts the 251-byte pattern by one every 4099 bytes. The whole then repeats
  // after 4099 * 251 = 1028849 bytes instead of 251, which lets a lost or misplaced chunk show in
  // the comparison below.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131 + i / 4099) % 251);
  MakeFolder("wsdavstore");
  QivTest::WriteHostFile(dir_ + "/notes.txt", content);
  // The listing filled in the server's side of the entry; the local name and type are set by hand
  // before the upload.
  notes.fsname = AnsiStr("notes.txt");
  notes.fstype = Tyvo::TYPE_DOCUMENT;
  bool rescue = true;
  ASSERT_EQ(store_->Upload(transaction_.get(), AnsiStr((dir_ + "/notes.txt").c_str()), AnsiStr(""), AnsiStr(""), notes,
                           rescue, nullptr),
            S_OK)
      << DS(store_->GetOperation().errorTexts[0]);
  EXPECT_FALSE(rescue);
  // It went up in chunks to the object's content address, under the adapter's lock.
  size_t chunks = 0;
  std::vector<std::string> others;
  for (const cxtest::LoopbackRequest& request : server_->Requests()) {
    // The "&" after the id keeps out requests for another object whose id merely begins with this
    // one.
    if (request.target.rfind("/qrndav/DAV?OBJ=" + DS(notes.wsid) + "&", 0) != 0) continue;
    // Only a PUT with a content range counts as a chunk. A PUT of the whole file would land in
    // others and fail the comparison with LOCK and UNLOCK.
    if (request.method == "PUT" && request.Has("X-QRN-CONTENTRANGE")) {
      ++chunks;
    } else {
      others.push_back(request.method);
    }
  }
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(others, (std::vector<std::string>{"LOCK", "UNLOCK"}));
  int status = -1;
  // cmp gives 0 only when both files have the same length and bytes.
  QivTest::RunShell("cmp '" + dir_ + "/notes.txt' '" + Collection("notes.txt") + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(List(root_)["notes.txt"].wsblobsize, static_cast<int64_t>(content.size()));
}

TEST_F(WSDavStoreTest, AFolderMadeRenamedAndDeletedThroughTheStoreIsWhatTheCollectionHolds) {
  Serve({{"keep.txt", "k"}});
  Tyvo::SEntry folder;
  // Only the local name and type are given; creating the folder fills in its server name and id,
  // which the rename and the delete then work with.
  folder.fsname = AnsiStr(kNonAscii);
  folder.fstype = Tyvo::TYPE_FOLDER;
  bool skip = true;
  ASSERT_EQ(store_->CreateObject(transaction_.get(), root_, folder, AnsiStr(), AnsiStr(), skip), S_OK)
      << DS(store_->GetOperation().errorTexts[0]);
  EXPECT_FALSE(skip);
  EXPECT_EQ(DS(folder.wsname), kNonAscii);
  EXPECT_TRUE(std::filesystem::is_directory(Collection(kNonAscii)));
  // A second folder of that name is refused, and the first one stays.
  Tyvo::SEntry twin = folder;
  // The copy carries the first folder's id, so it is cleared to make the twin a new object that
  // shares only the name.
  twin.wsid.Clear();
  EXPECT_TRUE(FAILED(store_->CreateObject(transaction_.get(), root_, twin, AnsiStr(), AnsiStr(), skip)));
  EXPECT_TRUE(std::filesystem::is_directory(Collection(kNonAscii)));

  // The new name goes into fsname while the id still points to the existing folder. After a
  // successful rename wsname has followed.
  folder.fsname = AnsiStr("Renamed");
  ASSERT_EQ(store_->Rename(transaction_.get(), folder, skip), S_OK) << DS(store_->GetOperation().errorTexts[0]);
  EXPECT_FALSE(skip);
  EXPECT_EQ(DS(folder.wsname), "Renamed");
  EXPECT_TRUE(std::filesystem::is_directory(Collection("Renamed")));
  EXPECT_FALSE(std::filesystem::exists(Collection(kNonAscii)));

  bool unreachable = true;
  ASSERT_EQ(store_->Delete(transaction_.get(), AnsiStr("F-root"), folder, unreachable), S_OK)
      << DS(store_->GetOperation().errorTexts[0]);
  EXPECT_FALSE(unreachable);
  EXPECT_FALSE(std::filesystem::exists(Collection("Renamed")));
  // Only keep.txt is left, so the refused twin has left nothing behind either.
  EXPECT_EQ(List(root_).size(), 1u);
}

}  // namespace
