// One content control of a Word document as the module code keeps it: the control and the shape
// whose text frame holds it, its identity and parsed tag, the links to the enclosing control and
// modules in the list, the detection of add and remove events, the module predicates, and the Word
// operations on that one control.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/office/export.h"
#include "clients/office/modules/modificationcontext.h"
#include "clients/office/modules/moduletag.h"
#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"

namespace OxAddIn {

class WordContentControl;
using WordContentControls = std::vector<WordContentControl>;

class OXADDIN_API WordContentControl {
 public:
  WordContentControl() = default;
  ~WordContentControl();
  // Storage that grows or is copied moves records whole: references, identity, tag, links, marks,
  // removed flag, name and type.
  WordContentControl(const WordContentControl& other);
  WordContentControl(WordContentControl&& other) noexcept;
  WordContentControl& operator=(WordContentControl&& other) noexcept;
  // Assignment: the target takes the source's references, id and tag; its links stay at -1, and its
  // marks, removed flag, name and type stay its own. A source without a control leaves it empty.
  WordContentControl& operator=(const WordContentControl& other);

  // Lifecycle and identity.
  bool Attach(IDispatch* control, IDispatch* shape);
  WordContentControl& Initialize(const QivGuiBase::AnsiStr& host, IDispatch* control, IDispatch* shape);
  void Drop();
  void Invalidate();
  void SetProperties(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& type);
  bool HasId(const QivGuiBase::AnsiStr& id) const;
  static int32_t IndexOf(IDispatch* control, const WordContentControls& records);
  bool HoldsObject(const QivGuiBase::AnsiStr& address) const;
  bool IsInsideObject(const WordContentControls& records, const QivGuiBase::AnsiStr& address) const;
  QivGuiBase::AnsiStr Describe(bool withId) const;

  // Tree links: the nearest enclosing control in the list (through a shape's anchor for a control
  // in a text frame), then the nearest enclosing module and marked module.
  static int32_t FindParent(IDispatch* object, int32_t dispid, const WordContentControls& records);
  bool LinkParent(const WordContentControls& records);
  bool LinkTop(const WordContentControls& records);
  bool LinkNesting(const WordContentControls& records);

  // Whether an add or remove event of the control with this id is this record's; removeCount counts
  // the records flagged removed.
  bool IsChanged(const QivGuiBase::AnsiStr& id, bool added, bool undoRedo, uint32_t& removeCount);

  // Module predicates.
  bool IsModule() const { return id.GetLen() != 0 && tag.valid; }
  bool IsEditable() const;
  bool IsOpen(const WordContentControls& records) const;
  bool IsPristine(const WordContentControls& records) const;
  bool IsReachable(const WordContentControls& records) const;
  bool IsEditableReachable(const WordContentControls& records) const;
  bool IsDissolvable(const WordContentControls& records) const;
  bool IsTouchable(const WordContentControls& records) const;
  bool IsEnclosureOpen(const WordContentControls& records, bool condition) const;

  IDispatch* control = nullptr;
  IDispatch* shape = nullptr;
  QivGuiBase::AnsiStr id;
  EmbeddedModuleTag tag;
  int32_t parent = -1;
  int32_t module = -1;
  int32_t markedModule = -1;
  bool marked = false;
  bool removed = false;
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr type;

 private:
  bool ChainAllows(const WordContentControls& records, bool touch) const;
};

}  // namespace OxAddIn
