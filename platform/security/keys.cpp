// Private keys over OpenSSL's EVP interface. CNG keys and CryptoAPI containers are PKCS#8 files (DER,
// unencrypted, 0600) in directories of the layer's home that only the user may enter (0700). A handle
// is a small object whose mark tells it from any other number handed in.
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/dsa.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/location.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/ncrypt.h"
#include "plat/wincrypt.h"
#include "security/cert_internal.h"

namespace {

// Carries the NCrypt, CryptoAPI and BCrypt calls on OpenSSL key and digest objects. An import
// parses a key and writes its file; opening a key or container reads that file into an EVP_PKEY
// held by the handle's object, and signing, decrypting and exporting work from there. Handles come
// back in as numbers or pointers and pass through Handle, which compares the mark. CryptoAPI
// numbers are little-endian, so that side reverses what OpenSSL gives or takes, while the NCrypt
// side keeps big-endian order. A CapiHash borrows its CapiProvider, so the provider has to stay
// open for as long as its hashes sign.
constexpr unsigned kProviderMark = 0x4E435056u, kKeyMark = 0x4E434B59u, kCapiMark = 0x43415049u,
                   kCapiKeyMark = 0x43414B59u, kHashMark = 0x43414853u, kAlgMark = 0x42414C47u,
                   kBHashMark = 0x42485348u;

// Every key's file is at most this long.
constexpr long kMaxKeyFile = 64 * 1024;

struct NProvider {
  unsigned mark = kProviderMark;
};
// Owns one reference to key, given up in NCryptFreeObject. The path is kept for NCryptDeleteKey,
// which has to find the file again.
struct NKey {
  unsigned mark = kKeyMark;
  EVP_PKEY* key = nullptr;
  std::string path;
};
// Owns the container's key. The key is read once, when the context is acquired, so later changes
// to the file do not reach an open context.
struct CapiProvider {
  unsigned mark = kCapiMark;
  EVP_PKEY* key = nullptr;  // null for a verify-only context
  DWORD type = 0;
};
// Holds its own reference to the provider's key, so it stays usable after CryptReleaseContext.
// keyKind is the key spec the caller asked for and picks the algorithm written into an exported
// RSA blob.
struct CapiKey {
  unsigned mark = kCapiKeyMark;
  EVP_PKEY* key = nullptr;
  DWORD keyKind = 0;
};
// Data gathers in context until finished is set; from then on value is the digest and no more data
// is taken. The provider pointer is borrowed, and CryptSignHashW reads the signing key through it.
struct CapiHash {
  unsigned mark = kHashMark;
  CapiProvider* provider = nullptr;
  ALG_ID algorithm = 0;
  EVP_MD_CTX* context = nullptr;
  std::vector<BYTE> value;
  bool finished = false;
};
// md points to a digest description that OpenSSL owns, so closing the algorithm has nothing more
// to free.
struct BAlgorithm {
  unsigned mark = kAlgMark;
  const EVP_MD* md = nullptr;
};
// The context is set up with the digest at creation, so a hash does not need its BAlgorithm
// afterwards.
struct BHash {
  unsigned mark = kBHashMark;
  EVP_MD_CTX* context = nullptr;
};

// Gives null for zero and for an object with another mark. The mark is the first member of each
// handle struct, so it is found at the same place even when the object is of another type. The
// mark is read through the value, which must therefore point to a live object.
template <class T>
T* Handle(ULONG_PTR value, unsigned mark) {
  T* object = reinterpret_cast<T*>(value);
  return object != nullptr && object->mark == mark ? object : nullptr;
}
// The same check for the BCrypt handles, which are pointers and not numbers.
template <class T>
T* Handle(void* value, unsigned mark) {
  T* object = static_cast<T*>(value);
  return object != nullptr && object->mark == mark ? object : nullptr;
}

SECURITY_STATUS_NCRYPT Status(HRESULT code) { return static_cast<SECURITY_STATUS_NCRYPT>(code); }

// Lets a BOOL function record its error and return in one statement. The code is stored as it
// comes: an HRESULT stays an HRESULT, and ERROR_MORE_DATA stays the plain Win32 code.
BOOL Fail(HRESULT code) {
  SetLastError(static_cast<DWORD>(code));
  return FALSE;
}

// A key's name is its file's: no separators, no leading dot, a bounded length.
bool ValidName(const std::u16string& name) {
  // The characters allowed below are all ASCII, so 128 units are also 128 bytes in the file name.
  // Refusing a leading dot rules out "." and ".." as well as hidden files; dots further in are
  // harmless without a separator.
  if (name.empty() || name.size() > 128 || name[0] == u'.') return false;
  for (char16_t c : name) {
    bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
              c == u'_' || c == u'.' || c == u'{' || c == u'}' || c == u' ';
    if (!ok) return false;
  }
  return true;
}

// The kind is a subdirectory, "cng" or "capi", so a CNG key and a container of the same name do
// not meet. Without a home the result is empty, which KeyPath hands on.
std::string KeyDirectory(const char* kind) {
  const std::string& home = QivPlat::HomeDirectory();
  return home.empty() ? std::string() : home + "/keys/" + kind;
}

// mkdir makes one level at a time, so the parent comes first: for home/keys/cng the loop visits
// home/keys and then home/keys/cng. The home itself must already exist.
bool MakePrivateDirectory(const std::string& path) {
  std::string keys = path.substr(0, path.rfind('/'));
  for (const std::string& dir : {keys, path}) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    // An existing directory keeps its old mode, and mkdir's mode is cut by the umask; this sets
    // 0700 in both cases.
    chmod(dir.c_str(), 0700);
  }
  return true;
}

// An empty result stands for a refused name or a missing home, and callers must test it before
// touching a file. As an example, "{AB-1}" of kind "cng" becomes keys/cng/{AB-1}.p8 under the
// home.
std::string KeyPath(const char* kind, const std::u16string& name) {
  std::string dir = KeyDirectory(kind);
  if (dir.empty() || !ValidName(name)) return std::string();
  return dir + "/" + QivPlat::Utf16ToUtf8(name) + ".p8";
}

// The caller owns the returned key. Null covers a missing file, one that is too long and one that
// does not parse, with no way to tell them apart.
EVP_PKEY* ReadKey(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  struct stat st;
  EVP_PKEY* key = nullptr;
  // The length is taken from the open descriptor, so it belongs to the file that is read next and
  // not to one put in its place meanwhile.
  if (fstat(fileno(file), &st) == 0 && st.st_size <= kMaxKeyFile) {
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO_fp(file, nullptr);
    // The EVP_PKEY does not depend on info, which is therefore freed whether or not the conversion
    // worked.
    if (info != nullptr) key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
  }
  std::fclose(file);
  // A failed parse leaves entries in the thread's OpenSSL error queue, where unrelated code that
  // looks at the queue later would take them for its own.
  ERR_clear_error();
  return key;
}

