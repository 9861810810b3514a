// The interfaces through which the rest of the desktop client reaches its user context: each one is a
// base of its own inside the context object, in a fixed order, with its operations in slot order.
#pragma once

#include "clients/common/singletons/lazyobjects.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/monitoring/upload/monhttp.h"
#include "plat/com.h"
#include "plat/msgqueue.h"
#include "qiv/etc/mivdra/cryptcli/cryptclienthttp.h"
#include "qiv/etc/tp/source/combind/bindprogressor.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

// The command group of the user context's command target (IOleCommandTarget::Exec).
// {9EC5B7FC-EF3F-4269-899C-4B10459B5A19}: commands 1 (a line for the thread's log), 2 (reconnect),
// 3 (whether the sync root misses its connection), 11 (a native call).
inline constexpr GUID kUserContextCommandGroup = {
    0x9EC5B7FCu, 0xEF3Fu, 0x4269u, {0x89, 0x9C, 0x4B, 0x10, 0x45, 0x9B, 0x5A, 0x19}};

class ToolThread;
class CommonImport;

// The sync engine's HTTP interface of the sync side (its GET).
struct IHttpSync {
  virtual HRESULT HttpGet(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                          const QivGuiBase::AnsiStr& url, QivGuiBase::KVMap& headers, QivGuiBase::AnsiStr& response,
                          QivGuiBase::KVMap& responseHeaders, LONG& status) = 0;
  // The posts of the user context without parent window.
  virtual HRESULT HttpPostFile(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                               const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& contentType,
                               const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                               const QivGuiBase::File& responseFile, QivGuiBase::KVMap& responseHeaders,
                               LONG& status) = 0;
  virtual HRESULT HttpPostBuffer(QivGuiBase::AnsiStr& error, const Monitoring::MonTransaction& transaction,
                                 const QivGuiBase::AnsiStr& url, const QivGuiBase::AnsiStr& contentType,
                                 const QivGuiBase::AnsiStr& body, const QivGuiBase::KVMap& headers,
                                 QivGuiBase::AnsiStr& response, LONG& status, bool ignoreConflict, bool compress) = 0;

 protected:
  ~IHttpSync() = default;
};

// The monitoring library's transport with the client's last slot, which does nothing.
struct IMonitoringHttpClient : public Monitoring::IMonitoringHttp {
  virtual HRESULT STDMETHODCALLTYPE Idle() = 0;

 protected:
  ~IMonitoringHttpClient() = default;
};

// The document files' encryption through the key server. The transaction is the caller's and is not
// used; key: the object whose room key encrypts.
struct ICrypt : public IUnknown {
  // flag in: none is asked; out: the client's refusal flag, with which a failure still answers S_OK.
  virtual HRESULT STDMETHODCALLTYPE Encrypt(const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& error,
                                            const QivGuiBase::AnsiStr& key, const QivGuiBase::AnsiStr& source,
                                            const QivGuiBase::AnsiStr& target, bool& flag) = 0;
  // warning: a decrypted file without integrity information, or whose check failed.
  virtual HRESULT STDMETHODCALLTYPE Decrypt(const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& error,
                                            QivGuiBase::AnsiStr& warning, const QivGuiBase::AnsiStr& key,
                                            const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& target) = 0;

 protected:
  ~ICrypt() = default;
};

struct IUserContext : public ICrypt {
  virtual const KroBase::WsContext& STDMETHODCALLTYPE GetWsContext() = 0;

 protected:
  ~IUserContext() = default;
};

