// The address-book upload: the add-in's queue sent as PUT and DELETE requests. See carddav.h.
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/online/wincx/import/carddav.h"
#include "clients/online/wincx/import/vcardwrite.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "qiv/gui/base/values/json.h"

namespace CX {

using QivGuiBase::AnsiStr;
namespace fs = std::filesystem;

namespace {

std::string CardUpS(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
// The length narrows to unsigned; texts from CardUpRead fit, as it refuses more than 64 MB.
AnsiStr CardUpA(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }
void CardUpTrace(const AnsiStr& line) { Trace(kTraceInfo, line); }

// An unset folder gives an empty path instead of "/name" in the file system's root. CardUpExists
// and CardUpRead both take the empty path as a missing file.
std::string CardUpJoin(const std::string& folder, const std::string& name) {
  return folder.empty() ? std::string() : folder + "/" + name;
}

// A path that cannot be examined counts as absent, and nothing is thrown.
bool CardUpExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

// The tail must be five characters long, as ".born", ".mapi" and ".gone" are. The size test asks
// for at least one character before it, so a file named just ".gone" is no entry.
bool CardUpEnds(const std::string& name, const char* tail) {
  return name.size() > 5 && name.compare(name.size() - 5, 5, tail) == 0;
}

// The text of a file, its byte-order mark dropped; false when it cannot be read.
bool CardUpRead(const std::string& path, std::string& text, std::string& error) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot open " + path;
    return false;
  }
  char buffer[8192];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    // Text is appended, so the caller has to pass an empty string.
    text.append(buffer, n);
    // Stops reading soon after the limit is passed. The same test follows the fclose, so the file
    // is closed on this way too; a file of exactly 64 MB is accepted.
    if (text.size() > (64u << 20)) break;
  }
  fclose(f);
  if (text.size() > (64u << 20)) {
    error = "too large: " + path;
    return false;
  }
  // The state files are written with this mark, and the JSON text starts after it.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  return true;
}

// The failed request's message as the contact's error file in "us".
void CardUpWriteError(const std::string& err, const std::string& us, const std::string& objectKey) {
  std::string members;
  // The file is named by the contact's key, beside the queue entry it explains; if the message
  // cannot be made a JSON member, no file is written.
  if (CardDavAddStringMember(members, "message", err)) CardDavWriteText("{" + members + "}", us, objectKey + ".http", "us");
}

}  // namespace

// Returns the contact's name from a queue entry, or an empty string after tracing the reason.
// {"hint":"c"} gives "c", while an unreadable file, text that is not JSON, a wrong type and an
// empty hint all give "", which callers must treat as having no name.
std::string CardDavReadHint(const std::string& folder, const std::string& name) {
  std::string text, error;
  if (!CardUpRead(CardUpJoin(folder, name), text, error)) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|         us|%s|", error.c_str()));
    return std::string();
  }
  QivGuiBase::Val value;
  AnsiStr parseError;
  if (!QivGuiBase::JSON2Val(CardUpA(text), value, parseError)) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|         us|%s|", parseError.GetStr()));
    return std::string();
  }
  // JSON may be valid without being an object, such as a bare number, so the type is checked
  // before GetDic().
  if (value.GetType() != QivGuiBase::VAL_DIC) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|INTERNAL   |meta is %s, expected %s|",
                                    AnsiStr(QivGuiBase::ValType2Str(value.GetType())).GetStr(), "VAL_DIC"));
    return std::string();
  }
  const QivGuiBase::Val hint = value.GetDic().Get(AnsiStr("hint"));
  if (hint.GetType() != QivGuiBase::VAL_STR) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|INTERNAL   |hint is %s, expected %s|",
                                    AnsiStr(QivGuiBase::ValType2Str(hint.GetType())).GetStr(), "VAL_STR"));
    return std::string();
  }
  std::string result = CardUpS(hint.GetStr());
  if (result.empty()) CardUpTrace("|SYMA|INTERNAL   |hint is empty|");
  return result;
}

