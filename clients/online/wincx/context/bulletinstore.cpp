// The persisted bulletins and the dated task values: see bulletinstore.h.
#include "clients/online/wincx/context/bulletinstore.h"

#include <atomic>
#include <cctype>

#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/iooperation.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "plat/icon.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/resource.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const AnsiStr kStoreHere("");

class StoredPersisted final : public IPersistedBulletins {
 public:
  unsigned DeclarePersisted(BulletinWin& list, const Registry& operandKey, const AnsiStr& keyText) override {
    unsigned slot = 0;
    if (list.FindPersistedEntry(keyText, slot) != nullptr) return slot;
    const IOOperand operand(operandKey);
    if (BulletinEntry* entry = list.AllocatePersistedEntry(operand, slot)) entry->Bind(operandKey, keyText);
    return slot;
  }
  void DetermineState(BulletinEntry& entry) override { entry.DetermineState(); }
  QivGuiGui::Icon GetOverlayIcon(BulletinState state) override { return CX::GetOverlayIcon(state); }
  void Reload(BulletinEntry& entry) override { entry.Load(); }
};

// An operand read from its key for the restore at attach.
class StoredOperand final : public IStoredOperand {
 public:
  explicit StoredOperand(const Registry& key) : operand_(key) {}
  const IOOperand& GetOperand() const override { return operand_; }
  void Drop() override { operand_.Drop(); }

 private:
  IOOperand operand_;
};

// The key path without its last component; empty when there is none.
AnsiStr ParentPath(const AnsiStr& path) {
  const unsigned at = path.FindLast('\\');
  return at < path.GetLen() ? path.Copy(0, at) : AnsiStr();
}

}  // namespace

IPersistedBulletins& StoredBulletins() {
  static StoredPersisted* const stored = new StoredPersisted;
  return *stored;
}

namespace {
// A test's replacement of the persisted bulletins; null for the stored ones.
std::atomic<IPersistedBulletins*> g_persisted{nullptr};
}  // namespace

void SetPersistedBulletins(IPersistedBulletins* persisted) { g_persisted.store(persisted, std::memory_order_release); }

IPersistedBulletins& GetPersistedBulletins() {
  IPersistedBulletins* replaced = g_persisted.load(std::memory_order_acquire);
  return replaced != nullptr ? *replaced : StoredBulletins();
}

IStoredOperand* LoadStoredOperand(const Registry& key) { return new StoredOperand(key); }

// ---- slots ----

BulletinEntry* BulletinWin::FindPersistedEntry(const AnsiStr& keyText, unsigned& slot) {
  for (unsigned n = 1; n <= kBulletinShownOperations; ++n) {
    if (Slot(n).GetWsid().IsEqual(keyText)) {
      slot = n;
      return &Slot(n);
    }
  }
  slot = 0;
  return nullptr;
}

BulletinEntry* BulletinWin::AllocatePersistedEntry(const IOOperand& operand, unsigned& slot) {
  unsigned chosen = 0;
  for (unsigned n = 1; n <= kBulletinShownOperations && chosen == 0; ++n)
    if (Slot(n).IsFree()) chosen = n;
  if (chosen == 0) {
    unsigned candidate = 0;
    for (unsigned n = 1; n <= kBulletinShownOperations; ++n) {
      const BulletinEntry& entry = Slot(n);
      if (entry.declared || IsPregnant(entry.GetKey()) || IsTracked(entry.GetKey())) continue;
      if (candidate == 0 || CompareEntries(entry, Slot(candidate)) > 0) candidate = n;
    }
    if (candidate != 0) {
      BulletinEntry& replaced = Slot(candidate);
      if (!replaced.GetWsid().IsEqual(operand.GetWsid())) replaced.Drop();
      chosen = candidate;
    }
  }
  if (chosen == 0) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|BULL|    list   | no space for %s {%s}", operand.GetWsid().GetStr(),
                                          operand.GetWsName().GetStr()));
    IOOperand(operand).Drop();
    slot = 0;
    return nullptr;
  }
  InitPersistedEntry(Slot(chosen), operand, chosen);
  slot = chosen;
  return &Slot(chosen);
}

void BulletinWin::FillPersisted(unsigned slot, const IOOperand& operand) {
  if (slot < 1 || slot > kBulletinShownOperations) return;
  Lock();
  InitPersistedEntry(Slot(slot), operand, slot);
  Unlock();
}

