// "CompareDocuments", "MergeToNewDocument" and "MergeToNewDocumentSplit": the arguments of the
// document start and the handlers that hand them over. See doccalls.h.
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/doccalls/doccalls.h"
#include "clients/online/wincx/doccalls/inputs.h"
#include "clients/base/documents/objectref.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/gui/base/values/escape.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

// A stamp counts only when the URL also names an object: the parse must return a head and the time
// it fills in must be valid. The zeroed datetime set here is not a valid one, so a URL without a
// stamp ends at now.
datetime TimeOf(const AnsiStr& url, const datetime& now) {
  datetime time{};
  const AnsiStr head = KroBase::WsidHeadFromUri(QivGuiBase::UriReference(url), &time, nullptr, 0, nullptr);
  if (head.GetLen() == 0 || !QivGuiBase::IsValidDateTime(time)) return now;
  return time;
}

// One side of a comparison, held as copies, because MakeCompareStart may overwrite the extension
// before it decides which side is loaded.
struct Named {
  AnsiStr url;
  AnsiStr baseName;
  AnsiStr extension;
};

// The hint stands in only for an empty base name; the extension has no such fallback here and is
// settled by the family check in MakeCompareStart.
Named NameOf(const AnsiStr& url, const AnsiStr& user, const AnsiStr& hint) {
  const WsidReference reference(true, url, user);
  Named named{url, reference.GetBaseName(), reference.GetExtension()};
  if (named.baseName.GetLen() == 0) named.baseName = hint;
  return named;
}

// Takes what a comparison and a merge pass on alike. A missing or mistyped member arrives as empty
// text or 0, so nothing here can fail.
void TakeFields(DocStartArgs& start, const KVMap& indata) {
  start.legacyFields = InputText(indata, "legacyfields");
  start.fields = InputText(indata, "fields");
  start.aliasCount = InputInt(indata, "fields_aliascount");
  start.identities = InputText(indata, "fields_identities");
  start.callerPid = InputText(indata, "moravikbrowserpid");
}

// ExecTP takes the members by position, and all of them but aliasCount are text, so two swapped
// arguments would still compile. Keep this list in step with the order of DocStartArgs.
AnsiStr Start(QrnUserContext& cx, const DocStartArgs& start, const Monitoring::MonTransaction& transaction) {
  return cx.ExecTP(start.url, start.baseName, start.extension, start.displayName, start.options, start.toolConfig,
                   start.keyReference, start.datasource, start.datasourceName, start.datasourcePath,
                   start.legacyFields, start.fields, start.aliasCount, start.identities, start.callerPid,
                   transaction);
}

}  // namespace

DocStartArgs MakeCompareStart(const KVMap& indata, const AnsiStr& user, const datetime& now) {
  const AnsiStr url1 = InputText(indata, "url1");
  const AnsiStr url2 = InputText(indata, "url2");
  const AnsiStr hint = InputText(indata, "namehint");
  Named first = NameOf(url1, user, hint);
  Named second = NameOf(url2, user, hint);
  // Kind 0 means no known family, so it needs its own test: "rtf" with "rtf" gives equal kinds and
  // would otherwise keep its extension instead of becoming "doc".
  const int kind = GetWordProcessorKind(first.extension);
  if (kind == 0 || kind != GetWordProcessorKind(second.extension)) {
    first.extension = AnsiStr("doc");
    second.extension = AnsiStr("doc");
  }
  // Counts from the second time to the first. With url1 of 2 March 10:00 and url2 of 1 March 10:00
  // this is 86400, so the first is newer and url2 is loaded. Equal times give 0 and leave the
  // first as the base.
  const bool firstIsNewer = QivGuiBase::CountSeconds(TimeOf(url2, now), TimeOf(url1, now)) > 0;
  // These refer to first and second and copy nothing, so the extensions must be final before this
  // point.
  const Named& older = firstIsNewer ? second : first;
  const Named& newer = firstIsNewer ? first : second;

  DocStartArgs start;
  start.url = older.url;
  start.baseName = older.baseName;
  start.extension = older.extension;
  // The newer side is spread over four members: its name goes into both displayName and
  // datasourceName, its URL into datasource, and datasourcePath carries its extension, not a path.
  start.displayName = newer.baseName;
  start.options = AnsiStr("read|compare");
  start.toolConfig = InputText(indata, "jsin");
  start.datasource = newer.url;
  start.datasourceName = newer.baseName;
  start.datasourcePath = newer.extension;
  TakeFields(start, indata);
  return start;
}

