/*
 * Keeps HTTP cookies as tab-separated text lines in an SQLite file in the user's home and looks
 * one up for a URL. Changes to single cookies run through InTransaction, which opens the store,
 * removes rows of ended desktop sessions and applies the change atomically; SaveCookies replaces
 * the whole content instead. Rows without expiry are tagged with CurrentCookieSession, and
 * LoadCookies hands back such rows only to the session that wrote them. CookieKey decides which
 * lines mean the same cookie, since the table itself has no unique constraint.
 * InternetGetCookieExW loads the store on each lookup and lets FindCookie choose the value.
 */
#include "net/cookiestore.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstdlib>
#include <fstream>

#include "kernel/location.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/systime.h"
#include "plat/wininet.h"

namespace QivPlatNet {

namespace {

// A line longer than this is no cookie a server may set (browsers keep 4 KiB).
constexpr size_t kLineLimit = 16384;
// And a store is refused beyond this many.
constexpr int kCookieLimit = 10000;

// Returns an open connection that the caller must close, or null when there is no home directory
// or a step of the set-up fails.
sqlite3* OpenStore() {
  const std::string& home = QivPlat::HomeDirectory();
  if (home.empty()) return nullptr;
  // The result is ignored because the directory usually exists already; if it could not be made,
  // opening the database below fails instead.
  mkdir(home.c_str(), 0700);
  const std::string path = home + "/cookies.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    // SQLite normally hands out a handle even when opening fails, so it is closed here too;
    // closing null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  chmod(path.c_str(), 0600);
  // Another process may hold the write lock; statements then retry for up to five seconds before
  // they fail as busy.
  sqlite3_busy_timeout(db, 5000);
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, even one with fewer columns,
  // which is why the columns are checked afterwards.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS cookies (line TEXT NOT NULL, session TEXT)",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  // A store from before sessions were kept gets the column; its rows have none, so their session
  // cookies count as ended.
  bool hasSession = false;
  sqlite3_stmt* columns = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA table_info(cookies)", -1, &columns, nullptr) == SQLITE_OK) {
    while (sqlite3_step(columns) == SQLITE_ROW) {
      // Column 1 of a table_info row is the column's name.
      const unsigned char* column = sqlite3_column_text(columns, 1);
      if (column != nullptr && std::string(reinterpret_cast<const char*>(column)) == "session") hasSession = true;
    }
  }
  sqlite3_finalize(columns);
  if (!hasSession && sqlite3_exec(db, "ALTER TABLE cookies ADD COLUMN session TEXT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

// Gives an empty string when the file cannot be opened, which callers treat as the information
// being absent.
std::string FirstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// A line's expiry field is 0 for a cookie that ends with the session.
bool IsSessionCookie(const std::string& line) {
  // Skips four tabs to reach the fifth field. A line with fewer fields is not a session cookie and
  // so is stored without a session. The "#HttpOnly_" prefix contains no tab and needs no removal
  // here.
  size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    start = line.find('\t', start);
    if (start == std::string::npos) return false;
    ++start;
  }
  const size_t end = line.find('\t', start);
  // The field must be exactly "0" and be followed by a tab; "4102444800" or an empty field does
  // not count.
  return end != std::string::npos && line.compare(start, end - start, "0") == 0;
}

// The rows whose key is key go; with only, just those whose line is one of these.
bool DeleteRows(sqlite3* db, const std::string& key, const std::set<std::string>* only) {
  // Keys are computed in C++, so every row is read and compared. The row ids are collected first
  // and deleted after the select is finalized, so the table does not change under a running
  // cursor.
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid, line FROM cookies", -1, &select, nullptr) != SQLITE_OK) return false;
  std::vector<sqlite3_int64> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(select, 1);
    const std::string line = text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                                           static_cast<size_t>(sqlite3_column_bytes(select, 1)))
                                             : std::string();
    if (CookieKey(line) == key && (only == nullptr || only->count(line) != 0)) rows.push_back(sqlite3_column_int64(select, 0));
  }
  sqlite3_finalize(select);
  sqlite3_stmt* remove = nullptr;
  if (sqlite3_prepare_v2(db, "DELETE FROM cookies WHERE rowid = ?", -1, &remove, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  for (sqlite3_int64 row : rows) {
    sqlite3_bind_int64(remove, 1, row);
    // The step stands before "&& ok" so that the remaining rows are still tried after one failure,
    // while the failure itself is kept.
    ok = sqlite3_step(remove) == SQLITE_DONE && ok;
    // A statement has to be reset before it can be bound and stepped for the next row.
    sqlite3_reset(remove);
  }
  sqlite3_finalize(remove);
  return ok;
}

// Lines that are empty or too long, and any line once the store is full, are passed over with
// true, so they do not roll back the other changes of the transaction. False means a database
// error. Callers delete the old row of the same key first, so replacing a cookie in a store of
// exactly 10000 rows still finds room.
bool InsertRow(sqlite3* db, const std::string& line) {
  if (line.empty() || line.size() > kLineLimit) return true;
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM cookies", -1, &count, nullptr) != SQLITE_OK) return false;
  const bool full = sqlite3_step(count) == SQLITE_ROW && sqlite3_column_int(count, 0) >= kCookieLimit;
  sqlite3_finalize(count);
  if (full) return true;
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO cookies (line, session) VALUES (?, ?)", -1, &insert, nullptr) != SQLITE_OK)
    return false;
  sqlite3_bind_text(insert, 1, line.data(), static_cast<int>(line.size()), SQLITE_TRANSIENT);
  // A cookie that ends with the session belongs to the session that set it.
  const std::string& session = CurrentCookieSession();
  if (IsSessionCookie(line))
    sqlite3_bind_text(insert, 2, session.data(), static_cast<int>(session.size()), SQLITE_STATIC);
  else
    sqlite3_bind_null(insert, 2);
  const bool ok = sqlite3_step(insert) == SQLITE_DONE;
  sqlite3_finalize(insert);
  return ok;
}

// The cookies without expiry that another desktop session saved (or a store from before sessions
// were kept) are never read again: each write of the store removes them.
bool PurgeEndedSessions(sqlite3* db) {
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT rowid, line, session FROM cookies", -1, &select, nullptr) != SQLITE_OK) return false;
  const std::string& session = CurrentCookieSession();
  std::vector<sqlite3_int64> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(select, 1);
    // A row without text cannot be classified and is left alone.
    if (text == nullptr) continue;
    const std::string line(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(select, 1)));
    if (!IsSessionCookie(line)) continue;
    const unsigned char* owner = sqlite3_column_text(select, 2);
    // A missing owner counts as ended, just as a different one does. The null test must come first
    // because the comparison reads the owner as a C string.
    if (owner == nullptr || session != reinterpret_cast<const char*>(owner)) rows.push_back(sqlite3_column_int64(select, 0));
  }
  sqlite3_finalize(select);
  sqlite3_stmt* remove = nullptr;
  if (sqlite3_prepare_v2(db, "DELETE FROM cookies WHERE rowid = ?", -1, &remove, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  for (sqlite3_int64 row : rows) {
    sqlite3_bind_int64(remove, 1, row);
    ok = sqlite3_step(remove) == SQLITE_DONE && ok;
    sqlite3_reset(remove);
  }
  sqlite3_finalize(remove);
  return ok;
}

// Runs change inside one write transaction of the store.
template <class Change>
bool InTransaction(Change change) {
  sqlite3* db = OpenStore();
  if (db == nullptr) return false;
  // IMMEDIATE takes the write lock at once, so no other process can change the rows between the
  // reads that pick them and the deletes that follow.
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  // Short-circuiting skips the change when the lock was not obtained or the purge failed.
  ok = ok && PurgeEndedSessions(db) && change(db);
  // The final "&& ok" matters: a ROLLBACK that succeeds must still be reported as a failed change.
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  sqlite3_close(db);
  return ok;
}

}  // namespace

const std::string& CurrentCookieSession() {
  // Worked out once per process and then shared. The string is never freed, so the reference stays
  // valid until the process ends, also for the SQLITE_STATIC bindings.
  static const std::string* session = [] {
    // The boot id keeps a session number of an earlier boot from matching.
    std::string key = FirstLine("/proc/sys/kernel/random/boot_id");
    const std::string audit = FirstLine("/proc/self/sessionid");
    // 4294967295 is -1 as an unsigned 32-bit number, which the kernel reports when no login
    // session is set.
    if (!audit.empty() && audit != "4294967295") {
      key.append("/login/").append(audit);
    } else {
      // Without a login session, the process session of the token's logon id; the leader's start
      // time tells a later session that reuses the number from this one.
      const pid_t sid = getsid(0);
      const std::string number = std::to_string(sid > 0 ? sid : 0);
      key.append("/sid/").append(number);
      std::string statPath = "/proc/";
      statPath.append(number).append("/stat");
      const std::string stat = FirstLine(statPath.c_str());
      // The program name stands in parentheses and may itself contain spaces or ")", so the last
      // ")" is the only reliable place to start counting. In "812 (a b) S 1 ..." two characters
      // further on is the "S".
      const size_t name = stat.rfind(')');
      if (name != std::string::npos) {
        size_t start = name + 2;
        // After the name: state is field 3, the start time field 22.
        for (int field = 3; field < 22 && start != std::string::npos; ++field) {
          // Each round moves past one space, so 19 rounds lead from field 3 to field 22. If the
          // text ends early, start becomes npos and the key goes without a start time.
          start = stat.find(' ', start);
          if (start != std::string::npos) ++start;
        }
        if (start != std::string::npos) key.append("/").append(stat, start, stat.find(' ', start) - start);
      }
    }
    return new std::string(key);
  }();
  return *session;
}

// Two lines with equal keys are the same cookie: domain, path and name count, while value, expiry
// and flags do not. "#HttpOnly_.Srv.Example", "TRUE", "/", "FALSE", "0", "QRN", "x" gives
// "srv.example", "/", "QRN" joined by tabs, so a new value replaces the old one.
std::string CookieKey(const std::string& line) {
  std::string text = line;
  if (text.rfind("#HttpOnly_", 0) == 0) text.erase(0, 10);
  std::vector<std::string> columns;
  size_t at = 0;
  // Columns past the sixth are not used, so a value containing tabs does no harm and splitting can
  // stop at eight.
  while (columns.size() < 8) {
    const size_t tab = text.find('\t', at);
    columns.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  // A line too short to hold a name is its own key and matches only identical text.
  if (columns.size() < 6) return line;
  std::string domain = columns[0];
  if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
  std::transform(domain.begin(), domain.end(), domain.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
  return domain + '\t' + columns[2] + '\t' + columns[5];
}

// Deleting before inserting is what keeps one row per key.
bool SetCookieLine(const std::string& line) {
  const std::string key = CookieKey(line);
  return InTransaction([&](sqlite3* db) { return DeleteRows(db, key, nullptr) && InsertRow(db, line); });
}

// Only the key fields of the line matter, so the stored value or expiry may differ. Finding no row
// is still a success.
bool RemoveCookieLine(const std::string& line) {
  const std::string key = CookieKey(line);
  return InTransaction([&](sqlite3* db) { return DeleteRows(db, key, nullptr); });
}

// InTransaction has already purged the rows of other sessions, so what remains to delete here are
// the current session's cookies without expiry.
bool RemoveSessionCookies() {
  return InTransaction([](sqlite3* db) {
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT rowid, line FROM cookies", -1, &select, nullptr) != SQLITE_OK) return false;
    std::vector<sqlite3_int64> rows;
    while (sqlite3_step(select) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(select, 1);
      if (text == nullptr) continue;
      const std::string line(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(select, 1)));
      if (IsSessionCookie(line)) rows.push_back(sqlite3_column_int64(select, 0));
    }
    sqlite3_finalize(select);
    sqlite3_stmt* remove = nullptr;
    if (sqlite3_prepare_v2(db, "DELETE FROM cookies WHERE rowid = ?", -1, &remove, nullptr) != SQLITE_OK) return false;
    bool ok = true;
    for (sqlite3_int64 row : rows) {
      sqlite3_bind_int64(remove, 1, row);
      ok = sqlite3_step(remove) == SQLITE_DONE && ok;
      sqlite3_reset(remove);
    }
    sqlite3_finalize(remove);
    return ok;
  });
}

// Writes only the difference a request made, so that changes other processes saved meanwhile
// survive. Loaded holds the lines read from the store, before and after the cookies on either side
// of the request.
bool SaveCookieChanges(const std::vector<std::string>& loaded, const std::vector<std::string>& before,
                       const std::vector<std::string>& after) {
  const std::set<std::string> rows(loaded.begin(), loaded.end());
  const std::set<std::string> seen(before.begin(), before.end());
  std::set<std::string> kept;
  for (const std::string& line : after) kept.insert(CookieKey(line));
  return InTransaction([&](sqlite3* db) {
    bool ok = true;
    for (const std::string& line : after) {
      // A line unchanged by the request is not written again; otherwise it could overwrite a newer
      // value from another process.
      if (seen.count(line) != 0) continue;
      ok = ok && DeleteRows(db, CookieKey(line), nullptr) && InsertRow(db, line);
    }
    for (const std::string& line : before) {
      // The key is still present, so the cookie was kept or replaced above and must not be
      // deleted.
      if (kept.count(CookieKey(line)) != 0) continue;
      // Only rows whose text was loaded may go. If QRN was loaded as "1" and another process has
      // since stored "2", dropping QRN here leaves the row with "2".
      ok = ok && DeleteRows(db, CookieKey(line), &rows);
    }
    return ok;
  });
}

// Returns an empty list when the store cannot be opened or read. Rows of ended sessions are
// skipped but stay in the file until the next write.
std::vector<std::string> LoadCookies() {
  std::vector<std::string> lines;
  sqlite3* db = OpenStore();
  if (db == nullptr) return lines;
  sqlite3_stmt* select = nullptr;
  const std::string& session = CurrentCookieSession();
  if (sqlite3_prepare_v2(db, "SELECT line, session FROM cookies LIMIT ?", -1, &select, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(select, 1, kCookieLimit);
    while (sqlite3_step(select) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(select, 0);
      const int length = sqlite3_column_bytes(select, 0);
      if (text == nullptr || length <= 0 || static_cast<size_t>(length) > kLineLimit) continue;
      std::string line(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
      if (IsSessionCookie(line)) {
        const unsigned char* owner = sqlite3_column_text(select, 1);
        if (owner == nullptr || session != reinterpret_cast<const char*>(owner)) continue;
      }
      lines.push_back(std::move(line));
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return lines;
}

// Replaces the whole store in one transaction, so a failure part-way brings the old rows back.
// Cookies without expiry are all assigned to the current session.
bool SaveCookies(const std::vector<std::string>& lines) {
  sqlite3* db = OpenStore();
  if (db == nullptr) return false;
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM cookies", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO cookies (line, session) VALUES (?, ?)", -1, &insert, nullptr) == SQLITE_OK;
  const std::string& session = CurrentCookieSession();
  int kept = 0;
  for (size_t i = 0; ok && i < lines.size() && kept < kCookieLimit; ++i) {
    // Skipped lines do not count towards the limit; only stored ones raise kept.
    if (lines[i].empty() || lines[i].size() > kLineLimit) continue;
    sqlite3_bind_text(insert, 1, lines[i].data(), static_cast<int>(lines[i].size()), SQLITE_TRANSIENT);
    // Resetting a statement keeps its bindings, so the session must be set to null explicitly or a
    // lasting cookie would inherit the previous line's session.
    if (IsSessionCookie(lines[i]))
      sqlite3_bind_text(insert, 2, session.data(), static_cast<int>(session.size()), SQLITE_STATIC);
    else
      sqlite3_bind_null(insert, 2);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    ++kept;
  }
  // If preparing failed, insert is still null, and finalizing null does nothing.
  sqlite3_finalize(insert);
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  sqlite3_close(db);
  return ok;
}

}  // namespace QivPlatNet

namespace QivPlatNet {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The lines' fields: domain, subdomains flag, path, secure flag, expiry, name, value.
bool SplitLine(const std::string& line, std::vector<std::string>& fields) {
  fields.clear();
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    // After six fields the rest of the line is the value, tabs included. A line with fewer than
    // six tabs is refused.
    if (fields.size() == 6) {
      fields.push_back(line.substr(start));
      return true;
    }
    if (tab == std::string::npos) return false;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

// Returns false, leaving value untouched, when the URL has no scheme or host or when no line fits.
// Ended sessions are not checked here; LoadCookies has already dropped them.
bool FindCookie(const std::vector<std::string>& lines, const std::string& url, const std::string& name, bool httpOnly,
                long long nowSeconds, std::string& value) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  const std::string scheme = Lower(url.substr(0, schemeEnd));
  const size_t hostStart = schemeEnd + 3;
  size_t hostEnd = url.find_first_of(":/?#", hostStart);
  if (hostEnd == std::string::npos) hostEnd = url.size();
  std::string host = Lower(url.substr(hostStart, hostEnd - hostStart));
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  size_t pathStart = url.find('/', hostStart);
  std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  // Query and fragment take no part in path matching: "/app/x?y" becomes "/app/x".
  path = path.substr(0, path.find_first_of("?#"));
  if (host.empty()) return false;

  std::vector<std::string> fields;
  bool found = false;
  size_t bestPath = 0;
  for (const std::string& line : lines) {
    std::string text = line;
    bool lineHttpOnly = false;
    static const std::string kHttpOnly = "#HttpOnly_";
    if (text.compare(0, kHttpOnly.size(), kHttpOnly) == 0) {
      lineHttpOnly = true;
      text = text.substr(kHttpOnly.size());
    } else if (!text.empty() && text[0] == '#') {
      // Other lines starting with "#" are comments in this cookie file format.
      continue;
    }
    // HttpOnly cookies are visible only to callers that asked for them with the flag.
    if (lineHttpOnly && !httpOnly) continue;
    if (!SplitLine(text, fields) || fields[5] != name) continue;
    std::string domain = Lower(fields[0]);
    if (!domain.empty() && domain[0] == '.') domain = domain.substr(1);
    const bool subdomains = fields[1] == "TRUE";
    // A subdomain has to end at a dot. For domain "srv.example" (11 characters), host
    // "a.srv.example" (13) has "." at index 1 and matches, while "xsrv.example" (12) has "x" at
    // index 0 and does not.
    const bool domainMatches =
        host == domain || (subdomains && host.size() > domain.size() &&
                           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                           host[host.size() - domain.size() - 1] == '.');
    if (!domainMatches) continue;
    const std::string& cookiePath = fields[2].empty() ? std::string("/") : fields[2];
    if (path.compare(0, cookiePath.size(), cookiePath) != 0) continue;
    // A prefix must end at a path boundary. Cookie path "/app" fits "/app" and "/app/x", but in
    // "/apple" the next character is "l", so it is skipped.
    if (path.size() > cookiePath.size() && cookiePath.back() != '/' && path[cookiePath.size()] != '/') continue;
    if (fields[3] == "TRUE" && scheme != "https") continue;
    char* end = nullptr;
    const long long expiry = std::strtoll(fields[4].c_str(), &end, 10);
    // The expiry must be a whole number; an empty field or trailing characters rule the line out.
    if (end == fields[4].c_str() || *end != 0) continue;
    // 0 means no expiry date; any other time that is not after now has run out.
    if (expiry != 0 && expiry <= nowSeconds) continue;
    // The most specific path wins, as a request would list it first.
    if (!found || cookiePath.size() > bestPath) {
      value = fields[6];
      // The comparison is strict, so among paths of equal length the first line stays. "/app" with
      // length 4 beats "/" with length 1 in either order.
      bestPath = cookiePath.size();
      found = true;
    }
  }
  return found;
}

}  // namespace QivPlatNet

extern "C" BOOL WINAPI InternetGetCookieExW(LPCWSTR url, LPCWSTR name, LPWSTR data, LPDWORD size, DWORD flags,
                                            void*) {
  if (url == nullptr || name == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const unsigned long long fileTime = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100-nanosecond steps since 1601; the division gives seconds and the
  // subtraction moves the origin to 1970, as the expiry fields use.
  const long long seconds = static_cast<long long>(fileTime / 10000000ull) - 11644473600ll;
  std::string value;
  if (!QivPlatNet::FindCookie(QivPlatNet::LoadCookies(), QivPlat::Utf16ToUtf8(url), QivPlat::Utf16ToUtf8(name),
                              (flags & INTERNET_COOKIE_HTTPONLY) != 0, seconds, value)) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  const std::u16string wide = QivPlat::Utf8ToUtf16(value);
  // Counted in UTF-16 units including the terminating zero: "session" needs 8.
  const DWORD needed = static_cast<DWORD>(wide.size() + 1);
  // A null buffer is a way to ask for the size; the caller gets the needed count through size
  // either way.
  if (data == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(wide.begin(), wide.end(), data);
  data[wide.size()] = 0;
  *size = needed;
  return TRUE;
}
