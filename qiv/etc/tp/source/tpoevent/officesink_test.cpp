// The event sink's translation, with the events raised by the stand-in hosts through the points the
// sink was subscribed to: Outlook's sends, loads and windows, Word's closes, saves and document
// events, Excel's events it only acknowledges; and the answers Office gets for calls it should not
// make (asked directly, as the host would call).
#include "qiv/etc/tp/source/tpoevent/officesink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/tp/source/tpoevent/eventtesting.h"
#include "qiv/etc/tp/source/tprunning/officetesting.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivGuiBase::AnsiStr;
using QivPlat::Office::EventSource;
using QivPlat::Office::Host;
using QivTP::ComAddIn::Server;
using QivTP::Office::Sink;
using tpoevent::EventLog;
using tpoevent::OfficeGuid;

// Exercises Sink in two ways: events fired through the connections it was subscribed to, and
// direct Invoke calls by Raise, which show the answer a host would get. The fixture holds an
// application sink and a document sink that report to log_ and count on outer_, and a quiet sink
// with neither. A test subscribes what it needs on the hosts' thread, passes arguments as VARIANTs
// and compares the log entries in order. The log's cancel, change and content fields set what its
// handlers answer.
const GUID kApplicationIds[] = {OfficeGuid(0x0006302Cu), OfficeGuid(0x000209FEu), OfficeGuid(0x00024413u),
                                GUID{0x914934C2u, 0x5A91u, 0x11CFu, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}},
                                OfficeGuid(0x000D0B00u)};
const GUID kInspectorIds[] = {OfficeGuid(0x00063078u)};
// Both IDs belong to one connection of document_. The application sinks do not list them and so
// refuse them in QueryInterface.
const GUID kDocumentIds[] = {OfficeGuid(0x0006300Fu), OfficeGuid(0x00020A02u)};

// The add-in object a sink lives in: counts the references the sink hands on.
class Outer final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts without deleting, since the object is a member of the fixture.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Starts at 1 for the holder, so a single AddRef on a sink shows as 2.
  ULONG refs = 1;
};

// The VARIANT borrows the pointer without adding a reference, so it must not go to VariantClear,
// which would release one.
VARIANT Object(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}
// Points at the caller's variable, which must outlive the event because the sink writes its answer
// there. A null pointer is allowed, for the refusal case.
VARIANT Flag(VARIANT_BOOL* flag) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BYREF | VT_BOOL;
  v.pboolVal = flag;
  return v;
}
// Passed by value: right for the undo flag, and a wrong form for Cancel, which the sink refuses.
VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

class EventSink : public QivTest::OfficeFixture {
 protected:
  void TearDown() override {
    // The sinks are members of the fixture and the hosts may still hold them, so they are
    // unsubscribed before the hosts' tear-down, whether or not the test connected them.
    hosts_->Run([this] {
      application_.Disconnect();
      document_.Disconnect();
      quiet_.Disconnect();
    });
    OfficeFixture::TearDown();
  }
  void SetUp() override {
    OfficeFixture::SetUp();
    // This sink gets its IDs, outer object and log through Initialize, the other two through their
    // constructor, so both ways are used.
    document_.Initialize(2, kDocumentIds, 1, kInspectorIds, 0, nullptr, &outer_, &log_);
  }

  // Subscribes a sink's connection to the host's application, on the hosts' thread.
  HRESULT Subscribe(Sink& sink, Host host, Server::HostType type, unsigned which = 1) {
    HRESULT hr = E_FAIL;
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(host);
      IDispatch* source = application;
      // Connection 2 takes its events from the window collection, a separate object that is first
      // read from the application.
      if (which == 2) QivGuiBase::Invocation(application, 0x119, nullptr, 0, true, 0x400).Get(&source);
      hr = sink.Connect(type, source, which);
      // When both names stand for the application there is just one reference, and releasing twice
      // would drop one that is not ours.
      if (source != application) source->Release();
      application->Release();
    });
    return hr;
  }
  // Opens a text file in Word, which makes it the active document; its object, with a reference.
  IDispatch* OpenInWord(const std::string& name) {
    const std::string path = File(name, "text of " + name + "\n");
    IDispatch* opened = nullptr;
    hosts_->Run([&] {
      IDispatch* word = hosts_->Application(Host::Word);
      IDispatch* documents = nullptr;
      QivGuiBase::Invocation(word, 0x6, nullptr, 0, true, 0x400).Get(&documents);
      QivGuiBase::Invocation(documents, 0x13, nullptr, 1, true, 0x400).Arg(1, AnsiStr(path.c_str())).Call().Res(&opened);
      documents->Release();
      word->Release();
    });
    // The caller releases it on the hosts' thread. It is null if the file did not open, so tests
    // assert on it first.
    return opened;
  }
  void OnHosts(const std::function<void()>& work) { hosts_->Run(work); }
  // The sink called as a host calls it, with the arguments in parameter order.
  static HRESULT Raise(Sink& sink, DISPID id, std::vector<VARIANT> arguments) {
    // DISPPARAMS lists the last argument first: {given, flag} becomes flag at index 0 and given at
    // index 1, and the sink's argument 1 is the flag again.
    std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = sink.Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&result);
    return hr;
  }
  // Counts lines, not occurrences: a line that holds the text twice counts once.
  size_t TracedCount(const std::string& part) const {
    size_t n = 0;
    for (const std::string& line : QivTest::TraceLines())
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }

  // The outer object and the log are declared before the sinks, which keep plain pointers to them,
  // so they are built earlier and destroyed later.
  Outer outer_;
  EventLog log_;
  Sink application_{5, kApplicationIds, 1, kInspectorIds, 0, nullptr, &outer_, &log_};
  Sink document_;
  Sink quiet_{5, kApplicationIds, 1, kInspectorIds, 0, nullptr, nullptr, nullptr};
};

