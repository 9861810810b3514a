// The documents' bulletins: see docbulletins.h.
#include "clients/online/wincx/context/docbulletins.h"

#include "clients/online/wincx/context/bulletinstore.h"

namespace CX {

void ContextDocumentPeers::DeclareBulletin(uint32_t& id, const QivGuiBase::AnsiStr& displayName,
                                           const QivGuiBase::AnsiStr& docText, const QivGuiBase::AnsiStr& wsid,
                                           uint32_t mask, uint32_t predicates, const QivGuiBase::AnsiStr& icon,
                                           const QivGuiBase::AnsiStr& text) {
  unsigned slot = id;
  host_.DeclareBulletin(slot, displayName, docText, wsid, mask, predicates, icon, text);
  id = slot;
}

QivGuiBase::AnsiStr ContextDocumentPeers::GetStateText(uint32_t flagValue, uint32_t flags) {
  return CX::GetStateText(BulletinState{flagValue, flags});
}

}  // namespace CX
