// Command lines: splitting a text, the option and argument lookups, joining, sharing between copies,
// and the command line of a real child process.
#include "qiv/gui/base/system/cmdline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

std::vector<std::string> ArgsOf(const CmdLine& line) {
  std::vector<std::string> args;
  for (int i = 0; i < line.GetArgCount(); ++i) args.emplace_back(line.GetArg(i).GetStr());
  return args;
}

TEST(CmdLineParse, QuotesGroupAndBackslashesStay) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {R"(prog "a b" c)", {"prog", "a b", "c"}},
      {R"(prog 'x y')", {"prog", "x y"}},
      {R"(prog -path="C:\Program Files\x")", {"prog", R"(-path="C:\Program Files\x")"}},
      {R"(prog "a \"b\"")", {"prog", R"(a \"b\")"}},
      {R"(prog "" x)", {"prog", "x"}},
      {R"(prog '' x)", {"prog", "x"}},
      {"  prog \t a\t\tb  \n", {"prog", "a", "b"}},
      {R"(prog a"b c"d)", {"prog", R"(a"b c"d)"}},
      {R"(prog 'a "b" c')", {"prog", R"(a "b" c)"}},
      {R"(prog "a'b")", {"prog", "a'b"}},
      // An escaped quote opens nothing, so white space still separates.
      {R"(prog \"a b\")", {"prog", R"(\"a)", R"(b\")"}},
      // Two backslashes escape each other and leave the quote free to close.
      {R"(prog "a\\" b)", {"prog", R"(a\\)", "b"}},
      // An apostrophe inside a word opens a stretch that runs to the end.
      {"prog it's fine", {"prog", "it's fine"}},
      {R"(prog "unclosed a b)", {"prog", R"("unclosed a b)"}},
      {R"(prog ")", {"prog", R"(")"}},
      {R"(prog "a"b)", {"prog", R"("a"b)"}},
      {"\xC3\xA4rger -n=\xE2\x82\xAC", {"\xC3\xA4rger", "-n=\xE2\x82\xAC"}},
  };
  for (const Case& c : cases) {
    const CmdLine line{AnsiStr(c.text)};
    EXPECT_EQ(ArgsOf(line), c.args) << c.text;
    EXPECT_TRUE(static_cast<bool>(line)) << c.text;
  }
}

TEST(CmdLineParse, NothingToSplitGivesAnEmptyLine) {
  for (const char* text : {"", "   ", " \t\r\n ", "\"\"", "'' \"\""}) {
    const CmdLine line{AnsiStr(text)};
    EXPECT_EQ(line.GetArgCount(), 0) << text;
    EXPECT_FALSE(static_cast<bool>(line)) << text;
    EXPECT_STREQ(line.GetArg(0).GetStr(), "") << text;
    EXPECT_EQ(line.FindOpt(AnsiStr("x")), -1) << text;
    EXPECT_STREQ(line.FindOpt(AnsiStr("x"), AnsiStr("def")).GetStr(), "def") << text;
    EXPECT_STREQ(line.GetCommandLineA().GetStr(), "") << text;
  }
}

TEST(CmdLineOption, ValueLookupTakesTheNameAsPrefix) {
  struct Case {
    const char* text;
    const char* name;
    bool ignoreCase;
    unsigned n;
    const char* value;  // "DEF" is the default given
  };
  const Case cases[] = {
      {"prog -url X", "url", false, 0, "X"},
      {"prog -url:X", "url", false, 0, "X"},
      {"prog -url=X", "url", false, 0, "X"},
      {"prog /url=X", "url", false, 0, "X"},
      {"prog -url:a=b", "url", false, 0, "a=b"},
      {"prog -url= next", "url", false, 0, ""},
      {"prog -url", "url", false, 0, "DEF"},
      {"prog -ur X", "url", false, 0, "DEF"},
      {"prog url X", "url", false, 0, "DEF"},
      {"-url:X", "url", false, 0, "DEF"},  // argument 0 is the program
      {"prog -USER:u1", "user", true, 0, "u1"},
      {"prog -USER:u1", "user", false, 0, "DEF"},
      {"prog -user -x", "user", false, 0, "DEF"},
      {"prog -user u1", "u", false, 0, "ser"},
      {"prog -a -b", "a", false, 0, "DEF"},
      {"prog -a /b", "a", false, 0, "/b"},
      {R"(prog -path="C:\Program Files\x")", "path", false, 0, R"("C:\Program Files\x")"},
      {"prog -v:1 -x -v:2", "v", false, 0, "1"},
      {"prog -v:1 -x -v:2", "v", false, 1, "2"},
      {"prog -v:1 -x -v:2", "v", false, 2, "DEF"},
      {"prog -V:1 -v:2", "v", true, 1, "2"},
  };
  for (const Case& c : cases) {
    const CmdLine line{AnsiStr(c.text)};
    const AnsiStr name(c.name);
    const AnsiStr def("DEF");
    EXPECT_STREQ(line.FindOptEx(name, c.ignoreCase, c.n, def).GetStr(), c.value) << c.text << " / " << c.name;
    if (c.n == 0) {
      EXPECT_STREQ(line.FindOptEx(name, c.ignoreCase, def).GetStr(), c.value) << c.text;
      if (!c.ignoreCase) {
        EXPECT_STREQ(line.FindOpt(name, def).GetStr(), c.value) << c.text;
      }
    }
    if (!c.ignoreCase) {
      EXPECT_STREQ(line.FindOpt(name, c.n, def).GetStr(), c.value) << c.text;
    }
  }
}

