// Module content assigned by the desktop client: every chosen instance of a module replaced by new
// content (or by a placeholder showing its state) inside a new locked control, the tag, texts,
// protection and colour fitted to the module's state, and the module names and types that the
// control titles show.
#include <cstdlib>
#include <string>

#include "clients/office/calls/configreaders.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/modules/extraction.h"
#include "qiv/gui/base/registry/comregtype.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::Invocation;

constexpr DISPID kAssignCcRange = 1;
constexpr DISPID kAssignCcLockControl = 2;
constexpr DISPID kAssignCcLockContents = 3;
constexpr DISPID kAssignCcId = 18;
constexpr DISPID kAssignRangeCollapse = 101;
constexpr DISPID kAssignRangeDelete = 127;
constexpr uint32_t kAssignUpdateText = 684;

Invocation AssignCall(IDispatch* object, DISPID dispid, const char* name, unsigned arguments) {
  return Invocation(object, dispid, name, arguments, false, LOCALE_USER_DEFAULT);
}

void AssignRelease(IDispatch*& object) {
  if (object != nullptr) object->Release(), object = nullptr;
}

// A byte count as the request gives it: decimal digits only, above 0 and within 31 bits.
int32_t AssignSize(const AnsiStr& text) {
  if (text.GetLen() == 0 || text.GetLen() > 10) return 0;
  for (unsigned i = 0; i < text.GetLen(); ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  const unsigned long long value = std::strtoull(text.GetStr(), nullptr, 10);
  return value > 0 && value <= 0x7FFFFFFFull ? static_cast<int32_t>(value) : 0;
}

// The quoted cause of a failed call that sets the result.
void AssignCause(AnsiStr& result, Invocation& call) {
  AnsiStr error;
  call.Msg(error);
  result += QivGuiBase::ExtendedQuote(error);
}

}  // namespace

void OfficeExtension::ProcessModuleAssign(AnsiStr& result, IDispatch* document, QivGuiBase::StrValueIterator& values,
                                          bool state, bool plain, bool binary) {
  const QivGuiBase::Directory directory(values.GetStrValue());
  KroBase::TextList subModules;
  AnsiStr tag;
  KroBase::TextList ids;
  if (values.ToNext()) IdentifyModuleInstances(result, values.GetStrValue(), "assign", tag, ids);
  if (tag.GetLen() != 0) {
    RangeReplacement content;
    content.plain = plain;
    content.binary = binary;
    AnsiStr title;
    if (values.ToNext()) {
      content.data = values.GetStrValue();
      if (values.ToNext()) {
        content.extension = values.GetStrValue();
        if (values.ToNext()) {
          content.size = AssignSize(values.GetStrValue());
          if (values.ToNext()) title = values.GetStrValue();
        }
      }
    }
    AnsiStr address, prompt, caption;
    bool unprotected = false, broken = false;
    if (CheckRangeReplacement(result, content, title) &&
        ValidateModuleInstances(result, tag, title, "assign", address, unprotected, broken, prompt, caption)) {
      const AnsiStr name = PrefixedText(title, kAssignUpdateText);
      WordModificationContext context;
      context.Begin(GetApplication(), name);
      LoadControls(document);
      KroBase::TextList addresses;
      if (ids.GetCount() == 0) addresses.Append(address);
      MarkModules(addresses, ids);
      AssignModule(result, name, document, tag, prompt, caption, state, unprotected, broken, ids.GetCount() == 0,
                   content);
      ExtractSubModules(subModules);
      context.End();
      // The ribbon's abilities follow the new controls at its next render.
      SetAbilitiesStale(true);
      GetLater().InvalidateRibbon(*this, "module assignment");
    }
  }
  ImportExtractions(result, subModules, directory);
}

