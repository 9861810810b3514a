// The "ListBox" and "ComboBox" controls. Both keep their items in a list of their own; a combo box of
// CBS_DROPDOWN also has an "Edit" child that holds its text, and turns that edit's notifications into
// its own.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "plat/dialog.h"
#include "plat/icon.h"
#include "plat/screen.h"
#include "plat/winuser.h"
#include "windows/controls_internal.h"

namespace QivPlat {
namespace {

// The edit's child id, given at creation in the menu argument. Its notifications are recognised by
// window handle, not by this id.
constexpr int kComboEditId = 1001;
// In pixels. PaintCombo paints this strip at the right, and the edit of a CBS_DROPDOWN box is made
// narrower by it.
constexpr int kComboButtonWidth = 17;

// In an owner-drawn list without LBS_HASSTRINGS the text stays empty and data holds the value the
// program added. The selected flag counts for multiple-selection lists; the others go by
// ListBody::current.
struct Item {
  std::u16string text;
  ULONG_PTR data = 0;
  bool selected = false;
};

// Shared by both controls. current is -1 or a valid index; caret, anchor and top are 0 in an empty
// list. Insert, Delete and Reset keep these positions in step with the items, so items must not be
// changed around them.
struct ListBody {
  std::vector<Item> items;
  int current = -1;  // the selected item of a single-selection list (or combo box)
  int caret = 0;     // the item with the focus rectangle
  int anchor = 0;    // where an extended selection started
  // The first item shown; SetTop keeps it low enough that the last page is full.
  int top = 0;
  int itemHeight = 16;
  // The scrollable width in pixels, as set by the program; in a list box it feeds the horizontal
  // scroll bar.
  int extent = 0;
  bool focused = false;
};

int Count(const ListBody& b) { return static_cast<int>(b.items.size()); }
bool Valid(const ListBody& b, int index) { return index >= 0 && index < Count(b); }

// Folds the letters A to Z and nothing else, so accented letters compare by their exact code.
char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// An empty prefix fits any text, but with whole set it fits an empty text only.
bool StartsWith(const std::u16string& text, const std::u16string& prefix, bool whole) {
  if (text.size() < prefix.size() || (whole && text.size() != prefix.size())) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Fold(text[i]) != Fold(prefix[i])) return false;
  return true;
}

// The first item after `after` (from the start for -1 or a bad index) whose text starts with (or,
// whole, is) the text, going round the end; -1 when none.
int Find(const ListBody& b, int after, const char16_t* text, bool whole) {
  const std::u16string wanted = text != nullptr ? text : u"";
  const int count = Count(b);
  if (count == 0) return -1;
  // With 5 items and after = 3 the order is 4, 0, 1, 2, 3. The starting item is tested last, so it
  // is found again when no other fits.
  const int start = Valid(b, after) ? after + 1 : 0;
  for (int n = 0; n < count; ++n) {
    const int i = (start + n) % count;
    if (StartsWith(b.items[static_cast<size_t>(i)].text, wanted, whole)) return i;
  }
  return -1;
}

// Where a new text goes in a sorted list.
int SortedPlace(const ListBody& b, const std::u16string& text) {
  // Compares without regard to the case of A to Z. When one text begins the other, the shorter
  // comes first: "ab" before "abc".
  auto less = [](const std::u16string& a, const std::u16string& c) {
    const size_t n = std::min(a.size(), c.size());
    for (size_t i = 0; i < n; ++i)
      if (Fold(a[i]) != Fold(c[i])) return Fold(a[i]) < Fold(c[i]);
    return a.size() < c.size();
  };
  // Stops at the first item that sorts after the new text, so equal texts keep the order they were
  // added in: "B" added to "a", "b", "c" goes to index 2. It relies on the list being sorted
  // already.
  int i = 0;
  while (i < Count(b) && !less(text, b.items[static_cast<size_t>(i)].text)) ++i;
  return i;
}

// A negative index appends, and an index equal to the count does too; anything above is refused
// with LB_ERR. Returns the place taken.
int Insert(ListBody& b, int index, const char16_t* text, ULONG_PTR data) {
  if (index < 0) index = Count(b);
  if (index > Count(b)) return LB_ERR;
  Item item;
  item.text = text != nullptr ? text : u"";
  item.data = data;
  b.items.insert(b.items.begin() + index, std::move(item));
  // An item put at or before the selected one pushes it down. With no selection current is -1 and
  // stays so, as index is at least 0 here.
  if (b.current >= index) ++b.current;
  // The first item of an empty list must leave the caret at 0: the count is already 1 here, and
  // without this test the caret would move to 1, past the end.
  if (Count(b) > 1 && b.caret >= index) ++b.caret;
  if (Count(b) > 1 && b.anchor >= index) ++b.anchor;
  return index;
}

// Items whose data is 0 go without a message, so a plain list of strings tells its parent nothing.
// The structure lives on this stack, so the parent can use it only during the send.
void TellDeleted(HWND hwnd, UINT type, int index, ULONG_PTR data) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr || data == 0) return;
  DELETEITEMSTRUCT item{type, static_cast<UINT>(GetDlgCtrlID(hwnd)), static_cast<UINT>(index), hwnd, data};
  SendMessageW(parent, WM_DELETEITEM, static_cast<WPARAM>(item.CtlID), reinterpret_cast<LPARAM>(&item));
}

// Returns the number of items left, or LB_ERR for a bad index; 0 is therefore a success.
int Delete(HWND hwnd, UINT type, ListBody& b, int index) {
  if (!Valid(b, index)) return LB_ERR;
  // Taken before the erase, since TellDeleted needs it after the item is gone.
  const ULONG_PTR data = b.items[static_cast<size_t>(index)].data;
  b.items.erase(b.items.begin() + index);
  if (b.current == index) b.current = -1;
  else if (b.current > index) --b.current;
  // Later positions move down by one, and the result is held within what is left. With 3 items and
  // the caret on 2, deleting item 2 leaves the caret on 1; an emptied list gives 0.
  auto shift = [&](int& at) {
    if (at > index) --at;
    at = std::clamp(at, 0, std::max(0, Count(b) - 1));
  };
  shift(b.caret);
  shift(b.anchor);
  shift(b.top);
  // Comes last, when items and positions agree again, because the parent may send messages to this
  // list while it handles the notice.
  TellDeleted(hwnd, type, index, data);
  return Count(b);
}

void Reset(HWND hwnd, UINT type, ListBody& b) {
  std::vector<Item> gone;
  // The items are moved out first, so a parent that queries the list during the notices finds it
  // empty. The indexes reported are those the items had before.
  gone.swap(b.items);
  b.current = -1;
  b.caret = b.anchor = b.top = 0;
  for (size_t i = 0; i < gone.size(); ++i) TellDeleted(hwnd, type, static_cast<int>(i), gone[i].data);
}

