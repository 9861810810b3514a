// The subdirectories (DirectoryIterator) or the other entries (FileIterator) of one directory level,
// optionally filtered by a Windows wildcard pattern (which may name a subdirectory: "sub\*.txt"), as
// full paths that can be walked both ways and sorted.
//
// The listing is read when the iterator is built, in the order the system gives it, hidden and
// system entries included; a directory that cannot be searched gives an empty iterator and the
// search's error as the thread's last error (0 after a complete listing).
//
// Copies share one body; an iterator that moves its position or sorts first takes a private copy
// when the body is shared, so copies keep their own positions. Should that copy not be had (no
// memory), the move or sort fails with ERROR_NOT_ENOUGH_MEMORY and nothing changes. One iterator
// object must not be used by two threads at once.
#pragma once

#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

struct EntryListBody;

// What both iterators share; not used on its own.
class QIVGUI_API EntryList {
 public:
  EntryList() = default;
  EntryList(const EntryList& other);
  EntryList& operator=(const EntryList& other);
  ~EntryList();

  explicit operator bool() const;
  unsigned GetCount() const;
  // Each returns whether there is a current item afterwards. ToNext without a current item takes the
  // first one and after the last gives none; ToPrev the same backwards.
  bool ToFirst();
  bool ToLast();
  bool ToNext();
  bool ToPrev();
  // No current item.
  void Reset();
  // Releases the body and starts a new, empty one.
  void Clear();
  // A stable merge sort of the full paths, ignoring case; true when the order changed. The current
  // item stays the same item.
  bool Sort(bool ascending);

 protected:
  void Build(const Directory& directory, const AnsiStr& pattern, bool directories);
  // The current item's path; empty without one.
  AnsiStr Current() const;

 private:
  bool MakeUnshared();
  EntryListBody* body_ = nullptr;
};

class QIVGUI_API DirectoryIterator : public EntryList {
 public:
  DirectoryIterator() = default;
  explicit DirectoryIterator(const Directory& directory) { Build(directory, "*", true); }
  DirectoryIterator(const Directory& directory, const AnsiStr& pattern) { Build(directory, pattern, true); }
  // The current item, sharing its text; empty without one.
  Directory GetDirectory() const;
};

class QIVGUI_API FileIterator : public EntryList {
 public:
  FileIterator() = default;
  explicit FileIterator(const Directory& directory) { Build(directory, "*", false); }
  FileIterator(const Directory& directory, const AnsiStr& pattern) { Build(directory, pattern, false); }
  File GetFile() const;
};

}  // namespace QivGuiBase
