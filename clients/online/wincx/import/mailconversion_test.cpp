// The mail conversions on the converter path, through rundll32 of the system folder into the stand-in
// of the add-in's entry point registered as the add-in's COM server, and the flag that tells the
// caller the add-in was not there.
#include "clients/online/wincx/import/mailconversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/hostfiles.h"
#include "plat/office.h"
#include "plat/shlobj.h"
#include "plat/systime.h"

namespace {

using QivGuiBase::AnsiStr;

// WOW6432Node is the 32-bit view of the class registrations on 64-bit Windows. The tests write the
// add-in's server file below this key, and TearDown drops the whole key.
constexpr const char* kAddInServerKey = "HKEY_CLASSES_ROOT\\WOW6432Node\\CLSID\\{2045E326-3CDD-4DDB-91B3-74955693A1B0}";

// Gives a test a system folder whose rundll32.exe links to the test tool, and a registry without
// the add-in once the test has ended. A test that wants the converter path must call RegisterAddIn
// itself; without that call the conversions find no add-in and work in this process.
class MailConversions : public ::testing::Test {
 protected:
  // Asks Windows for the system folder instead of assuming a path, so that the link lies where a
  // lookup of the system folder leads. HostPathOf turns the Windows path into the path of the real
  // file system.
  void SetUp() override {
    WCHAR buffer[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(buffer, MAX_PATH), 0u);
    const std::string system = QivTest::HostPathOf(AnsiStr(QivGuiBase::WideStr(buffer)).GetStr());
    std::filesystem::create_directories(system);
    std::error_code ignored;
    // The link of an earlier test may still be there, and create_symlink throws when its target
    // name exists. The error_code form keeps a failed removal from throwing here.
    std::filesystem::remove(system + "/rundll32.exe", ignored);
    std::filesystem::create_symlink(RUNDLL32_TOOL, system + "/rundll32.exe");
  }
  // Without this a registered add-in would stay for later tests, and those that expect the flag to
  // come back false would take the converter path.
  void TearDown() override { QivGuiBase::Registry(AnsiStr(kAddInServerKey)).RemoveKey(); }
  // Returns void because ASSERT_TRUE needs that. A failed write leaves only this helper, and the
  // calling test goes on with its failure recorded.
  static void RegisterAddIn(const std::string& file) {
    ASSERT_TRUE(QivGuiBase::RegWriteStr(kAddInServerKey, "InprocServer32", nullptr, file.c_str()));
  }
};

TEST_F(MailConversions, TheAddInsServerIsFoundInOutlooksViewAndAMissingFileIsNone) {
  AnsiStr file;
  // Starts as true so that the false expected below must have been written by the call, even
  // though the call itself fails.
  bool outlook64 = true;
  EXPECT_FALSE(CX::InitializeConversion(file, outlook64));
  EXPECT_FALSE(outlook64);
  // A registration alone is not enough: the file it names must exist, and the caller's string
  // stays empty when it does not.
  RegisterAddIn("C:\\addins\\missing.dll");
  EXPECT_FALSE(CX::InitializeConversion(file, outlook64));
  EXPECT_EQ(file.GetLen(), 0u);
  // CONVERTER_ADDIN is an absolute host path. Put behind "C:" it becomes a Windows path, which
  // HostPathOf turns back into the same host path in the last check.
  RegisterAddIn("C:" + std::string(CONVERTER_ADDIN));
  ASSERT_TRUE(CX::InitializeConversion(file, outlook64));
  EXPECT_EQ(QivTest::HostPathOf(file.GetStr()), CONVERTER_ADDIN);
}

// The test writes no offer.msg. The expected facts, among them a subject made from the file's
// name, are the registered library's answer, so they show how that answer is parsed and not how a
// mail is read.
TEST_F(MailConversions, GetInfoThroughTheConverterGivesTheMailsFacts) {
  RegisterAddIn("C:" + std::string(CONVERTER_ADDIN));
  bool converter = true;
  CX::MailFacts info;
  ASSERT_EQ(CX::GetMailInfo(AnsiStr("C:\\Mail\\offer.msg"), converter, info), S_OK);
  EXPECT_TRUE(converter);
  EXPECT_STREQ(info.messageClass.GetStr(), "IPM.Note");
  EXPECT_STREQ(info.subject.GetStr(), "About offer.msg");
  // The time is compared field by field. The values 5 to 9 all differ, so two swapped fields would
  // show.
  EXPECT_EQ(info.receivedAt.year, 2024);
  EXPECT_EQ(info.receivedAt.month, 5);
  EXPECT_EQ(info.receivedAt.day, 6);
  EXPECT_EQ(info.receivedAt.hour, 7);
  EXPECT_EQ(info.receivedAt.minute, 8);
  EXPECT_EQ(info.receivedAt.second, 9);
  EXPECT_STREQ(info.firstAttachment.GetStr(), "first.pdf");
  // The count is a fact of its own: two attachments are told while only the first is named.
  EXPECT_EQ(info.attachmentCount, 2u);
}

TEST_F(MailConversions, SplitMailsThreeAttachmentLinesComeBackReversed) {
  RegisterAddIn("C:" + std::string(CONVERTER_ADDIN));
  bool converter = true;
  IDispatch* outlook = nullptr;
  AnsiStr body;
  std::vector<AnsiStr> attachments;
  // Mode 2 asks for both the body and the attachments, so one call covers both kinds of result.
  ASSERT_EQ(CX::SplitMailFile(AnsiStr("C:\\Mail\\offer.msg"), outlook, 2, converter, true, body, attachments), S_OK);
  EXPECT_TRUE(converter);
  EXPECT_STREQ(body.GetStr(), "C:\\Mail\\offer.msg.body.msg");
  ASSERT_EQ(attachments.size(), 3u);
  // The order is part of the contract checked here: the last attachment line of the answer comes
  // first in the vector.
  EXPECT_STREQ(attachments[0].GetStr(), "a3.pdf");
  EXPECT_STREQ(attachments[1].GetStr(), "a2.pdf");
  EXPECT_STREQ(attachments[2].GetStr(), "a1.pdf");
  // On the converter path no Outlook object is made in this process, so the caller has nothing to
  // release.
  EXPECT_EQ(outlook, nullptr);
}

TEST_F(MailConversions, TheConvertersFailureIsTheResultWithoutATryInProcess) {
  RegisterAddIn("C:" + std::string(CONVERTER_ADDIN));
  // The converter's process inherits the environment, which is how the wanted answer reaches it.
  // 2147942405 is 0x80070005 written as an unsigned decimal, the same bits as the HRESULT expected
  // below.
  setenv("QIVCONVERTER_ANSWER", "2147942405", 1);
  bool converter = true;
  AnsiStr produced, error;
  // EXPECT and not ASSERT, so that the variable is unset even when the check fails. Otherwise the
  // forced answer would reach the converters of later tests.
  EXPECT_EQ(CX::ConvertMailIntoMime(AnsiStr("C:\\Mail\\offer.msg"), converter, produced, error),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  unsetenv("QIVCONVERTER_ANSWER");
  // The flag tells whether the add-in was there, not whether it succeeded. It stays true here,
  // which is how a caller tells this failure from a missing add-in.
  EXPECT_TRUE(converter);
  EXPECT_EQ(produced.GetLen(), 0u);
  EXPECT_NE(error.GetLen(), 0u);
  // The same call succeeds once the forced answer is gone, so one failure does not switch the
  // converter path off for later calls.
  ASSERT_EQ(CX::ConvertMailIntoMime(AnsiStr("C:\\Mail\\offer.msg"), converter, produced, error), S_OK);
  EXPECT_STREQ(produced.GetStr(), "C:\\Mail\\offer.msg.out");
}

TEST_F(MailConversions, WithoutTheAddInTheFlagComesBackFalseForEveryOperation) {
  IDispatch* outlook = nullptr;
  AnsiStr produced, error, body;
  std::vector<AnsiStr> attachments;
  CX::MailFacts info;
  // One flag for each operation. With a shared flag the first call would clear it, and the other
  // four checks would pass without proving anything.
  bool flags[5] = {true, true, true, true, true};
  // The results of the five calls are left unchecked, because the in-process way has no real mail
  // to work on here. Only the cleared flags count.
  CX::ConvertMailIntoICS(AnsiStr("C:\\Mail\\a.msg"), outlook, flags[0], produced);
  CX::ConvertMailIntoVCF(AnsiStr("C:\\Mail\\a.msg"), outlook, flags[1], produced);
  CX::ConvertMailIntoMime(AnsiStr("C:\\Mail\\a.msg"), flags[2], produced, error);
  CX::GetMailInfo(AnsiStr("C:\\Mail\\a.msg"), flags[3], info);
  CX::SplitMailFile(AnsiStr("C:\\Mail\\a.msg"), outlook, 4, flags[4], true, body, attachments);
  for (bool flag : flags) EXPECT_FALSE(flag);
}

// A mail message file written by the generator from its description; its Windows path.
std::string WriteMessageFile(const std::string& name, const std::string& description) {
  // QIVPLAT_HOME must be set: building a std::string from a null pointer is undefined.
  const std::string dir = std::string(std::getenv("QIVPLAT_HOME")) + "/mails";
  std::filesystem::create_directories(dir);
  const std::string text = dir + "/" + name + ".txt";
  // The stream is a temporary, destroyed at the end of this statement. The description is
  // therefore flushed and closed before the generator reads it.
  std::ofstream(text) << description;
  const std::string file = dir + "/" + name;
  // The tool takes the output file first and the description second. The quotes let the paths hold
  // spaces. EXPECT is used because ASSERT cannot stand in a function that returns a value.
  EXPECT_EQ(std::system(("'" + std::string(QIVMSG_TOOL) + "' '" + file + "' '" + text + "'").c_str()), 0);
  return "C:" + file;
}

// An appointment's message file saved by the stand-in Outlook, then turned into iCalendar and vCard
// files by Outlook itself in new work folders of the scratch folder.
TEST_F(MailConversions, WithoutTheAddInOutlookSavesTheItemAsCalendarAndCard) {
  std::string error;
  std::unique_ptr<QivPlat::Office::Hosts> hosts = QivPlat::Office::Hosts::Start(error);
  ASSERT_NE(hosts, nullptr) << error;
  // COM must be initialized on this thread before the first CoCreateInstance, and the matching
  // CoUninitialize comes after the last Release.
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  const std::string entry = hosts->AddMail(9, u"Team meeting");
  const std::string dir = std::string(std::getenv("QIVPLAT_HOME")) + "/mails";
  std::filesystem::create_directories(dir);
  const std::string message = "C:" + dir + "/meeting.msg";
  // Shared by both cases: null on the first conversion, which fills it, and handed on to the
  // second. This test owns the reference and releases it at the end.
  IDispatch* outlook = nullptr;
  {
    // The objects used to prepare the message file live in a block of their own and are released
    // there, so the conversions below start from the file and a null Outlook pointer.
    CLSID outlookClass{};
    ASSERT_TRUE(SUCCEEDED(CLSIDFromProgID(u"Outlook.Application", &outlookClass)));
    IDispatch* app = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(outlookClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                           reinterpret_cast<void**>(&app))));
    IDispatch* space = nullptr;
    QivGuiBase::Invocation(app, 0x110, "GetNamespace", 1, false, 0x400).Arg(1, AnsiStr("MAPI")).Call().Res(&space);
    ASSERT_NE(space, nullptr);
    IDispatch* item = nullptr;
    QivGuiBase::Invocation(space, 0x2109, "GetItemFromID", 2, false, 0x400)
        .Arg(1, AnsiStr(entry.c_str()))
        .Call()
        .Res(&item);
    ASSERT_NE(item, nullptr);
    // The conversions take a file, not an item, so the item is saved first. The cast takes the
    // HRESULT out of the invocation for the comparison.
    ASSERT_EQ(static_cast<long>(
                  QivGuiBase::Invocation(item, 0xF051, "SaveAs", 2, false, 0x400).Arg(1, AnsiStr(message.c_str())).Arg(2, 9L).Call()),
              S_OK);
    item->Release();
    space->Release();
    app->Release();
  }
  // The saved text carries the save type it was asked for, so the last column proves which format
  // was requested: 8 for the calendar file and 6 for the card.
  struct Case {
    bool calendar;
    const char* extension;
    const char* subject;
    const char* saveType;
  } cases[] = {{true, ".ics", "SUMMARY:Team meeting\r\n", "X-QIV-SAVE-TYPE:8\r\n"},
               {false, ".vcf", "FN:Team meeting\r\n", "X-QIV-SAVE-TYPE:6\r\n"}};
  std::string first;
  for (const Case& c : cases) {
    // Set to true again for each case. The in-process way clears the flag, and a value left over
    // from the first case would make the check below empty.
    bool converter = true;
    AnsiStr produced;
    const HRESULT result = c.calendar ? CX::ConvertMailIntoICS(AnsiStr(message.c_str()), outlook, converter, produced)
                                      : CX::ConvertMailIntoVCF(AnsiStr(message.c_str()), outlook, converter, produced);
    ASSERT_EQ(result, S_OK) << c.extension;
    EXPECT_FALSE(converter);
    EXPECT_NE(outlook, nullptr);
    const std::string host = QivTest::HostPathOf(produced.GetStr());
    const std::filesystem::path file(host);
    // The produced file keeps the message's base name and changes only the extension: meeting.msg
    // gives meeting.ics and meeting.vcf.
    EXPECT_EQ(file.filename().string(), std::string("meeting") + c.extension);
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // folder's name begins with "plg".
    EXPECT_EQ(file.parent_path().filename().string().rfind("plg", 0), 0u) << host;
    EXPECT_EQ(file.parent_path().parent_path().filename().string(), "quendrix.plugin") << host;
    const std::string text = QivTest::ReadHostFile(host);
    EXPECT_NE(text.find(c.subject), std::string::npos) << text;
    EXPECT_NE(text.find(c.saveType), std::string::npos) << text;
    // Each conversion gets a work folder of its own.
    EXPECT_NE(file.parent_path().string(), first);
    // Empty during the first case, so the comparison above holds by itself there and has its
    // effect in the second.
    first = file.parent_path().string();
  }
  // Interface pointers must be released before CoUninitialize closes COM on this thread.
  if (outlook != nullptr) outlook->Release();
  CoUninitialize();
}

