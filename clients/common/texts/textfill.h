// Puts a caller's arguments into a user-interface text. The texts are data: the built-in table and,
// above all, the overrides that the web application stores, so a text is never a printf format. Only
// conversions that match an argument the caller gave are filled: "%1$s" to "%99$s" and "%s" with a
// text, "%u" with a number, "%1" to "%99" with either; "%%" gives one "%". Every other "%" (a
// conversion without its argument, of another kind, or of a kind not listed) stays in the text as it is.
// The result is at most kFilledTextLimit bytes long, cut where a character starts.
#pragma once

#include "clients/common/export.h"
#include <cstdint>
#include <initializer_list>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr unsigned kFilledTextLimit = 1u << 20;

// One argument: a text or an unsigned 32-bit number.
class CXCOMMON_API TextArgument {
 public:
  TextArgument(const QivGuiBase::AnsiStr& text) : text_(text) {}  // NOLINT: arguments convert.
  TextArgument(const char* text) : text_(text) {}                 // NOLINT
  TextArgument(uint32_t number) : number_(number), isNumber_(true) {}  // NOLINT

  bool IsNumber() const { return isNumber_; }
  const QivGuiBase::AnsiStr& GetText() const { return text_; }
  uint32_t GetNumber() const { return number_; }

 private:
  QivGuiBase::AnsiStr text_;
  uint32_t number_ = 0;
  bool isNumber_ = false;
};

// The text with the conversions that match the arguments filled in. "%s" and "%u" take the arguments
// in turn, as printf would; a positional conversion names its argument by its number, from 1.
CXCOMMON_API QivGuiBase::AnsiStr FillText(const QivGuiBase::AnsiStr& text, std::initializer_list<TextArgument> arguments);
CXCOMMON_API QivGuiBase::AnsiStr FillText(const QivGuiBase::AnsiStr& text, const TextArgument* arguments, uint32_t count);

// The text with "%1$s", "%2$s", ... replaced by the arguments in order; an argument of more than
// max(limit, 5) characters (UTF-8 characters, not bytes) is cut to limit - 4 of them and " ..."
// follows, so a long name cannot push the rest of a message out of its box.
CXCOMMON_API QivGuiBase::AnsiStr FillTextCut(const QivGuiBase::AnsiStr& text,
                                             const QivGuiBase::Array<QivGuiBase::AnsiStr>& arguments, uint32_t limit);
// A backslash before every backslash and double quote: the message box's content markup.
CXCOMMON_API QivGuiBase::AnsiStr EscapeContentMarkup(const QivGuiBase::AnsiStr& text);

}  // namespace CX
