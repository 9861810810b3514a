// The connection and its statements against real database files, read back with the sqlite3 program.
#include "qiv/oss/sql/db/sqldb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::Blob;
using QivOssSQL::SqlDB;
using QivOssSQL::SqlStmt;

// Each test gets its own writable connection to data.db. Cli reads the same file from a second
// process, so it sees what has been committed and nothing a connection still holds in an open
// transaction.
class SqlDbTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    file_ = Path("data.db");
    ASSERT_TRUE(db_.Open(file_.c_str(), false)) << db_.GetLastErrorMessage().GetStr();
    ASSERT_TRUE(db_.SetBusyTimeout(10000));
  }
  void TearDown() override {
    db_.Close();
    QivTest::TempFiles::TearDown();
  }
  // What the sqlite3 program prints for the statement on the file.
  std::string Cli(const std::string& sql) { return Shell("sqlite3 '" + file_ + "' \"" + sql + "\""); }

  std::string file_;
  SqlDB db_;
};

// Every form of statement the entry store sends.
struct Dialect {
  const char* name;
  const char* sql;
};

class SqlDialect : public SqlDbTest, public ::testing::WithParamInterface<Dialect> {};

// Only the success of Prepare and of the first Step is checked, not the effect. With the bound 1
// and 2, Delete removes the seeded row, InList finds it, and UpdateOrMove looks for fsid 2 and
// changes nothing, yet each step succeeds.
TEST_P(SqlDialect, TheStatementRuns) {
  // The columns lansecret and redseenat must stay out of this table: the two ALTER statements add
  // them, and SQLite refuses a column name that already exists.
  ASSERT_TRUE(db_.Exec("CREATE TABLE QRNEntry (fsid INTEGER, fsname VARCHAR(260), wsid VARCHAR(100), "
                       "note TEXT, fsmeta1 BLOB, move INTEGER)"));
  ASSERT_TRUE(db_.Exec("INSERT INTO QRNEntry (fsid, fsname, wsid, move) VALUES (1, 'a', 'W1', 2)"));
  SqlStmt stmt;
  ASSERT_TRUE(db_.Prepare(stmt, GetParam().sql)) << db_.GetLastErrorMessage().GetStr();
  // Parameters the statement does not have fail to bind; those it has take these values.
  for (unsigned i = 1; i <= 2; ++i) stmt.SetArgValInt64(i, static_cast<int64_t>(i));
  bool done = false;
  EXPECT_TRUE(stmt.Step(done)) << db_.GetLastErrorMessage().GetStr();
}

INSTANTIATE_TEST_SUITE_P(
    Store, SqlDialect,
    ::testing::Values(
        Dialect{"CreateIndex", "CREATE INDEX IF NOT EXISTS QRNEntryWsid ON QRNEntry (wsid)"},
        Dialect{"AlterAddDefaultQuoted", "ALTER TABLE QRNEntry ADD lansecret VARCHAR(100) DEFAULT \"\""},
        Dialect{"AlterAddDefaultNumber", "ALTER TABLE QRNEntry ADD redseenat INTEGER DEFAULT 0"},
        Dialect{"Insert", "INSERT INTO QRNEntry (fsid, fsname) VALUES (?, ?)"},
        Dialect{"UpdateOrMove", "UPDATE QRNEntry SET move = move | ? WHERE fsid=?"},
        Dialect{"Delete", "DELETE FROM QRNEntry WHERE fsid=?"},
        Dialect{"Count", "SELECT COUNT(*) FROM QRNEntry"},
        Dialect{"InList", "SELECT * FROM QRNEntry WHERE fsid IN (?, ?)"},
        Dialect{"IsNotNull", "SELECT * FROM QRNEntry WHERE wsid IS NOT NULL"},
        Dialect{"Limit", "SELECT * FROM QRNEntry LIMIT ?"}),
    [](const ::testing::TestParamInfo<Dialect>& info) { return std::string(info.param.name); });

// With double-quoted literals allowed in data statements, SQLite would store the word nosuchcolumn
// as a text and the insert would succeed. Open turns that off, so the name is looked up as a
// column and the error carries it.
TEST_F(SqlDbTest, AQuotedNameInADataStatementIsNoText) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (a INTEGER)"));
  EXPECT_FALSE(db_.Exec("INSERT INTO t (a) VALUES (\"nosuchcolumn\")"));
  EXPECT_NE(std::string(db_.GetLastErrorMessage().GetStr()).find("nosuchcolumn"), std::string::npos);
}

