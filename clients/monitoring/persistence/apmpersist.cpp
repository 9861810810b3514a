/*
 * Keeps an application's monitoring data in a pair of files, a description (.apm) and a
 * memory-mapped record ring (.evt), and brings back pairs left behind earlier. Writing starts with
 * a new record whose view is handed to the caller, while the description is rewritten as a whole
 * when asked. Recovery scans the directory, loads one pair at a time and renders it as an upload;
 * confirming moves the ring's read position, and the next request deletes the pair once nothing is
 * left in it. The C functions find the handler by its id or pass the call to the agent.
 */
#include "clients/monitoring/persistence/apmpersist.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "clients/monitoring/agent/apmrender.h"
#include "plat/clock.h"
#include "plat/file.h"
#include "plat/fileops.h"
#include "plat/mapping.h"
#include "plat/nls.h"
#include "plat/path.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace Monitoring {

namespace {

constexpr unsigned kCategory = 4096;
// The attempts at a free pair of names before a record is given up.
constexpr int kCreateAttempts = 32;
// A snapshot larger than this is no snapshot the agent wrote.
constexpr uint64_t kMaxDescription = 64u << 20;

// The first call measures and the second converts. Empty text returns early because the conversion
// treats a length of 0 as an error; a failed conversion also gives an empty string.
std::u16string Widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::u16string& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Picks the next name to try. The product wraps in 32 bits, and the thread-dependent part makes
// threads that collided on one name likely to part. The added 1 moves even 0 along: n = 1 on
// thread 48 gives 16777619 + 1 + 1 = 16777621.
uint32_t NextName(uint32_t n) { return n * 16777619u + GetCurrentThreadId() % 47u + 1u; }

// Both null and INVALID_HANDLE_VALUE count as closed. Resetting the handle makes a second call do
// nothing.
void CloseIfOpen(HANDLE& handle) {
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

void CloseMapping(HANDLE& mapping) {
  if (mapping) CloseHandle(mapping);
  mapping = nullptr;
}

}  // namespace

// ---- records ----

bool ApmPersistRecord::Open(const std::string& dir, int32_t recordSize) {
  // File names are appended directly, so dir must already end in a separator unless it is empty.
  directory = dir;
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(counter.QuadPart));
  // Rounds up to whole 4096-byte pages: 5000 becomes 9095 / 4096 * 4096 = 8192, and 4096 stays as
  // it is. The 64-bit sum cannot overflow; 0 and negative sizes end at 0 or below and are refused,
  // as is a size that would round up to 2 GB.
  const int64_t rounded = (static_cast<int64_t>(recordSize) + 4095) / 4096 * 4096;
  if (rounded <= 0 || rounded > 0x7FFFF000) return false;
  const uint32_t size = static_cast<uint32_t>(rounded);
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "%x", n);
    baseName = name;
    apmPath = Widen(directory + baseName + ".apm");
    evtPath = Widen(directory + baseName + ".evt");
    // CREATE_NEW claims the name: it fails when the file exists, so two writers cannot take the
    // same one. Share mode 0 keeps other opens out for as long as the handle lives.
    apm = CreateFileW(apmPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (apm == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      // Only a taken name is worth another attempt; any other error, such as a missing directory,
      // would just repeat.
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
      n = NextName(n);
      continue;
    }
    // The name already belongs to this record through the .apm file, so an .evt left without its
    // partner may be overwritten.
    evt = CreateFileW(evtPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (evt == INVALID_HANDLE_VALUE) {
      CloseIfOpen(apm);
      n = NextName(n);
      continue;
    }
    // The file is still empty; creating the mapping with this size extends it to the full length.
    mapping = CreateFileMappingW(evt, nullptr, PAGE_READWRITE, 0, size, nullptr);
    if (mapping) view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size));
    // Covers both a failed mapping and a failed view. The handles are put back to their closed
    // state, so a later Close has nothing to release.
    if (!view) {
      CloseMapping(mapping);
      CloseIfOpen(evt);
      CloseIfOpen(apm);
      return false;
    }
    viewSize = size;
    return true;
  }
  return false;
}

// Releases in reverse order of opening and deletes last, as the files cannot be removed while they
// are open here without delete sharing. Every field is reset, so calling it twice does no harm.
void ApmPersistRecord::Close() {
  if (view) UnmapViewOfFile(view);
  view = nullptr;
  viewSize = 0;
  CloseMapping(mapping);
  CloseIfOpen(evt);
  CloseIfOpen(apm);
  if (deleteOnClose) {
    if (!apmPath.empty()) DeleteFileW(apmPath.c_str());
    if (!evtPath.empty()) DeleteFileW(evtPath.c_str());
    deleteOnClose = false;
  }
}

