// The requests that change the module structure of a Word document: instances removed, opened for
// editing by the user, or dissolved into ordinary text. Each is one Word undo entry; the control
// list is locked while its controls change, so that the change events only count, and reloaded
// afterwards.
#include <string>
#include <unordered_set>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;

constexpr DISPID kRemovalRangeDelete = 127;

// The undo-entry names: remove, modify, dissolve.
constexpr uint32_t kRemovalRemoveText = 687;
constexpr uint32_t kRemovalModifyText = 689;
constexpr uint32_t kRemovalDissolveText = 685;

void RemovalTrace(unsigned level, const char* operation, const AnsiStr& address, const char* what) {
  OxTrace(level, FmtArgs("| OX |    modules|%s|%s|%s|", operation, address.GetStr(), what));
}

// The instances a remove or touch request names: those ids, else every module of the tag's object.
// False when the tag is not valid (the cause is in result) and no ids name instances instead.
bool ChooseRemovalInstances(OfficeExtension& addIn, AnsiStr& result, IDispatch* document,
                                   const AnsiStr& moduleSpec, const char* operation) {
  AnsiStr tag;
  KroBase::TextList ids;
  addIn.IdentifyModuleInstances(result, moduleSpec, operation, tag, ids);
  KroBase::TextList addresses;
  if (ids.GetCount() == 0) {
    AnsiStr address;
    if (!addIn.ValidateModuleInstances(result, tag, operation, address)) return false;
    addresses.Append(address);
  }
  addIn.LoadControls(document);
  addIn.MarkModules(addresses, ids);
  return true;
}

// What every request ends with: its problem recorded under the undo-entry name, the list reloaded
// unlocked, and the abilities the ribbon offers recomputed at its next render.
void FinishRemovalRequest(OfficeExtension& addIn, const AnsiStr& result, const AnsiStr& name,
                                 IDispatch* document, const char* reason) {
  ControlList& list = addIn.GetControlList();
  addIn.WordModificationProblems(result, name);
  list.locked = false;
  addIn.LoadControls(document);
  addIn.SetAbilitiesStale(true);
  GetLater().InvalidateRibbon(addIn, reason);
}

}  // namespace

bool OfficeExtension::RemoveModule(AnsiStr& result, const char* operation, WordContentControl& record) {
  IDispatch* range = nullptr;
  int32_t prefix = 0, suffix = 0;
  if (!record.MeasureParagraphEmbedding(result, range, prefix, suffix)) return false;
  const AnsiStr address = record.tag.object;
  if (!UnprotectRange(result, range)) {
    range->Release();
    return false;
  }
  bool removed = false;
  if (prefix > 1 || suffix > 2) {
    // The module shares its paragraph with other text, which stays.
    removed = record.Delete(result, true);
    if (removed) RemovalTrace(1, operation, address, "content control removed, plus inline content");
  } else if (WordContentControl::MoveRange(result, range, -1, 2)) {
    // The module is a block of its own: the paragraph marks around it go with it, so that no empty
    // paragraph is left behind.
    QivGuiBase::Invocation remove(range, kRemovalRangeDelete, "Delete", 0, false, LOCALE_USER_DEFAULT);
    remove.Call();
    if (static_cast<long>(remove) >= 0) {
      removed = true;
      RemovalTrace(1, operation, address, "content control block range removed");
    } else {
      AnsiStr error;
      remove.Msg(error);
      result += QivGuiBase::ExtendedQuote(error);
    }
  }
  range->Release();
  return removed;
}

void OfficeExtension::RemoveMarkedModules(AnsiStr& result, IDispatch* document, const AnsiStr& moduleSpec,
                                          const AnsiStr& title) {
  if (!ChooseRemovalInstances(*this, result, document, moduleSpec, "remove")) return;
  const AnsiStr name = PrefixedText(title, kRemovalRemoveText);
  WordModificationContext context;
  context.Begin(GetApplication(), name);
  controls_.locked = true;
  for (int32_t n = 0; n < controls_.count; ++n) {
    WordContentControl& record = controls_.records[static_cast<size_t>(n)];
    if (record.marked && record.Unprotect(result, true, false)) RemoveModule(result, "remove", record);
  }
  FinishRemovalRequest(*this, result, name, document, "module removal");
  context.End();
}

