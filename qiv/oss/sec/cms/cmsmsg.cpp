// CMS messages over OpenSSL with the content read and written in pieces: see cmsmsg.h.
#include "qiv/oss/sec/cms/cmsmsg.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <string>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/oss/sec/asn1/openssl_internal.h"
#include "qiv/oss/sec/certificate/names_internal.h"
#include "qiv/oss/sec/cms/berreader_internal.h"
#include "qiv/oss/sec/cms/attributes_internal.h"

namespace QivOssSec {
namespace {

// The unit of the read loops here; DecryptWithKey adds room for one cipher block to it for the
// output, so memory use does not grow with the content.
constexpr size_t kPiece = 64 * 1024;

bool IsUniversalTag(const BerHeader& h, uint32_t number) { return h.tagClass == 0 && h.tagNumber == number; }

// Visits the children of a constructed element; each visit leaves the input after its child.
template <class Visit>
bool ForEachChild(BerInput& input, const BerHeader& parent, uint64_t limit, Visit visit) {
  // A parent of definite length bounds its children by its own end. An indefinite one has no end
  // to offer, so the caller's limit bounds them until the end mark appears.
  const uint64_t inner = parent.indefinite ? limit : parent.End();
  for (;;) {
    // Only a definite parent ends by position. An empty one returns here before any header is
    // read; a visit that left the input short of or past its child would make this comparison
    // miss.
    if (!parent.indefinite && input.Tell() == parent.End()) return true;
    BerHeader child;
    if (!ReadBerHeader(input, inner, child)) return false;
    // An end mark closes only an indefinite parent, and reading its header has already moved the
    // input behind it.
    if (child.IsEnd()) return parent.indefinite ? true : Fail(AnsiStr("Not a CMS message: an end mark inside a definite length"));
    if (!visit(child)) return false;
  }
}

// Copies the element and drops the copy rather than seeking to its end, because End() has no
// meaning for an element of indefinite length. The copy also puts the kMaxFrame limit on what can
// be skipped.
bool Skip(BerInput& input, const BerHeader& element) {
  std::vector<unsigned char> ignored;
  return CopyBerElement(input, element, ignored);
}

// One key-transport recipient from its element.
bool ReadKeyTransRecipient(BerInput& input, const BerHeader& element, CMSKeyTransRecipient& recipient) {
  // Fields are told apart by position: 0 is the version, 1 the identifier, 2 the key-encryption
  // algorithm, 3 the encrypted key. The counter must advance for every child, including those that
  // are not used.
  unsigned index = 0;
  return ForEachChild(input, element, input.GetSize(), [&](const BerHeader& child) {
    std::vector<unsigned char> bytes;
    // Copied before the switch even when the field is ignored, since this is what moves the input
    // behind the child as ForEachChild requires.
    if (!CopyBerElement(input, child, bytes)) return false;
    const unsigned char* at = bytes.data();
    const long size = static_cast<long>(bytes.size());
    switch (index++) {
      case 1:  // the recipient's identifier: issuer and serial number, or [0] a key identifier
        // Universal tag 16 is a SEQUENCE, so this is the issuer and serial form. A key identifier
        // falls through to the plain return and leaves issuer and serialNumber as they were.
        if (IsUniversalTag(child, 16)) {
          BerInput inner;
          // A second input over the copied bytes, so that walking the identifier does not disturb
          // the outer input, which already stands behind this child. It points into bytes, which
          // outlives it.
          inner.OpenMemory(bytes.data(), bytes.size());
          BerHeader sequence;
          if (!ReadBerHeader(inner, bytes.size(), sequence)) return false;
          unsigned part = 0;
          return ForEachChild(inner, sequence, bytes.size(), [&](const BerHeader& item) {
            std::vector<unsigned char> itemBytes;
            if (!CopyBerElement(inner, item, itemBytes)) return false;
            const unsigned char* p = itemBytes.data();
            // The issuer comes first and the serial number after it. The d2i calls advance p, so
            // each item gets a pointer of its own.
            if (part++ == 0) {
              X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(itemBytes.size()));
              const bool ok = name != nullptr && NameText(name, recipient.issuer);
              X509_NAME_free(name);
              return ok ? true : FailOpenSsl("Reading the recipient's issuer");
            }
            ASN1_INTEGER* serial = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(itemBytes.size()));
            const bool ok = serial != nullptr && SerialText(serial, recipient.serialNumber);
            ASN1_INTEGER_free(serial);
            return ok ? true : FailOpenSsl("Reading the recipient's serial number");
          });
        }
        return true;
      case 3: {  // the encrypted key
        ASN1_OCTET_STRING* key = d2i_ASN1_OCTET_STRING(nullptr, &at, size);
        if (key == nullptr) return FailOpenSsl("Reading the recipient's encrypted key");
        // An empty key passes whatever Create answers for zero bytes; for a key with bytes, a
        // failed Create means that memory ran out.
        const bool ok = recipient.encryptedKey.Create(ASN1_STRING_get0_data(key),
                                                      static_cast<unsigned>(ASN1_STRING_length(key))) ||
                        ASN1_STRING_length(key) == 0;
        ASN1_OCTET_STRING_free(key);
        return ok ? true : Fail(AnsiStr("No memory for the encrypted key"));
      }
      default:
        return true;
    }
  });
}

}  // namespace