TEST_F(EventSink, OutlookSendCancelsThroughTheByReferenceCancel) {
  ASSERT_EQ(Subscribe(application_, Host::Outlook, Server::kHostOutlook), S_OK);
  // Event 61441 is raised by the window collection, so it needs this second subscription; the
  // others come from the application.
  ASSERT_EQ(Subscribe(application_, Host::Outlook, Server::kHostOutlook, 2), S_OK);
  IDispatch* item = nullptr;
  OnHosts([&] { item = hosts_->Application(Host::Outlook); });
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT given = Object(item), flag = Flag(&cancel);
  log_.cancel = true;
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 61442, {&given, &flag}));
  // VARIANT_TRUE is -1, so a plain 1 written by the sink would fail here.
  EXPECT_EQ(cancel, -1);
  log_.cancel = false;
  // Reset by hand, because the sink sets a Cancel but does not clear one.
  cancel = VARIANT_FALSE;
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 61442, {&given, &flag}));
  EXPECT_EQ(cancel, VARIANT_FALSE);
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 64423, {&given}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::OutlookInspectors, 61441, {&given}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 61444, {&given}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 61445, {&given}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 64513, {&given, &flag}));
  EXPECT_EQ(log_.log, (std::vector<std::string>{"DocumentSend object", "DocumentSend object", "DocumentLoad object",
                                                "WindowCreate object", "WindowCreate object", "WindowCreate object",
                                                "WindowCreate object"}));
  // The log shows the same "WindowCreate object" for all four events; the trace lines tell them
  // apart.
  for (const char* line : {"|MAPI| NewWindow", "|MAPI| Reminder", "|MAPI| OptionsPagesAdd", "|MAPI| BeforeFolderSharingDialog"})
    EXPECT_EQ(TracedCount(line), 1u) << line;

  // A Cancel Office did not pass by reference, or not at all, is refused; an item that is no object
  // answers the conversion's failure. Neither is raised.
  log_.log.clear();
  VARIANT nullFlag = Flag(nullptr);
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"item");
  OnHosts([&] {
    // In turn: Cancel missing, Cancel by value, Cancel as a null reference. The fourth call has a
    // good Cancel, so it gets as far as converting the item.
    EXPECT_EQ(Raise(application_, 61442, {given}), E_INVALIDARG);
    EXPECT_EQ(Raise(application_, 61442, {given, Bool(false)}), E_INVALIDARG);
    EXPECT_EQ(Raise(application_, 61442, {given, nullFlag}), E_INVALIDARG);
    EXPECT_EQ(Raise(application_, 61442, {text, flag}), DISP_E_TYPEMISMATCH);
    item->Release();
  });
  // Frees the string allocated above; the other VARIANTs own nothing.
  VariantClear(&text);
  EXPECT_TRUE(log_.log.empty());
}

