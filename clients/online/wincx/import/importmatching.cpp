// The matching of an import's items with the server, the size limits, the user's overwrite answers
// and the item tree's small operations: see importmatching.h and contextmembers.h.
#include "clients/online/wincx/import/importmatching.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "clients/base/documents/objectref.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/import/requestpeers.h"
#include "clients/online/wincx/import/sourcetree.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/localedate.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// Holds a node of the XML library and releases it.
class MatchNode {
 public:
  MatchNode() = default;
  explicit MatchNode(QivOssXml::CXmlNode* node) : node_(node) {}
  MatchNode(const MatchNode&) = delete;
  MatchNode& operator=(const MatchNode&) = delete;
  // The reference moves with the pointer: the source is emptied, so its destructor releases
  // nothing and Release runs once for each node held.
  MatchNode(MatchNode&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
  MatchNode& operator=(MatchNode&& other) noexcept {
    if (this != &other) {
      // The node held so far is released before the new one is taken over. MatchChild relies on
      // this to let go of each sibling it steps past.
      if (node_ != nullptr) node_->Release();
      node_ = other.node_;
      other.node_ = nullptr;
    }
    return *this;
  }
  ~MatchNode() {
    if (node_ != nullptr) node_->Release();
  }
  QivOssXml::CXmlNode* Get() const { return node_; }

 private:
  QivOssXml::CXmlNode* node_ = nullptr;
};

// The first child element of the local name, in any namespace.
MatchNode MatchChild(QivOssXml::CXmlNode* parent, const char* localName) {
  // A null parent gives an empty holder, so lookups can be chained: when "propstat" is missing,
  // "prop" and everything below it come out empty without a check at each step.
  if (parent == nullptr) return MatchNode();
  QivOssXml::CXmlNode* first = nullptr;
  // Compared with S_OK and not through SUCCEEDED, so a success code such as S_FALSE also counts as
  // "no child".
  if (parent->GetFirstChild(&first) != S_OK) return MatchNode();
  MatchNode node(first);
  while (node.Get() != nullptr) {
    if (node.Get()->GetKind() == QivOssXml::XmlNodeElement) {
      AnsiStr name;
      if (SUCCEEDED(node.Get()->GetLocalName(name)) && name == localName) return node;
    }
    QivOssXml::CXmlNode* next = nullptr;
    // Any result but S_OK clears the pointer, which ends the loop at the next test.
    if (node.Get()->GetNextSibling(&next) != S_OK) next = nullptr;
    // The next sibling is fetched before this assignment releases the current node; the other way
    // round the call would go to a released node.
    node = MatchNode(next);
  }
  return MatchNode();
}

// A missing node, a failed read and an empty element all give the empty text; callers can't tell
// them apart. A holder passed in as a temporary lives until the full expression ends, so its node
// is still held while the text is read.
AnsiStr MatchText(QivOssXml::CXmlNode* node) {
  AnsiStr text;
  if (node == nullptr || FAILED(node->GetText(text))) return AnsiStr();
  return text;
}

// Date and time joined with one blank. A moment outside the valid ranges gives an empty text, so a
// zeroed or half-filled value is not formatted.
AnsiStr MatchDateText(const datetime& moment) {
  if (!QivGuiBase::IsValidDate(moment.day, moment.month, moment.year) ||
      !QivGuiBase::IsValidTime(moment.hour, moment.minute, moment.second))
    return AnsiStr();
  char date[QivGuiBase::kDate2StrBufferSize] = {};
  char time[64] = {};
  QivGuiBase::Date2Str(date, moment.day, moment.month, moment.year);
  QivGuiBase::Time2Str(time, moment.hour, moment.minute, moment.second);
  return AnsiStr(date) + " " + AnsiStr(time);
}

// The path without its final "/" (one of them).
AnsiStr MatchWithoutSlash(const AnsiStr& path) {
  // Only one slash goes: "Docs/" becomes "Docs", "Docs//" becomes "Docs/". The length is tested
  // first because the index would wrap for an empty path.
  return path.GetLen() != 0 && path.GetStr()[path.GetLen() - 1] == '/' ? path.GetHead(path.GetLen() - 1) : path;
}

// The lengths are compared first, as the comparison runs over the length of a only and would
// otherwise take "Docs" and "Docs2" for equal.
bool MatchSame(const AnsiStr& a, const AnsiStr& b, bool ignoreCase) {
  return a.GetLen() == b.GetLen() && AnsiStr::NCompare(a.GetStr(), b.GetStr(), a.GetLen(), ignoreCase) == 0;
}

// The key under which a depth-1 answer's records meet the children: the path in lower case, a
// collection's without its final "/".
std::string MatchKey(const AnsiStr& path, bool collection) {
  // The leading letter keeps a folder and a file of the same path apart: the collection "Docs/A/"
  // becomes "ddocs/a", the file "Docs/A" becomes "fdocs/a". Both sides of the lookup must build
  // their key here, or they no longer meet.
  const AnsiStr used = collection ? MatchWithoutSlash(path) : path;
  std::string key(used.GetStr(), used.GetLen());
  // The cast to unsigned char is needed: tolower is undefined for the negative values that bytes
  // above 127 have where char is signed.
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key.insert(key.begin(), collection ? 'd' : 'f');
  return key;
}

// Carries an earlier "for all" answer of ResolveConflict over to a child matched later. The first
// flag set wins in the order new, old, both; with none set the child stays as it is.
void MatchApplyAllAnswers(const CommonImport& session, ImportSourceItem& child) {
  if (session.keepAllNew) {
    child.decided = true;
  } else if (session.keepAllOld) {
    child.decided = true;
    child.include = false;
  } else if (session.keepAllBoth) {
    child.decided = true;
    child.makeUniqueName = true;
    child.include = false;
  }
}

// The folder's answer 1: merged, its content looked at.
void MatchMergeFolder(CommonImport& session, Monitoring::MonTransaction* transaction, ImportSourceItem& folder) {
  folder.decided = true;
  // Scanned as a folder the server already has: its files stay undecided and its subfolders are
  // added without content. The depth-1 request needs these children in place, since
  // EvaluateImportMatches compares its answer with them. The merge thus goes down one level per
  // answer.
  session.ScanDirectory(transaction, &folder, false);
  if (!session.HasFailed()) ImportMatchFile(transaction, &session, &folder, 1);
}

}  // namespace

