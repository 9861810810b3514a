// The message box: the reporting rule, the silent answers, the task dialog with its callback and the
// plain message box where task dialogs are not there. See messbox.h.
#include "qiv/gui/gui/messbox/messbox.h"

#include <atomic>
#include <string>

#include "plat/commctrl.h"
#include "plat/module.h"
#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace QivGuiGui {

using QivGuiBase::AnsiStr;

namespace {

// Sizes the array of custom button texts. Indexes 0 to 6 belong to the replies of kReplyInfo and
// index 7 takes every other value, as SlotOf maps them.
constexpr unsigned kReplies = 8;  // seven replies and one text shared by every other value

struct ReplyInfo {
  int id;
  const char* name;
};

// The order is a contract: IdOf indexes this table with the numeric value of a StdReply, and
// ReplyOf turns a position back into a StdReply. An entry moved or inserted without the same
// change in the enum would make both return wrong replies. Position 3, for instance, must be the
// enum's Retry.
constexpr ReplyInfo kReplyInfo[] = {{IDOK, "Ok"},         {IDCANCEL, "Cancel"}, {IDABORT, "Abort"}, {IDRETRY, "Retry"},
                                    {IDIGNORE, "Ignore"}, {IDYES, "Yes"},       {IDNO, "No"}};

// The cast to unsigned turns a negative value into a very large one, so a single comparison sends
// everything outside 0 to 6 to the shared slot 7 and the index stays within the custom array.
unsigned SlotOf(StdReply reply) {
  const auto value = static_cast<unsigned>(reply);
  return value < 7 ? value : 7;
}

int IdOf(StdReply reply) {
  const auto value = static_cast<unsigned>(reply);
  return value < 7 ? kReplyInfo[value].id : IDOK;
}

// The reverse of IdOf for the ids in the table. An id that is not there gives Ok, so callers
// cannot tell an unknown id from a press of OK.
StdReply ReplyOf(int id) {
  for (unsigned i = 0; i < 7; ++i)
    if (kReplyInfo[i].id == id) return static_cast<StdReply>(i);
  return StdReply::Ok;
}

const char* NameOf(int id) {
  for (const ReplyInfo& info : kReplyInfo)
    if (info.id == id) return info.name;
  return "?";
}

// Converts UTF-8 to UTF-16 in two calls: the first measures, the second fills. The length is
// passed explicitly, so n counts no terminator and the string ends up with exactly its characters.
// Empty text returns early because the conversion treats a length of 0 as an error; a failed
// measurement also gives an empty string.
std::u16string Wide(const AnsiStr& text) {
  std::u16string out;
  if (text.GetLen() == 0) return out;
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), nullptr, 0);
  if (n <= 0) return out;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), out.data(), n);
  return out;
}

// Replaces the target's texts by walking the source's nodes from position 1. The target is cleared
// first, so passing the same store twice would empty it; SetChoices, GetChoices and the assignment
// operator check for that before they call.
void Copy(const TextStore& from, TextStore& to) {
  to.Clear();
  for (auto* node = from.Get(1); node != nullptr; node = node->next) to.Append(node->value);
}

void Trace(const char* text) { QivGuiTrace::TraceStr(0x1000, 1, "QIVGUI", "messbox", 0, text); }

// A number as the placeholders and link addresses give it: decimal, or hexadecimal after 0x; 0 when
// it does not parse.
unsigned ActionNumber(const AnsiStr& text) {
  unsigned value = 0;
  if (QivGuiBase::Str2UInt(text.GetStr(), nullptr, &value, false, 10) != 0) return 0;
  return value;
}

// The pointer shown while a box is being opened, and the one before it put back.
class WaitPointer {
 public:
  // SetCursor returns the pointer it replaces, which is kept here for the destructor to put back.
  // The scope of the object therefore decides how long the wait pointer is asked for.
  WaitPointer() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
  ~WaitPointer() { SetCursor(previous_); }
  // Not copyable, since a second object would restore the same pointer again at a time of its own.
  WaitPointer(const WaitPointer&) = delete;
  WaitPointer& operator=(const WaitPointer&) = delete;

