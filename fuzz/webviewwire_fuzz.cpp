// The frames that other processes send to the embedded browser runtime's control socket: a frame is
// taken only when every size it announces is within the bounds and its parts add up to exactly the
// bytes that arrived, so that writing it again gives the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/webview/controlwire_internal.h"

namespace {

namespace W = QivPlatInternal::WebViewWire;

unsigned Count(const QivPlat::WebView::Value& v, unsigned depth, unsigned& deepest) {
  if (depth > deepest) deepest = depth;
  unsigned n = 1;
  for (const auto& item : v.items) n += Count(item, depth + 1, deepest);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  W::Frame frame;
  if (W::Parse(data, size, frame)) {
    FUZZ_CHECK(size <= W::kMaxFrame);
    unsigned values = 0, deepest = 0;
    for (const auto& v : frame.values) values += Count(v, 0, deepest);
    FUZZ_CHECK(values <= W::kMaxValues && deepest <= W::kMaxDepth);
    const std::vector<uint8_t> again = W::Encode(frame);
    FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
  }
  return 0;
}
