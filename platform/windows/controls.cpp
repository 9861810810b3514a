// The built-in controls that dialogs are made of: "button", "static", "SysLink",
// "SysTabControl32" and "msctls_progress32" (the edits, lists and scroll bars have files of their own). Each is a real window of the window manager; what it keeps beyond its window
// (check state, icon, tab items) lives in its window extra bytes or in a body it owns.
#include <string>
#include <vector>

#include "plat/commctrl.h"
#include "plat/dialog.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "windows/controlpaint_internal.h"
#include "windows/controls_internal.h"

namespace QivPlat {
namespace {

// Extra bytes of a button: its check state and its icon.
constexpr int kButtonState = 0;
// Eight bytes are one 64-bit LONG_PTR, the unit that GetWindowLongPtrW and SetWindowLongPtrW move
// at offset kButtonState.
constexpr int kButtonExtra = 8;
// Extra bytes of a static: its icon.
constexpr int kStaticIcon = 0;
// Extra bytes of a tab control: its body.
constexpr int kTabBody = 0;

// The font is a window property rather than extra bytes, so one handler serves every class
// whatever its extra bytes hold.
constexpr const char16_t* kFontProperty = u"QivPlatControlFont";

// WM_SETFONT and WM_GETFONT of every control: the font is kept, not owned.
bool FontMessage(HWND hwnd, UINT message, WPARAM wParam, LRESULT& result) {
  if (message == WM_SETFONT) {
    // A zero font drops the property. WM_GETFONT then answers null, which the painting code takes
    // as leaving the context's font alone.
    if (wParam != 0) SetPropW(hwnd, kFontProperty, reinterpret_cast<HANDLE>(wParam));
    else RemovePropW(hwnd, kFontProperty);
    result = 0;
    return true;
  }
  if (message == WM_GETFONT) {
    result = reinterpret_cast<LRESULT>(GetPropW(hwnd, kFontProperty));
    return true;
  }
  // Removes the property but still returns false, so that the control's own procedure sees
  // WM_NCDESTROY too and can free its body or link states.
  if (message == WM_NCDESTROY) RemovePropW(hwnd, kFontProperty);
  return false;
}

// Read from the style every time, since BM_SETSTYLE can change the type while the window lives.
// The result means something only for a window of class Button.
UINT TypeOf(HWND hwnd) { return static_cast<UINT>(GetWindowLongPtrW(hwnd, GWL_STYLE)) & BS_TYPEMASK; }

bool IsRadio(UINT type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// WM_COMMAND carries the control's id in the low word and the code in the high word, so only 16
// bits of the id get through. SendMessageW returns after the parent has handled it; the parent may
// have changed or destroyed the control by then.
void NotifyParent(HWND hwnd, WORD code) {
  const auto id = static_cast<WORD>(GetWindowLongPtrW(hwnd, GWLP_ID));
  HWND parent = GetParent(hwnd);
  if (parent != nullptr) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(hwnd));
}

// An automatic radio button unchecks the other radio buttons of its group when it is checked; check
// boxes in the same group keep their state.
void UncheckGroupRadios(HWND hwnd) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  HWND item = hwnd;
  for (;;) {
    // The walk through the group wraps around, so coming back to the starting button ends the
    // loop, as does a null answer.
    item = GetNextDlgGroupItem(parent, item, FALSE);
    if (item == nullptr || item == hwnd) break;
    char16_t cls[16] = {};
    GetClassNameW(item, cls, 16);
    // The type bits of another class mean something else: a static in the group could look like a
    // radio button by its style alone. A longer class name is cut to 15 characters and still does
    // not match.
    if (std::u16string_view(cls) != u"Button") continue;
    // BM_SETCHECK sends no BN_CLICKED, so the parent hears only of the button that was clicked.
    if (IsRadio(TypeOf(item))) SendMessageW(item, BM_SETCHECK, BST_UNCHECKED, 0);
  }
}

// Shared by the mouse, the space key and BM_CLICK. The automatic types change their state first
// and the parent is told last, so a parent that asks for BM_GETCHECK while handling BN_CLICKED
// gets the new state. The other check and radio types keep their state here and leave the change
// to the parent.
void Click(HWND hwnd) {
  const UINT type = TypeOf(hwnd);
  if (type == BS_GROUPBOX || !IsWindowEnabled(hwnd)) return;
  const LONG_PTR state = GetWindowLongPtrW(hwnd, kButtonState);
  if (type == BS_AUTOCHECKBOX) {
    SetWindowLongPtrW(hwnd, kButtonState, state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
  } else if (type == BS_AUTO3STATE) {
    // The order is unchecked, checked, indeterminate and back to unchecked, so three clicks return
    // to the start.
    SetWindowLongPtrW(hwnd, kButtonState, state == BST_UNCHECKED ? BST_CHECKED
                                          : state == BST_CHECKED ? BST_INDETERMINATE
                                                                 : BST_UNCHECKED);
  } else if (type == BS_AUTORADIOBUTTON) {
    SetWindowLongPtrW(hwnd, kButtonState, BST_CHECKED);
    UncheckGroupRadios(hwnd);
  }
  NotifyParent(hwnd, BN_CLICKED);
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Font messages are settled before the switch. The variable font is the answer only when
  // FontMessage returns true; otherwise the message goes on below.
  if (LRESULT font = 0; FontMessage(hwnd, message, wParam, font)) return font;
  switch (message) {
    case BM_CLICK:
    case WM_LBUTTONUP:
      Click(hwnd);
      return 0;
    case WM_KEYUP:
      if (wParam == VK_SPACE) Click(hwnd);
      return 0;
    case BM_GETCHECK: {
      const UINT type = TypeOf(hwnd);
      // Types without a check mark answer 0 whatever the extra bytes hold. The last comparison
      // covers both command link types, the two highest values under BS_TYPEMASK.
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_GROUPBOX || type >= BS_COMMANDLINK) return 0;
      return GetWindowLongPtrW(hwnd, kButtonState);
    }
    case BM_SETCHECK: {
      const UINT type = TypeOf(hwnd);
      LONG_PTR state = static_cast<LONG_PTR>(wParam);
      // Only the three-state types can store the third state. Sent to a BS_AUTOCHECKBOX,
      // BST_INDETERMINATE is stored as BST_CHECKED, and a value that is no check state, such as 7,
      // is stored as BST_UNCHECKED.
      if (state == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) state = BST_CHECKED;
      if (state != BST_UNCHECKED && state != BST_CHECKED && state != BST_INDETERMINATE) state = BST_UNCHECKED;
      SetWindowLongPtrW(hwnd, kButtonState, state);
      return 0;
    }
    case BM_GETSTATE:
      // The check state takes up the low two bits and BST_FOCUS a higher one, so both fit in one
      // answer.
      return GetWindowLongPtrW(hwnd, kButtonState) | (GetFocus() == hwnd ? BST_FOCUS : 0);
    case BM_SETSTYLE: {
      const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
      // The low 16 bits are the button's own style. The high 16 hold the general window bits, such
      // as visible and disabled, and have to survive the change.
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>((style & ~0xFFFFu) | (wParam & 0xFFFFu)));
      return 0;
    }
    case WM_GETDLGCODE: {
      const UINT type = TypeOf(hwnd);
      // The dialog code uses these answers to find the default button and to move the default
      // mark, so they have to follow the current type after a BM_SETSTYLE.
      if (type == BS_DEFPUSHBUTTON || type == BS_DEFCOMMANDLINK) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON || type == BS_COMMANDLINK) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    }
    case WM_SETFOCUS:
      NotifyParent(hwnd, BN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(hwnd, BN_KILLFOCUS);
      return 0;
    case WM_PAINT:
      return PaintButton(hwnd);
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; FontMessage(hwnd, message, wParam, font)) return font;
  switch (message) {
    case STM_SETICON:
      // SetWindowLongPtrW returns the value it replaces, so the sender gets the former icon back.
      // Neither icon is destroyed here; ownership stays outside the control.
      return SetWindowLongPtrW(hwnd, kStaticIcon, static_cast<LONG_PTR>(wParam));
    case STM_GETICON:
      return GetWindowLongPtrW(hwnd, kStaticIcon);
    case WM_PAINT:
      return PaintStatic(hwnd, reinterpret_cast<HICON>(GetWindowLongPtrW(hwnd, kStaticIcon)));
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

std::u16string TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  // The buffer has one unit for the terminator, and the resize then drops it together with
  // whatever was not filled.
  std::u16string text(static_cast<size_t>(length) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return text;
}

// The addresses of the text's links, in order; a link without HREF has an empty one.
std::vector<std::u16string> LinksOf(const std::u16string& text) {
  // Worked example: the text See <A HREF="p">one</A> or <a>two</a> gives two entries, p and an
  // empty one. The closing tags start with a slash and are skipped.
  std::vector<std::u16string> links;
  size_t at = 0;
  // Folds ASCII letters only and one unit to one unit, so a position found in the folded tag is
  // valid in the original, from which the address is cut with its case kept.
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  while ((at = text.find(u'<', at)) != std::u16string::npos) {
    const size_t close = text.find(u'>', at);
    // A bracket that is never closed ends the search; the links found before it still count.
    if (close == std::u16string::npos) break;
    std::u16string tag = text.substr(at + 1, close - at - 1);
    at = close + 1;
    // The name has to be the letter a alone, so a tag like abbr is passed over because its second
    // character is not a space.
    if (tag.empty() || lower(tag[0]) != u'a' || (tag.size() > 1 && tag[1] != u' ')) continue;
    std::u16string address;
    std::u16string folded;
    for (char16_t c : tag) folded.push_back(lower(c));
    const size_t href = folded.find(u"href=");
    if (href != std::u16string::npos) {
      // Skips the 5 characters of href= to reach the value or its opening quote.
      size_t start = href + 5;
      char16_t quote = start < tag.size() && (tag[start] == u'"' || tag[start] == u'\'') ? tag[start] : 0;
      if (quote != 0) ++start;
      // A quoted address ends at the same kind of quote, an unquoted one at the next space. If
      // that end is missing, the rest of the tag is the address.
      size_t end = quote != 0 ? tag.find(quote, start) : tag.find(u' ', start);
      if (end == std::u16string::npos) end = tag.size();
      address = tag.substr(start, end - start);
    }
    // Added even when the address is empty, because the place in the list is the link's index in
    // LM_SETITEM, LM_GETITEM and LM_CLICKLINK.
    links.push_back(address);
  }
  return links;
}

// The states of a link control's links as LM_SETITEM left them; enabled until told otherwise.
constexpr const char16_t* kLinkStatesProperty = u"QivPlatLinkStates";
// The vector is on the heap and its pointer in a window property; the window owns it until
// LinkProc deletes it in WM_NCDESTROY. With make false the result is null as long as no state has
// been set, so readers have to check it.
std::vector<UINT>* LinkStatesOf(HWND hwnd, bool make) {
  auto* states = reinterpret_cast<std::vector<UINT>*>(GetPropW(hwnd, kLinkStatesProperty));
  if (states == nullptr && make) {
    states = new std::vector<UINT>;
    SetPropW(hwnd, kLinkStatesProperty, reinterpret_cast<HANDLE>(states));
  }
  return states;
}
UINT LinkState(HWND hwnd, size_t index) {
  const std::vector<UINT>* states = LinkStatesOf(hwnd, false);
  // The vector reaches only as far as the highest link ever set, so an index beyond it means the
  // default.
  return states != nullptr && index < states->size() ? (*states)[index] : LIS_ENABLED;
}

LRESULT CALLBACK LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; FontMessage(hwnd, message, wParam, font)) return font;
  switch (message) {
    case LM_GETLINKCOUNT:
      // The links are parsed from the window text on each request. A new text therefore counts at
      // once, while states set earlier stay with their index.
      return static_cast<LRESULT>(LinksOf(TextOf(hwnd)).size());
    case LM_SETITEM:
    case LM_GETITEM: {
      auto* item = reinterpret_cast<LITEM*>(lParam);
      // Links are found by index only, so an item without LIF_ITEMINDEX is refused. The negative
      // check has to come before the cast to size_t.
      if (item == nullptr || !(item->mask & LIF_ITEMINDEX) || item->iLink < 0) return FALSE;
      const size_t index = static_cast<size_t>(item->iLink);
      if (index >= LinksOf(TextOf(hwnd)).size()) return FALSE;
      if (message == LM_GETITEM) {
        if (item->mask & LIF_STATE) item->state = LinkState(hwnd, index) & item->stateMask;
        return TRUE;
      }
      if (item->mask & LIF_STATE) {
        std::vector<UINT>& states = *LinkStatesOf(hwnd, true);
        // Links skipped over start out enabled: setting link 2 first makes three entries, with 0
        // and 1 at LIS_ENABLED.
        if (states.size() <= index) states.resize(index + 1, LIS_ENABLED);
        // Only bits in stateMask change. With LIS_ENABLED in the mask and 0 in state the link
        // becomes disabled and its other bits stay.
        states[index] = (states[index] & ~item->stateMask) | (item->state & item->stateMask);
      }
      return TRUE;
    }
    case WM_NCDESTROY:
      // Deleting null is harmless, so a control whose states were never set needs no special case.
      // The property goes right after, so no stale pointer can be read.
      delete LinkStatesOf(hwnd, false);
      RemovePropW(hwnd, kLinkStatesProperty);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case LM_CLICKLINK:
    case WM_LBUTTONUP: {
      const std::vector<std::u16string> links = LinksOf(TextOf(hwnd));
      // A mouse click stands for link 0, while LM_CLICKLINK names its link in wParam. A negative
      // number becomes a huge size_t and fails the range check below.
      const size_t index = message == LM_CLICKLINK ? static_cast<size_t>(wParam) : 0;
      if (index >= links.size()) return FALSE;
      // A disabled link, or a disabled control, is not clicked.
      if (!(LinkState(hwnd, index) & LIS_ENABLED) || !IsWindowEnabled(hwnd)) return FALSE;
      NMLINK link{};
      link.hdr.hwndFrom = hwnd;
      link.hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongPtrW(hwnd, GWLP_ID));
      link.hdr.code = NM_CLICK;
      link.item.iLink = static_cast<int>(index);
      // The copy adds no terminator. The zeroed structure supplies it, since at most
      // L_MAX_URL_LENGTH - 1 units are written and longer addresses are cut.
      links[index].copy(link.item.szUrl, L_MAX_URL_LENGTH - 1);
      HWND parent = GetParent(hwnd);
      // The structure is on the stack and valid only during this call, so a parent that wants to
      // keep the address has to copy it.
      if (parent != nullptr) SendMessageW(parent, WM_NOTIFY, link.hdr.idFrom, reinterpret_cast<LPARAM>(&link));
      return TRUE;
    }
    case WM_GETDLGCODE: {
      if (LinksOf(TextOf(hwnd)).empty()) return DLGC_STATIC;
      // Enter on a focused link is the link's, not the dialog's default button's.
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      // lParam points to the key message when the dialog asks about one key and is null for a
      // general question. Claiming only Enter leaves Tab and Escape to the dialog.
      return msg != nullptr && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN ? DLGC_WANTALLKEYS : 0;
    }
    case WM_KEYDOWN: {
      if (wParam != VK_RETURN) return 0;
      const std::vector<std::u16string> links = LinksOf(TextOf(hwnd));
      if (links.empty()) return 0;
      NMLINK link{};
      link.hdr.hwndFrom = hwnd;
      link.hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongPtrW(hwnd, GWLP_ID));
      // The zeroed structure leaves iLink at 0, which matches the first link's address copied
      // below.
      link.hdr.code = NM_RETURN;
      links[0].copy(link.item.szUrl, L_MAX_URL_LENGTH - 1);
      HWND parent = GetParent(hwnd);
      if (parent != nullptr) SendMessageW(parent, WM_NOTIFY, link.hdr.idFrom, reinterpret_cast<LPARAM>(&link));
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// A progress bar: its range (0 to 100 at first) and position, kept in 32 bits, its colours and state.
struct ProgressBody {
  // Position is brought back between low and high after each change of range or position, which
  // the painting relies on to keep the bar within its width.
  int low = 0;
  int high = 100;
  int position = 0;
  int step = 10;
  // CLR_DEFAULT is stored as it is and turned into a system colour only when painting, so the bar
  // follows a change of the system colours.
  COLORREF bar = CLR_DEFAULT;
  COLORREF background = CLR_DEFAULT;
  int state = PBST_NORMAL;
};

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; FontMessage(hwnd, message, wParam, font)) return font;
  ProgressBody* body = nullptr;
  // The cases below use body without checking it, so they depend on ControlBodyMessage returning
  // true whenever there is none.
  if (LRESULT done = 0; ControlBodyMessage(hwnd, message, wParam, lParam, body, done)) return done;
  // Captures the pointer, not the limits, so within one message it already sees a range that was
  // just stored. The range has to be set before the position is clamped.
  auto clamp = [body](int value) { return value < body->low ? body->low : value > body->high ? body->high : value; };
  switch (message) {
    case PBM_SETRANGE: {
      // The former range is packed as low word and high word: 0 to 100 comes back as 0x00640000.
      // Limits beyond 16 bits are cut in this answer; PBM_GETRANGE gives them in full.
      const LRESULT previous = MAKELONG(static_cast<WORD>(body->low), static_cast<WORD>(body->high));
      // The words are unsigned, so this message can set limits from 0 to 65535 only. Negative or
      // larger ones need PBM_SETRANGE32.
      body->low = LOWORD(lParam);
      body->high = HIWORD(lParam);
      body->position = clamp(body->position);
      return previous;
    }
    case PBM_SETRANGE32: {
      const LRESULT previous = MAKELONG(static_cast<WORD>(body->low), static_cast<WORD>(body->high));
      body->low = static_cast<int>(wParam);
      body->high = static_cast<int>(lParam);
      body->position = clamp(body->position);
      return previous;
    }
    case PBM_GETRANGE: {
      auto* range = reinterpret_cast<PBRANGE*>(lParam);
      if (range != nullptr) *range = PBRANGE{body->low, body->high};
      return wParam ? body->low : body->high;
    }
    case PBM_SETPOS: {
      const int previous = body->position;
      body->position = clamp(static_cast<int>(wParam));
      return previous;
    }
    case PBM_DELTAPOS: {
      const int previous = body->position;
      // The cast makes the amount signed, so a negative delta moves the bar back, at most to low.
      body->position = clamp(body->position + static_cast<int>(wParam));
      return previous;
    }
    case PBM_SETSTEP: {
      const int previous = body->step;
      body->step = static_cast<int>(wParam);
      return previous;
    }
    case PBM_STEPIT: {
      const int previous = body->position;
      // Stepping past the end starts again from the other end, as the bar does.
      int next = body->position + body->step;
      // The part beyond the end is carried over: in 0 to 100, a step of 10 from 95 gives 105 and
      // then 5. A step of -10 from 5 gives -5 and then 95. The clamp catches steps longer than the
      // range: 250 from 0 wraps to 150 and ends at 100.
      if (next > body->high) next = body->low + (next - body->high);
      if (next < body->low) next = body->high - (body->low - next);
      body->position = clamp(next);
      return previous;
    }
    case PBM_GETPOS:
      return body->position;
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      // The reference picks the field, so both messages share the exchange and the repaint.
      COLORREF& color = message == PBM_SETBARCOLOR ? body->bar : body->background;
      const COLORREF previous = color;
      color = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return static_cast<LRESULT>(previous);
    }
    case PBM_GETBARCOLOR:
      return static_cast<LRESULT>(body->bar);
    case PBM_GETBKCOLOR:
      return static_cast<LRESULT>(body->background);
    case PBM_SETSTATE: {
      const int previous = body->state;
      // An unknown state changes nothing and is answered with the current one.
      if (wParam != PBST_NORMAL && wParam != PBST_ERROR && wParam != PBST_PAUSED) return previous;
      body->state = static_cast<int>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return previous;
    }
    case PBM_GETSTATE:
      return body->state;
    case WM_ERASEBKGND:
      // Reports the background as erased, because PaintProgress fills the whole area itself;
      // erasing first would only make the bar flicker.
      return 1;
    case WM_PAINT:
      return PaintProgress(hwnd, ProgressLook{body->low, body->high, body->position, body->bar, body->background,
                                              body->state});
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// The body of one tab control, made in WM_NCCREATE and deleted in WM_NCDESTROY. selected is either
// -1 for none or a valid index into items, and each message that changes items has to keep it so.
struct TabBody {
  std::vector<std::u16string> items;
  int selected = -1;
};

