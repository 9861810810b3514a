#include "clients/office/mapiconv/mapiconv.h"

#include <new>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/extension/sinkclasses.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace OxAddIn {

namespace {

constexpr const char* kConvModule = "oxQuendrixZorel2364";

void ConvTrace(unsigned level, const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, kConvModule, __FILE__, __LINE__, text.GetStr());
}

void ConvWarn(const char* text) { QivGuiTrace::TraceLastError(0x1000, 4, kConvModule, __FILE__, __LINE__, text); }

}  // namespace

// ---- ConversionSink ----

ConversionSink::ConversionSink() : QivGuiBase::Thread(QivGuiBase::AnsiStr()), shutdown(true, false) {
  if (shutdown.GetHandle() == nullptr)
    ConvWarn("|CV| failed to create shutdown condition");
  else
    ConvTrace(1, QivGuiBase::AnsiStr("|CV| conversion sink created"));
  CountUp(kFamilyConverter);
}

ConversionSink::~ConversionSink() {
  ConvTrace(1, QivGuiBase::AnsiStr("|CV| conversion sink released"));
  CountDown(kFamilyConverter);
}

bool ConversionSink::RegisterSink() {
  if (SinkClassRegistered(kWindowConverter)) return true;
  if (!RegisterSinkClass(kWindowConverter)) {
    ConvWarn("|CV| failed to register conversion sink class");
    return false;
  }
  ConvTrace(1, QivGuiBase::AnsiStr("|CV| registered conversion sink class"));
  return true;
}

void ConversionSink::UnregisterSink() {
  if (!SinkClassRegistered(kWindowConverter)) return;
  UnregisterSinkClass(kWindowConverter);
  if (SinkClassRegistered(kWindowConverter))
    ConvWarn("|CV| failed to unregister conversion sink class");
  else
    ConvTrace(1, QivGuiBase::AnsiStr("|CV| unregistered conversion sink class"));
}

void ConversionSink::Execute() {
  // 1
  ConvTrace(1, QivGuiBase::AnsiStr("|CV| conversion sink started"));
  // 2
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // 3
  const QivGuiBase::WideStr name(KroBase::GetMapiConvClassName());
  HWND window = CreateWindowExW(0, name.GetStr(), u"", WS_CAPTION, 0, 0, 0, 0, nullptr, nullptr, ModuleInstance(),
                                nullptr);
  if (window != nullptr) {
    // 4
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (QivGuiBase::App::Wait(true, shutdown)) {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      if (DestroyWindow(window))
        ConvTrace(1, QivGuiBase::FmtArgs("|CV| conversion window %p removed", static_cast<void*>(window)));
      else
        ConvWarn("|CV| failed to remove conversion window");
      // Nothing of the sink is touched after this: the add-in object forgot it when it set the
      // condition.
      delete this;
    } else {
      ConvWarn("|CV| failed to enter message loop, leaking window and sink");
    }
  } else {
    // 5
    ConvWarn("|CV| failed to create conversion window, leaking sink");
  }
  // 6
  if (SUCCEEDED(apartment)) CoUninitialize();
}

// ---- MapiConv ----

MapiConv::MapiConv() { CountUp(kFamilyConverter); }

MapiConv::~MapiConv() { CountDown(kFamilyConverter); }

long MapiConv::OnEnter(Transition transition) {
  if (sink_ == nullptr && (transition == kTransitionComplete || (transition == kTransitionOther && IsInteractive()))) {
    auto* sink = new (std::nothrow) ConversionSink;
    if (sink != nullptr && sink->shutdown.GetHandle() != nullptr && sink->Start())
      sink_ = sink;
    else
      delete sink;
  }
  return QivTP::Office::Extension::OnEnter(transition);
}

long MapiConv::OnLeave(Transition transition) {
  if (transition == kTransitionComplete || transition == kTransitionOther) {
    if (ConversionSink* sink = sink_) {
      sink_ = nullptr;
      sink->shutdown.Set();
    }
  }
  return QivTP::Office::Extension::OnLeave(transition);
}

// ---- MapiConvFactory ----

MapiConvFactory::MapiConvFactory() : Factory(kFamilyConverter) {}

HRESULT MapiConvFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  auto* made = new (std::nothrow) MapiConv;
  if (made == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = static_cast<IDTExtensibility2*>(made)->QueryInterface(riid, object);
  made->Release();
  return hr;
}

}  // namespace OxAddIn
