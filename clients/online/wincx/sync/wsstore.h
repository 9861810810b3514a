// The workspace store: the server side of one sync root, which the engine obtains from the sync side
// and works on through IWSStore. It holds no connection: every request goes through the engine's
// store-site requests with the store's operation record, every announcement through the engine's
// EnterWS and LeaveWS, and the sync root goes offline through the engine. Calls on one store must
// not overlap: the record and the listing counter are unguarded.
//
// Addresses: service addresses start at the root's domain address, object addresses at the root
// collection's address with the object id in place of its last segment, content addresses at the
// server's DAV gateway. Object ids go into addresses with & ? # / % blanks, control bytes and bytes
// of 0x80 and above percent-encoded, so that an id cannot change the request.
//
// Answers: 404 (and 400 where the caller says so) is a race: S_FALSE, the race flag set and the
// error texts emptied; 401, 407 and 409 switch the root to "no credentials", 503 and 900 to "no
// connection" (unless the caller keeps it online), both E_ACCESSDENIED; any other failure keeps the
// request's result and texts.
//
// On an object root (a root bound to one server object) the writing operations announce nothing,
// send nothing and answer S_FALSE.
#pragma once

#include <cstdint>

#include "clients/online/wincx/base/syncoperation.h"
#include "clients/online/wincx/sync/cmisobjects.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivOssXml {
class CXmlDocument;
}

namespace CX {

// The trace tags' operation kinds of the store.
enum WSStoreKind : uint32_t {
  kWSKindRoot = 2,
  kWSKindContext = 3,
  kWSKindConfig = 4,
  kWSKindInclude = 5,
  kWSKindExclude = 6,
  kWSKindCreateDocument = 14,
  kWSKindCreateFolder = 15,
  kWSKindRemoveDocument = 16,
  kWSKindRemoveFolder = 17,
  kWSKindMoveDocument = 20,
  kWSKindMoveFolder = 21,
  kWSKindChildren = 22,
  kWSKindDownload = 25,
  kWSKindRenameDocument = 28,
  kWSKindRenameFolder = 29,
  kWSKindUpload = 30,
  kWSKindUserTags = 33,
};

class WSStore final : public Tyvo::IUBase<Tyvo::IWSStore> {
 public:
  // Holds a reference to the engine until it is destroyed.
  explicit WSStore(Tyvo::ISyncSystem* engine);
  ~WSStore() override;

  // ---- IWSStore, in slot order ----
  // rootContext: the root's domain address (with its slash), the service base; root: the known server
  // root, whose root collection address is the object base.
  HRESULT STDMETHODCALLTYPE Initialize(const QivGuiBase::AnsiStr& rootContext, const Tyvo::WSInformation& root) override;
  HRESULT STDMETHODCALLTYPE GetLastRed(int32_t& red, QivGuiBase::AnsiStr& text) override;
  HRESULT STDMETHODCALLTYPE Reconnect(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& user,
                                      const QivGuiBase::AnsiStr& userDisplayName, const Tyvo::WSInformation& root,
                                      Tyvo::WSInformation& newRoot, QivGuiBase::AnsiStr& text,
                                      Tyvo::TextList& inclusions, Tyvo::TextList& exclusions) override;
  HRESULT STDMETHODCALLTYPE RegisterDevice(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& dataLocation) override;
  HRESULT STDMETHODCALLTYPE SetOffline(Tyvo::MonTransaction* tx, const Tyvo::SEntry& entry, bool pinned,
                                       bool& unreachable) override;
  HRESULT STDMETHODCALLTYPE CreateChangeSubscription(Tyvo::MonTransaction* tx, QivGuiBase::AnsiStr& answer) override;
  HRESULT STDMETHODCALLTYPE GetChangedObjects(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& subscription,
                                              int64_t latestChange, const Tyvo::TextList& known,
                                              Tyvo::TextList& changed, Tyvo::TimeList& changedAt,
                                              uint64_t& requestSize) override;
  HRESULT STDMETHODCALLTYPE UpdateChangeSubscriptionObjects(Tyvo::MonTransaction* tx,
                                                            const QivGuiBase::AnsiStr& subscription,
                                                            int64_t& referenceTime, const Tyvo::TextList& wsids,
                                                            uint64_t& requestSize) override;
  HRESULT STDMETHODCALLTYPE DeleteChangeSubscription(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& request) override;
  // Does nothing.
  HRESULT STDMETHODCALLTYPE Reserved(Tyvo::MonTransaction* tx) override;
  HRESULT STDMETHODCALLTYPE CreateObject(Tyvo::MonTransaction* tx, const Tyvo::SEntry& parent, Tyvo::SEntry& child,
                                         const QivGuiBase::AnsiStr& fileText, const QivGuiBase::AnsiStr& secondText,
                                         bool& skip) override;
  HRESULT STDMETHODCALLTYPE Delete(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& parentWsid,
                                   const Tyvo::SEntry& entry, bool& unreachable) override;
  HRESULT STDMETHODCALLTYPE Move(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& sourceWsid, Tyvo::SEntry& entry,
                                 const QivGuiBase::AnsiStr& targetWsid, bool unshare, bool& unreachable) override;
  HRESULT STDMETHODCALLTYPE ListChildren(Tyvo::MonTransaction* tx, Tyvo::SEntry& folder,
                                         Tyvo::EntryList& children, bool& unreachable, bool& incomplete) override;
  HRESULT STDMETHODCALLTYPE Download(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& lanSource,
                                     const QivGuiBase::AnsiStr& lanText, QivGuiBase::AnsiStr& temporaryFile,
                                     Tyvo::SEntry& entry, bool& rescue, Tyvo::ISyncRunning* thread) override;
  HRESULT STDMETHODCALLTYPE Rename(Tyvo::MonTransaction* tx, Tyvo::SEntry& child, bool& skip) override;
  HRESULT STDMETHODCALLTYPE Upload(Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& file,
                                   const QivGuiBase::AnsiStr& secondFile, const QivGuiBase::AnsiStr& text,
                                   Tyvo::SEntry& entry, bool& rescue, Tyvo::ISyncRunning* thread) override;
  HRESULT STDMETHODCALLTYPE UpdateMetadata(Tyvo::MonTransaction* tx, Tyvo::SEntry& child, bool& skip) override;

