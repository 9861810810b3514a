// The bulletin list window inside the client UI process's bulletin host, its refresh, colours and
// title font, the item windows' shells, and the attach and detach of the list: see bulletin.h.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "clients/common/logs/cxtrace.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/bulletinitems.h"
#include "clients/online/wincx/context/bulletinstore.h"
#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/screen.h"
#include "plat/winctrl.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;

// ---- the two dialogs, 251 x 40 dialog units in "Segoe UI" 8 pt ----

constexpr DWORD kDialogStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | DS_SETFONT | DS_CONTROL;

// Builds an extended dialog template in memory as a run of 16-bit words. Header comes first, then
// one Item call for each control it announced; the fields have to follow in exactly this order,
// because the system reads them by position.
class TemplateWriter {
 public:
  void Word(WORD value) { words_.push_back(value); }
  // The low word goes first, as the system reads a 32-bit value from memory: 0x00010002 is stored
  // as 0x0002, 0x0001.
  void Dword(DWORD value) {
    Word(static_cast<WORD>(value & 0xFFFF));
    Word(static_cast<WORD>(value >> 16));
  }
  // The closing zero belongs to the field; without it the next field would be read as part of the
  // text.
  void Text(const char16_t* text) {
    for (; *text != 0; ++text) Word(static_cast<WORD>(*text));
    Word(0);
  }
  // Each control has to start on a 32-bit boundary, so an odd number of words gets one word of
  // padding. The header takes 28 words with this font name, so the first control follows without
  // any; a name one letter longer would need it.
  void Align() {
    if (words_.size() % 2 != 0) Word(0);
  }
  // The count must equal the number of Item calls that follow, since the system reads that many
  // controls from the memory. The words 1 and 0xFFFF at the start mark the extended form of the
  // template.
  void Header(WORD items) {
    Word(1);
    Word(0xFFFF);
    Dword(0);  // help id
    Dword(0);  // extended style
    Dword(kDialogStyle);
    Word(items);
    for (short v : {0, 0, 251, 40}) Word(static_cast<WORD>(v));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Word(0);  // no title
    // Point size, weight, style byte with character set, and font name are present only because
    // kDialogStyle has DS_SETFONT. Without that style they would have to go as well.
    Word(8);
    Word(400);
    Word(0);  // italic and character set: bytes 0 and 1
    Text(u"Segoe UI");
  }
  void Item(int id, const char16_t* className, WORD atom, DWORD style, short x, short y, short cx, short cy) {
    Align();
    Dword(0);
    Dword(0);
    Dword(WS_CHILD | WS_VISIBLE | style);
    for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
    Dword(static_cast<DWORD>(id));
    // The class is given either as a text or, after the marker 0xFFFF, as the number of a
    // predefined class.
    if (className != nullptr) {
      Text(className);
    } else {
      Word(0xFFFF);
      Word(atom);
    }
    Word(0);  // no title
    Word(0);  // no creation data
  }
  // The pointer leads into the vector and is valid only until the next word is written, so it is
  // taken when the template is complete.
  LPCDLGTEMPLATEW Get() const { return reinterpret_cast<LPCDLGTEMPLATEW>(words_.data()); }

 private:
  std::vector<WORD> words_;
};

// Made once on first use and kept for the life of the process. It has no controls: the item
// windows are separate dialogs made as its children.
const TemplateWriter& ListTemplate() {
  static const TemplateWriter* writer = [] {
    auto* w = new TemplateWriter;
    w->Header(0);
    return w;
  }();
  return *writer;
}

