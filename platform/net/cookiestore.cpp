#include "net/cookiestore.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include "kernel/location.h"

namespace QivPlatNet {

namespace {

// A line longer than this is no cookie a server may set (browsers keep 4 KiB).
constexpr size_t kLineLimit = 16384;
// And a store is refused beyond this many.
constexpr int kCookieLimit = 10000;

sqlite3* OpenStore() {
  const std::string& home = QivPlat::HomeDirectory();
  if (home.empty()) return nullptr;
  mkdir(home.c_str(), 0700);
  const std::string path = home + "/cookies.sqlite";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  chmod(path.c_str(), 0600);
  sqlite3_busy_timeout(db, 5000);
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS cookies (line TEXT NOT NULL)", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

}  // namespace

std::vector<std::string> LoadCookies() {
  std::vector<std::string> lines;
  sqlite3* db = OpenStore();
  if (db == nullptr) return lines;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT line FROM cookies LIMIT ?", -1, &select, nullptr) == SQLITE_OK) {
    sqlite3_bind_int(select, 1, kCookieLimit);
    while (sqlite3_step(select) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(select, 0);
      const int length = sqlite3_column_bytes(select, 0);
      if (text != nullptr && length > 0 && static_cast<size_t>(length) <= kLineLimit)
        lines.emplace_back(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
    }
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return lines;
}

bool SaveCookies(const std::vector<std::string>& lines) {
  sqlite3* db = OpenStore();
  if (db == nullptr) return false;
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM cookies", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_stmt* insert = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "INSERT INTO cookies (line) VALUES (?)", -1, &insert, nullptr) == SQLITE_OK;
  int kept = 0;
  for (size_t i = 0; ok && i < lines.size() && kept < kCookieLimit; ++i) {
    if (lines[i].empty() || lines[i].size() > kLineLimit) continue;
    sqlite3_bind_text(insert, 1, lines[i].data(), static_cast<int>(lines[i].size()), SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    ++kept;
  }
  sqlite3_finalize(insert);
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  sqlite3_close(db);
  return ok;
}

}  // namespace QivPlatNet
