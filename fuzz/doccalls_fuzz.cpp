// The web application's comparison and mail-merge requests as the document start gets them, and the
// office suite's file URLs and macro arguments made from a path: the options keep a separator inside
// its quotes, and nothing of a path leaves its argument of the macro call.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/online/wincx/doccalls/doccalls.h"
#include "clients/online/wincx/opening/officesuite.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/json.h"

using QivGuiBase::AnsiStr;

namespace {

bool IsArgumentSafe(const AnsiStr& text) {
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == ',' || c == '(' || c == ')' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find('\0') != std::string::npos) return 0;
  const AnsiStr text(input.c_str());

  const AnsiStr url = CX::ToOfficeFileUrl(text);
  FUZZ_CHECK(IsArgumentSafe(url));
  FUZZ_CHECK(std::strchr(url.GetStr(), ' ') == nullptr);
  FUZZ_CHECK(IsArgumentSafe(CX::EncodeMacroPath(text)));

  QivGuiBase::Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(text, value, error) || value.GetType() != QivGuiBase::VAL_DIC) return 0;
  const QivGuiBase::KVMap indata = value.GetDic();
  const CX::DocStartArgs compare = CX::MakeCompareStart(indata, AnsiStr("user"), datetime{2026, 12, 19, 17, 0, 0});
  FUZZ_CHECK(compare.options == "read|compare");
  const CX::DocStartArgs merge = CX::MakeMergeStart(indata, indata, true);
  const std::string options(merge.options.GetStr(), merge.options.GetLen());
  FUZZ_CHECK(options.rfind("read|mailing:split", 0) == 0);
  if (options.size() > 18) {
    // ':"' the escaped separator '"': every inner quote is escaped.
    FUZZ_CHECK(options.compare(18, 2, ":\"") == 0 && options.back() == '"');
    for (size_t i = 20; i + 1 < options.size(); ++i) {
      if (options[i] == '\\') {
        ++i;
        continue;
      }
      FUZZ_CHECK(options[i] != '"');
    }
  }
  FUZZ_CHECK(merge.toolConfig.GetLen() >= 3 && merge.toolConfig[0] == '*');
  return 0;
}
