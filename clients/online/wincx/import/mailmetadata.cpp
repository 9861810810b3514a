// The metadata dictionary of a mail message file: see mailmetadata.h.
#include "clients/online/wincx/import/mailmetadata.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "clients/online/wincx/clipboard/natdataobject.h"
#include "clients/online/wincx/import/mailmetadata_internal.h"
#include "plat/nls.h"
#include "plat/storage.h"
#include "qiv/etc/tp/source/tpmsgfile/attachcollect.h"
#include "qiv/etc/tp/source/tpmsgfile/msgcollect.h"
#include "qiv/etc/tp/source/tpmsgfile/msgparts.h"
#include "qiv/etc/tp/source/tpmsgfile/nameid.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/oss/sec/cms/pkcs7msg.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivGuiBase::WideStr;
using QivTP::ElementDescriptor;
using QivTP::MessagePartIterator;

namespace {

// Windows keeps one subkey here for each charset name, holding either the code page or the name of
// another charset. CharsetToCodePage walks these keys.
constexpr const char* kCharsetKey = "HKEY_CLASSES_ROOT\\MIME\\Database\\Charset";
// A storage inside a compound file can only be opened with exclusive sharing; other sharing modes
// make OpenStorage fail.
constexpr DWORD kSubStorageMode = STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;
// A file's keyword count is its length stream's size over four; the dictionary takes no more values
// than a mail program could ever give a mail.
constexpr uint32_t kMailKeywordLimit = 0x10000;

// This and MailAnsi pass the length along, so a zero byte inside a text does not cut it short.
std::string MailStd(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr MailAnsi(const std::string& text) {
  return AnsiStr(QivGuiBase::AnsiSubStr(text.data(), static_cast<unsigned>(text.size())));
}

// Changes only A to Z and asks no locale, so names from a mail compare alike on every machine.
// Other bytes, also those above 0x7F, pass through.
char MailLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// Works on a copy and keeps the length, so a position found in the lowered text is valid in the
// original. The address functions below rely on that.
std::string MailLower(std::string text) {
  for (char& c : text) c = MailLowerAscii(c);
  return text;
}
bool MailSameNoCase(const AnsiStr& a, const char* b) { return MailLower(MailStd(a)) == MailLower(b); }

// An element's name begins with prefix (ASCII, without regard to case).
bool MailNameBegins(const WCHAR* name, const char* prefix) {
  // An element without a name matches no prefix.
  if (name == nullptr) return false;
  for (size_t i = 0; prefix[i] != 0; ++i) {
    const WCHAR unit = name[i];
    // Units above 0x7F are refused before the cast to char. Otherwise 0x015F would be cut to 0x5F
    // and pass for an underscore. The test for 0 ends a name that is shorter than the prefix.
    if (unit == 0 || unit > 0x7F || MailLowerAscii(static_cast<char>(unit)) != MailLowerAscii(prefix[i])) return false;
  }
  return true;
}

// Writes a property identifier as the stream names of a message file do: four upper-case
// hexadecimal digits, so 0x8005 becomes "8005". The identifier 0 stands for a property the file
// does not have and gives an empty text.
WideStr MailHex4(uint16_t id) {
  if (id == 0) return WideStr();
  char text[8];
  std::snprintf(text, sizeof text, "%04X", id);
  return WideStr(text);
}

AnsiStr MailIsoTime(const FILETIME& time) {
  const LONG bias = 0;
  // A zero FILETIME means that the mail has no such time. It gets this fixed text, the start of
  // the FILETIME scale, without going through the conversion.
  if (time.dwLowDateTime == 0 && time.dwHighDateTime == 0) return AnsiStr("1601-01-01T00:00:00Z");
  return QivGuiBase::DateTime2ISOStr(QivGuiBase::FileTime2DateTime(time), nullptr, &bias);
}

// The dictionary orders the values differently from the message: 0 becomes 2, 1 becomes 0 and 2
// becomes 1. Unknown values are treated like 1.
int32_t MailImportance(int32_t importance) {
  switch (importance) {
    case 0: return 2;
    case 1: return 0;
    case 2: return 1;
    default: return 0;
  }
}

// The address of a recipient's native e-mail address that holds an at sign: cut before the first
// "/cn=" behind the at sign, then only what follows the last "/cn=" that is left.
std::string MailAddressOfNative(const std::string& email) {
  // For example "/o=q/cn=r/cn=a@b/cn=7" is first cut to "/o=q/cn=r/cn=a@b", and the text behind
  // the last "/cn=" is then "a@b". Without an at sign the result is empty, so the caller goes on
  // to its next source.
  const size_t at = email.find('@');
  if (at == std::string::npos) return std::string();
  std::string address = email;
  const std::string lower = MailLower(email);
  const size_t cut = lower.find("/cn=", at + 1);
  if (cut != std::string::npos) address.resize(cut);
  // Searches the text as already cut. In the full text the last "/cn=" could be one behind the
  // address.
  const size_t last = MailLower(address).rfind("/cn=");
  if (last != std::string::npos) address.erase(0, last + 4);
  return address;
}

// Looks for the address in four places and keeps the first that gives one: the SMTP address, the
// native address, a shown name with an at sign, and the search key. The native address and its
// type are also copied unchanged, because FormatAddressEntries falls back on them when the address
// stays empty.
MailAddressEntry MailRecipientEntry(const QivTP::StdRecipientPropertiesCollector& r) {
  MailAddressEntry entry;
  std::string address = MailStd(r.smtpAddress);
  const std::string email = MailStd(r.emailAddress);
  if (address.empty() && !email.empty()) address = MailAddressOfNative(email);
  const std::string shown = MailStd(r.recipientDisplayName);
  if (address.empty() && !shown.empty() && shown.find('@') != std::string::npos) {
    address = shown;
    // A shown name such as 'a@b' loses its single quotes. The size check keeps a lone quote from
    // counting as both the first and the last character.
    if (address.size() >= 2 && address.front() == '\'' && address.back() == '\'')
      address = address.substr(1, address.size() - 2);
  }
  if (address.empty()) {
    const std::string key = MailStd(r.searchKey);
    // The search key holds the type before the address, so "SMTP:A@B" gives "A@B". The search runs
    // on the lowered copy, but the text is cut from the original, which keeps its case; 5 is the
    // length of "smtp:".
    const size_t smtp = MailLower(key).find("smtp:");
    if (smtp != std::string::npos) address = key.substr(smtp + 5);
  }
  entry.address = MailAnsi(address);
  // The name falls back from the transmittable name to the display name and then to the
  // recipient's own display name. It may stay empty, in which case the caller marks the lists as
  // incomplete.
  entry.name = r.transmittableDisplayName.GetLen() > 0 ? r.transmittableDisplayName
               : r.displayName.GetLen() > 0          ? r.displayName
                                                      : r.recipientDisplayName;
  entry.emailAddress = r.emailAddress;
  entry.addressType = r.addressType;
  return entry;
}

// Hands the elements of one storage to a collector: property streams to its fixed-size reading,
// other streams to its stream reading. Storages go to onStorage.
template <class Collector, class OnStorage>
void MailCollectStorage(Collector& collector, IStorage* storage, OnStorage onStorage) {
  MessagePartIterator parts(storage);
  while (parts.ToNext()) {
    const ElementDescriptor& e = parts.GetMessagePart();
    if (e.IsStream()) {
      if (MailNameBegins(e.GetName(), "__properties")) {
        collector.CollectFromPropertiesStream(storage, e);
      } else {
        collector.Collect(storage, e);
      }
    } else if (e.IsStorage()) {
      onStorage(e);
    }
  }
}

// The attachment's properties with the collector; true when it holds an embedded message.
bool CollectAttachment(QivTP::StdAttachmentPropertiesCollector& collector, unsigned codePage, IStorage* attachment) {
  // Must be set before the walk, because the collector reads the attachment's texts during it.
  collector.reader.codePage = codePage;
  bool embedded = false;
  MailCollectStorage(collector, attachment, [&embedded](const ElementDescriptor& e) {
    // An embedded message is stored as a storage and not as a stream, so the collector does not
    // see it and only this callback can notice it.
    if (MailNameBegins(e.GetName(), "__substg1.0_3701000D")) embedded = true;
  });
  return embedded;
}

// Sets both flags from one message. When the file cannot be loaded they keep their values; a later
// file that does load replaces both.
void CheckSecureMime(const QivGuiBase::File& file, bool& isSigned, bool& isEncrypted) {
  QivOssSec::PKCS7Msg message;
  if (!message.Load(file)) return;
  isSigned = message.ContainsSignature();
  isEncrypted = message.ContainsEncryption();
}

// An attachment collector that copies the data into a temporary file, which goes with it.
struct MailContentCollector {
  // Switched on before any collecting, since the collector copies the data while it walks the
  // storage.
  MailContentCollector() { collector.content = true; }
  // The file may already be gone when this runs, because the reader cleans up by name after its
  // check. Hence the test for existence.
  ~MailContentCollector() {
    if (collector.contentFile.IsValid() && collector.contentFile.ExistsAsFile()) collector.contentFile.Remove(true);
  }
  QivTP::StdAttachmentPropertiesCollector collector;
};

// The MIME types of signed or encrypted content. An attachment with one of them is the wrapped
// mail itself, so the reader examines it and does not count it.
bool IsSecureMimeTag(const AnsiStr& tag) {
  return MailSameNoCase(tag, "multipart/signed") || MailSameNoCase(tag, "application/pkcs7-mime") ||
         MailSameNoCase(tag, "application/x-pkcs7-mime");
}

}  // namespace

// ---- the charset database ----

int32_t CharsetToCodePage(const AnsiStr& charset, std::set<std::string>& visited) {
  // Follows aliases from key to key until one has an encoding of its own. A name whose
  // AliasForCharset is "iso-8859-1" leads to that key in the next round. The result is 0 when a
  // name is empty or unknown, or when the aliases run in a circle.
  const QivGuiBase::Registry database{AnsiStr(kCharsetKey)};
  std::string name = MailStd(charset);
  for (;;) {
    // A name is one key below the database, never a path to another.
    if (name.empty() || name.find('\\') != std::string::npos) return 0;
    // Ends circular aliases: with a pointing to b and b to a, the third round finds a already
    // inserted. Names are stored in lower case because registry keys ignore case.
    if (!visited.insert(MailLower(name)).second) return 0;
    const AnsiStr sub = MailAnsi(name);
    if (database.IsValueName(sub, AnsiStr("InternetEncoding")))
      return database.Read(sub, AnsiStr("InternetEncoding"), 0, true);
    if (!database.IsValueName(sub, AnsiStr("AliasForCharset"))) return 0;
    // A failed read gives an empty name, which the check at the top of the loop turns into 0.
    name = MailStd(database.Read(sub, AnsiStr("AliasForCharset"), AnsiStr()));
  }
}

// ---- transport headers ----

KVMap ParseMailHeaders(const AnsiStr& headers) {
  KVMap result;
  std::string current;
  bool open = false;
  // Stores the header collected so far and does nothing when none is open. Names are stored in
  // lower case, so callers must ask for "content-type" or "from". A line without a colon is
  // dropped.
  const auto finish = [&result, &current, &open]() {
    if (!open) return;
    open = false;
    const size_t colon = current.find(':');
    if (colon == std::string::npos) return;
    const AnsiStr name = MailAnsi(MailLower(current.substr(0, colon)));
    AnsiStr value = QivGuiBase::CleanStr(MailAnsi(current.substr(colon + 1)));
    const Val* before = result.GetPtr(name);
    if (before != nullptr) {
      const AnsiStr earlier = before->GetStr();
      // A repeated header keeps all its values, one on each line: two "To" headers with a and b
      // give "a\nb". ParseAddressList later takes that line end as a separator. An empty earlier
      // value is simply replaced.
      if (earlier.GetLen() > 0) value = earlier + AnsiStr("\n") + value;
    }
    result.Set(name, Val(value));
  };
  const std::string text = MailStd(headers);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // Steps over one character only. For CR LF the next round therefore sees an empty line, which
    // is skipped; so a blank line does not end the headers either.
    start = end + 1;
    if (line.empty()) continue;
    const char first = line[0];
    // A line that begins with white space continues the header before it and is joined with a
    // single space. If no header has been opened yet, it is dropped.
    if (first == ' ' || first == '\t' || first == '\v' || first == '\f') {
      if (!open) continue;
      const AnsiStr more = QivGuiBase::CleanStr(MailAnsi(line));
      if (more.GetLen() > 0) {
        current += ' ';
        current.append(more.GetStr(), more.GetLen());
      }
      continue;
    }
    finish();
    current = line;
    open = true;
  }
  // No further line follows to close the last header, so it is stored here.
  finish();
  return result;
}

