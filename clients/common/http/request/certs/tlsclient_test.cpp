// Client certificates and server verification against nginx: servers that require client
// certificates (TLS 1.2 only, TLS 1.3 only, both), the test servers of the TLS tests, and servers whose
// certificates name a CRL served by nginx or an OCSP responder of openssl.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/certs/clientcert.h"
#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/session/clientmessages.h"
#include "clients/common/http/request/session/session.h"
#include "clients/scope/kt/scope.h"
#include "plat/cryptui.h"
#include "plat/dialog.h"
#include "plat/winctrl.h"
#include "plat/urlzone.h"
#include "plat/registry.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

namespace fs = std::filesystem;
using namespace CXHttp;

// Debian's OpenSSL configuration raises the security level; the tests bring their own, the same
// for every machine, before OpenSSL first reads one.
const bool kOpensslConf = [] {
  // The initializer of this constant runs before main, and so before a test can make OpenSSL read
  // its configuration. Moved into SetUp it could come too late.
  const std::string path = plattest::PrivatePlaces().home + "/../openssl.cnf";
  httptest::WriteFile(path,
                      "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n[tls]\n"
                      "MinProtocol = TLSv1.2\nCipherString = DEFAULT@SECLEVEL=2\n");
  // The 1 replaces a value inherited from the environment.
  setenv("OPENSSL_CONF", path.c_str(), 1);
  return true;
}();

std::string Certs() { return httptest::TestCerts(); }
std::string Home() { return plattest::PrivatePlaces().home; }

// The servers' ports, held from their choice until the servers listen on them: a port that was only
// free when chosen could be taken by a parallel test's server before ours bound it, and the one where
// nobody listens (a certificate's unreachable distribution point) stays held while the program runs,
// so that no other server comes to answer there.
struct Ports {
  // Each member gets the port of a reservation of its own. The reservations are held at the same
  // time, so no two members end up with the same port.
  Ports() {
    for (int* port : {&tls12, &tls13, &both, &crl, &ocsp, &dead, &crlGood, &crlRevoked, &crlOffline, &ocspRevoked,
                      &ocspOffline, &none}) {
      holds.push_back(std::make_unique<httptest::ReservedPort>());
      *port = holds.back()->port;
    }
  }
  // Once the servers listen, their listeners hold their ports.
  void ReleaseServed() {
    for (const auto& hold : holds) {
      // The dead port is told apart by its number and stays reserved, because a certificate names
      // it as the place where nothing answers.
      if (hold->port != dead) hold->Release();
    }
  }
  int tls12 = 0, tls13 = 0, both = 0;
  int crl = 0, ocsp = 0, dead = 0;
  int crlGood = 0, crlRevoked = 0, crlOffline = 0;
  int ocspRevoked = 0, ocspOffline = 0, none = 0;
  // Owns the reservations, which makes the struct movable but not copyable.
  std::vector<std::unique_ptr<httptest::ReservedPort>> holds;
};

