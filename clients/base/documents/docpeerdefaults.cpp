// The defaults of the documents' peers (docpeers.h): the user's credential store, the search of the
// active-documents keys, and waits for the bulletins of the desktop windows. They stand apart from the
// entries they serve, so that an entry reaches the keys' search only through its peers.
#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/docpeers.h"
#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/logs/cxtrace.h"

namespace CX {

using QivGuiBase::AnsiStr;

// For the logon session: the key reference of an encrypted document lives as long as the session.
bool IDocumentPeers::WriteServiceCredential(const AnsiStr& target, const AnsiStr& user, const AnsiStr& secret) {
  return CXHttp::WriteServiceCredential(target, user, secret, 0);
}
AnsiStr IDocumentPeers::FindLegacyDocumentActivationKey(const AnsiStr& userId, const AnsiStr& wsid) {
  return RegFindLegacyDocumentActivationKey(userId, wsid);
}
AnsiStr IDocumentPeers::GetStateText(uint32_t flagValue, uint32_t flags) {
  TraceWaiting("GetStateText", QivGuiBase::FmtArgs("%u %u", flagValue, flags));
  return AnsiStr();
}
void IDocumentPeers::DeclareBulletin(uint32_t&, const AnsiStr& displayName, const AnsiStr&, const AnsiStr&, uint32_t,
                                     uint32_t, const AnsiStr&, const AnsiStr&) {
  TraceWaiting("DeclareBulletin", displayName);
}

}  // namespace CX
