// The layer's certificate stores from the command line:
//   qivcert add STORE CERT.pem                        a certificate without key
//   qivcert add-cng STORE CERT.pem KEY.pem NAME       with its key as a CNG key of the key storage provider
//   qivcert add-capi STORE CERT.pem KEY.pem CONTAINER [rsa|dss] [exchange|signature]
//                                                     with its key in a CryptoAPI container
//   qivcert list STORE                                one line per certificate: subject, issuer, key reference
// STORE is a current user's store ("MY", "CA", "ROOT", "SPC", ...), or "machine:NAME" for the local
// machine's. Keys are PEM or DER, PKCS#8 or traditional, unencrypted; they are never printed.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "plat/error.h"
#include "plat/ncrypt.h"
#include "plat/wincrypt.h"

namespace {

// Widens byte by byte without decoding UTF-8, so store, key and container names are expected to be
// ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A null pointer gives an empty string. Each UTF-16 unit from 0x80 up becomes '?', so a surrogate
// pair prints as two.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text != nullptr && *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Binary mode keeps DER bytes unchanged. A path that can't be opened yields an empty string rather
// than an error, which CertificateDer turns into an empty result.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

HCERTSTORE OpenStore(const std::string& name) {
  // The prefix is 8 characters long: "machine:MY" opens "MY" of the local machine, while plain
  // "MY" goes to the current user's store below.
  if (name.rfind("machine:", 0) == 0) {
    std::u16string wide = Wide(name.substr(8));
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, wide.c_str());
  }
  std::u16string wide = Wide(name);
  return CertOpenSystemStoreW(0, wide.c_str());
}

// Tries PEM first and falls back to DER, then encodes the parsed certificate again, so the caller
// gets DER for either input. An empty vector means neither form could be parsed.
std::vector<BYTE> CertificateDer(const std::string& path) {
  std::string text = ReadFile(path);
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) {
    // d2i_X509 advances the pointer it is given, hence a separate cursor.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(text.data());
    certificate = d2i_X509(nullptr, &cursor, static_cast<long>(text.size()));
  }
  std::vector<BYTE> der;
  if (certificate == nullptr) return der;
  // The first i2d_X509 call only measures. The second writes and moves its pointer to the end, so
  // it gets the copy in out.
  der.resize(static_cast<size_t>(i2d_X509(certificate, nullptr)));
  unsigned char* out = der.data();
  i2d_X509(certificate, &out);
  X509_free(certificate);
  return der;
}

// Returns 1, so callers can use the result directly as the exit status.
int Fail(const char* what, unsigned long code) {
  std::fprintf(stderr, "qivcert: %s (0x%08lX)\n", what, code);
  return 1;
}