// Owns the nginx process and the OCSP responder that the tests of this program share, together
// with the ports and the directory of the revocation certificates.
class Servers {
 public:
  // A server that did not start (nginx, or the responder, which exits at once) starts again with the
  // others on new ports: the revocation certificates name the responder's port, and nginx serves them.
  Servers() {
    // Ten attempts, then the program aborts. A failed attempt leaves no process behind: nginx is
    // reset here, and a responder that exited was already reaped in Start. The new Ports is built
    // before the old one is dropped, so the next attempt cannot draw the ports that just failed.
    for (int tries = 0; tries < 10; ++tries) {
      if (Start()) return;
      nginx.reset();
      ports = Ports{};
    }
    std::abort();
  }
  // The order matters: the certificates carry the CRL, OCSP and dead addresses with their port
  // numbers, so they are generated after the ports are chosen and before nginx loads them. False
  // asks the caller for another attempt on new ports, while a failing certificate script ends the
  // program.
  bool Start() {
    revocation_ = Home() + "/../revocation";
    const std::string command = std::string(QIV_SOURCE_DIR "/tools/gen_revocation_certs.sh ") + revocation_ + " " +
                                Certs() + " http://127.0.0.1:" + std::to_string(ports.crl) + "/crl/root.crl" +
                                " http://127.0.0.1:" + std::to_string(ports.ocsp) + "/" + " http://127.0.0.1:" +
                                std::to_string(ports.dead) + "/gone";
    if (std::system(command.c_str()) != 0) std::abort();
    fs::create_directories(revocation_ + "/crl");
    // The list gets a directory of its own, since nginx serves that whole directory and the keys
    // lie one level higher. A second attempt writes the same file again, hence the overwriting.
    fs::copy_file(revocation_ + "/root.crl", revocation_ + "/crl/root.crl", fs::copy_options::overwrite_existing);
    const std::string c = Certs();
    // A server that insists on a client certificate and answers with the subject it received. A
    // test can therefore see in the body which certificate arrived, and in client.log which
    // protocol and connection carried it.
    auto clientServer = [&](int port, const char* protocols) {
      return "  server { listen 127.0.0.1:" + std::to_string(port) + " ssl; server_name localhost;\n" +
             "    ssl_protocols " + protocols + "; ssl_certificate " + c + "/chain.pem; ssl_certificate_key " + c +
             "/server.key;\n    ssl_client_certificate " + c + "/client-cas.pem; ssl_verify_client on; ssl_verify_depth 3;\n" +
             "    access_log @DIR@/client.log clientdn;\n    location / { return 200 \"dn=$ssl_client_s_dn\"; }\n  }\n";
    };
    auto revocationServer = [&](int port, const char* certificate) {
      return "  server { listen 127.0.0.1:" + std::to_string(port) + " ssl; server_name localhost;\n" +
             "    ssl_certificate " + revocation_ + "/" + certificate + "; ssl_certificate_key " + revocation_ +
             "/rev.key;\n    location / { return 200 \"checked\"; }\n  }\n";
    };
    // A line looks like "40001 TLSv1.2 [CN=QIV Client rsa] 200 7". The tests match it from the
    // start, so the order of the fields counts; the connection number comes last so that it is
    // what remains after a matched prefix.
    std::string servers = "  log_format clientdn '$server_port $ssl_protocol [$ssl_client_s_dn] $status $connection';\n";
    servers += clientServer(ports.tls12, "TLSv1.2");
    servers += clientServer(ports.tls13, "TLSv1.3");
    servers += clientServer(ports.both, "TLSv1.2 TLSv1.3");
    // The revocation list is served over plain HTTP, so fetching it needs no certificate check of
    // its own.
    servers += "  server { listen 127.0.0.1:" + std::to_string(ports.crl) + "; location /crl/ { alias " + revocation_ +
               "/crl/; } }\n";
    servers += revocationServer(ports.crlGood, "crl-good.pem");
    servers += revocationServer(ports.crlRevoked, "crl-revoked.pem");
    servers += revocationServer(ports.crlOffline, "crl-offline.pem");
    servers += revocationServer(ports.ocspRevoked, "ocsp-revoked.pem");
    servers += revocationServer(ports.ocspOffline, "ocsp-offline.pem");
    servers += revocationServer(ports.none, "none.pem");
    // The list names the ports nginx has to listen on. The responder's port and the dead one are
    // left out on purpose.
    nginx = std::make_unique<httptest::NginxServer>(
        "location = /hello { return 200 \"hello\"; }\n", servers,
        std::vector<int>{ports.tls12, ports.tls13, ports.both, ports.crl, ports.crlGood, ports.crlRevoked,
                         ports.crlOffline, ports.ocspRevoked, ports.ocspOffline, ports.none});
    if (!nginx->Running()) return false;
    // The responder serves one connection after another and hangs on one closed unasked: its
    // readiness is read from what it prints.
    const std::string log = revocation_ + "/ocsp.log";
    // With exec the shell becomes openssl, so the process id kept here is the responder's, and
    // waiting for it or stopping it reaches the responder and not a shell around it.
    ocsp_ = httptest::Spawn({"sh", "-c",
                             "exec openssl ocsp -index '" + revocation_ + "/index.txt' -port " + std::to_string(ports.ocsp) +
                                 " -rsigner '" + c + "/root.pem' -rkey '" + c + "/root.key' -CA '" + c +
                                 "/root.pem' -ignore_err > '" + log + "' 2>&1"});
    while (ocsp_ > 0 && httptest::ReadFile(log).find("waiting for OCSP client connections") == std::string::npos) {
      // Without this check a responder that exits would leave the loop waiting for its message
      // forever. WNOHANG only looks, and also reaps the process; -1 then keeps the old id from
      // being used again.
      if (waitpid(ocsp_, nullptr, WNOHANG) == ocsp_) {
        ocsp_ = -1;
        return false;
      }
      usleep(2000);
    }
    if (ocsp_ <= 0) return false;
    ports.ReleaseServed();
    return true;
  }
  ~Servers() { httptest::Stop(ocsp_, SIGTERM); }
  // Reads the whole log anew on each call. nginx writes a line when it has finished with a
  // request, which can be after the client has its answer, so callers poll until the line is
  // there.
  std::vector<std::string> ClientLog() const {
    std::vector<std::string> lines;
    std::istringstream in(httptest::ReadFile(nginx->Dir() + "/client.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  Ports ports;
  std::unique_ptr<httptest::NginxServer> nginx;

 private:
  std::string revocation_;
  pid_t ocsp_ = -1;
};

// Started on first use and then shared by the tests that run in this process, so client.log can
// already hold lines of earlier tests.
Servers& TheServers() {
  static Servers servers;
  return servers;
}

// The starting values differ from a success, so a request that sets nothing cannot pass for one.
struct Outcome {
  HRESULT result = E_UNEXPECTED;
  LONG status = -1;
  std::string body, errors;
};

// The provider of a session slot of the test's own, with its pool and host status cache.
struct Provider {
  Provider() {
    EXPECT_EQ(HttpRequestCallbackProviderSystray::Create(&session), S_OK);
    object = HttpRequestCallbackProviderSystray::LinkCallbackProvider(&session);
  }
  // Two references go back: the one from LinkCallbackProvider and the one from Create. The session
  // forgets the provider before the last is released, so it is not left pointing at a freed
  // object.
  ~Provider() {
    object->Release();
    session.SetProvider(nullptr);
    object->Release();
  }
  // Gives -1 when the provider has no cache, a value that differs from the states the tests expect
  // (0, 1 and 2).
  LONG SecurityState(const std::string& url) {
    RefPtr<HttpRequestHostStatusCache> cache = RefPtr<HttpRequestHostStatusCache>::Adopt(object->GetHostStatusCache());
    return cache ? cache->GetSecurityState(AnsiStr(BuildHostPortKey(AnsiStr(url.c_str())).c_str())) : -1;
  }
  CXCommon::HttpRequestSystraySession session;
  HttpRequestCallbackProviderSystray* object = nullptr;
};

// Receives the client's messages for as long as it lives, by registering itself and then clearing
// the registration. The registration holds one receiver, so two of these must not overlap.
class RecordingMessages final : public ClientMessages {
 public:
  RecordingMessages() { SetClientMessages(this); }
  ~RecordingMessages() override { SetClientMessages(nullptr); }
  AnsiStr GetUserText(int32_t row, const AnsiStr& english, const AnsiStr& argument) override {
    rows.push_back(row);
    std::string text(english.GetStr());
    // Puts the argument in place of the first "%1$s", which is 4 characters long: "to %1$s." with
    // "localhost:8443" becomes "to localhost:8443.". A text without the mark stays as it is.
    const size_t at = text.find("%1$s");
    if (at != std::string::npos) text.replace(at, 4, argument.GetStr());
    return AnsiStr(text.c_str());
  }
  void LogUserMessage(uint32_t type, const AnsiStr& text) override {
    messages.push_back(std::to_string(type) + " " + text.GetStr());
  }
  AnsiStr GetProductDisplayName() override { return AnsiStr("Recorded"); }
  std::vector<int32_t> rows;
  std::vector<std::string> messages;
};

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static makes the initialization run once per process, while its result is still asserted
    // before each test.
    static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
    ASSERT_EQ(started, S_OK);
    TheServers();
    // Trust: the test root in the layer's own store, nothing of the machine's.
    const std::string none = Home() + "/../noroots";
    fs::create_directories(none);
    setenv("QIVPLAT_CERT_ROOTS", none.c_str(), 1);
    // Two stores with two purposes: "ROOT" lets the server chains end in a trusted root, and "CA"
    // holds the issuer of the client certificates, without which they would not be offered to a
    // server.
    Put("ROOT", "root.pem");
    Put("CA", "clientca.pem");
  }
  // The services are shared by the whole process, so a policy set by one test would otherwise
  // decide in the next.
  void TearDown() override { SetClientCertificateServices(ClientCertificateServices{}); }
  // Overwrites what is there, so SetUp also restores a file that an earlier test removed.
  static void Put(const char* store, const char* file) {
    fs::create_directories(Home() + "/certificates/" + store);
    fs::copy_file(Certs() + "/" + file, Home() + "/certificates/" + store + "/" + file,
                  fs::copy_options::overwrite_existing);
  }
  // A certificate with its key into "MY", as the import command does it.
  static void AddPersonal(const std::string& name, const std::string& how, const std::string& extra = "") {
    const std::string command = std::string(QIVCERT_TOOL) + " " + how + " MY " + Certs() + "/" + name + ".pem " +
                                Certs() + "/" + name + ".key " + name + extra;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void AllowWithoutPrompt(bool allow) {
    ClientCertificateServices services;
    // Policy 0 lets a single fitting certificate be taken silently, 1 leads to the picker. The
    // value is captured by copy because the function is called long after this one has returned.
    services.zonePolicy = [allow](const AnsiStr&, DWORD* policy) {
      *policy = allow ? 0 : 1;
      return true;
    };
    SetClientCertificateServices(services);
  }
  // Runs one GET without a proxy and gathers its outcome; prompt says whether the user may be
  // asked for a certificate. With kept the caller receives the request and must release it,
  // otherwise it is released here.
  Outcome Send(const std::string& url, bool prompt = false, HttpRequestCURL** kept = nullptr) {
    HttpRequestCURL* request = new HttpRequestCURL;
    request->SetCallbackProvider(provider_.object);
    request->SetProxySelection(false);
    request->SetInteractive(false, false, prompt);
    Outcome o;
    AnsiStr text, errorText, errorDetail, second;
    LONG kind = 0;
    o.result = request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &text, nullptr, nullptr, &o.status, &errorText, &kind, &errorDetail, &second,
                                nullptr, false, 0);
    o.body = text.GetStr();
    // Both error texts are joined, so a test can look for a phrase without knowing which of the
    // two carries it.
    o.errors = std::string(errorText.GetStr()) + "\n" + errorDetail.GetStr();
    if (kept != nullptr) {
      *kept = request;
    } else {
      request->Release();
    }
    return o;
  }
  static std::string Url(int port, const std::string& host = "localhost") {
    return "https://" + host + ":" + std::to_string(port) + "/";
  }
  // Built anew for each test, so idle connections, confirmed certificates and host states do not
  // pass from one test to the next.
  Provider provider_;
};

int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  // rfind from position 0 can only match at the start of the line, so a port number further along
  // is not counted.
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST_F(TlsTest, ACngKeyCarriesTls12AndTls13) {
  AddPersonal("client-rsa", "add-cng");
  AllowWithoutPrompt(true);
  const Ports& ports = TheServers().ports;
  for (int port : {ports.tls12, ports.tls13}) {
    SCOPED_TRACE(port);
    Outcome o = Send(Url(port));
    EXPECT_EQ(o.result, S_OK) << o.errors;
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body, "dn=CN=QIV Client rsa");
  }
  std::vector<std::string> log;
  // The log line may come after the answer. The loop waits for the TLS 1.3 request because it was
  // sent second, for up to 15000 rounds of 2 ms, about 30 s.
  for (int round = 0; round < 15000 && CountLines(log, std::to_string(ports.tls13)) == 0; ++round) {
    log = TheServers().ClientLog();
    usleep(2000);
  }
  EXPECT_EQ(CountLines(log, std::to_string(ports.tls12) + " TLSv1.2 [CN=QIV Client rsa] 200"), 1);
  EXPECT_EQ(CountLines(log, std::to_string(ports.tls13) + " TLSv1.3 [CN=QIV Client rsa] 200"), 1);
}