TEST(CmdLineOption, IndexLookupsCompareWholeTexts) {
  struct Case {
    const char* text;
    bool option;  // FindOptEx, else FindArgEx
    const char* name;
    bool ignoreCase;
    unsigned n;
    int index;
  };
  const Case cases[] = {
      {"prog -ab", true, "a", false, 0, -1},     {"prog /a", true, "a", false, 0, 1},
      {"prog -A", true, "a", false, 0, -1},      {"prog -A", true, "a", true, 0, 1},
      {"prog -a x -a", true, "a", false, 1, 3},  {"prog -a x -a", true, "a", false, 2, -1},
      {"-a", true, "a", false, 0, -1},           {"prog a", true, "a", false, 0, -1},
      {"x a x", false, "x", false, 0, 2},        {"x a x", false, "x", false, 1, -1},
      {"prog X", false, "x", false, 0, -1},      {"prog X", false, "x", true, 0, 1},
      {"prog -x", false, "x", false, 0, -1},     {"prog", false, "prog", false, 0, -1},
  };
  for (const Case& c : cases) {
    const CmdLine line{AnsiStr(c.text)};
    const AnsiStr name(c.name);
    const int found = c.option ? line.FindOptEx(name, c.ignoreCase, c.n) : line.FindArgEx(name, c.ignoreCase, c.n);
    EXPECT_EQ(found, c.index) << c.text << " / " << c.name;
    if (!c.ignoreCase) {
      EXPECT_EQ(c.option ? line.FindOpt(name, c.n) : line.FindArg(name, c.n), c.index) << c.text;
    }
  }
}

TEST(CmdLineArgs, OutsideTheArgumentsIsEmpty) {
  const CmdLine line{AnsiStr("prog a")};
  ASSERT_EQ(line.GetArgCount(), 2);
  EXPECT_STREQ(line.GetArg(1).GetStr(), "a");
  EXPECT_STREQ(line.GetArg(-1).GetStr(), "");
  EXPECT_STREQ(line.GetArg(2).GetStr(), "");
  EXPECT_STREQ(line.GetArg(1000).GetStr(), "");
}

TEST(CmdLineArgs, AListIsTakenAsItIs) {
  Store<AnsiStr> list;
  list.Append(AnsiStr("\"q\""));
  list.Append(AnsiStr("a b"));
  list.Append(AnsiStr(""));
  list.Append(AnsiStr("-k:v"));
  const CmdLine line(list);
  list.Clear();  // the line keeps copies of its own
  EXPECT_EQ(ArgsOf(line), (std::vector<std::string>{"\"q\"", "a b", "", "-k:v"}));
  EXPECT_STREQ(line.FindOpt(AnsiStr("k"), AnsiStr()).GetStr(), "v");

  const Store<AnsiStr> none;
  const CmdLine empty(none);
  EXPECT_EQ(empty.GetArgCount(), 0);
  EXPECT_FALSE(static_cast<bool>(empty));
}

TEST(CmdLineArgs, CopiesShareAndOutliveEachOther) {
  CmdLine first{AnsiStr("prog -a:1 b")};
  CmdLine second(first);
  first.Clear();
  EXPECT_EQ(first.GetArgCount(), 0);
  EXPECT_EQ(ArgsOf(second), (std::vector<std::string>{"prog", "-a:1", "b"}));

  CmdLine third{AnsiStr("other")};
  third = second;
  second = CmdLine();
  EXPECT_EQ(ArgsOf(third), (std::vector<std::string>{"prog", "-a:1", "b"}));
  const CmdLine& alias = third;
  third = alias;
  EXPECT_STREQ(third.FindOpt(AnsiStr("a"), AnsiStr()).GetStr(), "1");

  CmdLine fresh;
  EXPECT_EQ(fresh.GetArgCount(), 0);
  EXPECT_FALSE(static_cast<bool>(fresh));
  fresh = third;
  fresh.Clear();
  fresh.Clear();
  EXPECT_EQ(third.GetArgCount(), 3);
}

TEST(CmdLineArgs, CopiesMayBeTakenAndDroppedOnSeveralThreads) {
  const CmdLine shared{AnsiStr("prog -x:1 tail")};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 2000; ++i) {
        CmdLine copy(shared);
        CmdLine other;
        other = copy;
        if (other.GetArgCount() != 3) std::abort();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ArgsOf(shared), (std::vector<std::string>{"prog", "-x:1", "tail"}));
}