TEST_F(SqlDbTest, EmptyTextAndBlobAreStoredAsNullAndNullReadsAsEmpty) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (id INTEGER, name TEXT, meta BLOB, n INTEGER)"));
  SqlStmt insert;
  ASSERT_TRUE(db_.Prepare(insert, "INSERT INTO t (id, name, meta, n) VALUES (?, ?, ?, ?)"));
  Blob bytes;
  // The zero in the middle shows that the length travels with the bytes: handling them as a C
  // string would keep only the first of the three.
  ASSERT_TRUE(bytes.Create("\x01\x00\x02", 3));
  const struct {
    int64_t id;
    const char* name;
    bool withBlob;
  } rows[] = {{1, "", false}, {2, "x", true}};
  for (const auto& row : rows) {
    // Needless in the first round but required in the second: SQLite refuses to bind to a
    // statement that was stepped and not reset.
    ASSERT_TRUE(insert.Reset());
    ASSERT_TRUE(insert.SetArgValInt64(1, row.id));
    // The text argument is a temporary AnsiStr that dies at the end of this line, so copy must be
    // true; otherwise Step would use a pointer into a destroyed object. The blob below is passed
    // the same way.
    ASSERT_TRUE(insert.SetArgValText(2, row.name, true));
    ASSERT_TRUE(insert.SetArgValBlob(3, row.withBlob ? bytes : Blob(), true));
    // Parameter 4 stays unbound: NULL.
    bool done = false;
    ASSERT_TRUE(insert.Step(done));
    EXPECT_TRUE(done);
  }
  insert.Close();
  // Row 1 shows nothing after the last bar, as hex of NULL is an empty text; row 2 shows the three
  // bytes as 010002. Each insert ran outside a transaction and was committed when its step ended,
  // so the second process sees both.
  EXPECT_EQ(Cli("SELECT id, typeof(name), typeof(meta), hex(meta) FROM t ORDER BY id"),
            "1|null|null|\n2|text|blob|010002\n");
  EXPECT_EQ(Cli("SELECT id FROM t WHERE name IS NOT NULL"), "2\n");

  SqlStmt select;
  ASSERT_TRUE(db_.Prepare(select, "SELECT name, meta, n FROM t WHERE id=?"));
  ASSERT_TRUE(select.SetArgValInt64(1, 1));
  bool done = true;
  ASSERT_TRUE(select.Step(done));
  ASSERT_FALSE(done);
  EXPECT_FALSE(select.GetColValText(0).IsValid());
  EXPECT_EQ(select.GetColValBlob(1).GetLen(), 0u);
  EXPECT_EQ(select.GetColValInt64(2), 0);
  EXPECT_EQ(select.GetColValInt32(2), 0);
  ASSERT_TRUE(select.Step(done));
  EXPECT_TRUE(done);

  ASSERT_TRUE(select.Reset());
  ASSERT_TRUE(select.SetArgValInt64(1, 2));
  ASSERT_TRUE(select.Step(done));
  ASSERT_FALSE(done);
  EXPECT_STREQ(select.GetColValText(0).GetStr(), "x");
  const Blob read = select.GetColValBlob(1);
  ASSERT_EQ(read.GetLen(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.GetData()), 3), std::string("\x01\x00\x02", 3));
}

TEST_F(SqlDbTest, IntegersKeepTheirSixtyFourBitsAndThirtyTwoBitValuesTheirSign) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (big INTEGER, small INTEGER)"));
  SqlStmt insert;
  ASSERT_TRUE(db_.Prepare(insert, "INSERT INTO t (big, small) VALUES (?, ?)"));
  // Both values have their top bit set, so they are negative as signed numbers: 0xFEDCBA9876543210
  // is -81985529216486896 and 0x80000001 is -2147483647. A value cut to 32 bits or widened without
  // its sign would print differently.
  ASSERT_TRUE(insert.SetArgValInt64(1, static_cast<int64_t>(0xFEDCBA9876543210ull)));
  ASSERT_TRUE(insert.SetArgValInt32(2, static_cast<int32_t>(0x80000001u)));
  bool done = false;
  ASSERT_TRUE(insert.Step(done));
  EXPECT_EQ(Cli("SELECT big, small FROM t"), "-81985529216486896|-2147483647\n");
  int64_t value = 0;
  ASSERT_TRUE(db_.ExecScalar("SELECT big FROM t", value));
  EXPECT_EQ(static_cast<uint64_t>(value), 0xFEDCBA9876543210ull);
  // The SELECT just run leaves the count alone: SQLite counts only inserts, updates and deletes,
  // so this is still the one inserted row.
  EXPECT_EQ(db_.GetRowsAffected(false), 1);
}

