// A stand-in for Outlook's MIME converter library: DllGetClassObject hands out the class factory of
// the converter session, whose MAPIToMIMEStm writes the message's subject and the flags it was asked
// with as a small MIME text. QIVMIME_REFUSE, when set to a flags number in hexadecimal, makes the
// conversion with exactly those flags fail, as a message that cannot be converted with its RTF body.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "clients/online/wincx/import/convertersession.h"

namespace {

class MimeSession final : public CX::IConverterSession {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown || iid == CX::IID_IConverterSession ? static_cast<CX::IConverterSession*>(this)
                                                                       : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE SetAdrBook(CX::IAddrBook*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEncoding(ULONG encoding) override {
    encoding_ = encoding;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder1() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MIMEToMAPI(IStream*, IMessage*, const char*, ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(IMessage* message, IStream* stream, ULONG flags) override {
    if (message == nullptr || stream == nullptr) return E_INVALIDARG;
    if (const char* refused = std::getenv("QIVMIME_REFUSE");
        refused != nullptr && std::strtoul(refused, nullptr, 16) == flags)
      return E_FAIL;
    SPropTagArray tags{1, {PR_SUBJECT}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    std::string subject;
    if (SUCCEEDED(message->GetProps(&tags, 0, &count, &values)) && count == 1 && values[0].ulPropTag == PR_SUBJECT)
      for (const WCHAR* c = values[0].Value.lpszW; c != nullptr && *c != 0; ++c) subject += *c < 0x80 ? static_cast<char>(*c) : '?';
    MAPIFreeBuffer(values);
    char header[160];
    std::snprintf(header, sizeof header, "X-Flags: %lX\r\nX-Encoding: %lu\r\nX-Format: %lu\r\nX-Wrap: %lu\r\n",
                  static_cast<unsigned long>(flags), static_cast<unsigned long>(encoding_),
                  static_cast<unsigned long>(format_), static_cast<unsigned long>(wrap_));
    const std::string text = std::string(header) + "Subject: " + subject + "\r\n\r\n";
    ULONG wrote = 0;
    return stream->Write(text.data(), static_cast<ULONG>(text.size()), &wrote);
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder2() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PlaceHolder3() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PlaceHolder4() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL wrap, ULONG width) override {
    wrap_ = wrap ? width : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSaveFormat(ULONG format) override {
    format_ = format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PlaceHolder5() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetCharset(BOOL, void*, ULONG) override { return S_OK; }

 private:
  ~MimeSession() = default;
  std::atomic<long> refs_{1};
  ULONG encoding_ = 0;
  ULONG format_ = 0;
  ULONG wrap_ = 0;
};

class MimeFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown || iid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* session = new MimeSession;
    const HRESULT result = session->QueryInterface(iid, object);
    session->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

MimeFactory g_mimeFactory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid,
                                                                                               void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(classId == CX::CLSID_IConverterSession)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_mimeFactory.QueryInterface(iid, object);
}