// Turns the stored property image into the text of a vCard. An empty result means failure, with
// the reason in err; on success err is left as it was. MakeVCard also hands back the properties in
// dictionary, which the FN step below reads.
std::string CardDavBuildCard(std::string& err, const std::string& folder, const std::string& name,
                             const std::string& photo) {
  std::string text, error;
  if (!CardUpRead(CardUpJoin(folder, name), text, error)) {
    err = error;
    return std::string();
  }
  KroBase::ValSource image{CardUpA(text)};
  if (image.error.GetLen() != 0) {
    err = CardUpS(image.error);
    return std::string();
  }
  AnsiStr reason;
  QivGuiBase::KVMap dictionary;
  const AnsiStr card = MakeVCard(image, CardUpA(photo), reason, dictionary);
  if (card.GetLen() == 0) {
    err = CardUpS(reason);
    return std::string();
  }
  text = CardUpS(card);
  // A vCard 3.0 object must carry FN, and servers refuse one without it: the contact's display name.
  if (text.find("\r\nFN:") == std::string::npos && text.find("\r\nFN;") == std::string::npos) {
    // The searches above start with a line end, so "FN" inside a value does not count, and "FN;"
    // covers a line with parameters.
    std::string line = "FN:";
    // A property that is missing or not a string reads as empty, so the fallbacks below need no
    // checks of their own.
    auto member = [&dictionary](const char* key) {
      const QivGuiBase::Val* value = dictionary.GetPtr(AnsiStr(key));
      return value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? CardUpS(value->GetStr()) : std::string();
    };
    // The display name, else the given name and the surname.
    std::string shown = member("M3001001F");
    // "Carl" and "Cee" give "Carl Cee"; a surname alone gives "Cee" without a leading space. With
    // no name at all the FN line is still added, with an empty value.
    if (shown.empty()) {
      shown = member("M3A06001F");
      const std::string surname = member("M3A11001F");
      if (!shown.empty() && !surname.empty()) shown += ' ';
      shown += surname;
    }
    CardValueBuilder escaped;
    // A name may hold characters that have a meaning in a vCard, such as a comma or a semicolon,
    // so it goes through the value builder instead of straight into the line.
    escaped.AppendText(shown.c_str(), static_cast<unsigned>(shown.size()));
    line += CardUpS(escaped.GetText());
    line += "\r\n";
    size_t at = text.find("\r\nVERSION:");
    // Finds the end of the VERSION line, or of the first line if there is none. After
    // "BEGIN:VCARD" the first match is at 11, and searching from 13 skips that line end and finds
    // the one at 24, so FN goes in at 26.
    at = at == std::string::npos ? text.find("\r\n") : text.find("\r\n", at + 2);
    if (at != std::string::npos) text.insert(at + 2, line);
  }
  return text;
}

// Returns the ".meta" of "dc" with the tag of the last upload put in, and writes nothing itself.
// Each failure gives an empty map, which Upload tells by IsValid() and then leaves the file alone.
// Upload must have taken the tag from the response first.
QivGuiBase::KVMap CardDavAddrObject::UploadedLocalModifications(const std::string& dc) const {
  // Without a tag in the response there is nothing to record, and the ".meta" keeps its old one.
  if (etag.empty()) {
    CardUpTrace("|SYMA|        PUT|no etag|");
    return QivGuiBase::KVMap();
  }
  std::string text, error;
  if (!CardUpRead(CardUpJoin(dc, objectKey + ".meta"), text, error)) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|         dc|%s|", error.c_str()));
    return QivGuiBase::KVMap();
  }
  QivGuiBase::Val value;
  AnsiStr parseError;
  if (!QivGuiBase::JSON2Val(CardUpA(text), value, parseError)) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|         dc|%s|", parseError.GetStr()));
    return QivGuiBase::KVMap();
  }
  if (value.GetType() != QivGuiBase::VAL_DIC) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|INTERNAL   |meta is %s, expected %s|",
                                    AnsiStr(QivGuiBase::ValType2Str(value.GetType())).GetStr(), "VAL_DIC"));
    return QivGuiBase::KVMap();
  }
  // Works on the stored members, so the hint and whatever else the file holds survive the new tag.
  QivGuiBase::KVMap meta = value.GetDic();
  meta.Set(AnsiStr("etag"), QivGuiBase::Val(CardUpA(etag)));
  return meta;
}

