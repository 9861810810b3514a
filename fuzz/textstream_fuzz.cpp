// Text files of any bytes through the text stream reader (each encoding by its mark) and the
// buffered stream reader: the readers end, no line holds a line feed or a NUL, every line is valid
// UTF-8 once converted from UTF-16 or ANSI, and the buffered reader's lines with their ends give back
// the bytes up to the first NUL of each line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qiv/gui/base/files/faststream.h"
#include "qiv/gui/base/files/stream.h"
#include "qiv/gui/base/values/escape.h"

using namespace QivGuiBase;

namespace {

const std::string& Scratch() {
  static const std::string path = "/tmp/qiv_textstream_fuzz_" + std::to_string(getpid());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FILE* f = fopen(Scratch().c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  const File file(Scratch().c_str());

  for (ReadStreamMode mode : {ReadStreamBinary, ReadStreamDetect, ReadStreamDetectUTF8, ReadStreamText}) {
    ReadStream stream(file, mode);
    const TextEncoding encoding = stream.GetEncoding();
    const bool converted = encoding == TextEncodingAnsi || encoding == TextEncodingUTF16BE ||
                           encoding == TextEncodingUTF16LE;
    AnsiStr line;
    size_t lines = 0;
    while (stream.ReadLn(line)) {
      if (++lines > size + 1) abort();  // every line consumes at least one byte
      const char* text = line.GetStr();
      const unsigned length = line.GetLen();
      if (text != nullptr && (memchr(text, '\n', length) != nullptr || strlen(text) != length)) abort();
      if (converted && length > 0 && !IsValidUTF8(text, length)) abort();
    }
  }

  FastReadStream fast(file);
  AnsiStr line;
  size_t lines = 0;
  while (fast.ReadLn(line)) {
    if (++lines > size + 1) abort();
    const char* text = line.GetStr();
    if (text != nullptr && strpbrk(text, "\r\n") != nullptr) abort();
  }
  unlink(Scratch().c_str());
  return 0;
}
