// The add-in server's lookup of its host's documents: the active one, the counts, and a specific
// one found again by file or name (in Outlook by item file or window name).
#include <cstring>

#include "qiv/etc/tp/source/tpexcel/excelauto.h"
#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpoutlook/itemexport.h"
#include "qiv/etc/tp/source/tpoutlook/outlwindow.h"
#include "qiv/etc/tp/source/tpppt/pptauto.h"
#include "qiv/etc/tp/source/tpvisio/visioauto.h"
#include "qiv/etc/tp/source/tpword/wordauto.h"
#include "qiv/gui/base/system/varobj.h"

namespace QivTP::ComAddIn {

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Invocation;

constexpr unsigned long kLookupLocale = LOCALE_USER_DEFAULT;

// The host's members for its documents: the active one, the collection, its count and item.
struct LookupMembers {
  long active;
  long collection;
  long count;
  long item;
  // Tells GetSpecificDocument whether the host's Item is called as a method or read as a property
  // that takes an argument.
  bool itemIsCall;
};

bool LookupMembersOf(Server::HostType host, LookupMembers& out) {
  switch (host) {
    case Server::kHostOutlook:
      // The values follow the field order of LookupMembers. In Outlook the windows of open items
      // stand for the documents, and the last two values are not used, because GetSpecificDocument
      // handles Outlook before it reaches them.
      out = {287, 282, 80, 0, false};
      return true;
    case Server::kHostWord:
      out = {3, 6, 2, 0, true};
      return true;
    case Server::kHostExcel:
      out = {308, 572, 118, 170, false};
      return true;
    case Server::kHostPowerPoint:
      out = {2005, 2001, 11, 0, true};
      return true;
    case Server::kHostVisio:
      out = {0, 4, 1, 0, false};
      return true;
    default:
      // Leaves out as it was. The callers check the answer before they use any member.
      return false;
  }
}

// "/", a non-zero unsigned decimal number, "/" and nothing after it.
bool LookupIsWindowName(const char* name, unsigned long long& handle) {
  // Asking for a digit right after the slash turns away "//" and signs such as "/-1/".
  if (name == nullptr || name[0] != '/' || name[1] < '0' || name[1] > '9') return false;
  unsigned long long value = 0;
  const char* p = name + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Stops before the multiplication could overflow. The largest value let through is
    // 1844674407370955160, which with a final 9 gives 18446744073709551609 and still fits 64 bits.
    // The few larger numbers that would also fit are refused.
    if (value > (~0ull - 9) / 10) return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  // "/12/" passes with 12, while "/12", "/12/x" and "/0/" do not. The character after the slash is
  // read only once the slash is found, so the test never runs past the terminator.
  if (p[0] != '/' || p[1] != 0 || value == 0) return false;
  handle = value;
  return true;
}

bool LookupIsOutlookFile(const AnsiStr& path) {
  const char* p = path.GetStr();
  const char* dot = std::strrchr(p, '.');
  // A separator behind the last dot means that the dot belongs to a folder: "a.msg/b" has no
  // extension of its own.
  if (dot == nullptr || std::strpbrk(dot, "\\/") != nullptr) return false;
  // The comparison ignores case, so "A.MSG" counts as well.
  for (const char* ext : {".msg", ".vcf", ".vcs", ".ics"})
    if (strcasecmp(dot, ext) == 0) return true;
  return false;
}

// The MAPI namespace of Outlook's application, with a reference; null when it does not answer.
IDispatch* LookupNamespace(IDispatch* application) {
  IDispatch* space = nullptr;
  Invocation(application, 272, "GetNamespace", 1, false, kLookupLocale).Arg(1, AnsiStr("MAPI")).Call().Res(&space);
  return space;
}

// Negative counts become 0. A plain cast would turn -1 into 4294967295.
unsigned LookupCount(LONG n) { return n > 0 ? static_cast<unsigned>(n) : 0u; }

// The last element of a path.
AnsiStr LookupLastElement(const AnsiStr& path) {
  const char* p = path.GetStr();
  const char* cut = nullptr;
  // Both separators count, and the last one of either kind wins: "x\y/a.doc" gives "a.doc". A path
  // without a separator comes back whole, one that ends in a separator gives an empty string.
  for (const char* q = p; *q != 0; ++q)
    if (*q == '\\' || *q == '/') cut = q;
  return AnsiStr(cut != nullptr ? cut + 1 : p);
}

}  // namespace

