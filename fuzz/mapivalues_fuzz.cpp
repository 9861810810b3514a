// Server texts made into MAPI data and definition texts read as tag lists: a definition text gives
// no tag 0 and at most half its length in tags; a text value becomes a GUID, bytes (never more than
// the text could hold), a time and both text forms without reading past what was converted.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string terminated(text.c_str());  // the readers take zero-terminated texts
  const std::vector<ULONG> tags = QivTP::OUTL_ReadDefinitionTags(terminated.c_str());
  FUZZ_CHECK(tags.size() <= terminated.size() / 2);
  for (ULONG tag : tags) FUZZ_CHECK(tag != 0);

  QivTP::MapiValueData values;
  const QivGuiBase::Val value(terminated.c_str());
  ULONG bytes = 0;
  const unsigned char* blob = values.StoreBlob(value, bytes);
  FUZZ_CHECK(blob != nullptr || bytes == 0);
  FUZZ_CHECK(bytes <= terminated.size());
  values.StoreGuid(value);
  values.GetFiletime(value);
  const LPWSTR wide = values.StoreWide(value);
  FUZZ_CHECK(wide != nullptr);
  const LPSTR ansi = values.StoreAnsi(value);
  FUZZ_CHECK(ansi != nullptr && std::strlen(ansi) <= terminated.size());
  FUZZ_CHECK(QivTP::Unicode2JStr(wide).GetLen() >= 2);
  FUZZ_CHECK(QivTP::Ansi2JStr(ansi).GetLen() >= 2);
  // A conversion of the same kind releases the text above.
  LPSTR* list = nullptr;
  FUZZ_CHECK(values.StoreAnsiValues(list, value) == 1 && list != nullptr && list[0] != nullptr);
  return 0;
}
