// The names of the entry's bits and states, and the compact texts of an entry that the engine's trace
// lines show, so that one item can be followed through a log.
#include "clients/sync/filesystem/logtext/entrylog.h"

#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/intparse.h"

namespace Tyvo {
namespace {

struct BitName {
  uint32_t bit;
  const char* name;
};

constexpr BitName kBlue[] = {
    {0x1, "F----"},       {0x2, "F>>>>"},       {0x4, "F+pin"},       {0x8, "F~pin"},      {0x10, "Fname"},
    {0x20, "Fblob"},      {0x80, "Fmeta"},      {0x10000, "W----"},   {0x20000, "Wxxxx"},  {0x40000, "W+pin"},
    {0x80000, "W~pin"},   {0x100000, "Wname"},  {0x200000, "Wblob"},  {0x400000, "Wperm"}, {0x800000, "Wmeta"},
    {0x1000000, "Wloca"}, {0x4000000, "W+src"}, {0x8000000, "W+tar"}, {0x40000000, "<DNL>"},
    {0x80000000, "<UPL>"}};

constexpr BitName kFlags[] = {{0x1, "Rdo"},   {0x2, "Enc"},   {0x4, "Pat"},    {0x80, "Rec"},
                              {0x100, "vvv"}, {0x200, "~~~"}, {0x400, "---"},  {0x800, "Res"},
                              {0x1000, "Map"}, {0x10000, "(v)"}, {0x20000, "(-)"}};

constexpr BitName kRed[] = {{0x1, "retrying"}, {0x10000, "blocking"}};

template <size_t N>
const char* NameOf(const BitName (&table)[N], uint32_t value, const char* unknown) {
  for (const BitName& entry : table) {
    if (entry.bit == value) return entry.name;
  }
  return unknown;
}

template <size_t N>
AnsiStr NamesOf(const BitName (&table)[N], uint32_t bits) {
  AnsiStr text;
  for (const BitName& entry : table) {
    if ((bits & entry.bit) != 0) text.Append(entry.name);
  }
  return text;
}

void AppendIso(AnsiStr& out, int64_t time) { out.Append(QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(time), false)); }

void AppendSize(AnsiStr& out, char side, int64_t size) {
  char digits[24];
  out.Append('<');
  out.Append(side);
  out.Append(QivGuiBase::UHyper2Str(digits, static_cast<uint64_t>(size)));
  out.Append('>');
}

// A text of an entry starts with room for a whole trace line.
bool Reserve(AnsiStr& text) { return text.Alloc(500) != nullptr; }

}  // namespace

// ---- names of single values and of bit sets ----

const char* EntryBlue2Str(EntryToDo bit) { return bit == 0 ? "[   ]" : NameOf(kBlue, bit, "?????"); }
const char* EntryBlue2Str() { return "     "; }
const char* EntryRed2Str() { return "     "; }
const char* EntryFlag2Str(EntryFlag bit) { return NameOf(kFlags, bit, "???"); }
const char* EntryRed2Str(EntryRed state) { return NameOf(kRed, static_cast<uint32_t>(state), "?????"); }

const char* EntryType2Str(unsigned type) {
  switch (type) {
    case TYPE_DOCUMENT:
      return "DOC";
    case TYPE_FOLDER:
      return "FOL";
    default:
      return "???";
  }
}

const char* ErrorType2Str(QivGuiBase::DirectoryWatcher::ErrorType type) {
  switch (type) {
    case QivGuiBase::DirectoryWatcher::ErrorOverflow:
      return "overflow";
    case QivGuiBase::DirectoryWatcher::ErrorContinue:
      return "continue";
    default:
      return "?";
  }
}

const char* ChangeType2Str(QivGuiBase::DirectoryWatcher::ChangeType type) {
  static const char* const kNames[] = {"+", "-", "*", ">", "<"};
  const unsigned index = static_cast<unsigned>(type);
  return index < 5 ? kNames[index] : "?";
}

AnsiStr EntryBlueFlags2Str(uint32_t bits) { return NamesOf(kBlue, bits); }
AnsiStr EntryFlags2Str(uint32_t bits) { return NamesOf(kFlags, bits); }
AnsiStr EntryRedFlags2Str(uint32_t bits) { return NamesOf(kRed, bits); }

