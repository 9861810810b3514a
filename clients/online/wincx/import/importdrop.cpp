// The browser's file transfers into drop folders: see ImportDDFiles in usercontext.h.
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

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// Milliseconds from 1601 to 1970.
constexpr int64_t kDropEpochOffsetMs = 11644473600000;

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
  if (path.GetLen() != 0) {
    joined += "\\";
    joined += path;
  }
  return QivGuiBase::NormalizePath(joined, false);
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
  AnsiStr name = QivGuiBase::Directory(folder).GetName();
  while (name.GetLen() > 1 && (name.GetStr()[name.GetLen() - 1] == '/' || name.GetStr()[name.GetLen() - 1] == '\\'))
    name.Trunc(name.GetLen() - 1);
  return std::string(name.GetStr(), name.GetLen());
}

}  // namespace

bool ImportDDFiles::IsPrepared(const AnsiStr& folder) const {
  const std::string key = DropKey(folder);
  if (key.empty()) return false;
  const std::lock_guard<std::mutex> hold(preparedLock_);
  return prepared_.count(key) != 0;
}

void ImportDDFiles::MsgSend_ImportDDPrepare(NativeArgs& args) {
  HRESULT hr = S_OK;
  // 1
  if (!dropBase_.IsValid()) hr = KroBase::CreateScratchDirectory(dropBase_, AnsiStr("quendrix.plugin"));
  QivGuiBase::Directory folder = dropBase_;
  // 2
  if (SUCCEEDED(hr) && !folder.AppendUnique(AnsiStr("plg"), false)) hr = KroBase::HrFromSystem();
  // 3
  if (SUCCEEDED(hr)) {
    hr = CXCommon::FileOwnerKey::UpdateOwnership(true, CXCommon::FileOwnerKey(ownerKey_), folder.GetName(), false);
    if (FAILED(hr)) folder.Remove(true, false);
  }
  if (FAILED(hr)) {
    args.faildata = DropFailure(args.request, AnsiStr(""), hr);
    return;
  }
  // 4
  {
    const std::lock_guard<std::mutex> hold(preparedLock_);
    prepared_.insert(DropKey(folder.GetName()));
  }
  args.outdata = Val(folder.GetName());
}

void ImportDDFiles::MsgSend_ImportDDCreateDirectory(NativeArgs& args) {
  const AnsiStr path = DropText(args.indata, "path");
  // 1
  if (!dropBase_.IsValid()) {
    args.faildata = DropFailure(args.request, path, E_UNEXPECTED);
    return;
  }
  // 2: nothing to do outside the drop base.
  const QivGuiBase::Directory target(DropTarget(DropText(args.indata, "basedir"), path));
  if (!target.IsValid() || target.GetTail(dropBase_).GetLen() == 0) return;
  // 3: the page creates folders from the top down, each once.
  if (!target.Create(false, true)) {
    args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
    return;
  }
  // 4
  const int64_t lastModifiedAt = DropNumber(args.indata, "lastmodifiedat");
  if (lastModifiedAt > 0 && !SetDropTimes(target, lastModifiedAt))
    args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
}

void ImportDDFiles::MsgSend_ImportDDAppendFileData(NativeArgs& args) {
  const AnsiStr path = DropText(args.indata, "path");
  // 1
  if (!dropBase_.IsValid()) {
    args.faildata = DropFailure(args.request, path, E_UNEXPECTED);
    return;
  }
  // 2
  const QivGuiBase::File target(DropTarget(DropText(args.indata, "basedir"), path));
  if (!target.IsValid() || target.GetTail(dropBase_).GetLen() == 0) {
    args.faildata = DropFailure(args.request, path, E_ACCESSDENIED);
    return;
  }
  const AnsiStr data = DropText(args.indata, "data");
  // 3
  const unsigned textLength = data.GetLen();
  const unsigned size = static_cast<unsigned>(uint64_t{textLength} * 3 / 4 + (textLength % 4 != 0 ? 1 : 0));
  if (size != 0) {
    // 4
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size]);
    if (buffer == nullptr) {
      args.faildata = DropFailure(args.request, path, E_OUTOFMEMORY);
      return;
    }
    unsigned decoded = size;
    if (!QivGuiBase::B64Str2Binary(data, buffer.get(), decoded)) {
      args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
      return;
    }
    QivGuiBase::FastWriteStream writer(target, true);
    HRESULT hr = S_OK;
    if (writer.GetState() != QivGuiBase::FastStreamGood || !writer.PutData(buffer.get(), decoded)) hr = KroBase::HrFromSystem();
    if (!writer.Close() && SUCCEEDED(hr)) hr = KroBase::HrFromSystem();
    if (FAILED(hr)) {
      args.faildata = DropFailure(args.request, path, hr);
      return;
    }
  } else if (!target.Create()) {
    // 5
    args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
    return;
  }
  // 6
  const int64_t lastModifiedAt = DropNumber(args.indata, "lastmodifiedat");
  if (lastModifiedAt <= 0) return;
  Trace(kTraceInfo,
        QivGuiBase::FmtArgs("MsgSend_ImportDDAppendFileData: got block with last mod date (last block): b64 size: %u, "
                            "bin size: %u, current file size: %lld, base dir %s, path %s",
                            textLength, size, static_cast<long long>(target.GetSize()),
                            DropText(args.indata, "basedir").GetStr(), path.GetStr()));
  if (!SetDropTimes(target, lastModifiedAt)) args.faildata = DropFailure(args.request, path, KroBase::HrFromSystem());
}

void ImportDDFiles::MsgSend_ImportDDDelete(NativeArgs& args) {
  HRESULT hr = S_OK;
  const AnsiStr baseDir = DropText(args.indata, "basedir");
  const QivGuiBase::Directory folder(DropTarget(baseDir, AnsiStr("")));
  // 1, 2
  if (!dropBase_.IsValid())
    hr = E_UNEXPECTED;
  else if (!folder.IsValid() || folder.GetTail(dropBase_).GetLen() == 0)
    hr = E_ACCESSDENIED;
  // 3: a folder that stays is owned again, so that the cleanup of owned files removes it later.
  if (SUCCEEDED(hr)) {
    {
      const std::lock_guard<std::mutex> hold(preparedLock_);
      prepared_.erase(DropKey(folder.GetName()));
    }
    const CXCommon::FileOwnerKey owner(ownerKey_);
    CXCommon::FileOwnerKey::UpdateOwnership(false, owner, folder.GetName(), false);
    if (folder.Exists() && !folder.Remove(true, true)) {
      hr = KroBase::HrFromSystem();
      CXCommon::FileOwnerKey::UpdateOwnership(true, owner, folder.GetName(), false);
    }
  }
  if (FAILED(hr)) args.faildata = Val(MakeFailData(args.request, QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr))));
}

}  // namespace CX
