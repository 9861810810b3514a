// Logons over PAM. See plat/security.h.
#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/environment.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/security.h"
#include "security/accounts.h"
#include "security/logon_internal.h"

namespace QivPlat {
namespace {

// Both values stand alone and publish no other data, so relaxed ordering is enough. A reader may
// see the count of one logon with the type of another.
std::atomic<unsigned long> g_logons{0};
std::atomic<DWORD> g_lastLogonType{0};

// PAM asks for the password through the conversation; it gets a copy that PAM frees (and the
// modules are expected to wipe), never the caller's buffer.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  // The count is checked before it becomes an allocation size and a loop bound.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // PAM releases the array and each reply with free, so they must come from the malloc family. The
  // zeroed memory also gives messages that are skipped below a null reply.
  auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  const std::string& password = *static_cast<const std::string*>(data);
  for (int i = 0; i < count; ++i) {
    // Just the two prompt styles get the password; information and error messages keep their null
    // reply.
    if (messages[i]->msg_style != PAM_PROMPT_ECHO_OFF && messages[i]->msg_style != PAM_PROMPT_ECHO_ON) continue;
    replies[i].resp = strndup(password.c_str(), password.size());
    if (replies[i].resp == nullptr) {
      // These replies never reach PAM, so the copies made so far are wiped and freed here.
      for (int j = 0; j < i; ++j) {
        if (replies[j].resp != nullptr) {
          explicit_bzero(replies[j].resp, strlen(replies[j].resp));
          free(replies[j].resp);
        }
      }
      free(replies);
      return PAM_BUF_ERR;
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// An unset variable and an empty one both fall back to "login".
std::string PamService() {
  std::string service;
  if (!ReadEnvironment("QIVPLAT_PAM_SERVICE", service) || service.empty()) service = "login";
  return service;
}

}  // namespace

// The wipe must come before clear, which sets the size to 0. explicit_bzero is used because a
// plain memset on memory about to be dropped may be optimized away.
void WipeText(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

void WipeText(std::u16string& text) {
  // The length is in bytes, hence the factor for two-byte characters.
  if (!text.empty()) explicit_bzero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

bool IsLocalDomain(const char16_t* domain) {
  if (domain == nullptr || *domain == 0) return true;
  const std::u16string name(domain);
  return name == u"." || EqualNoCase(name, ComputerNetBiosName());
}

// "nobody@somewhere" is cut at index 6 to "nobody". Without an "@" find gives npos and the whole
// name stays; "@somewhere" gives an empty name, which LogonUserW refuses.
std::string AccountOfUser(const char16_t* user) {
  std::string name = Utf16ToUtf8(user);
  return name.substr(0, name.find('@'));
}

DWORD Authenticate(const std::string& user, const std::string& password, bool manageAccount) {
  // PAM holds only a pointer to the password, which stays valid because pam_end runs before this
  // function returns. The cast is for the void pointer; Converse reads it as const.
  pam_conv conversation{&Converse, const_cast<std::string*>(&password)};
  pam_handle_t* pam = nullptr;
  const std::string service = PamService();
  if (pam_start(service.c_str(), user.c_str(), &conversation, &pam) != PAM_SUCCESS) return ERROR_LOGON_FAILURE;
  DWORD error = ERROR_SUCCESS;
  int rc = pam_authenticate(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc != PAM_SUCCESS) {
    error = ERROR_LOGON_FAILURE;
  } else if (manageAccount) {
    // Account management runs only after the password has proved right, so expiry or a refused
    // service is not revealed to a caller with a wrong password.
    rc = pam_acct_mgmt(pam, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc == PAM_ACCT_EXPIRED) {
      error = ERROR_ACCOUNT_EXPIRED;
    } else if (rc == PAM_NEW_AUTHTOK_REQD) {
      error = ERROR_PASSWORD_MUST_CHANGE;
    } else if (rc != PAM_SUCCESS) {
      error = ERROR_LOGON_TYPE_NOT_GRANTED;
    }
  }
  // Both outcomes pass here, handing the last PAM result to the modules' cleanup.
  pam_end(pam, rc);
  return error;
}

}  // namespace QivPlat

using namespace QivPlat;

unsigned long QivPlat::LogonCount() { return g_logons.load(std::memory_order_relaxed); }
DWORD QivPlat::LastLogonType() { return g_lastLogonType.load(std::memory_order_relaxed); }

extern "C" BOOL WINAPI LogonUserW(LPCWSTR user, LPCWSTR domain, LPCWSTR password, DWORD logonType, DWORD provider,
                                  PHANDLE token) {
  // Counting comes before the checks, so refused calls are included.
  g_logons.fetch_add(1, std::memory_order_relaxed);
  g_lastLogonType.store(logonType, std::memory_order_relaxed);
  if (token != nullptr) *token = nullptr;
  if (user == nullptr || password == nullptr || token == nullptr || provider != LOGON32_PROVIDER_DEFAULT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (logonType < LOGON32_LOGON_INTERACTIVE || logonType > LOGON32_LOGON_SERVICE) {
    SetLastError(ERROR_INVALID_LOGON_TYPE);
    return FALSE;
  }
  if (!IsLocalDomain(domain)) {
    SetLastError(ERROR_NO_SUCH_DOMAIN);
    return FALSE;
  }
  const std::string account = AccountOfUser(user);
  uid_t uid = 0;
  std::string fullName;
  // An unknown account gets the same error as a wrong password, and PAM is not asked.
  if (account.empty() || !UserOfName(account, uid, fullName)) {
    SetLastError(ERROR_LOGON_FAILURE);
    return FALSE;
  }
  std::string secret = Utf16ToUtf8(password);
  const DWORD error = Authenticate(account, secret, true);
  // Wiped before the result is looked at, so success and failure both leave the copy cleared.
  WipeText(secret);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  gid_t gid = 0;
  std::vector<gid_t> groups;
  {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
      SetLastError(ERROR_LOGON_FAILURE);
      return FALSE;
    }
    gid = entry.pw_gid;
    int count = 64;
    groups.resize(static_cast<size_t>(count));
    // When the array is too small getgrouplist returns -1 and sets count to the number needed.
    // With 100 groups the first call fails at 64 and the second has room for 100; with 3 groups
    // the vector is trimmed to 3 afterwards.
    if (getgrouplist(account.c_str(), gid, groups.data(), &count) < 0 && count > 0) {
      groups.resize(static_cast<size_t>(count));
      getgrouplist(account.c_str(), gid, groups.data(), &count);
    }
    groups.resize(static_cast<size_t>(count > 0 ? count : 0));
  }
  HANDLE handle = NewLogonToken(uid, gid, groups);
  if (handle == nullptr) return FALSE;
  *token = handle;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
