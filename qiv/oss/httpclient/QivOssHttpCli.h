// The HTTP client library's whole public interface.
#pragma once

#include "qiv/oss/httpclient/export.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "qiv/oss/httpclient/client/bodystream.h"
#include "qiv/oss/httpclient/curl/headerline.h"
#include "qiv/oss/httpclient/winhttp/websocket.h"
