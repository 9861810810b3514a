// The notification bulletins of the desktop client: the list of document operations attached at
// start to the bulletin host window of the client UI process and filled with the operations stored
// under the user context's "objs" key (the newest 30 shown, the rest dropped), and the posts that
// show or hide the list window.
//
// The list's dialog and slots and the stored operations themselves belong to the bulletin and
// document work; they reach this file through IBulletinSlots and the operand loader, whose
// defaults trace "[CX][WAIT] <name> [<argument>]" and make nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/gdi.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

constexpr UINT kBulletinShowMessage = 1085;
constexpr UINT kBulletinHideMessage = 1086;
constexpr unsigned kBulletinSlotCount = 40;
constexpr unsigned kBulletinShownOperations = 30;

// One stored document operation, loaded from its registry key.
class IStoredOperand {
 public:
  virtual ~IStoredOperand() = default;
  virtual bool HasValidDateTime() const = 0;
  // The bulletin order's state class: lower classes come first.
  virtual uint32_t GetStateClass() const = 0;
  // The operation's time as a sortable number (later is greater).
  virtual uint64_t GetTime() const = 0;
  virtual uint32_t GetSequence() const = 0;
  virtual QivGuiBase::AnsiStr GetName() const = 0;
  // Removes the stored key unless the operation is tracked.
  virtual void Drop() = 0;
};
// Null when the key holds no operation.
using OperandLoader = IStoredOperand* (*)(const QivGuiBase::Registry& key);
void SetOperandLoader(OperandLoader loader);  // null: the waiting default

// The dialog of the bulletin list and its slots.
class IBulletinSlots {
 public:
  virtual ~IBulletinSlots() = default;
  // The dialog (resource 2100 of the module) as a child of the host's command area; false without.
  virtual bool CreateDialog(HWND commandArea, HINSTANCE module) = 0;
  virtual void CreateSlots(unsigned count) = 0;
  virtual void DestroySlots(unsigned count) = 0;
  virtual void DestroyDialog() = 0;
  // Slot 1 to 30.
  virtual void Fill(unsigned slot, IStoredOperand& operand) = 0;
};
void SetBulletinSlots(IBulletinSlots* slots);  // null: the waiting default

using OperationInfoList = std::vector<IStoredOperand*>;
// The valid stored operations below key\objs in bulletin order; the others are dropped.
void LoadPersistedOperands(OperationInfoList& list, const QivGuiBase::Registry& key);
// The first 30 fill slots 1 to 30; every further one is dropped.
void ShowPersistedOperands(IBulletinSlots& slots, const OperationInfoList& list);
// Destroys every operation of the list and empties it.
void DeleteAll(OperationInfoList& list);

// One bulletin: its two icons, its texts, a progress (-1 unknown) and a display time (-1 none).
struct BulletinEntry {
  HICON icon = nullptr;
  HICON overlay = nullptr;
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr note;
  QivGuiBase::AnsiStr detail;
  QivGuiBase::AnsiStr action;
  QivGuiBase::AnsiStr actionArgument;
  QivGuiBase::AnsiStr actionLabel;
  LONG progress = -1;
  LONG displayTime = -1;
  bool progressHidden = false;
  bool detailsActionHidden = false;
  bool last = false;
  bool marked = false;
};

// The colours of the bulletin list (COLORREF, 0x00BBGGRR), in their order.
inline constexpr COLORREF kBulletinColors[8] = {0xFFFFFF, 0x99F0FC, 0xEFEFEF, 0xC2C2F7,
                                                0xB2DEFF, 0xEFEFEF, 0x3D3D3D, 0xCC6600};

// The list of the 40 bulletins of a user context. Positions are 1 to 40; others change nothing.
class BulletinWin {
 public:
  explicit BulletinWin(bool& unbuilt);
  ~BulletinWin();
  BulletinWin(const BulletinWin&) = delete;
  BulletinWin& operator=(const BulletinWin&) = delete;

  static void Attach(const QivGuiBase::Registry& syncKey, HWND mainWindow, HINSTANCE instance);
  static void Detach();
  // Post 1085 or 1086 to the list window under the list's lock; no answer is awaited.
  static void PostShow();
  static void PostHide();

  void DeclareEntry(int position, const QivGuiBase::AnsiStr& name);
  void UpdateIcon(int position, int icon);
  void UpdateNote(int position, const QivGuiBase::AnsiStr& note);
  void UpdateMeter(int position, int percent);
  void FeedEntry(int position, LONG displayTime, const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& second,
                 const QivGuiBase::AnsiStr& third, bool last);
  void HideProgress(int position);
  void HideDetailsAction(int position);
  // Whether the bulletin is marked for repaint; clear takes the mark away.
  bool TestMark(int position, bool clear);
  // The note and detail of an overwritten document; the entry is marked for repaint.
  void MarkOverwritten(int position, const QivGuiBase::AnsiStr& note, const QivGuiBase::AnsiStr& detail);
  // The entry's action (sent back to the main window when clicked) with its argument and label; the
  // entry is marked for repaint.
  void OfferAction(int position, const QivGuiBase::AnsiStr& action, const QivGuiBase::AnsiStr& argument,
                   const QivGuiBase::AnsiStr& label);
  // A copy of the bulletin, taken under the list's lock (an empty one for other positions).
  BulletinEntry GetEntry(int position);
  COLORREF GetColor(unsigned index) const { return index < 8 ? colors_[index] : 0; }
  // The handles made for the first five colours (the fifth has two); empty until the list is shown.
  HBRUSH GetBrush(unsigned index) const { return index < 6 ? brushes_[index] : nullptr; }
  size_t CountNodes() const { return nodes_.size(); }
  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }

 private:
  BulletinEntry* At(int position);

  bool built_;
  COLORREF colors_[8];
  HBRUSH brushes_[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  BulletinEntry entries_[kBulletinSlotCount];
  std::vector<void*> nodes_;
  QivGuiBase::WideStr firstText_;
  QivGuiBase::WideStr secondText_;
  CRITICAL_SECTION lock_{};
  QivGuiBase::Registry key_;
};

}  // namespace CX
