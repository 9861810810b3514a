// Automation objects without type information.
#include "qiv/gui/base/system/typewithoutinfo.h"

#include <cstring>

#include "qiv/gui/base/values/valtext.h"

namespace QivGuiBase {
namespace {

static_assert(sizeof(TypeWithoutInfo::Names) == 256, "a member entry keeps its size");

// Names longer than this match on their first 128 characters.
constexpr unsigned kNameChars = 128;

// Folds ASCII and Latin-1 capitals without regard to locale, for instance 0xC4 to 0xE4. 0xD7 is
// the multiplication sign and has no small form. Other characters, such as Greek or Cyrillic
// letters, come back unchanged and so match only exactly.
char16_t Lower(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  return c;
}

// A null name matches nothing, not even another null. The first difference ends the loop, so a
// shorter name is not read beyond its NUL.
bool SameName(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  for (unsigned i = 0; i < kNameChars; ++i) {
    const char16_t x = Lower(a[i]);
    const char16_t y = Lower(b[i]);
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

// The member table carries no count: an entry with a null or empty name closes it, and every walk
// over names_ relies on that entry being there.
bool IsEnd(const TypeWithoutInfo::Names& entry) { return entry.name == nullptr || entry.name[0] == 0; }

// Automation's way of passing an optional argument that the caller left out.
bool Omitted(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

}  // namespace

HRESULT TypeWithoutInfo::GetTypeInfoCount(UINT* count) {
  if (count == nullptr) return E_POINTER;
  *count = 0;
  return S_OK;
}

// The pointer is cleared even though the call fails, so the caller is not left with a stale one.
HRESULT TypeWithoutInfo::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info == nullptr) return E_POINTER;
  *info = nullptr;
  return DISP_E_BADINDEX;
}

// names[0] is the member and the names after it are its parameters. The first table entry that
// matches wins.
HRESULT TypeWithoutInfo::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (count == 0) return S_FALSE;
  if (names == nullptr || ids == nullptr) return E_POINTER;
  const Names* member = nullptr;
  for (const Names* entry = names_; entry != nullptr && !IsEnd(*entry); ++entry) {
    if (SameName(names[0], entry->name)) {
      member = entry;
      break;
    }
  }
  // Just the first id is written here; the slots for parameter names keep what the caller had in
  // them.
  if (member == nullptr) {
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_MEMBERNOTFOUND;
  }
  ids[0] = member->id;
  // A parameter's id is its position in the member's list: with parameters "x" and "y", the name
  // "Y" gives 1. An unmatched name leaves -1 in its slot while the call still returns S_OK, so the
  // slots have to be looked at.
  for (UINT n = 1; n < count; ++n) {
    ids[n] = -1;
    for (unsigned p = 0; p < 29 && member->params[p] != nullptr && member->params[p][0] != 0; ++p) {
      if (SameName(names[n], member->params[p])) ids[n] = static_cast<DISPID>(p);
    }
  }
  return S_OK;
}

HRESULT TypeWithoutInfo::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* exception, UINT* argError) {
  // VariantInit does not release earlier contents, so the caller must hand in a result that owns
  // nothing.
  if (result != nullptr) VariantInit(result);
  if (exception != nullptr) memset(static_cast<void*>(exception), 0, sizeof(EXCEPINFO));
  if (argError != nullptr) *argError = 0;
  // The flags are compared as a whole, not bit by bit. Method with property-get is the one
  // combination accepted; a put joined with a putref is refused.
  switch (flags) {
    case DISPATCH_METHOD:
      return Exec(id, params, result, exception, argError);
    case DISPATCH_PROPERTYGET:
      return Get(id, params, result, exception, argError);
    // The caller cannot tell a property from a method here. E_INVALIDARG from Get means "not a
    // property" and leads on to Exec, while other results are final. An override of Get should
    // therefore return that code only before it has had an effect.
    case DISPATCH_METHOD | DISPATCH_PROPERTYGET: {
      const HRESULT hr = Get(id, params, result, exception, argError);
      return hr == E_INVALIDARG ? Exec(id, params, result, exception, argError) : hr;
    }
    case DISPATCH_PROPERTYPUT:
    case DISPATCH_PROPERTYPUTREF:
      return Put(id, params, result, exception, argError);
    default:
      return E_INVALIDARG;
  }
}

