/*
 * Turns the elements of a message file's root into plain fields. An element's name yields a
 * property identifier and type, by which Collect picks the field and the way its stream is read;
 * fixed-size values come from the records of the property stream instead. The collectors share no
 * state: each has its own reader, whose code page must be set before Collect, since 8-bit texts
 * are converted as they are fetched. Consolitate belongs after the walk, because it derives values
 * from what the whole walk has left filled or empty.
 */
#include "qiv/etc/tp/source/tpmsgfile/msgcollect.h"

#include <cstring>

#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/files/rtf.h"
#include "qiv/gui/base/files/unique.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace QivTP {
namespace {

// The low 16 bits of a property tag are the type and the high 16 the identifier: 0x3FFD0003 is
// property 0x3FFD as a 32-bit integer.
constexpr uint16_t kTypeLong = 0x0003;
constexpr uint16_t kTypeTime = 0x0040;

// Put together byte by byte, so neither the alignment of the buffer nor the machine's byte order
// matters. The casts come before the shifts because a top byte of 0x80 or more would not fit a
// signed int.
uint32_t CollectLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The low half comes first in the record, which is also the member order of FILETIME. The pointer
// must have 8 readable bytes.
FILETIME CollectTime(const uint8_t* p) { return FILETIME{CollectLe32(p), CollectLe32(p + 4)}; }

// Zero stands for a time that was not found, as the fields start out zeroed.
bool IsZero(const FILETIME& t) { return t.dwLowDateTime == 0 && t.dwHighDateTime == 0; }

PropertyReader::Conversion ConversionOf(const PropertyDescriptor& descriptor) {
  if (descriptor.IsAnsi()) return PropertyReader::ConversionAnsi;
  if (descriptor.IsWide()) return PropertyReader::ConversionWide;
  return PropertyReader::ConversionNone;
}

// The identifier part equals the text, a four-character identifier given by the caller.
bool IdIs(const PropertyDescriptor& descriptor, const WideStr& id) {
  // The length is checked first, so the empty text given for a named property that the file does
  // not have matches no element.
  return id.GetLen() == 4 && PropertyIdIs(descriptor, id.GetStr());
}

// The part of an address before its at sign, full stops and underscores as blanks.
AnsiStr NameFromAddress(const AnsiStr& address) {
  std::string name(address.GetStr(), address.GetLen());
  const size_t at = name.find('@');
  if (at != std::string::npos) name.resize(at);
  for (char& c : name) {
    if (c == '.' || c == '_') c = ' ';
  }
  return AnsiStr(name.c_str(), static_cast<unsigned>(name.size()));
}

// Pairs an identifier with a pointer to the member that receives its text, so another plain text
// property takes one more row and no new branch.
struct TextField {
  const char* id;
  AnsiStr StdMessagePropertiesCollector::*field;
};

// The identifiers are all different, so an element fills at most one of these fields. If a
// property occurs twice, the later text replaces the earlier.
constexpr TextField kMessageTexts[] = {
    {"001A", &StdMessagePropertiesCollector::messageClass},
    {"0C1E", &StdMessagePropertiesCollector::senderAddressType},
    {"0C1F", &StdMessagePropertiesCollector::senderEmailAddress},
    {"0C1A", &StdMessagePropertiesCollector::senderName},
    {"0075", &StdMessagePropertiesCollector::receivedByAddressType},
    {"0076", &StdMessagePropertiesCollector::receivedByEmailAddress},
    {"0040", &StdMessagePropertiesCollector::receivedByName},
    {"0E04", &StdMessagePropertiesCollector::displayTo},
    {"0E03", &StdMessagePropertiesCollector::displayCc},
    {"0E02", &StdMessagePropertiesCollector::displayBcc},
    {"0037", &StdMessagePropertiesCollector::subject},
    {"003D", &StdMessagePropertiesCollector::subjectPrefix},
    {"0E1D", &StdMessagePropertiesCollector::normalizedSubject},
    {"1042", &StdMessagePropertiesCollector::inReplyToId},
    {"1035", &StdMessagePropertiesCollector::internetMessageId},
    {"1039", &StdMessagePropertiesCollector::internetReferences},
    {"5D02", &StdMessagePropertiesCollector::sentRepresentingSmtpAddress},
    {"5D01", &StdMessagePropertiesCollector::senderSmtpAddress},
    {"5D07", &StdMessagePropertiesCollector::receivedBySmtpAddress},
    {"007D", &StdMessagePropertiesCollector::transportHeaders},
};

}  // namespace

// ---- MessageEncodingPropertiesCollector ----

