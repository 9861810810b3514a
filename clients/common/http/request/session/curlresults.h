// libcurl's result codes as the HTTP layer reports them: HRESULTs with libcurl's texts.
#pragma once

#include <curl/curl.h>

#include <string>

#include "clients/common/http/request/export.h"
#include "plat/error.h"

namespace CXHttp {

// libcurl results as HRESULTs: 0 is S_OK, anything else E_FAIL with libcurl's text in *text.
CXHTTPREQUEST_API HRESULT HrFromCurl(CURLcode code, std::string* text);
CXHTTPREQUEST_API HRESULT HrFromCurlMulti(CURLMcode code, std::string* text);
CXHTTPREQUEST_API HRESULT HrFromCurlForm(CURLFORMcode code, std::string* text);

}  // namespace CXHttp