// ---- Records ------------------------------------------------------------------------------------

AnsiStr CutImportHref(const AnsiStr& href) {
  // Cuts an href down to the path below the import target. The markers are tried in order: "]",
  // its escaped form, then the first "/" after "webdav". An href without a marker is returned
  // whole.
  const unsigned length = href.GetLen();
  unsigned cut = length;
  const unsigned bracket = href.Find(']');
  if (bracket < length) {
    // Skips the bracket and the character after it: "x]/Docs/a.txt" has the bracket at 1, so the
    // cut is at 3 and "Docs/a.txt" remains.
    cut = bracket + 2;
  } else {
    const unsigned escaped = href.Find("%5D", 0, true);
    if (escaped < length) {
      // The three characters of the escape and the one after it.
      cut = escaped + 4;
    } else {
      const unsigned webdav = href.Find("webdav");
      if (webdav < length) {
        // The search starts behind the six letters of "webdav": in "/webdav/Docs/a.txt" the word
        // is at 1, the slash at 7, the cut at 8, which leaves "Docs/a.txt".
        const unsigned slash = href.Find('/', webdav + 6);
        if (slash < length) cut = slash + 1;
      }
    }
  }
  // With nothing left behind the marker the whole href is returned, not an empty text.
  return cut < length ? href.GetTail(cut) : href;
}

