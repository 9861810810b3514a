// The library's own sender of monitoring data, used when the process lends no transport: a
// synchronous POST through the system's request object (client type 1), peer certificates verified,
// with the product's User-Agent.
#pragma once

#include "clients/monitoring/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Monitoring {

// True when the server answered 200 to 299 (response: its body). Otherwise error says why, with the
// URL's host in parentheses.
MONITORING_API bool SendMonitoringData(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& body,
                                       QivGuiBase::AnsiStr& response, QivGuiBase::AnsiStr& error);
// "<product tier>/23.0.3.4 (<system name>)".
MONITORING_API QivGuiBase::AnsiStr MonitoringUserAgent();

}  // namespace Monitoring
