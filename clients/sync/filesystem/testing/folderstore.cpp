// Test helper: the file-system store over a real host folder.
#include "clients/sync/filesystem/testing/folderstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace TyvoTest {
namespace {

namespace fs = std::filesystem;

// The distance between the two epochs in seconds, so that Unix times can be counted from 1601.
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;

uint64_t Stamp(const struct statx_timestamp& t) {
  // Seconds are shifted before scaling to nanoseconds. The Unix epoch itself, tv_sec 0 and tv_nsec
  // 0, gives 11644473600000000000, which needs the full unsigned 64-bit range.
  return (static_cast<uint64_t>(t.tv_sec) + kSecondsFrom1601To1970) * 1000000000ull + t.tv_nsec;
}

std::string Join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

std::string Tail(const std::string& path) {
  // A path without a slash is its own tail, and a path that ends in a slash has an empty one.
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a link whose target is gone still counts as present: its name
  // is taken.
  return lstat(path.c_str(), &st) == 0;
}

// A free name in the folder: the name itself, else "stem (2).ext", "stem (3).ext" and so on.
std::string UniqueName(const std::string& folder, const std::string& name) {
  if (!Exists(Join(folder, name))) return name;
  // Only the last dot splits the name, and a leading dot does not count. A taken "a.tar.gz"
  // becomes "a.tar (2).gz", and a taken ".profile" becomes ".profile (2)" with no extension.
  const size_t dot = name.find_last_of('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  // Counting starts at 2 because the plain name stands for the first. The loop has no upper limit
  // and ends at the first gap, so "a (2).txt" is reused once it is free.
  for (int n = 2;; ++n) {
    const std::string candidate = stem + " (" + std::to_string(n) + ")" + ext;
    if (!Exists(Join(folder, candidate))) return candidate;
  }
}

// The local name of an entry: its file-system name, or the server's for an item not yet local.
std::string LocalName(const SEntry& entry) { return entry.fsname.IsValid() ? entry.fsname.GetStr() : entry.wsname.GetStr(); }

// The item `name` of the folder open as `folder` (AT_FDCWD: name is a path).
bool ReadItemAt(int folder, const char* name, SEntry& item) {
  struct statx stx;
  // A symbolic link is described itself, not its target, so a link to a folder is read as a
  // document. On failure errno tells why, and item is left untouched.
  if (statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return false;
  item.fsid = stx.stx_ino;
  // The mask tells whether the file system supplied a birth time. Without that bit stx_btime holds
  // nothing usable, so 0 is stored.
  item.fscreatedat = (stx.stx_mask & STATX_BTIME) != 0 ? Stamp(stx.stx_btime) : 0;
  // The code here only tests fschangedat for equality, which the conversion to a signed number
  // keeps intact.
  item.fschangedat = static_cast<int64_t>(Stamp(stx.stx_mtime));
  // With AT_FDCWD the name is a whole path and only its last part is the item's name. With a
  // folder descriptor it is already the bare name.
  item.fsname = folder == AT_FDCWD ? Tail(name).c_str() : name;
  const bool isFolder = S_ISDIR(stx.stx_mode);
  item.fstype = isFolder ? Tyvo::TYPE_FOLDER : Tyvo::TYPE_DOCUMENT;
  item.fsblobsize = isFolder ? 0 : static_cast<int64_t>(stx.stx_size);
  // Read-only means that the owner's write bit is off. It does not say whether this process could
  // write; ApplyPermissions sets the same bit.
  item.SetReadonlyFS((stx.stx_mode & S_IWUSR) == 0);
  return true;
}

bool ReadItem(const std::string& path, SEntry& item) { return ReadItemAt(AT_FDCWD, path.c_str(), item); }

}  // namespace

bool FolderStore::ReadId(const std::string& path, FsSyncId& id) {
  SEntry item;
  if (!ReadItem(path, item)) return false;
  id = item.GetFsSyncId();
  return true;
}

std::vector<std::string> FolderStore::ReadIdMap(const std::string& folder) {
  std::vector<std::string> lines;
  // A folder without a map file gives a stream that fails at once, so the result is an empty list
  // and not an error.
  std::ifstream in(Join(folder, kIdMapName));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool FolderStore::WritePinning(const std::string& folder, const std::string& state) {
  // Truncating drops the previous state, so the file holds one line, which ListFolder reads back
  // without its newline.
  std::ofstream out(Join(folder, kPinningName), std::ios::trunc);
  out << state << "\n";
  return static_cast<bool>(out);
}

HRESULT FolderStore::HostFailure(int error, const std::string& what) {
  SetLast(Tyvo::RED_RETRYING, what + ": " + strerror(error));
  // Just two errors keep their own meaning; everything else, such as ENOTEMPTY or EXDEV, turns
  // into ERROR_ACCESS_DENIED. The exact cause survives only in the text stored by SetLast.
  return HRESULT_FROM_WIN32(error == ENOENT ? ERROR_FILE_NOT_FOUND : error == EEXIST ? ERROR_FILE_EXISTS
                                                                                     : ERROR_ACCESS_DENIED);
}

bool FolderStore::FindById(uint64_t index, std::string& path) const {
  std::error_code error;
  FsSyncId id;
  // The root is tested on its own because the iterator below yields only what lies under it.
  if (ReadId(root_, id) && id.index == index) {
    path = root_;
    return true;
  }
  // A full walk with one statx per item, so the cost grows with the tree. It compares inodes only,
  // not creation times, does not descend into linked folders, and stops at the first iteration
  // error, which the caller sees as not found.
  for (fs::recursive_directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    if (ReadId(it->path().string(), id) && id.index == index) {
      path = it->path().string();
      return true;
    }
  }
  return false;
}

HRESULT FolderStore::Initialize(const AnsiStr& rootPath, const AnsiStr& recyclePath, const Tyvo::FSInformation& root) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  // The paths are only recorded. The store goes on working with the root and rescue folders given
  // to the constructor.
  Note("Initialize " + std::string(rootPath.GetStr()) + " " + recyclePath.GetStr() + " " + root.name.GetStr());
  return TakeFailure("Initialize");
}

HRESULT FolderStore::GetLastRed(int32_t& red, AnsiStr& text) {
  red = LastRed();
  text = LastText().c_str();
  return S_OK;
}

HRESULT FolderStore::CheckRoot(MonTransaction*, const AnsiStr& rootPath, const AnsiStr&, const Tyvo::FSInformation&,
                               const Tyvo::WSInformation&, uint32_t flagsIn, uint32_t& flagsOut) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("CheckRoot " + std::string(rootPath.GetStr()));
  // The flags are passed through before the failure check, so flagsOut is set on every return.
  flagsOut = flagsIn;
  if (HRESULT failure = TakeFailure("CheckRoot"); failure != S_OK) return failure;
  struct stat st;
  // stat follows links, unlike the item reads, so a link to a folder is accepted as root. Whatever
  // makes the check fail, it is reported as file not found.
  if (stat(rootPath.GetStr(), &st) != 0 || !S_ISDIR(st.st_mode)) return HostFailure(ENOENT, "root folder");
  return S_OK;
}

HRESULT FolderStore::NotifyStates(const Tyvo::IndexList& becameRed, const Tyvo::IndexList& becameBlue,
                                  const Tyvo::IndexList& becameClean) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("NotifyStates " + std::to_string(becameRed.GetCount()) + " " + std::to_string(becameBlue.GetCount()) + " " +
       std::to_string(becameClean.GetCount()));
  return S_OK;
}

