// Display data of COM classes: the picture declarations and the quoting of paths with a comma.
#include "qiv/gui/base/registry/comclassdisp.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::ComClassDisp;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(ComClassDisp, PictureDeclarations) {
  struct Case {
    const char* file;
    int icon;
    int bitmap;
    const char* iconDecl;
    const char* bitmapDecl;
  } cases[] = {
      {"C:\\x\\y.dll", 2, -1, "C:\\x\\y.dll,2", ""},
      {"C:\\x\\y.dll", -101, 0, "C:\\x\\y.dll,-101", "C:\\x\\y.dll,0"},
      {"C:\\a,b\\y.dll", 2, 3, "\"C:\\\\a,b\\\\y.dll\",2", "\"C:\\\\a,b\\\\y.dll\",3"},
      {"C:\\a,\"b\".dll", 1, -1, "\"C:\\\\a,\\\"b\\\".dll\",1", ""},
      {"", 2, 3, "", ""},
  };
  for (const Case& c : cases) {
    const ComClassDisp disp(AnsiStr("Document"), AnsiStr("Zorel"), AnsiStr(c.file), c.icon, c.bitmap);
    EXPECT_EQ(S(disp.GetIconDecl()), c.iconDecl) << c.file;
    EXPECT_EQ(S(disp.GetBitmapDecl()), c.bitmapDecl) << c.file;
    EXPECT_EQ(S(disp.GetName()), "Document");
    EXPECT_EQ(S(disp.GetApplication()), "Zorel");
  }
  const ComClassDisp plain(AnsiStr("Shell"), AnsiStr("s.dll"), 4, -1);
  EXPECT_EQ(S(plain.GetApplication()), "");
  EXPECT_EQ(S(plain.GetIconDecl()), "s.dll,4");
}

}  // namespace
