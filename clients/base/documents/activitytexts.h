// What the bulletins say happened to a document and how long ago: one process-wide table of ten
// rows, one per action, each with seven texts by the age of the action. Filled once in the user's
// language after the user context started, emptied after the message loop; readers only read.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

inline constexpr uint32_t kActivityRowCount = 10;
inline constexpr uint32_t kActivityLanMark = 8;  // "LAN" (text 416)

enum ActivityAge : uint32_t {
  ActivityJustNow = 0,
  ActivityMinutes = 1,
  ActivityOneHour = 2,
  ActivityHours = 3,
  ActivityYesterday = 4,
  ActivityDays = 5,
  ActivityDated = 6,
  kActivityAgeCount = 7,
};

struct ActivityTextRow {
  AnsiStr name;
  uint32_t marks = 0;
  AnsiStr texts[kActivityAgeCount];
  ActivityTextRow& operator=(const ActivityTextRow& row);
};

void BuildActivityTexts();
void ClearActivityTexts();
// The table's row (0 to 9).
const ActivityTextRow& GetActivityTextRow(uint32_t index);
// The first row whose name is exactly the action's; null when none is.
const ActivityTextRow* FindActivityTexts(const AnsiStr& action);

// The age category of a local moment, by the base library's classes of the past: the count is the
// number the text takes (minutes, hours or days).
ActivityAge ClassifyActivityAge(const datetime& moment, unsigned& count);
// The row's text for an action at that local moment, the number or date put in.
AnsiStr FormatActivityText(const ActivityTextRow& row, const datetime& moment);

}  // namespace CX
