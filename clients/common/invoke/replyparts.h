// The parts of a native-call reply too large for one message: the sender's splitter and the
// receiver's joiner. Only the value library: the fuzz target builds this file in alone.
#pragma once

#include "clients/common/export.h"
#include <cstdint>
#include <map>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The largest reply text sent whole, and each part's bound.
inline constexpr uint32_t kMaxMessageSize = 1048576;

// The splitter of one large reply: the data value's JSON text cut into slices of raw bytes, each
// slice in a part that carries enough of the reply for the receiver to join them by "partidx".
class CXCOMMON_API MsgSendMultipart {
 public:
  MsgSendMultipart(const QivGuiBase::AnsiStr& method, const QivGuiBase::AnsiStr& callId, const QivGuiBase::AnsiStr& multipartId,
                   const QivGuiBase::AnsiStr& type, const QivGuiBase::AnsiStr& srcId, bool outdata, uint32_t containerSize,
                   const QivGuiBase::AnsiStr& data)
      : method_(method), callId_(callId), multipartId_(multipartId), type_(type), srcId_(srcId), outdata_(outdata),
        containerSize_(containerSize), data_(data) {}

  // The part size and count from the container and data sizes; false with status 2002.
  bool Prepare();
  // The JSON text of part index; false with status 2004 when it cannot be written.
  bool MakePart(uint32_t index, QivGuiBase::AnsiStr& text);

  uint32_t GetPartCount() const { return partCount_; }
  uint32_t GetPartSize() const { return partSize_; }
  int GetStatus() const { return status_; }
  const QivGuiBase::AnsiStr& GetError() const { return error_; }

 private:
  uint32_t maxSize_ = kMaxMessageSize;
  QivGuiBase::AnsiStr method_, callId_, multipartId_, type_, srcId_;
  bool outdata_;
  uint32_t containerSize_;
  QivGuiBase::AnsiStr data_;
  uint32_t partCount_ = 0;
  uint32_t partSize_ = 0;
  int status_ = 0;
  QivGuiBase::AnsiStr error_;
};

// The receiver's side of a split reply: parts in any order, joined by "partidx" once all "partcnt"
// of one reply (same method, call id or multipart id, data kind) are in, then read as JSON. A part
// that is no such object, out of range, of another reply or a second time fails the whole reply.
inline constexpr int64_t kMaxReplyParts = 65536;
inline constexpr uint64_t kMaxJoinedSize = 64u << 20;
class CXCOMMON_API ReplyPartJoiner {
 public:
  bool Add(const QivGuiBase::AnsiStr& text);
  // The data value (output or failure, as IsOutdata says) once every part is in.
  bool Join(QivGuiBase::Val& data);
  bool IsOutdata() const { return outdata_; }
  const QivGuiBase::AnsiStr& GetError() const { return error_; }

 private:
  bool Fail(const char* reason);

  std::map<uint32_t, QivGuiBase::AnsiStr> slices_;
  uint32_t count_ = 0;
  bool outdata_ = true;
  QivGuiBase::AnsiStr method_, id_;
  uint64_t size_ = 0;
  bool failed_ = false;
  QivGuiBase::AnsiStr error_;
};

}  // namespace CX
