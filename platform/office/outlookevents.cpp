// Outlook's events in the stand-in: the objects that raise them by what they stand for, and what a
// user does in Outlook's window that raises them (adding, dragging, deleting, pasting).
#include <algorithm>

#include "office/hoststate.h"
#include "plat/variant.h"

namespace QivPlat::Office {

void OutlookRaiserUp(HostsState* hosts, const std::string& key, Kit::Object* object) {
  hosts->outlookRaisers.emplace(key, object);
}

void OutlookRaiserDown(HostsState* hosts, const std::string& key, Kit::Object* object) {
  auto range = hosts->outlookRaisers.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == object) {
      hosts->outlookRaisers.erase(it);
      return;
    }
}

std::string OutlookKey(const char* what, LONG folder) { return std::string(what) + ":" + std::to_string(folder); }

bool OutlookRaise(HostsState* hosts, const std::string& key, DISPID dispid, std::vector<VARIANT*> arguments,
                  bool cancellable) {
  // The objects are held while they raise, since a sink may let go of the last other reference.
  std::vector<Kit::Object*> raisers;
  auto range = hosts->outlookRaisers.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    it->second->AddRef();
    raisers.push_back(it->second);
  }
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT cancelArgument;
  VariantInit(&cancelArgument);
  cancelArgument.vt = VT_BYREF | VT_BOOL;
  cancelArgument.pboolVal = &cancel;
  if (cancellable) arguments.push_back(&cancelArgument);
  for (Kit::Object* raiser : raisers) {
    raiser->FireAll(dispid, arguments);
    raiser->Release();
  }
  return cancellable && cancel != VARIANT_FALSE;
}

LONG Hosts::AddFolder(LONG parent, const std::u16string& name) {
  LONG number = 0;
  Run([&] {
    HostsState* hosts = state_.get();
    if (name.empty() || hosts->nextFolder > 0xFF) return;
    StoreFolder made;
    made.number = hosts->nextFolder++;
    made.parent = parent;
    made.name = name;
    made.type = 10;
    hosts->folders.push_back(made);
    number = made.number;
    VARIANT added;
    VariantInit(&added);
    added.vt = VT_DISPATCH;
    added.pdispVal = NewOutlookFolder(hosts, number);
    OutlookRaise(hosts, OutlookKey("folders", parent), 0xF001, {&added}, false);
    VariantClear(&added);
  });
  return number;
}

std::string Hosts::AddContact(LONG folder, const std::u16string& name, const std::u16string& hint,
                              const std::u16string& context) {
  std::string id;
  Run([&] {
    HostsState* hosts = state_.get();
    id = OutlookNewItem(hosts, folder, name, u"IPM.Contact");
    StoreItem* item = hosts->Item(id);
    if (!hint.empty()) item->texts[0x8051] = hint;
    if (!context.empty()) item->texts[0x8050] = context;
    VARIANT added;
    VariantInit(&added);
    added.vt = VT_DISPATCH;
    added.pdispVal = NewOutlookItem(hosts, id);
    OutlookRaise(hosts, OutlookKey("items", folder), 0xF001, {&added}, false);
    VariantClear(&added);
  });
  return id;
}

void Hosts::AttachToItem(const std::string& entryId, const std::u16string& name, const std::string& content) {
  Run([&] {
    HostsState* hosts = state_.get();
    StoreItem* item = hosts->Item(entryId);
    if (item == nullptr) return;
    StoreAttachment attachment{name, name, content, {}};
    attachment.mapi.reset(CreateMemoryMapiProp(), MapiObjectRelease());
    item->attachments.push_back(attachment);
    VARIANT added;
    VariantInit(&added);
    added.vt = VT_DISPATCH;
    added.pdispVal = NewOutlookAttachment(hosts, entryId, item->attachments.size() - 1);
    OutlookRaise(hosts, "item:" + entryId, 0xF00B, {&added}, false);
    VariantClear(&added);
  });
}

bool Hosts::UserMoveItem(const std::string& entryId, LONG folder) {
  HRESULT hr = E_FAIL;
  Run([&] { hr = OutlookMoveItem(state_.get(), entryId, folder); });
  return hr == S_OK;
}

bool Hosts::UserMoveFolder(LONG folder, LONG target) {
  HRESULT hr = E_FAIL;
  Run([&] { hr = OutlookMoveFolder(state_.get(), folder, target); });
  return hr == S_OK;
}

bool Hosts::UserPaste(const std::vector<std::string>& entryIds, LONG folder) {
  bool pasted = false;
  Run([&] {
    HostsState* hosts = state_.get();
    auto* content = new Kit::Collection(hosts->session, "Outlook.Selection", {}, 0x50, 0x51, [hosts, entryIds] {
      std::vector<IDispatch*> out;
      for (const std::string& id : entryIds)
        if (hosts->Item(id) != nullptr) out.push_back(NewOutlookItem(hosts, id));
      return out;
    });
    VARIANT clipboard, target;
    VariantInit(&clipboard);
    VariantInit(&target);
    clipboard.vt = VT_DISPATCH;
    clipboard.pdispVal = content;
    target.vt = VT_DISPATCH;
    target.pdispVal = NewOutlookFolder(hosts, folder);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT cancelArgument;
    VariantInit(&cancelArgument);
    cancelArgument.vt = VT_BYREF | VT_BOOL;
    cancelArgument.pboolVal = &cancel;
    Kit::Object* explorer = hosts->outlookSources[1];
    if (explorer != nullptr) {
      explorer->AddRef();
      explorer->FireAll(0xFA10, {&clipboard, &target, &cancelArgument});
      explorer->Release();
    }
    VariantClear(&clipboard);
    VariantClear(&target);
    if (cancel != VARIANT_FALSE) return;
    pasted = true;
    for (const std::string& id : entryIds)
      if (OutlookCopyItem(hosts, id, folder).empty()) pasted = false;
  });
  return pasted;
}

LONG Hosts::FolderOf(const std::string& entryId) const {
  LONG folder = -1;
  const_cast<Hosts*>(this)->Run([&] {
    const StoreItem* item = state_->Item(entryId);
    if (item != nullptr && !item->deleted) folder = item->folder;
  });
  return folder;
}

bool Hosts::UserRenameFolder(LONG folder, const std::u16string& name) {
  bool renamed = false;
  Run([&] { renamed = !name.empty() && OutlookRenameFolder(state_.get(), folder, name); });
  return renamed;
}

std::u16string Hosts::NameOf(LONG folder, bool* addressBook, std::u16string* addressBookName) const {
  std::u16string name;
  const_cast<Hosts*>(this)->Run([&] {
    for (const StoreFolder& f : state_->folders) {
      if (f.number != folder || f.deleted) continue;
      name = f.name;
      if (addressBook != nullptr) *addressBook = f.addressBook;
      if (addressBookName != nullptr) *addressBookName = f.addressBookName;
    }
  });
  return name;
}

LONG Hosts::ParentOf(LONG folder) const {
  LONG parent = -1;
  const_cast<Hosts*>(this)->Run([&] {
    for (const StoreFolder& f : state_->folders)
      if (f.number == folder && !f.deleted) parent = f.parent;
  });
  return parent;
}

}  // namespace QivPlat::Office