// Sends one queued contact as a PUT. The result says whether the contact had a queued change, not
// whether it was sent: a refused request also returns true, and the failure is found in err and in
// the ".http" file.
bool CardDavAddrObject::Upload(std::string& err, const AnsiStr& user, const AnsiStr& secret,
                               const std::string& hrefBase, const std::string& dc, const std::string& uc,
                               const std::string& us, const std::string& key) {
  // The ".mapi" in "us" is used as a marker here; the content of the card is read from "dc"
  // further down.
  if (!IsChildObject(key) || !CardUpExists(CardUpJoin(us, objectKey + ".mapi"))) return false;
  // A queued deletion wins over a change: sending the card first would be wasted, as the deletion
  // pass removes it.
  if (CardUpExists(CardUpJoin(us, objectKey + ".gone"))) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |%s|%s|remote deletion pending|", objectKey.c_str(), key.c_str()));
    return true;
  }
  CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |%s|%s|upload|", objectKey.c_str(), key.c_str()));
  std::string photo, photoName, clearPhoto;
  uint64_t size = 0;
  // A new photo in "us" goes before the one in "dc". Just its name is remembered for clearing,
  // since a photo in "dc" belongs to the applied state and has to stay. An empty photo file in
  // "dc" counts as none.
  if (LookupPhoto(us, photo, photoName, size, ".jpg")) {
    clearPhoto = photoName;
  } else if (!LookupPhoto(dc, photo, photoName, size) || size == 0) {
    photo.clear();
  }
  std::string reason;
  const std::string vcard = CardDavBuildCard(reason, dc, objectKey + ".mapi", photo);
  if (vcard.empty()) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |%s|no card|%s|", objectKey.c_str(), reason.c_str()));
    return true;
  }
  HttpInvocation call;
  call.requestHeaders.Set(AnsiStr("Content-Type"), QivGuiBase::Val("text/vcard"));
  // A known tag lets the PUT replace that very version, so a contact changed on the server
  // meanwhile is refused rather than overwritten. Without a tag the contact is new, and "*" makes
  // the server refuse if the resource already exists.
  if (!etag.empty()) {
    call.requestHeaders.Set(AnsiStr("If-Match"), QivGuiBase::Val(CardUpA(etag)));
  } else {
    call.requestHeaders.Set(AnsiStr("If-None-Match"), QivGuiBase::Val("*"));
  }
  call.requestBody = CardUpA(vcard);
  if (!CardDavSend(call, err, user, secret, hrefBase + href, "PUT")) {
    // The queue files are left in place, so the change is still there for the next sync.
    CardUpWriteError(err, us, objectKey);
    return true;
  }
  // The old tag goes first; otherwise a response without one would have the outdated tag recorded
  // as new. The header is looked up under three spellings, and the first that holds a string is
  // taken.
  etag.clear();
  for (const char* name : {"ETag", "Etag", "etag"}) {
    const QivGuiBase::Val* header = call.responseHeaders.GetPtr(AnsiStr(name));
    if (header != nullptr && header->GetType() == QivGuiBase::VAL_STR) {
      etag = CardUpS(header->GetStr());
      break;
    }
  }
  if (!dc.empty()) {
    // The new tag is stored before the queue entry is removed. With it the next download sees the
    // contact as unchanged and does not fetch it again.
    const QivGuiBase::KVMap meta = UploadedLocalModifications(dc);
    if (meta.IsValid())
      CardDavWriteText(CardUpS(QivGuiBase::Val2JSONStr(QivGuiBase::Val(meta), true)), dc, objectKey + ".meta", "dc");
  }
  // "dc" is left out, as the contact lives on there. Removing the ".born" matters for later:
  // Delete takes it as the sign that the server does not have the contact.
  for (const std::string& folder : {uc, us})
    for (const std::string& name : {objectKey + ".meta", objectKey + ".born", objectKey + ".mapi", clearPhoto})
      CardDavRemovePersistedState(folder, name);
  return true;
}

