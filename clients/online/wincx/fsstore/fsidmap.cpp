// The hidden id map of a folder: server ids beside the local names of its children, which survives
// the engine's database and lets a folder that was re-created find its server objects again.
#include "clients/common/http/request/streams/datafile.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/fsstore/fsstore.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/kvmap.h"

namespace CX {
namespace {

const unsigned char kIdMapByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

}  // namespace

HRESULT FSStore::WriteIdMapFile(const QivGuiBase::File& file, const AnsiStr& json) {
  // 1
  if (file.Exists()) {
    file.SetSystem(false);
    file.SetHidden(false);
  }
  // 2, 3
  bool written = false;
  {
    CXHttp::DataFile out;
    written = out.Open(file, json.GetLen() + 3ull) && out.Write(kIdMapByteOrderMark, 3) &&
              out.Write(json.GetStr(), json.GetLen()) && out.Close();
  }
  // 4
  if (written && file.SetHidden(true) && file.SetSystem(true)) return S_OK;
  return SetSystemErrorTextPlain(125, 0);
}

HRESULT FSStore::ApplyIdMap(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, const Tyvo::SEntry& folder,
                            const Tyvo::EntryList& children, bool& missing) {
  missing = false;
  // 1
  AnsiStr path = folderPath;
  EnterOperation(22, Directory(path).GetTail());
  HRESULT hr = TrackFolder(tx, path, folder.fsid, true, missing);
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  // 2: the folder entry is the engine's and read-only here: the map's presence reaches the engine
  // through the next listing, which sets the flag from the file itself.
  const QivGuiBase::File map(Directory(path), idMapName_);
  const bool hadMap = folder.HasIdMap();
  const bool required = folder.IsIdMapRequired();
  const bool exists = map.ExistsAsFile();
  // 3
  if (hadMap && !exists) TraceLine(QivGuiBase::FmtArgs("| FS |   vanished|%s|", map.GetName().GetStr()));
  if (!hadMap && exists) TraceLine(QivGuiBase::FmtArgs("| FS |   appeared|%s|", map.GetName().GetStr()));
  if (required) {
    // 4
    if (exists) TraceLine(QivGuiBase::FmtArgs("| FS |re-creating|%s|", map.GetName().GetStr()));
    QivGuiBase::KVMap members;
    for (const Tyvo::SEntry& child : children)
      if (child.fsname.IsValid() && child.wsid.IsValid()) members.SetEntry(child.fsname, QivGuiBase::Val(child.wsid));
    QivGuiBase::AnsiStrBuilder text;
    QivGuiBase::JSONFormatter formatter(true);
    formatter.AddDictionary(text, members, nullptr);
    hr = WriteIdMapFile(map, text.GetStr());
  } else if (exists) {
    // 5
    TraceLine(QivGuiBase::FmtArgs("| FS |   removing|%s|", map.GetName().GetStr()));
    if (!map.Remove(true)) {
      AnsiStr message;
      hr = KroBase::HrFromSystem(message);
      TraceLine(QivGuiBase::FmtArgs("| FS |   failed  !%s|", message.GetStr()));
    }
  }
  // 7
  return LeaveOperation(hr);
}

HRESULT FSStore::MapMovedItem(Tyvo::MonTransaction* tx, const AnsiStr& folderPath, const Tyvo::SEntry& folder,
                              const Tyvo::SEntry& moved, bool remove, bool& missing) {
  missing = false;
  // 1
  AnsiStr path = folderPath;
  EnterOperation(22, Directory(path).GetTail());
  HRESULT hr = TrackFolder(tx, path, folder.fsid, true, missing);
  if (FAILED(hr) || missing) return LeaveOperation(hr);
  const Directory directory(path);
  // 2: a broken map never blocks; it is replaced by one that holds what is known now.
  const KroBase::StrSource source(directory, idMapName_.GetStr(), false);
  const KroBase::ValSource parsed(source);
  QivGuiBase::KVMap members;
  if (parsed.value.GetType() == QivGuiBase::VAL_DIC) {
    members = parsed.value.GetDic();
  } else {
    AnsiStr reason = idMapName_;
    reason += ": ";
    reason += parsed.error.IsValid() ? parsed.error : AnsiStr(QivGuiBase::ValType2Str(parsed.value.GetType()));
    TraceLine(moved.GetNameLogStr("| FS |cannot map ", true, true, reason.GetStr()));
    record_.errorTexts[1] = reason;
  }
  // 3
  members.SetEntry(moved.fsname, remove ? QivGuiBase::Val(AnsiStr()) : QivGuiBase::Val(moved.wsid));
  // 4
  QivGuiBase::AnsiStrBuilder text;
  QivGuiBase::JSONFormatter formatter(true);
  formatter.AddDictionary(text, members, nullptr);
  hr = WriteIdMapFile(QivGuiBase::File(directory, idMapName_), text.GetStr());
  // 5
  return LeaveOperation(hr);
}

}  // namespace CX
