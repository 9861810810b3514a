// The main add-in and its hot switch registered for the user and loaded by their classes into the
// stand-in Word: a document of another context makes the main add-in record that context and ask
// the hot switch, whose reload turns it off and on through Word's add-in collection, so that Word
// makes a new object in the recorded context; clicks in Word's windows show one task pane per window,
// which the end of the user context and an external switch delete.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/office/calls/configreaders.h"
#include "clients/office/extension/hotswitch.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/extension/sinkclasses.h"
#include "clients/office/ribbon/taskpanes.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "clients/office/seams/later.h"
#include "clients/office/server/module.h"
#include "plat/addin.h"
#include "plat/desktop.h"
#include "plat/picture.h"
#include "plat/office.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;
using QivPlat::Office::AutomationCall;
using QivPlat::Office::Host;

namespace {

const bool g_inWordPlaces = (plattest::PrivatePlaces(), true);

const char16_t kIwMainAddIn[] = u"{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}";
const char16_t kIwHotSwitch[] = u"{F3C88CA7-1535-4BDC-9662-B97C162A01D6}";

std::mutex g_iwLock;
std::vector<std::string> g_iwLines;

bool IwRecord(const char* line) {
  std::lock_guard<std::mutex> hold(g_iwLock);
  g_iwLines.push_back(line);
  return true;
}

size_t IwTraced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_iwLock);
  size_t n = 0;
  for (const std::string& l : g_iwLines)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

std::string IwText(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

void IwStoreUser(const char* href, const char* user) {
  QivGuiBase::Registry userKey = KroBase::GetCXRegistry(AnsiStr(href), AnsiStr(user));
  QivGuiBase::Registry domainKey = userKey;
  domainKey.Reduce();
  ASSERT_TRUE(domainKey.Write(AnsiStr::GetEmpty(), AnsiStr("DomainHref"), AnsiStr(href)));
  ASSERT_TRUE(userKey.Write(AnsiStr::GetEmpty(), AnsiStr("UserId"), AnsiStr(user)));
}

std::string IwRecorded(const char* role) {
  return IwText(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName())
                    .Read(AnsiStr::GetEmpty(), AnsiStr(role), AnsiStr()));
}

// The pane window a "parent" text names: the task-pane host control's window, or null.
HWND IwPaneWindow(const std::string& parent) {
  if (parent.empty() || parent.find_first_not_of("0123456789") != std::string::npos) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(parent)));
}

bool IwIsPane(HWND window) {
  char16_t name[64] = {};
  return window != nullptr && GetClassNameW(window, name, 64) > 0 && std::u16string(name) == u"QuendrixPaneKT23";
}

// What the test sees of the add-in objects Word makes: their contexts and windows as they enter,
// the one entered last, and the host's active document (a local file, or none).
class IwLater final : public Later {
 public:
  struct Entered {
    std::string domain;
    std::string user;
    HWND window;
  };
  std::vector<Entered> entered;
  OfficeExtension* current = nullptr;
  std::string activeFile;
  // Word's own active document in place of activeFile.
  bool fromWord = false;

  bool ActiveDocumentOf(OfficeExtension& addIn, AnsiStr& file, AnsiStr& name, AnsiStr& extension) override {
    if (fromWord) return Later::ActiveDocumentOf(addIn, file, name, extension);
    name = AnsiStr();
    if (activeFile.empty()) return false;
    file = AnsiStr(activeFile.c_str());
    extension = AnsiStr(".docx");
    return true;
  }
  bool StartImageLoader(OfficeExtension& addIn) override {
    entered.push_back({IwText(addIn.GetToplevel().GetDomainHref()), IwText(addIn.GetToplevel().GetUserId()),
                       addIn.GetWindow()});
    current = &addIn;
    return true;
  }
  void StopImageLoader(OfficeExtension& addIn) override {
    if (current == &addIn) current = nullptr;
  }
  void InvalidateRibbon(OfficeExtension&, const char*) override {}
  // The module operations' lock and the abilities they recompute.
  uint32_t locks = 0;
  int abilityUpdates = 0;
  int selectionUpdates = 0;
  int injectedSwitches = 0;
  uint32_t ModuleLockCount(OfficeExtension&) override { return locks; }
  void UpdateModuleAbilities(OfficeExtension&) override { ++abilityUpdates; }
  void UpdateModuleSelectionState(OfficeExtension&) override { ++selectionUpdates; }
  void InjectDocumentSwitch(OfficeExtension&) override { ++injectedSwitches; }
};

// A late-bound call on the hosts' thread; a put's value is the one argument.
IDispatch* IwObjectOf(IDispatch* object, DISPID id, WORD flags) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  if (FAILED(object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &none, &result, nullptr, nullptr)) ||
      result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  return result.pdispVal;
}

HWND IwHandleOf(IDispatch* window) {
  IOleWindow* ole = nullptr;
  HWND handle = nullptr;
  if (window != nullptr && SUCCEEDED(window->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole)))) {
    ole->GetWindow(&handle);
    ole->Release();
  }
  return handle;
}

class InWord : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> hold(g_iwLock);
      g_iwLines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(&IwRecord);
    SetLater(&later_);
    ASSERT_EQ(DllInstall(TRUE, u"user"), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IwStoreUser("https://home.example/", "jdoe");
    IwStoreUser("https://other.example/", "ann");
    ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainTopLevel, AnsiStr("https://home.example/"), AnsiStr("jdoe")));
    char pattern[] = "/tmp/qiv-inword-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
  }
  void TearDown() override {
    for (auto* harness : {&hotSwitch_, &main_}) {
      if (*harness != nullptr) (*harness)->Disconnect(ext_dm_UserClosed);
      harness->reset();
    }
    hosts_.reset();
    CoUninitialize();
    SetLater(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
    std::filesystem::remove_all(folder_);
  }
  std::unique_ptr<QivPlat::Office::AddInHarness> Load(const char16_t* addIn, Host host = Host::Word) {
    std::string error;
    auto harness = QivPlat::Office::AddInHarness::Load(*hosts_, host, addIn, error);
    EXPECT_NE(harness, nullptr) << error;
    return harness;
  }
  // Word loads both add-ins as it starts.
  void StartWord(bool withHotSwitch) {
    main_ = Load(kIwMainAddIn);
    ASSERT_NE(main_, nullptr);
    ASSERT_EQ(main_->Connect(ext_cm_Startup), S_OK);
    if (withHotSwitch) {
      hotSwitch_ = Load(kIwHotSwitch);
      ASSERT_NE(hotSwitch_, nullptr);
      ASSERT_EQ(hotSwitch_->Connect(ext_cm_Startup), S_OK);
      ASSERT_EQ(hotSwitch_->StartupComplete(), S_OK);
    }
    ASSERT_EQ(main_->StartupComplete(), S_OK);
  }
  // The active document is a local copy of an object of the other context.
  void OpenDocumentOfTheOtherContext() {
    later_.activeFile = folder_ + "/other.docx";
    std::ofstream(later_.activeFile) << "x";
    QivGuiBase::Registry object = KroBase::GetCXRegistry(AnsiStr("https://other.example/"), AnsiStr("ann"));
    object.Append("objs").Append("QOZ-1-1001-9-9");
    ASSERT_TRUE(object.Write(AnsiStr::GetEmpty(), AnsiStr("[viewedfile]"), AnsiStr(later_.activeFile.c_str())));
    ASSERT_TRUE(object.Write(AnsiStr::GetEmpty(), AnsiStr("wsid"), AnsiStr("QOZ.1.1001.9.9")));
  }
  // Posted messages reach the hosts' thread in posting order: each empty work item waits for every
  // message posted before it, and for what those posted in turn when given rounds enough. The hosts'
  // thread runs meanwhile: messages that must stand together in its queue are posted from there.
  void Settle(int rounds) {
    for (int i = 0; i < rounds; ++i) hosts_->Run([] {});
  }
  void PostToAddIns(UINT message, LPARAM value) {
    KroBase::RunAction(message, QivGuiBase::WideStr(KroBase::GetOXClassName()), value);
  }
  std::vector<std::string> ConnectPuts() const {
    std::vector<std::string> out;
    for (const AutomationCall& c : hosts_->Calls())
      if (c.object == "Office.COMAddIn" && c.dispid == 6 && (c.flags & DISPATCH_PROPERTYPUT) != 0)
        out.push_back(c.arguments.empty() ? "" : c.arguments.back());
    return out;
  }
  // Clicks a pane button in the window of a Word document, with Word's active window as the ribbon
  // context; the pane's "parent" text.
  std::string ClickIn(IDispatch* document) {
    std::string parent = "no add-in";
    hosts_->Run([&] {
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      document->Invoke(0x71, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
      IDispatch* application = hosts_->Application(Host::Word);
      IDispatch* window = IwObjectOf(application, 4, DISPATCH_PROPERTYGET);
      application->Release();
      if (later_.current != nullptr && window != nullptr) {
        AnsiStr text;
        later_.current->ShowTaskPane(AnsiStr("Bdroptargetpane"), window, text);
        parent = IwText(text);
      }
      if (window != nullptr) window->Release();
    });
    return parent;
  }
  // A new document in its own window, with a reference, and that window's handle.
  IDispatch* NewDocument(HWND& window) {
    IDispatch* document = nullptr;
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Word);
      IDispatch* documents = IwObjectOf(application, 0x6, DISPATCH_PROPERTYGET);
      application->Release();
      if (documents == nullptr) return;
      document = IwObjectOf(documents, 0xE, DISPATCH_METHOD);
      documents->Release();
      IDispatch* own = document != nullptr ? IwObjectOf(document, 0x2A, DISPATCH_PROPERTYGET) : nullptr;
      window = IwHandleOf(own);
      if (own != nullptr) own->Release();
    });
    return document;
  }
  // A local file opened in Word, with a reference.
  IDispatch* OpenInWord(const std::string& path) {
    IDispatch* document = nullptr;
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(Host::Word);
      IDispatch* documents = IwObjectOf(application, 0x6, DISPATCH_PROPERTYGET);
      application->Release();
      if (documents == nullptr) return;
      VARIANT argument;
      argument.vt = VT_BSTR;
      argument.bstrVal = SysAllocString(QivGuiBase::WideStr(path.c_str()).GetStr());
      DISPPARAMS one{&argument, nullptr, 1, 0};
      VARIANT result;
      VariantInit(&result);
      if (SUCCEEDED(documents->Invoke(0x13, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &one, &result, nullptr,
                                      nullptr)) &&
          result.vt == VT_DISPATCH) {
        document = result.pdispVal;
        result.vt = VT_EMPTY;
      }
      VariantClear(&result);
      VariantClear(&argument);
      documents->Release();
    });
    return document;
  }
  void ReleaseOnHosts(IDispatch* object) {
    hosts_->Run([object] { object->Release(); });
  }

  IwLater later_;
  std::string folder_;
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::unique_ptr<QivPlat::Office::AddInHarness> main_;
  std::unique_ptr<QivPlat::Office::AddInHarness> hotSwitch_;
};