TEST_F(EventSink, WordSavesBeforeClosingOnlyAnUnsavedDocument) {
  ASSERT_EQ(Subscribe(application_, Host::Word, Server::kHostWord), S_OK);
  IDispatch* changed = OpenInWord("changed.txt");
  IDispatch* clean = OpenInWord("clean.txt");
  ASSERT_NE(changed, nullptr);
  ASSERT_NE(clean, nullptr);
  // Drops whatever opening the two files logged, so that the checks below see the closes alone.
  log_.log.clear();
  OnHosts([&] {
    // 0x28 is 40, the "Saved" property the sink reads before a close. Setting it to false makes
    // this document the unsaved one.
    QivGuiBase::Invocation(changed, 0x28, nullptr, 1, true, 0x400).Put(false);
    EXPECT_EQ(static_cast<long>(QivGuiBase::Invocation(clean, 0x451, nullptr, 3, true, 0x400).Call()), S_OK);
  });
  EXPECT_TRUE(log_.log.empty()) << "a saved document closes without a save";
  OnHosts([&] { QivGuiBase::Invocation(changed, 0x451, nullptr, 3, true, 0x400).Call(); });
  EXPECT_EQ(log_.log, std::vector<std::string>{"DocumentSave object"});

  // Before a save: a null document is raised as it is; the active document change is a switch.
  log_.log.clear();
  VARIANT none = Object(nullptr), yes = Bool(true);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT flag = Flag(&cancel);
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 8, {&none, &yes, &flag}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 3, {}));
  // The document is closed by now, but the test still holds a reference, and the sink passes the
  // pointer on without using it.
  VARIANT selection = Object(clean);
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::Application, 12, {&selection}));
  EXPECT_EQ(log_.log, (std::vector<std::string>{"DocumentSave null", "DocumentSwitch", "SelectionChange object"}));
  OnHosts([&] {
    changed->Release();
    clean->Release();
  });
}

TEST_F(EventSink, StoreUpdateKeepsWordsTextUnlessChanged) {
  IDispatch* document = OpenInWord("fields.txt");
  ASSERT_NE(document, nullptr);
  OnHosts([&] { EXPECT_EQ(document_.Connect(Server::kHostWord, document, 1), S_OK); });
  VARIANT control = Object(document);
  BSTR text = SysAllocString(u"Alpha");
  // Keeps the address, since the checks below ask whether the string itself was replaced, not
  // whether the text is equal.
  BSTR const given = text;
  VARIANT content;
  VariantInit(&content);
  content.vt = VT_BYREF | VT_BSTR;
  content.pbstrVal = &text;
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::WordDocument, 16, {&control, &content}));
  EXPECT_EQ(text, given) << "an unchanged text keeps Word's string";
  log_.change = true;
  log_.content = QivGuiBase::WideStr("Beta");
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::WordDocument, 16, {&control, &content}));
  // Certain to differ, because the sink allocates the new string while the old one still exists.
  EXPECT_NE(text, given);
  EXPECT_EQ(std::u16string(text, SysStringLen(text)), u"Beta");
  // The test is in Word's place as owner of the argument, so it frees the replacement.
  SysFreeString(text);

  VARIANT undo = Bool(true), plain = Bool(false);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT flag = Flag(&cancel);
  // Of the next three events just 14 carries a Cancel, so this affects the exit alone.
  log_.cancel = true;
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::WordDocument, 12, {&control, &undo}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::WordDocument, 13, {&control, &plain}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Word, EventSource::WordDocument, 14, {&control, &flag}));
  EXPECT_EQ(cancel, -1);
  OnHosts([&] { QivGuiBase::Invocation(document, 0x451, nullptr, 3, true, 0x400).Call(); });
  // Both MetadataSave entries show Alpha: the log notes the text it was given, before changing it
  // to Beta.
  EXPECT_EQ(log_.log, (std::vector<std::string>{"MetadataSave object Alpha", "MetadataSave object Alpha",
                                                "ControlSetChange object added undo",
                                                "ControlSetChange object deleted", "MetadataSwitch object",
                                                "DocumentClose"}));
  OnHosts([&] { document->Release(); });
}

TEST_F(EventSink, EventsOutsideTheTablesAreNotFound) {
  ASSERT_EQ(Subscribe(application_, Host::Excel, Server::kHostExcel), S_OK);
  IDispatch* excel = nullptr;
  OnHosts([&] { excel = hosts_->Application(Host::Excel); });
  VARIANT book = Object(excel);
  ASSERT_TRUE(hosts_->FireEvent(Host::Excel, EventSource::Application, 1567, {&book}));
  EXPECT_TRUE(log_.log.empty()) << "WorkbookOpen is only acknowledged";
  ASSERT_TRUE(hosts_->FireEvent(Host::Excel, EventSource::Application, 1570, {&book}));
  EXPECT_EQ(log_.log, std::vector<std::string>{"DocumentClose"});
  log_.log.clear();
  OnHosts([&] {
    EXPECT_EQ(Raise(application_, 1567, {book}), S_OK);
    EXPECT_EQ(Raise(application_, 99999, {}), DISP_E_MEMBERNOTFOUND);
    // Word's DocumentChange is no Excel event.
    EXPECT_EQ(Raise(application_, 3, {}), DISP_E_MEMBERNOTFOUND);
    // 1568 is a document switch in Excel, yet outside the range of hosts it is refused before the
    // ID is looked at.
    application_.SetHostType(static_cast<Server::HostType>(7));
    EXPECT_EQ(Raise(application_, 1568, {book}), DISP_E_MEMBERNOTFOUND);
    application_.SetHostType(Server::kHostWord);
    EXPECT_EQ(Raise(application_, 5, {}), DISP_E_MEMBERNOTFOUND) << "5 is not among Word's application events";
    // 4 is in Word's section of the name table but has no case, so it is acknowledged and nothing
    // is logged.
    EXPECT_EQ(Raise(application_, 4, {book}), S_OK);
    // document_ was not connected here, which does not matter: its handled events are chosen
    // without the host, and neither of these two IDs has a case.
    EXPECT_EQ(Raise(document_, 99999, {}), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Raise(document_, 15, {book}), S_OK);
    excel->Release();
  });
  EXPECT_TRUE(log_.log.empty());
}

