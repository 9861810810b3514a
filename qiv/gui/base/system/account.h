// Who the machine is and whom the calling thread acts for: computer and domain names, the user's
// names, security identifiers as texts, the user's domain groups, privileges, and attributes of the
// user's and the computer's directory objects.
//
// The identity token of an operation is the token of the user the calling thread acts for: its
// impersonation token when it impersonates, else the process token. Texts are UTF-8. Failures give
// an empty text or false and leave the thread's last error; nothing throws.
#pragma once

#include "plat/security.h"
#include "plat/sspi.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API Account {
 public:
  enum ComputerType {
    ComputerPrimaryDomainController = 0,
    ComputerBackupDomainController = 1,
    ComputerServer = 2,
    ComputerWorkstation = 3,
    ComputerUnknown = 4,
  };

  // The numbering is part of the interface.
  enum PrivilegeType {
    PrivilegeCreateToken = 0,
    PrivilegeAssignPrimaryToken = 1,
    PrivilegeLockMemory = 2,
    PrivilegeIncreaseQuota = 3,
    PrivilegeTcb = 4,
    PrivilegeSecurity = 5,
    PrivilegeBackup = 6,
    PrivilegeRestore = 7,
    PrivilegeShutdown = 8,
    PrivilegeDebug = 9,
    PrivilegeAudit = 10,
  };

  // The computer.
  static AnsiStr GetComputerNameA();  // NetBIOS name
  // A field the system leaves null keeps its out-parameter unchanged.
  static bool GetComputerNameAndDomainName(AnsiStr& computer, AnsiStr& domain);
  static AnsiStr GetComputerDomainName();  // domain or workgroup
  static AnsiStr GetComputerDomainControllerName();
  static ComputerType GetComputerType();

  // The user. GetUserNameA gives the login name up to a "@" in it.
  static AnsiStr GetUserNameA();
  // The identity token's user, resolved through the account-name cache; the out-parameters stay as
  // they were on failure. A thread id other than 0 names the thread whose identity is asked for.
  static bool GetUserNameAndDomainName(AnsiStr& user, AnsiStr& domain);
  static bool GetUserNameAndDomainName(unsigned long threadId, AnsiStr& user, AnsiStr& domain);
  static AnsiStr GetDomainName();
  static AnsiStr GetDomainControllerName();
  static AnsiStr GetUserFullName();
  // The logon session of the identity token; 0 when it cannot be read.
  static long long GetSessionIdentifier();
  static bool IsImpersonated();
  static bool IsSystemAccount();

  // Domains: a name already in the asked form is given back as it is.
  static AnsiStr GetDNSDomainName(const AnsiStr& domain);
  static AnsiStr GetFlatDomainName(const AnsiStr& domain);

  // Security identifiers as texts ("S-1-5-21-...") and as lower-case hexadecimal bytes.
  static AnsiStr GetSecurityIdentifier();
  static AnsiStr GetSecurityIdentifier(const AnsiStr& account);
  static AnsiStr GetSecurityIdentifier(const AnsiStr& account, const AnsiStr& domain);
  static AnsiStr DumpSecurityIdentifier();
  static AnsiStr DumpSecurityIdentifier(const AnsiStr& account);
  static AnsiStr DumpSecurityIdentifier(const AnsiStr& account, const AnsiStr& domain);

  // The enabled domain groups of the calling user, appended to groups without repeats. False (and
  // nothing added) for a local account or when the token cannot be read.
  static bool GetGlobalGroups(Store<AnsiStr, const AnsiStr&>& groups);
  static bool GetGlobalGroups(Store<AnsiStr, const AnsiStr&>& groups, AnsiStr& domain);

  static AnsiStr GetPrivilegeName(PrivilegeType type);
  static AnsiStr GetPrivilegeDisplayName(PrivilegeType type);
  // Whether the identity token holds the privilege, enabled or not.
  static bool CheckPrivilege(PrivilegeType type);
  // True only when the token holds the privilege and it was adjusted.
  static bool EnablePrivilege(PrivilegeType type, bool enable);

  // The directory service. The last error holds the final HRESULT, or ERROR_CALL_NOT_IMPLEMENTED
  // when the user's or the computer's directory object is unknown (outside a domain).
  static bool IsActiveDirectory();
  static AnsiStr GetDirectoryConfigurationNamingContext();
  static AnsiStr GetDirectoryDNSHostName();
  static AnsiStr GetDirectoryDefaultNamingContext();
  static AnsiStr GetDirectorySchemaNamingContext();
  static AnsiStr GetDirectoryUserAttribute(const AnsiStr& attribute);
  static AnsiStr GetDirectoryComputerAttribute(const AnsiStr& attribute);

  // Whether the password is the account's current one; by default the account the calling thread
  // acts for. An in-process authentication handshake decides first; only when it cannot, a logon
  // does (network, service, then interactive). A logon refused after the password was accepted
  // (the account may not log on here) counts as a right password. Nothing is changed on the
  // account, and the copies of the password are wiped. A non-empty domain with an empty user asks
  // the handshake for the calling user in that domain.
  static bool CheckPassword(const AnsiStr& user, const AnsiStr& domain, const AnsiStr& password);
  static bool CheckPassword(const AnsiStr& user, const AnsiStr& password);
  static bool CheckPassword(const AnsiStr& password);

  // The machine's network adapters: their MAC addresses ("00-1A-2B-3C-4D-5E", upper case, one group
  // per address byte), the adapter found last first. With names, each address has its adapter's
  // description at the same place and repeated addresses are kept; without, an address is listed
  // once. onlyOperational leaves out adapters that are not operational (disconnected ones count).
  // When no adapter has a usable address but one with an all-zero address was seen,
  // "00-00-00-00-00-00" stands for the machine. False when no adapter list could be read.
  static bool GetMACAddresses(Store<AnsiStr, const AnsiStr&>& addresses, Store<AnsiStr, const AnsiStr&>& names,
                              bool onlyOperational);
  // The operational adapters' addresses, read once per process and kept; addresses is replaced by
  // a copy. False (addresses unchanged) while none could be read.
  static bool GetMACAddresses(Store<AnsiStr, const AnsiStr&>& addresses);
  // The first of those, kept once it is not empty.
  static AnsiStr GetMACAddress();
  // The address of the adapter through which the machine reaches the IPv4 address (dotted form);
  // empty when there is none. Not kept.
  static AnsiStr GetMACAddress(const AnsiStr& ipAddress);
  // Address, mask and connection name of every TCP/IP interface as the registry records them, one
  // element per address, the three stores parallel. Always true.
  static bool GetNetworkInterfaces(Store<AnsiStr, const AnsiStr&>& addresses, Store<AnsiStr, const AnsiStr&>& masks,
                                   Store<AnsiStr, const AnsiStr&>& names);
};

