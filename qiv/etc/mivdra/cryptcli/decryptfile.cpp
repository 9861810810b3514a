// File decryption: the envelope opened with the room's key or by the key servers, the inner content
// by its type, and for signed data the signatures and every signer's integrity certificate.
#include <string>
#include <string_view>

#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/oss/sec/cms/cmsmsg.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::FmtArgs;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// Content types as CMSMsg::GetType reports them. Decrypt uses 0 for content that does not parse as
// a message, so 0 must stay distinct from these.
constexpr int kSignedData = 2;
constexpr int kEnvelopedData = 3;
constexpr int kDigestedData = 5;
// Both go to GetDigest for the signer's certificate. The resulting text is compared with the list
// asked for as "sha256", so the algorithm here and that name must change together or no signer
// would be found.
constexpr int32_t kSha256 = 2;
constexpr int32_t kHexadecimal = 1;
// How far a signer's asserted signing time may lie after the key servers' time (their clocks and
// ours differ a little); a later one is a signature dated into the future.
constexpr int64_t kSigningTimeToleranceSeconds = 15 * 60;

// A missing attribute and one that is not a string both come back as empty text, so the caller
// needs one test for "no usable value".
AnsiStr AttributeText(const KVMap& attributes, const char* name) {
  const Val* value = attributes.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr();
}

