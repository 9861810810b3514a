// List and combo boxes over the layer's "listbox" and "combobox": items, selections, the horizontal
// extent of list boxes with a horizontal bar, the notifications the program sends, and the edit part
// of an editable combo box.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/gui/control/control.h"
#include "qiv/gui/gui/control/recorder_test.h"
#include "qiv/gui/gui/graphics/drawtools.h"
#include "qiv/gui/gui/graphics/resource.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Point;
using QivGuiTest::PumpAll;
using QivGuiTest::RecordingWindow;
using QivGuiTest::TypeKey;

constexpr unsigned short kOthersDialog = 301;

class Lists : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplicationInit();
    WNDCLASSEXW known{};
    known.cbSize = sizeof(known);
    // The layer has both classes: a missing one is a fault of the layer, not a reason to skip.
    ASSERT_TRUE(GetClassInfoExW(nullptr, u"listbox", &known)) << "the layer lost its list box class";
    ASSERT_TRUE(GetClassInfoExW(nullptr, u"combobox", &known)) << "the layer lost its combo box class";
    top_ = std::make_unique<RecordingWindow>();
  }
  std::unique_ptr<RecordingWindow> top_;
};

std::vector<std::string> Items(const BaseComboBox& box) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < box.GetStringCount(); ++i) out.push_back(box.GetString(static_cast<int>(i)).GetStr());
  return out;
}

TEST_F(Lists, AddingAtMinusOneAppendsWithoutSorting) {
  ListBox list(top_.get(), 1, Point(0, 0), Dimension(100, 100));
  ComboBox combo(top_.get(), 2, Point(0, 0), Dimension(100, 100));
  for (BaseComboBox* box : {static_cast<BaseComboBox*>(&list), static_cast<BaseComboBox*>(&combo)}) {
    ASSERT_NE(box->GetHandle(), nullptr) << box->GetKind();
    EXPECT_EQ(box->AddString(AnsiStr("b")), 0);
    EXPECT_EQ(box->AddString(AnsiStr("a")), 1);
    EXPECT_EQ(box->AddString(AnsiStr("c"), -1), 2);
    EXPECT_EQ(box->AddString(AnsiStr("first"), 0), 0);
    EXPECT_EQ(Items(*box), (std::vector<std::string>{"first", "b", "a", "c"})) << box->GetKind();
    EXPECT_EQ(box->FindString(AnsiStr("a"), true), 2);
    EXPECT_EQ(box->FindString(AnsiStr("fi"), false), 0);
    EXPECT_EQ(box->FindString(AnsiStr("zz"), true), -1);
    EXPECT_EQ(box->GetStringLen(0), 5u);
    // Without a current item, -1 names none.
    EXPECT_EQ(box->GetCurrentIndex(), -1);
    EXPECT_EQ(box->GetString(-1).GetLen(), 0u);
    box->SetCurrentIndex(1);
    EXPECT_STREQ(box->GetString(-1).GetStr(), "b");
    EXPECT_TRUE(box->DeleteString(0));
    EXPECT_FALSE(box->DeleteString(9));
    box->Clear();
    EXPECT_EQ(box->GetStringCount(), 0u);
  }
}

TEST_F(Lists, ReplacingTheSelectedItemKeepsItSelected) {
  ListBox list(top_.get(), 1, Point(0, 0), Dimension(100, 100));
  for (const char* s : {"zero", "one", "two"}) list.AddString(AnsiStr(s));
  list.SetCurrentIndex(1);
  EXPECT_EQ(list.ReplaceString(AnsiStr("ONE"), 1), 1);
  EXPECT_EQ(list.GetCurrentIndex(), 1);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"zero", "ONE", "two"}));
  EXPECT_EQ(list.ReplaceString(AnsiStr("x"), 7), -1);
  EXPECT_EQ(list.SelectString(AnsiStr("tw")), 2);
  EXPECT_EQ(list.GetCurrentIndex(), 2);
}

