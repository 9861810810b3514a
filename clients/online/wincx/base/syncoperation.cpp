// The current-operation records: see syncoperation.h.
#include "clients/online/wincx/base/syncoperation.h"

#include <atomic>

#include "clients/base/documents/docpeers.h"
#include "clients/base/documents/iooperand.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "plat/clock.h"
#include "plat/systime.h"
#include "qiv/gui/base/strings/strutil.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

constexpr OperationText kNoText{};
constexpr OperationState kNoState{};
constexpr OperationText F(int32_t n) { return {n, true}; }
constexpr OperationText P(int32_t n) { return {n, false}; }
constexpr OperationState S(int32_t n) { return {n, StateSuffix::kNone}; }
constexpr OperationState St(int32_t n) { return {n, StateSuffix::kState}; }
constexpr OperationState Tx(int32_t n) { return {n, StateSuffix::kText}; }

// Kind 11 is not used: its row is empty like those of 9, 10, 12 and 13 apart from their labels.
const OperationKindRow kKinds[kOperationKinds] = {
    /* 0 */ {"", "", "| FS |          ", true, "| WS |          ", false, 0, kNoText, kNoText, kNoState, kNoState,
             kNoState, kNoState, false, false},
    /* 1 */
    {"noop", "noop", "| FS | NOOP     ", true, "| WS | NOOP     ", false, 0, kNoText, kNoText, kNoState, kNoState,
     kNoState, kNoState, false, false},
    /* 2 */
    {"root", "root", "| FS | ROOT     ", false, "| WS | ROOT     ", false, 470, kNoText, P(208), kNoState, kNoState,
     kNoState, kNoState, false, false},
    /* 3 */
    {"context", "context", "| FS | CONTEXT  ", true, "| WS | CONTEXT  ", false, 471, kNoText, P(kSecondText), kNoState,
     kNoState, kNoState, kNoState, false, false},
    /* 4 */
    {"config", "config", "| FS | CONFIG   ", false, "| WS | CONFIG   ", false, 472, kNoText, P(208), kNoState, kNoState,
     kNoState, kNoState, false, false},
    /* 5 */
    {"showpin", "include", "| FS |fol +PIN <", false, "| WS |fol INCL<>", false, 264, F(326), F(328), kNoState, S(651),
     kNoState, S(652), false, true},
    /* 6 */
    {"hidepin", "exclude", "| FS |fol -PIN <", true, "| WS |fol EXCL<>", false, 264, F(327), F(329), kNoState, S(633),
     kNoState, S(634), false, true},
    /* 7 */
    {"irevoke", "irevoke", nullptr, false, "| WS |fol IREV<>", false, 264, kNoText, kNoText, S(642), S(642), S(643),
     S(643), false, true},
    /* 8 */
    {"xrevoke", "xrevoke", nullptr, false, "| WS |fol XREV<>", false, 264, kNoText, kNoText, S(624), S(624), S(625),
     S(625), false, true},
    /* 9 */
    {"", "", "| FS |fol +PUR <", true, nullptr, false, 0, kNoText, kNoText, kNoState, kNoState, kNoState, kNoState,
     false, false},
    /* 10 */
    {"", "", "| FS |fol -PUR <", true, nullptr, false, 0, kNoText, kNoText, kNoState, kNoState, kNoState, kNoState,
     false, false},
    /* 11 */
    {"", "", nullptr, false, nullptr, false, 0, kNoText, kNoText, kNoState, kNoState, kNoState, kNoState, false, false},
    /* 12 */
    {"", "", "| FS |doc PATH >", false, nullptr, false, 0, kNoText, kNoText, kNoState, kNoState, kNoState, kNoState,
     false, false},
    /* 13 */
    {"", "", "| FS |fol PATH >", true, nullptr, false, 0, kNoText, kNoText, kNoState, kNoState, kNoState, kNoState,
     false, false},
    /* 14 */
    {"create", "create", "| FS |doc CREATE", false, "| WS |doc CREATE", false, 260, F(179), F(195), kNoState, kNoState,
     kNoState, kNoState, false, false},
    /* 15 */
    {"create", "create", "| FS |fol CREATE", false, "| WS |fol CREATE", false, 260, F(180), F(196), kNoState, kNoState,
     kNoState, kNoState, false, false},
    /* 16 */
    {"remove", "remove", "| FS |doc REMOVE", false, "| WS |doc REMOVE", false, 261, F(181), F(197), S(253), S(253),
     S(246), S(246), false, false},
    /* 17 */
    {"remove", "remove", "| FS |fol REMOVE", false, "| WS |fol REMOVE", false, 261, F(182), F(198), S(253), S(253),
     S(246), S(246), false, false},
    /* 18 */
    {"rescue", "rescue", "| FS |doc RESCUE", false, nullptr, false, 262, F(183), kNoText, S(254), kNoState, S(247),
     kNoState, true, true},
    /* 19 */
    {"rescue", "rescue", "| FS |fol RESCUE", false, nullptr, false, 262, F(184), kNoText, S(254), kNoState, S(247),
     kNoState, true, true},
    /* 20 */
    {"move", "move", "| FS |doc   MOVE", false, "| WS |doc   MOVE", false, 262, F(185), F(199), S(255), S(255), S(248),
     S(248), true, true},
    /* 21 */
    {"move", "move", "| FS |fol   MOVE", false, "| WS |fol   MOVE", false, 262, F(186), F(200), S(255), S(255), S(248),
     S(248), true, true},
    /* 22 */
    {"read", "read", "| FS |fol CHIL >", false, "| WS |fol CHIL>>", false, 263, F(187), F(201), kNoState, kNoState,
     kNoState, kNoState, false, false},
    /* 23 */
    {"check", "check", "| FS |doc NAME ?", false, nullptr, false, 265, F(188), kNoText, kNoState, kNoState, kNoState,
     kNoState, false, false},
    /* 24 */
    {"check", "check", "| FS |fol NAME ?", false, nullptr, false, 265, F(189), kNoText, kNoState, kNoState, kNoState,
     kNoState, false, false},
    /* 25 */
    {"read", "download", "| FS |doc BLOB >", false, "| WS |doc BLOB>>", false, 263, P(190), F(202), kNoState, St(259),
     kNoState, St(225), false, true},
    /* 26 */
    {"download", "download", nullptr, false, "| WS |ab  BLOB>>", false, 263, kNoText, F(669), St(259), St(259), St(225),
     St(225), false, true},
    /* 27 */
    {"read", "read", nullptr, false, "| WS |ab  META>>", false, 263, kNoText, F(670), St(259), St(259), St(225),
     St(225), false, false},
    /* 28 */
    {"rename", "rename", "| FS |doc NAME <", false, "| WS |doc NAME<<", false, 264, F(191), F(203), S(256), S(256),
     S(249), S(249), true, true},
    /* 29 */
    {"rename", "rename", "| FS |fol NAME <", false, "| WS |fol NAME<<", false, 264, F(192), F(204), S(256), S(256),
     S(249), S(249), true, true},
    /* 30 */
    {"write", "upload", "| FS |doc BLOB <", false, "| WS |doc BLOB<<", false, 264, P(193), F(205), S(460), Tx(216),
     S(459), Tx(226), false, true},
    /* 31 */
    {"upload", "upload", nullptr, false, "| WS |ab  BLOB<<", false, 264, kNoText, F(671), Tx(216), Tx(216), Tx(226),
     Tx(226), false, true},
    /* 32 */
    {"write", "write", "| FS |doc PERM <", false, nullptr, false, 264, P(194), kNoText, kNoState, kNoState, kNoState,
     kNoState, false, false},
    /* 33 */
    {"write", "write", nullptr, false, nullptr, false, 0, kNoText, kNoText, Tx(462), Tx(462), Tx(461), Tx(461), false,
     false},
};

