// Late-bound automation calls against test servers: argument slots, put calls, results converted in
// place, failure texts and events, goals, collections and the security level property.
#include "qiv/gui/base/system/varobj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/testing/automationserver.h"
#include "qiv/gui/base/testing/eventsink.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::AutomationObject;
using QivGuiBase::CollectionObject;
using QivGuiBase::Invocation;
using QivGuiBase::InvocationGoal;
using QivGuiBase::InvocationResult;
using QivGuiBase::InvocationSubGoal;
using QivTest::Recorder;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

class EventLog final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned count) override {
    events.push_back(QivTest::RecordEvent(component, id, message, category, type, fields, count));
    return true;
  }
  std::vector<QivTest::RecordedEvent> events;
};

class Automation : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = QivGuiBase::Internal::SetEventSink(&log_); }
  void TearDown() override { QivGuiBase::Internal::SetEventSink(previous_); }
  EventLog log_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

constexpr unsigned long kLocale = 0x400;

TEST_F(Automation, ArgumentSlots) {
  Recorder server;
  {
    Invocation call(&server, 1, "Record", 3, false, kLocale);
    call.Arg(1, AnsiStr("\xc3\xa4" "a")).Call();
    EXPECT_EQ(static_cast<long>(call), S_OK);
  }
  {
    Invocation call(&server, 1, "Record", 1, false, kLocale);
    call.Call();
  }
  {
    Invocation call(&server, 1, "Record", 2, false, kLocale);
    call.Arg(0, 5L).Arg(3, true).Arg(2, 9L);
    EXPECT_EQ(call.Res().vt, VT_BOOL);  // the last one stored there
    call.Call();
  }
  {
    Invocation call(&server, 1, "Record", 1, false, kLocale);
    call.Put(7L);
  }
  {
    Invocation call(&server, 1, "Record", 0, false, kLocale);
    call.Put();
  }
  {
    Invocation call(&server, 1, "Record", 2, false, kLocale);
    call.Arg(1, 1L).Arg(2, 2L).Invoke(DISPATCH_PROPERTYPUTREF);
  }
  ASSERT_EQ(server.calls.size(), 6u);
  // count 3 with only argument 1: 2 and 3 are omitted, argument 1 is the last slot.
  const QivTest::Call& first = server.calls[0];
  EXPECT_EQ(first.kind, 1);
  ASSERT_EQ(first.arguments.size(), 3u);
  EXPECT_EQ(first.arguments[0].vt, VT_ERROR);
  EXPECT_EQ(first.arguments[0].bits, static_cast<LONG>(DISP_E_PARAMNOTFOUND));
  EXPECT_EQ(first.arguments[1].vt, VT_ERROR);
  EXPECT_EQ(first.arguments[1].bits, static_cast<LONG>(DISP_E_PARAMNOTFOUND));
  EXPECT_EQ(first.arguments[2].vt, VT_BSTR);
  EXPECT_EQ(first.arguments[2].text, u"\u00e4a");
  EXPECT_TRUE(first.named.empty());
  // count 1 without Arg: one VT_EMPTY argument.
  ASSERT_EQ(server.calls[1].arguments.size(), 1u);
  EXPECT_EQ(server.calls[1].arguments[0].vt, VT_EMPTY);
  // Index 0 and count + 1 land in the result and are not passed.
  const QivTest::Call& third = server.calls[2];
  ASSERT_EQ(third.arguments.size(), 2u);
  EXPECT_EQ(third.arguments[0].vt, VT_I4);
  EXPECT_EQ(third.arguments[0].bits, 9);
  EXPECT_EQ(third.arguments[1].vt, VT_ERROR);
  // Put(value): one named DISPID_PROPERTYPUT over its single argument; Put() over none.
  const QivTest::Call& put = server.calls[3];
  EXPECT_EQ(put.kind, 4);
  ASSERT_EQ(put.named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  ASSERT_EQ(put.arguments.size(), 1u);
  EXPECT_EQ(put.arguments[0].vt, VT_I4);
  EXPECT_EQ(put.arguments[0].bits, 7);
  EXPECT_EQ(server.calls[4].named, std::vector<DISPID>{DISPID_PROPERTYPUT});
  EXPECT_EQ(server.calls[4].count, 0u);
  // A put by reference alone names nothing.
  EXPECT_TRUE(server.calls[5].named.empty());
  EXPECT_EQ(server.calls[5].kind, 4);
  EXPECT_EQ(server.refs, 1u);
  EXPECT_TRUE(log_.events.empty());
}

TEST_F(Automation, ACallInvokedTwiceReleasesItsEarlierResult) {
  Recorder server;
  Recorder answer;
  server.answer.vt = VT_DISPATCH;
  server.answer.pdispVal = &answer;
  answer.AddRef();
  {
    Invocation call(&server, 1, "Record", 0, false, kLocale);
    call.Get().Get();
    EXPECT_EQ(answer.refs, 3u);  // the server's answer and one result
  }
  EXPECT_EQ(answer.refs, 2u);
  VariantClear(&server.answer);
  // A string result of the first call must not leak either (LeakSanitizer sees it).
  server.answer.vt = VT_BSTR;
  server.answer.bstrVal = SysAllocString(u"first");
  Invocation call(&server, 1, "Record", 0, false, kLocale);
  AnsiStr text;
  call.Get().Get(text);
  EXPECT_EQ(S(text), "first");
  EXPECT_EQ(answer.refs, 1u);
  // Without a target nothing is called and nothing reported.
  Invocation none(nullptr, 1, "Record", 0, false, kLocale);
  EXPECT_EQ(static_cast<long>(none.Call()), E_UNEXPECTED);
  EXPECT_TRUE(log_.events.empty());
}

TEST_F(Automation, FailuresGiveTextsAndEvents) {
  Recorder server;
  server.failure = DISP_E_EXCEPTION;
  server.source = u"Word";
  server.description = u"  Document not found. ";
  server.errorArgument = 2;
  Invocation call(&server, 2, "Fail", 0, false, kLocale);
  call.Call();
  EXPECT_EQ(static_cast<long>(call), DISP_E_EXCEPTION);
  AnsiStr message;
  call.Msg(message);
  EXPECT_EQ(S(message), "Word: Document not found");
  ASSERT_EQ(log_.events.size(), 1u);
  const QivTest::RecordedEvent& event = log_.events[0];
  EXPECT_EQ(event.id, 1000u);
  EXPECT_EQ(event.message, "OLE Automation call failed");
  EXPECT_EQ(event.category, QivGuiBase::ReportCategoryInternal);
  EXPECT_EQ(event.type, QivGuiBase::ReportEventError);
  ASSERT_EQ(event.fields.size(), 5u);
  const char* order[] = {"dispid", "flags", "hr", "errorarg", "errormessage"};
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(event.fields[i].name, order[i]);
  EXPECT_EQ(event.fields[0].value, 2);
  EXPECT_EQ(event.fields[1].value, DISPATCH_METHOD);
  EXPECT_EQ(event.fields[2].value, static_cast<int32_t>(DISP_E_EXCEPTION));
  EXPECT_EQ(event.fields[3].value, 2);
  EXPECT_EQ(event.fields[4].text, "Word: Document not found");

  // A second failure appends its reason.
  server.source = nullptr;
  server.description = u"Busy!";
  call.Get();
  call.Msg(message);
  EXPECT_EQ(S(message), "Word: Document not found / Busy");
  ASSERT_EQ(log_.events.size(), 2u);
  EXPECT_EQ(log_.events[1].fields[1].value, DISPATCH_PROPERTYGET);

  // Without any text: the cleaned system text, and no errormessage field.
  server.description = nullptr;
  server.errorArgument = 0;
  server.failure = E_FAIL;
  Invocation plain(&server, 2, "Fail", 0, false, kLocale);
  plain.Call();
  plain.Msg(message);
  const AnsiStr system = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_FAIL), nullptr, nullptr, false, 0, 1));
  EXPECT_TRUE(system.IsValid());
  EXPECT_EQ(S(message), S(system));
  ASSERT_EQ(log_.events.size(), 3u);
  EXPECT_EQ(log_.events[2].fields.size(), 3u);
  EXPECT_EQ(log_.events[2].Find("errormessage"), nullptr);

  // A quiet call reports nothing and leaves its message empty.
  server.description = u"ignored";
  Invocation quiet(&server, 2, "Fail", 0, true, kLocale);
  quiet.Call();
  quiet.Msg(message);
  EXPECT_EQ(static_cast<long>(quiet), E_FAIL);
  EXPECT_EQ(S(message), "");
  EXPECT_EQ(log_.events.size(), 3u);
}