 private:
  HCURSOR previous_;
};

}  // namespace

// The state behind a MessBox, which owns it through imp_ and deletes it. It holds the texts and
// settings made before the box is shown, the results kept after it closes, and the functions that
// need the system's types. ShowBox fills a task dialog from it, Callback updates it while the
// dialog is open, and ShowMessageBox is the fallback that only reads it.
class MessBoxImp : public QivGuiBase::ParticleAllocator {
 public:
  AnsiStr caption;
  AnsiStr message;
  AnsiStr content;
  TextStore choices;
  AnsiStr option;
  // Button texts by SlotOf; an empty text means that the button keeps its standard label.
  AnsiStr custom[kReplies];
  StdMessBox type = Ok;
  StdIcon icon = StdIconError;
  // Set and cleared on the thread that shows the box, read by Hide on any thread.
  std::atomic<HWND> dialog{nullptr};
  // Written when ShowBox finishes, not when a button is pressed, so a ReplyChosen handler that
  // asks GetReply still sees the earlier reply.
  StdReply reply = StdReply::Ok;
  // Counts from 1 in the order of the choices; 0 stands for none chosen. As a radio button's id it
  // is 1000 plus this number.
  unsigned choice = 1;
  bool optionState = false;
  // Decides whether ShowBox asks the task dialog for the final state of the check box. Without it
  // optionState keeps the value it had before the box was shown. Passing an option reference to
  // Show turns it on, and it stays on for later calls.
  bool reportOption = false;

  static HRESULT CALLBACK Callback(HWND window, UINT notification, WPARAM wParam, LPARAM lParam, LONG_PTR data);

  // The content with its placeholders put in and its escapes taken out; links counts the links.
  static std::u16string BuildContent(MessBox& box, const AnsiStr& content, unsigned& links);
  StdReply ShowMessageBox(StdReply defaultReply) const;
};

// Makes a single pass over the bytes. A backslash copies the next character unchanged, so "\<"
// gives a plain "<", and a lone backslash at the end is dropped. A "<number>" asks GetActionText
// for its replacement. For example, "See <3>" with action 3 answering the link "Help" becomes "See
// <A HREF="3">Help</A>" and links becomes 1.
std::u16string MessBoxImp::BuildContent(MessBox& box, const AnsiStr& content, unsigned& links) {
  links = 0;
  const char* text = content.GetStr();
  const unsigned length = content.GetLen();
  std::string built;
  for (unsigned i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 < length) built.push_back(text[++i]);
      continue;
    }
    if (c != '<') {
      built.push_back(c);
      continue;
    }
    // Finds the closing ">" or stops at the end of the text; the loop cannot run past length.
    // Backslashes have no special meaning inside a placeholder.
    unsigned end = i + 1;
    while (end < length && text[end] != '>') ++end;
    const AnsiStr number(std::string(text + i + 1, end - i - 1).c_str());
    // A placeholder that is not a number, such as "<abc>", asks for action 0.
    const unsigned action = ActionNumber(number);
    bool isLink = false;
    AnsiStr actionText;
    box.GetActionText(action, isLink, actionText);
    // An empty answer removes the placeholder altogether, also when isLink was set, and does not
    // count as a link.
    if (actionText.GetLen() != 0) {
      if (isLink) {
        // The address is the action's number in decimal. The dialog hands the same address back
        // when the link is clicked, and Callback parses it with ActionNumber to get the action
        // again.
        built += "<A HREF=\"" + std::to_string(action) + "\">";
        built += QivGuiBase::EscapeXML(actionText).GetStr();
        built += "</A>";
        ++links;
      } else {
        built += actionText.GetStr();
      }
    }
    if (end >= length) {
      // No ">": what followed the "<" stays as plain text after the placeholder's answer.
      built.append(text + i + 1, length - i - 1);
      break;
    }
    // Stops on the ">" itself; the loop's own increment then steps past it.
    i = end;
  }
  return Wide(AnsiStr(built.c_str()));
}

