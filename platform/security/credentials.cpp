// Stored credentials: see plat/wincred.h. A record is one byte string (type, persistence, time, target,
// user, blob); the session keyring holds it as a key's payload, the desktop keyring as a secret, and
// the file store sealed under the user's key.
#include "plat/wincred.h"

#include <errno.h>
#include <fcntl.h>
#include <keyutils.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "kernel/location.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/systime.h"

namespace QivPlat {
namespace {

// Sizes for AES-256-GCM: a 32-byte key, a 12-byte nonce and a 16-byte tag. Seal and Open both lay
// files out by them, so a change makes stored records unreadable.
constexpr size_t kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
constexpr char kFileMagic[8] = {'Q', 'I', 'V', 'C', 'R', 'E', 'D', '1'};
constexpr size_t kMaxRecordBytes = 64 * 1024;

// Bytes that hold a secret: wiped when they go.
struct Secret {
  std::string bytes;
  Secret() = default;
  // No copies, so each buffer has one owner that wipes it. Code that needs a second copy assigns
  // the bytes into another Secret, as UserKey does.
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { Wipe(); }
  void Wipe() {
    // OPENSSL_cleanse is not optimised away, as a plain memset before a free can be. It must come
    // before clear(), which sets the size to zero.
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
  }
};

// Holds a Secret, so a Record cannot be copied either and is passed by reference. The target keeps
// the caller's spelling; the folded form serves for lookup.
struct Record {
  DWORD type = CRED_TYPE_GENERIC;
  DWORD persist = CRED_PERSIST_LOCAL_MACHINE;
  uint64_t written = 0;
  std::u16string target, user;
  Secret blob;
};

// Targets compare without regard to case: the stores are keyed by the folded name.
std::string FoldedTarget(std::u16string_view target) {
  // Folds ASCII letters only: "Server:443|Realm" becomes "server:443|realm", while an accented
  // capital stays as it is.
  std::u16string folded(target);
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return Utf16ToUtf8(folded);
}

void PutU32(std::string& out, uint32_t value) {
  // Lowest byte first whatever the host's order: 0x01020304 goes out as 04 03 02 01. Reader::U32
  // undoes it.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t value) {
  PutU32(out, static_cast<uint32_t>(value));
  PutU32(out, static_cast<uint32_t>(value >> 32));
}
void PutBytes(std::string& out, const void* data, size_t size) {
  PutU32(out, static_cast<uint32_t>(size));
  out.append(static_cast<const char*>(data), size);
}

// Walks a serialized record from front to back. It keeps a reference, so the string must outlive
// it. The position never passes the end, which keeps in.size() - at from wrapping around. After a
// failed read the position may lie inside a field, so the caller has to give up.
struct Reader {
  const std::string& in;
  size_t at = 0;
  bool U32(uint32_t& value) {
    if (in.size() - at < 4) return false;
    value = 0;
    // The cast through unsigned char stops a byte such as 0xFF from being sign-extended over the
    // higher bits.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    return true;
  }
  bool U64(uint64_t& value) {
    uint32_t low = 0, high = 0;
    if (!U32(low) || !U32(high)) return false;
    value = (static_cast<uint64_t>(high) << 32) | low;
    return true;
  }
  bool Bytes(std::string& out, size_t limit) {
    uint32_t size = 0;
    // The stored length is checked against the limit and the bytes left before anything is copied.
    // With 10 bytes left, a length of 12 fails and out stays as it was.
    if (!U32(size) || size > limit || in.size() - at < size) return false;
    out.assign(in, at, size);
    at += size;
    return true;
  }
  bool Text(std::u16string& out, size_t limit) {
    std::string bytes;
    // The limit counts UTF-16 units, hence the doubling to bytes. An odd byte count cannot be
    // whole units and is refused.
    if (!Bytes(bytes, limit * 2) || bytes.size() % 2 != 0) return false;
    out.resize(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
  }
};

void Serialize(const Record& record, Secret& out) {
  out.Wipe();
  std::string& bytes = out.bytes;
  // 32 is the fixed part: version, type and persistence at 4 bytes each, 8 for the time, and three
  // 4-byte lengths. Reserving the full size keeps the string from growing, which would free old
  // buffers with blob bytes still in them.
  bytes.reserve(32 + 2 * (record.target.size() + record.user.size()) + record.blob.bytes.size());
  PutU32(bytes, 1);
  PutU32(bytes, record.type);
  PutU32(bytes, record.persist);
  PutU64(bytes, record.written);
  PutBytes(bytes, record.target.data(), record.target.size() * 2);
  PutBytes(bytes, record.user.data(), record.user.size() * 2);
  PutBytes(bytes, record.blob.bytes.data(), record.blob.bytes.size());
}

bool Deserialize(const std::string& bytes, Record& record) {
  Reader reader{bytes};
  uint32_t version = 0;
  // Fields are read in the order Serialize writes them, and || stops at the first that fails. The
  // record may then be partly filled and must not be used.
  if (!reader.U32(version) || version != 1 || !reader.U32(record.type) || !reader.U32(record.persist) ||
      !reader.U64(record.written) || !reader.Text(record.target, CRED_STORED_TARGET_NAME_LENGTH) ||
      !reader.Text(record.user, CRED_MAX_USERNAME_LENGTH) || !reader.Bytes(record.blob.bytes, CRED_MAX_CREDENTIAL_BLOB_SIZE))
    return false;
  // Bytes left over after the blob make the record invalid.
  return reader.at == bytes.size();
}

std::string Hex(const unsigned char* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // High nibble first: 0x7B gives "7b". Lowercase matters, as KeyringRead decodes no uppercase
    // digits.
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// ---- session keyring ----

std::string KeyDescription(DWORD type, const std::string& folded) {
  // Type 1 and "server:443" give "qivplat:cred:1:server:443". The kernel finds the key by this
  // text, so read, write and delete must build it alike.
  return "qivplat:cred:" + std::to_string(type) + ":" + folded;
}

bool SessionRead(DWORD type, const std::string& folded, Secret& out) {
  const key_serial_t key = static_cast<key_serial_t>(
      keyctl_search(KEY_SPEC_SESSION_KEYRING, "user", KeyDescription(type, folded).c_str(), 0));
  if (key < 0) return false;
  void* payload = nullptr;
  const long size = keyctl_read_alloc(key, &payload);
  if (size < 0 || payload == nullptr) return false;
  // keyctl_read_alloc hands over a buffer the caller must free, so the payload is copied into the
  // Secret and the buffer is then wiped and freed.
  out.bytes.assign(static_cast<const char*>(payload), static_cast<size_t>(size));
  OPENSSL_cleanse(payload, static_cast<size_t>(size));
  std::free(payload);
  return true;
}

bool SessionWrite(DWORD type, const std::string& folded, const Secret& record) {
  // add_key updates a key of the same type and description in that keyring, so a second write
  // replaces the first record.
  return add_key("user", KeyDescription(type, folded).c_str(), record.bytes.data(), record.bytes.size(),
                 KEY_SPEC_SESSION_KEYRING) >= 0;
}

bool SessionDelete(DWORD type, const std::string& folded) {
  const key_serial_t key = static_cast<key_serial_t>(
      keyctl_search(KEY_SPEC_SESSION_KEYRING, "user", KeyDescription(type, folded).c_str(), 0));
  if (key < 0) return false;
  // Revoked first, so a process holding the key's id can no longer read it either.
  keyctl_revoke(key);
  // Revoking leaves the key linked, so it is taken out of the keyring as well.
  keyctl_unlink(key, KEY_SPEC_SESSION_KEYRING);
  return true;
}

// ---- desktop keyring ----

const SecretSchema* Schema() {
  // Static, since callers get a pointer to it. The attribute list ends at the null name. Store,
  // lookup and clear have to pass the same target and type to reach the same item.
  static const SecretSchema schema = {"org.qivplat.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"type", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Only with a session bus: without one libsecret has nobody to ask.
bool HasSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

// The desktop keyring holds text: the record goes there as hex.
bool KeyringRead(DWORD type, const std::string& folded, Secret& out, bool& answered) {
  answered = false;
  if (!HasSessionBus()) return false;
  GError* error = nullptr;
  const std::string typeText = std::to_string(type);
  gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "target", folded.c_str(), "type",
                                             typeText.c_str(), nullptr);
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  answered = true;
  if (found == nullptr) return false;
  const size_t length = std::strlen(found);
  bool ok = length % 2 == 0;
  out.bytes.resize(ok ? length / 2 : 0);
  for (size_t i = 0; ok && i < length / 2; ++i) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    // Two digits make one byte: "7b" gives 7 * 16 + 11 = 123. Any other character ends the loop
    // through ok, and what was decoded so far is wiped below.
    const int high = nibble(found[2 * i]), low = nibble(found[2 * i + 1]);
    if (high < 0 || low < 0) ok = false;
    else out.bytes[i] = static_cast<char>(high * 16 + low);
  }
  // secret_password_free clears the text before freeing it, which g_free would not do.
  secret_password_free(found);
  if (!ok) out.Wipe();
  return ok;
}

bool KeyringWrite(DWORD type, const std::string& folded, const Secret& record) {
  if (!HasSessionBus()) return false;
  // The hex text reveals as much as the record itself, so it too sits in a Secret.
  Secret text;
  text.bytes = Hex(reinterpret_cast<const unsigned char*>(record.bytes.data()), record.bytes.size());
  GError* error = nullptr;
  const std::string typeText = std::to_string(type);
  const std::string label = "qivplat credential " + folded;
  // Storing under attributes that already exist updates that item. The label shows the folded
  // target in keyring tools.
  const gboolean stored = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     text.bytes.c_str(), nullptr, &error, "target", folded.c_str(),
                                                     "type", typeText.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return stored;
}

bool KeyringDelete(DWORD type, const std::string& folded) {
  if (!HasSessionBus()) return false;
  GError* error = nullptr;
  const std::string typeText = std::to_string(type);
  const gboolean removed =
      secret_password_clear_sync(Schema(), nullptr, &error, "target", folded.c_str(), "type", typeText.c_str(), nullptr);
  if (error != nullptr) g_error_free(error);
  return removed;
}

// ---- file store ----

bool StoreDirectory(std::string& path) {
  // Creates what is not there yet, so a read or delete may also leave an empty directory behind.
  const std::string& home = HomeDirectory();
  if (home.empty()) return false;
  ::mkdir(home.c_str(), 0700);
  path = home + "/credentials";
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  // lstat does not follow a symbolic link, so a link named credentials fails the directory test
  // even if it points to a directory.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  // mkdir leaves an existing directory's mode alone, so a wider one such as 0755 is narrowed here.
  if ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// A regular file of this user's alone, read whole (at most limit bytes).
bool ReadPrivateFile(const std::string& path, std::string& out, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  // Checked through the open descriptor, so the tests and the read concern the same file even if
  // the path is replaced meanwhile. The mask 077 refuses group and other access: 0600 passes, 0640
  // does not.
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 077) == 0 && static_cast<uint64_t>(info.st_size) <= limit;
  if (ok) {
    out.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    // read may return fewer bytes than asked, so it goes on until the size seen by fstat is
    // reached. A file that has shrunk gives 0 and fails.
    while (ok && done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n <= 0) ok = false;
      else done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok;
}

// Written beside the place and renamed (or linked, when the file must not exist yet) into it.
bool WritePrivateFile(const std::string& path, const std::string& bytes, bool onlyNew) {
  // In the same directory, since neither rename nor link works across file systems. mkstemp
  // replaces the six X characters in this string, which then names the file.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  // Flushed before the final name is given, so that name does not come to stand for data still
  // unwritten.
  if (ok) ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok) {
    // link fails if path already exists, which makes onlyNew one atomic step; rename replaces an
    // old file in one step. After a link the temporary is a second name that has to go; after a
    // rename it is already gone and the unlink finds nothing.
    if (onlyNew)
      ok = ::link(temporary.c_str(), path.c_str()) == 0;
    else
      ok = ::rename(temporary.c_str(), path.c_str()) == 0;
  }
  ::unlink(temporary.c_str());
  return ok;
}

bool UserKey(const std::string& directory, Secret& key) {
  const std::string path = directory + "/key";
  // The first round finds no readable key and tries to create one. If the link fails because
  // another process was faster, the second round reads that process's key.
  for (int round = 0; round < 2; ++round) {
    if (ReadPrivateFile(path, key.bytes, kKeyBytes)) {
      // A shorter file is refused, not replaced: a new key would leave records sealed under the
      // old one unreadable.
      if (key.bytes.size() == kKeyBytes) return true;
      key.Wipe();
      return false;
    }
    Secret fresh;
    fresh.bytes.resize(kKeyBytes);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(fresh.bytes.data()), static_cast<int>(kKeyBytes)) != 1) return false;
    // Another process may make the key at the same moment: the first one's stays, the other reads it.
    if (WritePrivateFile(path, fresh.bytes, true)) {
      key.bytes = fresh.bytes;
      return true;
    }
  }
  return false;
}

std::string RecordFileName(DWORD type, const std::string& folded) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashing gives 64 digits plus ".cred", 69 characters, however long the target is, and keeps a
  // slash in the target out of the file name. The type is hashed too, so equal targets of two
  // types get different files.
  const std::string name = std::to_string(type) + ":" + folded;
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  return Hex(digest, sizeof digest) + ".cred";
}

bool Seal(const Secret& key, const std::string& name, const Secret& plain, std::string& sealed) {
  unsigned char nonce[kNonceBytes], tag[kTagBytes];
  // A fresh random nonce for each seal: GCM loses its protection if a nonce repeats under one key,
  // and the user's records share a key.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return false;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  std::string cipher(plain.bytes.size(), '\0');
  int length = 0, tail = 0;
  // The first update has no output buffer, so the file name goes in as authenticated data and is
  // not encrypted. It ties the ciphertext to its name: a record file copied over another's name
  // fails in Open. The tag can be fetched only after the final call.
  bool ok = EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.bytes.data()), nonce) == 1 &&
            EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(name.data()),
                              static_cast<int>(name.size())) == 1 &&
            EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(cipher.data()), &length,
                              reinterpret_cast<const unsigned char*>(plain.bytes.data()),
                              static_cast<int>(plain.bytes.size())) == 1 &&
            EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(cipher.data()) + length, &tail) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return false;
  // Layout: 8 bytes of magic, 12 of nonce, 16 of tag, then the ciphertext, which is as long as the
  // plain text. A record of 100 bytes makes a file of 136.
  sealed.assign(kFileMagic, sizeof kFileMagic);
  sealed.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  sealed.append(reinterpret_cast<const char*>(tag), sizeof tag);
  sealed += cipher;
  return true;
}

