// Activation contexts from a module's manifest resource and from a manifest file: what is refused,
// the thread's stack of activations and the settings a context answers.
#include "plat/actctx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "plat/module.h"

namespace {

// Exercises activation contexts through the public calls alone, judging lifetime by whether a
// handle is still accepted. The fixture loads a helper module as data for each test, and contexts
// are made from its numbered manifest resources or from a temporary file. Settings are read back
// through one helper that turns a failure into text, so a value and an error are compared in the
// same way. The tests go from creation and refusal to the order of activations within a thread,
// and end with several threads sharing one context.
std::u16string ActWide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class ActivationContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(ActWide(RESOURCE_HELPER).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  // Sets both flags, because CreateActCtxW refuses a module handle that comes without a resource
  // name.
  HANDLE FromResource(int id) const {
    ACTCTXW description{};
    description.cbSize = sizeof description;
    description.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
    description.hModule = module_;
    description.lpResourceName = MAKEINTRESOURCEW(id);
    return CreateActCtxW(&description);
  }
  // Answers the setting's value, or the last error in angle brackets, as in "<14007>" for a key
  // that is not found. A null context asks the calling thread's active one.
  static std::u16string Setting(HANDLE context, const char16_t* name) {
    char16_t text[64] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, nullptr, name, text, 64, &written)) return u"<" + ActWide(std::to_string(GetLastError())) + u">";
    EXPECT_EQ(written, std::u16string(text).size() + 1);
    return text;
  }

  HMODULE module_ = nullptr;
};

}  // namespace

