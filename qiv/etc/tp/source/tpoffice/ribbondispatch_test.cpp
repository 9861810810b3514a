// The ribbon's callbacks, found by name and invoked by the harness with the host's ribbon controls as
// Word does: which hook each reaches with what, and what comes back in which type; the shapes of
// OnAction's arguments; the load callback's ribbon UI; and the answers for controls that cannot be
// read, results with nowhere to go and numbers outside the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
using QivPlat::Office::Host;
using QivPlat::Office::RibbonControl;
using tpoffice::Recorder;

namespace {

using Log = std::vector<std::string>;

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}
VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// The variant only points at the test's flag, which therefore has to outlive the call.
VARIANT BoolRef(VARIANT_BOOL* flag) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL | VT_BYREF;
  v.pboolVal = flag;
  return v;
}
// Takes no reference, so the variant must not be cleared by the test; the caller keeps the object
// alive.
VARIANT Object(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}
// A text the test owns; freed by Texts at the end of the test.
struct Texts {
  std::vector<BSTR> made;
  ~Texts() {
    for (BSTR b : made) SysFreeString(b);
  }
  // The variant shares the string with the list, so it is never cleared itself, and the Texts
  // object has to outlive the calls that use it.
  VARIANT operator()(const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    made.push_back(v.bstrVal);
    return v;
  }
};

// What a result holds, as the cases write it.
std::string Shown(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      return "empty";
    case VT_BOOL:
      // The raw number is shown, so a proper VARIANT_TRUE reads "bool:-1" and a plain 1 would
      // stand out.
      return "bool:" + std::to_string(v.boolVal);
    case VT_I4:
      return "long:" + std::to_string(v.lVal);
    case VT_BSTR:
      // A null string and an empty one both show as "text:".
      return "text:" + QivTest::S(AnsiStr(WideStr(v.bstrVal != nullptr ? v.bstrVal : u"")));
    case VT_DISPATCH:
      return v.pdispVal != nullptr ? "object" : "null-object";
    default:
      return "type:" + std::to_string(v.vt);
  }
}

// A DISPATCH_METHOD (with a result also DISPATCH_PROPERTYGET) call of the server by DISPID,
// arguments in parameter order.
HRESULT Invoke(Recorder* server, DISPID id, std::vector<VARIANT> arguments, VARIANT* result) {
  // DISPPARAMS wants the last argument first, so {control, index} is sent as {index, control}. The
  // copies are shallow and ownership stays with the test.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  // Initialised here, so tests that call through this helper may pass a bare VARIANT and still
  // read "empty" after a failure.
  if (result != nullptr) VariantInit(result);
  const WORD flags = result != nullptr ? DISPATCH_METHOD | DISPATCH_PROPERTYGET : DISPATCH_METHOD;
  return static_cast<IDTExtensibility2*>(server)->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result,
                                                         nullptr, nullptr);
}

// Starts each test with the recording server loaded into Word and connected. The server logs the
// hooks it is reached by, and the tests compare that log with the expected lines.
class RibbonDispatch : public tpoffice::HostsFixture {
 protected:
  void SetUp() override {
    HostsFixture::SetUp();
    server_ = Load(Host::Word);
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    // Whatever loading and connecting logged is dropped, so a test sees its own calls only.
    server_->log.clear();
  }
  Recorder* server_ = nullptr;
};

}  // namespace

