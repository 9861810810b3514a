// Operations at the next start of the system, and the start that performs them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/testing/fileholder.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;

// Drives of their own, made before the layer reads its tables: D: and E: fixed, R: removable, and a
// share \\srv\shr. The registry, which the list of pending renames is kept in, is the private one of
// earlyplaces.h.
struct RestartPlaces {
  std::string top;
  std::string Host(const std::string& relative) const { return top + "/" + relative; }
};
const RestartPlaces& Places() {
  static const RestartPlaces* places = [] {
    auto* p = new RestartPlaces;
    char top[] = "/tmp/base_restart_XXXXXX";
    if (mkdtemp(top) == nullptr) std::abort();
    p->top = top;
    for (const char* dir : {"d", "e", "r", "s"}) fs::create_directories(p->top + "/" + dir);
    setenv("QIVPLAT_DRIVES", ("C=/,D=" + p->top + "/d,E=" + p->top + "/e,R=" + p->top + "/r;type=removable").c_str(), 1);
    setenv("QIVPLAT_SHARES", ("\\\\srv\\shr=" + p->top + "/s").c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(Places().top, ignored);
    });
    return p;
  }();
  return *places;
}
const bool g_places = (Places(), true);

// The pending list as the registry holds it.
std::vector<std::u16string> Pending() {
  std::vector<std::u16string> strings;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return strings;
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      type == REG_MULTI_SZ) {
    std::u16string data(size / 2, u'\0');
    RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    std::u16string current;
    for (char16_t unit : data) {
      if (unit == 0) {
        strings.push_back(current);
        current.clear();
      } else {
        current += unit;
      }
    }
    if (strings.size() % 2 == 1 && strings.back().empty()) strings.pop_back();
  }
  RegCloseKey(key);
  return strings;
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"d", "e", "r", "s"}) {
      fs::remove_all(Places().Host(dir));
      fs::create_directories(Places().Host(dir));
    }
    DWORD performed = 0, failed = 0;
    QivPlat::PerformPendingFileRenames(&performed, &failed);  // an empty list to start from
  }
  static void Write(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(Places().Host(relative)).parent_path());
    QivTest::WriteHostFile(Places().Host(relative), content);
  }
  static std::string Read(const std::string& relative) { return QivTest::ReadHostFile(Places().Host(relative)); }
  static bool There(const std::string& relative) { return fs::exists(Places().Host(relative)); }
  static void Restart() {
    DWORD performed = 0, failed = 0;
    QivPlat::PerformPendingFileRenames(&performed, &failed);
    EXPECT_EQ(failed, 0u);
  }
};

TEST_F(RestartTest, ScheduleNeedsOneFixedLocalDrive) {
  struct Case {
    const char* source;
    const char* target;
    DWORD error;  // 0: registered
  } cases[] = {
      {"D:\\a", "D:\\b", 0},
      {"D:\\a", nullptr, 0},
      {"d:\\x\\a", "D:\\y\\b", 0},
      {"D:\\a", "E:\\b", ERROR_NOT_SAME_DEVICE},
      {"R:\\a", "R:\\b", ERROR_INVALID_DRIVE},
      {"R:\\a", nullptr, ERROR_INVALID_DRIVE},
      {"\\\\srv\\shr\\a", nullptr, ERROR_INVALID_DRIVE},
      {"D:\\a", "\\\\srv\\shr\\b", ERROR_INVALID_DRIVE},
      {"Q:\\a", nullptr, ERROR_INVALID_DRIVE},
      {"relative", nullptr, ERROR_INVALID_DRIVE},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(ScheduleFileOperationOnRestart(c.source, c.target), c.error == 0) << c.source;
    if (c.error != 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.source;
    }
  }
  EXPECT_EQ(Pending(), (std::vector<std::u16string>{u"\\??\\D:\\a", u"!\\??\\D:\\b", u"\\??\\D:\\a", u"",
                                                     u"\\??\\D:\\x\\a", u"!\\??\\D:\\y\\b"}));
}

TEST_F(RestartTest, RemoveOnRestart) {
  EXPECT_TRUE(File("D:\\missing").RemoveOnRestart(true));
  EXPECT_TRUE(Pending().empty());
  Write("s/remote", "r");
  EXPECT_FALSE(File("\\\\srv\\shr\\remote").RemoveOnRestart(false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DRIVE));
  Write("d/old", "o");
  ASSERT_TRUE(File("D:\\old").SetAccess(FileRead));
  ASSERT_TRUE(File("D:\\old").RemoveOnRestart(true));
  EXPECT_TRUE(File("D:\\old").IsWritable());  // made removable now
  EXPECT_EQ(Pending(), (std::vector<std::u16string>{u"\\??\\D:\\old", u""}));
  EXPECT_TRUE(There("d/old"));
  Restart();
  EXPECT_FALSE(There("d/old"));
  EXPECT_TRUE(Pending().empty());
}

TEST_F(RestartTest, MoveOnOneDriveRegistersOneRenameAndMakesNothing) {
  Write("d/source.txt", "moved");
  Write("d/to/target.txt", "old");
  ASSERT_TRUE(File("D:\\source.txt").MoveOnRestart(File("D:\\to\\target.txt")));
  EXPECT_EQ(Pending(), (std::vector<std::u16string>{u"\\??\\D:\\source.txt", u"!\\??\\D:\\to\\target.txt"}));
  EXPECT_EQ(Read("d/to/target.txt"), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(Places().Host("d/to")), fs::directory_iterator()), 1);
  Restart();
  EXPECT_EQ(Read("d/to/target.txt"), "moved");
  EXPECT_FALSE(There("d/source.txt"));
}