MessageEncodingPropertiesCollector& MessageEncodingPropertiesCollector::Collect(IStorage* storage,
                                                                                const ElementDescriptor& element) {
  const PropertyDescriptor descriptor(element.GetName());
  if (PropertyIdIs(descriptor, "007D")) internetHeaders = reader.FetchStr(storage, element, ConversionOf(descriptor));
  return *this;
}

MessageEncodingPropertiesCollector& MessageEncodingPropertiesCollector::CollectFromPropertiesStream(
    IStorage* storage, const ElementDescriptor& element) {
  // The root's property stream has a 32-byte header before its records. Short values are accepted
  // because the integers wanted here fill only the first 4 of the 8 value bytes.
  WalkPropertyStream(reader, storage, element, 32, false, [this](uint32_t tag, const uint8_t* value) {
    if ((tag & 0xFFFF) != kTypeLong) return;
    if (tag >> 16 == 0x3FFD) codePage = static_cast<int32_t>(CollectLe32(value));
    if (tag >> 16 == 0x3FF1) localeId = static_cast<int32_t>(CollectLe32(value));
  });
  return *this;
}

// ---- StdMessagePropertiesCollector ----

void StdMessagePropertiesCollector::SetKeyword(unsigned index, const AnsiStr& text) {
  // Looked up first because the same index may arrive again, and then the later text wins. If no
  // node can be made, the text is dropped without an error.
  auto* node = keywords.Find(index);
  if (node == nullptr) node = keywords.InsertInternal(index, text, true);
  if (node != nullptr) node->value = text;
}

void StdMessagePropertiesCollector::ReplaceFile(File& field, const File& file) {
  // The old temporary file is deleted before the field forgets its name. The names are compared so
  // that assigning the same file again does not delete the file just stored.
  if (field.IsValid() && !(field.GetName() == file.GetName())) field.Remove(true);
  field = file;
}

StdMessagePropertiesCollector& StdMessagePropertiesCollector::Collect(IStorage* storage,
                                                                      const ElementDescriptor& element,
                                                                      const WideStr& firstId, const WideStr& secondId) {
  const PropertyDescriptor descriptor(element.GetName());
  if (!descriptor) return *this;
  // Binary elements end in this branch, so a subject stored with a binary type cannot overwrite a
  // text field.
  if (descriptor.IsBinary()) {
    if (!bodyFiles) return *this;
    if (PropertyIdIs(descriptor, "1009")) {
      ReplaceFile(rtfBodyFile, reader.FetchFile(storage, element, PropertyReader::ConversionCompressed));
      // RTF is converted only while there is no HTML. If the message's own HTML came earlier, it
      // is kept; if it comes later, ReplaceFile below removes the converted file.
      if (rtfBodyFile.IsValid() && !htmlBodyFile.IsValid()) {
        const File html = CreateUniqueFileIn(QivGuiBase::Directory(QivGuiBase::GetTempDirectory()), "rtf", "rtf.html");
        if (html.IsValid()) {
          if (QivGuiBase::Rtf2Html(rtfBodyFile, html)) {
            htmlBodyFile = html;
          } else {
            // The unique file already exists on disk by now, so a failed conversion has to delete
            // it or it would stay behind in the temporary directory.
            html.Remove(true);
          }
        }
      }
    } else if (PropertyIdIs(descriptor, "1013")) {
      ReplaceFile(htmlBodyFile, reader.FetchFile(storage, element, PropertyReader::ConversionNone));
    }
    return *this;
  }
  const PropertyReader::Conversion conversion = ConversionOf(descriptor);
  // Each element is read at most once, and only when a field wants its text.
  bool read = false;
  AnsiStr text;
  // One element can match an identifier from the caller as well as a row of the table; the flag
  // keeps the stream from being read again, even when its text is empty.
  auto textOf = [&]() -> const AnsiStr& {
    if (!read) {
      text = reader.FetchStr(storage, element, conversion);
      read = true;
    }
    return text;
  };
  // A property with several values has one stream per value, with the index in its name, and one
  // stream of lengths without an index. A name ending in 0000000A therefore sets keyword 10.
  if (IdIs(descriptor, firstId)) {
    if (descriptor.index_ != nullptr) {
      SetKeyword(static_cast<unsigned>(descriptor.GetIndex()), textOf());
    } else if (descriptor.IsMulti()) {
      // The length stream has 4 bytes for each value, so 8 bytes mean two keywords. The count does
      // not depend on the value streams, whose indexes may have gaps.
      keywordCount = static_cast<uint32_t>(element.GetSize() / 4);
    } else if (conversion != PropertyReader::ConversionNone) {
      keywordCount = 1;
      SetKeyword(0, textOf());
    }
  }
  if (IdIs(descriptor, secondId)) secondNamedValue = textOf();
  for (const TextField& entry : kMessageTexts) {
    if (PropertyIdIs(descriptor, entry.id)) this->*entry.field = textOf();
  }
  // The body bypasses textOf because it goes to a file and not into a field.
  if (bodyFiles && PropertyIdIs(descriptor, "1000")) ReplaceFile(plainBodyFile, reader.FetchFile(storage, element, conversion));
  return *this;
}

