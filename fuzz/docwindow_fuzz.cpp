// Captions and class names of other programs' windows against a document and the application
// patterns: nothing crashes or reads past a text, a caption that matches strictly also matches
// leniently, a caption equal to the file name always matches, and "%" takes every non-empty name.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/gui/native/natwindow.h"

using QivGuiBase::AnsiStr;
using namespace QivGuiGui;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::Bytes bytes(data, size);
  const AnsiStr document(bytes.Text().c_str());
  const AnsiStr title(bytes.Text().c_str());
  const AnsiStr patterns(bytes.Text().c_str());
  const AnsiStr caption(bytes.Rest().c_str());
  const bool strict = NatIsDocumentCaption(caption, document, title, 0);
  const bool lenient = NatIsDocumentCaption(caption, document, title, 1);
  FUZZ_CHECK(!strict || lenient);
  if (caption.GetLen() != 0 && std::strcmp(caption.GetStr(), title.GetStr()) == 0) FUZZ_CHECK(strict);
  for (unsigned level = 0; level < 2; ++level) NatMatchTitleToFile(caption, document, caption, title, level);
  FUZZ_CHECK(NatMatchTitleToFile(caption, document, caption, title, 0));
  NatMatchPatternList(caption, patterns);
  if (caption.GetLen() != 0) FUZZ_CHECK(NatMatchPatternList(caption, "%"));
  AnsiStr command;
  AnsiStr decoded;
  const AnsiStr text = NatEncodeTitle(command, document, title);
  const AnsiStr back = NatDecodeTitle(text, decoded);
  if (title.GetLen() != 0) FUZZ_CHECK(decoded == title);
  return 0;
}
