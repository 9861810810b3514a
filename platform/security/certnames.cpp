// Certificate names as text: the simple display name of a certificate, one attribute of its name by OID, and a DER name as simple or
// attribute-named text, in the order the name is encoded.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>

#include "kernel/text.h"
#include "plat/error.h"
#include "plat/wincrypt.h"
#include "security/cert_internal.h"

using namespace QivPlatCert;

namespace {

// Converts from whichever ASN.1 string type the entry uses. A failed conversion has a negative
// length and gives an empty string; the pointer is then still null, which OPENSSL_free accepts.
// OpenSSL allocates the buffer, so it is released here.
std::string ValueOf(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  std::string value;
  if (length > 0) value.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return value;
}

// A value with a separator, quote, leading or trailing blank is quoted, quotes doubled.
std::string Quoted(const std::string& value) {
  // The test for an empty value comes first because front() and back() need at least one
  // character. An empty value is written as a pair of quotes, and a"b becomes "a""b".
  bool quote = value.empty() || value.front() == ' ' || value.back() == ' ' ||
               value.find_first_of(",+=\"\r\n<>#;") != std::string::npos;
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Labels for the X.500 form. Null tells NameText to write the dotted OID instead. Note that S is
// the state and SN the surname, while a serial number is spelled out.
const char* ShortName(int nid) {
  switch (nid) {
    case NID_commonName: return "CN";
    case NID_organizationName: return "O";
    case NID_organizationalUnitName: return "OU";
    case NID_countryName: return "C";
    case NID_localityName: return "L";
    case NID_stateOrProvinceName: return "S";
    case NID_pkcs9_emailAddress: return "E";
    case NID_streetAddress: return "STREET";
    case NID_domainComponent: return "DC";
    case NID_serialNumber: return "SERIALNUMBER";
    case NID_title: return "T";
    case NID_givenName: return "G";
    case NID_surname: return "SN";
    default: return nullptr;
  }
}

// Returns false for a missing blob or bytes that do not parse as a name, and then leaves *text
// untouched.
bool NameText(const CERT_NAME_BLOB* blob, DWORD type, std::string* text) {
  if (blob == nullptr || blob->pbData == nullptr) return false;
  const unsigned char* cursor = blob->pbData;
  X509_NAME* name = d2i_X509_NAME(nullptr, &cursor, static_cast<long>(blob->cbData));
  // A failed parse leaves entries in OpenSSL's per-thread error queue, where a later, unrelated
  // check could pick them up.
  ERR_clear_error();
  if (name == nullptr) return false;
  std::string out;
  int previousSet = -1;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    int set = X509_NAME_ENTRY_set(entry);
    // Entries with the same set number belong to one multi-valued part of the name and are joined
    // by a plus sign. Sets 0, 1, 1 give "C=DE, O=X + CN=Y".
    if (i > 0) out += set == previousSet ? " + " : ", ";
    previousSet = set;
    const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
    if (type == CERT_X500_NAME_STR || type == CERT_OID_NAME_STR) {
      const char* shortName = type == CERT_X500_NAME_STR ? ShortName(OBJ_obj2nid(object)) : nullptr;
      if (shortName != nullptr) {
        out += shortName;
      } else {
        char oid[128];
        // The final 1 asks for the numeric form even when OpenSSL knows a name for the attribute.
        OBJ_obj2txt(oid, sizeof(oid), object, 1);
        out += oid;
      }
      out += '=';
    }
    out += Quoted(ValueOf(entry));
  }
  X509_NAME_free(name);
  *text = out;
  return true;
}

// The simple display name: the common name, else the first unit, organisation or e-mail address, else
// the name's first value.
std::string DisplayName(X509* certificate, bool issuer) {
  // The name is owned by the certificate and must not be freed here.
  X509_NAME* name = issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    // The search begins after the given index, so -1 includes the first entry.
    int at = X509_NAME_get_index_by_NID(name, nid, -1);
    if (at >= 0) return ValueOf(X509_NAME_get_entry(name, at));
  }
  if (X509_NAME_entry_count(name) > 0) return ValueOf(X509_NAME_get_entry(name, 0));
  return std::string();
}

// The first value of the attribute named by the dotted OID (CERT_NAME_ATTR_TYPE); without an OID,
// the display name's order. Empty when the name has no such attribute or the OID is malformed.
std::string AttributeValue(X509* certificate, bool issuer, const char* oid) {
  if (oid == nullptr) return DisplayName(certificate, issuer);
  X509_NAME* name = issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
  // The 1 accepts dotted numbers only; a name such as "CN" yields null and thus an empty value.
  ASN1_OBJECT* object = OBJ_txt2obj(oid, 1);
  std::string value;
  if (object != nullptr) {
    const int at = X509_NAME_get_index_by_OBJ(name, object, -1);
    if (at >= 0) value = ValueOf(X509_NAME_get_entry(name, at));
  }
  ASN1_OBJECT_free(object);
  ERR_clear_error();
  return value;
}

// A null context or another type gives an empty string, which the exported calls turn into a lone
// terminator and a count of 1.
std::string NameStringOf(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara) {
  if (context == nullptr) return std::string();
  const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
  if (type == CERT_NAME_SIMPLE_DISPLAY_TYPE) return DisplayName(BodyOf(context)->certificate, issuer);
  if (type == CERT_NAME_ATTR_TYPE) return AttributeValue(BodyOf(context)->certificate, issuer, static_cast<const char*>(typePara));
  return std::string();
}

// Copies text out by the Win32 convention, with counts in characters including the terminator. For
// "Ann", a null buffer returns 4; a size of 10 writes it all and returns 4; a size of 3 writes
// "An" and returns 3. A cut is therefore not reported as an error.
template <class Char>
DWORD Hand(const std::basic_string<Char>& text, Char* out, DWORD size) {
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (out == nullptr || size == 0) return needed;
  DWORD copied = needed <= size ? needed - 1 : size - 1;
  std::memcpy(out, text.data(), copied * sizeof(Char));
  out[copied] = 0;
  return copied + 1;
}

}  // namespace

extern "C" {

// The low byte of strType picks the form; higher bits do not affect the text. A name that cannot
// be read gives an empty string.
DWORD WINAPI CertNameToStrW(DWORD encodingType, PCERT_NAME_BLOB name, DWORD strType, LPWSTR text, DWORD size) {
  (void)encodingType;
  std::string utf8;
  if (!NameText(name, strType & 0xFFu, &utf8)) utf8.clear();
  return Hand(QivPlat::Utf8ToUtf16(utf8), text, size);
}

// As the wide call, but the bytes handed out are UTF-8, so size counts bytes and not characters.
DWORD WINAPI CertNameToStrA(DWORD encodingType, PCERT_NAME_BLOB name, DWORD strType, LPSTR text, DWORD size) {
  (void)encodingType;
  std::string utf8;
  if (!NameText(name, strType & 0xFFu, &utf8)) utf8.clear();
  return Hand(utf8, text, size);
}

DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPSTR name,
                                DWORD size) {
  return Hand(NameStringOf(context, type, flags, typePara), name, size);
}

DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara, LPWSTR name,
                                DWORD size) {
  // Converted before the copy, so the size and the returned count are in UTF-16 units.
  return Hand(QivPlat::Utf8ToUtf16(NameStringOf(context, type, flags, typePara)), name, size);
}

}  // extern "C"
