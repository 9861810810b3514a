// The trace facility: filters, line building and splitting, the program's line handler and the
// destination chain (viewer pipe, debugger output, trace file, standard error).
#include "qiv/gui/base/diagnostics/trace.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/clock.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/mapping.h"
#include "plat/module.h"
#include "plat/nls.h"
#include "plat/pipe.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/callstack.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"
#include "qiv/gui/base/diagnostics/tracepipe_internal.h"
#include "qiv/gui/base/diagnostics/tracestart_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/files/stream.h"
#include "qiv/gui/base/system/system.h"

namespace QivGuiTrace {

// The per-thread trace record. It lives in the C heap, not in the particle allocator, because it is
// released at thread end before the thread's particle cache.
struct TraceContext {
  static constexpr unsigned kBufferBytes = 1025;
  static constexpr unsigned kBufferCount = 4;
  // A source position whose message box the user has switched off for this thread. The file is
  // kept and compared as a pointer, not as text, so the pointer must stay valid as long as the
  // record, as a string literal does.
  struct SuppressedPosition {
    const char* file;
    unsigned line;
  };

  TraceContext() : threadId(GetCurrentThreadId()) {}
  static TraceContext* CreateRecord(DWORD threadId);
  static void ReleaseRecord(TraceContext* record);

  uint32_t threadId;
  // Counts nested TraceStop calls; the thread writes again when as many TraceContinue calls have
  // brought it back to 0.
  uint32_t suspendCount = 0;
  // A line passes when all bits of its level are set here. With mask 0xFFB, level 4 is dropped and
  // level 8 passes; a level of 0 has no bit to fail on and passes any mask.
  uint32_t levelMask = 0xFFF;
  bool outputOverride = false;
  uint32_t outputFields = TraceFieldsDefault;
  uint32_t indentation = 0;
  // Set while this thread is inside SendToPipe, so a trace line written from within the pipe code
  // skips the pipe. Without it such a line would start another send on the same thread.
  uint32_t pipeWriteGuard = 0;
  uint32_t messageBoxGuard = 0;
  bool noMoreMessageBoxes = false;
  // Filled from the front; the first entry with a null file ends the list. Once all 128 are used,
  // further positions are not stored.
  SuppressedPosition suppressed[128] = {};
  uint64_t greatestStackUse = 0;
  uintptr_t stackTop = 0;
  // TraceStack raises an alarm when the greatest use exceeds this, at first 65,536 bytes, and then
  // moves it up.
  uint64_t stackReportThreshold = 0x10000;
  // Counts buffers asked for, not buffers given, so it can exceed kBufferCount. Each request needs
  // its own FreeTraceContext, including one that got null.
  uint32_t bufferDepth = 0;
  char buffers[kBufferCount][kBufferBytes];
};

namespace Internal {
namespace {

std::atomic<PendingLineHandler> pendingHandler{nullptr};

}  // namespace

// Returns the handler that was set before, so a caller can put it back. Null removes the handler.
PendingLineHandler SetPendingLineHandler(PendingLineHandler handler) {
  return pendingHandler.exchange(handler, std::memory_order_acq_rel);
}

}  // namespace Internal

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::LazyStatic;

constexpr unsigned kLine = kTraceLineBytes;
constexpr DWORD kPipeBackOffMs = 1000;
constexpr const char16_t* kPipeName = u"\\\\.\\pipe\\QozTracePipe";
constexpr const char16_t* kMappingName = u"QozTraceMap";

// Trace calls must not disturb what the caller reports: neither its last error nor errno.
class CallerErrorKeeper {
 public:
  CallerErrorKeeper() : last_(GetLastError()), errno_(errno) {}
  ~CallerErrorKeeper() {
    SetLastError(last_);
    errno = errno_;
  }
  CallerErrorKeeper(const CallerErrorKeeper&) = delete;
  CallerErrorKeeper& operator=(const CallerErrorKeeper&) = delete;

 private:
  DWORD last_;
  int errno_;
};

// With one processor spinning is pointless: the holder of the lock cannot run until the waiter
// gives up the processor.
DWORD SpinCount() { return QivGuiBase::System::GetProcessorCount() > 1 ? 4000 : 0; }

// ---------------------------------------------------------------------------------------------------
// Process-wide objects

struct TraceProcessContext {
  TraceProcessContext() {
    QivPlat::LastErrorKeeper keep;
    InitializeCriticalSectionAndSpinCount(&pipeLock, SpinCount());
    // The word is shared by this user's processes only: the platform keeps it in the user's own
    // runtime directory, created exclusively and owner-checked. It is not opened to every account,
    // which would let any user change what every program traces.
    mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(uint32_t), kMappingName);
    // A failure here or below leaves fields null. The object stays usable for the pipe, and
    // OutputFields then answers with the default fields.
    if (mapping == nullptr) return;
    // Has to be read directly after CreateFileMappingW, because a later call may replace the last
    // error. It tells a new mapping from one that another process made first.
    const bool created = GetLastError() != ERROR_ALREADY_EXISTS;
    view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(uint32_t));
    if (view == nullptr) return;
    fields = static_cast<uint32_t*>(view);
    // Only the process that created the word sets the default. One that joins later keeps what is
    // there, or it would undo a choice made for the processes already running.
    if (created) __atomic_store_n(fields, TraceFieldsDefault, __ATOMIC_RELAXED);
  }
  ~TraceProcessContext() {
    QivPlat::LastErrorKeeper keep;
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    if (view != nullptr) UnmapViewOfFile(view);
    if (mapping != nullptr) CloseHandle(mapping);
    DeleteCriticalSection(&pipeLock);
  }

  DWORD failTick = 0;  // of the last failed pipe open or write; 0: none. Guarded by pipeLock.
  // Opened by the first line sent and kept open for the next ones; guarded by pipeLock like
  // failTick.
  HANDLE pipe = INVALID_HANDLE_VALUE;
  uint32_t* fields = nullptr;
  HANDLE mapping = nullptr;
  void* view = nullptr;
  CRITICAL_SECTION pipeLock;
};

// The process-wide on/off state of tracing. The code here only ever turns it off, in TraceShutdown
// and in the destructor, and from then on TraceStr returns before it writes.
struct TraceSwitch {
  ~TraceSwitch();
  std::atomic<bool> on{true};
};

