// The credentials object and its prompt: see credentialprompt.h.
#include "clients/common/http/request/auth/credentialprompt.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/scope/kt/scope.h"
#include "plat/icon.h"
#include "plat/module.h"
#include "plat/screen.h"
#include "plat/wincred.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/gui/base/values/val.h"
#include "qiv/gui/gui/module/dllcontext.h"

namespace CXHttp {
namespace {

constexpr DWORD kFirstUnpackChars = 256;

// Fills "%1$s" and "%2$s" and nothing else: the texts are data, never formats.
AnsiStr FillPositional(const AnsiStr& text, const AnsiStr& first, const AnsiStr& second) {
  std::string out;
  const std::string in(text.GetStr(), text.GetLen());
  for (size_t at = 0; at < in.size();) {
    if (in.compare(at, 4, "%1$s") == 0) {
      out.append(first.GetStr(), first.GetLen());
      at += 4;
    } else if (in.compare(at, 4, "%2$s") == 0) {
      out.append(second.GetStr(), second.GetLen());
      at += 4;
    } else {
      out.push_back(in[at++]);
    }
  }
  return AnsiStr(out.c_str(), static_cast<unsigned>(out.size()));
}

class EnglishSite final : public CredentialPromptSite {
 public:
  AnsiStr GetPromptText(int32_t, const AnsiStr& english, const AnsiStr& first, const AnsiStr& second) override {
    return FillPositional(english, first, second);
  }
  // The allow-activate helper is the desktop client's: its site starts it.
  void AllowForeground() override {}
};

EnglishSite g_english;
std::atomic<CredentialPromptSite*> g_site{nullptr};

bool IsScheme(const AnsiStr& scheme, const char* name) { return strcasecmp(scheme.GetStr(), name) == 0; }

// A wide buffer that is overwritten when it goes.
struct WideBuffer {
  std::vector<char16_t> text;
  explicit WideBuffer(DWORD size) : text(size == 0 ? 1 : size, u'\0') {}
  ~WideBuffer() { OPENSSL_cleanse(text.data(), text.size() * sizeof(char16_t)); }
  WideBuffer(const WideBuffer&) = delete;
  WideBuffer& operator=(const WideBuffer&) = delete;
};

void WipeWide(QivGuiBase::WideStr& text) {
  if (text.GetLen() != 0) OPENSSL_cleanse(const_cast<char16_t*>(text.GetStr()), text.GetLen() * sizeof(char16_t));
  text = QivGuiBase::WideStr();
}

LRESULT CALLBACK PromptWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) EnableWindow(window, TRUE);
  return DefWindowProcW(window, message, wParam, lParam);
}

