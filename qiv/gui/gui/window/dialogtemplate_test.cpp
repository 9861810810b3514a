// The copies of dialog templates over fixture templates and the registry's scale and font settings.
#include "qiv/gui/gui/window/dialogtemplate_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/dialogtemplate.h"
#include "qiv/gui/base/registry/registry.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// Low byte first, as the template's fields are stored; Dword and Text build on it.
void Word(std::vector<BYTE>& out, WORD value) {
  out.push_back(static_cast<BYTE>(value));
  out.push_back(static_cast<BYTE>(value >> 8));
}
void Dword(std::vector<BYTE>& out, DWORD value) {
  Word(out, static_cast<WORD>(value));
  Word(out, static_cast<WORD>(value >> 16));
}
void Text(std::vector<BYTE>& out, const std::u16string& text) {
  for (char16_t c : text) Word(out, c);
  Word(out, 0);
}
// Pads with zeros to a multiple of 4. The vector holds nothing but the template, so its size is
// the offset from the template's start.
void Align(std::vector<BYTE>& out) {
  while (out.size() % 4) out.push_back(0);
}

// A template with one button 3 units wide and creation data of 2 (the size word) plus extra bytes.
std::vector<BYTE> Template(bool extended, bool withFont, WORD creationSize) {
  std::vector<BYTE> out;
  const DWORD style = WS_POPUP | (withFont ? DS_SETFONT : 0u);
  if (extended) {
    Word(out, 1);
    Word(out, 0xFFFF);
    Dword(out, 0);
    Dword(out, 0);
    Dword(out, style);
  } else {
    Dword(out, style);
    Dword(out, 0);
  }
  Word(out, 1);
  // Position (10, 20) and size 100 by 50 in dialog units, the numbers that the scale test starts
  // from.
  for (WORD v : {10, 20, 100, 50}) Word(out, v);
  Word(out, 0);
  Word(out, 0);
  Text(out, u"Title");
  if (withFont) {
    Word(out, 10);
    if (extended) {
      Word(out, 700);
      out.push_back(1);
      out.push_back(0);
    }
    Text(out, u"Template Face");
  }
  Align(out);
  if (extended) {
    Dword(out, 0);
    Dword(out, 0);
    Dword(out, WS_VISIBLE | BS_PUSHBUTTON);
  } else {
    Dword(out, WS_VISIBLE | BS_PUSHBUTTON);
    Dword(out, 0);
  }
  for (WORD v : {5, 6, 3, 4}) Word(out, v);
  if (extended) Dword(out, 7);
  else Word(out, 7);
  // An ordinal in place of a class name: 0x80 is the predefined button class.
  Word(out, 0xFFFF);
  Word(out, 0x80);
  Text(out, u"OK");
  Word(out, creationSize);
  // Four bytes follow whatever creationSize says, so a test can see how many of them the copy took
  // as data.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(0xA0 + i));
  return out;
}

// Copies the template and parses the result. The parser gets the whole vector, zero tail included.
// The checks are EXPECT ones because ASSERT cannot be used in a function that returns a value, so
// a failed copy still reaches the caller.
QivPlat::ParsedDialog Copied(const std::vector<BYTE>& resource) {
  std::vector<BYTE> copy;
  EXPECT_TRUE(QivGuiGui::CopyDialogTemplate(resource.data(), resource.size(), copy));
  EXPECT_EQ(copy.size(), resource.size() + 4096);
  QivPlat::ParsedDialog parsed;
  EXPECT_TRUE(QivPlat::ParseDialogTemplate(copy.data(), copy.size(), parsed));
  return parsed;
}

// Registry values outlive a test, so both keys are removed for company and program alike after
// each one; a value left behind would change the scale or font that the next test expects.
class DialogTemplateCopy : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto type : {QivGuiBase::RegistryCompany, QivGuiBase::RegistryApplication}) {
      Registry(type).RemoveKey(AnsiStr("Dialogs"));
      Registry(type).RemoveKey(AnsiStr("Fonts\\DialogFont"));
    }
  }
  const Registry company_{QivGuiBase::RegistryCompany};
  const Registry application_{QivGuiBase::RegistryApplication};
};

// The factors default to 100, which leaves a number as it was: (10 * 100 + 50) / 100 = 10. Weight
// and italic are checked for the extended form alone, as a classic template does not store them.
TEST_F(DialogTemplateCopy, WithoutRegistryValuesTheTemplateStaysAsItIs) {
  for (bool extended : {false, true}) {
    const QivPlat::ParsedDialog parsed = Copied(Template(extended, true, 2));
    EXPECT_EQ(parsed.x, 10);
    EXPECT_EQ(parsed.cy, 50);
    EXPECT_TRUE(parsed.hasFont);
    EXPECT_EQ(parsed.pointSize, 10);
    EXPECT_EQ(parsed.face, u"Template Face");
    if (extended) {
      EXPECT_EQ(parsed.weight, 700);
      EXPECT_TRUE(parsed.italic);
    }
    ASSERT_EQ(parsed.items.size(), 1u);
    EXPECT_EQ(parsed.items[0].cx, 3);
    EXPECT_EQ(parsed.items[0].id, 7u);
    EXPECT_EQ(parsed.items[0].title.text, u"OK");
  }
  // Without a font of its own or the registry's, the copy has none.
  EXPECT_FALSE(Copied(Template(false, false, 0)).hasFont);
}

