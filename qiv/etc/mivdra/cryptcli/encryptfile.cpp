// File encryption: the room key (validated, else replaced), the integrity key, signed data of the
// file signed through the key servers at their time, and the envelope for the room certificate.
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/oss/sec/cms/cmsmsg.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

constexpr int32_t kContentCipher = 3;
constexpr int32_t kBinaryFormat = 0;

// Puts one slash between the URL so far and the new segment, whether or not the URL already ends
// in one. The segment is escaped by itself, so "R 1" becomes "R%201".
void AppendSegment(AnsiStr& url, const AnsiStr& segment) {
  if (!url.HasSuffix('/')) url += "/";
  url += QivGuiBase::EscapeURL(segment);
}

}  // namespace

// Gets a usable room key first, then signs input into a temporary file, then wraps that file for
// the room certificate. Each failure returns false at once. refused is reset here and after that
// handed only to GetRoomKey.
bool CryptClient::Encrypt(const QivGuiBase::File& input, const QivGuiBase::File& output, bool& refused) {
  refused = false;
  RoomKey roomKey;
  if (!GetRoomKey(roomKey, refused, AnsiStr(), AnsiStr())) return false;
  // A key the product server holds that does not check out is replaced, not reported.
  if (!roomKey.certificate.IsEmpty() && roomKey.wrappedKey.GetLen() != 0 && !ValidateRoomKey(roomKey)) {
    // Clearing makes a key that fails validation look like a missing one, so the next branch
    // replaces it.
    roomKey.Clear();
  }
  // A certificate without its wrapped key, or the reverse, counts as no key.
  if (roomKey.certificate.IsEmpty() || roomKey.wrappedKey.GetLen() == 0) {
    AnsiStr room;
    Array<Val> certificates;
    AnsiStr seqnr;
    // seqnr comes with the certificate list and must go back with the upload of the key made for
    // that list.
    if (!GetRoomCertificates(room, certificates, seqnr)) return false;
    if (!GenerateWrappedKey(room, certificates, roomKey)) return false;
    if (!UploadNewRoomKey(roomKey.wrappedKey, seqnr)) return false;
    // The new key passes the same check as a stored one before anything is signed or encrypted
    // with it.
    if (!ValidateRoomKey(roomKey)) return false;
  }
  // The base URL, the room and the group all go into the signed attributes, so each must be there
  // before signing starts.
  if (baseUrl.GetLen() == 0) {
    SetErrorMessage("Invalid URL");
    return false;
  }
  if (roomKey.room.GetLen() == 0) {
    SetErrorMessage("Invalid room");
    return false;
  }
  if (group.GetLen() == 0) {
    SetErrorMessage("Invalid group");
    return false;
  }
  AnsiStr roomUrl = baseUrl;
  AppendSegment(roomUrl, AnsiStr("mx"));
  AppendSegment(roomUrl, roomKey.room);
  KVMap attributes;
  attributes.Set(AnsiStr(kGroupAttribute), Val(group))
      .Set(AnsiStr(kRoomAttribute), Val(roomKey.room))
      .Set(AnsiStr(kRoomUrlAttribute), Val(roomUrl));

  // The empty subId leaves the choice of key to the server; its answer fills in the subId and the
  // certificate that Sign uses below.
  if (!GetKeyCertificate(AnsiStr("integrity"), AnsiStr(), integrityKey)) return false;

  // The signed data passes through a file because Save takes its content from one.
  QivGuiBase::TempFile signedFile(QivGuiBase::File(QivGuiBase::FileTypeUnique, output.GetTail() + ".tmp", true));
  if (!signedFile.IsValid()) {
    // The error text is taken before SetErrorMessage or any other call can change the last error.
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not create temporary file: %s", reason.GetStr());
    return false;
  }
  // The signing time follows the key server, not the local clock.
  const datetime signingTime = GetKeyServerTime();
  if (!QivOssSec::CryptoMessageSyntax::Sign(input, signedFile, integrityKey.certificate, this, attributes,
                                            &signingTime)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not sign file: %s", reason.GetStr());
    return false;
  }

  QivOssSec::CMSMsg envelope;
  if (!envelope.CreateEnvelopedData(kContentCipher)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not create enveloped data: %s", reason.GetStr());
    return false;
  }
  // The room certificate is the one recipient, so opening the envelope takes the room's private
  // key.
  if (!envelope.AddRecipient(roomKey.certificate)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not add recipient: %s", reason.GetStr());
    return false;
  }
  // The envelope is written beside output and takes its place only whole: a failed write leaves
  // whatever output held before.
  QivGuiBase::TempFile envelopeFile(
      QivGuiBase::File(QivGuiBase::FileTypeUnique, output.GetDirectory(), output.GetTail() + ".tmp", true));
  if (!envelopeFile.IsValid()) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not create temporary file: %s", reason.GetStr());
    return false;
  }
  if (!envelope.Save(kBinaryFormat, signedFile, envelopeFile)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not encrypt file: %s", reason.GetStr());
    return false;
  }
  if (!envelopeFile.Move(output, false)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not encrypt file: %s", reason.GetStr());
    return false;
  }
  // The file now stands at output, so envelopeFile is set to name nothing.
  envelopeFile = QivGuiBase::File();
  return true;
}

}  // namespace QivMivdra
