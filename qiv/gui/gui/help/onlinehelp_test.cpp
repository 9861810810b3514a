// Online help against the layer's help viewers: the help file's name, the context stack, the search
// for help files (registered folders, never the current directory) and what each request asks the
// viewer of its format.
#include "qiv/gui/gui/help/onlinehelp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"

namespace QivGuiGui {
namespace {

using QivGuiBase::AnsiStr;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Help files in a folder of their own, registered under the keys of both formats; the viewers are
// closed at the end. The keys are the machine's: every test process has a registry of its own
// (earlyplaces.h), so that tests running at once never find each other's folders there.
class Help : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("qivhelp-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    for (const char* name : {"manual.hlp", "guide.chm"}) std::ofstream(folder_ / name) << "help";
    Register(u"SOFTWARE\\Microsoft\\Windows\\Help", u"manual.hlp");
    Register(u"SOFTWARE\\Microsoft\\Windows\\HTML Help", u"guide.chm");
    OnlineHelp::Reset();
  }
  void TearDown() override {
    OnlineHelp::Hide();
    std::filesystem::remove_all(folder_);
  }
  void Register(const char16_t* key, const char16_t* name) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    const std::u16string value = U16(folder_.string());
    RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(opened);
  }
  // The last request of the viewer of the class; false when there is none.
  static bool Last(const char16_t* viewerClass, QivPlat::HelpRequest& request) {
    HWND viewer = Viewer(viewerClass);
    return viewer != nullptr && QivPlat::HelpViewerRecord(viewer, request);
  }
  // This process's viewer of the class.
  static HWND Viewer(const char16_t* viewerClass) {
    for (HWND w = FindWindowExW(nullptr, nullptr, viewerClass, nullptr); w != nullptr;
         w = FindWindowExW(nullptr, w, viewerClass, nullptr)) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      if (pid == static_cast<DWORD>(getpid())) return w;
    }
    return nullptr;
  }
  std::filesystem::path folder_;
};

TEST_F(Help, TheHelpFileTakesTheWinHelpExtension) {
  OnlineHelp::SetFile(AnsiStr("x.chm"));
  EXPECT_STREQ(OnlineHelp::GetFile().GetStr(), "x.hlp");
  OnlineHelp::SetFile(AnsiStr("docs.v2\\book"));
  EXPECT_STREQ(OnlineHelp::GetFile().GetStr(), "docs.v2\\book.hlp");
  OnlineHelp::SetFile();
  EXPECT_STREQ(OnlineHelp::GetFile().GetStr(), "GUI_HELP_TEST.hlp");
  // Each thread has its own file.
  std::string seen;
  std::thread([&] { seen = OnlineHelp::GetFile().GetStr(); OnlineHelp::SetFile(AnsiStr("other")); }).join();
  EXPECT_EQ(seen, "GUI_HELP_TEST.hlp");
  EXPECT_STREQ(OnlineHelp::GetFile().GetStr(), "GUI_HELP_TEST.hlp");
}

TEST_F(Help, FilesAreFoundInTheirRegisteredFoldersButNeverInTheCurrentDirectory) {
  const std::string manual = OnlineHelp::FindFile(AnsiStr("manual")).GetName().GetStr();
  EXPECT_NE(manual.find("manual.hlp"), std::string::npos) << manual;
  // Registered only under the HTML Help key, and found by its bare name.
  const std::string guide = OnlineHelp::FindFile(AnsiStr("C:\\elsewhere\\guide.chm")).GetName().GetStr();
  EXPECT_NE(guide.find("guide.chm"), std::string::npos) << guide;
  EXPECT_FALSE(OnlineHelp::FindFile(AnsiStr("")).IsValid());
  EXPECT_EQ(OnlineHelp::IsAvailable(AnsiStr("manual"), 42), OnlineHelp::IsAvailable(AnsiStr("manual")));
  // A help file planted in the current directory is not taken, though PATH names "." and an empty
  // entry.
  const std::filesystem::path here = folder_ / "here";
  std::filesystem::create_directories(here);
  std::ofstream(here / "planted.hlp") << "help";
  const std::filesystem::path before = std::filesystem::current_path();
  const char* oldPath = std::getenv("PATH");
  const std::string savedPath = oldPath != nullptr ? oldPath : "";
  std::filesystem::current_path(here);
  setenv("PATH", (".::" + savedPath).c_str(), 1);
  const bool found = OnlineHelp::FindFile(AnsiStr("planted")).IsValid();
  const bool shown = OnlineHelp::Show(AnsiStr("planted.hlp"), Contents);
  setenv("PATH", savedPath.c_str(), 1);
  std::filesystem::current_path(before);
  EXPECT_FALSE(found);
  EXPECT_FALSE(shown);
  EXPECT_EQ(Viewer(u"MS_WINHELP"), nullptr);
}

