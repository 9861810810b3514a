// The browser frame: the desktop window of one web-application page, made by the container with its
// loader. NEW opens the page (a window key's path or an address) with its site, caption, placement
// and the window's handle under "window" \ "handle"; CLOSE sends the window's result to its sink
// ("XX-Result"), refreshes the shell extension's views (unless told not to prompt), asks the loader
// and unloads site and container once; command 0 waits, dispatching messages, until the frame is
// closed and hands out the page's return values; REFRESH reloads through loader and site; SETTITLE
// sets the caption; 65 makes the frame active when the focus is in its window.
//
// Its windows (framewindow.h) take 1096 as a close, 1098 and 1099 from their invocation ports
// (webapp/appload.h) as a navigation or a message to the page, and WM_CLOSE as a close, or as the
// page's message {"method":"Close","type":kCloseCallbackType} when the page asked for that.
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Closes a frame window from another part of the client.
inline constexpr UINT kMsgFrameTear = 1096;
// The "type" of the close message that a page which redirected its close receives: the product's
// reverse-domain name of callbacks to a page.
inline constexpr const char kCloseCallbackType[] = "com.quendrix.zorel.callback";

// {3B1F6E54-8C0A-4D2B-9E61-5A7C2D94F013}: the frame's own side for the page's external object.
inline constexpr IID IID_IBrowserFrame = {0x3B1F6E54u, 0x8C0Au, 0x4D2Bu, {0x9E, 0x61, 0x5A, 0x7C, 0x2D, 0x94, 0xF0, 0x13}};
struct IBrowserFrame : public IUnknown {
  // "redirectClose": a user's close goes to the page.
  virtual void SetRedirectClose(bool redirect) = 0;
  // "returnValue": one more value for the frame's waiter and sink.
  virtual void AddReturnValue(const QivGuiBase::WideStr& value) = 0;
  // The window key (empty for a page opened by address) and the frame's window.
  virtual QivGuiBase::Registry GetWindowKey() = 0;
  virtual HWND GetFrameWindow() = 0;

 protected:
  ~IBrowserFrame() = default;
};

// A frame (one reference for the caller) with an invisible top-level window; E_OUTOFMEMORY.
HRESULT CreateBrowserFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                           IOleCommandTarget* loader, IOleCommandTarget** frame);

// The shell extension's windows of the domain and user refresh their views of the root ("SX-Refresh").
void RefreshShellExtensions(const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                            const QivGuiBase::AnsiStr& root);
// The browser extensions' hosts of the domain and user refresh the pages that show the object
// ("BX-ExecJS" with "QrnPluginCB(<attribute-changed event>)").
void RefreshBrowserExtensions(const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                              const QivGuiBase::AnsiStr& root, const QivGuiBase::AnsiStr& path,
                              const QivGuiBase::AnsiStr& display);

}  // namespace CX
