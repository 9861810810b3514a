// File types: the ProgID, name, verb commands and shell handlers registered for an extension.
#include "qiv/gui/base/registry/comregtype.h"

#include "plat/error.h"
#include "qiv/gui/base/registry/comclass.h"
#include "qiv/gui/base/registry/comid.h"
#include "qiv/gui/base/registry/comreg_internal.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivGuiBase {

namespace {

constexpr DWORD kMaxCandidates = 1000;
constexpr unsigned kNameUnits = 256;
// Each ProgID of a "CurVer" chain is new, or the chain ends; this bounds a chain of distinct ones.
constexpr unsigned kMaxChain = 64;

DWORD ViewOf(unsigned long access) { return static_cast<DWORD>(access) & (KEY_WOW64_32KEY | KEY_WOW64_64KEY); }

class ReadKey {
 public:
  ReadKey(HKEY root, const AnsiStr& path, DWORD view) {
    const ComWideText wide(path);
    if (root == nullptr || path.IsInvalid() || !wide.ok()) return;
    if (RegOpenKeyExW(root, wide.get(), 0, KEY_READ | view, &key_) != ERROR_SUCCESS) key_ = nullptr;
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

AnsiStr WithDot(const AnsiStr& extension) {
  if (extension.GetLen() > 0 && extension[0] == '.') return extension;
  return Concat(".", extension, '\0');
}

// The ProgID of a candidate, its version cut with independent; empty when it is none.
AnsiStr FormOf(const AnsiStr& candidate, bool independent) {
  const char* lastLetter = nullptr;
  const char* lastDot = nullptr;
  if (candidate.IsInvalid() || !IsProgId(candidate, &lastLetter, &lastDot)) return AnsiStr();
  if (independent && lastDot != nullptr && lastLetter != nullptr && lastDot > lastLetter) {
    return candidate.Copy(candidate.GetOffset(lastDot));
  }
  return candidate;
}

}  // namespace

ComRegType::ComRegType(const AnsiStr& extension, unsigned long access)
    : node_(HKEY_CLASSES_ROOT, WithDot(extension),
            static_cast<DWORD>(access) & ~static_cast<DWORD>(KEY_CREATE_SUB_KEY | KEY_SET_VALUE | KEY_CREATE_LINK), false),
      access_(access) {}

ComRegType::~ComRegType() = default;

template <class Visit>
void ComRegType::Candidates(Visit visit) const {
  if (node_.key == nullptr) return;
  if (visit(ReadKeyText(node_.key))) return;
  for (DWORD index = 0; index + 1 < kMaxCandidates; ++index) {
    char16_t name[kNameUnits];
    const LONG result = RegEnumKeyW(node_.key, index, name, kNameUnits);
    if (result == ERROR_NO_MORE_ITEMS) return;
    if (result != ERROR_SUCCESS) continue;
    if (visit(AnsiStr(name))) return;
  }
}

AnsiStr ComRegType::GetId(bool independent) const {
  AnsiStr result;
  const DWORD view = ViewOf(access_);
  Candidates([&](const AnsiStr& candidate) {
    const AnsiStr form = FormOf(candidate, independent);
    if (form.IsInvalid() || ReadKey(HKEY_CLASSES_ROOT, form, view).get() == nullptr) return false;
    result = form;
    return true;
  });
  return result;
}

AnsiStr ComRegType::GetName(bool strict) const {
  if (node_.key == nullptr) return AnsiStr();
  AnsiStr result;
  const DWORD view = ViewOf(access_);
  Candidates([&](const AnsiStr& candidate) {
    if (candidate.IsInvalid() || !IsProgId(candidate)) return false;
    ReadKey key(HKEY_CLASSES_ROOT, candidate, view);
    result = ReadKeyText(key.get());
    return result.IsValid();
  });
  if (result.IsInvalid() && !strict) result = ReadKeyText(node_.key);
  if (result.IsValid() && IsProgId(result)) {
    const unsigned dot = result.Find('.');
    if (dot < result.GetLen()) {
      const unsigned next = result.Find('.', dot + 1);
      const AnsiStr first = result.Copy(dot);
      const AnsiStr second = result.Copy(dot + 1, (next < result.GetLen() ? next : result.GetLen()) - dot - 1);
      result = Concat(first, second, ' ');
    }
  }
  return result;
}

AnsiStr ComRegType::GetServer(bool nameOnly, bool search, AnsiStr* arguments, AnsiStr* verb) const {
  if (node_.key == nullptr) return AnsiStr();
  const DWORD view = ViewOf(access_);
  AnsiStr chain[kMaxChain];
  unsigned length = 0;
  AnsiStr p = GetId(false);
  bool emptySeen = false;
  while (length < kMaxChain) {
    bool repeated = false;
    for (unsigned i = 0; i < length && !repeated; ++i) {
      repeated = p.IsInvalid() ? chain[i].IsInvalid() : AnsiStr::IsEqual(chain[i], p, true);
    }
    if (repeated) break;
    chain[length++] = p;
    if (p.IsInvalid()) {
      if (emptySeen) break;
      emptySeen = true;
      p = GetId(true);
    } else {
      ReadKey current(HKEY_CLASSES_ROOT, Concat(p, "CurVer", '\\'), view);
      p = ReadKeyText(current.get());
    }
  }
  const bool chosen = verb != nullptr && verb->IsValid();
  for (unsigned i = length; i-- > 0;) {
    const AnsiStr& entry = chain[i];
    if (entry.IsInvalid()) continue;
    AnsiStr used;
    if (chosen) {
      used = *verb;
    } else {
      ReadKey shell(HKEY_CLASSES_ROOT, Concat(entry, "shell", '\\'), view);
      used = GetDefaultVerb(shell.get());
    }
    if (used.IsInvalid()) continue;
    ReadKey command(HKEY_CLASSES_ROOT, Concat(Concat(Concat(entry, "shell", '\\'), used, '\\'), "command", '\\'), view);
    const AnsiStr text = CleanStr(ReadKeyText(command.get()));
    AnsiStr args;
    const AnsiStr program = GetServerPath(text, nameOnly, search, &args);
    if (program.IsValid() || (arguments != nullptr && args.IsValid())) {
      if (arguments != nullptr) *arguments = args;
      if (verb != nullptr) *verb = used;
      return program;
    }
  }
  return AnsiStr();
}

bool ComRegType::HasFileHandler(const char* handler, GUID* clsid) const {
  if (clsid != nullptr) *clsid = GUID{};
  if (node_.key == nullptr || handler == nullptr || *handler == '\0') return false;
  const DWORD view = ViewOf(access_);
  const AnsiStr progId = GetId(false);
  if (progId.IsInvalid()) return false;
  AnsiStr typeKey = progId;
  {
    ReadKey current(HKEY_CLASSES_ROOT, Concat(progId, "curver", '\\'), view);
    const AnsiStr newer = ReadKeyText(current.get());
    if (newer.IsValid()) typeKey = newer;
  }
  ReadKey handlerKey(HKEY_CLASSES_ROOT, Concat(Concat(typeKey, "shellex", '\\'), handler, '\\'), view);
  if (handlerKey.get() == nullptr) return false;
  const GUID found = Id2GUID(ReadKeyText(handlerKey.get()), ComClass::ID_CLSID);
  if (found == GUID{}) return false;
  ReadKey classKey(HKEY_CLASSES_ROOT, Concat("CLSID", GUID2Str(found, true), '\\'), view);
  if (classKey.get() == nullptr) return false;
  if (clsid != nullptr) *clsid = found;
  return true;
}

// ---- ComFileInfo ----

ComFileInfo::ComFileInfo(const AnsiStr& extension)
    : native_(extension, KEY_READ), wow32_(extension, KEY_READ | KEY_WOW64_32KEY) {}

ComFileInfo::~ComFileInfo() = default;

const ComRegType& ComFileInfo::Selected() const {
  if (selected_ < 0) {
    auto score = [](const ComRegType& view) {
      int points = 0;
      if (view.GetId(true).IsValid()) points += 15;
      if (view.GetId(false).IsValid()) points += 5;
      // An extension key of one view only still tells which view has the type.
      if (view.GetKey() != nullptr) points += 1;
      return points;
    };
    const int nativeScore = score(native_);
    selected_ = 0;
    if (nativeScore < 21 && score(wow32_) > nativeScore) selected_ = 1;
  }
  return selected_ == 1 ? wow32_ : native_;
}

// ---- Free functions ----

AnsiStr GetDefaultVerb(HKEY shellKey) {
  if (shellKey == nullptr) return AnsiStr();
  const AnsiStr preferred = ReadKeyText(shellKey);
  auto hasSubKey = [&](const AnsiStr& name) {
    ReadKey sub(shellKey, name, 0);
    return sub.get() != nullptr;
  };
  if (preferred.IsValid() && hasSubKey(preferred)) return preferred;
  if (hasSubKey("open")) return AnsiStr("open");
  AnsiStr verb;
  for (DWORD index = 0; index < kMaxCandidates * 100; ++index) {
    char16_t name[kNameUnits];
    const LONG result = RegEnumKeyW(shellKey, index, name, kNameUnits);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS) continue;
    const AnsiStr subName(name);
    if (verb.IsInvalid()) verb = subName;
    if (preferred.IsValid()) {
      ReadKey sub(shellKey, subName, 0);
      if (AnsiStr::IsEqual(ReadKeyText(sub.get()), preferred, true)) return subName;
    }
  }
  return verb;
}

}  // namespace QivGuiBase
