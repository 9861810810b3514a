// The check that a room key was made by the key servers: the inner signing certificate its wrapped
// key names chains to the key servers' authorities and issued the room certificate, at their time.
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/sec/cms/cmsmsg.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Unpacks the wrapped key as a CMS message holding JSON, takes the inner signing certificate from
// it and runs two chain checks against one store: first the inner certificate, then the room
// certificate with the inner one added. Last it compares the room certificate's direct issuer with
// the inner certificate. The steps build on each other, and the first that fails ends the check
// with false.
bool CryptClient::ValidateRoomKey(const RoomKey& roomKey) {
  QivOssSec::CMSMsg message;
  if (!message.Load(roomKey.wrappedKey)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not parse room key: %s", reason.GetStr());
    return false;
  }
  QivGuiBase::Blob content;
  if (!message.GetContent(content)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not extract room key content: %s", reason.GetStr());
    return false;
  }
  Val parsed;
  AnsiStr error;
  // The content is a run of bytes with a length and need not end in a zero, so the length goes
  // along.
  const AnsiStr text(QivGuiBase::AnsiSubStr(reinterpret_cast<const char*>(content.GetData()), content.GetLen()));
  if (!QivGuiBase::JSON2Val(text, parsed, error)) {
    SetErrorMessage("Could not parse room key content: %s", error.GetStr());
    return false;
  }
  // JSON that is no dictionary, such as a list, becomes an empty one and ends in the same message
  // as a missing field.
  const KVMap fields = parsed.GetType() == QivGuiBase::VAL_DIC ? parsed.GetDic() : KVMap();
  const Val* field = fields.GetPtr(AnsiStr("encodedInnerSigningCertificate"));
  const AnsiStr innerText = field != nullptr && field->GetType() == QivGuiBase::VAL_STR ? field->GetStr() : AnsiStr();
  if (innerText.GetLen() == 0) {
    SetErrorMessage("Invalid room key: Invalid encodedInnerSigningCertificate");
    return false;
  }
  QivOssSec::Certificate inner;
  if (!inner.Load(innerText, 0)) {
    SetErrorMessage("Invalid room key: Could not parse encodedInnerSigningCertificate");
    return false;
  }
  AnsiStr authorities;
  if (!GetCertStore(authorities)) return false;
  AnsiStr issuers;
  if (!GetTrustStore(issuers)) return false;
  QivOssSec::CertStore store;
  if (!store.Load(authorities, nullptr)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not parse list of root and intermediate CA certificates: %s", reason.GetStr());
    return false;
  }
  // Goes into the same store as the authorities, so both chain checks can draw on either list.
  if (!store.Load(issuers, nullptr)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not parse list of trusted issuing certificates: %s", reason.GetStr());
    return false;
  }
  // The key server that answered the lookups gives the time of every chain check.
  if (!CheckKeyServer()) return false;
  const datetime time = GetKeyServerTime();
  // Must come before the inner certificate enters the store, so that it is judged by the key
  // servers' certificates alone.
  const QivOssSec::CertVerifyResult issuerResult = inner.VerifyChain(store, nullptr, false, false, time, false);
  if (!issuerResult.IsValid()) {
    SetErrorMessage("Could not verify room key issuer certificate chain: %s", issuerResult.GetResultString().GetStr());
    return false;
  }
  // The room certificate's check needs its issuer in the store, and the inner certificate came
  // with the key, not with the lists.
  if (!store.Add(inner)) {
    const AnsiStr reason = SystemErrorText();
    SetErrorMessage("Could not add inner signing certificate to store: %s", reason.GetStr());
    return false;
  }
  QivGuiBase::PtrContainerQueue<QivOssSec::Certificate> chain;
  const QivOssSec::CertVerifyResult roomResult = roomKey.certificate.VerifyChain(store, &chain, false, true, time, false);
  if (!roomResult.IsValid()) {
    SetErrorMessage("Could not verify room key certificate chain: %s", roomResult.GetResultString().GetStr());
    return false;
  }
  // The queue counts from 1: the room certificate, then its direct issuer.
  for (unsigned i = 1; i <= chain.GetCount(); ++i) {
    AnsiStr subject;
    chain.Get(i)->GetSubject(subject);
    CryptTrace(2, QivGuiBase::FmtArgs("CryptClient::ValidateRoomKey: certchain = %s", subject.GetStr()));
  }
  // A chain of one has no issuer, and entry 2 read below would not exist.
  if (chain.GetCount() < 2) {
    SetErrorMessage("Could not verify room key: Invalid issuer");
    return false;
  }
  // A valid chain is not enough: another certificate in the store could have issued the room
  // certificate. Only 0, meaning equal, ties it to the certificate named in the wrapped key.
  if (QivOssSec::Certificate::Compare(*chain.Get(2), inner) != 0) {
    SetErrorMessage("Could not verify room key: Unexpected issuer");
    return false;
  }
  return true;
}

}  // namespace QivMivdra