HRESULT TypeWithoutInfo::GetDispID(BSTR name, DWORD, DISPID* id) {
  // The name ends at its first NUL and within its length; the match never heeds letter case.
  const WideStr text(name != nullptr ? name : u"", SysStringLen(name));
  // The cast is needed for the parameter type alone; GetIDsOfNames just reads the name.
  LPOLESTR names[1] = {const_cast<LPOLESTR>(text.GetStr())};
  return GetIDsOfNames(IID_NULL, names, 1, 0, id);
}

// The service provider is not used, and the null passed for the argument index is one that Invoke
// checks for.
HRESULT TypeWithoutInfo::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                  EXCEPINFO* exception, IServiceProvider*) {
  return Invoke(id, IID_NULL, lcid, flags, params, result, exception, nullptr);
}

// Nothing is ever removed. S_FALSE says that the member exists and stays; S_OK that there is no
// such member, which includes a failed lookup.
HRESULT TypeWithoutInfo::DeleteMemberByName(BSTR name, DWORD flags) {
  DISPID id = DISPID_UNKNOWN;
  return SUCCEEDED(GetDispID(name, flags, &id)) ? S_FALSE : S_OK;
}

HRESULT TypeWithoutInfo::DeleteMemberByDispID(DISPID id) {
  for (const Names* entry = names_; entry != nullptr && !IsEnd(*entry); ++entry) {
    if (entry->id == id) return S_FALSE;
  }
  return S_OK;
}

// The answer is the same for every id. The output is filled in even when the return is E_NOTIMPL,
// which depends only on which bits were asked for.
HRESULT TypeWithoutInfo::GetMemberProperties(DISPID, DWORD fetch, DWORD* properties) {
  if (properties == nullptr) return E_POINTER;
  *properties = fetch & (fdexPropCannotConstruct | fdexPropCannotSourceEvents);
  return (fetch & 0x37Fu) != 0 ? E_NOTIMPL : S_OK;
}