TEST_F(ActivationContexts, AModulesManifestResourceMakesAContextAndOtherDocumentsAreRefused) {
  HANDLE context = FromResource(1);
  ASSERT_NE(context, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Setting(context, u"dpiAware"), u"true");
  EXPECT_EQ(Setting(context, u"dpiAwareness"), u"<14007>");
  // Two characters cannot hold "true" and its terminator, so the call fails but still reports the
  // 5 it needs.
  char16_t small[2];
  SIZE_T written = 0;
  EXPECT_FALSE(QueryActCtxSettingsW(0, context, nullptr, u"dpiAware", small, 2, &written));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(written, 5u);
  ReleaseActCtx(context);

  // Resource 2 is found but its content is refused, while resource 3 fails at the lookup, whose
  // error comes through CreateActCtxW unchanged.
  const struct {
    int id;
    DWORD error;
  } refused[] = {{2, ERROR_SXS_CANT_GEN_ACTCTX}, {3, ERROR_RESOURCE_NAME_NOT_FOUND}};
  for (const auto& r : refused) {
    // Cleared so that an error left by the round before cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(FromResource(r.id), INVALID_HANDLE_VALUE) << r.id;
    EXPECT_EQ(GetLastError(), r.error) << r.id;
  }
  ACTCTXW none{};
  none.cbSize = sizeof none;
  EXPECT_EQ(CreateActCtxW(&none), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Smaller than the structure, so the call is refused before any other member is looked at.
  none.cbSize = 8;
  EXPECT_EQ(CreateActCtxW(&none), INVALID_HANDLE_VALUE);
}

TEST_F(ActivationContexts, AManifestFileMakesAContextAsTheResourceDoes) {
  char pattern[] = "/tmp/qiv-actctx-XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  // The text starts with a UTF-8 byte order mark and uses a prefix it never declares, and must
  // still be accepted. The unnamed stream closes at the end of the statement, so the file is
  // complete before it is read.
  std::ofstream(pattern) << "\xEF\xBB\xBF<assembly manifestVersion='1.0'><asmv3:application><asmv3:windowsSettings>"
                            "<dpiAware>per monitor</dpiAware></asmv3:windowsSettings></asmv3:application></assembly>";
  ACTCTXW description{};
  description.cbSize = sizeof description;
  const std::u16string path = u"C:" + ActWide(pattern);
  description.lpSource = path.c_str();
  HANDLE context = CreateActCtxW(&description);
  ASSERT_NE(context, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Setting(context, u"dpiAware"), u"per monitor");
  ReleaseActCtx(context);
  unlink(pattern);
  // The same description now fails in the file reader, whose error is passed on.
  EXPECT_EQ(CreateActCtxW(&description), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(ActivationContexts, EachThreadActivatesAndDeactivatesInItsOwnOrder) {
  HANDLE outer = FromResource(1);
  HANDLE inner = FromResource(1);
  ASSERT_NE(outer, INVALID_HANDLE_VALUE);
  ASSERT_NE(inner, INVALID_HANDLE_VALUE);
  HANDLE current = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(GetCurrentActCtx(&current));
  EXPECT_EQ(current, nullptr);
  ULONG_PTR first = 0, second = 0;
  ASSERT_TRUE(ActivateActCtx(outer, &first));
  ASSERT_TRUE(ActivateActCtx(inner, &second));
  ASSERT_TRUE(GetCurrentActCtx(&current));
  EXPECT_EQ(current, inner);
  // Gives back the reference GetCurrentActCtx added; if it were kept, inner would still be live
  // when the test later expects its handle to be refused.
  ReleaseActCtx(current);
  // The settings of the active context, without naming it.
  EXPECT_EQ(Setting(nullptr, u"dpiAware"), u"true");
  // Another thread has a stack of its own and cannot end this one's activations.
  std::thread([&] {
    HANDLE there = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(GetCurrentActCtx(&there));
    EXPECT_EQ(there, nullptr);
    // This thread's stack is empty, so the cookie matches nothing, though it is valid in the
    // thread that made it.
    EXPECT_FALSE(DeactivateActCtx(0, second));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SXS_INVALID_DEACTIVATION));
  }).join();
  // Only the top one goes, unless the ones above are forced out with it.
  EXPECT_FALSE(DeactivateActCtx(0, first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SXS_EARLY_DEACTIVATION));
  // An active context outlives its creator's release.
  ReleaseActCtx(inner);
  // Inner had two references, the creator's and the activation's; the second still keeps it alive.
  EXPECT_EQ(Setting(nullptr, u"dpiAware"), u"true");
  // The entry for first lies at the bottom, so both go. Inner loses its last reference here, while
  // outer keeps its creator's.
  EXPECT_TRUE(DeactivateActCtx(DEACTIVATE_ACTCTX_FLAG_FORCE_EARLY_DEACTIVATION, first));
  ASSERT_TRUE(GetCurrentActCtx(&current));
  EXPECT_EQ(current, nullptr);
  EXPECT_FALSE(DeactivateActCtx(0, second));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SXS_INVALID_DEACTIVATION));
  // The context that is gone is refused as a handle.
  ULONG_PTR cookie = 0;
  EXPECT_FALSE(ActivateActCtx(inner, &cookie));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The process's default is a null context that can be activated too.
  ASSERT_TRUE(ActivateActCtx(outer, &first));
  ASSERT_TRUE(ActivateActCtx(nullptr, &second));
  ASSERT_TRUE(GetCurrentActCtx(&current));
  EXPECT_EQ(current, nullptr);
  // The null activation on top hides outer, which would have answered "true".
  EXPECT_EQ(Setting(nullptr, u"dpiAware"), u"<14007>");
  EXPECT_TRUE(DeactivateActCtx(0, second));
  EXPECT_TRUE(DeactivateActCtx(0, first));
  ReleaseActCtx(outer);
}

// Threads that each hold, activate and ask one context at once count it right: it answers every one
// of them and goes with the last reference.
TEST_F(ActivationContexts, ThreadsSharingAContextEachActivateAndAskIt) {
  HANDLE context = FromResource(1);
  ASSERT_NE(context, INVALID_HANDLE_VALUE);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        AddRefActCtx(context);
        ULONG_PTR cookie = 0;
        // A failed activation is left out of the count, so the total below would fall short of
        // 800.
        if (!ActivateActCtx(context, &cookie)) continue;
        if (Setting(nullptr, u"dpiAware") == u"true") ++answered;
        DeactivateActCtx(0, cookie);
        // Each round adds two references and drops two, so only the creator's is left once the
        // threads are joined.
        ReleaseActCtx(context);
      }
    });
  for (std::thread& thread : threads) thread.join();
  // 4 threads of 200 rounds each.
  EXPECT_EQ(answered.load(), 800);
  EXPECT_EQ(Setting(context, u"dpiAware"), u"true");
  ReleaseActCtx(context);
  ULONG_PTR cookie = 0;
  // The creator's release was the last: a reference leaked in the threads would leave the handle
  // valid, and one dropped too often would have failed the query after the join.
  EXPECT_FALSE(ActivateActCtx(context, &cookie));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
