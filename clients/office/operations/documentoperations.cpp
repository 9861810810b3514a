/*
 * Carries out a request on an office document, given as an operation code and a text of quoted
 * values. Run lets the tree operations look first, then takes the first value as the document's
 * path, gets the document and either acts on it or hands it to Operate. From there on all methods
 * share one Values cursor: each reads the current value and moves on with ToNext, so the order of
 * reading is the format of the request. Failures go into answer, which stays empty when there is
 * nothing to report. WsidFrom stands apart and turns an address into an object reference.
 */
#include "clients/office/operations/documentoperations.h"

#include "clients/base/documents/docentry.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/operations/dictargument.h"
#include "clients/office/operations/documentwork.h"
#include "clients/office/ribbon/activedocs.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/base/values/val.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using Server = QivTP::ComAddIn::Server;

constexpr const char* kOperationsRule =
    "--------------------------------------------------------------------------------------------";
// The flags the field write of a request passes to the store.
constexpr long kRequestFieldFlags = 521;

// A code without a name gives an empty text, so the trace lines can add it without a test.
AnsiStr OperationName(uint32_t code) {
  const char* name = KroBase::ActionName(static_cast<int32_t>(code));
  return AnsiStr(name != nullptr ? name : "");
}

// A request's number: 0 when the value does not read as one.
int32_t OperationLong(const AnsiStr& text) {
  // As unreadable text and a true 0 look alike, callers choose tests where 0 is harmless: a flag
  // is compared with 1, and a size of 20 or less takes its default.
  LONG value = 0;
  if (QivGuiBase::Str2Long(text.GetStr(), nullptr, &value, true, 10) != 0) return 0;
  return value;
}

int64_t OperationHyper(const AnsiStr& text) {
  int64_t value = 0;
  if (QivGuiBase::Str2Hyper(text.GetStr(), nullptr, &value, true, 20) != 0) return 0;
  return value;
}

AnsiStr OperationTypeName(const QivGuiBase::Val& value) { return AnsiStr(QivGuiBase::ValType2Str(value.GetType())); }

// An object where an array is due gives "JSON data: [VAL_DIC] seen, [VAL_VEC] expected".
AnsiStr WrongJsonKind(const QivGuiBase::Val& value, const char* expected) {
  AnsiStr text("JSON data: [");
  text += OperationTypeName(value);
  text += "] seen, [";
  text += expected;
  text += "] expected";
  return text;
}

// Fills the buffer from its end: for 305 it puts "5", "0", "3" before the closing null and returns
// from the "3" on. A 64-bit number has at most 20 digits, so 24 bytes suffice, and testing after
// the first digit makes 0 come out as "0".
AnsiStr OperationDecimal(uint64_t n) {
  char digits[24];
  unsigned at = sizeof digits;
  digits[--at] = 0;
  do {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  return AnsiStr(digits + at);
}

// A value of another type counts as empty text, so GetStr is asked only of a string.
AnsiStr FieldResultText(const QivGuiBase::KVMap& map, const char* name) {
  const QivGuiBase::Val value = map.Get(AnsiStr(name));
  return value.GetType() == QivGuiBase::VAL_STR ? value.GetStr() : AnsiStr();
}

// The sub-address filter: "*rest" matches a tail, anything else the whole text, both without case.
bool SubAddressMatches(const AnsiStr& subAddress, const AnsiStr& filter) {
  // With the filter "*_v2" the rest is 3 long, and "Part_V2" with its 7 characters is compared
  // from position 4, "_V2", which matches. The length test must come first, or a shorter
  // sub-address would put the pointer before its beginning.
  if (filter.GetStr()[0] == '*') {
    const unsigned rest = filter.GetLen() - 1;
    if (subAddress.GetLen() < rest) return false;
    return AnsiStr::IsEqual(subAddress.GetStr() + (subAddress.GetLen() - rest), filter.GetStr() + 1, true);
  }
  return subAddress.IsEqual(filter, true);
}

}  // namespace

