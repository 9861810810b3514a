// What the documents work calls of other work: the credential store of the user-context core (the
// default writes to the store), the search for the activation key of a document (the default searches
// the active-documents keys), and the bulletins of the desktop windows, which are not here yet: their
// defaults trace "[CX][WAIT] <name> [<argument>]" and fail.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class IDocumentPeers {
 public:
  virtual ~IDocumentPeers() = default;
  // Stores a secret for the logon session under the target and user; false when it was not stored.
  virtual bool WriteServiceCredential(const QivGuiBase::AnsiStr& target, const QivGuiBase::AnsiStr& user,
                                      const QivGuiBase::AnsiStr& secret);
  // The active-documents key name of the user's object that a living client owns; empty for none.
  virtual QivGuiBase::AnsiStr FindLegacyDocumentActivationKey(const QivGuiBase::AnsiStr& userId,
                                                              const QivGuiBase::AnsiStr& wsid);
  // The readable state of a bulletin's flag value and flags; empty when there is nothing to say.
  virtual QivGuiBase::AnsiStr GetStateText(uint32_t flagValue, uint32_t flags);
  // Declares the bulletin of a document: id 0 takes a bulletin and gets its number (0 when none is
  // free), another id declares that bulletin again. The predicates under the mask choose its overlay.
  virtual void DeclareBulletin(uint32_t& id, const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& docText,
                               const QivGuiBase::AnsiStr& wsid, uint32_t mask, uint32_t predicates,
                               const QivGuiBase::AnsiStr& icon, const QivGuiBase::AnsiStr& text);
};

// Null puts the waiting defaults back.
void SetDocumentPeers(IDocumentPeers* peers);
IDocumentPeers& GetDocumentPeers();

}  // namespace CX
