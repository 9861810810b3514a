// Certificate contexts, stores and chains over OpenSSL. A chain is built once, at
// CertGetCertificateChain: X509_verify_cert runs against a store of the trusted roots, with the
// layer's CA store and the caller's additional store as the untrusted intermediates; a verify callback
// notes every element's faults and lets the walk go on, so the chain lists all its elements with their
// statuses. The policy call turns the bits into the code of the chain's first fault in the order
// Windows reports them, and checks the server name the SSL policy is given.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/location.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/wincrypt.h"
#include "security/cert_internal.h"

namespace QivPlatCert {

// The new object starts with one reference, which belongs to the caller. Running out of memory
// gives null instead of an exception, and both AddRef and Release accept that null.
Properties* NewProperties() { return new (std::nothrow) Properties(); }
void AddRef(Properties* properties) {
  if (properties != nullptr) properties->references.fetch_add(1, std::memory_order_relaxed);
}
// fetch_sub gives the count before the subtraction, so 1 means this was the last holder. The
// acquire-release order makes the other holders' writes visible before the delete.
void Release(Properties* properties) {
  if (properties != nullptr && properties->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete properties;
}

}  // namespace QivPlatCert

using namespace QivPlatCert;

namespace {

// A store: its certificates, each held by one reference with its DER bytes and properties. A system
// store has its directory, into which added certificates are written. The mark tells a handle of this
// layer from any other pointer handed in.
constexpr unsigned kStoreMark = 0x51564353u;
// The entry owns one reference to the certificate and one to the properties; ReleaseEntries gives
// both back. The DER bytes are kept so that each new context can be made without encoding the
// certificate again.
struct Entry {
  X509* certificate;
  std::vector<BYTE> der;
  Properties* properties;
};
// The lock guards the entries. Entries are only appended until the store is closed, so an index
// handed out as a context's storeIndex keeps naming the same certificate. Code that removed single
// entries would break enumeration and the lookups by index that follow AddEntry.
struct Store {
  unsigned mark = kStoreMark;
  std::string directory;  // empty for a memory store
  bool readOnly = false;
  std::mutex lock;
  std::vector<Entry> entries;
};

// Gives null for a null handle and for one whose mark doesn't match, and callers turn that into
// ERROR_INVALID_PARAMETER. The mark is read through the pointer, so the handle must at least point
// to readable memory.
Store* StoreOf(HCERTSTORE handle) {
  Store* store = static_cast<Store*>(handle);
  return store != nullptr && store->mark == kStoreMark ? store : nullptr;
}

// A certificate file holds one or more PEM certificates or one DER certificate; a file larger than
// any certificate store entry could be is skipped unread.
constexpr long kMaxCertificateFile = 4L * 1024 * 1024;
constexpr const char* kKeyProvSuffix = ".keyprov";

// The length must be strictly greater than the suffix's: this keeps the subtraction in the
// comparison from wrapping, and a file named just ".keyprov" doesn't count as a sidecar.
bool IsSidecar(const std::string& name) {
  return name.size() > std::strlen(kKeyProvSuffix) &&
         name.compare(name.size() - std::strlen(kKeyProvSuffix), std::string::npos, kKeyProvSuffix) == 0;
}

// Calls add(certificate, path) for each certificate found. The certificate is only lent: it is
// freed right after the call, so an add that keeps it must take its own reference. A directory
// that can't be opened, such as one not yet created or an empty path, gives no calls and no error.
template <class Add>
void ForEachCertificateIn(const std::string& directory, Add add) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    // The test for a leading dot drops "." and ".." along with hidden files. Sidecars lie in the
    // same directory as their certificates and must not be parsed as such.
    if (entry->d_name[0] == '.' || IsSidecar(entry->d_name)) continue;
    names.push_back(entry->d_name);
  }
  closedir(dir);
  // Store order is the files' name order, so that an enumeration gives the same order every time.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = directory + "/" + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCertificateFile) continue;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) continue;
    bool any = false;
    // Each call reads the next PEM block, so a bundle of three certificates gives three calls with
    // the same path. The loop ends at the end of the file or at the first block that can't be
    // read.
    while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
      add(cert, path);
      X509_free(cert);
      any = true;
    }
    // DER is tried only when no PEM certificate was found. The PEM attempt has consumed the file
    // by then, hence the rewind.
    if (!any) {
      std::rewind(file);
      if (X509* cert = d2i_X509_fp(file, nullptr)) {
        add(cert, path);
        X509_free(cert);
      }
    }
    std::fclose(file);
  }
  ERR_clear_error();  // the reads end in "no start line"; nobody should see that later
}

// found tells a missing file from an empty one. The limit is a stopping point and not an exact
// cut: with a limit of 16384 and 4096-byte reads, a fifth block is still appended, so up to 20480
// bytes can come back.
std::string ReadSmallFile(const std::string& path, size_t limit, bool* found) {
  *found = false;
  std::string text;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  *found = true;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0 && text.size() <= limit) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// Writes a file whole (a temporary beside it, renamed over it).
