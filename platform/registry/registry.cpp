// The registry functions: key handles, the predefined roots with the merged classes view and the
// users root, the 32-bit view, access rights, and the calls over the hives of registry_store.
#include "plat/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/nls.h"
#include "plat/process.h"
#include "registry/registry_notify.h"
#include "registry/registry_store.h"

namespace QivPlat {
namespace Registry {
namespace {

constexpr DWORD kGenericRead = 0x80000000u;
constexpr DWORD kGenericWrite = 0x40000000u;
constexpr DWORD kGenericExecute = 0x20000000u;
constexpr DWORD kGenericAll = 0x10000000u;
constexpr DWORD kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;
constexpr size_t kMaxValueNameLength = 16383;

enum class Kind { Hive, Classes, Users, None };

struct Key {
  Kind kind = Kind::None;
  Hive* hive = nullptr;  // Kind::Hive
  int64_t id = 0;
  std::string path;       // folded, from the hive's root
  std::vector<Name> rel;  // Kind::Classes: the components below Software\Classes
  DWORD access = 0;
  bool wow32 = false;
};

DWORD MapAccess(REGSAM access) {
  DWORD rights = access & ~static_cast<DWORD>(KEY_WOW64_RES);
  if ((rights & kGenericRead) != 0) rights |= KEY_READ;
  if ((rights & kGenericWrite) != 0) rights |= KEY_WRITE;
  if ((rights & kGenericExecute) != 0) rights |= KEY_EXECUTE;
  if ((rights & (kGenericAll | MAXIMUM_ALLOWED)) != 0) rights |= KEY_ALL_ACCESS;
  return rights & (KEY_ALL_ACCESS | SYNCHRONIZE);
}

Name MakeName(const char16_t* text) {
  const size_t length = std::char_traits<char16_t>::length(text);
  return Name{std::u16string(text, length), Fold(text, length)};
}
const Name& Software() {
  static const Name* name = new Name(MakeName(u"Software"));
  return *name;
}
const Name& ClassesName() {
  static const Name* name = new Name(MakeName(u"Classes"));
  return *name;
}
const Name& Wow() {
  static const Name* name = new Name(MakeName(u"WOW6432Node"));
  return *name;
}

// The current user's name below HKEY_USERS.
const Name& UserSid() {
  static const Name* name = [] {
    uint32_t words[3] = {0, 0, 0};
    std::ifstream in("/etc/machine-id");
    std::string id;
    if (in >> id && id.size() >= 24) {
      for (int i = 0; i < 3; ++i) words[i] = static_cast<uint32_t>(std::stoul(id.substr(static_cast<size_t>(i) * 8, 8), nullptr, 16));
    }
    const std::string text = "S-1-5-21-" + std::to_string(words[0]) + "-" + std::to_string(words[1]) + "-" +
                             std::to_string(words[2]) + "-" + std::to_string(geteuid());
    return new Name(MakeName(std::u16string(text.begin(), text.end()).c_str()));
  }();
  return *name;
}
const Name& DefaultUser() {
  static const Name* name = new Name(MakeName(u".DEFAULT"));
  return *name;
}

// The components of a folded path.
std::vector<std::string> SplitFolded(const std::string& path) {
  std::vector<std::string> parts;
  if (path.empty()) return parts;
  size_t start = 0;
  for (size_t i = 0; i + 1 < path.size(); i += 2) {
    if (path[i] == '\0' && path[i + 1] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 2;
    }
  }
  parts.push_back(path.substr(start));
  return parts;
}

std::string JoinFolded(std::string path, const std::vector<Name>& names, size_t from = 0) {
  for (size_t i = from; i < names.size(); ++i) AppendComponent(path, names[i].folded);
  return path;
}

// The path of the classes key of `rel` in a hive.
std::vector<Name> ClassesPath(const std::vector<Name>& rel) {
  std::vector<Name> names{Software(), ClassesName()};
  names.insert(names.end(), rel.begin(), rel.end());
  return names;
}

// Where the 32-bit view puts WOW6432Node into a hive path, or npos.
size_t RedirectPoint(const Hive* hive, const std::vector<std::string>& parts) {
  constexpr size_t none = std::string::npos;
  if (parts.size() < 2 || parts[0] != Software().folded) return none;
  const bool classes = parts[1] == ClassesName().folded;
  if (classes) return parts.size() >= 3 && parts[2] != Wow().folded ? 2 : none;
  if (hive != &MachineHive() || parts[1] == Wow().folded) return none;
  return 1;
}

// What a subkey path names, seen from a key.
struct Target {
  Kind kind = Kind::None;
  Hive* hive = nullptr;
  int64_t baseId = 0;
  std::string basePath;
  std::vector<Name> names;  // Kind::Hive: below the base; Kind::Classes: the whole path below Classes
  bool wow32 = false;
  bool unknownUser = false;  // a name below HKEY_USERS that is no user
};

LONG Resolve(const Key& base, const char16_t* subKey, REGSAM access, Target& target) {
  std::vector<Name> names;
  if (!SplitPath(subKey, names)) return ERROR_INVALID_PARAMETER;
  target.wow32 = (access & KEY_WOW64_32KEY) != 0 ? true : (access & KEY_WOW64_64KEY) != 0 ? false : base.wow32;
  switch (base.kind) {
    case Kind::None:
      return ERROR_INVALID_HANDLE;
    case Kind::Users: {
      if (names.empty()) {
        target.kind = Kind::Users;
        return ERROR_SUCCESS;
      }
      if (names[0].folded == UserSid().folded) {
        target.hive = &CurrentUserHive();
      } else if (names[0].folded == DefaultUser().folded) {
        target.hive = &DefaultUserHive();
      } else {
        target.kind = Kind::Users;
        target.unknownUser = true;
        return ERROR_SUCCESS;
      }
      target.kind = Kind::Hive;
      target.baseId = Hive::kRootId;
      names.erase(names.begin());
      break;
    }
    case Kind::Hive:
      target.kind = Kind::Hive;
      target.hive = base.hive;
      target.baseId = base.id;
      target.basePath = base.path;
      break;
    case Kind::Classes:
      target.kind = Kind::Classes;
      target.names = base.rel;
      if (target.wow32 && base.rel.empty() && !names.empty() && names[0].folded != Wow().folded)
        target.names.push_back(Wow());
      target.names.insert(target.names.end(), names.begin(), names.end());
      return ERROR_SUCCESS;
  }
  if (target.wow32 && !names.empty()) {
    std::vector<std::string> parts = SplitFolded(target.basePath);
    const size_t depth = parts.size();
    for (const Name& name : names) parts.push_back(name.folded);
    const size_t at = RedirectPoint(target.hive, parts);
    if (at != std::string::npos && at >= depth) names.insert(names.begin() + static_cast<ptrdiff_t>(at - depth), Wow());
  }
  target.names = std::move(names);
  return ERROR_SUCCESS;
}

// The handle table. Key handles are values apart from those of kernel objects, so a key handle
// given to CloseHandle, or the other way round, fails as a bad handle.
class KeyTable {
 public:
  static constexpr uintptr_t kBase = 0x20000000;
  static constexpr size_t kLimit = size_t{1} << 20;

