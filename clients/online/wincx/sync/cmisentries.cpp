#include "clients/online/wincx/sync/cmisentries.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "plat/error.h"
#include "plat/variant.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/escape.h"

namespace CX {

using QivGuiBase::AnsiStr;

const char kCmisEntryStart[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><entry xmlns=\"http://www.w3.org/2005/Atom\" "
    "xmlns:cmisra=\"http://docs.oasis-open.org/ns/cmis/restatom/200908/\" "
    "xmlns:cmis=\"http://docs.oasis-open.org/ns/cmis/core/200908/\">";
const char kCmisEntryEnd[] = "</entry>";

namespace {

constexpr uint32_t kEntryDocumentType = 100;

struct CmisEntryProperty {
  const char* open;
  const char* close;
};

constexpr CmisEntryProperty kEntryFileName = {
    "<cmis:propertyId propertyDefinitionId=\"cmis:contentStreamFileName\"><cmis:value>", "</cmis:value></cmis:propertyId>"};
constexpr CmisEntryProperty kEntryObjectType = {
    "<cmis:propertyId propertyDefinitionId=\"cmis:objectTypeId\"><cmis:value>", "</cmis:value></cmis:propertyId>"};
constexpr CmisEntryProperty kEntryObjectId = {
    "<cmis:propertyId propertyDefinitionId=\"cmis:objectId\"><cmis:value>", "</cmis:value></cmis:propertyId>"};
constexpr CmisEntryProperty kEntryModified = {
    "<cmis:propertyDateTime propertyDefinitionId=\"QOZSYSTEM@1.1:objmodifiedat\"><cmis:value>",
    "</cmis:value></cmis:propertyDateTime>"};
constexpr CmisEntryProperty kEntryUserTags = {
    "<cmis:propertyString propertyDefinitionId=\"qrn:objMacOSUserTags\"><cmis:value>",
    "</cmis:value></cmis:propertyString>"};
constexpr CmisEntryProperty kEntryName = {"<cmis:propertyString propertyDefinitionId=\"cmis:name\"><cmis:value>",
                                          "</cmis:value></cmis:propertyString>"};
constexpr CmisEntryProperty kEntryExtension = {
    "<cmis:propertyString propertyDefinitionId=\"cmis:contentStreamMimeType\"><cmis:value>",
    "</cmis:value></cmis:propertyString>"};

constexpr const char* kEntryObjectOpen = "<cmisra:object><cmis:properties>";
constexpr const char* kEntryObjectClose = "</cmis:properties></cmisra:object>";
constexpr const char* kEntryContentOpen = "<cmisra:content><cmisra:mediatype/><cmisra:base64>";
constexpr const char* kEntryContentClose = "</cmisra:base64></cmisra:content>";

// One document assembled from its pieces; the length is counted first so that a document the
// text cannot hold is refused before anything is allocated.
class EntryPieces {
 public:
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void Add(const AnsiStr& text) { Add(text.GetStr(), text.GetLen()); }
  void Property(const CmisEntryProperty& property, const AnsiStr& escapedValue) {
    Add(property.open);
    Add(escapedValue);
    Add(property.close);
  }
  AnsiStr Build() const {
    if (total_ > UINT32_MAX) {
      SetLastError(static_cast<DWORD>(DISP_E_OVERFLOW));
      return AnsiStr();
    }
    AnsiStr out;
    for (unsigned i = 0; i < count_; ++i)
      out.Append(QivGuiBase::AnsiSubStr(pieces_[i].text, static_cast<unsigned>(pieces_[i].length)));
    return out;
  }

 private:
  struct Piece {
    const char* text;
    size_t length;
  };
  void Add(const char* text, size_t length) {
    if (count_ == kMaxPieces) return;
    pieces_[count_++] = {text, length};
    total_ += length;
  }
  static constexpr unsigned kMaxPieces = 40;
  Piece pieces_[kMaxPieces] = {};
  unsigned count_ = 0;
  uint64_t total_ = 0;
};

// The full-width character (three UTF-8 bytes EF BC xx or EF BD xx) and its ASCII form.
struct FullWidthPair {
  unsigned char second;
  unsigned char third;
  char ascii;
};
constexpr FullWidthPair kFullWidthPairs[] = {
    {0xBC, 0x82, '"'}, {0xBC, 0x8A, '*'}, {0xBC, 0x8F, '/'},  {0xBC, 0x9A, ':'}, {0xBC, 0x9C, '<'},
    {0xBC, 0x9E, '>'}, {0xBC, 0x9F, '?'}, {0xBC, 0xBC, '\\'}, {0xBD, 0x9C, '|'},
};

char AsciiOfFullWidth(const unsigned char* p, size_t left) {
  if (left < 3 || p[0] != 0xEF) return 0;
  for (const FullWidthPair& pair : kFullWidthPairs)
    if (p[1] == pair.second && p[2] == pair.third) return pair.ascii;
  return 0;
}

AnsiStr EntryBaseName(const AnsiStr& localName) { return ServerNameFromFriendlyText(QivGuiBase::GetPathBasename(localName)); }
AnsiStr EntryExtension(const AnsiStr& localName) {
  return ServerNameFromFriendlyText(QivGuiBase::GetPathExtension(localName));
}

}  // namespace

AnsiStr ServerNameFromFriendlyText(const AnsiStr& localName) {
  const auto* p = reinterpret_cast<const unsigned char*>(localName.GetStr());
  const size_t length = localName.GetLen();
  AnsiStr out;
  size_t run = 0;
  for (size_t i = 0; i < length;) {
    const char ascii = AsciiOfFullWidth(p + i, length - i);
    if (ascii == 0) {
      ++i;
      continue;
    }
    out.Append(QivGuiBase::AnsiSubStr(localName.GetStr() + run, static_cast<unsigned>(i - run)));
    out.Append(ascii);
    i += 3;
    run = i;
  }
  out.Append(QivGuiBase::AnsiSubStr(localName.GetStr() + run, static_cast<unsigned>(length - run)));
  return out;
}

AnsiStr MakeCommonProperties(const Tyvo::SEntry& entry, const AnsiStr& userTags) {
  AnsiStr out(kEntryObjectType.open);
  out.Append(entry.fstype == kEntryDocumentType ? "cmis:document" : "cmis:folder");
  out.Append(kEntryObjectType.close);
  if (entry.fschangedat != 0) {
    out.Append(kEntryModified.open);
    out.Append(QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(entry.fschangedat), true));
    out.Append(kEntryModified.close);
  }
  if (entry.fsmeta1.GetLen() != 0) {
    out.Append(kEntryUserTags.open);
    out.Append(QivGuiBase::EscapeXML(userTags));
    out.Append(kEntryUserTags.close);
  }
  return out;
}

AnsiStr MakeCreateEntry(const Tyvo::SEntry& entry, const AnsiStr& base64Content, const AnsiStr& userTags,
                        AnsiStr& name) {
  name = ServerNameFromFriendlyText(entry.fsname);
  const bool document = entry.fstype == kEntryDocumentType;
  const AnsiStr title = QivGuiBase::EscapeXML(document ? EntryBaseName(entry.fsname) : name);
  const AnsiStr escapedName = QivGuiBase::EscapeXML(name);
  const AnsiStr common = MakeCommonProperties(entry, userTags);
  EntryPieces pieces;
  pieces.Add(kCmisEntryStart);
  pieces.Add("<title>");
  pieces.Add(title);
  pieces.Add("</title>");
  if (document) {
    pieces.Add(kEntryContentOpen);
    pieces.Add(base64Content);
    pieces.Add(kEntryContentClose);
  }
  pieces.Add(kEntryObjectOpen);
  if (document) pieces.Property(kEntryFileName, escapedName);
  pieces.Add(common);
  pieces.Add(kEntryObjectClose);
  pieces.Add(kCmisEntryEnd);
  return pieces.Build();
}

AnsiStr MakeObjectIdEntry(const AnsiStr& objectId) {
  const AnsiStr value = QivGuiBase::EscapeXML(objectId);
  EntryPieces pieces;
  pieces.Add(kCmisEntryStart);
  pieces.Add(kEntryObjectOpen);
  pieces.Property(kEntryObjectId, value);
  pieces.Add(kEntryObjectClose);
  pieces.Add(kCmisEntryEnd);
  return pieces.Build();
}

AnsiStr MakeUserTagsEntry(const AnsiStr& userTags) {
  const AnsiStr value = QivGuiBase::EscapeXML(userTags);
  EntryPieces pieces;
  pieces.Add(kCmisEntryStart);
  pieces.Add(kEntryObjectOpen);
  pieces.Property(kEntryUserTags, value);
  pieces.Add(kEntryObjectClose);
  pieces.Add(kCmisEntryEnd);
  return pieces.Build();
}

AnsiStr MakeRenameEntry(const Tyvo::SEntry& entry, AnsiStr& name) {
  const bool document = entry.fstype == kEntryDocumentType;
  const AnsiStr base = document ? EntryBaseName(entry.fsname) : ServerNameFromFriendlyText(entry.fsname);
  const AnsiStr extension = document ? EntryExtension(entry.fsname) : AnsiStr();
  name = base;
  if (extension.GetLen() != 0) {
    name.Append(".");
    name.Append(extension);
  }
  const AnsiStr escapedBase = QivGuiBase::EscapeXML(base);
  const AnsiStr escapedExtension = QivGuiBase::EscapeXML(extension);
  EntryPieces pieces;
  pieces.Add(kCmisEntryStart);
  pieces.Add(kEntryObjectOpen);
  pieces.Property(kEntryName, escapedBase);
  if (extension.GetLen() != 0) pieces.Property(kEntryExtension, escapedExtension);
  pieces.Add(kEntryObjectClose);
  pieces.Add(kCmisEntryEnd);
  return pieces.Build();
}

}  // namespace CX
