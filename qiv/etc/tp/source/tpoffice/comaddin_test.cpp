// The add-in server's interfaces and its life with a host: which interfaces it answers and how it
// counts, what it learns when each stand-in application connects it, the hooks each host call leads
// to, the customUI and task-pane calls, whether the host is interactive, and the host of a file.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "qiv/etc/tp/source/tpoffice/addintesting.h"
#include "qiv/gui/base/system/varobj.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
using QivPlat::Office::Host;
using tpoffice::MadeRecorder;
using tpoffice::Recorder;
using tpoffice::RecordersAlive;
using tpoffice::Server;

namespace {

// An object that notes each release into a shared log; the ribbon UI and the task-pane factory
// of the destruction test, and an application of none of Office's kinds.
class Probe final : public IRibbonUI, public ICustomTaskPaneFactory {
 public:
  Probe(const char* name, std::vector<std::string>* log) : name_(name), log_(log) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IRibbonUI) *object = static_cast<IRibbonUI*>(this);
    if (riid == IID_ICustomTaskPaneFactory) *object = static_cast<ICustomTaskPaneFactory*>(this);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --refs;
    if (log_ != nullptr) log_->push_back(name_);
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE Invalidate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InvalidateControl(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE InvalidateControlMso(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTab(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTabMso(BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ActivateTabQ(BSTR, BSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE CreateCTP(BSTR, BSTR, VARIANT, IDispatch**) override { return E_NOTIMPL; }

  long refs = 1;

 private:
  const char* name_;
  std::vector<std::string>* log_;
};

// A DISPATCH_METHOD call of the server's IDispatch with arguments in parameter order.
HRESULT Call(IDispatch* server, DISPID id, std::vector<VARIANT> arguments) {
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return server->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

VARIANT Object(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

VARIANT Long(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

using Log = std::vector<std::string>;

}  // namespace

// ---- interfaces and counting ----

TEST(ComAddInServer, AnswersTheAddInInterfacesAndIDispatchButNotIDispatchEx) {
  auto* server = new Recorder();
  struct Case {
    const IID* iid;
    void* expected;
    HRESULT hr;
  };
  const Case cases[] = {
      {&IID_IDTExtensibility2, static_cast<IDTExtensibility2*>(server), S_OK},
      {&IID_IDispatch, static_cast<IDTExtensibility2*>(server), S_OK},
      {&IID_IUnknown, static_cast<IDTExtensibility2*>(server), S_OK},
      {&IID_IRibbonExtensibility, static_cast<IRibbonExtensibility*>(server), S_OK},
      {&IID_ICustomTaskPaneConsumer, static_cast<ICustomTaskPaneConsumer*>(server), S_OK},
      {&IID_IDispatchEx, nullptr, E_NOINTERFACE},
      {&IID_IRibbonControl, nullptr, E_NOINTERFACE},
  };
  // Asked through each of its interfaces, the object answers alike.
  IUnknown* faces[] = {static_cast<IDTExtensibility2*>(server), static_cast<IRibbonExtensibility*>(server),
                       static_cast<ICustomTaskPaneConsumer*>(server), static_cast<QivGuiBase::TypeWithoutInfo*>(server)};
  for (IUnknown* face : faces) {
    for (const Case& c : cases) {
      void* answer = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(face->QueryInterface(*c.iid, &answer), c.hr);
      EXPECT_EQ(answer, c.expected);
      if (c.hr == S_OK) {
        EXPECT_EQ(server->GetReferenceCount(), 2) << "the answer carries a reference";
        static_cast<IUnknown*>(answer)->Release();
      }
      EXPECT_EQ(server->GetReferenceCount(), 1);
    }
    EXPECT_EQ(face->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  }
  EXPECT_EQ(server->Release(), 0u);
  EXPECT_EQ(RecordersAlive().load(), 0);
}

TEST(ComAddInServer, CountsFromEightThreadsEndWhereTheyBegan) {
  auto* server = new Recorder();
  std::atomic<bool> sound{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      IUnknown* face = t % 2 == 0 ? static_cast<IUnknown*>(static_cast<IDTExtensibility2*>(server))
                                  : static_cast<IUnknown*>(static_cast<IRibbonExtensibility*>(server));
      for (int round = 0; round < 200; ++round) {
        for (int n = 0; n < 50; ++n)
          if (face->AddRef() < 2) sound = false;
        for (int n = 0; n < 50; ++n)
          if (face->Release() < 1) sound = false;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(sound.load()) << "no count below the creator's reference was seen";
  EXPECT_EQ(server->GetReferenceCount(), 1);
  EXPECT_EQ(RecordersAlive().load(), 1);
  EXPECT_EQ(server->Release(), 0u);
  EXPECT_EQ(RecordersAlive().load(), 0) << "the last release destroys the server";
}

TEST(ComAddInServerDeathTest, ACountThatIsNoLongerPositiveEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* server = new Recorder();
        server->UnlinkGet();  // the count is 0 without the object being destroyed
        server->AddRef();
      },
      "Reference::Link: 0x[0-9A-F]+: Invalid reference count \\(1\\)");
  EXPECT_DEATH(
      {
        auto* server = new Recorder();
        server->UnlinkGet();
        static_cast<IRibbonExtensibility*>(server)->Release();
      },
      "Reference::Unlink: 0x[0-9A-F]+: Invalid reference count \\(-1\\)");
}

// ---- connection through the harness ----

using ComAddInHarness = tpoffice::HostsFixture;

TEST_F(ComAddInHarness, EachApplicationGivesItsHostContextsReadFlagsAndVersion) {
  const std::vector<int64_t> outlookContexts = {1, 10, 10, 100, 110, 110, 120, 120, 120, 130,
                                                130, 140, 140, 200, 210, 40, 50, 60, 70, 80};
  const std::vector<int> outlookRead = {1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0};
  struct Case {
    Host host;
    const char* application;
    Server::HostType type;
    DISPID version;
    std::vector<int64_t> objects;
    std::vector<int64_t> externals;
    std::vector<int> read;
    std::string versionLine;
  };
  const Case cases[] = {
      {Host::Outlook, "Outlook.Application", Server::kHostOutlook, 278, {}, outlookContexts, outlookRead,
       "ComAddIn::Server: host version string [16.0.0.0] -> [16][.0.0.0]"},
      {Host::Word, "Word.Application", Server::kHostWord, 24, {11}, {2011}, {0},
       "ComAddIn::Server: host version string [16.0] -> [16][.0]"},
      {Host::Excel, "Excel.Application", Server::kHostExcel, 392, {21}, {2021}, {0},
       "ComAddIn::Server: host version string [16.0] -> [16][.0]"},
      {Host::PowerPoint, "PowerPoint.Application", Server::kHostPowerPoint, 2014, {31}, {2031}, {0},
       "ComAddIn::Server: host version string [16.0] -> [16][.0]"},
      {Host::Visio, "Visio.Application", Server::kHostVisio, 14, {41}, {2041}, {0},
       "ComAddIn::Server: host version string [16.0] -> [16][.0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.application);
    Recorder* server = Load(c.host);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetHostType(), Server::kHostNone);
    hosts_->ClearCalls();
    QivTest::TraceLines().clear();
    EXPECT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    EXPECT_EQ(server->GetHostType(), c.type);
    EXPECT_EQ(server->GetHostVersion(), 16u);
    ASSERT_EQ(server->GetObjectTypeCount(), c.objects.size());
    for (unsigned n = 0; n < c.objects.size(); ++n) EXPECT_EQ(server->GetObjectType(n), c.objects[n]);
    ASSERT_EQ(server->GetExternalTypeCount(), c.externals.size());
    for (unsigned n = 0; n < c.externals.size(); ++n) {
      EXPECT_EQ(server->GetExternalType(n), c.externals[n]) << n;
      EXPECT_EQ(server->GetReadFlag(n), c.read[n]) << n;
    }
    EXPECT_EQ(server->log, Log{"OnEnter 0"});
    // The version is the one call the connection makes, a property read by its number.
    const auto calls = CallsOf(c.application);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dispid, c.version);
    EXPECT_EQ(calls[0].flags, DISPATCH_PROPERTYGET);
    EXPECT_EQ(VersionLines(), std::vector<std::string>{c.versionLine});
    EXPECT_EQ(server->GetApplication() != nullptr, true);
    // Disconnected at the host's shutdown, the application quits; once the server is gone nothing
    // the host handed out is alive: the interface the host was told by went back at once.
    EXPECT_EQ(harness_->Disconnect(ext_dm_HostShutdown), S_OK);
    EXPECT_EQ(server->log, (Log{"OnEnter 0", "OnLeave 0"}));
    EXPECT_NE(server->GetApplication(), nullptr) << "the application stays held until the server goes";
    harness_.reset();
    Drop();
    EXPECT_EQ(hosts_->LiveObjects(), 0);
  }
}

TEST_F(ComAddInHarness, TheHostsCallsReachTheHooksByTheirModes) {
  struct Case {
    ext_ConnectMode connect;
    bool startup;
    ext_DisconnectMode disconnect;
    Log expected;
  };
  const Case cases[] = {
      {ext_cm_Startup, true, ext_dm_HostShutdown, {"OnEnter 0", "OnEnter 1", "OnLeave 1", "OnLeave 0"}},
      {ext_cm_AfterStartup, false, ext_dm_UserClosed, {"OnEnter 2", "OnLeave 1", "OnLeave 2"}},
      {ext_cm_External, false, static_cast<ext_DisconnectMode>(5), {"OnEnter 2", "OnLeave 1", "OnLeave 2"}},
      {ext_cm_CommandLine, true, ext_dm_HostShutdown, {"OnEnter 2", "OnEnter 1", "OnLeave 1", "OnLeave 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.connect));
    Recorder* server = Load(Host::Excel);
    ASSERT_NE(server, nullptr);
    // What a hook answers is what the host's call answers.
    server->hookAnswer = S_FALSE;
    EXPECT_EQ(harness_->Connect(c.connect), S_FALSE);
    if (c.startup) {
      EXPECT_EQ(harness_->StartupComplete(), S_FALSE);
    }
    EXPECT_EQ(harness_->BeginShutdown(), S_FALSE);
    server->hookAnswer = 0;
    EXPECT_EQ(harness_->Disconnect(c.disconnect), S_OK);
    EXPECT_EQ(server->log, c.expected);
  }
}

TEST_F(ComAddInHarness, TheVersionTextGivesItsLeadingNumberOrLeavesTheVersion) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  struct Case {
    const char16_t* text;
    uint32_t version;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {u"15.1", 15, {"ComAddIn::Server: host version string [15.1] -> [15][.1]"}},
      {u"16.0.17928", 16, {"ComAddIn::Server: host version string [16.0.17928] -> [16][.0.17928]"}},
      {u"", 16, {}},
      {u"abc", 16, {"ComAddIn::Server: host version string [abc] -> [16][abc]"}},
      {u" 17", 17, {"ComAddIn::Server: host version string [ 17] -> [17][]"}},
      {u"99999999999", 17, {"ComAddIn::Server: host version string [99999999999] -> [17][99999999999]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QivTest::S(AnsiStr(WideStr(c.text))));
    hosts_->SetVersion(Host::Word, c.text);
    QivTest::TraceLines().clear();
    EXPECT_EQ(harness_->Connect(ext_cm_AfterStartup), S_OK);
    EXPECT_EQ(server->GetHostVersion(), c.version);
    EXPECT_EQ(VersionLines(), c.lines);
  }
  // A host that cannot tell its version leaves it, and the failure is no trace line of the server's.
  hosts_->Fail("Word.Application", 24, E_FAIL, nullptr);
  QivTest::TraceLines().clear();
  EXPECT_EQ(harness_->Connect(ext_cm_AfterStartup), S_OK);
  EXPECT_EQ(server->GetHostVersion(), 17u);
  EXPECT_TRUE(VersionLines().empty());
}

TEST_F(ComAddInHarness, AnApplicationOfNoneOrNoneAtAllConnectsAsTheHostTypeSays) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  ASSERT_EQ(server->GetHostType(), Server::kHostWord);
  // The shell's application is none of Office's: host 1, no contexts, the version not asked.
  hosts_->ClearCalls();
  QivTest::TraceLines().clear();
  server->log.clear();
  HRESULT hr = E_FAIL;
  OnHosts([&] {
    IDispatch* shell = hosts_->Application(Host::Shell);
    hr = server->OnConnection(shell, ext_cm_External, nullptr, nullptr);
    shell->Release();
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(server->GetHostType(), Server::kHostOther);
  EXPECT_EQ(server->GetObjectTypeCount(), 0u);
  EXPECT_EQ(server->GetExternalTypeCount(), 0u);
  EXPECT_EQ(server->GetHostVersion(), 16u) << "the version read from Word stays";
  EXPECT_TRUE(CallsOf("Shell.Application").empty());
  EXPECT_TRUE(VersionLines().empty());
  EXPECT_EQ(server->log, Log{"OnEnter 2"});
  EXPECT_TRUE(server->Interactive());

  // No application: not connected, no hook, and the later calls answer S_FALSE.
  server->log.clear();
  OnHosts([&] { hr = server->OnConnection(nullptr, ext_cm_Startup, nullptr, nullptr); });
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_EQ(server->GetHostType(), Server::kHostNone);
  EXPECT_EQ(server->GetApplication(), nullptr);
  EXPECT_EQ(harness_->StartupComplete(), S_FALSE);
  EXPECT_EQ(harness_->BeginShutdown(), S_FALSE);
  EXPECT_EQ(harness_->Disconnect(ext_dm_HostShutdown), S_FALSE);
  EXPECT_TRUE(server->log.empty());
  EXPECT_TRUE(server->Interactive());
  Drop();
  EXPECT_EQ(hosts_->LiveObjects(), 1) << "only the shell's application, which the hosts hold";
}

TEST_F(ComAddInHarness, TheCustomUIOfARibbonIsThePositionOfItsIdInOutlooksTable) {
  struct Case {
    Host host;
    const char16_t* ribbonId;
    const char* expected;
  };
  const Case cases[] = {
      {Host::Outlook, u"Microsoft.Outlook.Mail.Read", "GetUi 0 2"},
      {Host::Outlook, u"Microsoft.Outlook.DistributionList", "GetUi 0 19"},
      {Host::Outlook, u"microsoft.outlook.mail.read", "GetUi 0 0"},
      {Host::Outlook, u"Microsoft.Outlook.Mail.Read.More", "GetUi 0 0"},
      {Host::Outlook, u"Microsoft.Outlook.Unknown", "GetUi 0 0"},
      {Host::Word, u"Microsoft.Outlook.Mail.Read", "GetUi 0 0"},
      {Host::Word, u"Microsoft.Word.Document", "GetUi 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QivTest::S(AnsiStr(WideStr(c.ribbonId))));
    Recorder* server = Load(c.host);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    server->log.clear();
    std::u16string xml;
    EXPECT_EQ(harness_->CustomUI(c.ribbonId, xml), S_OK);
    EXPECT_EQ(server->log, Log{c.expected});
    const std::string position = std::string(c.expected).substr(8);
    EXPECT_EQ(QivTest::S(AnsiStr(WideStr(xml.c_str()))), "<customUI position=\"" + position + "\"/>");
  }
}

TEST_F(ComAddInHarness, TheCustomUIAnswersMissingPointersAndAFailedAllocation) {
  Recorder* server = Load(Host::Outlook);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  server->log.clear();
  BSTR id = SysAllocString(u"Microsoft.Outlook.Mail.Read");
  OnHosts([&] {
    EXPECT_EQ(server->GetCustomUI(id, nullptr), E_POINTER);
    EXPECT_EQ(server->GetCustomUI(nullptr, nullptr), E_POINTER);
    EXPECT_TRUE(server->log.empty()) << "nothing is asked for a text that has nowhere to go";

    BSTR xml = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(server->GetCustomUI(nullptr, &xml), S_OK);
    EXPECT_EQ(server->log, Log{"GetUi 0 0"});
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(std::u16string(xml), u"<customUI position=\"0\"/>");
    SysFreeString(xml);

    server->log.clear();
    QivPlat::FailNextStringAllocations(1);
    xml = nullptr;
    EXPECT_EQ(server->GetCustomUI(id, &xml), E_OUTOFMEMORY);
    EXPECT_EQ(xml, nullptr);
    EXPECT_EQ(server->log, Log{"GetUi 0 2"});
    QivPlat::FailNextStringAllocations(0);
  });
  SysFreeString(id);
}

TEST_F(ComAddInHarness, TheTaskPaneFactoryReplacesTheOneHeldAndNoneIsReleased) {
  Recorder* server = Load(Host::Word);
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
  EXPECT_EQ(harness_->OfferTaskPanes(), S_OK);
  EXPECT_NE(server->GetTaskPaneFactory(), nullptr);
  Log released;
  Probe first("first", &released);
  OnHosts([&] {
    // The host's own factory goes when the next one comes.
    EXPECT_EQ(server->CustomTaskPaneFactoryAvailable(&first), S_OK);
    EXPECT_EQ(server->GetTaskPaneFactory(), static_cast<ICustomTaskPaneFactory*>(&first));
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(server->CustomTaskPaneFactoryAvailable(&first), S_OK) << "the same one again keeps one reference";
    EXPECT_EQ(first.refs, 2);
    EXPECT_EQ(server->CustomTaskPaneFactoryAvailable(nullptr), S_FALSE);
    EXPECT_EQ(server->GetTaskPaneFactory(), nullptr);
    EXPECT_EQ(first.refs, 1);
  });
  EXPECT_EQ(harness_->Disconnect(ext_dm_HostShutdown), S_OK);
  harness_.reset();
  Drop();
  EXPECT_EQ(hosts_->LiveObjects(), 0) << "the host's factory was released with the replacement";
}

TEST_F(ComAddInHarness, TheHostIsInteractiveUnlessItsApplicationIsHidden) {
  struct Case {
    Host host;
    const char* application;
    DISPID visible;  // 0: never asked
  };
  const Case cases[] = {
      {Host::Word, "Word.Application", 23},
      {Host::Excel, "Excel.Application", 558},
      {Host::PowerPoint, "PowerPoint.Application", 2030},
      {Host::Visio, "Visio.Application", 67},
      {Host::Outlook, "Outlook.Application", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.application);
    Recorder* server = Load(c.host);
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(server->Interactive()) << "not connected";
    ASSERT_EQ(harness_->Connect(ext_cm_Startup), S_OK);
    hosts_->ClearCalls();
    bool interactive = true;
    OnHosts([&] { interactive = server->Interactive(); });
    const auto calls = CallsOf(c.application);
    if (c.visible == 0) {
      EXPECT_TRUE(interactive);
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // The stand-in applications start hidden, as an automated Office does.
    EXPECT_FALSE(interactive);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].dispid, c.visible);
    EXPECT_EQ(calls[0].flags, DISPATCH_PROPERTYGET);
    OnHosts([&] {
      QivGuiBase::Invocation show(server->GetApplication(), c.visible, nullptr, 1, false, LOCALE_USER_DEFAULT);
      if (c.host == Host::PowerPoint) show.Put(-1L);
      else show.Put(true);
      EXPECT_EQ(static_cast<long>(show), S_OK);
      interactive = server->Interactive();
    });
    EXPECT_TRUE(interactive);
    // Hidden again but unreadable: taken as interactive.
    OnHosts([&] {
      QivGuiBase::Invocation hide(server->GetApplication(), c.visible, nullptr, 1, false, LOCALE_USER_DEFAULT);
      if (c.host == Host::PowerPoint) hide.Put(0L);
      else hide.Put(false);
    });
    hosts_->Fail(c.application, c.visible, E_FAIL, nullptr);
    OnHosts([&] { interactive = server->Interactive(); });
    EXPECT_TRUE(interactive);
    hosts_->ClearFailures();
  }
}

TEST(ComAddInServer, TheDestructorReleasesFactoryRibbonAndApplicationInThisOrder) {
  Log released;
  Probe application("application", &released);
  Probe ribbon("ribbon", &released);
  Probe factory("factory", &released);
  auto* server = new Recorder();
  EXPECT_EQ(server->OnConnection(static_cast<IRibbonUI*>(&application), ext_cm_Startup, nullptr, nullptr), S_OK);
  EXPECT_EQ(server->GetHostType(), Server::kHostOther);
  EXPECT_EQ(Call(static_cast<IDTExtensibility2*>(server), 100, {Object(static_cast<IRibbonUI*>(&ribbon))}), S_OK);
  EXPECT_EQ(server->GetRibbonUi(), static_cast<IRibbonUI*>(&ribbon));
  EXPECT_EQ(server->CustomTaskPaneFactoryAvailable(&factory), S_OK);
  EXPECT_EQ(application.refs, 2);
  EXPECT_EQ(ribbon.refs, 2);
  EXPECT_EQ(factory.refs, 2);
  released.clear();
  server->Release();
  EXPECT_EQ(released, (Log{"factory", "ribbon", "application"}));
}

TEST(ComAddInServer, ExtensibilityCallsSentThroughIDispatchReachTheSameOperations) {
  Probe application("application", nullptr);
  auto* server = new Recorder();
  IDispatch* dispatch = static_cast<IDTExtensibility2*>(server);
  EXPECT_EQ(Call(dispatch, 1, {Object(static_cast<IRibbonUI*>(&application))}), DISP_E_PARAMNOTFOUND) << "no connect mode";
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"one");
  EXPECT_EQ(Call(dispatch, 1, {Object(static_cast<IRibbonUI*>(&application)), text}), DISP_E_TYPEMISMATCH);
  EXPECT_TRUE(server->log.empty());
  EXPECT_EQ(Call(dispatch, 1, {Object(static_cast<IRibbonUI*>(&application)), Long(ext_cm_Startup)}), S_OK);
  EXPECT_EQ(server->GetHostType(), Server::kHostOther);
  EXPECT_EQ(Call(dispatch, 4, {}), S_OK);
  EXPECT_EQ(Call(dispatch, 3, {}), S_FALSE);
  EXPECT_EQ(Call(dispatch, 5, {}), S_OK);
  EXPECT_EQ(Call(dispatch, 2, {}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(Call(dispatch, 2, {Long(ext_dm_UserClosed)}), S_OK);
  EXPECT_EQ(server->log, (Log{"OnEnter 0", "OnEnter 1", "OnLeave 1", "OnLeave 2"}));
  VariantClear(&text);
  server->Release();
  EXPECT_EQ(application.refs, 1);
}

// ---- the host of a file ----

TEST(WordAutomation, TheHostOfAFileIsChosenByItsExtension) {
  const struct {
    const char* name;
    int host;
  } cases[] = {{"a.docx", 3}, {"A.DOCX", 3}, {"a.doc", 3}, {"a.docm", 3}, {"b.xlsx", 4}, {"b.xls", 4}, {"b.XLSM", 4},
               {"c.pptx", 5}, {"c.ppt", 5},  {"c.pptm", 5}, {"d.vsdx", 6}, {"d.vsd", 6}, {"d.vsdm", 6},
               {"e.csv", 1},  {"docx", 1},   {"f.odt", 1},  {"g.docx.zip", 1}};
  for (const auto& c : cases)
    EXPECT_EQ(QivTP::ComAddIn::Server::HostFromFile(QivGuiBase::File(AnsiStr(c.name))), c.host) << c.name;
}