  HKEY Insert(std::shared_ptr<const Key> key) {
    std::lock_guard<std::mutex> hold(lock_);
    size_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
      slots_[slot] = std::move(key);
    } else {
      if (slots_.size() >= kLimit) return nullptr;
      slot = slots_.size();
      slots_.push_back(std::move(key));
    }
    ++opened_;
    ++open_;
    return reinterpret_cast<HKEY>(kBase + slot * 4);
  }

  std::shared_ptr<const Key> Find(HKEY handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kBase || (value - kBase) % 4 != 0) return nullptr;
    const size_t slot = (value - kBase) / 4;
    std::lock_guard<std::mutex> hold(lock_);
    return slot < slots_.size() ? slots_[slot] : nullptr;
  }

  bool Remove(HKEY handle) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value < kBase || (value - kBase) % 4 != 0) return false;
    const size_t slot = (value - kBase) / 4;
    std::shared_ptr<const Key> dropped;  // released outside the lock
    std::lock_guard<std::mutex> hold(lock_);
    if (slot >= slots_.size() || !slots_[slot]) return false;
    dropped = std::move(slots_[slot]);
    free_.push_back(slot);
    --open_;
    return true;
  }

  unsigned long long Opened() {
    std::lock_guard<std::mutex> hold(lock_);
    return opened_;
  }
  unsigned long long Open() {
    std::lock_guard<std::mutex> hold(lock_);
    return open_;
  }

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<const Key>> slots_;
  std::vector<size_t> free_;
  unsigned long long opened_ = 0;
  unsigned long long open_ = 0;
};

KeyTable& Table() {
  static KeyTable* table = new KeyTable;
  return *table;
}

// The predefined root for a handle value, sign-extended as Windows gives it or cut to 32 bits.
int PredefinedIndex(HKEY key) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  const uint32_t low = static_cast<uint32_t>(value);
  const uintptr_t high = value >> 31 >> 1;
  if (high != 0 && high != (~uintptr_t{0} >> 32)) return -1;
  if (low < 0x80000000u || low > 0x80000006u) return -1;
  return static_cast<int>(low - 0x80000000u);
}

const Key* PredefinedKey(int index) {
  static const Key* const* roots = [] {
    auto** keys = new const Key*[7];
    auto make = [](Kind kind, Hive* hive) {
      Key* key = new Key;
      key->kind = kind;
      key->hive = hive;
      key->id = Hive::kRootId;
      key->access = KEY_ALL_ACCESS;
      return key;
    };
    keys[0] = make(Kind::Classes, nullptr);
    keys[1] = make(Kind::Hive, &CurrentUserHive());
    keys[2] = make(Kind::Hive, &MachineHive());
    keys[3] = make(Kind::Users, nullptr);
    keys[4] = make(Kind::None, nullptr);
    keys[5] = make(Kind::Hive, &CurrentConfigHive());
    keys[6] = make(Kind::None, nullptr);
    return keys;
  }();
  return roots[index];
}

