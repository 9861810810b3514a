// Service passwords: see servicepassword.h and usercontext.h.
#include "clients/online/wincx/login/servicepassword.h"

#include <string>
#include <utility>
#include <vector>

#include "clients/kro/base/assoc/assoc.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "clients/scope/kt/scope.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiGui::StdReply;

// The English texts of the dialog, where the user-interface texts have no row of their own.
struct UiDefault {
  int32_t number;
  const char* english;
};
constexpr UiDefault kDefaults[] = {
    {103, "%1$s network drive provides online access to your data in the %2$s."},
    {104, "Network drives cannot support two factor authentication via mobile PIN or Digital ID."},
    {105, "Open Network Drive (New Password)"},
    {106, "Open %1$s Network Drive"},
    {164, "1 Week valid"},
    {165, "Show all passwords for applications"},
    {166, "Network drive for"},
    {167, "1 Month valid"},
    {541, "Calendar for"},
    {542, "Address Book for"},
    {543, "Open %1$s Calendar"},
    {544, "Open %1$s Address Book"},
    {545, "%1$s calendar provides synchronization with your calendar in the %2$s."},
    {546, "%1$s address book provides online access to your address book in the %2$s."},
    {547, "Calendars cannot support two factor authentication via mobile PIN or Digital ID."},
    {548, "Address books cannot support two factor authentication via mobile PIN or Digital ID."},
    {549, "Open Calendar (New Password)"},
    {550, "Open Address Book (New Password)"},
    {586, "Ask me later"},
    {587, "Outlook Connection for"},
    {588, "The password for connecting Outlook folders via WebDAV has expired."},
    {589, "The content of the Outlook folder %1$s is connected with %2$s."},
    {590, "Connect (New Password)"},
    {591, "Connect Outlook Folder"},
    {592, "WebDAV connections cannot support two factor authentication via mobile PIN or Digital ID."},
    {593, "Reconnect (New Password)"},
    {594, "Disconnect Folder Connection"},
};

AnsiStr UiText(int32_t number) {
  for (const UiDefault& text : kDefaults)
    if (text.number == number) return GetText(number, AnsiStr(text.english));
  return GetText(number, AnsiStr(""));
}

// The texts of a kind: title, content, security note and the OK button's.
struct KindTexts {
  const char* scope;
  const char* segment;
  int32_t comment, message, content, note, ok;
};
constexpr KindTexts kKinds[] = {
    {"QOZ.1.1001.1.115817", "webdav/", 166, 106, 103, 104, 105},
    {"QOZ.1.1001.1.275567", "caldav/", 541, 543, 545, 547, 549},
    {"QOZ.1.1001.1.309084", "carddav/", 542, 544, 546, 548, 550},
    {"QOZ.1.1001.1.115817", "movebox/", 587, 591, 588, 592, 590},
};

const KindTexts& TextsOf(DavType kind) {
  const int index = static_cast<int>(kind);
  return index >= 0 && index <= 3 ? kKinds[index] : kKinds[0];
}

AnsiStr EscapeMarkup(const AnsiStr& text) { return EscapeContentMarkup(text); }

QivGuiBase::Array<AnsiStr> OrDisplayName(const QivGuiBase::Array<AnsiStr>& arguments) {
  if (arguments.GetCount() > 0) return arguments;
  QivGuiBase::Array<AnsiStr> names;
  names.Append(AnsiStr(scope_dispname));
  names.Append(AnsiStr(scope_dispname));
  return names;
}

uint32_t SyncModule() {
  static const uint32_t module = APMRegisterModule("KRO CX (Sync)");
  return module;
}

}  // namespace

const char* GetServicePasswordScope(DavType kind) { return TextsOf(kind).scope; }
int32_t GetServicePasswordComment(DavType kind) { return TextsOf(kind).comment; }
const char* GetDavSegment(DavType kind) { return TextsOf(kind).segment; }

AnsiStr FormatUiText(int32_t number, const QivGuiBase::Array<AnsiStr>& arguments, uint32_t limit, bool quote) {
  AnsiStr text = UiText(number);
  if (quote) text = EscapeMarkup(text);
  return FillTextCut(text, arguments, limit);
}

AnsiStr MakeCredentialJson(const AnsiStr& user, const AnsiStr& password) {
  QivGuiBase::KVMap secret;
  secret.Set(AnsiStr("username"), QivGuiBase::Val(user));
  secret.Set(AnsiStr("password"), QivGuiBase::Val(password));
  return QivGuiBase::Val2JSONStr(QivGuiBase::Val(secret), true);
}

AnsiStr ServicePasswordUi::MakeMessage(DavType kind) {
  QivGuiBase::Array<AnsiStr> name;
  name.Append(AnsiStr(scope_dispname));
  return FormatUiText(TextsOf(kind).message, name, 80, false);
}

AnsiStr ServicePasswordUi::MakeContent(DavType kind, const QivGuiBase::Array<AnsiStr>& arguments, bool passwordStored) {
  // 1
  int32_t number = TextsOf(kind).content;
  if (kind == kDavMoveBox) number = !passwordStored && arguments.GetCount() > 0 ? 589 : 588;
  // 2, 3
  AnsiStr content = FormatUiText(number, OrDisplayName(arguments), 80, false);
  content += "\n\n";
  content += UiText(TextsOf(kind).note);
  // 4: a translation that names the link itself shows it once.
  const unsigned length = content.GetLen();
  if (length >= 5 && std::string(content.GetStr() + length - 5) == "(<1>)") content = AnsiStr(content.GetStr(), length - 5);
  // 5, 6
  content = EscapeMarkup(content);
  content += "\n\n<1>";
  return content;
}

