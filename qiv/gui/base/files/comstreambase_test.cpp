// The shared part of the COM streams: the interfaces answered, the count, the deletion on the last
// release (also when the references are dropped on several threads), and the members not done.
#include "qiv/gui/base/files/comstreambase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "plat/storage.h"

using namespace QivGuiBase;

namespace {

// The least a stream must do; it counts its deletions.
class CountedStream final : public ComStreamBase {
 public:
  explicit CountedStream(std::atomic<int>& deleted) : deleted_(deleted) {}
  CountedStream(std::atomic<int>& deleted, HRESULT unsupported) : ComStreamBase(unsupported), deleted_(deleted) {}

  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* pcbRead) override {
    if (pcbRead != nullptr) *pcbRead = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return S_OK; }

 private:
  ~CountedStream() override { deleted_.fetch_add(1); }

  std::atomic<int>& deleted_;
};

TEST(ComStreamBase, AnswersTheStreamInterfacesAtOneAddressAndNoOther) {
  std::atomic<int> deleted{0};
  IStream* stream = new CountedStream(deleted);
  ULONG count = 1;
  for (const IID& iid : {IID_IUnknown, IID_ISequentialStream, IID_IStream}) {
    void* object = nullptr;
    ASSERT_EQ(stream->QueryInterface(iid, &object), S_OK);
    EXPECT_EQ(object, static_cast<void*>(stream));
    ++count;
  }
  for (const IID& iid : {IID_IDispatch, IID_IStorage}) {
    void* object = &object;
    EXPECT_EQ(stream->QueryInterface(iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(stream->QueryInterface(IID_IStream, nullptr), E_POINTER);
  // Each answer added one reference, the refusals none.
  for (; count > 0; --count) EXPECT_EQ(stream->Release(), count - 1);
  EXPECT_EQ(deleted.load(), 1);
}

TEST(ComStreamBase, CountsFromOneAndDeletesOnTheLastReleaseOnly) {
  std::atomic<int> deleted{0};
  IStream* stream = new CountedStream(deleted);
  EXPECT_EQ(stream->AddRef(), 2u);
  EXPECT_EQ(stream->AddRef(), 3u);
  EXPECT_EQ(stream->Release(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(deleted.load(), 1);
}

TEST(ComStreamBase, TheMembersNotDoneGiveTheStreamsCodeAndClearTheirOutValues) {
  for (const HRESULT code : {E_NOTIMPL, E_UNEXPECTED}) {
    std::atomic<int> deleted{0};
    IStream* stream = code == E_NOTIMPL ? new CountedStream(deleted) : new CountedStream(deleted, code);
    ULARGE_INTEGER at;
    at.QuadPart = 5;
    ULONG written = 7;
    EXPECT_EQ(stream->Write("x", 1, &written), code);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(stream->Write("x", 1, nullptr), code);
    EXPECT_EQ(stream->SetSize(at), code);
    ULARGE_INTEGER read, put;
    read.QuadPart = put.QuadPart = 9;
    EXPECT_EQ(stream->CopyTo(stream, at, &read, &put), code);
    EXPECT_EQ(read.QuadPart, 0u);
    EXPECT_EQ(put.QuadPart, 0u);
    EXPECT_EQ(stream->CopyTo(stream, at, nullptr, nullptr), code);
    EXPECT_EQ(stream->Commit(0), code);
    EXPECT_EQ(stream->Revert(), code);
    EXPECT_EQ(stream->LockRegion(at, at, 0), code);
    EXPECT_EQ(stream->UnlockRegion(at, at, 0), code);
    IStream* clone = stream;
    EXPECT_EQ(stream->Clone(&clone), code);
    EXPECT_EQ(clone, nullptr);
    EXPECT_EQ(stream->Clone(nullptr), code);
    // None of them touched the count.
    EXPECT_EQ(stream->Release(), 0u);
    EXPECT_EQ(deleted.load(), 1);
  }
}

TEST(ComStreamBaseThreads, ReferencesDroppedOnSeveralThreadsDeleteTheStreamOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  std::atomic<int> deleted{0};
  IStream* stream = new CountedStream(deleted);
  // Every thread holds a reference of its own until its end; whichever drops the last one, a thread
  // or this one, deletes the stream.
  for (int i = 0; i < kThreads; ++i) stream->AddRef();
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([stream] {
      for (int round = 0; round < kRounds; ++round) {
        stream->AddRef();
        void* object = nullptr;
        if (stream->QueryInterface(IID_IStream, &object) == S_OK) static_cast<IStream*>(object)->Release();
        stream->Release();
      }
      stream->Release();
    });
  }
  stream->Release();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(deleted.load(), 1);
}

}  // namespace