// The connection that carried a certificate goes on carrying it: the next request with the same
// (confirmed) certificate takes it again, and a request without the certificate object (no
// certificate round allowed) does not, though the connection is idle: on a handshake of its own it
// sends no certificate and nginx refuses it with 400, where the certificate's connection would
// have given it 200.
TEST_F(TlsTest, AConnectionThatCarriedACertificateServesOnlyRequestsWithTheSameCertificate) {
  AddPersonal("client-rsa", "add-cng");
  AllowWithoutPrompt(true);
  const int port = TheServers().ports.tls12;
  // Ends in a blank, so that after the prefix only the connection number is left of a line.
  const std::string prefix = std::to_string(port) + " TLSv1.2 [CN=QIV Client rsa] 200 ";
  // Other tests use the same server and log, so the lines already there are counted and only those
  // after them are looked at.
  const size_t before = static_cast<size_t>(CountLines(TheServers().ClientLog(), prefix));
  for (int i = 0; i < 2; ++i) {
    Outcome o = Send(Url(port) + "again");
    ASSERT_EQ(o.result, S_OK) << o.errors;
    ASSERT_EQ(o.status, 200);
  }
  HttpRequestCURL* request = new HttpRequestCURL;
  request->SetCallbackProvider(provider_.object);
  request->SetProxySelection(false);
  request->SetInteractive(false, false, false);
  // Keeps the request from starting a round with a certificate, so it has none to show when nginx
  // asks.
  request->SetCertificateRetry(false);
  LONG status = 0;
  EXPECT_EQ(request->Perform(AnsiStr((Url(port) + "without").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr,
                             nullptr, nullptr, false, 0),
            S_OK);
  // The exchange itself succeeds with S_OK; the refusal is nginx's HTTP answer. Its log line has
  // status 400 and so does not match the prefix counted below.
  EXPECT_EQ(status, 400);
  request->Release();
  std::vector<std::string> mine;
  for (int round = 0; round < 15000 && mine.size() < before + 2; ++round) {
    mine.clear();
    for (const std::string& line : TheServers().ClientLog())
      if (line.rfind(prefix, 0) == 0) mine.push_back(line.substr(prefix.size()));
    if (mine.size() < before + 2) usleep(2000);
  }
  ASSERT_EQ(mine.size(), before + 2);
  // Equal connection numbers mean that both requests travelled over the same connection.
  EXPECT_EQ(mine[before], mine[before + 1]) << "the second request took a connection of its own";
}

// TLS 1.3 signs with PSS when the key is RSA, which a CryptoAPI key cannot do. The failed
// handshake makes the key ask for legacy TLS, and the request runs again with the protocol limited
// to TLS 1.2, within the same Perform.
TEST_F(TlsTest, ACryptoApiKeyFailsTls13AndTheNextAttemptRunsOnTls12Once) {
  AddPersonal("client-rsa", "add-capi");
  AllowWithoutPrompt(true);
  const Ports& ports = TheServers().ports;
  HttpRequestCURL* request = nullptr;
  Outcome o = Send(Url(ports.both), false, &request);
  EXPECT_EQ(o.result, S_OK) << o.errors;
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.body, "dn=CN=QIV Client rsa");
  // Asked of the request itself, which is why it was kept: the answer of the server does not tell
  // that the first attempt failed.
  EXPECT_TRUE(request->RanTlsLimited());
  request->Release();
  // On TLS 1.3 alone the key cannot sign at all.
  Outcome refused = Send(Url(ports.tls13));
  EXPECT_NE(refused.status, 200);
  std::vector<std::string> log;
  for (int round = 0; round < 15000; ++round) {
    log = TheServers().ClientLog();
    if (CountLines(log, std::to_string(ports.both) + " TLSv1.2") >= 1) break;
    usleep(2000);
  }
  EXPECT_EQ(CountLines(log, std::to_string(ports.both) + " TLSv1.2 [CN=QIV Client rsa] 200"), 1);
  // Counts the lines for this port whatever their protocol or status. One in total means that the
  // handshake that failed never became a request and that the second attempt was not repeated.
  EXPECT_EQ(CountLines(log, std::to_string(ports.both) + " "), 1);
}

