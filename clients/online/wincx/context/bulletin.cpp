// The bulletins: see bulletin.h.
#include "clients/online/wincx/context/bulletin.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/members.h"
#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

IStoredOperand* WaitingLoader(const Registry& key) {
  TraceWaiting("IOOperand::Load", key.GetPath());
  return nullptr;
}

class WaitingSlots : public IBulletinSlots {
 public:
  bool CreateDialog(HWND, HINSTANCE) override {
    TraceWaiting("BulletinDialog");
    return false;
  }
  void CreateSlots(unsigned) override {}
  void DestroySlots(unsigned) override {}
  void DestroyDialog() override {}
  void Fill(unsigned slot, IStoredOperand& operand) override {
    TraceWaiting("BulletinSlot", QivGuiBase::FmtArgs("%u %s", slot, operand.GetName().GetStr()));
  }
};

WaitingSlots g_waitingSlots;

// Where nothing is shown: the operations are still ordered and trimmed.
class NoSlots : public IBulletinSlots {
 public:
  bool CreateDialog(HWND, HINSTANCE) override { return false; }
  void CreateSlots(unsigned) override {}
  void DestroySlots(unsigned) override {}
  void DestroyDialog() override {}
  void Fill(unsigned, IStoredOperand&) override {}
};
std::atomic<OperandLoader> g_loader{&WaitingLoader};
std::atomic<IBulletinSlots*> g_slots{&g_waitingSlots};

struct BulletinList {
  std::mutex lock;
  HWND window = nullptr;  // the list window, made by the bulletins themselves
  Registry key;
  HWND value = nullptr;
  bool hasDialog = false;
};

BulletinList& TheList() {
  static BulletinList* list = new BulletinList;
  return *list;
}

void PostToList(UINT message) {
  BulletinList& list = TheList();
  std::lock_guard<std::mutex> hold(list.lock);
  if (list.window != nullptr) PostMessageA(list.window, message, 0, 0);
}

// Dated ones first, then by state class, newest first, then by sequence number and name.
bool InBulletinOrder(const IStoredOperand* a, const IStoredOperand* b) {
  if (a->HasValidDateTime() != b->HasValidDateTime()) return a->HasValidDateTime();
  if (a->GetStateClass() != b->GetStateClass()) return a->GetStateClass() < b->GetStateClass();
  if (a->GetTime() != b->GetTime()) return a->GetTime() > b->GetTime();
  if (a->GetSequence() != b->GetSequence()) return a->GetSequence() < b->GetSequence();
  return AnsiStr::CompareFast(a->GetName().GetStr(), b->GetName().GetStr()) < 0;
}

}  // namespace

void SetOperandLoader(OperandLoader loader) {
  g_loader.store(loader != nullptr ? loader : &WaitingLoader, std::memory_order_release);
}

void SetBulletinSlots(IBulletinSlots* slots) {
  g_slots.store(slots != nullptr ? slots : &g_waitingSlots, std::memory_order_release);
}

void LoadPersistedOperands(OperationInfoList& list, const Registry& key) {
  DeleteAll(list);
  const Registry objs = Registry(key).Append(AnsiStr("objs"));
  std::vector<AnsiStr> names;
  const unsigned count = objs.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) names.push_back(objs.GetKey(i));
  const OperandLoader loader = g_loader.load(std::memory_order_acquire);
  OperationInfoList invalid;
  for (const AnsiStr& name : names) {
    IStoredOperand* operand = loader(Registry(objs).Append(name));
    if (operand == nullptr) continue;
    (operand->HasValidDateTime() ? list : invalid).push_back(operand);
  }
  std::stable_sort(list.begin(), list.end(), &InBulletinOrder);
  for (IStoredOperand* operand : invalid) operand->Drop();
  DeleteAll(invalid);
}

void ShowPersistedOperands(IBulletinSlots& slots, const OperationInfoList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i < kBulletinShownOperations) slots.Fill(static_cast<unsigned>(i + 1), *list[i]);
    else list[i]->Drop();
  }
}

void DeleteAll(OperationInfoList& list) {
  for (IStoredOperand* operand : list) delete operand;
  list.clear();
}

