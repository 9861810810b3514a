/*
 * Drives a ShellAddIn subclass against a fake browser site that counts its references and lists
 * the services proffered to it and the sinks connected to it. The first tests follow siting:
 * keeping, proffering, replacing and withdrawing, with the site's count back at 1 at the end. The
 * later ones fire browser events and check what the handler hears before and after disconnecting.
 * The objects are created with new and go by Release, since they delete themselves at a count of
 * zero.
 */
#include "qiv/etc/tp/source/tpshell/shellsite.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/path.h"
#include "platform/testing/browsersite.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using QivGuiBase::AnsiStr;

// {5B1D3C40-9E2A-4F61-8C7B-1A2B3C4D5E6F}
constexpr GUID kOwnService = {0x5B1D3C40u, 0x9E2Au, 0x4F61u, {0x8C, 0x7B, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}};
// Differs from kOwnService in a single bit of the first field, 0x5B1D3C41 against 0x5B1D3C40.
constexpr GUID kOtherService = {0x5B1D3C41u, 0x9E2Au, 0x4F61u, {0x8C, 0x7B, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}};

// Puts both kinds of event into one list, so a comparison also checks their order, and makes the
// protected connect calls public.
class Watcher final : public QivTP::ShellAddIn {
 public:
  Watcher() : ShellAddIn(kOwnService) {}
  void LocationChanged(const AnsiStr& path) override { heard.push_back(std::string("location ") + path.GetStr()); }
  void WindowClosed() override { heard.push_back("closed"); }
  using ShellAddIn::ConnectEvents;
  using ShellAddIn::DisconnectEvents;
  std::vector<std::string> heard;
};

// The path as the library spells it. A result of 0 is a failure and one of 1024 or more means the
// buffer was too small; both give the host path back unchanged.
std::string WindowsPath(const std::string& host) {
  char16_t buffer[1024];
  const QivGuiBase::WideStr wide(AnsiStr(host.c_str()));
  const DWORD n = GetFullPathNameW(wide.GetStr(), 1024, buffer, nullptr);
  return n > 0 && n < 1024 ? std::string(AnsiStr(QivGuiBase::WideStr(buffer)).GetStr()) : host;
}

