// The dated task values of an operand's "tasks" key: a task the user asked for before the client
// could act on it, kept for a quarter of an hour.
//
//   <tasks key>  <command> REG_SZ  "<kind letter> <local ISO date-time>"
#pragma once

#include <vector>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// How old a task may be and still count, in whole minutes.
constexpr LONG kDatedEntryMinutes = 15;

// The task value name of the tasks key: false when missing or when its first piece (up to the first
// white space) does not begin with the kind letter (the value stays). Otherwise the rest is read as
// an ISO date-time: unreadable gives false and is removed only with remove; at most 15 whole minutes
// before now appends the operand key's "wsid" and "wsname" to the lists that are given and gives
// true, removed with remove; older, or later than now, gives false and is removed in any case.
bool LookupDatedEntry(const QivGuiBase::Registry& operandKey, const QivGuiBase::Registry& tasksKey,
                      const QivGuiBase::AnsiStr& name, char kind, std::vector<QivGuiBase::AnsiStr>* wsids,
                      std::vector<QivGuiBase::AnsiStr>* names, const datetime& now, bool remove);
// The local date and time now; the zero date when the clock cannot be read.
datetime DatedEntryNow();
// Writes the task value: the kind letter, a blank and the local date and time now.
bool WriteDatedEntry(const QivGuiBase::Registry& tasksKey, const QivGuiBase::AnsiStr& name, char kind);

}  // namespace CX