ImportMatch ReadImportMatch(QivOssXml::CXmlNode& response, const AnsiStr& urlArgs) {
  ImportMatch match;
  // 1
  const MatchNode propstat = MatchChild(&response, "propstat");
  // Only the first "propstat" is looked at, and its status must be exactly this text. Otherwise
  // the record stays empty; without an href it is skipped by EvaluateImportMatches and refused by
  // Matches.
  if (MatchText(MatchChild(propstat.Get(), "status").Get()) != "HTTP/1.1 200 OK") return match;
  const MatchNode prop = MatchChild(propstat.Get(), "prop");
  // 2
  match.isCollection = MatchText(MatchChild(prop.Get(), "iscollection").Get()) == "1";
  // 3
  AnsiStr href = MatchText(MatchChild(&response, "href").Get());
  // The session's URL arguments are no part of an item's relative path; left in, they would keep
  // the two from being equal.
  if (urlArgs.GetLen() != 0) href.Replace(urlArgs, AnsiStr());
  // 4
  match.name = match.isCollection ? href : MatchText(MatchChild(prop.Get(), "displayname").Get());
  // 5
  datetime created{};
  // The two dates come in different formats, ISO 8601 here and RFC 1123 below. Each is turned into
  // local time, and a text that can't be read leaves its field empty.
  if (QivGuiBase::ISOStr2LocalDateTime(MatchText(MatchChild(prop.Get(), "creationdate").Get()).GetStr(), created) == 0)
    match.createdAt = MatchDateText(created);
  datetime modified{};
  if (QivGuiBase::RFC1123Str2LocalDateTime(MatchText(MatchChild(prop.Get(), "getlastmodified").Get()).GetStr(), modified) == 0)
    match.modifiedAt = MatchDateText(modified);
  const AnsiStr length = MatchText(MatchChild(prop.Get(), "getcontentlength").Get());
  uint64_t bytes = 0;
  // Twenty digits is the length of the largest 64-bit value, 18446744073709551615; longer texts
  // are refused at once.
  bool digits = length.GetLen() != 0 && length.GetLen() <= 20;
  for (unsigned i = 0; digits && i < length.GetLen(); ++i) {
    const char c = length.GetStr()[i];
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551616 the first 19 digits give
    // 1844674407370955161; with the last digit 6 the bound is 1844674407370955160, so the number
    // is refused. With a final 5 the bound is 1844674407370955161 and it passes.
    if (c < '0' || c > '9' || bytes > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      digits = false;
      break;
    }
    bytes = bytes * 10 + digit;
  }
  // A missing, malformed or too large length ends as 0, the same as an empty document.
  match.contentLength = digits ? bytes : 0;
  match.address = MatchText(MatchChild(prop.Get(), "QOZSYSTEM_1_1_objaddress").Get());
  // 6
  match.href = CutImportHref(href);
  // A collection's name was filled from the uncut href, so it gets the same cut and ends equal to
  // the record's href.
  if (match.isCollection) match.name = CutImportHref(match.name);
  return match;
}

AnsiStr FormatByteSize(uint64_t bytes) {
  // Returning here guarantees that the loop below runs at least once. The index step - 1 and the
  // division by divisor / 10 depend on that.
  if (bytes < 1000) return QivGuiBase::FmtArgs("%llu B", static_cast<unsigned long long>(bytes));
  static const char kUnits[] = "KMGTPEZY";
  uint64_t divisor = 1;
  unsigned step = 0;
  // Units go in steps of 1000. For 1550000 the divisor reaches 1000000 after two steps, which
  // selects "M". The largest 64-bit value stops after six steps at "E", so the divisor doesn't
  // overflow.
  while (bytes / divisor >= 1000 && step < 8) {
    divisor *= 1000;
    ++step;
  }
  const uint64_t whole = bytes / divisor;
  // The decimal is cut off, not rounded: 1550000 leaves 550000, divided by 100000 gives 5, so 1
  // and 5 are shown. A zero decimal is left out: 2000 gives "2 KB".
  const uint64_t tenth = (bytes % divisor) / (divisor / 10);
  AnsiStr text = QivGuiBase::FmtArgs("%llu", static_cast<unsigned long long>(whole));
  if (tenth != 0) {
    text += AnsiStr(QivGuiBase::Setup::GetComma());
    text += static_cast<char>('0' + tenth);
  }
  text += " ";
  text += kUnits[step - 1];
  text += "B";
  return text;
}

