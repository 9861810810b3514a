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

// How old a task may be and still count, in whole minutes.
constexpr LONG kDatedEntryMinutes = 15;

// The task value name of the tasks key: false when missing or when its first piece (up to the first
// white space) does not begin with the kind letter (the value stays). Otherwise the rest is read as
// an ISO date-time: unreadable gives false and is removed only with remove; at most 15 whole minutes
// before now appends the operand key's "wsid" and "wsname" to the lists that are given and gives
// true, removed with remove; older, or later than now, gives false and is removed in any case.
bool LookupDatedEntry(const QivGuiBase::Registry& operandKey, const QivGuiBase::Registry& tasksKey,
                      const AnsiStr& name, char kind, std::vector<AnsiStr>* wsids, std::vector<AnsiStr>* names,
                      const datetime& now, bool remove);
// The local date and time now; the zero date when the clock cannot be read.
datetime DatedEntryNow();
// Writes the task value: the kind letter, a blank and the local date and time now.
bool WriteDatedEntry(const QivGuiBase::Registry& tasksKey, const AnsiStr& name, char kind);

}  // namespace CX