// A mail of the stand-in Outlook's store with its attachments, opened as an item for the split.
class MailSplits : public MailConversions {
 protected:
  // The base part runs first, for the rundll32 link. The mail then gets four attachments: two of
  // the same name, one that a split must leave alone, and one ordinary file. The expected counts
  // of 3 and 4 in the tests rest on this set.
  void SetUp() override {
    MailConversions::SetUp();
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    entry_ = hosts_->AddMail(6, u"Offer");
    // The two files named "price list.pdf" differ in their data, PDF-1 and PDF-2, so a test can
    // tell whether one has overwritten the other.
    hosts_->AddAttachment(entry_, u"price list.pdf", u"price list.pdf", "PDF-1");
    hosts_->AddAttachment(entry_, u"inline", "PNG", 1, true, false);
    hosts_->AddAttachment(entry_, u"price list.pdf", u"price list.pdf", "PDF-2");
    hosts_->AddAttachment(entry_, u"terms.docx", u"terms.docx", "DOCX");
    CLSID outlookClass{};
    ASSERT_TRUE(SUCCEEDED(CLSIDFromProgID(u"Outlook.Application", &outlookClass)));
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(outlookClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                           reinterpret_cast<void**>(&outlook_))));
    IDispatch* space = nullptr;
    QivGuiBase::Invocation(outlook_, 0x110, "GetNamespace", 1, false, 0x400).Arg(1, AnsiStr("MAPI")).Call().Res(&space);
    ASSERT_NE(space, nullptr);
    QivGuiBase::Invocation(space, 0x2109, "GetItemFromID", 2, false, 0x400)
        .Arg(1, AnsiStr(entry_.c_str()))
        .Call()
        .Res(&item_);
    // The item holds its own reference, so the namespace object can go as soon as the item has
    // been fetched.
    space->Release();
    ASSERT_NE(item_, nullptr);
    // The tests compare the whole contents of these two folders, so both must be empty when a test
    // begins.
    const std::string base = std::string(std::getenv("QIVPLAT_HOME")) + "/split";
    std::filesystem::create_directories(base + "/body");
    std::filesystem::create_directories(base + "/files");
    body_ = QivGuiBase::Directory(AnsiStr(("C:" + base + "/body").c_str()));
    files_ = QivGuiBase::Directory(AnsiStr(("C:" + base + "/files").c_str()));
    // The folders are kept in two forms: as Directory objects with Windows paths for the calls,
    // and as host paths for looking into them.
    filesHost_ = base + "/files";
    bodyHost_ = base + "/body";
  }
  // Runs even when SetUp stopped at an assertion, hence the null checks. The order matters: COM
  // pointers go first, then COM itself, then the hosts that serve them, and the registry key last.
  void TearDown() override {
    if (item_ != nullptr) item_->Release();
    if (outlook_ != nullptr) outlook_->Release();
    CoUninitialize();
    hosts_.reset();
    MailConversions::TearDown();
  }
  // A set makes the comparison independent of the order in which the directory is listed.
  std::set<std::string> Names(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  // Identifies the mail in the hosts' store, so a test can ask after the split which attachments
  // are left in it.
  std::string entry_;
  IDispatch* outlook_ = nullptr;
  IDispatch* item_ = nullptr;
  QivGuiBase::Directory body_, files_;
  std::string bodyHost_, filesHost_;
  // The body file takes its name from this path: "Offer.msg". No file is written there, because
  // SplitMailItem gets the opened item itself.
  const AnsiStr message_{"C:\\Mail\\Offer.msg"};
};

