// The connection and its statements over SQLite.
#include "qiv/oss/sql/db/sqldb.h"

#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "plat/fileops.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivOssSQL {
namespace {

// The suite names files by Windows paths; SQLite opens host paths. The layer's run-time open maps
// the one to the other (and creates a missing file, as SQLite would), and the descriptor it gives
// names the host file.
bool HostPathOf(const AnsiStr& path, bool readOnly, std::string& host) {
  const QivGuiBase::WideStr wide(path);
  FILE* file = _wfopen(wide, readOnly ? u"rb" : u"ab");
  if (file == nullptr) return false;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(file));
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target);
  fclose(file);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
  host.assign(target, static_cast<size_t>(n));
  return true;
}

}  // namespace

// ---- SqlDB ----

void SqlDB::Fail(const char* text) { lastError_ = text != nullptr ? text : "unknown database failure"; }

bool SqlDB::Check(int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
  Fail(db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
  return false;
}

bool SqlDB::Open(const AnsiStr& path, bool readOnly) {
  Close();
  if (!path.IsValid()) {
    Fail("no database path");
    return false;
  }
  std::string host;
  if (!HostPathOf(path, readOnly, host)) {
    Fail("unable to open database file");
    return false;
  }
  // The caller serialises the use of a connection, so the library's own lock around every call
  // would only cost (it took a lock and its release for each bound value).
  const int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
                    SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(host.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Fail(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return false;
  }
  db_ = db;
  // Schema statements keep the double-quoted literals older stores' upgrades send; data statements
  // never turn an unknown double-quoted name into a text.
  if (!Check(sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr)) ||
      !Check(sqlite3_db_config(db_, SQLITE_DBCONFIG_DQS_DML, 0, nullptr))) {
    AnsiStr error = lastError_;
    Close();
    lastError_ = error;
    return false;
  }
  sqlite3_extended_result_codes(db_, 0);
  lastError_.Clear();
  return true;
}

bool SqlDB::SetBusyTimeout(unsigned milliseconds) {
  if (db_ == nullptr) {
    Fail("the database is not open");
    return false;
  }
  return Check(sqlite3_busy_timeout(db_, milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds)));
}

bool SqlDB::SetWriteAheadLog() {
  SqlStmt stmt;
  if (!Prepare(stmt, "PRAGMA journal_mode=WAL")) return false;
  bool done = false;
  if (!stmt.Step(done)) return false;
  const AnsiStr mode = done ? AnsiStr() : stmt.GetColValText(0);
  if (!mode.IsEqual("wal", true)) {
    // A database in memory or on a file system without shared memory keeps its journal.
    Fail("the journal cannot be a write-ahead log");
    return false;
  }
  // A commit goes to the log without waiting for the disk; the log reaches it at each checkpoint.
  // A crash of the program loses no commit; a crash of the machine or a power loss can take the last
  // ones back, never the file's consistency. Waiting for the disk at every commit held a writer for tens of
  // milliseconds each time the disk was busy with other writes.
  return Exec("PRAGMA synchronous=NORMAL");
}

