// The shared OpenSSL pieces of the library: see openssl_internal.h.
#include "qiv/oss/sec/asn1/openssl_internal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/oss/sec/asn1/choices.h"

namespace QivOssSec {

AnsiStr OpenSslReason(const char* what) {
  std::vector<std::string> reasons;
  const char* data = nullptr;
  int flags = 0;
  for (unsigned long code; (code = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0;) {
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    std::string reason = text;
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0 && *data != '\0') reason += std::string(" (") + data + ")";
    reasons.push_back(reason);
  }
  std::string out = what;
  if (reasons.empty()) return QivGuiBase::FmtArgs("%s failed", what);
  // The queue's first entry is where the failure began: it stands last.
  for (auto at = reasons.rbegin(); at != reasons.rend(); ++at) out += ": " + *at;
  return AnsiStr(out.c_str(), static_cast<unsigned>(out.size()));
}

bool Fail(const AnsiStr& reason) {
  QivGuiBase::SetErrorMessage(reason);
  return false;
}

bool FailOpenSsl(const char* what) { return Fail(OpenSslReason(what)); }

void SecretBytes::Clear() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  bytes_.clear();
}

void SecretBytes::Resize(size_t n) {
  if (n > bytes_.capacity()) {
    std::vector<unsigned char> larger;
    larger.reserve(n);
    larger.assign(bytes_.begin(), bytes_.end());
    Clear();
    bytes_.swap(larger);
  }
  if (n < bytes_.size()) OPENSSL_cleanse(bytes_.data() + n, bytes_.size() - n);
  bytes_.resize(n);
}

bool DecodeText(const AnsiStr& text, int32_t encoding, const char* what, bool& pem, SecretBytes& bytes) {
  pem = false;
  bytes.Clear();
  if (encoding != ASN1::EncodingAny)
    return Fail(QivGuiBase::FmtArgs("%s: unknown encoding %d", what, static_cast<int>(encoding)));
  const char* begin = text.GetStr();
  const unsigned length = text.GetLen();
  if (length == 0) return Fail(QivGuiBase::FmtArgs("%s: the text is empty", what));
  if (static_cast<unsigned char>(begin[0]) == 0x30) {
    bytes.Resize(length);
    std::memcpy(bytes.Data(), begin, length);
    return true;
  }
  if (std::string_view(begin, length).find("-----BEGIN") != std::string_view::npos) {
    pem = true;
    bytes.Resize(length);
    std::memcpy(bytes.Data(), begin, length);
    return true;
  }
  // Base64 of DER: blanks and line ends between the groups are dropped first. The text may be a
  // key's: it is decoded in buffers that are cleansed, never in a string.
  SecretBytes compact;
  compact.Resize(length);
  size_t kept = 0;
  for (unsigned i = 0; i < length; ++i) {
    const char c = begin[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    compact.Data()[kept++] = static_cast<unsigned char>(c);
  }
  int decoded = -1;
  if (kept != 0 && kept % 4 == 0 && kept <= static_cast<size_t>(INT_MAX)) {
    bytes.Resize(kept / 4 * 3);
    decoded = EVP_DecodeBlock(bytes.Data(), compact.Data(), static_cast<int>(kept));
    // EVP_DecodeBlock counts the padding's zero bytes too.
    if (decoded > 0 && compact.Data()[kept - 1] == '=') --decoded;
    if (decoded > 0 && compact.Data()[kept - 2] == '=') --decoded;
  }
  if (decoded <= 0 || bytes.Data()[0] != 0x30) {
    bytes.Clear();
    return Fail(QivGuiBase::FmtArgs("%s: the text is neither PEM nor DER nor Base64 of DER", what));
  }
  bytes.Resize(static_cast<size_t>(decoded));
  return true;
}

namespace {

struct FileBioState {
  QivGuiBase::DiskFile* file = nullptr;
  DWORD error = 0;
  bool end = false;
};

struct CallbackBioState {
  ReadCallback* read = nullptr;
  WriteCallback* write = nullptr;
  bool end = false;
};

constexpr size_t kLargestCall = 1u << 30;

int FileRead(BIO* bio, char* buffer, size_t n, size_t* read) {
  auto* state = static_cast<FileBioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *read = 0;
  if (n == 0) return 0;
  unsigned got = 0;
  if (!state->file->Read(buffer, static_cast<unsigned>(n < kLargestCall ? n : kLargestCall), got)) {
    state->error = GetLastError();
    ERR_raise_data(ERR_LIB_BIO, ERR_R_SYS_LIB, "reading the file failed");
    return 0;
  }
  if (got == 0) {
    state->end = true;
    return 0;
  }
  *read = got;
  return 1;
}

int FileWrite(BIO* bio, const char* data, size_t n, size_t* written) {
  auto* state = static_cast<FileBioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *written = 0;
  while (*written < n) {
    const size_t piece = n - *written < kLargestCall ? n - *written : kLargestCall;
    if (!state->file->Write(data + *written, static_cast<unsigned>(piece))) {
      state->error = GetLastError();
      ERR_raise_data(ERR_LIB_BIO, ERR_R_SYS_LIB, "writing the file failed");
      return 0;
    }
    *written += piece;
  }
  return 1;
}

long FileControl(BIO* bio, int command, long, void*) {
  auto* state = static_cast<FileBioState*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return state != nullptr && state->end ? 1 : 0;
    default: return 0;
  }
}

int CallbackRead(BIO* bio, char* buffer, size_t n, size_t* read) {
  auto* state = static_cast<CallbackBioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *read = 0;
  if (n == 0 || state->read == nullptr) return 0;
  size_t got = 0;
  if (!(*state->read)(buffer, n, got)) {
    ERR_raise_data(ERR_LIB_BIO, ERR_R_INTERNAL_ERROR, "reading the content failed");
    return 0;
  }
  if (got == 0) {
    state->end = true;
    return 0;
  }
  *read = got;
  return 1;
}

int CallbackWrite(BIO* bio, const char* data, size_t n, size_t* written) {
  auto* state = static_cast<CallbackBioState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  *written = 0;
  if (state->write == nullptr || !(*state->write)(data, n)) {
    ERR_raise_data(ERR_LIB_BIO, ERR_R_INTERNAL_ERROR, "writing the content failed");
    return 0;
  }
  *written = n;
  return 1;
}

long CallbackControl(BIO* bio, int command, long, void*) {
  auto* state = static_cast<CallbackBioState*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return state != nullptr && state->end ? 1 : 0;
    default: return 0;
  }
}

