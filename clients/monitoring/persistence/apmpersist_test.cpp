/*
 * Exercises the persistence on real files: applications are registered against a handler in a
 * temporary directory, the .apm and .evt files that appear are inspected, and upload documents are
 * parsed with jq. A document is fetched first and acknowledged afterwards; until then its records
 * stay pending, both for living applications and for recovered pairs. Fixture tests that register
 * an application unregister it before they close its persistence. The tests of file names and
 * resend times replace the clock, and recovery is tried both on the files of a killed child
 * process and on a pair assembled byte by byte.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/persistence/apmpersist.h"
#include "plat/clock.h"
#include "plat/filefault.h"
#include "plat/thread.h"
#include "platform/testing/spawnself.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace Monitoring;
namespace fs = std::filesystem;

namespace {

// Every application of these tests names its handler: a plain registration would take the newest
// handler of the process, whichever test made it.
class ApmPersistTest : public QivTest::TempFiles {
 protected:
  uint32_t Init(int recordSize = 65536) { return APMWebPersistInit(dir_.c_str(), recordSize); }

  // Compares the extension exactly, case included, and returns the names in whatever order the
  // directory gives them.
  std::vector<std::string> Names(const std::string& extension) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == extension) out.push_back(entry.path().filename().string());
    return out;
  }

  // The length goes in as the buffer's size and comes back as the document's, hence the resize. An
  // empty string means that no document was given.
  static std::string Get(uint32_t app, uint32_t size = 65536) {
    std::string buffer(size, '\0');
    uint32_t length = size;
    if (!APMWebGetData(app, buffer.data(), &length)) return std::string();
    buffer.resize(length);
    return buffer;
  }

  // The filter stands in single quotes on the command line, so it must not contain one itself.
  // Output is compact and keeps JSON quotes: a length compares as 3, a string as "Child" with its
  // quotes. The document is stored beside the pairs, but under an extension that Names is not
  // asked for.
  std::string Jq(const std::string& document, const std::string& filter) {
    Put(Path("doc.json"), document);
    std::string out = Shell("jq -e -c '" + filter + "' " + Path("doc.json"));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

// Lower case without leading zeros, the form in which the pair's base name is expected.
std::string Hex(uint32_t n) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", n);
  return text;
}

TEST_F(ApmPersistTest, RecordFilesAreRoundedToPagesAndTheHeaderGivesTheCapacity) {
  // Sizes are rounded up to whole pages of 4096 bytes: 1 gives 4096, 4097 gives 8192, and 2097152
  // is already a multiple and stays.
  struct Case {
    int recordSize;
    long long fileSize;
  } cases[] = {{2097152, 2097152}, {1, 4096}, {4097, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordSize);
    // Each size starts in an empty directory, so the one .evt file found below has to be the new
    // one.
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove(entry.path());
    const uint32_t persistence = Init(c.recordSize);
    const uint32_t app = APMRegisterApplicationPersist(persistence, "P", "d", "k", "CX", 0);
    auto evt = Names(".evt");
    ASSERT_EQ(evt.size(), 1u);
    EXPECT_EQ(SizeOf(Path(evt[0])), c.fileSize);
    const std::string bytes = Read(Path(evt[0]));
    // The first header word is the room for records, which is the file without its 12 header
    // bytes: 4084 for a file of 4096.
    uint32_t capacity = 0;
    std::memcpy(&capacity, bytes.data(), 4);
    EXPECT_EQ(capacity, static_cast<uint32_t>(c.fileSize - 12));
    // The snapshot is there and held: the name's pair belongs to this process.
    EXPECT_EQ(Names(".apm"), std::vector<std::string>{evt[0].substr(0, evt[0].size() - 4) + ".apm"});
    APMUnregisterApplication(app);
    // Nothing was recorded: the pair goes with the application.
    EXPECT_TRUE(Names(".evt").empty());
    EXPECT_TRUE(Names(".apm").empty());
    APMWebPersistClose(persistence);
  }
}

TEST_F(ApmPersistTest, ATakenNameLeadsToTheMultipliedNextName) {
  // Has to be in place before the registration, because the base name comes from the clock: the
  // low 32 bits of 0x1234567890 are 0x34567890.
  QivPlat::ManualClock::Install(0x1234567890ull);
  const uint32_t n = 0x34567890u;
  Put(Path(Hex(n) + ".apm"), "taken");
  const uint32_t persistence = Init();
  const uint32_t app = APMRegisterApplicationPersist(persistence, "P", "d", "k", "CX", 0);
  // The product wraps at 32 bits, and the thread adds between 1 and 47. The registration above ran
  // on this same thread, so the thread id used here gives the same name.
  const uint32_t next = n * 16777619u + GetCurrentThreadId() % 47u + 1u;
  EXPECT_TRUE(fs::exists(Path(Hex(next) + ".apm")));
  EXPECT_TRUE(fs::exists(Path(Hex(next) + ".evt")));
  // The search does not simply count up, and the file that held the first name keeps its content.
  EXPECT_FALSE(fs::exists(Path(Hex(n + 1) + ".apm")));
  EXPECT_EQ(Read(Path(Hex(n) + ".apm")), "taken");
  APMUnregisterApplication(app);
  APMWebPersistClose(persistence);
  QivPlat::ManualClock::Uninstall();
}

TEST_F(ApmPersistTest, UploadDocumentsAreJsonWithTwoOrThreeElements) {
  const uint32_t persistence = Init();
  const uint32_t app = APMRegisterApplicationPersist(persistence, "Pro\"d/u\\c\tt\x01", "a\xE4", "k", "CX", 0);
  const std::string first = Get(app);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(Jq(first, ".apm|length"), "2");
  EXPECT_EQ(Jq(first, ".apm[1][1]"), "\"Pro\\\"d/u\\\\c\\tt\"");
  // The escapes as written, before any reader sees them; the high byte is copied as it stands.
  EXPECT_NE(first.find("\"Pro\\\"d\\/u\\\\c\\tt\""), std::string::npos) << first;
  // The control character is left out altogether; the parsed name above ends right after the last
  // t.
  EXPECT_EQ(first.find('\x01'), std::string::npos);
  EXPECT_NE(first.find("\"a\xE4\""), std::string::npos);

  // Creating the context writes a record of kind 8. The third element of a document exists only
  // when there are records to send.
  const uint64_t context = APMTxCreateContext(0, app, "user");
  ASSERT_NE(context, 0u);
  const std::string second = Get(app);
  EXPECT_EQ(Jq(second, ".apm|length"), "3");
  EXPECT_EQ(Jq(second, ".apm[2]|length"), "1");
  EXPECT_EQ(Jq(second, ".apm[2][0][0]"), "8");
  APMUnregisterApplication(app);
  APMWebPersistClose(persistence);
}

TEST_F(ApmPersistTest, ARecordThatDoesNotFitAfterOthersOpensTheNextDocument) {
  const uint32_t persistence = Init();
  const uint32_t app = APMRegisterApplicationPersist(persistence, "P", "d", "k", "CX", 0);
  Get(app);  // the full document: definitions go out first
  const std::string none = "{}";
  // Acknowledges the document just fetched. Without it the next Get would offer the same content
  // again.
  APMWebSetData(app, none.data(), 2);
  const uint64_t context = APMTxCreateContext(0, app, "first");
  APMTxEventStr(context, 9, 77, 0, 0, "the second record, long enough to be told apart");
  const std::string both = Get(app);
  ASSERT_EQ(Jq(both, ".apm[2]|length"), "2");
  // Ten bytes too few for both records, so the document is closed after the first one. Nothing was
  // acknowledged in between, which is why that first record is offered again here.
  const std::string cut = Get(app, static_cast<uint32_t>(both.size() - 10));
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(Jq(cut, ".apm[2]|length"), "1");
  EXPECT_EQ(Jq(cut, ".apm[2][0][0]"), "8");
  // Acknowledges only what the shortened document carried; the record left out of it must come
  // next.
  APMWebSetData(app, none.data(), 2);
  const std::string next = Get(app);
  EXPECT_EQ(Jq(next, ".apm[2]|length"), "1");
  EXPECT_EQ(Jq(next, ".apm[2][0][0]"), "7");
  APMWebSetData(app, none.data(), 2);
  // A record that does not fit even into an otherwise empty document is passed by.
  const std::string empty = Get(app);
  ASSERT_EQ(Jq(empty, ".apm|length"), "2");
  APMWebSetData(app, none.data(), 2);
  // With 100 bytes of room beyond an empty document, the 600 characters can never fit while the
  // small record can. Were the large one not passed by, it would block everything behind it.
  APMTxEventStr(context, 9, 78, 0, 0, std::string(600, 'x').c_str());
  APMTxEventStr(context, 9, 79, 0, 0, "small");
  const std::string skipped = Get(app, static_cast<uint32_t>(empty.size() + 100));
  EXPECT_EQ(Jq(skipped, ".apm[2]|length"), "1");
  EXPECT_EQ(Jq(skipped, ".apm[2][0][5]"), "79");
  APMUnregisterApplication(app);
  APMWebPersistClose(persistence);
}

TEST_F(ApmPersistTest, AFullResendComesAfterSixHundredSeconds) {
  QivPlat::ManualClock::Install();
  const uint32_t persistence = Init();
  const uint32_t app = APMRegisterApplicationPersist(persistence, "P", "d", "k", "CX", 0);
  const uint32_t module = APMRegisterModule("ResendModule");
  APMModuleRegisterEvent(module, 5, "five", "");
  const std::string none = "{}";
  // The boolean is turned into a string because jq -e treats a false or null result as a failure,
  // and one of the checks expects false.
  const std::string hasModule = "[.apm[1][6][][1]]|index(\"ResendModule\")!=null|tostring";
  Get(app);
  APMWebSetData(app, none.data(), 2);
  // The new module changed the snapshot, which makes the next document a full one.
  const std::string full = Get(app);
  EXPECT_EQ(Jq(full, hasModule), "\"true\"");
  EXPECT_EQ(Jq(full, "[.apm[1][6][]|select(.[1]==\"ResendModule\")][0][2]"), "[[5,\"five\"]]");
  APMWebSetData(app, none.data(), 2);
  // At 599 seconds the module list is still left out. The document sent then does not restart the
  // interval: two seconds later, 601 after the last full one, the list is back.
  QivPlat::ManualClock::AdvanceMilliseconds(599000);
  EXPECT_EQ(Jq(Get(app), hasModule), "\"false\"");
  APMWebSetData(app, none.data(), 2);
  QivPlat::ManualClock::AdvanceMilliseconds(2000);
  EXPECT_EQ(Jq(Get(app), hasModule), "\"true\"");
  APMUnregisterApplication(app);
  APMWebPersistClose(persistence);
  QivPlat::ManualClock::Uninstall();
}

TEST_F(ApmPersistTest, AFailedSnapshotWriteIsWrittenAgainByTheNextSave) {
  const uint32_t persistence = Init();
  const uint32_t app = APMRegisterApplicationPersist(persistence, "P", "d", "k", "CX", 0);
  auto apm = Names(".apm");
  ASSERT_EQ(apm.size(), 1u);
  const std::string before = Read(Path(apm[0]));
  EXPECT_EQ(before.find("SnapshotModule"), std::string::npos);
  const uint32_t module = APMRegisterModule("SnapshotModule");
  APMModuleRegisterEvent(module, 1, "one", "the first");
  // Only the next write fails, so the first flush must leave the old snapshot whole and the second
  // must still know that there is something to write.
  QivPlat::FailNextFileWrite(112);  // ERROR_DISK_FULL
  APMWebFlush();
  EXPECT_EQ(Read(Path(apm[0])), before);
  APMWebFlush();
  EXPECT_NE(Read(Path(apm[0])).find("\"SnapshotModule\",[[1,\"one\",\"the first\"]]"), std::string::npos)
      << Read(Path(apm[0]));
  APMUnregisterApplication(app);
  APMWebPersistClose(persistence);
}

// The child of RecoveryTakesOverThePairOfAKilledProcess: records, then waits to be killed.
TEST(ApmPersistChild, RecordsAndWaits) {
  const char* dir = std::getenv("QIV_APM_CHILD_DIR");
  // In an ordinary run of the suite the variable is not set, and without this exit the endless
  // wait at the end would hang the run.
  if (!dir) GTEST_SKIP() << "started by the recovery test only";
  const uint32_t persistence = APMWebPersistInit(dir, 65536);
  const uint32_t app = APMRegisterApplicationPersist(persistence, "Child", "https://dom", "k", "CX", 0);
  const uint32_t module = APMRegisterModule("ChildModule");
  APMModuleRegisterEvent(module, 4242, "child event", "");
  APMWebFlush();
  const uint64_t context = APMTxCreateContext(0, app, "child");
  APMTxEvent(context, module, 4242, 0, 0);
  APMWebFlush();
  // Created only after the last flush, so the parent cannot kill this process before its data is
  // written. It lies outside the data directory, whose files the parent counts.
  std::FILE* ready = std::fopen((std::string(dir) + "/../ready").c_str(), "w");
  if (ready) std::fclose(ready);
  // Ends only by the signal, so no cleanup runs and the pair stays behind.
  for (;;) pause();
}

TEST_F(ApmPersistTest, RecoveryTakesOverThePairOfAKilledProcess) {
  const std::string data = Path("data");
  fs::create_directory(data);
  // Two pairs that recovery must neither upload nor delete: one whose extension is in upper case,
  // and one whose snapshot is empty.
  Put(data + "/abc.APM", "[[\"21.0.52\",\"\"],[\"t\",\"a\",\"b\",\"c\",\"d\",null,[]]]");
  Put(data + "/abc.evt", std::string(4096, '\0'));
  Put(data + "/empty.apm", "");
  Put(data + "/empty.evt", std::string(4096, '\0'));
  const pid_t child = plattest::SpawnSelf("ApmPersistChild.RecordsAndWaits", {"QIV_APM_CHILD_DIR=" + data});
  ASSERT_GT(child, 0);
  // Waits at most 30 seconds, in 3000 steps of 10 milliseconds.
  for (int i = 0; i < 3000 && !fs::exists(Path("ready")); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(Path("ready")));

  const uint32_t persistence = APMWebPersistInit(data.c_str(), 65536);
  std::string buffer(65536, '\0');
  uint32_t length = 65536;
  // The living child holds its snapshot: its pair is not touched.
  EXPECT_FALSE(APMWebRecoverGetApplicationData(persistence, buffer.data(), &length));
  // The same persistence is asked again after the kill, so having failed on a held pair must not
  // rule that pair out for later.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  std::vector<std::string> pair;
  for (const auto& entry : fs::directory_iterator(data)) pair.push_back(entry.path().filename().string());
  // Three pairs: the two put there above and the child's own.
  EXPECT_EQ(pair.size(), 6u);

  length = 65536;
  ASSERT_TRUE(APMWebRecoverGetApplicationData(persistence, buffer.data(), &length));
  const std::string document = buffer.substr(0, length);
  EXPECT_EQ(Jq(document, ".apm|length"), "3");
  EXPECT_EQ(Jq(document, ".apm[1][1]"), "\"Child\"");
  EXPECT_EQ(Jq(document, "[.apm[1][6][]|select(.[1]==\"ChildModule\")][0][2]"), "[[4242,\"child event\"]]");
  EXPECT_EQ(Jq(document, "[.apm[2][]|select(.[0]==7)][0][5]"), "4242");
  APMWebRecoverConfirmData(persistence);
  length = 65536;
  // This call finds the confirmed pair exhausted and deletes it, which leaves the four files
  // checked below.
  EXPECT_FALSE(APMWebRecoverGetApplicationData(persistence, buffer.data(), &length));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"abc.APM", "abc.evt", "empty.apm", "empty.evt"}));
  APMWebPersistClose(persistence);
}

TEST_F(ApmPersistTest, AnUnconfirmedRecoveredDocumentIsSentAgainAndAPairTooLargeStays) {
  // A pair as a killed process leaves it: a snapshot and a ring with one record.
  const std::string snapshot = "[[\"21.0.52\",\"g\"],[\"tok\",\"A\",\"B\",\"C\",\"D\",{\"f\":\"v\"},"
                               "[[3,\"M\",[[1,\"e\"]]]],[[\"n\",\"d\",\"v\"]]]]";
  std::string ring(4096, '\0');
  const std::string record = "7,1,2,3,3,1,0,0";
  // Capacity, then the offsets where the records begin and end, counted from behind the header.
  // The record has 15 characters and a 4-byte length before it, so the end is 19 and the text
  // starts at file offset 16.
  const uint32_t header[3] = {4096 - 12, 0, static_cast<uint32_t>(4 + record.size())};
  std::memcpy(ring.data(), header, 12);
  const uint32_t size = static_cast<uint32_t>(record.size());
  std::memcpy(ring.data() + 12, &size, 4);
  std::memcpy(ring.data() + 16, record.data(), record.size());
  Put(Path("1.apm"), snapshot);
  Put(Path("1.evt"), ring);
  const uint32_t persistence = Init();
  std::string buffer(65536, '\0');
  uint32_t length = 100;
  // Too small: not sent, so not deleted.
  EXPECT_FALSE(APMWebRecoverGetApplicationData(persistence, buffer.data(), &length));
  EXPECT_TRUE(fs::exists(Path("1.apm")));
  length = 65536;
  ASSERT_TRUE(APMWebRecoverGetApplicationData(persistence, buffer.data(), &length));
  const std::string first = buffer.substr(0, length);
  EXPECT_EQ(Jq(first, ".apm[1][5]"), "{\"f\":\"v\"}");
  EXPECT_EQ(Jq(first, ".apm[1][7]"), "[[\"n\",\"d\",\"v\"]]");
  EXPECT_EQ(Jq(first, ".apm[2]"), "[[7,1,2,3,3,1,0,0]]");
  length = 65536;
  // Nothing was confirmed since the last call, so the same record has to come again.
  ASSERT_TRUE(APMWebRecoverGetApplicationData(persistence, buffer.data(), &length));
  EXPECT_EQ(Jq(buffer.substr(0, length), ".apm[2]"), "[[7,1,2,3,3,1,0,0]]");
  APMWebRecoverConfirmData(persistence);
  length = 65536;
  EXPECT_FALSE(APMWebRecoverGetApplicationData(persistence, buffer.data(), &length));
  EXPECT_FALSE(fs::exists(Path("1.apm")));
  EXPECT_FALSE(fs::exists(Path("1.evt")));
  APMWebPersistClose(persistence);
}

TEST(ApmRecover, RejectsSnapshotsAndHeadersThatAreNone) {
  // Serves as the mapped record file: 12 header bytes and 52 for records. The application uses it
  // without owning it, so it must outlive the application.
  alignas(4) uint8_t area[64] = {};
  const uint32_t header[3] = {52, 0, 0};
  std::memcpy(area, header, 12);
  const std::string good = "[[\"21.0.52\",\"\"],[\"t\",\"a\",\"b\",\"c\",\"d\",null,[]]]";
  ApmRecoveredApplication* ok = APMWebRecoverApplication(good.data(), good.size(), area, sizeof area);
  ASSERT_NE(ok, nullptr);
  APMWebRecoverClose(ok);
  // In order: a comma before a closing brace, one string too few before the null, an event without
  // a name, and text after the end.
  const char* bad[] = {
      "[[\"21.0.52\",\"\"],[\"t\",\"a\",\"b\",\"c\",\"d\",{\"k\":\"v\",},[]]]",
      "[[\"21.0.52\",\"\"],[\"t\",\"a\",\"b\",\"c\",null,[]]]",
      "[[\"21.0.52\",\"\"],[\"t\",\"a\",\"b\",\"c\",\"d\",null,[[1,\"m\",[[1]]]]]]",
      "[[\"21.0.52\",\"\"],[\"t\",\"a\",\"b\",\"c\",\"d\",null,[]]] x",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(APMWebRecoverApplication(text, std::strlen(text), area, sizeof area), nullptr);
  }
  // The capacity must match the 52 bytes there are, and both offsets must lie below it, so 51
  // would be the largest.
  const uint32_t headers[][3] = {{53, 0, 0}, {52, 52, 0}, {52, 0, 52}};
  for (const auto& h : headers) {
    std::memcpy(area, h, 12);
    EXPECT_EQ(APMWebRecoverApplication(good.data(), good.size(), area, sizeof area), nullptr);
  }
  EXPECT_EQ(APMWebRecoverApplication(good.data(), good.size(), area, 12), nullptr);
  EXPECT_EQ(APMWebRecoverGetData(nullptr, nullptr, nullptr), 0);
}

}  // namespace