// On success the caller owns a reference and has to release it. On failure the result is null,
// provided that the pointer to it was not null itself.
bool Server::GetActiveDocument(IDispatch** document) {
  if (document == nullptr) return false;
  *document = nullptr;
  LookupMembers m{};
  if (application_ == nullptr || !LookupMembersOf(hostType_, m)) return false;
  // Outlook's active window is a method; the other hosts' active documents are properties.
  Invocation(application_, m.active, "ActiveDocument", 0, true, kLookupLocale)
      .Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET)
      .Res(document);
  return *document != nullptr;
}

bool Server::GetDocumentCount(unsigned& count) {
  // Cleared first, so that every failing return below leaves 0 behind.
  count = 0;
  LookupMembers m{};
  if (application_ == nullptr || !LookupMembersOf(hostType_, m)) return false;
  IDispatch* collection = nullptr;
  Invocation(application_, m.collection, "Documents", 0, false, kLookupLocale).Get(&collection);
  if (collection == nullptr) return false;
  long n = 0;
  Invocation read(collection, m.count, "Count", 0, false, kLookupLocale);
  read.Get(n);
  // Released before the outcome is judged, so that neither return leaks the collection.
  collection->Release();
  // The invocation converts to its status. A failed read must be reported as such and not as a
  // count of 0.
  if (static_cast<long>(read) < 0 || n < 0) return false;
  count = static_cast<unsigned>(n);
  return true;
}

bool Server::GetDocumentCounts(unsigned& windows, unsigned& documents) {
  windows = 0;
  // Clears documents itself, so only windows needs clearing above. If the window count fails
  // further down, the caller gets false while documents keeps the number already read.
  if (!GetDocumentCount(documents)) return false;
  if (hostType_ != kHostOutlook) {
    // A fixed number for the hosts other than Outlook: one window is reported even when no
    // document is open.
    windows = 1;
    return true;
  }
  // The explorers, Outlook's folder windows, are the windows here. The item windows were counted
  // as documents by the call above.
  IDispatch* explorers = nullptr;
  Invocation(application_, 281, "Explorers", 0, false, kLookupLocale).Get(&explorers);
  if (explorers == nullptr) return false;
  long n = 0;
  Invocation read(explorers, 80, "Count", 0, false, kLookupLocale);
  read.Get(n);
  explorers->Release();
  if (static_cast<long>(read) < 0 || n < 0) return false;
  windows = static_cast<unsigned>(n);
  return true;
}