ServicePasswordUi::ServicePasswordUi(const KroBase::WsContext& workspace, DavType kind,
                                     const QivGuiBase::Array<AnsiStr>& arguments, bool firstConnection,
                                     bool passwordStored)
    : MessBox(workspace.GetLabel(true), MakeMessage(kind), MakeContent(kind, arguments, passwordStored),
              kind == kDavMoveBox && !firstConnection ? QivGuiGui::YesNoCancel : QivGuiGui::OkCancel,
              QivGuiGui::StdIconInformation),
      domainHref_(workspace.GetDomainHref()) {
  QivGuiGui::TextStore choices;
  choices.Append(UiText(164));
  choices.Append(UiText(167));
  SetChoices(choices, 1);
  const std::pair<StdReply, int32_t> buttons[] = {
      {StdReply::Ok, kind == kDavMoveBox && !firstConnection ? 0 : TextsOf(kind).ok},
      {StdReply::Yes, kind == kDavMoveBox && !firstConnection ? 593 : 0},
      {StdReply::No, kind == kDavMoveBox && !firstConnection ? 594 : 0},
      {StdReply::Cancel, kind == kDavMoveBox && !firstConnection ? 586 : 0},
  };
  for (const auto& [reply, number] : buttons) {
    if (number == 0) continue;
    const AnsiStr text = UiText(number);
    if (text.GetLen() > 0) SetCustomText(reply, text);
  }
}

void ServicePasswordUi::GetActionText(unsigned, bool& isLink, AnsiStr& text) {
  isLink = true;
  text = UiText(165);
}

void ServicePasswordUi::ActionClicked(unsigned) {
  const std::vector<std::pair<AnsiStr, AnsiStr>> arguments = {{AnsiStr("ax"), AnsiStr(kPasswordsPage)},
                                                              {AnsiStr("cm"), AnsiStr("1")}};
  const AnsiStr uri = GetServerConnectionPeers().GetVappUri(domainHref_, arguments);
  if (uri.GetLen() == 0) {
    Trace(kTraceInfo, "| CX |service password|no web application address|");
    return;
  }
  const HRESULT opened = GetSelectionPeers().OpenInBrowser(uri);
  if (FAILED(opened))
    Trace(kTraceInfo, QivGuiBase::FmtArgs("| CX |service password|browser not opened (0x%08X)|",
                                          static_cast<unsigned>(opened)));
}

void ServicePasswordUi::ReplyChosen(StdReply, bool& close) { close = true; }

HRESULT QrnUserContext::RequestServicePassword(AnsiStr& error, DavType kind, const QivGuiBase::Array<AnsiStr>& arguments,
                                               StdReply& reply, bool firstConnection, bool passwordStored,
                                               AnsiStr& password) {
  // 1
  ServicePasswordUi dialog(workspace_, kind, arguments, firstConnection, passwordStored);
  unsigned choice = 1;
  reply = dialog.Show(reply, choice);
  // 2
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  // 3
  if (reply != StdReply::Ok && reply != StdReply::Yes) {
    transaction.Fire(SyncModule(), 1101, 8, 0, AnsiStr("user refused to request a service password"));
    return S_FALSE;
  }
  // 4
  transaction.Fire(SyncModule(), 1101, AnsiStr("user confirmed to request a service password"));
  // 5
  if (EnsureLoggedIn(transaction, false)) return E_ACCESSDENIED;
  // 6
  AnsiStr comment = UiText(TextsOf(kind).comment);
  comment += " ";
  comment += QivGuiBase::Account::GetComputerNameA();
  AnsiStr address = workspace_.GetDomainHref();
  address += "GetServiceToken?comment=";
  address += QivGuiBase::EscapeURL(comment);
  address += "&scope=";
  address += QivGuiBase::EscapeURL(AnsiStr(TextsOf(kind).scope));
  address += "&expiration=";
  address += QivGuiBase::EscapeURL(AnsiStr(choice == 1 ? "STTOKENEXP_1WEEK" : "STTOKENEXP_1MONTH"));
  // 7
  QivGuiBase::KVMap headers, responseHeaders;
  AnsiStr response;
  LONG status = 0;
  const HRESULT result = sync_.HttpGet(error, transaction, address, headers, response, responseHeaders, status);
  // 8
  if (SUCCEEDED(result) && status >= 200 && status <= 299 && response.GetLen() > 0) {
    password = response;
    return result;
  }
  // 9
  error += "|no service token from|";
  error += address;
  error += "|";
  return E_FAIL;
}

bool IServerConnectionPeers::RequestServicePassword(QrnUserContext& cx, const AnsiStr&, const AnsiStr&,
                                                    bool storedFound, AnsiStr& password, AnsiStr& message) {
  StdReply reply = StdReply::Ok;
  const HRESULT result = cx.RequestServicePassword(message, kDavNetworkDrive, QivGuiBase::Array<AnsiStr>(), reply,
                                                   true, storedFound, password);
  return SUCCEEDED(result) && result != S_FALSE && password.GetLen() > 0;
}

}  // namespace CX