// Takes both letter cases; -1 marks a character that is no digit, which cannot be mistaken for a
// value since those run from 0 to 15.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits a byte; false for an odd length or another character.
bool DecodeHex(const AnsiStr& text, AnsiStr& decoded) {
  // Empty text is refused too, so success means at least one byte. For example "514F" gives 5*16+1
  // = 81 'Q' and 4*16+15 = 79 'O'.
  const unsigned length = text.GetLen();
  if (length == 0 || length % 2 != 0) return false;
  std::string bytes;
  bytes.reserve(length / 2);
  for (unsigned i = 0; i < length; i += 2) {
    const int high = HexDigit(text.GetStr()[i]);
    const int low = HexDigit(text.GetStr()[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  // Written only on success, so a caller's text survives a failed attempt. The explicit length
  // keeps zero bytes inside the result.
  decoded = AnsiStr(QivGuiBase::AnsiSubStr(bytes.data(), static_cast<unsigned>(bytes.size())));
  return true;
}

// Folds ASCII letters only, independent of the locale, which is enough for hexadecimal digests:
// "00FF" equals "00ff". The length test comes first so that one index is valid for both texts.
bool SameTextIgnoringCase(const AnsiStr& a, const AnsiStr& b) {
  if (a.GetLen() != b.GetLen()) return false;
  for (unsigned i = 0; i < a.GetLen(); ++i) {
    char x = a.GetStr()[i];
    char y = b.GetStr()[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The return value says whether the content reached output, verified whether the signer checks
// passed. True with verified false is therefore a normal result, and the error message then holds
// the reason. With the plain room key the content is written before the certificate lists are
// fetched; through the key servers it is written only after the lists are loaded and the
// signatures hold.
bool CryptClient::Decrypt(const QivGuiBase::File& input, const QivGuiBase::File& output, bool& isSigned,
                          bool& verified) {
  // Cleared before anything can fail, so no early return leaves the caller's old values standing.
  isSigned = false;
  verified = false;
  QivOssSec::CMSMsg envelope;
  if (!envelope.Load(input)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not parse encrypted file: %s", reason.GetStr());
    return false;
  }
  // A bare signed message parses but stops here, before any server is asked.
  if (envelope.GetType() != kEnvelopedData) {
    const AnsiStr type = envelope.GetTypeStr();
    SetErrorMessage("Invalid content type %s", type.GetStr());
    return false;
  }
  QivGuiBase::PtrContainerQueue<QivOssSec::CMSKeyTransRecipient> recipients;
  if (!envelope.GetRecipients(recipients)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not read encrypted content keys: %s", reason.GetStr());
    return false;
  }
  // No choice is made among several recipients: two fail even if the room's certificate is one of
  // them.
  if (recipients.GetCount() != 1) {
    SetErrorMessage("Could not get encrypted content key");
    return false;
  }
  // These queues count from 1, unlike Array, which counts from 0. The reference points into
  // recipients, which must outlive it.
  const QivOssSec::CMSKeyTransRecipient& recipient = *recipients.Get(1);
  RoomKey roomKey;
  bool refused = false;
  // Issuer and serial number name the certificate the file was encrypted for, so the request is
  // for the key belonging to that certificate.
  if (!GetRoomKey(roomKey, refused, recipient.issuer, recipient.serialNumber)) return false;
  // GetRoomKey can succeed without a usable key. The certificate is needed in both cases, and with
  // it either the wrapped key or the plain private key.
  if (roomKey.certificate.IsEmpty() || (roomKey.wrappedKey.GetLen() == 0 && roomKey.privateKey.IsEmpty())) {
    CryptTrace(2, FmtArgs("CryptClient::Decrypt: room=[%s] keyid=[%s/%s]", roomKey.room.GetStr(),
                          recipient.serialNumber.GetStr(), recipient.issuer.GetStr()));
    SetErrorMessage("Could not find matching room key");
    return false;
  }
  // If the product server hands out both forms, the plain key wins and no key server is asked to
  // decrypt. The flag also decides below when the content is written and what a failed list
  // request returns.
  const bool plainRoomKey = !roomKey.privateKey.IsEmpty();
  if (plainRoomKey) {
    if (!envelope.SetRecipientKey(roomKey.certificate, roomKey.privateKey)) {
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not set recipient key: %s", reason.GetStr());
      return false;
    }
  } else {
    // Only the envelope's encrypted content key is passed on, with the wrapped room key; the
    // content itself is decrypted here with the key that comes back.
    const AnsiStr encryptedKey =
        QivGuiBase::Binary2B64Str(recipient.encryptedKey.GetData(), recipient.encryptedKey.GetLen());
    AnsiStr contentKey;
    if (!DecryptDocumentKey(roomKey.wrappedKey, encryptedKey, contentKey)) return false;
    if (!envelope.SetContentKey(contentKey)) {
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not set content key: %s", reason.GetStr());
      return false;
    }
  }
  // What the envelope holds is known only once it is decrypted, so the content goes to a temporary
  // file first and output stays untouched until its type is decided.
  QivGuiBase::TempFile content(QivGuiBase::File(QivGuiBase::FileTypeUnique, input.GetTail() + ".tmp", true));
  if (!content.IsValid()) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not create temporary file: %s", reason.GetStr());
    return false;
  }
  if (!envelope.GetContent(content)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not decrypt file: %s", reason.GetStr());
    return false;
  }
  envelope.Clear();

  QivOssSec::CMSMsg inner;
  const bool isMessage = inner.Load(content);
  // Content that is no message gets 0 and takes the plain branch, as does a message of any type
  // other than signed or digested.
  const int type = isMessage ? inner.GetType() : 0;
  if (type != kSignedData && type != kDigestedData) {
    // Another writer's plain file in the envelope.
    inner.Clear();
    // An existing output is replaced.
    if (!content.Move(output, false)) {
      SetErrorMessage("Could not move temporary file");
      return false;
    }
    // The moved file now belongs to the caller, so the holder lets go of it before going out of
    // scope.
    content = QivGuiBase::File();
    return true;
  }
  // Digested data names no signer, so both flags stay false.
  if (type == kDigestedData) {
    if (!inner.GetContent(output)) {
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not read digested content: %s", reason.GetStr());
      return false;
    }
    return true;
  }
  // Tells the type of the content, not that a signature holds. It stays true when a later step
  // returns false, so the return value has to be read first.
  isSigned = true;
  if (plainRoomKey) {
    // The signatures are checked over the content, which comes out; whether the signers are the
    // group's integrity keys is for the checks below, which only withhold verified.
    if (!inner.Verify()) {
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not verify signature: %s", reason.GetStr());
      return false;
    }
    if (!inner.GetContent(output)) {
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not read signed content: %s", reason.GetStr());
      return false;
    }
  }
  // Store A: the key servers' authorities and trusted issuers, the chains' ends; store B: the
  // trusted issuers alone, one of which must have issued each integrity certificate.
  AnsiStr certStoreText;
  AnsiStr trustStoreText;
  QivOssSec::CertStore storeA;
  QivOssSec::CertStore storeB;
  // Returning plainRoomKey means "is the content already out?". With the plain key it is, and the
  // failure costs only verified; through the key servers nothing has been written yet, and the
  // call fails.
  if (!GetCertStore(certStoreText)) return plainRoomKey;
  if (!GetTrustStore(trustStoreText)) return plainRoomKey;
  if (!storeA.Load(certStoreText, nullptr)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not parse list of root and intermediate CA certificates: %s", reason.GetStr());
    return plainRoomKey;
  }
  // Adds to what store A already holds; a chain may run through certificates of both lists.
  if (!storeA.Load(trustStoreText, nullptr)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not parse list of trusted issuing certificates: %s", reason.GetStr());
    return plainRoomKey;
  }
  unsigned trusted = 0;
  if (!storeB.Load(trustStoreText, &trusted)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not parse list of trusted issuing certificates: %s", reason.GetStr());
    return plainRoomKey;
  }
  // An empty list can parse without error, yet no issuer could ever be found in store B. Through
  // the key servers this ends the call before any content is written.
  if (trusted == 0) {
    SetErrorMessage("No trusted issuing certificates");
    return plainRoomKey;
  }
  // The signatures over the content; each signer's chain to store A is checked below at the time
  // it signed, since at the present time every file would fail once its certificate expired.
  if (!plainRoomKey && !inner.Verify()) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not verify signature: %s", reason.GetStr());
    return false;
  }
  // Must stay behind Verify, so that on this route content with a broken signature never reaches
  // output.
  if (!plainRoomKey && !inner.GetContent(output)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not read signed content: %s", reason.GetStr());
    return false;
  }

  // The content is out: from here a failure only withholds verified.
  QivGuiBase::PtrContainerQueue<QivOssSec::CMSSigner> signers;
  if (!inner.GetSigners(signers)) {
    SetErrorMessage("Could not read signer information");
    return true;
  }
  // Read once, after the list requests above, and used for all signers. An invalid time is caught
  // in the loop and withholds verified.
  const datetime keyServerTime = GetKeyServerTime();
  // The first signer that fails a check ends the loop, so one bad signer withholds verified for
  // the whole file even if others pass.
  for (unsigned n = 1; n <= signers.GetCount(); ++n) {
    const QivOssSec::CMSSigner& signer = *signers.Get(n);
    if (signer.certificate.IsEmpty()) {
      SetErrorMessage("Invalid signer certificate");
      return true;
    }
    AnsiStr signerGroup = AttributeText(signer.attributes, kGroupAttribute);
    const AnsiStr signerRoom = AttributeText(signer.attributes, kRoomAttribute);
    const AnsiStr signerRoomUrl = AttributeText(signer.attributes, kRoomUrlAttribute);
    CryptTrace(2, FmtArgs("CryptClient::DecryptFile: group=[%s]", signerGroup.GetStr()));
    CryptTrace(2, FmtArgs("CryptClient::DecryptFile: room=[%s]", signerRoom.GetStr()));
    CryptTrace(2, FmtArgs("CryptClient::DecryptFile: roomurl=[%s]", signerRoomUrl.GetStr()));
    // The group selects the integrity list to ask for, so nothing can be looked up without it.
    if (signerGroup.GetLen() == 0) {
      SetErrorMessage("Could not determine group of signer");
      return true;
    }
    // The length test keeps the four-character view inside the text. "514F5A2E372E31" decodes to
    // "QOZ.7.1"; text that is not hexadecimal is used as it stands.
    if (signerGroup.GetLen() < 4 || std::string_view(signerGroup.GetStr(), 4) != "QOZ.") {
      AnsiStr decoded;
      if (DecodeHex(signerGroup, decoded)) signerGroup = decoded;
    }
    AnsiStr digest;
    if (!signer.certificate.GetDigest(kSha256, kHexadecimal, digest) || digest.GetLen() == 0) {
      SetErrorMessage("Could not determine signer certificate digest");
      return true;
    }
    Array<Val> integrity;
    if (!GetIntegrityCertificates(signerGroup, integrity, AnsiStr("sha256"))) return true;
    bool listed = false;
    // Entries that are not strings are passed over, and the search stops at the first match.
    for (unsigned i = 0; i < integrity.GetCount() && !listed; ++i) {
      const Val& entry = integrity.Get(static_cast<int>(i));
      listed = entry.GetType() == QivGuiBase::VAL_STR && SameTextIgnoringCase(entry.GetStr(), digest);
    }
    if (!listed) {
      SetErrorMessage("Could not find a matching integrity certificate");
      return true;
    }
    // The chain counts at the time the signer asserts, so an old file stays good after its
    // certificate expired; a time ahead of the key servers' would make that assertion free.
    if (!QivGuiBase::IsValidDateTime(signer.signingTime)) {
      SetErrorMessage("Could not verify integrity certificate chain: Invalid signing time");
      return true;
    }
    // Only a time ahead counts against the signer: 900 seconds ahead still passes, 1200 does not,
    // and a time years back is accepted here.
    if (!QivGuiBase::IsValidDateTime(keyServerTime) ||
        QivGuiBase::DateTime2SimpleTime(signer.signingTime) - QivGuiBase::DateTime2SimpleTime(keyServerTime) >
            kSigningTimeToleranceSeconds) {
      SetErrorMessage("Could not verify integrity certificate chain: Signing time after key server time");
      return true;
    }
    QivGuiBase::PtrContainerQueue<QivOssSec::Certificate> chain;
    // The chain comes back with the signer's own certificate first and its issuer second, which
    // the checks below rely on.
    const QivOssSec::CertVerifyResult result =
        signer.certificate.VerifyChain(storeA, &chain, false, false, signer.signingTime, false);
    if (!result.IsValid()) {
      SetErrorMessage("Could not verify integrity certificate chain: %s", result.GetResultString().GetStr());
      return true;
    }
    for (unsigned i = 1; i <= chain.GetCount(); ++i) {
      AnsiStr subject;
      chain.Get(i)->GetSubject(subject);
      CryptTrace(2, FmtArgs("CryptClient::Decrypt: certchain = %s", subject.GetStr()));
    }
    // A self-signed certificate can form a chain of one; it has no separate issuer, and Get(2)
    // would have nothing to return.
    if (chain.GetCount() < 2) {
      SetErrorMessage("Could not verify integrity certificate: Invalid issuer");
      return true;
    }
    // A chain that ends in store A is not enough: the direct issuer itself must be in store B, not
    // merely some authority further up.
    const QivOssSec::Certificate& issuer = *chain.Get(2);
    if (!storeB.Contains(issuer)) {
      AnsiStr subject;
      issuer.GetSubject(subject);
      SetErrorMessage("Untrusted integrity certificate issuer: %s", subject.GetStr());
      return true;
    }
  }
  verified = true;
  return true;
}

}  // namespace QivMivdra