// Removes one contact from the server and from all state folders. If the request fails, the files
// stay and the deletion remains queued.
void CardDavAddrObject::Delete(std::string& err, const AnsiStr& user, const AnsiStr& secret,
                               const std::string& hrefBase, const std::string& dc, const std::string& uc,
                               const std::string& us, const std::string& key) {
  if (!IsChildObject(key)) return;
  CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |%s|%s|delete|", objectKey.c_str(), key.c_str()));
  std::string photo, photoName;
  uint64_t size = 0;
  // Looked up for the name alone, which the clean-up at the end needs.
  LookupPhoto(dc, photo, photoName, size);
  // The contact has not reached the server, so there is nothing to delete there and the local
  // files are simply dropped.
  if (CardUpExists(CardUpJoin(us, objectKey + ".born"))) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |%s|%s|remote creation pending|", objectKey.c_str(), key.c_str()));
  } else {
    HttpInvocation call;
    if (!CardDavSend(call, err, user, secret, hrefBase + href, "DELETE")) {
      CardUpWriteError(err, us, objectKey);
      return;
    }
  }
  // "dc" is cleared too: a ".meta" left there would make the next download report a contact that
  // is already gone.
  for (const std::string& folder : {dc, uc, us})
    for (const std::string& name :
         {objectKey + ".mapi", objectKey + ".meta", objectKey + ".born", objectKey + ".gone", photoName})
      CardDavRemovePersistedState(folder, name);
}

// Lists the book's queue and counts it by file ending; false means there is nothing to send. A new
// contact with both a ".born" and a ".mapi" counts once as a creation and once as an update.
bool CardDavCollectionHandler::CountOperations(std::vector<fs::directory_entry>& entries, unsigned& creations,
                                               unsigned& updates, unsigned& deletions) const {
  creations = updates = deletions = 0;
  entries.clear();
  std::error_code ec;
  if (us_.empty() || !fs::is_directory(us_, ec)) return false;
  fs::directory_iterator it(us_, ec);
  if (ec) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|FAILED     |read dir|%s| %s", us_.c_str(), ec.message().c_str()));
    return false;
  }
  // The list is taken in full before any request, because the upload removes files from this
  // folder and writes ".http" files into it.
  for (; it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
  // Directory order is unspecified; sorting by path makes the requests go out in a repeatable
  // order.
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
  for (const fs::directory_entry& entry : entries) {
    // Other entries stay in the list without being counted, so BornOrGone tests for a regular file
    // again.
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    if (CardUpEnds(name, ".born")) ++creations;
    if (CardUpEnds(name, ".mapi")) ++updates;
    if (CardUpEnds(name, ".gone")) ++deletions;
  }
  // A folder with nothing but old ".http" files gives false and starts no upload.
  return creations != 0 || updates != 0 || deletions != 0;
}

// Works in three passes: changes to contacts known from the download, then creations, then
// deletions. New contacts are not in objects_, so they are reached through their ".born" files.
void CardDavCollectionHandler::SyncUp(std::string& err, const AnsiStr& user, const AnsiStr& secret,
                                      const std::string& hrefBase, const std::vector<fs::directory_entry>& entries,
                                      unsigned creations, unsigned updates, unsigned deletions) {
  CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |object count %u|", static_cast<unsigned>(objects_.size())));
  uint32_t done = 0;
  // The list comes from the last download, which therefore has to run on this handler before the
  // upload.
  for (CardDavAddrObject& object : objects_)
    if (object.Upload(err, user, secret, hrefBase, dc_, uc_, us_, collectionKey_)) NotifyCount(updates, ++done);
  if (creations == 0 && deletions == 0) return;
  // The whole creation pass ends before the first deletion. A contact with both entries is passed
  // over by Upload and then cleared by Delete.
  for (const fs::directory_entry& entry : entries) BornOrGone(err, user, secret, hrefBase, entry, true);
  for (const fs::directory_entry& entry : entries) BornOrGone(err, user, secret, hrefBase, entry, false);
}