// Splits an address header at commas and line ends. The text "Doe, J" <a@b>, c gives one entry
// with the name Doe, J and the address a@b, and one with the name c and no address. The comma in
// quotes does not split. An address without angle brackets ends up as a name.
HRESULT ParseAddressList(const AnsiStr& value, MailHeaderList& entries) {
  const std::string text = MailStd(value);
  std::string name, address;
  bool quoted = false;
  bool angle = false;
  // Appends an entry even when both parts are empty, as after a trailing comma. That does no harm
  // later, since CompleteFromHeaders matches only on texts that are not empty.
  const auto finish = [&]() -> HRESULT {
    MailHeaderEntry entry;
    entry.name = QivGuiBase::ExtendedUnQuote(QivGuiBase::CleanStr(MailAnsi(name)));
    entry.address = QivGuiBase::CleanStr(MailAnsi(address));
    name.clear();
    address.clear();
    // Closes what the line left open, so a missing quote or bracket cannot swallow the entries of
    // the next line.
    quoted = angle = false;
    return entries.Append(entry);
  };
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    for (size_t i = start; i < end; ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '"') {
          quoted = false;
        } else {
          name += c;
        }
      } else if (angle) {
        if (c == '>') {
          angle = false;
        } else {
          address += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == '<') {
        angle = true;
      } else if (c == ',') {
        if (FAILED(finish())) return E_OUTOFMEMORY;
      } else {
        name += c;
      }
    }
    // A line end closes an entry just as a comma does, which keeps the joined values of repeated
    // headers apart.
    if (FAILED(finish())) return E_OUTOFMEMORY;
    // A CR LF pair is one line end.
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
  }
  return S_OK;
}

