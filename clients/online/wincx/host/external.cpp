// The frame's external object: see external.h.
#include "clients/online/wincx/opening/ribbonconfig.h"
#include "clients/online/wincx/host/external.h"

#include <atomic>
#include <cstring>
#include <new>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/host/documentactions.h"
#include "clients/online/wincx/host/extensions.h"
#include "clients/online/wincx/host/framewindow.h"
#include "clients/online/wincx/host/placement.h"
#include "plat/com.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/system/typewithoutinfo.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/base/values/valtext.h"

namespace CX {
namespace {

using KroBase::ActionType;
using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;

constexpr DISPID kVisible = 10000;
constexpr DISPID kReturnValue = 10001;
constexpr DISPID kRedirectClose = 10002;
constexpr DISPID kClose = 10003;
constexpr DISPID kAttrChanged = 10004;
constexpr DISPID kRibbonFirst = 10101;
constexpr DISPID kRibbonLast = 10107;
constexpr DISPID kRibbonBase = 10100;
constexpr DISPID kDocumentClean = 10301;
constexpr DISPID kPendingUploads = 10304;
constexpr DISPID kTitleChange = 113;
constexpr DISPID kNewWindow = 273;

// Who carries a member out.
enum class Handler { Frame, SendDocumentAction, InvokeRemoteDoc, DocumentHasPendingUploads, SendTrackAction,
                     SendEmbedAction, ProcessImport, ReportProperties, AssignContent, ExportDocumentTree };

struct Member {
  const char16_t* name;
  DISPID id;
  Handler handler;
  ActionType action;
  unsigned arguments;  // SendDocumentAction only
};

constexpr ActionType kNone = static_cast<ActionType>(0);

// The page's names in exact case; two ribbon ids have a second name.
constexpr Member kMembers[] = {
    {u"visible", 10000, Handler::Frame, kNone, 0},
    {u"returnValue", 10001, Handler::Frame, kNone, 0},
    {u"redirectClose", 10002, Handler::Frame, kNone, 0},
    {u"close", 10003, Handler::Frame, kNone, 0},
    {u"attrChanged", 10004, Handler::Frame, kNone, 0},
    {u"openRibbon", 10101, Handler::Frame, kNone, 0},
    {u"trackedRibbon", 10102, Handler::Frame, kNone, 0},
    {u"objectRibbon", 10102, Handler::Frame, kNone, 0},
    {u"externalRibbon", 10103, Handler::Frame, kNone, 0},
    {u"documentRibbon", 10103, Handler::Frame, kNone, 0},
    {u"trackedRibbon_Locked", 10104, Handler::Frame, kNone, 0},
    {u"trackedRibbon_Readonly", 10105, Handler::Frame, kNone, 0},
    {u"externalRibbon_Editmode", 10106, Handler::Frame, kNone, 0},
    {u"externalRibbon_Readonly", 10107, Handler::Frame, kNone, 0},
    {u"legacyFields", 10201, Handler::SendDocumentAction, KroBase::kOX_DocumentWriteLegacyFields, 1},
    {u"fields", 10202, Handler::SendDocumentAction, KroBase::kOX_DocumentWriteFields, 1},
    {u"documentCleanPoint", 10300, Handler::SendDocumentAction, KroBase::kOX_SetDocumentCleanPoint, 1},
    {u"documentClean", 10301, Handler::InvokeRemoteDoc, KroBase::kOX_SetDocumentClean, 0},
    {u"saveDocument", 10302, Handler::InvokeRemoteDoc, KroBase::kOX_SaveDocument, 0},
    {u"closeDocument", 10303, Handler::InvokeRemoteDoc, KroBase::kOX_CloseDocument, 0},
    {u"documentHasPendingUploads", 10304, Handler::DocumentHasPendingUploads, kNone, 0},
    {u"prepareImport", 10401, Handler::InvokeRemoteDoc, KroBase::kOX_PrepareImportSelection, 0},
    {u"concludeImportTrack", 10402, Handler::SendTrackAction, KroBase::kOX_TrackDocument, 0},
    {u"concludeImportDrop", 10403, Handler::InvokeRemoteDoc, KroBase::kOX_ConcludeImportSelection, 0},
    {u"beforeImportSelection", 10431, Handler::ProcessImport, KroBase::kOX_BeforeImportSelection, 0},
    {u"prepareImportSelection", 10432, Handler::ProcessImport, KroBase::kOX_PrepareImportSelection, 0},
    {u"concludeImportSelection", 10433, Handler::ProcessImport, KroBase::kOX_ConcludeImportSelection, 0},
    {u"beforeImportRecipient", 10434, Handler::ProcessImport, KroBase::kOX_BeforeImportRecipient, 0},
    {u"prepareImportRecipient", 10435, Handler::ProcessImport, KroBase::kOX_PrepareImportRecipient, 0},
    {u"concludeImportRecipients", 10436, Handler::ProcessImport, KroBase::kOX_ConcludeImportRecipients, 0},
    {u"beforeImportAttachment", 10437, Handler::ProcessImport, KroBase::kOX_BeforeImportAttachment, 0},
    {u"prepareImportAttachment", 10438, Handler::ProcessImport, KroBase::kOX_PrepareImportAttachment, 0},
    {u"concludeImportAttachments", 10439, Handler::ProcessImport, KroBase::kOX_ConcludeImportAttachments, 0},
    {u"linkedObjects", 10440, Handler::ProcessImport, KroBase::kOX_ExtractLinkedObjects, 0},
    {u"modifyPropertiesSelection", 10441, Handler::ReportProperties, KroBase::kOX_ModifyPropertiesSelection, 0},
    {u"modifyPropertiesRecipient", 10444, Handler::ReportProperties, KroBase::kOX_ModifyPropertiesRecipient, 0},
    {u"modifyPropertiesAttachment", 10447, Handler::ReportProperties, KroBase::kOX_ModifyPropertiesAttachment, 0},
    {u"embedShape", 10500, Handler::SendEmbedAction, KroBase::kOX_EmbedShape, 0},
    {u"embedPlain", 10501, Handler::SendEmbedAction, KroBase::kOX_EmbedPlain, 0},
    {u"embedFormatted", 10502, Handler::SendEmbedAction, KroBase::kOX_EmbedFormatted, 0},
    {u"embedBinary", 10503, Handler::SendEmbedAction, KroBase::kOX_EmbedBinary, 0},
    {u"linkPlain", 10511, Handler::SendEmbedAction, KroBase::kOX_LinkPlain, 0},
    {u"linkFormatted", 10512, Handler::SendEmbedAction, KroBase::kOX_LinkFormatted, 0},
    {u"attachBinary", 10513, Handler::SendEmbedAction, KroBase::kOX_AttachBinary, 0},
    {u"assignPlain", 10514, Handler::AssignContent, KroBase::kOX_AssignPlain, 0},
    {u"assignFormatted", 10515, Handler::AssignContent, KroBase::kOX_AssignFormatted, 0},
    {u"assignBinary", 10516, Handler::AssignContent, KroBase::kOX_AssignBinary, 0},
    {u"assignProperties", 10517, Handler::SendDocumentAction, KroBase::kOX_AssignProperties, 3},
    {u"assignState", 10518, Handler::AssignContent, KroBase::kOX_AssignState, 0},
    {u"plainModules", 10521, Handler::ProcessImport, KroBase::kOX_ExtractPlain, 0},
    {u"formattedModules", 10522, Handler::ProcessImport, KroBase::kOX_ExtractFormatted, 0},
    {u"protectableModules", 10523, Handler::ProcessImport, KroBase::kOX_ExtractProtectable, 0},
    {u"topModules", 10524, Handler::AssignContent, KroBase::kOX_ExtractTop, 0},
    {u"nestedModules", 10525, Handler::AssignContent, KroBase::kOX_ExtractNested, 0},
    {u"dissolveModules", 10531, Handler::SendDocumentAction, KroBase::kOX_DissolveModules, 2},
    {u"removeModule", 10532, Handler::SendDocumentAction, KroBase::kOX_RemoveModule, 2},
    {u"touchModule", 10533, Handler::SendDocumentAction, KroBase::kOX_TouchModule, 2},
    {u"documentTreeCreateNode", 10601, Handler::ExportDocumentTree, KroBase::kOX_DocumentTreeCreateNode, 0},
    {u"documentTreeModifyNode", 10602, Handler::ExportDocumentTree, KroBase::kOX_DocumentTreeModifyNode, 0},
    {u"documentTreeRemoveNode", 10603, Handler::ExportDocumentTree, KroBase::kOX_DocumentTreeRemoveNode, 0},
    {u"documentTreeConnectNode", 10604, Handler::ExportDocumentTree, KroBase::kOX_DocumentTreeConnectNode, 0},
    {u"documentTreeCreateLeaf", 10611, Handler::ExportDocumentTree, KroBase::kOX_DocumentTreeCreateLeaf, 0},
    {u"documentTreeModifyLeaf", 10612, Handler::ExportDocumentTree, KroBase::kOX_DocumentTreeModifyLeaf, 0},
    {u"documentTreeRemoveLeaf", 10613, Handler::ExportDocumentTree, KroBase::kOX_DocumentTreeRemoveLeaf, 0},
};

const Member* FindMember(const char16_t* name) {
  for (const Member& member : kMembers) {
    const char16_t* a = member.name;
    const char16_t* b = name;
    while (*a != 0 && *a == *b) ++a, ++b;
    if (*a == 0 && *b == 0) return &member;
  }
  return nullptr;
}

// The first entry of the id: its first name.
const Member* FindMember(DISPID id) {
  for (const Member& member : kMembers)
    if (member.id == id) return &member;
  return nullptr;
}

const char* HandlerName(Handler handler) {
  switch (handler) {
    case Handler::SendDocumentAction: return "SendDocumentAction";
    case Handler::InvokeRemoteDoc: return "InvokeRemoteDoc";
    case Handler::DocumentHasPendingUploads: return "DocumentHasPendingUploads";
    case Handler::SendTrackAction: return "SendTrackAction";
    case Handler::SendEmbedAction: return "SendEmbedAction";
    case Handler::ProcessImport: return "ProcessImport";
    case Handler::ReportProperties: return "ReportProperties";
    case Handler::AssignContent: return "AssignContent";
    case Handler::ExportDocumentTree: return "ExportDocumentTree";
    case Handler::Frame: break;
  }
  return "";
}

AnsiStr TraceText(const VARIANT* value) { return QivGuiBase::Value2TraceStr(value, 256, 65001); }

// Argument n in the caller's order; null when absent.
const VARIANT* Argument(const DISPPARAMS* params, long n) {
  const long slot = QivGuiBase::TypeWithoutInfo::GetIndex(n, params);
  return slot < 0 ? nullptr : &params->rgvarg[slot];
}
AnsiStr GetStringArg(const DISPPARAMS* params, long n) {
  const VARIANT* value = Argument(params, n);
  return value != nullptr ? AnsiStr(QivGuiBase::GetTextFromValue(value)) : AnsiStr("");
}
// The assigned value: the first element of the argument array.
const VARIANT* Assigned(const DISPPARAMS* params) {
  return params != nullptr && params->cArgs != 0 && params->rgvarg != nullptr ? &params->rgvarg[0] : nullptr;
}

// One member as a function of the page: calls go to the external object with the member's id.
class FrameFunction final : public QivGuiBase::ParticleAllocator, public IDispatch {
 public:
  FrameFunction(DISPID id, IDispatch* external) : id_(id), external_(external) { external_->AddRef(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }
  ULONG STDMETHODCALLTYPE Release() override {
    const int32_t left = refs_.fetch_sub(1) - 1;
    if (left == 0) {
      IDispatch* external = external_;
      external_ = nullptr;
      if (external != nullptr) external->Release();
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    return external_ != nullptr ? external_->GetTypeInfoCount(count) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    return external_ != nullptr ? external_->GetTypeInfo(index, lcid, info) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return external_ != nullptr ? external_->GetIDsOfNames(riid, names, count, lcid, ids) : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override {
    return external_ != nullptr ? external_->Invoke(id_, riid, lcid, flags, params, result, exception, argError) : E_FAIL;
  }

 private:
  ~FrameFunction() = default;
  std::atomic<int32_t> refs_{1};
  DISPID id_;
  IDispatch* external_;
};

HRESULT AnswerBool(VARIANT* result, bool value, EXCEPINFO* exception) {
  if (result == nullptr) return AssignExceptionInformation(E_POINTER, exception, AnsiStr(""), AnsiStr("unable to assign boolean result"));
  VariantClear(result);
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

IFrameExternalPeers g_defaults;
std::atomic<IFrameExternalPeers*> g_peers{nullptr};

}  // namespace

HRESULT IFrameExternalPeers::RunDocumentAction(const DocumentCall& call) { return RunDocumentCall(call); }

HRESULT IFrameExternalPeers::UpdateRibbonConfigList(AnsiStr& message, const KroBase::ValSource& config,
                                                    const AnsiStr& dataFolder, const AnsiStr& wsid, uint32_t kind) {
  return CX::UpdateRibbonConfigList(message, config, QivGuiBase::Directory(dataFolder), wsid, kind);
}

void SetFrameExternalPeers(IFrameExternalPeers* peers) { g_peers.store(peers, std::memory_order_release); }

IFrameExternalPeers& GetFrameExternalPeers() {
  IFrameExternalPeers* peers = g_peers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_defaults;
}

// ---- IDispatch ----

HRESULT FrameExternal::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT FrameExternal::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  return E_UNEXPECTED;
}

HRESULT FrameExternal::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (ids != nullptr) *ids = 0;
  if (count == 0) return S_FALSE;
  if (names == nullptr || ids == nullptr || names[0] == nullptr) return E_POINTER;
  const Member* member = FindMember(names[0]);
  if (member == nullptr) return DISP_E_UNKNOWNNAME;
  *ids = member->id;
  return S_OK;
}

HRESULT FrameExternal::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT* argError) {
  // 1
  if (result != nullptr) VariantInit(result);
  if (exception != nullptr) memset(exception, 0, sizeof(*exception));
  if (argError != nullptr) *argError = 0;
  // 2
  if (flags == DISPATCH_PROPERTYGET) return Read(id, result, exception);
  // 3
  return Call(id, flags, params, result, exception);
}

// ---- IDispatchEx ----

HRESULT FrameExternal::GetDispID(BSTR name, DWORD, DISPID* id) {
  LPOLESTR names[1] = {name};
  return GetIDsOfNames(IID_NULL, names, 1, 0, id);
}

HRESULT FrameExternal::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, IServiceProvider*) {
  UINT argError = 0;
  return Invoke(id, IID_NULL, lcid, flags, params, result, exception, &argError);
}

HRESULT FrameExternal::DeleteMemberByName(BSTR, DWORD) { return DISP_E_UNKNOWNNAME; }
HRESULT FrameExternal::DeleteMemberByDispID(DISPID) { return DISP_E_UNKNOWNNAME; }

HRESULT FrameExternal::GetMemberProperties(DISPID, DWORD, DWORD* properties) {
  if (properties == nullptr) return E_POINTER;
  *properties = 0;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FrameExternal::GetMemberName(DISPID, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FrameExternal::GetNextDispID(DWORD, DISPID, DISPID* next) {
  if (next == nullptr) return E_POINTER;
  *next = 0;
  return E_NOTIMPL;
}

HRESULT FrameExternal::GetNameSpaceParent(IUnknown** parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = nullptr;
  return static_cast<HRESULT>(0x80070490L);
}

// ---- the members ----

HRESULT FrameExternal::Read(DISPID id, VARIANT* result, EXCEPINFO* exception) {
  switch (id) {
    case kRedirectClose: {
      const HRESULT hr = AnswerBool(result, frame_.GetRedirectClose(), exception);
      Trace(kTraceInfo, FmtArgs("[UIHOST][redirectClose] returns %s", TraceText(result).GetStr()));
      return hr;
    }
    case kDocumentClean: {
      const HRESULT hr = Document(-1, DISPATCH_PROPERTYGET, nullptr, result, exception);
      Trace(kTraceInfo, FmtArgs("[UIHOST][documentClean] returns %s", TraceText(result).GetStr()));
      return hr;
    }
    case kPendingUploads: {
      const HRESULT hr = Document(kPendingUploads, DISPATCH_PROPERTYGET, nullptr, result, exception);
      Trace(kTraceInfo, FmtArgs("[UIHOST][documentHasPendingUploads] returns %s", TraceText(result).GetStr()));
      return hr;
    }
    default: break;
  }
  // Reading a method gives a function the script can call.
  if (result == nullptr) return E_POINTER;
  void* place = QivGuiBase::AllocParticle(sizeof(FrameFunction));
  if (place == nullptr) return E_OUTOFMEMORY;
  auto* function = new (place) FrameFunction(id, this);
  result->vt = VT_DISPATCH;
  result->pdispVal = function;
  return S_OK;
}

HRESULT FrameExternal::Call(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) {
  switch (id) {
    case kVisible: return Visible(params, exception);
    case kReturnValue: return ReturnValue(params);
    case kRedirectClose: return RedirectClose(flags, params, result, exception);
    case kClose: return Close(flags);
    case kAttrChanged: return AttrChanged(params);
    case kDocumentClean:
      if ((flags & DISPATCH_PROPERTYGET) != 0) return Read(id, result, exception);
      Trace(kTraceInfo, "[UIHOST][documentClean] assignment");
      return Document(id, flags, params, result, exception);
    case kPendingUploads:
      if ((flags & DISPATCH_PROPERTYGET) != 0) return Read(id, result, exception);
      return AssignExceptionInformation(STG_E_ACCESSDENIED, exception, AnsiStr(""), AnsiStr("invalid member access"));
    case kTitleChange: {
      const VARIANT* title = Assigned(params);
      if (params == nullptr) return S_OK;
      IOleCommandTarget* target = nullptr;
      if (SUCCEEDED(frame_.QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&target))) && target != nullptr) {
        VARIANT in;
        VariantInit(&in);
        if (title != nullptr) VariantCopy(&in, title);
        target->Exec(nullptr, OLECMDID_SETTITLE, OLECMDEXECOPT_DODEFAULT, &in, nullptr);
        VariantClear(&in);
        target->Release();
      }
      return S_OK;
    }
    case kNewWindow: return PopUp(params);
    default: break;
  }
  if (id >= kRibbonFirst && id <= kRibbonLast) {
    Trace(kTraceInfo, FmtArgs("[UIHOST][%s] assignment", AnsiStr(WideStr(FindMember(id)->name)).GetStr()));
    return AssignRibbonConfig(exception, params, static_cast<uint32_t>(id - kRibbonBase));
  }
  const Member* member = FindMember(id);
  if (member == nullptr) return S_OK;
  Trace(kTraceInfo, FmtArgs("[UIHOST][%s]", AnsiStr(WideStr(member->name)).GetStr()));
  return Document(id, flags, params, result, exception);
}

HRESULT FrameExternal::Visible(DISPPARAMS* params, EXCEPINFO* exception) {
  const VARIANT* value = Assigned(params);
  if (value == nullptr || value->vt != VT_BOOL)
    return AssignExceptionInformation(DISP_E_BADVARTYPE, exception, AnsiStr(""), AnsiStr("boolean value assignment expected"));
  AnsiStr message;
  const HRESULT hr = AssignVisibility(value->boolVal != VARIANT_FALSE, frame_.GetWindowKey(), message);
  if (!FAILED(hr)) frame_.ApplyPlacement();
  return AssignExceptionInformation(hr, exception, AnsiStr(""), message);
}

HRESULT FrameExternal::ReturnValue(DISPPARAMS* params) {
  const VARIANT* value = Assigned(params);
  if (value == nullptr) return S_OK;
  QivGuiBase::Store<WideStr> texts;
  const unsigned count = QivGuiBase::GetTextFromValue(value, texts);
  frame_.ClearReturnValues();
  for (auto* node = texts.Get(1); node != nullptr; node = node->next) frame_.AddReturnValue(node->value);
  Trace(kTraceInfo, FmtArgs("[UIHOST][returnValue] assignment (%u values)", count));
  return S_OK;
}

HRESULT FrameExternal::RedirectClose(WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) {
  if ((flags & DISPATCH_PROPERTYPUT) == 0)
    return AssignExceptionInformation(E_UNEXPECTED, exception, AnsiStr(""), AnsiStr("assignment expected"));
  const VARIANT* value = Assigned(params);
  if (value == nullptr || value->vt != VT_BOOL)
    return AssignExceptionInformation(DISP_E_BADVARTYPE, exception, AnsiStr(""), AnsiStr("boolean value assignment expected"));
  const bool redirect = value->boolVal != VARIANT_FALSE;
  frame_.SetRedirectClose(redirect);
  Trace(kTraceInfo, FmtArgs("[UIHOST][redirectClose] assignment (%s)", redirect ? "true" : "false"));
  const HRESULT hr = AnswerBool(result, redirect, exception);
  Trace(kTraceInfo, FmtArgs("[UIHOST][redirectClose] returns %s", TraceText(result).GetStr()));
  return hr;
}

HRESULT FrameExternal::Close(WORD flags) {
  AnsiStr kinds;
  if ((flags & DISPATCH_METHOD) != 0) kinds += "()";
  if ((flags & DISPATCH_PROPERTYGET) != 0) kinds += "=>";
  if ((flags & DISPATCH_PROPERTYPUT) != 0) kinds += "<=";
  if ((flags & DISPATCH_PROPERTYPUTREF) != 0) kinds += "<=<=";
  Trace(kTraceInfo, FmtArgs("[UIHOST][close%s]", kinds.GetStr()));
  PostMessageW(frame_.GetFrameWindow(), kMsgFrameTear, 0, 0);
  return S_OK;
}

HRESULT FrameExternal::AttrChanged(DISPPARAMS* params) {
  Trace(kTraceInfo, "[UIHOST][attrChanged]");
  AnsiStr root = GetStringArg(params, 0);
  AnsiStr path = GetStringArg(params, 1);
  AnsiStr display = GetStringArg(params, 2);
  const Registry key = frame_.GetWindowKey();
  const AnsiStr url = ReadRegistryValue(key, AnsiStr("url"), AnsiStr(""));
  const AnsiStr user = ReadRegistryValue(key, AnsiStr("context"), AnsiStr("UserId"));
  const QivGuiBase::UriReference uri(url);
  AnsiStr tail, content;
  const AnsiStr head = KroBase::WsidHeadFromUri(uri, nullptr, &tail, '/', &content);
  if (path.GetLen() == 0) path = tail;
  if (display.GetLen() == 0) display = content;
  if (root.GetLen() == 0) root = head;
  const AnsiStr domain = KroBase::DomainHrefFromUri(uri);
  RefreshBrowserExtensions(domain, user, root, path, display);
  RefreshShellExtensions(domain, user, head);
  return S_OK;
}

HRESULT FrameExternal::AssignRibbonConfig(EXCEPINFO* exception, DISPPARAMS* params, uint32_t kind) {
  const Registry key = frame_.GetWindowKey();
  HRESULT hr = S_OK;
  AnsiStr message;
  // 1
  const AnsiStr url = ReadRequiredRegistryValue(key, AnsiStr("url"), AnsiStr(""), hr, message);
  const AnsiStr data = ReadRequiredRegistryValue(key, AnsiStr("context"), AnsiStr("data"), hr, message);
  if (!FAILED(hr)) {
    // 2
    const VARIANT* value = Assigned(params);
    const AnsiStr text = value != nullptr ? AnsiStr(QivGuiBase::GetTextFromValue(value)) : AnsiStr("");
    if (text.GetLen() == 0) {
      hr = DISP_E_BADVARTYPE;
      message = "invalid config entry list assignment";
    } else {
      // 3
      const KroBase::ValSource config(text);
      hr = GetFrameExternalPeers().UpdateRibbonConfigList(message, config, data,
                                                          KroBase::WsidFromUri(QivGuiBase::UriReference(url)), kind);
    }
  }
  // 4
  if (!FAILED(hr)) return hr;
  return AssignExceptionInformation(hr, exception, ReadRegistryValue(key, AnsiStr("source"), AnsiStr("")), message);
}

HRESULT FrameExternal::PopUp(DISPPARAMS* params) {
  // 1
  if (const VARIANT* cancel = Argument(params, 1); cancel != nullptr && cancel->vt == (VT_BYREF | VT_BOOL) &&
                                                   cancel->pboolVal != nullptr) {
    *cancel->pboolVal = VARIANT_TRUE;
    Trace(kTraceInfo, "[POP-UP] cancelled");
  }
  // 2
  const AnsiStr address = GetStringArg(params, 4);
  const QivGuiBase::UriReference uri(address);
  if (uri.GetScheme().GetLen() == 0) return S_OK;
  Trace(kTraceInfo, FmtArgs("[POP-UP] target host [%s]", uri.GetHost().GetStr()));
  Trace(kTraceInfo, FmtArgs("[POP-UP] target path [%s]", uri.GetPath().GetStr()));
  IOleCommandTarget* container = frame_.GetContainer();
  if (container == nullptr) return S_OK;
  VARIANT out;
  VariantInit(&out);
  container->Exec(nullptr, OLECMDID_NEW, 0, nullptr, &out);
  IOleCommandTarget* opened = nullptr;
  if (out.vt == VT_UNKNOWN && out.punkVal != nullptr &&
      SUCCEEDED(out.punkVal->QueryInterface(IID_IOleCommandTarget, reinterpret_cast<void**>(&opened))) && opened != nullptr) {
    VARIANT in;
    VariantInit(&in);
    in.vt = VT_BSTR;
    in.bstrVal = SysAllocString(WideStr(address).GetStr());
    if (FAILED(opened->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, &in, nullptr)))
      opened->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
    VariantClear(&in);
    opened->Release();
  }
  VariantClear(&out);
  container->Release();
  // 3
  return S_OK;
}

// id -1: the read of "documentClean".
HRESULT FrameExternal::Document(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) {
  const Member* member = id == -1 ? FindMember(kDocumentClean) : FindMember(id);
  if (member == nullptr) return S_OK;
  const Registry key = frame_.GetWindowKey();
  const ActionType action = id == -1 ? KroBase::kOX_GetDocumentClean : member->action;
  const DocumentCall call{HandlerName(member->handler), member->arguments, action, exception, params, result, key, flags};
  return GetFrameExternalPeers().RunDocumentAction(call);
}

}  // namespace CX
