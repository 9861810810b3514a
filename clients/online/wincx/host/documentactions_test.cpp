// The document actions the client sends to the Office add-in, received by windows of tools/qivpeer in
// another process: the action texts of every kind of field, the refusals that send nothing, the clean
// state that is never read from the add-in, the work file of an import (which becomes the window's
// source) and the rescue of a dropped document into the rescue folder, shown in the file manager.
#include "clients/online/wincx/host/documentactions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/host/documentcall_testing.h"
#include "platform/testing/filemanagerbus.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/values/escape.h"

namespace {

using cxtest::CallOutcome;
using cxtest::PageArg;
using cxtest::SentActions;
using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

// Drives the handlers through the fixture's Run and compares three things: what the call answers,
// what the peer windows received, and what is left in the registry and on disk. Each test starts
// from a window key with a source, which some replace through WriteWindowKey. The peer has to
// exist before the calls it is to hear, and its notes are mostly compared once at the end, so a
// stray or missing action shows as well as a wrong one. The private places are set up by this
// initializer, before a test body runs.
const bool g_places = (plattest::PrivatePlaces(), true);

// Gives these tests a suite name of their own; WorkFileTest builds on it for the cases that need
// the work folder.
class DocumentActionsTest : public cxtest::DocumentCallFixture {};

// The source as every action text begins: quoted, with its quote and backslashes escaped.
constexpr const char* kQuotedSource = R"("C:\\Users\\tester\\a \"b\".docx")";

