// The mail handed to the user's mail client: the recipients' texts, the detection from the registry,
// Outlook's calls against the stand-in Outlook (signature by version and profile, the HTML merge) and
// Simple MAPI through the layer's recording back end.
#include "clients/online/wincx/context/mailclient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clients/common/ownership/ownerkey.h"
#include "plat/office.h"
#include "plat/simplemapi.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// The comma expression runs PrivatePlaces() during static initialisation, before main can start a
// test, and the bool exists to carry that call. The fixtures below write to the registry, the
// temporary folder and the application data folder, so the call has to come before all of them.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// The key under Software\Classes\CLSID whose LocalServer32 the Outlook fixture writes. With that
// key the class can be started, and one test takes it away to make the start fail.
constexpr const char* kOutlookClass = "{0006F03A-0000-0000-C000-000000000046}";

// A null GetStr() becomes an empty text, because building a std::string from a null pointer is
// undefined.
std::string Str(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

// The keys the detection and the signature read, taken away before and after each test.
const char* const kTouchedKeys[] = {
    "HKEY_CURRENT_USER\\Software\\Clients",
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Office",
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem",
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Protocols\\Mailto",
    "HKEY_CURRENT_USER\\Software\\Classes\\Outlook.Application\\CurVer",
};

// ASSERT_TRUE in a helper leaves the helper alone: a failed write is recorded as a fatal failure,
// yet the calling test runs on with the value absent. Look for this failure first when later
// expectations of the same test fail too.
void Put(const std::string& path, const char* name, const std::string& text) {
  const Registry key{AnsiStr(path.c_str())};
  ASSERT_TRUE(key.CreateKey());
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr(name), AnsiStr(text.c_str())));
}
void PutDword(const std::string& path, const char* name, unsigned value) {
  const Registry key{AnsiStr(path.c_str())};
  ASSERT_TRUE(key.CreateKey());
  ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr(name), value, true));
}

// The mails and the answer live in function statics because the back end is a plain function
// pointer and can't reach the fixture. They outlast a test, so SetUp has to reset both.
std::vector<QivPlat::SimpleMapiMail>& SentMails() {
  static std::vector<QivPlat::SimpleMapiMail> mails;
  return mails;
}
ULONG& MapiAnswer() {
  static ULONG answer = SUCCESS_SUCCESS;
  return answer;
}
// The mail is copied before the answer is given, so a test can read it after the send has
// returned, and a mail the client refuses is recorded as well.
ULONG RecordMapiMail(const QivPlat::SimpleMapiMail& mail) {
  SentMails().push_back(mail);
  return MapiAnswer();
}

