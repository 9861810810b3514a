// Test helper: the client with its internal operations and members opened to the tests, and a trace
// capture.
#pragma once

#include <string>
#include <vector>

#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace mivdratest {

// Using declarations open the inherited members under their own names, so tests run the client's
// real code and can set its state, such as certAuth or keyServers, directly. A declaration brings
// in all overloads of its name. It works for public and protected members; making one private in
// CryptClient breaks this header. The constructors are inherited too.
class TestClient : public QivMivdra::CryptClient {
 public:
  using CryptClient::CryptClient;
  using CryptClient::ExchangeWithKeyServers;
  using CryptClient::CheckKeyServer;
  using CryptClient::CheckResponse;
  using CryptClient::GetAuthorizationToken;
  using CryptClient::GetAuthzHeaders;
  using CryptClient::GetIntegrityCertificates;
  using CryptClient::GetKeyServerIndex;
  using CryptClient::GetKeyServerTime;
  using CryptClient::GetRequestName;
  using CryptClient::GetResponseName;
  using CryptClient::GetRoomCertificates;
  using CryptClient::GetRoomKey;
  using CryptClient::HttpGet;
  using CryptClient::HttpGetText;
  using CryptClient::HttpPost;
  using CryptClient::HttpPostRaw;
  using CryptClient::HttpRequest;
  using CryptClient::MakeEnvelope;
  using CryptClient::MakeHeader;
  using CryptClient::MakeKeyServerUrl;
  using CryptClient::MakeServerUrl;
  using CryptClient::NextKeyServer;
  using CryptClient::PayloadCheck;
  using CryptClient::PostToKeyServer;
  using CryptClient::SetKeyServerIndex;
  using CryptClient::SetKeyServerRandomSource;
  using CryptClient::UploadNewRoomKey;
  using CryptClient::DecryptDocumentKey;
  using CryptClient::DownloadAuditLog;
  using CryptClient::MakeAuditLogName;
  using CryptClient::ExportWrappedKey;
  using CryptClient::GenerateWrappedKey;
  using CryptClient::GetCertStore;
  using CryptClient::GetKeyCertificate;
  using CryptClient::GetKeyServerText;
  using CryptClient::GetTrustStore;
  using CryptClient::ModifyWrappedKey;
  using CryptClient::SignHashes;
  using CryptClient::ValidateRoomKey;

  using CryptClient::authzToken;
  using CryptClient::certAuth;
  using CryptClient::group;
  using CryptClient::keyServers;
  using CryptClient::reachedKeyServers;
  using CryptClient::responseHeaders;
  using CryptClient::serverTime;
  using CryptClient::serverTimeTicks;
  using CryptClient::transport;
};

// An out argument of the key requests.
struct CertificateEntryHolder {
  // Starts as a default-constructed entry for a request to fill.
  QivMivdra::CertificateEntry e;
};

// An inline function with a local static gives one list for the whole test program, made at first
// use, even when several sources include this header.
inline std::vector<std::string>& TraceLines() {
  static std::vector<std::string> lines;
  return lines;
}
// The line is copied into the list, so the record does not depend on the caller's buffer.
inline bool RecordTrace(const char* line) {
  TraceLines().push_back(line);
  return true;
}

// Catches the trace lines of its life.
class TraceCapture {
 public:
  // Use one capture at a time: a second one empties the shared list, and its end takes the handler
  // away from the first.
  TraceCapture() {
    TraceLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordTrace);
  }
  // Sets no handler instead of restoring an earlier one. The recorded lines stay until the next
  // capture starts.
  ~TraceCapture() { QivGuiTrace::TraceSetStrHandler(nullptr); }
  // Adds a line feed after each recorded line, so a test can search the whole trace as one text.
  std::string All() const {
    std::string all;
    for (const std::string& line : TraceLines()) all += line + "\n";
    return all;
  }
};

}  // namespace mivdratest
