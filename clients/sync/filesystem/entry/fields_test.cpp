// The column catalogue and the row mapping, on real prepared statements and a table the sqlite3
// program reads and writes.
#include <gtest/gtest.h>

#include <string>

#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/oss/sql/db/sqldb.h"

namespace {

using QivGuiBase::AnsiStr;
using QivOssSQL::SqlDB;
using QivOssSQL::SqlStmt;
using Tyvo::SEntry;

// The table as the store creates it: the catalogue's columns in its order.
constexpr const char* kSchema =
    "CREATE TABLE QRNEntry (fsid INTEGER, fscreatedat INTEGER, fschangedat INTEGER, fsname VARCHAR(260), "
    "fstype INTEGER, fsflags INTEGER, fsblobsize INTEGER, fsblobhash VARCHAR(100), fsidtarget INTEGER, "
    "fsidparent INTEGER, wsid VARCHAR(100), wschangedat INTEGER, wsname VARCHAR(260), wstype INTEGER, "
    "wsflags INTEGER, wsblobsize INTEGER, wsblobchangedat INTEGER, wscleanpoint INTEGER, red INTEGER, "
    "todo INTEGER, load INTEGER, move INTEGER, note TEXT, fsixtarget INTEGER, fsixparent INTEGER, "
    "fsidwsheir INTEGER, fsixwsheir INTEGER, lansecret VARCHAR(100), redseenat INTEGER, todoseenat INTEGER, "
    "moveseenat INTEGER, wsblobhash VARCHAR(100), fsmeta1 BLOB, wsmeta1 TEXT)";

TEST(FieldCatalogue, FieldSetsNameTheBitsEightToFortyOne) {
  EXPECT_EQ(SEntry::FLDNUM2SET(1), 0x100ull);
  EXPECT_EQ(SEntry::FLDNUM2SET(19), 0x4000000ull);
  EXPECT_EQ(SEntry::FLDNUM2SET(34), 0x20000000000ull);
  uint64_t all = 0;
  for (unsigned n = 1; n <= 34; ++n) all |= SEntry::FLDNUM2SET(n);
  EXPECT_EQ(all, 0x3FFFFFFFF00ull);
}

TEST(FieldCatalogue, NamesAreViewsOfTheColumnList) {
  struct Case {
    unsigned n;
    const char* name;
  } cases[] = {{0, ""}, {1, "fsid"}, {11, "wsid"}, {19, "red"}, {33, "fsmeta1"}, {34, "wsmeta1"}, {35, ""}, {64, ""}};
  for (const Case& c : cases) {
    const QivGuiBase::AnsiSubStr name = SEntry::GetFieldName(c.n);
    EXPECT_EQ(std::string(static_cast<const char*>(name) ? static_cast<const char*>(name) : "", name.GetLen()),
              c.name)
        << c.n;
  }
  // The list names the columns in their order, so that a view of each lies inside it.
  std::string rebuilt = "(";
  for (unsigned n = 1; n <= 34; ++n) {
    const QivGuiBase::AnsiSubStr name = SEntry::GetFieldName(n);
    rebuilt += (n > 1 ? ", " : "") + std::string(name, name.GetLen());
  }
  EXPECT_EQ(rebuilt + ")", SEntry::GetFieldNameList().GetStr());
}

TEST(FieldCatalogue, PlaceholdersAndFieldSetTexts) {
  EXPECT_STREQ(SEntry::GetFieldNamePlaceholders(0), "()");
  EXPECT_STREQ(SEntry::GetFieldNamePlaceholders(1), "(?)");
  EXPECT_STREQ(SEntry::GetFieldNamePlaceholders(3), "(?,?,?)");
  struct Case {
    uint64_t set;
    const char* suffix;
    const char* separator;
    const char* text;
  } cases[] = {
      {0x300, "=?", " AND ", "fsid=? AND fscreatedat=?"},
      {0, "=?", " AND ", ""},
      {0xFFull | 0x100ull | (1ull << 42) | (1ull << 63), "=?", ", ", "fsid=?"},
      {0x1000000EC00ull, "=?", ", ", "fschangedat=?, fsname=?, fsflags=?, fsblobsize=?, fsblobhash=?, fsmeta1=?"},
      {0x60000, "", "|", "fsidparent|wsid"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(SEntry::FmtFieldSet(c.set, c.suffix, c.separator), c.text) << std::hex << c.set;
  }
}

class FieldRows : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    file_ = Path("data.db");
    ASSERT_TRUE(db_.Open(file_.c_str(), false));
  }
  void TearDown() override {
    db_.Close();
    QivTest::TempFiles::TearDown();
  }
  std::string Cli(const std::string& sql) { return Shell("sqlite3 '" + file_ + "' \"" + sql + "\""); }

  std::string file_;
  SqlDB db_;
};

