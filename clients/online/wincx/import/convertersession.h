// Outlook's MIME converter (its converter session), created by COM or loaded from its library: it
// turns a MAPI message into a MIME stream.
#pragma once

#include "plat/com.h"
#include "plat/mapi.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The converter's interface, class and flags are the layer's (plat/mapi.h).
using ::CLSID_IConverterSession;
using ::IAddrBook;
using ::IConverterSession;
using ::IID_IConverterSession;

// The conversion flags of MAPIToMIMEStm.
inline constexpr ULONG kCcsfSmtp = CCSF_SMTP, kCcsfNoHeaders = CCSF_NOHEADERS, kCcsfIncludeBcc = CCSF_INCLUDE_BCC,
                       kCcsfUseRtf = CCSF_USE_RTF, kCcsfPlainText = CCSF_PLAIN_TEXT_ONLY;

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
