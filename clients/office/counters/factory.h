// The base of the module's five class factories: one QueryInterface, AddRef, Release and LockServer
// for all of them, each counting in its family. A factory is born with one reference, held by its
// creator, and counts itself in its family until its last release.
#pragma once

#include "clients/office/counters/counters.h"
#include "clients/office/export.h"
#include "plat/com.h"

namespace OxAddIn {

class OXADDIN_API Factory : public IClassFactory {
 public:
  explicit Factory(Family family);
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

  Family GetFamily() const { return family_; }

 protected:
  virtual ~Factory();

 private:
  LONG volatile count_ = 1;
  Family family_;
};

}  // namespace OxAddIn
