// The registry shared by processes: what one writes another reads, concurrent writers lose nothing,
// a writer killed in the middle leaves every value whole or absent, and notifications cross
// processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/registry.h"
#include "plat/windows.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/spawnself.h"

namespace {

bool IsChild() { return std::getenv("QIVPLAT_TEST_REGISTRY_CHILD") != nullptr; }

const plattest::Places& Paths() { return plattest::PrivatePlaces(); }
const bool g_pathsSet = (Paths(), true);

pid_t Spawn(const std::string& test, std::vector<std::string> extra = {}) {
  extra.push_back("QIVPLAT_TEST_REGISTRY_CHILD=1");
  return plattest::SpawnSelf(test, extra);
}

int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

HKEY Create(const char16_t* path) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  return key;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

LONG WriteDword(HKEY key, const std::u16string& name, DWORD value) {
  return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}

DWORD ReadDword(HKEY key, const std::u16string& name, LONG& rc) {
  DWORD value = 0, size = 4, type = 0;
  rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  if (rc == ERROR_SUCCESS && (type != REG_DWORD || size != 4)) rc = ERROR_INVALID_DATA;
  return value;
}

// The bytes of the n-th value of the killed writer: every byte tells n, so a torn value shows.
std::vector<BYTE> Pattern(DWORD n, size_t size) {
  std::vector<BYTE> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<BYTE>((n * 31 + i) & 0xFF);
  return data;
}
constexpr size_t kLargeValue = 256 * 1024;

// --- children -------------------------------------------------------------------------------------

TEST(RegistryChild, ReadsAndAnswers) {
  if (!IsChild()) GTEST_SKIP();
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared\\Handover", 0, KEY_ALL_ACCESS, &key));
  LONG rc = 0;
  EXPECT_EQ(4711u, ReadDword(key, u"FromParent", rc));
  ASSERT_EQ(ERROR_SUCCESS, rc);
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(key, u"FromChild", 815));
  RegCloseKey(key);
}

TEST(RegistryChild, WritesItsShare) {
  if (!IsChild()) GTEST_SKIP();
  const int index = std::atoi(std::getenv("REGISTRY_CHILD_INDEX"));
  // All writers start together when the parent sets "go": the request is made before looking, so
  // the value cannot come unseen in between.
  HKEY startKey = Create(u"Software\\Shared\\Start");
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(startKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, start, TRUE));
  LONG rc = 0;
  ReadDword(startKey, u"go", rc);
  if (rc != ERROR_SUCCESS) {
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(start, 60000));
  }
  RegCloseKey(startKey);
  for (int j = 0; j < 25; ++j) {
    // A handle per write, as the base library's registry calls do.
    HKEY key = Create(u"Software\\Shared\\Crowd");
    const std::string name = std::string("p").append(std::to_string(index)).append("_").append(std::to_string(j));
    ASSERT_EQ(ERROR_SUCCESS, WriteDword(key, Wide(name), static_cast<DWORD>(index * 1000 + j)));
    RegCloseKey(key);
  }
  CloseHandle(start);
}

TEST(RegistryChild, WritesUntilKilled) {
  if (!IsChild()) GTEST_SKIP();
  HKEY key = Create(u"Software\\Shared\\Killed");
  for (DWORD n = 0;; ++n) {
    const std::vector<BYTE> data = Pattern(n, kLargeValue);
    const std::string slot = std::to_string(n % 64);
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, Wide(std::string("v").append(slot)).c_str(), 0, REG_BINARY,
                                            data.data(), static_cast<DWORD>(data.size())));
    HKEY sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key, Wide(std::string("k").append(slot)).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &sub, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, WriteDword(sub, u"n", n));
    RegCloseKey(sub);
    // A key and its value made in one call.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, Wide("Software\\Shared\\Killed\\p" + slot).c_str(),
                                             u"n", REG_DWORD, &n, sizeof n));
  }
}

