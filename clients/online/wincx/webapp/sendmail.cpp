// "SendMail": the web application's prepared mail, with the server documents as attachments, handed to
// the user's mail client (usercontext.h).
#include <cstring>
#include <string>
#include <vector>

#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/tagiterator.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// The longest path of an attachment file.
constexpr unsigned kAttachmentPathLimit = 250;

// A missing member and one of the wrong type both give null, so callers need a single test. The
// pointer leads into the map and must not outlive it.
const Val* Member(const KVMap& map, const char* key, QivGuiBase::ValType type) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == type ? value : nullptr;
}

// A number or a dictionary under the key reads as empty text, the same as a missing member.
AnsiStr MemberText(const KVMap& map, const char* key) {
  const Val* value = Member(map, key, QivGuiBase::VAL_STR);
  return value != nullptr ? value->GetStr() : AnsiStr("");
}

// Only a boolean true counts; the string "yes" gives false.
bool MemberFlag(const KVMap& map, const char* key) {
  const Val* value = Member(map, key, QivGuiBase::VAL_BOOL);
  return value != nullptr && value->GetBool();
}

// The elements of a vector member, each as a dictionary (an element of another type is empty).
std::vector<KVMap> MemberDictionaries(const KVMap& map, const char* key) {
  std::vector<KVMap> list;
  const Val* value = Member(map, key, QivGuiBase::VAL_VEC);
  if (value == nullptr) return list;
  QivGuiBase::Array<Val> items = value->GetVec();
  for (unsigned i = 0; i < items.GetCount(); ++i) {
    const Val& item = items[static_cast<int>(i)];
    // Elements of other types keep their place as empty dictionaries. In "attachmenturls" such an
    // entry has an empty address, which fails the domain check and so fails the mail instead of
    // being passed over.
    list.push_back(item.GetType() == QivGuiBase::VAL_DIC ? item.GetDic() : KVMap());
  }
  return list;
}

