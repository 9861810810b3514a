// Word's mail merge and its event sink: see wordmailing.h.
#include "qiv/etc/tp/source/tpword/wordmailing.h"

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"

namespace QivTP {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

// __FILE__ and __LINE__ expand here, so records carry this helper's position and callers are told
// apart by their text.
void MailingTrace(unsigned level, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, level, "QIVTP", __FILE__, __LINE__, text.GetStr());
}

// Word's ApplicationEvents3.
constexpr GUID kWordApplicationEvents3 = {0x00020A00u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The members of Document, MailMerge and MailMergeDataSource.
constexpr long kDocumentMailMerge = 27;
// Member numbers mean something only on their own object: 1, 4, 105 and 112 are invoked on the
// MailMerge object, 7, 8 and 9 on its data source.
constexpr long kMainDocumentType = 1;
constexpr long kDataSource = 4;
constexpr long kExecute = 105;
constexpr long kOpenDataSource = 112;
constexpr long kActiveRecord = 7;
constexpr long kFirstRecord = 8;
constexpr long kLastRecord = 9;
constexpr long kNotAMergeDocument = -1;
// Put into ActiveRecord, this negative value moves to a record instead of naming one; reading
// ActiveRecord back then gives a real number.
constexpr long kLastDataSourceRecord = -7;
constexpr long kOpenFormatEncodedText = 5;

constexpr unsigned long kMailingLocale = LOCALE_USER_DEFAULT;

// Each parameter list ends with an empty string and the table with an empty name, which is the
// mark that stops MailingEventName.
const QivGuiBase::TypeWithoutInfo::Names kMailingNames[] = {
    {1, u"Startup", {u""}},
    {2, u"Quit", {u""}},
    {3, u"DocumentChange", {u""}},
    {4, u"DocumentOpen", {u"Doc", u""}},
    {6, u"DocumentBeforeClose", {u"Doc", u"Cancel", u""}},
    {7, u"DocumentBeforePrint", {u"Doc", u"Cancel", u""}},
    {8, u"DocumentBeforeSave", {u"Doc", u"SaveAsUI", u"Cancel", u""}},
    {9, u"NewDocument", {u"Doc", u""}},
    {10, u"WindowActivate", {u"Doc", u"Wn", u""}},
    {11, u"WindowDeactivate", {u"Doc", u"Wn", u""}},
    {12, u"WindowSelectionChange", {u"Sel", u""}},
    {13, u"WindowBeforeRightClick", {u"Sel", u"Cancel", u""}},
    {14, u"WindowBeforeDoubleClick", {u"Sel", u"Cancel", u""}},
    {15, u"EPostagePropertyDialog", {u"Doc", u""}},
    {16, u"EPostageInsert", {u"Doc", u""}},
    {17, u"MailMergeAfterMerge", {u"Doc", u"DocResult", u""}},
    {18, u"MailMergeAfterRecordMerge", {u"Doc", u""}},
    {19, u"MailMergeBeforeMerge", {u"Doc", u"StartRecord", u"EndRecord", u"Cancel", u""}},
    {20, u"MailMergeBeforeRecordMerge", {u"Doc", u"Cancel", u""}},
    {21, u"MailMergeDataSourceLoad", {u"Doc", u""}},
    {22, u"MailMergeDataSourceValidate", {u"Doc", u"Handled", u""}},
    {23, u"MailMergeWizardSendToCustom", {u"Doc", u""}},
    {24, u"MailMergeWizardStateChange", {u"Doc", u"FromState", u"ToState", u"Handled", u""}},
    {25, u"WindowSize", {u"Doc", u"Wn", u""}},
    {0, u"", {u""}},
};

// The event's name, null for an identifier that is no event of the table (5 included).
const char16_t* MailingEventName(DISPID id) {
  for (const auto* n = kMailingNames; n->name[0] != 0; ++n)
    if (n->id == id) return n->name;
  return nullptr;
}

// The data source of a merge, with a reference, or null; status takes the read's HRESULT.
IDispatch* MailingDataSource(IDispatch* mailMerge, HRESULT& status) {
  // Stays null when the read fails; otherwise the caller owns the reference and has to release it.
  IDispatch* source = nullptr;
  Invocation read(mailMerge, kDataSource, "DataSource", 0, false, kMailingLocale);
  read.Get(&source);
  status = static_cast<long>(read);
  return source;
}

}  // namespace

