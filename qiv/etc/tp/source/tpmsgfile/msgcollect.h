// The properties of a message file's root that the mail import needs, gathered without MAPI while
// the caller walks the root: property-stream elements (names beginning with "__properties") go to
// CollectFromPropertiesStream, other streams to Collect; each collector keeps what it knows. The
// fields are read directly afterwards, optionally after Consolitate.
//
// Texts are UTF-8: types ending in "01E" read as 8-bit text in the reader's code page, "01F" as
// UTF-16, other types give the empty text. Body files are made only with the body-file flag; they
// are temporary files of the caller's, and a body file that a later element replaces is removed.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpmsgfile/msgparts.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace QivTP {

// The records of a property stream after its header: the callback gets tag and the 8-byte value
// (flags left out). A record whose value arrives short is still handed on unless wholeRecords
// (its missing bytes zero), then the walk ends; with wholeRecords only whole records count.
template <class Take>
void WalkPropertyStream(PropertyReader& reader, IStorage* storage, const ElementDescriptor& element,
                        unsigned header, bool wholeRecords, Take take);

class QIVTP_API MessageEncodingPropertiesCollector {
 public:
  MessageEncodingPropertiesCollector& Collect(IStorage* storage, const ElementDescriptor& element);
  MessageEncodingPropertiesCollector& CollectFromPropertiesStream(IStorage* storage, const ElementDescriptor& element);

  PropertyReader reader;
  int32_t codePage = -1;  // PR_MESSAGE_CODEPAGE; -1 when absent
  int32_t localeId = -1;  // PR_MESSAGE_LOCALE_ID; -1 when absent
  QivGuiBase::AnsiStr internetHeaders;
};

class QIVTP_API StdMessagePropertiesCollector {
 public:
  StdMessagePropertiesCollector() = default;
  StdMessagePropertiesCollector(const StdMessagePropertiesCollector&) = delete;
  StdMessagePropertiesCollector& operator=(const StdMessagePropertiesCollector&) = delete;

  // firstId: the identifier of the keywords property, secondId another named property's ("%04X"
  // texts, or empty).
  StdMessagePropertiesCollector& Collect(IStorage* storage, const ElementDescriptor& element,
                                         const QivGuiBase::WideStr& firstId, const QivGuiBase::WideStr& secondId);
  StdMessagePropertiesCollector& CollectFromPropertiesStream(IStorage* storage, const ElementDescriptor& element);
  // Fills empty names and subjects from the others.
  StdMessagePropertiesCollector& Consolitate();

  PropertyReader reader;
  QivGuiBase::AnsiStr messageClass;
  int32_t messageFlags = 0;
  int32_t importance = 0;
  QivGuiBase::AnsiStr senderAddressType;
  QivGuiBase::AnsiStr senderEmailAddress;
  QivGuiBase::AnsiStr senderName;
  QivGuiBase::AnsiStr receivedByAddressType;
  QivGuiBase::AnsiStr receivedByEmailAddress;
  QivGuiBase::AnsiStr receivedByName;
  QivGuiBase::AnsiStr displayTo;
  QivGuiBase::AnsiStr displayCc;
  QivGuiBase::AnsiStr displayBcc;
  QivGuiBase::AnsiStr subject;
  QivGuiBase::AnsiStr subjectPrefix;
  QivGuiBase::AnsiStr normalizedSubject;
  QivGuiBase::AnsiStr inReplyToId;
  QivGuiBase::AnsiStr internetMessageId;
  QivGuiBase::AnsiStr internetReferences;
  QivGuiBase::AnsiStr secondNamedValue;
  QivGuiBase::AnsiStr sentRepresentingSmtpAddress;
  QivGuiBase::AnsiStr senderSmtpAddress;
  QivGuiBase::AnsiStr receivedBySmtpAddress;
  QivGuiBase::AnsiStr transportHeaders;
  QivGuiBase::Map<unsigned, QivGuiBase::AnsiStr> keywords;  // by value index
  uint32_t keywordCount = 0;
  QivGuiBase::File plainBodyFile;
  QivGuiBase::File rtfBodyFile;
  QivGuiBase::File htmlBodyFile;
  bool bodyFiles = false;

 private:
  void SetKeyword(unsigned index, const QivGuiBase::AnsiStr& text);
  void ReplaceFile(QivGuiBase::File& field, const QivGuiBase::File& file);
};

class QIVTP_API TimePropertiesCollector {
 public:
  TimePropertiesCollector& CollectFromPropertiesStream(IStorage* storage, const ElementDescriptor& element);
  // The sent time from the submit times; without any, the delivery time goes too.
  TimePropertiesCollector& Consolitate();
  static void Init(FILETIME& time) { time = FILETIME{}; }

  PropertyReader reader;
  FILETIME creationTime{};
  FILETIME lastModificationTime{};
  FILETIME clientSubmitTime{};
  FILETIME alternativeSubmitTime{};  // 0x0F0A0040
  FILETIME providerSubmitTime{};
  FILETIME sentTime{};
  FILETIME deliveryTime{};
};

// ---- what the walk of a property stream shares ----

template <class Take>
void WalkPropertyStream(PropertyReader& reader, IStorage* storage, const ElementDescriptor& element,
                        unsigned header, bool wholeRecords, Take take) {
  IStream* stream = reader.OpenStream(storage, element, PropertyReader::ConversionNone);
  if (stream == nullptr) return;
  uint8_t head[32];
  ULONG read = 0;
  if (FAILED(stream->Read(head, header, &read)) || read != header) {
    stream->Release();
    return;
  }
  for (;;) {
    uint8_t record[16] = {};
    if (FAILED(stream->Read(record, 8, &read)) || read != 8) break;
    const HRESULT hr = stream->Read(record + 8, 8, &read);
    if (FAILED(hr)) break;
    if (wholeRecords && read != 8) break;
    const uint32_t tag = static_cast<uint32_t>(record[0]) | static_cast<uint32_t>(record[1]) << 8 |
                         static_cast<uint32_t>(record[2]) << 16 | static_cast<uint32_t>(record[3]) << 24;
    take(tag, record + 8);
    if (read != 8) break;
  }
  stream->Release();
}

}  // namespace QivTP
