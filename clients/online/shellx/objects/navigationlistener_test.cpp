// The navigation listener sited in a stand-in browser window, with the client UI process played by
// tools/qivpeer: what a completed navigation sends, and that nothing else does.
#include "clients/online/shellx/objects/navigationlistener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/online/shellx/counts/lockcounts.h"
#include "platform/testing/browsersite.h"
#include "platform/testing/peerprocess.h"
#include "platform/testing/privatehome.h"

using namespace SxExt;
using QivGuiBase::AnsiStr;

namespace {

// Windows of the process's own: the test programs run in parallel.
const bool g_privateNavigationPlaces = (plattest::PrivatePlaces(), true);

plattest::PeerProcess* StartUIProcess() {
  const AnsiStr cls = KroBase::GetUIClassName();
  return new plattest::PeerProcess(QIVPEER_TOOL, {std::string(cls.GetStr(), cls.GetLen()) + "=any title"});
}

IObjectWithSite* SiteOf(NavigationListener* listener) {
  void* object = nullptr;
  EXPECT_EQ(listener->QueryInterface(IID_IObjectWithSite, &object), S_OK);
  return static_cast<IObjectWithSite*>(object);
}

// A site that gives no browser object.
class NoBrowserSite final : public IUnknown {
 public:
  explicit NoBrowserSite(HRESULT answer) : answer_(answer) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return answer_;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  ULONG refs = 1;

 private:
  HRESULT answer_;
};

}  // namespace

TEST(NavigationHook, ACompletedNavigationSendsItsCanonicalPathAndNothingElseSends) {
  std::unique_ptr<plattest::PeerProcess> ui(StartUIProcess());
  ASSERT_TRUE(ui->ready());
  QivTest::BrowserSite browser(false);
  auto* listener = new NavigationListener();
  IObjectWithSite* site = SiteOf(listener);
  ASSERT_EQ(site->SetSite(static_cast<IServiceProvider*>(&browser)), S_OK);
  ASSERT_EQ(browser.sinks.size(), 1u);
  browser.Fire(DISPID_ONQUIT);
  // The trailing separator and the letter case of the drive are the path's, not the canonical form's.
  browser.Fire(DISPID_NAVIGATECOMPLETE2, u"C:\\Roots\\Ann\\Docs\\");
  browser.Fire(DISPID_NAVIGATECOMPLETE2, u"C:\\Roots\\Ann");
  const AnsiStr first = listener->LastLocation();
  EXPECT_EQ(std::string(first.GetStr(), first.GetLen()), "C:\\Roots\\Ann");
  // A null site disconnects: later events reach no listener.
  ASSERT_EQ(site->SetSite(nullptr), S_OK);
  EXPECT_TRUE(browser.sinks.empty());
  browser.Fire(DISPID_NAVIGATECOMPLETE2, u"C:\\Roots\\Bob");
  site->Release();
  listener->Release();
  EXPECT_EQ(LockValue(kLockNavigation), 0);
  EXPECT_EQ(browser.refs, 1u);
  const std::vector<std::string> notes = ui->Quit();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].rfind("copydata 0 3001 ", 0), 0u) << notes[0];
  EXPECT_NE(notes[0].find(" 0:C:\\Roots\\Ann\\Docs"), std::string::npos) << notes[0];
  EXPECT_EQ(notes[1], "copydata 0 3001 15 0:C:\\Roots\\Ann zero");
}

TEST(NavigationHook, WithoutAUIProcessWindowTheNavigationIsOnlyRemembered) {
  QivTest::BrowserSite browser(false);
  auto* listener = new NavigationListener();
  IObjectWithSite* site = SiteOf(listener);
  ASSERT_EQ(site->SetSite(static_cast<IServiceProvider*>(&browser)), S_OK);
  browser.Fire(DISPID_NAVIGATECOMPLETE2, u"C:\\Roots\\Ann");
  EXPECT_EQ(std::string(listener->LastLocation().GetStr()), "C:\\Roots\\Ann");
  EXPECT_EQ(site->SetSite(nullptr), S_OK);
  site->Release();
  listener->Release();
}

TEST(NavigationHook, ASiteWithoutABrowserObjectIsRefusedAndTheSiteStillKept) {
  const struct {
    HRESULT answer;
    HRESULT expected;
  } cases[] = {{E_NOINTERFACE, E_NOINTERFACE}, {S_OK, OLE_E_BLANK}};
  for (const auto& c : cases) {
    NoBrowserSite plain(c.answer);
    auto* listener = new NavigationListener();
    IObjectWithSite* site = SiteOf(listener);
    EXPECT_EQ(site->SetSite(&plain), c.expected);
    void* out = nullptr;
    EXPECT_EQ(site->GetSite(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(&plain));
    static_cast<IUnknown*>(out)->Release();
    site->Release();
    listener->Release();
    EXPECT_EQ(plain.refs, 1u);
  }
}

TEST(NavigationHook, AnswersItsInterfacesFromTheirParts) {
  auto* listener = new NavigationListener();
  const struct {
    const IID* iid;
    bool served;
  } cases[] = {{&IID_IUnknown, true},          {&IID_IClassFactory, true},          {&IID_IObjectWithSite, true},
               {&IID_IDispatch, true},         {&DIID_DWebBrowserEvents2, true},    {&DIID_DWebBrowserEvents, true},
               {&IID_IServiceProvider, false}, {&IID_IConnectionPointContainer, false}};
  for (const auto& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(listener->QueryInterface(*c.iid, &object), c.served ? S_OK : E_NOINTERFACE);
    if (!c.served) {
      EXPECT_EQ(object, nullptr);
    }
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  }
  void* unknown = nullptr;
  void* factory = nullptr;
  ASSERT_EQ(listener->QueryInterface(IID_IUnknown, &unknown), S_OK);
  ASSERT_EQ(listener->QueryInterface(IID_IClassFactory, &factory), S_OK);
  EXPECT_EQ(unknown, factory);
  static_cast<IUnknown*>(unknown)->Release();
  static_cast<IUnknown*>(factory)->Release();
  // The browser's members other than the two events are the base's: property calls are refused.
  DISPPARAMS none{};
  EXPECT_EQ(static_cast<IDispatch*>(listener)->Invoke(7, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(LockValue(kLockNavigation), 1);
  listener->Release();
  EXPECT_EQ(LockValue(kLockNavigation), 0);
}