// Receives the task dialog's notifications during the call in ShowBox; data is the MessBox that
// ShowBox put into lpCallbackData. It passes user actions on to the box's handlers. Each trace
// text is built by InitTraceContext, used, and only then released by FreeTraceContext, so the
// three calls must stay in that order.
HRESULT CALLBACK MessBoxImp::Callback(HWND window, UINT notification, WPARAM wParam, LPARAM lParam, LONG_PTR data) {
  auto* box = reinterpret_cast<MessBox*>(data);
  if (box == nullptr) return 0;
  MessBoxImp& imp = *box->imp_;
  const void* handle = window;
  switch (notification) {
    case TDN_DIALOG_CONSTRUCTED: {
      // From here until TDN_DESTROYED Hide has a window to send to. This is set at construction,
      // the first notification, so that handlers called later can already close the box.
      imp.dialog = window;
      HWND owner = GetParent(window);
      // Room for 64 characters and the terminator; longer titles and class names are cut. Both
      // stay empty when there is no owner, so the trace below always gets valid strings.
      char16_t title[65] = {};
      char16_t cls[65] = {};
      if (owner != nullptr) {
        GetWindowTextW(owner, title, 65);
        GetClassNameW(owner, cls, 65);
      }
      const AnsiStr titleText(title);
      const AnsiStr classText(cls);
      Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p constructed, owner %p\n%s\n%s\n", handle,
                                          static_cast<const void*>(owner), titleText.GetStr(), classText.GetStr()));
      QivGuiTrace::FreeTraceContext();
      return 0;
    }
    case TDN_CREATED:
      Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p created", handle));
      QivGuiTrace::FreeTraceContext();
      return 0;
    case TDN_HYPERLINK_CLICKED: {
      const auto* address = reinterpret_cast<const char16_t*>(lParam);
      const unsigned action = address != nullptr ? ActionNumber(AnsiStr(address)) : 0;
      Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p, action %u clicked", handle, action));
      QivGuiTrace::FreeTraceContext();
      box->ActionClicked(action);
      return 0;
    }
    case TDN_RADIO_BUTTON_CLICKED: {
      const int id = static_cast<int>(wParam);
      // Undoes the numbering of ShowBox: id 1003 is choice 3. The new choice is stored before
      // ChoiceChosen is called, so the handler already sees it through GetChoice.
      imp.choice = id > 1000 ? static_cast<unsigned>(id - 1000) : 0;
      Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p, choice %u chosen", handle, imp.choice));
      QivGuiTrace::FreeTraceContext();
      box->ChoiceChosen(imp.choice);
      return 0;
    }
    case TDN_VERIFICATION_CLICKED:
      Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p, option %s", handle,
                                          wParam != 0 ? "checked" : "unchecked"));
      QivGuiTrace::FreeTraceContext();
      // Only the handler learns of the change here. The stored optionState is taken from the
      // dialog's result after it closes, so GetOptionState still gives the earlier state inside
      // the handler.
      box->OptionChanged(wParam != 0);
      return 0;
    case TDN_BUTTON_CLICKED: {
      const int id = static_cast<int>(wParam);
      // Starts as false, so a ReplyChosen that replaces the default behaviour has to set it to let
      // the dialog close.
      bool close = false;
      box->ReplyChosen(ReplyOf(id), close);
      if (close) {
        Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p, reply %s", handle, NameOf(id)));
      } else {
        Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p, button %d handled without reply", handle, id));
      }
      QivGuiTrace::FreeTraceContext();
      // A nonzero result tells the task dialog to stay open, so a box can refuse a reply. This
      // also holds for presses that come from Hide.
      return close ? 0 : 1;
    }
    case TDN_DESTROYED:
      // Cleared so that a later Hide finds no dialog and does nothing instead of sending to a
      // destroyed window.
      imp.dialog = nullptr;
      Trace(QivGuiTrace::InitTraceContext("MessBoxImp::Callback: %p destroyed", handle));
      QivGuiTrace::FreeTraceContext();
      return 0;
    default:
      return 0;
  }
}

