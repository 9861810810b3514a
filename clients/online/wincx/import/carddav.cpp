// The address-book download: see carddav.h.
#include "clients/online/wincx/import/carddav.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <system_error>

#include "clients/base/documents/downloadtexts.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/xmlreader/QivOssXml.h"

namespace CX {

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

// Downloads CardDAV address books into local folders and works out what changed since the last
// known state. SyncDown takes the answer to the root's PROPFIND, lists the contacts of the
// collections found, then fetches the contacts that need it with REPORT requests in batches. The
// answers are parsed by a SAX reader whose callbacks fill one record per response: ResponseHref
// starts it, PropertyData adds to it and ResponseDone judges it. New files go to the ds folder, dc
// holds the known state to compare with, and uc and us are searched for local edits and pending
// uploads. ConcludeRequest belongs after a successful ProcessResponse, since it takes entries of
// dc that the server did not list as gone.
const char kCardDavPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><A:propfind xmlns:A=\"DAV:\"><A:prop><A:displayname/>"
    "<A:resource-id/><A:resourcetype/><A:getetag/></A:prop></A:propfind>";
// SyncDown puts the href elements of a batch between this head and the tail. They use the prefix
// A, which is bound to DAV: here, so the prefix must stay the same in both places.
const char kCardDavReportHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><D:addressbook-multiget xmlns:D=\"urn:ietf:params:xml:ns:carddav\" "
    "xmlns:A=\"DAV:\"><A:prop><A:getetag/><D:address-data/></A:prop>";
const char kCardDavReportTail[] = "</D:addressbook-multiget>";

namespace {

constexpr int32_t kCardDavDefectiveText = 206;
constexpr int32_t kCardDavContactsText = 571;
constexpr int32_t kCardDavContactText = 572;

std::string CardDavS(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr CardDavA(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

void CardDavTrace(const AnsiStr& line) { Trace(kTraceInfo, line); }

std::string CardDavJoin(const std::string& folder, const std::string& name) {
  // An empty folder gives an empty path, not "/name" at the root of the file system. CardDavExists
  // takes the empty path as absent.
  if (folder.empty()) return std::string();
  return folder + "/" + name;
}

std::string CardDavLower(std::string text) {
  // The cast matters for bytes above 127: std::tolower is undefined for negative values, which a
  // signed char would give.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool CardDavExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

bool CardDavEnsureFolder(const std::string& folder, const char* format) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  // create_directories also returns false when the folder already exists, so the second test
  // accepts one that somebody else made in the meantime.
  if (fs::create_directories(folder, ec) || fs::is_directory(folder, ec)) return true;
  CardDavTrace(QivGuiBase::FmtArgs(format, folder.c_str()));
  return false;
}

bool CardDavCopy(const std::string& source, const std::string& target, const char* sourceFormat,
                 const char* targetFormat) {
  std::error_code ec;
  if (fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec)) return true;
  CardDavTrace(QivGuiBase::FmtArgs(sourceFormat, source.c_str(), ec.message().c_str()));
  CardDavTrace(QivGuiBase::FmtArgs(targetFormat, target.c_str()));
  return false;
}

bool CardDavEndsWith(const std::string& text, const char* tail) {
  const size_t n = strlen(tail);
  // The text must be longer than the tail: "a.vcf" matches, ".vcf" alone does not, which is why
  // SetHref asks for that case separately.
  return text.size() > n && text.compare(text.size() - n, n, tail) == 0;
}

// The JSON object of a state file; nil value with the reason traced under the folder's tag.
QivGuiBase::Val CardDavReadObject(const std::string& path, const char* tag) {
  QivGuiBase::Val value;
  FILE* f = fopen(path.c_str(), "rb");
  std::string text;
  if (f != nullptr) {
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
      text.append(buffer, n);
      // A state file is small; a huge one is not ours.
      if (text.size() > (64u << 20)) break;
    }
    fclose(f);
  }
  // The loop above stops once the text passes 64 MiB (64 << 20 = 67108864 bytes). This test then
  // rejects the cut text, so a partial file never reaches the JSON parser.
  if (f == nullptr || text.size() > (64u << 20)) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|         %s|cannot read %s|", tag, path.c_str()));
    return value;
  }
  // CardDavWriteText puts this UTF-8 byte order mark in front of the state files, so it has to
  // come off before parsing.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(CardDavA(text), value, error)) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|         %s|%s|", tag, error.GetStr()));
    return QivGuiBase::Val();
  }
  if (value.GetType() != QivGuiBase::VAL_DIC) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|INTERNAL   |meta is %s, expected %s|",
                                     AnsiStr(QivGuiBase::ValType2Str(value.GetType())).GetStr(), "VAL_DIC"));
    return QivGuiBase::Val();
  }
  return value;
}

std::string CardDavImage(MsCardContent& card) {
  AnsiStr image;
  {
    // The block ends the builder's life before image is read.
    QivGuiBase::AnsiStrBuilder builder(image);
    card.WritePropertyImage(builder);
  }
  return CardDavS(image);
}

const char* const kCardDavPhotoExtensions[] = {".png", ".jpg", ".gif", ".bmp"};

}  // namespace

// ---- names and keys ----

