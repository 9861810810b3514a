// The user-interface texts: see uitexts.h.
#include "clients/common/texts/uitexts.h"

#include <iterator>

#include "clients/kro/base/KroBase.h"
#include "clients/common/texts/textfill.h"
#include "clients/scope/kt/scope.h"

namespace CX {

namespace {

using QivGuiBase::AnsiStr;

// One source file per language, one line per row in row order, so that each language is written and
// checked on its own; an empty text falls back to English.
constexpr const char* kKeys[] = {
#include "clients/common/texts/lang/uitexts_keys.inc"
};
// Keys and texts belong together by position alone. This catches a missing or surplus line, but
// not two lines that changed places.
static_assert(std::size(kKeys) == kTextRowCount, "uitexts_keys.inc holds one key per row");

// char8_t literals are UTF-8 whatever narrow character set the compiler uses; Text() turns them
// back into plain char pointers.
constexpr const char8_t* kText_en[] = {
#include "clients/common/texts/lang/uitexts_en.inc"
};
static_assert(std::size(kText_en) == kTextRowCount, "uitexts_en.inc holds one line per row");
constexpr const char8_t* kText_de[] = {
#include "clients/common/texts/lang/uitexts_de.inc"
};
static_assert(std::size(kText_de) == kTextRowCount, "uitexts_de.inc holds one line per row");
constexpr const char8_t* kText_bg[] = {
#include "clients/common/texts/lang/uitexts_bg.inc"
};
static_assert(std::size(kText_bg) == kTextRowCount, "uitexts_bg.inc holds one line per row");
constexpr const char8_t* kText_zh[] = {
#include "clients/common/texts/lang/uitexts_zh.inc"
};
static_assert(std::size(kText_zh) == kTextRowCount, "uitexts_zh.inc holds one line per row");
constexpr const char8_t* kText_hr[] = {
#include "clients/common/texts/lang/uitexts_hr.inc"
};
static_assert(std::size(kText_hr) == kTextRowCount, "uitexts_hr.inc holds one line per row");
constexpr const char8_t* kText_cs[] = {
#include "clients/common/texts/lang/uitexts_cs.inc"
};
static_assert(std::size(kText_cs) == kTextRowCount, "uitexts_cs.inc holds one line per row");
constexpr const char8_t* kText_nl[] = {
#include "clients/common/texts/lang/uitexts_nl.inc"
};
static_assert(std::size(kText_nl) == kTextRowCount, "uitexts_nl.inc holds one line per row");
constexpr const char8_t* kText_fr[] = {
#include "clients/common/texts/lang/uitexts_fr.inc"
};
static_assert(std::size(kText_fr) == kTextRowCount, "uitexts_fr.inc holds one line per row");
constexpr const char8_t* kText_hu[] = {
#include "clients/common/texts/lang/uitexts_hu.inc"
};
static_assert(std::size(kText_hu) == kTextRowCount, "uitexts_hu.inc holds one line per row");
constexpr const char8_t* kText_id[] = {
#include "clients/common/texts/lang/uitexts_id.inc"
};
static_assert(std::size(kText_id) == kTextRowCount, "uitexts_id.inc holds one line per row");
constexpr const char8_t* kText_it[] = {
#include "clients/common/texts/lang/uitexts_it.inc"
};
static_assert(std::size(kText_it) == kTextRowCount, "uitexts_it.inc holds one line per row");
constexpr const char8_t* kText_ja[] = {
#include "clients/common/texts/lang/uitexts_ja.inc"
};
static_assert(std::size(kText_ja) == kTextRowCount, "uitexts_ja.inc holds one line per row");
constexpr const char8_t* kText_no[] = {
#include "clients/common/texts/lang/uitexts_no.inc"
};
static_assert(std::size(kText_no) == kTextRowCount, "uitexts_no.inc holds one line per row");
constexpr const char8_t* kText_pl[] = {
#include "clients/common/texts/lang/uitexts_pl.inc"
};
static_assert(std::size(kText_pl) == kTextRowCount, "uitexts_pl.inc holds one line per row");
constexpr const char8_t* kText_pt[] = {
#include "clients/common/texts/lang/uitexts_pt.inc"
};
static_assert(std::size(kText_pt) == kTextRowCount, "uitexts_pt.inc holds one line per row");
constexpr const char8_t* kText_ro[] = {
#include "clients/common/texts/lang/uitexts_ro.inc"
};
static_assert(std::size(kText_ro) == kTextRowCount, "uitexts_ro.inc holds one line per row");
constexpr const char8_t* kText_ru[] = {
#include "clients/common/texts/lang/uitexts_ru.inc"
};
static_assert(std::size(kText_ru) == kTextRowCount, "uitexts_ru.inc holds one line per row");
constexpr const char8_t* kText_sr[] = {
#include "clients/common/texts/lang/uitexts_sr.inc"
};
static_assert(std::size(kText_sr) == kTextRowCount, "uitexts_sr.inc holds one line per row");
constexpr const char8_t* kText_sk[] = {
#include "clients/common/texts/lang/uitexts_sk.inc"
};
static_assert(std::size(kText_sk) == kTextRowCount, "uitexts_sk.inc holds one line per row");
constexpr const char8_t* kText_sl[] = {
#include "clients/common/texts/lang/uitexts_sl.inc"
};
static_assert(std::size(kText_sl) == kTextRowCount, "uitexts_sl.inc holds one line per row");
constexpr const char8_t* kText_es[] = {
#include "clients/common/texts/lang/uitexts_es.inc"
};
static_assert(std::size(kText_es) == kTextRowCount, "uitexts_es.inc holds one line per row");
constexpr const char8_t* kText_tr[] = {
#include "clients/common/texts/lang/uitexts_tr.inc"
};
static_assert(std::size(kText_tr) == kTextRowCount, "uitexts_tr.inc holds one line per row");

// The column order must be that of kLanguageCodes, because GetLanguageIndex finds a position there
// and GetBuiltinText uses it here. English has to stay first: column 0 is the fallback for unknown
// languages and for empty texts.
constexpr const char8_t* const* kColumns[] = {
    kText_en,
    kText_de,
    kText_bg,
    kText_zh,
    kText_hr,
    kText_cs,
    kText_nl,
    kText_fr,
    kText_hu,
    kText_id,
    kText_it,
    kText_ja,
    kText_no,
    kText_pl,
    kText_pt,
    kText_ro,
    kText_ru,
    kText_sr,
    kText_sk,
    kText_sl,
    kText_es,
    kText_tr};
static_assert(std::size(kColumns) == kLanguageCount);

constexpr const char* kLanguageCodes[] = {"en", "de", "bg", "zh", "hr", "cs", "nl", "fr", "hu", "id", "it",
                                          "ja", "no", "pl", "pt", "ro", "ru", "sr", "sk", "sl", "es", "tr"};
// Only the number of entries is checked, here and for kColumns. A code at the wrong position would
// compile and show another language's texts.
static_assert(std::size(kLanguageCodes) == kLanguageCount);

// A row number outside the table, negative ones included, has neither key nor text.
bool IsRow(int32_t row) { return static_cast<uint32_t>(row) < kTextRowCount; }

// Checks neither index; callers test the row and the column first.
const char* Text(uint32_t column, uint32_t row) { return reinterpret_cast<const char*>(kColumns[column][row]); }

// Changes A to Z only, so the bytes of longer UTF-8 characters pass unaltered and the result does
// not depend on the process locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

AnsiStr Lower(const AnsiStr& text) {
  AnsiStr result = text;
  result.Modify(&LowerAscii);
  return result;
}

// The two letters of the user's Windows language. Windows names a few languages with letters that
// are not their two-letter codes; cut to two letters they would never reach their column.
AnsiStr WindowsLanguage() {
  const AnsiStr windows = Lower(QivGuiBase::Setup::GetLanguageCode());
  struct Rename {
    const char* windows;
    const char* code;
  };
  static constexpr Rename kRenames[] = {{"chs", "zh"}, {"cht", "zh"}, {"zhh", "zh"}, {"zhi", "zh"},
                                        {"zhm", "zh"}, {"jpn", "ja"}, {"ind", "id"}};
  // The whole name is compared before it is cut: "jpn" would otherwise shorten to "jp", which is
  // no column. A name not listed here, such as "deu", becomes its first two letters, "de".
  for (const Rename& rename : kRenames)
    if (windows == rename.windows) return AnsiStr(rename.code);
  return windows.Copy(2);
}

}  // namespace

// An empty result means that there is no override. An override stored as an empty text therefore
// cannot blank a text; the callers go on to the built-in one.
AnsiStr ReadTextOverride(const AnsiStr& name) {
  if (name.GetLen() == 0) return AnsiStr();
  return KroBase::ScopedKeyStrings().Read(AnsiStr(""), name, AnsiStr());
}

// The order is the override, the built-in text in the current language, the English one, then def.
// A row outside the table gets def without any lookup.
AnsiStr GetText(int32_t row, const AnsiStr& def) {
  if (!IsRow(row)) return def;
  AnsiStr text = ReadTextOverride(AnsiStr(kKeys[row]));
  if (text.GetLen() == 0) text = GetBuiltinText(row);
  return text.GetLen() != 0 ? text : def;
}

AnsiStr GetText(const AnsiStr& name, const AnsiStr& def) {
  AnsiStr text = ReadTextOverride(name);
  // GetBuiltinText asks for the current language, which is itself read through this function under
  // "qozlang". Leaving that name out keeps the two from calling each other without end if the
  // table has a row for it. For a name without a row, FindTextNumber gives -1, GetBuiltinText an
  // empty text, and the caller gets def.
  if (text.GetLen() == 0 && name != "qozlang") text = GetBuiltinText(FindTextNumber(name));
  return text.GetLen() != 0 ? text : def;
}

AnsiStr GetTextFormatted(int32_t row, const AnsiStr& argument) {
  const AnsiStr text = GetText(row, AnsiStr());
  // A position at or past the end means that the text has no placeholder. The argument is then
  // attached by Annotate instead, so it is not lost when an override or a translation leaves
  // "%1$s" out.
  if (text.Find("%1$s") < text.GetLen()) {
    constexpr unsigned kLongest = 60;
    AnsiStr shown = argument;
    // The length is measured in characters, and GetByteInx turns it into a byte offset so that no
    // character is split. The dots come on top of the 60, so 61 characters become 64, unlike in
    // FillTextCut, where they count towards the limit.
    if (shown.GetCharLen() > kLongest) shown = shown.Copy(shown.GetByteInx(kLongest)) + " ...";
    return FillText(text, {shown});
  }
  return KroBase::Annotate(QivGuiBase::CleanStrPunct(text), argument);
}

// Falls back to English in two ways: a language without a column gives column 0, and an empty
// entry in the language's own column is replaced by the row's English one. The result is empty for
// a row outside the table or when the English entry is empty too.
AnsiStr GetBuiltinText(int32_t row) {
  if (!IsRow(row)) return AnsiStr();
  const uint32_t column = GetLanguageIndex(GetCurrentLanguage());
  const char* text = Text(column < kLanguageCount ? column : 0, static_cast<uint32_t>(row));
  if (*text == 0) text = Text(0, static_cast<uint32_t>(row));
  return AnsiStr(text);
}

// A stored locale wins over the Windows language. The code returned need not have a column;
// GetLanguageIndex then settles on English.
AnsiStr GetCurrentLanguage() {
  const AnsiStr chosen = LanguageFromLocale(GetText(AnsiStr("qozlang"), AnsiStr()));
  return chosen.GetLen() != 0 ? chosen : WindowsLanguage();
}

// The comparison is exact, so the code must be in lower case and without a region, as
// LanguageFromLocale makes it. A result of 0 stands for "en" and for an unknown code alike.
uint32_t GetLanguageIndex(const AnsiStr& code) {
  for (uint32_t column = 0; column < kLanguageCount; ++column)
    if (code == kLanguageCodes[column]) return column;
  return 0;
}

// "pt-BR" gives "pt", and "DE" gives "de". Only a '-' separates the region. An empty locale stays
// empty, which GetCurrentLanguage takes as no choice made.
AnsiStr LanguageFromLocale(const AnsiStr& locale) {
  const unsigned dash = locale.Find('-');
  return Lower(dash < locale.GetLen() ? locale.Copy(dash) : locale);
}

// Searches row by row for an exact match, and the first row wins if a key occurs twice. The -1 for
// an unknown name may be passed on as a row, since IsRow refuses it.
int32_t FindTextNumber(const AnsiStr& name) {
  for (uint32_t row = 0; row < kTextRowCount; ++row)
    if (name == kKeys[row]) return static_cast<int32_t>(row);
  return -1;
}

// The empty defaults make a missing text recognizable, so that "suitetp", then "suite", then the
// compiled-in name is tried.
AnsiStr GetProductDisplayName() {
  AnsiStr name = GetText(AnsiStr("suitetp"), AnsiStr());
  if (name.GetLen() == 0) name = GetText(AnsiStr("suite"), AnsiStr());
  return name.GetLen() != 0 ? name : AnsiStr(scope_dispname_full);
}

// Out of range gives an empty string, not null, here and in the two functions below. The pointers
// refer to static data and must not be freed.
const char* GetTextKey(uint32_t row) { return row < kTextRowCount ? kKeys[row] : ""; }

// The bare table entry, with neither override nor English fallback, so a missing translation shows
// up as an empty string. The row comes first here, but the column comes first in Text.
const char* GetTableText(uint32_t row, uint32_t column) {
  return row < kTextRowCount && column < kLanguageCount ? Text(column, row) : "";
}

const char* GetLanguageCode(uint32_t column) { return column < kLanguageCount ? kLanguageCodes[column] : ""; }

}  // namespace CX
