// Content-control records over the stand-in's range simulator: identity and tag, the links to
// enclosing controls (through a shape's anchor too), add and remove events, the module predicates and
// assignment.
#include "clients/office/modules/contentcontrol.h"

#include <gtest/gtest.h>

#include "clients/office/modules/modulestesting.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using modtest::ModLines;
using modtest::ModS;
using modtest::ModTraced;
using OxAddIn::WordContentControl;
using OxAddIn::WordContentControls;
using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

using modtest::kHost;

// Joins prefix, host, object, type and state with underscores. For the object QOZ.1.1.1.1, type UO
// and state T, the tag ends in "_QOZ.1.1.1.1_UO_T". The cases below pass T, H, B or a timestamp as
// the state.
AnsiStr CcModuleTag(const std::string& object, const std::string& type, const std::string& state) {
  return AnsiStr((std::string(QivTP::kModuleTagPrefix) + "_" + kHost + "_" + object + "_" + type + "_" + state).c_str());
}

class ContentControlRecord : public modtest::ModTest {
 protected:
  // The held references go first, so none taken by a test outlives the base fixture's teardown.
  void TearDown() override {
    Release();
    ModTest::TearDown();
  }
  // Tests that loop over cases call this before the next picture is drawn. Emptying the list makes
  // the second call from TearDown harmless.
  void Release() {
    for (IDispatch* d : held_) d->Release();
    held_.clear();
  }
  // Takes over the reference the caller received and adds none of its own, so an object is to be
  // kept once for each reference obtained. Null passes through for the caller to check.
  IDispatch* Keep(IDispatch* d) {
    if (d != nullptr) held_.push_back(d);
    return d;
  }
  // The n-th control (from 1) of a story's whole text.
  IDispatch* Control(unsigned story, long end, long n) {
    // The range must reach far enough to contain the wanted control, because n counts within the
    // controls of this range.
    IDispatch* range = Keep(word_->Range(story, 0, end));
    IDispatch* controls = nullptr;
    Invocation(range, 424, "ContentControls", 0, false, LOCALE_USER_DEFAULT).Get(&controls);
    Keep(controls);
    IDispatch* item = nullptr;
    Invocation(controls, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, n).Call().Res(&item);
    return Keep(item);
  }
  static void SetTag(IDispatch* control, const AnsiStr& tag) {
    Invocation(control, 27, "Tag", 1, false, LOCALE_USER_DEFAULT).Put(tag);
  }
  // A record for each control given, tagged as given (an empty tag leaves a plain control).
  WordContentControls Records(const std::vector<std::pair<IDispatch*, AnsiStr>>& controls, IDispatch* shape = nullptr,
                              size_t inShape = 99) {
    WordContentControls records(controls.size());
    for (size_t n = 0; n < controls.size(); ++n) {
      // The tag has to be written before Initialize, which reads it from the control into the
      // record. A tag set afterwards would not show in the record.
      if (controls[n].second.GetLen() != 0) SetTag(controls[n].first, controls[n].second);
      // Only the record at inShape gets the shape. The default of 99 lies beyond these short
      // lists, so then no record has one.
      records[n].Initialize(AnsiStr(kHost), controls[n].first, n == inShape ? shape : nullptr);
    }
    return records;
  }
  std::vector<IDispatch*> held_;
};