bool DocumentOperationOf(OfficeExtension& addIn, uint32_t code, const AnsiStr& text, AnsiStr& answer) {
  return DocumentOperations::Run(addIn, code, text, answer);
}

// True means the request was taken up, not that it succeeded; a failure of the operation itself is
// told in answer. False comes back for a request without any value or without a document to work
// on.
bool DocumentOperations::Run(OfficeExtension& addIn, uint32_t code, const AnsiStr& request, AnsiStr& answer) {
  answer = AnsiStr();
  Values values(request, '"', '"', '\\');
  if (!values.ToNext()) return false;
  // When this declines, the line below reads the current value as the path. It therefore relies on
  // the cursor still standing on the first value.
  if (GetDocumentWork().TreeOperation(addIn, code, values, answer)) return true;

  const AnsiStr path = values.GetStrValue();
  const QivGuiBase::File file(path);
  IDispatch* document = nullptr;
  // Both the result and the pointer are tested, since a document may be handed over along with a
  // failure; that reference has to be released here too.
  if (!addIn.GetSpecificDocument(&document, file, path) || document == nullptr) {
    if (document != nullptr) document->Release();
    AnsiStr line("| OX |     ignore|");
    line += OperationName(code);
    line += "|no source|";
    line += path;
    line += "|";
    OxTrace(2, line);
    return false;
  }
  AnsiStr rule(kOperationsRule);
  rule += " ";
  rule += OperationName(code);
  OxTrace(2, rule);

  switch (code) {
    case KroBase::kOX_GetDocumentClean: break;
    case KroBase::kOX_SetDocumentClean:
      // Only the exact value "1" marks the document clean. Any other value, or none, touches it.
      if (values.ToNext() && values.GetStrValue().IsEqual(AnsiStr("1")))
        addIn.UnTouchDocument(document, answer);
      else
        addIn.TouchDocument(document, answer);
      break;
    case KroBase::kOX_SaveDocument:
      if (values.ToNext()) {
        const AnsiStr target = values.GetStrValue();
        addIn.SaveDocument(document, answer, target);
        // A text in answer means the save failed, and only then is the target file removed. The
        // caller keeps the message of the save, while a failed removal is only traced.
        if (answer.GetLen() != 0 && !QivGuiBase::File(target).Remove(false)) {
          AnsiStr line("| OX |           |");
          line += answer;
          line += "| removing [";
          line += target;
          line += "] failed as well";
          OxTrace(4, line);
        }
      } else {
        addIn.SaveDocument(document, answer, AnsiStr());
      }
      break;
    case KroBase::kOX_CloseDocument: addIn.CloseDocument(document, answer); break;
    default:
      // Each remaining operation needs at least one value after the path. The cursor already
      // stands on it when Operate starts, which is why the cases there read first and call ToNext
      // afterwards.
      if (!values.ToNext()) answer = "Missing parameters";
      else Operate(addIn, code, path, document, values, answer);
      break;
  }
  // Gives back the reference taken above for all operations, so a case of the switch must leave
  // with break; a return would keep the document alive.
  document->Release();
  return true;
}