TEST_F(Automation, ErrorObjectsOfTheServerGiveTheText) {
  // A server that supports error information for IDispatch leaves its text in the thread's error
  // object instead of the exception.
  struct Supporting : QivTest::RecorderBase, ISupportErrorInfo {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
      if (riid == IID_ISupportErrorInfo) {
        *object = static_cast<ISupportErrorInfo*>(this);
        ++refs;
        return S_OK;
      }
      if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *object = static_cast<IDispatchEx*>(this);
        ++refs;
        return S_OK;
      }
      *object = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
      return riid == IID_IDispatch ? S_OK : S_FALSE;
    }
    HRESULT Exec(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
      ICreateErrorInfo* create = nullptr;
      CreateErrorInfo(&create);
      create->SetSource(const_cast<LPOLESTR>(u"Excel"));
      create->SetDescription(const_cast<LPOLESTR>(u"Sheet locked."));
      IErrorInfo* info = nullptr;
      create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info));
      SetErrorInfo(0, info);
      info->Release();
      create->Release();
      return E_ACCESSDENIED;
    }
    ULONG refs = 1;
  } server;
  Invocation call(static_cast<IDispatchEx*>(&server), 5, "Protect", 0, false, kLocale);
  call.Call();
  AnsiStr message;
  call.Msg(message);
  EXPECT_EQ(S(message), "Excel: Sheet locked");
  EXPECT_EQ(server.refs, 2u);  // the call's own reference
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].Find("errormessage")->text, "Excel: Sheet locked");
}

