// The requests of the HTTP operation: the main request, a large upload in chunks with its retries
// after a lost connection, and the LOCK, UNLOCK and DELETE the operation adds on its own.
#include <cstring>

#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/transfers/httpoperation.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

AnsiStr Decimal(uint64_t value) { return QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(value)); }

// An empty token yields an empty string, so callers append the result without testing for a lock.
// A token abc becomes the value (<abc>); lockToken_ is stored without brackets.
AnsiStr IfHeader(const AnsiStr& token) {
  return token.GetLen() > 0 ? MakeHeaderLine(AnsiStr("If"), AnsiStr("(<") + token + ">)") : AnsiStr();
}

}  // namespace

// Builds the headers for content sent in one piece or for the bodiless pre-authentication round.
// Both share the base headers and the If header; preAuthentication_ selects the rest.
HRESULT HttpOperation::SendOperationRequest(const MonTransaction& transaction, const AnsiStr& baseHeaders,
                                            const AnsiStr& providerHeaders, bool withRange, const AnsiStr& range) {
  AnsiStr headers = baseHeaders;
  if (!preAuthentication_) {
    headers += providerHeaders;
    headers += MakeHeaderLine(AnsiStr("X-HTTP-METHOD-OVERRIDE"), method_);
    headers += MakeHeaderLine(AnsiStr("X-QRN-ISPLUGINREQUEST"), AnsiStr("true"));
    headers += MakeHeaderLine(AnsiStr("X-QRN-OBJADDRESS"), objectAddress_);
    if (hasBody_) {
      headers += MakeHeaderLine(AnsiStr("Content-Length"), Decimal(contentSize_));
      headers += MakeHeaderLine(AnsiStr("Content-Type"), contentType_);
    }
  }
  headers += IfHeader(lockToken_);
  if (withRange) headers += MakeHeaderLine(AnsiStr("X-QRN-CONTENTRANGE"), range);
  if (preAuthentication_) {
    headers += MakeHeaderLine(AnsiStr("QRN-PREAUTHENTICATE"), AnsiStr("1"));
    headers += MakeHeaderLine(AnsiStr("X-QRN-NOCONTENT"), AnsiStr("true"));
  }
  return SendRequest(transaction, headers);
}

// Sends each piece as its own request through SendChunk. A lost connection repeats the same piece
// after a pause, with no limit on the tries; cancelling or another failure ends the upload. A
// cancel before the first piece returns S_FALSE, so the caller must ask Cancelled() as well.
HRESULT HttpOperation::SendChunked(const MonTransaction& transaction, const AnsiStr& baseHeaders,
                                   const AnsiStr& providerHeaders) {
  HRESULT result = S_FALSE;
  const uint64_t whole = contentSize_;
  uint64_t sent = 0;
  bool stopped = false;
  while (sent < whole && !Cancelled() && !stopped) {
    StatusText(226, "Uploading");
    const uint64_t length = whole - sent < kChunkSize ? whole - sent : kChunkSize;
    // Declared inside the outer loop, so each piece starts again with a 5 second pause. Within a
    // piece the pauses grow 5, 6, 7 and so on, up to 30.
    DWORD wait = 5;
    for (;;) {
      if (FAILED(result) && !connectionLost_) {
        stopped = true;
        break;
      }
      if (Cancelled()) {
        stopped = true;
        break;
      }
      result = SendChunk(transaction, baseHeaders, providerHeaders, length, sent);
      if (SUCCEEDED(result)) {
        sent += length;
        break;
      }
      if (!connectionLost_ || Cancelled()) {
        stopped = true;
        break;
      }
      // Waiting in steps of one second keeps the countdown current and lets a cancel end the pause
      // early.
      for (DWORD left = wait < 30 ? wait : 30; left > 0 && !Cancelled(); --left) {
        provider_->OnStatusText(
            FillText(GetText(57, AnsiStr("Connection lost (retrying in %u sec.)")), {static_cast<uint32_t>(left)}));
        Sleep(1000);
      }
      StatusText(226, "Uploading");
      ++wait;
    }
  }
  // After a failure other than a lost connection, the content id is asked for again. If it differs
  // from the one taken before the first piece, or cannot be had, noRetry_ keeps Run from starting
  // over.
  if (FAILED(result) && !connectionLost_) {
    AnsiStr now;
    if (FAILED(provider_->GetContentId(now)) || now != contentId_) {
      detailMessage_ = GetText(113, AnsiStr("At least one file has been changed in the file system during the upload. "
                                            "Upload the files once again."));
      noRetry_ = true;
    }
  }
  // SendChunk leaves its offset behind; a later request must start at 0 again, and OnSent reports
  // the whole size.
  chunkOffset_ = 0;
  contentSize_ = whole;
  return result;
}