// Everything one message needs, replaced as a whole by Clear. Load and CreateEnvelopedData both
// start with Clear, so loaded and creating are never true together.
struct CMSMsg::State {
  ~State() { CMS_ContentInfo_free(cms); }

  BerInput input;
  // The input reads straight from these bytes after a load from text, so they must stay unchanged
  // for as long as the message is in use.
  SecretBytes text;  // the bytes of a message loaded from a text
  BerMessage message;
  // Owned and freed by the destructor. It is parsed from the frame, without the content of signed,
  // enveloped or digested data, so calls that need the content must supply it through a BIO.
  CMS_ContentInfo* cms = nullptr;
  bool loaded = false;

  Certificate recipientCertificate;
  PrivateKey recipientKey;
  SecretBytes contentKey;
  // At most one of the two flags is set: SetRecipientKey and SetContentKey each reset the other's,
  // so the last successful call decides how GetContent decrypts.
  bool haveRecipientKey = false;
  bool haveContentKey = false;

  bool creating = false;
  // Points to OpenSSL's own description of the cipher, which is not freed here.
  const EVP_CIPHER* cipher = nullptr;
  std::vector<Certificate> recipients;
};

CMSMsg::CMSMsg() : state_(std::make_unique<State>()) {}

// Defined here because destroying state_ needs the complete State type.
CMSMsg::~CMSMsg() = default;

void CMSMsg::Clear() { state_ = std::make_unique<State>(); }

bool CMSMsg::Loaded(const char* what) const {
  if (state_->loaded) return true;
  return Fail(QivGuiBase::FmtArgs("CMSMsg::%s: no message loaded", what));
}

// Expects state_->input to be open at its start. The frame is read first and then given to
// OpenSSL; loaded is set only when both steps succeed, and a failure of either leaves an empty
// message.
bool CMSMsg::Parse() {
  State& state = *state_;
  ERR_clear_error();
  if (!ReadBerMessage(state.input, state.message)) {
    Clear();
    return false;
  }
  const unsigned char* at = state.message.frame.data();
  // The frame is limited to kMaxFrame, 16 MiB, so its size fits a long even where that has 32
  // bits.
  state.cms = d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(state.message.frame.size()));
  if (state.cms == nullptr) {
    // The reason is fetched before Clear and reported after it, so that tearing down the state
    // cannot get in between the report and the caller.
    const AnsiStr reason = OpenSslReason("Not a CMS message");
    Clear();
    return Fail(reason);
  }
  state.loaded = true;
  return true;
}

bool CMSMsg::Load(const QivGuiBase::File& file) {
  Clear();
  if (!state_->input.OpenFile(file)) {
    // Clear destroys the input with its file, which may change the thread's last error, so the
    // code is saved and put back for the caller.
    const DWORD error = GetLastError();
    Clear();
    SetLastError(error);
    return false;
  }
  return Parse();
}