// ---- Meeting the items --------------------------------------------------------------------------

void EvaluateImportMatches(CommonImport& session, ImportSourceItem* item, int depth, uint32_t status,
                           const std::vector<ImportMatch>& records) {
  // Takes in the server's answer to a matching request. Depth 0 concerns a dropped item itself,
  // depth 1 the children of a folder being merged. The lock must be recursive, as ScanDirectory
  // takes it again below.
  std::lock_guard<std::recursive_mutex> hold(session.SessionLock());
  if (session.HasFailed() || item == nullptr) return;
  ImportTransaction transaction(session, nullptr);
  if (depth == 0) {
    if (status == 404) {
      // Of dropped files of one name only the first keeps it; the others go as new objects.
      std::vector<AnsiStr> seen;
      for (ImportSourceItem* root : session.sourceItems) {
        // Folders, and roots whose file no longer exists, take no part in the comparison of names.
        if (!QivGuiBase::File(root->path).ExistsAsFile()) continue;
        const AnsiStr name = root->GetName();
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
          // With "a.txt" dropped from two folders, the first is left untouched and the second is
          // decided here as a new object, so no later step takes it for a replacement of the
          // first.
          root->decided = true;
          root->include = false;
          root->enforceNewObject = true;
        } else {
          seen.push_back(name);
        }
      }
      return;
    }
    // Only a multistatus answer carries records. After any other status the item stays without a
    // match, which DecideUnmatched takes as new.
    if (status != 207) return;
    bool queued = false;
    for (const ImportMatch& record : records) {
      if (!item->Matches(record, true)) continue;
      item->SetMatch(record);
      // Several records may fit the item: the last one stays as its match, but the item enters the
      // queue once, so the user isn't asked twice.
      if (!queued) session.conflicts.push_back(item);
      queued = true;
    }
    return;
  }
  // Depth 1: the folder's children meet the records through their paths; a folder has many.
  std::unordered_map<std::string, std::vector<size_t>> byPath;
  // Indexing the records first spares comparing each child with each record. Records without an
  // href can't match and are left out.
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].href.GetLen() == 0) continue;
    byPath[MatchKey(records[i].href, records[i].isCollection)].push_back(i);
  }
  // A copy, so that the loop does not depend on the folder's list staying unchanged during the
  // calls below.
  const std::vector<ImportSourceItem*> children = item->children;
  std::vector<ImportSourceItem*> unmatchedFolders;
  for (ImportSourceItem* child : children) {
    const auto found = byPath.find(MatchKey(child->relativePath, child->isCollection));
    bool matched = false;
    if (found != byPath.end()) {
      for (size_t index : found->second) {
        const ImportMatch& record = records[index];
        // The key only narrows the search; Matches has the final word.
        if (!child->Matches(record, true)) continue;
        matched = true;
        child->SetMatch(record);
        if (child->isCollection) {
          MatchMergeFolder(session, &transaction.Get(), *child);
          if (session.HasFailed()) return;
        } else {
          session.conflicts.push_back(child);
        }
        MatchApplyAllAnswers(session, *child);
      }
    }
    // A folder unknown to the server is kept for the loop below, which runs once the matched
    // children are done. Its whole tree is then read as new, with no further request per level.
    if (!matched && child->isCollection) unmatchedFolders.push_back(child);
  }
  for (ImportSourceItem* folder : unmatchedFolders) {
    session.ScanDirectory(&transaction.Get(), folder, true);
    if (session.HasFailed()) return;
  }
}

// ---- The session's side -------------------------------------------------------------------------