// Sends one call per row and compares the whole list of action texts. The source holds a quote and
// backslashes, so its escaping is checked in every row.
TEST_F(DocumentActionsTest, EveryActionTextIsTheQuotedSourceFollowedByItsFields) {
  WriteWindowKey(R"(C:\Users\tester\a "b".docx)", "docx");
  struct Case {
    const char* handler;
    KroBase::ActionType action;
    WORD flags;
    // Read by SendDocumentAction alone when it is not an assignment; the other handlers have fixed
    // fields, so their rows pass 0.
    unsigned count;
    std::vector<PageArg> args;
    std::string sent;  // code and fields after the source
  };
  // Quoting puts a backslash before each quote and each backslash, so the \" already inside the
  // JSON text becomes \\\" here.
  const std::string quotedJson = R"("{\"a\":\"x\\\"y\"}")";
  // In the embed rows, arguments left out at the end still show up as fields: "bin", "data" and 12
  // are followed by two empty texts, two zeros and another empty text, eight fields in all.
  const Case cases[] = {
      {"SendDocumentAction", KroBase::kOX_DocumentWriteFields, DISPATCH_PROPERTYPUT, 1,
       {PageArg::T(R"({"a":"x\"y"})")}, "302 " + quotedJson},
      {"SendDocumentAction", KroBase::kOX_DissolveModules, DISPATCH_METHOD, 2, {PageArg::T("m1"), PageArg::T("m2")},
       R"(391 "m1""m2")"},
      {"SendDocumentAction", KroBase::kOX_AssignProperties, DISPATCH_METHOD, 3,
       {PageArg::T("a"), PageArg::T("b"), PageArg::T("c")}, R"(384 "a""b""c")"},
      {"SendTrackAction", KroBase::kOX_TrackDocument, DISPATCH_METHOD, 0,
       {PageArg::T("w"), PageArg::T("x"), PageArg::T("y")}, R"(321 "w""x""y")"},
      // Number fields are decimal text, also of a number given as text.
      {"SendEmbedAction", KroBase::kOX_EmbedShape, DISPATCH_METHOD, 0,
       {PageArg::T("shape"), PageArg::N(1), PageArg::T("2"), PageArg::N(-3), PageArg::T("t")},
       R"(350 "shape""1""2""-3""t")"},
      // Column 6: a text as it is, a number as its decimal text.
      {"SendEmbedAction", KroBase::kOX_EmbedPlain, DISPATCH_METHOD, 0,
       {PageArg::T(""), PageArg::T("b"), PageArg::N(2), PageArg::T("d"), PageArg::T("e"), PageArg::N(5),
        PageArg::T("six"), PageArg::T("h")},
       R"(351 """b""2""d""e""5""six""h")"},
      {"SendEmbedAction", KroBase::kOX_EmbedFormatted, DISPATCH_METHOD, 0,
       {PageArg::T("fmt"), PageArg::T("b"), PageArg::N(2), PageArg::Missing(), PageArg::T("e"), PageArg::N(5),
        PageArg::N(42)},
       R"(352 "fmt""b""2""""e""5""42""")"},
      // Binary content without a format is embedded as plain: size 0 passes.
      {"SendEmbedAction", KroBase::kOX_EmbedBinary, DISPATCH_METHOD, 0, {PageArg::T(""), PageArg::T(""), PageArg::N(0)},
       R"(351 """""0""""""0""0""")"},
      {"SendEmbedAction", KroBase::kOX_EmbedBinary, DISPATCH_METHOD, 0,
       {PageArg::T("bin"), PageArg::T("data"), PageArg::N(12)}, R"(353 "bin""data""12""""""0""0""")"},
      {"SendEmbedAction", KroBase::kOX_LinkFormatted, DISPATCH_METHOD, 0,
       {PageArg::T("link"), PageArg::T("b"), PageArg::N(9)}, R"(355 "link""b""9""""")"},
      {"SendEmbedAction", KroBase::kOX_AttachBinary, DISPATCH_METHOD, 0,
       {PageArg::T("a"), PageArg::T("b"), PageArg::N(5), PageArg::T("d"), PageArg::T("e")}, R"(356 "a""b""5""d""e")"},
      {"InvokeRemoteDoc", KroBase::kOX_SetDocumentClean, DISPATCH_PROPERTYPUT, 0, {PageArg::B(true)}, R"(311 "1")"},
      {"InvokeRemoteDoc", KroBase::kOX_SetDocumentClean, DISPATCH_PROPERTYPUT, 0, {PageArg::B(false)}, R"(311 "0")"},
      {"InvokeRemoteDoc", KroBase::kOX_SaveDocument, DISPATCH_METHOD, 0, {}, "312 "},
      {"InvokeRemoteDoc", KroBase::kOX_CloseDocument, DISPATCH_METHOD, 0, {}, "313 "},
  };
  // One peer hears all the rows, so its notes pile up in the order of the table.
  cxtest::PeerWindows addIn(AddIn({}));
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const CallOutcome out = Run(c.handler, c.action, c.args, c.flags, c.count);
    EXPECT_EQ(out.hr, S_OK) << out.error;
    // The source belongs between the code and the fields, so the row is cut after its blank: 391
    // "m1""m2" becomes 391, the quoted source, then "m1""m2". A row such as "312 " keeps its blank
    // and adds no fields.
    const size_t blank = c.sent.find(' ');
    expected.push_back("0 " + c.sent.substr(0, blank + 1) + kQuotedSource + c.sent.substr(blank + 1));
  }
  // Comparing the full lists proves one action per call, in order, and not merely that the
  // expected texts turned up somewhere.
  EXPECT_EQ(SentActions(addIn.Notes()), expected);
}

