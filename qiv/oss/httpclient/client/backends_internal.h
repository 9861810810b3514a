// The back ends HttpClient::Init can make. Each gives a new object with one reference, or null.
#pragma once

#include "plat/types.h"

namespace QivOssHttpCli {

class HttpClientBase;

// The libcurl back end (type 6).
HttpClientBase* CreateLibCurlClient(bool reuseConnections);

// The MSXML back ends: the client request object (types 1 and 2) or the server one (type 3).
HttpClientBase* CreateXmlHttpClient(bool serverObject);

// The WinHTTP COM back end (types 0 and 5).
HttpClientBase* CreateWinHttpComClient();

// The WinHTTP C interface back end (type 4), the only one that opens web sockets.
HttpClientBase* CreateWinHttpNativeClient();

}  // namespace QivOssHttpCli
