// Directory listings by handle, directory watching with completion routines, and the shell folders.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"

namespace {

namespace fs = std::filesystem;

// D: is the work directory; the user's home and the machine-wide folder lie beside it.
struct Setup {
  // All four are host paths. The disk path is what D: maps to, and top holds the other three, so
  // removing top removes everything the tests made.
  std::string top, disk, home, common;
};

// Builds the directories and the environment on the first call and hands out the same object
// afterwards. The object is allocated and never deleted, so the exit handler can still read it
// while the process shuts down.
const Setup& S() {
  static const Setup* setup = [] {
    plattest::PrivatePlaces();
    auto* s = new Setup;
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char top[] = "/tmp/plat_dirwatch_XXXXXX";
    if (mkdtemp(top) == nullptr) std::abort();
    s->top = top;
    s->disk = s->top + "/disk";
    s->home = s->top + "/user";
    s->common = s->top + "/machine";
    fs::create_directories(s->disk);
    fs::create_directories(s->home);
    // C: is mapped to the host's root, which lets Host turn a C: path into a host path just by
    // dropping the drive.
    setenv("QIVPLAT_DRIVES", ("C=/,D=" + s->disk).c_str(), 1);
    setenv("HOME", s->home.c_str(), 1);
    // Values inherited from the caller's environment would override the places derived from HOME
    // and QIVPLAT_COMMON, and the folder tests expect those derived places.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("USERPROFILE");
    unsetenv("ALLUSERSPROFILE");
    // The machine-wide directory is only named here, not created, unlike the disk and the home.
    setenv("QIVPLAT_COMMON", s->common.c_str(), 1);
    // atexit takes a plain function pointer, so the lambda captures nothing and reaches the path
    // through S(), whose object is complete by then. The error code overload keeps a failed
    // removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(S().top, ignored);
    });
    return s;
  }();
  return *setup;
}
// Forces the setup during static initialization, so the environment is in place before main starts
// any test, including those that do not use the fixture.
const bool g_setup = (S(), true);

// Cuts each UTF-16 unit down to one char, which leaves ASCII unchanged but does not make UTF-8:
// U+00E9 becomes the single byte E9, and U+1F4C4, the pair D83D DCC4, becomes 3D C4. Expected
// names beyond ASCII must therefore pass through here too before they are compared. The length
// counts units, because names in the records carry no terminator.
std::string N(const char16_t* text, size_t length) { return std::string(text, text + length); }
void Write(const std::string& host, const std::string& content) { QivTest::WriteHostFile(host, content); }

class DirTest : public ::testing::Test {
 protected:
  // Each test starts with an empty D:, so several of them can use the same directory name. The
  // user's home is not emptied, which is why the folder tests remove what they depend on
  // themselves.
  void SetUp() override { QivTest::EmptyDirectories({S().disk}); }
};

// Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS. A caller that passes its own flags
// replaces the default and has to repeat that flag, as the watches do when they add
// FILE_FLAG_OVERLAPPED.
HANDLE OpenDirectory(const std::u16string& path, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS) {
  return CreateFileW(path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, flags, nullptr);
}

// The fields of one record that the tests compare, with the 64-bit values taken over unchanged.
// The write time stays in FILETIME units so that it can be compared with GetFileTime.
struct Listed {
  DWORD attributes;
  long long size;
  long long id;
  long long write;
};

