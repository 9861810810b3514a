// The RTF reader. See rtf.h.
#include "qiv/gui/base/files/rtf.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/rtf_internal.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/utf.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/intparse.h"

namespace QivGuiBase {

namespace {

// Converts RTF in one forward pass over the input, a line at a time. Run builds a reader, opens
// the output with SetOutput and calls Parse, which asks Next for one symbol after another and
// hands it to a handler. Next leaves the symbol's content in word_, parameter_, text_ or
// controlSymbol_, so a handler must use it before the next step. Handlers keep a chain of open
// groups, where settings and the ignore flag are looked up from the inside out, and send their
// output through Write. Read errors wait in pendingError_ until Parse copies them to error_.
RtfFailHook g_failHook = nullptr;

bool Fails(RtfFailSite site) { return g_failHook != nullptr && g_failHook(site); }

// Groups nested deeper than any writer of mail RTF goes are refused before they are allocated.
constexpr unsigned kMaxDepth = 4096;

const char kHead[] = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"UTF-8\">\n</head>\n<body>\n";
// Starts with a line feed so that the closing tag gets its own line even when the body does not
// end in a break.
const char kTail[] = "\n</body>\n</html>\n";

struct WordName {
  const char* name;
  Rtf::ControlWord word;
};

// Names match exactly, case included. Words such as uc and cpg have no case in OnControlWord: they
// work through the group's map, where FindInnermost finds them.
const WordName kWords[] = {
    {"rtf", Rtf::RtfVersion},    {"bin", Rtf::Bin},
    {"ansi", Rtf::Ansi},         {"ansicpg", Rtf::AnsiCpg},
    {"mac", Rtf::Mac},           {"pc", Rtf::Pc},
    {"pca", Rtf::Pca},           {"u", Rtf::U},
    {"uc", Rtf::Uc},             {"fromhtml", Rtf::FromHtml},
    {"fromtext", Rtf::FromText}, {"fonttbl", Rtf::FontTbl},
    {"cpg", Rtf::Cpg},           {"colortbl", Rtf::ColorTbl},
    {"stylesheet", Rtf::StyleSheet}, {"info", Rtf::Info},
    {"par", Rtf::Par},           {"line", Rtf::Line},
    {"tab", Rtf::Tab},           {"emdash", Rtf::EmDash},
    {"endash", Rtf::EnDash},     {"emspace", Rtf::EmSpace},
    {"enspace", Rtf::EnSpace},   {"bullet", Rtf::Bullet},
    {"lquote", Rtf::LQuote},     {"rquote", Rtf::RQuote},
    {"ldblquote", Rtf::LDblQuote}, {"rdblquote", Rtf::RDblQuote},
    {"zwbo", Rtf::Zwbo},         {"zwnbo", Rtf::Zwnbo},
    {"htmlbase", Rtf::HtmlBase}, {"htmlrtf", Rtf::HtmlRtf},
    {"htmltag", Rtf::HtmlTag},   {"mhtmltag", Rtf::MHtmlTag},
};

// The characters the "write" words stand for, in UTF-8.
const char* CharacterOf(Rtf::ControlWord word) {
  // Par and Line are absent because their output depends on the mode. Null tells OnControlWord
  // that there is nothing to write.
  switch (word) {
    case Rtf::Tab: return "\t";
    case Rtf::EmDash: return "\xE2\x80\x94";
    case Rtf::EnDash: return "\xE2\x80\x93";
    case Rtf::EmSpace: return "\xE2\x80\x83";
    case Rtf::EnSpace: return "\xE2\x80\x82";
    case Rtf::Bullet: return "\xE2\x80\xA2";
    case Rtf::LQuote: return "\xE2\x80\x98";
    case Rtf::RQuote: return "\xE2\x80\x99";
    case Rtf::LDblQuote: return "\xE2\x80\x9C";
    case Rtf::RDblQuote: return "\xE2\x80\x9D";
    case Rtf::Zwbo: return "\xE2\x80\x8B";
    case Rtf::Zwnbo: return "\xEF\xBB\xBF";
    default: return nullptr;
  }
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The system's text for the last error, or the C run time's when the last error is 0.
AnsiStr SystemText() {
  // Read before anything else runs, since a later call could change the last error. Callers that
  // fail without a system error set one first.
  const DWORD code = GetLastError();
  if (code != 0) return GetErrorMessage(code);
  return AnsiStr(std::strerror(errno));
}

template <class T>
T* NewParticle() {
  // The memory is raw, so the object is built in place. It must be released with DeleteParticle,
  // which runs the destructor and passes the same size back.
  void* block = AllocParticle(sizeof(T));
  if (block == nullptr) return nullptr;
  return new (block) T();
}

template <class T>
void DeleteParticle(T* object) {
  if (object == nullptr) return;
  object->~T();
  FreeParticle(sizeof(T), object);
}

}  // namespace

void SetRtfFailHook(RtfFailHook hook) { g_failHook = hook; }

Rtf::ControlWord Rtf::FindControlWord(const char* name, unsigned length) {
  for (const WordName& entry : kWords) {
    // The length is compared first, so "u" does not match "uc" and memcmp stays inside both names.
    // The name needs no terminator.
    if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) return entry.word;
  }
  return None;
}

// line_ starts as a bare line feed, so the first call of Next sees the end of a line and reads the
// first real one without a special case. A failed open is only noted here: readFailed_ makes that
// first step return SymError.
Rtf::Rtf(const File& rtf) : input_(rtf, ReadStreamText), line_("\n") {
  if (!IsInputOpen()) {
    pendingError_ = FmtArgs("Could not open input file [%s]: %s", rtf.GetName().GetStr(), SystemText().GetStr());
    readFailed_ = true;
  }
}

Rtf::~Rtf() {
  FreeGroups();
  if (output_ != nullptr) {
    output_->Close();
    DeleteParticle(output_);
  }
  input_.Close();
}

bool Rtf::IsInputOpen() const { return input_.IsOpen() && input_.GetState() == StreamGood; }

// The top cell holds the enclosing group, null for the outermost, so the way back does not go
// through the group just deleted. depth_ is left to the callers: OnGroupEnd counts it down and
// FreeGroups resets it.
void Rtf::PopGroup() {
  DeleteParticle(group_);
  group_ = nullptr;
  if (stack_ != nullptr) {
    StackCell* cell = stack_;
    group_ = cell->group;
    stack_ = cell->next;
    DeleteParticle(cell);
  }
}

// Groups are still open here when parsing stopped on an error or the input ended inside one.
void Rtf::FreeGroups() {
  while (group_ != nullptr || stack_ != nullptr) PopGroup();
  depth_ = 0;
}

void Rtf::ReportError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  error_ = FmtList(format, arguments);
  va_end(arguments);
}