bool IsFS(SyncSide side) { return side == SyncSide::kFS; }

AnsiStr Text(int32_t number) { return number > 0 ? GetText(number, AnsiStr()) : AnsiStr(); }

// The local time now as ISO text with milliseconds.
AnsiStr NowWithMilliseconds() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return QivGuiBase::FmtArgs("%04u-%02u-%02uT%02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay, now.wHour,
                             now.wMinute, now.wSecond, now.wMilliseconds);
}

AnsiStr RescueFolderName() { return KroBase::GetRescueFolder().GetTail(); }

AnsiStr StateText(const CurrentOperation& record, const ObjPredicateUpdate& update, bool done) {
  if (!record.IsValid()) return AnsiStr();
  const uint32_t kind = record.kind;
  const bool fs = IsFS(record.GetSide());
  if (fs) {
    if (kind == 5 || kind == 6 || kind == 25) return AnsiStr();
    if (kind == 18 || kind == 19) return GetTextFormatted(done ? 254 : 247, RescueFolderName());
    if (kind == 30) return Text(done ? 460 : 459);
  }
  const OperationKindRow* row = GetOperationKindRow(kind);
  if (row == nullptr) return AnsiStr();
  const OperationState& state = done ? (fs ? row->fsDone : row->wsDone) : (fs ? row->fsProgress : row->wsProgress);
  if (state.number == 0) return AnsiStr();
  const AnsiStr text = Text(state.number);
  switch (state.suffix) {
    case StateSuffix::kNone:
      return text;
    case StateSuffix::kText:
      return KroBase::Join(text, record.firstText);
    case StateSuffix::kState:
      return KroBase::Annotate(KroBase::Join(text, record.firstText),
                               GetDocumentPeers().GetStateText(update.values, update.mask));
  }
  return text;
}

