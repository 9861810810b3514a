// The key-server requests: the payload of each request type, the reading and checking of its answer,
// and the text lookups of the key servers' certificate lists.
#include <cerrno>

#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/codecs.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// A member that is missing or of another type reads as empty.
AnsiStr TextMember(const KVMap& payload, const char* name) {
  const Val* value = payload.GetPtr(AnsiStr(name));
  // Callers can therefore do with one length check: a missing member, a number such as 7 and an
  // empty text all end in the same "Invalid" message.
  return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr();
}

// A member that is no object gives an empty map, and a TextMember lookup in that gives an empty
// text. So "key": "k" is reported as an invalid id without a check of its own.
KVMap ObjectMember(const KVMap& payload, const char* name) {
  const Val* value = payload.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_DIC ? value->GetDic() : KVMap();
}

// The first element of a list member as text; empty for an empty list or an element of another type.
AnsiStr FirstTextOf(const KVMap& payload, const char* name) {
  const Val* value = payload.GetPtr(AnsiStr(name));
  // A bare text is not taken for a list of one: "K" reads as empty, ["K"] as "K".
  if (value == nullptr || value->GetType() != QivGuiBase::VAL_VEC) return AnsiStr();
  Array<Val> list = value->GetVec();
  if (list.GetCount() == 0) return AnsiStr();
  const Val& first = list.Get(0);
  return first.GetType() == QivGuiBase::VAL_STR ? first.GetStr() : AnsiStr();
}

KVMap ExternalCertificate(const AnsiStr& text) {
  KVMap certificate;
  certificate.Set(AnsiStr("type"), Val("externalCertificate")).Set(AnsiStr("encodedCertificate"), Val(text));
  return certificate;
}

// One external certificate per element, in order; an element that is no text is sent empty.
Array<Val> EncryptionKeys(Array<Val> certificates) {
  Array<Val> keys;
  for (unsigned i = 0; i < certificates.GetCount(); ++i) {
    const Val& element = certificates.Get(static_cast<int>(i));
    // An element of another type still takes its place in the list, so the number of keys sent
    // equals the number of certificates given.
    keys.Append(Val(ExternalCertificate(element.GetType() == QivGuiBase::VAL_STR ? element.GetStr() : AnsiStr())));
  }
  return keys;
}

// The answer check of one request as a callable.
template <class Function>
class CheckOf final : public CryptClient::PayloadCheck {
 public:
  // Keeps the lambda by value, but the lambdas here capture the caller's outputs by reference, so
  // a check must not outlive the call that made it. They capture the client as well, which is why
  // Check ignores its first argument.
  explicit CheckOf(Function function) : function_(function) {}
  bool Check(CryptClient&, const KVMap& payload) override { return function_(payload); }

 private:
  Function function_;
};

}  // namespace

// The thread's last error comes first, and errno counts only when that is 0. Call it straight
// after the failed step, because a later call may overwrite either value.
AnsiStr CryptClient::SystemErrorText() {
  DWORD code = GetLastError();
  if (code == 0) code = static_cast<DWORD>(errno);
  return QivGuiBase::GetErrorMessage(code, 0, 1);
}

// Common path of the request methods below. The answer's payload stays local here, so results
// leave only through check, and requests with nothing to read pass null. When a check returns
// false, the request goes on to the next key server; a check can therefore run more than once and
// must reset its outputs each time.
bool CryptClient::RunKeyServerRequest(int index, const KVMap& members, const AnsiStr& tokenId, const KVMap& tokenKey,
                                      PayloadCheck* check) {
  KVMap payload;
  return ExchangeWithKeyServers(MakeEnvelope(index, members), index, tokenId, tokenKey, payload, check);
}