// Matches in three passes, and a header entry is used up by its first match. Recipients that are
// already complete go first and take their own entries away. With two recipients named Ann, one
// known as x, and the headers Ann <x> and Ann <y>, the second Ann can then only get y.
void CompleteFromHeaders(MailAddressList& list, MailHeaderList& headers) {
  for (MailAddressEntry* e = list.First(); e != nullptr; e = e->next) {
    if (e->address.GetLen() == 0 || e->name.GetLen() == 0) continue;
    for (MailHeaderEntry* h = headers.First(); h != nullptr; h = h->next) {
      if (h->name == e->name && h->address == e->address) {
        headers.Remove(h);
        // The removed entry must not be touched again, so the inner loop ends here instead of
        // stepping on from it.
        break;
      }
    }
  }
  // The second pass fills missing addresses by name. The comparison is exact, so names that differ
  // in case do not match.
  for (MailAddressEntry* e = list.First(); e != nullptr; e = e->next) {
    if (e->address.GetLen() != 0) continue;
    for (MailHeaderEntry* h = headers.First(); h != nullptr; h = h->next) {
      if (h->name.GetLen() > 0 && h->name == e->name) {
        e->address = h->address;
        headers.Remove(h);
        break;
      }
    }
  }
  // The third pass fills missing names by address, from the entries that the first two have left.
  for (MailAddressEntry* e = list.First(); e != nullptr; e = e->next) {
    if (e->name.GetLen() != 0) continue;
    for (MailHeaderEntry* h = headers.First(); h != nullptr; h = h->next) {
      if (h->address.GetLen() > 0 && h->address == e->address) {
        e->name = h->name;
        headers.Remove(h);
        break;
      }
    }
  }
  // The caller's list is empty afterwards: what matched nobody is not added as a recipient.
  headers.Clear();
}