// Changes the letters A to Z alone and does not depend on the locale, which is enough for
// comparing schemes and host names.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An AnsiStr may hold a null pointer, from which a std::string must not be built.
std::string Text(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

// Whether the URL lies below the domain: same scheme, host and port (letter case aside) and a path
// that begins with the domain's path ended by "/", without a "." or ".." segment that could lead out.
bool IsBelowDomain(const AnsiStr& url, const AnsiStr& domainHref) {
  const QivGuiBase::UriReference target(url), domain(domainHref);
  // A relative address, or one without a host, names no server to compare and is refused.
  if (Text(target.GetScheme()).empty() || Text(target.GetHost()).empty()) return false;
  if (Lower(Text(target.GetScheme())) != Lower(Text(domain.GetScheme())) ||
      Lower(Text(target.GetHost())) != Lower(Text(domain.GetHost())) ||
      Text(target.Port().Get()) != Text(domain.Port().Get()) || target.Authority().Get() != domain.Authority().Get())
    return false;
  std::string base = Text(domain.GetPath());
  // The closing slash keeps a neighbour out: with the base "/qrn/" the path "/qrn2/a.txt" doesn't
  // match, though it begins with "/qrn".
  if (base.empty() || base.back() != '/') base += '/';
  const std::string path = Text(target.GetPath());
  if (path.compare(0, base.size(), base) != 0) return false;
  const std::string plain = Text(QivGuiBase::UnEscapeURL(AnsiStr(path.c_str())));
  // The path is examined as written and unescaped. "/qrn/%2e%2e/x" has the right beginning and no
  // dot segment as written, but unescaped it is "/qrn/../x" and is refused.
  for (const std::string& text : {path, plain}) {
    size_t at = 0;
    for (;;) {
      // A backslash separates segments too. The last segment has no separator after it and is
      // still tested, because the loop ends after the comparison.
      const size_t slash = text.find_first_of("/\\", at);
      const std::string segment = text.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      if (segment == "." || segment == "..") return false;
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
  }
  return true;
}

// The file goes first, so that its folder is empty when it is removed. FetchAttachmentFile makes a
// folder for each file, so no other attachment is in it.
void RemoveFetched(const AnsiStr& path) {
  const QivGuiBase::File file(path);
  file.Remove(true);
  file.GetDirectory().Remove(true, false);
}

}  // namespace

// Guards the one message of the context: mailFlag_ is 1 while it is free and 0 while a call owns
// it. (true, false) claims it, and (false, true) gives it up and clears it. The answer tells
// whether it was free.
bool QrnUserContext::ClaimMailMessage(bool take, bool release) {
  CxLockHold hold(mailLock_);
  if (release) mailFlag_ = 1;
  const bool free = mailFlag_ != 0;
  // A refused claim must leave the message alone, because its owner may still be filling or
  // sending it.
  if (free) {
    mail_.Clear();
    if (take) mailFlag_ = 0;
  }
  return free;
}

void QrnUserContext::AddBccRecipient(const AnsiStr& name, const AnsiStr& type, const AnsiStr& address) {
  MailMessage::AddRecipient(mail_.bcc, name, type, address);
}

// Downloads to a temporary file, then moves that into a new folder under the display name. On
// failure the path stays empty and what was created is removed. On success the caller of an
// attachment removes the file later; a file that is not attached is registered under ownerKey_
// instead.
HRESULT QrnUserContext::FetchAttachmentFile(const AnsiStr& url, const AnsiStr& name, const AnsiStr& extension,
                                            bool attach, AnsiStr& path, AnsiStr& error) {
  path = AnsiStr("");
  error = AnsiStr("");
  // The download carries the user's login: only the user's own server gets it.
  if (!IsBelowDomain(url, workspace_.GetDomainHref())) {
    error = QivGuiBase::FmtArgs("The address [%s] is not on the server [%s].", url.GetStr(),
                                workspace_.GetDomainHref().GetStr());
    return E_ACCESSDENIED;
  }
  // 1
  QivGuiBase::Directory folder;
  HRESULT hr = KroBase::CreateScratchDirectory(folder, AnsiStr("quendrix.plugin"));
  if (FAILED(hr)) return hr;
  // A folder per file lets two attachments with the same name keep that name.
  if (!folder.AppendUnique(AnsiStr("plg"), false)) {
    hr = KroBase::HrFromSystem();
    error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1);
    return hr;
  }
  // 2, 3
  const AnsiStr head = KroBase::WsidHeadFromUri(QivGuiBase::UriReference(url), nullptr, nullptr, 0, nullptr);
  AnsiStr display = name;
  // An empty extension adds no dot: "plain" stays "plain".
  if (extension.GetLen() != 0) display += AnsiStr(".") + extension;
  // 4
  AnsiStr downloaded;
  {
    // The block ends the transaction with the download, before errors are handled and the file is
    // moved.
    Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
    DownloadStatistics statistics;
    hr = sync_.HttpDownload(error, transaction, url, head, AnsiStr(""), AnsiStr(""), downloaded, statistics);
  }
  if (FAILED(hr)) {
    // 6
    if (error.GetLen() == 0) error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1);
    folder.Remove(true, false);
    return hr;
  }
  // 5
  const QivGuiBase::File probe(folder, AnsiStr("x"));
  // The probe's name is the folder, a separator and "x"; without the "x" it is the length that
  // precedes the file name. If that is 60, 190 characters remain of the 250.
  const unsigned folderLength = probe.GetName().GetLen() - 1;
  // The comparison keeps the unsigned subtraction from wrapping round when the folder's path alone
  // reaches the limit.
  const unsigned room = folderLength < kAttachmentPathLimit ? kAttachmentPathLimit - folderLength : 0;
  const QivGuiBase::File target(folder, QivGuiBase::MakeTail(display, room));
  if (room == 0 || !QivGuiBase::File(downloaded).Move(target, true)) {
    hr = KroBase::HrFromSystem();
    // With no room left, Move is not called and the system may report no error. The call has to
    // fail all the same.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1);
    QivGuiBase::File(downloaded).Remove(true);
    folder.Remove(true, false);
    return hr;
  }
  path = target.GetName();
  // The mail client gets the full display name, even where the file's own name was shortened. A
  // file for the body has to outlast the call, as the sent HTML points to it, so it is not put
  // among the attachments.
  if (attach)
    mail_.attachments.push_back(MailAttachment{path, display});
  else
    CXCommon::FileOwnerKey::UpdateOwnership(true, ownerKey_, path, false);
  return S_OK;
}

// Copies the body in stretches and puts local addresses in place of the "src" values it could
// fetch. An image that can't be fetched keeps its address and doesn't fail the mail.
AnsiStr QrnUserContext::LocalizeHtmlBody(const AnsiStr& html) {
  QivGuiBase::TagIterator tags(AnsiStr("img"), html);
  const char* input = html.GetStr() != nullptr ? html.GetStr() : "";
  const size_t length = std::strlen(input);
  // A growing text: a body with many images or long local paths outgrows any fixed reserve.
  std::string result;
  // The offset in the input up to which text has been taken over or replaced.
  size_t copied = 0;
  while (tags.ToNext()) {
    const unsigned index = tags.FindAttribute("src", true);
    // An index at or beyond the count means that the tag has no "src".
    if (index >= tags.GetAttributeCount()) continue;
    const AnsiStr source = tags.GetAttributeValue(index);
    const QivGuiBase::UriReference uri(source);
    const std::string scheme = Lower(Text(uri.GetScheme()));
    // Leaves out addresses such as "data:" and "cid:", which name nothing on a web server.
    if (scheme != "http" && scheme != "https") continue;
    // Unescaped before it is split, so "picture%20number%201.png" gives the file name "picture
    // number 1" and the extension "png".
    const AnsiStr tail = QivGuiBase::GetPathTail(QivGuiBase::UnEscapeURL(uri.GetPath()));
    AnsiStr local, error;
    const HRESULT hr = FetchAttachmentFile(source, QivGuiBase::GetPathBasename(tail),
                                           QivGuiBase::GetPathExtension(tail), false, local, error);
    if (FAILED(hr) || local.GetLen() == 0) continue;
    const size_t start = tags.GetAttributeOffset(index, 2), end = tags.GetAttributeOffset(index, 3);
    // Offsets that run backwards or past the end would make the unsigned lengths below wrap round,
    // so such a tag is left as it is.
    if (start < copied || end < start || end > length) continue;
    result.append(input + copied, start - copied);
    result += "file://";
    const std::string path = Text(local);
    size_t at = 0;
    while (at <= path.size()) {
      size_t next = path.find_first_of("\\/", at);
      if (next == std::string::npos) next = path.size();
      if (next > at) {
        result += '/';
        result += Text(QivGuiBase::EscapeURL(AnsiStr(path.substr(at, next - at).c_str())));
      }
      at = next + 1;
    }
    copied = end;
  }
  // A replaced value ends beyond offset 0, so 0 means that nothing was replaced.
  if (copied == 0) return html;
  result.append(input + copied, length - copied);
  return AnsiStr(result.c_str());
}