TEST(CmdLineJoin, QuotesWhatHoldsASpaceOrAQuote) {
  struct Case {
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {{R"(C:\My Dir\x.exe)", "a"}, R"("C:\\My Dir\\x.exe" a)"},
      {{"prog", R"(say "hi")"}, R"(prog "say \"hi\"")"},
      {{"prog", R"(C:\plain)", "-k:v"}, R"(prog C:\plain -k:v)"},
      {{"prog", "\"", " "}, R"(prog "\"" " ")"},
      {{"", "a"}, "a"},
      {{"prog", "", "a"}, "prog  a"},
  };
  for (const Case& c : cases) {
    Store<AnsiStr> list;
    for (const std::string& a : c.args) list.Append(AnsiStr(a.c_str()));
    EXPECT_STREQ(CmdLine(list).GetCommandLineA().GetStr(), c.line) << c.line;
  }
  // Without quotes and backslashes in the arguments the parser gives them back.
  Store<AnsiStr> list;
  for (const char* a : {"prog", "a b", "-t=x y", "it's"}) list.Append(AnsiStr(a));
  const CmdLine again{CmdLine(list).GetCommandLineA()};
  EXPECT_EQ(ArgsOf(again), (std::vector<std::string>{"prog", "a b", "-t=x y", "it's"}));

  // Arguments that begin with continuation bytes keep them when the line is read again.
  const std::vector<std::vector<std::string>> bytes = {
      {"\xFF", "\xA0"}, {"x", "\x80\xBF", "\xC3\xA9"}, {"\xA0 \xA0", "\xA0"}};
  for (const std::vector<std::string>& args : bytes) {
    Store<AnsiStr> items;
    for (const std::string& a : args) items.Append(AnsiStr(a.c_str()));
    EXPECT_EQ(ArgsOf(CmdLine(CmdLine(items).GetCommandLineA())), args);
  }
}

TEST(CmdLineProcess, ArgumentZeroIsTheProgram) {
  const CmdLine& line = GetCmdLine();
  ASSERT_GE(line.GetArgCount(), 1);
  EXPECT_NE(strstr(line.GetArg(0).GetStr(), "base_system_test"), nullptr) << line.GetArg(0).GetStr();
  EXPECT_EQ(&GetCmdLine(), &line);
  const CmdLine split(0, nullptr);
  EXPECT_STREQ(split.GetArg(0).GetStr(), line.GetArg(0).GetStr());
}

// The arguments the parent starts the child with, as the child's argv holds them.
const std::vector<std::string> kChildArgs = {"-url", "http://host/x", "-USER:u1",    "a b",  R"(say "hi")",
                                             R"(C:\dir\)", "",            "-quoted=a b", "-flag"};

TEST(CmdLineProcess, ChildSeesItsArguments) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  // The process line is parsed by the rules above, so the escapes of the platform's quoting stay
  // and the empty argument goes.
  const CmdLine& line = GetCmdLine();
  const std::vector<std::string> parsed = ArgsOf(line);
  ASSERT_EQ(parsed.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(parsed.begin() + 2, parsed.end()),
            (std::vector<std::string>{"-url", "http://host/x", "-USER:u1", "a b", R"(say \"hi\")", R"(C:\dir\)",
                                      "-quoted=a b", "-flag"}));
  EXPECT_STREQ(line.FindOpt(AnsiStr("url"), AnsiStr()).GetStr(), "http://host/x");
  EXPECT_STREQ(line.FindOptEx(AnsiStr("user"), true, AnsiStr()).GetStr(), "u1");
  EXPECT_STREQ(line.FindOpt(AnsiStr("user"), AnsiStr("none")).GetStr(), "none");
  EXPECT_STREQ(line.FindOpt(AnsiStr("flag"), AnsiStr("none")).GetStr(), "none");
  EXPECT_STREQ(line.FindOpt(AnsiStr("quoted"), AnsiStr()).GetStr(), "a b");
  EXPECT_EQ(line.FindOpt(AnsiStr("flag")), 9);
  EXPECT_EQ(line.FindArg(AnsiStr("a b")), 5);

  // The platform's own split gives argv back exactly.
  const CmdLine split(0, nullptr);
  const std::vector<std::string> args = ArgsOf(split);
  ASSERT_EQ(args.size(), kChildArgs.size() + 2);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 2, args.end()), kChildArgs);
}

// Each child gets a private home and runtime directory of its own.
class CmdLineChild : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_cmdline_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!top_.empty()) std::filesystem::remove_all(top_, ignored);
  }
  respawn::Result Run(const std::string& filter, const std::vector<std::string>& args) {
    return respawn::Run(filter, args, {"QIVPLAT_HOME=" + top_ + "/home", "QIVPLAT_RUNTIME=" + top_ + "/runtime"});
  }

  std::string top_;
};

TEST_F(CmdLineChild, ArgumentsReachTheChild) {
  const respawn::Result result = Run("CmdLineProcess.ChildSeesItsArguments", kChildArgs);
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] CmdLineProcess.ChildSeesItsArguments"), 1u) << result.output;
}

}  // namespace
