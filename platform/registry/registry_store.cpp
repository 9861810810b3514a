#include "registry/registry_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <signal.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include "kernel/environment.h"
#include "kernel/location.h"
#include "kernel/text.h"
#include "plat/error.h"

namespace QivPlat {
namespace Registry {
namespace {

constexpr size_t kMaxKeyNameLength = 255;
// Busy waits are long enough for a slow writer of a large value elsewhere, short enough to report
// a hive that another process holds for good.
constexpr int kBusyTimeoutMs = 10000;
// Change rows kept; a process that falls further behind signals all its notifications.
constexpr int64_t kChangesKept = 4096;

void PutUnit(std::string& out, char16_t unit) {
  out.push_back(static_cast<char>(unit >> 8));
  out.push_back(static_cast<char>(unit & 0xFF));
}

// Binds a blob; an empty one is a zero-length blob, never NULL.
int BindBlob(sqlite3_stmt* s, int index, const void* data, size_t size) {
  if (size == 0) return sqlite3_bind_zeroblob(s, index, 0);
  return sqlite3_bind_blob(s, index, data, static_cast<int>(size), SQLITE_TRANSIENT);
}
int BindBlob(sqlite3_stmt* s, int index, const std::string& data) { return BindBlob(s, index, data.data(), data.size()); }
// Binds bytes without a copy of them: for a statement in a Use whose bytes outlive it, since the
// Use's end clears the binding.
int BindBytes(sqlite3_stmt* s, int index, std::string_view data) {
  if (data.empty()) return sqlite3_bind_zeroblob(s, index, 0);
  return sqlite3_bind_blob(s, index, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
}
int BindText16(sqlite3_stmt* s, int index, const std::u16string& text) {
  return BindBlob(s, index, text.data(), text.size() * sizeof(char16_t));
}

std::string ColumnBlob(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  const int n = sqlite3_column_bytes(s, column);
  return p != nullptr && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
std::u16string ColumnText16(sqlite3_stmt* s, int column) {
  const void* p = sqlite3_column_blob(s, column);
  const size_t n = static_cast<size_t>(sqlite3_column_bytes(s, column)) / sizeof(char16_t);
  std::u16string text(n, u'\0');
  if (n > 0) std::memcpy(text.data(), p, n * sizeof(char16_t));
  return text;
}

// Resets the statement when the scope ends, so the next use starts afresh and no read stays open.
class Use {
 public:
  explicit Use(sqlite3_stmt* s) : s_(s) {}
  ~Use() {
    if (s_ != nullptr) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
    }
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  sqlite3_stmt* operator*() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_;
};

int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t NowFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr int64_t kEpochDifference = 116444736000000000;  // 1601 to 1970 in 100 ns ticks
  return kEpochDifference + static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

// A set value carries its own time stamp (vals.written), so that a set writes the value's page
// alone: a key's last-write time is the later of its own stamp (subkeys made or deleted, values
// deleted) and its values'. A value set is logged only while some process watches for it (the
// watches table, below), so that with nobody watching the log's page is not written either. Hives
// made before have no vals.written: Open adds it (their values count as written at the key's
// stamp, which those processes kept).
//
// The change log is never emptied (its pruning keeps the last kChangesKept rows), so its numbers
// grow without AUTOINCREMENT too, and a change then writes no page of the sequence table. Hives made
// before keep their AUTOINCREMENT log, which numbers its rows the same.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
    " name BLOB NOT NULL, folded BLOB NOT NULL, path BLOB NOT NULL UNIQUE, class BLOB, written INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS keys_children ON keys(parent, folded);"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, folded BLOB NOT NULL, name BLOB NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, written INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(key, folded))"
    " WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, path BLOB NOT NULL,"
    " kind INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS watches(owner INTEGER NOT NULL, token INTEGER NOT NULL, path BLOB NOT NULL,"
    " subtree INTEGER NOT NULL, filter INTEGER NOT NULL, PRIMARY KEY(owner, token)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id, parent, name, folded, path, written) VALUES(1, 0, X'', X'', X'', 0);";

// Gives the values of a hive made before value stamps their column (in the schema's transaction).
int AddValueStamps(sqlite3* db) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('vals') WHERE name = 'written'", -1, &s, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(s);
  sqlite3_finalize(s);
  if (rc == SQLITE_ROW) return SQLITE_OK;
  if (rc != SQLITE_DONE) return rc;
  return sqlite3_exec(db, "ALTER TABLE vals ADD COLUMN written INTEGER NOT NULL DEFAULT 0", nullptr, nullptr, nullptr);
}

}  // namespace

size_t FoldInto(const char16_t* text, size_t length, char* out) {
  char* at = out;
  const auto put = [&at](char16_t unit) {
    *at++ = static_cast<char>(unit >> 8);
    *at++ = static_cast<char>(unit & 0xFF);
  };
  size_t i = 0;
#if defined(__SSE2__)
  // Eight ASCII units a step: a..z less 32, each unit's two bytes swapped.
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i beforeA = _mm_set1_epi16('a' - 1);
  const __m128i afterZ = _mm_set1_epi16('z' + 1);
  const __m128i caseBit = _mm_set1_epi16(32);
  for (; i + 8 <= length; i += 8) {
    __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF) break;
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi16(units, beforeA), _mm_cmplt_epi16(units, afterZ));
    units = _mm_sub_epi16(units, _mm_and_si128(lower, caseBit));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_or_si128(_mm_slli_epi16(units, 8), _mm_srli_epi16(units, 8)));
    at += 16;
  }
