// The handler base: reference counting and interfaces, the first-error rule and the character data.
#include "qiv/etc/davcli/sax/chardata.h"

#include <gtest/gtest.h>

#include <string>

#include "qiv/etc/davcli/testing/handlertest.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivDavCli {
namespace {

using Testing::TraceLines;

// The smallest usable handler: it counts its Error calls and tells when it is destroyed.
class Plain : public SaxContentHandler {
 public:
  // The flag is written from the destructor, so it has to outlive the handler.
  explicit Plain(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~Plain() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }
  HRESULT StartElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&, IQIVSaxAttributes*) override { return S_OK; }
  HRESULT EndElement(const AnsiSubStr&, const AnsiSubStr&, const AnsiSubStr&) override { return S_OK; }
  // Counts first, then leaves the work to the base, so the tests see both the number of calls and
  // the normal storing.
  HRESULT Error(int line, int column, const AnsiStr& message, LONG hr) override {
    ++errorCalls;
    return SaxContentHandler::Error(line, column, message, hr);
  }
  int errorCalls = 0;

 private:
  bool* destroyed_;
};

TEST(SaxContentHandler, StartsEmptyWithoutPosition) {
  // A handler on the stack keeps its first reference to the end: a Release down to 0 would run
  // delete on an object that new didn't make.
  Plain handler;
  EXPECT_EQ(handler.GetEncoding(), 0);
  EXPECT_EQ(handler.GetErrorLine(), -1);
  EXPECT_EQ(handler.GetErrorColumn(), -1);
  EXPECT_STREQ(handler.GetErrorText().GetStr(), "");
  EXPECT_STREQ(handler.GetCharacterData().GetStr(), "");
  EXPECT_EQ(handler.GetReferenceCount(), 1);
}

TEST(SaxContentHandler, EmptyMessageWithCodeZeroKeepsThePositionAndALaterMessageWins) {
  TraceLines trace;
  Plain handler;
  // Code 0 isn't negative, so no system text is fetched and the text stays empty. That leaves the
  // place open for the error below, which moves the position from 3/7 to 5/9.
  EXPECT_EQ(handler.Error(3, 7, AnsiStr(""), 0), 0);
  EXPECT_EQ(handler.GetErrorLine(), 3);
  EXPECT_EQ(handler.GetErrorColumn(), 7);
  EXPECT_STREQ(handler.GetErrorText().GetStr(), "");

  EXPECT_EQ(handler.Error(5, 9, AnsiStr("  Premature end of data.;  "), E_FAIL), E_FAIL);
  EXPECT_STREQ(handler.GetErrorText().GetStr(), "Premature end of data");
  EXPECT_EQ(handler.GetErrorLine(), 5);
  EXPECT_EQ(handler.GetErrorColumn(), 9);
  // Both errors are traced, also the one without a message.
  EXPECT_EQ(trace.With("SaxContentHandler, pos ").size(), 2u);
}

TEST(SaxContentHandler, TheFirstOfTwoMessagesStaysAndBothAreTraced) {
  TraceLines trace;
  Plain handler;
  EXPECT_EQ(handler.Error(1, 2, AnsiStr("first problem:"), static_cast<LONG>(0x80040001)),
            static_cast<HRESULT>(0x80040001));
  // FatalError goes through the Error slot: the subclass's override sees it.
  EXPECT_EQ(handler.FatalError(3, 4, AnsiStr("second problem!"), E_FAIL), E_FAIL);
  EXPECT_EQ(handler.errorCalls, 2);
  EXPECT_STREQ(handler.GetErrorText().GetStr(), "first problem");
  EXPECT_EQ(handler.GetErrorLine(), 1);
  EXPECT_EQ(handler.GetErrorColumn(), 2);
  // The trace has the message as it came, with its punctuation, while the kept text has lost the
  // colon.
  EXPECT_EQ(trace.With("SaxContentHandler, pos 1/2: first problem:").size(), 1u);
  EXPECT_EQ(trace.With("SaxContentHandler, pos 3/4: second problem!").size(), 1u);
}

TEST(SaxContentHandler, AnEmptyMessageWithAFailingCodeTakesTheSystemText) {
  Plain handler;
  // The top bit is set, so as a signed code the value is negative and counts as failing.
  const HRESULT denied = static_cast<HRESULT>(0x80070005);
  EXPECT_EQ(handler.Error(2, 1, AnsiStr(), denied), denied);
  // Built with the same two calls as the handler uses, since the wording belongs to the system and
  // can't be spelled out here.
  const AnsiStr expected = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(denied)));
  // Has to stop the test when it fails: the index below, length minus 1, would wrap around for an
  // empty text.
  ASSERT_GT(expected.GetLen(), 0u);
  EXPECT_STREQ(handler.GetErrorText().GetStr(), expected.GetStr());
  const char last = expected[expected.GetLen() - 1];
  EXPECT_TRUE(last != '.' && last != ' ') << expected.GetStr();
}

