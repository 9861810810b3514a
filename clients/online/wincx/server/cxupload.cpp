// The resumable upload of a synchronised file for the sync engine (QrnUserContext::HttpPutFile_X):
// a lock for the whole upload, the changed fields first, then PUTs of at most 4 MiB numbered by
// "X-QRN-CONTENTRANGE", a state file after each chunk, the checks that the object and the local file
// stayed the same, the upload limiter, and the UNLOCK at the end.
#include "clients/online/wincx/server/cxupload.h"

#include <cstring>
#include <memory>
#include <new>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/http/request/streams/bodystreams.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/server/cxfallback.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/server/docmetadata.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "plat/file.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/oss/sec/digest/digest.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

namespace {

constexpr uint64_t kUploadEvent = 3156;
// Longest object address that SyncStateKey keeps readable in a state file's name.
constexpr size_t kMaxPlainName = 100;
constexpr int32_t kTextCancelled = 333;
constexpr int32_t kTextFileChanged = 539;
// Returned by CheckChunk when the local file's size or modification time moved during the upload.
constexpr HRESULT kChangedState = static_cast<HRESULT>(0x8000000CL);

AnsiStr SystemText(HRESULT hr) {
  return QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), nullptr, nullptr, false, 0, 1);
}

// "abc$3" gives "abc", and an address without a dollar comes back whole. CheckChunk compares these
// parts, so a difference after the dollar is not a change of identity.
AnsiStr BeforeDollar(const AnsiStr& address) {
  const char* text = address.GetStr();
  for (unsigned i = 0; i < address.GetLen(); ++i)
    if (text[i] == '$') return AnsiStr(text, i);
  return address;
}

LONG UsableStatus(LONG status) { return status >= 1 && status <= 999 ? status : kHttpNoStatus; }

// Narrower than the 2xx rule of the other requests: a 202 or 206 does not count as a stored chunk.
bool AcceptedChunk(LONG status) { return status == 200 || status == 201 || status == 204; }

// Size and modification time together tell whether the file is still the one the upload started
// with; they are read at the start and again after each accepted chunk.
bool ReadFileTimes(const AnsiStr& path, uint64_t& size, uint64_t& modified) {
  QivGuiBase::File file(path);
  if (!file.GetTimeStamps(nullptr, &modified, nullptr)) return false;
  const long long length = file.GetSize();
  size = length > 0 ? static_cast<uint64_t>(length) : 0;
  return true;
}

void RemoveState(const QivGuiBase::File& state) {
  if (state.Exists()) state.Remove(true);
}

// The server's warning text, unescaped and cleaned, with a full stop.
AnsiStr WarningText(const AnsiStr& header) {
  // An absent warning stays empty instead of turning into a lone full stop.
  if (header.GetLen() == 0) return AnsiStr("");
  AnsiStr text = QivGuiBase::CleanStrPunct(QivGuiBase::UnEscapeURL(header));
  if (text.GetLen() > 0) text += ".";
  return text;
}

// A header of the fallback client's answer: absent is empty, any other failure is one.
HRESULT ReadClientHeader(QivOssHttpCli::HttpClient& client, const char* name, AnsiStr& value) {
  value = AnsiStr("");
  const HRESULT read = client.GetResponseHeader(AnsiStr(name), value);
  if (read == QivOssHttpCli::kHttpNotFound) {
    value = AnsiStr("");
    return S_OK;
  }
  return read;
}

}  // namespace

// Writes the eight bytes as they lie in memory, without conversion; ParseUploadState copies them
// back the same way, so the two must change together.
bool MemoryFileAppendUHyper(QivGuiBase::MemoryFile& file, uint64_t value) { return file.Put(&value, sizeof value); }

// Layout, in order: upload id with its zero byte, blob size, offset, lock token with its zero
// byte, modification time. A 64-character id and a 10-character token take 65 + 8 + 8 + 11 + 8 =
// 100 bytes. ParseUploadState depends on exactly this order.
HRESULT PersistUploadState(const QivGuiBase::File& file, const AnsiStr& uploadId, uint64_t blobSize, uint64_t offset,
                           const AnsiStr& lockToken, uint64_t modified) {
  QivGuiBase::MemoryFile memory;
  bool ok = memory.Create(file);
  ok = ok && memory.Put(uploadId.GetStr(), uploadId.GetLen() + 1ull);
  ok = ok && MemoryFileAppendUHyper(memory, blobSize);
  ok = ok && MemoryFileAppendUHyper(memory, offset);
  ok = ok && memory.Put(lockToken.GetStr(), lockToken.GetLen() + 1ull);
  ok = ok && MemoryFileAppendUHyper(memory, modified);
  // The system error is fetched before Close, which could overwrite it.
  const HRESULT failed = ok ? S_OK : KroBase::HrFromSystem();
  const bool closed = memory.Close();
  if (!ok) return FAILED(failed) ? failed : E_FAIL;
  return closed ? S_OK : KroBase::HrFromSystem();
}

