// Device sessions and the binding against the loopback server, with a real device key (qivcert in
// the key store), a computer certificate of a test authority in the machine's "My" store, the
// registry of the user contexts and the message log.
#include "clients/online/wincx/login/devicesession.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/session/cookies.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/http/request/session/session.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "plat/ncrypt.h"
#include "platform/testing/earlyplaces.h"

namespace {

// The comma expression exists for its call: PrivatePlaces() runs while this file's globals are
// initialised, ahead of those declared further down and before a test touches the registry, the
// key store or the certificate stores. The stored true has no use of its own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using CXCommon::DeviceTokenAuthMgr;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// One folder per process: the process id keeps test programs that run at the same time apart.
// Within a process all tests share the path, so SetUp creates the folder and TearDown removes it.
std::string Dir() { return std::string(testing::TempDir()) + "/devicesession_" + std::to_string(getpid()); }
// Hands back the raw status of std::system, so callers compare it with 0 for success and read
// nothing else from it. The text passes through the shell, which is why names with spaces stand in
// single quotes in the commands.
int Shell(const std::string& command) { return std::system(command.c_str()); }
// A file that cannot be opened gives an empty string and no error, so a failed earlier step shows
// up as a mismatch in the comparison that uses the text.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}
// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next command reads it.
void WriteAll(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }
// Copies by length and not up to the first zero byte, so the comparison covers the whole text.
std::string Std(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Keeps the report lines of one or more manager calls. Has() compares whole lines and ignores
// their order, so an expectation must spell out the complete line, with the method's prefix and
// the formatted values.
struct Lines final : CXCommon::IBindingReport {
  void Report(const AnsiStr& text) const override { lines.emplace_back(text.GetStr()); }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // Mutable because the interface declares Report() const.
  mutable std::vector<std::string> lines;
};

// The user context as the manager sees it: the sessions handed over, its references.
class UserContextStandIn final : public CXCommon::IUserContextDeviceAuthentication {
 public:
  // The context object is built from the same address and user that StoreContext wrote to the
  // registry; with other values the manager would look at keys the test did not fill.
  UserContextStandIn(const AnsiStr& href, const AnsiStr& user) : ws_(href, user) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // Records empty sessions too. A list holding one "" therefore means that the end of the session
  // was reported, while an empty list means that nothing was handed over.
  HRESULT STDMETHODCALLTYPE SetDeviceToken(const AnsiStr& session) override {
    sessions.push_back(Std(session));
    return S_OK;
  }
  const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() override { return ws_; }
  HWND STDMETHODCALLTYPE GetMainWindow() override { return nullptr; }
  std::vector<std::string> sessions;
  // Starts at 0 and not at 1, since the test's own ownership is not counted. After
  // SetUserContext(nullptr) it must be 0 again.
  ULONG references = 0;

 private:
  KroBase::WsContext ws_;
};

struct Message {
  uint32_t type;
  std::string text;
};
// The message hook is a plain function without a context argument, so its messages must be
// reachable without a fixture object. The list outlives the tests, so SetUp has to clear it.
std::vector<Message>& Messages() {
  static std::vector<Message> messages;
  return messages;
}
void KeepMessage(uint32_t type, const AnsiStr& text, const AnsiStr&) { Messages().push_back({type, Std(text)}); }

const AnsiStr kUser("anna");
const char kAuthority[] = "Test Device Authority";

// The tail brings its own leading dot. The result serves both as the name of the key in the key
// store and as the stored "DeviceBindingID"; the manager finds the key by that id, so the two must
// be the same.
std::string SecretId(const char* tail) { return std::string(KroBase::ScopedIdComdotSP().GetStr()) + tail; }

// An issuer entry is the Base64 form of the authority's common name. The entries of a list are
// joined by '|', which is not a Base64 character, so a common name cannot break the list apart.
std::string IssuerEntry(const std::string& commonName) {
  return Std(QivGuiBase::Binary2B64Str(commonName.data(), static_cast<unsigned>(commonName.size())));
}

// Writes what the manager reads about a context: address and group in the domain's key, user,
// binding id and issuers in the user's key, root folder and version below "sync". A second call
// for the same address overwrites the values, which tests use to change a context. A failed ASSERT
// leaves this helper only; the calling test runs on.
void StoreContext(const AnsiStr& href, const std::string& bindingId, const std::string& issuers,
                  const char* group = "", const char* rootFolder = "") {
  const Registry userKey = KroBase::GetCXRegistry(href, kUser);
  // Reduce() changes the object it is called on, so it works on a copy and userKey still points at
  // the user for the writes below.
  Registry domainKey = userKey;
  domainKey.Reduce();
  ASSERT_TRUE(domainKey.Write(AnsiStr(""), AnsiStr("DomainHref"), href));
  ASSERT_TRUE(domainKey.Write(AnsiStr(""), AnsiStr("DomainGroup"), AnsiStr(group)));
  ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("UserId"), kUser));
  ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr("DeviceBindingID"), AnsiStr(bindingId.c_str())));
  ASSERT_TRUE(userKey.Write(AnsiStr(""), AnsiStr(CX::kIssuerEntriesValue), AnsiStr(issuers.c_str())));
  const Registry syncKey = Registry(userKey).Append(AnsiStr("sync"));
  ASSERT_TRUE(syncKey.Write(AnsiStr(""), AnsiStr("RootFolder"), AnsiStr(rootFolder)));
  ASSERT_TRUE(syncKey.Write(AnsiStr(""), AnsiStr("Version"), 1ul, false));
}

