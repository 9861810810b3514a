// The RTF reader: text and HTML output of real files (line ends, byte-order mark, head and tail),
// ignored destinations, code pages, Unicode escapes, encapsulated HTML, every message (allocation
// and byte-order-mark failures injected at their sites), write errors on a full device, and the
// words of plain documents against Debian's unrtf.
#include "qiv/gui/base/files/rtf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/rtf_internal.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using namespace QivGuiBase;

// Runs the three entry functions on small RTF files in a temporary directory and compares the
// output byte for byte, or the stored error message. Most tests go through Convert, which returns
// either the output or an exclamation mark and the message, so that one table column can hold the
// expected result. Text and Body build on it and strip the parts that are the same in every file.
// Failures that input cannot provoke come from the fail hook, which TearDown removes, and from
// special device files. The last test compares words with the unrtf program.
const std::string kBom = "\xEF\xBB\xBF";
// The reader's own head and tail with the line ends as the file has them, CR LF. A change to the
// constants in rtf.cpp must be repeated here.
const std::string kHead = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"UTF-8\">\r\n</head>\r\n<body>\r\n";
const std::string kTail = "\r\n</body>\r\n</html>\r\n";

// Reads the calling thread's last error, so it must be called before anything that could replace
// it.
std::string Message() {
  const AnsiStr text = GetErrorMessage(GetLastError());
  return std::string(text.GetStr(), text.GetLen());
}

class RtfFiles : public QivTest::TempFiles {
 protected:
  // The hook is global: left in place, it would make later tests fail. Clearing it here also
  // covers a test that stops at an ASSERT or ends with the hook set.
  void TearDown() override {
    SetRtfFailHook(nullptr);
    TempFiles::TearDown();
  }

  // The file the reader writes, or the message when it fails ("!" and the message).
  std::string Convert(const std::string& rtf, Rtf::OutputMode mode) {
    // Every call reuses the same two names, so a table of cases overwrites its files as it goes.
    Put(Path("in.rtf"), rtf);
    const File in(Path("in.rtf").c_str());
    const File out(Path("out").c_str());
    bool ok;
    if (mode == Rtf::TextOutput) {
      ok = Rtf2Text(in, out);
    } else if (mode == Rtf::HtmlOutput) {
      ok = Rtf2Html(in, out);
    } else {
      ok = ParseRtf(in);
    }
    // No successful result here begins with an exclamation mark: text starts with the byte-order
    // mark, HTML with the head or a tag, and a mere check returns an empty string.
    if (!ok) return "!" + Message();
    // Without output nothing is read back, since "out" may be missing or left from an earlier
    // call.
    return mode == Rtf::NoOutput ? std::string() : Read(Path("out"));
  }
  // The text without its mark, line ends as they are in the file.
  std::string Text(const std::string& rtf) {
    std::string out = Convert(rtf, Rtf::TextOutput);
    // A message goes back unchanged, so a failed case shows it in the comparison instead of a
    // missing mark.
    if (out.compare(0, 1, "!") == 0) return out;
    EXPECT_EQ(out.compare(0, 3, kBom), 0) << rtf;
    return out.substr(3);
  }
  // The body between head and tail.
  std::string Body(const std::string& rtf) {
    std::string out = Convert(rtf, Rtf::HtmlOutput);
    if (out.compare(0, 1, "!") == 0) return out;
    // The size is tested first, so head and tail cannot be matched on overlapping bytes. A
    // mismatch is recorded with ADD_FAILURE because ASSERT macros cannot be used in a function
    // that returns a string.
    if (out.size() < kHead.size() + kTail.size() || out.compare(0, kHead.size(), kHead) != 0 ||
        out.compare(out.size() - kTail.size(), kTail.size(), kTail) != 0) {
      ADD_FAILURE() << "no head or tail: " << out;
      return out;
    }
    return out.substr(kHead.size(), out.size() - kHead.size() - kTail.size());
  }
};

