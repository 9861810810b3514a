// The entry store over the SQL library.
#include "clients/sync/filesystem/store/dbstore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/utility/timer.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "plat/fileops.h"
#include "plat/systime.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/oss/sql/db/sqldb.h"

namespace Tyvo {
namespace {

using QivGuiBase::File;
using QivOssSQL::SqlDB;
using QivOssSQL::SqlStmt;

constexpr HRESULT kBlank = static_cast<HRESULT>(0x80040007);        // OLE_E_BLANK
constexpr HRESULT kNewerSchema = static_cast<HRESULT>(0x80020001);  // DISP_E_UNKNOWNINTERFACE
constexpr unsigned kBuckets = 23;
constexpr unsigned kBusyMilliseconds = 10000;
// 16 rows of 34 values stay below the 999 parameters that older builds of the library allow.
constexpr unsigned kRowsPerInsert = 16;
constexpr const char* kFileName = "data.db";

constexpr const char* kVersionSchema = "CREATE TABLE QRNVersion (\n versnr INTEGER,\n versat VARCHAR(32))";
// The order of the columns counts: rows are read back with SELECT *, and the upgrade steps append
// their columns at the end. A column added here belongs last and needs a matching ALTER TABLE
// step, or new and upgraded files would differ.
constexpr const char* kEntrySchema =
    "CREATE TABLE QRNEntry (\n"
    " fsid INTEGER,\n"
    " fscreatedat INTEGER,\n"
    " fschangedat INTEGER,\n"
    " fsname VARCHAR(4096),\n"
    " fstype INTEGER,\n"
    " fsflags INTEGER,\n"
    " fsblobsize INTEGER,\n"
    " fsblobhash VARCHAR(32),\n"
    " fsidtarget INTEGER,\n"
    " fsidparent INTEGER,\n"
    " wsid VARCHAR(32),\n"
    " wschangedat INTEGER,\n"
    " wsname VARCHAR(4096),\n"
    " wstype INTEGER,\n"
    " wsflags INTEGER,\n"
    " wsblobsize INTEGER,\n"
    " wsblobchangedat INTEGER,\n"
    " wscleanpoint INTEGER,\n"
    " red INTEGER,\n"
    " todo INTEGER,\n"
    " load INTEGER,\n"
    " move INTEGER,\n"
    " note VARCHAR(4096),\n"
    " fsixtarget INTEGER,\n"
    " fsixparent INTEGER,\n"
    " fsidwsheir INTEGER,\n"
    " fsixwsheir INTEGER,\n"
    " lansecret VARCHAR(32),\n"
    " redseenat INTEGER,\n"
    " todoseenat INTEGER,\n"
    " moveseenat INTEGER,\n"
    " wsblobhash VARCHAR(32),\n"
    " fsmeta1 BLOB,\n"
    " wsmeta1 TEXT)";
// What the state tree keeps of a row, in the order ReadTreeColumns reads it; selected by fsid.
constexpr const char* kTreeColumns = "fsid, fsidparent, red, todo, load, move, fstype, wsid, note";
constexpr unsigned kTreeField = 1;

// The numbers are positions in kTreeColumns, from 0 for fsid to 8 for note; change both together.
// Fields outside that list are not touched, so such an entry must not be written back whole.
void ReadTreeColumns(SEntry& e, const SqlStmt& stmt) {
  e.fsid = static_cast<uint64_t>(stmt.GetColValInt64(0));
  e.fsidparent = static_cast<uint64_t>(stmt.GetColValInt64(1));
  e.red = stmt.GetColValInt32(2);
  e.todo = static_cast<uint32_t>(stmt.GetColValInt32(3));
  e.load = static_cast<uint32_t>(stmt.GetColValInt32(4));
  e.move = static_cast<uint32_t>(stmt.GetColValInt32(5));
  e.fstype = static_cast<uint32_t>(stmt.GetColValInt32(6));
  e.wsid = stmt.GetColValText(7);
  e.note = stmt.GetColValText(8);
}

// Each name becomes one index, numbered from its place: fsid gets QRNEntry_Index1 and fsidparent
// QRNEntry_Index7. These are columns the statements below filter on.
constexpr const char* kIndexColumns[] = {"fsid", "wsid", "red", "todo", "load", "move", "fsidparent"};

struct UpgradeStep {
  // A step runs when the stored version is at or below this: a file at 1601 skips the first step
  // and runs the other three.
  int64_t bound;
  // Used for the trace line alone; the version written in the end is kSchemaVersion.
  int64_t target;
  // Run in order; the first null ends a shorter list.
  const char* statements[4];
};
const UpgradeStep kUpgrades[] = {
    {1501,
     1601,
     {"ALTER TABLE QRNEntry ADD fsixtarget INTEGER DEFAULT 0", "ALTER TABLE QRNEntry ADD fsixparent INTEGER DEFAULT 0",
      "ALTER TABLE QRNEntry ADD fsidwsheir INTEGER DEFAULT 0",
      "ALTER TABLE QRNEntry ADD fsixwsheir INTEGER DEFAULT 0"}},
    {1601,
     1602,
     {"ALTER TABLE QRNEntry ADD lansecret VARCHAR(32) DEFAULT \"\"",
      "ALTER TABLE QRNEntry ADD redseenat INTEGER DEFAULT 0", "ALTER TABLE QRNEntry ADD todoseenat INTEGER DEFAULT 0",
      "ALTER TABLE QRNEntry ADD moveseenat INTEGER DEFAULT 0"}},
    {1602, 1603, {"ALTER TABLE QRNEntry ADD wsblobhash VARCHAR(32) DEFAULT \"\"", nullptr, nullptr, nullptr}},
    {1603,
     1801,
     {"ALTER TABLE QRNEntry ADD fsmeta1 BLOB DEFAULT NULL", "ALTER TABLE QRNEntry ADD wsmeta1 TEXT DEFAULT \"\"",
      nullptr, nullptr}},
};

// Statement keys: the operation in the top byte, the varying part below.
enum Operation : uint64_t {
  // The numbers live only in the keys of the cached statements, not in the file, so the order may
  // change. Each value must fit the top byte and stay distinct, or two statements would share a
  // key.
  OP_INSERT = 1,
  OP_DELETE,
  OP_UPDATE,
  OP_MOVEBITS,
  OP_TODOBITS,
  OP_FSIDS,
  OP_BYFIELD,
  OP_TODO,
  OP_MOVES_TO_TARGET,
  OP_MOVES_WITHOUT_TARGET,
  OP_MOVE_SOURCES,
  OP_UPLOADS,
  OP_DOWNLOADS,
  OP_COUNT_TODO,
  OP_COUNT_LOAD,
  OP_COUNT_MOVE,
  OP_WITHOUT_FSID,
  OP_PENDING,
  OP_BLOCKED,
  OP_COUNT_BLOCKED,
  OP_KNOWN_WSIDS,
  OP_ALL,
  OP_TREE_ROWS,
};
// The variant has to stay below bit 56. OP_DELETE is 2, so with key set index 3 the key is
// 0x0200000000000003.
constexpr uint64_t Key(Operation op, uint64_t variant) { return (static_cast<uint64_t>(op) << 56) | variant; }

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // The result tells the length needed, even when the buffer was too small. A text of 1023
  // characters still fits with its end mark; one of 1024 goes the long way below.
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first pass used the argument list up, so it is started again.
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.resize(static_cast<size_t>(n));
  return big;
}

AnsiStr A(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

// The index of an accepted key set, or -1.
int KeySetIndex(uint64_t set) {
  switch (set) {
    case kKeyFsid: return 0;
    // UpdateFsIds passes this index 1 as a plain number, so the two must stay in step.
    case kKeyFsidCreated: return 1;
    case kKeyWsid: return 2;
    case kKeyParentWsid: return 3;
    default: return -1;
  }
}

AnsiStr LocalNowISO() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  const datetime local{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  return QivGuiBase::LocalDateTime2ISOStr(local);
}

// The host path behind a Windows path, through the descriptor the layer's open gives; the file is
// created when missing, then alone the user's (0600) when it was new. False when it cannot be
// opened.
bool PrepareFile(const AnsiStr& path, std::string& host) {
  const QivGuiBase::WideStr wide(path);
  // Opening for reading first tells whether the file was there, since the append mode below
  // creates it without saying so. Append mode also leaves the content of an existing file alone.
  FILE* existing = _wfopen(wide, u"rb");
  const bool isNew = existing == nullptr;
  if (existing != nullptr) fclose(existing);
  FILE* file = _wfopen(wide, u"ab");
  if (file == nullptr) return false;
  if (isNew) fchmod(fileno(file), 0600);
  char link[64];
  // The link of the open descriptor names the real file on the host, whatever mapping the path
  // went through.
  snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(file));
  char target[4096];
  const ssize_t n = readlink(link, target, sizeof target);
  fclose(file);
  // readlink sets no end mark and cuts long paths silently, so a completely filled buffer counts
  // as cut off.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return false;
  host.assign(target, static_cast<size_t>(n));
  return true;
}

// Kept on the heap and handed around by pointer, so that a growing bucket does not move a
// statement in use. Once in the cache it lives until CloseStatements.
struct CachedStmt {
  SqlStmt stmt;
  AnsiStr sql;
  KroBase::Timer timer;
  uint64_t key = 0;
};

// A reference-counted store over one connection, which opens by itself at the first call that
// needs it. The row methods share one path: Lookup finds or prepares the statement, Begin resets
// it, the values are bound, and the statement is stepped, mostly by Finish.
class DBStore final : public IDBStore {
 public:
  DBStore(ISyncSystem* engine, const Directory& dataFolder) : engine_(engine), folder_(dataFolder) {
    engine_->AddRef();
    const char* base6 = "SELECT * FROM QRNEntry WHERE (move=%d OR move=%d OR move=%d OR move=%d OR move=%d OR move=%d)";
    const char* base1 = "SELECT * FROM QRNEntry WHERE (move=%d)";
    const std::string six = base6;
    const std::string one = base1;
    // The head goes in as an argument, not as part of the format, so its own %d marks survive and
    // are filled later by SelectMoves. Only the red value at the end is settled here. Even places
    // hold the red form, odd ones the blue.
    moveTexts_[0] = Printf("%s AND fsidtarget!=0 AND (red=%d OR redseenat=0) LIMIT ?", six.c_str(), 1);
    moveTexts_[1] = Printf("%s AND fsidtarget!=0 AND (red=%d) LIMIT ?", six.c_str(), 0);
    moveTexts_[2] = Printf("%s AND fsidtarget=0 AND (red=%d OR redseenat=0) LIMIT ?", six.c_str(), 1);
    moveTexts_[3] = Printf("%s AND fsidtarget=0 AND (red=%d) LIMIT ?", six.c_str(), 0);
    moveTexts_[4] = Printf("%s AND (red=%d OR redseenat=0) LIMIT ?", one.c_str(), 1);
    moveTexts_[5] = Printf("%s AND (red=%d) LIMIT ?", one.c_str(), 0);
  }
  DBStore(const DBStore&) = delete;
  DBStore& operator=(const DBStore&) = delete;