void CommonImport::ContinueConfirmed(Monitoring::MonTransaction* transaction, const AnsiStr& given,
                                     const AnsiStr& newUrlArgs, const AnsiStr& newKey, bool confirmed,
                                     const AnsiStr& importOptions) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // 1
  if (!CheckImportId(transaction, given)) return;
  // 2
  if (newUrlArgs.GetLen() != 0) urlArgs = newUrlArgs;
  if (newKey.GetLen() != 0) encryptionKey = newKey;
  // 3
  if (!confirmed) {
    AnswerAndEnd();
    return;
  }
  // 4
  if (importOptions.GetLen() != 0) {
    const ParsedOptions options(importOptions);
    // The PDF setting changes only when its option is given, and only the value "true" turns it
    // on. Encryption differs: any non-empty options text without the crypt option switches it off.
    if (options.IsGiven(kOptionGeneratePdf)) {
      generatePdf = true;
      generatePdfValue = options.GetValue(kOptionGeneratePdf, 1) == "true";
    }
    encryption = options.IsGiven(kOptionCrypt);
  }
  // 5
  if (!confirmAfterDrop) {
    // Without confirmation after the drop the server isn't asked about the roots; those without a
    // match count as new.
    DecideUnmatched(transaction);
    return;
  }
  const std::vector<ImportSourceItem*> roots = sourceItems;
  for (ImportSourceItem* item : roots) {
    // Checked before each item because the matching of the previous one may have failed the
    // session.
    if (HasFailed()) return;
    if (IsVcfItem(item->path))
      ImportMatchContact(transaction, this, item);
    else
      ImportMatchFile(transaction, this, item, 0);
  }
}

// Settles the roots once matching is done. Files move before folders with the drop order kept
// within each kind: folder A, b.txt, folder C, d.txt become b.txt, d.txt, A, C. Roots with a match
// stay undecided here and wait for the user's answer.
void CommonImport::DecideUnmatched(Monitoring::MonTransaction* transaction) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // 1
  std::stable_sort(sourceItems.begin(), sourceItems.end(),
                   [](const ImportSourceItem* a, const ImportSourceItem* b) { return !a->isCollection && b->isCollection; });
  // 2
  const std::vector<ImportSourceItem*> roots = sourceItems;
  for (ImportSourceItem* item : roots) {
    if (!item->hasMatch) {
      item->decided = true;
      if (item->isCollection) {
        ScanDirectory(transaction, item, true);
        if (HasFailed()) return;
      }
    }
    // Independent of the match: a new mail and one that replaces a server object are both queued
    // for the split question.
    if (item->AsksMailSplit() && IsMailSplitServer()) {
      QueuePrompt(item);
      ++queuedMails;
    }
  }
  // 3
  ImportPromptNext(transaction);
}

