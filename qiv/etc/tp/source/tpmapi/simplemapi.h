// One mail composed from recipients, an originator, a subject, a note text and attachments, handed to
// the user's mail program through Simple MAPI, always with its compose dialog, so that the user sees,
// edits and sends it himself. MAPI32 is bound at run time; without it the object stays inert and its
// status says what was missing. Used by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/simplemapi.h"
#include "plat/msgqueue.h"
#include "plat/types.h"
#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivTP {

class QIVTP_API SimpleMapiLibrary {
 public:
  // 1: no MAPI32; 2: MAPI32 without a send entry; 0: ready, or the last send succeeded; 3: logon
  // failure; 4: the user cancelled; 5: another failure; -1: unloaded.
  enum Status : int32_t {
    StatusUnloaded = -1,
    StatusReady = 0,
    StatusNoLibrary = 1,
    StatusNoEntry = 2,
    StatusLogonFailure = 3,
    StatusUserAbort = 4,
    StatusFailure = 5,
  };

  SimpleMapiLibrary();
  ~SimpleMapiLibrary();
  SimpleMapiLibrary(const SimpleMapiLibrary&) = delete;
  SimpleMapiLibrary& operator=(const SimpleMapiLibrary&) = delete;

  // Texts are UTF-8. An empty name shows the address; an empty type is "SMTP"; an empty address
  // stays empty.
  void AddTo(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& addressType, const QivGuiBase::AnsiStr& address);
  void AddCc(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& addressType, const QivGuiBase::AnsiStr& address);
  void AddBcc(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& addressType, const QivGuiBase::AnsiStr& address);
  void SetFrom(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& addressType, const QivGuiBase::AnsiStr& address);
  void SetText(const QivGuiBase::AnsiStr& noteText, const QivGuiBase::AnsiStr& subject);
  void AddFile(const QivGuiBase::AnsiStr& path, const QivGuiBase::AnsiStr& fileName);
  // In UTF-16 through "MAPISendMailW" when MAPI32 has it, else in the ANSI code page through
  // "MAPISendMail"; nothing without either. The texts stay for another Send.
  void Send(bool receipt, HWND parent);
  // Empties the mail and the last result; the status and the library stay.
  void Clear();
  // Frees MAPI32 (status -1 when that succeeds); the destructor does it too.
  void Unload();

  int32_t GetStatus() const { return status_; }
  ULONG GetResult() const { return result_; }

 private:
  struct Recipients {
    std::vector<QivGuiBase::AnsiStr> names;
    std::vector<QivGuiBase::AnsiStr> addresses;
  };
  static void Compose(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& addressType,
                      const QivGuiBase::AnsiStr& address, QivGuiBase::AnsiStr& display, QivGuiBase::AnsiStr& text);
  void Add(Recipients& list, const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& addressType,
           const QivGuiBase::AnsiStr& address);

  HMODULE module_ = nullptr;
  LPMAPISENDMAIL send_ = nullptr;
  LPMAPISENDMAILW sendW_ = nullptr;
  QivGuiBase::AnsiStr fromName_;
  QivGuiBase::AnsiStr fromAddress_;
  Recipients to_;
  Recipients cc_;
  Recipients bcc_;
  QivGuiBase::AnsiStr noteText_;
  QivGuiBase::AnsiStr subject_;
  std::vector<QivGuiBase::AnsiStr> filePaths_;
  std::vector<QivGuiBase::AnsiStr> fileNames_;
  int32_t status_ = StatusNoLibrary;
  ULONG result_ = 0;
};

}  // namespace QivTP
