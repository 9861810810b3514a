// The classic hosting against the registered test object of platform/testing (a library registered
// through InprocServer32 as "Shell.Explorer"): the loader's class and its frame window's icon and
// text, what it initialises and loads for the program's options (in child runs of this program with
// those options on its command line), the site's creation, activation and closing of the object, its
// report when the class is gone, and its answers to the hosted page's script errors and message boxes.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/host/bits.h"
#include "clients/online/wincx/host/frame.h"
#include "clients/online/wincx/host/site.h"
#include "plat/com.h"
#include "plat/icon.h"
#include "plat/oledoc.h"
#include "plat/registry.h"
#include "plat/resource.h"
#include "plat/urlmon.h"
#include "plat/windows.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;
using QivNatTest::CountTraced;

// The comma expression runs PrivatePlaces during static initialisation, ahead of main and so ahead
// of the first test. A child that execs this program runs it again for itself.
const bool g_places = (plattest::PrivatePlaces(), true);

// The same class id as kClassicText below, in binary form. Registration writes the text and
// CoCreateInstance takes this one, so the two have to change together.
constexpr CLSID kClassicClass = {0x6A4C2E10u, 0x91B3u, 0x4F7Du, {0xA5, 0xC8, 0x3E, 0x2B, 0x1D, 0x0F, 0x9A, 0x71}};
const std::u16string kClassicText = u"{6A4C2E10-91B3-4F7D-A5C8-3E2B1D0F9A71}";

// Widens one char to one UTF-16 unit with no decoding, which is right for ASCII alone. The
// helper's path goes into the registry through here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// Keeps the low byte of each unit, so it suits ASCII text; a null pointer reads as an empty
// string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
  return out;
}

