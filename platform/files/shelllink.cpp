// The shell's link object over the layer's own link file (plat/shlobj.h): four texts kept in memory,
// written whole by IPersistFile::Save and read back by Load. The file is outside data: Load reads at
// most 64 KiB and takes nothing from a file that does not start with the header line.
#include "com/unknown_internal.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/fileops.h"
#include "plat/oledoc.h"
#include "plat/shlobj.h"

// After the layer's headers: the C library's <fcntl.h> names a lock flag that plat/storage.h names too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// Keeps four texts of a link in memory and moves them to and from a small UTF-8 file, a header
// line followed by Name=value lines. Setters and getters share two helpers that work on one array
// of fields. Load maps the path, reads the file and parses it into a separate array before the
// object changes; Save builds the whole text and swaps the file in one step. The same check guards
// values from setters and from files, so a stored value always fits on one line. Objects come from
// a factory registered during static initialisation.
constexpr const char kLinkHeader[] = "[QivPlat.ShellLink]";
constexpr size_t kLinkFileLimit = 64 * 1024;

// The texts of a link, in the order the file names them.
enum LinkField { kLinkTarget, kLinkArguments, kLinkDirectory, kLinkDescription, kLinkFieldCount };
// Indexed by LinkField, so both orders must change together. These names are the file format:
// after a rename, lines of existing links would be skipped as unknown.
constexpr const char* kLinkFieldNames[kLinkFieldCount] = {"Target", "Arguments", "WorkingDirectory", "Description"};

// The limits count the terminator, as the check uses >=. With MAX_PATH at 260 the longest target
// has 259 characters.
size_t LinkFieldLimit(int field) { return field == kLinkDescription ? INFOTIPSIZE : MAX_PATH; }

// A line break inside a value would start a new line in the file. A description of "a", a line
// break and "Target=b" would come back as a different target.
bool LinkValueFits(const std::u16string& value, int field) {
  if (value.size() >= LinkFieldLimit(field)) return false;
  for (char16_t c : value)
    if (c == u'\n' || c == u'\r') return false;
  return true;
}

