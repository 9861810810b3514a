// The contact sync's address-book client: the CardDAV requests, the multistatus handlers that read
// their answers, and the four state folders the Office add-in shares with us ("ds" the server side as
// last downloaded, "dc" the client side, "uc" local changes not yet queued, "us" the upload queue).
// The download lays the server's changes down as files; the upload sends what the add-in queued.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "clients/online/wincx/base/syncoperation.h"
#include "clients/online/wincx/import/vcardread.h"
#include "qiv/etc/davcli/multistatus/multistatus.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Operation codes of the sync side's progress table.
enum : uint32_t {
  kCardDavOpDownload = 26,
  kCardDavOpRead = 27,
  kCardDavOpUpload = 31,
  kCardDavOpWrite = 33,
};

inline constexpr HRESULT kCardDavCancelled = static_cast<HRESULT>(0x800704C7L);
inline constexpr HRESULT kCardDavBlank = static_cast<HRESULT>(0x80040007L);
// At most this many contacts per REPORT.
inline constexpr unsigned kCardDavBatch = 250;

// The user context's progress display of the sync side: one open operation per address book.
class CardDavProgress {
 public:
  virtual ~CardDavProgress() = default;
  virtual void EnterWS(uint32_t code, CurrentOperationWS& operation, const QivGuiBase::AnsiStr& label,
                       const QivGuiBase::AnsiStr& title, const QivGuiBase::AnsiStr& registryKey,
                       const QivGuiBase::AnsiStr& wsid, const QivGuiBase::AnsiStr& subtitle,
                       const QivGuiBase::AnsiStr& imagePath, bool flag) = 0;
  virtual void LeaveWS(HRESULT result, CurrentOperationWS& operation, const QivGuiBase::AnsiStr& title,
                       const QivGuiBase::AnsiStr& imagePath, bool flag) = 0;
  virtual void NotifyCount(CurrentOperationWS& operation, uint32_t total, uint32_t position, bool flag) = 0;
};

// One resource of the server's answers, named and keyed from its href.
struct CardDavResource {
  std::string href, etag, collectionId, objectId, collectionKey, objectKey;

  // Cuts the href at its "carddav" segment; without one (or with a "." or ".." id, which would name a
  // folder beside or above the state folder) traced with the tag and left without href.
  void SetHref(const std::string& href, const char* tag);
  bool IsChildObject(const std::string& collectionKey) const;
};

// Appends "name":"value" (with a separating comma); false, traced, when the value cannot be escaped.
bool CardDavAddStringMember(std::string& members, const char* name, const std::string& value);
// "{" + members + "}" through CardDavWriteText with the tag "ds".
bool CardDavWriteContent(const std::string& members, const std::string& folder, const std::string& name);
// The byte-order mark and the text as folder/name; a file that cannot be written whole is removed.
bool CardDavWriteText(const std::string& text, const std::string& folder, const std::string& name, const char* tag);
// Removes folder/name when it exists (traced).
void CardDavRemovePersistedState(const std::string& folder, const std::string& name);
// The photo value of a parsed card whose image kind is known: its extension (".png", ...) and the
// Base64 text after its colon. False when the card has none.
bool CardDavFindPhoto(const MsCardContent& card, std::string& extension, QivGuiBase::AnsiStr& base64);

class CardDavCollectionHandler;