// Outlook tries the name first, as "." or as a window name, and then the file. The other hosts
// prefer the file and take the name only when the file does not exist. A document found carries a
// reference for the caller.
bool Server::GetSpecificDocument(IDispatch** document, const QivGuiBase::File& file, const AnsiStr& name) {
  if (document == nullptr) return false;
  *document = nullptr;
  LookupMembers m{};
  if (application_ == nullptr || !LookupMembersOf(hostType_, m)) return false;
  if (hostType_ == kHostOutlook) {
    unsigned long long handle = 0;
    if (name == ".") {
      Invocation(application_, 287, "ActiveWindow", 0, false, kLookupLocale)
          .Invoke(DISPATCH_METHOD | DISPATCH_PROPERTYGET)
          .Res(document);
      return *document != nullptr;
    }
    // A name such as "/0/" is no window name, so control goes on to the file branch below.
    if (LookupIsWindowName(name.GetStr(), handle)) {
      // Explorers first, then the windows of single items. The first match ends the search.
      for (long dispid : {281L, 282L}) {
        IDispatch* windows = nullptr;
        Invocation(application_, dispid, "Windows", 0, false, kLookupLocale).Get(&windows);
        // A collection that does not answer is skipped, so the other one still gets its turn.
        if (windows == nullptr) continue;
        OUTL_FindWindowByHandle(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)), windows, document);
        windows->Release();
        if (*document != nullptr) return true;
      }
      // A well-formed window name that matches no window ends the lookup. The file is not tried in
      // its place.
      return false;
    }
    const AnsiStr path = file.GetName();
    // Decided by the extension alone, before the namespace is fetched, so other files cost no call
    // to the host.
    if (!LookupIsOutlookFile(path)) return false;
    IDispatch* space = LookupNamespace(application_);
    if (space == nullptr) return false;
    Invocation(space, 64503, "OpenSharedItem", 1, false, kLookupLocale).Arg(1, path).Call().Res(document);
    space->Release();
    return *document != nullptr;
  }
  // The collection is asked by document name, not by path: an existing "/tmp/b.doc" is looked up
  // as "b.doc". The folder plays no part in the match.
  const AnsiStr key = file.Exists() ? LookupLastElement(file.GetName()) : name;
  IDispatch* collection = nullptr;
  Invocation(application_, m.collection, "Documents", 0, false, kLookupLocale).Get(&collection);
  if (collection == nullptr) return false;
  Invocation item(collection, m.item, "Item", 1, true, kLookupLocale);
  item.Arg(1, key);
  // Word and PowerPoint take the call, Excel and Visio the property read. Both pass the same key.
  if (m.itemIsCall)
    item.Call().Res(document);
  else
    item.Get().Res(document);
  collection->Release();
  return *document != nullptr;
}

// For Outlook the node is the active item window or the active folder window, depending on item.
// For the other hosts it is the active document or the application object itself.
bool Server::GetActiveDocumentNode(IDispatch** node, bool item) {
  if (node == nullptr) return false;
  *node = nullptr;
  if (application_ == nullptr) return false;
  if (hostType_ == kHostOutlook) {
    Invocation(application_, item ? 274 : 273, item ? "ActiveInspector" : "ActiveExplorer", 0, false, kLookupLocale)
        .Call()
        .Res(node);
    return *node != nullptr;
  }
  if (item) return GetActiveDocument(node);
  // The caller releases the node whatever it is, so the server's own application pointer needs a
  // reference of its own here.
  application_->AddRef();
  *node = application_;
  return true;
}

QivGuiBase::File Server::GetActiveFile(AnsiStr* extension) {
  IDispatch* document = nullptr;
  // The answer is not checked: without an active document the pointer stays null, and
  // GetDocumentFile turns that into an empty file and an empty extension.
  GetActiveDocument(&document);
  QivGuiBase::File file = GetDocumentFile(document, extension);
  // Only after the file has been read from the document, and also reached with null.
  QivGuiBase::Drop(document);
  return file;
}

AnsiStr Server::GetActiveName(AnsiStr* extension) {
  IDispatch* document = nullptr;
  GetActiveDocument(&document);
  // Handles a null document like GetActiveFile does, with an empty name and an empty extension.
  AnsiStr name = GetDocumentName(document, extension);
  QivGuiBase::Drop(document);
  return name;
}

HWND Server::GetActiveHwnd() {
  IDispatch* document = nullptr;
  if (!GetActiveDocument(&document)) return nullptr;
  const HWND window = GetDocumentHwnd(document);
  document->Release();
  return window;
}

HWND Server::GetDocumentHwnd(IDispatch* document) { return document != nullptr ? OUTL_GetWindowHandle(document) : nullptr; }

namespace {

// The extension of the document's format as the lookup reports it; empty for a null document.
AnsiStr LookupExtension(Server::HostType host, IDispatch* document) {
  if (document == nullptr) return AnsiStr("");
  switch (host) {
    case Server::kHostOutlook:
      // The same "." that GetSpecificDocument accepts as the name of the active window.
      return AnsiStr(".");
    case Server::kHostWord:
      return QivTP::WORD_GetExtension(document);
    case Server::kHostExcel:
      return QivTP::EXCEL_GetExtension(document);
    case Server::kHostPowerPoint:
      // The presentation's own format is not asked: the suite files every presentation as one.
      return AnsiStr("pptx");
    case Server::kHostVisio:
      return QivTP::VISIO_GetExtension(document);
    default:
      return AnsiStr("");
  }
}

}  // namespace