StdMessagePropertiesCollector& StdMessagePropertiesCollector::CollectFromPropertiesStream(
    IStorage* storage, const ElementDescriptor& element) {
  WalkPropertyStream(reader, storage, element, 32, false, [this](uint32_t tag, const uint8_t* value) {
    if ((tag & 0xFFFF) != kTypeLong) return;
    if (tag >> 16 == 0x0017) importance = static_cast<int32_t>(CollectLe32(value));
    if (tag >> 16 == 0x0E07) messageFlags = static_cast<int32_t>(CollectLe32(value));
  });
  return *this;
}

StdMessagePropertiesCollector& StdMessagePropertiesCollector::Consolitate() {
  if (senderName.GetLen() == 0) senderName = NameFromAddress(senderEmailAddress);
  if (receivedByName.GetLen() == 0) receivedByName = NameFromAddress(receivedByEmailAddress);
  // This has to follow the line above, so that a recipient name just derived from the address can
  // also serve as the display text.
  if (displayTo.GetLen() == 0) displayTo = receivedByName;
  // Both parts are needed: "FW" and "Plans" give "FW: Plans". The prefix is expected without its
  // colon.
  if (subject.GetLen() == 0 && normalizedSubject.GetLen() > 0 && subjectPrefix.GetLen() > 0) {
    subject = subjectPrefix + ": " + normalizedSubject;
  }
  if (normalizedSubject.GetLen() == 0 && subject.GetLen() > 0) {
    const AnsiStr lead = subjectPrefix + ": ";
    // The length is compared before the bytes so that memcmp stays within a short subject. With
    // the prefix "FW", "FW: Plans" is cut to "Plans", while "Re: Plans" is taken whole. An empty
    // prefix is ruled out first, as the lead would then be just a colon and a blank.
    if (subjectPrefix.GetLen() > 0 && subject.GetLen() >= lead.GetLen() &&
        std::memcmp(subject.GetStr(), lead.GetStr(), lead.GetLen()) == 0) {
      normalizedSubject = AnsiStr(subject.GetStr() + lead.GetLen(), subject.GetLen() - lead.GetLen());
    } else {
      normalizedSubject = subject;
    }
  }
  return *this;
}

// ---- TimePropertiesCollector ----

TimePropertiesCollector& TimePropertiesCollector::CollectFromPropertiesStream(IStorage* storage,
                                                                              const ElementDescriptor& element) {
  // Only whole records count here: a time needs all 8 bytes, and a half filled up with zeros would
  // pass for a different date.
  WalkPropertyStream(reader, storage, element, 32, true, [this](uint32_t tag, const uint8_t* value) {
    if ((tag & 0xFFFF) != kTypeTime) return;
    switch (tag >> 16) {
      case 0x3007: creationTime = CollectTime(value); break;
      case 0x3008: lastModificationTime = CollectTime(value); break;
      case 0x0039: clientSubmitTime = CollectTime(value); break;
      case 0x0F0A: alternativeSubmitTime = CollectTime(value); break;
      case 0x0048: providerSubmitTime = CollectTime(value); break;
      case 0x0E06: deliveryTime = CollectTime(value); break;
      default: break;
    }
  });
  return *this;
}

TimePropertiesCollector& TimePropertiesCollector::Consolitate() {
  // The first submit time present wins, in the order client, provider, alternative. With client 0,
  // provider 2 and alternative 1, the sent time is 2.
  if (!IsZero(clientSubmitTime)) {
    sentTime = clientSubmitTime;
  } else if (!IsZero(providerSubmitTime)) {
    sentTime = providerSubmitTime;
  } else if (!IsZero(alternativeSubmitTime)) {
    sentTime = alternativeSubmitTime;
  } else {
    // An earlier sent time is cleared too, so calling this again after a change leaves no stale
    // value.
    Init(sentTime);
    Init(deliveryTime);
  }
  return *this;
}

}  // namespace QivTP