// Runs in a home of its own, where no hive exists yet: another connection (which SQLite treats as
// another process) holds the new hive file for writing, as a process does while it makes the hive,
// and lets go a moment later; the first registry call meanwhile must wait for it, not fail.
TEST(RegistryChild, OpensANewHiveThatAnotherProcessMakes) {
  if (!IsChild()) GTEST_SKIP();
  const std::string dir = std::string(std::getenv("QIVPLAT_HOME")) + "/registry";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/HKCU.db";
  ASSERT_FALSE(std::filesystem::exists(file));
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &other));
  // Its commit waits for the registry's read of the header as every connection of the registry
  // does; without a wait, a commit that met that read would fail and hold the file for good.
  sqlite3_busy_timeout(other, 10000);
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  int committed = SQLITE_ERROR;
  std::thread release([other, &committed] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    committed = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  HKEY key = nullptr;
  const LONG rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Opened", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  release.join();
  sqlite3_close(other);
  EXPECT_EQ(SQLITE_OK, committed);
  ASSERT_EQ(ERROR_SUCCESS, rc);
  EXPECT_EQ(ERROR_SUCCESS, WriteDword(key, u"n", 1));
  RegCloseKey(key);
}

// The folded form of an ASCII path as a hive stores it: upper case, UTF-16 big-endian.
std::string FoldedBlob(const std::string& path) {
  std::string out;
  for (char c : path) {
    out.push_back('\0');
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
  }
  return out;
}

// Runs in a home of its own: makes a hive as the registry made it before values carried their own
// time stamps (no vals.written, no watches table), then uses it through the registry.
TEST(RegistryChild, OpensAHiveMadeBeforeValueStamps) {
  if (!IsChild()) GTEST_SKIP();
  const std::string dir = std::string(std::getenv("QIVPLAT_HOME")) + "/registry";
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  const std::string file = dir + "/HKCU.db";
  ASSERT_FALSE(std::filesystem::exists(file));
  constexpr int64_t kOldStamp = 130000000000000000;  // in 2012
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    ASSERT_EQ(SQLITE_OK,
              sqlite3_exec(db,
                           "PRAGMA journal_mode=WAL;"
                           "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
                           " name BLOB NOT NULL, folded BLOB NOT NULL, path BLOB NOT NULL UNIQUE, class BLOB,"
                           " written INTEGER NOT NULL);"
                           "CREATE INDEX keys_children ON keys(parent, folded);"
                           "CREATE TABLE vals(key INTEGER NOT NULL, folded BLOB NOT NULL, name BLOB NOT NULL,"
                           " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, folded)) WITHOUT ROWID;"
                           "CREATE TABLE changes(seq INTEGER PRIMARY KEY AUTOINCREMENT, path BLOB NOT NULL,"
                           " kind INTEGER NOT NULL);"
                           "INSERT INTO keys(id, parent, name, folded, path, written) VALUES(1, 0, X'', X'', X'', 0);",
                           nullptr, nullptr, nullptr));
    const std::string software = FoldedBlob("Software"), old = FoldedBlob("Old");
    const std::string oldPath = software + std::string("\0\\", 2) + old;
    const std::u16string oldName = u"Old", valueName = u"v";
    const DWORD seven = 7;
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO keys(id, parent, name, folded, path, written)"
                                                " VALUES(?, ?, ?, ?, ?, ?)", -1, &s, nullptr));
    const auto key = [&](int64_t id, int64_t parent, const std::u16string& name, const std::string& folded,
                         const std::string& path) {
      sqlite3_bind_int64(s, 1, id);
      sqlite3_bind_int64(s, 2, parent);
      sqlite3_bind_blob(s, 3, name.data(), static_cast<int>(name.size() * 2), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 4, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 5, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 6, kOldStamp);
      EXPECT_EQ(SQLITE_DONE, sqlite3_step(s));
      sqlite3_reset(s);
    };
    key(2, 1, u"Software", software, software);
    key(3, 2, oldName, old, oldPath);
    sqlite3_finalize(s);
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "INSERT INTO vals(key, folded, name, type, data) VALUES(3, ?, ?, 4, ?)",
                                            -1, &s, nullptr));
    const std::string folded = FoldedBlob("v");
    sqlite3_bind_blob(s, 1, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, valueName.data(), 2, SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 3, &seven, 4, SQLITE_TRANSIENT);
    ASSERT_EQ(SQLITE_DONE, sqlite3_step(s));
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  const auto lastWrite = [](HKEY key) {
    FILETIME time{};
    EXPECT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, nullptr, &time));
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Old", 0, KEY_ALL_ACCESS, &key));
  LONG rc = ERROR_SUCCESS;
  EXPECT_EQ(7u, ReadDword(key, u"v", rc));
  EXPECT_EQ(ERROR_SUCCESS, rc);
  // The old values count as written at their key's stamp.
  EXPECT_EQ(kOldStamp, lastWrite(key));
  EXPECT_EQ(ERROR_SUCCESS, WriteDword(key, u"v", 8));
  EXPECT_EQ(ERROR_SUCCESS, WriteDword(key, u"w", 9));
  EXPECT_EQ(8u, ReadDword(key, u"v", rc));
  EXPECT_EQ(9u, ReadDword(key, u"w", rc));
  EXPECT_GT(lastWrite(key), kOldStamp);
  // A process of the registry before (which names the old columns only) still writes it.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "INSERT INTO vals(key, folded, name, type, data) VALUES(3, X'0058', X'5800', 4,"
                                          " X'0A000000')", nullptr, nullptr, nullptr));
    sqlite3_close(db);
  }
  EXPECT_EQ(10u, ReadDword(key, u"x", rc));
  EXPECT_EQ(ERROR_SUCCESS, rc);
  // Nobody watches in this home: the sets logged nothing. A watch makes the next set logged, and
  // the watch hears of it.
  const auto logged = [&file] {
    sqlite3* db = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open(file.c_str(), &db));
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM changes", -1, &s, nullptr));
    EXPECT_EQ(SQLITE_ROW, sqlite3_step(s));
    const int64_t count = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return count;
  };
  EXPECT_EQ(0, logged());
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  EXPECT_EQ(ERROR_SUCCESS, WriteDword(key, u"v", 11));
  EXPECT_EQ(1, logged());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 30000));
  CloseHandle(event);
  RegCloseKey(key);
}