// Handles one queue file, and does nothing unless its ending fits the pass. The address comes from
// the hint inside the file, not from the file name: "c.born" with hint "c" in the book
// "/carddav/b/" gives "/carddav/b/c.vcf".
void CardDavCollectionHandler::BornOrGone(std::string& err, const AnsiStr& user, const AnsiStr& secret,
                                          const std::string& hrefBase, const fs::directory_entry& entry, bool born) {
  std::error_code ec;
  if (!entry.is_regular_file(ec)) return;
  const std::string name = entry.path().filename().string();
  if (!CardUpEnds(name, born ? ".born" : ".gone")) return;
  const std::string hint = CardDavReadHint(us_, name);
  const std::string resource = hint + ".vcf";
  CardUpTrace(QivGuiBase::FmtArgs("|SYMA|tail       |%s|", name.c_str()));
  CardUpTrace(QivGuiBase::FmtArgs("|SYMA|href       |%s|", resource.c_str()));
  const std::string base = name.substr(0, name.size() - 5);
  if (hint.empty()) {
    // Without its name the entry would address "<book>/.vcf": no request, and the add-in learns why.
    const std::string message = "The queued contact " + base + " has no readable name.";
    // The caller keeps the first message of the sync, while the contact's own error file gets the
    // message about this entry.
    if (err.empty()) err = message;
    CardUpWriteError(message, us_, base);
    return;
  }
  // A fresh object has no tag, so Upload sends it as a creation with If-None-Match.
  CardDavAddrObject object;
  object.SetHref(href_ + resource, born ? "born" : "gone");
  if (born) {
    object.Upload(err, user, secret, hrefBase, dc_, uc_, us_, collectionKey_);
  } else {
    object.Delete(err, user, secret, hrefBase, dc_, uc_, us_, collectionKey_);
  }
}

// Uploads book after book; a failure in one does not keep the next from being tried. S_FALSE comes
// back when no book had anything queued.
HRESULT CardDavRootHandler::SyncUp(std::string& err, std::string& annot, const std::string& hrefBase,
                                   const std::string& objsRoot) {
  HRESULT result = S_FALSE;
  const unsigned n = static_cast<unsigned>(collections_.size());
  for (unsigned p = 0; p < n; ++p) {
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |collection %u of %u|", p + 1, n));
    CardDavCollection& collection = collections_[p];
    if (!collection.handler) continue;
    CardDavCollectionHandler& handler = *collection.handler.get();
    // Closes the step the download left open before the upload opens its own.
    handler.LeaveWS(collection.hint);
    std::vector<fs::directory_entry> entries;
    unsigned creations = 0, updates = 0, deletions = 0;
    // A book with an empty queue gets no upload step and leaves the result as it is.
    if (!handler.CountOperations(entries, creations, updates, deletions)) continue;
    handler.EnterWS(kCardDavOpUpload, updates, collection.hint, objsRoot);
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |update count %u|", updates));
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |create count %u|", creations));
    CardUpTrace(QivGuiBase::FmtArgs("|SYMA|           |delete count %u|", deletions));
    handler.SyncUp(err, user_, secret_, hrefBase, entries, creations, updates, deletions);
    // The handler's SyncUp returns nothing, so success is read from err, which has to be empty
    // when this method is called.
    if (err.empty()) {
      result = S_OK;
    } else {
      handler.KeepError(err, annot);
      result = E_FAIL;
    }
    handler.LeaveWS(result, collection.hint);
  }
  return result;
}

}  // namespace CX