// Expects the cursor on the first value after the path. The document is borrowed from Run and must
// not be released here. A code without a case leaves answer empty.
void DocumentOperations::Operate(OfficeExtension& addIn, uint32_t code, const AnsiStr& path, IDispatch* document,
                                 Values& values, AnsiStr& answer) {
  DocumentWork& work = GetDocumentWork();
  switch (code) {
    case KroBase::kOX_DocumentWriteLegacyFields: WriteLegacyFields(addIn, document, path, values, answer); return;
    case KroBase::kOX_DocumentWriteFields:
      // In another host than Word the request is passed over without a message.
      if (addIn.GetHostType() == Server::kHostWord) WriteFields(addIn, document, path, values.GetStrValue());
      return;
    case KroBase::kOX_SetDocumentCleanPoint: {
      // The entry is looked up by the file's name, and an empty key path stands for no entry.
      const QivGuiBase::Registry entry = CX::RegFindOwnerKeyOfFile(QivGuiBase::File(path).GetName());
      if (entry.GetPath().GetLen() == 0) {
        answer = "Not a locked object: [";
        answer += path;
        answer += "]";
        return;
      }
      // A record that did not reach the registry is no success: the desktop client would rely on it.
      if (!entry.Write(AnsiStr("ServerModifiedAt"), AnsiStr(), values.GetStrValue()))
        answer = QivGuiBase::GetErrorMessage(GetLastError());
      return;
    }
    case KroBase::kOX_TrackDocument: {
      // Address, lock token and a third value are all needed; if one is missing, nothing is
      // registered and answer stays empty. Each is stored before the next ToNext, because
      // GetStrValue follows the cursor.
      const AnsiStr address = values.GetStrValue();
      if (!values.ToNext()) return;
      const AnsiStr lockToken = values.GetStrValue();
      if (!values.ToNext()) return;
      RegisterToolTracking(addIn.GetRibbonModel(), QivGuiBase::File(path), address, lockToken, values.GetStrValue());
      return;
    }
    case KroBase::kOX_BeforeImportSelection:
    case KroBase::kOX_BeforeImportRecipient:
    case KroBase::kOX_BeforeImportAttachment:
    case KroBase::kOX_PrepareImportSelection:
    case KroBase::kOX_PrepareImportRecipient:
    case KroBase::kOX_PrepareImportAttachment:
    case KroBase::kOX_ModifyPropertiesSelection:
    case KroBase::kOX_ModifyPropertiesRecipient:
    case KroBase::kOX_ModifyPropertiesAttachment: Import(addIn, code, document, values, answer); return;
    case KroBase::kOX_ConcludeImportAttachments: addIn.RemoveAttachments(answer, document); return;
    case KroBase::kOX_ExtractLinkedObjects: {
      const QivGuiBase::Directory directory(values.GetStrValue());
      // If the directory already has its file of stored ids, the extraction is not repeated and
      // the request ends without a message.
      if (GetStoredWsidsFile(directory).Exists()) return;
      // The list argument of ImportExtractions is null here, so collecting has to come first: the
      // two steps are joined only through the shared work object and the add-in.
      work.CollectLinkedObjects(addIn, document);
      work.ImportExtractions(addIn, answer, nullptr, directory);
      return;
    }
    case KroBase::kOX_EmbedShape: EmbedShapeOperation(addIn, answer, document, values); return;
    case KroBase::kOX_EmbedPlain:
    case KroBase::kOX_EmbedFormatted:
      work.ProcessModuleEmbedText(addIn, answer, document, values, code == KroBase::kOX_EmbedPlain);
      return;
    case KroBase::kOX_EmbedBinary:
    case KroBase::kOX_AttachBinary:
      work.ProcessModuleEmbedBinary(addIn, answer, document, values, code == KroBase::kOX_AttachBinary);
      return;
    case KroBase::kOX_LinkPlain:
    case KroBase::kOX_LinkFormatted:
      addIn.LinkFragment(answer, document, values.GetStrValue(), code == KroBase::kOX_LinkPlain);
      return;
    case KroBase::kOX_ExtractPlain:
    case KroBase::kOX_ExtractFormatted:
    case KroBase::kOX_ExtractProtectable: {
      const QivGuiBase::Directory directory(values.GetStrValue());
      // A missing value counts as false. The flag matters only for the plain and formatted
      // extraction; kOX_ExtractProtectable reads it but passes it nowhere.
      const bool flag = values.ToNext() && OperationLong(values.GetStrValue()) == 1;
      if (code == KroBase::kOX_ExtractProtectable)
        work.ExtractModules(addIn, document);
      else
        work.ExtractLegacyModules(addIn, document, code == KroBase::kOX_ExtractPlain, flag);
      work.ImportExtractions(addIn, answer, nullptr, directory);
      return;
    }
    case KroBase::kOX_ExtractTop: ExtractTopOperation(addIn, answer, document, values); return;
    case KroBase::kOX_ExtractNested: ExtractNestedOperation(addIn, answer, document, values); return;
    // The four assignments share one method and differ only in its last three arguments: plain
    // sets the second, formatted none, binary the third, and state the first and the second. Two
    // codes with the same pattern could not be told apart there.
    case KroBase::kOX_AssignPlain: work.ProcessModuleAssign(addIn, answer, document, values, false, true, false); return;
    case KroBase::kOX_AssignFormatted:
      work.ProcessModuleAssign(addIn, answer, document, values, false, false, false);
      return;
    case KroBase::kOX_AssignBinary: work.ProcessModuleAssign(addIn, answer, document, values, false, false, true); return;
    case KroBase::kOX_AssignState: work.ProcessModuleAssign(addIn, answer, document, values, true, true, false); return;
    case KroBase::kOX_AssignProperties: {
      // Read in separate statements, since C++ doesn't fix the order in which the arguments of one
      // call are evaluated, and the cursor needs objects, names, types in this order. Names and
      // types may be missing and are then empty.
      const AnsiStr objects = values.GetStrValue();
      const AnsiStr names = values.ToNext() ? values.GetStrValue() : AnsiStr();
      const AnsiStr types = values.ToNext() ? values.GetStrValue() : AnsiStr();
      work.AssignModuleProperties(addIn, answer, document, objects, names, types);
      return;
    }
    case KroBase::kOX_DissolveModules:
    case KroBase::kOX_RemoveModule:
    case KroBase::kOX_TouchModule: {
      // The three operations have the same layout, a module specification and an optional title,
      // and so share the reading.
      const AnsiStr moduleSpec = values.GetStrValue();
      const AnsiStr title = values.ToNext() ? values.GetStrValue() : AnsiStr();
      if (code == KroBase::kOX_DissolveModules)
        work.DissolveModuleList(addIn, answer, document, moduleSpec, title);
      else if (code == KroBase::kOX_RemoveModule)
        work.RemoveMarkedModules(addIn, answer, document, moduleSpec, title);
      else
        work.TouchModule(addIn, answer, document, moduleSpec, title);
      return;
    }
    default: return;
  }
}

