// What an Office add-in hears of its host's documents, windows and items: the event sinks translate
// each host's events into these ten calls. Each does nothing unless a derived add-in overrides it.
#pragma once

#include "plat/variant.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivTP::Office {

class QIVTP_API ExtensionEvents {
 public:
  ExtensionEvents() = default;
  ExtensionEvents(const ExtensionEvents&) = delete;
  ExtensionEvents& operator=(const ExtensionEvents&) = delete;

  // An Outlook item was loaded.
  virtual void DocumentLoad(IDispatch* item);
  // An Outlook item is about to be sent; setting cancel stops the send.
  virtual void DocumentSend(IDispatch* item, bool& cancel);
  // A document is about to be saved (Word also before closing an unsaved one; Visio after saving).
  virtual void DocumentSave(IDispatch* document);
  // The document or explorer being followed closes.
  virtual void DocumentClose();
  // The active document or window changed; also once when the add-in becomes active.
  virtual void DocumentSwitch();
  // The user leaves a Word content control; setting cancel keeps the cursor in it.
  virtual void MetadataSwitch(IDispatch* control, bool& cancel);
  // Word is about to write a content control's text into its data store; the text may be changed.
  virtual void MetadataSave(IDispatch* control, QivGuiBase::WideStr& content);
  // Outlook opened a window (inspector, reminder, options pages, folder-sharing dialog).
  virtual void WindowCreate(IDispatch* window);
  virtual void SelectionChange(IDispatch* selection);
  // A Word content control was added, or is about to be deleted.
  virtual void ControlSetChange(IDispatch* control, bool added, bool inUndoRedo);

 protected:
  virtual ~ExtensionEvents() = default;
};

}  // namespace QivTP::Office
