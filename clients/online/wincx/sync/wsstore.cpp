#include "clients/online/wincx/sync/wsstore.h"

#include <cstring>

#include "clients/base/documents/downloadtexts.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "plat/urlmon.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"
#include "qiv/oss/xmlreader/sax/xmlerror.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::FmtArgs;
using Tyvo::SEntry;

constexpr uint32_t kWSDocumentType = 100;
constexpr uint32_t kWSFolderType = 200;
constexpr uint32_t kWSEnterEvent = 1301;
constexpr uint32_t kOfflineNoConnection = 20;
constexpr uint32_t kOfflineNoCredentials = 21;
constexpr int32_t kTextDefectiveAnswer = 206;
constexpr int32_t kTextNoCredentials = 207;
constexpr int32_t kTextNoConnection = 208;

// The position of the first "/children" in the text, or its length.
unsigned WSFindChildren(const AnsiStr& text) {
  const char* found = std::strstr(text.GetStr(), "/children");
  return found != nullptr ? static_cast<unsigned>(found - text.GetStr()) : text.GetLen();
}

// The text cut after its last slash (the slash kept); empty without one.
AnsiStr WSCutAfterLastSlash(const AnsiStr& text) {
  const char* last = std::strrchr(text.GetStr(), '/');
  return last != nullptr ? text.Copy(static_cast<unsigned>(last - text.GetStr()) + 1) : AnsiStr();
}

