// One content control of a Word document as the module code keeps it: the control and the shape
// whose text frame holds it, its identity and parsed tag, the links to the enclosing control and
// modules in the list, the detection of add and remove events, the module predicates, and the Word
// operations on that one control.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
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
// The first index of each id among the records, kept beside them by the control list so that linking
// and the change events do not search the records; an entry whose record no longer has its id, or a
// missing one, sends the lookup to the records themselves.
using ControlIdIndex = std::unordered_map<std::string, int32_t>;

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
  static int32_t IndexOf(IDispatch* control, const WordContentControls& records, const ControlIdIndex* index);
  static int32_t IndexOfId(const QivGuiBase::AnsiStr& id, const WordContentControls& records,
                           const ControlIdIndex* index);
  bool HoldsObject(const QivGuiBase::AnsiStr& address) const;
  bool IsInsideObject(const WordContentControls& records, const QivGuiBase::AnsiStr& address) const;
  QivGuiBase::AnsiStr Describe(bool withId) const;

  // Tree links: the nearest enclosing control in the list (through a shape's anchor for a control
  // in a text frame), then the nearest enclosing module and marked module.
  static int32_t FindParent(IDispatch* object, int32_t dispid, const WordContentControls& records);
  static int32_t FindParent(IDispatch* object, int32_t dispid, const WordContentControls& records,
                            const ControlIdIndex* index);
  bool LinkParent(const WordContentControls& records);
  bool LinkParent(const WordContentControls& records, const ControlIdIndex* index);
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

  // Paragraph embedding and ranges. Operations with a failure text append the causes of failed Word
  // calls to it; out ranges come with a reference for the caller.
  bool InnerRange(QivGuiBase::AnsiStr& failure, IDispatch*& range) const;
  static int32_t CountParagraphs(QivGuiBase::AnsiStr& failure, IDispatch* range);
  bool IsInline(QivGuiBase::AnsiStr& failure) const;
  int32_t FindInlineRoot(QivGuiBase::AnsiStr& failure, const WordContentControls& records) const;
  bool MeasureParagraphEmbedding(QivGuiBase::AnsiStr& failure, IDispatch*& range, int32_t& prefix,
                                 int32_t& suffix) const;
  // Puts a paragraph mark before a control that has text before it in its paragraph, and one after
  // it when text follows; the inline controls that enclose it first.
  bool ExpandInlineControl(QivGuiBase::AnsiStr& failure, WordContentControls& records);
  static bool ShiftRangePosition(QivGuiBase::AnsiStr& failure, IDispatch* range, int32_t dispid, int32_t delta);
  // Sets (not appends) the failure text to one quoted sentence when a move fails.
  static bool MoveRange(QivGuiBase::AnsiStr& failure, IDispatch* range, int32_t startDelta, int32_t endDelta);
  // Deletes the first table of the range when it lies inside this control's content; a table that
  // holds the control or stands before it stays. Sets the failure text to the deletion's reason.
  bool RemoveFrontTable(QivGuiBase::AnsiStr& failure, IDispatch* range) const;
  static bool SelectBehind(QivGuiBase::AnsiStr& failure, IDispatch* control);

  // Properties and content. Modify begins the context (one undo entry for all frame adjustments of a
  // pass) at the first change.
  static bool Modify(WordModificationContext& context, IDispatch* application, bool changed, const char* what);
  bool ModifyProperties(WordModificationContext& context, IDispatch* application, const QivGuiBase::AnsiStr& prompt,
                        const QivGuiBase::AnsiStr& caption, const WordContentControls& records);
  bool Touch(const QivGuiBase::AnsiStr& caption);
  bool AssignContent(QivGuiBase::AnsiStr& failure, IDispatch* content, bool block, const QivGuiBase::AnsiStr& host,
                     const QivGuiBase::AnsiStr& tagText);
  void ShowPlaceholder(QivGuiBase::AnsiStr& failure, const QivGuiBase::AnsiStr& host, const QivGuiBase::AnsiStr& tagText,
                       const QivGuiBase::AnsiStr& text, bool alert);
  bool Unprotect(QivGuiBase::AnsiStr& failure, bool unlockControl, bool unprotectParents);
  static void UnprotectParent(IDispatch* object, int32_t dispid);
  bool Delete(QivGuiBase::AnsiStr& failure, bool deleteContents);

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
  bool ExpandInline(QivGuiBase::AnsiStr& failure, WordContentControls& records, size_t depth);
};

// The texts of module controls (the client's user-interface texts).
OXADDIN_API QivGuiBase::AnsiStr ModuleTitle(const QivGuiBase::AnsiStr& name);
// The undo-entry names of the module operations: 684 update, 685 dissolve, 686 insert, 687 remove,
// 688 replace, 689 modify.
OXADDIN_API QivGuiBase::AnsiStr PrefixedText(const QivGuiBase::AnsiStr& text, uint32_t number);
OXADDIN_API QivGuiBase::AnsiStr ModulePrompt(const QivGuiBase::AnsiStr& title, bool hidden, bool broken);
// The title with the state suffixes, at most 64 code units: a longer title gives way in its middle,
// the suffixes never do.
OXADDIN_API QivGuiBase::AnsiStr ModuleCaption(const QivGuiBase::WideStr& title, bool editable, bool conditional,
                                              bool modified, bool broken);
OXADDIN_API QivGuiBase::AnsiStr ModuleCaption(const QivGuiBase::WideStr& title, const EmbeddedModuleTag& tag);

// Hyperlinks that name server objects: address and sub-address, the range a hyperlink stands on
// (its shape's anchor for one on a shape), and its deletion.
OXADDIN_API bool HyperlinkAddress(IDispatch* hyperlink, QivGuiBase::AnsiStr& subAddress, QivGuiBase::AnsiStr& address);
OXADDIN_API bool HyperlinkRange(IDispatch* hyperlink, QivGuiBase::AnsiStr& failure, IDispatch*& range);
OXADDIN_API bool DeleteHyperlink(IDispatch*& hyperlink, QivGuiBase::AnsiStr& failure);

}  // namespace OxAddIn
