// The native call object: its interface, where it runs, and the answer it gets.
#include "clients/online/wincx/base/nativecall.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/online/wincx/base/nativereply.h"
#include "plat/sync.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

std::string Json(const Val& value) { return QivGuiBase::Val2JSONStr(value, true).GetStr(); }

KVMap Request(const char* json) {
  Val value;
  AnsiStr error;
  EXPECT_TRUE(QivGuiBase::JSON2Val(AnsiStr(json), value, error)) << json;
  return value.GetDic();
}

// An implementation that notes what it was asked, on which thread and in which apartment, and
// signals when the thread has given back its reference.
class RecordingImplementation final : public CX::INativeImplementation {
 public:
  RecordingImplementation() : released_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~RecordingImplementation() { CloseHandle(released_); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 1) SetEvent(released_);
    return left;
  }
  void InvokeNative(CX::INativeInvocation* call) override {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back("invoke " + std::string(call->GetMethod().GetStr()));
    thread_ = std::this_thread::get_id();
    // Already in a single-threaded apartment: S_FALSE; in the other kind: RPC_E_CHANGED_MODE.
    apartment_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(apartment_)) CoUninitialize();
    call->OutData() = Val("done");
  }
  bool RespondNative(CX::INativeInvocation* call, bool synchronous, VARIANT* result) override {
    std::lock_guard<std::mutex> hold(lock_);
    notes_.push_back(std::string("respond ") + (synchronous ? "sync " : "async ") + Json(call->OutData()) + " " +
                     Json(call->FailData()));
    return CX::RespondNativeCall(call, synchronous, result);
  }
  std::vector<std::string> Notes() {
    std::lock_guard<std::mutex> hold(lock_);
    return notes_;
  }
  std::atomic<ULONG> refs_{1};
  HANDLE released_;
  std::thread::id thread_;
  HRESULT apartment_ = E_FAIL;

 private:
  std::mutex lock_;
  std::vector<std::string> notes_;
};

