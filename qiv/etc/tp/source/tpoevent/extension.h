// The base of the suite's Office add-in objects: the add-in server plus the document events. It owns
// two sinks: the application sink, subscribed while the add-in is active in its host, and the document
// sink, subscribed to the document (Word) or explorer (Outlook) the add-in follows. Derived add-ins
// override the ExtensionEvents calls and call ConnectToDocument when they start to follow a document.
#pragma once

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpoevent/extensionevents.h"
#include "qiv/etc/tp/source/tpoevent/officesink.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"

namespace QivTP::Office {

class QIVTP_API Extension : public ComAddIn::Server, public ExtensionEvents {
 public:
  Extension();

  // Stops following the document: the document sink is unsubscribed. An override that wants this
  // calls it.
  void DocumentClose() override;

 protected:
  // The sinks go before the server part, each unsubscribing.
  ~Extension() override;

  // Subscribes the application sink (and Outlook's window collection) and calls DocumentSwitch once:
  // when the host's start-up is complete, or on a later connection to a host a user sees. A
  // connection during start-up waits for its completion.
  long OnEnter(Transition transition) override;
  // Unsubscribes the document sink, then the application sink; not while the host shuts down.
  long OnLeave(Transition transition) override;
  // Follows the host's active document (Word) or explorer (Outlook); other hosts have none, which
  // answers the unsubscription's result.
  HRESULT ConnectToDocument();
  HRESULT DisconnectFromDocument();

  const Sink& GetApplicationSink() const { return applicationSink_; }
  const Sink& GetDocumentSink() const { return documentSink_; }

 private:
  Sink applicationSink_;
  Sink documentSink_;
};

}  // namespace QivTP::Office
