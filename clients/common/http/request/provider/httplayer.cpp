// The request engine's entries: see httplayer.h.
#include "clients/common/http/request/provider/httplayer.h"

#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/session/connectionpool.h"
#include "clients/common/http/request/session/session.h"

namespace CXHttp {
namespace {

void StopAllTransfers() {
  if (ConnectionPool* pool = GetConnectionPool()) pool->Close();
}

HRESULT CreateProvider(CXCommon::HttpRequestSystraySession* session) {
  return HttpRequestCallbackProviderSystray::Create(session);
}

const CXCommon::HttpLayer kLayer = {&HttpRequestInitialize, &StopAllTransfers, &CreateProvider};

}  // namespace

const CXCommon::HttpLayer* GetHttpLayer() { return &kLayer; }

}  // namespace CXHttp