void CardDavResource::SetHref(const std::string& text, const char* tag) {
  // The fields are emptied first so that a rejected text leaves no parts of an earlier one. An
  // empty href then tells the callers that no usable one was seen.
  href.clear();
  collectionId.clear();
  objectId.clear();
  collectionKey.clear();
  objectKey.clear();
  std::vector<std::string> segments;
  size_t start = 0;
  while (start < text.size()) {
    const size_t slash = text.find('/', start);
    if (slash == std::string::npos) {
      segments.push_back(text.substr(start));
      break;
    }
    segments.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  // A leading "/" opens an empty first segment; a final one opens none.
  size_t at = 0;
  while (at < segments.size() && segments[at] != "carddav") ++at;
  // The segment after "carddav" names the collection and the next one the object. For
  // "/dav/carddav/book1/abc.vcf" the segments are "", "dav", "carddav", "book1" and "abc.vcf", so
  // at is 2, the collection "book1" and the object "abc". "/carddav/book1/" has a collection but
  // no object, because the final slash adds no segment.
  std::string collection, object;
  bool found = at < segments.size();
  if (found && at + 1 < segments.size()) collection = segments[at + 1];
  if (found && at + 2 < segments.size()) {
    object = segments[at + 2];
    if (CardDavEndsWith(object, ".vcf") || object == ".vcf") object.resize(object.size() - 4);
  }
  const bool hasCollection = found && at + 1 < segments.size();
  const bool hasObject = found && at + 2 < segments.size();
  // The keys made from these segments become folder and file names, where "." and ".." would mean
  // a directory instead of an item.
  auto dots = [](const std::string& s) { return s == "." || s == ".."; };
  if (!found || (hasCollection && dots(collection)) || (hasObject && dots(object))) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|???????%s|%s|", tag, text.c_str()));
    return;
  }
  href = text;
  if (hasCollection) {
    collectionId = collection;
    collectionKey = CardDavS(KroBase::MakeWsidKey(CardDavA(collection)));
  }
  if (hasObject) {
    objectId = object;
    objectKey = CardDavS(KroBase::MakeWsidKey(CardDavA(object)));
  }
}

bool CardDavResource::IsChildObject(const std::string& key) const {
  // No trace here, because this is an ordinary case: a PROPFIND of depth 1 also returns the
  // collection itself, whose href has no object part.
  if (objectKey.empty()) return false;
  if (href.empty()) {
    CardDavTrace("|SYMA|   INTERNAL|no href seen|");
    return false;
  }
  // This comparison is exact, unlike the lookup of seen keys, which ignores case. A contact of
  // another collection is refused, so its files cannot land in this one's folder.
  if (collectionKey == key) return true;
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|   INTERNAL|%s|seen for|%s|", collectionKey.c_str(), objectKey.c_str()));
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|   INTERNAL|%s|expected|", key.c_str()));
  return false;
}

// ---- file writers ----

bool CardDavAddStringMember(std::string& members, const char* name, const std::string& value) {
  AnsiStr quoted, error;
  // The quoted text goes in behind the colon as it is, so it must bring its own quotation marks.
  // When escaping fails, members stays as it was. Two calls build, for example,
  // "etag":"x","hint":"y", still without the braces.
  if (!QivGuiBase::QuoteEscapeJSON(value.c_str(), quoted, &error, false)) {
    const std::string shown = value.size() >= 32 ? value.substr(0, 32) + "..." : value;
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |escaping|%s| %s", shown.c_str(), error.GetStr()));
    return false;
  }
  if (!members.empty()) members += ',';
  members += '"';
  members += name;
  members += "\":";
  members.append(quoted.GetStr(), quoted.GetLen());
  return true;
}

namespace {

bool CardDavCheckWrite(bool ok, const std::string& file, const std::string& name, const char* tag) {
  if (ok) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|keep     %s|%s|", tag, name.c_str()));
    return true;
  }
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |write to|%s|", file.c_str()));
  std::error_code ec;
  // The partly written file is removed so that it is not read later as a complete one. remove also
  // returns false for a file that was not there; without an error code that is no failure.
  if (!fs::remove(file, ec) && ec) CardDavTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |removing|%s|", file.c_str()));
  return false;
}

bool CardDavWriteBytes(const std::string& file, const std::string& name, const char* head, size_t headLength,
                       const char* data, size_t length, const char* tag) {
  FILE* f = fopen(file.c_str(), "wb");
  if (f == nullptr) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|FAILED    |creating|%s|", file.c_str()));
    return false;
  }
  bool ok = fwrite(head, 1, headLength, f) == headLength;
  ok = ok && (length == 0 || fwrite(data, 1, length, f) == length);
  // fclose stands first in the expression so that the file is closed even after a failed write.
  // Its result counts too, because buffered data may reach the disk only at this point and fail
  // there.
  ok = (fclose(f) == 0) && ok;
  return CardDavCheckWrite(ok, file, name, tag);
}

}  // namespace

bool CardDavWriteText(const std::string& text, const std::string& folder, const std::string& name, const char* tag) {
  // The head is the three-byte UTF-8 byte order mark. With an empty folder the joined path is
  // empty, the open fails and the result is false.
  return CardDavWriteBytes(CardDavJoin(folder, name), name, "\xEF\xBB\xBF", 3, text.data(), text.size(), tag);
}

