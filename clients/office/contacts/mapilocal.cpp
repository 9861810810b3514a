// The local pass: what the sinks saw in Outlook since the last cycle becomes state files for the
// desktop client's contact worker (".born", ".gone", uc ".mapi" and photo files), a copy of a known
// contact is adopted or taken away again, and a renamed address book gets its name back.
#include <cstring>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/contacts/mapisync.h"
#include "qiv/etc/tp/source/tpoutlook/outlwindow.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace OxAddIn {

namespace {

// These ids are passed together with the member names "User2", "User3" and "Save" in
// ProcessLocalArrivals.
constexpr DISPID kLocalContext = 0x8050;
constexpr DISPID kLocalHint = 0x8051;
constexpr DISPID kLocalSave = 0xF048;
// Read from each subdirectory of the root's dc; its content identifies the address book to look
// up.
constexpr char kLocalFolderState[] = "this.folder";
// Looked for in the folder's dc after a contact was compared, and then moved to that contact's
// ".evt" file.
constexpr char kLocalErrorReport[] = "[000].errors.json";

void LocalWarn(const AnsiStr& text) { OxTraceFailure(text); }

// An event that isn't a dictionary becomes an empty one, so it fails later at its missing keys,
// with a message, and the loop goes on.
KVMap LocalDic(const Val& value) { return value.GetType() == QivGuiBase::VAL_DIC ? value.GetDic() : KVMap(); }

// The call's message, else its result code.
AnsiStr LocalCallError(QivGuiBase::Invocation& call) {
  // The cast goes through long to unsigned so that a negative result code prints as eight hex
  // digits: E_FAIL gives "0x80004005".
  AnsiStr error;
  call.Msg(error);
  if (!error.IsValid()) error = QivGuiBase::FmtArgs("0x%08X", static_cast<unsigned>(static_cast<long>(call)));
  return error;
}

// Sets one property of the item. On success the error is left untouched; on failure it holds the
// call's message or code, and the caller adds which step failed.
bool LocalPut(IDispatch* item, DISPID id, const char* member, const AnsiStr& text, AnsiStr& error) {
  QivGuiBase::Invocation put(item, id, member, 1, true, LOCALE_USER_DEFAULT);
  if (static_cast<long>(put.Put(text)) >= 0) return true;
  error = LocalCallError(put);
  return false;
}

}  // namespace

// Picks the changes whose parent is this folder. The result is cleared first, since
// ProcessLocalContext reuses one vector for all its folders.
void FilterChanges(const MapiFolder& folder, const std::vector<MapiChangeIdentity>& all,
                   std::vector<MapiChangeIdentity>& selected) {
  selected.clear();
  for (const MapiChangeIdentity& change : all)
    if (change.parent.IsEqual(folder.identity)) selected.push_back(change);
}

// Collects the changes of all item sinks once, then offers the same list to every context, whose
// folders pick out their own. The counters run over the whole pass.
void MapiSync::ProcessLocal() {
  std::vector<MapiChangeIdentity> changes;
  uint32_t visited = 0;
  // Empty slots are counted as visited too, so the first traced number is the length of the sink
  // list, not the number of live sinks.
  for (ContactSink* sink : itemSinks_) {
    ++visited;
    MapiChangeIdentity change;
    if (sink != nullptr && sink->TakeChange(change)) changes.push_back(change);
  }
  OxTrace(1, QivGuiBase::FmtArgs("|SYMA|*          |%8u|%u|load/change count|", visited,
                                 static_cast<unsigned>(changes.size())));
  LocalPassCounts counts;
  for (ContactContext& context : contexts_) ProcessLocalContext(context, changes, counts);
  if (counts.folderArrivals != 0)
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|+          |%8u|folder node arrival count|", counts.folderArrivals));
  if (counts.folderRepairs != 0)
    LocalWarn(QivGuiBase::FmtArgs("|SYMA|*          |%8u|folder node change undo count|", counts.folderRepairs));
  if (counts.leafArrivals != 0)
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|+          |%8u|leaf node arrival count|", counts.leafArrivals));
  if (counts.leafRemovals != 0)
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|~          |%8u|leaf node removal count|", counts.leafRemovals));
  if (counts.leafChanges != 0)
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|*          |%8u|leaf node change count|", counts.leafChanges));
  // Asked after every context is done, so the user sees at most one box per pass, however many
  // folder names were put back.
  if (counts.folderRepairs != 0) ComplainUnsupported(563, 564);
}