// The key as a PKCS#8 file, created 0600; false when it exists (unless replacing) or cannot be written.
HRESULT WriteKey(const std::string& path, EVP_PKEY* key, bool replace) {
  if (!MakePrivateDirectory(path.substr(0, path.rfind('/')))) return E_ACCESSDENIED;
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself. A failed conversion to PKCS#8 is folded
  // into the same negative length.
  int length = info != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(info, &der) : -1;
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) {
    ERR_clear_error();
    return NTE_BAD_KEY;
  }
  std::string temporary = path + ".new";
  // With O_EXCL the file is always one created here with mode 0600. When a ".new" file is already
  // there, perhaps because another writer is at work, the call ends with E_ACCESSDENIED and leaves
  // that file alone.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  HRESULT result = S_OK;
  if (fd < 0) {
    result = E_ACCESSDENIED;
  } else {
    // A short write counts as a failure; it is not continued.
    bool written = write(fd, der, static_cast<size_t>(length)) == length;
    // close stands first in the condition so that it runs even when the write failed; the other
    // way round, short-circuiting would leak the descriptor.
    written = close(fd) == 0 && written;
    if (!written) {
      result = E_FAIL;
    } else if (!replace && access(path.c_str(), F_OK) == 0) {
      // This is asked before the rename because rename replaces an existing target without
      // complaint.
      result = NTE_EXISTS;
    } else if (rename(temporary.c_str(), path.c_str()) != 0) {
      result = E_FAIL;
    }
    // A ".new" file left behind would make the next O_EXCL open for this key fail.
    if (result != S_OK) unlink(temporary.c_str());
  }
  // The buffer holds the unencrypted private key, so it is wiped before it is freed.
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  return result;
}

// Tries the bytes as DER first and as PEM second. The caller owns the result; null means that
// neither form was understood.
EVP_PKEY* ParsePrivateKey(const BYTE* data, DWORD size) {
  // The bound is the same as for key files, and it also makes the casts to long and int below
  // exact.
  if (data == nullptr || size == 0 || size > static_cast<DWORD>(kMaxKeyFile)) return nullptr;
  // The d2i call may move the pointer it is given, so it gets a copy, and the PEM attempt starts
  // again from data.
  const unsigned char* cursor = data;
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(size));
  if (key == nullptr) {
    BIO* text = BIO_new_mem_buf(data, static_cast<int>(size));
    if (text != nullptr) key = PEM_read_bio_PrivateKey(text, nullptr, nullptr, nullptr);
    BIO_free(text);
  }
  ERR_clear_error();
  return key;
}

// Big-endian bytes of a number. Width 0 gives the shortest form, so 65537 becomes 01 00 01; any
// other width pads with zeros in front, so with width 4 it becomes 00 01 00 01.
std::vector<BYTE> Bytes(const BIGNUM* number, size_t width) {
  std::vector<BYTE> out(width == 0 ? static_cast<size_t>(BN_num_bytes(number)) : width);
  if (!out.empty()) BN_bn2binpad(number, out.data(), static_cast<int>(out.size()));
  return out;
}

// Gives a fresh BIGNUM that the caller must free, or null when the key has no such parameter.
// BN_free accepts null, so callers can free all their numbers on every path.
BIGNUM* Param(EVP_PKEY* key, const char* name) {
  BIGNUM* number = nullptr;
  EVP_PKEY_get_bn_param(key, name, &number);
  return number;
}

void Append(std::vector<BYTE>& out, const void* data, size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// Takes big-endian bytes and appends them little-endian, so 01 02 03 is added as 03 02 01. The
// number comes by value because it is reversed in place.
void AppendReversed(std::vector<BYTE>& out, std::vector<BYTE> number) {
  std::reverse(number.begin(), number.end());
  out.insert(out.end(), number.begin(), number.end());
}

// Names are compared exactly, case included. A null name and an unknown one give the same null, so
// a caller that treats them differently has to test the name itself.
const EVP_MD* DigestOfName(const char16_t* name) {
  if (name == nullptr) return nullptr;
  std::u16string text = name;
  if (text == BCRYPT_SHA1_ALGORITHM) return EVP_sha1();
  if (text == BCRYPT_SHA256_ALGORITHM) return EVP_sha256();
  if (text == BCRYPT_SHA384_ALGORITHM) return EVP_sha384();
  if (text == BCRYPT_SHA512_ALGORITHM) return EVP_sha512();
  if (text == u"MD5") return EVP_md5();
  return nullptr;
}

// CryptCreateHash refuses algorithms that give null here, so a CapiHash always holds one with a
// digest, and later lookups on its algorithm need no check.
const EVP_MD* DigestOfAlg(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_MD5: return EVP_md5();
    case CALG_SHA1: return EVP_sha1();
    // MD5 and SHA-1 side by side, 16 + 20 = 36 bytes, as older TLS versions sign them with RSA.
    case CALG_SSL3_SHAMD5: return EVP_md5_sha1();
    case CALG_SHA_256: return EVP_sha256();
    case CALG_SHA_384: return EVP_sha384();
    case CALG_SHA_512: return EVP_sha512();
    default: return nullptr;
  }
}

// Signs a digest with the key: RSA with PKCS#1 v1.5 (md null: no algorithm identifier) or PSS, DSA and
// EC as DER signatures. The signature's length, or -1.
int SignDigest(EVP_PKEY* key, const EVP_MD* md, int padding, int salt, const BYTE* digest, size_t digestSize,
               std::vector<BYTE>* signature) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  size_t length = 0;
  bool ok = context != nullptr && EVP_PKEY_sign_init(context) == 1;
  // Padding is an RSA setting; OpenSSL would refuse it for a DSA or EC key, and those callers pass
  // 0.
  if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    ok = EVP_PKEY_CTX_set_rsa_padding(context, padding) == 1;
    if (ok && padding == RSA_PKCS1_PSS_PADDING) ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(context, salt) == 1;
  }
  // For PKCS#1 v1.5 this makes OpenSSL put the algorithm identifier in front of the digest; for
  // PSS it names the hash used in the encoding.
  if (ok && md != nullptr) ok = EVP_PKEY_CTX_set_signature_md(context, md) == 1;
  // The call without a buffer gives an upper bound, not the final length. DER signatures vary: one
  // for P-256 is given room for 72 bytes and often needs 70 or 71, hence the second resize.
  ok = ok && EVP_PKEY_sign(context, nullptr, &length, digest, digestSize) == 1;
  if (ok) {
    signature->resize(length);
    ok = EVP_PKEY_sign(context, signature->data(), &length, digest, digestSize) == 1;
    signature->resize(length);
  }
  EVP_PKEY_CTX_free(context);
  ERR_clear_error();
  return ok ? static_cast<int>(length) : -1;
}

// Works in two calls like SignDigest. With a 2048-bit key the first reports room for 256 bytes,
// and the second sets the real length, which is shorter once PKCS#1 padding is removed. On failure
// of the second call plain is left empty.
bool RsaDecrypt(EVP_PKEY* key, int padding, const BYTE* input, size_t size, std::vector<BYTE>* plain) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  size_t length = 0;
  bool ok = context != nullptr && EVP_PKEY_decrypt_init(context) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(context, padding) == 1 &&
            EVP_PKEY_decrypt(context, nullptr, &length, input, size) == 1;
  if (ok) {
    plain->resize(length);
    ok = EVP_PKEY_decrypt(context, plain->data(), &length, input, size) == 1;
    plain->resize(ok ? length : 0);
  }
  EVP_PKEY_CTX_free(context);
  ERR_clear_error();
  return ok;
}

