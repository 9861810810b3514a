// Service passwords: the question whether the server should make a new temporary password for an
// application that cannot take part in the interactive login (a network drive, a calendar or
// address book of another program, the move box), for how long, and the texts of that question.
// The request itself is QrnUserContext::RequestServicePassword (usercontext.h).
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/online/wincx/base/davtype.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace CX {

// The scope object of the kind's passwords, the number of its comment prefix ("Calendar for") and
// the address segment of its collection ("caldav/").
const char* GetServicePasswordScope(DavType kind);
int32_t GetServicePasswordComment(DavType kind);
const char* GetDavSegment(DavType kind);

// The user-interface text of the number with its placeholders "%1$s", "%2$s", ... filled by the
// arguments in order; an argument of more than max(limit, 5) characters (UTF-8 characters, not
// bytes) is cut to limit - 4 of them and " ..." follows. quote escapes the text first as the
// message box's content markup wants it (a backslash before every backslash and double quote).
QivGuiBase::AnsiStr FormatUiText(int32_t number, const QivGuiBase::Array<QivGuiBase::AnsiStr>& arguments,
                                 uint32_t limit, bool quote);

// The stored secret of a DAV collection: the compact JSON {"username":..., "password":...}.
QivGuiBase::AnsiStr MakeCredentialJson(const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& password);

class ServicePasswordUi final : public QivGuiGui::MessBox {
 public:
  // The web application's page of the user's application passwords, which the content's link opens.
  static constexpr const char* kPasswordsPage = "QOZ.1.1001.1.257089";

  ServicePasswordUi(const KroBase::WsContext& workspace, DavType kind,
                    const QivGuiBase::Array<QivGuiBase::AnsiStr>& arguments, bool firstConnection,
                    bool passwordStored);

  // The content: the kind's text with the arguments (the product's name for both without), the
  // security note, and the marker of the passwords link.
  static QivGuiBase::AnsiStr MakeContent(DavType kind, const QivGuiBase::Array<QivGuiBase::AnsiStr>& arguments,
                                         bool passwordStored);
  // The title line with the product's name.
  static QivGuiBase::AnsiStr MakeMessage(DavType kind);

  // Every marker is the link to the passwords page, which opens in the browser; the box stays.
  void GetActionText(unsigned action, bool& isLink, QivGuiBase::AnsiStr& text) override;
  void ActionClicked(unsigned action) override;
  // Every button closes the box.
  void ReplyChosen(QivGuiGui::StdReply reply, bool& close) override;

  const QivGuiBase::AnsiStr& GetDomainHref() const { return domainHref_; }

 private:
  QivGuiBase::AnsiStr domainHref_;
};

}  // namespace CX