TEST_F(ContentControlRecord, ReadsIdAndTagAndLinksToTheNearestControlInTheList) {
  // outer [ middle [ inner [x] ] ], and a control of its own beside them.
  Picture("[a[b[x]]]¶[c]¶");
  // Controls count in the order they open: outer 1, middle 2, inner 3, and the separate one 4.
  // With one position for each bracket, letter and mark, the last bracket stands at 12, so an end
  // of 13 takes in all four.
  IDispatch* outer = Control(0, 13, 1);
  IDispatch* middle = Control(0, 13, 2);
  IDispatch* inner = Control(0, 13, 3);
  IDispatch* alone = Control(0, 13, 4);
  // Finding the fourth control shows that the picture was read as intended, and without it the
  // rest of the test would mean nothing.
  ASSERT_NE(alone, nullptr);
  // The middle control is not in the list.
  WordContentControls records = Records({{outer, CcModuleTag("QOZ.1.1.1.1", "UO", "T")},
                                         {inner, CcModuleTag("QOZ.1.1.1.2", "UO", "T")},
                                         {alone, AnsiStr("plain")}});
  SetTag(middle, AnsiStr("middle"));
  EXPECT_TRUE(records[0].IsModule());
  EXPECT_TRUE(records[1].IsModule());
  EXPECT_FALSE(records[2].IsModule());
  EXPECT_NE(ModS(records[0].id), "");
  EXPECT_NE(ModS(records[0].id), ModS(records[1].id));
  EXPECT_EQ(WordContentControl::IndexOf(inner, records), 1);
  // The middle control exists in the document, but it has no record, so the lookup must miss
  // rather than settle for a neighbour.
  EXPECT_EQ(WordContentControl::IndexOf(middle, records), -1);

  // Cleared here so that the check for a missing trace sees only the two LinkParent calls that
  // find no parent.
  ModLines().clear();
  EXPECT_FALSE(records[0].LinkParent(records));
  EXPECT_EQ(records[0].parent, -1);
  EXPECT_FALSE(records[2].LinkParent(records));
  EXPECT_FALSE(ModTraced("unknown children"));
  // The direct parent of the inner control is the middle one, which has no record. The search
  // climbs on to the outer control, index 0, and the trace names that record as the one with
  // unknown children.
  EXPECT_TRUE(records[1].LinkParent(records));
  EXPECT_EQ(records[1].parent, 0);
  EXPECT_TRUE(ModTraced("| OX |    modules|Content Control with unknown children?|" + ModS(records[0].Describe(true)) + "|"));
  EXPECT_EQ(ModS(records[0].Describe(false)), ModS(CcModuleTag("QOZ.1.1.1.1", "UO", "T")));

  EXPECT_TRUE(records[1].LinkTop(records));
  EXPECT_EQ(records[1].module, 0);
  // Nothing is marked yet, so there is no marked module to link to. Once the outer record is
  // marked, the same call finds index 0.
  EXPECT_FALSE(records[1].LinkNesting(records));
  records[0].marked = true;
  EXPECT_TRUE(records[1].LinkNesting(records));
  EXPECT_EQ(records[1].markedModule, 0);
  EXPECT_TRUE(records[1].HoldsObject(AnsiStr("QOZ.1.1.1.2")));
  EXPECT_FALSE(records[2].HoldsObject(AnsiStr("")));
  EXPECT_TRUE(records[1].IsInsideObject(records, AnsiStr("QOZ.1.1.1.1")));
  // A module does not count as being inside its own object. Only the modules enclosing it are
  // compared, hence true for the outer address and false for its own.
  EXPECT_FALSE(records[1].IsInsideObject(records, AnsiStr("QOZ.1.1.1.2")));
}

TEST_F(ContentControlRecord, AControlInATextFrameIsTheChildOfTheControlHoldingTheShapesAnchor) {
  Picture("[a¶b¶]¶c¶");
  std::string error;
  // The shape stands in the second paragraph of the control.
  ASSERT_EQ(word_->AddShape(0, 3, 1, 0, "[f]¶", error), 1) << error;
  // The holder is in story 0 and the framed control in story 1, the text of the shape. The anchor
  // at position 3 is the letter b, between the holder's brackets at 0 and 5.
  IDispatch* holder = Control(0, 9, 1);
  IDispatch* framed = Control(1, 4, 1);
  IDispatch* shapes = nullptr;
  Invocation(doc_, 62, "Shapes", 0, false, LOCALE_USER_DEFAULT).Get(&shapes);
  Keep(shapes);
  IDispatch* shape = nullptr;
  Invocation(shapes, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, 1L).Call().Res(&shape);
  Keep(shape);
  ASSERT_NE(shape, nullptr);
  WordContentControls records = Records({{holder, CcModuleTag("QOZ.1.1.1.1", "UO", "T")}, {framed, AnsiStr("x")}}, shape, 1);
  // No control encloses the framed one within its own story, so the parent can only come from the
  // place where the shape is anchored.
  EXPECT_TRUE(records[1].LinkParent(records));
  EXPECT_EQ(records[1].parent, 0);
  // Without its shape the same control has no parent.
  WordContentControl bare;
  bare.Initialize(AnsiStr(kHost), framed, nullptr);
  EXPECT_FALSE(bare.LinkParent(records));
  EXPECT_EQ(bare.parent, -1);
}

// One event together with the record's state before and after it. Each step sets its own starting
// state, so the steps do not depend on one another.
struct EventStep {
  const char* what;
  bool added;
  bool undoRedo;
  uint32_t countBefore;
  bool removedBefore;
  uint32_t countAfter;
  bool removedAfter;
  const char* trace;  // null: no module line
};

