// The base of the automation objects the suite hands to other programs: IDispatchEx from a static
// table of member and parameter names, without a type library, with calls routed by their kind to
// Put, Get and Exec; and readers of a call's arguments by parameter position or name.
#pragma once

#include "plat/variant.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

class QIVGUI_API TypeWithoutInfo : public IDispatchEx {
 public:
  // One member: its identifier, its name and its parameter names in order, ended by an empty text
  // (at most 29 names). A table ends with an entry whose name is an empty text.
  struct Names {
    DISPID id;
    const char16_t* name;
    const char16_t* params[30];
  };

  explicit TypeWithoutInfo(const Names* names) : names_(names) {}
  virtual ~TypeWithoutInfo() = default;

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  // Names match without regard to letter case (ASCII and Latin-1 letters only) over at most 128
  // characters; further names are named parameters of the member (-1 when unknown, which does not
  // fail the call).
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  // DISPATCH_METHOD calls Exec, DISPATCH_PROPERTYGET Get, both together Get and then, when it answers
  // E_INVALIDARG, Exec; a put flag alone calls Put; anything else is E_INVALIDARG.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD flags, DISPID* id) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, IServiceProvider* caller) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID id) override;
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID id, BSTR* name) override;
  // The members in table order; STG_E_NOMOREFILES after the last.
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override;

  // The call kinds a derived class serves; each answers E_INVALIDARG here.
  virtual HRESULT Put(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  virtual HRESULT Get(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);
  virtual HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError);

  // Readers of the argument of a parameter (its position in the member's list): its slot in the
  // argument array or -1 (absent or omitted), and its value as a number, a boolean or a text
  // (0, false or empty when absent or not convertible).
  static long GetIndex(DISPID param, const DISPPARAMS* params);
  static long GetNum(DISPID param, const DISPPARAMS* params);
  static bool GetBool(DISPID param, const DISPPARAMS* params);
  static WideStr GetStr(DISPID param, const DISPPARAMS* params);

  // Not needed by any member so far: they answer E_NOTIMPL and change nothing.
  static HRESULT RetBool(VARIANT* result);
  static HRESULT RetLong(VARIANT* result);
  static HRESULT RetText(VARIANT* result);
  static HRESULT RetBool(DISPID param, const DISPPARAMS* params);
  static HRESULT RetLong(DISPID param, const DISPPARAMS* params);
  static HRESULT RetText(DISPID param, const DISPPARAMS* params);
  static void TrParams(DISPID id, const DISPPARAMS* params);

 private:
  const Names* names_;
};

}  // namespace QivGuiBase