const TemplateWriter& ItemTemplate() {
  static const TemplateWriter* writer = [] {
    auto* w = new TemplateWriter;
    w->Header(5);
    // The predefined number of the static control's class.
    constexpr WORD kStatic = 0x0082;
    w->Item(kBulletinIconArea, nullptr, kStatic, SS_NOPREFIX, 0, 6, 50, 28);
    w->Item(kBulletinTitle, nullptr, kStatic, SS_NOPREFIX | SS_WORDELLIPSIS | WS_GROUP | WS_TABSTOP, 50, 6, 194, 13);
    w->Item(kBulletinSecondLine, nullptr, kStatic, SS_NOPREFIX | SS_WORDELLIPSIS | WS_GROUP | WS_TABSTOP, 50, 19, 194,
            8);
    // The bar and the link name common control classes, which must be registered before the dialog
    // is made, or its creation fails. The bar ends at 50 + 142 = 192 units and the link starts at
    // 195.
    w->Item(kBulletinMeter, u"msctls_progress32", 0, PBS_SMOOTH, 50, 29, 142, 5);
    w->Item(kBulletinLink, u"SysLink", 0, 0, 195, 27, 50, 8);
    return w;
  }();
  return *writer;
}

// ---- the rows' behaviour: the item windows' own unless a test replaced it ----

std::atomic<IBulletinItems*> g_items{nullptr};

// Asks anew on each call, so a replacement takes effect with the next message. The acquire pairs
// with the release in SetBulletinItems, so the replacement is seen fully built.
IBulletinItems& Items() {
  IBulletinItems* replaced = g_items.load(std::memory_order_acquire);
  return replaced != nullptr ? *replaced : BulletinItemWindows();
}

// ---- the dialog and slots at attach ----

class ListSlots final : public IBulletinSlots {
 public:
  bool CreateDialog(BulletinWin& list, HWND host, HINSTANCE module) override {
    return list.CreateListWindow(host, module);
  }
  // The count is not needed here: the list walks its own array of entries, both for making the
  // windows and for destroying them.
  void CreateSlots(BulletinWin& list, unsigned) override { list.CreateItemWindows(nullptr); }
  void DestroySlots(BulletinWin& list, unsigned) override { list.DestroyItemWindows(); }
  void DestroyDialog(BulletinWin& list) override { list.DestroyListWindow(); }
  void Fill(BulletinWin& list, unsigned slot, IStoredOperand& operand) override {
    list.FillPersisted(slot, operand.GetOperand());
  }
};

// Where nothing is shown: the operations are still ordered and trimmed.
class NoSlots final : public IBulletinSlots {
 public:
  bool CreateDialog(BulletinWin&, HWND, HINSTANCE) override { return false; }
  void CreateSlots(BulletinWin&, unsigned) override {}
  void DestroySlots(BulletinWin&, unsigned) override {}
  void DestroyDialog(BulletinWin&) override {}
  void Fill(BulletinWin&, unsigned, IStoredOperand&) override {}
};

ListSlots g_listSlots;
std::atomic<IBulletinSlots*> g_slots{&g_listSlots};

std::atomic<OperandLoader> g_loader{&LoadStoredOperand};

// Less-than for the sort: true only when a comes strictly before b, so equal entries count as
// equivalent.
bool InBulletinOrder(const IStoredOperand* a, const IStoredOperand* b) {
  return CompareEntries(a->GetOperand(), b->GetOperand()) < 0;
}

void PostToUi(UINT message) { PostBulletinToUi(message, 0); }

// The font message comes before WM_INITDIALOG, so ItemMessage can be called while DWLP_USER is
// still 0 and no list is known.
INT_PTR CALLBACK ItemProc(HWND item, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    SetWindowLongPtrW(item, DWLP_USER, lParam);
    auto* list = reinterpret_cast<BulletinWin*>(lParam);
    // The title font belongs to the list and is shared by the items. Without one the title keeps
    // the dialog's font.
    if (list != nullptr && list->GetTitleFont() != nullptr)
      SendMessageW(GetDlgItem(item, kBulletinTitle), WM_SETFONT, reinterpret_cast<WPARAM>(list->GetTitleFont()), FALSE);
    // The icon area paints the entry's icon and overlay; the static's own procedure does the rest.
    HWND area = GetDlgItem(item, kBulletinIconArea);
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(area, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BulletinIconAreaProc)));
    // The item windows share one stored procedure, since their icon areas are of the same class.
    // The test keeps BulletinIconAreaProc from being stored as its own predecessor, which would
    // make it pass messages to itself without end.
    if (list != nullptr && previous != &BulletinIconAreaProc) list->SetIconAreaProc(previous);
    HWND link = GetDlgItem(item, kBulletinLink);
    // The link starts disabled and hidden and stays so until UpdateLink finds something to offer.
    EnableWindow(link, FALSE);
    ShowWindow(link, SW_HIDE);
    return 0;
  }
  return Items().ItemMessage(item, message, wParam, lParam);
}