// Reads the fields in the order PersistUploadState writes them and ignores bytes after the last
// one. On failure some outputs may already be filled, so callers must not use them unless the
// result succeeded.
HRESULT ParseUploadState(const unsigned char* bytes, size_t size, AnsiStr& uploadId, uint64_t& blobSize,
                         uint64_t& offset, AnsiStr& lockToken, uint64_t& modified) {
  size_t at = 0;
  const HRESULT invalid = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  const auto text = [&](AnsiStr& out) {
    // The search is bounded by the remaining size, so a file cut off inside a text is rejected
    // instead of read past its end.
    const void* zero = at < size ? memchr(bytes + at, 0, size - at) : nullptr;
    if (zero == nullptr) return false;
    const size_t length = static_cast<const unsigned char*>(zero) - (bytes + at);
    out = AnsiStr(reinterpret_cast<const char*>(bytes + at), static_cast<unsigned>(length));
    at += length + 1;
    return true;
  };
  const auto number = [&](uint64_t& out) {
    // at does not pass size, so this unsigned subtraction cannot wrap.
    if (size - at < sizeof out) return false;
    memcpy(&out, bytes + at, sizeof out);
    at += sizeof out;
    return true;
  };
  // The order of these calls is the file format: every reader moves at forward for the next one,
  // and the first failure stops the chain.
  if (bytes == nullptr || !text(uploadId) || !number(blobSize) || !number(offset) || !text(lockToken) ||
      !number(modified))
    return invalid;
  return S_OK;
}

HRESULT ReadUploadState(const QivGuiBase::File& file, AnsiStr& uploadId, uint64_t& blobSize, uint64_t& offset,
                        AnsiStr& lockToken, uint64_t& modified) {
  QivGuiBase::MemoryFile memory;
  if (!memory.Open(file)) return KroBase::HrFromSystem();
  // Parsed while the memory file is open, because the bytes belong to its mapping; the outputs are
  // strings and numbers that remain after Close.
  const HRESULT hr = ParseUploadState(static_cast<const unsigned char*>(memory.GetPtr()),
                                      static_cast<size_t>(memory.GetCapacity()), uploadId, blobSize, offset, lockToken,
                                      modified);
  memory.Close();
  return hr;
}

// Makes a key usable as part of a file name. Up to 100 characters from letters, digits and . - _ $
// stay readable; anything else, such as "a/b" or an empty key, becomes its SHA-256 in hex, 64
// characters long.
AnsiStr SyncStateKey(const AnsiStr& key) {
  bool plain = key.GetLen() > 0 && key.GetLen() <= kMaxPlainName;
  const char* text = key.GetStr();
  for (unsigned i = 0; plain && i < key.GetLen(); ++i) {
    const char c = text[i];
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_' || c == '$';
  }
  return plain ? key : QivOssSec::CreateDigest(key, QivOssSec::SecDigestSha256, QivOssSec::SecEncodingHex);
}

// Address "W-slot" and index number 77 give "^W-slot-77". The index number belongs to the local
// file, so two local files of one object do not share a state.
AnsiStr UploadStateName(const AnsiStr& objectAddress, uint64_t indexNumber) {
  return QivGuiBase::FmtArgs("^%s-%llu", SyncStateKey(objectAddress).GetStr(), static_cast<unsigned long long>(indexNumber));
}

// One upload's working values.
struct QrnUserContext::Upload {
  // References into the caller's arguments, so an Upload must not outlive its HttpPutFile_X call.
  const PutFileCall& call;
  const Monitoring::MonTransaction& transaction;
  QivGuiBase::File state;
  // Starts as the file's SHA-256; a stored state or the server's answer can replace it with
  // another id, which later chunks then send.
  AnsiStr uploadId;
  AnsiStr lockToken;
  uint64_t blobSize = 0;
  uint64_t modified = 0;
  // Bytes the server has accepted so far, and thus the start of the next chunk.
  uint64_t offset = 0;
  bool encrypted = false;
  bool curlOn = true;
  // Borrowed from the unique_ptr in HttpPutFile_X, which frees it.
  char* buffer = nullptr;
  AnsiStr contentDate;

