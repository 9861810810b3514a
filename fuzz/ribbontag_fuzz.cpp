// Ribbon texts from outside: any bytes read as a control's tag text (what the host hands back on a
// click) and as a picture reference of the server's configuration. A tag that reads is written
// again and reads back to the same fields; a picture key is never a path.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/office/ribbon/ribbonimages.h"
#include "clients/office/ribbon/ribbontag.h"
#include "fuzz/fuzzcheck.h"

using QivGuiBase::AnsiStr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const AnsiStr text(raw.substr(0, raw.find('\0')).c_str());

  OxAddIn::RibbonControlTag tag;
  if (tag.Parse(text)) {
    const AnsiStr symbol = OxAddIn::RibbonControlTag::GetSymbol(text);
    const AnsiStr written = tag.Format(symbol);
    OxAddIn::RibbonControlTag again;
    FUZZ_CHECK(again.Parse(written));
    FUZZ_CHECK(AnsiStr::Compare(again.tag.GetStr(), tag.tag.GetStr()) == 0);
    FUZZ_CHECK(AnsiStr::Compare(again.label.GetStr(), tag.label.GetStr()) == 0);
    FUZZ_CHECK(again.appmode == tag.appmode);
    FUZZ_CHECK(again.prolog.GetCount() == tag.prolog.GetCount());
    FUZZ_CHECK(AnsiStr::Compare(OxAddIn::RibbonControlTag::GetSymbol(written).GetStr(), symbol.GetStr()) == 0);
  } else {
    FUZZ_CHECK(!tag.tag.IsValid() && tag.appmode == 0 && !tag.vapp.IsValid() && tag.prolog.GetCount() == 0);
  }

  const AnsiStr key = OxAddIn::RibbonImageKey(text);
  FUZZ_CHECK(std::strchr(key.GetStr(), '/') == nullptr || !OxAddIn::IsRibbonPngReference(text));
  FUZZ_CHECK(std::strchr(key.GetStr(), '\\') == nullptr || !OxAddIn::IsRibbonPngReference(text));
  return 0;
}