TEST(RegistryChild, WatchesUntilKilled) {
  if (!IsChild()) GTEST_SKIP();
  HKEY key = Create(u"Software\\Shared\\Stale");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  // The watch is in place: say so (elsewhere, so that the watch stays), and wait to be killed.
  HKEY ready = Create(u"Software\\Shared\\StaleReady");
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(ready, u"ready", 1));
  for (;;) pause();
}

TEST(RegistryChild, ChangesTheWatchedKey) {
  if (!IsChild()) GTEST_SKIP();
  HKEY key = Create(u"Software\\Shared\\Watched\\Deep");
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(key, u"changed", 1));
  RegCloseKey(key);
}

TEST(RegistryChild, RecreatesTheReusedKey) {
  if (!IsChild()) GTEST_SKIP();
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Shared\\Reused"));
  HKEY key = Create(u"Software\\Shared\\Reused");
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(key, u"written", 2));
  RegCloseKey(key);
}

// --- parents --------------------------------------------------------------------------------------

// This process keeps its statements prepared from call to call; another process that deletes and
// recreates the key in between must be seen at once: the old handle names a key that is gone, a new
// one the new key with only the other process's value.
TEST(RegistryProcesses, KeptStatementsSeeWhatAnotherProcessChanged) {
  if (IsChild()) GTEST_SKIP();
  HKEY old = Create(u"Software\\Shared\\Reused");
  for (DWORD n = 0; n < 3; ++n) ASSERT_EQ(ERROR_SUCCESS, WriteDword(old, u"written", n));
  LONG rc = 0;
  EXPECT_EQ(2u, ReadDword(old, u"written", rc));
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(old, u"mine", 7));

  const pid_t child = Spawn("RegistryChild.RecreatesTheReusedKey");
  ASSERT_GT(child, 0);
  ASSERT_EQ(0, ExitCode(child));

  ReadDword(old, u"written", rc);
  EXPECT_EQ(ERROR_KEY_DELETED, rc);
  EXPECT_EQ(ERROR_KEY_DELETED, WriteDword(old, u"mine", 8));
  RegCloseKey(old);

  // Created again by the other process: opened, not created, and without this process's value.
  HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Shared\\Reused", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &again, &disposition));
  EXPECT_EQ(static_cast<DWORD>(REG_OPENED_EXISTING_KEY), disposition);
  EXPECT_EQ(2u, ReadDword(again, u"written", rc));
  EXPECT_EQ(ERROR_SUCCESS, rc);
  ReadDword(again, u"mine", rc);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(again, u"mine", 9));
  EXPECT_EQ(9u, ReadDword(again, u"mine", rc));
  RegCloseKey(again);
}

