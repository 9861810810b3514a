// The tool policy over real associations: desktop entries of a private XDG desktop whose default
// applications xdg-mime sets, the layer's registry for the policy and the layer's message box for the
// user's approval.
#include "clients/online/wincx/opening/toolpolicy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/online/wincx/opening/toolstart.h"
#include "clients/online/wincx/testing/threadends.h"
#include "clients/common/texts/uitexts.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/sessionlock.h"
#include "qiv/gui/gui/native/natassoc.h"

namespace {

using QivGuiBase::AnsiStr;

std::string S(const AnsiStr& text) { return text.GetStr(); }

// A private desktop: its MIME types, desktop entries and default applications, and stand-in
// programs that only need to exist.
class ToolDesktop : public ::testing::Test {
 protected:
  // The policy key, the desktop folder and the approval box's title are one for every test process.
  QivTest::SessionLock lock_{u"QivTestToolDesktop"};

  void SetUp() override {
    root_ = std::string(std::getenv("QIVPLAT_HOME")) + "/tooldesktop";
    std::filesystem::remove_all(root_);
    for (const char* dir : {"/share/mime", "/share/applications", "/config", "/bin", "/docs", "/none"})
      std::filesystem::create_directories(root_ + dir);
    setenv("XDG_DATA_HOME", (root_ + "/share").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root_ + "/none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    QivTest::WriteHostFile(root_ + "/share/mime/globs2",
                           "50:application/x-qiv-known:*.qknown\n50:application/x-qiv-odd:*.qodd\n"
                           "50:application/x-qiv-script:*.qscript\n50:application/x-qiv-shell:*.qshell\n"
                           "50:application/x-qiv-own:*.qown\n50:application/x-qiv-self:*.qself\n"
                           "50:application/x-qiv-none:*.qnone\n"
                           "50:application/vnd.openxmlformats-officedocument.wordprocessingml.document:*.docx\n"
                           "50:application/msword:*.doc\n");
    CX::ToolPolicyKey().RemoveKey();
    Program("swriter", "application/x-qiv-known;application/vnd.openxmlformats-officedocument.wordprocessingml.document;application/msword");
    Program("qivedit", "application/x-qiv-odd");
    Program("wscript", "application/x-qiv-script");
    Program("bash", "application/x-qiv-shell");
    cxtest::ShortenToolWindowSearch({"swriter", "qivedit"});
  }
  void TearDown() override {
    EXPECT_TRUE(cxtest::AwaitToolWindowSearches());
    CX::ToolPolicyKey().RemoveKey();
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"}) unsetenv(name);
    std::filesystem::remove_all(root_);
  }

  // A stand-in program in bin, its desktop entry, and the default application of its types.
  void Program(const std::string& name, const std::string& types, const std::string& at = "") {
    const std::string program = at.empty() ? root_ + "/bin/" + name : at;
    QivTest::WriteHostFile(program, "#!/bin/sh\nexit 0\n");
    chmod(program.c_str(), 0755);
    Entry(name, program + " %f", types);
  }
  void Entry(const std::string& name, const std::string& exec, const std::string& types) {
    QivTest::WriteHostFile(root_ + "/share/applications/qiv-" + name + ".desktop",
                           "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec +
                               "\nMimeType=" + types + ";\n");
    size_t from = 0;
    while (from < types.size()) {
      size_t end = types.find(';', from);
      if (end == std::string::npos) end = types.size();
      const std::string command = "XDG_CONFIG_HOME='" + root_ + "/config' XDG_DATA_HOME='" + root_ +
                                  "/share' xdg-mime default qiv-" + name + ".desktop " + types.substr(from, end - from);
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      from = end + 1;
    }
  }
  // The layer's path of a host path below the test home.
  static AnsiStr Layer(const std::string& host) {
    std::string path = "C:" + host;
    for (char& c : path)
      if (c == '/') c = '\\';
    return AnsiStr(path.c_str());
  }
  AnsiStr Document(const char* name) const { return Layer(root_ + "/docs/" + name); }

  HRESULT Allowed(const char* name, AnsiStr& message) const {
    return CX::IsToolAllowed(Document(name), AnsiStr("open"), message);
  }

