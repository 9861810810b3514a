// A request of another client process that waits for its answer: the web-app messaging builds it
// and carries the answer back; the main window only hands it results.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class MsgSendContext {
 public:
  virtual ~MsgSendContext() = default;
  // The request text the call came with.
  virtual QivGuiBase::AnsiStr GetRequest() const = 0;
  // The request as the failure values carry it: its dictionary where the reply side holds one.
  virtual QivGuiBase::Val GetRequestValue() const { return QivGuiBase::Val(GetRequest()); }
  // Sends the reply: outdata on success, faildata ({"code", "cause", "request"}) on failure.
  virtual void MarshalResults(const QivGuiBase::Val& outdata, const QivGuiBase::Val& faildata) = 0;
};

// {"code": code, "cause": cause, "request": request}.
QivGuiBase::Val MakeFailData(int code, const char* cause, const QivGuiBase::Val& request);

}  // namespace CX
