// A PKCS #7 message asked only what it protects: whether it is signed data or enveloped data. The
// mail import uses it on the secure attachment of a message file, whose content is either the
// message itself (DER or BER, as "application/pkcs7-mime" attachments hold it) or the whole S/MIME
// entity of a clear-signed mail ("multipart/signed" attachments): both are taken.
#pragma once

#include "qiv/gui/base/files/file.h"
#include "qiv/oss/sec/cms/cmsmsg.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

class QIVSEC_API PKCS7Msg {
 public:
  PKCS7Msg() = default;
  PKCS7Msg(const PKCS7Msg&) = delete;
  PKCS7Msg& operator=(const PKCS7Msg&) = delete;

  // Reads the message's type; the content is not read further. After a failed Load both questions
  // answer false.
  bool Load(const QivGuiBase::File& file);
  bool ContainsSignature() const { return type_ == 2; }
  bool ContainsEncryption() const { return type_ == 3; }

 private:
  int type_ = 0;
};

}  // namespace QivOssSec
