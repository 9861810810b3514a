// The column catalogue of the entry table and the binding of entries to statements and back.
#include <cstring>

#include "clients/sync/filesystem/entry/sentry.h"
#include "qiv/oss/sql/db/sqldb.h"

namespace Tyvo {
namespace {

// The column list of the insert; every column name is a view into it.
constexpr char kFieldNameList[] =
    "(fsid, fscreatedat, fschangedat, fsname, fstype, fsflags, fsblobsize, fsblobhash, fsidtarget, fsidparent, "
    "wsid, wschangedat, wsname, wstype, wsflags, wsblobsize, wsblobchangedat, wscleanpoint, red, todo, load, move, "
    "note, fsixtarget, fsixparent, fsidwsheir, fsixwsheir, lansecret, redseenat, todoseenat, moveseenat, "
    "wsblobhash, fsmeta1, wsmeta1)";

struct Name {
  unsigned offset;
  unsigned length;
};

// The names' places in the list, found once.
const Name* Names() {
  static const struct Table {
    Name names[SEntry::kFieldCount + 1];
    Table() : names() {
      unsigned field = 1;
      const char* p = kFieldNameList + 1;
      while (field <= SEntry::kFieldCount) {
        const char* end = p + strcspn(p, ",)");
        names[field] = {static_cast<unsigned>(p - kFieldNameList), static_cast<unsigned>(end - p)};
        ++field;
        p = end + 2;  // past ", "
      }
    }
  } table;
  return table.names;
}

bool Bind(const SEntry& e, QivOssSQL::SqlStmt& stmt, unsigned field, unsigned index) {
  auto i64 = [&](uint64_t v) { return stmt.SetArgValInt64(index, static_cast<int64_t>(v)); };
  auto i32 = [&](uint32_t v) { return stmt.SetArgValInt32(index, static_cast<int32_t>(v)); };
  auto text = [&](const AnsiStr& v) { return stmt.SetArgValText(index, v, true); };
  switch (field) {
    case 1: return i64(e.fsid);
    case 2: return i64(e.fscreatedat);
    case 3: return i64(static_cast<uint64_t>(e.fschangedat));
    case 4: return text(e.fsname);
    case 5: return i32(e.fstype);
    case 6: return i32(e.fsflags);
    case 7: return i64(static_cast<uint64_t>(e.fsblobsize));
    case 8: return text(e.fsblobhash);
    case 9: return i64(e.fsidtarget);
    case 10: return i64(e.fsidparent);
    case 11: return text(e.wsid);
    case 12: return i64(static_cast<uint64_t>(e.wschangedat));
    case 13: return text(e.wsname);
    case 14: return i32(e.wstype);
    case 15: return i32(e.wsflags);
    case 16: return i64(static_cast<uint64_t>(e.wsblobsize));
    case 17: return i64(static_cast<uint64_t>(e.wsblobchangedat));
    case 18: return i64(static_cast<uint64_t>(e.wscleanpoint));
    case 19: return i32(static_cast<uint32_t>(e.red));
    case 20: return i32(e.todo);
    case 21: return i32(e.load);
    case 22: return i32(e.move);
    case 23: return text(e.note);
    case 24: return i64(e.fsixtarget);
    case 25: return i64(e.fsixparent);
    case 26: return i64(e.fsidwsheir);
    case 27: return i64(e.fsixwsheir);
    case 28: return text(e.lansecret);
    case 29: return i64(static_cast<uint64_t>(e.redseenat));
    case 30: return i64(static_cast<uint64_t>(e.todoseenat));
    case 31: return i64(static_cast<uint64_t>(e.moveseenat));
    case 32: return text(e.wsblobhash);
    case 33: return stmt.SetArgValBlob(index, e.fsmeta1, true);
    case 34: return text(e.wsmeta1);
    default: return false;
  }
}

void Read(SEntry& e, const QivOssSQL::SqlStmt& stmt, unsigned field) {
  const unsigned col = field - 1;
  // Each column read once, in the form its field takes.
  const auto u64 = [&] { return static_cast<uint64_t>(stmt.GetColValInt64(col)); };
  const auto s64 = [&] { return stmt.GetColValInt64(col); };
  const auto u32 = [&] { return static_cast<uint32_t>(stmt.GetColValInt32(col)); };
  switch (field) {
    case 1: e.fsid = u64(); break;
    case 2: e.fscreatedat = u64(); break;
    case 3: e.fschangedat = s64(); break;
    case 4: e.fsname = stmt.GetColValText(col); break;
    case 5: e.fstype = u32(); break;
    case 6: e.fsflags = u32(); break;
    case 7: e.fsblobsize = s64(); break;
    case 8: e.fsblobhash = stmt.GetColValText(col); break;
    case 9: e.fsidtarget = u64(); break;
    case 10: e.fsidparent = u64(); break;
    case 11: e.wsid = stmt.GetColValText(col); break;
    case 12: e.wschangedat = s64(); break;
    case 13: e.wsname = stmt.GetColValText(col); break;
    case 14: e.wstype = u32(); break;
    case 15: e.wsflags = u32(); break;
    case 16: e.wsblobsize = s64(); break;
    case 17: e.wsblobchangedat = s64(); break;
    case 18: e.wscleanpoint = s64(); break;
    case 19: e.red = static_cast<int32_t>(u32()); break;
    case 20: e.todo = u32(); break;
    case 21: e.load = u32(); break;
    case 22: e.move = u32(); break;
    case 23: e.note = stmt.GetColValText(col); break;
    case 24: e.fsixtarget = u64(); break;
    case 25: e.fsixparent = u64(); break;
    case 26: e.fsidwsheir = u64(); break;
    case 27: e.fsixwsheir = u64(); break;
    case 28: e.lansecret = stmt.GetColValText(col); break;
    case 29: e.redseenat = s64(); break;
    case 30: e.todoseenat = s64(); break;
    case 31: e.moveseenat = s64(); break;
    case 32: e.wsblobhash = stmt.GetColValText(col); break;
    case 33: e.fsmeta1 = stmt.GetColValBlob(col); break;
    case 34: e.wsmeta1 = stmt.GetColValText(col); break;
    default: break;
  }
}

}  // namespace

AnsiSubStr SEntry::GetFieldName(unsigned n) {
  if (n < 1 || n > kFieldCount) return AnsiSubStr();
  const Name& name = Names()[n];
  return AnsiSubStr(kFieldNameList + name.offset, name.length);
}

AnsiStr SEntry::GetFieldNameList() { return AnsiStr(kFieldNameList); }

AnsiStr SEntry::GetFieldNamePlaceholders(unsigned n) {
  AnsiStr text('(');
  for (unsigned i = 0; i < n; ++i) text.Append(i == 0 ? "?" : ",?");
  text.Append(')');
  return text;
}

AnsiStr SEntry::FmtFieldSet(uint64_t set, const AnsiStr& suffix, const AnsiStr& separator) {
  AnsiStr text;
  bool first = true;
  for (unsigned n = 1; n <= kFieldCount; ++n) {
    if ((set & FLDNUM2SET(n)) == 0) continue;
    if (!first) text.Append(separator);
    first = false;
    text.Append(GetFieldName(n));
    text.Append(suffix);
  }
  return text;
}

bool SEntry::PutInto(const SEntry& entry, QivOssSQL::SqlStmt& stmt) {
  for (unsigned n = 1; n <= kFieldCount; ++n) {
    if (!Bind(entry, stmt, n, n)) return false;
  }
  return true;
}

bool SEntry::PutInto(const SEntry& entry, QivOssSQL::SqlStmt& stmt, unsigned& index, uint64_t set) {
  for (unsigned n = 1; n <= kFieldCount; ++n) {
    if ((set & FLDNUM2SET(n)) == 0) continue;
    const unsigned at = index++;
    if (!Bind(entry, stmt, n, at)) return false;
  }
  return true;
}

bool SEntry::GetFrom(SEntry& entry, const QivOssSQL::SqlStmt& stmt) {
  for (unsigned n = 1; n <= kFieldCount; ++n) Read(entry, stmt, n);
  return true;
}

}  // namespace Tyvo