// Owns the open trace file and the lock around it. The stream may be read, written, replaced or
// deleted only while the section is held; null means that no file is open.
struct TraceFileLock {
  TraceFileLock() { InitializeCriticalSectionAndSpinCount(&section, SpinCount()); }
  ~TraceFileLock() {
    delete stream;
    DeleteCriticalSection(&section);
  }
  CRITICAL_SECTION section;
  QivGuiBase::WriteStream* stream = nullptr;
};

// Declared ahead because g_slot takes its address as the thread-end callback, while the body needs
// g_slot.
void ReleaseTraceRecordOfThread();

constinit LazyStatic<TraceFileLock> g_fileLock;
constinit LazyStatic<TraceSwitch> g_switch;
constinit LazyStatic<TraceProcessContext> g_process;
constinit QivGuiBase::ThreadSlot<TraceContext> g_slot(&ReleaseTraceRecordOfThread, -1004);

void ReleaseTraceRecordOfThread() { g_slot.ReleaseThreadRecord(); }

std::atomic<unsigned> g_destination{TraceToPipe | TraceToDebugOutput};
std::atomic<bool (*)(const char*)> g_lineHandler{nullptr};
std::atomic<bool> g_messageBoxes{false};

// The formatting buffers of every thread once the per-thread records are gone at process end.
char g_sharedBuffers[TraceContext::kBufferCount][TraceContext::kBufferBytes];
std::atomic<unsigned> g_sharedDepth{0};

void CloseTraceFile() {
  // This also runs from the TraceSwitch destructor at process end, when the lock object may
  // already be gone; its own destructor has then deleted the stream.
  if (g_fileLock.IsDestroyed()) return;
  TraceFileLock* lock = g_fileLock.Get();
  if (lock == nullptr) return;
  EnterCriticalSection(&lock->section);
  delete lock->stream;
  lock->stream = nullptr;
  LeaveCriticalSection(&lock->section);
}

TraceSwitch::~TraceSwitch() {
  // Off before the file is closed, so that lines started from now on stop at TracingOn.
  on.store(false, std::memory_order_release);
  CloseTraceFile();
}

bool TracingOn() {
  if (g_switch.IsDestroyed()) return false;
  TraceSwitch* traceSwitch = g_switch.Get();
  return traceSwitch != nullptr && traceSwitch->on.load(std::memory_order_acquire);
}

TraceProcessContext* ProcessContext() { return g_process.IsDestroyed() ? nullptr : g_process.Get(); }

// The calling thread's own record, made when missing; null for a thread that cannot have one (the
// shared fallback record of the slot is never used: its settings would leak between threads).
TraceContext* OwnRecord() {
  // Without the process context no record is made or handed out, so callers see null late in
  // process end and fall back to the default mask and fields.
  if (ProcessContext() == nullptr) return nullptr;
  g_slot.Get();
  return g_slot.PeekOwn();
}

// A thread's own choice from TraceSetOutput wins over the shared word. The word is read again for
// each line, so a change made by another process takes effect on the next one.
unsigned OutputFields(const TraceContext* record) {
  if (record != nullptr && record->outputOverride) return record->outputFields;
  TraceProcessContext* context = ProcessContext();
  if (context == nullptr || context->fields == nullptr) return TraceFieldsDefault;
  return __atomic_load_n(context->fields, __ATOMIC_RELAXED);
}

// ---------------------------------------------------------------------------------------------------
// Header fields

char CategoryLetter(unsigned category) {
  switch (category) {
    case 0x2000: return 'T';
    case 0x3000: return 'F';
    case 0x4000: return 'K';
    case 0x5000: return 'C';
    case 0x6000: return 'I';
    default: return 'E';
  }
}

// The second letter of the prefix. Level 1 and unlisted levels repeat the category letter:
// category 0x1000 with level 1 gives "EE", with level 2 "EX". TraceGetState reads the same pairs
// back, so the two must change together.
char LevelLetter(unsigned level, unsigned category) {
  switch (level) {
    case 2: return 'X';
    case 4: return 'M';
    case 8: return 'S';
    case 16: return 'A';
    case 32: return 'W';
    default: return CategoryLetter(category);
  }
}

// The program's name, looked up once; empty when the executable's path cannot be read.
char g_programName[3 * MAX_PATH + 1];
std::atomic<bool> g_programNameKnown{false};