bool OfficeExtension::CheckRangeReplacement(AnsiStr& result, RangeReplacement& content, AnsiStr& title) {
  if (!content.plain && content.extension.GetLen() == 0) return NextError(result, "file name extension required");
  if (content.binary && content.size <= 0) return NextError(result, "binary size > 0 required");
  if (content.binary && content.data.GetLen() == 0) return NextError(result, "binary data required");
  if (content.plain && content.extension.GetLen() == 0) content.extension = "txt";
  if (title.GetLen() == 0) title = QivGuiBase::ComFileInfo(content.extension).GetName(true);
  if (title.GetLen() == 0) title = QivGuiBase::ComRegType(content.extension, KEY_READ).GetName(true);
  if (title.GetLen() == 0) title = RegGetRicLabel(toplevel_);
  return true;
}

void OfficeExtension::AssignModule(AnsiStr& result, const AnsiStr& name, IDispatch* document, const AnsiStr& tag,
                                   const AnsiStr& prompt, const AnsiStr& caption, bool state, bool unprotected,
                                   bool broken, bool allInstances, const RangeReplacement& content) {
  controls_.locked = true;
  KroBase::TextList newIds;
  for (int32_t n = 0; n < controls_.count; ++n) {
    WordContentControl& record = controls_.records[static_cast<size_t>(n)];
    if (!record.marked) continue;
    if (allInstances && record.IsModule() && record.tag.modified) {
      // What the user changed is only replaced when the client names the instance.
      OxTrace(1, FmtArgs("| OX |    modules|skip assignment|%s|", tag.GetStr()));
      continue;
    }
    if (state)
      AssignModuleState(result, name, tag, prompt, caption, broken, record);
    else
      AssignModuleInstance(result, name, newIds, tag, prompt, caption, unprotected, record, content);
  }
  controls_.locked = false;
  LoadControls(document);
  MarkModules(KroBase::TextList(), newIds);
}

void OfficeExtension::AssignModuleState(AnsiStr& causes, const AnsiStr& name, const AnsiStr& tag, const AnsiStr& prompt,
                                        const AnsiStr&, bool broken, WordContentControl& record) {
  AnsiStr result;
  int32_t root = -1;
  IDispatch* range = nullptr;
  IDispatch* insertion = nullptr;
  if (PrepareModuleContent(result, record, root, range, insertion))
    record.ShowPlaceholder(result, controls_.host, tag, prompt, broken);
  AssignRelease(range);
  AssignRelease(insertion);
  WordModificationProblems(result, name);
  causes += result;
}

