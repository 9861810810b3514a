// The activity texts: see activitytexts.h.
#include "clients/base/documents/activitytexts.h"

#include <cstring>
#include <iterator>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"

namespace CX {
namespace {

struct RowSource {
  const char* name;
  int32_t texts[kActivityAgeCount];
};

// Row 8 ("viewtracking") is made as a copy of row 7.
constexpr RowSource kRows[] = {
    {"download", {288, 289, 290, 291, 292, 293, 301}},
    {"upload", {217, 218, 219, 220, 221, 222, 223}},
    {"remove", {294, 295, 296, 297, 298, 299, 302}},
    {"rescue", {282, 283, 284, 285, 286, 287, 303}},
    {"rename", {276, 277, 278, 279, 280, 281, 304}},
    {"move", {282, 283, 284, 285, 286, 287, 303}},
    {"tooltracking", {239, 234, 231, 232, 240, 241, 224}},
    {"viewtracking", {}},
    {"include", {653, 650, 646, 647, 654, 648, 649}},
    {"exclude", {635, 632, 628, 629, 636, 630, 631}},
};
static_assert(std::size(kRows) == kActivityRowCount);

ActivityTextRow g_rows[kActivityRowCount];

void FillRow(ActivityTextRow& row, const RowSource& source) {
  row.name = source.name;
  for (uint32_t age = 0; age < kActivityAgeCount; ++age) row.texts[age] = GetText(source.texts[age], AnsiStr(""));
}

}  // namespace

ActivityTextRow& ActivityTextRow::operator=(const ActivityTextRow& row) {
  if (this == &row) return *this;
  name = row.name;
  marks = row.marks;
  for (uint32_t age = 0; age < kActivityAgeCount; ++age) texts[age] = row.texts[age];
  return *this;
}

void BuildActivityTexts() {
  for (uint32_t i = 0; i < kActivityRowCount; ++i) {
    if (i == 7) {
      g_rows[7] = g_rows[6];
      g_rows[7].name = kRows[7].name;
      continue;
    }
    FillRow(g_rows[i], kRows[i]);
  }
  g_rows[0].marks = kActivityLanMark;
}

void ClearActivityTexts() {
  for (ActivityTextRow& row : g_rows) {
    row.name.Clear();
    for (AnsiStr& text : row.texts) text.Clear();
  }
}

const ActivityTextRow& GetActivityTextRow(uint32_t index) { return g_rows[index < kActivityRowCount ? index : 0]; }

const ActivityTextRow* FindActivityTexts(const AnsiStr& action) {
  for (const ActivityTextRow& row : g_rows)
    if (row.name.GetLen() > 0 && std::strcmp(row.name.GetStr(), action.GetStr()) == 0) return &row;
  return nullptr;
}

ActivityAge ClassifyActivityAge(const datetime& moment, unsigned& count) {
  const QivGuiBase::CategorizedPast past = QivGuiBase::CategorizePast(moment, count);
  switch (past) {
    case QivGuiBase::PastSeconds:
    case QivGuiBase::PastUnderTwoMinutes:
      return ActivityJustNow;
    case QivGuiBase::PastMinutes:
      return count <= 9 ? ActivityJustNow : ActivityMinutes;
    case QivGuiBase::PastAboutAnHour:
      return ActivityOneHour;
    case QivGuiBase::PastHours:
      return ActivityHours;
    case QivGuiBase::PastPreviousDay:
      return ActivityYesterday;
    case QivGuiBase::PastDays:
      return ActivityDays;
    default:
      return ActivityDated;
  }
}

AnsiStr FormatActivityText(const ActivityTextRow& row, const datetime& moment) {
  unsigned count = 0;
  const ActivityAge age = ClassifyActivityAge(moment, count);
  const AnsiStr& text = row.texts[age];
  switch (age) {
    case ActivityMinutes:
    case ActivityHours:
    case ActivityDays:
      // The number goes in as a text: "%1$s" is the conversion the texts carry.
      return FillText(text, {QivGuiBase::FmtArgs("%u", count)});
    case ActivityDated: {
      char buffer[QivGuiBase::kDate2TextBufferSize];
      QivGuiBase::Date2Text(buffer, moment.day, moment.month, moment.year, false);
      return FillText(text, {buffer});
    }
    default:
      return text;
  }
}

}  // namespace CX
