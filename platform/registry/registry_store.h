// The registry's hives: one SQLite database each, and the operations on keys and values inside one
// transaction.
//
// A key is a row with its parent's id, its name as given (UTF-16LE) and its path: the upper-case
// names from the hive's root down, as UTF-16 big-endian joined by backslashes. Big-endian makes the
// byte order of the stored blobs the code-unit order of the names, so SQLite's plain blob comparison
// sorts, and a subtree is the range of paths between P + "\" and P + "]". Values are rows keyed by
// their key's id and their upper-case name, each with the time it was set. Every change also appends
// a row to a change log that every process reads to signal its notifications; a value's change only
// while some process watches for it (each watch is a row of the hive, Watch).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "plat/registry.h"

namespace QivPlat {
namespace Registry {

// A name component: as given, and its upper-case form (both as stored, see above).
struct Name {
  std::u16string text;
  std::string folded;  // UTF-16BE upper case
};

// The upper-case form of a name, UTF-16BE.
std::string Fold(const char16_t* text, size_t length);
// The same into out, which has room for 2 * length bytes (upper case never adds code units); the
// number of bytes written.
size_t FoldInto(const char16_t* text, size_t length, char* out);
// The folded path of a subkey path below a hive's root, as SplitPath and AppendComponent give it, in
// one pass: the number of code units it folds (a single trailing backslash is left out), 0 when
// SplitPath refuses the path or it is empty.
size_t SubKeyPathUnits(const char16_t* path);
// Splits a subkey path into components; false for an empty component or one that is too long (a
// single trailing backslash is allowed).
bool SplitPath(const char16_t* path, std::vector<Name>& out);
// The separator of folded paths, and joining.
void AppendComponent(std::string& path, const std::string& folded);

// Kinds of change in the log.
enum ChangeKind : uint32_t {
  kChangeName = REG_NOTIFY_CHANGE_NAME,        // a subkey of the key was created or deleted
  kChangeLastSet = REG_NOTIFY_CHANGE_LAST_SET, // a value of the key was set or deleted
  kChangeDeleted = 0x100,                      // the key itself went, with everything below it
  kChangeBelowDeleted = 0x200,                 // everything below the key went
};

struct ValueRow {
  std::u16string name;
  DWORD type = 0;
  std::string data;
};

// Takes a value's type and stored bytes where they lie; an error code ends the call with it.
using ValueSink = LONG (*)(void* context, DWORD type, const char* data, size_t size);

struct KeyInfo {
  DWORD subKeys = 0, maxSubKeyLength = 0, values = 0, maxValueNameLength = 0, maxValueLength = 0;
  DWORD maxClassLength = 0;
  std::u16string keyClass;
  int64_t written = 0;  // FILETIME ticks
};

class Hive {
 public:
  Hive(const char* file, bool machine) : file_(file), machine_(machine) {}

  const char* File() const { return file_; }
  // Whether changes are refused (the machine hive under QIVPLAT_HKLM_READONLY=1).
  bool ReadOnly() const;
  // Whether the key of this folded path refuses opening, as a key with a denying ACL does: a test
  // switch, QIVPLAT_REG_DENY, lists such keys by full path ("HKEY_CURRENT_USER\Software\X"), ";"
  // between them.
  bool Denied(std::string_view path) const;

  // The lock every call holds for its transaction; the connection is shared by the process's
  // threads.
  std::mutex& Lock() { return lock_; }
  // Holds Lock() for a call, unless the calling thread holds it already for its batch.
  class Hold {
   public:
    explicit Hold(Hive& hive) : hive_(hive.BatchedHere() ? nullptr : &hive) {
      if (hive_ != nullptr) hive_->lock_.lock();
    }
    ~Hold() {
      if (hive_ != nullptr) hive_->lock_.unlock();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    Hive* hive_;
  };