TEST_F(InWord, ADocumentOfAnotherContextReloadsTheMainAddInInThatContextThroughTheHotSwitch) {
  StartWord(true);
  ASSERT_EQ(later_.entered.size(), 1u);
  EXPECT_EQ(later_.entered[0].domain, "https://home.example/");
  const HWND first = later_.entered[0].window;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FindWindowW(QivGuiBase::WideStr(KroBase::GetOXClassName()).GetStr(), nullptr), first)
      << "the end of the start-up made no second window";
  OpenDocumentOfTheOtherContext();

  // The desktop client's switch notice, twice before the hot switch runs: the first persist posts the
  // reload request, the second finds it pending. Both are posted from the hosts' thread, so that they
  // stand in its queue before the reload request does.
  hosts_->Run([this] {
    PostToAddIns(OfficeExtension::kToplevelSwitched, 0);
    PostToAddIns(OfficeExtension::kToplevelSwitched, 0);
  });
  Settle(2);
  EXPECT_EQ(IwTraced("|https://other.example/|ann|associated with active document|"), 2u);
  EXPECT_EQ(IwTraced("|leaving context, posted reload-request to hot switch add-in|"), 1u);
  EXPECT_EQ(IwTraced("| OX |<---WSCX---|leaving context pending|"), 1u);
  EXPECT_EQ(IwRecorded("toplevel"), "[other.example]\\ann");

  // Word's add-in collection turned the main add-in off, then on: a new object in the recorded context.
  EXPECT_EQ(ConnectPuts(), (std::vector<std::string>{"bool:false", "bool:true"}));
  bool found = false;
  for (const AutomationCall& c : hosts_->Calls())
    found = found || (c.object == "Office.COMAddIns" && c.dispid == 0 && c.flags == DISPATCH_METHOD &&
                      c.arguments == std::vector<std::string>{"text:" + IwText(KroBase::MakeProgId(".OxWord"))});
  EXPECT_TRUE(found) << "the collection's default member with the main add-in's ProgID";
  ASSERT_EQ(later_.entered.size(), 2u);
  EXPECT_EQ(later_.entered[1].domain, "https://other.example/");
  EXPECT_EQ(later_.entered[1].user, "ann");
  EXPECT_NE(later_.entered[1].window, nullptr);
  EXPECT_FALSE(IsWindow(first)) << "the old object took its window along";
  EXPECT_EQ(FindWindowW(QivGuiBase::WideStr(KroBase::GetOXClassName()).GetStr(), nullptr), later_.entered[1].window);
  EXPECT_EQ(IwTraced("|HS| failed"), 0u);

  // The new object works in the document's context: the same document makes no switch.
  PostToAddIns(OfficeExtension::kToplevelSwitched, 0);
  Settle(2);
  EXPECT_EQ(ConnectPuts().size(), 2u);

  // Two reload requests reconnect it twice.
  hosts_->Run([] {
    for (int i = 0; i < 2; ++i) PostMessageA(GetHotSwitchWindow(), HotSwitch::kReloadRequest, 0, 0);
  });
  Settle(1);
  EXPECT_EQ(ConnectPuts().size(), 6u);
  EXPECT_EQ(later_.entered.size(), 4u);
  EXPECT_EQ(later_.entered.back().user, "ann");

  // The host begins to shut down: both windows go.
  ASSERT_EQ(main_->BeginShutdown(), S_OK);
  ASSERT_EQ(hotSwitch_->BeginShutdown(), S_OK);
  EXPECT_EQ(FindWindowW(QivGuiBase::WideStr(KroBase::GetOXClassName()).GetStr(), nullptr), nullptr);
  EXPECT_EQ(FindWindowW(QivGuiBase::WideStr(KroBase::GetHotSwitchClassName()).GetStr(), nullptr), nullptr);
}

TEST_F(InWord, EachHostsHotSwitchReconnectsItsOwnMainAddInThroughItsCollection) {
  const struct {
    Host host;
    const char16_t* main;
    const char16_t* hotSwitch;
    const char* suffix;
    DISPID comAddIns;
  } cases[] = {
      {Host::Word, kIwMainAddIn, kIwHotSwitch, ".OxWord", 111},
      {Host::Excel, u"{0C416242-F70A-4838-B7EA-9D33CDD27EC8}", u"{5F06A35E-8914-4A4E-BE6D-7A169A02A15A}", ".OxExcel", 1796},
      {Host::PowerPoint, u"{4F82ED7D-CC5E-4959-B3E6-CB2A2A7F0962}", u"{7187A87B-F76D-4F25-9475-6DA44BFE9534}",
       ".OxPowerPoint", 2035},
      {Host::Visio, u"{1054B570-6E29-4000-872E-9F4A7079FC0F}", u"{379C5825-1613-4EDD-BC3A-10A92C457E31}", ".OxVisio",
       0x60020077},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    hosts_->ClearCalls();
    later_.entered.clear();
    main_ = Load(c.main, c.host);
    hotSwitch_ = Load(c.hotSwitch, c.host);
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(hotSwitch_, nullptr);
    ASSERT_EQ(main_->Connect(ext_cm_AfterStartup), S_OK);
    ASSERT_EQ(hotSwitch_->Connect(ext_cm_AfterStartup), S_OK);
    hosts_->Run([] { PostMessageA(GetHotSwitchWindow(), HotSwitch::kReloadRequest, 0, 0); });
    Settle(1);
    EXPECT_EQ(ConnectPuts(), (std::vector<std::string>{"bool:false", "bool:true"}));
    bool asked = false;
    for (const AutomationCall& call : hosts_->Calls())
      asked = asked || (call.dispid == c.comAddIns && call.object.find(".Application") != std::string::npos &&
                        call.hr == S_OK);
    EXPECT_TRUE(asked) << "the application's add-in collection of the host";
    ASSERT_EQ(later_.entered.size(), 2u);
    EXPECT_NE(later_.entered[1].window, nullptr);
    EXPECT_EQ(IwTraced("|HS| failed"), 0u);
    for (auto* harness : {&hotSwitch_, &main_}) {
      EXPECT_EQ((*harness)->Disconnect(ext_dm_UserClosed), S_OK);
      harness->reset();
    }
  }
}

