// The add-in object's document events and its two sinks: see extension.h.
#include "qiv/etc/tp/source/tpoevent/extension.h"

#include "qiv/gui/base/system/varobj.h"

namespace QivTP::Office {

namespace {

// These interface IDs differ only in their first field; the rest is the common COM ending
// C000-000000000046.
constexpr GUID ExtensionIid(uint32_t first) { return GUID{first, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// The application events of Outlook, Word, Excel, PowerPoint and Visio, tried in this order.
constexpr GUID kApplicationEvents[] = {
    ExtensionIid(0x0006302Cu),
    ExtensionIid(0x000209FEu),
    ExtensionIid(0x00024413u),
    GUID{0x914934C2u, 0x5A91u, 0x11CFu, {0x87, 0x00, 0x00, 0xAA, 0x00, 0x60, 0x26, 0x3B}},
    ExtensionIid(0x000D0B00u),
};
// Outlook's window collection.
constexpr GUID kInspectorsEvents[] = {ExtensionIid(0x00063078u)};
// Outlook's explorer, then Word's document.
constexpr GUID kDocumentEvents[] = {ExtensionIid(0x0006300Fu), ExtensionIid(0x00020A02u)};
constexpr GUID kDocumentSecondEvents[] = {ExtensionIid(0x000630F3u)};

// A property of the application or an explorer read as an object; null when it gives none.
IDispatch* ExtensionObject(IDispatch* from, DISPID id, const char* member, bool quiet) {
  // Stays null if Get stores nothing. A non-null result carries a reference that the caller must
  // release, as OnEnter and ConnectToDocument do.
  IDispatch* object = nullptr;
  QivGuiBase::Invocation(from, id, member, 0, quiet, LOCALE_USER_DEFAULT).Get(&object);
  return object;
}

}  // namespace

// The ExtensionEvents calls do nothing unless overridden.
void ExtensionEvents::DocumentLoad(IDispatch*) {}
// The flag is left as the caller set it, so without an override the caller's initial value is the
// answer; the same holds for MetadataSwitch and for the text of MetadataSave.
void ExtensionEvents::DocumentSend(IDispatch*, bool&) {}
void ExtensionEvents::DocumentSave(IDispatch*) {}
void ExtensionEvents::DocumentClose() {}
void ExtensionEvents::DocumentSwitch() {}
void ExtensionEvents::MetadataSwitch(IDispatch*, bool&) {}
void ExtensionEvents::MetadataSave(IDispatch*, QivGuiBase::WideStr&) {}
void ExtensionEvents::WindowCreate(IDispatch*) {}
void ExtensionEvents::SelectionChange(IDispatch*) {}
void ExtensionEvents::ControlSetChange(IDispatch*, bool, bool) {}

Extension::Extension()
    : applicationSink_(sizeof(kApplicationEvents) / sizeof(GUID), kApplicationEvents, 1, kInspectorsEvents, 0, nullptr,
                       static_cast<IDTExtensibility2*>(this), static_cast<ExtensionEvents*>(this)) {
  // The casts pick the two base interfaces of this object, whose addresses can differ. The counts
  // come from the arrays, so an ID can be added there alone.
  documentSink_.Initialize(sizeof(kDocumentEvents) / sizeof(GUID), kDocumentEvents, 1, kDocumentSecondEvents, 0,
                           nullptr, static_cast<IDTExtensibility2*>(this), static_cast<ExtensionEvents*>(this));
}

// The members go in reverse order: the document sink, then the application sink.
Extension::~Extension() = default;

// Drops only the document's subscriptions; the application sink stays connected. An override that
// does not call this one keeps the document sink connected.
void Extension::DocumentClose() { documentSink_.Disconnect(); }

long Extension::OnEnter(Transition transition) {
  // kTransitionOther counts only in an interactive session; otherwise nothing is connected and the
  // answer is still 0.
  if (transition != kTransitionComplete && !(transition == kTransitionOther && IsInteractive())) return 0;
  IDispatch* application = GetApplication();
  // The results of Connect are not looked at, so a failed subscription does not make OnEnter fail.
  applicationSink_.Connect(GetHostType(), application, 1);
  if (GetHostType() == kHostOutlook) {
    IDispatch* windows = ExtensionObject(application, 281, "Explorers", false);
    if (windows != nullptr) {
      applicationSink_.Connect(GetHostType(), windows, 2);
      windows->Release();
    }
  }
  // Called directly, without waiting for an event, and only after the application sink has been
  // set up.
  DocumentSwitch();
  return 0;
}

// Does not ask IsInteractive as OnEnter does, so it may also run when nothing was connected.
long Extension::OnLeave(Transition transition) {
  if (transition != kTransitionComplete && transition != kTransitionOther) return 0;
  documentSink_.Disconnect();
  applicationSink_.Disconnect();
  return 0;
}

HRESULT Extension::ConnectToDocument() {
  // The previous document is let go first, even if no new one is found. Hosts other than Outlook
  // and Word get this result back.
  HRESULT hr = documentSink_.Disconnect();
  IDispatch* application = GetApplication();
  IDispatch* first = nullptr;
  IDispatch* second = nullptr;
  if (GetHostType() == kHostOutlook) {
    first = ExtensionObject(application, 273, "ActiveExplorer", false);
    // Read from the explorer, so it must be fetched before first is released; second then has its
    // own reference.
    if (first != nullptr) second = ExtensionObject(first, 64435, nullptr, false);
  } else if (GetHostType() == kHostWord) {
    first = ExtensionObject(application, 3, "ActiveDocument", true);
  }
  if (first != nullptr) {
    hr = documentSink_.Connect(GetHostType(), first, 1);
    first->Release();
  }
  if (second != nullptr) {
    documentSink_.SetHostType(GetHostType());
    // Overwrites the result for first: if that failed and this succeeds, the caller sees success.
    hr = documentSink_.Connect(GetHostType(), second, 2);
    second->Release();
  }
  return hr;
}

HRESULT Extension::DisconnectFromDocument() { return documentSink_.Disconnect(); }

}  // namespace QivTP::Office