HRESULT FolderStore::NoteDropped(const SEntry& entry) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("NoteDropped " + std::string(entry.GetNameLogStr().GetStr()));
  return S_OK;
}

HRESULT FolderStore::ResolveTargetPath(MonTransaction*, AnsiStr& path, const Tyvo::TextList&, const SEntry& entry,
                                       bool& hiddenOrWellKnown, bool& busy) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("ResolveTargetPath " + LocalName(entry));
  hiddenOrWellKnown = busy = false;
  if (HRESULT failure = TakeFailure("ResolveTargetPath"); failure != S_OK) return failure;
  std::string parent = root_;
  // A parent id of 0 means the root. Any other parent is searched by inode, so it is found even if
  // it was renamed or moved below the root.
  if (entry.fsidparent != 0 && !FindById(entry.fsidparent, parent)) return HostFailure(ENOENT, "parent folder");
  const std::string name = LocalName(entry);
  path = Join(parent, name).c_str();
  hiddenOrWellKnown = !name.empty() && name[0] == '.';
  // An entry that already has an inode expects to find itself at this path. If another item has
  // the name, the path is still returned but flagged busy; a free name leaves busy false.
  if (entry.fsid != 0) {
    FsSyncId id;
    if (ReadId(path.GetStr(), id) && id.index != entry.fsid) busy = true;
  }
  return S_OK;
}