// The default "(none)" tells a missing value from an empty one. Tests that expect "" after a
// removal thus also check that the value is still there, only emptied.
std::string StoredId(const AnsiStr& href) {
  return KroBase::GetCXRegistry(href, kUser).Read(AnsiStr(""), AnsiStr("DeviceBindingID"), AnsiStr("(none)")).GetStr();
}

// Counts a key as present only if loading returns exactly S_OK. A success code such as S_FALSE
// means no key here.
bool KeyExists(const std::string& name) {
  CXCommon::HttpAuthenticationCertificate key;
  return key.Load(nullptr, AnsiStr(name.c_str()), AnsiStr()) == S_OK;
}

// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a signed char can hold.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The QRN cookies of the process's shared store for the address, in the store's order.
std::vector<std::string> QrnCookies(const AnsiStr& url) {
  std::vector<std::string> values;
  CXHttp::HttpRequestCallbackProviderSystray* provider =
      CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(CXCommon::GetGlobalHttpRequestSystraySession());
  // Without a provider the list is empty, so a test that expects cookies fails on their number.
  if (provider == nullptr) return values;
  CXHttp::CookieList cookies;
  provider->GetShareHolder()->GetCookies(url, cookies);
  // Gives back the provider obtained above. The cookies are read from the local list afterwards.
  provider->Release();
  for (const auto& cookie : cookies)
    if (Std(cookie->name) == "QRN") values.push_back(Std(cookie->value));
  return values;
}

// The process's shared store starts again empty. Its cookies belong to the host without the port, so
// a QRN cookie an earlier test's server set would ride on this test's requests.
void EmptyCookieStore() {
  CXHttp::HttpRequestCallbackProviderSystray* provider =
      CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(CXCommon::GetGlobalHttpRequestSystraySession());
  if (provider == nullptr) return;
  CXHttp::HttpRequestCURLShare::ReleaseHandle(provider->GetShareHolder());
  provider->Release();
}

// The user's and the machine's "My" stores of the process's private home start again empty: the
// manager takes the first fitting computer certificate, which would be one an earlier test added.
void EmptyMyStores() {
  // The error_code overload does not throw. A folder that does not exist yet is the normal case
  // for the first test and no error for remove_all.
  std::error_code ignored;
  std::filesystem::remove_all(plattest::PrivatePlaces().home + "/certificates/MY", ignored);
  std::filesystem::remove_all(plattest::PrivatePlaces().home + "/certificates/LocalMachine/MY", ignored);
}

