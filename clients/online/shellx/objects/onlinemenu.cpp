#include "clients/online/shellx/objects/onlinemenu.h"

#include <sys/stat.h>

#include <cctype>
#include <new>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/kro/base/values/wdic.h"
#include "clients/office/calls/clientcalls.h"
#include "clients/online/shellx/objects/refreshmarker.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/scope/kt/scope.h"
#include "plat/clipboard.h"
#include "plat/error.h"
#include "plat/hostpath.h"
#include "plat/icon.h"
#include "plat/menu.h"
#include "plat/module.h"
#include "plat/oledata.h"
#include "plat/path.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "plat/servprov.h"
#include "plat/shellapi.h"
#include "plat/variant.h"
#include "plat/winuser.h"
#include "qiv/etc/tp/source/combind/serveruris.h"
#include "qiv/etc/tp/source/oledata/transferdata.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/uri.h"

namespace SxExt {

using QivGuiBase::AnsiStr;
using QivGuiBase::Val;

namespace {

// {FE25F75B-3F52-4733-B151-4252ACDAF5A3}: the refresh marker's service.
constexpr GUID kOnlineMarkerService = {0xFE25F75Bu, 0x3F52u, 0x4733u, {0xB1, 0x51, 0x42, 0x52, 0xAC, 0xDA, 0xF5, 0xA3}};
constexpr DWORD kOnlinePathBuffer = 16640;

void OnlineTrace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text.c_str());
}

std::string OnlineText(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr OnlineAnsi(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

// The metadata folder of a location: ".meta." and the edition code below it.
QivGuiBase::Directory OnlineMetaFolder(const AnsiStr& location) {
  AnsiStr name(".meta.");
  name += scope_techname;
  return QivGuiBase::Directory(QivGuiBase::Directory(location), name);
}

bool OnlineMetaExists(const AnsiStr& location) {
  const QivGuiBase::WideStr path(OnlineMetaFolder(location).GetName());
  const DWORD attributes = GetFileAttributesW(path.GetStr());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CheckOnlineType(const Val& value, QivGuiBase::ValType expected, const char* name, std::string& error) {
  if (value.GetType() == expected) return true;
  if (error.empty()) {
    const QivGuiBase::AnsiSubStr want = QivGuiBase::ValType2Str(expected);
    const QivGuiBase::AnsiSubStr found = QivGuiBase::ValType2Str(value.GetType());
    error = std::string(name) + ": type " + std::string(static_cast<const char*>(want), want.GetLen()) + " expected, type " +
            std::string(static_cast<const char*>(found), found.GetLen()) + " found";
  }
  return false;
}

std::string OnlineLastError() {
  return std::to_string(GetLastError());
}

// An identifier file's trimmed text; false with the error when it cannot be read.
bool ReadOnlineIdFile(const QivGuiBase::Directory& folder, const char* name, bool mustExist, std::string& text, std::string& error) {
  const KroBase::StrSource source(folder, name, mustExist);
  if (source.error.GetLen() != 0) {
    error = OnlineText(source.error);
    return false;
  }
  text = OnlineText(source.text);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  text.erase(0, start);
  return true;
}

std::string LowerOnline(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Scheme and host without regard to case, the rest as written.
bool OnlineSameDomainHref(const std::string& a, const std::string& b) {
  const size_t endA = a.find('/', a.find("://") == std::string::npos ? 0 : a.find("://") + 3);
  const size_t endB = b.find('/', b.find("://") == std::string::npos ? 0 : b.find("://") + 3);
  return LowerOnline(a.substr(0, endA)) == LowerOnline(b.substr(0, endB)) &&
         (endA == std::string::npos ? std::string() : a.substr(endA)) ==
             (endB == std::string::npos ? std::string() : b.substr(endB));
}

int OnlineHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the file would run as a program: a folder never does; a file does with an execute bit or
// with an extension the shell start runs as a program.
bool OnlineRunsAsProgram(const std::string& path) {
  const QivGuiBase::WideStr wide(OnlineAnsi(path));
  const DWORD attributes = GetFileAttributesW(wide.GetStr());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const size_t slash = path.find_last_of('\\');
  const size_t dot = path.rfind('.');
  const std::string extension = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(dot) : "";
  if (QivPlat::IsProgramExtension(QivGuiBase::WideStr(OnlineAnsi(extension)).GetStr())) return true;
  char host[4096];
  const DWORD length = GetHostPathA(path.c_str(), host, sizeof host);
  if (length == 0 || length >= sizeof host) return true;  // a path that cannot be looked at is not trusted
  struct stat info {};
  if (stat(host, &info) != 0) return false;  // nothing there runs
  return (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// The full, canonical form of a Windows path (dots resolved, long names).
std::string CanonicalOnlinePath(const std::string& path) {
  const QivGuiBase::WideStr wide(OnlineAnsi(path));
  char16_t full[kOnlinePathBuffer];
  const DWORD length = GetFullPathNameW(wide.GetStr(), kOnlinePathBuffer, full, nullptr);
  if (length == 0 || length >= kOnlinePathBuffer) return std::string();
  return OnlineText(QivGuiBase::GetCanonicalName(full));
}

bool OnlineLiesInside(const std::string& path, const std::string& root) {
  if (root.empty()) return false;
  std::string base = LowerOnline(root);
  while (base.size() > 3 && base.back() == '\\') base.pop_back();
  const std::string lower = LowerOnline(path);
  if (lower == base) return true;
  if (base.back() != '\\') base.push_back('\\');
  return lower.size() > base.size() && lower.compare(0, base.size(), base) == 0;
}

// The entries' bitmap, loaded once for the process as a shared bitmap is: menus come and go with
// every right click, and the bitmap stays the module's.
HBITMAP OnlineMenuBitmap() {
  static const HBITMAP loaded = [] {
    const HINSTANCE module = reinterpret_cast<HINSTANCE>(QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&OnlineTrace)));
    return static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(scope_per_user ? 100 : 101), IMAGE_BITMAP,
                                           GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK),
                                           LR_SHARED | LR_LOADTRANSPARENT | LR_LOADMAP3DCOLORS));
  }();
  return loaded;
}

}  // namespace

