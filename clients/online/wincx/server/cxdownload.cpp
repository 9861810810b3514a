// The sync side's download of a URL into a temporary file, resumable with "Range" and "If-Match".
// It follows HttpGet's request pattern (cxhttp.cpp) but streams the body into the file.
#include <new>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/http/request/streams/bodystreams.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/file.h"

namespace CX {
namespace {

constexpr LONG kGetEventBase = 151;
constexpr DWORD kConnectMs = 10000;
constexpr DWORD kStallMs = 670000;
constexpr DWORD kCopyBlock = 1 << 20;

uint64_t FileSize(const AnsiStr& path) {
  const long long size = QivGuiBase::File(path).GetSize();
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// Appends the part's bytes to the file; false with the system's code set when a step fails.
bool AppendFile(const AnsiStr& target, const AnsiStr& part) {
  const QivGuiBase::WideStr from(part), to(target);
  HANDLE in = CreateFileW(from.GetStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  HANDLE out = CreateFileW(to.GetStr(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    CloseHandle(in);
    SetLastError(code);
    return false;
  }
  std::vector<char> block(kCopyBlock);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(in, block.data(), kCopyBlock, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(out, block.data(), read, &written, nullptr) || written != read) {
      ok = false;
      break;
    }
  }
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(out);
  CloseHandle(in);
  if (!ok) SetLastError(code != 0 ? code : ERROR_WRITE_FAULT);
  return ok;
}

HRESULT NewTemporaryFile(AnsiStr& error, AnsiStr& path) {
  const HRESULT hr = KroBase::CreateScratchFileUnique(path, AnsiStr("download"), AnsiStr("tmp"), false);
  if (FAILED(hr)) {
    path = AnsiStr("");
    error = QivGuiBase::FmtArgs("Unable to create a temporary file (0x%08X)", static_cast<unsigned>(hr));
  }
  return hr;
}

}  // namespace

HRESULT QrnUserContextSync::HttpDownload(AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                         const AnsiStr& url, const AnsiStr& wsidHead, const AnsiStr& resumeFile,
                                         const AnsiStr& resumeTag, AnsiStr& path, DownloadStatistics& statistics) {
  statistics = DownloadStatistics();
  path = AnsiStr("");
  const DWORD started = GetTickCount();
  // A resume needs both the part and the tag that makes sure the rest belongs to the same content.
  const uint64_t have = resumeFile.GetLen() != 0 && resumeTag.GetLen() != 0 ? FileSize(resumeFile) : 0;
  const bool resume = have != 0;
  AnsiStr target;
  HRESULT hr = NewTemporaryFile(error, target);
  if (FAILED(hr)) return hr;
  KVMap headers;
  if (resume) {
    headers.Set(AnsiStr("Range"), QivGuiBase::Val(QivGuiBase::FmtArgs("bytes=%llu-", static_cast<unsigned long long>(have))));
    headers.Set(AnsiStr("If-Match"), QivGuiBase::Val(resumeTag));
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("HttpDownload [%s] [%s] from %llu", url.GetStr(), wsidHead.GetStr(),
                                        static_cast<unsigned long long>(have)));

  QrnUserContext& cx = cx_;
  LONG status = 0;
  // The request holds the file's stream until it goes: it is gone before the file is looked at.
  {
    CxHttpRequest request(kGetEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(cx.GetUrl(), cx.GetUser())));
    if (!request.Create(transaction, hr, error)) {
      AnsiStr ignored;
      HttpFallbackCall call{&error,   &transaction, "GET",          url,      AnsiStr(""), AnsiStr(""),
                            target,   AnsiStr(""),  {false, false, false, false, false},   &headers,
                            &ignored, &statistics.responseHeaders,  &status,  nullptr};
      hr = cx.HttpFallback(call);
    } else if (SUCCEEDED(hr)) {
      CXHttp::HttpRequest* engine = request.Request();
      CXHttp::LoginStateHeaders login(cx.GetCredentials());
      KVMap defaults;
      CXHttp::MakeRequestHeaders(defaults, &login);
      request.Fire(transaction, 5, request.Target().GetPath());
      KVMap completed;
      CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, headers, defaults);
      engine->SetProviderTimeouts(false);
      engine->SetTimeouts(kConnectMs, kStallMs, 0);
      auto* stream = new (std::nothrow) CXHttp::HttpRequestFilePushStream(QivGuiBase::File(target));
      HRESULT performed = E_OUTOFMEMORY;
      if (stream != nullptr) {
        performed = PerformHttpRequestStream(engine, url, AnsiStr("GET"), completed, AnsiStr(""),
                                             statistics.responseHeaders, stream, nullptr, status);
        stream->Release();
      } else {
        status = kHttpNoStatus;
      }
      request.Fire(transaction, 2, QivGuiBase::FmtArgs("%d", static_cast<int>(status)));
      JoinMonitoringSyncMark(transaction, engine);
      if (status < 1 || status > 999) status = kHttpNoStatus;
      if (status >= 200 && status <= 299) {
        request.Fire(transaction, 0, request.Target().GetQuery());
        hr = performed;
      } else {
        error = GetHttpErrorText(engine);
        hr = FAILED(performed) ? performed : E_FAIL;
        request.Fire(transaction, 16, error);
      }
    }
  }
  statistics.status = status;
  statistics.milliseconds = GetTickCount() - started;
  if (FAILED(hr)) {
    QivGuiBase::File(target).Remove(true);
    // Content that changed since the part was fetched answers 412: the whole content anew.
    if (resume && status == 412) {
      QivGuiBase::File(resumeFile).Remove(true);
      return HttpDownload(error, transaction, url, wsidHead, AnsiStr(), AnsiStr(), path, statistics);
    }
    return hr;
  }
  statistics.received = FileSize(target);
  if (resume && status == 206) {
    if (!AppendFile(resumeFile, target)) {
      hr = HRESULT_FROM_WIN32(GetLastError());
      error = QivGuiBase::FmtArgs("Unable to continue the partial download (0x%08X)", static_cast<unsigned>(hr));
      QivGuiBase::File(target).Remove(true);
      return hr;
    }
    QivGuiBase::File(target).Remove(true);
    statistics.resumedAt = have;
    path = resumeFile;
  } else {
    // A whole answer replaces the part, which the caller no longer needs.
    if (resume) QivGuiBase::File(resumeFile).Remove(true);
    path = target;
  }
  statistics.size = FileSize(path);
  return S_OK;
}

}  // namespace CX
