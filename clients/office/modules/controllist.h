// The content controls of the active Word document as the module code keeps them: one record per
// control in Word's walk order, linked into a tree of enclosing controls, modules and marked
// modules, with the counters the module code reads. Between loads the content-control events keep
// it current; while the add-in changes controls itself (locked) added ones are only counted.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/office/export.h"
#include "clients/office/modules/contentcontrol.h"
#include "plat/com.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/uri.h"

namespace OxAddIn {

class OXADDIN_API ControlList {
 public:
  ControlList() = default;
  ~ControlList();
  ControlList(const ControlList&) = delete;
  ControlList& operator=(const ControlList&) = delete;

  // Binds the list to a document (cleared first); false, and the list unbound, for a null one.
  bool Initialize(const QivGuiBase::UriReference& server, IDispatch* document);
  void Clear();
  // No records and all counters 0; document, host and locked stay.
  void Reset();
  // The control as the next record; its id.
  QivGuiBase::AnsiStr Append(IDispatch* control, IDispatch* shape);
  // The record at the index, the storage grown with empty records when it is short.
  WordContentControl& At(uint32_t index);
  // Enclosing control, module and marked module of every record, with topCount, topModuleCount and
  // topMarkedCount; LinkNesting only the marked modules (after marking).
  void Link();
  void LinkNesting();
  // A content-control event: a known control's add or removal is matched against its record (undo,
  // redo, cut and paste); an unknown added one is appended, or only counted while locked.
  void Change(IDispatch* control, bool added, bool undoRedo);

  void ClearMarks();
  void MarkId(const QivGuiBase::AnsiStr& id);
  int32_t MarkControl(IDispatch* control);
  void MarkObject(const QivGuiBase::AnsiStr& address);
  // Only that record marked (all marks cleared, and nothing marked for an index not below count).
  void MarkOnly(uint32_t index);

  // The tag texts of the top modules (marked false) or the top marked modules that the condition
  // takes: 0 and 10 every one, 13 and 20 pristine, 14 and 21 reachable, 22 open, 23 editable and
  // reachable; the id follows after ";" except for 0 and 10 unmarked.
  void CollectTopTags(int64_t condition, bool marked, KroBase::TextList& tags) const;
  // The object addresses of the modules a reader sees: top modules and those whose enclosing
  // modules are all modified; the modified ones also in modified. Each address once.
  void CollectObjects(QivGuiBase::Array<QivGuiBase::AnsiStr>& objects,
                      QivGuiBase::Array<QivGuiBase::AnsiStr>& modified) const;

  // The first record in use with the id, -1 for none.
  int32_t FirstIndexOf(const QivGuiBase::AnsiStr& id) const;
  bool IsBound() const { return document != nullptr; }

  IDispatch* document = nullptr;
  QivGuiBase::AnsiStr host;
  WordContentControls records;
  bool locked = false;
  int32_t count = 0;
  int32_t moduleCount = 0;
  int32_t markedCount = 0;
  int32_t topCount = 0;
  int32_t topModuleCount = 0;
  int32_t topMarkedCount = 0;
  uint32_t removeCount = 0;
  int32_t addedCount = 0;

 private:
  void Index(int32_t at);

  ControlIdIndex ids_;
};

// The visitors of the content-control walks; the context is the list.
OXADDIN_API bool AppendControlVisitor(IDispatch* control, IDispatch* shape, void* context);
OXADDIN_API bool MarkControlVisitor(IDispatch* control, IDispatch* shape, void* context);

}  // namespace OxAddIn