// DER DSA or ECDSA signature to r||s of the given width each.
bool SplitSignature(const std::vector<BYTE>& der, size_t width, std::vector<BYTE>* r, std::vector<BYTE>* s) {
  const unsigned char* cursor = der.data();
  // DSA and ECDSA signatures have the same DER form, a sequence of two integers, so the ECDSA
  // parser serves both.
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
  if (parsed == nullptr) return false;
  const BIGNUM *pr = nullptr, *ps = nullptr;
  // The two numbers still belong to parsed, so they are copied out before it is freed.
  ECDSA_SIG_get0(parsed, &pr, &ps);
  // DER drops leading zeros, so an r of 31 bytes is normal at width 32 and gets padded by Bytes. A
  // number longer than the width would not fit its half and is refused.
  bool ok = static_cast<size_t>(BN_num_bytes(pr)) <= width && static_cast<size_t>(BN_num_bytes(ps)) <= width;
  if (ok) {
    *r = Bytes(pr, width);
    *s = Bytes(ps, width);
  }
  ECDSA_SIG_free(parsed);
  return ok;
}

// Bytes in one coordinate or signature half, rounded up: 256 bits give 32, and 521 bits give (521
// + 7) / 8 = 66.
size_t EcWidth(EVP_PKEY* key) { return static_cast<size_t>((EVP_PKEY_get_bits(key) + 7) / 8); }

// The size and copy convention of the NCrypt calls. The length is stored before the buffer is
// looked at, so a null output serves as a size query and NTE_BUFFER_TOO_SMALL still tells the
// caller how much is needed.
SECURITY_STATUS_NCRYPT HandOut(const std::vector<BYTE>& data, BYTE* output, DWORD size, DWORD* result) {
  if (result == nullptr) return Status(NTE_INVALID_PARAMETER);
  *result = static_cast<DWORD>(data.size());
  if (output == nullptr) return ERROR_SUCCESS;
  if (size < data.size()) return Status(NTE_BUFFER_TOO_SMALL);
  if (!data.empty()) std::memcpy(output, data.data(), data.size());
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

// The object holds nothing but its mark; it exists so that opening and importing can check what
// they are handed. A null name means the one provider there is.
SECURITY_STATUS_NCRYPT WINAPI NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* provider, LPCWSTR name, DWORD flags) {
  (void)flags;
  if (provider == nullptr) return Status(NTE_INVALID_PARAMETER);
  *provider = 0;
  if (name != nullptr && std::u16string(name) != MS_KEY_STORAGE_PROVIDER) return Status(NTE_BAD_PROV_TYPE);
  NProvider* made = new (std::nothrow) NProvider();
  if (made == nullptr) return Status(E_OUTOFMEMORY);
  *provider = reinterpret_cast<NCRYPT_PROV_HANDLE>(made);
  return ERROR_SUCCESS;
}

// The key is read here and kept in memory. Nothing of the provider is stored in the NKey, so the
// provider handle may be freed while the key is in use.
SECURITY_STATUS_NCRYPT WINAPI NCryptOpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key, LPCWSTR name,
                                             DWORD legacyKeySpec, DWORD flags) {
  (void)legacyKeySpec;
  (void)flags;
  if (key == nullptr) return Status(NTE_INVALID_PARAMETER);
  *key = 0;
  if (Handle<NProvider>(provider, kProviderMark) == nullptr || name == nullptr) return Status(NTE_INVALID_PARAMETER);
  std::string path = KeyPath("cng", name);
  if (path.empty()) return Status(NTE_INVALID_PARAMETER);
  EVP_PKEY* read = ReadKey(path);
  // A missing key and a damaged file both end here with the same code.
  if (read == nullptr) return Status(NTE_BAD_KEYSET);
  NKey* made = new (std::nothrow) NKey();
  if (made == nullptr) {
    EVP_PKEY_free(read);
    return Status(E_OUTOFMEMORY);
  }
  made->key = read;
  made->path = path;
  *key = reinterpret_cast<NCRYPT_KEY_HANDLE>(made);
  return ERROR_SUCCESS;
}

// Stores the key under its name and also opens it, so the caller gets the same kind of handle as
// from NCryptOpenKey.
SECURITY_STATUS_NCRYPT WINAPI NCryptImportKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE importKey,
                                               LPCWSTR blobType, void* parameters, NCRYPT_KEY_HANDLE* key,
                                               const BYTE* data, DWORD size, DWORD flags) {
  (void)importKey;
  // Cleared before the checks, so that a failed import leaves zero and not an old handle.
  if (key != nullptr) *key = 0;
  // The key's name comes as the parameter: a terminated name, as NCRYPTBUFFER_PKCS_KEY_NAME would give it.
  const char16_t* name = static_cast<const char16_t*>(parameters);
  if (Handle<NProvider>(provider, kProviderMark) == nullptr || key == nullptr || blobType == nullptr ||
      std::u16string(blobType) != NCRYPT_PKCS8_PRIVATE_KEY_BLOB || name == nullptr) {
    return Status(NTE_INVALID_PARAMETER);
  }
  // The name is judged before the key bytes are parsed, so a bad name is reported as a bad
  // parameter even when the data is bad too.
  std::string path = KeyPath("cng", name);
  if (path.empty()) return Status(NTE_INVALID_PARAMETER);
  EVP_PKEY* parsed = ParsePrivateKey(data, size);
  if (parsed == nullptr) return Status(NTE_BAD_DATA);
  // Without the overwrite flag an existing key of that name stays as it is and NTE_EXISTS comes
  // back. The file is complete before the handle is made, so it remains even if the allocation
  // below fails.
  HRESULT written = WriteKey(path, parsed, (flags & NCRYPT_OVERWRITE_KEY_FLAG) != 0);
  if (FAILED(written)) {
    EVP_PKEY_free(parsed);
    return Status(written);
  }
  NKey* made = new (std::nothrow) NKey();
  if (made == nullptr) {
    EVP_PKEY_free(parsed);
    return Status(E_OUTOFMEMORY);
  }
  made->key = parsed;
  made->path = path;
  *key = reinterpret_cast<NCRYPT_KEY_HANDLE>(made);
  return ERROR_SUCCESS;
}

