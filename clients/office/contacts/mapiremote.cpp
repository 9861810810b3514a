// The remote pass: the server's folders and contacts that the desktop client's contact worker left in
// a context's ds directories are applied to Outlook (the namespace, root and address-book folders
// matched or made, renamed back, removed; contacts made, merged, removed), against a time budget per
// window message; the outcome of uploads; the context's namespace folder made and shown.
#include <cstring>

#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapisync.h"
#include "plat/clock.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

namespace {

constexpr DISPID kRemoteFolders = 0x2103;
constexpr DISPID kRemoteActiveExplorer = 0x111;
constexpr DISPID kRemoteCurrentFolder = 0x2101;
constexpr DISPID kRemoteDisplay = 0x3104;
constexpr char kRemoteFolderState[] = "this.folder";
constexpr char kRemoteFolderGone[] = "gone.folder";
constexpr DWORD kRemoteBudgetMs = 500;

// The call's message, else its result code.
AnsiStr RemoteCallError(QivGuiBase::Invocation& call) {
  AnsiStr error;
  call.Msg(error);
  if (!error.IsValid()) error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(static_cast<long>(call)));
  return error;
}

IDispatch* RemoteFoldersOf(IDispatch* folder, AnsiStr& error) {
  IDispatch* folders = nullptr;
  QivGuiBase::Invocation get(folder, kRemoteFolders, "Folders", 0, true, LOCALE_USER_DEFAULT);
  get.Get(&folders);
  if (static_cast<long>(get) < 0 || folders == nullptr) {
    if (!error.IsValid()) error = static_cast<long>(get) < 0 ? RemoteCallError(get) : AnsiStr("no folder list");
    if (folders != nullptr) folders->Release();
    return nullptr;
  }
  return folders;
}

// The directory gone with all it holds; a failure is traced with its path.
void RemoteDropDirectory(const Directory& dir) {
  if (!dir.ExistsAsDirectory() || dir.Remove(true, true)) return;
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__,
                              QivGuiBase::FmtArgs("|SYMA|           |%s|", dir.GetName().GetStr()).GetStr());
}

// The error of the first failing step stands.
void RemoteKeepFirst(AnsiStr& error, const AnsiStr& failure) {
  if (!error.IsValid()) error = failure.IsValid() ? failure : AnsiStr("failed");
}

}  // namespace

bool MapiSync::ProcessDownload(ContactContext& context) {
  context.RemoteEnter();
  NodeCount created, removed, modified;
  bool stopped = false;
  AnsiStr error;
  const AnsiStr& name = context.GetName();
  IDispatch* root = nullptr;
  IDispatch* contacts = nullptr;
  if (GetSpecificDocumentNode(&contacts, error, KVMap(), false, 10) && contacts != nullptr) {
    IDispatch* folders = RemoteFoldersOf(contacts, error);
    if (folders != nullptr) {
      IDispatch* space = nullptr;
      MatchOrCreate(name, folders, space, false, 6);
      if (space != nullptr) {
        ProcessRemoteFolderModifications(name, context.GetRootNode(), created, removed, modified, space, root);
        space->Release();
      }
      folders->Release();
    }
    contacts->Release();
  }
  if (root != nullptr) {
    std::vector<MapiFolder>& table = context.GetFolderTable();
    size_t kept = table.size();
    std::vector<MapiDirEntry> entries;
    AnsiStr listError;
    ReadDirectory(listError, context.GetRootNode().ds, entries);
    ShowError(listError, "unable to read download state directory");
    for (const MapiDirEntry& entry : entries) {
      if (stopped) break;
      if (!entry.directory) continue;
      unsigned index = 0;
      context.GetFolder(entry.name, index);
      MapiFolder& node = context.GetFolderTable()[index];
      IDispatch* folder = nullptr;
      ProcessRemoteFolderModifications(name, node, created, removed, modified, root, folder);
      if (folder == nullptr) continue;
      // The table's lookup cleared the node's identity; the local pass finds its changes by it.
      node.identity.Initialize(folder);
      if (context.GetShowFolder()) {
        context.SetShowFolder(false);
        ShowFolder(folder);
      }
      ProcessRemoteLeafModifications(name, node, created, removed, modified, folder, stopped);
      folder->Release();
      if (index == kept) ++kept;
    }
    table.resize(kept);
    root->Release();
  }
  ShowError(error, "process remote modifications");
  context.RemoteLeave(created, removed, modified, stopped);
  if (stopped) return false;
  return ProcessRaceCheck(context);
}

