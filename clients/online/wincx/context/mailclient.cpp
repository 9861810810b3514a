// The user's mail client: see mailclient.h.
#include "clients/online/wincx/context/mailclient.h"

#include <cstdlib>
#include <string>

#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/base/outlookclass.h"
#include "qiv/gui/base/files/stream.h"
#include "qiv/gui/base/values/escape.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// A null text pointer becomes an empty string here, since std::string must not be built from null;
// the helpers below go through this instead of testing for null themselves.
std::string MailText(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

bool MailEqualsNoCase(const AnsiStr& text, const char* other) {
  return AnsiStr::Compare(MailText(text).c_str(), other, true) == 0;
}

// Only the letters A to Z change, one byte for one byte. UTF-8 bytes stay as they are and the
// length is kept, so a position in the result is the same position in the original.
std::string MailLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The position found in the lowered copy is returned for use on the original text, which holds
// only because MailLower never changes the length.
size_t FindNoCase(const std::string& text, const std::string& what, size_t from = 0) {
  return MailLower(text).find(MailLower(what), from);
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not matched again. The searched text must not be empty, or the loop would find a match at every
// step.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Registry texts: the unnamed value of sub below the key path, or a named one.
AnsiStr ReadKeyDefault(const char* path, const char* sub) {
  return QivGuiBase::Registry(AnsiStr(path)).Read(AnsiStr(sub), AnsiStr(""));
}

// Outlook's profiles are nested a few levels deep; a deeper tree is not searched further.
constexpr unsigned kProfileDepth = 16;

// The first subkey, depth-first in enumeration order, that holds the value; its text.
bool FindValueInSubkeys(const QivGuiBase::Registry& key, const AnsiStr& name, AnsiStr& value, unsigned depth) {
  // The first call passes depth 0 and each level adds one, so depths 0 to 16 are searched. The
  // values of the starting key itself are not looked at, only those of its subkeys.
  if (depth > kProfileDepth) return false;
  const unsigned count = key.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) {
    const AnsiStr subName = key.GetKey(i);
    if (subName.GetLen() == 0) continue;
    QivGuiBase::Registry sub(key.GetPath());
    sub.Append(subName);
    // A subkey is tested before its own subkeys are entered, and value is written only on a hit,
    // so a failed search leaves the caller's text as it was.
    if (sub.IsValueName(name)) {
      value = sub.Read(AnsiStr(""), name, AnsiStr(""));
      return true;
    }
    if (FindValueInSubkeys(sub, name, value, depth + 1)) return true;
  }
  return false;
}

// A signature file's text; empty when it is missing or unreadable.
AnsiStr ReadSignatureFile(const QivGuiBase::Directory& folder, const AnsiStr& name) {
  const QivGuiBase::File file(folder, name);
  if (!file.Exists()) return AnsiStr("");
  const KroBase::StrSource source(file);
  // Text that came with a read error is dropped whole, so a partly read signature never reaches a
  // mail.
  return source.error.GetLen() == 0 ? source.text : AnsiStr("");
}

// ---- Outlook's late-bound calls ----

// One call by DISPID; arguments in parameter order. The message's error text becomes the call's
// error description (empty on success).
HRESULT OutlookInvoke(MailMessage& message, IDispatch* target, DISPID id, WORD flags, VARIANT* args, unsigned count,
                      VARIANT* result) {
  // Invoke takes its arguments last first.
  VARIANT reversed[2];
  // With arguments {a, b} the array becomes {b, a}. It has room for two, so count must not exceed
  // 2. The copies are shallow: the caller still owns the values and clears its own variants after
  // the call.
  for (unsigned i = 0; i < count && i < 2; ++i) reversed[i] = args[count - 1 - i];
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{};
  params.rgvarg = count != 0 ? reversed : nullptr;
  params.cArgs = count;
  // Automation expects the new value of a property put to be passed as a named argument with the
  // id DISPID_PROPERTYPUT; without it a server may refuse the call.
  if ((flags & DISPATCH_PROPERTYPUT) != 0) {
    params.rgdispidNamedArgs = &named;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
  if (hr == DISP_E_EXCEPTION) {
    // A server may postpone filling in its exception data. The callback has to run before scode
    // and the description are read, or both could still be empty.
    if (exception.pfnDeferredFillIn != nullptr) exception.pfnDeferredFillIn(&exception);
    // The server's own code replaces the general DISP_E_EXCEPTION. When it gave no scode, the
    // general code stays, so the result is a failure either way.
    if (exception.scode != S_OK) hr = exception.scode;
    message.error = exception.bstrDescription != nullptr ? AnsiStr(QivGuiBase::WideStr(exception.bstrDescription))
                                                         : KroBase::GetCleanErrorMessage(hr, '.');
  } else if (FAILED(hr)) {
    message.error = KroBase::GetCleanErrorMessage(hr, '.');
  } else {
    // Clearing on success means message.error describes the latest call only, not an earlier
    // failure in the same sequence.
    message.error = AnsiStr("");
  }
  // The three exception strings belong to the caller of Invoke. SysFreeString accepts null, so
  // this also serves the calls that raised no exception.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

// The call's object result (null when it gave none).
IDispatch* TakeObject(VARIANT& result) {
  IDispatch* object = nullptr;
  // The reference moves from the variant to the caller, who must release it. Marking the variant
  // empty keeps the VariantClear below from releasing that same reference.
  if (result.vt == VT_DISPATCH) {
    object = result.pdispVal;
    result.vt = VT_EMPTY;
  }
  VariantClear(&result);
  return object;
}

// A successful call can still give a null object, when the result was of another type, so callers
// test both the HRESULT and the pointer.
HRESULT OutlookCallObject(MailMessage& message, IDispatch* target, DISPID id, WORD flags, VARIANT* args,
                          unsigned count, IDispatch** object) {
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = OutlookInvoke(message, target, id, flags, args, count, &result);
  *object = SUCCEEDED(hr) ? TakeObject(result) : nullptr;
  // After TakeObject the variant is already empty; this clears whatever a failed call may have
  // left in it.
  VariantClear(&result);
  return hr;
}

// For calls whose result is of no interest: it is still received and cleared, so a returned string
// or object does not leak.
HRESULT OutlookCall(MailMessage& message, IDispatch* target, DISPID id, WORD flags, VARIANT* args, unsigned count) {
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = OutlookInvoke(message, target, id, flags, args, count, &result);
  VariantClear(&result);
  return hr;
}

HRESULT OutlookPutText(MailMessage& message, IDispatch* target, DISPID id, const AnsiStr& text) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(QivGuiBase::WideStr(text).GetStr());
  // This return comes before any call is made, so message.error keeps its previous text.
  if (value.bstrVal == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = OutlookCall(message, target, id, DISPATCH_PROPERTYPUT, &value, 1);
  VariantClear(&value);
  return hr;
}

// Accepts null and sets the caller's pointer to null, so the cleanup paths can call it without a
// test and a second call does nothing.
void ReleaseOutlook(IDispatch*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Whether the path holds a byte of a multi-byte UTF-8 character.
bool HasNonAscii(const AnsiStr& path) {
  for (const char c : MailText(path))
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return true;
  return false;
}

AnsiStr PathExtension(const AnsiStr& path) {
  const std::string text = MailText(path);
  const size_t slash = text.find_last_of("\\/");
  const size_t dot = text.rfind('.');
  // A dot before the last separator belongs to a folder name: in "C:\v1.2\readme" the dot is at 5
  // and the separator at 7, so the extension is empty. "C:\docs\a.tar.gz" gives "gz", without the
  // dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return AnsiStr("");
  return AnsiStr(text.substr(dot + 1).c_str());
}

// The attachment's file moved to a scratch file of ASCII name with its extension; the original
// path when that fails.
AnsiStr AsciiAttachmentPath(const MailMessage& message, const AnsiStr& path) {
  AnsiStr scratch;
  // Failing to get a scratch name is not an error for the mail: the attachment then goes out under
  // the path it already has.
  if (FAILED(KroBase::CreateScratchFileUnique(scratch, AnsiStr("attachment"), PathExtension(path), false))) return path;
  if (!QivGuiBase::File(path).Move(QivGuiBase::File(scratch), false)) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|MAPI| attachment [%s] not moved: %s", path.GetStr(),
                                           KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(), '.').GetStr()));
    // The scratch file is of no use once the move has failed, so it is removed before falling back
    // to the original path.
    QivGuiBase::File(scratch).Remove(true);
    return path;
  }
  // The scratch file is registered under the owner of the message; after the move only the
  // returned path leads to the attachment's content.
  CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(message.GetOwner()), scratch, false);
  return scratch;
}

