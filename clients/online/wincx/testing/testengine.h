// Test helper: a sync engine that does no work of its own, for the tests of the sync side and its
// stores. It is what the desktop client holds (ISyncEngine) and what the stores call (ISyncSystem):
// every call is recorded with its arguments ("Name arg arg ..."), answers S_OK, false or empty values
// unless the test scripted a failure (FailNext) or a value; the calls that the real engine passes on
// to its client reach the client the same way (the client's answer is returned), and the store-site
// HTTP operations reach an IHttpSync (by default the client's) with a new empty response-value map of
// their own. Like the real engine it holds one reference to its client from construction on and, when
// it is destroyed, calls EngineGone (unless told not to) and then drops that reference.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "clients/base/documents/predicates.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/testing/doublebase.h"
#include "plat/fileops.h"
#include "qiv/gui/base/strings/widestr.h"

namespace cxtest {

using QivGuiBase::AnsiStr;
using QivGuiBase::Blob;
using QivGuiBase::KVMap;
using Tyvo::MonTransaction;

// The length is passed along, so a NUL inside the text stays in the noted line. The way back,
// AnsiStr(x.c_str()) in the answers below, ends at the first NUL, so a scripted value cannot carry
// one.
inline std::string Text(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
// Flags are noted through this too: true becomes "1" and false "0". A negative value would wrap,
// -1 giving 18446744073709551615, which is why signed counts go through std::to_string instead.
inline std::string Number(uint64_t n) { return std::to_string(n); }
// Eight upper-case digits with leading zeros, so 26 gives "0000001A". The width is fixed, which
// keeps masks and results comparable as plain text.
inline std::string Hex(uint32_t n) {
  // Eight digits and the closing NUL need 9 of the 16 bytes, so snprintf never cuts the number for
  // a 32-bit value.
  char text[16];
  std::snprintf(text, sizeof text, "%08X", n);
  return text;
}

// An IHttpSync that records each request and answers as scripted.
class RecordingHttpSync : public Tyvo::IUBase<Tyvo::IHttpSync>, public TyvoTest::CallRecord {
 public:
  // What every GET-like request answers as its response text.
  void SetResponse(const std::string& text) { response_ = text; }

  // The map is only described in the noted line and is not filled, so a caller that reads its
  // response values afterwards finds just what it put in itself.
  HRESULT STDMETHODCALLTYPE HttpGet(const AnsiStr& url, AnsiStr& response, KVMap& values) override {
    return Answer("HttpGet " + Text(url) + Values(values), response);
  }
  // The noted order is address, body, content type, then the mark of the map. A body with spaces
  // is noted as it is, so compare the whole line and do not split it into words.
  HRESULT STDMETHODCALLTYPE HttpSend(const AnsiStr& url, const AnsiStr& text, const AnsiStr& contentType,
                                     AnsiStr& response, KVMap& values) override {
    return Answer("HttpSend " + Text(url) + " " + Text(text) + " " + Text(contentType) + Values(values), response);
  }
  // Only the size of the buffer is noted, not its bytes. A five-byte body with gzip on and
  // ignoreConflict off reads "HttpPostBuffer <url> 5 1 0", followed by the mark of the map.
  HRESULT STDMETHODCALLTYPE HttpPostBuffer(const AnsiStr& url, const Blob& buffer, bool gzip, bool ignoreConflict,
                                           AnsiStr& response, KVMap& values) override {
    return Answer("HttpPostBuffer " + Text(url) + " " + Number(buffer.GetSize()) + " " + Number(gzip) + " " +
                      Number(ignoreConflict) + Values(values),
                  response);
  }
  // The unshare flag stands between the address and the parent. TestEngine notes a line of the
  // same name without that flag in its own record, so the two records need different expectations.
  HRESULT STDMETHODCALLTYPE HttpDelete(const AnsiStr& url, bool unshare, const AnsiStr& parent, AnsiStr& response,
                                       KVMap& values) override {
    return Answer("HttpDelete " + Text(url) + " " + Number(unshare) + " " + Text(parent) + Values(values), response);
  }
  // What a transfer was given (the inputs) and what it answers (the outputs, as scripted).
  struct Transfer {
    // Inputs.
    std::string url, itemKey, hash, contentDateIn, lastChangedIn, modifiedAt, path, unused, documentPath;
    KVMap requestHeaders;
    // A transfer without such a parameter leaves these at zero: HttpPutFile has no expected size,
    // blob time or local id, so after an upload they say nothing about the request.
    uint64_t expectedSize = 0, blobTime = 0, localId = 0;
    bool contentDateMode = false, hadTransaction = false;
    // The bare pointer is kept without a reference. Compare it with the object the test passed,
    // and do not call through it once the transfer has returned.
    Tyvo::ISyncRunning* running = nullptr;
    // Untyped because it serves only to tell which record was passed. Like the pointer above, it
    // does not keep its target alive.
    void* record = nullptr;
    // Outputs.
    LONG status = 200;
    // The outputs count only in Scripted(). In LastTransfer() they hold their defaults, status 200
    // and empty texts, since the transfer methods fill in just the inputs there.
    KVMap responseHeaders;
    std::string error, contentDate, lastChanged, changedAt, notice, newHash, madePath;
  };
  // The answer of the next transfers (a failure comes from FailNext of "HttpDownload" or
  // "HttpPutFile").
  Transfer& Scripted() { return scripted_; }
  // The reference is to the one stored transfer, which the next download or upload overwrites.
  // Copy it when two transfers are to be compared.
  const Transfer& LastTransfer() const { return last_; }

  // The inputs are stored first and the scripted outputs written after them. The order matters
  // because contentDate, lastChanged and path are both: the other way round, LastTransfer() would
  // show the answer in place of what the caller sent.
  HRESULT STDMETHODCALLTYPE HttpDownload(AnsiStr& error, MonTransaction* tx, const AnsiStr& url,
                                         const KVMap& requestHeaders, KVMap& responseHeaders, LONG& status,
                                         const AnsiStr& itemKey, uint64_t expectedSize, const AnsiStr& hash,
                                         uint64_t blobTime, AnsiStr& contentDate, AnsiStr& lastChanged,
                                         bool contentDateMode, uint64_t localId, AnsiStr& path,
                                         Tyvo::ISyncRunning* running, CX::CurrentOperationWS* record) override {
    Note("HttpDownload " + Text(url));
    // Starting from a fresh value keeps fields of an earlier upload, such as modifiedAt or
    // documentPath, from showing up in this download.
    last_ = Transfer();
    last_.url = Text(url);
    last_.requestHeaders = requestHeaders;
    last_.itemKey = Text(itemKey);
    last_.expectedSize = expectedSize;
    last_.hash = Text(hash);
    last_.blobTime = blobTime;
    last_.contentDateIn = Text(contentDate);
    last_.lastChangedIn = Text(lastChanged);
    last_.contentDateMode = contentDateMode;
    last_.localId = localId;
    last_.path = Text(path);
    last_.running = running;
    last_.record = record;
    // Only the presence of a transaction is kept, so the test holds no pointer to one that may
    // have ended.
    last_.hadTransaction = tx != nullptr;
    // The script is not used up: the same outputs answer each later transfer, upload or download,
    // until the test changes Scripted().
    responseHeaders = scripted_.responseHeaders;
    status = scripted_.status;
    error = AnsiStr(scripted_.error.c_str());
    contentDate = AnsiStr(scripted_.contentDate.c_str());
    lastChanged = AnsiStr(scripted_.lastChanged.c_str());
    // The caller's path is replaced even when nothing was scripted, and then becomes empty. A test
    // whose caller goes on with the downloaded file has to set madePath.
    path = AnsiStr(scripted_.madePath.c_str());
    // The failure is taken last, so a failing download still delivers the scripted status, error
    // text and headers, as a caller that handles an HTTP error needs them.
    return TakeFailure("HttpDownload");
  }
  // It works as HttpDownload does, with the same stored script. Here hash and contentDate go both
  // ways, so the hash the caller sent is in LastTransfer().hash while the caller gets back
  // newHash. The incoming changedAt is not stored.
  HRESULT STDMETHODCALLTYPE HttpPutFile(AnsiStr& error, AnsiStr& notice, MonTransaction* tx, const AnsiStr& url,
                                        KVMap& requestHeaders, KVMap& responseHeaders, LONG& status,
                                        const AnsiStr& itemKey, AnsiStr& hash, AnsiStr& changedAt,
                                        AnsiStr& contentDate, const AnsiStr& modifiedAt, const AnsiStr& path,
                                        const AnsiStr& unused, const AnsiStr& documentPath,
                                        Tyvo::ISyncRunning* running, CX::CurrentOperationWS* record) override {
    Note("HttpPutFile " + Text(url));
    last_ = Transfer();
    last_.url = Text(url);
    last_.requestHeaders = requestHeaders;
    last_.itemKey = Text(itemKey);
    last_.hash = Text(hash);
    last_.contentDateIn = Text(contentDate);
    last_.modifiedAt = Text(modifiedAt);
    last_.path = Text(path);
    last_.unused = Text(unused);
    last_.documentPath = Text(documentPath);
    last_.running = running;
    last_.record = record;
    last_.hadTransaction = tx != nullptr;
    responseHeaders = scripted_.responseHeaders;
    status = scripted_.status;
    error = AnsiStr(scripted_.error.c_str());
    notice = AnsiStr(scripted_.notice.c_str());
    // An unscripted newHash empties the caller's hash, so set it when the caller is expected to
    // keep a hash after the upload.
    hash = AnsiStr(scripted_.newHash.c_str());
    changedAt = AnsiStr(scripted_.changedAt.c_str());
    contentDate = AnsiStr(scripted_.contentDate.c_str());
    return TakeFailure("HttpPutFile");
  }
  // This request has no value map, so its line ends with the file and carries no "{}" mark.
  HRESULT STDMETHODCALLTYPE HttpPostFile(const AnsiStr& url, const AnsiStr& file, AnsiStr& response) override {
    return Answer("HttpPostFile " + Text(url) + " " + Text(file), response);
  }

 private:
  // A map the engine made for this one call is empty.
  static std::string Values(const KVMap& values) { return values.IsValid() ? " {...}" : " {}"; }
  // Common end of the text requests: note the line, give the response text, then take a scripted
  // failure. The response is set on failure as well, so a test can check that a caller ignores or
  // uses the text of a failed request.
  HRESULT Answer(const std::string& line, AnsiStr& response) {
    Note(line);
    response = AnsiStr(response_.c_str());
    // The failure is looked up by the text before the first space, so "HttpSend u t c {}" asks for
    // "HttpSend". Spaces in the arguments do no harm, but the call's name has to come first in the
    // line.
    return TakeFailure(line.substr(0, line.find(' ')));
  }
  // Shared by all text requests and kept until SetResponse changes it, so several requests in a
  // row get the same text.
  std::string response_;
  Transfer scripted_, last_;
};

// Methods end in one of three ways: Plain notes and answers by itself, Flag answers a yes-or-no
// question, and Forwarded gives the client's answer unless a failure was scripted. Methods that
// use none of them, such as the HTTP ones and StopRequested, ignore failures scripted on the
// engine; for HTTP, script them on the IHttpSync instead.
class TestEngine final : public Tyvo::IUBase<Tyvo::ISyncSystem>, public TyvoTest::CallRecord {
 public:
  // http: where the store-site requests go; null: the client's own IHttpSync.
  explicit TestEngine(Tyvo::IUserContextSync* client, Tyvo::IHttpSync* http = nullptr)
      : client_(client), http_(http != nullptr ? http : dynamic_cast<Tyvo::IHttpSync*>(client)) {
    // The client must not be null. This reference also keeps http_ valid when it is the client's
    // own interface, for which no second reference is taken.
    client_->AddRef();
    if (http != nullptr) http->AddRef();
    // Remembers that a reference was taken on the object passed in. It stays null for the client's
    // interface, so the destructor does not release what was never added.
    ownHttp_ = http;
  }
  // EngineGone comes first, while the engine's reference still guarantees that the client exists.
  // The client is released last, because this may be its final reference and nothing of it may be
  // used afterwards.
  ~TestEngine() override {
    if (signalsStopped_) client_->EngineGone();
    if (ownHttp_ != nullptr) ownHttp_->Release();
    client_->Release();
  }

  // False: the engine's end is never reported to the client.
  void SetSignalsStopped(bool signals) { signalsStopped_ = signals; }
  // The number of engines made by Factory, and the last one (the test's factory keeps a reference
  // to none).
  static std::atomic<int>& Made() {
    // One counter for the whole program, and nothing here sets it back. A test should compare with
    // the value at its start or reset it through the returned reference.
    static std::atomic<int> made{0};
    return made;
  }
  // Set by Factory alone; engines a test constructs directly do not appear here. The pointer owns
  // nothing and is not cleared when the engine goes, so use it only while the code that received
  // the engine still holds it.
  static TestEngine*& Last() {
    static TestEngine* last = nullptr;
    return last;
  }
  // Whether the engines Factory makes report their end.
  static std::atomic<bool>& FactorySignals() {
    // Read once per engine, when Factory makes it. A later change affects only engines made
    // afterwards; for an existing one call SetSignalsStopped.
    static std::atomic<bool> signals{true};
    return signals;
  }
  // A factory of the sync side (SetSyncEngineFactory).
  static HRESULT Factory(Tyvo::ISyncEngine** engine, Tyvo::IUserContextSync* client, uint32_t application) {
    // Checked before anything is made, so a refused call changes neither the count nor Last().
    if (engine == nullptr) return E_POINTER;
    // No IHttpSync is given, so the HTTP requests of such an engine go to the client's own
    // interface. The pointer is handed out without a further AddRef, and releasing it is up to the
    // caller.
    auto* made = new TestEngine(client);
    made->SetSignalsStopped(FactorySignals().load());
    // Becomes the first line of the new engine's record, for example "Created 7" for application
    // 7.
    made->Note("Created " + Number(application));
    ++Made();
    Last() = made;
    *engine = made;
    return S_OK;
  }

  // ---- ISyncRunning ----
  HRESULT STDMETHODCALLTYPE IsAlive() override { return Plain("IsAlive"); }
  bool STDMETHODCALLTYPE IsCancelled() override { return Flag("IsCancelled"); }

  // ---- ISyncEngine ----
  HRESULT STDMETHODCALLTYPE Start(MonTransaction*, AnsiStr& error, const KroBase::SyncDirContext& context,
                                  uint32_t& rootFlags) override {
    // The root flags are noted as they came in and are not changed, although the parameter could
    // carry new ones back.
    Note("Start " + Text(context.RootFolder) + " " + Number(rootFlags));
    const HRESULT hr = TakeFailure("Start");
    // The error text is written only for a scripted failure; on success the caller's text stays as
    // it was.
    if (FAILED(hr)) error = AnsiStr(LastText().c_str());
    return hr;
  }
  // Answers fixed values: started, worker running, not stopped. SetFlagAnswer has no effect here,
  // since the answer does not go through Flag.
  bool STDMETHODCALLTYPE GetLifeState(bool& startedOnce, bool& workerStarted, bool& stopped) override {
    Note("GetLifeState");
    startedOnce = workerStarted = true;
    stopped = false;
    return false;
  }
  HRESULT STDMETHODCALLTYPE GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) override {
    // Both sides report idle at once, so a caller that waits for the work to finish does not wait
    // on this engine.
    red = blue = Tyvo::WORK_IDLE;
    redCycles = 0;
    return Plain("GetWorkState");
  }
  HRESULT STDMETHODCALLTYPE Shutdown(MonTransaction*) override { return Plain("Shutdown"); }
  HRESULT STDMETHODCALLTYPE ForceTouch(const AnsiStr& path) override { return Plain("ForceTouch " + Text(path)); }
  HRESULT STDMETHODCALLTYPE ForcePin(const AnsiStr& path) override { return Plain("ForcePin " + Text(path)); }
  HRESULT STDMETHODCALLTYPE ForceUnpin(const AnsiStr& path) override { return Plain("ForceUnpin " + Text(path)); }
  HRESULT STDMETHODCALLTYPE ResolveWsid(MonTransaction*, const AnsiStr& verb, const AnsiStr& wsid,
                                        const AnsiStr& parentWsid, bool& handled) override {
    // Cleared before the call is noted, so the caller sees "not handled" on success and on a
    // scripted failure alike.
    handled = false;
    return Plain("ResolveWsid " + Text(verb) + " " + Text(wsid) + " " + Text(parentWsid));
  }
  HRESULT STDMETHODCALLTYPE ResolveWsidPath(MonTransaction*, const AnsiStr& verb, const AnsiStr& wsid,
                                            const AnsiStr& pathText, bool& handled, bool& refused) override {
    handled = refused = false;
    return Plain("ResolveWsidPath " + Text(verb) + " " + Text(wsid) + " " + Text(pathText));
  }
  HRESULT STDMETHODCALLTYPE GetPathInfoShort(MonTransaction*, const AnsiStr& wsid, const AnsiStr& cleanPoint,
                                             AnsiStr& hash) override {
    hash = AnsiStr();
    return Plain("GetPathInfoShort " + Text(wsid) + " " + Text(cleanPoint));
  }
  HRESULT STDMETHODCALLTYPE GetPathInfo(MonTransaction*, const AnsiStr& wsid, const AnsiStr& cleanPoint, AnsiStr& hash,
                                        bool& flag, AnsiStr& path) override {
    hash = path = AnsiStr();
    flag = false;
    return Plain("GetPathInfo " + Text(wsid) + " " + Text(cleanPoint));
  }
  HRESULT STDMETHODCALLTYPE GetRedEntries(uint32_t limit, Tyvo::TextStore&, Tyvo::TextStore&, Tyvo::TextStore&,
                                          Tyvo::TextStore*) override {
    return Plain("GetRedEntries " + Number(limit));
  }
  // Noted with the identifiers asked for; answers the items set by FsidItems whatever was asked.
  HRESULT STDMETHODCALLTYPE GetFsidInfo(const Tyvo::IndexStore& indexes, Tyvo::TextStore& wsids,
                                        Tyvo::TextStore& names, Tyvo::TextStore*) override {
    std::string line = "GetFsidInfo";
    // Appended piece by piece: GCC 12 at -O3 takes `" " + text` here for an overlapping copy.
    for (const auto* node = indexes.Get(1); node != nullptr; node = node->next) line.append(" ").append(Number(node->value));
    // The whole list of identifiers is one line, so 3 and 8 give "GetFsidInfo 3 8" and an empty
    // list gives the bare name.
    const HRESULT hr = Plain(line);
    // On a scripted failure nothing is appended, so the caller's lists stay as they were.
    if (FAILED(hr)) return hr;
    // Each item adds one entry to both lists, which keeps an address and its name at matching
    // positions. The lists are not emptied first.
    for (const auto& [wsid, name] : fsidItems_) {
      wsids.Append(AnsiStr(wsid.c_str()));
      names.Append(AnsiStr(name.c_str()));
    }
    return hr;
  }
  // The addresses and names GetFsidInfo answers.
  void FsidItems(std::vector<std::pair<std::string, std::string>> items) { fsidItems_ = std::move(items); }
  HRESULT STDMETHODCALLTYPE GetWsidInfo(MonTransaction*, bool skipPath, bool skipParent, const Tyvo::TextStore&,
                                        Tyvo::TextStore&) override {
    return Plain("GetWsidInfo " + Number(skipPath) + " " + Number(skipParent));
  }
  HRESULT STDMETHODCALLTYPE GetWsidNames(const Tyvo::TextStore&, Tyvo::TextStore&) override {
    return Plain("GetWsidNames");
  }
  HRESULT STDMETHODCALLTYPE GetTransferState(uint32_t, uint64_t index, AnsiStr& wsid, uint32_t& kind, bool& pinned,
                                             bool& isRoot, AnsiStr& error) override {
    wsid = error = AnsiStr();
    kind = 0;
    pinned = isRoot = false;
    return Plain("GetTransferState " + Number(index));
  }
  const uint64_t* STDMETHODCALLTYPE GetRootInformation() override {
    Note("GetRootInformation");
    // Points into the engine itself, so the caller may read it only while it holds the engine.
    return rootInformation_;
  }
  HRESULT STDMETHODCALLTYPE FsAssign(uint32_t tracker, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                     uint64_t rootIndex, uint64_t rootCreatedAt, uint32_t flagsIn, uint32_t& flagsOut,
                                     AnsiStr& text) override {
    Note("FsAssign " + Number(tracker) + " " + Text(rootPath) + " " + Text(recyclePath) + " " + Number(flagsIn));
    // The client is called while the arguments of Forwarded are evaluated, thus before a scripted
    // failure is looked up. A scripted failure changes the returned code but not what the client
    // did or wrote to its outputs. This holds for each use of Forwarded in this class.
    return Forwarded("FsAssign", client_->FsConfigure(tracker, rootPath, recyclePath, rootIndex, rootCreatedAt, flagsIn,
                                                      flagsOut, text));
  }
  HRESULT STDMETHODCALLTYPE GetProgressRange(int32_t& low, int32_t& high) override {
    Note("GetProgressRange");
    // The client is asked even when a range is set, so its own record shows the call. The set
    // range then replaces the numbers, but the result is still the client's.
    const HRESULT answer = client_->GetProgressRange(low, high);
    if (rangeSet_) {
      low = rangeLow_;
      high = rangeHigh_;
    }
    return Forwarded("GetProgressRange", answer);
  }
  void STDMETHODCALLTYPE CheckUntrash() override { Note("CheckUntrash"); }
  // The request is passed to the client with an empty text. The engine's own state does not
  // follow: GetOfflineState keeps giving what SetOfflineState set.
  bool STDMETHODCALLTYPE GoOffline(uint32_t requested) override {
    Note("GoOffline " + Number(requested));
    client_->PersistOffline(requested, AnsiStr());
    return false;
  }
  uint32_t STDMETHODCALLTYPE GetOfflineState() override {
    Note("GetOfflineState");
    return offlineState_;
  }
  uint32_t STDMETHODCALLTYPE GetMonitoringApplication() override {
    Note("GetMonitoringApplication");
    return 0;
  }
  bool STDMETHODCALLTYPE IsUntracked() override { return Flag("IsUntracked"); }
  bool STDMETHODCALLTYPE IsUserRoot() override { return Flag("IsUserRoot"); }
  // Flag stands first so that the question is noted even when objectRoot_ already decides. Either
  // source is enough for true; a flag answer of false does not override SetObjectRoot(true).
  bool STDMETHODCALLTYPE IsObjectRoot() override { return Flag("IsObjectRoot") || objectRoot_; }
  uint32_t STDMETHODCALLTYPE GetMaxPath() override {
    Note("GetMaxPath");
    return maxPath_;
  }
  uint32_t STDMETHODCALLTYPE GetMinTail() override {
    Note("GetMinTail");
    return minTail_;
  }

  // ---- IStoreSite ----
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override {
    Note("GetWsContext");
    return client_->GetWsContext();
  }
  // The id and name are written whatever the answer is, so a test can set them and still have the
  // engine answer false.
  bool STDMETHODCALLTYPE GetSyncObject(AnsiStr& id, AnsiStr& name) override {
    id = AnsiStr(syncObjectId_.c_str());
    name = AnsiStr(syncObjectName_.c_str());
    return Flag("GetSyncObject");
  }
  bool STDMETHODCALLTYPE GetSyncObjectText(AnsiStr& text) override {
    text = AnsiStr(syncObjectText_.c_str());
    // A text that was set makes the answer true by itself. SetFlagAnswer can turn an empty text
    // into true, but not a set text into false.
    return Flag("GetSyncObjectText") || !syncObjectText_.empty();
  }
  bool STDMETHODCALLTYPE GetRoleQuery(AnsiStr& text) override {
    text = AnsiStr(roleQuery_.c_str());
    return Flag("GetRoleQuery") || !roleQuery_.empty();
  }
  HRESULT STDMETHODCALLTYPE GetBlob(const Tyvo::SEntry& entry, int64_t size, AnsiStr& lanSource,
                                    AnsiStr& lanText) override {
    Note("GetBlob " + Text(entry.wsid) + " " + Number(static_cast<uint64_t>(size)));
    // The client takes an address and a hash where the engine gets an entry; the text between them
    // is left empty. The size is noted as unsigned, so -1 would read 18446744073709551615.
    return Forwarded("GetBlob", client_->GetBlob(entry.wsid, AnsiStr(), entry.wsblobhash, size, lanSource, lanText));
  }
  bool STDMETHODCALLTYPE GetSyncObjectPath(const Tyvo::SEntry& entry, AnsiStr& first, AnsiStr& second) override {
    first = AnsiStr(queryPath_.c_str());
    second = AnsiStr(queryBody_.c_str());
    Note("GetSyncObjectPath " + Text(entry.wsid));
    // Decided by the path alone, so SetFlagAnswer does not reach it, and an object list without a
    // path still answers false.
    return !queryPath_.empty();
  }
  HRESULT STDMETHODCALLTYPE ReadObjectSettings(const AnsiStr& verb, char kind, const AnsiStr& wsid,
                                               bool& handled) override {
    Note("ReadObjectSettings " + Text(verb) + " " + std::string(1, kind) + " " + Text(wsid));
    return Forwarded("ReadObjectSettings", client_->ReadObjectSettings(verb, kind, wsid, handled));
  }
  HRESULT STDMETHODCALLTYPE ExecuteVerb(const AnsiStr& verb, char kind, const AnsiStr& path) override {
    Note("ExecuteVerb " + Text(verb) + " " + std::string(1, kind) + " " + Text(path));
    return Forwarded("ExecuteVerb", client_->ExecuteVerb(verb, kind, path));
  }
  const AnsiStr& STDMETHODCALLTYPE ExpandText(AnsiStr& out, uint32_t number, const AnsiStr& first,
                                              const AnsiStr& second) override {
    Note("ExpandText " + Number(number) + " " + Text(first) + " " + Text(second));
    // The result goes through the caller's own text, and a reference to that text is returned. It
    // is valid as long as the caller's variable is, and the client's return value is not needed.
    client_->ExpandText(out, number, first, second);
    return out;
  }
  const AnsiStr& STDMETHODCALLTYPE ExpandRescueText(AnsiStr& out, const AnsiStr& first,
                                                    const AnsiStr& second) override {
    Note("ExpandRescueText " + Text(first) + " " + Text(second));
    client_->ExpandRescueText(out, first, second);
    return out;
  }
  // Noted with the texts, the workspace id, the predicate update and the register flag; the client
  // gets the operand's key set by SetObjectKey.
  HRESULT STDMETHODCALLTYPE EnterFS(uint32_t operation, CX::CurrentOperationFS* record, const AnsiStr& first,
                                    const AnsiStr& second, const AnsiStr& wsid, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType,
                                    bool registerFlag) override {
    // The texts stand in brackets because they may be empty or hold spaces: an empty first text
    // shows as "[]". Mask and values are decimal here but hexadecimal in EnterWS, so a mask of 26
    // reads "26" here and "0000001A" there.
    Note("EnterFS " + Number(operation) + " [" + Text(first) + "] [" + Text(second) + "] [" + Text(wsid) + "] " +
         Number(update.mask) + "/" + Number(update.values) + " [" + Text(displayName) + "] [" + Text(documentType) +
         "] " + Number(registerFlag));
    return Forwarded("EnterFS", client_->EnterFS(operation, record, first, second, objectKey_, wsid, update,
                                                 displayName, documentType, registerFlag));
  }
  // Noted with the kind, the texts, the WSID and the predicate update (hexadecimal mask/bits).
  HRESULT STDMETHODCALLTYPE EnterWS(uint32_t kind, CX::CurrentOperationWS* record, const AnsiStr& first,
                                    const AnsiStr& second, const AnsiStr& wsid, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType,
                                    bool registerFlag) override {
    Note("EnterWS " + Number(kind) + " " + Text(wsid) + " [" + Text(first) + "] [" + Text(second) + "] " +
         Hex(update.mask) + "/" + Hex(update.values) + " " + Number(registerFlag));
    // The client gets an empty object key here, where EnterFS passes objectKey_. The display name
    // and document type are passed on but are not in the noted line, so check them at the client.
    return Forwarded("EnterWS", client_->EnterWS(kind, record, first, second, AnsiStr(), wsid, update, displayName,
                                                 documentType, registerFlag));
  }
  HRESULT STDMETHODCALLTYPE LeaveFS(HRESULT result, CX::CurrentOperationFS* record, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool drop) override {
    // The result is noted as an unsigned decimal, so E_FAIL (80004005 in hexadecimal) reads
    // 2147500037. LeaveWS notes the same result as "80004005".
    Note("LeaveFS " + Number(static_cast<uint32_t>(result)) + " " + Number(update.mask) + "/" +
         Number(update.values) + " [" + Text(displayName) + "] [" + Text(documentType) + "] " + Number(drop));
    return Forwarded("LeaveFS", client_->LeaveFS(result, record, update, displayName, documentType, drop));
  }
  HRESULT STDMETHODCALLTYPE LeaveWS(HRESULT result, CX::CurrentOperationWS* record, const CX::ObjPredicateUpdate& update,
                                    const AnsiStr& displayName, const AnsiStr& documentType, bool drop) override {
    Note("LeaveWS " + Hex(static_cast<uint32_t>(result)) + " " + Hex(update.mask) + "/" + Hex(update.values) + " " +
         Number(drop));
    return Forwarded("LeaveWS", client_->LeaveWS(result, record, update, displayName, documentType, drop));
  }
  HRESULT STDMETHODCALLTYPE NotifyCount(uint32_t list, int32_t first, int32_t second, bool flag) override {
    // The two counts are signed and may be negative; std::to_string keeps -1 as "-1", where Number
    // would wrap it.
    Note("NotifyCount " + Number(list) + " " + std::to_string(first) + " " + std::to_string(second) + " " +
         Number(flag));
    return Forwarded("NotifyCount", client_->NotifyCount(list, first, second, flag));
  }
  HRESULT STDMETHODCALLTYPE NotifyText(uint32_t list, const AnsiStr& text) override {
    Note("NotifyText " + Number(list) + " " + Text(text));
    return Forwarded("NotifyText", client_->NotifyText(list, text));
  }
  HRESULT STDMETHODCALLTYPE NotifyRoot(uint32_t flags, const AnsiStr& text) override {
    Note("NotifyRoot " + Number(flags) + " " + Text(text));
    return Forwarded("NotifyRoot", client_->NotifyRoot(flags, text));
  }
  HRESULT STDMETHODCALLTYPE NotifyServerWarnings(const AnsiStr& cleanPoint, const AnsiStr& warningId,
                                                 const AnsiStr& warning) override {
    Note("NotifyServerWarnings " + Text(cleanPoint) + " " + Text(warningId) + " " + Text(warning));
    return Forwarded("NotifyServerWarnings", client_->NotifyServerWarnings(cleanPoint, warningId, warning));
  }
  HRESULT STDMETHODCALLTYPE SignalState(uint32_t state, const AnsiStr& note) override {
    Note("SignalState " + Number(state) + " " + Text(note));
    return Forwarded("SignalState", client_->SignalState(state, note));
  }
  HRESULT STDMETHODCALLTYPE SignalOffline(uint32_t uploads, uint32_t downloads) override {
    Note("SignalOffline " + Number(uploads) + " " + Number(downloads));
    return Forwarded("SignalOffline", client_->SignalOffline(uploads, downloads));
  }
  HRESULT STDMETHODCALLTYPE PersistRedBlue(int32_t workable, int32_t blocked, int32_t todo, int32_t load,
                                           int32_t move) override {
    Note("PersistRedBlue " + std::to_string(workable) + " " + std::to_string(blocked) + " " + std::to_string(todo) +
         " " + std::to_string(load) + " " + std::to_string(move));
    return Forwarded("PersistRedBlue", client_->PersistRedBlue(workable, blocked, todo, load, move));
  }
  HRESULT STDMETHODCALLTYPE ReportChanged(const AnsiStr& path) override {
    Note("ReportChanged " + Text(path));
    return Forwarded("ReportChanged", client_->ReportChanged(path));
  }
  HRESULT STDMETHODCALLTYPE ReportName(const AnsiStr& name) override {
    Note("ReportName " + Text(name));
    return Forwarded("ReportName", client_->ReportName(name));
  }
  bool STDMETHODCALLTYPE ReportShutdown() override {
    Note("ReportShutdown");
    // The client alone decides. Neither a scripted failure nor SetFlagAnswer changes this answer;
    // the same is true of StopRequested.
    return client_->ReportShutdown();
  }
  void STDMETHODCALLTYPE ReportPerf() override { Note("ReportPerf"); }
  HRESULT STDMETHODCALLTYPE SHNotify(const AnsiStr& text, MonTransaction* tx) override {
    Note("SHNotify " + Text(text));
    // An empty text ends here with S_FALSE, which still counts as success. The client is not
    // asked, and a failure scripted for "SHNotify" stays pending for the next call with a text.
    if (text.GetLen() == 0) return S_FALSE;
    return Forwarded("SHNotify", client_->SHNotify(text, tx));
  }
  HRESULT STDMETHODCALLTYPE SHInformation(const AnsiStr& text) override {
    Note("SHInformation " + Text(text));
    // The hook runs on the calling thread before the client hears of the line, and for an empty
    // text too. The store operation waits until it returns, so changes it makes to files are in
    // place when the operation goes on.
    if (informationHook_) informationHook_(Text(text));
    if (text.GetLen() == 0) return S_FALSE;
    return Forwarded("SHInformation", client_->SHInformation(text));
  }
  bool STDMETHODCALLTYPE StopRequested() override {
    Note("StopRequested");
    return client_->StopRequested();
  }
  // The store-site text requests as the engine makes them: a map of their own for the response
  // values, released after the call, from which the error text, the status and a GET's response
  // headers are taken.
  HRESULT STDMETHODCALLTYPE HttpGetText(MonTransaction*, AnsiStr& error, const AnsiStr& url, AnsiStr& response,
                                        KVMap& responseHeaders, LONG& status) override {
    Note("HttpGetText " + Text(url));
    // Without an IHttpSync, neither given nor offered by the client, the call is noted and
    // refused, and the output parameters keep their old values.
    if (http_ == nullptr) return E_NOINTERFACE;
    KVMap values;
    const HRESULT hr = http_->HttpGet(url, response, values);
    // Read whatever the result was, because the error text and the status matter most for a failed
    // request.
    Tyvo::ReadHttpValues(values, error, status, &responseHeaders);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE HttpPutText(MonTransaction*, AnsiStr& error, const AnsiStr& url, const AnsiStr& contentType,
                                        const AnsiStr& body, AnsiStr& response, LONG& status) override {
    Note("HttpPutText " + Text(url) + " " + Text(contentType) + " " + Text(body));
    if (http_ == nullptr) return E_NOINTERFACE;
    KVMap values;
    // The body and the content type change places: HttpSend takes the body first. Both are texts,
    // so the compiler would accept a mix-up.
    const HRESULT hr = http_->HttpSend(url, body, contentType, response, values);
    Tyvo::ReadHttpValues(values, error, status, nullptr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE HttpPostData(MonTransaction*, AnsiStr& error, const AnsiStr& url,
                                         const AnsiStr& contentType, const AnsiStr& body, AnsiStr& response,
                                         LONG& status, bool ignoreConflict, bool compress) override {
    Note("HttpPostData " + Text(url) + " " + Text(contentType) + " " + Text(body));
    if (http_ == nullptr) return E_NOINTERFACE;
    Blob buffer;
    // An empty body leaves the buffer uncreated, so Create is not called with a length of zero.
    if (body.GetLen() != 0) buffer.Create(body.GetStr(), body.GetLen());
    KVMap values;
    // HttpPostBuffer has no parameter for the content type, so it travels in the value map, which
    // thereby carries a request value as well as the response values. An empty type adds no key.
    if (contentType.GetLen() != 0) values.Set(AnsiStr("contentType"), QivGuiBase::Val(contentType));
    // The two flags change places: this method receives ignoreConflict before compress, while
    // HttpPostBuffer takes the compression flag first. Both are bool, so a swap would compile and
    // go unnoticed.
    const HRESULT hr = http_->HttpPostBuffer(url, buffer, compress, ignoreConflict, response, values);
    Tyvo::ReadHttpValues(values, error, status, nullptr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE HttpDelete(MonTransaction*, AnsiStr& error, const AnsiStr& url, const AnsiStr& parent,
                                       AnsiStr& response, LONG& status) override {
    Note("HttpDelete " + Text(url) + " " + Text(parent));
    if (http_ == nullptr) return E_NOINTERFACE;
    KVMap values;
    // The unshare flag is always true, as this method has no parameter for it; a RecordingHttpSync
    // therefore notes "1" after the address.
    const HRESULT hr = http_->HttpDelete(url, true, parent, response, values);
    Tyvo::ReadHttpValues(values, error, status, nullptr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE HttpGetBlob(MonTransaction* tx, AnsiStr& error, const AnsiStr& url,
                                        const KVMap& requestHeaders, KVMap& responseHeaders, LONG& status,
                                        const AnsiStr& itemKey, uint64_t expectedSize, const AnsiStr& hash,
                                        uint64_t blobTime, AnsiStr& contentDate, AnsiStr& lastChanged,
                                        bool contentDateMode, uint64_t localId, AnsiStr& path,
                                        Tyvo::ISyncRunning* running, CX::CurrentOperationWS* record) override {
    Note("HttpGetBlob " + Text(url));
    if (http_ == nullptr) return E_NOINTERFACE;
    // The transfer has another name on the other side: a failure is scripted as "HttpDownload" on
    // the RecordingHttpSync, not as "HttpGetBlob". The error text and the transaction also change
    // places.
    return http_->HttpDownload(error, tx, url, requestHeaders, responseHeaders, status, itemKey, expectedSize, hash,
                               blobTime, contentDate, lastChanged, contentDateMode, localId, path, running, record);
  }
  HRESULT STDMETHODCALLTYPE HttpPutFile(MonTransaction* tx, AnsiStr& error, AnsiStr& notice, const AnsiStr& url,
                                        KVMap& requestHeaders, KVMap& responseHeaders, LONG& status,
                                        const AnsiStr& itemKey, AnsiStr& hash, AnsiStr& changedAt,
                                        AnsiStr& contentDate, const AnsiStr& modifiedAt, const AnsiStr& path,
                                        const AnsiStr& unused, const AnsiStr& documentPath,
                                        Tyvo::ISyncRunning* running, CX::CurrentOperationWS* record) override {
    Note("HttpPutFile " + Text(url));
    if (http_ == nullptr) return E_NOINTERFACE;
    return http_->HttpPutFile(error, notice, tx, url, requestHeaders, responseHeaders, status, itemKey, hash,
                              changedAt, contentDate, modifiedAt, path, unused, documentPath, running, record);
  }
  // The key service's stand-in (the client's would reach a key server): the target becomes a copy
  // of the source; a scripted failure answers with the error text "<call> refused". SetSendPlain: the flag
  // says the source is to be sent as it is.
  HRESULT STDMETHODCALLTYPE Encrypt(MonTransaction*, AnsiStr& error, const AnsiStr& wsid, const AnsiStr& source,
                                    const AnsiStr& target, bool& flag) override {
    Note("Encrypt " + Text(wsid) + " " + Text(source) + " " + Text(target));
    // Set before the copy and on failure too. The copy is made even when the flag is true, so the
    // target exists either way.
    flag = sendPlain_;
    return StandInCopy("Encrypt", error, source, target);
  }
  HRESULT STDMETHODCALLTYPE Decrypt(MonTransaction*, AnsiStr& error, AnsiStr& warning, const AnsiStr& wsid,
                                    const AnsiStr& source, const AnsiStr& target) override {
    Note("Decrypt " + Text(wsid) + " " + Text(source) + " " + Text(target));
    // The warning is given along with success as well as failure; it does not change the result.
    warning = AnsiStr(decryptWarning_.c_str());
    return StandInCopy("Decrypt", error, source, target);
  }
  void SetSendPlain(bool plain) { sendPlain_ = plain; }
  // Called with every information line as it comes, so that a test can act at that moment of a store
  // operation (as a user working beside it would).
  void OnInformation(std::function<void(const std::string&)> hook) { informationHook_ = std::move(hook); }
  void SetDecryptWarning(const std::string& warning) { decryptWarning_ = warning; }
  HRESULT STDMETHODCALLTYPE CreateFSStore(Tyvo::IFSStore** store, uint32_t value) override {
    Note("CreateFSStore " + Number(value));
    if (store == nullptr) return E_POINTER;
    *store = nullptr;
    // The engine passes itself as the site of the new store, so the store's calls come back to
    // this record. The pointer was cleared before, so it is null when the client fails without
    // setting it.
    return client_->CreateFSStore(store, this, value);
  }
  HRESULT STDMETHODCALLTYPE CreateWSStore(Tyvo::IWSStore** store, uint32_t value) override {
    Note("CreateWSStore " + Number(value));
    if (store == nullptr) return E_POINTER;
    *store = nullptr;
    return client_->CreateWSStore(store, this, value);
  }
  HRESULT STDMETHODCALLTYPE CreateDbStore(Tyvo::IDBStore** store) override {
    if (store != nullptr) *store = nullptr;
    Note("CreateDbStore");
    const HRESULT hr = TakeFailure("CreateDbStore");
    // There is no database store to hand out, so even an unscripted call fails. A test can choose
    // the code with a scripted failure, but cannot make the call succeed.
    return FAILED(hr) ? hr : E_NOTIMPL;
  }

  // ---- ISyncSystem ----
  HRESULT STDMETHODCALLTYPE CreateDatabase(MonTransaction*, Tyvo::IDBStore*) override {
    return Plain("CreateDatabase");
  }
  HRESULT STDMETHODCALLTYPE RemoveDatabase(MonTransaction*, Tyvo::IDBStore*) override {
    return Plain("RemoveDatabase");
  }
  HRESULT STDMETHODCALLTYPE ReconnectWS(MonTransaction*, Tyvo::IWSStore*, AnsiStr& text, Tyvo::TextList&,
                                        Tyvo::TextList&, bool& nuking) override {
    text = AnsiStr();
    nuking = false;
    return Plain("ReconnectWS");
  }
  HRESULT STDMETHODCALLTYPE ScanChanges(MonTransaction*, KroBase::Timer&, Tyvo::TextList&, uint64_t& latest) override {
    latest = 0;
    return Plain("ScanChanges");
  }
  HRESULT STDMETHODCALLTYPE EvaluateChanges(Tyvo::IWSStore*, Tyvo::AllModifiedObjects&) override {
    return Plain("EvaluateChanges");
  }
  HRESULT STDMETHODCALLTYPE InvalidateSubscription() override { return Plain("InvalidateSubscription"); }
  HRESULT STDMETHODCALLTYPE SubscribeObject(const AnsiStr& wsid) override {
    return Plain("SubscribeObject " + Text(wsid));
  }
  HRESULT STDMETHODCALLTYPE DropSubscription(MonTransaction*, Tyvo::IWSStore*) override {
    return Plain("DropSubscription");
  }
  HRESULT STDMETHODCALLTYPE DisableStateTree(Tyvo::IDBStore*) override { return Plain("DisableStateTree"); }
  HRESULT STDMETHODCALLTYPE RebuildStateTree(Tyvo::IDBStore*, Tyvo::IFSStore*) override {
    return Plain("RebuildStateTree");
  }
  HRESULT STDMETHODCALLTYPE ApplyStateTree(Tyvo::IDBStore*, Tyvo::IFSStore*) override {
    return Plain("ApplyStateTree");
  }
  HRESULT STDMETHODCALLTYPE MergeStateTree(Tyvo::IDBStore*, Tyvo::IFSStore*, const Tyvo::StateTreeBatch&) override {
    return Plain("MergeStateTree");
  }

  void SetOfflineState(uint32_t state) { offlineState_ = state; }
  // The root's path limits GetMaxPath and GetMinTail answer (259 and 12 until set).
  void SetPathLimits(uint32_t maxPath, uint32_t minTail) {
    maxPath_ = maxPath;
    minTail_ = minTail;
  }
  // What a question of the engine that answers false by default (IsUntracked, IsUserRoot,
  // IsObjectRoot, GetSyncObject...) answers from now on.
  void SetFlagAnswer(const std::string& name, bool value) {
    // An existing answer is replaced, so each name has one entry. Flag takes the first match, and
    // a second entry for the same name would never be reached.
    for (auto& [flag, answer] : flagAnswers_)
      if (flag == name) {
        answer = value;
        return;
      }
    flagAnswers_.emplace_back(name, value);
  }
  // The operand key EnterFS hands the client (the real engine's is the root's "objs" key of the WSID).
  void SetObjectKey(const AnsiStr& key) { objectKey_ = key; }
  // What the root-context questions answer: an object root, its format text, its role query (with
  // its ampersand).
  void SetObjectRoot(bool objectRoot) { objectRoot_ = objectRoot; }
  void SetSyncObjectText(const std::string& text) { syncObjectText_ = text; }
  void SetRoleQuery(const std::string& text) { roleQuery_ = text; }
  // The limit and page size that GetProgressRange gives in place of the client's.
  void SetProgressRange(int32_t low, int32_t high) {
    // From here on the range stays in force; no setter returns to the client's numbers.
    rangeSet_ = true;
    rangeLow_ = low;
    rangeHigh_ = high;
  }
  // The query root's path and object list (an empty path: no query root).
  void SetSyncObjectPath(const std::string& path, const std::string& body) {
    queryPath_ = path;
    queryBody_ = body;
  }
  // The object root's id and name that GetSyncObject gives (it answers true once SetFlagAnswer says so).
  void SetSyncObject(const std::string& id, const std::string& name) {
    syncObjectId_ = id;
    syncObjectName_ = name;
  }
  LONG RefCount() const { return GetRefCount(); }

 private:
  // A recorded call that answers its scripted failure or S_OK.
  HRESULT Plain(const std::string& line) {
    Note(line);
    // The name is the line up to its first space, so "ForcePin C:/a b" looks for a failure of
    // "ForcePin". A line without a space is used whole, since substr accepts npos as its length.
    return TakeFailure(line.substr(0, line.find(' ')));
  }
  // The name is compared exactly and has to be spelled as in SetFlagAnswer; an unknown name
  // quietly answers false.
  bool Flag(const std::string& name) {
    Note(name);
    for (const auto& [flag, value] : flagAnswers_)
      if (flag == name) return value;
    return false;
  }
  HRESULT StandInCopy(const std::string& name, AnsiStr& error, const AnsiStr& source, const AnsiStr& target) {
    // Taken before the copy, so a scripted failure leaves no target file behind, unlike Forwarded,
    // where the client has already acted. The error text names the call, for example "Encrypt
    // refused".
    const HRESULT scripted = TakeFailure(name);
    if (FAILED(scripted)) {
      error = AnsiStr((name + " refused").c_str());
      return scripted;
    }
    // FALSE allows an existing target to be overwritten. If the copy itself fails, the system's
    // code is returned and the error text stays as the caller passed it.
    if (!CopyFileW(QivGuiBase::WideStr(source).GetStr(), QivGuiBase::WideStr(target).GetStr(), FALSE))
      return HRESULT_FROM_WIN32(GetLastError());
    return S_OK;
  }
  // The client's answer unless a failure was scripted.
  HRESULT Forwarded(const std::string& name, HRESULT answer) {
    const HRESULT scripted = TakeFailure(name);
    return FAILED(scripted) ? scripted : answer;
  }

  Tyvo::IUserContextSync* client_;
  // Used for the requests but not owned: it equals ownHttp_ when the test gave an object,
  // otherwise it belongs to the client, and it is null when the client has no such interface.
  Tyvo::IHttpSync* http_;
  Tyvo::IHttpSync* ownHttp_ = nullptr;
  bool signalsStopped_ = true;
  uint32_t offlineState_ = 0;
  uint32_t maxPath_ = 259;
  uint32_t minTail_ = 12;
  AnsiStr objectKey_;
  bool objectRoot_ = false;
  std::string syncObjectText_;
  std::string roleQuery_;
  std::string syncObjectId_;
  std::string queryPath_;
  std::string queryBody_;
  bool rangeSet_ = false;
  int32_t rangeLow_ = 0;
  int32_t rangeHigh_ = 0;
  std::string syncObjectName_;
  uint64_t rootInformation_[5] = {};
  std::vector<std::pair<std::string, std::string>> fsidItems_;
  std::vector<std::pair<std::string, bool>> flagAnswers_;
  bool sendPlain_ = false;
  // Empty until a test sets it, hence the check before the call: calling an empty std::function
  // would throw.
  std::function<void(const std::string&)> informationHook_;
  std::string decryptWarning_;
};

}  // namespace cxtest
