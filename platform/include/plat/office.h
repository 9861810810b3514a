// Stand-ins for the Office object models on a machine without Office. A Word document stand-in holds
// a real .docx file: its custom XML parts become XML documents that late-bound IDispatch objects
// (Document, CustomXMLParts, CustomXMLPart, CustomXMLNodes, CustomXMLNode) answer by DISPID, as the
// suite calls them. Its content controls are the w:sdt elements of the main part (Application,
// Selection, Range, ContentControls, ContentControl, XMLMapping, ContentControlListEntries and
// ContentControlListEntry): tag, title, type, colour, lock, date formats, list entries and data
// binding are read from and written to their WordprocessingML properties. It records every call it is given and fails any member on request, so the
// suite's error roads can be driven; saving writes the parts back into the package.
//
// Library qivplat_office. One thread uses a document and its objects at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plat/addin.h"
#include "plat/com.h"
#include "plat/variant.h"

namespace QivPlat {
struct IMemoryMapiProp;
}

namespace QivPlat::Office {

// One call as the object received it. The object is "Document", "CustomXMLParts", "CustomXMLPart",
// "CustomXMLNodes", "CustomXMLNode", "Application", "Selection", "Range", "ContentControls",
// "ContentControl", "XMLMapping", "ContentControlListEntries" or "ContentControlListEntry"; the
// arguments are in parameter order (first parameter first, a put's value last) as "text:<UTF-8>",
// "long:<n>", "bool:true|false", "object", "null-object", "missing" (VT_ERROR with
// DISP_E_PARAMNOTFOUND), "empty" or "type:<vt>". The hosts below record calls the same way, with the
// objects of their models ("Word.Application", "Word.Document", "Outlook.Explorer", ...), the answer
// and the result ("error:0x80020003" for a failure; "ref-bool:<b>" for a by-reference Boolean).
struct AutomationCall {
  std::string object;
  DISPID dispid = 0;
  WORD flags = 0;
  LCID locale = 0;
  std::vector<std::string> arguments;
  HRESULT hr = S_OK;
  std::string result;
};

class WordDocumentState;

class QIVPLAT_API WordDocumentStandIn {
 public:
  // Reads the package at path (a ZIP file with [Content_Types].xml). Null with a reason when it
  // cannot be read or a custom XML part is not well-formed.
  static std::unique_ptr<WordDocumentStandIn> Open(const std::string& path, std::string& error);
  // A document as Word's range work sees it, built from a picture; null with a reason. Its objects
  // (Application, Document, Window, Selection, Range, Paragraphs, Tables, Cell, ContentControls,
  // Shapes, TextFrame, Fields, Hyperlinks, StoryRanges, UndoRecord) answer by DISPID over a text model:
  // stories of characters in which a paragraph mark, an end-of-cell and an end-of-row mark, each of a
  // control's two boundary marks and a field take one position; ranges keep their place while text
  // changes; the saved flag drops at every change; custom undo records restore the whole text model
  // (controls, fields, tables, shapes, links, the places of ranges; no formatting is modelled).
  // A range's Hyperlinks holds only the links on its text or on shapes anchored in it.
  // InsertFile reads UTF-8 text (after its BOM) line by line and a .docx's paragraphs, each inserted
  // as a paragraph with its mark. The picture (also Picture's form): "¶" ends a paragraph (a line
  // break after it is ignored), "¤" ends a table cell, "‖" ends a row (a row begins a paragraph;
  // "¤" after a "‖" continues the table, a paragraph after it ends it), "[" and "]" bound a content
  // control ("[*" one with both locks), "§" is a field, "↵" a manual line break; a line "=== header"
  // begins the primary header's story. Every story ends with "¶". Saving is refused. Its Application
  // answers Word's application interface, so that an add-in connected to it takes it for Word.
  static std::unique_ptr<WordDocumentStandIn> FromText(const std::string& picture, std::string& error);
  ~WordDocumentStandIn();
  WordDocumentStandIn(const WordDocumentStandIn&) = delete;
  WordDocumentStandIn& operator=(const WordDocumentStandIn&) = delete;

  // The Word Document object, with a reference for the caller. Objects handed out stay usable after
  // the stand-in is destroyed; they share the document's state.
  IDispatch* Document();
  // The Word Application object whose active document this is, with a reference for the caller.
  IDispatch* Application();

