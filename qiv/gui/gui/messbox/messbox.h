// The message box of the windowing library: a question or a message shown as a task dialog (with a
// longer content whose "<n>" placeholders become the texts or links of actions, choices as radio
// buttons, a check-box option and button texts of the caller's), or as a plain message box where task
// dialogs are not there. Every shown message can be written as an event report (2200), and outside
// an interactive session a box is answered without being shown.
#pragma once

#include "plat/winuser.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/gui/graphics/icon.h"

namespace QivGuiGui {

enum StdMessBox : int {
  Ok = 0,
  OkCancel = 1,
  AbortRetryIgnore = 2,
  YesNoCancel = 3,
  YesNo = 4,
  RetryCancel = 5,
};

// The values of the replies are the numbers callers pass and compare; the box-type Ok and the reply
// Ok are both 0.
enum class StdReply : int {
  Ok = 0,
  Cancel = 1,
  Abort = 2,
  Retry = 3,
  Ignore = 4,
  Yes = 5,
  No = 6,
};

class MessBoxImp;
using TextStore = QivGuiBase::Store<QivGuiBase::AnsiStr, const QivGuiBase::AnsiStr&>;

class QIVGUI_API MessBox : public QivGuiBase::ParticleAllocator {
 public:
  MessBox(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& content,
          const TextStore& choices, const QivGuiBase::AnsiStr& option, StdMessBox type, StdIcon icon);
  MessBox(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& content,
          const TextStore& choices, StdMessBox type, StdIcon icon);
  MessBox(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& content,
          StdMessBox type, StdIcon icon);
  MessBox(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& message, StdMessBox type, StdIcon icon);
  MessBox(const QivGuiBase::AnsiStr& message, StdMessBox type, StdIcon icon);
  // Everything but the custom button texts, which the copy starts without.
  MessBox(const MessBox& other);
  // Everything, the custom texts too.
  MessBox& operator=(const MessBox& other);
  // Not virtual: a derived box is destroyed as what it is.
  ~MessBox();

  // What a derived box overrides: the text of an action placeholder and whether it is a link, and
  // what it does on clicks while the box is open. ReplyChosen leaving close false keeps it open.
  virtual void GetActionText(unsigned action, bool& isLink, QivGuiBase::AnsiStr& text);
  virtual void ActionClicked(unsigned action);
  virtual void ChoiceChosen(unsigned choice);
  virtual void OptionChanged(bool checked);
  virtual void ReplyChosen(StdReply reply, bool& close);

  QivGuiBase::AnsiStr GetCaption() const;
  void SetCaption(const QivGuiBase::AnsiStr& caption);
  QivGuiBase::AnsiStr GetMessage() const;
  void SetMessage(const QivGuiBase::AnsiStr& message);
  QivGuiBase::AnsiStr GetContent() const;
  void SetContent(const QivGuiBase::AnsiStr& content);
  StdMessBox GetType() const;
  void SetType(StdMessBox type);
  StdIcon GetIcon() const;
  void SetIcon(StdIcon icon);
  // The choice is 1-based; 0 is none.
  void SetChoices(const TextStore& choices, unsigned defaultChoice);
  void GetChoices(TextStore& choices) const;
  unsigned GetChoice() const;
  // report: whether the option's state is read back from the box.
  void SetOption(const QivGuiBase::AnsiStr& text, bool state, bool report);
  QivGuiBase::AnsiStr GetOption() const;
  bool GetOptionState() const;

  // An empty text is the system's own button.
  void SetCustomText(StdReply reply, const QivGuiBase::AnsiStr& text);
  QivGuiBase::AnsiStr GetCustomText(StdReply reply) const;
  bool HasCustomText(StdReply reply) const;
  bool HasDefaultText(StdReply reply) const;
  void SetDefaultText(StdReply reply);
  bool IsCustomized() const;

  // Without a default reply the default is No. A choice reference gives the choice before and
  // takes the chosen one after; an option reference the same for the option's state (and turns on
  // its reporting).
  StdReply Show();
  StdReply Show(StdReply defaultReply);
  StdReply Show(StdReply defaultReply, unsigned& choice);
  StdReply Show(StdReply defaultReply, unsigned& choice, bool& option);
  StdReply Show(StdReply defaultReply, bool& option);
  StdReply Show(HWND owner);
  StdReply Show(HWND owner, StdReply defaultReply);
  StdReply Show(HWND owner, StdReply defaultReply, unsigned& choice);
  StdReply Show(HWND owner, StdReply defaultReply, unsigned& choice, bool& option);
  StdReply Show(HWND owner, StdReply defaultReply, bool& option);
  StdReply GetReply() const;
  // Clicks the open box's button of the reply from any thread; nothing when no box is open.
  void Hide(StdReply reply);

 private:
  StdReply ShowBox(HWND owner, StdReply defaultReply, unsigned* choice, bool* option);
  friend class MessBoxImp;
  MessBoxImp* imp_;
};

}  // namespace QivGuiGui
