// The sync side's download into a new file of the "Download" folder against nginx, which answers
// ranges and checks entity tags: a plain download, and one given an earlier part, which now comes
// whole (the item downloads of the engine resume, see blobdownload_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/base/documents/worktests.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/davcli/testing/davnginx.h"

namespace {

// The comma operator drops the call's result and stores true, so PrivatePlaces runs while the
// statics are set up, ahead of the tests below.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Binary mode keeps the bytes as they are; a file that cannot be opened gives an empty string, so
// a comparison with real content fails.
std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The entity tag nginx gives the file, as `curl -I` shows it.
std::string EntityTag(const std::string& url) {
  // tr drops the carriage return that would otherwise stay at the end of the tag, and sed prints
  // just the value of the matching header line. The quotes around the tag stay, as they are part
  // of it.
  FILE* pipe = popen(("curl -sI '" + url + "' | tr -d '\\r' | sed -n 's/^[Ee][Tt]ag: //p'").c_str(), "r");
  if (pipe == nullptr) return "";
  char buffer[128] = {};
  const size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  std::string tag(buffer, got);
  while (!tag.empty() && (tag.back() == '\n' || tag.back() == ' ')) tag.pop_back();
  return tag;
}

// Serves content_ from an nginx of its own and downloads it through the sync side of a real user
// context. TearDown runs even when an ASSERT in SetUp failed, hence its null check on cx_.
class SyncDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The HTTP layer belongs to the process, so the lambda runs for the first test and later ones
    // check the kept result.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // 20000 letters running from a to z again and again: byte 7000 is 'g', and a piece lost or
    // moved by a distance that is no multiple of 26 breaks the comparison.
    for (int i = 0; i < 20000; ++i) content_ += static_cast<char>('a' + i % 26);
    nginx_ = std::make_unique<QivDavCli::Testing::DavNginx>(
        std::vector<std::pair<std::string, std::string>>{{"doc/big.txt", content_}});
    ASSERT_TRUE(nginx_->Running());
    url_ = AnsiStr(nginx_->Url("/").c_str());
    // Removed before the context is created and again in TearDown, so settings stored by another
    // run or test do not reach this one.
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(url_, kUser);
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url_, kUser));
    transaction_ = std::make_unique<Monitoring::MonTransaction>(0, KroBase::WsContext(url_, kUser), nullptr);
  }
  void TearDown() override {
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
  }
  HRESULT Download(const std::string& resume, const std::string& tag, AnsiStr& path, CX::DownloadStatistics& stats,
                   const std::string& file = "/doc/big.txt") {
    AnsiStr error;
    return cx_->GetSyncSide().HttpDownload(error, *transaction_, AnsiStr(nginx_->Url(file).c_str()), AnsiStr(""),
                                           AnsiStr(resume.c_str()), AnsiStr(tag.c_str()), path, stats);
  }

  const AnsiStr kUser{"syncer"};
  std::string content_;
  std::unique_ptr<QivDavCli::Testing::DavNginx> nginx_;
  AnsiStr url_;
  CX::QrnUserContext* cx_ = nullptr;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
};

TEST_F(SyncDownload, APlainDownloadGivesANewTemporaryFileWithTheWholeContent) {
  AnsiStr path;
  CX::DownloadStatistics stats;
  ASSERT_EQ(Download("", "", path, stats), S_OK);
  // Asked as the first range of the blob, which holds all of it.
  EXPECT_EQ(stats.status, 206);
  EXPECT_EQ(ReadHost(worktest::HostOf(path)), content_);
  EXPECT_EQ(stats.received, content_.size());
  EXPECT_EQ(stats.size, content_.size());
  EXPECT_EQ(stats.resumedAt, 0u);
  EXPECT_FALSE(S(CX::FindHeader(stats.responseHeaders, AnsiStr("ETag"))).empty());
  std::filesystem::remove(worktest::HostOf(path));

  // A failed download leaves no file and says why.
  AnsiStr error, missing("unchanged");
  // The path starts as "unchanged", so the empty value below proves that the failed call cleared
  // it. stats still holds 206 from the first download, which the 404 must replace.
  EXPECT_TRUE(FAILED(cx_->GetSyncSide().HttpDownload(error, *transaction_, AnsiStr(nginx_->Url("/doc/none").c_str()),
                                                     AnsiStr(""), AnsiStr(""), AnsiStr(""), missing, stats)));
  EXPECT_EQ(stats.status, 404);
  EXPECT_EQ(S(missing), "");
  EXPECT_FALSE(S(error).empty());
}

TEST_F(SyncDownload, AnEarlierPartIsReplacedByTheWholeContentInANewFile) {
  const std::string tag = EntityTag(nginx_->Url("/doc/big.txt"));
  ASSERT_FALSE(tag.empty());
  worktest::WorkFolder work("syncdownload");
  for (const std::string& given : {tag, std::string("\"not-the-tag\"")}) {
    SCOPED_TRACE(given);
    // Written anew in each round, because the download removes the part. It holds 7000 of the
    // 20000 bytes, so a resumed transfer would start at 7000 instead of 0.
    const AnsiStr partial = work.Write("part.tmp", content_.substr(0, 7000));
    AnsiStr path;
    CX::DownloadStatistics stats;
    ASSERT_EQ(Download(S(partial), given, path, stats), S_OK);
    EXPECT_NE(S(path), S(partial));
    EXPECT_EQ(stats.resumedAt, 0u);
    EXPECT_EQ(stats.received, content_.size());
    EXPECT_EQ(ReadHost(worktest::HostOf(path)), content_);
    EXPECT_FALSE(std::filesystem::exists(worktest::HostOf(partial))) << "the part is gone";
    std::filesystem::remove(worktest::HostOf(path));
  }
}

}  // namespace
