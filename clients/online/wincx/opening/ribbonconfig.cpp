// The ribbon configuration files: see ribbonconfig.h.
#include "clients/online/wincx/opening/ribbonconfig.h"

#include <string>
#include <vector>

#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/text/texthelpers.h"
#include "plat/file.h"
#include "plat/urlmon.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/gui/base/values/quote.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using QivGuiBase::FmtArgs;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// What writing one configuration has done so far: the first failure stops every later step.
struct RibbonWriting {
  // Both references belong to the caller of the update and must outlive this object. Writing to
  // error here therefore changes the caller's message directly.
  const Directory& data;
  AnsiStr& error;
  HRESULT result = S_OK;
  // Counts files completely written and closed; zero without an error is traced as an empty
  // configuration.
  unsigned written = 0;
};

// Building a std::string from a null pointer is undefined, so a null text becomes an empty one.
// The copy ends at the first zero byte.
std::string RibbonText(const AnsiStr& text) { return text.GetStr() != nullptr ? text.GetStr() : ""; }

const char* RibbonTypeName(QivGuiBase::ValType type) {
  static const char* const kNames[] = {"VAL_NIL", "VAL_BOOL", "VAL_INT", "VAL_FLOAT", "VAL_DATE",
                                       "VAL_STR", "VAL_PIU",  "VAL_DIC", "VAL_VEC"};
  const auto index = static_cast<unsigned>(type);
  return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "VAL_???";
}

bool IsExternalKind(unsigned kind) {
  return kind == kRibbonExternal || kind == kRibbonExternalEditmode || kind == kRibbonExternalReadonly;
}

// A folder or file name from the page stays one name inside its folder.
bool IsSafeRibbonName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed and
    // would be refused as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

void RefuseRibbonName(RibbonWriting& writing, const char* what, const std::string& name) {
  writing.result = E_INVALIDARG;
  writing.error = FmtArgs("invalid %s [%s]: it would leave the ribbon folder", what, name.c_str());
}

// The system's error of the failed step.
void RibbonSystemFailure(RibbonWriting& writing, const char* step, const AnsiStr& path) {
  // Taken first, before formatting can change the last error. Code 0 is replaced because
  // HRESULT_FROM_WIN32(0) is S_OK and would hide the failure; a short write without an error thus
  // becomes ERROR_WRITE_FAULT, 29, or 0x8007001D.
  DWORD code = GetLastError();
  if (code == 0) code = ERROR_WRITE_FAULT;
  writing.result = HRESULT_FROM_WIN32(code);
  writing.error = FmtArgs("unable to %s [%s], %s", step, path.GetStr(), QivGuiBase::GetErrorMessage(code).GetStr());
}

Directory RibbonFolder(const Directory& data) { return Directory(data, AnsiStr("ribbon")); }

