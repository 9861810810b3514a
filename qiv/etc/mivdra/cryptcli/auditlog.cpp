// The audit log of a key-server group: every key server's CSV log appended to one file, and that file
// made under a dated name in the user's downloads.
#include "qiv/etc/mivdra/cryptcli/cryptclient.h"
#include "qiv/etc/mivdra/cryptcli/tracing_internal.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/faststream.h"
#include "qiv/gui/base/files/stream.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/json.h"
#include "plat/fileops.h"

namespace QivMivdra {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

// The lookup uses the lower-case name because HttpRequest stores header names in lower case.
// Parameters after the semicolon and blanks around the type are cut: "TEXT/CSV; charset=utf-8"
// gives "TEXT/CSV", its case kept. A missing or non-string header gives an empty text, which
// DownloadAuditLog refuses like any other wrong type.
AnsiStr ContentTypeOf(const KVMap& headers) {
  const Val* value = headers.GetPtr(AnsiStr("content-type"));
  AnsiStr type = value != nullptr && value->GetType() == QivGuiBase::VAL_STR ? value->GetStr() : AnsiStr();
  const char* text = type.GetStr();
  unsigned end = 0;
  while (end < type.GetLen() && text[end] != ';') ++end;
  unsigned begin = 0;
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return AnsiStr(text + begin, end - begin);
}

}  // namespace

// The position of the "T" is counted before MakeName runs, while the group name still has its own
// length: 10 for "Audit Log ", the group, one space and 10 for the date. With group "G" that is
// index 22. A change to the prefix or the date form must change this sum too.
AnsiStr CryptClient::MakeAuditLogName(const AnsiStr& groupName, const datetime& local) {
  AnsiStr stamp = QivGuiBase::DateTime2ISOStr(local, nullptr, nullptr);
  AnsiStr name = AnsiStr("Audit Log ") + groupName + " " + stamp + ".csv";
  // "T" between date and time becomes a hyphen; the colons of the time follow through MakeName.
  const unsigned at = 10 + 11 + groupName.GetLen();
  // A stamp too short, or without a "T" at that place, leaves the name as it is.
  if (at < name.GetLen() && name.GetStr()[at] == 'T') {
    name = AnsiStr(name.GetStr(), at) + "-" + AnsiStr(name.GetStr() + at + 1);
  }
  return QivGuiBase::File::MakeName(name);
}