std::string LocalTargetPath(const std::string& uri) {
  if (uri.size() < 5 || LowerOnline(uri.substr(0, 5)) != "file:") return std::string();
  std::string rest = uri.substr(5);
  size_t start = 0;
  while (start < rest.size() && rest[start] == '/') ++start;
  rest.erase(0, start);
  const size_t end = rest.find_first_of("?#");
  if (end != std::string::npos) rest.erase(end);
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && OnlineHexDigit(rest[i + 1]) >= 0 && OnlineHexDigit(rest[i + 2]) >= 0) {
      const char decoded = static_cast<char>(OnlineHexDigit(rest[i + 1]) * 16 + OnlineHexDigit(rest[i + 2]));
      // A NUL would end the path early for the system; a slash spelled out is still a separator.
      if (decoded == 0) return std::string();
      path.push_back(decoded == '/' ? '\\' : decoded);
      i += 2;
    } else {
      if (rest[i] == 0) return std::string();
      path.push_back(rest[i] == '/' ? '\\' : rest[i]);
    }
  }
  const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && path[2] == '\\';
  return drive ? path : std::string();
}

OnlineActionMenu::OnlineActionMenu() : MenuHandler(kLockOnline) {}

OnlineActionMenu::~OnlineActionMenu() = default;

