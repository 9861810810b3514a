// The bodies of the change subscription's JSON requests and the reading of the changed objects'
// answer. Texts go into the bodies as JSON strings, escaped, so that an id cannot change the request.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/json.h"

namespace CX {

// The body of an update (update: "reset", "changedat" and "add") or of a changed-objects request
// ("refdate" and "objects"); date 0 leaves the date member out.
QivGuiBase::AnsiStr BuildSubscriptionRequest(const QivGuiBase::AnsiStr& subscription, bool update, uint64_t date,
                                             const Tyvo::TextList& ids);

// The parser's current token as the error texts describe it.
QivGuiBase::AnsiStr DescribeToken(const QivGuiBase::JSONParser& parser);

// Reads "objects" (a text or an array of texts) and "changedates" (an ISO text or an array of them)
// of one JSON object and skips every other member; what was read before a failure stays.
class ChangedObjectsReader {
 public:
  ChangedObjectsReader(Tyvo::TextList& ids, Tyvo::TimeList& dates) : ids_(ids), dates_(dates) {}
  // False for a malformed answer; the parser stands at the token where the reading stopped.
  bool Read(QivGuiBase::JSONParser& parser);

 private:
  // Each on the value's first token, which the caller has read; on success the token after the value
  // is current.
  bool ReadIds(QivGuiBase::JSONParser& parser);
  bool ReadDates(QivGuiBase::JSONParser& parser);
  bool SkipValue(QivGuiBase::JSONParser& parser, unsigned depth);

  Tyvo::TextList& ids_;
  Tyvo::TimeList& dates_;
};

}  // namespace CX
