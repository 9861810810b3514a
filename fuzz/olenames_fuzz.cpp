// Names from outside as the storage and naming code reads them: stream names of message files (their
// descriptor points only into the name and reads an index of at most 8 digits), display texts made
// into file-system names (no forbidden character left, never longer than the room), and the split
// of a name into its rest and extension (which join again to the name).
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Bytes bytes(data, size);
  const uint32_t maximum = bytes.Byte();
  const bool whole = bytes.Flag();
  std::u16string name;
  while (bytes.Left() >= 2) {
    const uint16_t unit = static_cast<uint16_t>(bytes.Byte() | bytes.Byte() << 8);
    if (unit == 0) break;
    name.push_back(static_cast<char16_t>(unit));
  }

  const QivTP::PropertyDescriptor d(name.c_str());
  const char16_t* begin = name.c_str();
  const char16_t* end = begin + name.size();
  for (const char16_t* p : {d.id_, d.type_, d.index_}) FUZZ_CHECK(p == nullptr || (p >= begin && p + 4 <= end));
  FUZZ_CHECK(static_cast<bool>(d) == (d.id_ != nullptr && d.type_ != nullptr));
  const int64_t index = d.GetIndex();
  FUZZ_CHECK(index >= -1 && index <= 0xFFFFFFFFll);
  FUZZ_CHECK((index == -1) == (d.index_ == nullptr));
  FUZZ_CHECK(!d.IsMulti() || static_cast<bool>(d));

  const WideStr text(name.c_str());
  const AnsiStr safe = QivTP::FSNameFromText(text, maximum, whole);
  const WideStr back(safe);
  if (maximum >= 6) FUZZ_CHECK(back.GetLen() + 1 <= maximum);
  for (unsigned i = 0; i < back.GetLen(); ++i) {
    const char16_t c = back.GetStr()[i];
    FUZZ_CHECK(c >= 0x20 && std::u16string(u"\"*/:<>?\\|").find(c) == std::u16string::npos);
  }

  const AnsiStr utf8(name.c_str());
  const WideStr extension = QivTP::FSNameExtractExtension(utf8);
  const WideStr rest = QivTP::FSNameRemoveExtension(utf8);
  if (extension.GetLen() == 0) {
    FUZZ_CHECK(strcmp(AnsiStr(rest.GetStr()).GetStr(), utf8.GetStr()) == 0);
  } else {
    AnsiStr joined(rest.GetStr());
    joined += ".";
    joined += extension.GetStr();
    FUZZ_CHECK(strcmp(joined.GetStr(), utf8.GetStr()) == 0);
  }
  return 0;
}
