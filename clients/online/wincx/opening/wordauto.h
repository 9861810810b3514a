// The Office host automation the desktop client drives: Word started (or attached), documents
// opened, compared, saved and closed through the library's automation objects (QivTP::WordRun,
// QivTP::WordDoc, QivTP::WordApp); a document's mail merge bound to a data source, counted and run
// through the library's QivTP::WordMailing; the Office host that opens a file (the add-in server's
// HostFromFile); and the guard that bounds how long a busy Word is waited for.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/etc/tp/source/tpword/wordmailing.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Retries the calls a busy Word asks to repeat, for the client's Word timeout and retry delay, while
// it lives; revokes only the monitor it started itself.
class InvocationWatch {
 public:
  InvocationWatch();
  ~InvocationWatch();
  InvocationWatch(const InvocationWatch&) = delete;
  InvocationWatch& operator=(const InvocationWatch&) = delete;
  long GetResult() const { return result_; }

 private:
  long result_;
};

}  // namespace CX