TEST_F(TlsTest, AServerRootOnlyInTheLayersStoreIsTrustedWithTheIntermediateTheServerSends) {
  Outcome o = Send(TheServers().nginx->SecureUrl("/hello"));
  EXPECT_EQ(o.result, S_OK) << o.errors;
  EXPECT_EQ(o.body, "hello");
  EXPECT_EQ(provider_.SecurityState(TheServers().nginx->SecureUrl("/hello")), 1);  // no revocation information
}

TEST_F(TlsTest, ANameMismatchIsRejectedWithTheChainDescribed) {
  // Reaches the same server under a name that its certificate does not carry.
  const std::string url = "https://other.localhost:" + std::to_string(TheServers().nginx->httpsPort) + "/hello";
  Outcome o = Send(url);
  EXPECT_TRUE(FAILED(o.result));
  EXPECT_NE(o.errors.find("The certificate's CN name does not match the passed value."), std::string::npos) << o.errors;
  // The error status is zero, so the chain is good and the name alone is at fault. The text is
  // matched only up to the second "0x", which leaves the information status open.
  EXPECT_NE(o.errors.find("Subject Certificate: localhost\nSubject Issuer: QIV Test Intermediate\n"
                          "Chain validation status: 0x00000000/0x"),
            std::string::npos)
      << o.errors;
  // The chain is listed from the server certificate up, each level indented by one more blank:
  // none for localhost, one for the intermediate, two for the root.
  EXPECT_NE(o.errors.find("\nlocalhost (Certificate status: 0x00000000/0x"), std::string::npos) << o.errors;
  EXPECT_NE(o.errors.find("\n QIV Test Intermediate (Certificate status: "), std::string::npos) << o.errors;
  EXPECT_NE(o.errors.find("\n  QIV Test Root (Certificate status: "), std::string::npos) << o.errors;
}

