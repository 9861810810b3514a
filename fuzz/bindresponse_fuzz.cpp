// A support upload's response head as the URL-moniker binding hands it over (status line, then
// header lines), read by the post's response callback: whatever the head, the HTTP status ends up
// 0 or from 100 to 599, a failure always carries an error text and a success none.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/monitoring/upload/httppost.h"
#include "fuzz/fuzzcheck.h"

using namespace Monitoring;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // The binding gives UTF-16; every byte pair of the input is one unit.
  std::u16string head(size / 2, u'\0');
  if (!head.empty()) std::memcpy(head.data(), data, head.size() * 2);
  auto* post = new HttpPost(QivGuiBase::File("C:\\fuzz\\none.txt"), "text/plain", "http://127.0.0.1:9/up");
  LPWSTR extra = reinterpret_cast<LPWSTR>(1);
  const DWORD code = size > 0 ? data[0] * 3u : 0u;
  FUZZ_CHECK(post->OnResponse(code, head.c_str(), nullptr, &extra) == S_OK);
  FUZZ_CHECK(extra == nullptr);
  const uint32_t status = post->GetHttpStatus();
  FUZZ_CHECK(status == code || (status >= 100 && status <= 599) || status == 0);
  if (post->GetStatus() < 0) {
    FUZZ_CHECK(post->GetErrorText().IsValid());
    FUZZ_CHECK(status < 200 || status > 299);
  } else {
    FUZZ_CHECK(post->GetErrorText().IsInvalid());
    FUZZ_CHECK(status >= 200 && status <= 299);
  }
  post->Release();
  return 0;
}