// Every test starts with none of the touched registry keys, a recording Simple MAPI back end that
// answers success, and an empty trace. A test first writes the registry state it needs and then
// builds its MailMessage, since building the message already runs the detection.
class MailClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared here as well as in TearDown, so that keys left by a run that broke off can't decide
    // this test.
    ClearKeys();
    QivPlat::SetSimpleMapiBackEnd(&RecordMapiMail);
    SentMails().clear();
    MapiAnswer() = SUCCESS_SUCCESS;
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivPlat::SetSimpleMapiBackEnd(nullptr);
    ClearKeys();
  }
  static void ClearKeys() {
    // The result of RemoveKey is ignored, since most tests create just some of these keys. A test
    // that writes any other key has to remove it itself.
    for (const char* path : kTouchedKeys) Registry(AnsiStr(path)).RemoveKey();
  }
  static void SetDefaultClient(const char* name) {
    Put("HKEY_CURRENT_USER\\Software\\Clients\\Mail", "", name);
  }
  // Outlook as the default client of the version, composing with the editor preference.
  static void SetOutlook(const char* version, unsigned editor) {
    // The version appears in two forms. For "16" the class entry reads "Outlook.Application.16",
    // while the options lie under "Office\16.0", so both have to be written for the editor
    // preference to be found.
    SetDefaultClient("Microsoft Outlook");
    Put("HKEY_CURRENT_USER\\Software\\Classes\\Outlook.Application\\CurVer", "",
        std::string("Outlook.Application.") + version);
    PutDword(std::string("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\") + version + ".0\\Outlook\\Options\\Mail",
             "EditorPreference", editor);
  }
  // A file in the layer's temporary folder with the content; its layer path.
  static std::string TempFile(const std::string& name, const std::string& content) {
    // The file is written through its host path but handed out by its layer path, which is the
    // form that attachments carry. A test that wants to look at the file converts it back with
    // HostPathOf.
    const QivGuiBase::File file(QivGuiBase::Directory(AnsiStr(TempFolder().c_str())), AnsiStr(name.c_str()));
    QivTest::WriteHostFile(QivTest::HostPathOf(Str(file.GetName())), content);
    return Str(file.GetName());
  }
  static std::string TempFolder() {
    const QivGuiBase::Directory folder(QivGuiBase::Directory(QivGuiBase::DirectoryTemporary), AnsiStr("mailclient-test"));
    folder.Create(true, false);
    return Str(folder.GetName());
  }

  // Each message of these tests is built with this owner and flag. Scratch files made for a
  // message are registered under the owner's key, which one test reads back.
  CXCommon::FileOwnerKey owner_;
  bool unbuilt_ = false;
};

TEST_F(MailClient, OutlookAndThunderbirdRecipientsAreWrittenAsEachClientReadsThem) {
  struct Case {
    const char* name;
    const char* address;
    const char* outlook;
    const char* thunderbird;
  } const cases[] = {
      {"Doe, John", "j@x.example", "Doe, John<j@x.example>;", "\"Doe, John\" <j@x.example>"},
      {"j@x.example", "j@x.example", "\"j@x.example\"<j@x.example>;", "\"j@x.example\" <j@x.example>"},
      {"A <b>", "b@x.example", "\"A <b>\"<b@x.example>;", "\"A <b>\" <b@x.example>"},
      {"Ann", "", "Ann;", "<Ann>"},
      {"", "a@x.example", "a@x.example;", "<a@x.example>"},
      {"\"\"Bo\"\"", "b@x.example", "\"\"Bo\"\"<b@x.example>;", "\"Bo\" <b@x.example>"},
      {"\"\"", "c@x.example", "\"\"<c@x.example>;", "<c@x.example>"},
      {"Say \"hi\"", "d@x.example", "Say \"hi\"<d@x.example>;", "\"Say \\\"hi\\\"\" <d@x.example>"},
  };
  for (const Case& c : cases) {
    const std::vector<CX::MailRecipient> one{{AnsiStr(c.name), AnsiStr(""), AnsiStr(c.address)}};
    EXPECT_EQ(Str(CX::FormatOutlookRecipients(one)), c.outlook) << c.name;
    EXPECT_EQ(Str(CX::FormatMailClientRecipient(AnsiStr(c.name), AnsiStr(c.address))), c.thunderbird) << c.name;
  }
  // The entries are joined without a separator of their own, as each brings its ";". A recipient
  // with neither name nor address still adds one, hence the ";;" at the end.
  const std::vector<CX::MailRecipient> all{{AnsiStr("Doe, John"), AnsiStr(""), AnsiStr("j@x.example")},
                                           {AnsiStr("Ann"), AnsiStr(""), AnsiStr("")},
                                           {AnsiStr(""), AnsiStr(""), AnsiStr("")}};
  EXPECT_EQ(Str(CX::FormatOutlookRecipients(all)), "Doe, John<j@x.example>;Ann;;");
}

