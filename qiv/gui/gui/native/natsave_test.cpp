// In-use, lock-rule and save tests on real files of a test drive: lock files beside the document,
// other programs (python3) that hold it open for writing or under a POSIX record lock, the verb
// rules of the built-in table in a registry of the test's own, and modification times set exactly.
#include "qiv/gui/gui/native/natsave.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using namespace QivGuiGui;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);
constexpr const char* kParameters = "HKEY_COMPANY\\Process Parameters";

std::string Host(const std::string& name) { return QivTest::Places().disk + "/" + name; }

// A program outside the layer holding the file: "a" open for appending, "l" open for reading under
// a POSIX shared record lock. It stays until Stop.
pid_t Holder(const std::string& host, char how) {
  const std::string ready = host + ".ready";
  const std::string script = std::string("import fcntl, time\nf = open('") + host + "', '" + (how == 'a' ? "a" : "r") +
                             "')\n" + (how == 'l' ? "fcntl.lockf(f, fcntl.LOCK_SH)\n" : "") + "open('" + ready +
                             "', 'w').close()\ntime.sleep(60)\n";
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i) usleep(10000);
  fs::remove(ready);
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class NatSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    QivGuiBase::Registry(kParameters).RemoveKey();
  }
  void TearDown() override { QivGuiBase::Registry(kParameters).RemoveKey(); }
};

bool InUseByRule(const char* configId, const char* document) {
  const NatLockRule* rule = NatFindLockRule(configId);
  EXPECT_NE(rule, nullptr) << configId;
  if (rule == nullptr) return false;
  return NatFileInUse(File(document), rule->prefix, rule->suffix, rule->pattern);
}

TEST_F(NatSaveTest, FileInUseTable) {
  struct Case {
    const char* what;
    std::function<pid_t()> setUp;  // a holder to stop afterwards, or 0
    const char* configId;
    const char* document;
    bool inUse;
  } cases[] = {
      {"free document", [] { return pid_t(0); }, "SOFFICE", "D:\\Report.odt", false},
      {"SOFFICE lock file", [] { QivTest::WriteHostFile(Host(".~lock.Report.odt#"), "x"); return pid_t(0); },
       "SOFFICE", "D:\\Report.odt", true},
      {"lock file of another document", [] { QivTest::WriteHostFile(Host(".~lock.Other.odt#"), "x"); return pid_t(0); },
       "SOFFICE", "D:\\Report.odt", false},
      {"INDESIGN pattern", [] { QivTest::WriteHostFile(Host("~Layout.idlk"), "x"); return pid_t(0); }, "INDESIGN",
       "D:\\Report.odt", true},
      {"ARCHICAD suffix", [] { QivTest::WriteHostFile(Host("Report.odt.lck"), "x"); return pid_t(0); }, "ARCHICAD",
       "D:\\Report.odt", true},
      {"another process's record lock", [] { return Holder(Host("Report.odt"), 'l'); }, "WINWORD", "D:\\Report.odt",
       true},
      {"another process writing", [] { return Holder(Host("Report.odt"), 'a'); }, "WINWORD", "D:\\Report.odt", true},
      {"missing document", [] { return pid_t(0); }, "WINWORD", "D:\\Missing.odt", false},
  };
  for (const Case& c : cases) {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    QivTest::WriteHostFile(Host("Report.odt"), "document");
    const pid_t holder = c.setUp();
    EXPECT_EQ(InUseByRule(c.configId, c.document), c.inUse) << c.what;
    if (holder > 0) Stop(holder);
  }
  // A read-only document held open for writing elsewhere is in use too (the exclusive read fails).
  QivTest::WriteHostFile(Host("Report.odt"), "document");
  const pid_t writer = Holder(Host("Report.odt"), 'a');
  chmod(Host("Report.odt").c_str(), 0444);
  EXPECT_TRUE(NatFileInUse(File("D:\\Report.odt"), "", "", ""));
  Stop(writer);
  EXPECT_FALSE(NatFileInUse(File("D:\\Report.odt"), "", "", ""));
}

