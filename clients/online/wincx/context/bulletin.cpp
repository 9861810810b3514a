// The bulletins' entries, their operations, the tick and the order: see bulletin.h. The list window
// is bulletinlist.cpp.
#include "clients/online/wincx/context/bulletin.h"

#include <algorithm>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/online/wincx/base/members.h"
#include "plat/process.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

const AnsiStr kHere("");
// A display time beyond this many seconds (some 31 years) is taken as this one.
constexpr int64_t kLongestDisplay = 1000000000;
constexpr int64_t kTickMs = 1000;

IPersistedBulletins& Persisted() { return GetPersistedBulletins(); }

bool SameText(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::IsEqual(a.GetStr(), b.GetStr()); }

}  // namespace

// ---- an entry ----

BulletinEntry::BulletinEntry() : IOOperand(Registry()) {}

bool BulletinEntry::HasDetails() const {
  return broadly_.GetLen() > 0 || specifically_.GetLen() > 0 || details_.GetLen() > 0;
}

bool BulletinEntry::HasValidDate() const { return QivGuiBase::IsValidDateTime(actionDate_); }

AnsiStr BulletinEntry::GetPrimaryText() const {
  if (conflictCaption_.GetLen() > 0 && (warning || !HasDetails()) && !declaredNote) return conflictCaption_;
  if (broadly_.GetLen() > 0) return broadly_;
  return note;
}

bool BulletinEntry::NoticeIsDetail() const {
  return conflictCaption_.GetLen() > 0 && (warning || (specifically_.GetLen() == 0 && details_.GetLen() == 0));
}

AnsiStr BulletinEntry::GetDetailsText() const {
  if (NoticeIsDetail()) return conflictCaption_ + "\r\n\r\n" + conflictMessage_;
  return specifically_ + "\r\n\r\n" + details_;
}

AnsiStr BulletinEntry::GetShownText() const { return shownText.GetLen() > 0 ? shownText : GetPrimaryText(); }

void BulletinEntry::SetDetails(const AnsiStr& titleText, const AnsiStr& a, const AnsiStr& b) {
  broadly_ = titleText;
  specifically_ = a;
  details_ = b;
}

void BulletinEntry::SetNotice(const AnsiStr& titleText, const AnsiStr& text) {
  conflictCaption_ = titleText;
  conflictMessage_ = text;
}

void BulletinEntry::SetDetailsAction(const AnsiStr& action, const AnsiStr& argument, const AnsiStr& caption) {
  detailsAction_ = action;
  detailsArgument_ = argument;
  detailsCaption_ = caption;
}

void BulletinEntry::Tick(std::vector<BulletinEntry>& shown, std::vector<BulletinEntry>& removed, bool& redraw) {
  if (active) {
    if (countdown == -1) shown.push_back(*this);
    if (active && countdown == 1) {
      Persisted().Reload(*this);
      if (HasValidDate()) {
        progress = -1;
        declared = false;
        progressChanged = linkChanged = repaint = true;
        shown.push_back(*this);
      } else {
        removed.push_back(*this);
      }
    } else if (active && countdown > 1) {
      shown.push_back(*this);
    }
  } else {
    if (countdown <= 0) return;
    if (!declared) {
      Persisted().DetermineState(*this);
      const AnsiStr primary = GetPrimaryText();
      if (!SameText(primary, shownText)) {
        overlay = Persisted().GetOverlayIcon(BulletinState{0xFFFFFFFFu, predicates_});
        shownText = primary;
        repaint = true;
      }
    }
    shown.push_back(*this);
  }
  if (active) {
    if (countdown < 0) {
      if (++countdown == 0) {
        countdown = 1;
        active = false;
        redraw = true;
      }
    } else if (countdown > 0) {
      if (--countdown == 0) {
        active = false;
        if (!declared) {
          countdown = 1;
        } else {
          declared = false;
          countdown = -1;
          redraw = true;
        }
      }
    }
  }
  if (countdown > 0 && (progressChanged || meterStateChanged || repaint)) redraw = true;
  progressChanged = meterStateChanged = linkChanged = repaint = false;
}

// ---- the order ----

int CompareEntries(const IOOperand& a, const IOOperand& b) {
  const bool datedA = QivGuiBase::IsValidDateTime(a.GetActionDate());
  const bool datedB = QivGuiBase::IsValidDateTime(b.GetActionDate());
  if (datedA != datedB) return datedA ? 1 : -1;
  if (datedA) {
    const uint32_t categoryA = a.GetTimeCategory(), categoryB = b.GetTimeCategory();
    if (categoryA != categoryB) return categoryA < categoryB ? -1 : 1;
    if (categoryA >= 4 && categoryA <= 9) {
      if (a.GetTimeNumber() != b.GetTimeNumber()) return a.GetTimeNumber() < b.GetTimeNumber() ? -1 : 1;
    } else {
      const int byDate = QivGuiBase::CompareDateTime(a.GetActionDate(), b.GetActionDate());
      if (byDate != 0) return byDate > 0 ? -1 : 1;
    }
  }
  return AnsiStr::Compare(a.GetWsName().GetStr(), b.GetWsName().GetStr());
}