// The token is asked for the group being configured, without a key. Empty lists are sent as empty
// lists, not left out.
bool CryptClient::ConfigGroup(const AnsiStr& group, const AnsiStr& groupName, const AnsiStr& ownerGroup,
                              const Array<Val>& authnRootCertificates, const Array<Val>& authnIssuingCertificates,
                              const Array<Val>& authnCrlUrls) {
  KVMap members;
  members.Set(AnsiStr("groupId"), Val(group))
      .Set(AnsiStr("groupName"), Val(groupName))
      .Set(AnsiStr("ownerGroupId"), Val(ownerGroup))
      .Set(AnsiStr("authnRootCertificates"), Val(authnRootCertificates))
      .Set(AnsiStr("authnIssuingCertificates"), Val(authnIssuingCertificates))
      .Set(AnsiStr("authnCrlUrls"), Val(authnCrlUrls));
  return RunKeyServerRequest(RequestConfigGroup, members, group, KVMap(), nullptr);
}

// The new encryption key travels as an external certificate, in the same form as the elements of
// EncryptionKeys.
bool CryptClient::Reencrypt(const AnsiStr& group, const AnsiStr& encryptionCertificate) {
  KVMap members;
  members.Set(AnsiStr("groupId"), Val(group))
      .Set(AnsiStr("encryptionKey"), Val(ExternalCertificate(encryptionCertificate)));
  return RunKeyServerRequest(RequestReencrypt, members, group, KVMap(), nullptr);
}

// Both the encoded key and the password are part of the payload, and neither may show up in the
// trace.
bool CryptClient::ImportKey(const AnsiStr& group, const AnsiStr& id, const AnsiStr& key, const AnsiStr& password) {
  KVMap members;
  members.Set(AnsiStr("groupId"), Val(group))
      .Set(AnsiStr("id"), Val(id))
      .Set(AnsiStr("encodedKey"), Val(key))
      .Set(AnsiStr("password"), Val(password));
  return RunKeyServerRequest(RequestImportKey, members, group, KVMap(), nullptr);
}

bool CryptClient::DeleteKey(const AnsiStr& group, const KVMap& key) {
  KVMap members;
  members.Set(AnsiStr("groupId"), Val(group)).Set(AnsiStr("key"), Val(key));
  // The key to delete goes into the token request as well as into the payload, as the signature
  // key does in SignHashes.
  return RunKeyServerRequest(RequestDeleteKey, members, group, key, nullptr);
}

// The wrapped key serves as the decryption key and encryptedKey as the only element of the data
// list, so only the first element of the answer is read. plainData receives that text as it came,
// without decoding.
bool CryptClient::DecryptDocumentKey(const AnsiStr& wrappedKey, const AnsiStr& encryptedKey, AnsiStr& plainData) {
  KVMap decryptionKey;
  decryptionKey.Set(AnsiStr("type"), Val("wrappedKey")).Set(AnsiStr("encodedWrappedKey"), Val(wrappedKey));
  Array<Val> data;
  data.Append(Val(encryptedKey));
  KVMap members;
  members.Set(AnsiStr("decryptionKey"), Val(decryptionKey))
      .Set(AnsiStr("algorithm"), Val("RSAES-PKCS1-v1_5"))
      .Set(AnsiStr("encryptedData"), Val(data));
  CheckOf check([this, &plainData](const KVMap& payload) {
    // Assigned before the check, so a failed attempt leaves an empty text and not the result of an
    // earlier call.
    plainData = FirstTextOf(payload, "plainData");
    if (plainData.GetLen() == 0) {
      SetErrorMessage("Could not decrypt document key: Invalid plainData");
      return false;
    }
    return true;
  });
  return RunKeyServerRequest(RequestDecrypt, members, object, KVMap(), &check);
}

// The room only chooses the token; the payload holds nothing but the wrapped key.
bool CryptClient::ExportWrappedKey(const AnsiStr& room, const AnsiStr& wrappedKey, AnsiStr& privateKey) {
  KVMap members;
  members.Set(AnsiStr("encodedWrappedKey"), Val(wrappedKey));
  CheckOf check([this, &privateKey](const KVMap& payload) {
    privateKey = TextMember(payload, "encodedPrivateKey");
    if (privateKey.GetLen() == 0) {
      SetErrorMessage("Could not decrypt room key: Invalid encodedPrivateKey");
      return false;
    }
    return true;
  });
  return RunKeyServerRequest(RequestExportWrappedKey, members, room, KVMap(), &check);
}

