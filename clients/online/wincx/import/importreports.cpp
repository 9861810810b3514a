// The session's prompt, progress and result reports: see importreports.h and contextmembers.h.
#include "clients/online/wincx/import/importreports.h"

#include <filesystem>
#include <system_error>

#include "clients/common/json/jsonwriter.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/import/importpeers.h"
#include "plat/clock.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/time/localedate.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// Milliseconds for the throttle in UpdateProgress. The monotonic clock has no relation to the time
// of day, so only differences between two readings mean anything.
uint64_t NowMilliseconds() { return QivPlat::MonotonicNanoseconds() / 1000000ull; }

// Rounds up. The 128-bit numerator keeps a percentage times a byte count from overflowing before
// the division; the denominator must not be zero, and the quotient must fit 64 bits.
uint64_t CeilDivide(unsigned __int128 numerator, uint64_t denominator) {
  return static_cast<uint64_t>((numerator + denominator - 1) / denominator);
}

// The smallest full position whose percent is target (at most the full size), so that a report
// after a fall shows one more than the last one sent.
uint64_t PositionForPercent(uint64_t target, uint64_t offset, uint64_t fullSize) {
  if (offset > 100) offset = 100;
  uint64_t share = target;
  // Takes the offset's share back out of target. The subtraction is unsigned, so target must not
  // lie below offset; an offset of 100 leaves nothing to divide by and counts as fully done.
  // Example: target 71, offset 40 and size 150 give a share of 3100 / 60, rounded up to 52, and
  // then a position of 78, which reads as 71 percent again. Rounding down would fall back to 70.
  if (offset != 0) share = offset >= 100 ? 100 : CeilDivide(static_cast<unsigned __int128>(target - offset) * 100, 100 - offset);
  const uint64_t position = CeilDivide(static_cast<unsigned __int128>(share) * fullSize, 100);
  // A target of 101, asked for after 100 was sent, would otherwise lie past the end: with size 200
  // and no offset it gives 202, cut to 200.
  return position > fullSize ? fullSize : position;
}

// Adds to the totals what lies below the item, at any depth. The item itself is not counted, so
// the caller adds a root folder on its own. A negative size adds no bytes, but the file still
// counts.
void CountTree(const ImportSourceItem& item, uint32_t& files, uint32_t& folders, uint64_t& bytes) {
  for (const ImportSourceItem* child : item.children) {
    if (child->isCollection) {
      ++folders;
      CountTree(*child, files, folders, bytes);
    } else {
      ++files;
      bytes += static_cast<uint64_t>(child->size < 0 ? 0 : child->size);
    }
  }
}

// The counterpart of CountTree for a folder on disk, again without the folder itself. Errors go to
// the error code instead of being thrown: a folder that cannot be opened adds nothing, and a
// failing step ends the walk with the counts reached so far.
void CountDisk(const AnsiStr& path, uint32_t& files, uint32_t& folders, uint64_t& bytes) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(path.GetStr(), error), end;
  for (; !error && walk != end; walk.increment(error)) {
    if (walk->is_directory(error)) {
      ++folders;
    } else {
      ++files;
      const uintmax_t size = walk->file_size(error);
      if (!error) bytes += size;
      // The loop condition tests the same error code, so without this reset one file whose size
      // cannot be read would end the whole walk.
      error.clear();
    }
  }
}

// The base library's date text, a blank and its time text; empty for a time that is not known.
AnsiStr DateTimeText(const datetime& moment) {
  // Checked before formatting, so an unset time becomes an empty member in the questions and not a
  // made-up date.
  if (!QivGuiBase::IsValidDate(moment.day, moment.month, moment.year) ||
      !QivGuiBase::IsValidTime(moment.hour, moment.minute, moment.second))
    return AnsiStr();
  char date[64] = {};
  char time[64] = {};
  QivGuiBase::Date2Str(date, moment.day, moment.month, moment.year);
  QivGuiBase::Time2Str(time, moment.hour, moment.minute, moment.second);
  return AnsiStr(date) + " " + AnsiStr(time);
}