// Prepares a computer that could be bound: SetUp makes the authority, the computer certificate and
// the device key, but stores no context. A test then starts its server with Script(), whose text
// needs SetUp's files, and calls Bind(), which needs the running server's port for the address.
// After that the manager is called and its result is compared with the registry, the key store,
// the server's requests, the report lines and the messages.
class DeviceSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static runs the lambda once per process. Later tests reuse the stored
    // result, so a failed initialisation fails each of them at the ASSERT below.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    EmptyCookieStore();
    EmptyMyStores();
    // The computer's full name is its NetBIOS name.
    setenv("QIVPLAT_DNS_DOMAIN", "", 1);
    // This hook and the message hook are process-wide. TearDown sets both back to null.
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetMessageLogHook(&KeepMessage);
    Messages().clear();
    const std::string d = Dir();
    ASSERT_EQ(Shell("mkdir -p " + d), 0);
    // The certificate gets the computer's name in lower case, while the system reports a NetBIOS
    // name. A match therefore depends on a comparison without regard to letter case.
    computer_ = Lower(QivGuiBase::Account::GetComputerNameA().GetStr());
    ASSERT_FALSE(computer_.empty());
    // A self-signed authority; -nodes leaves the key unencrypted, since nobody could answer a
    // passphrase prompt. It must exist before the next step signs with it.
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=" + std::string(kAuthority) + "' -days 2 -keyout " + d +
                    "/ca.key -out " + d + "/ca.pem 2>/dev/null"),
              0);
    MakeComputerCertificate("computer", computer_, "ca", "2");
    // One line of Base64 (-w0) over the DER form: the form the manager sends as "devicecert" and
    // one that fits a JSON string without escapes.
    ASSERT_EQ(Shell("openssl x509 -in " + d + "/computer.pem -outform der | base64 -w0 > " + d + "/computer.b64"), 0);
    ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=device -days 2 -keyout " + d + "/device.key -out " +
                    d + "/device.pem 2>/dev/null"),
              0);
    // The public half in PKCS#1 form. The server script holds it as the known key, and the bind
    // request is expected to carry exactly this text.
    ASSERT_EQ(Shell("openssl rsa -in " + d + "/device.key -RSAPublicKey_out -out " + d + "/device.rsa.pem 2>/dev/null"), 0);
    // Set before the import, so TearDown knows the name even if the import fails. It stays empty
    // if SetUp stopped earlier, and TearDown then skips the key store.
    secret_ = SecretId(".device-1");
    ASSERT_EQ(Shell(std::string(QIVCERT_TOOL) + " add-cng MY " + d + "/device.pem " + d + "/device.key " + secret_ +
                    " >/dev/null"),
              0);
  }
  void TearDown() override {
    // The key store outlives the test: a key left under this name fails the next test's import.
    NCRYPT_PROV_HANDLE provider = 0;
    if (!secret_.empty() && NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0) == 0) {
      // Widens character by character, which is enough for an id made of ASCII characters.
      const std::u16string name(secret_.begin(), secret_.end());
      NCRYPT_KEY_HANDLE key = 0;
      // A key that cannot be opened is no failure: the test of the revoked session may have had
      // the manager delete it.
      if (NCryptOpenKey(provider, &key, name.c_str(), 0, 0) == 0) {
        // A successful NCryptDeleteKey also frees the key handle, so only the provider is freed
        // afterwards.
        EXPECT_EQ(NCryptDeleteKey(key, 0), 0);
      }
      NCryptFreeObject(provider);
    }
    EmptyMyStores();
    // Must come before the members are destroyed: context_ is declared after manager_ and so goes
    // first, which would leave the manager with a pointer to a destroyed object.
    manager_.SetUserContext(nullptr);
    CX::SetMessageLogHook(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Shell("rm -rf " + Dir());
  }
  // Makes a key and a request for the name and lets the given authority sign it. Days may be
  // negative: "-1" puts the end of validity one day before now, which gives an expired
  // certificate. A second call with the same file name replaces the certificate, with a new key
  // and so a new thumbprint.
  void MakeComputerCertificate(const std::string& file, const std::string& name, const std::string& ca,
                               const std::string& days) {
    const std::string d = Dir();
    ASSERT_EQ(Shell("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " + d + "/" + file + ".key -out " +
                    d + "/" + file + ".csr 2>/dev/null && openssl x509 -req -in " + d + "/" + file + ".csr -CA " + d + "/" +
                    ca + ".pem -CAkey " + d + "/" + ca + ".key -CAcreateserial -days " + days + " -out " + d + "/" + file +
                    ".pem 2>/dev/null"),
              0);
  }
  // Adds to the machine's store and not to the user's. The PEM file holds the certificate without
  // its private key.
  void AddToMachineStore(const std::string& file) {
    ASSERT_EQ(Shell(std::string(QIVCERT_TOOL) + " add machine:My " + Dir() + "/" + file + ".pem >/dev/null"), 0);
  }
  // The server knows the device key as the user's binding; extra: more members of its script.
  std::string Script(const std::string& extra = "", bool bound = true) {
    std::string script = "{";
    if (bound) {
      std::string pem;
      // A JSON string may not contain raw line breaks, so each one becomes the two characters
      // backslash and n: the three characters of "A", line break, "B" turn into four.
      for (const char c : ReadAll(Dir() + "/device.rsa.pem")) pem += c == '\n' ? std::string("\\n") : std::string(1, c);
      script += "\"bindings\": {\"anna\": {\"publickey\": \"" + pem + "\", \"devicecert\": \"" +
                ReadAll(Dir() + "/computer.b64") + "\"}}";
    } else {
      // With no bindings the server knows no device key for the user, the starting point for a
      // first registration.
      script += "\"bindings\": {}";
    }
    // The text is put in as it is, so it must be complete JSON members without outer braces or a
    // trailing comma.
    if (!extra.empty()) script += ", " + extra;
    return script + "}";
  }
  // The primary context: the server's "/qoz/", the binding of the device key, the test authority.
  void Bind(cxtest::LoopbackServer& server, bool withBinding = true) {
    AddToMachineStore("computer");
    href_ = AnsiStr(server.Url("/qoz/").c_str());
    // The registry is filled before the manager gets the context, so it does not matter at which
    // later call it reads the values. Without a binding the id is stored empty, not left out.
    StoreContext(href_, withBinding ? secret_ : "", IssuerEntry(kAuthority));
    manager_.SetUserContext(nullptr);
    context_ = std::make_unique<UserContextStandIn>(href_, kUser);
    manager_.SetUserContext(context_.get());
  }
  std::vector<cxtest::LoopbackRequest> Requests(const cxtest::LoopbackServer& server, const std::string& tail) {
    std::vector<cxtest::LoopbackRequest> found;
    for (const auto& request : server.Requests())
      if (request.target.find(tail) != std::string::npos) found.push_back(request);
    return found;
  }

  // Declared before context_, hence destroyed after it; TearDown relies on detaching the context
  // by hand.
  DeviceTokenAuthMgr manager_;
  std::unique_ptr<UserContextStandIn> context_;
  AnsiStr href_;
  std::string computer_;
  std::string secret_;
};

std::string DecodeUrl64(const std::string& text) {
  // Four characters decode to at most three bytes, so a buffer of the text's length plus four is
  // large enough. The length goes in as capacity and comes back as the decoded size.
  std::vector<unsigned char> bytes(text.size() + 4);
  unsigned length = static_cast<unsigned>(bytes.size());
  if (!QivGuiBase::B64UrlStr2Binary(AnsiStr(text.c_str()), bytes.data(), length)) return "";
  return std::string(reinterpret_cast<const char*>(bytes.data()), length);
}

