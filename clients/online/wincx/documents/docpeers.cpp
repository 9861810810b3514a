// The documents work's peers: see docpeers.h.
#include "clients/online/wincx/documents/docpeers.h"

#include <atomic>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/documents/activekeys.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

void Waiting(const char* name, const AnsiStr& argument) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] %s [%s]", name, argument.GetStr()));
}

class WaitingPeers final : public IDocumentPeers {
 public:
  // For the logon session: the key reference of an encrypted document lives as long as the session.
  bool WriteServiceCredential(const AnsiStr& target, const AnsiStr& user, const AnsiStr& secret) override {
    return CXHttp::WriteServiceCredential(target, user, secret, 0);
  }
  AnsiStr FindLegacyDocumentActivationKey(const AnsiStr& userId, const AnsiStr& wsid) override {
    return RegFindLegacyDocumentActivationKey(userId, wsid);
  }
  AnsiStr GetStateText(uint32_t flagValue, uint32_t flags) override {
    Waiting("GetStateText", QivGuiBase::FmtArgs("%u %u", flagValue, flags));
    return AnsiStr();
  }
  void DeclareBulletin(uint32_t, const AnsiStr& displayName, const AnsiStr&, const AnsiStr&, uint32_t, const AnsiStr&,
                       const AnsiStr&) override {
    Waiting("DeclareBulletin", displayName);
  }
};

WaitingPeers g_waiting;
std::atomic<IDocumentPeers*> g_peers{&g_waiting};

}  // namespace

void SetDocumentPeers(IDocumentPeers* peers) { g_peers.store(peers != nullptr ? peers : &g_waiting); }

IDocumentPeers& GetDocumentPeers() { return *g_peers.load(); }

}  // namespace CX
