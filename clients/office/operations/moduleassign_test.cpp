// The assignment requests over the stand-in's range simulator: which instances take new content,
// the checks of the content before Word is touched, the list of sub-modules written in every case,
// the module inside an inline control, the undo entry and problem of a request, and the module
// names and types of the property request.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/office/operations/modulerequeststesting.h"
#include "qiv/gui/base/registry/registry.h"

namespace {

namespace fs = std::filesystem;

using modtest::ModS;
using modtest::ModTraced;
using mrtest::kMrWhen;
using mrtest::MrTag;
using QivGuiBase::AnsiStr;

std::string MaRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The request's values as the desktop client quotes them.
std::string MaValues(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) {
    if (!text.empty()) text += ' ';
    text += '"';
    for (char c : v) {
      if (c == '"' || c == '\\') text += '\\';
      text += c;
    }
    text += '"';
  }
  return text;
}

class ModuleAssign : public mrtest::ModuleRequests {
 protected:
  void SetUp() override {
    ModuleRequests::SetUp();
    char pattern[] = "/tmp/oxma-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    fs::remove_all(folder_);
    ModuleRequests::TearDown();
  }
  enum Kind { kPlain, kFormatted, kBinary, kState };
  // The request after the document value: the extraction directory first.
  std::string Assign(Kind kind, const std::vector<std::string>& values) {
    const std::string text = MaValues(values);
    QivGuiBase::StrValueIterator iterator(AnsiStr(text.c_str()), '"', '"', '\\');
    EXPECT_TRUE(iterator.ToNext());
    AnsiStr answer;
    OxAddIn::GetDocumentWork().ProcessModuleAssign(*addIn_, answer, doc_, iterator, kind == kState,
                                                   kind == kPlain || kind == kState, kind == kBinary);
    return ModS(answer);
  }
  std::string Wsids() const { return MaRead(folder_ + "/[000].wsids.json"); }
  std::string Properties(const std::string& objects, const std::string& names, const std::string& types) {
    AnsiStr answer;
    OxAddIn::GetDocumentWork().AssignModuleProperties(*addIn_, answer, doc_, AnsiStr(objects.c_str()),
                                                      AnsiStr(names.c_str()), AnsiStr(types.c_str()));
    return ModS(answer);
  }

  std::string folder_;
};

TEST_F(ModuleAssign, ARequestWithOnlyTheDirectoryListsNoSubModulesAndAnswersEmpty) {
  Connect("[a]¶", {MrTag("QOZ.1.1.1.1", "UM", kMrWhen)});
  EXPECT_EQ(Assign(kPlain, {folder_}), "");
  EXPECT_EQ(Wsids(), "[]");
  EXPECT_EQ(Main(), "[a]¶");
  EXPECT_TRUE(word_->UndoEntries().empty());
}

TEST_F(ModuleAssign, WithoutIdsAModifiedInstanceIsSkippedAndItsIdReplacesIt) {
  const std::string tag = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  Connect("[a]¶[b]¶", {MrTag("QOZ.1.1.1.1", "UM", "T"), tag});
  const std::string touched = Id(1);
  later_.invalidations.clear();
  EXPECT_EQ(Assign(kPlain, {folder_, tag, "new", "", "", "Offer"}), "");
  EXPECT_TRUE(ModTraced("| OX |    modules|skip assignment|" + tag + "|"));
  EXPECT_EQ(Main(), "[a]¶[*new]¶");
  EXPECT_EQ(Text(Control(2), 27), tag) << "the new control carries the module's tag";
  EXPECT_EQ(Text(Control(2), 12), "Text Module - Offer");
  EXPECT_EQ(Long(Control(2), 31), 0xB97A00) << "an editable module's colour";
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Update - Offer"});
  EXPECT_EQ(Wsids(), "[]");
  EXPECT_EQ(later_.invalidations, std::vector<std::string>{"module assignment"});
  EXPECT_TRUE(addIn_->AbilitiesStale());
  // The new control is what the list marks.
  const OxAddIn::ControlList& list = addIn_->GetControlList();
  ASSERT_EQ(list.count, 2);
  EXPECT_FALSE(list.records[0].marked);
  EXPECT_TRUE(list.records[1].marked);
  // Named by its id, the touched instance takes the content too.
  EXPECT_EQ(Assign(kPlain, {folder_, tag + ";" + touched, "again", "", "", "Offer"}), "");
  EXPECT_EQ(Main(), "[*again]¶[*new]¶");
  EXPECT_EQ(word_->UndoEntries(), (std::vector<std::string>{"Update - Offer", "Update - Offer"}));
}