// Narrows contentSize_ and chunkOffset_ to one piece for the length of the request, because the
// body stream is built from these fields.
HRESULT HttpOperation::SendChunk(const MonTransaction& transaction, const AnsiStr& baseHeaders,
                                 const AnsiStr& providerHeaders, uint64_t length, uint64_t offset) {
  const uint64_t whole = contentSize_;
  // The end of the range is inclusive: 100 bytes from offset 200 of 1000 give 200-299/1000.
  const AnsiStr range = QivGuiBase::FmtArgs("%lld-%lld/%lld", static_cast<long long>(offset),
                                            static_cast<long long>(offset + length - 1), static_cast<long long>(whole));
  chunkOffset_ = offset;
  contentSize_ = length;
  // An earlier attempt may have read part of this piece, so the provider is set back to its start
  // each time.
  HRESULT hr = provider_->SetPosition(static_cast<int64_t>(offset));
  if (SUCCEEDED(hr)) {
    hr = SendRequest(transaction, MakeChunkHeaders(baseHeaders, providerHeaders, length, range));
    if (httpStatus_ == 201) created_ = true;
  }
  contentSize_ = whole;
  return hr;
}

AnsiStr HttpOperation::MakeChunkHeaders(const AnsiStr& baseHeaders, const AnsiStr& providerHeaders, uint64_t length,
                                        const AnsiStr& range) {
  AnsiStr headers = baseHeaders + providerHeaders;
  headers += MakeHeaderLine(AnsiStr("X-HTTP-METHOD-OVERRIDE"), method_);
  headers += MakeHeaderLine(AnsiStr("X-QRN-ISPLUGINREQUEST"), AnsiStr("true"));
  headers += MakeHeaderLine(AnsiStr("X-QRN-OBJADDRESS"), objectAddress_);
  headers += MakeHeaderLine(AnsiStr("Content-Length"), Decimal(length));
  headers += MakeHeaderLine(AnsiStr("Content-Type"), contentType_);
  headers += IfHeader(lockToken_);
  headers += MakeHeaderLine(AnsiStr("X-QRN-CONTENTID"), contentId_);
  // With length 0 the inclusive end would lie before the start, so no range is sent.
  if (length != 0) headers += MakeHeaderLine(AnsiStr("X-QRN-CONTENTRANGE"), range);
  return headers;
}

HRESULT HttpOperation::Lock(const MonTransaction& transaction, const AnsiStr& url, const AnsiStr& baseHeaders,
                            const AnsiStr& providerHeaders) {
  return Auxiliary(transaction, "LOCK", url, baseHeaders, providerHeaders);
}

HRESULT HttpOperation::Unlock(const MonTransaction& transaction, const AnsiStr& url, const AnsiStr& baseHeaders,
                              const AnsiStr& providerHeaders) {
  return Auxiliary(transaction, "UNLOCK", url, baseHeaders, providerHeaders);
}

HRESULT HttpOperation::Delete(const MonTransaction& transaction, const AnsiStr& url, const AnsiStr& baseHeaders,
                              const AnsiStr& providerHeaders) {
  return Auxiliary(transaction, "DELETE", url, baseHeaders, providerHeaders);
}