// The members come without the enclosing braces, whether CardDavAddStringMember or CardDavImage
// made them. An empty text gives the object {}.
bool CardDavWriteContent(const std::string& members, const std::string& folder, const std::string& name) {
  std::string text;
  text.reserve(members.size() + 2);
  text += '{';
  text += members;
  text += '}';
  return CardDavWriteText(text, folder, name, "ds");
}

void CardDavRemovePersistedState(const std::string& folder, const std::string& name) {
  if (folder.empty() || name.empty()) return;
  const std::string path = CardDavJoin(folder, name);
  // A file that is not there counts as dropped already and leaves no trace line.
  if (!CardDavExists(path)) return;
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|drop       |%s|", name.c_str()));
  std::error_code ec;
  if (!fs::remove(path, ec)) CardDavTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |%s|", path.c_str()));
}

bool CardDavFindPhoto(const MsCardContent& card, std::string& extension, AnsiStr& base64) {
  for (const CardValue& line : card.GetLines()) {
    if (line.property != kCardPhoto) continue;
    const char* kind = nullptr;
    // The order decides when a line carries several types: one marked both PNG and JPEG becomes
    // ".png".
    if (line.types & kCardTypePng) {
      kind = ".png";
    } else if (line.types & (kCardTypeJpeg | kCardTypeJpg)) {
      kind = ".jpg";
    } else if (line.types & kCardTypeGif) {
      kind = ".gif";
    } else if (line.types & kCardTypeBmp) {
      kind = ".bmp";
    }
    // A photo of another type is passed over and the search goes on. A photo of a known type whose
    // value cannot be read ends the search instead.
    if (kind == nullptr) continue;
    // Reading works on a copy, because Rewind is called on the value and the card is const here.
    MsCardValue value = line.value;
    value.Rewind();
    if (!value.Get(base64, 0)) return false;
    extension = kind;
    return true;
  }
  return false;
}

// ---- handlers ----

CardDavHandler::CardDavHandler(const std::string& ds, const std::string& dc, const std::string& uc,
                               const std::string& us)
    : ds_(ds), dc_(dc), uc_(uc), us_(us) {}

// Keys are stored in lower case and looked up the same way, so a server's spelling "AB12" matches
// a local file named "ab12". Code that inserts into seen_ directly has to lower the key as well.
void CardDavHandler::See(const std::string& key) { seen_.insert(CardDavLower(key)); }

bool CardDavHandler::HasBeenSeen(const std::string& key) const {
  if (seen_.count(CardDavLower(key)) != 0) return true;
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|    absent |%s|", key.c_str()));
  return false;
}

HRESULT CardDavHandler::ProcessResponse(std::string& err, std::string& annot, const AnsiStr& body) {
  // An empty body is reported without starting the parser. annot is cleared so that no annotation
  // from an earlier call appears beside this text.
  if (body.GetLen() == 0) {
    err = CardDavS(GetText(kCardDavDefectiveText, AnsiStr("A HTTP response is technically defective.")));
    annot.clear();
    return kCardDavBlank;
  }
  QivOssXml::CSaxReader* reader = nullptr;
  HRESULT hr = QivOssXml::CSaxReader::Create(QivOssXml::XmlLibEncodingUtf8, QivOssXml::XmlLibParserDefault, &reader);
  if (SUCCEEDED(hr)) hr = reader->SetContentHandler(this);
  if (FAILED(hr)) {
    if (reader != nullptr) reader->Release();
    err = "Unable to initialize SAX reader";
    annot = CardDavS(KroBase::GetCleanErrorMessage(hr, 0));
    return hr;
  }
  // The callbacks run inside Parse. What ResponseDone did for the responses ahead of a parse
  // error, such as files written for a REPORT, stays done when the call fails.
  hr = reader->Parse(body.GetStr());
  // The handler is detached before the release, so a reader that somebody else still holds keeps
  // no pointer to this object.
  reader->SetContentHandler(nullptr);
  reader->Release();
  if (FAILED(hr)) {
    err = CardDavS(GetText(kCardDavDefectiveText, AnsiStr("A HTTP response is technically defective.")));
    annot = CardDavS(KroBase::GetCleanMessage(GetErrorText(), 0));
  }
  return hr;
}

