// The callbacks Office may name in an add-in's customUI, by name and DISPID, and their dispatch onto
// the server's virtual callbacks. Office passes a ribbon control first to almost every callback; its
// id, tag and context are read through the control's own interface.
#include "qiv/etc/tp/source/tpoffice/comaddin.h"

namespace QivTP::ComAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::TypeWithoutInfo;
using QivGuiBase::WideStr;

// A name's position in its list is the n that ReadArgument and RawArgument take, so control is
// argument 0 and index argument 1. The ids are tied to the code below: Exec draws first for those
// above 200, and ExecCallback subtracts 300, 400 or 500 to get an enumerator, so 302 means state 2
// and 501 item text 1. Renumbering an entry changes what it reaches. The entry with id 0 and an
// empty name ends the table.
const TypeWithoutInfo::Names kNames[] = {
    {1, u"OnConnection", {u"Application", u"ConnectMode", u"AddInInst", u"custom", u""}},
    {2, u"OnDisconnection", {u"RemoveMode", u"custom", u""}},
    {3, u"OnAddInsUpdate", {u"custom", u""}},
    {4, u"OnStartupComplete", {u"custom", u""}},
    {5, u"OnBeginShutdown", {u"custom", u""}},
    {100, u"OnLoad", {u"ribbon", u""}},
    {101, u"OnShow", {u"context", u""}},
    {102, u"OnHide", {u"context", u""}},
    {103, u"OnAction", {u"control", u"p1", u"p2", u""}},
    {104, u"OnChange", {u"control", u"text", u""}},
    {105, u"GetContent", {u"control", u""}},
    {201, u"GetItemWidth", {u"control", u""}},
    {202, u"GetItemHeight", {u"control", u""}},
    {203, u"GetItemCount", {u"control", u""}},
    {204, u"GetSelectedItemIndex", {u"control", u""}},
    {205, u"GetSelectedItemID", {u"control", u""}},
    {206, u"GetItemID", {u"control", u"index", u""}},
    {300, u"GetVisible", {u"control", u""}},
    {301, u"GetEnabled", {u"control", u""}},
    {302, u"GetShowLabel", {u"control", u""}},
    {303, u"GetShowImage", {u"control", u""}},
    {304, u"GetPressed", {u"control", u""}},
    {400, u"GetText", {u"control", u""}},
    {401, u"GetTitle", {u"control", u""}},
    {402, u"GetLabel", {u"control", u""}},
    {403, u"GetDescription", {u"control", u""}},
    {404, u"GetScreentip", {u"control", u""}},
    {405, u"GetSupertip", {u"control", u""}},
    {406, u"GetKeytip", {u"control", u""}},
    {500, u"GetItemLabel", {u"control", u"index", u""}},
    {501, u"GetItemScreentip", {u"control", u"index", u""}},
    {502, u"GetItemSupertip", {u"control", u"index", u""}},
    {600, u"GetImageMso", {u"control", u""}},
    {601, u"GetImage", {u"control", u""}},
    {602, u"GetItemImage", {u"control", u"index", u""}},
    {603, u"LoadImage", {u"imageid", u""}},
    {0, u"", {u""}},
};

