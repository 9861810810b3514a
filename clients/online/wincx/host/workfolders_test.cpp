// The working folders exchanged with the Office add-in, whose stand-in (tools/qivpeer) writes result
// files, an error text or the "classic" subfolder into them before it answers: the import's folder
// kept in the window key's "target" from step to step and removed at its conclusion, the modules'
// extraction, the property report, the content assignment, the document tree and its move box, and a
// "target" that names no working folder, which is never removed.
#include "clients/online/wincx/host/workfolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/host/documentcall_testing.h"
#include "plat/storage.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/values/escape.h"

namespace {

using cxtest::CallOutcome;
using cxtest::OnHost;
using cxtest::PageArg;
using cxtest::SentActions;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
namespace fs = std::filesystem;

// Runs the handlers against peer windows that are scripted per test and record what they receive.
// A rule such as "331=write:1:name:content" makes the peer act on that action number before it
// answers, so the handler finds a real file to read. The tests then check the answer, the exact
// action texts, and what is left on disk and in the window key. The key and the data folders are
// shared state, which is why leftovers are checked as closely as answers. The private places are
// set up during static initialisation, before a test can touch a folder.
const bool g_places = (plattest::PrivatePlaces(), true);

// The source as it appears inside an action text, with its quotes and doubled backslashes, so it
// can be joined directly into the expected strings.
constexpr const char* kSource = R"("C:\\Users\\tester\\report.docx")";

// Applies the quoting expected of a sent field, so that folder paths known only at run time can be
// compared with the recorded text.
std::string Quoted(const std::string& text) { return QivGuiBase::ExtendedQuote(AnsiStr(text.c_str())).GetStr(); }

class WorkFoldersTest : public cxtest::DocumentCallFixture {
 protected:
  // A working folder as a former step left it, named as the window's "target".
  std::string MakeTarget(const char* area = "Import") {
    // Creates the folder below a real data folder, as the handlers do, so that IsWorkingFolder
    // accepts it and the removal really takes place.
    const Directory folder = QivTP::CreateUniqueDirIn(KroBase::CreateNatDir(AnsiStr(area)));
    EXPECT_TRUE(folder.ExistsAsDirectory());
    key_.Write(AnsiStr("target"), folder.GetName());
    return folder.GetName().GetStr();
  }
  static bool Exists(const std::string& folder) { return Directory(AnsiStr(folder.c_str())).ExistsAsDirectory(); }
  static std::string Parent(const std::string& folder) {
    return QivGuiBase::GetPathParent(AnsiStr(folder.c_str())).GetStr();
  }
  static std::string DataFolder(const char* area) { return KroBase::GetNatDir(AnsiStr(area)).GetName().GetStr(); }
  // The working folder named in an action text (its second field).
  static std::string FolderOf(const std::string& sent) {
    size_t at = sent.find('"');
    at = sent.find('"', at + 1);  // the source's end (no quote inside it here)
    std::string folder;
    // Here at is the closing quote of the source, at + 1 the opening quote of the folder and at +
    // 2 its first character. An empty second field ends the loop at once and gives an empty
    // string.
    for (size_t i = at + 2; i < sent.size() && sent[i] != '"'; ++i) {
      // A backslash is dropped and the character after it taken literally, which turns the doubled
      // ones back into single ones.
      if (sent[i] == '\\' && i + 1 < sent.size()) ++i;
      folder += sent[i];
    }
    return folder;
  }
};

TEST_F(WorkFoldersTest, ABeforeStepAnswersTheDefinitionsOrValuesFileOrTheFolderItself) {
  // Writes only a named value below "target" and no folder, so the first step still has to make
  // one. The "1" shows up as the last field of each expected action.
  key_.Write(AnsiStr("target"), AnsiStr("decryption"), AnsiStr("1"));
  cxtest::PeerWindows addIn(AddIn({R"(331=write:1:[007].defs.json:{"defs":7})", R"(331=write:1:[007].vals.json:{"vals":7})"}));
  // Index 7 with no second argument selects "[007].defs.json".
  const CallOutcome defs = Run("ProcessImport", KroBase::kOX_BeforeImportSelection, {PageArg::N(7)});
  ASSERT_EQ(defs.hr, S_OK) << defs.error;
  EXPECT_EQ(defs.value, R"({"defs":7})");
  const std::string folder = Read("target");
  EXPECT_EQ(Parent(folder), DataFolder("Import"));
  // The same index with a second argument switches to "[007].vals.json", in the folder remembered
  // from the first call.
  const CallOutcome vals = Run("ProcessImport", KroBase::kOX_BeforeImportSelection, {PageArg::N(7), PageArg::T("x")});
  EXPECT_EQ(vals.value, R"({"vals":7})");
  // No arguments means index -1, so the answer is the folder's path and no file is read.
  const CallOutcome path = Run("ProcessImport", KroBase::kOX_BeforeImportSelection, {});
  EXPECT_EQ(path.value, folder);
  // A definitions file the add-in did not write fails with the read error.
  const CallOutcome unwritten = Run("ProcessImport", KroBase::kOX_BeforeImportSelection, {PageArg::N(3)});
  EXPECT_EQ(unwritten.scode, STG_E_UNKNOWN);
  EXPECT_FALSE(unwritten.error.empty());
  // Every step used the one folder, which the failure removed with the window's "target".
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(key_.IsKey(AnsiStr("target")));
  const std::string head = std::string("0 331 ") + kSource + Quoted(folder);
  // The fields after the folder are the index, the second argument and the decryption value. The
  // first text reads "7", an empty field, "1", and the call without arguments sends "-1" as its
  // index.
  EXPECT_EQ(SentActions(addIn.Notes()), (std::vector<std::string>{head + R"("7""""1")", head + R"("7""x""1")",
                                                                  head + R"("-1""""1")", head + R"("3""""1")"}));
}

TEST_F(WorkFoldersTest, ASelectionsImportKeepsItsFolderUntilItsConclusionRemovesIt) {
  cxtest::PeerWindows addIn(AddIn({"331=write:1:[000].defs.json:[]", "332=mkdir:1:classic"}));
  // Index 0 is a proper index and reads "[000].defs.json"; only a missing argument becomes -1.
  ASSERT_EQ(Run("ProcessImport", KroBase::kOX_BeforeImportSelection, {PageArg::N(0)}).value, "[]");
  const std::string folder = Read("target");
  const CallOutcome prepared = Run("ProcessImport", KroBase::kOX_PrepareImportSelection, {});
  ASSERT_EQ(prepared.hr, S_OK) << prepared.error;
  // The answer is the full path of the subfolder that the peer made, which still exists because a
  // successful preparation keeps the import open.
  EXPECT_EQ(prepared.value, Directory(Directory(AnsiStr(folder.c_str())), AnsiStr("classic")).GetName().GetStr());
  EXPECT_EQ(Read("target"), folder);
  EXPECT_EQ(Run("ProcessImport", KroBase::kOX_ConcludeImportSelection, {}).hr, S_OK);
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(key_.IsKey(AnsiStr("target")));
  // The conclusion is the client's own: the add-in got the two steps before it.
  const std::string head = std::string(" ") + kSource + Quoted(folder);
  // The last field is empty because this test sets no decryption value. The list also proves that
  // the conclusion was not sent.
  EXPECT_EQ(SentActions(addIn.Notes()),
            (std::vector<std::string>{"0 331" + head + R"("0""""")", "0 332" + head + R"("-1""""")"}));
}

TEST_F(WorkFoldersTest, APreparationWithoutContentFailsWithTheAddInsErrorTextAndLeavesNoFolder) {
  // The peer writes the error text but no "classic" subfolder, and it is that absence which makes
  // the step fail.
  cxtest::PeerWindows addIn(AddIn({"335=write:1:errors.txt:no recipient selected"}));
  const CallOutcome out = Run("ProcessImport", KroBase::kOX_PrepareImportRecipient, {});
  EXPECT_EQ(out.scode, E_ACCESSDENIED);
  EXPECT_EQ(out.error, "no recipient selected");
  const std::vector<std::string> sent = SentActions(addIn.Notes());
  // Stops the test before the first element is read, should nothing have been sent.
  ASSERT_EQ(sent.size(), 1u);
  // After the failure the key no longer holds the path, so the recorded action is the only place
  // left to learn it from.
  const std::string folder = FolderOf(sent[0]);
  EXPECT_EQ(Parent(folder), DataFolder("Import"));
  EXPECT_FALSE(Exists(folder));
  EXPECT_FALSE(key_.IsKey(AnsiStr("target")));
}

TEST_F(WorkFoldersTest, AttachmentsAreConcludedWithTheAddInOnlyForTrueAndTheTargetGoesInEveryCase) {
  const struct {
    std::vector<PageArg> args;
    bool sent;
    const char* traced;
  } cases[] = {
      {{}, false, "[UIHOST] default conclusion (attachments will not be removed)"},
      {{PageArg::B(true)}, true, "[UIHOST] removing attachments"},
      {{PageArg::B(false)}, false, "[UIHOST] keeping attachments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.traced);
    // Traces are cleared for each case so that the count of one belongs to this call alone.
    QivNatTest::ClearTraced();
    const std::string folder = MakeTarget();
    // A peer without rules still records its actions, which is enough to tell a sent conclusion
    // from a silent one.
    cxtest::PeerWindows addIn(AddIn({}));
    EXPECT_EQ(Run("ProcessImport", KroBase::kOX_ConcludeImportAttachments, c.args).hr, S_OK);
    EXPECT_EQ(QivNatTest::CountTraced(c.traced), 1u);
    EXPECT_FALSE(Exists(folder));
    EXPECT_FALSE(key_.IsKey(AnsiStr("target")));
    // Only true reaches the add-in, with index "-1" although an argument was given, as a boolean
    // is no number argument here.
    const std::vector<std::string> expected = c.sent ? std::vector<std::string>{std::string("0 339 ") + kSource + Quoted(folder) + R"("-1""""")"}
                                                     : std::vector<std::string>{};
    EXPECT_EQ(SentActions(addIn.Notes()), expected);
  }
  const std::string folder = MakeTarget();
  // A text is no boolean: the call fails before anything is sent, and the failure path still
  // removes the folder.
  const CallOutcome wrong = Run("ProcessImport", KroBase::kOX_ConcludeImportAttachments, {PageArg::T("yes")});
  EXPECT_EQ(wrong.scode, DISP_E_BADVARTYPE);
  EXPECT_EQ(wrong.error, "parameter has to be boolean");
  EXPECT_FALSE(Exists(folder));
}

TEST_F(WorkFoldersTest, ExtractedModulesAnswerTheirIdsAndLeaveNeitherFolderNorTarget) {
  cxtest::PeerWindows addIn(AddIn({R"(361=write:1:[000].wsids.json:["W1","W2"])"}));
  const CallOutcome out = Run("ProcessImport", KroBase::kOX_ExtractPlain, {});
  ASSERT_EQ(out.hr, S_OK) << out.error;
  EXPECT_EQ(out.value, R"(["W1","W2"])");
  // The first call succeeded, so the missing subkey shows that modules never store their folder.
  EXPECT_FALSE(key_.IsKey(AnsiStr("target")));
  // Linked objects are extracted the same way but keep their folder for the steps after.
  const CallOutcome linked = Run("ProcessImport", KroBase::kOX_ExtractLinkedObjects, {});
  // No rule writes a file for this action, so the call fails. The folder is gone at the end
  // because of that failure, not because linked objects discard it after success.
  EXPECT_EQ(linked.scode, STG_E_UNKNOWN);
  const std::vector<std::string> sent = SentActions(addIn.Notes());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Parent(FolderOf(sent[0])), DataFolder("Import"));
  EXPECT_FALSE(Exists(FolderOf(sent[0])));
  EXPECT_FALSE(Exists(FolderOf(sent[1])));
}

TEST_F(WorkFoldersTest, APropertyReportAnswersTheErrorFileAndANegativeIndexKeepsTheReportFolder) {
  cxtest::PeerWindows addIn(AddIn({R"(341=write:1:[002].errors.json:{"e":2})"}));
  // A negative index asks for the folder itself, the only case in which a report leaves its folder
  // behind.
  const CallOutcome kept = Run("ReportProperties", KroBase::kOX_ModifyPropertiesSelection, {PageArg::T("props"), PageArg::N(-1)});
  ASSERT_EQ(kept.hr, S_OK) << kept.error;
  EXPECT_EQ(Parent(kept.value), DataFolder("Report"));
  EXPECT_TRUE(Exists(kept.value));
  const CallOutcome errors = Run("ReportProperties", KroBase::kOX_ModifyPropertiesSelection, {PageArg::T("props"), PageArg::N(2)});
  EXPECT_EQ(errors.value, R"({"e":2})");
  // "[003].errors.json" is never written. For a report this means an empty answer with S_OK,
  // unlike the before steps of an import.
  const CallOutcome none = Run("ReportProperties", KroBase::kOX_ModifyPropertiesSelection, {PageArg::T("props"), PageArg::N(3)});
  EXPECT_EQ(none.hr, S_OK);
  EXPECT_EQ(none.value, "");
  // The empty first text is refused after the folder was made but before anything is sent, so
  // three actions are expected for four calls.
  const CallOutcome refused = Run("ReportProperties", KroBase::kOX_ModifyPropertiesSelection, {PageArg::T(""), PageArg::N(3)});
  EXPECT_EQ(refused.error, "parameter 1: string value expected");
  const std::vector<std::string> sent = SentActions(addIn.Notes());
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], std::string("0 341 ") + kSource + Quoted(kept.value) + R"("props""-1")");
  EXPECT_FALSE(Exists(FolderOf(sent[1])));
  EXPECT_FALSE(Exists(FolderOf(sent[2])));
  // The refused call's folder went too: only the kept one is left in "Report".
  QivGuiBase::Store<AnsiStr> folders, files;
  ASSERT_TRUE(Directory(AnsiStr(DataFolder("Report").c_str())).GetContent(folders, files));
  unsigned left = 0;
  for (auto* node = folders.Get(1); node != nullptr; node = node->next) ++left;
  EXPECT_EQ(left, 1u);
}