SEntry Sample() {
  SEntry e;
  e.fsid = 0xFEDCBA9876543210ull;
  e.fscreatedat = 2;
  e.fschangedat = -3;
  e.fsname = "Doc.txt";
  e.fstype = 100;
  e.fsflags = 0x80000001u;
  e.fsmeta1.Create("\x01\x02", 2);
  e.fsblobsize = 4;
  e.fsblobhash = "fh";
  e.fsidtarget = 9;
  e.fsidparent = 10;
  e.wsid = "W11";
  e.wschangedat = 12;
  e.wsname = "Doc";
  e.wstype = 100;
  e.wsflags = 15;
  e.wsblobsize = 16;
  e.wsblobchangedat = 17;
  e.wscleanpoint = 18;
  e.red = 0x10000;
  e.todo = 0x80000020u;
  e.load = 21;
  e.move = 22;
  e.note = "note";
  e.fsixtarget = 24;
  e.fsixparent = 25;
  e.fsidwsheir = 26;
  e.fsixwsheir = 27;
  e.lansecret = "lan";
  e.redseenat = 29;
  e.todoseenat = 30;
  e.moveseenat = 31;
  e.wsblobhash = "wh";
  e.wsmeta1 = "wm";
  e.wsdispat = 99;  // no column
  return e;
}

TEST_F(FieldRows, AFullRowGoesInByTheCatalogueAndComesBackWhole) {
  ASSERT_TRUE(db_.Exec(kSchema));
  SqlStmt insert;
  const AnsiStr sql = AnsiStr("INSERT INTO QRNEntry ") + SEntry::GetFieldNameList() + " VALUES " +
                      SEntry::GetFieldNamePlaceholders(34);
  ASSERT_TRUE(db_.Prepare(insert, sql)) << db_.GetLastErrorMessage().GetStr();
  const SEntry sample = Sample();
  ASSERT_TRUE(SEntry::PutInto(sample, insert));
  bool done = false;
  ASSERT_TRUE(insert.Step(done));
  EXPECT_EQ(Cli("SELECT fsid, fsname, fsflags, hex(fsmeta1), red, todo, wsmeta1, lansecret FROM QRNEntry"),
            "-81985529216486896|Doc.txt|-2147483647|0102|65536|-2147483616|wm|lan\n");

  SqlStmt select;
  ASSERT_TRUE(db_.Prepare(select, "SELECT * FROM QRNEntry"));
  ASSERT_TRUE(select.Step(done));
  ASSERT_FALSE(done);
  SEntry back;
  back.wsdispat = 5;
  back.changeset = 6;
  ASSERT_TRUE(SEntry::GetFrom(back, select));
  EXPECT_EQ(back.fsid, sample.fsid);
  EXPECT_EQ(back.fschangedat, -3);
  EXPECT_EQ(back.fsflags, 0x80000001u);
  EXPECT_EQ(back.todo, 0x80000020u);
  EXPECT_EQ(back.red, 0x10000);
  EXPECT_STREQ(back.fsname, "Doc.txt");
  EXPECT_STREQ(back.wsid, "W11");
  EXPECT_STREQ(back.note, "note");
  EXPECT_STREQ(back.lansecret, "lan");
  EXPECT_STREQ(back.wsblobhash, "wh");
  EXPECT_STREQ(back.wsmeta1, "wm");
  ASSERT_EQ(back.fsmeta1.GetLen(), 2u);
  EXPECT_EQ(back.fsmeta1.GetData()[1], 2);
  const uint64_t numbers[] = {back.fscreatedat, back.fsidtarget, back.fsidparent, back.fsixtarget, back.fsixparent,
                              back.fsidwsheir, back.fsixwsheir};
  const uint64_t expected[] = {2, 9, 10, 24, 25, 26, 27};
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(numbers[i], expected[i]) << i;
  EXPECT_EQ(back.wschangedat + back.wsblobsize + back.wsblobchangedat + back.wscleanpoint, 12 + 16 + 17 + 18);
  EXPECT_EQ(back.redseenat + back.todoseenat + back.moveseenat, 29 + 30 + 31);
  EXPECT_EQ(back.wstype + back.wsflags + back.load + back.move + back.fstype, 100u + 15u + 21u + 22u + 100u);
  // Fields without a column stay as they were.
  EXPECT_EQ(back.wsdispat, 5);
  EXPECT_EQ(back.changeset, 6u);
}

TEST_F(FieldRows, APartialBindStartsAtTheGivenIndexAndEndsPastTheLastField) {
  SqlStmt stmt;
  ASSERT_TRUE(db_.Prepare(stmt, "SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?"));
  const SEntry sample = Sample();
  unsigned index = 5;
  ASSERT_TRUE(SEntry::PutInto(sample, stmt, index, 0x1000000EC00ull));
  EXPECT_EQ(index, 11u);
  bool done = true;
  ASSERT_TRUE(stmt.Step(done));
  ASSERT_FALSE(done);
  EXPECT_EQ(stmt.GetColValInt64(3), 0);  // parameter 4 is not bound
  EXPECT_EQ(stmt.GetColValInt64(4), -3);
  EXPECT_STREQ(stmt.GetColValText(5), "Doc.txt");
  EXPECT_EQ(static_cast<uint32_t>(stmt.GetColValInt32(6)), 0x80000001u);
  EXPECT_EQ(stmt.GetColValInt64(7), 4);
  EXPECT_STREQ(stmt.GetColValText(8), "fh");
  EXPECT_EQ(stmt.GetColValBlob(9).GetLen(), 2u);
  EXPECT_EQ(stmt.GetColValInt64(10), 0);
}

