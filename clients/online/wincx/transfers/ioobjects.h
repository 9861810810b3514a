// The two halves of every document transfer that the HTTP operation drives: the request provider
// (headers, content type, body, lock token, object address) and the response processor (the head,
// the body in parts, the outcome), the common data of both, the four base classes every transfer is
// made of, and the three wrappers the WebDAV requests put around a transfer's own objects.
//
// A transfer that is both halves (IOPair) has one reference count for both; a new object starts with
// one reference, its creator's. Objects are used by one operation at a time on its thread; only the
// count (atomic) and IsCancelled may be touched from elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "clients/common/http/request/session/session.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/transfers/contentcipher.h"
#include "clients/online/wincx/transfers/filecontent.h"
#include "clients/online/wincx/transfers/responsehead.h"
#include "plat/windows.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using Monitoring::MonTransaction;

struct IRef {
  virtual void Link() = 0;
  virtual void Unlink() = 0;

 protected:
  ~IRef() = default;
};

struct IHttpRequestProvider : public IRef {
  virtual bool IsCancelled() = 0;
  virtual HRESULT RequestEnter(const MonTransaction* transaction, int64_t& length, QivGuiBase::AnsiStr& contentType,
                               QivGuiBase::AnsiStr& headers) = 0;
  virtual HRESULT GetContentId(QivGuiBase::AnsiStr& id) = 0;
  virtual HRESULT SetPosition(int64_t offset) = 0;
  virtual HRESULT ProvideData(LONG length, void* buffer) = 0;
  virtual HRESULT RequestLeave(const MonTransaction* transaction) = 0;
  virtual HRESULT PrepareRequest() = 0;
  virtual HRESULT CompleteRequest(const MonTransaction* transaction) = 0;
  virtual HRESULT PrepareContent(const MonTransaction* transaction) = 0;
  virtual void OnProgress(int64_t done, int64_t total) = 0;
  virtual void OnStatusText(const QivGuiBase::AnsiStr& text) = 0;
  virtual void OnProgressDetail(int64_t done, int64_t total) = 0;
  virtual void OnSent(int64_t total) = 0;
  virtual bool AllowsChunkedUpload() = 0;
  virtual int GetImplicitLockMode() = 0;
  virtual void SetLockToken(const QivGuiBase::AnsiStr& token) = 0;
  virtual QivGuiBase::AnsiStr GetLockToken() = 0;
  virtual void SetResourceUrl(const QivGuiBase::AnsiStr& url) = 0;
  virtual QivGuiBase::AnsiStr GetResourceUrl() = 0;
  virtual void SetObjectAddress(const QivGuiBase::AnsiStr& address) = 0;
  virtual QivGuiBase::AnsiStr GetObjectAddress() = 0;
  virtual bool GetTransportFlag() = 0;

 protected:
  ~IHttpRequestProvider() = default;
};

struct IHttpResponseProcessor : public IRef {
  virtual bool IsCancelled() = 0;
  virtual void SetValue(int32_t value) = 0;
  virtual int32_t GetValue() = 0;
  virtual void Idle() = 0;
  virtual HRESULT ResponseEnter(const MonTransaction* transaction, uint64_t announced,
                                const QivGuiBase::AnsiStr& head) = 0;
  virtual HRESULT Reset(const MonTransaction* transaction) = 0;
  virtual HRESULT ProcessPart(LONG length, const void* bytes) = 0;
  virtual HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) = 0;
  virtual void OnProgressStart(int64_t total) = 0;
  virtual void OnProgress(int64_t done, int64_t total) = 0;
  virtual void OnProgressEnd(int64_t total) = 0;

 protected:
  ~IHttpResponseProcessor() = default;
};

// The one count of an object, however many halves it has.
class IOCount {
 public:
  IOCount() = default;
  IOCount(const IOCount&) = delete;
  IOCount& operator=(const IOCount&) = delete;
  virtual ~IOCount() = default;

  void LinkCount();
  void UnlinkCount();
  LONG GetCount() const;

 private:
  LONG volatile count_ = 1;
};

