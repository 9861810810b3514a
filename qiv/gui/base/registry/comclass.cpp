// COM class information: identifiers, names and servers of a registered class, in one registry
// view or the better of both.
#include "qiv/gui/base/registry/comclass.h"

#include <cctype>

#include "plat/error.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/registry/comid.h"
#include "qiv/gui/base/registry/comreg_internal.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {

namespace {

constexpr DWORD kMaxWalk = 100000;
constexpr unsigned kNameUnits = 256;
constexpr unsigned kMaxNameBytes = 260;
// An emulating class may itself be emulated; a registry whose "TreatAs" keys loop ends here.
constexpr unsigned kMaxTreatAs = 8;
const char* const kMimeKey = "MIME\\Database\\Content Type";

DWORD ViewOf(unsigned long access) { return static_cast<DWORD>(access) & (KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

// An open key below root, closed at the end of the scope.
class ReadKey {
 public:
  ReadKey(HKEY root, const char* path, DWORD view) {
    const ComWideText wide(path);
    if (root == nullptr || !wide.ok() || wide.get() == nullptr) return;
    if (RegOpenKeyExW(root, wide.get(), 0, KEY_READ | view, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ReadKey(HKEY root, const char16_t* name, DWORD view) {
    if (root == nullptr || RegOpenKeyExW(root, name, 0, KEY_READ | view, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~ReadKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  ReadKey(const ReadKey&) = delete;
  ReadKey& operator=(const ReadKey&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

AnsiStr TextOf(HKEY root, const char* path, DWORD view, const char16_t* name = nullptr) {
  ReadKey key(root, path, view);
  return ReadKeyText(key.get(), name);
}

// The dot-separated part of text at index; empty when there is none.
AnsiStr DotPart(const AnsiStr& text, unsigned index) {
  unsigned start = 0;
  for (unsigned i = 0; i < index; ++i) {
    const unsigned dot = text.Find('.', start);
    if (dot >= text.GetLen()) return AnsiStr();
    start = dot + 1;
  }
  const unsigned end = text.Find('.', start);
  return text.Copy(start, (end < text.GetLen() ? end : text.GetLen()) - start);
}

bool SameText(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::IsEqual(a.GetStr(), b.GetStr(), true); }
bool Same(const AnsiStr& a, const AnsiStr& b) { return AnsiStr::IsEqual(a.GetStr(), b.GetStr()); }

AnsiStr Upper(const AnsiStr& text) {
  AnsiStr upper(text);
  upper.ToUpper();
  return upper;
}

// Calls visit with every subkey name of key (at most 100,000 indexes) until it answers true.
template <class Visit>
void WalkSubKeys(HKEY key, Visit visit) {
  if (key == nullptr) return;
  for (DWORD index = 0; index < kMaxWalk; ++index) {
    char16_t name[kNameUnits];
    const LONG result = RegEnumKeyW(key, index, name, kNameUnits);
    if (result == ERROR_NO_MORE_ITEMS) return;
    if (result != ERROR_SUCCESS) continue;
    if (visit(name)) return;
  }
}

// WINWORD becomes Winword.
AnsiStr Capitalised(const AnsiStr& name) {
  if (name.IsInvalid()) return AnsiStr();
  const unsigned length = name.GetLen() > kMaxNameBytes + 1 ? kMaxNameBytes + 1 : name.GetLen();
  AnsiStr result;
  for (unsigned i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    result.Append(static_cast<char>(i == 0 ? toupper(c) : tolower(c)));
  }
  return result;
}

GUID ClassOfFile(const AnsiStr& text, const AnsiStr& path) {
  const unsigned end = text.Find(';');
  const AnsiStr id = CleanStr(end < text.GetLen() ? text.Copy(end) : text);
  const ComWideText widePath(path);
  GUID clsid{};
  const bool havePath = path.IsValid() && widePath.ok();
  if (havePath && File(path).Exists() && SUCCEEDED(GetClassFile(widePath.get(), &clsid))) return clsid;
  if (id.IsValid() && SUCCEEDED(ResolveClassId(id, GetIdType(id), clsid, 0))) return clsid;
  if (havePath && SUCCEEDED(GetClassFile(widePath.get(), &clsid))) return clsid;
  return GUID{};
}

AnsiStr Resolve(const AnsiStr& candidate, bool nameOnly, bool search) {
  if (candidate.IsInvalid()) return AnsiStr();
  const AnsiStr path = search ? File::Search(candidate).GetName() : File(candidate).GetName();
  if (path.IsInvalid()) return AnsiStr();
  return nameOnly ? GetPathTail(path) : path;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

// ---- ComClass ----

ComClass::ComClass(const GUID& clsid, unsigned long access) : clsid_(clsid), node_(REGGUID_CLASS, 0, false), access_(access) {
  Open();
}

ComClass::ComClass(const AnsiStr& list, unsigned long access)
    : clsid_(Id2GUID(list)), node_(REGGUID_CLASS, 0, false), access_(access) {
  Open();
}

ComClass::ComClass(const AnsiStr& text, IdType type, unsigned long access)
    : clsid_(Id2GUID(text, type)), node_(REGGUID_CLASS, 0, false), access_(access) {
  Open();
}

ComClass::ComClass(const File& file, unsigned long access)
    : clsid_(ClassOfFile(AnsiStr(), file.GetName())), node_(REGGUID_CLASS, 0, false), access_(access) {
  Open();
}

ComClass::ComClass(const AnsiStr& text, const AnsiStr& path, unsigned long access)
    : clsid_(ClassOfFile(text, path)), node_(REGGUID_CLASS, 0, false), access_(access) {
  Open();
}

ComClass::~ComClass() = default;

void ComClass::Open() {
  node_.Close(0);
  node_.status = 0;
  if (clsid_ == GUID{}) return;
  // Read rights only: the node never creates, so nothing is made per user here.
  node_.Open(HKEY_CLASSES_ROOT, Concat("CLSID", GUID2Str(clsid_, true), '\\'),
             static_cast<DWORD>(access_) & ~static_cast<DWORD>(KEY_CREATE_SUB_KEY | KEY_SET_VALUE | KEY_CREATE_LINK),
             false);
}

AnsiStr ComClass::SubText(const char* path) const {
  if (!IsValid()) return AnsiStr();
  if (path == nullptr) return ReadKeyText(node_.key);
  return TextOf(node_.key, path, ViewOf(access_));
}

bool ComClass::HasSubKeys(const char* first, const GUID& second) const {
  if (!IsValid()) return false;
  ReadKey list(node_.key, first, ViewOf(access_));
  ReadKey entry(list.get(), GUID2Str(second, true).GetStr(), ViewOf(access_));
  return entry.get() != nullptr;
}

AnsiStr ComClass::GetId(IdType type, bool independent, bool cut) const {
  if (!IsValid()) return AnsiStr();
  const DWORD view = ViewOf(access_);
  switch (type) {
    case ID_CLSID:
      return GUID2Str(clsid_, true);
    case ID_PROGID: {
      if (independent) {
        const AnsiStr vip = SubText("VersionIndependentProgID");
        if (vip.IsValid() && IsProgId(vip)) return vip;
      }
      const AnsiStr registered = SubText("ProgID");
      const char* lastLetter = nullptr;
      const char* lastDot = nullptr;
      if (registered.IsInvalid() || !IsProgId(registered, &lastLetter, &lastDot)) return AnsiStr();
      if (independent && cut && lastDot != nullptr && lastLetter != nullptr && lastDot > lastLetter) {
        return registered.Copy(registered.GetOffset(lastDot));
      }
      return registered;
    }
    case ID_EXTENSION: {
      const AnsiStr declared = SubText("DefaultExtension");
      const unsigned comma = declared.Find(',');
      const AnsiStr first = CleanStr(comma < declared.GetLen() ? declared.Copy(comma) : declared);
      if (first.GetLen() > 1 && first[0] == '.') {
        return first.Copy(1, first.GetLen() - 1 > kMaxNameBytes ? kMaxNameBytes : first.GetLen() - 1);
      }
      AnsiStr result;
      const AnsiStr clsidText = GetId(ID_CLSID, false, false);
      {
        ReadKey mime(HKEY_CLASSES_ROOT, kMimeKey, view);
        WalkSubKeys(mime.get(), [&](const char16_t* name) {
          ReadKey entry(mime.get(), name, view);
          if (!SameText(ReadKeyText(entry.get(), u"CLSID"), clsidText)) return false;
          const AnsiStr extension = ReadKeyText(entry.get(), u"Extension");
          if (extension.GetLen() <= 1) return false;
          result = extension.GetTail(1);
          return true;
        });
      }
      if (result.IsValid()) return result;
      const AnsiStr vip = Upper(GetId(ID_PROGID, true, false));
      const AnsiStr pid = Upper(GetId(ID_PROGID, false, false));
      const AnsiStr cls = Upper(Concat("CLSID\\", clsidText, '\0'));
      if (vip.IsInvalid() && pid.IsInvalid() && cls.IsInvalid()) return AnsiStr();
      ReadKey root(HKEY_CLASSES_ROOT, u"", view);
      WalkSubKeys(root.get(), [&](const char16_t* name) {
        if (name[0] != u'.') return false;
        ReadKey entry(root.get(), name, view);
        if (entry.get() == nullptr) return false;
        const AnsiStr value = Upper(ReadKeyText(entry.get()));
        bool match = value.IsValid() && (Same(value, vip) || Same(value, pid) || Same(value, cls));
        if (!match && vip.IsValid()) match = ReadKey(entry.get(), vip.GetStr(), view).get() != nullptr;
        if (!match && pid.IsValid()) match = ReadKey(entry.get(), pid.GetStr(), view).get() != nullptr;
        if (match) result = AnsiStr(name + 1);
        return match;
      });
      return result;
    }
    case ID_MIMETYPE: {
      ReadKey mime(HKEY_CLASSES_ROOT, kMimeKey, view);
      if (mime.get() == nullptr) return AnsiStr();
      const AnsiStr extension = GetId(ID_EXTENSION, true, false);
      const AnsiStr clsidText = GetId(ID_CLSID, false, false);
      AnsiStr result;
      if (extension.IsValid()) {
        WalkSubKeys(mime.get(), [&](const char16_t* name) {
          ReadKey entry(mime.get(), name, view);
          const AnsiStr value = ReadKeyText(entry.get(), u"Extension");
          if (value.GetLen() <= 1 || !SameText(value.GetTail(1), extension)) return false;
          result = AnsiStr(name);
          return true;
        });
      }
      if (result.IsInvalid() && clsidText.IsValid()) {
        WalkSubKeys(mime.get(), [&](const char16_t* name) {
          ReadKey entry(mime.get(), name, view);
          if (!SameText(ReadKeyText(entry.get(), u"CLSID"), clsidText)) return false;
          result = AnsiStr(name);
          return true;
        });
      }
      return result;
    }
    default:
      return AnsiStr();
  }
}

AnsiStr ComClass::ServerFileName() const {
  const AnsiStr server = GetServer(SERVER_ANY, true, false, 0x70);
  if (server.IsInvalid()) return AnsiStr();
  return Capitalised(GetPathBasename(File(server).GetName()));
}

AnsiStr ComClass::GetName(NameType type, bool strict) const {
  if (!IsValid()) return AnsiStr();
  switch (type) {
    case NAME_SHORT: {
      const AnsiStr name = SubText("AuxUserType\\2");
      if (strict || !IsEmptyStr(name)) return name;
      return DotPart(GetId(ID_PROGID, true, false), 1);
    }
    case NAME_APPLICATION: {
      const AnsiStr name = SubText("AuxUserType\\3");
      if (strict || !IsEmptyStr(name)) return name;
      const AnsiStr fromProgId = DotPart(GetId(ID_PROGID, true, false), 0);
      if (!IsEmptyStr(fromProgId)) return fromProgId;
      return ServerFileName();
    }
    case NAME_FULL: {
      AnsiStr name = SubText(nullptr);
      if (IsProgId(name)) name = AnsiStr();
      if (IsEmptyStr(name)) {
        name = Concat(CleanStr(GetName(NAME_APPLICATION, true)), CleanStr(GetName(NAME_SHORT, true)), ' ');
      }
      GUID libid{};
      AnsiStr version;
      if (IsEmptyStr(name) && HasTypeLibrary(&libid, &version) && version.IsValid()) {
        name = TextOf(HKEY_CLASSES_ROOT, Concat(Concat("TypeLib", GUID2Str(libid, true), '\\'), version, '\\'),
                      ViewOf(access_));
        name.Replace(" Type Library", "");
        name.Replace(" Library", "");
      }
      if (IsEmptyStr(name)) {
        name = SubText(nullptr);
        if (IsProgId(name)) name.Replace('.', ' ');
      }
      if (strict) return name;
      if (IsEmptyStr(name)) {
        name = Concat(CleanStr(GetName(NAME_APPLICATION, false)), CleanStr(GetName(NAME_SHORT, false)), ' ');
      }
      if (IsEmptyStr(name)) name = ServerFileName();
      if (IsEmptyStr(name)) name = GetId(ID_CLSID, false, false);
      return name;
    }
    default:
      return AnsiStr();
  }
}

AnsiStr ComClass::GetServer(ServerType type, bool nameOnly, bool search, unsigned flags) const {
  return ServerOf(type, nameOnly, search, flags, 0);
}

AnsiStr ComClass::ServerOf(ServerType type, bool nameOnly, bool search, unsigned flags, unsigned depth) const {
  if (!IsValid()) return AnsiStr();
  GUID emulating{};
  if (depth < kMaxTreatAs && CoGetTreatAsClass(clsid_, &emulating) == S_OK) {
    const ComClass other(emulating, KEY_READ | ViewOf(access_));
    return other.ServerOf(type, nameOnly, search, flags, depth + 1);
  }
  bool inproc = false, local = false;
  switch (type) {
    case SERVER_ANY:
      inproc = local = true;
      break;
    case SERVER_LOCAL:
      local = true;
      break;
    case SERVER_INPROC:
      inproc = true;
      break;
    default:
      return AnsiStr();
  }
  return GetServerPath(GetServerCommand(node_.key, inproc, local, flags), nameOnly, search, nullptr);
}

void ComClass::GetAlternateIds(const AnsiStr& except, Store<AnsiStr>& ids) const {
  if (!IsValid()) return;
  AnsiStr clsidText = GetId(ID_CLSID, false, false);
  clsidText.ToLower();
  const AnsiStr vip = GetId(ID_PROGID, true, false);
  const AnsiStr pid = GetId(ID_PROGID, false, false);
  if (clsidText.IsValid() && !SameText(clsidText, except)) ids.Append(clsidText);
  if (vip.IsValid() && !SameText(vip, except)) ids.Append(vip);
  if (pid.IsValid() && !SameText(pid, except) && !SameText(pid, vip)) ids.Append(pid);
}

void ComClass::GetFullpageIds(Store<AnsiStr>& ids) const {
  if (!IsValid()) return;
  ReadKey fullPage(node_.key, "EnableFullPage", ViewOf(access_));
  if (fullPage.get() == nullptr) return;
  for (DWORD index = 0; index < kMaxWalk; ++index) {
    char16_t name[kMaxNameBytes + 1];
    const LONG result = RegEnumKeyW(fullPage.get(), index, name, kMaxNameBytes + 1);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result == ERROR_SUCCESS) ids.Append(AnsiStr(name));
  }
}

bool ComClass::HasApplication(GUID* clsid) const {
  if (!IsValid()) return false;
  const AnsiStr application = DotPart(GetId(ID_PROGID, true, false), 0);
  if (application.IsInvalid()) return false;
  const GUID found = Id2GUID(Concat(application, ".Application", '\0'), ID_PROGID);
  if (found == GUID{}) return false;
  const ComClass other(found, KEY_READ | ViewOf(access_));
  if (!other.IsValid()) return false;
  if (clsid != nullptr) *clsid = found;
  return true;
}

bool ComClass::HasReplacement(GUID* clsid) const {
  GUID emulating{};
  const bool emulated = IsValid() && CoGetTreatAsClass(clsid_, &emulating) == S_OK;
  if (clsid != nullptr) *clsid = emulated ? emulating : GUID{};
  return emulated;
}

bool ComClass::HasTypeLibrary(GUID* libid, AnsiStr* version) const {
  if (!IsValid()) return false;
  const GUID library = Id2GUID(SubText("TypeLib"), ID_CLSID);
  if (libid != nullptr) *libid = library;
  if (version != nullptr) *version = SubText("Version");
  if (library == GUID{}) return false;
  ReadKey key(HKEY_CLASSES_ROOT, Concat("TypeLib", GUID2Str(library, true), '\\').GetStr(), ViewOf(access_));
  return key.get() != nullptr;
}

bool ComClass::Provides(const GUID& category) const { return HasSubKeys("Implemented Categories", category); }

bool ComClass::Requires(const GUID& category) const { return HasSubKeys("Required Categories", category); }

// ---- ComInfo ----

ComInfo::ComInfo(const GUID& clsid) : native_(clsid, KEY_READ), wow32_(clsid, KEY_READ | KEY_WOW64_32KEY) {}
ComInfo::ComInfo(const AnsiStr& list) : native_(list, KEY_READ), wow32_(list, KEY_READ | KEY_WOW64_32KEY) {}
ComInfo::ComInfo(const AnsiStr& text, ComClass::IdType type)
    : native_(text, type, KEY_READ), wow32_(text, type, KEY_READ | KEY_WOW64_32KEY) {}
ComInfo::ComInfo(const File& file) : native_(file, KEY_READ), wow32_(file, KEY_READ | KEY_WOW64_32KEY) {}
ComInfo::ComInfo(const AnsiStr& text, const AnsiStr& path)
    : native_(text, path, KEY_READ), wow32_(text, path, KEY_READ | KEY_WOW64_32KEY) {}
ComInfo::~ComInfo() = default;

const ComClass& ComInfo::Selected() const {
  if (selected_ < 0) {
    auto score = [](const ComClass& view) {
      int points = 0;
      if (view.GetId(ComClass::ID_EXTENSION, true, false).IsValid()) points += 10;
      if (view.GetId(ComClass::ID_PROGID, true, false).IsValid()) points += 5;
      if (view.GetId(ComClass::ID_MIMETYPE, true, false).IsValid()) points += 5;
      return points;
    };
    // A class registered in neither way still counts when only one view has its key.
    const int nativeScore = score(native_) + (native_.IsValid() ? 1 : 0);
    selected_ = 0;
    if (nativeScore < 21 && score(wow32_) + (wow32_.IsValid() ? 1 : 0) > nativeScore) selected_ = 1;
  }
  return selected_ == 1 ? wow32_ : native_;
}

// ---- Free functions ----

AnsiStr GetServerCommand(HKEY classKey, bool inproc, bool local, unsigned flags) {
  if (classKey == nullptr) return AnsiStr();
  struct Source {
    const char* key;
    bool wanted;
  };
  const Source sources[] = {
      {"InProcServer32", inproc && (flags & 0x20) != 0},
      {"LocalServer32", local && (flags & 0x20) != 0},
      {"InProcServer", inproc && (flags & 0x10) != 0},
      {"LocalServer", local && (flags & 0x10) != 0},
  };
  for (const Source& source : sources) {
    if (!source.wanted) continue;
    const AnsiStr command = CleanStr(TextOf(classKey, source.key, 0));
    if (command.IsValid()) return command;
  }
  return AnsiStr();
}

AnsiStr GetServerPath(const AnsiStr& command, bool nameOnly, bool search, AnsiStr* arguments) {
  if (arguments != nullptr) *arguments = command;
  if (command.IsInvalid()) return AnsiStr();
  const unsigned length = command.GetLen();
  if (command[0] == '"') {
    const unsigned close = command.Find('"', 1);
    const unsigned end = close < length ? close + 1 : length;
    const AnsiStr token = command.Copy(end);
    const AnsiStr program = Resolve(SimpleUnQuote(token, '"', '"'), nameOnly, search);
    if (program.IsValid() && arguments != nullptr) *arguments = CleanStr(command.GetTail(end));
    return program;
  }
  // Unquoted paths may hold spaces: every prefix that ends before white space is tried, and the
  // longest that names a file wins.
  AnsiStr result;
  unsigned i = 0;
  while (i < length) {
    while (i < length && IsSpace(command[i])) ++i;
    while (i < length && !IsSpace(command[i])) ++i;
    const AnsiStr candidate = ClipStr(command.Copy(i));
    const AnsiStr program = Resolve(candidate, nameOnly, search);
    if (program.IsValid()) {
      result = program;
      if (arguments != nullptr) *arguments = CleanStr(command.GetTail(i));
    }
  }
  return result;
}

}  // namespace QivGuiBase
