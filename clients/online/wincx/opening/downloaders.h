// The two downloads of a document: its mail-merge data source into the entry's data-source file, and
// its content into the entry's working file. Each is the request provider and the response
// processor of one GET, and when the transfer has ended it finishes the file (decrypted, fields
// filled), records the outcome, tells the bulletin and the caller, and starts the next step of the
// chain its usecase names: another download, an upload, the document's tool, the printout tracking,
// a comparison or a mail merge.
//
// Each operation holds its own copy of the entry, taken when it is made; it lives from its dispatch
// until the HTTP operation lets it go after ResponseLeave, which runs on the operation's thread.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {
class FileOwnerKey;
}

namespace CX {

// The operation code of an IO operation, which steers the whole chain.
using Usecase = int32_t;
inline constexpr Usecase kUsecaseRead = 10;
inline constexpr Usecase kUsecaseDataThenRead = 11;
inline constexpr Usecase kUsecaseEdit = 20;
inline constexpr Usecase kUsecaseDataThenEdit = 21;
inline constexpr Usecase kUsecasePrint = 25;
inline constexpr Usecase kUsecaseUpload = 30;
inline constexpr Usecase kUsecaseUnlock = 60;
inline constexpr Usecase kUsecaseEncrypt = 70;
inline constexpr Usecase kUsecaseDecrypt = 80;
inline constexpr Usecase kUsecaseCompareFirst = 91;
inline constexpr Usecase kUsecaseCompareSecond = 92;
inline constexpr Usecase kUsecaseMergeOne = 100;
inline constexpr Usecase kUsecaseMergeSplit = 110;

// A dispatch without a context (TYPE_E_BADMODULEKIND).
inline constexpr HRESULT kNoDownloadContext = static_cast<HRESULT>(0x800288BDL);

// The identifier of the fields part that a download fills.
inline constexpr char kDownloadFieldsItem[] = "{4E8A9591-F074-446B-902F-511FF79C122F}";

class DataDownloader final : public IOPair<IOTextReader, IOFileWriter> {
 public:
  // kNoDownloadContext without a context; else what the GET of the data-source URL answered.
  static HRESULT Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                          const QivGuiBase::AnsiStr& callback, const Monitoring::MonTransaction& transaction,
                          Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace);

  DataDownloader(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context, const QivGuiBase::AnsiStr& callback,
                 Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace);
  ~DataDownloader() override;

  bool IsCancelled() override;
  HRESULT ResponseLeave(const Monitoring::MonTransaction* transaction, HRESULT status,
                        QivGuiBase::AnsiStr& message) override;

 private:
  IOOperation operation_;
  Usecase usecase_;
  DocEntry entry_;
  const CXCommon::FileOwnerKey* ownerKey_;
  IDownloadContext* context_;
  QivGuiBase::AnsiStr callback_;
  KroBase::WsContext workspace_;
};

class DocumentDownloader final : public IOPair<IOTextReader, IOFileWriter> {
 public:
  static HRESULT Dispatch(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                          const QivGuiBase::AnsiStr& callback, const QivGuiBase::AnsiStr& callerWindow,
                          const QivGuiBase::AnsiStr& callerId, const Monitoring::MonTransaction& transaction,
                          Usecase usecase, const DocEntry& entry, const KroBase::WsContext& workspace,
                          IUnknown* uiHost);

  DocumentDownloader(const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                     const QivGuiBase::AnsiStr& callback, const QivGuiBase::AnsiStr& callerWindow,
                     const QivGuiBase::AnsiStr& callerId, Usecase usecase, const DocEntry& entry,
                     const KroBase::WsContext& workspace, IUnknown* uiHost);
  ~DocumentDownloader() override;

  bool IsCancelled() override;
  void OnProgressStart(int64_t total) override;
  void OnProgress(int64_t done, int64_t total) override;
  void OnProgressEnd(int64_t total) override;
  HRESULT ResponseLeave(const Monitoring::MonTransaction* transaction, HRESULT status,
                        QivGuiBase::AnsiStr& message) override;

 private:
  // The file as the server sent it: decrypted, fields filled; the failure and warning texts.
  HRESULT FinishContent(const Monitoring::MonTransaction& transaction, HRESULT received,
                        QivGuiBase::AnsiStr& failure, QivGuiBase::AnsiStr& warning);
  HRESULT StartSecondDocument(const Monitoring::MonTransaction& transaction);

  IOOperation operation_;
  Usecase usecase_;
  DocEntry entry_;
  const CXCommon::FileOwnerKey* ownerKey_;
  IDownloadContext* context_;
  QivGuiBase::AnsiStr callback_;
  KroBase::WsContext workspace_;
  QivGuiBase::AnsiStr callerWindow_;
  QivGuiBase::AnsiStr callerId_;
  IUnknown* uiHost_;
};

// The reply of a document download: a "CB" object with the final result's members and the entry as
// "doc".
QivGuiBase::AnsiStr MakeDocumentResultText(const DocResult& result, const DocEntry& entry);
// The reply of a mail merge: a "CB" object with the result's members and, with a mail-merge record,
// its "mailmergeparams" and the letters' addresses joined by semicolons.
QivGuiBase::AnsiStr MakeMailMergeResultText(const DocResult& result, const DocEntry& entry);

// False while fewer letters are uploaded than the record holds; when all are, the bulletin (with a
// context) closes on "Uploaded" and the count.
bool AllLettersUploaded(const DocEntry& entry, IDownloadContext* context);
// Records an uploaded letter's address and moves the bulletin's meter on.
void LetterUploaded(DocEntry& entry, IDownloadContext* context, const QivGuiBase::AnsiStr& address);

// The printed download handed to the printout tracking: the printer chosen, the file moved into the
// tracking folder "track\dc" beside its ".meta", the tracking worker woken.
HRESULT TrackPrintout(DocEntry& entry, const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& message,
                      IDownloadContext* context);

}  // namespace CX