// Every record of the directory, read with buffers of the given size.
std::map<std::string, Listed> ListAll(HANDLE handle, DWORD bufferSize, DWORD& endError, int& calls) {
  std::map<std::string, Listed> listed;
  // 64-bit elements give the records the 8-byte alignment they need. The extra element covers the
  // remainder of the division: 256 bytes give 33 elements, or 264 bytes, and the call is still
  // told 256.
  std::vector<unsigned long long> buffer(bufferSize / 8 + 1);
  calls = 0;
  // Only a failing call ends the loop, and its error goes to the caller, who has to check that it
  // was the normal end of the listing. Each successful call goes on where the one before stopped.
  for (;;) {
    if (!GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, buffer.data(), bufferSize)) {
      endError = GetLastError();
      return listed;
    }
    ++calls;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    // NextEntryOffset counts from the current record, not from the start of the buffer, so the
    // offsets are added up. Zero marks the last record of this buffer.
    for (DWORD offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      // FileNameLength is in bytes, hence the halving. The name is the key, so a name listed twice
      // would overwrite its first record and the map's size counts distinct names.
      listed[N(info->FileName, info->FileNameLength / 2)] = {info->FileAttributes, info->EndOfFile.QuadPart,
                                                            info->FileId.QuadPart, info->LastWriteTime.QuadPart};
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
}

TEST_F(DirTest, ListingByHandleGivesEveryEntryWithItsKindSizeAndId) {
  const std::string dir = S().disk + "/list";
  fs::create_directories(dir + "/sub");
  Write(dir + "/file.txt", "12345");
  Write(dir + "/.git", "x");
  // Each file is as long as its number, from 0 to 39 bytes, so a size can be checked against the
  // name. The forty names also make the listing too long for one small buffer.
  for (int i = 0; i < 40; ++i) Write(dir + "/many" + std::to_string(i), std::string(static_cast<size_t>(i), 'a'));
  // Both targets are relative, so they resolve inside the listed directory: one link leads to a
  // file, the other to a directory.
  ASSERT_EQ(symlink("file.txt", (dir + "/tofile").c_str()), 0);
  ASSERT_EQ(symlink("sub", (dir + "/todir").c_str()), 0);
  HANDLE handle = OpenDirectory(u"D:\\list");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD end = 0;
  int calls = 0;
  // A small buffer takes several calls and loses nothing between them.
  const auto listed = ListAll(handle, 256, end, calls);
  EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  // Having needed several calls shows that the position was kept between them; the count of 47
  // names below shows that nothing was dropped at the seams.
  EXPECT_GT(calls, 5);
  EXPECT_EQ(listed.size(), 2u + 40u + 5u);  // . .. many* sub file.txt .git tofile todir
  ASSERT_TRUE(listed.count("."));
  ASSERT_TRUE(listed.count(".."));
  struct stat st{};
  ASSERT_EQ(stat((dir + "/file.txt").c_str(), &st), 0);
  EXPECT_EQ(listed.at("file.txt").size, 5);
  // The id in the record is the host's inode number.
  EXPECT_EQ(static_cast<unsigned long long>(listed.at("file.txt").id), st.st_ino);
  EXPECT_EQ(listed.at("many39").size, 39);
  EXPECT_EQ(listed.at("sub").attributes & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  // Directories report size 0, whatever size the host gives them.
  EXPECT_EQ(listed.at("sub").size, 0);
  // Masking with both bits and comparing with one also proves the other absent: a link to a file
  // is a reparse point without the directory bit, while a link to a directory carries both.
  EXPECT_EQ(listed.at("tofile").attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
            FILE_ATTRIBUTE_REPARSE_POINT);
  // The size belongs to the link and not to its target, which has 5 bytes.
  EXPECT_EQ(listed.at("tofile").size, 0);
  EXPECT_EQ(listed.at("todir").attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY),
            FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  // The attributes and times are those the by-name calls give.
  EXPECT_EQ(listed.at("file.txt").attributes, GetFileAttributesW(u"D:\\list\\file.txt"));
  HANDLE file = CreateFileW(u"D:\\list\\file.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  FILETIME written{};
  ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
  CloseHandle(file);
  // FILETIME splits the value into two 32-bit halves. The high half is widened before the shift,
  // since shifting a 32-bit value by 32 is undefined.
  EXPECT_EQ(listed.at("file.txt").write,
            static_cast<long long>(static_cast<unsigned long long>(written.dwHighDateTime) << 32 | written.dwLowDateTime));
  // The restart class begins again; after the end the plain class keeps answering the end.
  alignas(8) unsigned char small[512];
  EXPECT_FALSE(GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, small, sizeof small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(GetFileInformationByHandleEx(handle, FileIdBothDirectoryRestartInfo, small, sizeof small));
  // A buffer too small for one record.
  EXPECT_FALSE(GetFileInformationByHandleEx(handle, FileIdBothDirectoryRestartInfo, small, 16));
  // This differs from the error at the end of the listing, so a caller can tell a buffer that is
  // too small from a finished directory. The restart class was used so that there were entries
  // left to return.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  CloseHandle(handle);
}

// Host names are plain bytes, but the listing gives UTF-16. A name that cannot be converted is
// skipped without failing the call, and the listing still ends with ERROR_NO_MORE_FILES.
TEST_F(DirTest, ListingByHandleLeavesOutNamesThatAreNoWellFormedUtf8) {
  const std::string dir = S().disk + "/names";
  fs::create_directories(dir);
  // Host names and, for those that are listed, the names the listing gives.
  struct Case {
    // The host name is given as raw bytes. An empty listed name marks a case that must not appear.
    const char* host;
    std::u16string listed;
  } cases[] = {
      {"caf\xc3\xa9", u"caf\u00e9"},                  // two-byte sequence
      {"\xf0\x9f\x93\x84.txt", u"\U0001F4C4.txt"},  // four-byte sequence
      {"name\xef\xbf\xbd", u""},                     // well-formed, but no listed name holds U+FFFD
      {"stray\x80", u""},                             // continuation byte without a lead
      {"over\xc0\xaf", u""},                          // overlong form
      {"sur\xed\xa0\x80", u""},                       // encoded surrogate
      {"big\xf4\x90\x80\x80", u""},                   // above U+10FFFF
      {"cut\xe2\x82", u""},                           // sequence cut short
      {"\xff", u""},
  };
  for (const Case& c : cases) Write(dir + "/" + c.host, "x");
  HANDLE handle = OpenDirectory(u"D:\\names");
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD end = 0;
  int calls = 0;
  const auto listed = ListAll(handle, 4096, end, calls);
  CloseHandle(handle);
  EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_FILES));
  // Two of the cases are listed, so the total comes to 4.
  size_t expected = 2;  // . and ..
  for (const Case& c : cases) {
    if (c.listed.empty()) continue;
    EXPECT_EQ(listed.count(N(c.listed.data(), c.listed.size())), 1u) << c.host;
    ++expected;
  }
  // The total also catches a skipped name that turns up under some other spelling, which looking
  // up the expected names alone would miss.
  EXPECT_EQ(listed.size(), expected);
}

// A handle to an ordinary file opens normally; it is the listing call that refuses it.
TEST_F(DirTest, ListingNeedsADirectoryHandle) {
  Write(S().disk + "/plain", "x");
  HANDLE file = CreateFileW(u"D:\\plain", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  alignas(8) unsigned char buffer[1024];
  EXPECT_FALSE(GetFileInformationByHandleEx(file, FileIdBothDirectoryInfo, buffer, sizeof buffer));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(file);
}

TEST_F(DirTest, OverlappedOpensOnlyForDirectories) {
  Write(S().disk + "/plain", "x");
  fs::create_directories(S().disk + "/d");
  // Clears the last error, so that the code checked below must come from the open itself.
  SetLastError(0);
  EXPECT_EQ(CreateFileW(u"D:\\plain", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED | FILE_FLAG_BACKUP_SEMANTICS, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // The refusal does not depend on FILE_FLAG_BACKUP_SEMANTICS: the same file is refused with the
  // same error without it.
  EXPECT_EQ(CreateFileW(u"D:\\plain", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  HANDLE dir = OpenDirectory(u"D:\\d", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  EXPECT_NE(dir, INVALID_HANDLE_VALUE);
  CloseHandle(dir);
}

// One watch: a read kept pending, its completions collected on this thread.
struct Watch {
  // A pending read holds pointers to the buffer and the OVERLAPPED below, so a Watch must stay
  // where it is, and alive, until its last completion has run.
  HANDLE handle = INVALID_HANDLE_VALUE;
  // Each read fills this buffer anew. Done copies the names out before the next Issue, so nothing
  // may point into it across reads.
  alignas(8) unsigned char buffer[16384];
  OVERLAPPED overlapped{};
  struct Completion {
    DWORD error, bytes;
    std::vector<std::pair<DWORD, std::string>> changes;
  };
  std::vector<Completion> completions;
  // Can be set lower than the real buffer size before Issue, to make a read overflow with few
  // changes.
  DWORD length = sizeof buffer;
  bool subtree = true;

  // The completion routine is a plain function, so the object travels in hEvent, which the system
  // leaves to the caller when a routine is used. It runs inside an alertable sleep on the issuing
  // thread, so completions needs no lock.
  static void CALLBACK Done(DWORD error, DWORD bytes, LPOVERLAPPED overlapped) {
    auto* self = static_cast<Watch*>(overlapped->hEvent);
    Completion completion{error, bytes, {}};
    // With no bytes, as after an abort or an overflow, the buffer holds no records and must not be
    // parsed. The completion is then stored with an empty change list.
    for (DWORD offset = 0; bytes != 0;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(self->buffer + offset);
      completion.changes.emplace_back(info->Action, N(info->FileName, info->FileNameLength / 2));
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
    self->completions.push_back(completion);
  }
  // Starts one read, which completes once; to keep watching, the caller issues again after each
  // completion. The byte count argument is null because the count arrives in Done.
  bool Issue() {
    overlapped.hEvent = this;
    return ReadDirectoryChangesW(handle, buffer, length, subtree ? TRUE : FALSE, 0x53, nullptr, &overlapped, &Done) !=
           FALSE;
  }
  // Sleeps alertably until the completions reach count (or a generous limit passes).
  void WaitFor(size_t count) {
    // The limit is 200 sleeps of 50 ms, about 10 seconds, and a completion ends a sleep early.
    // Running out is not reported, so callers that depend on the count check it themselves.
    for (int i = 0; i < 200 && completions.size() < count; ++i) SleepEx(50, TRUE);
  }
  std::vector<std::pair<DWORD, std::string>> Changes() const {
    std::vector<std::pair<DWORD, std::string>> all;
    for (const auto& c : completions) all.insert(all.end(), c.changes.begin(), c.changes.end());
    return all;
  }
};

// Gathers changes, issuing again after each completion, until want is met.
std::vector<std::pair<DWORD, std::string>> Gather(Watch& watch, size_t want) {
  // Counts changes and not completions, since one completion can carry several. It expects a read
  // to be pending on entry and issues a new one after each completion, so one is pending again
  // when it returns. The limit is about 20 seconds.
  for (int i = 0; i < 400 && watch.Changes().size() < want; ++i) {
    const size_t before = watch.completions.size();
    SleepEx(50, TRUE);
    if (watch.completions.size() > before) {
      EXPECT_TRUE(watch.Issue());
    }
  }
  return watch.Changes();
}

TEST_F(DirTest, WatchReportsCreatesRenamesAndRemovalsInTheSubtree) {
  fs::create_directories(S().disk + "/w");
  Watch watch;
  watch.handle = OpenDirectory(u"D:\\w", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  ASSERT_NE(watch.handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(watch.Issue());
  // A second read while one is pending is refused.
  Watch other;
  other.handle = watch.handle;
  // The refusal comes straight from the call, so nothing stays pending on this second object and
  // it needs no completion before it goes away.
  EXPECT_FALSE(other.Issue());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Nothing completes before something changes.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  ASSERT_EQ(mkdir((S().disk + "/w/a").c_str(), 0755), 0);
  // The counts passed to Gather are running totals. Waiting after each step fixes the order of the
  // reports and has the new directory reported before a file is made in it.
  Gather(watch, 1);
  // The file is written empty, so the expected list has its creation and no modification.
  Write(S().disk + "/w/a/b.txt", "");
  Gather(watch, 2);
  ASSERT_EQ(rename((S().disk + "/w/a/b.txt").c_str(), (S().disk + "/w/a/c.txt").c_str()), 0);
  // A rename inside the tree gives two records, the old name and then the new one, which takes the
  // total from 2 to 4.
  Gather(watch, 4);
  // Out of the tree: a removal; into it: an addition.
  ASSERT_EQ(rename((S().disk + "/w/a/c.txt").c_str(), (S().disk + "/outside.txt").c_str()), 0);
  Gather(watch, 5);
  ASSERT_EQ(rename((S().disk + "/outside.txt").c_str(), (S().disk + "/w/back.txt").c_str()), 0);
  Gather(watch, 6);
  ASSERT_EQ(unlink((S().disk + "/w/back.txt").c_str()), 0);
  const auto changes = Gather(watch, 7);
  const std::vector<std::pair<DWORD, std::string>> expected = {
      {FILE_ACTION_ADDED, "a"},
      {FILE_ACTION_ADDED, "a\\b.txt"},
      {FILE_ACTION_RENAMED_OLD_NAME, "a\\b.txt"},
      {FILE_ACTION_RENAMED_NEW_NAME, "a\\c.txt"},
      {FILE_ACTION_REMOVED, "a\\c.txt"},
      {FILE_ACTION_ADDED, "back.txt"},
      {FILE_ACTION_REMOVED, "back.txt"},
  };
  EXPECT_EQ(changes, expected);
  // Closing the handle completes the pending read as aborted, on this thread.
  const size_t before = watch.completions.size();
  CloseHandle(watch.handle);
  // An alertable sleep without a time limit returns once it ran the completion.
  EXPECT_EQ(SleepEx(INFINITE, TRUE), WAIT_IO_COMPLETION);
  // The last Gather left a read pending, so closing the handle adds exactly one completion.
  ASSERT_EQ(watch.completions.size(), before + 1);
  EXPECT_EQ(watch.completions.back().error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(watch.completions.back().bytes, 0u);
}

// What a script makes in a directory it has just made has no event of its own on the host: the
// watcher reports it as a watch of the whole subtree sees it made, once each, each directory before
// what it holds, and at least all that inotifywait reports of the same script.
TEST_F(DirTest, WatchReportsWhatANewDirectoryHeldBeforeItsWatchCame) {
  const std::string dir = S().disk + "/w";
  fs::create_directories(dir);
  Watch watch;
  watch.handle = OpenDirectory(u"D:\\w", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  ASSERT_NE(watch.handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(watch.Issue());
  // These files lie outside the watched directory, so writing them causes no events in it.
  const std::string peerOut = S().top + "/inotifywait.out", peerErr = S().top + "/inotifywait.err",
                    peerPid = S().top + "/inotifywait.pid";
  // The shell puts inotifywait in the background and stores its process id, so system returns at
  // once and the process can be stopped later.
  ASSERT_EQ(std::system(("inotifywait -m -r -e create --format '%w%f' '" + dir + "' >'" + peerOut + "' 2>'" + peerErr +
                         "' & echo $! >'" + peerPid + "'")
                            .c_str()),
            0);
  // inotifywait writes this line to its error output once it is watching; running the script
  // earlier could lose its first events. The sleep is not alertable, so no completion runs during
  // the wait.
  for (int i = 0; i < 200 && QivTest::ReadHostFile(peerErr).find("Watches established") == std::string::npos; ++i)
    SleepEx(50, FALSE);
  ASSERT_NE(QivTest::ReadHostFile(peerErr).find("Watches established"), std::string::npos);
  const int trees = 10;
  std::string script = "cd '" + dir + "'";
  for (int i = 0; i < trees; ++i) {
    const std::string t = "t" + std::to_string(i);
    // One shell runs all the commands in a row, so files appear in a directory right after it is
    // made. Each tree gives five entries: t, x, y, y.txt and z.txt.
    script += " && mkdir -p " + t + "/x/y && echo > " + t + "/x/y.txt && echo > " + t + "/x/y/z.txt";
  }
  ASSERT_EQ(std::system(("sh -c \"" + script + "\"").c_str()), 0);
  const size_t perTree = 5;
  // Gather would not do here: it counts every change, so modifications from the echo commands
  // could end the wait before all 50 additions had come.
  auto additions = [&watch] {
    size_t count = 0;
    for (const auto& change : watch.Changes()) count += change.first == static_cast<DWORD>(FILE_ACTION_ADDED);
    return count;
  };
  for (int i = 0; i < 400 && additions() < trees * perTree; ++i) {
    const size_t before = watch.completions.size();
    SleepEx(50, TRUE);
    if (watch.completions.size() > before) {
      EXPECT_TRUE(watch.Issue());
    }
  }
  // Whatever would come twice comes soon after.
  SleepEx(300, TRUE);
  const auto changes = watch.Changes();
  ASSERT_EQ(std::system(("kill $(cat '" + peerPid + "')").c_str()), 0);
  // Maps each added name to its position in the report, which serves for finding duplicates, for
  // the order and for the comparison with inotifywait.
  std::map<std::string, size_t> at;
  size_t added = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const auto& [action, name] = changes[i];
    // The writes of the files come as modifications where their events came after the watch.
    if (action == static_cast<DWORD>(FILE_ACTION_MODIFIED)) continue;
    EXPECT_EQ(action, static_cast<DWORD>(FILE_ACTION_ADDED)) << name;
    EXPECT_TRUE(at.emplace(name, i).second) << name << " reported twice";
    ++added;
  }
  for (int i = 0; i < trees; ++i) {
    const std::string t = "t" + std::to_string(i);
    for (const char* below : {"", "\\x", "\\x\\y", "\\x\\y.txt", "\\x\\y\\z.txt"})
      EXPECT_TRUE(at.count(t + below)) << t + below << " not reported";
    // The lookups are guarded because indexing the map would insert a missing name at position 0,
    // and the later comparison would then find a name that was never reported.
    if (at.count(t) && at.count(t + "\\x") && at.count(t + "\\x\\y") && at.count(t + "\\x\\y\\z.txt")) {
      EXPECT_LT(at[t], at[t + "\\x"]);
      EXPECT_LT(at[t + "\\x"], at[t + "\\x\\y"]);
      EXPECT_LT(at[t + "\\x\\y"], at[t + "\\x\\y\\z.txt"]);
    }
  }
  EXPECT_EQ(added, trees * perTree);
  const std::string peer = QivTest::ReadHostFile(peerOut);
  size_t peerLines = 0;
  for (size_t from = 0; from < peer.size();) {
    const size_t end = peer.find('\n', from);
    std::string line = peer.substr(from, end - from);
    // A last line without a newline is still taken whole, after which the position moves to the
    // end and stops the loop.
    from = end == std::string::npos ? peer.size() : end + 1;
    if (line.empty()) continue;
    ++peerLines;
    ASSERT_EQ(line.compare(0, dir.size() + 1, dir + "/"), 0) << line;
    // Brings the host path into the form the watcher reports: after the directory prefix is
    // removed, t0/x/y.txt becomes t0\x\y.txt.
    line = line.substr(dir.size() + 1);
    std::replace(line.begin(), line.end(), '/', '\\');
    // Checked in this direction only, as inotifywait can itself miss entries made in a new
    // directory before it has set its watch there.
    EXPECT_TRUE(at.count(line)) << "inotifywait saw " << line << " made, the watcher did not";
  }
  // Without any lines from inotifywait the comparison above would pass without having compared
  // anything.
  EXPECT_GT(peerLines, 0u);
  CloseHandle(watch.handle);
  // The aborted read still runs Done on this object, so that has to happen before the object
  // leaves scope.
  watch.WaitFor(watch.completions.size() + 1);
}

TEST_F(DirTest, MoreChangesThanTheBufferHoldsCompleteEmpty) {
  fs::create_directories(S().disk + "/w");
  Watch watch;
  // A record takes 12 bytes plus two for each character of the name, so file0 alone needs 22 and
  // 200 such files at least 4400, far more than fits here.
  watch.length = 1024;
  watch.handle = OpenDirectory(u"D:\\w", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  ASSERT_NE(watch.handle, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(watch.Issue());
  Write(S().disk + "/w/first", "");
  watch.WaitFor(1);
  ASSERT_EQ(watch.completions.size(), 1u);
  // No read pending now: more changes come than the first read's buffer holds.
  for (int i = 0; i < 200; ++i) Write(S().disk + "/w/file" + std::to_string(i), "");
  // Gives the host's events 400 ms to arrive while no read is pending. The sleeps are not
  // alertable, so no completion can run in between.
  for (int i = 0; i < 20; ++i) SleepEx(20, FALSE);
  ASSERT_TRUE(watch.Issue());
  watch.WaitFor(2);
  ASSERT_EQ(watch.completions.size(), 2u);
  // The overflow reaches the routine as an error with no records. Which names changed is lost, so
  // a caller has to list the directory again.
  EXPECT_EQ(watch.completions[1].error, static_cast<DWORD>(ERROR_NOTIFY_ENUM_DIR));
  EXPECT_EQ(watch.completions[1].bytes, 0u);
  // Watching goes on with what comes next.
  ASSERT_TRUE(watch.Issue());
  Write(S().disk + "/w/after", "");
  watch.WaitFor(3);
  ASSERT_EQ(watch.completions.size(), 3u);
  ASSERT_FALSE(watch.completions[2].changes.empty());
  // The first change is the new file, so the changes lost in the overflow are not delivered late.
  EXPECT_EQ(watch.completions[2].changes[0], std::make_pair(static_cast<DWORD>(FILE_ACTION_ADDED), std::string("after")));
  CloseHandle(watch.handle);
  watch.WaitFor(4);
}

TEST_F(DirTest, WatchNeedsACompletionRoutine) {
  fs::create_directories(S().disk + "/w");
  HANDLE handle = OpenDirectory(u"D:\\w", FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED);
  alignas(8) unsigned char buffer[1024];
  OVERLAPPED overlapped{};
  // Issue passes the same filter and a routine; without a routine the call is refused at once and
  // nothing becomes pending.
  EXPECT_FALSE(ReadDirectoryChangesW(handle, buffer, sizeof buffer, FALSE, 0x53, nullptr, &overlapped, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  CloseHandle(handle);
}

TEST(AlertableSleep, RunsCompletionsAndKeepsTheLastError) {
  // Without anything queued the sleep times out and says so.
  SetLastError(1234);
  EXPECT_EQ(SleepEx(1, TRUE), 0u);
  // The sleep leaves the last error alone, so a caller can sleep between a failed call and reading
  // its error.
  EXPECT_EQ(GetLastError(), 1234u);
}

// Drops the two characters of the drive and turns the slashes, so C:\tmp\a becomes /tmp/a. It
// suits only ASCII paths on C:, which the home and machine-wide folders are, since they lie
// outside the directory D: maps to.
std::string Host(const std::u16string& windows) {
  // C: is the host's root here.
  std::string host(windows.begin() + 2, windows.end());
  std::replace(host.begin(), host.end(), '\\', '/');
  return host;
}

TEST(Folders, UserFoldersFollowTheXdgDirectories) {
  std::error_code ignored;
  // The test checks that these two are missing before they are asked for, and directories left
  // from an earlier run would break that.
  fs::remove_all(S().home + "/Documents", ignored);
  fs::remove_all(S().home + "/Netz", ignored);
  const std::string config = S().home + "/.config";
  fs::create_directories(config);
  // Only the desktop and download folders are configured, and $HOME has to be expanded in both.
  // The documents folder has no entry, so the test expects its default name under the home.
  QivTest::WriteHostFile(config + "/user-dirs.dirs",
                         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Netz\"\n");
  WCHAR path[MAX_PATH];
  struct Case {
    int csidl;
    std::string host;
  } cases[] = {
      {CSIDL_DESKTOPDIRECTORY, S().home + "/Schreibtisch"},
      {CSIDL_PERSONAL, S().home + "/Documents"},
      {CSIDL_APPDATA, S().home + "/.config"},
      {CSIDL_LOCAL_APPDATA, S().home + "/.local/share"},
      {CSIDL_STARTUP, S().home + "/.config/autostart"},
      {CSIDL_COMMON_APPDATA, S().common + "/ProgramData"},
      {CSIDL_COMMON_DOCUMENTS, S().common + "/Documents"},
      {CSIDL_PROGRAM_FILES, S().common + "/Program Files"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, c.csidl, FALSE)) << c.csidl;
    EXPECT_EQ(Host(path), c.host) << c.csidl;
  }
  // The calls above returned the path without requiring the directory to exist and without making
  // it; only passing TRUE makes it.
  EXPECT_FALSE(fs::exists(S().home + "/Documents"));
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_PERSONAL, TRUE));
  EXPECT_TRUE(fs::is_directory(S().home + "/Documents"));
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, 0x7777, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  PWSTR known = nullptr;
  // Unlike SHGetSpecialFolderPathW, this call fails when the folder does not exist and no create
  // flag is given, and it leaves the output pointer null.
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &known), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(known, nullptr);
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE | KF_FLAG_INIT, nullptr, &known), S_OK);
  EXPECT_EQ(Host(known), S().home + "/Netz");
  EXPECT_TRUE(fs::is_directory(S().home + "/Netz"));
  // The caller owns the returned string and frees it with CoTaskMemFree, which also accepts null.
  CoTaskMemFree(known);
  CoTaskMemFree(nullptr);
}

TEST(Folders, TheLinksFolderIsTheHomeFoldersLinksAndIsMadeOnlyWhenAsked) {
  std::error_code ignored;
  fs::remove_all(S().home + "/Links", ignored);
  PWSTR known = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_Links, 0, nullptr, &known), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(known, nullptr);
  EXPECT_FALSE(fs::exists(S().home + "/Links"));
  ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_Links, KF_FLAG_CREATE, nullptr, &known), S_OK);
  EXPECT_EQ(Host(known), S().home + "/Links");
  EXPECT_TRUE(fs::is_directory(S().home + "/Links"));
  CoTaskMemFree(known);
}

// These places come from the machine-wide folder and the home. The size expected for the short
// buffer adds back the two drive characters that Host drops, plus one for the terminator.
TEST(Folders, WindowsSystemAndProfilesHaveFixedPlaces) {
  // The last part of this test sets the variable for the whole process, so it is cleared first to
  // let the default show even when the test is repeated.
  SetEnvironmentVariableW(u"USERPROFILE", nullptr);
  WCHAR path[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(path, MAX_PATH), 0u);
  EXPECT_EQ(Host(path), S().common + "/Windows");
  ASSERT_GT(GetSystemDirectoryW(path, MAX_PATH), 0u);
  EXPECT_EQ(Host(path), S().common + "/Windows/System32");
  // Too small a buffer gives the size needed.
  EXPECT_EQ(GetSystemDirectoryW(path, 3), static_cast<UINT>(Host(path).size() + 2 + 1));
  // The variable is not set, yet reading it gives the home folder; ALLUSERSPROFILE is likewise
  // answered with the machine-wide folder.
  ASSERT_GT(GetEnvironmentVariableW(u"USERPROFILE", path, MAX_PATH), 0u);
  EXPECT_EQ(Host(path), S().home);
  ASSERT_GT(GetEnvironmentVariableW(u"ALLUSERSPROFILE", path, MAX_PATH), 0u);
  EXPECT_EQ(Host(path), S().common);
  // A value that is set wins.
  ASSERT_TRUE(SetEnvironmentVariableW(u"USERPROFILE", u"D:\\elsewhere"));
  ASSERT_GT(GetEnvironmentVariableW(u"USERPROFILE", path, MAX_PATH), 0u);
  EXPECT_EQ(std::u16string(path), u"D:\\elsewhere");
}

}  // namespace
