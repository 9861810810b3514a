// What the stand-in hosts share inside the library: the state of one set of hosts, the makers of
// each host's application, and the PDF export they all use.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "office/kit.h"
#include "plat/addin.h"
#include "plat/controlsite.h"
#include "plat/mapi.h"
#include "plat/office.h"

namespace QivPlat::Office {

constexpr int kHostCount = 6;
// The security flags of an Outlook item; bit 0 is set while the item is encrypted.
constexpr ULONG kSecurityFlagsTag = 0x6E010003u;

// One Outlook item of the store.
// The MAPI object of an item: one reference, shared by the copies of the item's record.
struct MapiObjectRelease {
  void operator()(IMemoryMapiProp* object) const {
    if (object != nullptr) object->Release();
  }
};

// An attachment of a mail: what it is called, the bytes it carries and its own property object.
struct StoreAttachment {
  std::u16string displayName;
  std::u16string fileName;
  std::string content;
  std::shared_ptr<IMemoryMapiProp> mapi;
  LONG type = 1;  // olByValue
  bool locked = false;
};

// A recipient of a mail; a resolved one has an address entry with a property object.
struct StoreRecipient {
  std::u16string name;
  std::u16string address;
  std::shared_ptr<IMemoryMapiProp> entry;
};

struct StoreItem {
  std::string entryId;
  LONG folder = 0;
  std::u16string subject;
  bool deleted = false;
  std::shared_ptr<IMemoryMapiProp> mapi;
  // Saves at which the store sets the encrypted bit of the security flags again (copies inherit it).
  unsigned encryptedSaves = 0;
  std::vector<StoreAttachment> attachments;
  std::vector<StoreRecipient> recipients;
  // Made by a folder's Items.Add and not saved yet: its first save adds it to the folder's items.
  bool unsaved = false;
  // Text fields by DISPID: what a composed mail was given (To, CC, BCC, HTMLBody, Body) and a
  // contact's user fields (User2 0x8050, User3 0x8051).
  std::map<DISPID, std::u16string> texts;
};

// A folder made in the store below another (a default folder or one made before).
struct StoreFolder {
  LONG number = 0;
  LONG parent = 0;
  std::u16string name;
  LONG type = 0;
  bool deleted = false;
  bool addressBook = false;  // ShowAsOutlookAB
  std::u16string addressBookName;
};

// An add-in the harness loaded into a host, as the host's add-in collection lists it: its class,
// the ProgID it is listed by, the object while connected and the application given to it (a
// reference each, on the hosts' thread). gone once the harness let it go.
struct LoadedAddIn {
  Host host = Host::Word;
  CLSID clsid{};
  std::u16string progId;
  IDTExtensibility2* object = nullptr;
  IDispatch* application = nullptr;
  bool gone = false;
};

// A task pane the task-pane factory made (see TaskPaneRecord), with the objects it shows: its
// control and the Office window it belongs to (a reference each, on the hosts' thread).
struct MadePane {
  TaskPaneRecord record;
  IDispatch* control = nullptr;
  IDispatch* window = nullptr;
  // The site of a control that is an OLE object: it was activated in the pane's window.
  std::unique_ptr<ControlSite> site;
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
  // The mail the explorer shows as its inline response, or none.
  std::string inlineResponse;
  // The Word document the explorer shows as its inline response and the inspector as its editor
  // (a reference), or none.
  IDispatch* editor = nullptr;
  unsigned nextEntry = 1;
  // Folders made by Folders.Add, numbered after the default ones.
  std::vector<StoreFolder> folders;
  LONG nextFolder = 0x20;
  // SaveAs writes message files (olMSG, olMSGUnicode) in the compound-file layout (Hosts::WriteMessageFiles).
  bool messageFiles = false;
  // The explorer's window and each inspector's (by its item), made on first use, so that every
  // object standing for the same Outlook window answers the same handle.
  HWND explorerWindow = nullptr;
  std::map<std::string, HWND> inspectorWindows;
  // The store's own properties, the folder each explorer shows (the first is the active explorer),
  // and every folder shown, in order, by CurrentFolder, Explorers.Add or a folder's Display.
  OutlookStoreProperties store;
  // The flags of every OpenEntry of the store's native object, in order.
  std::vector<ULONG> storeOpenings;
  std::vector<LONG> explorerFolders{6};
  std::vector<LONG> shownFolders;
  // Where the store is kept (empty: in memory only) and the text last written there.
  std::string storeFile;
  std::string storeWritten;
  // Outlook's event sources while its application holds them (no references): its window
  // collection, its explorer and the explorer's second source.
  Kit::Object* outlookSources[3] = {};
  // Outlook's objects that raise the events of what they stand for, while they live (no
  // references): "folder:N", "items:N", "folders:N" and "item:" + entry id.
  std::multimap<std::string, Kit::Object*> outlookRaisers;

  // A private folder for exports (LibreOffice's throw-away profile lives there).
  std::string scratch;
  // The next exports that succeed without writing anything: they leave an empty target.
  std::atomic<unsigned> emptyExports{0};
  bool TakeEmptyExport(const std::string& target) {
    unsigned left = emptyExports.load();
    while (left > 0 && !emptyExports.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) return false;
    FILE* out = fopen(target.c_str(), "wb");
    if (out != nullptr) fclose(out);
    return true;
  }

