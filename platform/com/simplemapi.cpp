// Simple MAPI's send entries and their back end. See plat/simplemapi.h.
#include "plat/simplemapi.h"

#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <string>
#include <vector>

#include "kernel/text.h"
#include "plat/nls.h"

// Handed to posix_spawnp, so the child runs with this process's own environment, including the
// display and session variables a desktop composer needs.
extern char** environ;

namespace {

// Atomic because one thread may set the back end while another is sending. Null selects xdg-email.
std::atomic<QivPlat::SimpleMapiBackEnd> g_simpleMapiBackEnd{nullptr};

// Goes from the ANSI code page to UTF-16 and then to UTF-8. The length is passed explicitly, so no
// terminator is counted in n. A failed conversion gives n = 0 and so an empty string.
std::string AnsiToUtf8(const std::string& bytes) {
  if (bytes.empty()) return std::string();
  std::u16string wide(bytes.size() * 2 + 1, u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return QivPlat::Utf16ToUtf8(wide);
}

std::string MailAddress(const std::string& address) {
  const size_t colon = address.find(':');
  return colon == std::string::npos ? address : address.substr(colon + 1);
}

// The desktop's composer through xdg-email: arguments only, never a shell, so no text of the mail
// can become a command.
ULONG SendThroughXdgEmail(const QivPlat::SimpleMapiMail& mail) {
  // The wide entry's text is already UTF-8 when it gets here, so only the narrow entry's bytes
  // need converting.
  auto text = [&](const std::string& value) { return mail.wide ? value : AnsiToUtf8(value); };
  std::vector<std::string> args = {"xdg-email", "--utf8"};
  std::vector<std::string> to;
  for (const auto& recipient : mail.recipients) {
    const std::string address = MailAddress(text(recipient.address));
    if (address.empty()) continue;
    if (recipient.recipClass == MAPI_CC) {
      args.insert(args.end(), {"--cc", address});
    } else if (recipient.recipClass == MAPI_BCC) {
      args.insert(args.end(), {"--bcc", address});
    } else {
      to.push_back(address);
    }
  }
  if (!mail.subject.empty()) args.insert(args.end(), {"--subject", text(mail.subject)});
  if (!mail.noteText.empty()) args.insert(args.end(), {"--body", text(mail.noteText)});
  for (const auto& attachment : mail.attachments) args.insert(args.end(), {"--attach", text(attachment.path)});
  // Addresses that look like options would be read as options.
  args.push_back("--");
  for (const std::string& address : to) args.push_back(address);
  // argv points into the strings of args, so args must not change from here until the child is
  // started. The null at the end marks the end of the list.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so anything but 0 is a failure. The wait below
  // blocks the caller until xdg-email exits and also reaps the child.
  if (posix_spawnp(&pid, "xdg-email", nullptr, nullptr, argv.data(), environ) != 0) return MAPI_E_FAILURE;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return MAPI_E_FAILURE;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

// Loads the pointer once, so the one tested is the one called even if another thread replaces it
// in between.
ULONG Deliver(const QivPlat::SimpleMapiMail& mail) {
  const QivPlat::SimpleMapiBackEnd backEnd = g_simpleMapiBackEnd.load();
  return backEnd ? backEnd(mail) : SendThroughXdgEmail(mail);
}

// The overload is picked by the message's character type: narrow text keeps its code page bytes,
// wide text becomes UTF-8. A null pointer becomes an empty string, which the xdg-email path leaves
// out.
std::string Bytes(const char* text) { return text ? std::string(text) : std::string(); }
std::string Bytes(const char16_t* text) { return text ? QivPlat::Utf16ToUtf8(text) : std::string(); }

// One body serves both message layouts, since their fields have the same names. All text is copied
// into mail, so a back end works on strings of its own and not on the caller's pointers.
template <class Message, class Recip, class File>
ULONG SendMail(bool wide, ULONG_PTR uiParam, const Message* message, ULONG flags) {
  if (!message) return MAPI_E_FAILURE;
  QivPlat::SimpleMapiMail mail;
  mail.wide = wide;
  mail.flags = flags;
  mail.uiParam = uiParam;
  mail.messageFlags = message->flFlags;
  mail.subject = Bytes(message->lpszSubject);
  mail.noteText = Bytes(message->lpszNoteText);
  if (const Recip* originator = message->lpOriginator) {
    mail.hasOriginator = true;
    mail.originator = {originator->ulRecipClass, Bytes(originator->lpszName), Bytes(originator->lpszAddress)};
  }
  // A null array counts as empty whatever its count says; the attachments below follow the same
  // rule.
  for (ULONG i = 0; message->lpRecips && i < message->nRecipCount; ++i) {
    const Recip& recip = message->lpRecips[i];
    mail.recipients.push_back({recip.ulRecipClass, Bytes(recip.lpszName), Bytes(recip.lpszAddress)});
  }
  for (ULONG i = 0; message->lpFiles && i < message->nFileCount; ++i) {
    const File& file = message->lpFiles[i];
    mail.attachments.push_back({file.nPosition, Bytes(file.lpszPathName), Bytes(file.lpszFileName)});
  }
  return Deliver(mail);
}

}  // namespace

extern "C" {

ULONG WINAPI MAPISendMail(ULONG_PTR, ULONG_PTR uiParam, lpMapiMessage message, ULONG flags, ULONG) {
  return SendMail<MapiMessage, MapiRecipDesc, MapiFileDesc>(false, uiParam, message, flags);
}

ULONG WINAPI MAPISendMailW(ULONG_PTR, ULONG_PTR uiParam, lpMapiMessageW message, ULONG flags, ULONG) {
  return SendMail<MapiMessageW, MapiRecipDescW, MapiFileDescW>(true, uiParam, message, flags);
}

}  // extern "C"

namespace QivPlat {
// Storing null brings back the xdg-email path for later sends.
void SetSimpleMapiBackEnd(SimpleMapiBackEnd backEnd) { g_simpleMapiBackEnd.store(backEnd); }
}  // namespace QivPlat