// ---- the handler ----

WINCAPMWebPersistHandler::WINCAPMWebPersistHandler(std::string directory, int32_t recordSize)
    : CAPMWebPersistHandler(std::move(directory), recordSize) {}

// The files stay on disk, so a pair that was not finished can be recovered later.
WINCAPMWebPersistHandler::~WINCAPMWebPersistHandler() { ResetRecovery(false); }

// Returns a record the caller must give back through CloseRecord, or null when no pair could be
// created. view and size are optional and are set on success only; the view ends with the record.
ApmPersistRecord* WINCAPMWebPersistHandler::CreateRecord(uint8_t** view, uint32_t* size) {
  auto* record = new (std::nothrow) ApmPersistRecord;
  if (!record) return nullptr;
  if (!record->Open(Directory(), RecordSize()) || !record->view || !record->viewSize) {
    delete record;
    return nullptr;
  }
  if (view) *view = record->view;
  if (size) *size = record->viewSize;
  return record;
}

bool WINCAPMWebPersistHandler::WriteDescription(ApmPersistRecord* record, const char* bytes, uint32_t length) {
  if (!record || record->apm == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(record->apm, zero, nullptr, FILE_BEGIN)) return false;
  DWORD written = 0;
  if (!WriteFile(record->apm, bytes, length, &written, nullptr) || written != length) return false;
  // Cuts the file where the new text ends. After 500 bytes, a text of 300 would otherwise keep 200
  // bytes of the old one behind it.
  return SetEndOfFile(record->apm) != FALSE;
}

void WINCAPMWebPersistHandler::FlushRecord(ApmPersistRecord* record) {
  if (record && record->view) FlushViewOfFile(record->view, record->viewSize);
}

void WINCAPMWebPersistHandler::CloseRecord(ApmPersistRecord* record, bool deleteFiles) {
  if (!record) return;
  // The flag must be set before Close, which looks at it once the handles are gone.
  record->deleteOnClose = deleteFiles;
  record->Close();
  delete record;
}

