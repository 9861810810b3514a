// The contact's property image (the JSON object in which the Office add-in hands over the MAPI
// properties of one Outlook contact) and the one mapping between those properties and the properties
// of a vCard 3.0 object. Both directions of the conversion walk the same rows in the same order, so
// the table is data that neither direction may reorder.
#pragma once

#include <cstdint>

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The vCard properties the conversion recognises, by number; 0 is none.
enum : uint8_t {
  kCardNoProperty = 0,
  kCardFN = 1,
  kCardN,
  kCardNickname,
  kCardPhoto,
  kCardBirthday,
  kCardAddress,
  kCardTelephone,
  kCardEmail,
  kCardTitle,
  kCardRole,
  kCardAgent,
  kCardOrganisation,
  kCardCategories,
  kCardNote,
  kCardRevision,
  kCardUid,
  kCardUrl,
  kCardClass,
  kCardKey,
  kCardFreeBusyUrl,
  kCardMsDesign,
  kCardMsChild,
  kCardMsImAddress,
  kCardMsTelephone,
  kCardMsAnniversary,
  kCardMsSpouse,
  kCardMsManager,
  kCardMsAssistant,
  kCardMsInterests,
};
constexpr unsigned kCardPropertyCount = 29;

// The name of a property number ("N", "X-MS-TEL", ...); the empty text for any other number.
const char* CardPropertyName(unsigned number);

// Bits of the TYPE parameter's names.
enum : uint64_t {
  kCardTypePng = 0x1,
  kCardTypeJpeg = 0x2,
  kCardTypeGif = 0x4,
  kCardTypeBmp = 0x8,
  kCardTypeWork = 0x10,
  kCardTypeHome = 0x20,
  kCardTypePref = 0x40,
  kCardTypeCell = 0x100,
  kCardTypePager = 0x200,
  kCardTypeCar = 0x400,
  kCardTypeIsdn = 0x1000,
  kCardTypeFax = 0x2000,
  kCardTypeMsg = 0x10000,
  kCardTypeVoice = 0x20000,
  kCardTypeVideo = 0x40000,
  kCardTypeBbs = 0x100000,
  kCardTypeModem = 0x200000,
  kCardTypeInternet = 0x1000000,
  kCardTypeIm = 0x2000000,
  kCardTypeTlx = 0x4000000,
  kCardTypeJpg = 0x200000000,
  kCardTypeAssistant = 0x1000000000,
  kCardTypeCallback = 0x10000000000,
  kCardTypeCompany = 0x20000000000,
  kCardTypeRadio = 0x40000000000,
  kCardTypeTtyTdd = 0x80000000000,
  kCardTypeName = 0x100000000000,
};

// The TYPE bits of one line, collected name by name.
struct MsCardFlags {
  uint64_t bits = 0;
  // Adds the bit of the name (its length bytes, compared without regard to case and over their whole
  // length); false, with a trace, for a name that has no bit.
  bool Add(const char* name, unsigned length);
};

// Row flags; each names what the row does in both directions.
enum : uint32_t {
  // A: a semicolon before the value. B: a component ends at a semicolon.
  kCardRowComponent = 0x2,
  // A: a new vCard property starts. B: the cursor goes back to the start of the line's value.
  kCardRowStart = 0x4,
  // A: one more semicolon. B: the next component as well, used when it is not empty.
  kCardRowSkipEmpty = 0x20,
  // B: the row selects its line among the lines of its property.
  kCardRowSelect = 0x100,
  // B: with kCardRowSelect, lines an earlier row took are passed over.
  kCardRowUnused = 0x200,
  // B: a row that finds no line writes nothing.
  kCardRowOptional = 0x1000,
};

enum class CardConverter : uint8_t {
  kNone,
  kAddressText,   // the postal address as one text of up to three lines
  kAddressType,   // "SMTP" when the line has a value
  kOneOffEntry,   // the address as a one-off entry identifier, Base64
};

enum class CardSide : uint8_t {
  kBoth,
  kReadOnly,   // only read from the vCard into the image
  kWriteOnly,  // only written to the vCard (the photo)
};

// Property types, the low 16 bits of a tag.
constexpr uint32_t kMapiInteger = 0x0003;
constexpr uint32_t kMapiDate = 0x0040;
constexpr uint32_t kMapiString = 0x001F;
constexpr uint32_t kMapiBinary = 0x0102;
constexpr uint32_t kMapiSensitivity = 0x00360003;

struct CardRow {
  uint8_t property;
  const char* type;  // the TYPE text written to the vCard; null for none
  uint64_t mask;     // the TYPE bits a selecting row looks for
  uint32_t flags;
  uint32_t tag;      // the property tag; for a named property only its type (low 16 bits)
  uint16_t lid;      // the LID of a named property; 0 for a tagged one
  CardConverter converter;
  CardSide side;
};

extern const CardRow kCardRows[];
extern const unsigned kCardRowCount;

// The one property set of the named properties.
inline constexpr char kContactAddressSet[] = "{00062004-0000-0000-C000-000000000046}";
// The LIDs of the named properties, in the order of the image's "proplids".
constexpr unsigned kContactLidCount = 29;
extern const uint16_t kContactLids[kContactLidCount];
// The position of the LID in kContactLids; -1 when it is not listed.
int ContactLidIndex(uint16_t lid);

// The member of a tagged property: "M" and the tag in eight upper-case hexadecimal digits.
QivGuiBase::AnsiStr CardTaggedKey(uint32_t tag);
// The member of a named property: "L", its type, the index of its set and the index of its LID.
QivGuiBase::AnsiStr CardNamedKey(uint32_t type, unsigned set, unsigned lid);

// ASCII comparison without regard to case over n bytes: the names of this format are ASCII, and a
// locale's collation must not decide what a property is.
bool CardNameEqual(const char* a, const char* b, unsigned n);

}  // namespace CX
