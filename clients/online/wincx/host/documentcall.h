// What the document members of the frame's external object share: the call as a handler gets it, the
// refusal as the page sees it, and the action texts sent to the Office add-in's windows (quoted
// fields without separator, the window's source first) with the argument readers that fill them.
#pragma once

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "plat/variant.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// A failed member call as the page sees it: a success is answered as it is; otherwise the
// description is the message (the system's text of the result when empty), both are traced, and with
// an EXCEPINFO it is filled and DISP_E_EXCEPTION answered, without one the result itself.
HRESULT AssignExceptionInformation(HRESULT result, EXCEPINFO* exception, const QivGuiBase::AnsiStr& source,
                                   const QivGuiBase::AnsiStr& message);

// One document member's call as its handler gets it.
struct DocumentCall {
  const char* handler;       // "SendDocumentAction", "InvokeRemoteDoc", "ProcessImport", ...
  unsigned arguments;        // SendDocumentAction: how many arguments the action takes; 0 otherwise
  KroBase::ActionType action;
  EXCEPINFO* exception;
  DISPPARAMS* params;
  VARIANT* result;
  const QivGuiBase::Registry& windowKey;
  WORD flags = DISPATCH_METHOD;  // how the page called the member
};

// The text of an action: each field quoted with backslash escapes, one after the other.
class ActionText {
 public:
  explicit ActionText(const QivGuiBase::AnsiStr& source) { Add(source); }
  void Add(const QivGuiBase::AnsiStr& field);
  void AddNumber(long number);
  const QivGuiBase::AnsiStr& Get() const { return text_; }

 private:
  QivGuiBase::AnsiStr text_;
};

// Argument n in the caller's order (DISPID_PROPERTYPUT: the assigned value); null when absent.
const VARIANT* DocumentArgument(const DISPPARAMS* params, DISPID n);
// The first element of the argument array (the value of an assignment); null without one.
const VARIANT* FirstDocumentArgument(const DISPPARAMS* params);
// The argument's text (a string's; empty when absent or no string) and its number (0 when absent or
// not convertible).
QivGuiBase::AnsiStr DocumentTextArg(const DISPPARAMS* params, DISPID n);
long DocumentNumberArg(const DISPPARAMS* params, DISPID n);
// The text of a required argument: absent or empty fails with DISP_E_BADVARTYPE and "parameter %ld:
// string value expected", counted from 1 (the assigned value is parameter -2).
bool GetRequiredStringArg(QivGuiBase::AnsiStr& text, HRESULT& result, QivGuiBase::AnsiStr& message,
                          const DISPPARAMS* params, DISPID n);
// The text as VT_BSTR: E_POINTER with "unable to assign string result" without a result, E_OUTOFMEMORY
// (the result left empty) when the text cannot be made.
HRESULT AssignStringResult(QivGuiBase::AnsiStr& message, VARIANT* result, const QivGuiBase::AnsiStr& text);
// VT_BOOL: E_POINTER with "unable to assign boolean result" without a result.
HRESULT AssignBoolResult(QivGuiBase::AnsiStr& message, VARIANT* result, bool value);

// The fields of an action filled from the call's arguments in order, until the first that fails;
// what was added before stays.
class ActionFields {
 public:
  ActionFields(ActionText& text, const DISPPARAMS* params, HRESULT& result, QivGuiBase::AnsiStr& message)
      : text_(text), params_(params), result_(result), message_(message) {}
  void Required(DISPID n);  // GetRequiredStringArg
  void Text(DISPID n);      // empty when absent
  void Number(DISPID n);
  // A binary content's size: 0 or less fails with DISP_E_BADVARTYPE and "binary size > 0 required".
  void Size(DISPID n);
  // The text when it is not empty, otherwise the number.
  void TextOrNumber(DISPID n);
  bool Ok() const { return ok_; }

 private:
  ActionText& text_;
  const DISPPARAMS* params_;
  HRESULT& result_;
  QivGuiBase::AnsiStr& message_;
  bool ok_ = true;
};

// The action to every top-level window of the Office add-in's notification class, whatever its title
// (or of the class given); each window has handled it when this returns.
void SendOfficeAction(KroBase::ActionType action, const ActionText& text);
void SendOfficeAction(KroBase::ActionType action, const ActionText& text, const QivGuiBase::AnsiStr& className);

}  // namespace CX
