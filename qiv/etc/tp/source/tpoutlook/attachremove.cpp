// Removal of a mail's attachments: see attachremove.h.
#include "qiv/etc/tp/source/tpoutlook/attachremove.h"

#include <cstdio>

#include "plat/mapi.h"
#include "qiv/etc/tp/source/tpoutlook/itemexport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

namespace {

constexpr IID AttachOutlookIid(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
constexpr DISPID kInlineResponse = 0xFC93, kCurrentItem = 0x2102, kSave = 0xF048, kAttachments = 0xF815,
                 kCount = 0x50, kItem = 0x51, kType = 0x3705, kSize = 0xFBE9, kDelete = 0x69;
constexpr ULONG kHiddenTag = 0x7FFE000Bu;  // PR_ATTACHMENT_HIDDEN
constexpr LONG kOleObject = 6;

void AttachTrace(unsigned level, const char* format, long i, long count, long type, long size) {
  char text[160];
  std::snprintf(text, sizeof(text), format, i, count, type, size);
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text);
}

IDispatch* AttachGet(IDispatch* target, DISPID member) {
  IDispatch* object = nullptr;
  Invocation(target, member, nullptr, 0, false, LOCALE_USER_DEFAULT).Get(&object);
  return object;
}

long AttachLong(IDispatch* target, DISPID member) {
  long value = 0;
  Invocation(target, member, nullptr, 0, false, LOCALE_USER_DEFAULT).Get(value);
  return value;
}

// The mail the window edits; the status is that of the interface query.
IDispatch* EditedItem(LONG& status, IDispatch* window) {
  const std::pair<IID, DISPID> kinds[] = {{AttachOutlookIid(0x00063003u), kInlineResponse},
                                          {AttachOutlookIid(0x00063005u), kCurrentItem}};
  for (const auto& [iid, member] : kinds) {
    IDispatch* view = nullptr;
    status = window->QueryInterface(iid, reinterpret_cast<void**>(&view));
    if (FAILED(status)) continue;
    if (view == nullptr) {
      status = OLE_E_BLANK;
      return nullptr;
    }
    IDispatch* item = AttachGet(view, member);
    view->Release();
    return item;
  }
  return nullptr;
}

// Whether the attachment's MAPI object says it is hidden; the status is that of the read, or the
// failure of the interface query.
bool IsHiddenAttachment(LONG& status, IDispatch* attachment) {
  IMAPIProp* object = nullptr;
  AnsiStr ignored;
  OUTL_GetMapiProp(status, ignored, attachment, &object, false);
  if (object == nullptr) return false;
  MapiPullData pulled;
  const ULONG tag = kHiddenTag;
  status = pulled.Pull(ignored, &tag, 1, object);
  const bool hidden = pulled.count == 1 && pulled.values != nullptr && pulled.values[0].ulPropTag == kHiddenTag &&
                      pulled.values[0].Value.b != 0;
  object->Release();
  return hidden;
}

}  // namespace

void OUTL_RemoveAttachments(LONG& status, AnsiStr&, IDispatch* window) {
  if (window == nullptr) return;
  IDispatch* item = EditedItem(status, window);
  if (item == nullptr) return;
  Invocation(item, kSave, nullptr, 0, false, LOCALE_USER_DEFAULT).Call();
  IDispatch* attachments = AttachGet(item, kAttachments);
  long count = attachments != nullptr ? AttachLong(attachments, kCount) : 0;
  for (long i = 1; i <= count;) {
    IDispatch* attachment = nullptr;
    {
      Invocation get(attachments, kItem, nullptr, 1, false, LOCALE_USER_DEFAULT);
      get.Arg(1, i).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&attachment);
    }
    if (attachment == nullptr) {
      ++i;
      continue;
    }
    const long type = AttachLong(attachment, kType);
    const long size = AttachLong(attachment, kSize);
    if (type == kOleObject) {
      status = OLE_E_BLANK;
      AttachTrace(1, "RemoveAttachments[Outlook][%ld/%ld]: skipped type %ld, size %ld", i, count, type, size);
    } else if (IsHiddenAttachment(status, attachment)) {
      status = OLE_E_BLANK;
      AttachTrace(1, "RemoveAttachments[Outlook][%ld/%ld]: skipped type %ld, size %ld, hidden", i, count, type, size);
    }
    if (status < 0) {
      status = 1;
      ++i;
    } else {
      Invocation remove(attachment, kDelete, nullptr, 0, false, LOCALE_USER_DEFAULT);
      remove.Call();
      if (static_cast<long>(remove) < 0) {
        status = 1;
        ++i;
      } else {
        AttachTrace(2, "RemoveAttachments[Outlook][%ld/%ld]: deleted type %ld, size %ld", i, count, type, size);
        --count;
      }
    }
    attachment->Release();
  }
  if (attachments != nullptr) attachments->Release();
  item->Release();
}

}  // namespace QivTP
