/*
 * Supplies the constant tables and small lookups that the contact conversion works from. A vCard
 * line is recognised by its property name and TYPE names, which become a number and a set of bits;
 * the row table pairs these with a MAPI property, and the key functions turn that property into
 * its member name in the JSON image. Rows lean on their neighbours: one without kCardRowSelect
 * goes on with the line chosen by the last selecting row above it. Names are compared as ASCII
 * without regard to case, so the result does not depend on the locale.
 */
#include "clients/online/wincx/import/vcardimage.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "clients/common/logs/cxtrace.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// Indexed by the kCard numbers of the header, so both lists must keep the same order: entry 7 is
// TEL and kCardTelephone is 7. Entry 0 stands for no property, hence kCardPropertyCount + 1 = 30
// names. An entry missing at the end would be a null pointer, on which strlen must not be called.
const char* const kCardImagePropertyNames[kCardPropertyCount + 1] = {
    "",         "FN",         "N",     "NICKNAME",       "PHOTO",       "BDAY",
    "ADR",      "TEL",        "EMAIL", "TITLE",          "ROLE",        "AGENT",
    "ORG",      "CATEGORIES", "NOTE",  "REV",            "UID",         "URL",
    "CLASS",    "KEY",        "FBURL", "X-MS-OL-DESIGN", "X-MS-CHILD",  "X-MS-IMADDRESS",
    "X-MS-TEL", "X-MS-ANNIVERSARY", "X-MS-SPOUSE", "X-MS-MANAGER", "X-MS-ASSISTANT", "X-MS-INTERESTS",
};

// One TYPE name with its bit. The name is zero-terminated, and its length is measured at each
// comparison.
struct CardImageTypeName {
  const char* name;
  uint64_t bit;
};
// Add takes the first entry that matches over its whole length, so the order carries no meaning as
// long as no name appears twice. JPG and JPEG keep separate bits, 0x200000000 and 0x2, so the
// spelling found on a line is not lost.
const CardImageTypeName kCardImageTypeNames[] = {
    {"WORK", kCardTypeWork},           {"HOME", kCardTypeHome},       {"PREF", kCardTypePref},
    {"CELL", kCardTypeCell},           {"PAGER", kCardTypePager},     {"CAR", kCardTypeCar},
    {"ISDN", kCardTypeIsdn},           {"FAX", kCardTypeFax},         {"MSG", kCardTypeMsg},
    {"VOICE", kCardTypeVoice},         {"VIDEO", kCardTypeVideo},     {"BBS", kCardTypeBbs},
    {"MODEM", kCardTypeModem},         {"INTERNET", kCardTypeInternet}, {"IM", kCardTypeIm},
    {"TLX", kCardTypeTlx},             {"ASSISTANT", kCardTypeAssistant}, {"CALLBACK", kCardTypeCallback},
    {"COMPANY", kCardTypeCompany},     {"RADIO", kCardTypeRadio},     {"TTYTDD", kCardTypeTtyTdd},
    {"N", kCardTypeName},              {"PNG", kCardTypePng},         {"JPEG", kCardTypeJpeg},
    {"JPG", kCardTypeJpg},             {"GIF", kCardTypeGif},         {"BMP", kCardTypeBmp},
};

// Changes a to z only; punctuation and the bytes of a multi-byte UTF-8 character come back as they
// are.
char CardImageUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Short names for the table below, so that a row fits on one line.
constexpr CardConverter kNo = CardConverter::kNone;
constexpr CardConverter kText = CardConverter::kAddressText;
constexpr CardConverter kKind = CardConverter::kAddressType;
constexpr CardConverter kEntry = CardConverter::kOneOffEntry;
// The letters are those of the row flags: A is the way to the vCard, B the way from it. A kB row
// fills the image from a card but is not written to one, as with the address texts, which are put
// together from components that have rows of their own.
constexpr CardSide kAB = CardSide::kBoth;
constexpr CardSide kB = CardSide::kReadOnly;
constexpr CardSide kA = CardSide::kWriteOnly;

constexpr uint64_t kWork = kCardTypeWork;
constexpr uint64_t kHome = kCardTypeHome;
// INTERNET alone is contained in the masks of the work and home e-mail groups. The third group,
// which uses it by itself, therefore needs kCardRowUnused to pass over the lines those two took.
constexpr uint64_t kMail = kCardTypeInternet;

}  // namespace