AnsiStr FailureText(const CurrentOperation& record, SyncSide side) {
  const OperationKindRow* row = GetOperationKindRow(record.kind);
  if (row == nullptr) return AnsiStr();
  const OperationText& text = IsFS(side) ? row->fsFailure : row->wsFailure;
  if (text.number == kSecondText) return record.secondText;
  if (text.number == 0) return AnsiStr();
  return text.formatted ? GetTextFormatted(text.number, record.secondText) : Text(text.number);
}

std::atomic<EntryAllocationHook> g_entryHook{nullptr};

}  // namespace

const OperationKindRow* GetOperationKindRow(uint32_t kind) { return kind < kOperationKinds ? &kKinds[kind] : nullptr; }

const char* OperationKindName(uint32_t kind, SyncSide side) {
  const OperationKindRow* row = GetOperationKindRow(kind);
  if (row == nullptr) return "";
  return IsFS(side) ? row->fsName : row->wsName;
}

const char* OperationTraceLabel(uint32_t kind, SyncSide side, bool optional) {
  const OperationKindRow* row = GetOperationKindRow(kind);
  const char* label = row == nullptr ? nullptr : IsFS(side) ? row->fsLabel : row->wsLabel;
  if (label == nullptr) return IsFS(side) ? "| FS |--- ??????" : "| WS |--- ??????";
  const bool isOptional = IsFS(side) ? row->fsLabelOptional : row->wsLabelOptional;
  return isOptional && !optional ? "" : label;
}

bool ShowsBulletin(uint32_t kind, SyncSide side) {
  const OperationKindRow* row = GetOperationKindRow(kind);
  return row != nullptr && (IsFS(side) ? row->fsShown : row->wsShown);
}

bool CurrentOperation::IsValid() const {
  return operationName.GetLen() > 0 && registryKey.GetPath().GetLen() > 0 && wsid.GetLen() > 0;
}

bool CurrentOperation::IsStored() const {
  return registryKey.GetPath().GetLen() > 0 && registryKey.IsKey() && registryKey.IsValueName(AnsiStr("wsid"));
}

void Begin(CurrentOperation& record, uint32_t kind, const AnsiStr& first, const AnsiStr& second, const Registry& key,
           const AnsiStr& wsid, bool registerFlag) {
  record.kind = kind;
  record.firstText = first;
  record.secondText = second;
  if (kind < kOperationKinds) record.timers[kind].Start();
  record.operationName = AnsiStr(OperationKindName(kind, record.GetSide()));
  record.startTime = NowWithMilliseconds();
  record.registryKey = key;
  record.wsid = wsid;
  record.displayName = AnsiStr();
  record.documentType = AnsiStr();
  record.bulletinSlot = 0;
  record.registerFlag = registerFlag;
  if (record.GetSide() != SyncSide::kWS || kind == 0) return;
  const DWORD now = GetTickCount();
  if (record.noticePosted && now - record.lastNoticeTick <= kSyncProgressThrottleMs) return;
  record.noticePosted = true;
  record.lastNoticeTick = now;
  ZorelInvoker invoker;
  invoker.SetUITarget();
  invoker.PostToTarget(kSyncProgressMessage, 0, 0);
}

AnsiStr DoneText(const CurrentOperation& record, const ObjPredicateUpdate& update) {
  return StateText(record, update, true);
}
AnsiStr ProgressText(const CurrentOperation& record, const ObjPredicateUpdate& update) {
  return StateText(record, update, false);
}

AnsiStr FailureHeading(uint32_t kind) {
  const OperationKindRow* row = GetOperationKindRow(kind);
  return row != nullptr ? Text(row->heading) : AnsiStr();
}
AnsiStr FailureTextFS(const CurrentOperation& record) { return FailureText(record, SyncSide::kFS); }
AnsiStr FailureTextWS(const CurrentOperation& record) { return FailureText(record, SyncSide::kWS); }

