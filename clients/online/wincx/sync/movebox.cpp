// The mail-move cycle: see movebox.h.
#include "clients/online/wincx/sync/movebox.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/base/davtype.h"
#include "clients/online/wincx/context/contextworkers.h"
#include "clients/online/wincx/context/trdoc.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "plat/winuser.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using QivGuiGui::StdReply;

constexpr const char* kMoveDropMarker = "this.drop";
constexpr const char* kMoveGoneMarker = "this.gone";
constexpr const char* kMovePropfindBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A:propfind xmlns:A=\"DAV:\"><A:prop></A:prop></A:propfind>";

IMoveBoxCredentials g_moveDefaultCredentials;
std::atomic<IMoveBoxCredentials*> g_moveCredentials{nullptr};

IMoveBoxCredentials& MoveCredentials() {
  IMoveBoxCredentials* credentials = g_moveCredentials.load(std::memory_order_acquire);
  return credentials != nullptr ? *credentials : g_moveDefaultCredentials;
}

AnsiStr MoveTextByNumber(int32_t row, const AnsiStr& def) { return GetText(row, def); }
AnsiStr MoveTextByName(const AnsiStr& name, const AnsiStr& def) { return GetText(name, def); }

AnsiStr MoveMemberText(KroBase::WellknownDic& dic, int member) {
  const QivGuiBase::Val value = dic.values.Get(member);
  return value.GetType() == QivGuiBase::VAL_STR ? value.GetStr() : AnsiStr();
}

bool MoveMemberFlag(KroBase::WellknownDic& dic, int member) {
  const QivGuiBase::Val value = dic.values.Get(member);
  return value.GetType() == QivGuiBase::VAL_BOOL && value.GetBool();
}

