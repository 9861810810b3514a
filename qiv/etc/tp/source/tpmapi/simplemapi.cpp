// Simple MAPI mail: see simplemapi.h.
#include "qiv/etc/tp/source/tpmapi/simplemapi.h"

#include <string>

#include "plat/module.h"
#include "plat/nls.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;

// A null GetStr is replaced by u"", because building a string from a null pointer is undefined.
std::u16string MapiWide(const AnsiStr& text) {
  const QivGuiBase::WideStr wide(text);
  return std::u16string(wide.GetStr() ? wide.GetStr() : u"", wide.GetLen());
}

// Into the ANSI code page, characters it lacks replaced as the conversion does.
std::string MapiAnsi(const AnsiStr& text) {
  const std::u16string wide = MapiWide(text);
  // WideCharToMultiByte treats a length of zero as an error, so an empty text must not reach it.
  if (wide.empty()) return std::string();
  // This call only measures. As the length is passed explicitly, n counts no terminator;
  // std::string adds its own.
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// The descriptors of one send in either width: texts converted once and kept while the call runs.
template <class Char, class Message, class Recip, class File>
struct MapiCall {
  // A short text may lie inside the string object itself, so if this vector grew beyond its
  // reserve, the move would leave pointers handed out by Keep dangling.
  std::vector<std::basic_string<Char>> texts;
  std::vector<Recip> recips;
  std::vector<File> files;
  // A member and not a local, because the message points to it until the send returns.
  Recip originator{};
  Message message{};

  // Stable storage: reserve before taking pointers.
  Char* Keep(std::basic_string<Char> text) {
    texts.push_back(std::move(text));
    return texts.back().data();
  }
};

}  // namespace

// The status climbs as far as loading gets: StatusNoLibrary from the initializer, StatusNoEntry
// once the module is there, StatusReady when at least one of the two entries is found.
SimpleMapiLibrary::SimpleMapiLibrary() {
  module_ = LoadLibraryA("MAPI32.DLL");
  if (!module_) return;
  status_ = StatusNoEntry;
  // Through void*: the entries' real types are not the generic one GetProcAddress answers with.
  sendW_ = reinterpret_cast<LPMAPISENDMAILW>(reinterpret_cast<void*>(GetProcAddress(module_, "MAPISendMailW")));
  send_ = reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void*>(GetProcAddress(module_, "MAPISendMail")));
  if (sendW_ || send_) status_ = StatusReady;
}

SimpleMapiLibrary::~SimpleMapiLibrary() { Unload(); }

// The entries point into the module, so they are cleared with it, and a later Send returns at
// once. Without a module the status stays as it is, which makes a second call harmless. The mail's
// texts are kept.
void SimpleMapiLibrary::Unload() {
  send_ = nullptr;
  sendW_ = nullptr;
  if (module_ && FreeLibrary(module_)) status_ = StatusUnloaded;
  module_ = nullptr;
}

void SimpleMapiLibrary::Compose(const AnsiStr& name, const AnsiStr& addressType, const AnsiStr& address,
                                AnsiStr& display, AnsiStr& text) {
  display = name.GetLen() != 0 ? name : address;
  text = AnsiStr();
  if (address.GetLen() == 0) return;
  text = addressType.GetLen() != 0 ? addressType : AnsiStr("SMTP");
  text += ":";
  text += address;
}

// Names and addresses grow together, since SendThrough pairs them by index. Repeated recipients
// are kept.
void SimpleMapiLibrary::Add(Recipients& list, const AnsiStr& name, const AnsiStr& addressType, const AnsiStr& address) {
  AnsiStr display, text;
  Compose(name, addressType, address, display, text);
  list.names.push_back(display);
  list.addresses.push_back(text);
}

void SimpleMapiLibrary::AddTo(const AnsiStr& name, const AnsiStr& addressType, const AnsiStr& address) {
  Add(to_, name, addressType, address);
}
void SimpleMapiLibrary::AddCc(const AnsiStr& name, const AnsiStr& addressType, const AnsiStr& address) {
  Add(cc_, name, addressType, address);
}
void SimpleMapiLibrary::AddBcc(const AnsiStr& name, const AnsiStr& addressType, const AnsiStr& address) {
  Add(bcc_, name, addressType, address);
}
// Replaces an earlier originator. If name and address are both empty, fromName_ is empty and Send
// names no originator.
void SimpleMapiLibrary::SetFrom(const AnsiStr& name, const AnsiStr& addressType, const AnsiStr& address) {
  Compose(name, addressType, address, fromName_, fromAddress_);
}
void SimpleMapiLibrary::SetText(const AnsiStr& noteText, const AnsiStr& subject) {
  noteText_ = noteText;
  subject_ = subject;
}
// Path and name share an index, like the recipients' two lists.
void SimpleMapiLibrary::AddFile(const AnsiStr& path, const AnsiStr& fileName) {
  filePaths_.push_back(path);
  fileNames_.push_back(fileName);
}

void SimpleMapiLibrary::Clear() {
  fromName_ = AnsiStr();
  fromAddress_ = AnsiStr();
  to_ = Recipients();
  cc_ = Recipients();
  bcc_ = Recipients();
  noteText_ = AnsiStr();
  subject_ = AnsiStr();
  filePaths_.clear();
  fileNames_.clear();
  result_ = 0;
}