// Loads the description into memory. On failure it returns with whatever it had opened; the caller
// clears that through ResetRecovery.
bool WINCAPMWebPersistHandler::ReadRecoveredDescription() {
  // A pair still held by a running writer cannot be opened, because both sides use share mode 0,
  // and is thus passed over.
  apm_ = CreateFileW(apmPath_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (apm_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // An empty file is refused as well: its name was claimed but no description was written.
  if (!GetFileSizeEx(apm_, &size) || size.QuadPart <= 0 || static_cast<uint64_t>(size.QuadPart) > kMaxDescription) {
    return false;
  }
  const uint32_t length = static_cast<uint32_t>(size.QuadPart);
  // No terminator is added, so the text must be used together with apmLength_.
  apmText_ = new (std::nothrow) char[length];
  if (!apmText_) return false;
  DWORD read = 0;
  if (!ReadFile(apm_, apmText_, length, &read, nullptr) || read != length) return false;
  apmLength_ = length;
  return true;
}

bool WINCAPMWebPersistHandler::MapRecoveredEvents() {
  // Write access is needed because confirming changes the read position inside the mapped ring
  // header.
  evt_ = CreateFileW(evtPath_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (evt_ == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(evt_, &size) || size.QuadPart <= 0 || size.QuadPart > 0x7FFFFFFF) return false;
  const uint32_t bytes = static_cast<uint32_t>(size.QuadPart);
  mapping_ = CreateFileMappingW(evt_, nullptr, PAGE_READWRITE, 0, bytes, nullptr);
  if (!mapping_) return false;
  view_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, bytes));
  if (!view_) return false;
  viewSize_ = bytes;
  // The mapping keeps the file in use by itself, so its handle can go early; the mapping and view
  // stay until ResetRecovery.
  CloseIfOpen(evt_);
  return true;
}

// Drops the current pair from any stage of loading, complete or not. The recovered application
// goes first because it points into the view. Deletion comes after all handles are closed, and the
// paths are cleared last because deletion still needs them.
void WINCAPMWebPersistHandler::ResetRecovery(bool deleteFiles) {
  APMWebRecoverClose(recovered_);
  recovered_ = nullptr;
  delete[] apmText_;
  apmText_ = nullptr;
  apmLength_ = 0;
  CloseIfOpen(apm_);
  if (view_) UnmapViewOfFile(view_);
  view_ = nullptr;
  viewSize_ = 0;
  CloseMapping(mapping_);
  CloseIfOpen(evt_);
  if (deleteFiles) {
    DeleteFileW(apmPath_.c_str());
    DeleteFileW(evtPath_.c_str());
  }
  apmPath_.clear();
  evtPath_.clear();
}

// Keeps the pair loaded when it was rendered, so that it can be confirmed. When nothing is left to
// send the files are deleted; when the output did not fit they are kept.
bool WINCAPMWebPersistHandler::RenderRecovered(char* buffer, uint32_t* length) {
  const ApmRecoverResult result = ApmRecoverRender(recovered_, buffer, length);
  if (result == ApmRecoverResult::kRendered) return true;
  if (result == ApmRecoverResult::kNoRoom) {
    // Not sent, so not deleted: the pair waits for a later round.
    char line[600];
    // The precision limits the path to 500 bytes, so the line fits its buffer with the text around
    // it.
    std::snprintf(line, sizeof line, "|amIO|recover    |too large|%.500s|", Narrow(apmPath_).c_str());
    QivGuiTrace::TraceMsg(kCategory, 4, __FILE__, __LINE__, line);
    ResetRecovery(false);
  } else {
    ResetRecovery(true);
  }
  return false;
}

// Returns the next upload, from the pair at hand or from the first file pair that can be loaded
// and rendered. False means this round has come to its end.
bool WINCAPMWebPersistHandler::GetRecoveredData(char* buffer, uint32_t* length) {
  if (!buffer || !length) return false;
  // The pair of the last call goes first. If its data was confirmed and nothing is left, rendering
  // reports nothing, the files are deleted and the scan below goes on; if it was not confirmed, it
  // is rendered again.
  if (recovered_ && RenderRecovered(buffer, length)) return true;
  ResetRecovery(false);

  const std::u16string directory = Widen(Directory());
  const std::u16string pattern = directory + u"*.apm";
  // All names are gathered before any pair is opened, so deleting files below does not disturb the
  // search.
  std::vector<std::u16string> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    constexpr DWORD kSkipped = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                               FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_OFFLINE;
    do {
      // In a do-while loop continue jumps to the condition, so the next file is still fetched.
      if (data.dwFileAttributes & kSkipped) continue;
      std::u16string name(data.cFileName);
      // The pattern can also match longer extensions through short file names, so the ending is
      // compared exactly. At least 5 characters means that a name remains before ".apm".
      if (name.size() < 5 || name.compare(name.size() - 4, 4, u".apm") != 0) continue;
      names.push_back(std::move(name));
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }

  for (const std::u16string& name : names) {
    // tried_ lasts across calls, so each pair gets one attempt per round and one that cannot be
    // read does not hold up the others.
    if (!tried_.insert(name).second) continue;
    apmPath_ = directory + name;
    evtPath_ = directory + name.substr(0, name.size() - 4) + u".evt";
    if (!ReadRecoveredDescription()) {
      ResetRecovery(false);
      continue;
    }
    if (!MapRecoveredEvents()) {
      ResetRecovery(false);
      continue;
    }
    recovered_ = APMWebRecoverApplication(apmText_, apmLength_, view_, viewSize_);
    if (!recovered_) {
      ResetRecovery(false);
      continue;
    }
    // On failure RenderRecovered has already reset the pair, and the loop can take the next name.
    if (RenderRecovered(buffer, length)) return true;
  }
  // The round is over: the next call starts again with all files, including those skipped or too
  // large this time.
  tried_.clear();
  return false;
}

void WINCAPMWebPersistHandler::ConfirmRecoveredData() { APMWebRecoverConfirmData(recovered_); }

void WINCAPMWebPersistHandler::CloseRecovery() { ResetRecovery(false); }

ApmRecoverResult ApmRecoverRender(ApmRecoveredApplication* recovered, char* buffer, uint32_t* length) {
  if (!recovered) return ApmRecoverResult::kNothing;
  ApmApplicationRecord& app = recovered->application;
  const bool empty = !app.ringHeader || app.ringHeader->read == app.ringHeader->write;
  // An empty ring counts as finished only when lastFullResend is set; with 0 the pair is still
  // rendered, though it has no records.
  if (app.lastFullResend != 0 && empty) return ApmRecoverResult::kNothing;
  if (!buffer || !length) return ApmRecoverResult::kNoRoom;
  uint64_t now = 0;
  uint64_t frequency = 0;
  ApmAgent::Instance().ClockNow(&now, &frequency);
  char utc[48];
  ApmUtcText(utc);
  // Every result other than a rendered upload is reported as lack of room, which makes the handler
  // keep the files.
  return ApmRenderUpload(app, recovered->modules, now, frequency, utc, buffer, length) == ApmRenderResult::kRendered
             ? ApmRecoverResult::kRendered
             : ApmRecoverResult::kNoRoom;
}

}  // namespace Monitoring

