/*
 * Checks the layer's Windows-style module calls on Linux: finding, naming, loading and unloading
 * modules, and delivering entry notifications. The earlier tests compare handles, paths and the
 * last error directly. The entry tests load a helper library through EntryHelper, which installs
 * RecordEvent as its sink; events from whichever thread is notified collect in one locked list,
 * which TakeEvents empties for comparison. The sink goes in after loading, so process attach is
 * missing from that list and is checked through the helper's own count. What happens at process
 * exit is seen from outside: one test spawns this program again to run ModuleChild.RunToExit and
 * reads the events the child wrote to a file.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/spawnself.h"

extern char** environ;

namespace {

// readlink writes no terminator, so the string is built from the returned length. An error gives
// an empty string.
std::string ProgramPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// "/a/b.so" gives "/a". A path without a slash comes back whole, because rfind then returns npos.
std::string DirectoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Widens char by char, which is right only for ASCII: a multi-byte UTF-8 character would become
// several wrong units.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Exists for its address, which is known to lie in the test program and not in a library.
int InThisProgram() { return 1; }

// A procedure address as the function it is (through the generic function type, as the compiler
// wants for such casts).
template <typename Function>
Function ProcAs(FARPROC proc) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

TEST(ModuleHandle, LayerAnswersToItsNames) {
  // The expected handle comes from an address, so it does not depend on the name lookup being
  // tested. The null check that follows matters too: if both sides were null, the comparisons
  // below would pass.
  const HMODULE own = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&GetModuleHandleA));
  ASSERT_NE(own, nullptr);
  for (const char* name : {"qivplat", "libqivplat.so", "libqivplat", "QIVPLAT.dll", "QivPlat"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetModuleHandleA(name), own);
  }
  EXPECT_EQ(GetModuleHandleW(u"qivplat.dll"), own);
  // Another address inside the layer gives the same handle.
  EXPECT_EQ(QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&GetProcAddress)), own);
}

TEST(ModuleHandle, SystemLibrariesTheLayerProvidesNameTheLayer) {
  const HMODULE own = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&GetModuleHandleA));
  ASSERT_NE(own, nullptr);
  for (const char* name : {"kernel32.dll", "KERNEL32.DLL", "kernel32", "psapi.dll", "PSAPI", "oleaut32.dll", "OleAut32"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetModuleHandleA(name), own);
    // This load is paired with the FreeLibrary below, so each round leaves the count as it found
    // it.
    EXPECT_EQ(LoadLibraryA(name), own);
    EXPECT_TRUE(FreeLibrary(own));
  }
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsDebuggerPresent")),
            reinterpret_cast<void*>(&IsDebuggerPresent));
  // Only the whole name: a library merely ending in one of them is no system library.
  EXPECT_EQ(GetModuleHandleA("mykernel32.dll"), nullptr);
}

TEST(ModuleHandle, NullIsTheProgram) {
  const HMODULE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program, QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&InThisProgram)));
  EXPECT_EQ(GetModuleHandleW(nullptr), program);
  EXPECT_NE(program, GetModuleHandleA("qivplat"));
}

TEST(ModuleHandle, UnknownNameFails) {
  // The empty string is a name that matches nothing, unlike a null pointer, which means the
  // program.
  for (const char* name : {"no_such_module_xyz", "no_such_module_xyz.dll", "/lib/no_such_module_xyz.so", ""}) {
    SCOPED_TRACE(name);
    // Cleared in each round, or the error left by the previous name would satisfy the check.
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleA(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
}

TEST(ModuleFileName, GivesFullPaths) {
  char buffer[4096];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), ProgramPath());

  const HMODULE layer = GetModuleHandleA("qivplat");
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&GetModuleHandleA), &info), 0);
  const DWORD m = GetModuleFileNameA(layer, buffer, sizeof buffer);
  const std::string path(buffer, m);
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "libqivplat.so");
  // Compares the files and not the spelling, since the loader may have recorded the same library
  // under a different path.
  EXPECT_TRUE(std::filesystem::equivalent(path, info.dli_fname));
}

// The result alone does not tell a cut path from a whole one. With a path of 30 units, size 30
// keeps 29 units plus the terminator and returns 30, while size 31 holds everything and also
// returns 30. Only the last error separates the two.
TEST(ModuleFileName, CutsToSizeAndTerminates) {
  const HMODULE layer = GetModuleHandleA("qivplat");
  WCHAR full[4096];
  const DWORD length = GetModuleFileNameW(layer, full, 4096);
  // Makes sizes 1 and 2 in the table real cuts.
  ASSERT_GT(length, 3u);
  const std::u16string whole(full, length);

  struct Case {
    DWORD size;
    DWORD result;
    size_t kept;  // units before the terminator
    bool cut;
  } cases[] = {
      {1, 1, 0, true},
      {2, 2, 1, true},
      {length, length, length - 1, true},
      {length + 1, length, length, false},
      {length + 10, length, length, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // One unit more than the call is told about; it keeps its '#' unless the call writes beyond
    // the given size.
    std::vector<WCHAR> buffer(c.size + 1, u'#');
    // An arbitrary marker: a call that fits must leave the last error untouched, so 4242 has to
    // survive it.
    SetLastError(4242);
    EXPECT_EQ(GetModuleFileNameW(layer, buffer.data(), c.size), c.result);
    EXPECT_EQ(std::u16string(buffer.data(), c.kept), whole.substr(0, c.kept));
    EXPECT_EQ(buffer[c.kept], 0);
    EXPECT_EQ(buffer[c.size], u'#') << "wrote past the buffer";
    EXPECT_EQ(GetLastError(), c.cut ? static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) : 4242u);
  }
  // Size zero has no room even for a terminator, so the result is 0 and not a cut path.
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(layer, full, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(ModuleFileName, RejectsWhatIsNoModule) {
  char buffer[64];
  // A stack address is a readable pointer that belongs to no loaded module.
  int local = 0;
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&local), buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(LoadLibrary, ByPathWithProcsAndReferenceCount) {
  const HMODULE first = LoadLibraryA(PLAIN_HELPER);
  ASSERT_NE(first, nullptr) << GetLastError();
  // The wide call on the same path must return the same handle and add a second reference, which
  // the two FreeLibrary calls at the end take away one by one.
  const HMODULE second = LoadLibraryW(Wide(PLAIN_HELPER).c_str());
  EXPECT_EQ(second, first);
  EXPECT_EQ(GetModuleHandleA("plat_plain_helper.dll"), first);

  auto answer = ProcAs<int (*)()>(GetProcAddress(first, "plain_helper_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(answer)), first);
  auto* datum = reinterpret_cast<int*>(GetProcAddress(first, "plain_helper_datum"));
  ASSERT_NE(datum, nullptr);
  EXPECT_EQ(*datum, 7);

  // Only the module's own exports: not its dependencies', not ordinals, not unknown names.
  for (LPCSTR name : {static_cast<LPCSTR>("malloc"), static_cast<LPCSTR>("no_such_function"),
                      reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(1))}) {
    SetLastError(0);
    // malloc is the telling case: a plain dlsym on the handle would also search the library's
    // dependencies and find it. The last name is the pointer value 1, the Windows form of an
    // ordinal, which must be refused without being read as a string.
    EXPECT_EQ(GetProcAddress(first, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  }

  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_EQ(GetModuleHandleA("plat_plain_helper"), first) << "one load still holds it";
  EXPECT_TRUE(FreeLibrary(second));
  // Two loads and two frees bring the library down although GetModuleHandleA was called on it in
  // between, so that lookup must not add a reference.
  EXPECT_EQ(GetModuleHandleA("plat_plain_helper"), nullptr) << "unloaded with the last FreeLibrary";
}

TEST(LoadLibrary, LayerProcsFromItsHandle) {
  const HMODULE layer = GetModuleHandleA("qivplat");
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(layer, "GetModuleHandleA")),
            reinterpret_cast<void*>(&GetModuleHandleA));
  // A module that the layer did not open stays loaded through FreeLibrary.
  EXPECT_TRUE(FreeLibrary(layer));
  EXPECT_EQ(GetModuleHandleA("qivplat"), layer);
}

TEST(LoadLibrary, FailuresGiveModNotFound) {
  // The last name shows that a full Windows path is not reduced to its file name: plain
  // "kernel32.dll" would name the layer.
  for (const char* name : {"/nonexistent/libnothing.so", "qivplat_no_such_library.dll", "qivplat_no_such_library",
                           "C:\\Windows\\System32\\kernel32.dll"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  SetLastError(0);
  // A value that is no module's handle gives a different error here than a failed load does.
  EXPECT_EQ(FreeLibrary(reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x1000))), FALSE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(LoadLibrary, BareNameFromProgramDirectory) {
  // Precondition for the rest: the helper must sit beside the test program, as that is the
  // directory the bare names are expected to reach.
  ASSERT_EQ(DirectoryOf(DIR_HELPER), DirectoryOf(ProgramPath()));
  for (const char* name : {"qivplatdirhelper.dll", "libqivplatdirhelper.so", "qivplatdirhelper"}) {
    SCOPED_TRACE(name);
    const HMODULE module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr);
    char path[4096];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    EXPECT_EQ(std::string(path, n), DIR_HELPER);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(LoadLibrary, NeverFromCurrentDirectory) {
  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/plat_module_cwd_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  // The copy gets a name of its own, so that a bare-name load which succeeds points to the current
  // directory having been searched.
  std::filesystem::copy_file(PLAIN_HELPER, dir + "/libqivplatcwdonly.so");
  // The current directory belongs to the whole process, so it is put back before the temporary one
  // is removed; later tests would otherwise run in a deleted directory.
  const std::string previous = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir.c_str()), 0);

  for (const char* name : {"libqivplatcwdonly.so", "qivplatcwdonly.dll", "qivplatcwdonly"}) {
    SCOPED_TRACE(name);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  }
  // The copy itself is loadable: named as a path, it loads.
  const HMODULE explicitPath = LoadLibraryA("./libqivplatcwdonly.so");
  // EXPECT and not ASSERT, so that a failure here still reaches the directory change and the
  // cleanup below.
  EXPECT_NE(explicitPath, nullptr);
  if (explicitPath != nullptr) FreeLibrary(explicitPath);

  ASSERT_EQ(chdir(previous.c_str()), 0);
  std::filesystem::remove_all(dir);
}

// ---- module entry ----

struct EntryEvent {
  HMODULE module;
  DWORD reason;
  // The thread the notification ran on, which lets tests check where it was delivered as well as
  // which one it was.
  std::thread::id thread;
  // Lets whole event vectors be compared, so a missing, extra or reordered event fails the test.
  bool operator==(const EntryEvent&) const = default;
};

// Set by ModuleChild.RunToExit before its worker starts; WriteEvent compares against it.
std::thread::id g_mainThread;
// Guards g_events, since notifications arrive on worker threads as well as on the test's own.
std::mutex g_eventsLock;
std::vector<EntryEvent> g_events;

// Called on the thread being notified, so the id taken here is that thread's.
void RecordEvent(HMODULE module, DWORD reason) {
  std::lock_guard<std::mutex> hold(g_eventsLock);
  g_events.push_back({module, reason, std::this_thread::get_id()});
}

// Empties the list while returning it, so each call yields just the events since the previous one.
std::vector<EntryEvent> TakeEvents() {
  std::lock_guard<std::mutex> hold(g_eventsLock);
  return std::exchange(g_events, {});
}

// Holds one load of a helper library and its looked-up functions. There is no destructor that
// unloads: the test has to call FreeLibrary itself, and the function pointers must not be used
// after the unload.
struct EntryHelper {
  HMODULE module = nullptr;
  int (*count)(DWORD) = nullptr;
  void (*touch)() = nullptr;

  explicit EntryHelper(const char* path) {
    module = LoadLibraryA(path);
    // The function pointers stay null, so Ready() reports the failed load.
    if (module == nullptr) return;
    count = ProcAs<int (*)(DWORD)>(GetProcAddress(module, "entry_helper_count"));
    touch = ProcAs<void (*)()>(GetProcAddress(module, "entry_helper_touch"));
    auto setSink = ProcAs<void (*)(void (*)(HMODULE, DWORD))>(GetProcAddress(module, "entry_helper_set_sink"));
    if (setSink != nullptr) setSink(&RecordEvent);
  }
  bool Ready() const { return module != nullptr && count != nullptr && touch != nullptr; }
};

class ModuleEntryTest : public ::testing::Test {
 protected:
  // Drops events left over from an earlier test.
  void SetUp() override { TakeEvents(); }
};

TEST_F(ModuleEntryTest, ProcessAndThreadNotifications) {
  EntryHelper helper(ENTRY_HELPER_A);
  ASSERT_TRUE(helper.Ready());
  // Process attach ran inside LoadLibraryA, before the sink was set, so the library's own count is
  // the way to see it.
  EXPECT_EQ(helper.count(DLL_PROCESS_ATTACH), 1);
  auto handle = ProcAs<HMODULE (*)()>(GetProcAddress(helper.module, "entry_helper_module"));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle(), helper.module);

  // The loading thread is attached by process attach and gets no thread attach.
  helper.touch();
  EXPECT_TRUE(TakeEvents().empty());

  std::thread::id worker;
  std::thread t([&] {
    // Written by the worker and read only after join, so it needs no lock.
    worker = std::this_thread::get_id();
    helper.touch();
    helper.touch();
    helper.touch();
  });
  // Thread detach comes when the thread ends, so events are taken only after the join. Three
  // touches must give one attach and one detach.
  t.join();
  const std::vector<EntryEvent> expected = {{helper.module, DLL_THREAD_ATTACH, worker},
                                            {helper.module, DLL_THREAD_DETACH, worker}};
  EXPECT_EQ(TakeEvents(), expected);

  // A thread that never calls into the library hears nothing of it.
  std::thread([] {}).join();
  EXPECT_TRUE(TakeEvents().empty());

  const HMODULE module = helper.module;
  ASSERT_TRUE(FreeLibrary(module));
  // Process detach runs within FreeLibrary, on the thread that called it.
  const std::vector<EntryEvent> detached = {{module, DLL_PROCESS_DETACH, std::this_thread::get_id()}};
  EXPECT_EQ(TakeEvents(), detached);
}

TEST_F(ModuleEntryTest, DisabledThreadCallsArmNoSentinel) {
  EntryHelper helper(ENTRY_HELPER_A);
  ASSERT_TRUE(helper.Ready());
  EXPECT_FALSE(DisableThreadLibraryCalls(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(DisableThreadLibraryCalls(helper.module));
  EXPECT_TRUE(QivPlat::ThreadCallsDisabled(helper.module));
  std::thread([&] { helper.touch(); }).join();
  EXPECT_TRUE(TakeEvents().empty());
  const HMODULE module = helper.module;
  ASSERT_TRUE(FreeLibrary(module));
  // The setting must go with the unload, as a library loaded later could receive the same handle
  // value.
  EXPECT_FALSE(QivPlat::ThreadCallsDisabled(module));
}

TEST_F(ModuleEntryTest, ThreadDetachNewestFirst) {
  EntryHelper a(ENTRY_HELPER_A);
  EntryHelper b(ENTRY_HELPER_B);
  ASSERT_TRUE(a.Ready() && b.Ready());
  ASSERT_NE(a.module, b.module);
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    a.touch();
    b.touch();
    // Touching a again must not make it the newest: detach runs in reverse order of first use, so
    // b still goes before a.
    a.touch();
  });
  t.join();
  const std::vector<EntryEvent> expected = {{a.module, DLL_THREAD_ATTACH, worker},
                                            {b.module, DLL_THREAD_ATTACH, worker},
                                            {b.module, DLL_THREAD_DETACH, worker},
                                            {a.module, DLL_THREAD_DETACH, worker}};
  EXPECT_EQ(TakeEvents(), expected);
  FreeLibrary(b.module);
  FreeLibrary(a.module);
}

TEST_F(ModuleEntryTest, ThreadEndingAfterUnloadCallsNothing) {
  EntryHelper helper(ENTRY_HELPER_A);
  ASSERT_TRUE(helper.Ready());
  const HMODULE module = helper.module;

  // These make the worker attach and then stay alive while the library is unloaded; it ends only
  // after that.
  std::mutex lock;
  std::condition_variable changed;
  bool used = false, unloaded = false;
  std::thread t([&] {
    helper.touch();
    std::unique_lock<std::mutex> hold(lock);
    used = true;
    changed.notify_all();
    // The flag is checked under the lock, so neither a spurious wakeup nor a notification sent
    // before the wait began can break the order. The wait for used below works the same way.
    changed.wait(hold, [&] { return unloaded; });
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return used; });
  }
  // The worker is still attached at this point, and that must not keep the library loaded.
  ASSERT_TRUE(FreeLibrary(module));
  ASSERT_EQ(GetModuleHandleA("plat_entry_helper_a"), nullptr) << "the library must really be gone";
  {
    std::lock_guard<std::mutex> hold(lock);
    unloaded = true;
  }
  changed.notify_all();
  t.join();  // its sentinel must not call into the unloaded library
  const std::vector<EntryEvent> events = TakeEvents();
  // One thread attach and one process detach: the worker's thread detach is dropped, not delivered
  // late.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].reason, DLL_THREAD_ATTACH);
  EXPECT_EQ(events[1].reason, DLL_PROCESS_DETACH);

  // Loaded again (perhaps at the same address), the library is attached afresh.
  EntryHelper again(ENTRY_HELPER_A);
  ASSERT_TRUE(again.Ready());
  // A count of 1 and not 2 shows that the library's data was loaded anew.
  EXPECT_EQ(again.count(DLL_PROCESS_ATTACH), 1);
  std::thread([&] { again.touch(); }).join();
  const std::vector<EntryEvent> later = TakeEvents();
  ASSERT_EQ(later.size(), 2u);
  EXPECT_EQ(later[0].reason, DLL_THREAD_ATTACH);
  EXPECT_EQ(later[1].reason, DLL_THREAD_DETACH);
  FreeLibrary(again.module);
}

TEST_F(ModuleEntryTest, DetachIsDeliveredOnce) {
  EntryHelper helper(ENTRY_HELPER_A);
  ASSERT_TRUE(helper.Ready());
  // A second detach of the same module (a stray call) must not reach its entry again.
  QivPlat::DetachModule(helper.module);
  QivPlat::DetachModule(helper.module);
  // Read before FreeLibrary, because the counting function lives in the library.
  EXPECT_EQ(helper.count(DLL_PROCESS_DETACH), 1);
  const HMODULE module = helper.module;
  FreeLibrary(module);
  // Taken after the unload, so the single event also shows that FreeLibrary does not repeat a
  // detach already delivered.
  std::vector<EntryEvent> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].reason, DLL_PROCESS_DETACH);
}

// ---- the end of the process ----

int g_eventFile = -1;

// Called from entry notifications up to the last static destructor: plain writes, no allocation.
void WriteEvent(HMODULE, DWORD reason) {
  // One line per event: the reason as a digit, then m for the main thread or w for another.
  // DLL_THREAD_DETACH is 3, so on the worker it gives "3w". A single digit is enough because the
  // reasons run from 0 to 3.
  const char line[3] = {static_cast<char>('0' + reason), std::this_thread::get_id() == g_mainThread ? 'm' : 'w', '\n'};
  // A test assertion could no longer be reported this late. Aborting ends the child by a signal,
  // which the parent sees in its exit status.
  if (write(g_eventFile, line, sizeof line) != static_cast<ssize_t>(sizeof line)) std::abort();
}

// As a child: a worker thread loads the library and ends; the main thread uses it and returns from
// main with the library still loaded. Writes each notification to QIVPLAT_TEST_EVENTS.
TEST(ModuleChild, RunToExit) {
  const char* file = std::getenv("QIVPLAT_TEST_EVENTS");
  if (file == nullptr) GTEST_SKIP() << "only runs as a child of ModuleEntryTest.ProcessEndDeliversProcessDetachOnly";
  // Must be set before the worker starts, as WriteEvent already reads it when that thread
  // detaches.
  g_mainThread = std::this_thread::get_id();
  g_eventFile = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(g_eventFile, 0);
  HMODULE module = nullptr;
  std::thread([&] {
    module = LoadLibraryA(ENTRY_HELPER_A);
    if (module == nullptr) return;
    // Set after the load, so the process attach leaves no line in the file.
    ProcAs<void (*)(void (*)(HMODULE, DWORD))>(GetProcAddress(module, "entry_helper_set_sink"))(&WriteEvent);
    ProcAs<void (*)()>(GetProcAddress(module, "entry_helper_touch"))();
  }).join();
  // The join has completed here, so the worker's detach line is written before the main thread's
  // first use adds its own.
  ASSERT_NE(module, nullptr);
  ProcAs<void (*)()>(GetProcAddress(module, "entry_helper_touch"))();
}

TEST_F(ModuleEntryTest, ProcessEndDeliversProcessDetachOnly) {
  char pattern[] = "/tmp/plat_module_exit_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string events = std::string(pattern) + "/events";
  pid_t pid = plattest::SpawnSelf("ModuleChild.RunToExit", {"QIVPLAT_TEST_EVENTS=" + events});
  ASSERT_GT(pid, 0);
  int status = 0;
  // The file is complete only once the child is gone, because its last events are written during
  // exit.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Covers the child's own assertions as well: a failed test there gives a nonzero exit status.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream in(events);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(pattern);
  // The loading worker: no thread attach, but its thread detach when it ends. The main thread: thread
  // attach on first use; at exit its thread detach, then the process detach.
  EXPECT_EQ(got, "3w\n2m\n3m\n0m\n");
}

}  // namespace