HRESULT FolderStore::ResolvePath(MonTransaction*, AnsiStr& path, const Tyvo::TextList& parentNames, SEntry& entry,
                                 bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("ResolvePath " + LocalName(entry));
  missing = false;
  if (HRESULT failure = TakeFailure("ResolvePath"); failure != S_OK) return failure;
  FsSyncId rootId;
  std::string result = root_;
  // The root has no ancestors to join, so it is recognised by its inode. Other paths are built
  // from names alone, in list order: "a", "b" and the entry "c.txt" give root_/a/b/c.txt.
  if (!(ReadId(root_, rootId) && rootId.index == entry.fsid)) {
    for (unsigned i = 0; i < parentNames.GetCount(); ++i) result = Join(result, parentNames[i].GetStr());
    result = Join(result, LocalName(entry));
  }
  path = result.c_str();
  // The path is handed out even when nothing is there; missing carries that result, and the call
  // still succeeds.
  missing = !Exists(result);
  // An existing folder without a pinning state becomes pinned here, whereas ListFolder gives such
  // a folder the unfirm state.
  if (!missing && entry.fstype == Tyvo::TYPE_FOLDER && !entry.HasPinningDefinition()) entry.SetPinned();
  return S_OK;
}

HRESULT FolderStore::FindDocumentById(MonTransaction*, AnsiStr& path, const SEntry& entry, bool& hiddenOrWellKnown,
                                      bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("FindDocumentById " + std::to_string(entry.fsid));
  hiddenOrWellKnown = skip = false;
  if (HRESULT failure = TakeFailure("FindDocumentById"); failure != S_OK) return failure;
  std::string found;
  if (!FindById(entry.fsid, found)) return HostFailure(ENOENT, "document " + std::to_string(entry.fsid));
  path = found.c_str();
  // Hidden follows the Unix habit of a leading dot in the item's own name; dotted parent folders
  // do not count.
  hiddenOrWellKnown = Tail(found)[0] == '.';
  return S_OK;
}

HRESULT FolderStore::FindFolderById(MonTransaction*, AnsiStr& path, const SEntry& entry, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("FindFolderById " + std::to_string(entry.fsid));
  skip = false;
  if (HRESULT failure = TakeFailure("FindFolderById"); failure != S_OK) return failure;
  std::string found;
  if (!FindById(entry.fsid, found)) return HostFailure(ENOENT, "folder " + std::to_string(entry.fsid));
  path = found.c_str();
  return S_OK;
}

HRESULT FolderStore::GetFolderId(const AnsiStr& path, FsSyncId& id) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("GetFolderId " + std::string(path.GetStr()));
  if (HRESULT failure = TakeFailure("GetFolderId"); failure != S_OK) return failure;
  // errno still comes from the failed statx in ReadId, so a path that does not exist is reported
  // as file not found.
  if (!ReadId(path.GetStr(), id)) return HostFailure(errno, path.GetStr());
  return S_OK;
}

HRESULT FolderStore::SetFolderState(MonTransaction*, const AnsiStr& folderPath, SEntry& entry, bool purged,
                                    bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("SetFolderState " + std::string(folderPath.GetStr()) + (purged ? " purged" : " kept"));
  if (HRESULT failure = TakeFailure("SetFolderState"); failure != S_OK) return failure;
  missing = !Exists(folderPath.GetStr());
  // Only the entry in memory changes; the folder's settings file is not written. With purged false
  // the entry keeps the state it had.
  if (!missing && purged) entry.SetPurged();
  return S_OK;
}

HRESULT FolderStore::SetPinState(MonTransaction*, const AnsiStr& folderPath, SEntry& entry, bool pinned,
                                 bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("SetPinState " + std::string(folderPath.GetStr()) + (pinned ? " 1" : " 0"));
  if (HRESULT failure = TakeFailure("SetPinState"); failure != S_OK) return failure;
  missing = !Exists(folderPath.GetStr());
  // The root is recognised by an exact text match with root_, so another spelling of the same path
  // is treated as an ordinary folder.
  if (missing || folderPath.IsEqual(root_.c_str())) return S_OK;  // the root's own folder is left alone
  if (pinned)
    entry.SetPinned();
  else
    entry.SetUnfirm();
  return S_OK;
}

