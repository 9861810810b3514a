// The sync side's ranged blob download: requests of at most 4,194,306 bytes, each piece appended to
// the item's data file, a validator file that lets a broken download resume under the same content,
// and a clean-point file that lets a finished one be taken again within the hour (blobstate.h).
// The request engine carries the rounds, the fallback client where libcurl does not serve the
// context; both streams the body straight into the data file.
#include <memory>
#include <new>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/blobstate.h"
#include "clients/online/wincx/server/cxfallback.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "plat/file.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/time/datetext.h"

namespace CX {
namespace {

using QivGuiBase::FmtArgs;

constexpr LONG kDownloadEventBase = 155;
// 0x400001: the last byte number of a request is the offset plus this, 4,194,306 bytes a request.
constexpr uint64_t kRangeSpan = 4194305;
// A finished download may be taken again while its data file is younger than this: at 3599 seconds
// it can be taken, at 3600 it is dropped.
constexpr int64_t kReuseSeconds = 3600;
constexpr DWORD kCurlBuffer = 16384;
// Serves both as the copy buffer for answers of the fallback client and as the block size when a
// file is read back into the digest.
constexpr DWORD kFallbackBuffer = 524288;
constexpr DWORD kConnectMs = 10000;
constexpr DWORD kStallMs = 670000;
constexpr size_t kSha1HexLength = 40;

AnsiStr SystemText(HRESULT hr) { return QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), 0, 1); }

// Callers use this after a step has failed, so it must not return success. When the system has no
// error code recorded, for instance after a short write, E_FAIL stands in.
HRESULT LastError() {
  const HRESULT hr = KroBase::HrFromSystem();
  return FAILED(hr) ? hr : E_FAIL;
}