TEST_F(SqlDbTest, StepWithoutRowsIsDoneAndAFailedStepNamesTheFailure) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (a INTEGER UNIQUE)"));
  SqlStmt insert;
  ASSERT_TRUE(db_.Prepare(insert, "INSERT INTO t (a) VALUES (?)"));
  ASSERT_TRUE(insert.SetArgValInt32(1, 7));
  bool done = false;
  ASSERT_TRUE(insert.Step(done));
  EXPECT_TRUE(done);
  ASSERT_TRUE(insert.Reset());
  ASSERT_TRUE(insert.SetArgValInt32(1, 7));
  EXPECT_FALSE(insert.Step(done));
  EXPECT_NE(std::string(db_.GetLastErrorMessage().GetStr()).find("UNIQUE"), std::string::npos)
      << db_.GetLastErrorMessage().GetStr();
}

TEST_F(SqlDbTest, FailuresLeaveTheirText) {
  SqlStmt stmt;
  // The first text comes from SQLite, the other two from Prepare itself. For the second case
  // Prepare compiles SELECT 1, skips the blank after the semicolon and stops at the S of the next
  // SELECT.
  const struct {
    const char* sql;
    const char* text;
  } cases[] = {{"SELECT * FROM missing", "no such table: missing"},
               {"SELECT 1; SELECT 2", "more than one statement"},
               {"", "the statement is empty"}};
  for (const auto& c : cases) {
    EXPECT_FALSE(db_.Prepare(stmt, c.sql)) << c.sql;
    EXPECT_STREQ(db_.GetLastErrorMessage().GetStr(), c.text);
    EXPECT_FALSE(stmt.IsPrepared());
  }
  int64_t value = 0;
  EXPECT_FALSE(db_.ExecScalar("SELECT 1 WHERE 0", value));
  EXPECT_FALSE(db_.Exec("DROP TABLE missing"));
  EXPECT_STREQ(db_.GetLastErrorMessage().GetStr(), "no such table: missing");
}

TEST_F(SqlDbTest, AClosedHandleRefusesEverything) {
  SqlDB closed;
  SqlStmt stmt;
  bool done = false;
  int64_t value = 0;
  EXPECT_FALSE(closed.Exec("SELECT 1"));
  EXPECT_FALSE(closed.ExecScalar("SELECT 1", value));
  EXPECT_FALSE(closed.Prepare(stmt, "SELECT 1"));
  EXPECT_FALSE(closed.BeginTx());
  EXPECT_FALSE(stmt.Step(done));
  EXPECT_FALSE(stmt.Reset());
  EXPECT_FALSE(stmt.SetArgValInt32(1, 1));
  EXPECT_EQ(stmt.GetColValInt64(0), 0);
  // The text comes from BeginTx, the last call made on the connection. The calls on stmt left
  // none: it was never prepared, so it has no connection to report to and returns false or 0
  // before calling SQLite.
  EXPECT_STREQ(closed.GetLastErrorMessage().GetStr(), "the database is not open");
}

TEST_F(SqlDbTest, AbortUndoesEveryStatementOfTheTransactionAndCommitKeepsThem) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (a INTEGER)"));
  ASSERT_TRUE(db_.BeginTx());
  ASSERT_TRUE(db_.Exec("INSERT INTO t (a) VALUES (1)"));
  ASSERT_TRUE(db_.Exec("INSERT INTO t (a) VALUES (2)"));
  ASSERT_TRUE(db_.AbortTx());
  EXPECT_EQ(Cli("SELECT COUNT(*) FROM t"), "0\n");
  ASSERT_TRUE(db_.BeginTx());
  ASSERT_TRUE(db_.Exec("INSERT INTO t (a) VALUES (3)"));
  // The refused begin leaves the running transaction as it was, so row 3 is still committed below.
  EXPECT_FALSE(db_.BeginTx());  // no transaction inside a transaction
  ASSERT_TRUE(db_.CommitTx());
  EXPECT_EQ(Cli("SELECT a FROM t"), "3\n");
}