TEST_F(DeviceSession, TheTokenIsSignedWithTheDeviceKeyAndListsItsClaimsInOrder) {
  const AnsiStr href("https://dms.example.com/qoz//");
  StoreContext(href, secret_, "");
  manager_.SetDomainUserContext(href, kUser);
  ASSERT_EQ(manager_.LoadBinding(nullptr), S_OK);
  Lines lines;
  AnsiStr token;
  // The code is a success, as its sign bit is clear, but it is not S_OK. Callers must test for a
  // non-negative value, as the second call further down does.
  ASSERT_EQ(manager_.CreateJWTAuthToken(&lines, AnsiStr("1766150000123"), token), static_cast<HRESULT>(0x10000000));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::CreateJWTAuthToken hr->0x10000000, state->Loaded"));
  const std::string text = Std(token);
  const size_t first = text.find('.');
  const size_t second = text.find('.', first + 1);
  // Covers a missing first dot too: npos + 1 wraps to 0, the search starts again from the front
  // and finds nothing.
  ASSERT_NE(second, std::string::npos);
  // The parts are Base64 in the URL alphabet without padding, so none of these characters may
  // appear anywhere in the token.
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  EXPECT_EQ(DecodeUrl64(text.substr(0, first)), R"({"typ":"JWT","alg":"RS512"})");
  const std::string payload = DecodeUrl64(text.substr(first + 1, second - first - 1));
  const std::string arc = CX::kDefaultClaimArc;
  // The payload is compared as text and not parsed, so the order of the claims and the absence of
  // spaces are part of the expectation.
  const std::string head = "{\"" + arc + ".1.2.1\":\"1766150000123\",\"aud\":\"https://dms.example.com/qoz/\",\"sub\":\"anna\",\"jti\":\"";
  ASSERT_EQ(payload.substr(0, head.size()), head);
  // 24 Base64 characters ending in "==" stand for 16 bytes: five groups of three bytes make 20
  // characters, and the one byte left makes two characters and two padding signs.
  const std::string jti = payload.substr(head.size(), 24);
  EXPECT_EQ(jti.size(), 24u);
  EXPECT_EQ(jti.substr(22), "==");
  EXPECT_EQ(payload.substr(head.size() + 24),
            "\",\"" + arc + ".1.2.2\":\"false\",\"" + arc + ".1.2.3\":\"" + Std(manager_.GetMacAddress()) + "\"}");

  // openssl accepts the signature over the first two parts with the key's public half.
  WriteAll(Dir() + "/input.txt", text.substr(0, second));
  WriteAll(Dir() + "/signature.bin", DecodeUrl64(text.substr(second + 1)));
  // Converts the PKCS#1 public key to the general public-key form, which the -verify option of
  // openssl dgst reads.
  ASSERT_EQ(Shell("openssl rsa -RSAPublicKey_in -in " + Dir() + "/device.rsa.pem -pubout -out " + Dir() + "/pub.pem 2>/dev/null"), 0);
  EXPECT_EQ(Shell("openssl dgst -sha512 -verify " + Dir() + "/pub.pem -signature " + Dir() + "/signature.bin " + Dir() +
                  "/input.txt >/dev/null"),
            0);
  // Every token has a token id of its own.
  AnsiStr again;
  ASSERT_GE(manager_.CreateJWTAuthToken(nullptr, AnsiStr("1766150000123"), again), 0);
  EXPECT_NE(Std(again), text);
}