// Null until WM_INITDIALOG has stored the list in the window.
BulletinWin* ListOf(HWND window) { return reinterpret_cast<BulletinWin*>(GetWindowLongPtrW(window, DWLP_USER)); }

}  // namespace

void SetBulletinItems(IBulletinItems* items) {
  g_items.store(items, std::memory_order_release);
}

// Null brings back the list's own slots. Detach reads this pointer again, so it should not change
// between an Attach and its Detach, or windows made by one object would be taken down by another.
// The caller keeps ownership.
void SetBulletinSlots(IBulletinSlots* slots) {
  g_slots.store(slots != nullptr ? slots : &g_listSlots, std::memory_order_release);
}

void SetOperandLoader(OperandLoader loader) {
  g_loader.store(loader != nullptr ? loader : &LoadStoredOperand, std::memory_order_release);
}

// Fills the list with new objects that the caller has to free with DeleteAll; what the list held
// before is freed first.
void LoadPersistedOperands(OperationInfoList& list, const Registry& key) {
  DeleteAll(list);
  const Registry objs = Registry(key).Append(AnsiStr("objs"));
  std::vector<AnsiStr> names;
  const unsigned count = objs.GetKeyCount();
  // The names are collected before the first one is loaded, because an index names the same key
  // only as long as no key is added or removed.
  for (unsigned i = 0; i < count; ++i) names.push_back(objs.GetKey(i));
  const OperandLoader loader = g_loader.load(std::memory_order_acquire);
  OperationInfoList invalid;
  for (const AnsiStr& name : names) {
    IStoredOperand* operand = loader(Registry(objs).Append(name));
    // A key the loader gives nothing for is passed over. An operand without a valid time cannot be
    // put in order, so it is set aside and dropped below.
    if (operand == nullptr) continue;
    (operand->HasValidDateTime() ? list : invalid).push_back(operand);
  }
  // Operands that compare equal keep the order of their keys, so the same stored data fills the
  // slots in the same way.
  std::stable_sort(list.begin(), list.end(), &InBulletinOrder);
  for (IStoredOperand* operand : invalid) operand->Drop();
  DeleteAll(invalid);
}

// The position in the list decides, so the list has to be sorted already. Slots count from 1:
// index 0 goes to slot 1, and the first index that is dropped is kBulletinShownOperations itself.
// The objects stay with the caller in both cases.
void ShowPersistedOperands(BulletinWin& owner, IBulletinSlots& slots, const OperationInfoList& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i < kBulletinShownOperations) slots.Fill(owner, static_cast<unsigned>(i + 1), *list[i]);
    else list[i]->Drop();
  }
}

// Frees the objects only. Drop is a separate step that has to come before this one where it is
// wanted.
void DeleteAll(OperationInfoList& list) {
  for (IStoredOperand* operand : list) delete operand;
  list.clear();
}

// ---- an item window ----

bool BulletinEntry::Create(HINSTANCE instance, HWND listWindow, BulletinWin* list, bool builtInColors) {
  // Lets Create run again on an entry in use: the old window and texts go first.
  Destroy();
  itemWindow = CreateDialogIndirectParamW(instance, ItemTemplate().Get(), listWindow, &ItemProc,
                                          reinterpret_cast<LPARAM>(list));
  if (itemWindow == nullptr) return false;
  ShowWindow(itemWindow, SW_HIDE);
  // -1 stands for no progress. It has to be set before ShowProgress, which reads it from the
  // entry.
  progress = -1;
  InitMeter(itemWindow, builtInColors);
  Items().ShowProgress(*this);
  return true;
}

