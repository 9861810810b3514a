// The message codes and their delivery: see actiontypes.h.
#include "clients/kro/base/actions/actiontypes.h"

#include "qiv/gui/base/diagnostics/trace.h"

namespace KroBase {

namespace {

constexpr unsigned kTraceCategory = 0x1000;
constexpr unsigned kTraceError = 4;

void TraceFailure(const QivGuiBase::AnsiStr& line) {
  QivGuiTrace::TraceLastError(kTraceCategory, kTraceError, __FILE__, __LINE__, line.GetStr());
}

// 0 both when the send failed and when the receiver answered 0.
LRESULT SendText(int32_t code, HWND window, const QivGuiBase::AnsiStr& text) {
  static char empty[1] = {0};
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(static_cast<uint32_t>(code));
  const size_t length = text.GetLen();
  data.cbData = static_cast<DWORD>(length + 1);
  data.lpData = length == 0 ? empty : const_cast<char*>(text.GetStr());
  return SendMessageA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

}  // namespace

const char* ActionName(int32_t code) {
  switch (code) {
    case 100: return "BX-BroadcastEvent";
    case 101: return "BX-ExecJS";
    case 102: return "BX-Login";
    case 103: return "BX-MsgRecv";
    case 104: return "BX-ExecJSCallback";
    case 105: return "BX-IsValid";
    case 106: return "BX-ApplicationResult";
    case 109: return "BX-MsgRecvFork";
    case 201: return "CV-MapiToMime";
    case 301: return "OX-DocumentWriteLegacyFields";
    case 302: return "OX-DocumentWriteFields";
    case 309: return "OX-GetDocumentClean";
    case 310: return "OX-SetDocumentCleanPoint";
    case 311: return "OX-SetDocumentClean";
    case 312: return "OX-SaveDocument";
    case 313: return "OX-CloseDocument";
    case 321: return "OX-TrackDocument";
    case 331: return "OX-BeforeImportSelection";
    case 332: return "OX-PrepareImportSelection";
    case 333: return "OX-ConcludeImportSelection";
    case 334: return "OX-BeforeImportRecipient";
    case 335: return "OX-PrepareImportRecipient";
    case 336: return "OX-ConcludeImportRecipients";
    case 337: return "OX-BeforeImportAttachment";
    case 338: return "OX-PrepareImportAttachment";
    case 339: return "OX-ConcludeImportAttachments";
    case 340: return "OX-ExtractLinkedObjects";
    case 341: return "OX-ModifyPropertiesSelection";
    case 344: return "OX-ModifyPropertiesRecipient";
    case 347: return "OX-ModifyPropertiesAttachment";
    case 350: return "OX-EmbedShape";
    case 351: return "OX-EmbedPlain";
    case 352: return "OX-EmbedFormatted";
    case 353: return "OX-EmbedBinary";
    case 354: return "OX-LinkPlain";
    case 355: return "OX-LinkFormatted";
    case 356: return "OX-AttachBinary";
    case 361: return "OX-ExtractPlain";
    case 362: return "OX-ExtractFormatted";
    case 370: return "OX-ExtractProtectable";
    case 371: return "OX-ExtractTop";
    case 372: return "OX-ExtractNested";
    case 381: return "OX-AssignPlain";
    case 382: return "OX-AssignFormatted";
    case 383: return "OX-AssignBinary";
    case 384: return "OX-AssignProperties";
    case 385: return "OX-AssignState";
    case 391: return "OX-DissolveModules";
    case 392: return "OX-RemoveModule";
    case 393: return "OX-TouchModule";
    case 601: return "OX-DocumentTreeCreateNode";
    case 602: return "OX-DocumentTreeModifyNode";
    case 603: return "OX-DocumentTreeRemoveNode";
    case 604: return "OX-DocumentTreeConnectNode";
    case 611: return "OX-DocumentTreeCreateLeaf";
    case 612: return "OX-DocumentTreeModifyLeaf";
    case 613: return "OX-DocumentTreeRemoveLeaf";
    case 1101: return "CX-SyncCred";
    case 1102: return "CX-LogoutUserIdAndDevice";
    case 1103: return "CX-HasQuendrixLoginToken";
    case 1104: return "CX-LogMeIn";
    case 1105: return "CX-LogMeInLegacy";
    case 1106: return "CX-LogoutContextAndDevice";
    case 1109: return "CX-LogoutContextKeepDevice";
    case 1110: return "CX-OpenWebDav";
    case 1111: return "CX-OpenCalDav";
    case 1112: return "CX-OpenCardDav";
    case 1113: return "CX-Quit";
    case 1220: return "CX-LANReset";
    case 1221: return "UI-LANSendMesgDocQry";
    case 1222: return "CX-LANRecvMesgDocQry";
    case 1223: return "CX-LANRecvHttpDocAck";
    case 1224: return "CX-LANRecvHttpDocGet";
    case 1225: return "CX-LANSendHttpWhoIAm";
    case 1301: return "CX-DocManage";
    case 1302: return "CX-DocManageForeground";
    case 1401: return "CX-AppLoad";
    case 1402: return "CX-App2017";
    case 1501: return "CX-SyncGetIconInfo";
    case 1502: return "CX-SyncGetItemInfo";
    case 1503: return "CX-Noop";
    case 1504: return "UI-StartCX";
    case 1506: return "CX-SyncGetUserInfo";
    case 1800: return "Bulletin";
    case 1801: return "InvokeNative";
    case 1901: return "CX-Advise";
    case 1902: return "CX-Unadvise";
    case 1999: return "CX-Nuke";
    case 2000: return "UI-OpenBrowser";
    case 2001: return "UI-ShowErrorText";
    case 2101: return "UI-ShowBalloon";
    case 2103: return "UI-GetVersion";
    case 2104: return "UI-Quit";
    case 2105: return "UI-NeedTerminate";
    case 2200: return "UI-Notify";
    case 2201: return "UI-AppLoad";
    case 2202: return "UI-App2017";
    case 3001: return "CX-SyncFolderTouched";
    case 3002: return "CX-SyncFolderPin";
    case 3003: return "CX-SyncFolderUnpin";
    case 3004: return "CX-SyncFolderClipboard";
    case 3005: return "CX-SyncFolderClipboardOSX";
    case 3101: return "CX-SyncBoot";
    case 3106: return "CX-SyncGetWorkState";
    case 3107: return "CX-SyncOpen";
    case 3199: return "CX-SyncNuke";
    case 4000: return "UI-GetRootFolders";
    case 4001: return "UI-GetFolderIconStates";
    case 4002: return "CX-GetFolderIconStates";
    case 4003: return "UI-GetPathsMenuEntries";
    case 4100: return "SX-UpdateIconStatesAtPath";
    case 4101: return "SX-RegisterRootFolders";
    case 4102: return "SX-UnregisterRootFolder";
    case 4103: return "SX-RedBlueInvalidate";
    case 4200: return "SX-Refresh";
    case 4300: return "XX-Result";
    default: return "XX-Unknown";
  }
}

void RunActionInWindow(int32_t code, HWND window, const QivGuiBase::AnsiStr& text) {
  if (SendText(code, window, text) == 0) TraceFailure(QivGuiBase::FmtArgs("%s", ActionName(code)));
}

bool WindowTextEquals(HWND window, WindowTextGetter getter, const QivGuiBase::WideStr& expected) {
  const size_t wanted = expected.GetLen();
  // One unit more than expected (and its zero): a longer text fills it and returns wanted + 1.
  std::u16string buffer(wanted + 2, u'\0');
  const int length = getter(window, buffer.data(), static_cast<int>(buffer.size()));
  if (length < 0 || static_cast<size_t>(length) != wanted) return false;
  return std::u16string_view(buffer.data(), wanted) == std::u16string_view(expected.GetStr(), wanted);
}

BOOL CALLBACK SendExternalMessage(HWND window, LPARAM record) {
  const auto* message = reinterpret_cast<const ExternalMessage*>(record);
  if (message == nullptr) return FALSE;
  if (!WindowTextEquals(window, GetClassNameW, message->className)) return TRUE;
  if (SendText(message->code, window, message->text) == 0)
    TraceFailure(QivGuiBase::FmtArgs("%s ==> %ls", ActionName(message->code), message->className.GetStr()));
  return TRUE;
}

BOOL CALLBACK SendMatchingExternalMessage(HWND window, LPARAM record) {
  const auto* message = reinterpret_cast<const MatchingExternalMessage*>(record);
  if (message == nullptr) return FALSE;
  if (!WindowTextEquals(window, GetClassNameW, message->className)) return TRUE;
  if (message->title.GetLen() != 0 && !WindowTextEquals(window, GetWindowTextW, message->title)) return TRUE;
  RunActionInWindow(message->code, window, message->text);
  return TRUE;
}

BOOL CALLBACK PostExternalMessage(HWND window, LPARAM record) {
  const auto* message = reinterpret_cast<const PostedExternalMessage*>(record);
  if (message == nullptr) return FALSE;
  if (!WindowTextEquals(window, GetClassNameW, message->className)) return TRUE;
  if (!PostMessageA(window, message->message, 0, message->value))
    TraceFailure(QivGuiBase::FmtArgs("|WM_%u| ==> %ls", message->message, message->className.GetStr()));
  return TRUE;
}

void RunActionInWindows(int32_t code, const QivGuiBase::WideStr& className, const QivGuiBase::AnsiStr& text) {
  ExternalMessage record{code, className, text};
  EnumWindows(SendExternalMessage, reinterpret_cast<LPARAM>(&record));
}

void RunActionInMatchingWindows(int32_t code, const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& user,
                                const QivGuiBase::WideStr& className, const QivGuiBase::AnsiStr& text) {
  MatchingExternalMessage record{code, className, QivGuiBase::WideStr(), text};
  if (domain.GetLen() != 0) record.title = QivGuiBase::WideStr(domain + "|" + user);
  EnumWindows(SendMatchingExternalMessage, reinterpret_cast<LPARAM>(&record));
}

void RunAction(UINT message, const QivGuiBase::WideStr& className, LPARAM value) {
  PostedExternalMessage record{message, className, value};
  EnumWindows(PostExternalMessage, reinterpret_cast<LPARAM>(&record));
}

}  // namespace KroBase