HRESULT OnlineActionMenu::Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__*) {
  actions_ = Val();
  location_ = AnsiStr();
  entries_.clear();
  if (data != nullptr) {
    STGMEDIUM medium{};
    QivGuiBase::Store<AnsiStr> files;
    if (QivTP::FetchFormat(CF_HDROP, TYMED_HGLOBAL, data, medium, -1)) {
      QivTP::GetTextListD(files, medium.hGlobal);
      ReleaseStgMedium(&medium);
    }
    if (files.GetCount() == 0)
      OnlineTrace(1, "| SX |HDROP>files|no items selected|");
    else if (files.GetCount() == 1)
      location_ = QivGuiBase::GetCanonicalName(QivGuiBase::WideStr(files.GetValue(1)).GetStr());
  } else if (folder != nullptr) {
    char16_t* buffer = new (std::nothrow) char16_t[kOnlinePathBuffer];
    if (buffer == nullptr) {
      OnlineTrace(1, "| SX |pidl>>>path|failed to allocate buffer|length " + std::to_string(kOnlinePathBuffer) + "|");
    } else {
      if (SHGetPathFromIDListEx(folder, buffer, kOnlinePathBuffer, GPFIDL_DEFAULT))
        location_ = QivGuiBase::GetCanonicalName(buffer);
      else
        OnlineTrace(1, "| SX |pidl>>>path|failed|" + OnlineLastError() + "|");
      delete[] buffer;
    }
  }
  if (location_.GetLen() == 0 || !OnlineMetaExists(location_)) {
    location_ = AnsiStr();
    return S_OK;
  }
  const KroBase::StrSource source(OnlineMetaFolder(location_), "actions.json", true);
  const KroBase::ValSource parsed(source);
  std::string error = OnlineText(parsed.error);
  if (error.empty() && CheckOnlineType(parsed.value, QivGuiBase::VAL_VEC, "action list", error)) {
    actions_ = parsed.value;
    OnlineTrace(1, "[SXONLINE] " + std::to_string(actions_.GetVec().GetCount()) + " actions from [" + OnlineText(location_) + "]");
    return S_OK;
  }
  OnlineTrace(1, "[SXONLINE] actions for [" + OnlineText(location_) + "]");
  OnlineTrace(1, "[SXONLINE] are invalid [" + error + "]");
  location_ = AnsiStr();
  return S_OK;
}

bool OnlineActionMenu::CheckTarget(const Val& entry, std::string& error) const {
  if (entry.GetType() != QivGuiBase::VAL_DIC) {
    error = "action spec: no dictionary";
    return false;
  }
  const Val uri = entry.GetDic().Get(AnsiStr("uri"));
  if (!CheckOnlineType(uri, QivGuiBase::VAL_STR, "uri", error)) return false;
  const std::string text = OnlineText(uri.GetStr());
  KroBase::SyncDirContext root;
  if (!HasSyncDirContext(QivGuiBase::Directory(location_), false, true, root)) {
    error = "uri: no sync root holds [" + OnlineText(location_) + "]";
    return false;
  }
  const std::string scheme = LowerOnline(OnlineText(QivGuiBase::UriReference(uri.GetStr()).GetScheme()));
  if (scheme == "file") {
    const std::string path = LocalTargetPath(text);
    const std::string canonical = path.empty() ? std::string() : CanonicalOnlinePath(path);
    if (canonical.empty() || !OnlineLiesInside(canonical, OnlineText(root.RootFolder))) {
      error = "uri: local target outside the sync root [" + text + "]";
      return false;
    }
    if (OnlineRunsAsProgram(canonical)) {
      error = "uri: local target is a program [" + text + "]";
      return false;
    }
    return true;
  }
  if (scheme != "http" && scheme != "https") {
    error = "uri: scheme not allowed [" + text + "]";
    return false;
  }
  const std::string domain = OnlineText(KroBase::TerminateUrl(KroBase::DomainHrefFromUri(QivGuiBase::UriReference(uri.GetStr()))));
  const std::string own = OnlineText(KroBase::TerminateUrl(root.GetDomainHref()));
  if (domain.empty() || !OnlineSameDomainHref(domain, own)) {
    error = "uri: another server than the sync root's [" + text + "]";
    return false;
  }
  return true;
}

