// The response body a caller reads while the transfer runs: each Read drives the request's transfer
// and takes the bytes straight into the caller's buffer, queueing only what does not fit.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "clients/common/http/request/streams/bodystreams.h"

namespace CXHttp {

class HttpRequestCURL;

class CXHTTPREQUEST_API HttpRequestCURLPullStream final : public HttpRequestStreamBase {
 public:
  // Count 1 for the request, which hands it to its caller; holds a reference to the request.
  explicit HttpRequestCURLPullStream(HttpRequestCURL* request);

  // Without a buffer the bytes are skipped; a stream read one way fails the other way (E_FAIL).
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG requested, ULONG* read) override;
  // The write callback's hand-over of body bytes.
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  // The announced body size: the first call only.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override;

  // Before a new attempt: nothing queued, nothing known.
  void ResetForAttempt();
  // The request gives the stream up: it forgets the request and its reference.
  void Detach();
  void MarkBodyEnded() { bodyEnded_ = true; }
  bool BodyEnded() const { return bodyEnded_; }
  // Bytes queued and not yet read: what the caller's reads fell behind the transfer.
  uint64_t GetQueuedBytes() const;

 private:
  ~HttpRequestCURLPullStream() override;

  HttpRequestCURL* request_;
  struct Chunk {
    std::unique_ptr<char[]> data;
    uint32_t size = 0;
  };
  std::deque<Chunk> chunks_;
  uint32_t offset_ = 0;  // into the first chunk
  uint32_t skipped_ = 0;
  bool skipping_ = false;
  char* target_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t placed_ = 0;
  uint64_t size_ = 0;
  bool sizeKnown_ = false;
  bool bodyEnded_ = false;
  bool finished_ = false;
};

}  // namespace CXHttp
