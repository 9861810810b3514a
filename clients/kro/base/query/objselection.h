// An object query of the web application (server objects below a parent object, in a format), kept as
// a state directory of small text files below the user's "sync" data directory, so that the same
// query finds its earlier state again and a saved state can be read back.
//
// State files: "query.txt", "args.txt", "filter.txt", "parent.txt", "display.txt" and "location.txt",
// each the UTF-8 byte-order mark and the text without line end; "data.db", empty, marks an active
// state. One thread at a time; two processes are kept apart only by the unique directory creation.
#pragma once

#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;

class KROBASE_API ObjQuery {
 public:
  // From the values of a request: objects, domain-href arguments, format, parent object, parent view,
  // title and the names of the first two objects; pattern ("%1$s" standing for the number of further
  // objects) titles more than two. Problems with the values are appended to error, joined by ", ".
  ObjQuery(AnsiStr& error, const QivGuiBase::Val& objects, const QivGuiBase::Val& arguments,
           const QivGuiBase::Val& format, const QivGuiBase::Val& parentObject, const QivGuiBase::Val& parentView,
           const QivGuiBase::Val& title, const QivGuiBase::Val& firstName, const QivGuiBase::Val& secondName,
           const AnsiStr& pattern);
  // From the state directory base\name (one name, not a path; another gives no state directory); files
  // that cannot be read leave their fields empty, and the state name stays empty.
  ObjQuery(const AnsiStr& name, const QivGuiBase::Directory& base);
  ~ObjQuery();

  // An existing state of this query in the context's "sync" data directory becomes the state
  // directory: the one named by the state name, else the first of the state name, '-' and a number,
  // by number.
  bool FindState(const WsContext& context);
  // A new state directory under a free name with the query files written; a directory whose files
  // cannot be written is removed again.
  bool CreateState(AnsiStr& error, const WsContext& context);
  // Writes the five query files into the state directory.
  bool InitializeState(AnsiStr& error) const;
  // The directory holds a state of this query: its query text, arguments and format are this query's.
  bool HasState(const QivGuiBase::Directory& directory) const;
  // Records the location in "location.txt" and creates (or empties) "data.db".
  bool ActivateState(AnsiStr& error, const QivGuiBase::Directory& location);

  AnsiStr queryText;  // object identifiers, sorted, unique, joined by ';'
  AnsiStr arguments;  // canonical domain-href arguments
  AnsiStr format;     // escaped
  AnsiStr stateName;  // "X-" and the decimal hash of arguments, format and query text
  AnsiStr parent;     // the parent object, '$' and a view
  AnsiStr displayText;
  QivGuiBase::Directory stateDirectory;
  QivGuiBase::Directory location;

 private:
  bool IsComplete() const { return queryText.GetLen() != 0 && parent.GetLen() != 0; }
};

// The unsigned 32-bit hash of a state name: h = h * 31 + each byte as a signed 8-bit number.
KROBASE_API uint32_t ObjQueryHash(const AnsiStr& text, uint32_t start);

}  // namespace KroBase
