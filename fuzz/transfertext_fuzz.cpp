// The texts of transferred data over any bytes: the clipboard's HTML format and Internet shortcuts
// give only trimmed, non-empty URLs; drop lists and UTF-16 lists stay inside their block; shortened
// labels fit their maximum (with the mark's six bytes); RTF escapes leave no byte from 0x80 on; and
// the labels of dropped names never carry a folder that climbs or names a drive.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/QivTP.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Store;

namespace {

void CheckUrls(Store<AnsiStr>& urls) {
  for (unsigned i = 1; i <= urls.GetCount(); ++i) {
    const AnsiStr url = urls.GetValue(i);
    FUZZ_CHECK(url.GetLen() > 0);
    const char first = url.GetStr()[0], last = url.GetStr()[url.GetLen() - 1];
    FUZZ_CHECK(first != ' ' && first != '\t' && last != ' ' && last != '\t' && last != '\r' && last != '\n');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Store<AnsiStr> urls;
  const bool html = QivTP::UrlStringsFromHtml(text, size, urls);
  FUZZ_CHECK(html == (urls.GetCount() > 0));
  CheckUrls(urls);
  urls.Clear();
  const bool shortcut = QivTP::UrlStringsFromText(text, size, urls);
  FUZZ_CHECK(shortcut == (urls.GetCount() == 1));
  CheckUrls(urls);

  // A drop block of the input's bytes (copied so the header is aligned).
  if (size >= sizeof(DROPFILES)) {
    std::vector<uint64_t> aligned((size + 7) / 8);
    std::memcpy(aligned.data(), data, size);
    Store<AnsiStr> list;
    QivTP::GetTextList(list, reinterpret_cast<const DROPFILES*>(aligned.data()), size);
  }
  Store<AnsiStr> wide;
  QivTP::GetTextListW(wide, data, size);

  const std::string zero(text, strnlen(text, size));
  fuzz::Bytes bytes(data, size);
  const unsigned maximum = bytes.Byte(), minimum = bytes.Byte() & 15;
  const AnsiStr shortened = QivTP::GetShortenedText(zero.c_str(), maximum, minimum, bytes.Flag(), true);
  FUZZ_CHECK(shortened.GetLen() <= maximum + 6);

  const AnsiStr rich = QivTP::EscapeRich(zero.c_str());
  for (unsigned i = 0; i < rich.GetLen(); ++i) FUZZ_CHECK(static_cast<unsigned char>(rich.GetStr()[i]) < 0x80);
  const AnsiStr escaped = QivTP::EscapeHtml(zero.c_str());
  for (unsigned i = 0; i < escaped.GetLen(); ++i)
    if (escaped.GetStr()[i] == '<') FUZZ_CHECK(std::strncmp(escaped.GetStr() + i, "<br />", 6) == 0);

  AnsiStr folder;
  const AnsiStr label = QivTP::FetchDisp(&folder, zero.c_str());
  const std::string f(folder.GetStr(), folder.GetLen());
  FUZZ_CHECK(f.find(':') == std::string::npos);
  FUZZ_CHECK(("\\" + f).find("\\..\\") == std::string::npos && ("\\" + f).find("\\.\\") == std::string::npos);
  FUZZ_CHECK(std::strpbrk(label.GetStr(), "\\/") == nullptr || label.GetLen() == 0);
  return 0;
}