TEST_F(WorkFoldersTest, AssignedContentSendsItsFieldsAndRemovesItsFolder) {
  // There is a rule for the state action and one for the plain assignment, but none for binary
  // content. The second call can therefore only succeed by being sent as plain.
  cxtest::PeerWindows addIn(AddIn({R"(385=write:1:[000].wsids.json:["S"])", R"(381=write:1:[000].wsids.json:["P"])"}));
  // An empty second text is replaced by the fifth.
  const CallOutcome state = Run("AssignContent", KroBase::kOX_AssignState,
                                {PageArg::T("a"), PageArg::T(""), PageArg::T("c"), PageArg::N(4), PageArg::T("e")});
  ASSERT_EQ(state.hr, S_OK) << state.error;
  EXPECT_EQ(state.value, R"(["S"])");
  // Binary content without a format is assigned as plain, and its size is not checked.
  const CallOutcome plain = Run("AssignContent", KroBase::kOX_AssignBinary, {PageArg::T("a"), PageArg::T(""), PageArg::Missing(), PageArg::N(0)});
  EXPECT_EQ(plain.value, R"(["P"])");
  // With a format present the action stays binary, and the size 0 is refused before sending. That
  // leaves two recorded actions for three calls.
  const CallOutcome empty = Run("AssignContent", KroBase::kOX_AssignBinary,
                                {PageArg::T("a"), PageArg::T("fmt"), PageArg::T("data"), PageArg::N(0)});
  EXPECT_EQ(empty.error, "binary size > 0 required");
  const std::vector<std::string> sent = SentActions(addIn.Notes());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], std::string("0 385 ") + kSource + Quoted(FolderOf(sent[0])) + R"("a""e""c""4""e")");
  // After the folder come "a", the empty format, the missing third text, "0" and the empty fifth
  // text. Omitted arguments still occupy their fields.
  EXPECT_EQ(sent[1], std::string("0 381 ") + kSource + Quoted(FolderOf(sent[1])) + R"("a""""""0""")");
  EXPECT_EQ(Parent(FolderOf(sent[0])), DataFolder("Import"));
  EXPECT_FALSE(Exists(FolderOf(sent[0])));
  EXPECT_FALSE(Exists(FolderOf(sent[1])));
}

TEST_F(WorkFoldersTest, TheDocumentTreeNeedsItsNodeToRemoveAndItsConnectionReachesOnlyTheMoveBox) {
  // Two windows take part, and the number in front of each recorded action tells them apart: 0 for
  // the add-in and 1 for the move box.
  cxtest::PeerWindows peers(AddIn({R"(601=write:1:[000].keys.json:{"k":1})"}, {MoveBox() + "=move box"}));
  const CallOutcome refused = Run("ExportDocumentTree", KroBase::kOX_DocumentTreeRemoveNode, {});
  EXPECT_EQ(refused.error, "parameter 1: string value expected");
  // The second field of this action is empty, as a removal has no folder, and the answer is an
  // empty text without any file being read.
  const CallOutcome removed = Run("ExportDocumentTree", KroBase::kOX_DocumentTreeRemoveNode, {PageArg::T("n1")});
  EXPECT_EQ(removed.hr, S_OK);
  EXPECT_EQ(removed.value, "");
  // The first text may be empty for a creation because the parent in the second field is the
  // required one.
  const CallOutcome created = Run("ExportDocumentTree", KroBase::kOX_DocumentTreeCreateNode,
                                  {PageArg::T(""), PageArg::T("parent"), PageArg::N(3)});
  EXPECT_EQ(created.value, R"({"k":1})");
  // No rule writes an errors file for this action, yet the call succeeds, since that file is
  // optional.
  EXPECT_EQ(Run("ExportDocumentTree", KroBase::kOX_DocumentTreeConnectNode, {PageArg::Missing(), PageArg::T("box")}).hr, S_OK);
  const std::vector<std::string> sent = SentActions(peers.Notes());
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], std::string("0 603 ") + kSource + R"("""n1""")");
  // Here the folder is followed by the empty first text, the parent and the number.
  EXPECT_EQ(sent[1], std::string("0 601 ") + kSource + Quoted(FolderOf(sent[1])) + R"("""parent""3")");
  EXPECT_EQ(sent[2], std::string("1 604 ") + kSource + Quoted(FolderOf(sent[2])) + R"("""box")");
  // Export folders stay.
  EXPECT_EQ(Parent(FolderOf(sent[1])), DataFolder("Export"));
  EXPECT_TRUE(Exists(FolderOf(sent[1])));
  EXPECT_TRUE(Exists(FolderOf(sent[2])));
}