  // ---- What the operations share ----
  // Announces the operation of the kind on the entry (flag: for a download, the LAN bit of the
  // predicates) and fires and traces its start; the engine's answer.
  HRESULT EnterOperation(uint32_t kind, Tyvo::MonTransaction* tx, const QivGuiBase::AnsiStr& name,
                         const Tyvo::SEntry& entry, bool flag);
  // The engine's report of the end: 0 on success, else the result.
  HRESULT LeaveOperation(HRESULT result);
  QivGuiBase::AnsiStr MakeServiceUrl(const QivGuiBase::AnsiStr& path);
  // tail: "children", "entry" or "query".
  QivGuiBase::AnsiStr MakeObjectUrl(const QivGuiBase::AnsiStr& objectId, const char* tail);
  QivGuiBase::AnsiStr MakeContentUrl(const QivGuiBase::AnsiStr& objectId, const QivGuiBase::AnsiStr& given);

  // The judgement of an answer whose text the caller does not parse, and of one that it parses as
  // XML into document; race is set on a race only.
  HRESULT CheckTextResponse(HRESULT result, LONG status, const QivGuiBase::AnsiStr& url, bool raceOn400,
                            uint64_t bytesSent, const QivGuiBase::AnsiStr& response, bool& race);
  HRESULT CheckXmlResponse(HRESULT result, LONG status, const QivGuiBase::AnsiStr& url, bool raceOn400,
                           uint64_t bytesSent, const QivGuiBase::AnsiStr& response,
                           QivOssXml::CXmlDocument* document, bool& race);
  HRESULT HandleHttpFailure(HRESULT result, LONG status, const QivGuiBase::AnsiStr& url, bool raceOn400,
                            bool keepOnline, bool& race);
  // The judgement of a transfer: a failure as HandleHttpFailure judges it; otherwise both time texts
  // must read as ISO 8601 times (the first, then the second), else MK_E_SYNTAX with the defect text
  // naming the one that did not. The server's warnings go to the engine in every case.
  HRESULT CheckContentResponse(HRESULT result, LONG status, const QivGuiBase::AnsiStr& url, bool raceOn400,
                               bool keepOnline, const QivGuiBase::AnsiStr& firstText, int64_t& firstStamp,
                               const QivGuiBase::AnsiStr& secondText, int64_t& secondStamp,
                               const QivGuiBase::KVMap& responseHeaders, bool& race);

  // The object as the server side of the entry: S_OK, or MK_E_SYNTAX for a malformed time (the entry
  // may be changed in part then).
  HRESULT ApplyObject(Tyvo::SEntry& entry, const CmisObject& object);
  // Traces the entry's server times and name when its change times disagree.
  void TraceComplex(const Tyvo::SEntry& entry);

  CurrentOperationWS& GetOperation() { return operation_; }
  uint32_t GetListingCounter() const { return listingCounter_; }
  const QivGuiBase::AnsiStr& GetServiceBase() const { return serviceBase_; }
  const QivGuiBase::AnsiStr& GetObjectBase() const { return objectBase_; }
  // The content type of the store's JSON requests.
  const QivGuiBase::AnsiStr& GetJsonContentType() const { return jsonContentType_; }

 private:
  // The current kind's trace tag.
  const char* Tag() const;
  void TraceLine(const QivGuiBase::AnsiStr& text);
  void AddBytes(uint64_t bytes);
  // The user tags sent beside those the entry took from the answer.
  void TraceUserTags(const QivGuiBase::AnsiStr& sent, const Tyvo::SEntry& entry);

  Tyvo::ISyncSystem* engine_;
  CurrentOperationWS operation_;
  uint32_t listingCounter_ = 0;
  QivGuiBase::AnsiStr serviceBase_;
  QivGuiBase::AnsiStr objectBase_;
  const QivGuiBase::AnsiStr jsonContentType_;
  const QivGuiBase::AnsiStr aspectArgument_;
};

// Empties the record's three error texts.
void ClearErrorTexts(CurrentOperation& operation);
// The response header's value as text: the exact key first, then each key without regard to case; a
// value that is not a text counts as empty.
QivGuiBase::AnsiStr GetResponseHeader(const QivGuiBase::KVMap& headers, const char* name);

}  // namespace CX