// Writes the default value of a key under the user's Software\Classes, creating the key when
// needed. A failed ASSERT leaves this helper but not the test that called it.
void SetText(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and counts the terminator: the 38 characters of kClassicText give (38 +
  // 1) * 2 = 78.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The test object's record of the calls it was given.
struct ObjectRecord {
  ObjectRecord() {
    // This is the library that Register names as the class's server. Loading one file twice in a
    // process gives one copy of its data, so the calls read here are those the created objects
    // recorded.
    library = dlopen(CLASSIC_OBJECT_HELPER, RTLD_NOW);
    if (library == nullptr) return;
    calls = reinterpret_cast<const char* (*)()>(dlsym(library, "classic_object_calls"));
    reset = reinterpret_cast<void (*)()>(dlsym(library, "classic_object_reset"));
  }
  std::string Calls() const { return calls != nullptr ? calls() : "<no helper>"; }
  void Reset() const {
    if (reset != nullptr) reset();
  }
  void* library = nullptr;
  const char* (*calls)() = nullptr;
  void (*reset)() = nullptr;
};

// A page's document whose window's event object holds the fields of a script error.
class ScriptEvent final : public IHTMLDocument2, public IHTMLWindow2, public IHTMLEventObj {
 public:
  // Keeps the pointers and copies nothing, so the strings have to outlive the object; the tests
  // pass literals.
  ScriptEvent(const char16_t* message, const char16_t* url, int line, int column)
      : message_(message), url_(url), line_(line), column_(column) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = nullptr;
    // Three bases each bring their own IUnknown, so a plain cast would be ambiguous. The
    // document's is the one handed out, which gives the object a single identity.
    if (riid == IID_IUnknown || riid == IID_IHTMLDocument2) *object = static_cast<IHTMLDocument2*>(this);
    if (riid == IID_IHTMLWindow2) *object = static_cast<IHTMLWindow2*>(this);
    if (riid == IID_IHTMLEventObj) *object = static_cast<IHTMLEventObj*>(this);
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // The counter deletes nothing, because the object lives on the test's stack. It exists so that
  // the test can see whether each reference taken was given back.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* id) override {
    const std::string name = Narrow(names[0]);
    static const char* const kNames[] = {"errorMessage", "errorUrl", "errorLine", "errorCharacter"};
    // The id is the table index plus one: "errorLine" sits at index 2 and gets 3. Invoke depends
    // on this order, so a new name goes at the end.
    for (int i = 0; i < 4; ++i)
      if (name == kNames[i]) {
        *id = i + 1;
        return S_OK;
      }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    // Answers property reads that have somewhere to put the value; a method call or a null result
    // is refused.
    if (flags != DISPATCH_PROPERTYGET || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    if (id == 1 || id == 2) {
      const char16_t* text = id == 1 ? message_ : url_;
      if (text == nullptr) return S_OK;  // an empty field reads as nothing
      // The string is a fresh allocation that passes to the reader, who frees it with
      // VariantClear.
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(text);
    } else {
      result->vt = VT_I4;
      result->lVal = id == 3 ? line_ : column_;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_parentWindow(IHTMLWindow2** window) override {
    // One object plays document, window and event. Each getter adds a reference before handing
    // itself out, as COM expects, and the reader has to release each one.
    AddRef();
    *window = this;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_event(IHTMLEventObj** event) override {
    AddRef();
    *event = this;
    return S_OK;
  }
  // Starts at one for the test's own hold, so a balanced reader leaves it at one.
  ULONG refs = 1;

 private:
  const char16_t* message_;
  const char16_t* url_;
  int line_;
  int column_;
};

// Holds the chain the tests build: MakeFrame hands the loader to the frame, and MakeSite hands the
// frame to the site, so they have to be called in that order. LoaderNew then makes the loader pick
// its class, which comes before the site is told to create the object.
class Classic : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Trace lines go to the test collector while the test runs, and TearDown takes the handler off
    // again.
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    ASSERT_NE(record_.library, nullptr) << dlerror();
    // The record lives in the library and outlasts a test, so it is emptied here; otherwise the
    // calls of an earlier test would stand in front.
    record_.Reset();
  }
  // Lets go in the reverse order of creation. The null checks matter because tests build just part
  // of the chain, and because this also runs after an ASSERT has cut a test short.
  void TearDown() override {
    if (site_ != nullptr) site_->Release();
    if (frame_ != nullptr) {
      // The window is closed explicitly before the last reference goes, with the option that asks
      // nothing, since nobody could answer a prompt here.
      frame_->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
      frame_->Release();
    }
    if (loader_ != nullptr) loader_->Release();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // Removes what Register and SetText wrote, so that the next test starts with no class;
    // NewFindsNoClassWhenShellExplorerIsNotRegistered depends on it.
    RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes");
    CoUninitialize();
  }
  static void Register(bool withServer = true) {
    // Three steps lead from name to library: the program id names the class, the class key carries
    // the display name that later appears in the trace, and InprocServer32 names the file to load.
    SetText(u"Shell.Explorer\\CLSID", kClassicText);
    SetText(u"CLSID\\" + kClassicText, u"Classic Test Object");
    if (withServer) SetText(u"CLSID\\" + kClassicText + u"\\InprocServer32", Wide(CLASSIC_OBJECT_HELPER));
  }
  // A loader and the browser frame it belongs to (no container: the frame's window is its own).
  void MakeFrame() {
    ASSERT_EQ(CX::CreateBits(&loader_), S_OK);
    ASSERT_EQ(CX::CreateBrowserFrame(7, context_, nullptr, loader_, &frame_), S_OK);
  }
  HWND FrameWindow() const {
    IOleWindow* window = nullptr;
    // Stays null when the frame does not answer IOleWindow. The handle is borrowed from the frame,
    // so callers don't destroy it.
    HWND handle = nullptr;
    if (SUCCEEDED(frame_->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)))) {
      window->GetWindow(&handle);
      window->Release();
    }
    return handle;
  }
  // NEW takes its frame through the out argument, unlike the commands sent by SendUnknown, which
  // use the in argument. The variant borrows the pointer: no reference is added and the variant is
  // not cleared, so the count stays balanced.
  HRESULT LoaderNew(IUnknown* frame) {
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_UNKNOWN;
    out.punkVal = frame;
    return loader_->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, nullptr, &out);
  }
  static HRESULT SendUnknown(IOleCommandTarget* target, DWORD command, IUnknown* object) {
    VARIANT in;
    VariantInit(&in);
    // As in LoaderNew, the variant only borrows the object; clearing it here would release a
    // reference that the caller still owns.
    in.vt = VT_UNKNOWN;
    in.punkVal = object;
    return target->Exec(nullptr, command, OLECMDEXECOPT_DODEFAULT, &in, nullptr);
  }
  // A site of the page in the frame.
  void MakeSite(const char16_t* page) {
    // A null page stays null through SysAllocString, which makes a site without an address; the
    // tests that do this expect no navigation.
    ASSERT_EQ(CX::CreateSite(7, context_, frame_, SysAllocString(page), QivGuiBase::WideStr(), QivGuiBase::WideStr(),
                             QivGuiBase::WideStr(), &site_),
              S_OK);
  }
  template <class Interface>
  Interface* SiteAs(REFIID iid) {
    // The interface comes back with a reference that the caller has to release. A failed query is
    // noted by EXPECT and gives null, so callers check for null before using it.
    Interface* answer = nullptr;
    EXPECT_EQ(site_->QueryInterface(iid, reinterpret_cast<void**>(&answer)), S_OK);
    return answer;
  }

  // Destroyed with the fixture, which happens after TearDown has released the frame and the site
  // that were given it.
  KroBase::WsContext context_{AnsiStr("https://dms.example/"), AnsiStr("tester")};
  ObjectRecord record_;
  IOleCommandTarget* loader_ = nullptr;
  IOleCommandTarget* frame_ = nullptr;
  IOleCommandTarget* site_ = nullptr;
};

