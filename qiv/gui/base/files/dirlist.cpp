// Directory listings: GetContent by handle and by search, and the entry iterators.
#include "qiv/gui/base/files/dirlist.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "plat/error.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/interlocked.h"
#include "qiv/gui/base/diagnostics/osreport_internal.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

struct EntryItem {
  AnsiStr path;
  EntryItem* next = nullptr;
};

struct EntryListBody {
  LONG volatile count = 1;
  EntryItem* head = nullptr;
  EntryItem* tail = nullptr;
  EntryItem* current = nullptr;
  unsigned number = 0;

  ~EntryListBody() {
    for (EntryItem* item = head; item != nullptr;) {
      EntryItem* next = item->next;
      delete item;
      item = next;
    }
  }
  bool Append(const AnsiStr& path) {
    auto* item = new (std::nothrow) EntryItem;
    if (item == nullptr) return false;
    item->path = path;
    (tail != nullptr ? tail->next : head) = item;
    tail = item;
    ++number;
    return true;
  }
};

namespace {

// Large enough for thousands of records, so the host directory is read in few calls.
constexpr DWORD kListBufferSize = 256u << 10;

bool IsDots(const WCHAR* name, size_t length) {
  return (length == 1 && name[0] == u'.') || (length == 2 && name[0] == u'.' && name[1] == u'.');
}

AnsiStr SearchPattern(const AnsiStr& directory, const AnsiStr& pattern) {
  if (!directory.IsValid() || !pattern.IsValid()) return AnsiStr();
  return GetSlashedPath(directory) + pattern;
}

void Release(EntryListBody* body) {
  if (body != nullptr && InterlockedDecrement(&body->count) == 0) delete body;
}

// Sorts the chain from first; changed turns true when an item of a second half went first.
EntryItem* SortItems(EntryItem* first, bool ascending, bool& changed) {
  if (first == nullptr || first->next == nullptr) return first;
  EntryItem* slow = first;
  for (EntryItem* fast = first->next; fast != nullptr && fast->next != nullptr; fast = fast->next->next)
    slow = slow->next;
  EntryItem* second = slow->next;
  slow->next = nullptr;
  EntryItem* a = SortItems(first, ascending, changed);
  EntryItem* b = SortItems(second, ascending, changed);
  EntryItem head;
  EntryItem* tail = &head;
  while (a != nullptr && b != nullptr) {
    const int c = AnsiStr::Compare(a->path.GetStr(), b->path.GetStr(), true);
    if (ascending ? c > 0 : c < 0) {
      changed = true;
      tail->next = b;
      b = b->next;
    } else {
      tail->next = a;
      a = a->next;
    }
    tail = tail->next;
  }
  tail->next = a != nullptr ? a : b;
  EntryItem* sorted = head.next;
  head.next = nullptr;
  return sorted;
}

}  // namespace

// ---- GetContent ----

