// Test helper: the desktop client's object that records what the engine asks of it.
#include "clients/sync/filesystem/testing/recordingclient.h"

#include "plat/sync.h"
#include "qiv/gui/base/files/file.h"

namespace TyvoTest {
namespace {

// Copies up to the first zero character, so the recorded line doesn't depend on the caller's text
// living on.
std::string T(const AnsiStr& text) { return text.GetStr(); }
// For unsigned values and bools, true giving "1". A negative number would wrap, -1 becoming
// 18446744073709551615, so signed values go through std::to_string directly.
std::string N(uint64_t value) { return std::to_string(value); }

}  // namespace

// Either store may be null; the matching Create call then answers E_NOINTERFACE. The event is
// manual-reset and starts unset, so once EngineGone sets it, every later wait on it returns at
// once.
RecordingClient::RecordingClient(const KroBase::WsContext& context, const QivGuiBase::Registry& key,
                                 Tyvo::IFSStore* fsStore, Tyvo::IWSStore* wsStore)
    : context_(context),
      key_(key),
      fsStore_(fsStore),
      wsStore_(wsStore),
      engineGone_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // The client holds its own reference to each store, given back in the destructor, so the caller
  // may release its own earlier.
  if (fsStore_ != nullptr) fsStore_->AddRef();
  if (wsStore_ != nullptr) wsStore_->AddRef();
}

RecordingClient::~RecordingClient() {
  if (fsStore_ != nullptr) fsStore_->Release();
  if (wsStore_ != nullptr) wsStore_->Release();
  // CreateEventW gives null on failure, which must not reach CloseHandle.
  if (engineGone_ != nullptr) CloseHandle(engineGone_);
}

// Returns a copy made under the lock, so the caller can walk it while SHInformation adds lines on
// another thread.
std::vector<std::string> RecordingClient::InformationLines() const {
  std::lock_guard<std::mutex> hold(infoLock_);
  return information_;
}