// Reads by path remember the key's id from read to read; when another process deletes the key and
// makes it again meanwhile, the next read is of the new key, with only that process's value.
TEST(RegistryProcesses, ReadsByPathSeeAKeyAnotherProcessMadeAgain) {
  if (IsChild()) GTEST_SKIP();
  HKEY old = Create(u"Software\\Shared\\Reused");
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(old, u"written", 5));
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(old, u"mine", 7));
  RegCloseKey(old);
  const auto get = [](const char16_t* name, LONG& rc) {
    DWORD value = 0, size = 4;
    rc = RegGetValueW(HKEY_CURRENT_USER, u"Software\\Shared\\Reused", name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    return value;
  };
  LONG rc = 0;
  EXPECT_EQ(5u, get(u"written", rc));
  EXPECT_EQ(7u, get(u"mine", rc));

  const pid_t child = Spawn("RegistryChild.RecreatesTheReusedKey");
  ASSERT_GT(child, 0);
  ASSERT_EQ(0, ExitCode(child));

  EXPECT_EQ(2u, get(u"written", rc));
  EXPECT_EQ(ERROR_SUCCESS, rc);
  get(u"mine", rc);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);
}

TEST(RegistryProcesses, WhatOneWritesAnotherReads) {
  if (IsChild()) GTEST_SKIP();
  HKEY key = Create(u"Software\\Shared\\Handover");
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(key, u"FromParent", 4711));
  const pid_t child = Spawn("RegistryChild.ReadsAndAnswers");
  ASSERT_GT(child, 0);
  ASSERT_EQ(0, ExitCode(child));
  LONG rc = 0;
  EXPECT_EQ(815u, ReadDword(key, u"FromChild", rc));
  EXPECT_EQ(ERROR_SUCCESS, rc);
  RegCloseKey(key);
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
  if (IsChild()) GTEST_SKIP();
  constexpr int kWriters = 20;
  std::vector<pid_t> children;
  for (int i = 0; i < kWriters; ++i) {
    children.push_back(Spawn("RegistryChild.WritesItsShare", {"REGISTRY_CHILD_INDEX=" + std::to_string(i)}));
    ASSERT_GT(children.back(), 0);
  }
  HKEY startKey = Create(u"Software\\Shared\\Start");
  ASSERT_EQ(ERROR_SUCCESS, WriteDword(startKey, u"go", 1));
  RegCloseKey(startKey);
  for (pid_t child : children) EXPECT_EQ(0, ExitCode(child));

  HKEY key = Create(u"Software\\Shared\\Crowd");
  DWORD values = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                            nullptr, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(kWriters * 25), values);
  for (int i = 0; i < kWriters; ++i) {
    for (int j = 0; j < 25; ++j) {
      LONG rc = 0;
      const std::string name = std::string("p").append(std::to_string(i)).append("_").append(std::to_string(j));
      const DWORD value = ReadDword(key, Wide(name), rc);
      ASSERT_EQ(ERROR_SUCCESS, rc) << i << " " << j;
      EXPECT_EQ(static_cast<DWORD>(i * 1000 + j), value);
    }
  }
  RegCloseKey(key);
}

TEST(RegistryProcesses, OpeningANewHiveWaitsForAProcessThatMakesIt) {
  if (IsChild()) GTEST_SKIP();
  const std::string top = Paths().home + "/fresh";
  ASSERT_TRUE(std::filesystem::create_directories(top));
  const pid_t child = Spawn("RegistryChild.OpensANewHiveThatAnotherProcessMakes",
                            {"QIVPLAT_TEST_PLACES=" + top, "QIVPLAT_HOME=" + top + "/home", "QIVPLAT_RUNTIME=" + top + "/run"});
  ASSERT_GT(child, 0);
  EXPECT_EQ(0, ExitCode(child));
}

TEST(RegistryProcesses, AHiveMadeBeforeValueStampsOpensAndKeepsItsValues) {
  if (IsChild()) GTEST_SKIP();
  const std::string top = Paths().home + "/older";
  ASSERT_TRUE(std::filesystem::create_directories(top));
  const pid_t child = Spawn("RegistryChild.OpensAHiveMadeBeforeValueStamps",
                            {"QIVPLAT_TEST_PLACES=" + top, "QIVPLAT_HOME=" + top + "/home", "QIVPLAT_RUNTIME=" + top + "/run"});
  ASSERT_GT(child, 0);
  EXPECT_EQ(0, ExitCode(child));
}