TEST(NativeCall, QueryInterfaceKnowsItsTwoIdentifiers) {
  auto* call = new CX::MsgSendExecThread(KVMap());
  const IID other = {0x80DFD761u, 0x4F99u, 0x4EF9u, {0xAF, 0xFC, 0xE0, 0x90, 0xD8, 0xFB, 0xE2, 0x71}};
  struct Case {
    const IID* iid;
    HRESULT hr;
  } cases[] = {{&IID_IUnknown, S_OK}, {&CX::IID_INativeInvocation, S_OK}, {&other, E_NOINTERFACE}};
  for (const Case& c : cases) {
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(call->QueryInterface(*c.iid, &object), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(object, static_cast<CX::INativeInvocation*>(call));
      EXPECT_EQ(call->Release(), 1u);  // the reference QueryInterface added
    } else {
      EXPECT_EQ(object, nullptr);
    }
  }
  EXPECT_EQ(call->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(call->Release(), 0u);
}

TEST(NativeCall, MembersOfAnotherTypeReadAsEmptyAndTheFieldsAreWritableInPlace) {
  for (const char* json : {"{\"method\":5,\"indata\":\"text\"}", "{\"indata\":7,\"callid\":[1]}", "{}"}) {
    auto* call = new CX::MsgSendExecThread(Request(json));
    EXPECT_EQ(call->GetMethod().GetLen(), 0u) << json;
    EXPECT_EQ(call->GetCallId().GetLen(), 0u) << json;
    EXPECT_FALSE(call->GetInData().IsValid()) << json;
    call->OutData() = Val(3);
    EXPECT_EQ(Json(call->OutData()), "[3]");
    call->Release();
  }
  auto* call = new CX::MsgSendExecThread(Request("{\"method\":\"M\",\"callid\":\"c\",\"apmcontext\":\"a\",\"indata\":{\"k\":1}}"));
  EXPECT_STREQ(call->GetMethod().GetStr(), "M");
  EXPECT_STREQ(call->GetCallId().GetStr(), "c");
  EXPECT_STREQ(call->GetMonitoringContext().GetStr(), "a");
  EXPECT_EQ(Json(Val(call->GetInData())), "{\"k\":1}");
  call->Release();
}

TEST(NativeCall, InlineComesBeforeRefusalAndRefusalAnswersWithoutRunning) {
  struct Case {
    bool inlineCall, refused, cloud;
    std::vector<std::string> notes;
  } cases[] = {
      {true, true, false, {"invoke M", "respond async [\"done\"] [null]"}},
      {false, true, false, {"respond async [null] {\"code\":2032,\"request\":{\"method\":\"M\"}}"}},
      {false, true, true, {"respond async [null] {\"code\":2031,\"request\":{\"method\":\"M\"}}"}},
  };
  for (const Case& c : cases) {
    RecordingImplementation implementation;
    auto* call = new CX::MsgSendExecThread(Request("{\"method\":\"M\"}"));
    EXPECT_TRUE(call->Invoke(&implementation, c.inlineCall, c.refused, c.cloud, false, nullptr));
    EXPECT_EQ(implementation.Notes(), c.notes);
    EXPECT_EQ(implementation.refs_, 1u);
    call->Release();
  }
  auto* call = new CX::MsgSendExecThread(KVMap());
  EXPECT_FALSE(call->Invoke(nullptr, true, false, false, false, nullptr));
  call->Release();
}

TEST(NativeCall, OnItsOwnThreadItRunsInASingleThreadedApartmentAndOutlivesTheDoor) {
  RecordingImplementation implementation;
  auto* call = new CX::MsgSendExecThread(Request("{\"method\":\"M\"}"));
  // The window thread of this test is in the other kind of apartment: the call must not be.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_TRUE(call->Invoke(&implementation, false, false, false, false, nullptr));
  // The thread leaves its apartment and deletes the call after it lets the implementation go: its
  // own handle (the call's closes with it) tells when it has ended, and the process must not end
  // under it.
  HANDLE thread = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), call->GetHandle(), GetCurrentProcess(), &thread, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  call->Release();  // the door's reference, perhaps before the thread ran
  ASSERT_EQ(WaitForSingleObject(implementation.released_, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  CoUninitialize();
  EXPECT_EQ(implementation.Notes(), (std::vector<std::string>{"invoke M", "respond async [\"done\"] [null]"}));
  EXPECT_NE(implementation.thread_, std::this_thread::get_id());
  EXPECT_EQ(implementation.apartment_, S_FALSE);
}

TEST(NativeCall, ASynchronousCallOnItsOwnThreadIsAnsweredInTheVariantAndNoWhereElse) {
  RecordingImplementation implementation;
  auto* call = new CX::MsgSendExecThread(Request("{\"method\":\"M\",\"callid\":\"1\",\"src\":\"wv3\"}"));
  VARIANT result;
  VariantInit(&result);
  ASSERT_TRUE(call->Invoke(&implementation, false, false, false, true, &result));
  EXPECT_EQ(implementation.Notes(), (std::vector<std::string>{"invoke M", "respond sync [\"done\"] [null]"}));
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(result.bstrVal), u"{\"outdata\":\"done\"}");
  VariantClear(&result);
  call->Release();
  ASSERT_EQ(WaitForSingleObject(implementation.released_, INFINITE), WAIT_OBJECT_0);
  EXPECT_NE(implementation.thread_, std::this_thread::get_id());
}

// The requester's window for the asynchronous answers.
std::vector<std::string> g_replies;
LRESULT CALLBACK ReplyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    g_replies.emplace_back(static_cast<const char*>(data->lpData), data->cbData - 1);
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(RespondNative, WhoGetsAnAnswer) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = ReplyProc;
  wc.lpszClassName = u"QivNativeCallReplies";
  RegisterClassW(&wc);
  HWND window = CreateWindowExW(0, u"QivNativeCallReplies", u"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const std::string src = std::to_string(reinterpret_cast<uintptr_t>(window));
  struct Case {
    std::string request;
    bool out, fail;
    size_t replies;
    const char* variant;  // the synchronous answer; null for VT_EMPTY
  } cases[] = {
      {"{\"method\":\"M\",\"callid\":\"1\",\"src\":\"" + src + "\"}", true, false, 1, "{\"outdata\":1}"},
      {"{\"method\":\"M\",\"src\":\"" + src + "\"}", false, true, 0, "{\"faildata\":2}"},
      {"{\"method\":\"WaitForClipboardEvent\",\"callid\":\"1\",\"src\":\"" + src + "\"}", false, false, 0, nullptr},
      {"{\"method\":\"WaitForClipboardEvent\",\"callid\":\"1\",\"src\":\"" + src + "\"}", true, false, 1, "{\"outdata\":1}"},
      {"{\"method\":\"M\",\"callid\":\"1\",\"src\":\"" + src + "\"}", true, true, 1, "{\"outdata\":1,\"faildata\":2}"},
  };
  for (const Case& c : cases) {
    g_replies.clear();
    auto* call = new CX::MsgSendExecThread(Request(c.request.c_str()));
    if (c.out) call->OutData() = Val(1);
    if (c.fail) call->FailData() = Val(2);
    EXPECT_TRUE(CX::RespondNativeCall(call, false, nullptr));
    EXPECT_EQ(g_replies.size(), c.replies) << c.request;
    VARIANT result;
    VariantInit(&result);
    EXPECT_TRUE(CX::RespondNativeCall(call, true, &result));
    if (c.variant == nullptr) {
      EXPECT_EQ(result.vt, VT_EMPTY);
    } else {
      ASSERT_EQ(result.vt, VT_BSTR);
      const std::u16string text(result.bstrVal);
      std::string narrow;
      for (char16_t u : text)
        if (u != u'\r' && u != u'\n' && u != u' ') narrow.push_back(static_cast<char>(u));
      EXPECT_EQ(narrow, c.variant) << c.request;
    }
    VariantClear(&result);
    call->Release();
  }
  DestroyWindow(window);
}

}  // namespace