  // The selection: a caret at the end of the document's last paragraph, or inside the content of
  // the n-th content control (document order, from 1; false when there is none). Content controls
  // are added at the selection.
  void SelectEnd();
  bool SelectInControl(unsigned n);
  // The main document part as it would be saved.
  std::string MainDocumentText() const;

  // Of a document built from a picture. Stories are numbered as Picture lists them: 0 the main text,
  // then headers and the text frames of shapes in the order they were made.
  // A Range object over start..end of a story, with a reference (null when out of bounds).
  IDispatch* Range(unsigned story, long start, long end);
  bool Select(unsigned story, long start, long end);
  // The stories as pictures; those after the main text under "=== header" or "=== frame".
  std::string Picture() const;
  // A shape of an AutoShape type (6: a group) anchored at a position of a story, in a group (its
  // number, 0 for none), with the picture of its text frame (empty: an empty frame); its number from
  // 1, or 0 with a reason. Building leaves the saved flag as it was.
  long AddShape(unsigned story, long anchor, long type, long group, const std::string& frame, std::string& error);
  // "shape N type T story S [in G] at L,T size W,H [text <picture>] [alt <text>]", one per shape.
  std::vector<std::string> Shapes() const;
  // "shape N -> address [# sub-address]" or "range S..E -> ...", one per hyperlink added and not
  // deleted.
  std::vector<std::string> Hyperlinks() const;
  // "<type> <code>" for each field in the text, with " updated N" once Update refreshed it.
  std::vector<std::string> Fields() const;
  // The custom document properties (Document member 2; of a package those of docProps/custom.xml,
  // which saving writes): "<name> type <2|4> <value>", " linked" when linked to content.
  // AddProperty puts one into a document built from a picture as the file would bring it (type 2 a
  // flag, 4 a string), leaving the saved flag as it was.
  std::vector<std::string> Properties() const;
  void AddProperty(const std::u16string& name, long type, bool flag, const std::u16string& text);
  bool Saved() const;
  void SetSaved(bool saved);
  // Of a document built from a picture: the names of its undo entries, oldest first; Document's Undo
  // replays them from the newest.
  std::vector<std::string> UndoEntries() const;

  const std::vector<AutomationCall>& Calls() const;
  void ClearCalls();

  // Every later call of dispid on an object of that name (any object when object is empty) fails
  // with hr; the description and source go into the call's exception information (null for none).
  void Fail(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description);
  void ClearFailures();
  // Of a document built from a picture: the same for puts of the member only.
  void FailPuts(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description);

  // The custom XML parts that are not deleted, in collection order: their XML texts.
  std::vector<std::string> PartTexts() const;

  // Writes the package with the current custom XML parts, their item-properties and relationship
  // parts, content types and document relationships, and its custom document properties, to the
  // file it was read from or to path.
  // The file is replaced only when the whole package was written. False with a reason.
  bool Save(std::string& error);
  bool SaveAs(const std::string& path, std::string& error);

