// The store's root discovery (who the server says the user is, where the root lies, what the user
// pinned) and the device registration.
//
// The service document names the addresses that later requests go to with the user's credentials;
// they are followed only when they lie on the service base's origin (scheme, host and port), so that
// a service document cannot send the credentials elsewhere.
#include <cstring>

#include "clients/common/logs/cxtrace.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/stream.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/val.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using Tyvo::SEntry;

constexpr uint32_t kOfflineRootRemoved = 24;
constexpr int32_t kTextDiscoveryDefect = 206;
// Numbers of texts; this one and the next are looked up in Reconnect with an English text to fall
// back on.
constexpr int32_t kTextConnectedAs = 445;
constexpr int32_t kTextRecentlyConnectedAs = 447;

// A parsed answer of the discovery, released at its end.
class DiscoveryDocument {
 public:
  DiscoveryDocument() {
    // A failed create leaves the pointer null, which the destructor skips.
    if (QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &doc_) != S_OK)
      doc_ = nullptr;
  }
  ~DiscoveryDocument() {
    if (doc_ != nullptr) doc_->Release();
  }
  // The object holds one reference, so a copy would release the same document twice.
  DiscoveryDocument(const DiscoveryDocument&) = delete;
  DiscoveryDocument& operator=(const DiscoveryDocument&) = delete;
  QivOssXml::CXmlDocument* Get() const { return doc_; }

 private:
  QivOssXml::CXmlDocument* doc_ = nullptr;
};

// Scheme and authority of an absolute address, in lower case; empty when it has no "://".
AnsiStr DiscoveryOrigin(const AnsiStr& url) {
  const char* text = url.GetStr();
  const char* scheme = std::strstr(text, "://");
  // An address without a scheme, such as "/cmis/x" or "://host", has no origin.
  if (scheme == nullptr || scheme == text) return AnsiStr();
  const char* end = scheme + 3;
  while (*end != '\0' && *end != '/' && *end != '?' && *end != '#') ++end;
  AnsiStr origin = url.Copy(static_cast<unsigned>(end - text));
  origin.ToLower();
  return origin;
}

// An empty origin never matches, not even another empty one, so a relative address is refused
// rather than taken as belonging to the base.
bool DiscoverySameOrigin(const AnsiStr& url, const AnsiStr& base) {
  const AnsiStr origin = DiscoveryOrigin(url);
  return origin.GetLen() != 0 && origin == DiscoveryOrigin(base);
}

// Adds the id when the list does not hold the same bytes yet.
void DiscoveryAddOnce(Tyvo::TextList& list, const AnsiStr& id) {
  for (const AnsiStr& held : list)
    if (held == id) return;
  list.Add(id);
}

bool DiscoveryEqualsNoCase(const AnsiStr& text, const char* word) {
  // The length is compared as well, so a text with a zero byte inside cannot match by its front
  // part alone.
  return text.GetLen() == std::strlen(word) && AnsiStr::Compare(text.GetStr(), word, true) == 0;
}

// Returns a reference to one of its arguments. A temporary passed in lives only to the end of the
// full expression, so the result has to be used at once, as the calls below do.
const AnsiStr& DiscoveryOr(const AnsiStr& text, const AnsiStr& other) { return text.GetLen() != 0 ? text : other; }

}  // namespace