// The port is a pointer to a member because the numbers are only known once the servers run. The
// state is the one expected in the host cache: 0 for refused, 1 for accepted, 2 for accepted
// although revocation could not be checked.
struct RevocationCase {
  const char* what;
  int Ports::*port;
  bool accepted;
  LONG state;
  const char* text;
};

TEST_F(TlsTest, RevocationDecidesAndMarksTheHost) {
  RecordingMessages messages;
  const RevocationCase cases[] = {
      {"CRL says good", &Ports::crlGood, true, 1, nullptr},
      {"CRL says revoked", &Ports::crlRevoked, false, 0, "The certificate is revoked."},
      {"CRL unreachable", &Ports::crlOffline, true, 2, nullptr},
      {"no revocation information", &Ports::none, true, 1, nullptr},
      {"OCSP says revoked", &Ports::ocspRevoked, false, 0, "The certificate is revoked."},
      {"OCSP unreachable", &Ports::ocspOffline, true, 2, nullptr},
  };
  for (const RevocationCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string url = Url(TheServers().ports.*(c.port));
    Outcome o = Send(url);
    EXPECT_EQ(SUCCEEDED(o.result), c.accepted) << o.errors;
    EXPECT_EQ(provider_.SecurityState(url), c.state);
    if (c.text != nullptr) {
      EXPECT_NE(o.errors.find(c.text), std::string::npos) << o.errors;
    }
  }
  // The weaker state was told to the user with text 485 for each host that got it.
  int revocationMessages = 0;
  for (const std::string& message : messages.messages) {
    revocationMessages += message.find("certificate revocation list could not be checked") != std::string::npos ? 1 : 0;
  }
  // Two hosts have an unreachable source, one for its CRL and one for its OCSP responder. The
  // certificate without revocation information does not count, as there was nothing to check.
  EXPECT_EQ(revocationMessages, 2);
  EXPECT_NE(std::find(messages.rows.begin(), messages.rows.end(), 485), messages.rows.end());
}

