// Outlook's mail-conversion add-in: while Outlook runs, a conversion sink thread of its own keeps a
// hidden window of the converter's class, to which the desktop client sends its "CV-MapiToMime"
// requests (message code 201 with "source|target"). The add-in object starts the sink when Outlook's
// start-up completes (or on a later connection where a user sees the host) and only sets the sink's
// shutdown condition when it leaves: the sink's own thread removes the window and deletes the sink,
// after the request it may be carrying out has returned.
#pragma once

#include "clients/office/counters/factory.h"
#include "clients/office/export.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/tpoevent/extension.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/thread.h"

namespace OxAddIn {

class OXADDIN_API ConversionSink final : public QivGuiBase::Thread {
 public:
  // Counted in the converter family while it lives.
  ConversionSink();
  ~ConversionSink();

  // The converter's window class, registered once per process; false when it cannot be.
  static bool RegisterSink();
  static void UnregisterSink();

  // The thread: its own single-threaded apartment, the window with the sink in its user data, the
  // wait for the shutdown condition while dispatching, then the window removed and the sink deleted.
  void Execute() override;

  // A manual-reset event, not set at first; null when it could not be made.
  QivGuiBase::Condition shutdown;
};

class OXADDIN_API MapiConv : public QivTP::Office::Extension {
 public:
  MapiConv();

  // The running sink, null when none; for tests, which must not use it once the add-in left.
  ConversionSink* GetSink() const { return sink_; }

  long OnEnter(Transition transition) override;
  long OnLeave(Transition transition) override;

 protected:
  // A sink still running is left to its thread.
  ~MapiConv() override;

 private:
  ConversionSink* sink_ = nullptr;
};

class OXADDIN_API MapiConvFactory final : public Factory {
 public:
  MapiConvFactory();
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
};

}  // namespace OxAddIn