// Appends to the output and does not roll back: after a failure at a later key server, the logs of
// earlier ones are still in the file. GetAuditLog therefore removes the file when this returns
// false.
bool CryptClient::DownloadAuditLog(const AnsiStr& group, const QivGuiBase::File& output) {
  // Both counters go back to zero so that the round begins at the first key server and the logs
  // follow in list order.
  keyServers.start = 0;
  keyServers.tried = 0;
  if (keyServers.urls.GetCount() == 0) {
    SetErrorMessage("Invalid key server URL");
    return false;
  }
  KVMap members;
  members.Set(AnsiStr("groupId"), Val(group));
  const KVMap envelope = MakeEnvelope(RequestGetAuditLog, members);
  bool delivered = false;
  while (NextKeyServer()) {
    QivGuiBase::TempFile temporary(
        QivGuiBase::File(QivGuiBase::FileTypeUnique, AnsiStr("auditlog-") + group + ".tmp", true));
    if (temporary.GetName().GetLen() == 0) {
      // The system error is turned into text first, before further calls can change it.
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not create temporary file: %s", reason.GetStr());
      return false;
    }
    // A key server that fails its check is skipped, and the loop goes on. From here on, a failed
    // token, post, type check or copy ends the whole download instead, so a log with a gap is not
    // reported as success.
    if (!CheckKeyServer()) {
      temporary.Cleanup();
      continue;
    }
    // The token is fetched inside the loop, so the headers of the following post carry one
    // obtained for the current key server.
    if (!GetAuthorizationToken(GetRequestName(RequestGetAuditLog), group, KVMap())) {
      temporary.Cleanup();
      return false;
    }
    if (!HttpPost(MakeKeyServerUrl(AnsiStr("rest/json")), envelope, GetAuthzHeaders(), temporary)) {
      temporary.Cleanup();
      return false;
    }
    const AnsiStr type = ContentTypeOf(responseHeaders);
    // The answer's body is already in the temporary file, whatever its type. If it is JSON,
    // CheckResponse can replace this general message with the server's own status, such as "612
    // Auditlog Error". The result is false either way.
    if (AnsiStr::Compare(type.GetStr(), "text/csv", true) != 0) {
      SetErrorMessage("Unexpected content type %s", type.GetStr());
      AnsiStr text;
      bool read = false;
      {
        QivGuiBase::FastReadStream reader(temporary);
        read = reader.Read(text);
      }
      Val parsed;
      AnsiStr error;
      if (read && QivGuiBase::JSON2Val(text, parsed, error)) {
        KVMap payload;
        CheckResponse(parsed.GetType() == QivGuiBase::VAL_DIC ? parsed.GetDic() : KVMap(), RequestGetAuditLog, payload);
      }
      temporary.Cleanup();
      return false;
    }
    QivGuiBase::ReadStream reader(temporary, QivGuiBase::ReadStreamText);
    if (!reader.IsOpen()) {
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not read from %s: %s", temporary.GetName().GetStr(), reason.GetStr());
      temporary.Cleanup();
      return false;
    }
    // Measured again for each key server, before the writer opens. Once one log has put a line
    // into the output, the header lines of the later logs are dropped.
    const bool empty = output.GetSize() == 0;
    QivGuiBase::WriteStream writer(output, QivGuiBase::WriteStreamAppendText);
    if (!writer.IsOpen()) {
      const AnsiStr reason = SystemErrorText();
      SetErrorMessage("Could not write to %s: %s", output.GetName().GetStr(), reason.GetStr());
      reader.Close();
      temporary.Cleanup();
      return false;
    }
    AnsiStr line;
    bool written = true;
    // The first line is read in both cases and written just when the output was empty. The loop
    // below then starts at the second line.
    if (reader.ReadLn(line) && empty) written = writer.Write(line.GetStr()) && writer.Write('\n');
    while (written && reader.ReadLn(line)) written = writer.Write(line.GetStr()) && writer.Write('\n');
    const bool readOk = reader.GetState() == QivGuiBase::StreamGood && reader.Close();
    const bool writeOk = written && writer.GetState() == QivGuiBase::StreamGood && writer.Close();
    if (!readOk || !writeOk) {
      const AnsiStr reason = SystemErrorText();
      // When both sides failed, the read error is the one reported.
      if (!readOk) {
        SetErrorMessage("Could not read from %s: %s", temporary.GetName().GetStr(), reason.GetStr());
      } else {
        SetErrorMessage("Could not write to %s: %s", output.GetName().GetStr(), reason.GetStr());
      }
      temporary.Cleanup();
      return false;
    }
    temporary.Cleanup();
    delivered = true;
  }
  // A download that no key server delivered is no audit log, though every failure was only a key
  // server out of reach: the last check's error says why.
  return delivered;
}

bool CryptClient::GetAuditLog(const AnsiStr& group, const AnsiStr& groupName, AnsiStr& fileName) {
  LONG day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
  datetime local{};
  // The call hands out the day first, while datetime starts with the year. If the clock cannot be
  // read, the fields stay zero and the export still goes on.
  if (QivGuiBase::GetCurrentDateTime(day, month, year, hour, minute, second, millisecond)) {
    local = datetime{year, month, day, hour, minute, second};
  }
  const QivGuiBase::Directory folder(QivGuiBase::DirectoryDownloads);
  const QivGuiBase::File file(folder, MakeAuditLogName(groupName, local));
  // The file is made before any request, so a folder that cannot be written fails early and the
  // download finds an empty file, which makes it keep the first header line.
  if (!file.Create()) {
    DWORD code = GetLastError();
    if (code == 0) code = static_cast<DWORD>(_doserrno);
    const AnsiStr reason = QivGuiBase::GetErrorMessage(code, 0, 1);
    SetErrorMessage("Could not create %s: %s", file.GetName().GetStr(), reason.GetStr());
    return false;
  }
  if (!DownloadAuditLog(group, file)) {
    file.Remove(true);
    return false;
  }
  // Set on success alone; after a failure the caller's text is unchanged.
  fileName = file.GetName();
  return true;
}

}  // namespace QivMivdra
