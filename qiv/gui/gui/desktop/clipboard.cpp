// Text on the clipboard.

#include "qiv/gui/gui/desktop/clipboard.h"

#include <cstring>
#include <string>

#include "plat/clipboard.h"
#include "plat/nls.h"
#include "qiv/gui/gui/window/window.h"

namespace QivGuiGui {

namespace {

// Carries UTF-8 text to and from the system clipboard, which holds it as UTF-16 and as ANSI bytes
// in global memory blocks. Each operation opens the clipboard for the window, works on the blocks
// and closes it before returning. Writing copies through Shared and hands the block over; reading
// copies out through BlockText while the clipboard is still open, since the clipboard keeps owning
// those blocks.
constexpr UINT kShared = GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE;

// After true the caller must reach CloseClipboard, as an open clipboard shuts other windows out.
bool Open(const Window* window) {
  return window != nullptr && window->GetHandle() != nullptr && OpenClipboard(window->GetHandle());
}

// The caller owns the returned block until SetClipboardData accepts it; after null nothing is left
// to free.
HGLOBAL Shared(const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(kShared, size);
  if (block == nullptr) return nullptr;
  void* p = GlobalLock(block);
  if (p == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(p, bytes, size);
  GlobalUnlock(block);
  return block;
}

// The text of a block, at most its size, up to its terminator.
template <class Char>
std::basic_string<Char> BlockText(HANDLE block) {
  std::basic_string<Char> text;
  const SIZE_T size = GlobalSize(block);
  const auto* p = static_cast<const Char*>(GlobalLock(block));
  if (p == nullptr) return text;
  // Only whole units count, and the block may lack a terminator, so this bounds the search: 7
  // bytes of UTF-16 give 3 units.
  const size_t units = size / sizeof(Char);
  size_t n = 0;
  while (n < units && p[n]) ++n;
  text.assign(p, n);
  GlobalUnlock(block);
  return text;
}

}  // namespace

QivGuiBase::AnsiStr Clipboard::GetText(const Window* window) {
  if (!Open(window)) return QivGuiBase::AnsiStr();
  QivGuiBase::AnsiStr result;
  if (HANDLE wide = GetClipboardData(CF_UNICODETEXT)) {
    const std::u16string text = BlockText<char16_t>(wide);
    result = QivGuiBase::AnsiStr(text.c_str(), static_cast<unsigned>(text.size()));
  }
  if (result.GetLen() == 0) {
    if (HANDLE narrow = GetClipboardData(CF_TEXT)) {
      const std::string text = BlockText<char>(narrow);
      // Length 0 makes MultiByteToWideChar fail, so an empty text skips the call. This first call
      // only measures.
      const int n = text.empty() ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
      if (n > 0) {
        std::u16string wide(static_cast<size_t>(n), u'\0');
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), reinterpret_cast<LPWSTR>(wide.data()), n);
        result = QivGuiBase::AnsiStr(wide.c_str(), static_cast<unsigned>(wide.size()));
      }
    }
  }
  CloseClipboard();
  return result;
}

bool Clipboard::SetText(const Window* window, const QivGuiBase::AnsiStr& text) {
  if (!Open(window)) return false;
  EmptyClipboard();
  bool ok = false;
  if (text.GetLen() > 0) {
    const QivGuiBase::AnsiStr narrow(true, CP_ACP, text);
    HGLOBAL block = Shared(narrow.GetStr(), narrow.GetLen() + 1);
    if (block != nullptr) {
      ok = SetClipboardData(CF_TEXT, block) != nullptr;
      // An accepted block belongs to the system; only a refused one is still ours to free.
      if (!ok) GlobalFree(block);
    }
    if (narrow.GetLen() > 0) {
      const int n = MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()), nullptr, 0);
      std::u16string wide(static_cast<size_t>(n > 0 ? n : 0), u'\0');
      if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.GetStr(), static_cast<int>(text.GetLen()),
                            reinterpret_cast<LPWSTR>(wide.data()), n);
      // The extra unit is the terminator: "mine" takes 5 bytes as CF_TEXT and 10 here.
      HGLOBAL unicode = Shared(wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
      ok = false;
      if (unicode != nullptr) {
        ok = SetClipboardData(CF_UNICODETEXT, unicode) != nullptr;
        if (!ok) GlobalFree(unicode);
      }
    }
  }
  CloseClipboard();
  return ok;
}

bool Clipboard::IsTextAvailable(const Window* window) {
  if (!Open(window)) return false;
  const bool available = IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(CF_TEXT);
  CloseClipboard();
  return available;
}

}  // namespace QivGuiGui