unsigned CardDavHandler::ConcludeRequest() {
  // ConcludeServer comes first: it drops the unfinished record at the end and traces the server's
  // counts before the local folder is compared.
  ConcludeServer();
  std::error_code ec;
  if (!dc_.empty() && fs::is_directory(dc_, ec)) {
    // The entries are collected before the first one is handled, so the handling cannot disturb
    // the directory walk. Sorting makes its order, and that of the trace, independent of the file
    // system.
    std::vector<fs::directory_entry> entries;
    fs::directory_iterator it(dc_, ec);
    if (ec) {
      CardDavTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |read dir|%s|", dc_.c_str()));
    } else {
      for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
      std::sort(entries.begin(), entries.end(),
                [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
      for (const fs::directory_entry& entry : entries) ConcludeClient(entry);
      CardDavTrace(QivGuiBase::FmtArgs("|SYMA|<<<<<<<<<<<|%8u|%s|", static_cast<unsigned>(entries.size()),
                                       fs::path(dc_).filename().string().c_str()));
    }
  }
  // This counts the server records that were kept. Local finds of ConcludeClient are not in it,
  // which is why SyncDown also asks HasBornLeaf.
  return kept_;
}

// Root.

CardDavRootHandler::CardDavRootHandler(CardDavProgress* progress, const std::string& ds, const std::string& dc,
                                       const std::string& uc, const std::string& us, const AnsiStr& user,
                                       const AnsiStr& secret)
    : CardDavHandler(ds, dc, uc, us), progress_(progress), user_(user), secret_(secret) {}

// The record being filled sits right behind the kept ones. With kept_ at 2 it is collections_[2];
// ResponseDone either keeps it by raising kept_ to 3 or leaves it to be overwritten by the next
// response.
CardDavCollection& CardDavRootHandler::Current() {
  if (collections_.size() <= kept_) collections_.resize(kept_ + 1);
  return collections_[kept_];
}

void CardDavRootHandler::ResponseHref(const AnsiStr& href) {
  CardDavCollection& record = Current();
  // The record of a response that was not kept is reused whole.
  record = CardDavCollection();
  record.SetHref(CardDavS(href), "    ");
}

void CardDavRootHandler::PropertyData(const AnsiStr&, const AnsiStr& localName, const AnsiStr& data) {
  // Empty values are ignored. A WebDAV answer can list properties it does not have as empty
  // elements in a 404 part, and these must not wipe a value already read.
  if (data.GetLen() == 0) return;
  const std::string name = CardDavS(localName);
  if (name == "getetag") {
    Current().etag = CardDavS(data);
  } else if (name == "displayname") {
    Current().hint = CardDavS(data);
  }
}

void CardDavRootHandler::ResponseDone() {
  if (Current().ConcludePropfind(progress_, ds_, dc_, uc_, us_, seen_)) ++kept_;
}

void CardDavRootHandler::ConcludeServer() {
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|>>>>>>>>>>>|%8u|collection count|", kept_));
  // Cuts off the last record if it was not kept, so that SyncDown can walk the whole vector and
  // meet kept collections only.
  if (collections_.size() > kept_) collections_.resize(kept_);
}

void CardDavRootHandler::ConcludeClient(const fs::directory_entry& entry) {
  std::error_code ec;
  const std::string name = entry.path().filename().string();
  if (!entry.is_directory(ec) || name.empty() || name[0] == '.') return;
  // A folder that the server listed needs nothing more. For the others the known this.folder is
  // copied to the download folder as gone.folder, so the mark carries the collection's stored
  // data.
  if (HasBeenSeen(name)) return;
  const std::string folder = CardDavJoin(ds_, name);
  CardDavEnsureFolder(folder, "|SYMA|FAILED     |create|%s|");
  if (CardDavCopy(CardDavJoin(CardDavJoin(dc_, name), "this.folder"), CardDavJoin(folder, "gone.folder"),
                  "|SYMA|FAILED     |source|%s| %s", "|SYMA|(copy)     |target|%s|"))
    CardDavTrace("|SYMA|keep     ds|gone.folder|local deletion pending|");
}

bool CardDavCollection::ConcludePropfind(CardDavProgress* progress, const std::string& ds, const std::string& dc,
                                         const std::string& uc, const std::string& us,
                                         std::unordered_set<std::string>& seen) {
  if (href.empty()) {
    CardDavTrace("|SYMA|INTERNAL   |no href seen|");
    return false;
  }
  // An href without a collection is the root itself. Its properties go straight into ds, and false
  // keeps it out of the count of address books.
  if (collectionKey.empty()) {
    WriteCollection(ds);
    return false;
  }
  // The key is noted before the remaining checks. A collection that the server listed but that
  // cannot be kept, for instance because a write fails, is thus not marked as gone by
  // ConcludeClient.
  seen.insert(CardDavLower(collectionKey));
  if (!objectKey.empty()) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|INTERNAL   |%s|unexpected object key in collection|%s|", objectKey.c_str(),
                                     collectionKey.c_str()));
    return false;
  }
  if (!handler)
    handler = CardDavRef<CardDavCollectionHandler>(new (std::nothrow) CardDavCollectionHandler(
        progress, ds, dc, uc, us, href, collectionId, collectionKey));
  // The handler is allocated without exceptions, so running out of memory gives a null one here
  // and the collection is not kept.
  if (!handler) return false;
  return WriteCollection(CardDavJoin(ds, collectionKey));
}

bool CardDavCollection::WriteCollection(const std::string& folder) const {
  if (folder.empty()) return false;
  if (!CardDavEnsureFolder(folder, "|SYMA|FAILED     |creating|%s|")) return false;
  std::string members;
  // A single value that cannot be escaped leaves the file unwritten, and the collection is then
  // not kept.
  if (!CardDavAddStringMember(members, "etag", etag) || !CardDavAddStringMember(members, "wsid", collectionId) ||
      !CardDavAddStringMember(members, "hint", hint))
    return false;
  return CardDavWriteContent(members, folder, "this.folder");
}

// Collection.