void MapiSync::ShowFolder(IDispatch* folder) {
  AnsiStr error;
  IDispatch* explorer = nullptr;
  QivGuiBase::Invocation active(GetApplication(), kRemoteActiveExplorer, "ActiveExplorer", 0, true, LOCALE_USER_DEFAULT);
  active.Get(&explorer);
  if (explorer != nullptr) {
    QivGuiBase::Invocation put(explorer, kRemoteCurrentFolder, "CurrentFolder", 1, true, LOCALE_USER_DEFAULT);
    put.Arg(1, folder).Invoke(DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
    if (static_cast<long>(put) < 0) error = RemoteCallError(put);
    explorer->Release();
  } else {
    QivGuiBase::Invocation display(folder, kRemoteDisplay, "Display", 0, true, LOCALE_USER_DEFAULT);
    if (static_cast<long>(display.Call()) < 0) error = RemoteCallError(display);
  }
  ShowError(error, "failed to display folder UI");
}

void MapiSync::ProcessRemoteFolderModifications(const AnsiStr& contextName, MapiFolder& node, NodeCount& created,
                                                NodeCount& removed, NodeCount& modified, IDispatch* parent,
                                                IDispatch*& folder) {
  folder = nullptr;
  AnsiStr error;
  const File gone(node.ds, AnsiStr(kRemoteFolderGone));
  if (gone.Exists()) {
    KVMap record;
    if (ReadStateDic(error, node.ds, AnsiStr(kRemoteFolderGone), record, true).GetName().IsValid()) {
      if (node.folderSink != nullptr) node.folderSink->folderRemovalRunning = true;
      IDispatch* doomed = nullptr;
      if (GetSpecificDocumentNode(&doomed, error, record, false, 0) && doomed != nullptr) {
        RemoveDocumentNode(doomed, error, false);
        if (!error.IsValid()) ++removed.folders;
        doomed->Release();
      } else if (!error.IsValid()) {
        error = AnsiStr("no folder of these ids");
      }
      if (node.folderSink != nullptr) node.folderSink->folderRemovalRunning = false;
      ForgetState(gone, "ds");
    }
    if (!error.IsValid()) {
      if (node.ds.ExistsAsDirectory()) {
        const File state(node.ds, AnsiStr(kRemoteFolderState));
        if (state.Exists()) ForgetState(state, "ds");
        RemoteDropDirectory(node.ds);
      }
      RemoteDropDirectory(node.dc);
    }
    ShowError(error, "unable to apply remote folder updates");
    return;
  }
  if (File(node.ds, AnsiStr(kRemoteFolderState)).Exists()) {
    KVMap state;
    if (ReadStateDic(error, node.ds, AnsiStr(kRemoteFolderState), state, true).GetName().IsValid()) {
      if (MapiFolder::IsKnownNode(node, AnsiStr(kRemoteFolderState))) {
        KVMap known;
        if (ReadStateDic(error, node.dc, AnsiStr(kRemoteFolderState), known, true).GetName().IsValid()) {
          if (GetSpecificDocumentNode(&folder, error, known, false, 0) && folder != nullptr) {
            CopyNodeKeys(state, known);
            if (MergeFolderNodeModifications(error, contextName, node, AnsiStr(kRemoteFolderState), known, folder) == 1)
              ++modified.folders;
          } else {
            folder = nullptr;
            if (!error.IsValid()) error = AnsiStr("no folder of these ids");
          }
        }
      } else {
        MatchNode(state, parent, folder, false);
        if (folder != nullptr) {
          ++created.folders;
          MergeFolderNodeModifications(error, contextName, node, AnsiStr(kRemoteFolderState), state, folder);
          node.Connect(window_, folder, trashStoreId_, trashEntryId_);
        }
      }
    }
  }
  ShowError(error, "unable to apply remote folder updates");
}

int MapiSync::MergeFolderNodeModifications(AnsiStr& error, const AnsiStr&, MapiFolder& node, const AnsiStr& name,
                                           const KVMap& state, IDispatch* folder) {
  int renames = 0;
  if (AssignFolderName(state, folder, renames)) MapiFolder::KeepDic(error, node.dc, name, state);
  return renames;
}

void MapiSync::ProcessRemoteLeafModifications(const AnsiStr& contextName, MapiFolder& node, NodeCount& created,
                                              NodeCount& removed, NodeCount& modified, IDispatch* folder,
                                              bool& stopped) {
  AnsiStr listError;
  std::vector<MapiDirEntry> entries;
  const unsigned count = ReadDirectory(listError, node.ds, entries);
  unsigned taken = 0;
  for (const MapiDirEntry& entry : entries) {
    if (stopped) break;
    ++taken;
    if (entry.directory) continue;
    const bool meta = IsMetaEntry(entry.name), born = IsBornEntry(entry.name), gone = IsGoneEntry(entry.name);
    if (!meta && !born && !gone) continue;  // the merge reads and drops the others
    AnsiStr error;
    const char* step = nullptr;
    const File given(node.ds, entry.name);
    KVMap record;
    const bool read = ReadStateDic(error, node.ds, entry.name, record, true).GetName().IsValid();
    if (!read) step = "read ds";
    if (read && !gone) {
      if (MapiFolder::IsKnownNode(node, entry.name)) {
        KVMap known;
        IDispatch* contact = nullptr;
        if (!ReadStateDic(error, node.dc, entry.name, known, true).GetName().IsValid()) {
          step = "read dc";
        } else if (!GetSpecificDocumentNode(&contact, error, known, true, 0) || contact == nullptr) {
          step = "access leaf node";
          RemoteKeepFirst(error, AnsiStr("no contact of this entry id"));
          contact = nullptr;
        } else {
          CopyNodeKeys(record, known);
          if (MergeLeafNodeModifications(error, contextName, node, entry.name, known, contact, born) != 0)
            ++modified.leaves;
          contact->Release();
        }
      } else {
        IDispatch* contact = nullptr;
        MatchNode(record, folder, contact, true);
        if (contact != nullptr) {
          ++created.leaves;
          node.LeafCheckPending(true);
          MergeLeafNodeModifications(error, contextName, node, entry.name, record, contact, false);
          contact->Release();
        }
      }
      ForgetState(given, "ds");
    } else if (read) {
      bool keep = false;
      if (node.folderSink != nullptr) node.folderSink->leafRemovalRunning = true;
      IDispatch* contact = nullptr;
      if (!GetSpecificDocumentNode(&contact, error, record, true, 0) || contact == nullptr) {
        step = "access leaf node";
        RemoteKeepFirst(error, AnsiStr("no contact of this entry id"));
      } else {
        RemoveDocumentNode(contact, error, true);
        if (error.IsValid()) {
          // Kept with its agreed state, so that the next pass deletes the contact again.
          step = "remove leaf node";
          keep = true;
        } else {
          ++removed.leaves;
        }
        contact->Release();
      }
      if (node.folderSink != nullptr) node.folderSink->leafRemovalRunning = false;
      if (!keep) {
        ForgetState(given, "ds");
        const AnsiStr stem = EntryStem(entry.name);
        for (const char* kind : {".meta", ".mapi", ".png", ".jpg", ".gif", ".bmp"})
          MapiFolder::ForgetDcFile(node, stem + kind);
      }
    }
    if (gone && !read) {
      const AnsiStr stem = EntryStem(entry.name);
      for (const char* kind : {".meta", ".mapi", ".png", ".jpg", ".gif", ".bmp"}) MapiFolder::ForgetDcFile(node, stem + kind);
    }
    if (static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(messageStart_)) > kRemoteBudgetMs) {
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|yield      |at entry %u of %u|", taken, count));
      stopped = true;
    }
    if (step != nullptr) ShowError(error, KroBase::Annotate(AnsiStr("unable to ") + step, entry.name).GetStr());
    ShowError(error, entry.name.GetStr());
  }
  ShowError(listError, "unable to read download state directory");
}