QivGuiBase::File Server::GetDocumentFile(IDispatch* document, AnsiStr* extension) const {
  // Written before the null check, so that a caller's old extension never outlives a lookup
  // without a document.
  if (extension != nullptr) *extension = LookupExtension(hostType_, document);
  if (document == nullptr) return QivGuiBase::File();
  switch (hostType_) {
    case kHostWord:
      return QivTP::WORD_GetActiveFile(document);
    case kHostExcel:
      return QivTP::EXCEL_GetActiveFile(document);
    case kHostPowerPoint:
      return QivTP::PPT_GetActiveFile(document);
    case kHostVisio:
      return QivTP::VISIO_GetActiveFile(document);
    // Outlook ends up here too: its windows have a name but no file.
    default:
      return QivGuiBase::File();
  }
}

AnsiStr Server::GetDocumentName(IDispatch* document, AnsiStr* extension) const {
  if (extension != nullptr) *extension = LookupExtension(hostType_, document);
  if (document == nullptr) return AnsiStr("");
  switch (hostType_) {
    case kHostOutlook:
      // The name has the form "/number/", made from the window's handle, which GetSpecificDocument
      // accepts to find the same window again.
      return QivTP::OUTL_GetWindowName(document);
    case kHostWord:
      return QivTP::WORD_GetActiveName(document);
    case kHostExcel:
      return QivTP::EXCEL_GetActiveName(document);
    case kHostPowerPoint:
      return QivTP::PPT_GetActiveName(document);
    case kHostVisio:
      return QivTP::VISIO_GetActiveName(document);
    default:
      return AnsiStr("");
  }
}

bool Server::GetSpecificDocumentNode(IDispatch** node, AnsiStr& error, const QivGuiBase::KVMap& keys, bool item,
                                     int32_t type) {
  if (node == nullptr) return false;
  *node = nullptr;
  // In the other hosts the error text is left untouched. It is cleared only once the request is
  // known to be for Outlook.
  if (hostType_ != kHostOutlook || application_ == nullptr) return false;
  error = "";
  IDispatch* space = LookupNamespace(application_);
  if (space == nullptr) {
    error = "The MAPI namespace is not available";
    return false;
  }
  LONG status = S_FALSE;
  QivTP::OUTL_GetNodeFromKeys(status, error, space, keys, item, type, node);
  space->Release();
  // Success is judged by the node alone. The status is not passed on.
  return *node != nullptr;
}

// Fills in a selection that the caller did not bring. When this returns true the caller has one
// reference to release, whether the selection was passed in or looked up.
bool Server::CheckSelection(AnsiStr& error, IDispatch* document, IDispatch*& selection) {
  if (selection != nullptr) {
    // A selection passed in gets an extra reference, so that the caller's release is right in both
    // cases.
    selection->AddRef();
    return true;
  }
  if (hostType_ != kHostWord && hostType_ != kHostOutlook) return false;
  // Stays null when the caller brought the document, so that the drop at the end releases only a
  // document fetched here.
  IDispatch* active = nullptr;
  if (document == nullptr) {
    if (!GetActiveDocument(&active)) return false;
    document = active;
  }
  // Word is asked for the document's selection directly, while in Outlook the way leads through
  // the editor of the item shown in the window.
  if (hostType_ == kHostWord) {
    QivTP::WORD_GetActiveSelection(error, document, &selection);
  } else {
    // The mail's Word editor: its active window's selection, else its application's.
    IDispatch* editor = nullptr;
    QivTP::OUTL_GetCurrentItem(error, document, &editor);
    if (editor != nullptr) {
      IDispatch* window = nullptr;
      Invocation(editor, 42, "ActiveWindow", 0, true, kLookupLocale).Get(&window);
      // The application is asked only when the editor has no active window. A window without a
      // selection does not lead to that second try.
      if (window != nullptr) {
        Invocation(window, 4, "Selection", 0, false, kLookupLocale).Get(&selection);
        window->Release();
      } else {
        IDispatch* application = nullptr;
        Invocation(editor, 1, "Application", 0, false, kLookupLocale).Get(&application);
        if (application != nullptr) {
          Invocation(application, 5, "Selection", 0, false, kLookupLocale).Get(&selection);
          application->Release();
        }
      }
      editor->Release();
    }
  }
  QivGuiBase::Drop(active);
  return selection != nullptr;
}