HRESULT OnlineActionMenu::QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) {
  if (location_.GetLen() == 0) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_DATA;
    if (GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) && info.dwItemData == kMenuMarker) {
      OnlineTrace(1, "[SXONLINE] skipping already seen menu");
      return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
    }
  }
  const AnsiStr parent = QivGuiBase::GetPathParent(location_);
  const bool ids = ReadWsids(parent, location_);

  defaultAction_ = Val();
  entries_.clear();
  const QivGuiBase::Array<Val> list = actions_.GetVec();
  const HBITMAP bitmap = OnlineMenuBitmap();
  for (unsigned index = 0; index < list.GetCount(); ++index) {
    const Val entry = const_cast<QivGuiBase::Array<Val>&>(list)[static_cast<int>(index)];
    std::string error;
    if (!CheckOnlineType(entry, QivGuiBase::VAL_DIC, "action spec", error)) {
      OnlineTrace(1, "[SXONLINE] action[" + std::to_string(index) + "] is invalid [" + error + "]");
      continue;
    }
    const QivGuiBase::KVMap dictionary = entry.GetDic();
    bool isDefault = false;
    if (dictionary.Has(AnsiStr("default"))) {
      const Val flag = dictionary.Get(AnsiStr("default"));
      if (CheckOnlineType(flag, QivGuiBase::VAL_BOOL, "default", error)) isDefault = flag.GetBool();
    }
    if ((flags & CMF_DEFAULTONLY) != 0 && !isDefault) {
      OnlineTrace(2, "[SXONLINE] skipping non-default entry");
      continue;
    }
    const Val label = dictionary.Get(AnsiStr("label"));
    std::string refusal;
    if (!CheckOnlineType(label, QivGuiBase::VAL_STR, "label", refusal) || !CheckTarget(entry, refusal) ||
        first + entries_.size() > last) {
      // An entry that cannot be shown or whose target may not be opened takes no command offset, so
      // the entries after it keep their own actions.
      if (refusal.empty()) refusal = "no command identifier left";
      OnlineTrace(1, "[SXONLINE] action[" + std::to_string(index) + "] is invalid [" + refusal + "]");
      continue;
    }
    const QivGuiBase::WideStr text(label.GetStr());
    MENUITEMINFOW item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE | MIIM_DATA | (bitmap != nullptr ? MIIM_CHECKMARKS : 0u);
    item.wID = first + static_cast<UINT>(entries_.size());
    item.fState = 0;
    item.dwTypeData = const_cast<LPWSTR>(text.GetStr());
    item.hbmpChecked = bitmap;
    item.hbmpUnchecked = bitmap;
    item.dwItemData = kMenuMarker;
    if (!InsertMenuItemW(menu, position, TRUE, &item)) {
      if (error.empty()) error = "insertion failed " + OnlineLastError();
    } else {
      entries_.push_back(index);
      if (isDefault) {
        SetMenuDefaultItem(menu, position, TRUE);
        if ((flags & CMF_DEFAULTONLY) != 0) defaultAction_ = entry;
      }
    }
    if (!error.empty()) OnlineTrace(1, "[SXONLINE] action[" + std::to_string(index) + "] is invalid [" + error + "]");
  }
  if (ids) UpdateMarker(parent, location_);
  return MAKE_HRESULT(SEVERITY_SUCCESS, 0, static_cast<unsigned>(entries_.size()));
}

bool OnlineActionMenu::ReadWsids(const AnsiStr& parent, const AnsiStr& object) {
  std::string parentText, objectText, userText, parentError, objectError, userError;
  const QivGuiBase::Directory objectMeta = OnlineMetaFolder(object);
  ReadOnlineIdFile(OnlineMetaFolder(parent), "qozaddr.qrn", false, parentText, parentError);
  const bool objectRead = ReadOnlineIdFile(objectMeta, "qozaddr.qrn", true, objectText, objectError);
  const bool userRead = ReadOnlineIdFile(objectMeta, "qozuser.qrn", true, userText, userError);
  if (!objectRead || !userRead) {
    if (!objectRead) {
      OnlineTrace(1, "[SXONLINE] object [" + OnlineText(objectMeta.GetName()) + "\\qozaddr.qrn]");
      OnlineTrace(1, "[SXONLINE]        [" + objectError + "]");
    }
    if (!userRead) {
      OnlineTrace(1, "[SXONLINE] cxuser [" + OnlineText(objectMeta.GetName()) + "\\qozuser.qrn]");
      OnlineTrace(1, "[SXONLINE]        [" + userError + "]");
    }
    return false;
  }
  if (parentText.empty() && !objectText.empty()) {
    OnlineTrace(1, "[SXONLINE] unconfigured parent, using object itself as parent");
    parentText = objectText;
  }
  parentId_ = OnlineAnsi(parentText);
  objectId_ = OnlineAnsi(objectText);
  userId_ = OnlineAnsi(userText);
  return true;
}