TEST_F(RtfFiles, TextHasTheMarkAndCrLfLineEnds) {
  EXPECT_EQ(Convert("{\\rtf1\\ansi Hello\\par World}", Rtf::TextOutput), kBom + "Hello\r\nWorld");
  // Line feeds of the source are no text; a control word eats one blank.
  EXPECT_EQ(Text("{\\rtf1\\ansi\n Hel\r\nlo\\par  two}"), " Hello\r\n two");
  EXPECT_EQ(Convert("{\\rtf1\\ansi Hello\\par World}", Rtf::NoOutput), "");
}

TEST_F(RtfFiles, HtmlHasHeadAndTail) {
  EXPECT_EQ(Convert("{\\rtf1\\ansi Hello\\par World}", Rtf::HtmlOutput),
            kHead + "Hello<br>\r\nWorld" + kTail);
  // With no visible text, the tail written at the end brings the head with it; a hidden font table
  // changes nothing.
  EXPECT_EQ(Convert("{\\rtf1}", Rtf::HtmlOutput), kHead + kTail);
  EXPECT_EQ(Convert("{\\rtf1 {\\fonttbl {\\f0 Arial;}}}", Rtf::HtmlOutput), kHead + kTail);
}

TEST_F(RtfFiles, TextOfGroupsCodePagesAndEscapes) {
  const struct {
    const char* rtf;
    // Some expected strings are split, as in "\x94" "c", because a C++ hex escape would otherwise
    // swallow a following letter from a to f.
    const char* text;
  } cases[] = {
      {"{\\rtf1 {\\*\\generator x}text}", "text"},
      {"{\\rtf1 {\\fonttbl {\\f0 Arial;}}a}", "a"},
      {"{\\rtf1 {\\colortbl;\\red0;}{\\stylesheet {s}}{\\info {\\title T}}b}", "b"},
      {"{\\rtf1 {\\*\\unknown {nested}}c}", "c"},
      {"{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}", "caf\xC3\xA9"},
      {"{\\rtf1\\ansi\\ansicpg1251 \\'e9}", "\xD0\xB9"},      // U+0439
      {"{\\rtf1\\ansi\\ansicpg1250 \\'e8}", "\xC4\x8D"},      // U+010D
      {"{\\rtf1\\mac \\'e9}", "\xC3\x88"},                    // U+00C8
      {"{\\rtf1\\pc \\'82}", "\xC3\xA9"},                     // 437
      {"{\\rtf1\\pca \\'d5}", "\xC4\xB1"},                    // 850: U+0131
      {"{\\rtf1\\ansi {\\f0\\cpg1251 \\'e9}\\'e9}", "\xD0\xB9\xC3\xA9"},  // the innermost cpg
      {"{\\rtf1\\ansicpg1251 {\\cpg1250 {\\'e8}}}", "\xC4\x8D"},
      {"{\\rtf1\\uc1 \\u8364?}", "\xE2\x82\xAC"},
      {"{\\rtf1\\uc1 \\u-10179?\\u-8704?}", "\xF0\x9F\x98\x80"},  // U+1F600
      {"{\\rtf1\\uc1 \\u8364\\'80 x}", "\xE2\x82\xAC x"},  // the skipped byte is dropped before conversion
      {"{\\rtf1\\uc2 \\u8364ab c}", "\xE2\x82\xAC c"},
      {"{\\rtf1 \\u8364?}", "\xE2\x82\xAC?"},  // nothing to skip without uc
      {"{\\rtf1\\uc1 {\\uc0 \\u8364?}}", "\xE2\x82\xAC?"},
      {"{\\rtf1 a\\tab b\\emdash c\\endash d}", "a\tb\xE2\x80\x94" "c\xE2\x80\x93" "d"},
      {"{\\rtf1 \\emspace\\enspace\\bullet\\lquote\\rquote\\ldblquote\\rdblquote\\zwbo\\zwnbo}",
       "\xE2\x80\x83\xE2\x80\x82\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x8B\xEF\xBB\xBF"},
      {"{\\rtf1 a\\~b\\-c\\_d\\{\\}\\\\}", "a\xC2\xA0" "b\xC2\xAD" "c\xE2\x80\x91" "d{}\\"},
      {"{\\rtf1 a\\par b\\line c}", "a\r\nb\r\nc"},
      {"{\\rtf1 a<b & \"c\"}", "a<b & \"c\""},
      {"{\\rtf1 {\\htmlrtf x}y}", "xy"},  // only HTML output drops the RTF rendering
      {"{\\rtf1\\fromhtml1 {\\*\\htmltag84 <b>}{\\htmlrtf x\\htmlrtf0}\\'e9}", "x\xC3\xA9"},
      {"{\\rtf1\\f-2147483648 z}", "z"},
  };
  for (const auto& c : cases) {
    // Names the document in the failure output, as the cases share one assertion.
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(Text(c.rtf), c.text);
  }
}

