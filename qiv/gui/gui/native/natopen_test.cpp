// Opening documents through associations: a fixture of classes, FileExts and the product's class
// overrides in a registry of the test's own, with a helper program that records its arguments, the
// policy and parameter refusals with their events, and the association queries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/natassoc.h"
#include "qiv/gui/gui/native/native.h"
#include "qiv/gui/gui/native/nattrack.h"
#include "qiv/gui/gui/native/traced_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::Registry;
using namespace QivGuiGui;
using QivNatTest::KeepLine;
using QivNatTest::CountTraced;
using QivNatTest::LoggedEvents;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);
constexpr const char* kFileExts = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
constexpr const char* kPolicies = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

void Set(const std::string& path, const char* name, const std::string& value) {
  ASSERT_TRUE(QivGuiBase::RegWriteStr(path.c_str(), nullptr, name, value.c_str())) << path;
}

class NatProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivTest::EmptyDirectories({QivTest::Places().disk});
    for (const char* key : {"HKEY_CLASSES_ROOT\\.natp", "HKEY_CLASSES_ROOT\\Nat.Class", "HKEY_CLASSES_ROOT\\Nat.User",
                            "HKEY_CLASSES_ROOT\\Nat.Class.2", "HKEY_CLASSES_ROOT\\Nat.Self", "HKEY_COMPANY\\Classes",
                            kPolicies})
      Registry(key).RemoveKey();
    Registry(kFileExts).Append(".natp").RemoveKey();
    record_ = QivTest::Places().disk + "/record";
    // Every argument on a line of its own, written at once when the program ends.
    const std::string recorder = QivTest::Places().disk + "/recorder.exe";
    std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record_
                            << ".part'\nmv '" << record_ << ".part' '" << record_ << "'\n";
    chmod(recorder.c_str(), 0755);
    QivTest::WriteHostFile(QivTest::Places().disk + "/report.natp", "text");
    QivNatTest::TracedLines().clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Registry(kPolicies).RemoveKey();
    Registry("HKEY_COMPANY\\Classes").RemoveKey();
  }
  // A command of the recorder, D:\recorder.exe, with the rest of the template.
  static std::string Recorder(const std::string& rest) {
    return rest.empty() ? "D:\\recorder.exe" : "D:\\recorder.exe " + rest;
  }

  // Opens through NatProcess and waits for the started recorder; its arguments, or none.
  std::vector<std::string> Open(const AnsiStr& command, const AnsiStr& file, const AnsiStr& verb, NatStatus& status,
                                bool& result) {
    unsigned long pid = 0, started = 0;
    HWND__* window = nullptr;
    NatNotify notify(nullptr);
    HANDLE process = nullptr;
    AnsiStr configId;
    File document;
    status = kNatStarted;
    result = NatProcess(pid, window, notify, command, file, verb, &status, false, &started, &process, configId, document);
    configId_ = configId.GetStr();
    document_ = document.GetName().GetStr();
    std::vector<std::string> lines;
    if (process == nullptr) return lines;
    EXPECT_NE(started, 0u);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(record_);
    return lines;
  }
  std::vector<std::string> Open(const char* verb = "") {
    NatStatus status;
    bool result = false;
    std::vector<std::string> lines = Open("", "D:\\report.natp", verb, status, result);
    EXPECT_TRUE(result);
    return lines;
  }
  std::string record_, configId_, document_;
};

TEST_F(NatProcessTest, TheProgIdOrderDecidesWhichCommandRuns) {
  const std::string classes = "HKEY_CLASSES_ROOT\\";
  Set(classes + ".natp", nullptr, "Nat.Class");
  Set(classes + "Nat.Class\\shell\\open\\command", nullptr, Recorder("class \"%1\""));
  EXPECT_EQ(Open(), (std::vector<std::string>{"class", "D:\\report.natp"}));
  EXPECT_EQ(configId_, "recorder");
  EXPECT_EQ(document_, "D:\\report.natp");

  // The user's choice wins over the class key.
  Set(std::string(kFileExts) + "\\.natp\\UserChoice", "Progid", "Nat.User");
  Set(classes + "Nat.User\\shell\\open\\command", nullptr, Recorder("user \"%1\""));
  EXPECT_EQ(Open().front(), "user");
  // The product's override of the same ProgID wins over HKEY_CLASSES_ROOT.
  Set("HKEY_COMPANY\\Classes\\Nat.User\\shell\\open\\command", nullptr, Recorder("override \"%1\""));
  QivNatTest::TracedLines().clear();
  EXPECT_EQ(Open().front(), "override");
  EXPECT_EQ(CountTraced("| NAT|assoc 01|fileid|.natp|progid|Nat.User|"), 1u);
  EXPECT_EQ(CountTraced("| NAT|assoc 02|fileid|.natp|progid|Nat.Class|"), 1u);
}