// A double-checked lookup: after the first call the acquire load alone is enough, and it makes the
// finished name visible. A failed lookup is marked as known too, so it is not repeated for every
// line.
const char* ProgramName() {
  if (g_programNameKnown.load(std::memory_order_acquire)) return g_programName;
  QivGuiBase::TimedCriticalSection& lock = QivGuiBase::GetLazyStaticLock();
  lock.Enter("TraceProgramName");
  if (!g_programNameKnown.load(std::memory_order_relaxed)) {
    WCHAR path[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    // A length of MAX_PATH + 1 means that the path was cut, so its last part cannot be relied on
    // and the name stays empty.
    if (length > 0 && length <= MAX_PATH) {
      path[length] = 0;
      AnsiStr name = QivGuiBase::GetPathBasename(AnsiStr(path));
      // A name that does not fit is dropped, not cut. The buffer allows three bytes for each of
      // MAX_PATH UTF-16 units, the most that a unit takes in UTF-8, plus the NUL.
      const unsigned copied = name.GetLen() < sizeof g_programName ? name.GetLen() : 0;
      memcpy(g_programName, name.GetStr(), copied);
      g_programName[copied] = '\0';
    }
    g_programNameKnown.store(true, std::memory_order_release);
  }
  lock.Leave();
  return g_programName;
}

// The effective user's name into 32 bytes, "???" when it does not fit or cannot be read.
void UserName(char (&name)[32]) {
  // Written first, so every early return below leaves a usable name. The longest name that fits
  // has 31 bytes.
  strcpy(name, "???");
  passwd entry;
  passwd* found = nullptr;
  char storage[1024];
  if (getpwuid_r(geteuid(), &entry, storage, sizeof storage, &found) != 0 || found == nullptr) return;
  if (found->pw_name == nullptr || strlen(found->pw_name) >= sizeof name) return;
  strcpy(name, found->pw_name);
}

// A bounded line under construction; what does not fit sets the overflow mark.
class LineBuilder {
 public:
  void Put(const char* text) {
    if (text != nullptr) Put(text, strlen(text));
  }
  void Put(const char* text, size_t count) {
    if (overflow_) return;
    // length_ never exceeds kLine, so the subtraction cannot wrap. A piece that does not fit is
    // left out whole and blocks all later pieces; TraceStr then drops the line, since a header
    // with a hole could be misread.
    if (count > kLine - length_) {
      overflow_ = true;
      return;
    }
    memcpy(data_ + length_, text, count);
    length_ += static_cast<unsigned>(count);
  }
  void Put(char c) { Put(&c, 1); }
  bool Overflow() const { return overflow_; }
  unsigned Length() const { return length_; }
  const char* Data() const { return data_; }

 private:
  char data_[kLine];
  unsigned length_ = 0;
  bool overflow_ = false;
};

void BuildHeader(LineBuilder& header, unsigned fields, unsigned category, unsigned level, const char* module,
                 const char* file, unsigned line, const char* function, TraceContext* record) {
  char number[32];
  if ((fields & TraceFieldNoPrefix) == 0) {
    header.Put(CategoryLetter(category));
    header.Put(LevelLetter(level, category));
  }
  if (fields & TraceFieldProcessId) {
    snprintf(number, sizeof number, "|0x%X", static_cast<unsigned>(GetCurrentProcessId()));
    header.Put(number);
  }
  if (fields & TraceFieldThreadId) {
    snprintf(number, sizeof number, "|0x%X", static_cast<unsigned>(GetCurrentThreadId()));
    header.Put(number);
  }
  if (fields & TraceFieldProgram) {
    header.Put('|');
    header.Put(ProgramName());
  }
  if (fields & TraceFieldModule) {
    header.Put('|');
    header.Put(module);
  }
  if (fields & TraceFieldFunction) {
    header.Put('|');
    header.Put(function);
  }
  if (fields & TraceFieldFile) {
    header.Put('|');
    header.Put(file);
  }
  if (fields & TraceFieldLine) {
    header.Put('|');
    if (file != nullptr) {
      const int digits = snprintf(number, sizeof number, "%u", line);
      // Pads to five places with dots: 42 becomes "...42"; 123456 is longer and stays as it is.
      for (int pad = digits; pad < 5; ++pad) header.Put('.');
      header.Put(number);
    }
  }
  if (fields & TraceFieldStackDepth) {
    header.Put('|');
    if (record != nullptr) {
      const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
      uintptr_t depth = 0;
      // The stack grows downwards, so the depth is the top minus the current address. A frame
      // above the recorded top means that the top was taken too low; it moves up and the depth
      // counts as 0, which also keeps the subtraction from wrapping.
      if (record->stackTop == 0 || here > record->stackTop)
        record->stackTop = here;
      else
        depth = record->stackTop - here;
      snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(depth));
      header.Put(number);
    }
  }
  // Inside a module entry point no other system library is called, so the user's name is left out.
  if ((fields & TraceFieldUser) && !QivGuiBase::IsInitSection()) {
    char name[32];
    UserName(name);
    header.Put('|');
    header.Put(name);
  }
  if (fields != TraceFieldsBare) header.Put(": ", 2);
}

// ---------------------------------------------------------------------------------------------------
// Destinations

// One message per line, with its terminating NUL. True when the viewer took it.
bool SendToPipe(const char* line, unsigned length) {
  TraceProcessContext* context = ProcessContext();
  if (context == nullptr) return false;
  // The terminating NUL is part of the message, so a complete write is length + 1 bytes.
  const DWORD size = length + 1;
  bool delivered = false;
  EnterCriticalSection(&context->pipeLock);
  // After a failure the pipe is left alone for a second, so a program without a viewer does not
  // pay for an open attempt on each line. The unsigned difference stays right when the tick count
  // wraps: from 0xFFFFFF00 to 0x00000400 is 1,280 ms, and the pause is over.
  if (context->failTick != 0 && GetTickCount() - context->failTick > kPipeBackOffMs) context->failTick = 0;
  if (context->failTick == 0) {
    bool failed = false;
    if (context->pipe == INVALID_HANDLE_VALUE) {
      HANDLE pipe;
      for (;;) {
        pipe = CreateFileW(kPipeName, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        // Only a busy pipe is worth waiting for: after a successful wait the open is tried again,
        // because another client may have taken the free instance meanwhile. Any other error, or a
        // wait that fails, ends the loop with an invalid handle.
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(kPipeName, NMPWAIT_USE_DEFAULT_WAIT)) break;
      }
      if (pipe == INVALID_HANDLE_VALUE) {
        failed = true;
      } else {
        context->pipe = pipe;
        DWORD mode = PIPE_READMODE_MESSAGE;
        // The handle stays open: the next attempt writes on it.
        if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) failed = true;
      }
    }
    if (!failed) {
      DWORD written = 0;
      if (WriteFile(context->pipe, line, size, &written, nullptr) && written == size) {
        delivered = true;
      } else {
        // A handle that failed or took only part of the message is given up, so the next attempt
        // after the pause opens a new one, for example to a restarted viewer.
        CloseHandle(context->pipe);
        context->pipe = INVALID_HANDLE_VALUE;
        failed = true;
      }
    }
    if (failed) {
      const DWORD now = GetTickCount();
      // 0 means "no failure", so a failure at tick 0 is stored as 1.
      context->failTick = now != 0 ? now : 1;
    }
  }
  LeaveCriticalSection(&context->pipeLock);
  return delivered;
}

void SendToDebugger(const char* line, unsigned length) {
  char text[kLine + 3];
  const unsigned count = length < kLine ? length : kLine;
  memcpy(text, line, count);
  // Three bytes: the line break and the NUL that ends the text. With at most kLine bytes before
  // them they fill the array exactly at worst.
  memcpy(text + count, "\r\n", 3);
  OutputDebugStringA(text);
}

// The line after the local time, as the trace file and standard error show it.
void StampLine(const char* line, char (&text)[kLine + 64]) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d: %s\n", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000), line);
}

