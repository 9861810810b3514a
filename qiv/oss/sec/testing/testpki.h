// Test helper of the security library's tests: the test PKI of tools/gen_test_certs.sh, made once
// per test process in a directory of its own, its files as texts, and a signer that signs with a
// key file as the key servers do.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/sec/cms/sign.h"

namespace QivSecTest {

// QIV_SEC_TEST_PKI names a PKI made before, taken as it stands (a benchmark's child processes).
inline const std::string& Pki() {
  static const std::string dir = []() -> std::string {
    if (const char* made = std::getenv("QIV_SEC_TEST_PKI")) return made;
    char pattern[] = "/tmp/qiv_sec_pki_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::string d = pattern;
    if (std::system((std::string(QIV_SOURCE_DIR "/tools/gen_test_certs.sh ") + d).c_str()) != 0) std::abort();
    static const std::string keep = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(keep, ignored);
    });
    return d;
  }();
  return dir;
}

inline std::string PkiPath(const std::string& name) { return Pki() + "/" + name; }

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary bytes too (the counted constructor stops at a NUL).
inline QivGuiBase::AnsiStr Ansi(const std::string& bytes) {
  return QivGuiBase::AnsiStr(QivGuiBase::AnsiSubStr(bytes.data(), static_cast<unsigned>(bytes.size())));
}

inline QivGuiBase::AnsiStr PkiText(const std::string& name) { return Ansi(FileText(PkiPath(name))); }

// The text of this thread's last error, for a failed assertion.
inline std::string LastErrorText() { return QivGuiBase::GetErrorMessage(GetLastError()).GetStr(); }

// Signs SHA-512 digests with PKCS #1 v1.5 and the key of a PEM file, as a key server would; or fails
// with a text of its own.
class KeyFileSigner : public QivOssSec::ISignHash {
 public:
  explicit KeyFileSigner(const std::string& keyFile) {
    FILE* file = std::fopen(keyFile.c_str(), "r");
    if (file != nullptr) {
      key_ = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
      std::fclose(file);
    }
  }
  ~KeyFileSigner() override { EVP_PKEY_free(key_); }

  bool SignHash(const QivGuiBase::BlobConst& hash, QivGuiBase::Blob& signature) override {
    ++calls;
    lastHashLength = hash.GetLen();
    if (!failWith.empty()) {
      QivGuiBase::SetErrorMessage(Ansi(failWith));
      return false;
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_, nullptr);
    size_t length = 0;
    bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
              EVP_PKEY_CTX_set_signature_md(context, EVP_sha512()) == 1 &&
              EVP_PKEY_sign(context, nullptr, &length, hash.GetData(), hash.GetLen()) == 1;
    BYTE* out = ok ? signature.Alloc(static_cast<unsigned>(length)) : nullptr;
    ok = out != nullptr && EVP_PKEY_sign(context, out, &length, hash.GetData(), hash.GetLen()) == 1;
    if (ok && corrupt) out[length / 2] ^= 1;
    EVP_PKEY_CTX_free(context);
    return ok;
  }

  std::string failWith;
  bool corrupt = false;
  int calls = 0;
  unsigned lastHashLength = 0;

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace QivSecTest
