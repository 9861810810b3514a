// The debug system report: the machine's figures, then one line per debug event of the process.
//
// Pointers are written as the Windows C run time writes %p, sixteen upper-case hex digits, so that
// the columns a support engineer reads line up whatever the address.
#include "qiv/gui/base/diagnostics/tracedebug.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "plat/debug.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/psapi.h"
#include "plat/sync.h"
#include "plat/sysinfo.h"
#include "plat/systime.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/diagnostics/tracedebug_internal.h"
#include "qiv/gui/base/diagnostics/traceserver.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/val.h"

namespace QivGuiTrace {

using QivGuiBase::AnsiStr;

// ---------------------------------------------------------------------------------------------------
// The module-name memo

struct TraceModuleNames::Entry {
  // The list runs from the newest entry to the oldest and is owned by the TraceModuleNames that
  // holds its head.
  Entry* next;
  AnsiStr name;
  // The key for lookups. It need not be unique, since an address can be used again after an unload
  // and old entries stay.
  void* base;
};

TraceModuleNames::~TraceModuleNames() {
  while (head_ != nullptr) {
    // Entries are built in place in particle memory, so the destructor is run by hand to release
    // the name, and the block goes back with the size it was requested with. The link is read
    // before the entry is gone.
    Entry* next = head_->next;
    head_->~Entry();
    QivGuiBase::FreeParticle(sizeof(Entry), head_);
    head_ = next;
  }
}

AnsiStr TraceGetModuleName(TraceModuleNames& names, const AnsiStr& name, void* base) {
  // One function both records and looks up. A name that is not empty is remembered for base and
  // returned; an empty one asks for the name last recorded there. If no memory is left, the name
  // is still returned and merely not remembered.
  if (name.GetLen() != 0) {
    if (void* block = QivGuiBase::AllocParticle(sizeof(TraceModuleNames::Entry))) {
      // New entries go to the front. If a.dll was recorded at an address and b.dll later loads
      // there, the lookup finds b.dll first.
      names.head_ = new (block) TraceModuleNames::Entry{names.head_, name, base};
    }
    return name;
  }
  for (TraceModuleNames::Entry* e = names.head_; e != nullptr; e = e->next)
    if (e->base == base) return e->name;
  return AnsiStr();
}

// ---------------------------------------------------------------------------------------------------
// Texts of the debugged process

void TraceGetString(AnsiStr& result, HANDLE process, const void* address, unsigned size, bool utf16, bool indirect,
                    const char* defaultText) {
  // Every failure below leaves the result empty, and the default is applied once at the end. size
  // counts characters: bytes for a narrow text, 16-bit units for UTF-16.
  result = AnsiStr();
  if (address != nullptr && size != 0) {
    const void* text = address;
    bool ok = true;
    if (indirect) {
      // With indirect, address holds a pointer to the text and not the text itself. It is read as
      // eight bytes; a short read or a null pointer means that there is no text.
      uint64_t pointer = 0;
      SIZE_T read = 0;
      ok = ReadProcessMemory(process, address, &pointer, sizeof pointer, &read) && read == sizeof pointer;
      text = reinterpret_cast<const void*>(static_cast<uintptr_t>(pointer));
      ok = ok && text != nullptr;
    }
    if (ok && utf16) {
      // One unit more than asked for, so that the terminator fits even when all size units arrive.
      char16_t* wide = static_cast<char16_t*>(QivGuiBase::AllocMemory((size + 1) * sizeof(char16_t)));
      if (wide != nullptr) {
        SIZE_T read = 0;
        // The returned flag is ignored here too, since the number of bytes read decides. An odd
        // byte at the end is dropped by the division: 7 bytes give 3 units.
        ReadProcessMemory(process, text, wide, size * sizeof(char16_t), &read);
        const unsigned units = static_cast<unsigned>(read / sizeof(char16_t));
        wide[units] = 0;
        unsigned length = 0;
        while (length < units && wide[length] != 0) ++length;
        if (length != 0) result = AnsiStr(wide, length);
        QivGuiBase::FreeMemory(wide);
      }
    } else if (ok) {
      char* bytes = static_cast<char*>(QivGuiBase::AllocMemory(size));
      if (bytes != nullptr) {
        SIZE_T read = 0;
        // A text that ends before unreadable memory is still taken up to there.
        ReadProcessMemory(process, text, bytes, size, &read);
        if (read != 0) {
          // The buffer has no spare byte. With size 261 and 12 bytes read the terminator goes to
          // index 12; after a full read it takes the place of the last byte, at 260.
          bytes[read < size ? read : size - 1] = '\0';
          result = AnsiStr(bytes);
        }
        QivGuiBase::FreeMemory(bytes);
      }
    }
  }
  // Applies equally to a failed read and to a text that is really empty. A null default leaves the
  // result empty.
  if (result.GetLen() == 0 && defaultText != nullptr) result = AnsiStr(defaultText);
}

namespace {

// Serves as the size of the name buffers and as the character limit for image names read from the
// debuggee.
constexpr unsigned kNameBytes = 261;
// Counted in entries, not bytes: for process ids it makes 2048 * sizeof(DWORD) bytes. Entries
// beyond it are left out of the report.
constexpr DWORD kListRoom = 2048;
const char kSeparator[] = "========================================";

unsigned long long Pointer(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); }
// Gives the argument the exact type that %lu and %lX expect, whatever type DWORD is on the
// platform.
unsigned long Id(DWORD id) { return static_cast<unsigned long>(id); }

AnsiStr ErrorText(DWORD code) {
  // errno counts just when there is no last error, so a caller that depends on this has to clear
  // errno before the call that may fail.
  if (code == 0 && errno != 0) code = QivPlat::ErrorFromErrno(errno);
  return QivGuiBase::GetErrorMessage(code);
}

// The process-status functions, looked up once per process in the layer that stands for psapi.dll.
struct ProcessStatus {
  // Any member may stay null when the layer lacks the function, so each use checks its own pointer
  // first.
  decltype(&GetPerformanceInfo) performance = nullptr;
  decltype(&EnumProcesses) processes = nullptr;
  decltype(&GetModuleFileNameExA) fileName = nullptr;
  decltype(&GetModuleBaseNameA) baseName = nullptr;
  decltype(&EnumDeviceDrivers) drivers = nullptr;
  decltype(&GetDeviceDriverFileNameA) driverName = nullptr;
  decltype(&EnumProcessModules) modules = nullptr;
};

template <class Proc>
Proc Bind(HMODULE module, const char* name) {
  return module != nullptr ? reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name))) : nullptr;
}

