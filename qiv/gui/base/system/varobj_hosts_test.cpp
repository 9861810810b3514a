// Late-bound calls of the base library against the platform's stand-in Office hosts: arguments as
// Office receives them, its error answers, injected failures, retry later through the caller's message
// filter, a collection with a hole walked through its enumerator, and results read from an object's
// value property.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/office.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/testing/eventsink.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::AutomationObject;
using QivGuiBase::CollectionObject;
using QivGuiBase::Invocation;
using QivPlat::Office::AutomationCall;
using QivPlat::Office::Hosts;

namespace {

// The hosts register their ProgIDs in the registry: a hive of this process alone.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

constexpr CLSID kWord = {0x000209FFu, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

class Events final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned count) override {
    events.push_back(QivTest::RecordEvent(component, id, message, category, type, fields, count));
    return true;
  }
  std::vector<QivTest::RecordedEvent> events;
};

class Retrying final : public IMessageFilter {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IMessageFilter ? this : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, INTERFACEINFO*) override { return SERVERCALL_ISHANDLED; }
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD type) override {
    rejected.push_back(type);
    return 0;
  }
  DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
  std::vector<DWORD> rejected;
};

class OfficeCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    previous_ = QivGuiBase::Internal::SetEventSink(&events_);
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    ASSERT_EQ(CoCreateInstance(kWord, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&word_)), S_OK);
    char pattern[] = "/tmp/varobj-hosts-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    // Word quits; with it go its documents, and nothing of the hosts is left once the last reference is.
    if (word_ != nullptr) {
      Invocation(word_, 0x451, nullptr, 3, true, 0x400).Arg(1, false).Call();
      word_->Release();
    }
    if (hosts_ != nullptr) {
      EXPECT_EQ(hosts_->LiveObjects(), 0) << "every stand-in object was let go";
    }
    hosts_.reset();
    QivGuiBase::Internal::SetEventSink(previous_);
    std::filesystem::remove_all(folder_);
    CoUninitialize();
  }
  AutomationCall Last(const std::string& object, DISPID id) const {
    AutomationCall found;
    for (const AutomationCall& c : hosts_->Calls())
      if (c.object == object && c.dispid == id) found = c;
    return found;
  }
  // A file for Word to open (not a package: the host holds it as it is).
  std::string File(const char* name) {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << "text";
    return path;
  }

  Events events_;
  std::unique_ptr<Hosts> hosts_;
  IDispatch* word_ = nullptr;
  std::string folder_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

}  // namespace

TEST_F(OfficeCalls, ArgumentsAndAnswersAreOfficesAndTheRecordShowsThemExactly) {
  IDispatch* documents = nullptr;
  Invocation(word_, 0x6, nullptr, 0, false, 0x400).Get(&documents);
  ASSERT_NE(documents, nullptr);
  const std::string path = File("report.txt");
  {  // reversed and omitted arguments: 1 and 3 set of 16
    Invocation open(documents, 0x13, "Open", 16, false, 0x400);
    open.Arg(1, AnsiStr(path.c_str())).Arg(3, true).Call();
    EXPECT_EQ(static_cast<long>(open), S_OK);
    const AutomationCall call = Last("Word.Documents", 0x13);
    std::vector<std::string> expected(16, "missing");
    expected[0] = "text:" + path;
    expected[2] = "bool:true";
    EXPECT_EQ(call.arguments, expected);
    EXPECT_EQ(call.flags, DISPATCH_METHOD);
    EXPECT_EQ(call.locale, 0x400u);
  }
  {  // a named put
    Invocation put(word_, 0x5E, nullptr, 1, false, 0x400);
    put.Put(0L);
    EXPECT_EQ(static_cast<long>(put), S_OK);
    EXPECT_EQ(Last("Word.Application", 0x5E).flags, DISPATCH_PROPERTYPUT);
    EXPECT_EQ(Last("Word.Application", 0x5E).arguments, std::vector<std::string>{"long:0"});
  }
  const struct {
    const char* what;
    DISPID id;
    unsigned count;
    HRESULT hr;
  } refused[] = {{"a wrong count", 0x18, 2, DISP_E_BADPARAMCOUNT}, {"an unknown DISPID", 0x4242, 0, DISP_E_MEMBERNOTFOUND}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    Invocation call(word_, r.id, nullptr, r.count, true, 0x400);
    call.Get();
    EXPECT_EQ(static_cast<long>(call), r.hr);
    EXPECT_EQ(Last("Word.Application", r.id).result, r.hr == DISP_E_BADPARAMCOUNT ? "error:0x8002000E" : "error:0x80020003");
  }
  {  // a name: the stand-in knows none, so a call that looks one up fails its test
    char16_t name[] = u"Version";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(word_->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id), DISP_E_UNKNOWNNAME);
    // the member text of an Invocation is a label only: the call goes by its DISPID
    AnsiStr version;
    Invocation(word_, 0x18, "Version", 0, false, 0x400).Get(version);
    EXPECT_EQ(S(version), "16.0");
  }
  {  // IDispatchEx refused
    void* ex = nullptr;
    EXPECT_EQ(word_->QueryInterface(IID_IDispatchEx, &ex), E_NOINTERFACE);
  }
  documents->Release();
}

