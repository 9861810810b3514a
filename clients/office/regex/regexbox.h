// The notice that a value breaks its field's rule: a message box whose content carries a link to the
// technical details, which open a second box naming the rule and the parts of the value that break
// it. The texts come from the user-interface texts; what the value holds is shown literally.
#pragma once

#include "clients/office/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace OxAddIn {

// Message-box content shows this text literally: a backslash before every backslash, double quote
// and "<", which would otherwise begin a link placeholder.
OXADDIN_API QivGuiBase::AnsiStr EscapeRegexBoxContent(const QivGuiBase::AnsiStr& text);

class OXADDIN_API RegexBox : public QivGuiGui::MessBox {
 public:
  // One OK button and the error icon. Shown modally by the caller.
  RegexBox(const QivGuiBase::AnsiStr& caption, const QivGuiBase::AnsiStr& message, const QivGuiBase::AnsiStr& content,
           const QivGuiBase::AnsiStr& rule, const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& suffix,
           const QivGuiBase::AnsiStr& whole);

  // Every placeholder is the link to the details, labelled with text 494.
  void GetActionText(unsigned action, bool& isLink, QivGuiBase::AnsiStr& text) override;
  // The details box, shown modally while this box stays open.
  void ActionClicked(unsigned action) override;

  // What the details box says: text 495 as caption, text 496 with the rule as message, and as
  // content the wrong beginning (499) and end (500) on lines of their own, or the whole value (498)
  // when neither is set; escaped for the content markup.
  static QivGuiBase::AnsiStr DetailsCaption();
  static QivGuiBase::AnsiStr DetailsMessage(const QivGuiBase::AnsiStr& rule);
  static QivGuiBase::AnsiStr DetailsContent(const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& suffix,
                                            const QivGuiBase::AnsiStr& whole);

  const QivGuiBase::AnsiStr& GetRule() const { return rule_; }
  const QivGuiBase::AnsiStr& GetPrefix() const { return prefix_; }
  const QivGuiBase::AnsiStr& GetSuffix() const { return suffix_; }
  const QivGuiBase::AnsiStr& GetWhole() const { return whole_; }

 private:
  QivGuiBase::AnsiStr rule_;
  QivGuiBase::AnsiStr prefix_;
  QivGuiBase::AnsiStr suffix_;
  QivGuiBase::AnsiStr whole_;
};

}  // namespace OxAddIn
