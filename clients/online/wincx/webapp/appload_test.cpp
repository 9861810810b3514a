// "AppLoad" and App2020: the application URL, the key of the application's window, a second load that
// brings the first window to the front and makes it navigate, the login that comes first, and the
// container's commands.
#include "clients/online/wincx/webapp/appload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string Text(const VARIANT* value) {
  if (value == nullptr || value->vt != VT_BSTR || value->bstrVal == nullptr) return "";
  return AnsiStr(QivGuiBase::WideStr(value->bstrVal)).GetStr();
}

// The browser host's frame: command 2 opens the application's window (a layer window carrying its
// data object, its handle written into the key as the host writes it); every command is noted.
class Frame final : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleCommandTarget) return E_NOINTERFACE;
    *object = static_cast<IOleCommandTarget*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID*, DWORD command, DWORD, VARIANT* in, VARIANT* out) override {
    commands.push_back(std::to_string(command) + " " + Text(in) + " " + Text(out));
    if (command == 2 && in != nullptr) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &DefWindowProcW;
      wc.lpszClassName = u"QivAppWindow";
      RegisterClassW(&wc);
      window = CreateWindowExW(0, u"QivAppWindow", u"app", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      CX::BrowserInvocationPort::Attach(window);
      const QivGuiBase::Registry key(AnsiStr(Text(in).c_str()));
      key.Write(AnsiStr("window"), AnsiStr("handle"),
                QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window))));
    }
    if (command == 6 && out != nullptr) {
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocString(u"one");
    }
    return failOpen && command == 2 ? E_FAIL : S_OK;
  }
  ~Frame() {
    if (window != nullptr) {
      CX::BrowserInvocationPort::Detach(window);
      DestroyWindow(window);
    }
  }
  std::vector<std::string> commands;
  HWND window = nullptr;
  bool failOpen = false;
  std::atomic<ULONG> refs{1};
};

class Container final : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IOleCommandTarget) return E_NOINTERFACE;
    *object = static_cast<IOleCommandTarget*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) override {
    ++frames;
    if (group != nullptr || command != 2 || in != nullptr || out == nullptr) return E_INVALIDARG;
    VariantInit(out);
    out->vt = VT_UNKNOWN;
    out->punkVal = &frame;
    frame.AddRef();
    return S_OK;
  }
  Frame frame;
  int frames = 0;
  std::atomic<ULONG> refs{1};
};

class ScriptedLogin : public CX::IAppLoadPeers {
 public:
  bool EnsureLoggedIn(CX::QrnUserContext&, Monitoring::MonTransaction&) override {
    ++asked;
    return loginPending;
  }
  bool loginPending = false;
  int asked = 0;
};

class AppLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    CX::SetAppLoadPeers(&login_);
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    cx_->GetSyncContext().GetRegistry().RemoveKey(AnsiStr("apps"));
  }
  void TearDown() override {
    if (cx_ != nullptr) {
      cx_->SetWebViewHost(nullptr);
      cx_->Release();
    }
    CX::SetAppLoadPeers(nullptr);
  }
  Val Load(const std::string& indata) {
    const KVMap in = cxtest::ParseRequest(indata);
    KVMap request;
    request.SetEntry(AnsiStr("method"), Val(AnsiStr("AppLoad")));
    request.SetEntry(AnsiStr("indata"), Val(in));
    Val outdata, faildata;
    CX::NativeArgs args{request, in, outdata, faildata};
    cx_->MsgSend_AppLoad(args);
    EXPECT_EQ(outdata.GetType(), QivGuiBase::VAL_NIL);
    return faildata;
  }
  QivGuiBase::Registry Key(const char* object) const {
    return CX::MakeVAppRegistryKey(cx_->GetSyncContext().GetRegistry(), AnsiStr(object));
  }

  ScriptedLogin login_;
  // Outlives the context's reference, which TearDown gives back.
  Container container;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST(AppUrl, TheDomainsPathTheArgumentsAndExactlyOneAx) {
  const AnsiStr base("https://dms.example/qrn/?d=1");
  CX::IServerConnectionPeers peers;
  struct Case {
    const char* ax;
    const char* args;
    const char* url;
  };
  const Case cases[] = {
      {"QOZ.1.2.3.4", "", "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?d=1&ax=QOZ.1.2.3.4"},
      {"QOZ.1.2.3.4", "?x=1&y=2", "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?d=1&x=1&y=2&ax=QOZ.1.2.3.4"},
      {"QOZ.1.2.3.4", "&AX=old&x=1&ax=older", "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?d=1&ax=QOZ.1.2.3.4&x=1"},
      // An empty value is no argument.
      {"", "x=1", "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?d=1&x=1"},
      // A value cannot add arguments of its own.
      {"a&venv_app=QOZ.9.9.9.9", "", "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?d=1&ax=a%26venv_app%3DQOZ.9.9.9.9"},
  };
  for (const Case& c : cases) {
    const std::vector<CX::UriArgTransfer> transfers{{0, AnsiStr("ax"), AnsiStr(c.ax)}};
    EXPECT_STREQ(peers.TransformUri(base, {}, AnsiStr(CX::kAppLoadPath), transfers, AnsiStr(c.args)).GetStr(), c.url)
        << c.args;
    // The caller's records stay as they were.
    EXPECT_EQ(transfers[0].mode, 0);
  }
  EXPECT_STREQ(peers.TransformUri(AnsiStr("https://h/a/b/c"), {AnsiStr("b")}, AnsiStr("x"), {}, AnsiStr("")).GetStr(),
               "https://h/a/x");
}

TEST(AppUrl, TheObjectOfVenvAppBeatsTheOneOfAx) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/x?ax=QOZ.1.2.3.4&venv_app=QOZ.1.2.3.9", "QOZ.1.2.3.9"},
      {"https://h/x?VENV_APP=QOZ.1.2.3.9&ax=QOZ.1.2.3.4", "QOZ.1.2.3.9"},
      {"https://h/x?ax=QOZ.1.2.3.4&ax=QOZ.1.2.3.5", "QOZ.1.2.3.5"},
      {"https://h/x?a%78=QOZ.1.2.3.4", "QOZ.1.2.3.4"},
      {"https://h/x?ax=%20", ""},
      {"https://h/x", ""},
  };
  for (const auto& [url, object] : cases) {
    AnsiStr display;
    EXPECT_STREQ(CX::VAppObjectFromUrl(QivGuiBase::UriReference(AnsiStr(url)), display).GetStr(), object) << url;
    EXPECT_NE(display.GetLen(), 0u);
  }
}

