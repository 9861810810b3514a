// The paths a selection in the file manager stands for, and the same paths grouped by the sync roots
// they lie in. The file manager hands a selection over as an item array (commands), as a data object
// with a file list (classic menus), or as the folder whose background was clicked; every path is
// kept in its canonical long form, in selection order, and items without a file-system path (virtual
// items) are left out.
#pragma once

#include <vector>

#include "clients/online/shellx/export.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace SxExt {

class SXEXT_API SelectedItems {
 public:
  // The selection of a classic menu handler: the data object's file list, or without one the
  // folder. Empties the list first.
  void Init(PCIDLIST_ABSOLUTE folder, IDataObject* data);
  // The file-system paths of the array's items. Empties the list first.
  void Init(IShellItemArray* items);
  void Clear() { paths_.clear(); }

  unsigned GetCount() const { return static_cast<unsigned>(paths_.size()); }
  const std::vector<QivGuiBase::AnsiStr>& Paths() const { return paths_; }

 private:
  void Append(const char16_t* path);

  std::vector<QivGuiBase::AnsiStr> paths_;
};

// One sync root of a selection and the selected paths below it, in selection order.
class SXEXT_API SelectedRoot {
 public:
  explicit SelectedRoot(const QivGuiBase::Directory& root) : root_(root) {}
  SelectedRoot(const SelectedRoot&) = delete;
  SelectedRoot& operator=(const SelectedRoot&) = delete;
  ~SelectedRoot() { Clear(); }

  // Traces the root and its locations, then forgets the locations.
  void Clear();
  void Append(const QivGuiBase::AnsiStr& location) { locations_.push_back(location); }

  const QivGuiBase::Directory& Root() const { return root_; }
  const std::vector<QivGuiBase::AnsiStr>& Locations() const { return locations_; }

 private:
  QivGuiBase::Directory root_;
  std::vector<QivGuiBase::AnsiStr> locations_;
};

// The sync roots of a selection in the order of their first selected path; paths outside every root
// belong to none.
class SXEXT_API SelectedRepositories {
 public:
  SelectedRepositories() = default;
  SelectedRepositories(const SelectedRepositories&) = delete;
  SelectedRepositories& operator=(const SelectedRepositories&) = delete;
  ~SelectedRepositories();

  // Forgets the present roots and groups the items' paths; reload as the sync-root lookup takes it.
  void Fill(const SelectedItems& items, bool reload);
  void Clear();

  unsigned GetCount() const { return static_cast<unsigned>(roots_.size()); }
  const SelectedRoot& At(unsigned index) const { return *roots_[index]; }

 private:
  std::vector<SelectedRoot*> roots_;
};

}  // namespace SxExt
