// The Office add-in server's connection-point helper, which the Office event connections fill in
// later: one outgoing interface of a source advised with a sink. Until then it advises and
// unadvises over the platform layer's connection points.
#pragma once

#include "plat/com.h"

namespace QivTP {
namespace Office {

class Connection {
 public:
  explicit Connection(const IID& iid) : iid_(iid) {}
  ~Connection() { Disconnect(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Advises the sink at the source's connection point for the IID; an earlier connection goes first.
  HRESULT Connect(IUnknown* source, IUnknown* sink);
  // Unadvises; S_FALSE when nothing was connected.
  HRESULT Disconnect();
  bool IsConnected() const { return point_ != nullptr; }
  const IID& GetIid() const { return iid_; }

 private:
  IID iid_;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

}  // namespace Office
}  // namespace QivTP
