// The frames that go over the desktop sockets. Every frame is one SOCK_SEQPACKET message: this
// header, then dataLength bytes. A receiver takes nothing on trust: the frame's size, kind, data
// length and the sizes it announces are checked before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QivPlat {

inline constexpr uint32_t kFrameMagic = 0x51574D31;  // "QWM1"
// WM_COPYDATA's bytes and texts: 1 MiB of text and its terminating zero, the largest coded text the
// client programs send whole.
inline constexpr uint32_t kMaxFrameData = (1u << 20) + 1;
// WM_COPYDATA's bytes above kMaxFrameData ride in a sealed memory file passed with the frame (flag
// kFrameDataInFile, the length in the frame's reserved field), up to 64 MiB and one byte: a browser
// request or a script result of several MiB crosses whole, and nothing larger is ever mapped.
inline constexpr uint32_t kMaxCopyData = (64u << 20) + 1;

enum FrameKind : uint16_t {
  kFrameSend = 1,       // a message to a window; a reply follows
  kFramePost = 2,       // a message to a window's queue; no reply
  kFrameReply = 3,      // the answer to a send, an operation, a property or a handle
  kFrameOperation = 4,  // a session request carried out by the window's owner (extra: which)
  kFrameGetProp = 5,    // a property of a window (data: its folded name)
  kFrameHandle = 6,     // a section's descriptor rides along (extra: size, flags: writable)
};

enum FrameFlags : uint16_t {
  kFrameFailed = 1,    // in a reply: the request could not be carried out
  kFrameWritable = 2,  // in a handle frame
  kFrameDataInFile = 4,  // in a WM_COPYDATA send: the bytes are in the passed descriptor
};

struct Frame {
  uint32_t magic;
  uint16_t kind;
  uint16_t flags;
  uint64_t id;
  uint64_t hwnd;  // whole: a handle is never cut to fit, so it cannot name another window
  uint32_t message;
  uint32_t reserved;  // WM_COPYDATA's length when its bytes are in a passed file
  uint64_t wParam;
  int64_t lParam;  // the result in a reply
  uint64_t extra;  // WM_COPYDATA's dwData; the operation; a section's size
  uint32_t senderTid;
  uint32_t dataLength;
};

// Whether the bytes, as received whole, are one frame: its header, then exactly the data it announces.
inline bool ParseFrame(const uint8_t* bytes, size_t size, Frame& frame) {
  if (size < sizeof(Frame)) return false;
  memcpy(&frame, bytes, sizeof frame);
  return frame.magic == kFrameMagic && frame.dataLength <= kMaxFrameData &&
         size == sizeof(Frame) + static_cast<size_t>(frame.dataLength);
}

// Whether a request is one the receiver serves at all: a known kind, texts of whole UTF-16 units, a
// property name of at most 256 of them. A request that is not ends its connection.
inline bool RequestIsWellFormed(const Frame& frame) {
  switch (frame.kind) {
    case kFrameSend:
      return frame.message != 0x000Cu || frame.dataLength % 2 == 0;  // WM_SETTEXT carries UTF-16
    case kFramePost:
    case kFrameOperation:
    case kFrameHandle:
      return true;
    case kFrameGetProp:
      return frame.dataLength % 2 == 0 && frame.dataLength <= 256 * 2;
    default:
      return false;
  }
}

}  // namespace QivPlat