// Shows the plain system box and waits for its answer. The first button is the default unless
// defaultReply names the second or third of this type: for AbortRetryIgnore, Ignore gives
// MB_DEFBUTTON3, while a reply the box does not have leaves the first. Choices and the option are
// not shown here, and the stored choice and option state remain as they were.
StdReply MessBoxImp::ShowMessageBox(StdReply defaultReply) const {
  UINT style = MB_TASKMODAL | MB_SETFOREGROUND;
  switch (type) {
    case Ok: break;
    case OkCancel: style |= MB_OKCANCEL | (defaultReply == StdReply::Cancel ? MB_DEFBUTTON2 : 0); break;
    case AbortRetryIgnore:
      style |= MB_ABORTRETRYIGNORE | (defaultReply == StdReply::Retry    ? MB_DEFBUTTON2
                                      : defaultReply == StdReply::Ignore ? MB_DEFBUTTON3
                                                                         : 0);
      break;
    case YesNoCancel:
      style |= MB_YESNOCANCEL | (defaultReply == StdReply::No       ? MB_DEFBUTTON2
                                 : defaultReply == StdReply::Cancel ? MB_DEFBUTTON3
                                                                    : 0);
      break;
    case YesNo: style |= MB_YESNO | (defaultReply == StdReply::No ? MB_DEFBUTTON2 : 0); break;
    case RetryCancel: style |= MB_RETRYCANCEL | (defaultReply == StdReply::Cancel ? MB_DEFBUTTON2 : 0); break;
    default: break;
  }
  switch (icon) {
    case StdIconQuestion: style |= MB_ICONQUESTION; break;
    case StdIconWarning: style |= MB_ICONWARNING; break;
    case StdIconInformation: style |= MB_ICONINFORMATION; break;
    default: style |= MB_ICONERROR; break;
  }
  std::u16string text = Wide(message);
  // The content follows the message after a blank line. It is taken as stored, without
  // BuildContent, so GetActionText is not asked here.
  if (content.GetLen() != 0) text += u"\r\n\r\n" + Wide(content);
  const std::u16string title = Wide(caption);
  WaitPointer wait;
  return ReplyOf(MessageBoxW(GetActiveWindow(), text.c_str(), title.c_str(), style));
}

// ---------------------------------------------------------------------------------------------------

MessBox::MessBox(const AnsiStr& caption, const AnsiStr& message, const AnsiStr& content, const TextStore& choices,
                 const AnsiStr& option, StdMessBox type, StdIcon icon)
    : imp_(new MessBoxImp) {
  imp_->caption = caption;
  imp_->message = message;
  imp_->content = content;
  Copy(choices, imp_->choices);
  imp_->option = option;
  imp_->type = type;
  imp_->icon = icon;
}

MessBox::MessBox(const AnsiStr& caption, const AnsiStr& message, const AnsiStr& content, const TextStore& choices,
                 StdMessBox type, StdIcon icon)
    : MessBox(caption, message, content, choices, AnsiStr(), type, icon) {}

MessBox::MessBox(const AnsiStr& caption, const AnsiStr& message, const AnsiStr& content, StdMessBox type, StdIcon icon)
    : MessBox(caption, message, content, TextStore(), AnsiStr(), type, icon) {}

MessBox::MessBox(const AnsiStr& caption, const AnsiStr& message, StdMessBox type, StdIcon icon)
    : MessBox(caption, message, AnsiStr(), TextStore(), AnsiStr(), type, icon) {}

MessBox::MessBox(const AnsiStr& message, StdMessBox type, StdIcon icon)
    : MessBox(AnsiStr(), message, AnsiStr(), TextStore(), AnsiStr(), type, icon) {}

