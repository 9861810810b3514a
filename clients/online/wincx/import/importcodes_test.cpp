/*
 * The tests run tables of inputs through the decision-code parsers and the WebDAV address splitter
 * and compare the results as text. Each code goes through all three parsers, and their states
 * through the matching name functions, so one row shows both what a parser accepts and what it
 * refuses. Single checks then pin numeric states and the fallback for a state without a name. A
 * last test covers JoinKeyParts, which comes from the context header. Each table row prints its
 * input on failure.
 */
#include "clients/online/wincx/import/importcodes.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/online/wincx/context/contextmembers.h"

namespace {

using QivGuiBase::AnsiStr;

// Built from pointer and length, so that a zero byte inside the text would show up in the
// comparison.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(ImportCodes, TheThreeCharacterCodesGiveTheirStates) {
  struct Case {
    const char* code;
    const char* conflict;
    const char* contact;
    const char* mailSplit;
  };
  // The second character decides which parser takes a code: 0 to 2 conflicts, 4 contacts, 3 mail
  // splits. The rows include the first digit past each digit range ("046", "038"), codes that are
  // too short, and "1" alone.
  const Case cases[] = {
      {"021", "old+new/all", "UNEXPECTED", "UNEXPECTED"},
      {"100", "ABORT", "ABORT", "ABORT"},
      {"030", "UNEXPECTED", "UNEXPECTED", "original/one"},
      {"", "UNEXPECTED", "UNEXPECTED", "UNEXPECTED"},
      {"045", "UNEXPECTED", "old+new/all", "UNEXPECTED"},
      {"046", "UNEXPECTED", "UNEXPECTED", "UNEXPECTED"},
      {"037", "UNEXPECTED", "UNEXPECTED", "att-body/all"},
      {"038", "UNEXPECTED", "UNEXPECTED", "UNEXPECTED"},
      {"000", "oldonly/one", "UNEXPECTED", "UNEXPECTED"},
      {"011", "newonly/all", "UNEXPECTED", "UNEXPECTED"},
      {"020", "old+new/one", "UNEXPECTED", "UNEXPECTED"},
      {"02", "UNEXPECTED", "UNEXPECTED", "UNEXPECTED"},
      {"1", "ABORT", "ABORT", "ABORT"},
      {"040", "UNEXPECTED", "newonly/one", "UNEXPECTED"},
  };
  for (const Case& c : cases) {
    const AnsiStr code(c.code);
    EXPECT_EQ(S(CX::ConflictStateText(CX::ParseConflictState(code))), c.conflict) << c.code;
    EXPECT_EQ(S(CX::ContactStateText(CX::ParseContactState(code))), c.contact) << c.code;
    EXPECT_EQ(S(CX::MailSplitStateText(CX::ParseMailSplitState(code))), c.mailSplit) << c.code;
  }
  // The names alone wouldn't show a table and its constants shifted together, so two states are
  // also checked as numbers.
  EXPECT_EQ(CX::ParseConflictState(AnsiStr("021")), 7u);
  EXPECT_EQ(CX::ParseMailSplitState(AnsiStr("037")), 7u);
  EXPECT_EQ(S(CX::MailSplitStateText(CX::kMailSplitDialog)), "DIALOG");
  // 12 lies past the eight conflict names, so its decimal text comes back.
  EXPECT_EQ(S(CX::ConflictStateText(12)), "12");
}

TEST(ImportCodes, TheDavUrlSplitsIntoBaseTailAndTheBracketsIds) {
  struct Case {
    const char* url;
    const char* host;
    const char* base;
    const char* tail;
    const char* workspace;
    const char* sub;
  };
  // The rows vary one thing at a time: final slash, escaped brackets in both cases, no sub id, no
  // bracket at all. The row with a user part and port shows that the host is cleaned and decoded
  // ("%76" is "v") while the base keeps the address as given. The "[::1]" row shows that a bracket
  // in the host isn't taken for the workspace.
  const Case cases[] = {
      {"https://srv.example/webdav/obj[ws1-sub2]/", "srv.example", "https://srv.example/webdav/obj", "[ws1-sub2]", "ws1", "sub2"},
      {"https://srv.example/webdav/obj[ws1-sub2]", "srv.example", "https://srv.example/webdav/obj", "[ws1-sub2]", "ws1", "sub2"},
      {"https://srv.example/webdav/obj%5bws1-sub2%5d/", "srv.example", "https://srv.example/webdav/obj", "%5bws1-sub2%5d", "ws1", "sub2"},
      {"https://srv.example/webdav/obj%5Bws1-sub2%5D", "srv.example", "https://srv.example/webdav/obj", "%5Bws1-sub2%5D", "ws1", "sub2"},
      {"https://srv.example/webdav/obj[ws1]/", "srv.example", "https://srv.example/webdav/obj", "[ws1]", "ws1", ""},
      {"https://srv.example/webdav/obj/", "srv.example", "https://srv.example/webdav/obj/", "", "", ""},
      {"https://ann:pw@sr%76.example:8443/dav/o[w-s]/", "srv.example", "https://ann:pw@sr%76.example:8443/dav/o", "[w-s]", "w", "s"},
      {"http://[::1]:8080/dav/o[w-s]/", "[::1]", "http://[::1]:8080/dav/o", "[w-s]", "w", "s"},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    const CX::DavUrlParts parts = CX::SplitDavUrl(AnsiStr(c.url));
    EXPECT_EQ(S(parts.host), c.host) << c.url;
    EXPECT_EQ(S(parts.base), c.base) << c.url;
    EXPECT_EQ(S(parts.tail), c.tail) << c.url;
    EXPECT_EQ(S(parts.workspaceId), c.workspace) << c.url;
    EXPECT_EQ(S(parts.subId), c.sub) << c.url;
  }
}

// The result's order differs from the arguments': the third comes before the second, so "7",
// "wv12", "call3" give "7|call3|wv12".
TEST(ImportCodes, TheKeyLeavesOutEmptySourceAndSourceIdButNeverTheFirstPart) {
  EXPECT_EQ(S(CX::JoinKeyParts(AnsiStr("7"), AnsiStr("wv12"), AnsiStr("call3"))), "7|call3|wv12");
  EXPECT_EQ(S(CX::JoinKeyParts(AnsiStr("7"), AnsiStr("wv12"), AnsiStr(""))), "7|wv12");
  EXPECT_EQ(S(CX::JoinKeyParts(AnsiStr("7"), AnsiStr(""), AnsiStr("call3"))), "7|call3");
  // An empty first part keeps its place, and the separator shows it. With all three empty there is
  // nothing to separate and the key is empty.
  EXPECT_EQ(S(CX::JoinKeyParts(AnsiStr(""), AnsiStr("wv12"), AnsiStr(""))), "|wv12");
  EXPECT_EQ(S(CX::JoinKeyParts(AnsiStr(""), AnsiStr(""), AnsiStr(""))), "");
}

}  // namespace