TEST(ShellSitedService, ASiteWithoutProfferIsKeptAndTheOwnServiceStillAnswers) {
  QivTest::BrowserSite site(false);
  auto* service = new Watcher;
  // Starts non-null so that the null written on failure can be seen.
  void* got = reinterpret_cast<void*>(1);
  EXPECT_EQ(service->GetSite(IID_IUnknown, &got), E_UNEXPECTED);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(service->GetSite(IID_IUnknown, nullptr), E_POINTER);

  EXPECT_EQ(service->SetSite(static_cast<IServiceProvider*>(&site)), S_OK);
  EXPECT_FALSE(service->IsProffered());
  ASSERT_EQ(service->GetSite(IID_IServiceProvider, &got), S_OK);
  EXPECT_EQ(got, static_cast<IServiceProvider*>(&site));
  // GetSite handed out a reference of its own; without this the count of 1 below would not be
  // reached.
  static_cast<IUnknown*>(got)->Release();
  EXPECT_EQ(service->GetSite(IID_IStream, &got), E_NOINTERFACE);
  EXPECT_EQ(got, nullptr);

  void* own = nullptr;
  ASSERT_EQ(service->QueryService(kOwnService, IID_IOleCommandTarget, &own), S_OK);
  static_cast<IUnknown*>(own)->Release();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(service->QueryService(kOtherService, IID_IUnknown, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(service->QueryService(kOtherService, IID_IUnknown, nullptr), E_POINTER);

  EXPECT_EQ(service->SetSite(nullptr), S_OK);
  // Only the count the site began with is left: the service returned what it took, also while
  // looking in vain for a proffer service.
  EXPECT_EQ(site.refs, 1u);
  service->Release();
}

TEST(ShellSitedService, AProfferingSiteFindsTheObjectUntilTheSiteIsTakenAway) {
  QivTest::BrowserSite site(true);
  auto* service = new Watcher;
  ASSERT_EQ(service->SetSite(static_cast<IServiceProvider*>(&site)), S_OK);
  EXPECT_TRUE(service->IsProffered());
  ASSERT_EQ(site.proffered.size(), 1u);
  void* found = nullptr;
  ASSERT_EQ(site.QueryService(kOwnService, IID_IObjectWithSite, &found), S_OK);
  // The host's lookup comes back through the service's own QueryService and QueryInterface, hence
  // the exact base pointer.
  EXPECT_EQ(found, static_cast<IObjectWithSite*>(service));
  static_cast<IUnknown*>(found)->Release();
  // Siting again withdraws the first proffer before the second.
  ASSERT_EQ(service->SetSite(static_cast<IServiceProvider*>(&site)), S_OK);
  // Still one entry, not two, although the same site was set twice.
  EXPECT_EQ(site.proffered.size(), 1u);
  EXPECT_EQ(service->SetSite(nullptr), S_OK);
  EXPECT_TRUE(site.proffered.empty());
  EXPECT_FALSE(service->IsProffered());
  EXPECT_EQ(site.refs, 1u);
  void* got = nullptr;
  EXPECT_EQ(service->GetSite(IID_IUnknown, &got), E_UNEXPECTED);
  service->Release();
}

TEST(ShellSitedService, InterfacesAndCommandsAnswerAsTheirTablesSay) {
  auto* service = new Watcher;
  const IID ids[] = {IID_IUnknown, IID_IObjectWithSite, IID_IServiceProvider, IID_IOleCommandTarget};
  for (const IID& id : ids) {
    void* object = nullptr;
    ASSERT_EQ(service->QueryInterface(id, &object), S_OK);
    static_cast<IUnknown*>(object)->Release();
  }
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(service->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // Each command starts with some flag set and the text length with 9, so the zeros below must
  // have been written.
  OLECMD commands[3] = {{1, OLECMDF_SUPPORTED}, {2, OLECMDF_ENABLED}, {3, OLECMDF_SUPPORTED | OLECMDF_ENABLED}};
  OLECMDTEXT text{};
  text.cwActual = 9;
  EXPECT_EQ(service->QueryStatus(nullptr, 3, commands, &text), S_OK);
  for (const OLECMD& command : commands) EXPECT_EQ(command.cmdf, 0u) << command.cmdID;
  EXPECT_EQ(text.cwActual, 0u);
  EXPECT_EQ(service->Exec(nullptr, 1, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
  // Zero shows that each successful query added exactly one reference and the refused one added
  // none.
  EXPECT_EQ(service->Release(), 0u);
}

TEST(ShellAddIn, NavigationReachesTheHandlerInLongFormAndNothingAfterDisconnecting) {
  char pattern[] = "/tmp/qiv_shellsite_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  std::filesystem::create_directories(base + "/Quarterly Reports");
  const std::string folder = WindowsPath(base + "/Quarterly Reports");
  // The folder's last part is swapped for a short 8.3 name, which is then registered as an alias
  // of the long path.
  const std::string shortFolder = folder.substr(0, folder.rfind('\\')) + "\\QUARTE~1";
  QivPlat::SetShortPathAlias(QivGuiBase::WideStr(AnsiStr(folder.c_str())).GetStr(),
                             QivGuiBase::WideStr(AnsiStr(shortFolder.c_str())).GetStr());

  QivTest::BrowserSite browser(false);
  auto* watcher = new Watcher;
  ASSERT_EQ(watcher->ConnectEvents(static_cast<IConnectionPointContainer*>(&browser)), S_OK);
  ASSERT_EQ(browser.sinks.size(), 1u);
  const QivGuiBase::WideStr shortWide(AnsiStr(shortFolder.c_str()));
  browser.Fire(DISPID_NAVIGATECOMPLETE2, std::u16string(shortWide.GetStr()));
  // An id that is neither NavigateComplete2 nor OnQuit passes through the sink without a call to
  // the handler.
  browser.Fire(100);
  browser.Fire(DISPID_ONQUIT);
  // The event carried the short path, yet the handler hears the long one.
  EXPECT_EQ(watcher->heard, (std::vector<std::string>{"location " + folder, "closed"}));

  EXPECT_EQ(watcher->DisconnectEvents(), S_OK);
  EXPECT_TRUE(browser.sinks.empty());
  browser.Fire(DISPID_ONQUIT);
  EXPECT_EQ(watcher->heard.size(), 2u);
  // Disconnecting gives up the sink for good, so the same object cannot be connected a second
  // time.
  EXPECT_EQ(watcher->ConnectEvents(static_cast<IConnectionPointContainer*>(&browser)), E_OUTOFMEMORY);
  EXPECT_EQ(watcher->DisconnectEvents(), E_OUTOFMEMORY);
  watcher->Release();
  // The connection's references to the browser have been returned as well.
  EXPECT_EQ(browser.refs, 1u);

  QivPlat::SetShortPathAlias(nullptr, nullptr);
  std::filesystem::remove_all(base);
}

TEST(ShellAddIn, AnUnconnectedAddInDisconnectsWithSFalse) {
  auto* watcher = new Watcher;
  // The sink exists but was never connected, so the S_FALSE comes from its connection. The
  // destructor then finds no sink and passes over the second disconnect.
  EXPECT_EQ(watcher->DisconnectEvents(), S_FALSE);
  watcher->Release();
}

}  // namespace
