// The text-variable patcher over any text, with properties and table instances taken from the
// input: a call that counts no change gives the text back byte for byte, a text without variables
// comes back unchanged, and patching never reads or writes outside the text.
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using namespace QivGuiBase;

namespace {

const char* const kKeys[] = {"text", "type", "edit", "show", "name", "disp", "multiline", "tdigits", "fdigits",
                             "minvalue", "regexp", "items"};

Val Value(fuzz::Bytes& in) {
  switch (in.Byte() % 4) {
    case 0: return Val(in.Flag());
    case 1: return Val(static_cast<long long>(in.U64()));
    case 2: return Val(in.Text().c_str());
    default: {
      Array<Val> items;
      for (unsigned n = in.Byte() % 4; n > 0; --n) {
        KVMap item;
        item.Set("val", Val(static_cast<long long>(in.Byte())));
        item.Set("text", Val(in.Text().c_str()));
        items.Append(Val(item));
      }
      return Val(items);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  KVMap values;
  for (const char* target : {"a", "b"}) {
    KVMap properties;
    for (unsigned n = in.Byte() % 6; n > 0; --n) properties.Set(kKeys[in.Byte() % 12], Value(in));
    values.Set(target, Val(properties));
  }
  Array<Val> tables;
  for (unsigned n = in.Byte() % 3; n > 0; --n) {
    KVMap entry;
    entry.Set("ref", Val(in.Flag() ? "t" : "a"));
    entry.Set("id", Val(in.Flag() ? "1" : "2"));
    entry.Set("text", Val(in.Text().c_str()));
    tables.Append(Val(entry));
  }
  // The text itself: the rest of the input (texts of the library end at a NUL).
  const std::string text = in.Rest();
  AnsiStr out;
  AnsiStrBuilder builder(out);
  const uint32_t changes = QivTP::FrPatch(text.data(), static_cast<uint32_t>(text.size()), builder, values, tables);
  const AnsiStr result = builder.GetStr();
  if (changes == 0) FUZZ_CHECK(std::string(result.GetStr(), result.GetLen()) == text);
  uint32_t texts = 0, tableCount = 0;
  if (QivTP::FrSniff(text.data(), static_cast<uint32_t>(text.size()), texts, tableCount, true) == 0)
    FUZZ_CHECK(changes == 0);
  return 0;
}