TEST(SaxContentHandler, AWarningIsNoError) {
  Plain handler;
  // The failing code passed in isn't handed back, so a warning doesn't stop the reader, and
  // neither text nor position is touched.
  EXPECT_EQ(handler.IgnorableWarning(1, 1, AnsiStr("odd"), E_FAIL), S_OK);
  EXPECT_STREQ(handler.GetErrorText().GetStr(), "");
  EXPECT_EQ(handler.GetErrorLine(), -1);
}

TEST(SaxContentHandler, QueryInterfaceGivesTheHandlerForItsTwoIdsOnly) {
  Plain handler;
  void* out = &handler;
  // A real interface id of the same reader, but not one that a content handler answers to.
  const IID unknownId = QivOssXml::IID_IQIVSaxAttributes;
  struct Case {
    const IID* id;
    bool withOut;
    HRESULT expected;
  } cases[] = {
      {&IID_IUnknown, false, E_POINTER},
      {&QivOssXml::IID_IQIVSaxContentHandler, false, E_POINTER},
      {&unknownId, false, E_NOINTERFACE},
      {&unknownId, true, E_NOINTERFACE},
  };
  // The two null-out outcomes fix the order of the checks: the id is looked at first, so an
  // unknown id gives E_NOINTERFACE even without an out pointer.
  for (const Case& c : cases) {
    // Set to a non-null value again for each case, so that the null found afterwards must come
    // from QueryInterface.
    out = &handler;
    EXPECT_EQ(handler.QueryInterface(*c.id, c.withOut ? &out : nullptr), c.expected);
    if (c.withOut) {
      EXPECT_EQ(out, nullptr);
    }
  }
  // Failed queries must add no reference, or their callers would leak the handler.
  EXPECT_EQ(handler.GetReferenceCount(), 1);

  for (const IID* id : {&IID_IUnknown, &QivOssXml::IID_IQIVSaxContentHandler}) {
    out = nullptr;
    ASSERT_EQ(handler.QueryInterface(*id, &out), S_OK);
    // Compared with the converted pointer: the handler has two bases, and the interface part may
    // lie at another address than the object itself.
    EXPECT_EQ(out, static_cast<IQIVSaxContentHandler*>(&handler));
  }
  // The first reference plus one for each of the two successful queries.
  EXPECT_EQ(handler.GetReferenceCount(), 3);
}