// Argument n (0 the first) as a value of type vt, like the system's parameter reader: absent gives
// DISP_E_PARAMNOTFOUND, one that does not convert DISP_E_TYPEMISMATCH. The caller clears out.
HRESULT ReadArgument(const DISPPARAMS* params, DISPID n, VARTYPE vt, VARIANT& out) {
  // Emptied before anything can fail, so a caller may clear out after a failed read too, as the
  // OnLoad case does.
  VariantInit(&out);
  // Office stores arguments last first: of three, argument 0 sits at rgvarg[2]. GetIndex does that
  // mapping, and a negative index means the argument was not passed.
  const long index = TypeWithoutInfo::GetIndex(n, params);
  if (index < 0) return DISP_E_PARAMNOTFOUND;
  const VARIANT& given = params->rgvarg[index];
  if (vt == VT_DISPATCH) {
    // The system's conversion makes no objects: an object, one by reference, or an IUnknown that
    // answers IDispatch.
    IDispatch* object = nullptr;
    if (given.vt == VT_DISPATCH) {
      object = given.pdispVal;
      // The extra reference makes out an owner like any converted value, so VariantClear is right
      // whichever branch filled it.
      if (object != nullptr) object->AddRef();
    } else if (given.vt == (VT_DISPATCH | VT_BYREF) && given.ppdispVal != nullptr) {
      object = *given.ppdispVal;
      if (object != nullptr) object->AddRef();
    } else if (given.vt == VT_UNKNOWN) {
      // A null IUnknown is not an error; it becomes a null object, just as a null IDispatch does.
      if (given.punkVal != nullptr &&
          FAILED(given.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object))))
        return DISP_E_TYPEMISMATCH;
    } else {
      return DISP_E_TYPEMISMATCH;
    }
    // Success does not promise an object: pdispVal may be null here, and callers test for it.
    out.vt = VT_DISPATCH;
    out.pdispVal = object;
    return S_OK;
  }
  // Converts where the system can, so a number sent as a text such as "3" also reads as VT_I4 3.
  const HRESULT hr = VariantChangeType(&out, &given, 0, vt);
  if (FAILED(hr)) {
    VariantInit(&out);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// The variant of argument n as Office passed it, null when absent.
const VARIANT* RawArgument(const DISPPARAMS* params, DISPID n) {
  // Points into the caller's arguments, so nothing is to be freed. OnAction needs this unconverted
  // form: it tells the shapes apart by their exact type and writes through the by-reference flag,
  // which a converted copy would lose.
  const long index = TypeWithoutInfo::GetIndex(n, params);
  return index < 0 ? nullptr : &params->rgvarg[index];
}

// The length comes from the BSTR itself, so a zero character inside the text does not cut it
// short.
AnsiStr Utf8(BSTR text) { return text != nullptr ? AnsiStr(text, SysStringLen(text)) : AnsiStr(); }

// The ribbon control of argument 0: its id, tag and context (a reference, released with the triple).
// A control read fails only when argument 0 is no object or an object that is no ribbon control; a
// null object, or a property that cannot be read, leaves that part empty.
struct Control {
  AnsiStr id;
  AnsiStr tag;
  IDispatch* context = nullptr;
  Control() = default;
  // Not copyable, because two copies would each release the same context.
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  ~Control() {
    if (context != nullptr) context->Release();
  }

  // To be called once per Control, since context is overwritten without releasing an earlier one.
  // Callers differ in what they do with the result: state and text callbacks and GetImage stop on
  // a failure, the others go on with empty parts.
  HRESULT Read(const DISPPARAMS* params) {
    VARIANT object;
    HRESULT hr = ReadArgument(params, 0, VT_DISPATCH, object);
    if (FAILED(hr)) return hr;
    if (object.pdispVal == nullptr) return S_OK;
    IRibbonControl* control = nullptr;
    hr = object.pdispVal->QueryInterface(IID_IRibbonControl, reinterpret_cast<void**>(&control));
    // Released before the result is tested, so both ways out are covered; control holds a
    // reference of its own.
    VariantClear(&object);
    if (FAILED(hr)) return hr;
    if (control == nullptr) return E_NOINTERFACE;
    BSTR text = nullptr;
    // A failing getter leaves id empty and reading goes on. SysFreeString accepts null, so the
    // free below needs no condition.
    if (SUCCEEDED(control->get_Id(&text))) id = Utf8(text);
    SysFreeString(text);
    IDispatch* got = nullptr;
    if (SUCCEEDED(control->get_Context(&got))) context = got;
    // The pointer was just freed; without the reset, a get_Tag that fails without writing to it
    // would have the same string freed twice.
    text = nullptr;
    if (SUCCEEDED(control->get_Tag(&text))) tag = Utf8(text);
    SysFreeString(text);
    control->Release();
    return S_OK;
  }
};

HRESULT ReturnText(VARIANT* result, const WideStr& text) {
  if (result == nullptr) return E_POINTER;
  BSTR made = SysAllocStringLen(text.GetStr(), text.GetLen());
  // An empty text still allocates a string, so null here means memory ran out. The result is typed
  // only after this test and stays as it was on failure.
  if (made == nullptr) return E_OUTOFMEMORY;
  result->vt = VT_BSTR;
  result->bstrVal = made;
  return S_OK;
}

HRESULT ReturnNumber(VARIANT* result, unsigned value) {
  if (result == nullptr) return E_POINTER;
  result->vt = VT_I4;
  // Values above 2147483647 turn negative: 4294967295 arrives as -1.
  result->lVal = static_cast<LONG>(value);
  return S_OK;
}

HRESULT ReturnBool(VARIANT* result, bool value) {
  if (result == nullptr) return E_POINTER;
  result->vt = VT_BOOL;
  // VARIANT_TRUE is -1, unlike the cancel flags in OnAction, which are written as 1.
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// A picture written straight into the result; typed only when the callback succeeded.
HRESULT ReturnPicture(VARIANT* result, long hr) {
  // The result must not be null, which ExecCallback checks first. On failure the type is left
  // alone, so the caller does not take the pointer field for an object it has to release.
  if (SUCCEEDED(hr)) result->vt = VT_DISPATCH;
  return static_cast<HRESULT>(hr);
}

// The type must match exactly, so a Boolean passed by value does not count.
bool IsByRefBool(const VARIANT* v) { return v != nullptr && v->vt == (VT_BOOL | VT_BYREF); }

}  // namespace

const TypeWithoutInfo::Names* Server::GetNames() { return kNames; }

HRESULT Server::Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) {
  // Runs ahead of any check of the id or the arguments, so an unknown id such as 250, or a control
  // that cannot be read, still triggers it. Ids up to 200 are events and actions and do not.
  if (id > 200) OnRenderUi();
  switch (id) {
    case 1: {
      VARIANT mode;
      // The mode is read before the application because it holds nothing to release; if it fails,
      // the method can return at once. The other way round, the application's reference would need
      // clearing on that path.
      HRESULT hr = ReadArgument(params, 1, VT_I4, mode);
      if (FAILED(hr)) return hr;
      VARIANT application;
      hr = ReadArgument(params, 0, VT_DISPATCH, application);
      if (FAILED(hr)) return hr;
      hr = static_cast<IDTExtensibility2*>(this)->OnConnection(application.pdispVal,
                                                               static_cast<ext_ConnectMode>(mode.lVal), nullptr, nullptr);
      VariantClear(&application);
      return hr;
    }
    case 2: {
      VARIANT mode;
      const HRESULT hr = ReadArgument(params, 0, VT_I4, mode);
      if (FAILED(hr)) return hr;
      return OnDisconnection(static_cast<ext_DisconnectMode>(mode.lVal), nullptr);
    }
    case 3:
      // S_FALSE is a success code, so the host sees no error although nothing is done.
      return S_FALSE;
    case 4:
      return OnStartupComplete(nullptr);
    case 5:
      return OnBeginShutdown(nullptr);
    case 100: {
      IRibbonUI* before = ribbonUi_;
      // The member is emptied before the release, so code that runs during Release finds null and
      // not a dying object. It also stays null if the new argument turns out to be no ribbon UI.
      ribbonUi_ = nullptr;
      if (before != nullptr) before->Release();
      VARIANT ribbon;
      if (SUCCEEDED(ReadArgument(params, 0, VT_DISPATCH, ribbon)) && ribbon.pdispVal != nullptr) {
        IRibbonUI* answer = nullptr;
        if (SUCCEEDED(ribbon.pdispVal->QueryInterface(IID_IRibbonUI, reinterpret_cast<void**>(&answer))))
          ribbonUi_ = answer;
      }
      // Drops only the argument's reference; ribbonUi_ has its own from QueryInterface. The answer
      // is S_OK even when no ribbon was kept.
      VariantClear(&ribbon);
      return S_OK;
    }
    case 101:
      BackstageEnter();
      return S_OK;
    case 102:
      BackstageLeave();
      return S_OK;
    case 103:
      return OnAction(params);
    default:
      return ExecCallback(id, params, result);
  }
}

