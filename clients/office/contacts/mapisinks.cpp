#include "clients/office/contacts/mapisinks.h"

#include <cstring>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/contactnotify.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

namespace {

constexpr DISPID kSinkEntryId = 0xF01E;
constexpr DISPID kSinkStoreId = 0x3108;
constexpr DISPID kSinkParent = 0xF001;
constexpr DISPID kSinkName = 0x3001;
constexpr DISPID kSinkHint = 0x8051;
constexpr DISPID kSinkContext = 0x8050;
constexpr VARTYPE kCancelType = VT_BYREF | VT_BOOL;

constexpr GUID SinkOutlookIid(uint32_t a) { return GUID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

void SinkWarn(const AnsiStr& text) { OxTraceFailure(text); }

HRESULT SinkInvoke(IDispatch* object, DISPID id, WORD flags, VARIANT* argument, VARIANT& result) {
  VariantInit(&result);
  if (object == nullptr) return E_POINTER;
  DISPPARAMS params{argument, nullptr, argument != nullptr ? 1u : 0u, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, nullptr, nullptr);
}

// A text property; empty on any failure, which the result tells.
HRESULT SinkText(IDispatch* object, DISPID id, AnsiStr& text) {
  text = AnsiStr();
  VARIANT result;
  HRESULT hr = SinkInvoke(object, id, DISPATCH_PROPERTYGET, nullptr, result);
  if (SUCCEEDED(hr)) {
    if (result.vt == VT_BSTR) {
      if (result.bstrVal != nullptr) text = AnsiStr(QivGuiBase::WideStr(result.bstrVal));
    } else if (result.vt != VT_EMPTY) {
      hr = DISP_E_TYPEMISMATCH;
    }
  }
  VariantClear(&result);
  return hr;
}

AnsiStr SinkQuietText(IDispatch* object, DISPID id) {
  AnsiStr text;
  SinkText(object, id, text);
  return text;
}

// An object property (or an item by index with position); null on failure.
IDispatch* SinkObject(IDispatch* object, DISPID id, LONG position = 0) {
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_I4;
  argument.lVal = position;
  VARIANT result;
  const HRESULT hr = SinkInvoke(object, id, position != 0 ? DISPATCH_METHOD | DISPATCH_PROPERTYGET : DISPATCH_PROPERTYGET,
                                position != 0 ? &argument : nullptr, result);
  if (SUCCEEDED(hr) && result.vt == VT_DISPATCH && result.pdispVal != nullptr) return result.pdispVal;
  VariantClear(&result);
  return nullptr;
}

// The argument at a parameter position as an object, null when absent, no object or Nothing.
IDispatch* SinkArgObject(DISPID position, const DISPPARAMS* params) {
  const long at = QivGuiBase::TypeWithoutInfo::GetIndex(position, params);
  if (at < 0) return nullptr;
  const VARIANT& v = params->rgvarg[at];
  if (v.vt == VT_DISPATCH) return v.pdispVal;
  if (v.vt == (VT_BYREF | VT_DISPATCH) && v.ppdispVal != nullptr) return *v.ppdispVal;
  return nullptr;
}

// Sets a Cancel argument that is a reference to a boolean; false for any other.
bool SinkCancel(DISPID position, const DISPPARAMS* params) {
  const long at = QivGuiBase::TypeWithoutInfo::GetIndex(position, params);
  if (at < 0) return false;
  VARIANT& v = params->rgvarg[at];
  if (v.vt != kCancelType || v.pboolVal == nullptr) return false;
  *v.pboolVal = VARIANT_TRUE;
  return true;
}

bool SinkSameTextNoCase(const AnsiStr& text, const char* expected) {
  const size_t n = std::strlen(expected);
  if (text.GetLen() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = text.GetStr()[i], b = expected[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// Outlook's event tables, for GetIDsOfNames.
const QivGuiBase::TypeWithoutInfo::Names kFolderSinkNames[] = {
    {0xFBA8, u"BeforeFolderMove", {u"MoveTo", u"Cancel", u""}},
    {0xFBA9, u"BeforeItemMove", {u"Item", u"MoveTo", u"Cancel", u""}},
    {0, u"", {u""}}};
const QivGuiBase::TypeWithoutInfo::Names kItemListNames[] = {{0xF001, u"ItemAdd", {u"Item", u""}},
                                                             {0xF002, u"ItemChange", {u"Item", u""}},
                                                             {0xF003, u"ItemRemove", {u""}},
                                                             {0, u"", {u""}}};
const QivGuiBase::TypeWithoutInfo::Names kFolderListNames[] = {{0xF001, u"FolderAdd", {u"Folder", u""}},
                                                               {0xF002, u"FolderChange", {u"Folder", u""}},
                                                               {0xF003, u"FolderRemove", {u""}},
                                                               {0, u"", {u""}}};

struct SinkEventName {
  DISPID id;
  const char* name;
};

const SinkEventName kItemEvents[] = {
    {0xF001, "Read"},         {0xFC8C, "BeforeRead"},
    {0xFC8F, "ReadComplete"}, {0xF002, "Write"},
    {0xF009, "PropertyChange"}, {0xF008, "CustomPropertyChange"},
    {0xF00B, "AttachmentAdd"}, {0xFBAD, "Unload"},
    {0xF003, "Open"},         {0xF004, "Close"},
    {0xF005, "Send"},         {0xF006, "CustomAction"},
    {0xF00A, "BeforeCheckNames"}, {0xF00C, "AttachmentRead"},
    {0xF00D, "BeforeAttachmentSave"}, {0xF466, "Reply"},
    {0xF467, "ReplyAll"},     {0xF468, "Forward"},
    {0xFA75, "BeforeDelete"}, {0xFBAB, "BeforeAttachmentRead"},
    {0xFBAE, "AttachmentRemove"}, {0xFBAF, "BeforeAttachmentPreview"},
    {0xFBB0, "BeforeAttachmentAdd"}, {0xFBB2, "BeforeAttachmentWriteToTempFile"},
    {0xFC02, "BeforeAutoSave"}, {0xFC8D, "AfterWrite"}};

const QivGuiBase::TypeWithoutInfo::Names kItemSinkNames[] = {
    {0xF001, u"Read", {u""}},
    {0xFC8C, u"BeforeRead", {u""}},
    {0xFC8F, u"ReadComplete", {u"Cancel", u""}},
    {0xF002, u"Write", {u"Cancel", u""}},
    {0xF009, u"PropertyChange", {u"Name", u""}},
    {0xF008, u"CustomPropertyChange", {u"Name", u""}},
    {0xF00B, u"AttachmentAdd", {u"Attachment", u""}},
    {0xFBAD, u"Unload", {u""}},
    {0xF003, u"Open", {u"Cancel", u""}},
    {0xF004, u"Close", {u"Cancel", u""}},
    {0xF005, u"Send", {u"Cancel", u""}},
    {0xF006, u"CustomAction", {u"Action", u"Response", u"Cancel", u""}},
    {0xF00A, u"BeforeCheckNames", {u"Cancel", u""}},
    {0xF00C, u"AttachmentRead", {u"Attachment", u""}},
    {0xF00D, u"BeforeAttachmentSave", {u"Attachment", u"Cancel", u""}},
    {0xF466, u"Reply", {u"Response", u"Cancel", u""}},
    {0xF467, u"ReplyAll", {u"Response", u"Cancel", u""}},
    {0xF468, u"Forward", {u"Forward", u"Cancel", u""}},
    {0xFA75, u"BeforeDelete", {u"Item", u"Cancel", u""}},
    {0xFBAB, u"BeforeAttachmentRead", {u"Attachment", u"Cancel", u""}},
    {0xFBAE, u"AttachmentRemove", {u"Attachment", u""}},
    {0xFBAF, u"BeforeAttachmentPreview", {u"Attachment", u"Cancel", u""}},
    {0xFBB0, u"BeforeAttachmentAdd", {u"Attachment", u"Cancel", u""}},
    {0xFBB2, u"BeforeAttachmentWriteToTempFile", {u"Attachment", u"Cancel", u""}},
    {0xFC02, u"BeforeAutoSave", {u"Cancel", u""}},
    {0xFC8D, u"AfterWrite", {u""}},
    {0, u"", {u""}}};

const SinkEventName kExplorerEvents[] = {
    {0xF001, "Activate"},     {0xF002, "FolderSwitch"},   {0xF003, "BeforeFolderSwitch"},
    {0xF004, "ViewSwitch"},   {0xF005, "BeforeViewSwitch"}, {0xF006, "Deactivate"},
    {0xF007, "SelectionChange"}, {0xFA11, "BeforeMaximize"}, {0xFA12, "BeforeMinimize"},
    {0xFA13, "BeforeMove"},   {0xFA14, "BeforeSize"},     {0xFA0E, "BeforeItemCopy"},
    {0xFA0F, "BeforeItemCut"}, {0xFC79, "AttachmentSelectionChange"}, {0xFC92, "InlineResponse"},
    {0xFC96, "InlineResponseClose"}, {0xFC98, "DisplayModeChange"}, {0xF008, "Close"},
    {0xFA10, "BeforeItemPaste"}};

const QivGuiBase::TypeWithoutInfo::Names kFolderUiSinkNames[] = {
    {0xF001, u"Activate", {u""}},
    {0xF002, u"FolderSwitch", {u""}},
    {0xF003, u"BeforeFolderSwitch", {u"NewFolder", u"Cancel", u""}},
    {0xF004, u"ViewSwitch", {u""}},
    {0xF005, u"BeforeViewSwitch", {u"NewView", u"Cancel", u""}},
    {0xF006, u"Deactivate", {u""}},
    {0xF007, u"SelectionChange", {u""}},
    {0xFA11, u"BeforeMaximize", {u"Cancel", u""}},
    {0xFA12, u"BeforeMinimize", {u"Cancel", u""}},
    {0xFA13, u"BeforeMove", {u"Cancel", u""}},
    {0xFA14, u"BeforeSize", {u"Cancel", u""}},
    {0xFA0E, u"BeforeItemCopy", {u"Cancel", u""}},
    {0xFA0F, u"BeforeItemCut", {u"Cancel", u""}},
    {0xFC79, u"AttachmentSelectionChange", {u""}},
    {0xFC92, u"InlineResponse", {u"Item", u""}},
    {0xFC96, u"InlineResponseClose", {u""}},
    {0xFC98, u"DisplayModeChange", {u""}},
    {0xF008, u"Close", {u""}},
    {0xFA10, u"BeforeItemPaste", {u"ClipboardContent", u"Target", u"Cancel", u""}},
    {0, u"", {u""}}};

const char* SinkEventNameOf(const SinkEventName* table, size_t count, DISPID id) {
  for (size_t i = 0; i < count; ++i)
    if (table[i].id == id) return table[i].name;
  return nullptr;
}

}  // namespace

// ---- identities ----

bool NodeIdentity::IsEqual(const NodeIdentity& other) const {
  return entryId == other.entryId && storeId == other.storeId;
}

void NodeIdentity::Initialize(IDispatch* folder) {
  Clear();
  if (folder == nullptr) return;
  entryId = SinkQuietText(folder, kSinkEntryId);
  storeId = SinkQuietText(folder, kSinkStoreId);
}

void NodeIdentity::Clear() {
  entryId = AnsiStr();
  storeId = AnsiStr();
}

MapiChangeIdentity& MapiChangeIdentity::Initialize(IDispatch* item) {
  Clear();
  hint = SinkQuietText(item, kSinkHint);
  if (!hint.IsValid()) return *this;
  entryId = SinkQuietText(item, kSinkEntryId);
  IDispatch* parentFolder = SinkObject(item, kSinkParent);
  if (parentFolder != nullptr) {
    parent.entryId = SinkQuietText(parentFolder, kSinkEntryId);
    parent.storeId = SinkQuietText(parentFolder, kSinkStoreId);
    parentFolder->Release();
  }
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|*          |        |hint {%s}|", hint.GetStr()));
  return *this;
}

bool ItemSink::TakeChange(MapiChangeIdentity& out) {
  if (!HasPendingChange()) return false;
  out = identity_;
  changeSeen_ = false;
  identity_.Clear();
  return true;
}

void MapiChangeIdentity::AttachmentSeen(IDispatch* attachment) {
  const AnsiStr name = SinkQuietText(attachment, kSinkName);
  if (SinkSameTextNoCase(name, "ContactPicture.jpg")) photoSeen = true;
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|*          |attment |name {%s}|", name.GetStr()));
}

void MapiChangeIdentity::Clear() {
  hint = AnsiStr();
  entryId = AnsiStr();
  photoSeen = false;
  parent.Clear();
}

// ---- the base ----

MapiSinkBase::MapiSinkBase(const Names* names, const GUID& events) : TypeWithoutInfo(names), events_(events) {
  connection_.Initialize(1, &events_);
}

MapiSinkBase::~MapiSinkBase() = default;

HRESULT STDMETHODCALLTYPE MapiSinkBase::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx || riid == events_) {
    *object = static_cast<IDispatchEx*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE MapiSinkBase::AddRef() { return ++refs_; }

ULONG STDMETHODCALLTYPE MapiSinkBase::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT MapiSinkBase::Connect(IDispatch* source) {
  const HRESULT dropped = Disconnect();
  if (source == nullptr) return dropped;
  source->AddRef();
  const HRESULT hr = connection_.Connect(source, static_cast<IDispatchEx*>(this));
  source_ = source;
  return hr;
}

HRESULT MapiSinkBase::Disconnect() {
  if (source_ == nullptr) return S_FALSE;
  IDispatch* source = source_;
  source_ = nullptr;
  const HRESULT hr = connection_.Disconnect();
  source->Release();
  return hr;
}

// ---- FolderSink ----

FolderSink::FolderSink(HWND window, bool parent, const AnsiStr& trashStoreId, const AnsiStr& trashEntryId)
    : MapiSinkBase(kFolderSinkNames, SinkOutlookIid(0x000630F7u)),
      window_(window),
      parent_(parent),
      trashStoreId_(trashStoreId),
      trashEntryId_(trashEntryId) {
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|+    events|        |%s folder node|", parent_ ? "parent" : "child"));
}

FolderSink::~FolderSink() {
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|~    events|        |%s folder node|", parent_ ? "parent" : "child"));
}

bool FolderSink::TakeRemovals(std::vector<Val>& trashed, std::vector<Val>& deleted) {
  if (trashed_.empty() && deleted_.empty()) return false;
  trashed.swap(trashed_);
  deleted.swap(deleted_);
  trashed_.clear();
  deleted_.clear();
  return true;
}

HRESULT FolderSink::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  const bool item = id == kBeforeItemMove;
  const DISPID moveAt = item ? 1 : 0;
  const DISPID cancelAt = item ? 2 : 1;
  const char* node = item ? "leaf node" : parent_ ? "parent folder node" : "child folder node";
  const char* operation = "move";
  bool trash = false;
  if (id == kBeforeFolderMove || id == kBeforeItemMove) {
    IDispatch* target = SinkArgObject(moveAt, params);
    if (target == nullptr) {
      operation = "nuke";
    } else if (trashEntryId_.IsValid() && SinkQuietText(target, kSinkStoreId) == trashStoreId_ &&
               SinkQuietText(target, kSinkEntryId) == trashEntryId_) {
      operation = "trash";
      trash = true;
    }
  }
  const bool moving = std::strcmp(operation, "move") == 0;
  bool refuse = false;
  if (id == kBeforeFolderMove) {
    if (moving) {
      refuse = true;
    } else if (parent_) {
      ContactNotify(window_, trash ? kContactFolderMoved : kContactFolderDeleted, operation);
    } else {
      refuse = !folderRemovalRunning;
    }
  } else if (id == kBeforeItemMove && !parent_) {
    if (moving) {
      refuse = true;
    } else if (!leafRemovalRunning) {
      IDispatch* leaf = SinkArgObject(0, params);
      const AnsiStr entryId = SinkQuietText(leaf, kSinkEntryId);
      const AnsiStr hint = SinkQuietText(leaf, kSinkHint);
      if (entryId.IsValid() && hint.IsValid()) {
        QivGuiBase::KVMap removal;
        removal.Set(AnsiStr("entryId"), Val(entryId));
        removal.Set(AnsiStr("hint"), Val(hint));
        (trash ? trashed_ : deleted_).push_back(Val(removal));
      }
    }
  }
  if (refuse) {
    if (SinkCancel(cancelAt, params)) ContactNotify(window_, kContactUnsupported, operation);
    SinkWarn(QivGuiBase::FmtArgs("|SYMA|           |%s operation for %s not synchronizable|", operation, node));
  } else {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |%s operation for %s seen|", operation, node));
  }
  return S_OK;
}

// ---- ListSink ----

ListSink::ListSink(const char* tag, HWND window, bool leaf, bool collect)
    : MapiSinkBase(leaf ? kItemListNames : kFolderListNames, SinkOutlookIid(leaf ? 0x00063077u : 0x00063076u)),
      kind_(leaf ? "leaf list" : "folder list"),
      tag_(tag),
      window_(window),
      leaf_(leaf),
      collect_(collect) {
  OxTrace(1, QivGuiBase::FmtArgs("|%s|+ events|        |%s|", tag_, kind_));
}

ListSink::~ListSink() { OxTrace(1, QivGuiBase::FmtArgs("|%s|~ events|        |%s|", tag_, kind_)); }

bool ListSink::SawChanges() {
  if (changeCount_ == 1)
    OxTrace(1, QivGuiBase::FmtArgs("|%s|*       |        |change seen in %s|", tag_, kind_));
  else if (changeCount_ > 1)
    OxTrace(1, QivGuiBase::FmtArgs("|%s|**      |%8u|changes seen in %s|", tag_, changeCount_, kind_));
  const bool saw = changeCount_ != 0;
  changeCount_ = 0;
  changeReported_ = false;
  return saw;
}

bool ListSink::TakeArrivals(std::vector<Val>& out) {
  out.clear();
  out.swap(arrivals_);
  return !out.empty();
}

HRESULT ListSink::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  switch (id) {
    case 0xF001: {
      ++arrivalCount_;
      IDispatch* added = collect_ ? SinkArgObject(0, params) : nullptr;
      if (added != nullptr) {
        QivGuiBase::KVMap arrival;
        const AnsiStr entryId = SinkQuietText(added, kSinkEntryId);
        arrival.Set(AnsiStr("entryId"), Val(entryId));
        AnsiStr storeId;
        if (leaf_) {
          const AnsiStr hint = SinkQuietText(added, kSinkHint);
          if (hint.IsValid()) {
            AnsiStr context;
            const HRESULT hr = SinkText(added, kSinkContext, context);
            if (FAILED(hr))
              SinkWarn(QivGuiBase::FmtArgs("|%s|        |arrival |OLE Automation call failed|0x%08X|", tag_,
                                           static_cast<unsigned>(hr)));
            arrival.Set(AnsiStr("hint"), Val(hint));
            arrival.Set(AnsiStr("cx"), Val(context));
          }
        } else {
          storeId = SinkQuietText(added, kSinkStoreId);
          arrival.Set(AnsiStr("storeId"), Val(storeId));
        }
        if (storeId.IsValid())
          OxTrace(1, QivGuiBase::FmtArgs("|%s|        |arrival |at %s seen|%s|", tag_, kind_, storeId.GetStr()));
        if (entryId.IsValid()) {
          OxTrace(1, QivGuiBase::FmtArgs("|%s|+       |arrival |at %s seen|%s|", tag_, kind_, entryId.GetStr()));
          arrivals_.push_back(Val(arrival));
        }
      } else if (!collect_) {
        OxTrace(1, QivGuiBase::FmtArgs("|%s|+       |arrival |at %s seen|%s|", tag_, kind_, ""));
      }
      ContactNotify(window_, kContactItemAdded, kind_);
      return S_OK;
    }
    case 0xF002:
      ++changeCount_;
      if (!leaf_ && !changeReported_ && ContactNotify(window_, kContactItemChanged, kind_)) changeReported_ = true;
      return S_OK;
    case 0xF003:
      OxTrace(1, QivGuiBase::FmtArgs("|%s|~       |        |removal seen in %s|", tag_, kind_));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- ItemSink ----

ItemSink::ItemSink(HWND window, uint32_t serial, IDispatch* item)
    : MapiSinkBase(kItemSinkNames, SinkOutlookIid(0x0006302Bu)), window_(window), serial_(serial) {
  Connect(item);
}

ItemSink::~ItemSink() {
  Disconnect();
  identity_.Clear();
}

void ItemSink::Connect(IDispatch* item) {
  connected_ = false;
  const HRESULT dropped = MapiSinkBase::Disconnect();
  (void)dropped;
  if (item == nullptr) return;
  connected_ = SUCCEEDED(MapiSinkBase::Connect(item));
}

HRESULT ItemSink::Disconnect() {
  connected_ = false;
  return MapiSinkBase::Disconnect();
}

HRESULT ItemSink::Change(DISPPARAMS* params) {
  if (!changeSeen_) {
    changeSeen_ = true;
    // The item is the source advised on; a change without one has nothing to read.
    identity_.Initialize(Source());
    if (identity_.hint.IsValid() && identity_.entryId.IsValid())
      ContactNotify(window_, kContactItemChanged, "item change");
  }
  IDispatch* attachment = params != nullptr ? SinkArgObject(0, params) : nullptr;
  if (identity_.hint.IsValid() && attachment != nullptr) identity_.AttachmentSeen(attachment);
  return S_OK;
}

HRESULT ItemSink::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  const char* name = SinkEventNameOf(kItemEvents, sizeof kItemEvents / sizeof kItemEvents[0], id);
  if (name == nullptr) {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |%8u|undocumented MAPI item event %08lX", serial_,
                                   static_cast<unsigned long>(id)));
    return S_OK;
  }
  auto trace = [&] { OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |%8u|%s", serial_, name)); };
  switch (id) {
    case 0xF001:
    case 0xFC8C:
    case 0xFC8F: return S_OK;
    case 0xF002:
      trace();
      return Change(nullptr);
    case 0xF009: return Change(params);
    case 0xF008:
    case 0xF00B:
      trace();
      return Change(params);
    case 0xFBAD:
      Disconnect();
      return S_OK;
    default:
      trace();
      return S_OK;
  }
}

// ---- FolderUiSink ----

FolderUiSink::FolderUiSink(uint32_t serial, IDispatch* explorer)
    : MapiSinkBase(kFolderUiSinkNames, SinkOutlookIid(0x0006300Fu)), serial_(serial) {
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|+    events|%8u|folder ui|", serial_));
  Connect(explorer);
}

FolderUiSink::~FolderUiSink() {
  Disconnect();
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|~    events|%8u|folder ui|", serial_));
}

HRESULT FolderUiSink::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  const char* name = SinkEventNameOf(kExplorerEvents, sizeof kExplorerEvents / sizeof kExplorerEvents[0], id);
  if (name == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (id != 0xFA10) {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |%8u|%s", serial_, name));
    return id == 0xF008 ? Disconnect() : S_OK;
  }
  IDispatch* content = SinkArgObject(0, params);
  if (content == nullptr) return S_OK;
  VARIANT count;
  LONG items = 0;
  if (SUCCEEDED(SinkInvoke(content, 0x50, DISPATCH_PROPERTYGET, nullptr, count)) &&
      SUCCEEDED(VariantChangeType(&count, &count, 0, VT_I4)))
    items = count.lVal;
  VariantClear(&count);
  bool synchronised = false;
  for (LONG i = 1; i <= items && !synchronised; ++i) {
    IDispatch* item = SinkObject(content, 0x51, i);
    if (item == nullptr) continue;
    synchronised = SinkQuietText(item, kSinkHint).IsValid();
    item->Release();
  }
  if (!synchronised) return S_OK;
  bool refused = false;
  IDispatch* target = SinkArgObject(1, params);
  if (target != nullptr) {
    IDispatch* up = SinkObject(target, kSinkParent);
    AnsiStr name2 = SinkQuietText(up, kSinkName);
    if (up != nullptr && (!name2.IsValid() || name2.GetStr()[0] != '[')) {
      IDispatch* further = SinkObject(up, kSinkParent);
      name2 = SinkQuietText(further, kSinkName);
      if (further != nullptr) further->Release();
    }
    if (up != nullptr) up->Release();
    if (name2.IsValid() && name2.GetStr()[0] == '[') {
      refused = true;
      SinkCancel(2, params);
    }
  }
  if (refused)
    SinkWarn(AnsiStr("|SYMA|           |paste operation not supported|"));
  else
    OxTrace(1, AnsiStr("|SYMA|           |paste operation seen|"));
  return S_OK;
}

}  // namespace OxAddIn
