/*
 * Turns the loosely typed values of a request into a normalised query and keeps that query as a
 * directory of text files. The request constructor sorts and joins the objects, derives the state
 * name from a hash and builds a short display text; the other constructor reads the fields back
 * from a directory. FindState and CreateState both set stateDirectory, InitializeState and
 * ActivateState then write into it, so one of them or a caller must have set it before. A query
 * without objects or without a parent counts as incomplete, and the finding and writing methods
 * refuse it.
 */
#include "clients/kro/base/query/objselection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/kro/base/values/wdic.h"

namespace KroBase {

using QivGuiBase::Directory;
using QivGuiBase::File;
using QivGuiBase::Val;
using QivGuiBase::WideStr;

namespace {

// Counted in UTF-16 code units, separator included.
constexpr unsigned kDisplayLimit = 50;
const char* const kQueryFile = "query.txt";
const char* const kArgsFile = "args.txt";
const char* const kFilterFile = "filter.txt";
const char* const kParentFile = "parent.txt";
const char* const kDisplayFile = "display.txt";
const char* const kLocationFile = "location.txt";
const char* const kDataFile = "data.db";

void TraceQuery(const AnsiStr& line) { QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, line); }
void WarnQuery(const AnsiStr& line) { QivGuiTrace::TraceStr(0x1000, 4, __FILE__, __LINE__, line); }

AnsiStr TypeName(const Val& value) {
  const QivGuiBase::AnsiSubStr name = QivGuiBase::ValType2Str(value.GetType());
  return AnsiStr(static_cast<const char*>(name), name.GetLen());
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one matches at every
// position. With "4", "and %1$s more (%1$s)" becomes "and 4 more (4)".
AnsiStr ReplaceAll(const AnsiStr& text, const char* what, const AnsiStr& with) {
  std::string out(text.GetStr(), text.GetLen());
  const size_t n = strlen(what);
  for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.GetLen()))
    out.replace(at, n, with.GetStr(), with.GetLen());
  return AnsiStr(out.c_str(), static_cast<unsigned>(out.size()));
}

// The text of a state file, empty when it is missing or cannot be read.
AnsiStr ReadStateFile(const Directory& directory, const char* name, bool* readable = nullptr) {
  StrSource source(File(directory, AnsiStr(name)));
  // Lets a caller tell an empty file from an unreadable one, which both give empty text. HasState
  // needs this, as arguments and format may rightly be empty.
  if (readable != nullptr) *readable = source.error.GetLen() == 0;
  return source.error.GetLen() == 0 ? source.text : AnsiStr();
}

AnsiStr ShowNone(const AnsiStr& text, const char* none) { return text.GetLen() != 0 ? text : AnsiStr(none); }

// The number of a state directory named by the state name, '-' and a decimal number without leading
// zero (what the unique creation makes); 0 for the state name itself, -1 for any other name.
long long StateNumber(const AnsiStr& name, const AnsiStr& stateName) {
  const unsigned n = stateName.GetLen();
  if (name.GetLen() < n || memcmp(name.GetStr(), stateName.GetStr(), n) != 0) return -1;
  // From here on the name is longer than the state name, so the subtraction for digits cannot wrap
  // below zero.
  if (name.GetLen() == n) return 0;
  const char* rest = name.GetStr() + n;
  const unsigned digits = name.GetLen() - n - 1;
  // Nine digits at most keep the number small, and refusing a leading zero gives each number one
  // spelling. For the state name "X-5", "X-5-12" gives 12, while "X-57", "X-5-" and "X-5-01" give
  // -1.
  if (rest[0] != '-' || digits == 0 || digits > 9 || rest[1] == '0') return -1;
  long long number = 0;
  for (unsigned i = 1; i <= digits; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return -1;
    number = number * 10 + (rest[i] - '0');
  }
  return number;
}

// Must stay in the form that StateNumber accepts, or FindState would pass over the directories
// that CreateState makes.
AnsiStr UniqueSuffix(unsigned number) { return AnsiStr("-") + AnsiStr(std::to_string(number).c_str()); }

}  // namespace

// The start value chains texts: hashing "b" from the hash of "a" equals hashing "ab" from 0, which
// is 97 * 31 + 98 = 3105. State directories on disk are named by this value, so a change here
// makes existing states unfindable. The casts fix the sign of a byte whatever the platform's char
// is: 0xC3 counts as -61.
uint32_t ObjQueryHash(const AnsiStr& text, uint32_t start) {
  uint32_t h = start;
  for (unsigned i = 0; i < text.GetLen(); ++i)
    h = h * 31u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text.GetStr()[i])));
  return h;
}

