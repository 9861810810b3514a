// The persisted bulletins: documents of synchronised workspaces keep an operand key below the list's
// root key ("objs" \ MakeWsidKey(wsid)); slots 1 to 30 mirror up to 30 of them. Here: how a declared
// document finds or takes a persisted slot, how a slot is filled from its operand, the note of an
// idle bulletin from the document's dated action values, the overlay icon and state word of a flags
// word, and the dated task values ("copy", "select", "open" below an operand's "tasks") that the
// item windows write and the clipboard requests and the sync side consume.
//
//   <tasks key>  <command> REG_SZ  "<kind letter> <local ISO date-time>"
#pragma once

#include <cstdint>
#include <vector>

#include "clients/base/documents/datedentry.h"
#include "clients/online/wincx/context/bulletin.h"

namespace CX {

// The persisted bulletins of the list, unless a test replaced them (SetPersistedBulletins).
IPersistedBulletins& StoredBulletins();

// The slot filled from an operand: its texts and values, icon, overlay, caption, title and shown text;
// shown at the next tick and then idle.
void InitPersistedEntry(BulletinEntry& entry, const IOOperand& operand, unsigned slot);

// Icon resource 208 (padlock) for either top bit, else 209 (arrow) for 0x40, else 0; the state code
// is not looked at.
unsigned GetOverlayIconId(BulletinState state);
// The program's icon of GetOverlayIconId; empty for none.
QivGuiGui::Icon GetOverlayIcon(BulletinState state);
// "LAN" (0x08), then "Holding lock" (0x02), then "Conflict" (0x20): the last that applies wins.
AnsiStr GetStateText(BulletinState state);


}  // namespace CX