class IOBase : public virtual IOCount {
 public:
  // Ignores an empty line; appends CR LF unless the line ends with it.
  void AddRequestHeader(const QivGuiBase::AnsiStr& line);
  // The head into the response head; done 0, total the announced length.
  void ParseHead(const MonTransaction* transaction, uint64_t announced, const QivGuiBase::AnsiStr& head);

  int64_t done = 0;
  int64_t total = 0;
  QivGuiBase::AnsiStr requestHeaders;
  WellknownResponseHeaders responseHead;
};

// Base behaviours of the provider's operations.
class IORequestBase : public IHttpRequestProvider, public IOBase {
 public:
  void Link() override { LinkCount(); }
  void Unlink() override { UnlinkCount(); }
  bool IsCancelled() override { return false; }
  HRESULT RequestLeave(const MonTransaction*) override { return S_OK; }
  HRESULT PrepareRequest() override { return S_OK; }
  HRESULT CompleteRequest(const MonTransaction*) override { return S_OK; }
  HRESULT PrepareContent(const MonTransaction*) override { return S_OK; }
  void OnProgress(int64_t, int64_t) override {}
  void OnStatusText(const QivGuiBase::AnsiStr&) override {}
  void OnProgressDetail(int64_t, int64_t) override {}
  void OnSent(int64_t) override {}
  bool AllowsChunkedUpload() override { return false; }
  int GetImplicitLockMode() override { return 3; }
  void SetLockToken(const QivGuiBase::AnsiStr&) override {}
  QivGuiBase::AnsiStr GetLockToken() override { return QivGuiBase::AnsiStr(); }
  void SetResourceUrl(const QivGuiBase::AnsiStr&) override {}
  QivGuiBase::AnsiStr GetResourceUrl() override { return QivGuiBase::AnsiStr(); }
  void SetObjectAddress(const QivGuiBase::AnsiStr&) override {}
  QivGuiBase::AnsiStr GetObjectAddress() override { return QivGuiBase::AnsiStr(); }
  bool GetTransportFlag() override { return false; }
};

class IOResponseBase : public IHttpResponseProcessor, public IOBase {
 public:
  void Link() override { LinkCount(); }
  void Unlink() override { UnlinkCount(); }
  bool IsCancelled() override { return false; }
  void SetValue(int32_t value) override { value_ = value; }
  int32_t GetValue() override { return value_; }
  void Idle() override {}
  void OnProgressStart(int64_t) override {}
  void OnProgress(int64_t, int64_t) override {}
  void OnProgressEnd(int64_t) override {}

 protected:
  int32_t value_ = 0;
};

class IOTextReader : public IORequestBase {
 public:
  void SetSource(const QivGuiBase::AnsiStr& text) { body_ = text; }
  void SetContentType(const QivGuiBase::AnsiStr& type) { contentType_ = type; }
  HRESULT RequestEnter(const MonTransaction* transaction, int64_t& length, QivGuiBase::AnsiStr& contentType,
                       QivGuiBase::AnsiStr& headers) override;
  HRESULT GetContentId(QivGuiBase::AnsiStr& id) override;
  HRESULT SetPosition(int64_t offset) override;
  HRESULT ProvideData(LONG length, void* buffer) override;

 protected:
  QivGuiBase::AnsiStr body_;
  int64_t position_ = 0;
  QivGuiBase::AnsiStr contentType_;
};

class IOFileReader : public IORequestBase {
 public:
  ~IOFileReader() override;
  // An owned source before it is unregistered from its owner key and deleted.
  void SetSource(const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& ownerKey, bool owned);
  void SetNoBody(bool noBody) { noBody_ = noBody; }
  const QivGuiBase::AnsiStr& GetSource() const { return source_; }
  bool IsOwned() const { return owned_; }
  CipherStream& Cipher() { return cipher_; }
  // The content id (the SHA-1 of the content, in hex) of file as it was at stamp, worked out while
  // the file was made: GetContentId gives it while the source is that file with that stamp, and works
  // it out again otherwise.
  void SetKnownContentId(const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& file, const FileStamp& stamp);

  HRESULT RequestEnter(const MonTransaction* transaction, int64_t& length, QivGuiBase::AnsiStr& contentType,
                       QivGuiBase::AnsiStr& headers) override;
  HRESULT GetContentId(QivGuiBase::AnsiStr& id) override;
  HRESULT SetPosition(int64_t offset) override;
  HRESULT ProvideData(LONG length, void* buffer) override;
  HRESULT RequestLeave(const MonTransaction* transaction) override;