void DocumentOperations::WriteLegacyFields(OfficeExtension& addIn, IDispatch* document, const AnsiStr& path,
                                           Values& values, AnsiStr& answer) {
  const bool word = addIn.GetHostType() == Server::kHostWord;
  // Excel takes part only with files ending in "xls", in any case; an "xlsx" book is left alone
  // without a message.
  const bool legacyBook =
      addIn.GetHostType() == Server::kHostExcel && QivGuiBase::File(path).GetExtension().IsEqual("xls", true);
  if (!word && !legacyBook) return;
  const AnsiStr fields = values.GetStrValue();
  // An empty list of fields ends the whole request, so a table of identities behind it is not
  // looked at either.
  if (fields.GetLen() == 0) return;
  const KroBase::ValSource source(fields);
  if (source.error.GetLen() != 0) {
    answer = source.error;
    return;
  }
  // The parser accepts any kind of JSON value, so a dictionary gets past the error test and has to
  // be refused here.
  if (source.value.GetType() != QivGuiBase::VAL_VEC) {
    answer = WrongJsonKind(source.value, "VAL_VEC");
    return;
  }
  const QivGuiBase::Array<QivGuiBase::Val> list = source.value.GetVec();
  // The count may be lower than the list is long; the trace puts both side by side, as in "2 of 3
  // legacy fields written".
  const unsigned written = addIn.DocumentWriteLegacyFields(document, list);
  AnsiStr line("| OX |           |");
  line += OperationDecimal(written);
  line += " of ";
  line += OperationDecimal(list.GetCount());
  line += " legacy fields written|";
  OxTrace(1, line);
  // Only Word updates its fields after the write. For an Excel book the trace shows 0.
  const unsigned updated = word ? Server::DocumentUpdateLegacyFields(document) : 0;
  line = "| OX |           |";
  line += OperationDecimal(updated);
  line += " legacy fields updated|";
  OxTrace(1, line);
  if (!word || !values.ToNext()) return;
  const AnsiStr identities = values.GetStrValue();
  if (identities.GetLen() == 0) return;
  const KroBase::ValSource table(identities);
  // The fields are already written by now. A bad table of identities is reported in answer, but
  // does not undo them.
  if (table.error.GetLen() != 0) {
    answer = table.error;
    return;
  }
  if (table.value.GetType() != QivGuiBase::VAL_DIC) {
    answer = WrongJsonKind(table.value, "VAL_DIC");
    return;
  }
  line = "| OX |           |";
  line += OperationDecimal(Server::DocumentUpdateIdentities(document, table.value.GetDic()));
  line += " identities updated|";
  OxTrace(1, line);
}

