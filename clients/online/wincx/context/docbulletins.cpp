// The documents' bulletins: see docbulletins.h.
#include "clients/online/wincx/context/docbulletins.h"

namespace CX {

void ContextDocumentPeers::DeclareBulletin(uint32_t& id, const QivGuiBase::AnsiStr& displayName,
                                           const QivGuiBase::AnsiStr& docText, const QivGuiBase::AnsiStr& wsid,
                                           uint32_t mask, uint32_t predicates, const QivGuiBase::AnsiStr& icon,
                                           const QivGuiBase::AnsiStr& text) {
  unsigned slot = id;
  host_.DeclareBulletin(slot, displayName, docText, wsid, mask, predicates, icon, text);
  id = slot;
}

}  // namespace CX