// Returns SymError so that Next can store the message and leave in one statement. The message
// stays apart from error_ because a control word read just before the failure is still handled
// first.
Rtf::Symbol Rtf::ReportFileError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  pendingError_ = FmtList(format, arguments);
  va_end(arguments);
  return SymError;
}

// Names the character at pos_, so the caller must leave pos_ on the offending one: for \f-x that
// is the x after the minus.
Rtf::Symbol Rtf::Unexpected(const char* expected) {
  const char c = line_.GetStr()[pos_];
  if (expected == nullptr) return ReportFileError("Unexpected character [%c]", c);
  return ReportFileError("Unexpected character [%c]: [%s] expected", c, expected);
}

bool Rtf::SetOutput(const File& file, OutputMode mode) {
  if (file.GetName().GetLen() == 0) {
    ReportError("Invalid file");
    return false;
  }
  if (output_ != nullptr) {
    output_->Close();
    DeleteParticle(output_);
    output_ = nullptr;
  }
  // The mode is set again only at the end, so after a failure Write finds NoOutput and writes
  // nothing. A stream that was created stays in output_ for the destructor or the next call to
  // release.
  mode_ = NoOutput;
  void* block = Fails(RtfFailAllocWriteStream) ? nullptr : AllocParticle(sizeof(WriteStream));
  if (block == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    ReportError("Could not allocate write stream: %s", SystemText().GetStr());
    return false;
  }
  output_ = new (block) WriteStream(file, WriteStreamCreateText);
  if (!output_->IsOpen() || output_->GetState() != StreamGood) {
    ReportError("Could not open output file [%s]: %s", file.GetName().GetStr(), SystemText().GetStr());
    return false;
  }
  if (mode == TextOutput) {
    // The injected failure sets a last error as well, so the message ends in a system text just as
    // a real one would.
    const bool written = Fails(RtfFailWriteBOM) ? (SetLastError(ERROR_DISK_FULL), false)
                                                : output_->WriteBOM(TextEncodingUTF8);
    if (!written) {
      ReportError("Could not write byte order mark to file [%s]: %s", file.GetName().GetStr(),
                  SystemText().GetStr());
      return false;
    }
  }
  mode_ = mode;
  return true;
}