// The key a handle names, held for the call.
LONG Acquire(HKEY handle, std::shared_ptr<const Key>& key) {
  const int index = PredefinedIndex(handle);
  if (index >= 0) {
    const Key* root = PredefinedKey(index);
    if (root->kind == Kind::None) return ERROR_INVALID_HANDLE;
    key = std::shared_ptr<const Key>(std::shared_ptr<const Key>(), root);  // not owned
    return ERROR_SUCCESS;
  }
  key = Table().Find(handle);
  return key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// This thread's registry batch: how deep it is nested and the hive its changes joined (none until
// its first change). One batch at a time holds a hive, so that two batches never wait for each
// other's hive; the lock of batches is taken before any hive's.
struct ThreadBatch {
  unsigned depth = 0;
  Hive* hive = nullptr;
};
thread_local ThreadBatch threadBatch;
std::mutex& BatchLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Makes the hive this thread's batch's when a change comes inside an open batch that holds none
// yet; otherwise (no batch, a read, a hive that cannot be written, a batch that cannot begin) the
// call runs as its own transaction.
Hive& JoinBatch(Hive& hive, bool write) {
  ThreadBatch& batch = threadBatch;
  if (batch.depth == 0 || batch.hive != nullptr || !write || hive.ReadOnly()) return hive;
  BatchLock().lock();
  hive.Lock().lock();
  if (hive.BeginBatch() != ERROR_SUCCESS) {
    hive.Lock().unlock();
    BatchLock().unlock();
    return hive;
  }
  batch.hive = &hive;
  return hive;
}

// One transaction on a hive: rolled back unless committed. A single read is one statement, which
// is a transaction of its own without BEGIN and COMMIT. Inside this thread's batch on the hive it
// is a savepoint of the batch's transaction.
class Transaction {
 public:
  // kOwnWrite: the layer's own bookkeeping, also in a hive callers may only read; it changes no key.
  enum Mode { kRead, kWrite, kSingleRead, kOwnWrite };
  Transaction(Hive& hive, bool write) : Transaction(hive, write ? kWrite : kRead) {}
  Transaction(Hive& hive, Mode mode)
      : hive_(hive),
        hold_(JoinBatch(hive, mode == kWrite)),
        write_(mode == kWrite),
        single_(mode == kSingleRead) {
    error_ = single_ ? hive.BeginSingle() : mode == kOwnWrite ? hive.BeginOwn() : hive.Begin(write_);
  }
  ~Transaction() {
    if (error_ == ERROR_SUCCESS && !done_ && !single_) hive_.Rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  LONG Error() const { return error_; }
  // Commits a write (or ends a read) when `result` is success; otherwise rolls back. Returns the
  // call's final result.
  LONG Finish(LONG result) {
    if (error_ != ERROR_SUCCESS) return error_;
    done_ = true;
    if (single_) return result;
    if (result != ERROR_SUCCESS) {
      hive_.Rollback();
      return result;
    }
    const LONG error = hive_.Commit();
    if (error == ERROR_SUCCESS && write_) {
      // A batch tells the others when it commits.
      if (hive_.Batched())
        hive_.NoteBatchWrite();
      else
        ChangesCommitted();
    }
    return error;
  }

 private:
  Hive& hive_;
  Hive::Hold hold_;
  bool write_;
  bool single_;
  bool done_ = false;
  LONG error_;
};

// The key at base + names in a hive (id 0 when missing); ERROR_KEY_DELETED when the base is gone.
LONG FindIn(Hive& hive, int64_t baseId, const std::string& basePath, const std::vector<Name>& names, int64_t& id,
            std::string& path) {
  if (baseId != Hive::kRootId) {
    std::string current;
    if (LONG error = hive.KeyPath(baseId, current); error != ERROR_SUCCESS) return error;
  }
  path = JoinFolded(basePath, names);
  return hive.FindKey(path, id);
}

// Creates the missing keys of base + names inside a write transaction.
LONG CreateIn(Hive& hive, int64_t baseId, const std::string& basePath, const std::vector<Name>& names,
              const char16_t* keyClass, int64_t& id, std::string& path, bool& created) {
  created = false;
  if (baseId != Hive::kRootId) {
    std::string current;
    if (LONG error = hive.KeyPath(baseId, current); error != ERROR_SUCCESS) return error;
  }
  id = baseId;
  path = basePath;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string next = path;
    AppendComponent(next, names[i].folded);
    int64_t found = 0;
    if (LONG error = hive.FindKey(next, found); error != ERROR_SUCCESS) return error;
    created = found == 0;
    if (created) {
      if (LONG error = hive.CreateKey(id, path, names[i], i + 1 == names.size() ? keyClass : nullptr, found);
          error != ERROR_SUCCESS)
        return error;
    }
    id = found;
    path = std::move(next);
  }
  return ERROR_SUCCESS;
}

// Where a classes key is in one hive: its id (0 when missing) and path.
LONG LocateClasses(Hive& hive, const std::vector<Name>& rel, int64_t& id, std::string& path) {
  Transaction t(hive, false);
  if (t.Error() != ERROR_SUCCESS) return t.Error();
  return t.Finish(FindIn(hive, Hive::kRootId, std::string(), ClassesPath(rel), id, path));
}

// How many leading components of a classes path exist in the hive.
// Whether the user's or the machine's classes hold the key.
LONG ClassesKeyExists(const Target& target, bool& exists) {
  exists = false;
  for (Hive* hive : {&CurrentUserHive(), &MachineHive()}) {
    int64_t id = 0;
    std::string path;
    if (LONG error = LocateClasses(*hive, target.names, id, path); error != ERROR_SUCCESS) return error;
    exists = exists || id != 0;
  }
  return ERROR_SUCCESS;
}

LONG ExistingDepth(Hive& hive, const std::vector<Name>& rel, size_t& depth) {
  depth = 0;
  Transaction t(hive, false);
  if (t.Error() != ERROR_SUCCESS) return t.Error();
  std::string path = JoinFolded(std::string(), ClassesPath({}));
  LONG error = ERROR_SUCCESS;
  for (const Name& name : rel) {
    AppendComponent(path, name.folded);
    int64_t id = 0;
    if (error = hive.FindKey(path, id); error != ERROR_SUCCESS || id == 0) break;
    ++depth;
  }
  return t.Finish(error);
}

LONG CreateClassesIn(Hive& hive, const std::vector<Name>& rel, const char16_t* keyClass, bool& created) {
  Transaction t(hive, true);
  if (t.Error() != ERROR_SUCCESS) return t.Error();
  int64_t id = 0;
  std::string path;
  return t.Finish(CreateIn(hive, Hive::kRootId, std::string(), ClassesPath(rel), keyClass, id, path, created));
}

std::shared_ptr<Key> NewKey(const Target& target, DWORD access) {
  auto key = std::make_shared<Key>();
  key->kind = target.kind;
  key->hive = target.hive;
  key->access = access;
  key->wow32 = target.wow32;
  if (target.kind == Kind::Classes) key->rel = target.names;
  return key;
}

LONG Publish(std::shared_ptr<Key> key, PHKEY result) {
  HKEY handle = Table().Insert(std::move(key));
  if (handle == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  *result = handle;
  return ERROR_SUCCESS;
}

// A folded text (see Fold), on the stack when it is short, so that a look-up by name or path makes
// no string of its own.
class FoldedText {
 public:
  FoldedText() = default;
  FoldedText(const FoldedText&) = delete;
  FoldedText& operator=(const FoldedText&) = delete;

  void Assign(const char16_t* text, size_t length) {
    char* out = local_;
    if (length * 2 > sizeof local_) {
      heap_.resize(length * 2);
      out = heap_.data();
    }
    size_ = length != 0 ? FoldInto(text, length, out) : 0;
    data_ = out;
  }
  std::string_view View() const { return std::string_view(data_, size_); }

 private:
  char local_[512];
  std::string heap_;
  const char* data_ = local_;
  size_t size_ = 0;
};

LONG ValueName(LPCWSTR text, Name& name) {
  if (text == nullptr) return ERROR_SUCCESS;
  const size_t length = std::char_traits<char16_t>::length(text);
  if (length > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  name.text.assign(text, length);
  name.folded = Fold(text, length);
  return ERROR_SUCCESS;
}

LONG CopyData(const ValueRow& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (type != nullptr) *type = value.type;
  if (size == nullptr) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, value.data.data(), needed);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

// A value as RegGetValueW gives it: texts end in their NULs (two for a list), an odd last byte of
// a text is dropped, and the type must be one the flags allow; then as CopyData copies.
LONG DeliverValue(DWORD flags, DWORD kind, const char* stored, size_t storedSize, LPDWORD type, LPBYTE data,
                  LPDWORD size) {
  size_t kept = storedSize, zeros = 0;
  if (kind == REG_SZ || kind == REG_EXPAND_SZ || kind == REG_MULTI_SZ) {
    kept = storedSize & ~static_cast<size_t>(1);
    zeros = kind == REG_MULTI_SZ ? 2 : 1;
    for (size_t at = kept; zeros > 0 && at >= 2 && stored[at - 1] == 0 && stored[at - 2] == 0; at -= 2) --zeros;
  }
  const size_t length = kept + 2 * zeros;
  bool allowed = false;
  switch (kind) {
    case REG_NONE: allowed = (flags & RRF_RT_REG_NONE) != 0; break;
    case REG_SZ: allowed = (flags & RRF_RT_REG_SZ) != 0; break;
    case REG_EXPAND_SZ: allowed = (flags & RRF_RT_REG_EXPAND_SZ) != 0; break;  // left unexpanded
    case REG_BINARY:
      // The restrictions to 32 and 64 bits take binary data of that size only.
      if ((flags & RRF_RT_ANY) == RRF_RT_DWORD)
        allowed = length == 4;
      else if ((flags & RRF_RT_ANY) == RRF_RT_QWORD)
        allowed = length == 8;
      else
        allowed = (flags & RRF_RT_REG_BINARY) != 0;
      break;
    case REG_DWORD: allowed = (flags & RRF_RT_REG_DWORD) != 0; break;
    case REG_MULTI_SZ: allowed = (flags & RRF_RT_REG_MULTI_SZ) != 0; break;
    case REG_QWORD: allowed = (flags & RRF_RT_REG_QWORD) != 0; break;
    default: allowed = (flags & RRF_RT_ANY) == RRF_RT_ANY; break;
  }
  if (!allowed) return ERROR_UNSUPPORTED_TYPE;
  if (type != nullptr) *type = kind;
  if (size == nullptr) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(length);
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (kept > 0) std::memcpy(data, stored, kept);
    if (zeros > 0) std::memset(data + kept, 0, 2 * zeros);
  }
  *size = needed;
  return ERROR_SUCCESS;
}

LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  if (static_cast<size_t>(*length) < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = u'\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void PutFileTime(int64_t ticks, PFILETIME time) {
  if (time == nullptr) return;
  time->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

// The names of both hives' copies of a classes key, merged in order, the user's spelling first.
enum class List { SubKeys, Values };
LONG MergedNames(const std::vector<Name>& rel, List list, std::vector<Name>& merged, bool& exists) {
  merged.clear();
  exists = false;
  std::vector<Name> parts[2];
  Hive* hives[2] = {&CurrentUserHive(), &MachineHive()};
  for (int i = 0; i < 2; ++i) {
    Transaction t(*hives[i], false);
    if (t.Error() != ERROR_SUCCESS) return t.Error();
    int64_t id = 0;
    std::string path;
    LONG error = FindIn(*hives[i], Hive::kRootId, std::string(), ClassesPath(rel), id, path);
    if (error == ERROR_SUCCESS && id != 0) {
      exists = true;
      error = list == List::SubKeys ? hives[i]->SubKeys(id, parts[i]) : hives[i]->ValueNames(id, parts[i]);
    }
    if (error = t.Finish(error); error != ERROR_SUCCESS) return error;
  }
  size_t a = 0, b = 0;
  while (a < parts[0].size() || b < parts[1].size()) {
    if (b == parts[1].size() || (a < parts[0].size() && parts[0][a].folded < parts[1][b].folded)) {
      merged.push_back(std::move(parts[0][a++]));
    } else if (a == parts[0].size() || parts[1][b].folded < parts[0][a].folded) {
      merged.push_back(std::move(parts[1][b++]));
    } else {
      merged.push_back(std::move(parts[0][a++]));
      ++b;
    }
  }
  return ERROR_SUCCESS;
}

// Reads a value of a classes key: the user's first.
LONG ClassesValue(const std::vector<Name>& rel, const std::string& folded, ValueRow& value) {
  bool anyKey = false;
  for (Hive* hive : {&CurrentUserHive(), &MachineHive()}) {
    Transaction t(*hive, false);
    if (t.Error() != ERROR_SUCCESS) return t.Error();
    int64_t id = 0;
    std::string path;
    bool found = false;
    LONG error = FindIn(*hive, Hive::kRootId, std::string(), ClassesPath(rel), id, path);
    if (error == ERROR_SUCCESS && id != 0) {
      anyKey = true;
      error = hive->GetValue(id, folded, value, found);
    }
    if (error = t.Finish(error); error != ERROR_SUCCESS) return error;
    if (found) return ERROR_SUCCESS;
  }
  return anyKey ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

// Runs a change on a classes key where the rule of the header puts it: the user's copy, else the
// machine's when that may be written, else a user's copy made for it.
template <class Change>
LONG ChangeClasses(const std::vector<Name>& rel, Change change) {
  int64_t userId = 0, machineId = 0;
  std::string userPath, machinePath;
  if (LONG error = LocateClasses(CurrentUserHive(), rel, userId, userPath); error != ERROR_SUCCESS) return error;
  if (userId == 0) {
    if (LONG error = LocateClasses(MachineHive(), rel, machineId, machinePath); error != ERROR_SUCCESS) return error;
    if (machineId == 0) return ERROR_KEY_DELETED;
    if (!MachineHive().ReadOnly()) {
      Transaction t(MachineHive(), true);
      if (t.Error() != ERROR_SUCCESS) return t.Error();
      int64_t id = 0;
      std::string path;
      LONG error = FindIn(MachineHive(), Hive::kRootId, std::string(), ClassesPath(rel), id, path);
      if (error == ERROR_SUCCESS) error = id == 0 ? ERROR_KEY_DELETED : change(MachineHive(), id, path);
      return t.Finish(error);
    }
  }
  Hive& user = CurrentUserHive();
  Transaction t(user, true);
  if (t.Error() != ERROR_SUCCESS) return t.Error();
  int64_t id = 0;
  std::string path;
  bool created = false;
  LONG error = CreateIn(user, Hive::kRootId, std::string(), ClassesPath(rel), nullptr, id, path, created);
  if (error == ERROR_SUCCESS) error = change(user, id, path);
  return t.Finish(error);
}

// Removes a classes key (or clears it): the user's copy when there is one, else the machine's.
template <class Removal>
LONG RemoveClasses(const std::vector<Name>& rel, Removal removal) {
  for (Hive* hive : {&CurrentUserHive(), &MachineHive()}) {
    int64_t id = 0;
    std::string path;
    if (LONG error = LocateClasses(*hive, rel, id, path); error != ERROR_SUCCESS) return error;
    if (id == 0) continue;
    Transaction t(*hive, true);
    if (t.Error() != ERROR_SUCCESS) return t.Error();
    LONG error = hive->FindKey(path, id);
    if (error == ERROR_SUCCESS) error = id == 0 ? ERROR_FILE_NOT_FOUND : removal(*hive, id, path);
    return t.Finish(error);
  }
  return ERROR_FILE_NOT_FOUND;
}

LONG UsersSubKeys(std::vector<Name>& names) {
  names = {DefaultUser(), UserSid()};
  if (names[1].folded < names[0].folded) std::swap(names[0], names[1]);
  return ERROR_SUCCESS;
}

LONG OpenKey(HKEY handle, LPCWSTR subKey, REGSAM access, PHKEY result) {
  std::shared_ptr<const Key> base;
  if (LONG error = Acquire(handle, base); error != ERROR_SUCCESS) return error;
  Target target;
  if (LONG error = Resolve(*base, subKey, access, target); error != ERROR_SUCCESS) return error;
  DWORD rights = MapAccess(access);
  // Asking for the most one may have is no request to write: a hive that may only be read grants
  // the reading rights.
  if ((access & MAXIMUM_ALLOWED) != 0 && target.kind == Kind::Hive && target.hive->ReadOnly()) rights &= ~kWriteRights;
  auto key = NewKey(target, rights);
  switch (target.kind) {
    case Kind::Users:
      if (target.unknownUser) return ERROR_FILE_NOT_FOUND;
      break;
    case Kind::Hive: {
      if ((rights & kWriteRights) != 0 && target.hive->ReadOnly()) return ERROR_ACCESS_DENIED;
      // From the hive's root the key is found by its path alone, in one statement.
      Transaction t(*target.hive, target.baseId == Hive::kRootId ? Transaction::kSingleRead : Transaction::kRead);
      if (t.Error() != ERROR_SUCCESS) return t.Error();
      LONG error = FindIn(*target.hive, target.baseId, target.basePath, target.names, key->id, key->path);
      if (error == ERROR_SUCCESS && key->id == 0) error = ERROR_FILE_NOT_FOUND;
      if (error = t.Finish(error); error != ERROR_SUCCESS) return error;
      break;
    }
    case Kind::Classes: {
      bool exists = false;
      if (LONG error = ClassesKeyExists(target, exists); error != ERROR_SUCCESS) return error;
      if (!exists) return ERROR_FILE_NOT_FOUND;
      break;
    }
    case Kind::None:
      return ERROR_INVALID_HANDLE;
  }
  if (target.kind == Kind::Hive && target.hive->Denied(key->path)) return ERROR_ACCESS_DENIED;
  return Publish(std::move(key), result);
}

LONG CreateKey(HKEY handle, LPCWSTR subKey, LPCWSTR keyClass, DWORD options, REGSAM access, PHKEY result,
               LPDWORD disposition) {
  if ((options & REG_OPTION_CREATE_LINK) != 0) return ERROR_NOT_SUPPORTED;
  std::shared_ptr<const Key> base;
  if (LONG error = Acquire(handle, base); error != ERROR_SUCCESS) return error;
  Target target;
  if (LONG error = Resolve(*base, subKey, access, target); error != ERROR_SUCCESS) return error;
  const DWORD rights = MapAccess(access);
  const bool mayCreate = (base->access & KEY_CREATE_SUB_KEY) != 0;
  auto key = NewKey(target, rights);
  bool created = false;
  switch (target.kind) {
    case Kind::Users:
      if (target.unknownUser) return ERROR_ACCESS_DENIED;
      if ((rights & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0) return ERROR_ACCESS_DENIED;
      break;
    case Kind::Hive: {
      Hive& hive = *target.hive;
      const bool readOnly = hive.ReadOnly();
      if (readOnly && (rights & kWriteRights) != 0) return ERROR_ACCESS_DENIED;
      if (target.baseId == Hive::kRootId) {
        // Most creations find the key there already: one read tells, without the writer's lock.
        Transaction look(hive, Transaction::kSingleRead);
        if (look.Error() != ERROR_SUCCESS) return look.Error();
        LONG error = FindIn(hive, target.baseId, target.basePath, target.names, key->id, key->path);
        if (error = look.Finish(error); error != ERROR_SUCCESS) return error;
        if (key->id != 0) break;
      }
      Transaction t(hive, !readOnly);
      if (t.Error() != ERROR_SUCCESS) return t.Error();
      LONG error = FindIn(hive, target.baseId, target.basePath, target.names, key->id, key->path);
      if (error == ERROR_SUCCESS && key->id == 0) {
        error = readOnly || !mayCreate ? ERROR_ACCESS_DENIED
                                       : CreateIn(hive, target.baseId, target.basePath, target.names, keyClass,
                                                  key->id, key->path, created);
      }
      if (error = t.Finish(error); error != ERROR_SUCCESS) return error;
      break;
    }
    case Kind::Classes: {
      bool exists = false;
      if (LONG error = ClassesKeyExists(target, exists); error != ERROR_SUCCESS) return error;
      if (!exists) {
        if (!mayCreate) return ERROR_ACCESS_DENIED;
        size_t userDepth = 0, machineDepth = 0;
        if (LONG error = ExistingDepth(CurrentUserHive(), target.names, userDepth); error != ERROR_SUCCESS) return error;
        if (LONG error = ExistingDepth(MachineHive(), target.names, machineDepth); error != ERROR_SUCCESS) return error;
        LONG error = ERROR_ACCESS_DENIED;
        const bool userHasIt = userDepth > 0 && userDepth >= machineDepth;
        if (!userHasIt && !MachineHive().ReadOnly())
          error = CreateClassesIn(MachineHive(), target.names, keyClass, created);
        if (error == ERROR_ACCESS_DENIED) error = CreateClassesIn(CurrentUserHive(), target.names, keyClass, created);
        if (error != ERROR_SUCCESS) return error;
        created = true;
      }
      break;
    }
    case Kind::None:
      return ERROR_INVALID_HANDLE;
  }
  if (target.kind == Kind::Hive && target.hive->Denied(key->path)) return ERROR_ACCESS_DENIED;
  if (LONG error = Publish(std::move(key), result); error != ERROR_SUCCESS) return error;
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

// Runs a read of a hive key inside one transaction, after checking that the key is still there.
template <class Read>
LONG ReadHiveKey(const Key& key, Read read) {
  Transaction t(*key.hive, false);
  if (t.Error() != ERROR_SUCCESS) return t.Error();
  std::string path;
  LONG error = key.hive->KeyPath(key.id, path);
  if (error == ERROR_SUCCESS) error = read(*key.hive, key.id, path);
  return t.Finish(error);
}
template <class Change>
LONG ChangeHiveKey(const Key& key, Change change) {
  Transaction t(*key.hive, true);
  if (t.Error() != ERROR_SUCCESS) return t.Error();
  std::string path;
  LONG error = key.hive->KeyPath(key.id, path);
  if (error == ERROR_SUCCESS) error = change(*key.hive, key.id, path);
  return t.Finish(error);
}

LONG DeleteKey(HKEY handle, LPCWSTR subKey, REGSAM access, bool tree) {
  std::shared_ptr<const Key> base;
  if (LONG error = Acquire(handle, base); error != ERROR_SUCCESS) return error;
  const bool clearOnly = tree && subKey == nullptr;
  if (clearOnly && (base->access & (DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) !=
                       (DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE))
    return ERROR_ACCESS_DENIED;
  Target target;
  if (LONG error = Resolve(*base, subKey, access, target); error != ERROR_SUCCESS) return error;
  auto removal = [tree, clearOnly](Hive& hive, int64_t id, const std::string& path) -> LONG {
    if (clearOnly) return hive.ClearKey(id, path);
    if (!tree) {
      bool has = false;
      if (LONG error = hive.HasSubKeys(id, has); error != ERROR_SUCCESS) return error;
      if (has) return ERROR_ACCESS_DENIED;
    }
    return hive.DeleteKey(id, path, tree);
  };
  switch (target.kind) {
    case Kind::Users:
      return target.unknownUser ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    case Kind::Hive: {
      Transaction t(*target.hive, true);
      if (t.Error() != ERROR_SUCCESS) return t.Error();
      int64_t id = 0;
      std::string path;
      LONG error = FindIn(*target.hive, target.baseId, target.basePath, target.names, id, path);
      if (error == ERROR_SUCCESS) error = id == 0 ? ERROR_FILE_NOT_FOUND : removal(*target.hive, id, path);
      return t.Finish(error);
    }
    case Kind::Classes:
      if (target.names.empty() && !clearOnly) return ERROR_ACCESS_DENIED;
      return RemoveClasses(target.names, removal);
    case Kind::None:
      break;
  }
  return ERROR_INVALID_HANDLE;
}

bool IsLocalMachine(LPCWSTR machine) {
  if (machine == nullptr) return true;
  while (*machine == u'\\') ++machine;
  const std::u16string name(machine);
  if (name.empty() || name == u".") return true;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return false;
  std::string shortName(host);
  shortName = shortName.substr(0, shortName.find('.'));
  const std::u16string wide(shortName.begin(), shortName.end());
  return Fold(wide.data(), wide.size()) == Fold(name.data(), name.size());
}

}  // namespace
}  // namespace Registry
}  // namespace QivPlat

using namespace QivPlat::Registry;

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if ((options & ~static_cast<DWORD>(REG_OPTION_OPEN_LINK)) != 0) return ERROR_INVALID_PARAMETER;
  return OpenKey(key, subKey, access, result);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  if (subKey == nullptr) return RegOpenKeyExW(key, nullptr, options, access, result);
  const int length = MultiByteToWideChar(CP_ACP, 0, subKey, -1, nullptr, 0);
  if (length <= 0) {
    if (result != nullptr) *result = nullptr;
    return ERROR_INVALID_PARAMETER;
  }
  std::u16string wide(static_cast<size_t>(length), u'\0');
  MultiByteToWideChar(CP_ACP, 0, subKey, -1, wide.data(), length);
  return RegOpenKeyExW(key, wide.c_str(), options, access, result);
}

LSTATUS WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  return RegOpenKeyExW(key, subKey, 0, MAXIMUM_ALLOWED, result);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                               REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                               LPDWORD disposition) {
  (void)security;  // the hives are the user's own; a security descriptor has nothing to restrict
  if (result == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  return CreateKey(key, subKey, keyClass, options, access, result, disposition);
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (PredefinedIndex(key) >= 0) return ERROR_SUCCESS;
  if (!Table().Remove(key)) return ERROR_INVALID_HANDLE;
  SignalOwner(reinterpret_cast<uintptr_t>(key));
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegFlushKey(HKEY handle) {
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if (key->kind == Kind::Hive) {
    Hive::Hold hold(*key->hive);
    return key->hive->Checkpoint();
  }
  if (key->kind == Kind::Classes) {
    for (Hive* hive : {&CurrentUserHive(), &MachineHive()}) {
      Hive::Hold hold(*hive);
      if (LONG error = hive->Checkpoint(); error != ERROR_SUCCESS) return error;
    }
  }
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY handle, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD size) {
  if (reserved != nullptr) return ERROR_INVALID_PARAMETER;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Name valueName;
  if (LONG error = ValueName(name, valueName); error != ERROR_SUCCESS) return error;
  ValueRow value;
  LONG error = ERROR_FILE_NOT_FOUND;
  if (key->kind == Kind::Hive) {
    // The key's check and the value in one statement.
    Transaction t(*key->hive, Transaction::kSingleRead);
    error = t.Error();
    if (error == ERROR_SUCCESS) {
      bool found = false;
      error = key->hive->GetKeyValue(key->id, valueName.folded, value, found);
      if (error == ERROR_SUCCESS && !found) error = ERROR_FILE_NOT_FOUND;
      error = t.Finish(error);
    }
  } else if (key->kind == Kind::Classes) {
    error = ClassesValue(key->rel, valueName.folded, value);
  }
  if (error != ERROR_SUCCESS) return error;
  return CopyData(value, type, data, size);
}

LSTATUS WINAPI RegSetValueExW(HKEY handle, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  if (reserved != 0) return ERROR_INVALID_PARAMETER;
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Name valueName;
  if (LONG error = ValueName(name, valueName); error != ERROR_SUCCESS) return error;
  auto set = [&](Hive& hive, int64_t id, const std::string& path) {
    return hive.SetValue(id, path, valueName, type, data, size);
  };
  if (key->kind == Kind::Hive) {
    Transaction t(*key->hive, true);
    if (t.Error() != ERROR_SUCCESS) return t.Error();
    return t.Finish(key->hive->SetKeyValue(key->id, key->path, valueName, type, data, size));
  }
  if (key->kind == Kind::Classes) return ChangeClasses(key->rel, set);
  return ERROR_ACCESS_DENIED;
}

LSTATUS WINAPI RegGetValueW(HKEY handle, LPCWSTR subKey, LPCWSTR name, DWORD flags, LPDWORD type, PVOID data,
                            LPDWORD size) {
  if ((flags & RRF_RT_ANY) == 0 || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
  const DWORD room = size != nullptr ? *size : 0;
  auto* bytes = static_cast<BYTE*>(data);
  const auto fail = [&](LONG error) {
    if ((flags & RRF_ZEROONFAILURE) != 0 && bytes != nullptr && room > 0) std::memset(bytes, 0, room);
    return error;
  };
  // The value's folded name, on the stack when it is short.
  const size_t nameUnits = name != nullptr ? std::char_traits<char16_t>::length(name) : 0;
  if (nameUnits > kMaxValueNameLength) return fail(ERROR_INVALID_PARAMETER);
  FoldedText folded;
  folded.Assign(name, nameUnits);
  ValueRow value;
  bool done = false;
  if (subKey != nullptr && *subKey != 0) {
    // A key of a hive below a root: the key and its value in one statement.
    Hive* hive = nullptr;
    FoldedText path;
    std::string joined;
    std::string_view at;
    const int index = PredefinedIndex(handle);
    const Key* root = index >= 0 ? PredefinedKey(index) : nullptr;
    if (root != nullptr && root->kind == Kind::Hive) {
      // Below a hive's own root a subkey path is its folded text: no 32-bit view applies to a
      // handle of the default view.
      if (const size_t units = SubKeyPathUnits(subKey); units != 0) {
        hive = root->hive;
        path.Assign(subKey, units);
        at = path.View();
      }
    } else if (root != nullptr && root->kind != Kind::None) {
      Target target;
      if (Resolve(*root, subKey, KEY_QUERY_VALUE, target) == ERROR_SUCCESS && target.kind == Kind::Hive &&
          target.baseId == Hive::kRootId) {
        hive = target.hive;
        joined = JoinFolded(target.basePath, target.names);
        at = joined;
      }
    }
    if (hive != nullptr && !hive->Denied(at)) {
      // The stored bytes go to the caller's buffer straight from the row; only a text to expand is
      // kept, to be expanded once the hive is free again.
      struct Delivery {
        DWORD flags;
        LPDWORD type;
        BYTE* bytes;
        LPDWORD size;
        ValueRow* kept;
        bool expand = false;
      } delivery{flags, type, bytes, size, &value};
      const ValueSink deliver = [](void* context, DWORD kind, const char* stored, size_t storedSize) -> LONG {
        Delivery& d = *static_cast<Delivery*>(context);
        if (kind != REG_EXPAND_SZ || (d.flags & RRF_NOEXPAND) != 0)
          return DeliverValue(d.flags, kind, stored, storedSize, d.type, d.bytes, d.size);
        d.kept->type = kind;
        d.kept->data.assign(stored, storedSize);
        d.expand = true;
        return ERROR_SUCCESS;
      };
      Transaction t(*hive, Transaction::kSingleRead);
      LONG error = t.Error();
      if (error == ERROR_SUCCESS) {
        bool found = false;
        error = hive->GetPathValue(at, folded.View(), deliver, &delivery, found);
        if (error == ERROR_SUCCESS && !found) error = ERROR_FILE_NOT_FOUND;
        error = t.Finish(error);
      }
      if (error != ERROR_SUCCESS) return fail(error);
      if (!delivery.expand) return ERROR_SUCCESS;
      done = true;
    }
  }
  if (!done) {
    HKEY key = handle;
    if (subKey != nullptr && *subKey != 0) {
      if (LONG error = RegOpenKeyExW(handle, subKey, 0, KEY_QUERY_VALUE, &key); error != ERROR_SUCCESS) return fail(error);
    }
    DWORD got = 0, kind = REG_NONE;
    LONG error = RegQueryValueExW(key, name, nullptr, &kind, nullptr, &got);
    if (error == ERROR_SUCCESS) {
      value.type = kind;
      value.data.resize(got);
      error = RegQueryValueExW(key, name, nullptr, &kind, reinterpret_cast<BYTE*>(value.data.data()), &got);
      value.type = kind;
      value.data.resize(got);
    }
    if (key != handle) RegCloseKey(key);
    if (error != ERROR_SUCCESS) return fail(error);
  }
  if (value.type == REG_EXPAND_SZ && (flags & RRF_NOEXPAND) == 0) {
    std::u16string text(value.data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), value.data.data(), text.size() * 2);
    text.push_back(u'\0');  // the end a stored text may lack
    const DWORD units = ExpandEnvironmentStringsW(reinterpret_cast<LPCWSTR>(text.c_str()), nullptr, 0);
    if (units == 0) return fail(static_cast<LONG>(GetLastError()));
    std::u16string expanded(units, u'\0');
    if (ExpandEnvironmentStringsW(reinterpret_cast<LPCWSTR>(text.c_str()), reinterpret_cast<LPWSTR>(expanded.data()),
                                  units) != units)
      return fail(static_cast<LONG>(GetLastError()));
    value.data.assign(reinterpret_cast<const char*>(expanded.data()), expanded.size() * 2);
    value.type = REG_SZ;
  }
  const LONG error = DeliverValue(flags, value.type, value.data.data(), value.data.size(), type, bytes, size);
  return error == ERROR_SUCCESS ? error : fail(error);
}

LSTATUS WINAPI RegSetKeyValueW(HKEY handle, LPCWSTR subKey, LPCWSTR name, DWORD type, LPCVOID data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  if (subKey != nullptr && *subKey != 0) {
    // A key of a hive below a root, found or made and its value set in one transaction.
    std::shared_ptr<const Key> base;
    Target target;
    if (Acquire(handle, base) == ERROR_SUCCESS && PredefinedIndex(handle) >= 0 &&
        Resolve(*base, subKey, KEY_SET_VALUE, target) == ERROR_SUCCESS && target.kind == Kind::Hive &&
        target.baseId == Hive::kRootId && !target.hive->ReadOnly()) {
      std::string path = JoinFolded(target.basePath, target.names);
      if (!target.hive->Denied(path)) {
        Name valueName;
        if (LONG error = ValueName(name, valueName); error != ERROR_SUCCESS) return error;
        Hive& hive = *target.hive;
        Transaction t(hive, true);
        if (t.Error() != ERROR_SUCCESS) return t.Error();
        // An existing key is found by the statement that stamps it; only a missing one is made.
        bool found = false;
        LONG error = hive.SetPathValue(path, valueName, type, static_cast<const BYTE*>(data), size, found);
        if (error == ERROR_SUCCESS && !found) {
          int64_t id = 0;
          bool created = false;
          error = (base->access & KEY_CREATE_SUB_KEY) == 0
                      ? ERROR_ACCESS_DENIED
                      : CreateIn(hive, target.baseId, target.basePath, target.names, nullptr, id, path, created);
          if (error == ERROR_SUCCESS)
            error = hive.SetValue(id, path, valueName, type, static_cast<const BYTE*>(data), size);
        }
        return t.Finish(error);
      }
    }
  }
  HKEY key = handle;
  if (subKey != nullptr && *subKey != 0) {
    if (LONG error = RegCreateKeyExW(handle, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                                     nullptr);
        error != ERROR_SUCCESS)
      return error;
  }
  const LONG error = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  if (key != handle) RegCloseKey(key);
  return error;
}

LSTATUS WINAPI RegDeleteValueW(HKEY handle, LPCWSTR name) {
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if ((key->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  Name valueName;
  if (LONG error = ValueName(name, valueName); error != ERROR_SUCCESS) return error;
  if (key->kind == Kind::Hive) {
    return ChangeHiveKey(*key, [&](Hive& hive, int64_t id, const std::string& path) -> LONG {
      bool found = false;
      const LONG e = hive.DeleteValue(id, path, valueName.folded, found);
      return e != ERROR_SUCCESS ? e : found ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
  }
  if (key->kind == Kind::Classes) {
    // The copy that holds the value: the user's first.
    for (Hive* hive : {&CurrentUserHive(), &MachineHive()}) {
      int64_t id = 0;
      std::string path;
      if (LONG error = LocateClasses(*hive, key->rel, id, path); error != ERROR_SUCCESS) return error;
      if (id == 0) continue;
      if (hive->ReadOnly()) {
        ValueRow value;
        bool held = false;
        Transaction r(*hive, false);
        if (r.Error() != ERROR_SUCCESS) return r.Error();
        if (LONG error = r.Finish(hive->GetValue(id, valueName.folded, value, held)); error != ERROR_SUCCESS) return error;
        if (!held) continue;
      }
      Transaction t(*hive, true);
      if (t.Error() != ERROR_SUCCESS) return t.Error();
      bool found = false;
      LONG error = hive->FindKey(path, id);
      if (error == ERROR_SUCCESS && id != 0) error = hive->DeleteValue(id, path, valueName.folded, found);
      if (error != ERROR_SUCCESS || found) return t.Finish(error);
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, 0, false);
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM access, DWORD reserved) {
  if (subKey == nullptr || reserved != 0) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, access, false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, subKey, 0, true); }

LSTATUS WINAPI RegEnumKeyExW(HKEY handle, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                             LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime) {
  if (reserved != nullptr || name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  if (keyClass != nullptr && classLength == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if ((key->access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  std::u16string found, foundClass;
  int64_t written = 0;
  if (key->kind == Kind::Hive) {
    LONG error = ReadHiveKey(*key, [&](Hive& hive, int64_t id, const std::string&) -> LONG {
      bool present = false;
      const LONG e = hive.SubKeyAt(id, index, found, foundClass, written, present);
      return e != ERROR_SUCCESS ? e : present ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    });
    if (error != ERROR_SUCCESS) return error;
  } else {
    std::vector<Name> names;
    bool exists = true;
    LONG error = key->kind == Kind::Classes ? MergedNames(key->rel, List::SubKeys, names, exists) : UsersSubKeys(names);
    if (error != ERROR_SUCCESS) return error;
    if (!exists) return ERROR_KEY_DELETED;
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    found = names[index].text;
  }
  if (LONG error = CopyName(found, name, nameLength); error != ERROR_SUCCESS) return error;
  if (keyClass != nullptr) {
    if (LONG error = CopyName(foundClass, keyClass, classLength); error != ERROR_SUCCESS) return error;
  } else if (classLength != nullptr) {
    *classLength = static_cast<DWORD>(foundClass.size());
  }
  PutFileTime(written, lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD length) {
  DWORD units = length;
  return RegEnumKeyExW(key, index, name, &units, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumValueW(HKEY handle, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD size) {
  if (reserved != nullptr || name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  ValueRow value;
  if (key->kind == Kind::Hive) {
    LONG error = ReadHiveKey(*key, [&](Hive& hive, int64_t id, const std::string&) -> LONG {
      bool present = false;
      const LONG e = hive.ValueAt(id, index, value, present);
      return e != ERROR_SUCCESS ? e : present ? ERROR_SUCCESS : ERROR_NO_MORE_ITEMS;
    });
    if (error != ERROR_SUCCESS) return error;
  } else if (key->kind == Kind::Classes) {
    std::vector<Name> names;
    bool exists = false;
    if (LONG error = MergedNames(key->rel, List::Values, names, exists); error != ERROR_SUCCESS) return error;
    if (!exists) return ERROR_KEY_DELETED;
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    if (LONG error = ClassesValue(key->rel, names[index].folded, value); error != ERROR_SUCCESS) return error;
  } else {
    return ERROR_NO_MORE_ITEMS;
  }
  if (LONG error = CopyName(value.name, name, nameLength); error != ERROR_SUCCESS) return error;
  return CopyData(value, type, data, size);
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY handle, LPWSTR keyClass, LPDWORD classLength, LPDWORD reserved,
                                LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                                PFILETIME lastWriteTime) {
  if (reserved != nullptr || (keyClass != nullptr && classLength == nullptr)) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if ((key->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  KeyInfo info;
  if (key->kind == Kind::Hive) {
    LONG error = ReadHiveKey(*key, [&](Hive& hive, int64_t id, const std::string&) { return hive.Info(id, info); });
    if (error != ERROR_SUCCESS) return error;
  } else {
    std::vector<Name> keys, names;
    bool exists = true;
    LONG error = key->kind == Kind::Classes ? MergedNames(key->rel, List::SubKeys, keys, exists) : UsersSubKeys(keys);
    if (error == ERROR_SUCCESS && key->kind == Kind::Classes) error = MergedNames(key->rel, List::Values, names, exists);
    if (error != ERROR_SUCCESS) return error;
    if (!exists) return ERROR_KEY_DELETED;
    info.subKeys = static_cast<DWORD>(keys.size());
    info.values = static_cast<DWORD>(names.size());
    for (const Name& n : keys) info.maxSubKeyLength = std::max(info.maxSubKeyLength, static_cast<DWORD>(n.text.size()));
    for (const Name& n : names) {
      info.maxValueNameLength = std::max(info.maxValueNameLength, static_cast<DWORD>(n.text.size()));
      ValueRow value;
      if (ClassesValue(key->rel, n.folded, value) == ERROR_SUCCESS)
        info.maxValueLength = std::max(info.maxValueLength, static_cast<DWORD>(value.data.size()));
    }
  }
  if (keyClass != nullptr) {
    if (LONG error = CopyName(info.keyClass, keyClass, classLength); error != ERROR_SUCCESS) {
      *classLength = static_cast<DWORD>(info.keyClass.size());
      return error;
    }
  } else if (classLength != nullptr) {
    *classLength = static_cast<DWORD>(info.keyClass.size());
  }
  if (subKeys != nullptr) *subKeys = info.subKeys;
  if (maxSubKeyLength != nullptr) *maxSubKeyLength = info.maxSubKeyLength;
  if (maxClassLength != nullptr) *maxClassLength = info.maxClassLength;
  if (values != nullptr) *values = info.values;
  if (maxValueNameLength != nullptr) *maxValueNameLength = info.maxValueNameLength;
  if (maxValueLength != nullptr) *maxValueLength = info.maxValueLength;
  if (securityDescriptorSize != nullptr) *securityDescriptorSize = 0;
  PutFileTime(info.written, lastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegNotifyChangeKeyValue(HKEY handle, BOOL watchSubtree, DWORD filter, HANDLE event,
                                       BOOL asynchronous) {
  constexpr DWORD kKinds = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                           REG_NOTIFY_CHANGE_SECURITY;
  if ((filter & ~(kKinds | REG_NOTIFY_THREAD_AGNOSTIC)) != 0 || (filter & kKinds) == 0) return ERROR_INVALID_PARAMETER;
  if (asynchronous && event == nullptr) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<const Key> key;
  if (LONG error = Acquire(handle, key); error != ERROR_SUCCESS) return error;
  if ((key->access & KEY_NOTIFY) == 0) return ERROR_ACCESS_DENIED;

  // What to watch: the key's path in each hive that can hold it.
  std::vector<std::pair<Hive*, std::string>> watched;
  if (key->kind == Kind::Hive) {
    std::string path;
    LONG error = ReadHiveKey(*key, [&](Hive&, int64_t, const std::string& p) {
      path = p;
      return ERROR_SUCCESS;
    });
    if (error != ERROR_SUCCESS) return error;
    watched.emplace_back(key->hive, path);
  } else if (key->kind == Kind::Classes) {
    const std::string path = JoinFolded(std::string(), ClassesPath(key->rel));
    watched.emplace_back(&CurrentUserHive(), path);
    watched.emplace_back(&MachineHive(), path);
  } else {
    watched.emplace_back(&CurrentUserHive(), std::string());
    watched.emplace_back(&DefaultUserHive(), std::string());
  }

  HANDLE own = nullptr;
  if (!asynchronous) {
    own = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (own == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  }
  auto group = std::make_shared<WatchGroup>();
  group->event = asynchronous ? event : own;
  group->owner = reinterpret_cast<uintptr_t>(handle);
  for (auto& [hive, path] : watched) {
    int64_t baseline = 0;
    {
      // The watch's row and its baseline in one write transaction: every writer after it logs what
      // the watch may see.
      const int64_t token = NewWatchToken();
      LONG error = ERROR_SUCCESS;
      {
        Transaction t(*hive, Transaction::kOwnWrite);
        error = t.Error();
        if (error == ERROR_SUCCESS)
          error = t.Finish(hive->Watch(token, path, watchSubtree != FALSE, filter & kKinds, baseline));
      }
      if (error == ERROR_SUCCESS &&
          !AddWatch(group, hive, path, watchSubtree != FALSE, filter & kKinds, baseline, token, error)) {
        if (error == ERROR_SUCCESS) error = ERROR_NOT_ENOUGH_MEMORY;
        ForgetWatches(hive, {token});
      }
      if (error != ERROR_SUCCESS) {
        if (own != nullptr) CloseHandle(own);
        return error;
      }
    }
  }
  if (own != nullptr) {
    WaitForSingleObject(own, INFINITE);
    CloseHandle(own);
  }
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegConnectRegistryW(LPCWSTR machineName, HKEY key, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (PredefinedIndex(key) < 0) return ERROR_INVALID_HANDLE;
  if (!IsLocalMachine(machineName)) return ERROR_BAD_NETPATH;
  *result = key;
  return ERROR_SUCCESS;
}

}  // extern "C"

namespace QivPlat {
void BeginRegistryBatch() { ++Registry::threadBatch.depth; }

LONG EndRegistryBatch() {
  Registry::ThreadBatch& batch = Registry::threadBatch;
  if (batch.depth == 0) return ERROR_INVALID_FUNCTION;
  if (--batch.depth != 0 || batch.hive == nullptr) return ERROR_SUCCESS;
  Registry::Hive& hive = *batch.hive;
  batch.hive = nullptr;
  const LONG error = hive.EndBatch(true);
  hive.Lock().unlock();
  Registry::BatchLock().unlock();
  return error;
}

unsigned long long RegistryKeysOpened() { return Registry::Table().Opened(); }
unsigned long long RegistryKeysOpen() { return Registry::Table().Open(); }
}  // namespace QivPlat
