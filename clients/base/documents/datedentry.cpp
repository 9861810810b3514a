// The dated task values: see datedentry.h.
#include "clients/base/documents/datedentry.h"

#include <cctype>

#include "clients/base/documents/iooperation.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const AnsiStr kDatedEntryHere("");

bool IsDatedEntryBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

datetime DatedEntryNow() {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) return datetime{};
  datetime now{};
  now.year = year;
  now.month = month;
  now.day = day;
  now.hour = hour;
  now.minute = minute;
  now.second = second;
  return now;
}

bool WriteDatedEntry(const Registry& tasksKey, const AnsiStr& name, char kind) {
  if (tasksKey.GetPath().GetLen() == 0) return false;
  AnsiStr value(&kind, 1);
  value += ' ';
  value += StampTimeNow();
  return tasksKey.Write(kDatedEntryHere, name, value);
}

bool LookupDatedEntry(const Registry& operandKey, const Registry& tasksKey, const AnsiStr& name, char kind,
                      std::vector<AnsiStr>* wsids, std::vector<AnsiStr>* names, const datetime& now, bool remove) {
  if (tasksKey.GetPath().GetLen() == 0 || !tasksKey.IsValueName(name)) return false;
  const AnsiStr value = tasksKey.Read(kDatedEntryHere, name, AnsiStr());
  const char* text = value.GetStr();
  unsigned piece = 0;
  while (piece < value.GetLen() && !IsDatedEntryBlank(text[piece])) ++piece;
  if (piece == 0 || text[0] != kind) return false;
  unsigned rest = piece;
  while (rest < value.GetLen() && IsDatedEntryBlank(text[rest])) ++rest;
  datetime stored{};
  if (QivGuiBase::ISOStr2DateTime(text + rest, stored, nullptr, nullptr, nullptr) != 0 ||
      !QivGuiBase::IsValidDateTime(stored)) {
    if (remove) tasksKey.Delete(kDatedEntryHere, name);
    return false;
  }
  // A task from the future (a clock set back) is as stale as an expired one.
  const LONG age = QivGuiBase::CountMinutes(stored, now);
  if (age < 0 || age > kDatedEntryMinutes) {
    tasksKey.Delete(kDatedEntryHere, name);
    return false;
  }
  if (wsids != nullptr) wsids->push_back(operandKey.Read(kDatedEntryHere, AnsiStr("wsid"), AnsiStr()));
  if (names != nullptr) names->push_back(operandKey.Read(kDatedEntryHere, AnsiStr("wsname"), AnsiStr()));
  if (remove) tasksKey.Delete(kDatedEntryHere, name);
  return true;
}

}  // namespace CX