  ~DBStore() {
    // The timers are part of the cached statements, so their totals are traced before
    // CloseStatements deletes them.
    for (unsigned b = kBuckets; b-- > 0;) {
      for (unsigned i = buckets_[b].GetCount(); i-- > 0;) {
        CachedStmt* cached = buckets_[b][i];
        Trace(cached->timer.GetInfoDB(cached->sql));
      }
    }
    // Statements go before the connection, which the library cannot close cleanly while any of
    // them is still open.
    CloseStatements();
    db_.Close();
    Trace(commitTimer_.GetInfoDB("COMMIT"));
    Trace(abortTimer_.GetInfoDB("ABORT"));
    // Last, because Trace goes through the engine.
    engine_->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG count = InterlockedDecrement(&refs_);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
  }

  void STDMETHODCALLTYPE SetUserFlag1(bool on) override { flag1_ = on; }
  bool STDMETHODCALLTYPE GetUserFlag1() override { return flag1_; }
  void STDMETHODCALLTYPE SetUserFlag2(bool on) override { flag2_ = on; }
  bool STDMETHODCALLTYPE GetUserFlag2() override { return flag2_; }

  bool STDMETHODCALLTYPE GetLastErrorText(AnsiStr& text) override {
    text = QivGuiBase::CleanStrPunct(db_.GetLastErrorMessage());
    return text.IsValid();
  }