const ProcessStatus& GetProcessStatus() {
  // A function-local static is initialized once, even when several threads arrive together.
  static const ProcessStatus bound = [] {
    QivPlat::LastErrorKeeper keep;
    ProcessStatus s;
    HMODULE module = GetModuleHandleA("psapi.dll");
    // Loaded just when it is not present yet. It is not released here, because the pointers taken
    // from it stay in use.
    if (module == nullptr) module = LoadLibraryA("psapi.dll");
    s.performance = Bind<decltype(&GetPerformanceInfo)>(module, "GetPerformanceInfo");
    s.processes = Bind<decltype(&EnumProcesses)>(module, "EnumProcesses");
    s.fileName = Bind<decltype(&GetModuleFileNameExA)>(module, "GetModuleFileNameExA");
    s.baseName = Bind<decltype(&GetModuleBaseNameA)>(module, "GetModuleBaseNameA");
    s.drivers = Bind<decltype(&EnumDeviceDrivers)>(module, "EnumDeviceDrivers");
    s.driverName = Bind<decltype(&GetDeviceDriverFileNameA)>(module, "GetDeviceDriverFileNameA");
    s.modules = Bind<decltype(&EnumProcessModules)>(module, "EnumProcessModules");
    return s;
  }();
  return bound;
}

// The full name of a module (null: the program), else its base name; empty when neither is known.
AnsiStr ModuleName(const ProcessStatus& ps, HANDLE process, HMODULE module) {
  char name[kNameBytes] = {};
  // A return of 0 counts as failure and leads on to the base name.
  if (ps.fileName != nullptr && ps.fileName(process, module, name, sizeof name) != 0) return AnsiStr(name);
  if (ps.baseName != nullptr && ps.baseName(process, module, name, sizeof name) != 0) return AnsiStr(name);
  return AnsiStr();
}