TEST_F(ModuleAssign, ContentThatFailsItsChecksChangesNothingButTheListIsStillWritten) {
  const std::string tag = MrTag("QOZ.1.1.1.1", "PM", kMrWhen);
  const struct {
    Kind kind;
    std::vector<std::string> values;  // after directory and module request
    const char* answer;
  } cases[] = {
      {kBinary, {"aGVsbG8=", "txt", "0", "Offer"}, "\"binary size > 0 required\""},
      {kBinary, {"aGVsbG8=", "txt", "x5", "Offer"}, "\"binary size > 0 required\""},
      {kBinary, {"", "txt", "5", "Offer"}, "\"binary data required\""},
      {kFormatted, {"some text", "", "", "Offer"}, "\"file name extension required\""},
      {kBinary, {"aGVsbG8=", "", "5", "Offer"}, "\"file name extension required\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Connect("[a]¶", {tag});
    std::vector<std::string> values{folder_, tag};
    values.insert(values.end(), c.values.begin(), c.values.end());
    fs::remove(folder_ + "/[000].wsids.json");
    EXPECT_EQ(Assign(c.kind, values), c.answer);
    EXPECT_EQ(Main(), "[a]¶");
    EXPECT_TRUE(word_->UndoEntries().empty());
    EXPECT_EQ(Wsids(), "[]");
  }
  // Plain content needs no extension; an invalid tag ends the request before Word is touched.
  Connect("[a]¶", {tag});
  EXPECT_EQ(Assign(kPlain, {folder_, tag, "plain", "", "", "Offer"}), "");
  EXPECT_EQ(Main(), "[*plain]¶");
  EXPECT_EQ(Long(Control(1), 31), 0x6D6E6E) << "a protected module's colour";
  const std::string foreign = std::string(QivTP::kModuleTagPrefix) + "_other.example.com_QOZ.1.1.1.1_UM_T";
  EXPECT_EQ(Assign(kPlain, {folder_, foreign, "x", "", "", "Offer"}), "\"Invalid module tag |" + foreign + "|.\"");
  EXPECT_EQ(Main(), "[*plain]¶");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Update - Offer"});
}

TEST_F(ModuleAssign, AStateAssignmentShowsThePlaceholderInTheSameControlWithAlertMarksWhenBroken) {
  const std::string sound = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  const std::string broken = MrTag("QOZ.1.1.1.2", "PM", "B");
  Connect("[a]¶[b]¶", {sound, broken});
  const std::string first = Id(1), second = Id(2);
  EXPECT_EQ(Assign(kState, {folder_, sound, "", "", "", "Offer"}), "");
  EXPECT_EQ(Assign(kState, {folder_, broken, "", "", "", "Offer"}), "");
  const std::string main = Main();
  const size_t split = main.find("¶");
  ASSERT_NE(split, std::string::npos);
  const std::string one = main.substr(0, split), two = main.substr(split);
  EXPECT_NE(one.find("\u25BA "), std::string::npos) << one;
  EXPECT_NE(one.find(" \u25C4"), std::string::npos) << one;
  EXPECT_NE(two.find("\u203C "), std::string::npos) << two;
  EXPECT_EQ(Id(1), first) << "the placeholder stands in the module's own control";
  EXPECT_EQ(Id(2), second);
  EXPECT_EQ(Long(Control(2), 31), 0x3636DD) << "a broken module's colour";
  EXPECT_EQ(word_->UndoEntries(), (std::vector<std::string>{"Update - Offer", "Update - Offer"}));
}

TEST_F(ModuleAssign, AnEmptyTitleTakesTheNameOfTheExtensionsFileType) {
  const QivGuiBase::Registry classes(AnsiStr("HKEY_CURRENT_USER\\Software\\Classes"));
  ASSERT_TRUE(classes.Write(AnsiStr(".zzq"), AnsiStr(""), AnsiStr("Zzq.Notes")));
  ASSERT_TRUE(classes.Write(AnsiStr("Zzq.Notes"), AnsiStr(""), AnsiStr("Zzq Notes")));
  const std::string tag = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  Connect("[a]¶", {tag});
  EXPECT_EQ(Assign(kPlain, {folder_, tag, "text", "zzq", "", ""}), "");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Update - Zzq Notes"});
  EXPECT_EQ(Text(Control(1), 12), "Text Module - Zzq Notes");
}

TEST_F(ModuleAssign, AModuleInsideAnInlineControlTakesTheContentAndNoAuxiliaryControlRemains) {
  const std::string tag = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  Connect("Intro¶[see [m] here]¶end¶", {"", tag});
  const std::string module = Id(2);
  EXPECT_EQ(Assign(kFormatted, {folder_, tag, "fresh", "txt", "", "Offer"}), "");
  EXPECT_TRUE(ModTraced("| OX |    modules|inline root|"));
  EXPECT_TRUE(ModTraced("| OX |    modules|auxiliary insertion range|paragraph count 1|"));
  EXPECT_EQ(Main(), "Intro¶[see [fresh] here]¶end¶");
  EXPECT_EQ(Id(2), module) << "the module control itself holds the content";
  EXPECT_EQ(Text(Control(2), 27), tag);
  EXPECT_EQ(addIn_->GetControlList().count, 2) << "no auxiliary control is left";
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Update - Offer"});
}

TEST_F(ModuleAssign, EachInstanceReportsUnderTheRequestsNameAndTheLastReportDecides) {
  const std::string tag = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  Connect("[a]¶[b]¶", {tag, tag});
  word_->FailPuts("ContentControl", 3, E_FAIL, u"The control is busy.");
  const std::string answer = Assign(kPlain, {folder_, tag, "new", "", "", "Offer"});
  EXPECT_EQ(Main(), "[a]¶[b]¶");
  ASSERT_EQ(addIn_->GetModificationProblems().size(), 1u) << "two failing instances, one problem";
  EXPECT_EQ(ModS(addIn_->GetModificationProblems()[0].key), "Update - Offer");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Update - Offer"});
  EXPECT_EQ(Wsids(), "[]") << "written after a failure too";
  EXPECT_NE(answer.find("\"Failed to unprotect text.\""), std::string::npos) << answer;
  // A later run under the same name reports success: that report replaces the problem.
  word_->ClearFailures();
  EXPECT_EQ(Assign(kPlain, {folder_, tag, "new", "", "", "Offer"}), "");
  EXPECT_EQ(Main(), "[*new]¶[*new]¶");
  EXPECT_TRUE(addIn_->GetModificationProblems().empty());
}

TEST_F(ModuleAssign, PropertiesOfDifferentCountsAssignNothingButStillRefreshEveryModuleControl) {
  const std::string editable = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  const std::string readOnly = MrTag("QOZ.1.1.1.2", "PM", kMrWhen);
  Connect("[a]¶[b]¶", {editable, readOnly});
  later_.invalidations.clear();
  EXPECT_EQ(Properties("[\"QOZ.1.1.1.1\",\"QOZ.1.1.1.2\"]", "[\"One\",\"Two\"]", "[\"UM\",\"PM\"]"), "");
  EXPECT_EQ(Text(Control(1), 12), "Text Module - One");
  EXPECT_EQ(Text(Control(2), 12), "Text Module - Two, Read-only");
  EXPECT_TRUE(ModTraced("| OX |    modules|assigned|QOZ.1.1.1.2|type|PM|name|Two|"));
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Adjust text module frames"});
  EXPECT_EQ(later_.invalidations, std::vector<std::string>{"module property update"});
  // A user unlocked a frame; a request whose counts differ still puts it right.
  PutFlag(Control(2), 2, false);
  EXPECT_EQ(Properties("[\"QOZ.1.1.1.1\",\"QOZ.1.1.1.2\"]", "[\"Uno\"]", "[\"UM\",\"PM\"]"),
            "\"2 objects, 1 names, 2 types\"");
  EXPECT_TRUE(Flag(Control(2), 2));
  EXPECT_EQ(Text(Control(1), 12), "Text Module - One") << "no name was assigned";
  EXPECT_FALSE(ModTraced("|name|Uno|"));
  EXPECT_EQ(word_->UndoEntries().size(), 2u);
  EXPECT_TRUE(addIn_->AbilitiesStale());
}

}  // namespace
