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

class BulletinWin {
 public:
  static void Attach(const QivGuiBase::Registry& syncKey, HWND mainWindow, HINSTANCE instance);
  static void Detach();
  // Post 1085 or 1086 to the list window under the list's lock; no answer is awaited.
  static void PostShow();
  static void PostHide();
};

}  // namespace CX