using Monitoring::ApmAgent;
using Monitoring::ApmRecoveredApplication;

extern "C" {

uint32_t APMWebPersistInit(const char* directory, int recordSize) {
  std::string path = directory ? directory : "";
  // Names are appended straight to the path, so "logs" becomes "logs\" here. A null or empty
  // directory is left empty.
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  auto handler = std::make_shared<Monitoring::WINCAPMWebPersistHandler>(std::move(path), recordSize);
  return ApmAgent::Instance().AddPersistHandler(handler);
}

void APMWebPersistClose(uint32_t persistence) {
  ApmAgent& agent = ApmAgent::Instance();
  // The shared pointer keeps the handler alive until this function returns, even after the agent
  // has dropped it. Recovery is closed first, which leaves an unfinished pair on disk.
  std::shared_ptr<Monitoring::CAPMWebPersistHandler> handler = agent.GetPersistHandler(persistence);
  if (!handler) return;
  handler->CloseRecovery();
  agent.RemovePersistHandler(persistence);
}

bool APMWebRecoverGetApplicationData(uint32_t persistence, char* buffer, uint32_t* length) {
  std::shared_ptr<Monitoring::CAPMWebPersistHandler> handler = ApmAgent::Instance().GetPersistHandler(persistence);
  // An unknown id gives false, the same answer as a round without data.
  return handler && handler->GetRecoveredData(buffer, length);
}

void APMWebRecoverConfirmData(uint32_t persistence) {
  std::shared_ptr<Monitoring::CAPMWebPersistHandler> handler = ApmAgent::Instance().GetPersistHandler(persistence);
  if (handler) handler->ConfirmRecoveredData();
}

int APMWebGetData(uint32_t application, char* buffer, uint32_t* length) {
  return ApmAgent::Instance().GetData(application, buffer, length);
}

void APMWebSetData(uint32_t application, const char* text, uint32_t length) {
  ApmAgent::Instance().SetData(application, text, length);
}

int APMWebHasData(uint32_t application) { return ApmAgent::Instance().HasData(application); }

void APMWebFlush() { ApmAgent::Instance().Flush(); }

}  // extern "C"

// Builds an application over a description text and a ring area, or returns null when they do not
// fit together. The area is used in place, so it must be writable and outlive the result.
ApmRecoveredApplication* APMWebRecoverApplication(const char* text, uint64_t length, uint8_t* area, uint64_t size) {
  // 12 bytes are the three 32-bit header fields; the area must be larger, which also keeps size -
  // 12 below from wrapping.
  if (!text || !area || length == 0 || size <= 12) return nullptr;
  auto* header = reinterpret_cast<Monitoring::ApmRingHeader*>(area);
  // The capacity comes from the area itself, so it is held against the real size: an area of 8192
  // bytes allows at most 8180. A capacity of 0 fails too, because read is then not below it.
  if (header->capacity > size - 12 || header->read >= header->capacity || header->write >= header->capacity) {
    return nullptr;
  }
  auto* recovered = new (std::nothrow) ApmRecoveredApplication;
  if (!recovered) return nullptr;
  recovered->application.ringHeader = header;
  recovered->application.ringData = area + 12;
  // When the description cannot be loaded the new object is deleted, while text and area remain
  // with the caller.
  if (!Monitoring::ApmLoadDescription(recovered->application, recovered->modules, text,
                                      static_cast<size_t>(length))) {
    delete recovered;
    return nullptr;
  }
  return recovered;
}

int APMWebRecoverGetData(ApmRecoveredApplication* application, char* buffer, uint32_t* length) {
  return Monitoring::ApmRecoverRender(application, buffer, length) == Monitoring::ApmRecoverResult::kRendered ? 1
                                                                                                              : 0;
}

// To be called once the rendered data has been accepted; until then the same records would be
// rendered again.
void APMWebRecoverConfirmData(ApmRecoveredApplication* application) {
  if (!application) return;
  Monitoring::ApmApplicationRecord& app = application->application;
  // read moves to handedOut and not to write, so records beyond that point stay in the ring. In a
  // mapped file the change reaches the file as well.
  if (app.ringHeader) app.ringHeader->read = app.handedOut;
  // Modules waiting for confirmation now count as committed; they are copied before the pending
  // set is emptied.
  app.committedModules.insert(app.pendingModules.begin(), app.pendingModules.end());
  app.pendingModules.clear();
}

// Null is accepted. The ring area is not released here: whoever supplied it unmaps or frees it
// afterwards.
void APMWebRecoverClose(ApmRecoveredApplication* application) { delete application; }
