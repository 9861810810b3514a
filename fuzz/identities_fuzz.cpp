// Identity translation of a field reference read from a document, over a table made from the same
// input: a translation covers only what the range held (so it is empty for an empty range), changes
// nothing without a replacement, moves the position only to the end, and reads the same again.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  // The table: up to 4 scopes of up to 8 heads; a head's value is a text or a number.
  KVMap table;
  const unsigned scopes = in.Byte() % 5;
  for (unsigned s = 0; s < scopes; ++s) {
    const std::string key = in.Text();
    KVMap heads;
    const unsigned count = in.Byte() % 9;
    for (unsigned h = 0; h < count; ++h) {
      const std::string head = in.Text();
      const uint8_t kind = in.Byte();
      if (kind & 1)
        heads.Set(AnsiStr(head.c_str()), Val(AnsiStr(in.Text().c_str())));
      else
        heads.Set(AnsiStr(head.c_str()), Val(static_cast<int>(kind)));
    }
    table.Set(AnsiStr(key.c_str()), (key.size() & 1) != 0 && count == 0 ? Val(3) : Val(heads));
  }
  const uint32_t start = in.Byte();
  const uint32_t end = in.U32() % 0x10000;
  const std::string text = in.Rest();
  const AnsiStr reference(text.c_str());

  QivTP::CustomXmlIdentities identities(table);
  FUZZ_CHECK(identities.GetCount() <= scopes);
  unsigned position = start;
  unsigned changes = 0;
  AnsiStr result = identities.Translate(reference, position, end, changes);
  const unsigned stop = end < reference.GetLen() ? end : reference.GetLen();
  if (start >= stop) FUZZ_CHECK(result.IsInvalid() && changes == 0);
  FUZZ_CHECK(position == start || (changes > 0 && position == stop));
  if (result.IsValid() && changes == 0)
    FUZZ_CHECK(result.GetLen() == stop - start && memcmp(result.GetStr(), reference.GetStr() + start, result.GetLen()) == 0);
  if (result.IsInvalid()) FUZZ_CHECK(changes == 0);

  unsigned again = start;
  unsigned more = 0;
  AnsiStr second = identities.Translate(reference, again, end, more);
  FUZZ_CHECK(again == position && more == changes);
  FUZZ_CHECK(second.GetLen() == result.GetLen() && memcmp(second.GetStr(), result.GetStr(), result.GetLen()) == 0);
  return 0;
}