HRESULT FolderStore::BeginCreate(MonTransaction*, const SEntry& folder, unsigned documents, unsigned folders) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("BeginCreate " + LocalName(folder) + " " + std::to_string(documents) + " " + std::to_string(folders));
  return TakeFailure("BeginCreate");
}

HRESULT FolderStore::EndCreate(MonTransaction*, HRESULT result) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("EndCreate " + std::to_string(result));
  return S_OK;
}

// What the folder now holds at path becomes the file-system side of the entry made there.
static void TakeMadeItem(const std::string& path, const SEntry& parent, uint32_t type, SEntry& child) {
  // The blob size and the read-only flag are not taken over, so child keeps the values the caller
  // set.
  SEntry made;
  ReadItem(path, made);
  child.fsid = made.fsid;
  child.fscreatedat = made.fscreatedat;
  child.fschangedat = made.fschangedat;
  child.fsname = made.fsname;
  // The type comes from the caller, who knows what was just made. The parent's inode and creation
  // time are stored together, since the two form its id.
  child.fstype = type;
  child.fsidparent = parent.fsid;
  child.fsixparent = parent.fscreatedat;
}

HRESULT FolderStore::CreateDocument(MonTransaction*, const AnsiStr& folder, const SEntry& parent, SEntry& child,
                                    bool& cancel, HRESULT& subResult) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("CreateDocument " + std::string(folder.GetStr()) + " " + LocalName(child));
  cancel = false;
  // Two results leave this method: a scripted failure is the return value, while a host failure
  // goes to subResult and the call itself returns S_OK. A caller has to look at both.
  subResult = S_OK;
  if (HRESULT failure = TakeFailure("CreateDocument"); failure != S_OK) return failure;
  const std::string path = Join(folder.GetStr(), LocalName(child));
  // O_EXCL makes an existing item of that name fail with EEXIST instead of being opened, so
  // nothing is overwritten and no other name is tried.
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
  if (fd < 0) {
    subResult = HostFailure(errno, path);
    return S_OK;
  }
  // Only an empty file is needed here, as InstallContent brings the content.
  close(fd);
  TakeMadeItem(path, parent, Tyvo::TYPE_DOCUMENT, child);
  return S_OK;
}

HRESULT FolderStore::CreateFolder(MonTransaction*, const AnsiStr& folder, const SEntry& parent, SEntry& child,
                                  bool& cancel, HRESULT& subResult) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("CreateFolder " + std::string(folder.GetStr()) + " " + LocalName(child));
  cancel = false;
  subResult = S_OK;
  if (HRESULT failure = TakeFailure("CreateFolder"); failure != S_OK) return failure;
  const std::string path = Join(folder.GetStr(), LocalName(child));
  // mkdir also fails with EEXIST when a document has the name. As in CreateDocument, the failure
  // goes to subResult.
  if (mkdir(path.c_str(), 0755) != 0) {
    subResult = HostFailure(errno, path);
    return S_OK;
  }
  TakeMadeItem(path, parent, Tyvo::TYPE_FOLDER, child);
  return S_OK;
}

HRESULT FolderStore::Rescue(const std::string& path, bool& missing) {
  // missing is only ever set to true here, so callers must clear it first.
  if (!Exists(path)) {
    missing = true;
    return S_OK;
  }
  std::error_code error;
  // The error is not looked at: if the folder could not be made, the rename below fails and
  // reports it.
  fs::create_directories(rescue_, error);
  // rename would replace an earlier rescued item of the same name, so a free name is chosen: a
  // second "a.txt" is kept as "a (2).txt". A folder moves with all its content.
  const std::string target = Join(rescue_, UniqueName(rescue_, Tail(path)));
  if (rename(path.c_str(), target.c_str()) != 0) return HostFailure(errno, path);
  notes_.push_back("rescued " + Tail(path) + " as " + Tail(target));
  return S_OK;
}