// Builds the public blob in memory and leaves the size handling to HandOut. No private part of the
// key is read.
SECURITY_STATUS_NCRYPT WINAPI NCryptExportKey(NCRYPT_KEY_HANDLE key, NCRYPT_KEY_HANDLE exportKey, LPCWSTR blobType,
                                               void* parameters, BYTE* output, DWORD outputSize, DWORD* result,
                                               DWORD flags) {
  (void)exportKey;
  (void)parameters;
  (void)flags;
  NKey* held = Handle<NKey>(key, kKeyMark);
  if (held == nullptr || blobType == nullptr) return Status(NTE_INVALID_PARAMETER);
  std::u16string type = blobType;
  std::vector<BYTE> blob;
  const int kind = EVP_PKEY_get_base_id(held->key);
  // The general public blob type works for RSA, EC and DSA keys; the RSA type is accepted for RSA
  // keys alone.
  if (type != BCRYPT_PUBLIC_KEY_BLOB && !(type == BCRYPT_RSAPUBLIC_BLOB && kind == EVP_PKEY_RSA)) {
    return Status(NTE_NOT_SUPPORTED);
  }
  if (kind == EVP_PKEY_RSA) {
    BIGNUM* n = Param(held->key, OSSL_PKEY_PARAM_RSA_N);
    BIGNUM* e = Param(held->key, OSSL_PKEY_PARAM_RSA_E);
    if (n == nullptr || e == nullptr) {
      BN_free(n);
      BN_free(e);
      return Status(NTE_BAD_KEY);
    }
    // Both numbers go out in their shortest form, with their lengths in the header. A 2048-bit key
    // with exponent 65537 gives 3 bytes of exponent and then 256 of modulus; the two prime lengths
    // are 0 in a public blob.
    std::vector<BYTE> modulus = Bytes(n, 0), exponent = Bytes(e, 0);
    BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPUBLIC_MAGIC, static_cast<ULONG>(BN_num_bits(n)),
                              static_cast<ULONG>(exponent.size()), static_cast<ULONG>(modulus.size()), 0, 0};
    Append(blob, &header, sizeof(header));
    Append(blob, exponent.data(), exponent.size());
    Append(blob, modulus.data(), modulus.size());
    BN_free(n);
    BN_free(e);
  } else if (kind == EVP_PKEY_EC) {
    size_t width = EcWidth(held->key);
    BIGNUM* x = Param(held->key, OSSL_PKEY_PARAM_EC_PUB_X);
    BIGNUM* y = Param(held->key, OSSL_PKEY_PARAM_EC_PUB_Y);
    // The magic follows from the coordinate width: 32 bytes for P-256, 48 for P-384, and otherwise
    // P-521 with its 66.
    ULONG magic = width == 32 ? BCRYPT_ECDSA_PUBLIC_P256_MAGIC
                  : width == 48 ? BCRYPT_ECDSA_PUBLIC_P384_MAGIC
                                : BCRYPT_ECDSA_PUBLIC_P521_MAGIC;
    BCRYPT_ECCKEY_BLOB header{magic, static_cast<ULONG>(width)};
    Append(blob, &header, sizeof(header));
    if (x != nullptr && y != nullptr) {
      // The header states one width for both, so a coordinate with leading zeros has to be padded
      // or the reader would split x and y at the wrong place.
      std::vector<BYTE> bx = Bytes(x, width), by = Bytes(y, width);
      Append(blob, bx.data(), bx.size());
      Append(blob, by.data(), by.size());
    }
    BN_free(x);
    BN_free(y);
  } else if (kind == EVP_PKEY_DSA) {
    BIGNUM* p = Param(held->key, OSSL_PKEY_PARAM_FFC_P);
    BIGNUM* q = Param(held->key, OSSL_PKEY_PARAM_FFC_Q);
    BIGNUM* g = Param(held->key, OSSL_PKEY_PARAM_FFC_G);
    BIGNUM* y = Param(held->key, OSSL_PKEY_PARAM_PUB_KEY);
    if (p != nullptr && q != nullptr && g != nullptr && y != nullptr) {
      ULONG width = static_cast<ULONG>(BN_num_bytes(p));
      ULONG header[2] = {BCRYPT_DSA_PUBLIC_MAGIC, width};
      Append(blob, header, sizeof(header));
      // Count and seed have fixed places in front of q, so they are filled in here although
      // neither is read from the key.
      BYTE count[4] = {0xFF, 0xFF, 0xFF, 0xFF}, seed[20] = {};
      Append(blob, count, sizeof(count));
      Append(blob, seed, sizeof(seed));
      // q takes 20 bytes, and the other three are padded to the length of p. With a 1024-bit p
      // that is 20 + 3 * 128 = 404 bytes after the seed.
      std::vector<BYTE> bq = Bytes(q, 20), bp = Bytes(p, width), bg = Bytes(g, width), by = Bytes(y, width);
      for (const auto* part : {&bq, &bp, &bg, &by}) Append(blob, part->data(), part->size());
    }
    BN_free(p);
    BN_free(q);
    BN_free(g);
    BN_free(y);
    // The blob is still empty when one of the four parameters was missing, because nothing is
    // appended until all are there.
    if (blob.empty()) return Status(NTE_BAD_KEY);
  } else {
    return Status(NTE_NOT_SUPPORTED);
  }
  return HandOut(blob, output, outputSize, result);
}

// Signs a digest the caller has already made. RSA signatures leave in OpenSSL's byte order and EC
// ones as r followed by s; other key types are refused.
SECURITY_STATUS_NCRYPT WINAPI NCryptSignHash(NCRYPT_KEY_HANDLE key, void* paddingInfo, const BYTE* hash,
                                              DWORD hashSize, BYTE* signature, DWORD signatureSize, DWORD* result,
                                              DWORD flags) {
  NKey* held = Handle<NKey>(key, kKeyMark);
  if (held == nullptr || hash == nullptr || result == nullptr) return Status(NTE_INVALID_PARAMETER);
  const int kind = EVP_PKEY_get_base_id(held->key);
  if (kind == EVP_PKEY_RSA) {
    const EVP_MD* md = nullptr;
    int padding = RSA_PKCS1_PADDING, salt = 0;
    // PKCS#1 is tested first, so it wins if both padding flags are set. With neither, an RSA key
    // has no default and the call fails.
    if ((flags & BCRYPT_PAD_PKCS1) != 0) {
      const auto* info = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(paddingInfo);
      if (info == nullptr) return Status(NTE_INVALID_PARAMETER);
      // A null algorithm name is allowed and leaves md null, so the digest is signed without an
      // algorithm identifier. A name that is given but unknown is refused and not treated as
      // absent.
      if (info->pszAlgId != nullptr && (md = DigestOfName(info->pszAlgId)) == nullptr) return Status(NTE_NOT_SUPPORTED);
    } else if ((flags & BCRYPT_PAD_PSS) != 0) {
      const auto* info = static_cast<const BCRYPT_PSS_PADDING_INFO*>(paddingInfo);
      // PSS cannot do without a hash, so here a missing name is an error too.
      if (info == nullptr || (md = DigestOfName(info->pszAlgId)) == nullptr) return Status(NTE_INVALID_PARAMETER);
      padding = RSA_PKCS1_PSS_PADDING;
      salt = static_cast<int>(info->cbSalt);
    } else {
      return Status(NTE_INVALID_PARAMETER);
    }
    // A 32-byte hash announced as SHA-1, which has 20, is stopped here. Without md there is no
    // length to compare with.
    if (md != nullptr && static_cast<DWORD>(EVP_MD_get_size(md)) != hashSize) return Status(NTE_INVALID_PARAMETER);
    // A size query returns before any signing; an RSA signature is as long as the modulus.
    if (signature == nullptr) {
      *result = static_cast<DWORD>(EVP_PKEY_get_size(held->key));
      return ERROR_SUCCESS;
    }
    std::vector<BYTE> made;
    if (SignDigest(held->key, md, padding, salt, hash, hashSize, &made) < 0) return Status(NTE_BAD_DATA);
    return HandOut(made, signature, signatureSize, result);
  }
  if (kind == EVP_PKEY_EC) {
    size_t width = EcWidth(held->key);
    // Both halves have the full width, so the size is known in advance: 64 bytes for P-256, 132
    // for P-521.
    if (signature == nullptr) {
      *result = static_cast<DWORD>(2 * width);
      return ERROR_SUCCESS;
    }
    std::vector<BYTE> der, r, s;
    // An ECDSA signature does not record the digest algorithm, so none is passed on. OpenSSL
    // returns DER, which is taken apart and padded to the fixed layout callers expect.
    if (SignDigest(held->key, nullptr, 0, 0, hash, hashSize, &der) < 0 || !SplitSignature(der, width, &r, &s)) {
      return Status(NTE_BAD_DATA);
    }
    r.insert(r.end(), s.begin(), s.end());
    return HandOut(r, signature, signatureSize, result);
  }
  return Status(NTE_NOT_SUPPORTED);
}

