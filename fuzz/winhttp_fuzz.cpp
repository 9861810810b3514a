// What a server or a caller hands the platform layer's WinHTTP: the head of a web socket frame
// (ReadFrameHead) and URLs taken apart by WinHttpCrackUrl. The first byte chooses. A frame head read
// as complete lies within the bytes and obeys the protocol's limits; a URL taken apart gives parts
// that lie within the URL, in order, with an http or https scheme.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "net/wsframe.h"
#include "plat/winhttp.h"

namespace {

void Frame(const uint8_t* data, size_t size) {
  QivPlatNet::FrameHead head;
  QivPlatNet::FrameRead state = QivPlatNet::ReadFrameHead(data, size, head);
  if (state != QivPlatNet::FrameRead::Complete) return;
  FUZZ_CHECK(head.headLength >= 2 && head.headLength <= 14 && head.headLength <= size);
  FUZZ_CHECK((data[1] & 0x80) == 0);
  FUZZ_CHECK(head.opcode <= 2 || (head.opcode >= 8 && head.opcode <= 10));
  if (head.opcode >= 8) FUZZ_CHECK(head.fin && head.length <= 125);
  FUZZ_CHECK((head.length >> 63) == 0);
}

void Url(const uint8_t* data, size_t size) {
  std::vector<char16_t> text(size / 2 + 1, u'\0');
  if (size >= 2) std::memcpy(text.data(), data, size / 2 * 2);
  size_t length = 0;
  while (text[length] != 0) ++length;
  URL_COMPONENTS parts;
  std::memset(&parts, 0, sizeof parts);
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = parts.dwPasswordLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(text.data(), 0, 0, &parts)) return;
  FUZZ_CHECK(parts.nScheme == INTERNET_SCHEME_HTTP || parts.nScheme == INTERNET_SCHEME_HTTPS);
  const char16_t* begin = text.data();
  const char16_t* end = begin + length;
  const char16_t* last = begin;
  struct Part {
    const char16_t* at;
    DWORD size;
  } inOrder[] = {{parts.lpszScheme, parts.dwSchemeLength},
                 {parts.lpszHostName, parts.dwHostNameLength},
                 {parts.lpszUrlPath, parts.dwUrlPathLength},
                 {parts.lpszExtraInfo, parts.dwExtraInfoLength}};
  for (const Part& p : inOrder) {
    FUZZ_CHECK(p.at != nullptr && p.at >= last && p.at + p.size <= end);
    last = p.at + p.size;
  }
  FUZZ_CHECK(parts.dwHostNameLength > 0);
  for (const Part& p : {Part{parts.lpszUserName, parts.dwUserNameLength}, Part{parts.lpszPassword, parts.dwPasswordLength}}) {
    if (p.size != 0) FUZZ_CHECK(p.at >= begin && p.at + p.size <= end);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 1) == 0) {
    Frame(data + 1, size - 1);
  } else {
    Url(data + 1, size - 1);
  }
  return 0;
}
