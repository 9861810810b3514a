// The user context's members of other parts: see contextmembers.h.
#include "clients/online/wincx/contextmembers.h"

#include "clients/online/wincx/usercontext.h"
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

QrnUserContextSync::QrnUserContextSync(QrnUserContext& cx, bool& unbuilt)
    : cx_(cx), built_(BuildMember("sync side", unbuilt)) {}

QrnUserContextSync::~QrnUserContextSync() {
  if (built_) ReleaseMember("sync side");
}

HRESULT QrnUserContextSync::HttpGet(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                    const QivGuiBase::AnsiStr& url, QivGuiBase::KVMap& headers,
                                    QivGuiBase::AnsiStr& response, QivGuiBase::KVMap& responseHeaders, LONG& status) {
  return cx_.HttpGet(error, transaction, url, headers, response, responseHeaders, status, nullptr, 10000, 670000, 0);
}

MailMessage::MailMessage(const CXCommon::FileOwnerKey& owner, bool& unbuilt)
    : built_(BuildMember("mail message", unbuilt)), owner_(owner.GetKeyText()) {}

MailMessage::~MailMessage() {
  if (built_) ReleaseMember("mail message");
}

QrnUserCredentials::QrnUserCredentials(bool& unbuilt) : built_(BuildMember("credentials", unbuilt)) {}

QrnUserCredentials::~QrnUserCredentials() {
  if (built_) ReleaseMember("credentials");
}

TransferRate::TransferRate(int direction, bool& unbuilt)
    : direction_(direction), built_(BuildMember(direction == 0 ? "upload limiter" : "download limiter", unbuilt)) {}

TransferRate::~TransferRate() {
  if (built_) ReleaseMember(direction_ == 0 ? "upload limiter" : "download limiter");
}

CNatClipboard::CNatClipboard(const CXCommon::FileOwnerKey& owner, bool& unbuilt)
    : built_(BuildMember("clipboard owner", unbuilt)), owner_(owner.GetKeyText()) {
  if (built_) oleInitialized_ = SUCCEEDED(OleInitialize(nullptr));
}

CNatClipboard::~CNatClipboard() {
  if (oleInitialized_) OleUninitialize();
  if (built_) ReleaseMember("clipboard owner");
}

DocRegisterMutex::DocRegisterMutex(bool& unbuilt) {
  if (!BuildMember("document-registry mutex", unbuilt)) return;
  handle_ = CreateMutexW(nullptr, FALSE, u"CommonPluginMutexDocRegister");
  if (handle_ == nullptr) {
    ReleaseMember("document-registry mutex");
    unbuilt = true;
  }
}

DocRegisterMutex::~DocRegisterMutex() {
  if (handle_ == nullptr) return;
  CloseHandle(handle_);
  ReleaseMember("document-registry mutex");
}

TimeThresholdContext::TimeThresholdContext(bool& unbuilt) : built_(BuildMember("refresh threshold", unbuilt)) {}

TimeThresholdContext::~TimeThresholdContext() {
  if (built_) ReleaseMember("refresh threshold");
}

}  // namespace CX