  HRESULT STDMETHODCALLTYPE Open(MonTransaction* tx, AnsiStr& error, const Directory& dataFolder,
                                 SEntry& root) override;
  HRESULT STDMETHODCALLTYPE Create(MonTransaction* tx, AnsiStr& error, const Directory& dataFolder,
                                   const FSInformation& fsRoot, const WSInformation& wsRoot) override;
  HRESULT STDMETHODCALLTYPE Remove(MonTransaction* tx, AnsiStr& error) override;

  HRESULT STDMETHODCALLTYPE Insert(const SEntry& entry) override {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    CachedStmt* s = nullptr;
    // InsertRows uses this same key when it has a single row, so the text here and there must be
    // equal.
    hr = Lookup(Key(OP_INSERT, 0), &s, [] {
      return AnsiStr("INSERT INTO QRNEntry ") + SEntry::GetFieldNameList() + " VALUES " +
             SEntry::GetFieldNamePlaceholders(SEntry::kFieldCount);
    });
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    if (!SEntry::PutInto(entry, s->stmt)) return Fail(s);
    return Finish(s, 1, nullptr);
  }

  // Several rows to a statement: each statement's start (a cursor on the table and on every index,
  // each found from its root) then counts once for all of them instead of once a row.
  HRESULT STDMETHODCALLTYPE InsertRows(const SEntry* entries, unsigned count) override {
    if (count == 0) return S_OK;
    if (entries == nullptr) return E_POINTER;
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    uint64_t everyField = 0;
    for (unsigned n = 1; n <= SEntry::kFieldCount; ++n) everyField |= SEntry::FLDNUM2SET(n);
    unsigned done = 0;
    while (done < count) {
      // Halving keeps the number of different statement texts at five, for 16, 8, 4, 2 and 1 rows.
      // A count of 23 goes out as 16, 4, 2 and 1.
      unsigned rows = kRowsPerInsert;
      while (rows > count - done) rows /= 2;
      CachedStmt* s = nullptr;
      hr = Lookup(Key(OP_INSERT, rows == 1 ? 0 : rows), &s, [rows] {
        const AnsiStr one = SEntry::GetFieldNamePlaceholders(SEntry::kFieldCount);
        AnsiStr text = AnsiStr("INSERT INTO QRNEntry ") + SEntry::GetFieldNameList() + " VALUES " + one;
        for (unsigned i = 1; i < rows; ++i) text += AnsiStr(",") + one;
        return text;
      });
      if (FAILED(hr)) return hr;
      if (!Begin(s)) return Fail(s);
      // Runs on through all rows of the statement, since PutInto moves it past what it has bound:
      // with 34 fields the second row starts at 35.
      unsigned arg = 1;
      for (unsigned i = 0; i < rows; ++i)
        if (!SEntry::PutInto(entries[done + i], s->stmt, arg, everyField)) return Fail(s);
      hr = Finish(s, rows, nullptr);
      // Rows of earlier statements are in the table by now. A caller that wants all or nothing has
      // to put the call into a transaction.
      if (FAILED(hr)) return hr;
      done += rows;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Delete(uint64_t keySet, const SEntry& entry) override {
    const int index = KeySetIndex(keySet);
    // Only the four known key sets are accepted, since the index is what tells their statements
    // apart in the cache.
    if (index < 0) return E_UNEXPECTED;
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    CachedStmt* s = nullptr;
    hr = Lookup(Key(OP_DELETE, static_cast<uint64_t>(index)), &s, [keySet] {
      return AnsiStr("DELETE FROM QRNEntry WHERE ") + SEntry::FmtFieldSet(keySet, "=?", " AND ");
    });
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    unsigned arg = 1;
    if (!SEntry::PutInto(entry, s->stmt, arg, keySet)) return Fail(s);
    // No matching row is a success as well; the affected count goes to the timer, not to the
    // caller.
    return Finish(s, 0, nullptr, true);
  }

  HRESULT STDMETHODCALLTYPE Update(uint64_t keySet, const SEntry& entry, uint64_t changed) override {
    const int index = KeySetIndex(keySet);
    if (index < 0) return E_UNEXPECTED;
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    CachedStmt* s = nullptr;
    hr = PrepareUpdate(keySet, index, changed, &s);
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    // The position runs on from the SET part to the WHERE part, as the question marks stand in the
    // text. Both take their values from the one entry, so a field of the key set cannot get a new
    // value this way; UpdateFsIds is there for that.
    unsigned arg = 1;
    if (!SEntry::PutInto(entry, s->stmt, arg, changed) || !SEntry::PutInto(entry, s->stmt, arg, keySet))
      return Fail(s);
    return Finish(s, 0, nullptr, true);
  }

  HRESULT STDMETHODCALLTYPE AddMoveBits(const FsSyncId* fsIds, const WsSyncId* wsIds, unsigned count,
                                        uint32_t bits) override {
    return AddBits(true, fsIds, wsIds, count, bits);
  }
  HRESULT STDMETHODCALLTYPE AddTodoBits(const FsSyncId* fsIds, const WsSyncId* wsIds, unsigned count,
                                        uint32_t bits) override {
    return AddBits(false, fsIds, wsIds, count, bits);
  }

  HRESULT STDMETHODCALLTYPE UpdateFsIds(const IdUpdate* updates, unsigned count) override {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    if (count != 0 && updates == nullptr) return E_POINTER;
    CachedStmt* s = nullptr;
    // The same pair of fields is both set and matched, so the text has four marks: 1 and 2 take
    // the new index and creation time, 3 and 4 the old ones.
    hr = PrepareUpdate(kKeyFsidCreated, 1, kKeyFsidCreated, &s);
    if (FAILED(hr)) return hr;
    // One by one in the given order, so a later pair also matches rows that an earlier one has
    // just renumbered. With 5 to 6 and then 6 to 7, given equal creation times, the first row ends
    // as 7.
    for (unsigned i = 0; i < count; ++i) {
      if (!Begin(s)) return Fail(s);
      const IdUpdate& u = updates[i];
      if (!s->stmt.SetArgValInt64(1, static_cast<int64_t>(u.newIndex)) ||
          !s->stmt.SetArgValInt64(2, static_cast<int64_t>(u.newCreatedAt)) ||
          !s->stmt.SetArgValInt64(3, static_cast<int64_t>(u.oldIndex)) ||
          !s->stmt.SetArgValInt64(4, static_cast<int64_t>(u.oldCreatedAt)))
        return Fail(s);
      hr = Finish(s, 0, nullptr, true);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SelectByField(const uint64_t* values, const AnsiStr* texts, unsigned count, unsigned field,
                                          EntryList& out) override {
    return SelectIn(values, texts, count, field, false, out);
  }
  HRESULT STDMETHODCALLTYPE SelectTreeRows(const uint64_t* fsids, unsigned count, EntryList& out) override {
    return SelectIn(fsids, nullptr, count, kTreeField, true, out);
  }

  HRESULT STDMETHODCALLTYPE SelectTodo(uint32_t limit, bool blue, EntryList& out) override {
    return SelectRedBlue(OP_TODO, "SELECT * FROM QRNEntry WHERE todo!=0", limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectMovesToTarget(uint32_t limit, bool blue, EntryList& out) override {
    // The number picks the text in moveTexts_ and is part of the statement key too, so red and
    // blue never share a statement.
    return SelectMoves(OP_MOVES_TO_TARGET, blue ? 1 : 0, true, limit, out);
  }
  HRESULT STDMETHODCALLTYPE SelectMovesWithoutTarget(uint32_t limit, bool blue, EntryList& out) override {
    return SelectMoves(OP_MOVES_WITHOUT_TARGET, blue ? 3 : 2, true, limit, out);
  }
  HRESULT STDMETHODCALLTYPE SelectMoveSources(uint32_t limit, bool blue, EntryList& out) override {
    return SelectMoves(OP_MOVE_SOURCES, blue ? 5 : 4, false, limit, out);
  }
  HRESULT STDMETHODCALLTYPE SelectUploads(uint32_t limit, bool blue, EntryList& out) override {
    return SelectRedBlue(OP_UPLOADS, Printf("SELECT * FROM QRNEntry WHERE load=%d", static_cast<int32_t>(LOAD_UPLOAD)),
                         limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectDownloads(uint32_t limit, bool blue, EntryList& out) override {
    return SelectRedBlue(OP_DOWNLOADS,
                         Printf("SELECT * FROM QRNEntry WHERE load=%d", static_cast<int32_t>(LOAD_DOWNLOAD)), limit,
                         blue, out);
  }
  HRESULT STDMETHODCALLTYPE CountTodo(uint32_t& count) override {
    return Count(OP_COUNT_TODO, "SELECT COUNT(*) FROM QRNEntry WHERE todo!=0", count);
  }
  HRESULT STDMETHODCALLTYPE CountLoad(uint32_t& count) override {
    return Count(OP_COUNT_LOAD, "SELECT COUNT(*) FROM QRNEntry WHERE load!=0", count);
  }
  HRESULT STDMETHODCALLTYPE CountMove(uint32_t& count) override {
    return Count(OP_COUNT_MOVE, "SELECT COUNT(*) FROM QRNEntry WHERE move!=0", count);
  }
  HRESULT STDMETHODCALLTYPE SelectWithoutFsid(uint32_t limit, bool blue, EntryList& out) override {
    return SelectRedBlue(OP_WITHOUT_FSID, "SELECT * FROM QRNEntry WHERE (fsid=0)", limit, blue, out);
  }
  HRESULT STDMETHODCALLTYPE SelectPending(uint32_t limit, EntryList& out) override {
    return SelectLimited(Key(OP_PENDING, 0),
                         "SELECT * FROM QRNEntry WHERE red!=0 OR todo!=0 OR load!=0 OR move!=0 LIMIT ?", limit, out);
  }
  HRESULT STDMETHODCALLTYPE SelectBlocked(uint32_t limit, EntryList& out) override {
    // An entry counts as blocked once it has the blocking value and redseenat is set; CountBlocked
    // must keep to the same condition.
    return SelectLimited(Key(OP_BLOCKED, 0),
                         Printf("SELECT * FROM QRNEntry WHERE red=%d AND redseenat!=0 LIMIT ?", RED_BLOCKING), limit,
                         out);
  }
  HRESULT STDMETHODCALLTYPE CountBlocked(uint32_t& count) override {
    return Count(OP_COUNT_BLOCKED, Printf("SELECT COUNT(*) FROM QRNEntry WHERE red=%d AND redseenat!=0", RED_BLOCKING),
                 count);
  }
  HRESULT STDMETHODCALLTYPE GetKnownWsids(TextList& wsids, uint64_t& latest) override;
  HRESULT STDMETHODCALLTYPE SelectAll(EntryList& out) override {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    CachedStmt* s = nullptr;
    hr = Lookup(Key(OP_ALL, 0), &s, [] { return AnsiStr("SELECT * FROM QRNEntry"); });
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    return Finish(s, 0, &out);
  }

  HRESULT STDMETHODCALLTYPE BeginTransaction() override {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    return db_.BeginTx() ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE EndTransaction(HRESULT result, uint32_t count) override {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    // Any result that is not negative commits, S_FALSE included. The return value tells only
    // whether the commit or abort itself worked: an abort after a failure returns S_OK.
    KroBase::Timer& timer = result < 0 ? abortTimer_ : commitTimer_;
    timer.Start();
    const bool done = result < 0 ? db_.AbortTx() : db_.CommitTx();
    timer.Stop(count);
    return done ? S_OK : E_FAIL;
  }

 private:
  void Trace(const AnsiStr& line) {
    if (line.IsValid()) engine_->SHInformation(line);
  }
  void Trace(const std::string& line) { Trace(A(line)); }

  // The step note: a trace line and event 1003 in the caller's transaction.
  void Note(MonTransaction* tx, const char* word) {
    const std::string line = Printf("|data| %-9s |location|%s|name|%s|", word, folder_.GetName().GetStr(), kFileName);
    Trace(line);
    if (tx != nullptr) {
      tx->Fire(SEntry::GetMonitoringModule(), 1003, 0, 0, KroBase::Annotate(AnsiStr(word), folder_.GetName()));
    }
  }

  File DataFile(const char* suffix = "") const {
    return File(folder_, AnsiStr((std::string(kFileName) + suffix).c_str()));
  }

  // Opens the file and sets the busy timeout; on the way, a file made here is the user's alone.
  bool OpenConnection() {
    std::string host;
    const File file = DataFile();
    // When the file cannot be prepared the library's own open fails and names the reason.
    PrepareFile(file.GetName(), host);
    return db_.Open(file.GetName(), false) && db_.SetBusyTimeout(kBusyMilliseconds);
  }

  // Opening on demand. A file whose stored version is refused is never worked on; one of this
  // engine's range takes the write-ahead log only here, after that check.
  HRESULT EnsureOpen() {
    if (db_.IsOpen()) return S_OK;
    if (!folder_.GetName().IsValid()) return kBlank;
    if (!OpenConnection()) {
      db_.Close();
      return E_FAIL;
    }
    int64_t version = 0;
    if (db_.ExecScalar("SELECT versnr FROM QRNVersion", version)) {
      // Whole hundreds are compared, so later minor versions pass: if kSchemaVersion were 1801,
      // 1899 would be accepted and 1900 refused.
      if (version / 100 >= kSchemaVersion / 100 + 1) {
        db_.Close();
        return kNewerSchema;
      }
      // A lower version keeps its journal mode here; upgrading is left to Open.
      if (version >= kSchemaVersion && !db_.SetWriteAheadLog()) {
        db_.Close();
        return E_FAIL;
      }
    }
    return S_OK;
  }

  template <class MakeText>
  HRESULT Lookup(uint64_t key, CachedStmt** out, MakeText makeText) {
    // Folds operation and variant into one number. For the key 0x0200000000000003 that is
    // 33554435, which leaves 11, so the statement goes to bucket 11. Different keys may meet in a
    // bucket, hence the full comparison below.
    Vector<CachedStmt*, 4>& bucket = buckets_[((key >> 32) | (key & 0xFFFFFFFFull)) % kBuckets];
    for (CachedStmt* cached : bucket) {
      if (cached->key == key) {
        *out = cached;
        return S_OK;
      }
    }
    CachedStmt* cached = new (std::nothrow) CachedStmt;
    if (cached == nullptr) return E_OUTOFMEMORY;
    cached->key = key;
    // The text is built only on a miss. The key alone decides on a hit, so whatever changes the
    // text has to change the key.
    cached->sql = makeText();
    // Prepared before it joins the cache, so that a text that fails is tried again next time.
    if (!db_.Prepare(cached->stmt, cached->sql)) {
      delete cached;
      return E_FAIL;
    }
    if (!bucket.Add(cached)) {
      delete cached;
      return E_OUTOFMEMORY;
    }
    *out = cached;
    return S_OK;
  }

  HRESULT PrepareUpdate(uint64_t keySet, int index, uint64_t changed, CachedStmt** out) {
    // Three parts share the key: the operation from bit 56, the key set's index from bit 48 and
    // the changed fields below that. The field set must therefore not reach bit 48.
    return Lookup(Key(OP_UPDATE, changed | (static_cast<uint64_t>(index) << 48)), out, [keySet, changed] {
      return AnsiStr("UPDATE QRNEntry SET ") + SEntry::FmtFieldSet(changed, "=?", ", ") + " WHERE " +
             SEntry::FmtFieldSet(keySet, "=?", " AND ");
    });
  }

  bool Begin(CachedStmt* s) {
    // Each Begin needs its Fail, Finish or own timer stop afterwards. The reset takes the
    // statement back to its start, without which no new values can be bound.
    s->timer.Start();
    return s->stmt.Reset();
  }
  HRESULT Fail(CachedStmt* s) {
    s->timer.Stop(0);
    return E_FAIL;
  }

  // Steps until done; rows go to out when given. records: the count for the timer when neither rows
  // nor the affected count give it.
  HRESULT Finish(CachedStmt* s, uint64_t records, EntryList* out, bool affected = false, bool treeColumns = false) {
    uint64_t rows = 0;
    for (;;) {
      bool done = false;
      if (!s->stmt.Step(done)) return Fail(s);
      if (done) break;
      if (out != nullptr) {
        SEntry* slot = out->Add();
        if (slot == nullptr) {
          s->timer.Stop(rows);
          return E_OUTOFMEMORY;
        }
        if (treeColumns)
          ReadTreeColumns(*slot, s->stmt);
        else if (!SEntry::GetFrom(*slot, s->stmt))
          return Fail(s);
      }
      ++rows;
    }
    if (out != nullptr)
      records = rows;
    else if (affected)
      records = static_cast<uint64_t>(db_.GetRowsAffected(false));
    s->timer.Stop(records);
    return S_OK;
  }

  HRESULT SelectLimited(uint64_t key, const std::string& text, uint32_t limit, EntryList& out) {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    CachedStmt* s = nullptr;
    hr = Lookup(key, &s, [&text] { return A(text); });
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    // The limit is bound rather than written into the text, so one cached statement serves any
    // limit.
    if (!s->stmt.SetArgValInt64(1, limit)) return Fail(s);
    return Finish(s, 0, &out);
  }

  HRESULT SelectRedBlue(Operation op, const std::string& head, uint32_t limit, bool blue, EntryList& out) {
    // Blue takes rows with red 0; red takes rows with red 1 and also those whose redseenat is 0.
    // The two overlap: red 0 with redseenat 0 comes up in both. Any other red value appears in
    // neither once redseenat is set.
    const std::string text = blue ? Printf("%s AND (red=%d) LIMIT ?", head.c_str(), 0)
                                  : Printf("%s AND (red=%d OR redseenat=0) LIMIT ?", head.c_str(), 1);
    return SelectLimited(Key(op, blue ? 1 : 0), text, limit, out);
  }

  HRESULT SelectMoves(Operation op, unsigned text, bool sixValues, uint32_t limit, EntryList& out) {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    CachedStmt* s = nullptr;
    const std::string* form = &moveTexts_[text];
    // The move values are part of the text: every combination of the three change bits but the
    // source bit alone, or that alone.
    hr = Lookup(Key(op, text), &s, [form, sixValues] {
      char buffer[512];
      if (sixValues) {
        // Built from the bits 1, 65536 and 67108864: 65537 is the first two, 67174400 the last
        // two, 67108865 the outer two and 67174401 all three. The comparison is for equality, so a
        // row with a further bit set is not found.
        snprintf(buffer, sizeof buffer, form->c_str(), 1, 65536, 65537, 67174400, 67108865, 67174401);
      } else {
        snprintf(buffer, sizeof buffer, form->c_str(), 67108864);
      }
      return AnsiStr(buffer);
    });
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    if (!s->stmt.SetArgValInt64(1, limit)) return Fail(s);
    return Finish(s, 0, &out);
  }

  HRESULT Count(Operation op, const std::string& text, uint32_t& count) {
    count = 0;
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    CachedStmt* s = nullptr;
    hr = Lookup(Key(op, 0), &s, [&text] { return A(text); });
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    bool done = true;
    // COUNT(*) gives exactly one row, so being done at the first step is taken as a failure too.
    if (!s->stmt.Step(done) || done) return Fail(s);
    const int64_t value = s->stmt.GetColValInt64(0);
    // A statement left on its row keeps its read snapshot: once another connection wrote, this
    // connection's next write would fail as locked.
    s->stmt.Reset();
    s->timer.Stop(1);
    count = static_cast<uint32_t>(value);
    return S_OK;
  }

  HRESULT AddBits(bool moveColumn, const FsSyncId* fsIds, const WsSyncId* wsIds, unsigned count, uint32_t bits) {
    HRESULT hr = EnsureOpen();
    if (FAILED(hr)) return hr;
    if (count != 0 && fsIds == nullptr && wsIds == nullptr) return E_POINTER;
    const char* head = moveColumn ? "UPDATE QRNEntry SET move = move | ? WHERE " : "UPDATE QRNEntry SET todo = todo | ? WHERE ";
    const uint64_t variant = fsIds != nullptr ? 0 : 1;
    CachedStmt* s = nullptr;
    hr = Lookup(Key(moveColumn ? OP_MOVEBITS : OP_TODOBITS, variant), &s, [head, fsIds, moveColumn] {
      AnsiStr text(head);
      if (fsIds != nullptr)
        text += SEntry::FmtFieldSet(kKeyFsidCreated, "=?", " AND ");
      else if (moveColumn)
        text += SEntry::FmtFieldSet(kKeyParentWsid, "=?", " AND ");
      else
        text += SEntry::FmtFieldSet(kKeyWsid, "=?", " AND ") + " AND fsid!=0";
      return text;
    });
    if (FAILED(hr)) return hr;
    for (unsigned i = 0; i < count; ++i) {
      if (!Begin(s)) return Fail(s);
      bool bound = s->stmt.SetArgValInt32(1, static_cast<int32_t>(bits));
      if (fsIds != nullptr) {
        bound = bound && s->stmt.SetArgValInt64(2, static_cast<int64_t>(fsIds[i].index)) &&
                s->stmt.SetArgValInt64(3, static_cast<int64_t>(fsIds[i].createdAt));
      } else if (moveColumn) {
        bound = bound && s->stmt.SetArgValInt64(2, static_cast<int64_t>(wsIds[i].parentIndex)) &&
                s->stmt.SetArgValText(3, wsIds[i].wsid, true);
      } else {
        bound = bound && s->stmt.SetArgValText(2, wsIds[i].wsid, true);
      }
      if (!bound) return Fail(s);
      hr = Finish(s, 1, nullptr);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT Upgrade(int64_t stored);
  HRESULT SelectIn(const uint64_t* values, const AnsiStr* texts, unsigned count, unsigned field, bool treeColumns,
                   EntryList& out);

  void CloseStatements() {
    // Freeing the buckets leaves an empty cache that fills again on demand, so the store can be
    // used again after Remove.
    for (unsigned b = 0; b < kBuckets; ++b) {
      for (CachedStmt* cached : buckets_[b]) {
        cached->stmt.Close();
        delete cached;
      }
      buckets_[b].Free();
    }
  }

  HRESULT FailWithMessage(AnsiStr& error) {
    error = db_.GetLastErrorMessage();
    return E_FAIL;
  }

  // Starts at one: the reference belongs to whoever called NewDBStore.
  LONG volatile refs_ = 1;
  ISyncSystem* engine_;
  Directory folder_;
  SqlDB db_;
  Vector<CachedStmt*, 4> buckets_[kBuckets];
  // Formats for SelectMoves, in pairs of red and blue: 0 and 1 with a target, 2 and 3 without one,
  // 4 and 5 for sources.
  std::string moveTexts_[6];
  // The room GetKnownWsids reserves; later calls go by the size of the last result.
  unsigned sizeHint_ = 10000;
  KroBase::Timer commitTimer_;
  KroBase::Timer abortTimer_;
  bool flag1_ = false;
  bool flag2_ = false;
};

HRESULT DBStore::Open(MonTransaction* tx, AnsiStr& error, const Directory& dataFolder, SEntry& root) {
  // Stays 0 unless exactly one root row is found, so a caller has to look at it even after S_OK.
  root.fsid = 0;
  error.Clear();
  if (!dataFolder.GetName().IsValid()) return kBlank;
  folder_ = dataFolder;
  Note(tx, "ROOT");
  const File file = DataFile();
  // S_FALSE here and for an empty file means that there is nothing to open yet, as opposed to a
  // failure; no connection is made in either case.
  if (!file.Exists()) {
    Note(tx, "no file");
    return S_FALSE;
  }
  if (file.GetSize() == 0) {
    Note(tx, "empty");
    return S_FALSE;
  }
  if (db_.IsOpen()) {
    Note(tx, "active");
  } else {
    Note(tx, "open");
    int64_t stored = 0;
    if (!OpenConnection() || !db_.ExecScalar("SELECT versnr FROM QRNVersion", stored)) {
      error = db_.GetLastErrorMessage();
      db_.Close();
      return E_FAIL;
    }
    // The version decides before the journal mode is touched: an older file is upgraded, one of
    // the same hundred is taken as it is, and a newer one is refused. The write-ahead log comes
    // after, because turning it on changes the file.
    if (stored < kSchemaVersion) {
      Trace(Printf("|data| version = [%" PRId64 "] < [%" PRId64 "], upgrading", stored, kSchemaVersion));
      const HRESULT upgraded = Upgrade(stored);
      if (FAILED(upgraded)) {
        error = db_.GetLastErrorMessage();
        db_.Close();
        return upgraded;
      }
    } else if (stored / 100 < kSchemaVersion / 100 + 1) {
      Trace(Printf("|data| version = [%" PRId64 "], compatible", stored));
    } else {
      // For a schema version of 1801 this gives 19 times 100 less 1, which is 1899.
      const int64_t maximum = (kSchemaVersion / 100 + 1) * 100 - 1;
      Trace(Printf("|data| version = [%" PRId64 "], maximum allowed = [%" PRId64 "]", stored, maximum));
      error = A(Printf("Database schema version %" PRId64 " is not supported by engine version %s", stored,
                       kEngineVersionText));
      // Closed again: nothing may work on a file of a newer schema, and it keeps its bytes.
      db_.Close();
      return kNewerSchema;
    }
    if (!db_.SetWriteAheadLog()) {
      error = db_.GetLastErrorMessage();
      db_.Close();
      return E_FAIL;
    }
  }
  EntryList rows;
  const uint64_t zero = 0;
  // Field 10 is fsidparent, and the root is the row whose parent is 0.
  const HRESULT hr = SelectByField(&zero, nullptr, 1, 10, rows);
  if (FAILED(hr)) {
    error = db_.GetLastErrorMessage();
    return hr;
  }
  if (rows.GetCount() == 1) {
    root.fsid = rows[0].fsid;
    root.fscreatedat = rows[0].fscreatedat;
    root.fsname = rows[0].fsname;
    root.wsid = rows[0].wsid;
    root.wsname = rows[0].wsname;
  }
  for (const SEntry& row : rows) Trace(AnsiStr("|data| root =    ") + row.GetNameLogStr());
  return S_OK;
}

// Only a column that is already there may fail to be added: anything else would leave a table
// without the columns that every later statement names, under a version that claims them.
HRESULT DBStore::Upgrade(int64_t stored) {
  // All steps and the new version number go into one transaction, so a failure leaves the file at
  // its old version with its old columns.
  if (!db_.BeginTx()) return E_FAIL;
  for (const UpgradeStep& step : kUpgrades) {
    if (stored > step.bound) continue;
    KroBase::Timer timer;
    timer.Start();
    for (const char* statement : step.statements) {
      if (statement == nullptr) break;
      // The library has no SQL for adding a column only when it is missing, so the error text is
      // what tells a column already present from a real failure.
      if (!db_.Exec(statement) && strstr(db_.GetLastErrorMessage().GetStr(), "duplicate column name") == nullptr) {
        db_.AbortTx();
        return E_FAIL;
      }
    }
    timer.Stop(static_cast<uint64_t>(db_.GetRowsAffected(false)));
    Trace(timer.GetInfoDB(Printf("[%" PRId64 "]-->[%" PRId64 "]", stored, step.target).c_str()));
  }
  const AnsiStr update = AnsiStr(Printf("UPDATE QRNVersion SET versnr=%" PRId64 ", versat=", kSchemaVersion).c_str()) +
                         QivGuiBase::SimpleQuote(LocalNowISO(), '\'', '\'');
  if (!db_.Exec(update) || !db_.CommitTx()) {
    db_.AbortTx();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT DBStore::Create(MonTransaction* tx, AnsiStr& error, const Directory& dataFolder, const FSInformation& fsRoot,
                        const WSInformation& wsRoot) {
  error.Clear();
  // Works on a closed store and an absent file only: an open connection or an existing file is
  // refused, so no data is overwritten. Call Remove first to start afresh.
  if (db_.IsOpen()) return E_UNEXPECTED;
  if (!dataFolder.GetName().IsValid()) return kBlank;
  folder_ = dataFolder;
  Note(tx, "create");
  if (!folder_.Create(true, true)) return KroBase::HrFromSystem(error);
  const File file = DataFile();
  if (file.Exists()) return E_UNEXPECTED;
  Note(tx, "open");
  std::string host;
  // Creates the file before the library does, so that it has its restricted mode before any data
  // is written, and gives the host path for the folder below.
  if (!PrepareFile(file.GetName(), host)) return KroBase::HrFromSystem(error);
  // The folder of the store is the user's alone as well.
  const size_t slash = host.rfind('/');
  if (slash != std::string::npos && slash != 0) chmod(host.substr(0, slash).c_str(), 0700);
  if (!db_.Open(file.GetName(), false) || !db_.SetBusyTimeout(kBusyMilliseconds)) return FailWithMessage(error);
  Trace(Printf("|data| version:= [%" PRId64 "]", kSchemaVersion));
  if (!db_.Exec(kVersionSchema) || !db_.Exec(kEntrySchema) || !db_.SetWriteAheadLog()) return FailWithMessage(error);
  for (unsigned i = 0; i < sizeof kIndexColumns / sizeof kIndexColumns[0]; ++i) {
    const std::string index =
        Printf("CREATE INDEX QRNEntry_Index%u ON QRNEntry(%s)", i + 1, kIndexColumns[i]);
    if (!db_.Exec(A(index))) return FailWithMessage(error);
  }
  const AnsiStr version = AnsiStr(Printf("INSERT INTO QRNVersion VALUES (%" PRId64 ",", kSchemaVersion).c_str()) +
                          QivGuiBase::SimpleQuote(LocalNowISO(), '\'', '\'') + ")";
  if (!db_.Exec(version)) return FailWithMessage(error);

  if (!db_.BeginTx()) return FailWithMessage(error);
  SEntry row;
  // fsidparent keeps its default, and Open recognises the root by a parent of 0; setting one here
  // would hide it.
  row.fsid = fsRoot.index;
  row.fscreatedat = fsRoot.createdAt;
  row.fsname = fsRoot.name;
  uint64_t stamp = 0;
  // A fixed time on both sides, so the root starts with equal change times that do not depend on
  // the clock.
  QivGuiBase::ISOStr2TimeStamp("2000-01-01T12:00:00Z", stamp);
  row.fschangedat = static_cast<int64_t>(stamp);
  row.wschangedat = static_cast<int64_t>(stamp);
  row.fstype = TYPE_FOLDER;
  row.wstype = TYPE_FOLDER;
  AnsiStr objectId;
  AnsiStr objectName;
  // With an object as the root, its id and name stand in for those of wsRoot; if they cannot be
  // had, wsRoot is used after all.
  if (engine_->IsObjectRoot() && engine_->GetSyncObject(objectId, objectName)) {
    row.wsid = objectId;
    row.wsname = objectName;
  } else {
    row.wsid = wsRoot.GetWsid();
    row.wsname = wsRoot.GetDisplayName().IsValid() ? wsRoot.GetDisplayName() : wsRoot.GetWsid();
  }
  Trace(AnsiStr("|data| root:=    ") + row.GetNameLogStr());
  const HRESULT inserted = Insert(row);
  if (FAILED(inserted)) {
    error = db_.GetLastErrorMessage();
    db_.AbortTx();
    return inserted;
  }
  if (!db_.CommitTx()) return FailWithMessage(error);
  return S_OK;
}

HRESULT DBStore::Remove(MonTransaction* tx, AnsiStr& error) {
  error.Clear();
  Note(tx, "remove");
  // Statements first, then the connection, then the files; an open connection would otherwise
  // still hold the file being deleted.
  CloseStatements();
  if (db_.IsOpen()) {
    Note(tx, "close");
    db_.Close();
  }
  const File file = DataFile();
  if (!folder_.GetName().IsValid() || !file.Exists()) {
    Note(tx, "no file");
    return S_FALSE;
  }
  // The log of a connection that did not end cleanly would be taken up by the next file of the name.
  DataFile("-wal").Remove(true);
  DataFile("-shm").Remove(true);
  if (!file.Remove(false)) return KroBase::HrFromSystem(error);
  Note(tx, "gone");
  return S_OK;
}

// The rows whose field is one of the values, all columns or the state tree's (treeColumns, by file
// index only).
HRESULT DBStore::SelectIn(const uint64_t* values, const AnsiStr* texts, unsigned count, unsigned field,
                          bool treeColumns, EntryList& out) {
  HRESULT hr = EnsureOpen();
  if (FAILED(hr)) return hr;
  if (field < 1 || field > SEntry::kFieldCount) return E_INVALIDARG;
  if (count == 0) return S_OK;
  if (values == nullptr && texts == nullptr) return E_POINTER;
  // Makes room for one row a value. Fields that several rows share, such as fsidparent, can bring
  // more, and the list then grows as rows are added.
  if (out.GetCapacity() - out.GetCount() < count && !out.Grow(count)) return E_OUTOFMEMORY;
  const AnsiSubStr name = SEntry::GetFieldName(field);
  const std::string column(name, name.GetLen());
  unsigned done = 0;
  while (done < count) {
    // Chunks are powers of two, which limits the texts to ten for a field: 700 values go out as
    // 512, 128, 32, 16, 8 and 4. A value given twice brings its rows once within a chunk, but
    // twice when it falls into two chunks.
    unsigned chunk = 512;
    while (chunk > count - done) chunk /= 2;
    CachedStmt* s = nullptr;
    // The chunk takes the low 16 bits and the field the bits above: field 10 with 512 values gives
    // 655872 below the operation. Tree rows use one fixed field and need only the chunk.
    const uint64_t key = treeColumns ? Key(OP_TREE_ROWS, chunk) : Key(OP_BYFIELD, (static_cast<uint64_t>(field) << 16) | chunk);
    hr = Lookup(key, &s, [&column, chunk, treeColumns] {
      std::string text = std::string("SELECT ") + (treeColumns ? kTreeColumns : "*") + " FROM QRNEntry WHERE " + column;
      if (chunk == 1) {
        text += "=?";
      } else {
        text += " IN (";
        for (unsigned i = 0; i < chunk; ++i) text += i == 0 ? "?" : ",?";
        text += ")";
      }
      return A(text);
    });
    if (FAILED(hr)) return hr;
    if (!Begin(s)) return Fail(s);
    for (unsigned i = 0; i < chunk; ++i) {
      const bool bound = texts != nullptr ? s->stmt.SetArgValText(i + 1, texts[done + i], true)
                                          : s->stmt.SetArgValInt64(i + 1, static_cast<int64_t>(values[done + i]));
      if (!bound) return Fail(s);
    }
    hr = Finish(s, 0, &out, false, treeColumns);
    if (FAILED(hr)) return hr;
    done += chunk;
  }
  return S_OK;
}

HRESULT DBStore::GetKnownWsids(TextList& wsids, uint64_t& latest) {
  latest = 0;
  HRESULT hr = EnsureOpen();
  if (FAILED(hr)) return hr;
  if (wsids.GetCapacity() - wsids.GetCount() < sizeHint_ && !wsids.Grow(sizeHint_)) return E_OUTOFMEMORY;
  CachedStmt* s = nullptr;
  hr = Lookup(Key(OP_KNOWN_WSIDS, 0), &s,
              [] { return AnsiStr("SELECT wsid, wschangedat FROM QRNEntry WHERE wsid IS NOT NULL"); });
  if (FAILED(hr)) return hr;
  if (!Begin(s)) return Fail(s);
  uint64_t rows = 0;
  for (;;) {
    bool done = false;
    if (!s->stmt.Step(done)) return Fail(s);
    if (done) break;
    ++rows;
    const AnsiStr wsid = s->stmt.GetColValText(0);
    const uint64_t changed = static_cast<uint64_t>(s->stmt.GetColValInt64(1));
    // Taken before the filter below, so the time of a skipped row counts as well.
    if (changed > latest) latest = changed;
    const char first = wsid.GetStr()[0];
    if (first == '$' || first == 'X' || KroBase::IsComplexWSID(wsid)) continue;
    if (!wsids.Add(wsid)) {
      s->timer.Stop(rows);
      return E_OUTOFMEMORY;
    }
  }
  s->timer.Stop(rows);
  // Some room above the present length: a list of 300 reserves 428 next time.
  sizeHint_ = wsids.GetCount() + 128;
  return S_OK;
}

}  // namespace

// The caller gets the first reference and has to release it. No file is touched yet; that waits
// for Open, Create or the first query. The engine must not be null, as the constructor calls it.
HRESULT NewDBStore(IDBStore** store, ISyncSystem* engine, const Directory& dataFolder) {
  if (store == nullptr) return E_POINTER;
  *store = new (std::nothrow) DBStore(engine, dataFolder);
  return *store != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace Tyvo