// Reads a local folder into child items. With isNew the server has no such folder: files are
// decided at once and subfolders read recursively. Without it files stay undecided and subfolders
// empty until the depth-1 answer is evaluated. A failure ends the scan, and children added so far
// stay in the tree.
void CommonImport::ScanDirectory(Monitoring::MonTransaction* given, ImportSourceItem* folder, bool isNew) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (HasFailed() || folder == nullptr) return;
  ImportTransaction transaction(*this, given);
  const QivGuiBase::Directory directory(folder->path);
  // 1
  QivGuiBase::FileIterator files(directory);
  for (bool more = files.ToFirst(); more; more = files.ToNext()) {
    const QivGuiBase::File file = files.GetFile();
    if (file.IsHidden()) continue;
    // A refused file has already failed the session with its message, so returning is enough; no
    // item exists yet.
    if (!CheckSizeLimits(&transaction.Get(), file)) return;
    // Owned by this method until AddChild accepts it; the exits before that must delete it.
    auto* item = new ImportSourceItem(this, ownerKey);
    AnsiStr error;
    // Only the new segment is escaped, because the folder's relative path already is: "Docs" and
    // "a.txt" give "Docs/a.txt". The Outlook object goes in by reference, so one created for a
    // mail serves the following files too.
    const HRESULT prepared = item->PrepareImport(transaction.Get(), file.GetName(),
                                                 folder->relativePath + "/" + QivGuiBase::EscapeURL(file.GetTail()), false,
                                                 keptInterface, error);
    if (FAILED(prepared)) {
      delete item;
      Fail(&transaction.Get(), prepared, error);
      return;
    }
    if (isNew) item->decided = true;
    if (!folder->AddChild(item)) {
      delete item;
      continue;
    }
    // Queued only after the tree has taken the item; a refused item is deleted above and would
    // leave a dangling pointer in the queue.
    if (item->AsksMailSplit() && IsMailSplitServer()) {
      QueuePrompt(item);
      ++queuedMails;
    }
    if (IsVcfItem(item->path)) ImportMatchContact(&transaction.Get(), this, item);
    if (HasFailed()) return;
  }
  // 2
  QivGuiBase::DirectoryIterator folders(directory);
  for (bool more = folders.ToFirst(); more; more = folders.ToNext()) {
    const QivGuiBase::Directory sub = folders.GetDirectory();
    if (QivGuiBase::File(sub.GetName()).IsHidden()) continue;
    auto* item = new ImportSourceItem(this, ownerKey);
    item->PrepareCollection(sub.GetName(), folder->relativePath + "/" + QivGuiBase::EscapeURL(sub.GetTail()));
    // Set even when the parent exists on the server: a subfolder raises no question of its own in
    // the scan, and a later match leads to a merge.
    item->decided = true;
    if (!folder->AddChild(item)) {
      delete item;
      continue;
    }
    if (isNew) {
      ScanDirectory(&transaction.Get(), item, true);
      if (HasFailed()) return;
    }
  }
}

// Checks one file against both limits and adds it to the session's running total, so it must be
// called once per file. A limit of 0 or less is off, and files of size 0 or less pass uncounted. A
// refused file fails the session and is not counted; the total stops at the largest value instead
// of wrapping.
bool CommonImport::CheckSizeLimits(Monitoring::MonTransaction* transaction, const QivGuiBase::File& file) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  const long long size = file.GetSize();
  // 1
  if (size <= 0) return true;
  const uint64_t bytes = static_cast<uint64_t>(size);
  // 2
  if (maxSize > 0 && bytes > static_cast<uint64_t>(maxSize)) {
    const AnsiStr text = GetText(91, AnsiStr("For the file \"%1$s\" (%2$s) the allowed size limit of %3$s is exceeded."));
    Fail(transaction, E_FAIL,
         QivGuiBase::FmtArgs(text.GetStr(), {file.GetTail(), FormatByteSize(bytes),
                                             FormatByteSize(static_cast<uint64_t>(maxSize))}));
    return false;
  }
  // 3
  if (maxSizePerImport > 0 && bytes > static_cast<uint64_t>(maxSizePerImport) - countedBytes) {
    // Reached when the file is larger than what is left: with a limit of 100 and 70 counted, 31
    // bytes fail and 30 pass. Comparing with the remainder avoids a sum that could overflow.
    const AnsiStr text = GetText(523, AnsiStr("The import exceeds the configured limit of %1$s."));
    Fail(transaction, E_FAIL,
         QivGuiBase::FmtArgs(text.GetStr(), {FormatByteSize(static_cast<uint64_t>(maxSizePerImport))}));
    return false;
  }
  // 4
  countedBytes = bytes > std::numeric_limits<uint64_t>::max() - countedBytes ? std::numeric_limits<uint64_t>::max()
                                                                              : countedBytes + bytes;
  return true;
}

