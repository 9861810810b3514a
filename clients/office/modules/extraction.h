// What the module requests read from their JSON values and what the extraction requests leave for
// the desktop client: the server objects a document refers to as "[000].wsids.json", one line of a
// JSON array of strings.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/office/export.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/val.h"

namespace OxAddIn {

// The longest text a cause shows of a value that is not a vector, and the longest joined titles.
inline constexpr uint32_t kCauseTextChars = 50;
inline constexpr uint32_t kJoinedTitlesChars = 99;

// The value as a JSON array; false with a quoted cause appended to result otherwise.
OXADDIN_API bool ParseJsonVector(QivGuiBase::AnsiStr& result, const QivGuiBase::AnsiStr& text,
                                 QivGuiBase::Array<QivGuiBase::Val>& vector);
// The element as text; empty with a quoted cause appended when it is no string (or missing).
OXADDIN_API QivGuiBase::AnsiStr GetVectorString(QivGuiBase::AnsiStr& result, QivGuiBase::Array<QivGuiBase::Val>& vector,
                                                uint32_t index);
// Titles joined by ", " up to 99 characters; once one does not fit, no further title is taken.
class OXADDIN_API TitleJoiner {
 public:
  void Add(const QivGuiBase::AnsiStr& title);
  // The joined titles, ", ..." at the end when one was left out.
  QivGuiBase::AnsiStr Text() const;

 private:
  QivGuiBase::AnsiStr joined_;
  bool full_ = false;
};

// The one-line JSON array of the entries: each quoted with a backslash before quotes and
// backslashes (control characters as \u00XX), commas without blanks, "[]" for none.
OXADDIN_API QivGuiBase::AnsiStr WsidsJson(const KroBase::TextList& list);
// Writes it as "[000].wsids.json" in the directory through a new file of its own that replaces the
// old one only when written whole. On failure no "[000].wsids.json" is left, and result becomes
// "Failed to create [<path>]" with the system's message.
OXADDIN_API bool WriteWsidsFile(QivGuiBase::AnsiStr& result, const KroBase::TextList& list,
                                const QivGuiBase::Directory& directory);

}  // namespace OxAddIn
