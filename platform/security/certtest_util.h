// Test helper of the certificate tests: the test certificates (made once per process by the script
// of the TLS tests) as files and DER bytes, and a context of one.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/wincrypt.h"
#include "platform/testing/privatehome.h"

namespace certtest {

// The static initialiser runs once, on first use, even with several threads calling. If the script
// fails the process aborts, since no certificate test could mean anything without its files.
inline const std::string& Dir() {
  static const std::string dir = [] {
    std::string d = plattest::PrivatePlaces().home + "/../testcerts";
    std::string command = std::string(QIV_SOURCE_DIR "/tools/gen_test_certs.sh ") + d;
    if (std::system(command.c_str()) != 0) std::abort();
    return d;
  }();
  return dir;
}

// Gives an empty vector both for a file that cannot be opened and for one without a readable PEM
// certificate.
inline std::vector<BYTE> DerOfFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  std::vector<BYTE> der;
  if (cert == nullptr) return der;
  int n = i2d_X509(cert, nullptr);
  der.resize(static_cast<size_t>(n));
  // i2d_X509 moves the pointer it is given past the output, so it gets a copy. The earlier call
  // with null only measured the length.
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  X509_free(cert);
  return der;
}

inline std::vector<BYTE> Der(const std::string& name) { return DerOfFile(Dir() + "/" + name); }

// The bytes may go out of scope because the context holds its own copy. The caller frees the
// context.
inline PCCERT_CONTEXT Context(const std::string& name) {
  std::vector<BYTE> der = Der(name);
  return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
}

// A missing file and an empty one both give an empty string.
inline std::string ReadAll(const std::string& path) {
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

}  // namespace certtest
