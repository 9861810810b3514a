// Command templates of file associations and command lines from any text: a template without
// placeholders comes back as it was, inserted texts are never read again, and a split command line
// begins with the quoted program file it checked.
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/gui/native/natcmdline.h"

using QivGuiBase::AnsiStr;

namespace {

// The pieces of the input between NUL bytes.
std::string Piece(const std::string& text, size_t& at) {
  const size_t end = text.find('\0', at);
  std::string piece = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? text.size() : end + 1;
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  const std::string command = Piece(input, at);
  const std::string document = Piece(input, at);
  const std::string option = Piece(input, at);

  bool none = false;
  const AnsiStr expanded = QivGuiGui::NatExpandCmdline(AnsiStr(command.c_str()), AnsiStr(document.c_str()),
                                                       AnsiStr(option.c_str()), &none);
  if (none) FUZZ_CHECK(std::string(expanded.GetStr()) == command);
  if (command.find('%') == std::string::npos) FUZZ_CHECK(none);
  // A document that is itself a template is inserted as it stands: expanding "%1" with it gives it back.
  const AnsiStr once = QivGuiGui::NatExpandCmdline(AnsiStr("%1"), AnsiStr(document.c_str()), AnsiStr(), nullptr);
  FUZZ_CHECK(std::string(once.GetStr()) == document);

  QivGuiBase::File tool;
  AnsiStr arguments;
  const AnsiStr line = QivGuiGui::NatSplitCmdline(AnsiStr(command.c_str()), tool, arguments, true);
  if (line.GetLen() > 0) FUZZ_CHECK(line.GetStr()[0] == '"');
  return 0;
}