// ---- The certificate choice ----

std::vector<AnsiStr> Names(std::initializer_list<const char*> commonNames) {
  std::vector<AnsiStr> names;
  for (const char* commonName : commonNames) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    unsigned char* der = nullptr;
    // With a null pointer OpenSSL allocates the buffer, which has to be freed with OPENSSL_free.
    // The length is passed on explicitly because DER is binary and may contain zero bytes.
    int length = i2d_X509_NAME(name, &der);
    names.emplace_back(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    X509_NAME_free(name);
  }
  return names;
}

// Finds a certificate in "MY" by its display name. The caller frees the result; null means that
// there is none.
PCCERT_CONTEXT Personal(const std::string& displayName) {
  HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
  PCCERT_CONTEXT found = nullptr;
  for (PCCERT_CONTEXT at = CertEnumCertificatesInStore(store, nullptr); at != nullptr;
       at = CertEnumCertificatesInStore(store, at)) {
    if (std::string(CertificateDisplayName(at).GetStr()) == displayName) {
      // The enumeration frees the context it is given when it moves on, so a hit must be
      // duplicated to outlive the loop. The copy also stays valid after the store is closed.
      found = CertDuplicateCertificateContext(at);
    }
  }
  CertCloseStore(store, 0);
  return found;
}

TEST_F(TlsTest, TheCandidatesAreTheCertificatesFitForClientAuthentication) {
  for (const char* name : {"client-rsa", "client-noeku", "client-serveronly", "client-nodigsig", "client-expired"}) {
    AddPersonal(name, "add-cng");
  }
  // A certificate without key reference.
  ASSERT_EQ(std::system((std::string(QIVCERT_TOOL) + " add MY " + Certs() + "/client-ec.pem").c_str()), 0);
  struct Case {
    const char* certificate;
    bool offered;
  };
  // The last row is refused for its missing key reference, not for being an elliptic curve
  // certificate: the same one imported with its key does get as far as the request.
  const Case table[] = {
      {"QIV Client rsa", true},         {"QIV Client noeku", true},    {"QIV Client serveronly", false},
      {"QIV Client nodigsig", false},   {"QIV Client expired", false}, {"QIV Client ec", false},
  };
  HttpAuthenticationInputData input;
  input.url = AnsiStr("https://localhost/");
  for (const Case& c : table) {
    SCOPED_TRACE(c.certificate);
    PCCERT_CONTEXT certificate = Personal(c.certificate);
    ASSERT_NE(certificate, nullptr);
    EXPECT_EQ(IsClientCertificateCandidate(certificate, input), c.offered);
    CertFreeCertificateContext(certificate);
  }
  // The issuer list: a name at any level above counts; a walk ends at the self-signed root.
  PCCERT_CONTEXT rsa = Personal("QIV Client rsa");
  struct IssuerCase {
    const char* what;
    std::vector<AnsiStr> names;
    bool accepted;
  };
  // An empty list means that the server accepts any issuer. One match is enough: "Somebody" does
  // no harm next to the root, which is found by walking from the certificate over its issuing
  // authority.
  const IssuerCase issuers[] = {
      {"empty list", {}, true},
      {"the issuing authority", Names({"QIV Test Client CA"}), true},
      {"the root two levels up", Names({"Somebody", "QIV Test Root"}), true},
      {"neither", Names({"Somebody"}), false},
  };
  for (const IssuerCase& c : issuers) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsIssuerAcceptable(rsa, c.names), c.accepted);
  }
  // Without its issuer in "CA", "ROOT" or "SPC" a certificate is not offered, though its issuer is listed.
  fs::remove(Home() + "/certificates/CA/clientca.pem");
  EXPECT_FALSE(IsIssuerAcceptable(rsa, Names({"QIV Test Client CA"})));
  Put("SPC", "clientca.pem");
  EXPECT_TRUE(IsIssuerAcceptable(rsa, Names({"QIV Test Client CA"})));
  CertFreeCertificateContext(rsa);
}

// The picker once it is shown, or null when stop is set first (or after 30 s of real time).
HWND WaitForPicker(const std::atomic<bool>* stop = nullptr) {
  for (int round = 0; round < 15000 && (stop == nullptr || !*stop); ++round) {
    HWND found = nullptr;
    // The picker is recognised by its list control. Returning FALSE ends the enumeration at the
    // first match, and the window travels back through the LPARAM.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          // The picker shows itself once all its parts are made.
          if (GetDlgItem(window, QIVPLAT_CERTPICKER_LIST) == nullptr || !IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(data) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found != nullptr) return found;
    usleep(2000);
  }
  return nullptr;
}