void MapiSync::ProcessLocalContext(ContactContext& context, const std::vector<MapiChangeIdentity>& changes,
                                   LocalPassCounts& counts) {
  // The counters are shared by all contexts, so entry and leave each get the running sum: 4 on
  // entry and 7 on leaving would mean three events handled here.
  context.LocalEnter(counts.Sum());
  MapiFolder& root = context.GetRootNode();
  // TakeEvents is called only below this check, so without the root's dc the list events of the
  // root and its address books are not fetched in this pass.
  if (root.dc.ExistsAsDirectory()) {
    MapiFolder::ListArrivals arrivals;
    MapiFolder::ListRemovals removals;
    bool listChanged = false;
    if (root.TakeEvents(arrivals, removals, listChanged))
      ProcessLocalFolder(context.GetName(), root, arrivals, removals, listChanged, {}, counts);
    std::vector<MapiChangeIdentity> selected;
    for (MapiFolder& folder : context.GetFolderTable()) {
      FilterChanges(folder, changes, selected);
      MapiFolder::ListArrivals bookArrivals;
      MapiFolder::ListRemovals bookRemovals;
      bool bookListChanged = false;
      // TakeEvents has to stand on the left: with the operands swapped, a folder with selected
      // changes would skip the call and its arrivals and removals would not be processed in this
      // pass.
      if (folder.TakeEvents(bookArrivals, bookRemovals, bookListChanged) || !selected.empty())
        ProcessLocalFolder(context.GetName(), folder, bookArrivals, bookRemovals, bookListChanged, selected, counts);
    }
  }
  context.LocalLeave(counts.Sum());
}

// Handles one folder's events in a fixed order: name repairs for the root or contact changes for
// an address book, then arrivals, then trashed and deleted contacts. An error in one entry is
// shown and the rest still run.
void MapiSync::ProcessLocalFolder(const AnsiStr& contextKey, const MapiFolder& folder,
                                  const MapiFolder::ListArrivals& arrivals, const MapiFolder::ListRemovals& removals,
                                  bool folderListChanged, const std::vector<MapiChangeIdentity>& changes,
                                  LocalPassCounts& counts) {
  const auto removalCount = static_cast<unsigned>(removals.trashed.size() + removals.deleted.size());
  if (!arrivals.folders.empty())
    OxTrace(2, QivGuiBase::FmtArgs("|SYMA|+          |%8u|folder node arrival processing|",
                                   static_cast<unsigned>(arrivals.folders.size())));
  if (folderListChanged) OxTrace(2, AnsiStr("|SYMA|*          |        |folder list change processing|"));
  if (!arrivals.leaves.empty())
    OxTrace(2, QivGuiBase::FmtArgs("|SYMA|+          |%8u|leaf node arrival processing|",
                                   static_cast<unsigned>(arrivals.leaves.size())));
  if (removalCount != 0)
    OxTrace(2, QivGuiBase::FmtArgs("|SYMA|~          |%8u|leaf node removal processing|", removalCount));
  if (!changes.empty())
    OxTrace(2, QivGuiBase::FmtArgs("|SYMA|*          |%8u|leaf node change processing|",
                                   static_cast<unsigned>(changes.size())));

  AnsiStr error;
  if (folder.parent) {
    // The list change is a bare flag that doesn't say which folder is meant, so every address book
    // recorded below the root's dc is checked.
    if (!arrivals.folders.empty() || folderListChanged) {
      std::vector<MapiDirEntry> entries;
      ReadDirectory(error, folder.dc, entries);
      ShowError(error, "failed to read directory");
      for (const MapiDirEntry& entry : entries) {
        if (!entry.directory) continue;
        KVMap state;
        const Directory below(folder.dc, entry.name);
        // The folder file is required here: a subdirectory without a readable one is reported and
        // passed over, and the walk continues.
        if (!ReadStateDic(error, below, AnsiStr(kLocalFolderState), state, true).GetName().IsValid()) {
          ShowError(error, "failed to repair folder node changes");
          continue;
        }
        IDispatch* book = nullptr;
        if (GetSpecificDocumentNode(&book, error, state, false, 0) && book != nullptr) {
          // Counts the names put back for this address book; a total above zero makes ProcessLocal
          // show its message.
          int repairs = 0;
          AssignFolderName(state, book, repairs);
          counts.folderRepairs += static_cast<uint32_t>(repairs);
          book->Release();
        }
        ShowError(error, "failed to repair folder node changes");
      }
    }
  } else {
    for (const MapiChangeIdentity& change : changes) {
      // All state files of a contact share this stem: the hint "abc" gives "abc-vcf", and so
      // "abc-vcf.meta" here.
      const AnsiStr stem = MakeStateKey(change.hint + ".vcf");
      const AnsiStr metaName = stem + ".meta";
      KVMap meta;
      if (ReadStateDic(error, folder.dc, metaName, meta, true).GetName().IsValid()) {
        // The change counts only if it came from the very item the record names. Another item with
        // the same hint, such as a copy, has a different entry id and is skipped without an error.
        const Val* recorded = meta.GetPtr(AnsiStr("entryId"));
        if (recorded != nullptr && recorded->GetType() == QivGuiBase::VAL_STR &&
            std::strcmp(recorded->GetStr().GetStr(), change.entryId.GetStr()) == 0) {
          IDispatch* item = nullptr;
          if (GetSpecificDocumentNode(&item, error, meta, true, 0) && item != nullptr) {
            counts.leafChanges += ProcessLocalLeafChanges(folder, stem, item, change.photoSeen);
            item->Release();
          }
        }
      }
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|*      tail|%s|", metaName.GetStr()));
      ShowError(error, metaName.GetStr());
    }
  }
  if (!arrivals.folders.empty()) counts.folderArrivals += ProcessLocalArrivals(contextKey, folder, arrivals.folders, false);
  if (!arrivals.leaves.empty()) counts.leafArrivals += ProcessLocalArrivals(contextKey, folder, arrivals.leaves, true);
  if (!removals.trashed.empty()) counts.leafRemovals += ProcessLocalRemovals(folder, removals.trashed);
  if (!removals.deleted.empty()) counts.leafRemovals += ProcessLocalRemovals(folder, removals.deleted);
}

