// File-system names made from display texts (object names, mail subjects, attachment names), and new
// files and folders under names that collide with nothing that exists.
//
// A safe name keeps the look of its text: the characters Windows forbids become their full-width
// twins, control characters a space. A name the file system would not keep as it stands (one ending
// in a space or full stop, beginning with a space, or a device name such as "CON") is enclosed in
// brackets, and a name that had to be cut shows "..." before its closing bracket. Paths stay within
// the classic limit of 260 characters with the terminating zero.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// The safe form of text with at most maximum - 1 UTF-16 characters (a surrogate pair is never
// split). fix tells that the name still needs its brackets, truncated that characters were left out.
// whole: the text is a whole name, so a leading full stop and the device names count too.
QIVTP_API QivGuiBase::AnsiStr FSNameFromText(const QivGuiBase::WideStr& text, uint32_t maximum, bool whole, bool& fix,
                                             bool& truncated);
// The finished safe name, bracketed where needed, never longer than maximum - 1 characters (a room
// below 6 leaves no space for a cut name's brackets and "...").
QIVTP_API QivGuiBase::AnsiStr FSNameFromText(const QivGuiBase::WideStr& text, uint32_t maximum, bool whole);

// The part after the last full stop, unless the name is empty or the full stop is its first or last
// character; then the empty text. The other form gives the rest: the part before that full stop, or
// the whole name.
QIVTP_API QivGuiBase::WideStr FSNameExtractExtension(const QivGuiBase::AnsiStr& name);
QIVTP_API QivGuiBase::WideStr FSNameRemoveExtension(const QivGuiBase::AnsiStr& name);

// " [0001]", " [0002]", ...: what goes between a taken name and its extension.
QIVTP_API QivGuiBase::AnsiStr UniqueNameSuffix(unsigned number);

// A new or still empty folder "[YYMMDD]" of today's local date inside parent; when that folder holds
// something, a uniquely named variant of it. Missing parents are not created. Empty on failure.
QIVTP_API QivGuiBase::Directory CreateUniqueDirIn(const QivGuiBase::Directory& parent);
// A new folder inside parent named after name, numbered when the name is taken. Empty (with two trace
// lines) when the path leaves no room for a name of 16 characters, and on any failure to create.
QIVTP_API QivGuiBase::Directory CreateUniqueDirIn(const QivGuiBase::Directory& parent,
                                                  const QivGuiBase::AnsiStr& name);
// A new empty file inside parent named after name with the extension of fileName (a file name or a
// path; a bare extension has no full stop and so gives none), numbered before the extension when the
// name is taken. Empty as for folders.
QIVTP_API QivGuiBase::File CreateUniqueFileIn(const QivGuiBase::Directory& parent, const QivGuiBase::AnsiStr& name,
                                              const QivGuiBase::AnsiStr& fileName);

}  // namespace QivTP