// The HTML body in the scratch file "send.html" attached; false when it could not be attached.
bool AttachHtmlBody(MailMessage& message) {
  AnsiStr path;
  if (FAILED(KroBase::CreateScratchFileUnique(path, AnsiStr("send"), AnsiStr("html"), false))) return false;
  CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(message.GetOwner()), path, false);
  {
    // The stream lives in a block of its own so that the file is closed before it is handed to
    // MAPI. Flush is checked as well as Write, because buffered data can fail only when it is
    // written out. On false the caller sends the plain body instead.
    QivGuiBase::WriteStream out(QivGuiBase::File(path), QivGuiBase::WriteStreamCreateBinary);
    if (!out.Write(MailText(message.htmlBody).c_str()) || !out.Flush()) return false;
  }
  // The scratch file's name is made unique, so the fixed name is given separately as the one to
  // show.
  message.mapi.AddFile(path, AnsiStr("send.html"));
  return true;
}

}  // namespace

// ---- Detection ----

void DetectMailClient(MailMessage& message) {
  // 1
  AnsiStr name = ReadKeyDefault("HKEY_CURRENT_USER\\Software\\Clients", "Mail");
  // The machine-wide client counts only when the user has chosen none.
  if (name.GetLen() == 0) name = ReadKeyDefault("HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients", "Mail");
  // 2
  AnsiStr version;
  bool html = false;
  if (MailEqualsNoCase(name, "Microsoft Outlook")) {
    const std::string current = MailText(ReadKeyDefault("HKEY_CLASSES_ROOT\\Outlook.Application", "CurVer"));
    // The version is what follows the last dot: "Outlook.Application.16" gives "16", and the
    // options are then read below "Office\16.0". Without a dot the version stays empty and html
    // stays false.
    const size_t dot = current.rfind('.');
    if (dot != std::string::npos) version = AnsiStr(current.substr(dot + 1).c_str());
    if (version.GetLen() != 0) {
      const QivGuiBase::Registry options(AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\") + version +
                                         ".0\\Outlook\\Options");
      const unsigned preference = options.Read(AnsiStr("Mail"), AnsiStr("EditorPreference"), 0u, true);
      // The mask lets through 0, 1, 0x20000 and 0x20001, and the second test takes out 1. So 0,
      // 0x20000 and 0x20001 select HTML, and a value with any other bit set selects plain text.
      html = (preference & ~0x20001u) == 0 && preference != 1;
    }
  }
  // 3
  const QivGuiBase::Registry protocols(
      AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Protocols\\Mailto"));
  const bool utf8 = protocols.IsValueName(AnsiStr("UTF8Encoding")) &&
                    protocols.Read(AnsiStr(""), AnsiStr("UTF8Encoding"), 0u, true) != 0;
  // 4
  message.hasDefaultClient = name.GetLen() != 0;
  message.clientName = name;
  message.clientVersion = version;
  // Set even when no client was found: hasDefaultClient tells whether there is one, this only that
  // the lookup has run.
  message.detected = true;
  message.htmlEditor = html;
  message.utf8Mailto = utf8;
}

HRESULT SendMailMessage(MailMessage& message, bool preferSimpleMapi) {
  // COM has to stay initialized on this thread for the whole send, so the apartment is declared
  // before either path is chosen and outlives both. With preferSimpleMapi set, Outlook too is
  // reached through SendByMailClient.
  const KroBase::SinglethreadedComContext apartment;
  if (MailEqualsNoCase(message.clientName, "Microsoft Outlook") && !preferSimpleMapi) return SendByOutlook(message);
  return SendByMailClient(message);
}

void IMailClient::Detect(MailMessage& message) { DetectMailClient(message); }

// The result goes to the trace and is not returned; a caller that needs to know more looks at
// message.error.
void IMailClient::Send(MailMessage& message, bool preferSimpleMapi) {
  const HRESULT hr = SendMailMessage(message, preferSimpleMapi);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|MAIL| handed to [%s]: 0x%08X", message.clientName.GetStr(),
                                        static_cast<unsigned>(hr)));
}

