// The text content of automation values (strings, character arrays, variant arrays, script arrays)
// and the trace texts of property descriptions and arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/variant.h"
#include "qiv/gui/base/system/scriptarray.h"
#include "qiv/gui/base/values/valtext.h"

namespace {

using namespace QivGuiBase;

std::u16string W(const WideStr& text) { return std::u16string(text.GetStr(), text.GetLen()); }

std::vector<std::u16string> Texts(Store<WideStr>& store) {
  std::vector<std::u16string> out;
  for (unsigned i = 1; i <= store.GetCount(); ++i) out.push_back(W(store.GetValue(i)));
  return out;
}

// A script engine's array: "length" and the elements "0", "1", ... as properties.
class ScriptArray : public IDispatch {
 public:
  explicit ScriptArray(std::vector<VARIANT> elements) : elements_(std::move(elements)) {}
  ~ScriptArray() {
    for (VARIANT& v : elements_) VariantClear(&v);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOTIMPL;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    lcids.push_back(lcid);
    asked.push_back(names[0]);
    if (count != 1) return E_INVALIDARG;
    const std::u16string name(names[0]);
    if (name == u"length") {
      ids[0] = 1000;
      return S_OK;
    }
    for (size_t i = 0; i < elements_.size(); ++i) {
      if (name == std::u16string(u"") + static_cast<char16_t>(u'0' + i)) {
        ids[0] = static_cast<DISPID>(i);
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (flags != DISPATCH_PROPERTYGET || params == nullptr || params->cArgs != 0 || result == nullptr)
      return DISP_E_MEMBERNOTFOUND;
    if (member == 1000) {
      Copy(length, *result);
      return S_OK;
    }
    if (member < 0 || static_cast<size_t>(member) >= elements_.size()) return DISP_E_MEMBERNOTFOUND;
    Copy(elements_[static_cast<size_t>(member)], *result);
    return S_OK;
  }
  // The caller owns and clears what it gets.
  static void Copy(const VARIANT& from, VARIANT& to) {
    to = from;
    if (from.vt == VT_BSTR) to.bstrVal = SysAllocStringLen(from.bstrVal, SysStringLen(from.bstrVal));
  }

  VARIANT length{};
  std::vector<LCID> lcids;
  std::vector<std::u16string> asked;

 private:
  std::vector<VARIANT> elements_;
};

VARIANT Bstr(const char16_t* text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

VARIANT I4(LONG value) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

SAFEARRAY* BstrArray(std::initializer_list<const char16_t*> texts) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
  BSTR* items = static_cast<BSTR*>(array->pvData);
  for (const char16_t* t : texts) *items++ = t != nullptr ? SysAllocString(t) : nullptr;
  return array;
}

TEST(ValueTexts, SingleAndListFormsOfValuesAndArrays) {
  Store<WideStr> texts;

  VARIANT number = I4(5);
  EXPECT_EQ(W(GetTextFromValue(&number)), u"");
  EXPECT_EQ(GetTextFromValue(&number, texts), 0u);

  VARIANT text = Bstr(u"Title");
  EXPECT_EQ(W(GetTextFromValue(&text)), u"Title");
  EXPECT_EQ(GetTextFromValue(&text, texts), 1u);
  EXPECT_EQ(Texts(texts), std::vector<std::u16string>{u"Title"});

  VARIANT reference;
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = &text;
  VARIANT twice;
  twice.vt = VT_BYREF | VT_VARIANT;
  twice.pvarVal = &reference;
  EXPECT_EQ(W(GetTextFromValue(&twice)), u"Title");
  EXPECT_EQ(GetTextFromValue(&twice, texts), 1u);
  VARIANT loop;
  loop.vt = VT_BYREF | VT_VARIANT;
  loop.pvarVal = &loop;
  EXPECT_EQ(W(GetTextFromValue(&loop)), u"");
  reference.pvarVal = nullptr;
  EXPECT_EQ(W(GetTextFromValue(&reference)), u"");

  BSTR held = text.bstrVal;
  VARIANT bstrRef;
  bstrRef.vt = VT_BYREF | VT_BSTR;
  bstrRef.pbstrVal = &held;
  EXPECT_EQ(W(GetTextFromValue(&bstrRef)), u"Title");
  bstrRef.pbstrVal = nullptr;
  EXPECT_EQ(W(GetTextFromValue(&bstrRef)), u"");
  EXPECT_EQ(GetTextFromValue(&bstrRef, texts), 0u);
  VariantClear(&text);

  VARIANT three;
  three.vt = VT_ARRAY | VT_BSTR;
  three.parray = BstrArray({u"one", nullptr, u"three"});
  EXPECT_EQ(W(GetTextFromValue(&three)), u"one");
  EXPECT_EQ(GetTextFromValue(&three, texts), 3u);
  EXPECT_EQ(Texts(texts), (std::vector<std::u16string>{u"one", u"", u"three"}));
  SAFEARRAY* shared = three.parray;
  VARIANT arrayRef;
  arrayRef.vt = VT_ARRAY | VT_BYREF | VT_BSTR;
  arrayRef.pparray = &shared;
  EXPECT_EQ(W(GetTextFromValue(&arrayRef)), u"one");
  EXPECT_EQ(GetTextFromValue(&arrayRef, texts), 3u);
  arrayRef.pparray = nullptr;
  EXPECT_EQ(GetTextFromValue(&arrayRef, texts), 0u);
  VariantClear(&three);

  // Bytes of the ANSI code page (1252 here): "abc" and "é".
  VARIANT bytes;
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 4);
  std::memcpy(bytes.parray->pvData, "abc\xE9", 4);
  EXPECT_EQ(W(GetTextFromValue(&bytes)), u"abc\u00E9");
  EXPECT_EQ(GetTextFromValue(&bytes, texts), 1u);
  EXPECT_EQ(Texts(texts), std::vector<std::u16string>{u"abc\u00E9"});
  VariantClear(&bytes);

  VARIANT units;
  units.vt = VT_ARRAY | VT_I2;
  units.parray = SafeArrayCreateVector(VT_I2, 0, 2);
  static_cast<char16_t*>(units.parray->pvData)[0] = u'h';
  static_cast<char16_t*>(units.parray->pvData)[1] = u'\u20AC';
  EXPECT_EQ(W(GetTextFromValue(&units)), u"h\u20AC");
  VariantClear(&units);
  VARIANT scalar;
  scalar.vt = VT_UI2;
  scalar.uiVal = u'h';
  EXPECT_EQ(W(GetTextFromValue(&scalar)), u"");
  EXPECT_EQ(GetTextFromValue(&scalar, texts), 0u);

  VARIANT variants;
  variants.vt = VT_ARRAY | VT_VARIANT;
  variants.parray = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  VARIANT* items = static_cast<VARIANT*>(variants.parray->pvData);
  items[0] = Bstr(u"first");
  items[1] = I4(2);
  items[2] = Bstr(u"third");
  EXPECT_EQ(GetTextFromValue(&variants, texts), 3u);
  EXPECT_EQ(Texts(texts), (std::vector<std::u16string>{u"first", u"", u"third"}));
  EXPECT_EQ(W(GetTextFromValue(&variants)), u"");  // the single form reads no variant arrays
  VariantClear(&variants);
}

TEST(ValueTexts, UnusableArraysGiveNoText) {
  Store<WideStr> texts;
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  SAFEARRAY* grid = SafeArrayCreate(VT_BSTR, 2, bounds);
  EXPECT_EQ(W(GetTextFromArray(grid, VT_BSTR)), u"");
  EXPECT_EQ(GetTextFromArray(grid, VT_BSTR, texts), 0u);
  SafeArrayDestroy(grid);

  SAFEARRAY* empty = SafeArrayCreateVector(VT_BSTR, 0, 0);
  EXPECT_EQ(GetTextFromArray(empty, VT_BSTR, texts), 0u);
  SafeArrayDestroy(empty);
  EXPECT_EQ(GetTextFromArray(nullptr, VT_BSTR, texts), 0u);

  // Bytes read as 16-bit units would run past the data: the element size must fit the type.
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  EXPECT_EQ(W(GetTextFromArray(bytes, VT_I2)), u"");
  EXPECT_EQ(GetTextFromArray(bytes, VT_R8, texts), 0u);
  SafeArrayDestroy(bytes);

  // A list form clears what the list held.
  texts.Append(WideStr(u"old"));
  VARIANT number = I4(1);
  EXPECT_EQ(GetTextFromValue(&number, texts), 0u);
  EXPECT_EQ(texts.GetCount(), 0u);
}

TEST(ValueTexts, ScriptArrayOfTwoStringsGivesTwoTexts) {
  ScriptArray array({Bstr(u"alpha"), Bstr(u"beta")});
  array.length = I4(2);
  Store<WideStr> texts;
  VARIANT object;
  object.vt = VT_DISPATCH;
  object.pdispVal = &array;
  EXPECT_EQ(GetTextFromValue(&object, texts), 2u);
  EXPECT_EQ(Texts(texts), (std::vector<std::u16string>{u"alpha", u"beta"}));
  for (LCID lcid : array.lcids) EXPECT_EQ(lcid, static_cast<LCID>(LOCALE_SYSTEM_DEFAULT));

  IDispatch* held = &array;
  VARIANT byReference;
  byReference.vt = VT_BYREF | VT_DISPATCH;
  byReference.ppdispVal = &held;
  EXPECT_EQ(GetTextFromValue(&byReference, texts), 2u);
  byReference.ppdispVal = nullptr;
  EXPECT_EQ(GetTextFromValue(&byReference, texts), 0u);
  EXPECT_EQ(W(GetTextFromValue(&object)), u"");  // the single form reads no objects
}

TEST(ScriptArray, LengthAndElementsThroughIDispatch) {
  ScriptArray array({Bstr(u"a"), I4(7), Bstr(u"c"), Bstr(u"d")});
  const struct {
    VARIANT length;
    unsigned expected;
  } lengths[] = {{I4(4), 4}, {I4(0), 0}, {I4(-3), 0}, {Bstr(u"3"), 3}, {Bstr(u"many"), 0}, {VARIANT{}, 0}};
  for (const auto& c : lengths) {
    array.length = c.length;
    EXPECT_EQ(GetJScriptArrayLength(&array), c.expected);
    VariantClear(&array.length);
  }
  EXPECT_EQ(GetJScriptArrayLength(nullptr), 0u);

  array.asked.clear();
  EXPECT_EQ(W(GetTextFromJScriptArray(&array, 3)), u"d");
  EXPECT_EQ(array.asked, std::vector<std::u16string>{u"3"});
  // A number is converted to its text.
  EXPECT_EQ(W(GetTextFromJScriptArray(&array, 1)), u"7");
  EXPECT_EQ(W(GetTextFromJScriptArray(&array, 9)), u"");
  EXPECT_EQ(W(GetTextFromJScriptArray(nullptr, 0)), u"");
}

TEST(ValueTexts, TraceTextsOfDescriptionsAndArrays) {
  // The type text comes from VarType2TraceStr; the automation code gives it its final names.
  const AnsiStr type = VarType2TraceStr(VT_BSTR, false, false);
  const std::string typeText(type.GetStr(), type.GetLen());
  char16_t name[] = u"Title";
  STATPROPSTG description{name, 2, VT_BSTR};
  EXPECT_EQ(typeText, "BSTR ");
  EXPECT_EQ(std::string(Descr2TraceStr(&description, 100, 0).GetStr()), typeText + "[2]{Title}");
  EXPECT_EQ(std::string(Descr2TraceStr(&description, 8, 0).GetStr()), typeText);
  // The name only when it fits what is left.
  const unsigned frame = type.GetLen() + 1 + 4;
  EXPECT_EQ(std::string(Descr2TraceStr(&description, frame + 5, 0).GetStr()), typeText + "[2]{}");
  EXPECT_EQ(std::string(Descr2TraceStr(&description, frame + 6, 0).GetStr()), typeText + "[2]{Title}");
  EXPECT_EQ(std::string(Descr2TraceStr(&description, type.GetLen(), 0).GetStr()), "");
  description.lpwstrName = nullptr;
  EXPECT_EQ(std::string(Descr2TraceStr(&description, 100, 0).GetStr()), typeText + "[2]{}");

  STATPROPSTG arrayDescription{name, 7, VT_ARRAY | VT_BYREF | VT_I4};
  const AnsiStr arrayType = VarType2TraceStr(VT_I4, true, true);
  EXPECT_EQ(std::string(Descr2TraceStr(&arrayDescription, 100, 0).GetStr()),
            std::string(arrayType.GetStr()) + "[7]{Title}");
  EXPECT_STREQ(arrayType.GetStr(), "[]->I4   ");

  EXPECT_EQ(std::string(Descr2TraceStr(nullptr, 5, 0).GetStr()), "null");
  EXPECT_EQ(std::string(Descr2TraceStr(nullptr, 4, 0).GetStr()), "");
  EXPECT_EQ(std::string(Array2TraceStr(nullptr, 5, 0).GetStr()), "null");
  EXPECT_EQ(std::string(Array2TraceStr(nullptr, 4, 0).GetStr()), "");
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
  EXPECT_EQ(std::string(Array2TraceStr(array, 100, 0).GetStr()), "");
  SafeArrayDestroy(array);

  const AnsiStr pretty("Name");
  EXPECT_EQ(GetPrettyName(pretty).GetStr(), pretty.GetStr());  // the same body
}

}  // namespace
