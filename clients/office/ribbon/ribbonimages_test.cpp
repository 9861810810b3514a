// The ribbon pictures fetched from nginx on loopback into a picture directory of the test's own,
// rendered and handed to the holder, with the notification window told by message 1041.
#include "clients/office/ribbon/ribbonimages.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "clients/office/counters/counters.h"
#include "plat/clock.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/oss/httpclient/testing/servers.h"

// Shows whether the loader count reaches the module: S_FALSE while a loader exists, S_OK once its
// destructor has counted down.
extern "C" OXADDIN_API HRESULT DllCanUnloadNow();

namespace {

using OxAddIn::RibbonImageKey;
using OxAddIn::RibbonImageLoader;
using OxAddIn::RibbonImages;
using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
namespace fs = std::filesystem;

// Trace lines come from the loader thread as well.
struct ImageTraceLog {
  // Guards lines, which the loader thread appends to while the test thread counts.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
};
ImageTraceLog& ImageLog() {
  // Built on first use and kept until the process ends, so it is there for a trace line from
  // either thread.
  static ImageTraceLog log;
  return log;
}
bool RecordImageLine(const char* line) {
  ImageTraceLog& log = ImageLog();
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    log.lines.emplace_back(line);
  }
  // Notified after the lock is released, so a woken waiter does not block on it straight away.
  log.changed.notify_all();
  return true;
}
// Counts lines that contain the part, not occurrences within a line. Tests take this count before
// an action and then wait for one more.
size_t ImageLineCount(const std::string& part) {
  ImageTraceLog& log = ImageLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  return static_cast<size_t>(std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& l) {
    return l.find(part) != std::string::npos;
  }));
}
// Waits, in real time and at most a minute as a guard against a hang, until part was traced count
// times; the test then checks what it expects.
bool AwaitImageLine(const std::string& part, size_t count = 1) {
  ImageTraceLog& log = ImageLog();
  std::unique_lock<std::mutex> lock(log.mutex);
  // Lines traced before the call count as well, so a line that came early is not missed. For an
  // event that repeats, the caller has to pass the earlier count plus one.
  return log.changed.wait_for(lock, std::chrono::seconds(60), [&] {
    return static_cast<size_t>(std::count_if(log.lines.begin(), log.lines.end(), [&](const std::string& l) {
             return l.find(part) != std::string::npos;
           })) >= count;
  });
}
// The position of the first line with part, or npos.
size_t ImageLineAt(const std::string& part) {
  ImageTraceLog& log = ImageLog();
  std::lock_guard<std::mutex> guard(log.mutex);
  for (size_t i = 0; i < log.lines.size(); ++i)
    if (log.lines[i].find(part) != std::string::npos) return i;
  return std::string::npos;
}

