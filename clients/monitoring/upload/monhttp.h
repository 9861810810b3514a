// IMonitoringHttp: the HTTP transport a client process lends the monitoring thread for its data
// uploads. Only AddRef, Release and Post are called, on the monitoring thread.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Monitoring {

struct IMonitoringHttp : public IUnknown {
  // Posts body to url. Negative: failed, error may say why. Otherwise the server took the body and
  // response holds its answer.
  virtual HRESULT STDMETHODCALLTYPE Post(QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& url,
                                         const QivGuiBase::AnsiStr& body, QivGuiBase::AnsiStr& response) = 0;

 protected:
  ~IMonitoringHttp() = default;
};

}  // namespace Monitoring
