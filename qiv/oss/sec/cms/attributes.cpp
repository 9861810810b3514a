// The signed attributes as texts: see attributes_internal.h.
#include "qiv/oss/sec/cms/attributes_internal.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <ctime>
#include <string>

#include "qiv/gui/base/strings/format.h"
#include "qiv/oss/sec/asn1/openssl_internal.h"
#include "qiv/oss/sec/digest/digest.h"

namespace QivOssSec {
namespace {

AnsiStr Hex(const unsigned char* bytes, size_t length) { return EncodeBytes(bytes, length, SecEncodingHex); }

// Leaves out unchanged when it returns false, which keeps the caller's zero time for an unreadable
// value.
bool TimeOf(const ASN1_TIME* value, datetime& out) {
  struct tm broken = {};
  // The null test has to come first: OpenSSL's ASN1_TIME_to_tm takes null as the current time.
  if (value == nullptr || ASN1_TIME_to_tm(value, &broken) != 1) return false;
  // A tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  out = datetime{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                 broken.tm_hour,        broken.tm_min,     broken.tm_sec};
  return true;
}

// Gives an empty text for a missing value and for one that can't be converted, so the caller can't
// tell these from an empty string.
AnsiStr ValueText(const ASN1_TYPE* value) {
  if (value == nullptr) return AnsiStr();
  switch (value->type) {
    case V_ASN1_OBJECT: {
      char text[128];
      // The 1 asks for dotted numbers instead of a name. The returned length is that of the full
      // text even when the buffer cut it, so 128 or more means a cut text, and that is dropped.
      const int length = OBJ_obj2txt(text, sizeof(text), value->value.object, 1);
      return length > 0 && static_cast<size_t>(length) < sizeof(text) ? AnsiStr(text) : AnsiStr();
    }
    case V_ASN1_UTCTIME:
    case V_ASN1_GENERALIZEDTIME: {
      datetime time = {};
      // Both time types are ASN1_STRING structures behind one union, so utctime serves for either.
      // 5 January 2024, 07:08:09 gives 20240105070809Z.
      if (!TimeOf(value->value.utctime, time)) return AnsiStr();
      return QivGuiBase::FmtArgs("%04d%02d%02d%02d%02d%02dZ", time.year, time.month, time.day, time.hour, time.minute,
                                 time.second);
    }
    case V_ASN1_OCTET_STRING:
      return Hex(ASN1_STRING_get0_data(value->value.octet_string),
                 static_cast<size_t>(ASN1_STRING_length(value->value.octet_string)));
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING: {
      unsigned char* text = nullptr;
      // OpenSSL allocates the text, which has to be freed after copying; a negative length means
      // that there is none.
      const int length = ASN1_STRING_to_UTF8(&text, value->value.asn1_string);
      if (length < 0) return AnsiStr();
      AnsiStr out(reinterpret_cast<const char*>(text), static_cast<unsigned>(length));
      OPENSSL_free(text);
      return out;
    }
    default: {
      unsigned char* der = nullptr;
      // With der null, OpenSSL allocates the buffer. The hex covers the whole element with tag and
      // length, so an INTEGER 5 shows the bytes 02 01 05, while an OCTET STRING above shows its
      // content only.
      const int length = i2d_ASN1_TYPE(value, &der);
      if (length <= 0) return AnsiStr();
      AnsiStr out = Hex(der, static_cast<size_t>(length));
      OPENSSL_free(der);
      return out;
    }
  }
}

}  // namespace

// Clears signingTime but not attributes, which keeps the entries it held. The signing time is both
// parsed into signingTime and stored as text like the others.
bool ReadSignedAttributes(CMS_SignerInfo* info, datetime& signingTime, QivGuiBase::KVMap& attributes) {
  signingTime = datetime{};
  const int count = CMS_signed_get_attr_count(info);
  // A count of 0 or below, for a signer without signed attributes, skips the loop and still
  // succeeds.
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(info, i);
    const ASN1_OBJECT* object = X509_ATTRIBUTE_get0_object(attribute);
    char name[128];
    const int length = OBJ_obj2txt(name, sizeof(name), object, 1);
    // An identifier without a text, or with one cut by the buffer, can't serve as a key, so the
    // attribute is passed over.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(name)) continue;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    // The type has to be checked before the union is read as a time. If the time doesn't parse,
    // signingTime keeps its value and the attribute is still stored below.
    if (OBJ_obj2nid(object) == NID_pkcs9_signingTime && value != nullptr &&
        (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME))
      TimeOf(value->value.utctime, signingTime);
    if (!attributes.SetEntry(AnsiStr(name), QivGuiBase::Val(ValueText(value))))
      return Fail(AnsiStr("No memory for the signed attributes"));
  }
  return true;
}

}  // namespace QivOssSec