TEST_F(EventSink, WithoutEventsNothingIsRaisedOrTraced) {
  ASSERT_EQ(Subscribe(quiet_, Host::Outlook, Server::kHostOutlook), S_OK);
  ASSERT_EQ(Subscribe(quiet_, Host::Outlook, Server::kHostOutlook, 2), S_OK);
  IDispatch* item = nullptr;
  OnHosts([&] { item = hosts_->Application(Host::Outlook); });
  VARIANT given = Object(item);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT flag = Flag(&cancel);
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::OutlookInspectors, 61441, {&given}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 61444, {&given}));
  ASSERT_TRUE(hosts_->FireEvent(Host::Outlook, EventSource::Application, 61442, {&given, &flag}));
  OnHosts([&] {
    // The Cancel is missing, which application_ would refuse with E_INVALIDARG; without a listener
    // the sink answers before checking it.
    EXPECT_EQ(Raise(quiet_, 61442, {given}), S_OK) << "an unheard send is only acknowledged";
    item->Release();
  });
  // The trace line is written after the check for a listener, so a quiet sink leaves none.
  EXPECT_EQ(TracedCount("|MAPI|"), 0u);
  EXPECT_EQ(cancel, VARIANT_FALSE);
  EXPECT_TRUE(log_.log.empty());
}

TEST_F(EventSink, CountsGoToTheOuterObjectAndTheSinkAnswersItsInterfaces) {
  EXPECT_EQ(application_.AddRef(), 1u);
  EXPECT_EQ(outer_.refs, 2u);
  IUnknown* asked = nullptr;
  // The last two IDs come from different connections of the sink, so more than connection 1 is
  // searched.
  for (const GUID& id : {IID_IUnknown, IID_IDispatch, kApplicationIds[2], kInspectorIds[0]}) {
    ASSERT_EQ(application_.QueryInterface(id, reinterpret_cast<void**>(&asked)), S_OK);
    EXPECT_EQ(asked, static_cast<IUnknown*>(static_cast<IDispatch*>(&application_)));
    asked->Release();
  }
  // Set to something other than null first, so the check below shows that a refused request clears
  // the caller's pointer.
  asked = reinterpret_cast<IUnknown*>(&outer_);
  EXPECT_EQ(application_.QueryInterface(kDocumentIds[1], reinterpret_cast<void**>(&asked)), E_NOINTERFACE);
  EXPECT_EQ(asked, nullptr);
  EXPECT_EQ(application_.QueryInterface(IID_IDispatch, nullptr), E_POINTER);
  EXPECT_EQ(application_.Release(), 0u);
  EXPECT_EQ(outer_.refs, 1u);
  EXPECT_EQ(application_.GetReferences(), 0u);
  // The sink never frees itself at 0: it is a member of the outer object.
  EXPECT_EQ(application_.GetSourceType(), Sink::kSourceApplication);

  // Names by the host's published names.
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(u"ItemSend");
  EXPECT_EQ(application_.GetIDsOfNames(IID_NULL, &name, 1, 0x400, &id), S_OK);
  EXPECT_EQ(id, 61442);
  name = const_cast<LPOLESTR>(u"ContentControlBeforeStoreUpdate");
  EXPECT_EQ(document_.GetIDsOfNames(IID_NULL, &name, 1, 0x400, &id), S_OK);
  EXPECT_EQ(id, 16);

  // Emptied so that the count below covers just the sink destroyed in the next block. The default
  // constructor makes a document sink, hence the [1] in the text.
  QivTest::TraceLines().clear();
  { Sink gone; }
  EXPECT_EQ(TracedCount("Office::Sink[1] dtor (0 references)"), 1u);
}

}  // namespace