// Also works for an entry without a window, whose texts and icons are then simply cleared.
void BulletinEntry::Destroy() {
  if (itemWindow != nullptr) DestroyWindow(itemWindow);
  itemWindow = nullptr;
  icon.Clear();
  overlay.Clear();
  iconCaption.Clear();
  title.Clear();
  shownText.Clear();
  note.Clear();
  SetDetails(AnsiStr(), AnsiStr(), AnsiStr());
  SetNotice(AnsiStr(), AnsiStr());
  SetDetailsAction(AnsiStr(), AnsiStr(), AnsiStr());
}

// An empty title or second line is not written, so the control keeps the text it had.
void BulletinEntry::UpdateTexts() {
  if (itemWindow == nullptr) return;
  if (title.GetLen() > 0) SetWindowTextW(GetDlgItem(itemWindow, kBulletinTitle), WideStr(title).GetStr());
  const AnsiStr second = GetShownText();
  if (second.GetLen() > 0) SetWindowTextW(GetDlgItem(itemWindow, kBulletinSecondLine), WideStr(second).GetStr());
}

// Refresh calls this on the copies in shown_, not on the list's own entries. Each flag brings just
// its part up to date, and the repaint comes last so that it shows the new state.
void BulletinEntry::Update() {
  if (itemWindow == nullptr) return;
  if (progressChanged) Items().ShowProgress(*this);
  if (meterStateChanged) Items().SetMeterState(*this);
  if (linkChanged) Items().UpdateLink(*this);
  if (repaint) {
    UpdateTexts();
    InvalidateWindowTree(itemWindow);
  }
}