TEST_F(InWord, WithoutAHotSwitchTheContextIsRecordedAndTheAddInStays) {
  StartWord(false);
  OpenDocumentOfTheOtherContext();
  PostToAddIns(OfficeExtension::kToplevelSwitched, 0);
  Settle(2);
  EXPECT_EQ(IwTraced("| OX | !! WSCX !!|no hot switch add-in present|"), 1u);
  EXPECT_EQ(IwRecorded("toplevel"), "[other.example]\\ann");
  EXPECT_TRUE(ConnectPuts().empty());
  EXPECT_EQ(later_.entered.size(), 1u);
}

TEST_F(InWord, AHotSwitchWhoseMainAddInWordDoesNotListTracesTheSuffixAndTheError) {
  hotSwitch_ = Load(kIwHotSwitch);
  ASSERT_NE(hotSwitch_, nullptr);
  ASSERT_EQ(hotSwitch_->Connect(ext_cm_AfterStartup), S_OK);
  hosts_->Run([] { PostMessageA(GetHotSwitchWindow(), HotSwitch::kReloadRequest, 0, 0); });
  Settle(1);
  EXPECT_EQ(IwTraced("|HS| failed |.OxWord|0x80070057|"), 1u);
  EXPECT_TRUE(ConnectPuts().empty());
}

TEST_F(InWord, ClicksShowOnePanePerWordWindowWhichTheEndOfTheUserContextDeletes) {
  StartWord(false);
  ASSERT_EQ(main_->OfferTaskPanes(), S_OK);
  HWND windows[2] = {};
  IDispatch* documents[2] = {NewDocument(windows[0]), NewDocument(windows[1])};
  ASSERT_NE(documents[0], nullptr);
  ASSERT_NE(documents[1], nullptr);
  ASSERT_NE(windows[0], windows[1]);

  // Each pane's host control is placed into its Word window and names its own pane window.
  const std::string first = ClickIn(documents[0]);
  EXPECT_EQ(ClickIn(documents[0]), first);
  EXPECT_EQ(hosts_->TaskPanes().size(), 1u) << "a second click in the same window";
  const std::string second = ClickIn(documents[1]);
  const HWND paneWindows[2] = {IwPaneWindow(first), IwPaneWindow(second)};
  std::vector<QivPlat::Office::TaskPaneRecord> panes = hosts_->TaskPanes();
  ASSERT_EQ(panes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(IwIsPane(paneWindows[i])) << i;
    EXPECT_EQ(GetParent(paneWindows[i]), windows[i]) << i;
  }
  const QivGuiBase::WideStr title(RegGetRicLabel(KroBase::WsContext(AnsiStr("https://home.example/"), AnsiStr("jdoe"))));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(panes[i].window, windows[i]) << i;
    EXPECT_EQ(panes[i].control, std::u16string(QivTP::GuidWideStr::Get(kPaneClassId).GetStr()));
    EXPECT_EQ(panes[i].title, std::u16string(title.GetStr()));
    EXPECT_TRUE(panes[i].visible);
    EXPECT_FALSE(panes[i].deleted);
  }

  // The desktop client's logout posts the end of the user context with its workspace number.
  PostToAddIns(OfficeExtension::kUserContextEnded, 3);
  Settle(1);
  for (const QivPlat::Office::TaskPaneRecord& pane : hosts_->TaskPanes()) EXPECT_TRUE(pane.deleted);
  // A deleted pane's control went, and its pane window with it.
  for (HWND pane : paneWindows) EXPECT_FALSE(IsWindow(pane));
  // A click afterwards makes a new pane.
  EXPECT_TRUE(IwIsPane(IwPaneWindow(ClickIn(documents[0]))));
  EXPECT_EQ(hosts_->TaskPanes().size(), 3u);
  for (IDispatch* document : documents) ReleaseOnHosts(document);
}

TEST_F(InWord, AnExternalSwitchDeletesThePanesAndAOneTokenTagKeepsThem) {
  StartWord(false);
  ASSERT_EQ(main_->OfferTaskPanes(), S_OK);
  HWND window = nullptr;
  IDispatch* document = NewDocument(window);
  ASSERT_NE(document, nullptr);
  EXPECT_TRUE(IwIsPane(IwPaneWindow(ClickIn(document))));
  IwStoreUser("https://b.example/", "bob");
  const struct {
    const char* tag;
    bool deleted;
    const char* external;
  } cases[] = {
      {"\"https://b.example/\"", false, ""},
      {"\"https://b.example/\" \"bob\"", true, "[b.example]\\bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    hosts_->Run([&] {
      if (later_.current != nullptr) later_.current->SwitchExternalContext(AnsiStr(c.tag));
    });
    Settle(2);
    const std::vector<QivPlat::Office::TaskPaneRecord> panes = hosts_->TaskPanes();
    ASSERT_EQ(panes.size(), 1u);
    EXPECT_EQ(panes[0].deleted, c.deleted);
    EXPECT_EQ(IwRecorded("external"), c.external);
  }
  ReleaseOnHosts(document);
}

TEST_F(InWord, TheActiveDocumentIsWordsOwnByItsFileElseByItsName) {
  StartWord(true);
  later_.fromWord = true;
  struct Seen {
    bool found = false;
    std::string file, name, extension;
  };
  const auto ask = [this] {
    Seen seen;
    hosts_->Run([&] {
      if (later_.current == nullptr) return;
      AnsiStr file("stale"), name, extension;
      seen.found = ActiveDocumentOfAddIn(*later_.current, file, name, extension);
      seen.file = IwText(file);
      seen.name = IwText(name);
      seen.extension = IwText(extension);
    });
    return seen;
  };
  EXPECT_FALSE(ask().found) << "Word without documents has no active one";

  HWND window = nullptr;
  IDispatch* untitled = NewDocument(window);
  ASSERT_NE(untitled, nullptr);
  Seen seen = ask();
  EXPECT_TRUE(seen.found);
  EXPECT_EQ(seen.file, "");
  EXPECT_NE(seen.name, "") << "a document without a file is known by its name";

  // A local copy of the other context's object, opened in Word: the switch notice finds it as
  // Word's active document, with no test stand-in for the lookup.
  const std::string path = folder_ + "/other.doc";
  std::ofstream(path) << "text\n";
  QivGuiBase::Registry object = KroBase::GetCXRegistry(AnsiStr("https://other.example/"), AnsiStr("ann"));
  object.Append("objs").Append("QOZ-1-1001-9-9");
  ASSERT_TRUE(object.Write(AnsiStr::GetEmpty(), AnsiStr("[viewedfile]"), AnsiStr(path.c_str())));
  ASSERT_TRUE(object.Write(AnsiStr::GetEmpty(), AnsiStr("wsid"), AnsiStr("QOZ.1.1001.9.9")));
  IDispatch* opened = OpenInWord(path);
  ASSERT_NE(opened, nullptr);
  seen = ask();
  EXPECT_TRUE(seen.found);
  // In the host's own form of the path; the context lookup below matches it with the entry.
  EXPECT_TRUE(seen.file.size() > 10 && seen.file.compare(seen.file.size() - 10, 10, "\\other.doc") == 0) << seen.file;
  EXPECT_EQ(seen.name, "");
  EXPECT_EQ(seen.extension, "doc");
  hosts_->Run([this] { PostToAddIns(OfficeExtension::kToplevelSwitched, 0); });
  Settle(2);
  EXPECT_EQ(IwTraced("|https://other.example/|ann|associated with active document|"), 1u);
  EXPECT_EQ(IwRecorded("toplevel"), "[other.example]\\ann");
  ReleaseOnHosts(opened);
  ReleaseOnHosts(untitled);
}

}  // namespace

