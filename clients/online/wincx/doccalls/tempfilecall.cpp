// "TempFileOperation": a server object's content as a local file of the web application, after the
// check of the page's secure token. See templocal.h for where the file goes.
#include "clients/common/ownership/ownerkey.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/doccalls/inputs.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "clients/online/wincx/doccalls/templocal.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Runs in a fixed order: token, URL, download, placing. Each failure fills args.faildata and
// returns at once, so args.outdata is set only when the file is in place.
void QrnUserContext::MsgSend_TempFileOperation(NativeArgs& args) {
  const KVMap& in = args.indata;
  const AnsiStr url = InputText(in, "url");
  const AnsiStr nameHint = InputText(in, "namehint");
  const AnsiStr folderHint = InputText(in, "folderhint");
  const bool createFolder = InputBool(in, "createfolder");
  const bool useDataDir = InputBool(in, "usedatadir");
  const AnsiStr absolutePath = InputText(in, "absolutepath");
  const AnsiStr fileModifiedAt = InputText(in, "filemodifiedat");
  const bool removeOnRelease = InputBool(in, "removeonrelease");
  AnsiStr ownerKey = InputText(in, "ownerkey");
  const KVMap token = InputDic(in, "securetoken");
  InputText(in, "operation");  // accepted; it selects nothing

  const AnsiStr id = InputText(token, "id");
  // Comes before anything is done with the URL, so that a call without a valid token causes no
  // download. A token that is no dictionary reads as an empty one and fails here for its empty id.
  if (id.GetLen() == 0 || !CheckSecureToken(id, InputText(token, "idsecure"))) {
    args.faildata = Val(MakeFailData(args.request, AnsiStr("invalid secure token")));
    return;
  }
  if (url.GetLen() == 0) {
    args.faildata = Val(MakeFailData(args.request, AnsiStr("Internal error: no url")));
    return;
  }
  // The key settled here is used for the placing and also returned, so a caller that sent none
  // learns which one applies.
  if (ownerKey.GetLen() == 0) ownerKey = GetFileOwnerKey().GetKeyText();

  const AnsiStr wsidHead = KroBase::WsidHeadFromUri(QivGuiBase::UriReference(url), nullptr, nullptr, 0, nullptr);
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), GetWsContext(), nullptr);
  transaction.Fire(NativeDocModule(), 500, AnsiStr("TempFileOperation"));

  AnsiStr error, downloaded;
  DownloadStatistics statistics;
  HRESULT result = GetSyncSide().HttpDownload(error, transaction, url, wsidHead, AnsiStr(), AnsiStr(), downloaded,
                                              statistics);
  if (FAILED(result)) {
    // The download's own text goes first; the general message for the result code only fills in
    // when there is none.
    if (error.GetLen() == 0) error = KroBase::GetCleanErrorMessage(result, '.');
    args.faildata = Val(MakeFailData(args.request, error));
    return;
  }

  const CXCommon::FileOwnerKey owner(ownerKey);
  AnsiStr path, text;
  // The same variable serves both calls. Cleared, so that a text left by the download is not
  // reported as the cause of a failed placing.
  error.Clear();
  // The empty text before the mode is the content to write when there is no download. Here the
  // downloaded file is handed over by its path, and path and text come back as results.
  result = DocLocal(owner, absolutePath, nameHint, folderHint, createFolder, 0, removeOnRelease, AnsiStr(),
                    kDocLocalUtf8, downloaded, fileModifiedAt, useDataDir, 0, path, text, error);
  if (FAILED(result)) {
    if (error.GetLen() == 0) error = KroBase::GetCleanErrorMessage(result, '.');
    // A failed placing can leave the downloaded file where it was, so it is removed here; after a
    // success it has been moved to its place.
    QivGuiBase::File(downloaded).Remove(true);
    args.faildata = Val(MakeFailData(args.request, error));
    return;
  }
  KVMap out;
  // When no path is reported back, the answer repeats the one the caller sent.
  out.SetEntry(AnsiStr("absolutepath"), Val(path.GetLen() != 0 ? path : absolutePath));
  out.SetEntry(AnsiStr("text"), Val(text));
  out.SetEntry(AnsiStr("ownerkey"), Val(ownerKey));
  args.outdata = Val(out);
}

}  // namespace CX
