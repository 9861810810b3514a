// The browser frame's own side for the objects inside it (the page's external object): the close
// message of its window and what the frame lets them read and change.
#pragma once

#include "plat/com.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Closes a frame window from another part of the client.
inline constexpr UINT kMsgFrameTear = 1096;
// {3B1F6E54-8C0A-4D2B-9E61-5A7C2D94F013}: the frame's own side for the page's external object.
inline constexpr IID IID_IBrowserFrame = {0x3B1F6E54u, 0x8C0Au, 0x4D2Bu, {0x9E, 0x61, 0x5A, 0x7C, 0x2D, 0x94, 0xF0, 0x13}};
struct IBrowserFrame : public IUnknown {
  // "redirectClose": a user's close goes to the page.
  virtual void SetRedirectClose(bool redirect) = 0;
  virtual bool GetRedirectClose() = 0;
  // "returnValue": one more value for the frame's waiter and sink; no values.
  virtual void AddReturnValue(const QivGuiBase::WideStr& value) = 0;
  virtual void ClearReturnValues() = 0;
  // The window key (empty for a page opened by address) and the frame's window.
  virtual QivGuiBase::Registry GetWindowKey() = 0;
  virtual HWND GetFrameWindow() = 0;
  // The window's mode and placement from its key, applied now.
  virtual void ApplyPlacement() = 0;
  // The container that made the frame (one reference for the caller); null when it is gone.
  virtual IOleCommandTarget* GetContainer() = 0;

 protected:
  ~IBrowserFrame() = default;
};

}  // namespace CX