TEST_F(TlsTest, OneFittingCertificateIsTakenWithoutPickerOnlyOnTheFirstAttempt) {
  AddPersonal("client-rsa", "add-cng");
  AllowWithoutPrompt(true);
  HttpAuthenticationInputData input;
  input.url = AnsiStr("https://localhost:8443/");
  input.interactive = true;
  RecordingMessages messages;
  {
    RefPtr<HttpAuthentication> first = RefPtr<HttpAuthentication>::Adopt(new HttpAuthenticationClientCertificateSystray);
    // The flags start with the opposite of what is expected, so the checks pass only if Run really
    // sets them. The second attempt below does the same.
    bool cancelled = true, withoutAsking = false;
    EXPECT_TRUE(first->Run(1, 0, input, cancelled, withoutAsking));
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(withoutAsking);
    auto* held = dynamic_cast<HttpAuthenticationClientCertificate*>(first.Get());
    EXPECT_EQ(std::string(held->GetDisplayName().GetStr()), "QIV Client rsa");
  }
  // The second attempt shows the picker; the user cancels it.
  RefPtr<HttpAuthentication> second = RefPtr<HttpAuthentication>::Adopt(new HttpAuthenticationClientCertificateSystray);
  std::atomic<bool> done{false};
  bool cancelled = false, withoutAsking = true, ran = true;
  // Run blocks as long as the picker is open, so it gets a thread of its own while the test plays
  // the user.
  std::thread asking([&] {
    ran = second->Run(2, 0, input, cancelled, withoutAsking);
    done = true;
  });
  HWND picker = WaitForPicker();
  ASSERT_NE(picker, nullptr);
  char16_t text[256] = {};
  GetWindowTextW(GetDlgItem(picker, QIVPLAT_CERTPICKER_TEXT), text, 256);
  EXPECT_EQ(std::u16string(text), u"Select a certificate to authenticate yourself to localhost:8443.");
  EXPECT_EQ(SendMessageW(GetDlgItem(picker, QIVPLAT_CERTPICKER_LIST), LB_GETCOUNT, 0, 0), 1);
  // Posted and not sent, so the test does not wait inside the click for the dialog to close.
  PostMessageW(GetDlgItem(picker, IDCANCEL), BM_CLICK, 0, 0);
  // The results are plain variables written by the other thread; they may only be read after the
  // join.
  asking.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(withoutAsking);
  EXPECT_EQ(messages.rows, (std::vector<int32_t>{457, 457}));
}

// Without a policy of the client's the URL's security zone decides: an intranet host (localhost)
// takes its one certificate without asking; one mapped to the restricted zone does not, and a
// request that may not ask gets none.
TEST_F(TlsTest, WithoutAPolicyOfTheClientsTheUrlsZoneDecidesTheAutomaticChoice) {
  AddPersonal("client-rsa", "add-cng");
  SetClientCertificateServices(ClientCertificateServices{});
  HttpAuthenticationInputData input;
  input.url = AnsiStr("https://localhost:8443/");
  // No picker may open here, so a zone that forbids the automatic choice leaves the run without a
  // certificate, and Run returns false.
  input.interactive = false;
  struct Case {
    DWORD zone;  // 0: the zone map says nothing
    bool taken;
  } const cases[] = {{0, true}, {URLZONE_UNTRUSTED, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zone);
    // The case without an entry has to come first: once written, the entry stays until the end of
    // the test.
    if (c.zone != 0) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                                u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\localhost",
                                0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      // The value is named after the scheme, so the mapping holds for https addresses of this
      // host.
      ASSERT_EQ(RegSetValueExW(key, u"https", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&c.zone), sizeof c.zone),
                ERROR_SUCCESS);
      RegCloseKey(key);
    }
    RefPtr<HttpAuthentication> object = RefPtr<HttpAuthentication>::Adopt(new HttpAuthenticationClientCertificateSystray);
    bool cancelled = false, withoutAsking = false;
    EXPECT_EQ(object->Run(1, 0, input, cancelled, withoutAsking), c.taken);
    EXPECT_EQ(withoutAsking, c.taken);
  }
  // The registry outlives the test. If the entry stayed, later tests would find localhost in the
  // restricted zone.
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\localhost");
}

