// The frames of DDE conversations between processes. Every frame is one SOCK_SEQPACKET message: the
// header, the service, topic and item names (UTF-16 units), the conversation context when the flags
// say so, then the data. Frames come from other processes: sizes are checked against the bytes
// received and against the limits below before anything is copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plat/ddeml.h"

namespace QivPlat {

inline constexpr uint32_t kDdeMagic = 0x51444531;  // "QDE1"
inline constexpr uint32_t kDdeMaxName = 255;        // units of a name, as atoms hold
inline constexpr uint32_t kDdeMaxData = 1u << 20;
inline constexpr size_t kDdeMaxPairs = 1024;

enum DdeKind : uint16_t {
  kDdeConnect = 1,        // service, topic, context; answered by kDdeConnectReply
  kDdeConnectReply = 2,   // value: 1 accepted (the connection is the conversation), 0 refused
  kDdeWildConnect = 3,    // service and topic may be empty; answered by kDdeWildReply
  kDdeWildReply = 4,      // data: the pairs (EncodePairs)
  kDdeTransaction = 5,    // type, format, item, data; answered by kDdeTransactionReply
  kDdeTransactionReply = 6,  // value: the answer flags or the result; data for a request
  kDdeAdvData = 7,        // format, item, data unless no-data; no answer
};

enum DdeFlags : uint16_t {
  kDdeHasContext = 1,
  kDdeFromWild = 2,     // a connect to a pair that a wildcard connect answered: no XTYP_CONNECT
  kDdeWideSender = 4,   // the sending instance is a DdeInitializeW one
  kDdeNoData = 8,
  kDdeFailed = 16,      // in a reply: the transaction was not processed
  kDdeBusy = 32,
};

struct DdeHeader {
  uint32_t magic;
  uint16_t kind;
  uint16_t flags;
  uint64_t id;
  uint32_t type;
  uint32_t format;
  uint64_t value;
  uint32_t serviceUnits;
  uint32_t topicUnits;
  uint32_t itemUnits;
  uint32_t dataLength;
};

struct DdeMessage {
  DdeHeader header{};
  std::u16string service, topic, item;
  bool hasContext = false;
  CONVCONTEXT context{};
  std::vector<uint8_t> data;
};

inline std::vector<uint8_t> EncodeDde(const DdeMessage& m) {
  DdeHeader h = m.header;
  h.magic = kDdeMagic;
  h.serviceUnits = static_cast<uint32_t>(m.service.size());
  h.topicUnits = static_cast<uint32_t>(m.topic.size());
  h.itemUnits = static_cast<uint32_t>(m.item.size());
  h.dataLength = static_cast<uint32_t>(m.data.size());
  h.flags = static_cast<uint16_t>(m.hasContext ? (h.flags | kDdeHasContext) : (h.flags & ~kDdeHasContext));
  std::vector<uint8_t> out(sizeof h);
  memcpy(out.data(), &h, sizeof h);
  auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  put(m.service.data(), m.service.size() * 2);
  put(m.topic.data(), m.topic.size() * 2);
  put(m.item.data(), m.item.size() * 2);
  if (m.hasContext) put(&m.context, sizeof m.context);
  put(m.data.data(), m.data.size());
  return out;
}

// Whether the bytes, received whole, are one well-formed frame of a known kind.
inline bool ParseDde(const uint8_t* bytes, size_t size, DdeMessage& m) {
  if (size < sizeof(DdeHeader)) return false;
  DdeHeader h;
  memcpy(&h, bytes, sizeof h);
  if (h.magic != kDdeMagic || h.kind < kDdeConnect || h.kind > kDdeAdvData) return false;
  if (h.serviceUnits > kDdeMaxName || h.topicUnits > kDdeMaxName || h.itemUnits > kDdeMaxName ||
      h.dataLength > kDdeMaxData)
    return false;
  const bool context = (h.flags & kDdeHasContext) != 0;
  const size_t expected = sizeof h + 2 * (static_cast<size_t>(h.serviceUnits) + h.topicUnits + h.itemUnits) +
                          (context ? sizeof(CONVCONTEXT) : 0) + h.dataLength;
  if (size != expected) return false;
  const uint8_t* at = bytes + sizeof h;
  auto text = [&at](std::u16string& out, uint32_t units) {
    out.resize(units);
    if (units) memcpy(out.data(), at, units * 2u);
    at += units * 2u;
  };
  m.header = h;
  text(m.service, h.serviceUnits);
  text(m.topic, h.topicUnits);
  text(m.item, h.itemUnits);
  m.hasContext = context;
  if (context) {
    memcpy(&m.context, at, sizeof m.context);
    at += sizeof m.context;
  }
  m.data.assign(at, at + h.dataLength);
  return true;
}

using DdePairs = std::vector<std::pair<std::u16string, std::u16string>>;

// Each pair as two names, each a 16-bit unit count and its units.
inline std::vector<uint8_t> EncodePairs(const DdePairs& pairs) {
  std::vector<uint8_t> out;
  for (const auto& p : pairs)
    for (const std::u16string* s : {&p.first, &p.second}) {
      const uint16_t n = static_cast<uint16_t>(s->size());
      out.push_back(static_cast<uint8_t>(n & 0xFF));
      out.push_back(static_cast<uint8_t>(n >> 8));
      const auto* b = reinterpret_cast<const uint8_t*>(s->data());
      out.insert(out.end(), b, b + s->size() * 2);
    }
  return out;
}

// The pairs of a wildcard answer; false when the bytes are not a whole list of names within the
// limits, or name more than kDdeMaxPairs pairs or an empty name.
inline bool ParsePairs(const std::vector<uint8_t>& bytes, DdePairs& pairs) {
  pairs.clear();
  size_t at = 0;
  auto name = [&](std::u16string& out) {
    if (bytes.size() - at < 2) return false;
    const size_t n = static_cast<size_t>(bytes[at]) | (static_cast<size_t>(bytes[at + 1]) << 8);
    at += 2;
    if (n == 0 || n > kDdeMaxName || bytes.size() - at < 2 * n) return false;
    out.resize(n);
    memcpy(out.data(), bytes.data() + at, 2 * n);
    at += 2 * n;
    return true;
  };
  while (at < bytes.size()) {
    if (pairs.size() == kDdeMaxPairs) return false;
    std::pair<std::u16string, std::u16string> p;
    if (!name(p.first) || !name(p.second)) return false;
    pairs.push_back(std::move(p));
  }
  return true;
}

}  // namespace QivPlat