// Runs up to three operations: the service document, the pins, and a report when the connected
// user is not the expected one. A failure ends it early, and the outputs may be partly filled by
// then, so they count only with a success result.
HRESULT STDMETHODCALLTYPE WSStore::Reconnect(Tyvo::MonTransaction* tx, const AnsiStr& user,
                                             const AnsiStr& userDisplayName, const Tyvo::WSInformation& root,
                                             Tyvo::WSInformation& newRoot, AnsiStr& text,
                                             Tyvo::TextList& inclusions, Tyvo::TextList& exclusions) {
  if (root.GetWsid().GetLen() != 0) {
    TraceLine(FmtArgs("| WS | known root|%s|{%s}", root.GetWsid().GetStr(),
                      DiscoveryOr(root.GetDisplayName(), root.GetWsid()).GetStr()));
  } else {
    TraceLine(AnsiStr("| WS |     virgin|"));
  }
  // The outputs are emptied before the first request, so an early return leaves nothing from a
  // former call. The known root is still read after this, so root and newRoot must be different
  // objects.
  newRoot.Clear();
  text.Clear();
  inclusions.Clear();
  exclusions.Clear();

  const SEntry known(root);
  // Each EnterOperation is matched by a LeaveOperation on success and failure alike, which is why
  // errors are carried in hr up to that call instead of returning at once.
  EnterOperation(kWSKindRoot, tx, known.wsname, known, false);
  const AnsiStr serviceUrl = MakeServiceUrl(AnsiStr("cmis"));
  AnsiStr response;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  HRESULT hr = engine_->HttpGetText(tx, operation_.errorTexts[0], serviceUrl, response, headers, status);
  DiscoveryDocument service;
  bool race = false;
  hr = CheckXmlResponse(hr, status, serviceUrl, false, 0, response, service.Get(), race);
  if (SUCCEEDED(hr)) {
    // The check can succeed and still report a race; the document is not read then, and the
    // discovery ends with a failure code.
    if (race) {
      hr = OLE_E_BLANK;
    } else {
      ServiceWorkspace workspace;
      ReadServiceDocument(service.Get(), workspace);
      const Tyvo::CMIS_RepositoryInfo& info = workspace.repositoryInfo;
      // The fields are positional and used by number further down: 0 and 1 are the addresses, 3
      // and 4 the root's name and id, 5 and 6 the user's name and address.
      newRoot.texts[0] = workspace.rootCollectionHref;
      newRoot.texts[1] = workspace.synchronizeCollectionHref;
      newRoot.texts[2] = info.publicAccessBaseUrl;
      newRoot.texts[3] = info.repositoryName;
      newRoot.texts[4] = info.rootFolderId;
      newRoot.texts[5] = info.userName;
      newRoot.texts[6] = info.userAddress;
      newRoot.values[0] = info.maxQuota;
      newRoot.values[1] = info.curQuota;
      newRoot.values[2] = info.maxObjectCount;
      newRoot.values[3] = info.curObjectCount;
      newRoot.values[4] = info.maxContentSize;
      TraceLine(FmtArgs("| WS | root      |%s|{%s}", newRoot.texts[4].GetStr(),
                        DiscoveryOr(newRoot.texts[3], newRoot.texts[4]).GetStr()));
      TraceLine(FmtArgs("| WS | user      |%s|{%s}", newRoot.texts[6].GetStr(),
                        DiscoveryOr(newRoot.texts[5], newRoot.texts[6]).GetStr()));
      TraceLine(FmtArgs("| WS | cmis root |%s|", newRoot.texts[0].GetStr()));
      TraceLine(FmtArgs("| WS | cmis sync |%s|", newRoot.texts[1].GetStr()));
      // Both addresses are checked before anything is requested from them. An empty one is passed
      // over, and an empty synchronize address later means that no pins are fetched. The first
      // foreign one ends the loop and is named in the error text.
      for (const AnsiStr* address : {&newRoot.texts[0], &newRoot.texts[1]}) {
        if (address->GetLen() == 0 || DiscoverySameOrigin(*address, serviceBase_)) continue;
        TraceLine(FmtArgs("| WS | foreign   |%s|", address->GetStr()));
        SetErrorText(operation_.errorTexts, kTextDiscoveryDefect, *address, 0);
        hr = E_ACCESSDENIED;
        break;
      }
    }
  }
  hr = LeaveOperation(hr);
  if (FAILED(hr)) return hr;

  AnsiStr objectId, objectName;
  // An object set on the engine takes the place of the user's pins: it becomes the only inclusion,
  // the pins are not requested, and the root stays the one from the service document.
  if (engine_->GetSyncObject(objectId, objectName)) {
    DiscoveryAddOnce(inclusions, objectId);
    TraceLine(FmtArgs("|PINS| inclusion |%s|{%s}", objectId.GetStr(), objectName.GetStr()));
  } else if (newRoot.texts[1].GetLen() != 0) {
    const SEntry discovered(newRoot);
    EnterOperation(kWSKindConfig, tx, discovered.wsname, discovered, false);
    const AnsiStr& syncUrl = newRoot.texts[1];
    // The variables are used again, so they are emptied to keep the service document's answer out
    // of this one.
    response.Clear();
    headers = QivGuiBase::KVMap();
    status = 0;
    hr = engine_->HttpGetText(tx, operation_.errorTexts[0], syncUrl, response, headers, status);
    DiscoveryDocument pins;
    race = false;
    hr = CheckXmlResponse(hr, status, syncUrl, false, 0, response, pins.Get(), race);
    // Unlike above, a race is no error here: the entries are not read, both lists stay empty and
    // the root from the service document stands.
    if (SUCCEEDED(hr) && !race) {
      CmisFeed feed;
      QivOssXml::CXmlNode* node = nullptr;
      if (pins.Get()->GetDocumentElement(&node) != S_OK) node = nullptr;
      hr = feed.Read(node);
      // The reference from GetDocumentElement is given back as soon as the feed has been read; the
      // loop works on the feed's own objects.
      if (node != nullptr) node->Release();
      for (const CmisObjectNode* at = feed.First(); SUCCEEDED(hr) && at != nullptr; at = at->next) {
        const CmisObject& object = at->object;
        // An entry without an id cannot be pinned. It matters only when it is marked "root": the
        // chosen root no longer has an object, and the engine goes offline. The loop still goes on
        // to the other entries.
        if (object.serverObjectId.GetLen() == 0) {
          if (DiscoveryEqualsNoCase(object.synchronize, "root")) engine_->GoOffline(kOfflineRootRemoved);
        } else if (DiscoveryEqualsNoCase(object.synchronize, "included")) {
          DiscoveryAddOnce(inclusions, object.serverObjectId);
          TraceLine(FmtArgs("|PINS| inclusion |%s|{%s}", object.serverObjectId.GetStr(), object.name.GetStr()));
        } else if (DiscoveryEqualsNoCase(object.synchronize, "excluded")) {
          DiscoveryAddOnce(exclusions, object.serverObjectId);
          TraceLine(FmtArgs("|PINS| exclusion |%s|{%s}", object.serverObjectId.GetStr(), object.name.GetStr()));
        } else if (DiscoveryEqualsNoCase(object.synchronize, "root")) {
          // An entry marked "root" overrides the service document: with F-root there and F-team
          // here, texts[4] ends up as F-team. If several are marked, the last one wins.
          newRoot.texts[3] = object.name;
          newRoot.texts[4] = object.serverObjectId;
          TraceLine(FmtArgs("| WS |custom root|%s|{%s}", object.serverObjectId.GetStr(), object.name.GetStr()));
        }
      }
    }
    hr = LeaveOperation(hr);
    if (FAILED(hr)) return hr;
    // Compared only after the loop, so that a custom root counts. The caller gets the new id in
    // text when a different root was known before; on a first connection text stays empty.
    if (!(newRoot.texts[4] == root.GetWsid())) {
      if (root.GetWsid().GetLen() != 0) {
        TraceLine(AnsiStr("| WS |           |new root seen|"));
        text = newRoot.texts[4];
      } else {
        TraceLine(AnsiStr("| WS |           |initial root seen|"));
      }
    }
    if (inclusions.GetCount() == 0 && exclusions.GetCount() == 0)
      TraceLine(AnsiStr("| WS |           |no pinning definitions|"));
  }

  // The base for later object addresses is taken over only when the server's user is the expected
  // one; with another user it stays as it was.
  if (newRoot.texts[6] == user) {
    objectBase_ = newRoot.texts[0];
    return hr;
  }
  const SEntry discovered(newRoot);
  const AnsiStr connected = FillText(GetText(kTextConnectedAs, AnsiStr("Currently connected as \"%1$s\", ID [%2$s].")),
                                     {DiscoveryOr(newRoot.texts[5], newRoot.texts[6]), newRoot.texts[6]});
  // The mismatch is reported as an operation of its own, with the present user as its name and the
  // former one as its error text, so that both can be shown together.
  EnterOperation(kWSKindContext, tx, connected, discovered, false);
  operation_.errorTexts[0] = FillText(
      GetText(kTextRecentlyConnectedAs, AnsiStr("Recently connected as \"%1$s\", ID [%2$s].")), {userDisplayName, user});
  return LeaveOperation(DISP_E_TYPEMISMATCH);
}

