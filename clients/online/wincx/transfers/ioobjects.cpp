// The request providers and response processors: see ioobjects.h.
#include "clients/online/wincx/transfers/ioobjects.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/texts/uitexts.h"
#include "qiv/oss/sec/digest/digest.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

constexpr uint64_t kHttpIOEvent = 3000;

void Fire(const MonTransaction* transaction, const AnsiStr& text, uint8_t flags = 0) {
  if (transaction != nullptr) transaction->Fire(HttpIOModule(), kHttpIOEvent, 0, flags, text);
}

HRESULT LastErrorResult() { return KroBase::HrFromSystem(); }

AnsiStr Count(const char* format, uint64_t value) {
  return QivGuiBase::FmtArgs(format, static_cast<long long>(value));
}

AnsiStr ContentTypeOf(const AnsiStr& path) {
  const AnsiStr extension = QivGuiBase::File(path).GetExtension();
  const char* ext = extension.GetStr();
  if (*ext == '.') ++ext;
  if (strcasecmp(ext, "png") == 0) return AnsiStr("image/png");
  if (strcasecmp(ext, "txt") == 0) return AnsiStr("text/plain");
  if (strcasecmp(ext, "pdf") == 0) return AnsiStr("application/pdf");
  if (strcasecmp(ext, "zip") == 0) return AnsiStr("application/zip");
  return AnsiStr("application/octet-stream");
}

// Unregisters the path from its owner (a non-empty key) and deletes it.
bool DeleteOwned(const AnsiStr& path, const AnsiStr& ownerKey) {
  if (ownerKey.GetLen() > 0) {
    const CXCommon::FileOwnerKey owner(ownerKey);
    CXCommon::FileOwnerKey::UpdateOwnership(false, owner, path, false);
  }
  return QivGuiBase::File(path).Remove(true) || !QivGuiBase::File(path).Exists();
}

}  // namespace

// ---- Counts and the common data ------------------------------------------------------------------

void IOCount::LinkCount() { QivGuiBase::LinkCount(&count_); }

void IOCount::UnlinkCount() {
  if (QivGuiBase::UnlinkCount(&count_)) delete this;
}

LONG IOCount::GetCount() const { return QivGuiBase::GetReferenceCount(&count_); }

void IOBase::AddRequestHeader(const AnsiStr& line) {
  if (line.GetLen() == 0) return;
  requestHeaders += line;
  const unsigned n = line.GetLen();
  if (n < 2 || line.GetStr()[n - 2] != '\r' || line.GetStr()[n - 1] != '\n') requestHeaders += "\r\n";
}

void IOBase::ParseHead(const MonTransaction* transaction, uint64_t announced, const AnsiStr& head) {
  responseHead.InitFromResponse(transaction, head);
  done = 0;
  total = static_cast<int64_t>(announced);
}

// ---- IOTextReader -------------------------------------------------------------------------------

HRESULT IOTextReader::RequestEnter(const MonTransaction*, int64_t& length, AnsiStr& contentType, AnsiStr& headers) {
  length = body_.GetLen();
  contentType = contentType_.GetLen() > 0 ? contentType_ : AnsiStr("text/xml");
  headers = requestHeaders;
  done = 0;
  position_ = 0;
  total = length;
  return S_OK;
}

HRESULT IOTextReader::GetContentId(AnsiStr& id) {
  id = QivOssSec::CreateDigest(body_, QivOssSec::SecDigestSha1, QivOssSec::SecEncodingHex);
  return id.GetLen() > 0 ? S_OK : LastErrorResult();
}

HRESULT IOTextReader::SetPosition(int64_t offset) {
  position_ = offset;
  return offset >= 0 && offset <= static_cast<int64_t>(body_.GetLen()) ? S_OK : E_INVALIDARG;
}

HRESULT IOTextReader::ProvideData(LONG length, void* buffer) {
  if (length < 0 || position_ < 0 || position_ + length > static_cast<int64_t>(body_.GetLen())) return E_INVALIDARG;
  if (length > 0) {
    if (buffer == nullptr) return E_POINTER;
    std::memcpy(buffer, body_.GetStr() + position_, static_cast<size_t>(length));
  }
  position_ += length;
  done = position_;
  OnProgress(done, total);
  return S_OK;
}

// ---- IOFileReader -------------------------------------------------------------------------------

IOFileReader::~IOFileReader() {
  content_.Close();
  if (owned_ && source_.GetLen() > 0) DeleteOwned(source_, ownerKey_);
}

void IOFileReader::SetSource(const AnsiStr& file, const AnsiStr& ownerKey, bool owned) {
  if (source_.GetLen() > 0 && owned_ && source_ != file) {
    content_.Close();
    DeleteOwned(source_, ownerKey_);
  }
  source_ = file;
  ownerKey_ = ownerKey;
  owned_ = owned;
}

