// The module requests that change a Word document's module structure, over the stand-in's range
// simulator: removal, touch and dissolving shown as the text pictures they leave, with their undo
// entries, problems and the ribbon's abilities afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/office/operations/modulerequeststesting.h"

namespace {

using modtest::ModS;
using modtest::ModTraced;
using mrtest::kMrWhen;
using mrtest::MrTag;

// Runs removal, touch and dissolve requests against a simulated Word document and compares the
// text picture they leave. In a picture, brackets enclose a control and ¶ ends a paragraph;
// Connect puts the given tags on the controls in document order. Requests name modules by tag, for
// removal optionally with control ids, and answer with an empty string on success or a quoted
// message on failure. Connecting can ask for ribbon invalidations itself, so tests that compare
// them clear the list just before the request.
class ModuleRemoval : public mrtest::ModuleRequests {};

TEST_F(ModuleRemoval, ARemovedModuleTakesItsParagraphWhenAloneAndLeavesTheSentenceWhenInline) {
  // The same tag serves all four cases, so the surrounding text alone decides how much goes. A
  // control that fills its paragraph takes the ¶ with it, while " tail" behind it is enough to
  // keep the paragraph. The inline case leaves both neighbouring spaces, hence "Say  here." with
  // two.
  const std::string tag = MrTag("QOZ.1.1.1.1", "PM", kMrWhen);
  const struct {
    const char* before;
    const char* after;
    const char* trace;
  } cases[] = {
      {"before¶[module]¶after¶", "before¶after¶", "|remove|QOZ.1.1.1.1|content control block range removed|"},
      {"[module]¶after¶", "after¶", "|remove|QOZ.1.1.1.1|content control block range removed|"},
      {"Say [module] here.¶next¶", "Say  here.¶next¶",
       "|remove|QOZ.1.1.1.1|content control removed, plus inline content|"},
      {"before¶[module] tail¶", "before¶ tail¶",
       "|remove|QOZ.1.1.1.1|content control removed, plus inline content|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Connect(c.before, {tag});
    // The module's locks are what a user sees of a read-only module; the removal takes them off.
    PutFlag(Control(1), 2, true);
    PutFlag(Control(1), 3, true);
    later_.invalidations.clear();
    EXPECT_EQ(Remove(tag, "Offer"), "");
    EXPECT_EQ(Main(), c.after);
    EXPECT_TRUE(ModTraced(c.trace));
    // Unlocking and deleting share a single undo entry, so one undo step takes back both.
    EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Remove - Offer"});
    EXPECT_EQ(later_.invalidations, std::vector<std::string>{"module removal"});
    EXPECT_TRUE(addIn_->AbilitiesStale());
    EXPECT_EQ(addIn_->GetControlList().count, 0) << "the list is reloaded";
    EXPECT_FALSE(addIn_->GetControlList().locked);
  }
}

TEST_F(ModuleRemoval, IdsRemoveExactlyThoseInstancesEvenUnderAForeignTag) {
  const std::string foreign = std::string(QivTP::kModuleTagPrefix) + "_other.example.com_QOZ.1.1.1.7_UM_T";
  Connect("[a]¶[b]¶[c]¶[d]¶", {foreign, foreign, foreign, MrTag("QOZ.1.1.1.7", "UM", "T")});
  // Ids have to be read before the removal because Control counts by position: once [a] is gone,
  // number 3 would be [d] instead of [c].
  const std::string first = Id(1), third = Id(3);
  // Without ids the foreign tag names nothing: the request ends before Word is touched.
  EXPECT_EQ(Remove(foreign, "Foreign"), "\"Invalid module tag |" + foreign + "|.\"");
  EXPECT_EQ(Main(), "[a]¶[b]¶[c]¶[d]¶");
  EXPECT_TRUE(word_->UndoEntries().empty());
  // Ids follow the tag, separated by semicolons. They pick [a] and [c]; [b] stays although it
  // carries the same foreign tag, and [d] stays although its object and type match.
  EXPECT_EQ(Remove(foreign + ";" + first + ";" + third, "Foreign"), "");
  EXPECT_EQ(Main(), "[b]¶[d]¶");
  EXPECT_TRUE(addIn_->GetModificationProblems().empty());
}

TEST_F(ModuleRemoval, ARemovalThatFailsIsTheRequestsProblemUntilARunUnderTheSameTitleSucceeds) {
  const std::string tag = MrTag("QOZ.1.1.1.1", "UM", "T");
  Connect("[a]¶[b]¶keep¶", {tag, tag});
  // Member 3 is the lock on a control's contents. Every write to it now fails until ClearFailures,
  // so neither instance can be unlocked, and a removal needs that first.
  word_->FailPuts("ContentControl", 3, E_FAIL, u"The control is busy.");
  const std::string answer = Remove(tag, "Offer");
  EXPECT_NE(answer.find("\"Failed to unprotect text.\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("The control is busy."), std::string::npos) << answer;
  EXPECT_EQ(Main(), "[a]¶[b]¶keep¶") << "an instance that can't be unlocked is skipped";
  ASSERT_EQ(addIn_->GetModificationProblems().size(), 1u) << "two failing instances, one problem";
  // The problem is keyed by the undo title, which is why the later run has to use the title
  // "Offer" again to clear it.
  EXPECT_EQ(ModS(addIn_->GetModificationProblems()[0].key), "Remove - Offer");
  word_->ClearFailures();
  EXPECT_EQ(Remove(tag, "Offer"), "");
  EXPECT_EQ(Main(), "keep¶");
  EXPECT_TRUE(addIn_->GetModificationProblems().empty());
  // The failed run left an undo entry as well, although it changed no text.
  EXPECT_EQ(word_->UndoEntries(), (std::vector<std::string>{"Remove - Offer", "Remove - Offer"}));
}

TEST_F(ModuleRemoval, TheNextRenderAfterARemovalRecomputesTheAbilities) {
  const std::string tag = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  Connect("text¶[a]¶", {tag});
  // Computes the abilities while the module still exists. Without this true starting point, the
  // false values at the end could be mere initial values and would prove nothing about the
  // recomputation.
  addIn_->UpdateModuleAbilities();
  ASSERT_TRUE(addIn_->GetHasModules().present);
  ASSERT_TRUE(addIn_->GetHasModules().touchable);
  EXPECT_EQ(Remove(tag, "Offer"), "");
  EXPECT_TRUE(addIn_->GetHasModules().present) << "nothing is recomputed before the render";
  addIn_->OnRenderUi();
  EXPECT_FALSE(addIn_->AbilitiesStale());
  EXPECT_FALSE(addIn_->GetHasModules().present);
  EXPECT_FALSE(addIn_->GetHasModules().touchable);
}

TEST_F(ModuleRemoval, TouchOpensTheModuleAndTheOpenModulesInsideItWithoutModifyingThem) {
  // outer pristine editable, inside it an open module and a pristine one, each with locked contents.
  const std::string outer = MrTag("QOZ.1.1.1.1", "UO", kMrWhen);
  const std::string open = MrTag("QOZ.1.1.1.2", "UM", "T");
  const std::string pristine = MrTag("QOZ.1.1.1.3", "UM", kMrWhen);
  Connect("[x[o][p]]¶", {outer, open, pristine});
  // Locks the contents of all three controls. The picture shows such a lock as a star after the
  // bracket, so the stars that vanish later tell which modules the touch opened.
  for (long n = 1; n <= 3; ++n) PutFlag(Control(n), 3, true);
  later_.invalidations.clear();
  ASSERT_EQ(Main(), "[*x[*o][*p]]¶");
  EXPECT_EQ(Touch(outer, "Offer"), "");
  IDispatch* touched = Control(1);
  // Touching replaces the time at the end of the tag with "T"; object and type stay the same, so
  // the module can still be found by them.
  EXPECT_EQ(Text(touched, 27), MrTag("QOZ.1.1.1.1", "UO", "T"));
  EXPECT_EQ(Text(touched, 12), "Text Module - Offer, Modified, With Condition");
  EXPECT_FALSE(Flag(touched, 3));
  // The test never set member 2, the lock against deleting the control. Touching opens the
  // contents but must leave the control itself protected.
  EXPECT_TRUE(Flag(touched, 2));
  EXPECT_EQ(Long(touched, 31), 0xB97A00);
  EXPECT_FALSE(Flag(Control(2), 3)) << "the open module inside is writable";
  EXPECT_EQ(Text(Control(2), 27), open) << "and keeps its state";
  EXPECT_TRUE(Flag(Control(3), 3)) << "a pristine module inside stays protected";
  EXPECT_EQ(Text(Control(3), 27), pristine);
  EXPECT_TRUE(ModTraced("| OX |    modules|touch|QOZ.1.1.1.2|content control edit protection removed|"));
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Modify - Offer"});
  EXPECT_EQ(later_.invalidations, std::vector<std::string>{"module touch"});
  EXPECT_TRUE(addIn_->AbilitiesStale());
  EXPECT_EQ(Main(), "[*x[o][*p]]¶") << "the text stays";
}

TEST_F(ModuleRemoval, DissolvingKeepsTheTextDropsHiddenAndBrokenModulesAndTakesEditableOnesInside) {
  const std::string editable = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  const std::string nested = MrTag("QOZ.1.1.1.2", "UM", kMrWhen);
  const std::string readOnly = MrTag("QOZ.1.1.1.3", "PM", kMrWhen);
  const std::string hidden = MrTag("QOZ.1.1.1.4", "UM", "H");
  const std::string broken = MrTag("QOZ.1.1.1.5", "PM", "B");
  const std::string untouched = MrTag("QOZ.1.1.1.6", "UM", kMrWhen);
  // Document order gives the numbers: the editable module is 1, nested 2 and read-only 3 inside
  // it, then hidden 4, broken 5 and untouched 6.
  Connect("Intro¶[a[n][q]z]¶[h]¶[b]¶[u]¶end¶", {editable, nested, readOnly, hidden, broken, untouched});
  later_.invalidations.clear();
  // The editable tag is listed twice on purpose. The repeat must neither fail nor change the text
  // further, though its title still appears a second time in the undo name.
  const std::string specs = "[\"" + editable + "\",\"" + hidden + "\",\"" + broken + "\",\"" + editable + "\"]";
  EXPECT_EQ(Dissolve(specs, "[\"One\",\"Two\",\"Three\",\"One\"]"), "");
  // Module 1 loses its brackets and keeps "a" and "z". The nested one dissolves with it without
  // being listed, while [q] keeps its control because its type is read-only. The hidden and broken
  // modules vanish with their paragraphs, and [u] stays because it was neither listed nor inside a
  // listed module.
  EXPECT_EQ(Main(), "Intro¶an[q]z¶[u]¶end¶");
  EXPECT_TRUE(ModTraced("| OX |    modules|dissolve|QOZ.1.1.1.2|nested content control marked|"));
  EXPECT_TRUE(ModTraced("| OX |    modules|dissolve|QOZ.1.1.1.1|content control removed, kept content|"));
  EXPECT_TRUE(ModTraced("| OX |    modules|dissolve|QOZ.1.1.1.4|content control block range removed|"));
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Dissolve - One, Two, Three, One"});
  EXPECT_EQ(later_.invalidations, std::vector<std::string>{"module dissolve"});
  EXPECT_TRUE(addIn_->AbilitiesStale());
  EXPECT_EQ(addIn_->GetControlList().count, 2) << "reloaded: the read-only module and the untouched one";
}

TEST_F(ModuleRemoval, DissolvingWithTitlesOverNinetyNineCharactersEndsTheUndoNameWithDots) {
  const std::string tag = MrTag("QOZ.1.1.1.1", "UM", kMrWhen);
  Connect("[a]¶", {tag});
  // Three titles of 40 characters joined by ", " make 124, which is over the limit. Two make 82
  // and still fit, so the third is replaced by dots.
  const std::string t(40, 't');
  const std::string specs = "[\"" + tag + "\",\"" + tag + "\",\"" + tag + "\"]";
  EXPECT_EQ(Dissolve(specs, "[\"" + t + "\",\"" + t + "\",\"" + t + "\"]"), "");
  EXPECT_EQ(Main(), "a¶");
  EXPECT_EQ(word_->UndoEntries(), std::vector<std::string>{"Dissolve - " + t + ", " + t + ", ..."});
  // No valid tag at all: nothing happens, not even an undo entry.
  Connect("[a]¶", {tag});
  const std::string foreign = std::string(QivTP::kModuleTagPrefix) + "_other.example.com_QOZ.1.1.1.7_UM_T";
  EXPECT_EQ(Dissolve("[\"" + foreign + "\"]", "[\"x\"]"), "\"Invalid module tag |" + foreign + "|.\"");
  EXPECT_EQ(Main(), "[a]¶");
  // The second Connect began a new document with an empty undo list, so the entry of the earlier
  // dissolve can't show up here.
  EXPECT_TRUE(word_->UndoEntries().empty());
}

}  // namespace