void Server::CountContext(IDispatch* context, AnsiStr& error, unsigned& items, AnsiStr* itemName, unsigned* encrypted,
                          AnsiStr* encryptedName, unsigned& recipients, AnsiStr* recipientName, unsigned& attachments,
                          AnsiStr* attachmentName, unsigned& bodyFormat) {
  // All outputs are cleared before the host is looked at, so any other host and a null context
  // give zeros and empty names.
  items = recipients = attachments = bodyFormat = 0;
  if (encrypted != nullptr) *encrypted = 0;
  for (AnsiStr* name : {itemName, encryptedName, recipientName, attachmentName})
    if (name != nullptr) *name = "";
  if (hostType_ != kHostOutlook || context == nullptr) return;
  const QivGuiBase::Directory nowhere;
  LONG status = S_FALSE;
  LONG count = 0;
  // Stays 0 when the caller does not want the encrypted items, as its address is then not passed.
  LONG secret = 0;
  // The same function runs three times and only the two flags after the directory change: both
  // false counts the items, the first one true the recipients, the second one true the
  // attachments.
  QivTP::OUTL_Items(status, error, context, nowhere, false, false, -1, nullptr, false, nullptr, &count, itemName,
                    encrypted != nullptr ? &secret : nullptr, encryptedName, nullptr);
  items = LookupCount(count);
  if (encrypted != nullptr) *encrypted = LookupCount(secret);
  status = S_FALSE;
  // Reset before each pass, so that a pass that writes nothing reports 0 and not the count of the
  // one before.
  count = 0;
  QivTP::OUTL_Items(status, error, context, nowhere, true, false, -1, nullptr, false, nullptr, &count, recipientName,
                    nullptr, nullptr, nullptr);
  recipients = LookupCount(count);
  status = S_FALSE;
  count = 0;
  LONG format = 0;
  QivTP::OUTL_Items(status, error, context, nowhere, false, true, -1, nullptr, false, nullptr, &count, attachmentName,
                    nullptr, nullptr, &format);
  attachments = LookupCount(count);
  // Comes out of the attachment pass, the only one that is given a place for the format. A
  // negative value becomes 0.
  bodyFormat = LookupCount(format);
}

void Server::GetItemCounts(IDispatch* context, AnsiStr& error, unsigned& items, unsigned& encrypted,
                           unsigned& recipients, unsigned& attachments, unsigned& bodyFormat) {
  CountContext(context, error, items, nullptr, &encrypted, nullptr, recipients, nullptr, attachments, nullptr,
               bodyFormat);
}

void Server::GetItemCounts(IDispatch* context, AnsiStr& error, unsigned& items, unsigned& recipients,
                           unsigned& attachments, unsigned& bodyFormat) {
  // The null in place of the encrypted count keeps the first pass from being asked for it.
  CountContext(context, error, items, nullptr, nullptr, nullptr, recipients, nullptr, attachments, nullptr, bodyFormat);
}

void Server::GetContextDesc(IDispatch* context, AnsiStr& error, unsigned& items, AnsiStr* itemName,
                            unsigned& encrypted, AnsiStr* encryptedName, unsigned& recipients, AnsiStr* recipientName,
                            unsigned& attachments, AnsiStr* attachmentName, unsigned& bodyFormat) {
  CountContext(context, error, items, itemName, &encrypted, encryptedName, recipients, recipientName, attachments,
               attachmentName, bodyFormat);
}

}  // namespace QivTP::ComAddIn