TEST_F(Lists, SettingTheCurrentItemOfAMultiSelectionBoxSelectsOnlyIt) {
  MultiSelListBox list(top_.get(), 1, Point(0, 0), Dimension(100, 100));
  for (int i = 0; i < 5; ++i) list.AddString(AnsiStr(std::to_string(i).c_str()));
  list.SetSel(0, true);
  list.SetSel(1, true);
  EXPECT_EQ(list.GetSelCount(), 2u);
  EXPECT_EQ(list.GetCurrentIndex(), 1);  // the caret follows a selection
  list.SetCurrentIndex(3);
  EXPECT_EQ(list.GetSelCount(), 1u);
  EXPECT_TRUE(list.GetSel(3));
  EXPECT_FALSE(list.GetSel(0));
  EXPECT_EQ(list.GetCurrentIndex(), 3);
  // Replacing a selected item keeps it selected.
  EXPECT_EQ(list.ReplaceString(AnsiStr("three"), 3), 3);
  EXPECT_TRUE(list.GetSel(3));
  list.SetCurrentIndex(-1);
  EXPECT_EQ(list.GetSelCount(), 0u);
  list.SetSel(2, true);
  list.SetSel(-1, true);  // nothing for a negative index
  EXPECT_EQ(list.GetSelCount(), 1u);
  list.ClearSel();
  EXPECT_EQ(list.GetSelCount(), 0u);
}

TEST_F(Lists, DeletingTheWidestItemShrinksTheExtent) {
  DialogWindow dialog(nullptr, ResID(kOthersDialog));
  ASSERT_NE(dialog.GetHandle(), nullptr);
  ListBox list(&dialog, 111);
  ASSERT_NE(list.GetHandle(), nullptr);
  ASSERT_TRUE(GetWindowLongW(list.GetHandle(), GWL_STYLE) & WS_HSCROLL);
  list.AddString(AnsiStr("i"));
  const LRESULT narrow = SendMessageW(list.GetHandle(), LB_GETHORIZONTALEXTENT, 0, 0);
  list.AddString(AnsiStr("a much, much wider item than the rest"));
  const LRESULT widest = SendMessageW(list.GetHandle(), LB_GETHORIZONTALEXTENT, 0, 0);
  list.AddString(AnsiStr("a medium item"));
  const LRESULT medium = static_cast<LRESULT>(SendMessageW(list.GetHandle(), LB_GETITEMDATA, 2, 0));
  EXPECT_GT(narrow, 2);
  EXPECT_GT(widest, medium);
  EXPECT_EQ(SendMessageW(list.GetHandle(), LB_GETHORIZONTALEXTENT, 0, 0), widest);
  ASSERT_TRUE(list.DeleteString(1));
  EXPECT_EQ(SendMessageW(list.GetHandle(), LB_GETHORIZONTALEXTENT, 0, 0), medium);
  // A list box without the bar keeps no widths.
  ListBox plain(top_.get(), 2, Point(0, 0), Dimension(100, 100));
  plain.AddString(AnsiStr("a much, much wider item than the rest"));
  EXPECT_EQ(SendMessageW(plain.GetHandle(), LB_GETITEMDATA, 0, 0), 0);
}

TEST_F(Lists, SelectAndClickReportAsTheSystemWould) {
  ComboBox combo(top_.get(), 31, Point(0, 0), Dimension(100, 100));
  ListBox list(top_.get(), 32, Point(0, 0), Dimension(100, 100));
  combo.AddString(AnsiStr("x"));
  combo.Select();
  EXPECT_EQ(top_->seen, (std::vector<std::string>{"ListBoxSel 31", "ComboBoxSelEndOk 31"}));
  top_->seen.clear();
  combo.Click();
  list.Select();
  list.Click();
  EXPECT_EQ(top_->seen, (std::vector<std::string>{"ListBoxClk 31", "ListBoxSel 32", "ListBoxClk 32"}));
}