TEST_F(MailSplits, BodyOnlyTakesTheVisibleAttachmentsOutAndWritesNoFileOfThem) {
  AnsiStr body;
  std::vector<AnsiStr> attachments;
  // writeBody is true and writeAttachments false. The visible attachments must still leave the
  // item, or the saved body would carry them.
  ASSERT_EQ(CX::SplitMailItem(message_, item_, body_, files_, true, false, true, body, attachments), S_OK);
  EXPECT_TRUE(attachments.empty());
  EXPECT_TRUE(Names(filesHost_).empty());
  EXPECT_EQ(Names(bodyHost_), std::set<std::string>{"Offer.msg"});
  // Only the hidden one stays in the mail that was saved as the body.
  EXPECT_EQ(hosts_->Attachments(entry_), std::vector<std::u16string>{u"inline"});
  EXPECT_NE(QivTest::ReadHostFile(QivTest::HostPathOf(body.GetStr())).find("Subject: Offer"), std::string::npos);
}

TEST_F(MailSplits, AttachmentsOnlyWritesEachUnderItsNameAndTwoOfOneNameGetTwoFiles) {
  AnsiStr body;
  std::vector<AnsiStr> attachments;
  ASSERT_EQ(CX::SplitMailItem(message_, item_, body_, files_, false, true, true, body, attachments), S_OK);
  EXPECT_EQ(body.GetLen(), 0u);
  EXPECT_TRUE(Names(bodyHost_).empty());
  ASSERT_EQ(attachments.size(), 3u);
  const std::set<std::string> names = Names(filesHost_);
  // Three names for three attachments, although two share one. The first keeps "price list.pdf",
  // and what the second is called is left open.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(names.count("price list.pdf"), 1u);
  EXPECT_EQ(names.count("terms.docx"), 1u);
  std::string contents;
  for (const AnsiStr& file : attachments) contents += QivTest::ReadHostFile(QivTest::HostPathOf(file.GetStr())) + "|";
  // The files are read in the order of the returned vector, which follows the mail. The data "PNG"
  // is missing because the hidden attachment is not saved.
  EXPECT_EQ(contents, "PDF-1|PDF-2|DOCX|");
}