void OfficeExtension::AssignModuleInstance(AnsiStr& causes, const AnsiStr& name, KroBase::TextList& newIds,
                                           const AnsiStr& tag,
                                           const AnsiStr& prompt, const AnsiStr& caption, bool unprotected,
                                           WordContentControl& record, const RangeReplacement& content) {
  AnsiStr result;
  int32_t root = -1;
  IDispatch* range = nullptr;
  IDispatch* insertion = nullptr;
  IDispatch* control = nullptr;
  IDispatch* fresh = nullptr;
  AnsiStr newId;
  if (PrepareModuleContent(result, record, root, range, insertion)) {
    IDispatch* target = insertion != nullptr ? insertion : range;
    const bool grey = !unprotected;
    AnsiStr error;
    if (content.plain)
      RangeAssignPlain(error, range, control, content.data, tag, prompt, caption, 0, grey);
    else if (content.binary)
      RangeAssignBinary(error, target, control, content.data, content.extension,
                        static_cast<unsigned>(content.size), tag, prompt, caption, 0, grey);
    else
      RangeAssignFormatted(error, target, control, content.data, content.extension, tag, prompt, caption, 0, grey);
    // What the add-in server reports joins the result as one more quoted cause.
    if (error.GetLen() != 0) result += error[0u] == '"' ? error : QivGuiBase::ExtendedQuote(error);
  }
  if (control != nullptr) {
    AssignCall(control, kAssignCcRange, "Range", 0).Get(&fresh);
    if (insertion == nullptr || content.plain) {
      AssignCall(control, kAssignCcId, "ID", 0).Get(newId);
    } else {
      // The content went into an auxiliary control behind the inline root: it moves into the
      // module control, and the auxiliary one goes.
      const int32_t paragraphs = WordContentControl::CountParagraphs(result, fresh);
      WordContentControls& records = controls_.records;
      if (root >= 0 && root < controls_.count) {
        WordContentControl& outer = records[static_cast<size_t>(root)];
        IDispatch* outerRange = nullptr;
        if (outer.Unprotect(result, true, true) && outer.InnerRange(result, outerRange))
          UnprotectRange(result, outerRange);
        AssignRelease(outerRange);
        OxTrace(1, FmtArgs("| OX |    modules|auxiliary insertion range|paragraph count %ld|",
                           static_cast<long>(paragraphs)));
        if (paragraphs > 1) record.ExpandInlineControl(result, records);
      }
      if (record.AssignContent(result, fresh, paragraphs < 2, controls_.host, tag)) {
        UnprotectRange(result, fresh);
        AssignCall(control, kAssignCcLockContents, "LockContents", 1).Put(false);
        AssignCall(control, kAssignCcLockControl, "LockContentControl", 1).Put(false);
        if (paragraphs > 1) {
          IDispatch* whole = nullptr;
          AssignCall(control, kAssignCcRange, "Range", 0).Get(&whole);
          if (whole != nullptr && WordContentControl::MoveRange(result, whole, -1, 2)) {
            Invocation remove = AssignCall(whole, kAssignRangeDelete, "Delete", 0);
            if (static_cast<long>(remove.Call()) < 0) AssignCause(result, remove);
          }
          AssignRelease(whole);
        } else {
          WordContentControl auxiliary;
          auxiliary.Attach(control, nullptr);
          auxiliary.Delete(result, true);
        }
      }
      newId = record.id;
    }
  }
  if (newId.GetLen() != 0) newIds.Append(newId);
  AssignRelease(fresh);
  AssignRelease(control);
  AssignRelease(range);
  AssignRelease(insertion);
  WordModificationProblems(result, name);
  causes += result;
}

bool OfficeExtension::PrepareModuleContent(AnsiStr& result, WordContentControl& record, int32_t& inlineRoot,
                                           IDispatch*& range, IDispatch*& insertion) {
  inlineRoot = -1;
  range = insertion = nullptr;
  IDispatch* inner = nullptr;
  if (!record.Unprotect(result, true, true) || !record.InnerRange(result, inner)) return false;
  AnsiStr cause;
  if (!UnprotectRange(cause, inner)) {
    OxTrace(4, FmtArgs("| OX |    modules|unprotect module content|%s|%s|", cause.GetStr(),
                       record.tag.object.GetStr()));
    result += cause;
    inner->Release();
    return false;
  }
  // The range covers the control itself, so that what replaces it takes its place.
  AnsiStr moved;
  if (!WordContentControl::MoveRange(moved, inner, -1, 1)) result += moved;
  inlineRoot = record.FindInlineRoot(result, controls_.records);
  if (inlineRoot < 0) {
    AnsiStr table;
    if (record.RemoveFrontTable(table, inner)) {
      IDispatch* again = nullptr;
      if (record.InnerRange(result, again)) {
        moved = AnsiStr();
        if (!WordContentControl::MoveRange(moved, again, -1, 1)) result += moved;
        range = again;
      }
    } else {
      OxTrace(4, FmtArgs("| OX |    modules|remove front table|%s|%s|", table.GetStr(), record.tag.object.GetStr()));
      result += table.GetLen() != 0 ? QivGuiBase::ExtendedQuote(table) : AnsiStr();
    }
    inner->Release();
  } else if (inlineRoot < controls_.count) {
    const WordContentControl& root = controls_.records[static_cast<size_t>(inlineRoot)];
    OxTrace(1, FmtArgs("| OX |    modules|inline root|%s|%s|", root.id.GetStr(), root.tag.object.GetStr()));
    IDispatch* behind = nullptr;
    bool collapsed = false;
    if (root.InnerRange(result, behind)) {
      AnsiStr shift;
      Invocation collapse = AssignCall(behind, kAssignRangeCollapse, "Collapse", 1);
      if (WordContentControl::MoveRange(shift, behind, 0, 1)) {
        collapsed = static_cast<long>(collapse.Arg(1, 0L).Call()) >= 0;
        if (!collapsed) AssignCause(shift, collapse);
      }
      if (!collapsed) {
        OxTrace(4, FmtArgs("| OX |    modules|collapse module content|%s|%s|", shift.GetStr(),
                           root.tag.object.GetStr()));
        result += shift;
      }
    }
    if (collapsed) {
      insertion = behind;
      range = inner;
    } else {
      AssignRelease(behind);
      inner->Release();
    }
  } else {
    inner->Release();
  }
  return range != nullptr;
}

