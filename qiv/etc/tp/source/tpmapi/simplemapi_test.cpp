/*
 * Sends mails through SimpleMapiLibrary into a recording back end and checks what arrived. The
 * fixture installs RecordMail, which stores each mail in Sent and replies with the code in Answer,
 * so a test sets the outcome beforehand and reads the mail afterwards. Environment variables hide
 * entries or the whole module to reach the paths where something is missing. They must be set
 * before the library object is made, since its constructor looks up the entries.
 */
#include "qiv/etc/tp/source/tpmapi/simplemapi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

using QivGuiBase::AnsiStr;
using QivTP::SimpleMapiLibrary;

// A static within a function, because RecordMail is a plain function and has no access to the
// fixture.
std::vector<QivPlat::SimpleMapiMail>& Sent() {
  static std::vector<QivPlat::SimpleMapiMail> mails;
  return mails;
}
// Gives a reference, so tests assign the next reply through it.
ULONG& Answer() {
  static ULONG answer = SUCCESS_SUCCESS;
  return answer;
}
ULONG RecordMail(const QivPlat::SimpleMapiMail& mail) {
  Sent().push_back(mail);
  return Answer();
}

class SimpleMapi : public ::testing::Test {
 protected:
  // Records, reply and environment outlive a single test, so each one starts by resetting them.
  void SetUp() override {
    QivPlat::SetSimpleMapiBackEnd(&RecordMail);
    Sent().clear();
    Answer() = SUCCESS_SUCCESS;
    unsetenv("QIVPLAT_HIDDEN_ENTRIES");
    unsetenv("QIVPLAT_HIDDEN_MODULES");
  }
  // Repeated here because a failing ASSERT can leave a test before its own unsetenv.
  void TearDown() override {
    unsetenv("QIVPLAT_HIDDEN_ENTRIES");
    unsetenv("QIVPLAT_HIDDEN_MODULES");
    QivPlat::SetSimpleMapiBackEnd(nullptr);
  }
};

// The recipients are added in mixed order on purpose. They must arrive as To, Cc, Bcc, and within
// a class in the order they were added.
TEST_F(SimpleMapi, TheDescriptorsComeInOrderWithTheirAddressTextsAndTheDialogFlags) {
  SimpleMapiLibrary mapi;
  ASSERT_EQ(mapi.GetStatus(), SimpleMapiLibrary::StatusReady);
  mapi.AddBcc("Hidden", "", "bcc@example.org");
  mapi.AddCc("", "", "cc@example.org");
  mapi.AddTo("Ann", "", "ann@example.org");
  mapi.AddCc("No Address", "", "");
  mapi.AddTo("Exchange", "EX", "/o=org/cn=bob");
  mapi.SetFrom("Me", "", "me@example.org");
  mapi.SetText("the note", "the subject");
  mapi.AddFile("/tmp/a.pdf", "a.pdf");
  mapi.AddFile("/tmp/send.html", "send.html");
  // The handle is just a number to be found again in uiParam; no window stands behind it.
  mapi.Send(true, reinterpret_cast<HWND>(0x42));
  ASSERT_EQ(Sent().size(), 1u);
  // A reference into the vector, which the next send may invalidate; later mails are therefore
  // read through Sent() again.
  const QivPlat::SimpleMapiMail& mail = Sent()[0];
  EXPECT_TRUE(mail.wide);
  EXPECT_EQ(mail.flags, MAPI_LOGON_UI | MAPI_DIALOG);
  // The logon flag is 1 and the dialog flag 8; the literal pins the values themselves, not just
  // the names.
  EXPECT_EQ(mail.flags, 9u);
  EXPECT_EQ(mail.messageFlags, MAPI_RECEIPT_REQUESTED);
  EXPECT_EQ(mail.uiParam, 0x42u);
  EXPECT_EQ(mail.subject, "the subject");
  EXPECT_EQ(mail.noteText, "the note");
  ASSERT_TRUE(mail.hasOriginator);
  EXPECT_EQ(mail.originator.recipClass, MAPI_ORIG);
  EXPECT_EQ(mail.originator.name, "Me");
  EXPECT_EQ(mail.originator.address, "SMTP:me@example.org");
  struct Expected {
    ULONG recipClass;
    const char* name;
    const char* address;
  } const expected[] = {
      {MAPI_TO, "Ann", "SMTP:ann@example.org"},
      {MAPI_TO, "Exchange", "EX:/o=org/cn=bob"},
      {MAPI_CC, "cc@example.org", "SMTP:cc@example.org"},
      {MAPI_CC, "No Address", ""},
      {MAPI_BCC, "Hidden", "SMTP:bcc@example.org"},
  };
  // Must be an ASSERT, since the loop below indexes the recipients by the expected count.
  ASSERT_EQ(mail.recipients.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(mail.recipients[i].recipClass, expected[i].recipClass) << i;
    EXPECT_EQ(mail.recipients[i].name, expected[i].name) << i;
    EXPECT_EQ(mail.recipients[i].address, expected[i].address) << i;
  }
  ASSERT_EQ(mail.attachments.size(), 2u);
  EXPECT_EQ(mail.attachments[0].position, static_cast<ULONG>(-1));
  EXPECT_EQ(mail.attachments[0].path, "/tmp/a.pdf");
  EXPECT_EQ(mail.attachments[1].name, "send.html");

  // The texts stay for another send; Clear leaves nothing of this mail, and no originator without SetFrom.
  mapi.Send(false, nullptr);
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1].recipients.size(), 5u);
  EXPECT_EQ(Sent()[1].messageFlags, 0u);
  mapi.Clear();
  mapi.AddCc("Only", "", "only@example.org");
  mapi.Send(false, nullptr);
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_FALSE(Sent()[2].hasOriginator);
  ASSERT_EQ(Sent()[2].recipients.size(), 1u);
  EXPECT_EQ(Sent()[2].recipients[0].recipClass, MAPI_CC);
  EXPECT_EQ(Sent()[2].subject, "");
  EXPECT_TRUE(Sent()[2].attachments.empty());
}