// Writes the part the questions about one item have in common: the outer object, the session's
// result members and the item under the given name. The outer object is left open on purpose; the
// caller adds its own members beside the item and must close it with one JsonObjectEnd.
void QuestionHead(AnsiStr& json, const CommonImport& session, const char* name, const char* kind,
                  const ImportSourceItem& item) {
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  session.result.WriteImportJson(json);
  CXCommon::JsonObjectBegin(json, false, name, kind);
  WriteEntryJson(json, item);
  CXCommon::JsonObjectEnd(json);
}

}  // namespace

void WriteEntryJson(AnsiStr& json, const ImportSourceItem& item) {
  AnsiStr shown = item.relativePath;
  // The slash goes before the unescaping, so an escaped slash at the end stays part of the name.
  // "My%20Docs/" is shown as "My Docs", while "relativepath" keeps the text unchanged. Only the
  // slash is cut; leading folders stay in "filename".
  if (shown.GetLen() != 0 && shown.GetStr()[shown.GetLen() - 1] == '/') shown = AnsiStr(shown.GetStr(), shown.GetLen() - 1);
  CXCommon::AddJsonMember(json, "filename", QivGuiBase::UnEscapeURL(shown));
  CXCommon::AddJsonMember(json, "relativepath", item.relativePath);
  CXCommon::AddJsonMember(json, "createdat", DateTimeText(item.createdAt));
  CXCommon::AddJsonMember(json, "modifiedat", DateTimeText(item.modifiedAt));
  CXCommon::AddJsonMember(json, "filesize", static_cast<uint64_t>(item.size < 0 ? 0 : item.size));
  CXCommon::AddJsonMember(json, "isdirectory", item.isCollection);
}

// Has the same members as WriteEntryJson, so the two sides can be compared, plus the address. The
// values are written as they stand: no unescaping, and the times are already text.
void WriteExistingEntryJson(AnsiStr& json, const ExistingEntry& existing) {
  CXCommon::AddJsonMember(json, "filename", existing.fileName);
  CXCommon::AddJsonMember(json, "relativepath", existing.relativePath);
  CXCommon::AddJsonMember(json, "createdat", existing.createdAt);
  CXCommon::AddJsonMember(json, "modifiedat", existing.modifiedAt);
  CXCommon::AddJsonMember(json, "filesize", existing.fileSize);
  CXCommon::AddJsonMember(json, "isdirectory", existing.isDirectory);
  CXCommon::AddJsonMember(json, "qozaddress", existing.address);
}

AnsiStr ImportJson::PromptOverride(const CommonImport& session, const ImportSourceItem& item, const ExistingEntry& existing,
                                   const AnsiStr& id, uint64_t conflictCount, uint64_t allFilesCount) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|<BX?|FILE|%s|%s|", item.objectAddress.GetStr(), item.relativePath.GetStr()));
  AnsiStr json;
  QuestionHead(json, session, "importEntry", "ImportEntry", item);
  CXCommon::JsonObjectBegin(json, false, "existingEntry", "ExistingEntry");
  WriteExistingEntryJson(json, existing);
  // Closes only the existing entry. The members that follow belong to the outer object
  // QuestionHead opened, which the second JsonObjectEnd closes.
  CXCommon::JsonObjectEnd(json);
  CXCommon::AddJsonMember(json, "id", id);
  CXCommon::AddJsonMember(json, "conflictcount", conflictCount);
  CXCommon::AddJsonMember(json, "allfilescount", allFilesCount);
  CXCommon::JsonObjectEnd(json);
  return json;
}

// The contact members stand beside "resolveContact" in the outer object, not inside it. Overload
// resolution on the last argument chooses between this question and the one for mails.
AnsiStr ImportJson::PromptOptions(const CommonImport& session, const ImportSourceItem& item, const ContactPrompt& contact) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|<BX?|CARD|%s|%s|", item.objectAddress.GetStr(), item.relativePath.GetStr()));
  AnsiStr json;
  QuestionHead(json, session, "resolveContact", "ResolveContact", item);
  CXCommon::AddJsonMember(json, "contactcount", contact.count);
  CXCommon::AddJsonMember(json, "contactexisting", contact.existing);
  CXCommon::AddJsonMember(json, "contactreadonly", contact.readOnly);
  CXCommon::AddJsonMember(json, "contactparentobj", contact.parentObject);
  CXCommon::AddJsonMember(json, "contactviewattrdef", contact.viewAttributeDefinition);
  CXCommon::JsonObjectEnd(json);
  return json;
}

