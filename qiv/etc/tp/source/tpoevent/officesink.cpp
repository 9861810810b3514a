// The event sink's subscriptions, identity and the translation of the hosts' events: see officesink.h.
// The name tables are in sinknames.cpp.
#include "qiv/etc/tp/source/tpoevent/officesink.h"

#include <string>

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::Office {

namespace {

using QivGuiBase::TypeWithoutInfo;
using Server = ComAddIn::Server;

// Turns the events an Office host raises into calls on the add-in's ExtensionEvents. Connect
// records the host and subscribes one of three connections, through which the host then calls the
// sink. Exec sends an event by source type to ApplicationEvent, which chooses by host and then by
// ID because hosts reuse the same numbers, or to DocumentEvent, which chooses by ID alone. Both
// read arguments through the helpers below, which tolerate missing ones, and ask NamesHold about
// IDs they do not handle. References are passed on to the outer object, which contains the sink
// and decides its lifetime.
void SinkTrace(unsigned level, const QivGuiBase::AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// Argument n (0 the first declared) as the host passed it, or null when absent.
VARIANT* SinkArgument(DISPID n, DISPPARAMS* params) {
  // A host passes arguments last first, so the declared position has to be mapped: of two
  // positional arguments, argument 0 is rgvarg[1].
  const long index = TypeWithoutInfo::GetIndex(n, params);
  return index < 0 ? nullptr : &params->rgvarg[index];
}

// Argument n when it is an object: true with the object (which may be null) for VT_DISPATCH, also
// passed by reference.
bool SinkObject(DISPID n, DISPPARAMS* params, IDispatch*& object) {
  // Cleared first, so a false answer does not leave the caller with an old pointer. The object
  // handed out is borrowed: no reference is added, and a handler that keeps it beyond the event
  // must add its own.
  object = nullptr;
  const VARIANT* v = SinkArgument(n, params);
  if (v == nullptr) return false;
  if (v->vt == VT_DISPATCH) {
    object = v->pdispVal;
    return true;
  }
  if (v->vt == (VT_BYREF | VT_DISPATCH) && v->ppdispVal != nullptr) {
    object = *v->ppdispVal;
    return true;
  }
  return false;
}

// A by-reference Boolean argument, or null when it is absent, of another type or a null reference.
VARIANT_BOOL* SinkFlag(DISPID n, DISPPARAMS* params) {
  VARIANT* v = SinkArgument(n, params);
  // A plain VT_BOOL is refused as well, because an answer written to it would not reach the host.
  if (v == nullptr || v->vt != (VT_BYREF | VT_BOOL)) return nullptr;
  return v->pboolVal;
}

}  // namespace

Sink::Sink(uint32_t count1, const GUID* ids1, uint32_t count2, const GUID* ids2, uint32_t count3, const GUID* ids3,
           IUnknown* outer, ExtensionEvents* events)
    : TypeWithoutInfo(GetNames(kSourceApplication)),
      sourceType_(kSourceApplication),
      connection1_(count1, ids1),
      connection2_(count2, ids2),
      connection3_(count3, ids3),
      outer_(outer),
      events_(events) {}

// The source type is fixed here: Initialize does not change it, so a sink built this way stays a
// document sink.
Sink::Sink() : TypeWithoutInfo(GetNames(kSourceDocument)), sourceType_(kSourceDocument) {}

Sink::~Sink() {
  // The count is reported, not checked; a document sink that nobody holds gives "Office::Sink[1]
  // dtor (0 references)".
  SinkTrace(1, QivGuiBase::FmtArgs("Office::Sink[%u] dtor (%u references)", static_cast<unsigned>(sourceType_),
                                   static_cast<unsigned>(references_.load())));
  // The members go in reverse order of declaration: connections 3, 2 and then 1.
}

void Sink::Initialize(uint32_t count1, const GUID* ids1, uint32_t count2, const GUID* ids2, uint32_t count3,
                      const GUID* ids3, IUnknown* outer, ExtensionEvents* events) {
  connection1_.Initialize(count1, ids1);
  connection2_.Initialize(count2, ids2);
  connection3_.Initialize(count3, ids3);
  // Stored without adding a reference. The outer object contains the sink, so a counted pointer
  // back to it would keep it alive for ever.
  outer_ = outer;
  events_ = events;
  hostType_ = Server::kHostNone;
}

Connection* Sink::Slot(unsigned which) {
  switch (which) {
    case 1:
      return &connection1_;
    case 2:
      return &connection2_;
    case 3:
      return &connection3_;
    default:
      return nullptr;
  }
}

// Has its own switch because Slot is not const and hands out a connection that can be changed.
bool Sink::IsConnected(unsigned which) const {
  switch (which) {
    case 1:
      return connection1_.IsConnected();
    case 2:
      return connection2_.IsConnected();
    case 3:
      return connection3_.IsConnected();
    default:
      return false;
  }
}

HRESULT Sink::Connect(HostType host, IUnknown* source, unsigned which) {
  // Recorded before subscribing, so that an event arriving during the call is already sorted by
  // the right host.
  hostType_ = host;
  Connection* connection = Slot(which);
  if (connection == nullptr) return S_FALSE;
  return connection->Connect(source, static_cast<IDispatch*>(this));
}

HRESULT Sink::DisconnectOne(unsigned which) {
  // hostType_ is left alone, since other connections may still deliver events that are sorted by
  // it.
  Connection* connection = Slot(which);
  return connection != nullptr ? connection->Disconnect() : S_FALSE;
}

HRESULT Sink::Disconnect() {
  connection3_.Disconnect();
  connection2_.Disconnect();
  const HRESULT hr = connection1_.Disconnect();
  // Cleared after the connections are gone. Unsubscribing makes the source drop its references,
  // which count on the outer object too, so the caller must hold one of its own for the sink to
  // exist here.
  hostType_ = Server::kHostNone;
  return hr;
}

HRESULT STDMETHODCALLTYPE Sink::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // A source asks for its own event interface when the sink subscribes, so the IDs of the three
  // connections are accepted too. They get the same IDispatch pointer, as events arrive through
  // Invoke. The outer object is not asked for its interfaces.
  if (riid == IID_IUnknown || riid == IID_IDispatch || connection1_.HasInterface(riid) ||
      connection2_.HasInterface(riid) || connection3_.HasInterface(riid)) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE Sink::AddRef() {
  // The sink's own count serves GetReferences and the trace. With an outer object held once, the
  // first AddRef gives 1 here and 2 there.
  const uint32_t count = ++references_;
  if (outer_ != nullptr) outer_->AddRef();
  return count;
}

ULONG STDMETHODCALLTYPE Sink::Release() {
  const uint32_t count = --references_;
  // The sink is a member of the outer object: the outer reference going may free both, so the
  // count is taken first and nothing of the sink is touched afterwards.
  if (outer_ != nullptr) outer_->Release();
  return count;
}

// The sink has no properties: events arrive as method calls and go to Exec.
HRESULT Sink::Put(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_INVALIDARG; }
HRESULT Sink::Get(DISPID, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) { return E_INVALIDARG; }

HRESULT Sink::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // An empty list replaces a null one, so the argument helpers find nothing instead of reading
  // through null.
  if (params == nullptr) params = &none;
  if (sourceType_ == kSourceApplication) return ApplicationEvent(id, params);
  if (sourceType_ == kSourceDocument) return DocumentEvent(id, params);
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT Sink::ApplicationEvent(DISPID id, DISPPARAMS* params) {
  // Keeps values outside the hosts, such as the 7 a test sets, from reaching the default label,
  // which handles Visio's events.
  if (hostType_ < Server::kHostOutlook || hostType_ > Server::kHostVisio) return DISP_E_MEMBERNOTFOUND;
  IDispatch* object = nullptr;
  switch (hostType_) {
    case Server::kHostOutlook:
      switch (id) {
        case 61441:  // the window collection's new window
        case 61444:  // Reminder
        case 61445:  // OptionsPagesAdd
        case 64513:  // BeforeFolderSharingDialog
          // A missing argument or one that is no object is acknowledged without a call; a null
          // object is passed on.
          if (events_ == nullptr || !SinkObject(0, params, object)) return S_OK;
          SinkTrace(2, id == 61441   ? QivGuiBase::AnsiStr("|MAPI| NewWindow")
                       : id == 61444 ? QivGuiBase::AnsiStr("|MAPI| Reminder")
                       : id == 61445 ? QivGuiBase::AnsiStr("|MAPI| OptionsPagesAdd")
                                     : QivGuiBase::AnsiStr("|MAPI| BeforeFolderSharingDialog"));
          events_->WindowCreate(object);
          return S_OK;
        case 61442: {  // ItemSend
          // Comes before the argument checks, so without a listener even a send that lacks its
          // Cancel answers S_OK.
          if (events_ == nullptr) return S_OK;
          VARIANT_BOOL* cancelled = SinkFlag(1, params);
          if (cancelled == nullptr) return E_INVALIDARG;
          VARIANT item;
          VariantInit(&item);
          const VARIANT* given = SinkArgument(0, params);
          // Converts, where SinkObject accepts just two types. Text as the item fails with
          // DISP_E_TYPEMISMATCH. On success item holds a reference of its own, which VariantClear
          // gives back after the call.
          const HRESULT hr = given == nullptr ? DISP_E_PARAMNOTFOUND : VariantChangeType(&item, given, 0, VT_DISPATCH);
          if (FAILED(hr)) return hr;
          bool cancel = *cancelled != VARIANT_FALSE;
          events_->DocumentSend(item.pdispVal, cancel);
          // Written only to set it: a Cancel that was already true on entry stays true even if the
          // handler clears its copy.
          if (cancel) *cancelled = VARIANT_TRUE;
          VariantClear(&item);
          return S_OK;
        }
        case 64423:  // ItemLoad
          if (events_ != nullptr && SinkObject(0, params, object)) events_->DocumentLoad(object);
          return S_OK;
        default:
          break;
      }
      break;
    case Server::kHostWord:
      switch (id) {
        case 3:  // DocumentChange
          if (events_ != nullptr) events_->DocumentSwitch();
          return S_OK;
        case 6: {  // DocumentBeforeClose: only an unsaved document is saved first
          if (events_ == nullptr || !SinkObject(0, params, object)) return S_OK;
          bool saved = true;
          QivGuiBase::Invocation read(object, 40, "Saved", 0, false, LOCALE_USER_DEFAULT);
          read.Get(saved);
          // The read has to succeed as well: when Word does not answer, no save is raised.
          if (static_cast<long>(read) >= 0 && !saved) events_->DocumentSave(object);
          return S_OK;
        }
        case 8: {  // DocumentBeforeSave
          if (events_ == nullptr || !SinkObject(0, params, object)) return S_OK;
          // A null document cannot be asked whether it is read-only, so it is passed on directly.
          if (object == nullptr) {
            events_->DocumentSave(nullptr);
            return S_OK;
          }
          // Starts as false, so the save is raised unless the read marks the document read-only.
          bool skip = false;
          QivGuiBase::Invocation(object, 619, "ReadOnly", 0, false, LOCALE_USER_DEFAULT).Get(skip);
          if (!skip) events_->DocumentSave(object);
          return S_OK;
        }
        case 12:  // WindowSelectionChange
          if (events_ != nullptr && SinkObject(0, params, object)) events_->SelectionChange(object);
          return S_OK;
        default:
          break;
      }
      break;
    case Server::kHostExcel:
      switch (id) {
        case 1568:
          if (events_ != nullptr) events_->DocumentSwitch();
          return S_OK;
        case 1570:
          // Excel has no document to follow, so its close arrives here, through the application
          // sink.
          if (events_ != nullptr) events_->DocumentClose();
          return S_OK;
        case 1571:
          if (events_ != nullptr && SinkObject(0, params, object)) events_->DocumentSave(object);
          return S_OK;
        default:
          break;
      }
      break;
    case Server::kHostPowerPoint:
      switch (id) {
        case 2004:
        case 2025:
        case 2031:
          if (events_ != nullptr) events_->DocumentClose();
          return S_OK;
        case 2009:
          if (events_ != nullptr) events_->DocumentSwitch();
          return S_OK;
        case 2018:
          if (events_ != nullptr && SinkObject(0, params, object)) events_->DocumentSave(object);
          return S_OK;
        default:
          break;
      }
      break;
    default:  // Visio
      switch (id) {
        case 4224:
        case 10:
          if (events_ != nullptr) events_->DocumentSwitch();
          return S_OK;
        // In Word 3 is a switch of document, here it is a save; this is why the host is chosen
        // before the ID.
        case 3:
          if (events_ != nullptr && SinkObject(0, params, object)) events_->DocumentSave(object);
          return S_OK;
        case 16386:
          if (events_ != nullptr) events_->DocumentClose();
          return S_OK;
        default:
          break;
      }
      break;
  }
  // An event the host's section lists but no case handles is acknowledged: in Excel 1567 answers
  // S_OK, while 99999 and Word's 3 are not found.
  return NamesHold(sourceType_, hostType_, id) ? S_OK : DISP_E_MEMBERNOTFOUND;
}

HRESULT Sink::DocumentEvent(DISPID id, DISPPARAMS* params) {
  IDispatch* control = nullptr;
  switch (id) {
    case 61448:  // the explorer's Close
    case 6:      // the document's Close
      // The handler may unsubscribe this very sink, as Extension::DocumentClose does, so no member
      // is used after the call.
      if (events_ != nullptr) events_->DocumentClose();
      return S_OK;
    case 12:  // ContentControlAfterAdd
    case 13: {  // ContentControlBeforeDelete
      if (events_ == nullptr || !SinkObject(0, params, control)) return S_OK;
      const VARIANT* undo = SinkArgument(1, params);
      // A missing flag, or one of another type, counts as false.
      const bool inUndoRedo = undo != nullptr && undo->vt == VT_BOOL && undo->boolVal != VARIANT_FALSE;
      events_->ControlSetChange(control, id == 12, inUndoRedo);
      return S_OK;
    }
    case 14: {  // ContentControlOnExit
      if (events_ == nullptr || !SinkObject(0, params, control)) return S_OK;
      VARIANT_BOOL* cancelled = SinkFlag(1, params);
      // Unlike a send, an exit without a usable Cancel is acknowledged and not raised.
      if (cancelled == nullptr) return S_OK;
      bool cancel = *cancelled != VARIANT_FALSE;
      events_->MetadataSwitch(control, cancel);
      if (cancel) *cancelled = VARIANT_TRUE;
      return S_OK;
    }
    case 16: {  // ContentControlBeforeStoreUpdate
      if (events_ == nullptr || !SinkObject(0, params, control)) return S_OK;
      VARIANT* content = SinkArgument(1, params);
      if (content == nullptr || content->vt != (VT_BYREF | VT_BSTR) || content->pbstrVal == nullptr) return S_OK;
      BSTR old = *content->pbstrVal;
      // A null BSTR is an empty string. This copy stays as it was, for the comparison after the
      // handler has had the other one.
      const QivGuiBase::WideStr before(old != nullptr ? old : u"", old != nullptr ? SysStringLen(old) : 0);
      QivGuiBase::WideStr text(before);
      events_->MetadataSave(control, text);
      // Lengths are compared first: "Alpha" changed to "Beta" differs as 5 against 4, and the
      // characters are not looked at.
      if (text.GetLen() == before.GetLen() &&
          (text.GetLen() == 0 || std::char_traits<char16_t>::compare(text.GetStr(), before.GetStr(), text.GetLen()) == 0))
        return S_OK;
      // Allocated before the old string is freed, so a failure leaves Word's string intact.
      BSTR replaced = SysAllocStringLen(text.GetStr(), text.GetLen());
      if (replaced == nullptr) return S_OK;  // Word keeps its own text
      *content->pbstrVal = replaced;
      // In a by-reference argument the callee frees the string it replaces; the new one then
      // belongs to Word.
      SysFreeString(old);
      return S_OK;
    }
    default:
      return NamesHold(sourceType_, hostType_, id) ? S_OK : DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace QivTP::Office
