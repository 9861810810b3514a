// The message codes that the processes of the suite send each other's windows, their names, and the
// delivery of one coded text to one window or to every top-level window of a class. One table for
// every program, so that all of them name a number alike.
#pragma once

#include <cstdint>

#include "clients/kro/base/export.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

// The code travels as a WM_COPYDATA's dwData; the prefix of the name tells the receiving window kind.
enum ActionType : int32_t {
  kBX_BroadcastEvent = 100,
  kBX_ExecJS = 101,
  kBX_Login = 102,
  kBX_MsgRecv = 103,
  kBX_ExecJSCallback = 104,
  kBX_IsValid = 105,
  kBX_ApplicationResult = 106,
  kBX_MsgRecvFork = 109,
  kCV_MapiToMime = 201,
  kOX_DocumentWriteLegacyFields = 301,
  kOX_DocumentWriteFields = 302,
  kOX_GetDocumentClean = 309,
  kOX_SetDocumentCleanPoint = 310,
  kOX_SetDocumentClean = 311,
  kOX_SaveDocument = 312,
  kOX_CloseDocument = 313,
  kOX_TrackDocument = 321,
  kOX_BeforeImportSelection = 331,
  kOX_PrepareImportSelection = 332,
  kOX_ConcludeImportSelection = 333,
  kOX_BeforeImportRecipient = 334,
  kOX_PrepareImportRecipient = 335,
  kOX_ConcludeImportRecipients = 336,
  kOX_BeforeImportAttachment = 337,
  kOX_PrepareImportAttachment = 338,
  kOX_ConcludeImportAttachments = 339,
  kOX_ExtractLinkedObjects = 340,
  kOX_ModifyPropertiesSelection = 341,
  kOX_ModifyPropertiesRecipient = 344,
  kOX_ModifyPropertiesAttachment = 347,
  kOX_EmbedShape = 350,
  kOX_EmbedPlain = 351,
  kOX_EmbedFormatted = 352,
  kOX_EmbedBinary = 353,
  kOX_LinkPlain = 354,
  kOX_LinkFormatted = 355,
  kOX_AttachBinary = 356,
  kOX_ExtractPlain = 361,
  kOX_ExtractFormatted = 362,
  kOX_ExtractProtectable = 370,
  kOX_ExtractTop = 371,
  kOX_ExtractNested = 372,
  kOX_AssignPlain = 381,
  kOX_AssignFormatted = 382,
  kOX_AssignBinary = 383,
  kOX_AssignProperties = 384,
  kOX_AssignState = 385,
  kOX_DissolveModules = 391,
  kOX_RemoveModule = 392,
  kOX_TouchModule = 393,
  kOX_DocumentTreeCreateNode = 601,
  kOX_DocumentTreeModifyNode = 602,
  kOX_DocumentTreeRemoveNode = 603,
  kOX_DocumentTreeConnectNode = 604,
  kOX_DocumentTreeCreateLeaf = 611,
  kOX_DocumentTreeModifyLeaf = 612,
  kOX_DocumentTreeRemoveLeaf = 613,
  kCX_SyncCred = 1101,
  kCX_LogoutUserIdAndDevice = 1102,
  kCX_HasQuendrixLoginToken = 1103,
  kCX_LogMeIn = 1104,
  kCX_LogMeInLegacy = 1105,
  kCX_LogoutContextAndDevice = 1106,
  kCX_LogoutContextKeepDevice = 1109,
  kCX_OpenWebDav = 1110,
  kCX_OpenCalDav = 1111,
  kCX_OpenCardDav = 1112,
  kCX_Quit = 1113,
  kCX_LANReset = 1220,
  kUI_LANSendMesgDocQry = 1221,
  kCX_LANRecvMesgDocQry = 1222,
  kCX_LANRecvHttpDocAck = 1223,
  kCX_LANRecvHttpDocGet = 1224,
  kCX_LANSendHttpWhoIAm = 1225,
  kCX_DocManage = 1301,
  kCX_DocManageForeground = 1302,
  kCX_AppLoad = 1401,
  kCX_App2017 = 1402,
  kCX_SyncGetIconInfo = 1501,
  kCX_SyncGetItemInfo = 1502,
  kCX_Noop = 1503,
  kUI_StartCX = 1504,
  kCX_SyncGetUserInfo = 1506,
  kBulletin = 1800,
  kInvokeNative = 1801,
  kCX_Advise = 1901,
  kCX_Unadvise = 1902,
  kCX_Nuke = 1999,
  kUI_OpenBrowser = 2000,
  kUI_ShowErrorText = 2001,
  kUI_ShowBalloon = 2101,
  kUI_GetVersion = 2103,
  kUI_Quit = 2104,
  kUI_NeedTerminate = 2105,
  kUI_Notify = 2200,
  kUI_AppLoad = 2201,
  kUI_App2017 = 2202,
  kCX_SyncFolderTouched = 3001,
  kCX_SyncFolderPin = 3002,
  kCX_SyncFolderUnpin = 3003,
  kCX_SyncFolderClipboard = 3004,
  kCX_SyncFolderClipboardOSX = 3005,
  kCX_SyncBoot = 3101,
  kCX_SyncGetWorkState = 3106,
  kCX_SyncOpen = 3107,
  kCX_SyncNuke = 3199,
  kUI_GetRootFolders = 4000,
  kUI_GetFolderIconStates = 4001,
  kCX_GetFolderIconStates = 4002,
  kUI_GetPathsMenuEntries = 4003,
  kSX_UpdateIconStatesAtPath = 4100,
  kSX_RegisterRootFolders = 4101,
  kSX_UnregisterRootFolder = 4102,
  kSX_RedBlueInvalidate = 4103,
  kSX_Refresh = 4200,
  kXX_Result = 4300,
};

