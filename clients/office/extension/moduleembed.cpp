// Content embedded by the desktop client: inserted at the selection as it is, wrapped into a new
// module control there, written into the legacy placeholders (hyperlinks to the server object whose
// sub-address marks them), or attached as a file. Every way but the attachment is one undo entry.
#include <cstdlib>
#include <string>

#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/memoryfile.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/codecs.h"

namespace OxAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiBase::Invocation;

constexpr DISPID kEmbedRangeNext = 105;
constexpr DISPID kEmbedRangeText = 0;
constexpr uint32_t kEmbedInsertText = 686;
constexpr uint32_t kEmbedReplaceText = 688;
// The longest file name an attachment gets; the folder it lies in is named uniquely.
constexpr unsigned kEmbedFileNameBytes = 120;

// A decimal number above 0 within 31 bits, else 0.
int32_t EmbedNumber(const AnsiStr& text) {
  if (text.GetLen() == 0 || text.GetLen() > 10) return 0;
  for (unsigned i = 0; i < text.GetLen(); ++i)
    if (text[i] < '0' || text[i] > '9') return 0;
  const unsigned long long value = std::strtoull(text.GetStr(), nullptr, 10);
  return value > 0 && value <= 0x7FFFFFFFull ? static_cast<int32_t>(value) : 0;
}

// The type of a new module as the request gives it: 0 none, 1 editable, 2 protected; anything else
// is a type text of its own.
AnsiStr EmbedType(const AnsiStr& text) {
  if (text.GetLen() == 1 && text[0u] == '0') return AnsiStr();
  if (text.GetLen() == 1 && text[0u] == '1') return AnsiStr("UM");
  if (text.GetLen() == 1 && text[0u] == '2') return AnsiStr("PM");
  return text;
}

// Values 5 to 8 of an embedding: target, scope, type and state; reading stops after an empty target.
void ReadTargetParams(QivGuiBase::StrValueIterator& values, AnsiStr& target, AnsiStr& state,
                      OfficeExtension::RangeReplacement& content) {
  if (!values.ToNext()) return;
  target = values.GetStrValue();
  if (target.GetLen() == 0 || !values.ToNext()) return;
  content.scope = EmbedNumber(values.GetStrValue());
  if (!values.ToNext()) return;
  const AnsiStr given = values.GetStrValue();
  content.type = EmbedType(given);
  if (values.ToNext()) state = values.GetStrValue();
  OxTrace(1, FmtArgs("| OX |    modules|%s|scope|%ld|type|%s|state|%s|", target.GetStr(),
                     static_cast<long>(content.scope), given.GetStr(), state.GetStr()));
}

// What a content call of the add-in server reports joins the result as one more quoted cause.
void EmbedCause(AnsiStr& result, const AnsiStr& error) {
  if (error.GetLen() == 0) return;
  result += error[0u] == '"' ? error : QivGuiBase::ExtendedQuote(error);
}

}  // namespace

void OfficeExtension::ProcessModuleEmbedText(AnsiStr& result, IDispatch* document,
                                             QivGuiBase::StrValueIterator& values, bool plain) {
  RangeReplacement content;
  content.plain = plain;
  AnsiStr title, target, state;
  content.data = values.GetStrValue();
  if (values.ToNext()) {
    content.extension = values.GetStrValue();
    // The size is the binary requests' value; the text requests pass over it.
    if (values.ToNext() && values.ToNext()) {
      title = values.GetStrValue();
      ReadTargetParams(values, target, state, content);
    }
  }
  if (!CheckRangeReplacement(result, content, title)) return;
  EmbedModuleContent(result, document, title, target, state, content);
}