TEST_F(Automation, GoalTexts) {
  Recorder server;
  server.failure = E_FAIL;
  server.description = u"Path \"C:\\x\" missing.";
  AnsiStr text;
  {
    InvocationResult goal(text, "open the document");
    Invocation call(&server, 2, "Fail", 0, false, kLocale);
    goal = call.Call();
  }
  EXPECT_EQ(S(text), "\"Failed to open the document.\"\"Path \\\"C:\\\\x\\\" missing.\"");
  {
    // A quiet failure leaves the detail alone: only the goal's own sentence.
    InvocationResult goal(text, "save");
    Invocation call(&server, 2, "Fail", 0, true, kLocale);
    goal = call.Call();
  }
  EXPECT_EQ(S(text), "\"Failed to save.\"");
  {
    InvocationResult goal(text, "print");
    Invocation call(&server, 1, "Record", 0, false, kLocale);
    goal = call.Call();
  }
  EXPECT_EQ(S(text), "");
  {
    // A goal that never saw a call reads as failed.
    InvocationResult goal(text, "close");
  }
  EXPECT_EQ(S(text), "\"Failed to close.\"");
  {
    InvocationResult goal(text, "fill the fields");
    {
      InvocationSubGoal sub(goal, "read the title");
      Invocation call(&server, 2, "Fail", 0, false, kLocale);
      sub = call.Get();
    }
  }
  EXPECT_EQ(S(text), "\"Failed to fill the fields.\"\"Failed to read the title.\"\"Path \\\"C:\\\\x\\\" missing.\"");
  {
    InvocationResult goal(text, "fill the fields");
    {
      InvocationSubGoal sub(goal, "read the title");
      Invocation call(&server, 1, "Record", 0, false, kLocale);
      sub = call.Get();
    }
  }
  EXPECT_EQ(S(text), "");
}