// property, TYPE text, mask, flags, tag (or the type of a named property), LID, converter, side.
const CardRow kCardRows[] = {
    {kCardN, nullptr, 0, 0x106, 0x3A11001F, 0, kNo, kAB},
    {kCardN, nullptr, 0, 0x2, 0x3A06001F, 0, kNo, kAB},
    {kCardN, nullptr, 0, 0x2, 0x3A44001F, 0, kNo, kAB},
    {kCardN, nullptr, 0, 0x2, 0x3A45001F, 0, kNo, kAB},
    {kCardN, nullptr, 0, 0x2, 0x3A05001F, 0, kNo, kAB},
    {kCardNickname, nullptr, 0, 0x104, 0x3A4F001F, 0, kNo, kAB},
    {kCardBirthday, nullptr, 0, 0x104, 0x3A420040, 0, kNo, kB},
    {kCardBirthday, nullptr, 0, 0x104, kMapiDate, 0x80DE, kNo, kAB},
    {kCardAddress, "WORK", kWork, 0x106, kMapiString, 0x804A, kNo, kAB},
    {kCardAddress, "WORK", kWork, 0x22, kMapiString, 0x8045, kNo, kAB},
    {kCardAddress, "WORK", kWork, 0x2, kMapiString, 0x8046, kNo, kAB},
    {kCardAddress, "WORK", kWork, 0x2, kMapiString, 0x8047, kNo, kAB},
    {kCardAddress, "WORK", kWork, 0x2, kMapiString, 0x8048, kNo, kAB},
    {kCardAddress, "WORK", kWork, 0x2, kMapiString, 0x8049, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x4, kMapiString, 0x801B, kText, kB},
    {kCardAddress, "HOME", kHome, 0x106, 0x3A5E001F, 0, kNo, kAB},
    {kCardAddress, "HOME", kHome, 0x22, 0x3A5D001F, 0, kNo, kAB},
    {kCardAddress, "HOME", kHome, 0x2, 0x3A59001F, 0, kNo, kAB},
    {kCardAddress, "HOME", kHome, 0x2, 0x3A5C001F, 0, kNo, kAB},
    {kCardAddress, "HOME", kHome, 0x2, 0x3A5B001F, 0, kNo, kAB},
    {kCardAddress, "HOME", kHome, 0x2, 0x3A5A001F, 0, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x4, kMapiString, 0x801A, kText, kB},
    {kCardAddress, nullptr, 0, 0x306, 0x3A64001F, 0, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x22, 0x3A63001F, 0, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x2, 0x3A5F001F, 0, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x2, 0x3A62001F, 0, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x2, 0x3A61001F, 0, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x2, 0x3A60001F, 0, kNo, kAB},
    {kCardAddress, nullptr, 0, 0x4, kMapiString, 0x801C, kText, kB},
    {kCardTelephone, "WORK", kWork, 0x104, 0x3A08001F, 0, kNo, kAB},
    {kCardTelephone, "WORK", kWork, 0x304, 0x3A1B001F, 0, kNo, kAB},
    {kCardTelephone, "HOME", kHome, 0x104, 0x3A09001F, 0, kNo, kAB},
    {kCardTelephone, "FAX,WORK", kCardTypeFax | kWork, 0x104, 0x3A24001F, 0, kNo, kAB},
    {kCardTelephone, "FAX,HOME", kCardTypeFax | kHome, 0x104, 0x3A25001F, 0, kNo, kAB},
    {kCardTelephone, "CELL", kCardTypeCell, 0x104, 0x3A1C001F, 0, kNo, kAB},
    {kCardTelephone, "PAGER", kCardTypePager, 0x104, 0x3A21001F, 0, kNo, kAB},
    {kCardTelephone, "CAR", kCardTypeCar, 0x104, 0x3A1E001F, 0, kNo, kAB},
    {kCardTelephone, "ISDN", kCardTypeIsdn, 0x104, 0x3A2D001F, 0, kNo, kAB},
    {kCardTelephone, "PREF", kCardTypePref, 0x104, 0x3A1A001F, 0, kNo, kAB},
    {kCardTelephone, nullptr, 0, 0x304, 0x3A1F001F, 0, kNo, kAB},
    {kCardEmail, "INTERNET,WORK", kMail | kWork, 0x104, kMapiString, 0x8083, kNo, kAB},
    {kCardEmail, nullptr, kMail | kWork, 0x4, kMapiString, 0x8082, kKind, kB},
    {kCardEmail, nullptr, kMail | kWork, 0x4, kMapiString, 0x8080, kNo, kB},
    {kCardEmail, nullptr, kMail | kWork, 0x4, kMapiString, 0x8084, kNo, kB},
    {kCardEmail, nullptr, kMail | kWork, 0x4, kMapiBinary, 0x8085, kEntry, kB},
    {kCardEmail, "INTERNET,HOME", kMail | kHome, 0x304, kMapiString, 0x8093, kNo, kAB},
    {kCardEmail, nullptr, kMail | kHome, 0x4, kMapiString, 0x8092, kKind, kB},
    {kCardEmail, nullptr, kMail | kHome, 0x4, kMapiString, 0x8090, kNo, kB},
    {kCardEmail, nullptr, kMail | kHome, 0x4, kMapiString, 0x8094, kNo, kB},
    {kCardEmail, nullptr, kMail | kHome, 0x4, kMapiBinary, 0x8095, kEntry, kB},
    {kCardEmail, "INTERNET", kMail, 0x304, kMapiString, 0x80A3, kNo, kAB},
    {kCardEmail, nullptr, kMail, 0x4, kMapiString, 0x80A2, kKind, kB},
    {kCardEmail, nullptr, kMail, 0x4, kMapiString, 0x80A0, kNo, kB},
    {kCardEmail, nullptr, kMail, 0x4, kMapiString, 0x80A4, kNo, kB},
    {kCardEmail, nullptr, kMail, 0x4, kMapiBinary, 0x80A5, kEntry, kB},
    {kCardEmail, "IM", kCardTypeIm, 0x104, kMapiString, 0x8062, kNo, kAB},
    {kCardEmail, "TLX", kCardTypeTlx, 0x104, 0x3A2C001F, 0, kNo, kAB},
    {kCardTitle, nullptr, 0, 0x104, 0x3A17001F, 0, kNo, kAB},
    {kCardRole, nullptr, 0, 0x104, 0x3A46001F, 0, kNo, kAB},
    {kCardOrganisation, nullptr, 0, 0x106, 0x3A16001F, 0, kNo, kAB},
    {kCardOrganisation, nullptr, 0, 0x22, 0x3A18001F, 0, kNo, kAB},
    {kCardNote, nullptr, 0, 0x104, 0x1000001F, 0, kNo, kAB},
    {kCardUid, nullptr, 0, 0x104, kMapiString, 0x8051, kNo, kAB},
    {kCardUrl, "WORK", kWork, 0x104, 0x3A51001F, 0, kNo, kAB},
    {kCardUrl, "HOME", kHome, 0x104, 0x3A50001F, 0, kNo, kAB},
    {kCardUrl, nullptr, 0, 0x1304, 0x3A50001F, 0, kNo, kB},
    {kCardUrl, nullptr, 0, 0x1304, 0x3A51001F, 0, kNo, kB},
    {kCardClass, nullptr, 0, 0x104, kMapiSensitivity, 0, kNo, kAB},
    {kCardFreeBusyUrl, nullptr, 0, 0x104, kMapiString, 0x80D8, kNo, kAB},
    {kCardMsTelephone, "ASSISTANT", kCardTypeAssistant, 0x104, 0x3A2E001F, 0, kNo, kAB},
    {kCardMsTelephone, "CALLBACK", kCardTypeCallback, 0x104, 0x3A02001F, 0, kNo, kAB},
    {kCardMsTelephone, "COMPANY", kCardTypeCompany, 0x104, 0x3A57001F, 0, kNo, kAB},
    {kCardMsTelephone, "RADIO", kCardTypeRadio, 0x104, 0x3A1D001F, 0, kNo, kAB},
    {kCardMsTelephone, "TTYTDD", kCardTypeTtyTdd, 0x104, 0x3A4B001F, 0, kNo, kAB},
    {kCardMsAnniversary, nullptr, 0, 0x104, 0x3A410040, 0, kNo, kAB},
    {kCardMsSpouse, "N", kCardTypeName, 0x104, 0x3A48001F, 0, kNo, kAB},
    {kCardMsManager, "N", kCardTypeName, 0x104, 0x3A4E001F, 0, kNo, kAB},
    {kCardMsAssistant, "N", kCardTypeName, 0x104, 0x3A30001F, 0, kNo, kAB},
    {kCardMsInterests, nullptr, 0, 0x104, 0x3A43001F, 0, kNo, kAB},
    // The photo comes from the caller's file, not from the image.
    {kCardPhoto, nullptr, 0, 0x4, kMapiBinary, 0, kNo, kA},
};
// Taken from the initialiser, so a new row is counted without a second edit. The reader keeps its
// member names in an array of 128, which this count must not exceed.
const unsigned kCardRowCount = static_cast<unsigned>(std::size(kCardRows));

