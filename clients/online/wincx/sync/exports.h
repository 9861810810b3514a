// Object-query exports of the user context (the operations are members of QrnUserContext, see
// usercontext.h) and the lifter that moves a folder or file out of the way while an export's query
// context ends.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// "data.db" in a state folder marks an active export.
inline constexpr const char* kExportDataFile = "data.db";
// The key of the context registry key whose subkeys name the exports.
inline constexpr const char* kExportKeyName = "objs";

// Moves an entry (QivGuiBase::Directory or QivGuiBase::File) within its folder to a free name made by
// the name generator. When the moved entry kept its name's tail (the extension, compared without
// case) the lifter remembers where it went and where it was; Restore moves it back. A failed move is
// traced and sets the failure flag.
template <class Entry>
class DirectoryEntryLifter {
 public:
  DirectoryEntryLifter(const Entry& entry, QivGuiBase::UniqueNameCallback names);
  // The former path after moving the entry back; empty when nothing is known to move back.
  QivGuiBase::AnsiStr Restore();

  const QivGuiBase::AnsiStr& GetTemporaryPath() const { return temporaryPath_; }
  const QivGuiBase::AnsiStr& GetFormerPath() const { return formerPath_; }
  bool Failed() const { return failed_ != 0; }

 private:
  QivGuiBase::AnsiStr temporaryPath_;
  QivGuiBase::AnsiStr formerPath_;
  uint8_t failed_ = 0;
};

extern template class DirectoryEntryLifter<QivGuiBase::Directory>;
extern template class DirectoryEntryLifter<QivGuiBase::File>;

}  // namespace CX