// The watch rows of this home's hive whose owner is the process.
int64_t WatchRows(pid_t owner) {
  sqlite3* db = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_open((Paths().home + "/registry/HKCU.db").c_str(), &db));
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM watches WHERE owner = ?", -1, &s, nullptr));
  sqlite3_bind_int64(s, 1, owner);
  EXPECT_EQ(SQLITE_ROW, sqlite3_step(s));
  const int64_t count = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return count;
}

// A process killed while it watches leaves its watch row behind (it only makes writers log for
// nobody); the next watch of any process takes it away.
TEST(RegistryProcesses, AKilledWatchersRowsGoWithTheNextWatch) {
  if (IsChild()) GTEST_SKIP();
  HKEY key = Create(u"Software\\Shared\\StaleReady");
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, ready, TRUE));
  const pid_t child = Spawn("RegistryChild.WatchesUntilKilled");
  ASSERT_GT(child, 0);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 60000));
  CloseHandle(ready);
  ASSERT_EQ(0, kill(child, SIGKILL));
  EXPECT_EQ(128 + SIGKILL, ExitCode(child));
  EXPECT_EQ(1, WatchRows(child));
  HANDLE next = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_NAME, next, TRUE));
  EXPECT_EQ(0, WatchRows(child));
  RegCloseKey(key);  // signals and drops the watch asked on it
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(next, 30000));
  CloseHandle(next);
}

TEST(RegistryProcesses, KilledWriterLeavesEveryValueWholeOrAbsent) {
  if (IsChild()) GTEST_SKIP();
  HKEY key = Create(u"Software\\Shared\\Killed");
  HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE));
  const pid_t child = Spawn("RegistryChild.WritesUntilKilled");
  ASSERT_GT(child, 0);
  // Let the writer get well into its loop: wait for its changes a few times, then kill it.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(changed, 60000));
    ResetEvent(changed);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, changed, TRUE));
  }
  ASSERT_EQ(0, kill(child, SIGKILL));
  EXPECT_EQ(128 + SIGKILL, ExitCode(child));
  CloseHandle(changed);

  DWORD checked = 0;
  for (DWORD i = 0;; ++i) {
    char16_t name[32];
    DWORD length = 32, type = 0, size = 0;
    LONG rc = RegEnumValueW(key, i, name, &length, nullptr, &type, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, rc);
    ASSERT_EQ(kLargeValue, size);
    std::vector<BYTE> data(size);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, name, nullptr, &type, data.data(), &size));
    // Whichever write of this value came last, all of it is there: the first byte tells which
    // (31 times 223 is 1 modulo 256), and the rest must follow.
    const DWORD n = (data[0] * 223u) & 0xFF;
    EXPECT_TRUE(data == Pattern(n, kLargeValue)) << "value " << i;
    EXPECT_EQ(n % 64, static_cast<DWORD>(std::stoul(std::string(name + 1, name + length)) % 64));
    ++checked;
  }
  // Each subkey the writer created holds its counter whole.
  for (DWORD i = 0;; ++i) {
    char16_t name[32];
    DWORD length = 32;
    LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(ERROR_SUCCESS, rc);
    HKEY sub = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key, name, 0, KEY_READ, &sub));
    const DWORD n = ReadDword(sub, u"n", rc);
    if (rc == ERROR_SUCCESS) EXPECT_EQ(std::stoul(std::string(name + 1, name + length)), n % 64);
    else if (name[0] == u'k') EXPECT_EQ(ERROR_FILE_NOT_FOUND, rc);  // killed between creating the key and its value
    else ADD_FAILURE() << "a key made with its value in one call lacks it: " << rc;
    RegCloseKey(sub);
  }
  EXPECT_GT(checked, 0u);
  // The hive takes writes again: no lock of the dead process is left.
  EXPECT_EQ(ERROR_SUCCESS, WriteDword(key, u"after", 1));
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key, nullptr));
  RegCloseKey(key);
}

TEST(RegistryProcesses, NotificationComesFromAnotherProcess) {
  if (IsChild()) GTEST_SKIP();
  HKEY key = Create(u"Software\\Shared\\Watched");
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));
  const pid_t child = Spawn("RegistryChild.ChangesTheWatchedKey");
  ASSERT_GT(child, 0);
  EXPECT_EQ(0, ExitCode(child));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 30000));
  CloseHandle(event);
  RegCloseKey(key);
}

}  // namespace
