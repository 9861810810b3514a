// Module tags from outside: the first line is the server's host, the rest a content control's tag as
// a document brings it. A tag that reads as a module is written again and reads back as the same
// module; one that does not read writes nothing.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/office/modules/moduletag.h"
#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/diagnostics/trace.h"

using QivGuiBase::AnsiStr;

namespace {
bool ModuleTagQuiet(const char*) { return true; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  static const bool quiet = (QivGuiTrace::TraceSetStrHandler(&ModuleTagQuiet), true);
  (void)quiet;
  std::string raw(reinterpret_cast<const char*>(data), size);
  raw = raw.substr(0, raw.find('\0'));
  const size_t cut = raw.find('\n');
  const AnsiStr host(cut == std::string::npos ? "" : raw.substr(0, cut).c_str());
  const AnsiStr text(cut == std::string::npos ? raw.c_str() : raw.substr(cut + 1).c_str());

  OxAddIn::EmbeddedModuleTag tag;
  tag.Initialize(host, text);
  const AnsiStr written = tag.Generate();
  if (!tag.valid) {
    FUZZ_CHECK(written.GetLen() == 0);
    return 0;
  }
  OxAddIn::EmbeddedModuleTag again;
  again.Initialize(host, written);
  FUZZ_CHECK(again.valid);
  FUZZ_CHECK(AnsiStr::Compare(again.object.GetStr(), tag.object.GetStr()) == 0);
  FUZZ_CHECK(again.editable == tag.editable && again.conditional == tag.conditional);
  FUZZ_CHECK(again.broken == tag.broken && again.hidden == tag.hidden);
  FUZZ_CHECK(AnsiStr::Compare(again.Generate().GetStr(), written.GetStr()) == 0);
  return 0;
}