// Only the count and the split default come from the prompt; subject, receipt time, size text and
// attachments are read from the item, so they must be filled in before the call.
AnsiStr ImportJson::PromptOptions(const CommonImport& session, const ImportSourceItem& item, const MailPrompt& mail) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|<BX?|MAPI|%s|%s|", item.objectAddress.GetStr(), item.relativePath.GetStr()));
  AnsiStr json;
  QuestionHead(json, session, "mailSplit", "MailSplit", item);
  CXCommon::AddJsonMember(json, "mailcount", mail.count);
  CXCommon::AddJsonMember(json, "mailsubject", item.subject);
  CXCommon::AddJsonMember(json, "mailreceivedat", DateTimeText(item.receivedAt));
  CXCommon::AddJsonMember(json, "mailsize", item.sizeText);
  CXCommon::AddJsonMember(json, "mailattachstr", item.attachmentsText);
  CXCommon::AddJsonMember(json, "mailattachcount", item.attachmentCount);
  CXCommon::AddJsonMember(json, "mailsplitdefault", mail.splitDefault);
  CXCommon::JsonObjectEnd(json);
  return json;
}

const char* ImportResultState(const ImportSourceItem& item) {
  // An included item is decided by its match alone. One that is not included still counts as
  // created when a new object or a unique name was asked for, whether or not it has a match;
  // otherwise it is skipped.
  if (item.include) return item.hasMatch ? "updated" : "created";
  return item.enforceNewObject || item.makeUniqueName ? "created" : "skipped";
}

// Uses the session's answerId as the question's id, where PromptOverride takes one from its
// caller. The counts are taken as given; AskConfirmation gets them from CountSources.
AnsiStr ImportJson::PromptConfirm(const CommonImport& session, uint32_t files, uint32_t folders, uint64_t bytes,
                                  bool showGeneratePdf, bool generatePdf) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|<BX?|ROLL|%s|", session.answerId.GetStr()));
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  session.result.WriteImportJson(json);
  CXCommon::JsonObjectBegin(json, false, "importqst", "ImportQst");
  CXCommon::AddJsonMember(json, "id", session.answerId);
  CXCommon::AddJsonMember(json, "count", files);
  CXCommon::AddJsonMember(json, "dircount", folders);
  CXCommon::AddJsonMember(json, "size", bytes);
  CXCommon::AddJsonMember(json, "host", session.host);
  CXCommon::AddJsonMember(json, "showgeneratepdf", showGeneratePdf);
  CXCommon::AddJsonMember(json, "generatepdf", generatePdf);
  CXCommon::JsonObjectEnd(json);
  CXCommon::JsonObjectEnd(json);
  return json;
}

// Goes over the children twice. The first pass nests the ordinary ones and counts the uncles; the
// second runs after this object is closed and writes the uncles as its siblings. For a mail with a
// body and an attachment marked as uncle, the body lands in "children", and the attachment follows
// the mail with "unclecount" 1 in the mail's entry.
void ImportJson::AddImportResultEntry(AnsiStr& json, bool first, const ImportSourceItem& item) {
  const char* state = ImportResultState(item);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT|<BX<|DONE|%s|%s|%s|", state, item.objectAddress.GetStr(),
                                        item.relativePath.GetStr()));
  CXCommon::JsonObjectBegin(json, first, nullptr, "Entry");
  CXCommon::AddJsonMember(json, "filename", item.relativePath);
  CXCommon::AddJsonMember(json, "objaddress", item.objectAddress);
  CXCommon::AddJsonMember(json, "state", state);
  CXCommon::AddJsonMember(json, "editfields", item.editFields);
  CXCommon::AddJsonMember(json, "boundfields", item.boundFields);
  uint32_t uncles = 0;
  bool listed = false;
  for (const ImportSourceItem* child : item.children) {
    // Children without a relative path are left out of both passes and of the uncle count.
    if (child->relativePath.GetLen() == 0) continue;
    if (child->uncle) {
      ++uncles;
      continue;
    }
    // Opened only at the first child to be listed, so an item with nothing but uncles has no
    // "children" member instead of an empty array.
    if (!listed) CXCommon::JsonArrayBegin(json, false, "children");
    AddImportResultEntry(json, !listed, *child);
    listed = true;
  }
  if (listed) CXCommon::JsonArrayEnd(json);
  CXCommon::AddJsonMember(json, "unclecount", uncles);
  CXCommon::JsonObjectEnd(json);
  // Never first in the array, because this item's own entry has just been written before them.
  for (const ImportSourceItem* child : item.children)
    if (child->relativePath.GetLen() != 0 && child->uncle) AddImportResultEntry(json, false, *child);
}