void DocumentOperations::WriteFields(OfficeExtension& addIn, IDispatch* document, const AnsiStr& path,
                                     const AnsiStr& xml) {
  // Only the word "false", in any case, holds the write back; an empty setting lets it through.
  // The caller gets no message, just the trace has one.
  if (addIn.GetAutoUpdate().IsEqual("false", true)) {
    AnsiStr line("| OX |           |fields must not be written|autoupdate|");
    line += addIn.GetAutoUpdate();
    line += "|";
    OxTrace(1, line);
    return;
  }
  QivGuiBase::KVMap result;
  addIn.GetXmlStore().WriteFields(document, kRequestFieldFlags, xml, result);
  // The store hands back the two texts in its result map; one that is absent as a string is set as
  // empty.
  addIn.SetFieldTexts(FieldResultText(result, "autoupdate"), FieldResultText(result, "catsources"));
  const QivGuiBase::Registry entry = CX::RegFindOwnerKeyOfFile(QivGuiBase::File(path).GetName());
  // A file without an entry is skipped in silence here, while kOX_SetDocumentCleanPoint answers
  // with a message in the same situation.
  if (entry.GetPath().GetLen() != 0) entry.Write(AnsiStr("SetFields"), AnsiStr(), AnsiStr("true"));
}

// Nine codes are made of three steps and three sources. The source becomes two flags, where
// neither set means the selection, and the step chooses the case below. A new code must be added
// to the flags as well as to the switch, or it would be handled as a selection.
void DocumentOperations::Import(OfficeExtension& addIn, uint32_t code, IDispatch* document, Values& values,
                                AnsiStr& answer) {
  const bool recipients = code == KroBase::kOX_BeforeImportRecipient || code == KroBase::kOX_PrepareImportRecipient ||
                          code == KroBase::kOX_ModifyPropertiesRecipient;
  const bool attachments = code == KroBase::kOX_BeforeImportAttachment ||
                           code == KroBase::kOX_PrepareImportAttachment ||
                           code == KroBase::kOX_ModifyPropertiesAttachment;
  const QivGuiBase::Directory directory(values.GetStrValue());
  switch (code) {
    case KroBase::kOX_BeforeImportSelection:
    case KroBase::kOX_BeforeImportRecipient:
    case KroBase::kOX_BeforeImportAttachment: {
      // The number is required: without it nothing is saved and answer stays empty.
      if (!values.ToNext()) return;
      const int32_t number = OperationLong(values.GetStrValue());
      const AnsiStr properties = values.ToNext() ? values.GetStrValue() : AnsiStr();
      // The optional third value decides between two operations: with a text the property values
      // are saved, without one the definitions.
      if (properties.GetLen() != 0)
        addIn.SavePropertyVals(document, answer, directory, recipients, attachments, number, properties);
      else
        addIn.SavePropertyDefs(document, answer, directory, recipients, attachments, number);
      return;
    }
    case KroBase::kOX_PrepareImportSelection:
    case KroBase::kOX_PrepareImportRecipient:
    case KroBase::kOX_PrepareImportAttachment: {
      if (!values.ToNext()) return;
      const int32_t number = OperationLong(values.GetStrValue());
      bool flag = false;
      // The first ToNext passes over a value this step doesn't use and the second reaches the
      // flag, so the layout is directory, number, unused, flag. If either is missing, the flag
      // stays false.
      if (values.ToNext() && values.ToNext()) flag = OperationLong(values.GetStrValue()) > 0;
      addIn.SaveDocumentPart(document, answer, directory, recipients, attachments, number, flag);
      return;
    }
    default: {
      if (!values.ToNext()) return;
      QivGuiBase::KVMap wanted;
      ParseDictionaryArgument(answer, values.GetStrValue(), "property values", wanted);
      // A missing number becomes -1, which keeps it apart from 0, the result for a given 0 or an
      // unreadable text.
      const int32_t number = values.ToNext() ? OperationLong(values.GetStrValue()) : -1;
      addIn.ModifyProperties(document, answer, directory, recipients, attachments, number, wanted);
      return;
    }
  }
}

