// Test helper: the desktop client's object as the engine sees it (IUserContextSync and, as the same
// object's second interface, IHttpSync). It records every call; the engine's information lines are
// kept as given, for exact-text asserts; PersistOffline writes into a registry key of the test's own
// under the named mutex "UpdateContextList"; EngineGone sets an event; the stores it creates are
// those the test handed it.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/usercontext.h"
#include "clients/sync/filesystem/testing/doublebase.h"
#include "qiv/gui/base/registry/registry.h"

namespace TyvoTest {

using QivGuiBase::AnsiStr;
using QivGuiBase::Blob;
using QivGuiBase::KVMap;
using Tyvo::MonTransaction;

// Stands in for the client on both sides the engine talks to: status, settings and store calls
// arrive through IUserContextSync, server requests through IHttpSync. One reference count and one
// call record serve both interfaces, so a test sees calls from either in a single list. Answers
// are prepared beforehand with SetBlobAnswer, SetClosing or the record's FailNext; afterwards a
// test reads Calls, InformationLines, the registry key or the event. While the client is closing,
// status calls such as NotifyText leave no record.
class RecordingClient : public Tyvo::IUBase<Tyvo::IUserContextSync>, public Tyvo::IHttpSync, public CallRecord {
 public:
  // key: where PersistOffline writes; the stores are given out by CreateFSStore and CreateWSStore
  // with a reference each (none when null).
  RecordingClient(const KroBase::WsContext& context, const QivGuiBase::Registry& key, Tyvo::IFSStore* fsStore,
                  Tyvo::IWSStore* wsStore);
  // Fixtures let go of the client with Release, never with delete, because an engine built over it
  // may still call it until EngineGone.
  ~RecordingClient() override;

  // Returns a list of its own, so a caller can walk it by index while other threads go on writing
  // lines. An empty line is an element like any other: "a", "" and "b" give three.
  std::vector<std::string> InformationLines() const;
  // Set once EngineGone was called (manual reset).
  HANDLE EngineGoneEvent() const { return engineGone_; }
  // Once true, NotifyText and EnterFS are dropped from the record, while ReportShutdown is still
  // recorded and answers true.
  void SetClosing(bool closing) { closing_ = closing; }
  // What GetBlob answers from now on: its result and the LAN source and text (S_FALSE and none at
  // first: no other client on the network has the content).
  void SetBlobAnswer(HRESULT result, const std::string& lanSource, const std::string& lanText) {
    // The three values change together under the lock, so a reader that holds it cannot get a new
    // result beside an old source.
    std::lock_guard<std::mutex> hold(infoLock_);
    blobResult_ = result;
    blobSource_ = lanSource;
    blobText_ = lanText;
  }

  // IUnknown of both interfaces: one count.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // Both interfaces declare the IUnknown methods, and this one set overrides them for both. A
    // call through an IHttpSync pointer therefore reaches the IUBase implementation too.
    return IUBase<Tyvo::IUserContextSync>::QueryInterface(riid, object);
  }
  // The base must be named here: a plain AddRef() would call this override again without end.
  ULONG STDMETHODCALLTYPE AddRef() override { return IUBase<Tyvo::IUserContextSync>::AddRef(); }
  // Returns the references left. A new client has 1, an AddRef through IHttpSync makes 2, and
  // Release through the class then returns 1.
  ULONG STDMETHODCALLTYPE Release() override { return IUBase<Tyvo::IUserContextSync>::Release(); }