// Null before WM_NCCREATE and after WM_NCDESTROY; TabProc then passes messages on to
// DefWindowProcW.
TabBody* BodyOf(HWND hwnd) { return reinterpret_cast<TabBody*>(GetWindowLongPtrW(hwnd, kTabBody)); }

LRESULT CALLBACK TabProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; FontMessage(hwnd, message, wParam, font)) return font;
  TabBody* body = BodyOf(hwnd);
  switch (message) {
    case WM_NCCREATE:
      // Made before the default handling, so that the body is there for the messages that follow
      // during creation.
      SetWindowLongPtrW(hwnd, kTabBody, reinterpret_cast<LONG_PTR>(new TabBody));
      return DefWindowProcW(hwnd, message, wParam, lParam);
    case WM_NCDESTROY:
      delete body;
      // Cleared so that a message arriving later finds null and not the deleted body.
      SetWindowLongPtrW(hwnd, kTabBody, 0);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    default:
      break;
  }
  if (body == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  const auto count = static_cast<int>(body->items.size());
  switch (message) {
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
      if (item == nullptr) return -1;
      int index = static_cast<int>(wParam);
      if (index < 0) return -1;
      // An index past the end appends: with 2 tabs, inserting at 9 puts the new one at 2, and that
      // is the index returned.
      if (index > count) index = count;
      std::u16string text = (item->mask & TCIF_TEXT) && item->pszText != nullptr ? item->pszText : u"";
      body->items.insert(body->items.begin() + index, text);
      // When nothing is selected, tab 0 becomes the selected one wherever the new tab went.
      // Otherwise a tab inserted at or before the selected one moves it up: with 1 selected,
      // inserting at 0 makes it 2, still the same tab.
      if (body->selected < 0) body->selected = 0;
      else if (index <= body->selected) ++body->selected;
      return index;
    }
    case TCM_GETITEMW: {
      auto* item = reinterpret_cast<TCITEMW*>(lParam);
      const int index = static_cast<int>(wParam);
      if (item == nullptr || index < 0 || index >= count) return FALSE;
      if ((item->mask & TCIF_TEXT) && item->pszText != nullptr && item->cchTextMax > 0) {
        // One unit is held back for the terminator, so a buffer of 4 receives at most 3 characters
        // of the title.
        const size_t n = body->items[index].copy(item->pszText, static_cast<size_t>(item->cchTextMax - 1));
        item->pszText[n] = u'\0';
      }
      return TRUE;
    }
    case TCM_DELETEITEM: {
      const int index = static_cast<int>(wParam);
      if (index < 0 || index >= count) return FALSE;
      body->items.erase(body->items.begin() + index);
      // Deleting the selected tab leaves none selected. Deleting one before it moves the index
      // down, so with 2 selected, deleting 0 gives 1 for the same tab.
      if (body->selected == index) body->selected = -1;
      else if (body->selected > index) --body->selected;
      return TRUE;
    }
    case TCM_DELETEALLITEMS:
      body->items.clear();
      body->selected = -1;
      return TRUE;
    case TCM_GETCURSEL:
      return body->selected;
    case TCM_SETCURSEL: {
      const int index = static_cast<int>(wParam);
      // A bad index keeps the selection. The answer -1 is also what a valid call returns when no
      // tab was selected before.
      if (index < 0 || index >= count) return -1;
      const int previous = body->selected;
      body->selected = index;
      return previous;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

void Register(const char16_t* name, WNDPROC proc, int extra) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // CS_GLOBALCLASS lets every module of the process create these controls by name. With CS_DBLCLKS
  // the second press of a quick pair arrives as WM_LBUTTONDBLCLK.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  // The system clears the extra bytes of a new window, so a button starts unchecked, a static
  // without an icon and a tab control with a null body.
  wc.cbWndExtra = extra;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

}  // namespace

// Opens the font handling to controls outside this namespace. They have to pass it WM_NCDESTROY as
// well, or the property is not removed, and go on with their own handling when it returns false.
bool ControlFontMessage(HWND hwnd, UINT message, WPARAM wParam, LRESULT& result) {
  return FontMessage(hwnd, message, wParam, result);
}

// The code has to fit into 16 bits, as it travels in the high word of WM_COMMAND's wParam.
void NotifyControlParent(HWND hwnd, int code) { NotifyParent(hwnd, static_cast<WORD>(code)); }

// Gives the text height of the control's font in pixels, and 16 when there is no context or the
// metrics can't be read, so the result is always positive and can be divided by.
int ControlLineHeight(HWND hwnd) {
  HDC context = GetDC(hwnd);
  if (context == nullptr) return 16;
  HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  // The system font is a stock object and needs no deletion.
  if (font == nullptr) font = GetStockObject(SYSTEM_FONT);
  HGDIOBJ old = SelectObject(context, font);
  TEXTMETRICW metrics{};
  const int height = GetTextMetricsW(context, &metrics) && metrics.tmHeight > 0 ? metrics.tmHeight : 16;
  // The former font goes back before the context is released, so the control's font is not left
  // selected in it.
  SelectObject(context, old);
  ReleaseDC(hwnd, context);
  return height;
}

HBRUSH ControlBrush(HWND hwnd, UINT ctlColorMessage, HDC context, int sysColor, bool* owned) {
  *owned = false;
  HWND parent = GetParent(hwnd);
  if (parent != nullptr) {
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, ctlColorMessage, reinterpret_cast<WPARAM>(context), reinterpret_cast<LPARAM>(hwnd)));
    // The brush belongs to the parent here, and owned is already false, so the caller must not
    // delete it.
    if (brush != nullptr) return brush;
  }
  *owned = true;
  // A new brush is made on each such call, and the caller has to delete it when owned comes back
  // true; otherwise every paint would leak one.
  return CreateSolidBrush(GetSysColor(sysColor));
}

void RegisterBuiltInControl(const char16_t* name, WNDPROC proc, int extra) { Register(name, proc, extra); }

// Has to run before the first window of one of these classes is created, since creating a window
// by an unknown class name fails.
void RegisterControlClasses() {
  Register(u"Button", &ButtonProc, kButtonExtra);
  Register(u"Static", &StaticProc, 8);
  // Links need no extra bytes, since their font and states are window properties.
  Register(WC_LINK, &LinkProc, 0);
  Register(WC_TABCONTROLW, &TabProc, 8);
  Register(PROGRESS_CLASSW, &ProgressProc, 8);
  RegisterEditClasses();
  RegisterListClasses();
  RegisterScrollBarClass();
  RegisterAnimateClass();
}

}  // namespace QivPlat
