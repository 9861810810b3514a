// The members' recorder and the context's lock: see members.h.
#include "clients/online/wincx/base/members.h"

#include <atomic>

#include "plat/process.h"

namespace CX {
namespace {

std::atomic<IMemberRecorder*> g_recorder{nullptr};

DWORD SpinCountOfTheMachine() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 1 ? 4000 : 0;
}

}  // namespace

void SetMemberRecorder(IMemberRecorder* recorder) { g_recorder.store(recorder, std::memory_order_release); }

bool BuildMember(const char* member, bool& unbuilt) {
  if (unbuilt) return false;
  IMemberRecorder* recorder = g_recorder.load(std::memory_order_acquire);
  if (recorder != nullptr && !recorder->Built(member)) {
    unbuilt = true;
    return false;
  }
  return true;
}

void ReleaseMember(const char* member) {
  if (IMemberRecorder* recorder = g_recorder.load(std::memory_order_acquire)) recorder->Released(member);
}

CxLock::CxLock(const char* name, bool& unbuilt) : name_(name), built_(BuildMember(name, unbuilt)) {
  // An unbuilt lock is still a valid one, so the unwinding may take it.
  const DWORD spin = SpinCountOfTheMachine();
  if (spin != 0) {
    InitializeCriticalSectionAndSpinCount(&section_, spin);
  } else {
    InitializeCriticalSection(&section_);
  }
}

CxLock::CxLock(Inner) : name_(""), built_(false) {
  const DWORD spin = SpinCountOfTheMachine();
  if (spin != 0) {
    InitializeCriticalSectionAndSpinCount(&section_, spin);
  } else {
    InitializeCriticalSection(&section_);
  }
}

CxLock::~CxLock() {
  DeleteCriticalSection(&section_);
  if (built_) ReleaseMember(name_);
}

}  // namespace CX