// A LID's position here is the last part of its member name, and the same order is written out as
// "proplids". Inserting or moving an entry renames the members of the entries it shifts: 0x8083 is
// at position 13 and so gives L001F_00_0D.
const uint16_t kContactLids[kContactLidCount] = {
    0x801A, 0x801B, 0x801C, 0x8045, 0x8046, 0x8047, 0x8048, 0x8049, 0x804A, 0x8051,
    0x8005, 0x8080, 0x8082, 0x8083, 0x8084, 0x8085, 0x8090, 0x8092, 0x8093, 0x8094,
    0x8095, 0x80A0, 0x80A2, 0x80A3, 0x80A4, 0x80A5, 0x8062, 0x80D8, 0x80DE,
};

// The first match decides, so a LID belongs in the list once. A caller must look at the result
// before using it as an index.
int ContactLidIndex(uint16_t lid) {
  for (unsigned i = 0; i < kContactLidCount; ++i)
    if (kContactLids[i] == lid) return static_cast<int>(i);
  return -1;
}

// The upper bound is inclusive because entry 0 is the empty name: 29 still gives X-MS-INTERESTS,
// 30 gives the empty text.
const char* CardPropertyName(unsigned number) {
  return number <= kCardPropertyCount ? kCardImagePropertyNames[number] : "";
}

