#include "clients/office/modules/contentcontrol.h"

#include <utility>

#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/system/varobj.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr long kControlParent = 16;
constexpr long kControlId = 18;
constexpr long kControlTag = 27;
constexpr long kShapeAnchor = 501;

AnsiStr CcReadText(IDispatch* object, long dispid, const char* member) {
  AnsiStr text;
  if (object != nullptr) Invocation(object, dispid, member, 0, false, LOCALE_USER_DEFAULT).Get(text);
  return text;
}

IDispatch* CcReadObject(IDispatch* object, long dispid, const char* member, bool quiet) {
  IDispatch* out = nullptr;
  if (object != nullptr) Invocation(object, dispid, member, 0, quiet, LOCALE_USER_DEFAULT).Get(&out);
  return out;
}

bool CcInRange(int32_t index, const WordContentControls& records) {
  return index >= 0 && static_cast<size_t>(index) < records.size();
}

}  // namespace

WordContentControl::~WordContentControl() { Drop(); }

WordContentControl::WordContentControl(const WordContentControl& other)
    : control(other.control),
      shape(other.shape),
      id(other.id),
      tag(other.tag),
      parent(other.parent),
      module(other.module),
      markedModule(other.markedModule),
      marked(other.marked),
      removed(other.removed),
      name(other.name),
      type(other.type) {
  if (control != nullptr) control->AddRef();
  if (shape != nullptr) shape->AddRef();
}

WordContentControl::WordContentControl(WordContentControl&& other) noexcept
    : control(std::exchange(other.control, nullptr)),
      shape(std::exchange(other.shape, nullptr)),
      id(std::move(other.id)),
      tag(other.tag),
      parent(other.parent),
      module(other.module),
      markedModule(other.markedModule),
      marked(other.marked),
      removed(other.removed),
      name(std::move(other.name)),
      type(std::move(other.type)) {}

WordContentControl& WordContentControl::operator=(WordContentControl&& other) noexcept {
  if (this == &other) return *this;
  Drop();
  control = std::exchange(other.control, nullptr);
  shape = std::exchange(other.shape, nullptr);
  id = std::move(other.id);
  tag = other.tag;
  parent = other.parent;
  module = other.module;
  markedModule = other.markedModule;
  marked = other.marked;
  removed = other.removed;
  name = std::move(other.name);
  type = std::move(other.type);
  return *this;
}

WordContentControl& WordContentControl::operator=(const WordContentControl& other) {
  if (this == &other) return *this;
  if (!Attach(other.control, other.shape)) return *this;
  id = other.id;
  tag = other.tag;
  return *this;
}

bool WordContentControl::Attach(IDispatch* newControl, IDispatch* newShape) {
  if (newControl != nullptr) newControl->AddRef();
  if (newShape != nullptr) newShape->AddRef();
  Drop();
  if (newControl == nullptr) {
    if (newShape != nullptr) newShape->Release();
    return false;
  }
  control = newControl;
  shape = newShape;
  return true;
}

WordContentControl& WordContentControl::Initialize(const AnsiStr& host, IDispatch* newControl, IDispatch* newShape) {
  if (!Attach(newControl, newShape)) return *this;
  id = CcReadText(control, kControlId, "ID");
  tag.Initialize(host, CcReadText(control, kControlTag, "Tag"));
  return *this;
}

void WordContentControl::Drop() {
  IDispatch* oldControl = std::exchange(control, nullptr);
  IDispatch* oldShape = std::exchange(shape, nullptr);
  Invalidate();
  if (oldControl != nullptr) oldControl->Release();
  if (oldShape != nullptr) oldShape->Release();
}

void WordContentControl::Invalidate() {
  id.Clear();
  tag.Invalidate();
  parent = module = markedModule = -1;
}

void WordContentControl::SetProperties(const AnsiStr& newName, const AnsiStr& newType) {
  name = newName;
  type = newType;
}