CardDavCollectionHandler::CardDavCollectionHandler(CardDavProgress* progress, const std::string& ds,
                                                   const std::string& dc, const std::string& uc, const std::string& us,
                                                   const std::string& href, const std::string& collectionId,
                                                   const std::string& collectionKey)
    : CardDavHandler(CardDavJoin(ds, collectionKey), CardDavJoin(dc, collectionKey), CardDavJoin(uc, collectionKey),
                     CardDavJoin(us, collectionKey)),
      progress_(progress),
      href_(href),
      collectionId_(collectionId),
      collectionKey_(collectionKey) {}

// After a successful download SyncDown leaves the write operation open. It is closed here, when
// the last reference to the handler goes; with nothing open the call does nothing.
CardDavCollectionHandler::~CardDavCollectionHandler() { LeaveWS(hint_); }

CardDavAddrObject& CardDavCollectionHandler::Current() {
  if (objects_.size() <= kept_) objects_.resize(kept_ + 1);
  return objects_[kept_];
}

void CardDavCollectionHandler::ResponseHref(const AnsiStr& href) {
  CardDavAddrObject& record = Current();
  record = CardDavAddrObject();
  record.SetHref(CardDavS(href), "    ");
}

void CardDavCollectionHandler::PropertyData(const AnsiStr&, const AnsiStr& localName, const AnsiStr& data) {
  if (data.GetLen() != 0 && CardDavS(localName) == "getetag") Current().etag = CardDavS(data);
}

void CardDavCollectionHandler::ResponseDone() {
  // kept_ counts the contacts to fetch, while seen_ holds those of this collection that the server
  // listed, changed or not. ConcludeServer traces both numbers.
  if (Current().ConcludePropfind(dc_, uc_, us_, collectionKey_, seen_)) ++kept_;
}

void CardDavCollectionHandler::ConcludeServer() {
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|>>>>>>>>>>>|%8u|%u|object/changed object count|",
                                   static_cast<unsigned>(seen_.size()), kept_));
  if (objects_.size() > kept_) objects_.resize(kept_);
}

void CardDavCollectionHandler::ConcludeClient(const fs::directory_entry& entry) {
  std::error_code ec;
  const std::string name = entry.path().filename().string();
  // Both endings handled below have five characters, so a shorter name has no base. "ab12.born"
  // splits into the base "ab12" and the tail ".born".
  if (!entry.is_regular_file(ec) || name.size() <= 5) return;
  const std::string base = name.substr(0, name.size() - 5);
  const std::string tail = name.substr(name.size() - 5);
  if (tail == ".born") {
    if (!CardDavEnsureFolder(ds_, "|SYMA|FAILED     |creating|%s|")) return;
    MsCardContent empty;
    empty.ReadVCard(AnsiStr());
    // The .mapi with an empty card is written before the .born file is copied. If it fails, the
    // download folder gets no .born without its content.
    if (!CardDavWriteContent(CardDavImage(empty), ds_, base + ".mapi")) return;
    if (CardDavCopy(CardDavJoin(dc_, name), CardDavJoin(ds_, name), "|SYMA|FAILED     | source |%s| %s",
                    "|SYMA|(copy)     | target |%s|")) {
      // Such a contact is unknown to the server and so not in kept_. The flag still lets its
      // collection take part in the second pass of SyncDown.
      bornLeaf_ = true;
      CardDavTrace(QivGuiBase::FmtArgs("|SYMA|keep     ds|%s|locally new leaf initialized like an empty download|",
                                       name.c_str()));
    }
  } else if (tail == ".meta") {
    if (HasBeenSeen(base)) return;
    // A contact that the server did not list may simply not have reached it yet. A .born file in
    // us shows that its creation is still to be uploaded, so it must not be marked as gone.
    if (CardDavExists(CardDavJoin(us_, base + ".born"))) {
      CardDavTrace(QivGuiBase::FmtArgs("|SYMA|         dc|%s|remote creation pending|", name.c_str()));
      return;
    }
    CardDavEnsureFolder(ds_, "|SYMA|FAILED     |create|%s|");
    // The .gone file is a copy of the known .meta, so the mark keeps what was stored about the
    // contact.
    if (CardDavCopy(CardDavJoin(dc_, name), CardDavJoin(ds_, base + ".gone"), "|SYMA|FAILED     |source|%s| %s",
                    "|SYMA|(copy)     |target|%s|"))
      CardDavTrace(QivGuiBase::FmtArgs("|SYMA|keep     ds|%s.gone|local deletion pending|", base.c_str()));
  }
}

std::string CardDavCollectionHandler::GenerateHrefMarkup(unsigned index, const char* open, const char* close) const {
  // An index beyond the kept contacts gives an empty string, so it adds nothing to the request.
  if (index >= objects_.size() || index >= kept_) return std::string();
  // The href goes into XML, where a raw ampersand or angle bracket would break the request body.
  const std::string escaped = CardDavS(QivGuiBase::EscapeXML(CardDavA(objects_[index].href)));
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|        |%s|", escaped.c_str()));
  return open + escaped + close;
}