// RSA keys only. The padding is chosen by flag, and one of the two flags must be present.
SECURITY_STATUS_NCRYPT WINAPI NCryptDecrypt(NCRYPT_KEY_HANDLE key, const BYTE* input, DWORD inputSize,
                                             void* paddingInfo, BYTE* output, DWORD outputSize, DWORD* result,
                                             DWORD flags) {
  (void)paddingInfo;
  NKey* held = Handle<NKey>(key, kKeyMark);
  if (held == nullptr || input == nullptr || result == nullptr) return Status(NTE_INVALID_PARAMETER);
  if (EVP_PKEY_get_base_id(held->key) != EVP_PKEY_RSA) return Status(NTE_NOT_SUPPORTED);
  const DWORD size = static_cast<DWORD>(EVP_PKEY_get_size(held->key));
  int padding;
  if ((flags & NCRYPT_NO_PADDING_FLAG) != 0) {
    padding = RSA_NO_PADDING;
    // Without padding the input must fill the modulus exactly, so 256 bytes for a 2048-bit key.
    if (inputSize != size) return Status(NTE_INVALID_PARAMETER);
  } else if ((flags & NCRYPT_PAD_PKCS1_FLAG) != 0) {
    padding = RSA_PKCS1_PADDING;
  } else {
    return Status(NTE_INVALID_PARAMETER);
  }
  // The answer to a size query is the modulus length, an upper bound; the real call then stores
  // the length of the plaintext.
  if (output == nullptr) {
    *result = size;
    return ERROR_SUCCESS;
  }
  std::vector<BYTE> plain;
  if (!RsaDecrypt(held->key, padding, input, inputSize, &plain)) return Status(NTE_BAD_DATA);
  // If the buffer is too small, the result holds the length needed and the plaintext is dropped,
  // so the caller has to decrypt again. The wipe below runs in either case.
  SECURITY_STATUS_NCRYPT status = HandOut(plain, output, outputSize, result);
  OPENSSL_cleanse(plain.data(), plain.size());
  return status;
}

// Removes the file and frees the handle. The handle is gone even when the removal failed, so the
// caller must not free it again.
SECURITY_STATUS_NCRYPT WINAPI NCryptDeleteKey(NCRYPT_KEY_HANDLE key, DWORD flags) {
  (void)flags;
  NKey* held = Handle<NKey>(key, kKeyMark);
  if (held == nullptr) return Status(NTE_INVALID_PARAMETER);
  // A file that is already gone counts as deleted. The outcome is settled before NCryptFreeObject,
  // which destroys the path and might change errno.
  bool removed = unlink(held->path.c_str()) == 0 || errno == ENOENT;
  NCryptFreeObject(key);
  return removed ? ERROR_SUCCESS : Status(E_ACCESSDENIED);
}

// Serves both handle kinds and tells them apart by their marks. Freeing a provider does not touch
// the keys opened through it.
SECURITY_STATUS_NCRYPT WINAPI NCryptFreeObject(NCRYPT_HANDLE object) {
  if (NKey* key = Handle<NKey>(object, kKeyMark)) {
    EVP_PKEY_free(key->key);
    key->mark = 0;
    delete key;
    return ERROR_SUCCESS;
  }
  if (NProvider* provider = Handle<NProvider>(object, kProviderMark)) {
    provider->mark = 0;
    delete provider;
    return ERROR_SUCCESS;
  }
  return Status(NTE_INVALID_PARAMETER);
}

// The provider type fixes the key family, RSA or DSA, and both the provider name and the stored
// key have to agree with it. Containers are not created here; QivPlatImportCryptoApiKey does that.
BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                                 DWORD flags) {
  if (provider == nullptr) return Fail(E_INVALIDARG);
  *provider = 0;
  const bool rsa = providerType == PROV_RSA_FULL || providerType == PROV_RSA_AES;
  const bool dss = providerType == PROV_DSS || providerType == PROV_DSS_DH;
  if (!rsa && !dss) return Fail(NTE_BAD_PROV_TYPE);
  if (providerName != nullptr) {
    std::u16string name = providerName;
    // A known name of the other family is refused as well, for instance an RSA provider name
    // together with PROV_DSS.
    bool known = rsa ? (name == MS_ENH_RSA_AES_PROV_W || name == MS_ENHANCED_PROV_W || name == MS_DEF_PROV_W)
                     : name == MS_ENH_DSS_DH_PROV_W;
    if (!known) return Fail(NTE_PROV_TYPE_NOT_DEF);
  }
  CapiProvider* made = new (std::nothrow) CapiProvider();
  if (made == nullptr) return Fail(E_OUTOFMEMORY);
  made->type = providerType;
  // A verify-only context ignores the container name and has no key. It can hash, but
  // CryptGetUserKey and CryptSignHashW answer NTE_NO_KEY.
  if ((flags & CRYPT_VERIFYCONTEXT) == 0) {
    std::string path = container != nullptr ? KeyPath("capi", container) : std::string();
    made->key = path.empty() ? nullptr : ReadKey(path);
    // The type may be asked of a real key alone, so a null key is given EVP_PKEY_NONE, which
    // matches neither family.
    const int kind = made->key != nullptr ? EVP_PKEY_get_base_id(made->key) : EVP_PKEY_NONE;
    // No container name, a bad name, an unreadable file and a key of the wrong family all give
    // NTE_BAD_KEYSET.
    if (made->key == nullptr || (rsa && kind != EVP_PKEY_RSA) || (dss && kind != EVP_PKEY_DSA)) {
      EVP_PKEY_free(made->key);
      delete made;
      return Fail(NTE_BAD_KEYSET);
    }
  }
  *provider = reinterpret_cast<HCRYPTPROV>(made);
  return TRUE;
}

// Gives up the provider's own reference to the key. Handles from CryptGetUserKey live on, but
// hashes made with this provider still point to it and must not sign afterwards.
BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags) {
  (void)flags;
  CapiProvider* held = Handle<CapiProvider>(provider, kCapiMark);
  if (held == nullptr) return Fail(E_INVALIDARG);
  EVP_PKEY_free(held->key);
  held->mark = 0;
  delete held;
  return TRUE;
}

// A container has a single key, so both key specs lead to the same one; the spec is merely
// remembered for the export.
BOOL WINAPI CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key) {
  if (key == nullptr) return Fail(E_INVALIDARG);
  *key = 0;
  CapiProvider* held = Handle<CapiProvider>(provider, kCapiMark);
  if (held == nullptr) return Fail(E_INVALIDARG);
  if (held->key == nullptr || (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)) return Fail(NTE_NO_KEY);
  CapiKey* made = new (std::nothrow) CapiKey();
  // The extra reference is what CryptDestroyKey later gives back. Without it, destroying the key
  // handle would free the key under the provider.
  if (made == nullptr || EVP_PKEY_up_ref(held->key) != 1) {
    delete made;
    return Fail(E_OUTOFMEMORY);
  }
  made->key = held->key;
  made->keyKind = keySpec;
  *key = reinterpret_cast<HCRYPTKEY>(made);
  return TRUE;
}

