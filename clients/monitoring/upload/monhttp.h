// IMonitoringHttp: the HTTP transport a client process lends the monitoring thread for its data
// uploads. Only AddRef, Release and Post are called, on the monitoring thread.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Monitoring {

// {3C1E7A52-8B4D-4F0A-9E61-2D7B44C015A8}
inline constexpr IID IID_IMonitoringHttp = {0x3C1E7A52u, 0x8B4Du, 0x4F0Au, {0x9E, 0x61, 0x2D, 0x7B, 0x44, 0xC0, 0x15, 0xA8}};

struct IMonitoringHttp : public IUnknown {
  // Posts body to url. Negative: failed, error may say why. Otherwise the server took the body and
  // response holds its answer.
  virtual HRESULT STDMETHODCALLTYPE Post(QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& url,
                                         const QivGuiBase::AnsiStr& body, QivGuiBase::AnsiStr& response) = 0;

 protected:
  ~IMonitoringHttp() = default;
};

}  // namespace Monitoring