TEST_F(WorkFoldersTest, ATargetThatNamesNoWorkingFolderIsLeftAndOnlyItsSubkeyGoes) {
  // A folder outside the data folders with a file in it. The file's survival shows that neither
  // its own path nor the link led to a removal.
  const std::string precious = cxtest::HostFolderPath("precious");
  fs::create_directories(precious);
  std::ofstream(precious + "/keep.txt") << "keep";
  // A link in the import folder that leads to it.
  const std::string import = KroBase::CreateNatDir(AnsiStr("Import")).GetName().GetStr();
  const Directory link(Directory(AnsiStr(import.c_str())), AnsiStr("link"));
  const std::string linkOnHost = OnHost(link.GetName().GetStr());
  std::error_code ignored;
  // A link left by an earlier run would make the creation fail. The error is ignored because
  // normally there is none to remove.
  fs::remove(linkOnHost, ignored);
  fs::create_directory_symlink(precious, linkOnHost);
  // Without a recognised link the third target would be an ordinary child of the import folder,
  // and the test would check something else.
  ASSERT_TRUE(link.ExistsAsSymLink());
  const std::string report = OnHost(KroBase::CreateNatDir(AnsiStr("Report")).GetName().GetStr());
  // This file would vanish if the second target led to the removal of the whole report data
  // folder.
  std::ofstream(report + "/kept.json") << "{}";
  // Each target is refused by a different check: the first has a foreign parent, the second
  // normalises to a data folder itself, and the third has the right parent but is a link.
  const std::string targets[] = {
      precious,
      import + "/../Report",  // the report data folder itself
      link.GetName().GetStr(),
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    key_.Write(AnsiStr("target"), AnsiStr(target.c_str()));
    EXPECT_FALSE(CX::IsWorkingFolder(AnsiStr(target.c_str())));
    // The conclusion succeeds although the folder is left alone, since a refused removal is only
    // traced.
    EXPECT_EQ(Run("ProcessImport", KroBase::kOX_ConcludeImportSelection, {}).hr, S_OK);
    EXPECT_FALSE(key_.IsKey(AnsiStr("target")));
    EXPECT_TRUE(fs::exists(precious + "/keep.txt"));
  }
  EXPECT_TRUE(fs::exists(report + "/kept.json"));
  fs::remove(linkOnHost, ignored);
  // A folder of the import folder itself is one.
  EXPECT_TRUE(CX::IsWorkingFolder(AnsiStr(MakeTarget().c_str())));
}

}  // namespace