  void Fire(uint8_t flags, const AnsiStr& text) const {
    transaction.Fire(HttpIOModule(), kUploadEvent, 0, flags, text.GetStr());
  }
  // Flag 16 marks an error in both channels; other flags are traced as information.
  void FireTraced(uint8_t flags, const AnsiStr& text) const {
    Fire(flags, text);
    Trace(flags == 16 ? kTraceError : kTraceInfo, QivGuiBase::FmtArgs("| IO |put file   |%s|", text.GetStr()));
  }
};

// Hashes the file, decides from the state file whether to resume, locks, sends the changed fields,
// loops over the chunks and unlocks. After the lock is taken, failures are carried in hr instead
// of returned, so closing the file and unlocking still run.
HRESULT QrnUserContext::HttpPutFile_X(const PutFileCall& call) {
  AnsiStr& error = *call.error;
  // Positional initialisation: the values must follow the member order of Upload.
  Upload up{call, *call.transaction, QivGuiBase::File(), AnsiStr(""), AnsiStr(""), 0, 0, 0, false, true, nullptr, AnsiStr("")};
  // Start 1, 2
  up.Fire(0, call.url);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("| IO |put file   |%s|", call.url.GetStr()));
  error = AnsiStr("");
  *call.warning = AnsiStr("");
  *call.digest = AnsiStr("");
  *call.userChangedAt = AnsiStr("");
  *call.status = 0;
  // 3
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kUploadChunkSize]);
  if (!buffer) {
    error = AnsiStr("Unable to allocate buffer");
    return E_OUTOFMEMORY;
  }
  up.buffer = buffer.get();
  // 4
  up.curlOn = CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_));
  HRESULT hr = S_OK;
  // 5
  if (!ReadFileTimes(call.path, up.blobSize, up.modified)) {
    hr = KroBase::HrFromSystem();
    // The last system error may be 0, which converts to a success code; E_FAIL keeps the failure
    // visible to the caller.
    if (!FAILED(hr)) hr = E_FAIL;
    error = QivGuiBase::FmtArgs("Unable to read modification time [%s], %s", call.path.GetStr(), SystemText(hr).GetStr());
    up.Fire(16, error);
    return hr;
  }
  const AnsiStr baseName = QivGuiBase::File(call.path).GetBasename();
  // A base name that begins with "^^" makes every chunk carry X-QRN-ENCRYPT.
  up.encrypted = baseName.GetLen() >= 2 && baseName.GetStr()[0] == '^' && baseName.GetStr()[1] == '^';
  // 6
  *call.digest = QivOssSec::CreateFileDigest(call.path, QivOssSec::SecDigestSha256, QivOssSec::SecEncodingHex);
  // An empty digest stands for a read failure. It could not serve as upload id either, because an
  // empty prefix would match any stored one.
  if (call.digest->GetLen() == 0) {
    hr = KroBase::HrFromSystem();
    if (!FAILED(hr)) hr = E_FAIL;
    error = SystemText(hr);
    return hr;
  }
  up.uploadId = *call.digest;
  // 7
  HRESULT made = S_OK;
  AnsiStr madeError;
  const QivGuiBase::Directory sync = KroBase::CreateNatDir(AnsiStr("Sync"), &made, &madeError);
  if (FAILED(made)) {
    error = madeError;
    return made;
  }
  up.state = QivGuiBase::File(QivGuiBase::GetSlashedPath(sync.GetName()) +
                              UploadStateName(call.objectAddress, QivGuiBase::File(call.path).GetIndexNumber()));

  // Resume decision.
  if (up.state.Exists()) {
    // Kept apart from up until the state has proved to fit, so a rejected file cannot leave a mix
    // of old and new values.
    AnsiStr storedId, storedToken;
    uint64_t storedSize = 0, storedOffset = 0, storedTime = 0;
    const HRESULT read = ReadUploadState(up.state, storedId, storedSize, storedOffset, storedToken, storedTime);
    bool resume = false;
    if (FAILED(read)) {
      up.FireTraced(16, QivGuiBase::FmtArgs("unable to read upload state (%s)", SystemText(read).GetStr()));
    } else if (storedId.GetLen() < up.uploadId.GetLen() ||
               strncmp(storedId.GetStr(), up.uploadId.GetStr(), up.uploadId.GetLen()) != 0) {
      up.Fire(8, QivGuiBase::FmtArgs("upload id |%s|>>|%s|", storedId.GetStr(), up.uploadId.GetStr()));
    } else if (storedSize == up.blobSize && storedTime == up.modified) {
      resume = true;
      up.uploadId = storedId;
      up.offset = storedOffset;
      up.lockToken = storedToken;
    } else {
      up.Fire(8, QivGuiBase::FmtArgs("blob size |%lld|>>|%lld|, modification time |%lld|>>|%lld|",
                                     static_cast<long long>(storedSize), static_cast<long long>(up.blobSize),
                                     static_cast<long long>(storedTime), static_cast<long long>(up.modified)));
    }
    if (!resume) {
      up.Fire(8, QivGuiBase::FmtArgs("restart upload, remove |%s|", up.state.GetName().GetStr()));
      RemoveState(up.state);
      // Content starts again from zero, but the token of a readable state is kept, so the code
      // below reuses that lock instead of requesting a second one.
      up.offset = 0;
      // The server still holds the lock of the stored token.
      if (SUCCEEDED(read)) up.lockToken = storedToken;
    }
  }
  // An offset beyond the end would make blobSize - offset wrap to a huge unsigned number in the
  // transfer loop.
  if (up.offset > up.blobSize) up.offset = 0;

  // Opening and locking.
  HRESULT fieldsResult = S_OK;
  AnsiStr fieldsError;
  const QivGuiBase::WideStr widePath(call.path);
  // Other programs may still write, rename or delete the file during the upload; CheckChunk
  // notices a change by comparing size and time after each chunk.
  HANDLE file = CreateFileW(widePath.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // Positioned once for a resumed upload; afterwards the sequential reads keep the file pointer in
  // step with up.offset.
  if (file != INVALID_HANDLE_VALUE && up.offset > 0) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(up.offset);
    if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) {
      CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
    }
  }
  if (file == INVALID_HANDLE_VALUE) {
    hr = KroBase::HrFromSystem();
    if (!FAILED(hr)) hr = E_FAIL;
    error = QivGuiBase::FmtArgs("Unable to open [%s], %s", call.path.GetStr(), SystemText(hr).GetStr());
  } else if (up.lockToken.GetLen() > 0) {
    up.FireTraced(0, QivGuiBase::FmtArgs("historical lock token |%s|", up.lockToken.GetStr()));
  } else {
    KVMap lockHeaders;
    LONG lockStatus = 0;
    // A failed lock ends the upload: hr skips the fields and the transfer below, and the state
    // file is removed.
    hr = HttpLock(error, up.transaction, call.url, call.objectAddress, lockHeaders, up.lockToken, lockStatus);
    if (FAILED(hr)) {
      RemoveState(up.state);
    } else {
      // Written before the first chunk, so that an interrupted upload finds its lock token again.
      // If writing fails, the upload goes on without being resumable.
      const HRESULT persisted =
          PersistUploadState(up.state, up.uploadId, up.blobSize, up.offset, up.lockToken, up.modified);
      if (FAILED(persisted)) {
        up.FireTraced(16, QivGuiBase::FmtArgs("unable to persist upload state (%s)", SystemText(persisted).GetStr()));
        RemoveState(up.state);
      } else {
        up.FireTraced(0, QivGuiBase::FmtArgs("initial lock token |%s|", up.lockToken.GetStr()));
      }
    }
  }
  if (SUCCEEDED(hr) && call.documentPath.GetLen() > 0 && call.main != nullptr) {
    const AnsiStr bias = QivGuiBase::FmtArgs("%d", QivGuiBase::Setup::GetRealTimeZoneBias());
    // Needs the lock token, so it has to come after locking.
    DocumentMetadata fields(call.documentPath, *call.workspace, call.objectAddress, bias, up.lockToken,
                            call.main->GetHttpSync());
    fields.RetrieveDirtyFields();
    AnsiStr lastChanged;
    // The result is held back in fieldsResult: the content is uploaded even if the fields fail,
    // and the failure is reported at the end.
    fieldsResult = fields.Invoke(lastChanged, fieldsError, up.transaction);
    // Set after the separate sending of the fields; the chunks pass this map on with every PUT.
    call.headers->Set(AnsiStr("X-QRN-SETFIELDS"), QivGuiBase::Val(AnsiStr("false")));
  }

  // Transfer.
  if (SUCCEEDED(hr)) {
    // Paired with Leave below. Failures inside the loop use break and not return, so the limiter
    // is left on every path.
    uploadRate_.Enter(call.running, transferCallback_, call.operation);
    bool sent = false;
    // sent forces at least one pass. An empty file has offset 0 and size 0 and would otherwise
    // never be sent; with it, one PUT without content goes out.
    while (SUCCEEDED(hr) && !(sent && up.offset >= up.blobSize)) {
      // Checked before each chunk, so a stop or cancel takes effect between PUTs and not in the
      // middle of one.
      if (call.running != nullptr) {
        const HRESULT alive = call.running->IsAlive();
        if (FAILED(alive)) {
          error = AnsiStr("Upload thread has been stopped");
          hr = alive;
          break;
        }
        if (call.running->IsCancelled()) {
          error = AnsiStr("Upload has been cancelled");
          hr = kHttpCancelled;
          if (transferCallback_ != nullptr)
            transferCallback_->ReportMessage(call.operation, GetText(kTextCancelled, AnsiStr("Canceled download")));
          break;
        }
      }
      const uint64_t left = up.blobSize - up.offset;
      // With chunks of 4 MiB, a file of 10 MiB goes out as 4, 4 and 2.
      const DWORD chunk = static_cast<DWORD>(left < kUploadChunkSize ? left : kUploadChunkSize);
      DWORD got = 0;
      // ReadFile may deliver fewer bytes than asked for, so it is repeated until the chunk is
      // full.
      while (got < chunk) {
        DWORD read = 0;
        if (!ReadFile(file, up.buffer + got, chunk - got, &read, nullptr)) {
          hr = KroBase::HrFromSystem();
          break;
        }
        // The file became shorter than the size taken at the start. Without this test the loop
        // would spin for ever on reads of zero bytes.
        if (read == 0) {
          SetLastError(ERROR_HANDLE_EOF);
          hr = HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
          break;
        }
        got += read;
      }
      if (FAILED(hr)) {
        error = SystemText(hr);
        break;
      }
      hr = up.curlOn ? PutChunk(up, chunk) : PutChunkFallback(up, chunk);
      sent = true;
      if (SUCCEEDED(hr)) {
        // up.offset already includes this chunk, because CheckChunk advanced it; the second
        // argument therefore tells the limiter whether this was the last one.
        uploadRate_.AddSample(static_cast<int64_t>(chunk), up.offset >= up.blobSize, call.running, transferCallback_,
                              call.operation, static_cast<int64_t>(up.blobSize), static_cast<int64_t>(up.offset));
      }
    }
    uploadRate_.Leave();
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);

  // End.
  if (up.lockToken.GetLen() > 0) {
    // Separate variables: a failed unlock is logged but changes neither the upload's result nor
    // its error text.
    AnsiStr unlockError;
    KVMap unlockHeaders;
    LONG unlockStatus = 0;
    if (FAILED(HttpUnlock(unlockError, up.transaction, call.url, call.objectAddress, unlockHeaders, up.lockToken,
                          unlockStatus))) {
      up.Fire(16, QivGuiBase::FmtArgs("unlock of [%s] failed", up.lockToken.GetStr()));
      up.Fire(16, unlockError);
      Trace(kTraceError, QivGuiBase::FmtArgs("| IO |put file   |%s|%s|HTTP %ld|", up.lockToken.GetStr(),
                                             unlockError.GetStr(), static_cast<long>(unlockStatus)));
    } else {
      up.FireTraced(0, QivGuiBase::FmtArgs("unlock of [%s] succeeded", up.lockToken.GetStr()));
    }
  }
  // A content failure takes precedence; the fields' failure surfaces only when the content went
  // through.
  if (SUCCEEDED(hr) && FAILED(fieldsResult)) {
    hr = fieldsResult;
    error = fieldsError;
  }
  // Written last and only on success, because *call.contentDate is also the input that
  // AddUploadHeaders sends with each chunk.
  if (SUCCEEDED(hr)) *call.contentDate = up.contentDate;
  return hr;
}