struct OwnedSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindOwned(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<OwnedSearch*>(param);
  if (GetWindow(window, GW_OWNER) != search->owner) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace

void SetCredentialPromptSite(CredentialPromptSite* site) { g_site.store(site, std::memory_order_release); }

CredentialPromptSite& GetCredentialPromptSite() {
  CredentialPromptSite* site = g_site.load(std::memory_order_acquire);
  return site != nullptr ? *site : g_english;
}

AnsiStr BuildCredentialTarget(const AnsiStr& url, const AnsiStr& realm, const AnsiStr& identity, bool proxy) {
  std::string target = BuildHostPortKey(url);
  target += "|";
  target.append(realm.GetStr(), realm.GetLen());
  if (identity.GetLen() != 0 && !proxy) {
    target += "|";
    target.append(identity.GetStr(), identity.GetLen());
  }
  return AnsiStr(target.c_str(), static_cast<unsigned>(target.size()));
}

AnsiStr BuildPromptHostText(const AnsiStr& url) {
  const QivGuiBase::UriReference uri(url);
  AnsiStr text = uri.GetHost();
  const AnsiStr port = uri.Port().GetValue();
  if (port.GetLen() == 0) return text;
  const AnsiStr scheme = uri.GetScheme();
  const bool standard = (IsScheme(scheme, "http") && std::string(port.GetStr()) == "80") ||
                        (IsScheme(scheme, "https") && std::string(port.GetStr()) == "443");
  if (!standard) {
    text += ":";
    text += port;
  }
  return text;
}

AnsiStr BuildPromptMessage(const AnsiStr& url, const AnsiStr& realm, LONG scheme) {
  CredentialPromptSite& site = GetCredentialPromptSite();
  const AnsiStr host = BuildPromptHostText(url);
  AnsiStr message =
      realm.GetLen() != 0
          ? site.GetPromptText(455,
                               "The server %1$s is asking for your user name and password. The server reports that "
                               "it is from %2$s.",
                               host, realm)
          : site.GetPromptText(454, "The server %1$s is asking for your user name and password.", host, AnsiStr());
  if (scheme == 0 && !IsScheme(QivGuiBase::UriReference(url).GetScheme(), "https")) {
    message += "\n\n";
    message += site.GetPromptText(456,
                                  "Warning: Your user name and password will be sent using basic authentication on a "
                                  "connection that isn't secure.",
                                  AnsiStr(), AnsiStr());
  }
  return message;
}

AnsiStr BuildCredentialSecret(const AnsiStr& user, const AnsiStr& password) {
  QivGuiBase::KVMap members;
  members.Set(AnsiStr("username"), QivGuiBase::Val(user));
  members.Set(AnsiStr("password"), QivGuiBase::Val(password));
  AnsiStr out;
  {
    QivGuiBase::AnsiStrBuilder builder(out);
    QivGuiBase::JSONFormatter formatter;
    if (!formatter.Format(builder, QivGuiBase::Val(members))) out = AnsiStr();
  }
  return out;
}

bool ParseCredentialSecret(const AnsiStr& secret, AnsiStr& user, AnsiStr& password) {
  QivGuiBase::Val value;
  AnsiStr error;
  QivGuiBase::JSONParser parser(secret);
  if (!parser.Parse(value, error) || value.GetType() != QivGuiBase::VAL_DIC) return false;
  const QivGuiBase::KVMap members = value.GetDic();
  const QivGuiBase::Val name = members.Get(AnsiStr("username"));
  const QivGuiBase::Val word = members.Get(AnsiStr("password"));
  if (name.GetType() != QivGuiBase::VAL_STR || word.GetType() != QivGuiBase::VAL_STR) return false;
  user = name.GetStr();
  password = word.GetStr();
  return true;
}

HWND CreateHttpPromptWindow(const char16_t* className) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = &PromptWindowProc;
  cls.hInstance = module;
  cls.lpszClassName = className;
  RegisterClassExW(&cls);  // already there from an earlier prompt: that one serves
  const QivGuiBase::WideStr title{AnsiStr(scope_dispname_full)};
  RECT desktop{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  HWND window = CreateWindowExW(0, className, title.GetStr(), WS_POPUP, (desktop.left + desktop.right) / 2,
                                (desktop.top + desktop.bottom) / 2, 0, 0, nullptr, nullptr, module, nullptr);
  if (window == nullptr) return nullptr;
  HICON small = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(200), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  HICON big = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(200), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
  if (small != nullptr) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (big != nullptr) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  ShowWindow(window, SW_SHOW);
  return window;
}

QivGuiBase::WideStr PromptWindowClassName() {
  return QivGuiBase::WideStr(AnsiStr("HttpAuthenticationHttpSystray") + scope_techname);
}

HttpAuthenticationHttp::~HttpAuthenticationHttp() {
  WipeText(user_);
  WipeText(password_);
}

AnsiStr HttpAuthenticationHttp::GetCredentialUser() {
  std::lock_guard<std::mutex> hold(valuesLock_);
  return user_;
}

AnsiStr HttpAuthenticationHttp::GetCredentialPassword() {
  std::lock_guard<std::mutex> hold(valuesLock_);
  return password_;
}

LONG HttpAuthenticationHttp::GetCredentialScheme() {
  std::lock_guard<std::mutex> hold(valuesLock_);
  return scheme_;
}

void HttpAuthenticationHttp::SetCredentialScheme(LONG scheme) {
  std::lock_guard<std::mutex> hold(valuesLock_);
  scheme_ = scheme;
}

void HttpAuthenticationHttp::SetCredentials(const AnsiStr& user, const AnsiStr& password) {
  std::lock_guard<std::mutex> hold(valuesLock_);
  WipeText(user_);
  WipeText(password_);
  // Own copies: the caller wipes its texts, which may share their bytes with these.
  user_ = AnsiStr(user.GetStr(), user.GetLen());
  password_ = AnsiStr(password.GetStr(), password.GetLen());
}

bool HttpAuthenticationHttpSystray::Run(DWORD attempt, DWORD, const HttpAuthenticationInputData& input,
                                        bool& cancelled, bool& suppliedWithoutAsking) {
  // 1
  const bool automaticProxy = input.proxy && attempt == 1 && IsProxyAutoLoginEnabled();
  // 2
  SetCredentialScheme(input.scheme);
  const AnsiStr target = BuildCredentialTarget(input.url, input.realm, input.identity, input.proxy);
  const QivGuiBase::WideStr caption{AnsiStr(scope_dispname_full)};
  // 3
  const QivGuiBase::WideStr message(BuildPromptMessage(input.url, input.realm, input.scheme));
  // 4
  const AnsiStr proposed = input.userName.GetLen() != 0 ? input.userName : input.alternativeUserName;
  // 5
  AnsiStr storedUser, storedPassword, secret;
  bool stored = false;
  if (ReadServiceCredential(target, AnsiStr(), secret)) stored = ParseCredentialSecret(secret, storedUser, storedPassword);
  WipeText(secret);
  AnsiStr prefillUser = stored ? storedUser : proposed;
  AnsiStr prefillPassword = stored ? storedPassword : AnsiStr();
  BOOL save = stored || automaticProxy ? TRUE : FALSE;
  struct Wiper {
    AnsiStr* texts[3];
    ~Wiper() {
      for (AnsiStr* text : texts) WipeText(*text);
    }
  } wiper{{&storedPassword, &prefillPassword, &storedUser}};
  // 6
  if (automaticProxy && stored) {
    SetCredentials(storedUser, storedPassword);
    suppliedWithoutAsking = true;
    return true;
  }
  // 7
  if (!input.interactive) return false;
  // 8
  std::vector<BYTE> packed;
  struct PackedWiper {
    std::vector<BYTE>& bytes;
    ~PackedWiper() {
      if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    }
  } packedWiper{packed};
  if (prefillUser.GetLen() != 0 || prefillPassword.GetLen() != 0) {
    QivGuiBase::WideStr user(prefillUser), password(prefillPassword);
    DWORD size = 0;
    CredPackAuthenticationBufferW(CRED_PACK_GENERIC_CREDENTIALS, const_cast<LPWSTR>(user.GetStr()),
                                  const_cast<LPWSTR>(password.GetStr()), nullptr, &size);
    packed.assign(size, 0);
    const bool ok = size != 0 && CredPackAuthenticationBufferW(CRED_PACK_GENERIC_CREDENTIALS,
                                                                const_cast<LPWSTR>(user.GetStr()),
                                                                const_cast<LPWSTR>(password.GetStr()), packed.data(), &size);
    WipeWide(password);
    if (!ok) return false;
  }
  // 9
  GetCredentialPromptSite().AllowForeground();
  // 10
  HWND window = nullptr;
  {
    std::lock_guard<std::mutex> hold(promptLock_);
    if (cancelledByRequest_) {
      cancelled = true;
      return false;
    }
    window = CreateHttpPromptWindow(PromptWindowClassName().GetStr());
    promptWindow_ = window;
  }
  // 11
  CREDUI_INFOW info{};
  info.cbSize = sizeof info;
  info.hwndParent = window;
  info.pszMessageText = message.GetStr();
  info.pszCaptionText = caption.GetStr();
  ULONG package = 0;
  void* answer = nullptr;
  ULONG answerSize = 0;
  DWORD flags = CREDUIWIN_GENERIC | CREDUIWIN_CHECKBOX;
  if (input.userName.GetLen() != 0) flags |= CREDUIWIN_IN_CRED_ONLY;
  const DWORD prompted =
      CredUIPromptForWindowsCredentialsW(&info, 0, &package, packed.empty() ? nullptr : packed.data(),
                                         static_cast<ULONG>(packed.size()), &answer, &answerSize, &save, flags);
  // 12
  {
    std::lock_guard<std::mutex> hold(promptLock_);
    // A cancelled prompt's window may already be gone.
    if (window != nullptr && IsWindow(window)) DestroyWindow(window);
    promptWindow_ = nullptr;
  }
  // 13
  if (prompted == static_cast<DWORD>(ERROR_CANCELLED)) cancelled = true;
  if (prompted != 0) return false;
  struct AnswerWiper {
    void* bytes;
    ULONG size;
    ~AnswerWiper() {
      if (bytes == nullptr) return;
      // 17
      OPENSSL_cleanse(bytes, size);
      CoTaskMemFree(bytes);
    }
  } answerWiper{answer, answerSize};
  // 14
  DWORD userChars = kFirstUnpackChars, domainChars = kFirstUnpackChars, passwordChars = kFirstUnpackChars;
  auto user = std::make_unique<WideBuffer>(userChars);
  auto domain = std::make_unique<WideBuffer>(domainChars);
  auto password = std::make_unique<WideBuffer>(passwordChars);
  if (!CredUnPackAuthenticationBufferW(0, answer, answerSize, user->text.data(), &userChars, domain->text.data(),
                                       &domainChars, password->text.data(), &passwordChars)) {
    user = std::make_unique<WideBuffer>(userChars);
    domain = std::make_unique<WideBuffer>(domainChars);
    password = std::make_unique<WideBuffer>(passwordChars);
    if (!CredUnPackAuthenticationBufferW(0, answer, answerSize, user->text.data(), &userChars, domain->text.data(),
                                         &domainChars, password->text.data(), &passwordChars))
      return false;
  }
  // 15
  AnsiStr name(user->text.data());
  if (domain->text[0] != 0) name = AnsiStr(domain->text.data()) + "\\" + name;
  AnsiStr word(password->text.data());
  SetCredentials(name, word);
  // 16
  if (save) {
    AnsiStr json = BuildCredentialSecret(name, word);
    WriteServiceCredential(target, AnsiStr(), json, 1);
    WipeText(json);
  } else if (stored) {
    DeleteServiceCredential(target);
  }
  WipeText(word);
  return true;
}

void HttpAuthenticationHttpSystray::Activate(const HttpAuthenticationInputData&) {
  QivGuiGui::GuiApp::ActivateWindow();
}

void HttpAuthenticationHttpSystray::Cancel() {
  std::lock_guard<std::mutex> hold(promptLock_);
  cancelledByRequest_ = true;
  if (promptWindow_ == nullptr) return;
  OwnedSearch search{promptWindow_, nullptr};
  EnumWindows(&FindOwned, reinterpret_cast<LPARAM>(&search));
  if (search.found != nullptr) PostMessageW(search.found, WM_CLOSE, 0, 0);
  PostMessageW(promptWindow_, WM_CLOSE, 0, 0);
  promptWindow_ = nullptr;
}

bool IsProxyAutoLoginEnabled() {
  const KroBase::PolicyValue policy("AUTOLOGIN_PROXY");
  if (policy.GetKey().IsValueName(policy.GetName())) return policy.GetKey().Read(AnsiStr(), policy.GetName(), 0, false) != 0;
  return KroBase::ScopedKeyLegacy().Read(AnsiStr(), AnsiStr("HTTP_PROXY_AUTOLOGIN"), 0, false) != 0;
}

HttpAuthentication* CreateHttpCredentialsAuthentication() {
  return new (std::nothrow) HttpAuthenticationHttpSystray;
}

}  // namespace CXHttp