// Sums over the sources, root folders included. The lock is recursive because AskConfirmation
// calls this while already holding it.
void CommonImport::CountSources(uint32_t& files, uint32_t& folders, uint64_t& bytes) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  files = folders = 0;
  bytes = 0;
  for (const ImportSourceItem* item : sourceItems) {
    // An item with a description name is counted through its child items and their stated sizes;
    // for the others the disk is read at the time of the call.
    if (item->descriptionName.GetLen() != 0) {
      if (item->isCollection) {
        CountTree(*item, files, folders, bytes);
        ++folders;
      } else {
        ++files;
        bytes += static_cast<uint64_t>(item->size < 0 ? 0 : item->size);
      }
      continue;
    }
    std::error_code error;
    if (std::filesystem::is_directory(item->path.GetStr(), error)) {
      CountDisk(item->path, files, folders, bytes);
      ++folders;
    } else {
      // A path that is missing or cannot be examined also ends up here: it counts as one file and
      // adds no bytes.
      ++files;
      const uintmax_t size = std::filesystem::file_size(item->path.GetStr(), error);
      if (!error) bytes += size;
    }
  }
}

// The first call sends the confirmation question; later calls hand over to PromptNext, so the
// question goes out once per session.
void CommonImport::AskConfirmation() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  IImportSessionPeers& peers = GetImportSessionPeers();
  if (confirmationAsked) {
    peers.PromptNext(*this);
    return;
  }
  // Set before the question is sent: the recursive lock would let a nested call on the same thread
  // through, and that call must not ask again.
  confirmationAsked = true;
  uint32_t files = 0, folders = 0;
  uint64_t bytes = 0;
  CountSources(files, folders, bytes);
  bool candidate = false, automatic = false;
  peers.HasPdfCandidate(*this, candidate, automatic);
  Respond(ImportJson::PromptConfirm(*this, files, folders, bytes, candidate, automatic));
}

void CommonImport::ContinueAfterPreparation() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (confirmAfterDrop) {
    // Cleared before the peers are called, so that the next pass through here reaches
    // AskConfirmation instead of deciding the unmatched roots again.
    confirmAfterDrop = false;
    GetImportSessionPeers().DecideUnmatched(*this);
    return;
  }
  AskConfirmation();
}

// Counts groups, not items: the front item stands for its group, and folders, excluded items and
// items without content do not count. The result is also kept in pendingFiles, from which
// UpdateProgress works out the running file's number.
uint32_t CommonImport::CountPendingFiles() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  uint32_t count = 0;
  for (const ImportUploadGroup* group : uploads) {
    if (group == nullptr || group->items.empty()) continue;
    const ImportSourceItem* item = group->items.front();
    if (!item->isCollection && !item->excluded && !item->noContent) ++count;
  }
  pendingFiles = count;
  return count;
}

// Only the part of each group above its base is counted. Groups whose total does not exceed the
// base are passed over, as the unsigned difference would wrap.
uint64_t CommonImport::SumPendingBytes() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  uint64_t sum = 0;
  for (const ImportUploadGroup* group : uploads)
    if (group != nullptr && group->total > group->base) sum += group->total - group->base;
  pendingBytes = sum;
  return sum;
}

// Only builds the text from the current state; sending is left to the callers.
AnsiStr CommonImport::ProgressJson() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  AnsiStr json;
  CXCommon::JsonObjectBegin(json, true, nullptr, "CB");
  result.WriteImportJson(json);
  CXCommon::JsonObjectBegin(json, false, "impProgress", "Prg");
  TransferProgress::WriteJson(json, progress);
  CXCommon::JsonObjectEnd(json);
  CXCommon::AddJsonMember(json, "id", answerId);
  CXCommon::JsonObjectEnd(json);
  return json;
}