// One factor is stored as a number and the others as text, which covers both reads of ReadNumber.
// ScaleY has no program value and falls back to the company's, so the button's height becomes (4 *
// 200 + 50) / 100 = 8.
TEST_F(DialogTemplateCopy, TheProgramsScaleWinsOverTheCompanysAndRounds) {
  ASSERT_TRUE(application_.Write(AnsiStr("Dialogs"), AnsiStr("ScaleX"), static_cast<unsigned short>(150), true));
  ASSERT_TRUE(company_.Write(AnsiStr("Dialogs"), AnsiStr("ScaleX"), AnsiStr("120")));
  ASSERT_TRUE(company_.Write(AnsiStr("Dialogs"), AnsiStr("ScaleY"), AnsiStr("200")));
  const QivPlat::ParsedDialog parsed = Copied(Template(false, true, 2));
  EXPECT_EQ(parsed.x, 15);
  EXPECT_EQ(parsed.cx, 150);
  EXPECT_EQ(parsed.y, 40);  // the company's vertical scale, as decimal text
  ASSERT_EQ(parsed.items.size(), 1u);
  EXPECT_EQ(parsed.items[0].cx, 5);  // (3 * 150 + 50) / 100
  EXPECT_EQ(parsed.items[0].cy, 8);
}

TEST_F(DialogTemplateCopy, TheRegistryFontReplacesOrAddsTheTemplatesFont) {
  // This template has no font, so a block of 2 + 26 bytes is inserted after the title, at offset
  // 34, and the button moves from offset 36 to 64. The point size is the copy's default.
  ASSERT_TRUE(company_.Write(AnsiStr("Fonts\\DialogFont"), AnsiStr(), AnsiStr("Company Face")));
  QivPlat::ParsedDialog parsed = Copied(Template(false, false, 0));
  EXPECT_TRUE(parsed.style & DS_SETFONT);
  EXPECT_EQ(parsed.pointSize, 8);
  EXPECT_EQ(parsed.face, u"Company Face");

  // The company's typeface is still set here and loses to the program's. The weight has a company
  // value alone, which replaces the template's 700.
  ASSERT_TRUE(application_.Write(AnsiStr("Fonts\\DialogFont"), AnsiStr(), AnsiStr("Program Face")));
  ASSERT_TRUE(application_.Write(AnsiStr("Fonts\\DialogFont"), AnsiStr("Height"), static_cast<unsigned short>(12), true));
  ASSERT_TRUE(company_.Write(AnsiStr("Fonts\\DialogFont"), AnsiStr("Weight"), AnsiStr("300")));
  parsed = Copied(Template(true, true, 2));
  EXPECT_EQ(parsed.face, u"Program Face");
  EXPECT_EQ(parsed.pointSize, 12);
  EXPECT_EQ(parsed.weight, 300);
  EXPECT_TRUE(parsed.italic);  // the template's own
  ASSERT_EQ(parsed.items.size(), 1u);
  EXPECT_EQ(parsed.items[0].title.text, u"OK");  // the items follow the longer font block
}

TEST_F(DialogTemplateCopy, ALongRegistryTypefaceIsCutToWhatAFontTakes) {
  // The button must still be found behind the cut text: it starts at offset 100 in the copy,
  // against 64 in the template.
  ASSERT_TRUE(company_.Write(AnsiStr("Fonts\\DialogFont"), AnsiStr(), AnsiStr(std::string(3000, 'F').c_str())));
  const QivPlat::ParsedDialog parsed = Copied(Template(false, true, 2));
  EXPECT_EQ(parsed.face, std::u16string(31, u'F'));
  EXPECT_EQ(parsed.items.size(), 1u);
}

TEST_F(DialogTemplateCopy, CreationDataCountsItsSizeWordOnlyInClassicTemplates) {
  // The parsed data includes the size word. A classic 2 is therefore the word alone, while a
  // classic 4 and an extended 2 both bring the first two filler bytes.
  EXPECT_EQ(Copied(Template(false, false, 2)).items[0].data, (std::vector<BYTE>{2, 0}));
  EXPECT_EQ(Copied(Template(false, false, 4)).items[0].data, (std::vector<BYTE>{4, 0, 0xA0, 0xA1}));
  EXPECT_EQ(Copied(Template(true, false, 2)).items[0].data, (std::vector<BYTE>{2, 0, 0xA0, 0xA1}));
  // A template cut short gives no copy.
  std::vector<BYTE> cut = Template(true, false, 2);
  // Takes away the four filler bytes. The size word still asks for 2, so the last read runs past
  // the end and fails.
  cut.resize(cut.size() - 4);
  std::vector<BYTE> copy;
  EXPECT_FALSE(QivGuiGui::CopyDialogTemplate(cut.data(), cut.size(), copy));
}

TEST_F(DialogTemplateCopy, TheCopyMakesTheDialog) {
  // The button's width doubles from 3 to 6 units; its height keeps the factor 100.
  ASSERT_TRUE(application_.Write(AnsiStr("Dialogs"), AnsiStr("ScaleX"), static_cast<unsigned short>(200), true));
  std::vector<BYTE> copy;
  const std::vector<BYTE> resource = Template(false, true, 2);
  ASSERT_TRUE(QivGuiGui::CopyDialogTemplate(resource.data(), resource.size(), copy));
  HWND dialog = CreateDialogIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(copy.data()), nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  RECT expected{10, 12, 16, 16};  // (5, 6) sized (3 * 2, 4) in dialog units
  // Turns dialog units into pixels in place. Widths are compared rather than positions, since
  // GetWindowRect answers in screen coordinates and the mapped rectangle is relative to the
  // dialog.
  MapDialogRect(dialog, &expected);
  RECT placed{};
  GetWindowRect(GetDlgItem(dialog, 7), &placed);
  EXPECT_EQ(placed.right - placed.left, expected.right - expected.left);
  DestroyWindow(dialog);
}

}  // namespace