// The message gives no buffer size: the caller must provide room for the text and its terminator,
// having asked for the length first. The returned length leaves the terminator out.
LRESULT CopyText(const Item& item, char16_t* out) {
  if (out == nullptr) return LB_ERR;
  std::memcpy(out, item.text.c_str(), (item.text.size() + 1) * sizeof(char16_t));
  return static_cast<LRESULT>(item.text.size());
}

// ---- list boxes ----

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); }
bool IsMultiple(HWND hwnd) { return (StyleOf(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
bool OwnerDrawn(HWND hwnd) { return (StyleOf(hwnd) & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }
// False only for an owner-drawn list without LBS_HASSTRINGS. Such a list takes the lParam of an
// added item as its data and not as a pointer to text.
bool HasStrings(HWND hwnd) { return !OwnerDrawn(hwnd) || (StyleOf(hwnd) & LBS_HASSTRINGS) != 0; }

// The body hangs on the window's extra data at offset 0. The result can be null, which ListProc
// tests for before using it.
ListBody* ListOf(HWND hwnd) { return reinterpret_cast<ListBody*>(GetWindowLongPtrW(hwnd, 0)); }

// Counts whole items: 100 pixels at 16 each give 6. The answer is at least 1 so that paging moves
// even in a tiny window, and the inner max keeps a zero height from dividing.
int VisibleItems(HWND hwnd, const ListBody& b) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return std::max(1, static_cast<int>(client.bottom - client.top) / std::max(1, b.itemHeight));
}

void SyncScrollBars(HWND hwnd, const ListBody& b) {
  const DWORD style = StyleOf(hwnd);
  const UINT keep = (style & LBS_DISABLENOSCROLL) ? SIF_DISABLENOSCROLL : 0;
  // With 20 items and 6 visible the range is 0 to 19 and the page 6, which lets the thumb go to
  // 14, the same limit that SetTop applies.
  if (style & WS_VSCROLL) {
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS | keep, 0, std::max(0, Count(b) - 1),
                    static_cast<UINT>(VisibleItems(hwnd, b)), b.top, 0};
    SetScrollInfo(hwnd, SB_VERT, &info, FALSE);
  }
  if (style & WS_HSCROLL) {
    RECT client{};
    GetClientRect(hwnd, &client);
    // No SIF_POS here, so the horizontal bar keeps the position it has.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | keep, 0, std::max(0, b.extent - 1),
                    static_cast<UINT>(std::max(0, static_cast<int>(client.right))), 0, 0};
    SetScrollInfo(hwnd, SB_HORZ, &info, FALSE);
  }
}

// The scroll bars are brought up to date even under LBS_NOREDRAW; that style holds back just the
// repaint.
void Redraw(HWND hwnd, const ListBody& b) {
  SyncScrollBars(hwnd, b);
  if (!(StyleOf(hwnd) & LBS_NOREDRAW)) InvalidateRect(hwnd, nullptr, TRUE);
}

// Any index may be passed. With 20 items and 6 visible, values above 14 become 14 and negative
// ones 0. It doesn't repaint; callers follow with Redraw.
int SetTop(HWND hwnd, ListBody& b, int index) {
  const int last = std::max(0, Count(b) - VisibleItems(hwnd, b));
  b.top = std::clamp(index, 0, last);
  return b.top;
}

// Scrolls by the least that shows the item. With 6 visible from top 0, item 8 gives 8 - 6 + 1 = 3,
// which puts it on the last full row.
void ShowItem(HWND hwnd, ListBody& b, int index) {
  if (!Valid(b, index)) return;
  const int visible = VisibleItems(hwnd, b);
  if (index < b.top) SetTop(hwnd, b, index);
  else if (index >= b.top + visible) SetTop(hwnd, b, index - visible + 1);
}

// For selection and double-click notices, which the parent gets only when the list has LBS_NOTIFY.
void Notify(HWND hwnd, int code) {
  if (StyleOf(hwnd) & LBS_NOTIFY) NotifyControlParent(hwnd, code);
}

void SelectOnly(ListBody& b, int index) {
  for (int i = 0; i < Count(b); ++i) b.items[static_cast<size_t>(i)].selected = i == index;
}

// Either end may be the larger. Items outside the range lose their selection.
void SelectRange(ListBody& b, int from, int to) {
  const int low = std::min(from, to);
  const int high = std::max(from, to);
  for (int i = 0; i < Count(b); ++i) b.items[static_cast<size_t>(i)].selected = i >= low && i <= high;
}

// Hides the two ways a selection is kept. The index must be valid, since it isn't checked here.
bool Selected(HWND hwnd, const ListBody& b, int index) {
  return IsMultiple(hwnd) ? b.items[static_cast<size_t>(index)].selected : index == b.current;
}

// The user picked an item (by mouse or key): the selection follows as the style says.
void Pick(HWND hwnd, ListBody& b, int index, bool shift, bool control) {
  // A click below the last item arrives as -1 from ItemAt and changes nothing.
  if (!Valid(b, index)) return;
  const DWORD style = StyleOf(hwnd);
  if (style & LBS_NOSEL) return;
  if (style & LBS_EXTENDEDSEL) {
    // The anchor stays where it is, so further Shift picks turn around the same item: from anchor
    // 2, picking 5 and then 1 selects 2 to 5 and then 1 to 2.
    if (shift) {
      SelectRange(b, b.anchor, index);
    } else if (control) {
      // Control flips one item, leaves the others alone and makes it the anchor for a later Shift
      // pick.
      b.items[static_cast<size_t>(index)].selected = !b.items[static_cast<size_t>(index)].selected;
      b.anchor = index;
    } else {
      SelectOnly(b, index);
      b.anchor = index;
    }
  } else if (style & LBS_MULTIPLESEL) {
    // Each pick flips the item here; Shift and Control make no difference.
    b.items[static_cast<size_t>(index)].selected = !b.items[static_cast<size_t>(index)].selected;
  } else {
    // A single-selection list reports a change only when the item differs, so picking the selected
    // item again is silent. The multiple-selection styles notify on each pick.
    const bool changed = b.current != index;
    b.current = index;
    b.caret = index;
    ShowItem(hwnd, b, index);
    Redraw(hwnd, b);
    if (changed) Notify(hwnd, LBN_SELCHANGE);
    return;
  }
  b.caret = index;
  ShowItem(hwnd, b, index);
  Redraw(hwnd, b);
  Notify(hwnd, LBN_SELCHANGE);
}

// Takes client coordinates and looks at the height alone. With top 3 and 16-pixel items, y = 40
// gives 3 + 40 / 16 = 5. Returns -1 outside the window's height or below the last item.
int ItemAt(HWND hwnd, const ListBody& b, POINT p) {
  RECT client{};
  GetClientRect(hwnd, &client);
  if (p.y < 0 || p.y >= client.bottom) return -1;
  const int index = b.top + static_cast<int>(p.y) / std::max(1, b.itemHeight);
  return Valid(b, index) ? index : -1;
}

void PaintList(HWND hwnd, ListBody& b) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context == nullptr) {
    EndPaint(hwnd, &paint);
    return;
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  bool owned = false;
  HBRUSH brush = ControlBrush(hwnd, WM_CTLCOLORLISTBOX, context, COLOR_WINDOW, &owned);
  HGDIOBJ old = SelectObject(context, brush);
  PatBlt(context, 0, 0, client.right, client.bottom, PATCOPY);
  // The brush has to leave the context before it can be deleted, and it is deleted only when
  // ControlBrush handed over ownership.
  SelectObject(context, old);
  if (owned) DeleteObject(brush);
  const bool owner = OwnerDrawn(hwnd);
  HWND parent = GetParent(hwnd);
  const UINT id = static_cast<UINT>(GetDlgCtrlID(hwnd));
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const int visible = VisibleItems(hwnd, b) + 1;  // a part-shown item at the bottom too
  if (owner && parent != nullptr && b.items.empty() && b.focused) {
    // Nothing to draw but the focus.
    DRAWITEMSTRUCT draw{ODT_LISTBOX, id, static_cast<UINT>(-1), ODA_FOCUS, ODS_FOCUS, hwnd, context,
                        RECT{0, 0, client.right, b.itemHeight}, 0};
    SendMessageW(parent, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&draw));
  }
  // Made at the first selected row and reused for the later ones, so a list with no selection in
  // view creates no brush.
  HBRUSH highlight = nullptr;
  for (int i = b.top; i < Count(b) && i < b.top + visible; ++i) {
    const RECT rect{0, (i - b.top) * b.itemHeight, client.right, (i - b.top + 1) * b.itemHeight};
    const bool selected = Selected(hwnd, b, i);
    if (owner && parent != nullptr) {
      // An owner-drawn item gets its whole state in these flags, because the parent does the
      // drawing, the focus mark and the disabled look included.
      UINT state = 0;
      if (selected) state |= ODS_SELECTED;
      if (b.focused && b.caret == i) state |= ODS_FOCUS;
      if (!enabled) state |= ODS_DISABLED;
      DRAWITEMSTRUCT draw{ODT_LISTBOX, id, static_cast<UINT>(i), ODA_DRAWENTIRE, state, hwnd, context, rect,
                          b.items[static_cast<size_t>(i)].data};
      SendMessageW(parent, WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&draw));
    } else if (selected) {
      // The texts are not drawn: the layer has no text output yet.
      if (highlight == nullptr) highlight = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
      HGDIOBJ previous = SelectObject(context, highlight);
      PatBlt(context, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, PATCOPY);
      SelectObject(context, previous);
    }
  }
  if (highlight != nullptr) DeleteObject(highlight);
  EndPaint(hwnd, &paint);
}

