/*
 * Works out what a load's data source text is and puts the outcome into the DocEntry.
 * CheckLegacyData sorts the text by its form: without a URI scheme it is decoded as Base64 into a
 * new file; with one it is kept as the compare URL or searched for a NAME part that names an empty
 * file under "Data". A failure returns an HRESULT with a message and leaves no new path in
 * entry.datasource. RefuseExtension stands apart from this path and creates nothing.
 */
#include "clients/online/wincx/opening/datasource.h"

#include <cstring>
#include <string>
#include <vector>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/base/documents/downloadtexts.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/variant.h"
#include "qiv/gui/base/values/codecs.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

constexpr const char* kNoName = "No valid file name provided for data source download";
constexpr const char* kNotData = "Data source has to be an URI or a BASE-64 string";
constexpr unsigned kMaxNameLength = 200;

// A scheme of at least two letters before the colon (a drive letter is no scheme).
bool HasUriScheme(const AnsiStr& text) {
  const char* p = text.GetStr();
  // "https:" counts 5 letters and goes on to the colon test, while "C:\list.csv" counts 1 and
  // stops here. The Base64 alphabet has no colon, so encoded content never passes as a URI.
  unsigned letters = 0;
  while ((p[letters] >= 'a' && p[letters] <= 'z') || (p[letters] >= 'A' && p[letters] <= 'Z')) ++letters;
  if (letters < 2) return false;
  const char* q = p + letters;
  while ((*q >= 'a' && *q <= 'z') || (*q >= 'A' && *q <= 'Z') || (*q >= '0' && *q <= '9') || *q == '+' || *q == '-' ||
         *q == '.')
    ++q;
  return *q == ':';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path is taken by reference and emptied, so passing entry.datasource also makes the entry
// forget the file. A failed delete is only traced.
void RemoveFailed(AnsiStr& path) {
  const QivGuiBase::WideStr wide(path);
  if (!DeleteFileW(wide.GetStr()))
    Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |unable to remove [%s]", path.GetStr()));
  path = AnsiStr();
}

HRESULT Fail(AnsiStr& message, const char* text, HRESULT result) {
  message = AnsiStr(text);
  return result;
}

HRESULT TakeBase64(DocEntry& entry, AnsiStr& message, const AnsiStr& text) {
  AnsiStr error, path;
  HRESULT result = KroBase::CreateNatFile(error, path, AnsiStr("base64"), AnsiStr("data"), AnsiStr("Data"));
  if (FAILED(result)) {
    message = error;
    return result;
  }
  // Set before decoding, so that both failure exits below can delete the file and clear the field
  // through RemoveFailed.
  entry.datasource = path;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |data will be written into [%s]", path.GetStr()));
  // Base64 gives at most three bytes per four characters; the size is known before anything is read.
  unsigned length = static_cast<unsigned>((static_cast<uint64_t>(text.GetLen()) * 3) / 4);
  // The size was computed in 64 bits so that a long text cannot wrap; 32 characters give 24 bytes.
  // The extra byte keeps the buffer non-empty when length is 0, as for a single character.
  std::vector<unsigned char> bytes(length + 1);
  if (!QivGuiBase::B64Str2Binary(text, bytes.data(), length)) {
    RemoveFailed(entry.datasource);
    return Fail(message, kNotData, HRESULT_FROM_WIN32(13));
  }
  const QivGuiBase::WideStr wide(path);
  HANDLE file = CreateFileW(wide.GetStr(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool ok = file != INVALID_HANDLE_VALUE && WriteFile(file, bytes.data(), length, &written, nullptr) && written == length;
  // Read before CloseHandle, which could replace the code. A short write may set no code;
  // ERROR_WRITE_FAULT then keeps the result a failure.
  const DWORD code = ok ? 0 : GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) {
    RemoveFailed(entry.datasource);
    result = HRESULT_FROM_WIN32(code != 0 ? code : ERROR_WRITE_FAULT);
    message = QivGuiBase::FmtArgs("Failed to write base-64 data into file (0x%08X)", static_cast<unsigned>(result));
    return result;
  }
  return 0;
}

// The file of the NAME part: its last component, made safe, created beneath "Data".
HRESULT TakeNamedFile(DocEntry& entry, AnsiStr& message, const AnsiStr& uri) {
  AnsiStr name;
  if (!FindDatasourceName(uri, name)) return Fail(message, kNoName, DISP_E_PARAMNOTFOUND);
  const char* text = name.GetStr();
  const char* last = text;
  // Both separators count, and the name is already unescaped: "..\..\evil.csv" leaves "evil.csv",
  // while "dir/" leaves an empty tail that is refused below.
  for (const char* p = text; *p != 0; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  const AnsiStr tail(last);
  if (tail.GetLen() == 0 || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0)
    return Fail(message, kNoName, DISP_E_PARAMNOTFOUND);
  const AnsiStr clean = QivGuiBase::MakeTail(tail, kMaxNameLength);
  HRESULT result = 0;
  AnsiStr error;
  const QivGuiBase::Directory data = KroBase::CreateNatDir(AnsiStr("Data"), &result, &error);
  if (FAILED(result)) {
    message = error;
    return result;
  }
  const QivGuiBase::WideStr directoryName(data.GetName());
  // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. The handle is the base for
  // the file created next and is closed whether or not that works.
  HANDLE directory = CreateFileW(directoryName.GetStr(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory == INVALID_HANDLE_VALUE) {
    result = HRESULT_FROM_WIN32(GetLastError());
    message = QivGuiBase::FmtArgs("Unable to open [%s] (0x%08X)", data.GetName().GetStr(), static_cast<unsigned>(result));
    return result;
  }
  const QivGuiBase::WideStr wideName(clean);
  HANDLE file = CreateFileBeneathW(directory, wideName.GetStr(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
  CloseHandle(directory);
  if (file == INVALID_HANDLE_VALUE) return Fail(message, kNoName, DISP_E_PARAMNOTFOUND);
  // Nothing is written, so an empty file stays behind for the download. The entry gets path and
  // URL only once the file exists.
  CloseHandle(file);
  entry.datasource = QivGuiBase::GetSlashedPath(data.GetName()) + clean;
  entry.datasourceUrl = uri;
  Trace(kTraceInfo, QivGuiBase::FmtArgs("|EXEC|           |data will be loaded into [%s]", entry.datasource.GetStr()));
  return 0;
}

}  // namespace

HRESULT RefuseExtension(const DocEntry& entry, AnsiStr& message) {
  if (!IsRefusedExtension(entry.extension)) return 0;
  message = FillText(GetText(309, AnsiStr("The file [%1$s] must not be started.")),
                     {entry.GetDisplayName() + "." + entry.extension});
  return E_ACCESSDENIED;
}

// Works in a single pass, so output is not unescaped again: "%2541" becomes "%41". A plus sign
// stays a plus sign.
AnsiStr UrlUnescape(const AnsiStr& text) {
  std::string out;
  const char* p = text.GetStr();
  const unsigned n = text.GetLen();
  for (unsigned i = 0; i < n; ++i) {
    if (p[i] == '%') {
      // -1 marks a missing or non-hex digit, and the percent sign is then copied as it stands.
      // "%41" gives 4 * 16 + 1 = 65, the letter A.
      const int high = i + 1 < n ? HexValue(p[i + 1]) : -1;
      const int low = i + 2 < n ? HexValue(p[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += p[i];
  }
  return AnsiStr(out.data(), static_cast<unsigned>(out.size()));
}

bool FindDatasourceName(const AnsiStr& uri, AnsiStr& name) {
  const char* query = std::strchr(uri.GetStr(), '?');
  if (query == nullptr) return false;
  ++query;
  const char* end = std::strchr(query, '#');
  // The query is cut at '#' and split at '&' and '=' before unescaping, so an escaped "%26" inside
  // a value does not end it.
  const std::string all(query, end != nullptr ? static_cast<size_t>(end - query) : std::strlen(query));
  size_t from = 0;
  while (from <= all.size()) {
    size_t amp = all.find('&', from);
    if (amp == std::string::npos) amp = all.size();
    const std::string part = all.substr(from, amp - from);
    const size_t eq = part.find('=');
    // A part with no value is passed over and the search goes on, so "NAME=&other=1" finds no
    // name.
    if (eq != std::string::npos && eq + 1 < part.size()) {
      const AnsiStr key = UrlUnescape(AnsiStr(part.data(), static_cast<unsigned>(eq)));
      if (AnsiStr::Compare(key.GetStr(), "NAME", true) == 0) {
        name = UrlUnescape(AnsiStr(part.data() + eq + 1, static_cast<unsigned>(part.size() - eq - 1)));
        return true;
      }
    }
    // After the last part amp equals all.size(), so from becomes one more than the size and the
    // loop ends.
    from = amp + 1;
  }
  return false;
}

// The result 1 for an empty text is no failure code, so callers that may have no data source must
// test with FAILED, not against 0.
HRESULT CheckLegacyData(DocEntry& entry, AnsiStr& message, const AnsiStr& datasource) {
  if (datasource.GetLen() == 0) return 1;
  if (!HasUriScheme(datasource)) {
    const QivGuiBase::WideStr wide(datasource);
    const DWORD attributes = GetFileAttributesW(wide.GetStr());
    // The path of an existing file is refused here, before its text could be tried as Base64.
    if (attributes != INVALID_FILE_ATTRIBUTES) return Fail(message, kNotData, HRESULT_FROM_WIN32(13));
    return TakeBase64(entry, message, datasource);
  }
  if (entry.options.IsGiven(kOptionCompare)) {
    entry.compareUrl = datasource;
    return 0;
  }
  return TakeNamedFile(entry, message, datasource);
}

}  // namespace CX
