// The client of the encryption service: one object per piece of work (one encryption, decryption or
// web-application operation), talking to the product server below its "crypt" address and to the
// key servers in their JSON envelope, every request through the transport the caller lends it.
//
// Operations answer bool; after false the reason is GetErrorMessage(), whose messages nest with the
// innermost reason last after ": ". A client is used by one thread at a time; the only state shared
// between clients is the process-wide index at which key-server walks begin.
#pragma once

#include <cstdint>

#include "qiv/etc/mivdra/cryptcli/cryptclienthttp.h"
#include "qiv/etc/mivdra/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/array.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"
#include "qiv/oss/sec/certificate/certificate.h"
#include "qiv/oss/sec/certificate/key.h"
#include "qiv/oss/sec/cms/sign.h"

namespace QivMivdra {

// A key held on the key servers, named by id and sub-id, with its certificate.
struct QIVMIVDRA_API CertificateEntry {
  QivGuiBase::AnsiStr id;
  QivGuiBase::AnsiStr subId;
  QivOssSec::Certificate certificate;

  // Both names given and a certificate loaded.
  bool IsComplete() const { return id.GetLen() != 0 && subId.GetLen() != 0 && !certificate.IsEmpty(); }
};

// The key servers of a client and where the current request stands in its walk over them.
struct QIVMIVDRA_API KeyServerList {
  // Texts; an entry of another type is passed over as an empty address.
  QivGuiBase::Array<QivGuiBase::Val> urls;
  // Where each request begins its walk.
  uint32_t start = 0;
  // How many the current request has tried.
  uint32_t tried = 0;
  // The key server in use; empty when none.
  QivGuiBase::AnsiStr current;

  KeyServerList() = default;
  // Shares the array and begins at the process-wide index of this moment.
  explicit KeyServerList(const QivGuiBase::Array<QivGuiBase::Val>& addresses);
};

class QIVMIVDRA_API CryptClient : public QivOssSec::ISignHash {
 public:
  // What one operation carries of a room's key.
  struct QIVMIVDRA_API RoomKey {
    QivGuiBase::AnsiStr room;
    // The private key in the key servers' wrapped form: a CMS message as text.
    QivGuiBase::AnsiStr wrappedKey;
    QivOssSec::Certificate certificate;
    // Only when the product server hands the plain key out.
    QivOssSec::PrivateKey privateKey;

    void Clear();
  };

  // transport may be null (every request then fails with "No HTTP service"); otherwise the client
  // holds one reference on it for its life.
  CryptClient(ICryptClientHttp* transport, const QivGuiBase::AnsiStr& baseUrl, const QivGuiBase::AnsiStr& user,
              const QivGuiBase::AnsiStr& object);
  ~CryptClient() override;
  CryptClient(const CryptClient&) = delete;
  CryptClient& operator=(const CryptClient&) = delete;

  // The text of the last failure; a later success does not clear it.
  QivGuiBase::AnsiStr GetErrorMessage() const { return errorMessage; }
  bool GetCertAuth() const { return certAuth; }
  void SetTransaction(const QivGuiBase::AnsiStr& text) { transaction = text; }
  // The walk starts anew, at the process-wide index of this moment.
  void SetKeyServer(const QivGuiBase::Array<QivGuiBase::Val>& urls);

  // Signs with the client's integrity key on the key servers.
  bool SignHash(const QivGuiBase::BlobConst& hash, QivGuiBase::Blob& signature) override;

  // ---- Key-server group administration (the web application's operations) ----
  // The lists are sent as they are.
  bool ConfigGroup(const QivGuiBase::AnsiStr& group, const QivGuiBase::AnsiStr& groupName,
                   const QivGuiBase::AnsiStr& ownerGroup, const QivGuiBase::Array<QivGuiBase::Val>& authnRootCertificates,
                   const QivGuiBase::Array<QivGuiBase::Val>& authnIssuingCertificates,
                   const QivGuiBase::Array<QivGuiBase::Val>& authnCrlUrls);
  bool Reencrypt(const QivGuiBase::AnsiStr& group, const QivGuiBase::AnsiStr& encryptionCertificate);
  // key in encoded form, protected by password.
  bool ImportKey(const QivGuiBase::AnsiStr& group, const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& key,
                 const QivGuiBase::AnsiStr& password);
  bool DeleteKey(const QivGuiBase::AnsiStr& group, const QivGuiBase::KVMap& key);

  // The key descriptor of a key named by id and sub-id: "type" "handle", "id", "subId", as given.
  static QivGuiBase::KVMap GetKeyHandle(const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& subId);
  // The group's audit log from every key server into a new CSV file in the user's downloads (else the
  // temporary directory); fileName gets its full path. No file remains after false.
  bool GetAuditLog(const QivGuiBase::AnsiStr& group, const QivGuiBase::AnsiStr& groupName, QivGuiBase::AnsiStr& fileName);

