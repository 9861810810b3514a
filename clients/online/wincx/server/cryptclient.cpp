// The key-server client's factory: see cryptclient.h.
#include "clients/online/wincx/server/cryptclient.h"

#include <atomic>

#include "qiv/etc/mivdra/QivMivdra.h"

namespace QivMivdra {
namespace {

using QivGuiBase::AnsiStr;

// The encryption library's client for one file.
class LibraryClient final : public ICryptClient {
 public:
  // The arguments go straight to the library's client, and the three methods below just forward to
  // it. The class exists to put that client behind ICryptClient.
  LibraryClient(ICryptClientHttp* transport, const AnsiStr& baseUrl, const AnsiStr& user, const AnsiStr& object)
      : client_(transport, baseUrl, user, object) {}
  bool Encrypt(const QivGuiBase::File& source, const QivGuiBase::File& target, bool& refused) override {
    return client_.Encrypt(source, target, refused);
  }
  bool Decrypt(const QivGuiBase::File& source, const QivGuiBase::File& target, bool& isSigned, bool& verified) override {
    return client_.Decrypt(source, target, isSigned, verified);
  }
  AnsiStr GetErrorMessage() const override { return client_.GetErrorMessage(); }

 private:
  CryptClient client_;
};

// Null stands for the library's client. It is atomic because setting and reading may happen on
// different threads; a change affects clients made afterwards, not those already handed out.
std::atomic<CryptClientFactory> g_factory{nullptr};

}  // namespace

void SetCryptClientFactory(CryptClientFactory factory) { g_factory.store(factory, std::memory_order_release); }

// The caller owns the client returned, also when it came from a factory, so a factory must return
// an object made with new that nothing else deletes.
std::unique_ptr<ICryptClient> MakeCryptClient(ICryptClientHttp* transport, const AnsiStr& baseUrl, const AnsiStr& user,
                                              const AnsiStr& object) {
  const CryptClientFactory factory = g_factory.load(std::memory_order_acquire);
  ICryptClient* client = factory != nullptr ? factory(transport, baseUrl, user, object) : nullptr;
  // Reached without a factory and also when the factory returns null, so a factory can decline
  // single files and leave them to the library.
  if (client == nullptr) client = new LibraryClient(transport, baseUrl, user, object);
  return std::unique_ptr<ICryptClient>(client);
}

}  // namespace QivMivdra