// Gives each external contact a new identity and records it as ".born" for the contact worker.
// Returns how many got through all steps; one that fails is shown and left out of the count.
unsigned MapiSync::ProcessLocalArrivals(const AnsiStr& contextKey, const MapiFolder& folder,
                                        const std::vector<Val>& arrivals, bool leaf) {
  unsigned handled = 0;
  for (const Val& element : arrivals) {
    // A working copy, because the new hint is written into it before it is stored.
    KVMap arrival = LocalDic(element);
    AnsiStr error;
    IDispatch* object = nullptr;
    // Success with a null object is treated as a failure too, and gets a text of its own if the
    // call left none.
    if (!GetSpecificDocumentNode(&object, error, arrival, leaf, 0) || object == nullptr) {
      if (!error.IsValid()) error = AnsiStr("no object of these ids");
      ShowError(error, "unable to access arrival");
      continue;
    }
    // This check may already have removed the item as the loser of a collision; the reference held
    // here is released in either case.
    if (!IsExternalArrival(contextKey, folder, arrival, object, leaf)) {
      object->Release();
      continue;
    }
    // Contacts dropped directly into the root belong to no address book: they get no identity and
    // no state file.
    if (folder.parent) {
      OxTrace(1, AnsiStr("|SYMA|tolerate   |        |leaf node arrival at parent level|"));
      object->Release();
      continue;
    }
    // A fresh id is made even if the contact came with a hint, so a copy from another context
    // doesn't share its original's identity.
    GUID guid{};
    const HRESULT made = CoCreateGuid(&guid);
    AnsiStr id, stem, callError;
    if (FAILED(made)) {
      error = KroBase::Annotate(AnsiStr("Unable to create ID"), static_cast<int32_t>(made));
    } else {
      id = QivGuiBase::GUID2Str(guid, false);
      stem = MakeStateKey(id + ".vcf");
      // The order matters: context, id, Save, and only then the ".born" file. If a step fails the
      // later ones are skipped, so no record is written for an id that wasn't saved in Outlook.
      if (!LocalPut(object, kLocalContext, "User2", contextKey, callError)) {
        error = KroBase::Annotate(AnsiStr("Unable to assign ID namespace"), callError);
      } else if (!LocalPut(object, kLocalHint, "User3", id, callError)) {
        error = KroBase::Annotate(AnsiStr("Unable to assign ID value"), callError);
      } else {
        QivGuiBase::Invocation save(object, kLocalSave, "Save", 0, true, LOCALE_USER_DEFAULT);
        if (static_cast<long>(save.Call()) < 0) {
          error = KroBase::Annotate(AnsiStr("Unable to persist ID"), LocalCallError(save));
        } else {
          // Replaces a hint the arrival may have brought along, so the record names the id just
          // saved.
          arrival.Set(AnsiStr("hint"), Val(id));
          if (MapiFolder::KeepNew(error, folder.dc, stem, AnsiStr(".born"), arrival).GetName().IsValid())
            OxTrace(1, QivGuiBase::FmtArgs("|SYMA|keep     dc|%s%s|hint {%s}|", stem.GetStr(), ".born", id.GetStr()));
        }
      }
    }
    object->Release();
    if (error.IsValid()) {
      ShowError(error, "unable to process arrival");
      continue;
    }
    ++handled;
  }
  return handled;
}