// Writes up to four sections, skipping those whose function is missing. The last one prints
// nothing: it fills names with the modules already loaded, so that later unload events can be
// given a name.
void WriteMachineReport(const ProcessStatus& ps, bool withDrivers, HANDLE process, TraceModuleNames& names) {
  PERFORMANCE_INFORMATION info{};
  // The structure has to state its own size before the call.
  info.cb = sizeof info;
  if (ps.performance != nullptr && ps.performance(&info, sizeof info)) {
    const unsigned long long page = info.PageSize;
    // The counts are in pages. They are widened to 64 bits and multiplied before the division:
    // 1000 pages of 4096 bytes give 4000 KByte.
    auto kib = [page](SIZE_T pages) { return static_cast<unsigned long long>(pages) * page / 1024; };
    TracePrint("Handles:                      %10lu", Id(info.HandleCount));
    TracePrint("Processes:                    %10lu", Id(info.ProcessCount));
    TracePrint("Threads:                      %10lu", Id(info.ThreadCount));
    TracePrint("Commit Charge Total:          %10llu KByte", kib(info.CommitTotal));
    TracePrint("Commit Charge Limit:          %10llu KByte", kib(info.CommitLimit));
    TracePrint("Commit Charge Peak:           %10llu KByte", kib(info.CommitPeak));
    TracePrint("Physical Memory Total:        %10llu KByte", kib(info.PhysicalTotal));
    TracePrint("Physical Memory Available:    %10llu KByte", kib(info.PhysicalAvailable));
    TracePrint("Physical Memory System Cache: %10llu KByte", kib(info.SystemCache));
    TracePrint("Kernel Memory Total:          %10llu KByte", kib(info.KernelTotal));
    TracePrint("Kernel Memory Paged:          %10llu KByte", kib(info.KernelPaged));
    TracePrint("Kernel Memory Nonpaged:       %10llu KByte", kib(info.KernelNonpaged));
    TracePrint("%s", kSeparator);
  }
  if (ps.processes != nullptr) {
    DWORD* ids = static_cast<DWORD*>(QivGuiBase::AllocMemory(kListRoom * sizeof(DWORD)));
    DWORD needed = 0;
    if (ids != nullptr && ps.processes(ids, kListRoom * sizeof(DWORD), &needed)) {
      // needed is in bytes, so 40 bytes mean 10 ids of four bytes. The second limit keeps the loop
      // inside the buffer should more be reported than fits.
      for (DWORD i = 0; i < needed / sizeof(DWORD) && i < kListRoom; ++i) {
        AnsiStr path;
        // Id 0 is not opened. It is still listed, with an empty path, just like a process that
        // refuses to be opened.
        if (ids[i] != 0) {
          HANDLE other = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
          if (other != nullptr) {
            path = ModuleName(ps, other, nullptr);
            CloseHandle(other);
          }
        }
        TracePrint("Process %4lu (0x%08lX): %s", Id(ids[i]), Id(ids[i]), path.GetStr());
      }
    }
    if (ids != nullptr) QivGuiBase::FreeMemory(ids);
    TracePrint("%s", kSeparator);
  }
  if (withDrivers && ps.drivers != nullptr) {
    LPVOID* addresses = static_cast<LPVOID*>(QivGuiBase::AllocMemory(kListRoom * sizeof(LPVOID)));
    DWORD needed = 0;
    if (addresses != nullptr && ps.drivers(addresses, kListRoom * sizeof(LPVOID), &needed)) {
      for (DWORD i = 0; i < needed / sizeof(LPVOID) && i < kListRoom; ++i) {
        char name[kNameBytes] = {};
        // A driver without a name keeps its line with the address; clearing the first byte
        // discards whatever a failed call left in the buffer.
        if (ps.driverName == nullptr || ps.driverName(addresses[i], name, sizeof name) == 0) name[0] = '\0';
        TracePrint("Driver %016llX: %s", Pointer(addresses[i]), name);
      }
    }
    if (addresses != nullptr) QivGuiBase::FreeMemory(addresses);
    TracePrint("%s", kSeparator);
  }
  if (ps.modules != nullptr) {
    HMODULE* modules = static_cast<HMODULE*>(QivGuiBase::AllocMemory(kListRoom * sizeof(HMODULE)));
    DWORD needed = 0;
    if (modules != nullptr && ps.modules(process, modules, kListRoom * sizeof(HMODULE), &needed)) {
      // The first module listed is the program itself, which ModuleName asks for with null. The
      // result is ignored, as the call is made to fill the memo; a module without a name turns it
      // into a lookup that changes nothing.
      for (DWORD i = 0; i < needed / sizeof(HMODULE) && i < kListRoom; ++i)
        TraceGetModuleName(names, ModuleName(ps, process, i == 0 ? nullptr : modules[i]), modules[i]);
    }
    if (modules != nullptr) QivGuiBase::FreeMemory(modules);
  }
}