// ---- display texts ----

Array<Val> FormatAddressEntries(const MailAddressList& list) {
  // An entry becomes "name <address>", or one part alone. Entries with nothing to show are left
  // out, so the array can be shorter than the list.
  Array<Val> texts;
  for (const MailAddressEntry* e = list.First(); e != nullptr; e = e->next) {
    const bool smtp = e->address.GetLen() > 0;
    const AnsiStr& used = smtp ? e->address : e->emailAddress;
    // A native address stands in for a missing one only when its type is SMTP. For another type
    // the name is shown alone, as such an address would mean nothing to a reader.
    const bool smtpType = smtp || MailSameNoCase(e->addressType, "SMTP");
    std::string text = MailStd(e->name);
    if (used.GetLen() > 0 && smtpType) {
      if (!text.empty()) text += ' ';
      text += '<';
      text.append(used.GetStr(), used.GetLen());
      text += '>';
    }
    if (!text.empty()) texts.Append(Val(MailAnsi(text)));
  }
  return texts;
}

AnsiStr JoinAddressTexts(const Array<Val>& texts) {
  Array<Val> shared = texts;  // the same body; Get has no const form
  std::string joined;
  for (unsigned i = 0; i < shared.GetCount(); ++i) {
    // The separator goes between the texts only, so one entry has none and an empty array gives an
    // empty text.
    if (i > 0) joined += "; ";
    joined += MailStd(shared.Get(static_cast<int>(i)).GetStr());
  }
  return MailAnsi(joined);
}

