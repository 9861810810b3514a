// The start-up code's texts and identity as the HTTP layer sees them: see texts.h.
#include "clients/common/http/request/session/texts.h"

#include <atomic>

#include "clients/common/http/request/session/session.h"
#include "clients/common/identity/machineid.h"

namespace CXHttp {
namespace {

using QivGuiBase::AnsiStr;

class DefaultClientInfo : public ClientInfo {
 public:
  AnsiStr GetNetworkErrorText() override { return AnsiStr("Network error"); }
  // The description the layer was started with.
  AnsiStr GetClientDescription() override { return GetInitialClientDescription(); }
  // The machine identity's stored choice. The desktop client's start-up hands in its own lookup,
  // which also chooses and stores the address; a process without it sends what was chosen.
  AnsiStr GetMACAddress() override {
    const QivGuiBase::Registry key{AnsiStr(CXCommon::kMACAddressKey)};
    return key.Read(AnsiStr(""), AnsiStr(CXCommon::kMACAddressValue), AnsiStr(""));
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
