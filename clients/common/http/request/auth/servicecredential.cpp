// The credential store helpers: see servicecredential.h.
#include "clients/common/http/request/auth/servicecredential.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "plat/wincred.h"

namespace CXHttp {
namespace {

constexpr unsigned kKeptChars = 337, kPrefixChars = 272;

}  // namespace

QivGuiBase::WideStr StoredCredentialTarget(const AnsiStr& target) {
  const QivGuiBase::WideStr wide(target);
  const unsigned length = wide.GetLen();
  if (length <= kKeptChars) return wide;
  unsigned prefix = kPrefixChars;
  // The cut never parts a surrogate pair.
  const char16_t last = wide.GetStr()[prefix - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --prefix;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(target.GetStr()), target.GetLen(), digest);
  static const char digits[] = "0123456789abcdef";
  std::u16string shortened(wide.GetStr(), prefix);
  shortened.push_back(u'#');
  for (unsigned char byte : digest) {
    shortened.push_back(static_cast<char16_t>(digits[byte >> 4]));
    shortened.push_back(static_cast<char16_t>(digits[byte & 15]));
  }
  return QivGuiBase::WideStr(shortened.c_str());
}

bool ReadServiceCredential(const AnsiStr& target, const AnsiStr& expectedUser, AnsiStr& secret) {
  const QivGuiBase::WideStr name = StoredCredentialTarget(target);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(name.GetStr(), CRED_TYPE_GENERIC, 0, &credential) || credential == nullptr) return false;
  const AnsiStr user = credential->UserName != nullptr ? AnsiStr(credential->UserName) : AnsiStr();
  const bool accepted = std::strcmp(user.GetStr(), expectedUser.GetStr()) == 0;
  if (accepted) {
    secret = AnsiStr(reinterpret_cast<const char16_t*>(credential->CredentialBlob), credential->CredentialBlobSize / 2);
  }
  if (credential->CredentialBlob != nullptr) OPENSSL_cleanse(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  return accepted;
}

bool WriteServiceCredential(const AnsiStr& target, const AnsiStr& user, const AnsiStr& secret, LONG persistence) {
  const QivGuiBase::WideStr name = StoredCredentialTarget(target);
  QivGuiBase::WideStr blob(secret);
  const QivGuiBase::WideStr userName(user);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = const_cast<LPWSTR>(name.GetStr());
  credential.CredentialBlobSize = blob.GetLen() * 2;
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char16_t*>(blob.GetStr()));
  credential.Persist = static_cast<DWORD>(persistence + 1);
  credential.UserName = user.GetLen() != 0 ? const_cast<LPWSTR>(userName.GetStr()) : nullptr;
  const bool written = CredWriteW(&credential, 0) != FALSE;
  if (blob.GetLen() != 0) OPENSSL_cleanse(const_cast<char16_t*>(blob.GetStr()), blob.GetLen() * 2);
  return written;
}

bool DeleteServiceCredential(const AnsiStr& target) {
  const QivGuiBase::WideStr name = StoredCredentialTarget(target);
  return CredDeleteW(name.GetStr(), CRED_TYPE_GENERIC, 0) || GetLastError() == ERROR_NOT_FOUND;
}

void WipeText(AnsiStr& text) {
  if (text.GetLen() != 0) OPENSSL_cleanse(const_cast<char*>(text.GetStr()), text.GetLen());
  text = AnsiStr();
}

}  // namespace CXHttp