void CommonImport::ResolveConflict(Monitoring::MonTransaction* transaction, const AnsiStr& given,
                                   const AnsiStr& relative, uint32_t state) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  // An answer with nothing waiting, or for another import, changes no item.
  if (conflicts.empty() || !CheckImportId(transaction, given)) return;
  if (state == 5 || state > 7) {
    Fail(transaction, E_UNEXPECTED, AnsiStr("Invalid answer returned from overwrite prompt"));
    return;
  }
  if (state == 4) {
    AnswerAndEnd();
    return;
  }
  ImportSourceItem* first = conflicts.front();
  // The answer must name the item at the front of the queue; one that arrives late or twice for
  // another path is ignored.
  if (first->relativePath != relative) return;
  // Applies a "for all" answer to the unbroken run of one kind at the front: with file, file,
  // folder, file waiting, only the first two are handled. Each item is popped before its action,
  // because merging a folder can change the queue.
  auto leading = [this](bool folders, auto&& action) {
    while (!conflicts.empty() && conflicts.front()->isCollection == folders && !HasFailed()) {
      ImportSourceItem* item = conflicts.front();
      PopOverwrite();
      action(*item);
    }
  };
  if (first->isCollection) {
    switch (state) {
      case 0:
        first->decided = true;
        first->include = false;
        PopOverwrite();
        break;
      case 1:
        PopOverwrite();
        MatchMergeFolder(*this, transaction, *first);
        // The depth-1 answers continue the import.
        return;
      case 2:
        // Unlike the file answers, this one empties the whole queue, files included.
        while (!conflicts.empty()) {
          conflicts.front()->decided = true;
          conflicts.front()->include = false;
          PopOverwrite();
        }
        break;
      case 3:
        // Remembered in the session beyond the folders waiting now.
        mergeAll = true;
        leading(true, [&](ImportSourceItem& folder) { MatchMergeFolder(*this, transaction, folder); });
        return;
      default:
        // A folder can only be merged or kept: both copies of one is no answer for it.
        return;
    }
  } else {
    switch (state) {
      case 0:
        first->decided = true;
        first->include = false;
        PopOverwrite();
        break;
      case 1:
        first->decided = true;
        PopOverwrite();
        break;
      case 2:
        // Set for files still to come as well: MatchApplyAllAnswers reads the three flags when a
        // later depth-1 answer matches more children.
        keepAllOld = true;
        leading(false, [](ImportSourceItem& file) {
          file.decided = true;
          file.include = false;
        });
        break;
      case 3:
        keepAllNew = true;
        leading(false, [](ImportSourceItem& file) { file.decided = true; });
        break;
      case 6:
        // Keeping both means the file does not replace the server object: it is not included as
        // such and is marked to get a name of its own.
        first->makeUniqueName = true;
        first->decided = true;
        first->include = false;
        PopOverwrite();
        break;
      // Only 7 arrives here; 4, 5 and everything above 7 were dealt with at the top.
      default:
        keepAllBoth = true;
        leading(false, [](ImportSourceItem& file) {
          file.decided = true;
          file.include = false;
          file.makeUniqueName = true;
        });
        break;
    }
  }
  // Reached by the answers that settle items on the spot; the folder merges return earlier, since
  // their next step depends on the server.
  ImportPromptNext(transaction);
}

void CommonImport::ContactMatched(ImportSourceItem* item, const AnsiStr& conflict, bool readOnly, bool enforceNew) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (item == nullptr) return;
  item->contactChecked = true;
  item->conflictObjectAddress = conflict;
  item->conflictReadOnly = readOnly;
  // A contact that already exists on the server is put before the user, so earlier marks that
  // would leave it out or force a new object are taken back first.
  if (conflict.GetLen() != 0) {
    item->include = true;
    item->enforceNewObject = false;
    QueuePrompt(item);
    ++matchedContacts;
  }
  if (enforceNew) item->enforceNewObject = true;
  item->ClearMethodPaths();
}

// ---- What the requests hand on ------------------------------------------------------------------

