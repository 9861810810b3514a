// The desktop client's records of the documents it put on this PC, as the add-in reads and writes
// them: the active-documents entry of a document downloaded for editing, and the per-object key
// ("[viewedfile]", "[vieweduri]", "[viewstate]" or their tool twins, and "wsid") of a document
// opened for viewing or for a tool.
#pragma once

#include <cstdint>

#include "clients/office/export.h"
#include "clients/office/ribbon/customui.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/registry/registry.h"

namespace OxAddIn {

// The per-object key (below a domain key whose name starts with "[") whose viewed (view) or tooled
// file is the file, with its domain and user; empty when none is.
OXADDIN_API AnsiStr FindViewedObjectKey(bool view, const QivGuiBase::File& file, AnsiStr& domainHref, AnsiStr& userId);
OXADDIN_API bool IsDocEntryFile(const QivGuiBase::Registry& key, bool view, const QivGuiBase::File& file);
OXADDIN_API AnsiStr ReadObjectUri(const QivGuiBase::Registry& key, bool view);
OXADDIN_API int32_t ReadObjectState(const QivGuiBase::Registry& key, bool view);

// A new active-documents entry for a document a tool opened, with its lock, read state and the
// start of its "tooltracking" record, made under the mutex the client processes register
// documents under (waited for as long as another process holds it). The user comes from the
// ribbon's external context.
OXADDIN_API void RegisterToolTracking(CustomUI& ribbon, const QivGuiBase::File& document, const AnsiStr& address,
                                      const AnsiStr& lockToken, const AnsiStr& serverModifiedAt);

}  // namespace OxAddIn