// Hands each line of a debuggee's debug output to the server's callback with the state of its prefix.
void ForwardDebugOutput(const AnsiStr& text) {
  // The state is read once, from the start of the whole text, and given to all of its lines. In
  // "EX|a\nb" the second line has no prefix of its own and is passed on as 0x1002 like the first.
  const unsigned state = TraceGetState(text.GetStr());
  const char* p = text.GetStr();
  while (*p != '\0') {
    const char* end = p;
    while (*end != '\0' && *end != '\r' && *end != '\n') ++end;
    // Empty lines are not forwarded.
    if (end != p) {
      AnsiStr line(p, static_cast<unsigned>(end - p));
      TraceServerLine(line.GetStr(), line.GetLen(), state);
    }
    // Steps onto the "\n" of a "\r\n" so that the pair counts as one break. The step after it
    // stops at the terminator instead of passing it.
    if (*end == '\r' && end[1] == '\n') ++end;
    p = *end != '\0' ? end + 1 : end;
  }
}

}  // namespace

// Takes over both handles and closes them before its single return, which is always true. attached
// chooses the machine report and the wording; a non-null event means just-in-time debugging and
// adds the header, the summary and the event report. processId tells whose exit ends the loop, as
// other processes may report events too.
bool TraceProcessEvents(bool attached, HANDLE event, unsigned long* exitCode, HANDLE process,
                        unsigned long processId, HANDLE thread) {
  const bool justInTime = event != nullptr;
  // Taken once, so the header and the summary at the end show the same moment, however long the
  // process runs.
  SYSTEMTIME start{};
  GetLocalTime(&start);
  AnsiStr user, domain;
  QivGuiBase::Account::GetUserNameAndDomainName(user, domain);
  // The first call supplies the domain; the user name it gave is replaced by this one.
  user = QivGuiBase::Account::GetUserNameA();
  // Room for the 15 characters of a Windows computer name and the terminator. On failure the name
  // stays empty and the report goes on.
  char computer[16] = {};
  DWORD computerSize = sizeof computer;
  if (!GetComputerNameA(computer, &computerSize)) computer[0] = '\0';

  if (justInTime) {
    TracePrint("Date:     %04ld-%02ld-%02ld %02ld:%02ld:%02ld", static_cast<long>(start.wYear),
               static_cast<long>(start.wMonth), static_cast<long>(start.wDay), static_cast<long>(start.wHour),
               static_cast<long>(start.wMinute), static_cast<long>(start.wSecond));
    TracePrint("User:     %s\\%s", domain.GetStr(), user.GetStr());
    TracePrint("Computer: %s", computer);
    TracePrint("%s", kSeparator);
  }
  // Must outlive the event loop: the machine report and the load events fill it, the unload events
  // read it.
  TraceModuleNames names;
  const ProcessStatus& ps = GetProcessStatus();
  // Drivers are listed for a plain attach and left out in just-in-time debugging.
  if (attached) WriteMachineReport(ps, !justInTime, process, names);

  const char* found = attached ? "found" : "created";
  const char* loaded = attached ? "found" : "loaded";
  AnsiStr imageName;
  bool firstBreakpoint = false;
  // 0 means that no exception has been recorded yet. Code, name and address are set together and
  // then kept, so the summary shows the first exception.
  DWORD firstCode = 0;
  AnsiStr firstName;
  void* firstAddress = nullptr;
  AnsiStr lastException, lastAccess;
  DWORD endCode = 0;
  bool ended = false;

  // The image's name, once the process can be asked: a process still starting may not answer yet.
  auto takeImageName = [&]() {
    // Once a name is found it is kept. A failure leaves it empty, so the next round of the loop
    // asks again.
    if (imageName.GetLen() != 0 || ps.fileName == nullptr) return;
    char name[kNameBytes] = {};
    if (ps.fileName(process, nullptr, name, sizeof name) != 0) {
      AnsiStr base = QivGuiBase::GetPathBasename(QivGuiBase::NormalizePath(AnsiStr(name), true));
      base.ToLower();
      imageName = base;
    }
  };
  for (;;) {
    takeImageName();
    DEBUG_EVENT e{};
    // Waits without limit. If it fails, the loop ends with ended still false, and the exit code
    // has to be asked for below.
    if (!WaitForDebugEvent(&e, INFINITE)) break;
    // Exceptions alone may change this; all other events are simply continued.
    DWORD status = DBG_CONTINUE;
    switch (e.dwDebugEventCode) {
      case CREATE_THREAD_DEBUG_EVENT:
        TracePrintFor(&e, "Thread %4lu (0x%08lX) %s", Id(e.dwThreadId), Id(e.dwThreadId), found);
        break;
      case CREATE_PROCESS_DEBUG_EVENT: {
        // Asked before the event, a process that was still starting may have given no name; stopped
        // at its event, it gives it.
        takeImageName();
        AnsiStr name;
        // lpImageName is the address of a pointer in the debuggee, hence the indirect read. When
        // it yields nothing, the name obtained from the process-status functions stands in.
        TraceGetString(name, process, e.u.CreateProcessInfo.lpImageName, kNameBytes, e.u.CreateProcessInfo.fUnicode != 0,
                       true, imageName.GetStr());
        TraceGetModuleName(names, name, e.u.CreateProcessInfo.lpBaseOfImage);
        TracePrintFor(&e, "Process %4lu (0x%08lX) %s: %s", Id(e.dwProcessId), Id(e.dwProcessId), found, name.GetStr());
        // The system sends no separate event for a process's first thread, so its line is written
        // here.
        TracePrintFor(&e, "Thread %4lu (0x%08lX) %s", Id(e.dwThreadId), Id(e.dwThreadId), found);
        break;
      }
      case EXIT_THREAD_DEBUG_EVENT:
        TracePrintFor(&e, "Thread %4lu (0x%08lX) terminated with code %lu (0x%08lX)", Id(e.dwThreadId),
                      Id(e.dwThreadId), Id(e.u.ExitThread.dwExitCode), Id(e.u.ExitThread.dwExitCode));
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        // Likewise the last thread ends with its process and gets no exit event of its own.
        TracePrintFor(&e, "Thread %4lu (0x%08lX) terminated", Id(e.dwThreadId), Id(e.dwThreadId));
        TracePrintFor(&e, "Process %4lu (0x%08lX) terminated with code %lu (0x%08lX)", Id(e.dwProcessId),
                      Id(e.dwProcessId), Id(e.u.ExitProcess.dwExitCode), Id(e.u.ExitProcess.dwExitCode));
        // Child processes can be debugged along with the first one. Their exits are reported, but
        // the loop goes on until the process it was started for has ended.
        if (e.dwProcessId == processId) {
          endCode = e.u.ExitProcess.dwExitCode;
          ended = true;
        }
        break;
      case LOAD_DLL_DEBUG_EVENT: {
        AnsiStr name;
        TraceGetString(name, process, e.u.LoadDll.lpImageName, kNameBytes, e.u.LoadDll.fUnicode != 0, true, nullptr);
        // Recorded now because an unload event carries the address and no name.
        TraceGetModuleName(names, name, e.u.LoadDll.lpBaseOfDll);
        TracePrintFor(&e, "Module at address %016llX %s: %s", Pointer(e.u.LoadDll.lpBaseOfDll), loaded, name.GetStr());
        break;
      }
      case UNLOAD_DLL_DEBUG_EVENT: {
        // The empty name turns the call into a lookup by address. A module that was never recorded
        // is reported with an empty name.
        const AnsiStr name = TraceGetModuleName(names, AnsiStr(), e.u.UnloadDll.lpBaseOfDll);
        TracePrintFor(&e, "Module at address %016llX unloaded: %s", Pointer(e.u.UnloadDll.lpBaseOfDll), name.GetStr());
        break;
      }
      case OUTPUT_DEBUG_STRING_EVENT: {
        AnsiStr text;
        // Here the event gives the address of the text itself, so no pointer has to be followed,
        // and it states the length as well.
        TraceGetString(text, process, e.u.DebugString.lpDebugStringData, e.u.DebugString.nDebugStringLength,
                       e.u.DebugString.fUnicode != 0, false, nullptr);
        ForwardDebugOutput(text);
        break;
      }
      case EXCEPTION_DEBUG_EVENT: {
        const EXCEPTION_RECORD& record = e.u.Exception.ExceptionRecord;
        const bool first = e.u.Exception.dwFirstChance != 0;
        const char* kind = record.ExceptionFlags == 1 ? (first ? "Non-continuable first-chance exception" : "Non-continuable exception")
                                                      : (first ? "First-chance exception" : "Exception");
        const char* known = QivGuiBase::GetExceptionName(record.ExceptionCode);
        const char* name = known != nullptr && *known != '\0' ? known : "UNKNOWN";
        TracePrintFor(lastException, &e,
                      "%s 0x%08lX (%s) at address %016llX in thread %lu (0x%08lX) of process %lu (0x%08lX) [%s]", kind,
                      Id(record.ExceptionCode), name, Pointer(record.ExceptionAddress), Id(e.dwThreadId),
                      Id(e.dwThreadId), Id(e.dwProcessId), Id(e.dwProcessId), imageName.GetStr());
        // For an access violation the first parameter tells the kind of access, 1 being a write,
        // and the second the address. The count is checked before either is used.
        if (record.ExceptionCode == STATUS_ACCESS_VIOLATION && record.NumberParameters >= 2) {
          const void* at = reinterpret_cast<const void*>(record.ExceptionInformation[1]);
          if (record.ExceptionInformation[0] == 1)
            TracePrintFor(lastAccess, &e, "Could not write at address %016llX", Pointer(at));
          else
            TracePrintFor(lastAccess, &e, "Could not read at address %016llX", Pointer(at));
        }
        // The first breakpoint is the one the system raises when a debugger starts or attaches to
        // a process. It is continued as handled, and in just-in-time debugging this is the moment
        // the waiting side is signalled.
        if (record.ExceptionCode == STATUS_BREAKPOINT && !firstBreakpoint) {
          firstBreakpoint = true;
          if (justInTime) SetEvent(event);
        } else {
          // Passes the exception on to the program's own handlers; continuing it as handled would
          // hide it from them. Later breakpoints take this way too but are not recorded for the
          // summary.
          status = DBG_EXCEPTION_NOT_HANDLED;
          if (justInTime && record.ExceptionCode != STATUS_BREAKPOINT && firstCode == 0) {
            firstCode = record.ExceptionCode;
            firstName = AnsiStr(name);
            firstAddress = record.ExceptionAddress;
          }
        }
        break;
      }
      default:
        break;
    }
    if (ended) break;
    if (!ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status)) break;
  }

  if (exitCode != nullptr) {
    DWORD code = endCode;
    // Reached when waiting or continuing failed before the exit event came. A process that is
    // still running gives STILL_ACTIVE, and a failed query gives 0.
    if (!ended && !GetExitCodeProcess(process, &code)) code = 0;
    *exitCode = code;
  }
  if (justInTime) {
    TracePrint("%s", kSeparator);
    // One line with fields separated by semicolons. When no exception was recorded, the code reads
    // 0x00000000, the name is empty and the address is sixteen zeros.
    TracePrint("Summary:  %s;%04ld-%02ld-%02ld;%02ld:%02ld:%02ld;%s;%s;%s;0x%08lX;%s;%016llX", imageName.GetStr(),
               static_cast<long>(start.wYear), static_cast<long>(start.wMonth), static_cast<long>(start.wDay),
               static_cast<long>(start.wHour), static_cast<long>(start.wMinute), static_cast<long>(start.wSecond),
               computer, domain.GetStr(), user.GetStr(), Id(firstCode), firstName.GetStr(), Pointer(firstAddress));
    QivGuiBase::KVMap fields;
    // The report carries the texts from the latest exception lines, whereas the summary above
    // names the first exception.
    fields.Set(AnsiStr("exception"), QivGuiBase::Val(lastException));
    fields.Set(AnsiStr("message"), QivGuiBase::Val(lastAccess));
    QivGuiBase::ReportEventA(AnsiStr("Quendrix Zorel"), AnsiStr("QIVGUI"), 4000, AnsiStr("Exception occurred"), fields,
                             QivGuiBase::ReportModeBare, QivGuiBase::ReportEventError, QivGuiBase::ReportCategoryTrace,
                             true, true);
  }
  if (process != nullptr) CloseHandle(process);
  // Attaching passes no thread handle, and the comparison keeps one handle from being closed
  // twice.
  if (thread != nullptr && thread != process) CloseHandle(thread);
  return true;
}

