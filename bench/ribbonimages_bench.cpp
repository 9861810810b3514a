// The ribbon pictures: one picture fetched by the image loader thread from nginx on loopback into
// the picture directory (a loader started, the picture booked, the file written, the loader stopped),
// beside `curl -o` fetching the same file; and a 256 by 256 PNG decoded and scaled to 32 by 32
// through the imaging component, beside ImageMagick's `convert -resize 32x32`.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "clients/office/ribbon/ribbonimages.h"
#include "plat/com.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/gui/graphics/bitmap.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;

// Empty until the first PictureServer() call fills it, so each benchmark calls that before it
// builds a path from here.
std::string& PicturesRoot() {
  static std::string root;
  return root;
}

bool RunPictureCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

// The first caller pays for making the directory, the picture and the server, before its timed
// loop; later calls return the same server. At exit statics and handlers go in reverse order: the
// server is destroyed first, then the directory is removed, then the root string goes.
httptest::NginxServer& PictureServer() {
  static std::unique_ptr<httptest::NginxServer> server = [] {
    char pattern[] = "/tmp/qiv_ribbonpics_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    PicturesRoot() = pattern;
    // mkdtemp makes the directory with mode 0700, which would shut out nginx workers running under
    // another account.
    chmod(PicturesRoot().c_str(), 0755);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(PicturesRoot(), ignored);
    });
    const std::string bin = PicturesRoot() + "/www/qrnasp/content/bin";
    if (!RunPictureCommand("mkdir -p " + bin + " " + PicturesRoot() + "/local && /usr/bin/convert -size 256x256 "
                           "plasma:fractal -seed 7 PNG32:" + bin + "/picture.png && chmod -R a+rX " +
                           PicturesRoot() + "/www"))
      std::abort();
    // nginx appends the whole request path to root, so /qrnasp/content/bin/picture.png is read
    // from www/qrnasp/content/bin/picture.png.
    return std::make_unique<httptest::NginxServer>("location /qrnasp/content/ { root " + PicturesRoot() +
                                                   "/www; }\n");
  }();
  return *server;
}

// The loader's trace lines, which say when the file is there and when the loader is gone.
struct PictureBenchLog {
  std::mutex mutex;
  std::condition_variable changed;
  // Both counts only grow and are guarded by the mutex. A waiter compares them with values it
  // noted earlier: with 3 noted, the wait ends at 4.
  unsigned downloaded = 0;
  unsigned ended = 0;
};
PictureBenchLog& BenchLog() {
  static PictureBenchLog log;
  return log;
}
bool NoteBenchLine(const char* line) {
  const std::string text(line);
  PictureBenchLog& log = BenchLog();
  {
    std::lock_guard<std::mutex> guard(log.mutex);
    // The waits in Download_ours depend on the exact wording of these two trace lines.
    if (text.find("|downloaded to [") != std::string::npos) ++log.downloaded;
    if (text.find("|loader shuts down") != std::string::npos) ++log.ended;
  }
  log.changed.notify_all();
  return true;
}

void Download_ours(benchmark::State& state) {
  httptest::NginxServer& server = PictureServer();
  if (!server.Running()) return state.SkipWithError("nginx does not run");
  QivGuiTrace::TraceSetStrHandler(&NoteBenchLine);
  const std::string local = PicturesRoot() + "/local";
  const QivGuiBase::Directory directory(AnsiStr(local.c_str()));
  const AnsiStr base(server.Url("/").c_str());
  PictureBenchLog& log = BenchLog();
  for (auto _ : state) {
    state.PauseTiming();
    unlink((local + "/picture.png").c_str());
    unsigned downloaded, ended;
    {
      // Noted before the loader exists, so that none of its lines can come too early to be
      // counted.
      std::lock_guard<std::mutex> guard(log.mutex);
      downloaded = log.downloaded;
      ended = log.ended;
    }
    state.ResumeTiming();
    OxAddIn::RibbonImages holder;
    holder.AddRequest(AnsiStr("picture.png"), QivGuiBase::WideStr(u"b"));
    // Deleted here only if the thread did not start; after a successful start this function just
    // calls Stop().
    auto* loader = new OxAddIn::RibbonImageLoader(nullptr, directory, base, &holder);
    if (!loader->Start()) {
      delete loader;
      return state.SkipWithError("no loader thread");
    }
    holder.Book(loader);
    std::unique_lock<std::mutex> lock(log.mutex);
    if (!log.changed.wait_for(lock, std::chrono::seconds(30), [&] { return log.downloaded > downloaded; })) {
      lock.unlock();
      loader->Stop();
      return state.SkipWithError("no download");
    }
    // The trace handler takes this mutex too, so holding it across Stop() could block a loader
    // that is writing its last lines.
    lock.unlock();
    loader->Stop();
    lock.lock();
    // The loader was given a pointer to holder, which dies at the end of this iteration, so its
    // shutdown line is awaited first.
    log.changed.wait(lock, [&] { return log.ended > ended; });
  }
  QivGuiTrace::TraceSetStrHandler(nullptr);
}
// Real time, because the download runs on another thread, which this thread's CPU time would miss.
BENCHMARK(Download_ours)->Name("ribbon_picture_download::ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void Download_curl(benchmark::State& state) {
  httptest::NginxServer& server = PictureServer();
  if (!server.Running()) return state.SkipWithError("nginx does not run");
  const std::string target = PicturesRoot() + "/curl-picture.png";
  // With -f an HTTP error gives a failing exit status instead of a timed error page. The time
  // includes starting the shell and curl.
  const std::string command = "curl -sf -o " + target + " " + server.Url("/qrnasp/content/bin/picture.png");
  for (auto _ : state)
    if (!RunPictureCommand(command)) return state.SkipWithError("curl failed");
}
BENCHMARK(Download_curl)->Name("ribbon_picture_download::curl_o")->Unit(benchmark::kMillisecond)->UseRealTime();

void Scale_ours(benchmark::State& state) {
  // Called only for the picture it creates; the file is then read from disk, not through nginx.
  PictureServer();
  const AnsiStr path((PicturesRoot() + "/www/qrnasp/content/bin/picture.png").c_str());
  // Outside the loop, so not timed; each bitmap is destroyed within its iteration, before
  // CoUninitialize.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  for (auto _ : state) {
    QivGuiGui::Bitmap bitmap(QivGuiBase::Dimension(32, 32), path);
    if (!bitmap) return state.SkipWithError("not rendered");
    benchmark::DoNotOptimize(bitmap.GetHandle());
  }
  CoUninitialize();
}
BENCHMARK(Scale_ours)->Name("ribbon_picture_png_32x32::ours")->Unit(benchmark::kMillisecond)->UseRealTime();

void Scale_convert(benchmark::State& state) {
  PictureServer();
  const std::string source = PicturesRoot() + "/www/qrnasp/content/bin/picture.png";
  // The source is square, so -resize, which keeps proportions, gives exactly 32 by 32. Process
  // start and writing the BMP are timed too.
  const std::string command = "/usr/bin/convert " + source + " -resize 32x32 " + PicturesRoot() + "/scaled.bmp";
  for (auto _ : state)
    if (!RunPictureCommand(command)) return state.SkipWithError("convert failed");
}
BENCHMARK(Scale_convert)->Name("ribbon_picture_png_32x32::convert")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