void CardDavCollectionHandler::EnterWS(uint32_t code, uint32_t count, const std::string& hint,
                                       const std::string& objsRoot) {
  // The hint is kept for the destructor, which has no other source for it when it closes an open
  // operation.
  hint_ = hint;
  const AnsiStr label = MakeNumberText(count, kCardDavContactsText, kCardDavContactText);
  if (progress_ != nullptr)
    progress_->EnterWS(code, operation_, label, CardDavA(hint), CardDavA(CardDavJoin(objsRoot, collectionKey_)),
                       CardDavA(collectionId_), CardDavA(hint), CardDavA(photoPath_), true);
  // Set even without a progress object, so that opening and closing stay paired in both cases.
  operationOpen_ = true;
}

void CardDavCollectionHandler::LeaveWS(HRESULT result, const std::string& hint) {
  if (progress_ != nullptr) progress_->LeaveWS(result, operation_, CardDavA(hint), CardDavA(photoPath_), false);
  operationOpen_ = false;
}

void CardDavCollectionHandler::LeaveWS(const std::string& hint) {
  // Makes a second closing harmless: the other overload clears the flag, and this one then returns
  // at once.
  if (!operationOpen_) return;
  for (const CardDavAddrObject& object : objects_) {
    std::string file, name;
    uint64_t size = 0;
    // The first photo with content found in dc goes along with the closing call. The size test
    // passes over empty files, which LookupPhoto reports as found.
    if (object.LookupPhoto(dc_, file, name, size) && size > 0) {
      photoPath_ = file;
      break;
    }
  }
  LeaveWS(S_OK, hint);
}

void CardDavCollectionHandler::NotifyCount(uint32_t total, uint32_t position) {
  if (progress_ != nullptr) progress_->NotifyCount(operation_, total, position, false);
}

void CardDavCollectionHandler::KeepError(const std::string& err, const std::string& annot) {
  error_ = err;
  annotation_ = annot;
  // LeaveWS hands operation_ to the progress object, so these texts must be set before it is
  // called for a failure to show them.
  operation_.errorTexts[0] = CardDavA(err);
  operation_.errorTexts[1] = CardDavA(annot);
}

// Contacts of a collection's PROPFIND.

bool CardDavAddrObject::ConcludePropfind(const std::string& dc, const std::string& uc, const std::string& us,
                                         const std::string& key, std::unordered_set<std::string>& seen) {
  if (!IsChildObject(key)) return false;
  // Noted before the tests for changes. An unchanged contact returns false below but was still
  // listed; without its key here, ConcludeClient would mark its .meta as gone.
  seen.insert(CardDavLower(objectKey));
  const bool local = HasLocalModifications(uc, us);
  // Either kind of change has the contact fetched. A local edit is enough by itself, even if the
  // server's etag is still the stored one, and the stored .meta is then not read.
  return local || HasRemoteModifications(dc);
}

bool CardDavAddrObject::HasLocalModifications(const std::string& uc, const std::string& us) const {
  // Two places count as local: an edit in uc, and in us an edit whose upload is still waiting.
  if (CardDavExists(CardDavJoin(uc, objectKey + ".mapi"))) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|         uc|%s|%s|local modifications|", objectKey.c_str(),
                                     collectionKey.c_str()));
    return true;
  }
  if (CardDavExists(CardDavJoin(us, objectKey + ".mapi"))) {
    CardDavTrace(
        QivGuiBase::FmtArgs("|SYMA|         us|%s|%s|delayed upload|", objectKey.c_str(), collectionKey.c_str()));
    return true;
  }
  return false;
}

bool CardDavAddrObject::HasRemoteModifications(const std::string& dc) const {
  if (etag.empty()) {
    CardDavTrace("|SYMA|           |no etag|");
  } else {
    const QivGuiBase::Val meta = CardDavReadObject(CardDavJoin(dc, objectKey + ".meta"), "dc");
    if (meta.GetType() == QivGuiBase::VAL_DIC) {
      const QivGuiBase::Val stored = meta.GetDic().Get(AnsiStr("etag"));
      if (stored.GetType() != QivGuiBase::VAL_STR) {
        CardDavTrace(QivGuiBase::FmtArgs("|SYMA|INTERNAL   |etag is %s, expected %s|",
                                         AnsiStr(QivGuiBase::ValType2Str(stored.GetType())).GetStr(), "VAL_STR"));
      } else if (CardDavS(stored.GetStr()) == etag) {
        // An equal etag is the one way to "unchanged". A missing etag, a .meta that is absent or
        // unreadable, or an etag of the wrong type ends below as changed, so doubt costs a
        // download and not an update.
        return false;
      }
    }
  }
  CardDavTrace(QivGuiBase::FmtArgs("|SYMA|         dc|%s|%s|remote modifications|", objectKey.c_str(),
                                   collectionKey.c_str()));
  return true;
}

bool CardDavAddrObject::LookupPhoto(const std::string& folder, std::string& file, std::string& name, uint64_t& size,
                                    const char* extension) const {
  name = objectKey + extension;
  file = CardDavJoin(folder, name);
  std::error_code ec;
  if (!file.empty() && fs::is_regular_file(file, ec)) {
    size = fs::file_size(file, ec);
    if (ec) size = 0;
    if (size > 0)
      CardDavTrace(QivGuiBase::FmtArgs("|SYMA|%011lld|%s|", static_cast<long long>(size), name.c_str()));
    // An existing file counts as found even when it is empty or its size cannot be read; size is
    // then 0 and callers have to look at it. A missing file clears all three results.
    return true;
  }
  file.clear();
  name.clear();
  size = 0;
  return false;
}

