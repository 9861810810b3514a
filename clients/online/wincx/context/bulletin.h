// The notification bulletins of a user context: 40 slots (1-30 may mirror stored document operands,
// 31-40 are transient) fed from any thread under the list lock, a once-a-second tick on the window
// thread that advances each slot and collects the ones to show in display order, and the list window
// that the desktop client places inside the client UI process's bulletin host window.
//
// What the stored operands add (the persisted slots, the state of an idle bulletin, its overlay icon,
// the filling of slots at attach) is bulletinstore.h, the behaviour of the item windows
// bulletinitems.h; they reach this file through IPersistedBulletins, IBulletinSlots, IBulletinItems
// and the operand loader, which tests may replace.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "clients/base/documents/iooperand.h"
#include "plat/gdi.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/gui/graphics/icon.h"

namespace CX {

// The list window's own messages; 1085 and 1086 are posted by Open and Close.
constexpr UINT kBulletinShowMessage = 1085;
constexpr UINT kBulletinHideMessage = 1086;
constexpr UINT kBulletinColorsMessage = 1088;
constexpr UINT kBulletinRefreshMessage = 1089;
constexpr UINT kBulletinFocusMessage = 1090;
// Posted to the client UI process.
constexpr UINT kBulletinOpenedPost = 1105;
constexpr UINT kBulletinCountPost = 1106;
constexpr UINT kBulletinItemActivatedPost = 1107;
constexpr UINT kBulletinPageUpPost = 1108;
constexpr UINT kBulletinPageDownPost = 1109;
constexpr UINT kBulletinEscapePost = 1110;
constexpr UINT kBulletinTabPost = 1111;
// Sent by the client UI process to an item window: take the focus.
constexpr UINT kBulletinItemFocusMessage = 1087;
// Posted to the user context's main window.
constexpr UINT kBulletinSelectPost = 1051;
constexpr UINT kBulletinCopyPost = 1052;
constexpr UINT kBulletinCommandPost = 1059;
constexpr UINT kBulletinInterruptPost = 1063;
constexpr UINT_PTR kBulletinTimer = 515;
constexpr unsigned kBulletinSlotCount = 40;
constexpr unsigned kBulletinShownOperations = 30;
constexpr unsigned kBulletinFirstTransient = 31;
// The list dialog and the dialog of one item.
constexpr unsigned kBulletinListDialog = 2100;
constexpr unsigned kBulletinItemDialog = 2101;
constexpr int kBulletinIconArea = 2111;
constexpr int kBulletinTitle = 2113;
constexpr int kBulletinSecondLine = 2114;
constexpr int kBulletinMeter = 2115;
constexpr int kBulletinLink = 2116;

class BulletinWin;

// A state code (0 none) and its flags word.
struct BulletinState {
  uint32_t code = 0;
  uint32_t flags = 0;
};

// One bulletin: the operand of its document (empty key for a transient one) and the state of its row.
class BulletinEntry : public IOOperand {
 public:
  BulletinEntry();
  BulletinEntry(const BulletinEntry& other) = default;
  BulletinEntry& operator=(const BulletinEntry& other) = default;

  // Free: not active and no countdown.
  bool IsFree() const { return !active && countdown < 0; }
  // The notice title when set and (a warning or no details) and no declared note; else the detail
  // title when set; else the note.
  AnsiStr GetPrimaryText() const;
  // The kept shown text, else the primary text.
  AnsiStr GetShownText() const;
  bool HasDetails() const;
  // A notice title is set and either a warning is set or detail texts A and B are both empty.
  bool NoticeIsDetail() const;
  // The notice title and text when the notice is the detail, else detail texts A and B, joined by
  // an empty line.
  AnsiStr GetDetailsText() const;
  bool HasUserAction() const { return detailsAction_.GetLen() > 0; }
  bool HasValidDate() const;

  // The operand's texts that the operations set.
  const AnsiStr& GetNote() const { return note; }
  const AnsiStr& GetDetailTitle() const { return broadly_; }
  const AnsiStr& GetDetailTextA() const { return specifically_; }
  const AnsiStr& GetDetailTextB() const { return details_; }
  const AnsiStr& GetNoticeTitle() const { return conflictCaption_; }
  const AnsiStr& GetNoticeText() const { return conflictMessage_; }
  const AnsiStr& GetDetailsCaption() const { return detailsCaption_; }

  // One tick of the window thread (under the list lock): copies into shown or removed and counts down.
  void Tick(std::vector<BulletinEntry>& shown, std::vector<BulletinEntry>& removed, bool& redraw);