// Two interfaces sit on one object with one reference count, the one in the Unknown base. AddRef
// and Release are overridden here so that calls through IPersistFile reach that same count.
class ShellLink final : public QivPlatInternal::Unknown<IShellLinkW>, public IPersistFile {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IPersist is reached only through IPersistFile, and the cast picks that base's pointer.
    // IUnknown is left to the IShellLinkW side below, so both interfaces give the same identity
    // pointer.
    if (riid == IID_IPersistFile || riid == IID_IPersist) {
      AddRef();
      *object = static_cast<IPersistFile*>(this);
      return S_OK;
    }
    return Answer(riid, object, {IID_IUnknown, IID_IShellLinkW});
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return Unknown<IShellLinkW>::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return Unknown<IShellLinkW>::Release(); }

  // ---- IShellLinkW ----
  HRESULT STDMETHODCALLTYPE GetPath(LPWSTR file, int size, _WIN32_FIND_DATAW* data, DWORD) override {
    // The find data is only zeroed; the target is not looked up on disk, and the flags are
    // ignored.
    if (data != nullptr) std::memset(data, 0, sizeof(WIN32_FIND_DATAW));
    return CopyOut(kLinkTarget, file, size);
  }
  HRESULT STDMETHODCALLTYPE GetIDList(void** list) override {
    if (list != nullptr) *list = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetIDList(const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDescription(LPWSTR name, int size) override {
    return CopyOut(kLinkDescription, name, size);
  }
  HRESULT STDMETHODCALLTYPE SetDescription(LPCWSTR name) override { return Take(kLinkDescription, name); }
  HRESULT STDMETHODCALLTYPE GetWorkingDirectory(LPWSTR dir, int size) override {
    return CopyOut(kLinkDirectory, dir, size);
  }
  HRESULT STDMETHODCALLTYPE SetWorkingDirectory(LPCWSTR dir) override { return Take(kLinkDirectory, dir); }
  HRESULT STDMETHODCALLTYPE GetArguments(LPWSTR args, int size) override { return CopyOut(kLinkArguments, args, size); }
  HRESULT STDMETHODCALLTYPE SetArguments(LPCWSTR args) override { return Take(kLinkArguments, args); }
  HRESULT STDMETHODCALLTYPE GetHotkey(WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHotkey(WORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetShowCmd(int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetShowCmd(int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetIconLocation(LPCWSTR, int) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resolve(HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR file) override { return Take(kLinkTarget, file); }

  // ---- IPersistFile ----
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override {
    if (classId == nullptr) return E_POINTER;
    *classId = CLSID_ShellLink;
    return S_OK;
  }
  // A new link counts as unchanged. A successful setter makes it dirty; Load and a Save that
  // adopts its file make it clean again.
  HRESULT STDMETHODCALLTYPE IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(LPCOLESTR path, DWORD) override {
    std::string host;
    if (path == nullptr) return E_INVALIDARG;
    if (!QivPlat::ToHostPath(path, host)) return HRESULT_FROM_WIN32(GetLastError());
    std::string text;
    const HRESULT hr = ReadLinkFile(host, text);
    if (FAILED(hr)) return hr;
    std::u16string fields[kLinkFieldCount];
    if (!ParseLinkText(text, fields)) return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    // All fields are replaced, so one the file does not name becomes empty and does not keep its
    // earlier text.
    for (int i = 0; i < kLinkFieldCount; ++i) fields_[i] = std::move(fields[i]);
    file_ = path;
    dirty_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Save(LPCOLESTR path, BOOL remember) override {
    // A null path means the current file. A link that was never loaded or saved under a name has
    // none and is refused.
    const std::u16string target = path != nullptr ? std::u16string(path) : file_;
    if (target.empty()) return E_INVALIDARG;
    std::string host;
    if (!QivPlat::ToHostPath(target.c_str(), host)) return HRESULT_FROM_WIN32(GetLastError());
    std::string text = std::string(kLinkHeader) + "\n";
    for (int i = 0; i < kLinkFieldCount; ++i) {
      // An empty field needs no line, since Load leaves unnamed fields empty.
      if (fields_[i].empty()) continue;
      text += kLinkFieldNames[i];
      text += '=';
      text += QivPlat::Utf16ToUtf8(fields_[i]);
      text += '\n';
    }
    const HRESULT hr = WriteLinkFile(host, text);
    if (FAILED(hr)) return hr;
    // Writing to a given path without remember is an export: the current file and the dirty state
    // stay as they were.
    if (path == nullptr || remember) {
      file_ = target;
      dirty_ = false;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* path) override {
    if (path == nullptr) return E_POINTER;
    *path = nullptr;
    if (file_.empty()) return S_FALSE;
    // The caller owns this text and frees it with CoTaskMemFree. The extra unit is for the
    // terminator, which copy does not write.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((file_.size() + 1) * sizeof(OLECHAR)));
    if (text == nullptr) return E_OUTOFMEMORY;
    file_.copy(text, file_.size());
    text[file_.size()] = 0;
    *path = text;
    return S_OK;
  }

  // The link's texts from a file's content; false, with nothing taken, when it is not a link file.
  static bool ParseLinkText(const std::string& text, std::u16string (&fields)[kLinkFieldCount]) {
    // sizeof counts the literal's terminating null, which is not in the file.
    const size_t headerLength = sizeof kLinkHeader - 1;
    if (text.compare(0, headerLength, kLinkHeader) != 0) return false;
    size_t at = headerLength;
    if (at < text.size() && text[at] == '\r') ++at;
    // The header must fill its line: end of file, LF or CR LF may follow, but
    // "[QivPlat.ShellLink]x" is refused.
    if (at < text.size() && text[at] != '\n') return false;
    while (at < text.size()) {
      // Each round starts on a line break. With one line "Target=C:\a" the header ends at 19, the
      // line runs from 20 to 31, and the next round steps to 32, the end of the text, where an
      // empty line is skipped.
      ++at;  // the line break before the line
      const size_t end = std::min(text.find('\n', at), text.size());
      std::string line = text.substr(at, end - at);
      at = end;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Only the first "=" separates, so "Arguments=/x=1" gives the value "/x=1". Lines without
      // one are skipped.
      const size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      // Names must match whole and in case. Unknown ones are passed over, and a repeated name
      // replaces the earlier value.
      for (int i = 0; i < kLinkFieldCount; ++i) {
        if (line.compare(0, equals, kLinkFieldNames[i]) != 0 || std::strlen(kLinkFieldNames[i]) != equals) continue;
        std::u16string value = QivPlat::Utf8ToUtf16(std::string_view(line).substr(equals + 1));
        // One value that is too long or holds a CR refuses the whole file, not just its line.
        if (!LinkValueFits(value, i)) return false;
        fields[i] = std::move(value);
      }
    }
    return true;
  }

 private:
  ~ShellLink() override = default;

  HRESULT Take(int field, LPCWSTR value) {
    if (value == nullptr) return E_INVALIDARG;
    std::u16string text(value);
    // Checked before anything is stored, so a refused value leaves the old text and the dirty
    // state alone.
    if (!LinkValueFits(text, field)) return E_INVALIDARG;
    fields_[field] = std::move(text);
    dirty_ = true;
    return S_OK;
  }
  // A text that is too long is cut without an error: "C:\abc" into 4 characters gives "C:\" and
  // S_OK. S_FALSE means the field is empty. As size is at least 1, there is room for the
  // terminator.
  HRESULT CopyOut(int field, LPWSTR out, int size) const {
    if (out == nullptr || size <= 0) return E_INVALIDARG;
    const std::u16string& value = fields_[field];
    const size_t count = std::min(value.size(), static_cast<size_t>(size - 1));
    value.copy(out, count);
    out[count] = 0;
    return value.empty() ? S_FALSE : S_OK;
  }

  static HRESULT ReadLinkFile(const std::string& host, std::string& text) {
    // O_NOFOLLOW makes a symbolic link in the last component fail, which is reported as access
    // denied.
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    struct stat st{};
    // The open descriptor is asked, not the path, so the checks apply to the very file that is
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kLinkFileLimit) {
      close(fd);
      return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    }
    // One byte more than allowed: a file that grows after the size check fills it and is refused,
    // while exactly 65536 bytes still pass.
    text.resize(kLinkFileLimit + 1);
    size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    if (got > kLinkFileLimit) return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
    text.resize(got);
    return S_OK;
  }
  // A new file beside the target, renamed over it: a reader never sees half a link.
  static HRESULT WriteLinkFile(const std::string& host, const std::string& text) {
    // The temporary file must lie in the target's folder, because rename replaces a file in one
    // step only within one file system.
    const std::string temporary = host + ".qivlink~";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    size_t put = 0;
    while (put < text.size()) {
      // A write may take only part of the text, so the loop goes on from what was put.
      const ssize_t n = write(fd, text.data() + put, text.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      put += static_cast<size_t>(n);
    }
    // close can report a write error that came late, so its result counts before the rename.
    const bool closed = close(fd) == 0;
    const bool written = put == text.size() && closed;
    // On failure the temporary file goes and the old link stays as it was.
    if (!written || rename(temporary.c_str(), host.c_str()) != 0) {
      unlink(temporary.c_str());
      return HRESULT_FROM_WIN32(ERROR_WRITE_FAULT);
    }
    return S_OK;
  }

  std::u16string fields_[kLinkFieldCount];
  // The path as the caller gave it, not the host path; empty until a Load or an adopting Save
  // succeeds.
  std::u16string file_;
  bool dirty_ = false;
};

HRESULT MakeShellLink(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  auto* link = new (std::nothrow) ShellLink;
  if (link == nullptr) return E_OUTOFMEMORY;
  // A successful query adds the caller's reference, and the Release below drops the one from
  // creation. If the interface is unknown, that Release destroys the link.
  const HRESULT hr = link->QueryInterface(riid, object);
  link->Release();
  return hr;
}

// The initialiser is run for its effect: it makes the class known before main, and the constant
// itself is not read.
[[maybe_unused]] const bool g_shellLinkRegistered = [] {
  QivPlat::RegisterBuiltInClass(CLSID_ShellLink, MakeShellLink);
  return true;
}();

}  // namespace
