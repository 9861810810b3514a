// The web application's operations by name: each builds a client of its own from the call's
// parameters, runs one client operation and answers a result dictionary or the client's error text.
#include <string_view>

#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "plat/variant.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// Turns a name and a dictionary of parameters into one answer. PerformOperation has GetMethod
// translate the name to a number, hands that to ExecuteMethod and wraps the dictionary it gets
// back in a Val. The case of an operation holds its client in a local OperationClient, so key
// servers and transaction are set anew for the next call. The order of this table is the
// numbering: ConfigGroup stands first and gets 1, Decrypt stands last and gets 9, so a name moved
// here starts another operation.
constexpr const char* kMethodNames[] = {"ConfigGroup", "Reencrypt", "GetAuditLog", "Update", "ImportKey",
                                        "DeleteKey",   "SignByKey", "Encrypt",     "Decrypt"};

// A parameter that is missing or of another type reads as the empty value of its type.
AnsiStr TextParameter(const KVMap& parameters, const char* name) {
  const Val* value = parameters.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr();
}

Array<Val> ListParameter(const KVMap& parameters, const char* name) {
  const Val* value = parameters.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_VEC ? value->GetVec() : Array<Val>();
}

KVMap DictionaryParameter(const KVMap& parameters, const char* name) {
  const Val* value = parameters.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_DIC ? value->GetDic() : KVMap();
}

// Only a real boolean counts: the text "true" reads as false, so a caller that sends flags as text
// does not switch anything on.
bool FlagParameter(const KVMap& parameters, const char* name) {
  const Val* value = parameters.GetPtr(AnsiStr(name));
  return value != nullptr && value->GetType() == QivGuiBase::VAL_BOOL ? value->GetBool() : false;
}

// In double quotes, a double quote inside doubled: the name stays readable whatever it holds.
AnsiStr DoubleQuoted(const AnsiStr& text) {
  AnsiStr quoted("\"");
  for (unsigned i = 0; i < text.GetLen(); ++i) {
    const char c = text.GetStr()[i];
    // Goes byte by byte with a length of 1, since a pointer into the text alone would run on to
    // its end. Dec"rypt comes out as "Dec""rypt" with the outer quotes.
    quoted += c == '"' ? "\"\"" : AnsiStr(QivGuiBase::AnsiSubStr(&text.GetStr()[i], 1));
  }
  quoted += "\"";
  return quoted;
}

// The operation's client: built with its object, the key servers and, where read, the transaction.
class OperationClient {
 public:
  // The object argument is the name of a parameter, not its value: "group" makes the client act
  // for whatever the call gave as group, and for the empty text if it gave none.
  OperationClient(ICryptClientHttp* transport, const AnsiStr& baseUrl, const AnsiStr& user, const KVMap& parameters,
                  const char* object, bool withTransaction)
      : client(transport, baseUrl, user, TextParameter(parameters, object)) {
    client.SetKeyServer(ListParameter(parameters, "keyserver"));
    // GetAuditLog, Update and Decrypt pass false, so a transaction in their parameters is ignored.
    if (withTransaction) client.SetTransaction(TextParameter(parameters, "transaction"));
  }
  CryptClient client;
};

}  // namespace

// Takes off one leading "Crypt" and compares the rest exactly, case included. CryptDecrypt and
// Decrypt both give 9, while CryptCryptDecrypt leaves CryptDecrypt, which is not in the table, and
// gives MethodNone.
CryptClient::Method CryptClient::GetMethod(const AnsiStr& name) {
  std::string_view rest(name.GetStr(), name.GetLen());
  // A name shorter than five characters is no problem here, as substr cuts at the end of the text.
  // "Crypt" alone leaves an empty rest that matches no entry.
  if (rest.substr(0, 5) == "Crypt") rest.remove_prefix(5);
  int number = 1;
  for (const char* candidate : kMethodNames) {
    // The cast relies on Method numbering its values from 1 in the order of kMethodNames; a new
    // operation has to be added to both at the same place.
    if (rest == candidate) return static_cast<Method>(number);
    ++number;
  }
  return MethodNone;
}