HRESULT FolderStore::Remove(const AnsiStr& folderPath, const SEntry& entry, bool folder, bool& missing, bool& dirty,
                            bool rescue, const char* operation) {
  // Shared by RemoveDocument and RemoveFolder, which take the lock and record the call first;
  // operation is the name under which a failure is scripted.
  missing = dirty = false;
  if (HRESULT failure = TakeFailure(operation); failure != S_OK) return failure;
  const std::string path = Join(folderPath.GetStr(), LocalName(entry));
  SEntry now;
  // The name alone is not enough. If another item now has it, the inode differs, the entry counts
  // as missing and the newcomer is left alone.
  if (!ReadItem(path, now) || now.fsid != entry.fsid) {
    missing = true;
    return S_OK;
  }
  if (folder) {
    // What is still inside was not removed before: local changes the engine has not seen.
    std::error_code error;
    // is_empty returns false on an error, so a folder that cannot be read counts as dirty and is
    // not removed.
    dirty = !fs::is_empty(path, error);
  } else {
    // A document is dirty when its modification time or size differs from what the entry recorded,
    // that is, when it was changed since the engine last saw it.
    dirty = now.fschangedat != entry.fschangedat || now.fsblobsize != entry.fsblobsize;
  }
  if (dirty) {
    notes_.push_back(folder ? "| FS |           |dirty-folder-on-remove| race condition seen"
                            : "| FS | persisted |" + path + "|dirty-document-on-remove| race condition seen");
    // A dirty item is never deleted: it goes to the rescue folder if asked, else it stays in
    // place. dirty remains true in both cases, with S_OK unless the rescue fails.
    return rescue ? Rescue(path, missing) : S_OK;
  }
  // rmdir takes only an empty folder, so something added after the check above makes the call fail
  // rather than vanish with the folder.
  if ((folder ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) return HostFailure(errno, path);
  return S_OK;
}

HRESULT FolderStore::RemoveDocument(MonTransaction*, const AnsiStr& folderPath, uint64_t, const SEntry& entry,
                                    bool& missing, bool& dirty, bool rescue) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("RemoveDocument " + std::string(folderPath.GetStr()) + " " + LocalName(entry) + (rescue ? " rescue" : ""));
  return Remove(folderPath, entry, false, missing, dirty, rescue, "RemoveDocument");
}

HRESULT FolderStore::RemoveFolder(MonTransaction*, const AnsiStr& folderPath, uint64_t, const SEntry& entry,
                                  bool& missing, bool& dirty, bool rescue) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("RemoveFolder " + std::string(folderPath.GetStr()) + " " + LocalName(entry) + (rescue ? " rescue" : ""));
  return Remove(folderPath, entry, true, missing, dirty, rescue, "RemoveFolder");
}

HRESULT FolderStore::RescueDocument(MonTransaction*, const AnsiStr& folderPath, uint64_t, const SEntry& entry,
                                    bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("RescueDocument " + std::string(folderPath.GetStr()) + " " + LocalName(entry));
  missing = false;
  if (HRESULT failure = TakeFailure("RescueDocument"); failure != S_OK) return failure;
  // Rescue goes by name alone; unlike Remove it does not compare the inode, so whatever has the
  // name now is moved.
  return Rescue(Join(folderPath.GetStr(), LocalName(entry)), missing);
}

HRESULT FolderStore::RescueFolder(MonTransaction*, const AnsiStr& folderPath, uint64_t, const SEntry& entry,
                                  bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("RescueFolder " + std::string(folderPath.GetStr()) + " " + LocalName(entry));
  missing = false;
  if (HRESULT failure = TakeFailure("RescueFolder"); failure != S_OK) return failure;
  return Rescue(Join(folderPath.GetStr(), LocalName(entry)), missing);
}

HRESULT FolderStore::Move(const AnsiStr& sourcePath, SEntry& entry, const AnsiStr& targetPath, bool folder,
                          bool& missing, bool& refused, const char* operation) {
  missing = refused = false;
  if (HRESULT failure = TakeFailure(operation); failure != S_OK) return failure;
  const std::string source = Join(sourcePath.GetStr(), LocalName(entry));
  // missing covers both ends: it does not tell the caller whether the item or the target folder is
  // gone.
  if (!Exists(source) || !Exists(targetPath.GetStr())) {
    missing = true;
    return S_OK;
  }
  if (folder) {
    std::error_code error;
    // Links and ".." are resolved first so that two spellings of a folder compare equal. The
    // closing slash makes the prefix test respect whole names: moving /r/a into /r/a/b is refused,
    // since "/r/a/b/" starts with "/r/a/", but /r/ab is allowed.
    const std::string from = fs::weakly_canonical(source, error).string() + "/";
    const std::string to = fs::weakly_canonical(std::string(targetPath.GetStr()), error).string() + "/";
    if (to.rfind(from, 0) == 0) {
      refused = true;
      return S_OK;
    }
  }
  // An item already in the target is not replaced; the moved one takes a numbered name instead.
  const std::string name = UniqueName(targetPath.GetStr(), LocalName(entry));
  const std::string target = Join(targetPath.GetStr(), name);
  if (rename(source.c_str(), target.c_str()) != 0) return HostFailure(errno, source);
  // The name may have changed on the way, so the entry must learn it for later lookups by
  // LocalName. The entry's parent ids are not changed here.
  entry.fsname = name.c_str();
  return S_OK;
}