// Needs ImageMagick's convert on the path. The side length and colour make files that differ in
// size or content, which the tests use to tell a local picture from the server's.
void MakePng(const fs::path& path, int side, const char* colour) {
  fs::create_directories(path.parent_path());
  const std::string command = "convert -size " + std::to_string(side) + "x" + std::to_string(side) + " xc:" + colour +
                              " 'PNG32:" + path.string() + "'";
  // A fatal assertion in a helper leaves only the helper; the test itself goes on and fails on
  // what it then misses.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Relies on touch accepting relative dates such as "7 days ago", which keeps the age tests
// independent of the current date.
void Touch(const fs::path& path, const char* when) {
  const std::string command = "touch -d '" + std::string(when) + "' '" + path.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A file that cannot be opened reads as an empty string, so two missing files would compare equal.
std::string ReadPicture(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PictureNarrow(const WideStr& text) {
  const AnsiStr a(text);
  return std::string(a.GetStr(), a.GetLen());
}

constexpr char16_t kImagesWindowClass[] = u"RibbonImagesTestWindow";

// All tests share one server, while the picture directory, window, holder and loader are new for
// each. Whatever the server keeps, its files and its log, is therefore cleared or offset in SetUp.
class RibbonPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The slow location answers after two seconds, which leaves a test time to book or stop while
    // the download is still running.
    server_ = new httptest::NginxServer(
        "    location /qrnasp/content/ { root @DIR@/www; }\n"
        "    location /qrnasp/content/bin/slow/ { echo_sleep 2; echo slow; }\n");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->Running()) << server_->Error();
    {
      std::lock_guard<std::mutex> guard(ImageLog().mutex);
      // The waits and counts look at the whole log, so lines of an earlier test would satisfy them
      // at once.
      ImageLog().lines.clear();
    }
    QivGuiTrace::TraceSetStrHandler(&RecordImageLine);
    char pattern[] = "/tmp/qiv-ribbonpics-XXXXXX";
    pictures_ = mkdtemp(pattern);
    www_ = fs::path(server_->Dir()) / "www" / "qrnasp" / "content";
    // The server's directory outlives a test; a picture left there would be served where this one
    // expects none.
    fs::remove_all(www_);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = kImagesWindowClass;
    // The result is not checked, because the class may still be registered from an earlier test.
    // What counts is the window, which is asserted below.
    RegisterClassW(&wc);
    // A message-only window is never shown but has a queue for the loader's posted message.
    window_ = CreateWindowExW(0, kImagesWindowClass, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    base_ = server_->Url("/");
    // The server's log runs on through all tests, so Requests starts counting at this line.
    requestsBefore_ = server_->LogLines().size();
  }
  void TearDown() override {
    // The loader goes first, because its thread uses the window, the holder and the picture
    // directory taken down afterwards.
    if (loader_ != nullptr) StopLoader();
    if (window_ != nullptr) DestroyWindow(window_);
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // With an error code the removal does not throw, so a leftover file cannot fail the test.
    std::error_code ignored;
    fs::remove_all(pictures_, ignored);
  }

  void StartLoader() {
    // Not deleted by the tests: once started, the thread deletes the loader after Stop.
    loader_ = new RibbonImageLoader(window_, QivGuiBase::Directory(AnsiStr(pictures_.c_str())),
                                    AnsiStr(base_.c_str()), &holder_);
    ASSERT_TRUE(loader_->Start());
    ASSERT_TRUE(AwaitImageLine("|loader started"));
  }
  // Forgets the loader and waits until its thread has deleted it.
  void StopLoader() {
    RibbonImageLoader* loader = loader_;
    // Cleared before stopping, so TearDown does not stop a loader that is already deleting itself.
    loader_ = nullptr;
    // Taken before Stop, as the thread may trace its end before the wait begins.
    const size_t ended = ImageLineCount("|loader shuts down");
    loader->Stop();
    ASSERT_TRUE(AwaitImageLine("|loader shuts down", ended + 1));
  }

  // Waits for message 1041 at the window (a minute at most, against a hang); false without one.
  bool AwaitRefresh() {
    // Real sleeps: a timed wait of the layer would run on the manual clock of a test that installs it.
    for (int round = 0; round < 60000; ++round) {
      if (RefreshQueued()) return true;
      usleep(1000);
    }
    return false;
  }
  bool RefreshQueued() {
    MSG msg{};
    // PM_REMOVE takes the message out, so a later call that returns false shows that no further
    // refresh was posted.
    return PeekMessageW(&msg, window_, OxAddIn::kMessageRibbonImages, OxAddIn::kMessageRibbonImages, PM_REMOVE) != 0;
  }

  // Requests of the path since the test began.
  size_t Requests(const std::string& path) {
    const std::vector<std::string> lines = server_->LogLines();
    size_t n = 0;
    for (size_t i = requestsBefore_; i < lines.size(); ++i)
      if (lines[i].find(" GET " + path + " ") != std::string::npos) ++n;
    return n;
  }
  size_t AwaitRequests(const std::string& path, size_t count) {
    server_->LogLinesWhen([&](const std::vector<std::string>&) { return Requests(path) >= count; });
    // Returns what the log holds by then, which can exceed the count waited for, so a test
    // comparing for equality also notices a surplus request.
    return Requests(path);
  }

  // Empties the holder's list, so each call shows only what came since the last. Sorting makes the
  // comparison independent of the order of delivery.
  std::vector<std::string> Deliveries() {
    std::vector<std::string> out;
    for (const WideStr& id : holder_.TakeDeliveries()) out.push_back(PictureNarrow(id));
    std::sort(out.begin(), out.end());
    return out;
  }

  static httptest::NginxServer* server_;
  fs::path pictures_;
  fs::path www_;
  std::string base_;
  size_t requestsBefore_ = 0;
  HWND window_ = nullptr;
  RibbonImages holder_;
  RibbonImageLoader* loader_ = nullptr;
};

httptest::NginxServer* RibbonPictures::server_ = nullptr;

// Covers numbers written with leading zeros, both kinds of slash, an upper-case ending, and two
// invalid references that have to give an empty key.
TEST(RibbonPictureKeys, KeysAreLowerCaseDenotationsOrFileNames) {
  const struct {
    const char* reference;
    const char* key;
  } cases[] = {
      {"QOZ.1.1001.1.17", "qoz.1.1001.1.17"},
      {"QOZ.001.1001.1.17", "qoz.1.1001.1.17"},
      {"Pics/Logo.PNG", "logo"},
      {"a\\b/Deep\\Name.png", "name"},
      {"plain.png", "plain"},
      {"", ""},
      {"!!!", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const AnsiStr key = RibbonImageKey(AnsiStr(c.reference));
    EXPECT_EQ(std::string(key.GetStr(), key.GetLen()), c.key);
  }
}

TEST_F(RibbonPictures, TwoControlsShareOneDownloadAndOneRefresh) {
  MakePng(www_ / "tmp/a/t/QOZ.1.1001.1.17.png", 48, "red");
  holder_.AddRequest("QOZ.1.1001.1.17", u"b1");
  // The same object with a padded number: it joins the first image as a second referrer. The
  // request after it repeats a control already known and adds nothing.
  holder_.AddRequest("QOZ.001.1001.1.17", u"b2");
  holder_.AddRequest("QOZ.1.1001.1.17", u"b1");
  ASSERT_EQ(holder_.GetImages().size(), 1u);
  EXPECT_EQ(holder_.GetImages()[0].referrers.size(), 2u);
  StartLoader();
  // Nothing has been booked yet, so the handle is null whatever the loader's speed.
  EXPECT_EQ(holder_.GetHandle("QOZ.1.1001.1.17"), nullptr);
  holder_.Book(loader_);
  EXPECT_FALSE(holder_.IsPending());
  ASSERT_TRUE(AwaitRefresh());
  EXPECT_EQ(Deliveries(), (std::vector<std::string>{"b1", "b2"}));
  const HBITMAP handle = holder_.GetHandle("QOZ.1.1001.1.17");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(holder_.GetImages()[0].bitmap.GetSize().width, 32);
  EXPECT_EQ(holder_.GetImages()[0].bitmap.GetSize().height, 32);
  EXPECT_EQ(Requests("/qrnasp/content/tmp/a/t/QOZ.1.1001.1.17.png"), 1u);
  EXPECT_TRUE(fs::exists(pictures_ / "qoz.1.1001.1.17.png"));
  // Booking the delivered picture again changes nothing: same file, same state.
  loader_->UpdateBookings(holder_.GetImages());
  // The pass ran and found nothing to do, which makes it meaningful to check right after it that
  // no refresh is queued.
  ASSERT_TRUE(AwaitImageLine("loader will render 0 images, 0 downloads pending"));
  EXPECT_FALSE(RefreshQueued());
  EXPECT_EQ(holder_.GetHandle("QOZ.1.1001.1.17"), handle);
  EXPECT_EQ(Requests("/qrnasp/content/tmp/a/t/QOZ.1.1001.1.17.png"), 1u);
}

TEST_F(RibbonPictures, SevenDaysOldIsUsedEightDaysOldIsFetchedAgain) {
  MakePng(pictures_ / "week.png", 40, "blue");
  Touch(pictures_ / "week.png", "7 days ago");
  MakePng(pictures_ / "stale.png", 40, "blue");
  Touch(pictures_ / "stale.png", "8 days ago");
  // The server's copies differ in side and colour from the local ones, so comparing the bytes
  // shows which copy is in the directory at the end.
  MakePng(www_ / "bin/week.png", 20, "green");
  MakePng(www_ / "bin/stale.png", 20, "green");
  holder_.AddRequest("week.png", u"w");
  holder_.AddRequest("stale.png", u"s");
  StartLoader();
  holder_.Book(loader_);
  ASSERT_TRUE(AwaitRefresh());
  // The local picture is rendered in the first pass and may send its refresh before the expired
  // one has been fetched, so the message alone does not show that both are done.
  ASSERT_TRUE(AwaitImageLine("|stale|delivered"));
  EXPECT_TRUE(AwaitImageLine("|week|delivered"));
  EXPECT_EQ(Requests("/qrnasp/content/bin/week.png"), 0u);
  EXPECT_EQ(Requests("/qrnasp/content/bin/stale.png"), 1u);
  EXPECT_EQ(ImageLineCount("expired [stale.png]"), 1u);
  EXPECT_EQ(ReadPicture(pictures_ / "stale.png"), ReadPicture(www_ / "bin/stale.png"));
  EXPECT_NE(ReadPicture(pictures_ / "week.png"), ReadPicture(www_ / "bin/week.png"));
  // The fresh copy counts its days from the download.
  const auto age = fs::file_time_type::clock::now() - fs::last_write_time(pictures_ / "stale.png");
  EXPECT_LT(age, std::chrono::hours(24));
  EXPECT_NE(holder_.GetHandle("week.png"), nullptr);
  EXPECT_NE(holder_.GetHandle("stale.png"), nullptr);
}

TEST_F(RibbonPictures, AFileOfAnotherSizeIsRenderedAgain) {
  MakePng(pictures_ / "swap.png", 40, "red");
  holder_.AddRequest("swap.png", u"x");
  StartLoader();
  holder_.Book(loader_);
  ASSERT_TRUE(AwaitRefresh());
  EXPECT_EQ(Deliveries(), (std::vector<std::string>{"x"}));
  const HBITMAP first = holder_.GetHandle("swap.png");
  ASSERT_NE(first, nullptr);
  // Same name and time, another size.
  const uintmax_t size = fs::file_size(pictures_ / "swap.png");
  const fs::file_time_type time = fs::last_write_time(pictures_ / "swap.png");
  MakePng(pictures_ / "swap.png", 64, "yellow");
  // Puts the old time back, so that the time stamp alone would not reveal the change.
  fs::last_write_time(pictures_ / "swap.png", time);
  ASSERT_NE(fs::file_size(pictures_ / "swap.png"), size);
  loader_->UpdateBookings(holder_.GetImages());
  ASSERT_TRUE(AwaitRefresh());
  EXPECT_EQ(Deliveries(), (std::vector<std::string>{"x"}));
  EXPECT_EQ(ImageLineCount("| OX |image      |old [swap.png]"), 1u);
  EXPECT_EQ(ImageLineCount("| OX |image      |new [swap.png]"), 1u);
  // Once for the first delivery and once for the replaced file. The request count of 0 at the end
  // shows that a changed local file is rendered, not fetched.
  EXPECT_EQ(ImageLineCount("|swap|has to be rendered"), 2u);
  EXPECT_NE(holder_.GetHandle("swap.png"), nullptr);
  EXPECT_EQ(Requests("/qrnasp/content/bin/swap.png"), 0u);
}

// The server is asked with the reference's own case, while the local file and the key are lower
// case; the look-up with the original reference still has to find the bitmap.
TEST_F(RibbonPictures, MixedCaseProgramPictureIsDelivered) {
  MakePng(www_ / "bin/Pics/Logo.PNG", 16, "white");
  holder_.AddRequest("Pics/Logo.PNG", u"logo");
  StartLoader();
  holder_.Book(loader_);
  ASSERT_TRUE(AwaitRefresh());
  EXPECT_EQ(Deliveries(), (std::vector<std::string>{"logo"}));
  EXPECT_NE(holder_.GetHandle("Pics/Logo.PNG"), nullptr);
  EXPECT_EQ(Requests("/qrnasp/content/bin/Pics/Logo.PNG"), 1u);
  EXPECT_TRUE(fs::exists(pictures_ / "logo.png"));
}

TEST_F(RibbonPictures, AnAddressWithoutFileIsTriedThreeTimesMoreThenLeft) {
  // Installed before the loader starts, so the retry times and the loader's waits both go by the
  // clock the test moves.
  QivPlat::ManualClock::Install();
  holder_.AddRequest("missing.png", u"m");
  StartLoader();
  holder_.Book(loader_);
  const std::string path = "/qrnasp/content/bin/missing.png";
  const uint64_t minute = 60ull * 1000000000ull;
  ASSERT_TRUE(AwaitImageLine("|missing|no file, tried again in 1 minutes"));
  EXPECT_EQ(AwaitRequests(path, 1), 1u);
  EXPECT_FALSE(fs::exists(pictures_ / "missing.png"));
  const uint64_t delays[] = {1, 2, 4};
  for (unsigned attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Just before the time, a wake-up (the ribbon asking again) fetches nothing.
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    // Stops one millisecond short of the due time, 59999 ms into the first delay of 60000.
    QivPlat::ManualClock::Advance(delays[attempt] * minute - 1000000ull);
    const size_t passes = ImageLineCount("loader will render 0 images, 0 downloads pending");
    // The look-up is more than a check: it marks the holder as pending, without which the Book
    // after it would pass nothing on.
    EXPECT_EQ(holder_.GetHandle("missing.png"), nullptr);
    holder_.Book(loader_);
    ASSERT_TRUE(AwaitImageLine("loader will render 0 images, 0 downloads pending", passes + 1));
    // The pass has ended and the number of requests is unchanged: the booking was accepted, but
    // its fetch was refused.
    EXPECT_EQ(Requests(path), attempt + 1u);
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    // The last millisecond makes the retry due. The loader has to be waiting again before this,
    // which the line above ensures.
    QivPlat::ManualClock::Advance(1000000ull);
    EXPECT_EQ(AwaitRequests(path, attempt + 2u), attempt + 2u);
    ASSERT_TRUE(AwaitImageLine("|missing|tried again", attempt + 1u));
  }
  ASSERT_TRUE(AwaitImageLine("|missing|no file after 4 tries, left until the next context"));
  // Left: neither time nor asking fetches it again.
  QivPlat::ManualClock::Advance(60 * minute);
  const size_t passes = ImageLineCount("loader will render 0 images, 0 downloads pending");
  EXPECT_EQ(holder_.GetHandle("missing.png"), nullptr);
  holder_.Book(loader_);
  ASSERT_TRUE(AwaitImageLine("loader will render 0 images, 0 downloads pending", passes + 1));
  // The first request and the three retries.
  EXPECT_EQ(Requests(path), 4u);
  EXPECT_FALSE(RefreshQueued());
}

TEST_F(RibbonPictures, BookingsDuringADownloadWaitForIt) {
  MakePng(www_ / "bin/after.png", 16, "red");
  holder_.AddRequest("slow/first.png", u"first");
  StartLoader();
  holder_.Book(loader_);
  // The trace shows the first download under way, so the second booking arrives while the server
  // is still holding back its answer.
  ASSERT_TRUE(AwaitImageLine("|download to ["));
  holder_.AddRequest("after.png", u"after");
  holder_.Book(loader_);
  ASSERT_TRUE(AwaitImageLine("|download pending ..."));
  ASSERT_TRUE(AwaitImageLine("|after|delivered"));
  const size_t firstDone = ImageLineAt("|slow/first.png|downloaded to [");
  const size_t afterStarted = ImageLineAt("|id relative [after.png]");
  ASSERT_NE(firstDone, std::string::npos);
  ASSERT_NE(afterStarted, std::string::npos);
  // Compares positions in the trace: the second picture may only be started after the first has
  // been stored, and the wake-up in between was put off.
  EXPECT_LT(firstDone, afterStarted);
  EXPECT_LT(ImageLineAt("|download pending ..."), firstDone);
}

// Stops the loader within the two seconds the server takes to answer, so that it ends with a
// transfer still open.
TEST_F(RibbonPictures, StopDuringADownloadEndsTheThreadWithoutCallbacks) {
  holder_.AddRequest("slow/stopped.png", u"s");
  StartLoader();
  EXPECT_EQ(OxAddIn::CountOf(OxAddIn::kFamilyAddIn), 1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  holder_.Book(loader_);
  ASSERT_TRUE(AwaitImageLine("|download to ["));
  StopLoader();
  // The destructor counts down before it traces the line StopLoader waits for, so the count is
  // final here.
  EXPECT_EQ(OxAddIn::CountOf(OxAddIn::kFamilyAddIn), 0);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // The loader thread ended its bind before it went (the server takes two seconds to answer), so
  // no answer can reach anyone afterwards, and no binding or worker thread is left behind.
  EXPECT_EQ(ImageLineCount("downloaded to"), 0u);
  EXPECT_EQ(ImageLineCount("no file"), 0u);
  EXPECT_FALSE(fs::exists(pictures_ / "stopped.png"));
  EXPECT_FALSE(RefreshQueued());
}

}  // namespace