// Each window goes to the bottom of the stacking order. Moving the items from first to last
// therefore leaves them stacked in the order in which they are shown.
void BulletinEntry::MoveTo(int x, int y) {
  if (itemWindow != nullptr)
    SetWindowPos(itemWindow, HWND_BOTTOM, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
}

// ---- the list window ----

bool BulletinWin::CreateListWindow(HWND host, HINSTANCE instance) {
  // BulletinProc already runs during this call, for the font and WM_INITDIALOG, while listWindow_
  // is still null; those branches have to work with the window they are given. The lock is taken
  // only afterwards, to store the handle.
  HWND window = CreateDialogIndirectParamW(instance, ListTemplate().Get(), host, &BulletinWin::BulletinProc,
                                           reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return false;
  Lock();
  listWindow_.store(window, std::memory_order_release);
  Unlock();
  return true;
}

void BulletinWin::CreateItemWindows(HINSTANCE instance) {
  HWND list = GetListWindow();
  if (list == nullptr) return;
  Lock();
  // An entry whose window could not be made keeps a null handle and the loop goes on.
  // builtInColors_ must be loaded by now, since each bar is set up with it.
  for (BulletinEntry& entry : entries_) entry.Create(instance, list, this, builtInColors_);
  Unlock();
}

void BulletinWin::DestroyItemWindows() {
  Lock();
  for (BulletinEntry& entry : entries_) entry.Destroy();
  Unlock();
  // Both hold handles of the windows just destroyed and may not outlive them.
  shown_.clear();
  selected_ = nullptr;
}

// The timer is stopped while the window still exists. The handle is taken out under the lock
// before the window is destroyed, so GetListWindow does not return a dead window, and the font
// goes last, when no window uses it any more.
void BulletinWin::DestroyListWindow() {
  HideList();
  Lock();
  HWND window = listWindow_.exchange(nullptr, std::memory_order_acq_rel);
  Unlock();
  if (window != nullptr) DestroyWindow(window);
  visible_.store(false, std::memory_order_release);
  if (titleFont_ != nullptr) DeleteObject(titleFont_);
  titleFont_ = nullptr;
}

// Detach first makes a second Attach start from an empty state. Colours come before brushes, and
// both before the windows, which use them while they are made.
void BulletinWin::Attach(const Registry& rootKey, HWND contextWindow, HINSTANCE instance) {
  Detach();
  Lock();
  rootKey_ = rootKey;
  contextWindow_ = contextWindow;
  Unlock();
  builtInColors_ = LoadColors();
  CreateBrushes();
  IBulletinSlots& slots = *g_slots.load(std::memory_order_acquire);
  const WideStr hostClass(KroBase::GetBulletinClassW());
  hostWindow_ = FindWindowW(hostClass.GetStr(), nullptr);
  bool shown = false;
  if (hostWindow_ != nullptr) {
    commandArea_ = FindWindowExW(hostWindow_, nullptr, nullptr, u"BulletinCommandArea");
    shown = slots.CreateDialog(*this, hostWindow_, instance);
    // Slots are made only inside a dialog that exists. hasDialog_ records this for Detach, which
    // otherwise has no windows to take down.
    if (shown) slots.CreateSlots(*this, kBulletinSlotCount);
  }
  hasDialog_ = shown;
  // Without the host nothing is shown, but the stored operations are still ordered and trimmed.
  OperationInfoList list;
  LoadPersistedOperands(list, rootKey);
  NoSlots nowhere;
  ShowPersistedOperands(*this, shown ? slots : static_cast<IBulletinSlots&>(nowhere), list);
  // The operands end here, so Fill has to take what a slot needs during its call.
  DeleteAll(list);
}

// May be called at any time, also twice. The item windows go before the list window that holds
// them; the brushes go in any case, because Attach makes them even without a host.
void BulletinWin::Detach() {
  if (hasDialog_) {
    IBulletinSlots& slots = *g_slots.load(std::memory_order_acquire);
    slots.DestroySlots(*this, kBulletinSlotCount);
    slots.DestroyDialog(*this);
    hasDialog_ = false;
  }
  DestroyGdiObjects();
  Lock();
  title_ = WideStr();
  sentTitle_ = WideStr();
  rootKey_ = Registry();
  Unlock();
  shown_.clear();
  open_ = false;
  hostWindow_ = nullptr;
  commandArea_ = nullptr;
}

void BulletinWin::Refresh(bool activate, bool repaint) {
  // Showing and moving windows and the send to the command area can let other messages in, and one
  // of them may ask for a refresh again. Such a nested call is dropped, not queued; while the list
  // is shown, the timer comes back within about a second.
  if (refreshing_) return;
  refreshing_ = true;
  std::vector<BulletinEntry> removed;
  bool redraw = false, countChanged = false, titleChanged = false;
  CollectShown(removed, redraw, countChanged, titleChanged);
  for (BulletinEntry& copy : removed) {
    if (copy.itemWindow == nullptr) continue;
    // The selection may not stay on an item that is no longer shown; FocusSelected then starts
    // again with the first one.
    if (selected_ == copy.itemWindow) selected_ = nullptr;
    ShowWindow(copy.itemWindow, SW_HIDE);
  }
  HWND list = GetListWindow();
  if (list != nullptr && (redraw || countChanged || activate || repaint)) {
    // Half the height of the focus border, but at least one pixel: 1 / 2 gives 0 and is raised to
    // 1, while 4 gives 2.
    const int gap = std::max(GetSystemMetrics(SM_CYFOCUSBORDER) / 2, 1);
    // The position is always kept. Only an activating refresh raises the list above its siblings.
    const UINT flags = SWP_NOMOVE | SWP_NOACTIVATE | (activate ? 0u : SWP_NOZORDER);
    if (!shown_.empty() && shown_.front().itemWindow != nullptr) {
      RECT item{};
      GetWindowRect(shown_.front().itemWindow, &item);
      // The first item's size counts for all. With an item of 60 pixels and a gap of 1 the step is
      // 61: three items lie at 0, 61 and 122 in a list 183 high, and the list's separator colour
      // shows in the gaps.
      const int width = item.right - item.left, step = item.bottom - item.top + gap;
      SetWindowPos(list, HWND_TOP, 0, 0, width, step * static_cast<int>(shown_.size()), flags);
      int k = 0;
      for (BulletinEntry& copy : shown_) {
        ShowWindow(copy.itemWindow, SW_SHOWNA);
        copy.Update();
        copy.MoveTo(0, k * step);
        if (repaint) InvalidateWindowTree(copy.itemWindow);
        ++k;
      }
      if (open_) ShowList();
    } else if (shown_.empty()) {
      // With no entries the list keeps its width and shrinks to height 0.
      RECT frame{};
      GetWindowRect(list, &frame);
      SetWindowPos(list, HWND_TOP, 0, 0, frame.right - frame.left, 0, flags);
      if (open_) HideList();
    }
  }
  // The UI process hears of an opening or of a changed count, not of both, and of neither while
  // the list is closed.
  if (open_) {
    if (activate) PostToUi(kBulletinOpenedPost);
    else if (countChanged) PostToUi(kBulletinCountPost);
  }
  if (titleChanged && commandArea_ != nullptr)
    SendMessageW(commandArea_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(sentTitle_.GetStr()));
  if (repaint && list != nullptr) InvalidateRect(list, nullptr, TRUE);
  refreshing_ = false;
}

void BulletinWin::ShowList() {
  HWND list = GetListWindow();
  if (list == nullptr) return;
  if (!IsVisible()) {
    ShowWindow(list, SW_SHOWNOACTIVATE);
    visible_.store(true, std::memory_order_release);
  }
  // Tested apart from visibility, so a timer that could not be set is tried again at the next
  // call.
  if (timer_ == 0) timer_ = SetTimer(list, kBulletinTimer, 1000, nullptr);
}

// Leaves open_ as it is. After WM_CLOSE a later refresh that finds changes can therefore show the
// list again; the hide message clears open_ first and so keeps it hidden.
void BulletinWin::HideList() {
  HWND list = GetListWindow();
  if (list == nullptr) return;
  if (timer_ != 0) {
    KillTimer(list, kBulletinTimer);
    timer_ = 0;
  }
  if (IsVisible()) {
    ShowWindow(list, SW_HIDE);
    visible_.store(false, std::memory_order_release);
  }
}

bool BulletinWin::LoadColors() {
  // Both tables are indexed by the colour's role and have to stay in step with each other. The
  // values have red in the lowest byte: 0x99F0FC is red FC, green F0, blue 99.
  static const COLORREF kBuiltIn[kBulletinColorCount] = {0x000000, 0xFFFFFF, 0x000000, 0x99F0FC, 0x000000, 0xEFEFEF,
                                                         0xC2C2F7, 0xB2DEFF, 0xEFEFEF, 0x3D3D3D, 0xCC6600};
  static const int kSystem[kBulletinColorCount] = {COLOR_WINDOWTEXT, COLOR_WINDOW,    COLOR_HIGHLIGHTTEXT,
                                                   COLOR_HIGHLIGHT,  COLOR_BTNTEXT,   COLOR_BTNSHADOW,
                                                   COLOR_WINDOW,     COLOR_WINDOW,    COLOR_3DLIGHT,
                                                   COLOR_WINDOWTEXT, COLOR_HOTLIGHT};
  const AnsiStr value = CXCommon::RegReadConfigValue(AnsiStr("BULLETIN_HCC"), AnsiStr("false"));
  const bool builtIn = AnsiStr::IsEqual(value.GetStr(), "true", true);
  for (unsigned i = 0; i < kBulletinColorCount; ++i)
    colors_[i] = builtIn ? kBuiltIn[i] : static_cast<COLORREF>(GetSysColor(kSystem[i]));
  builtInColors_ = builtIn;
  return builtIn;
}

void BulletinWin::CreateBrushes() {
  // Brush i gets the colour of role i in this table. The separator has to stay at index 5, where
  // GetSeparatorBrush takes it.
  static const unsigned kRoles[kBulletinBrushCount] = {kNormalBackground, kFocusedBackground, kSelectedBackground,
                                                       kErrorBackground,  kAttentionBackground, kSeparator};
  DestroyGdiObjects();
  for (unsigned i = 0; i < kBulletinBrushCount; ++i) brushes_[i] = CreateSolidBrush(colors_[kRoles[i]]);
}

void BulletinWin::DestroyGdiObjects() {
  for (HBRUSH& brush : brushes_) {
    if (brush != nullptr) DeleteObject(brush);
    brush = nullptr;
  }
}

// The given font stays its owner's; the list makes its own copy at one and a half times the
// height, -11 becoming -16 in whole numbers. If a step fails, the earlier title font remains in
// use.
void BulletinWin::TakeFont(HWND window, HFONT font) {
  if (font == nullptr) return;
  LOGFONTW description{};
  if (GetObjectW(font, sizeof description, &description) == 0) return;
  description.lfHeight = description.lfHeight * 3 / 2;
  HFONT made = CreateFontIndirectW(&description);
  if (made == nullptr) return;
  if (titleFont_ != nullptr) DeleteObject(titleFont_);
  titleFont_ = made;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|BULL|    list   |%p/%p|set font|%p|", static_cast<void*>(window),
                                        static_cast<void*>(this), static_cast<void*>(font)));
}