namespace {

// Office's requests for the user interface reach the generator through the add-in object: the
// customUI document of Word's ribbon from the user context's ribbon data, and a dynamic menu's
// content when it opens.
TEST_F(InWord, WordsRibbonAndAMenuComeFromTheUserContextsRibbonData) {
  const QivGuiBase::Directory data =
      KroBase::GetCXDataDir("ribbon", AnsiStr("https://home.example/"), AnsiStr("jdoe"));
  const std::filesystem::path root = QivTest::HostPathOf(IwText(data.GetName()));
  const std::filesystem::path slot = root / "tpco" / "11" / "addto.TabHome" / "open.json";
  std::filesystem::create_directories(slot.parent_path());
  std::ofstream(slot, std::ios::binary)
      << "\xEF\xBB\xBF{\"result\": {\"title\": \"T\", \"label\": \"G\", \"controls\": [{\"type\": 21, \"visible\": true, "
         "\"enabled\": true, \"controls\": [{\"type\": 11, \"label\": \"Child & Co\"}]}]}}";
  StartWord(false);
  std::u16string xml;
  ASSERT_EQ(main_->CustomUI(u"Microsoft.Word.Document", xml), S_OK);
  const std::string text = IwText(AnsiStr(xml.c_str()));
  EXPECT_EQ(text.rfind("<customUI xmlns='http://schemas.microsoft.com/office/2009/07/customui' onLoad='OnLoad'>"
                       "<ribbon><tabs><tab idMso='TabHome'><group id='yTabHome.P0' ",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("<dynamicMenu getContent='GetContent' id='myTabHome.P0.1' "), std::string::npos) << text;
  EXPECT_NE(text.find("<backstage onShow='OnShow' onHide='OnHide'><tab idMso='TabRecent'>"), std::string::npos)
      << text;
  EXPECT_EQ(IwTraced("[OX][WAIT] RibbonImages::Book"), 1u);
  ASSERT_EQ(main_->LoadRibbon(u"OnLoad"), S_OK);
  hosts_->ClearCalls();
  VARIANT menu;
  VariantInit(&menu);
  ASSERT_EQ(main_->Callback(u"GetContent", {u"myTabHome.P0.1", u"", 0}, {}, &menu), S_OK);
  ASSERT_EQ(menu.vt, VT_BSTR);
  EXPECT_EQ(IwText(AnsiStr(menu.bstrVal)),
            "<menu xmlns='http://schemas.microsoft.com/office/2009/07/customui'><button onAction='OnAction' "
            "id='B0.myTabHome.P0.1' tag='&quot;&quot;&quot;&quot;&quot;0&quot;&quot;Child &amp; Co&quot;&quot;&quot;' "
            "enabled='false' label=\"Child &amp;&amp; Co\"/></menu>");
  VariantClear(&menu);
  std::vector<std::string> invalidated;
  for (const AutomationCall& c : hosts_->Calls())
    if (c.object == "Office.RibbonUI") invalidated.push_back(std::to_string(c.dispid) + " " + c.arguments.at(0));
  EXPECT_EQ(invalidated, std::vector<std::string>{"2 text:myTabHome.P0.1"}) << "asked again at the next opening";
  // A control the model does not know has no content.
  ASSERT_EQ(main_->Callback(u"GetContent", {u"myTabHome.P0.9", u"", 0}, {}, &menu), S_OK);
  EXPECT_TRUE(menu.vt != VT_BSTR || SysStringLen(menu.bstrVal) == 0);
  VariantClear(&menu);
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// Office's side of the ribbon: the getters of a generated document asked by the names it gives,
// which the add-in's dispatch turns into its identifiers, and the ribbon UI's record of what the
// add-in invalidated.
class RibbonCallbacks : public InWord {
 protected:
  // An answer as text: a string, "true"/"false", a number, or "-" for none.
  std::string Ask(const char16_t* getter, const std::u16string& id, const std::u16string& tag = u"") {
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = main_->Callback(getter, {id, tag, 0}, {}, &result);
    std::string out = "-";
    if (FAILED(hr)) out = "failed";
    else if (result.vt == VT_BSTR) out = IwText(AnsiStr(result.bstrVal));
    else if (result.vt == VT_BOOL) out = result.boolVal != VARIANT_FALSE ? "true" : "false";
    else if (result.vt == VT_I4) out = std::to_string(result.lVal);
    else if (result.vt == VT_UI4) out = std::to_string(result.ulVal);
    VariantClear(&result);
    return out;
  }
  HRESULT Act(const char16_t* callback, const std::u16string& id, const std::u16string& tag,
              std::vector<VARIANT> more = {}) {
    const HRESULT hr = main_->Callback(callback, {id, tag, 0}, more, nullptr);
    for (VARIANT& v : more) VariantClear(&v);
    return hr;
  }
  static VARIANT Text(const char* text) {
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(QivGuiBase::WideStr(text).GetStr());
    return v;
  }
  static VARIANT Flag(bool on) {
    VARIANT v;
    v.vt = VT_BOOL;
    v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
  }
  // The ribbon UI's calls since the last clear: "Invalidate" or "InvalidateControl <id>".
  std::vector<std::string> Invalidations() {
    std::vector<std::string> out;
    for (const AutomationCall& c : hosts_->Calls()) {
      if (c.object != "Office.RibbonUI") continue;
      if (c.dispid == 1) out.push_back("Invalidate");
      else if (c.dispid == 2 && !c.arguments.empty()) out.push_back("InvalidateControl " + c.arguments[0].substr(5));
    }
    hosts_->ClearCalls();
    return out;
  }
  OfficeExtension& AddIn() { return *later_.current; }
  void OnHosts(const std::function<void()>& work) { hosts_->Run(work); }
  // The open and save targets of the home context, for a local document.
  void ConfigureTargets(bool open, bool save) {
    QivGuiBase::Registry config = KroBase::GetCXRegistry(AnsiStr("https://home.example/"), AnsiStr("jdoe"));
    config.Append("config");
    for (const auto& [member, on, value] : {std::tuple{"open", open, "QOZ.1.1001.7.1"},
                                           std::tuple{"save", save, "QOZ.1.1001.7.2"}}) {
      const AnsiStr name = GetConfigSelectionPath(31, AnsiStr(member));
      ASSERT_TRUE(config.Write(AnsiStr::GetEmpty(), name, on ? AnsiStr(value) : AnsiStr()));
    }
    later_.activeFile = folder_ + "/local.docx";
    std::ofstream(later_.activeFile) << "x";
  }
};

TEST_F(RibbonCallbacks, InvalidationsWaitForTheRibbonCoalesceUntilTheNextGetterAndStopWhileModulesAreLocked) {
  StartWord(false);
  ASSERT_NE(later_.current, nullptr);
  hosts_->ClearCalls();
  OnHosts([this] {
    AddIn().InvalidateRibbon("document save");
    AddIn().InvalidateControl(AnsiStr("Bfields"));
  });
  EXPECT_EQ(Invalidations(), std::vector<std::string>{}) << "nothing before the ribbon loaded";
  EXPECT_FALSE(AddIn().IsRedrawPending());

  ASSERT_EQ(main_->LoadRibbon(u"OnLoad"), S_OK);
  hosts_->ClearCalls();
  OnHosts([this] {
    AddIn().InvalidateRibbon("document save");
    AddIn().InvalidateRibbon("document close");
  });
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"Invalidate"});
  EXPECT_EQ(IwTraced("|ui >>>>>>>>|invalidate after document save|"), 1u);
  EXPECT_EQ(IwTraced("|ui         |pending redraw after document close|"), 1u);
  EXPECT_EQ(Ask(u"GetVisible", u"Bfields"), "true");
  EXPECT_EQ(IwTraced("|ui <<<<<<<<|redrawing|"), 1u);
  EXPECT_FALSE(AddIn().IsRedrawPending()) << "the getter ends the wait";
  EXPECT_EQ(Ask(u"GetVisible", u"Bfields"), "true");
  EXPECT_EQ(IwTraced("|ui <<<<<<<<|redrawing|"), 1u) << "only once per invalidation";

  // A module operation runs: nothing reaches the ribbon and the abilities stay stale.
  later_.locks = 1;
  OnHosts([this] {
    AddIn().InvalidateRibbon("module touch");
    AddIn().SetAbilitiesStale(true);
  });
  EXPECT_EQ(Invalidations(), std::vector<std::string>{});
  EXPECT_EQ(IwTraced("|ui  modules|locked on module touch|suppressing ribbon invalidation|"), 1u);
  EXPECT_EQ(Ask(u"GetEnabled", u"Bfields"), "false") << "no fields target";
  EXPECT_EQ(IwTraced("|ui <<<<<<<<|redrawing, modules locked, sniffing postponed|"), 1u);
  EXPECT_TRUE(AddIn().AbilitiesStale());
  EXPECT_EQ(later_.abilityUpdates, 0);
  later_.locks = 0;
  EXPECT_EQ(Ask(u"GetEnabled", u"Bfields"), "false");
  EXPECT_FALSE(AddIn().AbilitiesStale());
  EXPECT_EQ(later_.abilityUpdates, 1);
  EXPECT_EQ(later_.selectionUpdates, 1);
  OnHosts([this] { AddIn().InvalidateRibbon("context switch"); });
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"Invalidate"}) << "the dropped one is not remembered";

  // A close left a switch pending: the next getter delivers it, once.
  OnHosts([this] { AddIn().SetDocumentSwitchPending(true); });
  EXPECT_EQ(Ask(u"GetLabel", u"Qnothing"), "");
  EXPECT_EQ(Ask(u"GetLabel", u"Qnothing"), "");
  EXPECT_EQ(later_.injectedSwitches, 1);
  EXPECT_EQ(IwTraced("|>>>>>>>>>>>|injecting document switch|"), 1u);
  EXPECT_EQ(IwTraced("|<<<<<<<<<<<|injected document switch|"), 1u);
}

