// The sync-state requests of the shell extension and the small login and folder commands of the main
// window: the item state codes and flags, the answers of the item and user queries, and the parsing
// of the application-load request.
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

// The state codes of an item as the shell extension reads them.
enum ItemStateCode : int32_t {
  kItemEmptyPath = -1,
  kItemPurged = 0,
  kItemIdle = 1,
  kItemError = 2,
  kItemPending = 5,
  kItemNoVersion = 9,
  kItemNoIndex = 10,
  kItemUnknownKind = 11,
  kItemQueryFailed = 12,
  kItemNoEngine = 13,
  kItemNeverStarted = 14,
  kItemWorkerNotStarted = 15,
  kItemStopped = 16,
};

enum ItemFlag : uint32_t {
  kItemFlagPerUser = 0x1,
  kItemFlagPinned = 0x4,
  kItemFlagUnpinned = 0x8,
  kItemFlagRoot = 0x10,
};

// The code of an engine's transfer kind.
int32_t ItemStateOfKind(uint32_t kind);

// Whether the context names a root folder of the version the sync features need, and it exists.
bool IsSyncRootPresent(const KroBase::SyncDirContext& context);

// The five fields of an item answer, each in extended quoting, one blank apart.
QivGuiBase::AnsiStr MakeItemInfoAnswer(int32_t code, const QivGuiBase::AnsiStr& wsid,
                                       const QivGuiBase::AnsiStr& error, uint32_t flags, bool exact);

// The nine tokens of an application-load request; missing ones are empty or 0.
struct AppLoadRequest {
  QivGuiBase::AnsiStr uri;
  int64_t number = 0;
  QivGuiBase::AnsiStr texts[5];
  uint32_t option = 0;
};
// False for the shared-buffer form (a leading "!").
bool ParseAppLoadRequest(const QivGuiBase::AnsiStr& request, AppLoadRequest& out);

class QrnUserContext;
class DocEntry;
class NetworkEventHandler;


// A dated task mark under the context's key, subkey "user", subkey "tasks": the value named by the
// task holds the kind letter, a blank and the local date-time of the mark (the bulletins' dated task
// values, bulletinstore.h). Recording writes a fresh mark; consuming answers whether a mark of that
// kind at most 15 minutes old was there and removes it; a stale one goes in any case.
bool SetRegistryFlag(const QivGuiBase::Registry& contextKey, const char* task, char kind, bool consume);
QivGuiBase::Registry TasksKey(const QivGuiBase::Registry& contextKey);
// One mark value of a key: written fresh, or read (true when of that kind and at most 15 minutes old)
// and, with remove, removed when it is of that kind; LookupDatedEntry without an operand key.
bool WriteMark(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name, char kind);
bool ReadMark(const QivGuiBase::Registry& key, const QivGuiBase::AnsiStr& name, char kind, bool remove);

// The calls of these commands to work that later parts of the client build. Each default traces
// "[CX][WAIT] <name> [<argument>]" and answers as a call that could not run.
class ISyncCommandPeers {
 public:
  virtual ~ISyncCommandPeers() = default;
  // Loads the web application into an application window of the context (the context's App2020).
  virtual HRESULT App2020(QrnUserContext& cx, const QivGuiBase::UriReference& uri, int64_t number,
                          const QivGuiBase::AnsiStr (&texts)[5], uint32_t option, bool flag);
  virtual void ReloadContextList(QrnUserContext& cx);
  // Whether the context has usable login credentials (false).
  virtual bool CheckLogin(QrnUserContext& cx);
  // Device-token authentication, else the login process; whether the device token authenticated
  // (false).
  virtual bool ShowLogin(QrnUserContext& cx, Monitoring::MonTransaction& transaction, bool prompt);
  virtual void PushExports(QrnUserContext& cx, int kind, bool flag);
  // The sync device check of that kind (false).
  virtual bool SyncDeviceCheck(QrnUserContext& cx, int kind, bool flag);
  // A new handler for the context's sync-root context (none).
  virtual NetworkEventHandler* CreateNetworkEventHandler(QrnUserContext& cx);
  // Logs the credentials out of the context and, with withDevice, of the device.
  virtual void UserContextLogout(QrnUserContext& cx, bool withDevice);
  // Continues the reading of a document that is being viewed.
  virtual void ContinueRead(QrnUserContext& cx, DocEntry& entry, bool running, bool tracked);
  // A command of the user-interface host container (E_NOTIMPL).
  virtual HRESULT ContainerExec(QrnUserContext& cx, DWORD command);
};

// Null: the waiting defaults.
void SetSyncCommandPeers(ISyncCommandPeers* peers);
ISyncCommandPeers& GetSyncCommandPeers();

}  // namespace CX