// Covers two kinds of refusal: a bad argument, which names the parameter or the rule, and a
// missing registry entry, which names the key. One peer listens through both loops.
TEST_F(DocumentActionsTest, ARefusedCallSaysWhyAndSendsNothing) {
  struct Case {
    const char* handler;
    KroBase::ActionType action;
    WORD flags;
    unsigned count;
    std::vector<PageArg> args;
    HRESULT scode;
    const char* error;
  };
  // Parameter numbers are the index plus one, so an assignment's index of -3 reads as -2. The
  // binary and formatted rows give a format that is not empty, as an empty one would turn them
  // into plain embeds with looser columns.
  const Case cases[] = {
      {"SendEmbedAction", KroBase::kOX_AttachBinary, DISPATCH_METHOD, 0, {PageArg::T("a"), PageArg::T("b"), PageArg::N(0)},
       DISP_E_BADVARTYPE, "binary size > 0 required"},
      {"SendEmbedAction", KroBase::kOX_EmbedBinary, DISPATCH_METHOD, 0, {PageArg::T("x"), PageArg::T("b"), PageArg::N(-1)},
       DISP_E_BADVARTYPE, "binary size > 0 required"},
      {"SendDocumentAction", KroBase::kOX_DocumentWriteFields, DISPATCH_PROPERTYPUT, 1, {PageArg::T("")},
       DISP_E_BADVARTYPE, "parameter -2: string value expected"},
      {"SendDocumentAction", KroBase::kOX_RemoveModule, DISPATCH_METHOD, 2, {PageArg::T("m")}, DISP_E_BADVARTYPE,
       "parameter 2: string value expected"},
      {"SendEmbedAction", KroBase::kOX_EmbedFormatted, DISPATCH_METHOD, 0, {PageArg::T("fmt"), PageArg::T("")},
       DISP_E_BADVARTYPE, "parameter 2: string value expected"},
      {"SendEmbedAction", KroBase::kOX_EmbedShape, DISPATCH_METHOD, 0, {PageArg::N(1)}, DISP_E_BADVARTYPE,
       "parameter 1: string value expected"},
      {"SendTrackAction", KroBase::kOX_TrackDocument, DISPATCH_METHOD, 0, {PageArg::T("a"), PageArg::T("b")},
       DISP_E_BADVARTYPE, "parameter 3: string value expected"},
      {"InvokeRemoteDoc", KroBase::kOX_SetDocumentClean, DISPATCH_PROPERTYPUT, 0, {PageArg::T("yes")},
       DISP_E_BADVARTYPE, "boolean assignment expected"},
  };
  cxtest::PeerWindows addIn(AddIn({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const CallOutcome out = Run(c.handler, c.action, c.args, c.flags, c.count);
    // The call itself returns DISP_E_EXCEPTION for every refusal; the actual cause is in the
    // exception's scode.
    EXPECT_EQ(out.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(out.scode, c.scode);
    EXPECT_EQ(out.error, c.error);
    // The exception carries the document's path as its source, here the one the fixture wrote.
    EXPECT_EQ(out.source, "C:\\Users\\tester\\report.docx");
  }
  // Without a source nothing is sent by any handler, and the message names the key.
  key_.RemoveKey(AnsiStr("source"));
  const std::string missing = "registry information at [" + KeyPath() + "], key [source] missing";
  const struct {
    const char* handler;
    KroBase::ActionType action;
    std::string error;
  } sourceless[] = {
      {"SendDocumentAction", KroBase::kOX_DocumentWriteFields, missing},
      {"SendTrackAction", KroBase::kOX_TrackDocument, missing},
      {"SendEmbedAction", KroBase::kOX_EmbedPlain, missing},
      {"InvokeRemoteDoc", KroBase::kOX_SaveDocument, missing},
      {"DocumentHasPendingUploads", static_cast<KroBase::ActionType>(0), missing},
      {"ProcessImport", KroBase::kOX_BeforeImportSelection, missing},
      {"ReportProperties", KroBase::kOX_ModifyPropertiesSelection, missing},
      {"AssignContent", KroBase::kOX_AssignPlain, missing},
      {"ExportDocumentTree", KroBase::kOX_DocumentTreeCreateNode, missing},
      // An import's step looks at the source's kind first.
      {"InvokeRemoteDoc", KroBase::kOX_PrepareImportSelection,
       "registry information at [" + KeyPath() + "], key [source], value [type] missing"},
  };
  for (const auto& c : sourceless) {
    SCOPED_TRACE(c.handler);
    // Three texts are passed so that a handler which went on without the source would have
    // arguments to send.
    const CallOutcome out = Run(c.handler, c.action, {PageArg::T("a"), PageArg::T("b"), PageArg::T("c")});
    EXPECT_EQ(out.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(out.scode, E_UNEXPECTED);
    EXPECT_EQ(out.error, c.error);
  }
  // Checked after both loops, so it covers the refused arguments as well as the calls without a
  // source.
  EXPECT_EQ(SentActions(addIn.Notes()), std::vector<std::string>{});
}

// Pins down that the read is answered by the client: the state assigned a moment before has no
// effect on it, and the add-in gets the assignment alone.
TEST_F(DocumentActionsTest, TheCleanStateReadsFalseEvenRightAfterItWasAssignedTrue) {
  cxtest::PeerWindows addIn(AddIn({}));
  EXPECT_EQ(Run("InvokeRemoteDoc", KroBase::kOX_SetDocumentClean, {PageArg::B(true)}, DISPATCH_PROPERTYPUT).hr, S_OK);
  const CallOutcome read = Run("InvokeRemoteDoc", KroBase::kOX_GetDocumentClean, {}, DISPATCH_PROPERTYGET);
  EXPECT_EQ(read.hr, S_OK);
  EXPECT_EQ(read.value, "false");
  // The last argument leaves the call without a place for its result, so AssignBoolResult fails
  // and the error comes back as E_POINTER.
  const CallOutcome nowhere = Run("InvokeRemoteDoc", KroBase::kOX_GetDocumentClean, {}, DISPATCH_PROPERTYGET, 0, false);
  EXPECT_EQ(nowhere.scode, E_POINTER);
  EXPECT_EQ(nowhere.error, "unable to assign boolean result");
  // A document no active entry holds has nothing pending.
  EXPECT_EQ(Run("DocumentHasPendingUploads", static_cast<KroBase::ActionType>(0), {}, DISPATCH_PROPERTYGET).value, "false");
  // Only the assignment reached the add-in.
  EXPECT_EQ(SentActions(addIn.Notes()), std::vector<std::string>{R"(0 311 "C:\\Users\\tester\\report.docx""1")"});
}

// The work folder's files, for the prepared imports of Office documents.
class WorkFileTest : public DocumentActionsTest {
 protected:
  // The base goes first, as it prepares the window key and the surroundings the work folder is
  // looked up in.
  void SetUp() override {
    DocumentActionsTest::SetUp();
    work_ = KroBase::CreateNatDir(AnsiStr("Work")).GetName().GetStr();
  }
  // The path that a work file's parent folder is compared with.
  std::string work_;
};

// Shows the source key carrying over between calls: the second import gets no name from the page,
// so it takes "draft" from the first work file.
TEST_F(WorkFileTest, ASecondPreparedImportNamesItsWorkFileAfterTheFirstOne) {
  // The add-in saves the document into the file the action names.
  cxtest::PeerWindows addIn(AddIn({"312=write:1::saved"}));
  const CallOutcome first = Run("InvokeRemoteDoc", KroBase::kOX_PrepareImportSelection, {PageArg::T("draft")});
  // Asserted and not just expected, because the paths below are all built from this value.
  ASSERT_EQ(first.hr, S_OK) << first.error;
  EXPECT_STREQ(QivGuiBase::GetPathBasename(AnsiStr(first.value.c_str())).GetStr(), "draft");
  // The extension comes from the source's type in the registry, not from the page's name, which
  // has none.
  EXPECT_STREQ(QivGuiBase::GetPathExtension(AnsiStr(first.value.c_str())).GetStr(), "docx");
  EXPECT_EQ(Read("source"), first.value);
  const CallOutcome second = Run("InvokeRemoteDoc", KroBase::kOX_PrepareImportSelection, {});
  ASSERT_EQ(second.hr, S_OK) << second.error;
  // The first file is still there under its name, so the second needs another one that begins the
  // same way.
  EXPECT_NE(second.value, first.value);
  // rfind with position 0 can match only at the start, so a result of 0 means the name begins with
  // "draft".
  EXPECT_EQ(std::string(QivGuiBase::GetPathBasename(AnsiStr(second.value.c_str())).GetStr()).rfind("draft", 0), 0u)
      << second.value;
  EXPECT_EQ(Read("source"), second.value);
  // Quotes a path as the action text does, so that paths known only at run time can be compared.
  const auto quoted = [](const std::string& path) { return std::string(QivGuiBase::ExtendedQuote(AnsiStr(path.c_str())).GetStr()); };
  // The first action goes from the original document to the first file, the second from the first
  // file to the second. A source left unwritten would show as report.docx in both.
  EXPECT_EQ(SentActions(addIn.Notes()),
            (std::vector<std::string>{R"(0 312 "C:\\Users\\tester\\report.docx")" + quoted(first.value),
                                      "0 312 " + quoted(first.value) + quoted(second.value)}));
}

// The page's name has parent steps and both kinds of separator. The file made from it still has to
// lie directly in the work folder.
TEST_F(WorkFileTest, AWorkFileNamedByThePageStaysInTheWorkFolder) {
  cxtest::PeerWindows addIn(AddIn({"312=write:1::saved"}));
  const CallOutcome out = Run("InvokeRemoteDoc", KroBase::kOX_PrepareImportSelection, {PageArg::T("..\\..\\away/up")});
  ASSERT_EQ(out.hr, S_OK) << out.error;
  EXPECT_EQ(std::string(QivGuiBase::GetPathParent(AnsiStr(out.value.c_str())).GetStr()), work_);
  EXPECT_EQ(SentActions(addIn.Notes()).size(), 1u);
}

// The peer has no reply set, so the file made for the name stays empty. The handler has to take
// that as a failed save although the action was sent.
TEST_F(WorkFileTest, AWorkFileTheAddInDidNotSaveIntoFailsAndGoesAgain) {
  cxtest::PeerWindows addIn(AddIn({}));
  const CallOutcome out = Run("InvokeRemoteDoc", KroBase::kOX_PrepareImportSelection, {});
  EXPECT_EQ(out.scode, E_FAIL);
  ASSERT_EQ(out.error.rfind("unable to write [", 0), 0u) << out.error;
  // The path is known only from the message. "unable to write [" is 17 characters long, so the
  // path starts at 17, and the closing bracket makes 18 characters to leave out.
  const std::string path = out.error.substr(17, out.error.size() - 18);
  EXPECT_FALSE(QivGuiBase::File(AnsiStr(path.c_str())).Exists()) << path;
  // A failed save leaves the window on its former document.
  EXPECT_EQ(Read("source"), "C:\\Users\\tester\\report.docx");
  // The action did go out, so the failure comes from the check of the file and not from an earlier
  // refusal.
  EXPECT_EQ(SentActions(addIn.Notes()).size(), 1u);
}

// For the kind "*" both steps depend on the target key alone: the first answers with a path below
// it, the second removes folder and key. The add-in takes no part.
TEST_F(DocumentActionsTest, AnImportOfItemsOfAnyKindUsesItsWorkingFolderWhichMustBeNamed) {
  WriteWindowKey("C:\\Users\\tester\\items", "*");
  cxtest::PeerWindows addIn(AddIn({}));
  // Without a working folder both steps fail.
  const std::string missing = "registry information at [" + KeyPath() + "], key [target] missing";
  // Both steps run without a target and have to give the same error, as the folder is read before
  // they part.
  for (KroBase::ActionType step : {KroBase::kOX_PrepareImportSelection, KroBase::kOX_ConcludeImportSelection}) {
    const CallOutcome out = Run("InvokeRemoteDoc", step, {});
    EXPECT_EQ(out.scode, E_UNEXPECTED);
    EXPECT_EQ(out.error, missing);
  }
  const QivGuiBase::Directory folder = QivTP::CreateUniqueDirIn(KroBase::CreateNatDir(AnsiStr("Import")));
  ASSERT_TRUE(folder.ExistsAsDirectory());
  // Stands in for the earlier step that would have named the folder, so the steps after it can be
  // tried by themselves.
  key_.Write(AnsiStr("target"), folder.GetName());
  const CallOutcome prepared = Run("InvokeRemoteDoc", KroBase::kOX_PrepareImportSelection, {});
  EXPECT_EQ(prepared.hr, S_OK);
  EXPECT_EQ(prepared.value, QivGuiBase::Directory(folder, AnsiStr("classic")).GetName().GetStr());
  EXPECT_EQ(Run("InvokeRemoteDoc", KroBase::kOX_ConcludeImportSelection, {}).hr, S_OK);
  EXPECT_FALSE(folder.Exists());
  // The key has to go with the folder, or a later step would find a target that no longer exists.
  EXPECT_FALSE(key_.IsKey(AnsiStr("target")));
  EXPECT_EQ(SentActions(addIn.Notes()), std::vector<std::string>{});
}

// For a mail InvokeRemoteDoc hands both steps to ProcessImport, so the result is a folder and not
// a work file.
TEST_F(DocumentActionsTest, AMailsImportStepsAreTheWorkingFolderOnes) {
  WriteWindowKey("C:\\Users\\tester\\mail.msg", "msg");
  cxtest::PeerWindows addIn(AddIn({"332=mkdir:1:classic"}));
  const CallOutcome prepared = Run("InvokeRemoteDoc", KroBase::kOX_PrepareImportSelection, {});
  ASSERT_EQ(prepared.hr, S_OK) << prepared.error;
  // Read before the import is concluded, as the path is needed afterwards to check that the folder
  // is gone.
  const std::string folder = Read("target");
  EXPECT_EQ(prepared.value, QivGuiBase::Directory(QivGuiBase::Directory(AnsiStr(folder.c_str())), AnsiStr("classic")).GetName().GetStr());
  EXPECT_EQ(Run("InvokeRemoteDoc", KroBase::kOX_ConcludeImportSelection, {}).hr, S_OK);
  EXPECT_FALSE(QivGuiBase::Directory(AnsiStr(folder.c_str())).Exists());
  // A single action in the list means that concluding sent nothing; only preparing asked the
  // add-in.
  EXPECT_EQ(SentActions(addIn.Notes()),
            std::vector<std::string>{std::string(R"(0 332 "C:\\Users\\tester\\mail.msg")") +
                                     QivGuiBase::ExtendedQuote(AnsiStr(folder.c_str())).GetStr() + R"("-1""""")"});
}

// Runs the same step twice on one key. The first run moves the document; the second finds it gone
// and has to clean up after itself.
TEST_F(DocumentActionsTest, ADroppedDocumentIsRescuedAndShownAndAFailedMoveLeavesNoRescueFile) {
  const std::string dropped = cxtest::HostFolderPath("dropped");
  fs::create_directories(dropped);
  const std::string document = dropped + "/report.docx";
  // The stream is a temporary, so the file is written and closed by the end of this statement,
  // before anything tries to move it.
  std::ofstream(document) << "content";
  WriteWindowKey(document, "docx");
  const QivGuiBase::Directory rescue = KroBase::GetRescueFolder();
  // Has to be listening before the rescue runs, or the request to show the file would be missed.
  QivTest::FileManagerBus bus;
  {
    // The peer lives for this block only, so the second run below has no add-in to close the
    // document.
    cxtest::PeerWindows addIn(AddIn({}));
    const CallOutcome out = Run("InvokeRemoteDoc", KroBase::kOX_ConcludeImportSelection, {});
    ASSERT_EQ(out.hr, S_OK) << out.error;
    // The add-in was asked to close the document before it was moved.
    EXPECT_EQ(SentActions(addIn.Notes()), std::vector<std::string>{"0 313 \"" + document + "\""});
  }
  EXPECT_FALSE(fs::exists(document));
  // The rescued file keeps its plain name, which needs a rescue folder without another
  // report.docx.
  const QivGuiBase::File rescued(rescue, AnsiStr("report.docx"));
  EXPECT_TRUE(rescued.Exists());
  EXPECT_EQ(QivNatTest::CountTraced("[UIHOST] dropped [" + std::string(rescued.GetName().GetStr()) + "]"), 1u);
  std::string uri = "file://";
  // Builds the address as the file manager gets it: a blank becomes %20 and other characters stay
  // as they are, which is enough for the paths used here.
  for (char c : cxtest::OnHost(rescued.GetName().GetStr())) uri += c == ' ' ? std::string("%20") : std::string(1, c);
  EXPECT_EQ(bus.Calls(), std::vector<std::string>{"ShowItems " + uri});

  // The document is gone now: the move fails, and the new file made for it goes again.
  const CallOutcome again = Run("InvokeRemoteDoc", KroBase::kOX_ConcludeImportSelection, {});
  EXPECT_EQ(again.hr, DISP_E_EXCEPTION);
  // The rescue does not rewrite the source key, so the second run still names the old path.
  EXPECT_EQ(again.error.rfind("unable to rescue [" + document + "]: ", 0), 0u) << again.error;
  QivGuiBase::Store<AnsiStr> folders, files;
  ASSERT_TRUE(rescue.GetContent(folders, files));
  unsigned count = 0;
  for (auto* node = files.Get(1); node != nullptr; node = node->next) ++count;
  // One file is left, the one rescued first. A placeholder kept from the failed move would make it
  // two.
  EXPECT_EQ(count, 1u);
  // Still the one call from the first run: a failed move returns without showing the folder.
  EXPECT_EQ(bus.Calls().size(), 1u);
}

}  // namespace