HRESULT IOFileReader::RequestEnter(const MonTransaction* transaction, int64_t& length, AnsiStr& contentType,
                                   AnsiStr& headers) {
  length = 0;
  contentType = AnsiStr();
  headers = AnsiStr();
  done = total = 0;
  // A request without body still carries its own header lines.
  if (noBody_) {
    headers = requestHeaders;
    return S_OK;
  }
  if (cipher_.IsInitialised()) {
    const QivGuiBase::File source(source_);
    // Without the extension, so that the encrypted bytes go out as octet-stream, not as the source type.
    const QivGuiBase::File copy(QivGuiBase::FileTypeUnique, source.GetBasename(), AnsiStr(), true);
    if (copy.GetName().GetLen() == 0 || !copy.Exists()) return LastErrorResult();
    bool cipherFailed = false;
    if (!CopyFileCiphered(cipher_, source_, copy.GetName(), cipherFailed)) {
      const HRESULT failure = cipherFailed ? E_INVALIDARG : LastErrorResult();
      copy.Remove(true);
      return failure;
    }
    // The copy is this object's: a new owner, so that a crashed process's copies are swept.
    const CXCommon::FileOwnerKey owner;
    CXCommon::FileOwnerKey::UpdateOwnership(true, owner, copy.GetName(), false);
    SetSource(copy.GetName(), owner.GetKeyText(), true);
  }
  if (!content_.OpenRead(source_)) return LastErrorResult();
  length = static_cast<int64_t>(content_.GetSize());
  contentType = ContentTypeOf(source_);
  headers = requestHeaders;
  Fire(transaction, contentType);
  Fire(transaction, source_);
  Fire(transaction, Count("%lld request-bytes will be read", static_cast<uint64_t>(length)));
  done = 0;
  total = length;
  return S_OK;
}

void IOFileReader::SetKnownContentId(const AnsiStr& id, const AnsiStr& file, const FileStamp& stamp) {
  knownId_ = id;
  knownFile_ = file;
  knownStamp_ = stamp;
}

HRESULT IOFileReader::GetContentId(AnsiStr& id) {
  if (noBody_) {
    id = AnsiStr();
    return S_OK;
  }
  if (knownId_.GetLen() > 0 && source_ == knownFile_ && ReadFileStamp(source_) == knownStamp_) {
    id = knownId_;
    return S_OK;
  }
  id = QivOssSec::CreateFileDigest(source_, QivOssSec::SecDigestSha1, QivOssSec::SecEncodingHex);
  return id.GetLen() > 0 ? S_OK : LastErrorResult();
}

HRESULT IOFileReader::SetPosition(int64_t offset) {
  if (noBody_) return S_OK;
  if (offset < 0) return E_INVALIDARG;
  return content_.SetPosition(static_cast<uint64_t>(offset)) ? S_OK : LastErrorResult();
}

HRESULT IOFileReader::ProvideData(LONG length, void* buffer) {
  if (noBody_) return S_OK;
  if (length < 0) return E_INVALIDARG;
  if (length > 0 && buffer == nullptr) return E_POINTER;
  if (!content_.Read(buffer, static_cast<uint64_t>(length))) return LastErrorResult();
  done = static_cast<int64_t>(content_.GetPosition());
  OnProgress(done, total);
  return S_OK;
}

void IOFileReader::RemoveOwned(const MonTransaction* transaction) {
  Fire(transaction, AnsiStr("removing owned request file"));
  Fire(transaction, source_);
  if (!DeleteOwned(source_, ownerKey_)) Fire(transaction, QivGuiBase::GetErrorMessage(GetLastError()), 16);
  owned_ = false;
}

HRESULT IOFileReader::RequestLeave(const MonTransaction* transaction) {
  if (noBody_) return S_OK;
  Fire(transaction, Count("%lld request-bytes handled", content_.GetSize()));
  content_.Close();
  if (owned_) RemoveOwned(transaction);
  return S_OK;
}

// ---- IOTextWriter -------------------------------------------------------------------------------

HRESULT IOTextWriter::ResponseEnter(const MonTransaction* transaction, uint64_t announced, const AnsiStr& head) {
  ParseHead(transaction, announced, head);
  text_ = AnsiStr();
  if (announced > 0) {
    if (announced > 0xFFFFFFFFull) return E_OUTOFMEMORY;
    if (text_.Alloc(static_cast<unsigned>(announced), "") == nullptr) return E_OUTOFMEMORY;
  }
  OnProgressStart(total);
  return S_OK;
}

HRESULT IOTextWriter::Reset(const MonTransaction*) {
  if (done > 0) {
    text_ = AnsiStr();
    done = 0;
  }
  return S_OK;
}

HRESULT IOTextWriter::ProcessPart(LONG length, const void* bytes) {
  if (length < 0) return E_INVALIDARG;
  if (length > 0) {
    if (bytes == nullptr) return E_POINTER;
    text_ += AnsiStr(static_cast<const char*>(bytes), static_cast<unsigned>(length));
  }
  done += length;
  OnProgress(done, total);
  return S_OK;
}

HRESULT IOTextWriter::ResponseLeave(const MonTransaction*, HRESULT result, AnsiStr&) {
  OnProgressEnd(total);
  return result;
}