bool CMSMsg::Load(const AnsiStr& text) {
  Clear();
  ERR_clear_error();
  bool pem = false;
  // Decodes straight into the state, because the input will go on reading from this buffer. Parse
  // may replace the state when it fails, so this reference must not be used after that call.
  SecretBytes& bytes = state_->text;
  if (!DecodeText(text, ASN1::EncodingAny, "CMSMsg::Load", pem, bytes)) return false;
  if (pem) {
    BIO* bio = BIO_new_mem_buf(bytes.Data(), static_cast<int>(bytes.Size() > INT_MAX ? INT_MAX : bytes.Size()));
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const bool read = bio != nullptr && PEM_read_bio(bio, &name, &header, &data, &length) == 1;
    BIO_free(bio);
    // The name is looked at only after a successful read; until then it is still null.
    const bool known = read && (std::strcmp(name, "CMS") == 0 || std::strcmp(name, "PKCS7") == 0);
    if (known) {
      // PEM_read_bio returned the decoded block in a buffer of its own and the BIO over bytes is
      // gone, so bytes can now be resized and overwritten with the binary message.
      bytes.Resize(static_cast<size_t>(length));
      std::memcpy(bytes.Data(), data, static_cast<size_t>(length));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!known) {
      // A well-formed block with another label leaves nothing in OpenSSL's queue, so an error is
      // raised for FailOpenSsl to report. When the read itself failed, PEM_read_bio has given the
      // reason.
      if (read) ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "the block is no CMS message");
      return FailOpenSsl("CMSMsg::Load");
    }
  }
  state_->input.OpenMemory(bytes.Data(), bytes.Size());
  return Parse();
}

// 0 stands both for no message loaded and for a type outside the PKCS #7 arc.
int CMSMsg::GetType() const { return state_->loaded ? state_->message.type : 0; }

AnsiStr CMSMsg::GetTypeStr() const {
  if (!state_->loaded) return AnsiStr();
  const ASN1_OBJECT* type = CMS_get0_type(state_->cms);
  const int nid = OBJ_obj2nid(type);
  if (nid != NID_undef) return AnsiStr(OBJ_nid2sn(nid));
  char text[128];
  // Types that OpenSSL has no name for are given in dotted form. OBJ_obj2txt returns the length
  // the whole text needs, so a result of 128 or more means it was cut off, and an empty string is
  // returned instead of a partial identifier.
  const int length = OBJ_obj2txt(text, sizeof(text), type, 1);
  return length > 0 && static_cast<size_t>(length) < sizeof(text) ? AnsiStr(text) : AnsiStr();
}

bool CMSMsg::GetRecipients(QivGuiBase::PtrContainerQueue<CMSKeyTransRecipient>& recipients) const {
  if (!Loaded("GetRecipients")) return false;
  const State& state = *state_;
  if (state.message.type != 3) return Fail(AnsiStr("CMSMsg::GetRecipients: no enveloped data"));
  const std::vector<unsigned char>& set = state.message.recipientInfos;
  // Walks the copy of the RecipientInfos kept by Parse, so this const method does not move the
  // input that content is read from.
  BerInput input;
  input.OpenMemory(set.data(), set.size());
  BerHeader header;
  if (set.empty() || !ReadBerHeader(input, set.size(), header))
    return Fail(AnsiStr("CMSMsg::GetRecipients: no recipients"));
  ERR_clear_error();
  // Recipients appended before a later one fails stay in the caller's queue.
  return ForEachChild(input, header, set.size(), [&](const BerHeader& child) {
    // The other kinds of recipients have tags of their own ([1] to [4]).
    if (!IsUniversalTag(child, 16) || !child.constructed) return Skip(input, child);
    auto recipient = std::make_unique<CMSKeyTransRecipient>();
    if (!ReadKeyTransRecipient(input, child, *recipient)) return false;
    if (!recipients.Append(recipient.get())) return Fail(AnsiStr("No memory for the recipients"));
    // The queue owns the recipient only once Append has succeeded; until then the unique_ptr frees
    // it on every early return.
    recipient.release();
    return true;
  });
}