  // Presses Yes in the approval box once it is there, and waits for what the answer writes.
  void ApproveInTheBox(const char* program) {
    const QivGuiBase::WideStr title(CX::GetProductDisplayName());
    HWND box = nullptr;
    while (box == nullptr || FindWindowExW(box, nullptr, nullptr, u"No") == nullptr) {
      box = FindWindowW(nullptr, title.GetStr());
      Sleep(1);
    }
    HANDLE asking = OpenAskingThread(box);
    ASSERT_NE(asking, nullptr);
    ASSERT_TRUE(PostMessageW(FindWindowExW(box, nullptr, nullptr, u"Yes"), BM_CLICK, 0, 0));
    EXPECT_EQ(WaitForSingleObject(asking, INFINITE), WAIT_OBJECT_0);
    CloseHandle(asking);
    EXPECT_TRUE(CX::ToolPolicyKey().IsValueName(AnsiStr(program), AnsiStr("AllowRun")));
    EXPECT_FALSE(IsWindow(box));
  }
  // The box runs on the thread that asks, which writes the answer and ends after the box has gone:
  // the test waits for that thread itself, which the process must not end under. Opened while the
  // box is there, so the thread still runs.
  static HANDLE OpenAskingThread(HWND box) { return OpenThread(SYNCHRONIZE, FALSE, GetWindowThreadProcessId(box, nullptr)); }

  std::string root_;
};

TEST_F(ToolDesktop, TheDesktopsDefaultApplicationIsTheTool) {
  EXPECT_EQ(S(QivGuiGui::NatGetTool(AnsiStr("qknown"), AnsiStr("open")).GetName()), S(Layer(root_ + "/bin/swriter")));
  AnsiStr configId, tool, document, arguments, commandLine;
  ASSERT_TRUE(QivGuiGui::NatGetCommand(Document("a.qknown"), AnsiStr("open"), configId, tool, document, arguments,
                                       commandLine));
  EXPECT_EQ(S(configId), "swriter");
  EXPECT_NE(S(commandLine).find(S(Document("a.qknown"))), std::string::npos) << S(commandLine);
  EXPECT_EQ(S(QivGuiGui::NatGetTool(AnsiStr("qnone"), AnsiStr("open")).GetName()), "");
  EXPECT_EQ(S(QivGuiGui::NatGetTool(AnsiStr("qknown"), AnsiStr("print")).GetName()), "") << "one verb only";
}

TEST_F(ToolDesktop, ThePolicyTable) {
  Program("ownload", "application/x-qiv-own", QivTest::HostPathOf(S(KroBase::CreateNatDir(AnsiStr("Tools")).GetName())) + "/ownload");
  Entry("self", QivTest::HostPathOf(S(Document("me.qself"))), "application/x-qiv-self");
  QivTest::WriteHostFile(root_ + "/docs/me.qself", "#!/bin/sh\n");
  struct Case {
    const char* security;  // null: no "Security" value
    const char* document;
    HRESULT result;
    const char* message;  // a part of it
  } cases[] = {
      {nullptr, "a.qknown", S_OK, ""},
      {nullptr, "a.qnone", E_ABORT, "install an associated third party application"},
      {nullptr, "a.qscript", E_ACCESSDENIED, "[wscript] must not be executed"},
      {nullptr, "a.qshell", E_ACCESSDENIED, "[bash] must not be executed"},
      {nullptr, "a.qown", E_ACCESSDENIED, "ownload] must not be executed"},
      {nullptr, "me.qself", E_ACCESSDENIED, "The file [me.qself] must not be started."},
      {"White", "a.qscript", E_ACCESSDENIED, "[wscript]"},
      {"black", "a.qknown", S_OK, ""},
      {"BLACK", "a.qodd", S_OK, ""},
      {"Black", "a.qscript", E_ACCESSDENIED, "[wscript] must not be executed"},
      {"bLaCk", "a.qshell", E_ACCESSDENIED, "[bash] must not be executed"},
      {"black", "a.qown", E_ACCESSDENIED, "ownload] must not be executed"},
  };
  for (const Case& c : cases) {
    if (c.security == nullptr) CX::ToolPolicyKey().Delete(AnsiStr(), AnsiStr("Security"));
    else ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr(), AnsiStr("Security"), AnsiStr(c.security)));
    AnsiStr message;
    EXPECT_EQ(Allowed(c.document, message), c.result) << c.document << " " << (c.security ? c.security : "-");
    EXPECT_NE(S(message).find(c.message), std::string::npos) << S(message);
  }
  // Black list: a script host runs once its own value says so, any other program is refused by it.
  ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr(), AnsiStr("Security"), AnsiStr("black")));
  for (const char* name : {"WSCRIPT", "bash"}) ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr(name), AnsiStr("DisallowRun"), 0u, false));
  ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr("swriter"), AnsiStr("DisallowRun"), 1u, false));
  AnsiStr message;
  EXPECT_EQ(Allowed("a.qscript", message), S_OK);
  EXPECT_EQ(Allowed("a.qshell", message), S_OK);
  EXPECT_EQ(Allowed("a.qknown", message), E_ACCESSDENIED);
  EXPECT_EQ(S(message), "[swriter] must not be executed");
  // White list again: their values do not matter there, a script host is always refused.
  ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr("bash"), AnsiStr("AllowRun"), 1u, false));
  ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr(), AnsiStr("Security"), AnsiStr("White")));
  EXPECT_EQ(Allowed("a.qshell", message), E_ACCESSDENIED);
  ASSERT_TRUE(CX::ToolPolicyKey().Write(AnsiStr("swriter"), AnsiStr("AllowRun"), 0u, false));
  EXPECT_EQ(Allowed("a.qknown", message), E_ABORT) << "a well-known program the user turned off asks";
  ApproveInTheBox("swriter");
}

