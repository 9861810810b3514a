// What the HTTP layer's proxy code, host status cache and credential prompt show the user through this
// client: its user texts (filled without printf), its message log and its product name.
#pragma once

#include "clients/common/http/request/auth/credentialprompt.h"
#include "clients/common/http/request/session/clientmessages.h"

namespace CX {

class HttpClientMessages final : public CXHttp::ClientMessages {
 public:
  QivGuiBase::AnsiStr GetUserText(int32_t row, const QivGuiBase::AnsiStr& english,
                                  const QivGuiBase::AnsiStr& argument) override;
  void LogUserMessage(uint32_t type, const QivGuiBase::AnsiStr& text) override;
  QivGuiBase::AnsiStr GetProductDisplayName() override;
};

// The credential prompt's texts in this client's table, and the foreground for the prompt through the
// UI program's allow-activate run.
class HttpCredentialPromptSite final : public CXHttp::CredentialPromptSite {
 public:
  QivGuiBase::AnsiStr GetPromptText(int32_t row, const QivGuiBase::AnsiStr& english, const QivGuiBase::AnsiStr& first,
                                    const QivGuiBase::AnsiStr& second) override;
  void AllowForeground() override;
};

// Hands the process's one instance of each to the HTTP layer, with the client-certificate choice's
// services.
void InstallHttpClientMessages();

}  // namespace CX