  // The key-server request types: the index chooses the request and the response type name.
  enum RequestType : int {
    RequestConfigGroup = 0,
    RequestReencrypt = 1,
    RequestGetAuditLog = 2,
    RequestGenerateWrappedKey = 3,
    RequestModifyWrappedKey = 4,
    RequestExportWrappedKey = 5,
    RequestDecrypt = 6,
    RequestSign = 7,
    RequestGetKey = 8,
    RequestImportKey = 9,
    RequestDeleteKey = 10,
  };

  // What a key-server request reads and checks of an answer's payload; false (with the reason set
  // through SetErrorMessage) moves the walk on to the next key server.
  struct PayloadCheck {
    virtual bool Check(CryptClient& client, const QivGuiBase::KVMap& payload) = 0;

   protected:
    ~PayloadCheck() = default;
  };

 protected:

  // The system text of the thread's last error, or of errno when that is 0, in the user's language.
  static QivGuiBase::AnsiStr SystemErrorText();

  // ---- HTTP operations ----
  // Only status 200 succeeds, and only then are responseHeaders replaced (names in lower case).
  bool HttpRequest(const QivGuiBase::AnsiStr& method, const QivGuiBase::AnsiStr& url, const QivGuiBase::KVMap& headers,
                   const QivGuiBase::AnsiStr& body, ICryptClientHttp::Response& response);
  bool HttpGetText(const QivGuiBase::AnsiStr& url, const QivGuiBase::KVMap& headers, QivGuiBase::AnsiStr& text);
  // A JSON answer; one that is no object gives an empty map.
  bool HttpGet(const QivGuiBase::AnsiStr& url, const QivGuiBase::KVMap& headers, QivGuiBase::KVMap& result);
  // The body as JSON ("Content-Type" "text/json" in a copy of the headers).
  bool HttpPostRaw(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                   QivGuiBase::AnsiStr& text);
  // The answer written by the transport into the file bodyFile.
  bool HttpPostRaw(const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                   const QivGuiBase::AnsiStr& bodyFile);
  // The request as JSON, the answer read as JSON; an empty answer gives an empty map.
  bool HttpPost(const QivGuiBase::AnsiStr& url, const QivGuiBase::KVMap& request, const QivGuiBase::KVMap& headers,
                QivGuiBase::KVMap& response);
  // The answer written into the temporary file, unread.
  bool HttpPost(const QivGuiBase::AnsiStr& url, const QivGuiBase::KVMap& request, const QivGuiBase::KVMap& headers,
                const QivGuiBase::TempFile& file);

  // baseUrl, "crypt" and the segments up to the first empty one, each escaped; empty (with
  // "Invalid URL") without a base address.
  QivGuiBase::AnsiStr MakeServerUrl(const QivGuiBase::AnsiStr& segment1, const QivGuiBase::AnsiStr& segment2,
                                    const QivGuiBase::AnsiStr& segment3, const QivGuiBase::AnsiStr& segment4);
  // The current key server and the path as it is; empty without a current key server.
  QivGuiBase::AnsiStr MakeKeyServerUrl(const QivGuiBase::AnsiStr& path) const;
  void SetErrorMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void SetHttpError(const QivGuiBase::AnsiStr& method, const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& text);

  // ---- Product-server requests ----
  // A one-time token for the key-server request of that type name, for the key server about to be
  // asked; the id names the request's object, keyMap its key (sent only with members).
  bool GetAuthorizationToken(const QivGuiBase::AnsiStr& operation, const QivGuiBase::AnsiStr& id,
                             const QivGuiBase::KVMap& keyMap);
  // The room key of object: GET, or with an issuer or a serial a POST naming that certificate.
  // refused is set (never cleared) when the server refuses the key on purpose.
  bool GetRoomKey(RoomKey& roomKey, bool& refused, const QivGuiBase::AnsiStr& issuer, const QivGuiBase::AnsiStr& serial);
  bool GetRoomCertificates(QivGuiBase::AnsiStr& room, QivGuiBase::Array<QivGuiBase::Val>& certificates,
                           QivGuiBase::AnsiStr& seqnr);
  bool UploadNewRoomKey(const QivGuiBase::AnsiStr& wrappedKey, const QivGuiBase::AnsiStr& seqnr);
  bool GetIntegrityCertificates(const QivGuiBase::AnsiStr& groupName, QivGuiBase::Array<QivGuiBase::Val>& list,
                                const QivGuiBase::AnsiStr& digestName);

