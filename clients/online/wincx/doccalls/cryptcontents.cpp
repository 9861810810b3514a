// "CryptContents": see cryptcontents.h.
#include "clients/online/wincx/doccalls/cryptcontents.h"

#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/doccalls/inputs.h"
#include "clients/base/documents/docentry.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/downloaders.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

HRESULT StartCryptTransfer(QrnUserContext& cx, IDownloadContext* context, bool encrypt, const AnsiStr& url,
                           const AnsiStr& hint, const AnsiStr& extension, const AnsiStr& enckey, const AnsiStr& jsin,
                           const AnsiStr& src, const AnsiStr& srcid) {
  const WsidReference reference(false, url, cx.GetWsContext().GetUserId());
  DocEntry entry(AnsiStr(""), reference);
  entry.AssignDocumentName(hint, extension, hint);
  entry.AssignResponseText(enckey);
  AnsiStr message;
  HRESULT result = KroBase::CreateNatFile(message, entry.file, entry.baseName, entry.extension,
                                          AnsiStr(encrypt ? "Encrypt" : "Decrypt"));
  if (FAILED(result)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|CRYPT|no work file for [%s] (0x%08X) %s", url.GetStr(),
                                           static_cast<unsigned>(result), message.GetStr()));
    return result;
  }
  {
    Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
    result = DocumentDownloader::Dispatch(true, &cx.GetFileOwnerKey(), context, jsin, src, srcid, transaction,
                                          encrypt ? kUsecaseEncrypt : kUsecaseDecrypt, entry, cx.GetWsContext(),
                                          nullptr);
  }
  if (FAILED(result)) QivGuiBase::File(entry.file).Remove(true);
  return result;
}

void CryptContents(QrnUserContext& cx, IDownloadContext* context, NativeArgs& args) {
  const AnsiStr src = InputText(args.request, "src");
  const AnsiStr srcid = InputText(args.request, "srcid");
  const bool encrypt = InputBool(args.indata, "encrypt");
  const AnsiStr jsin = InputText(args.indata, "jsin");
  const AnsiStr enckey = InputText(args.indata, "enckey");
  QivGuiBase::Array<Val> entries = InputVec(args.indata, "entries");
  for (unsigned i = 0; i < entries.GetCount(); ++i) {
    const Val& element = entries[static_cast<int>(i)];
    const KVMap item = element.GetType() == QivGuiBase::VAL_DIC ? element.GetDic() : KVMap();
    InputText(item, "objaddress");  // accepted, not used
    const HRESULT result = StartCryptTransfer(cx, context, encrypt, InputText(item, "url"), InputText(item, "hint"),
                                              InputText(item, "extension"), enckey, jsin, src, srcid);
    if (result < 0) {
      KVMap detail;
      detail.SetEntry(AnsiStr("retok"), Val(false));
      detail.SetEntry(AnsiStr("retcaption"), Val(GetText(11, AnsiStr("Error"))));
      AnsiStr text = KroBase::GetCleanErrorMessage(result, '.');
      if (text.GetLen() == 0) text = QivGuiBase::FmtArgs("Error 0x%08X.", static_cast<unsigned>(result));
      detail.SetEntry(AnsiStr("retmsg"), Val(text));
      KVMap failure;
      failure.SetEntry(AnsiStr("code"), Val(1008));
      failure.SetEntry(AnsiStr("detail"), Val(detail));
      failure.SetEntry(AnsiStr("request"), Val(args.request));
      args.faildata = Val(failure);
      return;
    }
  }
}

void QrnUserContext::MsgSend_CryptContents(NativeArgs& args) {
  CryptContents(*this, GetLastingDownloadContext(this), args);
}

}  // namespace CX