void Measure(HWND hwnd, ListBody& b) {
  // The height of a text line is the default, and it also goes into the measure request below. A
  // parent that doesn't answer WM_MEASUREITEM therefore leaves it as it was.
  b.itemHeight = ControlLineHeight(hwnd);
  if (!(StyleOf(hwnd) & LBS_OWNERDRAWFIXED)) return;
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  MEASUREITEMSTRUCT measure{ODT_LISTBOX, static_cast<UINT>(GetDlgCtrlID(hwnd)), 0, static_cast<UINT>(client.right),
                            static_cast<UINT>(b.itemHeight), 0};
  SendMessageW(parent, WM_MEASUREITEM, measure.CtlID, reinterpret_cast<LPARAM>(&measure));
  // The same bounds as in LB_SETITEMHEIGHT; a height outside 1 to 255 is ignored.
  if (measure.itemHeight > 0 && measure.itemHeight <= 255) b.itemHeight = static_cast<int>(measure.itemHeight);
}

void MoveByKey(HWND hwnd, ListBody& b, UINT key) {
  if (b.items.empty()) return;
  const int visible = VisibleItems(hwnd, b);
  // Multiple-selection lists move from the caret. The others move from the selected item, or from
  // the caret when nothing is selected.
  const int from = IsMultiple(hwnd) ? b.caret : (b.current >= 0 ? b.current : b.caret);
  // In a list without a selection the first arrow selects the caret's item.
  if (!IsMultiple(hwnd) && b.current < 0 && (key == VK_UP || key == VK_DOWN)) {
    Pick(hwnd, b, std::clamp(b.caret, 0, Count(b) - 1), false, false);
    return;
  }
  int to = from;
  switch (key) {
    case VK_UP: to = from - 1; break;
    case VK_DOWN: to = from + 1; break;
    // A page is one item less than what is visible, so one item stays in view as a link: with 6
    // visible the step is 5. The step never falls below 1.
    case VK_PRIOR: to = from - (visible - 1 > 0 ? visible - 1 : 1); break;
    case VK_NEXT: to = from + (visible - 1 > 0 ? visible - 1 : 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = Count(b) - 1; break;
    case VK_SPACE:
      // Passed as a Control pick so that an extended list flips this one item and keeps the rest
      // of the selection.
      if (StyleOf(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) Pick(hwnd, b, b.caret, false, true);
      return;
    default: return;
  }
  // Keys at either end stay there. In a single-selection list Pick then sees no change and sends
  // no notice.
  to = std::clamp(to, 0, Count(b) - 1);
  const bool control = GetKeyState(VK_CONTROL) < 0;
  // Here Space does the selecting: in a multiple-selection list always after a move, in an
  // extended one while Control is held.
  if ((StyleOf(hwnd) & LBS_MULTIPLESEL) || ((StyleOf(hwnd) & LBS_EXTENDEDSEL) && control)) {
    // The caret moves alone.
    b.caret = to;
    ShowItem(hwnd, b, to);
    Redraw(hwnd, b);
    return;
  }
  // Shift matters to an extended list, where the range then runs from the anchor to the new item.
  Pick(hwnd, b, to, GetKeyState(VK_SHIFT) < 0, false);
}

LRESULT ListMessage(HWND hwnd, ListBody& b, UINT message, WPARAM wParam, LPARAM lParam) {
  const bool multiple = IsMultiple(hwnd);
  switch (message) {
    case WM_CREATE:
      // Must come before the scroll bars, whose page size depends on the item height.
      Measure(hwnd, b);
      SyncScrollBars(hwnd, b);
      return 0;
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
      const bool strings = HasStrings(hwnd);
      const auto* text = strings ? reinterpret_cast<const char16_t*>(lParam) : nullptr;
      const ULONG_PTR data = strings ? 0 : static_cast<ULONG_PTR>(lParam);
      // Only LB_ADDSTRING sorts. LB_INSERTSTRING takes the place it is given, even in a list with
      // LBS_SORT, and -1 there appends.
      int index = message == LB_ADDSTRING ? -1 : static_cast<int>(wParam);
      if (message == LB_ADDSTRING && (StyleOf(hwnd) & LBS_SORT) && strings) index = SortedPlace(b, text != nullptr ? text : u"");
      const int at = Insert(b, index, text, data);
      if (at >= 0) Redraw(hwnd, b);
      return at;
    }
    case LB_DELETESTRING: {
      const int left = Delete(hwnd, ODT_LISTBOX, b, static_cast<int>(wParam));
      if (left >= 0) {
        // Delete keeps top within the items; this also pulls it back far enough to fill the last
        // page.
        SetTop(hwnd, b, b.top);
        Redraw(hwnd, b);
      }
      return left;
    }
    case LB_RESETCONTENT:
      Reset(hwnd, ODT_LISTBOX, b);
      Redraw(hwnd, b);
      return 0;
    case LB_GETCOUNT:
      return Count(b);
    case LB_GETTEXT: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return LB_ERR;
      // Without strings the item's value is copied out in place of a text, and the result is its
      // size in bytes.
      if (!HasStrings(hwnd)) {
        if (lParam != 0) std::memcpy(reinterpret_cast<void*>(lParam), &b.items[static_cast<size_t>(index)].data, sizeof(ULONG_PTR));
        return sizeof(ULONG_PTR);
      }
      return CopyText(b.items[static_cast<size_t>(index)], reinterpret_cast<char16_t*>(lParam));
    }
    case LB_GETTEXTLEN: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return LB_ERR;
      return HasStrings(hwnd) ? static_cast<LRESULT>(b.items[static_cast<size_t>(index)].text.size()) : sizeof(ULONG_PTR);
    }
    case LB_GETITEMDATA: {
      const int index = static_cast<int>(wParam);
      return Valid(b, index) ? static_cast<LRESULT>(b.items[static_cast<size_t>(index)].data) : LB_ERR;
    }
    case LB_SETITEMDATA: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return LB_ERR;
      b.items[static_cast<size_t>(index)].data = static_cast<ULONG_PTR>(lParam);
      return TRUE;
    }
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT: {
      const int found = Find(b, static_cast<int>(wParam), reinterpret_cast<const char16_t*>(lParam), message == LB_FINDSTRINGEXACT);
      return found >= 0 ? found : LB_ERR;
    }
    case LB_SELECTSTRING: {
      const int found = Find(b, static_cast<int>(wParam), reinterpret_cast<const char16_t*>(lParam), false);
      // Selecting by text is the program's act, so no notice goes to the parent, unlike a pick by
      // mouse or key.
      if (found < 0) return LB_ERR;
      if (multiple) SelectOnly(b, found);
      else b.current = found;
      b.caret = b.anchor = found;
      ShowItem(hwnd, b, found);
      Redraw(hwnd, b);
      return found;
    }
    case LB_SETCURSEL: {
      if (multiple) return LB_ERR;
      const int index = static_cast<int>(wParam);
      // -1 clears the selection and still answers LB_ERR, so that result alone doesn't mean the
      // request failed.
      if (index == -1) {
        b.current = -1;
        Redraw(hwnd, b);
        return LB_ERR;
      }
      if (!Valid(b, index)) return LB_ERR;
      b.current = b.caret = index;
      ShowItem(hwnd, b, index);
      Redraw(hwnd, b);
      return index;
    }
    case LB_GETCURSEL:
      // A multiple-selection list has no single current item, so it gives its caret instead.
      if (multiple) return b.items.empty() ? LB_ERR : b.caret;
      return b.current;
    case LB_SETSEL: {
      if (!multiple) return LB_ERR;
      // The index is in lParam and the new state in wParam. Index -1 means the whole list and
      // leaves the anchor alone.
      const int index = static_cast<int>(lParam);
      if (index == -1) {
        for (Item& item : b.items) item.selected = wParam != 0;
      } else {
        if (!Valid(b, index)) return LB_ERR;
        b.items[static_cast<size_t>(index)].selected = wParam != 0;
        if (wParam != 0) b.anchor = index;
      }
      Redraw(hwnd, b);
      return LB_OKAY;
    }
    case LB_GETSEL: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return LB_ERR;
      return Selected(hwnd, b, index) ? 1 : 0;
    }
    case LB_GETSELCOUNT:
      if (!multiple) return LB_ERR;
      return std::count_if(b.items.begin(), b.items.end(), [](const Item& item) { return item.selected; });
    case LB_GETSELITEMS: {
      if (!multiple) return LB_ERR;
      auto* out = reinterpret_cast<int*>(lParam);
      const int room = static_cast<int>(wParam);
      int n = 0;
      // Stops when the caller's room is used up, so the count returned is the number of indexes
      // written. A null buffer gives 0.
      for (int i = 0; i < Count(b) && n < room && out != nullptr; ++i)
        if (b.items[static_cast<size_t>(i)].selected) out[n++] = i;
      return n;
    }
    case LB_SELITEMRANGE: {
      if (!multiple) return LB_ERR;
      const int first = std::max(0, static_cast<int>(LOWORD(lParam)));
      // Cut to the items there are: 2 to 50 in a list of ten selects 2 to 9.
      const int last = std::min(Count(b) - 1, static_cast<int>(HIWORD(lParam)));
      for (int i = first; i <= last; ++i) b.items[static_cast<size_t>(i)].selected = wParam != 0;
      Redraw(hwnd, b);
      return LB_OKAY;
    }
    case LB_SETCARETINDEX: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return LB_ERR;
      b.caret = index;
      // A nonzero low word moves the caret without scrolling to it.
      if (!LOWORD(lParam)) ShowItem(hwnd, b, index);
      Redraw(hwnd, b);
      return LB_OKAY;
    }
    case LB_GETCARETINDEX:
      return b.caret;
    case LB_SETANCHORINDEX: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return LB_ERR;
      b.anchor = index;
      return LB_OKAY;
    }
    case LB_GETANCHORINDEX:
      return b.anchor;
    case LB_GETTOPINDEX:
      return b.top;
    case LB_SETTOPINDEX: {
      const int index = static_cast<int>(wParam);
      // Index 0 is accepted for an empty list too. SetTop may settle on less than was asked: 18 of
      // 20 items with 6 visible gives 14.
      if (!Valid(b, index) && !(index == 0 && b.items.empty())) return LB_ERR;
      SetTop(hwnd, b, index);
      Redraw(hwnd, b);
      return LB_OKAY;
    }
    case LB_GETHORIZONTALEXTENT:
      return b.extent;
    case LB_SETHORIZONTALEXTENT:
      b.extent = std::max(0, static_cast<int>(wParam));
      Redraw(hwnd, b);
      return 0;
    case LB_GETITEMRECT: {
      const int index = static_cast<int>(wParam);
      auto* rect = reinterpret_cast<RECT*>(lParam);
      // Items out of view have a rectangle as well. With top 3 and 16-pixel items, item 1 runs
      // from -32 to -16.
      if (!Valid(b, index) || rect == nullptr) return LB_ERR;
      RECT client{};
      GetClientRect(hwnd, &client);
      *rect = RECT{0, (index - b.top) * b.itemHeight, client.right, (index - b.top + 1) * b.itemHeight};
      return 1;
    }
    case LB_SETITEMHEIGHT: {
      // The height is in lParam. There is one height for the whole list, so the item index in
      // wParam is not used.
      const int height = LOWORD(lParam);
      if (height <= 0 || height > 255) return LB_ERR;
      b.itemHeight = height;
      SetTop(hwnd, b, b.top);
      Redraw(hwnd, b);
      return 0;
    }
    case LB_GETITEMHEIGHT:
      return b.itemHeight;
    case LB_ITEMFROMPOINT: {
      const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const int index = ItemAt(hwnd, b, p);
      if (index >= 0) return MAKELONG(static_cast<WORD>(index), 0);
      // The high word says the point hit no item; the low word then holds the last item, or 0 in
      // an empty list.
      return MAKELONG(static_cast<WORD>(std::max(0, Count(b) - 1)), 1);
    }
    case WM_SETREDRAW: {
      // The list's own redraw flag is its LBS_NOREDRAW style.
      const DWORD style = StyleOf(hwnd);
      // Changes made while redraw is off still update the items, so switching it back on repaints
      // once for the lot.
      SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wParam ? style & ~LBS_NOREDRAW : style | LBS_NOREDRAW));
      if (wParam) Redraw(hwnd, b);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      // Focus comes first, so the notice about it reaches the parent before the one about the
      // selection.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      const int index = ItemAt(hwnd, b, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      // Shift and Control come from the message, so they are as they were when the button went
      // down, not as they are now.
      Pick(hwnd, b, index, (wParam & MK_SHIFT) != 0, (wParam & MK_CONTROL) != 0);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      if (ItemAt(hwnd, b, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) >= 0) Notify(hwnd, LBN_DBLCLK);
      return 0;
    case WM_KEYDOWN:
      MoveByKey(hwnd, b, static_cast<UINT>(wParam));
      return 0;
    case WM_CHAR: {
      const char16_t c[2] = {static_cast<char16_t>(wParam), 0};
      // Codes below a space, such as Enter, Tab and Escape, begin no item and are dropped.
      if (c[0] < 0x20) return 0;
      // The search starts behind the present item, so typing the same letter again steps through
      // the items that begin with it and then round to the first.
      const int found = Find(b, multiple ? b.caret : b.current, c, false);
      if (found >= 0) Pick(hwnd, b, found, false, false);
      return 0;
    }
    case WM_VSCROLL: {
      const int visible = VisibleItems(hwnd, b);
      // The cases may go out of range, below 0 for a line up or to the count for the bottom,
      // because SetTop clamps the result.
      int to = b.top;
      switch (LOWORD(wParam)) {
        case SB_LINEUP: --to; break;
        case SB_LINEDOWN: ++to; break;
        case SB_PAGEUP: to -= visible; break;
        case SB_PAGEDOWN: to += visible; break;
        case SB_TOP: to = 0; break;
        case SB_BOTTOM: to = Count(b); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: to = HIWORD(wParam); break;
        default: break;
      }
      SetTop(hwnd, b, to);
      Redraw(hwnd, b);
      return 0;
    }
    case WM_GETDLGCODE:
      // Tells a dialog to leave the arrow keys and typed characters to the list.
      return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      b.focused = true;
      Redraw(hwnd, b);
      // Sent without asking for LBS_NOTIFY, unlike the notices that go through Notify.
      NotifyControlParent(hwnd, LBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      b.focused = false;
      Redraw(hwnd, b);
      NotifyControlParent(hwnd, LBN_KILLFOCUS);
      return 0;
    case WM_SIZE:
      // A taller window shows more items, so top may have to go back to keep the last page full.
      SetTop(hwnd, b, b.top);
      SyncScrollBars(hwnd, b);
      return 0;
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintList(hwnd, b);
      return 0;
    case WM_ERASEBKGND:
      // PaintList fills the whole client area itself, so the erase step is reported as done.
      return 1;
    case WM_DESTROY:
      // The parent gets its WM_DELETEITEM messages here, while the window and its body still exist
      // and the parent can free what the items' data refers to.
      Reset(hwnd, ODT_LISTBOX, b);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT CALLBACK ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Font messages are handled ahead of the body, so the body has to be looked up separately and
  // may be null.
  if (LRESULT font = 0; ControlFontMessage(hwnd, message, wParam, font)) {
    if (message == WM_SETFONT) {
      // An owner-drawn list keeps the height its owner gave.
      if (ListBody* body = ListOf(hwnd); body != nullptr && !OwnerDrawn(hwnd)) body->itemHeight = ControlLineHeight(hwnd);
      if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
    }
    return font;
  }
  ListBody* body = nullptr;
  // Sets body, or returns true when it has dealt with the message itself. ListMessage dereferences
  // body, so it may be reached only after a false answer.
  if (LRESULT done = 0; ControlBodyMessage(hwnd, message, wParam, lParam, body, done)) return done;
  return ListMessage(hwnd, *body, message, wParam, lParam);
}

