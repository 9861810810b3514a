// The start-up code's texts and identity as the HTTP layer sees them: see texts.h.
#include "clients/common/http/request/session/texts.h"

#include <atomic>

#include "clients/common/http/request/session/session.h"
#include "clients/kro/base/KroBase.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace CXHttp {
namespace {

using QivGuiBase::AnsiStr;

class DefaultClientInfo : public ClientInfo {
 public:
  AnsiStr GetNetworkErrorText() override { return AnsiStr("Network error"); }
  // The description the layer was started with.
  AnsiStr GetClientDescription() override { return GetInitialClientDescription(); }
  // The address stored for the client; the lookup of the adapters comes with the client identity.
  AnsiStr GetMACAddress() override {
    const AnsiStr stored = KroBase::ScopedKeySettings().Read(AnsiStr(""), AnsiStr("MACAddress"), AnsiStr(""));
    if (stored.GetLen() == 0) QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, "[HTTP][WAIT] GetMACAddress: none stored");
    return stored;
  }
};

DefaultClientInfo g_default;
std::atomic<ClientInfo*> g_info{nullptr};

ClientInfo& Info() {
  ClientInfo* info = g_info.load(std::memory_order_acquire);
  return info != nullptr ? *info : g_default;
}

}  // namespace

void SetClientInfo(ClientInfo* info) { g_info.store(info, std::memory_order_release); }
AnsiStr NetworkErrorText() { return Info().GetNetworkErrorText(); }
AnsiStr ClientDescription() { return Info().GetClientDescription(); }
AnsiStr ClientMACAddress() { return Info().GetMACAddress(); }

}  // namespace CXHttp
