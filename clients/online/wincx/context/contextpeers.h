// The user context's calls to work that later parts of the desktop client build: monitoring, the
// shutdown and the printer dialog. Each default traces
// "[CX][WAIT] <name> [<argument>]" and fails as an unavailable service does (E_NOTIMPL, with its text
// where the caller shows one).
#pragma once

#include <vector>

#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// One request for the fallback client of server requests.
struct HttpFallbackCall {
  QivGuiBase::AnsiStr* error;
  const Monitoring::MonTransaction* transaction;
  const char* method;
  QivGuiBase::AnsiStr url;
  QivGuiBase::AnsiStr contentType;
  QivGuiBase::AnsiStr body;
  QivGuiBase::AnsiStr responseFile;
  QivGuiBase::AnsiStr parentText;
  bool flags[5];
  QivGuiBase::KVMap* headers;
  QivGuiBase::AnsiStr* response;
  QivGuiBase::KVMap* responseHeaders;
  LONG* status;
  HWND parent;
};

class IContextPeers {
 public:
  virtual ~IContextPeers() = default;
  // The monitoring of the context: set up at construction, shut down at destruction; the upload
  // transport of the monitoring thread.
  virtual void InitializeMonitoring(QrnUserContext& cx);
  virtual void ShutdownMonitoring(QrnUserContext& cx);
  virtual HRESULT Upload(QrnUserContext& cx, QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& url,
                         const QivGuiBase::AnsiStr& body, QivGuiBase::AnsiStr& response);
  // The ordered shutdown of the context's operations.
  virtual void Exit(QrnUserContext& cx, bool wait);
  // The printer dialog of the desktop windows (caption, select and cancel texts): the chosen printer's
  // name, empty when none was chosen (the default shows the printer-folder dialog, host/printerdialog.h).
  virtual QivGuiBase::AnsiStr ChoosePrinter(QrnUserContext& cx, const QivGuiBase::AnsiStr& caption,
                                            const QivGuiBase::AnsiStr& select, const QivGuiBase::AnsiStr& cancel);
};

// Null: the waiting defaults.
void SetContextPeers(IContextPeers* peers);
IContextPeers& GetContextPeers();

}  // namespace CX
