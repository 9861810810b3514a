// The key-server client's factory: see cryptclient.h.
#include "clients/online/wincx/server/cryptclient.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"

namespace QivMivdra {
namespace {

using QivGuiBase::AnsiStr;

// Until the encryption library sets its factory: every operation fails and says so.
class WaitingClient final : public ICryptClient {
 public:
  bool Encrypt(const QivGuiBase::File& source, const QivGuiBase::File&, bool&) override { return Fail(source); }
  bool Decrypt(const QivGuiBase::File& source, const QivGuiBase::File&, bool&, bool&) override { return Fail(source); }
  AnsiStr GetErrorMessage() const override { return AnsiStr("The encryption client is not available."); }

 private:
  static bool Fail(const QivGuiBase::File& source) {
    CX::Trace(CX::kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] CryptClient [%s]", source.GetName().GetStr()));
    return false;
  }
};

std::atomic<CryptClientFactory> g_factory{nullptr};

}  // namespace

void SetCryptClientFactory(CryptClientFactory factory) { g_factory.store(factory, std::memory_order_release); }

std::unique_ptr<ICryptClient> MakeCryptClient(ICryptClientHttp* transport, const AnsiStr& baseUrl, const AnsiStr& user,
                                              const AnsiStr& object) {
  const CryptClientFactory factory = g_factory.load(std::memory_order_acquire);
  ICryptClient* client = factory != nullptr ? factory(transport, baseUrl, user, object) : nullptr;
  if (client == nullptr) client = new WaitingClient;
  return std::unique_ptr<ICryptClient>(client);
}

}  // namespace QivMivdra