bool SqlDB::Exec(const AnsiStr& sql) {
  if (db_ == nullptr) {
    Fail("the database is not open");
    return false;
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.GetStr(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Fail(message != nullptr ? message : sqlite3_errmsg(db_));
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool SqlDB::ExecScalar(const AnsiStr& sql, int64_t& value) {
  SqlStmt stmt;
  if (!Prepare(stmt, sql)) return false;
  bool done = false;
  if (!stmt.Step(done)) return false;
  if (done) {
    Fail("the query gave no row");
    return false;
  }
  value = stmt.GetColValInt64(0);
  return true;
}

bool SqlDB::Prepare(SqlStmt& stmt, const AnsiStr& sql) {
  stmt.Close();
  if (db_ == nullptr) {
    Fail("the database is not open");
    return false;
  }
  sqlite3_stmt* prepared = nullptr;
  const char* rest = nullptr;
  if (!Check(sqlite3_prepare_v2(db_, sql.GetStr(), -1, &prepared, &rest))) return false;
  if (prepared == nullptr) {
    Fail("the statement is empty");
    return false;
  }
  // One statement per handle: a second one would silently never run.
  while (rest != nullptr && (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n' || *rest == ';')) ++rest;
  if (rest != nullptr && *rest != 0) {
    sqlite3_finalize(prepared);
    Fail("more than one statement");
    return false;
  }
  stmt.stmt_ = prepared;
  stmt.db_ = this;
  return true;
}

int64_t SqlDB::GetRowsAffected(bool total) const {
  if (db_ == nullptr) return 0;
  return total ? sqlite3_total_changes64(db_) : sqlite3_changes64(db_);
}

bool SqlDB::BeginTx() { return Exec("BEGIN IMMEDIATE"); }
bool SqlDB::CommitTx() { return Exec("COMMIT"); }
bool SqlDB::AbortTx() { return Exec("ROLLBACK"); }

void SqlDB::Close() {
  if (db_ == nullptr) return;
  // A statement left prepared keeps the connection until it is closed itself.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

// ---- SqlStmt ----

bool SqlStmt::Check(int rc) {
  if (db_ != nullptr) return db_->Check(rc);
  return rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE;
}

bool SqlStmt::Reset() {
  if (stmt_ == nullptr) return false;
  // The result of the last step was already reported by Step.
  sqlite3_reset(stmt_);
  return Check(sqlite3_clear_bindings(stmt_));
}

bool SqlStmt::SetArgValInt32(unsigned index, int32_t value) {
  if (stmt_ == nullptr) return false;
  return Check(sqlite3_bind_int(stmt_, static_cast<int>(index), value));
}

bool SqlStmt::SetArgValInt64(unsigned index, int64_t value) {
  if (stmt_ == nullptr) return false;
  return Check(sqlite3_bind_int64(stmt_, static_cast<int>(index), value));
}

bool SqlStmt::SetArgValText(unsigned index, const AnsiStr& text, bool copy) {
  if (stmt_ == nullptr) return false;
  if (!text.IsValid()) return Check(sqlite3_bind_null(stmt_, static_cast<int>(index)));
  return Check(sqlite3_bind_text(stmt_, static_cast<int>(index), text.GetStr(), static_cast<int>(text.GetLen()),
                                 copy ? SQLITE_TRANSIENT : SQLITE_STATIC));
}

bool SqlStmt::SetArgValBlob(unsigned index, const Blob& blob, bool copy) {
  if (stmt_ == nullptr) return false;
  if (!blob.IsValid()) return Check(sqlite3_bind_null(stmt_, static_cast<int>(index)));
  return Check(sqlite3_bind_blob(stmt_, static_cast<int>(index), blob.GetData(), static_cast<int>(blob.GetLen()),
                                 copy ? SQLITE_TRANSIENT : SQLITE_STATIC));
}

bool SqlStmt::Step(bool& done) {
  done = true;
  if (stmt_ == nullptr) return false;
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    done = false;
    return true;
  }
  if (rc == SQLITE_DONE) return true;
  // The step's own code says little; the connection's message names the failure.
  return Check(rc == SQLITE_OK ? SQLITE_ERROR : rc);
}

int32_t SqlStmt::GetColValInt32(unsigned col) const {
  if (stmt_ == nullptr) return 0;
  return sqlite3_column_int(stmt_, static_cast<int>(col));
}

int64_t SqlStmt::GetColValInt64(unsigned col) const {
  if (stmt_ == nullptr) return 0;
  return sqlite3_column_int64(stmt_, static_cast<int>(col));
}

AnsiStr SqlStmt::GetColValText(unsigned col) const {
  if (stmt_ == nullptr) return AnsiStr();
  const unsigned char* text = sqlite3_column_text(stmt_, static_cast<int>(col));
  if (text == nullptr) return AnsiStr();
  const int length = sqlite3_column_bytes(stmt_, static_cast<int>(col));
  return AnsiStr(reinterpret_cast<const char*>(text), static_cast<unsigned>(length));
}

Blob SqlStmt::GetColValBlob(unsigned col) const {
  Blob blob;
  if (stmt_ == nullptr) return blob;
  const void* data = sqlite3_column_blob(stmt_, static_cast<int>(col));
  const int length = sqlite3_column_bytes(stmt_, static_cast<int>(col));
  if (data != nullptr && length > 0) blob.Create(data, static_cast<unsigned>(length));
  return blob;
}

void SqlStmt::Close() {
  if (stmt_ == nullptr) return;
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  db_ = nullptr;
}

}  // namespace QivOssSQL
