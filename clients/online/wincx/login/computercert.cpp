// The computer certificate of a device binding and the issuers it may come from: members of the
// device-token manager (see devicesession.h) that the binding and the sessions both use.
#include <openssl/x509.h>

#include <set>
#include <string>
#include <vector>

#include "clients/common/http/request/certs/clientcert.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/sync/synclist.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/login/devicerequest.h"
#include "clients/online/wincx/login/devicesession.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/texts/uitexts.h"
#include "plat/sysinfo.h"
#include "plat/wincrypt.h"
#include "qiv/oss/sec/certificate/certificate.h"

namespace CXCommon {

using CX::DeviceTrace;
using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// Without the store's own force flag in the layer: every context is freed before the close.
constexpr DWORD kCloseStoreForce = 0x1u;


// Callers read GetLastError into a variable first and pass that in, because tracing and formatting
// may themselves change the thread's last error.
AnsiStr SystemMessage(DWORD error) { return KroBase::GetCleanErrorMessage(KroBase::HrFromSystem(error), 0); }

// Adds the entries of one workspace's configured value, split at each bar. The set is shared by
// the calls for several workspaces, so an entry configured in two of them is kept once.
void AddConfiguredIssuerCNs(const KroBase::WsContext& workspace, std::set<std::string>& entries) {
  const AnsiStr value =
      workspace.GetKey().Read(AnsiStr::GetEmpty(), AnsiStr(CX::kIssuerEntriesValue), AnsiStr());
  const std::string text(value.GetStr(), value.GetLen());
  size_t at = 0;
  // Runs up to and including the size; the step past the end then stops it. For a||b the pieces
  // start at 0, 2 and 3: a is added, the empty piece is skipped, b is added, and the start becomes
  // 5. An empty value adds nothing.
  while (at <= text.size()) {
    size_t end = text.find('|', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) entries.insert(text.substr(at, end - at));
    at = end + 1;
  }
}

// Succeeds when the certificate's issuer, written as a key, equals one of the entries. Both an
// empty list and an issuer that cannot be read count as failure.
HRESULT VerifyCertificateIssuer(X509* certificate, const std::vector<AnsiStr>& entries) {
  if (entries.empty()) return E_FAIL;
  std::vector<AnsiStr> names;
  if (!QivOssSec::Certificate(certificate).GetIssuer(names)) return E_FAIL;
  // The key is the base 64 of each issuer name, joined by semicolons: the names A and B give
  // QQ==;Qg==. Neither the semicolon nor the bar between configured entries occurs in base 64, so
  // the pieces cannot run together. A configured entry must list the names in the same order.
  AnsiStr key;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) key += ";";
    key += QivGuiBase::Binary2B64Str(names[i].GetStr(), names[i].GetLen());
  }
  for (const AnsiStr& entry : entries) {
    // The whole key is compared with regard to case, since case carries meaning in base 64. Part
    // of an issuer's names is not enough.
    if (entry.GetLen() > 0 && strcmp(entry.GetStr(), key.GetStr()) == 0) return S_OK;
  }
  return E_FAIL;
}

}  // namespace

// Joins the computer's name and its DNS domain with a dot, or gives the name alone when the
// computer has no domain. Empty means failure, and the caller then reads GetLastError for the
// reason.
AnsiStr DeviceTokenAuthMgr::GetComputerFqdn() {
  DWORD size = 0;
  // The first call only asks for the size. It is expected to fail with ERROR_MORE_DATA; another
  // error ends the method.
  if (!GetComputerNameExA(ComputerNameDnsDomain, nullptr, &size) && GetLastError() != ERROR_MORE_DATA) return AnsiStr();
  std::string domain(size, '\0');
  if (!GetComputerNameExA(ComputerNameDnsDomain, domain.data(), &size)) return AnsiStr();
  // The first call's size counts the terminating null, the second call's does not; this cuts the
  // null off.
  domain.resize(size);
  AnsiStr name = QivGuiBase::Account::GetComputerNameA();
  if (name.GetLen() == 0) return name;
  if (!domain.empty()) name += AnsiStr(".") + AnsiStr(domain.c_str());
  return name;
}

