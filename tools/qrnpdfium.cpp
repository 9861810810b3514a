// qrnpdfium: the outside PDF renderer that the client starts for page previews, a stand-in over
// poppler. It takes the client's command line
//   qrnpdfium --jpg --jpgquality=Q --pages=A-B --max-width=W --max-height=H --out-path=PATTERN PDF
// and writes each page from A to B (those the document has) as a JPEG of quality Q that fits within
// W x H with its proportions kept, named by PATTERN: "%d" there stands for the page number. Paths may
// be Windows paths ("C:\dir\x.pdf"), which name host paths with the drive dropped.
//
// QRNPDFIUM_LAST_PAGE, when set, is the last page it writes: the tests' renderer that stops early.
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct RenderRequest {
  int quality = 75;
  int first = 1;
  int last = 1;
  int maxWidth = 0;
  int maxHeight = 0;
  std::string pattern;
  std::string pdf;
};

std::string QrnHostPath(std::string path) {
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool QrnNumber(const char* text, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < 0 || parsed > 100000) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool QrnFail(std::string& why, const std::string& text) {
  why = text;
  return false;
}

bool QrnParse(int argc, char** argv, RenderRequest& request, std::string& why) {
  bool jpg = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    auto value = [&](const char* name) -> const char* {
      const size_t length = std::strlen(name);
      return argument.compare(0, length, name) == 0 ? argv[i] + length : nullptr;
    };
    const char* v = nullptr;
    if (argument == "--jpg") {
      jpg = true;
    } else if ((v = value("--jpgquality=")) != nullptr) {
      if (!QrnNumber(v, request.quality) || request.quality < 1 || request.quality > 100) return QrnFail(why, "bad quality");
    } else if ((v = value("--pages=")) != nullptr) {
      const std::string range = v;
      const size_t dash = range.find('-');
      if (dash == std::string::npos || !QrnNumber(range.substr(0, dash).c_str(), request.first) ||
          !QrnNumber(range.substr(dash + 1).c_str(), request.last) || request.first < 1 || request.last < request.first)
        return QrnFail(why, "bad page range");
    } else if ((v = value("--max-width=")) != nullptr) {
      if (!QrnNumber(v, request.maxWidth) || request.maxWidth < 1) return QrnFail(why, "bad width");
    } else if ((v = value("--max-height=")) != nullptr) {
      if (!QrnNumber(v, request.maxHeight) || request.maxHeight < 1) return QrnFail(why, "bad height");
    } else if ((v = value("--out-path=")) != nullptr) {
      request.pattern = QrnHostPath(v);
    } else if (argument.compare(0, 2, "--") == 0) {
      return QrnFail(why, "unknown option " + argument);
    } else {
      request.pdf = QrnHostPath(argument);
    }
  }
  if (!jpg) return QrnFail(why, "only --jpg is written");
  if (request.pattern.empty() || request.pdf.empty() || request.maxWidth == 0 || request.maxHeight == 0)
    return QrnFail(why, "usage: qrnpdfium --jpg --jpgquality=Q --pages=A-B --max-width=W --max-height=H --out-path=P PDF");
  return true;
}

// The pattern with its "%d" (if any) replaced by the page number.
std::string QrnFileName(const std::string& pattern, int page) {
  const size_t at = pattern.find("%d");
  if (at == std::string::npos) return pattern;
  return pattern.substr(0, at) + std::to_string(page) + pattern.substr(at + 2);
}

bool QrnWriteJpeg(const std::string& path, const poppler::image& image, int quality) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, out);
  info.image_width = static_cast<JDIMENSION>(image.width());
  info.image_height = static_cast<JDIMENSION>(image.height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(image.width()) * 3);
  const char* data = image.const_data();
  while (info.next_scanline < info.image_height) {
    // ARGB32 is kept as native 32-bit words: B, G, R, A in memory on this machine.
    const auto* pixels = reinterpret_cast<const unsigned char*>(data + static_cast<size_t>(info.next_scanline) *
                                                                           static_cast<size_t>(image.bytes_per_row()));
    for (int x = 0; x < image.width(); ++x) {
      row[static_cast<size_t>(x) * 3] = pixels[x * 4 + 2];
      row[static_cast<size_t>(x) * 3 + 1] = pixels[x * 4 + 1];
      row[static_cast<size_t>(x) * 3 + 2] = pixels[x * 4];
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  RenderRequest request;
  std::string why;
  if (!QrnParse(argc, argv, request, why)) {
    std::fprintf(stderr, "qrnpdfium: %s\n", why.c_str());
    return 2;
  }
  if (const char* limit = std::getenv("QRNPDFIUM_LAST_PAGE"); limit != nullptr) {
    int last = 0;
    if (QrnNumber(limit, last)) request.last = std::min(request.last, last);
  }
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(request.pdf));
  if (document == nullptr || document->is_locked()) {
    std::fprintf(stderr, "qrnpdfium: cannot open %s\n", request.pdf.c_str());
    return 1;
  }
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(0xffffffff);
  const int pages = document->pages();
  int written = 0;
  for (int number = request.first; number <= request.last && number <= pages; ++number) {
    std::unique_ptr<poppler::page> page(document->create_page(number - 1));
    if (page == nullptr) break;
    const poppler::rectf box = page->page_rect();
    double width = box.width();
    double height = box.height();
    const poppler::page::orientation_enum turned = page->orientation();
    if (turned == poppler::page::landscape || turned == poppler::page::seascape) std::swap(width, height);
    if (width <= 0 || height <= 0) break;
    // The largest size within the box; pixels are whole, so round down.
    const double scale = std::min(request.maxWidth / width, request.maxHeight / height);
    const int pixelsWide = std::max(1, static_cast<int>(std::floor(width * scale)));
    const int pixelsHigh = std::max(1, static_cast<int>(std::floor(height * scale)));
    const double dpi = 72.0 * scale;
    const poppler::image image = renderer.render_page(page.get(), dpi, dpi, 0, 0, pixelsWide, pixelsHigh);
    if (!image.is_valid() || !QrnWriteJpeg(QrnFileName(request.pattern, number), image, request.quality)) {
      std::fprintf(stderr, "qrnpdfium: cannot write page %d\n", number);
      return 1;
    }
    ++written;
  }
  if (written == 0) {
    std::fprintf(stderr, "qrnpdfium: no page in %d-%d\n", request.first, request.last);
    return 1;
  }
  return 0;
}
