// The guard of the content controls bound to the fields part of a Word server document.
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/office/calls/oxtrace.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/regex/regexbox.h"
#include "clients/office/regex/regexmatcher.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace OxAddIn {

namespace {

using QivGuiBase::FmtArgs;

// Hosts up to this major version show the plain box without content or link.
constexpr uint32_t kPlainNoticeVersion = 14;

// The control's text: its range's default property; empty when Word does not give it.
AnsiStr MetadataControlText(IDispatch* control) {
  // Starts as null so that a call yielding no range is told apart below; the range is released
  // here once its text has been read.
  IDispatch* range = nullptr;
  QivGuiBase::Invocation(control, 1, "Range", 0, true, LOCALE_USER_DEFAULT).Get(&range);
  AnsiStr text;
  if (range != nullptr) {
    QivGuiBase::Invocation(range, 0, nullptr, 0, true, LOCALE_USER_DEFAULT).Get(text);
    range->Release();
  }
  return text;
}

// Above version 14 the box also gets the rule and the offending parts for its details. The caller
// passes either prefix and suffix (one may be empty) or whole. At version 14 and below only
// caption and main text are used.
void MetadataValidationNotice(const AnsiStr& caption, uint32_t version, const AnsiStr& label, const AnsiStr& rule,
                              const AnsiStr& prefix, const AnsiStr& suffix, const AnsiStr& whole) {
  const AnsiStr main = CX::GetText(495, AnsiStr("Invalid Value"));
  if (version > kPlainNoticeVersion) {
    // With the fallback text and the label "A digits" this gives: There is a validation rule
    // assigned to the field "A digits" (<1>). The label is escaped, while <1> goes in raw as the
    // box's own marker.
    const AnsiStr content =
        CX::FillText(CX::GetText(497, AnsiStr("There is a validation rule assigned to the field \"%1$s\" (%2$s).")),
                     {EscapeRegexBoxContent(label), AnsiStr("<1>")});
    RegexBox box(caption, main, content, rule, prefix, suffix, whole);
    box.Show();
    return;
  }
  QivGuiGui::MessBox box(caption, main, QivGuiGui::Ok, QivGuiGui::StdIconError);
  box.Show();
}

// The plain box shows the message in place of the main text, so the user still learns which field
// is meant; the validation notice keeps its main text there instead.
void MetadataReadOnlyNotice(const AnsiStr& caption, uint32_t version, const AnsiStr& label) {
  const AnsiStr main = CX::GetText(524, AnsiStr("Read-Only Value"));
  const AnsiStr message =
      CX::FillText(CX::GetText(525, AnsiStr("Modifying the field \"%1$s\" is not allowed.")), {label});
  if (version > kPlainNoticeVersion) {
    // Only this form takes escaped text; the plain box below gets the message as it is.
    QivGuiGui::MessBox box(caption, main, EscapeRegexBoxContent(message), QivGuiGui::Ok, QivGuiGui::StdIconError);
    box.Show();
    return;
  }
  QivGuiGui::MessBox box(caption, message, QivGuiGui::Ok, QivGuiGui::StdIconError);
  box.Show();
}

}  // namespace

// content is both input and output: left alone, the new text is stored; overwritten, the guard's
// text is stored instead. Edit is tested before package, and a field that is neither counts as
// read-only.
void OfficeExtension::MetadataSave(IDispatch* control, QivGuiBase::WideStr& content) {
  if (!IsInteractive()) return;
  QivTP::CustomXmlNode* record = xmlStore_.FindBoundNode(false, control);
  if (record == nullptr) return;
  const QivGuiBase::WideStr stored = record->GetText();
  // Unchanged text neither marks the field as changed nor raises a notice.
  if (content == stored) return;
  if (record->IsEdit()) {
    // A failed mark is only traced; the user's text is still stored.
    if (xmlStore_.Touch(control) < 0) OxTrace(1, AnsiStr("| OX |   metadata|failed to mark changed data|"));
    return;
  }
  if (record->IsPackage()) {
    OxTrace(2, FmtArgs("| OX |   metadata|len %u >> len %u|", stored.GetLen(), content.GetLen()));
    return;
  }
  const QivTP::CustomXmlNode* display = xmlStore_.FindBoundNode(true, control);
  const AnsiStr label = display != nullptr ? AnsiStr(display->GetText()) : AnsiStr();
  MetadataReadOnlyNotice(AnsiStr(customUI_.GetBrandingLabel()), GetHostVersion(), label);
  // Word stores the old value again.
  content = stored;
}

// cancel is only ever set to true, so the caller must pass it in as false. The rule has to cover
// the whole text: with [0-9]+, "12" passes, while "12a" matches 0 to 2, leaves the suffix "a" and
// cancels.
void OfficeExtension::MetadataSwitch(IDispatch* control, bool& cancel) {
  if (!IsInteractive()) return;
  const QivTP::CustomXmlNode* display = xmlStore_.FindBoundNode(true, control);
  if (display == nullptr || display->GetRegExp().GetLen() == 0) return;
  const AnsiStr rule(display->GetRegExp());
  const AnsiStr label(display->GetText());
  const AnsiStr text = MetadataControlText(control);
  // An empty control and one that still shows its label are not checked.
  if (text.GetLen() == 0 || (text.GetLen() == label.GetLen() && AnsiStr::IsEqual(text.GetStr(), label.GetStr())))
    return;
  // From here on the matcher must be destroyed on every way out.
  RegexMatcher* matcher = RegexMatcher::Create(rule);
  if (matcher == nullptr) return;
  OxTrace(1, FmtArgs("| OX |   metadata|label|%s|", label.GetStr()));
  OxTrace(1, FmtArgs("| OX |   metadata|value|%s|", text.GetStr()));
  // A rule that cannot be used, such as a lone "(", lets the user leave; no value could ever
  // satisfy it.
  if (!matcher->IsValid()) {
    OxTraceFailure(FmtArgs("| OX |   metadata|regex|%s|is not valid|", rule.GetStr()));
    matcher->Destroy();
    return;
  }
  AnsiStr prefix;
  AnsiStr suffix;
  AnsiStr whole;
  // A matching error (a limit reached, a text that is no UTF-8) counts as no match.
  if (matcher->Match(text, true) > 0) {
    // For the rule b and the text "abc" the match runs from 1 to 2, giving the prefix "a" and the
    // suffix "c".
    const int start = matcher->GetMatchStart(0);
    const int end = matcher->GetMatchEnd(0);
    if (start > 0) prefix = AnsiStr(text.GetStr(), static_cast<unsigned>(start));
    if (end >= 0 && static_cast<unsigned>(end) < text.GetLen())
      suffix = AnsiStr(text.GetStr() + end, text.GetLen() - static_cast<unsigned>(end));
  } else {
    // The text is known to be non-empty here, so whole is too, and a failed match cannot pass for
    // a full one below.
    whole = text;
  }
  if (prefix.GetLen() == 0 && suffix.GetLen() == 0 && whole.GetLen() == 0) {
    OxTrace(1, FmtArgs("| OX |   metadata|regex|%s|", rule.GetStr()));
  } else {
    MetadataValidationNotice(AnsiStr(customUI_.GetBrandingLabel()), GetHostVersion(), label, rule, prefix, suffix,
                             whole);
    // The trace ends in "does not match" when nothing matched and in "does not match the whole
    // value" when only a part did.
    OxTraceFailure(FmtArgs("| OX |   metadata|regex|%s|does not match%s|", rule.GetStr(),
                           whole.GetLen() != 0 ? "" : " the whole value"));
    cancel = true;
  }
  matcher->Destroy();
}

}  // namespace OxAddIn
