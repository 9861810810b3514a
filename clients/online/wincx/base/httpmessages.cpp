// The client's texts and message log for the HTTP layer: see httpmessages.h.
#include "clients/online/wincx/base/httpmessages.h"

#include <string_view>

#include "clients/common/http/request/certs/clientcert.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"

namespace CX {

using QivGuiBase::AnsiStr;

AnsiStr HttpClientMessages::GetUserText(int32_t row, const AnsiStr& english, const AnsiStr& argument) {
  AnsiStr text = GetText(row, english);
  if (text.GetLen() == 0) return text;
  // The table holds other texts at some of the rows the HTTP layer names (484 and 485 are zone
  // names there); a row without the argument the English carries is not this message.
  const std::string_view wanted = "%1$s";
  if (std::string_view(english.GetStr()).find(wanted) != std::string_view::npos &&
      std::string_view(text.GetStr()).find(wanted) == std::string_view::npos)
    text = english;
  return FillText(text, {argument});
}

void HttpClientMessages::LogUserMessage(uint32_t type, const AnsiStr& text) { LogMessage(nullptr, type, text, false); }

AnsiStr HttpClientMessages::GetProductDisplayName() { return CX::GetProductDisplayName(); }

AnsiStr HttpCredentialPromptSite::GetPromptText(int32_t row, const AnsiStr& english, const AnsiStr& first,
                                                const AnsiStr& second) {
  AnsiStr text = GetText(row, english);
  if (text.GetLen() == 0) text = english;
  return FillText(text, {first, second});
}

void HttpCredentialPromptSite::AllowForeground() { ZorelInvoker().StartAAProcess(); }

void InstallHttpClientMessages() {
  static HttpClientMessages messages;
  static HttpCredentialPromptSite site;
  CXHttp::SetClientMessages(&messages);
  CXHttp::SetCredentialPromptSite(&site);
  // The certificate picker may take the foreground: the UI program's run allows it first.
  CXHttp::ClientCertificateServices services;
  services.allowActivate = [] { ZorelInvoker().StartAAProcess(); };
  CXHttp::SetClientCertificateServices(services);
}

}  // namespace CX