AnsiStr DecodeSenderText(const AnsiStr& text) {
  const std::string input = MailStd(text);
  // Only a text with an equals sign is taken as encoded; all others come back unchanged.
  if (input.find('=') == std::string::npos) return text;
  std::string decoded;
  QivGuiBase::TokenIterator tokens(text, AnsiStr("="), false);
  while (tokens.ToNext()) {
    std::string token = MailStd(QivGuiBase::ClipStr(QivGuiBase::CleanStr(tokens.GetToken())));
    for (char& c : token) {
      // Here a plus sign does the work of the percent sign: "a+40b" becomes "a%40b", which URL
      // decoding turns into "a@b".
      if (c == '+') c = '%';
    }
    // Replaces the result in each round, so what follows the last equals sign wins.
    decoded = MailStd(QivGuiBase::UnEscapeURL(MailAnsi(token)));
  }
  const size_t open = input.rfind('<');
  if (open != std::string::npos && open > 0) {
    // Takes the name without the character just before the bracket, which is the space that
    // FormatAddressEntries puts there. With the bracket at position 0 there is no name, and this
    // branch is skipped.
    const std::string name = MailStd(QivGuiBase::CleanStr(MailAnsi(input.substr(0, open - 1))));
    if (decoded.empty()) return MailAnsi(name);
    std::string result = name;
    result += " <";
    result += decoded;
    // The closing bracket may have come along with the last token, so it is added only when it is
    // missing.
    if (result.back() != '>') result += '>';
    return MailAnsi(result);
  }
  if (!decoded.empty() && decoded.back() == '>') decoded.pop_back();
  return MailAnsi(decoded);
}

// ---- the reader ----

