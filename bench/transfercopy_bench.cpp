// Reading a 500 MB virtual file of a drop: the content list's copy of the file's stream in 2048-byte
// blocks into a temporary file, against dd copying the same file with 1 MiB blocks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plat/shlwapi.h"
#include "qiv/etc/tp/QivTP.h"
#include "platform/com/unknown_internal.h"

namespace {

// Decimal megabytes, so the size is no multiple of the 1 MiB block written in Source(): 476 whole
// blocks make 499,122,176 bytes, and the last write is cut to the remaining 877,824.
constexpr size_t kFileBytes = 500u * 1000u * 1000u;

// The process id keeps two runs at once apart. Within one process the same name gives the same
// path again, which the exit handler in Source() relies on.
std::string ScratchPath(const char* name) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/qiv_transfercopy_bench_" + name + "_" + std::to_string(getpid());
}

// Whoever asks first creates the file; later calls get the stored path. Either benchmark can be
// first when a filter leaves the other out.
const std::string& Source() {
  static const std::string path = [] {
    const std::string p = ScratchPath("source");
    FILE* out = std::fopen(p.c_str(), "wb");
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (size_t written = 0; written < kFileBytes; written += block.size())
      std::fwrite(block.data(), 1, std::min(block.size(), kFileBytes - written), out);
    // On the disk before the first copy, so that no copy shares the disk with its writing out.
    std::fflush(out);
    // The order matters: fsync covers only what has reached the descriptor, so the stdio buffer
    // has to be flushed before it.
    fsync(fileno(out));
    std::fclose(out);
    // Registered while the static string is still being built, so it runs after that string's
    // destruction. It therefore rebuilds the path instead of calling Source().
    std::atexit([] { unlink(ScratchPath("source").c_str()); });
    return p;
  }();
  return path;
}

// A drag source with one virtual file whose contents are a stream over the source file.
class OneFile final : public QivPlatInternal::Unknown<IDataObject> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return Answer(riid, object, {IID_IUnknown, IID_IDataObject});
  }
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    *medium = STGMEDIUM{};
    const QivTP::RegisteredFormats& f = QivTP::Formats();
    if (format->cfFormat == f.fileGroupDescriptorW && (format->tymed & TYMED_HGLOBAL)) {
      medium->tymed = TYMED_HGLOBAL;
      medium->hGlobal = GlobalAlloc(GMEM_MOVEABLE, 4 + sizeof(FILEDESCRIPTORW));
      auto* bytes = static_cast<char*>(GlobalLock(medium->hGlobal));
      // Movable global memory comes uninitialised. The zeros leave the descriptor's flags empty,
      // so no optional field is claimed to be valid, and they also terminate the name copied
      // below.
      std::memset(bytes, 0, 4 + sizeof(FILEDESCRIPTORW));
      bytes[0] = 1;
      // The 4 skips the item count and 72 is the offset of cFileName in FILEDESCRIPTORW. 18 bytes
      // are the nine UTF-16 units of the name without a terminator.
      std::memcpy(bytes + 4 + 72, u"large.bin", 18);
      GlobalUnlock(medium->hGlobal);
      return S_OK;
    }
    // An index of -1 (no particular item) and 0 (the first file) both mean the one file; a higher
    // index falls through to DV_E_FORMATETC.
    if (format->cfFormat == f.fileContents && (format->tymed & TYMED_ISTREAM) && format->lindex <= 0) {
      std::u16string path = u"C:";
      // Turns a path such as /tmp/a into C:\tmp\a, the form in which the stream function is given
      // it.
      for (char c : Source()) path.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
      if (FAILED(SHCreateStreamOnFileEx(reinterpret_cast<LPCWSTR>(path.c_str()), STGM_READ | STGM_SHARE_DENY_WRITE, 0,
                                        FALSE, nullptr, &medium->pstm)))
        return E_FAIL;
      medium->tymed = TYMED_ISTREAM;
      return S_OK;
    }
    return DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    const QivTP::RegisteredFormats& f = QivTP::Formats();
    return format->cfFormat == f.fileGroupDescriptorW || format->cfFormat == f.fileContents ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
};

void CopyOurs(benchmark::State& state) {
  // Creates the source file before the loop, so that its writing is not timed as part of the first
  // copy.
  Source();
  auto* object = new OneFile;
  QivTP::TransferData data;
  data.SetBase(object);
  object->Release();
  for (auto _ : state) {
    QivTP::ContentList list;
    if (!data.Read(list, QivTP::DataKind()) || list.GetCount() != 1) {
      state.SkipWithError("the virtual file was not read");
      break;
    }
    // Inside the timed loop, as the unlink in CopyDd is. Without it each round would leave another
    // 500 MB behind.
    QivGuiBase::File(list.Get(0).file).Remove(true);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

void CopyDd(benchmark::State& state) {
  const std::string target = ScratchPath("dd");
  // The quotes let the paths contain spaces, but not a single quote. The start of the shell and of
  // dd counts in the time.
  const std::string command = "dd if='" + Source() + "' of='" + target + "' bs=1M status=none";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("dd failed");
      break;
    }
    unlink(target.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}

}  // namespace

// Wall-clock time is needed for the comparison: dd works in a child process, whose processor time
// the default measurement leaves out.
BENCHMARK(CopyOurs)->Name("virtual_file_copy/500MB::ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(CopyDd)->Name("virtual_file_copy/500MB::dd")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
