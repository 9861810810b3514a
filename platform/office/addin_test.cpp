// The add-in harness: a registered add-in library loaded into a stand-in host and driven in Office's
// order, its ribbon callbacks found by name and given ribbon controls and the ribbon UI, the
// application's objects answering through their interfaces, and nothing alive afterwards.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <atomic>
#include <string>
#include <vector>

#include "plat/addin.h"
#include "plat/com.h"
#include "plat/office.h"
#include "plat/registry.h"
#include "platform/testing/privatehome.h"

using QivPlat::Office::AutomationCall;
using QivPlat::Office::Host;
using QivPlat::Office::Hosts;
using QivPlat::Office::RibbonControl;
using Harness = QivPlat::Office::AddInHarness;

namespace {

// The constant is there for its initializer's side effect: the comma operator calls PrivatePlaces
// first and then yields true. As a namespace-scope object it is initialized ahead of the test
// bodies, so the registry writes below come after the call.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The class the helper library serves, as the registry keeps it.
const char16_t kAddInClass[] = u"{5E1F3A21-43C0-4B8D-9E11-2D6B7A0C4F02}";
// SetUp puts a CLSID subkey under this name whose default value is the class above, so a load by
// name reaches the library in two registry steps. A load by the class string skips the first one.
const char16_t kProgId[] = u"QivTest.AddIn";

// Writes the default value of a key below the user's Software\Classes, creating the key when it is
// absent. The null value name means the default value, and the byte count takes in the terminator:
// two characters are stored as (2 + 1) * 2 = 6 bytes. A failed ASSERT leaves only this function;
// the caller goes on.
void SetText(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// What the helper library reports: its log since the last look, and its add-in objects alive.
std::string HelperLog() {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so asking for the
  // log never loads it. The handle still counts as a reference, which the dlclose below gives
  // back.
  void* library = dlopen(ADDIN_HELPER, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return "not loaded";
  auto log = reinterpret_cast<const char* (*)()>(dlsym(library, "addin_helper_log"));
  // The text is copied into a string before dlclose, so the result does not depend on memory that
  // belongs to the library.
  std::string text = log != nullptr ? log() : "no log";
  dlclose(library);
  return text;
}
// Gives -1 when the library is not loaded or lacks the symbol, which keeps "cannot tell" apart
// from 0, no add-in object alive.
int HelperAlive() {
  void* library = dlopen(ADDIN_HELPER, RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return -1;
  auto alive = reinterpret_cast<int (*)()>(dlsym(library, "addin_helper_alive"));
  const int count = alive != nullptr ? alive() : -1;
  dlclose(library);
  return count;
}

// Each test gets fresh hosts and a freshly registered add-in class. COM is initialized before the
// hosts start and uninitialized only after they are gone.
class AddInHarness : public ::testing::Test {
 protected:
  void SetUp() override {
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialized on this thread;
    // that too must be balanced by CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    SetText(std::u16string(kProgId) + u"\\CLSID", kAddInClass);
    const std::string library = ADDIN_HELPER;
    SetText(u"CLSID\\" + std::u16string(kAddInClass) + u"\\InprocServer32", std::u16string(library.begin(), library.end()));
    // Reading the log empties it, so lines left by an earlier test do not show up in this one's
    // exact comparisons.
    HelperLog();
  }
  void TearDown() override {
    hosts_.reset();
    CoUninitialize();
    // Whole trees are deleted, so subkeys a test adds below the class, such as
    // VersionIndependentProgID, go with it.
    RegDeleteTreeW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + std::u16string(kProgId)).c_str());
    RegDeleteTreeW(HKEY_CURRENT_USER, (u"Software\\Classes\\CLSID\\" + std::u16string(kAddInClass)).c_str());
  }
  // Picks the recorded calls made on one kind of object, named as the hosts name it, and keeps
  // their order. The tests compare whole sequences of member ids and rely on that order.
  std::vector<AutomationCall> CallsOf(const std::string& object) const {
    std::vector<AutomationCall> out;
    for (const AutomationCall& c : hosts_->Calls())
      if (c.object == object) out.push_back(c);
    return out;
  }
  std::unique_ptr<Hosts> hosts_;
};

}  // namespace

TEST_F(AddInHarness, DrivesAnAddInInOfficesOrderWithRibbonObjectsAndLeavesNothingAlive) {
  // One row per way of loading. The expected text is the helper's complete log from load to
  // release, so a missing, additional or misplaced call fails the comparison.
  struct Case {
    Host host;
    ext_ConnectMode mode;
    const char16_t* ribbonId;
    DISPID context;  // the application's member that gives the control's context
    std::string expected;
    const char* application;
    DISPID version;
  };
  const Case cases[] = {
      // Loaded while Word starts: the end of its start-up follows; the context is the application.
      {Host::Word, ext_cm_Startup, u"Microsoft.Word.Document", 0,
       "OnConnection mode=1 host=Word version=16.0\n"
       "OnStartupComplete custom=array\n"
       "GetCustomUI Microsoft.Word.Document\n"
       "GetIDsOfNames OnLoad\n"
       "Invoke 100 flags=1 ribbon=yes\n"
       "GetIDsOfNames OnAction\n"
       "Invoke 103 flags=1 id=B1 tag=first context=object invalidate=ok\n"
       "GetIDsOfNames GetLabel\n"
       "Invoke 402 flags=3 id=B1 tag=first context=object\n"
       "CustomTaskPaneFactoryAvailable factory pane=failed\n"
       "OnBeginShutdown\n"
       "OnDisconnection mode=0\n"
       "Released\n",
       "Word.Application", 0x18},
      // Loaded by the user into a running Outlook: no start-up to complete; the context is the active
      // explorer, a window of the window manager.
      {Host::Outlook, ext_cm_AfterStartup, u"Microsoft.Outlook.Mail.Read", 0x11F,
       "OnConnection mode=0 host=Outlook version=16.0.0.0\n"
       "GetCustomUI Microsoft.Outlook.Mail.Read\n"
       "GetIDsOfNames OnLoad\n"
       "Invoke 100 flags=1 ribbon=yes\n"
       "GetIDsOfNames OnAction\n"
       "Invoke 103 flags=1 id=B1 tag=first context=window invalidate=ok\n"
       "GetIDsOfNames GetLabel\n"
       "Invoke 402 flags=3 id=B1 tag=first context=window\n"
       "CustomTaskPaneFactoryAvailable factory pane=failed\n"
       "OnBeginShutdown\n"
       "OnDisconnection mode=0\n"
       "Released\n",
       "Outlook.Application", 0x116},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.application);
    // Both rows run against the same hosts, so the record is emptied first. Otherwise the checks
    // below for exactly one ribbon or pane call would count the previous row's calls as well.
    hosts_->ClearCalls();
    std::string error;
    std::unique_ptr<Harness> harness = Harness::Load(*hosts_, c.host, kProgId, error);
    ASSERT_NE(harness, nullptr) << error;
    // The object exists as soon as Load returns, before it has been connected.
    EXPECT_EQ(HelperAlive(), 1);

    EXPECT_EQ(harness->Connect(c.mode), S_OK);
    // Only an add-in connected during start-up is told that start-up is complete, which is why the
    // Outlook row has no OnStartupComplete line.
    if (c.mode == ext_cm_Startup) {
      EXPECT_EQ(harness->StartupComplete(), S_OK);
    }
    std::u16string xml;
    EXPECT_EQ(harness->CustomUI(c.ribbonId, xml), S_OK);
    // The ribbon XML must name the same onLoad callback that LoadRibbon is then asked to call.
    EXPECT_NE(xml.find(u"onLoad=\"OnLoad\""), std::u16string::npos);
    EXPECT_EQ(harness->LoadRibbon(u"OnLoad"), S_OK);
    const RibbonControl button{u"B1", u"first", c.context};
    // Without a place for a result the callback is invoked as a plain method, logged as flags=1.
    // GetLabel below passes one and is logged as flags=3, DISPATCH_METHOD (1) together with
    // DISPATCH_PROPERTYGET (2).
    EXPECT_EQ(harness->Callback(u"OnAction", button, {}, nullptr), S_OK);
    VARIANT label;
    EXPECT_EQ(harness->Callback(u"GetLabel", button, {}, &label), S_OK);
    // The type is asserted before bstrVal is read, since that union member means something only
    // for VT_BSTR. The text belongs to this test, and VariantClear frees it.
    ASSERT_EQ(label.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(label.bstrVal), u"Label of B1");
    VariantClear(&label);
    // The offer itself succeeds although the add-in cannot make its pane: the log says
    // pane=failed, and the factory call is recorded further down with DISP_E_EXCEPTION. The pane's
    // control class is registered only in the pane test.
    EXPECT_EQ(harness->OfferTaskPanes(), S_OK);
    EXPECT_EQ(harness->BeginShutdown(), S_OK);
    EXPECT_EQ(harness->Disconnect(ext_dm_HostShutdown), S_OK);
    // The log already ends with Released while the harness still exists, so it is the
    // disconnection that lets the add-in go, not the harness's destruction.
    EXPECT_EQ(HelperLog(), c.expected);
    EXPECT_EQ(HelperAlive(), 0) << "the add-in is released once disconnected";
    EXPECT_EQ(harness->StartupComplete(), E_UNEXPECTED) << "nothing is called after the disconnection";

    // The add-in used the application itself and the objects handed to it through their interfaces,
    // which the hosts recorded as any late-bound call.
    bool versionRead = false;
    // The application may be called several times, so one successful property read of the version
    // member is enough.
    for (const AutomationCall& call : CallsOf(c.application))
      versionRead = versionRead || (call.dispid == c.version && call.flags == DISPATCH_PROPERTYGET && call.hr == S_OK);
    EXPECT_TRUE(versionRead);
    const std::vector<AutomationCall> ribbon = CallsOf("Office.RibbonUI");
    // Exactly one call, because the add-in invalidates its control in OnAction and not in
    // GetLabel; the log shows invalidate=ok on the first only.
    ASSERT_EQ(ribbon.size(), 1u);
    EXPECT_EQ(ribbon[0].dispid, 2) << "InvalidateControl";
    EXPECT_EQ(ribbon[0].flags, DISPATCH_METHOD);
    EXPECT_EQ(ribbon[0].arguments, std::vector<std::string>{"text:B1"});
    std::vector<DISPID> controlReads;
    for (const AutomationCall& call : CallsOf("Office.RibbonControl")) controlReads.push_back(call.dispid);
    // Ids 1, 3 and 2 are Id, Tag and Context in the order the add-in reads them. The run appears
    // twice, once for OnAction and once for GetLabel.
    EXPECT_EQ(controlReads, (std::vector<DISPID>{1, 3, 2, 1, 3, 2})) << "Id, Tag and Context of each callback";
    const std::vector<AutomationCall> panes = CallsOf("Office.TaskPaneFactory");
    ASSERT_EQ(panes.size(), 1u);
    EXPECT_EQ(panes[0].arguments, (std::vector<std::string>{"text:QivTest.Pane", "text:Pane", "missing"}));
    EXPECT_EQ(panes[0].hr, DISP_E_EXCEPTION);

    // The harness is destroyed before the count, so that references it holds itself are not taken
    // for leaks.
    harness.reset();
    EXPECT_EQ(hosts_->LiveObjects(), 0) << "the host quit and no object handed to the add-in is left";
    EXPECT_EQ(hosts_->Started(c.host), 1u);
  }
}

