// The main window: see cxwindow.h.
#include "clients/online/wincx/context/cxwindow.h"

#include <cstring>

#include "clients/common/logs/processlog.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/base/commandargs.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/davtype.h"
#include "clients/online/wincx/base/uiexec.h"
#include "plat/clipboard.h"
#include "plat/process.h"
#include "plat/winmain.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;

QrnUserContext* ContextOf(HWND window) {
  return reinterpret_cast<QrnUserContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Pointers travel in 1045, 1059 and 33769: only this process's own posts may carry them.
bool PostedHere() { return QivPlat::MessageSenderProcess() == GetCurrentProcessId(); }

void TraceDropped(UINT message) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][LOOP] message %u of process %u dropped", message,
                                        static_cast<unsigned>(QivPlat::MessageSenderProcess())));
}

LRESULT Flag(bool value) { return value ? 1 : 0; }
bool IsOne(WPARAM value) { return value == 1; }
bool IsOne(LPARAM value) { return value == 1; }

// The request text: at most cbData bytes, up to the first NUL among them.
AnsiStr RequestText(const COPYDATASTRUCT* data) {
  if (data->lpData == nullptr || data->cbData == 0) return AnsiStr("");
  const char* bytes = static_cast<const char*>(data->lpData);
  const size_t length = strnlen(bytes, data->cbData);
  AnsiStr text;
  text.Append(QivGuiBase::AnsiSubStr(bytes, static_cast<unsigned>(length)));
  return text;
}

AnsiStr FromThird(const AnsiStr& text) { return AnsiStr(text.GetLen() > 2 ? text.GetStr() + 2 : ""); }

LRESULT CopyData(HWND window, QrnUserContext* cx, const COPYDATASTRUCT* data) {
  if (data == nullptr) return 0;
  const AnsiStr text = RequestText(data);
  switch (data->dwData) {
    case 1101: return Flag(PostMessageA(window, kMsgShowCredentialUI, 0, 0) != FALSE);
    case 1102: cx->Logout(); return 1;
    case 1103: return Flag(cx->HasLoginToken());
    case 1104: return cx->LogHimIn(text);
    case 1105: return Flag(cx->LogMeInLegacy(text, window));
    case 1106: cx->LogoutContext(true); return 1;
    case 1109: cx->LogoutContext(false); return 1;
    case 1110: return Flag(PostMessageA(window, kMsgOpenServerConnection, 0, 0) != FALSE);
    case 1112: return Flag(PostMessageA(window, kMsgSymaOpenX, 0, 0) != FALSE);
    case 1113: return cx->RequestQuit(window);
    case 1220: return Flag(SUCCEEDED(cx->LanReset(text)));
    case 1222: return Flag(SUCCEEDED(cx->LanDocQry(text)));
    case 1223: return Flag(SUCCEEDED(cx->LanDocAck(text)));
    case 1224: return Flag(SUCCEEDED(cx->LanDocGet(text)));
    case 1225: return Flag(SUCCEEDED(cx->LanWhoIAm(text)));
    case 1301: return cx->DocManage(text, false);
    case 1302: return cx->DocManage(text, true);
    case 1401: return cx->AppLoad(text);
    case 1402: return cx->App2017(text);
    case 1501: return cx->SyncGetIconInfo(text);
    case 1502: return cx->SyncGetItemInfo(text);
    case 1503: return 1;
    case 1506: return cx->SyncGetUserInfo(text);
    case 1801: return cx->InvokeNative(text);
    case 1901: cx->Advise(); return 1;
    case 1902: cx->GetBulletins().Close(); return 1;
    case 3001: return cx->SyncFolderTouched(FromThird(text));
    case 3002: return cx->SyncFolderPin(FromThird(text));
    case 3003: return cx->SyncFolderUnpin(FromThird(text));
    case 3004: return cx->GatherSyncFolderClipboard(text);
    case 3101: return cx->SyncBoot(false, true);
    case 3106: return cx->SyncGetWorkState(text);
    case 3107: return Flag(PostMessageA(window, kMsgSyncOpen, 0, 0) != FALSE);
    case 3199: return cx->SyncNuke_P();
    default: return 0;
  }
}

