// The office suite's file URLs and command lines: every character that would leave the macro's
// argument or shift its arguments is encoded, and the macro call survives the suite's own decoding.
#include "clients/online/wincx/opening/officesuite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::AnsiStr;

// Compares the built URLs and command lines with literal strings; no process is started.
// FixedSuite stands in for the installed suite and supplies the program path, which a test can
// change between two calls. It is registered by pointer and must be unregistered before it goes
// out of scope.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

class FixedSuite final : public CX::IOfficeSuite {
 public:
  AnsiStr GetStarOfficeDirectory() override { return AnsiStr(program.c_str()); }
  int32_t GetStarOfficeExtensionStatus() override { return CX::kOfficeExtensionReady; }
  // The blank in "Program Files" makes the quotes around the program necessary.
  std::string program = "C:\\Program Files\\LibreOffice\\program\\soffice.exe";
};

TEST(OfficeFileUrl, WindowsAndPosixPaths) {
  struct Case {
    const char* path;
    const char* url;
  };
  // The last case shows that an existing "%41" is taken as plain text: its "%" becomes "%25", so
  // decoding gives "%41" back and not "A".
  const Case cases[] = {
      {"C:\\My Docs\\a_b.odt", "file:///C|/My%20Docs/a%5Fb.odt"},
      {"/tmp/My Docs/a_b:1.odt", "file:///tmp/My%20Docs/a%5Fb%3A1.odt"},
      {"C:\\x\\100%~,y.odt", "file:///C|/x/100%25%7E%2Cy.odt"},
      {"/tmp/say \"hi\" (now),a.odt", "file:///tmp/say%20%22hi%22%20%28now%29%2Ca.odt"},
      {"/tmp/line\nbreak\x7F.odt", "file:///tmp/line%0Abreak%7F.odt"},
      {"/tmp/%41.odt", "file:///tmp/%2541.odt"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(CX::ToOfficeFileUrl(AnsiStr(c.path))), c.url) << c.path;
}

TEST(OfficeCommands, TheProgramTheOptionsAndTheQuotedMacroCall) {
  FixedSuite suite;
  CX::SetOfficeSuite(&suite);
  // The suite decodes the macro call once: a "%" of an argument goes as "%25".
  EXPECT_EQ(S(CX::BuildOfficeMacroCommand(AnsiStr("Quendrix.Utils.CompareDocuments"),
                                          AnsiStr("file:///C|/b%20c.odt"), AnsiStr("file:///C|/a.odt"))),
            "\"C:\\Program Files\\LibreOffice\\program\\soffice.exe\" -nodefault -norestore "
            "\"macro:///Quendrix.Utils.CompareDocuments(file:///C|/b%2520c.odt,file:///C|/a.odt)\"");
  AnsiStr command;
  CX::BuildOfficeDataSourceCommand(command, AnsiStr("Quendrix.MailMerge.AddDataSource"),
                                   AnsiStr("C:\\Data\\addresses, \"new\" (2).csv"));
  // Two layers can be seen: "(" becomes "%28" by EncodeMacroPath and "%2528" by the macro call.
  // Blanks stay bare inside the quoted call.
  EXPECT_EQ(S(command), "\"C:\\Program Files\\LibreOffice\\program\\soffice.exe\" -invisible "
                        "\"macro:///Quendrix.MailMerge.AddDataSource(C:\\Data\\addresses%252C %2522new%2522 "
                        "%25282%2529.csv)\"");
  CX::BuildOfficeMergeCommand(command, AnsiStr("Quendrix.MailMerge.DoMailMerge"), AnsiStr("C:\\w\\main.odt"),
                              AnsiStr("C:\\w\\100%.csv"), AnsiStr("C:\\w\\{oo}"));
  // The path's own "%" goes through both layers, from "100%" to "100%25" to "100%2525". The braces
  // are left alone.
  EXPECT_EQ(S(command), "\"C:\\Program Files\\LibreOffice\\program\\soffice.exe\" -headless -invisible "
                        "\"macro:///Quendrix.MailMerge.DoMailMerge(C:\\w\\main.odt,C:\\w\\100%2525.csv,C:\\w\\{oo})\"");
  // Not installed: empty; a program path that cannot be quoted is not started.
  for (const char* program : {"", "C:\\odd\"path\\soffice.exe"}) {
    // The command still holds the merge call from above, so the empty result below also shows that
    // the builder clears it.
    suite.program = program;
    EXPECT_EQ(S(CX::BuildOfficeMacroCommand(AnsiStr("m"), AnsiStr("a"), AnsiStr("b"))), "") << program;
    CX::BuildOfficeMergeCommand(command, AnsiStr("m"), AnsiStr("a"), AnsiStr("b"), AnsiStr("c"));
    EXPECT_EQ(S(command), "") << program;
  }
  // From here on the default suite answers. The two checks that follow hold only where it finds no
  // office suite installed.
  CX::SetOfficeSuite(nullptr);
  EXPECT_EQ(S(CX::BuildOfficeMacroCommand(AnsiStr("m"), AnsiStr("a"), AnsiStr("b"))), "");
  EXPECT_EQ(CX::GetOfficeSuite().GetStarOfficeExtensionStatus(), CX::kOfficeExtensionMissing);
}

TEST(OfficeCommands, RawPathsAreEncodedForTheMacros) {
  // The tab is a control byte and becomes "%09", while the blank, "_" and "~" pass unchanged.
  EXPECT_EQ(S(CX::EncodeMacroPath(AnsiStr("a%b\"c,d(e)f\tg h_~"))), "a%25b%22c%2Cd%28e%29f%09g h_~");
}

}  // namespace
