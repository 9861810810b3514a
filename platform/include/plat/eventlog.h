// The event log. Each source writes to its own file, QIVPLAT_HOME/eventlog/<source>.jsonl, one JSON
// line per event, appended in a single write so that lines of several threads and processes never
// mix. A line holds, in this order:
//   "time"      the universal time of the report, "YYYY-MM-DDThh:mm:ss.mmmZ"
//   "source"    the source name as registered
//   "level"     "success", "error", "warning", "information", "audit success" or "audit failure"
//   "type"      the event type as a number
//   "category"  the category number
//   "id"        the event id
//   "pid", "thread"  the reporting process and thread
//   "message"   the insertion strings joined by line feeds (no message files are read here)
//   "strings"   the insertion strings as an array
//   "data"      the binary data in hexadecimal, only when there is some
// The message files named in the registry for a source are not read: a reader of the log sees the
// insertion strings, as the event viewer does when it lacks the message texts.
#pragma once

#include "plat/types.h"

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
#define EVENTLOG_AUDIT_SUCCESS 0x0008
#define EVENTLOG_AUDIT_FAILURE 0x0010

typedef void* PSID;

extern "C" {
// Only the local computer (a null or empty server name); any other server fails with
// RPC_S_SERVER_UNAVAILABLE. The source name becomes a file name, so a name that is empty, "." or
// "..", or holds a slash, a backslash or a control character, fails with ERROR_INVALID_PARAMETER.
// The file is not touched until the first report.
QIVPLAT_API HANDLE WINAPI RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
// Fails with ERROR_INVALID_HANDLE for a handle that is not an open event source, with
// ERROR_INVALID_PARAMETER for a type outside the list above or strings missing while count is not 0,
// and with the file's error (ERROR_ACCESS_DENIED, ERROR_DISK_FULL, ...) when the line cannot be
// written whole. The user is not recorded.
QIVPLAT_API BOOL WINAPI ReportEventW(HANDLE log, WORD type, WORD category, DWORD eventId, PSID user, WORD count,
                                     DWORD dataSize, LPCWSTR* strings, LPVOID data);
QIVPLAT_API BOOL WINAPI DeregisterEventSource(HANDLE log);
}
