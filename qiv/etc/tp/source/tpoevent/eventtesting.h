// Test helper of the event tests: a sink that counts the events it is given, an ExtensionEvents that
// writes every call into its log, and Office's interface numbers of the events.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "plat/com.h"
#include "qiv/etc/tp/source/tpoevent/extensionevents.h"
#include "qiv/etc/tp/testing/traces.h"

namespace tpoevent {

constexpr GUID OfficeGuid(uint32_t first) { return GUID{first, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// An event object: counts the events (by DISPID) it is invoked with.
class CountingSink final : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Any outgoing interface is dispatched.
    (void)riid;
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    events.push_back(id);
    return S_OK;
  }
  std::atomic<ULONG> refs{1};  // the test's own, never freed: it lives on the test's stack
  std::vector<DISPID> events;
};

// The ten document events, written as words ("DocumentSave object", "DocumentSend null" ...).
class EventLog : public QivTP::Office::ExtensionEvents {
 public:
  ~EventLog() override = default;
  std::vector<std::string> log;
  bool cancel = false;  // what DocumentSend and MetadataSwitch answer
  QivGuiBase::WideStr content;  // what MetadataSave leaves; empty: the text as it came
  bool change = false;

  void DocumentLoad(IDispatch* item) override { log.push_back("DocumentLoad " + Ptr(item)); }
  void DocumentSend(IDispatch* item, bool& c) override {
    log.push_back("DocumentSend " + Ptr(item));
    c = cancel;
  }
  void DocumentSave(IDispatch* document) override { log.push_back("DocumentSave " + Ptr(document)); }
  void DocumentClose() override { log.push_back("DocumentClose"); }
  void DocumentSwitch() override { log.push_back("DocumentSwitch"); }
  void MetadataSwitch(IDispatch* control, bool& c) override {
    log.push_back("MetadataSwitch " + Ptr(control));
    c = cancel;
  }
  void MetadataSave(IDispatch* control, QivGuiBase::WideStr& text) override {
    log.push_back("MetadataSave " + Ptr(control) + " " + QivTest::S(text));
    if (change) text = content;
  }
  void WindowCreate(IDispatch* window) override { log.push_back("WindowCreate " + Ptr(window)); }
  void SelectionChange(IDispatch* selection) override { log.push_back("SelectionChange " + Ptr(selection)); }
  void ControlSetChange(IDispatch* control, bool added, bool undo) override {
    log.push_back("ControlSetChange " + Ptr(control) + (added ? " added" : " deleted") + (undo ? " undo" : ""));
  }

  static std::string Ptr(IDispatch* p) { return p != nullptr ? "object" : "null"; }
};

}  // namespace tpoevent
