// Signed data through an ISignHash: see sign.h. The signature leaves OpenSSL through an RSA method
// whose sign call hands the digest to the ISignHash: OpenSSL treats a key with its own method as
// foreign and signs through the method instead of a provider.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "qiv/oss/sec/cms/sign.h"

#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstring>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/oss/sec/asn1/openssl_internal.h"

namespace QivOssSec {
namespace {

// What passes between Sign and the callback that OpenSSL calls deep inside its own code. The
// callback can only answer 0 or 1, so the real reason of a failure waits here until Sign reports
// it. Both pointers are borrowed, publicKey from the signer's certificate.
struct SignCall {
  ISignHash* signHash = nullptr;
  EVP_PKEY* publicKey = nullptr;
  bool failed = false;
  AnsiStr reason;
};

// Returns false so that a caller can record the reason and leave in one statement.
bool Refuse(SignCall& call, const AnsiStr& reason) {
  call.failed = true;
  call.reason = reason;
  return false;
}

// The signature over SHA-512 digest bytes, checked with the certificate's key before it is used.
bool SignDigest(SignCall& call, const unsigned char* digest, unsigned length, unsigned char* signature,
                unsigned* signatureLength, unsigned room) {
  QivGuiBase::Blob answer;
  // Cleared first so that an error left by an earlier call is not reported as the reason of this
  // one.
  SetLastError(0);
  if (!call.signHash->SignHash(QivGuiBase::BlobConst(digest, length), answer)) {
    const DWORD error = GetLastError();
    return Refuse(call, error != 0 ? QivGuiBase::GetErrorMessage(error) : AnsiStr("The hash was not signed"));
  }
  // room is the size of the key's modulus, 256 for a 2048-bit key, and the space the signature may
  // fill. The copy below relies on this check.
  if (answer.GetLen() == 0 || answer.GetLen() > room)
    return Refuse(call, QivGuiBase::FmtArgs("The signature has %u bytes, the key's take %u", answer.GetLen(), room));
  // An answer made with another key is caught here, before it becomes part of the message.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, call.publicKey, nullptr);
  const bool good = check != nullptr && EVP_PKEY_verify_init(check) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(check, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_CTX_set_signature_md(check, EVP_sha512()) == 1 &&
                    EVP_PKEY_verify(check, answer.GetData(), answer.GetLen(), digest, length) == 1;
  EVP_PKEY_CTX_free(check);
  if (!good) {
    // The failed check leaves entries in OpenSSL's error queue that would otherwise mix with the
    // recorded reason.
    ERR_clear_error();
    return Refuse(call, AnsiStr("The signature does not verify with the signer's certificate"));
  }
  std::memcpy(signature, answer.GetData(), answer.GetLen());
  *signatureLength = answer.GetLen();
  return true;
}

// Called by OpenSSL while the message is written. It finds its SignCall through the method's
// application data, since the signature of the callback has no room for a context.
int RsaSign(int type, const unsigned char* digest, unsigned int length, unsigned char* signature,
            unsigned int* signatureLength, const RSA* rsa) {
  auto* call = static_cast<SignCall*>(RSA_meth_get0_app_data(RSA_get_method(rsa)));
  if (call == nullptr) return 0;
  // Sign asks for SHA-512 alone, whose digest has 64 bytes. SignDigest verifies with that hash, so
  // nothing else may get through.
  if (type != NID_sha512 || length != 64) {
    Refuse(*call, QivGuiBase::FmtArgs("Unexpected digest %s to sign", OBJ_nid2sn(type)));
    return 0;
  }
  return SignDigest(*call, digest, length, signature, signatureLength, static_cast<unsigned>(RSA_size(rsa))) ? 1 : 0;
}

// A key of the certificate's public half whose signatures come from the call.
class ForeignKey {
 public:
  // The key goes first: the RSA object in it uses the method while it is being freed and does not
  // own it.
  ~ForeignKey() {
    EVP_PKEY_free(key_);
    RSA_meth_free(method_);
  }
  // Keeps pointers to call and to the certificate's key, so both must outlive this object.
  bool Make(const Certificate& signer, SignCall& call) {
    EVP_PKEY* publicKey = X509_get0_pubkey(signer.GetX509());
    if (publicKey == nullptr || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA)
      return Fail(AnsiStr("CryptoMessageSyntax::Sign: the signer's certificate has no RSA key"));
    call.publicKey = publicKey;
    // Null tells EVP_PKEY_get_bn_param to allocate the numbers. BN_free accepts null, so the
    // failure path need not know which of them was made.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
        EVP_PKEY_get_bn_param(publicKey, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
      BN_free(n);
      BN_free(e);
      return FailOpenSsl("CryptoMessageSyntax::Sign: the signer's key");
    }
    // A copy of the standard method, so that replacing the sign call does not touch other RSA keys
    // in the process.
    method_ = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    RSA* rsa = RSA_new();
    key_ = EVP_PKEY_new();
    // RSA_set0_key comes last because it takes over n and e on success. If any step in the chain
    // fails, they still belong to this function and are freed below.
    bool ok = method_ != nullptr && rsa != nullptr && key_ != nullptr &&
              RSA_meth_set1_name(method_, "qiv outside signer") == 1 && RSA_meth_set_sign(method_, RsaSign) == 1 &&
              RSA_meth_set0_app_data(method_, &call) == 1 && RSA_set_method(rsa, method_) == 1 &&
              RSA_set0_key(rsa, n, e, nullptr) == 1;
    if (!ok) {
      BN_free(n);
      BN_free(e);
    }
    // On success key_ owns rsa. On failure rsa is freed here, and with it n and e if they were
    // already handed over.
    ok = ok && EVP_PKEY_assign_RSA(key_, rsa) == 1;
    if (!ok) {
      RSA_free(rsa);
      return FailOpenSsl("CryptoMessageSyntax::Sign: the signing key");
    }
    return true;
  }
  EVP_PKEY* Get() const { return key_; }

 private:
  RSA_METHOD* method_ = nullptr;
  EVP_PKEY* key_ = nullptr;
};

bool AddAttributes(CMS_SignerInfo* info, const QivGuiBase::KVMap& attributes, const datetime* signingTime) {
  // The arrays have no const element access; nothing here changes them.
  auto& keys = const_cast<QivGuiBase::Array<AnsiStr>&>(attributes.GetKeys());
  // keys and values run in parallel: the value at an index belongs to the key at the same index.
  auto& values = const_cast<QivGuiBase::Array<QivGuiBase::Val>&>(attributes.GetValues());
  for (int i = 0; i < static_cast<int>(keys.GetCount()); ++i) {
    const AnsiStr& key = keys[i];
    // The 1 admits only the dotted numeric form; a name that OpenSSL knows is refused.
    ASN1_OBJECT* object = OBJ_txt2obj(key.GetStr(), 1);
    if (object == nullptr)
      return Fail(QivGuiBase::FmtArgs("CryptoMessageSyntax::Sign: the attribute %s is no object identifier", key.GetStr()));
    const int nid = OBJ_obj2nid(object);
    // The content type and the digest are filled in by OpenSSL, and the signing time has its own
    // parameter. Taking them from the map too could put one attribute in twice.
    if (nid == NID_pkcs9_contentType || nid == NID_pkcs9_messageDigest || nid == NID_pkcs9_signingTime) {
      ASN1_OBJECT_free(object);
      return Fail(QivGuiBase::FmtArgs("CryptoMessageSyntax::Sign: the attribute %s is the signer's own", key.GetStr()));
    }
    if (values[i].GetType() != QivGuiBase::VAL_STR) {
      ASN1_OBJECT_free(object);
      return Fail(QivGuiBase::FmtArgs("CryptoMessageSyntax::Sign: the attribute %s is no text", key.GetStr()));
    }
    const AnsiStr value = values[i].GetStr();
    // Both the object and the text are copied into the signer info, so the object can be freed at
    // once whether or not this succeeds.
    const bool added = CMS_signed_add1_attr_by_OBJ(info, object, V_ASN1_UTF8STRING, value.GetStr(),
                                                   static_cast<int>(value.GetLen())) == 1;
    ASN1_OBJECT_free(object);
    if (!added) return FailOpenSsl("CryptoMessageSyntax::Sign: an attribute");
  }
  // With no time given, OpenSSL puts in the present time when it signs.
  if (signingTime == nullptr) return true;
  const datetime& t = *signingTime;
  if (!QivGuiBase::IsValidDateTime(t))
    return Fail(QivGuiBase::FmtArgs("CryptoMessageSyntax::Sign: invalid signing time %04d-%02d-%02d %02d:%02d:%02d", t.year,
                                    t.month, t.day, t.hour, t.minute, t.second));
  // 2024-03-05 07:08:09 becomes 20240305070809Z. The Z marks UTC, so the caller's time must be in
  // UTC.
  const AnsiStr text = QivGuiBase::FmtArgs("%04d%02d%02d%02d%02d%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  ASN1_TIME* time = ASN1_TIME_new();
  // The X.509 variant picks the type by the year: 1950 to 2049 become UTCTime with two year
  // digits, others GeneralizedTime. Hence time->type is passed on, and the length -1 says that the
  // value is an ASN.1 string object and not raw bytes.
  const bool ok = time != nullptr && ASN1_TIME_set_string_X509(time, text.GetStr()) == 1 &&
                  CMS_signed_add1_attr_by_NID(info, NID_pkcs9_signingTime, time->type, time, -1) == 1;
  ASN1_TIME_free(time);
  return ok ? true : FailOpenSsl("CryptoMessageSyntax::Sign: the signing time");
}

}  // namespace

bool CryptoMessageSyntax::Sign(const QivGuiBase::File& input, const QivGuiBase::File& output, const Certificate& signer,
                               ISignHash* signHash, const QivGuiBase::KVMap& attributes, const datetime* signingTime) {
  if (signer.IsEmpty()) return Fail(AnsiStr("CryptoMessageSyntax::Sign: no signer certificate"));
  if (signHash == nullptr) return Fail(AnsiStr("CryptoMessageSyntax::Sign: no signer"));
  ERR_clear_error();
  // Declared before key, so it is destroyed after it; the key's method holds its address.
  SignCall call;
  call.signHash = signHash;
  ForeignKey key;
  if (!key.Make(signer, call)) return false;
  // CMS_PARTIAL leaves the signer open for the attributes added below, and CMS_STREAM puts off
  // reading the content until the output is written. CMS_DETACHED is not among the flags, so the
  // content goes into the message.
  const unsigned flags = CMS_BINARY | CMS_PARTIAL | CMS_STREAM | CMS_NOSMIMECAP;
  CMS_ContentInfo* cms = CMS_sign(nullptr, nullptr, nullptr, nullptr, flags);
  CMS_SignerInfo* info = cms != nullptr ? CMS_add1_signer(cms, signer.GetX509(), key.Get(), EVP_sha512(), flags) : nullptr;
  if (info == nullptr) {
    CMS_ContentInfo_free(cms);
    return FailOpenSsl("CryptoMessageSyntax::Sign");
  }
  // Done before the files are opened, so a bad attribute leaves an existing output file as it was.
  if (!AddAttributes(info, attributes, signingTime)) {
    CMS_ContentInfo_free(cms);
    return false;
  }
  QivGuiBase::DiskFile in, out;
  // The input is opened first, so when it is missing no output is created.
  if (!in.Open(input) || !out.Create(output)) {
    // Saved because freeing the message might change the thread's error before the caller reads
    // it.
    const DWORD error = GetLastError();
    CMS_ContentInfo_free(cms);
    SetLastError(error);
    return false;
  }
  BIO* inBio = NewFileReadBio(in);
  BIO* outBio = NewFileWriteBio(out);
  // The whole work happens in this call: the input is read and hashed in pieces while it is
  // written, and at the end RsaSign asks the ISignHash for the signature.
  const bool ok = inBio != nullptr && outBio != nullptr && i2d_CMS_bio_stream(outBio, cms, inBio, static_cast<int>(flags)) == 1;
  // Must be fetched before the BIOs are freed, as they hold it. A read error goes before a write
  // error.
  const DWORD error = FileBioError(inBio) != 0 ? FileBioError(inBio) : FileBioError(outBio);
  BIO_free(inBio);
  BIO_free(outBio);
  // The message shares the signing key, so it must be gone before key is destroyed and frees the
  // method.
  CMS_ContentInfo_free(cms);
  const bool closed = out.Close();
  // The most specific reason wins: the signer's own, then a file error, then OpenSSL's, which
  // would only show that writing stopped.
  if (call.failed) {
    ERR_clear_error();
    return Fail(call.reason);
  }
  if (error != 0) {
    ERR_clear_error();
    SetLastError(error);
    return false;
  }
  if (!ok) return FailOpenSsl("CryptoMessageSyntax::Sign");
  // Even when all was written, a failed close counts as a failure.
  return closed;
}

}  // namespace QivOssSec
