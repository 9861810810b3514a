// One subscription of a sink object to a source's outgoing events: the connection tries a list of
// outgoing interfaces in order and keeps the first point that accepts the sink, with its cookie.
// Used by the add-in's event sinks and by the desktop client on its own.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "qiv/etc/tp/export.h"

namespace QivTP::Office {

class QIVTP_API Connection {
 public:
  Connection() = default;
  // The IDs are copied; none when count is 0 or ids is null.
  Connection(uint32_t count, const GUID* ids) { Initialize(count, ids); }
  // Unsubscribes, then frees the IDs.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Replaces the IDs with a copy; the count stays 0 when they cannot be allocated.
  void Initialize(uint32_t count, const GUID* ids);
  // Unsubscribes first; then advises the sink at the source's first point among the IDs that takes
  // it. S_OK once subscribed; otherwise the last failure (a null container: OLE_E_BLANK), or the
  // unsubscription's result when there is no source, sink or ID.
  HRESULT Connect(IUnknown* source, IUnknown* sink);
  // S_FALSE when not subscribed; a failing Unadvise keeps its point unreleased and answers its error.
  HRESULT Disconnect();
  bool HasInterface(const GUID& id) const;
  bool IsConnected() const { return point_ != nullptr; }

 private:
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
  uint32_t count_ = 0;
  GUID* ids_ = nullptr;
};

}  // namespace QivTP::Office