// ---- the list's operations ----

BulletinWin::BulletinWin(bool& unbuilt) : built_(BuildMember("bulletin list", unbuilt)) {
  static const COLORREF kBuiltIn[kBulletinColorCount] = {0x000000, 0xFFFFFF, 0x000000, 0x99F0FC, 0x000000, 0xEFEFEF,
                                                         0xC2C2F7, 0xB2DEFF, 0xEFEFEF, 0x3D3D3D, 0xCC6600};
  std::copy(kBuiltIn, kBuiltIn + kBulletinColorCount, colors_);
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  InitializeCriticalSectionAndSpinCount(&lock_, info.dwNumberOfProcessors > 1 ? 4000 : 0);
  for (unsigned i = 0; i < kBulletinSlotCount; ++i) entries_[i].slot = i + 1;
}

BulletinWin::~BulletinWin() {
  Detach();
  DeleteCriticalSection(&lock_);
  if (built_) ReleaseMember("bulletin list");
}

BulletinEntry* BulletinWin::AccessEntry(unsigned slot) {
  if (slot < 1 || slot > kBulletinSlotCount) return nullptr;
  BulletinEntry& entry = Slot(slot);
  return entry.IsFree() ? nullptr : &entry;
}

BulletinEntry* BulletinWin::AllocateTransientEntry(unsigned& slot) {
  for (unsigned n = kBulletinFirstTransient; n <= kBulletinSlotCount; ++n) {
    if (Slot(n).IsFree()) {
      slot = n;
      return &Slot(n);
    }
  }
  slot = 0;
  return nullptr;
}

BulletinEntry BulletinWin::GetEntry(unsigned slot) {
  Lock();
  BulletinEntry copy;
  if (slot >= 1 && slot <= kBulletinSlotCount) copy = Slot(slot);
  Unlock();
  return copy;
}

void BulletinWin::DeclareEntry(const AnsiStr& keyText, unsigned& slot, const AnsiStr& title) {
  Lock();
  const bool fresh = slot == 0;
  BulletinEntry* entry = nullptr;
  if (!fresh) {
    entry = AccessEntry(slot);
  } else if (keyText.GetLen() == 0) {
    entry = AllocateTransientEntry(slot);
  } else {
    bool stored = false;
    if (rootKey_.GetPath().GetLen() > 0) {
      Registry operandKey(rootKey_);
      operandKey.Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(keyText));
      if (operandKey.IsKey() && operandKey.Read(kHere, AnsiStr("wsid"), AnsiStr()).GetLen() > 0) {
        stored = true;
        // A stored document that finds no persisted slot is not shown at all (its key was dropped).
        const unsigned persisted = Persisted().DeclarePersisted(*this, operandKey, keyText);
        if (persisted >= 1 && persisted <= kBulletinShownOperations) {
          slot = persisted;
          entry = &Slot(persisted);
        }
      }
    }
    if (!stored) entry = AllocateTransientEntry(slot);
  }
  if (entry == nullptr) {
    slot = 0;
    Unlock();
    return;
  }
  if (fresh && keyText.GetLen() == 0) {
    entry->icon.Clear();
    entry->overlay.Clear();
    entry->iconCaption.Clear();
    entry->shownText.Clear();
  }
  entry->title = title;
  entry->declared = true;
  entry->progress = -1;
  entry->cancellable = false;
  entry->mark = false;
  entry->detailsFlag = false;
  entry->progressChanged = entry->linkChanged = entry->repaint = true;
  entry->declaredNote = true;
  if (fresh) {
    entry->countdown = -1;
    entry->active = true;
    if (!IsVisible()) PostToList(kBulletinRefreshMessage);
  }
  Unlock();
}

void BulletinWin::FeedEntry(unsigned slot, int64_t seconds, const AnsiStr& text1, const AnsiStr& text2,
                            const AnsiStr& text3, bool warning) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    const bool hadDetails = entry->HasDetails() || entry->GetNoticeTitle().GetLen() > 0;
    const bool wasMarked = entry->mark;
    entry->active = true;
    entry->progressChanged = true;
    entry->mark = false;
    entry->progress = -1;
    entry->declaredNote = false;
    // A negative time would leave an active slot that never counts down nor shows: it gets one tick.
    const int64_t ms = std::clamp<int64_t>(seconds, 0, kLongestDisplay) * 1000;
    entry->countdown = ms / kTickMs + 1;
    if (text2.GetLen() == 0 && text3.GetLen() == 0) {
      entry->SetDetails(AnsiStr(), AnsiStr(), AnsiStr());
      entry->note = text1;
      const AnsiStr primary = entry->GetPrimaryText();
      if (!SameText(primary, entry->shownText)) {
        entry->shownText = primary;
        entry->repaint = true;
      }
    } else {
      entry->SetDetails(text1, text2, text3);
      entry->warning = warning;
      entry->shownText.Clear();
      entry->repaint = true;
    }
    // A cleared mark enables the link of running work again.
    entry->linkChanged = wasMarked || hadDetails != (entry->HasDetails() || entry->GetNoticeTitle().GetLen() > 0);
  }
  Unlock();
}

