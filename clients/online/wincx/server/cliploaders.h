// The three requests of the clipboard's data objects over the user context's IHttpDAV: the WebDAV
// properties of one copied object, one object's content into a file, and the text answer that
// renders link HTML. Each is provider and processor of its one request at once, with one count.
//
// A request on a thread of its own writes the result first and clears busy last; the requesting
// thread reads the result (and status and body) only after it saw busy clear.
#pragma once

#include <atomic>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "clients/online/wincx/transfers/ioobjects.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {


// The PROPFIND body: display name and folder flag alone, or with the two dates and the download ban.
QivGuiBase::AnsiStr MakeClipPropfindBody(bool namesOnly);

class NatClipPropfind final : public IOTextWriter, public IOTextReader {
 public:
  explicit NatClipPropfind(bool namesOnly);

  void Link() override { LinkCount(); }
  void Unlink() override { UnlinkCount(); }
  bool IsCancelled() override { return false; }
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;

  bool IsBusy() const { return busy_.load(std::memory_order_acquire); }
  // The thread that waits by dispatching its messages gets a WM_NULL once busy is clear, so that its
  // wait for the next message ends.
  void WakeOnLeave(DWORD thread) { waker_ = thread; }
  HRESULT GetResult() const { return result_; }
  uint32_t GetStatus() const { return IOTextWriter::responseHead.status; }
  const QivGuiBase::AnsiStr& GetBody() const { return IOTextWriter::GetText(); }
  IHttpRequestProvider* AsProvider() { return this; }
  IHttpResponseProcessor* AsProcessor() { return this; }

 private:
  ~NatClipPropfind() override = default;

  HRESULT result_ = S_OK;
  DWORD waker_ = 0;
  std::atomic<bool> busy_{true};
};

class NatClipDataLoader final : public IOFileWriter, public IOTextReader {
 public:
  // context: not owned, decrypts an encrypted answer; may be null, when an encrypted answer stays
  // as it came.
  NatClipDataLoader(const QivGuiBase::AnsiStr& contentFile, const QivGuiBase::AnsiStr& objectAddress,
                    IUserContextMain* context, const KroBase::WsContext& wsContext);

  void Link() override { LinkCount(); }
  void Unlink() override { UnlinkCount(); }
  bool IsCancelled() override { return false; }
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;

  bool IsBusy() const { return busy_.load(std::memory_order_acquire); }
  void WakeOnLeave(DWORD thread) { waker_ = thread; }
  HRESULT GetResult() const { return result_; }
  const QivGuiBase::AnsiStr& GetContentFile() const { return IOFileWriter::GetTarget(); }
  const KroBase::WsContext& GetWsContext() const { return wsContext_; }
  IHttpRequestProvider* AsProvider() { return this; }
  IHttpResponseProcessor* AsProcessor() { return this; }

 private:
  ~NatClipDataLoader() override = default;

  HRESULT result_ = S_OK;
  IUserContextMain* context_;
  KroBase::WsContext wsContext_;
  QivGuiBase::AnsiStr objectAddress_;
  DWORD waker_ = 0;
  std::atomic<bool> busy_{true};
};

// Runs on the requesting thread: when the request returns, the text is the answer.
class LinkLoader final : public IOTextWriter, public IOTextReader {
 public:
  LinkLoader() = default;

  void Link() override { LinkCount(); }
  void Unlink() override { UnlinkCount(); }
  bool IsCancelled() override { return false; }

  uint32_t GetStatus() const { return IOTextWriter::responseHead.status; }
  IHttpRequestProvider* AsProvider() { return this; }
  IHttpResponseProcessor* AsProcessor() { return this; }

 private:
  ~LinkLoader() override = default;
};

}  // namespace CX