// The id is kept in the file "deviceid" and sent on every call, but a new one is stored only after
// the server has accepted it.
HRESULT STDMETHODCALLTYPE WSStore::RegisterDevice(Tyvo::MonTransaction* tx, const AnsiStr& dataLocation) {
  const QivGuiBase::Directory directory(dataLocation);
  const QivGuiBase::File file(directory, AnsiStr("deviceid"));
  AnsiStr id;
  if (file.Exists()) {
    QivGuiBase::ReadStream stream(file, QivGuiBase::ReadStreamBinary);
    // A file that cannot be read counts as an empty one, so a new id is made for it.
    if (!stream.Read(id)) id.Clear();
  }
  const bool fresh = id.GetLen() == 0;
  if (fresh) id = KroBase::CreateDeviceId();
  if (id.GetLen() == 0) {
    TraceLine(AnsiStr("| WS | device id empty"));
    // Without an id there is nothing to register, and this is not treated as an error.
    return S_OK;
  }
  QivGuiBase::KVMap members;
  members.Set(AnsiStr("device"), QivGuiBase::Val(id));
  const AnsiStr body = QivGuiBase::Val2JSONStr(QivGuiBase::Val(members), true);
  if (body.GetLen() == 0) return E_FAIL;

  const AnsiStr url = MakeServiceUrl(AnsiStr("wsjson/QRNCMISCLIENT_1_1001_DeviceWebService/DeviceSetId"));
  AnsiStr response;
  LONG status = 0;
  HRESULT hr =
      engine_->HttpPostData(tx, operation_.errorTexts[0], url, jsonContentType_, body, response, status, false, false);
  // Only 200 counts as accepted; another success status such as 204 becomes a failure too.
  if (SUCCEEDED(hr) && status != 200) hr = E_FAIL;
  // An id that was read from the file is not written again. After a failed request no new id is
  // stored, so the next call starts with another one.
  if (SUCCEEDED(hr) && fresh) {
    // The data folder may not exist yet, so it is made before the file is opened for writing.
    bool written = directory.Exists() || directory.Create(true, false);
    if (written) {
      QivGuiBase::WriteStream stream(file, QivGuiBase::WriteStreamCreateBinary);
      // Close is part of the check, because buffered data may fail to reach the disk only then.
      written = stream.Write(id.GetStr()) && stream.Close();
    }
    if (!written) hr = KroBase::HrFromSystem();
  }
  if (FAILED(hr)) {
    TraceLine(FmtArgs("| WS | device id %s, HTTP %ld [%s]", id.GetStr(), static_cast<long>(status),
                      operation_.errorTexts[0].GetStr()));
  } else {
    TraceLine(FmtArgs("| WS | device id %s", id.GetStr()));
  }
  return hr;
}

}  // namespace CX