// Fills the list that GetValidComputerCertificateX509DERB64 checks issuers against. With a user
// the entries come from that one workspace, without one from each synchronised workspace of the
// domain. Earlier content of the list is dropped, and the result is sorted and free of duplicates
// because it passes through a set.
void DeviceTokenAuthMgr::LoadIssuerCNs(std::vector<AnsiStr>& issuers, const IBindingReport* transaction,
                                       const AnsiStr& domainHref, const AnsiStr& userId) {
  DeviceTrace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::LoadIssuerCNs for %s%s", domainHref.GetStr(),
                                               userId.GetLen() > 0 ? (AnsiStr("|") + userId).GetStr() : ""));
  issuers.clear();
  std::set<std::string> entries;
  if (userId.GetLen() > 0) {
    AddConfiguredIssuerCNs(KroBase::WsContext(domainHref, userId), entries);
  } else {
    KroBase::SyncDirContextList list;
    list.LoadContextList();
    for (unsigned i = 0; i < list.GetCount(); ++i) {
      const KroBase::SyncDirContext& context = list.Get(i);
      // Workspaces of other domains must not contribute: their issuers would otherwise be accepted
      // for this domain.
      if (!context.IsEqualDomain(domainHref)) continue;
      AddConfiguredIssuerCNs(KroBase::WsContext(context.GetDomainHref(), context.GetUserId()), entries);
    }
  }
  for (const std::string& entry : entries) issuers.emplace_back(entry.c_str(), static_cast<unsigned>(entry.size()));
  DeviceTrace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::LoadIssuerCNs: Found %u different issuer CNs",
                                               static_cast<unsigned>(issuers.size())));
}

