// Outlook's MIME converter (its converter session), created by COM or loaded from its library: it
// turns a MAPI message into a MIME stream. The interface's slots are Outlook's, in their order.
#pragma once

#include "plat/com.h"
#include "plat/mapi.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

struct IAddrBook;

// {4E3A7680-B77A-11D0-9DA5-00C04FD65685}
inline constexpr CLSID CLSID_IConverterSession = {0x4E3A7680, 0xB77A, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};
// {4B401570-B77B-11D0-9DA5-00C04FD65685}
inline constexpr IID IID_IConverterSession = {0x4B401570, 0xB77B, 0x11D0, {0x9D, 0xA5, 0x00, 0xC0, 0x4F, 0xD6, 0x56, 0x85}};

// The conversion flags of MAPIToMIMEStm.
inline constexpr ULONG kCcsfSmtp = 0x0002, kCcsfNoHeaders = 0x0004, kCcsfIncludeBcc = 0x0020, kCcsfUseRtf = 0x0080,
                       kCcsfPlainText = 0x1000;

struct IConverterSession : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE SetAdrBook(IAddrBook* book) = 0;
  // 1: Base64.
  virtual HRESULT STDMETHODCALLTYPE SetEncoding(ULONG encoding) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder1() = 0;
  virtual HRESULT STDMETHODCALLTYPE MIMEToMAPI(IStream* stream, IMessage* message, const char* server, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE MAPIToMIMEStm(IMessage* message, IStream* stream, ULONG flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder2() = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder3() = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder4() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTextWrapping(BOOL wrap, ULONG width) = 0;
  // 1: MIME.
  virtual HRESULT STDMETHODCALLTYPE SetSaveFormat(ULONG format) = 0;
  virtual HRESULT STDMETHODCALLTYPE PlaceHolder5() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCharset(BOOL apply, void* charset, ULONG applyType) = 0;

 protected:
  ~IConverterSession() = default;
};

class ConverterSession {
 public:
  // By COM, else from dll (when empty: the class's library of the Office Click-to-Run registration).
  ConverterSession(HRESULT& result, const QivGuiBase::AnsiStr& dll);
  ~ConverterSession();
  ConverterSession(const ConverterSession&) = delete;
  ConverterSession& operator=(const ConverterSession&) = delete;
  IConverterSession* Get() const { return session_; }

 private:
  HMODULE module_ = nullptr;
  IConverterSession* session_ = nullptr;
};

}  // namespace CX
