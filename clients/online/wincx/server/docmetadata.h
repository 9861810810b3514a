// The changed-fields call of an upload: the fields the user changed inside a local Office document
// go, as the input of one fixed server action, to the server's DAV call endpoint under the write
// lock's token; the answer may carry the object's last-change mark.
#pragma once

#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The server action that writes an object's fields.
inline constexpr const char kSetFieldsAction[] = "QOZ.1.1001.1.185149";

class DocumentMetadata {
 public:
  // timeZone: the bias in minutes as signed decimal (empty: none sent); lockToken as the server sent
  // it (empty: none held); http may be null.
  DocumentMetadata(const QivGuiBase::AnsiStr& documentPath, const KroBase::WsContext& workspace,
                   const QivGuiBase::AnsiStr& objectAddress, const QivGuiBase::AnsiStr& timeZone,
                   const QivGuiBase::AnsiStr& lockToken, IHttpSync* http);
  DocumentMetadata(const DocumentMetadata&) = delete;
  DocumentMetadata& operator=(const DocumentMetadata&) = delete;

  // Replaces the changed fields with those of the document.
  void RetrieveDirtyFields();
  // S_FALSE without changed fields (nothing is sent); the fields are cleared by every call.
  // lastChanged is left as it is when the answer has no mark.
  HRESULT Invoke(QivGuiBase::AnsiStr& lastChanged, QivGuiBase::AnsiStr& error,
                 const Monitoring::MonTransaction& transaction);

  const QivGuiBase::Array<QivGuiBase::Val>& GetChangedFields() const { return fields_; }
  void SetChangedFields(const QivGuiBase::Array<QivGuiBase::Val>& fields) { fields_ = fields; }

 private:
  QivGuiBase::AnsiStr documentPath_;
  QivGuiBase::AnsiStr serverAddress_;
  QivGuiBase::AnsiStr objectAddress_;
  QivGuiBase::AnsiStr timeZone_;
  QivGuiBase::AnsiStr lockToken_;
  IHttpSync* http_;
  QivGuiBase::Array<QivGuiBase::Val> fields_;
};

}  // namespace CX