TEST_F(Help, TheContextShownIsTheLastStoredOfFifteen) {
  QivPlat::HelpRequest r;
  ASSERT_TRUE(OnlineHelp::Show(AnsiStr("manual.hlp"), Context));
  ASSERT_TRUE(Last(u"MS_WINHELP", r));
  EXPECT_EQ(r.command, HELP_FINDER);  // an empty stack: the finder
  for (DWORD i = 1; i <= 16; ++i) OnlineHelp::Push(100 + i);
  ASSERT_TRUE(OnlineHelp::Show(AnsiStr("manual.hlp"), Context));
  ASSERT_TRUE(Last(u"MS_WINHELP", r));
  EXPECT_EQ(r.command, HELP_CONTEXT);
  EXPECT_EQ(r.data, 115u);
  for (int i = 0; i < 16; ++i) OnlineHelp::Pop();
  ASSERT_TRUE(OnlineHelp::Show(AnsiStr("manual.hlp"), Context));
  ASSERT_TRUE(Last(u"MS_WINHELP", r));
  EXPECT_EQ(r.command, HELP_FINDER);
  OnlineHelp::Pop();  // below empty stays empty
  OnlineHelp::Push(7);
  ASSERT_TRUE(OnlineHelp::Show(AnsiStr("manual.hlp"), Context));
  ASSERT_TRUE(Last(u"MS_WINHELP", r));
  EXPECT_EQ(r.data, 7u);
  // The request's file is the full path found.
  EXPECT_NE(r.file.find(u"manual.hlp"), std::u16string::npos);
  EXPECT_NE(r.file.find(u"qivhelp-"), std::u16string::npos);
}

TEST_F(Help, EachTypeAsksEachFormatForItsCommand) {
  struct Case {
    const char* file;
    HelpType type;
    bool shown;
    const char16_t* viewer;
    UINT command;
  } cases[] = {
      {"manual.hlp", Index, true, u"MS_WINHELP", HELP_INDEX},
      {"manual.hlp", Contents, true, u"MS_WINHELP", HELP_FINDER},
      {"manual.hlp", HelpOnHelp, true, u"MS_WINHELP", HELP_HELPONHELP},
      {"guide.chm", Context, true, u"HH Parent", HH_DISPLAY_TOPIC},
      {"guide.chm", Index, true, u"HH Parent", HH_DISPLAY_INDEX},
      {"guide.chm", Contents, true, u"HH Parent", HH_DISPLAY_TOPIC},
      {"guide.chm", static_cast<HelpType>(9), true, u"HH Parent", HH_DISPLAY_TOPIC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnlineHelp::Show(AnsiStr(c.file), c.type), c.shown) << c.file << " " << c.type;
    QivPlat::HelpRequest r;
    ASSERT_TRUE(Last(c.viewer, r)) << c.file;
    EXPECT_EQ(r.command, c.command) << c.file << " " << c.type;
  }
  OnlineHelp::Hide();
  EXPECT_FALSE(OnlineHelp::Show(AnsiStr("guide.chm"), HelpOnHelp));
  EXPECT_EQ(Viewer(u"HH Parent"), nullptr);
  EXPECT_FALSE(OnlineHelp::Show(AnsiStr("missing.chm"), Contents));
}

TEST_F(Help, KeysContextsAndWindowTypesReachTheViewer) {
  QivPlat::HelpRequest r;
  ASSERT_TRUE(OnlineHelp::ShowKey(AnsiStr("manual.hlp"), AnsiStr("Fenster"), false));
  ASSERT_TRUE(Last(u"MS_WINHELP", r));
  EXPECT_EQ(r.command, HELP_PARTIALKEY);
  EXPECT_EQ(r.key, u"Fenster");
  ASSERT_TRUE(OnlineHelp::ShowKey(AnsiStr("guide.chm"), AnsiStr("Ordner"), true));
  ASSERT_TRUE(Last(u"HH Parent", r));
  EXPECT_EQ(r.command, HH_KEYWORD_LOOKUP);
  EXPECT_EQ(r.key, u"Ordner");
  ASSERT_TRUE(OnlineHelp::ShowContext(AnsiStr("guide.chm"), 42));
  ASSERT_TRUE(Last(u"HH Parent", r));
  EXPECT_EQ(r.command, HH_HELP_CONTEXT);
  EXPECT_EQ(r.data, 42u);
  EXPECT_TRUE(OnlineHelp::Show(AnsiStr("Handbuch"), AnsiStr("main"), AnsiStr("book.hhc"), AnsiStr("book.hhk")));
  ASSERT_TRUE(Last(u"HH Parent", r));
  EXPECT_EQ(r.file, u">main");
  EXPECT_EQ(r.caption, u"Handbuch");
  EXPECT_EQ(r.contents, u"book.hhc");
  EXPECT_EQ(r.index, u"book.hhk");
  EXPECT_TRUE(OnlineHelp::Hide());
  EXPECT_EQ(Viewer(u"HH Parent"), nullptr);
  EXPECT_EQ(Viewer(u"MS_WINHELP"), nullptr);
}

TEST_F(Help, WithoutHtmlHelpOnlyWinHelpFilesAreShown) {
  // A process of its own would be needed to hide the library before the first use; a thread's state
  // loads it on its first HTML Help request, so a new thread with the library hidden sees none.
  bool html = true, winHelp = false;
  std::thread([&] {
    setenv("QIVPLAT_HIDDEN_MODULES", "hhctrl.ocx", 1);
    html = OnlineHelp::Show(AnsiStr("guide.chm"), Contents);
    unsetenv("QIVPLAT_HIDDEN_MODULES");
    winHelp = OnlineHelp::Show(AnsiStr("manual.hlp"), Contents);
    OnlineHelp::Hide();
  }).join();
  EXPECT_FALSE(html);
  EXPECT_TRUE(winHelp);
}

}  // namespace
}  // namespace QivGuiGui
