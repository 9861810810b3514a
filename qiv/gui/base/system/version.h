// A four-part version number (major, minor, build, revision) read from dotted texts, compared part by
// part and folded into the single numbers that settings and file versions store.
#pragma once

#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API Version {
 public:
  Version() = default;

  // Slices separated by ".", "-" or "/" give the parts in order; missing parts are 0 and slices
  // beyond the fourth are ignored. A slice that is not a number of at most five digits within 16
  // bits leaves all parts 0 and gives false.
  bool Parse(const AnsiStr& text);
  void Clear();

  // Parts 0 to 3. Another index reads as 0; the writable form then hands out a scratch part that
  // belongs to no version.
  unsigned short& operator[](unsigned index);
  unsigned short operator[](unsigned index) const;

  // -1, 0 or 1 at the first differing part from the major part on; parts 1, 2 or 3 stop after that
  // many parts, any other value compares all four.
  int Compare(const Version& other, unsigned parts) const;

  AnsiStr GetStr() const;            // "1.2.3.4"
  AnsiStr GetVersionStr() const;     // "1.2.3"
  AnsiStr GetDllVersionStr() const;  // "1.2"

  // The decimal packings; 0 when a part does not fit its digits.
  uint64_t GetNr() const;            // major, minor 2, build 2, revision 4 digits
  unsigned GetVersionNr() const;     // major, minor 2, build 2 digits
  unsigned GetDllVersionNr() const;  // major, minor 2 digits

 private:
  unsigned short parts_[4] = {0, 0, 0, 0};
};

}  // namespace QivGuiBase
