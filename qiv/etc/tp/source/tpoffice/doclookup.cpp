// The add-in server's lookup of its host's documents: the active one, the counts, and a specific
// one found again by file or name (in Outlook by item file or window name).
#include <cstring>

#include "qiv/etc/tp/source/tpoffice/comaddin.h"
#include "qiv/etc/tp/source/tpoutlook/outlwindow.h"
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
  bool itemIsCall;
};

bool LookupMembersOf(Server::HostType host, LookupMembers& out) {
  switch (host) {
    case Server::kHostOutlook:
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
      return false;
  }
}

// "/", a non-zero unsigned decimal number, "/" and nothing after it.
bool LookupIsWindowName(const char* name, unsigned long long& handle) {
  if (name == nullptr || name[0] != '/' || name[1] < '0' || name[1] > '9') return false;
  unsigned long long value = 0;
  const char* p = name + 1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (value > (~0ull - 9) / 10) return false;
    value = value * 10 + static_cast<unsigned>(*p - '0');
  }
  if (p[0] != '/' || p[1] != 0 || value == 0) return false;
  handle = value;
  return true;
}

bool LookupIsOutlookFile(const AnsiStr& path) {
  const char* p = path.GetStr();
  const char* dot = std::strrchr(p, '.');
  if (dot == nullptr || std::strpbrk(dot, "\\/") != nullptr) return false;
  for (const char* ext : {".msg", ".vcf", ".vcs", ".ics"})
    if (strcasecmp(dot, ext) == 0) return true;
  return false;
}

// The last element of a path.
AnsiStr LookupLastElement(const AnsiStr& path) {
  const char* p = path.GetStr();
  const char* cut = nullptr;
  for (const char* q = p; *q != 0; ++q)
    if (*q == '\\' || *q == '/') cut = q;
  return AnsiStr(cut != nullptr ? cut + 1 : p);
}

}  // namespace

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
  count = 0;
  LookupMembers m{};
  if (application_ == nullptr || !LookupMembersOf(hostType_, m)) return false;
  IDispatch* collection = nullptr;
  Invocation(application_, m.collection, "Documents", 0, false, kLookupLocale).Get(&collection);
  if (collection == nullptr) return false;
  long n = 0;
  Invocation read(collection, m.count, "Count", 0, false, kLookupLocale);
  read.Get(n);
  collection->Release();
  if (static_cast<long>(read) < 0 || n < 0) return false;
  count = static_cast<unsigned>(n);
  return true;
}

bool Server::GetDocumentCounts(unsigned& windows, unsigned& documents) {
  windows = 0;
  if (!GetDocumentCount(documents)) return false;
  if (hostType_ != kHostOutlook) {
    windows = 1;
    return true;
  }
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
    if (LookupIsWindowName(name.GetStr(), handle)) {
      for (long dispid : {281L, 282L}) {
        IDispatch* windows = nullptr;
        Invocation(application_, dispid, "Windows", 0, false, kLookupLocale).Get(&windows);
        if (windows == nullptr) continue;
        OUTL_FindWindowByHandle(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)), windows, document);
        windows->Release();
        if (*document != nullptr) return true;
      }
      return false;
    }
    const AnsiStr path = file.GetName();
    if (!LookupIsOutlookFile(path)) return false;
    IDispatch* space = nullptr;
    Invocation(application_, 272, "GetNamespace", 1, false, kLookupLocale).Arg(1, AnsiStr("MAPI")).Call().Res(&space);
    if (space == nullptr) return false;
    Invocation(space, 64503, "OpenSharedItem", 1, false, kLookupLocale).Arg(1, path).Call().Res(document);
    space->Release();
    return *document != nullptr;
  }
  const AnsiStr key = file.Exists() ? LookupLastElement(file.GetName()) : name;
  IDispatch* collection = nullptr;
  Invocation(application_, m.collection, "Documents", 0, false, kLookupLocale).Get(&collection);
  if (collection == nullptr) return false;
  Invocation item(collection, m.item, "Item", 1, true, kLookupLocale);
  item.Arg(1, key);
  if (m.itemIsCall)
    item.Call().Res(document);
  else
    item.Get().Res(document);
  collection->Release();
  return *document != nullptr;
}

}  // namespace QivTP::ComAddIn