// IsChanged claims every event that carries the record's id, even one that does not fit the flag.
// A fitting add lowers the count by one, as from 3 to 2. At count 0 it stays 0, where an unsigned
// decrement would wrap round to the largest value.
TEST_F(ContentControlRecord, AddAndRemoveEventsMoveTheFlagAndTheCount) {
  Picture("[a]¶");
  WordContentControls records = Records({{Control(0, 4, 1), CcModuleTag("QOZ.1.1.1.1", "UM", "T")}});
  WordContentControl& r = records[0];
  const EventStep steps[] = {
      {"a remove", false, false, 0, false, 1, true, nullptr},
      {"a second remove", false, false, 1, true, 1, true, "|missed re-add|"},
      {"an add after a remove by undo", true, true, 1, true, 0, false, "|un-removed|"},
      {"an add after a remove by paste", true, false, 3, true, 2, false, "|cut+paste?|"},
      {"an add at count 0", true, true, 0, true, 0, false, "|remove count inconsistent|"},
      {"an add without a remove", true, false, 2, false, 2, false, "|missed remove|"},
  };
  for (const EventStep& step : steps) {
    ModLines().clear();
    r.removed = step.removedBefore;
    // A copy, because IsChanged alters the count through its reference parameter.
    uint32_t count = step.countBefore;
    EXPECT_TRUE(r.IsChanged(r.id, step.added, step.undoRedo, count)) << step.what;
    EXPECT_EQ(count, step.countAfter) << step.what;
    EXPECT_EQ(r.removed, step.removedAfter) << step.what;
    if (step.trace == nullptr)
      EXPECT_FALSE(ModTraced("| OX |    modules|")) << step.what;
    else
      EXPECT_TRUE(ModTraced(step.trace)) << step.what;
  }
  // The lines of the last step are still there, since clearing happens only at the start of a
  // step. They show that the trace closes with the id after a semicolon.
  EXPECT_TRUE(ModTraced(";" + ModS(r.id) + "|"));
  ModLines().clear();
  uint32_t count = 5;
  // An event for another id must leave both values alone. The flag is false after the last step,
  // so a remove wrongly claimed here would show.
  EXPECT_FALSE(r.IsChanged(AnsiStr("other"), false, false, count));
  EXPECT_EQ(count, 5u);
  EXPECT_FALSE(r.removed);
}

// The state of the outer module, the type and state of the inner one, and the answers expected for
// the inner one. The client type is given to the record apart from the tag.
struct PredicateCase {
  const char* what;
  const char* outerState;  // null: the inner module has no enclosing module
  const char* innerType;
  const char* innerState;
  const char* clientType;
  bool open, pristine, reachable, editableReachable;
};

// An inner module that is open by itself loses every predicate when the module around it is not
// modified or is hidden. The same inner tag passes as open under an outer module in state T.
TEST_F(ContentControlRecord, ModulePredicatesLookAtEveryEnclosingModule) {
  const PredicateCase cases[] = {
      {"an open module alone", nullptr, "UO", "T", "", true, false, true, true},
      {"a pristine module alone", nullptr, "UO", "2024-01-31T12:00:00Z", "", false, true, true, true},
      {"a read-only module", nullptr, "PO", "T", "", false, false, true, false},
      {"the client's type makes it editable", nullptr, "PO", "T", "UM", true, false, true, true},
      {"a hidden module", nullptr, "UO", "H", "", false, false, true, true},
      {"a broken module", nullptr, "UO", "B", "", false, false, true, true},
      {"under an open module", "T", "UO", "T", "", true, false, true, true},
      {"open under a module not modified", "2024-01-31T12:00:00Z", "UO", "T", "", false, false, false, false},
      {"pristine under a module not modified", "2024-01-31T12:00:00Z", "UO", "2024-01-31T12:00:00Z", "", false, false,
       false, false},
      {"under a hidden module", "H", "UO", "T", "", false, false, false, false},
  };
  for (const PredicateCase& c : cases) {
    Picture("[o[i]]¶");
    IDispatch* outer = Control(0, 7, 1);
    IDispatch* inner = Control(0, 7, 2);
    WordContentControls records =
        Records({{outer, c.outerState != nullptr ? CcModuleTag("QOZ.1.1.1.1", "UO", c.outerState) : AnsiStr("plain")},
                 {inner, CcModuleTag("QOZ.1.1.1.2", c.innerType, c.innerState)}});
    // The type given here can make a module editable whose tag type is not: PO with the client
    // type UM passes as open, while PO without it does not.
    records[1].SetProperties(AnsiStr("Inner"), AnsiStr(c.clientType));
    // LinkTop follows the parent links, so LinkParent comes first. The outer record needs neither
    // call, as nothing encloses it.
    records[1].LinkParent(records);
    records[1].LinkTop(records);
    // With a plain outer control the record still has a parent but no module, which is why -1 is
    // expected here.
    EXPECT_EQ(records[1].module, c.outerState != nullptr ? 0 : -1) << c.what;
    EXPECT_EQ(records[1].IsOpen(records), c.open) << c.what;
    EXPECT_EQ(records[1].IsPristine(records), c.pristine) << c.what;
    EXPECT_EQ(records[1].IsReachable(records), c.reachable) << c.what;
    EXPECT_EQ(records[1].IsEditableReachable(records), c.editableReachable) << c.what;
    Release();
  }
}

