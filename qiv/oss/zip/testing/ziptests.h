// Test helper: a private directory per test with host files, the peers (zip, unzip, zipinfo, bsdtar,
// python3 zipfile) run on them, and archives made by python3's zipfile from a short script.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/oss/zip/QivOssZip.h"

namespace QivTest {

class ZipFiles : public TempFiles {
 protected:
  // Runs python3 with the script; argv[1] is the test's directory.
  std::string Python(const std::string& script) {
    const std::string file = Path("script.py");
    Put(file, script);
    return Shell("python3 " + file + " " + dir_);
  }
  void MakeDir(const std::string& name) { std::filesystem::create_directories(Path(name)); }
  void MakeFile(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    Put(Path(name), content);
  }
  // The entry names in archive order, one per element.
  std::vector<std::string> EntryNames(const std::string& archive) {
    const std::string out = Python(
        "import sys, zipfile\n"
        "for i in zipfile.ZipFile(sys.argv[1] + '/" + archive + "').infolist(): print(i.filename)\n");
    std::vector<std::string> names;
    size_t start = 0;
    while (start < out.size()) {
      const size_t end = out.find('\n', start);
      names.push_back(out.substr(start, end - start));
      start = end == std::string::npos ? out.size() : end + 1;
    }
    return names;
  }
  std::vector<std::string> Listing(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path(directory)))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Message() {
    return std::string(QivGuiBase::GetErrorMessage(QivGuiBase::kErrorMessageCode).GetStr());
  }
};

}  // namespace QivTest

namespace QivTest {

// A read-only stream of a given size whose bytes are made as they are read: zero except the first
// byte of every MiB, which holds the MiB's number. Reads deliver at most `piece` bytes, and nothing
// at all from `dryAt` on, as a stream that ends early would.
class GeneratedStream final : public IStream {
 public:
  GeneratedStream(unsigned long long size, unsigned piece, unsigned long long dryAt = ~0ull)
      : size_(size), piece_(piece), dryAt_(dryAt) {}
  static unsigned char ByteAt(unsigned long long offset) {
    return (offset & 0xFFFFF) == 0 ? static_cast<unsigned char>(offset >> 20) : 0;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* read) override {
    ++reads;
    const unsigned long long end = size_ < dryAt_ ? size_ : dryAt_;
    unsigned long long n = position_ < end ? end - position_ : 0;
    if (n > wanted) n = wanted;
    if (n > piece_) n = piece_;
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::memset(bytes, 0, n);
    for (unsigned long long mark = (position_ + 0xFFFFF) & ~0xFFFFFull; mark < position_ + n; mark += 0x100000)
      bytes[mark - position_] = ByteAt(mark);
    position_ += n;
    if (read != nullptr) *read = static_cast<ULONG>(n);
    return n == wanted ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->cbSize.QuadPart = size_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

  unsigned long long reads = 0;

 private:
  unsigned long long size_;
  unsigned piece_;
  unsigned long long dryAt_;
  unsigned long long position_ = 0;
};

}  // namespace QivTest
