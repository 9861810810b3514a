// The host status cache's messages for the user reach this client's message log in its texts.
#include "clients/online/wincx/base/httpmessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/http/request/proxy/hoststatus.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/uitexts.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

// Checks what the HTTP layer gets from this client once its messages are installed: log entries,
// user texts, the product name and the prompt's message. The installed objects are shared by the
// whole process, so the tests that install them set the pointers back to null at the end. The log
// test also empties the log key first, because it compares the log's whole content.
TEST(HttpClientMessages, SecurityStatesTwoTwoOneTwoLogTwoRevocationMessages) {
  CX::InstallHttpClientMessages();
  const QivGuiBase::Registry log = CX::GetMessageLogKey();
  log.RemoveKeys();
  auto* cache = new CXHttp::HttpRequestHostStatusCacheSystray;
  // The repeated 2 is expected to add nothing, while the 2 after the 1 is a new change: four
  // calls, two messages.
  for (LONG state : {2, 2, 1, 2}) cache->SetSecurityState(AnsiStr("Server.Example:443"), state);
  cache->Release();
  CXHttp::SetClientMessages(nullptr);
  std::vector<std::string> messages;
  for (unsigned i = 0; i < log.GetKeyCount(); ++i) {
    const QivGuiBase::Registry entry = QivGuiBase::Registry(log).Append(log.GetKey(i));
    // Type and text are joined into one string, so one comparison covers both.
    messages.push_back(std::to_string(entry.Read(AnsiStr(""), AnsiStr("Type"), 0u, false)) + " " +
                       entry.Read(AnsiStr(""), AnsiStr("Message"), AnsiStr("")).GetStr());
  }
  const std::string revocation =
      "20 The connection to Server.Example:443 is not secure because the certificate revocation list could not be "
      "checked.";
  EXPECT_EQ(messages, (std::vector<std::string>{revocation, revocation}));
}

// The table's rows 484 and 485 hold zone names; a row without the message's argument is not used.
TEST(HttpClientMessages, TheProductNameIsTheClients) {
  CX::HttpClientMessages messages;
  EXPECT_STREQ(messages.GetProductDisplayName().GetStr(), CX::GetProductDisplayName().GetStr());
  // The table's row 484 lacks "%1$s" while the English has it, so the English is filled instead.
  EXPECT_STREQ(messages.GetUserText(484, AnsiStr("The connection to %1$s is not secure."), AnsiStr("h:1")).GetStr(),
               "The connection to h:1 is not secure.");
  // This row has its own "%1$s", so the table's words win over the English.
  EXPECT_STREQ(messages.GetUserText(471, AnsiStr("The certificate of %1$s."), AnsiStr("h:1")).GetStr(),
               "The server certificate of h:1 is not valid.");
  // English without "%1$s" sets no condition on the row, and the argument goes unused.
  EXPECT_STREQ(messages.GetUserText(470, AnsiStr("Not secure."), AnsiStr("h:1")).GetStr(), "The connection is not secure.");
}

// The credential prompt's message comes from the client's rows 455, 454 and 456.
TEST(HttpClientMessages, ThePromptsMessageIsTheClientsTexts) {
  CX::InstallHttpClientMessages();
  EXPECT_STREQ(CXHttp::BuildPromptMessage(AnsiStr("http://proxy:3128"), AnsiStr("Realm"), 0).GetStr(),
               "The server proxy:3128 is asking for your user name and password. The server reports that it is from "
               "Realm.\n\nWarning: Your user name and password will be sent using basic authentication on a "
               "connection that isn't secure.");
  EXPECT_STREQ(CXHttp::GetCredentialPromptSite().GetPromptText(454, AnsiStr("unused %1$s"), AnsiStr("h"), AnsiStr()).GetStr(),
               "The server h is asking for your user name and password.");
  CXHttp::SetClientMessages(nullptr);
  CXHttp::SetCredentialPromptSite(nullptr);
}

}  // namespace
