// A connection to an embedded SQL database file and the statements prepared on it.
//
// Both are plain handles: a zero handle is closed (SqlDB) or unprepared (SqlStmt), and every
// operation on one fails. Every operation answers true on success; the connection keeps the text of
// its last failure, also of the failures of its statements.
//
// Values: INTEGER columns hold signed 64-bit values. An empty text or blob is bound as NULL, so that
// "column IS NOT NULL" tells a value from the absence of one; a NULL column reads as 0, an empty text
// or an empty blob. Parameters are numbered from 1 in the order of their question marks, result
// columns from 0 in the order of the select list.
//
// Double-quoted texts in schema statements are literals (the older stores' upgrades send
// DEFAULT ""); in every other statement they name columns only, so a misspelt name fails instead of
// becoming a text.
//
// One thread uses a connection and its statements at a time; the caller serialises.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/sql/export.h"

struct sqlite3;
struct sqlite3_stmt;

namespace QivOssSQL {

using QivGuiBase::AnsiStr;
using QivGuiBase::Blob;

class SqlDB;

class QIVSQL_API SqlStmt {
 public:
  SqlStmt() = default;
  ~SqlStmt() { Close(); }
  SqlStmt(const SqlStmt&) = delete;
  SqlStmt& operator=(const SqlStmt&) = delete;

  bool IsPrepared() const { return stmt_ != nullptr; }

  // Before each reuse; the bound parameters are cleared and must be bound again.
  bool Reset();

  // copy: the library keeps its own copy of the text or bytes (otherwise they must stay unchanged
  // until the statement is reset or closed).
  bool SetArgValInt32(unsigned index, int32_t value);
  bool SetArgValInt64(unsigned index, int64_t value);
  bool SetArgValText(unsigned index, const AnsiStr& text, bool copy);
  bool SetArgValBlob(unsigned index, const Blob& blob, bool copy);

  // False on error; true with done false when a row is ready, true with done true when no row is
  // left (also after a statement without rows).
  bool Step(bool& done);

  // Columns of the current row.
  int32_t GetColValInt32(unsigned col) const;
  int64_t GetColValInt64(unsigned col) const;
  AnsiStr GetColValText(unsigned col) const;
  Blob GetColValBlob(unsigned col) const;

  void Close();

 private:
  friend class SqlDB;
  bool Check(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  SqlDB* db_ = nullptr;
};

class QIVSQL_API SqlDB {
 public:
  SqlDB() = default;
  ~SqlDB() { Close(); }
  SqlDB(const SqlDB&) = delete;
  SqlDB& operator=(const SqlDB&) = delete;

  bool IsOpen() const { return db_ != nullptr; }

  // Opens the database file, creating it unless readOnly is set. A connection already open is
  // closed first. The journal stays as the file has it: the owner turns on write-ahead logging
  // (SetWriteAheadLog) once it has checked what the file holds.
  bool Open(const AnsiStr& path, bool readOnly);
  // A locked database is waited for up to this long before a statement fails.
  bool SetBusyTimeout(unsigned milliseconds);
  // The file's journal becomes a write-ahead log (kept by the file from then on), whose commits this
  // connection leaves to the checkpoints to bring to the disk.
  bool SetWriteAheadLog();

  // One statement without result rows.
  bool Exec(const AnsiStr& sql);
  // The first column of the first row of a query; false when it gives no row.
  bool ExecScalar(const AnsiStr& sql, int64_t& value);
  // Compiles one statement with question-mark parameters into stmt (closing what stmt held).
  bool Prepare(SqlStmt& stmt, const AnsiStr& sql);
  // Rows changed by the last statement, or by every statement of the connection when total is set.
  int64_t GetRowsAffected(bool total) const;

  // One transaction over every statement until CommitTx or AbortTx; AbortTx undoes them all. The
  // transaction takes the write lock at once, so two connections never deadlock on an upgrade.
  bool BeginTx();
  bool CommitTx();
  bool AbortTx();

  AnsiStr GetLastErrorMessage() const { return lastError_; }

  // Statements prepared on the connection are to be closed before.
  void Close();

 private:
  friend class SqlStmt;
  bool Check(int rc);
  void Fail(const char* text);

  sqlite3* db_ = nullptr;
  AnsiStr lastError_;
};

}  // namespace QivOssSQL