// Returns true at the end of the input too, with line_ empty; false means a read error. Any
// earlier pointer into line_ is stale after this call.
bool Rtf::ReadLine() {
  AnsiStr next;
  pos_ = 0;
  if (input_.ReadLn(next)) {
    // The added line feed keeps an empty line apart from the end of the input: the first gives
    // "\n", the second an empty string.
    next += '\n';
    line_ = next;
    return true;
  }
  line_.Clear();
  // ReadLn also returns false at the plain end of the input; the stream's state tells the two
  // apart.
  if (input_.GetState() != StreamGood) {
    ReportFileError("Could not read from file [%s]: %s", input_.GetPath().GetStr(), SystemText().GetStr());
    readFailed_ = true;
    return false;
  }
  return true;
}

Rtf::Symbol Rtf::Next() {
  for (;;) {
    // Delivers an error held back from the constructor or from the line read after a control word.
    if (readFailed_) return SymError;
    // Fetched anew on each round because ReadLine replaces line_.
    const char* text = line_.GetStr();
    const char c = text[pos_];
    if (c == 0) return SymEof;
    // Line ends of the source are not text; a break in the output comes from \par, \line or a
    // backslash before the line end.
    if (c == '\n') {
      if (!ReadLine()) return SymError;
      continue;
    }
    if (c == '\r') {
      ++pos_;
      continue;
    }
    if (c == '{') {
      ++pos_;
      return SymGroupStart;
    }
    if (c == '}') {
      ++pos_;
      return SymGroupEnd;
    }
    // A run of plain text ends at the next special character or at the line end, so one paragraph
    // can arrive as several symbols. Its bytes are passed on as UTF-8, without conversion.
    if (c != '\\') {
      const unsigned start = pos_;
      while (text[pos_] != 0 && std::strchr("\n\r\\{}", text[pos_]) == nullptr) ++pos_;
      text_ = AnsiStr(text + start, pos_ - start);
      return SymUtf8Text;
    }
    const char after = text[pos_ + 1];
    if (IsLetter(after)) {
      const unsigned start = ++pos_;
      while (IsLetter(text[pos_])) ++pos_;
      // Copied out of the line, since the delimiter after the word may cause the next line to be
      // read.
      word_ = AnsiStr(text + start, pos_ - start);
      // Reset so that a word without a number does not inherit the number of the word before it.
      parameter_ = Parameter{};
      const unsigned numberStart = pos_;
      if (text[pos_] == '-') {
        ++pos_;
        if (!IsDigit(text[pos_])) return Unexpected("digit");
      }
      while (IsDigit(text[pos_])) ++pos_;
      if (pos_ > numberStart) {
        const AnsiStr number(text + numberStart, pos_ - numberStart);
        // The sign does not count: -1234567890 has ten digits and passes. With 2147483648 the
        // digit count passes too, and Str2Int refuses it for its value.
        const unsigned digits = number.GetLen() - (number[0] == '-' ? 1u : 0u);
        int value = 0;
        const char* end = nullptr;
        // Any value outside 32 bits is too large, not only one of more than ten digits.
        if (digits > 10 || Str2Int(number.GetStr(), &end, &value, true, 10) != 0 || end != number.GetStr() + number.GetLen())
          return ReportFileError("Control word [%s] parameter [%s] too large", word_.GetStr(), number.GetStr());
        parameter_.present = true;
        parameter_.value = value;
      }
      // One delimiter belongs to the word and is swallowed; further blanks are text, so "\par
      // two" with two blanks leaves " two".
      if (text[pos_] == ' ' || text[pos_] == '\r') {
        ++pos_;
      } else if (text[pos_] == '\n') {
        if (!ReadLine()) {
          // The word stands; the read error comes with the next step.
          return SymControlWord;
        }
      }
      return SymControlWord;
    }
    // Steps over the backslash and the symbol, so the cases below find pos_ on what follows.
    pos_ += 2;
    switch (after) {
      case '\n':
        // The line feed was the end of the line: the next line is read before going on.
        text_ = "\n";
        if (!ReadLine()) return SymError;
        return SymUtf8Text;
      // Escaped braces and backslashes come back as text, so they neither open nor close a group.
      case '\r':
      case '\\':
      case '{':
      case '}':
        text_ = AnsiStr(after);
        return SymUtf8Text;
      // The next three symbols become the soft hyphen U+00AD, the non-breaking hyphen U+2011 and
      // the no-break space U+00A0, in UTF-8.
      case '-':
        text_ = "\xC2\xAD";
        return SymUtf8Text;
      case '_':
        text_ = "\xE2\x80\x91";
        return SymUtf8Text;
      case '~':
        text_ = "\xC2\xA0";
        return SymUtf8Text;
      // The digits are checked one at a time, so a line that ends after the first is not read past
      // its end. \'e9 becomes the single byte 0xE9, which OnText converts from the code page in
      // force.
      case '\'': {
        if (!IsHex(text[pos_])) return Unexpected("hex digit");
        ++pos_;
        if (!IsHex(text[pos_])) return Unexpected("hex digit");
        ++pos_;
        char hex[5] = {'0', 'x', text[pos_ - 2], text[pos_ - 1], 0};
        unsigned short value = 0;
        Str2UShort(hex, nullptr, &value, false, 4);
        text_ = AnsiStr(static_cast<char>(value));
        return SymCodePageText;
      }
      case 0:
        // A backslash that ends the input.
        pos_ -= 1;
        return Unexpected(nullptr);
      // Parse acts on the star alone; other symbols pass without effect.
      default:
        controlSymbol_ = after;
        return SymControlSymbol;
    }
  }
}

