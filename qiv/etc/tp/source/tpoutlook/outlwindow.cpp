// Outlook windows and nodes: see outlwindow.h.
#include "qiv/etc/tp/source/tpoutlook/outlwindow.h"

#include <cstdint>
#include <cstdio>

#include "plat/com.h"
#include "qiv/gui/base/system/varobj.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace QivTP {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

namespace {

constexpr IID WindowOutlookIid(uint32_t a) { return IID{a, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// A text member of the keys; another kind counts as empty (the base library reports it).
AnsiStr KeyText(const QivGuiBase::KVMap& keys, const char* name) {
  const QivGuiBase::Val* value = keys.GetPtr(AnsiStr(name));
  return value != nullptr ? value->GetStr() : AnsiStr();
}

}  // namespace

HWND OUTL_GetWindowHandle(IUnknown* window) {
  if (window == nullptr) return nullptr;
  IOleWindow* ole = nullptr;
  if (FAILED(window->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&ole))) || ole == nullptr) return nullptr;
  HWND handle = nullptr;
  if (FAILED(ole->GetWindow(&handle))) handle = nullptr;
  ole->Release();
  return handle;
}

void OUTL_FindWindowByHandle(HWND handle, IDispatch* windows, IDispatch** window) {
  *window = nullptr;
  if (windows == nullptr || handle == nullptr) return;
  long count = 0;
  Invocation(windows, 0x50, nullptr, 0, false, LOCALE_USER_DEFAULT).Get(count);
  for (long i = 1; i <= count; ++i) {
    IDispatch* candidate = nullptr;
    {
      Invocation get(windows, 0x51, nullptr, 1, false, LOCALE_USER_DEFAULT);
      get.Arg(1, i).Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET).Res(&candidate);
    }
    if (candidate == nullptr) continue;
    if (OUTL_GetWindowHandle(candidate) == handle) {
      *window = candidate;
      return;
    }
    candidate->Release();
  }
}

AnsiStr OUTL_GetWindowName(IUnknown* window) {
  const HWND handle = OUTL_GetWindowHandle(window);
  if (handle == nullptr) return AnsiStr(".");
  char text[32];
  std::snprintf(text, sizeof(text), "/%llu/",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return AnsiStr(text);
}

void OUTL_GetCurrentItem(AnsiStr& error, IUnknown* window, IDispatch** document) {
  *document = nullptr;
  if (window == nullptr) return;
  const std::pair<IID, DISPID> kinds[] = {{WindowOutlookIid(0x00063003u), 0xFC94},
                                          {WindowOutlookIid(0x00063005u), 0x210F}};
  for (const auto& [iid, member] : kinds) {
    IDispatch* view = nullptr;
    if (FAILED(window->QueryInterface(iid, reinterpret_cast<void**>(&view))) || view == nullptr) continue;
    Invocation get(view, member, nullptr, 0, false, LOCALE_USER_DEFAULT);
    get.Get(document);
    error = AnsiStr();
    get.Msg(error);
    view->Release();
    return;
  }
}

void OUTL_GetNodeFromKeys(LONG&, AnsiStr& error, IDispatch* space, const QivGuiBase::KVMap& keys, bool item, LONG type,
                          IDispatch** node) {
  const AnsiStr entry = KeyText(keys, "entryId");
  const AnsiStr store = KeyText(keys, "storeId");
  auto call = [&](DISPID member, unsigned count, auto&& arguments) {
    Invocation invocation(space, member, nullptr, count, false, LOCALE_USER_DEFAULT);
    arguments(invocation);
    invocation.Call().Res(node);
    error = AnsiStr();
    invocation.Msg(error);
  };
  if (item) {
    if (entry.GetLen() == 0) {
      error = "No entry id in item keys";
      return;
    }
    // The store id argument is left out: Outlook finds the item in any open store.
    call(0x2109, 1, [&](Invocation& i) { i.Arg(1, entry); });
    return;
  }
  if (entry.GetLen() > 0) {
    if (store.GetLen() == 0) {
      error = "No store id in folder keys";
      return;
    }
    call(0x2108, 2, [&](Invocation& i) { i.Arg(1, entry).Arg(2, store); });
    return;
  }
  if (type == 0) {
    error = "Missing default folder type";
    return;
  }
  call(0x210B, 1, [&](Invocation& i) { i.Arg(1, static_cast<long>(type)); });
}

}  // namespace QivTP