// Every getter of the generated document is asked as Office asks after the File view opened; the
// answers follow the open and save targets and the name typed into the name box.
TEST_F(RibbonCallbacks, AModificationProblemRedrawsTheRibbonOnlyWhenTheListChanges) {
  StartWord(false);
  ASSERT_NE(later_.current, nullptr);
  ASSERT_EQ(main_->LoadRibbon(u"OnLoad"), S_OK);
  hosts_->ClearCalls();
  OnHosts([this] { AddIn().WordModificationProblems(AnsiStr("Word went away"), AnsiStr("Update - Letter")); });
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"Invalidate"});
  EXPECT_EQ(IwTraced("|ui >>>>>>>>|invalidate after problem update|"), 1u);
  ASSERT_EQ(AddIn().GetModificationProblems().size(), 1u);
  EXPECT_EQ(Ask(u"GetVisible", u"Bfields"), "true");
  // The same causes again: nothing to redraw.
  OnHosts([this] { AddIn().WordModificationProblems(AnsiStr("\"Word went away\""), AnsiStr("Update - Letter")); });
  EXPECT_EQ(Invalidations(), std::vector<std::string>{});
  // The operation succeeds the next time: its problem goes.
  OnHosts([this] { AddIn().WordModificationProblems(AnsiStr(), AnsiStr("Update - Letter")); });
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"Invalidate"});
  EXPECT_TRUE(AddIn().GetModificationProblems().empty());
}

TEST_F(RibbonCallbacks, OfficeAsksEveryGetterOfTheDocumentAndTheFileViewFollowsItsTargets) {
  const QivGuiBase::Directory data =
      KroBase::GetCXDataDir("ribbon", AnsiStr("https://home.example/"), AnsiStr("jdoe"));
  const std::filesystem::path root = QivTest::HostPathOf(IwText(data.GetName()));
  const std::filesystem::path slot = root / "tpco" / "11" / "addto.TabHome" / "open.json";
  std::filesystem::create_directories(slot.parent_path());
  std::ofstream(slot, std::ios::binary)
      << "\xEF\xBB\xBF{\"result\": {\"title\": \"T\", \"label\": \"G\", \"controls\": [{\"type\": 11, \"visible\": "
         "true, \"enabled\": false, \"label\": \"Open\", \"screentip\": \"Tip\"}]}}";
  ConfigureTargets(true, true);
  StartWord(false);
  std::u16string xml;
  ASSERT_EQ(main_->CustomUI(u"Microsoft.Word.Document", xml), S_OK);
  const std::string text = IwText(AnsiStr(xml.c_str()));
  ASSERT_EQ(main_->LoadRibbon(u"OnLoad"), S_OK);
  hosts_->ClearCalls();

  ASSERT_EQ(main_->Callback(u"OnShow", {u"", u"", 0}, {}, nullptr), S_OK);
  EXPECT_EQ(Invalidations(), (std::vector<std::string>{"InvalidateControl Esaveasname",
                                                       "InvalidateControl Ssaveaserror",
                                                       "InvalidateControl Bsavetobrowse"}));
  EXPECT_EQ(IwTraced("| >>>> backstage enter >>>>"), 1u);
  EXPECT_EQ(IwTraced("| <<<< backstage enter <<<<"), 1u);
  EXPECT_EQ(IwText(AddIn().GetOpenTarget()), "QOZ.1.1001.7.1") << "the File view re-evaluates the targets";

  // Office's side: each element's getters, by the names the document gives them.
  std::map<std::string, std::string> answers;
  for (size_t at = text.find(" id='"); at != std::string::npos; at = text.find(" id='", at + 1)) {
    const size_t open = text.rfind('<', at);
    const size_t close = text.find('>', at);
    const std::string element = text.substr(open, close - open);
    const std::string id = element.substr(element.find(" id='") + 5, element.find('\'', element.find(" id='") + 5) -
                                                                          element.find(" id='") - 5);
    for (size_t g = element.find("='Get"); g != std::string::npos; g = element.find("='Get", g + 1)) {
      const std::string getter = element.substr(g + 2, element.find('\'', g + 2) - g - 2);
      if (getter == "GetContent") continue;
      const std::u16string wideGetter(getter.begin(), getter.end());
      answers[id + " " + getter] = Ask(wideGetter.c_str(), std::u16string(id.begin(), id.end()));
    }
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"byTabHome.P0.1 GetLabel", "Open"},
      {"byTabHome.P0.1 GetScreentip", "Tip"},
      {"byTabHome.P0.1 GetSupertip", ""},
      {"byTabHome.P0.1 GetVisible", "true"},
      {"Topen GetVisible", "true"},
      {"Topen GetLabel", IwText(RegGetRicLabel(KroBase::WsContext(AnsiStr("https://home.example/"), AnsiStr("jdoe"))))},
      {"Gopen GetLabel", "Open a Document"},
      {"Gopen GetScreentip", "Browse to a location and select a document."},
      {"Sopenerror GetLabel", ""},
      {"Sopenerror GetVisible", "false"},
      {"Bopenbrowse GetLabel", "Browse for Document"},
      {"dG GetVisible", "false"},
      {"d0 GetVisible", "false"},
      {"d1 GetVisible", "false"},
      {"d1 GetLabel", "<recent document>"},
      {"Tsave GetVisible", "true"},
      {"Gsaveas GetLabel", "Save As"},
      {"Gsaveas GetScreentip", "Give your document a name."},
      {"Esaveasname GetLabel", "Name:"},
      {"Ssaveaserror GetVisible", "false"},
      {"Gsaveto GetLabel", "Save to"},
      {"Gsaveto GetScreentip", "Choose a location to save your document."},
      {"f1 GetVisible", "false"},
      {"f2 GetLabel", "<recent folder>"},
      {"Bsavetobrowse GetLabel", "Browse for Folder"},
  };
  for (const auto& [key, value] : expected) {
    ASSERT_TRUE(answers.count(key) != 0) << key << " is not asked for in " << text;
    EXPECT_EQ(answers[key], value) << key;
  }

  // The name box: a typed name enables the save button, which is asked again; clearing disables it.
  EXPECT_EQ(Act(u"OnChange", u"Esaveasname", u"", {Text("")}), S_OK);
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"InvalidateControl Bsavetobrowse"});
  EXPECT_EQ(Ask(u"GetEnabled", u"Bsavetobrowse"), "false");
  EXPECT_EQ(Act(u"OnChange", u"Esaveasname", u"", {Text("Report")}), S_OK);
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"InvalidateControl Bsavetobrowse"});
  EXPECT_EQ(Ask(u"GetEnabled", u"Bsavetobrowse"), "true");
  EXPECT_EQ(Ask(u"GetText", u"Esaveasname"), "Report");
  EXPECT_EQ(Act(u"OnChange", u"Esaveasname", u"", {Text("")}), S_OK);
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"InvalidateControl Bsavetobrowse"});
  EXPECT_EQ(Ask(u"GetEnabled", u"Bsavetobrowse"), "false");

  // A name without a save target enables nothing; without an open target either, the File view's
  // open entries and the Office menu hide.
  ConfigureTargets(true, false);
  ASSERT_EQ(main_->Callback(u"OnShow", {u"", u"", 0}, {}, nullptr), S_OK);
  EXPECT_EQ(Act(u"OnChange", u"Esaveasname", u"", {Text("Report")}), S_OK);
  EXPECT_EQ(Ask(u"GetEnabled", u"Bsavetobrowse"), "false");
  EXPECT_EQ(Ask(u"GetVisible", u"Tsave"), "false");
  EXPECT_EQ(Ask(u"GetVisible", u"Moffice"), "true") << "the open target alone shows the menu";
  ConfigureTargets(false, false);
  ASSERT_EQ(main_->Callback(u"OnShow", {u"", u"", 0}, {}, nullptr), S_OK);
  for (const char16_t* id : {u"Topen", u"Bopenbrowse", u"Moffice"}) EXPECT_EQ(Ask(u"GetVisible", id), "false");
  EXPECT_EQ(Ask(u"GetEnabled", u"Bopenbrowse"), "false");

  // Identifiers that resolve to nothing.
  EXPECT_EQ(Ask(u"GetVisible", u"byNowhere.P0.1"), "true");
  EXPECT_EQ(Ask(u"GetLabel", u"byNowhere.P0.1"), "byNowhere.P0.1");
  EXPECT_EQ(Ask(u"GetLabel", u"Qunknown"), "");
  EXPECT_EQ(Ask(u"GetVisible", u"Qunknown"), "true");

  ASSERT_EQ(main_->Callback(u"OnHide", {u"", u"", 0}, {}, nullptr), S_OK);
  EXPECT_EQ(IwTraced("| >>>> backstage leave >>>>"), 1u);
  EXPECT_EQ(IwTraced("| node/leaf count = "), 1u);
  EXPECT_EQ(IwTraced("| <<<< backstage leave <<<<"), 1u);
  std::filesystem::remove_all(root);
}