  // The operand key and workspace id of a persisted slot; recency, date, note, last operation and
  // detail texts emptied.
  void Bind(const QivGuiBase::Registry& key, const AnsiStr& keyText);
  // The note of an idle bulletin from its document's dated action values.
  void DetermineState();
  // Writes the dated task of the command ("select", "copy", "open") with the kind letter below the
  // entry's key; false when nothing could be written. A document of this user whose activation is
  // pending gets no "open" or "select" of kind 'F' (true).
  bool SelectDocument(const AnsiStr& command, char kind) const;

  // The item window (dialog 2101) below the list window; hidden, without progress.
  bool Create(HINSTANCE instance, HWND listWindow, BulletinWin* list, bool builtInColors);
  void Destroy();
  // The change flags of a shown copy applied to its item window.
  void Update();
  // At the bottom of the z-order, size kept.
  void MoveTo(int x, int y);

  AnsiStr note;
  bool warning = false;
  bool declaredNote = false;

  HWND itemWindow = nullptr;
  unsigned slot = 0;
  bool declared = false;
  QivGuiGui::Icon icon;
  QivGuiGui::Icon overlay;
  AnsiStr iconCaption;
  AnsiStr title;
  AnsiStr shownText;
  int64_t progress = -1;
  bool cancellable = false;
  bool mark = false;
  bool detailsFlag = false;
  int64_t countdown = -1;
  bool active = false;
  bool progressChanged = false;
  bool meterStateChanged = false;
  bool linkChanged = false;
  bool repaint = false;

 private:
  friend class BulletinWin;
  void SetDetails(const AnsiStr& titleText, const AnsiStr& a, const AnsiStr& b);
  void SetNotice(const AnsiStr& titleText, const AnsiStr& text);
  void SetDetailsAction(const AnsiStr& action, const AnsiStr& argument, const AnsiStr& caption);
  void UpdateTexts();
};

// What the persisted bulletins add to the list.
class IPersistedBulletins {
 public:
  virtual ~IPersistedBulletins() = default;
  // The persisted slot (1-30) found or taken for the document whose operand key (root\objs\<key>)
  // exists and names its workspace; 0 when none, and the declaration then gets no slot.
  virtual unsigned DeclarePersisted(BulletinWin& list, const QivGuiBase::Registry& operandKey,
                                    const AnsiStr& keyText) = 0;
  // The note of an idle bulletin derived from its document's dated values.
  virtual void DetermineState(BulletinEntry& entry) = 0;
  virtual QivGuiGui::Icon GetOverlayIcon(BulletinState state) = 0;
  // The operand read again at the end of a timed bulletin.
  virtual void Reload(BulletinEntry& entry) = 0;
};
void SetPersistedBulletins(IPersistedBulletins* persisted);  // null: the stored ones (bulletinstore.h)
IPersistedBulletins& GetPersistedBulletins();

// The rows' own behaviour, applied by the list's refresh to a shown copy.
class IBulletinItems {
 public:
  virtual ~IBulletinItems() = default;
  virtual void ShowProgress(const BulletinEntry& shown) = 0;
  virtual void SetMeterState(const BulletinEntry& shown) = 0;
  virtual void UpdateLink(const BulletinEntry& shown) = 0;
  // Messages of an item window other than its creation; FALSE for the dialog's default.
  virtual INT_PTR ItemMessage(HWND item, UINT message, WPARAM wParam, LPARAM lParam) = 0;
};
void SetBulletinItems(IBulletinItems* items);  // null: the defaults

// One stored document operation, loaded from its registry key.
class IStoredOperand {
 public:
  virtual ~IStoredOperand() = default;
  virtual const IOOperand& GetOperand() const = 0;
  bool HasValidDateTime() const { return QivGuiBase::IsValidDateTime(GetOperand().GetActionDate()); }
  QivGuiBase::AnsiStr GetName() const { return GetOperand().GetWsName(); }
  // Removes the stored key unless it is tracked, pending or in conflict (IOOperand::Drop).
  virtual void Drop() = 0;
};
// Null when the key holds no operation.
using OperandLoader = IStoredOperand* (*)(const QivGuiBase::Registry& key);
// The loader of the stored bulletins: an IOOperand loaded from the key; null for a key without "wsid".
IStoredOperand* LoadStoredOperand(const QivGuiBase::Registry& key);
void SetOperandLoader(OperandLoader loader);  // null: the waiting default

// The dialog of the bulletin list and its slots at attach and detach.
class IBulletinSlots {
 public:
  virtual ~IBulletinSlots() = default;
  // The list dialog (2100) as a child of the host window; false without.
  virtual bool CreateDialog(BulletinWin& list, HWND host, HINSTANCE module) = 0;
  virtual void CreateSlots(BulletinWin& list, unsigned count) = 0;
  virtual void DestroySlots(BulletinWin& list, unsigned count) = 0;
  virtual void DestroyDialog(BulletinWin& list) = 0;
  // Slot 1 to 30 from a stored operand.
  virtual void Fill(BulletinWin& list, unsigned slot, IStoredOperand& operand) = 0;
};
void SetBulletinSlots(IBulletinSlots* slots);  // null: the list's own dialog and slots

using OperationInfoList = std::vector<IStoredOperand*>;
// The valid stored operations below key\objs in bulletin order; the others are dropped.
void LoadPersistedOperands(OperationInfoList& list, const QivGuiBase::Registry& key);
// The first 30 fill slots 1 to 30; every further one is dropped.
void ShowPersistedOperands(BulletinWin& owner, IBulletinSlots& slots, const OperationInfoList& list);
// Destroys every operation of the list and empties it.
void DeleteAll(OperationInfoList& list);

// Negative when a comes before b: undated first; then the smaller recency category, in categories 4
// to 9 the smaller count, else the newer date; then by name.
int CompareEntries(const IOOperand& a, const IOOperand& b);

// The colour roles of the list, in the table's order; the first six with a brush are marked.
enum BulletinColor : unsigned {
  kNormalText,
  kNormalBackground,
  kFocusedText,
  kFocusedBackground,
  kSelectedText,
  kSelectedBackground,
  kErrorBackground,
  kAttentionBackground,
  kSeparator,
  kSecondaryText,
  kLinkColor,
  kBulletinColorCount
};
// The brushes: normal, focused, selected, error, attention, separator.
constexpr unsigned kBulletinBrushCount = 6;

// The 40 bulletins of a user context with their list window. Slot numbers are 1 to 40; any other,
// and a free slot, changes nothing.
class BulletinWin {
 public:
  explicit BulletinWin(bool& unbuilt);
  ~BulletinWin();
  BulletinWin(const BulletinWin&) = delete;
  BulletinWin& operator=(const BulletinWin&) = delete;