HRESULT FolderStore::MoveDocument(MonTransaction*, const AnsiStr& sourcePath, const FsSyncId&, SEntry& entry,
                                  const AnsiStr& targetPath, const FsSyncId&, bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("MoveDocument " + LocalName(entry) + " " + targetPath.GetStr());
  // A document cannot contain its target, so Move never sets this for one and the value is
  // dropped.
  bool refused = false;
  return Move(sourcePath, entry, targetPath, false, missing, refused, "MoveDocument");
}

HRESULT FolderStore::MoveFolder(MonTransaction*, const AnsiStr& sourcePath, const FsSyncId&, SEntry& entry,
                                const AnsiStr& targetPath, const FsSyncId&, bool& missing, bool& refused) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("MoveFolder " + LocalName(entry) + " " + targetPath.GetStr());
  return Move(sourcePath, entry, targetPath, true, missing, refused, "MoveFolder");
}

HRESULT FolderStore::MapMovedItem(MonTransaction*, const AnsiStr& folderPath, const SEntry&, const SEntry& moved,
                                  bool remove, bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("MapMovedItem " + std::string(folderPath.GetStr()) + " " + LocalName(moved) + (remove ? " 1" : " 0"));
  missing = false;
  if (HRESULT failure = TakeFailure("MapMovedItem"); failure != S_OK) {
    notes_.push_back("| FS |cannot map " + LocalName(moved));
    return failure;
  }
  if (!Exists(folderPath.GetStr())) {
    missing = true;
    return S_OK;
  }
  const std::string line = std::to_string(moved.fsid) + "|" + moved.wsid.GetStr() + "|" + LocalName(moved);
  // The map is read before the stream below truncates it. opLock_ is held throughout, so no other
  // call of this store can change the map in between.
  std::vector<std::string> lines = ReadIdMap(folderPath.GetStr());
  // The line is dropped in both cases, so adding it twice leaves a single copy. Only an identical
  // line matches: one with the same inode but another name stays.
  lines.erase(std::remove(lines.begin(), lines.end(), line), lines.end());
  if (!remove) lines.push_back(line);
  std::ofstream out(Join(folderPath.GetStr(), kIdMapName), std::ios::trunc);
  for (const std::string& kept : lines) out << kept << "\n";
  if (!out) return HostFailure(EACCES, "id map");
  return S_OK;
}

HRESULT FolderStore::ApplyIdMap(MonTransaction*, const AnsiStr& folderPath, const SEntry&, const EntryList&,
                                bool& missing) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("ApplyIdMap " + std::string(folderPath.GetStr()));
  missing = false;
  if (HRESULT failure = TakeFailure("ApplyIdMap"); failure != S_OK) return failure;
  const std::string folder = folderPath.GetStr();
  if (!Exists(folder)) {
    missing = true;
    return S_OK;
  }
  // This only compares and writes notes: neither the folder nor its map is changed. A mapped name
  // that is not on disk is noted as vanished, and a name on disk that is not mapped as appeared.
  std::vector<std::string> mapped;
  for (const std::string& line : ReadIdMap(folder)) {
    // The name starts after the second bar and may contain bars itself: "42|w7|a|b.txt" has them
    // at 2 and 5, so the name is "a|b.txt". With fewer than two bars npos + 1 wraps to 0 and the
    // whole line is taken.
    const std::string name = line.substr(line.find('|', line.find('|') + 1) + 1);
    mapped.push_back(name);
    if (!Exists(Join(folder, name))) notes_.push_back("| FS |   vanished|" + name + "|");
  }
  std::vector<std::string> present;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name != kIdMapName) present.push_back(name);
  }
  // Directory order is not defined, so sorting gives the notes a repeatable order.
  std::sort(present.begin(), present.end());
  for (const std::string& name : present) {
    if (std::find(mapped.begin(), mapped.end(), name) == mapped.end()) notes_.push_back("| FS |   appeared|" + name + "|");
  }
  return S_OK;
}