  // ---- Key-server requests ----
  // Output arguments are filled while an answer is read: after false they may hold part of the last
  // attempt.
  // A file's content key, decrypted by a key server with the room's wrapped key; encryptedKey is
  // Base64 text.
  bool DecryptDocumentKey(const QivGuiBase::AnsiStr& wrappedKey, const QivGuiBase::AnsiStr& encryptedKey,
                          QivGuiBase::AnsiStr& plainData);
  // The room's private key in the key servers' encoding.
  bool ExportWrappedKey(const QivGuiBase::AnsiStr& room, const QivGuiBase::AnsiStr& wrappedKey,
                        QivGuiBase::AnsiStr& privateKey);
  // A new key pair of the room made by a key server: roomKey gets the room, the certificate and the
  // wrapped key, never a private key.
  bool GenerateWrappedKey(const QivGuiBase::AnsiStr& room, const QivGuiBase::Array<QivGuiBase::Val>& certificates,
                          RoomKey& roomKey);
  // The room's wrapped key re-wrapped for the certificates.
  bool ModifyWrappedKey(const QivGuiBase::AnsiStr& room, const QivGuiBase::Array<QivGuiBase::Val>& certificates,
                        const QivGuiBase::AnsiStr& wrappedKey, QivGuiBase::AnsiStr& newWrappedKey);
  // The certificate of a key held on the key servers.
  bool GetKeyCertificate(const QivGuiBase::AnsiStr& id, const QivGuiBase::AnsiStr& subId, CertificateEntry& entry);
  // The hash signed on a key server by the key that signatureKey names.
  bool SignHashes(const QivGuiBase::KVMap& signatureKey, const QivGuiBase::AnsiStr& algorithm,
                  const QivGuiBase::BlobConst& hash, QivGuiBase::Blob& signature);
  // The first key server that answers the GET of path gives the text; no token, no envelope.
  bool GetKeyServerText(const QivGuiBase::AnsiStr& path, QivGuiBase::AnsiStr& text);
  // The key servers' root and intermediate CA certificates, and their trusted issuing certificates.
  bool GetCertStore(QivGuiBase::AnsiStr& text);
  bool GetTrustStore(QivGuiBase::AnsiStr& text);
  // The group's audit log of every key server, from the first, appended to output as CSV lines with
  // the header line only into an empty output. False unless at least one key server delivered.
  bool DownloadAuditLog(const QivGuiBase::AnsiStr& group, const QivGuiBase::File& output);
  // "Audit Log <groupName> YYYY-MM-DD-hh-mm-ss.csv" of that local time, made a valid file name.
  static QivGuiBase::AnsiStr MakeAuditLogName(const QivGuiBase::AnsiStr& groupName, const datetime& local);
  // The room key was made by the key servers: its wrapped key names their inner signing certificate,
  // which chains to their CA and trusted issuers, and that certificate issued the room certificate,
  // all at the key servers' time.
  bool ValidateRoomKey(const RoomKey& roomKey);

  // ---- Key-server exchange ----
  // One step of the walk: the next key server becomes current; false when all were tried.
  bool NextKeyServer();
  // The status and time check of the current key server.
  bool CheckKeyServer();
  // The key server's time now: its last Date plus the whole seconds since it came.
  datetime GetKeyServerTime() const;
  static QivGuiBase::KVMap MakeHeader();
  // The envelope of a request: the header, then the payload of "type" and the members in their order.
  static QivGuiBase::KVMap MakeEnvelope(int index, const QivGuiBase::KVMap& members);
  // Empty outside 0-10.
  static QivGuiBase::AnsiStr GetRequestName(int index);
  static QivGuiBase::AnsiStr GetResponseName(int index);
  // Takes the token: it serves exactly one request.
  QivGuiBase::KVMap GetAuthzHeaders();
  bool PostToKeyServer(const QivGuiBase::KVMap& request, int index, QivGuiBase::KVMap& payload);
  bool CheckResponse(const QivGuiBase::KVMap& answer, int index, QivGuiBase::KVMap& payload);
  // The walk of one key-server request: per key server the status check, a token of its own (whose
  // failure ends the walk), the request and the check of its payload (none: the type alone).
  bool ExchangeWithKeyServers(const QivGuiBase::KVMap& request, int index, const QivGuiBase::AnsiStr& tokenId,
                              const QivGuiBase::KVMap& tokenKey, QivGuiBase::KVMap& payload, PayloadCheck* check);
  // ExchangeWithKeyServers of the envelope of the payload members.
  bool RunKeyServerRequest(int index, const QivGuiBase::KVMap& members, const QivGuiBase::AnsiStr& tokenId,
                           const QivGuiBase::KVMap& tokenKey, PayloadCheck* check);

  // The process-wide index where walks begin: drawn once from the system's random source, then the
  // one each step of any walk picked.
  static uint32_t GetKeyServerIndex();
  static void SetKeyServerIndex(uint32_t index);
  // The random source of the first index (tests replace it before the first use).
  using RandomSource = bool (*)(void* buffer, size_t count);
  static void SetKeyServerRandomSource(RandomSource source);

  ICryptClientHttp* transport;
  QivGuiBase::AnsiStr baseUrl;
  QivGuiBase::AnsiStr user;
  QivGuiBase::AnsiStr object;
  QivGuiBase::AnsiStr errorMessage;
  QivGuiBase::KVMap responseHeaders;
  KeyServerList keyServers;
  datetime serverTime{};
  uint32_t serverTimeTicks = 0;
  bool certAuth = false;
  QivGuiBase::Set<QivGuiBase::AnsiStr> reachedKeyServers;
  QivGuiBase::AnsiStr transaction;
  QivGuiBase::AnsiStr authzToken;
  QivGuiBase::AnsiStr group;
  CertificateEntry integrityKey;
};

}  // namespace QivMivdra
