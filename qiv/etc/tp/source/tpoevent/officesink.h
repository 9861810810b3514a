// The dispatch object an Office host calls with its events. It holds up to three subscriptions, knows
// the host it is subscribed to, and turns each event it knows, by DISPID and host, into one call of
// the add-in's ExtensionEvents. It lives inside the add-in object: its counts go to that outer object
// as well, and it never frees itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpoevent/connection.h"
#include "qiv/etc/tp/source/tpoevent/extensionevents.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace QivTP::Office {

class QIVTP_API Sink : public QivGuiBase::TypeWithoutInfo {
 public:
  using HostType = ComAddIn::Server::HostType;
  enum SourceType : int32_t {
    kSourceApplication = 0,
    kSourceDocument = 1,
  };

  // An application sink, its three connections with their IDs.
  Sink(uint32_t count1, const GUID* ids1, uint32_t count2, const GUID* ids2, uint32_t count3, const GUID* ids3,
       IUnknown* outer, ExtensionEvents* events);
  // A document sink without connections, outer object or events until Initialize.
  Sink();
  ~Sink() override;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void Initialize(uint32_t count1, const GUID* ids1, uint32_t count2, const GUID* ids2, uint32_t count3,
                  const GUID* ids3, IUnknown* outer, ExtensionEvents* events);
  // Subscribes connection which (1 to 3) to the source for that host; S_FALSE for any other which.
  HRESULT Connect(HostType host, IUnknown* source, unsigned which);
  // Unsubscribes connections 3, 2 and 1; the answer is connection 1's.
  HRESULT Disconnect();
  // Connection which alone (1 to 3); S_FALSE for any other.
  HRESULT DisconnectOne(unsigned which);
  void SetHostType(HostType host) { hostType_ = host; }
  HostType GetHostType() const { return hostType_; }
  SourceType GetSourceType() const { return sourceType_; }
  bool IsConnected(unsigned which) const;
  uint32_t GetReferences() const { return references_.load(); }

  // The names GetIDsOfNames answers: the application events of the five hosts for source type 0,
  // the Outlook explorer's and the Word document's events for any other.
  static const Names* GetNames(SourceType source);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT Put(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  HRESULT Get(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  Connection* Slot(unsigned which);
  HRESULT ApplicationEvent(DISPID id, DISPPARAMS* params);
  HRESULT DocumentEvent(DISPID id, DISPPARAMS* params);
  // Whether the event is in the sink's own name table (the application sink: in its host's section).
  static bool NamesHold(SourceType source, HostType host, DISPID id);

  std::atomic<uint32_t> references_{0};
  SourceType sourceType_;
  Connection connection1_;
  Connection connection2_;
  Connection connection3_;
  HostType hostType_ = ComAddIn::Server::kHostNone;
  IUnknown* outer_ = nullptr;
  ExtensionEvents* events_ = nullptr;
};

}  // namespace QivTP::Office