// Returns the first certificate of the machine's store that is issued to this computer, currently
// valid, encoded as X.509 and from one of the issuers, as base 64. An empty result means that none
// was found, with the reason in errorText. Certificates that fail a check are traced and passed
// over.
AnsiStr DeviceTokenAuthMgr::GetValidComputerCertificateX509DERB64(const IBindingReport* transaction,
                                                                  const std::vector<AnsiStr>& issuers,
                                                                  AnsiStr& errorText, bool quiet) {
  static const char kName[] = "DeviceTokenAuthMgr::GetValidComputerCertificateX509DERB64";
  DeviceTrace(transaction, AnsiStr(kName));
  if (issuers.empty()) {
    DeviceTrace(transaction, AnsiStr(kName) + ": No issuer CN");
    // The quiet flag covers this text only; the one at the end is set whenever the search ran and
    // found nothing.
    if (!quiet) errorText = AnsiStr("No computer certificate authority configured");
    return AnsiStr();
  }
  AnsiStr result;
  // Holds the latest technical reason met on the way. It reaches the user only when the search
  // ends without a result, so a problem with one certificate does no harm if a later one fits.
  AnsiStr detail;
  const AnsiStr computer = GetComputerFqdn();
  if (computer.GetLen() == 0) {
    const DWORD error = GetLastError();
    DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: Get FQDN failed: %s (0x%x)", kName, SystemMessage(error).GetStr(),
                                                 static_cast<unsigned>(error)));
    detail = QivGuiBase::FmtArgs("Could not get FQDN: %s", SystemMessage(error).GetStr());
  } else {
    // Opens the personal store of the machine, not of the logged-on user, and for reading only.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                     CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, u"My");
    if (store == nullptr) {
      const DWORD error = GetLastError();
      DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: CertOpenStore failed: %s (0x%x)", kName,
                                                   SystemMessage(error).GetStr(), static_cast<unsigned>(error)));
      detail = QivGuiBase::FmtArgs("Could not open the certificate store: %s", SystemMessage(error).GetStr());
    } else {
      // Clears what earlier calls left behind, so that the error read after the loop belongs to
      // the enumeration.
      SetLastError(0);
      PCCERT_CONTEXT current = nullptr;
      // Each call frees the context passed in and returns the next one. That is why the branches
      // below may simply continue, and why they must not free current themselves.
      while ((current = CertEnumCertificatesInStore(store, current)) != nullptr) {
        CERT_NAME_BLOB* subject = &current->pCertInfo->Subject;
        // Called without a buffer, it gives the size including the terminating null, which the
        // resize after the second call removes again.
        const DWORD size = CertNameToStrA(current->dwCertEncodingType, subject, CERT_SIMPLE_NAME_STR, nullptr, 0);
        std::string name;
        bool named = size > 0;
        if (named) {
          name.resize(size);
          named = CertNameToStrA(current->dwCertEncodingType, subject, CERT_SIMPLE_NAME_STR, name.data(), size) > 0;
          name.resize(strlen(name.c_str()));
        }
        if (!named) {
          const DWORD error = GetLastError();
          DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: CertNameToStr failed: %s (0x%x)", kName,
                                                       SystemMessage(error).GetStr(), static_cast<unsigned>(error)));
          detail = QivGuiBase::FmtArgs("Could not get name of certificate: %s", SystemMessage(error).GetStr());
          continue;
        }
        // The simple form holds the attribute values without their keys, so a subject of
        // CN=pc1.example.com alone reads pc1.example.com and matches. A subject with further
        // attributes gives a longer text and is skipped. Host names are compared without regard to
        // case.
        if (strcasecmp(name.c_str(), computer.GetStr()) != 0) {
          DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: Found certificate not issued to %s: %s", kName,
                                                       computerName_.GetStr(), name.c_str()));
          continue;
        }
        // Null stands for the current time. Zero means valid, a negative value not yet valid, a
        // positive one expired.
        const LONG validity = CertVerifyTimeValidity(nullptr, current->pCertInfo);
        if (validity != 0) {
          DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: Invalid time validity: %ld: %s", kName,
                                                       static_cast<long>(validity), name.c_str()));
          continue;
        }
        if ((current->dwCertEncodingType & X509_ASN_ENCODING) == 0) {
          DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: Invalid certificate encoding: %u: %s", kName,
                                                       static_cast<unsigned>(current->dwCertEncodingType), name.c_str()));
          detail = AnsiStr("Invalid certificate encoding");
          continue;
        }
        // d2i_X509 moves the pointer it is given past the data it has read, so it gets a copy and
        // the context's own pointer stays in place.
        const unsigned char* der = current->pbCertEncoded;
        X509* decoded = d2i_X509(nullptr, &der, static_cast<long>(current->cbCertEncoded));
        if (decoded == nullptr) {
          DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: d2i_X509 failed (%s)", kName, name.c_str()));
          detail = AnsiStr("d2i_X509 failed");
          continue;
        }
        DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: Found matching computer certificate %s", kName, name.c_str()));
        const HRESULT verified = VerifyCertificateIssuer(decoded, issuers);
        if (FAILED(verified)) {
          DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: Matching computer certificate %s issuer CN verification failed: %s",
                                                       kName, name.c_str(), CX::CleanMessage(verified).GetStr()));
          // The decoded certificate is separate from the store's context, which the enumeration
          // frees; it has to be released on this path as well as after a success.
          X509_free(decoded);
          continue;
        }
        result = CXHttp::CertificateToBase64(decoded);
        DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: Matching computer certificate %s issuer CN verification succeeded",
                                                     kName, name.c_str()));
        X509_free(decoded);
        break;
      }
      const DWORD error = GetLastError();
      // CRYPT_E_NOT_FOUND and ERROR_NO_MORE_FILES are the normal end of an enumeration. A result
      // rules the check out too, since the loop was then left early and the last error says
      // nothing about it.
      if (result.GetLen() == 0 && error != 0 && static_cast<HRESULT>(error) != CRYPT_E_NOT_FOUND &&
          error != ERROR_NO_MORE_FILES) {
        DeviceTrace(transaction, QivGuiBase::FmtArgs("%s: CertEnumCertificatesInStore failed: %s (0x%x)", kName,
                                                     SystemMessage(error).GetStr(), static_cast<unsigned>(error)));
        detail = QivGuiBase::FmtArgs("Could not list the certificates of the store: %s", SystemMessage(error).GetStr());
      }
      // Set only when the loop was left by the break; after a full run it is null. This context
      // must go before the store is closed.
      if (current != nullptr) CertFreeCertificateContext(current);
      CertCloseStore(store, kCloseStoreForce);
    }
  }
  if (result.GetLen() == 0) {
    errorText = CX::GetText(618, AnsiStr());
    if (detail.GetLen() > 0) errorText += AnsiStr(" ") + detail;
  }
  return result;
}

}  // namespace CXCommon
