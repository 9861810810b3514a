// The archive library's telemetry module "Quendrix Compression Library" and the scope that reports
// one operation's start and end.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/zip/export.h"

namespace QivOssZip {

// The library's module, registered with its whole event table on first use and unregistered at
// process end.
QIVZIP_API TelemetryModule& GetQIVZIPTelemetryModule();

// One operation's events: the start in one of four forms when a context is active at the level, and
// the plain end when the scope goes (only when the start was reported and the module is still
// registered). A null text is reported as the empty text.
class QIVZIP_API TelemetryScope {
 public:
  TelemetryScope(unsigned event, int level);                    // plain start
  TelemetryScope(unsigned event, int level, const char* text);  // start with one text
  // Start with a parameter list of texts, in the order of the event's parameter description.
  TelemetryScope(unsigned event, int level, const char* first, const char* second, const char* third = nullptr,
                 unsigned count = 2);
  // Start with typed arguments: one 8-byte integer (type code 2).
  TelemetryScope(unsigned event, int level, long long value, int /*typed*/);
  ~TelemetryScope();
  TelemetryScope(const TelemetryScope&) = delete;
  TelemetryScope& operator=(const TelemetryScope&) = delete;

  bool IsReported() const { return reported_; }
  // Replaces the plain end with a parameter list of two texts.
  void EndWith(const char* first, const char* second);

 private:
  bool Begin();
  unsigned event_;
  int level_;
  bool reported_ = false;
  bool ended_ = false;
};

}  // namespace QivOssZip
