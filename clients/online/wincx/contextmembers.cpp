// The user context's members of other parts: see contextmembers.h.
#include "clients/online/wincx/contextmembers.h"

#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/usercontext.h"
#include "clients/sync/filesystem/engine/syncsystem.h"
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

CxLock::~CxLock() {
  DeleteCriticalSection(&section_);
  if (built_) ReleaseMember(name_);
}

QrnUserContextSync::QrnUserContextSync(QrnUserContext& cx, bool& unbuilt)
    : cx_(cx), built_(BuildMember("sync side", unbuilt)) {}

QrnUserContextSync::QrnUserContextSync(QrnUserContext& cx, const QivGuiBase::Registry& contextKey,
                                       const QivGuiBase::Registry& parentKey, const QivGuiBase::Registry& exportKey,
                                       const QivGuiBase::AnsiStr& name)
    : cx_(cx),
      built_(false),
      export_(true),
      keyText_(name),
      contextKey_(contextKey),
      parentKey_(parentKey),
      exportKey_(exportKey) {}

QrnUserContextSync::~QrnUserContextSync() {
  if (built_) ReleaseMember("sync side");
}

void QrnUserContextSync::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool QrnUserContextSync::SyncRoot(Monitoring::MonTransaction& transaction, int a, int b) {
  return GetSyncSidePeers().SyncRoot(*this, transaction, a, b);
}
void QrnUserContextSync::Configure(const KroBase::ObjQuery& query) { GetSyncSidePeers().Configure(*this, query); }
void QrnUserContextSync::AdviseUser() { GetSyncSidePeers().AdviseUser(*this); }
void QrnUserContextSync::FinalizeQueryContext(const QivGuiBase::Directory& syncFolder) {
  GetSyncSidePeers().FinalizeQueryContext(*this, syncFolder);
}
void QrnUserContextSync::ExitQueryContext(bool wait) { GetSyncSidePeers().ExitQueryContext(*this, wait); }

namespace {

void Waiting(const char* name, const QivGuiBase::AnsiStr& argument) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] %s [%s]", name, argument.GetStr()));
}

// Never destroyed: an export may end while the process exits.
ISyncSidePeers& DefaultSyncSidePeers() {
  static ISyncSidePeers* const peers = new ISyncSidePeers;
  return *peers;
}
std::atomic<ISyncSidePeers*> g_syncSidePeers{nullptr};

}  // namespace

bool ISyncSidePeers::SyncRoot(QrnUserContextSync& side, Monitoring::MonTransaction& transaction, int a, int b) {
  if (side.IsExport()) {
    Waiting("QrnUserContextSync::SyncRoot", side.GetKeyText());
    return false;
  }
  QrnUserContext& cx = side.GetUserContext();
  Tyvo::ISyncEngine* engine = cx.GetSyncEngine();
  if (engine == nullptr) {
    Trace(kTraceError, QivGuiBase::FmtArgs("| CX |  sync root|no sync engine|%d|%d|", a, b));
    return false;
  }
  QivGuiBase::AnsiStr error;
  uint32_t flags = static_cast<uint32_t>(a);
  const HRESULT hr = engine->Start(&transaction, error, side.GetSyncContext(), flags);
  if (FAILED(hr)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("| CX |  sync root|0x%08X|%s|", static_cast<unsigned>(hr), error.GetStr()));
    return false;
  }
  return true;
}
void ISyncSidePeers::Configure(QrnUserContextSync& side, const KroBase::ObjQuery&) {
  Waiting("QrnUserContextSync::Configure", side.GetKeyText());
}
void ISyncSidePeers::AdviseUser(QrnUserContextSync& side) { Waiting("QrnUserContextSync::AdviseUser", side.GetKeyText()); }
void ISyncSidePeers::FinalizeQueryContext(QrnUserContextSync& side, const QivGuiBase::Directory&) {
  Waiting("QrnUserContextSync::FinalizeQueryContext", side.GetKeyText());
}
void ISyncSidePeers::ExitQueryContext(QrnUserContextSync& side, bool) {
  Waiting("QrnUserContextSync::ExitQueryContext", side.GetKeyText());
}
bool ISyncSidePeers::IsContactSyncEnabled(QrnUserContext&) {
  Waiting("IsContactSyncEnabled", QivGuiBase::AnsiStr(""));
  return false;
}

void SetSyncSidePeers(ISyncSidePeers* peers) { g_syncSidePeers.store(peers, std::memory_order_release); }
ISyncSidePeers& GetSyncSidePeers() {
  ISyncSidePeers* peers = g_syncSidePeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : DefaultSyncSidePeers();
}

QivGuiBase::AnsiStr CommonImport::GetKey() const {
  QivGuiBase::AnsiStr key;
  for (size_t i = 0; i < ids_.size(); ++i) {
    if (i != 0) key += "|";
    key += ids_[i];
  }
  return key;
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

LanPeerTable::LanPeerTable(bool& unbuilt) : built_(BuildMember("LAN peer table", unbuilt)) {}

LanPeerTable::~LanPeerTable() {
  if (built_) ReleaseMember("LAN peer table");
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