void BulletinWin::Attach(const Registry& syncKey, HWND mainWindow, HINSTANCE instance) {
  Detach();
  BulletinList& state = TheList();
  IBulletinSlots& slots = *g_slots.load(std::memory_order_acquire);
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.key = syncKey;
    state.value = mainWindow;
  }
  const QivGuiBase::WideStr hostClass(KroBase::GetBulletinClassW());
  const HWND host = FindWindowW(hostClass.GetStr(), nullptr);
  bool shown = false;
  if (host != nullptr) {
    HWND area = FindWindowExW(host, nullptr, nullptr, u"BulletinCommandArea");
    const bool made = slots.CreateDialog(area != nullptr ? area : host, instance);
    if (made) slots.CreateSlots(kBulletinSlotCount);
    shown = made;
    std::lock_guard<std::mutex> hold(state.lock);
    state.hasDialog = made;
  }
  // Without the host nothing is shown, but the stored operations are still ordered and trimmed.
  OperationInfoList list;
  LoadPersistedOperands(list, syncKey);
  NoSlots nowhere;
  ShowPersistedOperands(shown ? slots : nowhere, list);
  DeleteAll(list);
}

void BulletinWin::Detach() {
  BulletinList& state = TheList();
  IBulletinSlots& slots = *g_slots.load(std::memory_order_acquire);
  bool hadDialog = false;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    hadDialog = state.hasDialog;
    state.hasDialog = false;
    state.key = Registry();
    state.value = nullptr;
  }
  if (hadDialog) {
    slots.DestroySlots(kBulletinSlotCount);
    slots.DestroyDialog();
  }
}

void BulletinWin::PostShow() { PostToList(kBulletinShowMessage); }
void BulletinWin::PostHide() { PostToList(kBulletinHideMessage); }

BulletinWin::BulletinWin(bool& unbuilt) : built_(BuildMember("bulletin list", unbuilt)) {
  for (unsigned i = 0; i < 8; ++i) colors_[i] = kBulletinColors[i];
  InitializeCriticalSection(&lock_);
}

BulletinWin::~BulletinWin() {
  DeleteCriticalSection(&lock_);
  nodes_.clear();
  if (built_) ReleaseMember("bulletin list");
}

BulletinEntry* BulletinWin::At(int position) {
  if (position < 1 || position > static_cast<int>(kBulletinSlotCount)) return nullptr;
  return &entries_[position - 1];
}

void BulletinWin::DeclareEntry(int position, const AnsiStr& name) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    *entry = BulletinEntry();
    entry->name = name;
    entry->marked = true;
  }
  Unlock();
}

void BulletinWin::UpdateIcon(int position, int icon) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->icon = reinterpret_cast<HICON>(static_cast<intptr_t>(icon));
    entry->marked = true;
  }
  Unlock();
}

void BulletinWin::UpdateNote(int position, const AnsiStr& note) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->note = note;
    entry->marked = true;
  }
  Unlock();
}

void BulletinWin::UpdateMeter(int position, int percent) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->progress = percent;
    entry->progressHidden = false;
    entry->marked = true;
  }
  Unlock();
}

void BulletinWin::FeedEntry(int position, LONG displayTime, const AnsiStr& first, const AnsiStr& second,
                            const AnsiStr& third, bool last) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->displayTime = displayTime;
    entry->note = first;
    entry->detail = second;
    entry->action = third;
    entry->last = last;
    entry->marked = true;
  }
  Unlock();
}

void BulletinWin::HideProgress(int position) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->progressHidden = true;
    entry->marked = true;
  }
  Unlock();
}

void BulletinWin::HideDetailsAction(int position) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->detailsActionHidden = true;
    entry->marked = true;
  }
  Unlock();
}

bool BulletinWin::TestMark(int position, bool clear) {
  Lock();
  bool marked = false;
  if (BulletinEntry* entry = At(position)) {
    marked = entry->marked;
    if (clear) entry->marked = false;
  }
  Unlock();
  return marked;
}

void BulletinWin::MarkOverwritten(int position, const AnsiStr& note, const AnsiStr& detail) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->note = note;
    entry->detail = detail;
    entry->marked = true;
  }
  Unlock();
}

void BulletinWin::OfferAction(int position, const AnsiStr& action, const AnsiStr& argument, const AnsiStr& label) {
  Lock();
  if (BulletinEntry* entry = At(position)) {
    entry->action = action;
    entry->actionArgument = argument;
    entry->actionLabel = label;
    entry->marked = true;
  }
  Unlock();
}

BulletinEntry BulletinWin::GetEntry(int position) {
  Lock();
  BulletinEntry copy;
  if (BulletinEntry* entry = At(position)) copy = *entry;
  Unlock();
  return copy;
}

}  // namespace CX
