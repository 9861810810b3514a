// The custom task panes an add-in object made: one per Office window, each showing the task-pane
// host control. They belong to the external context: a switch of it, or the end of the user
// context, deletes them all; they are never deleted one by one.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/office/export.h"
#include "plat/addin.h"
#include "plat/com.h"
#include "plat/winuser.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace OxAddIn {

// The class identifier of the task-pane host control, the one the module registers.
inline constexpr GUID kPaneClassId = {0xD98CDC22u, 0x9E9Fu, 0x46CEu, {0x9D, 0xAD, 0xF9, 0xB1, 0xFE, 0xC9, 0xE1, 0x1B}};

// One pane (a counted reference) and the Office window it belongs to.
class OXADDIN_API ComObjectHolder {
 public:
  ComObjectHolder() = default;
  ComObjectHolder(const ComObjectHolder&) = delete;
  ComObjectHolder& operator=(const ComObjectHolder&) = delete;
  // Lets a pane still held go without deleting it: past the add-in the host owns it.
  ~ComObjectHolder();

  // The pane deleted from its window and let go; pane and window cleared.
  void Delete();

  IDispatch* pane = nullptr;
  HWND window = nullptr;
};

class OXADDIN_API CreatedTaskPanes {
 public:
  // The pane of the context's window (IOleWindow), made with the factory when there is none yet;
  // null when none could be made. The caption context gives the pane's title.
  ComObjectHolder* Get(ICustomTaskPaneFactory* factory, IDispatch* context, const KroBase::WsContext& caption);
  // A new pane of the host control into the holder (its old pane deleted); the holder keeps no pane
  // when the factory made none. Nothing without a factory.
  static void CreatePane(ComObjectHolder& holder, ICustomTaskPaneFactory* factory, IDispatch* context,
                         const KroBase::WsContext& caption);
  // A pane made elsewhere, held with a reference of its own.
  void Add(IDispatch* pane, HWND window);
  // Every pane deleted in list order, then the list emptied.
  void Free();

  size_t Count() const { return holders_.size(); }
  const ComObjectHolder& At(size_t index) const { return *holders_[index]; }

 private:
  std::vector<std::unique_ptr<ComObjectHolder>> holders_;
};

// The window of a ribbon context (an Office window object); null when it gives none.
OXADDIN_API HWND ContextWindow(IDispatch* context);
// A pane's "Visible" set and its content control's "parent" read, by name and late-bound.
OXADDIN_API bool SetPaneVisible(IDispatch* pane, bool visible);
OXADDIN_API QivGuiBase::AnsiStr ReadPaneParent(IDispatch* pane);

}  // namespace OxAddIn