HBRUSH BulletinWin::GetSeparatorBrush(HWND window) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|BULL|    list   |%p/%p|set brush|%p|", static_cast<void*>(window),
                                        static_cast<void*>(this), static_cast<void*>(brushes_[5])));
  return brushes_[5];
}

void BulletinWin::FocusSelected() {
  if (selected_ == nullptr) {
    if (shown_.empty() || shown_.front().itemWindow == nullptr) return;
    selected_ = shown_.front().itemWindow;
  }
  SetFocus(selected_);
}

// The first switch handles the messages that come before the list is known to the window. The
// second needs the list and is reached only when there is one.
INT_PTR CALLBACK BulletinWin::BulletinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BulletinWin* list = ListOf(window);
  switch (message) {
    case WM_SETFONT: {
      HFONT font = reinterpret_cast<HFONT>(wParam);
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|BULL|    list   |%p set font ==> %p|", static_cast<void*>(window),
                                            static_cast<void*>(font)));
      if (font == nullptr) return 0;
      if (list != nullptr) {
        list->TakeFont(window, font);
      } else {
        // Before WM_INITDIALOG the list is not known yet: the font waits in the window.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(font));
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|BULL|    list   |%p/%p|keep font|%p|", static_cast<void*>(window),
                                              nullptr, static_cast<void*>(font)));
      }
      return 0;
    }
    case WM_INITDIALOG: {
      list = reinterpret_cast<BulletinWin*>(lParam);
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      // Takes the font kept by an earlier WM_SETFONT and clears the place in one step; TakeFont
      // accepts null when none came.
      HFONT kept = reinterpret_cast<HFONT>(SetWindowLongPtrW(window, GWLP_USERDATA, 0));
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|BULL|    list   |%p/%p <== initialize|font %p|", static_cast<void*>(window),
                                            static_cast<void*>(list), static_cast<void*>(kept)));
      if (list != nullptr) list->TakeFont(window, kept);
      SetWindowTextW(window, WideStr(GetProductDisplayName()).GetStr());
      return 0;
    }
    default: break;
  }
  if (list == nullptr) return 0;
  switch (message) {
    case WM_CLOSE: list->HideList(); return 1;
    case WM_TIMER:
      if (wParam == kBulletinTimer) list->Refresh(false, false);
      return 1;
    case kBulletinRefreshMessage: list->Refresh(false, false); return 1;
    // For this message a dialog procedure returns the brush itself as its result. The brush stays
    // the list's and must live as long as the window may be painted.
    case WM_CTLCOLORDLG: return reinterpret_cast<INT_PTR>(list->GetSeparatorBrush(window));
    case kBulletinShowMessage:
      // Has to be set before the refresh, which shows the list and posts the opening only when it
      // is open.
      list->open_ = true;
      list->Refresh(true, false);
      return 1;
    case kBulletinHideMessage:
      list->open_ = false;
      list->HideList();
      return 1;
    case kBulletinColorsMessage:
      // Colours first, then brushes made from them, then a full repaint, since no entry counts as
      // changed by a new colour.
      list->LoadColors();
      list->DestroyGdiObjects();
      list->CreateBrushes();
      list->Refresh(false, true);
      return 1;
    case kBulletinFocusMessage: list->FocusSelected(); return 1;
    default: return 0;
  }
}

}  // namespace CX