// ---- IOFileWriter -------------------------------------------------------------------------------

IOFileWriter::~IOFileWriter() { content_.Close(); }

HRESULT IOFileWriter::ResponseEnter(const MonTransaction* transaction, uint64_t announced, const AnsiStr& head) {
  ParseHead(transaction, announced, head);
  announced_ = announced;
  // An error answer's body never reaches the target file.
  if (responseHead.status == 412 || (responseHead.status >= 300 && responseHead.errorFlag)) return E_FAIL;
  if (!content_.OpenWrite(target_, announced)) return LastErrorResult();
  Fire(transaction, target_);
  Fire(transaction, Count("%lld response-bytes will be written", announced));
  writing_ = true;
  OnProgressStart(total);
  return S_OK;
}

HRESULT IOFileWriter::Reset(const MonTransaction* transaction) {
  Fire(transaction, AnsiStr("writing response-file will be restartet"));
  if (done == 0) return S_OK;
  if (cipher_.IsInitialised()) return E_UNEXPECTED;
  content_.Close();
  writing_ = false;
  if (!content_.OpenWrite(target_, announced_)) return LastErrorResult();
  writing_ = true;
  done = 0;
  return S_OK;
}

HRESULT IOFileWriter::ProcessPart(LONG length, const void* bytes) {
  if (!writing_) return S_OK;
  if (length < 0) return E_INVALIDARG;
  if (length > 0 && bytes == nullptr) return E_POINTER;
  if (cipher_.IsInitialised()) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    size_t left = static_cast<size_t>(length);
    while (left > 0) {
      const size_t piece = left < cipher_.blockSize ? left : cipher_.blockSize;
      size_t written = 0;
      if (!cipher_.CypherWrite(in, piece, cipher_.buffer, cipher_.bufferSize, written)) return E_INVALIDARG;
      if (written > 0 && !content_.Write(cipher_.buffer, written)) return LastErrorResult();
      in += piece;
      left -= piece;
    }
  } else if (length > 0 && !content_.Write(bytes, static_cast<uint64_t>(length))) {
    return LastErrorResult();
  }
  done += length;
  OnProgress(done, total);
  return S_OK;
}

HRESULT IOFileWriter::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  HRESULT closed = S_OK;
  if (writing_) {
    if (cipher_.IsInitialised()) {
      bool cipherFailed = false;
      if (!FinishCipherFile(cipher_, content_, cipherFailed)) {
        if (cipherFailed) {
          if (!FAILED(result)) message = GetText(394, AnsiStr("There was an error. Check your password."));
          closed = E_INVALIDARG;
        } else {
          closed = LastErrorResult();
        }
      }
    } else if (!content_.Close()) {
      closed = LastErrorResult();
    }
    writing_ = false;
  }
  const bool failed = FAILED(result) || FAILED(closed);
  if (failed) {
    if (message.GetLen() == 0)
      message = QivGuiBase::CleanStrPunct(QivGuiBase::GetErrorMessage(static_cast<DWORD>(FAILED(result) ? result : closed)));
    Fire(transaction, message, 16);
    content_.Close();
    const QivGuiBase::File target(target_);
    if (target.Exists()) {
      Fire(transaction, AnsiStr("removing response file after failure"));
      if (!target.Remove(true)) {
        Fire(transaction, target_);
        Fire(transaction, QivGuiBase::GetErrorMessage(GetLastError()), 16);
      }
    }
  } else {
    Fire(transaction, Count("%lld response-bytes have been written", static_cast<uint64_t>(QivGuiBase::File(target_).GetSize())));
  }
  OnProgressEnd(total);
  return FAILED(result) ? result : closed;
}

// ---- The wrappers -------------------------------------------------------------------------------

JustForwardObjectAddressAndLockToken::JustForwardObjectAddressAndLockToken(IHttpRequestProvider* inner,
                                                                           const AnsiStr& body)
    : inner_(inner) {
  inner_->Link();
  SetSource(body);
  SetContentType(AnsiStr("text/xml"));
}

JustForwardObjectAddressAndLockToken::~JustForwardObjectAddressAndLockToken() { inner_->Unlink(); }

JustForwardEnterLeave::JustForwardEnterLeave(IHttpResponseProcessor* inner) : inner_(inner) { inner_->Link(); }

JustForwardEnterLeave::~JustForwardEnterLeave() { inner_->Unlink(); }

HRESULT JustForwardEnterLeave::ResponseEnter(const MonTransaction* transaction, uint64_t announced, const AnsiStr& head) {
  const HRESULT own = IOTextWriter::ResponseEnter(transaction, announced, head);
  const HRESULT forwarded = inner_->ResponseEnter(transaction, announced, head);
  return FAILED(own) ? own : forwarded;
}

HRESULT JustForwardEnterLeave::ResponseLeave(const MonTransaction* transaction, HRESULT result, AnsiStr& message) {
  IOTextWriter::ResponseLeave(transaction, result, message);
  return inner_->ResponseLeave(transaction, result, message);
}

}  // namespace CX
