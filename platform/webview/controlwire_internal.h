// The frames of the runtime's control socket. One SOCK_SEQPACKET packet is one frame: a 32-bit magic,
// the operation (or, in a reply, the status), the view, the count of values and the values. A value is
// a tag byte, then for a number its 8 bytes, for a string a 32-bit length and its bytes, for an array
// a 32-bit count and its items, for an object its 32-bit handle. Every integer is little-endian.
// A frame is taken only when every size it announces is within the bounds and the parts add up to
// exactly the bytes that arrived, so that writing it again gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/webviewdriver.h"

namespace QivPlatInternal::WebViewWire {

inline constexpr uint32_t kMagic = 0x31565751u;  // "QWV1"
inline constexpr size_t kMaxFrame = 64 * 1024;
inline constexpr unsigned kMaxDepth = 8;
inline constexpr uint32_t kMaxValues = 1024;  // in one frame, nested ones counted

enum Op : uint32_t {
  kList = 1,      // -> per view: id, thread, source, title, data folder, closed
  kCallObject,    // object, args...
  kGet,           // object, member
  kPut,           // object, member, value
  kCall,          // object, member, args...
  kPost,          // json
  kMessages,      // -> the page's messages
  kCookies,       // uri -> per cookie: name, domain, path, flags, value length
  kFire,          // event name, args... -> handled, cancel, selected, handlers
  kNavigate,      // uri
  kClose,         // the page closes itself
};

enum Status : uint32_t { kOk = 0, kScriptError = 1, kFailed = 2 };

enum Tag : uint8_t { kUndefined = 0, kNull = 1, kFalse = 2, kTrue = 3, kNumber = 4, kString = 5, kArray = 6, kObject = 7 };

struct Frame {
  uint32_t op = 0;  // or status
  uint32_t view = 0;
  std::vector<QivPlat::WebView::Value> values;
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void EncodeValue(const QivPlat::WebView::Value& v, std::vector<uint8_t>& out) {
  using K = QivPlat::WebView::Value::Kind;
  switch (v.kind) {
    case K::Undefined: out.push_back(kUndefined); break;
    case K::Null: out.push_back(kNull); break;
    case K::Boolean: out.push_back(v.boolean ? kTrue : kFalse); break;
    case K::Number: {
      out.push_back(kNumber);
      uint64_t bits;
      memcpy(&bits, &v.number, 8);
      PutU32(out, static_cast<uint32_t>(bits));
      PutU32(out, static_cast<uint32_t>(bits >> 32));
      break;
    }
    case K::String:
      out.push_back(kString);
      PutU32(out, static_cast<uint32_t>(v.text.size()));
      out.insert(out.end(), v.text.begin(), v.text.end());
      break;
    case K::Array:
      out.push_back(kArray);
      PutU32(out, static_cast<uint32_t>(v.items.size()));
      for (const auto& item : v.items) EncodeValue(item, out);
      break;
    case K::Object:
      out.push_back(kObject);
      PutU32(out, v.object);
      break;
  }
}

inline std::vector<uint8_t> Encode(const Frame& frame) {
  std::vector<uint8_t> out;
  PutU32(out, kMagic);
  PutU32(out, frame.op);
  PutU32(out, frame.view);
  PutU32(out, static_cast<uint32_t>(frame.values.size()));
  for (const auto& v : frame.values) EncodeValue(v, out);
  return out;
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U32(uint32_t& v) {
    if (size_ - at_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[at_ + i]) << (8 * i);
    at_ += 4;
    return true;
  }
  bool Value(QivPlat::WebView::Value& v, unsigned depth, uint32_t& budget) {
    using K = QivPlat::WebView::Value::Kind;
    if (depth > kMaxDepth || budget == 0 || at_ >= size_) return false;
    --budget;
    const uint8_t tag = data_[at_++];
    switch (tag) {
      case kUndefined: v.kind = K::Undefined; return true;
      case kNull: v.kind = K::Null; return true;
      case kFalse: case kTrue: v.kind = K::Boolean; v.boolean = tag == kTrue; return true;
      case kNumber: {
        uint32_t low, high;
        if (!U32(low) || !U32(high)) return false;
        const uint64_t bits = (static_cast<uint64_t>(high) << 32) | low;
        v.kind = K::Number;
        memcpy(&v.number, &bits, 8);
        return true;
      }
      case kString: {
        uint32_t n;
        if (!U32(n) || n > size_ - at_) return false;
        v.kind = K::String;
        v.text.assign(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return true;
      }
      case kArray: {
        uint32_t n;
        // Each item takes at least one byte: a count beyond the bytes left cannot be whole.
        if (!U32(n) || n > size_ - at_ || n > budget) return false;
        v.kind = K::Array;
        v.items.resize(n);
        for (auto& item : v.items)
          if (!Value(item, depth + 1, budget)) return false;
        return true;
      }
      case kObject:
        v.kind = K::Object;
        return U32(v.object);
      default:
        return false;
    }
  }
  bool AtEnd() const { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline bool Parse(const uint8_t* data, size_t size, Frame& frame) {
  if (size > kMaxFrame) return false;
  Reader r(data, size);
  uint32_t magic, count;
  if (!r.U32(magic) || magic != kMagic || !r.U32(frame.op) || !r.U32(frame.view) || !r.U32(count)) return false;
  if (count > kMaxValues || count > size) return false;
  uint32_t budget = kMaxValues;
  frame.values.clear();
  frame.values.resize(count);
  for (auto& v : frame.values)
    if (!r.Value(v, 0, budget)) return false;
  return r.AtEnd();
}

}  // namespace QivPlatInternal::WebViewWire