void BulletinWin::UpdateIcon(unsigned slot, const AnsiStr& location, const AnsiStr& caption, BulletinState state) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    bool changed = false;
    if (location.GetLen() > 0) {
      QivGuiGui::Icon parsed = QivGuiGui::Icon::ParseLocation(location, true);
      if (parsed) {
        entry->icon = parsed;
        changed = true;
      }
    }
    if (state.code != 0) {
      entry->overlay = Persisted().GetOverlayIcon(state);
      changed = true;
    }
    if (changed) {
      entry->iconCaption = caption;
      entry->repaint = true;
    }
  }
  Unlock();
}

void BulletinWin::UpdateMeter(unsigned slot, int64_t total, int64_t done, bool cancellable, bool detailsFlag) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    int64_t p = 10000;
    if (total < 0 || done < 0) p = -1;
    else if (total > 0) p = static_cast<int64_t>(static_cast<__int128>(done) * 10000 / total);
    const bool progressDiffers = p != entry->progress;
    const bool flagsDiffer = cancellable != entry->cancellable || detailsFlag != entry->detailsFlag;
    if (progressDiffers || flagsDiffer) {
      if (progressDiffers) {
        entry->progressChanged = true;
        if (entry->progress < 0) entry->meterStateChanged = true;
      }
      if (flagsDiffer) entry->linkChanged = true;
      entry->progress = p;
      entry->cancellable = cancellable;
      entry->detailsFlag = detailsFlag;
      entry->repaint = true;
    }
  }
  Unlock();
}

void BulletinWin::UpdateNote(unsigned slot, const AnsiStr& note) {
  Lock();
  BulletinEntry* entry = AccessEntry(slot);
  if (entry != nullptr && !entry->mark) {
    entry->note = note;
    const AnsiStr primary = entry->GetPrimaryText();
    if (!SameText(primary, entry->shownText)) {
      entry->shownText = primary;
      entry->repaint = true;
    }
  }
  Unlock();
}

void BulletinWin::SetNotice(unsigned slot, const AnsiStr& text) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    entry->SetNotice(GetText(530, AnsiStr("Document was overwritten")), text);
    entry->linkChanged = entry->repaint = true;
  }
  Unlock();
}

void BulletinWin::ClearNotice(unsigned slot) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    entry->SetNotice(AnsiStr(), AnsiStr());
    entry->linkChanged = entry->repaint = true;
  }
  Unlock();
}

void BulletinWin::SetConflictAction(unsigned slot, const AnsiStr& a, const AnsiStr& b) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    const AnsiStr argument = a.GetLen() == 0 ? AnsiStr() : a + "|" + b;
    entry->SetDetailsAction(AnsiStr("resconf"), argument, GetText(529, AnsiStr("Resolve conflict")));
    entry->linkChanged = entry->repaint = true;
  }
  Unlock();
}

void BulletinWin::HideDetailsAction(unsigned slot) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    entry->SetDetailsAction(AnsiStr(), AnsiStr(), AnsiStr());
    entry->linkChanged = entry->repaint = true;
  }
  Unlock();
}

bool BulletinWin::TestMark(unsigned slot, bool clear) {
  Lock();
  bool marked = false;
  if (BulletinEntry* entry = AccessEntry(slot)) {
    marked = entry->mark;
    if (clear && marked) {
      entry->mark = false;
      entry->linkChanged = true;
    }
  }
  Unlock();
  return marked;
}

void BulletinWin::ShowFinalNote(unsigned slot, const AnsiStr& text) {
  Lock();
  if (BulletinEntry* entry = AccessEntry(slot)) {
    if (!entry->mark) {
      entry->shownText = text;
      entry->countdown = 120;
      entry->active = true;
      entry->mark = true;
      entry->meterStateChanged = entry->repaint = true;
    }
    PostToList(kBulletinRefreshMessage);
  }
  Unlock();
}

void BulletinWin::SetTitle(const QivGuiBase::WideStr& title) {
  Lock();
  title_ = title;
  Unlock();
}

void BulletinWin::CollectShown(std::vector<BulletinEntry>& removed, bool& redraw, bool& countChanged,
                               bool& titleChanged) {
  Lock();
  const size_t before = shown_.size();
  shown_.clear();
  for (BulletinEntry& entry : entries_) entry.Tick(shown_, removed, redraw);
  std::stable_sort(shown_.begin(), shown_.end(),
                   [](const BulletinEntry& a, const BulletinEntry& b) { return CompareEntries(a, b) < 0; });
  countChanged = shown_.size() != before;
  if (!(title_ == sentTitle_)) {
    sentTitle_ = title_;
    titleChanged = true;
  }
  Unlock();
}

void BulletinWin::PostToList(UINT message) {
  if (HWND list = GetListWindow()) PostMessageW(list, message, 0, 0);
}

void BulletinWin::Open() {
  Lock();
  PostToList(kBulletinShowMessage);
  Unlock();
}

void BulletinWin::Close() {
  Lock();
  PostToList(kBulletinHideMessage);
  Unlock();
}

}  // namespace CX
