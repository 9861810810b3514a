// The type of a PKCS #7 message in a file: see pkcs7msg.h.
#include "qiv/oss/sec/cms/pkcs7msg.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include "qiv/gui/base/files/diskfile.h"
#include "qiv/oss/sec/asn1/openssl_internal.h"

namespace QivOssSec {
namespace {

int Pkcs7TypeOfNid(int nid) {
  switch (nid) {
    case NID_pkcs7_data: return 1;
    case NID_pkcs7_signed: return 2;
    case NID_pkcs7_enveloped: return 3;
    case NID_pkcs7_digest: return 5;
    case NID_pkcs7_encrypted: return 6;
    default: return 0;
  }
}

// The S/MIME entity's type; OpenSSL reads the MIME headers and, of a clear-signed entity, keeps the
// signed part in memory beside the signature.
int SmimeTypeOf(const QivGuiBase::File& file) {
  QivGuiBase::DiskFile disk;
  if (!disk.Open(file)) return 0;
  BIO* reader = NewFileReadBio(disk);
  if (reader == nullptr) return 0;
  // The MIME reader reads lines, which the file BIO does not give by itself.
  BIO* buffer = BIO_new(BIO_f_buffer());
  if (buffer == nullptr) {
    BIO_free(reader);
    return 0;
  }
  BIO* input = BIO_push(buffer, reader);
  ERR_clear_error();
  BIO* content = nullptr;
  CMS_ContentInfo* cms = SMIME_read_CMS(input, &content);
  const int type = cms != nullptr ? Pkcs7TypeOfNid(OBJ_obj2nid(CMS_get0_type(cms))) : 0;
  CMS_ContentInfo_free(cms);
  BIO_free(content);
  BIO_free_all(input);
  ERR_clear_error();
  return type;
}

}  // namespace

bool PKCS7Msg::Load(const QivGuiBase::File& file) {
  type_ = 0;
  {
    CMSMsg message;
    if (message.Load(file)) {
      type_ = message.GetType();
      return true;
    }
  }
  // Not BER: an S/MIME entity, or nothing of ours (the reason of the BER reading stays).
  const DWORD error = GetLastError();
  type_ = SmimeTypeOf(file);
  if (type_ != 0) return true;
  SetLastError(error);
  return false;
}

}  // namespace QivOssSec