// Runs an extra request through the same SendRequest as the transfer. SendRequest and its
// callbacks read fields, not arguments, so the fields are swapped and put back afterwards.
// lockToken_ is not put back: the token that a LOCK obtains must serve the requests after it.
HRESULT HttpOperation::Auxiliary(const MonTransaction& transaction, const char* method, const AnsiStr& url,
                                 const AnsiStr& baseHeaders, const AnsiStr& providerHeaders) {
  const bool lock = std::strcmp(method, "LOCK") == 0;
  const bool unlock = std::strcmp(method, "UNLOCK") == 0;
  // 1: the saved request state.
  // The detail message and the lost connection are the transfer's verdict as much as its status: a
  // DELETE or UNLOCK that gets no answer must not turn a refused upload into "No network connection".
  const AnsiStr savedUrl = url_, savedMethod = method_, savedError = errorText_, savedDetail = detailMessage_;
  const uint64_t savedSize = contentSize_, savedOffset = chunkOffset_;
  // LOCK alone leaves its status, texts and connection state behind, since a refused lock is what
  // makes the whole operation fail.
  const bool savedBody = hasBody_, restoreStatus = !lock, savedLost = connectionLost_;
  const LONG savedStatus = httpStatus_;
  IHttpRequestProvider* const savedProvider = provider_;
  IHttpResponseProcessor* const savedProcessor = processor_;
  // 2, 3
  url_ = url;
  method_ = AnsiStr(method);
  const AnsiStr body = lock ? AnsiStr(kDavLockBody) : AnsiStr();
  contentSize_ = body.GetLen();
  chunkOffset_ = 0;
  // With a body the LOCK goes out as POST; the other two go out as GET and carry their method in
  // the URL and the override header.
  hasBody_ = lock;
  HRESULT hr = S_OK;
  auto* wrapper = new (std::nothrow) JustForwardObjectAddressAndLockToken(savedProvider, body);
  IOTextWriter* sink = nullptr;
  if (lock) {
    sink = new (std::nothrow) JustForwardEnterLeave(savedProcessor);
  } else {
    sink = new (std::nothrow) JustDoDefaultProcessing();
  }
  if (wrapper == nullptr || sink == nullptr) {
    hr = E_OUTOFMEMORY;
  } else {
    provider_ = wrapper;
    processor_ = sink;
    // 4
    int64_t length = 0;
    AnsiStr type, own;
    hr = wrapper->RequestEnter(&transaction, length, type, own);
    if (SUCCEEDED(hr)) {
      // 5
      AnsiStr headers = baseHeaders + MergeRequestHeaders(providerHeaders, own);
      headers += MakeHeaderLine(AnsiStr("X-QRN-ISPLUGINREQUEST"), AnsiStr("true"));
      headers += MakeHeaderLine(AnsiStr("X-HTTP-METHOD-OVERRIDE"), method_);
      headers += MakeHeaderLine(AnsiStr("X-QRN-OBJADDRESS"), objectAddress_);
      headers += MakeHeaderLine(AnsiStr("Content-Type"), type);
      if (lock) {
        headers += MakeHeaderLine(AnsiStr("Content-Length"), Decimal(contentSize_));
        headers += IfHeader(lockToken_);
      } else if (unlock) {
        headers += MakeHeaderLine(AnsiStr("Lock-Token"), AnsiStr("<") + lockToken_ + ">");
      } else {
        headers += IfHeader(lockToken_);
      }
      // 6
      hr = SendRequest(transaction, headers);
      // A LOCK answered with 201 has created the resource, which PerformOperation deletes if the
      // upload then fails.
      if (lock && SUCCEEDED(hr) && httpStatus_ == 201) created_ = true;
      // A DELETE answered with another successful status than 204 gives S_FALSE, which still
      // passes SUCCEEDED.
      if (!lock && !unlock && SUCCEEDED(hr)) hr = httpStatus_ == 204 ? S_OK : S_FALSE;
    }
  }
  // 7
  if (wrapper != nullptr) wrapper->Unlink();
  if (sink != nullptr) sink->Unlink();
  provider_ = savedProvider;
  processor_ = savedProcessor;
  url_ = savedUrl;
  method_ = savedMethod;
  contentSize_ = savedSize;
  chunkOffset_ = savedOffset;
  hasBody_ = savedBody;
  if (restoreStatus) {
    httpStatus_ = savedStatus;
    errorText_ = savedError;
    detailMessage_ = savedDetail;
    connectionLost_ = savedLost;
  }
  return hr;
}

}  // namespace CX
