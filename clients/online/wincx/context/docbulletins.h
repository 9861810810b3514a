// The documents' bulletins reach the user context that this process serves, and their state words
// are the persisted bulletins'.
#pragma once

#include "clients/base/documents/docpeers.h"
#include "clients/online/wincx/context/cxinterfaces.h"

namespace CX {

class ContextDocumentPeers : public IDocumentPeers {
 public:
  explicit ContextDocumentPeers(IUserContextMain& host) : host_(host) {}
  // The document's title and type with its workspace id as the key text, its state and icon.
  void DeclareBulletin(uint32_t& id, const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& docText,
                       const QivGuiBase::AnsiStr& wsid, uint32_t mask, uint32_t predicates,
                       const QivGuiBase::AnsiStr& icon, const QivGuiBase::AnsiStr& text) override;
  // The bulletins' state word of the flags ("LAN", "Holding lock", "Conflict").
  QivGuiBase::AnsiStr GetStateText(uint32_t flagValue, uint32_t flags) override;

 private:
  IUserContextMain& host_;
};

}  // namespace CX
