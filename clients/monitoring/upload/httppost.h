// HttpPost: one support file posted through a URL moniker, with the callbacks the binding calls on
// the monitoring thread; HttpPostStream: the file as the request body.
//
// A support file of 4 GiB or more is not posted: the binding's body size has 32 bits. It stays
// where it is, with the error in the sub-directory's "red.json".
#pragma once

#include <cstdint>
#include <string>

#include "clients/monitoring/export.h"
#include "plat/urlmon.h"
#include "plat/variant.h"
#include "qiv/gui/base/files/comstreambase.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Monitoring {

using QivGuiBase::AnsiStr;

// What it does not do (write, size, commit, revert, locks, clone) gives E_UNEXPECTED.
class MONITORING_API HttpPostStream final : public QivGuiBase::ComStreamBase {
 public:
  // Opens the file for reading, denying writers; without a stream when that fails.
  explicit HttpPostStream(const QivGuiBase::File& file);
  bool HasStream() const { return inner_ != nullptr; }

  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* statstg, DWORD flags) override;

 private:
  ~HttpPostStream() override;
  IStream* inner_ = nullptr;
};

// Created with one reference for one file; every call comes on the thread that sends it, so the count
// is plain.
class MONITORING_API HttpPost final : public IServiceProvider,
                                      public IBindStatusCallbackEx,
                                      public IAuthenticateEx,
                                      public IHttpSecurity,
                                      public IHttpNegotiate {
 public:
  // The waits for progress: this many of one second each.
  static constexpr unsigned kWaits = 180;

  HttpPost(const QivGuiBase::File& file, const AnsiStr& mimeType, const AnsiStr& url);
  HttpPost(const HttpPost&) = delete;
  HttpPost& operator=(const HttpPost&) = delete;

  // Posts the file and waits for the end, dispatching the thread's messages; false with error set
  // when it failed.
  bool Send(AnsiStr& error);

  HRESULT GetStatus() const { return status_; }
  uint32_t GetHttpStatus() const { return httpStatus_; }
  const AnsiStr& GetErrorText() const { return error_; }

  // IUnknown (through the service provider).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IServiceProvider
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override;
  // IBindStatusCallback, IBindStatusCallbackEx
  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* bindFlags, BINDINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format, STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE GetBindInfoEx(DWORD* bindFlags, BINDINFO* info, DWORD* bindFlags2,
                                          DWORD* reserved) override;
  // IAuthenticate, IAuthenticateEx
  HRESULT STDMETHODCALLTYPE Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) override;
  HRESULT STDMETHODCALLTYPE AuthenticateEx(HWND* window, LPWSTR* user, LPWSTR* password,
                                           AUTHENTICATEINFO* info) override;
  // IWindowForBindingUI, IHttpSecurity
  HRESULT STDMETHODCALLTYPE GetWindow(REFGUID reason, HWND* window) override;
  HRESULT STDMETHODCALLTYPE OnSecurityProblem(DWORD problem) override;
  // IHttpNegotiate
  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                 LPWSTR* additionalHeaders) override;
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD code, LPCWSTR responseHeaders, LPCWSTR requestHeaders,
                                       LPWSTR* additionalRequestHeaders) override;

 private:
  ~HttpPost();
  void AbortBinding();

  QivGuiBase::File file_;
  std::u16string mimeType_;
  std::u16string url_;
  HRESULT status_ = S_OK;
  uint32_t httpStatus_ = 0;
  bool completeResponse_ = false;  // OnResponse left a status from 200 to 299
  AnsiStr error_;
  uint64_t contentLength_ = 0;
  uint64_t received_ = 0;
  HANDLE done_ = nullptr;
  bool busy_ = false;
  IBinding* binding_ = nullptr;
  ULONG refs_ = 1;
};

}  // namespace Monitoring
