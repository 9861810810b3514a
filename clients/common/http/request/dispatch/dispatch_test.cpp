// Dispatch windows across threads and processes, and the parent-window site.
#include "clients/common/http/request/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "platform/testing/shell.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/strings/widestr.h"

namespace {

using CXHttp::DispatchRequestNotification;
using CXHttp::HttpRequest;
using CXHttp::HttpRequestCURL;
using CXHttp::HttpRequestDispatchHandleSystray;
using CXHttp::HttpRequestNotificationFinished;
using CXHttp::HttpRequestNotificationType;
using CXHttp::ParentProvider;
using CXHttp::RefPtr;

// A sink that counts its references and notes where and with what it ran.
class Sink final : public CXHttp::IHttpRequestNotification {
 public:
  explicit Sink(HRESULT answer = S_OK, bool quit = false) : answer_(answer), quit_(quit) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE OnHttpRequestNotification(HttpRequest* request, HttpRequestNotificationType type) override {
    ranOn = GetCurrentThreadId();
    seenRequest = request;
    seenType = type;
    ++calls;
    if (quit_) PostQuitMessage(0);
    return answer_;
  }

  std::atomic<int> references{1};
  std::atomic<DWORD> ranOn{0};
  std::atomic<HttpRequest*> seenRequest{nullptr};
  std::atomic<int> seenType{0};
  std::atomic<int> calls{0};

 private:
  HRESULT answer_;
  bool quit_;
};

void PumpUntilQuit() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

TEST(DispatchWindow, TwoHandlesOfOneThreadShareOneWindowThatGoesWithTheSecond) {
  EXPECT_EQ(CXHttp::CurrentThreadDispatchWindow(), nullptr);
  HttpRequestDispatchHandleSystray* first = HttpRequestDispatchHandleSystray::CreateBound();
  HttpRequestDispatchHandleSystray* second = HttpRequestDispatchHandleSystray::CreateBound();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const HWND window = first->GetWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(second->GetWindow(), window);
  EXPECT_EQ(CXHttp::CurrentThreadDispatchWindow(), window);
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 2);
  // A hidden top-level window of the scoped class, without title.
  char16_t name[128] = {};
  ASSERT_GT(GetClassNameW(window, name, 128), 0);
  EXPECT_EQ(std::u16string(name), std::u16string(CXHttp::DispatchWindowClassName().GetStr()));
  EXPECT_EQ(GetWindowTextLengthW(window), 0);
  EXPECT_FALSE(IsWindowVisible(window));

  // A detached handle changes nothing of the thread's window.
  HttpRequestDispatchHandleSystray* detached = HttpRequestDispatchHandleSystray::CreateDetached();
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(detached->GetWindow(), nullptr);
  detached->Release();
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 2);

  first->Release();
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 1);
  second->Release();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(CXHttp::CurrentThreadDispatchWindow(), nullptr);
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 0);

  // The next handle makes a window again.
  HttpRequestDispatchHandleSystray* third = HttpRequestDispatchHandleSystray::CreateBound();
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third->GetWindow(), nullptr);
  EXPECT_TRUE(IsWindow(third->GetWindow()));
  third->Release();
}

TEST(DispatchWindow, EachThreadHasAWindowOfItsOwn) {
  HttpRequestDispatchHandleSystray* here = HttpRequestDispatchHandleSystray::CreateBound();
  ASSERT_NE(here, nullptr);
  HWND there = nullptr;
  std::thread other([&] {
    HttpRequestDispatchHandleSystray* handle = HttpRequestDispatchHandleSystray::CreateBound();
    there = handle->GetWindow();
    EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 1);
    handle->Release();
    EXPECT_FALSE(IsWindow(there));
  });
  other.join();
  EXPECT_NE(there, nullptr);
  EXPECT_NE(there, here->GetWindow());
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 1);
  here->Release();
}

TEST(DispatchWindow, ADetachedHandleFailsTheDispatchAndKeepsNoReference) {
  RefPtr<HttpRequestCURL> request = RefPtr<HttpRequestCURL>::Adopt(new HttpRequestCURL);
  Sink sink;
  HttpRequestDispatchHandleSystray* detached = HttpRequestDispatchHandleSystray::CreateDetached();
  for (bool post : {true, false}) {
    EXPECT_EQ(DispatchRequestNotification(request.Get(), HttpRequestNotificationFinished, post, &sink, detached), E_FAIL);
    EXPECT_EQ(DispatchRequestNotification(request.Get(), HttpRequestNotificationFinished, post, &sink, nullptr), E_FAIL);
  }
  EXPECT_EQ(sink.references, 1);
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(CXHttp::LiveDispatchRecords(), 0);
  detached->Release();
  // What the request held is its own again: the last release frees it (the leak check sees the rest).
}

