// The page previews' renderer: the stand-in qrnpdfium drawing the five thumbnails of a six-page PDF
// (512 x 512, JPEG quality 50), beside pdftoppm drawing the same pages at the same size and quality.
// Both are whole program runs, as the client starts the renderer once per setting.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Six letter pages of running text in two fonts, the kind of document a preview is made of.
std::string PdfRenderBenchDocument() {
  // Being a static set by a lambda, the document is built on the first call, and later calls
  // return the same path, so both benchmarks draw one file.
  static const std::string path = [] {
    const std::string dir = std::filesystem::temp_directory_path().string() + "/qiv_pdfrender_bench";
    std::filesystem::create_directories(dir);
    // atexit takes a plain function, so the lambda captures nothing and works the folder out
    // again. The error_code overload keeps a failed removal from throwing at exit.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(std::filesystem::temp_directory_path() / "qiv_pdfrender_bench", ignored);
    });
    std::vector<std::string> objects;
    std::string kids;
    const int pages = 6;
    // Objects 1 to 4 are the catalog, the page list and the two fonts. Page p is then object 5 +
    // 2p and its content 6 + 2p, so the last page (p = 5) is object 15 with content 16.
    for (int page = 0; page < pages; ++page) kids += std::to_string(5 + page * 2) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>");
    // An object's number is its position in the vector plus one, so the page must be pushed before
    // its content for the references to hold.
    for (int page = 0; page < pages; ++page) {
      std::string content = "BT /F1 20 Tf 72 740 Td (Chapter " + std::to_string(page + 1) + ") Tj ET ";
      for (int line = 0; line < 50; ++line)
        content += "BT /F2 10 Tf 72 " + std::to_string(710 - line * 12) +
                   " Td (The quick brown fox jumps over the lazy dog, line " + std::to_string(line) + ".) Tj ET ";
      content += "0.8 0.2 0.2 rg 400 80 120 60 re f";
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
                        ">> >> /Contents " + std::to_string(6 + page * 2) + " 0 R >>");
      // Length counts the content alone, without the line break before endstream.
      objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      // Taken before the object is appended, so it is the byte position where "N 0 obj" begins.
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The table has one entry more than there are objects, 17 for 16, because entry 0 heads the
    // free list.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
      char line[24];
      // An entry must be exactly 20 bytes: ten digits, a space, five digits, a space, "n", a space
      // and the line feed. With the terminator that is 21 of the 24.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
      pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    const std::string file = dir + "/report.pdf";
    // The unnamed stream closes at the end of this statement, so the file is complete before a
    // renderer opens it.
    std::ofstream(file, std::ios::binary) << pdf;
    return file;
  }();
  return path;
}

void PdfRenderBenchRun(benchmark::State& state, const std::string& command, const std::string& first) {
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(first)) {
      state.SkipWithError("the renderer failed");
      return;
    }
  }
}

void QrnThumbnails(benchmark::State& state) {
  // The pictures go beside the document, so the removal at exit takes them too.
  const std::string out = std::filesystem::path(PdfRenderBenchDocument()).parent_path().string() + "/ours";
  PdfRenderBenchRun(state,
                    std::string("'") + QRNPDFIUM_PROGRAM +
                        "' --jpg --jpgquality=50 --pages=1-5 --max-width=512 --max-height=512 '--out-path=" + out +
                        "%d.jpg' '" + PdfRenderBenchDocument() + "' 2>/dev/null",
                    out + "1.jpg");
}
BENCHMARK(QrnThumbnails)->Name("pdf_render/thumbnails::ours")->Unit(benchmark::kMillisecond);

void PdftoppmThumbnails(benchmark::State& state) {
  const std::string out = std::filesystem::path(PdfRenderBenchDocument()).parent_path().string() + "/peer";
  // pdftoppm takes a prefix and adds a dash and the page number, hence "-1.jpg" below where ours
  // fills in %d.
  PdfRenderBenchRun(state,
                    "pdftoppm -jpeg -jpegopt quality=50 -f 1 -l 5 -scale-to 512 '" + PdfRenderBenchDocument() + "' '" +
                        out + "' 2>/dev/null",
                    out + "-1.jpg");
}
BENCHMARK(PdftoppmThumbnails)->Name("pdf_render/thumbnails::pdftoppm")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
