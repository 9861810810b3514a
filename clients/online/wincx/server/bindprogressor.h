// The URL-moniker bind callback of the plain GET when requests of the context do not go through the
// request engine. The real callback belongs to the Office add-in library, which sets the factory;
// until then the stand-in here serves: it adds the header map in BeginningTransaction, hands its
// progress to the notification sink (when one is given) and remembers the end of the bind.
// Callbacks come as messages of the binding thread, so the caller waits dispatching its messages.
#pragma once

#include "clients/online/wincx/context/cxinterfaces.h"
#include "plat/urlmon.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"

namespace QivTP {

struct IBindProgressor : public IBindStatusCallback {
  // Whether OnStopBinding came; result gets its HRESULT.
  virtual bool IsStopped(HRESULT& result) const = 0;

 protected:
  ~IBindProgressor() = default;
};

// One reference for the caller; null when it cannot be made.
using BindProgressorFactory = IBindProgressor* (*)(HWND parent, const QivGuiBase::KVMap& headers,
                                                   BindProgressor::NotifySink* sink, DWORD flags);
// Null: the stand-in.
void SetBindProgressorFactory(BindProgressorFactory factory);
IBindProgressor* CreateBindProgressor(HWND parent, const QivGuiBase::KVMap& headers, BindProgressor::NotifySink* sink,
                                      DWORD flags);

// Binds the URL to a stream through the callback and waits, dispatching the thread's messages, until
// the bind stopped; the stream is released at once. The first failing HRESULT, else that of the bind.
HRESULT BindAndWait(const QivGuiBase::AnsiStr& url, IBindProgressor* callback);

}  // namespace QivTP
