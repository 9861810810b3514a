// A DDE conversation as a client: connects to a service and topic (starting the server program when
// nobody answers, if allowed), then sends execute, request and poke transactions and starts or stops
// an advise loop. A client belongs to the thread that made it: its callback runs there while the
// thread dispatches messages (during the connect waits and the transactions).
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiGui {

enum DdeErrorCode : int {
  DdeSuccess = 0,
  DdeNoConversation = 2,  // none established, or the server refused it
  DdeServerDied = 3,
  DdeDataNotProcessed = 5,  // a request or poke
  DdeExecNotProcessed = 6,
  DdeNotProcessed = 8,  // where the operation has no more specific code
  DdeBusy = 9,
  DdeTimeout = 10,  // the acknowledgement timed out
  DdeFailure = 11,  // no DDEML instance, no string handle, no data
};

class DdeClientImp;

class QIVGUI_API DdeClient {
 public:
  DdeClient(const QivGuiBase::AnsiStr& service, const QivGuiBase::AnsiStr& topic, const QivGuiBase::AnsiStr& server,
            const QivGuiBase::AnsiStr& arguments, bool start, bool direct);
  DdeClient(const QivGuiBase::AnsiStr& service, const QivGuiBase::AnsiStr& topic, const QivGuiBase::AnsiStr& server,
            const QivGuiBase::AnsiStr& arguments, bool start);
  // The topic is the server's arguments.
  DdeClient(const QivGuiBase::AnsiStr& service, const QivGuiBase::AnsiStr& topic, const QivGuiBase::AnsiStr& server,
            bool start);
  // The service is the server program, the topic its arguments.
  DdeClient(const QivGuiBase::AnsiStr& service, const QivGuiBase::AnsiStr& topic, bool start);
  DdeClient(const DdeClient&) = delete;
  DdeClient& operator=(const DdeClient&) = delete;

  // Data of the advise loop arrived. The link is started without data: read changed items with Peek.
  virtual void AdviseData();
  virtual ~DdeClient();

  // Each returns the new status. Texts travel as UTF-16 and are converted from and to UTF-8.
  DdeErrorCode Exec(const QivGuiBase::AnsiStr& command, unsigned timeout);
  // The value is left as it was when no data came back.
  DdeErrorCode Peek(const QivGuiBase::AnsiStr& item, QivGuiBase::AnsiStr& value, unsigned timeout);
  DdeErrorCode Poke(const QivGuiBase::AnsiStr& item, const QivGuiBase::AnsiStr& value, unsigned timeout);
  DdeErrorCode StartAdvise();
  DdeErrorCode StopAdvise();
  DdeErrorCode GetStatus() const;
  // Returns the status and clears it.
  DdeErrorCode SetStatus();
  // The conversation handle, 0 when not connected.
  unsigned long long GetConvID() const;

 private:
  friend class DdeClientImp;
  DdeClientImp* imp_;
};

// Trace lines "<label>: <name of the DDEML constant>" (or "Unknown error/transaction/conversation
// <value>"); each returns the value unchanged.
QIVGUI_API unsigned TraceDdeError(const char* label, unsigned code);
QIVGUI_API unsigned TraceDdeTransaction(const char* label, unsigned type);
QIVGUI_API unsigned TraceDdeConversation(const char* label, unsigned state);

}  // namespace QivGuiGui
