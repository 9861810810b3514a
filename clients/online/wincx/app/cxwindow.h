// The hidden main window of the user context: its creation, its window procedure with the tables of
// window messages, WM_COPYDATA requests and private messages, the timers of log rotation (154) and
// of the close watch (151), and the shutdown code of the user context.
#pragma once

#include "clients/online/wincx/context/usercontext.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Private messages, posted to the main window by the process's own threads and windows.
enum PrivateMessage : UINT {
  kMsgSyncBootX = 1044,
  kMsgLogHimIn = 1045,
  kMsgNetworkEventHandler = 1046,
  kMsgShowCredentialUI = 1047,
  kMsgOpenServerConnection = 1048,
  kMsgApp2017Completion = 1049,
  kMsgSelectObjects = 1051,
  kMsgWorkCopyTasks = 1052,
  kMsgSyncOpen = 1053,
  kMsgCommand = 1059,
  kMsgOpenQueuedWindows = 1061,
  kMsgSyncNukeX = 1062,
  kMsgFinalizeExports = 1063,
  kMsgSymaOpenX = 1064,
  kMsgSymaBootX = 1065,
  kMsgSymaUploadX = 1071,
  kMsgSymaDownloadX = 1074,
  kMsgMapiMoveX = 1119,
  kMsgMapiMove4 = 1120,
};

// Registers the class, creates the window with the user context, makes it the thread of the
// user-interface calls and starts the timers; the HRESULT of the last error when it fails.
HRESULT InitCX(QrnUserContext* context, HINSTANCE instance, const QivGuiBase::WideStr& className,
               const QivGuiBase::WideStr& title);
LRESULT CALLBACK RunCX(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The shutdown code; 0.
LRESULT ExitCX(QrnUserContext* context);

}  // namespace CX