TEST(SaxContentHandler, TheLastReleaseDestroysTheHandler) {
  bool destroyed = false;
  Plain* handler = new Plain(&destroyed);
  EXPECT_EQ(handler->AddRef(), 2u);
  EXPECT_EQ(handler->AddRef(), 3u);
  EXPECT_EQ(handler->Release(), 2u);
  EXPECT_EQ(handler->Release(), 1u);
  // Checked at a count of 1, so that a handler destroyed one step too early is noticed.
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(handler->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

// A live handler whose count was taken to 0 behind its back (its Reference's own unlink), as a
// caller's stray release would leave it: the next AddRef or Release ends the process with the
// reference texts.
TEST(SaxContentHandlerDeathTest, ALinkOrReleaseFromACountOfZeroAbortsWithTheReferenceTexts) {
  // The block runs in a child process, so the abort doesn't end the test program. The number in
  // the text is the count after the step: linking from 0 gives 1, and unlinking from 0 in the next
  // block gives -1.
  EXPECT_DEATH(
      {
        Plain handler;
        static_cast<QivGuiBase::Reference&>(handler).UnlinkGet();
        handler.AddRef();
      },
      "Reference::Link: 0x[0-9A-F]+: Invalid reference count \\(1\\)");
  EXPECT_DEATH(
      {
        Plain handler;
        static_cast<QivGuiBase::Reference&>(handler).UnlinkGet();
        handler.Release();
      },
      "Reference::Unlink: 0x[0-9A-F]+: Invalid reference count \\(-1\\)");
}

TEST(SaxContentHandler, TheReaderReleasesItsReferenceAndTheHandlerOutlivesTheParse) {
  bool destroyed = false;
  Plain* handler = new Plain(&destroyed);
  EXPECT_EQ(Testing::Parse(handler, "<a>x</a>"), S_OK);
  EXPECT_FALSE(destroyed);
  // A count of 1 shows that the references taken for the parse were all given back and that the
  // test's own one is left.
  EXPECT_EQ(handler->GetReferenceCount(), 1);
  // The text is still there after the end tag because this subclass never calls ClearData.
  EXPECT_STREQ(handler->GetCharacterData().GetStr(), "x");
  handler->Release();
  EXPECT_TRUE(destroyed);
}

TEST(SaxContentHandler, TheMembersWithoutWorkGiveZeroAndTheEncodingIsKept) {
  Plain handler;
  EXPECT_EQ(handler.CheckParser(QivOssXml::XmlLibParserLibxml2), S_OK);
  EXPECT_EQ(handler.StartPrefixMapping(AnsiStr("D"), AnsiStr("DAV:")), S_OK);
  EXPECT_EQ(handler.EndPrefixMapping(AnsiStr("D")), S_OK);
  EXPECT_EQ(handler.StartDocument(), S_OK);
  EXPECT_EQ(handler.EndDocument(), S_OK);
  EXPECT_EQ(handler.SetValueEncoding(QivOssXml::XmlLibEncodingAnsi), S_OK);
  // Starts with a different value than the one set above, so the comparison proves that the getter
  // wrote to it.
  _XmlLibEncoding encoding = QivOssXml::XmlLibEncodingUtf8;
  EXPECT_EQ(handler.GetValueEncoding(encoding), S_OK);
  EXPECT_EQ(encoding, QivOssXml::XmlLibEncodingAnsi);
}

TEST(SaxContentHandler, CharactersAppendUntilClearDataAndAHeldCopyStaysValid) {
  Plain handler;
  handler.Characters(AnsiStr("Bericht "));
  // The two bytes of the UTF-8 letter have to pass through unchanged; the empty piece after it
  // must add nothing.
  handler.Characters(AnsiStr("M\xC3\xA4rz"));
  handler.Characters(AnsiStr(""));
  handler.Characters(AnsiStr(" 2024"));
  // Has to be a copy: GetCharacterData returns a reference to the handler's own string, which
  // ClearData empties.
  const AnsiStr held = handler.GetCharacterData();
  EXPECT_STREQ(held.GetStr(), "Bericht M\xC3\xA4rz 2024");
  handler.ClearData(nullptr);
  EXPECT_STREQ(handler.GetCharacterData().GetStr(), "");
  EXPECT_STREQ(held.GetStr(), "Bericht M\xC3\xA4rz 2024");
  // New text starts from nothing after the clearing, and appending it must not reach the held
  // copy.
  handler.Characters(AnsiStr("neu"));
  EXPECT_STREQ(handler.GetCharacterData().GetStr(), "neu");
  EXPECT_STREQ(held.GetStr(), "Bericht M\xC3\xA4rz 2024");
}

TEST(SaxContentHandler, ClearDataTracesEachLineWithATagAndNothingWithout) {
  struct Case {
    const char* data;
    const char* tag;
    // The expected lines show the splitting: "\r\n" is one break, a lone "\r" or "\n" is one as
    // well, and a break at the end adds no empty line, so "a\rb\nc\n" gives three.
    std::vector<std::string> lines;
  } cases[] = {
      {"first line\r\nsecond line", "LOCK", {"|LOCK|first line|", "|LOCK|second line|"}},
      {"a\rb\nc\n", "T", {"|T|a|", "|T|b|", "|T|c|"}},
      {"first line\r\nsecond line", nullptr, {}},
      {"", "LOCK", {}},
  };
  for (const Case& c : cases) {
    TraceLines trace;
    Plain handler;
    handler.Characters(AnsiStr(c.data));
    handler.ClearData(c.tag);
    std::vector<std::string> traced;
    for (const std::string& line : trace.Get()) {
      // Picks out the lines of ClearData by their leading bar, so other trace output doesn't
      // disturb the comparison.
      if (!line.empty() && line[0] == '|') traced.push_back(line);
    }
    EXPECT_EQ(traced, c.lines) << c.data;
    // The data is gone in each case, also where nothing was traced.
    EXPECT_STREQ(handler.GetCharacterData().GetStr(), "");
  }
}

TEST(SaxContentHandler, AMalformedDocumentLeavesTheReadersFirstErrorWithItsPosition) {
  Plain* handler = new Plain();
  EXPECT_TRUE(FAILED(Testing::Parse(handler, "<a>\n  <b>text</a>\n")));
  // One broken tag can lead to several reports, so only a lower limit is checked; what the handler
  // keeps must come from the first.
  EXPECT_GE(handler->errorCalls, 1);
  // The wrong end tag stands on the second line of the document, where <b> is still open.
  EXPECT_EQ(handler->GetErrorLine(), 2);
  EXPECT_GT(handler->GetErrorColumn(), 0);
  const std::string text = handler->GetErrorText().GetStr();
  EXPECT_NE(text.find("mismatch"), std::string::npos) << text;
  // Ends the test on an empty text, because back() below needs at least one character.
  ASSERT_FALSE(text.empty());
  EXPECT_TRUE(text.back() != '.' && text.back() != '\n' && text.back() != ' ') << text;
  handler->Release();
}

}  // namespace
}  // namespace QivDavCli