// The number and types of the arguments after the control decide what was clicked: none is a
// button, one Boolean a toggle, one by-reference Boolean a built-in command, a Boolean plus a
// by-reference one a built-in toggle, and any other pair a chosen item.
HRESULT Server::OnAction(DISPPARAMS* params) {
  Control control;
  // The result is not used: if the control cannot be read, the action runs with an empty id and
  // tag and no context.
  control.Read(params);
  const VARIANT* first = RawArgument(params, 1);
  const VARIANT* second = RawArgument(params, 2);
  if (first == nullptr) {
    // A button.
    if (control.tag.GetLen() > 0) {
      ButtonAction(control.id, control.tag, control.context);
    } else {
      ButtonAction(control.id, control.context);
    }
    return S_OK;
  }
  if (second == nullptr) {
    // The hook gets null in place of the control's context and no tag. A flag without a variable
    // is refused before the hook runs.
    if (IsByRefBool(first)) {
      // A built-in command taken over: its flag says whether Office's own action is cancelled.
      if (first->pboolVal == nullptr) return E_POINTER;
      *first->pboolVal = ButtonAction(control.id, nullptr) ? 1 : 0;
      return S_OK;
    }
    if (first->vt == VT_BOOL) {
      ToggleAction(control.id, control.tag, control.context, first->boolVal != 0);
      return S_OK;
    }
    // A single argument that is no Boolean, such as the number 1, fits none of the shapes.
    return DISP_E_TYPEMISMATCH;
  }
  // Has to be tested before the gallery case, which takes every remaining pair without looking at
  // the types.
  if (first->vt == VT_BOOL && IsByRefBool(second)) {
    // A built-in toggle taken over, with its cancel flag.
    if (second->pboolVal == nullptr) return E_POINTER;
    *second->pboolVal = ToggleAction(control.id, control.tag, nullptr, first->boolVal != 0) ? 1 : 0;
    return S_OK;
  }
  // A gallery or drop-down: the chosen item's id and index.
  ChooseAction(control.id, AnsiStr(GetStr(1, params)), static_cast<int32_t>(GetNum(2, params)));
  return S_OK;
}

