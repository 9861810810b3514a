// The container over the layer's browser runtime: the fixed runtime of the setups keys, the installed
// runtime's fallback, the commands without windows, the renewal on a new browser version, queued
// requests, and the user context's calls that reach the container.
#include "clients/online/wincx/host/container.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "clients/kro/base/names/scoped.h"
#include "clients/online/wincx/base/windowmessages.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/testing/webviewhost.h"
#include "platform/testing/earlyplaces.h"

namespace {

namespace fs = std::filesystem;
namespace WV = QivPlat::WebView;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivNatTest::CountTraced;

// Drives the container through its COM commands and judges it by return values, open views,
// registry values and counted trace lines. Private places are set up during static initialisation,
// before a test touches the registry or a folder. The tests set runtime values or faults first and
// then make the container, because its constructor reads them at once. They wait for the
// environment before opening pages, as it completes on the message loop. The last fixture reaches
// the container through a user context instead of making it directly.
const bool g_places = (plattest::PrivatePlaces(), true);
// Spelled out again rather than shared with the container, so a changed name there makes these
// tests fail.
constexpr const char kValue[] = "ComponentWebView2FixedRuntimeX64";

// A runtime folder of the layer's runtime, with its version; its Windows path.
std::string MakeRuntime(const std::string& name, const std::string& version) {
  // The folder holds nothing but the version file, which is where the version in the expected log
  // lines comes from. The Windows form of the path is returned because that is what goes into the
  // registry value.
  const std::string folder = cxtest::HostFolder(name);
  fs::create_directories(folder);
  std::ofstream(folder + "/" + WV::kVersionFileName) << version << "\n";
  return cxtest::WindowsPath(folder);
}

class ContainerTest : public cxtest::HostFixture {
 protected:
  // The values are deleted from both keys whichever the test wrote. One left behind would make the
  // next container start as "custom" and upset its counts.
  void TearDown() override {
    cxtest::HostFixture::TearDown();
    KroBase::ScopedKeySetups().Delete(AnsiStr(""), AnsiStr(kValue));
    KroBase::ScopedKeySetupsLM().Delete(AnsiStr(""), AnsiStr(kValue));
  }
};

TEST_F(ContainerTest, AMissingPerUserRuntimeGivesWayToTheMachinesOne) {
  const std::string runtime = MakeRuntime("runtime", "130.0.2.7");
  // This folder is named but not created, which is what makes the user's value unusable.
  const std::string gone = cxtest::WindowsPath(cxtest::HostFolder("gone"));
  const Registry user = KroBase::ScopedKeySetups();
  const Registry machine = KroBase::ScopedKeySetupsLM();
  ASSERT_TRUE(user.Write(AnsiStr(""), AnsiStr(kValue), AnsiStr(gone.c_str())));
  ASSERT_TRUE(machine.Write(AnsiStr(""), AnsiStr(kValue), AnsiStr(runtime.c_str())));
  MakeContainer();
  WaitForEnvironment(1);

  // The user's key is read first, so its miss leads the line and the machine's hit follows after
  // the comma. Both paths are taken from the keys themselves, so the text holds wherever the
  // scoped keys lie.
  const std::string log = "Missing custom Web View code |" + gone + "| via |" + user.GetPath().GetStr() +
                          "|, Existing custom Web View code |" + runtime + "| via |" + machine.GetPath().GetStr() + "|";
  EXPECT_EQ(CountTraced(log + ": Unusable custom Web View"), 1u);
  EXPECT_EQ(CountTraced("|code missing|ignore|" + std::string(user.GetPath().GetStr()) + "|"), 1u);
  // The machine's folder is the one started: its version is named.
  EXPECT_EQ(CountTraced("Booting custom Web View environment, version |130.0.2.7| ... started successfully."), 1u);
  EXPECT_EQ(CountTraced("Virgin Web View data |" + DataFolder() + "|"), 1u);
  EXPECT_EQ(CountTraced("The creation of the Web View environment has finished"), 1u);
  // The custom start succeeded, so the installed runtime must not have been tried as well.
  EXPECT_EQ(CountTraced("fallback"), 0u);
}

TEST_F(ContainerTest, ACustomRuntimeFailingAtOnceGetsOneFallbackAndOneFailingAtCompletionNone) {
  const std::string runtime = MakeRuntime("runtime", "130.0.2.7");
  ASSERT_TRUE(KroBase::ScopedKeySetups().Write(AnsiStr(""), AnsiStr(kValue), AnsiStr(runtime.c_str())));
  WV::Faults faults;
  // This makes the create call itself fail, the one case in which the container tries a second
  // start. The fault is set before MakeContainer because the constructor makes that call.
  faults.environmentAtOnce = E_ACCESSDENIED;
  WV::SetFaults(faults);
  IOleCommandTarget* container = MakeContainer();
  EXPECT_EQ(CountTraced("Booting custom Web View environment, version |130.0.2.7| ... failed to start"), 1u);
  // The installed runtime, once, whatever it answers.
  EXPECT_EQ(CountTraced("Booting fallback Web View environment"), 1u);
  // The shorter text would also match a fallback under another mode word, so the two counts
  // together show exactly one.
  EXPECT_EQ(CountTraced("fallback Web View environment"), 1u);
  // Neither start reaches a completion: the container has no environment, and a page gets none.
  WV::SetFaults({});
  IOleCommandTarget* frame = NewFrame();
  ASSERT_NE(frame, nullptr);
  // The faults are gone by now, yet the page is refused: the container doesn't start an
  // environment again when a page asks for one.
  EXPECT_EQ(ShowPage(frame, "https://dms.example/qrn/"), OLE_E_BLANK);
  frame->Release();
  container->Exec(nullptr, OLECMDID_DELETE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
  container->Release();
  // The reference was given back by hand, so the fixture's pointer must not stay on the released
  // container.
  container_ = nullptr;

  // The counts below are for the second container alone. The runtime value is still in the
  // registry, so this one starts as custom too.
  QivNatTest::ClearTraced();
  faults = WV::Faults();
  // Here the create call succeeds and the error comes with the completion, hence "started
  // successfully" is traced before the failure.
  faults.environmentAtCompletion = E_ACCESSDENIED;
  WV::SetFaults(faults);
  MakeContainer();
  EXPECT_EQ(CountTraced("Booting custom Web View environment, version |130.0.2.7| ... started successfully."), 1u);
  WaitForEnvironment(1);
  EXPECT_EQ(CountTraced("the creation of the Web View environment has failed"), 1u);
  EXPECT_EQ(CountTraced("fallback"), 0u);
}

TEST_F(ContainerTest, CommandsWithoutWindowsAndTheObjectsInterfaces) {
  IOleCommandTarget* container = MakeContainer();
  WaitForEnvironment(1);
  // CLOSE without a window, ONUNLOAD of a frame it never made.
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr), S_FALSE);
  // The object lives on the stack and is merely lent to the VARIANT, which is therefore never
  // cleared.
  cxtest::RecordingHost stranger;
  VARIANT unknown;
  VariantInit(&unknown);
  unknown.vt = VT_UNKNOWN;
  unknown.punkVal = &stranger;
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_ONUNLOAD, OLECMDEXECOPT_DODEFAULT, &unknown, nullptr), S_FALSE);
  // NEW with something that is no object, or no object.
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  number.lVal = 3;
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, &number, nullptr), S_FALSE);
  // The type still says object but the pointer is null; NEW must answer S_FALSE without calling
  // through it.
  unknown.punkVal = nullptr;
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, &unknown, nullptr), S_FALSE);
  // CLOSE is a command the container knows, so the refusal can come from the group alone.
  EXPECT_EQ(container->Exec(&CX::kHostCommandGroup, OLECMDID_CLOSE, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_REFRESH, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
  // The flags start at 7, so the zeros checked below prove that QueryStatus wrote them.
  OLECMD commands[2] = {{OLECMDID_NEW, 7}, {OLECMDID_CLOSE, 7}};
  EXPECT_EQ(container->QueryStatus(nullptr, 2, commands, nullptr), S_OK);
  EXPECT_EQ(commands[0].cmdf | commands[1].cmdf, 0u);
  EXPECT_EQ(container->QueryStatus(&CX::kHostCommandGroup, 2, commands, nullptr), OLECMDERR_E_UNKNOWNGROUP);

  // One object: every interface gives the same IUnknown; a service is found only as itself.
  IOleItemContainer* items = nullptr;
  // The base interface is asked for and the pointer is used as IOleItemContainer, which works
  // because the container answers its whole chain with that one pointer.
  ASSERT_EQ(container->QueryInterface(IID_IOleContainer, reinterpret_cast<void**>(&items)), S_OK);
  EXPECT_TRUE(IsSameObject(items, container));
  EXPECT_EQ(items->IsRunning(nullptr), S_OK);
  EXPECT_EQ(items->IsRunning(const_cast<LPOLESTR>(u"item")), S_FALSE);
  // Starts as a valid non-null pointer, so the null found after the failed call shows that the
  // container cleared it.
  void* object = &stranger;
  EXPECT_EQ(items->GetObject(const_cast<LPOLESTR>(u"item"), 0, nullptr, IID_IUnknown, &object), MK_E_NOOBJECT);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(items->GetObjectStorage(nullptr, nullptr, IID_IUnknown, &object), MK_E_NOSTORAGE);
  ULONG eaten = 5;
  IMoniker* moniker = nullptr;
  EXPECT_EQ(items->ParseDisplayName(nullptr, nullptr, &eaten, &moniker), E_NOTIMPL);
  EXPECT_EQ(eaten, 0u);
  IServiceProvider* services = nullptr;
  ASSERT_EQ(items->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services)), S_OK);
  object = &stranger;
  // The container has both interfaces, but a service is given out just under its own id, so the
  // mixed pair fails and the equal pair below succeeds.
  EXPECT_EQ(services->QueryService(IID_IOleCommandTarget, IID_IOleItemContainer, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(services->QueryService(IID_IOleCommandTarget, IID_IOleCommandTarget, &object), S_OK);
  EXPECT_TRUE(IsSameObject(static_cast<IUnknown*>(object), container));
  // QueryService gave a reference of its own, which has to go back before the container is
  // released.
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(services->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
  services->Release();
  items->Release();
}

TEST_F(ContainerTest, ANewBrowserVersionReplacesTheEnvironmentWhileOpenWindowsKeepTheirControllers) {
  MakeContainer();
  WaitForEnvironment(1);
  IOleCommandTarget* frame = OpenPage("https://dms.example/qrn/one");
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(cxtest::OpenViews("https://dms.example/qrn/one").size(), 1u);
  const WV::EventOutcome told = WV::AnnounceNewBrowserVersion("131.0.0.1");
  // One handler means that the completed environment carries a single registration.
  EXPECT_EQ(told.handlers, 1u);
  // The number counts completions from the start of the test: the first start gave one, the
  // renewal gives the second.
  WaitForEnvironment(2);
  EXPECT_EQ(CountTraced("|update seen|"), 1u);
  EXPECT_EQ(CountTraced("The Web View environment has been updated"), 1u);
  // The old environment is dropped when the update is seen, so the second completion finds none to
  // drop. A count of 2 would mean that it had stayed until then.
  EXPECT_EQ(CountTraced("|about to be dropped|"), 1u);
  // No runtime value is set in this test, so the label has no "custom" and names the version just
  // announced.
  EXPECT_EQ(CountTraced("Updating Web View environment, version |131.0.0.1| ... started successfully."), 1u);
  EXPECT_EQ(CountTraced("The creation of the Web View environment has finished"), 2u);
  // The open window stays, and a new one comes from the new environment.
  EXPECT_EQ(cxtest::OpenViews("https://dms.example/qrn/one").size(), 1u);
  IOleCommandTarget* second = OpenPage("https://dms.example/qrn/two");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(cxtest::OpenViews("https://dms.example/qrn/two").size(), 1u);
  // Closing every window closes both; the items go with their frames.
  EXPECT_EQ(container_->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr), S_OK);
  // One line for each of the two windows shows that each frame's close came back as ONUNLOAD and
  // removed its item.
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 2u);
  EXPECT_TRUE(cxtest::OpenViews("https://dms.example/qrn/one").empty());
  EXPECT_TRUE(cxtest::OpenViews("https://dms.example/qrn/two").empty());
  // The test's own reference keeps the closed frame alive, so closing it again is allowed and
  // answers S_FALSE.
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr), S_FALSE);
  frame->Release();
  second->Release();
}