// On success the caller owns the string and frees it with SysFreeString.
HRESULT TypeWithoutInfo::GetMemberName(DISPID id, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  *name = nullptr;
  for (const Names* entry = names_; entry != nullptr && !IsEnd(*entry); ++entry) {
    if (entry->id == id) {
      *name = SysAllocString(entry->name);
      return *name != nullptr ? S_OK : E_OUTOFMEMORY;
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

// The id itself is the cursor. With ids 1 and 2 the start value gives 1, 1 gives 2, and 2 gives
// STG_E_NOMOREFILES with -1 in next. Ids must be unique within a table: with 5, 5, 7 the search
// would stop at the first 5 each time and never reach 7.
HRESULT TypeWithoutInfo::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  if (next == nullptr) return E_POINTER;
  *next = -1;
  if (names_ == nullptr) return STG_E_NOMOREFILES;
  const Names* entry = names_;
  if (id != DISPID_STARTENUM) {
    while (!IsEnd(*entry) && entry->id != id) ++entry;
    if (IsEnd(*entry)) return DISP_E_MEMBERNOTFOUND;
    ++entry;
  }
  if (IsEnd(*entry)) return STG_E_NOMOREFILES;
  *next = entry->id;
  return S_OK;
}

HRESULT TypeWithoutInfo::GetNameSpaceParent(IUnknown** parent) {
  if (parent == nullptr) return E_POINTER;
  *parent = nullptr;
  return STG_E_NOMOREFILES;
}

// These defaults refuse every id. The code matters for Get, because it lets Invoke go on to Exec
// in a class that overrides only Exec.
HRESULT TypeWithoutInfo::Put(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_INVALIDARG; }
HRESULT TypeWithoutInfo::Get(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_INVALIDARG; }
HRESULT TypeWithoutInfo::Exec(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_INVALIDARG; }

// Gives the place of a parameter in rgvarg, or -1 if it was not passed. Named arguments come first
// in that array and positional ones follow in reverse: with three arguments and none named,
// parameter 0 is at index 2 and parameter 2 at index 0. With one named, index 0 is taken by it and
// parameter 0 is still at 2.
long TypeWithoutInfo::GetIndex(DISPID param, const DISPPARAMS* params) {
  if (params == nullptr || params->rgvarg == nullptr) return -1;
  long index = -1;
  bool searched = false;
  if (params->cNamedArgs > 0) {
    if (params->rgdispidNamedArgs == nullptr) return -1;
    for (UINT i = 0; i < params->cNamedArgs; ++i) {
      if (params->rgdispidNamedArgs[i] == param) {
        if (i < params->cArgs) index = static_cast<long>(i);
        // Set even if the index lies outside the arguments, so a parameter given by name is not
        // looked up by position as well.
        searched = true;
        break;
      }
    }
  }
  // The count comparison keeps the unsigned subtraction from wrapping, and the sign check comes
  // before the cast. Negative ids, such as that of a property put's value, can thus be found only
  // among the named arguments.
  if (!searched && params->cArgs >= params->cNamedArgs && param >= 0 &&
      static_cast<UINT>(param) < params->cArgs - params->cNamedArgs) {
    index = static_cast<long>(params->cArgs) - param - 1;
  }
  if (index >= 0 && Omitted(params->rgvarg[index])) index = -1;
  return index;
}

// 0 stands for a missing argument and for one that does not convert, as well as for a real 0;
// GetIndex tells a missing one apart. The converted copy is a plain number, so it needs no
// VariantClear.
long TypeWithoutInfo::GetNum(DISPID param, const DISPPARAMS* params) {
  const long index = GetIndex(param, params);
  if (index < 0) return 0;
  const VARIANT& argument = params->rgvarg[index];
  if (argument.vt == VT_I4) return argument.lVal;
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantChangeType(&copy, &argument, 0, VT_I4))) return 0;
  return copy.lVal;
}

bool TypeWithoutInfo::GetBool(DISPID param, const DISPPARAMS* params) {
  const long index = GetIndex(param, params);
  if (index < 0) return false;
  const VARIANT& argument = params->rgvarg[index];
  // Automation's true is -1, hence the test against 0 and not against 1.
  if (argument.vt == VT_BOOL) return argument.boolVal != 0;
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantChangeType(&copy, &argument, 0, VT_BOOL))) return false;
  return copy.boolVal != 0;
}

WideStr TypeWithoutInfo::GetStr(DISPID param, const DISPPARAMS* params) {
  const long index = GetIndex(param, params);
  if (index < 0) return WideStr();
  const VARIANT& argument = params->rgvarg[index];
  WideStr text = GetTextFromValue(&argument);
  if (text.IsValid()) return text;
  VARIANT copy;
  VariantInit(&copy);
  if (FAILED(VariantChangeType(&copy, &argument, 0, VT_BSTR))) return WideStr();
  // A null BSTR counts as empty text. The text has to be taken before VariantClear frees the
  // converted string.
  text = WideStr(copy.bstrVal != nullptr ? copy.bstrVal : u"", SysStringLen(copy.bstrVal));
  VariantClear(&copy);
  return text;
}

// Placeholders of the base: none of these six touches its arguments.
HRESULT TypeWithoutInfo::RetBool(VARIANT*) { return E_NOTIMPL; }
HRESULT TypeWithoutInfo::RetLong(VARIANT*) { return E_NOTIMPL; }
HRESULT TypeWithoutInfo::RetText(VARIANT*) { return E_NOTIMPL; }
HRESULT TypeWithoutInfo::RetBool(DISPID, const DISPPARAMS*) { return E_NOTIMPL; }
HRESULT TypeWithoutInfo::RetLong(DISPID, const DISPPARAMS*) { return E_NOTIMPL; }
HRESULT TypeWithoutInfo::RetText(DISPID, const DISPPARAMS*) { return E_NOTIMPL; }
void TypeWithoutInfo::TrParams(DISPID, const DISPPARAMS*) {}

}  // namespace QivGuiBase
