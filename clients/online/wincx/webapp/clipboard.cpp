// The clipboard methods: see clipboard.h.
#include "clients/online/wincx/webapp/clipboard.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/base/importdata.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "plat/clipboard.h"
#include "qiv/etc/tp/source/oledata/transferdata.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

std::atomic<IClipboardReader*> g_reader{nullptr};

const Val* Member(const KVMap& map, const char* key, QivGuiBase::ValType type) {
  const Val* value = map.GetPtr(AnsiStr(key));
  return value != nullptr && value->GetType() == type ? value : nullptr;
}

AnsiStr MemberText(const KVMap& map, const char* key) {
  const Val* value = Member(map, key, QivGuiBase::VAL_STR);
  return value != nullptr ? value->GetStr() : AnsiStr("");
}

// A member that is missing or no boolean is false.
bool ClipboardFlag(const KVMap& types, const char* name) {
  const Val* value = Member(types, name, QivGuiBase::VAL_BOOL);
  return value != nullptr && value->GetBool();
}

}  // namespace

KVMap IClipboardReader::ReadClipboardData(QrnUserContext& cx, const KVMap& types) {
  const bool hasObjlistAsked = ClipboardFlag(types, "hasobjlist");
  const bool objlistAsked = ClipboardFlag(types, "objlist");
  const bool fsentriesAsked = ClipboardFlag(types, "fsentrylist");
  const bool pathsAsked = ClipboardFlag(types, "filepathlist");
  const bool imageAsked = ClipboardFlag(types, "image");
  const bool textAsked = ClipboardFlag(types, "text");

  const QivTP::TransferData data(QivTP::TransferClipboard);
  ValList objects, links, entries, names;
  AnsiStr text, image;
  if (objlistAsked || hasObjlistAsked) {
    const AnsiStr host = QivGuiBase::UnEscapeURL(QivGuiBase::UriReference(cx.GetWsContext().GetDomainHref()).GetHost());
    FetchObjects(host, data, objects, links, text);
  }
  if (objects.GetCount() == 0 && (fsentriesAsked || pathsAsked || imageAsked)) {
    FetchContents(cx.GetFileOwnerKey(), data, QivTP::DataKind(), entries, names, links, text, image,
                  !fsentriesAsked && !pathsAsked, pathsAsked || imageAsked);
  }
  if (entries.GetCount() == 0 && image.GetLen() == 0 && text.GetLen() == 0 && textAsked) {
    data.Read(text, QivTP::DataKind(static_cast<uint32_t>(CF_UNICODETEXT)));
  }

  KVMap answer;
  answer.SetEntry(AnsiStr("objlist"), Val(objects));
  answer.SetEntry(AnsiStr(fsentriesAsked ? "fsentrylist" : "filepathlist"), Val(entries));
  answer.SetEntry(AnsiStr("image"), Val(image));
  answer.SetEntry(AnsiStr("text"), Val(text));
  answer.SetEntry(AnsiStr("hasobjlist"), Val(objects.GetCount() > 0));
  if (fsentriesAsked)
    answer.SetEntry(AnsiStr("hasfsentrylist"), Val(entries.GetCount() > 0));
  else
    answer.SetEntry(AnsiStr("hasfilepathlist"), Val(entries.GetCount() > 0 || data.Test(QivTP::MediumFiles)));
  answer.SetEntry(AnsiStr("hasimage"), Val(image.GetLen() > 0 || data.Test(QivTP::DataKind(static_cast<uint32_t>(CF_BITMAP)))));
  answer.SetEntry(AnsiStr("hastext"),
                  Val(text.GetLen() > 0 || data.Test(QivTP::DataKind(static_cast<uint32_t>(CF_UNICODETEXT)))));
  answer.SetEntry(AnsiStr("canimport"), Val(true));
  return answer;
}

void SetClipboardReader(IClipboardReader* reader) { g_reader.store(reader, std::memory_order_release); }
IClipboardReader& GetClipboardReader() {
  static IClipboardReader waiting;
  IClipboardReader* reader = g_reader.load(std::memory_order_acquire);
  return reader != nullptr ? *reader : waiting;
}

AnsiStr JoinObjectList(const Val& list) {
  AnsiStr joined;
  if (list.GetType() != QivGuiBase::VAL_VEC) return joined;
  QivGuiBase::Array<Val> items = list.GetVec();
  for (unsigned i = 0; i < items.GetCount(); ++i) {
    if (i != 0) joined += ";";
    const Val& item = items[static_cast<int>(i)];
    if (item.GetType() == QivGuiBase::VAL_STR) joined += item.GetStr();
  }
  return joined;
}

// ---- The user context's side ----

KVMap QrnUserContext::ReadClipboardData(const KVMap& types) { return GetClipboardReader().ReadClipboardData(*this, types); }

void QrnUserContext::MsgSend_ReadFromClipboard(NativeArgs& args) {
  CxLockHold hold(clipboardLock_);
  const Val* types = Member(args.indata, "types", QivGuiBase::VAL_DIC);
  args.outdata = Val(ReadClipboardData(types != nullptr ? types->GetDic() : KVMap()));
}

void QrnUserContext::MsgSend_WriteToClipboard(NativeArgs& args) {
  const Val* dataValue = Member(args.indata, "data", QivGuiBase::VAL_DIC);
  const KVMap data = dataValue != nullptr ? dataValue->GetDic() : KVMap();
  const AnsiStr text = MemberText(data, "text");
  const AnsiStr rtf = MemberText(data, "rtf");
  const AnsiStr html = MemberText(data, "html");
  const AnsiStr image = MemberText(data, "image");
  const Val* files = Member(data, "filepathlist", QivGuiBase::VAL_VEC);
  const Val* objects = Member(data, "objlist", QivGuiBase::VAL_VEC);
  const AnsiStr objlist = objects != nullptr ? JoinObjectList(*objects) : AnsiStr("");

  CxLockHold hold(clipboardLock_);
  clipboardOwner_.Clear();
  if (text.GetLen() != 0) clipboardOwner_.SetFormatData(AnsiStr("Text"), text);
  if (rtf.GetLen() != 0) clipboardOwner_.SetFormatData(AnsiStr("RtfText"), rtf);
  if (html.GetLen() != 0) clipboardOwner_.SetFormatData(AnsiStr("HtmlText"), html);
  if (files != nullptr) {
    QivGuiBase::Array<Val> items = files->GetVec();
    for (unsigned i = 0; i < items.GetCount(); ++i)
      if (items[static_cast<int>(i)].GetType() == QivGuiBase::VAL_STR && items[static_cast<int>(i)].GetStr().GetLen() != 0)
        clipboardOwner_.SetFormatData(AnsiStr("FilePathList"), items[static_cast<int>(i)].GetStr());
  }
  if (image.GetLen() != 0) clipboardOwner_.SetFormatData(AnsiStr("Image"), image);
  if (objlist.GetLen() != 0) clipboardOwner_.SetFormatData(AnsiStr("Objlist"), objlist);
  clipboardOwner_.SetFormatData(AnsiStr("DomainHref"), workspace_.GetDomainHref());
  clipboardOwner_.SetFormatData(AnsiStr("UserId"), workspace_.GetUserId());
  AnsiStr placed;
  clipboardOwner_.Publish(this, workspace_, placed);
}

}  // namespace CX