// False when no file is open or the write failed, which lets Output go on to standard error if
// that destination is set.
bool SendToFile(const char* line) {
  if (g_fileLock.IsDestroyed()) return false;
  TraceFileLock* lock = g_fileLock.Get();
  if (lock == nullptr) return false;
  bool written = false;
  EnterCriticalSection(&lock->section);
  if (lock->stream != nullptr) {
    char text[kLine + 64];
    StampLine(line, text);
    written = lock->stream->Write(text);
    // Flushed for each line, so the lines before a crash are in the file.
    if (written) lock->stream->Flush();
  }
  LeaveCriticalSection(&lock->section);
  return written;
}

void SendToStdError(const char* line) {
  // One write per line, so lines of different threads do not mix.
  char text[kLine + 64];
  StampLine(line, text);
  fputs(text, stderr);
  fflush(stderr);
}

// Tries the destinations in order and stops at the first that takes the line. The program's
// handler comes first and ends the matter by returning true. The debugger gives no answer and so
// counts as taken: the file and standard error are reached only when TraceToDebugOutput is not
// set.
void Output(const char* line, unsigned length, TraceContext* record) {
  if (bool (*handler)(const char*) = g_lineHandler.load(std::memory_order_acquire)) {
    if (handler(line)) return;
  }
  const unsigned destination = g_destination.load(std::memory_order_relaxed);
  // A thread without a record has no guard against re-entry, so its lines skip the pipe.
  if ((destination & TraceToPipe) && record != nullptr && record->pipeWriteGuard == 0) {
    record->pipeWriteGuard = 1;
    const bool delivered = SendToPipe(line, length);
    record->pipeWriteGuard = 0;
    if (delivered) return;
  }
  if (destination & TraceToDebugOutput) {
    SendToDebugger(line, length);
    return;
  }
  if ((destination & TraceToTraceFile) && SendToFile(line)) return;
  if (destination & TraceToStdError) SendToStdError(line);
}

// One text line after the header: indented when there is room, cut into trace lines of at most kLine
// bytes without splitting a UTF-8 sequence.
void WriteTextLine(const LineBuilder& header, unsigned indentation, const char* text, size_t count,
                   TraceContext* record) {
  char line[kLine + 1];
  const unsigned headerLength = header.Length();
  memcpy(line, header.Data(), headerLength);
  unsigned used = headerLength;
  // The indentation is left out altogether when fewer than 80 bytes would remain for text. The sum
  // is made in 64 bits because the indentation has no upper limit and could wrap 32.
  if (indentation > 0 && static_cast<uint64_t>(headerLength) + indentation + 80 <= kLine) {
    memset(line + used, ' ', indentation);
    used += indentation;
  }
  for (;;) {
    const size_t room = kLine - used;
    size_t piece = count;
    if (piece > room) {
      // If the byte after the cut continues a UTF-8 sequence, the cut moves back to the start of
      // that character. With room for 10 bytes and a two-byte letter at offsets 9 and 10, the
      // piece is 9 bytes and the letter opens the next line.
      piece = room;
      while (piece > 0 && (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80) --piece;
      // Only a header that leaves less room than one character gets here; the text still moves on.
      if (piece == 0) piece = room;
    }
    memcpy(line + used, text, piece);
    used += static_cast<unsigned>(piece);
    line[used] = '\0';
    Output(line, used, record);
    text += piece;
    count -= piece;
    // Tested after the output, so an empty text still writes one line with its header.
    if (count == 0) return;
    // Later pieces start right behind the header that is still in the array; they repeat it but
    // carry no indentation.
    used = headerLength;
  }
}

// Cuts the text at CR, LF or CR LF and gives each part its own header. "a\r\n\nb\n" gives three
// lines: "a", an empty one and "b".
void WriteText(const LineBuilder& header, const char* text, TraceContext* record) {
  const unsigned indentation = record != nullptr ? record->indentation : 0;
  for (const char* start = text;;) {
    const char* end = start;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    WriteTextLine(header, indentation, start, static_cast<size_t>(end - start), record);
    if (*end == '\0') return;
    const char* next = end + ((end[0] == '\r' && end[1] == '\n') ? 2 : 1);
    // A final line break gives no empty line.
    if (*next == '\0') return;
    start = next;
  }
}

// The next formatting buffer of the calling thread (counted also when none is given).
char* TakeBuffer() {
  if (g_process.IsDestroyed()) {
    const unsigned depth = g_sharedDepth.fetch_add(1, std::memory_order_relaxed);
    return depth < TraceContext::kBufferCount ? g_sharedBuffers[depth] : nullptr;
  }
  TraceContext* record = OwnRecord();
  if (record == nullptr) return nullptr;
  // With four buffers the fifth nested request gets null, yet is counted, so that its
  // FreeTraceContext does not release the fourth caller's buffer.
  const unsigned depth = record->bufferDepth++;
  return depth < TraceContext::kBufferCount ? record->buffers[depth] : nullptr;
}

// A UTF-16 format string in the ANSI code page; empty when it cannot be converted.
void NarrowFormat(const unsigned short* format, char (&narrow)[TraceContext::kBufferBytes]) {
  narrow[0] = '\0';
  if (format == nullptr) return;
  // The length -1 has the terminator converted as well. A format too long for the buffer makes the
  // conversion fail, and the text is then empty, not cut.
  const int written = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(format), -1, narrow, sizeof narrow,
                                          nullptr, nullptr);
  if (written <= 0) narrow[0] = '\0';
}

const char* FormatInto(const char* format, va_list arguments) {
  char* buffer = TakeBuffer();
  if (buffer == nullptr) return nullptr;
  // At most 1,023 bytes of text; a longer text is cut.
  vsnprintf(buffer, TraceContext::kBufferBytes - 1, format != nullptr ? format : "", arguments);
  return buffer;
}

template <class Change>
void WithRecord(Change change) {
  CallerErrorKeeper keep;
  if (TraceContext* record = OwnRecord()) change(*record);
}

}  // namespace

TraceContext* TraceContext::CreateRecord(DWORD threadId) {
  void* memory = malloc(sizeof(TraceContext));
  if (memory == nullptr) return nullptr;
  auto* record = new (memory) TraceContext();
  record->threadId = threadId;
  // A first estimate of the stack's top, taken where the record is made. BuildHeader and
  // TraceStack raise it when they run in a frame further up.
  record->stackTop = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return record;
}

