/*
 * Gathers the properties of one recipient or attachment storage into plain fields, then works out
 * an attachment's usable name, extension and application from them. The caller hands over elements
 * one at a time: Collect matches an element's property id against a table and stores its text,
 * while CollectFromPropertiesStream picks integers out of the property stream. Consolitate has to
 * come after the walk, because its steps fill gaps from whatever was collected. The content flag
 * has to be set before the walk, because Collect decides whether to copy the data at the moment it
 * meets it.
 */
#include "qiv/etc/tp/source/tpmsgfile/attachcollect.h"

#include <strings.h>

#include <string>

#include "qiv/etc/tp/source/tpmsgfile/msgcollect.h"
#include "qiv/etc/tp/source/tpunique/uniquenames.h"
#include "qiv/gui/base/files/unique.h"
#include "qiv/gui/base/registry/comclass.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::ComClass;
using QivGuiBase::File;
using QivGuiBase::WideStr;

namespace QivTP {
namespace {

// Assembles the value by shifts, so neither the host's byte order nor the alignment of p matters:
// the bytes 78 56 34 12 give 0x12345678. Four readable bytes are required at p.
uint32_t AttachLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The same choice serves the text fields and the copying of attachment data; an element that is
// neither kind of text asks for no conversion.
PropertyReader::Conversion TextConversion(const PropertyDescriptor& descriptor) {
  if (descriptor.IsAnsi()) return PropertyReader::ConversionAnsi;
  if (descriptor.IsWide()) return PropertyReader::ConversionWide;
  return PropertyReader::ConversionNone;
}

AnsiStr TextOf(PropertyReader& reader, IStorage* storage, const ElementDescriptor& element,
               const PropertyDescriptor& descriptor) {
  return reader.FetchStr(storage, element, TextConversion(descriptor));
}

// The name without directory.
std::string TailOf(const AnsiStr& path) {
  // Both kinds of slash count as separators, so C:\mail\plan.pdf gives plan.pdf. A path that ends
  // in a separator gives an empty name.
  const std::string text(path.GetStr(), path.GetLen());
  const size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The directory is cut off before the extension is looked for, so a full stop in a folder name
// cannot be mistaken for the start of one. archive.tar.gz splits into archive.tar and gz.
AnsiStr BaseOf(const AnsiStr& path) { return AnsiStr(FSNameRemoveExtension(AnsiStr(TailOf(path).c_str()))); }
AnsiStr ExtensionOf(const AnsiStr& path) { return AnsiStr(FSNameExtractExtension(AnsiStr(TailOf(path).c_str()))); }

bool SameText(const AnsiStr& a, const AnsiStr& b) { return strcasecmp(a.GetStr(), b.GetStr()) == 0; }

// Pairs a property id with a pointer to the member that receives its text, so that Collect needs
// one loop and no branch for each property.
struct AttachText {
  const char* id;
  AnsiStr StdAttachmentPropertiesCollector::*field;
};

// A further text property needs only a row here and a field in the class. The data element 3701 is
// absent because Collect deals with it before this table is consulted.
constexpr AttachText kAttachTexts[] = {
    {"3703", &StdAttachmentPropertiesCollector::extension},
    {"3704", &StdAttachmentPropertiesCollector::fileName},
    {"3707", &StdAttachmentPropertiesCollector::longFileName},
    {"370E", &StdAttachmentPropertiesCollector::mimeTag},
    {"3001", &StdAttachmentPropertiesCollector::displayName},
};

struct RecipientText {
  const char* id;
  AnsiStr StdRecipientPropertiesCollector::*field;
};

constexpr RecipientText kRecipientTexts[] = {
    {"3001", &StdRecipientPropertiesCollector::displayName},
    {"3002", &StdRecipientPropertiesCollector::addressType},
    {"3003", &StdRecipientPropertiesCollector::emailAddress},
    {"300B", &StdRecipientPropertiesCollector::searchKey},
    {"39FE", &StdRecipientPropertiesCollector::smtpAddress},
    {"5FF6", &StdRecipientPropertiesCollector::recipientDisplayName},
    {"3A20", &StdRecipientPropertiesCollector::transmittableDisplayName},
};

}  // namespace

// ---- recipients ----

StdRecipientPropertiesCollector& StdRecipientPropertiesCollector::Collect(IStorage* storage,
                                                                          const ElementDescriptor& element) {
  // An element whose name does not parse as a property leaves the collector as it was, so the
  // caller may pass on elements of other kinds.
  const PropertyDescriptor descriptor(element.GetName());
  if (!descriptor) return *this;
  for (const RecipientText& entry : kRecipientTexts) {
    if (PropertyIdIs(descriptor, entry.id)) this->*entry.field = TextOf(reader, storage, element, descriptor);
  }
  return *this;
}

StdRecipientPropertiesCollector& StdRecipientPropertiesCollector::CollectFromPropertiesStream(
    IStorage* storage, const ElementDescriptor& element) {
  // The whole 32-bit tag is compared, with the id in its upper half and the type in its lower one,
  // so the same id stored under another type is not read as this integer.
  WalkPropertyStream(reader, storage, element, 8, false, [this](uint32_t tag, const uint8_t* value) {
    if (tag == 0x0C150003u) recipientType = static_cast<int32_t>(AttachLe32(value));
  });
  return *this;
}

// ---- attachments ----

StdAttachmentPropertiesCollector& StdAttachmentPropertiesCollector::Collect(IStorage* storage,
                                                                            const ElementDescriptor& element) {
  const PropertyDescriptor descriptor(element.GetName());
  if (!descriptor) return *this;
  // The data is handled ahead of the table and returns at once, since it goes to a file and not to
  // a text field.
  if (PropertyIdIs(descriptor, "3701")) {
    if (content) {
      // A copy from an earlier data element is deleted before the field is overwritten; otherwise
      // that temporary file would stay behind with nothing here naming it.
      if (contentFile.IsValid()) contentFile.Remove(true);
      contentFile = reader.FetchFile(storage, element, TextConversion(descriptor));
    } else {
      contentFile = File();
    }
    // Set with or without the content flag, so a caller that only lists attachments can still tell
    // that data exists.
    dataSeen = true;
    return *this;
  }
  for (const AttachText& entry : kAttachTexts) {
    if (PropertyIdIs(descriptor, entry.id)) this->*entry.field = TextOf(reader, storage, element, descriptor);
  }
  return *this;
}

StdAttachmentPropertiesCollector& StdAttachmentPropertiesCollector::CollectFromPropertiesStream(
    IStorage* storage, const ElementDescriptor& element) {
  WalkPropertyStream(reader, storage, element, 8, false, [this](uint32_t tag, const uint8_t* value) {
    if (tag == 0x37140003u) attachFlags = static_cast<int32_t>(AttachLe32(value));
    if (tag == 0x37050003u) attachMethod = static_cast<int32_t>(AttachLe32(value));
  });
  return *this;
}

// Steps 1, 2 and 4 to 6 fill only fields that are still empty, so collected values win over
// derived ones, and their order sets the precedence. With just the long name report.pdf and a
// content file ending in tmp, the display name becomes report, the extension pdf, the class is
// looked up by pdf, and the file is moved to a name ending in pdf.
StdAttachmentPropertiesCollector& StdAttachmentPropertiesCollector::Consolitate() {
  // 1, 2: the display name from the file names, a short name cut at its tilde.
  if (displayName.GetLen() == 0 && longFileName.GetLen() > 0) displayName = BaseOf(longFileName);
  // WORD~1.DOC has the base WORD~1, which is cut to WORD. A base that starts with the tilde leaves
  // the name empty, so the class name in step 5 can still fill it.
  if (displayName.GetLen() == 0 && fileName.GetLen() > 0) {
    std::string base(BaseOf(fileName).GetStr());
    const size_t tilde = base.find('~');
    if (tilde != std::string::npos) base.resize(tilde);
    displayName = AnsiStr(base.c_str());
  }
  // 3: the extension without its full stop, and of a name only the last part.
  {
    std::string ext(extension.GetStr(), extension.GetLen());
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    // In tar.gz the last full stop is at index 3, so four characters go and gz remains. A text
    // that ends in a full stop becomes empty and counts as missing from here on.
    const size_t dot = ext.rfind('.');
    if (dot != std::string::npos) ext.erase(0, dot + 1);
    extension = AnsiStr(ext.c_str());
  }
  // 4: from the long file name, else from the content file; the "tmp" of a content file that names
  // no type is no extension of the attachment's.
  if (extension.GetLen() == 0) extension = ExtensionOf(longFileName);
  if (extension.GetLen() == 0 && contentFile.IsValid()) {
    const AnsiStr own = ExtensionOf(contentFile.GetName());
    // Leaving the extension empty for tmp matters to step 5, which then takes it from the class of
    // the file's content.
    if (!SameText(own, "tmp")) extension = own;
  }
  // 5: the registered application: the extension's class first, the content file's as fallback.
  {
    const bool noExtension = extension.GetLen() == 0;
    ComClass byExtension(noExtension ? AnsiStr() : extension, ComClass::ID_EXTENSION, KEY_READ);
    ComClass byFile(contentFile, KEY_READ);
    // With no extension the first lookup was made with an empty id, so its result is disregarded
    // whatever it says.
    const ComClass& found = !noExtension && byExtension.IsValid() ? byExtension : byFile;
    if (noExtension && found.IsValid()) extension = found.GetId(ComClass::ID_EXTENSION, true, false);
    if (found.IsValid()) {
      // The ProgID is preferred, and the CLSID text stands in for a class that has none.
      classId = found.GetId(ComClass::ID_PROGID, true, false);
      if (classId.GetLen() == 0) classId = found.GetId(ComClass::ID_CLSID, false, false);
      if (displayName.GetLen() == 0) displayName = found.GetName(ComClass::NAME_FULL, true);
    }
  }
  // 6: without one still, the short file name's extension, and nothing more.
  if (extension.GetLen() == 0) {
    if (fileName.GetLen() > 0) extension = ExtensionOf(fileName);
    // Returning here skips the last two steps, so a content file keeps its present name even when
    // the short file name has just supplied an extension.
    return *this;
  }
  // 7: the content file takes the extension.
  if (contentFile.IsValid() && !SameText(ExtensionOf(contentFile.GetName()), extension)) {
    // The new name is reserved by creating a file under it, and the content is then moved there.
    // The "x." is only there to carry the extension in a file name.
    const File renamed = CreateUniqueFileIn(QivGuiBase::Directory(QivGuiBase::GetTempDirectory()),
                                            BaseOf(contentFile.GetName()), AnsiStr("x.") + extension);
    if (renamed.IsValid()) {
      if (contentFile.Move(renamed, false)) {
        // The field changes only once the move has succeeded, so until then it still names the
        // file that holds the data.
        contentFile = renamed;
      } else {
        // The data stayed where it was, so the reserved file is deleted and contentFile keeps its
        // old name and extension.
        renamed.Remove(true);
      }
    }
  }
  // 8: a display name that ends in the extension loses it.
  if (displayName.GetLen() > 0 && SameText(ExtensionOf(displayName), extension)) displayName = BaseOf(displayName);
  return *this;
}

}  // namespace QivTP