TEST_F(NatSaveTest, VerbRules) {
  struct Case {
    const char* verbs;
    const char* verb;
    bool matches;
  } cases[] = {{"print%", "print", true},  {"print%", "printto", true}, {"print%", "", false},
               {"print%", "open", false},  {"NULL", "", true},          {"NULL", "open", false},
               {" open , NULL", "", true}, {" open , NULL", "OPEN", true}, {"pr_nt", "print", true},
               {",,", "", false}};
  for (const Case& c : cases) EXPECT_EQ(NatMatchVerbList(c.verbs, c.verb), c.matches) << c.verbs << " / " << c.verb;

  QivTest::WriteHostFile(Host("Report.docx"), "document");
  for (const char* app : {"WINWORD", "OUTLOOK", "soffice"})
    ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, app, "FileLockRetryCount", "0"));
  AnsiStr prefix, suffix, pattern;
  int status = 0;
  const File document("D:\\Report.docx");
  EXPECT_TRUE(NatPrepareLockTracking(prefix, suffix, pattern, status, "winword", document, "printto", true));
  EXPECT_EQ(status, 5);  // never seen in use
  EXPECT_FALSE(NatPrepareLockTracking(prefix, suffix, pattern, status, "WINWORD", document, "", true));
  EXPECT_TRUE(NatPrepareLockTracking(prefix, suffix, pattern, status, "OUTLOOK", document, "", true));
  EXPECT_FALSE(NatPrepareLockTracking(prefix, suffix, pattern, status, "OUTLOOK", document, "print", true));
  EXPECT_FALSE(NatPrepareLockTracking(prefix, suffix, pattern, status, "notepad", document, "", true));
  // The registry overrides the table; a lock file seen gives status 1.
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, "soffice", "LockSuffix", ".mine"));
  QivTest::WriteHostFile(Host(".~lock.Report.docx.mine"), "x");
  status = 0;
  EXPECT_TRUE(NatPrepareLockTracking(prefix, suffix, pattern, status, "SOFFICE", document, "", false));
  EXPECT_EQ(prefix, AnsiStr(".~lock."));
  EXPECT_EQ(suffix, AnsiStr(".mine"));
  EXPECT_EQ(status, 1);
  // The locked-file check keeps the entry while the lock file is there and closes it after.
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, "soffice", "FileUnlockSleep", "1"));
  EXPECT_TRUE(NatInternal::DocumentStillLocked("soffice", document, prefix, suffix, pattern));
  fs::remove(Host(".~lock.Report.docx.mine"));
  EXPECT_FALSE(NatInternal::DocumentStillLocked("soffice", document, prefix, suffix, pattern));
  EXPECT_FALSE(NatInternal::DocumentStillLocked("soffice", File("D:\\Gone.docx"), prefix, suffix, pattern));
}

TEST_F(NatSaveTest, ASaveWithinTheRememberedSecondIsNotSeen) {
  const std::string host = Host("Budget.xlsx");
  QivTest::WriteHostFile(host, "v1");
  auto setTime = [&](time_t seconds, long nanoseconds) {
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
  };
  const time_t base = 1700000000;
  setTime(base, 0);
  const File document("D:\\Budget.xlsx");
  const datetime remembered = document.GetModificationTime();
  EXPECT_FALSE(NatInternal::IsDocumentSaved(true, remembered, document));
  setTime(base, 900000000);
  EXPECT_FALSE(NatInternal::IsDocumentSaved(true, remembered, document));
  setTime(base + 1, 0);
  EXPECT_TRUE(NatInternal::IsDocumentSaved(true, remembered, document));
  EXPECT_FALSE(NatInternal::IsDocumentSaved(false, remembered, document));
  EXPECT_FALSE(NatInternal::IsDocumentSaved(true, datetime{}, document));
  chmod(host.c_str(), 0444);
  EXPECT_FALSE(NatInternal::IsDocumentSaved(true, remembered, document));
  EXPECT_FALSE(NatInternal::IsDocumentSaved(true, remembered, File("D:\\Missing.xlsx")));
}

}  // namespace