 private:
  explicit WordDocumentStandIn(std::shared_ptr<WordDocumentState> state);
  std::shared_ptr<WordDocumentState> state_;
};

// ---- the stand-in hosts ----

// The applications of Office, Outlook and the shell as automation servers: Word, Excel, PowerPoint and
// Visio with their document collections over real files, Outlook with its namespace, folders, items,
// explorers and inspectors, and "Shell.Application". Their objects live on a thread of their own (a
// single-threaded apartment with a message pump, as a local server's main thread), so a caller on
// another thread reaches them through the layer's proxies and their message filter; "retry later"
// is that filter's answer. While the hosts run, their ProgIDs resolve through HKEY_CLASSES_ROOT (keys
// written under HKEY_CURRENT_USER\Software\Classes) and CoCreateInstance of their classes, in any
// context, gives the host's application (one per host, made on first use, gone after Quit).
// Members are served by DISPID only; GetIDsOfNames answers DISP_E_UNKNOWNNAME. Every call is recorded;
// failures are injected per (object, DISPID). Documents are exported as PDF through LibreOffice.
// Open documents are registered in the process's running-object table under file monikers of their
// paths as opened or saved, and the applications, while made, under item monikers "!" + their class
// (braced); Word's pages are pictured as enhanced metafiles of their text.
// Word, Excel, PowerPoint and Visio answer their COMAddIns collection (111, 1796, 2035, 0x60020077;
// Outlook's 0x119 is its explorers here): the add-ins the harness below loaded into that host,
// Count 1 and Item 0 (an index from 1 or a ProgID, any case; an unknown one is raised as
// E_INVALIDARG). An add-in's
// COMAddIn answers ProgId 3 and Connect 6: put false, the host calls OnDisconnection (the user closed
// it) and releases it; put true, it makes a new object of the add-in's class and connects it after
// start-up (a failed connection leaves it released); a put of what already holds changes nothing.
// Word, Excel and PowerPoint answer their active window (Word 4, Excel 0x2F7, PowerPoint 0x7D4): the
// active document's window object, whose IOleWindow gives that document's window handle.
class HostsState;

enum class Host { Word, Excel, PowerPoint, Visio, Outlook, Shell };

// The sources of a host's events: its application (Word's with ApplicationEvents2, 3 and 4, Outlook's
// with its application events), Outlook's window collection (the application's Explorers, 0x119,
// whose item is the active explorer; its Inspectors are 0x11A), its active explorer (0x111) and the
// explorer's second source (0xFBB3), and Word's active document.
enum class EventSource { Application, OutlookInspectors, OutlookExplorer, OutlookExplorerSource, WordDocument };

// A task pane the task-pane factory made: the host, the control's class as the add-in named it, the
// title, the Office window it belongs to (the parent window object's handle, else the active
// window's; null when there is none), whether it is shown and whether it was deleted.
struct TaskPaneRecord {
  Host host = Host::Word;
  std::u16string control;
  std::u16string title;
  HWND window = nullptr;
  bool visible = false;
  bool deleted = false;
};

// Outlook's store as its Store object answers it (the folders' Store, 0xFAD9, and the namespace's
// Stores, 0xFAC9, whose one item it is): DisplayName 0x3001, StoreID 0x3108 (the folders' StoreID),
// ExchangeStoreType 0xFADA (0 a primary Exchange mailbox, 1 a delegate's, 2 public folders, 3 not
// Exchange, 4 an additional mailbox), IsCachedExchange 0xFADE, IsDataFileStore 0xFADF, FilePath
// 0xFADD and MAPIOBJECT 0xF100, an IMsgStore whose OpenEntry opens a folder by its PR_ENTRYID (what a
// folder's MAPIOBJECT answers: the bytes of its EntryID) as the folder's object-model object. By
// default a data file that is not Exchange, named as the store's top folder; a store kept in a file
// answers that file's path.
struct OutlookStoreProperties {
  std::u16string displayName = u"Personal Folders";
  LONG exchangeType = 3;
  bool cached = false;
  bool dataFile = true;
  std::u16string filePath;
};

// Where Outlook's store lives: in memory for one set of hosts, or in the file
// QIVPLAT_HOME/outlook/store.txt, so that a later set of hosts (in this process or another with the
// same home) finds the folders, items (their texts, property objects, attachments with their
// content, recipients), deletions, entry ids and store properties the earlier one left. A kept store
// is written whenever a call, an event or a test's work on the hosts' thread has changed it.
enum class OutlookStoreKeeping { InMemory, InFile };

class QIVPLAT_API Hosts {
 public:
  // One set of hosts at a time per process: null with a reason while another runs. Outlook's store
  // is in memory, empty at start.
  static std::unique_ptr<Hosts> Start(std::string& error);
  // The same with Outlook's store kept as asked; null with a reason also when the kept store cannot
  // be read (the file is left as it is).
  static std::unique_ptr<Hosts> Start(std::string& error, OutlookStoreKeeping keeping);
  // Quits every host, takes their classes and ProgIDs out again and ends the thread.
  ~Hosts();
  Hosts(const Hosts&) = delete;
  Hosts& operator=(const Hosts&) = delete;

  // Runs work on the hosts' thread, where their objects can be used directly, and waits for it; run
  // from that thread it runs at once.
  void Run(const std::function<void()>& work);
  DWORD ThreadId() const;
  // On the hosts' thread only: the host's application with a reference, made when first asked.
  IDispatch* Application(Host host);
  // How many times the host's application was made (activation or Application).
  unsigned Started(Host host) const;
  // The version text the host's application answers from now on (an empty one included), in place of
  // its own ("16.0", Outlook "16.0.0.0").
  void SetVersion(Host host, const std::u16string& version);