// A size that cannot be read comes back as 0, like that of an empty file, so a resume from it
// starts at byte 0.
uint64_t SizeOf(const QivGuiBase::File& file) {
  const long long size = file.GetSize();
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// A missing file counts as removed.
bool RemoveFile(const QivGuiBase::File& file) { return !file.Exists() || file.Remove(true); }

// The seconds since the file was last written; 0 when that time cannot be read.
int64_t AgeOf(const QivGuiBase::File& file) {
  // The share flags let this open succeed beside another reader or writer of the file.
  const QivGuiBase::WideStr name(file.GetName());
  HANDLE handle = CreateFileW(name.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  FILETIME written{};
  const BOOL got = GetFileTime(handle, nullptr, nullptr, &written);
  CloseHandle(handle);
  if (!got) return 0;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  // FILETIME counts 100-nanosecond ticks, so ten million make a second: 36,000,000,000 ticks are
  // 3600 seconds. A write time in the future gives a negative age, which the caller takes as
  // young, like the 0 for an unreadable time.
  return (ticks(now) - ticks(written)) / 10000000;
}

// The blob time (100-ns ticks since 1601) as the trace shows it.
AnsiStr BlobTimeText(uint64_t ticks) { return QivGuiBase::TimeStamp2ISOStr(ticks * 100, false); }

// A hash text of the digest's form: 40 lower- or upper-case hex digits (SHA-1, hex).
bool IsComparableHash(const AnsiStr& hash) {
  if (hash.GetLen() != kSha1HexLength) return false;
  for (unsigned i = 0; i < hash.GetLen(); ++i) {
    const char c = hash.GetStr()[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The digest's hex digits and the server's may differ in case only. Lengths are compared first,
// because the text comparison looks at just that many characters and would accept a mere prefix.
bool EqualNoCase(const AnsiStr& a, const AnsiStr& b) {
  return a.GetLen() == b.GetLen() && AnsiStr::NCompare(a.GetStr(), b.GetStr(), a.GetLen(), true) == 0;
}

// Feeds the bytes of the file up to length into the digest; false when they cannot be read.
bool DigestPrefix(const QivGuiBase::File& file, uint64_t length, QivOssSec::DigestStream& digest) {
  if (length == 0) return true;
  const QivGuiBase::WideStr name(file.GetName());
  HANDLE handle = CreateFileW(name.GetStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::unique_ptr<char[]> block(new (std::nothrow) char[kFallbackBuffer]);
  bool ok = block != nullptr;
  while (ok && length > 0) {
    // The last block is cut to what is left of the prefix, so bytes beyond the length never enter
    // the digest. For a length of 600,000 the blocks are 524,288 and 75,712 bytes.
    const DWORD want = length < kFallbackBuffer ? static_cast<DWORD>(length) : kFallbackBuffer;
    DWORD read = 0;
    // A read of 0 bytes means the file is shorter than the length asked for, and counts as a
    // failure; otherwise the loop would not end.
    ok = ReadFile(handle, block.get(), want, &read, nullptr) && read > 0 && digest.Update(block.get(), read);
    length -= read;
  }
  CloseHandle(handle);
  return ok;
}

// The parts of one round's answer that the rounds look at, from either client.
struct RoundAnswer {
  HRESULT performed = S_OK;
  LONG status = 0;
  IStream* stream = nullptr;
  AnsiStr errorText;  // the request's error text, for failures
  KVMap headers;
};

}  // namespace

HRESULT QrnUserContext::SaveResponseStream(const QivGuiBase::File& data, IStream* stream, const ResponsePiece& piece,
                                           Tyvo::ISyncRunning* running, void* operation) {
  // 1
  const QivGuiBase::WideStr name(data.GetName());
  // Starting over cuts the file to nothing; otherwise an existing file is kept and a missing one
  // is made. Others may read the file meanwhile but not write to it.
  HANDLE file = CreateFileW(name.GetStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            piece.startOver ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastError();
  LARGE_INTEGER have{};
  // New bytes go to the end of what is there. The function does not compare that end with the
  // piece's place in the content, so the caller must have checked the offset.
  if (!piece.startOver) {
    LARGE_INTEGER zero{};
    if (!GetFileSizeEx(file, &have) || !SetFilePointerEx(file, zero, nullptr, FILE_END)) {
      const HRESULT hr = LastError();
      CloseHandle(file);
      return hr;
    }
  }
  // 2
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[piece.bufferSize]);
  if (!buffer) {
    CloseHandle(file);
    return E_OUTOFMEMORY;
  }
  // 3
  const uint64_t already = piece.startOver ? 0 : static_cast<uint64_t>(have.QuadPart);
  // Clamped at 0, because the file may already hold more than the expected size and an unsigned
  // difference would wrap to a huge number.
  uint64_t remaining = piece.expectedSize > already ? piece.expectedSize - already : 0;
  uint64_t written = 0;
  // 4
  HRESULT hr = S_OK;
  for (;;) {
    // Looked at before each block, so a stop takes effect within one buffer of data. Only IsAlive
    // is asked here; a cancel is noticed between the rounds of HttpDownload.
    if (running != nullptr) {
      const HRESULT alive = running->IsAlive();
      if (FAILED(alive)) {
        hr = alive;
        break;
      }
    }
    ULONG read = 0;
    const HRESULT got = stream->Read(buffer.get(), piece.bufferSize, &read);
    if (FAILED(got)) {
      hr = got;
      break;
    }
    // A successful read of 0 bytes is the end of the stream and the one way out of the loop
    // without an error.
    if (read == 0) break;
    DWORD put = 0;
    if (!WriteFile(file, buffer.get(), read, &put, nullptr) || put != read) {
      hr = LastError();
      break;
    }
    // The digest takes a block only after it is wholly on disk, so the two cover the same bytes.
    if (piece.digest != nullptr) piece.digest->Update(buffer.get(), read);
    // Progress inside the body is reported only for a whole answer. For a ranged piece
    // HttpDownload reports it from the Content-Range, whose numbers refer to the entire blob.
    if (!piece.ranged) {
      if (transferCallback_ != nullptr)
        transferCallback_->ReportProgress(operation, static_cast<int64_t>(piece.expectedSize),
                                          static_cast<int64_t>(written), 0);
      remaining = remaining > read ? remaining - read : 0;
      downloadRate_.AddSample(read, remaining == 0 && piece.lastPiece, running, transferCallback_, operation, 0, 0);
    }
    written += read;
  }
  // 5
  if (!CloseHandle(file) && SUCCEEDED(hr)) hr = LastError();
  return hr;
}

// Runs in three stages: find or name the files, decide whether the old ones are taken, continued
// or dropped, then loop over range requests until the answer covers the end of the blob. Each
// round appends one piece through SaveResponseStream, and the offset moves on only after that
// piece is saved. The pointers for error, transaction, path, status, contentDate and lastChanged
// are used without a null check; headers, responseHeaders and running may be null.
HRESULT QrnUserContext::HttpDownload(const BlobDownloadCall& call) {
  // An alias of the caller's text. The reuse check also uses it as scratch space, so it has to be
  // emptied again before the real download starts.
  AnsiStr& error = *call.error;
  const Monitoring::MonTransaction& transaction = *call.transaction;
  const auto trace = [this](const AnsiStr& text) { sync_.SHInformation(text); };
  // 1
  error = AnsiStr("");
  HRESULT hr = S_OK;
  transaction.Fire(HttpIOModule(), 3000 + kDownloadEventBase, 0, 0, call.url);
  // 2
  const bool curlOn = CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_));
  // 3
  const bool syncVariant = call.localId != 0 || call.itemKey.GetLen() != 0;
  HRESULT made = S_OK;
  AnsiStr madeError;
  const QivGuiBase::Directory folder =
      KroBase::CreateNatDir(AnsiStr(syncVariant ? "Sync" : "Download"), &made, &madeError);
  if (FAILED(made)) {
    error = madeError;
    return made;
  }
  const AnsiStr slashed = QivGuiBase::GetSlashedPath(folder.GetName());
  QivGuiBase::File data, validatorFile, cleanPointFile;
  if (syncVariant) {
    // All three names come from the same tail, made of the key and the local id, so the next call
    // for this item meets the same files.
    const AnsiStr tail = DownloadStateName(call.itemKey, call.localId);
    data = QivGuiBase::File(slashed + KroBase::GetDataTail(tail));
    validatorFile = QivGuiBase::File(slashed + KroBase::GetEtagTail(tail));
    cleanPointFile = QivGuiBase::File(slashed + KroBase::GetWscpTail(tail));
  } else {
    // 4
    data = QivTP::CreateUniqueFileIn(folder, AnsiStr("download"), AnsiStr("x.tmp"));
    // An empty name is how the failure to create the file shows.
    if (data.GetName().GetLen() == 0) {
      hr = LastError();
      error = SystemText(hr);
      return hr;
    }
  }

  // 5 to 12: the reuse check.
  AnsiStr validator;
  uint64_t offset = 0;
  // Four states are told apart. Data with a validator is a broken download to be continued; data
  // without one is a finished download that may be taken; a validator without data is an orphan to
  // be removed; with neither file there is nothing to do.
  if (syncVariant) {
    const bool dataExists = data.Exists();
    if (dataExists && validatorFile.Exists()) {
      QivGuiBase::MemoryFile memory;
      if (memory.Open(validatorFile)) {
        // An empty validator file, or one of 65,536 bytes or more, is not used. The validator then
        // stays empty, and the data file is handled as if it had none.
        if (memory.GetPtr() != nullptr && memory.GetCapacity() > 0 && memory.GetCapacity() < 65536)
          validator = AnsiStr(static_cast<const char*>(memory.GetPtr()), static_cast<unsigned>(memory.GetCapacity()));
        memory.Close();
      } else {
        error = SystemText(LastError());
        trace(FmtArgs("|host|    reading|%s|", validatorFile.GetName().GetStr()));
      }
    }
    if (dataExists && validator.GetLen() != 0) {
      // The bytes on disk are the progress: a file of 4,194,306 bytes makes the next request begin
      // at byte 4,194,306, the first one missing.
      offset = SizeOf(data);
      trace(FmtArgs("|host|  append at|%llu|%s|%s|", static_cast<unsigned long long>(offset), data.GetName().GetStr(),
                    validator.GetStr()));
    } else if (dataExists) {
      const int64_t age = AgeOf(data);
      bool take = false;
      CleanPoint stored;
      if (age < kReuseSeconds) {
        if (!cleanPointFile.Exists()) {
          trace(FmtArgs("|host|clean point|missing|%s|", cleanPointFile.GetName().GetStr()));
        } else {
          const HRESULT read = ReadCleanPoint(cleanPointFile, stored);
          if (FAILED(read)) {
            error = SystemText(read);
            trace(FmtArgs("|host|    reading|%s|", cleanPointFile.GetName().GetStr()));
          } else {
            trace(FmtArgs("|host|loaded blob|size %llu|%s|", static_cast<unsigned long long>(stored.size),
                          BlobTimeText(stored.blobTime).GetStr()));
            const bool sameSize = stored.size == call.expectedSize;
            trace(FmtArgs("|host|  seen blob|size %llu|%s|", static_cast<unsigned long long>(call.expectedSize),
                          sameSize ? BlobTimeText(call.blobTime).GetStr() : ""));
            // A data file that is not the size its clean point tells is not what was downloaded
            // (another file took its place), whatever its clean point says.
            take = sameSize && stored.blobTime == call.blobTime && SizeOf(data) == stored.size;
          }
        }
      }
      // The blob is served from disk without a request, so the caller's status and response
      // headers stay as they were. The dates come from the clean point, since no answer is there
      // to give them.
      if (take) {
        // 10
        trace(FmtArgs("|host|       take|age %ld|%s|", static_cast<long>(age), data.GetName().GetStr()));
        *call.path = data.GetName();
        *call.contentDate = stored.contentDate;
        *call.lastChanged = stored.lastChanged;
        error = AnsiStr("");
        return S_OK;
      }
      // 9
      trace(FmtArgs("|host|       drop|age %ld|%s|", static_cast<long>(age), data.GetName().GetStr()));
      // A file that cannot be removed does not stop the download. The offset is still 0, so the
      // first piece empties the file when it is opened.
      if (!RemoveFile(data)) error = SystemText(LastError());
    } else if (validatorFile.Exists()) {
      // 11
      trace(FmtArgs("|host|   dropping|%s| (orphaned state)", validatorFile.GetName().GetStr()));
      if (!RemoveFile(validatorFile)) error = SystemText(LastError());
    }
    // 12
    if (error.GetLen() != 0) {
      trace(FmtArgs("|host|     failed|%s|", error.GetStr()));
      error = AnsiStr("");
    }
    // 13
    if (cleanPointFile.Exists() && !cleanPointFile.Remove(true)) {
      error = SystemText(LastError());
      trace(FmtArgs("|host|cannot drop|%s|%s|", cleanPointFile.GetName().GetStr(), error.GetStr()));
      error = AnsiStr("");
    }
  }
  // 14
  *call.contentDate = AnsiStr("");
  *call.lastChanged = AnsiStr("");
  // Every return from here on calls Leave on the rate first; a new exit from the loop has to do
  // the same.
  downloadRate_.Enter(call.running, transferCallback_, call.operation);

  // A peer's content (another origin) is checked against the hash the server gave, when that hash
  // has the digest's form; the digest follows the bytes as they are written.
  std::unique_ptr<QivOssSec::DigestStream> digest;
  if (IsOtherOrigin(call.url)) {
    if (IsComparableHash(call.hash)) {
      digest = std::make_unique<QivOssSec::DigestStream>(QivOssSec::SecDigestSha1);
      // The digest has to cover the whole file. For a resumed download it therefore takes the
      // bytes already on disk before the new ones follow.
      if (offset > 0 && !DigestPrefix(data, offset, *digest)) offset = 0;
    } else {
      Trace(kTraceInfo, FmtArgs("| CX | hash not comparable [%s] [%s]", call.url.GetStr(), call.hash.GetStr()));
    }
  }
  // Both files go together: data left beside its validator would be resumed by the next call,
  // which is just what a failed check has to prevent.
  const auto dropState = [&]() {
    RemoveFile(data);
    if (syncVariant) RemoveFile(validatorFile);
  };

  KVMap noHeaders;
  const KVMap& given = call.headers != nullptr ? *call.headers : noHeaders;
  // One turn is one request. The loop is left only by a return: on a stop or cancel, on a failure,
  // or when the last piece is in.
  for (;;) {
    // 15
    if (call.running != nullptr) {
      const HRESULT alive = call.running->IsAlive();
      if (FAILED(alive)) {
        error = AnsiStr("Download thread has been stopped");
        hr = alive;
      } else if (call.running->IsCancelled()) {
        error = AnsiStr("Download has been cancelled");
        hr = kHttpCancelled;
        if (transferCallback_ != nullptr)
          transferCallback_->ReportMessage(call.operation, GetText(333, AnsiStr("Canceled download")));
      }
      if (FAILED(hr)) {
        // Only the item's files wait for a resume; a file of the "Download" folder has no later call.
        if (!syncVariant) RemoveFile(data);
        downloadRate_.Leave();
        return hr;
      }
    }
    // 16
    *call.status = 0;
    // Both ends of the range are inclusive. Offset 0 asks for bytes 0 to 4194305 and offset
    // 4194306 for 4194306 to 8388611. The end may lie past the blob, in which case the server's
    // Content-Range tells where the piece really stops.
    const uint64_t rangeLast = offset + kRangeSpan;
    const AnsiStr range = FmtArgs("bytes=%llu-%llu", static_cast<unsigned long long>(offset),
                                  static_cast<unsigned long long>(rangeLast));
    // With an entity tag the server does the comparison and refuses the range when the content has
    // changed. A content date is no entity tag, so in that mode the comparison is made below, on
    // the answer.
    const bool ifMatch = !call.contentDateMode && validator.GetLen() != 0;
    RoundAnswer answer;
    CxHttpRequest request(kDownloadEventBase, call.url, curlOn);
    FallbackClient client;
    bool fallback = false;
    HRESULT created = S_OK;
    // Create returning false means that the fallback client has to carry the round. Returning true
    // with a failure in created means the engine is responsible but could not make the request,
    // and the fallback client is not tried.
    if (request.Create(transaction, created, error)) {
      if (FAILED(created)) {
        // The request could not be made: a transport failure of this round.
        answer.performed = created;
        answer.errorText = error;
        answer.status = kHttpNoStatus;
      } else {
        CXHttp::HttpRequest* engine = request.Request();
        CXHttp::LoginStateHeaders login(credentials_);
        KVMap defaults;
        CXHttp::MakeRequestHeaders(defaults, &login);
        KVMap completed;
        CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, given, defaults, IsOtherOrigin(call.url));
        // The range belongs to this round alone, so it is put on the finished header map and not
        // on the caller's headers, which are used again in each round.
        completed.Set(AnsiStr("Range"), QivGuiBase::Val(range));
        if (ifMatch) completed.Set(AnsiStr("If-Match"), QivGuiBase::Val(validator));
        engine->SetProviderTimeouts(false);
        engine->SetTimeouts(kConnectMs, kStallMs, 0);
        request.Fire(transaction, 5, request.Target().GetPath());
        answer.performed = PerformHttpRequestStream(engine, call.url, AnsiStr("GET"), completed, AnsiStr(""),
                                                    answer.headers, nullptr, &answer.stream, answer.status);
        request.Fire(transaction, 2, FmtArgs("%d", static_cast<int>(answer.status)));
        JoinMonitoringSyncMark(transaction, engine);
        // A number outside 1 to 999 is no HTTP status. One fixed value replaces it, so callers
        // need to know only that one.
        if (answer.status < 1 || answer.status > 999) answer.status = kHttpNoStatus;
        if (FAILED(answer.performed) || (answer.status != 200 && answer.status != 206)) {
          answer.errorText = GetHttpErrorText(engine);
          request.Fire(transaction, 16, answer.errorText);
        } else {
          request.Fire(transaction, 0, request.Target().GetQuery());
        }
      }
    } else {
      fallback = true;
      HRESULT sent = PrepareHttpClient(transaction, client, AnsiStr("GET"), call.url, given, nullptr);
      // Each step runs only if the one before it succeeded, so the first failure skips the sending
      // and becomes the result of the round.
      if (SUCCEEDED(sent)) sent = client.SetRequestHeader(AnsiStr("Range"), range);
      if (SUCCEEDED(sent) && ifMatch) sent = client.SetRequestHeader(AnsiStr("If-Match"), validator);
      if (SUCCEEDED(sent)) sent = client.Send();
      answer.performed = sent;
      if (SUCCEEDED(sent)) {
        // A login failure can come as an ordinary answer with an error id in its headers. Making
        // it a 401 keeps its body from being saved as blob content.
        answer.status = HttpClientHasErrorId(client) ? 401 : client.GetStatus();
        JoinMonitoringSyncMarkFromClient(transaction, client);
        AnsiStr block;
        if (SUCCEEDED(client.GetAllResponseHeaders(block))) ParseFallbackResponseHeaders(block, answer.headers);
        // Only these two statuses carry blob bytes; for the rest the stream stays null and nothing
        // is written.
        if (answer.status == 200 || answer.status == 206) {
          const HRESULT streamed = client.GetResponseStream(&answer.stream);
          if (FAILED(streamed)) answer.performed = streamed;
        }
      }
      if (answer.status < 1 || answer.status > 999) answer.status = kHttpNoStatus;
      if (FAILED(answer.performed) || (answer.status != 200 && answer.status != 206))
        answer.errorText = GetHttpClientErrorText(client, FAILED(answer.performed) ? answer.performed : E_FAIL,
                                                  answer.status, client.GetStatusText());
    }
    *call.status = answer.status;
    // The engine's headers replace the caller's map in each round, so the last answer remains. For
    // the fallback client a chosen few are copied once, when the download is complete.
    if (call.responseHeaders != nullptr && !fallback) *call.responseHeaders = answer.headers;
    // Owns the stream for the rest of the round, so the early returns below release it too.
    const std::unique_ptr<IStream, void (*)(IStream*)> held(answer.stream, [](IStream* s) {
      if (s != nullptr) s->Release();
    });

    // 17 to 20
    bool deleteOnFailure = !fallback;
    // These stay 0 for a 200, and the end test below then reads 0 + 1 >= 0, so a whole answer
    // always counts as the last piece.
    uint64_t first = 0, last = 0, total = 0;
    if (FAILED(answer.performed)) {
      // 17
      error = answer.errorText;
      hr = answer.performed;
    } else if (answer.status == 206) {
      // 18
      const AnsiStr validatorName(call.contentDateMode ? "X-QRN-CONTENTDATE" : "ETag");
      const AnsiStr seen = FindHeader(answer.headers, validatorName);
      const AnsiStr rangeText = FindHeader(answer.headers, AnsiStr("Content-Range"));
      if (seen.GetLen() == 0) {
        hr = E_UNEXPECTED;
        error = validatorName + AnsiStr(" missing");
      } else if (call.contentDateMode && validator.GetLen() != 0 && !(validator == seen)) {
        hr = E_FAIL;
        error = GetText(539, AnsiStr("Awaiting file modification required."));
      } else if (rangeText.GetLen() == 0) {
        hr = E_UNEXPECTED;
        error = AnsiStr("Content-Range missing");
      } else if (!ParseContentRange(rangeText, first, last, total)) {
        hr = kContentRangeSyntax;
        error = FmtArgs("Content-Range = [%s]", rangeText.GetStr());
      } else if (first != offset) {
        hr = E_UNEXPECTED;
        error = FmtArgs("Content-Range = [%s], expected offset = %llu", rangeText.GetStr(),
                        static_cast<unsigned long long>(offset));
        deleteOnFailure = true;
      } else if (transferCallback_ != nullptr) {
        transferCallback_->ReportProgress(call.operation, static_cast<int64_t>(total), static_cast<int64_t>(last), 0);
      }
    } else if (answer.status == 200) {
      // 19: the whole blob, from byte 0.
      if (offset != 0 && digest) digest = std::make_unique<QivOssSec::DigestStream>(QivOssSec::SecDigestSha1);
      offset = 0;
    } else {
      // 20
      hr = E_FAIL;
      error = answer.errorText;
      deleteOnFailure = true;
    }
    // 21
    if (SUCCEEDED(hr) && answer.stream != nullptr) {
      ResponsePiece piece;
      piece.expectedSize = call.expectedSize;
      piece.ranged = answer.status == 206;
      // A whole answer or a piece from byte 0 empties the file first, so leftovers of an earlier
      // attempt cannot stay in front of or behind the new bytes.
      piece.startOver = answer.status == 200 || first == 0;
      piece.lastPiece = answer.status == 200 || last + 1 >= total;
      piece.bufferSize = fallback ? kFallbackBuffer : kCurlBuffer;
      piece.digest = digest.get();
      hr = SaveResponseStream(data, answer.stream, piece, call.running, call.operation);
      // Part of the piece may already be in the file, so the state is dropped whichever client
      // ran. A stop noticed by IsAlive during the copy ends here as well, unlike one noticed
      // between rounds.
      if (FAILED(hr)) {
        deleteOnFailure = true;
        if (error.GetLen() == 0) error = SystemText(hr);
      } else if (piece.ranged) {
        downloadRate_.AddSample(static_cast<int64_t>(last - first), piece.lastPiece, call.running, transferCallback_,
                                call.operation, static_cast<int64_t>(total), static_cast<int64_t>(last));
      }
    }
    // 24
    if (FAILED(hr)) {
      // A file of the "Download" folder goes on any failure, because nobody would come back for
      // it.
      if (deleteOnFailure || !syncVariant) dropState();
      downloadRate_.Leave();
      return hr;
    }
    // 22
    if (last + 1 >= total) {
      const KVMap& h = answer.headers;
      *call.lastChanged = FindHeader(h, AnsiStr("X-QRN-LASTCHANGED"));
      if (call.contentDateMode) {
        *call.contentDate = FindHeader(h, AnsiStr("X-QRN-CONTENTDATE"));
        if (call.contentDate->GetLen() == 0) {
          hr = E_UNEXPECTED;
          error = AnsiStr("X-QRN-CONTENTDATE missing");
        }
      }
      // The digest is complete only now, after the last piece, so a wrong hash is found once the
      // whole file is on disk; the file is then removed below.
      if (SUCCEEDED(hr) && digest) {
        const AnsiStr got = digest->Finish(QivOssSec::SecEncodingHex);
        if (!EqualNoCase(got, call.hash)) {
          hr = E_FAIL;
          error = AnsiStr("content hash mismatch");
        }
      }
      if (fallback && call.responseHeaders != nullptr) {
        static const char* const kCopied[] = {"X-QRN-ENCRYPT", "X-QRN-SETFIELDS", "X-QRN-VERSCLEANPOINT",
                                              "X-QRN-LASTCHANGED", "X-QRN-CONTENTDATE"};
        for (const char* name : kCopied) {
          // Outside the content-date mode this header is left out, just as the caller's
          // contentDate stays empty.
          if (!call.contentDateMode && AnsiStr(name) == "X-QRN-CONTENTDATE") continue;
          const AnsiStr value = FindHeader(h, AnsiStr(name));
          if (value.GetLen() != 0) call.responseHeaders->Set(AnsiStr(name), QivGuiBase::Val(value));
        }
      }
      if (FAILED(hr)) {
        RemoveFile(data);
      } else {
        // The last-changed header may be missing; the content date then takes its place. Outside
        // the content-date mode that is empty too.
        if (call.lastChanged->GetLen() == 0) *call.lastChanged = *call.contentDate;
        *call.path = data.GetName();
        if (syncVariant) {
          // Holds what the next call compares, size and blob time, and the two dates it would hand
          // back. The size is the expected one, not the one measured; the reuse check compares it
          // with the real file before it takes it.
          CleanPoint point;
          point.size = call.expectedSize;
          point.hash = call.hash;
          point.blobTime = call.blobTime;
          point.contentDate = *call.contentDate;
          point.lastChanged = *call.lastChanged;
          // A clean point that cannot be written costs only the reuse.
          WriteCleanPoint(cleanPointFile, point);
        }
      }
      // The validator marks an unfinished download. It goes on success and on a failed final check
      // alike, or the next call would try to continue a file that is complete or removed.
      if (syncVariant) RemoveFile(validatorFile);
      downloadRate_.Leave();
      return hr;
    }
    // 23
    if (syncVariant && validator.GetLen() == 0) {
      validator = FindHeader(answer.headers, AnsiStr(call.contentDateMode ? "X-QRN-CONTENTDATE" : "ETag"));
      WriteDownloadStateFile(validatorFile, validator.GetStr(), validator.GetLen());
    }
    // Taken from the server's answer and not from the range asked for, so a server that sends
    // shorter pieces is followed without gaps.
    offset = last + 1;
  }
}

HRESULT QrnUserContext::HttpDownloadRange(AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                          const AnsiStr& url, uint64_t first, uint64_t last, const AnsiStr& file,
                                          LONG& status) {
  error = AnsiStr("");
  status = 0;
  // Both ends are inclusive, so first equal to last is a valid request for one byte.
  if (last < first) {
    error = AnsiStr("Invalid range");
    return E_INVALIDARG;
  }
  CxHttpRequest request(kDownloadEventBase, url, CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_)));
  HRESULT hr = S_OK;
  if (!request.Create(transaction, hr, error)) {
    // The fallback client brings the whole content; the file takes it from the start.
    KVMap headers, responseHeaders;
    AnsiStr ignored;
    HttpFallbackCall call{&error,    &transaction, "GET",    url,          AnsiStr(""), AnsiStr(""), file,
                          AnsiStr(""), {false, false, false, false, false}, &headers,  &ignored,    &responseHeaders,
                          &status,   nullptr};
    return HttpFallback(call);
  }
  if (FAILED(hr)) return hr;
  CXHttp::HttpRequest* engine = request.Request();
  CXHttp::LoginStateHeaders login(credentials_);
  KVMap defaults;
  CXHttp::MakeRequestHeaders(defaults, &login);
  request.Fire(transaction, 5, request.Target().GetPath());
  KVMap completed;
  CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, KVMap(), defaults, IsOtherOrigin(url));
  completed.Set(AnsiStr("Range"), QivGuiBase::Val(FmtArgs("bytes=%llu-%llu", static_cast<unsigned long long>(first),
                                                          static_cast<unsigned long long>(last))));
  engine->SetProviderTimeouts(false);
  engine->SetTimeouts(kConnectMs, kStallMs, 0);
  KVMap responseHeaders;
  IStream* stream = nullptr;
  const HRESULT performed = PerformHttpRequestStream(engine, url, AnsiStr("GET"), completed, AnsiStr(""),
                                                     responseHeaders, nullptr, &stream, status);
  const std::unique_ptr<IStream, void (*)(IStream*)> held(stream, [](IStream* s) {
    if (s != nullptr) s->Release();
  });
  request.Fire(transaction, 2, FmtArgs("%d", static_cast<int>(status)));
  JoinMonitoringSyncMark(transaction, engine);
  if (status < 1 || status > 999) status = kHttpNoStatus;
  if (FAILED(performed) || (status != 200 && status != 206)) {
    error = GetHttpErrorText(engine);
    hr = FAILED(performed) ? performed : E_FAIL;
    request.Fire(transaction, 16, error);
    return hr;
  }
  uint64_t from = 0, to = 0, total = 0;
  const AnsiStr range = FindHeader(responseHeaders, AnsiStr("Content-Range"));
  // A partial answer must name its range and begin at the byte asked for; a missing header fails
  // the same test. Both faults return the same code, and nothing has been written by then.
  if (status == 206 && (!ParseContentRange(range, from, to, total) || from != first)) {
    error = FmtArgs("Content-Range = [%s], expected offset = %llu", range.GetStr(), static_cast<unsigned long long>(first));
    request.Fire(transaction, 16, error);
    return kContentRangeSyntax;
  }
  ResponsePiece piece;
  piece.ranged = true;
  // With a first byte other than 0 a partial answer is added at the end of the file, not at that
  // position, so the file must already hold exactly the bytes before it.
  piece.startOver = status == 200 || first == 0;
  hr = SaveResponseStream(QivGuiBase::File(file), stream, piece, nullptr, nullptr);
  if (FAILED(hr)) {
    error = SystemText(hr);
    request.Fire(transaction, 16, error);
    return hr;
  }
  // Success is told only after the bytes are in the file; each failure after the request was sent
  // ends with event 16 instead.
  request.Fire(transaction, 0, request.Target().GetQuery());
  return S_OK;
}

