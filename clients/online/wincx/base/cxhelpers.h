// Small operations of the desktop client that several of its parts use: the session-cookie trace,
// JSON parsing with an error message, the once-a-second throttle, a presence-aware registry number,
// the LAN peer record, the suffix of unique file names, the allow-run question and the clipboard
// formats registered at start-up.
#pragma once

#include <cstdint>

#include "clients/common/options/registryvalue.h"
#include "clients/kro/base/utility/timer.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The namespace of the server's own WebDAV properties (bound to the prefix "qrn" in the client's
// PROPFIND bodies): the server answers its properties only under this name.
inline constexpr char kQrnDavNamespace[] = "http://quendrix.com/swc/";

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;

class CxLock;

namespace Tools {

// The cookie of that name for the URL from the user's cookie store, HttpOnly ones included; value
// may be null (only whether it is there). S_OK, or the HRESULT of the store's error.
HRESULT GetIECookie(const char* tag, const QivGuiBase::UriReference& url, const WideStr& name, WideStr* value);
// Traces the cookie's length, never its value: a value that reaches the trace may be a session token.
void LogIECookie(const char* tag, const AnsiStr& host, const WideStr& name, const WideStr& value);
// The same line for a cookie of that length: the login state's marks of its token and cookies.
void LogCookieMark(const AnsiStr& host, const char* mark, const AnsiStr& name, size_t length);

}  // namespace Tools

// Nil with the parser's message as the thread's error message when the text is no JSON.
QivGuiBase::Val JsonParse(const AnsiStr& text);

// False while fewer than 1001 ms have passed since last (0: never); otherwise the current tick is
// stored in out under the lock and the answer is true.
bool CheckTickElapsed(DWORD last, DWORD& out, CxLock& lock);

// The statistics of one sync or transfer operation, filled by the sync stores and contexts, the contact
// sync and the native methods that call the server. The layout is kept in this order: the sync
// store's reports walk the timers and counters by position.
struct SyncCounters {
  static constexpr unsigned kTimerCount = 34;
  static constexpr unsigned kCounterCount = 34;

  // Every number and flag 0, every text empty, no timer running.
  SyncCounters();
  ~SyncCounters();

  AnsiStr names[3];
  AnsiStr subject;
  int32_t subjectNumber;
  int64_t subjectFirst;
  int64_t subjectSecond;
  AnsiStr details[4];
  bool flag;
  int32_t number;
  KroBase::Timer timers[kTimerCount];
  uint64_t counters[kCounterCount];
  // A code whose trace prefix the sync store's table of operation kinds gives.
  int32_t operationKind;
  AnsiStr operationTexts[2];
};

// One query to other clients on the local network for a document version, pending until a holder's
// acknowledgement is accepted.
struct LanPeer {
  LanPeer() = default;
  LanPeer(const AnsiStr& wsid, const AnsiStr& date, const AnsiStr& secret);
  void Clear();

  DWORD tick = 0;  // when the query was sent; 0 marks a free record
  AnsiStr wsid;
  AnsiStr date;
  AnsiStr secret;  // hexadecimal, as the sync engine keeps it
  AnsiStr holder;  // the address of the client whose acknowledgement was accepted
  AnsiStr own;     // this machine's address as that acknowledgement saw it
};

// " [12]": what the base library's unique creation appends with increasing numbers.
AnsiStr UniqueNameSuffix(unsigned number);

// The question whether a program of another maker may run: the detached thread owns it.
struct AllowRunQuestionData {
  AnsiStr text;
  AnsiStr programId;
};
// The body of that thread: Yes allows the program from its next start on, No only reports it.
DWORD WINAPI AllowRunQuestion(void* question);
// Where the answers are kept, one subkey per program id.
constexpr const char* kProcessParametersKey = "HKEY_CURRENT_USER\\Software\\Quendrix\\Process Parameters";

// The first text without its end punctuation and closed by a full stop, then the separator and the
// second text; an empty first text gives the second alone.
AnsiStr AppendCleanNameSegment(const AnsiStr& first, const AnsiStr& second, const char* separator);

// The clipboard formats of the data-object code, registered once at program start.
enum ClipboardFormatIndex : unsigned {
  kCfDomainHref = 0,
  kCfObjList,
  kCfUserId,
  kCfPreferredDropEffect,
  kCfLogicalPerformedDropEffect,
  kCfPasteSucceeded,
  kCfPerformedDropEffect,
  kCfDropDescription,
  kCfTargetClsid,
  kClipboardFormatCount,
};
const char* ClipboardFormatName(unsigned index);
// Registers every format; false when one could not be registered (its number stays 0).
bool RegisterClipboardFormats();
UINT GetClipboardFormat(unsigned index);

}  // namespace CX
