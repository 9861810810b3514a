// The browser's file transfers into drop folders: see ImportDDFiles in usercontext.h.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "clients/common/logs/cxtrace.h"
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/fileremove.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// Milliseconds from 1601 to 1970.
constexpr int64_t kDropEpochOffsetMs = 11644473600000;

// A missing key and a value of another type both read as empty, so the callers can't tell them
// apart from an empty text.
AnsiStr DropText(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr("");
}
// Plain and boxed integers alike; any other type counts as 0.
int64_t DropNumber(const KVMap& map, const char* key) {
  const Val* value = map.GetPtr(AnsiStr(key));
  if (value == nullptr) return 0;
  return value->GetType() == QivGuiBase::VAL_INT ? value->GetInt() : 0;
}

// {"code": 5000, "detail": {"retmsg": message}, "request": request}.
Val DropFailure(const KVMap& request, const AnsiStr& prefix, HRESULT failure) {
  AnsiStr message = prefix;
  // The prefix is usually the path from the page: "docs" gives "docs: " and the error text, while
  // an empty prefix gives the error text alone.
  if (message.GetLen() != 0) message += ": ";
  message += QivGuiBase::GetErrorMessage(static_cast<DWORD>(failure));
  KVMap detail;
  detail.SetEntry(AnsiStr("retmsg"), Val(message));
  KVMap fail;
  fail.SetEntry(AnsiStr("code"), Val(static_cast<int64_t>(5000)));
  fail.SetEntry(AnsiStr("detail"), Val(detail));
  fail.SetEntry(AnsiStr("request"), Val(request));
  return Val(fail);
}

// "path" inside "basedir", with "." and ".." resolved; empty when the text is no valid path.
AnsiStr DropTarget(const AnsiStr& baseDir, const AnsiStr& path) {
  AnsiStr joined = baseDir;
  // An empty path leaves the base directory itself as the target, which is how the delete call
  // names its folder.
  if (path.GetLen() != 0) {
    joined += "\\";
    joined += path;
  }
  return QivGuiBase::NormalizePath(joined, false);
}

// What lies below the drop base: the part of the resolved target after the base's own path, compared
// whole component by component and with case; empty for the base itself or anything else.
AnsiStr DropBelowBase(const QivGuiBase::Directory& base, const AnsiStr& target) {
  AnsiStr root = base.GetName();
  // The base must end without a separator, because the code below expects the separator right
  // after it. One character is kept, so a lone "\" survives.
  while (root.GetLen() > 1 && (root.GetStr()[root.GetLen() - 1] == '/' || root.GetStr()[root.GetLen() - 1] == '\\'))
    root.Trunc(root.GetLen() - 1);
  const unsigned length = root.GetLen();
  // At least one character must follow the separator. With the base "C:\d" (4 characters),
  // "C:\d\plg1" gives "plg1", while "C:\d" and "C:\d\" give nothing.
  if (length == 0 || target.GetLen() <= length + 1 || std::memcmp(target.GetStr(), root.GetStr(), length) != 0) return AnsiStr();
  const char next = target.GetStr()[length];
  // This keeps a sibling out whose name merely begins like the base: in "C:\d2\x" the character at
  // 4 is "2", not a separator.
  if (next != '\\' && next != '/') return AnsiStr();
  return AnsiStr(target.GetStr() + length + 1);
}

