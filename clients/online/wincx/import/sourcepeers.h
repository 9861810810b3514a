// What the preparation of import source items needs of other work: the mail reader, the mail
// converter's verbs, the conversion pool with its jobs, the scheduling of an item's conversion and
// the upload group a converted item joins. Until each is joined, its default traces
// "[CX][WAIT] <name>" and answers as a service that could not run (E_NOTIMPL, false); the Outlook
// question, the mail reader, the automatic-PDF question, the scheduling on the process's pool and
// the upload group's append are real.
#pragma once

#include <cstdint>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/import/importitem.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The facts of a mail that the mail converter's information verb reports.
struct MailInfo {
  QivGuiBase::AnsiStr messageClass;
  QivGuiBase::AnsiStr subject;
  datetime receivedAt{};
  QivGuiBase::AnsiStr attachments;
  uint32_t attachmentCount = 0;
};

enum class MailTarget { Mime, Calendar, Card };

// The result of a conversion job: its code, what it produced and of which kind, its message.
struct ConverterResult {
  enum Kind : uint32_t { kPdf = 0, kFolder = 1, kZip = 2 };
  HRESULT result = S_OK;
  QivGuiBase::AnsiStr path;
  uint32_t kind = kPdf;
  QivGuiBase::AnsiStr message;
};

// One conversion of the pool, reference counted; its holder releases it.
class ConversionPoolHandle {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;
  // Waits without a time limit for the job to start and, when it runs, to end; a copy of its result.
  virtual ConverterResult Wait() = 0;

 protected:
  virtual ~ConversionPoolHandle() = default;
};

class IImportSourcePeers {
 public:
  virtual ~IImportSourcePeers() = default;
  // Whether "Outlook.Application" is registered, with its server text and class identifier (both
  // optional): the process's one lookup.
  virtual bool IsOutlookInstalled(QivGuiBase::AnsiStr* server, GUID* classId);
  // The mail message file read directly into its metadata map (mailmetadata.h); a secure
  // attachment's content goes into a temporary file of the owner key while it is looked at.
  virtual HRESULT ReadMailMetadata(const QivGuiBase::AnsiStr& path, const QivGuiBase::AnsiStr& ownerKey,
                                   QivGuiBase::KVMap& metadata);
  // The mail converter's information verb, with the session's Outlook object (which it may create).
  virtual HRESULT GetMailInfo(const QivGuiBase::AnsiStr& path, IDispatch*& outlook, MailInfo& info);
  // The mail converted into a new file of the target's kind: its path, or the error text.
  virtual HRESULT ConvertMail(MailTarget target, const QivGuiBase::AnsiStr& path, IDispatch*& outlook,
                              QivGuiBase::AnsiStr& produced, QivGuiBase::AnsiStr& error);
  // Whether the file is an Office document whose PDF is made on its own.
  virtual bool IsAutoPdfFile(const QivGuiBase::AnsiStr& path, const QivGuiBase::AnsiStr& folder, bool noConversion,
                             bool encrypted, const QivGuiBase::Registry& workspaceKey);
  // Schedules the item's conversion, leaving its job (a reference) in the item when one runs.
  virtual HRESULT StartItemConversion(ImportSourceItem& item, Monitoring::MonTransaction& transaction,
                                      QivGuiBase::AnsiStr& error);
  // The pool lets the job go: a queued one never runs, a running one's result is discarded.
  virtual void CloseConversion(ConversionPoolHandle& job);
  // A converted item joins the upload group of the item it was made from.
  virtual void AppendToUploadGroup(ImportUploadGroup& group, ImportSourceItem& item);
};
// Null: the defaults.
void SetImportSourcePeers(IImportSourcePeers* peers);
IImportSourcePeers& GetImportSourcePeers();

}  // namespace CX