// Bulletin positions are 1 to 40.
struct IUserContextMain : public IUserContext {
  // address: "*window*function" or "*window*callback*function"; any other address does nothing (S_OK).
  virtual HRESULT STDMETHODCALLTYPE ExecJSAddress(const QivGuiBase::AnsiStr& address,
                                                  const QivGuiBase::AnsiStr& argument) = 0;
  // Sends "function(argument)" (code 101), or with a callback "callback|function(argument)" (code 104),
  // to the browser window whose handle the window text gives in decimal. The function must be a dotted
  // identifier and the argument one JSON value, else E_INVALIDARG and nothing is sent; E_FAIL for an
  // empty or vanished window.
  virtual HRESULT STDMETHODCALLTYPE ExecJS(const QivGuiBase::AnsiStr& window, const QivGuiBase::AnsiStr& callback,
                                           const QivGuiBase::AnsiStr& function,
                                           const QivGuiBase::AnsiStr& argument) = 0;
  // verb: the asking verb is replaced by the chosen printer's print verb (S_OK, or 0x800704C7 when no
  // printer was chosen); any other verb stays (S_FALSE).
  virtual HRESULT STDMETHODCALLTYPE ChoosePrintVerb(const QivGuiBase::AnsiStr& path, QivGuiBase::AnsiStr& verb) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unused() = 0;
  virtual HRESULT STDMETHODCALLTYPE StartToolThread(ToolThread* thread) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndToolThread(ToolThread* thread) = 0;
  virtual void STDMETHODCALLTYPE WakeTracking() = 0;
  // The eleven bulletin operations, each under the bulletin list's lock. A declaration with slot 0
  // takes a slot (the document's persisted one for a key text, else a transient one) and gives its
  // number back, 0 when none is free; every operation on slot 0 or a free slot does nothing.
  virtual void STDMETHODCALLTYPE DeclareBulletin(unsigned& slot, const QivGuiBase::AnsiStr& title,
                                                 const QivGuiBase::AnsiStr& iconCaption,
                                                 const QivGuiBase::AnsiStr& keyText, uint32_t stateCode,
                                                 uint32_t stateFlags, const QivGuiBase::AnsiStr& iconLocation,
                                                 const QivGuiBase::AnsiStr& note) = 0;
  // Ignored while the bulletin is marked.
  virtual void STDMETHODCALLTYPE UpdateBulletinNote(int position, const QivGuiBase::AnsiStr& note) = 0;
  // done x 10000 / total (10000 for a total of 0), no bar when either is negative.
  virtual void STDMETHODCALLTYPE UpdateBulletinMeter(int position, int64_t total, int64_t done, bool cancellable,
                                                     bool detailsFlag) = 0;
  // Shown for displayTime seconds and one tick more; with second or third text they are the details.
  virtual void STDMETHODCALLTYPE FeedBulletin(int position, LONG displayTime, const QivGuiBase::AnsiStr& first,
                                              const QivGuiBase::AnsiStr& second, const QivGuiBase::AnsiStr& third) = 0;
  // The same with the details as a warning.
  virtual void STDMETHODCALLTYPE FeedBulletinLast(int position, LONG displayTime, const QivGuiBase::AnsiStr& first,
                                                  const QivGuiBase::AnsiStr& second,
                                                  const QivGuiBase::AnsiStr& third) = 0;
  // The notice "Document was overwritten" with the text.
  virtual void STDMETHODCALLTYPE MarkBulletinOverwritten(int position, const QivGuiBase::AnsiStr& detail) = 0;
  virtual void STDMETHODCALLTYPE OfferConflictResolution(int position, const QivGuiBase::AnsiStr& first,
                                                         const QivGuiBase::AnsiStr& second) = 0;
  // Clears the notice.
  virtual void STDMETHODCALLTYPE HideBulletinProgress(int position) = 0;
  virtual void STDMETHODCALLTYPE HideBulletinDetailsAction(int position) = 0;
  // A note shown for displayTime seconds.
  virtual void STDMETHODCALLTYPE FeedBulletinText(int position, LONG displayTime, const QivGuiBase::AnsiStr& text) = 0;
  // Whether the bulletin is marked (its running work was interrupted); the mark stays.
  virtual bool STDMETHODCALLTYPE TestBulletinMark(int position) = 0;
  // The import map forgets the importer (and releases its reference) when the importer's key names it.
  virtual void STDMETHODCALLTYPE RemoveImport(CommonImport* importer) = 0;
  // windowText: the browser window's handle in decimal.
  virtual bool STDMETHODCALLTYPE AskBrowserIsValid(const QivGuiBase::AnsiStr& windowText,
                                                   const QivGuiBase::AnsiStr& text) = 0;
  virtual IHttpSync* STDMETHODCALLTYPE GetHttpSync() = 0;

 protected:
  ~IUserContextMain() = default;
};

// {6F0B2C3D-41A7-4E55-B8D2-93C6A1E47F10}
inline constexpr IID IID_IHttpDAV = {0x6F0B2C3Du, 0x41A7u, 0x4E55u, {0xB8, 0xD2, 0x93, 0xC6, 0xA1, 0xE4, 0x7F, 0x10}};

// The document operations' verbs. Each hands the request to an HTTP operation that carries the
// caller's request provider and response processor; asynchronous runs it on a thread of its own,
// else on the calling thread. The second flag goes to the operation unchanged. A synchronous verb
// answers S_OK whatever the request gave: the outcome reaches the processor only.
struct IHttpRequestProvider;
struct IHttpResponseProcessor;
struct IHttpDAV {
  virtual HRESULT STDMETHODCALLTYPE Get(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                                      IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                      bool asynchronous, bool secondFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Put(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                                      IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                      bool asynchronous, bool secondFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Post(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                                      IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                      bool asynchronous, bool secondFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Lock(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                                      IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                      bool asynchronous, bool secondFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                                      IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                      bool asynchronous, bool secondFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE MkCol(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                                      IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                      bool asynchronous, bool secondFlag) = 0;
  virtual HRESULT STDMETHODCALLTYPE PropFind(const Monitoring::MonTransaction& transaction, const QivGuiBase::AnsiStr& url,
                                      IHttpRequestProvider* provider, IHttpResponseProcessor* processor,
                                      bool asynchronous, bool secondFlag) = 0;

 protected:
  ~IHttpDAV() = default;
};

using CXCommon::IUserContextDeviceAuthentication;

}  // namespace CX