  std::vector<AutomationCall> Calls() const;
  void ClearCalls();
  // Every later call of dispid on an object of that name (any object when object is empty) fails:
  // with a description Invoke answers DISP_E_EXCEPTION with hr and the description in EXCEPINFO (as
  // Office reports its errors), without one it answers hr itself.
  void Fail(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description);
  // The same for the next times calls only.
  void FailNext(const std::string& object, DISPID dispid, HRESULT hr, const char16_t* description, unsigned times);
  // The next times calls of dispid on an object of that name that come from another thread are
  // refused by the hosts' message filter with SERVERCALL_RETRYLATER.
  void RetryLater(const std::string& object, DISPID dispid, unsigned times);
  // Before each of the next times calls (0: every later one) of dispid on an object of that name
  // (any object when empty) is served, work runs on the hosts' thread, where the hosts' objects can
  // be used directly: what a user does meanwhile. Its own calls are recorded before the call's.
  void Before(const std::string& object, DISPID dispid, std::function<void()> work, unsigned times = 0);
  // Takes back the failures and refusals asked for (not the work of Before).
  void ClearFailures();
  unsigned RetriesLeft() const;
  // The next times PDF exports of any host succeed but leave the target empty.
  void EmptyExports(unsigned times);
  // The stand-in objects alive now; 0 once every reference handed out was released and the hosts quit.
  long LiveObjects() const;

  // Outlook's add-in: when Outlook's application is made, a top-level window of this class appears
  // on the hosts' thread (as the add-in opens it when Outlook loads it); the messages it received.
  void OpenAddInWindow(const std::u16string& className);
  std::vector<UINT> AddInMessages() const;

  // Outlook's store: a mail in a default folder (6 Inbox, 3 Deleted Items, 5 Sent Items, ...) with
  // its subject; its entry id. Its items Copy (into the same folder, under a new entry id), Save,
  // SaveAs (a real file: "Subject:", "Message-Class:" and "Security-Flags:" lines; as iCalendar (8) an
  // event and as vCard (6) a card named by the subject, with X-QIV-SAVE-TYPE), Move, Delete and
  // answer Parent, whose MAPIOBJECT is an IMAPIFolder that deletes messages by entry id (hard with
  // DELETE_HARD_DELETE, else into Deleted Items). Selects items of the active explorer by entry id (an unknown id leaves
  // a hole), opens an inspector on an item. A folder's Items Add a new item (of a message class,
  // "IPM.Note" by default) and its Folders find a folder by position or name (Item) and Add a folder
  // below it, which Delete takes away with what it holds. The namespace finds items by entry id, default and added folders by their number and
  // by their EntryID and StoreID, and opens an item file that SaveAs wrote as a new item of no
  // folder (OpenSharedItem; Logon, without arguments, always succeeds); the explorer and each
  // inspector keep one window, whose handle every object standing for them answers through IOleWindow.
  // The application's CreateItem (0x10A) of a mail (0) makes a new item of no folder that keeps the
  // To, CC, BCC, HTMLBody and Body texts put into it, attaches files by path (its Attachments' Add,
  // 0x65; Remove, 0x54, takes one away) and shows itself (Display 0xF0A6, or GetInspector 0xF03E with
  // the inspector's Display 0x2104 and Activate 0x2113).
  std::string AddMail(LONG folder, const std::u16string& subject);
  // From now on SaveAs writes an item as a real message file (olMSG 3 and olMSGUnicode 9: the
  // compound-file layout with its subject, message class and body, as msgconvert reads it), which
  // OpenSharedItem opens as well; off by default, when SaveAs writes the lines above. Every folder
  // answers DefaultMessageClass (0x3107): "IPM.Contact" for the contacts and folders made in them,
  // "IPM.Appointment" for the calendar, "IPM.Note" for mail folders (Deleted Items and its folders too).
  void WriteMessageFiles(bool on);
  // The MAPI object of an item (its MAPIOBJECT, with PR_ENTRYID, PR_MESSAGE_CLASS and PR_SUBJECT),
  // a new reference, for tests to give it further properties, names and failures; null for an id
  // not in the store.
  IMemoryMapiProp* MapiObject(const std::string& entryId);
  // Sets bit 0 (encrypted) of the item's security flags (0x6E010003, read and written through the
  // items' PropertyAccessor over the same property object) and has the store set it again at each
  // of the item's next saves saves; copies of the item take the count left over.
  void SetEncrypted(const std::string& entryId, unsigned saves);
  // An attachment of the mail (DisplayName, FileName, SaveAsFile writes content, PropertyAccessor over
  // its property object; the mail's Attachments Remove one by its position from 1), and a recipient
  // (Name; a resolved one has an AddressEntry with a MAPIOBJECT, an unresolved one none).
  void AddAttachment(const std::string& entryId, const std::u16string& displayName, const std::u16string& fileName,
                     const std::string& content);
  void AddRecipient(const std::string& entryId, const std::u16string& name, const std::u16string& address,
                    bool resolved);
  // An attachment of a kind (Type: 1 by value, 5 an embedded item, 6 an OLE object, ...; Size is its
  // content's length) whose MAPI object carries PR_ATTACHMENT_HIDDEN when hidden (as an inline image
  // of the body), and whose Delete fails when locked. Delete takes it out of the mail, so those after
  // it move down by one position.
  void AddAttachment(const std::string& entryId, const std::u16string& displayName, const std::string& content,
                     LONG type, bool hidden, bool locked);
  // The display names of the mail's attachments now, in order.
  std::vector<std::u16string> Attachments(const std::string& entryId) const;
  // The entry ids of the items in a default folder now, in the store's order.
  std::vector<std::string> ItemsIn(LONG folder) const;
  void Select(const std::vector<std::string>& entryIds);
  void Inspect(const std::string& entryId);
  // The mail the explorer answers as its ActiveInlineResponse (empty: none).
  void RespondInline(const std::string& entryId);
  // The Word document that Outlook's explorer answers as its inline response editor and its inspector
  // as its Word editor (null: none, as when nothing is being written).
  void SetWordEditor(IDispatch* document);

