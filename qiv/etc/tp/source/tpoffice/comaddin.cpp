// The add-in server's interfaces, its connection to the host and the host's shutdown calls. The
// callback dispatcher and its name table are in ribbondispatch.cpp.
#include "qiv/etc/tp/source/tpoffice/comaddin.h"

#include <string_view>

#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/intparse.h"

namespace QivTP::ComAddIn {

namespace {

constexpr IID OfficeIid(uint32_t first) { return IID{first, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// The application interfaces, asked in this order; the first that answers names the host.
struct Application {
  IID iid;
  Server::HostType host;
  DISPID version;  // its version text
  DISPID visible;  // its Boolean Visible property; 0 where the host is always interactive
  int64_t objectType;
};
const Application kApplications[] = {
    {OfficeIid(0x00063001u), Server::kHostOutlook, 278, 0, 0},
    {OfficeIid(0x00020970u), Server::kHostWord, 24, 23, 11},
    {OfficeIid(0x000208D5u), Server::kHostExcel, 392, 558, 21},
    {IID{0x91493442u, 0x5A91u, 0x11CFu, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}}, Server::kHostPowerPoint, 2014,
     2030, 31},
    {OfficeIid(0x000D0700u), Server::kHostVisio, 14, 67, 41},
};

const Application* ApplicationOf(Server::HostType host) {
  for (const Application& a : kApplications)
    if (a.host == host) return &a;
  return nullptr;
}

template <class T>
void Drop(T*& held) {
  T* gone = held;
  held = nullptr;
  if (gone != nullptr) gone->Release();
}

void Trace(const QivGuiBase::AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, 1, "QIVTP", __FILE__, __LINE__, text.GetStr()); }

}  // namespace

const Server::OutlookRibbon Server::kOutlookRibbonTable[kOutlookRibbons] = {
    {u"Microsoft.Outlook.Explorer", 1, 1},
    {u"Microsoft.Outlook.Mail.Compose", 10, 0},
    {u"Microsoft.Outlook.Mail.Read", 10, 1},
    {u"Microsoft.Outlook.Resend", 100, 0},
    {u"Microsoft.Outlook.MeetingRequest.Send", 110, 0},
    {u"Microsoft.Outlook.MeetingRequest.Read", 110, 1},
    {u"Microsoft.Outlook.Response.Compose", 120, 0},
    {u"Microsoft.Outlook.Response.CounterPropose", 120, 0},
    {u"Microsoft.Outlook.Response.Read", 120, 1},
    {u"Microsoft.Outlook.Post.Compose", 130, 0},
    {u"Microsoft.Outlook.Post.Read", 130, 1},
    {u"Microsoft.Outlook.Sharing.Compose", 140, 0},
    {u"Microsoft.Outlook.Sharing.Read", 140, 1},
    {u"Microsoft.Outlook.Report", 200, 1},
    {u"Microsoft.Outlook.RSS", 210, 1},
    {u"Microsoft.Outlook.Contact", 40, 0},
    {u"Microsoft.Outlook.Task", 50, 0},
    {u"Microsoft.Outlook.Appointment", 60, 0},
    {u"Microsoft.Outlook.Journal", 70, 0},
    {u"Microsoft.Outlook.DistributionList", 80, 0},
};

Server::Server() : TypeWithoutInfo(GetNames()) {}

Server::~Server() {
  Drop(factory_);
  Drop(ribbonUi_);
  Drop(application_);
}

// ---- IUnknown and IDispatch ----

HRESULT Server::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IDTExtensibility2 || riid == IID_IDispatch || riid == IID_IUnknown) {
    *object = static_cast<IDTExtensibility2*>(this);
  } else if (riid == IID_IRibbonExtensibility) {
    *object = static_cast<IRibbonExtensibility*>(this);
  } else if (riid == IID_ICustomTaskPaneConsumer) {
    *object = static_cast<ICustomTaskPaneConsumer*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Server::AddRef() { return Link(); }

ULONG Server::Release() {
  const LONG left = UnlinkGet();
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT Server::GetTypeInfoCount(UINT* count) { return TypeWithoutInfo::GetTypeInfoCount(count); }

HRESULT Server::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) {
  return TypeWithoutInfo::GetTypeInfo(index, lcid, info);
}

HRESULT Server::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
  return TypeWithoutInfo::GetIDsOfNames(riid, names, count, lcid, ids);
}

HRESULT Server::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError) {
  return TypeWithoutInfo::Invoke(id, riid, lcid, flags, params, result, exception, argError);
}

