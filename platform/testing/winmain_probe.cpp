// A GUI program for the entry's tests. Its WinMain writes "returning", then returns 3 while a thread
// of the layer still runs (command line "running") or after its thread ended (anything else). A
// static's destructor writes whether the exit handlers ran.
#include <cstdio>
#include <cstring>

#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winmain.h"

namespace {

struct ExitWitness {
  ~ExitWitness() { std::printf("exit handlers ran\n"); }
} g_witness;

DWORD WINAPI Forever(LPVOID) {
  Sleep(INFINITE);
  return 0;
}

DWORD WINAPI AtOnce(LPVOID) { return 0; }

}  // namespace

extern "C" int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
  const bool running = std::strcmp(commandLine, "running") == 0;
  HANDLE thread = CreateThread(nullptr, 0, running ? &Forever : &AtOnce, nullptr, 0, nullptr);
  if (thread == nullptr) return 1;
  if (!running) WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  std::printf("returning\n");
  return 3;
}
