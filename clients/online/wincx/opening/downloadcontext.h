// What a document download needs of its user context and of the work that follows it: the bulletin
// of the document, the replies to the caller, the decryption of the received file, the printer
// choice and the tracking wake; and the next operations of a chain that are not downloads (the
// upload, the comparison of two documents, the mail merge).
//
// The context of a user context answers through the context's own slots where it has them; the
// rest is not there yet and fails clearly (traced "[CX][WAIT] <name>").
#pragma once

#include <cstdint>
#include <memory>

#include "clients/online/wincx/context/cxinterfaces.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}
namespace CXCommon {
class FileOwnerKey;
}

namespace CX {

class DocEntry;
class QrnUserContext;

// What the failing defaults answer.
inline constexpr HRESULT kDownloadWaiting = E_NOTIMPL;

class IDownloadContext {
 public:
  virtual ~IDownloadContext() = default;
  // The user context itself, for the continuations; its WebDAV verbs.
  virtual IUserContextMain* GetMain() = 0;
  virtual IHttpDAV* GetDav() = 0;

  // The bulletin of a document, by its id.
  virtual bool IsBulletinMarked(uint32_t bulletin) = 0;
  virtual void SetBulletinNote(uint32_t bulletin, const QivGuiBase::AnsiStr& text) = 0;
  // done of total; a negative one shows an unknown meter.
  virtual void SetBulletinMeter(uint32_t bulletin, int64_t total, int64_t done, bool first, bool second) = 0;
  // The end of the document's work: text and details shown for displayTime seconds; warning marks it.
  virtual void FeedBulletin(uint32_t bulletin, LONG displayTime, const QivGuiBase::AnsiStr& text,
                            const QivGuiBase::AnsiStr& details, bool warning) = 0;
  virtual void CloseBulletin(uint32_t bulletin, LONG displayTime, const QivGuiBase::AnsiStr& text) = 0;
  virtual void HideBulletinProgress(uint32_t bulletin) = 0;
  virtual void HideBulletinDetailsAction(uint32_t bulletin) = 0;
  // The details action "resconf" with the clean point and the conflict message; the user context's
  // downloads offer it on the bulletin, the default (for contexts without bulletins) traces
  // "[CX][WAIT] SetBulletinResolveConflict".
  virtual void SetBulletinResolveConflict(uint32_t bulletin, const QivGuiBase::AnsiStr& cleanpoint,
                                          const QivGuiBase::AnsiStr& message);

  // The JSON text to the caller's window (decimal handle), with its call id when there is one.
  virtual HRESULT ReplyToCaller(const QivGuiBase::AnsiStr& window, const QivGuiBase::AnsiStr& id,
                                const QivGuiBase::AnsiStr& callback, const QivGuiBase::AnsiStr& json) = 0;
  // A target "*<window>[*<id>[*...]]" answered as ReplyToCaller; any other text: nothing, S_OK.
  virtual HRESULT ReplyToTarget(const QivGuiBase::AnsiStr& target, const QivGuiBase::AnsiStr& json) = 0;

  // Decrypts source into target for the object; failure: the failure text; success may give a warning.
  virtual HRESULT DecryptFile(const Monitoring::MonTransaction& transaction, QivGuiBase::AnsiStr& failure,
                              QivGuiBase::AnsiStr& warning, const QivGuiBase::AnsiStr& objectHead,
                              const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& target) = 0;
  // Lets the user choose a printer for the print verb (which it may replace); ERROR_CANCELLED as
  // HRESULT when none is chosen.
  virtual HRESULT ChoosePrinter(const QivGuiBase::AnsiStr& displayName, QivGuiBase::AnsiStr& verb) = 0;
  virtual void WakeTracking() = 0;
};

// The next operations of a download chain that are not downloads.
class IDownloadFollowUps {
 public:
  virtual ~IDownloadFollowUps() = default;
  // The upload of the entry's file with the usecase.
  virtual HRESULT StartUpload(bool async, const CXCommon::FileOwnerKey* ownerKey, IDownloadContext* context,
                              const QivGuiBase::AnsiStr& callback, const QivGuiBase::AnsiStr& callerWindow,
                              const QivGuiBase::AnsiStr& callerId, const Monitoring::MonTransaction& transaction,
                              int32_t usecase, const DocEntry& entry, const KroBase::WsContext& workspace);
  // The comparison of the two local files.
  virtual HRESULT CompareLocalDocuments(const QivGuiBase::AnsiStr& first, const QivGuiBase::AnsiStr& second,
                                        const QivGuiBase::AnsiStr& displayName, const QivGuiBase::AnsiStr& extension,
                                        const CXCommon::FileOwnerKey* ownerKey, QivGuiBase::AnsiStr& message);
  // All records into one new document, or one document per record (the letters into the record).
  virtual HRESULT CreateMergedDocument(QivGuiBase::AnsiStr& message, DocEntry& entry, IUserContextMain* main);
  virtual HRESULT CreateSplitMergedDocuments(QivGuiBase::AnsiStr& message, DocEntry& entry, IUserContextMain* main);
};

// Null puts the waiting defaults back.
void SetDownloadFollowUps(IDownloadFollowUps* followUps);
IDownloadFollowUps& GetDownloadFollowUps();

// The download context of a user context; the caller owns it, the user context must outlive it.
std::unique_ptr<IDownloadContext> MakeDownloadContext(QrnUserContext* cx);

// The download context of a user context that transfers started by its native calls report to: one
// per user context for the life of the process, since a transfer's thread uses it after the call.
IDownloadContext* GetLastingDownloadContext(QrnUserContext* cx);

// ReplyToCaller's message: the callback and the JSON text in parentheses with code 101, or with an id
// the id, "|" and that text with code 104, sent to the window of the decimal handle. E_FAIL for an
// empty window text; S_FALSE, nothing sent, when it names no window.
HRESULT ReplyToWindow(const QivGuiBase::AnsiStr& window, const QivGuiBase::AnsiStr& id,
                      const QivGuiBase::AnsiStr& callback, const QivGuiBase::AnsiStr& json);
// The window and the id of a reply target "*<window>[*<id>[*...]]"; false for any other text.
bool SplitReplyTarget(const QivGuiBase::AnsiStr& target, QivGuiBase::AnsiStr& window, QivGuiBase::AnsiStr& id);

}  // namespace CX