HRESULT ReadMailMetadata(const AnsiStr& path, const AnsiStr& ownerKey, KVMap& metadata) {
  // Walks the file twice, because the texts can be read properly only once the code page and the
  // identifiers of the named properties are known. If the file cannot be opened, metadata stays as
  // it was; a failure later on still fills it with what was collected and returns the error.
  const WideStr widePath(path);
  IStorage* root = nullptr;
  HRESULT result = StgOpenStorage(widePath.GetStr(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED,
                                  nullptr, 0, &root);
  if (FAILED(result) || root == nullptr) return result;

  // First pass: the encoding and the identifiers of the two named properties.
  QivTP::MessageEncodingPropertiesCollector encoding;
  QivTP::MessageNameIdPropertyTagCollector names;
  WideStr keywordsId, accountId;
  MessagePartIterator parts(root);
  while (parts.ToNext()) {
    const ElementDescriptor& e = parts.GetMessagePart();
    if (e.IsStream()) {
      if (MailNameBegins(e.GetName(), "__properties")) {
        encoding.CollectFromPropertiesStream(root, e);
      } else {
        encoding.Collect(root, e);
      }
    } else if (e.IsStorage() && MailNameBegins(e.GetName(), "__nameid")) {
      names.Initialize(root, e);
      // Named properties get their identifiers separately in each file, so they must be looked up
      // here. One is found by its name, the other by the number 0x8580 with an empty name.
      keywordsId = MailHex4(names.GetPropertyTag(AnsiStr("00020329-0000-0000-C000-000000000046"), WideStr(u"Keywords"), 0));
      accountId = MailHex4(names.GetPropertyTag(AnsiStr("00062008-0000-0000-C000-000000000046"), WideStr(), 0x8580));
    }
  }

  // The code page: the message's, the locale's ANSI page, else the last charset of the content type.
  int32_t codePage = encoding.codePage;
  if (codePage < 0) {
    WCHAR number[2] = {};
    // With LOCALE_RETURN_NUMBER Windows writes a DWORD into the text buffer, and sizes are counted
    // in WCHARs. So the buffer has two units and success is a return value of 2; memcpy then reads
    // the number without an aliasing problem.
    if (GetLocaleInfoW(static_cast<LCID>(encoding.localeId), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       number, 2) == 2) {
      DWORD value = 0;
      std::memcpy(&value, number, sizeof value);
      if (static_cast<int32_t>(value) >= 0) codePage = static_cast<int32_t>(value);
    }
  }
  if (codePage < 0) {
    const KVMap headers = ParseMailHeaders(encoding.internetHeaders);
    QivGuiBase::SliceIterator partsOfType(headers.Get(AnsiStr("content-type")).GetStr(), AnsiStr(";"));
    // Runs through all parts without stopping, which is why the last charset wins. Each one gets a
    // fresh visited set, so names tried for an earlier part do not block it.
    while (partsOfType.ToNext()) {
      const std::string part = MailStd(QivGuiBase::CleanStr(partsOfType.GetSlice()));
      if (part.compare(0, 8, "charset=") != 0) continue;
      std::set<std::string> visited;
      codePage = CharsetToCodePage(QivGuiBase::ExtendedUnQuote(MailAnsi(part.substr(8))), visited);
    }
  }
  // Negative means that no source gave a code page; the collectors then get 0.
  const unsigned decided = codePage < 0 ? 0u : static_cast<unsigned>(codePage);

  // Second pass: the message, its times, its recipients and attachments.
  QivTP::StdMessagePropertiesCollector message;
  QivTP::TimePropertiesCollector times;
  message.reader.codePage = decided;
  MailAddressList fromList, toList, ccList, bccList, receiverList;
  // Indexed by the recipient type, 0 to 3. The header names used for the completion below follow
  // the same order and must change together with this.
  MailAddressList* const byType[] = {&fromList, &toList, &ccList, &bccList};
  bool incomplete = false;
  bool isSigned = false;
  bool isEncrypted = false;
  bool secure = false;
  int32_t attachmentCount = 0;
  HRESULT walk = S_OK;
  // Starts the same iterator over from the first element for the second pass.
  parts.Reset();
  while (SUCCEEDED(walk) && parts.ToNext()) {
    const ElementDescriptor& e = parts.GetMessagePart();
    if (e.IsStream()) {
      if (MailNameBegins(e.GetName(), "__properties")) {
        // Both collectors read the same stream, each for its own properties.
        message.CollectFromPropertiesStream(root, e);
        times.CollectFromPropertiesStream(root, e);
      } else {
        message.Collect(root, e, keywordsId, accountId);
      }
      continue;
    }
    if (!e.IsStorage()) continue;
    const bool recipient = MailNameBegins(e.GetName(), "__recip");
    const bool attachment = !recipient && MailNameBegins(e.GetName(), "__attach");
    // Other storages, such as the one with the named properties, were dealt with in the first pass
    // or are not needed.
    if (!recipient && !attachment) continue;
    IStorage* sub = nullptr;
    walk = root->OpenStorage(e.GetName(), nullptr, kSubStorageMode, nullptr, 0, &sub);
    if (FAILED(walk) || sub == nullptr) break;
    if (recipient) {
      auto* collector = new (std::nothrow) QivTP::StdRecipientPropertiesCollector;
      if (collector != nullptr) {
        collector->reader.codePage = decided;
        MailCollectStorage(*collector, sub, [](const ElementDescriptor&) {});
        // The cast makes a negative type a very large number, so the single comparison below
        // refuses it too and the array index stays within range.
        const uint32_t type = static_cast<uint32_t>(collector->recipientType);
        if (type <= 3) {
          const MailAddressEntry entry = MailRecipientEntry(*collector);
          // Remembers that at least one recipient lacks a part. Without that the transport headers
          // are not parsed at all.
          if (entry.address.GetLen() == 0 || entry.name.GetLen() == 0) incomplete = true;
          walk = byType[type]->Append(entry);
        }
        delete collector;
      }
    } else {
      QivTP::StdAttachmentPropertiesCollector collector;
      // This walk does not ask for the content. Only signed or encrypted attachments are read a
      // second time with it, so ordinary ones cost no temporary file.
      const bool embedded = CollectAttachment(collector, decided, sub);
      if (!IsSecureMimeTag(collector.mimeTag)) {
        const int32_t flags = collector.attachFlags;
        if (collector.dataSeen) {
          // Leaves out attachments that have 0x4 without both of the low bits: flags 0 and 7
          // count, 4 and 5 do not.
          if ((flags & 0x4) == 0 || (flags & 0x3) == 0x3) ++attachmentCount;
        } else if (embedded && collector.attachMethod == 5) {
          ++attachmentCount;
        }
      } else {
        // Once set, the count is left out of the dictionary, whatever the other attachments are.
        secure = true;
        MailContentCollector content;
        CollectAttachment(content.collector, decided, sub);
        const QivGuiBase::File& file = content.collector.contentFile;
        if (file.IsValid()) {
          // The check needs the file, so it comes before the cleanup below.
          CheckSecureMime(file, isSigned, isEncrypted);
          RemoveOwnedFileAndKey(ownerKey, file.GetName(), false);
        }
      }
    }
    sub->Release();
  }
  parts.Free();
  times.Consolitate();
  // A failed walk does not return here. The lists gathered so far still go into the dictionary,
  // and the caller gets the error with them.
  result = walk;

  // Completion from the transport headers.
  if (incomplete && SUCCEEDED(result)) {
    const KVMap headers = ParseMailHeaders(message.transportHeaders);
    const char* const headerNames[] = {"from", "to", "cc", "bcc"};
    for (size_t i = 0; i < 4; ++i) {
      MailHeaderList entries;
      const HRESULT parsed = ParseAddressList(headers.Get(AnsiStr(headerNames[i])).GetStr(), entries);
      if (FAILED(parsed)) {
        result = parsed;
        break;
      }
      CompleteFromHeaders(*byType[i], entries);
    }
  }

  // The sender and the receiver.
  {
    MailAddressEntry sender;
    // Prefers the address of the person represented, then the sender's own SMTP address, then the
    // native one if its type is SMTP. If none fits, the address stays empty and the name has to
    // do.
    sender.address = message.sentRepresentingSmtpAddress.GetLen() > 0 ? message.sentRepresentingSmtpAddress
                     : message.senderSmtpAddress.GetLen() > 0         ? message.senderSmtpAddress
                     : MailSameNoCase(message.senderAddressType, "SMTP") ? message.senderEmailAddress
                                                                           : AnsiStr();
    sender.name = message.senderName;
    sender.emailAddress = message.senderEmailAddress;
    sender.addressType = message.senderAddressType;
    // A sender of whom nothing is known is not added. The entry goes behind any recipients of type
    // 0, which are shown in the same "sender" text.
    if (sender.addressType.GetLen() > 0 || sender.address.GetLen() > 0 || sender.name.GetLen() > 0 ||
        sender.emailAddress.GetLen() > 0) {
      if (FAILED(fromList.Append(sender))) result = E_OUTOFMEMORY;
    }
    MailAddressEntry receiver;
    // The second source is the named property looked up in the first pass; it is used only when it
    // holds an at sign.
    receiver.address = message.receivedBySmtpAddress.GetLen() > 0 ? message.receivedBySmtpAddress
                       : MailStd(message.secondNamedValue).find('@') != std::string::npos ? message.secondNamedValue
                                                                                          : AnsiStr();
    receiver.name = message.receivedByName;
    receiver.emailAddress = message.receivedByEmailAddress;
    receiver.addressType = message.receivedByAddressType;
    if (receiver.addressType.GetLen() > 0 || receiver.address.GetLen() > 0 || receiver.name.GetLen() > 0 ||
        receiver.emailAddress.GetLen() > 0) {
      if (FAILED(receiverList.Append(receiver))) result = E_OUTOFMEMORY;
    }
  }

  Array<Val> keywords;
  const uint32_t keywordCount = message.keywordCount < kMailKeywordLimit ? message.keywordCount : kMailKeywordLimit;
  for (uint32_t i = 0; i < keywordCount; ++i) {
    // The keywords are found by index. A missing one is entered as an empty text, so those after
    // it keep their positions: a, nothing, c gives three values.
    const auto* node = message.keywords.Find(i);
    keywords.Append(Val(node != nullptr ? node->value : AnsiStr("")));
  }

  KVMap dictionary;
  dictionary.Set(AnsiStr("msgclass"), Val(message.messageClass));
  dictionary.Set(AnsiStr("sent"), Val(MailIsoTime(times.sentTime)));
  dictionary.Set(AnsiStr("received"), Val(MailIsoTime(times.deliveryTime)));
  dictionary.Set(AnsiStr("modified"), Val(MailIsoTime(times.lastModificationTime)));
  dictionary.Set(AnsiStr("messageflags"), Val(static_cast<int>(message.messageFlags)));
  // The sender is one joined text and is decoded, whereas "to", "cc" and "bcc" stay arrays with
  // one text for each recipient.
  dictionary.Set(AnsiStr("sender"), Val(DecodeSenderText(JoinAddressTexts(FormatAddressEntries(fromList)))));
  dictionary.Set(AnsiStr("receiver"), Val(JoinAddressTexts(FormatAddressEntries(receiverList))));
  dictionary.Set(AnsiStr("to"), Val(FormatAddressEntries(toList)));
  dictionary.Set(AnsiStr("cc"), Val(FormatAddressEntries(ccList)));
  dictionary.Set(AnsiStr("bcc"), Val(FormatAddressEntries(bccList)));
  dictionary.Set(AnsiStr("subject"), Val(message.subject));
  dictionary.Set(AnsiStr("messageid"), Val(message.internetMessageId));
  dictionary.Set(AnsiStr("inreplytomessageid"), Val(message.inReplyToId));
  dictionary.Set(AnsiStr("referencesmessageids"), Val(message.internetReferences));
  dictionary.Set(AnsiStr("importance"), Val(static_cast<int>(MailImportance(message.importance))));
  dictionary.Set(AnsiStr("signed"), Val(isSigned));
  dictionary.Set(AnsiStr("encrypted"), Val(isEncrypted));
  dictionary.Set(AnsiStr("keywords"), Val(keywords));
  // Replaces whatever the caller's map held, in one step after all values have been set.
  metadata = dictionary;
  // The key is missing for signed or encrypted mails, whose real attachments lie inside the
  // wrapped content. Readers must therefore not take a missing count for 0.
  if (!secure) metadata.Set(AnsiStr("attachmentcount"), Val(static_cast<int>(attachmentCount)));
  root->Release();
  return result;
}

}  // namespace CX
