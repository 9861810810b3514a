// The messages between the script engine and its helper program, over two pipes: the helper reads
// requests on descriptor 0 and writes its answers (and its calls of host functions) on descriptor 1.
//
// A message is a 32-bit length (little-endian, of what follows), a type byte and the payload: texts
// as a 32-bit length and UTF-8 bytes, numbers as 32-bit integers or 8-byte doubles, values as a tag
// byte and their data. Both sides refuse a message above kWireLimit before they allocate for it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace QivPlatScript {

inline constexpr uint32_t kWireLimit = (1u << 20) + (64u << 10);

enum : uint8_t {
  // engine -> helper
  kParse = 'P',   // text name, text code, u8 run now: compile; run when the engine is started
  kStart = 'S',   // run the compiled texts not yet run
  kDefine = 'D',  // text name, i32 id: a global function that calls host function id
  kLookup = 'L',  // text name: whether the global is a function
  kCall = 'C',    // text name, u32 count, values: call the global function
  kHostResult = 'R',  // value: the answer to a host call ('E' when the host call failed)
  // helper -> engine
  kOk = 'O',      // value
  kError = 'E',   // u32 line (0 unknown), i32 position, text description, text source line
  kFound = 'F',   // u8 is a function
  kHostCall = 'H',  // i32 id, u32 count, values
};

enum : uint8_t { kUndefined = 0, kNull = 1, kBool = 2, kNumber = 3, kString = 4 };

struct Value {
  uint8_t tag = kUndefined;
  bool flag = false;
  double number = 0;
  std::string text;
};

class Writer {
 public:
  explicit Writer(uint8_t type) { bytes_.assign(4, 0); bytes_.push_back(type); }
  void U8(uint8_t v) { bytes_.push_back(v); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Text(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  void Put(const Value& v) {
    U8(v.tag);
    if (v.tag == kBool) U8(v.flag ? 1 : 0);
    if (v.tag == kNumber) {
      uint64_t bits;
      std::memcpy(&bits, &v.number, sizeof bits);
      U32(static_cast<uint32_t>(bits));
      U32(static_cast<uint32_t>(bits >> 32));
    }
    if (v.tag == kString) Text(v.text);
  }
  // The whole message with its length in front; empty when it is above the limit.
  const std::vector<uint8_t>& Finish() {
    const uint32_t length = static_cast<uint32_t>(bytes_.size() - 4);
    if (length > kWireLimit) {
      bytes_.clear();
      return bytes_;
    }
    for (int i = 0; i < 4; ++i) bytes_[i] = static_cast<uint8_t>(length >> (8 * i));
    return bytes_;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads a payload; every read past the end fails the reader and gives zeros.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Ok() const { return ok_; }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return data_[at_++];
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data_[at_ + i]) << (8 * i);
    at_ += 4;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  std::string Text() {
    const uint32_t n = U32();
    if (!Need(n)) return std::string();
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }
  Value Get() {
    Value v;
    v.tag = U8();
    switch (v.tag) {
      case kUndefined:
      case kNull: break;
      case kBool: v.flag = U8() != 0; break;
      case kNumber: {
        const uint64_t low = U32();
        const uint64_t bits = low | (static_cast<uint64_t>(U32()) << 32);
        std::memcpy(&v.number, &bits, sizeof bits);
        break;
      }
      case kString: v.text = Text(); break;
      default: ok_ = false;
    }
    return v;
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || size_ - at_ < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace QivPlatScript