 protected:
  void RemoveOwned(const MonTransaction* transaction);

  bool noBody_ = false;
  QivGuiBase::AnsiStr source_;
  bool owned_ = false;
  QivGuiBase::AnsiStr ownerKey_;
  FileContent content_;
  CipherStream cipher_;
  QivGuiBase::AnsiStr knownId_;
  QivGuiBase::AnsiStr knownFile_;
  FileStamp knownStamp_;
};

class IOTextWriter : public IOResponseBase {
 public:
  const QivGuiBase::AnsiStr& GetText() const { return text_; }
  HRESULT ResponseEnter(const MonTransaction* transaction, uint64_t announced, const QivGuiBase::AnsiStr& head) override;
  HRESULT Reset(const MonTransaction* transaction) override;
  HRESULT ProcessPart(LONG length, const void* bytes) override;
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;

 protected:
  QivGuiBase::AnsiStr text_;
};

class IOFileWriter : public IOResponseBase {
 public:
  ~IOFileWriter() override;
  void SetTarget(const QivGuiBase::AnsiStr& path) { target_ = path; }
  const QivGuiBase::AnsiStr& GetTarget() const { return target_; }
  CipherStream& Cipher() { return cipher_; }

  HRESULT ResponseEnter(const MonTransaction* transaction, uint64_t announced, const QivGuiBase::AnsiStr& head) override;
  HRESULT Reset(const MonTransaction* transaction) override;
  HRESULT ProcessPart(LONG length, const void* bytes) override;
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;

 protected:
  QivGuiBase::AnsiStr target_;
  FileContent content_;
  bool writing_ = false;
  uint64_t announced_ = 0;
  CipherStream cipher_;
};

// A transfer of one provider base and one processor base, with one count for both halves.
template <class Provider, class Processor>
class IOPair : public Provider, public Processor {
 public:
  void Link() override { IOCount::LinkCount(); }
  void Unlink() override { IOCount::UnlinkCount(); }
  bool IsCancelled() override { return cancelled_.load(std::memory_order_acquire); }
  void Cancel() { cancelled_.store(true, std::memory_order_release); }

  IHttpRequestProvider* AsProvider() { return this; }
  IHttpResponseProcessor* AsProcessor() { return this; }

 private:
  std::atomic<bool> cancelled_{false};
};

// The WebDAV requests' provider: its own body (content type "text/xml"); lock token and object
// address go to and come from the inner provider.
class JustForwardObjectAddressAndLockToken : public IOTextReader {
 public:
  JustForwardObjectAddressAndLockToken(IHttpRequestProvider* inner, const QivGuiBase::AnsiStr& body);
  ~JustForwardObjectAddressAndLockToken() override;
  void SetLockToken(const QivGuiBase::AnsiStr& token) override { inner_->SetLockToken(token); }
  QivGuiBase::AnsiStr GetLockToken() override { return inner_->GetLockToken(); }
  void SetObjectAddress(const QivGuiBase::AnsiStr& address) override { inner_->SetObjectAddress(address); }
  QivGuiBase::AnsiStr GetObjectAddress() override { return inner_->GetObjectAddress(); }

 private:
  IHttpRequestProvider* inner_;
};

// Collects the body as text and hands only the head and the end to the inner processor.
class JustForwardEnterLeave : public IOTextWriter {
 public:
  explicit JustForwardEnterLeave(IHttpResponseProcessor* inner);
  ~JustForwardEnterLeave() override;
  HRESULT ResponseEnter(const MonTransaction* transaction, uint64_t announced, const QivGuiBase::AnsiStr& head) override;
  HRESULT ResponseLeave(const MonTransaction* transaction, HRESULT result, QivGuiBase::AnsiStr& message) override;

 private:
  IHttpResponseProcessor* inner_;
};

// Collects the body as text, nothing else.
class JustDoDefaultProcessing : public IOTextWriter {};

// "Name: value\r\n", empty when either is empty: the request engine's one.
using CXHttp::MakeHeaderLine;

}  // namespace CX
