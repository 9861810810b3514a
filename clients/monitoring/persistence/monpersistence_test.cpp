#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clients/monitoring/persistence/monpersistence.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace Monitoring;
namespace fs = std::filesystem;

namespace {

class MonSupportTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    fs::create_directory(Path("data"));
    fs::create_directory(Path("support"));
    mon_ = std::make_unique<MonPersistence>(Directory(Path("data").c_str()), Directory(Path("support").c_str()),
                                            AnsiStr("https://srv/upload"));
  }
  void TearDown() override {
    mon_.reset();
    TempFiles::TearDown();
  }
  std::string Support(const std::string& name) const { return Path("support/" + name); }

  std::unique_ptr<MonPersistence> mon_;
};

TEST_F(MonSupportTest, StatusFilesFollowTheErrorAndTheBytes) {
  struct Case {
    const char* error;
    int64_t bytes;
    bool red;
    bool blue;
  } cases[] = {{"boom", 0, true, false}, {"", 5, false, true}, {"", 0, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Put(Support("red.json"), "old");
    Put(Support("blue.json"), "old");
    mon_->PersistStatus(c.error, 2, c.bytes);
    EXPECT_EQ(fs::exists(Support("red.json")), c.red);
    EXPECT_EQ(fs::exists(Support("blue.json")), c.blue);
    const std::string written = c.red ? Support("red.json") : c.blue ? Support("blue.json") : "";
    if (written.empty()) continue;
    const std::string text = Read(written);
    ASSERT_GT(text.size(), 3u);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    Put(Path("status.json"), text.substr(3));
    EXPECT_EQ(Shell("jq -e -c '[.files,.bytes,.error]' " + Path("status.json")),
              "[2," + std::to_string(c.bytes) + ",\"" + c.error + "\"]\n");
  }
}

class MonCompressionTest : public MonSupportTest {
 protected:
  void Job(const std::string& target) {
    Put(Support("logs.json"), "{\"source\":\"" + Path("logs") + "\",\"target\":\"" + target + "\"}");
  }
  void MakeTree(int extraFiles) {
    fs::create_directories(Path("logs/sub"));
    Put(Path("logs/a.txt"), "alpha");
    Put(Path("logs/sub/b.log"), std::string(5000, 'b'));
    for (int i = 0; i < extraFiles; ++i) {
      std::string bytes(65536, '\0');
      uint32_t x = 2463534242u + static_cast<uint32_t>(i);
      for (char& ch : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        ch = static_cast<char>(x);
      }
      Put(Path("logs/sub/n" + std::to_string(i) + ".bin"), bytes);
    }
  }
};

TEST_F(MonCompressionTest, AJobGivesAnArchiveOfTheTreeAndIsMarkedDone) {
  MakeTree(0);
  Job(Path("out.zip"));
  Put(Support("zip.json"), "{\"an\":\"earlier job\"}");
  const std::string job = Read(Support("logs.json"));
  mon_->ProcessCompression();
  Shell("unzip -tq " + Path("out.zip"));
  std::istringstream listing(Shell("zipinfo -1 " + Path("out.zip")));
  std::set<std::string> files;
  for (std::string line; std::getline(listing, line);)
    if (!line.empty() && line.back() != '/') files.insert(line);
  EXPECT_EQ(files, (std::set<std::string>{"a.txt", "sub/b.log"}));
  EXPECT_FALSE(fs::exists(Support("logs.json")));
  EXPECT_EQ(Read(Support("zip.json")), job);
}

TEST_F(MonCompressionTest, AnExistingTargetStaysUntouchedAndTheJobWaits) {
  MakeTree(0);
  Put(Path("out.zip"), "not ours");
  Job(Path("out.zip"));
  mon_->ProcessCompression();
  EXPECT_EQ(Read(Path("out.zip")), "not ours");
  EXPECT_TRUE(fs::exists(Support("logs.json")));
  EXPECT_FALSE(fs::exists(Support("zip.json")));
}

TEST_F(MonCompressionTest, AJobWithdrawnDuringCompressionLeavesNoArchive) {
  MakeTree(200);
  Job(Path("out.zip"));
  // The author withdraws the job as soon as the archive appears.
  std::thread author([this] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(Path("out.zip")) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    fs::remove(Support("logs.json"));
  });
  mon_->ProcessCompression();
  author.join();
  EXPECT_FALSE(fs::exists(Support("logs.json")));
  EXPECT_FALSE(fs::exists(Path("out.zip")));
  EXPECT_FALSE(fs::exists(Support("zip.json")));
}

TEST_F(MonCompressionTest, JobsThatAreNoneStay) {
  const char* jobs[] = {"[1,2]", "not json", "{\"source\":\"x\"}"};
  for (const char* text : jobs) {
    SCOPED_TRACE(text);
    Put(Support("logs.json"), text);
    Directory source;
    File job, target, done;
    EXPECT_FALSE(mon_->PickupCompression(source, job, target, done));
    EXPECT_FALSE(job.IsValid());
    mon_->ProcessCompression();
    EXPECT_EQ(Read(Support("logs.json")), text);
  }
}

TEST_F(MonSupportTest, PendingFilesAreCountedPerPatternIntoTheSameCounters) {
  fs::create_directory(Support("r1"));
  Put(Support("r1/upload.json"), "{\"key\":\"report key\"}");
  Put(Support("r1/a.zip"), "12345");
  Put(Support("r1/b.txt"), "123");
  Put(Support("r1/c.png"), "1");
  const Directory r1(Support("r1").c_str());
  int64_t count = 0;
  int64_t bytes = 0;
  QivGuiBase::Store<AnsiStr> list;
  AnsiStr key;
  EXPECT_TRUE(mon_->PickupPending(r1, count, bytes, "*.zip", &list, &key));
  EXPECT_TRUE(mon_->PickupPending(r1, count, bytes, "*.txt", &list, nullptr));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(bytes, 8);
  EXPECT_STREQ(key.GetStr(), "report key");

  fs::create_directory(Support("r2"));
  Put(Support("r2/upload.json"), "{\"key\":\"\"}");
  Put(Support("r2/a.zip"), "12345");
  EXPECT_FALSE(mon_->PickupPending(Directory(Support("r2").c_str()), count, bytes, "*.zip", nullptr, nullptr));
  fs::create_directory(Support("r3"));
  EXPECT_FALSE(mon_->PickupPending(Directory(Support("r3").c_str()), count, bytes, "*.zip", nullptr, nullptr));
  EXPECT_EQ(count, 2);
}

TEST_F(MonSupportTest, CleanupRemovesAFileAndTakesAMissingOneAsDone) {
  Put(Support("x.txt"), "x");
  EXPECT_TRUE(mon_->Cleanup(File(Support("x.txt").c_str())));
  EXPECT_FALSE(fs::exists(Support("x.txt")));
  EXPECT_TRUE(mon_->Cleanup(File(Support("x.txt").c_str())));
}

}  // namespace