// No single bit and neither half of the editor value decides: 1 means no HTML, 0x20001 means HTML
// and 0x20002 means none again. A change to the detection has to compare whole values.
TEST_F(MailClient, TheDetectionReadsTheDefaultClientOutlooksVersionItsEditorAndTheMailtoEncoding) {
  struct Case {
    unsigned editor;
    bool html;
  } const cases[] = {{0, true}, {0x20000, true}, {0x20001, true}, {1, false}, {0x10000, false}, {0x20002, false}};
  for (const Case& c : cases) {
    ClearKeys();
    SetOutlook("16", c.editor);
    // Nothing here calls DetectMailClient, yet detected is true: the constructor runs the
    // detection. The registry therefore has to be complete before this line, and a message built
    // earlier keeps what it found then.
    CX::MailMessage mail(owner_, unbuilt_);
    EXPECT_TRUE(mail.detected);
    EXPECT_TRUE(mail.hasDefaultClient);
    EXPECT_EQ(Str(mail.clientName), "Microsoft Outlook");
    EXPECT_EQ(Str(mail.clientVersion), "16");
    EXPECT_EQ(mail.htmlEditor, c.html) << c.editor;
    EXPECT_FALSE(mail.utf8Mailto);
  }
  ClearKeys();
  // The current user's keys were just cleared, so the name has to come from the machine-wide key.
  // That key is not among the touched keys, which is why it is removed by hand as soon as the
  // message has read it.
  Put("HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\Mail", "", "Mozilla Thunderbird");
  PutDword("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Protocols\\Mailto",
           "UTF8Encoding", 1);
  CX::MailMessage mail(owner_, unbuilt_);
  Registry(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients")).RemoveKey();
  EXPECT_EQ(Str(mail.clientName), "Mozilla Thunderbird");
  EXPECT_EQ(Str(mail.clientVersion), "");
  EXPECT_FALSE(mail.htmlEditor);
  EXPECT_TRUE(mail.utf8Mailto);
  ClearKeys();
  // A second detection on the same message overwrites the first: utf8Mailto goes from true back to
  // false. The detected flag stays true with no client found, so it says that the detection ran,
  // not that it found something.
  CX::DetectMailClient(mail);
  EXPECT_FALSE(mail.hasDefaultClient);
  EXPECT_TRUE(mail.detected);
  EXPECT_FALSE(mail.utf8Mailto);
}

// ---- Outlook ----

constexpr const char* kSignatureHtml =
    "<html><head><link rel=File-List href=\"Work_files/filelist.xml\"></head>"
    "<body lang=DE><p class=MsoNormal>Regards<img src=\"Work_files/image001.png\"></p></body></html>";

// Covers what the merge has to tell apart: body tags in mixed case and with an attribute,
// paragraphs with and without attributes in both cases, and an absolute link.
constexpr const char* kBody =
    "<html><BODY style=\"x\"><p>One</p><P>Two</P><p class=x>Three</p><a href=\"http://x.example/\">x</a>"
    "</Body></html>";

// The signature supplies the outer document and keeps its own body tag; the mail's inner body goes
// in right behind that tag. "<p>" and "<P>" gain the MsoNormal class and keep their case, while
// "<p class=x>" is left alone. Two empty paragraphs then part the mail from the signature, whose
// span closes at the very end of the text.
TEST_F(MailClient, TheHtmlBodyIsMergedIntoTheSignaturesDocument) {
  // The base ends in "/" because it is put directly before the relative links: "Signatures/" and
  // "Work_files/image001.png" make one address. The mail's own absolute link stays as it was.
  const std::string base = "file://C:/Users/u/AppData/Roaming/Microsoft/Signatures/";
  const std::string merged = Str(CX::MergeOutlookHtmlBody(AnsiStr(kBody), AnsiStr(kSignatureHtml), AnsiStr(base.c_str())));
  const std::string golden =
      "<html><head><link rel=File-List href=\"file://C:/Users/u/AppData/Roaming/Microsoft/Signatures/"
      "Work_files/filelist.xml\"></head><body lang=DE>"
      "<p class=MsoNormal>One</p><P class=MsoNormal>Two</P><p class=x>Three</p><a href=\"http://x.example/\">x</a>"
      "<p class=MsoNormal><br></p><p class=MsoNormal><br></p><span style='mso-bookmark:_MailAutoSig'>"
      "<p class=MsoNormal>Regards<img src=\"file://C:/Users/u/AppData/Roaming/Microsoft/Signatures/"
      "Work_files/image001.png\"></p></body></html></span>";
  EXPECT_EQ(merged, golden);
  // Without "<body" the body is used whole, and a signature without one is not inserted.
  EXPECT_EQ(Str(CX::MergeOutlookHtmlBody(AnsiStr("<p>a</p>"), AnsiStr(""), AnsiStr(""))), "<p class=MsoNormal>a</p>");
  EXPECT_EQ(Str(CX::MergeOutlookHtmlBody(AnsiStr("<p>a</p>"), AnsiStr("<div>Regards</div>"), AnsiStr(base.c_str()))),
            "<p class=MsoNormal>a</p>");
  // A "<body>" that ends the signature has nothing to insert before.
  EXPECT_EQ(Str(CX::MergeOutlookHtmlBody(AnsiStr("b"), AnsiStr("<html><body>"), AnsiStr(""))), "b");
}

class OutlookMail : public MailClient {
 protected:
  void SetUp() override {
    MailClient::SetUp();
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    // The stand-in's server program: a 64-bit program file, so that its class can be started.
    std::string server = "C:";
    // Turns the host path into a Windows path on drive C: a source folder "/src" gives
    // "C:\src\platform\testing\data\pe_amd64.exe". The value is written in quotes because
    // LocalServer32 holds a command line, which a blank in the path would otherwise split.
    for (char c : std::string(QIV_SOURCE_DIR) + "/platform/testing/data/pe_amd64.exe") server += c == '/' ? '\\' : c;
    Put(std::string("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\") + kOutlookClass + "\\LocalServer32", "",
        "\"" + server + "\"");
    signatures_ = QivGuiBase::Directory(
        QivGuiBase::Directory(QivGuiBase::Directory(QivGuiBase::DirectoryAppData), AnsiStr("Microsoft")),
        AnsiStr("Signatures"));
    std::filesystem::create_directories(QivTest::HostPathOf(Str(signatures_.GetName())));
  }
  void TearDown() override {
    Registry(AnsiStr((std::string("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\") + kOutlookClass +
                      "\\LocalServer32").c_str()))
        .RemoveKey();
    // The whole folder goes, so a signature file of one test can't be found by the next.
    std::filesystem::remove_all(QivTest::HostPathOf(Str(signatures_.GetName())));
    hosts_.reset();
    MailClient::TearDown();
  }
  // The file is the signature's name with an extension: ".htm" for the HTML body, ".txt" for the
  // plain one.
  void WriteSignature(const std::string& file, const std::string& content) {
    QivTest::WriteHostFile(QivTest::HostPathOf(Str(QivGuiBase::File(signatures_, AnsiStr(file.c_str())).GetName())),
                           content);
  }
  std::string Base() const {
    std::string base = "file://" + Str(signatures_.GetName());
    for (char& c : base)
      if (c == '\\') c = '/';
    return base + "/";
  }
  // The stand-in's calls as "<object> <dispid> <arguments>".
  std::vector<std::string> Calls() const {
    // The dispid is printed in hexadecimal without padding, and arguments follow after a blank
    // each, as in "Outlook.MailItem 0x37 text:Subject". A call without arguments ends at its
    // dispid.
    std::vector<std::string> lines;
    for (const QivPlat::Office::AutomationCall& call : hosts_->Calls()) {
      std::string line = call.object + " " + QivGuiBase::FmtArgs("0x%X", static_cast<unsigned>(call.dispid)).GetStr();
      for (const std::string& argument : call.arguments) line += " " + argument;
      lines.push_back(line);
    }
    return lines;
  }

  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  QivGuiBase::Directory signatures_;
};

// Three signatures compete: "Other" in the profile Home, "Work" in the default profile, and "Old"
// under the Messaging Subsystem, which version 16 has to pass over. Home is written first and
// sorts first, so a search that stopped at its first find would return "Other".
TEST_F(OutlookMail, Version16TakesTheOffice16ProfilesSignatureAndMergesTheHtmlBody) {
  SetOutlook("16", 0);
  const std::string profiles = "HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles";
  Put(profiles, "DefaultProfile", "Work");
  // The default profile's signature wins over one of another profile.
  Put(profiles + "\\Home\\9375CFF0413111d3B88A00104B2A6676\\00000001", "New Signature", "Other");
  Put(profiles + "\\Work\\9375CFF0413111d3B88A00104B2A6676\\00000002", "New Signature", "Work");
  Put(std::string("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
                  "Subsystem\\Profiles\\Old\\x"),
      "New Signature", "Old");
  WriteSignature("Work.htm", kSignatureHtml);
  WriteSignature("Other.htm", "<html><body>Other</body></html>");
  const std::string attachment = TempFile("report.pdf", "%PDF-1.4");

  CX::MailMessage mail(owner_, unbuilt_);
  // Stops here if the detection did not choose HTML, since the calls expected below would then be
  // those of the wrong body.
  ASSERT_TRUE(mail.htmlEditor);
  mail.SetText(AnsiStr("plain"), AnsiStr(kBody), AnsiStr("Subject"));
  CX::MailMessage::AddRecipient(mail.to, AnsiStr("Doe, John"), AnsiStr("SMTP"), AnsiStr("j@x.example"));
  CX::MailMessage::AddRecipient(mail.cc, AnsiStr("c@x.example"), AnsiStr("SMTP"), AnsiStr("c@x.example"));
  mail.attachments.push_back(CX::MailAttachment{AnsiStr(attachment.c_str()), AnsiStr("report.pdf")});
  // The calls are compared as a complete list, so whatever was recorded before the send has to go.
  hosts_->ClearCalls();
  mail.Send(false);
  EXPECT_EQ(Str(mail.error), "");

  const std::string merged =
      Str(CX::MergeOutlookHtmlBody(AnsiStr(kBody), AnsiStr(kSignatureHtml), AnsiStr(Base().c_str())));
  // The expected text comes from the same merge function as the actual one. This check keeps the
  // two from agreeing on a merge that lost the signature or its link base.
  EXPECT_NE(merged.find(Base() + "Work_files/image001.png"), std::string::npos) << merged;
  // The order counts as much as the calls: the item is created, then recipients, subject, body and
  // attachment are set, and the calls on the window come last. BCC has no entry because an empty
  // list makes no call. The attachment is passed by its path alone, without its display name.
  const std::vector<std::string> expected{
      "Outlook.Application 0x10A long:0",
      "Outlook.MailItem 0xE04 text:Doe, John<j@x.example>;",
      "Outlook.MailItem 0xE03 text:\"c@x.example\"<c@x.example>;",
      "Outlook.MailItem 0x37 text:Subject",
      "Outlook.MailItem 0xF404 text:" + merged,
      "Outlook.MailItem 0xF815",
      "Outlook.Attachments 0x65 text:" + attachment,
      "Outlook.MailItem 0xF03E",
      "Outlook.Inspector 0x2104",
      "Outlook.Inspector 0x2113",
  };
  EXPECT_EQ(Calls(), expected);
}

// The reverse of the version 16 case: the signature under Office\14.0 has to be ignored and the
// Messaging Subsystem's taken, although no default profile is written. Editor value 1 chooses the
// plain body, so the HTML text is dropped and "Hello", a line break and the content of Old.txt are
// joined.
TEST_F(OutlookMail, Version14TakesTheMessagingSubsystemsSignatureIntoThePlainBody) {
  SetOutlook("14", 1);
  Put("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\14.0\\Outlook\\Profiles\\P\\x", "New Signature", "New");
  Put(std::string("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
                  "Subsystem\\Profiles\\Outlook\\9375CFF0413111d3B88A00104B2A6676"),
      "New Signature", "Old");
  WriteSignature("Old.txt", "-- \r\nOld signature");
  WriteSignature("New.txt", "-- \r\nNew signature");

  CX::MailMessage mail(owner_, unbuilt_);
  ASSERT_FALSE(mail.htmlEditor);
  mail.SetText(AnsiStr("Hello"), AnsiStr("<p>ignored</p>"), AnsiStr(""));
  hosts_->ClearCalls();
  mail.Send(false);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Outlook.Application 0x10A long:0",
                                               "Outlook.MailItem 0x9100 text:Hello\r\n-- \r\nOld signature",
                                               "Outlook.MailItem 0xF03E", "Outlook.Inspector 0x2104",
                                               "Outlook.Inspector 0x2113"}));

  // Without the signature asked for, an empty body takes Outlook's own signature away.
  mail.Clear();
  // An empty body is still set, with an empty argument, whereas an empty subject makes no call.
  // Skipping the empty body would leave the signature that Outlook puts in by itself.
  mail.appendSignature = false;
  hosts_->ClearCalls();
  mail.Send(false);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Outlook.Application 0x10A long:0", "Outlook.MailItem 0x9100 text:",
                                               "Outlook.MailItem 0xF03E", "Outlook.Inspector 0x2104",
                                               "Outlook.Inspector 0x2113"}));
}