// Arguments and format of another type than text are left empty without an error; only the objects
// and the parent can add to the error text.
ObjQuery::ObjQuery(AnsiStr& error, const Val& objects, const Val& argumentsValue, const Val& formatValue,
                   const Val& parentObject, const Val& parentView, const Val& title, const Val& firstName,
                   const Val& secondName, const AnsiStr& pattern) {
  // The canonical form gives equal arguments in another order the same text, and with it the same
  // state name.
  if (argumentsValue.GetType() == QivGuiBase::VAL_STR) arguments = DomainHrefArgsCanonical(argumentsValue.GetStr());
  if (formatValue.GetType() == QivGuiBase::VAL_STR) format = QivGuiBase::EscapeURL(formatValue.GetStr());

  // Counts the non-empty texts with their duplicates, so the display text may speak of more
  // objects than queryText holds.
  unsigned counted = 0;
  AnsiStr first, second;
  if (objects.GetType() != QivGuiBase::VAL_VEC) {
    error += "query text has type ";
    error += TypeName(objects);
  } else {
    const QivGuiBase::Array<Val> elements = objects.GetVec();
    std::vector<AnsiStr> collected;
    for (unsigned i = 0; i < elements.GetCount(); ++i) {
      const Val& element = elements.GetImp()->Elements()[i];
      if (element.GetType() != QivGuiBase::VAL_STR) {
        WarnQuery(AnsiStr("|QERY|  skip type|") + TypeName(element) + "|");
        continue;
      }
      const AnsiStr text = element.GetStr();
      if (text.GetLen() == 0) continue;
      ++counted;
      collected.push_back(text);
      // The names belong to positions 0 and 1 of the request, not to the first two accepted texts.
      // If element 0 is a number and element 1 a text, first stays empty although one object is
      // counted.
      if (i == 0 && firstName.GetType() == QivGuiBase::VAL_STR) first = QivGuiBase::CleanStr(firstName.GetStr());
      if (i == 1 && secondName.GetType() == QivGuiBase::VAL_STR) second = QivGuiBase::CleanStr(secondName.GetStr());
    }
    // Sorting makes the query text independent of the request's order and puts equal texts side by
    // side, which the loop below needs to drop duplicates by looking at the last kept text alone.
    std::stable_sort(collected.begin(), collected.end(), [](const AnsiStr& a, const AnsiStr& b) {
      return AnsiStr::Compare(a.GetStr(), b.GetStr()) < 0;
    });
    if (collected.empty()) {
      WarnQuery(AnsiStr("|QERY|           |empty|"));
    } else {
      std::string joined;
      const AnsiStr* kept = nullptr;
      for (const AnsiStr& text : collected) {
        if (kept != nullptr && AnsiStr::Compare(kept->GetStr(), text.GetStr()) == 0) continue;
        if (kept != nullptr) joined += ';';
        joined.append(text.GetStr(), text.GetLen());
        kept = &text;
      }
      queryText = AnsiStr(joined.c_str(), static_cast<unsigned>(joined.size()));
      // Arguments, format and query text are hashed in this order, as if they were one text. The
      // hash does not tell apart different splits of the same bytes, so HasState compares the
      // files themselves.
      const uint32_t hash = ObjQueryHash(queryText, ObjQueryHash(format, ObjQueryHash(arguments, 0)));
      stateName = AnsiStr("X-") + AnsiStr(std::to_string(hash).c_str());
    }
  }

  // The display text, in UTF-16 code units.
  WideStr d1, separator, d2;
  if (counted >= 1) d1 = WideStr(first);
  if (counted == 2) d2 = WideStr(second);
  // More than two objects show one name and a count. With five objects the pattern gets 4, the
  // number of further ones; without the placeholder the text shows the total, "... [5]".
  if (counted > 2) {
    if (d1.GetLen() == 0) d1 = WideStr(second);
    if (d1.GetLen() != 0) {
      const AnsiStr count = AnsiStr(std::to_string(counted - 1).c_str());
      if (strstr(pattern.GetStr(), "%1$s") != nullptr) {
        separator = WideStr(AnsiStr(" "));
        d2 = WideStr(ReplaceAll(pattern, "%1$s", count));
      } else {
        d2 = WideStr(AnsiStr(("... [" + std::to_string(counted) + "]").c_str()));
      }
    }
  }
  if (separator.GetLen() == 0 && d1.GetLen() != 0 && d2.GetLen() != 0) separator = WideStr(AnsiStr(", "));
  if (d1.GetLen() == 0 && d2.GetLen() == 0 && title.GetType() == QivGuiBase::VAL_STR) d1 = WideStr(title.GetStr());
  // The second part is cut first, down to half of the room, and the first part gets what is left.
  // With 60 and 40 units and ", ", m is 24, the second keeps 24 and the first 50 - 24 - 2 = 24.
  if (d1.GetLen() + separator.GetLen() + d2.GetLen() > kDisplayLimit) {
    const unsigned s = separator.GetLen();
    const unsigned m = s < kDisplayLimit ? (kDisplayLimit - s) / 2 : 0;
    // A first part shorter than its half passes the unused room on: with 10 units and ", ", the
    // second may keep 24 + 14 = 38.
    const unsigned keep2 = m + (d1.GetLen() < m ? m - d1.GetLen() : 0);
    if (d2.GetLen() > keep2) d2 = RemoveCodeUnits(d2.GetLen() - keep2, d2);
    if (d1.GetLen() + s + d2.GetLen() > kDisplayLimit) {
      // The comparison comes before the subtraction because the lengths are unsigned and would
      // wrap.
      const unsigned keep1 = d2.GetLen() + s >= kDisplayLimit ? 0 : kDisplayLimit - d2.GetLen() - s;
      if (d1.GetLen() > keep1) d1 = RemoveCodeUnits(d1.GetLen() - keep1, d1);
    }
  }
  if (d1.GetLen() == 0 || d2.GetLen() == 0) separator = WideStr();
  displayText = AnsiStr(d1 + separator + d2);

  if (parentObject.GetType() == QivGuiBase::VAL_STR) parent = parentObject.GetStr();
  // Runs before the view is added, so the display text shows the bare parent.
  if (parent.GetLen() != 0 && displayText.GetLen() == 0) displayText = parent;
  if (parent.GetLen() == 0) {
    if (error.GetLen() != 0) error += ", ";
    if (parentObject.GetType() == QivGuiBase::VAL_STR) {
      error += "missing query parent";
    } else {
      error += "query parent has type ";
      error += TypeName(parentObject);
    }
  }
  if (parentView.GetType() == QivGuiBase::VAL_STR && parentView.GetStr().GetLen() != 0) {
    // A view without a parent must not be stored: "$" and the view would make parent non-empty,
    // and IsComplete would accept the query.
    if (parent.GetLen() != 0) {
      parent += "$";
      parent += parentView.GetStr();
    } else {
      WarnQuery(AnsiStr("|QERY|ignore view|") + parentView.GetStr() + "|");
    }
  }
  TraceQuery(AnsiStr("|QERY| initialize|") + stateName + "|args = " + ShowNone(arguments, "none") +
             "|format = " + ShowNone(format, "original") + "|parent = " + parent + "|{" + displayText + "}");
}