  // Outlook's contacts and folders with their events, as the user and Outlook raise them (on the
  // hosts' thread, synchronously): items (0006302B: PropertyChange on a put of User2 0x8050 or User3
  // 0x8051, Write before and AfterWrite after a Save, BeforeDelete, AttachmentAdd), a folder's Items
  // (00063077: ItemAdd at a new item's first Save or an arrival, ItemChange at a later Save,
  // ItemRemove), a folder's Folders (00063076: FolderAdd, FolderRemove), folders (000630F7:
  // BeforeItemMove and BeforeFolderMove with MoveTo, Nothing for a deletion for good, and a
  // by-reference VT_BOOL Cancel) and the active explorer (0006300F: BeforeItemPaste). A cancelled
  // move does nothing; the same call through the object model (Delete, Move) fails with E_ABORT.
  // Items and made folders Delete into Deleted Items, and for good from there. Every folder answers
  // its Parent (the default folders the store's top folder, whose Parent is Nothing).
  // A made folder below parent; its number (0 when none can be made).
  LONG AddFolder(LONG parent, const std::u16string& name);
  // A made folder of mails ("IPM.Note") below parent, with the same event; its number (0 when none).
  LONG AddMailFolder(LONG parent, const std::u16string& name);
  static std::u16string FolderEntryId(LONG folder);
  static std::u16string StoreId();
  // A contact ("IPM.Contact") arriving in the folder, with its User3 (hint) and User2 (context).
  std::string AddContact(LONG folder, const std::u16string& name, const std::u16string& hint,
                         const std::u16string& context);
  // A contact's picture is its attachment "ContactPicture.jpg" (any letter case): HasPicture 0xFABF,
  // AddPicture 0xFABD (of a file's path, replacing it) and RemovePicture 0xFABE.
  // The user adds an attachment to the opened item.
  void AttachToItem(const std::string& entryId, const std::u16string& name, const std::string& content);
  // The user drags an item or folder into a folder (3: presses Delete; -1: Shift-Delete); false when a
  // sink cancelled or it is not there.
  bool UserMoveItem(const std::string& entryId, LONG folder);
  bool UserMoveFolder(LONG folder, LONG target);
  // The user pastes copies of the items into the folder in the active explorer; false when cancelled.
  bool UserPaste(const std::vector<std::string>& entryIds, LONG folder);
  // The user renames a made folder (its parent's folder list raises FolderChange); false when it is
  // not there. Made folders keep their Name, ShowAsOutlookAB (0xFA6F) and AddressBookName (0xFA6E)
  // puts, which NameOf answers (empty for a folder not there).
  bool UserRenameFolder(LONG folder, const std::u16string& name);
  std::u16string NameOf(LONG folder, bool* addressBook = nullptr, std::u16string* addressBookName = nullptr) const;
  // Where an item is now (-1: gone) and where a made folder is (-1: gone).
  LONG FolderOf(const std::string& entryId) const;
  LONG ParentOf(LONG folder) const;

