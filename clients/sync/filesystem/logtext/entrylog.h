// The short names of the entry's bit sets and states, and of the directory watcher's kinds. The
// entry's own texts are members of SEntry (entrylog.cpp).
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "qiv/gui/base/files/dirwatch.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Tyvo {

// One value: its name; 0 gives "[   ]", an unknown value "?????".
TYVO_API const char* EntryBlue2Str(EntryToDo bit);
// Five blanks: the width of one blue name.
TYVO_API const char* EntryBlue2Str();
TYVO_API const char* EntryRed2Str();
TYVO_API const char* EntryFlag2Str(EntryFlag bit);
TYVO_API const char* EntryRed2Str(EntryRed state);
TYVO_API const char* EntryType2Str(unsigned type);
TYVO_API const char* ErrorType2Str(QivGuiBase::DirectoryWatcher::ErrorType type);
TYVO_API const char* ChangeType2Str(QivGuiBase::DirectoryWatcher::ChangeType type);

// The names of the set bits in their fixed order, without separators; empty for an empty set.
TYVO_API AnsiStr EntryBlueFlags2Str(uint32_t bits);
TYVO_API AnsiStr EntryFlags2Str(uint32_t bits);
TYVO_API AnsiStr EntryRedFlags2Str(uint32_t bits);

// Append the name of bit to out when bits has it.
TYVO_API void EntryBlue2Str(uint32_t bits, EntryToDo bit, AnsiStr& out);
TYVO_API void EntryFlag2Str(uint32_t bits, EntryFlag bit, AnsiStr& out);
TYVO_API void EntryRed2Str(int32_t bits, EntryRed bit, AnsiStr& out);

}  // namespace Tyvo