// A requester of a window from another thread: it names the page, and the key where the window is
// recorded.
class Requester final : public IOleCommandTarget {
 public:
  // The object stands on the test's stack: Release counts down but doesn't delete, and the object
  // must outlive the container's use of it.
  explicit Requester(std::string page) : page_(std::move(page)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  // Plays both parts of a requester: NEW names the page in out itself, while OPEN and CLOSE write
  // the registry path through the by-reference VARIANT that Track passes. The container frees both
  // strings.
  HRESULT STDMETHODCALLTYPE Exec(const GUID*, DWORD command, DWORD, VARIANT*, VARIANT* out) override {
    if (out == nullptr) return E_INVALIDARG;
    if (command == OLECMDID_NEW) {
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocString(QivGuiBase::WideStr(AnsiStr(page_.c_str())).GetStr());
      return S_OK;
    }
    if ((command == OLECMDID_OPEN || command == OLECMDID_CLOSE) && out->vt == (VT_BYREF | VT_VARIANT)) {
      ++tracked;
      out->pvarVal->vt = VT_BSTR;
      out->pvarVal->bstrVal = SysAllocString(u"HKEY_CURRENT_USER\\Software\\QivTest\\window");
      return S_OK;
    }
    return E_NOTIMPL;
  }
  ULONG refs = 1;
  // Counts the OPEN and CLOSE questions together, so a window that was opened and closed brings it
  // to 2.
  int tracked = 0;

 private:
  std::string page_;
};

TEST_F(ContainerTest, AQueuedRequestOpensItsWindowOnTheMainThreadAndIsRecorded) {
  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\window"));
  // Values left by an earlier run would pass for this window's record, so the key is emptied
  // first.
  key.RemoveKey();
  ASSERT_TRUE(key.CreateKey());
  IOleCommandTarget* container = MakeContainer();
  WaitForEnvironment(1);
  Requester requester("https://dms.example/qrn/queued");
  VARIANT asked;
  VariantInit(&asked);
  asked.vt = VT_UNKNOWN;
  asked.punkVal = &requester;
  HRESULT queued = E_FAIL;
  // The join makes queued readable without a lock and means that the request is in the queue, and
  // its message posted, before the loop below looks for it.
  std::thread([&] { queued = container->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, &asked, nullptr); }).join();
  EXPECT_EQ(queued, S_OK);
  // The main window is told with 1061; its handler opens what waits.
  MSG msg{};
  // The message is taken out of the queue, not dispatched, so the test itself sends the NEW
  // without arguments that opens what waits.
  while (PeekMessageW(&msg, main_, CX::kMsgOpenQueuedWindows, CX::kMsgOpenQueuedWindows, PM_REMOVE) == 0) {
    MSG other;
    if (GetMessageW(&other, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&other);
  }
  // msg starts zeroed, so this fails if the loop was left without finding the message.
  EXPECT_EQ(msg.message, static_cast<UINT>(CX::kMsgOpenQueuedWindows));
  // Read before the command, so that a completion arriving during the command is counted as well.
  const size_t before = ControllerCompletions();
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_OK);
  cxtest::PumpUntil([&] { return ControllerCompletions() > before; });
  EXPECT_EQ(cxtest::OpenViews("https://dms.example/qrn/queued").size(), 1u);
  // Just OPEN has been asked so far. The values below are then this process's id and a window
  // handle that isn't null.
  EXPECT_EQ(requester.tracked, 1);
  EXPECT_EQ(key.Read(AnsiStr(""), AnsiStr("[pid]"), 0ull, false), static_cast<unsigned long long>(GetCurrentProcessId()));
  EXPECT_NE(key.Read(AnsiStr(""), AnsiStr("[win]"), 0ull, false), 0ull);
  // Nothing waits any more.
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
  // Its close forgets the record again.
  EXPECT_EQ(container->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr), S_OK);
  // The second question is the CLOSE that Unload sends through the item before deleting it, and
  // its answer leads to the key whose two values are then gone.
  EXPECT_EQ(requester.tracked, 2);
  EXPECT_FALSE(key.IsValueName(AnsiStr(""), AnsiStr("[pid]")));
  EXPECT_FALSE(key.IsValueName(AnsiStr(""), AnsiStr("[win]")));
  key.RemoveKey();
}