// ---- combo boxes ----

struct ComboBody {
  // The same structure as a list box uses, so the item functions serve both. Its focused flag
  // stands for the combo box and its edit together.
  ListBody list;
  // Null in a drop-down list. Several messages use that to choose between the edit's text and the
  // selected item's.
  HWND edit = nullptr;
  bool dropped = false;
  // What a cancelled list goes back to; set each time the list opens.
  int selectionBeforeDrop = -1;
  bool extendedUi = false;
  int fieldHeight = 18;
  int quiet = 0;  // while above 0 the edit's changes are the combo box's own, not the user's
};

ComboBody* ComboOf(HWND hwnd) { return reinterpret_cast<ComboBody*>(GetWindowLongPtrW(hwnd, 0)); }

// The low two style bits hold the kind as a number and not as separate flags, so it must be
// compared whole: CBS_DROPDOWNLIST is 3, the bits of the other two together.
UINT ComboType(HWND hwnd) { return StyleOf(hwnd) & 0x3u; }

void SetEditText(ComboBody& c, const std::u16string& text) {
  if (c.edit == nullptr) return;
  // Setting the text makes the edit send its change notices straight back to this combo box, where
  // WM_COMMAND passes them on only while quiet is 0. A counter, not a flag, so that nested calls
  // stay quiet until the outermost ends.
  ++c.quiet;
  SetWindowTextW(c.edit, text.c_str());
  SendMessageW(c.edit, EM_SETSEL, 0, -1);
  --c.quiet;
}

