// What the device-token manager's sessions, binding and computer certificate share: the device
// requests with their settings, one exchange on them, and their trace.
#pragma once

#include "clients/common/http/request/engine/httprequest.h"
#include "clients/common/identity/devicebinding.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

void DeviceTrace(const CXCommon::IBindingReport* transaction, const QivGuiBase::AnsiStr& text);
// A request of the process's session that neither answers a server 401 nor asks for a device token,
// connects within 10 s and ends within 15 s.
HRESULT CreateDeviceRequest(CXHttp::HttpRequest** out);
// One synchronous exchange; the headers go out in the map's order.
HRESULT PerformDeviceExchange(CXHttp::HttpRequest* request, const char* method, const QivGuiBase::AnsiStr& url,
                              const QivGuiBase::KVMap& headers, const QivGuiBase::AnsiStr* body, LONG& status,
                              QivGuiBase::AnsiStr& responseText);
// The system message of the result, closed with ".".
QivGuiBase::AnsiStr CleanMessage(HRESULT hr);
bool IsSuccessStatus(LONG status);

}  // namespace CX