ObjQuery::ObjQuery(const AnsiStr& name, const Directory& base)
    : stateDirectory(base, name, QivGuiBase::OutsideName) {
  // A name that was not accepted leaves the directory name empty; all fields then stay empty and
  // no file is read.
  if (stateDirectory.GetName().GetLen() != 0) {
    queryText = ReadStateFile(stateDirectory, kQueryFile);
    arguments = ReadStateFile(stateDirectory, kArgsFile);
    format = ReadStateFile(stateDirectory, kFilterFile);
    parent = ReadStateFile(stateDirectory, kParentFile);
    displayText = ReadStateFile(stateDirectory, kDisplayFile);
    const AnsiStr where = ReadStateFile(stateDirectory, kLocationFile);
    // Stays unset for a state that was never activated, as such a state has no "location.txt".
    if (where.GetLen() != 0) location = Directory(where);
  }
  TraceQuery(AnsiStr("|QERY|       read|") + name + "|args = " + ShowNone(arguments, "none") +
             "|format = " + ShowNone(format, "original") + "|parent = " + parent + "|{" + displayText + "}");
  TraceQuery(AnsiStr("|QERY|   location|") + location.GetName() + "|");
}

ObjQuery::~ObjQuery() = default;

// Compares contents and does not use the state name, so it also works for a query read back from
// disk. Parent and display text are not compared: states that differ only there count as the same.
bool ObjQuery::HasState(const Directory& directory) const {
  bool readable = false;
  const AnsiStr query = ReadStateFile(directory, kQueryFile, &readable);
  if (!readable || !(query == queryText)) return false;
  // The state of the same objects made for other arguments or another format is another state.
  bool argsReadable = false, filterReadable = false;
  const AnsiStr args = ReadStateFile(directory, kArgsFile, &argsReadable);
  const AnsiStr filter = ReadStateFile(directory, kFilterFile, &filterReadable);
  return argsReadable && filterReadable && args == arguments && filter == format;
}