  // Host files whose documents answer that they are protected (Word 0x57, Excel 0x122).
  std::vector<std::string> protectedFiles;
  bool IsProtected(const std::string& hostFile) const {
    for (const std::string& f : protectedFiles)
      if (f == hostFile) return !hostFile.empty();
    return false;
  }
  // The applications' registrations in the running-object table ("!" and the class), while made.
  DWORD rotCookies[kHostCount] = {};
  // Runs work on the hosts' thread and waits for it (at once when called there). The hosts' objects
  // are registered in the running-object table from there, so that their calls are carried to it.
  std::function<void(const std::function<void()>&)> onHostsThread;

  // The add-ins loaded into the hosts, in loading order, and the task panes made, in making order.
  std::vector<std::shared_ptr<LoadedAddIn>> addIns;
  std::vector<std::shared_ptr<MadePane>> panes;

  IDispatch* Application(Host host);
  // The application quits: the hosts let it go; it is made anew when asked again.
  void Quit(Host host);
  StoreItem* Item(const std::string& entryId);
  // A new entry id of the store.
  std::string NewEntryId();
};

// Outlook's events (outlookevents.cpp), on the hosts' thread: the objects that raise them come and
// go; OutlookRaise fires at every live object of the key, and with cancellable a by-reference
// VT_BOOL Cancel goes last and the answer is whether a sink set it.
void OutlookRaiserUp(HostsState* hosts, const std::string& key, Kit::Object* object);
void OutlookRaiserDown(HostsState* hosts, const std::string& key, Kit::Object* object);
bool OutlookRaise(HostsState* hosts, const std::string& key, DISPID dispid, std::vector<VARIANT*> arguments,
                  bool cancellable);
std::string OutlookKey(const char* what, LONG folder);
// Outlook's objects and moves (outlook.cpp), each object with one reference. A move raises the
// events in Outlook's order and does nothing (E_ABORT) when a sink cancelled; target -1 deletes for
// good.
IDispatch* NewOutlookItem(HostsState* hosts, const std::string& entryId);
IDispatch* NewOutlookFolder(HostsState* hosts, LONG folder);
// Whether the folder is there: a default folder, the store's top folder or a made one not deleted.
bool OutlookFolderExists(HostsState* hosts, LONG folder);
// Renames a made folder and tells its parent's folder list (FolderChange); false when it is not there.
bool OutlookRenameFolder(HostsState* hosts, LONG folder, const std::u16string& name);
// Mail filing (outlookmail.cpp): a folder's default message class; an item as a message file and
// the subject and class read back from one (false when the file is none).
std::u16string OutlookDefaultMessageClass(HostsState* hosts, LONG folder);
bool OutlookWriteMessageFile(const std::string& hostPath, const std::u16string& subject,
                             const std::u16string& messageClass, const std::u16string& body, LONG type);
bool OutlookReadMessageFile(const std::string& hostPath, std::u16string& subject, std::u16string& messageClass);
IDispatch* NewOutlookAttachment(HostsState* hosts, const std::string& entryId, size_t index);
std::string OutlookNewItem(HostsState* hosts, LONG folder, const std::u16string& subject,
                           const std::u16string& messageClass);
HRESULT OutlookMoveItem(HostsState* hosts, const std::string& entryId, LONG target);
HRESULT OutlookMoveFolder(HostsState* hosts, LONG folder, LONG target);
// A copy of the item in the folder; its entry id (empty when it cannot be made).
std::string OutlookCopyItem(HostsState* hosts, const std::string& entryId, LONG folder);
// Whether the folder lies in Deleted Items.
bool OutlookInTrash(HostsState* hosts, LONG folder);

// The store kept in a file (outlookstore.cpp). Read fills the hosts' store from the file's text;
// false with a reason for a text it does not take (the hosts' store is then left as it was). Keep
// writes the store when it differs from what was last written (nothing for a store in memory only);
// false with a reason when it cannot.
bool OutlookStoreRead(HostsState* hosts, const std::string& text, std::string& error);
std::string OutlookStoreText(const HostsState* hosts);
bool OutlookStoreOpen(HostsState* hosts, const std::string& file, std::string& error);
bool OutlookStoreKeep(HostsState* hosts, std::string& error);
// Outlook's store object and the namespace's stores, each with one reference (outlookstores.cpp).
IDispatch* NewOutlookStore(HostsState* hosts);
IDispatch* NewOutlookStores(HostsState* hosts);

// The makers of the applications, on the hosts' thread; each answers with one reference.
IDispatch* MakeOfficeApplication(HostsState* hosts, Host host);
IDispatch* MakeOutlookApplication(HostsState* hosts);
IDispatch* MakeShellApplication(HostsState* hosts);
// The application's COMAddIns collection of a host: the add-ins loaded into it, found by index or
// ProgID, each with its Connect property, which disconnects and releases the object or makes and
// connects a new one of its class.
IDispatch* MakeAddInCollection(HostsState* hosts, Host host);

// Converts the file to PDF at target with LibreOffice headless in a throw-away profile below scratch;
// pages first..last (last 0: all). Without LibreOffice, a fixed small PDF. False with a reason.
bool ExportPdf(const std::string& scratch, const std::string& source, const std::string& target, LONG first,
               LONG last, std::u16string& error);
// The text of each page of a PDF (pdfinfo and pdftotext); empty when it cannot be read.
std::vector<std::string> PdfPageTexts(const std::string& pdf);
// Converts the file into another format by extension ("doc", "odt", ...) at target. False with a reason.
bool ConvertTo(const std::string& scratch, const std::string& source, const std::string& target,
               const char* extension, std::u16string& error);

// The host path of a Windows or host path text; empty when it does not map.
std::string HostPath(const std::u16string& path);

}  // namespace QivPlat::Office