HRESULT FolderStore::ListFolder(MonTransaction*, const AnsiStr& folderPath, SEntry& folder, EntryList& children,
                                bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("ListFolder " + std::string(folderPath.GetStr()));
  skip = false;
  if (HRESULT failure = TakeFailure("ListFolder"); failure != S_OK) return failure;
  const std::string path = folderPath.GetStr();
  SEntry self;
  // A folder that is gone, is no longer a folder or has another inode than expected is skipped
  // with S_OK. An entry with fsid 0 accepts whatever folder is there.
  if (!ReadItem(path, self) || self.fstype != Tyvo::TYPE_FOLDER || (folder.fsid != 0 && self.fsid != folder.fsid)) {
    skip = true;
    return S_OK;
  }
  folder.fschangedat = self.fschangedat;
  folder.fsname = self.fsname;
  // The id is filled in only for an entry that had none; a known one has just been matched by
  // inode.
  if (folder.fsid == 0) {
    folder.fsid = self.fsid;
    folder.fscreatedat = self.fscreatedat;
  }
  std::string pinning;
  {
    std::ifstream in(Join(path, kPinningName));
    // Without a settings file the string stays empty. An entry that already has a pinning state
    // then keeps it, and one without becomes unfirm.
    std::getline(in, pinning);
  }
  if (pinning == "pinned")
    folder.SetPinned();
  else if (pinning == "purged")
    folder.SetPurged();
  else if (pinning == "unfirm" || !folder.HasPinningDefinition())
    folder.SetUnfirm();
  // The folder's entries as the directory stream gives them, each item's attributes asked relative
  // to the folder's descriptor: no path per item.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // On success the stream owns the descriptor and closedir closes it. If fdopendir fails,
  // ownership stays here and the descriptor must be closed by hand.
  DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    if (fd >= 0) close(fd);
    return S_OK;  // gone, or unreadable, since its own attributes were read: nothing to list
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    // Names are copied at once because the next readdir may overwrite the entry. The store's own
    // two files are left out so that the engine does not take them for items.
    if (strcmp(name, kIdMapName) != 0 && strcmp(name, kPinningName) != 0) names.emplace_back(name);
  }
  // readdir promises no order; sorting makes children come out the same way on each run.
  std::sort(names.begin(), names.end());
  HRESULT result = S_OK;
  for (const std::string& name : names) {
    SEntry item;
    if (!ReadItemAt(dirfd(dir), name.c_str(), item)) continue;  // gone since the listing
    item.fsidparent = folder.fsid;
    item.fsixparent = folder.fscreatedat;
    // Items are appended to what children already holds. When Add fails, the loop is left instead
    // of returning, so that the stream is still closed, and the items added so far remain.
    if (!children.Add(item)) {
      result = E_OUTOFMEMORY;
      break;
    }
  }
  closedir(dir);
  return result;
}

HRESULT FolderStore::PrepareRename(MonTransaction*, const SEntry& folder, SEntry& child, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("PrepareRename " + LocalName(child));
  skip = false;
  if (HRESULT failure = TakeFailure("PrepareRename"); failure != S_OK) return failure;
  // The item keeps its local name; a parent or item that is gone leaves nothing to rename.
  std::string parent;
  if (!FindById(folder.fsid, parent) || !Exists(Join(parent, child.fsname.GetStr()))) {
    skip = true;
    // S_FALSE is a success code, so a plain test for failure does not catch it; skip says the same
    // to the caller.
    return S_FALSE;
  }
  return S_OK;
}

HRESULT FolderStore::PrepareUpload(MonTransaction*, const SEntry&, const SEntry& entry, const FsSyncId&, bool,
                                   AnsiStr& file, AnsiStr& fileText, AnsiStr& secondFile, AnsiStr& secondText,
                                   bool& temporary, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("PrepareUpload " + LocalName(entry));
  temporary = skip = false;
  fileText.Clear();
  secondFile.Clear();
  secondText.Clear();
  if (HRESULT failure = TakeFailure("PrepareUpload"); failure != S_OK) return failure;
  std::string path;
  if (!FindById(entry.fsid, path)) return HostFailure(ENOENT, "document " + std::to_string(entry.fsid));
  // The document is offered at its own path, not as a copy. That is why temporary stays false, and
  // the caller must not delete the file after use.
  file = path.c_str();
  return S_OK;
}

