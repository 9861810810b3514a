// The texts an import session sends to the page besides its short and final results: the
// confirmation question and the result entries of the final list.
#pragma once

#include <cstdint>

#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/importitem.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The members of the item a question is about, and of the server object of the same name as the
// matching found it (its texts as received).
void WriteEntryJson(QivGuiBase::AnsiStr& json, const ImportSourceItem& item);
struct ExistingEntry {
  QivGuiBase::AnsiStr fileName;
  QivGuiBase::AnsiStr relativePath;
  QivGuiBase::AnsiStr createdAt;
  QivGuiBase::AnsiStr modifiedAt;
  uint32_t fileSize = 0;
  bool isDirectory = false;
  QivGuiBase::AnsiStr address;
};
void WriteExistingEntryJson(QivGuiBase::AnsiStr& json, const ExistingEntry& existing);

// What the contact and mail questions show beside the item.
struct ContactPrompt {
  uint32_t count = 0;
  QivGuiBase::AnsiStr existing;
  bool readOnly = false;
  QivGuiBase::AnsiStr parentObject;
  QivGuiBase::AnsiStr viewAttributeDefinition;
};
struct MailPrompt {
  uint32_t count = 0;
  uint32_t splitDefault = 0;
};

// "created", "updated" or "skipped", from the item's include, match and new-object flags.
const char* ImportResultState(const ImportSourceItem& item);

class ImportJson {
 public:
  // {"_":"CB", result, "importqst":{"_":"ImportQst", id, counts, size, host, the two PDF flags}}.
  static QivGuiBase::AnsiStr PromptConfirm(const CommonImport& session, uint32_t files, uint32_t folders, uint64_t bytes,
                                           bool showGeneratePdf, bool generatePdf);
  // The existing-file question; the id is the caller's.
  static QivGuiBase::AnsiStr PromptOverride(const CommonImport& session, const ImportSourceItem& item,
                                            const ExistingEntry& existing, const QivGuiBase::AnsiStr& id,
                                            uint64_t conflictCount, uint64_t allFilesCount);
  // The contact question, and the mail-to-split question (the mail's facts from the item).
  static QivGuiBase::AnsiStr PromptOptions(const CommonImport& session, const ImportSourceItem& item,
                                           const ContactPrompt& contact);
  static QivGuiBase::AnsiStr PromptOptions(const CommonImport& session, const ImportSourceItem& item,
                                           const MailPrompt& mail);
  // The item's entry, first in its array or after a separator; its uncle children follow it in the
  // same array. Children are written recursively.
  static void AddImportResultEntry(QivGuiBase::AnsiStr& json, bool first, const ImportSourceItem& item);
};

}  // namespace CX