TEST_F(NatProcessTest, CurVerIsFollowedOnceAndTwoOpenWithProgidsAddNothing) {
  const std::string classes = "HKEY_CLASSES_ROOT\\";
  Set(classes + ".natp", nullptr, "Nat.Class");
  Set(classes + "Nat.Class\\CurVer", nullptr, "Nat.Class.2");
  Set(classes + "Nat.Class.2\\shell\\open\\command", nullptr, Recorder("current \"%1\""));
  Set(classes + "Nat.Class.2\\CurVer", nullptr, "Nat.Class");  // a cycle ends at the duplicate
  Set(std::string(kFileExts) + "\\.natp", "Application", "");
  Set(std::string(kFileExts) + "\\.natp\\UserChoice", "Progid", "Nat.Self");
  Set(classes + "Nat.Self\\CurVer", nullptr, "Nat.Self");
  Set(classes + ".natp\\OpenWithProgids", "Nat.A", "");
  Set(classes + ".natp\\OpenWithProgids", "Nat.B", "");
  EXPECT_EQ(Open().front(), "current");
  EXPECT_EQ(CountTraced("|progid|Nat.Self|"), 1u);
  EXPECT_EQ(CountTraced("| NAT|assoc 02|fileid|.natp|progid|Nat.Class|"), 1u);
  EXPECT_EQ(CountTraced("| NAT|assoc 03|fileid|.natp|progid|Nat.Class.2|"), 1u);
  EXPECT_EQ(CountTraced("| NAT|assoc 04|"), 0u);
  EXPECT_EQ(CountTraced("progid|Nat.A|") + CountTraced("progid|Nat.B|"), 0u);
}

TEST_F(NatProcessTest, PlaceholdersAppendAndPrinterOption) {
  const std::string classes = "HKEY_CLASSES_ROOT\\";
  Set(classes + ".natp", nullptr, "Nat.Class");
  // Without a placeholder the quoted document is appended.
  Set(classes + "Nat.Class\\shell\\open\\command", nullptr, Recorder("-plain"));
  EXPECT_EQ(Open(), (std::vector<std::string>{"-plain", "D:\\report.natp"}));
  // printto:<printer> looks up printto and puts the printer in for %2.
  Set(classes + "Nat.Class\\shell\\printto\\command", nullptr, Recorder("/pt \"%1\" \"%2\""));
  EXPECT_EQ(Open("printto:Office Printer"), (std::vector<std::string>{"/pt", "D:\\report.natp", "Office Printer"}));
  EXPECT_EQ(NatGetPrintVerb(""), AnsiStr("print"));
  EXPECT_EQ(NatGetPrintVerb("Office Printer"), AnsiStr("printto:Office Printer"));
  EXPECT_EQ(CountTraced("| NAT|    verb|printto|option|Office Printer|"), 1u);
}

TEST_F(NatProcessTest, RefusalsStartNothingAndReportTheirEvents) {
  Set("HKEY_CLASSES_ROOT\\.natp", nullptr, "Nat.Class");
  Set("HKEY_CLASSES_ROOT\\Nat.Class\\shell\\open\\command", nullptr, Recorder("\"%1\""));
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kPolicies, nullptr, "DisallowRun", 1, false));
  Set(std::string(kPolicies) + "\\DisallowRun", "1", "Recorder.exe");
  NatStatus status;
  bool result = true;
  EXPECT_TRUE(Open("", "D:\\report.natp", "", status, result).empty());
  EXPECT_FALSE(result);
  EXPECT_EQ(status, kNatRefused);
  EXPECT_FALSE(fs::exists(record_));
  std::vector<std::string> events = LoggedEvents("QIVGUI-02107");
  ASSERT_EQ(events.size(), 1u);  // the only refusal of the program
  EXPECT_EQ(events[0].front(), '{');
  EXPECT_NE(events[0].find("policy restricts tool"), std::string::npos) << events[0];
  EXPECT_NE(events[0].find("qivgui.tool: D:\\\\recorder.exe"), std::string::npos) << events[0];

  result = true;
  const size_t before = LoggedEvents("Invalid parameters").size();
  EXPECT_TRUE(Open("", "", "", status, result).empty());
  EXPECT_FALSE(result);
  EXPECT_EQ(status, kNatInvalidParameters);
  events = LoggedEvents("Invalid parameters");
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().front(), '{');
  EXPECT_NE(events.back().find("QIVGUI-02106"), std::string::npos) << events.back();
}

