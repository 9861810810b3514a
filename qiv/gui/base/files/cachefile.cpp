#include "qiv/gui/base/files/cachefile.h"

#include "plat/error.h"
#include "plat/mapping.h"
#include "plat/sync.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/values/escape.h"

namespace QivGuiBase {
namespace {

void ReportCacheEvent(DWORD id, const char* message, unsigned long long size, const AnsiStr& path) {
  const DWORD error = GetLastError();
  const AnsiStr text = GetErrorMessage(error);
  const Internal::EventField fields[] = {{"size_bytes", static_cast<long long>(size)},
                                         {"name", 0, path.GetStr()},
                                         {"error", 0, text.GetStr()}};
  Internal::RaiseEvent("QIVGUI", id, message, ReportCategoryInternal, ReportEventError, fields, 3);
  SetLastError(error);
}

}  // namespace

void CacheEncryption::Encrypt(void* data, unsigned long long size) { Encrypt(data, data, size); }

void CacheEncryption::Encrypt(void* out, const void* in, unsigned long long size) {
  auto* to = static_cast<unsigned char*>(out);
  const auto* from = static_cast<const unsigned char*>(in);
  unsigned chain = chain_, key = key_;
  for (unsigned long long i = 0; i < size; ++i) {
    const unsigned char plain = from[i];
    to[i] = static_cast<unsigned char>(plain ^ (key & 0xFFu));
    chain = (chain << 1) ^ plain;
    key = chain ^ (key >> 1);
  }
  chain_ = chain;
  key_ = key;
}

void CacheEncryption::Decrypt(void* data, unsigned long long size) { Decrypt(data, data, size); }

void CacheEncryption::Decrypt(void* out, const void* in, unsigned long long size) {
  auto* to = static_cast<unsigned char*>(out);
  const auto* from = static_cast<const unsigned char*>(in);
  unsigned chain = chain_, key = key_;
  for (unsigned long long i = 0; i < size; ++i) {
    const unsigned char plain = static_cast<unsigned char>(from[i] ^ (key & 0xFFu));
    to[i] = plain;
    chain = (chain << 1) ^ plain;
    key = chain ^ (key >> 1);
  }
  chain_ = chain;
  key_ = key;
}

bool CacheFile::Open(const File& file) {
  if (!file_.Open(file)) return false;
  const unsigned long long size = file_.GetUsedSize();
  if (size == 0) {
    file_.Close();
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  const AnsiStr path = file_.GetPath();
  if (size > static_cast<unsigned long long>(SIZE_MAX)) {
    file_.Close();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  HANDLE mapping = CreateFileMappingWithRetry(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                              static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) {
    ReportCacheEvent(204, "Memory mapped file operation failed (create temporary map)", size, path);
    QivPlat::LastErrorKeeper keep;
    file_.Close();
    return false;
  }
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) {
    ReportCacheEvent(209, "Memory mapped file operation failed (create temporary view)", size, path);
    QivPlat::LastErrorKeeper keep;
    CloseHandle(mapping);
    file_.Close();
    return false;
  }
  encryption_.Decrypt(view, file_.GetPtr(), size);
  // The file's own view goes; its handle stays, the contents now come from private memory.
  UnmapViewOfFile(file_.view_);
  if (file_.mapping_ != nullptr) CloseHandle(file_.mapping_);
  file_.mapping_ = mapping;
  file_.view_ = file_.position_ = static_cast<BYTE*>(view);
  file_.capacity_ = size;
  file_.grown_ = false;
  return true;
}

bool CacheFile::Create(const File& file) { return file_.Create(file); }

bool CacheFile::Close() {
  if (file_.IsGrown() && file_.GetPtr() != nullptr) {
    const auto used = static_cast<unsigned long long>(static_cast<BYTE*>(file_.GetInx()) - static_cast<BYTE*>(file_.GetPtr()));
    encryption_.Encrypt(file_.GetPtr(), used);
  }
  return file_.Close();
}

}  // namespace QivGuiBase