// Writes the public key in CryptoAPI's layout: a BLOBHEADER, a header for the key type, then the
// numbers in little-endian order.
BOOL WINAPI CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* size) {
  (void)exchangeKey;
  (void)flags;
  CapiKey* held = Handle<CapiKey>(key, kCapiKeyMark);
  if (held == nullptr || size == nullptr) return Fail(E_INVALIDARG);
  if (blobType != PUBLICKEYBLOB) return Fail(NTE_BAD_TYPE);
  std::vector<BYTE> blob;
  if (EVP_PKEY_get_base_id(held->key) == EVP_PKEY_RSA) {
    BIGNUM* n = Param(held->key, OSSL_PKEY_PARAM_RSA_N);
    BIGNUM* e = Param(held->key, OSSL_PKEY_PARAM_RSA_E);
    // RSAPUBKEY has a 32-bit field for the exponent, so a longer one cannot be expressed and is
    // refused.
    bool ok = n != nullptr && e != nullptr && BN_num_bits(e) <= 32;
    if (ok) {
      BLOBHEADER header{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, held->keyKind == AT_SIGNATURE ? CALG_RSA_SIGN : CALG_RSA_KEYX};
      DWORD bits = static_cast<DWORD>(BN_num_bits(n));
      RSAPUBKEY rsa{BCRYPT_RSAPUBLIC_MAGIC, bits, static_cast<DWORD>(BN_get_word(e))};
      Append(blob, &header, sizeof(header));
      Append(blob, &rsa, sizeof(rsa));
      // Padded to the full modulus length, because a reader works out the number of bytes from the
      // bit count: 2048 bits mean 256 bytes.
      AppendReversed(blob, Bytes(n, (bits + 7) / 8));
    }
    BN_free(n);
    BN_free(e);
    if (!ok) return Fail(NTE_BAD_KEY);
  } else {
    // Anything that is not RSA is DSA here, since CryptAcquireContextW lets no other key type into
    // a provider.
    BIGNUM* p = Param(held->key, OSSL_PKEY_PARAM_FFC_P);
    BIGNUM* q = Param(held->key, OSSL_PKEY_PARAM_FFC_Q);
    BIGNUM* g = Param(held->key, OSSL_PKEY_PARAM_FFC_G);
    BIGNUM* y = Param(held->key, OSSL_PKEY_PARAM_PUB_KEY);
    // The layout gives q a fixed 20 bytes, so a DSA key with a longer q is refused and not cut.
    bool ok = p != nullptr && q != nullptr && g != nullptr && y != nullptr && BN_num_bytes(q) <= 20;
    if (ok) {
      BLOBHEADER header{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_DSS_SIGN};
      DWORD bits = static_cast<DWORD>(BN_num_bits(p));
      size_t width = (bits + 7) / 8;
      DSSPUBKEY dss{0x31535344u, bits};
      Append(blob, &header, sizeof(header));
      Append(blob, &dss, sizeof(dss));
      // The order p, q, g, y is fixed. There are no length fields between them: a reader takes the
      // width from the bit count, so g and y must be padded to the length of p.
      AppendReversed(blob, Bytes(p, width));
      AppendReversed(blob, Bytes(q, 20));
      AppendReversed(blob, Bytes(g, width));
      AppendReversed(blob, Bytes(y, width));
      BYTE seed[24];
      std::memset(seed, 0xFF, 4);
      std::memset(seed + 4, 0, 20);
      Append(blob, seed, sizeof(seed));
    }
    BN_free(p);
    BN_free(q);
    BN_free(g);
    BN_free(y);
    if (!ok) return Fail(NTE_BAD_KEY);
  }
  // size carries the buffer's length in and the blob's length out, so the incoming value is saved
  // before it is overwritten. A caller whose buffer is too small thus still learns the length.
  DWORD given = *size;
  *size = static_cast<DWORD>(blob.size());
  if (data == nullptr) return TRUE;
  if (given < blob.size()) return Fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  std::memcpy(data, blob.data(), blob.size());
  return TRUE;
}

// Drops the reference taken in CryptGetUserKey; the provider's key is not affected.
BOOL WINAPI CryptDestroyKey(HCRYPTKEY key) {
  CapiKey* held = Handle<CapiKey>(key, kCapiKeyMark);
  if (held == nullptr) return Fail(E_INVALIDARG);
  EVP_PKEY_free(held->key);
  held->mark = 0;
  delete held;
  return TRUE;
}

// Works with a verify-only provider too, since the key is not looked at until signing.
BOOL WINAPI CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  (void)key;
  (void)flags;
  if (hash == nullptr) return Fail(E_INVALIDARG);
  *hash = 0;
  CapiProvider* held = Handle<CapiProvider>(provider, kCapiMark);
  if (held == nullptr) return Fail(E_INVALIDARG);
  const EVP_MD* md = DigestOfAlg(algorithm);
  if (md == nullptr) return Fail(NTE_BAD_ALGID);
  CapiHash* made = new (std::nothrow) CapiHash();
  if (made == nullptr) return Fail(E_OUTOFMEMORY);
  // Stored without any count or copy, which is why the provider has to outlive the hash's signing.
  made->provider = held;
  made->algorithm = algorithm;
  made->context = EVP_MD_CTX_new();
  // Either step may fail; EVP_MD_CTX_free accepts the null context of the first case.
  if (made->context == nullptr || EVP_DigestInit_ex(made->context, md, nullptr) != 1) {
    EVP_MD_CTX_free(made->context);
    delete made;
    return Fail(E_OUTOFMEMORY);
  }
  *hash = reinterpret_cast<HCRYPTHASH>(made);
  return TRUE;
}

// May be called any number of times before the hash is finished. A null pointer is accepted
// together with size 0 and adds nothing.
BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags) {
  (void)flags;
  CapiHash* held = Handle<CapiHash>(hash, kHashMark);
  if (held == nullptr || (data == nullptr && size > 0)) return Fail(E_INVALIDARG);
  // By now value is what gets read and signed, so bytes added to the context would be lost without
  // notice.
  if (held->finished) return Fail(static_cast<HRESULT>(0x8009000CL));  // NTE_BAD_HASH_STATE
  return EVP_DigestUpdate(held->context, data, size) == 1 ? TRUE : Fail(NTE_BAD_HASH);
}