// True means that the contact needs a new identity. False covers folders, contacts already known
// here and copies; a copy with the same hint is settled on the spot by adopting or removing it.
bool MapiSync::IsExternalArrival(const AnsiStr& contextKey, const MapiFolder& folder, const KVMap& arrival,
                                 IDispatch* item, bool leaf) {
  if (!leaf) return false;
  if (!arrival.Has(AnsiStr("hint"))) return true;
  AnsiStr error;
  const AnsiStr hint = GetMetaStr(error, arrival, "hint");
  AnsiStr cxError;
  const AnsiStr cx = GetMetaStr(cxError, arrival, "cx");
  // A hint from another context counts as external. Without a usable context text the contact is
  // treated as one of this context.
  if (cx.IsValid() && std::strcmp(cx.GetStr(), contextKey.GetStr()) != 0) return true;
  ShowError(error, "hint, but no context");
  // Read without GetMetaStr, because an arrival without an entry id is no error here; it merely
  // skips the collision check.
  const Val* given = arrival.GetPtr(AnsiStr("entryId"));
  const AnsiStr entryId = given != nullptr && given->GetType() == QivGuiBase::VAL_STR ? given->GetStr() : AnsiStr();
  if (entryId.IsValid()) {
    const AnsiStr stem = MakeStateKey(hint + ".vcf");
    const AnsiStr metaName = stem + ".meta";
    KVMap meta;
    // With no ".meta" for this hint there is nothing to compare against, so the arrival is traced
    // and left in place.
    if (!MapiFolder::IsKnownNode(folder, metaName)) {
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|tolerate   | !race! |{%s}|unknown|%s|", hint.GetStr(), entryId.GetStr()));
    } else if (ReadStateDic(error, folder.dc, metaName, meta, true).GetName().IsValid()) {
      const Val* known = meta.GetPtr(AnsiStr("entryId"));
      const AnsiStr recorded = known != nullptr && known->GetType() == QivGuiBase::VAL_STR ? known->GetStr() : AnsiStr();
      // The same entry id means that the recorded contact itself has arrived, and nothing needs
      // settling.
      if (recorded.IsValid() && std::strcmp(recorded.GetStr(), entryId.GetStr()) != 0) {
        // The lower entry id wins. With "00B2" recorded, an arriving "00A1" takes over the record,
        // while an arriving "00C3" is removed from Outlook. When the arrival wins, the contact
        // recorded before is not removed here.
        if (AnsiStr::Compare(entryId.GetStr(), recorded.GetStr()) <= 0) {
          meta.Set(AnsiStr("entryId"), Val(entryId));
          if (MapiFolder::KeepDic(error, folder.dc, metaName, meta).GetName().IsValid())
            OxTrace(1, QivGuiBase::FmtArgs("|SYMA|keep     dc| !race! |{%s}|winner|%s|", hint.GetStr(),
                                           entryId.GetStr()));
          ShowError(error, "unable to persist collision winner");
        } else {
          // Taken away again by contact sync itself: not a removal for the desktop client.
          const bool quiet = folder.folderSink != nullptr;
          if (quiet) folder.folderSink->leafRemovalRunning = true;
          RemoveDocumentNode(item, error, true);
          // Reset straight after the removal, whether it worked or not; a flag left set would go
          // on marking later removals as contact sync's own.
          if (quiet) folder.folderSink->leafRemovalRunning = false;
          if (!error.IsValid())
            OxTrace(1, QivGuiBase::FmtArgs("|SYMA|removed    | !race! |{%s}|looser|%s|", hint.GetStr(),
                                           entryId.GetStr()));
          ShowError(error, "unable to remove collision looser");
        }
      }
    }
  }
  ShowError(error, "unable to check race collision");
  return false;
}