const KroBase::DictionaryMemberDesc kMoveFolderMembers[] = {
    {"name", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
    {"connecting", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_BOOL},
    {"wsid", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
    {"wsenc", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_BOOL},
    {"wsname", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
    {nullptr, 0, QivGuiBase::VAL_NIL},
};

const KroBase::DictionaryMemberDesc kMoveFileMembers[] = {
    {"data", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
    {"name", KroBase::MEMBER_OPTIONAL, QivGuiBase::VAL_STR},
    {nullptr, 0, QivGuiBase::VAL_NIL},
};

HWND FindMoveSink() {
  return FindWindowW(QivGuiBase::WideStr(KroBase::GetMapiMoveClassName()).GetStr(), nullptr);
}

void SetMoveHeaders(HttpInvocation& call, const MovePlaces& places) {
  call.requestHeaders.Set(AnsiStr("Referer"), QivGuiBase::Val(places.uri));
  call.requestHeaders.Set(AnsiStr("Origin"), QivGuiBase::Val(places.origin));
  call.requestHeaders.Set(AnsiStr("QrnMAC"), QivGuiBase::Val(places.mac));
  call.requestHeaders.Set(AnsiStr("X-QRN-USEFBAUTH"), QivGuiBase::Val("noredirect"));
  call.requestHeaders.Set(AnsiStr("X-QRN-ISDRAGDROPIMPORT"), QivGuiBase::Val("true"));
  call.requestHeaders.Set(AnsiStr("X-QRN-ISPLUGINREQUEST"), QivGuiBase::Val("true"));
  call.requestHeaders.Set(AnsiStr("X-QRN-MAKEUNIQUENAME"), QivGuiBase::Val("true"));
}

}  // namespace

bool IsMoveDescriptionName(const AnsiStr& name) {
  const unsigned length = name.GetLen();
  return length >= 5 && AnsiStr(name.GetStr() + length - 5) == AnsiStr(".meta");
}

AnsiStr MoveTargetSegment(const AnsiStr& wsid) {
  AnsiStr doubled;
  for (unsigned i = 0; i < wsid.GetLen(); ++i) {
    const char c = wsid.GetStr()[i];
    doubled += c;
    if (c == ']') doubled += ']';
  }
  return QivGuiBase::EscapeURL(QivGuiBase::SimpleQuote(doubled, '[', ']'));
}

MsgFile MsgFile::Load(const QivGuiBase::Directory& folder, const AnsiStr& file) {
  MsgFile mail;
  const KroBase::StrSource source(folder, file.GetStr(), true);
  const KroBase::ValSource parsed(source);
  KroBase::WellknownDic dic(parsed, kMoveFileMembers);
  const AnsiStr dataName = MoveMemberText(dic, 0);
  // A name that leaves the folder counts as missing.
  if (!IsPlainFileName(dataName)) return mail;
  const QivGuiBase::File data(folder, dataName, QivGuiBase::OutsideName);
  if (!data.IsValid() || !data.ExistsAsFile()) return mail;
  mail.name = MoveMemberText(dic, 1);
  mail.data = data.GetName();
  mail.meta = QivGuiBase::File(folder, file).GetName();
  return mail;
}

AnsiStr MsgFile::DoneName() const {
  if (meta.GetLen() < 5) return AnsiStr();
  AnsiStr done(meta.GetStr(), meta.GetLen() - 5);
  done += ".done";
  return done;
}

HRESULT MsgFile::MarkDone(AnsiStr& error) const {
  error = AnsiStr();
  if (meta.GetLen() == 0) return S_FALSE;
  const QivGuiBase::File source(meta);
  const QivGuiBase::File target(DoneName());
  if (!source.Exists() && target.Exists()) return S_FALSE;
  if (source.Move(target, true)) return S_OK;
  return KroBase::HrFromSystem(error);
}

MsgFolder MsgFolder::Load(const QivGuiBase::Directory& directory) {
  MsgFolder folder;
  folder.directory = directory;
  folder.marked = QivGuiBase::File(directory, AnsiStr(kMoveDropMarker)).Exists() ||
                  QivGuiBase::File(directory, AnsiStr(kMoveGoneMarker)).Exists();
  if (!folder.marked) {
    QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
    directory.GetContent(records);
    for (unsigned i = 0; i < records.GetCount(); ++i) {
      const QivGuiBase::DirectoryEntry::Data& record = records.Get(static_cast<int>(i));
      if (!record.isFile || !IsMoveDescriptionName(record.name)) continue;
      MsgFile mail = MsgFile::Load(directory, record.name);
      if (mail.data.GetLen() != 0) folder.files.push_back(mail);
    }
  }
  const KroBase::StrSource source(directory, "this.folder", false);
  const KroBase::ValSource parsed(source);
  KroBase::WellknownDic dic(parsed, kMoveFolderMembers);
  folder.name = MoveMemberText(dic, 0);
  folder.connecting = !folder.marked && MoveMemberFlag(dic, 1);
  folder.wsid = MoveMemberText(dic, 2);
  folder.wsenc = MoveMemberFlag(dic, 3);
  folder.wsname = MoveMemberText(dic, 4);
  return folder;
}

void MarkFolder(const MsgFolder& folder, const char* marker) {
  const QivGuiBase::File file(folder.directory, AnsiStr(marker));
  if (file.Exists() || file.Create()) {
    Trace(kTraceInfo, FmtArgs("|MOVE| worker |MARK|%s|%s|", folder.name.GetStr(), marker));
    return;
  }
  AnsiStr error;
  KroBase::HrFromSystem(error);
  Trace(kTraceError, FmtArgs("|MOVE| FAILED |MARK|%s| %s", file.GetName().GetStr(), error.GetStr()));
}

void ReportMoveFailure(QrnUserContext& cx, const AnsiStr& error) { cx.MoveLog(error); }

void PrepareFolderPropfind(HttpInvocation& call) {
  call.requestHeaders.Set(AnsiStr("Depth"), QivGuiBase::Val("0"));
  call.requestHeaders.Set(AnsiStr("Content-Type"), QivGuiBase::Val("application/xml; charset=utf-8"));
  call.requestBody = AnsiStr(kMovePropfindBody);
}

HRESULT IMoveBoxCredentials::InitialRequest(QrnUserContext& cx, AnsiStr& error,
                                            const QivGuiBase::Array<AnsiStr>& names, StdReply& reply, bool connecting,
                                            HttpInvocation& call, const AnsiStr& url, AnsiStr& user, AnsiStr& secret) {
  bool sent = false, stored = false;
  return cx.InitialDavRequest(error, kDavMoveBox, names, reply, connecting, AnsiStr("MOVE"), call,
                              AnsiStr("PROPFIND"), url, false, sent, user, secret, stored);
}

void SetMoveBoxCredentials(IMoveBoxCredentials* credentials) {
  g_moveCredentials.store(credentials, std::memory_order_release);
}

void RunMoveBoxCycle(UserContextMoveWorker& worker, QrnUserContext& cx) {
  const MovePlaces& places = worker.GetPlaces();
  const char* root = places.moveRoot.GetName().GetStr();
  // 2-4
  unsigned filed = 0;
  std::vector<MsgFolder> kept;
  QivGuiBase::Array<AnsiStr> names;
  bool connecting = false;
  QivGuiBase::Array<QivGuiBase::DirectoryEntry::Data> records;
  places.moveRoot.GetContent(records);
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    const QivGuiBase::DirectoryEntry::Data& record = records.Get(static_cast<int>(i));
    if (!record.isDirectory) continue;
    MsgFolder folder = MsgFolder::Load(QivGuiBase::Directory(places.moveRoot, record.name));
    if (!folder.connecting && folder.files.empty()) continue;
    if (folder.connecting && !connecting) {
      connecting = true;
      names.Append(folder.name);
      names.Append(folder.wsname);
    }
    kept.push_back(folder);
  }
  // 5
  const bool snoozing = worker.IsSnoozing();
  const char* mode = connecting ? "connecting" : snoozing ? "snoozing" : !kept.empty() ? "pending" : "idle";
  Trace(kTraceInfo, FmtArgs("|MOVE| worker |ROOT|%s| folder count = %u, mode = %s", root,
                            static_cast<unsigned>(kept.size()), mode));
  if (kept.empty() || (snoozing && !connecting)) return;
  // 6
  AnsiStr rootUrl = places.hrefBase;
  rootUrl += places.hrefRoot;
  HWND sink = FindMoveSink();
  Trace(kTraceInfo, FmtArgs("|MOVE| worker |ROOT|%s| sink %p", root, static_cast<void*>(sink)));
  // 7
  StdReply reply = connecting ? StdReply::Ok : StdReply::Yes;
  HttpInvocation first;
  PrepareFolderPropfind(first);
  AnsiStr error, user, secret;
  const HRESULT credentials =
      MoveCredentials().InitialRequest(cx, error, names, reply, connecting, first, rootUrl, user, secret);
  // 8
  if (FAILED(credentials)) {
    Trace(kTraceInfo, FmtArgs("|MOVE| worker |WAIT|%s|", error.GetStr()));
    ReportMoveFailure(cx, error);
    return;
  }
  // 9-12
  bool failed = false;
  AnsiStr failure;
  if (reply == StdReply::Ok || reply == StdReply::Yes) {
    for (const MsgFolder& folder : kept) {
      AnsiStr folderUrl = rootUrl;
      folderUrl += MoveTargetSegment(folder.wsid);
      for (const MsgFile& mail : folder.files) {
        Trace(kTraceInfo, FmtArgs("|MOVE| worker |DATA|%s|", mail.name.GetStr()));
        const AnsiStr done = mail.DoneName();
        if (QivGuiBase::File(done).Exists() && QivGuiBase::File(mail.meta).Exists()) {
          Trace(kTraceInfo, FmtArgs("|MOVE| worker |HELD|%s| %s exists", mail.name.GetStr(), done.GetStr()));
          continue;
        }
        HttpInvocation put;
        put.Configure(user, secret);
        SetMoveHeaders(put, places);
        AnsiStr url = folderUrl;
        url += "/";
        url += QivGuiBase::EscapeURL(AnsiStr("moved"));
        url += ".";
        url += QivGuiBase::EscapeURL(QivGuiBase::File(mail.data).GetExtension());
        put.Invoke(QivGuiBase::File(mail.data), url.GetStr(), "PUT", "MOVE");
        AnsiStr text;
        if (SUCCEEDED(put.result)) {
          if (!FAILED(mail.MarkDone(text))) {
            Trace(kTraceInfo, FmtArgs("|MOVE| worker |DONE|%s|", mail.name.GetStr()));
            ++filed;
            continue;
          }
        } else {
          put.GetErrorText(text, &MoveTextByNumber, &MoveTextByName);
        }
        Trace(kTraceInfo, FmtArgs("|MOVE| worker |LOAD|%s| %s", mail.name.GetStr(), text.GetStr()));
        if (failed) continue;
        failed = true;
        failure = text;
        HttpInvocation check;
        PrepareFolderPropfind(check);
        check.Configure(user, secret);
        check.Call(folderUrl.GetStr(), "PROPFIND", "MOVE");
        if (check.status == 404) {
          MarkFolder(folder, kMoveGoneMarker);
          break;
        }
      }
    }
  } else if (reply == StdReply::No) {
    for (const MsgFolder& folder : kept) MarkFolder(folder, kMoveDropMarker);
  } else if (reply == StdReply::Cancel) {
    if (connecting) {
      for (const MsgFolder& folder : kept)
        if (folder.connecting) MarkFolder(folder, kMoveDropMarker);
    } else {
      worker.SetSnoozing(true);
    }
  }
  // 14
  if (sink != nullptr) {
    if (PostMessageW(sink, kMoveBoxFiled, 0, static_cast<LPARAM>(filed)) == FALSE) {
      AnsiStr system;
      KroBase::HrFromSystem(system);
      Trace(kTraceError, FmtArgs("|MOVE| FAILED | CX=>OX (failure)|sink %p| %s", static_cast<void*>(sink),
                                 system.GetStr()));
    }
  } else {
    Trace(kTraceInfo, "|MOVE| worker | OX not running");
  }
  if (failed) ReportMoveFailure(cx, failure);
}

}  // namespace CX