// Selects the item (or nothing) as the program or the user did; the edit shows its text.
int SelectItem(HWND hwnd, ComboBody& c, int index) {
  // An invalid index clears the selection, but only -1 empties the edit as well. Both answer
  // CB_ERR, so clearing on purpose looks like a failure to the caller.
  if (!Valid(c.list, index)) {
    c.list.current = -1;
    if (index == -1) SetEditText(c, u"");
    InvalidateRect(hwnd, nullptr, TRUE);
    return CB_ERR;
  }
  // No notice is sent from here. The key and character handlers add CBN_SELCHANGE themselves,
  // since there the user made the choice.
  c.list.current = c.list.caret = index;
  SetEditText(c, c.list.items[static_cast<size_t>(index)].text);
  InvalidateRect(hwnd, nullptr, TRUE);
  return index;
}

void Drop(HWND hwnd, ComboBody& c, bool open) {
  // A simple combo box never opens or closes, and asking for the present state does nothing, so
  // the parent gets no repeated notices.
  if (ComboType(hwnd) == CBS_SIMPLE || c.dropped == open) return;
  if (open) {
    // Sent before anything is read from the list, because a parent may fill it in answer to this.
    // The selection saved and the text search below then see the new items.
    NotifyControlParent(hwnd, CBN_DROPDOWN);
    c.dropped = true;
    c.selectionBeforeDrop = c.list.current;
    if (c.edit != nullptr) {
      // The list opens on the item the typed text begins, if any.
      char16_t text[256] = {};
      GetWindowTextW(c.edit, text, 256);
      c.list.current = text[0] != 0 ? Find(c.list, -1, text, false) : -1;
    }
  } else {
    // Cleared before the notice, so a parent that asks for the dropped state while handling
    // CBN_CLOSEUP is told it is closed.
    c.dropped = false;
    NotifyControlParent(hwnd, CBN_CLOSEUP);
  }
}