void OnlineActionMenu::UpdateMarker(const AnsiStr& parent, const AnsiStr& object) {
  if (site_ == nullptr) return;
  IServiceProvider* provider = nullptr;
  IOleCommandTarget* marker = nullptr;
  if (SUCCEEDED(site_->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider))) && provider != nullptr) {
    if (FAILED(provider->QueryService(kOnlineMarkerService, IID_IOleCommandTarget, reinterpret_cast<void**>(&marker))))
      marker = nullptr;
    provider->Release();
  }
  if (marker != nullptr) {
    AnsiStr text = QivGuiBase::ExtendedEscapeQuote(parent, '"', '"', '\\');
    text += QivGuiBase::ExtendedEscapeQuote(parentId_.GetLen() != 0 ? parentId_ : AnsiStr("<none>"), '"', '"', '\\');
    text += QivGuiBase::ExtendedEscapeQuote(object, '"', '"', '\\');
    text += QivGuiBase::ExtendedEscapeQuote(objectId_, '"', '"', '\\');
    VARIANT in;
    VariantInit(&in);
    in.vt = VT_BSTR;
    in.bstrVal = SysAllocString(QivGuiBase::WideStr(text).GetStr());
    marker->Exec(nullptr, 0, 0, &in, nullptr);
    VariantClear(&in);
    marker->Release();
    return;
  }
  AnsiStr domain, target;
  if (!ParseAction(0, domain, target)) return;
  RefreshMarker* made = new (std::nothrow) RefreshMarker(site_, domain, userId_, parent, parentId_, object, objectId_);
  // The window's service registration holds the marker from here on.
  if (made != nullptr) made->Release();
}

Val OnlineActionMenu::ActionOf(unsigned offset, bool& found) const {
  found = true;
  if (defaultAction_.GetType() != QivGuiBase::VAL_NIL) return defaultAction_;
  if (offset < entries_.size()) {
    const QivGuiBase::Array<Val> list = actions_.GetVec();
    return const_cast<QivGuiBase::Array<Val>&>(list)[static_cast<int>(entries_[offset])];
  }
  found = false;
  return Val();
}

bool OnlineActionMenu::ParseAction(unsigned offset, AnsiStr& domain, AnsiStr& target) {
  domain = AnsiStr();
  target = AnsiStr();
  bool found = false;
  Val entry = ActionOf(offset, found);
  // Before any menu was built (the marker's first action), the list's own element.
  if (!found && entries_.empty() && offset < actions_.GetVec().GetCount()) {
    const QivGuiBase::Array<Val> list = actions_.GetVec();
    entry = const_cast<QivGuiBase::Array<Val>&>(list)[static_cast<int>(offset)];
  }
  std::string error;
  if (entry.GetType() != QivGuiBase::VAL_DIC) {
    error = "action spec: no dictionary";
  } else {
    CheckTarget(entry, error);
  }
  if (!error.empty()) {
    OnlineTrace(1, "[SXONLINE] invalid action: " + error);
    return false;
  }
  if (parentId_.GetLen() == 0 || objectId_.GetLen() == 0 || userId_.GetLen() == 0) {
    OnlineTrace(1, "[SXONLINE] incomplete ids: parent [" + OnlineText(parentId_) + "], object [" + OnlineText(objectId_) +
                       "], user [" + OnlineText(userId_) + "]");
    return false;
  }
  const AnsiStr uri = entry.GetDic().Get(AnsiStr("uri")).GetStr();
  const QivGuiBase::UriReference reference(uri);
  if (LowerOnline(OnlineText(reference.GetScheme())) == "file") {
    domain = AnsiStr("local");
    target = uri;
  } else {
    domain = KroBase::DomainHrefFromUri(reference);
    QivTP::UriArgTransfer records[2] = {{QivTP::UriArgTransfer::Set, AnsiStr("venv_parent"), parentId_},
                                        {QivTP::UriArgTransfer::Set, AnsiStr("venv_object"), objectId_}};
    target = QivTP::GetRelatedUri(reference, records, 2, "/qrnasp/content/bin/qrnvext.dll");
  }
  return domain.GetLen() != 0 && target.GetLen() != 0;
}