bool CardDavAddrObject::LookupPhoto(const std::string& folder, std::string& file, std::string& name,
                                    uint64_t& size) const {
  // The order of the extension list decides: the first existing file ends the search.
  for (const char* extension : kCardDavPhotoExtensions)
    if (LookupPhoto(folder, file, name, size, extension)) return true;
  return false;
}

// Contacts of a REPORT.

CardDavAddrDataHandler::CardDavAddrDataHandler(const std::string& ds, const std::string& dc, const std::string& uc,
                                               const std::string& us, const std::string& collectionKey)
    : CardDavHandler(CardDavJoin(ds, collectionKey), CardDavJoin(dc, collectionKey), CardDavJoin(uc, collectionKey),
                     CardDavJoin(us, collectionKey)),
      collectionKey_(collectionKey) {}

void CardDavAddrDataHandler::ResponseHref(const AnsiStr& href) {
  // Every response starts from nothing: one without address data takes nothing from the one before.
  data_ = CardDavAddrData();
  data_.SetHref(CardDavS(href), "    ");
}

void CardDavAddrDataHandler::PropertyData(const AnsiStr&, const AnsiStr& localName, const AnsiStr& data) {
  if (data.GetLen() == 0) return;
  const std::string name = CardDavS(localName);
  if (name == "getetag") {
    data_.etag = CardDavS(data);
  } else if (name == "address-data") {
    data_.card.ReadVCard(data);
    // Set apart from the card itself, so that ConcludeReport can tell a response without address
    // data from one with an empty card.
    data_.hasCard = true;
  }
}

void CardDavAddrDataHandler::ResponseDone() {
  // The contact is written as soon as its response ends and the record is then emptied, so one
  // card is held at a time, however large the batch.
  data_.ConcludeReport(ds_, collectionKey_);
  data_ = CardDavAddrData();
}

void CardDavAddrData::ConcludeReport(const std::string& folder, const std::string& key) {
  if (!IsChildObject(key) || folder.empty()) return;
  // A response without a card (a contact gone between the PROPFIND and the REPORT) writes nothing.
  if (!hasCard) {
    CardDavTrace(QivGuiBase::FmtArgs("|SYMA|           |%s|no address data|", objectKey.c_str()));
    return;
  }
  if (!CardDavEnsureFolder(folder, "|SYMA|FAILED     |creating|%s|")) return;
  // Without its .mapi the contact gets neither photo nor .meta, so no etag is stored for content
  // that was not written.
  if (!CardDavWriteContent(CardDavImage(card), folder, objectKey + ".mapi")) return;
  std::string extension;
  AnsiStr base64;
  if (CardDavFindPhoto(card, extension, base64)) {
    // The buffer has at least three bytes for each started group of four characters: 8 characters
    // give (8 + 2) / 4 * 3 + 3 = 9 bytes, of which 6 are needed. length goes in as the capacity
    // and comes back as the number of bytes decoded.
    std::vector<unsigned char> bytes((base64.GetLen() + 2) / 4 * 3 + 3);
    unsigned length = static_cast<unsigned>(bytes.size());
    const std::string name = objectKey + extension;
    if (QivGuiBase::B64Str2Binary(base64, bytes.data(), length)) {
      CardDavWriteBytes(CardDavJoin(folder, name), name, "", 0, reinterpret_cast<const char*>(bytes.data()), length,
                        "ds");
    } else {
      // A photo that cannot be decoded is traced but does not stop the contact: the .meta below is
      // still written.
      CardDavTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |write to|%s|", name.c_str()));
    }
  }
  std::string members;
  // The .meta comes last, after the content it vouches for. Its etag is the value that
  // HasRemoteModifications compares with the server's.
  if (CardDavAddStringMember(members, "etag", etag) &&
      CardDavAddStringMember(members, "hint", CardDavS(card.GetHint())))
    CardDavWriteContent(members, folder, objectKey + ".meta");
}

// ---- the download ----

namespace {

// GetText takes either a number or a name. These two wrappers give each form an address of its own
// to pass to GetErrorText.
AnsiStr CardDavTextByNumber(int32_t row, const AnsiStr& def) { return GetText(row, def); }
AnsiStr CardDavTextByName(const AnsiStr& name, const AnsiStr& def) { return GetText(name, def); }

}  // namespace

// One request of the cycle's login; false with err the call's message.
bool CardDavSend(HttpInvocation& call, std::string& err, const AnsiStr& user, const AnsiStr& secret,
                 const std::string& url, const char* method) {
  // The user and the secret must be set before the call is made. On failure err gets the message,
  // while the code itself stays in call.result for the caller.
  call.Configure(user, secret);
  call.Call(url.c_str(), method, "SYMA");
  if (SUCCEEDED(call.result)) return true;
  AnsiStr message;
  call.GetErrorText(message, &CardDavTextByNumber, &CardDavTextByName);
  err = CardDavS(message);
  return false;
}