// Closes the list, taking the selection (OK) or going back to the one before it opened.
void CloseWith(HWND hwnd, ComboBody& c, bool ok) {
  if (!c.dropped) return;
  // The old selection is put back before the parent hears of the cancel, so what it reads then is
  // already the final state.
  if (!ok && c.list.current != c.selectionBeforeDrop) SelectItem(hwnd, c, c.selectionBeforeDrop);
  // The parent hears the outcome first and CBN_CLOSEUP after it, from Drop.
  NotifyControlParent(hwnd, ok ? CBN_SELENDOK : CBN_SELENDCANCEL);
  Drop(hwnd, c, false);
}

void ComboKey(HWND hwnd, ComboBody& c, UINT message, UINT key) {
  const bool alt = message == WM_SYSKEYDOWN;
  // F4 and Alt with an up or down arrow open a closed list and close an open one; closing this way
  // keeps the selection.
  if (key == VK_F4 || (alt && (key == VK_DOWN || key == VK_UP))) {
    if (c.dropped) CloseWith(hwnd, c, true);
    else Drop(hwnd, c, true);
    return;
  }
  // With the list closed, CloseWith returns at once, so Enter and Escape have no effect here.
  if (key == VK_RETURN) {
    CloseWith(hwnd, c, true);
    return;
  }
  if (key == VK_ESCAPE) {
    CloseWith(hwnd, c, false);
    return;
  }
  if (c.list.items.empty()) return;
  int to = c.list.current;
  switch (key) {
    // Without a selection current is -1: Up goes to item 0, and Down gets there as well by adding
    // 1.
    case VK_UP: to = to < 0 ? 0 : to - 1; break;
    case VK_DOWN: to = to + 1; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = Count(c.list) - 1; break;
    // Page keys step by a fixed 8 items. From item 3, Page Up gives -5, which the clamp turns into
    // 0.
    case VK_PRIOR: to -= 8; break;
    case VK_NEXT: to += 8; break;
    default: return;
  }
  to = std::clamp(to, 0, Count(c.list) - 1);
  // At either end the key changes nothing, and the parent must not be told of a selection change.
  if (to == c.list.current) return;
  SelectItem(hwnd, c, to);
  NotifyControlParent(hwnd, CBN_SELCHANGE);
}

void ComboFocus(HWND hwnd, ComboBody& c, bool in, HWND other) {
  if (in) {
    // A further report while focus is already held is swallowed, so the parent gets a single
    // CBN_SETFOCUS for each stay.
    if (c.list.focused) return;
    c.list.focused = true;
    NotifyControlParent(hwnd, CBN_SETFOCUS);
    return;
  }
  // Focus moving between the combo box and its edit stays inside.
  if (other != nullptr && (other == hwnd || other == c.edit)) return;
  if (!c.list.focused) return;
  // Leaving an open list cancels it. This comes before CBN_KILLFOCUS so that the parent has the
  // final selection by then.
  if (c.dropped) CloseWith(hwnd, c, false);
  c.list.focused = false;
  NotifyControlParent(hwnd, CBN_KILLFOCUS);
}

void PaintCombo(HWND hwnd) {
  PAINTSTRUCT paint{};
  HDC context = BeginPaint(hwnd, &paint);
  if (context != nullptr) {
    RECT client{};
    GetClientRect(hwnd, &client);
    bool owned = false;
    HBRUSH brush = ControlBrush(hwnd, WM_CTLCOLORLISTBOX, context, COLOR_WINDOW, &owned);
    HGDIOBJ old = SelectObject(context, brush);
    PatBlt(context, 0, 0, client.right, client.bottom, PATCOPY);
    // The old brush goes back into the context first, since a brush still selected can't be
    // deleted.
    SelectObject(context, old);
    if (owned) DeleteObject(brush);
    HBRUSH face = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    old = SelectObject(context, face);
    // The button strip is painted over the background just filled. In a window narrower than the
    // strip it starts at 0 instead of a negative place.
    PatBlt(context, std::max(0, static_cast<int>(client.right) - kComboButtonWidth), 0, kComboButtonWidth, client.bottom, PATCOPY);
    SelectObject(context, old);
    DeleteObject(face);
  }
  EndPaint(hwnd, &paint);
}

