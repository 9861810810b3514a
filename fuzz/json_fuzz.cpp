// The JSON reader and writer: a text that reads is written, and what was written reads back to a
// value that is written as the same text again. The token step runs over any text to its end.
#include <cmath>
#include <cstring>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/json.h"

using namespace QivGuiBase;

namespace {

// -0.0 is written as "-0", which reads back as the integer 0: the one value whose second writing
// differs (see the README's JSON notes).
bool HoldsNegativeZero(const Val& value, unsigned depth = 0) {
  if (depth > JSONParser::kMaxDepth + 1) return false;
  switch (value.GetType()) {
    case VAL_FLOAT: {
      const double d = value.GetFloat();
      return d == 0 && std::signbit(d);
    }
    case VAL_VEC: {
      Array<Val> items = value.GetVec();
      for (unsigned i = 0; i < items.GetCount(); ++i)
        if (HoldsNegativeZero(items.Get(static_cast<int>(i)), depth + 1)) return true;
      return false;
    }
    case VAL_DIC: {
      const KVMap members = value.GetDic();
      Array<Val> values = members.GetValues();
      for (unsigned i = 0; i < values.GetCount(); ++i)
        if (HoldsNegativeZero(values.Get(static_cast<int>(i)), depth + 1)) return true;
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  const bool compact = (mode & 1) != 0;
  const AnsiStr text(bytes.Rest().c_str());

  if ((mode & 2) != 0) {
    // The token step alone, with and without validation, must end.
    JSONParser parser(text, (mode & 4) != 0);
    for (unsigned steps = 0; steps <= text.GetLen() + 1; ++steps) {
      const int token = parser.ToNext();
      FUZZ_CHECK(parser.GetPos() <= text.GetLen());
      if (token == JSONParser::kEnd || token == JSONParser::kError) break;
    }
    return 0;
  }

  Val value;
  AnsiStr error;
  if (!JSON2Val(text, value, error)) return 0;
  FUZZ_CHECK(value.GetType() == VAL_VEC || value.GetType() == VAL_DIC);
  AnsiStr first;
  // Only what has no JSON form (an infinity read from 1e999) fails to be written.
  if (!Val2JSON(value, first, error, compact)) return 0;

  Val again;
  if (!JSON2Val(first, again, error)) {
    std::fprintf(stderr, "written text does not read back: %s\n", error.GetStr());
    FUZZ_CHECK(false);
  }
  AnsiStr second;
  FUZZ_CHECK(Val2JSON(again, second, error, compact));
  if (!HoldsNegativeZero(value)) FUZZ_CHECK(std::strcmp(first.GetStr(), second.GetStr()) == 0);
  return 0;
}