// Takes a digest made elsewhere in place of hashing data, so that CryptSignHashW can sign it.
// Anything hashed before is disregarded.
BOOL WINAPI CryptSetHashParam(HCRYPTHASH hash, DWORD parameter, const BYTE* data, DWORD flags) {
  (void)flags;
  CapiHash* held = Handle<CapiHash>(hash, kHashMark);
  if (held == nullptr || data == nullptr) return Fail(E_INVALIDARG);
  if (parameter != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
  // The call has no length argument, so the caller must supply as many bytes as the algorithm's
  // digest has: 20 for CALG_SHA1, 32 for CALG_SHA_256.
  const size_t length = static_cast<size_t>(EVP_MD_get_size(DigestOfAlg(held->algorithm)));
  held->value.assign(data, data + length);
  held->finished = true;
  return TRUE;
}

// Reading the hash value ends the hashing; reading the size or the algorithm does not.
BOOL WINAPI CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* size, DWORD flags) {
  (void)flags;
  CapiHash* held = Handle<CapiHash>(hash, kHashMark);
  if (held == nullptr || size == nullptr) return Fail(E_INVALIDARG);
  // This comes before the null test on data, so even a size query for HP_HASHVAL finishes the
  // hash. A caller that wants to go on hashing should ask for HP_HASHSIZE. Later reads find
  // finished set and return the stored value again.
  if (!held->finished && (parameter == HP_HASHVAL)) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(held->context, digest, &length) != 1) return Fail(NTE_BAD_HASH);
    held->value.assign(digest, digest + length);
    held->finished = true;
  }
  std::vector<BYTE> value;
  if (parameter == HP_HASHVAL) {
    value = held->value;
  } else if (parameter == HP_HASHSIZE) {
    DWORD length = static_cast<DWORD>(EVP_MD_get_size(DigestOfAlg(held->algorithm)));
    Append(value, &length, sizeof(length));
  } else if (parameter == HP_ALGID) {
    Append(value, &held->algorithm, sizeof(held->algorithm));
  } else {
    return Fail(NTE_BAD_TYPE);
  }
  // The same in and out use of size as in CryptExportKey.
  DWORD given = *size;
  *size = static_cast<DWORD>(value.size());
  if (data == nullptr) return TRUE;
  if (given < value.size()) return Fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  std::memcpy(data, value.data(), value.size());
  return TRUE;
}

// The context and the digest belong to the hash alone; the provider is left open.
BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash) {
  CapiHash* held = Handle<CapiHash>(hash, kHashMark);
  if (held == nullptr) return Fail(E_INVALIDARG);
  EVP_MD_CTX_free(held->context);
  OPENSSL_cleanse(held->value.data(), held->value.size());
  held->mark = 0;
  delete held;
  return TRUE;
}

// Signs with the key of the provider the hash was made with. It finishes the hash if need be and
// returns the signature in CryptoAPI's little-endian form.
BOOL WINAPI CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags, BYTE* signature,
                           DWORD* size) {
  (void)description;
  (void)flags;
  CapiHash* held = Handle<CapiHash>(hash, kHashMark);
  if (held == nullptr || size == nullptr) return Fail(E_INVALIDARG);
  EVP_PKEY* key = held->provider->key;
  if (key == nullptr || (keySpec != AT_KEYEXCHANGE && keySpec != AT_SIGNATURE)) return Fail(NTE_NO_KEY);
  const bool dsa = EVP_PKEY_get_base_id(key) == EVP_PKEY_DSA;
  // A DSA signature here is r and s of 20 bytes each; an RSA signature is as long as the modulus.
  DWORD needed = dsa ? 40 : static_cast<DWORD>(EVP_PKEY_get_size(key));
  // The size query and the check for a short buffer come before the hash is finished, so after
  // either one the caller can still add data.
  if (signature == nullptr) {
    *size = needed;
    return TRUE;
  }
  if (*size < needed) {
    *size = needed;
    return Fail(static_cast<HRESULT>(ERROR_MORE_DATA));
  }
  // A hash already finished, by reading its value or by CryptSetHashParam, is signed with its
  // stored value.
  if (!held->finished) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(held->context, digest, &length) != 1) return Fail(NTE_BAD_HASH);
    held->value.assign(digest, digest + length);
    held->finished = true;
  }
  std::vector<BYTE> made;
  if (dsa) {
    // The DSA branch signs 20-byte SHA-1 digests and refuses the other algorithms.
    if (held->algorithm != CALG_SHA1) return Fail(NTE_BAD_ALGID);
    std::vector<BYTE> der, r, s;
    if (SignDigest(key, nullptr, 0, 0, held->value.data(), held->value.size(), &der) < 0 ||
        !SplitSignature(der, 20, &r, &s)) {
      return Fail(NTE_BAD_DATA);
    }
    // The halves are reversed one by one. Reversing the joined 40 bytes would also put s in front
    // of r.
    std::reverse(r.begin(), r.end());
    std::reverse(s.begin(), s.end());
    made = r;
    made.insert(made.end(), s.begin(), s.end());
  } else {
    if (SignDigest(key, DigestOfAlg(held->algorithm), RSA_PKCS1_PADDING, 0, held->value.data(), held->value.size(),
                   &made) < 0) {
      return Fail(NTE_BAD_DATA);
    }
    // An RSA signature is one number, so it is reversed as a whole.
    std::reverse(made.begin(), made.end());
  }
  // This fits because *size was checked against needed, and made is no longer than that in either
  // branch.
  std::memcpy(signature, made.data(), made.size());
  *size = static_cast<DWORD>(made.size());
  return TRUE;
}

// Decrypts in place: data holds the ciphertext on entry and the plaintext on return, with size
// changed to match.
BOOL WINAPI CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size) {
  (void)hash;
  (void)final;
  (void)flags;
  CapiKey* held = Handle<CapiKey>(key, kCapiKeyMark);
  if (held == nullptr || data == nullptr || size == nullptr) return Fail(E_INVALIDARG);
  if (EVP_PKEY_get_base_id(held->key) != EVP_PKEY_RSA) return Fail(NTE_BAD_KEY);
  // The ciphertext must be one whole RSA block, 256 bytes for a 2048-bit key. The plaintext is
  // shorter than that, so it fits back into the same buffer.
  if (*size != static_cast<DWORD>(EVP_PKEY_get_size(held->key))) return Fail(NTE_BAD_LEN);
  std::vector<BYTE> cipher(data, data + *size), plain;
  // The ciphertext arrives little-endian and OpenSSL wants it big-endian. The plaintext is a byte
  // string and not a number, so it is not reversed.
  std::reverse(cipher.begin(), cipher.end());
  if (!RsaDecrypt(held->key, RSA_PKCS1_PADDING, cipher.data(), cipher.size(), &plain)) return Fail(NTE_BAD_DATA);
  std::memcpy(data, plain.data(), plain.size());
  *size = static_cast<DWORD>(plain.size());
  // Wipes the local copy; the caller's buffer now has the plaintext.
  OPENSSL_cleanse(plain.data(), plain.size());
  return TRUE;
}

// Goes from a certificate to its private key by way of the key-provider property. A provider type
// of 0 leads to an NCrypt key, any other type to a CryptoAPI context.
BOOL WINAPI CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                              HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec, BOOL* callerFree) {
  (void)parameters;
  if (key != nullptr) *key = 0;
  if (certificate == nullptr || key == nullptr) return Fail(E_INVALIDARG);
  DWORD size = 0;
  // The first call asks for the size, the second fills the buffer. The names that info points to
  // are used further down, so the buffer has to live until the end of the function.
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    return Fail(static_cast<HRESULT>(0x8009200BL));  // CRYPT_E_NO_KEY_PROPERTY
  }
  std::vector<BYTE> buffer(size);
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  if (!CertGetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, info, &size)) return FALSE;
  if (info->dwProvType == 0) {
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE opened = 0;
    // An empty provider name is taken as none, because NCryptOpenStorageProvider accepts null as
    // its default but would refuse an empty string as an unknown provider.
    const char16_t* name = info->pwszProvName != nullptr && info->pwszProvName[0] != 0 ? info->pwszProvName : nullptr;
    SECURITY_STATUS_NCRYPT status = NCryptOpenStorageProvider(&provider, name, 0);
    if (status == ERROR_SUCCESS) status = NCryptOpenKey(provider, &opened, info->pwszContainerName, 0, 0);
    // Freed whether or not the key was opened, as the key handle does not need it.
    if (provider != 0) NCryptFreeObject(provider);
    if (status != ERROR_SUCCESS) return Fail(static_cast<HRESULT>(status));
    *key = opened;
    // The spec tells the caller which kind of handle this is, and so whether NCryptFreeObject or
    // CryptReleaseContext has to release it.
    if (keySpec != nullptr) *keySpec = CERT_NCRYPT_KEY_SPEC;
    if (callerFree != nullptr) *callerFree = TRUE;
    return TRUE;
  }
  // A caller that insists on an NCrypt key is turned away before the container is opened.
  if ((flags & CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG) != 0) return Fail(NTE_BAD_PROV_TYPE);
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, info->pwszContainerName, info->pwszProvName, info->dwProvType, 0)) return FALSE;
  *key = provider;
  if (keySpec != nullptr) *keySpec = info->dwKeySpec;
  // A new context is opened at each call and none is cached, so the caller always has to release
  // it.
  if (callerFree != nullptr) *callerFree = TRUE;
  return TRUE;
}

