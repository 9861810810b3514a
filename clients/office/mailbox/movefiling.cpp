// The filing of one mail in its folder's state directory: recorded as an empty data file with its
// ".save" file, saved into the data file and handed to the move worker by renaming ".save" to
// ".meta", and deleted in Outlook once the worker gave it back as ".done".
#include <string>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/mailbox/mapimove.h"
#include "clients/office/mailbox/moveinvoke.h"
#include "plat/error.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

namespace {

void FilingLastError(const AnsiStr& text) {
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__, text.GetStr());
}

// The first count characters of a UTF-8 text (a character is a lead byte and its continuations).
AnsiStr FilingHead(const AnsiStr& text, unsigned count) {
  const char* bytes = text.GetStr() != nullptr ? text.GetStr() : "";
  unsigned at = 0, seen = 0;
  while (at < text.GetLen()) {
    if ((static_cast<unsigned char>(bytes[at]) & 0xC0) != 0x80) {
      if (seen == count) break;
      ++seen;
    }
    ++at;
  }
  return AnsiStr(bytes, at);
}

AnsiStr FilingSystemError() {
  const DWORD code = GetLastError();
  char buffer[512] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer,
                                 sizeof buffer, nullptr);
  return n != 0 ? AnsiStr(buffer, n) : QivGuiBase::FmtArgs("error %lu", static_cast<unsigned long>(code));
}

}  // namespace

bool MapiMove::SeenItem(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* mail,
                        int32_t index, AnsiStr& entryId) {
  AnsiStr error;
  MoveCalls::GetText(mail, 0xF01E, entryId, error);
  if (entryId.GetLen() == 0) {
    Error(transaction, kEventSeen, QivGuiBase::FmtArgs(" <seen> |%04ld|no id after move|", static_cast<long>(index)),
          error);
    return false;
  }
  AnsiStr subject, ignored;
  MoveCalls::GetText(mail, 0x37, subject, ignored);
  const AnsiStr head = FilingHead(subject, kSubjectChars);
  std::string base(1, '{');
  base.append(head.GetStr() != nullptr ? head.GetStr() : "", head.GetLen());
  base += '}';
  const QivGuiBase::File data = QivTP::CreateUniqueFileIn(record.stateDirectory, AnsiStr(base.c_str()), AnsiStr("x.msg"));
  if (!data.IsValid()) {
    FilingLastError(QivGuiBase::FmtArgs("|MOVE| failed |%04ld|create data", static_cast<long>(index)));
    return false;
  }
  bool recorded = false;
  const QivGuiBase::File state = QivTP::CreateUniqueFileIn(record.stateDirectory, data.GetTail(), AnsiStr("x.save"));
  if (!state.IsValid()) {
    FilingLastError(QivGuiBase::FmtArgs("|MOVE| failed |%04ld|create meta", static_cast<long>(index)));
  } else {
    QivGuiBase::KVMap item;
    item.Set(AnsiStr("name"), QivGuiBase::Val(subject));
    item.Set(AnsiStr("data"), QivGuiBase::Val(data.GetTail()));
    item.Set(AnsiStr("entryId"), QivGuiBase::Val(entryId));
    if (record.KeepState(error, item, state.GetTail())) {
      const AnsiStr text = QivGuiBase::FmtArgs("|%04ld|%s|", static_cast<long>(index), head.GetStr());
      OxTrace(2, QivGuiBase::FmtArgs("|MOVE| <seen> %s", text.GetStr()));
      transaction.Fire(EventModule(), kEventSeen, 0, 0, text);
      recorded = true;
    } else {
      Error(transaction, kEventSeen, AnsiStr("failed to save meta data"), error);
    }
  }
  // A recording that failed leaves no files behind: the state file first, then the data file.
  if (state.IsValid()) Cleanup(recorded, state);
  Cleanup(recorded, data);
  return recorded;
}

bool MapiMove::SaveItem(const Monitoring::MonTransaction& transaction, BoxFolder& record, IDispatch* mail,
                        const QivGuiBase::KVMap& item) {
  AnsiStr data, error;
  if (!ReadDicString(error, item, data, "data")) {
    Error(transaction, kEventSave,
          QivGuiBase::FmtArgs("invalid state in %s", record.stateDirectory.GetTail().GetStr()), error);
    return false;
  }
  const QivGuiBase::File target(record.stateDirectory, data, QivGuiBase::OutsideName);
  if (!target.IsValid()) {
    Error(transaction, kEventSave,
          QivGuiBase::FmtArgs("invalid state in %s", record.stateDirectory.GetTail().GetStr()),
          QivGuiBase::FmtArgs("invalid data %s", data.GetStr()));
    return false;
  }
  error = AnsiStr();
  SaveDocument(mail, error, target.GetName());
  if (error.GetLen() != 0) {
    Error(transaction, kEventSave, QivGuiBase::FmtArgs("failed to save %s", data.GetStr()), error);
    return false;
  }
  const QivGuiBase::File saved(record.stateDirectory, AnsiStr((std::string(data.GetStr()) + ".save").c_str()));
  const QivGuiBase::File meta(record.stateDirectory, AnsiStr((std::string(data.GetStr()) + ".meta").c_str()));
  if (!saved.Move(meta, true)) {
    Error(transaction, kEventSave, QivGuiBase::FmtArgs("failed to rename %s", saved.GetName().GetStr()),
          FilingSystemError());
    return false;
  }
  return true;
}

bool MapiMove::DropItem(const Monitoring::MonTransaction& transaction, BoxFolder&, IDispatch* mail,
                        const QivGuiBase::KVMap& item, const AnsiStr& entry) {
  AnsiStr error;
  RemoveDocumentNode(mail, error, true);
  if (error.GetLen() == 0) return true;
  Error(transaction, kEventDrop, QivGuiBase::FmtArgs("failed to drop leaf %s", entry.GetStr()), error);
  AnsiStr current, ignored;
  MoveCalls::GetText(mail, 0xF01E, current, ignored);
  OxTrace(1, QivGuiBase::FmtArgs("|MOVE|entry id|%s|", current.GetStr()));
  AnsiStr known;
  if (ReadDicString(error, item, known, "entryId"))
    OxTrace(1, QivGuiBase::FmtArgs("|MOVE|known id|%s|", known.GetStr()));
  else
    Error(transaction, kEventDrop, AnsiStr("failed to read entry id"), error);
  return false;
}

}  // namespace OxAddIn