bool Open(const Secret& key, const std::string& name, const std::string& sealed, Secret& plain) {
  const size_t head = sizeof kFileMagic + kNonceBytes + kTagBytes;
  // The size is tested first, so the reads of magic, nonce and tag stay within the string.
  if (sealed.size() < head || std::memcmp(sealed.data(), kFileMagic, sizeof kFileMagic) != 0) return false;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + sizeof kFileMagic);
  unsigned char tag[kTagBytes];
  std::memcpy(tag, sealed.data() + sizeof kFileMagic + kNonceBytes, kTagBytes);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return false;
  plain.bytes.assign(sealed.size() - head, '\0');
  int length = 0, tail = 0;
  // Mirrors Seal with the same key, nonce and name. The tag is set before the final call, which is
  // the step that checks it; until then the decrypted bytes are unverified.
  bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key.bytes.data()), nonce) == 1 &&
            EVP_DecryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(name.data()),
                              static_cast<int>(name.size())) == 1 &&
            EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.bytes.data()), &length,
                              reinterpret_cast<const unsigned char*>(sealed.data() + head),
                              static_cast<int>(sealed.size() - head)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
            EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.bytes.data()) + length, &tail) == 1;
  EVP_CIPHER_CTX_free(context);
  // After a failed tag check the buffer still holds decrypted bytes, which must not reach the
  // caller.
  if (!ok) plain.Wipe();
  return ok;
}

