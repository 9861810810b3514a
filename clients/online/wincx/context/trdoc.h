// One queued printout of the tracking folder: a data file and its description "<data>.meta" (the
// UTF-8 mark, then one JSON object of "host", "data", "verb", "wsid", "wsenc", "wsenc1", "wsname").
// Reading a description claims it for this process: "host" becomes this process's id and the file is
// written anew. A description that names this process's id counts as claimed only when this
// process's worker claimed it (claimedHere): an id left by an ended process that had the same id is
// claimed again. A description that cannot be used is removed with its reasons kept; its data file
// stays where it is.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class TrDoc {
 public:
  // Reads, and unless this process holds it already, claims folder\name.
  TrDoc(const QivGuiBase::Directory& folder, const char* name, bool claimedHere);

  // A record whose data file path is set.
  bool IsValid() const { return data.GetLen() != 0; }

  QivGuiBase::AnsiStr meta;
  QivGuiBase::AnsiStr data;
  QivGuiBase::AnsiStr verb;
  QivGuiBase::AnsiStr wsid;
  bool wsenc = false;
  bool wsenc1 = false;
  QivGuiBase::AnsiStr wsname;
  // This process claimed the description before.
  bool claimed = false;
  QivGuiBase::Array<QivGuiBase::AnsiStr> reasons;
};

// Whether a description's "data" names a file of its own folder: one name, no separator or drive
// colon, neither "." nor "..".
bool IsPlainFileName(const QivGuiBase::AnsiStr& name);

// The process whose id a description names counts as this one (tests set another id).
void SetTrackingProcessIdForTest(unsigned long id);
unsigned long GetTrackingProcessId();

}  // namespace CX