  // The store's properties (see OutlookStoreProperties), read and set as Outlook's account setup would.
  OutlookStoreProperties StoreProperties() const;
  void SetStoreProperties(const OutlookStoreProperties& properties);
  // The flags of every OpenEntry of the store's MAPIOBJECT so far, in order.
  std::vector<ULONG> StoreOpenings() const;
  // Outlook's explorers show folders: the active explorer's CurrentFolder (get 0x2200 and 0x2101, put
  // 0x2101 with or without a put by reference; Inbox at start) navigates it, the Explorers' Add
  // (0x5F: a folder, a display mode left out) opens another explorer on a folder, whose Display
  // (0x2104) shows it, and a folder's Display (0x3104) opens and shows a new one; Explorers counts
  // them all. The folder the active explorer shows now, and every folder shown, in order.
  LONG CurrentFolder() const;
  std::vector<LONG> ShownFolders() const;
  // Outlook's members by the object model's names, "<object>.<member>" (OutlookMembers lists them:
  // "Folder.Name", "ContactItem.Save", "Items.Add", "Explorer.CurrentFolder", ...). The next times
  // calls of the member of the kinds given (DISPATCH_PROPERTYPUT, ...; 0: every kind) fail with hr,
  // raised with the description as Outlook raises its errors when there is one. Or each of the next
  // times calls (0: every later one) takes milliseconds before it is served: the manual clock
  // (plat/clock.h) moves on by them while it is installed, else the call sleeps. False for a name
  // not in the list. ClearFailures takes back the failures; a delay stays as Before's work does.
  bool FailOutlook(const std::string& member, HRESULT hr, unsigned times, WORD kinds = 0,
                   const char16_t* description = nullptr);
  bool DelayOutlook(const std::string& member, unsigned milliseconds, unsigned times = 0);
  static std::vector<std::string> OutlookMembers();
  // The folders of the explorers opened besides the active one (a folder's Display, Explorers' Add),
  // in the order they were opened.
  std::vector<LONG> DisplayedFolders() const;

  // Fires event dispid, as the host does, at every sink advised at the source for any of its outgoing
  // interfaces, on the hosts' thread; arguments in parameter order, by-reference ones coming back as
  // the sinks left them. False when the source is not there (its application not made, Outlook's
  // explorer or window collection not asked for yet, no active Word document). Word's documents raise
  // DocumentBeforeSave (8: the document, SaveAsUI false, a by-reference Cancel) themselves at Save,
  // before the file is written, as Word does; a Cancel fails the Save and leaves the file.
  bool FireEvent(Host host, EventSource source, DISPID dispid, const std::vector<VARIANT*>& arguments);

  // Word's user at the n-th content control (document order, from 1) of the active document, as
  // Word tells the document's sinks. Typing a text shows it in the control, fires
  // ContentControlBeforeStoreUpdate (16) with the control and the text by reference, and stores what
  // the sinks left in the node the control is bound to (an attribute of a custom XML part, or an
  // element), which the control then shows; stored gets that text. Leaving the control fires
  // ContentControlOnExit (14) with the control and a by-reference Cancel, whose answer comes back:
  // set, the cursor stays. False when there is no active document or no such control (typing also
  // when the control is bound to nothing). On any thread; the events run on the hosts' thread.
  bool TypeIntoControl(unsigned n, const std::u16string& text, std::u16string* stored = nullptr);
  bool LeaveControl(unsigned n, bool& cancelled);

  // The documents of this file (a Windows or host path) answer that they are protected: Word's 0x57
  // and Excel's 0x122 read true.
  void Protect(const std::string& file);

  // The task panes made so far, in making order, deleted ones included.
  std::vector<TaskPaneRecord> TaskPanes() const;

  // The PDF of an export, checked: whether LibreOffice converted (false: the fixed small PDF).
  static bool CanConvert();

