// The user context's members of other parts: see contextmembers.h.
#include "clients/online/wincx/context/contextmembers.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "plat/clipboard.h"
#include "plat/process.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {

// The user's own side. built_ keeps BuildMember's answer, so the destructor releases only what was
// built. The export state must be set here because the field's default is kExportConfigure.
QrnUserContextSync::QrnUserContextSync(QrnUserContext& cx, bool& unbuilt)
    : cx_(cx), built_(BuildMember("sync side", unbuilt)), exportState_(kExportOwnSide) {}

// An export's side is not one of the context's built members: built_ stays false, so its
// destruction releases no "sync side", and exportState_ keeps its default, kExportConfigure (1).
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
  // Runs for exports too, whose built_ is false: passing null closes a shutdown event that is
  // still held.
  SetShutdownEvent(nullptr);
  if (built_) ReleaseMember("sync side");
}

bool QrnUserContextSync::SyncRoot(Monitoring::MonTransaction& transaction, int a, int b) {
  HRESULT hr = S_OK;
  // A nonzero b allows the engine to be created. hr ends here, so the caller gets the same false
  // whether creation was not allowed or failed.
  if (!EnsureEngine(transaction, b != 0, hr)) return false;
  return GetSyncSidePeers().SyncRoot(*this, transaction, a, b);
}
void QrnUserContextSync::Configure(const KroBase::ObjQuery& query) { GetSyncSidePeers().Configure(*this, query); }
void QrnUserContextSync::AdviseUser() { GetSyncSidePeers().AdviseUser(*this); }
void QrnUserContextSync::FinalizeQueryContext(const QivGuiBase::Directory& syncFolder) {
  GetSyncSidePeers().FinalizeQueryContext(*this, syncFolder);
}

namespace {

// Never destroyed: an export may end while the process exits.
ISyncSidePeers& DefaultSyncSidePeers() {
  static ISyncSidePeers* const peers = new ISyncSidePeers;
  return *peers;
}
std::atomic<ISyncSidePeers*> g_syncSidePeers{nullptr};

}  // namespace

// The pointer is not owned: whoever sets it keeps the object alive while it is in use. The release
// store pairs with the acquire load in GetSyncSidePeers.
void SetSyncSidePeers(ISyncSidePeers* peers) { g_syncSidePeers.store(peers, std::memory_order_release); }
ISyncSidePeers& GetSyncSidePeers() {
  // Loaded once, so the null test and the dereference see the same pointer even if another thread
  // replaces it in between.
  ISyncSidePeers* peers = g_syncSidePeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : DefaultSyncSidePeers();
}

// The source id goes before the source, unlike the parameter order: "a", "b", "c" gives "a|c|b",
// and an empty source id gives "a|b".
QivGuiBase::AnsiStr JoinKeyParts(const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& source,
                                 const QivGuiBase::AnsiStr& sourceId) {
  QivGuiBase::AnsiStr key = first;
  if (sourceId.GetLen() != 0) key += "|" + sourceId;
  if (source.GetLen() != 0) key += "|" + source;
  return key;
}

// Entries after the third are ignored; an empty list gives an empty key.
CommonImport::CommonImport(const std::vector<QivGuiBase::AnsiStr>& ids) {
  const QivGuiBase::AnsiStr none;
  key_ = JoinKeyParts(ids.empty() ? none : ids[0], ids.size() > 1 ? ids[1] : none, ids.size() > 2 ? ids[2] : none);
}

using QivGuiBase::AnsiStr;

MailMessage::MailMessage(const CXCommon::FileOwnerKey& owner, bool& unbuilt)
    : built_(BuildMember("mail message", unbuilt)), owner_(owner.GetKeyText()) {
  // Detection fills fields of this object, so it waits for the constructor body, when they are all
  // initialised.
  if (built_) Detect();
}

MailMessage::~MailMessage() {
  if (built_) ReleaseMember("mail message");
}

void MailMessage::Clear() {
  subject = plainBody = htmlBody = error = AnsiStr("");
  to.clear();
  cc.clear();
  bcc.clear();
  attachments.clear();
  appendSignature = true;
}

// Leaves htmlBody as it was; Clear is what empties it.
void MailMessage::SetText(const AnsiStr& plain, const AnsiStr& subjectText) {
  plainBody = plain;
  subject = subjectText;
}

void MailMessage::SetText(const AnsiStr& plain, const AnsiStr& html, const AnsiStr& subjectText) {
  plainBody = plain;
  htmlBody = html;
  subject = subjectText;
}

void MailMessage::AddRecipient(std::vector<MailRecipient>& list, const AnsiStr& name, const AnsiStr& type,
                               const AnsiStr& address) {
  // A type alone does not make a recipient; a name without an address does.
  if (name.GetLen() == 0 && address.GetLen() == 0) return;
  list.push_back(MailRecipient{name, type, address});
}

void MailMessage::Detect() { GetMailClient().Detect(*this); }

void MailMessage::Send(bool preferSimpleMapi) {
  // Repeated although the constructor already detected, so that a client set since then detects
  // before it sends.
  Detect();
  GetMailClient().Send(*this, preferSimpleMapi);
}

namespace {
std::atomic<IMailClient*> g_mailClient{nullptr};
}  // namespace

void SetMailClient(IMailClient* client) { g_mailClient.store(client, std::memory_order_release); }
IMailClient& GetMailClient() {
  static IMailClient system;
  IMailClient* client = g_mailClient.load(std::memory_order_acquire);
  return client != nullptr ? *client : system;
}

QrnUserCredentials::QrnUserCredentials(bool& unbuilt) : built_(BuildMember("credentials", unbuilt)) {}

QrnUserCredentials::~QrnUserCredentials() {
  if (built_) ReleaseMember("credentials");
}

DocRegisterMutex::DocRegisterMutex(bool& unbuilt) {
  if (!BuildMember("document-registry mutex", unbuilt)) return;
  // FALSE: the creator does not own the mutex at first. If the name already exists, the call
  // returns a handle to that same mutex, which is how processes share it.
  handle_ = CreateMutexW(nullptr, FALSE, u"CommonPluginMutexDocRegister");
  if (handle_ == nullptr) {
    // Takes back the build just reported, so builds and releases stay paired; the flag then keeps
    // later members unbuilt.
    ReleaseMember("document-registry mutex");
    unbuilt = true;
  }
}

DocRegisterMutex::~DocRegisterMutex() {
  // handle_ doubles as the built marker: null after a refusal or a failed creation, and the latter
  // has already been released.
  if (handle_ == nullptr) return;
  CloseHandle(handle_);
  ReleaseMember("document-registry mutex");
}

TimeThresholdContext::TimeThresholdContext(bool& unbuilt) : built_(BuildMember("refresh threshold", unbuilt)) {}

TimeThresholdContext::~TimeThresholdContext() {
  if (built_) ReleaseMember("refresh threshold");
}

}  // namespace CX
