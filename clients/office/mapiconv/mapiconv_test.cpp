// The mail-conversion add-in object and its sink thread: the window of the converter's class that a
// sender finds by class and asks for conversions, one sink per add-in while the host runs, and the
// sink's own thread removing the window and the sink after the request in hand has returned.
#include "clients/office/mapiconv/mapiconv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "clients/office/mapiconv/mapiconvtesting.h"
#include "clients/office/seams/later.h"
#include "plat/sync.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace OxAddIn;
using namespace mapiconvtest;

// A host application: Word's interface (its Visible property 23), visible or not.
class ConvHost final : public IDispatch {
 public:
  int visible = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    static const IID kWord = {0x00020970, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kWord) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id == 23 && (flags & DISPATCH_PROPERTYGET) != 0) {
      result->vt = VT_BOOL;
      result->boolVal = visible != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
};

HWND ConverterWindow() { return FindWindowW(QivGuiBase::WideStr(KroBase::GetMapiConvClassName()).GetStr(), nullptr); }

// The sink's thread makes its window on its own; the window appears once it has.
HWND AwaitConverterWindow() {
  HWND window = nullptr;
  while ((window = ConverterWindow()) == nullptr) Sleep(1);
  return window;
}

// How many top-level windows of the converter's class there are.
unsigned ConverterWindows() {
  unsigned count = 0;
  HWND window = nullptr;
  const QivGuiBase::WideStr name(KroBase::GetMapiConvClassName());
  while ((window = FindWindowExW(nullptr, window, name.GetStr(), nullptr)) != nullptr) ++count;
  return count;
}

// The sink's thread, held beyond the sink, which deletes itself.
HANDLE HoldThread(const ConversionSink* sink) {
  HANDLE held = nullptr;
  EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), sink->GetHandle(), GetCurrentProcess(), &held, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  return held;
}

// "HWND ANSWER" of the window tool's copydata by class; the answers joined by blanks.
std::string SendByClass(unsigned code, const std::string& text) {
  const std::string out = RunCommand("'" + std::string(QIVWIN_TOOL) + "' copydata --class " +
                              KroBase::GetMapiConvClassName().GetStr() + " " + std::to_string(code) + " '" + text +
                              "' 2>&1");
  std::string answers;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t blank = line.find(' ');
    if (blank != std::string::npos) answers += (answers.empty() ? "" : " ") + line.substr(blank + 1);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return answers;
}

class ConversionAddIn : public ::testing::Test {
 protected:
  ConversionLock lock_;
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_TRUE(ConversionSink::RegisterSink());
    auto* factory = new MapiConvFactory;
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), S_OK);
    factory->Release();
    conv_ = static_cast<MapiConv*>(static_cast<IDTExtensibility2*>(static_cast<IDispatch*>(object)));
  }
  void TearDown() override {
    if (conv_ != nullptr) Finish();
    SetLater(nullptr);
    UnregisterMimeConverter();
    CoUninitialize();
  }
  // Leaves, waits for the sink's thread (when one ran) and releases the add-in.
  void Finish() {
    HANDLE held = conv_->GetSink() != nullptr ? HoldThread(conv_->GetSink()) : nullptr;
    conv_->OnLeave(QivTP::ComAddIn::Server::kTransitionOther);
    EXPECT_EQ(conv_->GetSink(), nullptr);
    if (held != nullptr) {
      EXPECT_EQ(WaitForSingleObject(held, INFINITE), WAIT_OBJECT_0);
      CloseHandle(held);
    }
    static_cast<IDTExtensibility2*>(conv_)->Release();
    conv_ = nullptr;
  }
  MapiConv* conv_ = nullptr;
};

TEST_F(ConversionAddIn, TheSinkWindowConvertsARequestAndAnswersOneOrZero) {
  RegisterMimeConverter();
  const std::string message = WriteMessage("window.msg", kFiguresMessage);
  const std::string target = Scratch("window.eml");
  std::ofstream(target).flush();
  EXPECT_EQ(ConverterWindow(), nullptr);
  conv_->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  ASSERT_NE(conv_->GetSink(), nullptr);
  const HWND window = AwaitConverterWindow();
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(conv_->GetSink()));
  EXPECT_EQ(SendByClass(201, "C:" + message + "|C:" + target), "1");
  EXPECT_NE(ReadFile(target).find("\r\nSubject: Quarterly figures\r\n"), std::string::npos) << ReadFile(target);
  EXPECT_EQ(FactsOf(target).Get("attachments"), "[\"figures.xlsx\", \"notes.txt\"]");
  // A target that is not there, and a code other than 201.
  EXPECT_EQ(SendByClass(201, "C:" + message + "|C:" + Scratch("none.eml")), "0");
  EXPECT_EQ(SendByClass(202, "C:" + message + "|C:" + target), "0");
}