 private:
  friend class AddInHarness;
  explicit Hosts(std::shared_ptr<HostsState> state);
  std::shared_ptr<HostsState> state_;
};

// ---- the add-in harness ----

// A ribbon control as the application hands it to a callback: its id and tag in the customUI, its
// context the application's object behind the member contextMember (a window, an explorer, an
// inspector), or the application itself when contextMember is 0.
struct RibbonControl {
  std::u16string id;
  std::u16string tag;
  DISPID contextMember = 0;
  // Outlook's folder context menu: the context is the folder of the store of this number (a default
  // folder or one made by the test), when not 0, in place of contextMember's object.
  LONG contextFolder = 0;
};

// Loads a COM add-in into a stand-in host as Office loads its add-ins: by its registered class (a
// ProgID or a braced CLSID whose InprocServer32 names the library), on the hosts' thread, where the
// add-in gets the host's application itself, not a proxy. Each step is one call of the application,
// made there and awaited; Office's order is Connect, StartupComplete (only after a connection at
// start-up), CustomUI, LoadRibbon and the callbacks, OfferTaskPanes, BeginShutdown, Disconnect. A
// step after Disconnect, or one the add-in has no interface for, answers E_NOINTERFACE/E_UNEXPECTED.
// The ribbon control, ribbon UI and task-pane factory objects are the hosts' own: their calls are
// recorded ("Office.RibbonControl", "Office.RibbonUI", "Office.TaskPaneFactory") and fail on request
// as any other's, also when the add-in calls them through their interfaces. The add-in is listed in
// its host's COMAddIns collection by its ProgID (for a braced CLSID the class's version-independent
// ProgID); a Connect put there turns it off and on, and the harness's later steps go to the object
// connected then. The factory's CreateCTP makes the control of the class named (a ProgID or braced
// CLSID, in process) and a pane ("Office.CustomTaskPane", recorded as Hosts::TaskPanes lists it)
// that belongs to the parent window given, or to the active window when it is missing. A pane's
// members, also found by name (its type information), are Title 0, Window 2, Visible 3 (get and
// put), ContentControl 4 and Delete 9; once deleted it lets its control go and every call fails. A
// control that cannot be made fails CreateCTP with the reason. The hosts must outlive the harness.
class AddInHarnessState;

class QIVPLAT_API AddInHarness {
 public:
  // Null with a reason when the class is not registered, its library does not load or serve it, or
  // the object is no add-in (no IDTExtensibility2). The shell loads no add-ins.
  static std::unique_ptr<AddInHarness> Load(Hosts& hosts, Host host, const std::u16string& addIn, std::string& error);
  // Releases the add-in, when Disconnect has not, and the objects the harness holds.
  ~AddInHarness();
  AddInHarness(const AddInHarness&) = delete;
  AddInHarness& operator=(const AddInHarness&) = delete;

  // OnConnection with the host's application and the mode; no COMAddIn object (null) is passed.
  HRESULT Connect(ext_ConnectMode mode);
  HRESULT StartupComplete();
  // GetCustomUI of the ribbon with that id; the text the add-in answered.
  HRESULT CustomUI(const std::u16string& ribbonId, std::u16string& xml);
  // The customUI's onLoad callback of that name, given the ribbon UI object (one per harness).
  HRESULT LoadRibbon(const std::u16string& callback);
  // A callback by name (GetIDsOfNames, then Invoke) with a ribbon control and the further arguments
  // in parameter order (the caller's own: a by-reference one comes back as the add-in left it). With
  // a result (a getter) it is invoked as DISPATCH_METHOD | DISPATCH_PROPERTYGET, without one as
  // DISPATCH_METHOD. The result is the caller's to clear.
  HRESULT Callback(const std::u16string& name, const RibbonControl& control, const std::vector<VARIANT>& more,
                   VARIANT* result);
  // CustomTaskPaneFactoryAvailable with the hosts' factory.
  HRESULT OfferTaskPanes();
  HRESULT BeginShutdown();
  // OnDisconnection; then the add-in and what the harness holds are released, and with
  // ext_dm_HostShutdown the host's application quits (made anew when asked again).
  HRESULT Disconnect(ext_DisconnectMode mode);

 private:
  explicit AddInHarness(std::unique_ptr<AddInHarnessState> state);
  std::unique_ptr<AddInHarnessState> state_;
};

}  // namespace QivPlat::Office