TEST_F(SqlDbTest, ALockedDatabaseFailsAtOnceWithoutTimeoutAndIsWaitedForWithOne) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (a INTEGER)"));
  SqlDB other;
  ASSERT_TRUE(other.Open(file_.c_str(), false));
  ASSERT_TRUE(other.SetBusyTimeout(0));
  ASSERT_TRUE(db_.BeginTx());
  EXPECT_FALSE(other.BeginTx());
  EXPECT_STREQ(other.GetLastErrorMessage().GetStr(), "database is locked");

  ASSERT_TRUE(other.SetBusyTimeout(10000));
  std::atomic<bool> began{false};
  // The waiter thread alone uses other until the join, and this thread alone uses db_, which keeps
  // to one thread per connection. other can begin only after the commit below, whether the thread
  // starts early or late.
  std::thread waiter([&] { began = other.BeginTx() && other.Exec("INSERT INTO t (a) VALUES (2)") && other.CommitTx(); });
  ASSERT_TRUE(db_.Exec("INSERT INTO t (a) VALUES (1)"));
  ASSERT_TRUE(db_.CommitTx());
  waiter.join();
  EXPECT_TRUE(began) << other.GetLastErrorMessage().GetStr();
  EXPECT_EQ(Cli("SELECT a FROM t ORDER BY a"), "1\n2\n");
}

TEST_F(SqlDbTest, TheJournalBecomesAWriteAheadLogOnlyWhenAsked) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (a INTEGER)"));
  EXPECT_EQ(Cli("PRAGMA journal_mode"), "delete\n");
  db_.Close();
  ASSERT_TRUE(db_.Open(file_.c_str(), false));
  EXPECT_EQ(Cli("PRAGMA journal_mode"), "delete\n");
  // Opening the file again did not switch the journal. From here on the mode is recorded in the
  // file, so the separate sqlite3 process reports it too.
  ASSERT_TRUE(db_.SetWriteAheadLog());
  EXPECT_EQ(Cli("PRAGMA journal_mode"), "wal\n");
}

// A commit into the write-ahead log does not wait for the disk (synchronous 1, NORMAL); a journal
// that is no log keeps the full wait (2), since it could otherwise lose the file's consistency.
TEST_F(SqlDbTest, CommitsIntoTheWriteAheadLogDoNotWaitForTheDisk) {
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (a INTEGER)"));
  int64_t mode = -1;
  ASSERT_TRUE(db_.ExecScalar("PRAGMA synchronous", mode));
  EXPECT_EQ(mode, 2);
  ASSERT_TRUE(db_.SetWriteAheadLog());
  ASSERT_TRUE(db_.ExecScalar("PRAGMA synchronous", mode));
  EXPECT_EQ(mode, 1);
  ASSERT_TRUE(db_.BeginTx());
  ASSERT_TRUE(db_.Exec("INSERT INTO t (a) VALUES (3)"));
  ASSERT_TRUE(db_.CommitTx());
  EXPECT_EQ(Cli("SELECT a FROM t"), "3\n");
}

TEST_F(SqlDbTest, WindowsPathsNameTheHostFile) {
  db_.Close();
  // A path /tmp/win.db would become C:\tmp\win.db. Open must map it back to the host file, which
  // the sqlite3 program then finds under its plain path.
  std::string windows = "C:" + Path("win.db");
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  ASSERT_TRUE(db_.Open(windows.c_str(), false)) << db_.GetLastErrorMessage().GetStr();
  ASSERT_TRUE(db_.Exec("CREATE TABLE t (a INTEGER)"));
  ASSERT_TRUE(db_.Exec("INSERT INTO t (a) VALUES (5)"));
  EXPECT_EQ(Shell("sqlite3 '" + Path("win.db") + "' 'SELECT a FROM t'"), "5\n");
}

TEST_F(SqlDbTest, AReadOnlyOpenNeitherCreatesNorWrites) {
  db_.Close();
  // For a read-only open the file is first opened with mode rb, before SQLite is called, so a
  // missing one fails there and nothing creates it. file_ below exists because SetUp created it.
  EXPECT_FALSE(db_.Open(Path("absent.db").c_str(), true));
  EXPECT_EQ(SizeOf(Path("absent.db")), -1);
  ASSERT_TRUE(db_.Open(file_.c_str(), true));
  EXPECT_FALSE(db_.Exec("CREATE TABLE t (a INTEGER)"));
}

}  // namespace