bool Directory::GetContent(Array<DirectoryEntry::Data>& records) const {
  records.Clear();
  HANDLE handle;
  {
    OsCallScope report(OsCallOpen, path_);
    handle = CreateFileW(MakeExtendedLengthPath(path_), FILE_GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The buffers are kept until the last call, so the strings are built in one pass at the end.
  unsigned char* buffers[4096];
  unsigned bufferCount = 0;
  unsigned recordCount = 0;
  DWORD outcome = ERROR_SUCCESS;
  for (;;) {
    if (bufferCount == sizeof buffers / sizeof buffers[0]) {
      outcome = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    auto* buffer = static_cast<unsigned char*>(malloc(kListBufferSize));
    if (buffer == nullptr) {
      outcome = ERROR_NOT_ENOUGH_MEMORY;
      break;
    }
    if (!GetFileInformationByHandleEx(handle, FileIdBothDirectoryInfo, buffer, kListBufferSize)) {
      outcome = GetLastError();
      free(buffer);
      break;
    }
    buffers[bufferCount++] = buffer;
    for (DWORD offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
      ++recordCount;
      if (info->NextEntryOffset == 0) break;
      offset += info->NextEntryOffset;
    }
  }
  bool ok = false;
  if (outcome == ERROR_NO_MORE_FILES) {
    ok = true;
    outcome = ERROR_SUCCESS;
    if (!records.Clone(recordCount, 0, true) && recordCount > 0) {
      ok = false;
      outcome = ERROR_NOT_ENOUGH_MEMORY;
    }
    for (unsigned b = 0; ok && b < bufferCount; ++b) {
      for (DWORD offset = 0;;) {
        const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffers[b] + offset);
        const size_t length = info->FileNameLength / sizeof(WCHAR);
        if (!IsDots(info->FileName, length)) {
          DirectoryEntry::Data data;
          data.name = AnsiStr(info->FileName, static_cast<unsigned>(length));
          if (info->ShortNameLength > 0)
            data.shortName = AnsiStr(info->ShortName, static_cast<unsigned>(info->ShortNameLength) / 2);
          data.indexNumber = static_cast<uint64_t>(info->FileId.QuadPart);
          data.creationTime = static_cast<uint64_t>(info->CreationTime.QuadPart) * 100;
          data.modificationTime = static_cast<uint64_t>(info->LastWriteTime.QuadPart) * 100;
          data.isHidden = (info->FileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
          data.isDirectory = (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
          data.isFile = (info->FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
          data.size = static_cast<uint64_t>(info->EndOfFile.QuadPart);
          records.Append(data);
        }
        if (info->NextEntryOffset == 0) break;
        offset += info->NextEntryOffset;
      }
    }
  }
  for (unsigned b = 0; b < bufferCount; ++b) free(buffers[b]);
  {
    OsCallScope report(OsCallClose, path_);
    CloseHandle(handle);
  }
  SetLastError(outcome);
  return ok;
}

namespace {

// Calls visit(name, isDirectory) for every entry but "." and ".."; false with the search's error.
template <class Visit>
bool SearchLevel(const AnsiStr& directory, Visit visit) {
  const AnsiStr pattern = SearchPattern(directory, "*");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(MakeExtendedLengthPath(pattern), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    const size_t length = std::char_traits<char16_t>::length(data.cFileName);
    if (IsDots(data.cFileName, length)) continue;
    visit(data, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    SetLastError(error);
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace

bool Directory::GetContent(Store<AnsiStr>& directories, Store<AnsiStr>& files) const {
  return SearchLevel(path_, [&](const WIN32_FIND_DATAW& data, bool directory) {
    (directory ? directories : files).Insert(AnsiStr(data.cFileName));
  });
}

bool Directory::GetContent(Store<AnsiStr>& names, bool directories, bool files) const {
  return SearchLevel(path_, [&](const WIN32_FIND_DATAW& data, bool directory) {
    if (directory ? directories : files) names.Insert(AnsiStr(data.cFileName));
  });
}

bool Directory::GetContent(Store<WideStr>& directories, Store<WideStr>& files, bool shortNames) const {
  return SearchLevel(path_, [&](const WIN32_FIND_DATAW& data, bool directory) {
    const WCHAR* name = shortNames && data.cAlternateFileName[0] != 0 ? data.cAlternateFileName : data.cFileName;
    (directory ? directories : files).Insert(WideStr(name));
  });
}

// ---- Iterators ----

EntryList::EntryList(const EntryList& other) : body_(other.body_) {
  if (body_ != nullptr) InterlockedIncrement(&body_->count);
}

EntryList& EntryList::operator=(const EntryList& other) {
  if (this == &other || body_ == other.body_) return *this;
  if (other.body_ != nullptr) InterlockedIncrement(&other.body_->count);
  Release(body_);
  body_ = other.body_;
  return *this;
}

EntryList::~EntryList() { Release(body_); }

EntryList::operator bool() const { return body_ != nullptr && body_->current != nullptr; }
unsigned EntryList::GetCount() const { return body_ != nullptr ? body_->number : 0; }

bool EntryList::MakeUnshared() {
  if (body_ == nullptr || body_->count == 1) return true;
  auto* copy = new (std::nothrow) EntryListBody;
  if (copy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  for (EntryItem* item = body_->head; item != nullptr; item = item->next) {
    if (!copy->Append(item->path)) {
      delete copy;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
    if (item == body_->current) copy->current = copy->tail;
  }
  Release(body_);
  body_ = copy;
  return true;
}

bool EntryList::ToFirst() {
  if (body_ == nullptr) return false;
  if (!MakeUnshared()) return *this ? true : false;
  body_->current = body_->head;
  return body_->current != nullptr;
}

bool EntryList::ToLast() {
  if (body_ == nullptr) return false;
  if (!MakeUnshared()) return static_cast<bool>(*this);
  body_->current = body_->tail;
  return body_->current != nullptr;
}

bool EntryList::ToNext() {
  if (body_ == nullptr) return false;
  if (!MakeUnshared()) return false;
  body_->current = body_->current != nullptr ? body_->current->next : body_->head;
  return body_->current != nullptr;
}

bool EntryList::ToPrev() {
  if (body_ == nullptr) return false;
  if (!MakeUnshared()) return false;
  EntryItem* current = body_->current;
  if (current == nullptr) {
    body_->current = body_->tail;
  } else if (current == body_->head) {
    body_->current = nullptr;
  } else {
    EntryItem* item = body_->head;
    while (item->next != current) item = item->next;
    body_->current = item;
  }
  return body_->current != nullptr;
}

void EntryList::Reset() {
  if (body_ == nullptr || body_->current == nullptr) return;
  if (MakeUnshared()) body_->current = nullptr;
}

void EntryList::Clear() {
  Release(body_);
  body_ = new (std::nothrow) EntryListBody;
}

bool EntryList::Sort(bool ascending) {
  if (body_ == nullptr || body_->number < 2) return false;
  if (!MakeUnshared()) return false;
  bool changed = false;
  body_->head = SortItems(body_->head, ascending, changed);
  EntryItem* tail = body_->head;
  while (tail != nullptr && tail->next != nullptr) tail = tail->next;
  body_->tail = tail;
  return changed;
}

AnsiStr EntryList::Current() const {
  return body_ != nullptr && body_->current != nullptr ? body_->current->path : AnsiStr();
}

void EntryList::Build(const Directory& directory, const AnsiStr& pattern, bool directories) {
  body_ = new (std::nothrow) EntryListBody;
  if (body_ == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return;
  }
  const AnsiStr searched = SearchPattern(directory.GetName(), pattern);
  // The results' base: the searched path up to its last separator after the root (the pattern may
  // name a subdirectory); the root itself when there is none.
  const char* text = searched.GetStr();
  const unsigned rootLength = static_cast<unsigned>(SkipPathRoot(text) - text);
  unsigned cut = searched.GetLen();
  while (cut > rootLength && text[cut - 1] != '\\' && text[cut - 1] != '/') --cut;
  const AnsiStr base = cut > rootLength ? searched.GetHead(cut - 1) : searched.GetHead(rootLength);
  const AnsiStr prefix = base.IsValid() ? GetSlashedPath(base) : base;
  WIN32_FIND_DATAW data;
  HANDLE find = searched.IsValid() ? FindFirstFileW(MakeExtendedLengthPath(searched), &data)
                                        : INVALID_HANDLE_VALUE;
  if (find == INVALID_HANDLE_VALUE) {
    if (!searched.IsValid()) SetLastError(ERROR_PATH_NOT_FOUND);
    return;
  }
  do {
    const size_t length = std::char_traits<char16_t>::length(data.cFileName);
    if (IsDots(data.cFileName, length)) continue;
    if (((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != directories) continue;
    const AnsiStr path = prefix + AnsiStr(data.cFileName);
    body_->Append(directories ? Directory(path).GetName() : File(path).GetName());
  } while (FindNextFileW(find, &data));
  const DWORD error = GetLastError();
  FindClose(find);
  SetLastError(error == ERROR_NO_MORE_FILES ? static_cast<DWORD>(ERROR_SUCCESS) : error);
}

Directory DirectoryIterator::GetDirectory() const {
  Directory directory;
  directory.path_ = Current();
  return directory;
}

File FileIterator::GetFile() const {
  File file;
  file.path_ = Current();
  return file;
}

}  // namespace QivGuiBase