LRESULT ComboMessage(HWND hwnd, ComboBody& c, UINT message, WPARAM wParam, LPARAM lParam) {
  ListBody& b = c.list;
  const bool list = ComboType(hwnd) == CBS_DROPDOWNLIST;
  switch (message) {
    case WM_CREATE: {
      b.itemHeight = ControlLineHeight(hwnd);
      // The field is two pixels taller than an item until CB_SETITEMHEIGHT says otherwise.
      c.fieldHeight = b.itemHeight + 2;
      if (!list) {
        RECT client{};
        GetClientRect(hwnd, &client);
        DWORD style = WS_CHILD | WS_VISIBLE;
        if (StyleOf(hwnd) & CBS_AUTOHSCROLL) style |= ES_AUTOHSCROLL;
        // A simple combo box has no button, so its edit takes the whole width. Otherwise 17 pixels
        // are kept free: 120 wide gives an edit of 103.
        const int width = std::max(0, static_cast<int>(client.right) - (ComboType(hwnd) == CBS_SIMPLE ? 0 : kComboButtonWidth));
        c.edit = CreateWindowExW(0, u"Edit", u"", style, 0, 0, width, std::min<int>(c.fieldHeight, client.bottom), hwnd,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(kComboEditId)),
                                 reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(hwnd, GWLP_HINSTANCE)), nullptr);
        // Answering WM_CREATE with -1 makes the creation of the combo box itself fail.
        if (c.edit == nullptr) return -1;
      }
      return 0;
    }
    case WM_COMMAND: {
      // Only notices from the box's own edit count, told by the handle in lParam.
      if (c.edit == nullptr || reinterpret_cast<HWND>(lParam) != c.edit) return 0;
      switch (static_cast<int>(HIWORD(wParam))) {
        case EN_CHANGE:
          if (c.quiet == 0) NotifyControlParent(hwnd, CBN_EDITCHANGE);
          break;
        case EN_UPDATE:
          if (c.quiet == 0) NotifyControlParent(hwnd, CBN_EDITUPDATE);
          break;
        case EN_SETFOCUS:
          ComboFocus(hwnd, c, true, nullptr);
          break;
        case EN_KILLFOCUS:
          // The notice doesn't say where focus went, so it is asked for. ComboFocus then sees
          // whether it stayed within the box.
          ComboFocus(hwnd, c, false, GetFocus());
          break;
        default:
          break;
      }
      return 0;
    }
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      int index = message == CB_ADDSTRING ? -1 : static_cast<int>(wParam);
      // As in the list box, adding sorts when the style asks for it and inserting does not.
      if (message == CB_ADDSTRING && (StyleOf(hwnd) & CBS_SORT)) index = SortedPlace(b, text != nullptr ? text : u"");
      return Insert(b, index, text, 0);
    }
    case CB_DELETESTRING: {
      const int left = Delete(hwnd, ODT_COMBOBOX, b, static_cast<int>(wParam));
      if (left >= 0) InvalidateRect(hwnd, nullptr, TRUE);
      return left;
    }
    case CB_RESETCONTENT:
      Reset(hwnd, ODT_COMBOBOX, b);
      SetEditText(c, u"");
      InvalidateRect(hwnd, nullptr, TRUE);
      return CB_OKAY;
    case CB_GETCOUNT:
      return Count(b);
    case CB_GETLBTEXT: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return CB_ERR;
      return CopyText(b.items[static_cast<size_t>(index)], reinterpret_cast<char16_t*>(lParam));
    }
    case CB_GETLBTEXTLEN: {
      const int index = static_cast<int>(wParam);
      return Valid(b, index) ? static_cast<LRESULT>(b.items[static_cast<size_t>(index)].text.size()) : CB_ERR;
    }
    case CB_GETITEMDATA: {
      const int index = static_cast<int>(wParam);
      return Valid(b, index) ? static_cast<LRESULT>(b.items[static_cast<size_t>(index)].data) : CB_ERR;
    }
    case CB_SETITEMDATA: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return CB_ERR;
      b.items[static_cast<size_t>(index)].data = static_cast<ULONG_PTR>(lParam);
      return TRUE;
    }
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT: {
      const int found = Find(b, static_cast<int>(wParam), reinterpret_cast<const char16_t*>(lParam), message == CB_FINDSTRINGEXACT);
      return found >= 0 ? found : CB_ERR;
    }
    case CB_SELECTSTRING: {
      const int found = Find(b, static_cast<int>(wParam), reinterpret_cast<const char16_t*>(lParam), false);
      return found >= 0 ? SelectItem(hwnd, c, found) : CB_ERR;
    }
    case CB_SETCURSEL:
      return SelectItem(hwnd, c, static_cast<int>(wParam));
    case CB_GETCURSEL:
      return b.current;
    case CB_GETTOPINDEX:
      return b.top;
    case CB_SETTOPINDEX: {
      const int index = static_cast<int>(wParam);
      if (!Valid(b, index)) return CB_ERR;
      // Stored as given, without the limit SetTop applies to a list box.
      b.top = index;
      return CB_OKAY;
    }
    case CB_GETHORIZONTALEXTENT:
      return b.extent;
    case CB_SETHORIZONTALEXTENT:
      b.extent = std::max(0, static_cast<int>(wParam));
      return 0;
    case CB_SHOWDROPDOWN:
      Drop(hwnd, c, wParam != 0);
      return TRUE;
    case CB_GETDROPPEDSTATE:
      return c.dropped ? TRUE : FALSE;
    case CB_SETEXTENDEDUI:
      c.extendedUi = wParam != 0;
      return CB_OKAY;
    case CB_GETEXTENDEDUI:
      return c.extendedUi ? TRUE : FALSE;
    case CB_SETITEMHEIGHT: {
      const int height = static_cast<int>(lParam);
      if (height <= 0 || height > 255) return CB_ERR;
      // -1 in wParam means the field; other values set the one height shared by the items.
      if (static_cast<int>(wParam) == -1) c.fieldHeight = height;
      else b.itemHeight = height;
      InvalidateRect(hwnd, nullptr, TRUE);
      return CB_OKAY;
    }
    case CB_GETITEMHEIGHT:
      return static_cast<int>(wParam) == -1 ? c.fieldHeight : b.itemHeight;
    case CB_LIMITTEXT:
      if (c.edit == nullptr) return CB_ERR;
      SendMessageW(c.edit, EM_LIMITTEXT, wParam, 0);
      return TRUE;
    case CB_GETEDITSEL:
      if (c.edit == nullptr) return CB_ERR;
      return SendMessageW(c.edit, EM_GETSEL, wParam, lParam);
    case CB_SETEDITSEL:
      if (c.edit == nullptr) return CB_ERR;
      // The casts to short keep the sign, so an end of 0xFFFF reaches the edit as -1, which
      // selects up to the end of the text.
      SendMessageW(c.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<short>(LOWORD(lParam))),
                   static_cast<LPARAM>(static_cast<short>(HIWORD(lParam))));
      return TRUE;
    case WM_SETTEXT: {
      const auto* text = reinterpret_cast<const char16_t*>(lParam);
      if (c.edit != nullptr) {
        SetEditText(c, text != nullptr ? text : u"");
        return TRUE;
      }
      // A drop-down list shows only its items: the text picks one.
      const int found = Find(b, -1, text, true);
      // The whole text has to match an item, apart from the case of A to Z; otherwise the
      // selection stays as it is.
      if (found < 0) return CB_ERR;
      SelectItem(hwnd, c, found);
      return TRUE;
    }
    case WM_GETTEXT: {
      if (c.edit != nullptr) return SendMessageW(c.edit, WM_GETTEXT, wParam, lParam);
      auto* out = reinterpret_cast<char16_t*>(lParam);
      if (out == nullptr || wParam == 0) return 0;
      const std::u16string text = Valid(b, b.current) ? b.items[static_cast<size_t>(b.current)].text : u"";
      // wParam counts the terminator too. With room for 5, "Banana" is cut to "Bana" and 4 is
      // returned.
      const size_t n = std::min(text.size(), static_cast<size_t>(wParam - 1));
      std::memcpy(out, text.data(), n * sizeof(char16_t));
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      if (c.edit != nullptr) return GetWindowTextLengthW(c.edit);
      return Valid(b, b.current) ? static_cast<LRESULT>(b.items[static_cast<size_t>(b.current)].text.size()) : 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Other Alt combinations must go on to the default handling. Without this line Alt+F4 would
      // reach ComboKey, which would take it for a plain F4 and open the list.
      if (message == WM_SYSKEYDOWN && wParam != VK_DOWN && wParam != VK_UP) return DefWindowProcW(hwnd, message, wParam, lParam);
      ComboKey(hwnd, c, message, static_cast<UINT>(wParam));
      return 0;
    case WM_CHAR: {
      // With an edit present typed characters are its business; only a drop-down list searches by
      // letter.
      if (!list) return 0;
      const char16_t text[2] = {static_cast<char16_t>(wParam), 0};
      if (text[0] < 0x20) return 0;
      const int found = Find(b, b.current, text, false);
      // When the selected item is the only one with that letter, the search comes round to it
      // again, and no change is reported.
      if (found >= 0 && found != b.current) {
        SelectItem(hwnd, c, found);
        NotifyControlParent(hwnd, CBN_SELCHANGE);
      }
      return 0;
    }
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTARROWS | DLGC_WANTCHARS;
      // An open list takes Enter and Escape from the dialog.
      const auto* msg = reinterpret_cast<const MSG*>(lParam);
      if (c.dropped && msg != nullptr && msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE))
        code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_LBUTTONDOWN:
      // If the edit already has focus it may keep it, because the edit counts as part of the box.
      if (GetFocus() != hwnd && GetFocus() != c.edit) SetFocus(hwnd);
      if (c.dropped) CloseWith(hwnd, c, true);
      else Drop(hwnd, c, true);
      return 0;
    case WM_SETFOCUS:
      if (c.edit != nullptr) {
        // Focus is handed on to the edit. Its EN_SETFOCUS notice then leads to ComboFocus, so the
        // parent is told by that way and not from here.
        SetFocus(c.edit);
        SendMessageW(c.edit, EM_SETSEL, 0, -1);
      } else {
        ComboFocus(hwnd, c, true, nullptr);
      }
      return 0;
    case WM_KILLFOCUS:
      // wParam names the window that gains focus. If that is the edit, focus has not left the box
      // and the parent hears nothing.
      ComboFocus(hwnd, c, false, reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_ENABLE:
      if (c.edit != nullptr) EnableWindow(c.edit, wParam != 0);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      PaintCombo(hwnd);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DESTROY:
      Reset(hwnd, ODT_COMBOBOX, b);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT CALLBACK ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ComboBody* body = ComboOf(hwnd);
  if (LRESULT font = 0; ControlFontMessage(hwnd, message, wParam, font)) {
    // The edit draws the text, so it must get the same font. The body or the edit can still be
    // missing at this point.
    if (message == WM_SETFONT && body != nullptr && body->edit != nullptr) SendMessageW(body->edit, WM_SETFONT, wParam, lParam);
    return font;
  }
  if (LRESULT done = 0; ControlBodyMessage(hwnd, message, wParam, lParam, body, done)) return done;
  return ComboMessage(hwnd, *body, message, wParam, lParam);
}

}  // namespace