MessBox::MessBox(const MessBox& other) : ParticleAllocator(), imp_(new MessBoxImp) {
  const MessBoxImp& from = *other.imp_;
  imp_->caption = from.caption;
  imp_->message = from.message;
  imp_->content = from.content;
  Copy(from.choices, imp_->choices);
  imp_->option = from.option;
  imp_->type = from.type;
  imp_->icon = from.icon;
  imp_->dialog = from.dialog.load();
  imp_->reply = from.reply;
  imp_->choice = from.choice;
  imp_->optionState = from.optionState;
  imp_->reportOption = from.reportOption;
}

MessBox& MessBox::operator=(const MessBox& other) {
  // Needed because Copy clears its target before reading the source; assigning a box to itself
  // would lose its choices.
  if (&other == this) return *this;
  const MessBoxImp& from = *other.imp_;
  imp_->caption = from.caption;
  imp_->message = from.message;
  imp_->content = from.content;
  Copy(from.choices, imp_->choices);
  imp_->option = from.option;
  for (unsigned i = 0; i < kReplies; ++i) imp_->custom[i] = from.custom[i];
  imp_->type = from.type;
  imp_->icon = from.icon;
  imp_->dialog = from.dialog.load();
  imp_->reply = from.reply;
  imp_->choice = from.choice;
  imp_->optionState = from.optionState;
  imp_->reportOption = from.reportOption;
  return *this;
}

MessBox::~MessBox() { delete imp_; }

// By default no text is given, so placeholders vanish from the content.
void MessBox::GetActionText(unsigned, bool& isLink, AnsiStr&) { isLink = false; }
void MessBox::ActionClicked(unsigned) {}
void MessBox::ChoiceChosen(unsigned) {}
void MessBox::OptionChanged(bool) {}
// By default every button closes the box.
void MessBox::ReplyChosen(StdReply, bool& close) { close = true; }

AnsiStr MessBox::GetCaption() const { return imp_->caption; }
void MessBox::SetCaption(const AnsiStr& caption) { imp_->caption = caption; }
AnsiStr MessBox::GetMessage() const { return imp_->message; }
void MessBox::SetMessage(const AnsiStr& message) { imp_->message = message; }
AnsiStr MessBox::GetContent() const { return imp_->content; }
void MessBox::SetContent(const AnsiStr& content) { imp_->content = content; }
StdMessBox MessBox::GetType() const { return imp_->type; }
void MessBox::SetType(StdMessBox type) { imp_->type = type; }
StdIcon MessBox::GetIcon() const { return imp_->icon; }
void MessBox::SetIcon(StdIcon icon) { imp_->icon = icon; }

// defaultChoice counts from 1 and is stored without being checked against the number of choices.
// The comparison lets a caller pass the box's own store without emptying it.
void MessBox::SetChoices(const TextStore& choices, unsigned defaultChoice) {
  if (&choices != &imp_->choices) Copy(choices, imp_->choices);
  imp_->choice = defaultChoice;
}
void MessBox::GetChoices(TextStore& choices) const {
  if (&choices != &imp_->choices) Copy(imp_->choices, choices);
}
unsigned MessBox::GetChoice() const { return imp_->choice; }

void MessBox::SetOption(const AnsiStr& text, bool state, bool report) {
  imp_->option = text;
  imp_->optionState = state;
  imp_->reportOption = report;
}
AnsiStr MessBox::GetOption() const { return imp_->option; }
bool MessBox::GetOptionState() const { return imp_->optionState; }

void MessBox::SetCustomText(StdReply reply, const AnsiStr& text) { imp_->custom[SlotOf(reply)] = text; }
AnsiStr MessBox::GetCustomText(StdReply reply) const { return imp_->custom[SlotOf(reply)]; }
bool MessBox::HasCustomText(StdReply reply) const { return imp_->custom[SlotOf(reply)].GetLen() != 0; }
bool MessBox::HasDefaultText(StdReply reply) const { return imp_->custom[SlotOf(reply)].GetLen() == 0; }
void MessBox::SetDefaultText(StdReply reply) { imp_->custom[SlotOf(reply)] = AnsiStr(); }
// Looks at all eight slots, also those of buttons that the current type does not show. ShowBox
// uses the answer when no task dialog could be shown.
bool MessBox::IsCustomized() const {
  for (const AnsiStr& text : imp_->custom)
    if (text.GetLen() != 0) return true;
  return false;
}

