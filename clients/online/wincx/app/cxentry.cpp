// The process's life: see cxentry.h.
#include "clients/online/wincx/app/cxentry.h"
#include "clients/online/wincx/clipboard/natdataobject.h"

#include "clients/common/http/request/login/loginstate.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/http/request/session/texts.h"
#include "clients/common/identity/devicebinding.h"
#include "clients/common/identity/machineid.h"
#include "clients/common/logs/processlog.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/base/documents/activitytexts.h"
#include "clients/online/wincx/base/balloons.h"
#include "clients/online/wincx/login/devicetokenauth.h"
#include "clients/online/wincx/base/httpmessages.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/docbulletins.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/import/conversionparams.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/base/documents/docentry.h"
#include "plat/com.h"
#include "plat/shlwapi.h"
#include "plat/variant.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

constexpr DWORD kErrorSingleInstanceApp = 1152;  // ERROR_SINGLE_INSTANCE_APP

AnsiStr VersionText() {
  return QivGuiBase::FmtArgs("%u.%u.%u.%u", KroBase::KroVersionMajor(), KroBase::KroVersionMinor(),
                             KroBase::KroVersionSub(), KroBase::KroVersionBuild());
}

void RunMessageLoop() {
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    const QivGuiBase::MessageHandler handler = QivGuiBase::App::GetMessageHandler();
    if (handler != nullptr && handler(true, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace

bool ParseCommandLine(AnsiStr& url, AnsiStr& user) {
  url = QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr(""));
  user = QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr(""));
  if (url.GetLen() == 0) return false;
  if (url[url.GetLen() - 1] != '/') url.Append('/');
  return user.GetLen() > 0;
}

void ZorelProcessStartBanner() {
  Trace(kTraceInfo, "Zorel Process Started.");
  const char* line = QivGuiTrace::InitTraceLine();
  const AnsiStr separator(line != nullptr ? line : "========================================");
  QivGuiTrace::FreeTraceContext();
  Trace(kTraceInfo, separator);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("Version ........ [%s]", VersionText().GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("Name ........... [%s]", QivGuiBase::App::GetName().GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("Path ........... [%s]", QivGuiBase::App::GetPath().GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("Command Line ... [%s]", QivGuiBase::App::GetCommandLineA().GetStr()));
  Trace(kTraceInfo, separator);
}

void ZorelProcessStopBanner(HRESULT result) {
  if (result == S_OK) {
    Trace(kTraceInfo, "Zorel Process Stopped.");
    return;
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("Zorel Process Stopped: %s", KroBase::GetCleanErrorMessage(result, '.').GetStr()));
}

AnsiStr GetClientDescription() { return CXCommon::GetClientDescription(); }

namespace {

// What the request engine shows and sends of this client: its user-interface text of a network
// error, the description and the MAC address of the machine identity.
class ClientInfoOfThisProcess final : public CXHttp::ClientInfo {
 public:
  AnsiStr GetNetworkErrorText() override { return GetText(kNetworkErrorText, AnsiStr("Network error")); }
  AnsiStr GetClientDescription() override { return CXCommon::GetClientDescription(); }
  AnsiStr GetMACAddress() override { return CXCommon::GetMACAddress(); }

 private:
  static constexpr int32_t kNetworkErrorText = 88;
};

ClientInfoOfThisProcess g_clientInfo;

}  // namespace

HRESULT RunZorelProcess(HINSTANCE instance) {
  using CXCommon::ProcessLogContext;
  QivGuiTrace::TraceStartup();
  QivGuiBase::SetExtendedLengthPathOption(true);
  ProcessLogContext mainLog;
  ZorelProcessStartBanner();

  HRESULT result = CoInitialize(nullptr);
  if (FAILED(result)) {
    ZorelProcessStopBanner(result);
    ProcessLogContext::Exit(mainLog.Kind());
    return result;
  }
  // The data-object code needs the numbers before any window can be dragged from or pasted into.
  if (!RegisterClipboardFormats()) Trace(kTraceError, "[CX] clipboard formats not all registered");
  static NatDataObjectMaker dataObjects;
  SetClipDataObjectMaker(&dataObjects);
  AnsiStr url, user;
  if (!ParseCommandLine(url, user)) {
    result = DISP_E_PARAMNOTFOUND;
  } else if (QrnUserContext* cx = QrnUserContext::Create(url, user); cx == nullptr) {
    result = E_OUTOFMEMORY;
  } else {
    CXCommon::GetDeviceTokenAuthMgr()->SetUserContext(cx);
    CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
    CXHttp::SetClientInfo(&g_clientInfo);
    CXHttp::TokenCookieSite cookieSite;
    cookieSite.curlEnabled = [] { return CXCommon::IsCurlEnabled(); };
    cookieSite.session = &CXCommon::GetGlobalHttpRequestSystraySession;
    CXHttp::SetTokenCookieSite(cookieSite);
    InstallTokenConfirmation();
    InstallDeviceTokenAuthentication();
    CXCommon::SetDeviceKeyLoader(CXCommon::GetKeyStorageDeviceKeyLoader());
    InstallHttpClientMessages();
    CXCommon::GetDeviceTokenAuthMgr()->SetDomainUserContext(url, user);
    result = CXCommon::HttpInitialize(GetClientDescription());
    CXCommon::RecordHttpCurlWorking(SUCCEEDED(result));
    if (SUCCEEDED(result)) {
      const WideStr className(KroBase::GetCXClassName());
      const WideStr title(url + "|" + user);
      if (FindWindowW(className.GetStr(), title.GetStr()) != nullptr) {
        result = HRESULT_FROM_WIN32(kErrorSingleInstanceApp);
      } else {
        result = InitCX(cx, instance, className, title);
        if (SUCCEEDED(result)) {
          InstallBalloons();
          PurgeLogMessages(false);
          ProcessLogContext syncLog(CXCommon::SyncLog);
          ProcessLogContext::CreateLog(syncLog.Kind(), "SYNC");
          IQueryAssociations* assoc = nullptr;
          if (SUCCEEDED(AssocCreate(CLSID_QueryAssociations, IID_IQueryAssociations, reinterpret_cast<void**>(&assoc))) &&
              assoc != nullptr)
            assoc->Release();
          cx->Startup();
          BuildActivityTexts();
          InstallConversions();
          ContextDocumentPeers documentPeers(*cx);
          SetDocumentPeers(&documentPeers);
          cx->GetBulletins().Attach(KroBase::GetCXRegistry(url, user), cx->GetMainWindow(), instance);
          cx->SetLifeState(LifeRunning);
          RunMessageLoop();
          Trace(kTraceInfo, "[CX][MAIN] context has left its event handling loop");
          cx->GetBulletins().Detach();
          SetDocumentPeers(nullptr);
          ClearActivityTexts();
          ClearDocumentMessages();
          QivGuiGui::GuiApplicationExit();
          ProcessLogContext::Exit(syncLog.Kind());
        }
      }
    }
    CXCommon::GetDeviceTokenAuthMgr()->SetUserContext(nullptr);
    cx->Release();
  }
  CoUninitialize();
  ZorelProcessStopBanner(result);
  ProcessLogContext::Exit(mainLog.Kind());
  return result;
}

}  // namespace CX