void OfficeExtension::AssignModuleProperties(AnsiStr& result, IDispatch* document, const AnsiStr& objects,
                                             const AnsiStr& names, const AnsiStr& types) {
  OxTrace(1, AnsiStr("| OX |    modules|  objects|") + objects + "|");
  OxTrace(1, AnsiStr("| OX |    modules|    names|") + names + "|");
  OxTrace(1, AnsiStr("| OX |    modules|    types|") + types + "|");
  LoadControls(document);
  controls_.locked = true;
  WordContentControls& records = controls_.records;
  if (controls_.count > 0) {
    QivGuiBase::Array<QivGuiBase::Val> objectList, nameList, typeList;
    AnsiStr causes;
    ParseJsonVector(causes, objects, objectList);
    ParseJsonVector(causes, names, nameList);
    ParseJsonVector(causes, types, typeList);
    if (causes.GetLen() == 0) {
      const uint32_t count = objectList.GetCount();
      if (count == nameList.GetCount() && count == typeList.GetCount()) {
        for (uint32_t i = 0; i < count; ++i) {
          const AnsiStr address = GetVectorString(causes, objectList, i);
          if (address.GetLen() == 0) continue;
          const AnsiStr name = GetVectorString(causes, nameList, i);
          const AnsiStr type = GetVectorString(causes, typeList, i);
          for (int32_t n = 0; n < controls_.count; ++n) {
            WordContentControl& record = records[static_cast<size_t>(n)];
            if (!record.IsModule() || !record.HoldsObject(address)) continue;
            record.SetProperties(name, type);
            OxTrace(1, FmtArgs("| OX |    modules|assigned|%s|type|%s|name|%s|", address.GetStr(), type.GetStr(),
                               name.GetStr()));
          }
        }
      } else {
        causes += QivGuiBase::ExtendedQuote(FmtArgs("%u objects, %u names, %u types", count, nameList.GetCount(),
                                                    typeList.GetCount()));
      }
    }
    result += causes;
    WordModificationContext context;
    for (int32_t n = 0; n < controls_.count; ++n) {
      WordContentControl& record = records[static_cast<size_t>(n)];
      if (!record.IsModule()) continue;
      if (record.name.GetLen() != 0) {
        const AnsiStr title = ModuleTitle(record.name);
        const EmbeddedModuleTag& tag = record.tag;
        const bool editable = record.type.GetLen() != 0 ? record.type[0u] == 'U' : tag.editable;
        const AnsiStr prompt = ModulePrompt(title, tag.hidden, tag.broken);
        const AnsiStr caption = ModuleCaption(QivGuiBase::WideStr(title), editable, tag.IsConditional(record.type),
                                              tag.modified, tag.broken);
        if (record.ModifyProperties(context, GetApplication(), prompt, caption, records))
          OxTrace(1, FmtArgs("| OX |    modules|modified|%s|type|%s|name|%s|", tag.object.GetStr(),
                             record.type.GetStr(), record.name.GetStr()));
      } else if (record.ModifyProperties(context, GetApplication(), AnsiStr(), AnsiStr(), records)) {
        OxTrace(4, FmtArgs("| OX |    modules|modified|%s|", record.tag.object.GetStr()));
      }
    }
    context.End();
  }
  controls_.locked = false;
  LoadControls(document);
  SetAbilitiesStale(true);
  GetLater().InvalidateRibbon(*this, "module property update");
}

}  // namespace OxAddIn
