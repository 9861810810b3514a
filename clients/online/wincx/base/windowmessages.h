// The private messages of the user context's hidden main window, which the other areas post to it.
#pragma once

#include "plat/types.h"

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

}  // namespace CX