HRESULT Server::Put(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_INVALIDARG; }
HRESULT Server::Get(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_INVALIDARG; }

// ---- IDTExtensibility2 ----

HRESULT Server::OnConnection(IDispatch* application, ext_ConnectMode mode, IDispatch*, SAFEARRAY**) {
  hostType_ = kHostNone;
  if (application != nullptr) application->AddRef();
  IDispatch* before = application_;
  application_ = application;
  if (before != nullptr) before->Release();
  if (application_ == nullptr) return S_FALSE;

  hostType_ = kHostOther;
  objectTypeCount_ = 0;
  externalTypeCount_ = 0;
  for (const Application& candidate : kApplications) {
    IUnknown* answer = nullptr;
    if (FAILED(application_->QueryInterface(candidate.iid, reinterpret_cast<void**>(&answer))) || answer == nullptr)
      continue;
    // Only the answer matters: the application is driven through its IDispatch.
    answer->Release();
    hostType_ = candidate.host;
    if (candidate.host == kHostOutlook) {
      externalTypeCount_ = kOutlookRibbons;
      for (unsigned n = 0; n < kOutlookRibbons; ++n) {
        externalTypes_[n] = kOutlookRibbonTable[n].context;
        readFlags_[n] = kOutlookRibbonTable[n].read;
      }
    } else {
      objectTypeCount_ = 1;
      objectTypes_[0] = candidate.objectType;
      externalTypeCount_ = 1;
      externalTypes_[0] = candidate.objectType + 2000;
      readFlags_[0] = 0;
    }
    break;
  }
  if (hostType_ != kHostOther) ReadVersion();
  return OnEnter(mode == ext_cm_Startup ? kTransitionStartup : kTransitionOther);
}

void Server::ReadVersion() {
  const Application* host = ApplicationOf(hostType_);
  if (host == nullptr) return;
  AnsiStr text;
  QivGuiBase::Invocation(application_, host->version, nullptr, 0, true, LOCALE_USER_DEFAULT).Get(text);
  if (text.GetLen() == 0) return;
  const char* begin = text.GetStr();
  const char* end = begin;
  unsigned value = 0;
  // Without a digit the reader answers 0 as well: a text that starts otherwise names no version.
  if (QivGuiBase::Str2UInt(begin, &end, &value, false, 10) == 0 && end > begin && end[-1] >= '0' && end[-1] <= '9') {
    hostVersion_ = value;
  } else {
    end = begin;
  }
  Trace(QivGuiBase::FmtArgs("ComAddIn::Server: host version string [%s] -> [%u][%s]", begin, hostVersion_, end));
}

HRESULT Server::OnDisconnection(ext_DisconnectMode mode, SAFEARRAY**) {
  if (application_ == nullptr) return S_FALSE;
  return OnLeave(mode == ext_dm_HostShutdown ? kTransitionStartup : kTransitionOther);
}

HRESULT Server::OnAddInsUpdate(SAFEARRAY**) { return S_OK; }

HRESULT Server::OnStartupComplete(SAFEARRAY**) {
  if (application_ == nullptr) return S_FALSE;
  return OnEnter(kTransitionComplete);
}

HRESULT Server::OnBeginShutdown(SAFEARRAY**) {
  if (application_ == nullptr) return S_FALSE;
  return OnLeave(kTransitionComplete);
}

// ---- IRibbonExtensibility and ICustomTaskPaneConsumer ----

HRESULT Server::GetCustomUI(BSTR ribbonId, BSTR* xml) {
  const HRESULT failure = ribbonId == nullptr || xml == nullptr ? E_POINTER : E_OUTOFMEMORY;
  unsigned position = 0;
  if (ribbonId != nullptr && hostType_ == kHostOutlook) {
    const std::u16string_view id(ribbonId, SysStringLen(ribbonId));
    for (unsigned n = 0; n < kOutlookRibbons; ++n) {
      if (id == kOutlookRibbonTable[n].id) {
        position = n;
        break;
      }
    }
  }
  if (xml == nullptr) return failure;
  const WideStr text = GetUi(0, position);
  *xml = SysAllocStringLen(text.GetStr(), text.GetLen());
  return *xml != nullptr ? S_OK : failure;
}

HRESULT Server::CustomTaskPaneFactoryAvailable(ICustomTaskPaneFactory* factory) {
  if (factory != nullptr) factory->AddRef();
  ICustomTaskPaneFactory* before = factory_;
  factory_ = factory;
  if (before != nullptr) before->Release();
  return factory != nullptr ? S_OK : S_FALSE;
}