  // Finds the UI process's bulletin host, makes the list window and its 40 item windows there and
  // restores the stored operations; without the host only the stored operations are trimmed.
  void Attach(const QivGuiBase::Registry& rootKey, HWND contextWindow, HINSTANCE instance);
  void Detach();
  // Post 1085 or 1086 to the list window under the list's lock; no answer is awaited.
  void Open();
  void Close();

  // The eleven operations, from any thread.
  void DeclareEntry(const AnsiStr& keyText, unsigned& slot, const AnsiStr& title);
  void FeedEntry(unsigned slot, int64_t seconds, const AnsiStr& text1, const AnsiStr& text2, const AnsiStr& text3,
                 bool warning);
  void UpdateIcon(unsigned slot, const AnsiStr& location, const AnsiStr& caption, BulletinState state);
  void UpdateMeter(unsigned slot, int64_t total, int64_t done, bool cancellable, bool detailsFlag);
  void UpdateNote(unsigned slot, const AnsiStr& note);
  void SetNotice(unsigned slot, const AnsiStr& text);
  void ClearNotice(unsigned slot);
  void SetConflictAction(unsigned slot, const AnsiStr& a, const AnsiStr& b);
  void HideDetailsAction(unsigned slot);
  bool TestMark(unsigned slot, bool clear);
  void ShowFinalNote(unsigned slot, const AnsiStr& text);
  // The command area's text, set by the sync side.
  void SetTitle(const QivGuiBase::WideStr& title);

  // The entry of an occupied slot; null for 0, out of range or free. Under the list lock.
  BulletinEntry* AccessEntry(unsigned slot);
  // The first of slots 1-30, in use or free, whose workspace id is the key text; null and 0 when none.
  // Under the list lock.
  BulletinEntry* FindPersistedEntry(const AnsiStr& keyText, unsigned& slot);
  // A persisted slot for a newly declared operand: the first free one, else the idle slot that orders
  // last, whose operand key is dropped; null and 0 (the operand's key dropped) when none. Under the
  // list lock.
  BulletinEntry* AllocatePersistedEntry(const IOOperand& operand, unsigned& slot);
  // Slot 1 to 30 filled from a stored operand, under the list lock.
  void FillPersisted(unsigned slot, const IOOperand& operand);
  // The slot entry, in use or not, whose item window it is; null when none. Under the list lock.
  BulletinEntry* FindEntryOfWindow(HWND item);
  // The shown copy of the item window; null when it is not shown. Window thread, without the lock.
  const BulletinEntry* FindShownEntry(HWND item) const;
  // The first free slot of 31 to 40 with its number; null and 0 when none. Under the list lock.
  BulletinEntry* AllocateTransientEntry(unsigned& slot);
  // A copy of slot 1 to 40, taken under the list lock (an empty entry for other numbers).
  BulletinEntry GetEntry(unsigned slot);