// Both arguments must have at least n readable bytes; a terminating zero is neither needed nor
// heeded, so name pieces in the middle of a line can be passed. With n = 0 the answer is true, so
// callers compare the lengths first.
bool CardNameEqual(const char* a, const char* b, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (CardImageUpper(a[i]) != CardImageUpper(b[i])) return false;
  return true;
}

// Bits are added to those already there, so several names build up one set and a repeated name
// changes nothing: WORK and then FAX give 0x10 | 0x2000 = 0x2010. An unknown name leaves the set
// as it was.
bool MsCardFlags::Add(const char* name, unsigned length) {
  for (const CardImageTypeName& entry : kCardImageTypeNames) {
    // The length test comes first for two reasons: it rejects a mere beginning such as WOR, and it
    // keeps CardNameEqual from reading past the end of the shorter name.
    if (strlen(entry.name) == length && CardNameEqual(entry.name, name, length)) {
      bits |= entry.bit;
      return true;
    }
  }
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|MAPI|ignoring|%s|", AnsiStr(name, length).GetStr()));
  return false;
}

AnsiStr CardTaggedKey(uint32_t tag) {
  char buffer[16];
  // The width of eight keeps leading zeros, so the sensitivity tag 0x00360003 becomes M00360003.
  // With the M and the terminating zero that is 10 of the 16 bytes.
  snprintf(buffer, sizeof buffer, "M%08X", static_cast<unsigned>(tag));
  return AnsiStr(buffer);
}

// The type may be a whole tag; only its low 16 bits enter the name. The numbers are positions in
// the image's "propsets" and "proplids", not the LID itself: type 0x102, set 2 and position 25
// give L0102_02_19.
AnsiStr CardNamedKey(uint32_t type, unsigned set, unsigned lid) {
  char buffer[32];
  // Two digits are a minimum width, not a limit. Even with eight digits for both positions the
  // name takes 24 bytes with its terminating zero, which the buffer holds.
  snprintf(buffer, sizeof buffer, "L%04X_%02X_%02X", static_cast<unsigned>(type & 0xFFFF), set, lid);
  return AnsiStr(buffer);
}

}  // namespace CX