TEST_F(OfficeCalls, AnInjectedFailureGivesItsTextAndAnEventUnlessQuiet) {
  hosts_->Fail("Word.Application", 0x18, E_ACCESSDENIED, u"The version is secret.");
  {
    Invocation call(word_, 0x18, nullptr, 0, false, 0x400);
    AnsiStr version;
    call.Get(version);
    EXPECT_EQ(static_cast<long>(call), DISP_E_EXCEPTION);
    AnsiStr message;
    call.Msg(message);
    EXPECT_NE(S(message).find("The version is secret"), std::string::npos) << S(message);
    ASSERT_EQ(events_.events.size(), 1u);
    EXPECT_EQ(events_.events[0].id, 1000u);
  }
  {
    Invocation quiet(word_, 0x18, nullptr, 0, true, 0x400);
    quiet.Get();
    EXPECT_EQ(static_cast<long>(quiet), DISP_E_EXCEPTION);
    EXPECT_EQ(events_.events.size(), 1u) << "a quiet call reports nothing";
  }
}

TEST_F(OfficeCalls, RetryLaterThreeTimesThenTheCallGoesThroughTheCallersFilter) {
  Retrying filter;
  ASSERT_EQ(CoRegisterMessageFilter(&filter, nullptr), S_OK);
  hosts_->RetryLater("Word.Application", 0x18, 3);
  AnsiStr version;
  Invocation call(word_, 0x18, nullptr, 0, false, 0x400);
  call.Get(version);
  EXPECT_EQ(static_cast<long>(call), S_OK);
  EXPECT_EQ(S(version), "16.0");
  EXPECT_EQ(filter.rejected, (std::vector<DWORD>{SERVERCALL_RETRYLATER, SERVERCALL_RETRYLATER, SERVERCALL_RETRYLATER}));
  EXPECT_TRUE(events_.events.empty());
  CoRegisterMessageFilter(nullptr, nullptr);
}

TEST_F(OfficeCalls, ACollectionWithAHoleIsWalkedThroughItsEnumerator) {
  const std::string a = hosts_->AddMail(6, u"one");
  const std::string b = hosts_->AddMail(6, u"two");
  hosts_->Select({a, "00000000UNKNOWN", b});
  IDispatch* outlook = nullptr;
  constexpr CLSID kOutlook = {0x0006F03Au, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  ASSERT_EQ(CoCreateInstance(kOutlook, nullptr, CLSCTX_SERVER, IID_IDispatch, reinterpret_cast<void**>(&outlook)), S_OK);
  IDispatch* explorer = nullptr;
  Invocation(outlook, 0x111, nullptr, 0, false, 0x400).Call().Res(&explorer);
  ASSERT_NE(explorer, nullptr);
  {
    long count = 0;
    IDispatch* selection = nullptr;
    Invocation(explorer, 0x2202, nullptr, 0, false, 0x400).Get(&selection);
    Invocation(selection, 0x50, nullptr, 0, false, 0x400).Get(count);
    EXPECT_EQ(count, 3) << "the hole counts";
    selection->Release();
    AutomationObject parent(explorer);
    CollectionObject items(parent, 0x2202);
    AutomationObject item;
    std::vector<std::string> subjects;
    while (items.BindNext(item)) {
      AnsiStr subject;
      Invocation(item, 0x37, nullptr, 0, false, 0x400).Get(subject);
      subjects.push_back(S(subject));
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two"}));
  }
  explorer->Release();
  Invocation(outlook, 0x113, nullptr, 0, true, 0x400).Call();
  outlook->Release();
}

// Reading a number or a text from an object reads its value property (DISPID_VALUE): here a document
// whose name is "12".
TEST_F(OfficeCalls, AnObjectsValuePropertyIsItsResultAsNumberAndText) {
  IDispatch* documents = nullptr;
  Invocation(word_, 0x6, nullptr, 0, false, 0x400).Get(&documents);
  ASSERT_NE(documents, nullptr);
  Invocation(documents, 0x13, nullptr, 16, false, 0x400).Arg(1, AnsiStr(File("12").c_str())).Call();
  long number = 0;
  Invocation(documents, 0x0, nullptr, 1, false, 0x400).Arg(1, 1L).Get(number);
  EXPECT_EQ(number, 12);
  AnsiStr text;
  Invocation(documents, 0x0, nullptr, 1, false, 0x400).Arg(1, 1L).Get(text);
  EXPECT_EQ(S(text), "12");
  documents->Release();
}
