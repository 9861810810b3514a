// A context's folder tree in Outlook: each node's folder found again by the ids its "this.folder"
// state keeps, the root checked for having been moved away or into Deleted Items, and the nodes
// given their sinks; and the item and explorer sinks the contact-sync object keeps in its lists.
#include <new>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapisync.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

namespace {

constexpr char kAccessStateName[] = "this.folder";

void AccessWarn(const AnsiStr& text) { OxTraceFailure(text); }

HRESULT AccessGet(IDispatch* object, DISPID id, VARIANT& result) {
  VariantInit(&result);
  if (object == nullptr) return E_POINTER;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
}

AnsiStr AccessText(IDispatch* object, DISPID id) {
  VARIANT result;
  AnsiStr text;
  if (SUCCEEDED(AccessGet(object, id, result)) && result.vt == VT_BSTR && result.bstrVal != nullptr)
    text = AnsiStr(QivGuiBase::WideStr(result.bstrVal));
  VariantClear(&result);
  return text;
}

// The parent object; null with the failure's text when there is none.
IDispatch* AccessParent(IDispatch* object, AnsiStr& error) {
  VARIANT result;
  const HRESULT hr = AccessGet(object, MapiSync::kDispParent, result);
  if (SUCCEEDED(hr) && result.vt == VT_DISPATCH && result.pdispVal != nullptr) return result.pdispVal;
  VariantClear(&result);
  error = FAILED(hr) ? QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(hr)) : AnsiStr("no parent");
  return nullptr;
}

// What the contact-sync object keeps of an item sink or an explorer sink.
class AccessItemEntry final : public ContactSink {
 public:
  explicit AccessItemEntry(ItemSink* sink) : sink_(sink) {}
  bool IsLoaded() const override { return sink_->IsConnected(); }
  bool HasPendingChange() const override { return sink_->HasPendingChange(); }
  bool TakeChange(MapiChangeIdentity& out) override { return sink_->TakeChange(out); }
  void Disconnect() override { sink_->Disconnect(); }
  void Release() override {
    sink_->Release();
    delete this;
  }

 private:
  ItemSink* sink_;
};

class AccessExplorerEntry final : public ContactSink {
 public:
  explicit AccessExplorerEntry(FolderUiSink* sink) : sink_(sink) {}
  bool IsLoaded() const override { return sink_->IsAdvised(); }
  bool HasPendingChange() const override { return false; }
  void Disconnect() override { sink_->Disconnect(); }
  void Release() override {
    sink_->Release();
    delete this;
  }

 private:
  FolderUiSink* sink_;
};

}  // namespace

bool ContactSyncLater::AccessRootFolder(MapiSync& sync, ContactContext& context, IDispatch** folder) {
  IDispatch* found = nullptr;
  const bool ok = sync.AccessFolderNode(context, context.GetRootNode(), found);
  *folder = found;
  return ok;
}

ContactSink* ContactSyncLater::CreateItemSink(HWND window, uint32_t serial, IDispatch* item) {
  auto* sink = new (std::nothrow) ItemSink(window, serial, item);
  if (sink == nullptr) return nullptr;
  auto* entry = new (std::nothrow) AccessItemEntry(sink);
  if (entry == nullptr) sink->Release();
  return entry;
}

ContactSink* ContactSyncLater::CreateFolderUiSink(uint32_t serial, IDispatch* explorer) {
  auto* sink = new (std::nothrow) FolderUiSink(serial, explorer);
  if (sink == nullptr) return nullptr;
  auto* entry = new (std::nothrow) AccessExplorerEntry(sink);
  if (entry == nullptr) sink->Release();
  return entry;
}