HRESULT OnlineActionMenu::InvokeCommand(LPCMINVOKECOMMANDINFO info) {
  if (info == nullptr) return S_OK;
  const ULONG_PTR verb = reinterpret_cast<ULONG_PTR>(info->lpVerb);
  if ((verb >> 16) != 0) return S_OK;
  const unsigned offset = static_cast<unsigned>(verb & 0xFFFF);
  if (defaultAction_.GetType() == QivGuiBase::VAL_NIL && offset >= entries_.size()) {
    OnlineTrace(1, "[SXONLINE] unexpected command index [" + std::to_string(offset) + "]");
    return S_OK;
  }
  AnsiStr domain, target;
  if (ParseAction(offset, domain, target)) {
    OxAddIn::VirtualApplicationArguments more;
    more.texts[0] = location_;
    OxAddIn::LoadVirtualApplication(target, domain, userId_, more);
  }
  return S_OK;
}

HRESULT OnlineActionMenu::GetCommandString(UINT_PTR offset, UINT type, UINT*, LPSTR name, UINT size) {
  if (size == 0) return S_FALSE;
  if (name == nullptr) return E_POINTER;
  name[0] = 0;
  if (type != GCS_HELPTEXTW) return S_FALSE;
  auto* wide = reinterpret_cast<char16_t*>(name);
  wide[0] = 0;
  bool found = false;
  const Val entry = ActionOf(static_cast<unsigned>(offset), found);
  if (!found || entry.GetType() != QivGuiBase::VAL_DIC) return S_OK;
  const Val explain = entry.GetDic().Get(AnsiStr("explain"));
  if (explain.GetType() != QivGuiBase::VAL_STR) return S_OK;
  const QivGuiBase::WideStr text(explain.GetStr());
  UINT i = 0;
  for (; i + 1 < size && text.GetStr()[i] != 0; ++i) wide[i] = text.GetStr()[i];
  wide[i] = 0;
  return S_OK;
}

HRESULT OnlineActionMenu::HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT ignored = 0;
  return HandleMenuMsg2(message, wParam, lParam, &ignored);
}

HRESULT OnlineActionMenu::HandleMenuMsg2(UINT, WPARAM, LPARAM, LRESULT* result) {
  if (result != nullptr) *result = 0;
  return S_FALSE;
}

HRESULT ShowWSIDProperties(const AnsiStr& base, const AnsiStr& objectId) {
  AnsiStr address = base;
  if (objectId.GetLen() != 0) {
    address += "qrnasp/content/bin/qrnvext.dll?";
    address += "ax=";
    address += "FXH.7.9784.2.23469";
    address += "&venv_object=";
    address += objectId;
    address += "&cm=1";
  }
  OnlineTrace(1, "ProcessLog: <SH> executing [" + OnlineText(address) + "]");
  HRESULT result = E_NOTIMPL;
  if (!KroBase::OpenKnownBrowser(address, &result, nullptr)) return FAILED(result) ? result : E_NOTIMPL;
  return S_OK;
}

}  // namespace SxExt