int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int DestroyFile(BIO* bio) {
  delete static_cast<FileBioState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

int DestroyCallback(BIO* bio) {
  delete static_cast<CallbackBioState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

struct Method {
  BIO_METHOD* method = nullptr;
  int type = 0;
};

Method MakeMethod(const char* name, bool file) {
  const int type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK;
  BIO_METHOD* method = BIO_meth_new(type, name);
  if (method == nullptr) return Method();
  BIO_meth_set_create(method, Create);
  if (file) {
    BIO_meth_set_read_ex(method, FileRead);
    BIO_meth_set_write_ex(method, FileWrite);
    BIO_meth_set_ctrl(method, FileControl);
    BIO_meth_set_destroy(method, DestroyFile);
  } else {
    BIO_meth_set_read_ex(method, CallbackRead);
    BIO_meth_set_write_ex(method, CallbackWrite);
    BIO_meth_set_ctrl(method, CallbackControl);
    BIO_meth_set_destroy(method, DestroyCallback);
  }
  return Method{method, type};
}

const Method& FileMethod() {
  static const Method method = MakeMethod("qiv file", true);
  return method;
}

const BIO_METHOD* CallbackMethod() {
  static const Method method = MakeMethod("qiv callback", false);
  return method.method;
}

BIO* NewFileBio(QivGuiBase::DiskFile& file) {
  if (FileMethod().method == nullptr) return nullptr;
  BIO* bio = BIO_new(FileMethod().method);
  if (bio == nullptr) return nullptr;
  auto* state = new FileBioState;
  state->file = &file;
  BIO_set_data(bio, state);
  return bio;
}

BIO* NewCallbackBio(ReadCallback* read, WriteCallback* write) {
  if (CallbackMethod() == nullptr) return nullptr;
  BIO* bio = BIO_new(CallbackMethod());
  if (bio == nullptr) return nullptr;
  auto* state = new CallbackBioState;
  state->read = read;
  state->write = write;
  BIO_set_data(bio, state);
  return bio;
}

}  // namespace

BIO* NewFileReadBio(QivGuiBase::DiskFile& file) { return NewFileBio(file); }
BIO* NewFileWriteBio(QivGuiBase::DiskFile& file) { return NewFileBio(file); }

DWORD FileBioError(BIO* bio) {
  if (bio == nullptr || BIO_method_type(bio) != FileMethod().type) return 0;
  const auto* state = static_cast<const FileBioState*>(BIO_get_data(bio));
  return state != nullptr ? state->error : 0;
}

BIO* NewCallbackReadBio(ReadCallback* callback) { return NewCallbackBio(callback, nullptr); }
BIO* NewCallbackWriteBio(WriteCallback* callback) { return NewCallbackBio(nullptr, callback); }

void FreeBioChainUpTo(BIO* bio, BIO* stop) {
  while (bio != nullptr && bio != stop) {
    BIO* next = BIO_pop(bio);
    BIO_free(bio);
    bio = next;
  }
}

}  // namespace QivOssSec