TEST_F(RestartTest, MoveAcrossDrivesAndFromAShareGoesThroughATemporaryFileBesideTheTarget) {
  Write("d/doc.txt", "across");
  Write("e/dir/doc.txt", "old");
  ASSERT_TRUE(File("D:\\doc.txt").MoveOnRestart(File("E:\\dir\\doc.txt")));
  EXPECT_FALSE(There("d/doc.txt"));  // removed at once
  const std::vector<std::u16string> pending = Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].rfind(u"\\??\\E:\\dir\\doc", 0), 0u);  // a numbered doc*.txt beside the target
  EXPECT_NE(pending[0], u"\\??\\E:\\dir\\doc.txt");
  EXPECT_EQ(pending[1], u"!\\??\\E:\\dir\\doc.txt");
  EXPECT_EQ(Read("e/dir/doc.txt"), "old");
  Restart();
  EXPECT_EQ(Read("e/dir/doc.txt"), "across");
  EXPECT_EQ(std::distance(fs::directory_iterator(Places().Host("e/dir")), fs::directory_iterator()), 1);

  // From a share onto a fixed drive whose target directory is still missing.
  Write("s/remote.txt", "remote");
  ASSERT_TRUE(File("\\\\srv\\shr\\remote.txt").MoveOnRestart(File("D:\\new\\remote.txt")));
  EXPECT_FALSE(There("s/remote.txt"));
  EXPECT_EQ(Read("d/new/remote.txt"), "remote");  // the temporary file took the free name itself
  EXPECT_EQ(Pending(), (std::vector<std::u16string>{u"\\??\\D:\\new\\remote.txt", u"!\\??\\D:\\new\\remote.txt"}));
  Restart();
  EXPECT_EQ(Read("d/new/remote.txt"), "remote");
}

TEST_F(RestartTest, ASourceThatCannotBeRemovedLeavesNoPair) {
  Write("d/busy.txt", "busy");
  QivTest::FileHolder holder(u"D:\\busy.txt");
  ASSERT_TRUE(holder.Held());
  SetLastError(0);
  EXPECT_FALSE(File("D:\\busy.txt").MoveOnRestart(File("E:\\busy.txt")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Pending().empty());
  EXPECT_TRUE(fs::is_empty(Places().Host("e")));
  EXPECT_EQ(Read("d/busy.txt"), "busy");
  // A read-only source cannot be removed either; its read-only copy beside the target goes too.
  Write("d/locked.txt", "locked");
  ASSERT_TRUE(File("D:\\locked.txt").SetAccess(FileRead));
  EXPECT_FALSE(File("D:\\locked.txt").MoveOnRestart(File("E:\\locked.txt")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(Pending().empty());
  EXPECT_TRUE(fs::is_empty(Places().Host("e")));
  // A later file of the temporary file's name is no longer carried onto the target.
  Write("e/busy.txt", "later");
  holder.Release();
  Restart();
  EXPECT_EQ(Read("e/busy.txt"), "later");
  EXPECT_EQ(Read("d/busy.txt"), "busy");
}

TEST_F(RestartTest, CopyOntoATargetInUseAndCreateAnExistingFile) {
  Write("d/new.cfg", "new");
  Write("d/app/settings.cfg", "old");
  {
    QivTest::FileHolder holder(u"D:\\app\\settings.cfg");
    ASSERT_TRUE(holder.Held());
    ASSERT_TRUE(File("D:\\new.cfg").CopyOnRestart(File("D:\\app\\settings.cfg")));
    EXPECT_EQ(Read("d/app/settings.cfg"), "old");
  }
  EXPECT_EQ(Read("d/new.cfg"), "new");  // the copy leaves its source
  Restart();
  EXPECT_EQ(Read("d/app/settings.cfg"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(Places().Host("d/app")), fs::directory_iterator()), 1);

  Write("d/log.txt", "content");
  ASSERT_TRUE(File("D:\\log.txt").CreateOnRestart());
  const std::vector<std::u16string> pending = Pending();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[1], u"!\\??\\D:\\log.txt");
  EXPECT_EQ(Read("d/log.txt"), "content");
  Restart();
  EXPECT_EQ(Read("d/log.txt"), "");

  // Copies and creations off a fixed drive are refused, and leave no temporary file behind.
  Write("r/x.txt", "x");
  EXPECT_FALSE(File("D:\\new.cfg").CopyOnRestart(File("R:\\x.txt")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DRIVE));
  EXPECT_FALSE(File("R:\\x.txt").CreateOnRestart());
  EXPECT_EQ(std::distance(fs::directory_iterator(Places().Host("r")), fs::directory_iterator()), 1);
  EXPECT_FALSE(File().CopyOnRestart(File("D:\\a")));
  EXPECT_FALSE(File().CreateOnRestart());
  EXPECT_TRUE(Pending().empty());
}

TEST_F(RestartTest, TheRestartCommandPerformsTheList) {
  Write("d/a.txt", "a");
  Write("d/b.txt", "b");
  ASSERT_TRUE(File("D:\\a.txt").MoveOnRestart(File("D:\\c.txt")));
  ASSERT_TRUE(File("D:\\b.txt").RemoveOnRestart(false));
  FILE* pipe = popen(QIVRESTART_TOOL, "r");
  ASSERT_NE(pipe, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_STREQ(line, "performed 2, failed 0\n");
  EXPECT_EQ(Read("d/c.txt"), "a");
  EXPECT_FALSE(There("d/a.txt") || There("d/b.txt"));
  EXPECT_TRUE(Pending().empty());
}

}  // namespace