// Writes the whole event as a ".gone" file into us, and returns how many were recorded. An event
// without a usable hint ends as an error and isn't counted.
unsigned MapiSync::ProcessLocalRemovals(const MapiFolder& folder, const std::vector<Val>& removals) {
  unsigned recorded = 0;
  for (const Val& element : removals) {
    const KVMap removal = LocalDic(element);
    AnsiStr error;
    const AnsiStr hint = GetMetaStr(error, removal, "hint");
    const AnsiStr stem = MakeStateKey(hint + ".vcf");
    // KeepNew doesn't replace a record still lying there: a second removal under the same stem
    // gets its own numbered file.
    if (MapiFolder::KeepNew(error, folder.us, stem, AnsiStr(".gone"), removal).GetName().IsValid())
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|keep     us|%s%s|hint {%s}|", stem.GetStr(), ".gone", hint.GetStr()));
    if (error.IsValid()) {
      ShowError(error, "unable to record deletion");
      continue;
    }
    ++recorded;
  }
  return recorded;
}

// Compares the item with the reference ".mapi" in dc and writes the differences under the same
// name into uc. Returns the number of differences, the photo included.
unsigned MapiSync::ProcessLocalLeafChanges(const MapiFolder& folder, const AnsiStr& stem, IDispatch* item,
                                           bool photoSeen) {
  const AnsiStr mapi = stem + ".mapi";
  AnsiStr error;
  KVMap reference;
  // Without the reference there is nothing to compare with, so a pending record in uc stays as it
  // is.
  if (!ReadStateDic(error, folder.dc, mapi, reference, true).GetName().IsValid()) {
    ShowError(error, "failed to process leaf changes");
    return 0;
  }
  KVMap changes;
  unsigned count = CompareNodeProperties(item, error, folder.dc, false, reference, changes);
  // The photo is looked at only after a comparison without errors.
  if (!error.IsValid()) count += ProcessLocalPhotoChanges(folder, stem, item, photoSeen);
  if (count > 0) {
    if (!changes.IsValid()) {
      // Only the photo changed: the record still names the property sets the desktop client reads.
      for (const char* key : {"propsets", "proplids"}) {
        const Val* value = reference.GetPtr(AnsiStr(key));
        // A key the reference lacks is still set, with an empty value. The dictionary must not
        // stay empty, because KeepDic writes nothing for an empty one and the photo change would
        // go unrecorded.
        changes.Set(AnsiStr(key), value != nullptr ? *value : Val());
      }
    }
    // Replacing an earlier pending record whole loses nothing: each comparison runs against dc, so
    // the new differences include the earlier ones that still hold.
    if (MapiFolder::KeepDic(error, folder.uc, mapi, changes).GetName().IsValid())
      OxTrace(1, QivGuiBase::FmtArgs("|SYMA|keep     uc|%s|", mapi.GetStr()));
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|           |modified properties|%u|", count));
  } else {
    // No difference is left, for instance after the user typed the old value back, so a record
    // from an earlier pass is dropped before it reports a change that no longer exists.
    const File pending(folder.uc, mapi);
    if (pending.Exists()) ForgetState(pending, "uc");
  }
  const File report(folder.dc, AnsiStr(kLocalErrorReport));
  if (report.Exists()) {
    // Keeping the report is optional: a failed move is not shown and doesn't alter the count.
    AnsiStr ignored;
    MapiFolder::KeepFile(ignored, folder.dc, stem + ".evt", report);
  }
  ShowError(error, "failed to process leaf changes");
  return count;
}

void MapiSync::ComplainUnsupported(unsigned mainText, unsigned contentText) {
  // While one box is open, a further call returns at once instead of stacking a second box on top.
  if (complaining_) return;
  complaining_ = true;
  HWND owner = nullptr;
  IDispatch* explorer = nullptr;
  if (GetActiveDocumentNode(&explorer, false) && explorer != nullptr) {
    // The explorer is needed just for its window handle and is released before the box opens.
    // Without an explorer the owner stays null.
    owner = QivTP::OUTL_GetWindowHandle(explorer);
    explorer->Release();
  }
  QivGuiGui::MessBox box(RegGetSuiteConfig(), CX::GetText(static_cast<int32_t>(mainText), AnsiStr()),
                         CX::GetText(static_cast<int32_t>(contentText), AnsiStr()), static_cast<QivGuiGui::StdMessBox>(0),
                         static_cast<QivGuiGui::StdIcon>(3));
  box.Show(owner);
  complaining_ = false;
}

}  // namespace OxAddIn