bool WordContentControl::HasId(const AnsiStr& other) const { return id.GetLen() != 0 && id == other; }

int32_t WordContentControl::IndexOf(IDispatch* object, const WordContentControls& records) {
  return IndexOf(object, records, nullptr);
}

int32_t WordContentControl::IndexOf(IDispatch* object, const WordContentControls& records,
                                    const ControlIdIndex* index) {
  return IndexOfId(CcReadText(object, kControlId, "ID"), records, index);
}

int32_t WordContentControl::IndexOfId(const AnsiStr& wanted, const WordContentControls& records,
                                      const ControlIdIndex* index) {
  if (wanted.GetLen() == 0) return -1;
  if (index != nullptr) {
    const auto found = index->find(std::string(wanted.GetStr(), wanted.GetLen()));
    if (found != index->end() && CcInRange(found->second, records) &&
        records[static_cast<size_t>(found->second)].HasId(wanted))
      return found->second;
  }
  for (size_t n = 0; n < records.size(); ++n)
    if (records[n].HasId(wanted)) return static_cast<int32_t>(n);
  return -1;
}

bool WordContentControl::HoldsObject(const AnsiStr& address) const { return IsModule() && tag.object == address; }

bool WordContentControl::IsInsideObject(const WordContentControls& records, const AnsiStr& address) const {
  int32_t k = module;
  // The chain of a sound list ends within its length; a broken one ends here too.
  for (size_t steps = 0; CcInRange(k, records) && steps < records.size(); ++steps) {
    if (records[static_cast<size_t>(k)].tag.object == address) return true;
    k = records[static_cast<size_t>(k)].module;
  }
  return false;
}

AnsiStr WordContentControl::Describe(bool withId) const {
  AnsiStr text = tag.Generate();
  if (withId) {
    text += ';';
    text += id;
  }
  return text;
}

int32_t WordContentControl::FindParent(IDispatch* object, int32_t dispid, const WordContentControls& records) {
  return FindParent(object, dispid, records, nullptr);
}

int32_t WordContentControl::FindParent(IDispatch* object, int32_t dispid, const WordContentControls& records,
                                       const ControlIdIndex* ids) {
  IDispatch* enclosing = CcReadObject(object, dispid, "ParentContentControl", true);
  if (enclosing == nullptr) return -1;
  int32_t index = IndexOf(enclosing, records, ids);
  bool skipped = false;
  // Word nests controls finitely; the bound only keeps a broken answer from looping.
  for (unsigned depth = 0; index < 0 && enclosing != nullptr && depth < 4096; ++depth) {
    IDispatch* next = CcReadObject(enclosing, kControlParent, "ParentContentControl", true);
    enclosing->Release();
    enclosing = next;
    if (enclosing != nullptr) index = IndexOf(enclosing, records, ids);
    skipped = true;
  }
  if (enclosing != nullptr) enclosing->Release();
  if (index >= 0 && skipped)
    OxTrace(2, AnsiStr("| OX |    modules|Content Control with unknown children?|") +
                   records[static_cast<size_t>(index)].Describe(true) + "|");
  return index;
}

bool WordContentControl::LinkParent(const WordContentControls& records) { return LinkParent(records, nullptr); }

bool WordContentControl::LinkParent(const WordContentControls& records, const ControlIdIndex* index) {
  parent = -1;
  if (control != nullptr) {
    parent = FindParent(control, kControlParent, records, index);
    if (parent >= 0) return true;
  }
  if (shape != nullptr) {
    IDispatch* anchor = CcReadObject(shape, kShapeAnchor, "Anchor", true);
    if (anchor != nullptr) {
      parent = FindParent(anchor, 501, records, index);
      anchor->Release();
    }
  }
  return parent >= 0;
}