AnsiStr ComposeErrorText(const CurrentOperation& record) {
  AnsiStr result;
  for (const AnsiStr& text : record.errorTexts) {
    const char* p = text.GetStr();
    const char* end = p + text.GetLen();
    while (p < end) {
      const char* lineEnd = p;
      while (lineEnd < end && *lineEnd != '\n') ++lineEnd;
      const AnsiStr line = QivGuiBase::CleanStrPunct(AnsiStr(p, static_cast<unsigned>(lineEnd - p)));
      if (line.GetLen() > 0) {
        if (result.GetLen() > 0) result += ". ";
        result += line;
      }
      p = lineEnd < end ? lineEnd + 1 : end;
    }
  }
  if (result.GetLen() > 0) result += '.';
  return result;
}

AnsiStr FailureDetails(const CurrentOperation& record, const AnsiStr& failure, const AnsiStr& separator) {
  AnsiStr result = QivGuiBase::CleanStrPunct(failure);
  if (result.GetLen() > 0) result += '.';
  const AnsiStr composed = ComposeErrorText(record);
  if (composed.GetLen() > 0) {
    if (result.GetLen() > 0) result += separator;
    result += composed;
  }
  return result;
}

HRESULT SetErrorText(AnsiStr (&texts)[3], int32_t number, const AnsiStr& argument, uint32_t index) {
  if (index < 3) texts[index] = GetTextFormatted(number, argument);
  return E_FAIL;
}

HRESULT SetErrorTextPlain(AnsiStr (&texts)[3], int32_t number, uint32_t index) {
  if (index < 3) texts[index] = Text(number);
  return E_FAIL;
}

AnsiStr TimingText(const CurrentOperation& record, uint32_t kind, SyncSide side) {
  if (kind >= kOperationKinds) return AnsiStr();
  return record.timers[kind].GetInfoOP(OperationTraceLabel(kind, side, true),
                                       static_cast<int64_t>(record.counters[kind]));
}

void OperandUpdate::RegisterOrDrop(const CurrentOperation& record) const {
  const Registry& key = record.registryKey;
  if (drop) {
    IOOperand(key).Drop();
    return;
  }
  if (registerOperand) {
    RegisterOperand(key, record.wsid, record.displayName, iconLocation, typeDisplayName, AnsiStr());
    predicates.Register(key);
  }
  if (!failed && !succeeded) return;
  OperationLockHold hold;
  if (record.operationName.GetLen() == 0 || key.GetPath().GetLen() == 0) return;
  Registry place = key;
  place.Append(record.operationName);
  const AnsiStr here;
  const AnsiStr now = StampTimeNow();
  place.Write(AnsiStr("Started"), here, record.startTime);
  // A former outcome of the same kind goes first, so that no text of it stays beside the new ones.
  const AnsiStr stamp(failed ? "Failed" : "Succeeded");
  place.RemoveKey(stamp);
  place.Write(stamp, here, now);
  if (failed) {
    if (heading.GetLen() > 0) place.Write(stamp, AnsiStr("broadly"), heading);
    if (failureText.GetLen() > 0) place.Write(stamp, AnsiStr("specifically"), failureText);
    if (details.GetLen() > 0) place.Write(stamp, AnsiStr("details"), details);
  }
  IOOperation(record.operationName, AnsiStr(), key.GetPath()).RememberRecent(!failed, now);
}

void ClearRecordedFailure(const CurrentOperation& record) {
  const Registry& key = record.registryKey;
  if (key.GetPath().GetLen() == 0) return;
  const AnsiStr name("recent");
  const AnsiStr recent = key.Read(AnsiStr(), name, AnsiStr());
  const char* text = recent.GetStr();
  if (recent.GetLen() == 0 || text[0] != '!') return;
  unsigned end = 1;
  while (end < recent.GetLen() && text[end] != ' ') ++end;
  const AnsiStr operation(text + 1, end - 1);
  if (operation == record.operationName || operation == "create") key.Delete(AnsiStr(), name);
}

void SetEntryAllocationHook(EntryAllocationHook hook) { g_entryHook.store(hook); }

bool AllowEntryAllocation(size_t bytes) {
  const EntryAllocationHook hook = g_entryHook.load();
  return hook == nullptr || hook(bytes);
}

}  // namespace CX
