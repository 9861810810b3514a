// An in-place field update of a 50 MB Word document (the fields part is written and the package
// moved over the document), beside the plainest way to change one member of such a file: `cp` of the
// document and python3's zipfile rewriting the copy with that member replaced (a process per run).
// The other peer is unzip and zip, replacing the member in the copy.
// All start from a fresh copy of the same document each run, and all report milliseconds.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "qiv/etc/tp/source/tpdocument/docfields.h"
#include "qiv/etc/tp/source/tpmetadata/schemas.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

std::string Scratch(const std::string& name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_docfields_bench_" + std::to_string(getpid()) + "/" + name;
}

bool Run(const std::string& command) {
  const int status = system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Array<Val> Fetch(void*) {
  Array<Val> fields;
  for (int i = 0; i < 20; ++i) {
    KVMap map;
    map.Set(AnsiStr("ref"), Val(AnsiStr(("field" + std::to_string(i)).c_str())));
    map.Set(AnsiStr("kind"), Val().SetInt(1));
    map.Set(AnsiStr("text"), Val(AnsiStr("A value of the server")));
    map.Set(AnsiStr("disp"), Val(AnsiStr("A value of the server")));
    map.Set(AnsiStr("name"), Val(AnsiStr("Field")));
    map.Set(AnsiStr("context"), Val(AnsiStr("General")));
    map.Set(AnsiStr("edit"), Val().SetBool(true));
    fields.Append(Val().SetDic(map));
  }
  return fields;
}

// pandoc's document with 50 MB of incompressible media and, made by the library, its fields part.
std::string MakeDocument() {
  const std::string base = Scratch("base.docx");
  if (std::filesystem::exists(base)) return base;
  const std::filesystem::path dir = std::filesystem::path(base).parent_path();
  std::filesystem::create_directories(dir / "temp");
  QivGuiBase::SetTempDirectory(AnsiStr(QivGuiBase::Directory((dir / "temp").c_str()).GetName()));
  if (!Run("cd " + dir.string() + " && echo 'A document.' | pandoc -o plain.docx && python3 -c \"import os, zipfile, shutil\n"
           "shutil.copy('plain.docx', 'base.docx')\n"
           "z = zipfile.ZipFile('base.docx', 'a', zipfile.ZIP_DEFLATED)\n"
           "z.writestr('word/media/noise.bin', os.urandom(50 << 20))\n"
           "z.close()\""))
    std::abort();
  AnsiStr unused;
  if (!QivTP::DocumentUpdateFields(nullptr, nullptr, AnsiStr(), false, false, false, true,
                                   QivGuiBase::File(base.c_str()), unused, QivTP::kFieldsItemId))
    std::abort();
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(Scratch("x")).parent_path(), ignored);
  });
  return base;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Broken down per run in milliseconds: the copy of the document (copy_ms) and the update (update_ms).
void Ours(benchmark::State& state) {
  const std::string base = MakeDocument();
  const std::string work = Scratch("ours.docx");
  double copied = 0, updated = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    const auto copy = std::chrono::steady_clock::now();
    AnsiStr unused;
    if (!QivTP::DocumentUpdateFields(&Fetch, nullptr, AnsiStr(), false, false, true, true,
                                     QivGuiBase::File(work.c_str()), unused, QivTP::kFieldsItemId)) {
      state.SkipWithError("the update failed");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    copied += Ms(copy - start);
    updated += Ms(end - copy);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (state.iterations() == 0) return;
  state.counters["copy_ms"] = copied / static_cast<double>(state.iterations());
  state.counters["update_ms"] = updated / static_cast<double>(state.iterations());
}

void CpAndZipfile(benchmark::State& state) {
  const std::string base = MakeDocument();
  const std::string work = Scratch("peer.docx");
  const std::string script = Scratch("rewrite.py");
  FILE* out = fopen(script.c_str(), "wb");
  if (out == nullptr) std::abort();
  fputs("import sys, zipfile\n"
        "src = zipfile.ZipFile(sys.argv[1])\n"
        "dst = zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED)\n"
        "for i in src.infolist():\n"
        "  d = src.read(i.filename)\n"
        "  if i.filename == 'customXml/item1.xml': d = b'<f:fields xmlns:f=\"x\"/>'\n"
        "  dst.writestr(i, d)\n"
        "dst.close()\n",
        out);
  fclose(out);
  const std::string command = "cp " + base + " " + work + " && python3 " + script + " " + work + " " + work + ".new && mv " +
                              work + ".new " + work;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!Run(command)) {
      state.SkipWithError("cp or python3 failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// The member taken out with unzip, rewritten, and put back with zip, which rewrites the copy as an
// update of one member, in one shell. Broken down per run in milliseconds, by a second run of the
// steps with a shell each (not timed): cp (copy_ms), unzip and the member's new text (unzip_ms), zip
// (zip_ms).
void UnzipAndZip(benchmark::State& state) {
  const std::string base = MakeDocument();
  const std::string work = Scratch("unzip.docx");
  const std::string dir = Scratch("unzip");
  const std::string copy = "cp " + base + " " + work;
  const std::string unzip = "rm -rf " + dir + " && unzip -q " + work + " customXml/item1.xml -d " + dir +
                            " && printf '%s' '<f:fields xmlns:f=\"x\"/>' > " + dir + "/customXml/item1.xml";
  const std::string zip = "cd " + dir + " && zip -q " + work + " customXml/item1.xml";
  const std::string whole = copy + " && " + unzip + " && " + zip;
  double copied = 0, unzipped = 0, zipped = 0;
  for (auto _ : state) {
    const auto timed = std::chrono::steady_clock::now();
    if (!Run(whole)) {
      state.SkipWithError("unzip or zip failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - timed).count());
    const auto start = std::chrono::steady_clock::now();
    const bool ok = Run(copy);
    const auto afterCopy = std::chrono::steady_clock::now();
    const bool ok2 = ok && Run(unzip);
    const auto afterUnzip = std::chrono::steady_clock::now();
    if (!ok2 || !Run(zip)) {
      state.SkipWithError("unzip or zip failed");
      break;
    }
    const auto end = std::chrono::steady_clock::now();
    copied += Ms(afterCopy - start);
    unzipped += Ms(afterUnzip - afterCopy);
    zipped += Ms(end - afterUnzip);
  }
  if (state.iterations() == 0) return;
  state.counters["copy_ms"] = copied / static_cast<double>(state.iterations());
  state.counters["unzip_ms"] = unzipped / static_cast<double>(state.iterations());
  state.counters["zip_ms"] = zipped / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(Ours)->Name("field_update/50MB::ours")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CpAndZipfile)->Name("field_update/50MB::cp+zipfile")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(UnzipAndZip)->Name("field_update/50MB::unzip+zip")->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