// Sends one chunk as a request of its own. On success it adopts a new lock token or upload id and
// leaves the remaining checks and the progress to CheckChunk.
HRESULT QrnUserContext::PutChunk(Upload& up, DWORD chunk) {
  const PutFileCall& call = up.call;
  AnsiStr& error = *call.error;
  LONG& status = *call.status;
  // up.curlOn was tested by the caller, so curl is requested outright and the failure code of
  // Create is all that needs checking.
  CxHttpRequest request(156, call.url, true);
  HRESULT hr = S_OK;
  request.Create(up.transaction, hr, error);
  if (FAILED(hr)) return hr;
  CXHttp::HttpRequest* engine = request.Request();
  CXHttp::LoginStateHeaders login(credentials_);
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &up.transaction, engine, *call.headers, defaults,
                                    IsOtherOrigin(call.url));
  AddUploadHeaders(up, completed, chunk, false);
  auto* body = new (std::nothrow) CXHttp::HttpRequestBufferPullStream(up.buffer, chunk);
  if (body == nullptr) return E_OUTOFMEMORY;
  AnsiStr response;
  // Cleared for each chunk, so the headers read below belong to this answer and not to an earlier
  // one.
  call.responseHeaders->Clear();
  status = 0;
  const HRESULT performed = PerformHttpRequestWithResponse(engine, call.url, AnsiStr("PUT"), completed, body,
                                                           *call.responseHeaders, response, status);
  body->Release();
  JoinMonitoringSyncMark(up.transaction, engine);
  status = UsableStatus(status);
  if (SUCCEEDED(performed) && AcceptedChunk(status)) {
    // Token and id are taken over before CheckChunk runs, since it persists them; a resumed upload
    // must continue with the latest pair.
    const AnsiStr token = FindHeader(*call.responseHeaders, AnsiStr("Lock-Token"));
    const AnsiStr contentId = FindHeader(*call.responseHeaders, AnsiStr("X-QRN-CONTENTID"));
    if (token.GetLen() > 0 && token != up.lockToken) {
      up.FireTraced(0, QivGuiBase::FmtArgs("lock token changed [%s/%s]", up.lockToken.GetStr(), token.GetStr()));
      up.lockToken = token;
    }
    if (contentId.GetLen() > 0 && contentId != up.uploadId) {
      up.FireTraced(0, QivGuiBase::FmtArgs("upload id changed [%s/%s]", up.uploadId.GetStr(), contentId.GetStr()));
      up.uploadId = contentId;
    }
    const auto header = [&](const char* name) { return FindHeader(*call.responseHeaders, AnsiStr(name)); };
    return CheckChunk(up, chunk, header("X-QRN-OBJADDRESS"), header("X-QRN-WARNING"), header("X-QRN-CONTENTDATE"),
                      header("X-QRN-USERCHANGEDAT"), true);
  }
  error = GetHttpErrorText(engine);
  up.Fire(16, QivGuiBase::FmtArgs("request failed (%s)", error.GetStr()));
  Trace(kTraceError, QivGuiBase::FmtArgs("| IO |put file   |%s|HTTP %ld|", error.GetStr(), static_cast<long>(status)));
  // After a network failure the state stays, so a later call can resume at the last persisted
  // offset. An answer that refuses the chunk makes the state useless, and the next call starts
  // over.
  if (IsNetworkFailure(engine)) {
    up.FireTraced(0, AnsiStr("keep upload state in order to keep lock token"));
  } else {
    RemoveState(up.state);
  }
  return FAILED(performed) ? performed : E_FAIL;
}