  // Ticks the 40 entries and sorts the shown ones; removed gets the copies that left.
  void CollectShown(std::vector<BulletinEntry>& removed, bool& redraw, bool& countChanged, bool& titleChanged);
  // On the window thread: collects, lays out the shown item windows and tells the UI process.
  void Refresh(bool activate, bool repaint);
  void ShowList();
  void HideList();
  // Fills the colour table from "BULLETIN_HCC"; true when the built-in colours were taken.
  bool LoadColors();
  void CreateBrushes();
  void DestroyGdiObjects();
  void TakeFont(HWND window, HFONT font);
  HBRUSH GetSeparatorBrush(HWND window);
  // The focus to the selected item window, else to the first shown one, which becomes selected.
  void FocusSelected();
  // The new selected item; the old and the new one are repainted.
  void SelectItem(HWND item);
  HWND GetSelected() const { return selected_; }
  // Up (false) or down (true) from the selected item in the shown order; posts 1107 with the item.
  void MoveFocus(bool down);
  // The link of the item window was clicked (the details, the action or the interruption).
  void ClickLink(HWND item);
  // The colours of an item window's texts and its background brush.
  struct ItemColors {
    COLORREF secondLine;
    COLORREF link;
    COLORREF other;
    HBRUSH brush;
    COLORREF background;
  };
  ItemColors GetItemColors(HWND item);
  // Posts to the user context's main window (wParam 0).
  void PostToContext(UINT message, LPARAM lParam) const;
  WNDPROC GetIconAreaProc() const { return iconAreaProc_; }
  void SetIconAreaProc(WNDPROC proc) { iconAreaProc_ = proc; }
  static INT_PTR CALLBACK BulletinProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // The list dialog and the 40 item windows.
  bool CreateListWindow(HWND host, HINSTANCE instance);
  void CreateItemWindows(HINSTANCE instance);
  void DestroyItemWindows();
  void DestroyListWindow();

  COLORREF GetColor(unsigned role) const { return role < kBulletinColorCount ? colors_[role] : 0; }
  HBRUSH GetBrush(unsigned index) const { return index < kBulletinBrushCount ? brushes_[index] : nullptr; }
  bool HasBuiltInColors() const { return builtInColors_; }
  HFONT GetTitleFont() const { return titleFont_; }
  HWND GetListWindow() const { return listWindow_.load(std::memory_order_acquire); }
  HWND GetContextWindow() const { return contextWindow_; }
  bool IsVisible() const { return visible_.load(std::memory_order_acquire); }
  bool IsOpen() const { return open_; }
  bool IsTimerRunning() const { return timer_ != 0; }
  // The shown copies in display order, for the window thread.
  const std::vector<BulletinEntry>& GetShown() const { return shown_; }
  const QivGuiBase::Registry& GetRootKey() const { return rootKey_; }
  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }

 private:
  BulletinEntry& Slot(unsigned slot) { return entries_[slot - 1]; }
  void PostToList(UINT message);

  bool built_;
  QivGuiBase::Registry rootKey_;
  HWND contextWindow_ = nullptr;
  std::atomic<HWND> listWindow_{nullptr};
  HWND hostWindow_ = nullptr;
  HWND commandArea_ = nullptr;
  HWND selected_ = nullptr;
  COLORREF colors_[kBulletinColorCount];
  HBRUSH brushes_[kBulletinBrushCount] = {};
  HFONT titleFont_ = nullptr;
  WNDPROC iconAreaProc_ = nullptr;
  bool builtInColors_ = true;
  std::atomic<bool> visible_{false};
  bool open_ = false;
  UINT_PTR timer_ = 0;
  BulletinEntry entries_[kBulletinSlotCount];
  std::vector<BulletinEntry> shown_;
  bool refreshing_ = false;
  bool hasDialog_ = false;
  QivGuiBase::WideStr title_;
  QivGuiBase::WideStr sentTitle_;
  CRITICAL_SECTION lock_{};
};

}  // namespace CX
