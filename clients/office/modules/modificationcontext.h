// One Word undo entry around a module operation's changes, the list of failed operations the ribbon
// explains (one per undo-entry name), and the cause a failed Word call adds to an operation's text.
#pragma once

#include <vector>

#include "clients/office/export.h"
#include "clients/office/ribbon/customuigen.h"
#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

// Lives on the stack of the operation; closes its record on every way out.
class OXADDIN_API WordModificationContext {
 public:
  WordModificationContext() = default;
  ~WordModificationContext() { End(); }
  WordModificationContext(const WordModificationContext&) = delete;
  WordModificationContext& operator=(const WordModificationContext&) = delete;

  // Opens the custom undo record; nothing without an application or a name, or when one is open. A
  // record that can't be opened is traced and the operation goes on without one.
  void Begin(IDispatch* application, const QivGuiBase::AnsiStr& name);
  void End();
  bool IsActive() const { return undoRecord_ != nullptr; }
  const QivGuiBase::AnsiStr& GetName() const { return name_; }

 private:
  IDispatch* undoRecord_ = nullptr;
  QivGuiBase::AnsiStr name_;
};

// Records (a failure text) or clears (an empty one) the problem of the operation named key; true when
// the list changed. A failure text that does not begin with a double quote is one cause.
OXADDIN_API bool UpdateModificationProblems(const QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& key,
                                std::vector<ModificationProblem>& problems);

// "\"Failed to <goal>.\"" and the quoted error text with a full stop (when there is one).
OXADDIN_API QivGuiBase::AnsiStr InvocationFailureText(const char* goal, const QivGuiBase::AnsiStr& error);
// True for a call that succeeded; else appends its cause to result.
OXADDIN_API bool CheckWordCall(QivGuiBase::AnsiStr& result, QivGuiBase::Invocation& call, const char* step);

}  // namespace OxAddIn
