// Import source items over real files in the test's temporary folder: what a mail becomes by its
// class, Outlook, the session's encryption and the server's advertised features (the mail reader,
// the converter and the pool are doubles), the MIME step through a conversion window of this
// process, the size texts, and the owned scratch files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "clients/common/testing/tracelines.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/import/importitem.h"
#include "clients/online/wincx/import/sourcepeers.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/testing/fileholder.h"

namespace {

using QivGuiBase::AnsiStr;

// The comma expression runs PrivatePlaces during static initialization, before the first test body
// touches a file or the registry.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Built from the length, so a zero inside the text does not cut it short.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// {0006F03A-0000-0000-C000-000000000046}
constexpr GUID kOutlook = {0x0006F03Au, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Closed explicitly, so that the content is complete on disk before the code under test opens the
// file or asks for its size.
void WriteFile(const AnsiStr& path, const std::string& content) {
  QivGuiBase::FastWriteStream out{QivGuiBase::File(path)};
  out.PutData(content.data(), content.size());
  out.Close();
}
// Accepts a file or a folder, because the owned-file tests ask about both.
bool Exists(const AnsiStr& path) { return QivGuiBase::File(path).Exists() || QivGuiBase::Directory(path).Exists(); }

// A conversion job that gives its result once waited for, and notes its close and its release.
class FakeJob final : public CX::ConversionPoolHandle {
 public:
  explicit FakeJob(CX::ConverterResult result) : result_(std::move(result)) {}
  void AddRef() override { ++refs; }
  // Counts without deleting, since the jobs live on the test's stack and are inspected after the
  // item has let go of them.
  void Release() override { --refs; }
  CX::ConverterResult Wait() override {
    ++waited;
    return result_;
  }
  // Starts at 1 for the test's own reference. A job handed to an item goes to 2 and must be back
  // at 1 once the item has finished with it.
  int refs = 1;
  int waited = 0;
  // Set by Doubles::CloseConversion and not by Release, so a test can tell a closed job from one
  // that was merely released.
  bool closed = false;

 private:
  CX::ConverterResult result_;
};

// The later work's doubles: a mail's class as the converter and the reader report it, the files the
// converter writes (non-empty unless told), the pool's jobs.
class Doubles final : public CX::IImportSourcePeers {
 public:
  // Answers from a flag that can change between cases, which the real lookup, cached for the
  // process, could not do. The outputs are also written when the answer is false.
  bool IsOutlookInstalled(AnsiStr* server, GUID* classId) override {
    if (classId != nullptr) *classId = outlook ? kOutlook : GUID{};
    if (server != nullptr) *server = AnsiStr(outlook ? "C:\\Office\\OUTLOOK.EXE" : "");
    return outlook;
  }
  // The call is counted before the failure is returned, so a test can show that a failed read is
  // not repeated.
  HRESULT ReadMailMetadata(const AnsiStr&, const AnsiStr&, QivGuiBase::KVMap& metadata) override {
    ++reads;
    if (FAILED(readResult)) return readResult;
    metadata.SetEntry(AnsiStr("msgclass"), QivGuiBase::Val(AnsiStr(mailClass.c_str())));
    metadata.SetEntry(AnsiStr("subject"), QivGuiBase::Val(AnsiStr("Read subject")));
    return S_OK;
  }
  // The received time is fixed, so that a test can recognize its year, 2024, in the creation time
  // of the MIME child.
  HRESULT GetMailInfo(const AnsiStr&, IDispatch*&, CX::MailInfo& info) override {
    ++infos;
    info.messageClass = AnsiStr(mailClass.c_str());
    info.subject = AnsiStr("Info subject");
    info.receivedAt = datetime{2024, 5, 6, 7, 8, 9};
    info.attachmentCount = 2;
    return S_OK;
  }
  // The target is recorded before a failure is returned, so attempts are counted as well as
  // successes. The product lies beside the mail under a fixed name, "converted.ics" for a
  // calendar, and a second conversion to the same target in the same folder overwrites it.
  HRESULT ConvertMail(CX::MailTarget target, const AnsiStr& mail, IDispatch*&, AnsiStr& produced, AnsiStr& error) override {
    conversions.push_back(target);
    if (FAILED(convertResult)) {
      error = AnsiStr("converter failed");
      return convertResult;
    }
    const char* extension = target == CX::MailTarget::Calendar ? "ics" : target == CX::MailTarget::Card ? "vcf" : "eml";
    produced = QivGuiBase::File(mail).GetDirectory().GetName() + "\\converted." + extension;
    WriteFile(produced, emptyOutput ? "" : "BEGIN:converted");
    return S_OK;
  }
  // Only the extension and the flag decide here; the encryption and the workspace play no part in
  // the double.
  bool IsAutoPdfFile(const AnsiStr& path, const AnsiStr&, bool, bool, const QivGuiBase::Registry&) override {
    return autoPdf && QivGuiBase::File(path).GetExtension().IsEqual("docx", true);
  }
  // The item gets a reference of its own, which AwaitConversion or the item's destructor gives
  // back. Without a job the start still succeeds, and AwaitConversion then returns at once.
  HRESULT StartItemConversion(CX::ImportSourceItem& item, Monitoring::MonTransaction&, AnsiStr&) override {
    if (job != nullptr) {
      job->AddRef();
      item.conversionJob = job;
    }
    return S_OK;
  }
  // The cast holds because the jobs in these tests are all FakeJob objects.
  void CloseConversion(CX::ConversionPoolHandle& closed) override { static_cast<FakeJob&>(closed).closed = true; }

  bool outlook = true;
  bool autoPdf = false;
  bool emptyOutput = false;
  std::string mailClass = "IPM.Note";
  HRESULT readResult = S_OK;
  HRESULT convertResult = S_OK;
  FakeJob* job = nullptr;
  int reads = 0, infos = 0;
  std::vector<CX::MailTarget> conversions;
};

class StubContext final : public cxtest::UserContextMainStub {};

// Each test gets a session, a scratch folder and an owner key of its own. The peers and the trace
// handler are set for the whole process, so TearDown has to take them back.
class SourceItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop client's threads run in apartments; Outlook is made in one.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    CX::SetImportSourcePeers(&doubles_);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    session_ = new CX::CommonImport({AnsiStr("1"), AnsiStr("wv1"), AnsiStr("")});
    session_->context = &context_;
    // Items made with this key text register their files under owner_, which is where Owned()
    // looks.
    session_->ownerKey = owner_.GetKeyText();
    ASSERT_TRUE(SUCCEEDED(KroBase::CreateScratchDirectory(folder_, AnsiStr("quendrix.plugin"))));
    // A unique subfolder keeps files left by one test out of the next one's sight.
    ASSERT_TRUE(folder_.AppendUnique(AnsiStr("items"), false));
    // The advertised values live in the registry and outlast a test, so both are switched off
    // before each one.
    Advertise("mailsplit", false);
    Advertise("setmailmetadata", false);
  }
  void TearDown() override {
    // The session goes first, while the doubles still answer and the folder still exists. The
    // Outlook pointer is released before CoUninitialize, because a COM object must not be used
    // once its apartment is gone.
    session_->Release();
    folder_.Remove(true, true);
    CX::SetImportSourcePeers(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    if (outlook_ != nullptr) outlook_->Release();
    CoUninitialize();
  }
  // The "advertised" value of the process's workspace.
  static void Advertise(const char* feature, bool on) {
    // Built from the same "url" and "user" options that PrepareImport reads, so the value lands in
    // the very key the code under test consults.
    const KroBase::WsContext workspace(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")),
                                       QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr("")));
    ASSERT_TRUE(workspace.GetKey().CreateKey(AnsiStr("advertised")));
    ASSERT_TRUE(workspace.GetKey().Write(AnsiStr("advertised"), AnsiStr(feature), on ? 1u : 0u, false));
  }
  // An existing file of that name is overwritten, which lets a loop place the same mail anew.
  AnsiStr Place(const char* name, const std::string& content = "mail bytes") {
    const AnsiStr path = folder_.GetName() + "\\" + name;
    WriteFile(path, content);
    return path;
  }
  // A new root item of the session, prepared with the file.
  CX::ImportSourceItem* Prepare(const AnsiStr& path, HRESULT& result, AnsiStr& error, bool owned = false) {
    // The item joins the session's list before it is prepared. A test that deletes it by hand must
    // take it out of the list first, or the list would keep a dangling pointer.
    auto* item = new CX::ImportSourceItem(session_, session_->ownerKey);
    session_->sourceItems.push_back(item);
    // The default relative path is passed already escaped, as PrepareImport uses it unchanged when
    // there is no target name.
    result = item->PrepareImport(transaction_, path, QivGuiBase::EscapeURL(QivGuiBase::File(path).GetTail()), owned,
                                 outlook_, error);
    return item;
  }
  // A child that carries metadata is shown as "<metadata>" instead of its method path, so that one
  // list can describe both sorts of children in order.
  static std::vector<std::string> MethodPaths(const CX::ImportSourceItem& item) {
    std::vector<std::string> paths;
    for (const CX::ImportSourceItem* child : item.children)
      paths.push_back(child->metadata.IsValid() ? "<metadata>" : S(child->methodPath));
    return paths;
  }
  // Reads the values back from the registry, so it shows what is registered now and not what a
  // test asked for.
  std::vector<std::string> Owned() const {
    std::vector<std::string> paths;
    const QivGuiBase::Registry key = owner_.GetKey();
    for (unsigned i = 0; i < key.GetValueNameCount(); ++i)
      paths.push_back(S(key.Read(AnsiStr(""), key.GetValueName(i), AnsiStr(""))));
    return paths;
  }