bool FileRead(DWORD type, const std::string& folded, Secret& out) {
  std::string directory, sealed;
  const std::string name = RecordFileName(type, folded);
  // The record file comes before the key, so a lookup that misses does not make UserKey create
  // one.
  if (!StoreDirectory(directory) || !ReadPrivateFile(directory + "/" + name, sealed, kMaxRecordBytes)) return false;
  Secret key;
  return UserKey(directory, key) && Open(key, name, sealed, out);
}

bool FileWrite(DWORD type, const std::string& folded, const Secret& record) {
  std::string directory, sealed;
  const std::string name = RecordFileName(type, folded);
  Secret key;
  // && stops at the first failure, so nothing is written without a key and a finished seal. The
  // last argument, false, lets an older record be replaced.
  return StoreDirectory(directory) && UserKey(directory, key) && Seal(key, name, record, sealed) &&
         WritePrivateFile(directory + "/" + name, sealed, false);
}

bool FileDelete(DWORD type, const std::string& folded) {
  std::string directory;
  if (!StoreDirectory(directory)) return false;
  // Needs no key, so even a record that cannot be opened can be deleted.
  return ::unlink((directory + "/" + RecordFileName(type, folded)).c_str()) == 0;
}

bool ValidTarget(LPCWSTR target, DWORD type, std::u16string& out) {
  if (target == nullptr || type != CRED_TYPE_GENERIC) return false;
  const size_t length = Utf16Length(target);
  if (length == 0 || length > CRED_STORED_TARGET_NAME_LENGTH) return false;
  out.assign(target, length);
  return true;
}