// ---- Recipients ----

AnsiStr FormatOutlookRecipients(const std::vector<MailRecipient>& recipients) {
  std::string text;
  for (const MailRecipient& recipient : recipients) {
    const std::string name = MailText(recipient.name), address = MailText(recipient.address);
    if (address.empty()) {
      text += name + ";";
    } else if (name.empty()) {
      // With only one of name and address present, that one stands alone without brackets, as in
      // "Sales;".
      text += address + ";";
    } else if (name.find_first_of("@<>") == std::string::npos) {
      text += name + "<" + address + ">;";
    } else {
      // A name that contains "@", "<" or ">" is quoted so that those characters are not read as
      // part of an address. A plain name such as Sales is written unquoted, directly before the
      // bracketed address.
      text += "\"" + name + "\"<" + address + ">;";
    }
  }
  return AnsiStr(text.c_str());
}

AnsiStr FormatMailClientRecipient(const AnsiStr& name, const AnsiStr& address) {
  // Without an address the name takes its place inside the brackets.
  if (address.GetLen() == 0) return AnsiStr("<") + name + ">";
  // Surrounding quotes are taken off pair by pair, since the name is quoted afresh below: a name
  // in two pairs of quotes loses both. The minimum size of 2 keeps a single quote character from
  // counting as its own pair.
  std::string plain = MailText(name);
  while (plain.size() >= 2 && plain.front() == '"' && plain.back() == '"') plain = plain.substr(1, plain.size() - 2);
  // A lone quote character is what the stripping can leave over; it counts as no name.
  if (plain.empty() || plain == "\"") return AnsiStr("<") + address + ">";
  return QivGuiBase::ExtendedQuote(AnsiStr(plain.c_str())) + " <" + address + ">";
}