  Doubles doubles_;
  StubContext context_;
  CXCommon::FileOwnerKey owner_;
  CX::CommonImport* session_ = nullptr;
  QivGuiBase::Directory folder_;
  Monitoring::MonTransaction transaction_{0, KroBase::WsContext(), nullptr};
  // Passed by reference to each preparation, so an Outlook object created by one would be reused
  // by the next and is released in TearDown.
  IDispatch* outlook_ = nullptr;
};

TEST_F(SourceItems, WhatAMailBecomesByItsClassOutlookTheEncryptionAndTheAdvertisedFeatures) {
  // The four flags are, in order, Outlook present, the session encrypted, and the advertised
  // "mailsplit" and "setmailmetadata".
  struct Case {
    const char* mailClass;
    bool outlook, encrypted, mailSplit, metadata;
    const char* path;  // the item's file afterwards
    std::vector<std::string> children;
  };
  // With Outlook, appointments and contacts are converted, encrypted or not: the item moves to the
  // new file and the mail becomes its "importcontent" child. Without Outlook they stay as they
  // are. The class is matched without regard to case, and one with a suffix still counts. A plain
  // note gets a MIME child only with Outlook, without encryption and without "mailsplit"; in an
  // encrypted session it gets a metadata child if that feature is advertised, with or without
  // Outlook, and otherwise nothing.
  const Case cases[] = {
      {"ipm.appointment", true, false, false, false, "converted.ics", {"importcontent"}},
      {"IPM.Appointment.My WebEx Integration", true, true, true, false, "converted.ics", {"importcontent"}},
      {"IPM.Contact", true, true, false, false, "converted.vcf", {"importcontent"}},
      {"IPM.Appointment", false, false, false, false, "X.MSG", {}},
      {"IPM.Contact", false, true, true, false, "X.MSG", {}},
      {"IPM.Note", true, false, false, false, "X.MSG", {"importmimecontent"}},
      {"IPM.Note", true, false, true, false, "X.MSG", {}},
      {"IPM.Note", false, false, true, false, "X.MSG", {}},
      {"IPM.Note", true, true, false, true, "X.MSG", {"<metadata>"}},
      {"IPM.Note", false, true, true, true, "X.MSG", {"<metadata>"}},
      {"IPM.Note", true, true, false, false, "X.MSG", {}},
      {"IPM.Note", false, false, false, false, "X.MSG", {}},
  };
  for (const Case& c : cases) {
    // The conditions are spelled out in the label, since the failing line is the same for each
    // case.
    const std::string label = std::string(c.mailClass) + (c.outlook ? " outlook" : "") + (c.encrypted ? " crypt" : "") +
                              (c.mailSplit ? " split" : "") + (c.metadata ? " metadata" : "");
    doubles_.mailClass = c.mailClass;
    doubles_.outlook = c.outlook;
    session_->encryption = c.encrypted;
    Advertise("mailsplit", c.mailSplit);
    Advertise("setmailmetadata", c.metadata);
    // Written anew in each round, so that no case depends on what the one before left behind.
    const AnsiStr mail = Place("X.MSG");
    // Starts as a failure, so S_OK has to come from the preparation itself.
    HRESULT result = E_FAIL;
    AnsiStr error;
    CX::ImportSourceItem* item = Prepare(mail, result, error);
    // Without Outlook's add-in window, and with Outlook not creatable here, the MIME message comes
    // from the converter: the preparation then has the MIME child's result.
    EXPECT_EQ(result, S_OK) << label << " " << S(error);
    EXPECT_EQ(S(QivGuiBase::File(item->path).GetTail()), c.path) << label;
    EXPECT_EQ(MethodPaths(*item), c.children) << label;
    // A mail (and a MIME message) always makes a new object; a converted one is decided later.
    const bool stays = S(item->path) == S(mail);
    EXPECT_EQ(item->decided && !item->include && item->enforceNewObject, stays) << label;
    if (!stays) {
      // The mail itself is the child's content, and the relative path follows the new file.
      EXPECT_EQ(S(item->children[0]->path), S(mail)) << label;
      // "converted." has ten characters, so index 10 is the first letter of the extension: "i" for
      // ics, otherwise vcf.
      EXPECT_EQ(S(item->relativePath), c.path[10] == 'i' ? "X.ics" : "X.vcf") << label;
      // The mail's subject and attachment count must not remain on an item that is now a calendar
      // or contact file.
      EXPECT_TRUE(item->subject.GetLen() == 0 && item->attachmentCount == 0) << label;
    } else if (!c.children.empty() && c.children[0] == "importmimecontent") {
      EXPECT_EQ(S(QivGuiBase::File(item->children[0]->path).GetTail()), "converted.eml") << label;
      // The year comes from the fixed received time in GetMailInfo; the file itself was written
      // just now and would give another one.
      EXPECT_EQ(item->children[0]->createdAt.year, 2024) << "the received time dates the MIME message";
    }
    // Taken out of the session's list before the deletion, so that the session does not keep a
    // pointer to a deleted item.
    session_->sourceItems.pop_back();
    delete item;
  }
}