void QrnUserContext::AddUploadHeaders(const Upload& up, KVMap& headers, DWORD chunk, bool fallback) {
  const PutFileCall& call = up.call;
  if (up.lockToken.GetLen() > 0) {
    // The If header takes the lock token in parentheses: token T is sent as "(T)".
    AnsiStr condition("(");
    condition += up.lockToken;
    condition += ")";
    headers.Set(AnsiStr("If"), QivGuiBase::Val(condition));
  }
  headers.Set(AnsiStr("X-QRN-CONTENTDATE"), QivGuiBase::Val(*call.contentDate));
  headers.Set(AnsiStr("X-QRN-MODIFIEDAT"), QivGuiBase::Val(call.modifiedAt));
  headers.Set(AnsiStr("X-QRN-EXPECTCHANGED"), QivGuiBase::Val(AnsiStr("true")));
  headers.Set(AnsiStr("X-QRN-CONTENTID"), QivGuiBase::Val(up.uploadId));
  headers.Set(AnsiStr("X-QRN-OBJADDRESS"), QivGuiBase::Val(call.objectAddress));
  if (up.encrypted) headers.Set(AnsiStr("X-QRN-ENCRYPT"), QivGuiBase::Val(AnsiStr("7")));
  // An empty file has no last byte, and the range would read "0--1/0". It goes without a range,
  // and the fallback client gets an explicit length of 0 instead.
  if (up.blobSize > 0) {
    headers.Set(AnsiStr("X-QRN-CONTENTRANGE"), QivGuiBase::Val(UploadRange(up, chunk)));
  } else if (fallback) {
    headers.Set(AnsiStr("Content-Length"), QivGuiBase::Val(AnsiStr("0")));
  }
}

