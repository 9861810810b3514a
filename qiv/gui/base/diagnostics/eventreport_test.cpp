// Event reports through their real targets: the platform's event-log file of the source, standard
// output (LOGTYPE, fixed once per process, so those cases run in child processes), the trace echo and
// the sources' registration under HKEY_LOCAL_MACHINE.
#include "qiv/gui/base/diagnostics/eventreport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/testing/respawn.h"

namespace {

using namespace QivGuiBase;

// An installed source is a subkey of this key. The tests therefore pass the source's name as the
// second argument of the registry calls and the value's name as the third.
const char kSourcesKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
// Reports without a source use the program's module name in upper case, so this text must follow
// the name of the test program. It serves as log file name, registry key and expected
// "processname".
const char kProgram[] = "BASE_DIAGNOSTICS_TEST";

// The path of libQIVGUI, as the module calls give it.
std::string LibraryPath() {
  char path[4096];
  // GetModuleFileNameA returns 0 on failure and the buffer size when the path was cut. Both cases
  // give a text that cannot equal a real path, so a comparison fails instead of passing on a
  // shortened one.
  const DWORD n = GetModuleFileNameA(GetModuleHandleA("QIVGUI"), path, sizeof(path));
  return n > 0 && n < sizeof(path) ? std::string(path, n) : std::string("<no path>");
}

// Parent and child must resolve the same home, because the parent reads here what its child has
// written.
std::string LogFile(const std::string& source) { return plattest::PrivatePlaces().home + "/eventlog/" + source + ".jsonl"; }

// A file that is missing or cannot be opened gives an empty list, so a test that expects lines
// fails on the count. Tests that go on to index the result assert the count first.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// jq's compact output for the input text.
std::string Jq(const std::string& program, const std::string& input, const char* mode = "-c") {
  // mkstemp writes the unique name over the six X characters, so this has to be a writable array
  // and not a pointer to a literal.
  char path[] = "/tmp/qiv_event_jq_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  FILE* file = fdopen(fd, "w");
  fputs(input.c_str(), file);
  fclose(file);
  // The program stands between single quotes for the shell, so it must not contain one itself. The
  // error output is merged in, so a jq parse error shows up in the failed comparison. jq ends each
  // result with a line feed, which is why the expected texts end in one.
  const std::string command = std::string("jq ") + mode + " '" + program + "' " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (pipe != nullptr && !feof(pipe)) {
    const size_t n = fread(buffer, 1, sizeof(buffer), pipe);
    out.append(buffer, n);
  }
  if (pipe != nullptr) pclose(pipe);
  unlink(path);
  return out;
}

// The same with raw text output.
std::string JqRaw(const std::string& program, const std::string& input) { return Jq(program, input, "-r"); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line of the output that is a JSON object.
std::string JsonLine(const std::string& output) {
  for (size_t at = 0; at < output.size();) {
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // rfind with position 0 tests for a prefix. It relies on "@timestamp" being the first member
    // of the JSON object, and it passes over the test runner's own lines and the "ids:" line.
    if (line.rfind("{\"@timestamp\"", 0) == 0) return line;
    // A last line without a line feed must end the loop here: npos + 1 wraps round to 0, and the
    // search would start again from the top for ever.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return std::string();
}

KVMap Lengths() {
  KVMap fields;
  fields.Set(AnsiStr("length1"), Val(10));
  fields.Set(AnsiStr("length2"), Val(20));
  return fields;
}

// Prints the caller's process and thread ids for the parent to compare.
void PrintIds() { std::printf("ids: %u %u\n", GetCurrentProcessId(), GetCurrentThreadId()); }

// Gives true only when both numbers were read. The parent needs them because the ids in the
// child's event are those of another process and cannot be known beforehand.
bool ReadIds(const std::string& output, unsigned& pid, unsigned& tid) {
  const size_t at = output.find("ids: ");
  return at != std::string::npos && std::sscanf(output.c_str() + at, "ids: %u %u", &pid, &tid) == 2;
}

// The suite name is fixed, so only tests of the suite EventReport can be run again this way, not
// those of the fixture EventEcho.
std::string ChildName(const char* test) { return std::string("EventReport.") + test; }

// Runs the named test again in a new process, where InChild() is true and the test takes its other
// branch. LOGTYPE, the event source, the version and the source handles last for the life of a
// process, so a test that depends on them needs a fresh one. The name must be that of the calling
// test. An expectation that fails in the child reaches the parent as a non-zero exit status, which
// is why the parent checks it and shows the child's output.
respawn::Result RunChild(const char* test, const std::vector<std::string>& env) {
  return respawn::Run(ChildName(test), {}, env);
}

// ---------------------------------------------------------------------------------------------------
// Texts

TEST(EventReport, BuildEventJoinsTheMessageAndTheFields) {
  KVMap fields;
  fields.Set(AnsiStr("a"), Val(1));
  fields.Set(AnsiStr("b"), Val(AnsiStr("x\ny")));
  // A value of several lines gets its key on a line of its own and its lines indented by two
  // spaces: "x\ny" under b becomes "b:", "  x", "  y".
  EXPECT_STREQ(BuildEvent(AnsiStr("Done"), fields).GetStr(), "Done\na: 1\nb:\n  x\n  y");
  KVMap one;
  one.Set(AnsiStr("a"), Val(1));
  // With one part empty there is no joining line feed, neither before the fields here nor after
  // the message below.
  EXPECT_STREQ(BuildEvent(AnsiStr(), one).GetStr(), "a: 1");
  EXPECT_STREQ(BuildEvent(AnsiStr("Only"), KVMap()).GetStr(), "Only");
}

TEST(EventReport, MergedFieldsKeepTheFirstPlaceOfARepeatedKey) {
  EventDic record(AnsiStr("m"), KVMap());
  record.fields.Set(AnsiStr("version"), Val(AnsiStr("caller")));
  record.fields.Set(AnsiStr("x"), Val(1));
  record.extraFields.Set(AnsiStr("y"), Val(2));
  record.processId = 5;
  record.processName = AnsiStr("P");
  record.appendedFields.Set(AnsiStr("version"), Val(AnsiStr("23.0.3.0")));
  KVMap merged = record.GetMergedFields();
  Array<AnsiStr> keys = merged.GetKeys();
  // Six entries go in and one repeats a key, which leaves five. The thread id was left at 0 and
  // therefore adds no "threadid".
  ASSERT_EQ(keys.GetCount(), 5u);
  const char* expected[] = {"version", "x", "y", "processid", "processname"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(keys[i].GetStr(), expected[i]);
  EXPECT_STREQ(merged.Get(AnsiStr("version")).GetStr().GetStr(), "23.0.3.0");
}

// Runs in its own process, so that settings or a LOGTYPE value already used by another test cannot
// be mistaken for the defaults.
TEST(EventReport, SettingsHaveTheirDefaults) {
  if (!respawn::InChild()) {
    const respawn::Result result = RunChild("SettingsHaveTheirDefaults", {});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    return;
  }
  EXPECT_STREQ(GetEventVersion().GetStr(), "23.0.3");
  EXPECT_STREQ(GetEventBuild().GetStr(), "0");
  EXPECT_STREQ(GetEventSource().GetStr(), "");
  // The library's first module context names the library itself, which carries the message table.
  EXPECT_EQ(std::string(GetEventMessageFile().GetStr()), LibraryPath());
  EXPECT_EQ(GetLogType(), LogTypeSystem);
}

// ---------------------------------------------------------------------------------------------------
// The event log

TEST(EventReport, TheComponentFormWritesToTheProgramsEventLog) {
  if (respawn::InChild()) {
    // Has to come before the first report, because that report installs the source and writes this
    // path into the registry.
    SetEventMessageFile(AnsiStr("C:\\Program Files\\Quendrix\\QIVGUI.dll"));
    PrintIds();
    EXPECT_TRUE(ReportEventA(AnsiStr("QIVGUI"), 801, AnsiStr("Array overflow detected"), Lengths(), ReportEventError,
                             ReportCategoryInternal));
    // No arguments exist for the placeholders, so each of %1 to %4 comes out as "<unknown>". The
    // id 2 is padded to five digits, "QIVGUI-00002", and without caller fields the process fields
    // follow the message directly.
    EXPECT_TRUE(ReportEventA(AnsiStr("QIVGUI"), 2, AnsiStr("Value %1 missing, %2%3%4 too"), ReportEventWarning,
                             ReportCategoryMessage));
    return;
  }
  // The log outlives a process and other tests write to the same source, so an old file would
  // spoil the line count below.
  std::filesystem::remove(LogFile(kProgram));
  const respawn::Result result = RunChild("TheComponentFormWritesToTheProgramsEventLog", {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  unsigned pid = 0, tid = 0;
  ASSERT_TRUE(ReadIds(result.output, pid, tid)) << result.output;
  const std::string log = ReadAll(LogFile(kProgram));
  ASSERT_EQ(Lines(LogFile(kProgram)).size(), 2u) << log;
  // The event number is part of the text and the log's own id stays 0. The categories 2 and 4 are
  // the values of ReportCategoryInternal and ReportCategoryMessage, and the whole text is one
  // single string.
  EXPECT_EQ(Jq("[.source, .level, .category, .id, (.strings | length)]", log),
            "[\"BASE_DIAGNOSTICS_TEST\",\"error\",2,0,1]\n[\"BASE_DIAGNOSTICS_TEST\",\"warning\",4,0,1]\n");
  const std::string first = "QIVGUI-00801: Array overflow detected\nqivgui.length1: 10\nqivgui.length2: 20\n"
                            "processid: " + std::to_string(pid) + "\nprocessname: BASE_DIAGNOSTICS_TEST\n"
                            "threadid: " + std::to_string(tid) + "\nversion: 23.0.3.0";
  const std::string second = "QIVGUI-00002: Value <unknown> missing, <unknown><unknown><unknown> too\nprocessid: " +
                             std::to_string(pid) + "\nprocessname: BASE_DIAGNOSTICS_TEST\nthreadid: " +
                             std::to_string(tid) + "\nversion: 23.0.3.0";
  const std::vector<std::string> lines = Lines(LogFile(kProgram));
  EXPECT_EQ(JqRaw(".strings[0]", lines[0]), first + "\n");
  EXPECT_EQ(JqRaw(".strings[0]", lines[1]), second + "\n");

  // The program's name was installed as a source on its first event.
  EXPECT_EQ(RegReadInt(kSourcesKey, kProgram, "TypesSupported", 0, true), 7);
  // Equal to the highest number in ReportEventCategory; a category added there changes this value.
  EXPECT_EQ(RegReadInt(kSourcesKey, kProgram, "CategoryCount", 0, true), 7);
  EXPECT_STREQ(RegReadStrDefault(kSourcesKey, kProgram, "EventMessageFile", AnsiStr()).GetStr(),
               "C:\\Program Files\\Quendrix\\QIVGUI.dll");
  EXPECT_STREQ(RegReadStrDefault(kSourcesKey, kProgram, "CategoryMessageFile", AnsiStr()).GetStr(),
               "C:\\Program Files\\Quendrix\\QIVGUI.dll");
  // Takes the key away again for the tests that follow. A value that does not exist reads as 0,
  // which the next line uses as proof of the removal.
  RemoveEventSource(AnsiStr(kProgram));
  EXPECT_EQ(RegReadInt(kSourcesKey, kProgram, "TypesSupported", 0, true), 0);
}

TEST(EventReport, AnInstalledSourceNamesTheLibraryAsItsMessageFile) {
  if (respawn::InChild()) {
    // No message file is set here, so the paths found by the parent are the default that the
    // library gave itself at load.
    EXPECT_TRUE(ReportEventA(AnsiStr("Plain message"), ReportEventInformation, ReportCategoryApplication));
    return;
  }
  const respawn::Result result = RunChild("AnInstalledSourceNamesTheLibraryAsItsMessageFile", {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(std::string(RegReadStrDefault(kSourcesKey, kProgram, "EventMessageFile", AnsiStr()).GetStr()),
            LibraryPath());
  EXPECT_EQ(std::string(RegReadStrDefault(kSourcesKey, kProgram, "CategoryMessageFile", AnsiStr()).GetStr()),
            LibraryPath());
  RemoveEventSource(AnsiStr(kProgram));
}

TEST(EventReport, ASetSourceIsUsedAndNotInstalled) {
  if (respawn::InChild()) {
    // With a message file given, the missing registry key at the end can only be due to the source
    // having been set, not to an empty path that prevents any installation.
    SetEventMessageFile(AnsiStr("C:\\QIVGUI.dll"));
    SetEventSource(AnsiStr("Chosen Source"));
    SetEventVersion("24.1", "7");
    EXPECT_TRUE(ReportEventA(AnsiStr("Plain message"), ReportEventInformation, ReportCategoryApplication));
    return;
  }
  std::filesystem::remove(LogFile("Chosen Source"));
  const respawn::Result result = RunChild("ASetSourceIsUsedAndNotInstalled", {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  const std::vector<std::string> lines = Lines(LogFile("Chosen Source"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Jq("[.level, .category]", lines[0]), "[\"information\",5]\n");
  // No component: no event id; the version is the one set.
  EXPECT_EQ(JqRaw(".strings[0] | split(\"\\n\") | [.[0], .[-1]] | join(\"|\")", lines[0]),
            "Plain message|version: 24.1.7\n");
  EXPECT_EQ(RegReadInt(kSourcesKey, "Chosen Source", "TypesSupported", 0, true), 0);
}

TEST(EventReport, TheBareModeWritesOnlyWhatTheCallerGives) {
  if (respawn::InChild()) {
    EXPECT_TRUE(ReportEventA(AnsiStr("BareSource"), AnsiStr("Just this"), ReportModeBare, ReportEventNotice,
                             ReportCategoryNone, false));
    return;
  }
  std::filesystem::remove(LogFile("BareSource"));
  const respawn::Result result = RunChild("TheBareModeWritesOnlyWhatTheCallerGives", {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  const std::vector<std::string> lines = Lines(LogFile("BareSource"));
  ASSERT_EQ(lines.size(), 1u);
  // A notice has the level "success" in the event log but "notice" on the standard streams. The
  // text ends with the message, as the bare mode adds neither process fields nor a version.
  EXPECT_EQ(Jq("[.level, .strings]", lines[0]), "[\"success\",[\"Just this\"]]\n");
}

TEST(EventReport, EmptySourceOrMessageWritesNothing) {
  if (respawn::InChild()) {
    EXPECT_FALSE(ReportEventA(AnsiStr("EmptyCase"), AnsiStr(), ReportEventError, ReportCategoryNone, false));
    EXPECT_FALSE(ReportEventA(AnsiStr(), AnsiStr("message"), ReportEventError, ReportCategoryNone, false));
    // This form fills in the default source itself, so here it is the empty message alone that
    // stops the report.
    EXPECT_FALSE(ReportEventA(AnsiStr("QIVGUI"), 1, AnsiStr(), ReportEventError, ReportCategoryNone));
    return;
  }
  const respawn::Result result = RunChild("EmptySourceOrMessageWritesNothing", {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_FALSE(std::filesystem::exists(LogFile("EmptyCase")));
}

TEST(EventReport, ASourceThatCannotBeRegisteredLosesItsEventLogEvents) {
  if (respawn::InChild()) {
    SetLastError(1234);
    EXPECT_FALSE(ReportEventA(AnsiStr("bad/source"), AnsiStr("lost"), ReportEventError, ReportCategoryNone, false));
    // The second report covers the remembered failure: the first one tried to register the source,
    // and this one must fail in the same way without a new attempt.
    EXPECT_FALSE(ReportEventA(AnsiStr("bad/source"), AnsiStr("lost again"), ReportEventError, ReportCategoryNone, false));
    EXPECT_EQ(EventSourceHandles::GetEventSourceHandle(AnsiStr("bad/source"), false), nullptr);
    // The caller's last error survives the report.
    EXPECT_EQ(GetLastError(), 1234u);
    HANDLE good = EventSourceHandles::GetEventSourceHandle(AnsiStr("GoodSource"), false);
    EXPECT_NE(good, nullptr);
    EXPECT_EQ(EventSourceHandles::GetEventSourceHandle(AnsiStr("GoodSource"), false), good);
    // Source names are told apart by case, so the two spellings are two sources with a handle
    // each.
    EXPECT_NE(EventSourceHandles::GetEventSourceHandle(AnsiStr("goodsource"), false), good);
    return;
  }
  const respawn::Result result = RunChild("ASourceThatCannotBeRegisteredLosesItsEventLogEvents", {});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
}

TEST(EventReport, SourcesAreInstalledAndRemovedAsSingleKeys) {
  if (!respawn::InChild()) {
    const respawn::Result result = RunChild("SourcesAreInstalledAndRemovedAsSingleKeys", {});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    return;
  }
  // Without a message file (the library names itself at load: cleared here) nothing is installed.
  SetEventMessageFile(AnsiStr());
  // Installation needs a message file; the library's default was cleared above, so this call must
  // leave no key behind.
  InstallEventSource(AnsiStr("NoFileYet"));
  EXPECT_EQ(RegReadInt(kSourcesKey, "NoFileYet", "CategoryCount", 0, true), 0);
  SetEventMessageFile(AnsiStr("C:\\m.dll"));
  InstallEventSource(AnsiStr("Installed"));
  EXPECT_EQ(RegReadInt(kSourcesKey, "Installed", "CategoryCount", 0, true), 7);
  // A name holding a key path would reach other keys.
  InstallEventSource(AnsiStr("Outer\\Inner"));
  EXPECT_EQ(RegReadInt(kSourcesKey, "Outer\\Inner", "CategoryCount", 0, true), 0);
  RegWriteInt(kSourcesKey, "Keep", "Marker", 1, true);
  RegWriteInt(kSourcesKey, "Keep\\Child", "Marker", 1, true);
  // The name holds a key path and must be refused. Were it followed, the child key would be
  // deleted and the marker read next would be 0 instead of 1.
  RemoveEventSource(AnsiStr("Keep\\Child"));
  EXPECT_EQ(RegReadInt(kSourcesKey, "Keep\\Child", "Marker", 0, true), 1);
  RemoveEventSource(AnsiStr("Installed"));
  EXPECT_EQ(RegReadInt(kSourcesKey, "Installed", "CategoryCount", 0, true), 0);
  // An empty name would address the key above the sources. The marker below "Keep" shows that
  // nothing there was deleted.
  RemoveEventSource(AnsiStr());
  EXPECT_EQ(RegReadInt(kSourcesKey, "Keep", "Marker", 0, true), 1);
}

TEST(EventReport, ThreadsReportingAtOnceWriteEveryEvent) {
  if (!respawn::InChild()) {
    // Done by the parent before the child starts, so the counts hold this run's events alone.
    for (const char* source : {"ThreadsA", "ThreadsB"}) std::filesystem::remove(LogFile(source));
    const respawn::Result result = RunChild("ThreadsReportingAtOnceWriteEveryEvent", {});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(Lines(LogFile("ThreadsA")).size(), 100u);
    EXPECT_EQ(Lines(LogFile("ThreadsB")).size(), 100u);
    return;
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      // Two of the four threads share each source: 2 threads with 50 events make the 100 lines per
      // file that the parent expects. This lets first uses of one source meet on two threads as
      // well as writes to different sources.
      const AnsiStr source(t % 2 == 0 ? "ThreadsA" : "ThreadsB");
      for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(ReportEventA(source, AnsiStr("QIVGUI"), 3, AnsiStr("busy"), ReportEventInformation,
                                 ReportCategoryPerformance, false));
    });
  }
  // The child must not return before its threads have finished: destroying a thread that was not
  // joined terminates the process.
  for (std::thread& t : threads) t.join();
}

// ---------------------------------------------------------------------------------------------------
// Standard output

TEST(EventReport, StdoutGetsOneJsonLineWithTheMembersInOrder) {
  if (respawn::InChild()) {
    PrintIds();
    // Empties the buffer so that the ids are out before the report writes to the same standard
    // output.
    std::fflush(stdout);
    EXPECT_TRUE(ReportEventA(AnsiStr("QIVGUI"), 801, AnsiStr("Array overflow detected"), Lengths(), ReportEventError,
                             ReportCategoryInternal));
    return;
  }
  std::filesystem::remove(LogFile(kProgram));
  // The word's case does not matter: this test uses "StdOut", another "stdout", and both choose
  // standard output.
  const respawn::Result result = RunChild("StdoutGetsOneJsonLineWithTheMembersInOrder", {"LOGTYPE=StdOut"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  unsigned pid = 0, tid = 0;
  ASSERT_TRUE(ReadIds(result.output, pid, tid)) << result.output;
  const std::string line = JsonLine(result.output);
  ASSERT_FALSE(line.empty()) << result.output;
  // keys would sort the names and hide a wrong order; keys_unsorted gives them as written. The
  // caller's fields come first inside "qrn", as one object named after the component in lower
  // case.
  EXPECT_EQ(Jq("keys_unsorted, (.qrn|keys_unsorted)", line),
            "[\"@timestamp\",\"level\",\"message\",\"pid\",\"qrn\"]\n"
            "[\"qivgui\",\"id\",\"processname\",\"threadid\",\"version\"]\n");
  // The process id stands at the top level as "pid", not among the fields as in the event log, and
  // the two lengths stay JSON numbers.
  EXPECT_EQ(Jq("[.level, .message, .pid, .qrn.qivgui, .qrn.id, .qrn.processname, .qrn.threadid, .qrn.version]", line),
            "[\"err\",\"Array overflow detected\"," + std::to_string(pid) +
                ",{\"length1\":10,\"length2\":20},\"QIVGUI-00801\",\"BASE_DIAGNOSTICS_TEST\"," + std::to_string(tid) +
                ",\"23.0.3.0\"]\n");
  // Local time, the millisecond as a fraction, no zone.
  EXPECT_EQ(Jq(".[\"@timestamp\"] | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\\\.[0-9]{1,3})?$\")", line),
            "true\n");
  // The file was removed before the child ran, so its absence shows that an event sent to a stream
  // does not reach the event log too.
  EXPECT_FALSE(std::filesystem::exists(LogFile(kProgram)));
}

TEST(EventReport, StdoutLinesOfTheBareModeHaveNoProcessParts) {
  if (respawn::InChild()) {
    EXPECT_TRUE(ReportEventA(AnsiStr("Src"), AnsiStr("Value %1 missing"), ReportModeBare, ReportEventWarning,
                             ReportCategoryNone, false));
    // Only the event log needs a registered source.
    EXPECT_TRUE(ReportEventA(AnsiStr("not/registrable"), AnsiStr("still written"), ReportModeBare, ReportEventNotice,
                             ReportCategoryNone, false));
    return;
  }
  const respawn::Result result = RunChild("StdoutLinesOfTheBareModeHaveNoProcessParts", {"LOGTYPE=stdout"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  const std::string line = JsonLine(result.output);
  EXPECT_EQ(Jq("keys_unsorted, .level, .message", line),
            "[\"@timestamp\",\"level\",\"message\"]\n\"warning\"\n\"Value <unknown> missing\"\n");
  // JsonLine returns the first match, so the output is cut behind the first event to find the
  // second one.
  const std::string rest = result.output.substr(result.output.find(line) + line.size());
  EXPECT_EQ(Jq("[.level, .message]", JsonLine(rest)), "[\"notice\",\"still written\"]\n");
}

TEST(EventReport, AnUnknownLogTypeIsTracedOnceAndGivesTheEventLog) {
  if (respawn::InChild()) {
    // Static because the handler is a lambda without captures, and such a lambda can reach a
    // static variable but not a local one.
    static std::vector<std::string> lines;
    QivGuiTrace::Internal::SetPendingLineHandler([](const QivGuiTrace::Internal::PendingTraceLine& line) {
      lines.emplace_back(line.text);
      return true;
    });
    EXPECT_EQ(GetLogType(), LogTypeSystem);
    // The repeated call must return the stored value without tracing the unknown word a second
    // time; the single line counted below depends on it.
    EXPECT_EQ(GetLogType(), LogTypeSystem);
    // The category Trace keeps this event out of the trace echo, so the one captured line can only
    // come from GetLogType.
    EXPECT_TRUE(ReportEventA(AnsiStr("UnknownTypeSource"), AnsiStr("to the log"), ReportEventInformation,
                             ReportCategoryTrace, false));
    QivGuiTrace::Internal::SetPendingLineHandler(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "GetLogType: Unknown type [sideways]");
    return;
  }
  std::filesystem::remove(LogFile("UnknownTypeSource"));
  const respawn::Result result = RunChild("AnUnknownLogTypeIsTracedOnceAndGivesTheEventLog", {"LOGTYPE=sideways"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(Lines(LogFile("UnknownTypeSource")).size(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// The trace echo and nested reports

struct SeenLine {
  unsigned category;
  unsigned level;
  std::string text;
};

// Global because the trace handler is a plain function with no place for a context. The fixture
// empties it before a test, and tests that report more than once empty it in between.
std::vector<SeenLine> g_seen;

bool Record(const QivGuiTrace::Internal::PendingTraceLine& line) {
  g_seen.push_back({line.category, line.level, line.text});
  return true;
}

// Puts Record in place of the pending-line handler for one test and restores the earlier handler
// afterwards, so that later tests are not recorded.
class EventEcho : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen.clear();
    previous_ = QivGuiTrace::Internal::SetPendingLineHandler(&Record);
  }
  void TearDown() override { QivGuiTrace::Internal::SetPendingLineHandler(previous_); }

 private:
  QivGuiTrace::Internal::PendingLineHandler previous_ = nullptr;
};

TEST_F(EventEcho, EachLineOfTheTextIsTracedAtTheLevelOfTheType) {
  KVMap fields;
  fields.Set(AnsiStr("a"), Val(1));
  ReportEventA(AnsiStr("EchoSource"), AnsiStr("QIVGUI"), 9, AnsiStr("first\r\nsecond"), fields, ReportModeBare,
               ReportEventWarning, ReportCategoryMessage, true, false);
  // The text is "first\r\nsecond" followed by a line feed and "qivgui.a: 1". The pair \r\n counts
  // as one line break, so three lines are traced. The first carries the "ReportEvent: " prefix and
  // the event number, the others an indent of two spaces.
  ASSERT_EQ(g_seen.size(), 3u);
  EXPECT_EQ(g_seen[0].text, "ReportEvent: QIVGUI-00009: first");
  EXPECT_EQ(g_seen[0].level, 32u);
  EXPECT_EQ(g_seen[1].text, "  second");
  EXPECT_EQ(g_seen[2].text, "  qivgui.a: 1");
  for (const SeenLine& line : g_seen) EXPECT_EQ(line.category, 0x1000u);
  // Only the first line has the warning's level 32; the lines that continue it are traced at level
  // 2.
  EXPECT_EQ(g_seen[1].level, 2u);

  // The value 9 is not a defined type and is echoed at level 2 like an information event, although
  // the event log records such types as errors.
  const struct {
    ReportEventType type;
    unsigned level;
  } cases[] = {{ReportEventError, 4}, {ReportEventInformation, 2}, {ReportEventNotice, 2},
               {static_cast<ReportEventType>(9), 2}};
  for (const auto& c : cases) {
    g_seen.clear();
    // The bare mode with a message of one line gives exactly one traced line, so index 0 is the
    // whole echo.
    ReportEventA(AnsiStr("EchoSource"), AnsiStr("one line"), ReportModeBare, c.type, ReportCategoryNone, false);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].level, c.level) << c.type;
  }
  g_seen.clear();
  ReportEventA(AnsiStr("EchoSource"), AnsiStr("quiet"), ReportEventWarning, ReportCategoryTrace, false);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(EventEcho, AnUnknownTypeIsLoggedAsAnError) {
  std::filesystem::remove(LogFile("UnknownTypeLevel"));
  // Runs in the test process itself, so the event reaches the file only if LOGTYPE does not choose
  // a stream there.
  EXPECT_TRUE(ReportEventA(AnsiStr("UnknownTypeLevel"), AnsiStr("odd"), static_cast<ReportEventType>(7),
                           ReportCategoryNone, false));
  EXPECT_EQ(Jq(".level", ReadAll(LogFile("UnknownTypeLevel"))), "\"error\"\n");
}

// A report raised while the writer is busy with another on the same thread (here from the trace
// echo) is not written, and the outer one still is.
bool g_innerResult = true;
// Reacts to the line with "outer" alone, so the inner report is raised once and neither the field
// lines nor the later "after" event trigger it. The result variable starts as true, so a handler
// that is never called makes the test fail.
bool RaiseInner(const QivGuiTrace::Internal::PendingTraceLine& line) {
  if (std::string(line.text).find("outer") != std::string::npos)
    g_innerResult = ReportEventA(AnsiStr("NestedSource"), AnsiStr("inner"), ReportEventError, ReportCategoryNone, false);
  return true;
}

TEST(EventReport, AReportInsideTheWriterIsNotWritten) {
  std::filesystem::remove(LogFile("NestedSource"));
  auto previous = QivGuiTrace::Internal::SetPendingLineHandler(&RaiseInner);
  EXPECT_TRUE(ReportEventA(AnsiStr("NestedSource"), AnsiStr("outer"), ReportEventError, ReportCategoryNone, false));
  QivGuiTrace::Internal::SetPendingLineHandler(previous);
  EXPECT_FALSE(g_innerResult);
  // jq prints a result for each event in the file; a single "outer" therefore also proves that the
  // inner event was not written.
  EXPECT_EQ(Jq(".message | split(\"\\n\")[0]", ReadAll(LogFile("NestedSource"))), "\"outer\"\n");
  // Other reports of the thread are written again afterwards.
  EXPECT_TRUE(ReportEventA(AnsiStr("NestedSource"), AnsiStr("after"), ReportEventError, ReportCategoryNone, false));
  // Two lines, "outer" and "after": the mark that the thread is busy writing was cleared when the
  // outer report ended.
  EXPECT_EQ(Lines(LogFile("NestedSource")).size(), 2u);
}

// ---------------------------------------------------------------------------------------------------
// The library's own events

TEST(EventReport, TheLibrarysEventsAreWrittenWithNestedFields) {
  if (respawn::InChild()) {
    // The first field has no text and is written as the number 4096. The second has one, so "pool"
    // is written and its value 0 is ignored.
    const Internal::EventField fields[] = {{"bytes", 4096}, {"where", 0, "pool"}};
    EXPECT_TRUE(Internal::RaiseEvent("QIVGUI", 1, "String allocation failed", ReportCategoryInternal, ReportEventError,
                                     fields, 2));
    // A debug report of the C run time arrives as event 700 of the library, with the formatted
    // message and with file, line and module as nested fields.
    EXPECT_EQ(_CrtDbgReport(0, "file.cpp", 12, "module.dll", "careful %d", 5), 0);
    return;
  }
  std::filesystem::remove(LogFile(kProgram));
  const respawn::Result result = RunChild("TheLibrarysEventsAreWrittenWithNestedFields", {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  const std::vector<std::string> lines = Lines(LogFile(kProgram));
  ASSERT_EQ(lines.size(), 2u) << ReadAll(LogFile(kProgram));
  EXPECT_EQ(JqRaw(".strings[0] | split(\"\\n\")[0:3] | join(\"|\")", lines[0]),
            "QIVGUI-00001: String allocation failed|qivgui.bytes: 4096|qivgui.where: pool\n");
  EXPECT_EQ(Jq("[.level, .category]", lines[1]), "[\"warning\",3]\n");
  EXPECT_EQ(JqRaw(".strings[0] | split(\"\\n\")[0:4] | join(\"|\")", lines[1]),
            "QIVGUI-00700: careful 5|qivgui.file: file.cpp|qivgui.line: 12|qivgui.module: module.dll\n");
}

TEST(EventReport, LogTypeSystemWritesToTheEventLogOfTheProgram) {
  if (respawn::InChild()) {
    EXPECT_EQ(GetLogType(), LogTypeSystem);
    EXPECT_TRUE(ReportEventA(AnsiStr("QIVGUI"), 801, AnsiStr("Array overflow detected"), Lengths(), ReportEventError,
                             ReportCategoryInternal));
    return;
  }
  std::filesystem::remove(LogFile(kProgram));
  const respawn::Result result = RunChild("LogTypeSystemWritesToTheEventLogOfTheProgram", {"LOGTYPE=System"});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  // Standard output must hold no JSON line, which shows that the named type "System" acts like the
  // default.
  EXPECT_EQ(JsonLine(result.output), "");
  const std::vector<std::string> lines = Lines(LogFile(kProgram));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(JqRaw(".source, (.strings[0] | split(\"\\n\") | .[0], .[1], .[-1])", lines[0]),
            "BASE_DIAGNOSTICS_TEST\nQIVGUI-00801: Array overflow detected\nqivgui.length1: 10\nversion: 23.0.3.0\n");
}

TEST(EventReport, ADebugAbortLeavesItsEventInTheLog) {
  if (respawn::InChild()) {
    // Ends the process with a failure status, so the return below is not reached and the parent
    // expects a status other than 0. The event has to be in the log before the process ends.
    DebugAbort("Broken invariant %d", 42);
    return;
  }
  std::filesystem::remove(LogFile(kProgram));
  const respawn::Result result = RunChild("ADebugAbortLeavesItsEventInTheLog", {});
  EXPECT_NE(result.exitStatus, 0);
  const std::vector<std::string> lines = Lines(LogFile(kProgram));
  ASSERT_EQ(lines.size(), 1u) << result.output;
  // The first line of the text pins the cause: a child that failed for another reason would also
  // exit with a non-zero status, but without event 900.
  EXPECT_EQ(JqRaw(".level, .category, (.strings[0] | split(\"\\n\")[0])", lines[0]),
            "error\n2\nQIVGUI-00900: Broken invariant 42\n");
}

TEST(EventReport, TheStandardStreamWritersAreMadeOnce) {
  WriteStream* out = GetStdOutStream();
  WriteStream* err = GetStdErrStream();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  // The writers wrap the C run time's own streams, so their output goes through the same buffers
  // as printf. Asking again must give the same object, not a second writer on the stream.
  EXPECT_EQ(out->GetFile(), stdout);
  EXPECT_EQ(err->GetFile(), stderr);
  EXPECT_EQ(GetStdOutStream(), out);
  EXPECT_EQ(GetStdErrStream(), err);
  EXPECT_EQ(out->GetState(), static_cast<unsigned>(StreamGood));
}

}  // namespace