bool CMSMsg::SetRecipientKey(const Certificate& certificate, const PrivateKey& key) {
  if (!Loaded("SetRecipientKey")) return false;
  State& state = *state_;
  if (state.message.type != 3) return Fail(AnsiStr("CMSMsg::SetRecipientKey: no enveloped data"));
  if (certificate.IsEmpty() || key.IsEmpty()) return Fail(AnsiStr("CMSMsg::SetRecipientKey: no certificate or no key"));
  ERR_clear_error();
  // A key that is not the certificate's would open nothing: OpenSSL answers a wrong content key
  // with a random one, so that no one learns from the answer, and the content fails at its end.
  if (X509_check_private_key(certificate.GetX509(), key.GetKey()) != 1)
    return FailOpenSsl("CMSMsg::SetRecipientKey: the key is not the certificate's");
  // Looks for the recipient entry that matches the certificate and unwraps the content key into
  // the parsed message.
  if (CMS_decrypt_set1_pkey(state.cms, key.GetKey(), certificate.GetX509()) != 1)
    return FailOpenSsl("CMSMsg::SetRecipientKey");
  // Stored only after every check has passed, so a failed call leaves the earlier choice of key in
  // place. WriteContent hands both to CMS_decrypt.
  state.recipientCertificate = certificate;
  state.recipientKey = key;
  state.haveRecipientKey = true;
  state.contentKey.Clear();
  state.haveContentKey = false;
  return true;
}

bool CMSMsg::SetContentKey(const AnsiStr& key) {
  if (!Loaded("SetContentKey")) return false;
  State& state = *state_;
  if (state.message.type != 3 || state.message.algorithm.empty())
    return Fail(AnsiStr("CMSMsg::SetContentKey: no enveloped data"));
  ERR_clear_error();
  const unsigned char* at = state.message.algorithm.data();
  X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &at, static_cast<long>(state.message.algorithm.size()));
  // The cipher description belongs to OpenSSL and not to the parsed algorithm, so it stays valid
  // after the algorithm is freed.
  const EVP_CIPHER* cipher = algorithm != nullptr ? EVP_get_cipherbyobj(algorithm->algorithm) : nullptr;
  X509_ALGOR_free(algorithm);
  if (cipher == nullptr) return FailOpenSsl("CMSMsg::SetContentKey: unknown content cipher");
  // DecryptWithKey has no authentication tag to give the cipher, so a mode that depends on one is
  // refused here.
  if ((EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0)
    return Fail(AnsiStr("CMSMsg::SetContentKey: an authenticated cipher in enveloped data"));
  SecretBytes bytes;
  // Room for the decoded key, with up to 3 bytes to spare for text whose length is no multiple of
  // 4. A 32-byte key has 44 characters with padding, giving 44 / 4 * 3 + 3 = 36; without padding
  // it has 43, giving 33.
  bytes.Resize(key.GetLen() / 4 * 3 + 3);
  // Passed in as the room available; after the call it is used as the number of bytes decoded.
  unsigned length = static_cast<unsigned>(bytes.Size());
  if (key.GetLen() == 0 || !QivGuiBase::B64Str2Binary(key, bytes.Data(), length))
    return Fail(AnsiStr("CMSMsg::SetContentKey: the key is no Base64 text"));
  bytes.Resize(length);
  // The length must match exactly: AES-256 takes 32 bytes, so a key of 16 is refused here and not
  // later while decrypting.
  if (length != static_cast<unsigned>(EVP_CIPHER_get_key_length(cipher)))
    return Fail(QivGuiBase::FmtArgs("CMSMsg::SetContentKey: the key has %u bytes, the cipher takes %d", length,
                                    EVP_CIPHER_get_key_length(cipher)));
  state.contentKey.Resize(length);
  std::memcpy(state.contentKey.Data(), bytes.Data(), length);
  state.haveContentKey = true;
  state.haveRecipientKey = false;
  state.recipientKey.Clear();
  state.recipientCertificate.Clear();
  return true;
}