// A check box's state is the user context's: written through one add-in object, read by the next.
TEST_F(RibbonCallbacks, ACheckBoxStateWrittenByOneAddInObjectIsReadByTheNext) {
  StartWord(false);
  EXPECT_EQ(Ask(u"GetPressed", u"bcheck", u"QOZ.1.1001.4.4"), "false");
  EXPECT_EQ(Act(u"OnAction", u"bcheck", u"QOZ.1.1001.4.4", {Flag(true)}), S_OK);
  EXPECT_EQ(Ask(u"GetPressed", u"bcheck", u"QOZ.1.1001.4.4"), "true");
  // An empty tag is never pressed and ignores clicks.
  EXPECT_EQ(Act(u"OnAction", u"bcheck", u"", {Flag(true)}), S_OK);
  EXPECT_EQ(Ask(u"GetPressed", u"bcheck", u""), "false");
  ASSERT_EQ(main_->Disconnect(ext_dm_UserClosed), S_OK);
  main_ = Load(kIwMainAddIn);
  ASSERT_NE(main_, nullptr);
  ASSERT_EQ(main_->Connect(ext_cm_AfterStartup), S_OK);
  EXPECT_EQ(Ask(u"GetPressed", u"bcheck", u"QOZ.1.1001.4.4"), "true");
  EXPECT_EQ(Act(u"OnAction", u"bcheck", u"QOZ.1.1001.4.4", {Flag(false)}), S_OK);
  EXPECT_EQ(Ask(u"GetPressed", u"bcheck", u"QOZ.1.1001.4.4"), "false");
}

