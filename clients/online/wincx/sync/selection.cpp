// Showing server objects to the user: see selection.h.
#include "clients/online/wincx/sync/selection.h"

#include <cstring>

#include "plat/error.h"
#include "plat/shellapi.h"
#include "plat/shellitem.h"
#include "plat/winuser.h"

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/bulletinstore.h"
#include "clients/online/wincx/context/synccommands.h"
#include "qiv/etc/tp/source/tpmetadata/denotation.h"

namespace CX {
namespace {

// The folder part of a path, in the form the path came in (empty for a bare name).
AnsiStr ParentOf(const AnsiStr& path) {
  const char* text = path.GetStr();
  unsigned cut = path.GetLen();
  while (cut > 0 && text[cut - 1] != '/' && text[cut - 1] != '\\') --cut;
  if (cut == 0) return AnsiStr();
  // The root keeps its separator.
  return cut == 1 ? AnsiStr(text, 1) : AnsiStr(text, cut - 1);
}

}  // namespace

HRESULT OpenFolderAndSelectItems(const AnsiStr& folder, const std::vector<AnsiStr>& items) {
  PIDLIST_ABSOLUTE folderList = ILCreateFromPathW(QivGuiBase::WideStr(folder).GetStr());
  if (folderList == nullptr) return E_OUTOFMEMORY;
  std::vector<PIDLIST_ABSOLUTE> lists;
  std::vector<PCUITEMID_CHILD> children;
  lists.reserve(items.size());
  children.reserve(items.size());
  for (const AnsiStr& item : items) {
    // An item removed since it was listed has no list: the others are still shown.
    PIDLIST_ABSOLUTE list = ILCreateFromPathW(QivGuiBase::WideStr(item).GetStr());
    if (list == nullptr) continue;
    lists.push_back(list);
    children.push_back(ILFindLastID(list));
  }
  const HRESULT result = SHOpenFolderAndSelectItems(folderList, static_cast<UINT>(children.size()),
                                                    children.empty() ? nullptr : children.data(), 0);
  for (PIDLIST_ABSOLUTE list : lists) ILFree(list);
  ILFree(folderList);
  return result;
}


SelectionRequest SelectionRequest::FromWsidInfo(const AnsiStr& wsid, const AnsiStr& info) {
  SelectionRequest request;
  const char* text = info.GetStr();
  if (info.GetLen() > 1 && text[0] == 'F') {
    request.itemPath = AnsiStr(text + 1);
    request.folder = ParentOf(request.itemPath);
    request.wsid = wsid;
  } else if (info.GetLen() > 1 && text[0] == 'W') {
    request.container = AnsiStr(text + 1);
    request.wsid = wsid;
  } else {
    request.container = wsid;
  }
  return request;
}

SelectionEntry::SelectionEntry(const SelectionRequest& request)
    : folder(request.folder), container(request.container) {
  if (folder.GetLen() > 0 && request.itemPath.GetLen() > 0) explorerItems.push_back(request.itemPath);
  if (container.GetLen() > 0 && request.wsid.GetLen() > 0) webItems.push_back(request.wsid);
}

bool SelectionEntry::Accept(const SelectionRequest& request) {
  if (folder.GetLen() > 0 && request.itemPath.GetLen() > 0 &&
      QivGuiBase::DirectoryEntry::IsEqual(QivGuiBase::Directory(folder), QivGuiBase::Directory(request.folder))) {
    explorerItems.push_back(request.itemPath);
    return true;
  }
  if (container.GetLen() > 0 && request.wsid.GetLen() > 0 && container == request.container) {
    webItems.push_back(request.wsid);
    return true;
  }
  return false;
}

bool SelectionEntry::Show(const AnsiStr& domainHref) const {
  bool shown = false;
  if (folder.GetLen() > 0) {
    const HRESULT hr = explorerItems.empty() ? GetSelectionPeers().OpenFolderInExplorer(folder)
                                             : OpenFolderAndSelectItems(folder, explorerItems);
    shown = SUCCEEDED(hr);
  }
  if (container.GetLen() > 0 && !shown) {
    AnsiStr wsid(container);
    AnsiStr tail;
    KroBase::SplitWSID(wsid, tail);
    AnsiStr view;
    if (tail.GetLen() > 0) {
      const QivTP::ObjectDenotation denotation(tail.GetStr());
      if (denotation.length == tail.GetLen()) view = tail;
    }
    shown = SUCCEEDED(ShowWSID(domainHref, wsid, view, webItems));
  }
  return shown;
}

SelectionEntry SelectionEntry::FromObjectQuery(char kind, const AnsiStr& query, const AnsiStr& parent,
                                               const AnsiStr& location) {
  SelectionEntry entry;
  if (kind == 'F') {
    entry.folder = location;
  } else {
    entry.container = parent;
  }
  // A location that is no folder (any more): its file is the item, and its parent the folder.
  while (entry.folder.GetLen() > 0 && !QivGuiBase::Directory(entry.folder).Exists()) {
    if (QivGuiBase::File(entry.folder).Exists()) entry.explorerItems.assign(1, entry.folder);
    const AnsiStr up = ParentOf(entry.folder);
    if (up.GetLen() >= entry.folder.GetLen()) break;  // the top: no parent to go to
    entry.folder = up;
  }
  if (entry.container.GetLen() > 0) {
    unsigned taken = 0;
    const char* text = query.GetStr();
    const char* end = text + query.GetLen();
    while (text < end && taken < 512) {
      const char* semicolon = std::strchr(text, ';');
      const char* partEnd = semicolon != nullptr && semicolon < end ? semicolon : end;
      const AnsiStr part(text, static_cast<unsigned>(partEnd - text));
      entry.webItems.push_back(part);
      taken += part.GetLen();
      text = partEnd < end ? partEnd + 1 : end;
    }
  }
  return entry;
}

void SelectionList::Add(const SelectionRequest& request) {
  for (SelectionEntry& entry : entries_)
    if (entry.Accept(request)) return;
  entries_.emplace_back(request);
}

bool SelectionList::Show(const AnsiStr& domainHref) const {
  bool any = false;
  for (const SelectionEntry& entry : entries_)
    if (entry.Show(domainHref)) any = true;
  return any;
}

HRESULT ShowWSID(const AnsiStr& domainHref, const AnsiStr& wsid, const AnsiStr& view,
                 const std::vector<AnsiStr>& items) {
  const AnsiStr url = MakeShowWsidUrl(domainHref, wsid, view, items);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("ProcessLog: <SH> executing [%s]", url.GetStr()));
  return GetSelectionPeers().OpenInBrowser(url);
}