WordMailing& WordMailing::Prepare(const WordDoc& document, const char* dataFile, bool readOnly) {
  // One object may be prepared several times, so Exit runs ahead of the checks and their early
  // returns.
  Exit();
  if (document.GetStatus() < 0) {
    status_ = document.GetStatus();
    message_ = document.GetMessage();
    return *this;
  }
  IDispatch* mailMerge = nullptr;
  Invocation read(document, kDocumentMailMerge, "MailMerge", 0, false, kMailingLocale);
  read.Get(&mailMerge);
  status_ = static_cast<long>(read);
  if (FAILED(status_) || mailMerge == nullptr) {
    // A read that succeeds without an object is turned into a failure, because GetRecordCount and
    // Execute look at nothing but status_ < 0 before they use target_.
    if (SUCCEEDED(status_)) status_ = OLE_E_BLANK;
    read.Msg(message_);
    return *this;
  }
  Init(mailMerge);
  // Gives back the reference the property read handed over; from here on the code works through
  // target_.
  mailMerge->Release();
  if (dataFile != nullptr && dataFile[0] != 0) {
    const QivGuiBase::File file{AnsiStr(dataFile)};
    // Word runs as a process with its own current directory, where a relative name could lead to
    // another file.
    const AnsiStr path = file.GetName();
    MailingTrace(1, QivGuiBase::FmtArgs("WordMailing: data from [%s]", path.GetStr()));
    // Done before Word opens the file. A refusal is traced and the merge goes on; GetLastError is
    // read first, before formatting or tracing can overwrite it.
    if (readOnly && !file.SetAccess(1)) {
      const unsigned long error = GetLastError();
      MailingTrace(4, QivGuiBase::FmtArgs("WordMailing: failed to set read access to data source (%lu)", error));
    }
    Invocation open(target_, kOpenDataSource, "OpenDataSource", 16, false, kMailingLocale);
    // Arguments are set by position: 5 and 7 to 16 are left out and reach Word as missing.
    open.Arg(1, path).Arg(2, kOpenFormatEncodedText).Arg(3, false).Arg(4, readOnly).Arg(6, false).Call();
    status_ = static_cast<long>(open);
    // Cleared first, so that the text of an earlier failure does not outlive a success.
    message_ = AnsiStr();
    open.Msg(message_);
    return *this;
  }
  // Reached for a null or an empty name alike. Afterwards the document has no data source:
  // GetRecordCount gives 0 and Execute with a range ends in OLE_E_BLANK.
  Invocation put(target_, kMainDocumentType, "MainDocumentType", 1, false, kMailingLocale);
  put.Put(kNotAMergeDocument);
  status_ = static_cast<long>(put);
  return *this;
}

// Counts by moving the source to its last record and reading that record's number, so the active
// record has changed afterwards. A 0 may mean failure or no records; status_ tells them apart.
unsigned WordMailing::GetRecordCount() {
  if (status_ < 0) return 0;
  IDispatch* source = MailingDataSource(target_, status_);
  if (source == nullptr) return 0;
  unsigned count = 0;
  Invocation put(source, kActiveRecord, "ActiveRecord", 1, false, kMailingLocale);
  put.Put(kLastDataSourceRecord);
  status_ = static_cast<long>(put);
  if (SUCCEEDED(status_)) {
    long last = 0;
    Invocation get(source, kActiveRecord, "ActiveRecord", 0, false, kMailingLocale);
    get.Get(last);
    status_ = static_cast<long>(get);
    if (SUCCEEDED(status_)) {
      MailingTrace(1, QivGuiBase::FmtArgs("WordMailing: last record = %ld", last));
      // Zero and negative numbers stand for no record; cast unchecked, -1 would become 4294967295.
      if (last > 0) count = static_cast<unsigned>(last);
    }
  }
  source->Release();
  return count;
}