// Offers the digests that DigestOfName knows and nothing else; ciphers and signature algorithms
// get STATUS_NOT_SUPPORTED.
NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR name, LPCWSTR implementation,
                                            ULONG flags) {
  (void)implementation;
  if (algorithm == nullptr) return STATUS_INVALID_PARAMETER;
  *algorithm = nullptr;
  // Flags change what an algorithm does, so they are refused and not ignored; the caller would
  // otherwise get plain hashes in place of what it asked for.
  if (flags != 0) return STATUS_NOT_SUPPORTED;
  const EVP_MD* md = DigestOfName(name);
  if (md == nullptr) return STATUS_NOT_SUPPORTED;
  BAlgorithm* made = new (std::nothrow) BAlgorithm();
  if (made == nullptr) return static_cast<NTSTATUS>(0xC0000017L);
  made->md = md;
  *algorithm = made;
  return STATUS_SUCCESS;
}

NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) {
  (void)flags;
  BAlgorithm* held = Handle<BAlgorithm>(algorithm, kAlgMark);
  if (held == nullptr) return STATUS_INVALID_HANDLE;
  held->mark = 0;
  delete held;
  return STATUS_SUCCESS;
}

// Answers for algorithm handles; a hash handle has another mark and is refused. Both known
// properties are a single ULONG.
NTSTATUS WINAPI BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, BYTE* output, ULONG outputSize, ULONG* result,
                                  ULONG flags) {
  (void)flags;
  BAlgorithm* held = Handle<BAlgorithm>(object, kAlgMark);
  if (held == nullptr) return STATUS_INVALID_HANDLE;
  if (property == nullptr || result == nullptr) return STATUS_INVALID_PARAMETER;
  const std::u16string_view name(property);
  ULONG value = 0;
  if (name == u"HashDigestLength") {
    // For SHA-256 this is 32, the size BCryptFinishHash will insist on.
    value = static_cast<ULONG>(EVP_MD_get_size(held->md));
  } else if (name == u"ObjectLength") {
    // The hash keeps its state itself; the caller's object buffer only has to exist.
    value = 16;
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  *result = sizeof(value);
  // A null output is a size query, and the length has been stored by then.
  if (output == nullptr) return STATUS_SUCCESS;
  if (outputSize < sizeof(value)) return STATUS_BUFFER_TOO_SMALL;
  memcpy(output, &value, sizeof(value));
  return STATUS_SUCCESS;
}

// The caller's object buffer is ignored: the state lives in an OpenSSL context that
// BCryptDestroyHash frees.
NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, BYTE* object, ULONG objectSize,
                                 BYTE* secret, ULONG secretSize, ULONG flags) {
  (void)object;
  (void)objectSize;
  (void)flags;
  if (hash == nullptr) return STATUS_INVALID_PARAMETER;
  *hash = nullptr;
  BAlgorithm* held = Handle<BAlgorithm>(algorithm, kAlgMark);
  if (held == nullptr) return STATUS_INVALID_HANDLE;
  if (secret != nullptr || secretSize != 0) return STATUS_NOT_SUPPORTED;  // no HMAC here
  BHash* made = new (std::nothrow) BHash();
  if (made != nullptr) made->context = EVP_MD_CTX_new();
  // The tests run from left to right, so the context is not touched when the object is missing,
  // nor initialised when it is null.
  if (made == nullptr || made->context == nullptr || EVP_DigestInit_ex(made->context, held->md, nullptr) != 1) {
    if (made != nullptr) EVP_MD_CTX_free(made->context);
    delete made;
    return static_cast<NTSTATUS>(0xC0000017L);
  }
  *hash = made;
  return STATUS_SUCCESS;
}

// Can be called repeatedly to hash data in pieces; a null input is accepted with size 0.
NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hash, const BYTE* input, ULONG size, ULONG flags) {
  (void)flags;
  BHash* held = Handle<BHash>(hash, kBHashMark);
  if (held == nullptr) return STATUS_INVALID_HANDLE;
  if (input == nullptr && size > 0) return STATUS_INVALID_PARAMETER;
  return EVP_DigestUpdate(held->context, input, size) == 1 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Writes the digest straight into the caller's buffer. Unlike CapiHash, a BHash keeps no copy of
// the result, so the digest can be fetched once and further data needs a new hash.
NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hash, BYTE* output, ULONG size, ULONG flags) {
  (void)flags;
  BHash* held = Handle<BHash>(hash, kBHashMark);
  if (held == nullptr) return STATUS_INVALID_HANDLE;
  // The size must match exactly, so a larger buffer is refused too: a SHA-256 hash takes 32 and
  // not 64.
  if (output == nullptr || size != static_cast<ULONG>(EVP_MD_CTX_get_size(held->context))) return STATUS_INVALID_PARAMETER;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(held->context, output, &length) == 1 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

// Needed after BCryptFinishHash as well, since finishing does not free the context.
NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
  BHash* held = Handle<BHash>(hash, kBHashMark);
  if (held == nullptr) return STATUS_INVALID_HANDLE;
  EVP_MD_CTX_free(held->context);
  held->mark = 0;
  delete held;
  return STATUS_SUCCESS;
}

}  // extern "C"

// Puts a private key into a container, where CryptAcquireContextW can open it. No handle is
// returned. Null or empty key data ends in NTE_BAD_DATA through ParsePrivateKey.
HRESULT QivPlatImportCryptoApiKey(LPCWSTR container, const BYTE* key, DWORD size) {
  if (container == nullptr) return E_INVALIDARG;
  std::string path = KeyPath("capi", container);
  if (path.empty()) return E_INVALIDARG;
  EVP_PKEY* parsed = ParsePrivateKey(key, size);
  if (parsed == nullptr) return NTE_BAD_DATA;
  const int kind = EVP_PKEY_get_base_id(parsed);
  // RSA and DSA are the families CryptAcquireContextW can open, so an EC key is turned away before
  // it is stored. Replacing is off: a container that already exists is kept and the call returns
  // NTE_EXISTS.
  HRESULT result = kind == EVP_PKEY_RSA || kind == EVP_PKEY_DSA ? WriteKey(path, parsed, false) : NTE_BAD_ALGID;
  EVP_PKEY_free(parsed);
  return result;
}
