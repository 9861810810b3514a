// The embedding requests over the stand-in's range simulator: content at the selection as it is or
// inside a new module control, the legacy placeholders of the whole document or of the selection,
// and attachments through a file that only lives while it is attached.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clients/office/operations/modulerequeststesting.h"
#include "plat/hostpath.h"
#include "qiv/gui/base/files/directory.h"

namespace {

namespace fs = std::filesystem;

using modtest::ModLines;
using modtest::ModS;
using modtest::ModTraced;
using mrtest::MrTag;
using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr char kMeObject[] = "QOZ.1.1001.2.3";

std::string MeValues(const std::vector<std::string>& values) {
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

class ModuleEmbed : public mrtest::ModuleRequests {
 protected:
  enum Kind { kPlain, kFormatted, kBinary, kAttach };
  // The request after the document value: data, extension, size, title, target, scope, type, state.
  std::string Embed(Kind kind, const std::vector<std::string>& values) {
    const std::string text = MeValues(values);
    QivGuiBase::StrValueIterator iterator(AnsiStr(text.c_str()), '"', '"', '\\');
    EXPECT_TRUE(iterator.ToNext());
    AnsiStr answer;
    OxAddIn::DocumentWork& work = OxAddIn::GetDocumentWork();
    if (kind == kPlain || kind == kFormatted)
      work.ProcessModuleEmbedText(*addIn_, answer, doc_, iterator, kind == kPlain);
    else
      work.ProcessModuleEmbedBinary(*addIn_, answer, doc_, iterator, kind == kAttach);
    return ModS(answer);
  }
  // A hyperlink over a range of the main story.
  void Link(long start, long end, const std::string& subAddress) {
    IDispatch* text = Keep(word_->Range(0, start, end));
    IDispatch* collection = nullptr;
    Invocation(text, 156, "Hyperlinks", 0, false, LOCALE_USER_DEFAULT).Get(&collection);
    Keep(collection);
    IDispatch* link = nullptr;
    const std::string address = std::string("https://docs.example.com/mx/") + kMeObject;
    Invocation(collection, 101, "Add", 6, false, LOCALE_USER_DEFAULT)
        .Arg(1, text)
        .Arg(2, AnsiStr(address.c_str()))
        .Arg(3, AnsiStr(subAddress.c_str()))
        .Call()
        .Res(&link);
    ASSERT_NE(link, nullptr);
    Keep(link);
  }
  // The temporary folder as this machine names it.
  static std::string TempFolder() {
    const AnsiStr windows = QivGuiBase::Directory(QivGuiBase::DirectoryTemporary).GetName();
    std::string host(4096, '\0');
    const DWORD n = GetHostPathA(windows.GetStr(), host.data(), static_cast<DWORD>(host.size()));
    host.resize(n < host.size() ? n : 0);
    return host;
  }
  static std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ModuleEmbed, WithoutATargetContentGoesToTheSelectionInOneInsertEntry) {
  Connect("Dear ¶end¶", {});
  ASSERT_TRUE(word_->Select(0, 5, 5));
  EXPECT_EQ(Embed(kPlain, {"Anna", "", "", "Greeting"}), "");
  EXPECT_EQ(Main(), "Dear Anna¶end¶");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Insert - Greeting"});
  EXPECT_EQ(Embed(kFormatted, {"Line", "txt", "", "Offer"}), "");
  EXPECT_EQ(word_->UndoEntries(), (std::vector<std::string>{"Insert - Greeting", "Insert - Offer"}));
  EXPECT_NE(Main().find("Line"), std::string::npos) << Main();
  EXPECT_TRUE(addIn_->GetModificationProblems().empty());
}

TEST_F(ModuleEmbed, ScopeTwoWithoutATypeInsertsDirectlyAndWithTypeTwoMakesAProtectedModuleToWriteBehind) {
  Connect("Text ¶", {});
  ASSERT_TRUE(word_->Select(0, 5, 5));
  EXPECT_EQ(Embed(kPlain, {"plain", "", "", "Offer", kMeObject, "2", "0", ""}), "");
  EXPECT_EQ(Main(), "Text plain¶");
  EXPECT_EQ(Embed(kPlain, {"module", "", "", "Offer", kMeObject, "2", "2", ""}), "");
  EXPECT_TRUE(ModTraced(std::string("| OX |    modules|") + kMeObject + "|scope|2|type|2|state||"));
  EXPECT_EQ(Main(), "Text plain[*module]¶");
  IDispatch* control = Control(1);
  EXPECT_EQ(Text(control, 27), MrTag(kMeObject, "PM", "T"));
  EXPECT_EQ(Text(control, 12), "Text Module - Offer, Modified, Read-only");
  EXPECT_EQ(Long(control, 31), 0x6D6E6E) << "a protected module's colour";
  // The insertion point stands behind the new module.
  EXPECT_EQ(Embed(kPlain, {"!", "", "", "Next"}), "");
  EXPECT_EQ(Main(), "Text plain[*module]!¶");
  EXPECT_EQ(word_->UndoEntries().size(), 3u);
}

TEST_F(ModuleEmbed, LegacyPlaceholdersOfTheSelectionOrTheWholeDocumentAreFilled) {
  // Three placeholders of the object: a formatted one, a text one, and a formatted one further on.
  const char* picture = "one here¶two there¶six where¶";
  auto links = [&] {
    Link(4, 8, "formattedplaceholder");
    Link(13, 18, "textplaceholder");
    Link(23, 28, "formattedplaceholder");
  };
  Connect(picture, {});
  links();
  ASSERT_TRUE(word_->Select(0, 0, 9));
  later_.invalidations.clear();
  EXPECT_EQ(Embed(kPlain, {"A", "", "", "Offer", kMeObject, "1"}), "");
  EXPECT_EQ(Main(), "one A¶two there¶six where¶") << "only the selection's placeholder";
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Replace - Offer"});
  EXPECT_EQ(later_.invalidations, std::vector<std::string>{"legacy module assignment"});
  Connect(picture, {});
  links();
  EXPECT_EQ(Embed(kPlain, {"B", "", "", "Offer", kMeObject, "0"}), "");
  EXPECT_EQ(Main(), "one B¶two B¶six B¶") << "plain content fills every kind of placeholder";
  EXPECT_EQ(word_->Hyperlinks().size(), 3u) << "plain content keeps the links";
  // A placeholder of another object is no target.
  Connect(picture, {});
  links();
  EXPECT_EQ(Embed(kPlain, {"C", "", "", "Offer", "QOZ.1.1001.2.4", "0"}), "");
  EXPECT_EQ(Main(), picture);
}

TEST_F(ModuleEmbed, AFailingPlaceholderIsInTheAnswerAndStaysTheRequestsProblem) {
  Connect("one here¶two there¶", {});
  Link(4, 8, "textplaceholder");
  Link(13, 18, "textplaceholder");
  word_->FailPuts("Range", 0, E_FAIL, u"The text is frozen.");
  const std::string answer = Embed(kPlain, {"A", "", "", "Offer", kMeObject, "0"});
  // One quoted cause per placeholder.
  EXPECT_EQ(answer.rfind("\"Microsoft Word: The text is frozen", 0), 0u) << answer;
  EXPECT_EQ(std::count(answer.begin(), answer.end(), '"'), 4) << answer;
  EXPECT_EQ(Main(), "one here¶two there¶");
  ASSERT_EQ(addIn_->GetModificationProblems().size(), 1u);
  EXPECT_EQ(ModS(addIn_->GetModificationProblems()[0].key), "Replace - Offer");
  word_->ClearFailures();
  EXPECT_EQ(Embed(kPlain, {"A", "", "", "Offer", kMeObject, "0"}), "");
  EXPECT_TRUE(addIn_->GetModificationProblems().empty());
}

TEST_F(ModuleEmbed, FormattedContentReplacesOnlyFormattedPlaceholdersWithTheirLinkAndTrailingCharacter) {
  Connect("one here¶two there¶", {});
  Link(4, 8, "formattedplaceholder");
  Link(13, 18, "textplaceholder");
  EXPECT_EQ(Embed(kFormatted, {"NEW", "txt", "", "Offer", kMeObject, "0"}), "");
  // The inserted paragraph brings its own mark; the placeholder's trailing mark goes.
  EXPECT_EQ(Main(), "one NEW¶two there¶");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Replace - Offer"});
  EXPECT_EQ(word_->Hyperlinks().size(), 1u) << "the filled placeholder's link is gone";
}

TEST_F(ModuleEmbed, BinaryContentIsCheckedBeforeWordIsTouched) {
  Connect("Text¶", {});
  const struct {
    Kind kind;
    std::vector<std::string> values;
    const char* answer;
  } cases[] = {
      {kBinary, {"aGVsbG8=", "txt", "0", "Offer"}, "\"binary size > 0 required\""},
      {kAttach, {"aGVsbG8=", "txt", "0", "Offer"}, "\"binary size > 0 required\""},
      {kBinary, {"", "txt", "5", "Offer"}, "\"binary data required\""},
      {kFormatted, {"text", "", "", "Offer"}, "\"file name extension required\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(Embed(c.kind, c.values), c.answer);
  }
  EXPECT_EQ(Main(), "Text¶");
  EXPECT_TRUE(word_->UndoEntries().empty());
}

TEST_F(ModuleEmbed, AnAttachmentsFileLivesInAFolderOfItsOwnAndGoesWithItAlsoAfterBadData) {
  Connect("Text¶", {});
  const std::string temp = TempFolder();
  ASSERT_FALSE(temp.empty());
  fs::create_directories(temp);
  // A user's file of the name the attachment's file would get.
  std::ofstream(temp + "/Offer.txt") << "the user's own";
  const std::vector<std::string> before = Entries(temp);
  EXPECT_EQ(Embed(kAttach, {"not base64!", "txt", "5", "Offer"}), "\"Failed to decode base64 string\"");
  EXPECT_EQ(Entries(temp), before) << "neither file nor folder is left";
  // A size the data can't fill makes no file of that size.
  EXPECT_EQ(Embed(kAttach, {"aGVsbG8=", "txt", "2000000000", "Offer"}), "\"Failed to decode base64 string\"");
  EXPECT_EQ(Entries(temp), before);
  ModLines().clear();
  EXPECT_EQ(Embed(kAttach, {"aGVsbG8=", "txt", "5", "Offer"}), "");
  EXPECT_EQ(Entries(temp), before);
  EXPECT_NE(Main(), "Text¶") << "the file was attached at the selection";
  std::ifstream in(temp + "/Offer.txt");
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "the user's own");
  EXPECT_FALSE(ModTraced("failed to remove export data file"));
  EXPECT_TRUE(word_->UndoEntries().empty()) << "an attachment is no undo entry";
  fs::remove(temp + "/Offer.txt");
}

}  // namespace