// The record a read finds: the session's before the machine's.
bool FindRecord(DWORD type, const std::string& folded, Record& record) {
  Secret bytes;
  bool answered = false;
  // || asks the next store only when the one before yields no bytes. The first that does decides:
  // if its bytes fail to deserialize, later stores are not tried.
  if (SessionRead(type, folded, bytes) || KeyringRead(type, folded, bytes, answered) || FileRead(type, folded, bytes))
    return Deserialize(bytes.bytes, record);
  return false;
}

// One allocation holding the record and its texts; the blob last, so CredFree can find and wipe it.
PCREDENTIALW MakeCredential(const Record& record) {
  // Each text gets one more unit for its terminator, which calloc's zeros supply. Target "ab" with
  // no user takes (2 + 1 + 0 + 1) * 2 = 8 bytes.
  const size_t texts = (record.target.size() + 1 + record.user.size() + 1) * sizeof(char16_t);
  const size_t total = sizeof(CREDENTIALW) + texts + record.blob.bytes.size();
  auto* raw = static_cast<unsigned char*>(std::calloc(1, total));
  if (raw == nullptr) return nullptr;
  auto* credential = reinterpret_cast<PCREDENTIALW>(raw);
  auto* target = reinterpret_cast<char16_t*>(raw + sizeof(CREDENTIALW));
  std::memcpy(target, record.target.data(), record.target.size() * sizeof(char16_t));
  char16_t* user = target + record.target.size() + 1;
  std::memcpy(user, record.user.data(), record.user.size() * sizeof(char16_t));
  // The blob is plain bytes and needs no alignment, so it can follow the texts directly. It has no
  // terminator; its length is in CredentialBlobSize.
  unsigned char* blob = raw + sizeof(CREDENTIALW) + texts;
  std::memcpy(blob, record.blob.bytes.data(), record.blob.bytes.size());
  credential->Type = record.type;
  credential->TargetName = target;
  credential->UserName = record.user.empty() ? nullptr : user;
  credential->Persist = record.persist;
  credential->LastWritten.dwLowDateTime = static_cast<DWORD>(record.written);
  credential->LastWritten.dwHighDateTime = static_cast<DWORD>(record.written >> 32);
  credential->CredentialBlobSize = static_cast<DWORD>(record.blob.bytes.size());
  credential->CredentialBlob = record.blob.bytes.empty() ? nullptr : blob;
  return credential;
}

}  // namespace
}  // namespace QivPlat

