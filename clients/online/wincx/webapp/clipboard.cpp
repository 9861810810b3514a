// The clipboard methods: see clipboard.h.
#include "clients/online/wincx/webapp/clipboard.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"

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

}  // namespace

KVMap IClipboardReader::ReadClipboardData(QrnUserContext&, const KVMap& types) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] QrnUserContext::ReadClipboardData [%s]",
                                        QivGuiBase::Val2JSONStr(Val(types), true).GetStr()));
  KVMap answer;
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
