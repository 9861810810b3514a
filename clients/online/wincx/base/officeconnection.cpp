// The connection-point helper: see officeconnection.h.
#include "clients/online/wincx/base/officeconnection.h"

namespace QivTP {
namespace Office {

HRESULT Connection::Connect(IUnknown* source, IUnknown* sink) {
  Disconnect();
  if (source == nullptr || sink == nullptr) return E_POINTER;
  IConnectionPointContainer* container = nullptr;
  HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  if (container == nullptr) return E_NOINTERFACE;
  IConnectionPoint* point = nullptr;
  hr = container->FindConnectionPoint(iid_, &point);
  container->Release();
  if (FAILED(hr)) return hr;
  if (point == nullptr) return E_NOINTERFACE;
  DWORD cookie = 0;
  hr = point->Advise(sink, &cookie);
  if (FAILED(hr)) {
    point->Release();
    return hr;
  }
  point_ = point;
  cookie_ = cookie;
  return S_OK;
}

HRESULT Connection::Disconnect() {
  if (point_ == nullptr) return S_FALSE;
  IConnectionPoint* point = point_;
  point_ = nullptr;
  const HRESULT hr = point->Unadvise(cookie_);
  cookie_ = 0;
  point->Release();
  return hr;
}

}  // namespace Office
}  // namespace QivTP
