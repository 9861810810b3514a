/*
 * Puts the changes of one operation under a single named Word undo entry, keeps the list of failed
 * operations, and turns failed Word calls into quoted causes. Begin takes a reference to Word's
 * undo record and End gives it back; undoRecord_ links the two and is null while no record is
 * open. CheckWordCall appends causes in the quoted form that UpdateModificationProblems takes as a
 * message, stores, and splits for the trace.
 */
#include "clients/office/modules/modificationcontext.h"

#include <string>

#include "clients/common/texts/uitexts.h"
#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr long kApplicationUndoRecord = 486;
constexpr long kUndoRecordStart = 1;
constexpr long kUndoRecordEnd = 2;

// The quoted values of a sequence such as ExtendedQuote writes, each unescaped.
std::vector<AnsiStr> ModQuotedValues(const AnsiStr& text) {
  // Text outside quotes is skipped, and a last value without its closing quote is still returned.
  // For example, "a""b \"c\"" gives a and then b "c".
  std::vector<AnsiStr> out;
  const char* p = text.GetStr();
  const char* end = p + text.GetLen();
  while (p < end) {
    while (p < end && *p != '"') ++p;
    if (p == end) break;
    ++p;
    std::string value;
    while (p < end && *p != '"') {
      if (*p == '\\' && p + 1 < end) ++p;
      value += *p++;
    }
    if (p < end) ++p;
    out.emplace_back(value.c_str(), static_cast<unsigned>(value.size()));
  }
  return out;
}

}  // namespace

void WordModificationContext::Begin(IDispatch* application, const AnsiStr& name) {
  if (undoRecord_ != nullptr || application == nullptr || name.GetLen() == 0) return;
  IDispatch* record = nullptr;
  Invocation get(application, kApplicationUndoRecord, "UndoRecord", 0, false, LOCALE_USER_DEFAULT);
  get.Get(&record);
  AnsiStr error;
  if (record == nullptr) {
    get.Msg(error);
  } else {
    Invocation start(record, kUndoRecordStart, "StartCustomRecord", 1, false, LOCALE_USER_DEFAULT);
    start.Arg(1, name).Call();
    if (static_cast<long>(start) < 0) {
      start.Msg(error);
    } else {
      // The local reference is released below in either case, so the member needs one of its own
      // until End.
      record->AddRef();
      undoRecord_ = record;
      name_ = name;
      OxTrace(1, AnsiStr("| OX |>>>>>modify|") + name + "|");
    }
    record->Release();
  }
  if (undoRecord_ == nullptr) OxTrace(4, AnsiStr("| OX | !!! modify|") + error + "|");
}

void WordModificationContext::End() {
  IDispatch* record = undoRecord_;
  if (record == nullptr) return;
  // Cleared before the call, so that a second End, such as the destructor's after an explicit one,
  // finds nothing to close.
  undoRecord_ = nullptr;
  Invocation end(record, kUndoRecordEnd, "EndCustomRecord", 0, false, LOCALE_USER_DEFAULT);
  end.Call();
  if (static_cast<long>(end) < 0) {
    AnsiStr error;
    end.Msg(error);
    OxTrace(4, AnsiStr("| OX |<<<<<modify|") + name_ + "|" + error + "|");
  } else {
    OxTrace(1, AnsiStr("| OX |<<<<<modify|") + name_ + "|");
  }
  record->Release();
}

bool UpdateModificationProblems(const AnsiStr& message, const AnsiStr& key, std::vector<ModificationProblem>& problems) {
  AnsiStr causes;
  if (message.GetLen() != 0) {
    causes = message[0u] == '"' ? message : QivGuiBase::ExtendedQuote(message);
    for (const AnsiStr& value : ModQuotedValues(causes)) OxTrace(4, AnsiStr("| OX |   objmodel|") + value + "|");
  }
  std::vector<ModificationProblem> next;
  bool changed = false;
  for (const ModificationProblem& problem : problems) {
    if (!(problem.key == key)) {
      next.push_back(problem);
      continue;
    }
    // Unchanged causes leave the list as it was, order included, because next is only a copy until
    // the end.
    if (causes.GetLen() != 0 && problem.causes == causes) return false;
    // The old entry was not copied to next; without new causes that removal is the whole change.
    if (causes.GetLen() == 0) changed = true;
  }
  if (causes.GetLen() != 0) {
    next.push_back(ModificationProblem{key, CX::GetText(701, AnsiStr("Not Successful")),
                                       CX::GetText(700, AnsiStr("An interaction with Microsoft Word could not be completed.")),
                                       CX::GetText(692, AnsiStr("Chain of causes:\n\n")), causes});
    changed = true;
  }
  if (changed) problems = std::move(next);
  return changed;
}

AnsiStr InvocationFailureText(const char* goal, const AnsiStr& error) {
  AnsiStr sentence("Failed to ");
  sentence += goal;
  sentence += '.';
  AnsiStr text = QivGuiBase::ExtendedQuote(sentence);
  // A quiet call keeps no reason.
  if (error.GetLen() == 0) return text;
  AnsiStr detail(error);
  detail += '.';
  text += QivGuiBase::ExtendedQuote(detail);
  return text;
}

bool CheckWordCall(AnsiStr& result, Invocation& call, const char* step) {
  // A negative HRESULT is a failure; S_FALSE and other success codes pass and leave result alone.
  if (static_cast<long>(call) >= 0) return true;
  AnsiStr error;
  call.Msg(error);
  result += InvocationFailureText(step, error);
  return false;
}

}  // namespace OxAddIn