// Asks for a new key pair, its private part wrapped for the given certificates. For the room "R1"
// the subject is "CN=R1-ch". roomKey is complete only when this returns true: after a failure it
// may hold the room, or the room and a certificate, without a wrapped key.
bool CryptClient::GenerateWrappedKey(const AnsiStr& room, const Array<Val>& certificates, RoomKey& roomKey) {
  KVMap members;
  members.Set(AnsiStr("keyType"), Val(""))
      .Set(AnsiStr("certificateSubject"), Val(AnsiStr("CN=") + room + "-ch"))
      .Set(AnsiStr("encryptionKeys"), Val(EncryptionKeys(certificates)));
  CheckOf check([this, &room, &roomKey](const KVMap& payload) {
    // Nothing of an earlier failed attempt stays in the key.
    roomKey.Clear();
    roomKey.room = room;
    const AnsiStr certificate = TextMember(payload, "encodedX509Certificate");
    if (certificate.GetLen() == 0) {
      SetErrorMessage("Could not generate wrapped key: Invalid encodedX509Certificate");
      return false;
    }
    // Loading is part of the check, so a certificate that cannot be decoded also sends the request
    // to the next key server instead of failing later in the caller.
    if (!roomKey.certificate.Load(certificate, 0)) {
      SetErrorMessage("Could not generate wrapped key: Could not decode encodedX509Certificate");
      return false;
    }
    roomKey.wrappedKey = TextMember(payload, "encodedWrappedKey");
    if (roomKey.wrappedKey.GetLen() == 0) {
      SetErrorMessage("Could not generate wrapped key: Invalid encodedWrappedKey");
      return false;
    }
    return true;
  });
  return RunKeyServerRequest(RequestGenerateWrappedKey, members, room, KVMap(), &check);
}

// Has the same private key wrapped for another list of certificates. The room again serves only
// for the token.
bool CryptClient::ModifyWrappedKey(const AnsiStr& room, const Array<Val>& certificates, const AnsiStr& wrappedKey,
                                   AnsiStr& newWrappedKey) {
  KVMap members;
  members.Set(AnsiStr("encodedWrappedKey"), Val(wrappedKey))
      .Set(AnsiStr("encryptionKeys"), Val(EncryptionKeys(certificates)));
  CheckOf check([this, &newWrappedKey](const KVMap& payload) {
    newWrappedKey = TextMember(payload, "encodedWrappedKey");
    if (newWrappedKey.GetLen() == 0) {
      SetErrorMessage("Could not modify wrapped key: Invalid encodedWrappedKey");
      return false;
    }
    return true;
  });
  return RunKeyServerRequest(RequestModifyWrappedKey, members, room, KVMap(), &check);
}

// An empty subId stays in the handle as an empty member. Encrypt asks for the integrity key that
// way and learns the real subId from the answer.
KVMap CryptClient::GetKeyHandle(const AnsiStr& id, const AnsiStr& subId) {
  KVMap handle;
  handle.Set(AnsiStr("type"), Val("handle")).Set(AnsiStr("id"), Val(id)).Set(AnsiStr("subId"), Val(subId));
  return handle;
}