TEST_F(Classic, NewWithoutOptionsTakesShellExplorerKeepsTheTextAndGivesTheProgramsIcon) {
  Register();
  MakeFrame();
  HWND window = FrameWindow();
  ASSERT_NE(window, nullptr);
  // A known title is set first, because keeping the text could not be told from never having had
  // one.
  SetWindowTextW(window, u"Before");
  EXPECT_EQ(LoaderNew(frame_), S_OK);
  // The loader's choice is read back through IPersist, which shows that "Shell.Explorer" was
  // resolved to the registered class id.
  IPersist* persist = nullptr;
  ASSERT_EQ(loader_->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  CLSID chosen = GUID_NULL;
  EXPECT_EQ(persist->GetClassID(&chosen), S_OK);
  EXPECT_TRUE(chosen == kClassicClass);
  persist->Release();
  char16_t text[64] = {};
  GetWindowTextW(window, text, 64);
  EXPECT_EQ(Narrow(text), "Before");
  // The program's icon 200 (this program carries the client's resources), for both sizes.
  ASSERT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200)), nullptr);
  // The same handle is expected for both sizes: one icon serves as the big and the small one.
  const HICON big = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
  EXPECT_NE(big, nullptr);
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0)), big);
  EXPECT_NE(GetWindowLongW(window, GWL_STYLE) & static_cast<LONG>(WS_SYSMENU), 0);
  // Without an out argument there is nothing to dress, and the answer says so.
  EXPECT_EQ(loader_->Exec(nullptr, OLECMDID_NEW, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
}

TEST_F(Classic, NewFindsNoClassWhenShellExplorerIsNotRegistered) {
  MakeFrame();
  // Finding no class is S_FALSE, which is still a success code, so a test for FAILED would not
  // notice it.
  EXPECT_EQ(LoaderNew(frame_), S_FALSE);
  // Commands of another group, and commands the loader does not have.
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Exec refuses a foreign group with the same code as an unknown command, whereas the loader's
  // QueryStatus answers OLECMDERR_E_UNKNOWNGROUP.
  EXPECT_EQ(loader_->Exec(&other, OLECMDID_NEW, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
  EXPECT_EQ(loader_->Exec(nullptr, OLECMDID_SAVE, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
}

TEST_F(Classic, OpenWithNothingToLoadInitialisesTheObjectAsNewAndBindsNothing) {
  Register();
  MakeFrame();
  ASSERT_EQ(LoaderNew(frame_), S_OK);
  IUnknown* object = nullptr;
  // The test creates the object itself, so "made" comes from this line and "init new" from the
  // OPEN that follows.
  ASSERT_EQ(CoCreateInstance(kClassicClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
  EXPECT_EQ(SendUnknown(loader_, OLECMDID_OPEN, object), S_OK);
  EXPECT_EQ(record_.Calls(), "made;init new");
  // Nothing was bound: the loader's bind context has no context of a load behind it.
  IBindCtx* context = nullptr;
  ASSERT_EQ(loader_->QueryInterface(IID_IBindCtx, reinterpret_cast<void**>(&context)), S_OK);
  EXPECT_EQ(context->ReleaseBoundObjects(), E_UNEXPECTED);
  context->Release();
  // OPEN and REFRESH need their object.
  EXPECT_EQ(loader_->Exec(nullptr, OLECMDID_OPEN, 0, nullptr, nullptr), DISP_E_PARAMNOTFOUND);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(loader_->Exec(nullptr, OLECMDID_OPEN, 0, &number, nullptr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(loader_->Exec(nullptr, OLECMDID_REFRESH, 0, &number, nullptr), DISP_E_TYPEMISMATCH);
  object->Release();
}

// The options of the program's command line: each case runs in a child of this program started with
// them, which checks what OPEN did; the parent checks that every child passed.
struct OptionCase {
  // Travels to the child in QIV_CLASSIC_CASE and is looked up there again, so each name has to be
  // unique in the table.
  const char* name;
  std::vector<std::string> arguments;
  const char* calls;  // the test object's record after NEW and OPEN
};
// A record of "made" alone means OPEN left the object without any initialisation or load that it
// records. Compare "made;init new" in the test above, which runs without options.
const OptionCase kOptionCases[] = {
    {"mkdisp", {"/mkdisp:\"Some Moniker\""}, "made"},
    {"local", {"/local:C:\\Reports\\q1.txt"}, "made;file load C:\\Reports\\q1.txt 0"},
    {"shdisp", {"/shdisp:C:\\"}, "made;folder"},
    {"tracecontext", {"/TRACECONTEXT:TRUE", "/mkdisp:x"}, "made"},
};

// One test body plays two parts, chosen by QIV_CLASSIC_CASE. Without it the test starts a child
// for each case; with it the test runs the named case. A new process is needed because the options
// are read from the program's own command line.
TEST_F(Classic, OpenInitialisesAndLoadsWhatTheProgramsOptionsName) {
  const char* child = std::getenv("QIV_CLASSIC_CASE");
  if (child != nullptr) {
    // The child: one case, with its options on this program's command line.
    const std::string name(child);
    const OptionCase* found = nullptr;
    for (const OptionCase& c : kOptionCases)
      if (name == c.name) found = &c;
    // Stops a child whose name is not in the table, before found is used below.
    ASSERT_NE(found, nullptr);
    Register();
    MakeFrame();
    ASSERT_EQ(LoaderNew(frame_), S_OK);
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(kClassicClass, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(SendUnknown(loader_, OLECMDID_OPEN, object), S_OK);
    EXPECT_EQ(record_.Calls(), found->calls);
    // A local file also puts its path in the frame's title, which a NEW by itself leaves alone.
    if (name == "local") {
      char16_t text[64] = {};
      GetWindowTextW(FrameWindow(), text, 64);
      EXPECT_EQ(Narrow(text), "C:\\Reports\\q1.txt");
    }
    object->Release();
    // Ends the child's part here; going on would make it start children of its own.
    return;
  }
  // The link gives the running program's full path, whatever name it was started by.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  // Has to change together with the test's name: a filter that matches nothing runs no test, and
  // gtest then normally exits with 0, which the parent would count as a pass.
  const std::string filter = "--gtest_filter=Classic.OpenInitialisesAndLoadsWhatTheProgramsOptionsName";
  for (const OptionCase& c : kOptionCases) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Set after the fork, so the variable reaches the child and the parent's environment stays
      // as it was.
      setenv("QIV_CLASSIC_CASE", c.name, 1);
      std::vector<std::string> argv{program, filter};
      argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
      std::vector<char*> pointers;
      // The pointers refer into the strings of argv, so they are collected after the last insert;
      // growing the vector later would leave them dangling.
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      execv(program.c_str(), pointers.data());
      // Reached only when execv fails. _exit skips the exit handlers and buffers copied from the
      // parent, and 127 makes the parent's check fail.
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Both parts are needed: a child killed by a signal has no exit code to compare.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
  }
}

TEST_F(Classic, TheSiteCreatesLoadsActivatesNavigatesAndClosesTheObject) {
  Register();
  MakeFrame();
  MakeSite(u"https://dms.example/qrn/classic");
  // The loader has to have its class before the site's NEW, which takes the class to create from
  // the loader.
  ASSERT_EQ(LoaderNew(frame_), S_OK);
  EXPECT_EQ(SendUnknown(site_, OLECMDID_NEW, loader_), S_OK);
  RECT border{};
  IOleInPlaceFrame* inPlace = nullptr;
  ASSERT_EQ(frame_->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&inPlace)), S_OK);
  inPlace->GetBorder(&border);
  inPlace->Release();
  // The expected view size is computed from the frame's border, because the window's size is not
  // fixed here: a border from 0,0 to 800,600 would give "800x600".
  const std::string rect = std::to_string(border.right - border.left) + "x" + std::to_string(border.bottom - border.top);
  // The order is part of the check: the object is initialised before it gets its client site, and
  // navigation comes last, once the view is shown.
  EXPECT_EQ(record_.Calls(), "made;init new;client site;create view;view activate;view rect " + rect +
                                 ";view show;navigate https://dms.example/qrn/classic");
  EXPECT_EQ(CountTraced("Web View fallback created: Classic Test Object"), 1u);
  EXPECT_EQ(CountTraced("Web View fallback navigation has succeeded"), 1u);
  // REFRESH loads the same object again.
  record_.Reset();
  EXPECT_EQ(SendUnknown(site_, OLECMDID_REFRESH, loader_), S_OK);
  // No "made" and no "navigate": the existing object is initialised again, with neither a second
  // object nor a new navigation.
  EXPECT_EQ(record_.Calls(), "init new");
  // Closing lets go of the view and the object.
  record_.Reset();
  EXPECT_EQ(site_->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_OK);
  // The view goes before the object, and the object loses its client site before its last
  // reference; "gone" at the end shows that nothing still holds it.
  EXPECT_EQ(record_.Calls(), "view deactivate;view close;close 1;no client site;gone");
}

TEST_F(Classic, AFolderThatIsNoOleObjectGetsItsSiteAndShowsItsShellViewInTheFrame) {
  // Differs from kClassicClass in its last byte, 72 against 71, while the same library serves
  // both.
  const std::u16string folder = u"{6A4C2E10-91B3-4F7D-A5C8-3E2B1D0F9A72}";
  // Registered before the fork, because FolderChild does not register the class itself.
  SetText(u"Classic.Folder\\CLSID", folder);
  SetText(u"CLSID\\" + folder, u"Classic Test Folder");
  SetText(u"CLSID\\" + folder + u"\\InprocServer32", Wide(CLASSIC_OBJECT_HELPER));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The loader's class comes from the command line's "id": a child of this program with it.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    setenv("QIV_CLASSIC_FOLDER", "1", 1);
    // "id" makes the loader look up Classic.Folder in place of Shell.Explorer, and "shdisp" names
    // the folder to open. The filter has to follow the name of the test below.
    std::vector<std::string> argv{program, "--gtest_filter=Classic.FolderChild", "/id:Classic.Folder", "/shdisp:C:\\"};
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    execv(program.c_str(), pointers.data());
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Run only as the child of the test above (which registered the folder class in the shared registry).
TEST_F(Classic, FolderChild) {
  // This test is also part of an ordinary run, where the variable is not set, so it needs a check
  // that passes without the parent's setup.
  if (std::getenv("QIV_CLASSIC_FOLDER") == nullptr) {
    // Outside the child the folder class is not registered, so nothing can be created.
    MakeFrame();
    EXPECT_EQ(LoaderNew(frame_), S_FALSE);
    return;
  }
  MakeFrame();
  MakeSite(nullptr);
  ASSERT_EQ(LoaderNew(frame_), S_OK);
  EXPECT_EQ(SendUnknown(site_, OLECMDID_NEW, loader_), S_OK);
  // Compare the record of the OLE object: there is no "init new" and no "client site". The folder
  // gets a plain site first, is then given its folder, and shows a shell view in place of a
  // document view.
  EXPECT_EQ(record_.Calls(), "made folder;site;folder;shell view;shell view window mode 4 in browser;shell view state 2");
  record_.Reset();
  EXPECT_EQ(site_->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_OK);
  // Closing mirrors the opening: the view is put in state 0 and destroyed, then the site is taken
  // away, then the folder goes.
  EXPECT_EQ(record_.Calls(), "shell view state 0;shell view destroyed;no site;gone");
}

TEST_F(Classic, AnObjectAskingForItsSiteFirstGetsItBeforeItIsLoaded) {
  Register();
  // The value 131072 is 1 << 17, OLEMISC_SETCLIENTSITEFIRST, stored in decimal text; the key "1"
  // stands for the content aspect.
  SetText(u"CLSID\\" + kClassicText + u"\\MiscStatus\\1", u"131072");
  MakeFrame();
  MakeSite(nullptr);
  ASSERT_EQ(LoaderNew(frame_), S_OK);
  EXPECT_EQ(SendUnknown(site_, OLECMDID_NEW, loader_), S_OK);
  // rfind with position 0 tests for a prefix, so the calls after "create view" are left open. What
  // counts is that "client site" now precedes "init new", the reverse of the usual order.
  EXPECT_EQ(record_.Calls().rfind("made;client site;init new;create view", 0), 0u) << record_.Calls();
  EXPECT_EQ(record_.Calls().find("navigate"), std::string::npos);
}

TEST_F(Classic, WithTheRegistrationRemovedTheSiteReportsTheFailedCreation) {
  Register();
  MakeFrame();
  MakeSite(u"https://dms.example/qrn/classic");
  ASSERT_EQ(LoaderNew(frame_), S_OK);
  // Removed after the loader has chosen its class, so its NEW succeeds and the failure arises when
  // the site creates the object.
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Classes");
  EXPECT_EQ(SendUnknown(site_, OLECMDID_NEW, loader_), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CountTraced("Web View fallback creation has failed"), 1u);
  EXPECT_EQ(record_.Calls(), "");
  // A NEW without the loader is reported the same way.
  EXPECT_EQ(site_->Exec(nullptr, OLECMDID_NEW, 0, nullptr, nullptr), DISP_E_PARAMNOTFOUND);
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  EXPECT_EQ(site_->Exec(nullptr, OLECMDID_NEW, 0, &number, nullptr), DISP_E_TYPEMISMATCH);
  // The trace is not cleared in between, so this is a total: the unregistered class, the missing
  // argument and the argument of the wrong type.
  EXPECT_EQ(CountTraced("Web View fallback creation has failed"), 3u);
}

TEST_F(Classic, ScriptErrorsAreTracedAndTheScriptsGoOn) {
  MakeFrame();
  MakeSite(nullptr);
  struct Case {
    const char16_t* message;
    const char16_t* url;
    int line, column;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, 0, {"Unspecified script error"}},
      {u"x is not defined", u"https://dms.example/a.js", 3, 7,
       {"Script error in https://dms.example/a.js, line 3, column 7:", "x is not defined"}},
      {nullptr, u"https://dms.example/a.js", 0, 0, {"Unspecified script error in https://dms.example/a.js"}},
      {u"x is not defined", nullptr, 0, 0, {"Script error: x is not defined"}},
      {u"late", nullptr, 9, 0, {"Script error in line 9:", "late"}},
  };
  for (const Case& c : cases) {
    ScriptEvent document(c.message, c.url, c.line, c.column);
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_UNKNOWN;
    // The cast picks one of the three IUnknown bases; without it the conversion would not compile.
    in.punkVal = static_cast<IHTMLDocument2*>(&document);
    // Cleared for each case, since the counts below expect exactly one and several cases share the
    // same text.
    QivNatTest::ClearTraced();
    EXPECT_EQ(site_->Exec(&CGID_DocHostCommandHandler, OLECMDID_SHOWSCRIPTERROR, 0, &in, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BOOL);
    // True as the answer to a script error tells the browser to keep running the page's scripts.
    EXPECT_EQ(out.boolVal, VARIANT_TRUE);
    for (const std::string& line : c.lines) EXPECT_EQ(CountTraced(line), 1u) << line;
    // Back to one: the references taken as document, window and event have each been released.
    EXPECT_EQ(document.refs, 1u);
  }
  EXPECT_EQ(site_->Exec(&CGID_DocHostCommandHandler, 41, 0, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
}

TEST_F(Classic, NoMessageBoxOfTheHostedPageIsAnsweredForTheUser) {
  MakeFrame();
  MakeSite(nullptr);
  IDocHostShowUI* show = SiteAs<IDocHostShowUI>(IID_IDocHostShowUI);
  ASSERT_NE(show, nullptr);
  struct Case {
    DWORD type;
    const char* buttons;
  };
  for (const Case& c : {Case{MB_YESNO, "[YES][NO]"}, Case{MB_OK, "[OK]"}, Case{MB_OKCANCEL, "[OK][CANCEL]"},
                        Case{MB_YESNOCANCEL, "[YES][NO][CANCEL]"}, Case{MB_RETRYCANCEL, "[RETRY][CANCEL]"}}) {
    QivNatTest::ClearTraced();
    // An arbitrary starting value: finding 77 afterwards proves that the answer was left
    // unwritten.
    LRESULT result = 77;
    // The line break makes two trace lines of one message. These strings are not const because the
    // call takes pointers to writable text.
    std::u16string text = u"Delete the draft?\r\nIt cannot be restored.";
    std::u16string caption = u"Page";
    // The icon bits are mixed in to show that they don't disturb the choice of buttons. S_FALSE
    // leaves the box to the browser, which then shows its own.
    EXPECT_EQ(show->ShowMessage(nullptr, text.data(), caption.data(), c.type | MB_ICONWARNING, nullptr, 0, &result), S_FALSE);
    EXPECT_EQ(result, 77);
    EXPECT_EQ(CountTraced(std::string("[UIHOST] **S** buttons = ") + c.buttons), 1u) << c.buttons;
    EXPECT_EQ(CountTraced("[UIHOST] **S** [ShowMessage] no automatic response"), 1u);
    EXPECT_EQ(CountTraced("automatic response = [YES]"), 0u);
    EXPECT_EQ(CountTraced("[UIHOST] **S** [ShowMessage] caption = [Page]"), 1u);
    EXPECT_EQ(CountTraced("[UIHOST] **S** [ShowMessage] message = [Delete the draft?]"), 1u);
    EXPECT_EQ(CountTraced("[UIHOST] **S** [ShowMessage] message = [It cannot be restored.]"), 1u);
  }
  // Text, caption and result may each be null.
  EXPECT_EQ(show->ShowMessage(nullptr, nullptr, nullptr, MB_OK, nullptr, 0, nullptr), S_FALSE);
  show->Release();
}

TEST_F(Classic, TheSitesHostInterfacesAnswerAHostedBrowser) {
  MakeFrame();
  MakeSite(nullptr);
  IDocHostUIHandler* handler = SiteAs<IDocHostUIHandler>(IID_IDocHostUIHandler);
  ASSERT_NE(handler, nullptr);
  DOCHOSTUIINFO info{};
  EXPECT_EQ(handler->GetHostInfo(&info), S_OK);
  // info starts zeroed, so the size was filled in by the handler.
  EXPECT_EQ(info.cbSize, 32u);
  EXPECT_EQ(info.dwFlags, 0x40200000u);
  EXPECT_EQ(handler->ShowContextMenu(0, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(handler->ShowUI(0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);
  EXPECT_EQ(handler->OnDocWindowActivate(TRUE), S_FALSE);
  EXPECT_EQ(handler->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE);
  // Starts as a pointer that is not null, so the check below shows that the call cleared it;
  // extended further down is used the same way.
  LPWSTR translated = reinterpret_cast<LPWSTR>(&info);
  EXPECT_EQ(handler->TranslateUrl(0, nullptr, &translated), S_FALSE);
  EXPECT_EQ(translated, nullptr);
  IDispatch* external = nullptr;
  EXPECT_EQ(handler->GetExternal(&external), S_OK);
  ASSERT_NE(external, nullptr);
  external->Release();
  handler->Release();

  IOleInPlaceSite* inPlace = SiteAs<IOleInPlaceSite>(IID_IOleInPlaceSite);
  ASSERT_NE(inPlace, nullptr);
  EXPECT_EQ(inPlace->CanInPlaceActivate(), S_OK);
  // With nowhere to put the answers the call gives S_FALSE; the next call passes all five and
  // succeeds.
  EXPECT_EQ(inPlace->GetWindowContext(nullptr, nullptr, nullptr, nullptr, nullptr), S_FALSE);
  IOleInPlaceFrame* frame = nullptr;
  IOleInPlaceUIWindow* document = nullptr;
  RECT position{}, clip{};
  OLEINPLACEFRAMEINFO frameInfo{};
  EXPECT_EQ(inPlace->GetWindowContext(&frame, &document, &position, &clip, &frameInfo), S_OK);
  ASSERT_NE(frame, nullptr);
  // A null document window tells the object that the frame window doubles as the document's.
  EXPECT_EQ(document, nullptr);
  EXPECT_EQ(frameInfo.cb, 32u);
  EXPECT_EQ(frameInfo.hwndFrame, FrameWindow());
  EXPECT_EQ(position.right, clip.right);
  frame->Release();
  EXPECT_EQ(inPlace->Scroll(SIZE{1, 1}), E_NOTIMPL);
  EXPECT_EQ(inPlace->DeactivateAndUndo(), E_NOTIMPL);
  HWND window = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&window), S_OK);
  EXPECT_EQ(window, FrameWindow());
  inPlace->Release();

  IOleControlSite* control = SiteAs<IOleControlSite>(IID_IOleControlSite);
  ASSERT_NE(control, nullptr);
  POINTL himetric{5, 5};
  POINTF inContainer{5, 5};
  EXPECT_EQ(control->TransformCoords(&himetric, &inContainer, 0), E_NOTIMPL);
  // The 5s put in have become 0: the call clears both points although it answers E_NOTIMPL.
  EXPECT_EQ(himetric.x, 0);
  EXPECT_EQ(inContainer.y, 0.0f);
  IDispatch* extended = reinterpret_cast<IDispatch*>(&info);
  EXPECT_EQ(control->GetExtendedControl(&extended), E_NOTIMPL);
  EXPECT_EQ(extended, nullptr);
  EXPECT_EQ(control->OnFocus(TRUE), S_OK);
  EXPECT_EQ(control->OnFocus(FALSE), S_OK);
  EXPECT_EQ(control->TranslateAccelerator(nullptr, 0), S_FALSE);
  EXPECT_EQ(control->ShowPropertyFrame(), E_NOTIMPL);
  control->Release();
  IDockingWindowSite* docking = SiteAs<IDockingWindowSite>(IID_IDockingWindowSite);
  ASSERT_NE(docking, nullptr);
  RECT border{};
  EXPECT_EQ(docking->GetBorderDW(nullptr, &border), S_OK);
  // The docking border has to agree with the in-place position, because both describe the same
  // area of the frame.
  EXPECT_EQ(border.right, position.right);
  EXPECT_EQ(border.bottom, position.bottom);
  EXPECT_EQ(docking->GetWindow(&window), S_OK);
  EXPECT_EQ(window, FrameWindow());
  docking->Release();
  IPropertyPageSite* page = SiteAs<IPropertyPageSite>(IID_IPropertyPageSite);
  ASSERT_NE(page, nullptr);
  // Starts at 7, so the 0 below must have been written by the call.
  DWORD locale = 7;
  EXPECT_EQ(page->GetLocaleID(&locale), S_OK);
  EXPECT_EQ(locale, 0u);
  EXPECT_EQ(page->TranslateAccelerator(nullptr), S_FALSE);
  page->Release();
  IHttpSecurity* security = SiteAs<IHttpSecurity>(IID_IHttpSecurity);
  ASSERT_NE(security, nullptr);
  EXPECT_EQ(security->OnSecurityProblem(0), S_FALSE);
  EXPECT_EQ(security->GetWindow(IID_IHttpSecurity, &window), S_OK);
  EXPECT_EQ(window, FrameWindow());
  security->Release();

  IOleClientSite* client = SiteAs<IOleClientSite>(IID_IOleClientSite);
  ASSERT_NE(client, nullptr);
  IOleContainer* container = nullptr;
  // The frame was made without container: it has none to give.
  EXPECT_TRUE(FAILED(client->GetContainer(&container)));
  // The pointer stays null along with the failure, so there is nothing to release.
  EXPECT_EQ(container, nullptr);
  client->Release();
}

}  // namespace
