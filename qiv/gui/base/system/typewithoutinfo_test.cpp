// Automation objects without type information: name lookup, call routing by kind, the member
// enumeration and the argument readers.
#include "qiv/gui/base/system/typewithoutinfo.h"

#include <gtest/gtest.h>

#include <string>

#include "qiv/gui/base/testing/automationserver.h"

namespace {

using QivGuiBase::TypeWithoutInfo;

// A member name of 130 characters: a name that agrees in the first 128 matches it.
const std::u16string kLong = std::u16string(128, u'm') + u"XY";

// "Path" stands at positions 0 and 2 on purpose, so the lookup test can tell which of two equal
// parameter names wins. The second entry keeps the pointer of kLong, so kLong must be defined
// above this table in the same file and live as long as it.
const TypeWithoutInfo::Names kTable[] = {
    {7, u"Open", {u"Path", u"ReadOnly", u"Path", u""}},
    {9, kLong.c_str(), {u""}},
    {0, u"", {u""}},
};

// Records which call kind was routed where; Get answers E_INVALIDARG for member 9.
class RouterBase : public TypeWithoutInfo {
 public:
  RouterBase() : TypeWithoutInfo(kTable) {}
  HRESULT Put(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    route += "P";
    return S_OK;
  }
  HRESULT Get(DISPID id, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    route += "G";
    // Only member 9 is refused, so a call with both the method and the get flag leaves "GE" for 9
    // and plain "G" for 7.
    return id == 9 ? E_INVALIDARG : S_OK;
  }
  HRESULT Exec(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    route += "E";
    return S_OK;
  }
  std::string route;
};
using Router = QivTest::Counted<RouterBase>;

TEST(TypeWithoutInfo, NamesAreFoundWithoutCaseAndOver128Characters) {
  Router object;
  struct Case {
    std::u16string names[3];
    UINT count;
    HRESULT hr;
    DISPID ids[3];
  } cases[] = {
      {{u"oPEN"}, 1, S_OK, {7}},
      {{std::u16string(128, u'M') + u"zz"}, 1, S_OK, {9}},
      {{std::u16string(127, u'm')}, 1, DISP_E_MEMBERNOTFOUND, {-1}},
      {{u"Close", u"Path"}, 2, DISP_E_MEMBERNOTFOUND, {-1, 55}},  // the other names are not looked at
      {{u"open", u"readonly", u"Unknown"}, 3, S_OK, {7, 1, -1}},
      {{u"open", u"PATH"}, 2, S_OK, {7, 2}},  // the last matching position wins
  };
  for (const Case& c : cases) {
    LPOLESTR names[3];
    for (UINT i = 0; i < 3; ++i) names[i] = const_cast<LPOLESTR>(c.names[i].c_str());
    // 55 marks an identifier the lookup did not write: after the unknown member "Close" the second
    // entry must still hold it.
    DISPID ids[3] = {55, 55, 55};
    EXPECT_EQ(object.GetIDsOfNames(IID_NULL, names, c.count, 0, ids), c.hr);
    // Only the first count entries are compared; the rest of c.ids is zero-filled while ids still
    // holds 55 there.
    for (UINT i = 0; i < c.count; ++i) EXPECT_EQ(ids[i], c.ids[i]) << i;
  }
  DISPID untouched = 55;
  // A count of zero is answered before the null name list matters and leaves the identifier alone;
  // with a count of one the same null list is E_POINTER.
  EXPECT_EQ(object.GetIDsOfNames(IID_NULL, nullptr, 0, 0, &untouched), S_FALSE);
  EXPECT_EQ(untouched, 55);
  EXPECT_EQ(object.GetIDsOfNames(IID_NULL, nullptr, 1, 0, &untouched), E_POINTER);

  // GetDispID ignores its case flag; the name ends at its first NUL.
  BSTR name = SysAllocStringLen(u"OPEN\0x", 6);
  DISPID id = 0;
  EXPECT_EQ(object.GetDispID(name, fdexNameCaseSensitive, &id), S_OK);
  EXPECT_EQ(id, 7);
  // S_FALSE says that the member exists and stays; an identifier that is not in the table, such as
  // 8, counts as already gone and gives S_OK.
  EXPECT_EQ(object.DeleteMemberByName(name, 0), S_FALSE);
  SysFreeString(name);
  EXPECT_EQ(object.DeleteMemberByDispID(7), S_FALSE);
  EXPECT_EQ(object.DeleteMemberByDispID(8), S_OK);
  // None of the lookups and deletions above may keep a reference to the object.
  EXPECT_EQ(object.refs, 1u);
}

TEST(TypeWithoutInfo, InvokeRoutesByCallKind) {
  struct Case {
    WORD flags;
    DISPID id;
    HRESULT hr;
    const char* route;
  } cases[] = {
      {DISPATCH_METHOD, 7, S_OK, "E"},
      {DISPATCH_PROPERTYGET, 7, S_OK, "G"},
      {DISPATCH_METHOD | DISPATCH_PROPERTYGET, 7, S_OK, "G"},
      {DISPATCH_METHOD | DISPATCH_PROPERTYGET, 9, S_OK, "GE"},  // Get refuses, Exec serves
      {DISPATCH_PROPERTYPUT, 7, S_OK, "P"},
      {DISPATCH_PROPERTYPUTREF, 7, S_OK, "P"},
      {DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, 7, E_INVALIDARG, ""},
      {0, 7, E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    // A new object for each case, since route only grows and would carry letters over from the
    // case before.
    Router object;
    VARIANT result;
    // No handler of Router touches the result, so the VT_EMPTY expected below must come from
    // Invoke itself, also for the flag combinations it rejects.
    result.vt = VT_I4;
    EXCEPINFO exception;
    // The fill pattern makes bstrSource non-null beforehand; finding it null shows that Invoke
    // resets the structure. The 9 in argError serves the same end.
    memset(&exception, 0xAB, sizeof(exception));
    UINT argError = 9;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(object.Invoke(c.id, IID_NULL, 0, c.flags, &none, &result, &exception, &argError), c.hr) << c.flags;
    EXPECT_EQ(object.route, c.route) << c.flags;
    EXPECT_EQ(result.vt, VT_EMPTY);
    EXPECT_EQ(exception.bstrSource, nullptr);
    EXPECT_EQ(argError, 0u);
  }
  // The default kinds refuse.
  QivTest::Counted<TypeWithoutInfo> plain(kTable);
  // Every pointer is null here: a caller who wants no result, exception or argument index must
  // still get the status of the base class's Exec or Get.
  EXPECT_EQ(plain.Invoke(7, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(plain.InvokeEx(7, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST(TypeWithoutInfo, EnumerationNamesAndTypeInformation) {
  Router object;
  DISPID next = 0;
  // Each answer is the starting point of the next request: the start value gives 7, 7 gives 9, and
  // 9 gives the end. The closing table entry with identifier 0 is not handed out.
  EXPECT_EQ(object.GetNextDispID(0, DISPID_STARTENUM, &next), S_OK);
  EXPECT_EQ(next, 7);
  EXPECT_EQ(object.GetNextDispID(0, 7, &next), S_OK);
  EXPECT_EQ(next, 9);
  EXPECT_EQ(object.GetNextDispID(0, 9, &next), STG_E_NOMOREFILES);
  EXPECT_EQ(next, -1);
  // An identifier outside the table is an error of its own, distinct from reaching the end.
  EXPECT_EQ(object.GetNextDispID(0, 8, &next), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(object.GetNextDispID(0, 7, nullptr), E_POINTER);

  BSTR name = nullptr;
  EXPECT_EQ(object.GetMemberName(7, &name), S_OK);
  EXPECT_EQ(std::u16string(name, SysStringLen(name)), u"Open");
  SysFreeString(name);
  // After SysFreeString the variable still holds the old pointer, so the null expected next shows
  // that a failed lookup overwrites it and leaves nothing to free twice.
  EXPECT_EQ(object.GetMemberName(8, &name), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(name, nullptr);

  DWORD properties = 0;
  // Asking for all bits fails with E_NOTIMPL but still fills in 0x2800, which is 0x2000 plus
  // 0x800; asking for 0x800 alone succeeds and returns just that bit.
  EXPECT_EQ(object.GetMemberProperties(7, 0xFFFFFFFFu, &properties), E_NOTIMPL);
  EXPECT_EQ(properties, 0x2800u);
  EXPECT_EQ(object.GetMemberProperties(7, 0x800u, &properties), S_OK);
  EXPECT_EQ(properties, 0x800u);

  UINT count = 5;
  EXPECT_EQ(object.GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // A non-null marker that is never dereferenced; it shows that the failing call nulls the out
  // pointer. The parent pointer below is preset for the same reason.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&object);
  EXPECT_EQ(object.GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
  EXPECT_EQ(info, nullptr);
  IUnknown* parent = &object;
  EXPECT_EQ(object.GetNameSpaceParent(&parent), STG_E_NOMOREFILES);
  EXPECT_EQ(parent, nullptr);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(TypeWithoutInfo::RetBool(&result), E_NOTIMPL);
  EXPECT_EQ(TypeWithoutInfo::RetText(0, nullptr), E_NOTIMPL);
}

// An object passed for a number or a text is read through its value property.
TEST(TypeWithoutInfo, AnObjectArgumentGivesItsValue) {
  for (bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "value as text" : "value as long");
    QivTest::ValueObject value;
    if (asText) {
      value.value.vt = VT_BSTR;
      value.value.bstrVal = SysAllocString(u"12");
    } else {
      value.value.vt = VT_I4;
      value.value.lVal = 12;
    }
    IDispatch* held = static_cast<IDispatchEx*>(&value);
    // With two arguments slot 1 is parameter 0, the object by value, and slot 0 is parameter 1,
    // the same object by reference. The latter points at the variable held, which must outlive the
    // calls.
    VARIANT args[2];
    args[1].vt = VT_DISPATCH;
    args[1].pdispVal = held;
    args[0].vt = VT_BYREF | VT_DISPATCH;
    args[0].ppdispVal = &held;
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(TypeWithoutInfo::GetNum(0, &params), 12);
    EXPECT_EQ(std::u16string(TypeWithoutInfo::GetStr(0, &params).GetStr()), u"12");
    EXPECT_EQ(TypeWithoutInfo::GetNum(1, &params), 12);
    EXPECT_EQ(std::u16string(TypeWithoutInfo::GetStr(1, &params).GetStr()), u"12");
    EXPECT_TRUE(TypeWithoutInfo::GetBool(0, &params));
    // Two numbers, two texts and one boolean make five reads: each reader asks the object once and
    // keeps neither its value nor a reference.
    EXPECT_EQ(value.reads, 5);
    EXPECT_EQ(value.refs, 1u);
  }
  // An object without a value property is no number and no text.
  QivTest::Recorder plain;
  VARIANT arg;
  arg.vt = VT_DISPATCH;
  arg.pdispVal = static_cast<IDispatchEx*>(&plain);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXPECT_EQ(TypeWithoutInfo::GetNum(0, &params), 0);
  EXPECT_FALSE(TypeWithoutInfo::GetStr(0, &params).IsValid());
  EXPECT_EQ(plain.refs, 1u);
}

TEST(TypeWithoutInfo, ArgumentReaders) {
  // Three positional arguments, last parameter first: slot 2 is parameter 0.
  VARIANT args[3];
  for (VARIANT& a : args) VariantInit(&a);
  args[2].vt = VT_BSTR;
  args[2].bstrVal = SysAllocString(u"12");
  args[1].vt = VT_I4;
  args[1].lVal = 7;
  // VT_ERROR with DISP_E_PARAMNOTFOUND is automation's mark for an omitted argument: the slot
  // exists, yet the readers treat it as absent.
  args[0].vt = VT_ERROR;
  args[0].scode = DISP_E_PARAMNOTFOUND;
  DISPPARAMS positional{args, nullptr, 3, 0};
  // The slot is count - 1 - parameter: 3 - 1 - 0 = 2. Parameters 3 and -1 fall outside the array
  // and give -1.
  EXPECT_EQ(TypeWithoutInfo::GetIndex(0, &positional), 2);
  EXPECT_EQ(TypeWithoutInfo::GetIndex(1, &positional), 1);
  EXPECT_EQ(TypeWithoutInfo::GetIndex(2, &positional), -1);  // omitted
  EXPECT_EQ(TypeWithoutInfo::GetIndex(3, &positional), -1);
  EXPECT_EQ(TypeWithoutInfo::GetIndex(-1, &positional), -1);
  EXPECT_EQ(TypeWithoutInfo::GetNum(0, &positional), 12);
  EXPECT_EQ(std::u16string(TypeWithoutInfo::GetStr(1, &positional).GetStr()), u"7");
  EXPECT_TRUE(TypeWithoutInfo::GetBool(1, &positional));
  EXPECT_FALSE(TypeWithoutInfo::GetBool(2, &positional));
  EXPECT_FALSE(TypeWithoutInfo::GetBool(5, &positional));
  EXPECT_EQ(TypeWithoutInfo::GetNum(2, &positional), 0);

  // A named parameter stands at its place in the named list; the positional ones follow.
  DISPID named[1] = {4};
  // One of the three slots is now named: slot 0 belongs to parameter 4, and slots 2 and 1 remain
  // for parameters 0 and 1. Parameter 2 would fall on slot 0, which is taken, so it is absent.
  DISPPARAMS withNamed{args, named, 3, 1};
  EXPECT_EQ(TypeWithoutInfo::GetIndex(4, &withNamed), -1);  // slot 0 holds an omitted argument
  args[0].vt = VT_BOOL;
  args[0].boolVal = VARIANT_TRUE;
  EXPECT_EQ(TypeWithoutInfo::GetIndex(4, &withNamed), 0);
  EXPECT_TRUE(TypeWithoutInfo::GetBool(4, &withNamed));
  EXPECT_EQ(TypeWithoutInfo::GetIndex(0, &withNamed), 2);
  EXPECT_EQ(TypeWithoutInfo::GetIndex(1, &withNamed), 1);
  EXPECT_EQ(TypeWithoutInfo::GetIndex(2, &withNamed), -1);
  // One named argument is announced without a list of names; even parameter 0 is then not found.
  DISPPARAMS namedMissing{args, nullptr, 3, 1};
  EXPECT_EQ(TypeWithoutInfo::GetIndex(0, &namedMissing), -1);
  EXPECT_EQ(TypeWithoutInfo::GetIndex(0, nullptr), -1);
  // Only this slot owns memory, the text allocated above; the others hold plain values.
  VariantClear(&args[2]);
}

}  // namespace