namespace {

// The encrypted content through the content key, with the cipher and IV of the algorithm.
bool DecryptWithKey(BerInput& input, const BerHeader& content, const std::vector<unsigned char>& algorithmBytes,
                    const SecretBytes& key, const WriteCallback& write) {
  const unsigned char* at = algorithmBytes.data();
  X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &at, static_cast<long>(algorithmBytes.size()));
  const EVP_CIPHER* cipher = algorithm != nullptr ? EVP_get_cipherbyobj(algorithm->algorithm) : nullptr;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // The order matters: the cipher is chosen first, then the algorithm's parameters set the IV, and
  // the key goes in last with a null IV so that the one already set is kept. The key length is
  // compared before OpenSSL reads that many bytes from key. A non-null cipher implies a non-null
  // algorithm, so its parameter can be read.
  bool ok = cipher != nullptr && context != nullptr &&
            EVP_DecryptInit_ex(context, cipher, nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_asn1_to_param(context, algorithm->parameter) > 0 &&
            EVP_CIPHER_CTX_get_key_length(context) == static_cast<int>(key.Size()) &&
            EVP_DecryptInit_ex(context, nullptr, nullptr, key.Data(), nullptr) == 1;
  X509_ALGOR_free(algorithm);
  if (!ok) {
    EVP_CIPHER_CTX_free(context);
    return FailOpenSsl("CMSMsg::GetContent: the content cipher");
  }
  BerContentReader reader(input, content);
  // An update can give out more than it took in, by less than a block held back from the previous
  // piece, hence the extra block in out.
  std::vector<unsigned char> in(kPiece), out(kPiece + EVP_MAX_BLOCK_LENGTH);
  for (;;) {
    size_t read = 0;
    if (!reader.Read(in.data(), in.size(), read)) {
      ok = false;
      break;
    }
    int written = 0;
    if (read == 0) {
      // The end of the input releases the last block and checks its padding; a wrong key usually
      // shows only here. Earlier pieces have reached the sink by then, so its data counts only if
      // this function returns true. The last write may be of 0 bytes, when the final block is all
      // padding.
      ok = EVP_DecryptFinal_ex(context, out.data(), &written) == 1;
      if (!ok) FailOpenSsl("CMSMsg::GetContent: decrypting");
      else ok = write(out.data(), static_cast<size_t>(written));
      break;
    }
    if (EVP_DecryptUpdate(context, out.data(), &written, in.data(), static_cast<int>(read)) != 1) {
      ok = FailOpenSsl("CMSMsg::GetContent: decrypting");
      break;
    }
    if (!write(out.data(), static_cast<size_t>(written))) {
      ok = false;
      break;
    }
  }
  // The buffer still holds decrypted content, and OPENSSL_cleanse is not optimized away as a plain
  // memset could be.
  OPENSSL_cleanse(out.data(), out.size());
  EVP_CIPHER_CTX_free(context);
  return ok;
}

}  // namespace

// The common path of both GetContent overloads. The sink must point to a WriteCallback; it
// receives the content in order and piece by piece, and may have received part of it when this
// returns false.
bool CMSMsg::WriteContent(const void* sink) {
  const WriteCallback& write = *static_cast<const WriteCallback*>(sink);
  State& state = *state_;
  const int type = state.message.type;
  // 2 is signed, 3 enveloped and 5 digested data.
  if (type != 2 && type != 3 && type != 5)
    return Fail(QivGuiBase::FmtArgs("CMSMsg::GetContent: the content of %s is not read", GetTypeStr().GetStr()));
  if (!state.message.hasContent) return Fail(AnsiStr("CMSMsg::GetContent: the message carries no content"));
  // With a bare content key there is no recipient for OpenSSL to look up, so the content is
  // decrypted directly with the cipher.
  if (type == 3 && state.haveContentKey)
    return DecryptWithKey(state.input, state.message.content, state.message.algorithm, state.contentKey, write);
  if (type == 3 && !state.haveRecipientKey) return Fail(AnsiStr("CMSMsg::GetContent: no key set"));
  BerContentReader reader(state.input, state.message.content);
  // Signed content is copied out as it stands; its signatures are checked only by Verify.
  if (type == 2) {
    std::vector<unsigned char> piece(kPiece);
    for (;;) {
      size_t read = 0;
      if (!reader.Read(piece.data(), piece.size(), read)) return false;
      if (read == 0) return true;
      if (!write(piece.data(), read)) return false;
    }
  }
  // The BIOs are given pointers to these two callbacks, and the first refers to the reader, so all
  // three must outlive the BIOs freed below.
  ReadCallback readContent = [&reader](void* buffer, size_t n, size_t& read) { return reader.Read(buffer, n, read); };
  WriteCallback writeContent = write;
  BIO* in = NewCallbackReadBio(&readContent);
  BIO* out = NewCallbackWriteBio(&writeContent);
  ERR_clear_error();
  bool ok = in != nullptr && out != nullptr;
  // The content is passed as detached content, since the frame OpenSSL parsed lacks it. CMS_BINARY
  // keeps line ends from being translated, which would change the digest.
  if (ok && type == 5) ok = CMS_digest_verify(state.cms, in, out, CMS_BINARY) == 1;
  if (ok && type == 3)
    ok = CMS_decrypt(state.cms, state.recipientKey.GetKey(), state.recipientCertificate.GetX509(), in, out,
                     CMS_BINARY) == 1;
  BIO_free(in);
  BIO_free(out);
  // A failed read or write of ours has its reason already; OpenSSL's queue holds the rest.
  if (!ok && ERR_peek_error() != 0) return FailOpenSsl("CMSMsg::GetContent");
  return ok;
}

