// Pasted or dropped material as a list of files on disk: dropped files as they are, and whatever
// exists only as data (texts, pictures, virtual files, embedded objects, HTML) written into new
// temporary files named "import{label}.ext". Each entry has a display label, its folder in a dropped
// virtual hierarchy and, for virtual files, its times. Files handed out are never deleted here; the
// temporary ones belong to the consumer.
#pragma once

#include <cstdint>
#include <vector>

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/oledata/transferdata.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

struct QIVTP_API ContentNames {
  ContentNames() = default;
  QivGuiBase::AnsiStr folder;  // segments before the name, each followed by a backslash
  QivGuiBase::AnsiStr file;    // full path; a virtual folder's names a file that does not exist
  QivGuiBase::AnsiStr label;   // the display name, normally without extension
  bool temporary = false;      // made here: the consumer may move it and must dispose of it
  uint64_t created = 0;        // 1 ns units since 1601 (a descriptor's FILETIME times 100); 0 when not given
  uint64_t modified = 0;
  uint64_t accessed = 0;
};

class QIVTP_API ContentList {
 public:
  explicit ContentList(bool temp = true) : temp_(temp) {}
  ContentList(const ContentList& other) : temp_(other.temp_), entries_(other.entries_) {}
  ContentList& operator=(const ContentList& other);
  ~ContentList() { Clear(); }

  // Forgets the entries (their files stay); the flag stays.
  void Clear() { entries_.clear(); }
  // False only for a plain dropped file list: the entries are the user's own files in place.
  bool IsTemp() const { return temp_; }
  unsigned GetCount() const { return static_cast<unsigned>(entries_.size()); }
  const ContentNames& Get(unsigned index) const { return entries_[index]; }

  // An empty file adds nothing. descriptor (a FILEDESCRIPTORW) gives the times its flags name.
  void Add(const QivGuiBase::AnsiStr& folder, const QivGuiBase::AnsiStr& file, const QivGuiBase::AnsiStr& label,
           bool fromFileList, const FILEDESCRIPTORW* descriptor);
  void Reset(bool temp) {
    Clear();
    temp_ = temp;
  }

 private:
  bool temp_;
  std::vector<ContentNames> entries_;
};

// The usable label of a transferred name: its last segment without extension; the segments before
// it are appended to *folder (when given), each with a backslash. "." and ".." segments and segments
// with a drive colon are dropped, so a name cannot climb out of the folder it is imported into.
QIVTP_API QivGuiBase::AnsiStr FetchDisp(QivGuiBase::AnsiStr* folder, const QivGuiBase::AnsiStr& name);

// A new, empty file "import{shortened label}.extension" ("tmp" without extension) in the temporary
// directory; empty, with the error collected, when none can be made.
QIVTP_API QivGuiBase::AnsiStr CreateImportFile(QivGuiBase::Store<QivGuiBase::AnsiStr>& errors,
                                               const QivGuiBase::AnsiStr& label,
                                               const QivGuiBase::AnsiStr& extension);

// The error text of the thread's last error (unless E_FAIL), else text; each text only once.
QIVTP_API void AppendError(QivGuiBase::Store<QivGuiBase::AnsiStr>& errors, const char* text);

// One format's data written into the existing file; index -1 for all.
QIVTP_API bool FetchData(uint32_t format, IDataObject* object, const QivGuiBase::AnsiStr& file, LONG index);

// The packaged file inside an embedded object's storage as a new temporary file; empty when none.
QIVTP_API QivGuiBase::AnsiStr ExtractPackage(const QivGuiBase::AnsiStr& target, IStorage* storage);

}  // namespace QivTP