TEST_F(Automation, TypedResults) {
  Recorder server;
  Recorder other;
  struct Case {
    VARTYPE vt;
    LONG number;
    const char16_t* text;
    long expectedLong;
    HRESULT longStatus;
    bool expectedBool;
  } cases[] = {
      {VT_BSTR, 0, u"42", 42, S_OK, true},
      {VT_BSTR, 0, u"abc", 0, DISP_E_TYPEMISMATCH, false},
      {VT_I4, 0, nullptr, 0, S_OK, false},
      {VT_I4, 5, nullptr, 5, S_OK, true},
  };
  for (const Case& c : cases) {
    VariantClear(&server.answer);
    server.answer.vt = c.vt;
    if (c.vt == VT_BSTR)
      server.answer.bstrVal = SysAllocString(c.text);
    else
      server.answer.lVal = c.number;
    Invocation call(&server, 1, "Record", 0, false, kLocale);
    long number = -1;
    call.Get(number);
    EXPECT_EQ(number, c.expectedLong);
    EXPECT_EQ(static_cast<long>(call), c.longStatus);
    Invocation again(&server, 1, "Record", 0, false, kLocale);
    bool truth = !c.expectedBool;
    again.Get(truth);
    EXPECT_EQ(truth, c.expectedBool);
  }
  // Converted in place: a later Res reads the converted value.
  VariantClear(&server.answer);
  server.answer.vt = VT_BSTR;
  server.answer.bstrVal = SysAllocString(u"7");
  {
    Invocation call(&server, 1, "Record", 0, false, kLocale);
    long number = 0;
    call.Get(number);
    EXPECT_EQ(call.Res().vt, VT_I4);
    AnsiStr text;
    call.Res(text);
    EXPECT_EQ(S(text), "7");
  }
  // VT_UNKNOWN asked for IDispatch; a number gives null and keeps the status.
  VariantClear(&server.answer);
  server.answer.vt = VT_UNKNOWN;
  server.answer.punkVal = static_cast<IDispatchEx*>(&other);
  other.AddRef();
  {
    Invocation call(&server, 1, "Record", 0, false, kLocale);
    IDispatch* object = nullptr;
    call.Get(&object);
    EXPECT_EQ(object, static_cast<IDispatch*>(static_cast<IDispatchEx*>(&other)));
    EXPECT_EQ(static_cast<long>(call), S_OK);
    object->Release();
    IUnknown* unknown = nullptr;
    call.Res(&unknown);
    ASSERT_NE(unknown, nullptr);
    unknown->Release();
    call.Res(static_cast<IDispatch**>(nullptr));
  }
  VariantClear(&server.answer);
  server.answer.vt = VT_I4;
  server.answer.lVal = 3;
  {
    Invocation call(&server, 1, "Record", 0, false, kLocale);
    IDispatch* object = reinterpret_cast<IDispatch*>(&server);
    call.Get(&object);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(static_cast<long>(call), S_OK);
  }
  // After a failure every Res gives the empty value and keeps the status.
  server.failure = E_FAIL;
  Invocation failed(&server, 2, "Fail", 0, true, kLocale);
  failed.Call();
  long number = 9;
  AnsiStr text("x");
  bool truth = true;
  failed.Res(number).Res(text).Res(truth);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(S(text), "");
  EXPECT_FALSE(truth);
  EXPECT_EQ(static_cast<long>(failed), E_FAIL);
  EXPECT_EQ(other.refs, 1u);
  EXPECT_EQ(server.refs, 2u);  // the failed call still holds its target
}

