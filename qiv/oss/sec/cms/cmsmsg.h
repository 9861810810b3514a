// CMS messages (RFC 5652): reading signed, enveloped and digested data, opening enveloped data with
// the recipient's key or with the content key itself, checking signatures, and writing enveloped
// data for recipients' certificates. The numbers and text forms are those of asn1/choices.h.
//
// Large messages stay on disk: Load keeps only the message's frame (certificates, recipients,
// signer infos) in memory and GetContent, Verify and Save read and write the content in pieces, so
// memory stays flat whatever the size. Every call that answers bool gives the reason of a false as
// the thread's error text, with OpenSSL's where it failed. Content keys and private keys are never
// traced; the keys the object holds are cleared when it is cleared or goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/oss/sec/asn1/choices.h"
#include "qiv/oss/sec/certificate/certificate.h"
#include "qiv/oss/sec/certificate/key.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

// A recipient of enveloped data by key transport: whom it names (empty texts for a recipient named
// by its key identifier) and the content key encrypted for it.
struct QIVSEC_API CMSKeyTransRecipient {
  AnsiStr issuer;        // the issuer's name as text
  AnsiStr serialNumber;  // upper-case hexadecimal
  QivGuiBase::Blob encryptedKey;
};

// A signer of signed data: its certificate when the message carries it, its signing time (all
// fields 0 when it has none) and its signed attributes, object identifier (dotted) to value text.
struct QIVSEC_API CMSSigner {
  Certificate certificate;
  datetime signingTime = {};
  QivGuiBase::KVMap attributes;
};

class QIVSEC_API CMSMsg {
 public:
  CMSMsg();
  CMSMsg(const CMSMsg&) = delete;
  CMSMsg& operator=(const CMSMsg&) = delete;
  ~CMSMsg();

  // Reads a message; the file stays open for the content until the next Load or Clear. The text is
  // in encoding 0 (PEM, DER or Base64 of DER). A failed Load leaves the object empty.
  bool Load(const QivGuiBase::File& file);
  bool Load(const AnsiStr& text);

  // 2 signed, 3 enveloped, 5 digested data (the last arc of the PKCS #7 type), 1 data, 6 encrypted
  // data; 0 for another type or an empty object. The text is OpenSSL's short name of the type.
  int GetType() const;
  AnsiStr GetTypeStr() const;

  // Appends the key-transport recipients of enveloped data.
  bool GetRecipients(QivGuiBase::PtrContainerQueue<CMSKeyTransRecipient>& recipients) const;
  // Opens enveloped data with a recipient's certificate and private key: false when no recipient
  // is that certificate's or its key does not decrypt the content key.
  bool SetRecipientKey(const Certificate& certificate, const PrivateKey& key);
  // Opens enveloped data with the content-encryption key itself, as Base64 text.
  bool SetContentKey(const AnsiStr& key);
  // The content: of enveloped data once a key is set (padding and key are checked at the end), of
  // signed data the encapsulated content as it stands, of digested data the content after its
  // digest was found equal. A file is created or replaced; what was written stays after a failure.
  bool GetContent(const QivGuiBase::File& file);
  bool GetContent(QivGuiBase::Blob& content);

  // Checks every signature of signed data over the content; with a store, every signer's
  // certificate must also chain to the store's at the present time.
  bool Verify();
  bool Verify(const CertStore& store);
  // Appends the signers of signed data.
  bool GetSigners(QivGuiBase::PtrContainerQueue<CMSSigner>& signers) const;

  // Starts enveloped data to be written: the content cipher (choices.h: 3), the recipients, then
  // Save of the content file into the output file in the format (0).
  bool CreateEnvelopedData(int32_t cipher);
  bool AddRecipient(const Certificate& certificate);
  bool Save(int32_t format, const QivGuiBase::File& content, const QivGuiBase::File& output);

  // Forgets the message, the keys and what was to be written.
  void Clear();

 private:
  struct State;
  bool Loaded(const char* what) const;
  bool Parse();
  // sink: the WriteCallback (asn1/openssl_internal.h) that takes the content.
  bool WriteContent(const void* sink);
  bool VerifyWith(const CertStore* store);

  std::unique_ptr<State> state_;
};

}  // namespace QivOssSec