namespace {

// One body serves both widths: the caller names the character and descriptor types, and convert
// turns each UTF-8 text into that width. The result is the raw code of the send entry.
template <class Char, class Message, class Recip, class File, class Convert>
ULONG SendThrough(ULONG (*send)(ULONG_PTR, ULONG_PTR, Message*, ULONG, ULONG), Convert convert, bool receipt,
                  HWND parent, const AnsiStr& fromName, const AnsiStr& fromAddress,
                  const std::vector<std::pair<ULONG, std::pair<const std::vector<AnsiStr>*, const std::vector<AnsiStr>*>>>& classes,
                  const std::vector<AnsiStr>& paths, const std::vector<AnsiStr>& names, const AnsiStr& subject,
                  const AnsiStr& noteText) {
  MapiCall<Char, Message, Recip, File> call;
  // Four texts for subject, note, originator name and originator address, and two for each file
  // and recipient. Five recipients and two files give 4 + 4 + 10 = 18. Any further Keep below must
  // be counted here, or the texts move under their pointers.
  size_t count = 4 + paths.size() * 2;
  for (const auto& entry : classes) count += entry.second.first->size() * 2;
  call.texts.reserve(count);
  for (const auto& [recipClass, lists] : classes) {
    for (size_t i = 0; i < lists.first->size(); ++i) {
      Recip recip{};
      recip.ulRecipClass = recipClass;
      recip.lpszName = call.Keep(convert((*lists.first)[i]));
      recip.lpszAddress = call.Keep(convert((*lists.second)[i]));
      call.recips.push_back(recip);
    }
  }
  for (size_t i = 0; i < paths.size(); ++i) {
    File file{};
    // Simple MAPI reads -1 as no given position of the attachment within the note text.
    file.nPosition = static_cast<ULONG>(-1);
    file.lpszPathName = call.Keep(convert(paths[i]));
    file.lpszFileName = call.Keep(convert(names[i]));
    call.files.push_back(file);
  }
  call.message.lpszSubject = call.Keep(convert(subject));
  call.message.lpszNoteText = call.Keep(convert(noteText));
  call.message.flFlags = receipt ? MAPI_RECEIPT_REQUESTED : 0;
  // Without a name the pointer stays null from the initializer.
  if (fromName.GetLen() != 0) {
    call.originator.ulRecipClass = MAPI_ORIG;
    call.originator.lpszName = call.Keep(convert(fromName));
    call.originator.lpszAddress = call.Keep(convert(fromAddress));
    call.message.lpOriginator = &call.originator;
  }
  // The addresses of both arrays are taken only now that they have stopped growing; taken inside
  // the loops, they could go stale at the next push_back.
  call.message.nRecipCount = static_cast<ULONG>(call.recips.size());
  call.message.lpRecips = call.recips.empty() ? nullptr : call.recips.data();
  call.message.nFileCount = static_cast<ULONG>(call.files.size());
  call.message.lpFiles = call.files.empty() ? nullptr : call.files.data();
  // Session 0 means no session of our own, so MAPI_LOGON_UI lets the library ask for a logon if it
  // needs one.
  return send(0, reinterpret_cast<ULONG_PTR>(parent), &call.message, MAPI_LOGON_UI | MAPI_DIALOG, 0);
}

}  // namespace

// Without an entry neither status nor result changes, so the status still tells why nothing
// happened.
void SimpleMapiLibrary::Send(bool receipt, HWND parent) {
  if (!sendW_ && !send_) return;
  // Points to the member lists without copying them. The order here is the order in the message,
  // whatever the order of the Add calls.
  const std::vector<std::pair<ULONG, std::pair<const std::vector<AnsiStr>*, const std::vector<AnsiStr>*>>> classes = {
      {MAPI_TO, {&to_.names, &to_.addresses}},
      {MAPI_CC, {&cc_.names, &cc_.addresses}},
      {MAPI_BCC, {&bcc_.names, &bcc_.addresses}},
  };
  // The wide entry carries every character; the 8-bit one only what the ANSI code page has.
  if (sendW_) {
    result_ = SendThrough<char16_t, MapiMessageW, MapiRecipDescW, MapiFileDescW>(
        sendW_, MapiWide, receipt, parent, fromName_, fromAddress_, classes, filePaths_, fileNames_, subject_, noteText_);
  } else {
    result_ = SendThrough<char, MapiMessage, MapiRecipDesc, MapiFileDesc>(
        send_, MapiAnsi, receipt, parent, fromName_, fromAddress_, classes, filePaths_, fileNames_, subject_, noteText_);
  }
  // Every send sets the status anew, so a success clears an earlier failure. Codes without a case
  // of their own become StatusFailure; result_ keeps the exact one.
  switch (result_) {
    case SUCCESS_SUCCESS: status_ = StatusReady; break;
    case MAPI_USER_ABORT: status_ = StatusUserAbort; break;
    case MAPI_E_LOGON_FAILURE: status_ = StatusLogonFailure; break;
    default: status_ = StatusFailure; break;
  }
}

}  // namespace QivTP