// The user context's start-up makes the container and hands it over; its users then reach it.
class ContextContainerTest : public cxtest::HostFixture {
 protected:
  // The base set-up comes first because the context needs its main window.
  void SetUp() override {
    cxtest::HostFixture::SetUp();
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
  }
  void TearDown() override {
    if (cx_ != nullptr) {
      // The host is null if a test stopped before the container was made. Otherwise the windows
      // are closed and the environment dropped while the context still holds the container; only
      // then are the pointer and the context let go.
      if (IOleCommandTarget* host = cx_->GetWebViewHost()) {
        host->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
        host->Exec(nullptr, OLECMDID_DELETE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
      }
      cx_->SetWebViewHost(nullptr);
      cx_->Release();
    }
    cxtest::HostFixture::TearDown();
  }
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(ContextContainerTest, TheStartUpsContainerOpensTheContextsWindowsAndClosesThem) {
  // Asked before the start-up has run, to set apart having no container, which gives false, from
  // having an empty queue, which gives true further down.
  EXPECT_FALSE(cx_->OpenQueuedWindows());  // no container yet
  CX::SetStartupPeers(nullptr);
  const std::string vapp = cxtest::WindowsPath(cxtest::HostFolder("cx/vapp"));
  ASSERT_TRUE(CX::GetStartupPeers().CreateContainer(*cx_, QivGuiBase::Directory(AnsiStr(vapp.c_str()))));
  ASSERT_NE(cx_->GetWebViewHost(), nullptr);
  EXPECT_EQ(CountTraced("[CX][WAIT] Container"), 0u);
  WaitForEnvironment(1);
  EXPECT_EQ(CountTraced("Virgin Web View data |" + vapp + "|"), 1u);
  // Nothing queued: the queue's command answers S_FALSE, which is no failure.
  EXPECT_TRUE(cx_->OpenQueuedWindows());

  // The web application's window: the container's frame shows the page of the window's key with the
  // context's cookies, the host being the context.
  const Registry app(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\apps\\one"));
  app.RemoveKey();
  // The page address comes from this value: ExecAppCommand gets the key's path, not the address.
  ASSERT_TRUE(app.Write(AnsiStr("url"), AnsiStr("https://dms.example/qrn/app?x=1")));
  const size_t before = ControllerCompletions();
  EXPECT_EQ(cx_->ExecAppCommand(app.GetPath(), AnsiStr("QRN=token-value"), nullptr, false), S_OK);
  cxtest::PumpUntil([&] { return ControllerCompletions() > before; });
  const std::vector<WV::ViewInfo> views = cxtest::OpenViews("https://dms.example/qrn/app?x=1");
  ASSERT_EQ(views.size(), 1u);
  // The cookies are looked up through the data folder of the view itself, so the check covers the
  // store that this page uses.
  const std::vector<WV::CookieInfo> cookies = WV::Cookies(views[0].dataFolder, "https://dms.example/qrn/");
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0].name, "QRN");
  EXPECT_EQ(CountTraced("|VAPP|   web view|site model present|"), 1u);

  // The logout's and exit's CLOSE through the sync commands' peer closes it.
  CX::ISyncCommandPeers peers;
  EXPECT_EQ(peers.ContainerExec(*cx_, OLECMDID_CLOSE), S_OK);
  EXPECT_TRUE(cxtest::OpenViews("https://dms.example/qrn/app?x=1").empty());
  // The first CLOSE emptied the list, so the second finds no frame and keeps the S_FALSE it
  // started with.
  EXPECT_EQ(peers.ContainerExec(*cx_, OLECMDID_CLOSE), S_FALSE);
  app.RemoveKey();
}

}  // namespace
