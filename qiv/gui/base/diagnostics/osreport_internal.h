// The begin and end reports around the file layer's system calls, with the path (or the two paths)
// as text, for the telemetry module "Operating System" at level 60.
//
// Nothing is sent while the module is not registered (no runtime). The caller's last error is kept.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

enum OsCallEvent : unsigned {
  OsCallCreate = 0,
  OsCallOpen = 1,
  OsCallDelete = 2,
  OsCallRead = 3,
  OsCallWrite = 4,
  OsCallClose = 5,
  OsCallFlush = 6,
  OsCallCopy = 8,  // copies and hard links
  OsCallMove = 9,
  OsCallInformation = 12,
};

// One text: the event with that text; two texts: the event with a list of both, the first first.
void ReportOsCall(OsCallEvent event, bool begin, const AnsiStr& text);
void ReportOsCall(OsCallEvent event, bool begin, const AnsiStr& first, const AnsiStr& second);

// One call bracketed by its two reports.
class OsCallScope {
 public:
  OsCallScope(OsCallEvent event, const AnsiStr& text) : event_(event), first_(text) {
    ReportOsCall(event_, true, first_);
  }
  OsCallScope(OsCallEvent event, const AnsiStr& first, const AnsiStr& second)
      : event_(event), first_(first), second_(second), pair_(true) {
    ReportOsCall(event_, true, first_, second_);
  }
  ~OsCallScope() {
    if (pair_) ReportOsCall(event_, false, first_, second_);
    else ReportOsCall(event_, false, first_);
  }
  OsCallScope(const OsCallScope&) = delete;
  OsCallScope& operator=(const OsCallScope&) = delete;

 private:
  OsCallEvent event_;
  AnsiStr first_, second_;
  bool pair_ = false;
};

// A call reported only while the runtime has an active context at level 60, asked before the call;
// the end is reported exactly when the begin was. The path (when not null) goes with the begin alone.
// The caller's last error is kept.
bool BeginContextOsCall(OsCallEvent event, const AnsiStr* pathAtBegin);
void EndContextOsCall(OsCallEvent event);

class ContextOsCallScope {
 public:
  explicit ContextOsCallScope(OsCallEvent event, const AnsiStr* pathAtBegin = nullptr)
      : event_(event), begun_(BeginContextOsCall(event, pathAtBegin)) {}
  ~ContextOsCallScope() {
    if (begun_) EndContextOsCall(event_);
  }
  ContextOsCallScope(const ContextOsCallScope&) = delete;
  ContextOsCallScope& operator=(const ContextOsCallScope&) = delete;

 private:
  OsCallEvent event_;
  bool begun_;
};

}  // namespace QivGuiBase
