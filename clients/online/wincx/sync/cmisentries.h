// The Atom entry documents with which the workspace store creates and changes server objects: one
// line of UTF-8 without white space between elements, names and values escaped for XML, Base64
// content copied as given. The builders read the file-system side of the entry (its local name,
// type, change time and metadata) and turn the local name back into the server's name first.
//
// A document that would exceed 4294967295 bytes is not built: the builder answers the empty text
// and leaves DISP_E_OVERFLOW as the thread's last error.
#pragma once

#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CX {

// The opening of every entry document (209 bytes) and its end.
extern const char kCmisEntryStart[];
extern const char kCmisEntryEnd[];

// The full-width forms that local names use for characters a file name cannot hold become their
// ASCII characters again (" * / : < > ? \ |); everything else stays.
QivGuiBase::AnsiStr ServerNameFromFriendlyText(const QivGuiBase::AnsiStr& localName);

// A document (type 100) with its title, content, file name and common properties, or a folder with
// its title and common properties; name: the server name of the whole local name.
QivGuiBase::AnsiStr MakeCreateEntry(const Tyvo::SEntry& entry, const QivGuiBase::AnsiStr& base64Content,
                                    const QivGuiBase::AnsiStr& userTags, QivGuiBase::AnsiStr& name);
// The object id property alone (filing or moving an object into a folder).
QivGuiBase::AnsiStr MakeObjectIdEntry(const QivGuiBase::AnsiStr& objectId);
QivGuiBase::AnsiStr MakeUserTagsEntry(const QivGuiBase::AnsiStr& userTags);
// The name (a document's base name, a folder's whole name) and a document's non-empty extension;
// name: what the server will call the object then.
QivGuiBase::AnsiStr MakeRenameEntry(const Tyvo::SEntry& entry, QivGuiBase::AnsiStr& name);
// The object type, the modification time when the entry has a change time, the user tags when the
// entry has file-system metadata.
QivGuiBase::AnsiStr MakeCommonProperties(const Tyvo::SEntry& entry, const QivGuiBase::AnsiStr& userTags);

}  // namespace CX