TEST_F(MailSplits, AFailingSaveStopsTheSplitAndRemovesItsEmptyFile) {
  // Makes one attachment call fail with E_FAIL. It strikes the first attachment to be saved,
  // before anything has been taken out of the mail.
  hosts_->FailNext("Outlook.Attachment", 0x68, E_FAIL, nullptr, 1);
  AnsiStr body;
  std::vector<AnsiStr> attachments;
  EXPECT_TRUE(FAILED(CX::SplitMailItem(message_, item_, body_, files_, true, true, true, body, attachments)));
  EXPECT_TRUE(attachments.empty());
  EXPECT_TRUE(Names(filesHost_).empty());
  EXPECT_TRUE(Names(bodyHost_).empty());
  EXPECT_EQ(body.GetLen(), 0u);
  // All four attachments are still there: an attachment is removed only after its file has been
  // saved, so this failure loses nothing.
  EXPECT_EQ(hosts_->Attachments(entry_).size(), 4u);
}

TEST_F(MailSplits, WithoutTheAddInASplitOpensTheFileInOutlookAndWritesIntoNewWorkFolders) {
  const std::string dir = std::string(std::getenv("QIVPLAT_HOME")) + "/mails";
  std::filesystem::create_directories(dir);
  const std::string message = "C:" + dir + "/Offer.msg";
  // SplitMailFile opens a file by itself, so the fixture's item is first saved as one.
  ASSERT_EQ(static_cast<long>(QivGuiBase::Invocation(item_, 0xF051, "SaveAs", 2, false, 0x400)
                                  .Arg(1, AnsiStr(message.c_str()))
                                  .Arg(2, 9L)
                                  .Call()),
            S_OK);
  bool converter = true;
  IDispatch* outlook = nullptr;
  AnsiStr body;
  std::vector<AnsiStr> attachments;
  ASSERT_EQ(CX::SplitMailFile(AnsiStr(message.c_str()), outlook, 2, converter, true, body, attachments), S_OK);
  EXPECT_FALSE(converter);
  ASSERT_NE(outlook, nullptr);
  // SplitMailFile handed out a new reference. It belongs to the caller and is separate from the
  // fixture's outlook_.
  outlook->Release();
  const std::filesystem::path file(QivTest::HostPathOf(body.GetStr()));
  EXPECT_EQ(file.filename().string(), "Offer.msg");
  EXPECT_EQ(file.parent_path().filename().string().rfind("plg", 0), 0u) << file;
  EXPECT_EQ(file.parent_path().parent_path().filename().string(), "quendrix.plugin") << file;
}

