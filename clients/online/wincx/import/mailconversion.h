// The conversions of Outlook message files for the import: into iCalendar, vCard and MIME files, the
// facts of a mail, and a mail split into its body and its attachments. Each first runs the Office
// add-in's mail converter in a process of its own (when the caller's converter flag is set and the
// add-in is registered); otherwise it clears the flag and works in this process.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// What GetMailInfo tells of a mail.
struct MailFacts {
  QivGuiBase::AnsiStr messageClass;
  QivGuiBase::AnsiStr subject;
  datetime receivedAt{};
  QivGuiBase::AnsiStr firstAttachment;
  uint32_t attachmentCount = 0;
};

// The Office add-in's COM server file (its short form) and whether Outlook is a 64-bit program; false
// when the add-in is not registered or its file is missing.
bool InitializeConversion(QivGuiBase::AnsiStr& addInFile, bool& outlook64);

HRESULT ConvertMailIntoICS(const QivGuiBase::AnsiStr& message, IDispatch*& outlook, bool& converter,
                           QivGuiBase::AnsiStr& produced);
HRESULT ConvertMailIntoVCF(const QivGuiBase::AnsiStr& message, IDispatch*& outlook, bool& converter,
                           QivGuiBase::AnsiStr& produced);
// error: why Outlook's MIME converter could not be loaded. In this process the converter comes from
// COM, else from library (when empty: the library of Office's Click-to-Run registration).
HRESULT ConvertMailIntoMime(const QivGuiBase::AnsiStr& message, bool& converter, QivGuiBase::AnsiStr& produced,
                            QivGuiBase::AnsiStr& error, const QivGuiBase::AnsiStr& library = QivGuiBase::AnsiStr());
// The class, subject, received time, first counted attachment and their count.
HRESULT GetMailInfo(const QivGuiBase::AnsiStr& message, bool& converter, MailFacts& info);
// Mode: the body for 2 to 5, the attachments for 2, 3, 6 and 7. The attachment files are appended to
// attachments; freshDirectories gives body and attachments new work folders of their own.
HRESULT SplitMailFile(const QivGuiBase::AnsiStr& message, IDispatch*& outlook, uint32_t mode, bool& converter,
                      bool freshDirectories, QivGuiBase::AnsiStr& body, std::vector<QivGuiBase::AnsiStr>& attachments);

// The in-process half of SplitMailFile on the opened Outlook item: its attachments (not hidden, with a
// file name) saved under their display names into attachmentFolder and taken out of the item, then
// the item saved as the body file into bodyFolder; without freshDirectories into their "mailattachments"
// and "mailbody" subfolders. The first failure ends it; no body is written then.
HRESULT SplitMailItem(const QivGuiBase::AnsiStr& message, IDispatch* item, const QivGuiBase::Directory& bodyFolder,
                      const QivGuiBase::Directory& attachmentFolder, bool writeBody, bool writeAttachments,
                      bool freshDirectories, QivGuiBase::AnsiStr& body, std::vector<QivGuiBase::AnsiStr>& attachments);

}  // namespace CX
