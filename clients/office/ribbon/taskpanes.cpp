/*
 * Keeps one custom task pane per document window and drives the panes through late-bound
 * automation calls. Get looks for a holder with the context's window and otherwise has the factory
 * create a pane, while Add takes in a pane made elsewhere. Each holder owns one reference to its
 * pane. Free must run while the panes should still be deleted, because destroying a holder merely
 * releases its reference. The remaining functions set a pane's visibility and read a text from its
 * content control.
 */
#include "clients/office/ribbon/taskpanes.h"

#include "clients/office/calls/configreaders.h"
#include "plat/variant.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

namespace {

// A member of a pane or control by name; DISPID_UNKNOWN when it has none.
DISPID PaneMemberId(IDispatch* object, const char16_t* name) {
  QivGuiBase::WideStr text(name);
  LPOLESTR names[] = {const_cast<LPOLESTR>(text.GetStr())};
  DISPID id = DISPID_UNKNOWN;
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return DISPID_UNKNOWN;
  return id;
}

// Looks the name up on each call, so no id is carried from one object to another. A missing member
// gives DISP_E_UNKNOWNNAME without an Invoke.
HRESULT PaneInvoke(IDispatch* object, const char16_t* name, WORD flags, DISPPARAMS& params, VARIANT* result) {
  const DISPID id = PaneMemberId(object, name);
  if (id == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

}  // namespace

// Gives back the reference but does not ask the pane to delete itself; that takes Delete.
ComObjectHolder::~ComObjectHolder() {
  if (pane != nullptr) pane->Release();
}

// The result of the pane's own Delete is ignored, and the reference is released either way.
// Clearing the pointer keeps the destructor from releasing it again, and a second call does
// nothing.
void ComObjectHolder::Delete() {
  if (pane != nullptr) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    PaneInvoke(pane, u"Delete", DISPATCH_METHOD, none, nullptr);
    pane->Release();
  }
  pane = nullptr;
  window = nullptr;
}

// Returns null when the context is null, has no IOleWindow or fails to give its window. The
// interface is released before returning; the window handle needs no release.
HWND ContextWindow(IDispatch* context) {
  if (context == nullptr) return nullptr;
  IOleWindow* ole = nullptr;
  if (FAILED(context->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole))) || ole == nullptr) return nullptr;
  HWND window = nullptr;
  if (FAILED(ole->GetWindow(&window))) window = nullptr;
  ole->Release();
  return window;
}

// The result stays owned by this object and is valid until Free or destruction. Growing the vector
// moves the unique_ptr and not the holder, so earlier results survive later calls.
ComObjectHolder* CreatedTaskPanes::Get(ICustomTaskPaneFactory* factory, IDispatch* context,
                                       const KroBase::WsContext& caption) {
  const HWND window = ContextWindow(context);
  for (const std::unique_ptr<ComObjectHolder>& holder : holders_)
    if (holder->window != nullptr && holder->window == window) return holder.get();
  // A context without a window never matches a holder, so it gets a new pane on each call.
  auto holder = std::make_unique<ComObjectHolder>();
  CreatePane(*holder, factory, context, caption);
  // A failed creation is not stored, so the next call for this window tries again.
  if (holder->pane == nullptr) return nullptr;
  holders_.push_back(std::move(holder));
  return holders_.back().get();
}

void CreatedTaskPanes::CreatePane(ComObjectHolder& holder, ICustomTaskPaneFactory* factory, IDispatch* context,
                                  const KroBase::WsContext& caption) {
  // Checked before the old pane is deleted, so a missing factory leaves the holder as it was.
  if (factory == nullptr) return;
  holder.Delete();
  const QivGuiBase::WideStr classId = QivTP::GuidWideStr::Get(kPaneClassId);
  const QivGuiBase::WideStr title(RegGetRicLabel(caption));
  BSTR classText = SysAllocString(classId.GetStr());
  BSTR titleText = SysAllocString(title.GetStr());
  VARIANT parent;
  VariantInit(&parent);
  // The context is lent without an extra reference, so this variant must not be passed to
  // VariantClear, which would release one too many.
  parent.vt = VT_DISPATCH;
  parent.pdispVal = context;
  IDispatch* pane = nullptr;
  const HRESULT made = factory->CreateCTP(classText, titleText, parent, &pane);
  // Strings passed in remain the caller's under COM rules, so they are freed whether or not the
  // call succeeded.
  SysFreeString(classText);
  SysFreeString(titleText);
  if (FAILED(made) || pane == nullptr) {
    if (pane != nullptr) pane->Release();
    return;
  }
  holder.pane = pane;
  holder.window = ContextWindow(context);
}

// Takes its own reference, so the caller keeps and must release its own. Windows are not compared
// here, and Get returns the earliest holder for a window.
void CreatedTaskPanes::Add(IDispatch* pane, HWND window) {
  if (pane == nullptr) return;
  pane->AddRef();
  auto holder = std::make_unique<ComObjectHolder>();
  holder->pane = pane;
  holder->window = window;
  holders_.push_back(std::move(holder));
}

// Delete has to come before clear, since the destructors alone would release the panes without
// deleting them.
void CreatedTaskPanes::Free() {
  for (std::unique_ptr<ComObjectHolder>& holder : holders_) holder->Delete();
  holders_.clear();
}

bool SetPaneVisible(IDispatch* pane, bool visible) {
  if (pane == nullptr) return false;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BOOL;
  value.boolVal = visible ? VARIANT_TRUE : VARIANT_FALSE;
  // Automation requires the new value of a property put to be a named argument with this id.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  return SUCCEEDED(PaneInvoke(pane, u"Visible", DISPATCH_PROPERTYPUT, params, nullptr));
}

// Goes from the pane to its ContentControl and from there to the control's parent text. A failure
// or an unexpected type on the way gives an empty string.
QivGuiBase::AnsiStr ReadPaneParent(IDispatch* pane) {
  QivGuiBase::AnsiStr parent;
  if (pane == nullptr) return parent;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT control;
  VariantInit(&control);
  if (FAILED(PaneInvoke(pane, u"ContentControl", DISPATCH_PROPERTYGET, none, &control))) return parent;
  if (control.vt == VT_DISPATCH && control.pdispVal != nullptr) {
    VARIANT text;
    VariantInit(&text);
    if (SUCCEEDED(PaneInvoke(control.pdispVal, u"parent", DISPATCH_PROPERTYGET, none, &text)) && text.vt == VT_BSTR &&
        text.bstrVal != nullptr)
      parent = QivGuiBase::AnsiStr(QivGuiBase::WideStr(text.bstrVal));
    // Runs after the text has been converted, because it frees the BSTR. The control is cleared
    // last, once no more calls are made on it.
    VariantClear(&text);
  }
  VariantClear(&control);
  return parent;
}

}  // namespace OxAddIn
