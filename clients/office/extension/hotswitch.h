// The hot switch: a second COM add-in beside the main one in every Office host. It shows nothing
// and handles no document events; on a reload request posted to its hidden window (1043) it turns
// the main add-in's connection off and on through the host's add-in collection, so that the host
// tears the main add-in down and makes a new one in the context the desktop client now records.
#pragma once

#include <cstdint>

#include "clients/office/counters/factory.h"
#include "clients/office/export.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"

namespace OxAddIn {

class OXADDIN_API HotSwitch : public QivTP::ComAddIn::Server {
 public:
  static constexpr UINT kReloadRequest = 1043;

  HotSwitch();

  // The sink window class, once per process; unregistered when the module may unload.
  static bool RegisterSink();
  static void UnregisterSink();
  static LRESULT CALLBACK Sink(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  void CreateSink();
  void RemoveSink();
  // The main add-in of this host disconnected and connected again; failures are traced. Always 0.
  int64_t Switch(uint32_t unused);

  HWND GetWindow() const { return window_; }

 protected:
  ~HotSwitch() override;
  long OnEnter(Transition transition) override;
  long OnLeave(Transition transition) override;

 private:
  HWND window_ = nullptr;
};

class OXADDIN_API HotSwitchFactory final : public Factory {
 public:
  HotSwitchFactory();
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
};

}  // namespace OxAddIn