TEST_F(AppLoad, ASecondLoadBringsTheFirstWindowToTheFrontAndMakesItNavigate) {
  cx_->SetWebViewHost(&container);
  EXPECT_EQ(Load(R"({"ax": "QOZ.1.2.3.4", "args": "x=1"})").GetType(), QivGuiBase::VAL_NIL);
  const QivGuiBase::Registry key = Key("QOZ.1.2.3.4");
  ASSERT_EQ(container.frame.commands.size(), 1u);
  EXPECT_EQ(container.frame.commands[0], std::string("2 ") + key.GetPath().GetStr() + " QRN=");
  ASSERT_NE(container.frame.window, nullptr);
  EXPECT_FALSE(IsWindowVisible(container.frame.window));
  EXPECT_STREQ(key.Read(AnsiStr("url"), AnsiStr("")).GetStr(),
               "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?x=1&ax=QOZ.1.2.3.4");
  EXPECT_STREQ(key.Read(AnsiStr("pos"), AnsiStr("appmode"), AnsiStr("")).GetStr(), "0");
  EXPECT_STREQ(key.Read(AnsiStr("context"), AnsiStr("UserId"), AnsiStr("")).GetStr(),
               cx_->GetSyncContext().GetUserId().GetStr());
  EXPECT_EQ(login_.asked, 1);

  EXPECT_EQ(Load(R"({"ax": "QOZ.1.2.3.4", "args": "y=2"})").GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(container.frame.commands.size(), 1u) << "no second window";
  EXPECT_EQ(container.frames, 1);
  EXPECT_EQ(login_.asked, 1);
  EXPECT_TRUE(IsWindowVisible(container.frame.window));
  EXPECT_EQ(GetForegroundWindow(), container.frame.window);
  AnsiStr pending;
  ASSERT_TRUE(CX::BrowserInvocationPort::Pending(container.frame.window, CX::kMsgAppNavigate, pending));
  const std::string next = pending.GetStr();
  EXPECT_EQ(next, "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?y=2&ax=QOZ.1.2.3.4");
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, container.frame.window, CX::kMsgAppNavigate, CX::kMsgAppNavigate, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
  EXPECT_EQ(msg.lParam, 0);

  // Another application is another window; "venv_app" names it.
  EXPECT_EQ(Load(R"({"ax": "QOZ.1.2.3.4", "args": "venv_app=QOZ.1.2.3.9"})").GetType(), QivGuiBase::VAL_NIL);
  ASSERT_EQ(container.frame.commands.size(), 2u);
  EXPECT_EQ(container.frame.commands[1], std::string("2 ") + Key("QOZ.1.2.3.9").GetPath().GetStr() + " QRN=");
}

TEST_F(AppLoad, WhileALoginIsNeededTheLoadSucceedsAndOpensNothing) {
  cx_->SetWebViewHost(&container);
  login_.loginPending = true;
  EXPECT_EQ(Load(R"({"ax": "QOZ.1.2.3.4"})").GetType(), QivGuiBase::VAL_NIL);
  EXPECT_EQ(container.frames, 0);
  EXPECT_EQ(login_.asked, 1);
  EXPECT_STREQ(Key("QOZ.1.2.3.4").Read(AnsiStr("url"), AnsiStr("")).GetStr(),
               "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?ax=QOZ.1.2.3.4");
}

TEST_F(AppLoad, AStaleWindowIsForgottenAndWithoutAContainerTheLoadFails) {
  const QivGuiBase::Registry key = Key("QOZ.1.2.3.4");
  ASSERT_TRUE(key.Write(AnsiStr("window"), AnsiStr("handle"), AnsiStr("123456789")));
  HWND window = reinterpret_cast<HWND>(1);
  EXPECT_FALSE(CX::RegReadAppWindow(key, window));
  EXPECT_EQ(window, nullptr);
  EXPECT_STREQ(key.Read(AnsiStr("window"), AnsiStr("handle"), AnsiStr("<none>")).GetStr(), "<none>");

  const Val failure = Load(R"({"ax": "QOZ.1.2.3.4"})");
  ASSERT_EQ(failure.GetType(), QivGuiBase::VAL_DIC);
  EXPECT_EQ(failure.GetDic().GetPtr(AnsiStr("code"))->GetInt(), 1010);

  // A frame that cannot open the window is told to close (45).
  container.frame.failOpen = true;
  cx_->SetWebViewHost(&container);
  EXPECT_EQ(Load(R"({"ax": "QOZ.1.2.3.5"})").GetType(), QivGuiBase::VAL_NIL);
  ASSERT_EQ(container.frame.commands.size(), 2u);
  EXPECT_EQ(container.frame.commands[1], "45  ");
}

TEST_F(AppLoad, TheContainersListCommandReadsItsTexts) {
  cx_->SetWebViewHost(&container);
  std::vector<QivGuiBase::WideStr> results{QivGuiBase::WideStr(AnsiStr("stale"))};
  EXPECT_EQ(cx_->ExecAppCommand(AnsiStr("HKEY_CURRENT_USER\\k"), AnsiStr("QRN=t"), &results, false), S_OK);
  ASSERT_EQ(container.frame.commands.size(), 1u);
  EXPECT_EQ(container.frame.commands[0], "6 HKEY_CURRENT_USER\\k ");
  ASSERT_EQ(results.size(), 1u) << "the list is emptied first";
  EXPECT_STREQ(AnsiStr(results[0]).GetStr(), "one");
}

}  // namespace
