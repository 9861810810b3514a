// What the browser host's objects share: the command groups they are addressed in, the monitoring
// report of the web views, and the peers that make the frame of a page (by default the browser
// frame, frame.h) and the page's two host objects (by default the page host object, pagehost.h, and
// the frame's own external object, external.h).
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "plat/com.h"
#include "plat/variant.h"
#include "plat/webview2.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// {9EC5B7FC-EF3F-4269-899C-4B10459B5A19}: the user context's host command group.
inline constexpr GUID kHostCommandGroup = {0x9EC5B7FCu, 0xEF3Fu, 0x4269u, {0x89, 0x9C, 0x4B, 0x10, 0x45, 0x9B, 0x5A, 0x19}};
// {86259324-BBE9-44C5-905A-3BC93E17877A}: a stand-alone host, whose last window ends the loop.
inline constexpr GUID kStandaloneHostGroup = {0x86259324u, 0xBBE9u, 0x44C5u, {0x90, 0x5A, 0x3B, 0xC9, 0x3E, 0x17, 0x87, 0x7A}};
inline bool IsHostGroup(const GUID& group) { return group == kHostCommandGroup || group == kStandaloneHostGroup; }

// The command that moves the keyboard focus into a page (and tells a frame of focus changes).
inline constexpr DWORD kCmdFocus = 65;
// To the client UI process: a web-view window could not be shown (wParam the stage, lParam the HRESULT).
inline constexpr UINT kMsgWebViewFailed = 1101;

// Reports the text (with the detail after ": " when there is one) as event 1401 of the module
// "KRO CX (vApp)" in a transaction of the module and context; nowhere when that module is not
// registered. The line is also traced with the transaction.
void ReportWebView(uint32_t module, const KroBase::WsContext& context, const QivGuiBase::AnsiStr& text,
                   const QivGuiBase::AnsiStr& detail = QivGuiBase::AnsiStr(""));
// The clean system text of a result, for a report's detail.
QivGuiBase::AnsiStr ErrorText(HRESULT result);

class IHostPeers {
 public:
  virtual ~IHostPeers() = default;
  // A frame for one page, with its command target: S_OK, or a failure with *frame null (the default,
  // in frame.cpp, is the browser frame).
  virtual HRESULT CreateFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                              IOleCommandTarget* loader, IOleCommandTarget** frame);
  // The page host object "CX" of a page.
  virtual HRESULT CreatePageHostObject(IOleCommandTarget* host, const GUID& group, IOleCommandTarget* frame,
                                       ICoreWebView2Controller* controller, const QivGuiBase::WideStr& page,
                                       IDispatch** object);
  // The frame's external object "TP" (what the frame answers for IDispatch); null (S_FALSE) when the
  // frame has none.
  virtual HRESULT GetFrameObject(IOleCommandTarget* frame, IDispatch** object);
};

// Null: the defaults above.
void SetHostPeers(IHostPeers* peers);
IHostPeers& GetHostPeers();

}  // namespace CX
