// The desktop client's texts and message log as the HTTP layer sees them: see clientmessages.h.
#include "clients/common/http/request/session/clientmessages.h"

#include <atomic>
#include <string>

#include "clients/scope/kt/scope.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace CXHttp {
namespace {

using QivGuiBase::AnsiStr;

class DefaultMessages final : public ClientMessages {
 public:
  AnsiStr GetUserText(int32_t, const AnsiStr& english, const AnsiStr& argument) override {
    std::string text(english.GetStr());
    const size_t at = text.find("%1$s");
    if (at != std::string::npos) text.replace(at, 4, argument.GetStr());
    return AnsiStr(text.c_str());
  }
  void LogUserMessage(uint32_t type, const AnsiStr& text) override {
    const std::string line = "User message " + std::to_string(type) + ": " + text.GetStr();
    QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, line.c_str());
  }
  AnsiStr GetProductDisplayName() override { return AnsiStr(scope_dispname_full); }
};

DefaultMessages g_default;
std::atomic<ClientMessages*> g_messages{nullptr};

}  // namespace

void SetClientMessages(ClientMessages* messages) { g_messages.store(messages, std::memory_order_release); }

ClientMessages& GetClientMessages() {
  ClientMessages* messages = g_messages.load(std::memory_order_acquire);
  return messages != nullptr ? *messages : g_default;
}

}  // namespace CXHttp