bool ResolveTasks(const QivGuiBase::Registry& key, const char* task, char kind, std::vector<AnsiStr>& wsids,
                  std::vector<AnsiStr>& names, bool consume) {
  wsids.clear();
  names.clear();
  const datetime now = DatedEntryNow();
  QivGuiBase::Registry objects(key);
  objects.Append(AnsiStr("objs"));
  const unsigned count = objects.GetKeyCount();
  std::vector<AnsiStr> subkeys;
  for (unsigned i = 0; i < count; ++i) subkeys.push_back(objects.GetKey(i));
  const AnsiStr name(task);
  for (const AnsiStr& subkey : subkeys) {
    QivGuiBase::Registry object(objects);
    object.Append(subkey);
    QivGuiBase::Registry tasks(object);
    tasks.Append(AnsiStr("tasks"));
    if (LookupDatedEntry(object, tasks, name, kind, &wsids, &names, now, consume) && !consume) break;
  }
  return !wsids.empty();
}

}  // namespace CX

#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/client/syncsystem.h"

namespace CX {

LRESULT QrnUserContext::SelectObjects(char kind) {
  const QivGuiBase::Registry key = KroBase::GetCXRegistry(workspace_.GetDomainHref(), user_);
  std::vector<AnsiStr> wsids, names;
  if (!ResolveTasks(key, "select", kind, wsids, names, true)) return 0;
  const AnsiStr& domainHref = workspace_.GetDomainHref();

  SelectionList queries;
  std::vector<AnsiStr> remaining;
  for (const AnsiStr& wsid : wsids) {
    if (wsid.GetLen() == 0 || wsid.GetStr()[0] != 'X') {
      remaining.push_back(wsid);
      continue;
    }
    QivGuiBase::Directory state = KroBase::GetCXDataDir(AnsiStr("sync"), workspace_.GetDomainHref(), user_);
    state.Append(wsid);
    AnsiStr query, parent, location;
    if (GetSelectionPeers().ReadObjectQuery(state.GetName(), query, parent, location))
      queries.AddEntry(SelectionEntry::FromObjectQuery(kind, query, parent, location));
  }
  if (queries.Show(domainHref)) return 1;

  Tyvo::TextStore asked, answers;
  for (const AnsiStr& wsid : remaining) asked.Append(wsid);
  if (syncEngine_ != nullptr) {
    static const uint32_t module = APMRegisterModule("Quendrix Zorel Client (Native Code)");
    Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
    transaction.Fire(module, 500, AnsiStr("WsidSelect"));
    syncEngine_->GetWsidInfo(&transaction, kind == 'W', false, asked, answers);
  }
  SelectionList list;
  const auto* node = answers.Get(1);
  for (const AnsiStr& wsid : remaining) {
    const AnsiStr info = node != nullptr ? node->value : AnsiStr();
    if (node != nullptr) node = node->next;
    list.Add(SelectionRequest::FromWsidInfo(wsid, info));
  }
  return list.Show(domainHref) ? 1 : 0;
}

}  // namespace CX