HRESULT Server::ExecCallback(DISPID id, DISPPARAMS* params, VARIANT* result) {
  Control control;
  // The callbacks for state and text are the ones for which a failed read ends the call with the
  // read's own error.
  if ((id >= 300 && id <= 304) || (id >= 400 && id <= 406)) {
    const HRESULT hr = control.Read(params);
    if (FAILED(hr)) return hr;
    // Taken out before the state branch, where 304 would become state 4.
    if (id == 304) return ReturnBool(result, GetToggleState(control.id, control.tag, control.context));
    if (id < 400) {
      // The hook runs while the arguments are evaluated, so a null result is noticed by ReturnBool
      // only afterwards.
      return ReturnBool(result, GetControlState(control.id, control.tag, control.context,
                                                static_cast<RibbonControlState>(id - 300)));
    }
    if (result == nullptr) return E_POINTER;
    return ReturnText(result, GetControlText(control.id, control.tag, control.context,
                                             static_cast<RibbonControlText>(id - 400)));
  }
  if (id >= 601 && id <= 603) {
    // Pictures answer a missing result with DISP_E_MEMBERNOTFOUND, where texts answer E_POINTER.
    if (result == nullptr) return DISP_E_MEMBERNOTFOUND;
    // The hook writes directly into the result's union. The type is still unset at this point;
    // ReturnPicture adds it on success.
    IDispatch** picture = &result->pdispVal;
    *picture = nullptr;
    // Argument 0 is the image's id here and not a control, so no control is read.
    if (id == 603) return ReturnPicture(result, GetPict(AnsiStr(GetStr(0, params)), picture));
    if (id == 601) {
      // Control::Read accepts a null object and reports S_OK, so GetImage looks at the argument
      // itself first to refuse one.
      VARIANT object;
      if (FAILED(ReadArgument(params, 0, VT_DISPATCH, object))) return DISP_E_MEMBERNOTFOUND;
      const bool none = object.pdispVal == nullptr;
      VariantClear(&object);
      if (none || FAILED(control.Read(params))) return DISP_E_MEMBERNOTFOUND;
      if (control.tag.GetLen() > 0)
        return ReturnPicture(result, GetControlPict(control.id, control.tag, control.context, picture));
      return ReturnPicture(result, GetControlPict(control.id, picture));
    }
    control.Read(params);
    return ReturnPicture(result, GetItemPict(control.id, static_cast<int32_t>(GetNum(1, params)), picture));
  }
  // 104 is listed to get past the filter below although it returns no text, which is why the
  // result check exempts it. 600 belongs here because it answers with an image's name and not a
  // picture.
  const bool text = id == 104 || id == 105 || id == 205 || id == 206 || (id >= 500 && id <= 502) || id == 600;
  const bool number = id >= 201 && id <= 204;
  // Ids in the gaps, such as 207, end here before a control is read, and the switch needs no case
  // for them.
  if (!text && !number) return DISP_E_MEMBERNOTFOUND;
  // Texts are not made for a caller that takes no result; numbers answer after the callback ran.
  if (id != 104 && text && result == nullptr) return E_POINTER;
  control.Read(params);
  switch (id) {
    case 104:
      ChangeAction(control.id, AnsiStr(GetStr(1, params)));
      return S_OK;
    case 105:
      return ReturnText(result, GetMenuUi(control.id, control.context));
    case 201:
      return ReturnNumber(result, GetItemWidth(control.id));
    case 202:
      return ReturnNumber(result, GetItemHeight(control.id));
    case 203:
      return ReturnNumber(result, GetItemCount(control.id));
    case 204:
      return ReturnNumber(result, GetSelection(control.id));
    case 205:
      return ReturnText(result, GetSelectionID(control.id));
    case 206:
      return ReturnText(result, GetItemID(control.id, static_cast<int32_t>(GetNum(1, params))));
    case 600:
      return ReturnText(result, GetControlPictID(control.id));
    // The filter above leaves 500 to 502 for this case, so the subtraction gives 0 to 2.
    default:
      return ReturnText(result, GetItemText(control.id, static_cast<RibbonItemText>(id - 500),
                                            static_cast<int32_t>(GetNum(1, params))));
  }
}

}  // namespace QivTP::ComAddIn