// The marked module itself is not judged: it is read-only and broken, yet the first case allows
// both operations. An unmodified module between, or a hidden inner one, rules out touching but not
// dissolving.
TEST_F(ContentControlRecord, DissolvingAndTouchingNeedEditableModulesUpToTheMarkedOne) {
  // marked [ middle [ inner ] ]
  struct Case {
    const char* what;
    const char* middleType;
    const char* middleState;
    const char* innerState;
    bool marked;
    bool dissolvable, touchable;
  };
  const Case cases[] = {
      {"editable and modified all the way", "UO", "T", "T", true, true, true},
      {"no marked module", "UO", "T", "T", false, false, false},
      {"a read-only module between", "PO", "T", "T", true, false, false},
      {"a module between not modified", "UO", "2024-01-31T12:00:00Z", "T", true, true, false},
      {"itself hidden", "UO", "T", "H", true, true, false},
  };
  for (const Case& c : cases) {
    Picture("[m[n[i]]]¶");
    WordContentControls records = Records({{Control(0, 10, 1), CcModuleTag("QOZ.1.1.1.1", "PO", "B")},
                                           {Control(0, 10, 2), CcModuleTag("QOZ.1.1.1.2", c.middleType, c.middleState)},
                                           {Control(0, 10, 3), CcModuleTag("QOZ.1.1.1.3", "UO", c.innerState)}});
    // Marks have to be set before LinkNesting runs, because it looks for enclosing records that
    // carry one.
    records[0].marked = c.marked;
    // All three links of a record can be made in one go because the records run from the outside
    // in. When index 2 is linked, the links of 1 and 0 are already complete.
    for (WordContentControl& r : records) r.LinkParent(records), r.LinkTop(records), r.LinkNesting(records);
    // The nearest module wins, so the inner record points to the middle one at 1 and not to the
    // marked one at 0.
    EXPECT_EQ(records[2].module, 1) << c.what;
    EXPECT_EQ(records[2].IsDissolvable(records), c.dissolvable) << c.what;
    EXPECT_EQ(records[2].IsTouchable(records), c.touchable) << c.what;
    Release();
  }
}

TEST_F(ContentControlRecord, AssignmentTakesReferencesIdAndTagOnly) {
  Picture("[a][b]¶");
  WordContentControls records = Records({{Control(0, 7, 1), CcModuleTag("QOZ.1.1.1.1", "UO", "T")},
                                         {Control(0, 7, 2), CcModuleTag("QOZ.1.1.1.2", "PM", "H")}});
  WordContentControl& source = records[0];
  // Source links are 1 and target links 0, so the expected -1 can come neither from copying nor
  // from leaving the target alone.
  source.parent = source.module = source.markedModule = 1;
  source.marked = source.removed = true;
  source.SetProperties(AnsiStr("Source"), AnsiStr("UM"));
  WordContentControl& target = records[1];
  target.parent = target.module = target.markedModule = 0;
  target.SetProperties(AnsiStr("Target"), AnsiStr("PO"));
  target = source;
  EXPECT_EQ(target.control, source.control);
  EXPECT_EQ(ModS(target.id), ModS(source.id));
  EXPECT_EQ(ModS(target.tag.object), "QOZ.1.1.1.1");
  EXPECT_TRUE(target.tag.modified);
  EXPECT_EQ(target.parent, -1);
  EXPECT_EQ(target.module, -1);
  EXPECT_EQ(target.markedModule, -1);
  // The source has both flags set, so false here proves that the target kept its own.
  EXPECT_FALSE(target.marked);
  EXPECT_FALSE(target.removed);
  EXPECT_EQ(ModS(target.name), "Target");
  EXPECT_EQ(ModS(target.type), "PO");

  // An empty source empties the target.
  const WordContentControl empty;
  target = empty;
  EXPECT_EQ(target.control, nullptr);
  EXPECT_EQ(target.shape, nullptr);
  EXPECT_EQ(ModS(target.id), "");
  EXPECT_FALSE(target.tag.valid);
  EXPECT_EQ(target.parent, -1);
  EXPECT_EQ(target.module, -1);
  EXPECT_EQ(target.markedModule, -1);

  // Storage that grows keeps records whole.
  WordContentControls grown;
  // This goes through the constructors, not assignment: push_back copies the record and reserve
  // moves it to new storage. Links, marks and name therefore survive here, while the assignment
  // above reset or ignored them.
  grown.push_back(source);
  grown.reserve(64);
  EXPECT_EQ(grown[0].parent, 1);
  EXPECT_TRUE(grown[0].marked && grown[0].removed);
  EXPECT_EQ(ModS(grown[0].name), "Source");
  EXPECT_EQ(ModS(grown[0].id), ModS(source.id));
}

}  // namespace