// The Show variants differ only in what they hand to ShowBox. Without a default reply they pass
// No; when the box has no such button, no default is set and the system picks the first.
StdReply MessBox::Show() { return ShowBox(nullptr, StdReply::No, nullptr, nullptr); }
StdReply MessBox::Show(StdReply defaultReply) { return ShowBox(nullptr, defaultReply, nullptr, nullptr); }
StdReply MessBox::Show(StdReply defaultReply, unsigned& choice) { return ShowBox(nullptr, defaultReply, &choice, nullptr); }
StdReply MessBox::Show(StdReply defaultReply, unsigned& choice, bool& option) {
  return ShowBox(nullptr, defaultReply, &choice, &option);
}
StdReply MessBox::Show(StdReply defaultReply, bool& option) { return ShowBox(nullptr, defaultReply, nullptr, &option); }
StdReply MessBox::Show(HWND owner) { return ShowBox(owner, StdReply::No, nullptr, nullptr); }
StdReply MessBox::Show(HWND owner, StdReply defaultReply) { return ShowBox(owner, defaultReply, nullptr, nullptr); }
StdReply MessBox::Show(HWND owner, StdReply defaultReply, unsigned& choice) {
  return ShowBox(owner, defaultReply, &choice, nullptr);
}
StdReply MessBox::Show(HWND owner, StdReply defaultReply, unsigned& choice, bool& option) {
  return ShowBox(owner, defaultReply, &choice, &option);
}
StdReply MessBox::Show(HWND owner, StdReply defaultReply, bool& option) {
  return ShowBox(owner, defaultReply, nullptr, &option);
}
StdReply MessBox::GetReply() const { return imp_->reply; }

// Presses the button as a user would, so the press runs through TDN_BUTTON_CLICKED and ReplyChosen
// may keep the box open. SendMessageW waits until the dialog's thread has handled it. The window
// is read once, so the test and the call use the same value. A plain message box never sets it, so
// Hide has no effect there.
void MessBox::Hide(StdReply reply) {
  HWND dialog = imp_->dialog;
  if (dialog != nullptr) SendMessageW(dialog, TDM_CLICK_BUTTON, static_cast<WPARAM>(IdOf(reply)), 0);
}