TEST_F(MailConversions, WithoutTheAddInGetInfoReadsTheFileThroughMapiAndCountsWhatAUserSees) {
  // Of the four attachments two are expected in the count. The first, which has 7FFE set, is not
  // one of them, since the name given as first counted is that of the second.
  const std::string mail = WriteMessageFile("figures.msg",
                                            "ansi 001A IPM.Note\n"
                                            "str 0037 Quarterly figures\n"
                                            "time 0E06 2024-03-04T10:20:30Z\n"
                                            "bool 0E1B 1\n"
                                            "attach\nstr 3001 Inline picture\nint 3705 1\nbool 7FFE 1\nend\n"
                                            "attach\nstr 3707 figures.xlsx\nstr 3001 Figures\nint 3705 1\nend\n"
                                            "attach\nstr 3001 Drawing\nint 3705 6\nend\n"
                                            "attach\nstr 3001 notes.txt\nint 3705 1\nend\n");
  bool converter = true;
  CX::MailFacts info;
  ASSERT_EQ(CX::GetMailInfo(AnsiStr(mail.c_str()), converter, info), S_OK);
  EXPECT_FALSE(converter);
  EXPECT_STREQ(info.messageClass.GetStr(), "IPM.Note");
  EXPECT_STREQ(info.subject.GetStr(), "Quarterly figures");
  EXPECT_EQ(info.attachmentCount, 2u);
  // The second attachment has the texts "figures.xlsx" under 3707 and "Figures" under 3001. The
  // former is preferred, while an attachment with 3001 alone still has that to fall back on.
  EXPECT_STREQ(info.firstAttachment.GetStr(), "figures.xlsx");
  // The delivery time in local time.
  SYSTEMTIME universal{2024, 3, 1, 4, 10, 20, 30, 0};
  FILETIME file{}, local{};
  SYSTEMTIME expected{};
  // The expected time goes through the same Windows functions, so the test holds in any time zone.
  // The day is compared too, because an offset can cross midnight: 10:20 plus 14 hours is 00:20 of
  // the next day.
  ASSERT_TRUE(SystemTimeToFileTime(&universal, &file) && FileTimeToLocalFileTime(&file, &local) &&
              FileTimeToSystemTime(&local, &expected));
  EXPECT_EQ(info.receivedAt.day, expected.wDay);
  EXPECT_EQ(info.receivedAt.hour, expected.wHour);
  EXPECT_EQ(info.receivedAt.minute, expected.wMinute);
  // Time zone offsets are whole minutes, so the seconds stay as they were.
  EXPECT_EQ(info.receivedAt.second, 30);
}