bool WSEqualsNoCase(const AnsiStr& a, const char* b) {
  const size_t length = std::strlen(b);
  if (a.GetLen() != length) return false;
  for (size_t i = 0; i < length; ++i) {
    char x = a.GetStr()[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A time text as a stamp: 0 for an empty or unreadable one; false for a malformed one.
bool WSConvertTime(const AnsiStr& text, int64_t& stamp) {
  uint64_t nanoseconds = 0;
  const int code = QivGuiBase::ISOStr2TimeStamp(text.GetStr(), nanoseconds);
  stamp = code == 0 ? static_cast<int64_t>(nanoseconds) : 0;
  return code != -2;
}

}  // namespace

void ClearErrorTexts(CurrentOperation& operation) {
  for (AnsiStr& text : operation.errorTexts) text.Clear();
}

AnsiStr GetResponseHeader(const QivGuiBase::KVMap& headers, const char* name) {
  const AnsiStr key(name);
  const QivGuiBase::Val* value = headers.GetPtr(key);
  if (value == nullptr) {
    QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
    for (unsigned i = 0; i < keys.GetCount() && value == nullptr; ++i) {
      const AnsiStr& candidate = keys.Get(static_cast<int>(i));
      if (WSEqualsNoCase(candidate, name)) value = headers.GetPtr(candidate);
    }
  }
  // A value of another type is reported by the getter and counts as empty.
  return value != nullptr ? value->GetStr() : AnsiStr();
}

WSStore::WSStore(Tyvo::ISyncSystem* engine)
    : engine_(engine),
      jsonContentType_("application/json"),
      aspectArgument_("aspect=QOZATTREDIT@1.1:EditOfflineAttributes") {
  engine_->AddRef();
}

WSStore::~WSStore() {
  for (uint32_t kind = 0; kind < kOperationKinds; ++kind) engine_->SHInformation(TimingText(operation_, kind, SyncSide::kWS));
  engine_->Release();
}

// ---- IWSStore ----

HRESULT STDMETHODCALLTYPE WSStore::Initialize(const AnsiStr& rootContext, const Tyvo::WSInformation& root) {
  serviceBase_ = rootContext;
  objectBase_ = root.texts[0];
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WSStore::GetLastRed(int32_t& red, AnsiStr& text) {
  red = 0x10000;
  text = QivGuiBase::CleanStrPunct(FailureTextWS(operation_));
  if (text.GetLen() != 0) text.Append('.');
  const AnsiStr composed = ComposeErrorText(operation_);
  if (composed.GetLen() != 0) {
    if (text.GetLen() != 0) text.Append(' ');
    text.Append(composed);
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WSStore::Reserved(Tyvo::MonTransaction*) { return S_OK; }

// ---- Shared procedures ----

const char* WSStore::Tag() const { return OperationTraceLabel(operation_.kind, SyncSide::kWS, false); }

void WSStore::TraceLine(const AnsiStr& text) { engine_->SHInformation(text); }

void WSStore::AddBytes(uint64_t bytes) {
  if (operation_.kind < kOperationKinds) operation_.counters[operation_.kind] += bytes;
}

HRESULT WSStore::EnterOperation(uint32_t kind, Tyvo::MonTransaction* tx, const AnsiStr& name, const SEntry& entry,
                                bool flag) {
  const bool vornhold = entry.IsVornholdWS();
  uint32_t mask = 0x40000000u;
  uint32_t bits = vornhold ? 0x40000000u : 0u;
  if (kind == kWSKindDownload) {
    mask = 0x40000008u;
    if (flag) bits |= 8u;
  }
  AnsiStr size;
  if (kind == kWSKindDownload) size = MakeByteCountText(static_cast<uint64_t>(entry.wsblobsize));
  if (kind == kWSKindUpload) size = MakeByteCountText(static_cast<uint64_t>(entry.fsblobsize));
  AnsiStr displayName, documentType;
  entry.GetDisplayInfo(displayName, documentType);
  // The kind is the record's before the engine hears of it, so that every trace line of the
  // operation carries its tag even where the client records nothing.
  operation_.kind = kind;
  const HRESULT hr = engine_->EnterWS(kind, &operation_, size, name, entry.wsid, ObjPredicateUpdate{mask, bits},
                                      displayName, documentType, true);
  AnsiStr line(Tag());
  line.Append(' ');
  line.Append(entry.GetNameLogStr());
  if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), kWSEnterEvent, 0, 0, line);
  TraceLine(line);
  return hr;
}

HRESULT WSStore::LeaveOperation(HRESULT result) {
  return engine_->LeaveWS(result, &operation_, ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), false);
}

AnsiStr WSStore::MakeServiceUrl(const AnsiStr& path) {
  AnsiStr url(serviceBase_);
  url.Append(path);
  url.Append("?dummy=0&tz=0");
  AnsiStr role;
  if (engine_->GetRoleQuery(role)) url.Append(role);
  return url;
}

AnsiStr WSStore::MakeObjectUrl(const AnsiStr& objectId, const char* tail) {
  AnsiStr url = WSCutAfterLastSlash(objectBase_.Copy(WSFindChildren(objectBase_)));
  url.Append(QivGuiBase::EscapeURLId(objectId));
  url.Append('/');
  url.Append(tail);
  url.Append(FmtArgs("?dummy=%u&tz=0", listingCounter_));
  AnsiStr role;
  if (engine_->GetRoleQuery(role)) url.Append(role);
  url.Append('&');
  url.Append(aspectArgument_);
  return url;
}

AnsiStr WSStore::MakeContentUrl(const AnsiStr& objectId, const AnsiStr& given) {
  AnsiStr format;
  const bool hasFormat = engine_->GetSyncObjectText(format) && format.GetLen() != 0;
  if (!hasFormat && given.GetLen() != 0) return given;
  AnsiStr url(serviceBase_);
  url.Append("qrndav/DAV?OBJ=");
  url.Append(QivGuiBase::EscapeURLId(objectId));
  url.Append("&tz=0");
  AnsiStr role;
  if (engine_->GetRoleQuery(role)) url.Append(role);
  if (hasFormat) {
    url.Append("&FORMAT=");
    url.Append(format);
  }
  return url;
}

HRESULT WSStore::CheckTextResponse(HRESULT result, LONG status, const AnsiStr& url, bool raceOn400, uint64_t bytesSent,
                                   const AnsiStr& response, bool& race) {
  if (FAILED(result)) return HandleHttpFailure(result, status, url, raceOn400, false, race);
  AddBytes(bytesSent);
  AddBytes(response.GetLen());
  TraceLine(FmtArgs("%s [%s]: %ld [%s]", Tag(), url.GetStr(), static_cast<long>(status), response.GetStr()));
  return result;
}

HRESULT WSStore::CheckXmlResponse(HRESULT result, LONG status, const AnsiStr& url, bool raceOn400, uint64_t bytesSent,
                                  const AnsiStr& response, QivOssXml::CXmlDocument* document, bool& race) {
  if (FAILED(result)) return HandleHttpFailure(result, status, url, raceOn400, false, race);
  AddBytes(bytesSent);
  AddBytes(response.GetLen());
  if (document == nullptr) return E_POINTER;
  const HRESULT parsed = document->LoadFromStr(response.GetStr(), QivOssXml::XmlLibEncodingUtf8);
  if (SUCCEEDED(parsed)) return parsed;
  SetErrorText(operation_.errorTexts, kTextDefectiveAnswer, AnsiStr("XML"), 0);
  operation_.errorTexts[1] = QivOssXml::CXmlGetLastErrorText();
  return parsed;
}

HRESULT WSStore::HandleHttpFailure(HRESULT result, LONG status, const AnsiStr& url, bool raceOn400, bool keepOnline,
                                   bool& race) {
  TraceLine(FmtArgs("%s [%s]", Tag(), url.GetStr()));
  TraceLine(FmtArgs("| WS | http %03ld, %s", static_cast<long>(status), ComposeErrorText(operation_).GetStr()));
  if (status == 404 || (status == 400 && raceOn400)) {
    race = true;
    TraceLine(AnsiStr("| WS |           handled as race condition"));
    ClearErrorTexts(operation_);
    return S_FALSE;
  }
  if (status == 401 || status == 407 || status == 409) {
    if (!keepOnline) engine_->GoOffline(kOfflineNoCredentials);
    SetErrorTextPlain(operation_.errorTexts, kTextNoCredentials, 0);
    return E_ACCESSDENIED;
  }
  if (status == 503 || status == 900) {
    if (!keepOnline) engine_->GoOffline(kOfflineNoConnection);
    SetErrorTextPlain(operation_.errorTexts, kTextNoConnection, 0);
    return E_ACCESSDENIED;
  }
  return result;
}

HRESULT WSStore::ApplyObject(SEntry& entry, const CmisObject& object) {
  if (!WSConvertTime(object.userChangedAt, entry.wschangedat)) return MK_E_SYNTAX;
  entry.SetVornholdWS(WSEqualsNoCase(object.encrypted, "true"));
  if (object.lastModified.GetLen() != 0) {
    if (!WSConvertTime(object.lastModified, entry.wsdispat)) return MK_E_SYNTAX;
  } else {
    entry.wsdispat = entry.wschangedat;
  }
  if (object.contentFileName.GetLen() != 0) {
    if (!WSConvertTime(object.contentChanged, entry.wsblobchangedat)) return MK_E_SYNTAX;
    entry.wstype = kWSDocumentType;
    entry.SetReadonlyWS(object.canSetContent.GetLen() == 0 || object.canSetContent == "false");
    entry.RequireIdMapWS(false);
    if (object.contentLength.GetLen() == 0) {
      entry.wsblobsize = 1;
    } else {
      int64_t size = 0;
      entry.wsblobsize = QivGuiBase::Str2Hyper(object.contentLength.GetStr(), nullptr, &size, true, 20) == 0 ? size : 0;
    }
    entry.wsblobhash = object.contentHash;
    entry.wsname = object.contentFileName;
  } else {
    entry.wstype = kWSFolderType;
    entry.SetReadonlyWS(false);
    entry.RequireIdMapWS(WSEqualsNoCase(object.mapChildNames, "true"));
    entry.wsblobsize = 0;
    entry.wsblobhash.Clear();
    entry.wsname = object.name;
  }
  entry.wsmeta1 = object.userTags;
  entry.wsid = object.serverObjectId;
  TraceComplex(entry);
  return S_OK;
}

void WSStore::TraceComplex(const SEntry& entry) {
  if (entry.wschangedat == entry.wsdispat && entry.wschangedat == entry.wsblobchangedat) return;
  AnsiStr line("| WS | complex   |");
  entry.LogTimeWS(line);
  entry.LogNameWS(line);
  TraceLine(line);
}

}  // namespace CX
