// The bulletin item windows: see bulletinitems.h.
#include "clients/online/wincx/context/bulletinitems.h"

#include <algorithm>

#include "clients/common/invoke/invoker.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/base/commandargs.h"
#include "clients/online/wincx/base/lentservices.h"
#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/draw.h"
#include "plat/gdi.h"
#include "plat/icon.h"
#include "plat/menu.h"
#include "plat/screen.h"
#include "plat/winctrl.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;

BulletinWin* ItemListOf(HWND window) {
  return window != nullptr ? reinterpret_cast<BulletinWin*>(GetWindowLongPtrW(window, DWLP_USER)) : nullptr;
}

bool IsShownControl(HWND control) {
  return control != nullptr && (GetWindowLongW(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

// The control's rectangle in the item window's client coordinates.
RECT ControlRect(HWND item, HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, item, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void MoveControlBy(HWND item, HWND control, int dy) {
  const RECT r = ControlRect(item, control);
  SetWindowPos(control, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool HasNotice(const BulletinEntry& entry) { return entry.GetNoticeTitle().GetLen() > 0; }
bool NoticeEmpty(const BulletinEntry& entry) {
  return entry.GetNoticeTitle().GetLen() == 0 && entry.GetNoticeText().GetLen() == 0;
}
// The details are an error's: details, no warning and no notice.
bool IsErrorDetails(const BulletinEntry& entry) { return entry.HasDetails() && !entry.warning && NoticeEmpty(entry); }
bool WantsLink(const BulletinEntry& entry) {
  return entry.cancellable || entry.HasDetails() || HasNotice(entry) || entry.HasUserAction();
}

void SetMeterStateOf(HWND meter, bool marked) {
  SendMessageW(meter, PBM_SETSTATE, marked ? PBST_PAUSED : PBST_NORMAL, 0);
  InvalidateRect(meter, nullptr, TRUE);
}

// The link's text: measured in its font, the link resized to it keeping its right edge and height.
void SetLinkText(HWND item, HWND link, const AnsiStr& text) {
  const WideStr wide(text);
  HDC context = GetDC(link);
  if (context != nullptr) {
    HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(link, WM_GETFONT, 0, 0));
    HGDIOBJ old = font != nullptr ? SelectObject(context, font) : nullptr;
    SIZE size{};
    if (GetTextExtentPoint32W(context, wide.GetStr(), static_cast<int>(wide.GetLen()), &size)) {
      const RECT r = ControlRect(item, link);
      SetWindowPos(link, nullptr, r.right - size.cx, r.top, size.cx, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (old != nullptr) SelectObject(context, old);
    ReleaseDC(link, context);
  }
  const WideStr markup(AnsiStr("<A>") + text + "</A>");
  SetWindowTextW(link, markup.GetStr());
  LITEM state{};
  state.mask = LIF_ITEMINDEX | LIF_STATE;
  state.iLink = 0;
  state.state = LIS_DEFAULTCOLORS;
  state.stateMask = LIS_DEFAULTCOLORS;
  SendMessageW(link, LM_SETITEM, 0, reinterpret_cast<LPARAM>(&state));
}

// The text of 1059: slot number, command, workspace id and argument as command-line arguments.
AnsiStr CommandLine(unsigned slot, const AnsiStr& command, const AnsiStr& wsid, const AnsiStr& argument) {
  AnsiStr line;
  AppendCommandLineNumber(line, slot);
  AppendCommandLineArgument(line, command);
  AppendCommandLineArgument(line, wsid);
  AppendCommandLineArgument(line, argument);
  return line;
}

// The receiver owns and frees the arguments; a post that fails frees them here.
void PostCommand(const BulletinWin& list, const AnsiStr& line) {
  auto* arguments = new CommandArguments(line);
  HWND context = list.GetContextWindow();
  if (context == nullptr || !PostMessageW(context, kBulletinCommandPost, 0, reinterpret_cast<LPARAM>(arguments)))
    delete arguments;
}

void SelectAndPost(const BulletinWin& list, const BulletinEntry& shown, const char* command, char kind, UINT post) {
  shown.SelectDocument(AnsiStr(command), kind);
  list.PostToContext(post, static_cast<LPARAM>(kind));
}

// A message box whose texts were copied under the list lock, shown after it was released.
struct DetailsBox {
  bool show = false;
  AnsiStr caption;
  AnsiStr text;
  UINT icon = MB_ICONERROR;
};

void ShowDetailsBox(const DetailsBox& box) {
  if (!box.show) return;
  const WideStr caption(box.caption), text(box.text);
  MessageBoxW(nullptr, text.GetStr(), caption.GetStr(), MB_OK | box.icon);
}

// ---- the context menu ----

bool ShowItemMenu(HWND item, bool centred, LPARAM at) {
  BulletinWin* list = ItemListOf(item);
  if (list == nullptr) return false;
  const BulletinEntry* shown = list->FindShownEntry(item);
  if (shown == nullptr) return false;
  const std::vector<BulletinMenuItem> items = BuildBulletinMenu(*list, *shown);
  if (items.empty()) return false;
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return false;
  constexpr UINT kFirstId = 5001;
  for (size_t i = 0; i < items.size(); ++i) {
    const WideStr caption(QivGuiBase::EscapeLabel(items[i].caption));
    AppendMenuW(menu, MF_STRING, kFirstId + i, caption.GetStr());
    if (items[i].command.IsEqual("default")) SetMenuDefaultItem(menu, static_cast<UINT>(i), TRUE);
  }
  POINT point{50, 50};
  if (centred) {
    RECT r{};
    if (GetWindowRect(item, &r)) point = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  } else {
    point = POINT{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
    ClientToScreen(item, &point);
  }
  const int choice = static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY, point.x, point.y, 0, item,
                                                     nullptr));
  DestroyMenu(menu);
  if (choice < static_cast<int>(kFirstId) || choice >= static_cast<int>(kFirstId + items.size())) return true;
  RunBulletinMenuCommand(*list, item, items[static_cast<size_t>(choice) - kFirstId]);
  return true;
}

// ---- keys ----

void OnItemKey(HWND item, WPARAM key) {
  BulletinWin* list = ItemListOf(item);
  if (list == nullptr) return;
  switch (key) {
    case VK_TAB: PostBulletinToUi(kBulletinTabPost, (GetKeyState(VK_SHIFT) & 0x8000) != 0 ? 1 : 0); break;
    case VK_ESCAPE: PostBulletinToUi(kBulletinEscapePost, 0); break;
    case VK_PRIOR:
      PostBulletinToUi(kBulletinPageUpPost, reinterpret_cast<LPARAM>(list->GetSelected()));
      break;
    case VK_NEXT:
      PostBulletinToUi(kBulletinPageDownPost, reinterpret_cast<LPARAM>(list->GetSelected()));
      break;
    case VK_UP: list->MoveFocus(false); break;
    case VK_DOWN: list->MoveFocus(true); break;
    default: break;
  }
}

INT_PTR OnItemColor(HWND item, UINT message, HDC context, HWND control) {
  BulletinWin* list = ItemListOf(item);
  if (list == nullptr) return 0;
  const BulletinWin::ItemColors colors = list->GetItemColors(item);
  if (message == WM_CTLCOLORSTATIC && context != nullptr) {
    const int id = control != nullptr ? static_cast<int>(GetWindowLongPtrW(control, GWLP_ID)) : 0;
    SetTextColor(context, id == kBulletinSecondLine ? colors.secondLine : id == kBulletinLink ? colors.link
                                                                                             : colors.other);
    SetBkMode(context, TRANSPARENT);
  }
  return reinterpret_cast<INT_PTR>(colors.brush);
}

void PaintIconArea(HWND area) {
  PAINTSTRUCT paint{};
  HDC target = BeginPaint(area, &paint);
  if (target == nullptr) return;
  RECT client{};
  GetClientRect(area, &client);
  const int width = client.right - client.left, height = client.bottom - client.top;
  HWND item = GetParent(area);
  BulletinWin* list = ItemListOf(item);
  COLORREF background = list != nullptr ? list->GetColor(kNormalBackground) : GetSysColor(COLOR_WINDOW);
  const BulletinEntry* shown = list != nullptr ? list->FindShownEntry(item) : nullptr;
  if (list != nullptr) {
    HWND focus = GetFocus();
    if (focus != nullptr && (focus == item || IsChild(item, focus))) background = list->GetColor(kFocusedBackground);
    else if (item == list->GetSelected()) background = list->GetColor(kSelectedBackground);
    else if (shown != nullptr && (shown->HasDetails() || HasNotice(*shown) || shown->HasUserAction()))
      background = list->GetColor(IsErrorDetails(*shown) ? kErrorBackground : kAttentionBackground);
  }
  HDC memory = CreateCompatibleDC(target);
  HBITMAP bitmap = memory != nullptr ? CreateCompatibleBitmap(target, std::max(width, 1), std::max(height, 1)) : nullptr;
  if (memory != nullptr && bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    HBRUSH brush = CreateSolidBrush(background);
    FillRect(memory, &client, brush);
    DeleteObject(brush);
    if (shown != nullptr) {
      const int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
      const int x = (width - cx) / 2, y = (height - cy) / 2;
      if (shown->icon) DrawIconEx(memory, x, y, shown->icon.GetHandle(), cx, cy, 0, nullptr, DI_NORMAL);
      if (shown->overlay) DrawIconEx(memory, x, y, shown->overlay.GetHandle(), cx, cy, 0, nullptr, DI_NORMAL);
    }
    BitBlt(target, 0, 0, width, height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  EndPaint(area, &paint);
}

// ---- the behaviour of the rows ----

class ItemWindows final : public IBulletinItems {
 public:
  void ShowProgress(const BulletinEntry& shown) override {
    HWND item = shown.itemWindow;
    if (item == nullptr) return;
    HWND meter = GetDlgItem(item, kBulletinMeter), link = GetDlgItem(item, kBulletinLink);
    HWND title = GetDlgItem(item, kBulletinTitle), second = GetDlgItem(item, kBulletinSecondLine);
    const bool visible = IsShownControl(meter);
    if (shown.progress >= 0 && !visible) {
      // The title rises level with the icon; the second line follows.
      const int dy = ControlRect(item, GetDlgItem(item, kBulletinIconArea)).top - ControlRect(item, title).top;
      MoveControlBy(item, title, dy);
      MoveControlBy(item, second, dy);
      SetMeterStateOf(meter, shown.mark);
      ShowWindow(meter, SW_SHOWNA);
    } else if (shown.progress < 0 && visible) {
      ShowWindow(meter, SW_HIDE);
      if (!WantsLink(shown)) ShowWindow(link, SW_HIDE);
      const int dy = (ControlRect(item, meter).bottom - ControlRect(item, second).bottom) / 2;
      MoveControlBy(item, title, dy);
      MoveControlBy(item, second, dy);
    }
    SendMessageW(meter, PBM_SETPOS, static_cast<WPARAM>(std::max<int64_t>(shown.progress, 0)), 0);
  }

  void SetMeterState(const BulletinEntry& shown) override {
    if (shown.itemWindow == nullptr) return;
    HWND meter = GetDlgItem(shown.itemWindow, kBulletinMeter);
    if (shown.progress >= 0 && IsShownControl(meter)) SetMeterStateOf(meter, shown.mark);
  }

  void UpdateLink(const BulletinEntry& shown) override {
    HWND item = shown.itemWindow;
    if (item == nullptr) return;
    HWND link = GetDlgItem(item, kBulletinLink), meter = GetDlgItem(item, kBulletinMeter);
    const bool details = shown.HasDetails(), notice = HasNotice(shown);
    AnsiStr text;
    bool enabled = true;
    if (details && !shown.warning && NoticeEmpty(shown)) {
      text = GetText(735, AnsiStr("Details"));
    } else if (shown.HasUserAction()) {
      text = shown.GetDetailsCaption();
    } else if (!details && !notice) {
      if (shown.cancellable) {
        text = shown.detailsFlag ? GetText(735, AnsiStr("Details")) : GetText(5, AnsiStr("Cancel"));
        enabled = !shown.mark;
      }
    } else {
      text = GetText(735, AnsiStr("Details"));
    }
    if (text.GetLen() > 0) SetLinkText(item, link, text);
    const bool wanted = WantsLink(shown);
    if (wanted) {
      ShowWindow(link, SW_SHOWNA);
      EnableWindow(link, enabled ? TRUE : FALSE);
    } else {
      EnableWindow(link, FALSE);
      ShowWindow(link, SW_HIDE);
    }
    const RECT linkRect = ControlRect(item, link), bar = ControlRect(item, meter);
    const int right = wanted ? linkRect.left - 5 : linkRect.right;
    SetWindowPos(meter, nullptr, 0, 0, std::max(right - bar.left, 0), bar.bottom - bar.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  INT_PTR ItemMessage(HWND item, UINT message, WPARAM wParam, LPARAM lParam) override {
    BulletinWin* list = ItemListOf(item);
    switch (message) {
      case WM_SETFOCUS:
        if (list != nullptr) list->SelectItem(item);
        return 1;
      case WM_KILLFOCUS: InvalidateWindowTree(item); return 0;
      case WM_MOUSEACTIVATE:
        PostBulletinToUi(kBulletinItemActivatedPost, reinterpret_cast<LPARAM>(item));
        SetWindowLongPtrW(item, DWLP_MSGRESULT, MA_ACTIVATE);
        SetFocus(item);
        return 1;
      case kBulletinItemFocusMessage: SetFocus(item); return 1;
      case WM_GETOBJECT:
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|BULL|           |%p| GETOBJECT", static_cast<void*>(item)));
        return 0;
      case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (list != nullptr && header != nullptr && header->idFrom == static_cast<UINT_PTR>(kBulletinLink) &&
            (header->code == NM_CLICK || header->code == NM_RETURN))
          list->ClickLink(item);
        return 0;
      }
      case WM_CONTEXTMENU: ShowItemMenu(item, true, lParam); return 1;
      case WM_RBUTTONDOWN: ShowItemMenu(item, false, lParam); return 1;
      case WM_KEYDOWN: OnItemKey(item, wParam); return 0;
      case WM_CHAR:
        if (wParam == 3 && list != nullptr) {
          if (const BulletinEntry* shown = list->FindShownEntry(item)) shown->SelectDocument(AnsiStr("copy"), 'W');
          list->PostToContext(kBulletinCopyPost, 'W');
        }
        return 0;
      case WM_LBUTTONDBLCLK:
        if (list != nullptr) {
          if (const BulletinEntry* shown = list->FindShownEntry(item)) shown->SelectDocument(AnsiStr("select"), 'F');
          list->PostToContext(kBulletinSelectPost, 'F');
        }
        return 1;
      case WM_CTLCOLORDLG:
      case WM_CTLCOLORSTATIC:
        return OnItemColor(item, message, reinterpret_cast<HDC>(wParam),
                           message == WM_CTLCOLORSTATIC ? reinterpret_cast<HWND>(lParam) : nullptr);
      default: return 0;
    }
  }
};

}  // namespace

IBulletinItems& BulletinItemWindows() {
  static ItemWindows* const windows = new ItemWindows;
  return *windows;
}

void InvalidateWindowTree(HWND window) {
  if (window == nullptr) return;
  InvalidateRect(window, nullptr, TRUE);
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
    InvalidateWindowTree(child);
}

void PostBulletinToUi(UINT message, LPARAM lParam) {
  ZorelInvoker invoker;
  invoker.PostToTarget(message, 0, lParam);
}

void InitMeter(HWND item, bool builtInColors) {
  HWND meter = GetDlgItem(item, kBulletinMeter);
  SendMessageW(meter, PBM_SETRANGE32, 0, 10000);
  SendMessageW(meter, PBM_SETBARCOLOR, 0, builtInColors ? 0xA56700 : CLR_DEFAULT);
  SendMessageW(meter, PBM_SETBKCOLOR, 0, builtInColors ? 0xE5DEDB : CLR_DEFAULT);
}

LRESULT CALLBACK BulletinIconAreaProc(HWND area, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_NCPAINT: return 0;
    case WM_PAINT: PaintIconArea(area); return 0;
    default: break;
  }
  BulletinWin* list = ItemListOf(GetParent(area));
  WNDPROC kept = list != nullptr ? list->GetIconAreaProc() : nullptr;
  if (kept == nullptr) return DefWindowProcW(area, message, wParam, lParam);
  return CallWindowProcW(kept, area, message, wParam, lParam);
}

std::vector<BulletinMenuItem> BuildBulletinMenu(const BulletinWin& list, const BulletinEntry& entry) {
  std::vector<BulletinMenuItem> items;
  if (entry.HasUserAction())
    items.push_back({entry.GetDetailsCaption(), entry.GetDetailsAction(), entry.GetDetailsArgument()});
  if (entry.GetWsid().GetLen() > 0) {
    items.push_back({GetText(318, AnsiStr("Show")), AnsiStr("default"), AnsiStr()});
    items.push_back({FillText(GetText(313, AnsiStr("Show in %1$s Web Client")), {GetProductDisplayName()}),
                     AnsiStr("show_ws"), AnsiStr()});
    items.push_back({GetText(308, AnsiStr("Copy link")), AnsiStr("copy_ws"), AnsiStr()});
  }
  const AnsiStr menu =
      entry.GetKey().GetPath().GetLen() > 0 ? entry.GetKey().Read(AnsiStr(""), AnsiStr("menu"), AnsiStr()) : AnsiStr();
  if (menu.GetLen() > 0 && list.GetRootKey().GetPath().GetLen() > 0) {
    Registry commands(list.GetRootKey());
    commands.Append(AnsiStr("cmds")).Append(menu);
    const unsigned count = commands.GetValueNameCount();
    for (unsigned i = 0; i < count; ++i) {
      const AnsiStr name = commands.GetValueName(i);
      const AnsiStr caption = GetText(name, AnsiStr());
      if (name.GetLen() > 0 && caption.GetLen() > 0) items.push_back({caption, name, AnsiStr()});
    }
  }
  return items;
}

void RunBulletinMenuCommand(BulletinWin& list, HWND item, const BulletinMenuItem& choice) {
  const BulletinEntry* shown = list.FindShownEntry(item);
  if (shown == nullptr) return;
  if (choice.command.IsEqual("default")) {
    SelectAndPost(list, *shown, "select", 'F', kBulletinSelectPost);
  } else if (choice.command.IsEqual("show_ws")) {
    SelectAndPost(list, *shown, "select", 'W', kBulletinSelectPost);
  } else if (choice.command.IsEqual("copy_ws")) {
    SelectAndPost(list, *shown, "copy", 'W', kBulletinCopyPost);
  } else if (choice.command.IsEqual("resconf")) {
    PostCommand(list, CommandLine(shown->slot, choice.command, shown->GetWsid(), choice.argument));
  }
}

// ---- the list's side of the items ----

BulletinEntry* BulletinWin::FindEntryOfWindow(HWND item) {
  if (item == nullptr) return nullptr;
  for (BulletinEntry& entry : entries_)
    if (entry.itemWindow == item) return &entry;
  return nullptr;
}

const BulletinEntry* BulletinWin::FindShownEntry(HWND item) const {
  if (item == nullptr) return nullptr;
  for (const BulletinEntry& copy : shown_)
    if (copy.itemWindow == item) return &copy;
  return nullptr;
}

void BulletinWin::PostToContext(UINT message, LPARAM lParam) const {
  if (contextWindow_ != nullptr) PostMessageW(contextWindow_, message, 0, lParam);
}

void BulletinWin::SelectItem(HWND item) {
  InvalidateWindowTree(selected_);
  selected_ = item;
  InvalidateWindowTree(selected_);
}

void BulletinWin::MoveFocus(bool down) {
  if (selected_ == nullptr || shown_.empty()) return;
  size_t at = shown_.size() - 1;
  bool found = false;
  for (size_t i = 0; i < shown_.size(); ++i) {
    if (shown_[i].itemWindow == selected_) {
      at = i;
      found = true;
      break;
    }
  }
  if (found) {
    if (down && at + 1 < shown_.size()) ++at;
    else if (!down && at > 0) --at;
  }
  HWND next = shown_[at].itemWindow;
  if (next == nullptr) return;
  SelectItem(next);
  SetFocus(next);
  PostBulletinToUi(kBulletinItemActivatedPost, reinterpret_cast<LPARAM>(next));
}

BulletinWin::ItemColors BulletinWin::GetItemColors(HWND item) {
  ItemColors colors{colors_[kSecondaryText], colors_[kLinkColor], colors_[kNormalText], brushes_[0],
                    colors_[kNormalBackground]};
  Lock();
  const BulletinEntry* entry = FindEntryOfWindow(item);
  if (entry != nullptr && entry->IsFree()) entry = nullptr;
  HWND focus = GetFocus();
  if (entry == nullptr) {
    // No entry for the window: the defaults.
  } else if (focus != nullptr && (focus == item || IsChild(item, focus))) {
    colors.secondLine = colors.link = colors.other = colors_[kFocusedText];
    colors.brush = brushes_[1];
    colors.background = colors_[kFocusedBackground];
  } else if (item == selected_) {
    colors.secondLine = colors.link = colors.other = colors_[kSelectedText];
    colors.brush = brushes_[2];
    colors.background = colors_[kSelectedBackground];
  } else if (!entry->HasDetails() && !HasNotice(*entry)) {
    if (entry->HasUserAction()) {
      colors.secondLine = colors_[kNormalText];
      colors.brush = brushes_[4];
      colors.background = colors_[kAttentionBackground];
    }
  } else {
    colors.secondLine = colors_[kNormalText];
    const bool error = IsErrorDetails(*entry);
    colors.brush = brushes_[error ? 3 : 4];
    colors.background = colors_[error ? kErrorBackground : kAttentionBackground];
  }
  Unlock();
  return colors;
}

void BulletinWin::ClickLink(HWND item) {
  DetailsBox box;
  AnsiStr command;
  Lock();
  for (BulletinEntry& entry : entries_) {
    if (entry.itemWindow != item || entry.IsFree()) continue;
    const bool details = entry.HasDetails(), notice = HasNotice(entry);
    const bool detailsBox = IsErrorDetails(entry) || ((details || notice) && !entry.HasUserAction());
    if (detailsBox) {
      box.show = true;
      box.caption = entry.title;
      box.text = entry.GetDetailTitle().GetLen() > 0 ? entry.GetDetailTitle() : entry.GetNoticeTitle();
      const AnsiStr content = QivGuiBase::SimpleUnQuote(QivGuiBase::ExtendedQuote(entry.GetDetailsText()));
      if (content.GetLen() > 0) box.text = box.text + "\r\n\r\n" + content;
      box.icon = IsErrorDetails(entry) ? MB_ICONERROR : MB_ICONWARNING;
    } else if (entry.HasUserAction()) {
      command = CommandLine(entry.slot, entry.GetDetailsAction(), entry.GetWsid(), entry.GetDetailsArgument());
    } else if (entry.cancellable && !entry.mark) {
      entry.mark = true;
      entry.detailsFlag = false;
      // The bar turns paused and the link disabled at the next refresh.
      entry.meterStateChanged = entry.linkChanged = entry.repaint = true;
      PostToContext(kBulletinInterruptPost, 1);
    }
    break;
  }
  Unlock();
  if (command.GetLen() > 0) PostCommand(*this, command);
  // Shown after the lock is released: the workers that feed other bulletins go on meanwhile.
  ShowDetailsBox(box);
}

}  // namespace CX