// Result codes and statuses are separate numberings: MAPI_USER_ABORT is 1 but gives status 4. The
// 26 stands for a code without a case of its own and gives 5, while GetResult still returns 26.
TEST_F(SimpleMapi, TheStatusTellsWhatWasMissingAndHowTheLastSendEnded) {
  struct Case {
    ULONG answer;
    int32_t status;
  } const cases[] = {{SUCCESS_SUCCESS, 0}, {MAPI_USER_ABORT, 4}, {MAPI_E_LOGON_FAILURE, 3}, {MAPI_E_FAILURE, 5}, {26, 5}};
  for (const Case& c : cases) {
    SimpleMapiLibrary mapi;
    Answer() = c.answer;
    mapi.AddTo("A", "", "a@example.org");
    mapi.Send(false, nullptr);
    EXPECT_EQ(mapi.GetStatus(), c.status) << c.answer;
    EXPECT_EQ(mapi.GetResult(), c.answer);
    mapi.Clear();
    EXPECT_EQ(mapi.GetResult(), 0u);
    EXPECT_EQ(mapi.GetStatus(), c.status);
    mapi.Unload();
    EXPECT_EQ(mapi.GetStatus(), SimpleMapiLibrary::StatusUnloaded);
  }
  // Drops the mails of the loop, so the last check proves that nothing was sent once the entries
  // or the module were hidden.
  Sent().clear();
  // Both names have to be hidden, as either entry alone makes the library ready.
  setenv("QIVPLAT_HIDDEN_ENTRIES", "MAPISendMail,MAPISendMailW", 1);
  {
    SimpleMapiLibrary mapi;
    EXPECT_EQ(mapi.GetStatus(), SimpleMapiLibrary::StatusNoEntry);
    mapi.AddTo("A", "", "a@example.org");
    mapi.Send(false, nullptr);
    EXPECT_EQ(mapi.GetStatus(), SimpleMapiLibrary::StatusNoEntry);
  }
  unsetenv("QIVPLAT_HIDDEN_ENTRIES");
  setenv("QIVPLAT_HIDDEN_MODULES", "mapi32.dll", 1);
  {
    SimpleMapiLibrary mapi;
    EXPECT_EQ(mapi.GetStatus(), SimpleMapiLibrary::StatusNoLibrary);
    mapi.Send(false, nullptr);
    // With no module loaded, Unload must not turn the status into StatusUnloaded.
    mapi.Unload();
    EXPECT_EQ(mapi.GetStatus(), SimpleMapiLibrary::StatusNoLibrary);
  }
  EXPECT_TRUE(Sent().empty());
}

TEST_F(SimpleMapi, TextsReachTheWideEntryIntactAndTheAnsiEntryInItsCodePage) {
  // The literal is split before "e" because a hex escape takes every hex digit that follows, and
  // "e" is one.
  const char* const kText = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac";  // "Grüße €"
  {
    SimpleMapiLibrary mapi;
    mapi.AddTo(kText, "", "g@example.org");
    mapi.SetText(kText, kText);
    mapi.Send(false, nullptr);
  }
  // Only the wide entry is hidden, so the status stays ready and the mail takes the 8-bit one.
  setenv("QIVPLAT_HIDDEN_ENTRIES", "MAPISendMailW", 1);
  {
    SimpleMapiLibrary mapi;
    ASSERT_EQ(mapi.GetStatus(), SimpleMapiLibrary::StatusReady);
    mapi.AddTo(kText, "", "g@example.org");
    mapi.SetText("\xe4\xb8\xad", kText);  // a character code page 1252 lacks
    mapi.Send(false, nullptr);
  }
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_TRUE(Sent()[0].wide);
  EXPECT_EQ(Sent()[0].subject, kText);
  EXPECT_EQ(Sent()[0].noteText, kText);
  EXPECT_EQ(Sent()[0].recipients[0].name, kText);
  EXPECT_FALSE(Sent()[1].wide);
  // In code page 1252 the three special characters are the single bytes fc, df and 80, so 11 UTF-8
  // bytes shrink to 7.
  EXPECT_EQ(Sent()[1].subject, "Gr\xfc\xdf" "e \x80");
  EXPECT_EQ(Sent()[1].recipients[0].name, "Gr\xfc\xdf" "e \x80");
  EXPECT_EQ(Sent()[1].recipients[0].address, "SMTP:g@example.org");
  // One replacement for the character, not one for each of its three UTF-8 bytes.
  EXPECT_EQ(Sent()[1].noteText, "?");
}

}  // namespace