// Expects the caller to own the message, and gives it up at the end whether or not the client
// reported an error.
AnsiStr QrnUserContext::SendComposedMail() {
  const AnsiStr option = CXCommon::RegReadConfigValue(AnsiStr("PREFERSIMPLEMAPI"), AnsiStr("no"));
  {
    CxLockHold hold(mailLock_);
    mail_.Detect();
  }
  // Runs without mailLock_, since the client may take long. A second call can then look at
  // mailFlag_ and be refused at once instead of waiting for the lock. The option's letter case
  // doesn't matter.
  mail_.Send(AnsiStr::Compare(option.GetStr(), "yes", true) == 0);
  CxLockHold hold(mailLock_);
  // Read before the message is free: the next claim clears it.
  const AnsiStr error = mail_.error;
  mailFlag_ = 1;
  return error;
}

// Claims the message, fills it, then either sends it or gives it up. Both ways free the message,
// and an early return added after the claim would leave it taken for later calls.
void QrnUserContext::MsgSend_SendMail(NativeArgs& args) {
  const KVMap& in = args.indata;
  // 1
  const AnsiStr subject = MemberText(in, "subject");
  const AnsiStr plain = MemberText(in, "plainbody");
  const AnsiStr html = MemberText(in, "htmlbody");
  const bool localize = MemberFlag(in, "localizehtmlbody");
  const Val* signature = in.GetPtr(AnsiStr("appendsignature"));
  // A missing or nil member means yes, while a value of another type, such as the string "yes",
  // means no.
  const bool appendSignature = signature == nullptr || signature->GetType() == QivGuiBase::VAL_NIL ||
                               (signature->GetType() == QivGuiBase::VAL_BOOL && signature->GetBool());
  // 2
  if (!ClaimMailMessage(true, false)) {
    args.faildata = Val(MakeCodeFailData(4001, args.request));
    return;
  }
  // 3
  if (html.GetLen() != 0) {
    // With an HTML body the plain text goes along as well.
    mail_.plainBody = plain;
    mail_.htmlBody = localize ? LocalizeHtmlBody(html) : html;
    mail_.subject = subject;
  } else if (plain.GetLen() != 0 || subject.GetLen() != 0) {
    mail_.plainBody = plain;
    mail_.subject = subject;
  }
  // 4
  const char* lists[] = {"to", "cc", "bcc"};
  // Runs parallel to the names in lists; the two have to keep the same order.
  std::vector<MailRecipient>* targets[] = {&mail_.to, &mail_.cc, &mail_.bcc};
  for (int i = 0; i < 3; ++i)
    for (const KVMap& entry : MemberDictionaries(in, lists[i]))
      MailMessage::AddRecipient(*targets[i], MemberText(entry, "name"), MemberText(entry, "type"),
                                MemberText(entry, "addr"));
  // 5
  std::vector<AnsiStr> fetched;
  bool failed = false;
  for (const KVMap& entry : MemberDictionaries(in, "attachmenturls")) {
    AnsiStr path, error;
    HRESULT hr = FetchAttachmentFile(MemberText(entry, "url"), MemberText(entry, "name"),
                                     MemberText(entry, "extension"), true, path, error);
    // Success without a path would leave an attachment out of the mail unnoticed, so it counts as
    // a failure.
    if (SUCCEEDED(hr) && path.GetLen() == 0) hr = E_FAIL;
    if (path.GetLen() != 0) fetched.push_back(path);
    if (FAILED(hr)) {
      LogMessage(nullptr, 10, error, true);
      args.faildata = Val(MakeCodeFailData(4002, error, args.request));
      failed = true;
      // The first failure ends the fetching. Files fetched before it are already in the list and
      // are removed at the end.
      break;
    }
  }
  // 6
  mail_.appendSignature = appendSignature;
  // 7
  AnsiStr clientError;
  if (!failed)
    clientError = SendComposedMail();
  else
    ClaimMailMessage(false, true);
  // 8
  if (clientError.GetLen() != 0) {
    LogMessage(nullptr, 10, clientError, true);
    // Does not replace the 4002 answer, because clientError stays empty when the sending was
    // skipped.
    args.faildata = Val(MakeFailData(args.request, clientError));
  }
  // 9
  for (const AnsiStr& path : fetched) RemoveFetched(path);
}

}  // namespace CX