TEST_F(NatProcessTest, CustomCommandsRunWithoutAssociation) {
  // A quoted program with a file text of blanks: the text goes on unquoted, no association is read.
  NatStatus status;
  bool result = false;
  EXPECT_EQ(Open("\"D:\\recorder.exe\"", "a b", "", status, result), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(result);
  EXPECT_EQ(document_, "");
  EXPECT_EQ(configId_, "recorder");
  EXPECT_EQ(CountTraced("associate config >"), 1u);
  EXPECT_EQ(CountTraced("| NAT|assoc"), 0u);
}

TEST_F(NatProcessTest, GetCommandAndGetTool) {
  Set("HKEY_CLASSES_ROOT\\.natp", nullptr, "Nat.Class");
  Set("HKEY_CLASSES_ROOT\\Nat.Class\\shell\\open\\command", nullptr, "\"%1\" %*");
  AnsiStr configId, tool, document, arguments, line;
  EXPECT_TRUE(NatGetCommand("D:\\report.natp", "open", configId, tool, document, arguments, line));
  EXPECT_EQ(CountTraced("| NAT|disallow|D:\\report.natp|"), 1u);
  EXPECT_EQ(tool.GetLen(), 0u);
  EXPECT_EQ(line, AnsiStr("\"D:\\report.natp\""));
  EXPECT_FALSE(NatGetCommand("x.natp", "open", configId, tool, document, arguments, line));
  EXPECT_EQ(document.GetLen(), 0u);

  Set("HKEY_CLASSES_ROOT\\Nat.Class\\shell\\open\\command", nullptr, Recorder("\"%1\""));
  EXPECT_TRUE(NatGetCommand("x.natp", "open", configId, tool, document, arguments, line));
  EXPECT_EQ(configId, AnsiStr("recorder"));
  EXPECT_EQ(tool, AnsiStr("D:\\recorder.exe"));
  EXPECT_EQ(arguments, AnsiStr("\"x.natp\""));
  EXPECT_EQ(NatGetTool("natp", "").GetName(), AnsiStr("D:\\recorder.exe"));
  EXPECT_EQ(NatGetTool("natnone", "").GetName().GetLen(), 0u);
  EXPECT_EQ(CountTraced("associate tool < no command line"), 1u);
  EXPECT_FALSE(NatGetTool("", "").IsValid());
}

// The width of an icon's colour bitmap and its first pixel.
LONG IconWidth(HICON__* icon, DWORD* pixel = nullptr) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return 0;
  BITMAP bitmap{};
  GetObjectW(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  if (pixel != nullptr && info.hbmColor != nullptr) {
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, info.hbmColor);
    *pixel = static_cast<DWORD>(GetPixel(dc, 0, 0));
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
  if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

TEST_F(NatProcessTest, TypeIconsComeFromDefaultIconOrTheLayersDocumentIcon) {
  // No association: the layer's document icon, large and small, for a file that need not exist.
  HICON__* large = NatGetIcon("D:\\nothing.natnone", true);
  HICON__* small = NatGetIcon("D:\\nothing.natnone", false);
  ASSERT_NE(large, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(IconWidth(large), 32);
  EXPECT_EQ(IconWidth(small), 16);
  DestroyIcon(large);
  DestroyIcon(small);
  // A type's DefaultIcon naming an icon file of its own.
  const std::string ico = QivTest::Places().disk + "/type.ico";
  {
    // One 16 x 16 image of 32 bits: header, directory entry, bitmap header, pixels and mask.
    std::string data("\0\0\1\0\1\0", 6);
    const unsigned pixels = 16 * 16 * 4, mask = 16 * 4, bytes = 40 + pixels + mask;
    const unsigned char entry[16] = {16, 16, 0, 0, 1, 0, 32, 0, static_cast<unsigned char>(bytes & 0xFF),
                                     static_cast<unsigned char>(bytes >> 8), 0, 0, 22, 0, 0, 0};
    data.append(reinterpret_cast<const char*>(entry), 16);
    const unsigned char header[40] = {40, 0, 0, 0, 16, 0, 0, 0, 32, 0, 0, 0, 1, 0, 32, 0};
    data.append(reinterpret_cast<const char*>(header), 40);
    data.append(pixels, '\x7f');
    data.append(mask, '\0');
    std::ofstream(ico, std::ios::binary) << data;
  }
  Set("HKEY_CLASSES_ROOT\\.natp", nullptr, "Nat.Class");
  Set("HKEY_CLASSES_ROOT\\Nat.Class\\DefaultIcon", nullptr, "\"D:\\type.ico\",0");
  small = NatGetIcon("D:\\report.natp", false);
  ASSERT_NE(small, nullptr);
  DWORD pixel = 0;
  EXPECT_EQ(IconWidth(small, &pixel), 16);
  EXPECT_EQ(pixel & 0xFFFFFFu, 0x7F7F7Fu);  // the grey of the type's own icon
  DestroyIcon(small);
}

}  // namespace