void Command(QrnUserContext* cx, CommandArguments* args) {
  unsigned number = 0;
  AnsiStr command, first, second;
  args->GetNextUInt(number);
  args->GetNext(command);
  args->GetNext(first);
  args->GetNext(second);
  if (command == AnsiStr("resconf")) cx->ResolveConflict(first);
}

void LogTimer(QrnUserContext* cx) {
  using CXCommon::ProcessLogContext;
  if (ProcessLogContext::PurgeCurrentLog(CXCommon::MainLog)) {
    ProcessLogContext::CreateLog(CXCommon::MainLog, "INFO");
    ProcessLogContext::ExportRegistry("registry.newlog.txt");
  }
  if (ProcessLogContext::PurgeCurrentLog(CXCommon::SyncLog)) ProcessLogContext::CreateLog(CXCommon::SyncLog, "SYNC");
  cx->WakeMonitoring();
}

void CloseWatch(HWND window, QrnUserContext* cx) {
  if (cx->GetLifeState() == LifeQuitRequested) {
    Trace(kTraceInfo, "[CX][LOOP] context will terminate because of an internal close request");
  } else if (cx->ProcessHasUI()) {
    return;
  } else {
    Trace(kTraceInfo, "[CX][LOOP] context will terminate because the corresponding UI process does not run");
  }
  CXCommon::AbortHttpActivity();
  cx->SetLifeState(LifeTerminating);
  PostMessageA(window, WM_CLOSE, 0, 0);
}

// Shuts the context down and leaves the window in zombie mode.
void EndContext(HWND window, QrnUserContext* cx) {
  ExitCX(cx);
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  cx->Release();
}

bool InTables(UINT message) {
  switch (message) {
    case WM_CLOSE:
    case WM_ENDSESSION:
    case WM_COPYDATA:
    case WM_TIMER:
    case WM_CLIPBOARDUPDATE:
    case kMsgSyncBootX:
    case kMsgLogHimIn:
    case kMsgNetworkEventHandler:
    case kMsgShowCredentialUI:
    case kMsgOpenServerConnection:
    case kMsgApp2017Completion:
    case kMsgSelectObjects:
    case kMsgWorkCopyTasks:
    case kMsgSyncOpen:
    case kMsgCommand:
    case kMsgOpenQueuedWindows:
    case kMsgSyncNukeX:
    case kMsgFinalizeExports:
    case kMsgSymaOpenX:
    case kMsgSymaBootX:
    case kMsgSymaUploadX:
    case kMsgSymaDownloadX:
    case kMsgMapiMoveX:
    case kMsgMapiMove4:
      return true;
    default:
      return false;
  }
}

}  // namespace

HRESULT InitCX(QrnUserContext* context, HINSTANCE instance, const QivGuiBase::WideStr& className,
               const QivGuiBase::WideStr& title) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &RunCX;
  wc.hInstance = instance;
  wc.lpszClassName = className.GetStr();
  HWND window = nullptr;
  if (RegisterClassW(&wc) != 0)
    window = CreateWindowExW(0, className.GetStr(), title.GetStr(), 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, instance, context);
  if (window == nullptr) {
    const DWORD error = GetLastError();
    TraceError("[CX][INIT] failed");
    return KroBase::HrFromSystem(error);
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][INIT] window created [%s][%s]", AnsiStr(className).GetStr(),
                                        AnsiStr(title).GetStr()));
  context->SetMainWindow(window);
  UIExecWindow::SetWindow(window);
  QivGuiGui::GuiApplicationInit();
  context->StartTimers();
  return S_OK;
}