// The field navigation over the fields part of Word's document: each move refreshes the five
// navigation controls; a move with nothing to do refreshes nothing.
TEST_F(RibbonCallbacks, TheFieldNavigationMovesThroughTheRecordsAndRefreshesItsFiveControls) {
  StartWord(false);
  ASSERT_NE(later_.current, nullptr);
  const std::string path = folder_ + "/fields.docx";
  ASSERT_EQ(std::system(("/usr/bin/python3 -c 'import docx,sys; d=docx.Document(); d.add_paragraph(\"Fields\"); "
                         "d.save(sys.argv[1])' " + path).c_str()),
            0);
  IDispatch* document = OpenInWord(path);
  ASSERT_NE(document, nullptr);
  const std::string part = std::string("<f:fields xmlns:f=\"") + QivTP::kFieldsNamespace + "\" version=\"7\">" +
                           "<f:record><f:field ref=\"g\" text=\"all\"/></f:record>"
                           "<f:record inx=\"7\"><f:field ref=\"a\" text=\"seven\"/></f:record>"
                           "<f:record inx=\"9\"><f:field ref=\"a\" text=\"nine\"/></f:record>"
                           "<f:record inx=\"12\"><f:field ref=\"a\" text=\"twelve\"/></f:record>"
                           "<f:display text=\"Form\"><f:field ref=\"g\" text=\"Global\"/>"
                           "<f:field ref=\"a\" text=\"Amount\"/></f:display></f:fields>";
  OnHosts([&] {
    IDispatch* parts = nullptr;
    QivGuiBase::Invocation(document, QivTP::CustomXmlStore::kPartsDispid, nullptr, 0, false, 1024).Get(&parts);
    ASSERT_NE(parts, nullptr);
    IDispatch* added = nullptr;
    QivGuiBase::Invocation add(parts, 0x60030003, nullptr, 1, false, 1024);
    add.Arg(1, AnsiStr(part.c_str())).Call().Res(&added);
    ASSERT_NE(added, nullptr);
    added->Release();
    parts->Release();
    QivGuiBase::KVMap attributes;
    AddIn().GetXmlStore().OpenFields(document, QivTP::CustomXmlStore::kPartsDispid, attributes);
  });
  ASSERT_EQ(main_->LoadRibbon(u"OnLoad"), S_OK);
  hosts_->ClearCalls();
  const std::vector<std::string> five = {"InvalidateControl Bfieldsfirst", "InvalidateControl Bfieldsprev",
                                         "InvalidateControl Lfieldsinx", "InvalidateControl Bfieldsnext",
                                         "InvalidateControl Bfieldslast"};
  const std::vector<std::string> none;
  const struct {
    const char16_t* callback;
    const char* typed;  // OnChange's text, else null for OnAction
    const char16_t* id;
    const std::vector<std::string>* invalidated;
    const char* current;  // Lfieldsinx's text after it
  } steps[] = {
      {u"OnAction", nullptr, u"Bfieldsprev", &none, "7"},  // the first record has no previous one
      {u"OnAction", nullptr, u"Bfieldsnext", &five, "9"},
      {u"OnAction", nullptr, u"Bfieldslast", &five, "12"},
      {u"OnAction", nullptr, u"Bfieldsnext", &none, "12"},  // nothing after the last record
      {u"OnAction", nullptr, u"Bfieldsprev", &five, "9"},
      {u"OnAction", nullptr, u"Bfieldsfirst", &five, "7"},
      {u"OnChange", "12", u"Lfieldsinx", &five, "12"},
      {u"OnChange", "8", u"Lfieldsinx", &five, "12"},  // no record 8: it stays, the five refresh
      {u"OnChange", "abc", u"Lfieldsinx", &five, "12"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(IwText(AnsiStr(QivGuiBase::WideStr(step.id))) + (step.typed != nullptr ? step.typed : ""));
    if (step.typed != nullptr) EXPECT_EQ(Act(step.callback, step.id, u"", {Text(step.typed)}), S_OK);
    else EXPECT_EQ(Act(step.callback, step.id, u""), S_OK);
    EXPECT_EQ(Invalidations(), *step.invalidated);
    EXPECT_EQ(Ask(u"GetText", u"Lfieldsinx"), step.current);
  }
  EXPECT_EQ(Ask(u"GetEnabled", u"Bfieldsnext"), "false") << "on the last record";
  EXPECT_EQ(Ask(u"GetEnabled", u"Bfieldsprev"), "true");
  EXPECT_EQ(Ask(u"GetVisible", u"Xfieldsnavigate"), "true");
  EXPECT_EQ(Ask(u"GetItemCount", u"Lfieldsinx"), "3") << "the global record is not counted";
  VARIANT index;
  index.vt = VT_I4;
  index.lVal = 1;
  VARIANT label;
  VariantInit(&label);
  ASSERT_EQ(main_->Callback(u"GetItemLabel", {u"Lfieldsinx", u"", 0}, {index}, &label), S_OK);
  ASSERT_EQ(label.vt, VT_BSTR);
  EXPECT_EQ(IwText(AnsiStr(label.bstrVal)), "9");
  VariantClear(&label);

  // The insertion menu of the display: its fields by caption, and a chosen one or a clicked one
  // inserted as a content control at Word's selection.
  EXPECT_EQ(Ask(u"GetItemCount", u"i0"), "2");
  VARIANT second;
  second.vt = VT_I4;
  second.lVal = 1;
  ASSERT_EQ(main_->Callback(u"GetItemLabel", {u"i0", u"", 0}, {second}, &label), S_OK);
  EXPECT_EQ(IwText(AnsiStr(label.bstrVal)), "Global") << "the display's fields in the store's order";
  VariantClear(&label);
  EXPECT_EQ(Ask(u"GetItemCount", u"i7"), "0") << "no such display";
  auto controls = [&] {
    long count = -1;
    OnHosts([&] {
      IDispatch* all = nullptr;
      QivGuiBase::Invocation(document, 508, nullptr, 0, false, 1024).Get(&all);
      if (all != nullptr) {
        QivGuiBase::Invocation(all, 103, nullptr, 0, false, 1024).Get(count);
        all->Release();
      }
    });
    return count;
  };
  const long before = controls();
  EXPECT_EQ(Act(u"OnAction", u"i0.1", u""), S_OK);
  EXPECT_EQ(controls(), before + 1);
  VARIANT chosenId;
  chosenId.vt = VT_BSTR;
  chosenId.bstrVal = SysAllocString(u"i0_0");
  VARIANT chosenIndex;
  chosenIndex.vt = VT_I4;
  chosenIndex.lVal = 0;
  EXPECT_EQ(Act(u"OnAction", u"i0", u"", {chosenId, chosenIndex}), S_OK);
  EXPECT_EQ(controls(), before + 2);
  EXPECT_EQ(Act(u"OnAction", u"i0.1x", u""), S_OK);
  EXPECT_EQ(controls(), before + 2) << "not an insertion identifier";
  Invalidations();

  // Without fields nothing moves and nothing is refreshed.
  OnHosts([this] { AddIn().GetXmlStore().CloseFields(); });
  EXPECT_EQ(Act(u"OnAction", u"Bfieldslast", u""), S_OK);
  EXPECT_EQ(Act(u"OnAction", u"Bfieldsprev", u""), S_OK);
  EXPECT_EQ(Invalidations(), none);
  EXPECT_EQ(Ask(u"GetVisible", u"Xfieldsnavigate"), "false");
  EXPECT_EQ(Ask(u"GetEnabled", u"Lfieldsinx"), "false");
  EXPECT_EQ(Ask(u"GetText", u"Lfieldsinx"), "");
  ReleaseOnHosts(document);
}

// The picture of a control: its own image once loaded, until then the branding symbol or the
// office suite's picture with a "placeholder required" trace.
TEST_F(RibbonCallbacks, AnImageNotLoadedYetShowsTheFallbackAndItsOwnImageOnceLoaded) {
  StartWord(false);
  ASSERT_NE(later_.current, nullptr);
  // The handle a picture answers, and whether it deletes the bitmap (0 when no picture came).
  auto picture = [this](const std::u16string& id, const std::u16string& tag) {
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(main_->Callback(u"GetImage", {id, tag, 0}, {}, &result), S_OK);
    uintptr_t handle = 0;
    if (result.vt == VT_DISPATCH && result.pdispVal != nullptr) {
      IPicture* pict = nullptr;
      EXPECT_EQ(result.pdispVal->QueryInterface(IID_IPicture, reinterpret_cast<void**>(&pict)), S_OK);
      OLE_HANDLE raw = 0;
      if (pict != nullptr) {
        pict->get_Handle(&raw);
        pict->Release();
      }
      handle = raw;
    }
    VariantClear(&result);
    return handle;
  };
  const std::u16string tag = u"\"t\"\"QOZ.1.1001.2.77\"\"1\"\"Open\"\"pic.png\"";
  EXPECT_NE(picture(u"byTabHome.P0.1", tag), 0u) << "the suite picture";
  EXPECT_EQ(IwTraced("|pic.png|placeholder required for image|byTabHome.P0.1|"), 1u);
  EXPECT_EQ(IwTraced("|byTabHome.P0.1|image fallback loaded|"), 1u);
  EXPECT_NE(picture(u"Bopenbrowse", u""), 0u);
  EXPECT_EQ(IwTraced("|Bopenbrowse|image fallback loaded|"), 1u);

  // The loader delivers the control's image and the branding symbol's.
  const std::vector<uint8_t> bits(32 * 32 * 4, 0x40);
  HBITMAP own = CreateBitmap(32, 32, 1, 32, bits.data());
  HBITMAP branding = CreateBitmap(32, 32, 1, 32, bits.data());
  const char* const kSymbol = "QRNVAPP@1.1001:thirdpartybranding.QRNNATIVECLIENT@1.1001:ricsymbol";
  ASSERT_TRUE(AddIn().GetConfigKey().Write(AnsiStr::GetEmpty(), AnsiStr(kSymbol), AnsiStr("brand.png")));
  OnHosts([&] {
    RibbonImages& images = AddIn().GetRibbonImages();
    for (const auto& [reference, bitmap] : {std::pair{"pic.png", own}, std::pair{"brand.png", branding}}) {
      images.AddRequest(AnsiStr(reference), QivGuiBase::WideStr("byTabHome.P0.1"));
      RibbonImage delivery(RibbonImageKey(AnsiStr(reference)), AnsiStr(reference), {}, false);
      delivery.bitmap = QivGuiGui::Bitmap(bitmap, nullptr, nullptr, false);
      EXPECT_TRUE(images.AssignDelivery(delivery));
    }
  });
  EXPECT_EQ(picture(u"byTabHome.P0.1", tag), reinterpret_cast<uintptr_t>(own)) << "its own image, asked again";
  EXPECT_EQ(picture(u"Bopenbrowse", u""), reinterpret_cast<uintptr_t>(branding)) << "the branding symbol";
  EXPECT_EQ(picture(u"byTabHome.P0.1", u"\"t\"\"\"\"1\"\"Open\"\"missing.png\""),
            reinterpret_cast<uintptr_t>(branding));
  EXPECT_EQ(IwTraced("|missing.png|placeholder required for image|byTabHome.P0.1|"), 1u);
  // The pictures only referred to the holder's bitmaps.
  BITMAP info{};
  EXPECT_NE(GetObjectW(own, sizeof(info), &info), 0);
  EXPECT_NE(GetObjectW(branding, sizeof(info), &info), 0);
  AddIn().GetConfigKey().Write(AnsiStr::GetEmpty(), AnsiStr(kSymbol), AnsiStr());
}

// The decryption question before an action whose prolog asks for it, answered in the dialog as a
// user would: Yes sends the encrypted items decrypted, No encrypted, Cancel runs nothing; a
// selection without encrypted items is not asked about.
TEST_F(RibbonCallbacks, TheDecryptionQuestionDecidesWhatAnActionOfTheSelectionGets) {
  const QivPlat::DesktopState before = QivPlat::GetDesktopState();
  QivPlat::DesktopState state = before;
  state.interactive = state.visible = true;
  QivPlat::SetDesktopState(state);
  // Outlook's actions run for the external context.
  ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("https://home.example/"),
                                        AnsiStr("jdoe")));
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "2201=1"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  main_ = Load(kIwMainAddIn, Host::Outlook);
  ASSERT_NE(main_, nullptr);
  ASSERT_EQ(main_->Connect(ext_cm_Startup), S_OK);
  ASSERT_EQ(main_->StartupComplete(), S_OK);
  const std::string plain = hosts_->AddMail(6, u"plain");
  const std::string secret = hosts_->AddMail(6, u"secret");
  hosts_->SetEncrypted(secret, 0);

  // The query values of the next action the client UI process got.
  auto next = [&ui] {
    std::string line;
    EXPECT_TRUE(ui.ReadLine(line));
    std::map<std::string, std::string> values;
    for (const char* name : {"venv_tag", "venv_selcount", "venv_selenc", "venv_seldec"}) {
      const std::string key = std::string(name) + "=";
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      const size_t end = line.find_first_of("&\"", at);
      values[name] = line.substr(at + key.size(), end - at - key.size());
    }
    return values;
  };
  // A click on the explorer's button; the button of the box pressed when one appears (0: none
  // expected).
  auto click = [this](const char* name, int button) {
    const std::string tag = std::string("\"") + name + "\"\"QOZ.1.1001.2.77 0 1\"\"1\"\"Export\"\"\"";
    const QivPlat::Office::RibbonControl control{u"byTabMail.X0.1", std::u16string(QivGuiBase::WideStr(tag.c_str()).GetStr()),
                                                 0x111};
    HRESULT hr = E_FAIL;
    std::thread clicking([&] { hr = main_->Callback(u"OnAction", control, {}, nullptr); });
    if (button != 0) {
      HWND box = nullptr;
      while (box == nullptr || !IsWindowVisible(box)) {
        box = FindWindowW(u"#32770", nullptr);
        Sleep(1);
      }
      SendMessageW(GetDlgItem(box, button), BM_CLICK, 0, 0);
    }
    clicking.join();
    EXPECT_EQ(hr, S_OK);
  };

  hosts_->Select({plain, secret});
  click("yes", IDYES);
  std::map<std::string, std::string> sent = next();
  EXPECT_EQ(sent["venv_tag"], "yes");
  EXPECT_EQ(sent["venv_selcount"], "2");
  EXPECT_EQ(sent["venv_selenc"], "1");
  EXPECT_EQ(sent["venv_seldec"], "1");
  click("no", IDNO);
  sent = next();
  EXPECT_EQ(sent["venv_tag"], "no");
  EXPECT_EQ(sent["venv_selenc"], "1");
  EXPECT_EQ(sent["venv_seldec"], "0");
  click("cancel", IDCANCEL);
  hosts_->Select({plain});
  click("plain", 0);
  sent = next();
  EXPECT_EQ(sent["venv_tag"], "plain") << "the cancelled action sent nothing";
  EXPECT_EQ(sent["venv_selcount"], "1");
  EXPECT_EQ(sent["venv_selenc"], "0");
  EXPECT_EQ(sent["venv_seldec"], "0");

  // A tag that does not parse stops the action with its trace.
  EXPECT_EQ(main_->Callback(u"OnAction", {u"byTabMail.X0.1", u"\"only\"", 0x111}, {}, nullptr), S_OK);
  EXPECT_EQ(IwTraced("|invalid tag|\"only\"|"), 1u);
  hosts_->Select({plain});
  click("after", 0);
  EXPECT_EQ(next()["venv_tag"], "after") << "the invalid tag sent nothing";
  QivPlat::SetDesktopState(before);
}

