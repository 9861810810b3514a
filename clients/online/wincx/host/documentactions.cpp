// The document actions sent to the Office add-in: see documentactions.h.
#include "clients/online/wincx/host/documentactions.h"

#include <cstring>

#include "clients/base/documents/activekeys.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/host/framewindow.h"
#include "clients/online/wincx/host/workfolders.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {
namespace {

using KroBase::ActionType;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::FmtArgs;
using QivGuiBase::Registry;

// Runs the page's calls on the document its window was opened for. RunDocumentCall picks a handler
// by name; the handlers here read the source from the window's registry key and start an action
// text with it, and fields that pass their checks are added before the text goes to the add-in.
// One result and one message are handed through these steps, and AssignExceptionInformation turns
// them into the call's answer. The registry key links one call to the next: a prepared import
// rewrites the source, so later calls act on the work file.
AnsiStr ReadDocumentSource(const Registry& key, HRESULT& result, AnsiStr& message) {
  return ReadRequiredRegistryValue(key, AnsiStr("source"), AnsiStr(""), result, message);
}

// The columns of an embed action after the source, one letter each: T text, R required text, N
// number, S size greater than 0, X text or, when empty, number.
const char* EmbedColumns(ActionType action) {
  // A letter's place in the string is the argument's index: in "RTNTT" argument 0 must be a text
  // that is not empty and argument 2 is a number. An action without a row gets no columns, so none
  // of its arguments is read.
  switch (action) {
    case KroBase::kOX_EmbedShape: return "RNNNT";
    case KroBase::kOX_EmbedPlain: return "TTNTTNXT";
    case KroBase::kOX_EmbedFormatted: return "TRNTTNXT";
    case KroBase::kOX_EmbedBinary: return "TRSTTNXT";
    case KroBase::kOX_LinkPlain:
    case KroBase::kOX_LinkFormatted: return "RTNTT";
    case KroBase::kOX_AttachBinary: return "RRSTT";
    default: return "";
  }
}

// The Office document saved as a copy into a new work file, which becomes the window's source.
HRESULT SaveIntoWorkFile(const DocumentCall& call, const AnsiStr& source, const AnsiStr& kind, AnsiStr& message) {
  const Registry& key = call.windowKey;
  // 1
  const VARIANT* named = FirstDocumentArgument(call.params);
  // The name is taken from the page's argument, else from the source's basename, else it is
  // "work", so CreateWorkFile is not given an empty one.
  AnsiStr name = named != nullptr ? AnsiStr(QivGuiBase::GetTextFromValue(named)) : AnsiStr("");
  if (name.GetLen() == 0) name = QivGuiBase::GetPathBasename(source);
  if (name.GetLen() == 0) name = "work";
  // 2
  HRESULT result = S_OK;
  const AnsiStr url = ReadRequiredRegistryValue(key, AnsiStr("url"), AnsiStr(""), result, message);
  const AnsiStr user = ReadRequiredRegistryValue(key, AnsiStr("context"), AnsiStr("UserId"), result, message);
  // Both reads report into the same result, which is checked before a file is made, so a failure
  // here leaves nothing to remove.
  if (FAILED(result)) return result;
  // 3
  AnsiStr path;
  const QivGuiBase::UriReference domain(KroBase::DomainHrefFromUri(QivGuiBase::UriReference(url)));
  result = KroBase::CreateWorkFile(message, path, name, kind, domain, user);
  if (FAILED(result)) return result;
  message.Clear();
  // 4
  ActionText text(source);
  // The action carries two paths: the document as it is known now, then the file to save the copy
  // into.
  text.Add(path);
  SendOfficeAction(KroBase::kOX_SaveDocument, text);
  // 5: the empty file made for the name is no saved document
  const File work(path);
  if (!work.Exists() || work.GetSize() <= 0) {
    // The placeholder is removed before the failure is reported, and the source key is still
    // unwritten, so the window stays on its former document.
    work.Remove(true);
    message = FmtArgs("unable to write [%s]", path.GetStr());
    return E_FAIL;
  }
  // Written only once the file has content. The next call reads this path as its source, so a
  // second import saves from the first work file and takes its default name from there.
  key.Write(AnsiStr("source"), path);
  return AssignStringResult(message, call.result, path);
}

// The dropped Office document closed and moved into the rescue folder, shown there in Explorer.
HRESULT RescueDroppedDocument(const AnsiStr& source, AnsiStr& message) {
  // 1
  const Directory rescue = KroBase::GetRescueFolder();
  if (rescue.IsValid() && !rescue.ExistsAsDirectory()) rescue.Create(true, false);
  const File rescued = QivTP::CreateUniqueFileIn(rescue, QivGuiBase::GetPathBasename(source), source);
  // An empty name is how a failed creation shows. The system's error is taken before the message
  // is put together.
  if (rescued.GetName().GetLen() == 0) {
    const HRESULT result = KroBase::HrFromSystem();
    message = FmtArgs("unable to create file in [%s]: %s", rescue.GetName().GetStr(),
                      KroBase::GetCleanErrorMessage(result, 0).GetStr());
    return result;
  }
  // 2
  SendOfficeAction(KroBase::kOX_CloseDocument, ActionText(source));
  // 3
  if (File(source).Move(rescued, false)) {
    // 4
    const HRESULT result = OpenFolderAndSelect(rescued.GetName());
    // The document has already moved by now. A failure to show it is reported, but the move is not
    // undone, so the file stays in the rescue folder.
    if (FAILED(result)) {
      message = FmtArgs("unable to show [%s] in [%s]: %s", rescued.GetTail().GetStr(), rescue.GetName().GetStr(),
                        KroBase::GetCleanErrorMessage(result, 0).GetStr());
      return result;
    }
    Trace(kTraceInfo, FmtArgs("[UIHOST] running [%s]", source.GetStr()));
    Trace(kTraceInfo, FmtArgs("[UIHOST] dropped [%s]", rescued.GetName().GetStr()));
    return S_OK;
  }
  // 5
  const HRESULT result = KroBase::HrFromSystem();
  message = FmtArgs("unable to rescue [%s]: %s", source.GetStr(), KroBase::GetCleanErrorMessage(result, 0).GetStr());
  // Creating the unique name also made a file, which has to go when nothing was moved onto it. The
  // move's error is already held in result, so the outcome of this removal can't replace it; a
  // failure here is just traced.
  if (!rescued.Remove(true)) TraceError("[UIHOST] unable to remove rescue file");
  return result;
}

}  // namespace