// Lets an edit offer a key to the combo box it sits in. True means the combo box has taken the key
// and the edit should do nothing more with it.
bool ForwardComboKey(HWND edit, UINT message, WPARAM key) {
  HWND parent = GetParent(edit);
  if (parent == nullptr) return false;
  // 16 places are enough to tell: a longer class name is cut to 15 characters, which can't equal
  // the 8 of "ComboBox".
  char16_t cls[16] = {};
  GetClassNameW(parent, cls, 16);
  if (std::u16string_view(cls) != u"ComboBox") return false;
  const bool dropped = SendMessageW(parent, CB_GETDROPPEDSTATE, 0, 0) != 0;
  // Enter and Escape go to the combo box only while its list is open. Home and End are not passed
  // on, so they still move the cursor within the edit's text.
  const bool combo = message == WM_SYSKEYDOWN ? (key == VK_DOWN || key == VK_UP)
                                              : (key == VK_UP || key == VK_DOWN || key == VK_F4 || key == VK_PRIOR ||
                                                 key == VK_NEXT || (dropped && (key == VK_RETURN || key == VK_ESCAPE)));
  if (!combo) return false;
  SendMessageW(parent, message, key, 0);
  return true;
}

// Has to run before the first window of either class is created, since CreateWindowExW finds a
// class by its registered name.
void RegisterListClasses() {
  RegisterBuiltInControl(u"ListBox", &ListProc, 8);
  RegisterBuiltInControl(u"ComboBox", &ComboProc, 8);
}

}  // namespace QivPlat