// ---- Outlook ----

OutlookSignature FindOutlookSignature(const AnsiStr& outlookVersion) {
  OutlookSignature signature;
  const std::string version = MailText(outlookVersion);
  char* end = nullptr;
  const long number = version.empty() ? 0 : std::strtol(version.c_str(), &end, 10);
  // The whole text must be a number: "16" is one, while "16a" parses as 16 but leaves a rest and
  // so takes the older profile location.
  const bool numeric = !version.empty() && end != nullptr && *end == 0;
  QivGuiBase::Registry profiles(
      numeric && number >= 15
          ? AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Office\\") + outlookVersion + ".0\\Outlook\\Profiles"
          : AnsiStr("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging "
                    "Subsystem\\Profiles"));
  const AnsiStr profile = profiles.Read(AnsiStr(""), AnsiStr("DefaultProfile"), AnsiStr(""));
  // Without a default profile the key stays at the parent, and the search below then runs through
  // all profiles.
  if (profile.GetLen() != 0) profiles.Append(profile);
  // The first value found decides, even when it is empty: an empty name means no signature, and
  // later profiles are not tried.
  if (!FindValueInSubkeys(profiles, AnsiStr("New Signature"), signature.name, 0) || signature.name.GetLen() == 0)
    return OutlookSignature();
  const QivGuiBase::Directory folder(QivGuiBase::Directory(QivGuiBase::Directory(QivGuiBase::DirectoryAppData),
                                                           AnsiStr("Microsoft")),
                                     AnsiStr("Signatures"));
  // Either file may be missing without affecting the other; the plain text serves a plain body and
  // the HTML an HTML body.
  signature.plain = ReadSignatureFile(folder, signature.name + ".txt");
  signature.html = ReadSignatureFile(folder, signature.name + ".htm");
  if (signature.html.GetLen() != 0) {
    std::string base = "file://" + MailText(folder.GetName());
    for (char& c : base)
      if (c == '\\') c = '/';
    // MergeOutlookHtmlBody puts the relative folder name directly behind the base, so it has to
    // end in a slash.
    if (base.empty() || base.back() != '/') base += '/';
    signature.base = AnsiStr(base.c_str());
  }
  return signature;
}

