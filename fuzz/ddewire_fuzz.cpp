// The frames that other processes send over DDE conversations, and the topic pairs of a wildcard
// answer: a frame is taken only when every size it announces is within the limits and the parts add
// up to exactly the bytes that arrived, so that writing it again gives the same bytes; a pair list is
// taken only when it is whole, and writes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/windows/ddewire_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QivPlat::DdeMessage message;
  if (QivPlat::ParseDde(data, size, message)) {
    FUZZ_CHECK(message.service.size() <= QivPlat::kDdeMaxName && message.topic.size() <= QivPlat::kDdeMaxName &&
               message.item.size() <= QivPlat::kDdeMaxName);
    FUZZ_CHECK(message.data.size() <= QivPlat::kDdeMaxData);
    const std::vector<uint8_t> again = QivPlat::EncodeDde(message);
    FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
  }
  const std::vector<uint8_t> bytes(data, data + size);
  QivPlat::DdePairs pairs;
  if (QivPlat::ParsePairs(bytes, pairs)) {
    FUZZ_CHECK(pairs.size() <= QivPlat::kDdeMaxPairs);
    for (const auto& [service, topic] : pairs)
      FUZZ_CHECK(!service.empty() && !topic.empty() && service.size() <= QivPlat::kDdeMaxName &&
                 topic.size() <= QivPlat::kDdeMaxName);
    FUZZ_CHECK(QivPlat::EncodePairs(pairs) == bytes);
  }
  return 0;
}