// The open and save commands are labelled for the version's place of them: the Office menu of
// Office 2007, the File view of Office 2010 (naming the product, or the suite for suite 2), the
// Recent and Save As tabs later.
TEST_F(RibbonCallbacks, TheOpenAndSaveLabelsFollowTheVersionAndTheSuite) {
  const struct {
    const char16_t* version;
    const char* suite;
    const char* open;
    const char* save;
    bool backstage;
  } cases[] = {
      {u"12.0", "", "Open a Document", "Save to", false},
      {u"14.0", "", "Open From Zorel", "Browse for Folder", true},
      {u"14.0", "2", "Open From Civara-Suite", "Browse for Folder", true},
      {u"16.0", "2", "Browse for Document", "Browse for Folder", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(IwText(AnsiStr(QivGuiBase::WideStr(c.version))) + " suite " + c.suite);
    ASSERT_TRUE(KroBase::ScopedKeyStrings().Write(AnsiStr(""), AnsiStr("suiteval"), AnsiStr(c.suite)));
    hosts_->SetVersion(Host::Word, c.version);
    StartWord(false);
    EXPECT_EQ(Ask(u"GetLabel", u"Bopenbrowse"), c.open);
    EXPECT_EQ(Ask(u"GetLabel", u"Bsavetobrowse"), c.save);
    EXPECT_EQ(Ask(u"GetScreentip", u"Bopenbrowse"), "Browse for Document");
    EXPECT_EQ(Ask(u"GetSupertip", u"Bsavetobrowse"), "Choose a location to save your document.");
    EXPECT_EQ(Ask(u"GetLabel", u"Moffice"), "Zorel");
    EXPECT_EQ(Ask(u"GetDescription", u"Bopenbrowse"), "");
    EXPECT_EQ(Ask(u"GetKeytip", u"Bopenbrowse"), "");
    // Word ends as it does: the shutdown's beginning first, where the add-in leaves its sink.
    ASSERT_EQ(main_->BeginShutdown(), S_OK);
    ASSERT_EQ(main_->Disconnect(ext_dm_HostShutdown), S_OK);
    main_.reset();
  }
  KroBase::ScopedKeyStrings().RemoveKey();
}

// A dynamic menu's content request invalidates the menu, so each opening builds it anew.
TEST_F(RibbonCallbacks, OpeningADynamicMenuTwiceBuildsItTwice) {
  const QivGuiBase::Directory data =
      KroBase::GetCXDataDir("ribbon", AnsiStr("https://home.example/"), AnsiStr("jdoe"));
  const std::filesystem::path root = QivTest::HostPathOf(IwText(data.GetName()));
  const std::filesystem::path slot = root / "tpco" / "11" / "addto.TabHome" / "open.json";
  std::filesystem::create_directories(slot.parent_path());
  auto configure = [&slot](const char* label) {
    std::ofstream(slot, std::ios::binary)
        << "\xEF\xBB\xBF{\"result\": {\"title\": \"T\", \"label\": \"G\", \"controls\": [{\"type\": 22, \"visible\": "
           "true, \"enabled\": true, \"controls\": [{\"type\": 11, \"label\": \""
        << label << "\"}]}]}}";
  };
  configure("First");
  StartWord(false);
  std::u16string xml;
  ASSERT_EQ(main_->CustomUI(u"Microsoft.Word.Document", xml), S_OK);
  ASSERT_NE(IwText(AnsiStr(xml.c_str())).find("id='myTabHome.P0.1'"), std::string::npos);
  ASSERT_EQ(main_->LoadRibbon(u"OnLoad"), S_OK);
  hosts_->ClearCalls();
  EXPECT_NE(Ask(u"GetContent", u"myTabHome.P0.1").find("label=\"First\""), std::string::npos);
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"InvalidateControl myTabHome.P0.1"});
  configure("Second");
  EXPECT_NE(Ask(u"GetContent", u"myTabHome.P0.1").find("label=\"Second\""), std::string::npos)
      << "the model is read anew at each opening";
  EXPECT_EQ(Invalidations(), std::vector<std::string>{"InvalidateControl myTabHome.P0.1"});
  EXPECT_EQ(Ask(u"GetContent", u"myNowhere.P0.1"), "") << "an unresolved menu is empty";
  EXPECT_EQ(Invalidations(), std::vector<std::string>{});
  std::filesystem::remove_all(root);
}

// BOOL CALLBACK collecting the texts of a box's child windows.
BOOL CALLBACK IwCollectText(HWND window, LPARAM into) {
  char16_t text[512] = {};
  GetWindowTextW(window, text, 511);
  reinterpret_cast<std::vector<std::string>*>(into)->push_back(IwText(AnsiStr(text)));
  return TRUE;
}

// A problem button shows its problem: the title as caption, the key as main text, the text with
// the causes below it; a tag of fewer than three values shows nothing.
TEST_F(RibbonCallbacks, AProblemButtonShowsItsKeyTextAndCauses) {
  const QivPlat::DesktopState before = QivPlat::GetDesktopState();
  QivPlat::DesktopState state = before;
  state.interactive = state.visible = true;
  QivPlat::SetDesktopState(state);
  StartWord(false);
  // The caption and child texts of the box the click shows, closed with OK (none: nothing shown
  // before a box that a second, well-formed click shows).
  auto click = [this](const std::u16string& tag) {
    HRESULT hr = E_FAIL;
    std::thread clicking([&] { hr = main_->Callback(u"OnAction", {u"p-0.byTabHome.P0.1", tag, 0}, {}, nullptr); });
    HWND box = nullptr;
    while (box == nullptr || !IsWindowVisible(box)) {
      box = FindWindowW(u"#32770", nullptr);
      Sleep(1);
    }
    char16_t caption[256] = {};
    GetWindowTextW(box, caption, 255);
    std::vector<std::string> texts{IwText(AnsiStr(caption))};
    EnumChildWindows(box, &IwCollectText, reinterpret_cast<LPARAM>(&texts));
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    clicking.join();
    EXPECT_EQ(hr, S_OK);
    return texts;
  };
  auto has = [](const std::vector<std::string>& texts, const std::string& part) {
    for (const std::string& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  };
  std::vector<std::string> shown = click(u"\"Touch\"\"Module problem\"\"It failed.\"\"Causes:\n\"\"a \\\"b\\\"\"\"c\"");
  EXPECT_EQ(shown.at(0), "Module problem");
  EXPECT_TRUE(has(shown, "Touch"));
  EXPECT_TRUE(has(shown, "It failed.\n\nCauses:\na \"b\"\nc")) << ::testing::PrintToString(shown);
  // Fewer than three values: nothing; exactly three: the text alone.
  EXPECT_EQ(main_->Callback(u"OnAction", {u"p-1.byTabHome.P0.1", u"\"Key\"\"Title\"", 0}, {}, nullptr), S_OK);
  shown = click(u"\"Key\"\"Alone\"\"Only the text\"");
  EXPECT_EQ(shown.at(0), "Alone") << "the two-value tag showed no box before";
  EXPECT_TRUE(has(shown, "Only the text"));
  EXPECT_FALSE(has(shown, "Only the text\n"));
  QivPlat::SetDesktopState(before);
}

}  // namespace
