// The desktop client's user-interface texts: 758 numbered rows built into the program in 22 languages,
// each row named by the address of the server object that holds it, and the overrides that the web
// application stores under the user's strings key, which always win over the built-in text. Named
// texts without a row ("qozlang", the chosen language; "suitetp" and "suite", the product's name)
// come from overrides alone.
//
// Nothing is cached: every call reads the registry again, so that a text the web application writes
// counts from the next call on. Every function may run on any thread.
#pragma once

#include "clients/common/export.h"
#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

inline constexpr uint32_t kTextRowCount = 758;
inline constexpr uint32_t kLanguageCount = 22;

// The text of a row: its override, else its built-in text, else the default. A row outside the
// table (-1 included) has neither and gives the default without reading the registry.
CXCOMMON_API QivGuiBase::AnsiStr GetText(int32_t row, const QivGuiBase::AnsiStr& def);
// A named text: its override, else the built-in text of the row whose key the name is ("qozlang"
// never has one), else the default.
CXCOMMON_API QivGuiBase::AnsiStr GetText(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& def);
// A row's text with one argument put in. A text with "%1$s" gets the argument cut to 60 characters
// and " ..." when it is longer; any other text is cleaned of its leading blanks and trailing blanks
// and punctuation and gets the whole argument in parentheses after a blank.
CXCOMMON_API QivGuiBase::AnsiStr GetTextFormatted(int32_t row, const QivGuiBase::AnsiStr& argument);
// The row's built-in text in the current language, the English one where that language has none.
CXCOMMON_API QivGuiBase::AnsiStr GetBuiltinText(int32_t row);
// The language of the web application's choice, else the two letters of the user's Windows language.
CXCOMMON_API QivGuiBase::AnsiStr GetCurrentLanguage();
// The text column of a language code, compared exactly; 0 (English) for a code without a column.
CXCOMMON_API uint32_t GetLanguageIndex(const QivGuiBase::AnsiStr& code);
// The part of a locale name before its first "-", in lower case.
CXCOMMON_API QivGuiBase::AnsiStr LanguageFromLocale(const QivGuiBase::AnsiStr& locale);
// The row whose key is exactly the name; -1 when there is none.
CXCOMMON_API int32_t FindTextNumber(const QivGuiBase::AnsiStr& name);
// The override stored under the name; empty when there is none (and for an empty name).
CXCOMMON_API QivGuiBase::AnsiStr ReadTextOverride(const QivGuiBase::AnsiStr& name);
// "suitetp", else "suite", else the product scope's full display name.
CXCOMMON_API QivGuiBase::AnsiStr GetProductDisplayName();

// The built-in table as it stands, for the checks of its data: a row's key, and a row's text in a
// column (empty outside the table).
CXCOMMON_API const char* GetTextKey(uint32_t row);
CXCOMMON_API const char* GetTableText(uint32_t row, uint32_t column);
CXCOMMON_API const char* GetLanguageCode(uint32_t column);

}  // namespace CX