void EntryBlue2Str(uint32_t bits, EntryToDo bit, AnsiStr& out) {
  if ((bits & bit) != 0) out.Append(EntryBlue2Str(bit));
}
void EntryFlag2Str(uint32_t bits, EntryFlag bit, AnsiStr& out) {
  if ((bits & bit) != 0) out.Append(EntryFlag2Str(bit));
}
void EntryRed2Str(int32_t bits, EntryRed bit, AnsiStr& out) {
  if ((static_cast<uint32_t>(bits) & static_cast<uint32_t>(bit)) != 0) out.Append(EntryRed2Str(bit));
}

// ---- ids ----

void SEntry::LogFSID(AnsiStr& out, uint64_t index) { out.Append(QivGuiBase::DirectoryEntry::IndexNumber2Str(index)); }

void SEntry::LogFSID(AnsiStr& out, uint64_t index, char ch) {
  if (ch != 0) out.Append(ch);
  if (index == 0)
    out.Append("    -    -    -    ");
  else
    LogFSID(out, index);
}

void SEntry::LogFSID(AnsiStr& out, uint64_t index, uint64_t time, char ch) {
  LogFSID(out, index, ch);
  if (time != 0) {
    out.Append('|');
    AppendIso(out, static_cast<int64_t>(time));
  } else if (index != 0) {
    out.Append("(weak)");
  }
}

void SEntry::LogFSID(AnsiStr& out, const FsSyncId& id, char ch) { LogFSID(out, id.index, id.createdAt, ch); }

AnsiStr SEntry::Id2Str(const FsSyncId& id) {
  AnsiStr text;
  LogFSID(text, id, '|');
  return text;
}

AnsiStr SEntry::Id2Str(uint64_t index) {
  AnsiStr text;
  LogFSID(text, index, '|');
  return text;
}

void SEntry::LogWSID(AnsiStr& out, const AnsiStr& wsid) { out.Append(wsid); }

void SEntry::LogWSID(AnsiStr& out, const AnsiStr& wsid, char ch) {
  if (ch != 0) out.Append(ch);
  if (wsid.IsValid()) out.Append(wsid);
}

void SEntry::LogWSID(AnsiStr& out, const AnsiStr& wsid, uint64_t index, uint64_t time, char ch) {
  LogWSID(out, wsid, ch);
  if (index != 0) LogFSID(out, index, time, '^');
}

void SEntry::LogWSID(AnsiStr& out, const WsSyncId& id, char ch) {
  LogWSID(out, id.wsid, id.parentIndex, id.parentCreatedAt, ch);
}

// ---- parts of an entry's text ----

void SEntry::LogInfo(AnsiStr& out) const {
  LogFSID(out, fsid, fscreatedat, red != 0 ? '!' : '|');
  if (fsflags != 0) {
    out.Append('|');
    out.Append(EntryFlags2Str(fsflags));
  }
  LogWSID(out, wsid, '|');
  if (wsflags != 0) {
    out.Append('|');
    out.Append(EntryFlags2Str(wsflags));
  }
  if (wstype == fstype) {
    out.Append('|');
    out.Append(EntryType2Str(fstype));
  } else {
    if (fstype != 0) {
      out.Append('|');
      out.Append(EntryType2Str(fstype));
    }
    if (wstype != 0) {
      out.Append('|');
      out.Append(EntryType2Str(wstype));
    }
  }
}

void SEntry::LogToDo(AnsiStr& out) const {
  if (todo == 0 && move == 0 && load == 0) return;
  out.Append('|');
  out.Append(EntryBlueFlags2Str(todo));
  out.Append(EntryBlueFlags2Str(move));
  out.Append(EntryBlueFlags2Str(load));
  out.Append('|');
}

void SEntry::LogNameFS(AnsiStr& out) const {
  out.Append('{');
  out.Append(fsname);
  out.Append('}');
}

void SEntry::LogNameWS(AnsiStr& out) const {
  out.Append('{');
  out.Append(wsname);
  out.Append('}');
}

