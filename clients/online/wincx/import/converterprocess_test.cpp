// The mail converter's command lines per verb, with paths and arguments that need quoting, and the
// name of the event its status file answers with.
#include "clients/online/wincx/import/converterprocess.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/shlobj.h"

namespace {

using QivGuiBase::AnsiStr;

std::string SystemFolder() {
  WCHAR buffer[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  EXPECT_GT(length, 0u);
  return AnsiStr(QivGuiBase::WideStr(buffer)).GetStr();
}

TEST(ConverterCommand, EachVerbHasItsGoldenLine) {
  const std::string runner = "\"" + SystemFolder() + "\\rundll32.exe\" \"C:\\PROGRA~1\\Quendrix\\QRNADD~1.DLL\",ConvertMain ";
  struct Case {
    const char* verb;
    std::vector<const char*> arguments;
    const char* tail;
  } cases[] = {
      {"IntoMime", {"C:\\Mail\\a b.msg", "C:\\Out\\a.eml"},
       "IntoMime \"C:\\\\Work\\\\Convert\\\\IntoMime.txt\" \"C:\\\\Mail\\\\a b.msg\" \"C:\\\\Out\\\\a.eml\""},
      {"IntoICS", {"C:\\Mail\\meeting.msg", "C:\\Out\\m.ics"},
       "IntoICS \"C:\\\\Work\\\\Convert\\\\IntoICS.txt\" \"C:\\\\Mail\\\\meeting.msg\" \"C:\\\\Out\\\\m.ics\""},
      {"IntoVCF", {"C:\\Mail\\card.msg", "C:\\Out\\c.vcf"},
       "IntoVCF \"C:\\\\Work\\\\Convert\\\\IntoVCF.txt\" \"C:\\\\Mail\\\\card.msg\" \"C:\\\\Out\\\\c.vcf\""},
      {"SplitMail", {"C:\\Mail\\say \"hi\".msg", "C:\\Out", "6"},
       "SplitMail \"C:\\\\Work\\\\Convert\\\\SplitMail.txt\" \"C:\\\\Mail\\\\say \\\"hi\\\".msg\" \"C:\\\\Out\" \"6\""},
      {"GetInfo", {"C:\\Mail\\a.msg"},
       "GetInfo \"C:\\\\Work\\\\Convert\\\\GetInfo.txt\" \"C:\\\\Mail\\\\a.msg\""},
  };
  for (const Case& c : cases) {
    CX::ConverterProcess process;
    process.addInFile = AnsiStr("C:\\PROGRA~1\\Quendrix\\QRNADD~1.DLL");
    process.verb = AnsiStr(c.verb);
    process.statusFile = AnsiStr((std::string("C:\\Work\\Convert\\") + c.verb + ".txt").c_str());
    for (const char* argument : c.arguments) process.arguments.push_back(AnsiStr(argument));
    EXPECT_EQ(std::string(process.GetCommand().GetStr()), runner + c.tail) << c.verb;
  }
}

TEST(ConverterCommand, TheEventIsNamedAfterTheStatusFileWithoutFolderOrExtension) {
  EXPECT_STREQ(CX::GetConverterProcessConditionName(AnsiStr("C:\\Work\\Convert\\GetInfo(2).txt")).GetStr(),
               "GetInfo(2).convert.zorelcx.quendrix.org");
}

}  // namespace