// Starts the program under the debugger. False means that it could not be started; after that the
// result and both handles are the business of TraceProcessEvents.
bool TraceDebug(const char* commandLine, unsigned long* exitCode) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_FORCEONFEEDBACK;
  PROCESS_INFORMATION created{};
  // A null command line is treated as an empty one, here and in the messages.
  QivGuiBase::WideStr wide(commandLine != nullptr ? commandLine : "");
  // CreateProcessW may write into the command line, as it may on Windows: a copy of our own.
  const unsigned units = wide.GetLen();
  char16_t* line = static_cast<char16_t*>(QivGuiBase::AllocMemory((units + 1) * sizeof(char16_t)));
  if (line == nullptr) {
    TracePrint("Could not create process %s (%s)", commandLine != nullptr ? commandLine : "",
               ErrorText(ERROR_NOT_ENOUGH_MEMORY).GetStr());
    return false;
  }
  memcpy(line, wide.GetStr(), units * sizeof(char16_t));
  // The copy leaves out the terminator, for which the buffer has one more unit.
  line[units] = 0;
  // ErrorText falls back on errno when there is no last error; a value left from earlier work
  // would give a wrong reason.
  errno = 0;
  // DEBUG_PROCESS extends to processes that the new one starts, so their events arrive in the same
  // loop.
  const BOOL ok = CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS | DEBUG_PROCESS, nullptr,
                                 nullptr, &startup, &created);
  // Read before FreeMemory, which could change it.
  const DWORD error = GetLastError();
  QivGuiBase::FreeMemory(line);
  if (!ok) {
    TracePrint("Could not create process %s (%s)", commandLine != nullptr ? commandLine : "", ErrorText(error).GetStr());
    return false;
  }
  return TraceProcessEvents(false, nullptr, exitCode, created.hProcess, created.dwProcessId, created.hThread);
}