// Nothing is encrypted: the target gets the source's bytes as they are. The flag is cleared before
// the scripted failure is looked at, so it has a value on that path too.
HRESULT RecordingClient::Encrypt(MonTransaction*, AnsiStr& error, const AnsiStr& wsid, const AnsiStr& source,
                                 const AnsiStr& target, bool& flag) {
  Note("Encrypt " + T(wsid) + " " + T(source) + " " + T(target));
  flag = false;
  // Comes before the copy, so a scripted failure leaves the target untouched.
  if (HRESULT failure = TakeFailure("Encrypt"); failure != S_OK) {
    error = "encryption refused";
    return failure;
  }
  // GetLastError is read straight after the copy, before another call can replace it. The error
  // text is set for scripted failures only.
  if (!QivGuiBase::File(source).Copy(QivGuiBase::File(target), false)) return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

// The counterpart of Encrypt, again a plain copy, so a file taken through both keeps its content.
// The unnamed text is left as the caller passed it.
HRESULT RecordingClient::Decrypt(MonTransaction*, AnsiStr& error, AnsiStr&, const AnsiStr& wsid, const AnsiStr& source,
                                 const AnsiStr& target) {
  Note("Decrypt " + T(wsid) + " " + T(source) + " " + T(target));
  if (HRESULT failure = TakeFailure("Decrypt"); failure != S_OK) {
    error = "decryption refused";
    return failure;
  }
  if (!QivGuiBase::File(source).Copy(QivGuiBase::File(target), false)) return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

const KroBase::WsContext& RecordingClient::GetWsContext() {
  Note("GetWsContext");
  return context_;
}

HRESULT RecordingClient::FsConfigure(uint32_t tracker, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                     uint64_t rootIndex, uint64_t rootCreatedAt, uint32_t flagsIn, uint32_t& flagsOut,
                                     AnsiStr& text) {
  Note("FsConfigure " + N(tracker) + " " + T(rootPath) + " " + T(recyclePath) + " " + N(rootIndex) + " " +
       N(rootCreatedAt) + " " + N(flagsIn));
  // Both outputs are set before the scripted result is taken, so they are defined even when the
  // call fails.
  flagsOut = flagsIn;
  text.Clear();
  return TakeFailure("FsConfigure");
}

HRESULT RecordingClient::GetProgressRange(int32_t& low, int32_t& high) {
  Note("GetProgressRange");
  low = 0;
  high = 100;
  return S_OK;
}

// Writes to the registry key for real, under a named mutex that other holders of the name share.
HRESULT RecordingClient::PersistOffline(uint32_t state, const AnsiStr& text) {
  Note("PersistOffline " + N(state) + " " + T(text));
  // Before the mutex and the writes, so a scripted failure changes nothing in the key.
  if (HRESULT failure = TakeFailure("PersistOffline"); failure != S_OK) return failure;
  // FALSE creates the mutex without owning it; ownership comes from the wait. If the name exists
  // already, that mutex is opened instead.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"UpdateContextList");
  if (mutex == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  WaitForSingleObject(mutex, INFINITE);
  bool written = key_.Write(AnsiStr(), "Offline", static_cast<unsigned>(state), false);
  // The second value is tried only after the first was written. A text that isn't valid leaves the
  // stored one in place.
  if (written && text.IsValid()) written = key_.Write(AnsiStr(), "DomainPublicAccessHref", text);
  // Taken before the mutex is released and closed, as those calls may change the last error.
  const DWORD error = written ? 0 : GetLastError();
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  // A failed write can leave the last error at 0, and HRESULT_FROM_WIN32(0) is S_OK. The fallback
  // to ERROR_WRITE_FAULT keeps such a failure from looking like a success.
  return written ? S_OK : HRESULT_FROM_WIN32(error != 0 ? error : ERROR_WRITE_FAULT);
}

HRESULT RecordingClient::PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo, int32_t load, int32_t move) {
  // The counts are signed, so they don't go through N, which would wrap a negative one.
  Note("PersistRedBlue " + std::to_string(workable) + " " + std::to_string(blocked) + " " + std::to_string(todo) +
       " " + std::to_string(load) + " " + std::to_string(move));
  return S_OK;
}

HRESULT RecordingClient::EngineGone() {
  // Recorded before the event is set, so a thread woken by the event finds the call in the record.
  Note("EngineGone");
  SetEvent(engineGone_);
  return S_OK;
}

HRESULT RecordingClient::GetBlob(const AnsiStr& wsid, const AnsiStr& changedAt, const AnsiStr& hash, int64_t size,
                                 AnsiStr& lanSource, AnsiStr& lanText) {
  Note("GetBlob " + T(wsid) + " " + T(changedAt) + " " + T(hash) + " " + std::to_string(size));
  // One lock guards both the scripted answer and the information lines. The call is recorded
  // before it is taken, so the two locks, if the record has one, don't nest.
  std::lock_guard<std::mutex> hold(infoLock_);
  lanSource = blobSource_.c_str();
  lanText = blobText_.c_str();
  return blobResult_;
}

HRESULT RecordingClient::ReadObjectSettings(const AnsiStr& verb, char kind, const AnsiStr& wsid, bool& handled) {
  Note("ReadObjectSettings " + T(verb) + " " + std::string(1, kind) + " " + T(wsid));
  // Left false on success as well, which tells the engine that the verb wasn't dealt with here.
  handled = false;
  return TakeFailure("ReadObjectSettings");
}

HRESULT RecordingClient::ExecuteVerb(const AnsiStr& verb, char kind, const AnsiStr& path) {
  Note("ExecuteVerb " + T(verb) + " " + std::string(1, kind) + " " + T(path));
  // "open" with 'F' gives S_OK; "open" with another kind, or another verb, gives S_FALSE, which
  // still passes SUCCEEDED.
  return verb.IsEqual("open") && kind == 'F' ? S_OK : S_FALSE;
}

HRESULT RecordingClient::ExpandText(AnsiStr& out, uint32_t number, const AnsiStr& first, const AnsiStr& second) {
  Note("ExpandText " + N(number) + " " + T(first) + " " + T(second));
  // A predictable text in place of a real message: number 5 with "a" and "b" gives "text 5 a b".
  out = ("text " + N(number) + " " + T(first) + " " + T(second)).c_str();
  return S_OK;
}

HRESULT RecordingClient::ExpandRescueText(AnsiStr& out, const AnsiStr& first, const AnsiStr& second) {
  Note("ExpandRescueText " + T(first) + " " + T(second));
  out = ("rescue " + T(first) + " " + T(second)).c_str();
  return S_OK;
}

HRESULT RecordingClient::EnterFS(uint32_t operation, CX::CurrentOperationFS*, const AnsiStr& first,
                                 const AnsiStr& second, const AnsiStr& objectKey, const AnsiStr& wsid,
                                 const CX::ObjPredicateUpdate&, const AnsiStr& displayName, const AnsiStr& documentType,
                                 bool registerFlag) {
  // Checked before the call is recorded, so while closing_ is set the call leaves no trace and
  // still succeeds. The other Enter, Leave and Notify methods do the same.
  if (closing_) return S_OK;
  Note("EnterFS " + N(operation) + " " + T(first) + " " + T(second) + " " + T(objectKey) + " " + T(wsid) + " " +
       T(displayName) + " " + T(documentType) + " " + N(registerFlag));
  return S_OK;
}

HRESULT RecordingClient::EnterWS(uint32_t kind, CX::CurrentOperationWS*, const AnsiStr&, const AnsiStr&,
                                 const AnsiStr& objectKey, const AnsiStr& wsid, const CX::ObjPredicateUpdate&,
                                 const AnsiStr&, const AnsiStr&, bool) {
  if (closing_) return S_OK;
  // Only kind, key and wsid are recorded, so a test can't check the other arguments through this
  // line.
  Note("EnterWS " + N(kind) + " " + T(objectKey) + " " + T(wsid));
  return S_OK;
}

HRESULT RecordingClient::LeaveFS(HRESULT result, CX::CurrentOperationFS*, const CX::ObjPredicateUpdate&,
                                 const AnsiStr& displayName, const AnsiStr& documentType, bool drop) {
  if (closing_) return S_OK;
  // The result is written as a signed number: E_FAIL appears as -2147467259.
  Note("LeaveFS " + std::to_string(result) + " " + T(displayName) + " " + T(documentType) + " " + N(drop));
  // A failure is handed back to the engine, while any success, S_FALSE included, becomes S_OK.
  return SUCCEEDED(result) ? S_OK : result;
}

HRESULT RecordingClient::LeaveWS(HRESULT result, CX::CurrentOperationWS*, const CX::ObjPredicateUpdate&,
                                 const AnsiStr&, const AnsiStr&, bool) {
  if (closing_) return S_OK;
  Note("LeaveWS " + std::to_string(result));
  // Unlike LeaveFS, the operation's failure isn't passed on; it is seen in the record only.
  return S_OK;
}

HRESULT RecordingClient::NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) {
  if (closing_) return S_OK;
  // Counts of -1 and 3 for list 2 with the flag set give "NotifyCount 2 -1 3 1".
  Note("NotifyCount " + N(list) + " " + std::to_string(first) + " " + std::to_string(second) + (flag ? " 1" : " 0"));
  return S_OK;
}

HRESULT RecordingClient::NotifyText(uint32_t list, const AnsiStr& text) {
  if (closing_) return S_OK;
  Note("NotifyText " + N(list) + " " + T(text));
  return S_OK;
}

HRESULT RecordingClient::NotifyRoot(uint32_t flags, const AnsiStr& text) {
  if (closing_) return S_OK;
  Note("NotifyRoot " + N(flags) + " " + T(text));
  return S_OK;
}

HRESULT RecordingClient::NotifyServerWarnings(const AnsiStr& cleanPoint, const AnsiStr& warningId,
                                              const AnsiStr& warning) {
  if (closing_) return S_OK;
  Note("NotifyServerWarnings " + T(cleanPoint) + " " + T(warningId) + " " + T(warning));
  return S_OK;
}

HRESULT RecordingClient::SignalState(uint32_t state, const AnsiStr& note) {
  // Has no closing_ check, so state signals are still recorded during a shutdown. The same goes
  // for the offline and report calls below.
  Note("SignalState " + N(state) + " " + T(note));
  return S_OK;
}

HRESULT RecordingClient::SignalOffline(uint32_t uploads, uint32_t downloads) {
  Note("SignalOffline " + N(uploads) + " " + N(downloads));
  return S_OK;
}

HRESULT RecordingClient::ReportChanged(const AnsiStr& path) {
  Note("ReportChanged " + T(path));
  return S_OK;
}

HRESULT RecordingClient::ReportName(const AnsiStr& name) {
  Note("ReportName " + T(name));
  return S_OK;
}

bool RecordingClient::ReportShutdown() {
  Note("ReportShutdown");
  // The same flag that silences the Enter, Leave and Notify calls, so the engine is told of the
  // shutdown just when those stop being recorded.
  return closing_;
}

HRESULT RecordingClient::SHNotify(const AnsiStr& text, MonTransaction*) {
  Note("SHNotify " + T(text));
  return S_OK;
}

HRESULT RecordingClient::SHInformation(const AnsiStr& text) {
  // The record gets the name alone; the text goes to the list that InformationLines returns.
  Note("SHInformation");
  std::lock_guard<std::mutex> hold(infoLock_);
  information_.push_back(T(text));
  return S_OK;
}

bool RecordingClient::StopRequested() {
  Note("StopRequested");
  // A stop is never asked for through this call, whatever closing_ says.
  return false;
}

HRESULT RecordingClient::CreateFSStore(Tyvo::IFSStore** store, Tyvo::ISyncSystem*, uint32_t value) {
  Note("CreateFSStore " + N(value));
  // Checked before the pointer is written. With no store, the caller's pointer is set to null
  // along with the E_NOINTERFACE.
  if (store == nullptr) return E_POINTER;
  *store = fsStore_;
  if (fsStore_ == nullptr) return E_NOINTERFACE;
  // The caller gets a reference of its own to release. Repeated calls hand out the same object, so
  // its state is shared between them.
  fsStore_->AddRef();
  return S_OK;
}

HRESULT RecordingClient::CreateWSStore(Tyvo::IWSStore** store, Tyvo::ISyncSystem*, uint32_t value) {
  Note("CreateWSStore " + N(value));
  if (store == nullptr) return E_POINTER;
  *store = wsStore_;
  if (wsStore_ == nullptr) return E_NOINTERFACE;
  // As for the other store: the added reference belongs to the caller, beside the one the client
  // keeps until its destructor.
  wsStore_->AddRef();
  return S_OK;
}

// No request is sent here or in the other Http methods. The answer is an empty response and the
// scripted result.
HRESULT RecordingClient::HttpGet(const AnsiStr& url, AnsiStr& response, KVMap&) {
  Note("HttpGet " + T(url));
  response.Clear();
  return TakeFailure("HttpGet");
}

HRESULT RecordingClient::HttpSend(const AnsiStr& url, const AnsiStr& text, const AnsiStr& contentType,
                                  AnsiStr& response, KVMap&) {
  Note("HttpSend " + T(url) + " " + T(contentType) + " " + T(text));
  response.Clear();
  return TakeFailure("HttpSend");
}

HRESULT RecordingClient::HttpPostBuffer(const AnsiStr& url, const Blob& buffer, bool gzip, bool ignoreConflict,
                                        AnsiStr& response, KVMap&) {
  // Only the buffer's length is recorded, not its bytes; the two markers appear just when their
  // flags are set.
  Note("HttpPostBuffer " + T(url) + " " + N(buffer.GetLen()) + (gzip ? " gzip" : "") +
       (ignoreConflict ? " ignoreconflict" : ""));
  response.Clear();
  return TakeFailure("HttpPostBuffer");
}

HRESULT RecordingClient::HttpDelete(const AnsiStr& url, bool unshare, const AnsiStr& parent, AnsiStr& response,
                                    KVMap&) {
  // With unshare, url "u" and parent "p" give "HttpDelete u unshare p"; without it, "HttpDelete u
  // p".
  Note("HttpDelete " + T(url) + (unshare ? " unshare " : " ") + T(parent));
  response.Clear();
  return TakeFailure("HttpDelete");
}

HRESULT RecordingClient::HttpDownload(AnsiStr& error, MonTransaction*, const AnsiStr& url, const KVMap&, KVMap&,
                                      LONG& status, const AnsiStr& itemKey, uint64_t expectedSize, const AnsiStr&,
                                      uint64_t, AnsiStr&, AnsiStr&, bool, uint64_t localId, AnsiStr& path,
                                      Tyvo::ISyncRunning*, CX::CurrentOperationWS*) {
  Note("HttpDownload " + T(url) + " " + T(itemKey) + " size=" + N(expectedSize) + " fsid=" + N(localId));
  error.Clear();
  // A success leaves the path empty too: no file is written, so a caller can't expect one to read.
  path.Clear();
  const HRESULT hr = TakeFailure("HttpDownload");
  // The status follows FAILED, so a scripted S_FALSE counts as 200 and is still returned as
  // S_FALSE.
  status = FAILED(hr) ? 900 : 200;
  return hr;
}

HRESULT RecordingClient::HttpPutFile(AnsiStr& error, AnsiStr& notice, MonTransaction*, const AnsiStr& url, KVMap&,
                                     KVMap&, LONG& status, const AnsiStr& itemKey, AnsiStr&, AnsiStr&, AnsiStr&,
                                     const AnsiStr&, const AnsiStr& path, const AnsiStr&, const AnsiStr&,
                                     Tyvo::ISyncRunning*, CX::CurrentOperationWS*) {
  // The file at path isn't opened, so a path that doesn't exist is recorded and succeeds all the
  // same.
  Note("HttpPutFile " + T(url) + " " + T(itemKey) + " " + T(path));
  error.Clear();
  notice.Clear();
  const HRESULT hr = TakeFailure("HttpPutFile");
  status = FAILED(hr) ? 900 : 200;
  return hr;
}

HRESULT RecordingClient::HttpPostFile(const AnsiStr& url, const AnsiStr& file, AnsiStr& response) {
  Note("HttpPostFile " + T(url) + " " + T(file));
  response.Clear();
  return TakeFailure("HttpPostFile");
}

}  // namespace TyvoTest