TEST(DispatchWindow, APostedNotificationRunsOnTheCreatingThreadAndASendReturnsTheSinksResult) {
  RefPtr<HttpRequestCURL> request = RefPtr<HttpRequestCURL>::Adopt(new HttpRequestCURL);
  HttpRequestDispatchHandleSystray* handle = HttpRequestDispatchHandleSystray::CreateBound();
  ASSERT_NE(handle->GetWindow(), nullptr);
  const DWORD self = GetCurrentThreadId();

  Sink posted(S_OK, true);
  std::atomic<HRESULT> postResult{E_UNEXPECTED};
  std::thread worker([&] {
    postResult = DispatchRequestNotification(request.Get(), HttpRequestNotificationFinished, true, &posted, handle);
  });
  worker.join();
  EXPECT_EQ(postResult.load(), S_OK);
  // Queued: nothing ran before this thread pumps, and the record holds the sink until then.
  EXPECT_EQ(posted.calls, 0);
  EXPECT_EQ(posted.references, 2);
  EXPECT_EQ(CXHttp::LiveDispatchRecords(), 1);
  PumpUntilQuit();
  EXPECT_EQ(posted.calls, 1);
  EXPECT_EQ(posted.ranOn.load(), self);
  EXPECT_EQ(posted.seenRequest.load(), request.Get());
  EXPECT_EQ(posted.seenType, HttpRequestNotificationFinished);
  EXPECT_EQ(posted.references, 1);
  EXPECT_EQ(CXHttp::LiveDispatchRecords(), 0);

  // A send waits for this thread to run the sink and answers what the sink answered.
  Sink sent(E_ABORT, true);
  std::atomic<HRESULT> sendResult{E_UNEXPECTED};
  std::thread sender([&] {
    sendResult = DispatchRequestNotification(request.Get(), CXHttp::HttpRequestNotificationDownloadProgress, false,
                                             &sent, handle);
  });
  PumpUntilQuit();
  sender.join();
  EXPECT_EQ(sendResult.load(), E_ABORT);
  EXPECT_EQ(sent.ranOn.load(), self);
  EXPECT_EQ(sent.seenType, CXHttp::HttpRequestNotificationDownloadProgress);
  EXPECT_EQ(sent.references, 1);
  EXPECT_EQ(CXHttp::LiveDispatchRecords(), 0);
  handle->Release();
}

TEST(DispatchWindow, AHandleReleasedOnAnotherThreadGivesItsUseBackOnItsOwn) {
  HttpRequestDispatchHandleSystray* kept = HttpRequestDispatchHandleSystray::CreateBound();
  HttpRequestDispatchHandleSystray* moved = HttpRequestDispatchHandleSystray::CreateBound();
  const HWND window = kept->GetWindow();
  std::thread other([moved] { moved->Release(); });
  other.join();
  // The worker has no record of its own to count down; the window's thread does it when it pumps.
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 2);
  MSG msg;
  while (CXHttp::CurrentThreadDispatchUses() == 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 1);
  EXPECT_TRUE(IsWindow(window));
  kept->Release();
  EXPECT_FALSE(IsWindow(window));
}

TEST(DispatchWindow, AWindowGoneWithItsThreadFailsTheDispatchInsteadOfAnsweringSuccess) {
  HttpRequestDispatchHandleSystray* orphan = nullptr;
  std::thread ended([&] { orphan = HttpRequestDispatchHandleSystray::CreateBound(); });
  ended.join();
  ASSERT_NE(orphan, nullptr);
  ASSERT_NE(orphan->GetWindow(), nullptr);
  EXPECT_FALSE(IsWindow(orphan->GetWindow()));
  Sink sink;
  RefPtr<HttpRequestCURL> request = RefPtr<HttpRequestCURL>::Adopt(new HttpRequestCURL);
  for (bool post : {false, true})
    EXPECT_EQ(DispatchRequestNotification(request.Get(), HttpRequestNotificationFinished, post, &sink, orphan), E_FAIL);
  EXPECT_EQ(sink.calls, 0);
  EXPECT_EQ(sink.references, 1);
  EXPECT_EQ(CXHttp::LiveDispatchRecords(), 0);
  orphan->Release();
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 0);
}