// The earlier callers' plain download into a new file of the "Download" folder; a partial file with
// its entity tag is continued in place.
HRESULT QrnUserContextSync::HttpDownload(AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                         const AnsiStr& url, const AnsiStr& wsidHead, const AnsiStr& resumeFile,
                                         const AnsiStr& resumeTag, AnsiStr& path, DownloadStatistics& statistics) {
  statistics = DownloadStatistics();
  path = AnsiStr("");
  const DWORD started = GetTickCount();
  Trace(kTraceInfo, FmtArgs("HttpDownload [%s] [%s]", url.GetStr(), wsidHead.GetStr()));
  AnsiStr contentDate, lastChanged, made;
  // Neither an item key nor a local id is given, so the download goes to a new file of its own,
  // with no validator and no clean point. Nor is there a running object, so it cannot be stopped
  // or cancelled through one.
  BlobDownloadCall call{&error,      &transaction, url,          nullptr,      &statistics.responseHeaders,
                        &statistics.status, AnsiStr(""), 0,      AnsiStr(""),  0,
                        &contentDate, &lastChanged, false,        0,            &made,
                        nullptr,      nullptr};
  HRESULT hr = cx_.HttpDownload(call);
  // The unsigned difference stays right when the tick counter wraps: from 4,294,967,000 to 200 it
  // gives 496 milliseconds.
  statistics.milliseconds = GetTickCount() - started;
  // On failure the path stays empty and the caller's earlier part is left where it is.
  if (FAILED(hr)) return hr;
  // Not 0 only when the caller gave both a file and its tag and the file has content; that is the
  // condition for removing it.
  const uint64_t have = resumeFile.GetLen() != 0 && resumeTag.GetLen() != 0 ? SizeOf(QivGuiBase::File(resumeFile)) : 0;
  // The whole content is new: a part of an earlier download is no longer needed.
  if (have != 0) QivGuiBase::File(resumeFile).Remove(true);
  path = made;
  statistics.size = SizeOf(QivGuiBase::File(path));
  // The whole content came with this call, so the bytes received and the size of the file are the
  // same.
  statistics.received = statistics.size;
  return S_OK;
}

}  // namespace CX