// Works in two passes: the first lists the contacts of every collection and notes which ones have
// something to do, the second downloads those. The first failure stops the requests; what remains
// is then only reported as cancelled. body is the answer to the root's PROPFIND, which the caller
// has already fetched.
HRESULT CardDavRootHandler::SyncDown(std::string& err, std::string& annot, const AnsiStr& body,
                                     const std::string& hrefBase, const std::string& objsRoot) {
  HRESULT result = ProcessResponse(err, annot, body);
  if (FAILED(result)) return result;
  const unsigned n = ConcludeRequest();
  if (n == 0) return result;
  unsigned pending = 0;
  // Sized after ConcludeRequest has trimmed collections_, so the indexes of the two vectors agree.
  std::vector<bool> takesPart(collections_.size(), false);
  for (size_t i = 0; i < collections_.size() && !FAILED(result); ++i) {
    CardDavCollection& collection = collections_[i];
    result = collection.handler ? S_OK : E_OUTOFMEMORY;
    if (FAILED(result)) break;
    CardDavCollectionHandler& handler = *collection.handler.get();
    handler.EnterWS(kCardDavOpRead, 0, collection.hint, objsRoot);
    HttpInvocation call;
    // Depth 1 asks for the collection and its direct members. The collection's own entry is sorted
    // out later by IsChildObject.
    call.requestHeaders.Set(AnsiStr("Depth"), QivGuiBase::Val("1"));
    call.requestBody = AnsiStr(kCardDavPropfindBody);
    if (!CardDavSend(call, err, user_, secret_, hrefBase + collection.href, "PROPFIND")) {
      result = call.result;
    } else {
      result = handler.ProcessResponse(err, annot, call.responseText);
    }
    if (FAILED(result)) {
      // The texts must be in place before LeaveWS below reports the failure.
      handler.KeepError(err, annot);
    } else if (handler.ConcludeRequest() > 0 || handler.HasBornLeaf()) {
      // A collection with nothing changed on either side stays out of the second pass. One with a
      // contact born locally takes part even if nothing is to be fetched.
      takesPart[i] = true;
      ++pending;
    }
    handler.LeaveWS(result, collection.hint);
  }
  unsigned done = 0;
  for (size_t i = 0; i < collections_.size() && pending > 0; ++i) {
    if (!takesPart[i]) continue;
    // Counting down ends the loop after the last collection that takes part, without walking the
    // rest.
    --pending;
    CardDavCollection& collection = collections_[i];
    CardDavCollectionHandler& handler = *collection.handler.get();
    if (FAILED(result)) {
      // This collection's listing has already been reported as finished, so the cancellation is
      // sent as well; otherwise it would look completed.
      handler.LeaveWS(kCardDavCancelled, collection.hint);
      continue;
    }
    // k can be 0 when a locally born contact alone brought the collection here. No REPORT is sent
    // then, but the operations are still reported.
    const unsigned k = handler.GetKeptCount();
    handler.EnterWS(kCardDavOpDownload, k, collection.hint, objsRoot);
    for (unsigned first = 0; first < k && !FAILED(result); first += kCardDavBatch) {
      // The last batch may be shorter. If kCardDavBatch were 100 and k 250, the ranges would be 0
      // to 100, 100 to 200 and 200 to 250, with end not included.
      const unsigned end = std::min(k, first + kCardDavBatch);
      HttpInvocation call;
      std::string text;
      text.reserve(k > kCardDavBatch ? 32000 : k * 128);
      text += kCardDavReportHead;
      for (unsigned index = first; index < end; ++index) text += handler.GenerateHrefMarkup(index, "<A:href>", "</A:href>");
      text += kCardDavReportTail;
      call.requestBody = CardDavA(text);
      if (!CardDavSend(call, err, user_, secret_, hrefBase + collection.href, "REPORT")) {
        result = call.result;
        break;
      }
      // Takes the root's folders, because the constructor appends the collection key to each of
      // them. A fresh handler serves each batch.
      CardDavRef<CardDavAddrDataHandler> data(
          new (std::nothrow) CardDavAddrDataHandler(ds_, dc_, uc_, us_, collection.collectionKey));
      if (!data) {
        result = E_OUTOFMEMORY;
        break;
      }
      // Reported before the batch is parsed, with end as the position, so the last batch shows k
      // of k.
      handler.NotifyCount(k, end);
      result = data->ProcessResponse(err, annot, call.responseText);
    }
    if (!FAILED(result)) {
      handler.LeaveWS(result, collection.hint);
      ++done;
      // This write operation is left open on purpose. It ends in the handler's destructor, or in
      // the loop below if a later collection fails.
      handler.EnterWS(kCardDavOpWrite, k, collection.hint, objsRoot);
    } else {
      handler.KeepError(err, annot);
      handler.LeaveWS(result, collection.hint);
    }
  }
  if (FAILED(result)) {
    // No address book may show as downloaded when the download as a whole failed.
    for (size_t i = 0; i < collections_.size() && done > 0; ++i) {
      if (!takesPart[i]) continue;
      // This loop meets the collections in the same order as the download did, so the first done
      // of them are those with an open write operation. The failed one and those after it have
      // already been reported.
      --done;
      collections_[i].handler->LeaveWS(kCardDavCancelled, collections_[i].hint);
    }
  }
  return result;
}

}  // namespace CX