bool CMSMsg::GetContent(const QivGuiBase::File& file) {
  if (!Loaded("GetContent")) return false;
  QivGuiBase::DiskFile out;
  // The output is created before any content is read, so a failure further on leaves an empty or
  // partial file behind.
  if (!out.Create(file)) return false;
  DWORD error = 0;
  WriteCallback write = [&out, &error](const void* data, size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (n > 0) {
      // Write is given an unsigned count, so large blocks go out in pieces of at most 1 GiB: 2.5
      // GiB becomes 1, 1 and 0.5 GiB.
      const unsigned piece = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
      if (!out.Write(bytes, piece)) {
        // Saved at once, because the OpenSSL calls and the Close that follow may change the last
        // error. A disk error then takes precedence over what OpenSSL made of the failed write.
        error = GetLastError();
        return false;
      }
      bytes += piece;
      n -= piece;
    }
    return true;
  };
  const bool ok = WriteContent(&write);
  // Closed in a statement of its own so that it also happens after a failure; a failed Close makes
  // the whole call fail.
  const bool closed = out.Close();
  if (error != 0) {
    ERR_clear_error();
    SetLastError(error);
    return false;
  }
  return ok && closed;
}

bool CMSMsg::GetContent(QivGuiBase::Blob& content) {
  if (!Loaded("GetContent")) return false;
  std::string bytes;
  WriteCallback write = [&bytes](const void* data, size_t n) {
    // Blob sizes are unsigned. Comparing with the room left avoids an overflowing sum, and since
    // bytes never exceeds UINT_MAX the subtraction cannot wrap.
    if (n > UINT_MAX - bytes.size()) return Fail(AnsiStr("CMSMsg::GetContent: the content is too large for memory"));
    bytes.append(static_cast<const char*>(data), n);
    return true;
  };
  // The caller's blob is touched only after all the content has been read and, where that applies,
  // decrypted or checked.
  if (!WriteContent(&write)) return false;
  if (bytes.empty()) {
    content.Clear();
    return true;
  }
  if (!content.Create(bytes.data(), static_cast<unsigned>(bytes.size())))
    return Fail(AnsiStr("CMSMsg::GetContent: no memory for the content"));
  return true;
}

// Without a store only the signatures over the content are checked, not whether the signers'
// certificates lead to a trusted issuer.
bool CMSMsg::Verify() { return VerifyWith(nullptr); }

bool CMSMsg::Verify(const CertStore& store) { return VerifyWith(&store); }

bool CMSMsg::VerifyWith(const CertStore* store) {
  if (!Loaded("Verify")) return false;
  State& state = *state_;
  if (state.message.type != 2) return Fail(AnsiStr("CMSMsg::Verify: no signed data"));
  if (!state.message.hasContent) return Fail(AnsiStr("CMSMsg::Verify: the message carries no content"));
  BerContentReader reader(state.input, state.message.content);
  ReadCallback readContent = [&reader](void* buffer, size_t n, size_t& read) { return reader.Read(buffer, n, read); };
  BIO* in = NewCallbackReadBio(&readContent);
  ERR_clear_error();
  unsigned flags = CMS_BINARY;
  if (store == nullptr) flags |= CMS_NO_SIGNER_CERT_VERIFY;
  // No extra certificates are passed, so the signers' must be in the message. With a null output
  // the content is only hashed, and it is streamed from the input.
  const bool ok = in != nullptr &&
                  CMS_verify(state.cms, nullptr, store != nullptr ? store->GetStore() : nullptr, in, nullptr, flags) == 1;
  BIO_free(in);
  if (!ok && ERR_peek_error() != 0) return FailOpenSsl("CMSMsg::Verify");
  return ok;
}