TEST_F(SourceItems, AnEmptyCalendarFileIsRemovedAndReportedAsInvalidInsideTheConversionFailure) {
  doubles_.mailClass = "IPM.Appointment";
  // The converter reports success but writes a file of 0 bytes, so the failure has to come from a
  // check of the product.
  doubles_.emptyOutput = true;
  const AnsiStr mail = Place("Y.msg");
  HRESULT result = S_OK;
  AnsiStr error;
  CX::ImportSourceItem* item = Prepare(mail, result, error);
  EXPECT_EQ(result, E_FAIL);
  // The inner reason is wrapped in the outer conversion message, and both extensions appear in
  // lower case.
  EXPECT_EQ(S(error), "The conversion from \"msg\" to \"ics\" failed: The converted file is invaild or empty.");
  // After the failure the item still points at the mail and has no child, as if the conversion had
  // not been tried, and the empty product is gone from the folder.
  EXPECT_EQ(S(item->path), S(mail));
  EXPECT_TRUE(item->children.empty());
  EXPECT_FALSE(Exists(folder_.GetName() + "\\converted.ics"));
}

TEST_F(SourceItems, AFailedMetadataReadNamesTheFileAndTheSystemsText) {
  // Encryption together with the advertised feature selects the metadata path, and Outlook is
  // switched off to show that this path does not need it.
  session_->encryption = true;
  Advertise("setmailmetadata", true);
  doubles_.outlook = false;
  doubles_.readResult = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  const AnsiStr mail = Place("Z.msg");
  HRESULT result = S_OK;
  AnsiStr error;
  CX::ImportSourceItem* item = Prepare(mail, result, error);
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  // Three parts separated by blank lines: the headline, the full path and the system's text for
  // the code.
  EXPECT_EQ(S(error), "Read access failed\n\n" + S(mail) + "\n\n" +
                          S(QivGuiBase::GetErrorMessage(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)))));
  EXPECT_TRUE(item->children.empty());
  EXPECT_EQ(doubles_.reads, 1) << "read once";
}

