// The mail converter's command lines per verb, with paths and arguments that need quoting, the name
// of the event its status file answers with, and calls through rundll32 of the system folder into a
// stand-in of the add-in's entry point.
#include "clients/online/wincx/import/converterprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "clients/kro/base/KroBase.h"
#include "platform/testing/hostfiles.h"
#include "plat/clock.h"
#include "plat/shlobj.h"
#include "plat/sync.h"

namespace {

using QivGuiBase::AnsiStr;

std::string SystemFolder() {
  WCHAR buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  EXPECT_GT(length, 0u);
  return AnsiStr(QivGuiBase::WideStr(buffer)).GetStr();
}

// Compares whole command lines, so a changed space, quote or backslash fails. The add-in's path in
// the common start has single backslashes; the status file and the arguments in the tails have
// doubled ones, and SplitMail also covers quotes inside an argument.
TEST(ConverterCommand, EachVerbHasItsGoldenLine) {
  const std::string runner = "\"" + SystemFolder() + "\\rundll32.exe\" \"C:\\PROGRA~1\\Quendrix\\QRNADD~1.DLL\",ConvertMain ";
  struct Case {
    const char* verb;
    std::vector<const char*> arguments;
    const char* tail;
  } cases[] = {
      {"IntoMime", {"C:\\Mail\\a b.msg", "C:\\Out\\a.eml"},
       "IntoMime \"C:\\\\Work\\\\Convert\\\\IntoMime.txt\" \"C:\\\\Mail\\\\a b.msg\" \"C:\\\\Out\\\\a.eml\""},
      {"IntoICS", {"C:\\Mail\\meeting.msg", "C:\\Out\\m.ics"},
       "IntoICS \"C:\\\\Work\\\\Convert\\\\IntoICS.txt\" \"C:\\\\Mail\\\\meeting.msg\" \"C:\\\\Out\\\\m.ics\""},
      {"IntoVCF", {"C:\\Mail\\card.msg", "C:\\Out\\c.vcf"},
       "IntoVCF \"C:\\\\Work\\\\Convert\\\\IntoVCF.txt\" \"C:\\\\Mail\\\\card.msg\" \"C:\\\\Out\\\\c.vcf\""},
      {"SplitMail", {"C:\\Mail\\say \"hi\".msg", "C:\\Out", "6"},
       "SplitMail \"C:\\\\Work\\\\Convert\\\\SplitMail.txt\" \"C:\\\\Mail\\\\say \\\"hi\\\".msg\" \"C:\\\\Out\" \"6\""},
      {"GetInfo", {"C:\\Mail\\a.msg"},
       "GetInfo \"C:\\\\Work\\\\Convert\\\\GetInfo.txt\" \"C:\\\\Mail\\\\a.msg\""},
  };
  for (const Case& c : cases) {
    CX::ConverterProcess process;
    process.addInFile = AnsiStr("C:\\PROGRA~1\\Quendrix\\QRNADD~1.DLL");
    process.verb = AnsiStr(c.verb);
    // Set by hand, because GetCommand only reads the name; it is Call that creates the file.
    process.statusFile = AnsiStr((std::string("C:\\Work\\Convert\\") + c.verb + ".txt").c_str());
    for (const char* argument : c.arguments) process.arguments.push_back(AnsiStr(argument));
    EXPECT_EQ(std::string(process.GetCommand().GetStr()), runner + c.tail) << c.verb;
  }
}

// Only the last extension is cut off: the "(2)" that tells two status files of one verb apart must
// stay, or their calls would share an event.
TEST(ConverterCommand, TheEventIsNamedAfterTheStatusFileWithoutFolderOrExtension) {
  EXPECT_STREQ(CX::GetConverterProcessConditionName(AnsiStr("C:\\Work\\Convert\\GetInfo(2).txt")).GetStr(),
               "GetInfo(2).convert.zorelcx.quendrix.org");
}

}  // namespace