void MapiSync::ProcessUpload(ContactContext& context) {
  AnsiStr message, error;
  std::vector<MapiDirEntry> entries;
  ReadDirectory(error, context.GetRootNode().us, entries);
  for (const MapiDirEntry& entry : entries) {
    if (!entry.directory) continue;
    unsigned index = 0;
    context.GetFolder(entry.name, index);
    ProcessRemoteUploads(context.GetFolderTable()[index], message);
  }
  context.UploadFinished(message);
  ShowError(message, "upload");
  ShowError(error, "process upload");
}

void MapiSync::ProcessRemoteUploads(const MapiFolder& node, AnsiStr& message) {
  AnsiStr listError;
  std::vector<MapiDirEntry> entries;
  ReadDirectory(listError, node.us, entries);
  for (const MapiDirEntry& entry : entries) {
    if (entry.directory || !IsHttpEntry(entry.name)) continue;
    if (!message.IsValid()) {
      AnsiStr error;
      KVMap result;
      if (ReadStateDic(error, node.us, entry.name, result, true).GetName().IsValid()) {
        const Val* text = result.GetPtr(AnsiStr("message"));
        if (text != nullptr && text->GetType() == QivGuiBase::VAL_STR) message = text->GetStr();
      }
      ShowError(error, "process upload error message");
    }
    ForgetState(File(node.us, entry.name), "us");
  }
  ShowError(listError, "process remote node uploads");
}

bool MapiSync::SyncRootFolder(ContactContext& context, bool quiet) {
  IDispatch* shown = nullptr;
  bool found = false;
  bool made = false;
  if (AccessFolderNode(context, context.GetRootNode(), shown) && shown != nullptr) {
    found = true;
  } else {
    shown = nullptr;
    AnsiStr error;
    IDispatch* contacts = nullptr;
    if (GetSpecificDocumentNode(&contacts, error, KVMap(), false, 10) && contacts != nullptr) {
      IDispatch* folders = RemoteFoldersOf(contacts, error);
      if (folders != nullptr) {
        IDispatch* space = nullptr;
        MatchOrCreate(context.GetName(), folders, space, false, 6);
        if (space != nullptr) {
          shown = contacts;
          contacts = nullptr;
          context.SetShowFolder(true);
          found = made = true;
          space->Release();
        }
        folders->Release();
      }
      if (contacts != nullptr) contacts->Release();
    }
    ShowError(error, "failed to create namespace root");
  }
  if (shown != nullptr) {
    if (!quiet || made) ShowFolder(shown);
    shown->Release();
  }
  return found;
}

}  // namespace OxAddIn
