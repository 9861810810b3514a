// The session's clipboard: one holder at a time, texts made from each other, and blocks of global memory.
#include "plat/clipboard.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "plat/error.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/spawnself.h"

namespace {

// Runs the clipboard and global memory calls against each other. Block copies bytes into a movable
// handle that SetClipboardData takes, and Bytes copies back out what GetClipboardData returns. The
// clipboard is state shared by the whole session, so the cases that change it open it, change it
// and close it again, and counts are compared with a value read at the start. The listener case
// runs this same program again as a child, so that one change comes from another process.
HGLOBAL Block(const void* bytes, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, size);
  void* p = GlobalLock(h);
  std::memcpy(p, bytes, size);
  GlobalUnlock(h);
  return h;
}

// Copies by block size, not up to the first NUL, so terminators and the zero bytes inside wide
// text take part in comparisons.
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
  // GHND asks for zeroed memory as well as a movable block, so even the last of the five bytes
  // reads 0.
  EXPECT_EQ(p[4], 0);
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));   // one lock left
  // FALSE also stands for failure here, so the last error must be ERROR_SUCCESS to show that the
  // lock count simply reached zero.
  EXPECT_FALSE(GlobalUnlock(h));  // the last one
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GlobalFree(h), nullptr);
  // From here the handle is stale. GlobalFree reports failure by handing the handle back, whereas
  // null means it was freed.
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h);
  HGLOBAL fixed = GlobalAlloc(GPTR, 3);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its address
  EXPECT_EQ(GlobalFree(fixed), nullptr);
  EXPECT_EQ(GlobalAlloc(0x8000u, 4), nullptr);
}

// The byte fields are strings built with explicit lengths, since their contents hold NULs that
// would otherwise cut them short.
struct TextCase {
  const char* name;
  UINT setFormat;
  std::string setBytes;
  UINT getFormat;
  std::string want;
};

TEST(Clipboard, EachTextFormatIsMadeFromTheOther) {
  // Lengths include the terminator: "caf\xE9" is 4 bytes plus NUL, so 5 narrow and 10 wide. The
  // last case passes 4 bytes, two wide characters with no NUL, and still expects 3 narrow bytes,
  // because the conversion adds the terminator.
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
    // Proves that the text left by the previous case is gone, so a later success can only come
    // from this case's data.
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    // Once this succeeds the block belongs to the clipboard, which is why the test never frees it.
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
  // Starts as true so that the later check for false can pass only if the thread really stored a
  // refusal.
  bool other = true;
  DWORD error = 0;
  std::thread([&] {
    other = OpenClipboard(nullptr) != FALSE;
    // The last error is kept per thread, so it has to be read inside the thread that failed. The
    // join makes both results visible to the checks.
    error = GetLastError();
  }).join();
  EXPECT_FALSE(other);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CloseClipboard());
  std::thread([&] {
    other = OpenClipboard(nullptr) != FALSE;
    // The second thread is the holder now and must close the clipboard itself, or later tests
    // could not open it.
    CloseClipboard();
  }).join();
  EXPECT_TRUE(other);
}

// As a child: one change of the session's clipboard.
TEST(ClipboardChild, ChangeOnce) {
  // In an ordinary run the variable is not set and the session's clipboard stays as it is.
  if (std::getenv("QIVPLAT_TEST_CLIPBOARD_CHILD") == nullptr)
    GTEST_SKIP() << "only runs as a child of ClipboardListeners.EveryChangeOfTheSessionIsCountedAndTold";
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  // Emptying and setting each add one to the sequence number, which gives the parent its expected
  // start + 2. The size 6 is five letters plus NUL.
  ASSERT_NE(SetClipboardData(CF_TEXT, Block("child", 6)), nullptr);
  ASSERT_TRUE(CloseClipboard());
}

// The WM_CLIPBOARDUPDATE messages now queued for the window (posted ones of this process are queued at once).
int QueuedUpdates(HWND window) {
  // Messages are removed as they are counted, so each call reports only what arrived since the
  // previous one.
  int n = 0;
  MSG msg{};
  while (PeekMessageW(&msg, window, WM_CLIPBOARDUPDATE, WM_CLIPBOARDUPDATE, PM_REMOVE)) ++n;
  return n;
}

TEST(ClipboardListeners, EveryChangeOfTheSessionIsCountedAndTold) {
  HWND window = CreateWindowExW(0, u"Static", u"listener", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  const DWORD start = GetClipboardSequenceNumber();
  ASSERT_TRUE(AddClipboardFormatListener(window));
  ASSERT_TRUE(AddClipboardFormatListener(window));  // still one listener
  // Another process changes it: one update when it closes, two more in the sequence.
  const pid_t child = plattest::SpawnSelf("ClipboardChild.ChangeOnce", {"QIVPLAT_TEST_CLIPBOARD_CHILD=1"});
  ASSERT_GT(child, 0);
  int status = 0;
  // The child must have finished before the sequence number is read, or its two steps might not
  // both be counted.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(GetClipboardSequenceNumber(), start + 2);
  MSG msg{};
  // Waits instead of peeking, because an update caused by another process may not be queued yet.
  // Taking this one out also lets the next count of 0 prove that registering twice gave one
  // message.
  ASSERT_GT(GetMessageW(&msg, window, WM_CLIPBOARDUPDATE, WM_CLIPBOARDUPDATE), 0);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_CLIPBOARDUPDATE));
  // Opening and closing without a change tells nobody; a change here does.
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(QueuedUpdates(window), 0);
  EXPECT_EQ(GetClipboardSequenceNumber(), start + 2);
  ASSERT_TRUE(OpenClipboard(nullptr));
  // Set without emptying first, so the sequence grows by one only, from start + 2 to start + 3.
  ASSERT_NE(SetClipboardData(CF_TEXT, Block("here", 5)), nullptr);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(GetClipboardSequenceNumber(), start + 3);
  EXPECT_EQ(QueuedUpdates(window), 1);
  // Once removed it hears nothing more.
  EXPECT_TRUE(RemoveClipboardFormatListener(window));
  EXPECT_FALSE(RemoveClipboardFormatListener(window));
  ASSERT_TRUE(OpenClipboard(nullptr));
  ASSERT_TRUE(EmptyClipboard());
  ASSERT_TRUE(CloseClipboard());
  EXPECT_EQ(QueuedUpdates(window), 0);
  // The format list does not show the clipboard's own bookkeeping.
  EXPECT_EQ(CountClipboardFormats(), 0);
  DestroyWindow(window);
}

TEST(ClipboardListeners, OnlyWindowsOfThisProcessListen) {
  EXPECT_FALSE(AddClipboardFormatListener(nullptr));
  EXPECT_FALSE(AddClipboardFormatListener(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7FFFFF))));
}

}  // namespace
