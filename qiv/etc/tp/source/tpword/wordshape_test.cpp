// Linked shapes placed at the selection of the Word stand-in's text model.
#include "qiv/etc/tp/source/tpword/wordshape.h"

#include <gtest/gtest.h>

#include "qiv/etc/tp/source/tpword/wordtesting.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using QivGuiBase::AnsiStr;
using QivTest::S;

class WordShape : public QivTest::WordTextFixture {
 protected:
  IDispatch* Selection() {
    IDispatch* selection = nullptr;
    QivGuiBase::Invocation(Application(), 5, nullptr, 0, false, 0x400).Get(&selection);
    return Keep(selection);
  }
  AnsiStr Embed(const char* address) {
    AnsiStr error;
    QivTP::WORD_EmbedShape(error, Document(), Selection(), AnsiStr(address), 1, 120, 40);
    return error;
  }
};

TEST_F(WordShape, ASelectionInAHeaderUsesTheHeadersShapes) {
  Build("main text¶\n=== header\nhead¶");
  ASSERT_TRUE(word_->Select(1, 2, 2));
  EXPECT_EQ(S(Embed("https://host/a/b?label=Doc#part")), "");
  ASSERT_EQ(word_->Shapes().size(), 1u);
  // The header's page position: 72 + 6 per character in, 36 for its first line.
  EXPECT_EQ(word_->Shapes()[0], "shape 1 type 1 story 1 at 84,36 size 120,40 text Doc¶  alt part");
  EXPECT_EQ(word_->Hyperlinks(), (std::vector<std::string>{"shape 1 -> https://host/a/b?label=Doc # part"}));
  EXPECT_EQ(Calls("HeaderFooter", 7).size(), 1u);
  EXPECT_TRUE(Calls("Document", 62).empty());
  // In the main text the document's shapes.
  Build("main text¶\n=== header\nhead¶");
  ASSERT_TRUE(word_->Select(0, 0, 0));
  EXPECT_EQ(S(Embed("https://host/x")), "");
  EXPECT_EQ(word_->Shapes()[0], "shape 1 type 1 story 0 at 72,72 size 120,40 text ¶ ");
  EXPECT_TRUE(Calls("Selection", 306).empty());
}

TEST_F(WordShape, TheAddressDecidesLabelTextAndLink) {
  const struct {
    const char* address;
    const char* shape;
    const char* link;
  } cases[] = {
      // A relative reference: the shape, nothing more.
      {"docs/a?label=L#f", "shape 1 type 1 story 0 at 72,72 size 120,40 text ¶ ", nullptr},
      // No authority: no "//" in the rebuilt address.
      {"mailto:someone?label=Mail", "shape 1 type 1 story 0 at 72,72 size 120,40 text Mail¶ ",
       "shape 1 -> mailto:someone?label=Mail"},
      // The name is unescaped before it is compared; a later label wins.
      {"x://h/p?%6Cabel=First&label=Hi%20there", "shape 1 type 1 story 0 at 72,72 size 120,40 text Hi there¶ ",
       "shape 1 -> x://h/p?%6Cabel=First&label=Hi%20there"},
      // The fragment: unescaped as alternative text, as it stands as sub-address.
      {"x://h/p#a%20b", "shape 1 type 1 story 0 at 72,72 size 120,40 text ¶  alt a b", "shape 1 -> x://h/p # a%20b"},
  };
  for (const auto& c : cases) {
    Build("text¶");
    ASSERT_TRUE(word_->Select(0, 0, 0));
    EXPECT_EQ(S(Embed(c.address)), "") << c.address;
    ASSERT_EQ(word_->Shapes().size(), 1u) << c.address;
    EXPECT_EQ(word_->Shapes()[0], c.shape) << c.address;
    EXPECT_EQ(word_->Hyperlinks(), c.link == nullptr ? std::vector<std::string>() : std::vector<std::string>{c.link})
        << c.address;
  }
}

TEST_F(WordShape, TheErrorTextIsThatOfFindingAndAddingTheShape) {
  Build("text¶");
  word_->Fail("Shapes", 17, E_FAIL, u"No room for shapes.");
  EXPECT_EQ(S(Embed("x://h/p")), "Stand-in: No room for shapes");
  EXPECT_TRUE(word_->Shapes().empty());
  // A failing label leaves the error text alone.
  Build("text¶");
  word_->FailPuts("Range", 0, E_FAIL, u"Read-only frame.");
  EXPECT_EQ(S(Embed("x://h/p?label=L")), "");
  EXPECT_EQ(word_->Shapes().size(), 1u);
  // Nothing without a selection.
  AnsiStr error("kept");
  QivTP::WORD_EmbedShape(error, Document(), nullptr, AnsiStr("x://h"), 1, 1, 1);
  EXPECT_EQ(S(error), "kept");
}

}  // namespace