HRESULT SendDocumentAction(const DocumentCall& call) {
  HRESULT result = S_OK;
  AnsiStr message;
  // 1
  const AnsiStr source = ReadDocumentSource(call.windowKey, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  ActionText text(source);
  ActionFields fields(text, call.params, result, message);
  // 2
  if ((call.flags & DISPATCH_PROPERTYPUT) != 0) {
    // An assigned value comes under DISPID_PROPERTYPUT, which is -3, and not under index 0. A
    // refusal counts from one and so names parameter -2.
    fields.Required(DISPID_PROPERTYPUT);
  } else {
    // The handler entry's argument count decides what is required, not what the page passed: with
    // a count of 2 and one argument given, index 1 is refused as parameter 2.
    for (unsigned n = 0; n < call.arguments; ++n) fields.Required(static_cast<DISPID>(n));
  }
  // 3
  if (fields.Ok()) SendOfficeAction(call.action, text);
  return AssignExceptionInformation(result, call.exception, source, message);
}

// Takes exactly three required texts and sends kOX_TrackDocument, whatever argument count or
// action the call carries.
HRESULT SendTrackAction(const DocumentCall& call) {
  HRESULT result = S_OK;
  AnsiStr message;
  const AnsiStr source = ReadDocumentSource(call.windowKey, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  ActionText text(source);
  ActionFields fields(text, call.params, result, message);
  for (DISPID n = 0; n < 3; ++n) fields.Required(n);
  if (fields.Ok()) SendOfficeAction(KroBase::kOX_TrackDocument, text);
  return AssignExceptionInformation(result, call.exception, source, message);
}

HRESULT SendEmbedAction(const DocumentCall& call) {
  HRESULT result = S_OK;
  AnsiStr message;
  const AnsiStr source = ReadDocumentSource(call.windowKey, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  ActionType action = call.action;
  // Without a format, formatted and binary content goes as plain. This has to come before
  // EmbedColumns, since both the checks and the code sent follow the action: a binary call with an
  // empty format, empty data and size 0 would fail the columns "TRS", but passes "TTN".
  if ((action == KroBase::kOX_EmbedFormatted || action == KroBase::kOX_EmbedBinary) &&
      DocumentTextArg(call.params, 0).GetLen() == 0)
    action = KroBase::kOX_EmbedPlain;
  ActionText text(source);
  ActionFields fields(text, call.params, result, message);
  const char* columns = EmbedColumns(action);
  // The columns set the number of fields, not the arguments given. Three arguments to a plain
  // embed still make eight fields, the optional ones filled with an empty text or 0.
  for (DISPID n = 0; columns[n] != 0; ++n) {
    switch (columns[n]) {
      case 'R': fields.Required(n); break;
      case 'N': fields.Number(n); break;
      case 'S': fields.Size(n); break;
      case 'X': fields.TextOrNumber(n); break;
      default: fields.Text(n); break;
    }
  }
  if (fields.Ok()) SendOfficeAction(action, text);
  return AssignExceptionInformation(result, call.exception, source, message);
}

HRESULT DocumentHasPendingUploads(const DocumentCall& call) {
  HRESULT result = S_OK;
  AnsiStr message;
  const AnsiStr source = ReadDocumentSource(call.windowKey, result, message);
  // Answered from the client's own records, with no action sent.
  if (!FAILED(result)) result = AssignBoolResult(message, call.result, RegDocumentHasPendingUploads(source));
  return AssignExceptionInformation(result, call.exception, source, message);
}

HRESULT InvokeRemoteDoc(const DocumentCall& call) {
  const Registry& key = call.windowKey;
  const ActionType action = call.action;
  HRESULT result = S_OK;
  AnsiStr message;
  AnsiStr kind;
  // A: an import's two steps go by the source's kind
  const bool importStep = action == KroBase::kOX_PrepareImportSelection || action == KroBase::kOX_ConcludeImportSelection;
  if (importStep) {
    kind = ReadRequiredRegistryValue(key, AnsiStr("source"), AnsiStr("type"), result, message);
    // The source is read here without being required, so the error can name it where it exists
    // even though its type is missing.
    if (FAILED(result))
      return AssignExceptionInformation(result, call.exception, ReadRegistryValue(key, AnsiStr("source"), AnsiStr("")),
                                        message);
    // These kinds keep their import in a working folder, so both steps are handed over whole and
    // ProcessImport reads the source itself.
    if (kind == "." || kind == "msg") return ProcessImport(call);
  }
  const AnsiStr source = ReadDocumentSource(key, result, message);
  if (FAILED(result)) return AssignExceptionInformation(result, call.exception, source, message);
  if (importStep && kind == "*") {
    const AnsiStr folder = ReadRequiredRegistryValue(key, AnsiStr("target"), AnsiStr(""), result, message);
    if (!FAILED(result)) {
      if (action == KroBase::kOX_PrepareImportSelection) {
        // Only the path of the "classic" folder below the target is given back; nothing is created
        // here.
        result = AssignStringResult(message, call.result, Directory(Directory(folder), AnsiStr("classic")).GetName());
      } else {
        RemoveImportTarget(key, folder);
      }
    }
    return AssignExceptionInformation(result, call.exception, source, message);
  }
  // B
  switch (action) {
    case KroBase::kOX_GetDocumentClean:
      // The add-in is not asked: the page always finds the document not clean.
      result = AssignBoolResult(message, call.result, false);
      break;
    case KroBase::kOX_SetDocumentClean: {
      const VARIANT* value = FirstDocumentArgument(call.params);
      // No conversion is tried: a text such as "yes" is refused, as is a missing value, and the
      // add-in hears nothing.
      if (value == nullptr || value->vt != VT_BOOL) {
        result = DISP_E_BADVARTYPE;
        message = "boolean assignment expected";
        break;
      }
      ActionText text(source);
      // VARIANT_TRUE is -1, so the value is compared with VARIANT_FALSE and sent as "1" or "0",
      // not printed as a number.
      text.Add(AnsiStr(value->boolVal != VARIANT_FALSE ? "1" : "0"));
      SendOfficeAction(action, text);
      break;
    }
    // The kind was filled above, because this action is an import step; by now it is none of ".",
    // "msg" and "*", and it goes to CreateWorkFile with the name.
    case KroBase::kOX_PrepareImportSelection: result = SaveIntoWorkFile(call, source, kind, message); break;
    case KroBase::kOX_ConcludeImportSelection: result = RescueDroppedDocument(source, message); break;
    // The remaining actions, such as save and close, need no field but the source.
    default: SendOfficeAction(action, ActionText(source)); break;
  }
  return AssignExceptionInformation(result, call.exception, source, message);
}

HRESULT RunDocumentCall(const DocumentCall& call) {
  struct Named {
    const char* name;
    HRESULT (*handler)(const DocumentCall&);
  };
  // Names are compared exactly, case included. A new handler can be reached only after it gets a
  // row here.
  static constexpr Named kHandlers[] = {
      {"SendDocumentAction", SendDocumentAction}, {"SendTrackAction", SendTrackAction},
      {"SendEmbedAction", SendEmbedAction},       {"InvokeRemoteDoc", InvokeRemoteDoc},
      {"DocumentHasPendingUploads", DocumentHasPendingUploads},
      {"ProcessImport", ProcessImport},           {"ReportProperties", ReportProperties},
      {"AssignContent", AssignContent},           {"ExportDocumentTree", ExportDocumentTree},
  };
  if (call.handler != nullptr)
    for (const Named& named : kHandlers)
      if (strcmp(named.name, call.handler) == 0) return named.handler(call);
  // Also the answer to a call without a handler name. It is returned bare, with no exception
  // information filled in.
  return E_NOTIMPL;
}

}  // namespace CX
