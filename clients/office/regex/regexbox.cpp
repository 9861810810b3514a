/*
 * Composes an error notice and the second box its link opens. The constructor passes the content
 * on unescaped, so a placeholder in it still becomes a link, and keeps the rule and the value's
 * parts until ActionClicked builds the second box from them. The functions for those texts are
 * static and work from their arguments and the text table, so they need no box.
 */
#include "clients/office/regex/regexbox.h"

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;

AnsiStr EscapeRegexBoxContent(const AnsiStr& text) {
  AnsiStr escaped;
  const char* p = text.GetStr();
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    // Testing single bytes is enough: in UTF-8 no byte of a multi-byte character equals an ASCII
    // one.
    if (p[i] == '\\' || p[i] == '"' || p[i] == '<') escaped += "\\";
    escaped += AnsiStr(p + i, 1);
  }
  return escaped;
}

RegexBox::RegexBox(const AnsiStr& caption, const AnsiStr& message, const AnsiStr& content, const AnsiStr& rule,
                   const AnsiStr& prefix, const AnsiStr& suffix, const AnsiStr& whole)
    : MessBox(caption, message, content, QivGuiGui::Ok, QivGuiGui::StdIconError),
      rule_(rule),
      prefix_(prefix),
      suffix_(suffix),
      whole_(whole) {}

void RegexBox::GetActionText(unsigned, bool& isLink, AnsiStr& text) {
  isLink = true;
  text = CX::GetText(494, AnsiStr("Technical Details"));
}

void RegexBox::ActionClicked(unsigned) {
  QivGuiGui::MessBox details(DetailsCaption(), DetailsMessage(rule_), DetailsContent(prefix_, suffix_, whole_),
                             QivGuiGui::Ok, QivGuiGui::StdIconError);
  details.Show();
}

AnsiStr RegexBox::DetailsCaption() { return CX::GetText(495, AnsiStr("Invalid Value")); }

AnsiStr RegexBox::DetailsMessage(const AnsiStr& rule) {
  return CX::FillText(CX::GetText(496, AnsiStr("Rule %1$s")), {rule});
}

AnsiStr RegexBox::DetailsContent(const AnsiStr& prefix, const AnsiStr& suffix, const AnsiStr& whole) {
  AnsiStr content;
  if (prefix.GetLen() != 0) content += CX::FillText(CX::GetText(499, AnsiStr("Invalid beginning \"%1$s\".")), {prefix});
  if (prefix.GetLen() != 0 && suffix.GetLen() != 0) content += "\r\n";
  if (suffix.GetLen() != 0) content += CX::FillText(CX::GetText(500, AnsiStr("Invalid end \"%1$s\".")), {suffix});
  if (prefix.GetLen() == 0 && suffix.GetLen() == 0)
    content += CX::FillText(CX::GetText(498, AnsiStr("Invalid spelling \"%1$s\".")), {whole});
  // Escaped once, over the finished text, so quotes around the value are covered too; escaping the
  // parts beforehand as well would double their backslashes.
  return EscapeRegexBoxContent(content);
}

}  // namespace OxAddIn
