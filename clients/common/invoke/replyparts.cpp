// The parts of a large reply: see replyparts.h.
#include "clients/common/invoke/replyparts.h"

#include <algorithm>

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// A member that is missing or of another type reads as the empty text.
AnsiStr PartText(const KVMap& part, const char* key) {
  const Val* value = part.GetPtr(AnsiStr(key));
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_STR) return AnsiStr("");
  return value->GetStr();
}

}  // namespace

bool MsgSendMultipart::Prepare() {
  const uint32_t c = containerSize_;
  const uint32_t e = data_.GetLen();
  if (c < e) {
    status_ = 2002;
    error_ = QivGuiBase::FmtArgs("Embeded data JSON size %u exceeds container JSON size %u", e, c);
    return false;
  }
  const uint32_t overhead = c - e;
  if (maxSize_ < overhead) {
    status_ = 2002;
    error_ = QivGuiBase::FmtArgs("Overhead size %u exceeded %u bytes", overhead, maxSize_);
    return false;
  }
  const uint32_t half = (maxSize_ - overhead) / 2;
  if (half <= 256) {
    status_ = 2002;
    error_ = QivGuiBase::FmtArgs("Available size %u lower or equal than 128 bytes", half);
    return false;
  }
  partSize_ = half - 256;
  partCount_ = e / partSize_ + (e % partSize_ != 0 ? 1 : 0);
  return true;
}

bool MsgSendMultipart::MakePart(uint32_t index, AnsiStr& text) {
  const uint32_t length = data_.GetLen();
  // Raw bytes: a cut may fall inside an escape; the receiver reads only the joined text.
  const uint64_t begin = std::min<uint64_t>(static_cast<uint64_t>(index) * partSize_, length);
  const uint64_t end = std::min<uint64_t>(begin + partSize_, length);
  KVMap part;
  part.SetEntry(AnsiStr("method"), Val(method_));
  part.SetEntry(AnsiStr("srcid"), Val(srcId_));
  part.SetEntry(AnsiStr("partcnt"), Val(partCount_));
  part.SetEntry(AnsiStr("partidx"), Val(index));
  part.SetEntry(AnsiStr(outdata_ ? "outdatapart" : "faildatapart"),
                Val(AnsiStr(data_.GetStr() + begin, static_cast<unsigned>(end - begin))));
  if (callId_.GetLen() != 0)
    part.SetEntry(AnsiStr("callid"), Val(callId_));
  else
    part.SetEntry(AnsiStr("multipartid"), Val(multipartId_));
  if (type_.GetLen() != 0) part.SetEntry(AnsiStr("type"), Val(type_));
  AnsiStr error;
  if (!QivGuiBase::Val2JSON(Val(part), text, error, true)) {
    status_ = 2004;
    error_ = error;
    return false;
  }
  return true;
}

bool ReplyPartJoiner::Add(const AnsiStr& text) {
  if (failed_) return false;
  Val value;
  AnsiStr error;
  if (text.GetLen() > kMaxMessageSize || !QivGuiBase::JSON2Val(text, value, error) || value.GetType() != QivGuiBase::VAL_DIC)
    return Fail("a part is not a JSON object");
  const KVMap part = value.GetDic();
  const Val* count = part.GetPtr(AnsiStr("partcnt"));
  const Val* index = part.GetPtr(AnsiStr("partidx"));
  if (count == nullptr || index == nullptr || count->GetType() != QivGuiBase::VAL_INT || index->GetType() != QivGuiBase::VAL_INT)
    return Fail("a part without its count or index");
  const int64_t n = count->GetInt();
  const int64_t i = index->GetInt();
  if (n < 1 || n > kMaxReplyParts || i < 0 || i >= n) return Fail("a part count or index out of range");
  const Val* slice = part.GetPtr(AnsiStr("outdatapart"));
  bool outdata = slice != nullptr;
  if (slice == nullptr) slice = part.GetPtr(AnsiStr("faildatapart"));
  if (slice == nullptr || slice->GetType() != QivGuiBase::VAL_STR) return Fail("a part without its slice");
  const AnsiStr id = PartText(part, "callid").GetLen() != 0 ? PartText(part, "callid") : PartText(part, "multipartid");
  if (slices_.empty()) {
    count_ = static_cast<uint32_t>(n);
    outdata_ = outdata;
    method_ = PartText(part, "method");
    id_ = id;
  } else if (count_ != static_cast<uint32_t>(n) || outdata_ != outdata || !(method_ == PartText(part, "method")) || !(id_ == id)) {
    return Fail("a part of another reply");
  }
  const AnsiStr bytes = slice->GetStr();
  if (slices_.count(static_cast<uint32_t>(i)) != 0) return Fail("a part came twice");
  if (size_ + bytes.GetLen() > kMaxJoinedSize) return Fail("the joined reply is too large");
  size_ += bytes.GetLen();
  slices_[static_cast<uint32_t>(i)] = bytes;
  return true;
}

bool ReplyPartJoiner::Join(Val& data) {
  if (failed_ || slices_.size() != count_ || count_ == 0) return false;
  AnsiStr joined;
  for (const auto& slice : slices_) joined.Append(slice.second);
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(joined, data, error)) {
    Fail("the joined reply is no JSON text: ");
    error_ = error_ + error;
    return false;
  }
  return true;
}

bool ReplyPartJoiner::Fail(const char* reason) {
  failed_ = true;
  error_ = AnsiStr(reason);
  return false;
}

}  // namespace CX