// Adds the certificate and, for a nonzero kind, imports the key and records on the certificate
// where it lives: kind 1 is a CNG key, 2 a CryptoAPI container. The certificate goes in first, so
// it stays in the store even when the key step fails.
int Add(int argc, char** argv, int kind) {
  HCERTSTORE store = OpenStore(argv[2]);
  if (store == nullptr) return Fail("cannot open the store", GetLastError());
  std::vector<BYTE> der = CertificateDer(argv[3]);
  PCCERT_CONTEXT added = nullptr;
  // With USE_EXISTING a certificate already in the store is kept and returned in added, so a later
  // run can still attach a key to it.
  if (der.empty() || !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                       CERT_STORE_ADD_USE_EXISTING, &added)) {
    CertCloseStore(store, 0);
    return Fail("cannot add the certificate", GetLastError());
  }
  // Key failures set result instead of returning, so the context and the store are released at the
  // end on every path from here.
  int result = 0;
  if (kind != 0) {
    std::string key = ReadFile(argv[4]);
    std::u16string name = Wide(argv[5]);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = name.data();
    // info only points into name and provider, so both must outlive the property call below; that
    // is why provider is declared outside the branches.
    std::u16string provider;
    if (kind == 1) {
      NCRYPT_PROV_HANDLE ksp = 0;
      NCRYPT_KEY_HANDLE handle = 0;
      LONG status = NCryptOpenStorageProvider(&ksp, MS_KEY_STORAGE_PROVIDER, 0);
      if (status == 0) {
        status = NCryptImportKey(ksp, 0, NCRYPT_PKCS8_PRIVATE_KEY_BLOB, name.data(), &handle,
                                 reinterpret_cast<const BYTE*>(key.data()), static_cast<DWORD>(key.size()), 0);
      }
      if (handle != 0) NCryptFreeObject(handle);
      if (ksp != 0) NCryptFreeObject(ksp);
      if (status != 0) result = Fail("cannot import the key", static_cast<unsigned long>(status));
      // dwProvType and dwKeySpec stay 0 here, which marks the provider as a CNG key storage
      // provider.
      provider = MS_KEY_STORAGE_PROVIDER;
    } else {
      bool dss = argc > 6 && std::strcmp(argv[6], "dss") == 0;
      // Without an eighth argument the use follows the algorithm: "add-capi MY c.pem k.pem box
      // dss" has argc 7 and gets AT_SIGNATURE, the same with "rsa" gets AT_KEYEXCHANGE.
      bool signature = argc > 7 ? std::strcmp(argv[7], "signature") == 0 : dss;
      HRESULT imported = QivPlatImportCryptoApiKey(name.c_str(), reinterpret_cast<const BYTE*>(key.data()),
                                                   static_cast<DWORD>(key.size()));
      if (FAILED(imported)) result = Fail("cannot import the key", static_cast<unsigned long>(imported));
      provider = dss ? MS_ENH_DSS_DH_PROV_W : MS_ENHANCED_PROV_W;
      info.dwProvType = dss ? PROV_DSS_DH : PROV_RSA_FULL;
      info.dwKeySpec = signature ? AT_SIGNATURE : AT_KEYEXCHANGE;
    }
    info.pwszProvName = provider.data();
    if (result == 0 && !CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
      result = Fail("cannot note the key", GetLastError());
    }
  }
  CertFreeCertificateContext(added);
  CertCloseStore(store, 0);
  return result;
}

int List(const char* name) {
  HCERTSTORE store = OpenStore(name);
  if (store == nullptr) return Fail("cannot open the store", GetLastError());
  // Each enumeration call frees the context passed in, so the loop frees none itself; an early
  // exit would have to free at.
  for (PCCERT_CONTEXT at = CertEnumCertificatesInStore(store, nullptr); at != nullptr;
       at = CertEnumCertificatesInStore(store, at)) {
    char subject[256], issuer[256];
    CertGetNameStringA(at, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof(subject));
    CertGetNameStringA(at, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, issuer, sizeof(issuer));
    std::string key = "no key";
    DWORD size = 0;
    // The first call only asks for the size. It fails when the certificate has no key reference,
    // which leaves "no key" in place.
    if (CertGetCertificateContextProperty(at, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      std::vector<BYTE> buffer(size);
      // The structure's string pointers lead into this same buffer, so the names are copied out
      // while it is alive.
      auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
      if (CertGetCertificateContextProperty(at, CERT_KEY_PROV_INFO_PROP_ID, info, &size)) {
        key = "key " + Narrow(info->pwszContainerName) + " of " + Narrow(info->pwszProvName);
      }
    }
    std::printf("%s\t%s\t%s\n", subject, issuer, key.c_str());
  }
  CertCloseStore(store, 0);
  return 0;
}

}  // namespace

// argc counts the program name and the command, so "add STORE CERT" is 4. These checks are what
// let Add read argv[4] and argv[5] for a nonzero kind. Exit status is 0 for success, 1 for a
// failed operation and 2 for a wrong command line.
int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "add" && argc == 4) return Add(argc, argv, 0);
  if (command == "add-cng" && argc == 6) return Add(argc, argv, 1);
  if (command == "add-capi" && argc >= 6 && argc <= 8) return Add(argc, argv, 2);
  if (command == "list" && argc == 3) return List(argv[2]);
  std::fprintf(stderr,
               "usage: qivcert add STORE CERT | add-cng STORE CERT KEY NAME | add-capi STORE CERT KEY CONTAINER "
               "[rsa|dss] [exchange|signature] | list STORE\n");
  return 2;
}