// An open handle of the drop base, through which every entry below it is reached without links.
class DropBaseHandle {
 public:
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. No access rights are asked
  // for, and full sharing lets others go on working in the folder. A failure shows in IsOpen, and
  // the last error is still there for the caller to read.
  explicit DropBaseHandle(const QivGuiBase::Directory& base)
      : handle_(CreateFileW(QivGuiBase::WideStr(base.GetName()).GetStr(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~DropBaseHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  DropBaseHandle(const DropBaseHandle&) = delete;
  DropBaseHandle& operator=(const DropBaseHandle&) = delete;
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A name that a link on the way (or at the end) keeps from its target: it lies outside the base.
bool DropLeftBase() { return GetLastError() == ERROR_INVALID_NAME; }

// The page's milliseconds since 1970 as a file time.
FILETIME DropFileTime(int64_t lastModifiedAt) {
  // File times count 100-nanosecond steps from 1601, so one millisecond is 10000 of them.
  // 1709294400000 becomes 13353768000000 ms and then 133537680000000000 steps, which are split
  // into two 32-bit halves below.
  const uint64_t ticks = static_cast<uint64_t>(lastModifiedAt + kDropEpochOffsetMs) * 10000;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// The folder's (or file's) modification time and then its creation time from the page's
// milliseconds since 1970; the second is not checked.
bool SetDropTimes(const QivGuiBase::DirectoryEntry& entry, int64_t lastModifiedAt) {
  const datetime at = QivGuiBase::Milliseconds2DateTime(lastModifiedAt + kDropEpochOffsetMs);
  if (!entry.SetModificationTime(at)) return false;
  entry.SetCreationTime(at);
  return true;
}

// The form the drop folders are kept and asked in: the directory's name without a final separator.
std::string DropKey(const AnsiStr& folder) {
  // Insert, lookup and erase in the prepared set all go through this form. A key built another
  // way, say with a final separator, wouldn't be found.
  AnsiStr name = QivGuiBase::Directory(folder).GetName();
  while (name.GetLen() > 1 && (name.GetStr()[name.GetLen() - 1] == '/' || name.GetStr()[name.GetLen() - 1] == '\\'))
    name.Trunc(name.GetLen() - 1);
  return std::string(name.GetStr(), name.GetLen());
}

}  // namespace

// Compares names only and doesn't look at the disk.
bool ImportDDFiles::IsPrepared(const AnsiStr& folder) const {
  const std::string key = DropKey(folder);
  // A text that gives no directory name can't have been prepared.
  if (key.empty()) return false;
  const std::lock_guard<std::mutex> hold(preparedLock_);
  return prepared_.count(key) != 0;
}

// Makes a fresh folder in the drop base, registers it under the owner and returns its name, which
// the page passes back as "basedir" in the other calls. The drop base is made on the first call
// and kept, so later drops share it; the other calls fail as long as it isn't there.
void ImportDDFiles::MsgSend_ImportDDPrepare(NativeArgs& args) {
  HRESULT hr = S_OK;
  // 1
  if (!dropBase_.IsValid()) hr = KroBase::CreateScratchDirectory(dropBase_, AnsiStr("quendrix.plugin"));
  // Works on a copy: AppendUnique changes the directory it is called on, and dropBase_ must keep
  // naming the base.
  QivGuiBase::Directory folder = dropBase_;
  // 2
  if (SUCCEEDED(hr) && !folder.AppendUnique(AnsiStr("plg"), false)) hr = KroBase::HrFromSystem();
  // 3
  if (SUCCEEDED(hr)) {
    hr = CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(ownerKey_), folder.GetName(), false);
    // Without a registration the cleanup of owned files wouldn't find the folder, so it is removed
    // at once.
    if (FAILED(hr)) folder.Remove(true, false);
  }
  if (FAILED(hr)) {
    args.faildata = DropFailure(args.request, AnsiStr(""), hr);
    return;
  }
  // 4
  {
    const std::lock_guard<std::mutex> hold(preparedLock_);
    // Entered only after every step has succeeded, so a folder that failed on the way isn't
    // reported as prepared.
    prepared_.insert(DropKey(folder.GetName()));
  }
  args.outdata = Val(folder.GetName());
}

// Makes one folder below the drop base and sets its times when the page gives them. The text
// comparison rejects targets outside first; the calls through the base's handle then catch links
// that the text doesn't show.
void ImportDDFiles::MsgSend_ImportDDCreateDirectory(NativeArgs& args) {
  const AnsiStr path = DropText(args.indata, "path");
  // 1
  if (!dropBase_.IsValid()) {
    args.faildata = DropFailure(args.request, path, E_UNEXPECTED);
    return;
  }
  // 2: nothing to do outside the drop base.
  const QivGuiBase::Directory target(DropTarget(DropText(args.indata, "basedir"), path));
  const AnsiStr below = target.IsValid() ? DropBelowBase(dropBase_, target.GetName()) : AnsiStr();
  const auto outside = [&] {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|IMPORT| CX |DROP|folder outside the drop base not made|%s|", path.GetStr()));
  };
  // A target outside is traced and skipped without a failure value, so the page sees success.
  // Appending a file to such a target does fail.
  if (below.GetLen() == 0) {
    outside();
    return;
  }
  const DropBaseHandle base(dropBase_);
  if (!base.IsOpen()) {
    args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
    return;
  }
  // 3: the page creates folders from the top down, each once: the parent must be there, the folder not.
  const QivGuiBase::WideStr name(below);
  // An invalid result has two meanings here. ERROR_INVALID_NAME says that a link led out of the
  // base; with another error the name counts as free and the work goes on.
  if (GetFileAttributesBeneathW(base.Get(), name.GetStr()) != INVALID_FILE_ATTRIBUTES || DropLeftBase()) {
    if (DropLeftBase()) {
      outside();
      return;
    }
    args.faildata = DropFailure(args.request, path, HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    return;
  }
  const char* text = below.GetStr();
  // The parent is the text before the last separator: "plg1\docs" gives "plg1". Without a
  // separator the base itself is the parent, and the open handle already stands for it.
  const char* slash = std::strrchr(text, '\\');
  if (slash == nullptr) slash = std::strrchr(text, '/');
  if (slash != nullptr) {
    const DWORD parent =
        GetFileAttributesBeneathW(base.Get(), QivGuiBase::WideStr(AnsiStr(text, static_cast<unsigned>(slash - text))).GetStr());
    if (parent == INVALID_FILE_ATTRIBUTES && DropLeftBase()) {
      outside();
      return;
    }
    // A file in the parent's place is reported just like a missing parent.
    if (parent == INVALID_FILE_ATTRIBUTES || (parent & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      args.faildata = DropFailure(args.request, path, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
      return;
    }
  }
  // A link can appear after the checks above, so the refusal is tested once more on the creation
  // itself.
  if (!CreateDirectoryBeneathW(base.Get(), name.GetStr())) {
    if (DropLeftBase()) {
      outside();
      return;
    }
    args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
    return;
  }
  // 4
  const int64_t lastModifiedAt = DropNumber(args.indata, "lastmodifiedat");
  // A missing or zero time leaves the folder's times as they are. If setting them fails, the call
  // reports it but the folder stays.
  if (lastModifiedAt > 0 && !SetDropTimes(target, lastModifiedAt))
    args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
}

// Adds one decoded block to the end of a file. The page sends the blocks of a file in order, one
// call each, and puts "lastmodifiedat" on the last one. The file is opened and closed within each
// call, so no state is held between blocks.
void ImportDDFiles::MsgSend_ImportDDAppendFileData(NativeArgs& args) {
  const AnsiStr path = DropText(args.indata, "path");
  // 1
  if (!dropBase_.IsValid()) {
    args.faildata = DropFailure(args.request, path, E_UNEXPECTED);
    return;
  }
  // 2
  const QivGuiBase::File target(DropTarget(DropText(args.indata, "basedir"), path));
  const AnsiStr below = target.IsValid() ? DropBelowBase(dropBase_, target.GetName()) : AnsiStr();
  if (below.GetLen() == 0) {
    // Unlike a folder, a file outside the base is an error: its bytes would otherwise be lost
    // without the page noticing.
    args.faildata = DropFailure(args.request, path, E_ACCESSDENIED);
    return;
  }
  const AnsiStr data = DropText(args.indata, "data");
  // 3
  const unsigned textLength = data.GetLen();
  // Four characters hold three bytes, and a remainder gets one byte more. 4 characters give 3; 6
  // give 4 + 1 = 5; 3 give 2 + 1 = 3. The product is taken in 64 bits, since a long text times 3
  // could overflow 32.
  const unsigned size = static_cast<unsigned>(uint64_t{textLength} * 3 / 4 + (textLength % 4 != 0 ? 1 : 0));
  std::unique_ptr<char[]> buffer;
  unsigned decoded = 0;
  if (size != 0) {
    // 4
    buffer.reset(new (std::nothrow) char[size]);
    if (buffer == nullptr) {
      args.faildata = DropFailure(args.request, path, E_OUTOFMEMORY);
      return;
    }
    // Goes in as the buffer's capacity and comes back as the number of bytes decoded, which can be
    // smaller: 6 characters have a buffer of 5 but hold 4 bytes. Writing must therefore use
    // decoded, not size.
    decoded = size;
    // Decoding comes before the file is opened, so a text that isn't Base64 neither creates nor
    // changes a file.
    if (!QivGuiBase::B64Str2Binary(data, buffer.get(), decoded)) {
      args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
      return;
    }
  }
  // 4, 5: through the base's handle, so that no link leads the bytes elsewhere; an empty block
  // creates the file empty or empties it.
  const DropBaseHandle base(dropBase_);
  if (!base.IsOpen()) {
    args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
    return;
  }
  // OPEN_ALWAYS keeps what earlier blocks wrote, while CREATE_ALWAYS cuts an existing file to
  // nothing. Others may read the file meanwhile but not write to it.
  const HANDLE file = CreateFileBeneathW(base.Get(), QivGuiBase::WideStr(below).GetStr(), GENERIC_WRITE,
                                         FILE_SHARE_READ, size != 0 ? OPEN_ALWAYS : CREATE_ALWAYS, 0);
  if (file == INVALID_HANDLE_VALUE) {
    args.faildata = DropFailure(args.request, path, DropLeftBase() ? E_ACCESSDENIED : KroBase::HrFromSystem());
    return;
  }
  HRESULT hr = S_OK;
  LARGE_INTEGER none{};
  // An opened file starts at position 0; without this move each block would overwrite the one
  // before.
  if (size != 0 && !SetFilePointerEx(file, none, nullptr, FILE_END)) hr = KroBase::HrFromSystem();
  // One write may take fewer bytes than asked, so the loop goes on from the bytes already done. An
  // empty block skips it.
  for (unsigned done = 0; SUCCEEDED(hr) && done < decoded;) {
    DWORD written = 0;
    if (!WriteFile(file, buffer.get() + done, decoded - done, &written, nullptr) || written == 0)
      hr = KroBase::HrFromSystem();
    done += written;
  }
  // 6
  const int64_t lastModifiedAt = DropNumber(args.indata, "lastmodifiedat");
  if (SUCCEEDED(hr) && lastModifiedAt > 0) {
    LARGE_INTEGER current{};
    // Read after the writes, so the traced size includes this block.
    GetFileSizeEx(file, &current);
    Trace(kTraceInfo,
          QivGuiBase::FmtArgs("MsgSend_ImportDDAppendFileData: got block with last mod date (last block): b64 size: %u, "
                              "bin size: %u, current file size: %lld, base dir %s, path %s",
                              textLength, size, static_cast<long long>(current.QuadPart),
                              DropText(args.indata, "basedir").GetStr(), path.GetStr()));
    const FILETIME at = DropFileTime(lastModifiedAt);
    // The time is set after the last write, which would otherwise move it again. The modification
    // time must succeed; the creation time is set afterwards and its result isn't checked.
    if (!SetFileTime(file, nullptr, nullptr, &at))
      hr = KroBase::HrFromSystem();
    else
      SetFileTime(file, &at, nullptr, nullptr);
  }
  // Closing can fail as well and is then reported, but it doesn't hide an earlier error.
  if (!CloseHandle(file) && SUCCEEDED(hr)) hr = KroBase::HrFromSystem();
  if (FAILED(hr)) args.faildata = DropFailure(args.request, path, hr);
}

// Unregisters a drop folder and removes it with its contents. Being outside the base is an error
// here, as for files, and so is calling it before the first prepare. A folder that is already gone
// is simply unregistered.
void ImportDDFiles::MsgSend_ImportDDDelete(NativeArgs& args) {
  HRESULT hr = S_OK;
  const AnsiStr baseDir = DropText(args.indata, "basedir");
  const QivGuiBase::Directory folder(DropTarget(baseDir, AnsiStr("")));
  const AnsiStr below = dropBase_.IsValid() && folder.IsValid() ? DropBelowBase(dropBase_, folder.GetName()) : AnsiStr();
  // 1, 2
  if (!dropBase_.IsValid())
    hr = E_UNEXPECTED;
  else if (below.GetLen() == 0)
    hr = E_ACCESSDENIED;
  const DropBaseHandle base(dropBase_);
  const QivGuiBase::WideStr name(below);
  bool exists = false;
  if (SUCCEEDED(hr)) {
    if (!base.IsOpen()) {
      hr = KroBase::HrFromSystem();
    } else if (GetFileAttributesBeneathW(base.Get(), name.GetStr()) != INVALID_FILE_ATTRIBUTES) {
      // Where neither this nor the next branch applies, the folder counts as gone: hr stays good
      // and exists false.
      exists = true;
    } else if (DropLeftBase()) {
      hr = E_ACCESSDENIED;
    }
  }
  // 3: a folder that stays is owned again, so that the cleanup of owned files removes it later.
  if (SUCCEEDED(hr)) {
    {
      // The folder stops counting as prepared before its removal begins, even if that removal then
      // fails. A refused request doesn't get here and leaves the entry alone.
      const std::lock_guard<std::mutex> hold(preparedLock_);
      prepared_.erase(DropKey(folder.GetName()));
    }
    const CXCommon::FileOwnerKey owner(ownerKey_);
    CXCommon::FileOwnerKey::UpdateOwnership(false, owner, folder.GetName(), false);
    if (exists && !RemoveBeneathW(base.Get(), name.GetStr(), TRUE)) {
      // The result is computed before the ownership is restored, since that call could overwrite
      // the last error.
      hr = DropLeftBase() ? E_ACCESSDENIED : KroBase::HrFromSystem();
      CXCommon::FileOwnerKey::UpdateOwnership(true, owner, folder.GetName(), false);
    }
  }
  // This failure has another shape than DropFailure's: MakeFailData builds it, and no path is put
  // before the error text.
  if (FAILED(hr)) args.faildata = Val(MakeFailData(args.request, QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr))));
}

}  // namespace CX