  // All under Lock(). Opens the database on first use; an error code on failure. Inside a batch a
  // call's transaction is a savepoint of the batch's: its commit releases it, its rollback undoes
  // the call alone.
  LONG Begin(bool write);
  LONG Commit();
  void Rollback();
  // A batch: one write transaction that the calls of the thread holding Lock() join until
  // EndBatch, which commits it (or, when `commit` is false or the commit fails, rolls it back).
  LONG BeginBatch();
  LONG EndBatch(bool commit);
  // Whether the calling thread's batch holds this hive; whether a call of the batch changed it.
  bool BatchedHere() const { return batchOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  bool Batched() const { return batched_; }
  void NoteBatchWrite() { batchWrote_ = true; }
  // Opens the database for a call that runs one statement only: outside BEGIN and COMMIT the
  // statement is a transaction of its own.
  LONG BeginSingle();
  // A write transaction of the layer's own bookkeeping (watch rows), also in a hive that callers may
  // only read.
  LONG BeginOwn();

  static constexpr int64_t kRootId = 1;

  // The key's path, or ERROR_KEY_DELETED when the row is gone.
  LONG KeyPath(int64_t id, std::string& path);
  // The id of the key at the path, 0 when there is none.
  LONG FindKey(const std::string& path, int64_t& id);
  // Creates the child (which must be missing) and logs the change of the parent.
  LONG CreateKey(int64_t parent, const std::string& parentPath, const Name& name, const char16_t* keyClass,
                 int64_t& id);
  LONG HasSubKeys(int64_t id, bool& has);
  // Deletes the key (and its subtree when `tree`) with its values, and logs it.
  LONG DeleteKey(int64_t id, const std::string& path, bool tree);
  // Deletes every value and subkey of the key, keeping the key.
  LONG ClearKey(int64_t id, const std::string& path);

  // Sorted subkey names (upper case and as given).
  LONG SubKeys(int64_t id, std::vector<Name>& names);
  LONG SubKeyAt(int64_t id, DWORD index, std::u16string& name, std::u16string& keyClass, int64_t& written,
                bool& found);
  LONG Info(int64_t id, KeyInfo& info);

  LONG GetValue(int64_t id, const std::string& folded, ValueRow& value, bool& found);
  // GetValue after checking that the key is still there, in one statement: ERROR_KEY_DELETED when
  // it is gone.
  LONG GetKeyValue(int64_t id, const std::string& folded, ValueRow& value, bool& found);
  // The value of the key at the path (type and data; not its name), in one statement, handed to
  // `sink` while its row is current (its result is the call's): ERROR_FILE_NOT_FOUND when there is
  // no such key; `found` tells whether it has the value.
  LONG GetPathValue(std::string_view path, std::string_view folded, ValueSink sink, void* context, bool& found);
  // Sets the value of the key (whose path is given), checking in the same statement that the key is
  // there: ERROR_KEY_DELETED when it is gone. A key's id is never used again and its path never
  // changes, so an open key's id and path stay true as long as its row is there.
  LONG SetKeyValue(int64_t id, const std::string& path, const Name& name, DWORD type, const BYTE* data, DWORD size);
  LONG SetValue(int64_t id, const std::string& path, const Name& name, DWORD type, const BYTE* data, DWORD size);
  // SetValue of the key at the path, which is found by the statement that stamps it: `found` false
  // (and nothing changed) when there is no such key.
  LONG SetPathValue(const std::string& path, const Name& name, DWORD type, const BYTE* data, DWORD size,
                    bool& found);
  LONG DeleteValue(int64_t id, const std::string& path, const std::string& folded, bool& found);
  LONG ValueNames(int64_t id, std::vector<Name>& names);
  LONG ValueAt(int64_t id, DWORD index, ValueRow& value, bool& found);

  // The change log: the last sequence number, and the changes after `after` (false in `complete`
  // when some of them were already pruned).
  struct Change {
    int64_t seq;
    std::string path;
    uint32_t kind;
  };
  LONG LastChange(int64_t& seq);
  // This process's watch `token` of the key at `path` (REG_NOTIFY_* `filter`): its row tells writers
  // to log the value changes it may see. `baseline` is the last change before it, read in the same
  // transaction (a write transaction, BeginOwn), so that every later change it matches is logged.
  LONG Watch(int64_t token, const std::string& path, bool subtree, DWORD filter, int64_t& baseline);
  LONG Unwatch(const std::vector<int64_t>& tokens);
  LONG ChangesAfter(int64_t after, std::vector<Change>& changes, bool& complete);

  // Moves the journal into the database file.
  LONG Checkpoint();

 private:
  LONG Open();
  // The keys every new hive of its kind starts with.
  void CreateDefaultKeys();
  // The key at the path below the root, made with its parents where missing (in the caller's transaction).
  LONG EnsureDefaultKey(const char16_t* path, int64_t& id, std::string& keyPath);
  LONG SeedCharsets();
  LONG Fail(int rc);
  LONG StepValueRow(sqlite3_stmt* s, ValueRow& value, bool& found);
  // Steps a statement without rows or bindings (BEGIN, COMMIT, ROLLBACK) and resets it.
  int Run(const char* sql);
  // Runs an upsert statement of the value (kUpsertBy*); `bindKey` binds its key's parameter; `stored`
  // false when there is no such key; `keyId` gets the key's id from a statement that returns it.
  LONG Upsert(const char* sql, const Name& name, DWORD type, const BYTE* data, DWORD size,
              const std::function<void(sqlite3_stmt*)>& bindKey, bool& stored, int64_t* keyId = nullptr);
  // Whether some watch may see a value change of the key at the path.
  LONG Watched(const std::string& path, bool& watched);
  // Logs a value change of the key at the path when it is watched.
  LONG LogValueChange(const std::string& path);
  sqlite3_stmt* Prepare(const char* sql);
  LONG LogChange(const std::string& path, uint32_t kind);
  LONG Touch(int64_t id);

  // The ids of keys met by path (see GetPathValue), at most kPathIdsKept.
  int64_t KnownId(std::string_view path) const;
  void KnowId(std::string_view path, int64_t id);
  static constexpr size_t kPathIdsKept = 1024;

  const char* const file_;
  const bool machine_;
  // Found by a path's bytes wherever they are, so that a look-up needs no string of its own.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>()(path); }
  };
  std::unordered_map<std::string, int64_t, PathHash, std::equal_to<>> pathIds_;
  std::mutex lock_;
  // Set while a batch is open, by its thread under lock_ (read by others only to see that it is not
  // theirs).
  std::atomic<std::thread::id> batchOwner_{};
  bool batched_ = false;
  bool batchWrote_ = false;
  // No process watched the hive when the batch began: its write lock keeps others from adding a
  // watch, and a watch of its own thread ends this.
  bool batchUnwatched_ = false;
  sqlite3* db_ = nullptr;
  std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

Hive& CurrentUserHive();
Hive& MachineHive();
Hive& DefaultUserHive();
Hive& CurrentConfigHive();

// The directory that holds the hives (QIVPLAT_HOME/registry), for the change watcher.
bool HiveDirectory(std::string& path);

// Wakes the change watcher after this process committed a change.
void ChangesCommitted();

}  // namespace Registry
}  // namespace QivPlat