void InitPersistedEntry(BulletinEntry& entry, const IOOperand& operand, unsigned slot) {
  static_cast<IOOperand&>(entry) = operand;
  entry.icon = operand.GetIcon().GetLen() > 0 ? QivGuiGui::Icon::ParseLocation(operand.GetIcon(), true)
                                             : QivGuiGui::Icon();
  entry.overlay = GetOverlayIcon(BulletinState{0xFFFFFFFFu, operand.GetPredicates()});
  entry.iconCaption = operand.GetDocText();
  entry.title = operand.GetWsName();
  entry.shownText = entry.GetPrimaryText();
  entry.slot = slot;
  entry.progress = -1;
  entry.countdown = -1;
  entry.active = true;
  entry.progressChanged = entry.linkChanged = entry.repaint = true;
}

void BulletinEntry::Bind(const Registry& key, const AnsiStr& keyText) {
  key_ = key;
  wsid_ = keyText;
  timeCategory_ = 0;
  timeNumber_ = 0;
  actionDate_ = datetime{};
  note.Clear();
  lastAction_ = nullptr;
  SetDetails(AnsiStr(), AnsiStr(), AnsiStr());
}

// ---- the state of an idle bulletin ----

void BulletinEntry::DetermineState() {
  SetActionTime(actionDate_);
  note.Clear();
  if (broadly_.GetLen() > 0) return;
  datetime toolDate{}, unlockDate{}, execution{};
  const int tool = GetCurrentActionState(key_, AnsiStr("tooltracking"), toolDate, nullptr);
  if (tool == IOOperation::NOT_STOPPED) {
    GetCurrentActionState(key_, AnsiStr("unlock"), unlockDate, nullptr);
    const bool unlockedBefore =
        !QivGuiBase::IsValidDateTime(unlockDate) || QivGuiBase::CompareDateTime(unlockDate, toolDate) < 0;
    if (unlockedBefore &&
        GetCurrentActionState(key_, AnsiStr("toolexecution"), execution, nullptr) == IOOperation::HAS_SUCCEEDED)
      note = GetOpenSinceText(execution);
  }
  if (note.GetLen() == 0) {
    datetime viewDate{};
    uint64_t process = 0;
    const int view = GetCurrentActionState(key_, AnsiStr("viewtracking"), viewDate, &process);
    if (process == GetCurrentProcessId()) {
      if (view == IOOperation::NOT_STOPPED) {
        if (GetCurrentActionState(key_, AnsiStr("viewexecution"), execution, nullptr) == IOOperation::HAS_SUCCEEDED)
          note = GetOpenSinceText(execution);
      } else if (view == IOOperation::HAS_SUCCEEDED) {
        note = GetClosedText(viewDate);
      }
    }
  }
  if (note.GetLen() == 0 && tool == IOOperation::HAS_SUCCEEDED) note = GetClosedText(toolDate);
  if (note.GetLen() == 0 && lastAction_ != nullptr)
    note = OperandAction(*lastAction_).GetAnnotatedTimeText(timeCategory_, timeNumber_, actionDate_, predicates_);
}

// ---- overlay and state word ----

unsigned GetOverlayIconId(BulletinState state) {
  if (state.flags & 0xC0000000u) return 208;
  if (state.flags & 0x40u) return 209;
  return 0;
}

QivGuiGui::Icon GetOverlayIcon(BulletinState state) {
  const unsigned id = GetOverlayIconId(state);
  if (id == 0) return QivGuiGui::Icon();
  HICON handle = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
  return handle != nullptr ? QivGuiGui::Icon(handle, true) : QivGuiGui::Icon();
}

AnsiStr GetStateText(BulletinState state) {
  AnsiStr text;
  if (state.flags & 0x08u) text = GetText(416, AnsiStr("LAN"));
  if (state.flags & 0x02u) text = GetText(426, AnsiStr("Holding lock"));
  if (state.flags & 0x20u) text = GetText(528, AnsiStr("Conflict"));
  return text;
}

bool BulletinEntry::SelectDocument(const AnsiStr& command, char kind) const {
  if (key_.GetPath().GetLen() == 0) return false;
  if (kind == 'F' && (command.IsEqual("open") || command.IsEqual("select"))) {
    const Registry root(ParentPath(ParentPath(key_.GetPath())));
    const AnsiStr userId = root.Read(kStoreHere, AnsiStr("UserId"), AnsiStr());
    if (userId.GetLen() > 0) {
      const AnsiStr active = RegFindLegacyDocumentActivationKey(userId, wsid_);
      if (active.GetLen() > 0 && IsPendingState(active)) return true;
    }
  }
  Registry tasks(key_);
  tasks.Append(AnsiStr("tasks"));
  return WriteDatedEntry(tasks, command, kind);
}

}  // namespace CX