bool IImportRequestPeers::ReadMatch(CommonImport& session, QivOssXml::CXmlNode& response, ImportMatch& match) {
  match = ReadImportMatch(response, session.urlArgs);
  // Also true for a record left empty by a failed status; EvaluateImportMatches filters those by
  // their missing href.
  return true;
}
void IImportRequestPeers::EvaluateMatches(CommonImport& session, ImportSourceItem* item, int depth, uint32_t status,
                                          std::vector<ImportMatch>& matches) {
  EvaluateImportMatches(session, item, depth, status, matches);
}
void IImportRequestPeers::TakeContactResult(CommonImport& session, ImportSourceItem& item, const AnsiStr& conflict,
                                            bool readOnly, bool enforceNewObject) {
  session.ContactMatched(&item, conflict, readOnly, enforceNewObject);
}
void IImportRequestPeers::MatchingFinished(CommonImport& session) { session.ContinueAfterPreparation(); }
void IImportRequestPeers::PropagateContainer(ImportSourceItem& item, const AnsiStr& base) { item.PropagateContainer(base); }

// ---- The item tree ------------------------------------------------------------------------------

void ImportSourceItem::SetParent(ImportSourceItem* newParent) {
  if (parent != newParent) parent = newParent;
}

void ImportSourceItem::ForgetChildren() {
  // Appended before the clear, so the pointers aren't lost and children let go by an earlier call
  // are kept as well.
  forgotten.insert(forgotten.end(), children.begin(), children.end());
  children.clear();
  hasChildList = false;
}

AnsiStr ImportSourceItem::GetName() const {
  const char* text = path.GetStr();
  unsigned start = 0;
  for (unsigned i = 0; i < path.GetLen(); ++i)
    if (text[i] == '/' || text[i] == '\\') start = i + 1;
  return path.GetTail(start);
}

void ImportSourceItem::AppendMethodArgument(const AnsiStr& text) {
  if (text.GetLen() == 0) return;
  methodPath += "/";
  methodPath += text;
  // An unset second path must stay empty: once it has text, GetMethodPath returns it in place of
  // the first.
  if (secondMethodPath.GetLen() != 0) {
    secondMethodPath += "/";
    secondMethodPath += text;
  }
}

void ImportSourceItem::SetContainer(const AnsiStr& text) {
  container = text;
  // Works in turn with PropagateContainer down the tree; an item whose relative path has a single
  // segment ends the descent.
  if (relativePath.Contains('/')) PropagateContainer(text);
}

void ImportSourceItem::PropagateContainer(const AnsiStr& text) {
  // For "Docs" with the children "Docs/Sub" and "Docs/Sub/a.txt" below it, the paths become empty,
  // "Sub" and "Sub/a.txt". Each call removes another segment, so a second call for the same move
  // would also lose "Sub".
  const unsigned slash = relativePath.Find('/');
  relativePath = slash < relativePath.GetLen() ? relativePath.GetTail(slash + 1) : AnsiStr();
  for (ImportSourceItem* child : children) child->SetContainer(text);
}

bool ImportSourceItem::Matches(const ImportMatch& record, bool ignoreCase) const {
  if (isCollection != record.isCollection || record.href.GetLen() == 0) return false;
  // For folders one final slash on either side is ignored, so "Docs" meets "docs/" when case is
  // ignored. A file must match in full.
  if (isCollection && MatchSame(MatchWithoutSlash(relativePath), MatchWithoutSlash(record.href), ignoreCase)) return true;
  return MatchSame(record.href, relativePath, ignoreCase);
}

void ImportSourceItem::SetMatch(const ImportMatch& record) {
  match = record;
  hasMatch = true;
  SetObjectAddress(record.address);
}

void ImportSourceItem::SetObjectAddress(const AnsiStr& text) {
  // A record without an address keeps the one already known.
  if (text.GetLen() != 0) objectAddress = text;
}

// The count is 0 until the mail has been read, so the question makes sense only after
// PrepareImport, as in ScanDirectory.
bool ImportSourceItem::AsksMailSplit() const { return IsMsgItem(path) && attachmentCount > 0; }

}  // namespace CX
