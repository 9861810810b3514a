// The native tests' stand-in application (tools/qivapp) in a process of its own: starting it in the
// test's window session, talking to it over its standard input and reading what it answers.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/com.h"
#include "plat/variant.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "plat/thread.h"
#include "qiv/gui/gui/native/nattable.h"
#include "qiv/gui/gui/native/nattrack.h"

namespace QivNatTest {

template <class F>
bool WaitFor(F done, unsigned seconds = 30) {
  for (unsigned i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// The window session is the one this process opened while its libraries loaded, in the early
// places; the later test places moved the variable, so a child started while this lives is pointed
// back at it.
class EarlyRuntime {
 public:
  EarlyRuntime() : moved_(std::getenv("QIVPLAT_RUNTIME")) {
    setenv("QIVPLAT_RUNTIME", plattest::PrivatePlaces().runtime.c_str(), 1);
  }
  ~EarlyRuntime() { setenv("QIVPLAT_RUNTIME", moved_.c_str(), 1); }
  EarlyRuntime(const EarlyRuntime&) = delete;
  EarlyRuntime& operator=(const EarlyRuntime&) = delete;

 private:
  std::string moved_;
};

template <class F>
auto WithEarlyRuntime(F start) {
  EarlyRuntime early;
  return start();
}

// Documents of the extension open in a copy of the stand-in on the test disk, D:\<program>.exe, whose
// one window of the class shows the document path and " - Stand-in"; the tracker knows the class as
// both the program's application window and its document window. False when a value could not be
// written.
inline bool RegisterStandInType(const std::string& extension, const std::string& progId, const std::string& program,
                                const std::string& windowClass) {
  std::error_code failed;
  std::filesystem::copy_file(QIVAPP_TOOL, QivTest::Places().disk + "/" + program + ".exe",
                             std::filesystem::copy_options::overwrite_existing, failed);
  const std::string command =
      "D:\\" + program + ".exe --document \"%1\" \"" + windowClass + "=%1 - Stand-in\"";
  const QivGuiBase::AnsiStr parameters("HKEY_COMPANY\\Process Parameters");
  return !failed &&
         QivGuiBase::RegWriteStr(("HKEY_CLASSES_ROOT\\" + extension).c_str(), nullptr, nullptr, progId.c_str()) &&
         QivGuiBase::RegWriteStr(("HKEY_CLASSES_ROOT\\" + progId + "\\shell\\open\\command").c_str(), nullptr,
                                 nullptr, command.c_str()) &&
         QivGuiBase::Registry(parameters).Write(program.c_str(), "Class", QivGuiBase::AnsiStr(windowClass.c_str())) &&
         QivGuiBase::Registry(parameters).Write(program.c_str(), "Class-0-0", QivGuiBase::AnsiStr(windowClass.c_str()));
}

inline void RemoveStandInType(const std::string& extension, const std::string& progId) {
  QivGuiBase::Registry(("HKEY_CLASSES_ROOT\\" + extension).c_str()).RemoveKey();
  QivGuiBase::Registry(("HKEY_CLASSES_ROOT\\" + progId).c_str()).RemoveKey();
}

// A caller's command target: what it was sent in order, and whether the tracking key held the entry
// when each command came in. It answers commands 1, 25 and 45 with its tracking key (as the desktop
// client does), a command of cancelAt with OLECMDERR_E_CANCELED and a command group as unknown;
// while holdProgress is set, a progress command waits.
class CommandTarget : public IOleCommandTarget {
 public:
  struct Sent {
    DWORD command;
    VARTYPE type;
    unsigned value;
    bool grouped;
  };
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) {
      *object = static_cast<IOleCommandTarget*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) override {
    while (command == 26 && holdProgress) Sleep(10);
    std::lock_guard<std::mutex> hold(lock);
    unsigned long pid = 0;
    HWND__* window = nullptr;
    if (!key.empty()) QivGuiGui::NatReadTrackingKey(QivGuiBase::AnsiStr(key.c_str()), pid, window);
    sent.push_back({command, in ? in->vt : static_cast<VARTYPE>(VT_EMPTY), in && in->vt == VT_UI4 ? in->ulVal : 0u,
                    group != nullptr});
    keyed.push_back(pid != 0);
    if (group != nullptr) return OLECMDERR_E_UNKNOWNGROUP;
    if (command == cancelAt) return OLECMDERR_E_CANCELED;
    if ((command == 1 || command == 25 || command == 45) && out && out->vt == (VT_BYREF | VT_BSTR) && !key.empty())
      *out->pbstrVal = SysAllocString(key.c_str());
    return S_OK;
  }
  std::vector<DWORD> Commands() {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<DWORD> commands;
    for (const Sent& s : sent) commands.push_back(s.command);
    return commands;
  }
  std::atomic<ULONG> refs{1};
  std::mutex lock;
  std::vector<Sent> sent;
  std::vector<bool> keyed;
  DWORD cancelAt = 0;
  std::atomic<bool> holdProgress{false};
  std::u16string key;
};

// Tests of tracked starts of the document "D:\Report.qtrk", of a type that the stand-in opens: the
// callbacks' counts, the stand-in's window, and no entry left tracked into the next test.
class TrackedStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    QivGuiBase::Registry(QivGuiBase::AnsiStr("HKEY_COMPANY\\Process Parameters")).RemoveKey();
    // Under a program path of the system's own form, whose base name is the configuration id.
    ASSERT_TRUE(RegisterStandInType(".qtrk", "Nat.Track", "qivapp", "QivTrackFrame"));
    closed_ = 0;
    closedCount_ = 0;
    saved_ = 0;
    host_ = QivTest::Places().disk + "/Report.qtrk";
    std::ofstream(host_) << "draft\n";
  }
  void TearDown() override {
    QivPlat::SetThreadCreationFails(false);
    // A stand-in left open by a failed test is closed, so its entry ends.
    if (HWND frame = FindWindowW(u"QivTrackFrame", nullptr)) SendMessageW(frame, WM_CLOSE, 0, 0);
    RemoveStandInType(".qtrk", "Nat.Track");
    QivGuiBase::Registry(QivGuiBase::AnsiStr("HKEY_COMPANY\\Process Parameters")).RemoveKey();
    // The tracker's threads live on a little after the last entry left: the test ends with them.
    if (WaitFor([] { return QivGuiGui::NatInternal::TrackedEntryCount() == 0; }))
      QivGuiGui::NatInternal::AwaitTrackerThreads();
  }
  static void Closed(unsigned id) {
    closed_ = id;
    ++closedCount_;
  }
  static void Saved(unsigned) { ++saved_; }
  static HWND Frame() {
    HWND frame = nullptr;
    WaitFor([&frame] { return (frame = FindWindowW(u"QivTrackFrame", nullptr)) != nullptr; });
    return frame;
  }
  // Appends a line to the document, as the application's save would.
  void Save(const char* text) { std::ofstream(host_, std::ios::app) << text << "\n"; }
  // Runs a start that waits for the close, on a thread of its own: while passes see the stand-in's
  // window alive (for `alive` ms) it has not returned and the document is still there; it returns
  // once the window was closed. True when all of that held.
  template <class F>
  bool WaitingStartEndsWithTheClose(F start, unsigned alive = 2500) {
    std::atomic<bool> returned{false};
    std::optional<EarlyRuntime> early(std::in_place);
    std::thread starter([&] {
      start();
      returned = true;
    });
    const HWND frame = Frame();
    early.reset();
    const bool tracked = frame != nullptr && WaitFor([] { return QivGuiGui::NatInternal::TrackedEntryCount() == 1; });
    if (tracked) Sleep(alive);
    const bool waited = tracked && !returned && QivGuiGui::NatInternal::TrackedEntryCount() == 1 &&
                        std::ifstream(host_).good();
    const bool closed = frame != nullptr && SendMessageW(frame, WM_CLOSE, 0, 0) == 0;
    if (!closed) {
      starter.detach();  // it may never return; the test has failed
      return false;
    }
    starter.join();
    return waited;
  }