// Reads two maps: "src" and "srcid" stand in the request itself, everything else in its input.
DocStartArgs MakeMergeStart(const KVMap& request, const KVMap& indata, bool split) {
  DocStartArgs start;
  start.url = InputText(indata, "url");
  start.baseName = InputText(indata, "namehint");
  start.extension = InputText(indata, "extension");
  start.displayName = start.baseName;
  // The colon after "mailing" belongs to the text even without a split, so the plain merge sends
  // "read|mailing:" and the split one "read|mailing:split".
  AnsiStr options("read|mailing:");
  if (split) {
    options += "split";
    const AnsiStr separator = InputText(indata, "sep");
    if (separator.GetLen() != 0) {
      options += ":";
      // The separator is the caller's free text. Without the escaping a quote inside it would end
      // the quoted value early; a"b\c is sent as "a\"b\\c".
      options += QivGuiBase::ExtendedEscapeQuote(separator, '"', '"', '\\');
    }
  }
  start.options = options;
  // The asterisks are written even around empty parts, so that each part keeps its place: src "1",
  // an empty srcid and jsin "{}" give "*1**{}". The jsin text comes last and is appended as it is.
  AnsiStr config("*");
  config += InputText(request, "src");
  config += "*";
  config += InputText(request, "srcid");
  config += "*";
  config += InputText(indata, "jsin");
  start.toolConfig = config;
  start.datasource = InputText(indata, "datasource");
  TakeFields(start, indata);
  return start;
}

// The clock is read once and the same now serves both URLs. Two URLs without a stamp therefore
// compare as equal, and the first stays the base.
void QrnUserContext::MsgSend_CompareDocuments(NativeArgs& args, Monitoring::MonTransaction& transaction) {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  datetime now{};
  // The clock call fills day, month, year in that order, while datetime is built from the year
  // down; the milliseconds are dropped.
  if (QivGuiBase::GetCurrentUniversalDateTime(day, month, year, hour, minute, second, millisecond))
    now = datetime{year, month, day, hour, minute, second};
  Start(*this, MakeCompareStart(args.indata, GetWsContext().GetUserId(), now), transaction);
}

void QrnUserContext::MsgSend_MergeToNewDocument(NativeArgs& args, Monitoring::MonTransaction& transaction) {
  Start(*this, MakeMergeStart(args.request, args.indata, false), transaction);
}

// Differs from the plain merge only in the flag, which is also what makes "sep" count.
void QrnUserContext::MsgSend_MergeToNewDocumentSplit(NativeArgs& args, Monitoring::MonTransaction& transaction) {
  Start(*this, MakeMergeStart(args.request, args.indata, true), transaction);
}

// The three document starts need a transaction and count as not run without one; the other two
// handlers are called without it. True says that the handler ran, not that it succeeded:
// TempFileOperation, for one, reports its failure in args.faildata.
bool RunDocCallHandler(NativeHandler handler, QrnUserContext& cx, NativeArgs& args,
                       Monitoring::MonTransaction* transaction) {
  switch (handler) {
    case NativeHandler::CompareDocuments:
      if (transaction == nullptr) return false;
      cx.MsgSend_CompareDocuments(args, *transaction);
      return true;
    case NativeHandler::MergeToNewDocument:
      if (transaction == nullptr) return false;
      cx.MsgSend_MergeToNewDocument(args, *transaction);
      return true;
    case NativeHandler::MergeToNewDocumentSplit:
      if (transaction == nullptr) return false;
      cx.MsgSend_MergeToNewDocumentSplit(args, *transaction);
      return true;
    case NativeHandler::CryptContents: cx.MsgSend_CryptContents(args); return true;
    case NativeHandler::TempFileOperation: cx.MsgSend_TempFileOperation(args); return true;
    default: return false;
  }
}

}  // namespace CX
