// A registered in-process server for the COM activation tests: DllGetClassObject hands out the factory
// of one class, whose objects answer IUnknown only and count how many are alive.
#include "plat/com.h"

// Serves one class through a static factory and keeps a count of its living objects, which a test
// reads through com_server_helper_alive. The constructor raises the count and the last Release
// lowers it, so it returns to its earlier value once every reference is given back.
#define HELPER_VISIBLE __attribute__((visibility("default")))

namespace {

// {5E1F3A20-43C0-4B8D-9E11-2D6B7A0C4F01}
constexpr CLSID kServedClass = {0x5E1F3A20u, 0x43C0u, 0x4B8Du, {0x9E, 0x11, 0x2D, 0x6B, 0x7A, 0x0C, 0x4F, 0x01}};

int g_alive = 0;

class Served final : public IUnknown {
 public:
  Served() { ++g_alive; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    // The alive count drops only here, once per object, however many references it had.
    if (left == 0) {
      --g_alive;
      delete this;
    }
    return left;
  }

 private:
  ~Served() = default;
  ULONG count_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Constant, because the factory is static and must not be destroyed by a release.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Served* made = new Served;
    HRESULT result = made->QueryInterface(riid, object);
    // Drops the reference from new. If the query refused the interface, this is the last one, so a
    // failed call leaves the alive count unchanged.
    made->Release();
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" {
HELPER_VISIBLE HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid != kServedClass) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, object);
}
// Counts objects, not references, and leaves the factory out.
HELPER_VISIBLE int com_server_helper_alive() { return g_alive; }
}
