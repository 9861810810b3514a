// Signing by the integrity key and by a named key, and the making, unwrapping and re-wrapping of
// room keys for the web application.
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/codecs.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

constexpr const char* kIntegrityAlgorithm = "RSASSA-PKCS1-v1_5-SHA-512";

// A member of an entry that is no object, or a member that is missing or no text, reads as empty.
AnsiStr EntryText(const Val& entry, const char* name) {
  if (entry.GetType() != QivGuiBase::VAL_DIC) return AnsiStr();
  const KVMap fields = entry.GetDic();
  const Val* value = fields.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr();
}

Val ResultEntry(const AnsiStr& id, const char* name, const AnsiStr& text) {
  KVMap entry;
  entry.Set(AnsiStr("id"), Val(id)).Set(AnsiStr(name), Val(text));
  return Val(entry);
}

}  // namespace

bool CryptClient::SignHash(const QivGuiBase::BlobConst& hash, QivGuiBase::Blob& signature) {
  if (integrityKey.id.GetLen() == 0 || integrityKey.subId.GetLen() == 0 || integrityKey.certificate.IsEmpty()) {
    SetErrorMessage("Could not sign hash: Invalid integrity key");
    QivGuiBase::SetErrorMessage(errorMessage);
    return false;
  }
  if (!SignHashes(GetKeyHandle(integrityKey.id, integrityKey.subId), AnsiStr(kIntegrityAlgorithm), hash, signature)) {
    QivGuiBase::SetErrorMessage(errorMessage);
    return false;
  }
  return true;
}

bool CryptClient::Sign(const KVMap& key, const AnsiStr& algorithm, const AnsiStr& hash, AnsiStr& signature) {
  unsigned length = ((hash.GetLen() + 3) / 4) * 3;
  QivGuiBase::Blob bytes;
  if ((length != 0 && bytes.Alloc(length) == nullptr) ||
      !QivGuiBase::B64Str2Binary(hash, length != 0 ? bytes.GetData() : nullptr, length)) {
    SetErrorMessage("Invalid base64 hash %s", hash.GetStr());
    return false;
  }
  bytes.Clone(length, length, false);
  QivGuiBase::Blob signed_;
  if (!SignHashes(key, algorithm, bytes, signed_)) return false;
  signature = QivGuiBase::Binary2B64Str(signed_.GetData(), signed_.GetLen());
  return true;
}

bool CryptClient::CreateKey(const AnsiStr& room, const Array<Val>& certificates, AnsiStr& wrappedKey) {
  RoomKey roomKey;
  if (!GenerateWrappedKey(room, certificates, roomKey)) return false;
  wrappedKey = roomKey.wrappedKey;
  return true;
}

bool CryptClient::ExportKeys(const AnsiStr& room, const Array<Val>& entries, Array<Val>& results) {
  Array<Val> keys(entries);
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const Val& entry = keys.Get(static_cast<int>(i));
    AnsiStr plain;
    if (!ExportWrappedKey(room, EntryText(entry, "data"), plain)) return false;
    results.Append(ResultEntry(EntryText(entry, "id"), "plain", plain));
  }
  return true;
}

bool CryptClient::UpdateKey(const AnsiStr& room, const Array<Val>& certificates, const Array<Val>& entries,
                            Array<Val>& results) {
  Array<Val> keys(entries);
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const Val& entry = keys.Get(static_cast<int>(i));
    AnsiStr wrapped;
    if (!ModifyWrappedKey(room, certificates, EntryText(entry, "data"), wrapped)) return false;
    results.Append(ResultEntry(EntryText(entry, "id"), "data", wrapped));
  }
  return true;
}

}  // namespace QivMivdra
