// The real sync engine and its worker thread on the real sync side of a user context, against the
// loopback adapter serving the workspace store from a WebDAV collection of nginx: a server tree
// arrives in the sync folder, local changes go up and changes another WebDAV client (curl) makes on
// the server come down, until both trees agree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/shell.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/base/files/file.h"

namespace {

using QivGuiBase::AnsiStr;

const char kSyncNonAscii[] = "B\xC3\xBC" "cher \xC3\xA9t\xC3\xA9";

// The tree below top: relative path to content ("/" for a folder). The engine's folder settings
// ("desktop.ini", hidden system files where Explorer shows the folder) are the client's own and
// never go to the server, so they are left out.
std::map<std::string, std::string> SyncTree(const std::string& top) {
  std::map<std::string, std::string> tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(top, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->path().filename() == "desktop.ini") continue;
    const std::string relative = std::filesystem::relative(it->path(), top).string();
    tree[relative] = it->is_directory() ? "/" : QivTest::ReadHostFile(it->path().string());
  }
  return tree;
}

std::string SyncTreeText(const std::map<std::string, std::string>& tree) {
  std::string text;
  for (const auto& [path, content] : tree) text += path + " = [" + content + "]\n";
  return text;
}

// Until the condition holds (false after 60 s: a guard against a hang, not a measure).
template <class Condition>
bool SyncAwait(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class WSDavSync : public cxtest::ServerContextTest<> {
 protected:
  void Start(const std::vector<std::pair<std::string, std::string>>& files) {
    nginx_ = std::make_unique<QivDavCli::Testing::DavNginx>(files);
    ASSERT_TRUE(nginx_->Running());
    served_ = nginx_->Dir() + "/root";
    const AnsiStr user("davsynctester");
    server_ = std::make_unique<cxtest::LoopbackServer>(
        "", false, nginx_->Url(""), std::vector<std::string>{"--store", "--store-user", user.GetStr()});
    OpenContext(AnsiStr(server_->Url("/").c_str()), user, true);
    // The change queries every second, so that a server change is seen soon.
    ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("WSCSLOOP_SLEEPSECONDS"), 1u, false));
    MakeFolder("wsdavsync");
    root_ = dir_ + "/root";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    const QivGuiBase::File folder(AnsiStr(root_.c_str()));
    const uint64_t rootIndex = folder.GetIndexNumber();
    uint64_t rootCreated = 0;
    ASSERT_TRUE(folder.GetTimeStamps(&rootCreated, nullptr, nullptr));
    context_ = new KroBase::SyncDirContext(url_, user_, QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->RecycleBin = (dir_ + "/bin").c_str();
    context_->DataLocation = QivGuiBase::Directory((dir_ + "/data").c_str());
    context_->Tracker = 0;
    context_->RootId = rootIndex;
    Tyvo::ISyncEngine* made = nullptr;
    ASSERT_EQ(Tyvo::CreateSyncEngine(&made, &cx_->GetSyncSide(), app_), S_OK);
    engine_ = static_cast<Tyvo::ISyncSystem*>(made);
    ASSERT_EQ(Tyvo::NewDBStore(&store_, engine_, context_->DataLocation), S_OK);
    Tyvo::FSInformation fsRoot;
    fsRoot.FsAssign(0, root_.c_str(), rootIndex, rootCreated);
    Tyvo::WSInformation wsRoot;
    wsRoot.texts[4] = "F-root";
    AnsiStr error;
    ASSERT_EQ(store_->Create(nullptr, error, context_->DataLocation, fsRoot, wsRoot), S_OK);
    // Pushed as at the client's start: the worker discovers the server's root, then syncs.
    uint32_t flags = Tyvo::ROOTFLAG_BOOT;
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();
  }
  void TearDown() override {
    if (engine_ != nullptr) {
      engine_->Shutdown(nullptr);
      engine_->Release();
    }
    if (store_ != nullptr) store_->Release();
    delete context_;
    KroBase::ScopedKeyConfig().RemoveKey();
    cxtest::ServerContextTest<>::TearDown();
    server_.reset();
    nginx_.reset();
  }
  bool TreesAgree() const { return SyncTree(served_) == SyncTree(root_); }
  std::string Both() const {
    return "server:\n" + SyncTreeText(SyncTree(served_)) + "local:\n" + SyncTreeText(SyncTree(root_));
  }
  int Curl(const std::string& arguments) {
    int status = -1;
    QivTest::RunShell("curl -sf -o /dev/null " + arguments, &status);
    return status;
  }

  std::unique_ptr<QivDavCli::Testing::DavNginx> nginx_;
  std::string served_, root_;
  KroBase::SyncDirContext* context_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* store_ = nullptr;
};

TEST_F(WSDavSync, AServerTreeArrivesAndChangesOnEitherSideReachTheOther) {
  const std::string deep = std::string("sub/") + kSyncNonAscii + "/deep.txt";
  Start({{"hello.txt", "hello"}, {"sub/inner.txt", "inner"}, {deep, "deep"}, {"empty/", ""}});
  ASSERT_TRUE(SyncAwait([&] { return TreesAgree(); })) << Both();
  ASSERT_TRUE(std::filesystem::is_directory(root_ + "/empty"));

  // A local edit goes up.
  QivTest::WriteHostFile(root_ + "/sub/inner.txt", "inner, edited locally");
  EXPECT_TRUE(SyncAwait([&] { return QivTest::ReadHostFile(served_ + "/sub/inner.txt") == "inner, edited locally"; }))
      << Both();

  // An edit by another WebDAV client comes down.
  QivTest::WriteHostFile(dir_ + "/server.txt", "hello, edited on the server");
  ASSERT_EQ(Curl("-T '" + dir_ + "/server.txt' '" + nginx_->Url("/hello.txt") + "'"), 0);
  EXPECT_TRUE(SyncAwait([&] { return QivTest::ReadHostFile(root_ + "/hello.txt") == "hello, edited on the server"; }))
      << Both();

  EXPECT_TRUE(SyncAwait([&] { return TreesAgree(); })) << Both();
}

}  // namespace