// Without recipients and subject the body is the second call, right after the item's creation. It
// carries the mail's paragraph alone, as the signature file has no body tag.
TEST_F(OutlookMail, ASignatureWithoutABodyIsNotInsertedAndAFailingCallLeavesItsText) {
  SetOutlook("16", 0x20000);
  Put("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\16.0\\Outlook\\Profiles\\P\\x", "New Signature", "Flat");
  WriteSignature("Flat.htm", "<div>Regards</div>");
  // The call made to fail is the last one of the sequence, so the item is complete by then. Its
  // result and its description have to reach the caller unchanged.
  hosts_->FailNext("Outlook.Inspector", 0x2113, E_FAIL, u"The window cannot be activated.", 1);
  CX::MailMessage mail(owner_, unbuilt_);
  mail.SetText(AnsiStr(""), AnsiStr("<p>x</p>"), AnsiStr(""));
  hosts_->ClearCalls();
  EXPECT_EQ(CX::SendMailMessage(mail, false), E_FAIL);
  EXPECT_EQ(Str(mail.error), "The window cannot be activated.");
  const std::vector<std::string> calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1], "Outlook.MailItem 0xF404 text:<p class=MsoNormal>x</p>");
}

// When the start itself fails, no automation call has supplied a description, so the earlier error
// text stays. The mail is not passed on to Simple MAPI either, which the empty recording shows.
TEST_F(OutlookMail, WithoutAStartableOutlookTheSendFailsWithTheActivationsResult) {
  SetOutlook("16", 0);
  Registry(AnsiStr((std::string("HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\") + kOutlookClass +
                    "\\LocalServer32").c_str()))
      .RemoveKey();
  CX::MailMessage mail(owner_, unbuilt_);
  mail.error = AnsiStr("earlier");
  EXPECT_TRUE(FAILED(CX::SendMailMessage(mail, false)));
  EXPECT_EQ(Str(mail.error), "earlier");
  EXPECT_TRUE(SentMails().empty());
}

// ---- Simple MAPI ----

TEST_F(MailClient, PreferredSimpleMapiWithHtmlEditingSendsTheHtmlBodyAsSendHtml) {
  // Outlook is the default client here, so the mail reaches Simple MAPI through the preference
  // alone.
  SetOutlook("16", 0);
  CX::MailMessage mail(owner_, unbuilt_);
  mail.SetText(AnsiStr("plain"), AnsiStr("<p>html</p>"), AnsiStr("Subject"));
  CX::MailMessage::AddRecipient(mail.to, AnsiStr("Ann"), AnsiStr(""), AnsiStr("ann@x.example"));
  EXPECT_EQ(CX::SendMailMessage(mail, true), S_OK);
  ASSERT_EQ(SentMails().size(), 1u);
  const QivPlat::SimpleMapiMail& sent = SentMails()[0];
  EXPECT_EQ(sent.flags, MAPI_LOGON_UI | MAPI_DIALOG);
  EXPECT_EQ(sent.messageFlags, 0u);
  EXPECT_EQ(sent.uiParam, 0u);
  EXPECT_EQ(sent.subject, "Subject");
  // The HTML body travels as an attachment named "send.html", and the note text is empty; the
  // plain text given to SetText is not sent beside it.
  EXPECT_EQ(sent.noteText, "");
  ASSERT_EQ(sent.recipients.size(), 1u);
  EXPECT_EQ(sent.recipients[0].name, "Ann");
  ASSERT_EQ(sent.attachments.size(), 1u);
  EXPECT_EQ(sent.attachments[0].name, "send.html");
  EXPECT_EQ(QivTest::ReadHostFile(QivTest::HostPathOf(sent.attachments[0].path)), "<p>html</p>");
  // The scratch file belongs to the message's owner, who removes it with the other temporary files.
  const Registry owned = owner_.GetKey();
  bool registered = false;
  // Looks through all values of the owner's key, since the name under which the scratch file is
  // registered is not fixed here; its path is what counts.
  for (unsigned i = 0; i < owned.GetValueNameCount(); ++i)
    registered |= Str(owned.Read(AnsiStr(""), owned.GetValueName(i), AnsiStr(""))) == sent.attachments[0].path;
  EXPECT_TRUE(registered);
}

TEST_F(MailClient, WithoutADefaultClientAndForThunderbirdTheMailGoesThroughSimpleMapi) {
  {
    // Without a default client there is no HTML editing, so the plain text becomes the note and
    // nothing is attached, although an HTML body was given. Name and address travel in separate
    // fields, the address with "SMTP:" in front.
    CX::MailMessage mail(owner_, unbuilt_);
    ASSERT_FALSE(mail.hasDefaultClient);
    mail.SetText(AnsiStr("plain"), AnsiStr("<p>html</p>"), AnsiStr("S"));
    CX::MailMessage::AddRecipient(mail.to, AnsiStr("Doe, John"), AnsiStr(""), AnsiStr("j@x.example"));
    mail.Send(false);
    ASSERT_EQ(SentMails().size(), 1u);
    EXPECT_EQ(SentMails()[0].noteText, "plain");
    EXPECT_TRUE(SentMails()[0].attachments.empty());
    ASSERT_EQ(SentMails()[0].recipients.size(), 1u);
    EXPECT_EQ(SentMails()[0].recipients[0].name, "Doe, John");
    EXPECT_EQ(SentMails()[0].recipients[0].address, "SMTP:j@x.example");
  }
  SetDefaultClient("Mozilla Thunderbird");
  // A new message is needed, because the first one detected its client before Thunderbird was set.
  // The recording continues, so this mail is the second entry.
  CX::MailMessage mail(owner_, unbuilt_);
  CX::MailMessage::AddRecipient(mail.to, AnsiStr("Doe, John"), AnsiStr(""), AnsiStr("j@x.example"));
  CX::MailMessage::AddRecipient(mail.cc, AnsiStr("Ann"), AnsiStr(""), AnsiStr(""));
  CX::MailMessage::AddRecipient(mail.bcc, AnsiStr(""), AnsiStr(""), AnsiStr("b@x.example"));
  mail.Send(false);
  ASSERT_EQ(SentMails().size(), 2u);
  // The recipients arrive as one list in the order To, CC, BCC, told apart by their class alone.
  // For Thunderbird the name moves into the address, and Ann, who has no address, becomes
  // "SMTP:<Ann>".
  const std::vector<QivPlat::SimpleMapiMail::Recipient>& recipients = SentMails()[1].recipients;
  ASSERT_EQ(recipients.size(), 3u);
  EXPECT_EQ(recipients[0].recipClass, MAPI_TO);
  EXPECT_EQ(recipients[0].address, "SMTP:\"Doe, John\" <j@x.example>");
  EXPECT_EQ(recipients[1].recipClass, MAPI_CC);
  EXPECT_EQ(recipients[1].address, "SMTP:<Ann>");
  EXPECT_EQ(recipients[2].recipClass, MAPI_BCC);
  EXPECT_EQ(recipients[2].address, "SMTP:<b@x.example>");
}

TEST_F(MailClient, ANonAsciiAttachmentIsSentFromAScratchFileWithItsExtension) {
  const std::string original = TempFile("Bericht-\xC3\xA4.pdf", "%PDF-1.4 content");
  const std::string plain = TempFile("plain.txt", "text");
  CX::MailMessage mail(owner_, unbuilt_);
  mail.attachments.push_back(CX::MailAttachment{AnsiStr(original.c_str()), AnsiStr("Bericht-\xC3\xA4.pdf")});
  mail.attachments.push_back(CX::MailAttachment{AnsiStr(plain.c_str()), AnsiStr("plain.txt")});
  mail.Send(false);
  ASSERT_EQ(SentMails().size(), 1u);
  const std::vector<QivPlat::SimpleMapiMail::Attachment>& attached = SentMails()[0].attachments;
  ASSERT_EQ(attached.size(), 2u);
  // The name contains the bytes C3 A4, so the file is sent from a path in which every byte is
  // below 0x80. The extension and the display name are kept.
  EXPECT_NE(attached[0].path, original);
  EXPECT_EQ(attached[0].path.substr(attached[0].path.size() - 4), ".pdf");
  for (const char c : attached[0].path) EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << attached[0].path;
  EXPECT_EQ(attached[0].name, "Bericht-\xC3\xA4.pdf");
  EXPECT_EQ(QivTest::ReadHostFile(QivTest::HostPathOf(attached[0].path)), "%PDF-1.4 content");
  // The original is gone after the send: its content now lies under the scratch path. A caller
  // must not count on an attachment's path staying valid. The file with a plain ASCII path is sent
  // from where it is.
  EXPECT_FALSE(std::filesystem::exists(QivTest::HostPathOf(original)));
  EXPECT_EQ(attached[1].path, plain);
}

// A cancelled dialog and a failed send look alike to the caller: S_OK and an error text that is
// emptied even if one stood there before. The trace is the one place where the two differ.
TEST_F(MailClient, WhateverTheClientAnswersTheSendSucceedsAndTheTraceShowsTheMapiResult) {
  for (const ULONG answer : {MAPI_USER_ABORT, MAPI_E_FAILURE}) {
    MapiAnswer() = answer;
    // Emptied in each round, so that the count of one belongs to this round's answer.
    QivNatTest::ClearTraced();
    CX::MailMessage mail(owner_, unbuilt_);
    mail.error = AnsiStr("earlier");
    mail.SetText(AnsiStr("p"), AnsiStr("s"));
    EXPECT_EQ(CX::SendMailMessage(mail, false), S_OK);
    EXPECT_EQ(Str(mail.error), "");
    EXPECT_EQ(QivNatTest::CountTraced(std::string("|MAPI| send ") + std::to_string(answer)), 1u) << answer;
  }
}

}  // namespace