// The fixed name of a code, "XX-Unknown" for every number outside the table. No state, any thread.
KROBASE_API const char* ActionName(int32_t code);

// Sends WM_COPYDATA (wParam 0; dwData the code, the text's bytes with their zero, cbData length + 1)
// with SendMessageA and waits for the receiver; its answer is dropped. A 0 answer is traced with the
// thread's last error.
KROBASE_API void RunActionInWindow(int32_t code, HWND window, const QivGuiBase::AnsiStr& text);

// Whether the getter (GetClassNameW or GetWindowTextW) gives exactly expected: same length, same
// UTF-16 units. A longer name never matches, even when expected begins it.
using WindowTextGetter = int (*)(HWND, LPWSTR, int);
KROBASE_API bool WindowTextEquals(HWND window, WindowTextGetter getter, const QivGuiBase::WideStr& expected);

// The records of the enumeration callbacks; they live on the caller's stack during EnumWindows.
struct ExternalMessage {
  int32_t code = 0;
  QivGuiBase::WideStr className;
  QivGuiBase::AnsiStr text;
};
struct MatchingExternalMessage {
  int32_t code = 0;
  QivGuiBase::WideStr className;
  QivGuiBase::WideStr title;  // empty: any title
  QivGuiBase::AnsiStr text;
};
struct PostedExternalMessage {
  UINT message = 0;
  QivGuiBase::WideStr className;
  LPARAM value = 0;
};

// EnumWindows callbacks. A null record stops the enumeration; otherwise every window is passed on
// (TRUE), so a failed delivery to one window never keeps the message from the next.
KROBASE_API BOOL CALLBACK SendExternalMessage(HWND window, LPARAM record);          // ExternalMessage
KROBASE_API BOOL CALLBACK SendMatchingExternalMessage(HWND window, LPARAM record);  // MatchingExternalMessage
KROBASE_API BOOL CALLBACK PostExternalMessage(HWND window, LPARAM record);          // PostedExternalMessage

// The enumerations: the text to every top-level window of the class; only to those titled
// domain + "|" + user (any title when the domain is empty); a posted message with the value.
KROBASE_API void RunActionInWindows(int32_t code, const QivGuiBase::WideStr& className, const QivGuiBase::AnsiStr& text);
KROBASE_API void RunActionInMatchingWindows(int32_t code, const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                                            const QivGuiBase::WideStr& className, const QivGuiBase::AnsiStr& text);
KROBASE_API void RunAction(UINT message, const QivGuiBase::WideStr& className, LPARAM value);

}  // namespace KroBase
