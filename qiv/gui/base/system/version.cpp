// Version numbers.
#include "qiv/gui/base/system/version.h"

#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/strings/iterators.h"

namespace QivGuiBase {

bool Version::Parse(const AnsiStr& text) {
  Clear();
  SliceIterator slices(text, AnsiStr(".-/"));
  for (unsigned index = 0; index < 4 && slices.ToNext(); ++index) {
    if (Str2UShort(slices.GetSlice().GetStr(), nullptr, &parts_[index], false, 5) != 0) {
      // Earlier slices are already stored here: "1.x.3" has put 1 into part 0 before "x" fails.
      Clear();
      return false;
    }
  }
  return true;
}

void Version::Clear() {
  for (unsigned short& part : parts_) part = 0;
}

unsigned short& Version::operator[](unsigned index) {
  if (index < 4) return parts_[index];
  // Per thread, so that stray writes of several threads do not meet.
  static thread_local unsigned short scratch;
  // Every reference handed out for a bad index shares this one variable, so a value left by an
  // earlier write is wiped first.
  scratch = 0;
  return scratch;
}

unsigned short Version::operator[](unsigned index) const { return index < 4 ? parts_[index] : 0; }

int Version::Compare(const Version& other, unsigned parts) const {
  const unsigned count = parts >= 1 && parts <= 3 ? parts : 4;
  for (unsigned i = 0; i < count; ++i) {
    if (parts_[i] != other.parts_[i]) return parts_[i] < other.parts_[i] ? -1 : 1;
  }
  return 0;
}

AnsiStr Version::GetStr() const {
  return FmtArgs("%u.%u.%u.%u", unsigned{parts_[0]}, unsigned{parts_[1]}, unsigned{parts_[2]}, unsigned{parts_[3]});
}

AnsiStr Version::GetVersionStr() const {
  return FmtArgs("%u.%u.%u", unsigned{parts_[0]}, unsigned{parts_[1]}, unsigned{parts_[2]});
}

AnsiStr Version::GetDllVersionStr() const { return FmtArgs("%u.%u", unsigned{parts_[0]}, unsigned{parts_[1]}); }

uint64_t Version::GetNr() const {
  // The major part needs no check because it supplies the leading digits and nothing stands above
  // it.
  if (parts_[1] >= 100 || parts_[2] >= 100 || parts_[3] >= 10000) return 0;
  return (uint64_t{parts_[0]} * 10000 + parts_[1] * 100u + parts_[2]) * 10000 + parts_[3];
}

unsigned Version::GetVersionNr() const {
  // The revision is not looked at, so 23.1.2.10000 gives 230102 here but 0 from GetNr.
  if (parts_[1] >= 100 || parts_[2] >= 100) return 0;
  return parts_[0] * 10000u + parts_[1] * 100u + parts_[2];
}

unsigned Version::GetDllVersionNr() const {
  if (parts_[1] >= 100) return 0;
  return parts_[0] * 100u + parts_[1];
}

}  // namespace QivGuiBase
