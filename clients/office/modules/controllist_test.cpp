// The control list over the stand-in's range simulator without an add-in: its id index answers the
// first record that still has the id, binding and clearing hold the document, and the mark forms
// count what they mark.
#include "clients/office/modules/controllist.h"

#include <gtest/gtest.h>

#include "clients/office/modules/modulestesting.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"
#include "qiv/gui/base/system/varobj.h"

namespace {

using modtest::kHost;
using modtest::ModS;
using modtest::ModTraced;
using OxAddIn::ControlList;
using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// Collects the references a test takes from the object model, so the test can hand raw pointers to
// the list and need not release them itself.
class ControlListRecords : public modtest::ModTest {
 protected:
  void TearDown() override {
    // The list is emptied while the controls appended to it are still held; the base class goes
    // last, after the references are released.
    list_.Clear();
    for (IDispatch* d : held_) d->Release();
    held_.clear();
    ModTest::TearDown();
  }
  // Takes over the reference and hands the same pointer back, so a call can be wrapped in place;
  // null is passed on without being stored.
  IDispatch* Keep(IDispatch* d) {
    if (d != nullptr) held_.push_back(d);
    return d;
  }
  // The nth control, counted from 1, between position 0 and end. A bracket of the picture takes
  // one position like a letter, so in [a]¶[b]¶[c]¶ position 11 is just behind the third control.
  IDispatch* Control(long end, long n) {
    IDispatch* range = Keep(word_->Range(0, 0, end));
    IDispatch* controls = nullptr;
    Invocation(range, 424, "ContentControls", 0, false, LOCALE_USER_DEFAULT).Get(&controls);
    Keep(controls);
    IDispatch* item = nullptr;
    Invocation(controls, 0, "Item", 1, false, LOCALE_USER_DEFAULT).Arg(1, n).Call().Res(&item);
    return Keep(item);
  }
  static void SetTag(IDispatch* control, const std::string& object) {
    const std::string tag = std::string(QivTP::kModuleTagPrefix) + "_" + kHost + "_" + object + "_UO_T";
    Invocation(control, 27, "Tag", 1, false, LOCALE_USER_DEFAULT).Put(AnsiStr(tag.c_str()));
  }
  ControlList list_;
  std::vector<IDispatch*> held_;
};

TEST_F(ControlListRecords, TheIdIndexAnswersOnlyARecordThatStillHasTheId) {
  Picture("[a]¶[b]¶[c]¶");
  IDispatch* a = Control(11, 1);
  IDispatch* b = Control(11, 2);
  IDispatch* c = Control(11, 3);
  for (IDispatch* control : {a, b, c}) SetTag(control, "QOZ.1.1.1.1");
  ASSERT_TRUE(list_.Initialize(QivGuiBase::UriReference(AnsiStr("https://docs.example.com/")), doc_));
  EXPECT_TRUE(ModTraced(std::string("|") + kHost + "|"));
  const AnsiStr idA = list_.Append(a, nullptr);
  const AnsiStr idB = list_.Append(b, nullptr);
  list_.Append(c, nullptr);
  list_.Link();
  EXPECT_EQ(list_.moduleCount, 3);
  // The answer is an index into records and counts from 0, so the second control appended is 1.
  EXPECT_EQ(list_.FirstIndexOf(idB), 1);
  EXPECT_EQ(list_.MarkControl(b), 1);
  EXPECT_EQ(list_.MarkControl(b), 1);
  EXPECT_EQ(list_.markedCount, 2) << "marking a control counts each time";
  list_.MarkId(idB);
  EXPECT_EQ(list_.markedCount, 2) << "marking an id counts only a new mark";
  // A record that lost its control no longer answers its old id.
  list_.records[0].Drop();
  EXPECT_EQ(list_.FirstIndexOf(idA), -1);
  EXPECT_EQ(list_.MarkControl(a), -1);
  list_.ClearMarks();
  // The three tags name the same object, but only two records still have a control, and the marks
  // were cleared just before.
  list_.MarkObject(AnsiStr("QOZ.1.1.1.1"));
  EXPECT_EQ(list_.markedCount, 2) << "the dropped record holds no object";
  list_.Reset();
  EXPECT_TRUE(list_.IsBound()) << "a reset keeps the document";
  EXPECT_EQ(list_.FirstIndexOf(idB), -1);
  list_.Clear();
  EXPECT_FALSE(list_.IsBound());
  EXPECT_FALSE(list_.Initialize(QivGuiBase::UriReference(AnsiStr("https://docs.example.com/")), nullptr));
}

}  // namespace