// Without an event this is a plain attach: the drivers are listed, and neither summary nor event
// report is written.
bool TraceDebug(unsigned long processId, unsigned long* exitCode) { return TraceDebug(processId, nullptr, exitCode); }

bool TraceDebug(unsigned long processId, void* event, unsigned long* exitCode) {
  const DWORD id = static_cast<DWORD>(processId);
  // A refusal is reported but does not end the attempt, since a process of the same user can often
  // be debugged without the privilege.
  if (!QivGuiBase::Account::EnablePrivilege(QivGuiBase::Account::PrivilegeDebug, true)) {
    const DWORD error = GetLastError();
    TracePrint("Could not enable debug privilege to attach process %lu (0x%08lX) (%s)", Id(id), Id(id),
               ErrorText(error).GetStr());
  }
  // Reading memory serves the image names and debug texts, querying the exit code and module
  // names.
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
  if (process == nullptr) {
    const DWORD error = GetLastError();
    TracePrint("Could not open process %lu (0x%08lX) (%s)", Id(id), Id(id), ErrorText(error).GetStr());
    return false;
  }
  if (!DebugActiveProcess(id)) {
    const DWORD error = GetLastError();
    TracePrint("Could not attach to process %lu (0x%08lX) (%s)", Id(id), Id(id), ErrorText(error).GetStr());
    // The handle has not been handed over yet, so it is closed here; on success TraceProcessEvents
    // closes it.
    CloseHandle(process);
    return false;
  }
  return TraceProcessEvents(true, static_cast<HANDLE>(event), exitCode, process, id, nullptr);
}

}  // namespace QivGuiTrace
