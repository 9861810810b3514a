// What the stand-in hosts share inside the library: the state of one set of hosts, the makers of
// each host's application, and the PDF export they all use.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "office/kit.h"
#include "plat/mapi.h"
#include "plat/office.h"

namespace QivPlat::Office {

constexpr int kHostCount = 6;

// One Outlook item of the store.
// The MAPI object of an item: one reference, shared by the copies of the item's record.
struct MapiObjectRelease {
  void operator()(IMemoryMapiProp* object) const {
    if (object != nullptr) object->Release();
  }
};

struct StoreItem {
  std::string entryId;
  LONG folder = 0;
  std::u16string subject;
  bool deleted = false;
  std::shared_ptr<IMemoryMapiProp> mapi;
};

class HostsState {
 public:
  std::shared_ptr<Kit::Session> session = std::make_shared<Kit::Session>();
  std::thread thread;
  DWORD threadId = 0;
  // The applications held by the hosts (one reference each), on the hosts' thread.
  IDispatch* applications[kHostCount] = {};
  unsigned started[kHostCount] = {};
  // The version texts the applications answer when set; their own otherwise.
  bool versionSet[kHostCount] = {};
  std::u16string versions[kHostCount];
  std::u16string VersionOf(Host host, const char16_t* own) const {
    return versionSet[static_cast<int>(host)] ? versions[static_cast<int>(host)] : std::u16string(own);
  }
  IMessageFilter* filter = nullptr;

  // Outlook's add-in window and what it received (the window procedure runs on the hosts' thread).
  std::u16string addInClass;
  HWND addInWindow = nullptr;
  mutable std::mutex addInLock;
  std::vector<UINT> addInMessages;

  // Outlook's store and view, on the hosts' thread.
  std::vector<StoreItem> items;
  std::vector<std::string> selection;
  std::string inspected;
  unsigned nextEntry = 1;

  // A private folder for exports (LibreOffice's throw-away profile lives there).
  std::string scratch;

  IDispatch* Application(Host host);
  // The application quits: the hosts let it go; it is made anew when asked again.
  void Quit(Host host);
  StoreItem* Item(const std::string& entryId);
};

// The makers of the applications, on the hosts' thread; each answers with one reference.
IDispatch* MakeOfficeApplication(HostsState* hosts, Host host);
IDispatch* MakeOutlookApplication(HostsState* hosts);
IDispatch* MakeShellApplication(HostsState* hosts);

// Converts the file to PDF at target with LibreOffice headless in a throw-away profile below scratch;
// pages first..last (last 0: all). Without LibreOffice, a fixed small PDF. False with a reason.
bool ExportPdf(const std::string& scratch, const std::string& source, const std::string& target, LONG first,
               LONG last, std::u16string& error);
// Converts the file into another format by extension ("doc", "odt", ...) at target. False with a reason.
bool ConvertTo(const std::string& scratch, const std::string& source, const std::string& target,
               const char* extension, std::u16string& error);

// The host path of a Windows or host path text; empty when it does not map.
std::string HostPath(const std::u16string& path);

}  // namespace QivPlat::Office