// Writes result only when the operation has succeeded, so on false the caller's dictionary is as
// it was. The error text comes from the client that failed.
bool CryptClient::ExecuteMethod(ICryptClientHttp* transport, const AnsiStr& baseUrl, const AnsiStr& user,
                                Method method, const KVMap& parameters, KVMap& result, AnsiStr& error) {
  // Has to run inside the case, while the client whose text it copies still exists.
  const auto fail = [&error](const CryptClient& client) {
    error = client.GetErrorMessage();
    return false;
  };
  // Room and seqnr are echoed by Update, Encrypt and Decrypt so that the caller can match the
  // answer to its question. Both are read as text: a seqnr sent as a number comes back empty.
  const AnsiStr room = TextParameter(parameters, "room");
  const AnsiStr seqnr = TextParameter(parameters, "seqnr");
  switch (method) {
    case MethodConfigGroup: {
      OperationClient run(transport, baseUrl, user, parameters, "group", true);
      if (!run.client.ConfigGroup(TextParameter(parameters, "group"), TextParameter(parameters, "groupname"),
                                  TextParameter(parameters, "ownergroup"), ListParameter(parameters, "authnrootcerts"),
                                  ListParameter(parameters, "authnissuingcerts"),
                                  ListParameter(parameters, "authncrlurls"))) {
        return fail(run.client);
      }
      result = KVMap();
      return true;
    }
    case MethodReencrypt: {
      OperationClient run(transport, baseUrl, user, parameters, "group", true);
      if (!run.client.Reencrypt(TextParameter(parameters, "group"), TextParameter(parameters, "enccert"))) {
        return fail(run.client);
      }
      result = KVMap();
      return true;
    }
    case MethodGetAuditLog: {
      OperationClient run(transport, baseUrl, user, parameters, "group", false);
      AnsiStr fileName;
      if (!run.client.GetAuditLog(TextParameter(parameters, "group"), TextParameter(parameters, "groupname"),
                                  fileName)) {
        return fail(run.client);
      }
      KVMap answer;
      answer.Set(AnsiStr("filename"), Val(fileName));
      result = answer;
      return true;
    }
    case MethodUpdate: {
      OperationClient run(transport, baseUrl, user, parameters, "room", false);
      const Array<Val> certificates = ListParameter(parameters, "certificates");
      const Array<Val> keys = ListParameter(parameters, "keys");
      KVMap answer;
      answer.Set(AnsiStr("room"), Val(room)).Set(AnsiStr("seqnr"), Val(seqnr));
      // Without keys the answer has no "keys" member at all, and UpdateKey is not called. With
      // keys, its failure ends the operation before a new key is tried.
      if (keys.GetCount() != 0) {
        Array<Val> updated;
        if (!run.client.UpdateKey(room, certificates, keys, updated)) return fail(run.client);
        answer.Set(AnsiStr("keys"), Val(updated));
      }
      if (FlagParameter(parameters, "newkey")) {
        // A new key that cannot be made leaves the update as it is: the caller asks again.
        AnsiStr newKey;
        if (run.client.CreateKey(room, certificates, newKey)) answer.Set(AnsiStr("newkey"), Val(newKey));
      }
      result = answer;
      return true;
    }
    case MethodImportKey: {
      OperationClient run(transport, baseUrl, user, parameters, "group", true);
      if (!run.client.ImportKey(TextParameter(parameters, "group"), TextParameter(parameters, "id"),
                                TextParameter(parameters, "key"), TextParameter(parameters, "password"))) {
        return fail(run.client);
      }
      result = KVMap();
      return true;
    }
    case MethodDeleteKey: {
      OperationClient run(transport, baseUrl, user, parameters, "group", true);
      if (!run.client.DeleteKey(TextParameter(parameters, "group"), DictionaryParameter(parameters, "key"))) {
        return fail(run.client);
      }
      result = KVMap();
      return true;
    }
    case MethodSignByKey: {
      OperationClient run(transport, baseUrl, user, parameters, "object", true);
      KVMap key = DictionaryParameter(parameters, "key");
      // A key dictionary given by the caller wins over id and subid, which are used only when
      // there is none.
      if (!key.IsValid()) key = GetKeyHandle(TextParameter(parameters, "id"), TextParameter(parameters, "subid"));
      AnsiStr signature;
      if (!run.client.Sign(key, TextParameter(parameters, "algorithm"), TextParameter(parameters, "hash"), signature)) {
        return fail(run.client);
      }
      KVMap answer;
      answer.Set(AnsiStr("signature"), Val(signature));
      result = answer;
      return true;
    }
    case MethodEncrypt: {
      OperationClient run(transport, baseUrl, user, parameters, "room", true);
      AnsiStr newKey;
      if (!run.client.CreateKey(room, ListParameter(parameters, "certificates"), newKey)) return fail(run.client);
      KVMap answer;
      answer.Set(AnsiStr("room"), Val(room)).Set(AnsiStr("seqnr"), Val(seqnr)).Set(AnsiStr("newkey"), Val(newKey));
      result = answer;
      return true;
    }
    case MethodDecrypt: {
      OperationClient run(transport, baseUrl, user, parameters, "room", false);
      Array<Val> exported;
      // ExportKeys may have filled part of the list before it fails; that part is dropped here
      // with the local array, so a caller gets either the whole list or an error.
      if (!run.client.ExportKeys(room, ListParameter(parameters, "keys"), exported)) return fail(run.client);
      KVMap answer;
      answer.Set(AnsiStr("room"), Val(room)).Set(AnsiStr("seqnr"), Val(seqnr)).Set(AnsiStr("keys"), Val(exported));
      result = answer;
      return true;
    }
    // Ends in false with error untouched, as no client exists to supply a text. PerformOperation
    // catches this number earlier and writes its own.
    case MethodNone:
      break;
  }
  return false;
}

// Has three outcomes: an unknown name leaves result alone, a failed operation sets it to nil, and
// a success sets it to the answer's dictionary. Error is written here only for the unknown name.
HRESULT CryptClient::PerformOperation(ICryptClientHttp* transport, const AnsiStr& baseUrl, const AnsiStr& user,
                                      const AnsiStr& name, const KVMap& parameters, Val& result, AnsiStr& error) {
  const Method method = GetMethod(name);
  if (method == MethodNone) {
    error = AnsiStr("Unknown crypt client method identifier ") + DoubleQuoted(name);
    return DISP_E_MEMBERNOTFOUND;
  }
  KVMap answer;
  if (!ExecuteMethod(transport, baseUrl, user, method, parameters, answer, error)) {
    result = Val();
    return E_FAIL;
  }
  result = Val(answer);
  return S_OK;
}

}  // namespace QivMivdra