HRESULT FolderStore::RenameLocal(MonTransaction*, const SEntry& folder, SEntry& child, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("RenameLocal " + LocalName(child) + " " + child.wsname.GetStr());
  skip = false;
  if (HRESULT failure = TakeFailure("RenameLocal"); failure != S_OK) return failure;
  std::string parent;
  if (!FindById(folder.fsid, parent)) return HostFailure(ENOENT, "folder");
  const std::string from = Join(parent, child.fsname.GetStr());
  const std::string to = Join(parent, child.wsname.GetStr());
  // rename would silently replace a file of the new name, so a taken name is refused with
  // ERROR_FILE_EXISTS before anything is touched.
  if (Exists(to)) return HostFailure(EEXIST, to);
  if (rename(from.c_str(), to.c_str()) != 0) return HostFailure(errno, from);
  child.fsname = child.wsname;
  return S_OK;
}

HRESULT FolderStore::InstallContent(MonTransaction*, AnsiStr& text, const AnsiStr& sourceFile, const SEntry& folder,
                                    SEntry& entry, bool& skip, bool& modifiedLocally) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("InstallContent " + LocalName(entry));
  skip = modifiedLocally = false;
  text.Clear();
  if (HRESULT failure = TakeFailure("InstallContent"); failure != S_OK) return failure;
  std::string parent;
  if (!FindById(folder.fsid, parent)) return HostFailure(ENOENT, "folder");
  const std::string target = Join(parent, LocalName(entry));
  SEntry now;
  // A target that differs in time or size from the entry holds local edits, so it is kept and
  // reported with S_OK. An entry with fsid 0 has no recorded state to compare, so the check does
  // not apply to it.
  if (ReadItem(target, now) && entry.fsid != 0 &&
      (now.fschangedat != entry.fschangedat || now.fsblobsize != entry.fsblobsize)) {
    modifiedLocally = true;
    return S_OK;
  }
  const std::string source = sourceFile.GetStr();
  // The added slash keeps a sibling out: with the root "/r", the source "/r2/x" does not count as
  // lying below it.
  if (source.rfind(root_ + "/", 0) == 0) {
    // Content of another place of the root is copied: a new file takes the target's name.
    const std::string copy = target + ".copy";
    std::error_code error;
    // The copy is made beside the target and then renamed, so the target changes in one step and
    // is never seen half written. A copy left over from an earlier attempt is overwritten.
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing, error);
    if (error) return HostFailure(error.value(), source);
    if (rename(copy.c_str(), target.c_str()) != 0) return HostFailure(errno, copy);
  } else if (rename(source.c_str(), target.c_str()) != 0) {
    return HostFailure(errno, source);
  }
  // The installed file brings its own inode and times, so the entry must take them over. With the
  // old values the next install would see a local change, and a removal would find another item.
  ReadItem(target, now);
  entry.fsid = now.fsid;
  entry.fscreatedat = now.fscreatedat;
  entry.fschangedat = now.fschangedat;
  entry.fsblobsize = now.fsblobsize;
  entry.fsname = now.fsname;
  return S_OK;
}

HRESULT FolderStore::ApplyPermissions(MonTransaction*, const SEntry& folder, SEntry& child, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("ApplyPermissions " + LocalName(child));
  skip = false;
  if (HRESULT failure = TakeFailure("ApplyPermissions"); failure != S_OK) return failure;
  std::string parent;
  if (!FindById(folder.fsid, parent)) return HostFailure(ENOENT, "folder");
  const std::string path = Join(parent, LocalName(child));
  // Only the write bit of the owner differs between the two modes. It is the bit ReadItemAt reads,
  // so a later listing agrees with the flag set below.
  if (chmod(path.c_str(), child.IsReadonlyWS() ? 0444 : 0644) != 0) return HostFailure(errno, path);
  child.SetReadonlyFS(child.IsReadonlyWS());
  return S_OK;
}

HRESULT FolderStore::ApplyMetadata(MonTransaction*, const SEntry&, SEntry& child, bool& skip) {
  std::lock_guard<std::recursive_mutex> hold(opLock_);
  Note("ApplyMetadata " + LocalName(child));
  skip = false;
  // Nothing is applied to the disk; the call is recorded and can be made to fail.
  return TakeFailure("ApplyMetadata");
}

}  // namespace TyvoTest
