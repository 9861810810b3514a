// The event log as one JSON-lines file per source under QIVPLAT_HOME/eventlog.
#include "plat/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "handle.h"
#include "location.h"
#include "plat/error.h"
#include "plat/thread.h"
#include "text.h"

namespace QivPlat {
namespace {

// Turns each reported event into one JSON object on a line of its own and appends it to the file
// named after its source. Registering checks the name and keeps it in a handle object; reporting
// looks that object up, builds the whole line in memory, makes sure the directory exists and
// appends with a single write. The name is checked only at registration, and the file path is
// later built from it unchecked. No file stays open between reports.
class EventSourceObject final : public KernelObject {
 public:
  explicit EventSourceObject(std::string name) : KernelObject(ObjectType::EventSource), name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

// The name becomes a file name inside the log directory: nothing in it may lead elsewhere.
bool UsableSourceName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t unit : name) {
    if (unit < 0x20 || unit == 0x7F || unit == u'/' || unit == u'\\') return false;
  }
  return true;
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative and fall into
  // the control-character branch. As it is, multi-byte UTF-8 passes through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          snprintf(escape, sizeof(escape), "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Matches whole values, not bits: error and warning combined (1 | 2 = 3) fit no case. The null
// result makes ReportEventW refuse the event.
const char* LevelName(WORD type) {
  switch (type) {
    case EVENTLOG_SUCCESS: return "success";
    case EVENTLOG_ERROR_TYPE: return "error";
    case EVENTLOG_WARNING_TYPE: return "warning";
    case EVENTLOG_INFORMATION_TYPE: return "information";
    case EVENTLOG_AUDIT_SUCCESS: return "audit success";
    case EVENTLOG_AUDIT_FAILURE: return "audit failure";
    default: return nullptr;
  }
}

std::string UtcTimeText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  // Room for any int in every field, so that no value can cut the text.
  char text[96];
  snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
           parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

// The log directory, created 0700 with its missing parents.
bool LogDirectory(std::string& path) {
  const std::string& home = HomeDirectory();
  if (home.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  path = home + "/eventlog";
  // Creates one level per pass, from the top down. The search starts at 1 to step over the leading
  // slash: for /a/b/eventlog it makes /a, then /a/b, and when no slash is left the full path. A
  // level that already exists counts as success.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

bool AppendLine(const std::string& file, const std::string& line) {
  // O_NOFOLLOW makes the open fail when the log file's name is a symbolic link, and O_APPEND
  // places each write at the current end of the file.
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  // One write, so that appends of other writers never land inside the line; a short write (a full
  // disk) is a failure, not a line to finish later.
  ssize_t written;
  do {
    written = write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // Saved before close, which may change errno.
  const int writeErrno = errno;
  close(fd);
  if (written < 0) {
    SetLastErrorFromErrno(writeErrno);
    return false;
  }
  if (static_cast<size_t>(written) != line.size()) {
    SetLastError(ERROR_DISK_FULL);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

HANDLE WINAPI RegisterEventSourceW(LPCWSTR server, LPCWSTR source) {
  // Only the local machine is served: a null or empty server name means this one, and a named
  // server is refused.
  if (server != nullptr && server[0] != 0) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return nullptr;
  }
  if (source == nullptr || !UsableSourceName(std::u16string_view(source, Utf16Length(source)))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return InsertHandle(new EventSourceObject(Utf16ToUtf8(source)));
}

BOOL WINAPI ReportEventW(HANDLE log, WORD type, WORD category, DWORD eventId, PSID, WORD count, DWORD dataSize,
                         LPCWSTR* strings, LPVOID data) {
  ObjectRef<EventSourceObject> source = ReferenceHandleAs<EventSourceObject>(log, ObjectType::EventSource);
  if (!source) return FALSE;
  const char* level = LevelName(type);
  if (level == nullptr || (count > 0 && strings == nullptr) || (dataSize > 0 && data == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The strings are kept in two forms: joined by line feeds for reading, and as a JSON array that
  // preserves their borders. "a" and "b" give the message a\nb and the list ["a","b"]. The line
  // feed is escaped when the message is written, so the record still takes one line.
  std::string message;
  std::string list = "[";
  for (WORD i = 0; i < count; ++i) {
    const std::string text = Utf16ToUtf8(strings[i]);
    if (i > 0) {
      message += '\n';
      list += ',';
    }
    message += text;
    AppendJsonString(list, text);
  }
  list += ']';

  std::string line = "{\"time\":";
  AppendJsonString(line, UtcTimeText());
  line += ",\"source\":";
  AppendJsonString(line, source->Name());
  line += ",\"level\":";
  AppendJsonString(line, level);
  line += ",\"type\":" + std::to_string(type);
  line += ",\"category\":" + std::to_string(category);
  line += ",\"id\":" + std::to_string(eventId);
  line += ",\"pid\":" + std::to_string(GetCurrentProcessId());
  line += ",\"thread\":" + std::to_string(GetCurrentThreadId());
  line += ",\"message\":";
  AppendJsonString(line, message);
  line += ",\"strings\":" + list;
  if (dataSize > 0) {
    static const char kHex[] = "0123456789abcdef";
    line += ",\"data\":\"";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (DWORD i = 0; i < dataSize; ++i) {
      // High half first, so the byte 0xAB is written as ab. The data field is left out altogether
      // when there are no bytes.
      line += kHex[bytes[i] >> 4];
      line += kHex[bytes[i] & 15];
    }
    line += '"';
  }
  line += "}\n";

  // Disk is touched only now, after the arguments were accepted and the line is complete, so a
  // refused event creates nothing. The directory is ensured on each report, which lets logging go
  // on if it was deleted in between.
  std::string directory;
  if (!LogDirectory(directory)) return FALSE;
  if (!AppendLine(directory + "/" + source->Name() + ".jsonl", line)) return FALSE;
  return TRUE;
}

BOOL WINAPI DeregisterEventSource(HANDLE log) {
  // Checks the kind of the handle before removing it, so that a handle to some other object is not
  // closed by this call.
  ObjectRef<EventSourceObject> source = ReferenceHandleAs<EventSourceObject>(log, ObjectType::EventSource);
  if (!source) return FALSE;
  return RemoveHandle(log) ? TRUE : FALSE;
}