// Returns false only when the session has failed, after answering and ending it; the caller should
// then stop. True does not mean that a report went out, as it may have been held back.
bool CommonImport::UpdateProgress(ImportSourceItem* item, bool forced) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // 1
  if (HasFailed()) {
    AnswerAndEnd();
    return false;
  }
  if (item == nullptr) return true;
  // 2
  if (item->metadata.IsValid() && item->parent != nullptr) item = item->parent;
  // 3
  bool send = false;
  // Only a forced call takes new totals. Later calls measure against them while the lists shrink,
  // which is how the numbers below move on.
  if (forced) {
    progress.uploadCount = static_cast<int32_t>(uploads.size());
    progress.fileCount = CountPendingFiles();
    progress.fullSize = SumPendingBytes();
    send = true;
  } else if (item->bytesSent == item->size) {
    // The item's last bytes are reported even within the 100 ms, or its completion might not be
    // shown. Neither this case nor the forced one touches lastProgress.
    send = true;
  } else {
    const uint64_t now = NowMilliseconds();
    if (now - item->lastProgress >= 100) {
      send = true;
      item->lastProgress = now;
    }
  }
  // 4
  const int32_t left = static_cast<int32_t>(uploads.size());
  // With 5 uploads at the last forced call and 3 left, the third is running: 5 - 3 + 1.
  progress.uploadNumber = progress.uploadCount == 0 ? 0 : progress.uploadCount - left + 1;
  progress.fileNumber = progress.fileCount == 0 ? 0 : progress.fileCount - pendingFiles + 1;
  // 5
  progress.currentFile = item->targetName.GetLen() != 0 ? item->targetName : item->path;
  progress.filePosition = static_cast<uint64_t>(item->bytesSent < 0 ? 0 : item->bytesSent);
  progress.fileSize = item->isCollection ? 0 : static_cast<uint64_t>(item->size < 0 ? 0 : item->size);
  progress.currentSpeed = item->transferRate;
  // 6
  if (uploads.empty() || uploads.front() == nullptr) return true;
  // Maps the running group's bytes onto its stretch of the whole: start 1000, end 1500 and 50 of
  // 200 done give 1125. Floating point keeps the product from overflowing, and an empty group
  // stays at its start.
  const ImportUploadGroup& running = *uploads.front();
  progress.fullPosition =
      running.total == 0 ? running.start
                         : running.start + static_cast<uint64_t>(static_cast<double>(running.end - running.start) *
                                                                 static_cast<double>(running.done) /
                                                                 static_cast<double>(running.total));
  if (!send) return true;
  // A retry can set the bytes back. The position is then raised to show one percent more than
  // lastPercent, which itself stays unchanged.
  const uint64_t percent = progress.GetPercent();
  if (percent < progress.lastPercent)
    progress.fullPosition = PositionForPercent(progress.lastPercent + 1, progress.basePercent, progress.fullSize);
  else
    progress.lastPercent = percent;
  Respond(ProgressJson());
  return true;
}

// The value is the number of bytes sent so far, not an increment. The group's base is added
// because its total contains it.
void CommonImport::ReportUploadBytes(ImportSourceItem* item, int64_t bytes) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (item != nullptr) item->bytesSent = bytes;
  if (!uploads.empty() && uploads.front() != nullptr)
    uploads.front()->done = static_cast<uint64_t>(bytes < 0 ? 0 : bytes) + uploads.front()->base;
  UpdateProgress(item, false);
}

void CommonImport::SetItemStatus(ImportSourceItem* item, bool forced, const AnsiStr& status) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (status != progress.status) {
    progress.status = status;
    // Zero makes the last report look long past, so a new status is not held back by the throttle;
    // an unchanged one gets no such exception.
    if (item != nullptr) item->lastProgress = 0;
  }
  UpdateProgress(item, forced);
}

// Bypasses the throttle and leaves the figures as they are. After a failure the text is stored but
// not sent.
void CommonImport::SetStatusText(const AnsiStr& text) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  progress.status = text;
  if (!HasFailed()) Respond(ProgressJson());
}

}  // namespace CX