TEST_F(TlsTest, TheRequestsCancelClosesThePickerAndItsPromptWindow) {
  AddPersonal("client-rsa", "add-cng");
  AllowWithoutPrompt(false);
  HttpAuthenticationInputData input;
  input.url = AnsiStr("https://localhost/");
  input.interactive = true;
  RefPtr<HttpAuthentication> choice = RefPtr<HttpAuthentication>::Adopt(new HttpAuthenticationClientCertificateSystray);
  bool cancelled = false, withoutAsking = false, ran = true;
  std::thread asking([&] { ran = choice->Run(2, 0, input, cancelled, withoutAsking); });
  HWND picker = WaitForPicker();
  ASSERT_NE(picker, nullptr);
  // The picker belongs to the choice's prompt window, of the class named after the choice.
  HWND prompt = GetWindow(picker, GW_OWNER);
  ASSERT_NE(prompt, nullptr);
  char16_t name[128] = {};
  GetClassNameW(prompt, name, 128);
  EXPECT_EQ(std::u16string(name), u"HttpAuthenticationClientCertificateSystray" + CertWide(scope_techname));
  GetWindowTextW(prompt, name, 128);
  EXPECT_EQ(std::u16string(name), CertWide(scope_dispname_full));
  // Called from the test's thread while Run is still waiting in the other one. Run must then
  // return by itself, otherwise the join would hang.
  choice->Cancel();
  asking.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(cancelled);
  // Checked after the join, which shows that both windows are gone by the time Run returns.
  EXPECT_FALSE(IsWindow(picker));
  EXPECT_FALSE(IsWindow(prompt));
  // Later runs of the object fail as cancelled without showing anything.
  bool again = false;
  EXPECT_FALSE(choice->Run(3, 0, input, again, withoutAsking));
  EXPECT_TRUE(again);
}

TEST_F(TlsTest, CancellingThePickerEndsTheRequestCancelledWithoutAskingAgain) {
  AddPersonal("client-rsa", "add-cng");
  AllowWithoutPrompt(false);
  std::atomic<bool> done{false};
  std::atomic<int> pickers{0};
  std::thread user([&] {
    // Plays a user who cancels whatever picker appears, for as long as the request runs. A second
    // question would therefore be answered too, and show up in the count.
    while (!done) {
      HWND picker = WaitForPicker(&done);
      if (picker == nullptr) continue;
      // Counted once per window: the loop below waits until this picker is gone before the next
      // one is looked for.
      ++pickers;
      PostMessageW(GetDlgItem(picker, IDCANCEL), BM_CLICK, 0, 0);
      while (IsWindow(picker)) usleep(2000);
    }
  });
  Outcome o = Send(Url(TheServers().ports.tls12), true);
  // Ends the search for another picker at once, which could otherwise go on for 30 s.
  done = true;
  user.join();
  EXPECT_EQ(o.result, HRESULT_FROM_WIN32(ERROR_CANCELLED)) << o.errors;
  EXPECT_EQ(pickers.load(), 1);
}

TEST_F(TlsTest, TheTimeInThePickerDoesNotCountAgainstTheConnectTimeout) {
  AddPersonal("client-rsa", "add-cng");
  AllowWithoutPrompt(false);
  HttpRequestCURL* request = new HttpRequestCURL;
  request->SetCallbackProvider(provider_.object);
  request->SetProxySelection(false);
  // Switches off the timeouts that come from the provider, so that the ones set next are in force.
  request->SetProviderTimeouts(false);
  request->SetTimeouts(1000, 0, 0);
  request->SetInteractive(false, false, true);
  std::thread user([&] {
    HWND picker = WaitForPicker();
    // Without a picker the thread ends and the join returns. The test then fails on its checks
    // instead of hanging.
    if (picker == nullptr) return;
    // The user takes longer to choose than the request may take to connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The picker was open for 1500 ms against a connect timeout of 1000 ms, so the request can
    // only succeed if the waiting is not counted. OK takes the entry the picker has selected.
    PostMessageW(GetDlgItem(picker, IDOK), BM_CLICK, 0, 0);
  });
  AnsiStr text, errorText, errorDetail, second;
  LONG status = 0, kind = 0;
  const HRESULT result =
      request->Perform(AnsiStr(Url(TheServers().ports.tls12).c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &text, nullptr, nullptr, &status, &errorText, &kind, &errorDetail, &second,
                       nullptr, false, 0);
  user.join();
  EXPECT_EQ(result, S_OK) << errorText.GetStr() << errorDetail.GetStr();
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(request->WasAskedForClientCertificate());
  // The time spent waiting for the user is at least the sleep above, as the picker was open all
  // through it.
  EXPECT_GE(request->GetInteractionMs(), 1500u);
  request->Release();
}

// This certificate has its key, so it passes the choice and fails only when the OpenSSL key is to
// be made. The text the key maker reports must then reach the caller in the error texts of the
// request.
TEST_F(TlsTest, AnEllipticCurveKeyFailsTheRequestWithItsText) {
  AddPersonal("client-ec", "add-cng");
  AllowWithoutPrompt(true);
  Outcome o = Send(Url(TheServers().ports.tls12));
  EXPECT_TRUE(FAILED(o.result));
  EXPECT_NE(o.errors.find("HttpRequest_CNG_GetPKEY: Unsupported key type - magic: 31534345"), std::string::npos)
      << o.errors;
}

}  // namespace