#endif
  for (; i < length; ++i) {
    const char16_t unit = text[i];
    if (unit < 0x80) {  // most names: ICU's upper case of ASCII, without the call
      put(unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit);
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      const UChar32 c = 0x10000 + ((static_cast<UChar32>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      const UChar32 upper = u_toupper(c);
      if (upper >= 0x10000) {
        put(static_cast<char16_t>(0xD800 + ((upper - 0x10000) >> 10)));
        put(static_cast<char16_t>(0xDC00 + ((upper - 0x10000) & 0x3FF)));
      } else {
        put(static_cast<char16_t>(upper));
      }
      ++i;
      continue;
    }
    // A lone surrogate is kept as it is; u_toupper leaves it alone and it never grows.
    UChar32 upper = u_toupper(unit);
    if (upper >= 0x10000) upper = unit;  // a BMP letter whose capital lies outside stays itself
    put(static_cast<char16_t>(upper));
  }
  return static_cast<size_t>(at - out);
}

std::string Fold(const char16_t* text, size_t length) {
  std::string out(length * 2, '\0');
  out.resize(FoldInto(text, length, out.data()));
  return out;
}

size_t SubKeyPathUnits(const char16_t* path) {
  // A backslash is never part of a surrogate pair, and its upper case is itself: the whole text
  // folds as its components and their separators do.
  if (path == nullptr) return 0;
  size_t component = 0;
  const char16_t* p = path;
  for (; *p != u'\0'; ++p) {
    if (*p != u'\\') {
      if (++component > kMaxKeyNameLength) return 0;
      continue;
    }
    if (component == 0) return 0;
    component = 0;
    if (p[1] == u'\0') return static_cast<size_t>(p - path);  // one trailing backslash ends the path
  }
  return static_cast<size_t>(p - path);
}

bool SplitPath(const char16_t* path, std::vector<Name>& out) {
  out.clear();
  if (path == nullptr || *path == u'\0') return true;
  size_t parts = 1;
  for (const char16_t* p = path; *p != u'\0'; ++p) parts += *p == u'\\';
  out.reserve(parts);
  const char16_t* start = path;
  for (const char16_t* p = path;; ++p) {
    if (*p != u'\\' && *p != u'\0') continue;
    const size_t length = static_cast<size_t>(p - start);
    if (length == 0) {
      // One trailing backslash ends the path; any other empty component is refused.
      if (*p == u'\0' && !out.empty()) return true;
      return false;
    }
    if (length > kMaxKeyNameLength) return false;
    out.push_back(Name{std::u16string(start, length), Fold(start, length)});
    if (*p == u'\0') return true;
    start = p + 1;
    if (*start == u'\0') return true;
  }
}

void AppendComponent(std::string& path, const std::string& folded) {
  if (!path.empty()) PutUnit(path, u'\\');
  path += folded;
}

bool HiveDirectory(std::string& path) {
  const std::string& home = HomeDirectory();
  if (home.empty()) return false;
  path = home + "/registry";
  return true;
}

bool Hive::ReadOnly() const {
  if (!machine_) return false;
  std::string value;
  return ReadEnvironment("QIVPLAT_HKLM_READONLY", value) && value == "1";
}

bool Hive::Denied(std::string_view path) const {
  std::string value;
  if (!ReadEnvironment("QIVPLAT_REG_DENY", value) || value.empty()) return false;
  const std::string file = file_;
  const std::string root = machine_ ? "HKEY_LOCAL_MACHINE\\"
                           : file == "HKCU.db" ? "HKEY_CURRENT_USER\\"
                           : file == "HKCC.db" ? "HKEY_CURRENT_CONFIG\\"
                                               : std::string();
  if (root.empty()) return false;
  for (size_t start = 0; start <= value.size();) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    const std::string entry = value.substr(start, end - start);
    start = end + 1;
    if (entry.size() <= root.size() || entry.compare(0, root.size(), root) != 0) continue;
    const std::u16string sub = Utf8ToUtf16(entry.substr(root.size()));
    std::vector<Name> names;
    if (!SplitPath(sub.c_str(), names) || names.empty()) continue;
    std::string folded;
    for (const Name& name : names) AppendComponent(folded, name.folded);
    if (folded == path) return true;
  }
  return false;
}

LONG Hive::Fail(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

LONG Hive::Open() {
  if (db_ != nullptr) return ERROR_SUCCESS;
  std::string dir;
  if (!HiveDirectory(dir)) return ERROR_PATH_NOT_FOUND;
  // The home and the registry directory: created 0700, and the registry directory must be a real
  // directory of this user, since the hives hold the user's settings.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? dir : dir.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return ERROR_PATH_NOT_FOUND;
    if (slash == std::string::npos) break;
  }
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return ERROR_ACCESS_DENIED;
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return ERROR_ACCESS_DENIED;
  const std::string file = dir + "/" + file_;
  // Created here with its mode so that SQLite, which gives its journal files the database's mode,
  // never makes a file others can read.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED;
  const bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                   ((st.st_mode & 077) == 0 || fchmod(fd, 0600) == 0);
  close(fd);
  if (!own) return ERROR_ACCESS_DENIED;

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return Fail(rc);
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  bool fresh = false;
  // WAL lets readers go on while one process writes; NORMAL syncing keeps every commit atomic and
  // the file sound after a crash, and RegFlushKey makes it durable.
  // Switching a new hive to WAL needs the file alone, which SQLite does not wait for as it waits for
  // a lock in a transaction: a process that opens a new hive while another process is still reading
  // it in its own opening would fail at once. It waits here as long as a busy transaction would.
  // A try may itself wait in the busy handler, so the time is taken from the clock.
  const auto elapsedMs = [start = MonotonicMs()] { return MonotonicMs() - start; };
  for (;;) {
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if ((rc & 0xFF) != SQLITE_BUSY || elapsedMs() >= kBusyTimeoutMs) break;
    sqlite3_sleep(5);
  }
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
      // The root row is new only in a new hive.
      fresh = rc == SQLITE_OK && sqlite3_changes(db) == 1;
      if (rc == SQLITE_OK && !fresh) rc = AddValueStamps(db);
      rc = rc == SQLITE_OK ? sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) : rc;
      if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    return Fail(rc);
  }
  db_ = db;
  if (fresh) CreateDefaultKeys();
  return ERROR_SUCCESS;
}

