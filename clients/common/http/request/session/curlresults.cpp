// libcurl's result codes as HRESULTs: see curlresults.h.
#include "clients/common/http/request/session/curlresults.h"

namespace CXHttp {

HRESULT HrFromCurl(CURLcode code, std::string* text) {
  if (code == CURLE_OK) return S_OK;
  if (text != nullptr) *text = curl_easy_strerror(code);
  return E_FAIL;
}

HRESULT HrFromCurlMulti(CURLMcode code, std::string* text) {
  if (code == CURLM_OK) return S_OK;
  if (text != nullptr) *text = curl_multi_strerror(code);
  return E_FAIL;
}

HRESULT HrFromCurlForm(CURLFORMcode code, std::string* text) {
  static const char* const kTexts[] = {
      "Could not add multipart/form-data: Out of memory",
      "Could not add multipart/form-data: Option was passed twice",
      "Could not add multipart/form-data: Option is NULL",
      "Could not add multipart/form-data: Option is unknown",
      "Could not add multipart/form-data: Option incomplete",
      "Could not add multipart/form-data: Option contains illegal array",
      "Could not add multipart/form-data: Not supported by this cURL build",
  };
  if (code == CURL_FORMADD_OK) return S_OK;
  const int index = static_cast<int>(code) - 1;
  if (text != nullptr) *text = index >= 0 && index < 7 ? kTexts[index] : "Could not add multipart/form-data";
  return E_FAIL;
}

}  // namespace CXHttp
