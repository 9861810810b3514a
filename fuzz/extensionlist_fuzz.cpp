// The office suite's package tool prints its extension list as blocks of "key: value" lines with
// nested "{" ... "}" blocks: every dictionary parsed has members, nesting stays within its bound and
// the rest handed back is a tail of the input. A block deeper than the bound is kept only as an empty
// vector one level below the deepest parsed one.
#include <cstdint>
#include <string>

#include "clients/online/wincx/opening/staroffice.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::Val;

namespace {

// The depth of the deepest vector below the list, each dictionary non-empty.
unsigned CheckExtensionLevel(const Array<Val>& list, unsigned depth) {
  Array<Val> blocks(list);
  unsigned deepest = depth;
  for (unsigned i = 0; i < blocks.GetCount(); ++i) {
    const Val& block = blocks[static_cast<int>(i)];
    FUZZ_CHECK(block.GetType() == QivGuiBase::VAL_DIC);
    const QivGuiBase::KVMap map = block.GetDic();
    FUZZ_CHECK(map.IsValid());
    Array<Val> values(map.GetValues());
    for (unsigned m = 0; m < values.GetCount(); ++m) {
      const Val& value = values[static_cast<int>(m)];
      if (value.GetType() != QivGuiBase::VAL_VEC) continue;
      if (value.GetVec().GetCount() == 0 && depth + 1 > deepest) deepest = depth + 1;
      const unsigned below = CheckExtensionLevel(value.GetVec(), depth + 1);
      if (below > deepest) deepest = below;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  const AnsiStr text(input.c_str());
  AnsiStr rest;
  const Array<Val> list = CX::ParseExtensionList(text, rest);
  FUZZ_CHECK(CheckExtensionLevel(list, 0) <= CX::kExtensionListDepth);
  const std::string tail = rest.GetStr() != nullptr ? rest.GetStr() : "";
  FUZZ_CHECK(tail.size() <= input.size() && input.compare(input.size() - tail.size(), tail.size(), tail) == 0);
  CX::StarOfficeExtensionStatusOf(list);
  return 0;
}
