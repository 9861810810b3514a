// What an upload sends: a stable copy of the work file (the transfer file), the PDF companion or a ZIP
// archive of a project folder. Each preparation reports whether the upload may go on, its HRESULT, a
// message for the user and the local modification time of the content it captured (which the upload
// records as the save when it succeeds).
//
// The copy is taken so that the tool may go on writing while the upload runs; a work file whose size
// changes while it is copied is not sent, and the next round of the supervision tries again. The
// content id of a chunked upload (the SHA-1 of what is sent) can be worked out beside the copy, from
// the work file, which saves the upload a pass over the whole file after it.
#pragma once

#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/transfers/filecontent.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class DocEntry;

// The work file grew or shrank while it was copied.
#ifndef STG_E_SHAREVIOLATION
#define STG_E_SHAREVIOLATION static_cast<HRESULT>(0x80030020L)
#endif

// The conversion of an upload file into its PDF companion, done by other work of the client. The
// default traces "[CX][WAIT] ConversionParams::Convert [<file>]" and fails with E_NOTIMPL.
struct UploadConversion {
  QivGuiBase::AnsiStr file;
  bool encrypted = false;
  bool encryptedV2 = false;
  QivGuiBase::Registry workspaceKey;
  bool notPdf = false;
  QivGuiBase::AnsiStr purpose;
  ICrypt* crypt = nullptr;
  const Monitoring::MonTransaction* transaction = nullptr;
  QivGuiBase::AnsiStr wsidHead;
};
class IUploadConversion {
 public:
  virtual ~IUploadConversion() = default;
  // The converted file (empty when none) and the result; 1 when nothing was converted.
  virtual HRESULT Convert(const UploadConversion& parameters, QivGuiBase::AnsiStr& converted) = 0;
};
// Null puts the waiting default back.
void SetUploadConversion(IUploadConversion* conversion);
IUploadConversion& GetUploadConversion();

// The hands-off wait: "UPLOAD_handsoffseconds" (else defaultSeconds) of 1 to 5 waits until the work has
// been quiet that long since its local modification time; a larger value is refused (traced).
void PrepareCopy(const DocEntry& entry, const datetime& modification, DWORD defaultSeconds);

// The content id of the copy and the copy's stamp when the id was taken.
struct KnownContentId {
  QivGuiBase::AnsiStr id;
  FileStamp stamp;
};

// The work file copied to target; modification is its local time. With known, the work file's
// content id is worked out on a thread of its own while the copy is made, and given there when the
// work file was not written meanwhile and the copy stayed as it was made (empty otherwise).
bool PrepareUpload(DocEntry& entry, const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& message,
                   HRESULT& result, const QivGuiBase::AnsiStr& target, datetime& modification,
                   KnownContentId* known = nullptr);

// A mail-merge main document (Word types, data source not kept) saved by Word without its data
// source; 0 for any other document.
HRESULT PrepareTransferFile(DocEntry& entry, QivGuiBase::AnsiStr& message);

// The PDF companion into uploadFile (the transfer file when empty); encrypted tells whether it is
// already encrypted.
bool PrepareUploadPDF(DocEntry& entry, const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& message,
                      HRESULT& result, QivGuiBase::AnsiStr& uploadFile, ICrypt* crypt, bool& encrypted);

// A packed project into the archive target, the tracking state (when not empty) added as
// ".tracking.json"; any other entry as PrepareUpload.
bool PrepareUploadProject(DocEntry& entry, const Monitoring::MonTransaction& transaction,
                          QivGuiBase::AnsiStr& message, HRESULT& result, const QivGuiBase::AnsiStr& target,
                          const QivGuiBase::KVMap& tracking, datetime& modification);

}  // namespace CX