// Outlook's MIME converter found through the Office Click-to-Run registration and loaded from its
// library: the mail read through MAPI becomes a MIME file of the work folder, converted with its RTF
// body first and as plain text when that fails.
TEST_F(MailConversions, WithoutTheAddInTheMimeConverterWritesTheMimeFile) {
  const QivGuiBase::Registry office{AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office")};
  // Below the newest Office version's key, as Click-to-Run registers it.
  const AnsiStr classKey(
      "16.0\\ClickToRun\\REGISTRY\\MACHINE\\Software\\Classes\\CLSID\\{4E3A7680-B77A-11D0-9DA5-00C04FD65685}\\InprocServer32");
  const std::string mail = WriteMessageFile("mime.msg", "ansi 001A IPM.Note\nstr 0037 Quarterly figures\n");
  bool converter = true;
  AnsiStr produced, error;
  // Not registered: the loader's failure and its text.
  EXPECT_TRUE(FAILED(CX::ConvertMailIntoMime(AnsiStr(mail.c_str()), converter, produced, error)));
  EXPECT_FALSE(converter);
  EXPECT_EQ(produced.GetLen(), 0u);
  EXPECT_NE(error.GetLen(), 0u);
  ASSERT_TRUE(office.CreateKey(classKey));
  ASSERT_TRUE(office.Write(classKey, AnsiStr(("C:" + std::string(MIME_CONVERTER)).c_str())));
  // The written file shows the flags of the attempt that succeeded. With nothing refused it is A2;
  // when the library refuses A2 the second attempt's 1022 appears, which proves the fallback.
  struct Case {
    const char* refuse;
    const char* flags;
  } cases[] = {{nullptr, "X-Flags: A2\r\n"}, {"A2", "X-Flags: 1022\r\n"}};
  for (const Case& c : cases) {
    if (c.refuse != nullptr) setenv("QIVMIME_REFUSE", c.refuse, 1);
    converter = true;
    ASSERT_EQ(CX::ConvertMailIntoMime(AnsiStr(mail.c_str()), converter, produced, error), S_OK) << error.GetStr();
    unsetenv("QIVMIME_REFUSE");
    EXPECT_FALSE(converter);
    const std::string host = QivTest::HostPathOf(produced.GetStr());
    EXPECT_EQ(std::filesystem::path(host).extension().string(), ".eml") << host;
    EXPECT_NE(host.find("/Convert/"), std::string::npos) << host;
    const std::string text = QivTest::ReadHostFile(host);
    EXPECT_NE(text.find(c.flags), std::string::npos) << text;
    EXPECT_NE(text.find("X-Encoding: 1\r\nX-Format: 1\r\nX-Wrap: 76\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Subject: Quarterly figures"), std::string::npos) << text;
    // Removed after each case, so a file left by the first cannot pass for the output of the
    // second.
    std::filesystem::remove(host);
  }
  // Takes the whole Office key away, so that later tests find no registered MIME converter.
  office.RemoveKey();
}

TEST_F(MailConversions, AMailWithoutAttachmentsCountsNoneAndAMissingFileFails) {
  const std::string mail = WriteMessageFile("plain.msg", "ansi 001A IPM.Note\nstr 0037 Hello\n");
  // False from the start: the caller asks for the in-process way, and the add-in is not looked
  // for.
  bool converter = false;
  CX::MailFacts info;
  ASSERT_EQ(CX::GetMailInfo(AnsiStr(mail.c_str()), converter, info), S_OK);
  EXPECT_STREQ(info.subject.GetStr(), "Hello");
  EXPECT_EQ(info.attachmentCount, 0u);
  EXPECT_EQ(info.firstAttachment.GetLen(), 0u);
  // An empty path has a result code of its own, while a path that leads to no file only has to
  // fail.
  EXPECT_EQ(CX::GetMailInfo(AnsiStr(""), converter, info), static_cast<HRESULT>(0x80040007L));
  EXPECT_TRUE(FAILED(CX::GetMailInfo(AnsiStr("C:\\nowhere\\none.msg"), converter, info)));
}

}  // namespace