namespace {

// The MIME database's charsets as a Windows installation has them under HKEY_CLASSES_ROOT (the
// machine's Software\Classes): a charset's code page ("InternetEncoding"), or the charset it is
// another name of ("AliasForCharset"). Mails name their charsets by these names.
struct CharsetSeed {
  const char16_t* name;
  uint32_t codePage;        // 0: an alias
  const char16_t* aliasOf;  // null: a charset of its own
};

const CharsetSeed kCharsetSeeds[] = {
    {u"utf-8", 65001, nullptr},
    {u"us-ascii", 20127, nullptr},
    {u"iso-8859-1", 28591, nullptr},
    {u"iso-8859-2", 28592, nullptr},
    {u"iso-8859-3", 28593, nullptr},
    {u"iso-8859-4", 28594, nullptr},
    {u"iso-8859-5", 28595, nullptr},
    {u"iso-8859-6", 28596, nullptr},
    {u"iso-8859-7", 28597, nullptr},
    {u"iso-8859-8", 28598, nullptr},
    {u"iso-8859-9", 28599, nullptr},
    {u"iso-8859-13", 28603, nullptr},
    {u"iso-8859-15", 28605, nullptr},
    {u"windows-1250", 1250, nullptr},
    {u"windows-1251", 1251, nullptr},
    {u"windows-1252", 1252, nullptr},
    {u"windows-1253", 1253, nullptr},
    {u"windows-1254", 1254, nullptr},
    {u"windows-1255", 1255, nullptr},
    {u"windows-1256", 1256, nullptr},
    {u"windows-1257", 1257, nullptr},
    {u"windows-1258", 1258, nullptr},
    {u"koi8-r", 20866, nullptr},
    {u"shift_jis", 932, nullptr},
    {u"euc-jp", 51932, nullptr},
    {u"gb2312", 936, nullptr},
    {u"big5", 950, nullptr},
    {u"unicode-1-1-utf-8", 0, u"utf-8"},
    {u"unicode-2-0-utf-8", 0, u"utf-8"},
    {u"x-unicode20utf8", 0, u"utf-8"},
    {u"ascii", 0, u"us-ascii"},
    {u"us", 0, u"us-ascii"},
    {u"ANSI_X3.4-1968", 0, u"us-ascii"},
    {u"ANSI_X3.4-1986", 0, u"us-ascii"},
    {u"cp367", 0, u"us-ascii"},
    {u"csASCII", 0, u"us-ascii"},
    {u"IBM367", 0, u"us-ascii"},
    {u"iso-ir-6", 0, u"us-ascii"},
    {u"ISO646-US", 0, u"us-ascii"},
    {u"ISO_646.irv:1991", 0, u"us-ascii"},
    {u"latin1", 0, u"iso-8859-1"},
    {u"l1", 0, u"iso-8859-1"},
    {u"iso_8859-1", 0, u"iso-8859-1"},
    {u"iso_8859-1:1987", 0, u"iso-8859-1"},
    {u"iso8859-1", 0, u"iso-8859-1"},
    {u"iso-ir-100", 0, u"iso-8859-1"},
    {u"cp819", 0, u"iso-8859-1"},
    {u"ibm819", 0, u"iso-8859-1"},
    {u"csISOLatin1", 0, u"iso-8859-1"},
    {u"latin2", 0, u"iso-8859-2"},
    {u"l2", 0, u"iso-8859-2"},
    {u"iso_8859-2", 0, u"iso-8859-2"},
    {u"iso_8859-2:1987", 0, u"iso-8859-2"},
    {u"iso8859-2", 0, u"iso-8859-2"},
    {u"iso-ir-101", 0, u"iso-8859-2"},
    {u"csISOLatin2", 0, u"iso-8859-2"},
    {u"latin3", 0, u"iso-8859-3"},
    {u"l3", 0, u"iso-8859-3"},
    {u"iso_8859-3", 0, u"iso-8859-3"},
    {u"iso-ir-109", 0, u"iso-8859-3"},
    {u"csISOLatin3", 0, u"iso-8859-3"},
    {u"latin4", 0, u"iso-8859-4"},
    {u"l4", 0, u"iso-8859-4"},
    {u"iso_8859-4", 0, u"iso-8859-4"},
    {u"iso-ir-110", 0, u"iso-8859-4"},
    {u"csISOLatin4", 0, u"iso-8859-4"},
    {u"cyrillic", 0, u"iso-8859-5"},
    {u"iso_8859-5", 0, u"iso-8859-5"},
    {u"iso-ir-144", 0, u"iso-8859-5"},
    {u"csISOLatinCyrillic", 0, u"iso-8859-5"},
    {u"arabic", 0, u"iso-8859-6"},
    {u"iso_8859-6", 0, u"iso-8859-6"},
    {u"iso-ir-127", 0, u"iso-8859-6"},
    {u"ECMA-114", 0, u"iso-8859-6"},
    {u"csISOLatinArabic", 0, u"iso-8859-6"},
    {u"greek", 0, u"iso-8859-7"},
    {u"greek8", 0, u"iso-8859-7"},
    {u"iso_8859-7", 0, u"iso-8859-7"},
    {u"iso-ir-126", 0, u"iso-8859-7"},
    {u"ELOT_928", 0, u"iso-8859-7"},
    {u"ECMA-118", 0, u"iso-8859-7"},
    {u"csISOLatinGreek", 0, u"iso-8859-7"},
    {u"hebrew", 0, u"iso-8859-8"},
    {u"visual", 0, u"iso-8859-8"},
    {u"iso_8859-8", 0, u"iso-8859-8"},
    {u"iso-ir-138", 0, u"iso-8859-8"},
    {u"csISOLatinHebrew", 0, u"iso-8859-8"},
    {u"latin5", 0, u"iso-8859-9"},
    {u"l5", 0, u"iso-8859-9"},
    {u"iso_8859-9", 0, u"iso-8859-9"},
    {u"iso-ir-148", 0, u"iso-8859-9"},
    {u"csISOLatin5", 0, u"iso-8859-9"},
    {u"latin9", 0, u"iso-8859-15"},
    {u"l9", 0, u"iso-8859-15"},
    {u"iso_8859-15", 0, u"iso-8859-15"},
    {u"x-cp1250", 0, u"windows-1250"},
    {u"x-cp1251", 0, u"windows-1251"},
    {u"koi8", 0, u"koi8-r"},
    {u"koi", 0, u"koi8-r"},
    {u"koi8r", 0, u"koi8-r"},
    {u"csKOI8R", 0, u"koi8-r"},
    {u"shift-jis", 0, u"shift_jis"},
    {u"sjis", 0, u"shift_jis"},
    {u"x-sjis", 0, u"shift_jis"},
    {u"ms_Kanji", 0, u"shift_jis"},
    {u"csShiftJIS", 0, u"shift_jis"},
    {u"csWindows31J", 0, u"shift_jis"},
    {u"x-ms-cp932", 0, u"shift_jis"},
    {u"x-euc-jp", 0, u"euc-jp"},
    {u"x-euc", 0, u"euc-jp"},
    {u"csEUCPkdFmtJapanese", 0, u"euc-jp"},
    {u"Extended_UNIX_Code_Packed_Format_for_Japanese", 0, u"euc-jp"},
    {u"chinese", 0, u"gb2312"},
    {u"CN-GB", 0, u"gb2312"},
    {u"csGB2312", 0, u"gb2312"},
    {u"csISO58GB231280", 0, u"gb2312"},
    {u"GB_2312-80", 0, u"gb2312"},
    {u"GB231280", 0, u"gb2312"},
    {u"iso-ir-58", 0, u"gb2312"},
    {u"x-euc-cn", 0, u"gb2312"},
    {u"csBig5", 0, u"big5"},
    {u"CN-Big5", 0, u"big5"},
    {u"x-x-big5", 0, u"big5"},
};

}  // namespace