void OfficeExtension::ProcessModuleEmbedBinary(AnsiStr& result, IDispatch* document,
                                               QivGuiBase::StrValueIterator& values, bool attach) {
  RangeReplacement content;
  content.binary = true;
  AnsiStr title, target, state;
  content.data = values.GetStrValue();
  if (values.ToNext()) {
    content.extension = values.GetStrValue();
    if (values.ToNext()) {
      content.size = EmbedNumber(values.GetStrValue());
      if (values.ToNext()) {
        title = values.GetStrValue();
        ReadTargetParams(values, target, state, content);
      }
    }
  }
  if (!CheckRangeReplacement(result, content, title)) return;
  if (attach) {
    AttachBinaryContent(result, document, title, content);
    return;
  }
  EmbedModuleContent(result, document, title, target, state, content);
}

void OfficeExtension::EmbedModuleContent(AnsiStr& result, IDispatch* document, const AnsiStr& title,
                                         const AnsiStr& target, const AnsiStr& state,
                                         const RangeReplacement& content) {
  OfficeExtension& addIn = *this;
  const bool legacy = target.GetLen() != 0 && content.scope < 2;
  const bool module = target.GetLen() != 0 && content.scope >= 2 && content.type.GetLen() != 0;
  const AnsiStr name = PrefixedText(title, legacy ? kEmbedReplaceText : kEmbedInsertText);
  WordModificationContext context;
  if (addIn.GetHostType() == QivTP::ComAddIn::Server::kHostWord) context.Begin(addIn.GetApplication(), name);
  AnsiStr error;
  if (!legacy && !module) {
    if (content.plain)
      addIn.EmbedPlain(error, document, content.data);
    else if (content.binary)
      addIn.EmbedBinary(error, document, content.data, content.extension, static_cast<unsigned>(content.size));
    else
      addIn.EmbedFormatted(error, document, content.data, content.extension);
  } else {
    EmbeddedModuleTag tag;
    tag.Initialize(QivGuiBase::UriReference(addIn.GetToplevel().GetDomainHref()), target, content.type, state);
    const AnsiStr tagText = tag.Generate();
    const AnsiStr moduleTitle = ModuleTitle(title);
    const AnsiStr prompt = ModulePrompt(moduleTitle, tag.hidden, tag.broken);
    const AnsiStr caption = ModuleCaption(QivGuiBase::WideStr(moduleTitle), tag);
    if (legacy) {
      addIn.AssignLegacyModules(result, name, document, target, tagText, prompt, caption, content);
    } else {
      IDispatch* control = nullptr;
      const bool grey = !tag.editable;
      if (content.plain)
        addIn.SelectionAssignPlain(error, document, control, content.data, tagText, prompt, caption, 0, grey);
      else if (content.binary)
        addIn.SelectionAssignBinary(error, document, control, content.data, content.extension,
                                    static_cast<unsigned>(content.size), tagText, prompt, caption, 0, grey);
      else
        addIn.SelectionAssignFormatted(error, document, control, content.data, content.extension, tagText, prompt,
                                       caption, 0, grey);
      if (control != nullptr) {
        // The user goes on writing behind the new module, not inside it.
        WordContentControl::SelectBehind(result, control);
        control->Release();
      }
    }
  }
  EmbedCause(result, error);
  addIn.WordModificationProblems(result, name);
  context.End();
}

