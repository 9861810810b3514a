// The changed-fields call: see docmetadata.h.
#include "clients/online/wincx/server/docmetadata.h"

#include "qiv/etc/tp/source/tpdocument/docfields.h"
#include "qiv/gui/base/values/json.h"

namespace CX {

using QivGuiBase::AnsiStr;

DocumentMetadata::DocumentMetadata(const AnsiStr& documentPath, const KroBase::WsContext& workspace,
                                   const AnsiStr& objectAddress, const AnsiStr& timeZone, const AnsiStr& lockToken,
                                   IHttpSync* http)
    : documentPath_(documentPath),
      serverAddress_(workspace.GetDomainHref()),
      objectAddress_(objectAddress),
      timeZone_(timeZone),
      lockToken_(lockToken),
      http_(http) {}

void DocumentMetadata::RetrieveDirtyFields() {
  fields_ = QivGuiBase::Array<QivGuiBase::Val>();
  QivTP::DocumentRetrieveDirtyFields(documentPath_.GetStr(), fields_);
}

HRESULT DocumentMetadata::Invoke(AnsiStr& lastChanged, AnsiStr& error, const Monitoring::MonTransaction& transaction) {
  QivGuiBase::Array<QivGuiBase::Val> fields = fields_;
  fields_ = QivGuiBase::Array<QivGuiBase::Val>();
  if (http_ == nullptr) return E_FAIL;
  if (fields.GetCount() == 0) return S_FALSE;
  AnsiStr json, jsonError;
  if (!QivGuiBase::Val2JSON(QivGuiBase::Val(fields), json, jsonError, true)) return E_FAIL;
  AnsiStr url = serverAddress_;
  url += "qrndav/CALL?OBJ=";
  url += objectAddress_;
  url += "&ACTION=";
  url += kSetFieldsAction;
  url += "&INP=ARG1";
  if (timeZone_.GetLen() > 0) {
    url += "&tz=";
    url += timeZone_;
  }
  QivGuiBase::KVMap headers;
  if (lockToken_.GetLen() > 0) {
    AnsiStr condition("(<");
    condition += lockToken_;
    condition += ">)";
    headers.Set(AnsiStr("If"), QivGuiBase::Val(condition));
  }
  AnsiStr body = objectAddress_;
  body += "|";
  body += json;
  AnsiStr response;
  LONG status = 0;
  const HRESULT posted =
      http_->HttpPostBuffer(error, transaction, url, AnsiStr(""), body, headers, response, status, false, false);
  if (FAILED(posted)) return posted;
  if (status < 200 || status > 299) return E_FAIL;
  if (response.GetLen() == 0) return posted;
  QivGuiBase::Val answer;
  AnsiStr parseError;
  if (!QivGuiBase::JSON2Val(response, answer, parseError)) return E_FAIL;
  if (answer.GetType() == QivGuiBase::VAL_DIC) {
    const QivGuiBase::Val mark = answer.GetDic().Get(AnsiStr("X-QRN-LASTCHANGED"));
    if (mark.GetType() == QivGuiBase::VAL_STR && mark.GetStr().GetLen() > 0) lastChanged = mark.GetStr();
  }
  return posted;
}

}  // namespace CX