// One file: the UTF-8 mark and the content, in the folder of the kind, context and site.
void WriteRibbonContextEntry(RibbonWriting& writing, unsigned kind, int64_t context, const std::string& folderName,
                             const std::string& fileName, const AnsiStr& content) {
  // Both names are checked before a path is built or a folder made, so a refused entry creates
  // nothing for itself.
  if (!IsSafeRibbonName(folderName)) return RefuseRibbonName(writing, "site", folderName);
  if (!IsSafeRibbonName(fileName)) return RefuseRibbonName(writing, "name", fileName);
  const Directory ribbon = RibbonFolder(writing.data);
  const Directory folder(Directory(Directory(ribbon, AnsiStr(IsExternalKind(kind) ? "tpce" : "tpco")),
                                   AnsiStr(std::to_string(context).c_str())),
                         AnsiStr(folderName.c_str()));
  const QivGuiBase::File file(folder, AnsiStr((fileName + ".json").c_str()));
  const AnsiStr path = file.GetName();
  // The names were checked; the path is checked again as built.
  const std::string below = RibbonText(ribbon.GetName()) + "\\";
  if (RibbonText(path).compare(0, below.size(), below) != 0) return RefuseRibbonName(writing, "path", RibbonText(path));
  if (!folder.Exists() && !folder.Create(true, false))
    return RibbonSystemFailure(writing, "create parent of", path);
  // Share mode 0 keeps others from opening the file while it is half written. CREATE_ALWAYS
  // empties an existing file, so a later entry with the same path replaces an earlier one.
  const HANDLE handle = CreateFileW(QivGuiBase::WideStr(path).GetStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return RibbonSystemFailure(writing, "create", path);
  std::string bytes = "\xEF\xBB\xBF";
  bytes += RibbonText(content);
  DWORD done = 0;
  const BOOL wrote = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  if (!wrote || done != bytes.size()) {
    // The failure is recorded before CloseHandle, which could overwrite the last error.
    RibbonSystemFailure(writing, "write into", path);
    CloseHandle(handle);
    return;
  }
  // An error on closing also fails the entry, so the file is counted only after a clean close.
  if (!CloseHandle(handle)) return RibbonSystemFailure(writing, "close", path);
  ++writing.written;
  Trace(kTraceInfo, FmtArgs("[RIBBON] [%s] updated", path.GetStr()));
}

// The file names of the kind: generic without a name, else the object's.
std::vector<std::string> RibbonFileNames(unsigned kind, const AnsiStr& nameText) {
  const std::string name = RibbonText(nameText);
  // Without an object name, a tracked entry yields two files, "object" and "tracked". With the
  // name "X1" the tracked kinds give "X1", "X1.locked" and "X1.readonly", while the open and
  // external kinds give no file at all.
  if (name.empty()) {
    switch (kind) {
      case kRibbonOpen: return {"open"};
      case kRibbonTracked: return {"object", "tracked"};
      case kRibbonExternal: return {"external"};
      case kRibbonTrackedLocked: return {"locked"};
      case kRibbonTrackedReadonly:
      case kRibbonExternalReadonly: return {"readonly"};
      case kRibbonExternalEditmode: return {"editmode"};
      default: return {};
    }
  }
  switch (kind) {
    case kRibbonTracked: return {name};
    case kRibbonTrackedLocked: return {name + ".locked"};
    case kRibbonTrackedReadonly: return {name + ".readonly"};
    default: return {};
  }
}

// The site URI: its scheme the relation, its path segments the sites, its query pairs members of
// the entry.
void ParseSiteUri(const std::string& uri, std::string& relation, std::vector<std::string>& sites, KVMap& entry) {
  // For "after:TabInsert/TabHome?label=x#top" the relation is "after", the sites are "TabInsert"
  // and "TabHome", and the entry gains label "x". Without a colon the relation is empty, so the
  // site folder's name starts with a dot.
  const size_t colon = uri.find(':');
  relation = colon != std::string::npos ? uri.substr(0, colon) : std::string();
  std::string rest = colon != std::string::npos ? uri.substr(colon + 1) : uri;
  // The fragment is cut before the query is looked for, so a question mark behind '#' starts no
  // query.
  if (const size_t hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  std::string query;
  if (const size_t mark = rest.find('?'); mark != std::string::npos) {
    query = rest.substr(mark + 1);
    rest.erase(mark);
  }
  for (size_t at = 0; at <= rest.size();) {
    size_t slash = rest.find('/', at);
    if (slash == std::string::npos) slash = rest.size();
    // Segments are unescaped after the split, so an escaped slash does not make two sites;
    // IsSafeRibbonName refuses a slash still in the name when the file is written. Empty segments,
    // as in "a//b", are dropped.
    const std::string site =
        RibbonText(QivGuiBase::CleanStr(QivGuiBase::UnEscapeURL(AnsiStr(rest.substr(at, slash - at).c_str()))));
    if (!site.empty()) sites.push_back(site);
    at = slash + 1;
  }
  // Of "a=1&&b", a gets "1", the empty pair is skipped and b gets an empty text. Values are stored
  // as text, even when they look like numbers.
  for (size_t at = 0; !query.empty() && at <= query.size();) {
    size_t amp = query.find('&', at);
    if (amp == std::string::npos) amp = query.size();
    const std::string pair = query.substr(at, amp - at);
    at = amp + 1;
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    const std::string name = pair.substr(0, equals);
    const std::string value = equals != std::string::npos ? pair.substr(equals + 1) : std::string();
    entry.SetEntry(QivGuiBase::UnEscapeURL(AnsiStr(name.c_str())), Val(QivGuiBase::UnEscapeURL(AnsiStr(value.c_str()))));
  }
}

// One configuration entry of the kind.
void WriteRibbonConfig(RibbonWriting& writing, const KVMap& source, unsigned kind, const AnsiStr& name) {
  KVMap entry(source);
  // 1
  const Val* contextValue = entry.GetPtr(AnsiStr("context"));
  const Val nil;
  // A missing context is checked as a nil value, so it fails the type check too. That makes the
  // dereference after the return below valid.
  CheckValType(writing.result, writing.error, contextValue != nullptr ? *contextValue : nil, QivGuiBase::VAL_INT,
               "config entry context");
  if (FAILED(writing.result)) return;
  // Copied before query pairs are merged into the entry, so a "context" in the site URI can change
  // the file's content but not its folder.
  const int64_t context = contextValue->GetInt();
  std::string relation = "after";
  std::vector<std::string> sites;
  std::vector<int64_t> contexts{context};
  unsigned fileKind = kind;
  const Val* siteUri = entry.GetPtr(AnsiStr("siteuri"));
  if (siteUri == nullptr) {
    // 2
    sites.push_back("TabInsert");
    if (IsExternalKind(kind)) {
      // An external entry with context 31 is written once for each of these four contexts. The
      // entry's own "context" member stays 31 in every copy.
      if (context == 31) {
        contexts = {2011, 2021, 2031, 2041};
      } else if (context == 10 || context == 1) {
        relation = "addto";
        if (kind == kRibbonExternalEditmode) {
          sites = {context == 10 ? "TabNewMailMessage" : "TabMessage@TabComposeTools"};
        } else {
          sites = {context == 10 ? "TabReadMessage" : "TabMail"};
          // In these two contexts the plain external kind shares the "readonly" file name. A
          // nameless external entry with context 10 goes to
          // tpce\10\addto.TabReadMessage\readonly.json, and one in edit mode to
          // tpce\10\addto.TabNewMailMessage\editmode.json.
          fileKind = kRibbonExternalReadonly;
        }
      }
    }
  } else {
    // 3
    CheckValType(writing.result, writing.error, *siteUri, QivGuiBase::VAL_STR, "site uri");
    if (FAILED(writing.result)) return;
    const std::string uri = RibbonText(siteUri->GetStr());
    ParseSiteUri(uri, relation, sites, entry);
    // An empty site list is no failure: the entry writes nothing and the remaining entries still
    // run.
    if (sites.empty()) {
      Trace(kTraceInfo, FmtArgs("[RIBBON] site uri [%s] implies empty site list", uri.c_str()));
      return;
    }
  }
  // 4
  const AnsiStr content = AnsiStr("{\"result\": ") + QivGuiBase::Val2JSONStr(Val(entry), true) + "}";
  const std::vector<std::string> files = RibbonFileNames(fileKind, name);
  for (const std::string& site : sites) {
    for (const int64_t each : contexts) {
      for (const std::string& file : files) {
        // Checked before each file, so the first failure ends all three loops. Files written
        // earlier remain.
        if (FAILED(writing.result)) return;
        WriteRibbonContextEntry(writing, kind, each, relation + "." + site, file, content);
      }
    }
  }
}

void TraceRibbonOutcome(const RibbonWriting& writing, const AnsiStr& name) {
  // An error takes precedence over the count, since files may have been written before the
  // failure.
  if (writing.error.GetLen() != 0) {
    Trace(kTraceError, FmtArgs("[RIBBON] %s", writing.error.GetStr()));
  } else if (writing.written == 0) {
    Trace(kTraceInfo, FmtArgs("[RIBBON] empty configuration for [%s]",
                              (name.GetLen() != 0 ? name : writing.data.GetName()).GetStr()));
  }
}

// The members of a configuration object in writing order, with their kinds.
const KroBase::DictionaryMemberDesc kRibbonMembers[] = {
    {"open", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"tracked", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"tracked_locked", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"tracked_readonly", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"external", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"external_editmode", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"external_readonly", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"object", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {"document", KroBase::MEMBER_OPTIONAL | KroBase::MEMBER_ARRAY, QivGuiBase::VAL_DIC},
    {nullptr, 0, QivGuiBase::VAL_NIL},
};
// Runs parallel to kRibbonMembers without its closing row; a member added there needs its kind at
// the same position here. "object" shares the kind of "tracked" and "document" that of "external",
// and being later they overwrite files with the same path.
const unsigned kRibbonMemberKinds[] = {kRibbonOpen,           kRibbonTracked,          kRibbonTrackedLocked,
                                       kRibbonTrackedReadonly, kRibbonExternal,         kRibbonExternalEditmode,
                                       kRibbonExternalReadonly, kRibbonTracked,         kRibbonExternal};

}  // namespace

void CheckValType(HRESULT& result, AnsiStr& error, const Val& value, QivGuiBase::ValType type, const char* what) {
  // On a match neither result nor error is touched, so the caller must start from a success value.
  if (value.GetType() == type) return;
  result = DISP_E_TYPEMISMATCH;
  error = FmtArgs("invalid %s type %s, %s required", what, RibbonTypeName(value.GetType()), RibbonTypeName(type));
}

HRESULT UpdateRibbonConfig(AnsiStr& error, const KroBase::ValSource& source, const Directory& data,
                           const AnsiStr& name) {
  RibbonWriting writing{data, error};
  error = AnsiStr("");
  // 1
  KroBase::WellknownDic config(source, kRibbonMembers);
  if (config.errors.GetCount() != 0) {
    error = AnsiStr("defective config: ") + config.errors[0];
    writing.result = MK_E_SYNTAX;
  } else {
    // 2
    for (unsigned m = 0; m < sizeof(kRibbonMemberKinds) / sizeof(kRibbonMemberKinds[0]); ++m) {
      const Val& member = config.values[static_cast<int>(m)];
      // Absent members are skipped here, as the configuration need not hold all of them.
      if (member.GetType() != QivGuiBase::VAL_VEC) continue;
      QivGuiBase::Array<Val> entries = member.GetVec();
      for (unsigned i = 0; i < entries.GetCount() && !FAILED(writing.result); ++i) {
        const Val& entry = entries[static_cast<int>(i)];
        // An element that is no dictionary is passed over silently, whereas UpdateRibbonConfigList
        // fails on one.
        if (entry.GetType() == QivGuiBase::VAL_DIC) WriteRibbonConfig(writing, entry.GetDic(), kRibbonMemberKinds[m], name);
      }
      if (FAILED(writing.result)) break;
    }
  }
  // 3
  TraceRibbonOutcome(writing, name);
  return writing.result;
}

HRESULT UpdateRibbonConfigList(AnsiStr& error, const KroBase::ValSource& source, const Directory& data,
                               const AnsiStr& name, unsigned kind) {
  RibbonWriting writing{data, error};
  bool isList = false;
  // 1
  if (source.error.GetLen() != 0) {
    error = AnsiStr("defective config entry list: ") + source.error;
    writing.result = MK_E_SYNTAX;
  } else {
    // 2
    CheckValType(writing.result, error, source.value, QivGuiBase::VAL_VEC, "config entry list");
    if (!FAILED(writing.result)) {
      // Set before the list is examined, so the change message goes out for an empty list and
      // after a failed entry too. Files written before such a failure have already changed.
      isList = true;
      QivGuiBase::Array<Val> entries = source.value.GetVec();
      if (entries.GetCount() == 0) {
        writing.result = OLE_E_BLANK;
        error = AnsiStr("empty config entry list");
      } else {
        // Clears a message left from the caller, which TraceRibbonOutcome would otherwise report
        // as an error of this run.
        error = AnsiStr("");
        for (unsigned i = 0; i < entries.GetCount() && !FAILED(writing.result); ++i) {
          const Val& entry = entries[static_cast<int>(i)];
          CheckValType(writing.result, error, entry, QivGuiBase::VAL_DIC, "config entry");
          if (!FAILED(writing.result)) WriteRibbonConfig(writing, entry.GetDic(), kind, name);
        }
      }
    }
  }
  // 3
  if (isList) KroBase::RunAction(kRibbonConfigChangedMessage, QivGuiBase::WideStr(KroBase::GetOXClassName()), 0);
  // 4
  TraceRibbonOutcome(writing, name);
  return writing.result;
}

HRESULT ResetRibbonConfig(AnsiStr& error, const KroBase::ValSource& source, const Directory& data) {
  if (data.GetName().GetLen() == 0) return S_FALSE;
  const Directory ribbon = RibbonFolder(data);
  // Only the two entry folders are removed; the mark file "key" beside them stays.
  for (const char* kindFolder : {"tpco", "tpce"}) {
    const Directory folder(ribbon, AnsiStr(kindFolder));
    if (!folder.Exists()) continue;
    if (folder.Remove(true, true)) {
      Trace(kTraceInfo, FmtArgs("[RIBBON] [%s] removed", folder.GetName().GetStr()));
    } else {
      // A folder that cannot be removed is only traced. The new configuration is still written and
      // replaces files of the same path, but other old files may remain.
      Trace(kTraceError, FmtArgs("[RIBBON] [%s] %s", folder.GetName().GetStr(),
                                 QivGuiBase::GetErrorMessage(GetLastError()).GetStr()));
    }
  }
  return UpdateRibbonConfig(error, source, data, AnsiStr(""));
}

bool MarkRibbonConfig(const AnsiStr& mark, const Directory& data) {
  if (mark.GetLen() == 0 || data.GetName().GetLen() == 0) return false;
  const Directory ribbon = RibbonFolder(data);
  // The folder is not created here, so the configuration must be written first; if it produced no
  // files, there may be nothing to mark.
  if (!ribbon.Exists()) return false;
  AnsiStr error;
  if (!KroBase::StrPersist(error, mark, QivGuiBase::File(ribbon, AnsiStr("key")))) {
    Trace(kTraceError, FmtArgs("[RIBBON] failed to mark [%s] %s", ribbon.GetName().GetStr(), error.GetStr()));
    return false;
  }
  Trace(kTraceInfo, FmtArgs("[RIBBON] [%s] marked", ribbon.GetName().GetStr()));
  return true;
}

bool TestRibbonConfig(const AnsiStr& mark, const Directory& data) {
  // An empty mark never counts as current, so the caller sees the configuration as needing an
  // update.
  if (mark.GetLen() == 0 || data.GetName().GetLen() == 0) return false;
  const Directory ribbon = RibbonFolder(data);
  if (!ribbon.Exists()) return false;
  const KroBase::StrSource stored(QivGuiBase::File(ribbon, AnsiStr("key")));
  // An unreadable mark file is the same answer as a different mark: not current. It is traced as
  // information, not as an error.
  if (stored.error.GetLen() != 0) {
    Trace(kTraceInfo, FmtArgs("[RIBBON] no mark: %s", stored.error.GetStr()));
    return false;
  }
  const bool current = RibbonText(stored.text) == RibbonText(mark);
  Trace(kTraceInfo, FmtArgs(current ? "[RIBBON] [%s] is current" : "[RIBBON] [%s] requires update",
                            ribbon.GetName().GetStr()));
  return current;
}

}  // namespace CX