bool Rtf::IsIgnored() const {
  for (const Group* g = group_; g != nullptr; g = g->parent)
    if (g->ignore) return true;
  return false;
}

bool Rtf::HasWord(ControlWord word) const {
  for (const Group* g = group_; g != nullptr; g = g->parent)
    if (g->words.Find(word) != nullptr) return true;
  return false;
}

// A word stored without a number is passed over, so an outer group's value still counts. The
// pointer leads into a group's map and must not be kept beyond that group's end.
const Rtf::Parameter* Rtf::FindInnermost(ControlWord word) const {
  for (const Group* g = group_; g != nullptr; g = g->parent) {
    const MapNode<ControlWord, Parameter>* node = g->words.Find(word);
    if (node != nullptr && node->value.present) return &node->value;
  }
  return nullptr;
}

bool Rtf::OnGroupStart() {
  // Opening and closing braces are both skipped while output is suppressed, so they must balance
  // within that stretch. In {\htmlrtf {\b x}\htmlrtf0 } the inner pair goes unseen and the last
  // brace closes the outer group.
  if (suppressed_) return true;
  if (depth_ >= kMaxDepth) {
    ReportError("Groups nested too deeply");
    return false;
  }
  // Both allocations come before any link changes, so a failure leaves the stack as it was; a cell
  // without its group is given back.
  StackCell* cell = Fails(RtfFailPushGroup) ? nullptr : NewParticle<StackCell>();
  if (cell == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    ReportError("Could not push group: %s", SystemText().GetStr());
    return false;
  }
  Group* group = Fails(RtfFailAllocGroup) ? nullptr : NewParticle<Group>();
  if (group == nullptr) {
    DeleteParticle(cell);
    SetLastError(ERROR_OUTOFMEMORY);
    ReportError("Could not allocate group: %s", SystemText().GetStr());
    return false;
  }
  cell->group = group_;
  cell->next = stack_;
  stack_ = cell;
  group->parent = group_;
  group_ = group;
  ++depth_;
  return true;
}