// All Show variants end here: report the message if wanted, answer at once when nobody can see the
// box, otherwise fill and run a task dialog and fall back to ShowMessageBox. The references are
// both input and output; the early answer leaves them untouched.
StdReply MessBox::ShowBox(HWND owner, StdReply defaultReply, unsigned* choiceRef, bool* optionRef) {
  MessBoxImp& imp = *imp_;
  const bool interactive = QivGuiBase::System::IsVisible() && QivGuiBase::System::IsInteractive();
  const AnsiStr setting = QivGuiBase::GetEnv(AnsiStr("REPORTMESSAGES"));
  // An interactive program reports only when the setting is "yes", a non-interactive one unless it
  // is "no". With any other value, then, only the non-interactive program reports.
  const bool report = interactive ? AnsiStr::Compare(setting.GetStr(), "yes", true) == 0
                                  : AnsiStr::Compare(setting.GetStr(), "no", true) != 0;
  if (report) {
    QivGuiBase::KVMap fields;
    if (imp.caption.GetLen() != 0) fields.Set(AnsiStr("caption"), QivGuiBase::Val(imp.caption));
    if (imp.message.GetLen() != 0) fields.Set(AnsiStr("message"), QivGuiBase::Val(imp.message));
    QivGuiBase::ReportEventA(AnsiStr("QIVGUI"), 2200, AnsiStr("Application message"), fields,
                             QivGuiBase::ReportEventWarning, QivGuiBase::ReportCategoryMessage);
  }
  if (!interactive) {
    // Nobody can answer a box here: every box, also one whose default is No, takes its default
    // without being shown (an Ok box answers Ok).
    imp.reply = imp.type == Ok ? StdReply::Ok : defaultReply;
    return imp.reply;
  }

  if (choiceRef != nullptr) imp.choice = *choiceRef;
  if (optionRef != nullptr) {
    imp.optionState = *optionRef;
    imp.reportOption = true;
  }
  // The configuration below holds bare pointers into these strings, so they must live until the
  // task dialog has returned.
  const std::u16string caption = Wide(imp.caption);
  const std::u16string message = Wide(imp.message);
  const std::u16string option = Wide(imp.option);
  unsigned links = 0;
  const std::u16string content = MessBoxImp::BuildContent(*this, imp.content, links);

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  // Without an owner from the caller the thread's active window takes its place, which may be
  // none.
  config.hwndParent = owner != nullptr ? owner : GetActiveWindow();
  config.hInstance = QivGuiBase::App::GetHandle();
  config.pszWindowTitle = caption.empty() ? nullptr : caption.c_str();
  config.pszMainInstruction = message.empty() ? nullptr : message.c_str();
  config.pszContent = content.empty() ? nullptr : content.c_str();
  config.pszVerificationText = option.empty() ? nullptr : option.c_str();
  config.pfCallback = &MessBoxImp::Callback;
  config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);

  struct Slot {
    StdReply reply;
    int common;
  };
  static constexpr Slot kOk[] = {{StdReply::Ok, TDCBF_OK_BUTTON}};
  static constexpr Slot kOkCancel[] = {{StdReply::Ok, TDCBF_OK_BUTTON}, {StdReply::Cancel, TDCBF_CANCEL_BUTTON}};
  static constexpr Slot kAbortRetryIgnore[] = {
      {StdReply::Abort, TDCBF_CANCEL_BUTTON}, {StdReply::Retry, TDCBF_RETRY_BUTTON}, {StdReply::Ignore, TDCBF_CLOSE_BUTTON}};
  static constexpr Slot kYesNoCancel[] = {
      {StdReply::Yes, TDCBF_YES_BUTTON}, {StdReply::No, TDCBF_NO_BUTTON}, {StdReply::Cancel, TDCBF_CANCEL_BUTTON}};
  static constexpr Slot kYesNo[] = {{StdReply::Yes, TDCBF_YES_BUTTON}, {StdReply::No, TDCBF_NO_BUTTON}};
  static constexpr Slot kRetryCancel[] = {{StdReply::Retry, TDCBF_RETRY_BUTTON}, {StdReply::Cancel, TDCBF_CANCEL_BUTTON}};
  const Slot* slots = kOk;
  unsigned slotCount = 1;
  switch (imp.type) {
    case OkCancel: slots = kOkCancel; slotCount = 2; break;
    case AbortRetryIgnore: slots = kAbortRetryIgnore; slotCount = 3; break;
    case YesNoCancel: slots = kYesNoCancel; slotCount = 3; break;
    case YesNo: slots = kYesNo; slotCount = 2; break;
    case RetryCancel: slots = kRetryCancel; slotCount = 2; break;
    default: break;
  }
  TASKDIALOG_BUTTON buttons[3] = {};
  // Fixed arrays, because the buttons point into these strings: a container that moved its
  // elements while growing could leave those pointers dangling.
  std::u16string buttonTexts[3];
  // Buttons with a custom text go into the array, the others stay common buttons. For YesNoCancel
  // with a text for No only, buttons[0] gets IDNO and its text, and the common flags hold Yes and
  // Cancel. Indexing by cButtons rather than i keeps the array without gaps. Custom buttons carry
  // the id of their reply, which ReplyOf turns back.
  for (unsigned i = 0; i < slotCount; ++i) {
    const AnsiStr& custom = imp.custom[SlotOf(slots[i].reply)];
    const int id = IdOf(slots[i].reply);
    if (custom.GetLen() != 0) {
      buttonTexts[config.cButtons] = Wide(custom);
      buttons[config.cButtons] = {id, buttonTexts[config.cButtons].c_str()};
      ++config.cButtons;
    } else {
      config.dwCommonButtons |= slots[i].common;
    }
    if (slots[i].reply == defaultReply) config.nDefaultButton = id;
  }
  config.pButtons = config.cButtons != 0 ? buttons : nullptr;

  std::u16string choiceTexts[64];
  TASKDIALOG_BUTTON radios[64] = {};
  // At most 64 choices are shown; further ones are left out. The ids start at 1001, so choice n
  // has id 1000 + n and cannot collide with the small ids of the standard buttons.
  for (auto* node = imp.choices.Get(1); node != nullptr && config.cRadioButtons < 64; node = node->next) {
    choiceTexts[config.cRadioButtons] = Wide(node->value);
    radios[config.cRadioButtons] = {static_cast<int>(1001 + config.cRadioButtons), choiceTexts[config.cRadioButtons].c_str()};
    ++config.cRadioButtons;
  }
  config.pRadioButtons = config.cRadioButtons != 0 ? radios : nullptr;
  config.nDefaultRadioButton = static_cast<int>(1000 + imp.choice);

  // Task dialogs have no standard question icon, so StdIconQuestion shows the information icon
  // here, while the plain message box has one of its own.
  switch (imp.icon) {
    case StdIconError: config.pszMainIcon = TD_ERROR_ICON; break;
    case StdIconWarning: config.pszMainIcon = TD_WARNING_ICON; break;
    default: config.pszMainIcon = TD_INFORMATION_ICON; break;
  }
  config.dwFlags = TDF_USE_COMMAND_LINKS;
  // Only an owner named by the caller draws the dialog to itself; the active window used as a
  // substitute does not affect the position.
  if (owner != nullptr) config.dwFlags |= TDF_POSITION_RELATIVE_TO_WINDOW;
  if (links != 0) config.dwFlags |= TDF_ENABLE_HYPERLINKS;
  if (!option.empty() && imp.optionState) config.dwFlags |= TDF_VERIFICATION_FLAG_CHECKED;

  bool shown = false;
  {
    WaitPointer wait;
    // The function is looked up at run time because older versions of the common controls do not
    // export it. A missing library, a missing function and a failing call all leave shown false
    // and lead to the fallback below.
    HMODULE library = LoadLibraryExW(u"comctl32.dll", nullptr, 0);
    if (reinterpret_cast<ULONG_PTR>(library) > 32) {
      using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
      auto taskDialog = reinterpret_cast<TaskDialogFunction>(
          reinterpret_cast<void*>(GetProcAddress(library, "TaskDialogIndirect")));
      if (taskDialog != nullptr) {
        int button = 0;
        int radio = 0;
        BOOL verification = FALSE;
        // Returns only when the dialog has closed; Callback runs on this thread meanwhile. The
        // library must therefore stay loaded until after this call.
        const HRESULT hr = taskDialog(&config, &button, &radio, imp.reportOption ? &verification : nullptr);
        if (hr >= 0) {
          shown = true;
          imp.reply = ReplyOf(button);
          if (imp.reportOption) imp.optionState = verification != FALSE;
          // The dialog's final radio button replaces what Callback stored. Without choices the
          // number stays as it was, so the caller's reference gets back the value it brought.
          if (config.cRadioButtons != 0) imp.choice = radio > 1000 ? static_cast<unsigned>(radio - 1000) : 0;
        }
      }
      FreeLibrary(library);
    }
  }
  if (!shown) {
    // Without task dialogs a plain box cannot carry the caller's button texts: those boxes answer
    // their default.
    imp.reply = IsCustomized() ? defaultReply : imp.ShowMessageBox(defaultReply);
  }
  if (optionRef != nullptr) *optionRef = imp.optionState;
  if (choiceRef != nullptr) *choiceRef = imp.choice;
  return imp.reply;
}

}  // namespace QivGuiGui
