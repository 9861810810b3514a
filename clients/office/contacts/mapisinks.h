// What contact sync hears from Outlook: sinks on a synchronised folder, on its subfolder and item
// collections, on one opened item and on one explorer window. They refuse what cannot be
// synchronised, record what arrived or went and post a message without data to the contact-sync
// window; the cycle does the work later. Outlook calls them on its user-interface thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "clients/office/export.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/tpoevent/connection.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/system/typewithoutinfo.h"

namespace OxAddIn {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

// The entry id and store id of an Outlook folder.
struct OXADDIN_API NodeIdentity {
  AnsiStr entryId;
  AnsiStr storeId;
  bool IsEqual(const NodeIdentity& other) const;
  void Initialize(IDispatch* folder);
  void Clear();
};

// What an item sink learnt of its item at its first change.
struct OXADDIN_API MapiChangeIdentity {
  AnsiStr hint;
  AnsiStr entryId;
  bool photoSeen = false;
  NodeIdentity parent;
  MapiChangeIdentity& Initialize(IDispatch* item);
  void AttachmentSeen(IDispatch* attachment);
  void Clear();
};

// The shared part of the four sinks: one reference count, one outgoing interface of Outlook and the
// source advised on.
class OXADDIN_API MapiSinkBase : public QivGuiBase::TypeWithoutInfo {
 public:
  MapiSinkBase(const Names* names, const GUID& events);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT Connect(IDispatch* source);
  HRESULT Disconnect();
  bool IsAdvised() const { return source_ != nullptr; }
  IDispatch* Source() const { return source_; }
  const GUID& Events() const { return events_; }

 protected:
  ~MapiSinkBase() override;
  // Traces the call and answers S_OK; derived sinks act on their events.
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override = 0;

 private:
  std::atomic<ULONG> refs_{1};
  GUID events_;
  QivTP::Office::Connection connection_;
  IDispatch* source_ = nullptr;
};

class OXADDIN_API FolderSink final : public MapiSinkBase {
 public:
  static constexpr DISPID kBeforeFolderMove = 0xFBA8;
  static constexpr DISPID kBeforeItemMove = 0xFBA9;
  FolderSink(HWND window, bool parent, const AnsiStr& trashStoreId, const AnsiStr& trashEntryId);
  bool TakeRemovals(std::vector<Val>& trashed, std::vector<Val>& deleted);
  // Set only while contact sync deletes folders or contacts itself.
  bool folderRemovalRunning = false;
  bool leafRemovalRunning = false;
  const std::vector<Val>& Trashed() const { return trashed_; }
  const std::vector<Val>& Deleted() const { return deleted_; }

 protected:
  ~FolderSink() override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  HWND window_;
  bool parent_;
  AnsiStr trashStoreId_;
  AnsiStr trashEntryId_;
  std::vector<Val> trashed_;
  std::vector<Val> deleted_;
};

class OXADDIN_API ListSink final : public MapiSinkBase {
 public:
  ListSink(const char* tag, HWND window, bool leaf, bool collect);
  bool SawChanges();
  bool TakeArrivals(std::vector<Val>& out);
  uint32_t ArrivalCount() const { return arrivalCount_; }
  // The arrivals counted since the last time asked.
  uint32_t TakeArrivalCount() {
    const uint32_t count = arrivalCount_ - arrivalsTaken_;
    arrivalsTaken_ = arrivalCount_;
    return count;
  }
  uint32_t ChangeCount() const { return changeCount_; }
  bool ChangeReported() const { return changeReported_; }
  const std::vector<Val>& Arrivals() const { return arrivals_; }

 protected:
  ~ListSink() override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  const char* kind_;
  const char* tag_;
  HWND window_;
  bool leaf_;
  bool collect_;
  uint32_t arrivalCount_ = 0;
  uint32_t arrivalsTaken_ = 0;
  std::vector<Val> arrivals_;
  uint32_t changeCount_ = 0;
  bool changeReported_ = false;
};

class OXADDIN_API ItemSink final : public MapiSinkBase {
 public:
  ItemSink(HWND window, uint32_t serial, IDispatch* item);
  void Connect(IDispatch* item);
  HRESULT Disconnect();
  HRESULT Change(DISPPARAMS* params);
  bool IsConnected() const { return connected_; }
  bool HasPendingChange() const { return changeSeen_ && identity_.hint.IsValid() && identity_.entryId.IsValid(); }
  bool ChangeSeen() const { return changeSeen_; }
  const MapiChangeIdentity& Identity() const { return identity_; }
  // The pending change (with its hint and entry id) handed over once, the sink then empty again.
  bool TakeChange(MapiChangeIdentity& out);
  uint32_t Serial() const { return serial_; }

 protected:
  ~ItemSink() override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  HWND window_;
  uint32_t serial_;
  bool connected_ = false;
  bool changeSeen_ = false;
  MapiChangeIdentity identity_;
};

class OXADDIN_API FolderUiSink final : public MapiSinkBase {
 public:
  FolderUiSink(uint32_t serial, IDispatch* explorer);
  uint32_t Serial() const { return serial_; }

 protected:
  ~FolderUiSink() override;
  HRESULT Exec(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 private:
  uint32_t serial_;
};

}  // namespace OxAddIn