bool Rtf::OnGroupEnd() {
  if (suppressed_) return true;
  if (group_ == nullptr) {
    ReportError("Invalid group");
    return false;
  }
  PopGroup();
  --depth_;
  return true;
}

// Both halves of a surrogate pair must come in one call, because neither can be converted to UTF-8
// alone.
bool Rtf::WriteUnits(const char16_t* units, unsigned count) { return Write(AnsiStr(units, count), true); }

bool Rtf::OnUnicode() {
  const Parameter p = parameter_;
  if (!p.present || p.value < -32768 || p.value > 32767 || p.value == 0) {
    if (p.present)
      ReportError("Invalid UTF-16 escape sequence [u%d]", p.value);
    else
      ReportError("Invalid UTF-16 escape sequence [u%s]", "");
    return false;
  }
  // RTF gives the unit as a signed 16-bit number: -10179 + 65536 is 55357, or 0xD83D, and -8704
  // becomes 0xDE00. Together they make U+1F600.
  const char16_t unit = static_cast<char16_t>(p.value < 0 ? p.value + 65536 : p.value);
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (highSurrogate_ == 0) {
      ReportError("Invalid UTF-16 escape sequence [u%d]", p.value);
      return false;
    }
    const char16_t pair[2] = {highSurrogate_, unit};
    highSurrogate_ = 0;
    if (!WriteUnits(pair, 2)) return false;
  } else if (highSurrogate_ != 0) {
    // A high surrogate must be followed by its low one.
    ReportError("Incomplete UTF-16 surrogate [0x%04X]", static_cast<unsigned>(highSurrogate_));
    return false;
  } else if (unit >= 0xD800) {
    highSurrogate_ = unit;
  } else if (!WriteUnits(&unit, 1)) {
    return false;
  }
  const Parameter* uc = FindInnermost(Uc);
  if (uc != nullptr) skip_ = uc->value > 0 ? static_cast<unsigned>(uc->value) : 0;
  return true;
}

bool Rtf::OnControlWord() {
  const ControlWord word = FindControlWord(word_.GetStr(), word_.GetLen());
  // Refused even inside suppressed RTF: the raw bytes after the word could hold braces and
  // backslashes that Next would take for syntax.
  if (word == Bin) {
    ReportError("Binary data is not supported");
    return false;
  }
  // Handled before the test of suppressed_, or \htmlrtf0 could not end the suppression. A missing
  // parameter or any value but 0 starts it.
  if (mode_ == HtmlOutput && word == HtmlRtf) {
    suppressed_ = !(parameter_.present && parameter_.value == 0);
  } else if (suppressed_) {
    return true;
  }
  if (group_ == nullptr) {
    ReportError("Invalid group");
    return false;
  }
  // Words not in kWords share the key None. Recording comes before the switch, so OnUnicode and
  // the output functions already see the current word.
  if (group_->words.InsertInternal(word, parameter_, false) == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    ReportError("Could not allocate group: %s", SystemText().GetStr());
    return false;
  }
  switch (word) {
    case RtfVersion:
      if (!parameter_.present || parameter_.value != 1) {
        ReportError("Unsupported RTF version %d", parameter_.present ? parameter_.value : 0);
        return false;
      }
      return true;
    case Ansi:
      // 0 is CP_ACP, the system's ANSI code page; a later \ansicpg replaces it.
      codePage_ = 0;
      return true;
    // Only the sign is checked here. OnText checks whether the page exists, once visible bytes
    // need it, so an unknown page does no harm to a document that shows none.
    case AnsiCpg:
      if (parameter_.value < 0) {
        ReportError("Invalid codepage [%d]", parameter_.value);
        return false;
      }
      codePage_ = static_cast<unsigned>(parameter_.value);
      return true;
    case Mac:
      codePage_ = CP_MACCP;
      return true;
    case Pc:
      codePage_ = 437;
      return true;
    case Pca:
      codePage_ = 850;
      return true;
    case U:
      return OnUnicode();
    case FromHtml:
      source_ = HtmlSource;
      return true;
    case FromText:
      source_ = TextSource;
      return true;
    case FontTbl:
    case ColorTbl:
    case StyleSheet:
    case Info:
      // The flag lasts until the group ends and hides what is nested in it, such as the font
      // names.
      group_->ignore = true;
      return true;
    case Par:
    case Line:
      // WriteText acts in text mode and WriteHtml in HTML mode, so both can be called in turn
      // without writing two breaks.
      if (!WriteText("\n")) return false;
      // Encapsulated HTML keeps the line breaks of its source.
      if (mode_ == HtmlOutput && source_ == HtmlSource) return Write(AnsiStr("\n"), false);
      return WriteHtml("<br>\n");
    // In {\*\htmltag84 <b>} the star has already set ignore on this group, and clearing it lets
    // the tag through. An ignored group further out still hides it.
    case HtmlTag:
      // Only the sender's own HTML (fromhtml) is markup; elsewhere the word is only recorded.
      if (mode_ == HtmlOutput && source_ == HtmlSource) group_->ignore = false;
      return true;
    default: {
      const char* character = CharacterOf(word);
      if (character != nullptr) return Write(AnsiStr(character), true);
      return true;
    }
  }
}

