// The user's mail client as the user context hands a mail to it: which client is the default, which
// Outlook is installed and whether it composes HTML, then either Outlook by automation (the mail
// opened in a compose window with the default profile's signature) or any other client through
// Simple MAPI and its compose dialog. Nothing is sent: the user sends the mail himself.
#pragma once

#include <vector>

#include "clients/online/wincx/context/contextmembers.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// IMailClient's defaults (contextmembers.h) are the two below: detection from the registry, the
// hand-over by the default client.
// The default mail client, Outlook's version, its HTML editing and the UTF-8 mailto setting, stored
// into the message (its detection state).
void DetectMailClient(MailMessage& message);
// Outlook unless Simple MAPI is preferred or another client is the default; in a single-threaded
// apartment of its own.
HRESULT SendMailMessage(MailMessage& message, bool preferSimpleMapi);
// Outlook by automation: the HRESULT of the last call made, its error description the message's
// error text.
HRESULT SendByOutlook(MailMessage& message);
// Simple MAPI with the client's compose dialog: S_OK and an empty error text whatever the client
// answers (the user may cancel there at will); the MAPI result is traced.
HRESULT SendByMailClient(MailMessage& message);

// One text of Outlook's To, CC or BCC: every recipient's entry ended by ";".
QivGuiBase::AnsiStr FormatOutlookRecipients(const std::vector<MailRecipient>& recipients);
// A recipient's address text for Thunderbird, whose Simple MAPI takes the whole text as address.
QivGuiBase::AnsiStr FormatMailClientRecipient(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& address);

// The signature of Outlook's default profile: its name, plain and HTML text, and the base that the
// HTML signature's resource links are given.
struct OutlookSignature {
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr plain;
  QivGuiBase::AnsiStr html;
  QivGuiBase::AnsiStr base;
};
OutlookSignature FindOutlookSignature(const QivGuiBase::AnsiStr& outlookVersion);
// The HTML body as Outlook gets it: the body's inner part with its plain paragraphs in Outlook's
// style, inside the signature's document before the signature when the signature has a body.
QivGuiBase::AnsiStr MergeOutlookHtmlBody(const QivGuiBase::AnsiStr& body, const QivGuiBase::AnsiStr& signature,
                                         const QivGuiBase::AnsiStr& base);

}  // namespace CX