TEST_F(FieldRows, APartialBindStopsAtTheFirstFailureWithTheIndexPastIt) {
  SqlStmt stmt;
  ASSERT_TRUE(db_.Prepare(stmt, "SELECT ?, ?, ?"));
  unsigned index = 2;
  EXPECT_FALSE(SEntry::PutInto(Sample(), stmt, index, 0x1000000EC00ull));
  EXPECT_EQ(index, 5u);  // parameters 2 and 3 bound; 4 does not exist, and the index went past it
  SqlStmt small;
  ASSERT_TRUE(db_.Prepare(small, "SELECT ?, ?"));
  EXPECT_FALSE(SEntry::PutInto(Sample(), small));
}

TEST_F(FieldRows, TheStoresUpdateAndDeleteStatementsBindChangesThenKeys) {
  ASSERT_TRUE(db_.Exec(kSchema));
  ASSERT_EQ(Cli("INSERT INTO QRNEntry (fsid, fscreatedat, fsname) VALUES (7, 8, 'old'); "
                "INSERT INTO QRNEntry (fsid, fscreatedat, fsname) VALUES (7, 9, 'other')"),
            "");
  SEntry e;
  e.fsid = 7;
  e.fscreatedat = 8;
  e.fsname = "new";
  e.fsblobsize = 42;
  const uint64_t changes = SEntry::FLDNUM2SET(4) | SEntry::FLDNUM2SET(7);
  const AnsiStr sql = AnsiStr("UPDATE QRNEntry SET ") + SEntry::FmtFieldSet(changes, "=?", ", ") + " WHERE " +
                      SEntry::FmtFieldSet(0x300, "=?", " AND ");
  SqlStmt update;
  ASSERT_TRUE(db_.Prepare(update, sql)) << sql.GetStr();
  unsigned index = 1;
  ASSERT_TRUE(SEntry::PutInto(e, update, index, changes));
  ASSERT_TRUE(SEntry::PutInto(e, update, index, 0x300));
  EXPECT_EQ(index, 5u);
  bool done = false;
  ASSERT_TRUE(update.Step(done));
  EXPECT_EQ(Cli("SELECT fscreatedat, fsname, fsblobsize FROM QRNEntry ORDER BY fscreatedat"), "8|new|42\n9|other|\n");

  SqlStmt remove;
  ASSERT_TRUE(db_.Prepare(remove, AnsiStr("DELETE FROM QRNEntry WHERE ") + SEntry::FmtFieldSet(0x300, "=?", " AND ")));
  index = 1;
  ASSERT_TRUE(SEntry::PutInto(e, remove, index, 0x300));
  ASSERT_TRUE(remove.Step(done));
  EXPECT_EQ(Cli("SELECT fsname FROM QRNEntry"), "other\n");
}

TEST_F(FieldRows, ARowWrittenByTheSqliteProgramWithNullsReadsAsZeroAndEmpty) {
  ASSERT_TRUE(db_.Exec(kSchema));
  // An older store's row: fsmeta1 came with an upgrade and is NULL, as are the texts not given.
  Cli("INSERT INTO QRNEntry (fsid, fscreatedat, fsname, fstype, wsid, red, note) "
      "VALUES (12, 34, 'Folder', 200, 'W7', 1, NULL)");
  SqlStmt select;
  ASSERT_TRUE(db_.Prepare(select, "SELECT * FROM QRNEntry WHERE wsid IS NOT NULL"));
  bool done = true;
  ASSERT_TRUE(select.Step(done));
  ASSERT_FALSE(done);
  SEntry e = Sample();
  ASSERT_TRUE(SEntry::GetFrom(e, select));
  EXPECT_EQ(e.fsid, 12u);
  EXPECT_EQ(e.fscreatedat, 34u);
  EXPECT_STREQ(e.fsname, "Folder");
  EXPECT_EQ(e.fstype, 200u);
  EXPECT_STREQ(e.wsid, "W7");
  EXPECT_EQ(e.red, 1);
  EXPECT_EQ(e.fsmeta1.GetLen(), 0u);
  EXPECT_FALSE(e.note.IsValid());
  EXPECT_FALSE(e.wsmeta1.IsValid());
  EXPECT_FALSE(e.lansecret.IsValid());
  EXPECT_EQ(e.fsixwsheir, 0u);
  EXPECT_EQ(e.todo, 0u);
  EXPECT_EQ(e.wsdispat, 99);
}

}  // namespace