TEST_F(SourceItems, SizeTextsTruncateAndAConvertedFolderCountsOnlyItsVisibleFiles) {
  // Each pair sits on a limit and one above it: 1048576 is still "1024 KB", and 1048577 is "1 MB".
  // The last one truncates 5 GB plus one byte to "5 GB".
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0 B"},           {1024, "1024 B"},          {1025, "1 KB"},          {1048576, "1024 KB"},
      {1048577, "1 MB"},    {1073741824, "1024 MB"},   {1073741825, "1 GB"},    {5368709121, "5 GB"},
  };
  for (const auto& [size, text] : sizes) EXPECT_EQ(S(CX::MailSizeText(size)), text) << size;
  // The names mix upper and lower case on purpose, and "e.msg.txt" shows that an inner extension
  // does not count.
  const std::pair<const char*, const char*> kinds[] = {{"a.MSG", "msg"}, {"b.eml", "eml"}, {"c.VcF", "vcf"},
                                                       {"d.docx", "docx"}, {"e.msg.txt", ""}};
  for (const auto& [name, kind] : kinds) {
    const AnsiStr path(name);
    EXPECT_EQ(CX::IsMsgItem(path), std::string(kind) == "msg") << name;
    EXPECT_EQ(CX::IsEmlItem(path), std::string(kind) == "eml") << name;
    EXPECT_EQ(CX::IsVcfItem(path), std::string(kind) == "vcf") << name;
    EXPECT_EQ(CX::IsDocxItem(path), std::string(kind) == "docx") << name;
  }

  // Converted content for an encrypted room: a folder with hidden parts.
  QivGuiBase::Directory converted = folder_;
  ASSERT_TRUE(converted.Append(AnsiStr("converted")));
  ASSERT_TRUE(converted.Create(true, false));
  QivGuiBase::Directory inner = converted, hidden = converted;
  ASSERT_TRUE(inner.Append(AnsiStr("inner")) && inner.Create(false, false));
  ASSERT_TRUE(hidden.Append(AnsiStr("hidden")) && hidden.Create(false, false));
  // Hiding the folder alone must be enough to leave out c.png, which is not hidden itself.
  ASSERT_TRUE(QivGuiBase::File(hidden.GetName()).SetHidden(true));
  WriteFile(converted.GetName() + "\\a.png", std::string(100, 'a'));
  WriteFile(inner.GetName() + "\\b.png", std::string(20, 'b'));
  WriteFile(hidden.GetName() + "\\c.png", std::string(7, 'c'));
  const AnsiStr secret = converted.GetName() + "\\thumbs.db";
  WriteFile(secret, std::string(3, 'd'));
  ASSERT_TRUE(QivGuiBase::File(secret).SetHidden(true));
  uint32_t files = 0, folders = 0;
  // 100 bytes from a.png and 20 from inner\b.png make 120 in two files. The 7 bytes in the hidden
  // folder and the 3 of the hidden thumbs.db are left out.
  EXPECT_EQ(CX::GetDirectoryTreeSize(converted, &files, false), 120);
  EXPECT_EQ(files, 2u);
  // In folder mode the sizes are not summed, and just "inner" is counted: "hidden" is skipped and
  // the starting folder does not count itself.
  EXPECT_EQ(CX::GetDirectoryTreeSize(converted, &folders, true), 0);
  EXPECT_EQ(folders, 1u);

  CX::ImportSourceItem item(session_, session_->ownerKey);
  // This method path is what makes PrepareImport take the size from the folder tree, so it has to
  // be set before the call.
  item.SetMethodPath(AnsiStr("setconversioncontent"));
  AnsiStr error;
  EXPECT_EQ(item.PrepareImport(transaction_, converted.GetName(), AnsiStr(""), false, outlook_, error), S_OK);
  EXPECT_EQ(item.size, 120);
}

