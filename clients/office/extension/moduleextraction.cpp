// The module requests' names of modules turned into marked records of the control list, the tags
// checked against the server, and the extractions the desktop client reads from
// "[000].wsids.json".
#include <string>
#include <unordered_set>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/modules/extraction.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/escape.h"

namespace OxAddIn {

namespace {

using QivGuiBase::FmtArgs;

void IdentifyTrace(unsigned level, const char* operation, const AnsiStr& value) {
  OxTrace(level, FmtArgs("| OX |    modules|%s|%s|", operation, value.GetStr()));
}

// The texts of a list, so that appending each once does not search it.
class ExtractionOnce {
 public:
  explicit ExtractionOnce(KroBase::TextList& list) : list_(list) {
    for (auto* node = list.Get(1); node != nullptr; node = node->next)
      seen_.emplace(node->value.GetStr(), node->value.GetLen());
  }
  bool Add(const AnsiStr& text) {
    if (!seen_.emplace(text.GetStr(), text.GetLen()).second) return false;
    list_.Append(text);
    return true;
  }

 private:
  KroBase::TextList& list_;
  std::unordered_set<std::string> seen_;
};

}  // namespace

void OfficeExtension::IdentifyModuleInstances(AnsiStr& result, const AnsiStr& moduleSpec, const char* operation,
                                              AnsiStr& tag, KroBase::TextList& ids) {
  QivGuiBase::SliceIterator slices(moduleSpec, AnsiStr(";"));
  tag = slices.ToNext() ? slices.GetSlice() : AnsiStr();
  IdentifyTrace(1, operation, tag);
  while (slices.ToNext()) {
    IdentifyTrace(2, operation, slices.GetSlice());
    ids.Append(slices.GetSlice());
  }
  if (tag.GetLen() == 0) result += QivGuiBase::ExtendedQuote(AnsiStr("No module specified."));
}

void OfficeExtension::IdentifyModuleInstances(AnsiStr& result, const AnsiStr& moduleSpecs, const AnsiStr& titles,
                                              const char* operation, KroBase::TextList& tags, AnsiStr& joinedTitles,
                                              KroBase::TextList& ids) {
  QivGuiBase::Array<QivGuiBase::Val> specs;
  QivGuiBase::Array<QivGuiBase::Val> names;
  const bool haveSpecs = ParseJsonVector(result, moduleSpecs, specs);
  ParseJsonVector(result, titles, names);
  TitleJoiner joiner;
  if (haveSpecs) {
    for (uint32_t n = 0; n < specs.GetCount(); ++n) {
      const AnsiStr text = GetVectorString(result, specs, n);
      QivGuiBase::SliceIterator slices(text, AnsiStr(";"));
      if (!slices.ToNext()) continue;
      const AnsiStr tag = slices.GetSlice();
      tags.Append(tag);
      AnsiStr title;
      if (n < names.GetCount() && names.Get(static_cast<int>(n)).GetType() == QivGuiBase::VAL_STR)
        title = names.Get(static_cast<int>(n)).GetStr();
      OxTrace(1, FmtArgs("| OX |    modules|%s|%s|%s|", operation, tag.GetStr(), title.GetStr()));
      joiner.Add(title);
      while (slices.ToNext()) {
        IdentifyTrace(2, operation, slices.GetSlice());
        ids.Append(slices.GetSlice());
      }
    }
  }
  joinedTitles = joiner.Text();
}

bool OfficeExtension::ValidateModuleInstances(AnsiStr& result, const AnsiStr& tagText, const char* operation,
                                              AnsiStr& address) {
  EmbeddedModuleTag tag;
  tag.Initialize(QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(toplevel_.GetDomainHref()).Host().Get()), tagText);
  if (!tag.valid) {
    result += QivGuiBase::ExtendedQuote(AnsiStr("Invalid module tag |") + tagText + "|.");
    return false;
  }
  address = tag.object;
  IdentifyTrace(1, operation, address);
  return true;
}

bool OfficeExtension::ValidateModuleInstances(AnsiStr& result, const AnsiStr& tagText, const AnsiStr& title,
                                              const char* operation, AnsiStr& address, bool& unprotected, bool& broken,
                                              AnsiStr& prompt, AnsiStr& caption) {
  EmbeddedModuleTag tag;
  tag.Initialize(QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(toplevel_.GetDomainHref()).Host().Get()), tagText);
  if (!tag.valid) {
    result += QivGuiBase::ExtendedQuote(AnsiStr("Invalid module tag |") + tagText + "|.");
    return false;
  }
  address = tag.object;
  unprotected = tag.editable;
  broken = tag.broken;
  OxTrace(1, FmtArgs("| OX |    modules|%s|%s|%sprotected|%s", operation, address.GetStr(), unprotected ? "un" : "",
                     broken ? "broken|" : ""));
  const AnsiStr moduleTitle = ModuleTitle(title);
  prompt = ModulePrompt(moduleTitle, tag.hidden, tag.broken);
  caption = ModuleCaption(QivGuiBase::WideStr(moduleTitle), tag);
  return true;
}

void OfficeExtension::MarkModules(const KroBase::TextList& addresses, const KroBase::TextList& ids) {
  if (ids.GetCount() != 0) {
    for (auto* node = ids.Get(1); node != nullptr; node = node->next) controls_.MarkId(node->value);
  } else {
    for (auto* node = addresses.Get(1); node != nullptr; node = node->next) controls_.MarkObject(node->value);
  }
  controls_.LinkNesting();
}

void OfficeExtension::ExtractModules(IDispatch* document) {
  LoadControls(document);
  extractions_.Clear();
  ExtractionOnce listed(extractions_);
  for (int32_t n = 0; n < controls_.count; ++n) {
    const WordContentControl& record = controls_.records[static_cast<size_t>(n)];
    if (record.IsModule()) listed.Add(record.tag.object);
  }
  OxTrace(1, FmtArgs("| OX |    modules|object count %u|", extractions_.GetCount()));
}

void OfficeExtension::ExtractSubModules(KroBase::TextList& tags) {
  ExtractionOnce listed(tags);
  const WordContentControls& records = controls_.records;
  for (int32_t n = 0; n < controls_.count; ++n) {
    const WordContentControl& record = records[static_cast<size_t>(n)];
    if (record.markedModule < 0) continue;
    if (record.module != record.markedModule) {
      OxTrace(2, FmtArgs("| OX |    modules|parent %d, marked %d|%s|", record.module, record.markedModule,
                         record.tag.object.GetStr()));
      continue;
    }
    if (record.IsInsideObject(records, record.tag.object)) {
      OxTrace(1, AnsiStr("| OX |    modules|recursive|") + record.tag.object + "|");
      continue;
    }
    const AnsiStr tag = record.tag.Generate();
    if (tag.GetLen() == 0) continue;
    OxTrace(1, AnsiStr("| OX |    modules|extracted|") + tag + "|");
    listed.Add(tag);
  }
}

void OfficeExtension::ImportExtractions(AnsiStr& result, const KroBase::TextList& list,
                                        const QivGuiBase::Directory& directory) {
  WriteWsidsFile(result, list, directory);
}

}  // namespace OxAddIn
