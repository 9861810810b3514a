// The upload of a document's content with a PUT: the saved work of an edited document (usecase 30),
// the re-encrypted or decrypted content after a download (70, 80) and the letters of a mail merge
// (100, 110). One object is the request provider (the file sent, optionally through the content
// cipher) and the response processor (the answer as text) of one HTTP operation. Around the transfer
// it prepares the file to send, encrypts it for an encrypted room, and at the end records the save,
// tells the browser extensions and the shell extension, reports a conflict, rescues the local copy of
// a document the server has lost, and starts the next letter of a mail merge.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/downloaders.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

struct IHttpSync;
struct ICrypt;

// What the field update after the PUT needs.
struct DocumentPutRequest {
  QivGuiBase::AnsiStr path;
  KroBase::WsContext workspace;
  QivGuiBase::Registry workspaceKey;
  QivGuiBase::AnsiStr wsidHead;
  QivGuiBase::AnsiStr timeZone;
  QivGuiBase::AnsiStr lockToken;
  IHttpSync* sync = nullptr;
  QivGuiBase::Array<QivGuiBase::Val> changedFields;
};

// What an upload calls of other work of the client: the user context's content encryption and the
// field update of a document with set fields. The defaults are the user context's encryption and
// the document's field update (DocumentMetadata); tests put recording stand-ins in their place.
class IUploadPeers {
 public:
  virtual ~IUploadPeers() = default;
  // Encrypts input into output for the object; notApplicable: the room does not encrypt.
  // crypt: the user context of the upload; null fails (no context, nothing encrypted).
  virtual HRESULT EncryptFile(ICrypt* crypt, const Monitoring::MonTransaction& transaction,
                              const QivGuiBase::AnsiStr& objectHead,
                              const QivGuiBase::AnsiStr& input, const QivGuiBase::AnsiStr& output,
                              QivGuiBase::AnsiStr& failure, bool& notApplicable);
  // Sends the changed fields; a last-changed stamp it gets back replaces the PUT's.
  virtual HRESULT UpdateFields(const Monitoring::MonTransaction* transaction, const DocumentPutRequest& request,
                               QivGuiBase::AnsiStr& lastChanged);
};
// Null puts the defaults back.
void SetUploadPeers(IUploadPeers* peers);
IUploadPeers& GetUploadPeers();

class DocumentUploader final : public IOPair<IOFileReader, IOTextWriter> {
 public:
  // kNoDownloadContext without a context; S_OK, nothing sent, when the preparation failed (it is
  // recorded); else what the PUT answered.
  static HRESULT Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                          const QivGuiBase::AnsiStr& callback, const QivGuiBase::AnsiStr& callerWindow,
                          const QivGuiBase::AnsiStr& callerId, const QivGuiBase::KVMap& fieldMap,
                          const Monitoring::MonTransaction& transaction, Usecase usecase, const DocEntry& entry,
                          const KroBase::WsContext& workspace);

  DocumentUploader(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                   const QivGuiBase::AnsiStr& callback, const QivGuiBase::AnsiStr& callerWindow,
                   const QivGuiBase::AnsiStr& callerId, const QivGuiBase::KVMap& fieldMap, Usecase usecase,
                   const DocEntry& entry, const KroBase::WsContext& workspace,
                   const Monitoring::MonTransaction& transaction);
  ~DocumentUploader() override;

  bool IsReady() const { return ready_; }

  bool IsCancelled() override { return false; }
  HRESULT PrepareRequest() override;
  HRESULT CompleteRequest(const MonTransaction* transaction) override;
  HRESULT PrepareContent(const MonTransaction* transaction) override;
  void OnProgress(int64_t done, int64_t total) override;
  void OnProgressDetail(int64_t done, int64_t total) override;
  void OnSent(int64_t total) override;
  bool AllowsChunkedUpload() override;
  void SetLockToken(const QivGuiBase::AnsiStr& token) override;
  QivGuiBase::AnsiStr GetLockToken() override;
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT status, QivGuiBase::AnsiStr& message) override;

 private:
  void Prepare(const Monitoring::MonTransaction& transaction, const QivGuiBase::KVMap& fieldMap);

  IOOperation operation_;
  Usecase usecase_;
  DocEntry entry_;
  const CXCommon::FileOwnerKey* ownerKey_;
  IDownloadContext* context_;
  QivGuiBase::AnsiStr callback_;
  KroBase::WsContext workspace_;
  QivGuiBase::AnsiStr callerWindow_;
  QivGuiBase::AnsiStr callerId_;
  datetime contentTime_{};
  bool ready_ = false;
  HRESULT encryptionResult_ = S_OK;
  QivGuiBase::AnsiStr encryptionMessage_;
  bool companionEncrypted_ = false;
  DocumentPutRequest putRequest_;
};


// The transfer file (or the PDF companion's) of the entry, made when missing; false on failure.
bool EnsureUploadFile(DocEntry& entry, const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& message,
                      HRESULT& result, QivGuiBase::AnsiStr& uploadFile);
// The entry's URL, or the URI its PDF upload path names; empty when that cannot be made.
QivGuiBase::AnsiStr GetUploadUrl(const DocEntry& entry);
// The URL's "TZ" argument (any case), else the machine's time-zone bias in minutes.
QivGuiBase::AnsiStr GetTimeZoneText(const DocEntry& entry);
// Whether a PDF companion of this upload is still to come, so the attribute event waits for it.
bool AwaitsPdfCompanion(const DocEntry& entry, const QivGuiBase::Registry& workspaceKey);

struct OfficeAddInState {
  QivGuiBase::AnsiStr server;
  bool registered = false;
  bool loaded = false;
};
// The add-in of an Office host (3 Word, 4 Excel, 5 PowerPoint, 6 Visio); nothing for another host.
OfficeAddInState GetOfficeAddInState(int host);
// The attribute event of a changed document.
QivGuiBase::AnsiStr FormatAttrChangedEvent(const QivGuiBase::AnsiStr& root, const QivGuiBase::AnsiStr& path,
                                           const QivGuiBase::AnsiStr& display);

}  // namespace CX