bool Rtf::OnText(bool codePage) {
  if (suppressed_) return true;
  if (group_ == nullptr) {
    ReportError("Invalid group");
    return false;
  }
  // The characters after a \u escape stand in for it in readers without Unicode: they are dropped
  // before conversion, one source byte each, so a multi-byte result is never cut.
  unsigned drop = 0;
  while (skip_ > 0 && drop < text_.GetLen()) {
    ++drop;
    --skip_;
  }
  if (drop == text_.GetLen()) return true;
  AnsiStr rest = drop > 0 ? text_.GetTail(drop) : text_;
  if (highSurrogate_ != 0) {
    ReportError("Incomplete UTF-16 surrogate [0x%04X]", static_cast<unsigned>(highSurrogate_));
    return false;
  }
  // Comes before the code page is looked up, so bytes in hidden groups do not fail on an unknown
  // page.
  if (IsIgnored()) return true;
  if (codePage) {
    // The innermost \cpg wins over the document's page: in {\cpg1251 \'e9}\'e9 the first byte is
    // Cyrillic and the second follows codePage_.
    const Parameter* cpg = FindInnermost(Cpg);
    const int page = cpg != nullptr ? cpg->value : static_cast<int>(codePage_);
    // Values up to CP_THREAD_ACP are Windows' symbolic pages, such as CP_ACP and CP_MACCP, and are
    // exempt from the IsValidCodePage test.
    const UINT source = static_cast<UINT>(page);
    // An unknown page would drop the text without a word: it is an error.
    if (page < 0 || (source > CP_THREAD_ACP && !IsValidCodePage(source))) {
      ReportError("Invalid codepage [%d]", page);
      return false;
    }
    rest = AnsiStr(true, CP_UTF8, source, rest);
  }
  return Write(rest, true);
}