WordMailing& WordMailing::Execute(unsigned first, unsigned count) {
  if (status_ < 0) return *this;
  if (count > 0) {
    // A range that cannot be set must not fall back to merging every record: the caller's loop of
    // single records would merge them all, count times over.
    IDispatch* source = MailingDataSource(target_, status_);
    // status_ is already a failure when the read was refused; a successful read without a source
    // gets its own status and text here.
    if (source == nullptr) {
      if (SUCCEEDED(status_)) {
        status_ = OLE_E_BLANK;
        message_ = AnsiStr("The document has no mail merge data source");
      }
      return *this;
    }
    Invocation from(source, kFirstRecord, "FirstRecord", 1, false, kMailingLocale);
    // first counts from 0, Word's records from 1, and both ends are included: first 4, count 1
    // gives 5 to 5; first 1, count 3 gives 2 to 4.
    from.Put(static_cast<long>(first + 1));
    status_ = static_cast<long>(from);
    if (SUCCEEDED(status_)) {
      Invocation to(source, kLastRecord, "LastRecord", 1, false, kMailingLocale);
      to.Put(static_cast<long>(first + count));
      status_ = static_cast<long>(to);
      // The Invocation ends with this block, so its text has to be fetched here.
      if (FAILED(status_)) to.Msg(message_);
    } else {
      from.Msg(message_);
    }
    source->Release();
    if (FAILED(status_)) return *this;
  }
  Invocation merge(target_, kExecute, "Execute", 1, false, kMailingLocale);
  // False for the first argument keeps Word from pausing the merge to show a dialog on an error.
  merge.Arg(1, false).Call();
  status_ = static_cast<long>(merge);
  message_ = AnsiStr();
  merge.Msg(message_);
  return *this;
}

// ---- the sink ----

WordMailingSink::WordMailingSink(IDispatch* application)
    : TypeWithoutInfo(kMailingNames), connection_(1, &kWordApplicationEvents3) {
  // The result is dropped here; a caller who needs it passes null and calls Connect itself.
  Connect(application);
}

WordMailingSink::~WordMailingSink() { Disconnect(); }

HRESULT WordMailingSink::Connect(IDispatch* application) {
  Disconnect();
  if (application == nullptr) return S_FALSE;
  application->AddRef();
  // Set whatever the subscription returns, so success is told by the HRESULT and not by
  // GetApplication.
  application_ = application;
  return connection_.Connect(application, static_cast<IDispatch*>(this));
}

HRESULT WordMailingSink::Disconnect() {
  SetMergeResult(nullptr);
  if (application_ == nullptr) return connection_.Disconnect();
  // The member is cleared before the calls out, so a nested Disconnect finds nothing to release
  // twice; the reference itself is kept until the subscription has ended.
  IDispatch* application = application_;
  application_ = nullptr;
  const HRESULT hr = connection_.Disconnect();
  application->Release();
  return hr;
}

HRESULT STDMETHODCALLTYPE WordMailingSink::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  // A connection point asks its sink for the event interface, which is a dispatch interface, so
  // IDispatch answers for it.
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == kWordApplicationEvents3) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE WordMailingSink::AddRef() { return ++references_; }

ULONG STDMETHODCALLTYPE WordMailingSink::Release() {
  // Kept in a local, since no member may be read after delete this.
  const uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT WordMailingSink::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  const char16_t* name = MailingEventName(id);
  if (name == nullptr) return DISP_E_MEMBERNOTFOUND;
  MailingTrace(1, "|WORD| " + AnsiStr(QivGuiBase::WideStr(name)));
  // Word is quitting, so the sink lets go of the result document and the application now instead
  // of holding them until its own end.
  if (id == 2) return Disconnect();
  if (id == 17) return AfterMerge(params);
  return S_OK;
}

HRESULT WordMailingSink::AfterMerge(DISPPARAMS* params) {
  const long index = GetIndex(1, params);
  // Without the argument, or with one of another type, the earlier result stays. The type is
  // checked first because pdispVal is a pointer only under VT_DISPATCH.
  if (index < 0 || params->rgvarg[index].vt != VT_DISPATCH) return S_FALSE;
  return SetMergeResult(params->rgvarg[index].pdispVal);
}

HRESULT WordMailingSink::SetMergeResult(IDispatch* document) {
  // Taking the new reference before dropping the old keeps the document alive when the same one is
  // set again.
  if (document != nullptr) document->AddRef();
  IDispatch* previous = result_;
  result_ = document;
  if (previous != nullptr) previous->Release();
  return previous == nullptr && document == nullptr ? S_FALSE : S_OK;
}

}  // namespace QivTP
