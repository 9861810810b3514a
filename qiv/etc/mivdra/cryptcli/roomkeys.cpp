// The product server's encryption requests: authorization tokens, room keys and certificates, new
// room keys and the integrity certificates of a group.
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/values/json.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// The product server's identifier of a key it refuses to hand out on purpose.
constexpr const char* kRefusedKey = "QOZ.1.1001.1.422645";

// A missing field reads as empty; one of another type too, reported by the value's getter.
AnsiStr TextOf(const KVMap& answer, const char* name) {
  const Val* value = answer.GetPtr(AnsiStr(name));
  return value != nullptr ? value->GetStr() : AnsiStr();
}

Array<Val> ListOf(const KVMap& answer, const char* name) {
  const Val* value = answer.GetPtr(AnsiStr(name));
  return value != nullptr ? value->GetVec() : Array<Val>();
}

bool FlagOf(const KVMap& answer, const char* name) {
  const Val* value = answer.GetPtr(AnsiStr(name));
  return value != nullptr ? value->GetBool() : false;
}

}  // namespace

bool CryptClient::GetAuthorizationToken(const AnsiStr& operation, const AnsiStr& id, const KVMap& keyMap) {
  const AnsiStr url = MakeServerUrl(AnsiStr("authztoken"), id, AnsiStr(), AnsiStr());
  if (url.GetLen() == 0) return false;
  KVMap request;
  request.Set(AnsiStr("keyserver"), Val(keyServers.current)).Set(AnsiStr("operation"), Val(operation));
  if (transaction.GetLen() != 0) request.Set(AnsiStr("transaction"), Val(transaction));
  if (keyMap.IsValid()) request.Set(AnsiStr("key"), Val(keyMap));
  KVMap answer;
  if (!HttpPost(url, request, KVMap(), answer)) {
    const AnsiStr reason = errorMessage;
    SetErrorMessage("Could not get authorization token: %s", reason.GetStr());
    return false;
  }
  const AnsiStr token = TextOf(answer, "authztoken");
  if (token.GetLen() == 0) {
    SetErrorMessage("Invalid authorization token");
    return false;
  }
  authzToken = token;
  return true;
}

bool CryptClient::GetRoomKey(RoomKey& roomKey, bool& refused, const AnsiStr& issuer, const AnsiStr& serial) {
  const AnsiStr url = MakeServerUrl(AnsiStr("key"), object, AnsiStr(), AnsiStr());
  if (url.GetLen() == 0) return false;
  KVMap answer;
  bool sent = false;
  if (issuer.GetLen() == 0 && serial.GetLen() == 0) {
    sent = HttpGet(url, KVMap(), answer);
  } else {
    KVMap id;
    id.Set(AnsiStr("issuer"), Val(issuer)).Set(AnsiStr("serial"), Val(serial));
    KVMap request;
    request.Set(AnsiStr("id"), Val(id));
    sent = HttpPost(url, request, KVMap(), answer);
  }
  if (!sent) {
    const AnsiStr reason = errorMessage;
    SetErrorMessage("Could not get room key: %s", reason.GetStr());
    return false;
  }
  const AnsiStr errorId = TextOf(answer, "errorid");
  const AnsiStr errorText = TextOf(answer, "errortext");
  const AnsiStr room = TextOf(answer, "room");
  const AnsiStr certificate = TextOf(answer, "certificate");
  const AnsiStr data = TextOf(answer, "data");
  const AnsiStr plain = TextOf(answer, "plain");
  const AnsiStr answerGroup = TextOf(answer, "group");
  const Array<Val> servers = ListOf(answer, "keyserver");
  const bool answerCertAuth = FlagOf(answer, "certauth");
  if (errorId == kRefusedKey) {
    refused = true;
    SetErrorMessage("%s", errorText.GetStr());
    return false;
  }
  if (errorId.GetLen() != 0 || errorText.GetLen() != 0) {
    SetErrorMessage("Could not get room key: %s", errorText.GetStr());
    return false;
  }
  roomKey.Clear();
  roomKey.room = room;
  // A text that does not load leaves the member empty; the caller sees that.
  if (certificate.GetLen() != 0) roomKey.certificate.Load(certificate, QivOssSec::ASN1::EncodingAny);
  roomKey.wrappedKey = data;
  if (plain.GetLen() != 0) roomKey.privateKey.Load(plain, QivOssSec::ASN1::EncodingAny);
  group = answerGroup;
  SetKeyServer(servers);
  certAuth = answerCertAuth;
  return true;
}

bool CryptClient::GetRoomCertificates(AnsiStr& room, Array<Val>& certificates, AnsiStr& seqnr) {
  const AnsiStr url = MakeServerUrl(AnsiStr("certlist"), object, AnsiStr(), AnsiStr());
  if (url.GetLen() == 0) return false;
  KVMap answer;
  if (!HttpGet(url, KVMap(), answer)) {
    const AnsiStr reason = errorMessage;
    SetErrorMessage("Could not get room certificates: %s", reason.GetStr());
    return false;
  }
  room = TextOf(answer, "room");
  seqnr = TextOf(answer, "seqnr");
  certificates = ListOf(answer, "certificates");
  group = TextOf(answer, "group");
  SetKeyServer(ListOf(answer, "keyserver"));
  certAuth = FlagOf(answer, "certauth");
  return true;
}

bool CryptClient::UploadNewRoomKey(const AnsiStr& wrappedKey, const AnsiStr& seqnr) {
  const AnsiStr url = MakeServerUrl(AnsiStr("newkey"), object, AnsiStr(), AnsiStr());
  if (url.GetLen() == 0) return false;
  KVMap request;
  request.Set(AnsiStr("seqnr"), Val(seqnr)).Set(AnsiStr("key"), Val(wrappedKey));
  const Val value(request);
  AnsiStr json;
  AnsiStr error;
  if (!QivGuiBase::Val2JSON(value, json, error, false)) {
    SetErrorMessage("Could not upload new room key: Could not convert object to JSON: %s", error.GetStr());
    return false;
  }
  TraceJsonLines("CryptClient::HttpPost: request", json, &value);
  // The answer is not read: a success status is all that counts.
  AnsiStr ignored;
  if (!HttpPostRaw(url, json, KVMap(), ignored)) {
    const AnsiStr reason = errorMessage;
    SetErrorMessage("Could not upload new room key: %s", reason.GetStr());
    return false;
  }
  return true;
}

bool CryptClient::GetIntegrityCertificates(const AnsiStr& groupName, Array<Val>& list, const AnsiStr& digestName) {
  const AnsiStr url = MakeServerUrl(AnsiStr("certlist"), groupName, AnsiStr("integrity"), digestName);
  if (url.GetLen() == 0) return false;
  KVMap answer;
  if (!HttpGet(url, KVMap(), answer)) {
    const AnsiStr reason = errorMessage;
    SetErrorMessage("Could not get integrity certificates: %s", reason.GetStr());
    return false;
  }
  list = ListOf(answer, "integrity");
  return true;
}

}  // namespace QivMivdra
