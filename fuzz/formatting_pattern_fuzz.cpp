// Picture texts from outside (a document's date field, a caller's number picture): both dialects are
// parsed and every value form written without a fault. Two invariants hold for any text:
//   - the Windows picture translated from it has its quotes in pairs, so Windows reads it to its end;
//   - for a Windows-dialect picture of printable ASCII, what the library writes equals what the
//     platform's Windows picture formatter writes for the translated picture (en-US; the marker "t"
//     and "yyy", which Windows reads differently on purpose, are left out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plat/datefmt.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/formatting.h"
#include "qiv/gui/base/values/valueformat.h"

using namespace QivGuiBase;

namespace {

bool Differential(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || c == 't') return false;
    size_t j = i;
    while (j < text.size() && text[j] == text[i]) ++j;
    if (c == 'y' && (j - i) % 4 == 3) return false;
    i = j;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const bool win32 = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (text.find('\0') != std::string::npos) return 0;

  FormattingSymbols symbols(0x0409, (data[0] & 2) != 0);
  FormattingPattern pattern(text.c_str(), win32, &symbols);

  DateTimeFormattingData date(datetime{2024, 3, 5, 9, 7, 3});
  const AnsiStr own = ValueFormatter::Format(pattern, date, (data[0] & 4) != 0);
  IntegerFormattingData integer(-1234567890123);
  ValueFormatter::Format(pattern, integer, "25", 2);
  FloatFormattingData real(data[0] & 8 ? 1e300 : -0.125);
  real.Update(pattern);
  ValueFormatter::Format(pattern, real, real.GetFraction(), static_cast<unsigned>(real.GetFractionCount()));

  const AnsiStr picture = pattern.GetWin32DateTimePattern();
  unsigned quotes = 0;
  for (unsigned i = 0; i < picture.GetLen(); ++i) quotes += picture.GetStr()[i] == '\'';
  if (quotes % 2 != 0) abort();

  if (win32 && Differential(text)) {
    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 5;
    st.wHour = 9;
    st.wMinute = 7;
    st.wSecond = 3;
    const WideStr wide(picture);
    std::u16string system;
    if (!QivPlat::FormatDateTimePicture(0x0409, false, 0, st, wide.GetStr(), system)) abort();
    const AnsiStr back(system.c_str());
    if (std::string(back.GetStr(), back.GetLen()) != std::string(own.GetStr(), own.GetLen())) abort();
  }
  return 0;
}
