// The text-module locks over any text and domain: an unchanged result is the input byte for byte, a
// changed one holds the lock value, and neither form reads or writes outside the text.
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using namespace QivGuiBase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(data, size);
  const std::string domain = in.Text();
  const std::string xml = in.Text();
  const AnsiStr text(xml.c_str());
  for (const bool aware : {false, true}) {
    bool changed = false;
    const AnsiStr out = aware ? QivTP::DocumentLockTextModules(text, AnsiStr(domain.c_str()), changed)
                              : QivTP::DocumentLockTextModulesTentative(text, AnsiStr(domain.c_str()), changed);
    if (!changed) {
      FUZZ_CHECK(std::string(out.GetStr(), out.GetLen()) == std::string(text.GetStr(), text.GetLen()));
    } else {
      FUZZ_CHECK(strstr(out.GetStr(), "sdtContentLocked") != nullptr);
    }
  }
  return 0;
}