void OfficeExtension::TouchModule(AnsiStr& result, IDispatch* document, const AnsiStr& moduleSpec,
                                  const AnsiStr& title) {
  if (!ChooseRemovalInstances(*this, result, document, moduleSpec, "touch")) return;
  const AnsiStr moduleTitle = ModuleTitle(title);
  const AnsiStr name = PrefixedText(title, kRemovalModifyText);
  WordModificationContext context;
  context.Begin(GetApplication(), name);
  controls_.locked = true;
  const WordContentControls& records = controls_.records;
  for (int32_t n = 0; n < controls_.count; ++n) {
    WordContentControl& record = controls_.records[static_cast<size_t>(n)];
    if (!record.marked) {
      // An open module inside the touched one becomes writable with it; its state stays its own.
      if (record.IsTouchable(records) && record.Unprotect(result, false, false))
        RemovalTrace(2, "touch", record.tag.object, "content control edit protection removed");
      continue;
    }
    const bool conditional = record.IsModule() && record.tag.IsConditional(record.type);
    const AnsiStr caption = ModuleCaption(QivGuiBase::WideStr(moduleTitle), true, conditional, true, false);
    if (record.Touch(caption)) RemovalTrace(1, "touch", record.tag.object, "content control edit protection removed");
  }
  FinishRemovalRequest(*this, result, name, document, "module touch");
  context.End();
}

void OfficeExtension::DissolveModuleList(AnsiStr& result, IDispatch* document, const AnsiStr& moduleSpecs,
                                         const AnsiStr& titles) {
  KroBase::TextList tags;
  KroBase::TextList ids;
  AnsiStr joined;
  IdentifyModuleInstances(result, moduleSpecs, titles, "dissolve", tags, joined, ids);
  KroBase::TextList addresses;
  if (ids.GetCount() == 0) {
    std::unordered_set<std::string> seen;
    for (auto* node = tags.Get(1); node != nullptr; node = node->next) {
      AnsiStr address;
      if (!ValidateModuleInstances(result, node->value, "dissolve", address)) continue;
      if (seen.emplace(address.GetStr(), address.GetLen()).second) addresses.Append(address);
    }
    if (addresses.GetCount() == 0) return;
  }
  LoadControls(document);
  MarkModules(addresses, ids);
  const AnsiStr name = PrefixedText(joined, kRemovalDissolveText);
  WordModificationContext context;
  context.Begin(GetApplication(), name);
  controls_.locked = true;
  const WordContentControls& records = controls_.records;
  // Unlocked first, in document order, so that an editable module nested in a dissolved one is
  // taken too before anything moves; a record that can't be unlocked stays as it is.
  for (int32_t n = 0; n < controls_.count; ++n) {
    WordContentControl& record = controls_.records[static_cast<size_t>(n)];
    if (record.marked) {
      if (!record.Unprotect(result, true, false)) record.marked = false;
    } else if (record.IsDissolvable(records) && record.Unprotect(result, true, false)) {
      RemovalTrace(2, "dissolve", record.tag.object, "nested content control marked");
      record.marked = true;
    }
  }
  for (int32_t n = 0; n < controls_.count; ++n) {
    WordContentControl& record = controls_.records[static_cast<size_t>(n)];
    if (!record.marked) continue;
    if (record.IsModule() && (record.tag.hidden || record.tag.broken)) {
      RemoveModule(result, "dissolve", record);
    } else {
      const AnsiStr address = record.tag.object;
      if (record.Delete(result, false)) RemovalTrace(1, "dissolve", address, "content control removed, kept content");
    }
  }
  FinishRemovalRequest(*this, result, name, document, "module dissolve");
  context.End();
}

}  // namespace OxAddIn