TEST_F(DeviceSession, TimeAndSessionHandTheFirstQrnCookieOfTheStoreToTheUserContext) {
  // Gives the answer a second QRN cookie with another path, so the store ends up with two and the
  // choice between them becomes visible.
  cxtest::LoopbackServer server(Script(R"("sessioncookies": ["QRN=second; Path=/qoz"])"));
  Bind(server);
  Lines lines;
  bool revoked = false, noBinding = false;
  AnsiStr cookie, error;
  EXPECT_EQ(manager_.CreateSession(&lines, &revoked, &noBinding, &cookie, error), S_OK) << error.GetStr();
  EXPECT_FALSE(revoked);
  EXPECT_FALSE(noBinding);
  // The expected value is read back from the shared store, because the order in which the store
  // lists the two cookies decides which one the manager takes.
  const std::vector<std::string> stored = QrnCookies(href_);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(Std(cookie), stored[0]);
  EXPECT_EQ(context_->sessions, std::vector<std::string>{stored[0]});
  EXPECT_EQ(manager_.GetState(), DeviceTokenAuthMgr::kStateLoaded);
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::CreateSession hr->0x00000000, state->Loaded"));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::CreateSession: found QRN cookie, length " + std::to_string(stored[0].size())));

  const auto times = Requests(server, "/qoz/login/time");
  // Exactly one time request and one session request belong to a successful CreateSession.
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].method, "GET");
  EXPECT_EQ(times[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(times[0].Header("X-QRN-USEFBAUTH"), "noredirect");
  const auto sessions = Requests(server, "/qoz/login/session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].method, "POST");
  EXPECT_EQ(sessions[0].Header("QrnMAC"), Std(manager_.GetDeviceText()));
  EXPECT_EQ(sessions[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The Base64 text must be escaped in a form body: it can contain '+', which a form reader would
  // take for a space, and '='.
  EXPECT_EQ(sessions[0].body, "devicecert=" + Std(QivGuiBase::EscapeURL(AnsiStr(ReadAll(Dir() + "/computer.b64").c_str()))));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DeviceSession, AnEmptyTimeAnswerFailsTheSessionWithTheRequestsErrorText) {
  struct Case {
    const char* answer;
    const char* errorText;  // from the answer's head
  } const cases[] = {
      {R"({"status": 200, "reason": "OK"})", ""},
      {R"({"status": 503, "reason": "Unavailable", "headers": {"X-QRN-ERRORDETAIL": "Down for maintenance"}})",
       "Down for maintenance"},
  };
  for (const Case& c : cases) {
    Messages().clear();
    // The script's "answers" replace the server's own answer for this path. The other paths keep
    // their normal behaviour.
    cxtest::LoopbackServer server(Script(std::string(R"("answers": {"/qoz/login/time": )") + c.answer + "}"));
    Bind(server);
    // Each case needs a fresh manager, since the failed call leaves it in the state FatalError. It
    // gets only address and user and no context object.
    DeviceTokenAuthMgr manager;
    manager.SetDomainUserContext(href_, kUser);
    Lines lines;
    AnsiStr error;
    // The three out pointers may be null; only the error text is always taken.
    EXPECT_EQ(manager.CreateSession(&lines, nullptr, nullptr, nullptr, error), E_FAIL);
    EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::CreateNewSession: failed fetching time"));
    EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateFatalError);
    EXPECT_TRUE(Requests(server, "/login/session").empty());
    // A failure to get the time says nothing about the binding, so the stored id must survive.
    EXPECT_EQ(StoredId(href_), secret_);
    EXPECT_EQ(Std(error), c.errorText);
    // A message is logged only if the answer carried a detail. The detail is framed and closed
    // with a full stop: "Down for maintenance" becomes "Permanent registration error. Down for
    // maintenance."
    if (*c.errorText != '\0') {
      ASSERT_EQ(Messages().size(), 1u);
      EXPECT_EQ(Messages()[0].type, 10u);
      EXPECT_EQ(Messages()[0].text, std::string("Permanent registration error. ") + c.errorText + ".");
    } else {
      EXPECT_TRUE(Messages().empty());
    }
  }
}

TEST_F(DeviceSession, ARevokedSessionRemovesTheBindingAndAnUnknownAnswerKeepsIt) {
  struct Case {
    const char* answer;
    bool revoked;
    const char* line;
  } const cases[] = {
      {R"({"status": 400, "reason": "Bad Request", "headers": {"X-QRN-ERRORID": "QOZ.1.1001.1.116758"}})", true,
       "DeviceTokenAuthMgr::CreateNewSession: session revoked, remove current binding"},
      {R"({"status": 500, "reason": "Internal Server Error"})", false,
       "DeviceTokenAuthMgr::CreateNewSession: query session failed, unknown revocation status"},
  };
  for (const Case& c : cases) {
    cxtest::LoopbackServer server(Script(std::string(R"("answers": {"/qoz/login/session": )") + c.answer + "}"));
    Bind(server);
    // The revoked case deletes the key, so it is imported again for the case after it. The check
    // avoids importing under a name that still exists, which fails.
    if (!KeyExists(secret_)) {
      ASSERT_EQ(Shell(std::string(QIVCERT_TOOL) + " add-cng MY " + Dir() + "/device.pem " + Dir() + "/device.key " + secret_ +
                      " >/dev/null"),
                0);
    }
    DeviceTokenAuthMgr manager;
    // Declared after the manager and therefore destroyed before it, so the manager must be
    // detached at the end of each round.
    UserContextStandIn context(href_, kUser);
    manager.SetUserContext(&context);
    Lines lines;
    bool revoked = false;
    AnsiStr error;
    EXPECT_EQ(manager.CreateSession(&lines, &revoked, nullptr, nullptr, error), E_FAIL) << c.line;
    EXPECT_EQ(revoked, c.revoked) << c.line;
    EXPECT_TRUE(lines.Has(c.line)) << c.line;
    EXPECT_EQ(manager.GetState(), DeviceTokenAuthMgr::kStateFatalError) << c.line;
    // The revoked case leaves the value present but empty; "(none)" from StoredId would fail here.
    EXPECT_EQ(StoredId(href_), c.revoked ? "" : secret_) << c.line;
    EXPECT_EQ(KeyExists(secret_), !c.revoked) << c.line;
    // A revoked session ends the user context's device session.
    EXPECT_EQ(context.sessions, c.revoked ? std::vector<std::string>{""} : std::vector<std::string>{}) << c.line;
    manager.SetUserContext(nullptr);
    EXPECT_EQ(context.references, 0u);
  }
}

TEST_F(DeviceSession, ASessionWithoutQrnCookieFailsAndKeepsTheBinding) {
  // The answer is a success with status 200 but sets no cookie, so the missing cookie alone causes
  // the failure. This holds only because SetUp emptied the shared cookie store.
  cxtest::LoopbackServer server(Script(R"("answers": {"/qoz/login/session": {"status": 200, "reason": "OK"}})"));
  Bind(server);
  Lines lines;
  AnsiStr cookie, error;
  EXPECT_EQ(manager_.CreateSession(&lines, nullptr, nullptr, &cookie, error), E_FAIL);
  EXPECT_EQ(Std(cookie), "");
  EXPECT_TRUE(context_->sessions.empty());
  EXPECT_EQ(StoredId(href_), secret_);
  EXPECT_TRUE(KeyExists(secret_));
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(DeviceSession, AfterAClearedBindingNoSessionIsAskedFor) {
  cxtest::LoopbackServer server(Script());
  Bind(server);
  AnsiStr error;
  ASSERT_EQ(manager_.CreateSession(nullptr, nullptr, nullptr, nullptr, error), S_OK);
  // Drops the loaded binding while the manager still counts as loaded. The next call therefore
  // does not read the id from the registry again, as the "already loaded" line shows.
  manager_.ClearLoadedBinding(nullptr);
  Lines lines;
  bool noBinding = false;
  EXPECT_EQ(manager_.CreateSession(&lines, nullptr, &noBinding, nullptr, error), E_FAIL);
  EXPECT_TRUE(noBinding);
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::LoadBinding: already loaded, no binding"));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::CreateSession: no existing binding or in prepare mode, skip"));
  // The one request is that of the first, successful call; the second call added none.
  EXPECT_EQ(Requests(server, "/login/session").size(), 1u);
}

TEST_F(DeviceSession, TheCheckAuthenticatesAgainstTheServer) {
  cxtest::LoopbackServer server(Script());
  Bind(server);
  Lines lines;
  // The flags start with the opposite of the expected values, so an out parameter left unset would
  // be noticed.
  bool offline = true, authenticated = false, available = false;
  manager_.CheckAndAuthenticate(&lines, false, offline, authenticated, available);
  EXPECT_FALSE(offline);
  EXPECT_TRUE(authenticated);
  EXPECT_TRUE(available);
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::CheckAndAuthenticate -> offline 0, authenticated 1, available 1"));
  EXPECT_EQ(context_->sessions.size(), 1u);
  // One time request more than a plain CreateSession makes, while still a single session is handed
  // over.
  EXPECT_EQ(Requests(server, "/login/time").size(), 2u);
}

TEST_F(DeviceSession, AnUnreachableServerIsOfflineAndReportedOnlyWhenErrorsMayShow) {
  for (const bool showErrors : {false, true}) {
    Messages().clear();
    // A port that nobody listens on and nobody takes meanwhile: a server that was stopped gave its
    // port back, and another process's server could take it before the request came.
    httptest::ReservedPort closed;
    href_ = AnsiStr(("http://127.0.0.1:" + std::to_string(closed.port) + "/qoz/").c_str());
    StoreContext(href_, secret_, IssuerEntry(kAuthority));
    manager_.SetDomainUserContext(href_, kUser);
    bool offline = false, authenticated = true, available = true;
    // The same failure is run with and without permission to show errors; the three results must
    // not depend on it.
    manager_.CheckAndAuthenticate(nullptr, showErrors, offline, authenticated, available);
    EXPECT_TRUE(offline);
    EXPECT_FALSE(authenticated);
    EXPECT_FALSE(available);
    ASSERT_EQ(Messages().size(), showErrors ? 1u : 0u);
    if (showErrors) {
      // rfind with position 0 tests for the beginning of the text. What follows the prefix is not
      // checked.
      EXPECT_EQ(Messages()[0].text.rfind("Permanent registration error. ", 0), 0u) << Messages()[0].text;
    }
  }
}

TEST_F(DeviceSession, WithoutCurlTheCheckIsSkipped) {
  cxtest::LoopbackServer server(Script());
  Bind(server);
  // The flag is process-wide, so it is set back directly after the call and before an expectation
  // can end the test.
  CXCommon::RecordHttpCurlWorking(false);
  Lines lines;
  bool offline = true, authenticated = true, available = true;
  manager_.CheckAndAuthenticate(&lines, true, offline, authenticated, available);
  CXCommon::RecordHttpCurlWorking(true);
  // All three flags start as true, so this also checks that the skipped path writes each of them.
  EXPECT_FALSE(offline || authenticated || available);
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::CheckAndAuthenticate: no cURL, skip device binding"));
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DeviceSession, FinalizingSendsTheKeyAndCertificateStoresTheIdAndOpensTheFirstSession) {
  // The server accepts this one bind token and starts without bindings. The key and certificate it
  // later accepts for the session must then come from the bind request.
  cxtest::LoopbackServer server(Script(R"("bindtokens": ["bt-12345"])", false));
  Bind(server, false);
  // Complementary domains: one with a root (its client is made sure to run), one without.
  const AnsiStr second("https://two.example.com/");
  const AnsiStr third("https://three.example.com/");
  // Writes the primary context again to put it in "group-a". The shared group is what makes the
  // other two domains complementary to it.
  StoreContext(href_, "", IssuerEntry(kAuthority), "group-a");
  StoreContext(second, "", "", "group-a", "/tmp/root-two");
  StoreContext(third, "", "", "group-a");
  manager_.LoadComplementaryContexts(nullptr, true);
  // The primary context and its two complementary ones.
  ASSERT_EQ(manager_.GetContexts().size(), 3u);
  Lines lines;
  EXPECT_EQ(manager_.FinalizeBinding(&lines, AnsiStr("bt-12345"), AnsiStr(secret_.c_str())), S_OK);
  EXPECT_EQ(StoredId(href_), secret_);
  EXPECT_EQ(manager_.GetState(), DeviceTokenAuthMgr::kStateLoaded);
  EXPECT_EQ(context_->sessions.size(), 1u);
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::FinalizeBinding hr->0x00000000, state->Loaded"));

  const auto binds = Requests(server, "/qoz/login/bind?");
  ASSERT_EQ(binds.size(), 1u);
  // The token and the user travel in the query, the public key and the certificate in the body.
  EXPECT_EQ(binds[0].target, "/qoz/login/bind?bindtoken=bt-12345&user=anna");
  EXPECT_EQ(binds[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
  EXPECT_EQ(binds[0].Header("QrnMAC"), Std(manager_.GetDeviceText()));
  // Spells out the device text: MAC address, computer name and a fixed last part, separated by
  // semicolons.
  EXPECT_EQ(binds[0].Header("QrnMAC"), Std(manager_.GetMacAddress()) + ";" + Std(manager_.GetComputerName()) + ";400");
  const std::string pem = ReadAll(Dir() + "/device.rsa.pem");
  EXPECT_EQ(binds[0].body, "publickey=" + Std(QivGuiBase::EscapeURL(AnsiStr(pem.c_str()))) + "&devicecert=" +
                               Std(QivGuiBase::EscapeURL(AnsiStr(ReadAll(Dir() + "/computer.b64").c_str()))));
  // The one-time secret reaches the trace as its length only.
  EXPECT_GE(cxtest::CountTraceLines("login/bind?bindtoken=[8 characters]&user=anna"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("bt-12345"), 0u);
  // Of the three contexts only the second has a root folder, so a single window is looked for. The
  // third must not appear in the trace at all.
  EXPECT_EQ(cxtest::CountTraceLines("partner window"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("with caption [https://two.example.com/|anna] not present"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("three.example.com"), 0u);
}

TEST_F(DeviceSession, ARefusedBindRemovesTheBindingAndReportsTheServersDetail) {
  // The server knows a different token, so it refuses "bt-12345" although key and certificate are
  // in order.
  cxtest::LoopbackServer server(Script(R"("bindtokens": ["bt-other"])"));
  Bind(server);
  // A binding stored earlier whose key is gone: the check before the login found none.
  const std::string earlier = SecretId(".earlier");
  StoreContext(href_, earlier, IssuerEntry(kAuthority));
  // S_FALSE: an id is stored but its key cannot be found. The manager now counts as loaded without
  // a binding.
  ASSERT_EQ(manager_.LoadBinding(nullptr), S_FALSE);
  Lines lines;
  EXPECT_EQ(manager_.FinalizeBinding(&lines, AnsiStr("bt-12345"), AnsiStr(secret_.c_str())), E_FAIL);
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::FinalizeBinding: failed, remove binding"));
  // The report names the id found in the registry, not the new one passed to FinalizeBinding,
  // which was never stored.
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::RemoveBinding, " + Std(href_) + " anna, clear stored secretid " + earlier));
  EXPECT_EQ(StoredId(href_), "");
  // The new key stays in the key store under its name; only its handle is freed.
  EXPECT_TRUE(KeyExists(secret_));
  EXPECT_FALSE(manager_.IsKeyLoaded());
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].text, "Permanent registration error. The bind token is not valid.");
  EXPECT_TRUE(Requests(server, "/login/session").empty());
}

TEST_F(DeviceSession, WithoutComputerCertificateTheBindingNamesTheOrganization) {
  // The token is valid and the issuer configured, but no certificate was added to the machine's
  // store. That is the one missing condition.
  cxtest::LoopbackServer server(Script(R"("bindtokens": ["bt-12345"])"));
  href_ = AnsiStr(server.Url("/qoz/").c_str());
  StoreContext(href_, "", IssuerEntry(kAuthority));
  ASSERT_TRUE(KroBase::GetCXRegistry(href_, kUser).Write(AnsiStr(""), AnsiStr("OrganizationName"), AnsiStr("Acme")));
  manager_.SetDomainUserContext(href_, kUser);
  EXPECT_EQ(manager_.FinalizeBinding(nullptr, AnsiStr("bt-12345"), AnsiStr(secret_.c_str())), E_FAIL);
  ASSERT_EQ(Messages().size(), 1u);
  const std::string& text = Messages()[0].text;
  EXPECT_EQ(text.rfind("Permanent registration error. In your organization \"Acme\" a permanent registration", 0), 0u) << text;
  EXPECT_NE(text.find("No valid computer certificate could be found on this device."), std::string::npos) << text;
  // The certificate is looked up before anything is sent, so the one-time token is not used up by
  // this failure.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DeviceSession, IssuerEntriesAreDistinctSortedAndWithoutEmptyPieces) {
  const AnsiStr href("https://dms.example.com/");
  // The pieces are "B", "A", an empty one and "B"; what remains is "A" and "B". The entries are
  // compared as stored, without Base64 decoding.
  StoreContext(href, "", "B|A||B");
  std::vector<AnsiStr> entries;
  Lines lines;
  manager_.LoadIssuerCNs(entries, &lines, href, kUser);
  EXPECT_EQ(entries, (std::vector<AnsiStr>{AnsiStr("A"), AnsiStr("B")}));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::LoadIssuerCNs for https://dms.example.com/|anna"));
  EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::LoadIssuerCNs: Found 2 different issuer CNs"));
  // Without a user: every context of the domain.
  const Registry other = KroBase::GetCXRegistry(href, AnsiStr("bert"));
  ASSERT_TRUE(other.Write(AnsiStr(""), AnsiStr("UserId"), AnsiStr("bert")));
  ASSERT_TRUE(other.Write(AnsiStr(""), AnsiStr(CX::kIssuerEntriesValue), AnsiStr("C|A")));
  manager_.LoadIssuerCNs(entries, nullptr, href, AnsiStr());
  // The union over both users: "A" and "B" from anna, "C" and "A" from bert, with the shared "A"
  // listed once.
  EXPECT_EQ(entries, (std::vector<AnsiStr>{AnsiStr("A"), AnsiStr("B"), AnsiStr("C")}));
}

TEST_F(DeviceSession, TheComputerCertificateIsTheFirstValidOneOfTheComputerFromAConfiguredIssuer) {
  const std::string d = Dir();
  ASSERT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -subj '/CN=Other Authority' -days 2 -keyout " + d +
                  "/other.key -out " + d + "/other.pem 2>/dev/null"),
            0);
  // Computed from the file at the time of the call. SetUp's computer.b64 cannot be used, because
  // the loop below may have made the certificate again.
  auto base64 = [&d](const std::string& file) {
    Shell("openssl x509 -in " + d + "/" + file + ".pem -outform der | base64 -w0 > " + d + "/" + file + ".b64");
    return ReadAll(d + "/" + file + ".b64");
  };
  // The store lists its certificates in the order of their SHA-1 thumbprints.
  auto thumbprint = [&d](const std::string& file) {
    // Colons are removed and letters lowered. Each output has the same text before the digits, so
    // comparing two strings compares the thumbprints, and digits sort before letters as their
    // values do.
    Shell("openssl x509 -in " + d + "/" + file + ".pem -noout -fingerprint -sha1 | tr -d ':' | tr A-F a-f > " + d + "/" + file +
          ".sha1");
    return ReadAll(d + "/" + file + ".sha1");
  };
  // Has the right name and issuer but is out of date, so it can fail on its validity alone.
  MakeComputerCertificate("expired", computer_, "ca", "-1");
  // Valid and from the right authority, but issued to another name.
  MakeComputerCertificate("stranger", "somebody-else", "ca", "2");
  // The name in upper case, as the NetBIOS name is: letter case does not count.
  MakeComputerCertificate("upper", QivGuiBase::Account::GetComputerNameA().GetStr(), "ca", "2");
  // The certificate of the other authority comes first in the store. Both are made again until it
  // does: a computer certificate whose thumbprint happens to start low would take many tries of the
  // other one alone.
  for (int attempt = 0; attempt < 64; ++attempt) {
    MakeComputerCertificate("otherissuer", computer_, "other", "2");
    // With both certificates new in each round, the chance is about one half per round; 64 rounds
    // without success are practically impossible.
    if (thumbprint("otherissuer") < thumbprint("computer")) break;
    MakeComputerCertificate("computer", computer_, "ca", "2");
  }
  ASSERT_LT(thumbprint("otherissuer"), thumbprint("computer"));
  // Determined after the loop, since "computer" may have changed in it. Either certificate is
  // acceptable, so the thumbprint decides.
  const std::string firstOfTwo = thumbprint("upper") < thumbprint("computer") ? "upper" : "computer";

  const std::vector<AnsiStr> ours{AnsiStr(IssuerEntry(kAuthority).c_str())};
  // The other authority stands first in this list, yet the result follows the order of the store:
  // of two acceptable certificates the first one stored is taken.
  const std::vector<AnsiStr> both{AnsiStr(IssuerEntry("Other Authority").c_str()), AnsiStr(IssuerEntry(kAuthority).c_str())};
  const std::string text618 = "No valid computer certificate could be found on this device.";
  struct Case {
    std::vector<std::string> store;
    const std::vector<AnsiStr>* issuers;
    std::string found;  // the file of the certificate found, empty for none
  } const cases[] = {
      {{"stranger", "expired"}, &ours, ""},
      {{"stranger", "expired", "upper", "computer"}, &ours, firstOfTwo},
      {{"otherissuer", "computer"}, &ours, "computer"},
      {{"otherissuer", "computer"}, &both, "otherissuer"},
  };
  // The parent folder of the machine's stores. Removing it in each round leaves exactly the
  // certificates listed in the case.
  const std::string machineStore = std::string(getenv("QIVPLAT_HOME")) + "/certificates/LocalMachine";
  for (const Case& c : cases) {
    Shell("rm -rf " + machineStore);
    for (const std::string& file : c.store) AddToMachineStore(file);
    Lines lines;
    AnsiStr error;
    // The last argument turns quiet off, so a failed search fills the error text; a successful one
    // must leave it empty.
    const AnsiStr found = manager_.GetValidComputerCertificateX509DERB64(&lines, *c.issuers, error, false);
    EXPECT_EQ(Std(found), c.found.empty() ? "" : base64(c.found)) << c.found;
    EXPECT_EQ(Std(error), c.found.empty() ? text618 : "") << c.found;
    // With nothing found, the search went through both unsuitable certificates and reported a
    // reason for each. In the other cases it may stop earlier, so the lines are not expected
    // there.
    if (c.found.empty()) {
      EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::GetValidComputerCertificateX509DERB64: Invalid time validity: 1: " + computer_));
      EXPECT_TRUE(lines.Has("DeviceTokenAuthMgr::GetValidComputerCertificateX509DERB64: Found certificate not issued to " +
                            Std(manager_.GetComputerName()) + ": somebody-else"));
    }
  }
  // No issuer configured: quiet leaves the error text alone.
  for (const bool quiet : {true, false}) {
    AnsiStr error;
    // An empty issuer list accepts no certificate at all; it does not mean that any issuer will
    // do.
    EXPECT_EQ(Std(manager_.GetValidComputerCertificateX509DERB64(nullptr, {}, error, quiet)), "");
    EXPECT_EQ(Std(error), quiet ? "" : "No computer certificate authority configured");
  }
}

}  // namespace