void DocumentOperations::EmbedShapeOperation(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                             Values& values) {
  // Kind, width and height are optional from the end: a request may stop after any of them, and
  // the defaults 1, 100 and 50 stand for the rest.
  const AnsiStr address = values.GetStrValue();
  int32_t kind = 1;
  int32_t width = 100;
  int32_t height = 50;
  if (values.ToNext()) {
    kind = OperationLong(values.GetStrValue());
    // Takes in 0 and negative numbers, so text that is no number also ends as kind 1.
    if (kind < 2) kind = 1;
    if (values.ToNext()) {
      width = OperationLong(values.GetStrValue());
      // A width of 20 or less, unreadable text included, gives way to the default: 3, 20 and 60
      // lead to kind 3, width 100 and height 60. With the same test on the height, the casts to
      // unsigned below never see a negative number.
      if (width <= 20) width = 100;
      if (values.ToNext()) {
        height = OperationLong(values.GetStrValue());
        if (height <= 20) height = 50;
      }
    }
  }
  addIn.EmbedShape(answer, document, address, kind, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void DocumentOperations::ExtractTopOperation(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                             Values& values) {
  DocumentWork& work = GetDocumentWork();
  const QivGuiBase::Directory directory(values.GetStrValue());
  bool selection = false;
  int64_t number = 0;
  if (values.ToNext()) {
    // Only 1 limits the extraction to the selection. The number after it is read with 64 bits and
    // stays 0 when absent.
    selection = OperationLong(values.GetStrValue()) == 1;
    if (values.ToNext()) number = OperationHyper(values.GetStrValue());
  }
  KroBase::TextList tags;
  // The order matters: the controls are loaded before the selection can be marked among them, and
  // the tags are collected last, from the loaded and marked state.
  work.LoadControls(addIn, document);
  if (selection) work.MarkSelectionModules(addIn, document);
  work.CollectTopTags(addIn, number, selection, tags);
  work.ImportExtractions(addIn, answer, &tags, directory);
}

void DocumentOperations::ExtractNestedOperation(OfficeExtension& addIn, AnsiStr& answer, IDispatch* document,
                                                Values& values) {
  DocumentWork& work = GetDocumentWork();
  const QivGuiBase::Directory directory(values.GetStrValue());
  KroBase::TextList tags;
  if (values.ToNext()) {
    AnsiStr tag;
    KroBase::TextList ids;
    // Fills tag and ids from the module specification; an empty tag afterwards means that no
    // module was identified, and the steps below are left out.
    work.IdentifyModuleInstances(addIn, answer, document, values.GetStrValue(), "extract", tag, ids);
    AnsiStr address;
    // Tested from left to right, so only an identified tag is validated. The validation also
    // supplies the address that MarkModules needs.
    if (tag.GetLen() != 0 && work.ValidateModuleInstances(addIn, answer, document, tag, ids, "extract", address)) {
      work.LoadControls(addIn, document);
      work.MarkModules(addIn, address, ids);
      work.ExtractSubModules(addIn, tags);
    }
  }
  // Runs on each path, also when no module was named or found; the list it is given is then empty,
  // but not null.
  work.ImportExtractions(addIn, answer, &tags, directory);
}

// Passes an address through a row of gates: sub-address filter, domain, object in the address,
// object filter. The first gate that refuses leaves a trace line and returns an empty text, so an
// empty result means "leave this address out" and the trace tells why.
AnsiStr DocumentOperations::WsidFrom(OfficeExtension& addIn, const AnsiStr& address, const AnsiStr& subAddress) {
  const QivGuiBase::UriReference uri(address);
  const AnsiStr& filter = addIn.GetSubAddressFilter();
  if (filter.GetLen() != 0) {
    // A sub-address given by the caller goes before the fragment of the address. Without a filter
    // neither is looked at, so addresses without a sub-address pass as well.
    const AnsiStr sub = subAddress.GetLen() != 0 ? subAddress : uri.GetFragment();
    if (sub.GetLen() == 0) {
      AnsiStr line("| OX |     ignore|");
      line += address;
      line += "|";
      OxTrace(2, line);
      return AnsiStr();
    }
    if (!SubAddressMatches(sub, filter)) {
      AnsiStr line("| OX |       skip|");
      line += sub;
      line += "|filter|";
      line += filter;
      line += "|";
      OxTrace(1, line);
      return AnsiStr();
    }
  }
  const KroBase::DomainReference* domain = addIn.GetDomainReference();
  const AnsiStr host = QivGuiBase::UnEscapeURL(uri.Host().Get());
  KroBase::TextList segments;
  KroBase::DomainReference::MakePath(uri, segments);
  // Without a domain reference no address is accepted. Otherwise host and path segments both go
  // into the test, so the right host alone need not be enough.
  if (domain != nullptr && domain->ContainsUri(host, segments)) {
    const AnsiStr reference = KroBase::WsidHeadFromUri(uri, nullptr, nullptr, 0, nullptr);
    if (reference.GetLen() == 0) {
      AnsiStr line("| OX |  no object|");
      line += address;
      line += "|";
      OxTrace(4, line);
      return AnsiStr();
    }
    const AnsiStr& objectFilter = addIn.GetObjectFilter();
    // Compares the whole reference without case; the leading "*" of the sub-address filter has no
    // special meaning here.
    if (objectFilter.GetLen() != 0 && !reference.IsEqual(objectFilter, true)) {
      AnsiStr line("| OX |       skip|");
      line += reference;
      line += "|";
      line += address;
      line += "|filter|";
      line += objectFilter;
      line += "|";
      OxTrace(2, line);
      return AnsiStr();
    }
    AnsiStr line("| OX |       take|");
    line += reference;
    line += "|";
    line += address;
    line += "|";
    OxTrace(1, line);
    return reference;
  }
  AnsiStr line("| OX |       skip|");
  line += host;
  // Reached by addresses outside the domain and by all addresses while there is no domain. The two
  // cases are traced at different levels, and only the first can name the host it was compared
  // with.
  if (domain != nullptr) {
    line += "|filter|";
    line += domain->GetHost();
    line += "|";
    OxTrace(1, line);
  } else {
    line += "|";
    OxTrace(2, line);
  }
  return AnsiStr();
}

}  // namespace OxAddIn