bool CMSMsg::GetSigners(QivGuiBase::PtrContainerQueue<CMSSigner>& signers) const {
  if (!Loaded("GetSigners")) return false;
  const State& state = *state_;
  if (state.message.type != 2) return Fail(AnsiStr("CMSMsg::GetSigners: no signed data"));
  ERR_clear_error();
  // Matches the certificates the message carries to its signers; a signer without one stays so.
  CMS_set1_signers_certs(state.cms, nullptr, 0);
  ERR_clear_error();
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(state.cms);
  for (int i = 0; infos != nullptr && i < sk_CMS_SignerInfo_num(infos); ++i) {
    CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, i);
    auto signer = std::make_unique<CMSSigner>();
    X509* certificate = nullptr;
    // The certificate is borrowed from the message and stays null for a signer that no carried
    // certificate matched.
    CMS_SignerInfo_get0_algs(info, nullptr, &certificate, nullptr, nullptr);
    signer->certificate = Certificate(certificate);
    if (!ReadSignedAttributes(info, signer->signingTime, signer->attributes)) return false;
    if (!signers.Append(signer.get())) return Fail(AnsiStr("No memory for the signers"));
    signer.release();
  }
  return true;
}

bool CMSMsg::CreateEnvelopedData(int32_t cipher) {
  // Discards a loaded message and any recipients added before. With an unknown cipher the object
  // stays empty and AddRecipient refuses to work.
  Clear();
  if (cipher != CipherAes256Cbc)
    return Fail(QivGuiBase::FmtArgs("CMSMsg::CreateEnvelopedData: unknown cipher algorithm %d", static_cast<int>(cipher)));
  state_->cipher = EVP_aes_256_cbc();
  state_->creating = true;
  return true;
}

bool CMSMsg::AddRecipient(const Certificate& certificate) {
  if (!state_->creating) return Fail(AnsiStr("CMSMsg::AddRecipient: no enveloped data created"));
  if (certificate.IsEmpty()) return Fail(AnsiStr("CMSMsg::AddRecipient: no certificate"));
  state_->recipients.push_back(certificate);
  return true;
}

bool CMSMsg::Save(int32_t format, const QivGuiBase::File& content, const QivGuiBase::File& output) {
  State& state = *state_;
  if (format != FormatBinary)
    return Fail(QivGuiBase::FmtArgs("CMSMsg::Save: unknown format %d", static_cast<int>(format)));
  if (!state.creating) return Fail(AnsiStr("CMSMsg::Save: no enveloped data created"));
  if (state.recipients.empty()) return Fail(AnsiStr("CMSMsg::Save: no recipient"));
  QivGuiBase::DiskFile in, out;
  // Opened before the output is created, so content that cannot be opened leaves no output file
  // behind.
  if (!in.Open(content)) return false;
  if (!out.Create(output)) return false;
  ERR_clear_error();
  STACK_OF(X509)* certificates = sk_X509_new_null();
  bool ok = certificates != nullptr;
  for (size_t i = 0; ok && i < state.recipients.size(); ++i)
    ok = sk_X509_push(certificates, state.recipients[i].GetX509()) > 0;
  BIO* inBio = NewFileReadBio(in);
  BIO* outBio = NewFileWriteBio(out);
  // With CMS_STREAM, CMS_encrypt only prepares the structure and the content is read and encrypted
  // while i2d_CMS_bio_stream writes it. Without the flag the whole encrypted content would be held
  // in memory.
  const unsigned flags = CMS_BINARY | CMS_STREAM;
  CMS_ContentInfo* cms = ok && inBio != nullptr && outBio != nullptr
                             ? CMS_encrypt(certificates, inBio, state.cipher, flags)
                             : nullptr;
  ok = cms != nullptr && i2d_CMS_bio_stream(outBio, cms, inBio, static_cast<int>(flags)) == 1;
  // Read while the BIOs still exist. An error of the input comes first; either one is preferred to
  // OpenSSL's reason, which would only say that a BIO failed.
  const DWORD error = FileBioError(inBio) != 0 ? FileBioError(inBio) : FileBioError(outBio);
  CMS_ContentInfo_free(cms);
  sk_X509_free(certificates);
  BIO_free(inBio);
  BIO_free(outBio);
  // Closed after its BIO is freed. The result is returned at the end, so data that could not be
  // finished on closing is not reported as saved.
  const bool closed = out.Close();
  if (error != 0) {
    ERR_clear_error();
    SetLastError(error);
    return false;
  }
  if (!ok) return FailOpenSsl("CMSMsg::Save");
  return closed;
}

}  // namespace QivOssSec