AnsiStr MergeOutlookHtmlBody(const AnsiStr& bodyText, const AnsiStr& signatureText, const AnsiStr& baseText) {
  std::string body = MailText(bodyText);
  // Only the inside of the body element is kept, because it is placed into the signature's
  // document: "<html><body lang=en><p>Hi</p></body></html>" becomes "<p>Hi</p>". Text without a
  // body tag is taken as a fragment and kept whole.
  if (const size_t open = FindNoCase(body, "<body"); open != std::string::npos) {
    const size_t close = body.find('>', open);
    if (close != std::string::npos) body.erase(0, close + 1);
    if (const size_t end = FindNoCase(body, "</body"); end != std::string::npos) body.erase(end);
  }
  // Only bare paragraph tags match; a paragraph that already has attributes keeps them unchanged.
  ReplaceAll(body, "<p>", "<p class=MsoNormal>");
  ReplaceAll(body, "<P>", "<P class=MsoNormal>");
  std::string signature = MailText(signatureText);
  if (signature.empty()) return AnsiStr(body.c_str());
  // The signature's resources lie in its folder beside it ("<name>_files"), named by its file list.
  const std::string base = MailText(baseText);
  const size_t href = signature.find("href=\"");
  if (href != std::string::npos) {
    // The 6 is the length of href=" including the quote. From href="work_files/filelist.xml"> the
    // folder is then "work_files".
    const size_t start = href + 6;
    const size_t list = signature.find("/filelist.xml\">", start);
    const std::string folder = list != std::string::npos ? signature.substr(start, list - start) : std::string();
    if (!folder.empty() && !base.empty()) {
      for (const char* attribute : {"href=\"", "src=\""}) {
        // The attribute is part of the searched text, so the folder's name is changed in links
        // only, not where it occurs in the visible text. A link src="work_files/a.png" gets the
        // base in front of "work_files".
        const std::string from = std::string(attribute) + folder;
        const std::string to = std::string(attribute) + base + folder;
        ReplaceAll(signature, from, to);
      }
    }
  }
  // Looked up only now, as the replacements above move everything behind them.
  const size_t open = FindNoCase(signature, "<body");
  const size_t close = open != std::string::npos ? signature.find('>', open) : std::string::npos;
  // A signature with no body tag, or with nothing behind it, cannot frame the mail, so the body
  // goes alone.
  if (close == std::string::npos || close + 1 >= signature.size()) return AnsiStr(body.c_str());
  // The signature's document is the frame: its head and styles are kept, then come the mail's
  // body, two empty paragraphs and the signature's own content.
  std::string merged = signature.substr(0, close + 1);
  merged += body;
  merged += "<p class=MsoNormal><br></p><p class=MsoNormal><br></p>";
  merged += "<span style='mso-bookmark:_MailAutoSig'>";
  merged += signature.substr(close + 1);
  merged += "</span>";
  return AnsiStr(merged.c_str());
}

// Builds the mail in Outlook step by step. Once the item exists, a failing step does not stop the
// later ones and each step overwrites hr, so the returned value is that of the last call made, in
// step 9.
HRESULT SendByOutlook(MailMessage& message) {
  // 1
  const AnsiStr to = FormatOutlookRecipients(message.to), cc = FormatOutlookRecipients(message.cc),
                bcc = FormatOutlookRecipients(message.bcc);
  // 2
  OutlookSignature signature;
  // When no signature is wanted the structure stays empty, and the body steps below then add
  // nothing.
  if (message.appendSignature) signature = FindOutlookSignature(message.clientVersion);
  // 3
  const OutlookClass outlook;
  IDispatch* application = nullptr;
  HRESULT hr = CoCreateInstance(outlook.GetClassId(), nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&application));
  if (FAILED(hr) || application == nullptr) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|MAIL| Outlook not started: 0x%08X", static_cast<unsigned>(hr)));
    // A success code with no object is turned into an error, so the caller does not take it for a
    // started Outlook.
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  // Outlook runs in a process of its own and may not bring a window to the front unless this
  // process passes on that right, which has to happen before the window is shown.
  CoAllowSetForegroundWindow(application, nullptr);
  // 4
  IDispatch* item = nullptr;
  {
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = 0;
    hr = OutlookCallObject(message, application, 0x10A, DISPATCH_METHOD, &type, 1, &item);
  }
  if (FAILED(hr) || item == nullptr) {
    // The item is null on both ways into this branch, so the application is the only reference to
    // give back.
    ReleaseOutlook(application);
    return hr;
  }
  // 5
  const struct {
    DISPID id;
    const AnsiStr* text;
  } fields[] = {{0xE04, &to}, {0xE03, &cc}, {0xE02, &bcc}, {0x37, &message.subject}};
  // Empty texts are not written, so those fields keep what the new item came with.
  for (const auto& field : fields)
    if (field.text->GetLen() != 0) hr = OutlookPutText(message, item, field.id, *field.text);
  // 6, 7
  if (message.htmlEditor && message.htmlBody.GetLen() != 0) {
    hr = OutlookPutText(message, item, 0xF404, MergeOutlookHtmlBody(message.htmlBody, signature.html, signature.base));
  } else if (message.plainBody.GetLen() != 0) {
    AnsiStr body = message.plainBody;
    if (signature.plain.GetLen() != 0) body += AnsiStr("\r\n") + signature.plain;
    hr = OutlookPutText(message, item, 0x9100, body);
  } else if (!message.appendSignature) {
    // With no body and no signature wanted, the text is emptied explicitly. When a signature is
    // wanted but there is no body, the item's own text is left untouched.
    hr = OutlookPutText(message, item, 0x9100, AnsiStr(""));
  }
  // 8
  if (!message.attachments.empty()) {
    IDispatch* attachments = nullptr;
    hr = OutlookCallObject(message, item, 0xF815, DISPATCH_PROPERTYGET, nullptr, 0, &attachments);
    // The object is null when the call failed; the mail is then shown without its attachments
    // instead of being given up.
    if (attachments != nullptr) {
      for (const MailAttachment& attachment : message.attachments) {
        if (attachment.path.GetLen() == 0) continue;
        VARIANT source;
        VariantInit(&source);
        source.vt = VT_BSTR;
        source.bstrVal = SysAllocString(QivGuiBase::WideStr(attachment.path).GetStr());
        // An attachment that cannot be added does not keep the next ones from being tried.
        hr = source.bstrVal != nullptr ? OutlookCall(message, attachments, 0x65, DISPATCH_METHOD, &source, 1)
                                       : E_OUTOFMEMORY;
        VariantClear(&source);
      }
      ReleaseOutlook(attachments);
    }
  }
  // 9
  IDispatch* inspector = nullptr;
  hr = OutlookCallObject(message, item, 0xF03E, DISPATCH_METHOD, nullptr, 0, &inspector);
  if (SUCCEEDED(hr) && inspector != nullptr) {
    hr = OutlookCall(message, inspector, 0x2104, DISPATCH_METHOD, nullptr, 0);
    hr = OutlookCall(message, inspector, 0x2113, DISPATCH_METHOD, nullptr, 0);
  } else {
    // Without an inspector the call goes to the item itself.
    hr = OutlookCall(message, item, 0xF0A6, DISPATCH_METHOD, nullptr, 0);
  }
  // The objects are released in the reverse order of their creation; the inspector may be null
  // here.
  ReleaseOutlook(inspector);
  ReleaseOutlook(item);
  ReleaseOutlook(application);
  // 10
  return hr;
}

