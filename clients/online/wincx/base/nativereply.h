// The reply to a native call: its JSON, delivered whole or in numbered parts with "BX-MsgRecv" (or
// "BX-MsgRecvFork") to the requester's window, and the failure values the handlers give.
#pragma once


#include "clients/online/wincx/base/msgsend.h"
#include "clients/common/invoke/replyparts.h"
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// A request member that is missing or of another type reads as the empty text.
QivGuiBase::AnsiStr RequestText(const QivGuiBase::KVMap& request, const char* key);

// {"code": 1010, "cause": cause, "request": request}.
QivGuiBase::KVMap MakeFailData(const QivGuiBase::KVMap& request, const QivGuiBase::AnsiStr& cause);
// The same with the system's clean text of hr, closed with ".".
QivGuiBase::KVMap MakeFailDataFromHr(const QivGuiBase::KVMap& request, HRESULT hr);
// {"code": 2031 in cloud-login mode, else 2032, "request": request}.
QivGuiBase::KVMap MakeNoCredentialsFailData(const QivGuiBase::KVMap& request, bool cloud);

// One reply text to the requester: a decimal "src" names its window (109 when fork, else 103); an
// empty "src" addresses the native-messaging host's windows titled domain + "|" + user (any of them
// when the domain is empty) with 103. Any other "src" ("wv3" of a web-view page) gets nothing.
void SendReplyText(const QivGuiBase::AnsiStr& text, const QivGuiBase::AnsiStr& src, const QivGuiBase::AnsiStr& domain,
                   const QivGuiBase::AnsiStr& user, bool fork);

// The reply {"method", "callid", "srcid", "outdata", "faildata"[, "fork"]} to the request's requester,
// whole up to kMaxMessageSize bytes, else in parts of the output value (or of the failure value when
// no output is set). False when it could not be written or split; parts sent before stay sent.
bool MarshalResults(const QivGuiBase::KVMap& request, const QivGuiBase::Val& outdata, const QivGuiBase::Val& faildata);

// The reply side of one request, as the deferred answers keep it.
class NativeReplyContext final : public MsgSendContext {
 public:
  explicit NativeReplyContext(const QivGuiBase::KVMap& request) : request_(request) {}
  QivGuiBase::AnsiStr GetRequest() const override;
  QivGuiBase::Val GetRequestValue() const override { return QivGuiBase::Val(request_); }
  void MarshalResults(const QivGuiBase::Val& outdata, const QivGuiBase::Val& faildata) override {
    CX::MarshalResults(request_, outdata, faildata);
  }

 private:
  QivGuiBase::KVMap request_;
};

}  // namespace CX