bool WriteWhole(const std::string& path, const void* data, size_t size, mode_t mode) {
  // The temporary lies in the same directory because rename replaces a file in one step only
  // within one file system. A reader therefore sees the old content or the new one, never half of
  // it, and every failure after the open removes the temporary.
  std::string temporary = path + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const char* at = static_cast<const char*>(data);
  size_t left = size;
  while (left > 0) {
    ssize_t written = write(fd, at, left);
    if (written <= 0) {
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    at += written;
    left -= static_cast<size_t>(written);
  }
  // close is checked as well, since a write error may be reported only there; renaming before that
  // could put an incomplete file in place.
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Creates each prefix in turn: "/a/b" makes "/a" at position 2 and "/a/b" at the end. Starting at
// 1 skips the leading slash, which would otherwise give an empty first part. Parts that exist
// already are no error.
bool MakeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// The first i2d_X509 call only measures. The second writes and moves the pointer it is given,
// which is why it gets a separate cursor. An encoding failure gives an empty vector, which
// MakeContext refuses.
std::vector<BYTE> DerOf(X509* certificate) {
  std::vector<BYTE> der;
  int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return der;
  der.resize(static_cast<size_t>(length));
  unsigned char* cursor = der.data();
  i2d_X509(certificate, &cursor);
  return der;
}

// An empty result means there is no home directory. OpenSystemStore reports that as
// ERROR_PATH_NOT_FOUND, while for the ROOT and CA lookups it just means no extra certificates.
std::string LayerStore(const std::string& name) {
  const std::string& home = QivPlat::HomeDirectory();
  return home.empty() ? std::string() : home + "/certificates/" + name;
}

// Takes no lock, so it may be called only before the properties are shared, as OpenSystemStore
// does. A missing or malformed sidecar leaves hasKeyProv false and the certificate still loads.
void LoadKeyProv(Properties* properties) {
  bool found = false;
  std::string text = ReadSmallFile(properties->file + kKeyProvSuffix, kMaxSidecar, &found);
  KeyProvInfo info;
  if (found && ParseKeyProv(text, &info)) {
    properties->hasKeyProv = true;
    properties->keyProv = info;
  }
}

// Brings the sidecar in line with memory: it is written when there is key information and deleted
// when there is none. A sidecar that was absent anyway counts as success, and so do properties
// without a file. The caller holds the properties' lock or is still their only user.
bool SaveKeyProv(Properties* properties) {
  if (properties->file.empty()) return true;
  std::string sidecar = properties->file + kKeyProvSuffix;
  if (!properties->hasKeyProv) return unlink(sidecar.c_str()) == 0 || errno == ENOENT;
  std::string text = FormatKeyProv(properties->keyProv);
  return WriteWhole(sidecar, text.data(), text.size(), 0644);
}

// Builds a new store at each call, so changes to the root files or the environment variable take
// effect with the next chain. The caller frees it. Loading errors are not reported: roots that
// couldn't be read are simply absent, and chains that need them end with a fault.
X509_STORE* TrustedRoots() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  const char* named = std::getenv("QIVPLAT_CERT_ROOTS");
  std::string roots = named != nullptr && named[0] != 0 ? named : "/etc/ssl/certs";
  // The system's directory is hashed for lookups; a named one may be a plain directory of files.
  if (named == nullptr || named[0] == 0) {
    X509_STORE_load_locations(store, nullptr, roots.c_str());
  } else {
    ForEachCertificateIn(roots, [&](X509* cert, const std::string&) { X509_STORE_add_cert(store, cert); });
  }
  // These are added whichever source was used above. It is the directory that OpenSystemStore uses
  // for the current user's "ROOT", so a certificate added to that store is a trusted root from the
  // next call on.
  ForEachCertificateIn(LayerStore("ROOT"), [&](X509* cert, const std::string&) { X509_STORE_add_cert(store, cert); });
  ERR_clear_error();
  return store;
}

// The result owns a reference to each certificate, so it stays valid after the additional store's
// lock is released; the caller frees it with sk_X509_pop_free. Being in this list lends no trust,
// it only offers certificates for building the path.
STACK_OF(X509) * Intermediates(Store* additional) {
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  if (untrusted == nullptr) return nullptr;
  auto add = [&](X509* cert) {
    // The reference is taken before the push because the stack doesn't take one itself.
    // sk_X509_push returns 0 on failure, and then the reference is given back.
    if (X509_up_ref(cert) == 1 && sk_X509_push(untrusted, cert) == 0) X509_free(cert);
  };
  // The certificates the caller hands in come first: a server's own intermediates are the chain it means.
  if (additional != nullptr) {
    std::lock_guard<std::mutex> hold(additional->lock);
    for (const Entry& entry : additional->entries) add(entry.certificate);
  }
  ForEachCertificateIn(LayerStore("CA"), [&](X509* cert, const std::string&) { add(cert); });
  return untrusted;
}

// Maps an OpenSSL verify error to one trust bit. Several errors share a bit, for example expired
// and not yet valid, so the exact cause can't be recovered from the status afterwards.
DWORD TrustBitsOf(int error) {
  switch (error) {
    case X509_V_OK:
      return CERT_TRUST_NO_ERROR;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_EXPLICIT_DISTRUST;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    // An error without a case of its own must still leave a bit set, or the element would look
    // faultless. PolicyErrorOf turns this one into CERT_E_INVALID_POLICY.
    default:
      return CERT_TRUST_INVALID_EXTENSION;
  }
}

// A FILETIME counts 100-nanosecond ticks from 1601, and k1970 is the Unix epoch on that scale.
// 116444736010000000 ticks, which is k1970 plus ten million, gives 1. Times before 1970 become 0,
// which avoids the wrap of the unsigned subtraction.
time_t SecondsOf(const FILETIME& time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr uint64_t k1970 = 116444736000000000ull;
  return ticks < k1970 ? 0 : static_cast<time_t>((ticks - k1970) / 10000000ull);
}

// The reverse of SecondsOf. timegm reads the fields as UTC, so the machine's time zone has no part
// in it. A null or unreadable time, or one before 1970, gives a FILETIME of zero.
FILETIME FileTimeOf(const ASN1_TIME* time) {
  FILETIME result{};
  struct tm parts{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return result;
  int64_t seconds = timegm(&parts);
  constexpr uint64_t k1970 = 116444736000000000ull;
  uint64_t ticks = seconds < 0 ? 0 : k1970 + static_cast<uint64_t>(seconds) * 10000000ull;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

// The policy's answer for the chain's faults, the first that Windows would name.
DWORD PolicyErrorOf(DWORD bits) {
  struct Rule {
    DWORD bit;
    HRESULT error;
  };
  // The order of the rows is the precedence. A chain that is both expired and ends in an untrusted
  // root gives CERT_E_UNTRUSTEDROOT, because that row comes before the one for time.
  static constexpr Rule kRules[] = {
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, TRUST_E_EXPLICIT_DISTRUST},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
      {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
      {CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
      {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, CERT_E_CRITICAL},
      {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, CERT_E_INVALID_POLICY},
      {CERT_TRUST_INVALID_NAME_CONSTRAINTS, CERT_E_INVALID_POLICY},
      {CERT_TRUST_INVALID_EXTENSION, CERT_E_INVALID_POLICY},
      {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
      {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
  };
  for (const Rule& rule : kRules) {
    if ((bits & rule.bit) != 0) return static_cast<DWORD>(rule.error);
  }
  // An unknown revocation state is looked at last, so any definite fault hides it. The offline bit
  // has no effect alone: it only chooses between the two codes once the unknown bit is set.
  if ((bits & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) != 0) {
    return static_cast<DWORD>((bits & CERT_TRUST_IS_OFFLINE_REVOCATION) != 0 ? CRYPT_E_REVOCATION_OFFLINE
                                                                           : CRYPT_E_NO_REVOCATION_CHECK);
  }
  return 0;
}

// A new context of a decoded certificate (one more reference to it), sharing the given properties.
PCCERT_CONTEXT MakeContext(X509* certificate, const std::vector<BYTE>& der, Properties* properties, HCERTSTORE store,
                           size_t index) {
  CertBody* body = new (std::nothrow) CertBody{};
  BYTE* copy = der.empty() ? nullptr : new (std::nothrow) BYTE[der.size()];
  // X509_up_ref stands last in the condition, so when an allocation failed no reference was taken
  // and none has to be given back. Empty DER leaves copy null and ends here too.
  if (body == nullptr || copy == nullptr || X509_up_ref(certificate) != 1) {
    delete body;
    delete[] copy;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, der.data(), der.size());
  body->context.dwCertEncodingType = X509_ASN_ENCODING;
  body->context.pbCertEncoded = copy;
  body->context.cbCertEncoded = static_cast<DWORD>(der.size());
  body->context.pCertInfo = &body->info;
  body->context.hCertStore = store;
  body->certificate = certificate;
  body->references.store(1);
  body->storeIndex = index;
  // Without given properties the context gets its own set. Otherwise it shares them, so a property
  // set through one context is seen through every other context of the same entry.
  if (properties == nullptr) {
    properties = NewProperties();
  } else {
    AddRef(properties);
  }
  body->properties = properties;
  // The name blobs point into the copy of the DER bytes: the certificate's own encodings of them.
  CERT_INFO& info = body->info;
  info.dwVersion = static_cast<DWORD>(X509_get_version(certificate));
  const unsigned char* base = copy;
  auto blobOf = [&](const X509_NAME* name, CERT_NAME_BLOB* blob) {
    const unsigned char* encoded = nullptr;
    size_t length = 0;
    // When the encoding can't be had or isn't found in the copy, the blob stays null with length
    // 0, as the value-initialized body left it.
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &encoded, &length) != 1) return;
    // Find the same bytes inside the certificate's encoding, so that the blob lives as the context does.
    for (size_t at = 0; at + length <= der.size(); ++at) {
      // The first match is taken. For a self-signed certificate issuer and subject usually have
      // equal encodings, so both blobs may point to the same place; the bytes are the same either
      // way.
      if (std::memcmp(base + at, encoded, length) == 0) {
        blob->pbData = copy + at;
        blob->cbData = static_cast<DWORD>(length);
        return;
      }
    }
  };
  blobOf(X509_get_issuer_name(certificate), &info.Issuer);
  blobOf(X509_get_subject_name(certificate), &info.Subject);
  info.NotBefore = FileTimeOf(X509_get0_notBefore(certificate));
  info.NotAfter = FileTimeOf(X509_get0_notAfter(certificate));
  ERR_clear_error();
  return &body->context;
}

// Takes no lock. Its caller deletes the store right afterwards, so no other thread may be using
// the handle by then.
void ReleaseEntries(Store* store) {
  for (Entry& entry : store->entries) {
    X509_free(entry.certificate);
    Release(entry.properties);
  }
  store->entries.clear();
}

Store* OpenSystemStore(const std::u16string& name, DWORD location, DWORD flags) {
  if (name.empty() || name.size() > 64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string upper;
  for (char16_t c : name) {
    // The name becomes part of a path, so only ASCII letters, digits, '_' and '-' pass. A name
    // such as "../x" fails at its first character, since neither '.' nor '/' is in the set.
    if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-')) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // Upper case makes "my" and "MY" open the same directory on a file system that tells case
    // apart.
    upper += static_cast<char>(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c);
  }
  // A local-machine store lies one level deeper, for example "LocalMachine/MY" beside "MY".
  // Location 0 is treated like the current user.
  std::string directory = LayerStore(location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? "LocalMachine/" + upper : upper);
  if (directory.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  Store* store = new (std::nothrow) Store();
  if (store == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  store->directory = directory;
  store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
  // A directory that doesn't exist gives an empty store and not an error; AddEntry creates it with
  // the first certificate. The store is a snapshot: files that appear later are not seen through
  // this handle.
  ForEachCertificateIn(directory, [&](X509* cert, const std::string& path) {
    Properties* properties = NewProperties();
    // ForEachCertificateIn frees its certificate after the callback, so the entry needs its own
    // reference. If that fails, this certificate is left out and the rest of the store still
    // loads.
    if (properties == nullptr || X509_up_ref(cert) != 1) {
      Release(properties);
      return;
    }
    properties->file = path;
    LoadKeyProv(properties);
    store->entries.push_back(Entry{cert, DerOf(cert), properties});
  });
  return store;
}

// The name is the SHA-1 of the DER in lower-case hex: 20 bytes give 40 digits, and with ".cer" 44
// characters. A byte 0xAB becomes "ab". The same certificate always gets the same name, so writing
// it again replaces its file instead of adding another.
std::string ThumbprintName(const std::vector<BYTE>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (unsigned i = 0; i < length; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name + ".cer";
}

// Adds a certificate (one reference taken) with a copy of the given properties; writes it into a
// system store's directory. The index of the entry, or SIZE_MAX when it could not be kept.
size_t AddEntry(Store* store, X509* certificate, const std::vector<BYTE>& der, Properties* from, DWORD disposition) {
  std::lock_guard<std::mutex> hold(store->lock);
  for (size_t i = 0; i < store->entries.size(); ++i) {
    if (X509_cmp(store->entries[i].certificate, certificate) != 0) continue;
    // The existing entry is returned as it is, and the properties in from are not merged into it.
    // CERT_STORE_ADD_ALWAYS matches neither test, so the loop runs on and a second entry for the
    // same certificate is added.
    if (disposition == CERT_STORE_ADD_USE_EXISTING) return i;
    if (disposition == CERT_STORE_ADD_NEW) {
      SetLastError(static_cast<DWORD>(0x80092005L));  // CRYPT_E_EXISTS
      return SIZE_MAX;
    }
  }
  // The entry gets its own properties and doesn't share those of the source context, because the
  // file path set below belongs to this store's copy alone.
  Properties* properties = NewProperties();
  if (properties == nullptr || X509_up_ref(certificate) != 1) {
    Release(properties);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return SIZE_MAX;
  }
  if (from != nullptr) {
    // The lock order is the store first, then properties. Code that took a store's lock while
    // holding a properties lock could deadlock against this.
    std::lock_guard<std::mutex> holdFrom(from->lock);
    properties->hasKeyProv = from->hasKeyProv;
    properties->keyProv = from->keyProv;
    properties->others = from->others;
  }
  if (!store->directory.empty()) {
    // The read-only test comes after the search for duplicates, so CERT_STORE_ADD_USE_EXISTING
    // still succeeds on a read-only store when the certificate is already there.
    if (store->readOnly) {
      X509_free(certificate);
      Release(properties);
      SetLastError(ERROR_ACCESS_DENIED);
      return SIZE_MAX;
    }
    properties->file = store->directory + "/" + ThumbprintName(der);
    // The steps depend on each other: the directory must exist before the file, and the entry is
    // appended only once both files are written, so a failure leaves the list in memory unchanged.
    // Without key information SaveKeyProv also deletes a sidecar left from an earlier certificate
    // of the same name.
    if (!MakeDirectories(store->directory) || !WriteWhole(properties->file, der.data(), der.size(), 0644) ||
        !SaveKeyProv(properties)) {
      X509_free(certificate);
      Release(properties);
      SetLastError(ERROR_WRITE_FAULT);
      return SIZE_MAX;
    }
  }
  store->entries.push_back(Entry{certificate, der, properties});
  return store->entries.size() - 1;
}

// The extended key usage of the certificate's extension: false when there is none.
bool ExtensionUsage(X509* certificate, std::vector<std::string>* oids) {
  int critical = 0;
  EXTENDED_KEY_USAGE* usage =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr));
  ERR_clear_error();
  if (usage == nullptr) return false;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usage); ++i) {
    char text[128];
    // The last argument, 1, asks for the dotted number instead of OpenSSL's name, so that
    // UsageFits can compare the text with identifiers such as "1.3.6.1.5.5.7.3.1".
    if (OBJ_obj2txt(text, sizeof(text), sk_ASN1_OBJECT_value(usage, i), 1) > 0) oids->push_back(text);
  }
  EXTENDED_KEY_USAGE_free(usage);
  return true;
}

// True when nothing was requested or the leaf has no usage extension. Otherwise the wanted usages
// are looked up in the extension, and a null identifier counts as not found.
bool UsageFits(X509* leaf, const CERT_CHAIN_PARA* parameters) {
  if (parameters == nullptr || parameters->RequestedUsage.Usage.cUsageIdentifier == 0 ||
      parameters->RequestedUsage.Usage.rgpszUsageIdentifier == nullptr) {
    return true;
  }
  std::vector<std::string> oids;
  if (!ExtensionUsage(leaf, &oids)) return true;  // no extension: any purpose
  const CERT_ENHKEY_USAGE& wanted = parameters->RequestedUsage.Usage;
  bool any = false, all = true;
  for (DWORD i = 0; i < wanted.cUsageIdentifier; ++i) {
    const char* oid = wanted.rgpszUsageIdentifier[i];
    bool found = oid != nullptr && std::find(oids.begin(), oids.end(), std::string(oid)) != oids.end();
    any = any || found;
    all = all && found;
  }
  // With only server authentication in the extension and both server and client authentication
  // wanted, any is true and all is false: an OR request fits and any other match type doesn't.
  return parameters->RequestedUsage.dwType == USAGE_MATCH_TYPE_OR ? any : all;
}

// The faults of each element while OpenSSL walks the chain: noted, and the walk goes on.
struct ElementFaults {
  // The index is the depth in the chain, 0 for the leaf. The vector grows only as far as the
  // deepest fault, so it may be shorter than the chain, and readers must check the size.
  std::vector<DWORD> bits;
};
// The slot under which a verify context carries its ElementFaults. It is allocated once for the
// process, through the once_flag, because OpenSSL's ex-data indexes are global and are not meant
// to be taken anew for each call.
int g_faultsIndex = -1;
std::once_flag g_faultsOnce;

// Returning 1 tells OpenSSL to go on despite the fault, so one walk gathers the faults of all
// elements. Bits are OR-ed because one depth can be reported several times. A first fault at depth
// 2 resizes the vector to 3, with zeros for depths 0 and 1.
int NoteFault(int ok, X509_STORE_CTX* context) {
  if (ok == 1) return 1;
  auto* faults = static_cast<ElementFaults*>(X509_STORE_CTX_get_ex_data(context, g_faultsIndex));
  int depth = X509_STORE_CTX_get_error_depth(context);
  if (faults != nullptr && depth >= 0 && depth < 64) {
    if (faults->bits.size() <= static_cast<size_t>(depth)) faults->bits.resize(static_cast<size_t>(depth) + 1, 0);
    faults->bits[static_cast<size_t>(depth)] |= TrustBitsOf(X509_STORE_CTX_get_error(context));
  }
  return 1;
}

// context must stay the first member, because CertFreeCertificateChain casts the public pointer
// back to the body. The public structures point into this object: rgpChain at simplePointer, and
// that at simple. The body must therefore not be moved or copied once it is filled.
struct ChainBody {
  CERT_CHAIN_CONTEXT context;
  CERT_SIMPLE_CHAIN simple;
  PCERT_SIMPLE_CHAIN simplePointer;
  CERT_CHAIN_ELEMENT* elements;
  PCERT_CHAIN_ELEMENT* elementPointers;
  DWORD count;
};

// Asks whether the certificate could be its own issuer, by its names and related extensions.
// X509_check_issued verifies no signature.
bool SelfIssued(X509* certificate) { return X509_check_issued(certificate, certificate) == X509_V_OK; }

}  // namespace

X509_STORE* QivPlatCert::NewTrustedRootStore() { return TrustedRoots(); }

extern "C" {

PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD size) {
  if ((encodingType & X509_ASN_ENCODING) == 0 || encoded == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  const unsigned char* cursor = encoded;
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  ERR_clear_error();
  if (certificate == nullptr) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  std::vector<BYTE> der(encoded, encoded + size);
  // SIZE_MAX marks a context that belongs to no store; the enumeration functions check for it
  // before they add 1.
  PCCERT_CONTEXT context = MakeContext(certificate, der, nullptr, nullptr, SIZE_MAX);
  // MakeContext took its own reference, so the one from decoding is given back whether it
  // succeeded or not.
  X509_free(certificate);
  if (context != nullptr) const_cast<CERT_CONTEXT*>(context)->dwCertEncodingType = encodingType;
  return context;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context == nullptr) return TRUE;
  CertBody* body = BodyOf(context);
  // Only the holder that brings the count from 1 to 0 goes on to free. The certificate and the
  // properties may live on through a store entry or other contexts, but the DER copy belongs to
  // this body, and the name blobs in its info point into it.
  if (body->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return TRUE;
  X509_free(body->certificate);
  Release(body->properties);
  delete[] body->context.pbCertEncoded;
  delete body;
  return TRUE;
}

PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT context) {
  if (context != nullptr) BodyOf(context)->references.fetch_add(1, std::memory_order_relaxed);
  return context;
}

HCERTSTORE WINAPI CertOpenStore(LPCSTR provider, DWORD encodingType, ULONG_PTR cryptProvider, DWORD flags,
                                 const void* parameter) {
  (void)encodingType;
  (void)cryptProvider;
  // The provider is compared as a pointer value: these constants are small numbers cast to a
  // string type, so the argument must not be read as text.
  if (provider == CERT_STORE_PROV_SYSTEM_W) {
    const char16_t* name = static_cast<const char16_t*>(parameter);
    DWORD location = flags & CERT_SYSTEM_STORE_LOCATION_MASK;
    if (name == nullptr || (location != 0 && location != CERT_SYSTEM_STORE_CURRENT_USER &&
                            location != CERT_SYSTEM_STORE_LOCAL_MACHINE)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return OpenSystemStore(name, location, flags);
  }
  if (provider != CERT_STORE_PROV_MEMORY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Store* store = new (std::nothrow) Store();
  if (store == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return store;
}

HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY provider, LPCWSTR name) {
  (void)provider;
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenSystemStore(name, CERT_SYSTEM_STORE_CURRENT_USER, 0);
}

BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE handle, DWORD encodingType, const BYTE* encoded, DWORD size,
                                             DWORD disposition, PCCERT_CONTEXT* context) {
  if (context != nullptr) *context = nullptr;
  Store* store = StoreOf(handle);
  if (store == nullptr || (disposition != CERT_STORE_ADD_USE_EXISTING && disposition != CERT_STORE_ADD_ALWAYS &&
                           disposition != CERT_STORE_ADD_NEW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The bytes are judged and copied as a context would hold them.
  PCCERT_CONTEXT made = CertCreateCertificateContext(encodingType, encoded, size);
  if (made == nullptr) return FALSE;
  CertBody* body = BodyOf(made);
  std::vector<BYTE> der(encoded, encoded + size);
  size_t index = AddEntry(store, body->certificate, der, nullptr, disposition);
  // The temporary context served to check and decode the bytes. AddEntry holds its own reference
  // by now, so it can go even when the add failed.
  CertFreeCertificateContext(made);
  if (index == SIZE_MAX) return FALSE;
  if (context != nullptr) {
    // AddEntry has released the lock again, so it is taken anew to read the entry. The index still
    // fits, since entries are only ever appended while the store is open.
    std::lock_guard<std::mutex> hold(store->lock);
    const Entry& entry = store->entries[index];
    *context = MakeContext(entry.certificate, entry.der, entry.properties, handle, index);
    if (*context == nullptr) return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE handle, PCCERT_CONTEXT context, DWORD disposition,
                                             PCCERT_CONTEXT* added) {
  if (added != nullptr) *added = nullptr;
  Store* store = StoreOf(handle);
  if (store == nullptr || context == nullptr ||
      (disposition != CERT_STORE_ADD_USE_EXISTING && disposition != CERT_STORE_ADD_ALWAYS &&
       disposition != CERT_STORE_ADD_NEW && disposition != CERT_STORE_ADD_REPLACE_EXISTING)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CertBody* body = BodyOf(context);
  std::vector<BYTE> der(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded);
  // The source's properties are handed over to be copied, so the new entry starts with the same
  // key information. Later changes on the source context don't reach the store's copy.
  size_t index = AddEntry(store, body->certificate, der, body->properties,
                          disposition == CERT_STORE_ADD_REPLACE_EXISTING ? CERT_STORE_ADD_ALWAYS : disposition);
  if (index == SIZE_MAX) return FALSE;
  if (added != nullptr) {
    std::lock_guard<std::mutex> hold(store->lock);
    const Entry& entry = store->entries[index];
    *added = MakeContext(entry.certificate, entry.der, entry.properties, handle, index);
    if (*added == nullptr) return FALSE;
  }
  return TRUE;
}

PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE handle, PCCERT_CONTEXT previous) {
  Store* store = StoreOf(handle);
  size_t index = 0;
  if (previous != nullptr) {
    // The position must be read before previous is freed on the next line. Adding 1 to SIZE_MAX
    // would wrap to 0 and start the enumeration over, so it is kept and falls into the not-found
    // case below.
    index = BodyOf(previous)->storeIndex == SIZE_MAX ? SIZE_MAX : BodyOf(previous)->storeIndex + 1;
    // The previous context is consumed even when the call then fails, so a caller's loop passes
    // each result back in and has nothing to free at the end. A context still needed must be
    // duplicated first.
    CertFreeCertificateContext(previous);
  }
  if (store == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(store->lock);
  if (index >= store->entries.size()) {
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
  }
  const Entry& entry = store->entries[index];
  return MakeContext(entry.certificate, entry.der, entry.properties, handle, index);
}

// Walks the store from the entry after previous, which it frees, and returns the next certificate
// whose subject equals the child's issuer name. The name alone decides the match. The caller can
// continue with the result as previous to find another certificate of the same name, such as a
// renewed one.
PCCERT_CONTEXT WINAPI CertGetIssuerCertificateFromStore(HCERTSTORE handle, PCCERT_CONTEXT subject,
                                                        PCCERT_CONTEXT previous, DWORD* flags) {
  Store* store = StoreOf(handle);
  size_t index = 0;
  if (previous != nullptr) {
    index = BodyOf(previous)->storeIndex == SIZE_MAX ? SIZE_MAX : BodyOf(previous)->storeIndex + 1;
    CertFreeCertificateContext(previous);
  }
  if (store == nullptr || subject == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  X509* child = BodyOf(subject)->certificate;
  std::lock_guard<std::mutex> hold(store->lock);
  for (; index < store->entries.size(); ++index) {
    const Entry& entry = store->entries[index];
    if (X509_NAME_cmp(X509_get_subject_name(entry.certificate), X509_get_issuer_name(child)) != 0) continue;
    if (flags != nullptr) {
      // On entry the flags say which checks are wanted, and on return those that failed. With both
      // asked for and an expired issuer whose key verifies the child, only
      // CERT_STORE_TIME_VALIDITY_FLAG is left. A failed check doesn't skip the certificate; the
      // caller has to look at the flags.
      DWORD left = *flags;
      if ((left & CERT_STORE_SIGNATURE_FLAG) != 0) {
        EVP_PKEY* key = X509_get0_pubkey(entry.certificate);
        if (key != nullptr && X509_verify(child, key) == 1) left &= ~CERT_STORE_SIGNATURE_FLAG;
      }
      // X509_cmp_current_time is positive for a time in the future, negative for a past one and 0
      // on error. Comparing strictly on both sides makes an unreadable date count as a failed
      // check.
      if ((left & CERT_STORE_TIME_VALIDITY_FLAG) != 0 && X509_cmp_current_time(X509_get0_notAfter(entry.certificate)) > 0 &&
          X509_cmp_current_time(X509_get0_notBefore(entry.certificate)) < 0) {
        left &= ~CERT_STORE_TIME_VALIDITY_FLAG;
      }
      *flags = left;
    }
    ERR_clear_error();
    return MakeContext(entry.certificate, entry.der, entry.properties, handle, index);
  }
  SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  return nullptr;
}

BOOL WINAPI CertCloseStore(HCERTSTORE handle, DWORD flags) {
  (void)flags;
  if (handle == nullptr) return TRUE;
  Store* store = StoreOf(handle);
  if (store == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Contexts already handed out stay usable after this, as each holds its own DER copy and its own
  // references to the certificate and properties.
  ReleaseEntries(store);
  store->mark = 0;
  delete store;
  return TRUE;
}

// Follows the usual two-call pattern: null data gives the needed size and TRUE, a buffer that is
// too small gives the size with ERROR_MORE_DATA, and a large enough one is filled and size set to
// the bytes used. The properties' lock is held throughout, so a value can't change between
// measuring and copying within one call.
BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD id, void* data, DWORD* size) {
  if (context == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Properties* properties = BodyOf(context)->properties;
  std::lock_guard<std::mutex> hold(properties->lock);
  std::vector<BYTE> value;
  if (id == CERT_KEY_PROV_INFO_PROP_ID) {
    if (!properties->hasKeyProv) {
      SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
      return FALSE;
    }
    // The structure, then its two texts, each with its terminating zero.
    const KeyProvInfo& narrow = properties->keyProv;
    struct {
      std::u16string container, provider;
      DWORD type, flags, keySpec;
    } info{QivPlat::Utf8ToUtf16(narrow.container), QivPlat::Utf8ToUtf16(narrow.provider), narrow.type, narrow.flags,
           narrow.keySpec};
    // Counted in UTF-16 units with a terminating zero each: container "k1" and provider "p" take
    // (2 + 1 + 1 + 1) * 2 = 10 bytes after the structure.
    size_t texts = (info.container.size() + 1 + info.provider.size() + 1) * sizeof(char16_t);
    value.resize(sizeof(CRYPT_KEY_PROV_INFO) + texts);
    if (data != nullptr && *size >= value.size()) {
      // The two text pointers refer into the caller's own buffer, so nothing has to be freed apart
      // from it, but a byte copy of the buffer would still point into the old one.
      auto* out = static_cast<CRYPT_KEY_PROV_INFO*>(data);
      std::memset(out, 0, value.size());
      auto* text = reinterpret_cast<char16_t*>(static_cast<BYTE*>(data) + sizeof(CRYPT_KEY_PROV_INFO));
      std::memcpy(text, info.container.c_str(), (info.container.size() + 1) * sizeof(char16_t));
      out->pwszContainerName = text;
      text += info.container.size() + 1;
      std::memcpy(text, info.provider.c_str(), (info.provider.size() + 1) * sizeof(char16_t));
      out->pwszProvName = text;
      out->dwProvType = info.type;
      out->dwFlags = info.flags;
      out->dwKeySpec = info.keySpec;
      *size = static_cast<DWORD>(value.size());
      return TRUE;
    }
  } else {
    auto found = properties->others.find(id);
    if (found == properties->others.end()) {
      SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
      return FALSE;
    }
    value = found->second;
    if (data != nullptr && *size >= value.size()) {
      if (!value.empty()) std::memcpy(data, value.data(), value.size());
      *size = static_cast<DWORD>(value.size());
      return TRUE;
    }
  }
  // Reached only when nothing was copied, either because data is null or because the buffer is too
  // small; asked tells the two apart.
  bool asked = data == nullptr;
  *size = static_cast<DWORD>(value.size());
  if (asked) return TRUE;
  SetLastError(ERROR_MORE_DATA);
  return FALSE;
}

BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD id, DWORD flags, const void* data) {
  (void)flags;
  if (context == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Properties* properties = BodyOf(context)->properties;
  std::lock_guard<std::mutex> hold(properties->lock);
  if (id == CERT_KEY_PROV_INFO_PROP_ID) {
    if (data == nullptr) {
      // Only the flag is cleared. SaveKeyProv below then deletes the sidecar, so the removal also
      // holds for stores opened later.
      properties->hasKeyProv = false;
    } else {
      const auto* in = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
      if (in->pwszContainerName == nullptr || in->pwszContainerName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      properties->hasKeyProv = true;
      properties->keyProv.container = QivPlat::Utf16ToUtf8(in->pwszContainerName);
      properties->keyProv.provider = QivPlat::Utf16ToUtf8(in->pwszProvName);
      properties->keyProv.type = in->dwProvType;
      properties->keyProv.flags = in->dwFlags;
      properties->keyProv.keySpec = in->dwKeySpec;
    }
    // Runs under the properties' lock, so two setters can't write the same sidecar at once and the
    // file matches the value in memory.
    if (!SaveKeyProv(properties)) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    return TRUE;
  }
  if (data == nullptr) {
    properties->others.erase(id);
    return TRUE;
  }
  // Every property but the key information is taken as a CRYPT_DATA_BLOB and kept as plain bytes.
  // These live in memory only: they are shared by the contexts of this entry but are not written
  // to the store's directory.
  const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(data);
  properties->others[id] = std::vector<BYTE>(blob->pbData, blob->pbData + blob->cbData);
  return TRUE;
}

LONG WINAPI CertVerifyTimeValidity(LPFILETIME time, PCERT_INFO info) {
  if (info == nullptr) return 0;
  FILETIME now;
  if (time != nullptr) {
    now = *time;
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  // Both ends of the validity period count as valid: a time equal to NotBefore or NotAfter gives
  // 0. Earlier gives -1 and later gives 1.
  if (CompareFileTime(&now, &info->NotBefore) < 0) return -1;
  if (CompareFileTime(&now, &info->NotAfter) > 0) return 1;
  return 0;
}

BOOL WINAPI CertGetIntendedKeyUsage(DWORD encodingType, PCERT_INFO info, BYTE* usage, DWORD size) {
  (void)encodingType;
  // Cleared first, so that FALSE with a last error of 0 tells the caller that there are no usage
  // bits and not that the call went wrong.
  SetLastError(0);
  if (info == nullptr) return FALSE;
  // The info is the one of a context: its body holds the certificate.
  const CertBody* body = reinterpret_cast<const CertBody*>(reinterpret_cast<const BYTE*>(info) - offsetof(CertBody, info));
  ASN1_BIT_STRING* bits =
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(body->certificate, NID_key_usage, nullptr, nullptr));
  ERR_clear_error();
  if (bits == nullptr) return FALSE;
  // Bytes beyond the extension's are set to 0: a one-byte extension read into a two-byte buffer
  // gives its byte and then 0.
  for (DWORD i = 0; usage != nullptr && i < size; ++i) {
    usage[i] = i < static_cast<DWORD>(ASN1_STRING_length(bits)) ? ASN1_STRING_get0_data(bits)[i] : 0;
  }
  ASN1_BIT_STRING_free(bits);
  return TRUE;
}

BOOL WINAPI CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, CERT_ENHKEY_USAGE* usage, DWORD* size) {
  if (context == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::string> oids;
  // any stays true as long as neither source limits the usages. It keeps "no limit" apart from "a
  // limit that allows nothing", which both end with an empty list.
  bool any = true;
  if ((flags & CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG) == 0 && ExtensionUsage(BodyOf(context)->certificate, &oids)) {
    any = false;
  }
  if ((flags & CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG) == 0) {
    // The property holds the DER of an extended-key-usage sequence; where both exist, Windows gives
    // the usages that both allow.
    Properties* properties = BodyOf(context)->properties;
    std::lock_guard<std::mutex> hold(properties->lock);
    auto found = properties->others.find(CERT_ENHKEY_USAGE_PROP_ID);
    if (found != properties->others.end()) {
      const unsigned char* cursor = found->second.data();
      EXTENDED_KEY_USAGE* parsed = d2i_EXTENDED_KEY_USAGE(nullptr, &cursor, static_cast<long>(found->second.size()));
      ERR_clear_error();
      if (parsed == nullptr) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return FALSE;
      }
      std::vector<std::string> fromProperty;
      for (int i = 0; i < sk_ASN1_OBJECT_num(parsed); ++i) {
        char text[128];
        if (OBJ_obj2txt(text, sizeof(text), sk_ASN1_OBJECT_value(parsed, i), 1) > 0) fromProperty.push_back(text);
      }
      EXTENDED_KEY_USAGE_free(parsed);
      // If the extension gave no list, the property's list stands alone. Otherwise only usages in
      // both remain: server and client authentication in the extension with client authentication
      // and code signing in the property leave client authentication.
      if (any) {
        oids = fromProperty;
      } else {
        std::vector<std::string> both;
        for (const std::string& oid : oids) {
          if (std::find(fromProperty.begin(), fromProperty.end(), oid) != fromProperty.end()) both.push_back(oid);
        }
        oids = both;
      }
      any = false;
    }
  }
  // One block holds the structure, then the array of pointers, then the texts with their zeros.
  // Two identifiers of 17 characters need 16 + 2 * 8 + 2 * 18 = 68 bytes on a 64-bit system.
  size_t needed = sizeof(CERT_ENHKEY_USAGE) + oids.size() * sizeof(LPSTR);
  for (const std::string& oid : oids) needed += oid.size() + 1;
  if (usage == nullptr) {
    *size = static_cast<DWORD>(needed);
    return TRUE;
  }
  if (*size < needed) {
    *size = static_cast<DWORD>(needed);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  BYTE* base = reinterpret_cast<BYTE*>(usage);
  auto** pointers = reinterpret_cast<LPSTR*>(base + sizeof(CERT_ENHKEY_USAGE));
  char* text = reinterpret_cast<char*>(base + sizeof(CERT_ENHKEY_USAGE) + oids.size() * sizeof(LPSTR));
  usage->cUsageIdentifier = static_cast<DWORD>(oids.size());
  usage->rgpszUsageIdentifier = oids.empty() ? nullptr : pointers;
  for (size_t i = 0; i < oids.size(); ++i) {
    std::memcpy(text, oids[i].c_str(), oids[i].size() + 1);
    pointers[i] = text;
    text += oids[i].size() + 1;
  }
  *size = static_cast<DWORD>(needed);
  // With zero usages the last error carries the meaning: CRYPT_E_NOT_FOUND says the certificate is
  // good for any usage, 0 says it is good for none.
  SetLastError(any ? static_cast<DWORD>(CRYPT_E_NOT_FOUND) : 0);
  return TRUE;
}

BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, LPFILETIME time,
                                    HCERTSTORE additionalStore, PCERT_CHAIN_PARA parameters, DWORD flags,
                                    LPVOID reserved, PCCERT_CHAIN_CONTEXT* chain) {
  (void)engine;
  if (chain != nullptr) *chain = nullptr;
  Store* additional = StoreOf(additionalStore);
  // A non-null additional store that isn't one of this layer's is refused here, because further
  // down a null Store means that the caller gave none.
  if (context == nullptr || chain == nullptr || (additionalStore != nullptr && additional == nullptr) ||
      reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::call_once(g_faultsOnce, [] { g_faultsIndex = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  const CertBody* body = BodyOf(context);
  FILETIME at;
  if (time != nullptr) {
    at = *time;
  } else {
    GetSystemTimeAsFileTime(&at);
  }
  X509_STORE* roots = TrustedRoots();
  STACK_OF(X509)* untrusted = Intermediates(additional);
  X509_STORE_CTX* verify = X509_STORE_CTX_new();
  ChainBody* result = new (std::nothrow) ChainBody{};
  ElementFaults faults;
  STACK_OF(X509)* built = nullptr;
  // All the pieces are allocated first and judged together. The cleanup at the end accepts null
  // for each, so there is a single way out for success and failure.
  bool ok = roots != nullptr && untrusted != nullptr && verify != nullptr && result != nullptr &&
            X509_STORE_CTX_init(verify, roots, body->certificate, untrusted) == 1;
  if (ok) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(verify);
    // The chain is judged at the caller's time, or at the present when none was given, so a past
    // signature can be checked against the certificates of its day.
    X509_VERIFY_PARAM_set_time(param, SecondsOf(at));
    // The verify context keeps only the address of faults, which is why faults lives in this
    // function until verify is freed.
    X509_STORE_CTX_set_ex_data(verify, g_faultsIndex, &faults);
    X509_STORE_CTX_set_verify_cb(verify, NoteFault);
    // The return value is not used, because NoteFault lets every fault pass. What counts is what
    // the callback stored and the chain that was built.
    X509_verify_cert(verify);
    built = X509_STORE_CTX_get1_chain(verify);
    // If OpenSSL built no chain, the result still has one element, the certificate itself. It then
    // goes through the same steps below and gets the partial-chain bit if it isn't self-signed and
    // carries no such fault yet.
    if (built == nullptr) {
      built = sk_X509_new_null();
      if (built != nullptr && X509_up_ref(body->certificate) == 1 && sk_X509_push(built, body->certificate) == 0) {
        X509_free(body->certificate);
      }
    }
    ok = built != nullptr && sk_X509_num(built) > 0;
  }
  if (ok) {
    DWORD count = static_cast<DWORD>(sk_X509_num(built));
    // The braces zero the array, so if a later step fails, the elements not reached hold null
    // contexts, which CertFreeCertificateContext accepts.
    result->elements = new (std::nothrow) CERT_CHAIN_ELEMENT[count]{};
    result->elementPointers = new (std::nothrow) PCERT_CHAIN_ELEMENT[count]{};
    ok = result->elements != nullptr && result->elementPointers != nullptr;
    DWORD chainErrors = 0, chainInfo = 0;
    // Revocation: every element but a self-signed root for the chain flags, the leaf alone for
    // END_CERT; the time-out of each URL, accumulated over the chain when asked.
    DWORD perUrl = 15000;
    // The caller may have passed a shorter form of the structure. cbSize must reach past the
    // timeout field before the field may be read; otherwise the default stays.
    if (parameters != nullptr && parameters->cbSize >= offsetof(CERT_CHAIN_PARA, dwUrlRetrievalTimeout) + sizeof(DWORD) &&
        parameters->dwUrlRetrievalTimeout != 0) {
      perUrl = parameters->dwUrlRetrievalTimeout;
    }
    // With the accumulative flag the chain shares one allowance: of 15000, a first certificate
    // that uses 9000 leaves 6000 for the rest. Without it the total is practically unlimited and
    // only the limit for each URL holds.
    int64_t budget = (flags & CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT) != 0 ? perUrl : INT64_MAX;
    const bool checkChain = (flags & (CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) != 0;
    const bool checkLeaf = checkChain || (flags & CERT_CHAIN_REVOCATION_CHECK_END_CERT) != 0;
    for (DWORD i = 0; ok && i < count; ++i) {
      X509* certificate = sk_X509_value(built, static_cast<int>(i));
      // The chain runs from the leaf upwards, so the issuer is the next element; the last element
      // has none.
      X509* issuer = i + 1 < count ? sk_X509_value(built, static_cast<int>(i + 1)) : nullptr;
      CERT_CHAIN_ELEMENT& element = result->elements[i];
      element.cbSize = sizeof(element);
      // Only the leaf shares the properties of the caller's context, so its key information can be
      // read through the chain. The others get fresh, empty ones.
      element.pCertContext = MakeContext(certificate, DerOf(certificate), i == 0 ? body->properties : nullptr, nullptr, SIZE_MAX);
      ok = element.pCertContext != nullptr;
      element.TrustStatus.dwErrorStatus = i < faults.bits.size() ? faults.bits[i] : 0;
      const bool selfIssued = SelfIssued(certificate);
      if (selfIssued) {
        element.TrustStatus.dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED | CERT_TRUST_HAS_NAME_MATCH_ISSUER;
      } else if (issuer != nullptr) {
        element.TrustStatus.dwInfoStatus |= CERT_TRUST_HAS_NAME_MATCH_ISSUER;
      }
      if (i == 0 && !UsageFits(certificate, parameters)) element.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
      // A chain that ends in a certificate issued by another is incomplete. The bit is added here
      // unless the walk already recorded an untrusted root or a partial chain for that element.
      if (i + 1 == count && !selfIssued &&
          (element.TrustStatus.dwErrorStatus & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) == 0) {
        element.TrustStatus.dwErrorStatus |= CERT_TRUST_IS_PARTIAL_CHAIN;
      }
      // For leaf, intermediate and root, a chain flag checks elements 0 and 1 while END_CERT
      // checks element 0 alone. A wanted element without an issuer in the chain gets the unknown
      // status, as there is nothing to check it against.
      const bool wanted = i == 0 ? checkLeaf : checkChain && !selfIssued;
      if (wanted) {
        element.TrustStatus.dwErrorStatus |=
            issuer == nullptr ? CERT_TRUST_REVOCATION_STATUS_UNKNOWN
                              : CheckRevocation(certificate, issuer, roots, perUrl, &budget);
      }
      result->elementPointers[i] = &element;
      // The chain's status is the union of its elements' bits, and PolicyErrorOf works on this
      // union. One bad element is therefore enough to fail the policy.
      chainErrors |= element.TrustStatus.dwErrorStatus;
      chainInfo |= element.TrustStatus.dwInfoStatus;
    }
    result->count = count;
    result->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    result->simple.TrustStatus.dwErrorStatus = chainErrors;
    result->simple.TrustStatus.dwInfoStatus = chainInfo;
    result->simple.cElement = count;
    result->simple.rgpElement = result->elementPointers;
    result->simplePointer = &result->simple;
    result->context.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    result->context.TrustStatus = result->simple.TrustStatus;
    result->context.cChain = 1;
    result->context.rgpChain = &result->simplePointer;
  }
  ERR_clear_error();
  // built, untrusted and roots can go now, since every element's context took its own reference to
  // its certificate.
  sk_X509_pop_free(built, X509_free);
  X509_STORE_CTX_free(verify);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(roots);
  if (!ok) {
    // Also frees a partly filled result, through the same function the caller uses for a finished
    // chain.
    if (result != nullptr) CertFreeCertificateChain(&result->context);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *chain = &result->context;
  return TRUE;
}

void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) {
  if (chain == nullptr) return;
  ChainBody* body = reinterpret_cast<ChainBody*>(const_cast<CERT_CHAIN_CONTEXT*>(chain));
  // When allocating the elements failed, count may already be set while the array is null, so the
  // pointer has to be tested before the loop.
  if (body->elements != nullptr) {
    for (DWORD i = 0; i < body->count; ++i) CertFreeCertificateContext(body->elements[i].pCertContext);
  }
  delete[] body->elements;
  delete[] body->elementPointers;
  delete body;
}

// TRUE means only that the policy was evaluated. Whether the chain passed is in status->dwError,
// where 0 is a pass, so a caller must look at both.
BOOL WINAPI CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                             PCERT_CHAIN_POLICY_PARA parameters, PCERT_CHAIN_POLICY_STATUS status) {
  if (chain == nullptr || status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (policy != CERT_CHAIN_POLICY_SSL && policy != CERT_CHAIN_POLICY_BASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  status->dwError = PolicyErrorOf(chain->TrustStatus.dwErrorStatus);
  // The SSL policy with a server name: the leaf must be issued to that name (DNS name or IP address).
  if (status->dwError == 0 && policy == CERT_CHAIN_POLICY_SSL && parameters != nullptr &&
      parameters->pvExtraPolicyPara != nullptr && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    const auto* extra = static_cast<const SSL_EXTRA_CERT_CHAIN_POLICY_PARA*>(parameters->pvExtraPolicyPara);
    // The name is checked only for a server's certificate with a non-empty name, and only when the
    // chain had no fault, so a name mismatch never replaces an earlier error.
    if (extra->pwszServerName != nullptr && extra->pwszServerName[0] != 0 && extra->dwAuthType == AUTHTYPE_SERVER) {
      std::string name = QivPlat::Utf16ToUtf8(extra->pwszServerName);
      X509* leaf = BodyOf(chain->rgpChain[0]->rgpElement[0]->pCertContext)->certificate;
      int matched = X509_check_ip_asc(leaf, name.c_str(), 0);
      // X509_check_ip_asc returns -2 when the text isn't an IP address, and only then is it tried
      // as a DNS name. An address that simply doesn't match gives 0 and isn't compared with the
      // host names.
      if (matched == -2) matched = X509_check_host(leaf, name.data(), name.size(), 0, nullptr);
      ERR_clear_error();
      if (matched != 1) status->dwError = static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    }
  }
  // -1 says that no chain or element is to blame, which goes with a dwError of 0.
  status->lChainIndex = status->dwError == 0 ? -1 : 0;
  status->lElementIndex = status->dwError == 0 ? -1 : 0;
  return TRUE;
}

}  // extern "C"
