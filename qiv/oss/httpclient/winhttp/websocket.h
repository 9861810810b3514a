// A web socket that the WinHTTP back end opened (HttpClient's OpenWebSocket of client type 4): whole
// messages or fragments, binary or UTF-8, and the close handshake.
#pragma once

#include "plat/com.h"
#include "qiv/gui/base/memory/reference.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/httpclient/export.h"

namespace QivOssHttpCli {

// {83815B23-092E-48D9-B41C-A9EF6A9D6D17}
inline constexpr IID IID_IQIVWebSocket = {0x83815B23u, 0x092Eu, 0x48D9u, {0xB4, 0x1C, 0xA9, 0xEF, 0x6A, 0x9D, 0x6D, 0x17}};

// Buffer types: 0 binary message, 1 binary fragment, 2 UTF-8 message, 3 UTF-8 fragment.
struct IQIVWebSocket : public IUnknown {
  // Any type but 0, 1 and 3 sends a UTF-8 message.
  virtual HRESULT Send(int type, const void* data, unsigned length) = 0;
  // The type received: 0, 1, 3, or 2 for anything else (the peer's close frame among them).
  virtual HRESULT Receive(int* type, void* buffer, unsigned size, unsigned* count) = 0;
  // Runs the close handshake; with an output asked for, gives the peer's close status and reason.
  virtual HRESULT Close(unsigned short status, const char* reason, short* peerStatus, QivGuiBase::AnsiStr* peerReason) = 0;
  // Sends the close frame without waiting for the peer's.
  virtual HRESULT Shutdown(unsigned short status, const char* reason) = 0;
  virtual HRESULT GetLastErrorMessage(QivGuiBase::AnsiStr& message) = 0;
  virtual ~IQIVWebSocket() = default;
};

}  // namespace QivOssHttpCli