  static inline std::atomic<unsigned> closed_{0};
  static inline std::atomic<unsigned> closedCount_{0};
  static inline std::atomic<unsigned> saved_{0};
  std::string host_;
};

// One running stand-in: its arguments are the command line after the program name, quoted for the
// shell. Windows() are the innermost windows of its chains in their order.
class StandIn {
 public:
  explicit StandIn(const std::string& arguments) {
    // A stand-in that already ended must not end the test when it is told to quit.
    signal(SIGPIPE, SIG_IGN);
    static unsigned count = 0;
    output_ = QivTest::Places().top + "/standin-" + std::to_string(++count) + ".out";
    std::remove(output_.c_str());
    const std::string command = std::string(QIVAPP_TOOL) + " " + arguments + " > '" + output_ + "'";
    pipe_ = WithEarlyRuntime([&command] { return popen(command.c_str(), "w"); });
  }
  ~StandIn() {
    if (pipe_ == nullptr) return;
    Command("quit", false);
    pclose(pipe_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Waits for the given number of windows.
  std::vector<HWND> Windows(size_t count) {
    std::vector<HWND> windows;
    WaitFor([&] {
      windows.clear();
      for (const std::string& line : Lines()) {
        void* window = nullptr;
        if (std::sscanf(line.c_str(), "window %p", &window) == 1) windows.push_back(static_cast<HWND>(window));
      }
      return windows.size() >= count;
    });
    return windows;
  }
  // The innermost window of the first chain, once it is made; null when it never came.
  HWND Window() {
    const std::vector<HWND> windows = Windows(1);
    return windows.empty() ? nullptr : windows.front();
  }
  // The stand-in's process as the window session knows it.
  DWORD ProcessId(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
  }
  // Sends the command and, with wait, waits until the stand-in carried it out.
  bool Command(const std::string& line, bool wait = true) {
    if (std::fputs((line + "\n").c_str(), pipe_) < 0 || std::fflush(pipe_) != 0) return false;
    return !wait || WaitFor([&] { return Has("done " + line); });
  }
  bool Has(const std::string& wanted) {
    for (const std::string& line : Lines())
      if (line == wanted) return true;
    return false;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(output_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits for the stand-in to end; its exit status.
  int Wait() {
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    return status;
  }

 private:
  std::string output_;
  FILE* pipe_ = nullptr;
};

}  // namespace QivNatTest
