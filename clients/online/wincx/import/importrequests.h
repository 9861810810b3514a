// The server requests of an import session: the two matchers (a PROPFIND on an item's path, a POST
// of a contact), the collection creator (MKCOL), the file uploader (PUT) and the metadata uploader
// (POST of JSON), each one object that is the request provider and the response processor of its
// request, and the URLs they are sent to.
//
// Each object starts with one reference, its creator's, and holds a reference to its session until
// it is destroyed, so that a session outlives every request still running. Its ResponseLeave, on
// the HTTP operation's thread, works under the session lock and continues the import.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/importitem.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The session's "urlargs" behind "vappquerystring=true", after "?" or "&"; the URL as it is
// without arguments.
QivGuiBase::AnsiStr AppendImportUrlArgs(const CommonImport& session, const QivGuiBase::AnsiStr& url);
// The base of the session's WebDAV address cut before its first "webdav/".
QivGuiBase::AnsiStr GetImportDavRoot(const CommonImport& session);
// Where an item is found, created and written (PROPFIND, MKCOL, PUT); the session's address
// without item.
QivGuiBase::AnsiStr GetImportItemUrl(const CommonImport& session, const ImportSourceItem* item);
// Where a contact is matched; the item's method path becomes "importconflict".
QivGuiBase::AnsiStr GetImportConflictUrl(const CommonImport& session, ImportSourceItem* item);
// Where an item's metadata goes, with the time-zone argument "tz=0" in place of any other.
QivGuiBase::AnsiStr GetImportMetadataUrl(const CommonImport& session, const ImportSourceItem* item);

// The one-line PROPFIND body of the matcher.
QivGuiBase::AnsiStr ImportPropFindBody();

// The part every import request shares: the session's reference, the item, the session's aborted
// flag as the request's cancel, and how an answer is recorded.
template <class Provider>
class ImportRequest : public IOPair<Provider, IOTextWriter> {
 public:
  ImportRequest(CommonImport* session, ImportSourceItem* item);
  ~ImportRequest() override;
  ImportRequest(const ImportRequest&) = delete;
  ImportRequest& operator=(const ImportRequest&) = delete;
  // Read without the session lock: the matcher gate may be waited at while it is held.
  bool IsCancelled() override { return session_->aborted.load(std::memory_order_acquire); }
  CommonImport* Session() const { return session_; }
  ImportSourceItem* Item() const { return item_; }
  const WellknownResponseHeaders& Answer() const { return IOTextWriter::responseHead; }

 protected:
  // Under the session lock: a failure of a session that has not failed yet becomes its result.
  void RecordResult(HRESULT code, const QivGuiBase::AnsiStr& message);
  // The session's failure answer, sent once, and its end.
  void FailImport();
  // The error the answer carries: the status text for an error status, else the server's detail.
  QivGuiBase::AnsiStr AnswerError() const;
  // The session's state code: negative once it has failed.
  HRESULT SessionState() const;
  // A line of the request's own header block.
  void AddHeader(const QivGuiBase::AnsiStr& line) { Provider::AddRequestHeader(line); }

  CommonImport* session_;
  ImportSourceItem* item_;
};

// A matcher: holds a slot of the session's matcher gate and, with an item, one of the outstanding
// matchers until its answer has been taken. A matcher released without its answer gives both back.
template <class Provider>
class ImportMatcher : public ImportRequest<Provider> {
 public:
  ImportMatcher(CommonImport* session, ImportSourceItem* item);
  ~ImportMatcher() override;

 protected:
  void ReleaseGate();
  // True when this was the last outstanding matcher.
  bool CountOut();

 private:
  bool holdsSlot_ = false;
  bool counted_ = false;
};

class ImportMatcherFilesys final : public ImportMatcher<IOTextReader> {
 public:
  // depth: 0 (the item itself) or 1 (a folder's content). May wait at the matcher gate.
  ImportMatcherFilesys(CommonImport* session, ImportSourceItem* item, int depth);
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;
  const std::vector<ImportMatch>& Matches() const { return matches_; }
  int Depth() const { return depth_; }

 private:
  // The multistatus's "response" elements into the match list; false when the body is no XML.
  bool ReadMultistatus();

  int depth_;
  std::vector<ImportMatch> matches_;
};

class ImportMatcherContact final : public ImportMatcher<IOFileReader> {
 public:
  // May wait at the matcher gate.
  ImportMatcherContact(CommonImport* session, ImportSourceItem* item);
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;
};

class ImportCollectionCreator final : public ImportRequest<IOTextReader> {
 public:
  ImportCollectionCreator(CommonImport* session, ImportSourceItem* item);
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;
};

// The uploads keep the lock token, the locked URL and the object address in the session, so that
// all requests of one session share them.
template <class Provider>
class ImportUploadRequest : public ImportRequest<Provider> {
 public:
  using ImportRequest<Provider>::ImportRequest;
  int GetImplicitLockMode() override;
  void SetLockToken(const QivGuiBase::AnsiStr& token) override { this->session_->SetLockToken(token); }
  QivGuiBase::AnsiStr GetLockToken() override { return this->session_->GetLockToken(); }
  void SetResourceUrl(const QivGuiBase::AnsiStr& url) override { this->session_->SetLockedUrl(url); }
  QivGuiBase::AnsiStr GetResourceUrl() override { return this->session_->GetLockedUrl(); }
  void SetObjectAddress(const QivGuiBase::AnsiStr& address) override { this->session_->SetObjectAddress(address); }
  QivGuiBase::AnsiStr GetObjectAddress() override { return this->session_->GetObjectAddress(); }
};

class ImportFileUploader final : public ImportUploadRequest<IOFileReader> {
 public:
  ImportFileUploader(CommonImport* session, ImportSourceItem* item);
  HRESULT ProvideData(LONG length, void* buffer) override;
  HRESULT PrepareContent(const MonTransaction* transaction) override;
  void OnProgress(int64_t done, int64_t total) override;
  void OnStatusText(const QivGuiBase::AnsiStr& text) override;
  bool AllowsChunkedUpload() override { return MayChunk(); }
  // Not for a PDF or converted content, which the server takes only whole.
  bool MayChunk() const;
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;
  HRESULT PreparationResult() const { return prepareResult_; }

 private:
  HRESULT prepareResult_ = S_OK;
  QivGuiBase::AnsiStr prepareMessage_;
};

class ImportMetadataUploader final : public ImportUploadRequest<IOTextReader> {
 public:
  ImportMetadataUploader(CommonImport* session, ImportSourceItem* item);
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;
};

}  // namespace CX