// An object as the result is read through its value property for a number, a text or a boolean,
// and handed out as it is for an object.
TEST_F(Automation, AnObjectResultGivesItsValue) {
  Recorder server;
  QivTest::ValueObject value;
  for (bool asText : {false, true}) {
    SCOPED_TRACE(asText ? "value as text" : "value as long");
    VariantClear(&value.value);
    if (asText) {
      value.value.vt = VT_BSTR;
      value.value.bstrVal = SysAllocString(u"12");
    } else {
      value.value.vt = VT_I4;
      value.value.lVal = 12;
    }
    VariantClear(&server.answer);
    server.answer.vt = VT_DISPATCH;
    server.answer.pdispVal = static_cast<IDispatchEx*>(&value);
    value.AddRef();
    long number = 0;
    Invocation(&server, 1, "Record", 0, false, kLocale).Get(number);
    EXPECT_EQ(number, 12);
    AnsiStr text;
    Invocation(&server, 1, "Record", 0, false, kLocale).Get(text);
    EXPECT_EQ(S(text), "12");
    bool truth = false;
    Invocation(&server, 1, "Record", 0, false, kLocale).Get(truth);
    EXPECT_TRUE(truth);
    IDispatch* object = nullptr;
    Invocation(&server, 1, "Record", 0, false, kLocale).Get(&object);
    EXPECT_EQ(object, static_cast<IDispatch*>(static_cast<IDispatchEx*>(&value)));
    if (object != nullptr) object->Release();
  }
  EXPECT_EQ(value.reads, 6);
  // An object without a value property converts to nothing: the status says why.
  Recorder plain;
  VariantClear(&server.answer);
  server.answer.vt = VT_DISPATCH;
  server.answer.pdispVal = static_cast<IDispatchEx*>(&plain);
  plain.AddRef();
  Invocation call(&server, 1, "Record", 0, false, kLocale);
  long number = 5;
  call.Get(number);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(static_cast<long>(call), DISP_E_TYPEMISMATCH);
  VariantClear(&server.answer);
  EXPECT_EQ(value.refs, 1u);
  EXPECT_EQ(plain.refs, 2u);  // the call's result still holds it
}

TEST_F(Automation, CollectionsAreWalkedThroughTheirEnumerator) {
  Recorder items[3];
  QivTest::Collection collection;
  for (Recorder& item : items) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = static_cast<IDispatchEx*>(&item);
    collection.items.push_back(v);
  }
  Recorder parent;
  parent.answer.vt = VT_DISPATCH;
  parent.answer.pdispVal = static_cast<IDispatchEx*>(&collection);
  collection.AddRef();
  {
    AutomationObject application(static_cast<IDispatchEx*>(&parent));
    EXPECT_TRUE(application.IsValid());
    CollectionObject documents(application, 3);
    EXPECT_TRUE(documents.IsValid());
    AutomationObject item;
    EXPECT_EQ(item.GetStatus(), E_UNEXPECTED);
    int seen = 0;
    while (documents.BindNext(item)) {
      EXPECT_EQ(static_cast<IDispatch*>(item), static_cast<IDispatch*>(static_cast<IDispatchEx*>(&items[seen])));
      ++seen;
    }
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(documents.GetStatus(), S_FALSE);
  }
  for (Recorder& item : items) EXPECT_EQ(item.refs, 1u);
  EXPECT_EQ(collection.refs, 2u);  // the parent's answer

  // A number among the elements stops the walk; the status stays S_OK.
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 4;
  collection.items.insert(collection.items.begin() + 1, number);
  {
    AutomationObject application(static_cast<IDispatchEx*>(&parent));
    CollectionObject documents(application, 3);
    AutomationObject item;
    EXPECT_TRUE(documents.BindNext(item));
    EXPECT_FALSE(documents.BindNext(item));
    EXPECT_EQ(documents.GetStatus(), S_OK);
  }
  // A parent without the property fails with its status, reported like any failed call.
  {
    AutomationObject application(static_cast<IDispatchEx*>(&parent));
    CollectionObject missing(application, 99);
    EXPECT_EQ(missing.GetStatus(), DISP_E_MEMBERNOTFOUND);
    AutomationObject item;
    EXPECT_FALSE(missing.BindNext(item));
    AutomationObject empty;
    CollectionObject none(empty, 3);
    EXPECT_EQ(none.GetStatus(), E_UNEXPECTED);
    EXPECT_FALSE(item.CanInitFrom(missing));
    EXPECT_EQ(item.GetStatus(), DISP_E_MEMBERNOTFOUND);
  }
  EXPECT_EQ(log_.events.size(), 1u);
  for (Recorder& item : items) EXPECT_EQ(item.refs, 1u);
  EXPECT_EQ(parent.refs, 1u);
}