void OfficeExtension::AttachBinaryContent(AnsiStr& result, IDispatch* document, const AnsiStr& title,
                                          const RangeReplacement& content) {
  // The file lies in a folder of its own, so that a user's file of the same name in the temporary
  // folder is never replaced or deleted.
  const QivGuiBase::Directory folder =
      QivTP::CreateUniqueDirIn(QivGuiBase::Directory(QivGuiBase::DirectoryTemporary), AnsiStr("attachment"));
  if (!folder.IsValid()) {
    result = QivGuiBase::GetErrorMessage(GetLastError());
    return;
  }
  const AnsiStr tail = QivGuiBase::MakeTail(QivGuiBase::MakeDeviceSafeName(title), content.extension,
                                            kEmbedFileNameBytes);
  const QivGuiBase::File file(folder, tail, QivGuiBase::OutsideName);
  // Data that can't fill the size never makes a file of it: the size is the request's word only.
  const bool fits = static_cast<uint64_t>(content.size) <= (static_cast<uint64_t>(content.data.GetLen()) / 4 + 1) * 3;
  if (!file.IsValid()) {
    result = QivGuiBase::GetErrorMessage(ERROR_INVALID_NAME);
  } else if (!fits) {
    NextError(result, "Failed to decode base64 string");
  } else {
    QivGuiBase::MemoryFile mapping;
    bool decoded = false;
    if (!mapping.Create(file, static_cast<unsigned long long>(content.size))) {
      result = QivGuiBase::GetErrorMessage(GetLastError());
    } else {
      unsigned int length = static_cast<unsigned int>(content.size);
      decoded = QivGuiBase::B64Str2Binary(content.data, mapping.GetPtr(), length) &&
                length == static_cast<unsigned int>(content.size);
      if (!decoded) NextError(result, "Failed to decode base64 string");
    }
    mapping.Close();
    if (decoded) {
      AnsiStr error;
      AttachBinary(error, document, file);
      EmbedCause(result, error);
    }
    if (file.Exists() && !file.Remove(true))
      OxTrace(4, FmtArgs("| OX |    modules|failed to remove export data file|%s|", file.GetName().GetStr()));
  }
  if (!folder.Remove(true, true))
    OxTrace(4, FmtArgs("| OX |    modules|failed to remove export data file|%s|", folder.GetName().GetStr()));
}

void OfficeExtension::AssignLegacyModules(AnsiStr& causes, const AnsiStr& name, IDispatch* document,
                                          const AnsiStr& target,
                                          const AnsiStr&, const AnsiStr&, const AnsiStr&,
                                          const RangeReplacement& content) {
  SetLinkFilter(AnsiStr(content.plain ? "*placeholder" : "formattedplaceholder"), target, false);
  extractions_.Clear();
  ReleaseHyperlinks();
  AnsiStr result;
  WalkLinks(result, document, &CollectHyperlinkVisitor, this, content.scope == 1);
  if (hyperlinkCount_ != 0) {
    for (uint32_t n = 0; n < hyperlinkCount_ && n < hyperlinks_.size(); ++n)
      AssignLegacyModule(causes, name, hyperlinks_[n], content);
    hyperlinkCount_ = 0;
    ReleaseHyperlinks();
    GetLater().InvalidateRibbon(*this, "legacy module assignment");
  }
  ReleaseHyperlinks();
  extractions_.Clear();
  WordModificationProblems(result, name);
  causes += result;
}

void OfficeExtension::AssignLegacyModule(AnsiStr& causes, const AnsiStr& name, IDispatch*& hyperlink,
                                         const RangeReplacement& content) {
  AnsiStr result;
  IDispatch* range = nullptr;
  if (HyperlinkRange(hyperlink, result, range) && range != nullptr) {
    if (content.plain) {
      AnsiStr failure;
      RangeAssignPlain(failure, range, content.data);
      EmbedCause(result, failure);
    } else {
      AnsiStr failure;
      if (content.binary)
        ReplaceRange(failure, range, content.data, content.extension, static_cast<unsigned>(content.size));
      else
        ReplaceRange(failure, range, content.data, content.extension);
      EmbedCause(result, failure);
      if (failure.GetLen() == 0 && DeleteHyperlink(hyperlink, result)) {
        // The placeholder's own trailing character goes with the link.
        IDispatch* next = nullptr;
        Invocation(range, kEmbedRangeNext, "Next", 2, false, LOCALE_USER_DEFAULT).Arg(1, 1L).Call().Res(&next);
        if (next != nullptr) {
          Invocation(next, kEmbedRangeText, "Text", 1, false, LOCALE_USER_DEFAULT).Put(AnsiStr(""));
          next->Release();
        }
      }
    }
    range->Release();
  }
  WordModificationProblems(result, name);
  causes += result;
}

}  // namespace OxAddIn