struct CardDavAddrObject : CardDavResource {
  bool ConcludePropfind(const std::string& dc, const std::string& uc, const std::string& us,
                        const std::string& collectionKey, std::unordered_set<std::string>& seen);
  bool HasLocalModifications(const std::string& uc, const std::string& us) const;
  bool HasRemoteModifications(const std::string& dc) const;
  // One PUT; true when the contact had an update queued. The folders are the collection's.
  bool Upload(std::string& err, const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& secret,
              const std::string& hrefBase, const std::string& dc, const std::string& uc, const std::string& us,
              const std::string& collectionKey);
  void Delete(std::string& err, const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& secret,
              const std::string& hrefBase, const std::string& dc, const std::string& uc, const std::string& us,
              const std::string& collectionKey);
  // The client's ".meta" with the new entity tag; empty when there is none or it cannot be read.
  QivGuiBase::KVMap UploadedLocalModifications(const std::string& dc) const;
  bool LookupPhoto(const std::string& folder, std::string& file, std::string& name, uint64_t& size,
                   const char* extension) const;
  bool LookupPhoto(const std::string& folder, std::string& file, std::string& name, uint64_t& size) const;
};

// The member "hint" of a queue file; empty (traced) when it cannot be had.
std::string CardDavReadHint(const std::string& folder, const std::string& name);
// The vCard of folder/name's property image and the photo file; empty with the reason in err.
std::string CardDavBuildCard(std::string& err, const std::string& folder, const std::string& name,
                             const std::string& photo);

class CardDavHandler : public QivDavCli::MultiStatusHandler {
 public:
  // Walks a multistatus body with this handler; err and annot say why it failed.
  HRESULT ProcessResponse(std::string& err, std::string& annot, const QivGuiBase::AnsiStr& body);
  // The server side, then every entry of "dc" on the client side; the count of kept records.
  unsigned ConcludeRequest();
  bool HasBeenSeen(const std::string& key) const;
  unsigned GetKeptCount() const { return kept_; }

 protected:
  CardDavHandler(const std::string& ds, const std::string& dc, const std::string& uc, const std::string& us);
  virtual void ConcludeServer() = 0;
  virtual void ConcludeClient(const std::filesystem::directory_entry& entry) = 0;
  void See(const std::string& key);

  std::string ds_, dc_, uc_, us_;
  std::unordered_set<std::string> seen_;
  unsigned kept_ = 0;
};

class CardDavCollectionHandler final : public CardDavHandler {
 public:
  CardDavCollectionHandler(CardDavProgress* progress, const std::string& ds, const std::string& dc,
                           const std::string& uc, const std::string& us, const std::string& href,
                           const std::string& collectionId, const std::string& collectionKey);

  std::string GenerateHrefMarkup(unsigned index, const char* open, const char* close) const;
  void EnterWS(uint32_t code, uint32_t count, const std::string& hint, const std::string& objsRoot);
  void LeaveWS(HRESULT result, const std::string& hint);
  // Closes an open operation with S_OK, showing the first kept contact's photo.
  void LeaveWS(const std::string& hint);
  void NotifyCount(uint32_t total, uint32_t position);

  bool CountOperations(std::vector<std::filesystem::directory_entry>& entries, unsigned& creations,
                       unsigned& updates, unsigned& deletions) const;
  void SyncUp(std::string& err, const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& secret,
              const std::string& hrefBase, const std::vector<std::filesystem::directory_entry>& entries,
              unsigned creations, unsigned updates, unsigned deletions);
  void BornOrGone(std::string& err, const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& secret,
                  const std::string& hrefBase, const std::filesystem::directory_entry& entry, bool born);

  const std::vector<CardDavAddrObject>& GetObjects() const { return objects_; }
  bool HasBornLeaf() const { return bornLeaf_; }
  void KeepError(const std::string& err, const std::string& annot);
  const std::string& GetError() const { return error_; }
  const std::string& GetAnnotation() const { return annotation_; }

 protected:
  ~CardDavCollectionHandler() override;
  void ResponseHref(const QivGuiBase::AnsiStr& href) override;
  void ResponseDone() override;
  void PropertyData(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName,
                    const QivGuiBase::AnsiStr& data) override;
  void ConcludeServer() override;
  void ConcludeClient(const std::filesystem::directory_entry& entry) override;

 private:
  CardDavAddrObject& Current();