namespace Internal {

// The text (dump false) or hexadecimal (dump true) form of a SID; empty when it cannot be read.
QIVGUI_API AnsiStr FormatSecurityIdentifier(PSID sid, bool dump);
// The account name, its domain and its use through the process-wide account-name cache.
QIVGUI_API bool LookupCachedAccountName(PSID sid, AnsiStr& name, AnsiStr& domain, DWORD& use);
// Entries now in the account-name cache.
QIVGUI_API unsigned CachedAccountNameCount();
// The part of a login name before its first "@".
QIVGUI_API AnsiStr UserNameWithoutDomain(const char16_t* name);
// The computer type for the server type bits, tested in the order of the enumeration.
QIVGUI_API Account::ComputerType ComputerTypeOfServerBits(DWORD bits);
// Opens the identity token of the thread (0: the calling thread).
QIVGUI_API bool OpenIdentityToken(unsigned long threadId, DWORD access, HANDLE* token);

// The password decision behind CheckPassword, and its handshake alone: false with conclusive set
// when the handshake refused the logon (a wrong password), with conclusive cleared when it could not
// decide.
QIVGUI_API bool VerifyCredentials(const AnsiStr& password, const AnsiStr& user, const AnsiStr& domain);
QIVGUI_API bool VerifyCredentialsSspi(const AnsiStr& password, const AnsiStr& user, const AnsiStr& domain,
                                      bool& conclusive);
// The package the handshake takes: the first named "Kerberos", "Negotiate" or "Negotiate2", else the
// first "NTLM", else the first (names without regard to case); count when there is none.
QIVGUI_API unsigned long ChooseSecurityPackage(const SecPkgInfoW* packages, unsigned long count);

// The adapter enumeration behind the MAC address operations: names may be null, ipAddress null for
// no address filter.
QIVGUI_API bool CollectMACAddresses(Store<AnsiStr, const AnsiStr&>& addresses, Store<AnsiStr, const AnsiStr&>* names,
                                    const char* ipAddress, bool onlyOperational);

}  // namespace Internal
}  // namespace QivGuiBase