TEST_F(AddInHarness, RefusesWhatIsNoAddInAndAnswersTheAddInsFailuresAsOfficeSeesThem) {
  std::string error;
  EXPECT_EQ(Harness::Load(*hosts_, Host::Word, u"QivTest.Nobody", error), nullptr);
  EXPECT_NE(error.find("not registered"), std::string::npos) << error;
  // The string is emptied before each refused load, so the text found afterwards comes from that
  // load.
  error.clear();
  EXPECT_EQ(Harness::Load(*hosts_, Host::Shell, kProgId, error), nullptr);
  EXPECT_FALSE(error.empty());
  // A registered class whose library serves no add-in of it.
  SetText(u"QivTest.Other\\CLSID", u"{0BADC0DE-1111-2222-3333-444455556666}");
  // The library path is the real helper's, so the refusal comes from asking it for a class it does
  // not serve and not from a missing file.
  const std::string library = ADDIN_HELPER;
  SetText(u"CLSID\\{0BADC0DE-1111-2222-3333-444455556666}\\InprocServer32",
          std::u16string(library.begin(), library.end()));
  error.clear();
  EXPECT_EQ(Harness::Load(*hosts_, Host::Word, u"QivTest.Other", error), nullptr);
  EXPECT_NE(error.find("0x80040111"), std::string::npos) << error;  // CLASS_E_CLASSNOTAVAILABLE
  // TearDown knows only the fixture's own two keys, so this test removes the ones it added.
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\QivTest.Other");
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\{0BADC0DE-1111-2222-3333-444455556666}");

  // Load takes the class string in place of a ProgID.
  std::unique_ptr<Harness> harness = Harness::Load(*hosts_, Host::Word, kAddInClass, error);
  ASSERT_NE(harness, nullptr) << error;
  EXPECT_EQ(harness->Connect(ext_cm_External), S_OK);
  // Drops the connection lines, so the comparison below starts with the lookup of OnMissing.
  HelperLog();
  const RibbonControl button{u"B1", u"first", 0};
  // A name the add-in does not know is never invoked.
  EXPECT_EQ(harness->Callback(u"OnMissing", button, {}, nullptr), DISP_E_UNKNOWNNAME);
  // A repurposed command gets its cancel flag back through the reference; a failure injected into the
  // control's Tag reaches the add-in's call through the control's interface.
  hosts_->Fail("Office.RibbonControl", 3, E_FAIL, nullptr);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  VARIANT flag;
  VariantInit(&flag);
  // A by-reference VARIANT owns nothing; it points at the local flag, which must outlive the call.
  // The add-in's write therefore shows up in cancel itself.
  flag.vt = VT_BYREF | VT_BOOL;
  flag.pboolVal = &cancel;
  // The name is given in lower case and still resolves to member 103, the one OnAction has in the
  // first test. The callback returns S_OK even though its read of Tag fails, and the log shows the
  // tag as empty.
  EXPECT_EQ(harness->Callback(u"onaction", button, {flag}, nullptr), S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  EXPECT_EQ(HelperLog(),
            "GetIDsOfNames OnMissing unknown\n"
            "GetIDsOfNames onaction\n"
            "Invoke 103 flags=1 id=B1 tag= context=object cancel=set\n");
  bool tagFailed = false;
  for (const AutomationCall& call : CallsOf("Office.RibbonControl"))
    tagFailed = tagFailed || (call.dispid == 3 && call.hr == E_FAIL);
  EXPECT_TRUE(tagFailed);
  // Injected failures stay in force until cleared, so they are lifted before the remaining steps.
  hosts_->ClearFailures();

  // The user unloads the add-in: it goes, Word stays.
  EXPECT_EQ(harness->Disconnect(ext_dm_UserClosed), S_OK);
  // ext_dm_UserClosed is logged as mode=1, where ext_dm_HostShutdown in the first test gave
  // mode=0.
  EXPECT_EQ(HelperLog(), "OnDisconnection mode=1\nReleased\n");
  EXPECT_EQ(HelperAlive(), 0);
  EXPECT_EQ(harness->Disconnect(ext_dm_UserClosed), E_UNEXPECTED);
  harness.reset();
  EXPECT_EQ(hosts_->LiveObjects(), 1) << "Word's application, held by the hosts";
}

namespace {

// A late-bound call from the hosts' thread, arguments in parameter order; a put's value is the last.
HRESULT CallMember(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> arguments, VARIANT* result) {
  // DISPPARAMS holds its arguments last to first, so parameters a, b, c are passed as c, b, a.
  // This also puts a property's new value in slot 0, the slot that the single named argument
  // DISPID_PROPERTYPUT describes.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
  DISPID named = DISPID_PROPERTYPUT;
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &named : nullptr,
                    static_cast<UINT>(reversed.size()), put ? 1u : 0u};
  // The result is set to VT_EMPTY before the call, so a caller may clear it even if Invoke fails
  // without writing to it.
  if (result != nullptr) VariantInit(result);
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

// The VARIANT only borrows the string: whoever allocated the BSTR frees it after the call, and the
// VARIANT itself must not be cleared, or the text would be freed twice.
VARIANT TextArgument(BSTR text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text;
  return v;
}

VARIANT BoolArgument(bool on) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BOOL;
  // Automation's true is VARIANT_TRUE, which is -1 and not 1, so a C++ bool is translated and not
  // simply assigned.
  v.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}

// The object a call answers, with its reference; null when it answers none.
IDispatch* ObjectOf(IDispatch* object, DISPID id, WORD flags, std::vector<VARIANT> arguments = {}) {
  VARIANT result;
  // On success the result is deliberately not cleared: its reference passes to the caller, who
  // must release it. On failure, or for a value of another type, the result is cleared here and
  // null returned.
  if (FAILED(CallMember(object, id, flags, std::move(arguments), &result)) || result.vt != VT_DISPATCH) {
    VariantClear(&result);
    return nullptr;
  }
  return result.pdispVal;
}

// Gives null for a null object, for one without IOleWindow and for a failed GetWindow. Only the
// reference taken here is released; the caller keeps its own on the window.
HWND WindowHandle(IDispatch* window) {
  IOleWindow* ole = nullptr;
  HWND handle = nullptr;
  if (window != nullptr && SUCCEEDED(window->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole)))) {
    ole->GetWindow(&handle);
    ole->Release();
  }
  return handle;
}

}  // namespace

