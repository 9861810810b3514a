// The subscription of a sink to a source's outgoing events: see connection.h.
#include "qiv/etc/tp/source/tpoevent/connection.h"

#include <new>

namespace QivTP::Office {

Connection::~Connection() {
  Disconnect();
  delete[] ids_;
}

void Connection::Initialize(uint32_t count, const GUID* ids) {
  delete[] ids_;
  ids_ = nullptr;
  count_ = 0;
  if (count == 0 || ids == nullptr) return;
  ids_ = new (std::nothrow) GUID[count];
  if (ids_ == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) ids_[i] = ids[i];
  count_ = count;
}

HRESULT Connection::Connect(IUnknown* source, IUnknown* sink) {
  HRESULT hr = Disconnect();
  if (source == nullptr || sink == nullptr || count_ == 0) return hr;
  IConnectionPointContainer* container = nullptr;
  hr = source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (FAILED(hr)) return hr;
  if (container == nullptr) return OLE_E_BLANK;
  for (uint32_t i = 0; i < count_; ++i) {
    IConnectionPoint* point = nullptr;
    hr = container->FindConnectionPoint(ids_[i], &point);
    if (point == nullptr) {
      if (SUCCEEDED(hr)) hr = OLE_E_BLANK;
      continue;
    }
    DWORD cookie = 0;
    if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
    if (SUCCEEDED(hr)) {
      point_ = point;
      cookie_ = cookie;
      break;
    }
    point->Release();
  }
  container->Release();
  return hr;
}

HRESULT Connection::Disconnect() {
  if (point_ == nullptr) return S_FALSE;
  IConnectionPoint* point = point_;
  point_ = nullptr;
  const HRESULT hr = point->Unadvise(cookie_);
  // A point that would not let the sink go is not released: the source may still call the sink
  // through it, and the reference keeps the point's owner alive for that.
  if (FAILED(hr)) return hr;
  cookie_ = 0;
  point->Release();
  return hr;
}

bool Connection::HasInterface(const GUID& id) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (ids_[i] == id) return true;
  return false;
}

}  // namespace QivTP::Office