TEST_F(ToolDesktop, AWellKnownProgramIsStartedOnTheDocumentAndARefusedOneIsNot) {
  // The stand-in notes the document it was started on.
  const std::string noted = root_ + "/noted";
  for (const char* name : {"swriter", "qivedit"}) {
    QivTest::WriteHostFile(root_ + "/bin/" + name, "#!/bin/sh\nprintf '%s' \"$1\" > '" + noted + ".tmp' && mv '" +
                                                       noted + ".tmp' '" + noted + "'\n");
  }
  QivTest::WriteHostFile(root_ + "/docs/a.qknown", "text");
  QivTest::WriteHostFile(root_ + "/docs/a.qodd", "text");
  AnsiStr message;
  ASSERT_EQ(CX::ExecUntracked(message, Document("a.qknown"), AnsiStr("open")), S_OK) << S(message);
  while (!std::filesystem::exists(noted)) Sleep(1);
  EXPECT_EQ(QivTest::ReadHostFile(noted), S(Document("a.qknown")));
  std::filesystem::remove(noted);
  // The unknown editor is asked about and not started; the box is answered No.
  EXPECT_EQ(CX::ExecUntracked(message, Document("a.qodd"), AnsiStr("open")), E_ABORT);
  const QivGuiBase::WideStr title(CX::GetProductDisplayName());
  HWND box = nullptr;
  while (box == nullptr || FindWindowExW(box, nullptr, nullptr, u"No") == nullptr) {
    box = FindWindowW(nullptr, title.GetStr());
    Sleep(1);
  }
  HANDLE asking = OpenAskingThread(box);
  ASSERT_NE(asking, nullptr);
  ASSERT_TRUE(PostMessageW(FindWindowExW(box, nullptr, nullptr, u"No"), BM_CLICK, 0, 0));
  EXPECT_EQ(WaitForSingleObject(asking, INFINITE), WAIT_OBJECT_0);
  CloseHandle(asking);
  EXPECT_FALSE(IsWindow(box));
  EXPECT_FALSE(std::filesystem::exists(noted));
  EXPECT_FALSE(CX::ToolPolicyKey().IsValueName(AnsiStr("qivedit"), AnsiStr("AllowRun")));
}

TEST_F(ToolDesktop, AnUnknownEditorAsksAndTheYesHoldsForTheNextStart) {
  AnsiStr message;
  EXPECT_EQ(Allowed("a.qodd", message), E_ABORT);
  EXPECT_EQ(S(message), "Running \"qivedit\" to open \"a.qodd\" requires your approval. Do you want to use this "
                        "program in the future?");
  ApproveInTheBox("qivedit");
  EXPECT_EQ(CX::ToolPolicyKey().Read(AnsiStr("qivedit"), AnsiStr("AllowRun"), 0u, false), 1u);
  message = AnsiStr();
  EXPECT_EQ(Allowed("a.qodd", message), S_OK);
  EXPECT_EQ(S(message), "");
}

TEST_F(ToolDesktop, TheOfficeSuiteKeepsFieldsAndTextModulesToItself) {
  Program("qivoffice", "application/x-qiv-none");  // an association that is no office suite
  struct Case {
    const char* extension;
    const char* lines;
  } cases[] = {
      {"docx", ""},  // opened by swriter
      {"doc", ""},
      {"xlsx", "X-QRN-CANSETFIELDS: true\r\n"},  // no association at all
      {"qnone", "X-QRN-CANSETFIELDS: true\r\n"},
      {"txt", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(S(CX::MakeDownloadRequestHeaders(AnsiStr(), AnsiStr(c.extension))), c.lines) << c.extension;
  EXPECT_EQ(S(CX::MakeDownloadRequestHeaders(AnsiStr("opaquelocktoken:1"), AnsiStr("DOC"))), "If: (<opaquelocktoken:1>)\r\n");
  // Without the office suite a word document takes both.
  Program("qivword", "application/vnd.openxmlformats-officedocument.wordprocessingml.document;application/msword");
  EXPECT_EQ(S(CX::MakeDownloadRequestHeaders(AnsiStr(), AnsiStr("docx"))),
            "X-QRN-CANSETFIELDS: true\r\nX-QRN-CANEDITTEXTMODULES: true\r\n");
  EXPECT_EQ(S(CX::MakeDownloadRequestHeaders(AnsiStr(), AnsiStr("doc"))), "");
}

}  // namespace