  CardDavProgress* progress_;
  std::string href_, collectionId_, collectionKey_;
  std::vector<CardDavAddrObject> objects_;
  bool bornLeaf_ = false;
  CurrentOperationWS operation_;
  bool operationOpen_ = false;
  std::string photoPath_ = "/";
  std::string hint_;
  std::string error_, annotation_;
};

// A counted reference to a handler.
template <typename T>
class CardDavRef {
 public:
  CardDavRef() = default;
  explicit CardDavRef(T* adopted) : p_(adopted) {}
  CardDavRef(const CardDavRef& other) : p_(other.p_) {
    if (p_ != nullptr) p_->AddRef();
  }
  CardDavRef& operator=(const CardDavRef& other) {
    if (other.p_ != nullptr) other.p_->AddRef();
    if (p_ != nullptr) p_->Release();
    p_ = other.p_;
    return *this;
  }
  ~CardDavRef() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct CardDavCollection : CardDavResource {
  std::string hint;
  CardDavRef<CardDavCollectionHandler> handler;

  bool ConcludePropfind(CardDavProgress* progress, const std::string& ds, const std::string& dc,
                        const std::string& uc, const std::string& us, std::unordered_set<std::string>& seen);
  bool WriteCollection(const std::string& folder) const;
};

struct CardDavAddrData : CardDavResource {
  MsCardContent card;
  bool hasCard = false;
  void ConcludeReport(const std::string& folder, const std::string& collectionKey);
};

class CardDavAddrDataHandler final : public CardDavHandler {
 public:
  CardDavAddrDataHandler(const std::string& ds, const std::string& dc, const std::string& uc, const std::string& us,
                         const std::string& collectionKey);

 protected:
  void ResponseHref(const QivGuiBase::AnsiStr& href) override;
  void ResponseDone() override;
  void PropertyData(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName,
                    const QivGuiBase::AnsiStr& data) override;
  void ConcludeServer() override {}
  void ConcludeClient(const std::filesystem::directory_entry&) override {}

 private:
  std::string collectionKey_;
  CardDavAddrData data_;
};

class CardDavRootHandler final : public CardDavHandler {
 public:
  CardDavRootHandler(CardDavProgress* progress, const std::string& ds, const std::string& dc, const std::string& uc,
                     const std::string& us, const QivGuiBase::AnsiStr& user, const QivGuiBase::AnsiStr& secret);

  // The download of every address book from the home's PROPFIND answer.
  HRESULT SyncDown(std::string& err, std::string& annot, const QivGuiBase::AnsiStr& body, const std::string& hrefBase,
                   const std::string& objsRoot);
  // The upload of every address book's queue over the tree of the last download.
  HRESULT SyncUp(std::string& err, std::string& annot, const std::string& hrefBase, const std::string& objsRoot);

  const std::vector<CardDavCollection>& GetCollections() const { return collections_; }

 protected:
  ~CardDavRootHandler() override = default;
  void ResponseHref(const QivGuiBase::AnsiStr& href) override;
  void ResponseDone() override;
  void PropertyData(const QivGuiBase::AnsiStr& uri, const QivGuiBase::AnsiStr& localName,
                    const QivGuiBase::AnsiStr& data) override;
  void ConcludeServer() override;
  void ConcludeClient(const std::filesystem::directory_entry& entry) override;

 private:
  CardDavCollection& Current();

  CardDavProgress* progress_;
  QivGuiBase::AnsiStr user_, secret_;
  std::vector<CardDavCollection> collections_;
};

class HttpInvocation;
// One request with the cycle's login and the tag "SYMA"; false with err the call's message.
bool CardDavSend(HttpInvocation& call, std::string& err, const QivGuiBase::AnsiStr& user,
                 const QivGuiBase::AnsiStr& secret, const std::string& url, const char* method);

// The request bodies.
extern const char kCardDavPropfindBody[];
extern const char kCardDavReportHead[];
extern const char kCardDavReportTail[];

}  // namespace CX