// Asks for the certificate form of a key and fills entry with the id and subId that the server
// names, which may say more than the handle that was sent.
bool CryptClient::GetKeyCertificate(const AnsiStr& id, const AnsiStr& subId, CertificateEntry& entry) {
  KVMap members;
  members.Set(AnsiStr("key"), Val(GetKeyHandle(id, subId))).Set(AnsiStr("representation"), Val("certificate"));
  CheckOf check([this, &entry](const KVMap& payload) {
    const KVMap key = ObjectMember(payload, "key");
    // All three fields are emptied first, so an id from one key server can't end up beside a
    // certificate from another.
    entry.id = AnsiStr();
    entry.subId = AnsiStr();
    entry.certificate.Clear();
    entry.id = TextMember(key, "id");
    if (entry.id.GetLen() == 0) {
      SetErrorMessage("Could not get integrity certificate: Invalid id");
      return false;
    }
    entry.subId = TextMember(key, "subId");
    if (entry.subId.GetLen() == 0) {
      SetErrorMessage("Could not get integrity certificate: Invalid subId");
      return false;
    }
    const AnsiStr certificate = TextMember(key, "encodedCertificate");
    if (certificate.GetLen() == 0) {
      SetErrorMessage("Could not get integrity certificate: Invalid encodedCertificate");
      return false;
    }
    if (!entry.certificate.Load(certificate, 0)) {
      // Here the reason comes from the system, so it is read before the message is set.
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not parse integrity certificate: %s", reason.GetStr());
      return false;
    }
    return true;
  });
  return RunKeyServerRequest(RequestGetKey, members, object, KVMap(), &check);
}

// Sends one hash as base64 and returns the raw signature bytes. The signature key goes into the
// token request too. A hash of 64 bytes travels as 88 characters.
bool CryptClient::SignHashes(const KVMap& signatureKey, const AnsiStr& algorithm, const QivGuiBase::BlobConst& hash,
                             QivGuiBase::Blob& signature) {
  Array<Val> hashes;
  hashes.Append(Val(QivGuiBase::Binary2B64Str(hash.GetData(), hash.GetLen())));
  KVMap members;
  members.Set(AnsiStr("signatureKey"), Val(signatureKey))
      .Set(AnsiStr("algorithm"), Val(algorithm))
      .Set(AnsiStr("hashesToBeSigned"), Val(hashes));
  CheckOf check([this, &signature](const KVMap& payload) {
    const AnsiStr text = FirstTextOf(payload, "signedHashes");
    if (text.GetLen() == 0) {
      SetErrorMessage("Could not sign hash: Invalid signedHashes");
      return false;
    }
    // Upper bound for the decoded size, with a started group of four counted as full. 344
    // characters give (344 + 3) / 4 * 3 = 258 bytes, while a padded text of that length holds 256.
    unsigned length = ((text.GetLen() + 3) / 4) * 3;
    if (signature.Alloc(length) == nullptr || !QivGuiBase::B64Str2Binary(text, signature.GetData(), length)) {
      // Drops the buffer that was just allocated, so a text such as "ab*d" leaves no half-filled
      // signature.
      signature.Clear();
      SetErrorMessage("Could not decode signedHashes");
      return false;
    }
    // Cuts the buffer to the decoded length, 258 to 256 bytes in the example above; otherwise the
    // surplus bytes would count as signature.
    signature.Clone(length, length, false);
    return true;
  });
  return RunKeyServerRequest(RequestSign, members, object, signatureKey, &check);
}

// Each lookup counts its attempts from zero. A server that fails its check or the GET is passed
// over, and the first text received ends the search. No token is asked for, unlike in the requests
// above.
bool CryptClient::GetKeyServerText(const AnsiStr& path, AnsiStr& text) {
  keyServers.tried = 0;
  // An empty server list gets its own message before anything is sent.
  if (keyServers.urls.GetCount() == 0) {
    SetErrorMessage("Invalid key server URL");
    return false;
  }
  while (NextKeyServer()) {
    if (!CheckKeyServer()) continue;
    if (HttpGetText(MakeKeyServerUrl(path), KVMap(), text)) return true;
  }
  return false;
}

// Both lists come back as plain text; nothing is parsed here.
bool CryptClient::GetCertStore(AnsiStr& text) { return GetKeyServerText(AnsiStr("certstore"), text); }

bool CryptClient::GetTrustStore(AnsiStr& text) { return GetKeyServerText(AnsiStr("truststore"), text); }

}  // namespace QivMivdra
