/*
 * Drives the certificate stores, the name text, the usage fields and the picker dialog through
 * their exported calls. The store tests work on folders under the private home, both through the
 * API and by reading or placing files directly, so they pin the layout on disk too. Simple and
 * Count wrap the two call patterns that recur here: asking for a size before fetching text, and
 * enumerating until null. Contexts and stores are released by hand, as the API asks.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "plat/cryptui.h"
#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/wincrypt.h"
#include "plat/winctrl.h"
#include "plat/winuser.h"
#include "platform/security/certtest_util.h"
#include "platform/testing/privatehome.h"

namespace {

namespace fs = std::filesystem;

std::string Home() { return plattest::PrivatePlaces().home; }

// The first call, without a buffer, returns the length with its terminator, so "Ann" needs 4
// units. The terminator is then dropped; even an empty name has one, so pop_back never meets an
// empty string.
std::u16string Simple(PCERT_NAME_BLOB name, DWORD type = CERT_SIMPLE_NAME_STR) {
  DWORD size = CertNameToStrW(X509_ASN_ENCODING, name, type, nullptr, 0);
  std::u16string text(size, u'\0');
  CertNameToStrW(X509_ASN_ENCODING, name, type, text.data(), size);
  text.pop_back();
  return text;
}

// Each enumeration call frees the context passed to it, so a loop run to null leaves nothing to
// release. Leaving the loop early would make the current context the caller's to free.
size_t Count(HCERTSTORE store) {
  size_t n = 0;
  for (PCCERT_CONTEXT at = CertEnumCertificatesInStore(store, nullptr); at != nullptr;
       at = CertEnumCertificatesInStore(store, at)) {
    ++n;
  }
  return n;
}

// Follows one certificate through its life: added with a key reference, found as files on disk,
// then read back through a newly opened store. It needs the MY folder to be empty at the start.
TEST(CertStore, SystemStoresAreFoldersOfDerFilesWithKeySidecars) {
  certtest::Dir();
  HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
  ASSERT_NE(my, nullptr);
  EXPECT_EQ(Count(my), 0u);
  std::vector<BYTE> der = certtest::Der("client-rsa.pem");
  PCCERT_CONTEXT added = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_USE_EXISTING, &added));
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(u"client-rsa");
  info.pwszProvName = const_cast<LPWSTR>(u"Microsoft Software Key Storage Provider");
  info.dwProvType = 0;
  info.dwKeySpec = 0;
  // Set on the context that the store handed back, so the reference belongs to the stored
  // certificate and is written beside its file.
  ASSERT_TRUE(CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  CertFreeCertificateContext(added);
  CertCloseStore(my, 0);

  // One DER file and its sidecar in the store's folder.
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(Home() + "/certificates/MY")) files.push_back(entry.path().filename());
  ASSERT_EQ(files.size(), 2u);
  // Directory iteration has no fixed order. Sorting puts the certificate first, since its name is
  // a prefix of the sidecar's name.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files[1], files[0] + ".keyprov");
  std::string written = certtest::ReadAll(Home() + "/certificates/MY/" + files[0]);
  EXPECT_EQ(std::vector<BYTE>(written.begin(), written.end()), der);

  // Opened again (by the other call), the certificate comes back with its key reference.
  HCERTSTORE again = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"my");
  // The store was written as "MY" and is opened here as "my", so both spellings must lead to the
  // same folder.
  ASSERT_NE(again, nullptr);
  PCCERT_CONTEXT found = CertEnumCertificatesInStore(again, nullptr);
  ASSERT_NE(found, nullptr);
  DWORD size = 0;
  // Without a buffer the call reports the bytes needed, for the structure and the strings it
  // refers to.
  ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
  std::vector<BYTE> buffer(size);
  // The string pointers in the structure point into this buffer, so it has to outlive every use of
  // read.
  auto* read = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
  ASSERT_TRUE(CertGetCertificateContextProperty(found, CERT_KEY_PROV_INFO_PROP_ID, read, &size));
  EXPECT_EQ(std::u16string(read->pwszContainerName), u"client-rsa");
  EXPECT_EQ(std::u16string(read->pwszProvName), u"Microsoft Software Key Storage Provider");
  // Passing found hands it over to be freed, so it is not released separately. Null with
  // CRYPT_E_NOT_FOUND is the normal end of an enumeration.
  EXPECT_EQ(CertEnumCertificatesInStore(again, found), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
  CertCloseStore(again, 0);

  // The local machine's "My" is a store of its own.
  HCERTSTORE machine = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"My");
  ASSERT_NE(machine, nullptr);
  // Zero although the user's store of the same name holds a certificate by now.
  EXPECT_EQ(Count(machine), 0u);
  CertCloseStore(machine, 0);
}

// A store name becomes a folder name below "certificates". If "../ROOT" were accepted, it would
// lead to a folder beside it; both kinds of slash, the parent directory and the empty name are
// refused.
TEST(CertStore, StoreNamesThatWouldLeaveTheFolderAreRefused) {
  for (const char16_t* name : {u"../ROOT", u"a/b", u"", u"..", u"MY\\x"}) {
    EXPECT_EQ(CertOpenSystemStoreW(0, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(CertStore, AnIssuerIsFoundByNameAndSignature) {
  fs::create_directories(Home() + "/certificates/CA");
  // Copied without an overwrite option, so this throws if the file is already there. The store has
  // to read PEM files placed by hand, not just the DER files it writes itself.
  fs::copy_file(certtest::Dir() + "/clientca.pem", Home() + "/certificates/CA/clientca.pem");
  fs::copy_file(certtest::Dir() + "/inter.pem", Home() + "/certificates/CA/inter.pem");
  HCERTSTORE ca = CertOpenSystemStoreW(0, u"CA");
  ASSERT_NE(ca, nullptr);
  PCCERT_CONTEXT client = certtest::Context("client-rsa.pem");
  // Works in both directions: a set bit asks for the check, and on return a bit still set means
  // that the check failed.
  DWORD flags = CERT_STORE_SIGNATURE_FLAG;
  PCCERT_CONTEXT issuer = CertGetIssuerCertificateFromStore(ca, client, nullptr, &flags);
  ASSERT_NE(issuer, nullptr);
  EXPECT_EQ(flags, 0u);  // the signature holds
  EXPECT_EQ(Simple(&issuer->pCertInfo->Subject), u"QIV Test Client CA");
  CertFreeCertificateContext(issuer);
  PCCERT_CONTEXT root = certtest::Context("root.pem");
  // The folder holds clientca.pem and inter.pem, and neither issued the root, so there is nothing
  // to return.
  EXPECT_EQ(CertGetIssuerCertificateFromStore(ca, root, nullptr, nullptr), nullptr);
  CertFreeCertificateContext(root);
  CertFreeCertificateContext(client);
  CertCloseStore(ca, 0);
}

TEST(CertNames, NamesAreTextInTheirEncodedOrder) {
  X509_NAME* name = X509_NAME_new();
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("DE"), -1, -1, 0);
  // The two escaped bytes are one UTF-8 letter, which must come out as one UTF-16 unit. The comma
  // inside the value forces the quotes seen below.
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("M\xC3\xBCller, Inc"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Ann"), -1, -1, 0);
  unsigned char* der = nullptr;
  // Given a null pointer, i2d allocates the output itself. The blob only refers to that memory, so
  // it is freed after the last use of the blob.
  int length = i2d_X509_NAME(name, &der);
  CERT_NAME_BLOB blob{static_cast<DWORD>(length), der};
  EXPECT_EQ(Simple(&blob), u"DE, \"M\u00fcller, Inc\", Ann");
  EXPECT_EQ(Simple(&blob, CERT_X500_NAME_STR), u"C=DE, O=\"M\u00fcller, Inc\", CN=Ann");
  // Too small a buffer gets a cut, terminated text; bytes that are no name an empty one.
  char16_t small[4];
  // The whole text needs 23 units. With room for 4, three characters and the terminator are
  // written, and the return value is 4, not the 23 needed.
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, CERT_SIMPLE_NAME_STR, small, 4), 4u);
  EXPECT_EQ(std::u16string(small), u"DE,");
  BYTE junk[] = {1, 2, 3};
  CERT_NAME_BLOB bad{3, junk};
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &bad, CERT_SIMPLE_NAME_STR, nullptr, 0), 1u);
  OPENSSL_free(der);
  X509_NAME_free(name);

  PCCERT_CONTEXT client = certtest::Context("client-rsa.pem");
  char display[64];
  // "QIV Client rsa" has 14 characters; the count includes the terminator.
  EXPECT_EQ(CertGetNameStringA(client, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, display, sizeof(display)), 15u);
  EXPECT_STREQ(display, "QIV Client rsa");
  CertGetNameStringA(client, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, display, sizeof(display));
  EXPECT_STREQ(display, "QIV Test Client CA");
  CertFreeCertificateContext(client);
}

// One certificate file with what the three usage calls should report for it.
struct UsageCase {
  const char* file;
  // The result of CertVerifyTimeValidity: 0 inside the validity period, 1 after its end.
  LONG validity;
  bool hasKeyUsage;
  BYTE keyUsage;
  std::vector<std::string> usages;  // empty: any purpose
};

TEST(CertUsage, ValidityKeyUsageAndEnhancedKeyUsageAreRead) {
  const UsageCase cases[] = {
      {"client-rsa.pem", 0, true, 0x80, {"1.3.6.1.5.5.7.3.2"}},
      {"client-noeku.pem", 0, true, 0x80, {}},
      {"client-serveronly.pem", 0, true, 0x80, {"1.3.6.1.5.5.7.3.1"}},
      {"client-nodigsig.pem", 0, true, 0x20, {"1.3.6.1.5.5.7.3.2"}},
      {"client-expired.pem", 1, true, 0x80, {"1.3.6.1.5.5.7.3.2"}},
      {"clientca.pem", 0, true, 0x06, {}},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.file);
    PCCERT_CONTEXT context = certtest::Context(c.file);
    ASSERT_NE(context, nullptr);
    // The null time compares against the current time.
    EXPECT_EQ(CertVerifyTimeValidity(nullptr, context->pCertInfo), c.validity);
    BYTE usage[2] = {};
    EXPECT_EQ(CertGetIntendedKeyUsage(X509_ASN_ENCODING, context->pCertInfo, usage, 2) != FALSE, c.hasKeyUsage);
    EXPECT_EQ(usage[0], c.keyUsage);
    DWORD size = 0;
    ASSERT_TRUE(CertGetEnhancedKeyUsage(context, 0, nullptr, &size));
    std::vector<BYTE> buffer(size);
    auto* read = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    ASSERT_TRUE(CertGetEnhancedKeyUsage(context, 0, read, &size));
    std::vector<std::string> got;
    for (DWORD i = 0; i < read->cUsageIdentifier; ++i) got.push_back(read->rgpszUsageIdentifier[i]);
    EXPECT_EQ(got, c.usages);
    // An empty list alone is ambiguous. CRYPT_E_NOT_FOUND marks a certificate without any
    // restriction, as opposed to one that allows no purpose. The code must be read before another
    // call can replace it.
    if (c.usages.empty()) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    }
    CertFreeCertificateContext(context);
  }
}

// Polls, because the dialog is created on another thread. 15000 rounds of 2 ms give it at least 30
// seconds before null is returned.
HWND WaitForWindow(const char16_t* title) {
  for (int round = 0; round < 15000; ++round) {
    // Shown once all its parts are made.
    HWND window = FindWindowW(nullptr, title);
    if (window != nullptr && IsWindowVisible(window)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return nullptr;
}

// Runs the dialog twice over the same store, once confirmed and once cancelled. The list follows
// the order of adding, so index 1 is client-ec.pem.
TEST(CertPicker, TheDialogListsTheStoreAndGivesThePickedEntry) {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  for (const char* file : {"client-rsa.pem", "client-ec.pem"}) {
    std::vector<BYTE> der = certtest::Der(file);
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                 CERT_STORE_ADD_ALWAYS, nullptr));
  }
  for (bool pick : {true, false}) {
    PCCERT_CONTEXT chosen = nullptr;
    // The call returns only when the dialog closes, so it needs a thread of its own while this one
    // plays the user.
    std::thread asking([&] {
      chosen = CryptUIDlgSelectCertificateFromStore(store, nullptr, u"Pick one", u"Which?", 0, 0, nullptr);
    });
    HWND dialog = WaitForWindow(u"Pick one");
    ASSERT_NE(dialog, nullptr);
    HWND list = GetDlgItem(dialog, QIVPLAT_CERTPICKER_LIST);
    EXPECT_EQ(SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
    char16_t line[256] = {};
    SendMessageW(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(line));
    // rfind with position 0 tests for a prefix; the date after it is left unchecked.
    EXPECT_EQ(std::u16string(line).rfind(u"QIV Client ec (QIV Test Client CA, valid to ", 0), 0u);
    if (pick) {
      // The selection is sent and so has taken effect before the click is posted. Posting returns
      // at once, without waiting for the dialog to close.
      SendMessageW(list, LB_SETCURSEL, 1, 0);
      PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    } else {
      PostMessageW(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    }
    // chosen is written by the other thread, so it may be read only after the join.
    asking.join();
    if (pick) {
      ASSERT_NE(chosen, nullptr);
      char name[64];
      CertGetNameStringA(chosen, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, sizeof(name));
      EXPECT_STREQ(name, "QIV Client ec");
      // The picked context belongs to the caller, separately from the store.
      CertFreeCertificateContext(chosen);
    } else {
      EXPECT_EQ(chosen, nullptr);
    }
  }
  CertCloseStore(store, 0);
}

}  // namespace
