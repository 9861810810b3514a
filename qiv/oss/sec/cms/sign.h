// Signed data (RFC 5652) of a file, signed by a key that is not here: the digest of the signed
// attributes goes to an ISignHash, which answers the signature (choices.h: SHA-512, PKCS #1 v1.5).
// The content streams from the input file into the output file, so memory stays flat.
#pragma once

#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/oss/sec/certificate/certificate.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

class QIVSEC_API ISignHash {
 public:
  virtual ~ISignHash() = default;
  // Signs the digest bytes (64 for SHA-512) with the key of the signer's certificate, PKCS #1 v1.5
  // over SHA-512; false, with the thread's error text, fails the signing with that text.
  virtual bool SignHash(const QivGuiBase::BlobConst& hash, QivGuiBase::Blob& signature) = 0;
};

class QIVSEC_API CryptoMessageSyntax {
 public:
  // Writes signed data of input's content to output (created or replaced), signed for the signer's
  // certificate (an RSA key), which the message carries. attributes: object identifier (dotted
  // digits) to text, each written as a UTF8String signed attribute; signingTime: the signing-time
  // attribute, universal time (null: the clock's; an invalid time fails). A signature that the
  // certificate's key does not verify fails too. What was written stays after a failure.
  static bool Sign(const QivGuiBase::File& input, const QivGuiBase::File& output, const Certificate& signer,
                   ISignHash* signHash, const QivGuiBase::KVMap& attributes, const datetime* signingTime);
};

}  // namespace QivOssSec