// The add-in's conversion window inside Outlook, played by a window of this process: it answers code
// 201 with the configured answer, writing the MIME message into the work file when it answers 1.
struct ConversionWindow {
  // A window procedure has no object to work on, which is why the answer and the requests are
  // static members.
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (copy->dwData != 201) return 0;
      // Copied by the stated length, so the terminating zero stays in the text and the test can
      // check that it was sent.
      const std::string text(static_cast<const char*>(copy->lpData), copy->cbData);
      requests.push_back(text);
      const size_t bar = text.find('|');
      // The work file follows the first bar, which cannot belong to the mail's path because
      // Windows file names do not allow that character. Going through c_str() drops the zero at
      // the end.
      if (answer > 0 && bar != std::string::npos) WriteFile(AnsiStr(text.substr(bar + 1).c_str()), "MIME-Version: 1.0");
      return answer;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  ConversionWindow() {
    // The class name comes from the same function the expected "No Outlook COM AddIn found" text
    // uses, so this window stands where the add-in's would.
    const QivGuiBase::WideStr name(KroBase::GetMapiConvClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Proc;
    wc.lpszClassName = name.GetStr();
    RegisterClassW(&wc);
    window = CreateWindowExW(0, name.GetStr(), u"convert", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The requests are cleared for each new window, but the answer is not, so a test sets it
    // before it prepares a mail.
    requests.clear();
  }
  ~ConversionWindow() {
    // The window has to go first: a class cannot be unregistered while a window of it exists.
    DestroyWindow(window);
    UnregisterClassW(QivGuiBase::WideStr(KroBase::GetMapiConvClassName()).GetStr(), nullptr);
  }
  HWND window = nullptr;
  static LRESULT answer;
  static std::vector<std::string> requests;
};
LRESULT ConversionWindow::answer = 1;
std::vector<std::string> ConversionWindow::requests;

TEST_F(SourceItems, TheAddInsConversionWindowMakesTheMimeMessageAndARefusalFallsBackToTheConverter) {
  const AnsiStr mail = Place("M.msg");
  {
    // The window lives to the end of the block, so both the accepted and the refused request reach
    // it.
    ConversionWindow convert;
    ASSERT_NE(convert.window, nullptr);
    ConversionWindow::answer = 1;
    HRESULT result = E_FAIL;
    AnsiStr error;
    CX::ImportSourceItem* item = Prepare(mail, result, error);
    EXPECT_EQ(result, S_OK) << S(error);
    ASSERT_EQ(ConversionWindow::requests.size(), 1u);
    const std::string& request = ConversionWindow::requests[0];
    ASSERT_EQ(request.back(), '\0') << "the text goes with its terminating zero";
    // The request is the mail's path, a bar, the work file and a zero. With a mail path of 10
    // characters and a work path of 20 it has 32, and 32 - 10 - 2 gives the 20 again.
    const std::string workFile = request.substr(S(mail).size() + 1, request.size() - S(mail).size() - 2);
    EXPECT_EQ(request.substr(0, S(mail).size() + 1), S(mail) + "|");
    EXPECT_EQ(S(QivGuiBase::File(AnsiStr(workFile.c_str())).GetTail()), "M.eml");
    ASSERT_EQ(MethodPaths(*item), std::vector<std::string>{"importmimecontent"});
    EXPECT_EQ(S(item->children[0]->path), workFile);
    // An empty list shows that the message came from the window, as the converter double notes
    // each attempt.
    EXPECT_TRUE(doubles_.conversions.empty()) << "the converter was not needed";
    EXPECT_EQ(outlook_, nullptr) << "with the window there, Outlook is not started";
    // The item is deleted here and not by the session, so that the removal of the work file can be
    // checked while the window is still there.
    session_->sourceItems.pop_back();
    delete item;
    EXPECT_FALSE(Exists(AnsiStr(workFile.c_str()))) << "the MIME child owns its file";

    // The window refuses: its work file goes, and the converter makes the message.
    ConversionWindow::answer = 0;
    // Both the requests and the trace lines are cleared, so the counts below belong to the refused
    // attempt alone.
    ConversionWindow::requests.clear();
    cxtest::ClearTraceLines();
    item = Prepare(mail, result, error);
    ASSERT_EQ(ConversionWindow::requests.size(), 1u);
    // This text still ends with the zero; c_str() in the next check cuts it off.
    const std::string refused = ConversionWindow::requests[0].substr(S(mail).size() + 1);
    EXPECT_FALSE(Exists(AnsiStr(refused.c_str())));
    const std::string cannot = S(QivGuiBase::GetErrorMessage(static_cast<DWORD>(OLE_E_CANTCONVERT)));
    // The refusal leaves its trace under the system's text for OLE_E_CANTCONVERT, although the
    // preparation as a whole succeeds.
    EXPECT_EQ(cxtest::CountTraceLines("|IMPORT| CX |MAPI|msg=>eml|" + cannot + "|"), 1u);
    // One Mime entry: the fallback ran once, and the accepted request before it added none.
    EXPECT_EQ(doubles_.conversions, std::vector<CX::MailTarget>{CX::MailTarget::Mime});
    EXPECT_EQ(MethodPaths(*item), std::vector<std::string>{"importmimecontent"});
    EXPECT_EQ(result, S_OK);
  }
}

TEST_F(SourceItems, WithoutTheAddInAndWithoutOutlookTheFailedCreationIsTheResult) {
  const AnsiStr mail = Place("N.msg");
  // No ConversionWindow is made in this test, so the lookup by class name finds nothing and this
  // text is traced.
  const std::string noAddIn = "No Outlook COM AddIn found (" + S(KroBase::GetMapiConvClassName()) + ")";
  // The converter gives a usable file: the MIME child decides.
  HRESULT result = E_FAIL;
  AnsiStr error;
  CX::ImportSourceItem* item = Prepare(mail, result, error);
  EXPECT_EQ(cxtest::CountTraceLines("|IMPORT| CX |MAPI|msg=>eml|" + noAddIn + "|"), 1u);
  EXPECT_EQ(doubles_.conversions.size(), 1u);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(MethodPaths(*item), std::vector<std::string>{"importmimecontent"});
  // The creation was tried and failed, so the pointer shared by the preparations stays null.
  EXPECT_EQ(outlook_, nullptr);

  // It gives nothing usable: the code of the failed creation stays.
  doubles_.convertResult = E_ABORT;
  CX::ImportSourceItem* second = Prepare(Place("O.msg"), result, error);
  EXPECT_EQ(result, REGDB_E_CLASSNOTREG);
  // The count runs over both preparations: one conversion that succeeded and one that failed.
  EXPECT_EQ(doubles_.conversions.size(), 2u);
  EXPECT_TRUE(second->children.empty());
}

TEST_F(SourceItems, PreparingAgainKeepsThePreviousPathAsAChildWithTheOptions) {
  CX::ImportSourceItem item(session_, session_->ownerKey);
  // Text files are no mail, card or conversion candidate, so PrepareImport does not enable the
  // child list for them. Without this call the copy of the first path would be refused and
  // deleted, and first.txt with it.
  item.ResetChildren();
  const AnsiStr first = Place("first.txt"), second = Place("second.txt");
  AnsiStr error;
  ASSERT_EQ(item.PrepareImport(transaction_, first, AnsiStr("first.txt"), true, outlook_, error), S_OK);
  ASSERT_EQ(item.PrepareImport(transaction_, second, AnsiStr("second.txt"), false, outlook_, error), S_OK);
  ASSERT_EQ(item.children.size(), 1u);
  EXPECT_EQ(S(item.children[0]->path), S(first));
  // The first preparation was an owned one, and its two words move to the copy together with the
  // path.
  EXPECT_EQ(S(item.children[0]->options), "removeonrelease|removeparentonrelease");
  EXPECT_EQ(item.children[0]->parent, &item);
  EXPECT_EQ(S(item.path), S(second));
  EXPECT_EQ(S(item.relativePath), "second.txt");
}

TEST_F(SourceItems, AnOwnedItemTakesItsFileAndItsEmptyFolderAndAHeldFileIsOwnedAgain) {
  QivGuiBase::Directory drop = folder_;
  ASSERT_TRUE(drop.AppendUnique(AnsiStr("plg"), false));
  const AnsiStr file = drop.GetName() + "\\owned.txt";
  WriteFile(file, "owned");
  // The folder is registered and not the file, because an item that also removes its parent takes
  // out the entry under the folder's name.
  ASSERT_EQ(CXCommon::FileOwnerKey::UpdateOwnership(true, owner_, drop.GetName(), false), S_OK);
  {
    // The inner block ends the item's life, and the checks after it look at what its destructor
    // did.
    CX::ImportSourceItem item(session_, session_->ownerKey);
    AnsiStr error;
    ASSERT_EQ(item.PrepareImport(transaction_, file, AnsiStr("owned.txt"), true, outlook_, error), S_OK);
  }
  EXPECT_FALSE(Exists(file));
  EXPECT_FALSE(drop.Exists()) << "the emptied folder goes too";
  // The entry is gone as well, so the next part starts with nothing registered.
  EXPECT_TRUE(Owned().empty());

  // Another process holds the file without sharing its deletion.
  const AnsiStr held = Place("held.txt");
  {
    QivTest::FileHolder holder(QivGuiBase::WideStr(held).GetStr());
    ASSERT_TRUE(holder.Held());
    auto* item = new CX::ImportSourceItem(session_, session_->ownerKey);
    item->path = held;
    // Without the parent option, so that just the held file is at stake and not the test's folder.
    item->SetRemoveOnRelease(false);
    cxtest::ClearTraceLines();
    delete item;
    EXPECT_TRUE(Exists(held));
    EXPECT_EQ(cxtest::CountTraceLines("[ZORELIMPORT] file [" + S(held) + "] cannot be removed ("), 1u);
    // The file was not registered before the deletion, so this entry can only come from the
    // failure branch of RemoveOwnedFile, which registers what it could not remove.
    EXPECT_EQ(Owned(), std::vector<std::string>{S(held)});
  }
}

TEST_F(SourceItems, RemoveOnReleaseNeverTakesAFileOutsideTheClientsScratchFolders) {
  const QivGuiBase::Directory desktop(QivGuiBase::DirectoryDesktop);
  // The desktop folder may not exist yet where the test runs, so it is created if needed.
  ASSERT_TRUE(desktop.Exists() || desktop.Create(true, false));
  const AnsiStr mine = desktop.GetName() + "\\report.docx";
  WriteFile(mine, "the user's own");
  {
    // Options come with the page's source.
    CX::ImportSourceItem item(session_, session_->ownerKey);
    // Set directly instead of through PrepareImport, so the path check in RemoveOwnedFile is the
    // one thing between these options and the document.
    item.options = AnsiStr("removeonrelease|removeparentonrelease");
    item.path = mine;
  }
  EXPECT_TRUE(Exists(mine));
  EXPECT_TRUE(desktop.Exists());
  // The item left the document in place, so the test removes it itself.
  QivGuiBase::File(mine).Remove(true);
}

TEST_F(SourceItems, AwaitingAConversionAddsItsContentToTheGroupAndADestroyedItemClosesItsJob) {
  // With this flag the double accepts docx files, which makes the document a conversion candidate
  // and gives the item the child list that takes the converted content.
  doubles_.autoPdf = true;
  const AnsiStr document = Place("report.docx", "PK");
  const AnsiStr pdf = Place("report.pdf", "%PDF");
  // Must outlive the item's use of it, since the item holds a plain pointer with a counted
  // reference.
  FakeJob job(CX::ConverterResult{S_OK, pdf, CX::ConverterResult::kPdf, AnsiStr("")});
  doubles_.job = &job;
  HRESULT result = E_FAIL;
  AnsiStr error;
  CX::ImportSourceItem* item = Prepare(document, result, error);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(cxtest::CountTraceLines("|IMPORT| CX |CONV|"), 1u);
  // Outlives all three waits below, so its size also shows that neither the repeated nor the
  // stopped one adds anything.
  CX::ImportUploadGroup group;
  EXPECT_EQ(item->AwaitConversion(transaction_, error, group), S_OK);
  EXPECT_EQ(job.waited, 1);
  // From 1 to 2 when the double hands the job to the item, and back to 1 after the wait.
  EXPECT_EQ(job.refs, 1) << "waited for, then released";
  ASSERT_EQ(item->children.size(), 1u);
  const CX::ImportSourceItem* content = item->children[0];
  EXPECT_EQ(S(content->methodPath), "setpdfcontent");
  EXPECT_EQ(S(content->secondMethodPath), "setcontents");
  EXPECT_EQ(S(content->path), S(pdf));
  ASSERT_EQ(group.items.size(), 1u);
  EXPECT_EQ(group.items[0], content);
  // Only the converted file is registered; the source document was prepared as not owned.
  EXPECT_EQ(Owned(), std::vector<std::string>{S(pdf)});
  // Asked once: a second wait schedules nothing.
  EXPECT_EQ(item->AwaitConversion(transaction_, error, group), S_OK);
  // The first call set the scheduled flag and took the job off the item, so the second finds
  // neither and returns before waiting.
  EXPECT_EQ(job.waited, 1);

  // A job the item still holds when it goes is closed at the pool and released.
  FakeJob pending(CX::ConverterResult{});
  auto* other = new CX::ImportSourceItem(session_, session_->ownerKey);
  // The reference the item is going to hold, given back by its destructor, so the count ends at 1.
  pending.AddRef();
  other->conversionJob = &pending;
  delete other;
  EXPECT_TRUE(pending.closed);
  EXPECT_EQ(pending.refs, 1);

  // A stopped session removes what was produced and answers as cancelled.
  const AnsiStr late = Place("late.pdf", "%PDF");
  FakeJob stopped(CX::ConverterResult{S_OK, late, CX::ConverterResult::kPdf, AnsiStr("")});
  doubles_.job = &stopped;
  CX::ImportSourceItem* third = Prepare(Place("late.docx", "PK"), result, error);
  // Set after the preparation, so that the stop is first met inside AwaitConversion.
  session_->aborted = true;
  EXPECT_EQ(third->AwaitConversion(transaction_, error, group), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  // The file had been produced before the stop was noticed, so it has to be removed instead of
  // becoming a child.
  EXPECT_FALSE(Exists(late));
  EXPECT_TRUE(third->children.empty());
  EXPECT_EQ(group.items.size(), 1u);
}

// The real lookup, once per process: a registration that goes afterwards is not seen.
TEST(OutlookLookup, IsMadeOncePerProcessFromTheRegistration) {
  const QivGuiBase::Registry classes(AnsiStr("HKEY_CURRENT_USER\\Software\\Classes"));
  const AnsiStr clsid("CLSID\\{0006F03A-0000-0000-C000-000000000046}\\LocalServer32");
  ASSERT_TRUE(classes.CreateKey(AnsiStr("Outlook.Application\\CLSID")));
  ASSERT_TRUE(classes.Write(AnsiStr("Outlook.Application\\CLSID"), AnsiStr("{0006F03A-0000-0000-C000-000000000046}")));
  ASSERT_TRUE(classes.CreateKey(clsid));
  // Turns the source directory into a Windows path: "/src/a" becomes "C:\src\a". The executable
  // named here lies in the source tree.
  std::string server = "C:";
  for (char c : std::string(QIV_SOURCE_DIR) + "/platform/testing/data/pe_amd64.exe") server += c == '/' ? '\\' : c;
  ASSERT_TRUE(classes.Write(clsid, AnsiStr(server.c_str())));
  AnsiStr found;
  GUID classId{};
  EXPECT_TRUE(CX::IsOutlookInstalled(&found, &classId));
  EXPECT_EQ(S(found), server);
  EXPECT_TRUE(classId == kOutlook);
  // With the registration gone a new lookup would find nothing, so the true below can only come
  // from the kept result. It also shows that both outputs may be null.
  classes.RemoveKey(AnsiStr("Outlook.Application"));
  EXPECT_TRUE(CX::IsOutlookInstalled(nullptr, nullptr));
}

}  // namespace
