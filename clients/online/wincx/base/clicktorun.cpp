// Click-to-Run class lookup and Office version names: see clicktorun.h.
#include "clients/online/wincx/base/clicktorun.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "clients/common/logs/cxtrace.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

// Finds the in-process server DLL of a COM class in the registry that Click-to-Run keeps below an
// Office key. RegGetClickToRunDLL picks the subkey with the highest version, looks for the class
// list there and then directly below the Office key, and reads the server path of the class.
// Version names are parsed into five numbers so that they compare by value and not as text. A step
// that finds nothing ends the search with an empty File.
constexpr const char* kNativeClassList = "ClickToRun\\REGISTRY\\MACHINE\\Software\\Classes\\CLSID";
constexpr const char* kWowClassList = "ClickToRun\\REGISTRY\\MACHINE\\Software\\Classes\\Wow6432Node\\CLSID";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// An unsigned decimal number filling the slice after leading white space. A number too large for 32
// bits is no number: it would otherwise compare as a wrapped, smaller one.
bool ParseSlice(const char* from, const char* to, uint32_t& value) {
  while (from < to && IsBlank(*from)) ++from;
  // Empty or all blank: no number.
  if (from == to) return false;
  uint64_t number = 0;
  for (; from < to; ++from) {
    if (*from < '0' || *from > '9') return false;
    number = number * 10 + static_cast<unsigned>(*from - '0');
    // Tested after each digit, so the 64-bit value cannot overflow: 4294967295 passes, 4294967296
    // is refused.
    if (number > 0xFFFFFFFFull) return false;
  }
  value = static_cast<uint32_t>(number);
  return true;
}

// Appends to a copy, so the caller's key keeps its path.
Registry Below(const Registry& key, const char* path) {
  Registry sub(key);
  sub.Append(AnsiStr(path));
  return sub;
}

void TraceMiss(const char* what, const AnsiStr& where) {
  Trace(kTraceInfo, what);
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[%s]", where.GetStr()));
}

}  // namespace

// Reads up to five parts and stops at the first that is no number: "16.0.x" gives 16, 0, 0, 0, 0.
// The object changes only on success, when at least one part was read.
bool OfficeVersion::Parse(const AnsiStr& given) {
  uint32_t parsed[5] = {0, 0, 0, 0, 0};
  unsigned count = 0;
  const char* at = given.GetStr();
  const char* end = at + given.GetLen();
  while (count < 5) {
    const char* dot = std::find(at, end, '.');
    if (!ParseSlice(at, dot, parsed[count])) break;
    ++count;
    // The last slice ended at the end of the text; stepping on would move past it.
    if (dot == end) break;
    at = dot + 1;
  }
  if (count == 0) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("OfficeVersion::Parse: [%s] ignored", given.GetStr()));
    return false;
  }
  std::copy(parsed, parsed + 5, part);
  // The name as given is kept, because FindNewestVersionKey needs it to open the key again.
  text = given;
  return true;
}

// Compares numerically from the left, so 16.10 is newer than 16.9; missing parts count as 0.
int CompareOfficeVersions(const OfficeVersion& a, const OfficeVersion& b) {
  for (unsigned i = 0; i < 5; ++i) {
    if (a.part[i] < b.part[i]) return -1;
    if (a.part[i] > b.part[i]) return 1;
  }
  return 0;
}

Registry FindNewestVersionKey(const Registry& key) {
  std::vector<OfficeVersion> versions;
  const unsigned count = key.GetKeyCount();
  for (unsigned i = 0; i < count; ++i) {
    OfficeVersion version;
    if (version.Parse(key.GetKey(i))) versions.push_back(version);
  }
  // Its empty path is how RegGetClickToRunDLL recognizes that no subkey had a version name.
  if (versions.empty()) return Registry();
  // "16.0" and "16.0.0" compare equal; the stable sort keeps their order, so the one enumerated
  // later is taken.
  std::stable_sort(versions.begin(), versions.end(), [](const OfficeVersion& a, const OfficeVersion& b) {
    return CompareOfficeVersions(a, b) < 0;
  });
  Registry newest(key);
  newest.Append(versions.back().text);
  return newest;
}

QivGuiBase::File RegGetClickToRunDLL(const Registry& officeKey, const GUID& classId, bool nativeClasses) {
  // 1
  if (!officeKey.IsKey()) {
    TraceMiss("ClickToRun-based 3rd-party product registration not found:", officeKey.GetPath());
    return QivGuiBase::File();
  }
  // 2
  const Registry versionKey = FindNewestVersionKey(officeKey);
  if (versionKey.GetPath().GetLen() == 0) return QivGuiBase::File();
  const char* listPath = nativeClasses ? kNativeClassList : kWowClassList;
  Registry classList = Below(versionKey, listPath);
  if (!classList.IsKey()) {
    classList = Below(officeKey, listPath);
    if (!classList.IsKey()) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("ClickToRun registry [%s]", listPath));
      Trace(kTraceInfo, QivGuiBase::FmtArgs("         neither in [%s]", versionKey.GetPath().GetStr()));
      Trace(kTraceInfo, QivGuiBase::FmtArgs("             nor in [%s]", officeKey.GetPath().GetStr()));
      return QivGuiBase::File();
    }
  }
  // 3
  Registry classKey(classList);
  classKey.Append(QivTP::GuidStr::Get(classId));
  if (!classKey.IsKey()) {
    TraceMiss("ClickToRun-specific COM class registry not found:", classKey.GetPath());
    return QivGuiBase::File();
  }
  // 4
  const AnsiStr server = classKey.Read(AnsiStr("InprocServer32"), AnsiStr(""));
  // A missing value and an empty one are treated alike.
  if (server.GetLen() == 0) {
    TraceMiss("ClickToRun-specific COM server registration not found:", classKey.GetPath());
    return QivGuiBase::File();
  }
  // 5
  const QivGuiBase::File file(server);
  // A registered path is returned only if the file is really there.
  if (file.Exists()) return file;
  TraceMiss("ClickToRun-specific COM in-process server not found:", server);
  return QivGuiBase::File();
}

}  // namespace CX