// For HTML taken from the sender, characters beyond ASCII become references: the bytes C3 A9 are
// U+00E9 and come out as &#xE9;. The markup then reads the same under any charset that extends
// ASCII.
AnsiStr Rtf::EncodeOutput(const AnsiStr& text) const {
  if (mode_ != HtmlOutput || source_ != HtmlSource) return text;
  const char* p = text.GetStr();
  const unsigned n = text.GetLen();
  bool ascii = true;
  for (unsigned i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return text;
  // The first call only counts the code points, to size the buffer; the second fills it. With no
  // count or no memory the text goes out as UTF-8 instead.
  const unsigned count = UTF8toUTF32(p, n, nullptr, 0);
  if (count == 0) return text;
  char32_t* points = static_cast<char32_t*>(AllocMemory(sizeof(char32_t) * count));
  if (points == nullptr) return text;
  const unsigned got = UTF8toUTF32(p, n, points, count);
  AnsiStr out;
  for (unsigned i = 0; i < got; ++i) {
    if (points[i] > 0x7F) {
      out += FmtArgs("&#x%X;", static_cast<unsigned>(points[i]));
    } else {
      out += static_cast<char>(points[i]);
    }
  }
  FreeMemory(points);
  return got > 0 ? out : text;
}

// The single way to the output file. True also means there was nothing to do: no output, an
// ignored group or an empty text.
bool Rtf::Write(const AnsiStr& text, bool escape) {
  if (output_ == nullptr || mode_ == NoOutput) return true;
  if (IsIgnored()) return true;
  if (!headWritten_) {
    // Set before the call, because WriteHtml comes back into Write and would otherwise recurse
    // without end. Waiting for the first output gives \fromhtml time to be read, which leaves the
    // head out.
    headWritten_ = true;
    if (!WriteHtml(kHead)) return false;
  }
  AnsiStr out = text;
  if (escape && mode_ == HtmlOutput && !(source_ == HtmlSource && HasWord(HtmlTag))) out = EscapeHTML(out);
  // Must follow EscapeHTML, which would otherwise turn the ampersand of each new reference into
  // &amp;.
  out = EncodeOutput(out);
  if (out.GetLen() == 0) return true;
  if (!output_->Write(out.GetStr())) {
    ReportError("Could not write to file [%s]: %s", output_->GetPath().GetStr(), SystemText().GetStr());
    return false;
  }
  return true;
}

bool Rtf::WriteHtml(const char* literal) {
  if (mode_ != HtmlOutput || source_ == HtmlSource) return true;
  return Write(AnsiStr(literal), false);
}

bool Rtf::WriteText(const char* literal) {
  if (mode_ != TextOutput) return true;
  return Write(AnsiStr(literal), false);
}

bool Rtf::Finish() {
  // Checked before the tail, so a truncated document gets none.
  if (group_ != nullptr) {
    ReportError("Unexpected end of file");
    return false;
  }
  if (mode_ == HtmlOutput && source_ != HtmlSource) {
    // For a document without visible text this is the first write, so Write puts the head before
    // it: {\rtf1} gives head and tail.
    if (!WriteHtml(kTail)) return false;
  }
  // What the stream still buffers must reach the file, or the conversion did not succeed.
  if (output_ != nullptr && mode_ != NoOutput && !output_->Flush()) {
    ReportError("Could not write to file [%s]: %s", output_->GetPath().GetStr(), SystemText().GetStr());
    return false;
  }
  return true;
}

// Runs until the input ends or a step fails. Handlers have stored their message in error_ by the
// time they return false.
bool Rtf::Parse() {
  for (;;) {
    symbol_ = Next();
    bool ok = true;
    switch (symbol_) {
      case SymEof:
        return Finish();
      case SymError:
        error_ = pendingError_;
        return false;
      case SymGroupStart:
        ok = OnGroupStart();
        break;
      case SymGroupEnd:
        ok = OnGroupEnd();
        break;
      case SymControlSymbol:
        if (!suppressed_ && controlSymbol_ == '*') {
          if (group_ == nullptr) {
            ReportError("Invalid group");
            return false;
          }
          group_->ignore = true;
        }
        break;
      case SymControlWord:
        ok = OnControlWord();
        break;
      case SymCodePageText:
        ok = OnText(true);
        break;
      case SymUtf8Text:
        ok = OnText(false);
        break;
    }
    if (!ok) return false;
  }
}

namespace {

bool Run(const File& rtf, const File* output, Rtf::OutputMode mode) {
  bool ok;
  // Lives outside the reader's scope so that the message outlasts the reader.
  AnsiStr error;
  {
    Rtf reader(rtf);
    if (output != nullptr && !reader.IsInputOpen()) {
      // The input's message; the output is not touched.
      ok = reader.Parse();
    } else {
      ok = output == nullptr || reader.SetOutput(*output, mode);
      if (ok) ok = reader.Parse();
    }
    if (!ok) error = reader.GetError();
  }
  // Done after the reader is destroyed, since closing its files could change the last error.
  if (!ok) SetErrorMessage(error);
  return ok;
}

}  // namespace

// Without an output the mode stays NoOutput: Write discards the text, but syntax, nesting and code
// pages are checked as in a conversion.
bool ParseRtf(const File& rtf) { return Run(rtf, nullptr, Rtf::NoOutput); }

bool Rtf2Text(const File& rtf, const File& text) { return Run(rtf, &text, Rtf::TextOutput); }

bool Rtf2Html(const File& rtf, const File& html) { return Run(rtf, &html, Rtf::HtmlOutput); }

}  // namespace QivGuiBase