std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}
bool Traced(const char* part) {
  for (const std::string& line : g_lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Exposes the security level change for the test.
class SecuredApplication : public AutomationObject {
 public:
  using AutomationObject::AutomationObject;
  using AutomationObject::ModifySecurity;
};

TEST_F(Automation, SecurityLevelIsChangedAndHandedBack) {
  Recorder server;
  server.answer.vt = VT_I4;
  server.answer.lVal = 3;
  SecuredApplication application(static_cast<IDispatchEx*>(&server));
  g_lines.clear();
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  long level = 0;
  EXPECT_TRUE(application.ModifySecurity(1, level));
  EXPECT_TRUE(server.calls.empty());
  level = 3;
  EXPECT_TRUE(application.ModifySecurity(1, level));
  EXPECT_EQ(level, 0);  // nothing to restore
  server.answer.lVal = 1;
  level = 3;
  EXPECT_TRUE(application.ModifySecurity(1, level));
  EXPECT_EQ(level, 1);
  ASSERT_EQ(server.calls.size(), 3u);
  EXPECT_EQ(server.calls[2].kind, 4);
  EXPECT_EQ(server.calls[2].arguments[0].bits, 3);
  server.failure = E_FAIL;
  level = 3;
  EXPECT_FALSE(application.ModifySecurity(2, level));
  EXPECT_EQ(level, 3);
  SecuredApplication empty;
  EXPECT_FALSE(empty.ModifySecurity(1, level));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_TRUE(Traced("AutomationObject::ModifySecurity: 1 seen, 3 set"));
  EXPECT_TRUE(Traced("AutomationObject::ModifySecurity: 0 seen, 3 required"));
}

// A security property that can be read but not set.
class LockedBase : public QivTest::RecorderBase {
 public:
  HRESULT Put(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO* exception, UINT*) override {
    if (exception != nullptr) exception->bstrDescription = SysAllocString(u"The setting is locked.");
    return DISP_E_EXCEPTION;
  }
};

TEST_F(Automation, ARefusedSecurityLevelIsTracedAsRequiredAndKeepsTheLevel) {
  QivTest::Counted<LockedBase> server;
  server.answer.vt = VT_I4;
  server.answer.lVal = 1;
  SecuredApplication application(static_cast<IDispatchEx*>(&server));
  g_lines.clear();
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  long level = 3;
  EXPECT_FALSE(application.ModifySecurity(1, level));
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(level, 3);
  ASSERT_EQ(server.calls.size(), 1u);  // the get; the put never reached the recorder
  EXPECT_TRUE(Traced("AutomationObject::ModifySecurity: 1 seen, 3 required"));
  EXPECT_FALSE(Traced("set"));
  EXPECT_EQ(S(application.GetMessage()), "The setting is locked");
  ASSERT_EQ(log_.events.size(), 1u);  // the failed put is reported
}

}  // namespace

TEST(ComOutPointers, ErrorSuccessAndDropKeepTheCountBalanced) {
  Recorder server;
  IDispatch* out = &server;
  EXPECT_EQ(QivGuiBase::ComError(E_NOINTERFACE, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QivGuiBase::ComError<IDispatch>(E_FAIL, nullptr), E_POINTER);

  EXPECT_EQ(QivGuiBase::ComSuccess<IDispatch>(nullptr, &server), E_POINTER);
  EXPECT_EQ(server.refs, 1u) << "no reference taken when it cannot be handed out";
  EXPECT_EQ(QivGuiBase::ComSuccess(&out, static_cast<IDispatch*>(&server)), S_OK);
  EXPECT_EQ(out, &server);
  EXPECT_EQ(server.refs, 2u);

  QivGuiBase::Drop(out);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(server.refs, 1u);
  QivGuiBase::Drop(out);  // a null variable stays null, nothing is released twice
  EXPECT_EQ(server.refs, 1u);
}