TEST_F(RibbonDispatch, EachCallbackReachesItsHookWithTheControlAndAnswersInItsType) {
  Texts text;
  // One call and its outcome: the callback's name, the control sent as argument 0, the arguments
  // after it, whether a result is passed, and then the expected code, hook log and result.
  struct Case {
    const char16_t* name;
    RibbonControl control;
    std::vector<VARIANT> more;
    bool wantsResult;
    HRESULT hr;
    Log log;
    std::string result;
  };
  // In the log, "object" stands for the control's context and a trailing number for the enumerator
  // or index. For example, GetItemSupertip with index 7 is id 502, so the hook receives 502 - 500
  // = 2 and then 7, logged as "GetItemText List 2 7". GetItemWidth and GetItemHeight log nothing
  // of their own, so their value of 100 is the sign that they answered. The name "getvisible" is
  // in lower case to show that case does not matter.
  const Case cases[] = {
      {u"OnAction", {u"B1", u""}, {}, false, S_OK, {"ButtonAction B1 object"}, "empty"},
      {u"OnAction", {u"B1", u"first"}, {}, false, S_OK, {"ButtonAction B1 tag=first object"}, "empty"},
      {u"OnAction", {u"B1", u"first"}, {Long(1)}, false, DISP_E_TYPEMISMATCH, {}, "empty"},
      {u"OnAction", {u"T1", u"t"}, {Bool(true)}, false, S_OK, {"ToggleAction T1 tag=t object pressed=1"}, "empty"},
      {u"OnAction", {u"T1", u""}, {Bool(false)}, false, S_OK, {"ToggleAction T1 tag= object pressed=0"}, "empty"},
      {u"OnAction", {u"G1", u"g"}, {text(u"item2"), Long(3)}, false, S_OK, {"ChooseAction G1 item2 3"}, "empty"},
      {u"OnChange", {u"E1", u""}, {text(u"typed")}, false, S_OK, {"ChangeAction E1 typed"}, "empty"},
      {u"OnShow", {u"B1", u""}, {}, false, S_OK, {"BackstageEnter"}, "empty"},
      {u"OnHide", {u"B1", u""}, {}, false, S_OK, {"BackstageLeave"}, "empty"},
      {u"GetContent", {u"M1", u""}, {}, true, S_OK, {"GetMenuUi M1 object"}, "text:<menu/>"},
      {u"GetItemWidth", {u"List", u""}, {}, true, S_OK, {"OnRenderUi"}, "long:100"},
      {u"GetItemHeight", {u"List", u""}, {}, true, S_OK, {"OnRenderUi"}, "long:100"},
      {u"GetItemCount", {u"List", u""}, {}, true, S_OK, {"OnRenderUi", "GetItemCount List"}, "long:0"},
      {u"GetSelectedItemIndex", {u"List", u""}, {}, true, S_OK, {"OnRenderUi"}, "long:0"},
      {u"GetSelectedItemID", {u"List", u""}, {}, true, S_OK, {"OnRenderUi", "GetSelectionID List"}, "text:List_0"},
      {u"GetItemID", {u"List", u""}, {Long(3)}, true, S_OK, {"OnRenderUi", "GetItemID List 3"}, "text:List_3"},
      {u"getvisible", {u"B1", u"t"}, {}, true, S_OK, {"OnRenderUi", "GetControlState B1 tag=t object 0"}, "bool:0"},
      {u"GetEnabled", {u"B1", u"t"}, {}, true, S_OK, {"OnRenderUi", "GetControlState B1 tag=t object 1"}, "bool:0"},
      {u"GetShowLabel", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi", "GetControlState B1 tag= object 2"}, "bool:0"},
      {u"GetShowImage", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi", "GetControlState B1 tag= object 3"}, "bool:0"},
      {u"GetPressed", {u"T1", u"t"}, {}, true, S_OK, {"OnRenderUi", "GetToggleState T1 tag=t object"}, "bool:-1"},
      {u"GetText", {u"B1", u"t"}, {}, true, S_OK, {"OnRenderUi", "GetControlText B1 tag=t object 0"}, "text:B1"},
      {u"GetTitle", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi", "GetControlText B1 tag= object 1"}, "text:B1"},
      {u"GetLabel", {u"B1", u"t"}, {}, true, S_OK, {"OnRenderUi", "GetControlText B1 tag=t object 2"}, "text:B1"},
      {u"GetDescription", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi", "GetControlText B1 tag= object 3"}, "text:B1"},
      {u"GetScreentip", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi", "GetControlText B1 tag= object 4"}, "text:B1"},
      {u"GetSupertip", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi", "GetControlText B1 tag= object 5"}, "text:B1"},
      {u"GetKeytip", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi", "GetControlText B1 tag= object 6"}, "text:B1"},
      {u"GetItemLabel", {u"List", u""}, {Long(2)}, true, S_OK, {"OnRenderUi", "GetItemText List 0 2"}, "text:List"},
      {u"GetItemScreentip", {u"List", u""}, {Long(2)}, true, S_OK, {"OnRenderUi", "GetItemText List 1 2"}, "text:List"},
      {u"GetItemSupertip", {u"List", u""}, {Long(7)}, true, S_OK, {"OnRenderUi", "GetItemText List 2 7"}, "text:List"},
      {u"GetImageMso", {u"B1", u""}, {}, true, S_OK, {"OnRenderUi"}, "text:B1"},
      {u"GetImage", {u"B1", u""}, {}, true, E_NOTIMPL, {"OnRenderUi", "GetControlPict B1"}, "empty"},
      {u"GetImage", {u"B1", u"t"}, {}, true, E_NOTIMPL, {"OnRenderUi", "GetControlPict B1 tag=t object"}, "empty"},
      {u"GetItemImage", {u"List", u""}, {Long(4)}, true, E_NOTIMPL, {"OnRenderUi", "GetItemPict List 4"}, "empty"},
      // Pictures with nowhere to go are not asked for.
      {u"GetImage", {u"B1", u""}, {}, false, DISP_E_MEMBERNOTFOUND, {"OnRenderUi"}, "empty"},
      {u"GetItemImage", {u"List", u""}, {Long(4)}, false, DISP_E_MEMBERNOTFOUND, {"OnRenderUi"}, "empty"},
      {u"LoadImage", {u"B1", u""}, {}, false, DISP_E_MEMBERNOTFOUND, {"OnRenderUi"}, "empty"},
      // Texts likewise; numbers and Booleans answer E_POINTER after the hook ran.
      {u"GetLabel", {u"B1", u""}, {}, false, E_POINTER, {"OnRenderUi"}, "empty"},
      {u"GetItemID", {u"List", u""}, {Long(1)}, false, E_POINTER, {"OnRenderUi"}, "empty"},
      {u"GetItemCount", {u"List", u""}, {}, false, E_POINTER, {"OnRenderUi", "GetItemCount List"}, "empty"},
      {u"GetVisible", {u"B1", u""}, {}, false, E_POINTER, {"OnRenderUi", "GetControlState B1 tag= object 0"}, "empty"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message; several rows share a callback and differ only in control
    // or tag.
    SCOPED_TRACE(QivTest::S(AnsiStr(WideStr(c.name))) + " " + QivTest::S(AnsiStr(WideStr(c.control.id.c_str()))) +
                 " tag=" + QivTest::S(AnsiStr(WideStr(c.control.tag.c_str()))));
    server_->log.clear();
    VARIANT result;
    // Needed even when the row passes no result, because the variable is examined below either way
    // and must then read "empty".
    VariantInit(&result);
    EXPECT_EQ(harness_->Callback(c.name, c.control, c.more, c.wantsResult ? &result : nullptr), c.hr);
    EXPECT_EQ(server_->log, c.log);
    EXPECT_EQ(Shown(result), c.result);
    // Frees the text that a successful row handed over.
    VariantClear(&result);
  }
}

TEST_F(RibbonDispatch, ATakenOverCommandGetsItsCancelFlagFromTheAction) {
  struct Case {
    // Empty for a plain command, whose only extra argument is the flag.
    std::vector<bool> pressed;  // one value: a toggle's argument before the flag
    bool answer;
    Log log;
    VARIANT_BOOL flag;
  };
  // The control sent has the tag "t" and a context. The button hook's log shows no tag, the toggle
  // hook's does, and both show "null" for the context.
  const Case cases[] = {
      {{}, true, {"ButtonAction B1 null"}, 1},
      {{}, false, {"ButtonAction B1 null"}, 0},
      {{true}, true, {"ToggleAction B1 tag=t null pressed=1"}, 1},
      {{false}, false, {"ToggleAction B1 tag=t null pressed=0"}, 0},
  };
  for (const Case& c : cases) {
    server_->log.clear();
    server_->actionAnswer = c.answer;
    // 7 is neither of the possible answers, so a flag that was never written would fail the
    // comparison.
    VARIANT_BOOL flag = 7;
    std::vector<VARIANT> more;
    for (bool p : c.pressed) more.push_back(Bool(p));
    // The flag goes last: alone it makes a command, after a Boolean it makes a toggle.
    more.push_back(BoolRef(&flag));
    EXPECT_EQ(harness_->Callback(u"OnAction", {u"B1", u"t"}, more, nullptr), S_OK);
    EXPECT_EQ(server_->log, c.log);
    EXPECT_EQ(flag, c.flag) << "the flag is the hook's answer as 1 or 0";

    // A by-reference flag without its variable is refused before anything runs.
    server_->log.clear();
    // Only the flag is replaced, so a toggle row keeps its pressed state and both null checks in
    // OnAction are reached.
    more.back() = BoolRef(nullptr);
    EXPECT_EQ(harness_->Callback(u"OnAction", {u"B1", u"t"}, more, nullptr), E_POINTER);
    // OnAction's id is 103, below the drawing limit, so not even OnRenderUi may appear.
    EXPECT_TRUE(server_->log.empty());
  }
}

TEST_F(RibbonDispatch, TheLoadCallbackKeepsTheRibbonUIAndNothingElse) {
  EXPECT_EQ(harness_->LoadRibbon(u"OnLoad"), S_OK);
  IRibbonUI* ribbon = server_->GetRibbonUi();
  ASSERT_NE(ribbon, nullptr);
  // Forgets the calls made while loading, so the single call expected below is Invalidate.
  hosts_->ClearCalls();
  OnHosts([&] { EXPECT_EQ(ribbon->Invalidate(), S_OK); });
  const auto calls = CallsOf("Office.RibbonUI");
  ASSERT_EQ(calls.size(), 1u);
  // 1 is the DISPID of Invalidate.
  EXPECT_EQ(calls[0].dispid, 1) << "the kept object is the host's ribbon";

  // A ribbon control is an object but no ribbon UI: the one before is let go, none is kept.
  EXPECT_EQ(harness_->Callback(u"OnLoad", {u"B1", u""}, {}, nullptr), S_OK);
  EXPECT_EQ(server_->GetRibbonUi(), nullptr);
  // A number cannot be read as an object at all. The callback still answers S_OK and keeps
  // nothing.
  VARIANT number = Long(5);
  // Starts as a failure, so a call that never ran could not pass for a success.
  HRESULT hr = E_FAIL;
  OnHosts([&] { hr = Invoke(server_, 100, {number}, nullptr); });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(server_->GetRibbonUi(), nullptr);
  // Loading again after the failed attempts works, here with the name in lower case.
  EXPECT_EQ(harness_->LoadRibbon(u"onload"), S_OK);
  EXPECT_NE(server_->GetRibbonUi(), nullptr);
  // The load callback reaches none of the recorded hooks, and its id of 100 does not trigger
  // drawing.
  EXPECT_TRUE(server_->log.empty());
}

TEST_F(RibbonDispatch, AControlThatCannotBeReadStopsTheStateAndTextCallbacks) {
  Recorder* other = new Recorder();  // an object, but no ribbon control
  std::vector<DISPID> ids;
  // Together these are the ids for which ExecCallback returns the error of a failed control read.
  for (DISPID id = 300; id <= 304; ++id) ids.push_back(id);
  for (DISPID id = 400; id <= 406; ++id) ids.push_back(id);
  for (DISPID id : ids) {
    SCOPED_TRACE(id);
    const bool isText = id >= 400;
    struct Case {
      VARIANT argument;
      HRESULT hr;
      bool runs;
    };
    // The first two arguments fail at different points: the object is refused when asked for the
    // ribbon control interface, the number already when read as an object. The null object counts
    // as a control without properties.
    const Case cases[] = {
        {Object(static_cast<IDTExtensibility2*>(other)), E_NOINTERFACE, false},
        {Long(5), DISP_E_TYPEMISMATCH, false},
        {Object(nullptr), S_OK, true},
    };
    for (const Case& c : cases) {
      server_->log.clear();
      VARIANT result;
      HRESULT hr = E_FAIL;
      OnHosts([&] { hr = Invoke(server_, id, {c.argument}, &result); });
      EXPECT_EQ(hr, c.hr);
      if (!c.runs) {
        // Drawing comes before the argument is read, so its line is there although the hook was
        // never reached.
        EXPECT_EQ(server_->log, Log{"OnRenderUi"});
        EXPECT_EQ(Shown(result), "empty");
        continue;
      }
      // Stops the test here if a line is missing, since log[1] is read below.
      ASSERT_EQ(server_->log.size(), 2u);
      // A null control still calls, with an empty id and tag and no context.
      const std::string hook = id == 304 ? "GetToggleState  tag= null"
                               : isText  ? "GetControlText  tag= null " + std::to_string(id - 400)
                                         : "GetControlState  tag= null " + std::to_string(id - 300);
      // The two spaces in a row are where the empty id stands.
      EXPECT_EQ(server_->log[1], hook);
      // The recorder answers a text request with the control's id, so an empty id gives an empty
      // text. Its toggle state is true and its control state false, as in the table of the first
      // test.
      EXPECT_EQ(Shown(result), isText ? "text:" : id == 304 ? "bool:-1" : "bool:0");
      VariantClear(&result);
    }
  }
  // Let go after the last id, because the same object is sent in every round.
  OnHosts([&] { other->Release(); });
}

TEST_F(RibbonDispatch, APropertyOfTheControlThatFailsLeavesItEmptyAndTheCallbackRuns) {
  // Member 1 of the control is its id. The hook is still called, with the id empty but the tag and
  // context intact, which shows that one failing property does not end the reading.
  hosts_->Fail("Office.RibbonControl", 1, E_FAIL, nullptr);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(harness_->Callback(u"GetLabel", {u"B1", u"t"}, {}, &result), S_OK);
  EXPECT_EQ(server_->log, (Log{"OnRenderUi", "GetControlText  tag=t object 2"}));
  EXPECT_EQ(Shown(result), "text:");
  VariantClear(&result);
  // Without this the id would go on failing and the second half could not expect "B1".
  hosts_->ClearFailures();
  // Member 2 is the context. It fails alone here, so the button action gets its id and a null
  // context.
  hosts_->Fail("Office.RibbonControl", 2, E_FAIL, nullptr);
  server_->log.clear();
  EXPECT_EQ(harness_->Callback(u"OnAction", {u"B1", u""}, {}, nullptr), S_OK);
  EXPECT_EQ(server_->log, Log{"ButtonAction B1 null"});
}

TEST_F(RibbonDispatch, NumbersOutsideTheTableAnswerMemberNotFoundAndThoseAbove200DrawFirst) {
  struct Case {
    DISPID id;
    Log log;
  };
  // The ids sit in the gaps of the table and beyond its ends. 207 follows the last of the 200s and
  // 250 lies well past it; both are above 200 and draw first, as does 700. 199, 150, 6, 0 and -1
  // are not, and leave the log empty.
  const Case cases[] = {{250, {"OnRenderUi"}}, {0, {}}, {6, {}}, {150, {}}, {199, {}}, {207, {"OnRenderUi"}},
                        {700, {"OnRenderUi"}}, {-1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    server_->log.clear();
    VARIANT result;
    HRESULT hr = E_FAIL;
    // No arguments are sent: these ids are refused before any would be read.
    OnHosts([&] { hr = Invoke(server_, c.id, {}, &result); });
    EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(server_->log, c.log);
  }
  // Names that are no callback's are unknown; the table's own are found in any case.
  OnHosts([&] {
    // Begins with the name of a real callback, so a match on the first characters alone would be
    // caught. The string is a modifiable one because LPOLESTR is not const.
    std::u16string name = u"OnActionX";
    LPOLESTR names[1] = {name.data()};
    DISPID id = 0;
    EXPECT_TRUE(
        FAILED(static_cast<IDTExtensibility2*>(server_)->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)));
    name = u"loadimage";
    // Assigning to the string may move its buffer, so the pointer is taken again.
    names[0] = name.data();
    EXPECT_EQ(static_cast<IDTExtensibility2*>(server_)->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, 603);
  });
}

TEST_F(RibbonDispatch, AnImageByItsIdAndATextThatCannotBeMade) {
  Texts text;
  VARIANT result;
  HRESULT hr = E_FAIL;
  // LoadImage is called by number because its argument 0 is a text, whereas the harness's Callback
  // sends a control first.
  OnHosts([&] { hr = Invoke(server_, 603, {text(u"img")}, &result); });
  EXPECT_EQ(hr, E_NOTIMPL);
  EXPECT_EQ(server_->log, (Log{"OnRenderUi", "GetPict img"}));
  // The picture hook failed, so the result was never typed as an object.
  EXPECT_EQ(Shown(result), "empty");
  OnHosts([&] {
    // The null control matters here: no id or tag is fetched for it, so the one allocation set to
    // fail is not used up by reading the control and hits the text being returned.
    QivPlat::FailNextStringAllocations(1);
    hr = Invoke(server_, 402, {Object(nullptr)}, &result);
    // Switches the failure off again, so it cannot reach a later allocation if the call did not
    // use it.
    QivPlat::FailNextStringAllocations(0);
  });
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  // The result is typed after the allocation, so the failed one leaves it empty and there is
  // nothing to clear.
  EXPECT_EQ(Shown(result), "empty");
}