void SEntry::LogTimeFS(AnsiStr& out) const {
  if (fschangedat == 0) return;
  out.Append("F-blob|");
  AppendIso(out, fschangedat);
  out.Append('|');
}

void SEntry::LogTimeWS(AnsiStr& out) const {
  if (wsblobchangedat != 0) {
    out.Append("W-blob|");
    AppendIso(out, wsblobchangedat);
    out.Append('|');
  }
  const struct {
    const char* label;
    int64_t time;
  } others[] = {{"Wclean", wscleanpoint}, {"Wtotal", wschangedat}, {"W-disp", wsdispat}};
  for (const auto& other : others) {
    if (other.time == 0 || other.time == wsblobchangedat) continue;
    out.Append(other.label);
    out.Append('|');
    AppendIso(out, other.time);
    out.Append('|');
  }
}

void SEntry::LogBlob(AnsiStr& out) const {
  if (fstype == TYPE_DOCUMENT) {
    AppendSize(out, 'F', fsblobsize);
    if (fsblobhash.IsValid()) out.Append("Fhash");
  }
  if (wstype == TYPE_DOCUMENT) {
    AppendSize(out, 'W', wsblobsize);
    if (wsblobhash.IsValid()) out.Append("Whash");
  }
}

void SEntry::LogError(AnsiStr& out) const {
  if (red == 0) return;
  out.Append('|');
  out.Append(QivGuiBase::FmtArgs("%08lX", static_cast<DWORD>(red)));
  out.Append("||");
  out.Append(note);
  out.Append('|');
}

// ---- whole texts ----

AnsiStr SEntry::GetNameLogStr() const {
  AnsiStr text;
  if (!Reserve(text)) return AnsiStr();
  LogInfo(text);
  LogToDo(text);
  LogNameFS(text);
  LogNameWS(text);
  if (note.IsValid()) {
    text.Append('|');
    text.Append(note);
    text.Append('|');
  }
  return text;
}

AnsiStr SEntry::GetNameLogStr(const char* head, bool fsSide, bool withInfo, const char* tail) const {
  AnsiStr text;
  if (!Reserve(text)) return AnsiStr();
  if (head != nullptr) text.Append(head);
  if (fsSide)
    LogNameFS(text);
  else
    LogNameWS(text);
  if (withInfo) {
    LogInfo(text);
    LogToDo(text);
  }
  if (tail != nullptr) text.Append(tail);
  return text;
}

// The end the blob and flag lines share: the state, the pending work and the side's name when asked,
// then the caller's tail.
static void AppendInfoAndTail(const SEntry& entry, AnsiStr& text, bool fsSide, bool withInfo, const char* tail) {
  if (withInfo) {
    entry.LogInfo(text);
    entry.LogToDo(text);
    if (fsSide)
      entry.LogNameFS(text);
    else
      entry.LogNameWS(text);
  }
  text.Append('|');
  if (tail != nullptr) text.Append(tail);
}

AnsiStr SEntry::GetBlobLogStr(const char* head, bool fsSide, bool withInfo, const char* tail) const {
  AnsiStr text;
  if (!Reserve(text)) return AnsiStr();
  if (head != nullptr) text.Append(head);
  text.Append('|');
  AppendIso(text, fsSide ? fschangedat : wsblobchangedat);
  text.Append('|');
  if (fsSide) {
    AppendSize(text, 'F', fsblobsize);
    if (fsblobhash.IsValid()) text.Append("Fhash");
  } else {
    AppendSize(text, 'W', wsblobsize);
    if (wsblobhash.IsValid()) text.Append("Whash");
  }
  AppendInfoAndTail(*this, text, fsSide, withInfo, tail);
  return text;
}

AnsiStr SEntry::GetFlagLogStr(const char* head, bool fsSide, bool withInfo, const char* tail) const {
  AnsiStr text;
  if (!Reserve(text)) return AnsiStr();
  if (head != nullptr) text.Append(head);
  text.Append('|');
  text.Append(EntryFlags2Str(fsSide ? fsflags : wsflags));
  text.Append('|');
  AppendInfoAndTail(*this, text, fsSide, withInfo, tail);
  return text;
}

}  // namespace Tyvo