void TraceContext::ReleaseRecord(TraceContext* record) {
  if (record == nullptr) return;
  record->~TraceContext();
  free(record);
}

namespace Internal {

bool SendLineToPipe(const char* line, unsigned length) { return SendToPipe(line, length); }

// These build the lazy objects ahead of their first use, so a caller can fix the order in which
// they come into being.
void BuildTraceFileLock() { g_fileLock.Get(); }
void BuildTraceSwitch() { g_switch.Get(); }
void BuildTraceProcessContext() {
  g_process.Get();
  g_slot.Build();
}

}  // namespace Internal

// ---------------------------------------------------------------------------------------------------
// Message boxes

namespace {

constexpr const char* kBoxTitle = "Quendrix Tracer";
constexpr DWORD kBoxStepMs = 500;
// Twenty steps of 500 ms: a box that nobody answers stays up for about ten seconds.
constexpr int kBoxSteps = 20;

std::atomic<Internal::BoxOpenHook> g_boxOpenHook{nullptr};

// What the box thread shows and what it answers. The request is shared by the box thread and the
// thread that waits for it; the last one to let go frees it, so a box thread that outlives the wait
// (it is never ended by force, which could leave locks held) still has its text.
struct BoxRequest {
  std::atomic<int> references{2};
  UINT style = 0;
  int button = 0;
  bool shift = false;
  bool control = false;
  char text[1];  // the text follows