namespace {

// rundll32.exe put into the layer's system folder, as the system has it.
class ConverterCalls : public ::testing::Test {
 protected:
  // GetCommand builds the runner's path from the system folder, so the tool has to be found at
  // exactly that place for Call to start it.
  void SetUp() override {
    const std::string system = QivTest::HostPathOf(SystemFolder());
    std::filesystem::create_directories(system);
    const std::string runner = system + "/rundll32.exe";
    std::error_code ignored;
    // create_symlink throws when the name is taken, so a link left by an earlier test has to go
    // first. The error_code overload keeps this removal from throwing.
    std::filesystem::remove(runner, ignored);
    std::filesystem::create_symlink(RUNDLL32_TOOL, runner);
  }
  // The environment belongs to the whole process, so a variable left set would change the answers
  // in later tests.
  void TearDown() override {
    unsetenv("QIVCONVERTER_ANSWER");
    unsetenv("QIVCONVERTER_NO_EVENT");
  }
  // Leaves statusFile empty, since Call fills it, and turns the add-in's host path into one with a
  // drive letter.
  static void Prepare(CX::ConverterProcess& process, const char* verb) {
    process.addInFile = AnsiStr(("C:" + std::string(CONVERTER_ADDIN)).c_str());
    process.verb = AnsiStr(verb);
  }
};

// The inner block bounds the life of process: its destructor removes the status file, so the file
// is checked once before and once after the closing brace.
TEST_F(ConverterCalls, GetInfoLinesComeBackAndTheStatusFileGoesWithTheCall) {
  std::string status;
  {
    CX::ConverterProcess process;
    Prepare(process, "GetInfo");
    process.arguments.push_back(AnsiStr("C:\\Mail\\a b.msg"));
    ASSERT_EQ(process.Call(), S_OK) << process.errorText.GetStr();
    // Copied out now, because process and its statusFile are gone by the last check.
    status = QivTest::HostPathOf(process.statusFile.GetStr());
    EXPECT_NE(status.find("/Convert/GetInfo"), std::string::npos) << status;
    // Call has already consumed the result line, so reading starts at the verb's first line. The
    // final empty string is what ReadStatusLine gives once no text is left.
    const char* expected[] = {"IPM.Note", "About a b.msg", "2024-05-06T07:08:09", "first.pdf", "2", ""};
    for (const char* line : expected) EXPECT_STREQ(process.ReadStatusLine().GetStr(), line);
    EXPECT_TRUE(std::filesystem::exists(status));
  }
  EXPECT_FALSE(std::filesystem::exists(status));
}

// "abc" fails the leading digit test and "12x" the end check. 2147942402 is a valid number,
// 0x80070002, and comes back unchanged as the call's result.
TEST_F(ConverterCalls, AFirstLineThatIsNoNumberIsASyntaxErrorAndAFailureCodeIsTheResult) {
  struct Case {
    const char* answer;
    HRESULT result;
  } cases[] = {{"abc", MK_E_SYNTAX}, {"12x", MK_E_SYNTAX}, {"", MK_E_SYNTAX}, {"2147942402", HRESULT_FROM_WIN32(2)}};
  for (const Case& c : cases) {
    setenv("QIVCONVERTER_ANSWER", c.answer, 1);
    CX::ConverterProcess process;
    Prepare(process, "GetInfo");
    process.arguments.push_back(AnsiStr("C:\\Mail\\a.msg"));
    EXPECT_EQ(process.Call(), c.result) << c.answer;
    // errorText starts empty here, so Call fills it with the system text of the very code it
    // returns.
    EXPECT_STREQ(process.errorText.GetStr(), KroBase::GetCleanErrorMessage(c.result, '.').GetStr()) << c.answer;
  }
}

TEST_F(ConverterCalls, AnAddInThatNeverSetsTheEventTimesOutAfterTwentySecondsOfTheClock) {
  setenv("QIVCONVERTER_NO_EVENT", "1", 1);
  // The event of an earlier call of the verb, still held set by its add-in, is not this call's answer.
  const QivGuiBase::WideStr staleName(CX::GetConverterProcessConditionName(AnsiStr("C:\\x\\GetInfo.txt")));
  // Created set and with manual reset, so it stays set. Without the ResetEvent in Call, the wait
  // would end at once and no timeout would occur.
  HANDLE stale = CreateEventW(nullptr, TRUE, TRUE, staleName.GetStr());
  ASSERT_NE(stale, nullptr);
  // Replaces the real clock, so the twenty seconds pass only as the test advances them.
  QivPlat::ManualClock::Install();
  std::string status;
  HRESULT result = S_OK;
  std::atomic<bool> done{false};
  {
    CX::ConverterProcess process;
    Prepare(process, "GetInfo");
    process.arguments.push_back(AnsiStr("C:\\Mail\\a.msg"));
    // Call blocks until the wait ends, so it runs in a thread of its own while this one moves the
    // clock.
    std::thread call([&] {
      result = process.Call();
      done = true;
    });
    // The clock may move only once Call is waiting; time advanced before that might not count
    // towards its timeout.
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    // 19999 of the 20000 milliseconds: the call must still be waiting. The single millisecond
    // added next completes the timeout.
    QivPlat::ManualClock::AdvanceMilliseconds(CX::ConverterProcess::kTimeoutMs - 1);
    EXPECT_FALSE(done.load());
    QivPlat::ManualClock::AdvanceMilliseconds(1);
    // Joined before result and process are read, because the other thread writes both without a
    // lock.
    call.join();
    status = QivTest::HostPathOf(process.statusFile.GetStr());
    EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_NE(process.errorText.GetLen(), 0u);
  }
  QivPlat::ManualClock::Uninstall();
  // Held until the call is over, since a named event vanishes with its last handle and the call
  // would then have met no stale one.
  CloseHandle(stale);
  // Proves that the call used the name GetInfo. With a status file such as GetInfo(2).txt the
  // stale event would have had another name and tested nothing.
  EXPECT_NE(status.find("/GetInfo.txt"), std::string::npos) << status;
  EXPECT_FALSE(std::filesystem::exists(status));
}

}  // namespace