  // The key service's stand-in: the target becomes a copy of the source.
  HRESULT STDMETHODCALLTYPE Encrypt(MonTransaction* tx, AnsiStr& error, const AnsiStr& wsid, const AnsiStr& source,
                                    const AnsiStr& target, bool& flag) override;
  HRESULT STDMETHODCALLTYPE Decrypt(MonTransaction* tx, AnsiStr& error, AnsiStr& warning, const AnsiStr& wsid,
                                    const AnsiStr& source, const AnsiStr& target) override;
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override;
  HRESULT STDMETHODCALLTYPE FsConfigure(uint32_t tracker, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                        uint64_t rootIndex, uint64_t rootCreatedAt, uint32_t flagsIn,
                                        uint32_t& flagsOut, AnsiStr& text) override;
  // Overwrites both arguments with the fixed range 0 to 100, whatever the caller had in them.
  HRESULT STDMETHODCALLTYPE GetProgressRange(int32_t& low, int32_t& high) override;
  // Blocks while another thread holds the mutex, so a test that holds it has to call this from a
  // second thread. State 5 with an empty text stores Offline = 5 and leaves no valid
  // DomainPublicAccessHref; a text that is not empty is stored there beside the state.
  HRESULT STDMETHODCALLTYPE PersistOffline(uint32_t state, const AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo, int32_t load,
                                           int32_t move) override;
  // WorkerFixture waits for this signal without a time limit before it gives up its client, so a
  // worker test whose engine is never let go does not end.
  HRESULT STDMETHODCALLTYPE EngineGone() override;
  HRESULT STDMETHODCALLTYPE GetBlob(const AnsiStr& wsid, const AnsiStr& changedAt, const AnsiStr& hash, int64_t size,
                                    AnsiStr& lanSource, AnsiStr& lanText) override;
  HRESULT STDMETHODCALLTYPE ReadObjectSettings(const AnsiStr& verb, char kind, const AnsiStr& wsid,
                                               bool& handled) override;
  HRESULT STDMETHODCALLTYPE ExecuteVerb(const AnsiStr& verb, char kind, const AnsiStr& path) override;
  HRESULT STDMETHODCALLTYPE ExpandText(AnsiStr& out, uint32_t number, const AnsiStr& first,
                                       const AnsiStr& second) override;
  HRESULT STDMETHODCALLTYPE ExpandRescueText(AnsiStr& out, const AnsiStr& first, const AnsiStr& second) override;
  // The record may be null, and the predicate update is not read, so a test may pass a placeholder
  // for it.
  HRESULT STDMETHODCALLTYPE EnterFS(uint32_t operation, CX::CurrentOperationFS* record, const AnsiStr& first,
                                    const AnsiStr& second, const AnsiStr& objectKey, const AnsiStr& wsid,
                                    const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                    const AnsiStr& documentType, bool registerFlag) override;
  HRESULT STDMETHODCALLTYPE EnterWS(uint32_t kind, CX::CurrentOperationWS* record, const AnsiStr& first,
                                    const AnsiStr& second, const AnsiStr& objectKey, const AnsiStr& wsid,
                                    const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                    const AnsiStr& documentType, bool registerFlag) override;
  HRESULT STDMETHODCALLTYPE LeaveWS(HRESULT result, CX::CurrentOperationWS* record, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool drop) override;
  HRESULT STDMETHODCALLTYPE LeaveFS(HRESULT result, CX::CurrentOperationFS* record,
                                    const CX::ObjPredicateUpdate& update, const AnsiStr& displayName,
                                    const AnsiStr& documentType, bool drop) override;
  HRESULT STDMETHODCALLTYPE NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) override;
  // Recorded as the name, the list number and the text, for example "NotifyText 1 first".
  HRESULT STDMETHODCALLTYPE NotifyText(uint32_t list, const AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE NotifyRoot(uint32_t flags, const AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE NotifyServerWarnings(const AnsiStr& cleanPoint, const AnsiStr& warningId,
                                                 const AnsiStr& warning) override;
  HRESULT STDMETHODCALLTYPE SignalState(uint32_t state, const AnsiStr& note) override;
  HRESULT STDMETHODCALLTYPE SignalOffline(uint32_t uploads, uint32_t downloads) override;
  HRESULT STDMETHODCALLTYPE ReportChanged(const AnsiStr& path) override;
  HRESULT STDMETHODCALLTYPE ReportName(const AnsiStr& name) override;
  // Unlike the status calls, this one is recorded during closing as well, so a test can see that
  // the engine asked.
  bool STDMETHODCALLTYPE ReportShutdown() override;
  HRESULT STDMETHODCALLTYPE SHNotify(const AnsiStr& text, MonTransaction* tx) override;
  // Each line goes to two places: its exact text to InformationLines and the call to the record,
  // where Count("SHInformation") finds it.
  HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr& text) override;
  // Answers false for a client that is not closing; the record holds the bare name.
  bool STDMETHODCALLTYPE StopRequested() override;
  // A caller that gets S_OK owns one more reference and must release it. Without a store the
  // answer is E_NOINTERFACE and the out pointer becomes null, even if it held an earlier store.
  // The engine argument may be null.
  HRESULT STDMETHODCALLTYPE CreateFSStore(Tyvo::IFSStore** store, Tyvo::ISyncSystem* engine, uint32_t value) override;
  HRESULT STDMETHODCALLTYPE CreateWSStore(Tyvo::IWSStore** store, Tyvo::ISyncSystem* engine, uint32_t value) override;

  // A failure set with FailNext decides the result but not the record: the failed request is
  // listed with its URL like any other.
  HRESULT STDMETHODCALLTYPE HttpGet(const AnsiStr& url, AnsiStr& response, KVMap& values) override;
  HRESULT STDMETHODCALLTYPE HttpSend(const AnsiStr& url, const AnsiStr& text, const AnsiStr& contentType,
                                     AnsiStr& response, KVMap& values) override;
  HRESULT STDMETHODCALLTYPE HttpPostBuffer(const AnsiStr& url, const Blob& buffer, bool gzip, bool ignoreConflict,
                                           AnsiStr& response, KVMap& values) override;
  // With unshare set, the word itself goes into the record between URL and parent: "HttpDelete
  // entry/W1 unshare W0".
  HRESULT STDMETHODCALLTYPE HttpDelete(const AnsiStr& url, bool unshare, const AnsiStr& parent, AnsiStr& response,
                                       KVMap& values) override;
  HRESULT STDMETHODCALLTYPE HttpDownload(AnsiStr& error, MonTransaction* tx, const AnsiStr& url,
                                         const KVMap& requestHeaders, KVMap& responseHeaders, LONG& status,
                                         const AnsiStr& itemKey, uint64_t expectedSize, const AnsiStr& hash,
                                         uint64_t blobTime, AnsiStr& contentDate, AnsiStr& lastChanged,
                                         bool contentDateMode, uint64_t localId, AnsiStr& path,
                                         Tyvo::ISyncRunning* running, CX::CurrentOperationWS* record) override;
  HRESULT STDMETHODCALLTYPE HttpPutFile(AnsiStr& error, AnsiStr& notice, MonTransaction* tx, const AnsiStr& url,
                                        KVMap& requestHeaders, KVMap& responseHeaders, LONG& status,
                                        const AnsiStr& itemKey, AnsiStr& hash, AnsiStr& changedAt,
                                        AnsiStr& contentDate, const AnsiStr& modifiedAt, const AnsiStr& path,
                                        const AnsiStr& unused, const AnsiStr& documentPath,
                                        Tyvo::ISyncRunning* running, CX::CurrentOperationWS* record) override;
  HRESULT STDMETHODCALLTYPE HttpPostFile(const AnsiStr& url, const AnsiStr& file, AnsiStr& response) override;

 private:
  // Held by value, so the caller may pass a temporary context, as the tests do.
  KroBase::WsContext context_;
  QivGuiBase::Registry key_;
  // May be null, which CreateFSStore has to answer for. The client's reference is separate from
  // the caller's, so whoever made the store still releases its own.
  Tyvo::IFSStore* fsStore_;
  Tyvo::IWSStore* wsStore_;
  // Stays signalled once set, so a wait that begins after EngineGone returns at once.
  HANDLE engineGone_;
  bool closing_ = false;
  // Mutable so that const methods can lock it too; it also guards the three blob fields below.
  mutable std::mutex infoLock_;
  std::vector<std::string> information_;
  // S_FALSE passes SUCCEEDED(), so a caller must compare with S_OK to tell a found blob from
  // "nobody has it".
  HRESULT blobResult_ = S_FALSE;
  std::string blobSource_;
  std::string blobText_;
};

}  // namespace TyvoTest
