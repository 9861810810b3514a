// The key-server client the user context builds for one file encryption or decryption, over the
// context's transport. The client itself belongs to the encryption library; the context makes it
// through a factory: by default the library's client, while tests may set one of their own.
#pragma once

#include <memory>

#include "clients/online/wincx/context/cxinterfaces.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivMivdra {

class ICryptClient {
 public:
  virtual ~ICryptClient() = default;
  // refused: set by the client when it refused the encryption on purpose.
  virtual bool Encrypt(const QivGuiBase::File& source, const QivGuiBase::File& target, bool& refused) = 0;
  // isSigned, verified: whether the content carried a signature and whether it was verified.
  virtual bool Decrypt(const QivGuiBase::File& source, const QivGuiBase::File& target, bool& isSigned,
                       bool& verified) = 0;
  virtual QivGuiBase::AnsiStr GetErrorMessage() const = 0;
};

// transport: held by the client for its life (one reference); object: the object whose key is used.
using CryptClientFactory = ICryptClient* (*)(ICryptClientHttp* transport, const QivGuiBase::AnsiStr& baseUrl,
                                             const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& object);
// Null: the encryption library's client.
void SetCryptClientFactory(CryptClientFactory factory);
std::unique_ptr<ICryptClient> MakeCryptClient(ICryptClientHttp* transport, const QivGuiBase::AnsiStr& baseUrl,
                                              const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& object);

}  // namespace QivMivdra
