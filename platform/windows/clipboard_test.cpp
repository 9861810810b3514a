// The session's clipboard: one holder at a time, texts made from each other, and blocks of global memory.
#include "plat/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "plat/error.h"
#include "platform/testing/earlyplaces.h"

namespace {

HGLOBAL Block(const void* bytes, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  void* p = GlobalLock(h);
  std::memcpy(p, bytes, size);
  GlobalUnlock(h);
  return h;
}

std::string Bytes(HANDLE h) {
  const char* p = static_cast<const char*>(GlobalLock(h));
  std::string out(p, GlobalSize(h));
  GlobalUnlock(h);
  return out;
}

TEST(GlobalMemory, MovableBlocksLockCountAndStaleHandlesFail) {
  HGLOBAL h = GlobalAlloc(GHND, 5);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 5u);
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  EXPECT_EQ(p[4], 0);
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));   // one lock left
  EXPECT_FALSE(GlobalUnlock(h));  // the last one
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h);
  HGLOBAL fixed = GlobalAlloc(GPTR, 3);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its address
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(GlobalAlloc(0x8000u, 4), nullptr);
}

struct TextCase {
  const char* name;
  UINT setFormat;
  std::string setBytes;
  UINT getFormat;
  std::string want;
};

TEST(Clipboard, EachTextFormatIsMadeFromTheOther) {
  const TextCase cases[] = {
      {"narrow as is", CF_TEXT, std::string("caf\xE9", 5), CF_TEXT, std::string("caf\xE9", 5)},
      {"narrow to wide", CF_TEXT, std::string("caf\xE9", 5), CF_UNICODETEXT, std::string("c\0a\0f\0\xE9\0\0\0", 10)},
      {"wide to narrow", CF_UNICODETEXT, std::string("h\0\xE9\0\0\0", 6), CF_TEXT, std::string("h\xE9\0", 3)},
      {"wide without terminator", CF_UNICODETEXT, std::string("a\0b\0", 4), CF_TEXT, std::string("ab\0", 3)},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_NE(SetClipboardData(c.setFormat, Block(c.setBytes.data(), c.setBytes.size())), nullptr);
    EXPECT_TRUE(IsClipboardFormatAvailable(c.getFormat));
    HANDLE got = GetClipboardData(c.getFormat);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(Bytes(got), c.want);
    EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
    ASSERT_TRUE(CloseClipboard());
  }
}

TEST(Clipboard, OnlyOneHolderAtATimeAndNothingWithoutOpening) {
  EXPECT_EQ(SetClipboardData(CF_TEXT, Block("x", 2)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  EXPECT_FALSE(EmptyClipboard());
  ASSERT_TRUE(OpenClipboard(nullptr));
  bool other = true;
  DWORD error = 0;
  std::thread([&] {
    other = OpenClipboard(nullptr) != FALSE;
    error = GetLastError();
  }).join();
  EXPECT_FALSE(other);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CloseClipboard());
  std::thread([&] {
    other = OpenClipboard(nullptr) != FALSE;
    CloseClipboard();
  }).join();
  EXPECT_TRUE(other);
}

}  // namespace