extern "C" {

BOOL WINAPI CredReadW(LPCWSTR targetName, DWORD type, DWORD flags, PCREDENTIALW* credential) {
  using namespace QivPlat;
  // Cleared before the checks, so the caller holds null after a failure.
  if (credential != nullptr) *credential = nullptr;
  std::u16string target;
  if (credential == nullptr || flags != 0 || !ValidTarget(targetName, type, target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Record record;
  // A record that fails its tag check or does not deserialize is reported just like one that does
  // not exist.
  if (!FindRecord(type, FoldedTarget(target), record)) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  *credential = MakeCredential(record);
  if (*credential == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CredWriteW(PCCREDENTIALW credential, DWORD flags) {
  using namespace QivPlat;
  std::u16string target;
  if (credential == nullptr || flags != 0 || !ValidTarget(credential->TargetName, credential->Type, target) ||
      credential->CredentialBlobSize > CRED_MAX_CREDENTIAL_BLOB_SIZE ||
      (credential->CredentialBlobSize != 0 && credential->CredentialBlob == nullptr) ||
      Utf16Length(credential->UserName) > CRED_MAX_USERNAME_LENGTH || credential->Persist < CRED_PERSIST_SESSION ||
      credential->Persist > CRED_PERSIST_ENTERPRISE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Record record;
  record.type = credential->Type;
  record.persist = credential->Persist;
  record.target = target;
  if (credential->UserName != nullptr) record.user.assign(credential->UserName, Utf16Length(credential->UserName));
  record.blob.bytes.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // The time is taken now; a LastWritten set by the caller is not used.
  record.written = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  Secret bytes;
  Serialize(record, bytes);
  const std::string folded = FoldedTarget(target);
  bool written = false;
  // In both branches the new record is written before copies elsewhere are removed, so a failed
  // write does not cost the caller the earlier record.
  if (record.persist == CRED_PERSIST_SESSION) {
    written = SessionWrite(record.type, folded, bytes);
    // Copies left in the other stores would come back into view once the session and its key are
    // gone.
    if (written) {
      KeyringDelete(record.type, folded);
      FileDelete(record.type, folded);
    }
  } else {
    // The desktop keyring is tried first; the file store takes the record when that fails, for
    // instance without a session bus.
    written = KeyringWrite(record.type, folded, bytes);
    if (written)
      FileDelete(record.type, folded);
    else
      written = FileWrite(record.type, folded, bytes);
    // FindRecord asks the session first, so an earlier session record left here would hide the new
    // one.
    if (written) SessionDelete(record.type, folded);
  }
  if (!written) {
    SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CredDeleteW(LPCWSTR targetName, DWORD type, DWORD flags) {
  using namespace QivPlat;
  std::u16string target;
  if (flags != 0 || !ValidTarget(targetName, type, target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string folded = FoldedTarget(target);
  // Three separate statements, not one || chain, so that success in one store does not skip the
  // others.
  const bool session = SessionDelete(type, folded);
  const bool keyring = KeyringDelete(type, folded);
  const bool file = FileDelete(type, folded);
  if (!session && !keyring && !file) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

void WINAPI CredFree(PVOID buffer) {
  if (buffer == nullptr) return;
  auto* credential = static_cast<PCREDENTIALW>(buffer);
  // Has to come before the free, and relies on the caller leaving the blob pointer and size as
  // CredReadW set them.
  if (credential->CredentialBlob != nullptr) OPENSSL_cleanse(credential->CredentialBlob, credential->CredentialBlobSize);
  // Texts and blob lie in the same allocation, so one free releases them, and pointers taken from
  // the record die with it.
  std::free(buffer);
}

}  // extern "C"