TEST_F(AddInHarness, TheHostsAddInCollectionTurnsALoadedAddInOffAndOnThroughItsClass) {
  // Each row pairs a host with its member that answers the add-in collection, and with the log
  // line of the second connection. That line says mode=0, after start-up, although the harness
  // first connects with ext_cm_Startup.
  struct Case {
    Host host;
    DISPID comAddIns;
    const char* reconnected;
  };
  const Case cases[] = {
      {Host::Word, 111, "OnConnection mode=0 host=Word version=16.0\n"},
      {Host::Excel, 1796, "OnConnection mode=0 host=Excel version=16.0\n"},
      {Host::PowerPoint, 2035, "OnConnection mode=0 host=PowerPoint version=16.0\n"},
      {Host::Visio, 0x60020077, "OnConnection mode=0 host=Visio version=16.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.host));
    std::string error;
    std::unique_ptr<Harness> harness = Harness::Load(*hosts_, c.host, kProgId, error);
    ASSERT_NE(harness, nullptr) << error;
    ASSERT_EQ(harness->Connect(ext_cm_Startup), S_OK);
    HelperLog();
    // The work is handed to the hosts' thread. A failed ASSERT inside the lambda leaves only the
    // lambda, so the checks after Run still execute.
    hosts_->Run([&] {
      IDispatch* application = hosts_->Application(c.host);
      IDispatch* addIns = ObjectOf(application, c.comAddIns, DISPATCH_PROPERTYGET);
      application->Release();
      ASSERT_NE(addIns, nullptr);
      VARIANT count;
      ASSERT_EQ(CallMember(addIns, 1, DISPATCH_PROPERTYGET, {}, &count), S_OK);
      EXPECT_EQ(count.lVal, 1);
      // The ProgID finds it in any case; another is no member of the collection.
      BSTR nobody = SysAllocString(u"QivTest.Nobody");
      VARIANT none;
      EXPECT_EQ(CallMember(addIns, 0, DISPATCH_METHOD, {TextArgument(nobody)}, &none), E_INVALIDARG);
      SysFreeString(nobody);
      BSTR name = SysAllocString(u"QIVTEST.ADDIN");
      IDispatch* addIn = ObjectOf(addIns, 0, DISPATCH_METHOD, {TextArgument(name)});
      SysFreeString(name);
      // The collection is released before its item is used; the item is kept by its own reference.
      addIns->Release();
      ASSERT_NE(addIn, nullptr);
      VARIANT progId;
      ASSERT_EQ(CallMember(addIn, 3, DISPATCH_PROPERTYGET, {}, &progId), S_OK);
      EXPECT_EQ(std::u16string(progId.bstrVal), kProgId);
      VariantClear(&progId);
      VARIANT connected;
      ASSERT_EQ(CallMember(addIn, 6, DISPATCH_PROPERTYGET, {}, &connected), S_OK);
      EXPECT_EQ(connected.boolVal, VARIANT_TRUE);
      // Off twice disconnects once; on makes a new object of the class and connects it.
      EXPECT_EQ(CallMember(addIn, 6, DISPATCH_PROPERTYPUT, {BoolArgument(false)}, nullptr), S_OK);
      // Putting False in member 6 has already released the add-in's object by the time the call
      // returns.
      EXPECT_EQ(HelperAlive(), 0);
      EXPECT_EQ(CallMember(addIn, 6, DISPATCH_PROPERTYPUT, {BoolArgument(false)}, nullptr), S_OK);
      ASSERT_EQ(CallMember(addIn, 6, DISPATCH_PROPERTYGET, {}, &connected), S_OK);
      EXPECT_EQ(connected.boolVal, VARIANT_FALSE);
      EXPECT_EQ(CallMember(addIn, 6, DISPATCH_PROPERTYPUT, {BoolArgument(true)}, nullptr), S_OK);
      EXPECT_EQ(CallMember(addIn, 6, DISPATCH_PROPERTYPUT, {BoolArgument(true)}, nullptr), S_OK);
      addIn->Release();
    });
    // The two False puts and two True puts leave one disconnection, one release and one
    // connection, so repeating the current state does nothing. The first connection's line was
    // dropped before Run.
    EXPECT_EQ(HelperLog(), std::string("OnDisconnection mode=1\nReleased\n") + c.reconnected);
    EXPECT_EQ(HelperAlive(), 1);
    // The harness's steps reach the object connected now.
    EXPECT_EQ(harness->StartupComplete(), S_OK);
    EXPECT_EQ(HelperLog(), "OnStartupComplete custom=array\n");
    // Disconnecting with ext_dm_HostShutdown ends the host too, so no live object remains; after
    // ext_dm_UserClosed in the previous test, Word's application was still counted.
    EXPECT_EQ(harness->Disconnect(ext_dm_HostShutdown), S_OK);
    harness.reset();
    EXPECT_EQ(hosts_->LiveObjects(), 0);
  }
}

TEST_F(AddInHarness, AnAddInLoadedByItsClassIsListedByItsVersionIndependentProgIdAndLeavesTheListWithTheHarness) {
  // The harness is given only the class here, so this subkey supplies the name under which the
  // collection lists the add-in.
  SetText(u"CLSID\\" + std::u16string(kAddInClass) + u"\\VersionIndependentProgID", kProgId);
  std::string error;
  std::unique_ptr<Harness> harness = Harness::Load(*hosts_, Host::Word, kAddInClass, error);
  ASSERT_NE(harness, nullptr) << error;
  ASSERT_EQ(harness->Connect(ext_cm_AfterStartup), S_OK);
  // Declared outside the lambda because the add-in object is meant to outlive both the harness and
  // this visit to the hosts' thread.
  IDispatch* kept = nullptr;
  hosts_->Run([&] {
    IDispatch* application = hosts_->Application(Host::Word);
    IDispatch* addIns = ObjectOf(application, 111, DISPATCH_PROPERTYGET);
    application->Release();
    ASSERT_NE(addIns, nullptr);
    BSTR name = SysAllocString(kProgId);
    kept = ObjectOf(addIns, 0, DISPATCH_METHOD, {TextArgument(name)});
    SysFreeString(name);
    addIns->Release();
  });
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(harness->Disconnect(ext_dm_UserClosed), S_OK);
  harness.reset();
  // Drops the disconnection's lines, so the empty log at the end shows that the late put reached
  // no add-in.
  HelperLog();
  // An add-in object of a harness that is gone connects nothing.
  hosts_->Run([&] {
    EXPECT_NE(CallMember(kept, 6, DISPATCH_PROPERTYPUT, {BoolArgument(true)}, nullptr), S_OK);
    kept->Release();
  });
  EXPECT_EQ(HelperAlive(), 0);
  EXPECT_EQ(HelperLog(), "");
}

namespace {

// The control a pane shows: a plain dispatch object of a class the test registers.
std::atomic<int> g_controlsAlive{0};

// Has identity and reference counting but no members: name lookups and invocations are refused.
// The count starts at 1 for the creator, and the private destructor leaves Release as the way to
// destroy it.
class PaneControl final : public IDispatch {
 public:
  PaneControl() { ++g_controlsAlive; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = riid == IID_IUnknown || riid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object, refs_ included, may be gone after
    // delete this.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ~PaneControl() { --g_controlsAlive; }
  std::atomic<ULONG> refs_{1};
};

// {6A0B5C12-7D3E-4F51-8C2A-19E4B7D30A61}
constexpr CLSID kPaneControlClass = {0x6A0B5C12u, 0x7D3Eu, 0x4F51u, {0x8C, 0x2A, 0x19, 0xE4, 0xB7, 0xD3, 0x0A, 0x61}};

// The new object starts with one reference. A successful QueryInterface makes it two and Release
// brings it back to one, the caller's. If the interface is refused, Release takes the count from
// one to zero and the object is destroyed, so nothing leaks.
HRESULT MakePaneControl(REFIID riid, void** object) {
  auto* made = new PaneControl;
  const HRESULT hr = made->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // namespace

TEST_F(AddInHarness, TheFactoryMakesOneShownPanePerActiveWindowThatItsDeleteEnds) {
  // The class is registered before the ProgID that refers to it. The add-in asks for its pane by
  // that ProgID, and this time the pane can be made.
  ASSERT_TRUE(QivPlat::RegisterBuiltInClass(kPaneControlClass, &MakePaneControl));
  ASSERT_TRUE(QivPlat::RegisterBuiltInProgID(u"QivTest.Pane", kPaneControlClass));
  std::string error;
  std::unique_ptr<Harness> harness = Harness::Load(*hosts_, Host::Word, kProgId, error);
  ASSERT_NE(harness, nullptr) << error;
  ASSERT_EQ(harness->Connect(ext_cm_AfterStartup), S_OK);
  // Two documents, each in its own window; the first one active.
  IDispatch* documents[2] = {};
  HWND windows[2] = {};
  hosts_->Run([&] {
    IDispatch* application = hosts_->Application(Host::Word);
    IDispatch* collection = ObjectOf(application, 0x6, DISPATCH_PROPERTYGET);
    application->Release();
    ASSERT_NE(collection, nullptr);
    for (int i = 0; i < 2; ++i) {
      documents[i] = ObjectOf(collection, 0xE, DISPATCH_METHOD);
      ASSERT_NE(documents[i], nullptr);
      IDispatch* window = ObjectOf(documents[i], 0x2A, DISPATCH_PROPERTYGET);
      windows[i] = WindowHandle(window);
      if (window != nullptr) window->Release();
    }
    collection->Release();
    // Making the second document came last, so the first is activated explicitly; the first pane
    // must land in its window.
    EXPECT_EQ(CallMember(documents[0], 0x71, DISPATCH_METHOD, {}, nullptr), S_OK);
  });
  ASSERT_NE(windows[0], nullptr);
  ASSERT_NE(windows[1], nullptr);
  // The per-window checks below would prove nothing if both documents shared one window.
  ASSERT_NE(windows[0], windows[1]);
  HelperLog();

  // The ribbon context of Word's active window answers its handle.
  EXPECT_EQ(harness->Callback(u"OnAction", RibbonControl{u"B1", u"first", 4}, {}, nullptr), S_OK);
  EXPECT_NE(HelperLog().find("context=window"), std::string::npos);
  EXPECT_EQ(harness->OfferTaskPanes(), S_OK);
  // The second document is activated between the two offers, so the same request from the add-in
  // attaches its second pane to the other window: panes[0] goes with windows[0] and panes[1] with
  // windows[1].
  hosts_->Run([&] { EXPECT_EQ(CallMember(documents[1], 0x71, DISPATCH_METHOD, {}, nullptr), S_OK); });
  EXPECT_EQ(harness->OfferTaskPanes(), S_OK);
  const std::string shown = "CustomTaskPaneFactoryAvailable factory pane=made visible=set control=object\n";
  EXPECT_EQ(HelperLog(), shown + shown);
  std::vector<QivPlat::Office::TaskPaneRecord> panes = hosts_->TaskPanes();
  // Asserted, not merely expected, because the loop below indexes two records.
  ASSERT_EQ(panes.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(panes[i].host, Host::Word);
    EXPECT_EQ(panes[i].control, u"QivTest.Pane");
    EXPECT_EQ(panes[i].title, u"Pane");
    EXPECT_EQ(panes[i].window, windows[i]) << i;
    EXPECT_TRUE(panes[i].visible);
    EXPECT_FALSE(panes[i].deleted);
  }
  EXPECT_EQ(g_controlsAlive.load(), 2);
  std::vector<DISPID> paneCalls;
  for (const AutomationCall& call : CallsOf("Office.CustomTaskPane")) paneCalls.push_back(call.dispid);
  // Each pane gets a put of Visible (3) and a read of ContentControl (4), hence the pair twice.
  EXPECT_EQ(paneCalls, (std::vector<DISPID>{3, 4, 3, 4})) << "Visible and ContentControl, found by name";

  // The add-in deletes its panes as it goes: they let their controls go.
  EXPECT_EQ(harness->Disconnect(ext_dm_UserClosed), S_OK);
  EXPECT_EQ(HelperLog(), "OnDisconnection mode=1 pane=deleted pane=deleted\nReleased\n");
  // The records are fetched anew, and deleted panes stay listed: there are still two, now marked
  // deleted and no longer visible.
  panes = hosts_->TaskPanes();
  ASSERT_EQ(panes.size(), 2u);
  for (const QivPlat::Office::TaskPaneRecord& pane : panes) {
    EXPECT_TRUE(pane.deleted);
    EXPECT_FALSE(pane.visible);
  }
  EXPECT_EQ(g_controlsAlive.load(), 0);
  // The test's own references to the documents are given back on the hosts' thread, where they
  // were obtained, while the harness still exists.
  hosts_->Run([&] {
    for (IDispatch* document : documents) document->Release();
  });
  harness.reset();
  // Removed once the harness is gone. The first test expects its pane to fail, which depends on
  // this class not being available there.
  QivPlat::RemoveBuiltInClass(kPaneControlClass);
}
