// The working-folder exchanges with the Office add-in: see workfolders.h.
#include "clients/online/wincx/host/workfolders.h"

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/host/framewindow.h"
#include "plat/storage.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/path.h"

namespace CX {
namespace {

using KroBase::ActionType;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::FmtArgs;
using QivGuiBase::Registry;

// Carries out the document calls that pass data through a folder. Each handler reads the window's
// source, gets a folder, builds an action text whose fields are positional, sends it, and reads
// the answer from a file whose name it derives from an index and a suffix. Imports share one
// folder across calls through the window key's "target", while the other handlers make a new one
// per call. Results must be read before the folder is removed, and removal goes through
// IsWorkingFolder, which accepts only direct children of the areas listed here. An area passed to
// MakeWorkingFolder must therefore also be in this list.
constexpr const char* kWorkingAreas[] = {"Import", "Report", "Export"};

// A new uniquely named folder in the data folder of the area (made when missing); a data folder that
// cannot be made fails with CreateNatDir's error.
HRESULT MakeWorkingFolder(const char* area, AnsiStr& folder, AnsiStr& message) {
  HRESULT result = S_OK;
  AnsiStr error;
  const Directory base = KroBase::CreateNatDir(AnsiStr(area), &result, &error);
  // An empty name counts as a failure even when the result reports success, and then becomes
  // E_FAIL. The folder argument is assigned only on full success.
  if (FAILED(result) || base.GetName().GetLen() == 0) {
    message = error;
    return FAILED(result) ? result : E_FAIL;
  }
  const Directory made = QivTP::CreateUniqueDirIn(base);
  if (made.GetName().GetLen() == 0) return KroBase::HrFromSystem(message);
  folder = made.GetName();
  return S_OK;
}

// The source every handler reads first.
AnsiStr ReadWorkingSource(const Registry& key, HRESULT& result, AnsiStr& message) {
  return ReadRequiredRegistryValue(key, AnsiStr("source"), AnsiStr(""), result, message);
}

// Absent, or given as omitted: a script's missing optional argument.
bool IsAbsentArgument(const VARIANT* value) {
  return value == nullptr || value->vt == VT_EMPTY || (value->vt == VT_ERROR && value->scode == DISP_E_PARAMNOTFOUND);
}

}  // namespace

HRESULT ReadResultFile(bool mustExist, AnsiStr& message, VARIANT* result, const AnsiStr& folder, long index,
                       const char* suffix) {
  // 1
  if (index < 0) return AssignStringResult(message, result, folder);
  // 2
  const AnsiStr name = FmtArgs("[%03ld]%s", index, suffix);
  // Index 7 with ".defs.json" gives "[007].defs.json". Three digits are a minimum width, so 1234
  // gives "[1234].defs.json".
  const KroBase::StrSource file(Directory(folder), name.GetStr(), mustExist);
  // 3
  if (file.error.GetLen() != 0) {
    // An optional file that cannot be read counts as an empty answer, and its read error is
    // dropped without touching the message.
    if (!mustExist) return AssignStringResult(message, result, AnsiStr(""));
    message = file.error;
    return STG_E_UNKNOWN;
  }
  // 4
  return AssignStringResult(message, result, file.text);
}

bool IsWorkingFolder(const AnsiStr& path) {
  // Both sides are normalised before comparing, so "Import/../Report" is judged as the data folder
  // "Report" itself. Its parent is not one of the areas, and it is refused.
  const AnsiStr full = QivGuiBase::NormalizePath(path, false);
  if (full.GetLen() == 0) return false;
  const AnsiStr parent = QivGuiBase::GetPathParent(full);
  if (parent.GetLen() == 0 || QivGuiBase::GetPathTail(full).GetLen() == 0) return false;
  bool below = false;
  for (const char* area : kWorkingAreas) {
    const AnsiStr data = QivGuiBase::NormalizePath(KroBase::GetNatDir(AnsiStr(area)).GetName(), false);
    // A data folder without a name is skipped, so it can never match.
    if (data.GetLen() != 0 && parent == data) below = true;
  }
  // A link in the folder's place would lead the removal elsewhere.
  return below && !Directory(full).ExistsAsSymLink();
}

void RemoveWorkingFolder(const AnsiStr& path) {
  if (path.GetLen() == 0) return;
  if (!IsWorkingFolder(path)) {
    Trace(kTraceInfo, FmtArgs("[UIHOST] left [%s]: no working folder", path.GetStr()));
    return;
  }
  const Directory folder(QivGuiBase::NormalizePath(path, false));
  // A folder that is already gone is fine. A failed removal is only traced, so cleaning up never
  // changes the result a handler returns.
  if (folder.ExistsAsDirectory() && !folder.Remove(true, true)) TraceError("[UIHOST] unable to remove working folder");
}

void RemoveImportTarget(const Registry& windowKey, const AnsiStr& target) {
  RemoveWorkingFolder(target);
  // The subkey goes even if the folder was left alone, so a later step does not pick up the same
  // path again. A window key without a path is not touched.
  if (windowKey.GetPath().GetLen() != 0 && windowKey.IsKey(AnsiStr("target"))) windowKey.RemoveKey(AnsiStr("target"));
}

HRESULT ProcessImport(const DocumentCall& call) {
  const Registry& key = call.windowKey;
  HRESULT result = S_OK;
  AnsiStr message;
  const AnsiStr source = ReadWorkingSource(key, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  const ActionType action = call.action;
  // Conclusions end an import and never make a folder. The module extractions below are complete
  // in a single call, so their folder is not remembered.
  const bool conclude = action == KroBase::kOX_ConcludeImportSelection || action == KroBase::kOX_ConcludeImportRecipients ||
                        action == KroBase::kOX_ConcludeImportAttachments;
  const bool modules = action == KroBase::kOX_ExtractPlain || action == KroBase::kOX_ExtractFormatted ||
                       action == KroBase::kOX_ExtractProtectable;
  // 1
  const AnsiStr target = ReadRegistryValue(key, AnsiStr("target"), AnsiStr(""));
  // The key's value and the folder in use are kept apart: the folder may be replaced by a new one,
  // while the original value decides at the end whether a conclusion has anything to remove.
  AnsiStr folder = target;
  // 2
  bool send = !conclude;
  if (action == KroBase::kOX_ConcludeImportAttachments) {
    const VARIANT* removing = FirstDocumentArgument(call.params);
    if (IsAbsentArgument(removing)) {
      Trace(kTraceInfo, "[UIHOST] default conclusion (attachments will not be removed)");
    } else if (removing->vt == VT_BOOL) {
      send = removing->boolVal != VARIANT_FALSE;
      Trace(kTraceInfo, send ? "[UIHOST] removing attachments" : "[UIHOST] keeping attachments");
    } else {
      result = DISP_E_BADVARTYPE;
      message = "parameter has to be boolean";
    }
  } else if (!conclude && (folder.GetLen() == 0 || !Directory(folder).ExistsAsDirectory())) {
    // Reached when no folder is remembered or the remembered one has vanished. Clearing it first
    // means that a failed creation leaves an empty path, so the cleanup drops only the subkey.
    folder.Clear();
    result = MakeWorkingFolder("Import", folder, message);
  }
  // 3
  const bool numbered = DocumentArgument(call.params, 0) != nullptr;
  // Without a first argument the index is -1, which makes ReadResultFile answer the folder's path.
  // A given 0 is a real index and reads "[000]".
  const long index = numbered ? DocumentNumberArg(call.params, 0) : -1;
  if (!FAILED(result) && send) {
    ActionText text(source);
    text.Add(folder);
    text.AddNumber(index);
    text.Add(DocumentTextArg(call.params, 1));
    // The value "decryption" lies under the same "target" subkey that holds the folder, so it has
    // to be read before that subkey is removed.
    text.Add(ReadRegistryValue(key, AnsiStr("target"), AnsiStr("decryption")));
    SendOfficeAction(action, text);
  }
  // 4
  if (!FAILED(result)) {
    switch (action) {
      case KroBase::kOX_BeforeImportSelection:
      case KroBase::kOX_BeforeImportRecipient:
      case KroBase::kOX_BeforeImportAttachment:
        result = ReadResultFile(true, message, call.result, folder, index,
                                DocumentArgument(call.params, 1) == nullptr ? ".defs.json" : ".vals.json");
        break;
      case KroBase::kOX_PrepareImportSelection:
      case KroBase::kOX_PrepareImportRecipient:
      case KroBase::kOX_PrepareImportAttachment: {
        const Directory classic(Directory(folder), AnsiStr("classic"));
        // The subfolder "classic" is the sign of success. Without it the call fails, and the text
        // of "errors.txt" becomes the message, which is empty if that file cannot be read.
        if (classic.ExistsAsDirectory()) {
          result = AssignStringResult(message, call.result, classic.GetName());
        } else {
          result = E_ACCESSDENIED;
          const KroBase::StrSource errors(Directory(folder), "errors.txt", false);
          message = errors.text;
        }
        break;
      }
      case KroBase::kOX_ExtractLinkedObjects:
      case KroBase::kOX_ExtractPlain:
      case KroBase::kOX_ExtractFormatted:
      case KroBase::kOX_ExtractProtectable:
        result = ReadResultFile(true, message, call.result, folder, 0, ".wsids.json");
        break;
      default: break;
    }
  }
  // 5
  if (!FAILED(result) && !modules && !conclude) key.Write(AnsiStr("target"), folder);
  // 6
  if (FAILED(result) || (conclude && target.GetLen() != 0) || modules) RemoveImportTarget(key, folder);
  return AssignExceptionInformation(result, call.exception, source, message);
}

HRESULT ReportProperties(const DocumentCall& call) {
  HRESULT result = S_OK;
  AnsiStr message;
  const AnsiStr source = ReadWorkingSource(call.windowKey, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  // 1
  AnsiStr folder;
  result = MakeWorkingFolder("Report", folder, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  // 2
  ActionText text(source);
  text.Add(folder);
  ActionFields fields(text, call.params, result, message);
  fields.Required(0);
  fields.Number(1);
  bool keep = false;
  // A refused argument skips both the sending and the reading. Its error is already in result and
  // message, and the new folder is still removed below.
  if (fields.Ok()) {
    SendOfficeAction(call.action, text);
    // 3
    const long index = DocumentNumberArg(call.params, 1);
    result = ReadResultFile(false, message, call.result, folder, index, ".errors.json");
    // With a negative index the page receives the folder's path and needs the folder afterwards.
    // In all other cases the text has been copied into the answer and the folder can go.
    keep = index < 0 && !FAILED(result);
  }
  // 4
  if (!keep) RemoveWorkingFolder(folder);
  return AssignExceptionInformation(result, call.exception, source, message);
}

HRESULT AssignContent(const DocumentCall& call) {
  HRESULT result = S_OK;
  AnsiStr message;
  const AnsiStr source = ReadWorkingSource(call.windowKey, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  // 1
  AnsiStr folder;
  result = MakeWorkingFolder("Import", folder, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  // 2
  ActionType action = call.action;
  const DISPPARAMS* params = call.params;
  // Without a format text, formatted and binary content is handled as plain. This happens before
  // the fields are checked, so the third argument becomes optional and the size check no longer
  // applies.
  if ((action == KroBase::kOX_AssignFormatted || action == KroBase::kOX_AssignBinary) &&
      DocumentTextArg(params, 1).GetLen() == 0)
    action = KroBase::kOX_AssignPlain;
  ActionText text(source);
  text.Add(folder);
  ActionFields fields(text, params, result, message);
  switch (action) {
    case KroBase::kOX_ExtractTop:
      fields.Number(0);
      fields.Number(1);
      break;
    case KroBase::kOX_ExtractNested:
      fields.Required(0);
      break;
    case KroBase::kOX_AssignState: {
      fields.Required(0);
      const AnsiStr second = DocumentTextArg(params, 1);
      // An empty second text is replaced by the fifth, which is also sent in its own place: "a",
      // "", "c", 4, "e" goes out as "a", "e", "c", "4", "e".
      if (fields.Ok()) text.Add(second.GetLen() != 0 ? second : DocumentTextArg(params, 4));
      fields.Text(2);
      fields.Number(3);
      fields.Text(4);
      break;
    }
    default:  // the three assignments: plain, formatted and binary
      fields.Required(0);
      fields.Text(1);
      if (action == KroBase::kOX_AssignPlain) fields.Text(2);
      else fields.Required(2);
      if (action == KroBase::kOX_AssignBinary) fields.Size(3);
      else fields.Number(3);
      fields.Text(4);
      break;
  }
  if (fields.Ok()) {
    // 3
    SendOfficeAction(action, text);
    // 4
    result = ReadResultFile(true, message, call.result, folder, 0, ".wsids.json");
  }
  // 5
  RemoveWorkingFolder(folder);
  return AssignExceptionInformation(result, call.exception, source, message);
}

HRESULT ExportDocumentTree(const DocumentCall& call) {
  HRESULT result = S_OK;
  AnsiStr message;
  const AnsiStr source = ReadWorkingSource(call.windowKey, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  const ActionType action = call.action;
  const bool create = action == KroBase::kOX_DocumentTreeCreateNode || action == KroBase::kOX_DocumentTreeCreateLeaf;
  const bool modify = action == KroBase::kOX_DocumentTreeModifyNode || action == KroBase::kOX_DocumentTreeModifyLeaf;
  const bool remove = action == KroBase::kOX_DocumentTreeRemoveNode || action == KroBase::kOX_DocumentTreeRemoveLeaf;
  const bool connect = action == KroBase::kOX_DocumentTreeConnectNode;
  // 1
  AnsiStr folder;
  // A remove action makes no folder, but the empty path is still added to the text so that the
  // later fields keep their positions.
  if (!remove) {
    result = MakeWorkingFolder("Export", folder, message);
    if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  }
  // 2
  ActionText text(source);
  text.Add(folder);
  ActionFields fields(text, call.params, result, message);
  // Changing or removing needs an existing node in the first field. Creating and connecting may
  // leave it empty, and need the second one instead.
  if (modify || remove) fields.Required(0);
  else fields.Text(0);
  if (create || modify || connect) fields.Required(1);
  else fields.Text(1);
  if (create) fields.Number(2);
  if (fields.Ok()) {
    // 3
    SendOfficeAction(action, text, connect ? KroBase::GetMapiMoveClassName() : KroBase::GetOXClassName());
    // 4: the remove actions have no folder to read from
    if (folder.GetLen() == 0) result = AssignStringResult(message, call.result, AnsiStr(""));
    else result = ReadResultFile(false, message, call.result, folder, 0, create ? ".keys.json" : ".errors.json");
  }
  // 5
  if (FAILED(result) && modify) RemoveWorkingFolder(folder);
  return AssignExceptionInformation(result, call.exception, source, message);
}

}  // namespace CX