TEST(DispatchWindow, WhatAnotherProcessSendsOrPostsToTheWindowIsNeverRead) {
  HttpRequestDispatchHandleSystray* handle = HttpRequestDispatchHandleSystray::CreateBound();
  char text[64];
  snprintf(text, sizeof(text), "%p", static_cast<void*>(handle->GetWindow()));
  const std::string window = text;
  std::atomic<bool> done{false};
  std::string answer;
  int status = -1;
  std::thread other([&] {
    // 0x400 is WM_USER, 0x401 the give-back; 4660 no pointer of this process.
    answer = QivTest::RunShell(std::string(QIVWIN_TOOL) + " send " + window + " 0x400 0 4660 && " + QIVWIN_TOOL +
                                   " send " + window + " 0x401 0 4660",
                               &status);
    done = true;
    PostMessageW(handle->GetWindow(), WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  other.join();
  EXPECT_EQ(status, 0) << answer;
  EXPECT_EQ(answer, "0\n0\n");
  EXPECT_EQ(CXHttp::CurrentThreadDispatchUses(), 1);
  handle->Release();
}

TEST(ParentProvider, AnswersItsWindowAndHandsOutEveryPartButTheClientSite) {
  HttpRequestDispatchHandleSystray* handle = HttpRequestDispatchHandleSystray::CreateBound();
  const HWND parent = handle->GetWindow();
  ParentProvider* provider = ParentProvider::Create(parent);
  ASSERT_NE(provider, nullptr);

  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(provider->QueryInterface(IID_IOleClientSite, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(provider->QueryInterface(IID_IOleCommandTarget, &object), E_NOINTERFACE);
  EXPECT_EQ(provider->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  IUnknown* unknown = nullptr;
  ASSERT_EQ(provider->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  IServiceProvider* services = nullptr;
  ASSERT_EQ(provider->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services)), S_OK);
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(services));

  // Whatever the service, only the window part is given.
  IOleWindow* window = nullptr;
  const GUID anyService = {0x12345678u, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  ASSERT_EQ(services->QueryService(anyService, IID_IOleWindow, reinterpret_cast<void**>(&window)), S_OK);
  object = reinterpret_cast<void*>(1);
  EXPECT_EQ(services->QueryService(IID_IOleWindow, IID_IOleClientSite, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(services->QueryService(anyService, IID_IOleWindow, nullptr), E_POINTER);

  HWND got = nullptr;
  EXPECT_EQ(window->GetWindow(&got), S_OK);
  EXPECT_EQ(got, parent);
  EXPECT_EQ(window->GetWindow(nullptr), E_POINTER);
  EXPECT_EQ(window->ContextSensitiveHelp(TRUE), E_NOTIMPL);

  // The client-site answers, through the object itself.
  IOleClientSite* site = provider;
  EXPECT_EQ(site->SaveObject(), E_NOTIMPL);
  EXPECT_EQ(site->ShowObject(), E_NOTIMPL);
  EXPECT_EQ(site->RequestNewObjectLayout(), E_NOTIMPL);
  EXPECT_EQ(site->OnShowWindow(TRUE), S_OK);
  IMoniker* moniker = reinterpret_cast<IMoniker*>(1);
  EXPECT_EQ(site->GetMoniker(0, 0, &moniker), E_NOTIMPL);
  EXPECT_EQ(moniker, nullptr);
  EXPECT_EQ(site->GetMoniker(0, 0, nullptr), E_POINTER);
  IOleContainer* container = reinterpret_cast<IOleContainer*>(1);
  EXPECT_EQ(site->GetContainer(&container), E_NOTIMPL);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(site->GetContainer(nullptr), E_POINTER);

  // Four references now; the last release deletes the object (the leak check sees it).
  EXPECT_EQ(window->Release(), 3u);
  EXPECT_EQ(services->Release(), 2u);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(provider->Release(), 0u);

  ParentProvider* without = ParentProvider::Create(nullptr);
  EXPECT_EQ(without->GetWindow(&got), E_FAIL);
  EXPECT_EQ(got, nullptr);
  without->Release();
  handle->Release();
}

}  // namespace