bool WordContentControl::LinkTop(const WordContentControls& records) {
  module = -1;
  int32_t k = parent;
  for (size_t steps = 0; CcInRange(k, records) && steps < records.size(); ++steps) {
    if (records[static_cast<size_t>(k)].IsModule()) {
      module = k;
      return true;
    }
    k = records[static_cast<size_t>(k)].parent;
  }
  return false;
}

bool WordContentControl::LinkNesting(const WordContentControls& records) {
  markedModule = -1;
  int32_t k = module;
  for (size_t steps = 0; CcInRange(k, records) && steps < records.size(); ++steps) {
    if (records[static_cast<size_t>(k)].marked) {
      markedModule = k;
      return true;
    }
    k = records[static_cast<size_t>(k)].module;
  }
  return false;
}

bool WordContentControl::IsChanged(const AnsiStr& other, bool added, bool undoRedo, uint32_t& removeCount) {
  if (!(id == other)) return false;
  if (added && removed) {
    OxTrace(2, AnsiStr("| OX |    modules|un-removed|") + Describe(true) + "|" +
                   (undoRedo ? "undo (remove) or redo (undo add)" : "cut+paste?") + "|");
    if (removeCount == 0)
      OxTrace(4, AnsiStr("| OX |    modules|remove count inconsistent|"));
    else
      --removeCount;
    removed = false;
  } else if (added) {
    OxTrace(2, AnsiStr("| OX |    modules|missed remove|") + Describe(true) + "|");
  } else if (!removed) {
    ++removeCount;
    removed = true;
  } else {
    OxTrace(2, AnsiStr("| OX |    modules|missed re-add|") + Describe(true) + "|");
  }
  return true;
}

bool WordContentControl::IsEditable() const {
  if (!IsModule()) return false;
  return type.GetLen() != 0 ? type[0u] == 'U' : tag.editable;
}

bool WordContentControl::IsEnclosureOpen(const WordContentControls& records, bool condition) const {
  if (!condition) return false;
  // Iterative walk of the enclosing modules: each must be open itself.
  int32_t k = module;
  for (size_t steps = 0; steps <= records.size(); ++steps) {
    if (!CcInRange(k, records)) return true;
    const WordContentControl& m = records[static_cast<size_t>(k)];
    if (!(m.IsEditable() && !m.tag.hidden && !m.tag.broken && m.tag.modified)) return false;
    k = m.module;
  }
  return false;
}

bool WordContentControl::IsOpen(const WordContentControls& records) const {
  return IsEnclosureOpen(records, IsEditable() && !tag.hidden && !tag.broken && tag.modified);
}

bool WordContentControl::IsPristine(const WordContentControls& records) const {
  return IsEnclosureOpen(records, IsEditable() && !tag.hidden && !tag.broken && !tag.modified);
}

bool WordContentControl::IsReachable(const WordContentControls& records) const {
  return IsEnclosureOpen(records, IsModule());
}

bool WordContentControl::IsEditableReachable(const WordContentControls& records) const {
  return IsEnclosureOpen(records, IsEditable());
}

bool WordContentControl::ChainAllows(const WordContentControls& records, bool touch) const {
  if (!CcInRange(markedModule, records) || !IsModule() || !tag.editable) return false;
  auto touchable = [](const WordContentControl& r) { return !r.tag.hidden && !r.tag.broken && r.tag.modified; };
  if (touch && !touchable(*this)) return false;
  int32_t k = module;
  for (size_t steps = 0; k != markedModule; ++steps) {
    if (!CcInRange(k, records) || steps >= records.size()) return false;
    const WordContentControl& m = records[static_cast<size_t>(k)];
    if (!m.IsModule() || !m.tag.editable) return false;
    if (touch && !touchable(m)) return false;
    k = m.module;
  }
  return true;
}

bool WordContentControl::IsDissolvable(const WordContentControls& records) const { return ChainAllows(records, false); }

bool WordContentControl::IsTouchable(const WordContentControls& records) const { return ChainAllows(records, true); }

}  // namespace OxAddIn