bool ObjQuery::FindState(const WsContext& context) {
  // Cleared first, so a result of false never leaves the directory of an earlier search behind.
  stateDirectory = Directory();
  if (!IsComplete() || stateName.GetLen() == 0) return false;
  const Directory sync = GetCXDataDir(AnsiStr("sync"), context.GetDomainHref(), context.GetUserId());
  if (sync.GetName().GetLen() == 0 || !sync.Exists()) return false;
  // Only the names the unique creation makes count, the plain one first, then by number.
  std::vector<std::pair<long long, Directory>> candidates;
  // The wildcard also matches longer hashes, such as "X-57" for "X-5"; StateNumber sorts these
  // out.
  QivGuiBase::DirectoryIterator list(sync, stateName + "*");
  for (bool more = list.ToFirst(); more; more = list.ToNext()) {
    const Directory candidate = list.GetDirectory();
    const long long number = StateNumber(candidate.GetTail(), stateName);
    if (number >= 0) candidates.emplace_back(number, candidate);
  }
  // Ordered by number because as text "-12" would come before "-3".
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& candidate : candidates) {
    if (HasState(candidate.second)) {
      stateDirectory = candidate.second;
      TraceQuery(AnsiStr("|QERY|found state|") + stateDirectory.GetName() + "|");
      return true;
    }
  }
  return false;
}

bool ObjQuery::CreateState(AnsiStr& error, const WsContext& context) {
  stateDirectory = Directory();
  if (!IsComplete() || stateName.GetLen() == 0) return false;
  HRESULT made = S_OK;
  const Directory sync = CreateCXDataDir(AnsiStr("sync"), context.GetDomainHref(), context.GetUserId(), &made, &error);
  // The query keeps no state directory when the data directory cannot be made.
  if (FAILED(made) || sync.GetName().GetLen() == 0) return false;
  Directory created;
  if (!sync.CreateUnique(created, stateName, UniqueSuffix, nullptr, nullptr)) {
    HrFromSystem(error);
    return false;
  }
  // Set before the call, because InitializeState writes into stateDirectory.
  stateDirectory = created;
  if (InitializeState(error)) {
    TraceQuery(AnsiStr("|QERY|initialized|") + created.GetName() + "|");
    return true;
  }
  if (created.Remove(true, true)) QivGuiTrace::TraceLastError(0x1000, 4, __FILE__, __LINE__,
                                                              (AnsiStr("|QERY|revert init|") + created.GetName() + "|").GetStr());
  // Reset so that after a failure the query does not go on naming the directory it gave up.
  stateDirectory = Directory();
  return false;
}

bool ObjQuery::InitializeState(AnsiStr& error) const {
  if (!IsComplete() || stateDirectory.GetName().GetLen() == 0) return false;
  // The entries refer to this query's own fields, so no text is copied and the table must not
  // outlive the call.
  const struct {
    const char* name;
    const AnsiStr& text;
  } files[] = {{kQueryFile, queryText}, {kArgsFile, arguments}, {kFilterFile, format},
               {kParentFile, parent},   {kDisplayFile, displayText}};
  // Stops at the first file that fails and leaves the earlier ones in place; CreateState cleans up
  // by removing the whole directory.
  for (const auto& f : files)
    if (!StrPersist(error, f.text, File(stateDirectory, AnsiStr(f.name)))) return false;
  // Success drops whatever text the caller's error held before, while the early return above
  // leaves it untouched.
  error = AnsiStr();
  return true;
}

bool ObjQuery::ActivateState(AnsiStr& error, const Directory& where) {
  if (!IsComplete() || stateDirectory.GetName().GetLen() == 0) return false;
  // The location is written before the marker file, so "data.db" is not created by a call that
  // could not record the location.
  if (!StrPersist(error, where.GetName(), File(stateDirectory, AnsiStr(kLocationFile)))) return false;
  QivGuiBase::MemoryFile data;
  if (!data.Create(File(stateDirectory, AnsiStr(kDataFile)))) {
    HrFromSystem(error);
    return false;
  }
  if (!data.Close()) {
    HrFromSystem(error);
    return false;
  }
  // The member changes only after both files are done; a failure at "data.db" leaves the old value
  // here although "location.txt" already holds the new one.
  location = where;
  error = AnsiStr();
  return true;
}

}  // namespace KroBase