bool MapiSync::AccessFolderNode(ContactContext& context, MapiFolder& node, IDispatch*& folder) {
  folder = nullptr;
  if (!File(node.dc, AnsiStr(kAccessStateName)).Exists()) return false;
  AnsiStr error;
  KVMap state;
  if (!ReadStateDic(error, node.dc, AnsiStr(kAccessStateName), state, true).GetName().IsValid()) {
    ShowError(error, "folder state became unreadable");
    return false;
  }
  if (!GetSpecificDocumentNode(&folder, error, state, false, 0) || folder == nullptr) {
    if (!error.IsValid()) error = AnsiStr("no folder of these ids");
    ShowError(error, "folder object became inaccessible");
    folder = nullptr;
    return false;
  }
  error = AnsiStr();
  const AnsiStr hint = GetMetaStr(error, state, "hint");
  if (!hint.IsValid()) ShowError(error, "folder metadata missing");
  if (!node.parent) {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |child   |hint {%s}|", hint.GetStr()));
    return true;
  }
  bool finding = false;
  long visited = 0;
  AnsiStr firstName;
  AnsiStr parentError;
  IDispatch* at = AccessParent(folder, parentError);
  if (at == nullptr) {
    AccessWarn(QivGuiBase::FmtArgs("|SYMA|~          |vanished|%s|", parentError.GetStr()));
    finding = true;
  }
  while (at != nullptr && !finding) {
    ++visited;
    if (visited == 1) {
      firstName = AccessText(at, kDispName);
      if (firstName != context.GetName()) {
        OxTrace(1, QivGuiBase::FmtArgs("|SYMA|~          |moved to|external {%s}|", firstName.GetStr()));
        finding = true;
        break;
      }
    }
    const AnsiStr entryId = AccessText(at, 0xF01E);
    if (entryId.IsValid() && entryId == trashEntryId_ && AccessText(at, 0x3108) == trashStoreId_) {
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|~          |in trash|context %s|", firstName.GetStr()));
      finding = true;
      break;
    }
    AnsiStr ignored;
    IDispatch* up = AccessParent(at, ignored);
    at->Release();
    at = up;
  }
  if (at != nullptr) at->Release();
  if (finding) {
    ForgetClientState(context);
    folder->Release();
    folder = nullptr;
    return false;
  }
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |parent  |hint {%s}|context %s|depth %ld|", hint.GetStr(),
                                 firstName.GetStr(), visited - 1));
  return true;
}

bool MapiSync::ConnectFolders(ContactContext& context) {
  MapiFolder& root = context.GetRootNode();
  const Directory& state = context.GetStateDirectory();
  root.Initialize(true, Directory(state, AnsiStr("ds")), Directory(state, AnsiStr("dc")), Directory(state, AnsiStr("uc")),
                  Directory(state, AnsiStr("us")));
  IDispatch* rootFolder = nullptr;
  if (!AccessFolderNode(context, root, rootFolder)) return false;
  root.Connect(window_, rootFolder, trashStoreId_, trashEntryId_);
  std::vector<MapiFolder>& table = context.GetFolderTable();
  size_t taken = table.size();
  QivGuiBase::Store<AnsiStr> names;
  AnsiStr error;
  if (root.dc.GetContent(names, true, false)) {
    for (names.Reset(); names.ToNext();) {
      const AnsiStr name = QivGuiBase::GetPathTail(names.GetValue());
      if (taken == table.size()) table.emplace_back();
      MapiFolder& node = table[taken];
      node.Initialize(false, Directory(root.ds, name), Directory(root.dc, name), Directory(root.uc, name),
                      Directory(root.us, name));
      IDispatch* folder = nullptr;
      if (!AccessFolderNode(context, node, folder)) continue;
      node.Connect(window_, folder, trashStoreId_, trashEntryId_);
      if (folder != nullptr) folder->Release();
      ++taken;
    }
  } else {
    KroBase::HrFromSystem(error);
    if (!error.IsValid()) error = AnsiStr("the directory cannot be listed");
  }
  ShowError(error, "failed to read directory content");
  table.resize(taken);
  if (rootFolder != nullptr) rootFolder->Release();
  return true;
}

}  // namespace OxAddIn