LRESULT CALLBACK RunCX(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* cx = create != nullptr ? static_cast<QrnUserContext*>(create->lpCreateParams) : nullptr;
    if (cx != nullptr) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cx));
      cx->AddRef();
      Trace(kTraceInfo, "[CX][LOOP] context has started its event handler");
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (message == WM_DESTROY) {
    Trace(kTraceInfo, "[CX][LOOP] context has seen the destruction of its event handler");
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (message == kUIExecMessage) {
    if (lParam != 0) {
      const bool here = PostedHere();
      if (!here) TraceDropped(message);
      UIExec::RunPosted(lParam, here);
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (!InTables(message)) return DefWindowProcW(window, message, wParam, lParam);

  QrnUserContext* cx = ContextOf(window);
  if (cx == nullptr) {
    if (message == WM_CLOSE) {
      Trace(kTraceInfo, "[CX][LOOP] context has seen a close request while already in zombie mode");
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  switch (message) {
    case WM_CLOSE:
      Trace(kTraceInfo, "[CX][LOOP] context has received a close command");
      EndContext(window, cx);
      PostQuitMessage(0);
      return 0;
    case WM_ENDSESSION:
      if (wParam != 0) {
        Trace(kTraceInfo, "[CX][LOOP] context has seen a session termination");
        EndContext(window, cx);
      }
      return 0;
    case WM_COPYDATA:
      return CopyData(window, cx, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_TIMER:
      if (wParam == kLogTimer) LogTimer(cx);
      else if (wParam == kCloseWatchTimer) CloseWatch(window, cx);
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_CLIPBOARDUPDATE:
      Trace(kTraceInfo, "[CX][LOOP] context has received a clipboard update event");
      cx->NotifyClipboardListeners();
      return 0;
    case kMsgSyncBootX: return cx->SyncBoot_X(IsOne(wParam), IsOne(lParam));
    case kMsgLogHimIn: {
      if (lParam == 0) return 0;
      if (!PostedHere()) {
        TraceDropped(message);
        return 0;
      }
      auto* cell = reinterpret_cast<LoginTextCell*>(lParam);
      const LRESULT result = cx->LogHimIn(cell->text);
      delete cell;
      return result;
    }
    case kMsgNetworkEventHandler: return Flag(cx->GetNetworkEventHandler());
    case kMsgShowCredentialUI: return cx->ShowCredentialUI();
    case kMsgOpenServerConnection: return cx->OpenServerConnection(IsOne(wParam));
    case kMsgApp2017Completion: return cx->App2017();
    case kMsgSelectObjects: return cx->SelectObjects(static_cast<char>(lParam & 0xFF));
    case kMsgWorkCopyTasks: return cx->WorkCopyTasks(static_cast<char>(lParam & 0xFF));
    case kMsgSyncOpen: return cx->SyncOpen(IsOne(wParam));
    case kMsgCommand: {
      if (lParam == 0) return 0;
      if (!PostedHere()) {
        TraceDropped(message);
        return 0;
      }
      auto* args = reinterpret_cast<CommandArguments*>(lParam);
      Command(cx, args);
      delete args;
      return 1;
    }
    case kMsgOpenQueuedWindows: return Flag(cx->OpenQueuedWindows());
    case kMsgSyncNukeX: return cx->SyncNuke_X();
    case kMsgFinalizeExports:
      if (cx->HasExports()) cx->FinalizeExports(IsOne(lParam));
      return 1;
    case kMsgSymaOpenX: return cx->SymaOpen_X(kDavAddressBook, IsOne(wParam));
    case kMsgSymaBootX: return cx->SymaBoot_X(kDavAddressBook, IsOne(wParam), IsOne(lParam));
    case kMsgSymaUploadX: return cx->SymaUpload_X(kDavAddressBook, lParam);
    case kMsgSymaDownloadX: return cx->SymaDownload_X(kDavAddressBook, lParam);
    case kMsgMapiMoveX: return cx->MapiMove_X(lParam != 0 ? 1 : 0);
    case kMsgMapiMove4: return cx->MapiMove_X(4);
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

LRESULT ExitCX(QrnUserContext* cx) {
  cx->SetLifeState(LifeTerminating);
  cx->StopTimers();
  cx->DetachMainWorker();
  cx->ReleaseClipboardData();
  cx->ExitClipboardListeners();
  cx->Exit(true);
  cx->RemoveOwnedTempFiles();
  cx->LogoutCredentials();
  Trace(kTraceInfo, "[CX][LOOP] context has executed its shutdown code");
  return 0;
}

}  // namespace CX
