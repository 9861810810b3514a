// The add-in server's Outlook node requests: folders and items made and deleted, the parts and
// property files of a context's items written into a directory, and an item's properties compared
// with or changed to wanted values.
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpoutlook/itemexport.h"
#include "qiv/etc/tp/source/tpoutlook/propmodify.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::ComAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr unsigned long kNodeLocale = LOCALE_USER_DEFAULT;

// One step of the node sequence: the call's message replaces the error text; true when it worked.
bool NodeStep(Invocation& call, AnsiStr& error) {
  call.Msg(error);
  return static_cast<long>(call) >= 0;
}

}  // namespace

void Server::CreateDocumentNode(IDispatch* parent, AnsiStr& error, bool item, const AnsiStr& text,
                                QivGuiBase::KVMap& keys, int32_t type) {
  error = "";
  keys.Clear();
  if (hostType_ != kHostOutlook || parent == nullptr) return;
  IDispatch* collection = nullptr;
  IDispatch* made = nullptr;
  {
    Invocation get(parent, item ? 12544 : 8451, item ? "Items" : "Folders", 0, false, kNodeLocale);
    get.Get(&collection);
    if (!NodeStep(get, error) || collection == nullptr) return;
  }
  {
    Invocation add(collection, 95, "Add", item ? 1 : 2, false, kNodeLocale);
    if (item) {
      if (text.GetLen() > 0) add.Arg(1, text);
    } else {
      add.Arg(1, text);
      if (type > 0) add.Arg(2, static_cast<long>(type));
    }
    add.Call().Res(&made);
    const bool added = NodeStep(add, error);
    collection->Release();
    if (!added || made == nullptr) {
      QivGuiBase::Drop(made);
      return;
    }
  }
  if (item) {
    Invocation save(made, 61512, "Save", 0, false, kNodeLocale);
    save.Call();
    if (NodeStep(save, error)) {
      AnsiStr entry;
      Invocation read(made, 61470, "EntryID", 0, false, kNodeLocale);
      read.Get(entry);
      if (NodeStep(read, error)) keys.Set("entryId", QivGuiBase::Val(entry));
    }
  } else {
    AnsiStr entry;
    Invocation read(made, 61470, "EntryID", 0, false, kNodeLocale);
    read.Get(entry);
    if (NodeStep(read, error)) {
      // Once the entry id is known the keys are set; a store id that could not be read stays empty.
      AnsiStr store;
      Invocation readStore(made, 12552, "StoreID", 0, false, kNodeLocale);
      readStore.Get(store);
      NodeStep(readStore, error);
      keys.Set("entryId", QivGuiBase::Val(entry));
      keys.Set("storeId", QivGuiBase::Val(store));
    }
  }
  made->Release();
}

void Server::RemoveDocumentNode(IDispatch* node, AnsiStr& error, bool item) {
  if (hostType_ != kHostOutlook || node == nullptr) return;
  error = "";
  Invocation remove(node, item ? 61514 : 61509, "Delete", 0, false, kNodeLocale);
  remove.Call();
  NodeStep(remove, error);
}

void Server::OutlookParts(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                          bool attachments, int32_t index, const char* definition, bool classic, IDispatch* cleanup) {
  if (hostType_ != kHostOutlook || context == nullptr) return;
  LONG status = S_FALSE;
  QivTP::OUTL_Items(status, error, context, target, recipients, attachments, index, definition, classic, cleanup,
                    nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Server::SaveDocumentPart(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                              bool attachments, int32_t index) {
  OutlookParts(context, error, target, recipients, attachments, index, "[]", true, nullptr);
}

void Server::SaveDocumentPart(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                              bool attachments, int32_t index, bool cleanup) {
  if (hostType_ != kHostOutlook || context == nullptr) return;
  IDispatch* folder = nullptr;
  if (cleanup) {
    // Outlook's deleted items: what the export copies there for its own work is cleared from there.
    AnsiStr ignored;
    GetSpecificDocumentNode(&folder, ignored, QivGuiBase::KVMap(), false, 3);
  }
  OutlookParts(context, error, target, recipients, attachments, index, "[]", true, folder);
  QivGuiBase::Drop(folder);
}

void Server::SavePropertyDefs(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                              bool attachments, int32_t index) {
  OutlookParts(context, error, target, recipients, attachments, index, nullptr, false, nullptr);
}

void Server::SavePropertyVals(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target, bool recipients,
                              bool attachments, int32_t index, const AnsiStr& definitions) {
  OutlookParts(context, error, target, recipients, attachments, index, definitions.GetStr(), false, nullptr);
}

unsigned Server::CompareNodeProperties(IDispatch* item, AnsiStr& error, const QivGuiBase::Directory& target, bool,
                                       const QivGuiBase::KVMap& wanted, QivGuiBase::KVMap& result) {
  if (hostType_ != kHostOutlook || item == nullptr) return 0;
  LONG status = S_FALSE;
  return QivTP::OUTL_ItemProperties(status, error, item, target, false, false, 1, wanted, &result);
}

unsigned Server::ModifyNodeProperties(IDispatch* item, AnsiStr& error, const QivGuiBase::Directory& target, bool,
                                      const QivGuiBase::KVMap& wanted) {
  if (hostType_ != kHostOutlook || item == nullptr) return 0;
  LONG status = S_FALSE;
  return QivTP::OUTL_ItemProperties(status, error, item, target, false, false, 1, wanted, nullptr);
}

unsigned Server::ModifyProperties(IDispatch* context, AnsiStr& error, const QivGuiBase::Directory& target,
                                  bool recipients, bool attachments, int32_t index, const QivGuiBase::KVMap& wanted) {
  if (hostType_ != kHostOutlook || context == nullptr) return 0;
  LONG status = S_FALSE;
  return QivTP::OUTL_ModifyItems(status, error, context, target, recipients, attachments, index, wanted);
}

}  // namespace QivTP::ComAddIn
