// Animation controls: opening an AVI file by its head, playing frames on the timer and the ACN_START
// and ACN_STOP their parent hears.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "plat/commctrl.h"
#include "plat/file.h"
#include "plat/msgqueue.h"
#include "plat/path.h"
#include "plat/sync.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

std::vector<int> g_heard;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && lParam != 0) g_heard.push_back(HIWORD(wParam));
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Put32(std::vector<unsigned char>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void Tag(std::vector<unsigned char>& bytes, const char* tag) { bytes.insert(bytes.end(), tag, tag + 4); }

// An AVI file's head as the RIFF form lays it out: "AVI " with a "hdrl" list whose main header says
// 3 frames of 1 ms at 16 x 8; a JUNK chunk of odd size before the list tests the padding.
std::vector<unsigned char> AviHead(uint32_t frames) {
  std::vector<unsigned char> main;
  for (uint32_t v : {1000u, 0u, 0u, 0u, frames, 0u, 1u, 0u, 16u, 8u, 0u, 0u, 0u, 0u}) Put32(main, v);
  std::vector<unsigned char> list;
  Tag(list, "hdrl");
  Tag(list, "avih");
  Put32(list, static_cast<uint32_t>(main.size()));
  list.insert(list.end(), main.begin(), main.end());
  std::vector<unsigned char> body;
  Tag(body, "AVI ");
  Tag(body, "JUNK");
  Put32(body, 3);
  body.insert(body.end(), {1, 2, 3, 0});
  Tag(body, "LIST");
  Put32(body, static_cast<uint32_t>(list.size()));
  body.insert(body.end(), list.begin(), list.end());
  std::vector<unsigned char> file;
  Tag(file, "RIFF");
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::u16string WriteTemp(const char16_t* name, const std::vector<unsigned char>& bytes) {
  char16_t folder[1024] = {};
  GetTempPathW(1024, folder);
  std::u16string path = std::u16string(folder) + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return path;
}

TEST(Animation, OpensAnAviFilePlaysItsFramesAndStops) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &ParentProc;
  wc.lpszClassName = u"AnimateTestParent";
  ASSERT_NE(RegisterClassExW(&wc), 0);
  HWND parent = CreateWindowExW(0, u"AnimateTestParent", u"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  HWND clip = CreateWindowExW(0, ANIMATE_CLASSW, u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parent,
                              reinterpret_cast<HMENU>(static_cast<intptr_t>(4)), nullptr, nullptr);
  ASSERT_NE(clip, nullptr);
  EXPECT_FALSE(SendMessageW(clip, ACM_PLAY, 1, MAKELPARAM(0, 0xFFFF)));  // nothing open
  const std::u16string good = WriteTemp(u"qiv_animate_good.avi", AviHead(3));
  const std::u16string bad = WriteTemp(u"qiv_animate_bad.avi", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
  EXPECT_FALSE(SendMessageW(clip, ACM_OPENW, 0, reinterpret_cast<LPARAM>(bad.c_str())));
  EXPECT_FALSE(SendMessageW(clip, ACM_OPENW, 0, reinterpret_cast<LPARAM>(u"no such file.avi")));
  EXPECT_FALSE(SendMessageW(clip, ACM_OPENW, 0, 17));  // a resource: not supported
  ASSERT_TRUE(SendMessageW(clip, ACM_OPENW, 0, reinterpret_cast<LPARAM>(good.c_str())));
  EXPECT_FALSE(SendMessageW(clip, ACM_PLAY, 1, MAKELPARAM(0, 3)));  // beyond the last frame
  // Twice through the three frames, then it stops by itself.
  ASSERT_TRUE(SendMessageW(clip, ACM_PLAY, 2, MAKELPARAM(0, 0xFFFF)));
  EXPECT_TRUE(SendMessageW(clip, ACM_ISPLAYING, 0, 0));
  EXPECT_EQ(g_heard, std::vector<int>{ACN_START});
  MSG msg;
  while (SendMessageW(clip, ACM_ISPLAYING, 0, 0) && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  EXPECT_EQ(g_heard, (std::vector<int>{ACN_START, ACN_STOP}));
  // Played for ever, it stops when told; closing stops it too.
  ASSERT_TRUE(SendMessageW(clip, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(1, 2)));
  EXPECT_TRUE(SendMessageW(clip, ACM_STOP, 0, 0));
  EXPECT_FALSE(SendMessageW(clip, ACM_ISPLAYING, 0, 0));
  ASSERT_TRUE(SendMessageW(clip, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF)));
  EXPECT_TRUE(SendMessageW(clip, ACM_OPENW, 0, 0));
  EXPECT_FALSE(SendMessageW(clip, ACM_ISPLAYING, 0, 0));
  EXPECT_EQ(g_heard, (std::vector<int>{ACN_START, ACN_STOP, ACN_START, ACN_STOP, ACN_START, ACN_STOP}));
  // The 8-bit form takes the name in the ANSI code page.
  std::string narrow(good.begin(), good.end());
  EXPECT_TRUE(SendMessageW(clip, ACM_OPENA, 0, reinterpret_cast<LPARAM>(narrow.c_str())));
  DestroyWindow(parent);
  DeleteFileW(good.c_str());
  DeleteFileW(bad.c_str());
}

}  // namespace
