// Word's mail merge for the desktop client's serial letters: a main document bound to a data file of
// records, the records counted, and merged a range at a time into a new document that Word opens.
// WordMailing holds the document's MailMerge object; each step keeps its HRESULT and, where Word
// explains a failure, its text. WordMailingSink observes a merge through Word's application events
// and keeps the document the last merge made; the suite's own programs do not create it.
#pragma once

#include <atomic>
#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/etc/tp/source/tpoevent/connection.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/system/typewithoutinfo.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP {

class QIVTP_API WordMailing : public QivGuiBase::AutomationObject {
 public:
  WordMailing() = default;

  // Binds the document's mail merge to the data file (made a full path, read-only first when asked),
  // opened as encoded text; without a data file (null or empty) the document is made a normal
  // document again. A failed document hands on its status and text.
  WordMailing& Prepare(const WordDoc& document, const char* dataFile, bool readOnly);
  // The records of the bound data source; 0 when unknown.
  unsigned GetRecordCount();
  // Merges count records from first (counted from 0) into a new document; a count of 0 merges all
  // without touching the record range. A range that cannot be set merges nothing.
  WordMailing& Execute(unsigned first, unsigned count);
};

class QIVTP_API WordMailingSink : public QivGuiBase::TypeWithoutInfo {
 public:
  // One reference, the creator's; connected to the application when one is given.
  explicit WordMailingSink(IDispatch* application);
  WordMailingSink(const WordMailingSink&) = delete;
  WordMailingSink& operator=(const WordMailingSink&) = delete;

  // Subscribes to the application's events (an earlier subscription ends first); the Advise result.
  HRESULT Connect(IDispatch* application);
  // Drops the result document and the application; the Unadvise result (S_FALSE when unsubscribed).
  HRESULT Disconnect();

  IDispatch* GetApplication() const { return application_; }
  // The document the last merge made, without a reference; null when none.
  IDispatch* GetMergeResult() const { return result_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 protected:
  ~WordMailingSink() override;

 private:
  HRESULT AfterMerge(DISPPARAMS* params);
  HRESULT SetMergeResult(IDispatch* document);

  std::atomic<uint32_t> references_{1};
  IDispatch* application_ = nullptr;
  IDispatch* result_ = nullptr;
  Office::Connection connection_;
};

}  // namespace QivTP
