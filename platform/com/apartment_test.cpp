// References carried between threads: the owner gets its object back, another thread a proxy whose
// calls run on the owner's thread, and a call to an owner that has gone fails.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plat/com.h"
#include "plat/msgqueue.h"
#include "plat/thread.h"
#include "plat/variant.h"

namespace {

class Thing final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    ranOn = GetCurrentThreadId();
    result->vt = VT_I4;
    result->lVal = 42;
    return S_OK;
  }
  std::atomic<ULONG> refs{1};
  std::atomic<DWORD> ranOn{0};
};

TEST(Apartment, TheOwnerGetsItsObjectAndOthersAProxy) {
  Thing thing;
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &thing, &stream), S_OK);
  IDispatch* same = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&same)), S_OK);
  EXPECT_EQ(same, &thing);
  same->Release();
  EXPECT_EQ(thing.refs, 1u);

  // Another thread's calls run on the owner's thread while it dispatches its messages.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &thing, &stream), S_OK);
  const DWORD owner = GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::thread caller([&] {
    IDispatch* proxy = nullptr;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(&proxy)), S_OK);
    EXPECT_NE(proxy, &thing);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(proxy->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 42);
    proxy->Release();
    done = true;
    PostThreadMessageW(owner, WM_NULL, 0, 0);
  });
  while (!done || PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
    if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    DispatchMessageW(&msg);
  }
  caller.join();
  EXPECT_EQ(thing.ranOn.load(), owner);
  EXPECT_EQ(thing.refs, 1u);

  // A stream that carries no reference is refused.
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, &thing, &stream), E_NOINTERFACE);
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(nullptr, IID_IDispatch, reinterpret_cast<void**>(&same)), E_INVALIDARG);
}

TEST(Apartment, ACallToAnOwnerThatHasGoneFails) {
  Thing thing;
  std::atomic<IStream*> stream{nullptr};
  std::thread([&] {
    IStream* carrier = nullptr;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &thing, &carrier), S_OK);
    stream = carrier;
  }).join();
  IDispatch* proxy = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream.load(), IID_IDispatch, reinterpret_cast<void**>(&proxy)), S_OK);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(proxy->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), RPC_E_DISCONNECTED);
  proxy->Release();  // the owner has gone, so the reference is released here
  EXPECT_EQ(thing.refs, 1u);
}

// Interfaces that are never dual are refused by the proxy itself; only the others reach the owner,
// which here has gone, so reaching it shows as RPC_E_DISCONNECTED.
TEST(Apartment, AProxyRefusesInterfacesThatAreNeverDualWithoutAskingTheOwner) {
  Thing thing;
  std::atomic<IStream*> stream{nullptr};
  std::thread([&] {
    IStream* carrier = nullptr;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, &thing, &carrier), S_OK);
    stream = carrier;
  }).join();
  IDispatch* proxy = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream.load(), IID_IDispatch, reinterpret_cast<void**>(&proxy)), S_OK);
  const struct {
    IID iid;
    HRESULT expected;
  } cases[] = {
      {IID_ISupportErrorInfo, E_NOINTERFACE},
      {IID_IDispatchEx, E_NOINTERFACE},
      {IID_IEnumVARIANT, RPC_E_DISCONNECTED},
  };
  for (const auto& c : cases) {
    void* asked = &thing;
    EXPECT_EQ(proxy->QueryInterface(c.iid, &asked), c.expected) << std::hex << c.iid.Data1;
    EXPECT_EQ(asked, nullptr);
  }
  proxy->Release();
  EXPECT_EQ(thing.refs, 1u);
}

}  // namespace