// The last position is inclusive: the second 4 MiB chunk of a 10 MiB file is
// "4194304-8388607/10485760".
AnsiStr QrnUserContext::UploadRange(const Upload& up, DWORD chunk) {
  return QivGuiBase::FmtArgs("%lld-%lld/%lld", static_cast<long long>(up.offset),
                             static_cast<long long>(up.offset + chunk) - 1, static_cast<long long>(up.blobSize));
}

HRESULT QrnUserContext::PutChunkFallback(Upload& up, DWORD chunk) {
  const PutFileCall& call = up.call;
  AnsiStr& error = *call.error;
  LONG& status = *call.status;
  FallbackClient client;
  HRESULT hr = S_OK;
  AnsiStr statusText;
  bool errorId = false;
  // Anything but a 2xx in the first attempt leads to a cleared client, a fresh PreAuthenticate and
  // one repeat; the outcome of the second attempt stands.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      client.Clear();
      hr = PreAuthenticate(error, up.transaction, call.url, nullptr);
      if (FAILED(hr)) return hr;
    }
    status = 0;
    errorId = false;
    hr = PrepareHttpClient(up.transaction, client, AnsiStr("PUT"), call.url, *call.headers, nullptr);
    KVMap extra;
    AddUploadHeaders(up, extra, chunk, true);
    QivGuiBase::Array<AnsiStr> keys = extra.GetKeys();
    QivGuiBase::Array<QivGuiBase::Val> values = extra.GetValues();
    // This client takes headers one at a time, so the map is unrolled by index and stops at the
    // first failure.
    for (unsigned i = 0; SUCCEEDED(hr) && i < keys.GetCount(); ++i)
      hr = client.SetRequestHeader(keys[static_cast<int>(i)], values[static_cast<int>(i)].GetStr());
    if (SUCCEEDED(hr)) hr = client.SendBinary(up.buffer, chunk);
    if (FAILED(hr)) {
      status = UsableStatus(client.GetStatus());
      statusText = client.GetStatusText();
    } else {
      status = client.GetStatus();
      statusText = client.GetStatusText();
      errorId = HttpClientHasErrorId(client);
    }
    if (SUCCEEDED(hr) && status >= 200 && status <= 299) break;
  }
  // An answer that carries an error id counts as 401 even if its status was 200, so AcceptedChunk
  // rejects it below.
  if (errorId) status = 401;
  AnsiStr token, contentId, address;
  // Failing to read one of these three counts as a failed chunk, whereas an absent header is
  // merely empty.
  if (SUCCEEDED(hr)) hr = ReadClientHeader(client, "Lock-Token", token);
  if (SUCCEEDED(hr)) hr = ReadClientHeader(client, "X-QRN-CONTENTID", contentId);
  if (SUCCEEDED(hr)) hr = ReadClientHeader(client, "X-QRN-OBJADDRESS", address);
  if (SUCCEEDED(hr)) {
    JoinMonitoringSyncMarkFromClient(up.transaction, client);
    if (!AcceptedChunk(status)) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) {
    if (token.GetLen() > 0 && token != up.lockToken) up.lockToken = token;
    if (contentId.GetLen() > 0 && contentId != up.uploadId) up.uploadId = contentId;
    AnsiStr warning, warningId, cleanPoint, contentDate, userChanged;
    // Results are ignored for these five; CheckChunk decides which empty values matter, and only
    // on the last chunk.
    ReadClientHeader(client, "X-QRN-WARNING", warning);
    ReadClientHeader(client, "X-QRN-WARNINGID", warningId);
    ReadClientHeader(client, "X-QRN-VERSCLEANPOINT", cleanPoint);
    ReadClientHeader(client, "X-QRN-CONTENTDATE", contentDate);
    ReadClientHeader(client, "X-QRN-USERCHANGEDAT", userChanged);
    hr = CheckChunk(up, chunk, address, warning, contentDate, userChanged, false);
    // The caller's map receives these headers after the final chunk alone, and without the empty
    // ones, so an intermediate answer leaves no trace there.
    if (up.offset >= up.blobSize && SUCCEEDED(hr)) {
      const struct {
        const char* name;
        const AnsiStr& value;
      } copies[] = {{"X-QRN-WARNING", warning},
                    {"X-QRN-WARNINGID", warningId},
                    {"X-QRN-VERSCLEANPOINT", cleanPoint},
                    {"X-QRN-CONTENTDATE", contentDate},
                    {"X-QRN-USERCHANGEDAT", userChanged}};
      for (const auto& copy : copies)
        if (copy.value.GetLen() > 0) call.responseHeaders->Set(AnsiStr(copy.name), QivGuiBase::Val(copy.value));
    }
    return hr;
  }
  // A real status means that the server refused the chunk, so the state goes. Without a usable
  // status the server may not have been reached, and the state is kept for a resume.
  if (status != 0 && status != kHttpNoStatus) RemoveState(up.state);
  error = GetHttpClientErrorText(client, hr, status, statusText);
  return hr;
}

