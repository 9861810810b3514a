// Benchmark helper: the host of the HTTP operations that the transfer benchmarks run, as the user
// context is for the client: no login headers, the request engine's default headers over curl, a
// monitoring application of its own. Made once, with the HTTP layer set up.
#pragma once

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/transfers/httpoperation.h"

namespace qivbench {

class BenchHost final : public CX::IHttpOperationHost {
 public:
  void HostAddRef() override {}
  void HostRelease() override {}
  uint32_t GetMonitoringNumber() override { return app; }
  KroBase::WsContext GetOperationContext() override {
    return KroBase::WsContext(QivGuiBase::AnsiStr("http://127.0.0.1:9/"), QivGuiBase::AnsiStr("bench"));
  }
  QivGuiBase::AnsiStr GetLoginHeaders() override { return QivGuiBase::AnsiStr(); }
  QivGuiBase::AnsiStr GetDefaultHeaders(bool curl) override { return CXHttp::GetDefaultRequestHeaders(curl); }
  HWND GetMainWindow() override { return nullptr; }
  bool IsCurlEnabled() override { return true; }
  void NotifyTransferProgress() override {}
  uint32_t app = 0;
};

inline BenchHost& Host() {
  static BenchHost* host = [] {
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    CXCommon::HttpInitialize(QivGuiBase::AnsiStr("QivBench/1.0"));
    auto* h = new BenchHost;
    h->app = APMRegisterApplication("Http Client", "http://127.0.0.1:9/", "Http Client", "CX", 0);
    return h;
  }();
  return *host;
}

}  // namespace qivbench
