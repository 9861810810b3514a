// What the logon and the security package share: PAM authentication and the wiping of secrets.
#pragma once

#include <string>

#include "plat/types.h"

namespace QivPlat {

// Runs PAM authentication for the account, then, with manageAccount, account management; the error
// code LogonUserW gives (ERROR_SUCCESS when both passed).
DWORD Authenticate(const std::string& user, const std::string& password, bool manageAccount);

// Whether a domain names this machine (null, empty, "." or the computer's name).
bool IsLocalDomain(const char16_t* domain);
// The account of a user name: the part before its first "@".
std::string AccountOfUser(const char16_t* user);

// Overwrites a secret's characters before they are given back to the allocator.
void WipeText(std::string& text);
void WipeText(std::u16string& text);

}  // namespace QivPlat
