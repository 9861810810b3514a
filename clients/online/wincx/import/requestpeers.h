// What the import's server requests hand on: reading and evaluating the match records of a
// PROPFIND, the contact result, the end of the matching and a folder's children re-based, which the
// matching answers (import/importmatching.cpp); the upload stage's next item and request, the lock
// mode and the content preparation of an upload, which the upload stage answers
// (import/uploadstage.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/import/importitem.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {

class IImportRequestPeers {
 public:
  virtual ~IImportRequestPeers() = default;
  // One "response" element of a multistatus into a record; false: nothing to keep.
  virtual bool ReadMatch(CommonImport& session, QivOssXml::CXmlNode& response, ImportMatch& match);
  // The answer of a PROPFIND for the item at the depth (0 or 1), with the records read from it.
  virtual void EvaluateMatches(CommonImport& session, ImportSourceItem* item, int depth, uint32_t status,
                               std::vector<ImportMatch>& matches);
  // The server's answer to a contact: an existing contact, whether it is read-only, and whether a new
  // object is enforced.
  virtual void TakeContactResult(CommonImport& session, ImportSourceItem& item, const QivGuiBase::AnsiStr& conflict,
                                 bool readOnly, bool enforceNewObject);
  // The last outstanding matcher has answered.
  virtual void MatchingFinished(CommonImport& session);
  // The children below the base (the container they are sent to).
  virtual void PropagateContainer(ImportSourceItem& item, const QivGuiBase::AnsiStr& base);
  // The upload stage: the next item (null: none), its method path completed, the next request sent.
  virtual ImportSourceItem* NextUploadItem(CommonImport& session);
  virtual void CompleteMethodPath(CommonImport& session, ImportSourceItem& item);
  virtual void UploadNext(CommonImport& session, Monitoring::MonTransaction* transaction);
  virtual int GetLockMode(CommonImport& session, ImportSourceItem* item);
  virtual uint64_t GetTransferRate(ImportSourceItem& item);
  // The content of an upload made ready (encrypted) before it is sent; message: why it failed;
  // content: a file of the request's own sent in place of the item's (empty: the item's).
  virtual HRESULT PrepareContent(CommonImport& session, ImportSourceItem& item, QivGuiBase::AnsiStr& message,
                                 QivGuiBase::AnsiStr& content);
};
// Null: the defaults.
void SetImportRequestPeers(IImportRequestPeers* peers);
IImportRequestPeers& GetImportRequestPeers();

}  // namespace CX
