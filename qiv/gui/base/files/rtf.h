// The RTF reader: checks an RTF file, or converts it into UTF-8 text or an HTML document. It is a
// small streaming reader for mail bodies, also for RTF that encapsulates HTML ("fromhtml") or text
// ("fromtext"): it knows a fixed list of control words, keeps a stack of groups, turns code-page
// bytes and \u escapes into UTF-8, drops the destinations it does not show and writes text as it
// goes. Fonts, colours, styles and paragraphs beyond line breaks are not rendered.
//
// On failure each entry function stores one message with SetErrorMessage and returns false; the
// output keeps what was written so far. A missing input is reported before the output is touched.
//
// It refuses \bin data and nesting deeper than 4096 groups. An HTML suppression (\htmlrtf) lasts
// until \htmlrtf0: group ends are not seen while it lasts. A \u escape skips the following
// characters only after a \uc (none by default).
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/stream.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

// Reads the whole file without output.
QIVGUI_API bool ParseRtf(const File& rtf);
// A UTF-8 byte-order mark and the text; lines end in CR LF.
QIVGUI_API bool Rtf2Text(const File& rtf, const File& text);
// An HTML document in UTF-8. Text is escaped, with one exception: a "fromhtml" body is the sender's
// own HTML, written with its tags as they stand (and without a head of ours); show such output only
// sanitised or in a sandbox. The "htmltag" groups of any other RTF are not taken as markup.
QIVGUI_API bool Rtf2Html(const File& rtf, const File& html);

class QIVGUI_API Rtf {
 public:
  enum ControlWord : int {
    None = 0,
    RtfVersion = 1,  // "rtf"
    Bin = 2,
    Ansi = 3,
    AnsiCpg = 4,
    Mac = 5,
    Pc = 6,
    Pca = 7,
    U = 8,
    Uc = 9,
    FromHtml = 10,
    FromText = 11,
    FontTbl = 12,
    Cpg = 13,
    ColorTbl = 14,
    StyleSheet = 15,
    Info = 16,
    Par = 18,
    Line = 19,
    Tab = 20,
    EmDash = 21,
    EnDash = 22,
    EmSpace = 23,
    EnSpace = 24,
    Bullet = 25,
    LQuote = 26,
    RQuote = 27,
    LDblQuote = 28,
    RDblQuote = 29,
    Zwbo = 30,
    Zwnbo = 31,
    HtmlBase = 32,
    HtmlRtf = 33,
    HtmlTag = 34,
    MHtmlTag = 35,
  };

  struct Parameter {
    bool present = false;
    int value = 0;
  };

  enum OutputMode : int { NoOutput = 0, TextOutput = 1, HtmlOutput = 2 };
  enum SourceKind : int { PlainSource = 0, HtmlSource = 1, TextSource = 2 };

  // Opens the input; a failure is reported by the first step of Parse.
  explicit Rtf(const File& rtf);
  ~Rtf();
  Rtf(const Rtf&) = delete;
  Rtf& operator=(const Rtf&) = delete;

  bool IsInputOpen() const;
  bool SetOutput(const File& file, OutputMode mode);
  bool Parse();
  const AnsiStr& GetError() const { return error_; }

  // The output side: text (escaped for HTML when asked), markup only in HTML output of a source that
  // is not HTML, text only in text output. False only after a write error.
  bool Write(const AnsiStr& text, bool escape);
  bool WriteHtml(const char* literal);
  bool WriteText(const char* literal);
  bool WriteOut(const AnsiStr& text, bool escape) { return Write(text, escape); }
  bool WriteHtmlOnly(const char* markup) { return WriteHtml(markup); }
  bool WriteTextOnly(const char* text) { return WriteText(text); }

  static ControlWord FindControlWord(const char* name, unsigned length);

 private:
  enum Symbol : int {
    SymEof = 1,
    SymError = 2,
    SymGroupStart = 3,
    SymGroupEnd = 4,
    SymControlWord = 5,
    SymControlSymbol = 6,
    SymCodePageText = 7,
    SymUtf8Text = 8,
  };

  struct Group {
    Group* parent = nullptr;
    bool ignore = false;
    Map<ControlWord, Parameter> words;
  };
  struct StackCell {
    Group* group = nullptr;
    StackCell* next = nullptr;
  };

  void ReportError(const char* format, ...);
  Symbol ReportFileError(const char* format, ...);
  Symbol Unexpected(const char* expected);
  bool ReadLine();
  Symbol Next();
  bool OnGroupStart();
  bool OnGroupEnd();
  bool OnControlWord();
  bool OnText(bool codePage);
  bool OnUnicode();
  bool WriteUnits(const char16_t* units, unsigned count);
  AnsiStr EncodeOutput(const AnsiStr& text) const;
  bool IsIgnored() const;
  bool HasWord(ControlWord word) const;
  const Parameter* FindInnermost(ControlWord word) const;
  // Frees the innermost group and makes the one around it current.
  void PopGroup();
  void FreeGroups();
  bool Finish();

  ReadStream input_;
  AnsiStr line_;
  unsigned pos_ = 0;
  Symbol symbol_ = SymEof;
  AnsiStr pendingError_;
  bool readFailed_ = false;
  AnsiStr word_;
  Parameter parameter_;
  char controlSymbol_ = 0;
  AnsiStr text_;
  Group* group_ = nullptr;
  StackCell* stack_ = nullptr;
  unsigned depth_ = 0;
  OutputMode mode_ = NoOutput;
  WriteStream* output_ = nullptr;
  bool headWritten_ = false;
  AnsiStr error_;
  unsigned codePage_ = 0;
  unsigned skip_ = 0;
  char16_t highSurrogate_ = 0;
  SourceKind source_ = PlainSource;
  bool suppressed_ = false;
};

}  // namespace QivGuiBase