// Judges a chunk the server has accepted. The file's readability, the object's identity and the
// unchanged file come first, and any failure there removes the state; only then does the offset
// move on.
HRESULT QrnUserContext::CheckChunk(Upload& up, DWORD chunk, const AnsiStr& address, const AnsiStr& warning,
                                   const AnsiStr& contentDate, const AnsiStr& userChanged, bool engine) {
  const PutFileCall& call = up.call;
  AnsiStr& error = *call.error;
  uint64_t size = 0, modified = 0;
  if (!ReadFileTimes(call.path, size, modified)) {
    HRESULT hr = KroBase::HrFromSystem();
    if (!FAILED(hr)) hr = E_FAIL;
    error = QivGuiBase::FmtArgs("Unable to read modification time [%s], %s", call.path.GetStr(), SystemText(hr).GetStr());
    up.Fire(16, error);
    RemoveState(up.state);
    return hr;
  }
  // An answer without an address skips the identity check.
  if (address.GetLen() > 0 && BeforeDollar(address) != BeforeDollar(call.objectAddress)) {
    RemoveState(up.state);
    error = QivGuiBase::FmtArgs("Identity changed from [%s] to [%s]", BeforeDollar(call.objectAddress).GetStr(),
                                BeforeDollar(address).GetStr());
    return E_UNEXPECTED;
  }
  if (size != up.blobSize || modified != up.modified) {
    RemoveState(up.state);
    error = GetText(kTextFileChanged, AnsiStr("Awaiting file modification required."));
    return kChangedState;
  }
  // Advanced only after the checks, so a persisted offset covers nothing but accepted bytes.
  up.offset += chunk;
  if (transferCallback_ != nullptr)
    transferCallback_->ReportProgress(call.operation, static_cast<int64_t>(up.blobSize), static_cast<int64_t>(up.offset),
                                      0);
  if (up.offset < up.blobSize) {
    // For a 10 MiB file this runs after the first two chunks; the third reaches the end and goes
    // on to the closing checks.
    const HRESULT persisted = PersistUploadState(up.state, up.uploadId, up.blobSize, up.offset, up.lockToken, up.modified);
    if (FAILED(persisted)) {
      if (engine)
        up.FireTraced(16, QivGuiBase::FmtArgs("unable to persist upload state (%s)", SystemText(persisted).GetStr()));
      // The file on disk may still name an older offset, so it is removed instead of being left
      // for a wrong resume. The chunk itself counts as sent, hence S_OK.
      RemoveState(up.state);
    }
    return S_OK;
  }
  *call.warning = WarningText(warning);
  HRESULT hr = S_OK;
  // Content date and user change date are demanded of the last answer alone; without either one
  // the upload is reported as failed although every chunk was accepted.
  if (contentDate.GetLen() == 0) {
    error = AnsiStr("X-QRN-CONTENTDATE missing");
    hr = E_UNEXPECTED;
  } else if (userChanged.GetLen() == 0) {
    error = AnsiStr("X-QRN-USERCHANGEDAT missing");
    hr = E_UNEXPECTED;
  } else {
    *call.userChangedAt = userChanged;
    up.contentDate = contentDate;
  }
  // Removed on both outcomes: nothing is left to resume once the last chunk has been taken.
  RemoveState(up.state);
  return hr;
}

}  // namespace CX