LONG Hive::EnsureDefaultKey(const char16_t* path, int64_t& id, std::string& keyPath) {
  std::vector<Name> names;
  if (!SplitPath(path, names)) return ERROR_INVALID_PARAMETER;
  int64_t parent = kRootId;
  std::string parentPath;
  for (const Name& name : names) {
    keyPath = parentPath;
    AppendComponent(keyPath, name.folded);
    id = 0;
    if (LONG error = FindKey(keyPath, id); error != ERROR_SUCCESS) return error;
    if (id == 0) {
      if (LONG error = CreateKey(parent, parentPath, name, nullptr, id); error != ERROR_SUCCESS) return error;
    }
    parent = id;
    parentPath = keyPath;
  }
  return ERROR_SUCCESS;
}

LONG Hive::SeedCharsets() {
  static const Name kEncoding{u"InternetEncoding", Fold(u"InternetEncoding", 16)};
  static const Name kAlias{u"AliasForCharset", Fold(u"AliasForCharset", 15)};
  for (const CharsetSeed& seed : kCharsetSeeds) {
    const std::u16string path = std::u16string(u"Software\\Classes\\MIME\\Database\\Charset\\") + seed.name;
    int64_t id = 0;
    std::string keyPath;
    if (LONG error = EnsureDefaultKey(path.c_str(), id, keyPath); error != ERROR_SUCCESS) return error;
    LONG error = ERROR_SUCCESS;
    if (seed.aliasOf == nullptr) {
      const DWORD number = seed.codePage;
      error = SetValue(id, keyPath, kEncoding, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    } else {
      const size_t units = std::char_traits<char16_t>::length(seed.aliasOf) + 1;
      error = SetValue(id, keyPath, kAlias, REG_SZ, reinterpret_cast<const BYTE*>(seed.aliasOf),
                       static_cast<DWORD>(units * sizeof(char16_t)));
    }
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

void Hive::CreateDefaultKeys() {
  // The keys a Windows installation always has and callers open without creating them: the three
  // "Internet Settings" keys whose change notifications tell of a new proxy configuration, and on
  // the machine the MIME database's charsets.
  static const char16_t* const kMachine[] = {u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"};
  static const char16_t* const kUser[] = {u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings",
                                          u"Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"};
  const bool user = std::strcmp(file_, "HKCU.db") == 0;
  if (!machine_ && !user) return;
  // The layer's own provisioning: also for a machine hive that callers may only read.
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
  for (const char16_t* path : machine_ ? std::vector<const char16_t*>(std::begin(kMachine), std::end(kMachine))
                                       : std::vector<const char16_t*>(std::begin(kUser), std::end(kUser))) {
    int64_t id = 0;
    std::string keyPath;
    if (EnsureDefaultKey(path, id, keyPath) != ERROR_SUCCESS) {
      Rollback();
      return;
    }
  }
  if (machine_ && SeedCharsets() != ERROR_SUCCESS) {
    Rollback();
    return;
  }
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) Rollback();
}

sqlite3_stmt* Hive::Prepare(const char* sql) {
  for (auto& [text, statement] : statements_)
    if (text == sql) return statement;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) return nullptr;
  statements_.emplace_back(sql, statement);
  return statement;
}

namespace {
// The transaction statements, prepared once per connection like every other one (Prepare knows a
// statement by the address of its text).
const char kBeginWrite[] = "BEGIN IMMEDIATE";
const char kBeginRead[] = "BEGIN";
const char kCommit[] = "COMMIT";
const char kRollback[] = "ROLLBACK";
const char kSavepoint[] = "SAVEPOINT call";
const char kRelease[] = "RELEASE call";
const char kRollbackTo[] = "ROLLBACK TO call";
}  // namespace

int Hive::Run(const char* sql) {
  sqlite3_stmt* s = Prepare(sql);
  if (s == nullptr) return sqlite3_errcode(db_);
  int rc = sqlite3_step(s);
  sqlite3_reset(s);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

LONG Hive::Begin(bool write) {
  if (LONG error = Open(); error != ERROR_SUCCESS) return error;
  if (write && ReadOnly()) return ERROR_ACCESS_DENIED;
  if (batched_) {
    const int rc = Run(kSavepoint);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
  }
  // The busy handler waits for other writers; a second round covers a hive that was busy in
  // recovery when the first gave up.
  int rc = SQLITE_BUSY;
  for (int attempt = 0; attempt < 2 && (rc & 0xFF) == SQLITE_BUSY; ++attempt) rc = Run(write ? kBeginWrite : kBeginRead);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::BeginSingle() { return Open(); }

LONG Hive::BeginOwn() {
  if (LONG error = Open(); error != ERROR_SUCCESS) return error;
  if (batched_) {
    const int rc = Run(kSavepoint);
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
  }
  int rc = SQLITE_BUSY;
  for (int attempt = 0; attempt < 2 && (rc & 0xFF) == SQLITE_BUSY; ++attempt) rc = Run(kBeginWrite);
  return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::Commit() {
  const int rc = Run(batched_ ? kRelease : kCommit);
  if (rc == SQLITE_OK) return ERROR_SUCCESS;
  Rollback();
  return Fail(rc);
}

void Hive::Rollback() {
  // The ids met by path may name keys that the rollback takes back, whose ids SQLite may then give
  // to other keys.
  pathIds_.clear();
  if (db_ == nullptr || sqlite3_get_autocommit(db_)) return;
  if (batched_) {
    // The call's savepoint only; should even that fail, the whole batch goes (its end reports it).
    if (Run(kRollbackTo) == SQLITE_OK && Run(kRelease) == SQLITE_OK) return;
  }
  // A rollback must happen even when its statement cannot be had.
  if (Run(kRollback) != SQLITE_OK && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

LONG Hive::BeginBatch() {
  if (LONG error = Open(); error != ERROR_SUCCESS) return error;
  if (ReadOnly()) return ERROR_ACCESS_DENIED;
  int rc = SQLITE_BUSY;
  for (int attempt = 0; attempt < 2 && (rc & 0xFF) == SQLITE_BUSY; ++attempt) rc = Run(kBeginWrite);
  if (rc != SQLITE_OK) return Fail(rc);
  batched_ = true;
  batchWrote_ = false;
  {
    Use s(Prepare("SELECT 1 FROM watches LIMIT 1"));
    batchUnwatched_ = s && sqlite3_step(*s) == SQLITE_DONE;
  }
  batchOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return ERROR_SUCCESS;
}

LONG Hive::EndBatch(bool commit) {
  batched_ = false;
  batchOwner_.store(std::thread::id(), std::memory_order_relaxed);
  LONG error = ERROR_SUCCESS;
  // A failure inside may have ended the transaction already (SQLite rolls back on some errors).
  if (sqlite3_get_autocommit(db_)) {
    error = commit ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
  } else if (!commit) {
    Rollback();
  } else if (const int rc = Run(kCommit); rc != SQLITE_OK) {
    error = Fail(rc);
    Rollback();
  }
  if (error != ERROR_SUCCESS || !commit) {
    pathIds_.clear();
    return error;
  }
  if (batchWrote_) ChangesCommitted();
  return ERROR_SUCCESS;
}

LONG Hive::KeyPath(int64_t id, std::string& path) {
  Use s(Prepare("SELECT path FROM keys WHERE id = ?"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  const int rc = sqlite3_step(*s);
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return Fail(rc);
  path = ColumnBlob(*s, 0);
  return ERROR_SUCCESS;
}

LONG Hive::FindKey(const std::string& path, int64_t& id) {
  id = 0;
  Use s(Prepare("SELECT id FROM keys WHERE path = ?"));
  if (!s) return Fail(sqlite3_errcode(db_));
  BindBlob(*s, 1, path);
  const int rc = sqlite3_step(*s);
  if (rc == SQLITE_ROW) id = sqlite3_column_int64(*s, 0);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::LogChange(const std::string& path, uint32_t kind) {
  int64_t seq = 0;
  {
    Use s(Prepare("INSERT INTO changes(path, kind) VALUES(?, ?)"));
    if (!s) return Fail(sqlite3_errcode(db_));
    BindBlob(*s, 1, path);
    sqlite3_bind_int64(*s, 2, kind);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) return Fail(rc);
    seq = sqlite3_last_insert_rowid(db_);
  }
  if (seq % 256 == 0) {
    Use s(Prepare("DELETE FROM changes WHERE seq <= ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, seq - kChangesKept);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) return Fail(rc);
  }
  return ERROR_SUCCESS;
}

LONG Hive::Touch(int64_t id) {
  Use s(Prepare("UPDATE keys SET written = ? WHERE id = ?"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, NowFileTime());
  sqlite3_bind_int64(*s, 2, id);
  const int rc = sqlite3_step(*s);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::CreateKey(int64_t parent, const std::string& parentPath, const Name& name, const char16_t* keyClass,
                     int64_t& id) {
  std::string path = parentPath;
  AppendComponent(path, name.folded);
  {
    Use s(Prepare("INSERT INTO keys(parent, name, folded, path, class, written) VALUES(?, ?, ?, ?, ?, ?)"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, parent);
    BindText16(*s, 2, name.text);
    BindBlob(*s, 3, name.folded);
    BindBlob(*s, 4, path);
    if (keyClass != nullptr && *keyClass != u'\0') BindText16(*s, 5, std::u16string(keyClass));
    sqlite3_bind_int64(*s, 6, NowFileTime());
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) return Fail(rc);
    id = sqlite3_last_insert_rowid(db_);
  }
  if (LONG error = Touch(parent); error != ERROR_SUCCESS) return error;
  return LogChange(parentPath, kChangeName);
}

LONG Hive::HasSubKeys(int64_t id, bool& has) {
  Use s(Prepare("SELECT 1 FROM keys WHERE parent = ? LIMIT 1"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  const int rc = sqlite3_step(*s);
  has = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

namespace {
// The bounds of the paths strictly below `path`.
void SubtreeRange(const std::string& path, std::string& low, std::string& high) {
  low = path;
  high = path;
  if (!path.empty()) {
    PutUnit(low, u'\\');
    PutUnit(high, u'\\' + 1);
  } else {
    high.assign(2, '\xFF');  // above every path of the hive: no upper case unit is 0xFFFF
    high.append(2, '\xFF');
  }
}
}  // namespace

LONG Hive::ClearKey(int64_t id, const std::string& path) {
  std::string low, high;
  SubtreeRange(path, low, high);
  const char* const statements[] = {
      "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE path > ?1 AND path < ?2) OR key = ?3",
      "DELETE FROM keys WHERE path > ?1 AND path < ?2 AND id <> ?3",
  };
  for (const char* sql : statements) {
    Use s(Prepare(sql));
    if (!s) return Fail(sqlite3_errcode(db_));
    BindBlob(*s, 1, low);
    BindBlob(*s, 2, high);
    sqlite3_bind_int64(*s, 3, id);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) return Fail(rc);
  }
  if (LONG error = Touch(id); error != ERROR_SUCCESS) return error;
  if (LONG error = LogChange(path, kChangeName | kChangeLastSet); error != ERROR_SUCCESS) return error;
  return LogChange(path, kChangeBelowDeleted);
}

LONG Hive::DeleteKey(int64_t id, const std::string& path, bool tree) {
  if (id == kRootId) return ERROR_ACCESS_DENIED;
  if (tree) {
    if (LONG error = ClearKey(id, path); error != ERROR_SUCCESS) return error;
  }
  int64_t parent = 0;
  {
    Use s(Prepare("SELECT parent FROM keys WHERE id = ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, id);
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
    if (rc != SQLITE_ROW) return Fail(rc);
    parent = sqlite3_column_int64(*s, 0);
  }
  const char* const statements[] = {"DELETE FROM vals WHERE key = ?", "DELETE FROM keys WHERE id = ?"};
  for (const char* sql : statements) {
    Use s(Prepare(sql));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, id);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) return Fail(rc);
  }
  if (LONG error = Touch(parent); error != ERROR_SUCCESS) return error;
  if (LONG error = LogChange(path, kChangeDeleted); error != ERROR_SUCCESS) return error;
  std::string parentPath;
  if (LONG error = KeyPath(parent, parentPath); error != ERROR_SUCCESS) return error;
  return LogChange(parentPath, kChangeName);
}

LONG Hive::SubKeys(int64_t id, std::vector<Name>& names) {
  names.clear();
  Use s(Prepare("SELECT name, folded FROM keys WHERE parent = ? ORDER BY folded"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  int rc;
  while ((rc = sqlite3_step(*s)) == SQLITE_ROW) names.push_back(Name{ColumnText16(*s, 0), ColumnBlob(*s, 1)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::SubKeyAt(int64_t id, DWORD index, std::u16string& name, std::u16string& keyClass, int64_t& written,
                    bool& found) {
  Use s(Prepare("SELECT name, class, max(written, ifnull((SELECT max(written) FROM vals WHERE key = keys.id), 0))"
                " FROM keys WHERE parent = ? ORDER BY folded LIMIT 1 OFFSET ?"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  sqlite3_bind_int64(*s, 2, index);
  const int rc = sqlite3_step(*s);
  found = rc == SQLITE_ROW;
  if (found) {
    name = ColumnText16(*s, 0);
    keyClass = ColumnText16(*s, 1);
    written = sqlite3_column_int64(*s, 2);
  }
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::Info(int64_t id, KeyInfo& info) {
  info = KeyInfo{};
  {
    Use s(Prepare("SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(class)), 0) FROM keys"
                  " WHERE parent = ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, id);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_ROW) return Fail(rc);
    info.subKeys = static_cast<DWORD>(sqlite3_column_int64(*s, 0));
    info.maxSubKeyLength = static_cast<DWORD>(sqlite3_column_int64(*s, 1) / 2);
    info.maxClassLength = static_cast<DWORD>(sqlite3_column_int64(*s, 2) / 2);
  }
  {
    Use s(Prepare("SELECT count(*), ifnull(max(length(name)), 0), ifnull(max(length(data)), 0),"
                  " ifnull(max(written), 0) FROM vals WHERE key = ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, id);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_ROW) return Fail(rc);
    info.values = static_cast<DWORD>(sqlite3_column_int64(*s, 0));
    info.maxValueNameLength = static_cast<DWORD>(sqlite3_column_int64(*s, 1) / 2);
    info.maxValueLength = static_cast<DWORD>(sqlite3_column_int64(*s, 2));
    info.written = sqlite3_column_int64(*s, 3);
  }
  Use s(Prepare("SELECT class, written FROM keys WHERE id = ?"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  const int rc = sqlite3_step(*s);
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return Fail(rc);
  info.keyClass = ColumnText16(*s, 0);
  info.written = std::max<int64_t>(info.written, sqlite3_column_int64(*s, 1));
  return ERROR_SUCCESS;
}

// Steps a query of name, type and data that gives at most one row.
LONG Hive::StepValueRow(sqlite3_stmt* s, ValueRow& value, bool& found) {
  const int rc = sqlite3_step(s);
  found = rc == SQLITE_ROW;
  if (found) {
    value.name = ColumnText16(s, 0);
    value.type = static_cast<DWORD>(sqlite3_column_int64(s, 1));
    value.data = ColumnBlob(s, 2);
  }
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::GetValue(int64_t id, const std::string& folded, ValueRow& value, bool& found) {
  Use s(Prepare("SELECT name, type, data FROM vals WHERE key = ? AND folded = ?"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  BindBlob(*s, 2, folded);
  return StepValueRow(*s, value, found);
}

LONG Hive::GetKeyValue(int64_t id, const std::string& folded, ValueRow& value, bool& found) {
  // A value row of the id tells that the key is there (see GetPathValue): one lookup.
  if (LONG error = GetValue(id, folded, value, found); error != ERROR_SUCCESS || found) return error;
  // The key's row alone (no value columns) when it has no such value; no row when the key is gone.
  Use s(Prepare("SELECT v.name, v.type, v.data, v.key FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id AND"
                " v.folded = ?2 WHERE k.id = ?1"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  BindBlob(*s, 2, folded);
  const int rc = sqlite3_step(*s);
  found = false;
  if (rc == SQLITE_DONE) return ERROR_KEY_DELETED;
  if (rc != SQLITE_ROW) return Fail(rc);
  if (sqlite3_column_type(*s, 3) == SQLITE_NULL) return ERROR_SUCCESS;
  found = true;
  value.name = ColumnText16(*s, 0);
  value.type = static_cast<DWORD>(sqlite3_column_int64(*s, 1));
  value.data = ColumnBlob(*s, 2);
  return ERROR_SUCCESS;
}

int64_t Hive::KnownId(std::string_view path) const {
  const auto it = pathIds_.find(path);
  return it == pathIds_.end() ? 0 : it->second;
}

void Hive::KnowId(std::string_view path, int64_t id) {
  if (pathIds_.size() >= kPathIdsKept) pathIds_.clear();
  if (const auto it = pathIds_.find(path); it != pathIds_.end())
    it->second = id;
  else
    pathIds_.emplace(path, id);
}

LONG Hive::GetPathValue(std::string_view path, std::string_view folded, ValueSink sink, void* context, bool& found) {
  // A value row of a known key id is that key's: ids are never used again, a key's path never
  // changes, and a key's values go with it. So a value of a key met before is one lookup.
  const auto hand = [&](sqlite3_stmt* s, int column) {
    found = true;
    const void* data = sqlite3_column_blob(s, column + 1);
    const int size = sqlite3_column_bytes(s, column + 1);
    return sink(context, static_cast<DWORD>(sqlite3_column_int64(s, column)), static_cast<const char*>(data),
                data != nullptr && size > 0 ? static_cast<size_t>(size) : 0);
  };
  found = false;
  if (const int64_t id = KnownId(path); id != 0) {
    Use s(Prepare("SELECT type, data FROM vals WHERE key = ? AND folded = ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, id);
    BindBytes(*s, 2, folded);
    const int rc = sqlite3_step(*s);
    if (rc == SQLITE_ROW) return hand(*s, 0);
    if (rc != SQLITE_DONE) return Fail(rc);
  }
  Use s(Prepare("SELECT v.type, v.data, v.key, k.id FROM keys AS k LEFT JOIN vals AS v ON v.key = k.id AND"
                " v.folded = ?2 WHERE k.path = ?1"));
  if (!s) return Fail(sqlite3_errcode(db_));
  BindBytes(*s, 1, path);
  BindBytes(*s, 2, folded);
  const int rc = sqlite3_step(*s);
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return Fail(rc);
  KnowId(path, sqlite3_column_int64(*s, 3));
  if (sqlite3_column_type(*s, 2) == SQLITE_NULL) return ERROR_SUCCESS;
  return hand(*s, 0);
}

namespace {
// The value's row with its stamp, for the key that the statement's last parameter selects; no row is
// written when there is no such key. An existing value keeps the spelling of its name, as a key does.
const char kUpsertByPath[] =
    "INSERT INTO vals(key, folded, name, type, data, written) SELECT id, ?1, ?2, ?3, ?4, ?5 FROM keys WHERE path = ?6"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data, written = excluded.written"
    " RETURNING key";
const char kUpsertById[] =
    "INSERT INTO vals(key, folded, name, type, data, written) SELECT id, ?1, ?2, ?3, ?4, ?5 FROM keys WHERE id = ?6"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data, written = excluded.written";
}  // namespace

LONG Hive::Upsert(const char* sql, const Name& name, DWORD type, const BYTE* data, DWORD size,
                  const std::function<void(sqlite3_stmt*)>& bindKey, bool& stored, int64_t* keyId) {
  stored = false;
  Use s(Prepare(sql));
  if (!s) return Fail(sqlite3_errcode(db_));
  BindBlob(*s, 1, name.folded);
  BindText16(*s, 2, name.text);
  sqlite3_bind_int64(*s, 3, type);
  BindBlob(*s, 4, data, size);
  sqlite3_bind_int64(*s, 5, NowFileTime());
  bindKey(*s);
  // A statement that returns its key's id has made its change by its first row.
  const int rc = sqlite3_step(*s);
  if (rc == SQLITE_ROW) {
    stored = true;
    if (keyId != nullptr) *keyId = sqlite3_column_int64(*s, 0);
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return Fail(rc);
  stored = sqlite3_changes(db_) > 0;
  return ERROR_SUCCESS;
}

LONG Hive::Watched(const std::string& path, bool& watched) {
  watched = false;
  if (batched_ && batchUnwatched_) return ERROR_SUCCESS;
  // The rules of the watcher's match for a value's change: the key itself, or a subtree above it.
  Use s(Prepare("SELECT 1 FROM watches WHERE (filter & ?2) <> 0 AND (path = ?1 OR (subtree <> 0 AND"
                " ((length(path) = 0 AND length(?1) > 0) OR (length(?1) > length(path) + 2 AND"
                " substr(?1, 1, length(path)) = path AND substr(?1, length(path) + 1, 2) = X'005C')))) LIMIT 1"));
  if (!s) return Fail(sqlite3_errcode(db_));
  BindBlob(*s, 1, path);
  sqlite3_bind_int64(*s, 2, kChangeLastSet);
  const int rc = sqlite3_step(*s);
  watched = rc == SQLITE_ROW;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::LogValueChange(const std::string& path) {
  bool watched = false;
  if (LONG error = Watched(path, watched); error != ERROR_SUCCESS) return error;
  return watched ? LogChange(path, kChangeLastSet) : ERROR_SUCCESS;
}

LONG Hive::SetValue(int64_t id, const std::string& path, const Name& name, DWORD type, const BYTE* data,
                    DWORD size) {
  bool stored = false;
  LONG error = Upsert(kUpsertById, name, type, data, size, [id](sqlite3_stmt* s) { sqlite3_bind_int64(s, 6, id); },
                      stored);
  if (error != ERROR_SUCCESS) return error;
  if (!stored) return ERROR_KEY_DELETED;
  return LogValueChange(path);
}

LONG Hive::SetPathValue(const std::string& path, const Name& name, DWORD type, const BYTE* data, DWORD size,
                        bool& found) {
  // A key met before by its id (a lookup of the table, not of the paths' index); should it have gone
  // meanwhile, nothing is written and its path is looked up.
  found = false;
  LONG error = ERROR_SUCCESS;
  if (const int64_t id = KnownId(path); id != 0)
    error = Upsert(kUpsertById, name, type, data, size, [id](sqlite3_stmt* s) { sqlite3_bind_int64(s, 6, id); },
                   found);
  if (error == ERROR_SUCCESS && !found) {
    int64_t id = 0;
    error = Upsert(kUpsertByPath, name, type, data, size, [&path](sqlite3_stmt* s) { BindBlob(s, 6, path); }, found,
                   &id);
    if (error == ERROR_SUCCESS && found) KnowId(path, id);
  }
  if (error != ERROR_SUCCESS || !found) return error;
  return LogValueChange(path);
}

LONG Hive::SetKeyValue(int64_t id, const std::string& path, const Name& name, DWORD type, const BYTE* data,
                       DWORD size) {
  return SetValue(id, path, name, type, data, size);
}

LONG Hive::DeleteValue(int64_t id, const std::string& path, const std::string& folded, bool& found) {
  {
    Use s(Prepare("DELETE FROM vals WHERE key = ? AND folded = ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, id);
    BindBlob(*s, 2, folded);
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_DONE) return Fail(rc);
    found = sqlite3_changes(db_) > 0;
  }
  if (!found) return ERROR_SUCCESS;
  if (LONG error = Touch(id); error != ERROR_SUCCESS) return error;
  return LogValueChange(path);
}

LONG Hive::ValueNames(int64_t id, std::vector<Name>& names) {
  names.clear();
  Use s(Prepare("SELECT name, folded FROM vals WHERE key = ? ORDER BY folded"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  int rc;
  while ((rc = sqlite3_step(*s)) == SQLITE_ROW) names.push_back(Name{ColumnText16(*s, 0), ColumnBlob(*s, 1)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::ValueAt(int64_t id, DWORD index, ValueRow& value, bool& found) {
  Use s(Prepare("SELECT name, type, data FROM vals WHERE key = ? ORDER BY folded LIMIT 1 OFFSET ?"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, id);
  sqlite3_bind_int64(*s, 2, index);
  return StepValueRow(*s, value, found);
}

LONG Hive::LastChange(int64_t& seq) {
  Use s(Prepare("SELECT ifnull(max(seq), 0) FROM changes"));
  if (!s) return Fail(sqlite3_errcode(db_));
  const int rc = sqlite3_step(*s);
  if (rc != SQLITE_ROW) return Fail(rc);
  seq = sqlite3_column_int64(*s, 0);
  return ERROR_SUCCESS;
}

LONG Hive::ChangesAfter(int64_t after, std::vector<Change>& changes, bool& complete) {
  changes.clear();
  complete = true;
  {
    Use s(Prepare("SELECT ifnull(min(seq), 0) FROM changes"));
    if (!s) return Fail(sqlite3_errcode(db_));
    const int rc = sqlite3_step(*s);
    if (rc != SQLITE_ROW) return Fail(rc);
    const int64_t first = sqlite3_column_int64(*s, 0);
    if (first > after + 1) complete = false;
  }
  Use s(Prepare("SELECT seq, path, kind FROM changes WHERE seq > ? ORDER BY seq"));
  if (!s) return Fail(sqlite3_errcode(db_));
  sqlite3_bind_int64(*s, 1, after);
  int rc;
  while ((rc = sqlite3_step(*s)) == SQLITE_ROW)
    changes.push_back(Change{sqlite3_column_int64(*s, 0), ColumnBlob(*s, 1), static_cast<uint32_t>(sqlite3_column_int64(*s, 2))});
  // No rows after a pruned gap means nothing was missed.
  if (changes.empty()) complete = true;
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Fail(rc);
}

LONG Hive::Watch(int64_t token, const std::string& path, bool subtree, DWORD filter, int64_t& baseline) {
  batchUnwatched_ = false;
  const int64_t self = getpid();
  // Rows of processes that ended without taking theirs away (killed) would only make writers log
  // for nobody; they go with the next watch.
  std::vector<int64_t> gone;
  {
    Use s(Prepare("SELECT DISTINCT owner FROM watches WHERE owner <> ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, self);
    int rc;
    while ((rc = sqlite3_step(*s)) == SQLITE_ROW) {
      const int64_t owner = sqlite3_column_int64(*s, 0);
      if (owner <= 0 || owner > INT32_MAX || (kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH))
        gone.push_back(owner);
    }
    if (rc != SQLITE_DONE) return Fail(rc);
  }
  for (int64_t owner : gone) {
    Use s(Prepare("DELETE FROM watches WHERE owner = ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, owner);
    if (const int rc = sqlite3_step(*s); rc != SQLITE_DONE) return Fail(rc);
  }
  {
    Use s(Prepare("INSERT OR REPLACE INTO watches(owner, token, path, subtree, filter) VALUES(?, ?, ?, ?, ?)"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, self);
    sqlite3_bind_int64(*s, 2, token);
    BindBlob(*s, 3, path);
    sqlite3_bind_int(*s, 4, subtree ? 1 : 0);
    sqlite3_bind_int64(*s, 5, filter);
    if (const int rc = sqlite3_step(*s); rc != SQLITE_DONE) return Fail(rc);
  }
  return LastChange(baseline);
}

LONG Hive::Unwatch(const std::vector<int64_t>& tokens) {
  for (int64_t token : tokens) {
    Use s(Prepare("DELETE FROM watches WHERE owner = ? AND token = ?"));
    if (!s) return Fail(sqlite3_errcode(db_));
    sqlite3_bind_int64(*s, 1, getpid());
    sqlite3_bind_int64(*s, 2, token);
    if (const int rc = sqlite3_step(*s); rc != SQLITE_DONE) return Fail(rc);
  }
  return ERROR_SUCCESS;
}

LONG Hive::Checkpoint() {
  if (LONG error = Open(); error != ERROR_SUCCESS) return error;
  // The batch's changes are written when it ends.
  if (batched_) return ERROR_SUCCESS;
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return rc == SQLITE_OK || rc == SQLITE_BUSY ? ERROR_SUCCESS : Fail(rc);
}

// Never destroyed: threads may still use the registry while the process exits.
Hive& CurrentUserHive() {
  static Hive* hive = new Hive("HKCU.db", false);
  return *hive;
}
Hive& MachineHive() {
  static Hive* hive = new Hive("HKLM.db", true);
  return *hive;
}
Hive& DefaultUserHive() {
  static Hive* hive = new Hive("DEFAULT.db", false);
  return *hive;
}
Hive& CurrentConfigHive() {
  static Hive* hive = new Hive("HKCC.db", false);
  return *hive;
}

}  // namespace Registry
}  // namespace QivPlat