TEST_F(Lists, TheTypeCodesCreateTheirStyles) {
  ComboBox combo(top_.get(), 1, Point(0, 0), Dimension(100, 100));
  EditComboBox edit(top_.get(), 2, Point(0, 0), Dimension(100, 100));
  ListBox list(top_.get(), 3, Point(0, 0), Dimension(100, 100), true);
  MultiSelListBox multi(top_.get(), 4, Point(0, 0), Dimension(100, 100));
  const struct {
    Control* control;
    DWORD style;
  } cases[] = {{&combo, 0x50230043}, {&edit, 0x50230042}, {&list, 0x50231151 | WS_BORDER}, {&multi, 0x50231951}};
  for (const auto& c : cases) {
    ASSERT_NE(c.control->GetHandle(), nullptr) << c.control->GetKind();
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(c.control->GetHandle(), GWL_STYLE)) & c.style, c.style)
        << c.control->GetKind();
  }
  EXPECT_TRUE(list.IsRePaintMode());
  EXPECT_FALSE(combo.IsRePaintMode());
  EXPECT_TRUE(multi.IsKindOf(230));
  EXPECT_TRUE(multi.IsKindOf(210));
  EXPECT_FALSE(edit.IsKindOf(230));
}

TEST_F(Lists, TheEditPartOfAnEditableComboBox) {
  EditComboBox combo(top_.get(), 41, Point(0, 0), Dimension(100, 100));
  ASSERT_NE(combo.GetHandle(), nullptr);
  // Without a window object for the combo box there is no edit part.
  EXPECT_EQ(combo.GetSingleLineEdit(), nullptr);
  CloneWindow comboWindow(combo.GetHandle(), false);
  SingleLineEdit* edit = combo.GetSingleLineEdit();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(combo.GetSingleLineEdit(), edit);
  EXPECT_EQ(::GetParent(edit->GetHandle()), combo.GetHandle());
  combo.SetText(AnsiStr("typed"));
  EXPECT_STREQ(combo.GetText().GetStr(), "typed");
  EXPECT_EQ(combo.GetTextLen(), 5u);
  EXPECT_STREQ(edit->GetText().GetStr(), "typed");
  // Typing in the edit part reaches the parent as the combo box's change, not the edit's.
  top_->Show(true);
  edit->SetFocus();
  PumpAll();
  top_->seen.clear();
  TypeKey('Z');
  PumpAll();
  EXPECT_NE(std::find(top_->seen.begin(), top_->seen.end(), "EditChange 41"), top_->seen.end());
  EXPECT_EQ(std::find(top_->seen.begin(), top_->seen.end(), "EditChange " + std::to_string(edit->GetID())),
            top_->seen.end());
  top_->seen.clear();
  combo.Change();
  combo.Update();
  EXPECT_EQ(top_->seen, (std::vector<std::string>{"EditChange 41", "EditUpdate 41"}));
}

TEST_F(Lists, AFontSetsTheItemHeightOfOwnerDrawnBoxes) {
  ListBox list(top_.get(), 1, Point(0, 0), Dimension(100, 100));
  auto font = std::make_unique<Font>(AnsiStr("Sans"), StdFamilySwiss, Dimension(0, 20), StdWeightNormal, 0u, StdPitchDefault);
  ASSERT_NE(font->GetHandle(), nullptr);
  list.SetFont(font.get());
  HDC context = GetDC(list.GetHandle());
  HGDIOBJ old = SelectObject(context, font->GetHandle());
  TEXTMETRICW metrics{};
  GetTextMetricsW(context, &metrics);
  SelectObject(context, old);
  ReleaseDC(list.GetHandle(), context);
  EXPECT_EQ(SendMessageW(list.GetHandle(), LB_GETITEMHEIGHT, 0, 0), metrics.tmHeight);
}

}  // namespace
