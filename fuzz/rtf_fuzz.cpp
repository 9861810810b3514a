// RTF files of any bytes through the reader without output, into text and into HTML: the reader
// ends; checking and converting into text agree on success; HTML of a source that is not
// encapsulated HTML has no markup but our own head, tail and line breaks.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/files/rtf.h"

using namespace QivGuiBase;

namespace {

std::string Scratch(const char* what) { return "/tmp/qiv_rtf_fuzz_" + std::to_string(getpid()) + what; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Erase(std::string& text, const std::string& part) {
  for (size_t at; (at = text.find(part)) != std::string::npos;) text.erase(at, part.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string in = Scratch(".rtf"), text = Scratch(".txt"), html = Scratch(".html");
  FILE* f = fopen(in.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  const bool parsed = ParseRtf(File(in.c_str()));
  const bool converted = Rtf2Text(File(in.c_str()), File(text.c_str()));
  FUZZ_CHECK(parsed == converted);
  // The reader sees the file through a text stream, which drops NUL bytes: "\\fromh<NUL>tml" is
  // encapsulated HTML to it.
  std::string seen(reinterpret_cast<const char*>(data), size);
  Erase(seen, std::string(1, '\0'));
  if (Rtf2Html(File(in.c_str()), File(html.c_str())) && seen.find("fromhtml") == std::string::npos) {
    std::string out = Read(html);
    for (const char* own : {"<!DOCTYPE html>", "<html>", "<head>", "<meta charset=\"UTF-8\">", "</head>", "<body>",
                            "</body>", "</html>", "<br>"})
      Erase(out, own);
    FUZZ_CHECK(out.find('<') == std::string::npos);
  }
  unlink(in.c_str());
  unlink(text.c_str());
  unlink(html.c_str());
  return 0;
}