TEST_F(ConversionAddIn, OneSinkAtATimeAndNoneWhereNoUserSeesTheHost) {
  static ConvHost host;
  host.visible = 0;
  ASSERT_TRUE(SUCCEEDED(static_cast<IDTExtensibility2*>(conv_)->OnConnection(&host, ext_cm_Startup, nullptr, nullptr)));
  const LONG before = CountOf(kFamilyConverter);
  conv_->OnEnter(QivTP::ComAddIn::Server::kTransitionOther);
  EXPECT_EQ(conv_->GetSink(), nullptr) << "a host no user sees";
  EXPECT_EQ(CountOf(kFamilyConverter), before);
  conv_->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  ConversionSink* sink = conv_->GetSink();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(CountOf(kFamilyConverter), before + 1);
  AwaitConverterWindow();
  host.visible = 1;
  conv_->OnEnter(QivTP::ComAddIn::Server::kTransitionOther);
  conv_->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  EXPECT_EQ(conv_->GetSink(), sink) << "a second enter starts no second sink";
  EXPECT_EQ(CountOf(kFamilyConverter), before + 1);
  EXPECT_EQ(ConverterWindows(), 1u);
  // Leaving while the host starts up keeps the sink; a later leave ends it.
  conv_->OnLeave(QivTP::ComAddIn::Server::kTransitionStartup);
  EXPECT_EQ(conv_->GetSink(), sink);
  Finish();
  EXPECT_EQ(ConverterWindow(), nullptr);
  EXPECT_EQ(CountOf(kFamilyConverter), 0);
}

// A conversion that holds its request until the test lets it go, noting whether its window still
// stood while it ran.
class HeldConversion : public Later {
 public:
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> windowStood{false};
  HWND window = nullptr;
  ~HeldConversion() override {
    CloseHandle(entered);
    CloseHandle(release);
  }
  LRESULT ConvertMessageFileToMime(void* sink, const AnsiStr& text) override {
    EXPECT_NE(sink, nullptr);
    EXPECT_STREQ(text.GetStr(), "a.msg|a.eml");
    SetEvent(entered);
    WaitForSingleObject(release, INFINITE);
    windowStood = IsWindow(window) != FALSE && GetWindowLongPtrW(window, GWLP_USERDATA) != 0;
    return 1;
  }
};

TEST_F(ConversionAddIn, LeavingDuringAConversionRemovesTheWindowOnlyAfterTheRequestReturned) {
  HeldConversion held;
  SetLater(&held);
  conv_->OnEnter(QivTP::ComAddIn::Server::kTransitionComplete);
  ASSERT_NE(conv_->GetSink(), nullptr);
  held.window = AwaitConverterWindow();
  HANDLE thread = HoldThread(conv_->GetSink());
  std::atomic<LRESULT> answer{-1};
  std::thread sender([&] {
    static const char kText[] = "a.msg|a.eml";
    COPYDATASTRUCT block{201, sizeof kText, const_cast<char*>(kText)};
    answer = SendMessageW(held.window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
  });
  ASSERT_EQ(WaitForSingleObject(held.entered, INFINITE), WAIT_OBJECT_0);
  conv_->OnLeave(QivTP::ComAddIn::Server::kTransitionOther);
  EXPECT_EQ(conv_->GetSink(), nullptr);
  EXPECT_TRUE(IsWindow(held.window));
  SetEvent(held.release);
  sender.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_TRUE(held.windowStood.load());
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_FALSE(IsWindow(held.window));
  // The add-in itself still counts until it is released.
  EXPECT_EQ(CountOf(kFamilyConverter), 1);
  static_cast<IDTExtensibility2*>(conv_)->Release();
  conv_ = nullptr;
  EXPECT_EQ(CountOf(kFamilyConverter), 0);
}

TEST_F(ConversionAddIn, TheFactoryCountsItsObjectsAndRefusesAggregation) {
  const LONG before = CountOf(kFamilyConverter);
  auto* factory = new MapiConvFactory;
  EXPECT_EQ(CountOf(kFamilyConverter), before + 1);
  void* object = reinterpret_cast<void*>(1);
  ConvHost outer;
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IDispatch, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, nullptr), E_POINTER);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), S_OK);
  EXPECT_EQ(CountOf(kFamilyConverter), before + 2);
  static_cast<IDispatch*>(object)->Release();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(CountOf(kFamilyConverter), before + 2);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(CountOf(kFamilyConverter), before);
}

}  // namespace
