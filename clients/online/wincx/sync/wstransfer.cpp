// The store's content transfers: a document's content from the server (or from another client on the
// local network that holds the same version) into a data file, and a local file up to the server.
// The engine carries both; the store gives the addresses and headers and writes the server's clean
// point and change times back into the entry.
//
// A download from another client never switches the root offline: that client being gone says
// nothing about the server.
#include <cstring>

#include "clients/online/wincx/base/lanversion.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/intparse.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using Tyvo::SEntry;

constexpr int32_t kTransferDefectiveAnswer = 206;
constexpr int64_t kTransferVornholdKind = 7;

// Whether the local name ends in ".docx", in any case.
bool TransferIsDocx(const AnsiStr& name) {
  const char* dot = std::strrchr(name.GetStr(), '.');
  return dot != nullptr && AnsiStr::IsEqual(dot + 1, "docx", true);
}

// The text as a time stamp: false for an empty or unreadable text.
bool TransferReadTime(const AnsiStr& text, int64_t& stamp) {
  uint64_t nanoseconds = 0;
  if (text.GetLen() == 0 || QivGuiBase::ISOStr2TimeStamp(text.GetStr(), nanoseconds) != 0) return false;
  stamp = static_cast<int64_t>(nanoseconds);
  return true;
}

HRESULT TransferKeepRace(HRESULT left, HRESULT result) { return left == S_OK && result == S_FALSE ? S_FALSE : left; }

}  // namespace

HRESULT WSStore::CheckContentResponse(HRESULT result, LONG status, const AnsiStr& url, bool raceOn400, bool keepOnline,
                                      const AnsiStr& firstText, int64_t& firstStamp, const AnsiStr& secondText,
                                      int64_t& secondStamp, const KVMap& responseHeaders, bool& race) {
  HRESULT hr = result;
  if (FAILED(result)) {
    hr = HandleHttpFailure(result, status, url, raceOn400, keepOnline, race);
  } else if (!TransferReadTime(firstText, firstStamp)) {
    SetErrorText(operation_.errorTexts, kTransferDefectiveAnswer, firstText, 0);
    hr = MK_E_SYNTAX;
  } else if (!TransferReadTime(secondText, secondStamp)) {
    SetErrorText(operation_.errorTexts, kTransferDefectiveAnswer, secondText, 0);
    hr = MK_E_SYNTAX;
  }
  // A version conflict is news also when the transfer failed.
  engine_->NotifyServerWarnings(GetResponseHeader(responseHeaders, "X-QRN-VERSCLEANPOINT"),
                                GetResponseHeader(responseHeaders, "X-QRN-WARNINGID"),
                                GetResponseHeader(responseHeaders, "X-QRN-WARNING"));
  return hr;
}

HRESULT STDMETHODCALLTYPE WSStore::Download(Tyvo::MonTransaction* tx, const AnsiStr& lanSource, const AnsiStr& lanText,
                                            AnsiStr& temporaryFile, SEntry& entry, bool& rescue,
                                            Tyvo::ISyncRunning* thread) {
  rescue = false;
  temporaryFile = entry.fsname;
  const bool given = lanSource.GetLen() != 0;
  EnterOperation(kWSKindDownload, tx, entry.wsname, entry, given);
  const AnsiStr url = MakeContentUrl(entry.wsid, lanSource);
  AnsiStr contentDate = QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(entry.wscleanpoint), false);
  AnsiStr lastChanged =
      entry.wsdispat != 0 ? QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(entry.wsdispat), false) : contentDate;
  KVMap headers;
  if (lanText.GetLen() != 0) {
    headers.Set(AnsiStr("X-QRN-LANTOKEN"), QivGuiBase::Val(lanText));
    headers.Set(AnsiStr("X-QRN-LANVERSION"), QivGuiBase::Val(AnsiStr(kLanVersion)));
  }
  if (TransferIsDocx(entry.fsname)) headers.Set(AnsiStr("X-QRN-CANSETFIELDS"), QivGuiBase::Val(AnsiStr("true")));
  KVMap responseHeaders;
  LONG status = 0;
  HRESULT hr = engine_->HttpGetBlob(tx, operation_.errorTexts[0], url, headers, responseHeaders, status, entry.wsid,
                                    static_cast<uint64_t>(entry.wsblobsize), entry.wsblobhash,
                                    static_cast<uint64_t>(entry.wsblobchangedat), contentDate, lastChanged, true,
                                    entry.fsid, temporaryFile, thread, &operation_);
  hr = CheckContentResponse(hr, status, url, false, given, contentDate, entry.wscleanpoint, lastChanged, entry.wsdispat,
                            responseHeaders, rescue);
  if (FAILED(hr) || rescue) {
    // No data file is the caller's then; the local name alone must not be taken for one, as a
    // caller that cleans up after a failure would remove a file of that name wherever it runs.
    temporaryFile.Clear();
    return TransferKeepRace(LeaveOperation(hr), hr);
  }
  TraceComplex(entry);
  const AnsiStr encrypt = GetResponseHeader(responseHeaders, "X-QRN-ENCRYPT");
  int64_t kind = 0;
  entry.SetVornholdWS(QivGuiBase::Str2Hyper(encrypt.GetStr(), nullptr, &kind, true, 20) == 0 &&
                      kind == kTransferVornholdKind);
  entry.SetPatchContentWS(GetResponseHeader(responseHeaders, "X-QRN-SETFIELDS").IsEqual("true", true));
  const ObjPredicateUpdate update{0xC0000000u, entry.IsVornholdWS() ? 0x40000000u : 0u};
  return engine_->LeaveWS(hr, &operation_, update, AnsiStr(), AnsiStr(), false);
}

HRESULT STDMETHODCALLTYPE WSStore::Upload(Tyvo::MonTransaction* tx, const AnsiStr& file, const AnsiStr& secondFile,
                                          const AnsiStr& text, SEntry& entry, bool& rescue,
                                          Tyvo::ISyncRunning* thread) {
  rescue = false;
  if (engine_->IsObjectRoot()) return S_FALSE;
  EnterOperation(kWSKindUpload, tx, entry.wsname, entry, false);
  const AnsiStr url = MakeContentUrl(entry.wsid, AnsiStr());
  AnsiStr cleanPoint = QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(entry.wscleanpoint), false);
  const AnsiStr localChange = QivGuiBase::TimeStamp2ISOStr(static_cast<uint64_t>(entry.fschangedat), true);
  AnsiStr notice, changedAt;
  // The upload empties its hash first: the entry keeps its own until the upload succeeded.
  AnsiStr hash = entry.wsblobhash;
  KVMap requestHeaders, responseHeaders;
  LONG status = 0;
  HRESULT hr = engine_->HttpPutFile(tx, operation_.errorTexts[0], notice, url, requestHeaders, responseHeaders, status,
                                    entry.wsid, hash, changedAt, cleanPoint, localChange, file, secondFile, text,
                                    thread, &operation_);
  int64_t changed = entry.wschangedat, clean = entry.wscleanpoint;
  hr = CheckContentResponse(hr, status, url, false, false, changedAt, changed, cleanPoint, clean, responseHeaders,
                            rescue);
  if (!FAILED(hr) && !rescue) {
    entry.wschangedat = changed;
    entry.wscleanpoint = clean;
    entry.wsblobhash = hash;
    TraceComplex(entry);
    engine_->SHNotify(notice, tx);
  }
  return TransferKeepRace(LeaveOperation(hr), hr);
}

}  // namespace CX
