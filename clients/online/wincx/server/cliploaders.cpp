/*
 * Makes the PROPFIND body for one copied object and finishes the property request and the content
 * download. The constructors hand the body or the target file to the base classes, which do the
 * reading and writing during the request. ResponseLeave lets the base finish first, then stores
 * the result and clears busy_ with release order, which pairs with the acquire load in IsBusy. An
 * encrypted download is decrypted before that store, so a waiter that sees busy_ clear finds the
 * file in its last state.
 */
#include "clients/online/wincx/server/cliploaders.h"

#include "plat/msgqueue.h"

namespace CX {

using QivGuiBase::AnsiStr;

AnsiStr MakeClipPropfindBody(bool namesOnly) {
  AnsiStr body("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">  <D:prop xmlns:qrn=\"");
  body += kQrnDavNamespace;
  body += "\">";
  if (namesOnly) {
    body += "<D:displayname /><D:isfolder />";
  } else {
    body += "<D:displayname /><D:creationdate /><D:getlastmodified /><D:isfolder />"
            "<qrn:QOZDESK_1_1_objprohibitdownload />";
  }
  body += "</D:prop></D:propfind>";
  return body;
}

NatClipPropfind::NatClipPropfind(bool namesOnly) {
  SetSource(MakeClipPropfindBody(namesOnly));
  IOTextReader::AddRequestHeader(AnsiStr("Depth: 0"));
}

HRESULT NatClipPropfind::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, result, message);
  result_ = result;
  // Copied before busy_ is cleared: from that store on no member is touched, since the waiting
  // thread may by then have given up its reference.
  const DWORD waker = waker_;
  busy_.store(false, std::memory_order_release);
  if (waker != 0) PostThreadMessageA(waker, WM_NULL, 0, 0);
  return result;
}

NatClipDataLoader::NatClipDataLoader(const AnsiStr& contentFile, const AnsiStr& objectAddress,
                                     IUserContextMain* context, const KroBase::WsContext& wsContext)
    : context_(context), wsContext_(wsContext), objectAddress_(objectAddress) {
  SetTarget(contentFile);
}

HRESULT NatClipDataLoader::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  // Unlike the property request, the base's return value becomes the result here, so a failure the
  // file writer reports reaches GetResult.
  result_ = IOFileWriter::ResponseLeave(transaction, result, message);
  if (!FAILED(result_) && IOFileWriter::responseHead.encrypt == 7 && context_ != nullptr) {
    // Into a file of its own beside the received one, which it then replaces: a failed decryption
    // leaves the received file as it came. Its outcome is only told, never the request's result.
    const AnsiStr& file = IOFileWriter::GetTarget();
    const AnsiStr decrypted = file + ".decrypted";
    AnsiStr error, warning;
    const MonTransaction own(0, wsContext_, nullptr);
    const HRESULT done =
        context_->Decrypt(transaction != nullptr ? *transaction : own, error, warning, objectAddress_, file, decrypted);
    // A failed decryption skips the move, and a failure of either step removes the ".decrypted"
    // file.
    if (FAILED(done) || !QivGuiBase::File(decrypted).Move(QivGuiBase::File(file), false))
      QivGuiBase::File(decrypted).Remove(true);
    // Joins the texts with newlines and skips empty ones: an empty message with error "a" and
    // warning "b" becomes "a\nb".
    for (const AnsiStr* told : {&error, &warning}) {
      if (told->GetLen() == 0) continue;
      if (message.GetLen() > 0) message += "\n";
      message += *told;
    }
  }
  const DWORD waker = waker_;
  const HRESULT left = result_;
  busy_.store(false, std::memory_order_release);
  if (waker != 0) PostThreadMessageA(waker, WM_NULL, 0, 0);
  return left;
}

}  // namespace CX