// ---- Any other client ----

HRESULT SendByMailClient(MailMessage& message) {
  // The library object belongs to the message and keeps its state between sends, so it is cleared
  // before recipients and files are added; otherwise those of an earlier send would go out again.
  QivTP::SimpleMapiLibrary& mapi = message.mapi;
  // 1
  mapi.Clear();
  // 2
  const bool thunderbird = MailEqualsNoCase(message.clientName, "Mozilla Thunderbird");
  using Add = void (QivTP::SimpleMapiLibrary::*)(const AnsiStr&, const AnsiStr&, const AnsiStr&);
  // The table pairs each recipient list with the method that takes it, so one loop handles all
  // three kinds alike.
  const struct {
    const std::vector<MailRecipient>* list;
    Add add;
  } lists[] = {{&message.to, &QivTP::SimpleMapiLibrary::AddTo},
               {&message.cc, &QivTP::SimpleMapiLibrary::AddCc},
               {&message.bcc, &QivTP::SimpleMapiLibrary::AddBcc}};
  for (const auto& list : lists)
    for (const MailRecipient& recipient : *list.list) {
      if (thunderbird)
        (mapi.*list.add)(AnsiStr(""), recipient.type, FormatMailClientRecipient(recipient.name, recipient.address));
      else
        (mapi.*list.add)(recipient.name, recipient.type, recipient.address);
    }
  // 3
  for (const MailAttachment& attachment : message.attachments) {
    // Only a path with non-ASCII bytes is moved to a scratch file. The display name is passed on
    // unchanged, so the attachment still shows its own name.
    const AnsiStr path = HasNonAscii(attachment.path) ? AsciiAttachmentPath(message, attachment.path) : attachment.path;
    mapi.AddFile(path, attachment.displayName);
  }
  // 4, 5
  if (!(message.htmlEditor && message.htmlBody.GetLen() != 0 && AttachHtmlBody(message)))
    mapi.SetText(message.plainBody, message.subject);
  else
    mapi.SetText(AnsiStr(""), message.subject);
  // 6
  mapi.Send(false, nullptr);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|MAPI| send %lu", static_cast<unsigned long>(mapi.GetResult())));
  // The outcome of the MAPI send is recorded in the trace line above; the error text is cleared
  // and S_OK returned whatever it was.
  message.error = AnsiStr("");
  return S_OK;
}

}  // namespace CX