// ---- the rest ----

Server::HostType Server::HostFromFile(const QivGuiBase::File& file) {
  struct Row {
    const char* extension;
    HostType host;
  };
  static constexpr Row kRows[] = {{"docx", kHostWord},       {"doc", kHostWord},       {"docm", kHostWord},
                                  {"xlsx", kHostExcel},      {"xls", kHostExcel},      {"xlsm", kHostExcel},
                                  {"pptx", kHostPowerPoint}, {"ppt", kHostPowerPoint}, {"pptm", kHostPowerPoint},
                                  {"vsdx", kHostVisio},      {"vsd", kHostVisio},      {"vsdm", kHostVisio}};
  const AnsiStr name = file.GetName();
  const unsigned dot = name.FindLast('.');
  if (dot >= name.GetLen()) return kHostOther;
  const AnsiStr extension = name.GetTail(dot + 1);
  for (const Row& row : kRows)
    if (extension.IsEqual(row.extension, true)) return row.host;
  return kHostOther;
}

bool Server::IsInteractive() const {
  if (application_ == nullptr) return true;
  const Application* host = ApplicationOf(hostType_);
  if (host == nullptr || host->visible == 0) return true;
  bool visible = false;
  QivGuiBase::Invocation read(application_, host->visible, nullptr, 0, true, LOCALE_USER_DEFAULT);
  read.Get(visible);
  return static_cast<long>(read) < 0 || visible;
}

// ---- the hooks' defaults ----

long Server::OnEnter(Transition) { return 0; }
long Server::OnLeave(Transition) { return 0; }
void Server::BackstageEnter() {}
void Server::BackstageLeave() {}
bool Server::ButtonAction(const AnsiStr&, IDispatch*) { return true; }
bool Server::ButtonAction(const AnsiStr&, const AnsiStr&, IDispatch*) { return true; }
bool Server::ToggleAction(const AnsiStr&, const AnsiStr&, IDispatch*, bool) { return true; }
void Server::ChangeAction(const AnsiStr&, const AnsiStr&) {}
void Server::ChooseAction(const AnsiStr&, const AnsiStr&, int32_t) {}
Server::WideStr Server::GetMenuUi(const AnsiStr&, IDispatch*) { return WideStr(); }
Server::WideStr Server::GetUi(unsigned, unsigned) { return WideStr(); }
void Server::OnRenderUi() {}
unsigned Server::GetItemWidth(const AnsiStr&) { return 100; }
unsigned Server::GetItemHeight(const AnsiStr&) { return 100; }
unsigned Server::GetItemCount(const AnsiStr&) { return 0; }
unsigned Server::GetSelection(const AnsiStr&) { return 0; }
Server::WideStr Server::GetSelectionID(const AnsiStr& id) { return WideStr(QivGuiBase::FmtArgs("%s_%u", id.GetStr(), 0u)); }
Server::WideStr Server::GetItemID(const AnsiStr& id, int32_t index) {
  return WideStr(QivGuiBase::FmtArgs("%s_%u", id.GetStr(), static_cast<unsigned>(index)));
}
bool Server::GetControlState(const AnsiStr& id, const AnsiStr&, IDispatch*, RibbonControlState state) {
  return GetControlState(id, state);
}
bool Server::GetControlState(const AnsiStr&, RibbonControlState) { return false; }
bool Server::GetToggleState(const AnsiStr&, const AnsiStr&, IDispatch*) { return false; }
Server::WideStr Server::GetControlText(const AnsiStr& id, const AnsiStr&, IDispatch*, RibbonControlText kind) {
  return GetControlText(id, kind);
}
Server::WideStr Server::GetControlText(const AnsiStr& id, RibbonControlText) { return WideStr(id); }
Server::WideStr Server::GetItemText(const AnsiStr& id, RibbonItemText, int32_t) { return WideStr(id); }

long Server::GetControlPict(const AnsiStr&, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  return E_NOTIMPL;
}
long Server::GetControlPict(const AnsiStr&, const AnsiStr&, IDispatch*, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  return E_NOTIMPL;
}
long Server::GetItemPict(const AnsiStr&, int32_t, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  return E_NOTIMPL;
}
long Server::GetPict(const AnsiStr&, IDispatch** picture) {
  if (picture == nullptr) return E_POINTER;
  *picture = nullptr;
  return E_NOTIMPL;
}
Server::WideStr Server::GetControlPictID(const AnsiStr& id) { return WideStr(id); }

}  // namespace QivTP::ComAddIn
