// The pull stream of a response body (pullstream.h) at work inside its request's transfer: its reads
// drive the request's transfer steps, so it is defined above the request object that hands it out.
#include <cstring>
#include <new>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/engine/pullstream.h"

namespace CXHttp {

HttpRequestCURLPullStream::HttpRequestCURLPullStream(HttpRequestCURL* request) : request_(request) {
  // Balanced by the Release in Detach.
  if (request_ != nullptr) request_->AddRef();
}

HttpRequestCURLPullStream::~HttpRequestCURLPullStream() { Detach(); }

// Safe to call twice, as the second call finds no request. The member is cleared before Release,
// which may destroy the request, and the request's pointer is cleared only if it still names this
// stream.
void HttpRequestCURLPullStream::Detach() {
  HttpRequestCURL* request = request_;
  if (request == nullptr) return;
  request_ = nullptr;
  if (request->pullStream_ == this) request->pullStream_ = nullptr;
  request->Release();
}

// The request pointer stays, and so does the read mode, which is kept in the request.
void HttpRequestCURLPullStream::ResetForAttempt() {
  chunks_.clear();
  offset_ = skipped_ = capacity_ = placed_ = 0;
  skipping_ = sizeKnown_ = bodyEnded_ = finished_ = false;
  target_ = nullptr;
  size_ = 0;
}

uint64_t HttpRequestCURLPullStream::GetQueuedBytes() const {
  uint64_t queued = 0;
  for (const Chunk& chunk : chunks_) queued += chunk.size;
  // The offset counts only into the first chunk and is zero when the queue is empty, so this
  // cannot go below zero. Chunks of 100 and 50 with offset 30 give 120.
  return queued - offset_;
}

// Serves queued bytes first, then opens the caller's buffer as a window that Write fills while
// TransferStep runs, and repeats until a stop condition holds. The read that sees the body end
// also finishes the request.
HRESULT HttpRequestCURLPullStream::Read(void* buffer, ULONG requested, ULONG* read) {
  if (read == nullptr) return E_POINTER;
  HttpRequestCURL* request = request_;
  const LONG mode = buffer == nullptr ? 1 : 2;
  if (request != nullptr) {
    // Checked before the count is cleared, so a refused read leaves the caller's value as it was.
    if (request->readMode_ != 0 && request->readMode_ != mode) return E_FAIL;
    request->readMode_ = mode;
  }
  *read = 0;
  if (request == nullptr) return E_FAIL;
  // One reference for the read: finishing the request may detach the stream from it.
  request->AddRef();
  char* bytes = static_cast<char*>(buffer);
  // A request for exactly the engine's buffer size returns as soon as it has any bytes; other
  // sizes wait until full, the body's end or a failure.
  const bool early = requested == HttpRequestCURL::kBufferSize;
  ULONG delivered = 0;
  HRESULT step = S_OK;
  for (;;) {
    // Skipped bytes are held as a number only. If 5 arrive for a skip of 2, 3 remain here, and the
    // next skip of 2 leaves 1.
    if (bytes == nullptr && skipped_ > 0) {
      const uint32_t take = skipped_ < requested - delivered ? skipped_ : requested - delivered;
      skipped_ -= take;
      delivered += take;
    }
    while (!chunks_.empty() && delivered < requested) {
      Chunk& chunk = chunks_.front();
      const uint32_t left = chunk.size - offset_;
      const uint32_t take = left < requested - delivered ? left : requested - delivered;
      if (bytes != nullptr) std::memcpy(bytes + delivered, chunk.data.get() + offset_, take);
      offset_ += take;
      delivered += take;
      if (offset_ == chunk.size) {
        chunks_.pop_front();
        offset_ = 0;
      }
    }
    // Tested after the queue is drained, so a read that fails or meets the end still delivers what
    // had arrived, as far as it fits.
    if (FAILED(step) || bodyEnded_ || delivered >= requested || (early && delivered > 0)) break;
    target_ = bytes != nullptr ? bytes + delivered : nullptr;
    skipping_ = bytes == nullptr;
    capacity_ = requested - delivered;
    placed_ = 0;
    bool running = true;
    // Leftovers mean Write ran out of window, so the steps stop there.
    while (SUCCEEDED(step) && running && placed_ < capacity_ && !(early && placed_ > 0) && chunks_.empty() &&
           skipped_ == 0) {
      step = request->TransferStep(&running);
      if (FAILED(request->result_) && SUCCEEDED(step)) step = request->result_;
    }
    delivered += placed_;
    // The window closes before returning, because the buffer belongs to the caller; bytes arriving
    // outside a read are queued or counted.
    target_ = nullptr;
    skipping_ = false;
    capacity_ = placed_ = 0;
  }
  *read = delivered;
  // An earlier failure is kept.
  if (SUCCEEDED(request->result_)) request->result_ = step;
  HRESULT result;
  if (bodyEnded_ && !finished_) {
    // Set first so that the finish below happens once; later reads take the other branch and
    // return the stored result.
    finished_ = true;
    request->pullState_ = 4;
    const HRESULT transfer = request->ReadTransferResult();
    if (SUCCEEDED(request->result_)) request->result_ = transfer;
    const HRESULT attempt = request->FinishAttempt();
    const HRESULT final = request->FinishRequest();
    request->result_ = FAILED(attempt) ? attempt : final;
    // The earliest failure wins: step, transfer, attempt, then the final result.
    if (FAILED(step))
      result = step;
    else if (FAILED(transfer))
      result = transfer;
    else if (FAILED(attempt))
      result = attempt;
    else
      result = final;
    request->ReturnConnection();
  } else {
    result = SUCCEEDED(step) ? request->result_ : step;
  }
  // May drop the last reference, so the result is already in a local.
  request->Release();
  return result;
}

HRESULT HttpRequestCURLPullStream::Write(const void* data, ULONG size, ULONG* written) {
  if (data == nullptr || written == nullptr) return E_POINTER;
  if (request_ == nullptr || !request_->pullWanted_) return E_FAIL;
  const char* bytes = static_cast<const char*>(data);
  ULONG at = 0;
  if (target_ != nullptr || skipping_) {
    // Write never places more than the capacity, so this cannot wrap. With 16000 of room and 16384
    // bytes arriving, 16000 go to the caller and 384 are queued.
    const uint32_t room = capacity_ - placed_;
    const uint32_t take = size < room ? size : room;
    if (!skipping_ && take > 0) std::memcpy(target_ + placed_, bytes, take);
    placed_ += take;
    at = take;
  }
  if (at < size) {
    if (request_->readMode_ == 1) {
      const uint64_t sum = static_cast<uint64_t>(skipped_) + (size - at);
      // Summed in 64 bits and capped, so the 32-bit count does not wrap.
      skipped_ = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
    } else {
      Chunk chunk;
      chunk.size = size - at;
      // Failure comes back as a result code instead of an exception passing through the transfer's
      // callback.
      chunk.data.reset(new (std::nothrow) char[chunk.size]);
      if (chunk.data == nullptr) return E_OUTOFMEMORY;
      std::memcpy(chunk.data.get(), bytes + at, chunk.size);
      chunks_.push_back(std::move(chunk));
    }
  }
  *written = size;
  return S_OK;
}

HRESULT HttpRequestCURLPullStream::Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return E_NOTIMPL; }

HRESULT HttpRequestCURLPullStream::SetSize(ULARGE_INTEGER size) {
  if (sizeKnown_) return E_FAIL;
  size_ = size.QuadPart;
  sizeKnown_ = true;
  return S_OK;
}

HRESULT HttpRequestCURLPullStream::Stat(STATSTG* stat, DWORD) {
  if (stat == nullptr) return E_POINTER;
  if (!sizeKnown_) return E_FAIL;
  // Only the size is filled in; the other fields keep what the caller had there.
  stat->cbSize.QuadPart = size_;
  return S_OK;
}

}  // namespace CXHttp
