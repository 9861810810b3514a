// The back ends HttpClient::Init can make. Each gives a new object with one reference, or null.
#pragma once

#include "plat/types.h"

namespace QivOssHttpCli {

class HttpClientBase;

// The libcurl back end (type 6).
HttpClientBase* CreateLibCurlClient(bool reuseConnections);

// The WinHTTP, WinHTTP COM and MSXML back ends (types 0 to 5) are not part of this build: Init
// answers E_NOTIMPL and leaves this text as the thread's error message.
inline constexpr const char* kBackEndMissing = "QIVHTTPCLI: this client type has no back end in this build";

}  // namespace QivOssHttpCli