  static BoxRequest* Make(const char* text, UINT style) {
    const size_t length = strlen(text);
    // text[1] already counts one byte, which is the room for the NUL, so adding the length is
    // enough.
    void* memory = malloc(sizeof(BoxRequest) + length);
    if (memory == nullptr) return nullptr;
    auto* request = new (memory) BoxRequest();
    request->style = style;
    memcpy(request->text, text, length + 1);
    return request;
  }
  void Release() {
    // The acquire-release order makes everything the other thread did with the request happen
    // before the one that comes last frees it.
    if (references.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    this->~BoxRequest();
    free(this);
  }
};

DWORD WINAPI BoxThread(void* argument) {
  auto* request = static_cast<BoxRequest*>(argument);
  request->button = MessageBoxA(nullptr, request->text, kBoxTitle, request->style);
  // The keys are read on the box's own thread, right after the button, because the key state
  // belongs to the thread that received the input. The sign bit means that the key is down.
  request->shift = GetKeyState(VK_SHIFT) < 0;
  request->control = GetKeyState(VK_CONTROL) < 0;
  request->Release();
  return 0;
}

struct BoxAnswer {
  int button = 0;
  bool shift = false;
  bool control = false;
};

BOOL CALLBACK FirstWindow(HWND window, LPARAM found) {
  *reinterpret_cast<HWND*>(found) = window;
  // Stops the enumeration: one window is enough to know that the box is up.
  return FALSE;
}

HWND WindowOfThread(DWORD threadId) {
  HWND found = nullptr;
  EnumThreadWindows(threadId, &FirstWindow, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Shows the box on a thread of its own and waits for it in steps on the layer's clock: while the box
// is up for at most kBoxSteps steps, then it is asked to close. A box closed that way, or still there
// after one more step, counts as no button and no keys.
BoxAnswer ShowBox(const char* text, UINT buttons) {
  BoxAnswer answer;
  BoxRequest* request = BoxRequest::Make(text, buttons | MB_ICONHAND | MB_SYSTEMMODAL | MB_SETFOREGROUND);
  if (request == nullptr) return answer;
  DWORD threadId = 0;
  HANDLE thread = CreateThread(nullptr, 0, &BoxThread, request, 0, &threadId);
  if (thread == nullptr) {
    // No thread took over its reference, so both are given back here, and the second call frees
    // the request.
    request->Release();
    request->Release();
    return answer;
  }
  if (Internal::BoxOpenHook hook = g_boxOpenHook.load(std::memory_order_acquire)) hook();
  bool ended = false;
  bool closed = false;
  int budget = kBoxSteps;
  for (int step = 1;; ++step) {
    if (WaitForSingleObject(thread, kBoxStepMs) != WAIT_TIMEOUT) {
      ended = true;
      break;
    }
    // The wait timed out, so the thread is still running, and a window means that the box is up.
    // With the full budget, steps 1 to 19 go on waiting and step 20 posts the close.
    if (HWND box = WindowOfThread(threadId)) {
      if (step < budget) continue;
      PostMessageW(box, WM_CLOSE, 0, 0);
      closed = true;
      break;
    }
    if (step >= budget) break;
    // No window was found, so one more step is allowed: missing at step 7, the budget becomes 8,
    // and the loop ends at step 8 if there is still none.
    budget = step + 1;
  }
  if (!ended) ended = WaitForSingleObject(thread, kBoxStepMs) != WAIT_TIMEOUT;
  // The answer is read only once the thread has ended, since the fields are plain and the box
  // thread writes them without a lock. A box closed by the message above has a button too, but not
  // one the user chose.
  if (ended && !closed) {
    answer.button = request->button;
    answer.shift = request->shift;
    answer.control = request->control;
  }
  CloseHandle(thread);
  request->Release();
  return answer;
}

using DebuggerQuery = BOOL(WINAPI*)();

// IsDebuggerPresent as the system library exports it, looked up once; none found: no debugger.
bool DebuggerAttached() {
  static std::atomic<DebuggerQuery> query{nullptr};
  static std::atomic<bool> looked{false};
  if (!looked.load(std::memory_order_acquire)) {
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC found = kernel != nullptr ? GetProcAddress(kernel, "IsDebuggerPresent") : nullptr;
    // Stored before looked, so a thread that sees looked as true also sees the query. Two threads
    // may both do the lookup at first; they store the same result.
    query.store(reinterpret_cast<DebuggerQuery>(reinterpret_cast<void*>(found)), std::memory_order_release);
    looked.store(true, std::memory_order_release);
  }
  DebuggerQuery ask = query.load(std::memory_order_acquire);
  return ask != nullptr && ask() != FALSE;
}

}  // namespace

namespace Internal {

BoxOpenHook SetBoxOpenHook(BoxOpenHook hook) { return g_boxOpenHook.exchange(hook, std::memory_order_acq_rel); }

}  // namespace Internal

// Writes the line as TraceStr does, then shows it in a box if boxes are switched on and the same
// filters pass. Cancel leads to the debugger or to the question whether to go on. Any other answer
// may carry a key: Shift ends boxes for this thread, Ctrl ends them for this position.
void TraceMsg(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
              const char* function, const char* text) {
  CallerErrorKeeper keep;
  TraceStr(category, level, module, file, line, function, text);
  if (text == nullptr || !TracingOn() || !g_messageBoxes.load(std::memory_order_relaxed)) return;
  TraceContext* record = OwnRecord();
  if (record != nullptr && record->suspendCount != 0) return;
  const unsigned mask = record != nullptr ? record->levelMask : 0xFFFu;
  if ((level & ~mask) != 0) return;
  constexpr unsigned kPositions = sizeof record->suppressed / sizeof record->suppressed[0];
  unsigned freeEntry = kPositions;
  if (record != nullptr) {
    if (record->messageBoxGuard != 0 || record->noMoreMessageBoxes) return;
    for (unsigned i = 0; i < kPositions; ++i) {
      const TraceContext::SuppressedPosition& position = record->suppressed[i];
      // The list has no gaps, so the first empty entry ends the search and is also the place for a
      // new position.
      if (position.file == nullptr) {
        freeEntry = i;
        break;
      }
      if (position.file == file && position.line == line) return;
    }
    // Held while the box is up, so a TraceMsg that this thread reaches meanwhile writes its line
    // but opens no second box.
    record->messageBoxGuard = 1;
  }
  if (QivGuiBase::System::IsVisible() && QivGuiBase::System::IsInteractive()) {
    const BoxAnswer answer = ShowBox(text, MB_OKCANCEL);
    if (answer.button == IDCANCEL) {
      // With a debugger attached the program stops here and can be continued. Without one the user
      // is asked, and only a clear No ends the program; an unanswered question counts as button 0
      // and lets it run on.
      if (DebuggerAttached()) {
        DebugBreak();
      } else if (ShowBox("Continue?", MB_YESNO).button == IDNO) {
        FatalExit(1);
      }
    } else if (record != nullptr) {
      if (answer.shift) record->noMoreMessageBoxes = true;
      // A position without a file cannot be stored: a null file ends the list.
      if (answer.control && freeEntry < kPositions && file != nullptr) record->suppressed[freeEntry] = {file, line};
    }
  }
  if (record != nullptr) record->messageBoxGuard = 0;
}

void TraceMsg(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
              const char* text) {
  TraceMsg(category, level, module, file, line, "unknown", text);
}

void TraceMsg(unsigned category, unsigned level, const char* file, unsigned line, const char* text) {
  TraceMsg(category, level, "unknown", file, line, "unknown", text);
}

// ---------------------------------------------------------------------------------------------------
// Stack use and call stacks

namespace Internal {

unsigned long long GetStackReportThreshold() {
  CallerErrorKeeper keep;
  TraceContext* record = OwnRecord();
  return record != nullptr ? record->stackReportThreshold : 0;
}

}  // namespace Internal

// Not inlined: the position measured is this call's own frame.
__attribute__((noinline)) void TraceStack(unsigned category, unsigned level, const char* module, const char* file,
                                          unsigned line, const char* function, const char* text) {
  // Measures how far this frame lies below the highest one seen on the thread, keeps the maximum
  // and writes both. The filters come before the measurement, so a call that is filtered out does
  // not change the recorded maximum.
  if (text == nullptr) return;
  CallerErrorKeeper keep;
  TraceContext* record = OwnRecord();
  if (record != nullptr && record->suspendCount != 0) return;
  const unsigned mask = record != nullptr ? record->levelMask : 0xFFFu;
  if ((level & ~mask) != 0) return;
  if (record == nullptr) {
    TraceStr(category, level, module, file, line, function, text);
    return;
  }
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (record->stackTop == 0 || record->stackTop < here) record->stackTop = here;
  const uint64_t depth = record->stackTop - here;
  if (depth > record->greatestStackUse) record->greatestStackUse = depth;
  // Each alarm lifts the threshold above the greatest use, so the next one needs a new maximum and
  // not just another deep call.
  const bool alarm = record->stackReportThreshold < record->greatestStackUse;
  // 96 bytes cover the fixed words, two 64-bit addresses, two 32-bit numbers and the NUL.
  const size_t room = strlen(text) + 96;
  char* message = static_cast<char*>(malloc(room));
  if (message != nullptr) {
    snprintf(message, room, "%s: STACK = %p-%p (%u/%u)", text, reinterpret_cast<void*>(here),
             reinterpret_cast<void*>(record->stackTop), static_cast<unsigned>(depth),
             static_cast<unsigned>(record->greatestStackUse));
    if (alarm) TraceMsg(category, level, module, file, line, function, message);
    else TraceStr(category, level, module, file, line, function, message);
    free(message);
  }
  // The next alarm needs at least 8 KiB more stack.
  if (alarm) record->stackReportThreshold = (record->greatestStackUse / 1024) * 1024 + 9216;
}

void TraceStack(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                const char* text) {
  TraceStack(category, level, module, file, line, "unknown", text);
}

void TraceStack(unsigned category, unsigned level, const char* file, unsigned line, const char* text) {
  TraceStack(category, level, "unknown", file, line, "unknown", text);
}

__attribute__((noinline)) void TraceCallStack() {
  CallerErrorKeeper keep;
  // Skips the frames of GetCallStack and of this function: the first line is the caller's.
  const AnsiStr stack = QivGuiBase::GetCallStack(2);
  const char* at = stack.GetStr();
  for (unsigned index = 0; at != nullptr && *at != '\0'; ++index) {
    const char* end = strchr(at, '\n');
    const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
    char numbered[kLine + 1];
    // The stack text is one string with line breaks, so the precision limits the copy to the
    // current frame. The limit also keeps the length within the int that the format takes.
    snprintf(numbered, sizeof numbered, "[%02u] %.*s", index, static_cast<int>(length < kLine ? length : kLine), at);
    TraceStr(0x1000, 2, "qiv/gui/base/source/trace", __LINE__, numbered);
    if (end == nullptr) break;
    at = end + 1;
  }
  asm volatile("" ::: "memory");  // no tail call: GetCallStack's count of frames holds
}

// ---------------------------------------------------------------------------------------------------
// Writing lines

void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
              const char* function, const char* text) {
  if (text == nullptr) return;
  CallerErrorKeeper keep;
  if (!TracingOn()) return;
  TraceContext* record = OwnRecord();
  if (record != nullptr && record->suspendCount != 0) return;
  const unsigned mask = record != nullptr ? record->levelMask : 0xFFFu;
  if ((level & ~mask) != 0) return;

  // The hook sees lines that passed the filters, before a header exists, with the raw arguments.
  // Returning true takes the line over, and nothing is written here.
  if (Internal::PendingLineHandler hook = Internal::pendingHandler.load(std::memory_order_acquire)) {
    const Internal::PendingTraceLine pending{category, level, module, file, line, function, text};
    if (hook(pending)) return;
  }

  LineBuilder header;
  BuildHeader(header, OutputFields(record), category, level, module, file, line, function, record);
  // At least one byte has to be left for text, because WriteTextLine advances by the room behind
  // the header and would not get on with none.
  if (header.Overflow() || header.Length() >= kLine) return;
  WriteText(header, text, record);
}

void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
              const char* text) {
  TraceStr(category, level, module, file, line, "unknown", text);
}

void TraceStr(unsigned category, unsigned level, const char* file, unsigned line, const char* text) {
  TraceStr(category, level, "unknown", file, line, "unknown", text);
}

void TraceLastError(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                    const char* function, const char* text) {
  CallerErrorKeeper keep;
  DWORD code = GetLastError();
  // The platform layer's error comes first; errno is used only when that is 0, after translation
  // to the same numbering, so that one message lookup serves both.
  if (code == 0) code = errno != 0 ? QivPlat::ErrorFromErrno(errno) : 0;
  const AnsiStr message = QivGuiBase::GetErrorMessage(code, 0, 1);
  // Summed in 64 bits, since the string class counts in 32 and the sum could wrap to a small
  // number. The 2 is the ": " between the parts.
  const unsigned long long total =
      static_cast<unsigned long long>(text != nullptr ? strlen(text) : 0) + 2 + message.GetLen();
  AnsiStr combined;
  if (total <= 0xFFFFFFFFull) {
    combined = text != nullptr ? text : "";
    combined.Append(": ").Append(message);
  }
  // Too long or not allocated: the empty text is written.
  TraceStr(category, level, module, file, line, function, combined.GetStr());
}

void TraceLastError(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                    const char* text) {
  TraceLastError(category, level, module, file, line, "unknown", text);
}

void TraceLastError(unsigned category, unsigned level, const char* file, unsigned line, const char* text) {
  TraceLastError(category, level, "unknown", file, line, "unknown", text);
}

void TraceSimple(const char* format, ...) {
  CallerErrorKeeper keep;
  va_list arguments;
  va_start(arguments, format);
  // A null format writes the line break alone.
  if (format != nullptr) vfprintf(stderr, format, arguments);
  va_end(arguments);
  fputc('\n', stderr);
  fflush(stderr);
}

void TraceSimple(const unsigned short* format, ...) {
  CallerErrorKeeper keep;
  char narrow[TraceContext::kBufferBytes];
  NarrowFormat(format, narrow);
  va_list arguments;
  va_start(arguments, format);
  // The arguments are passed on untouched: only the format is converted, so a %s still expects a
  // narrow string.
  vfprintf(stderr, narrow, arguments);
  va_end(arguments);
  fputc('\n', stderr);
  fflush(stderr);
}

void TraceSimple() {
  CallerErrorKeeper keep;
  fputs("========================================\n", stderr);
  fflush(stderr);
}

// ---------------------------------------------------------------------------------------------------
// Formatting buffers

const char* InitTraceContext(const char* format, ...) {
  CallerErrorKeeper keep;
  va_list arguments;
  va_start(arguments, format);
  const char* text = FormatInto(format, arguments);
  va_end(arguments);
  return text;
}

const char* InitTraceContext(const unsigned short* format, ...) {
  CallerErrorKeeper keep;
  char narrow[TraceContext::kBufferBytes];
  NarrowFormat(format, narrow);
  va_list arguments;
  va_start(arguments, format);
  const char* text = FormatInto(narrow, arguments);
  va_end(arguments);
  return text;
}

const char* InitTraceLine() {
  CallerErrorKeeper keep;
  char* buffer = TakeBuffer();
  if (buffer == nullptr) return nullptr;
  // Forty '=' and a NUL in a buffer from the same stack as InitTraceContext, so it is given back
  // with FreeTraceContext as well.
  memset(buffer, '=', 40);
  buffer[40] = '\0';
  return buffer;
}

void FreeTraceContext() {
  CallerErrorKeeper keep;
  if (g_process.IsDestroyed()) {
    // Lowers the shared count without going below 0, even when several threads do so at once: a
    // failed exchange reloads depth, and the loop tests it again.
    unsigned depth = g_sharedDepth.load(std::memory_order_relaxed);
    while (depth > 0 && !g_sharedDepth.compare_exchange_weak(depth, depth - 1, std::memory_order_relaxed)) {
    }
    return;
  }
  if (TraceContext* record = OwnRecord(); record != nullptr && record->bufferDepth > 0) --record->bufferDepth;
}

// ---------------------------------------------------------------------------------------------------
// Settings of the calling thread

void TraceStartup() {
  CallerErrorKeeper keep;
  // Makes the record now. Called near the start of a thread, this puts the recorded stack top
  // close to the real one, so later depths count from there.
  OwnRecord();
}

void TraceStop() {
  WithRecord([](TraceContext& r) { ++r.suspendCount; });
}

void TraceContinue() {
  WithRecord([](TraceContext& r) {
    // A surplus TraceContinue is ignored; wrapping below 0 would silence the thread.
    if (r.suspendCount > 0) --r.suspendCount;
  });
}

bool TraceIsActive() {
  CallerErrorKeeper keep;
  TraceContext* record = OwnRecord();
  // Tells about suspension only: the level mask and the process-wide switch are not considered.
  return record == nullptr || record->suspendCount == 0;
}

unsigned TraceGetMask() {
  CallerErrorKeeper keep;
  TraceContext* record = OwnRecord();
  return record != nullptr ? record->levelMask : 0xFFFu;
}

void TraceSetMask(unsigned mask) {
  WithRecord([mask](TraceContext& r) { r.levelMask = mask; });
}

void TraceEnable(unsigned mask, bool replace) {
  WithRecord([mask, replace](TraceContext& r) { r.levelMask = replace ? mask : (r.levelMask | mask); });
}

void TraceDisable(unsigned mask, bool replace) {
  // Without replace the given bits are taken away: 0xFFF without 4 is 0xFFB. With replace the old
  // mask is forgotten, and every level except the given ones is on, including those that were off
  // before.
  WithRecord([mask, replace](TraceContext& r) { r.levelMask = replace ? ~mask : (r.levelMask & ~mask); });
}

void TraceIncrementIndent() {
  WithRecord([](TraceContext& r) { ++r.indentation; });
}

void TraceDecrementIndent() {
  WithRecord([](TraceContext& r) {
    if (r.indentation > 0) --r.indentation;
  });
}

void TraceSetOutput(unsigned fields) {
  WithRecord([fields](TraceContext& r) {
    // From here on the thread no longer follows the shared word, even if the fields given are the
    // same as there.
    r.outputOverride = true;
    r.outputFields = fields;
  });
}

unsigned TraceGetOutput() {
  CallerErrorKeeper keep;
  return OutputFields(OwnRecord());
}

// ---------------------------------------------------------------------------------------------------
// Settings of the process

void TraceToTracer() { g_destination.store(TraceToPipe | TraceToDebugOutput, std::memory_order_relaxed); }
void TraceToDebugger() { g_destination.store(TraceToDebugOutput, std::memory_order_relaxed); }
void TraceToConsole() { g_destination.store(TraceToStdError, std::memory_order_relaxed); }

void TraceToFile(const QivGuiBase::File& file) {
  CallerErrorKeeper keep;
  if (g_fileLock.IsDestroyed()) return;
  TraceFileLock* lock = g_fileLock.Get();
  if (lock == nullptr) return;
  // The destination and the stream change under the lock, so a line sent to the file waits until
  // the new stream is in place. The old stream is closed before the new one opens, which matters
  // when both are the same file.
  EnterCriticalSection(&lock->section);
  g_destination.store(TraceToTraceFile, std::memory_order_relaxed);
  delete lock->stream;
  lock->stream = new (std::nothrow) QivGuiBase::WriteStream(file, QivGuiBase::WriteStreamAppendText);
  // A file that cannot be opened leaves no stream. The trace file is then the only destination
  // set, so lines that no handler takes are dropped until another destination is chosen.
  if (lock->stream != nullptr && lock->stream->GetState() != QivGuiBase::StreamGood) {
    delete lock->stream;
    lock->stream = nullptr;
  }
  LeaveCriticalSection(&lock->section);
}

void TraceSetStrHandler(bool (*handler)(const char* line)) { g_lineHandler.store(handler, std::memory_order_release); }

void TraceEnableMessages(bool on) { g_messageBoxes.store(on, std::memory_order_relaxed); }

void TraceShutdown() {
  CallerErrorKeeper keep;
  if (!g_switch.IsDestroyed()) {
    // Switched off before the file is closed, so that new lines stop at TracingOn and do not look
    // for the file. TraceSimple does not ask the switch and still writes to standard error.
    if (TraceSwitch* traceSwitch = g_switch.Get()) traceSwitch->on.store(false, std::memory_order_release);
  }
  CloseTraceFile();
}

// ---------------------------------------------------------------------------------------------------
// Reading a prefix

unsigned TraceGetState(const char* line) {
  // Category 0x6000 with level 1, the answer for anything that does not begin with a known prefix.
  // "EX|..." gives 0x1000 + 2 = 0x1002.
  constexpr unsigned kUnknown = 0x6001;
  if (line == nullptr) return kUnknown;
  unsigned category;
  switch (line[0]) {
    case 'C': category = 0x5000; break;
    case 'E': category = 0x1000; break;
    case 'F': category = 0x3000; break;
    case 'K': category = 0x4000; break;
    case 'T': category = 0x2000; break;
    default: return kUnknown;
  }
  unsigned level;
  switch (line[1]) {
    case 'A': level = 16; break;
    case 'M': level = 4; break;
    case 'S': level = 8; break;
    case 'W': level = 32; break;
    case 'X': level = 2; break;
    default:
      // A repeated letter stands for level 1, as LevelLetter writes it. A text of one character
      // also leaves here, because its NUL differs from line[0], so line[2] is not read past the
      // end.
      if (line[1] != line[0]) return kUnknown;
      level = 1;
      break;
  }
  // The prefix has to be followed by a separator, or an ordinary word such as "EMPTY" would pass
  // as category 'E' with level 'M'.
  switch (line[2]) {
    case ' ':
    case '/':
    case ':':
    case '|': return category + level;
    default: return kUnknown;
  }
}

}  // namespace QivGuiTrace

// ---------------------------------------------------------------------------------------------------
// C entry points

extern "C" void TraceA(const char* text) {
  // The copy below needs the particle allocator, so a call before it exists or after it is gone is
  // dropped.
  if (text == nullptr || !QivGuiBase::IsParticleManagerValid()) return;
  QivGuiBase::AnsiStr copy(text);
  // Category 0x1000 with level 1, which shows as "EE". The null module, file and function leave
  // their fields empty in the header.
  QivGuiTrace::TraceStr(0x1000, 1, nullptr, nullptr, 0, nullptr, copy.GetStr());
}

extern "C" void TraceW(const unsigned short* text) {
  if (text == nullptr || !QivGuiBase::IsParticleManagerValid()) return;
  // The string class converts the UTF-16 text to the narrow form that TraceStr takes.
  QivGuiBase::AnsiStr copy(text);
  QivGuiTrace::TraceStr(0x1000, 1, nullptr, nullptr, 0, nullptr, copy.GetStr());
}