TEST_F(RtfFiles, HtmlEscapesTextAndTakesTagsOnlyFromEncapsulatedHtml) {
  const struct {
    const char* rtf;
    const char* body;
  } cases[] = {
      {"{\\rtf1 a<b}", "a&lt;b"},
      {"{\\rtf1 caf\\'e9 \\u8364?}", "caf\xC3\xA9 \xE2\x82\xAC?"},
      {"{\\rtf1 {\\htmlrtf x\\htmlrtf0}y}", "y"},
      {"{\\rtf1 a{\\htmlrtf {\\b x}\\par\\htmlrtf0 }b}", "ab"},
      // htmltag outside fromhtml: recorded only; an ignored group stays ignored, text is escaped.
      {"{\\rtf1 {\\*\\htmltag84 <script>alert(1)</script>}a}", "a"},
      {"{\\rtf1 {\\htmltag84 <i>}a}", "&lt;i&gt;a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtf);
    EXPECT_EQ(Body(c.rtf), c.body);
  }
  // The sender's own HTML: no head or tail of ours, tags unescaped, the RTF rendering dropped and
  // everything beyond ASCII as character references.
  EXPECT_EQ(Convert("{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag84 <b>}{\\htmlrtf x\\htmlrtf0}\\'e9 a<b"
                    "{\\*\\htmltag92 </b>}\\par\\u8364?}",
                    Rtf::HtmlOutput),
            "<b>&#xE9; a&lt;b</b>\r\n&#x20AC;?");
}

TEST_F(RtfFiles, EveryMessage) {
  // More than the 4096 levels allowed, so the 4097th brace is refused before the missing closing
  // braces could matter.
  const std::string deep(5000, '{');
  const struct {
    std::string rtf;
    // Empty where the conversion must succeed. These rows sit beside a failing neighbour: ten
    // digits with a sign against eleven digits, and page 932 in a hidden group against the same
    // page in visible text.
    std::string message;
  } cases[] = {
      {"{\\rtf1\\f-x}", "Unexpected character [x]: [digit] expected"},
      {"{\\rtf1 \\'g0}", "Unexpected character [g]: [hex digit] expected"},
      {"{\\rtf1 \\'4}", "Unexpected character [}]: [hex digit] expected"},
      {"{\\rtf1\\f12345678901 x}", "Control word [f] parameter [12345678901] too large"},
      {"{\\rtf1\\f-1234567890 x}", ""},
      {"{\\rtf1\\f2147483648 x}", "Control word [f] parameter [2147483648] too large"},
      {"{\\rtf1\\f-2147483649 x}", "Control word [f] parameter [-2147483649] too large"},
      {"{\\rtf1}}", "Invalid group"},
      {"x{\\rtf1}", "Invalid group"},
      {"\\rtf1", "Invalid group"},
      {"\\*", "Invalid group"},
      {"{\\rtf1 x", "Unexpected end of file"},
      {"{\\rtf1\\bin4 abcd}", "Binary data is not supported"},
      {"{\\rtf2}", "Unsupported RTF version 2"},
      {"{\\rtf}", "Unsupported RTF version 0"},
      {"{\\rtf1\\ansicpg-5 x}", "Invalid codepage [-5]"},
      {"{\\rtf1\\ansicpg932 \\'82}", "Invalid codepage [932]"},
      {"{\\rtf1\\ansicpg932 {\\fonttbl \\'82}ok}", ""},
      {"{\\rtf1\\u70000?}", "Invalid UTF-16 escape sequence [u70000]"},
      {"{\\rtf1\\u0?}", "Invalid UTF-16 escape sequence [u0]"},
      {"{\\rtf1\\u?}", "Invalid UTF-16 escape sequence [u]"},
      {"{\\rtf1\\u-9216?}", "Invalid UTF-16 escape sequence [u-9216]"},
      {"{\\rtf1\\u-10179 x}", "Incomplete UTF-16 surrogate [0xD83D]"},
      {"{\\rtf1\\u-10179\\u8364}", "Incomplete UTF-16 surrogate [0xD83D]"},
      {deep, "Groups nested too deeply"},
  };
  for (const auto& c : cases) {
    // Cut to 60 characters because one document is 5000 braces long.
    SCOPED_TRACE(c.rtf.substr(0, 60));
    const std::string got = Convert(c.rtf, Rtf::TextOutput);
    // Only success counts for these rows; the text itself is not compared.
    if (c.message.empty()) {
      EXPECT_NE(got.compare(0, 1, "!"), 0) << got;
    } else {
      EXPECT_EQ(got, "!" + c.message);
    }
  }
}

TEST_F(RtfFiles, FileMessages) {
  Put(Path("in.rtf"), "{\\rtf1 x}");
  const File in(Path("in.rtf").c_str());
  const std::string missing = Path("missing.rtf");
  const File out(Path("out.txt").c_str());

  // Content that must survive: it would be gone if the output were opened before the input was
  // found missing.
  Put(Path("out.txt"), "keep");
  EXPECT_FALSE(Rtf2Text(File(missing.c_str()), out));
  // rfind with position 0 tests whether the message starts with the prefix. The system's text
  // after it varies, so it is not compared.
  EXPECT_EQ(Message().rfind("Could not open input file [" + std::string(File(missing.c_str()).GetName().GetStr()) + "]: ", 0), 0u)
      << Message();
  EXPECT_EQ(Read(Path("out.txt")), "keep");  // the output is not touched for a missing input
  EXPECT_FALSE(ParseRtf(File(missing.c_str())));
  EXPECT_EQ(Message().rfind("Could not open input file [", 0), 0u) << Message();

  // The input is good here, so the empty output name is what fails.
  EXPECT_FALSE(Rtf2Html(in, File()));
  EXPECT_EQ(Message(), "Invalid file");

  // The directory does not exist, so creating the file fails although the name itself is accepted.
  const File nowhere(Path("no/such/dir/out.html").c_str());
  EXPECT_FALSE(Rtf2Html(in, nowhere));
  EXPECT_EQ(Message().rfind("Could not open output file [" + std::string(nowhere.GetName().GetStr()) + "]: ", 0), 0u)
      << Message();

  // This file opens but cannot be read from its start, which reaches the read error and not the
  // open error. Systems without it skip the check.
  if (std::filesystem::exists("/proc/self/mem")) {
    // Reading it from its start fails: the page at address 0 is not mapped.
    EXPECT_FALSE(ParseRtf(File("/proc/self/mem")));
    EXPECT_EQ(Message().rfind("Could not read from file [", 0), 0u) << Message();
  }
}

// The hook is a plain function pointer and cannot carry state, so the site that should fail is
// kept in a static member.
struct Injected {
  static RtfFailSite site;
  static bool Hook(RtfFailSite s) { return s == site; }
};
RtfFailSite Injected::site = RtfFailPushGroup;

TEST_F(RtfFiles, AllocationAndByteOrderMarkFailures) {
  const struct {
    RtfFailSite site;
    Rtf::OutputMode mode;
    std::string message;
  } cases[] = {
      {RtfFailPushGroup, Rtf::NoOutput, "Could not push group: "},
      {RtfFailAllocGroup, Rtf::HtmlOutput, "Could not allocate group: "},
      {RtfFailAllocWriteStream, Rtf::TextOutput, "Could not allocate write stream: "},
      {RtfFailWriteBOM, Rtf::TextOutput,
       "Could not write byte order mark to file [" + std::string(File(Path("out").c_str()).GetName().GetStr()) + "]: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Chosen before the hook is set, so the first question already gets the right answer.
    Injected::site = c.site;
    SetRtfFailHook(&Injected::Hook);
    const std::string got = Convert("{\\rtf1 x}", c.mode);
    // Removed before the ASSERT below, which may leave the test at once.
    SetRtfFailHook(nullptr);
    ASSERT_EQ(got.compare(0, 1, "!"), 0) << got;
    EXPECT_EQ(got.substr(1).rfind(c.message, 0), 0u) << got;
    // The added 1 is the exclamation mark, so at least one character must follow the prefix.
    EXPECT_GT(got.size(), c.message.size() + 1) << "the system's text follows";
  }
  // The byte-order mark is only written for text.
  Injected::site = RtfFailWriteBOM;
  // The mark's site would fail, yet the HTML conversion succeeds, which shows that it does not
  // reach that site. TearDown removes the hook.
  SetRtfFailHook(&Injected::Hook);
  EXPECT_EQ(Convert("{\\rtf1 x}", Rtf::HtmlOutput), kHead + "x" + kTail);
}

// On Linux /dev/full opens normally and fails each write with "no space left", so the error
// appears after SetOutput has opened the file.
TEST_F(RtfFiles, WritingToAFullDeviceFailsWithThePath) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const File full("/dev/full");
  const std::string prefix = "Could not write to file [" + std::string(full.GetName().GetStr()) + "]: ";
  std::string big = "{\\rtf1 ";
  // Each round gives "word<br>" and a line end, 10 bytes, so the body comes to about 200,000
  // bytes.
  for (int i = 0; i < 20000; ++i) big += "word\\par ";
  big += "}";
  Put(Path("big.rtf"), big);
  EXPECT_FALSE(Rtf2Html(File(Path("big.rtf").c_str()), full));
  EXPECT_EQ(Message().rfind(prefix, 0), 0u) << Message();
  // Less than the stream's buffer still fails: what is left in the buffer must reach the file.
  Put(Path("small.rtf"), "{\\rtf1 x}");
  EXPECT_FALSE(Rtf2Text(File(Path("small.rtf").c_str()), full));
  EXPECT_EQ(Message().rfind(prefix, 0), 0u) << Message();
}

// Splits at white space, so the comparison ignores how the two programs break lines and space
// their text.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // unrtf's own lines: its banner, the font count and a rule under them.
    if (line.rfind("###", 0) == 0 || line.rfind("-----", 0) == 0) continue;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

// The documents combine hidden tables, formatting words, breaks and escaped braces, where a word
// lost or leaked from a hidden group would show up.
TEST_F(RtfFiles, PlainDocumentsGiveTheWordsUnrtfGives) {
  if (!std::filesystem::exists("/usr/bin/unrtf")) GTEST_SKIP() << "unrtf is not installed (scripts/install-deps)";
  const char* fixtures[] = {
      "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times New Roman;}{\\f1 Arial;}}\n"
      "{\\colortbl;\\red255\\green0\\blue0;}\n"
      "\\f0\\fs24 The quick brown fox\\par\n"
      "jumps over {\\b the lazy} dog.\\par\n"
      "}\n",
      "{\\rtf1\\ansi {\\*\\generator Writer 1.0;}\n"
      "{\\stylesheet {\\s0 Normal;}}\n"
      "Dear reader,\\line this is {\\i a letter} with\\par three lines of text.\\par}\n",
      "{\\rtf1\\ansi\\ansicpg1252\\uc1 Braces \\{ and \\} and a backslash \\\\ stay.\\par\n"
      "{\\*\\bkmkstart here}{\\*\\bkmkend here}Bookmarks vanish.}\n",
  };
  int i = 0;
  for (const char* rtf : fixtures) {
    SCOPED_TRACE(rtf);
    // Each document gets its own input name, while the text output is overwritten on each round.
    const std::string name = Path("plain" + std::to_string(i++) + ".rtf");
    Put(name, rtf);
    ASSERT_TRUE(Rtf2Text(File(name.c_str()), File(Path("plain.txt").c_str()))) << Message();
    // Cuts off the three bytes of the mark, which would otherwise stick to the first word.
    const std::string ours = Read(Path("plain.txt")).substr(3);
    // The error stream is discarded so that unrtf's warnings cannot count as words. Single quotes
    // keep the path one argument for the shell.
    const std::string theirs = Shell("/usr/bin/unrtf --text '" + name + "' 2>/dev/null");
    EXPECT_EQ(Words(ours), Words(theirs)) << "ours: " << ours << "\nunrtf: " << theirs;
  }
}

}  // namespace
