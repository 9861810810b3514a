// The layer's Active Script engine "JavaScript" (plat/activscp.h): the scripts run in duktape inside
// the helper program qivplat_scripthost, started with posix_spawn beside the layer's library, one per
// engine object; calls of the host's global functions come back over its pipe and are made here, on
// the thread that called into the engine.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/text.h"
#include "plat/activscp.h"
#include "scripthost/wire.h"

extern char** environ;

namespace QivPlatCom {
namespace {

using namespace QivPlatScript;

constexpr LCID kSystemLocale = 0x800;

// dladdr finds the library that holds this code, and the helper is expected in the same directory:
// /opt/app/libx.so gives /opt/app/qivplat_scripthost. When dladdr fails the result is empty, which
// Spawn turns into SCRIPT_E_HELPER.
std::string HelperPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&QivPlat::ScriptEngineHelperProcessId), &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  return path + "qivplat_scripthost";
}

// Passes the length along rather than relying on a terminator, so a zero character in the
// converted text does not end it. The caller owns the BSTR; an out-parameter's receiver frees it
// in the end.
BSTR MakeBstr(const std::string& utf8) {
  const std::u16string wide = QivPlat::Utf8ToUtf16(utf8);
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string FromBstr(BSTR text) {
  if (text == nullptr) return std::string();
  return QivPlat::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

// Types without a case of their own travel as text if VariantChangeType can make it. A null
// pointer, VT_EMPTY or a value that cannot be converted leaves the default Value, so a caller gets
// no sign of a failed conversion.
Value FromVariant(const VARIANT* v) {
  Value out;
  if (v == nullptr) return out;
  const VARIANT* at = v;
  // One level of indirection is followed, and the pointed-to variant stays the caller's: it is
  // read but not cleared here.
  if (at->vt == (VT_VARIANT | VT_BYREF) && at->pvarVal != nullptr) at = at->pvarVal;
  switch (at->vt) {
    case VT_EMPTY: return out;
    case VT_NULL: out.tag = kNull; return out;
    case VT_BOOL: out.tag = kBool; out.flag = at->boolVal != 0; return out;
    case VT_BSTR: out.tag = kString; out.text = FromBstr(at->bstrVal); return out;
    case VT_R8: out.tag = kNumber; out.number = at->dblVal; return out;
    case VT_R4: out.tag = kNumber; out.number = at->fltVal; return out;
    case VT_I4:
    case VT_INT: out.tag = kNumber; out.number = at->lVal; return out;
    case VT_I2: out.tag = kNumber; out.number = at->iVal; return out;
    case VT_UI4:
    case VT_UINT: out.tag = kNumber; out.number = at->ulVal; return out;
    default: break;
  }
  VARIANT text;
  // The temporary owns the string the conversion makes, so it has to be initialised before the
  // conversion and cleared after the text has been copied out.
  VariantInit(&text);
  if (VariantChangeType(&text, at, 0, VT_BSTR) == S_OK) {
    out.tag = kString;
    out.text = FromBstr(text.bstrVal);
  }
  VariantClear(&text);
  return out;
}

// The target is initialised without being cleared, so it must not hold a value that still needs
// freeing. Numbers become VT_R8 even when whole: a script's 5 reaches the host as the double 5.0.
// Tags without a case leave VT_EMPTY, and a string's BSTR belongs to whoever holds the variant.
void ToVariant(const Value& v, VARIANT* out) {
  if (out == nullptr) return;
  VariantInit(out);
  switch (v.tag) {
    case kNull: out->vt = VT_NULL; break;
    case kBool: out->vt = VT_BOOL; out->boolVal = v.flag ? VARIANT_TRUE : 0; break;
    case kNumber: out->vt = VT_R8; out->dblVal = v.number; break;
    case kString: out->vt = VT_BSTR; out->bstrVal = MakeBstr(v.text); break;
    default: break;
  }
}

// A script error as the site is told of it.
class ScriptError final : public IActiveScriptError {
 public:
  ScriptError(ULONG line, LONG position, std::string description, std::string sourceLine, DWORD context)
      : line_(line), position_(position), description_(std::move(description)), sourceLine_(std::move(sourceLine)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IActiveScriptError) {
      AddRef();
      *object = static_cast<IActiveScriptError*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // The structure is overwritten, not freed first, and its two strings are fresh copies that the
  // caller must release with SysFreeString.
  HRESULT STDMETHODCALLTYPE GetExceptionInfo(EXCEPINFO* info) override {
    if (info == nullptr) return E_POINTER;
    *info = EXCEPINFO{};
    info->bstrSource = MakeBstr("JavaScript");
    info->bstrDescription = MakeBstr(description_);
    info->scode = E_FAIL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSourcePosition(DWORD* context, ULONG* line, LONG* position) override {
    if (line_ == 0) return E_FAIL;
    if (context != nullptr) *context = context_;
    if (line != nullptr) *line = line_;
    if (position != nullptr) *position = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSourceLineText(BSTR* line) override {
    if (line == nullptr) return E_POINTER;
    if (line_ == 0) {
      *line = nullptr;
      return E_FAIL;
    }
    *line = MakeBstr(sourceLine_);
    return *line != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  const std::string& Description() const { return description_; }

 private:
  ~ScriptError() = default;
  // The creator holds the first reference. ReportError drops it once the site has been told, so a
  // site that wants to keep the error needs an AddRef of its own.
  std::atomic<ULONG> refs_{1};
  ULONG line_;
  LONG position_;
  std::string description_, sourceLine_;
  DWORD context_;
};

class ScriptEngine;

// The script's global functions, as GetScriptDispatch hands them out.
class ScriptDispatch final : public IDispatch {
 public:
  explicit ScriptDispatch(ScriptEngine* engine);
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) override;

 private:
  ~ScriptDispatch() = default;
  std::atomic<ULONG> refs_{1};
  // A counted reference, taken in the constructor. It keeps the engine's memory alive but not the
  // engine open: after Close, lookups and calls through this object return E_UNEXPECTED.
  ScriptEngine* engine_;
};

// What a request to the helper came back with.
struct Answer {
  HRESULT result = S_OK;  // failure: the helper has gone (E_ABORT when interrupted)
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

class ScriptEngine final : public IActiveScript, public IActiveScriptParse64 {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The two bases sit at different addresses, hence the explicit casts. IUnknown is answered
    // through IActiveScript whichever interface was asked, so comparing IUnknown pointers
    // identifies the object.
    if (riid == IID_IUnknown || riid == IID_IActiveScript) {
      *object = static_cast<IActiveScript*>(this);
    } else if (riid == IID_IActiveScriptParse64) {
      *object = static_cast<IActiveScriptParse64*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IActiveScript
  HRESULT STDMETHODCALLTYPE SetScriptSite(IActiveScriptSite* site) override {
    if (site == nullptr) return E_POINTER;
    // The site is set once and kept until Close. It has to come first: named items, script texts
    // and the started state are refused without it.
    if (site_ != nullptr || closed_) return E_UNEXPECTED;
    site->AddRef();
    site_ = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetScriptSite(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (site_ == nullptr) {
      *object = nullptr;
      return S_FALSE;
    }
    return site_->QueryInterface(riid, object);
  }
  HRESULT STDMETHODCALLTYPE SetScriptState(SCRIPTSTATE state) override;
  // The latest stage reached wins: a closed engine reports closed even if it had been started, and
  // a started one does not fall back to initialized.
  HRESULT STDMETHODCALLTYPE GetScriptState(SCRIPTSTATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = closed_ ? SCRIPTSTATE_CLOSED : started_ ? SCRIPTSTATE_STARTED
             : initialized_ ? SCRIPTSTATE_INITIALIZED : SCRIPTSTATE_UNINITIALIZED;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE AddNamedItem(LPCOLESTR name, DWORD flags) override {
    if (name == nullptr) return E_POINTER;
    if (closed_ || site_ == nullptr) return E_UNEXPECTED;
    // The site is not asked for the item here; ItemDispatch does so at the first need. Add items
    // before the texts that use them, because ProbeNames does not ask again for a name it has
    // seen.
    items_.push_back(Item{std::u16string(name), flags, nullptr});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddTypeLib(REFGUID, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetScriptDispatch(LPCOLESTR itemName, IDispatch** dispatch) override {
    if (dispatch == nullptr) return E_POINTER;
    *dispatch = nullptr;
    // Just the global scope has a dispatch; a null or an empty item name means that one.
    if (itemName != nullptr && itemName[0] != 0) return E_INVALIDARG;
    if (closed_) return E_UNEXPECTED;
    *dispatch = new (std::nothrow) ScriptDispatch(this);
    return *dispatch != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentScriptThreadID(SCRIPTTHREADID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetScriptThreadID(DWORD, SCRIPTTHREADID* id) override { return GetCurrentScriptThreadID(id); }
  HRESULT STDMETHODCALLTYPE GetScriptThreadState(SCRIPTTHREADID, SCRIPTTHREADSTATE* state) override {
    if (state == nullptr) return E_POINTER;
    *state = busy_.load() ? SCRIPTTHREADSTATE_RUNNING : SCRIPTTHREADSTATE_NOTINSCRIPT;
    return S_OK;
  }
  // Any thread: the call being made fails with E_ABORT (its helper is ended); when none is being
  // made, the engine's next call does, unless ClearInterrupt comes first.
  HRESULT STDMETHODCALLTYPE InterruptScriptThread(SCRIPTTHREADID, const EXCEPINFO*, DWORD) override {
    // Reap holds the same lock from its kill until pid_ is 0, so the signal sent here cannot hit a
    // process that was given the number after the helper was reaped.
    std::lock_guard<std::mutex> hold(processLock_);
    if (!inCall_) {
      abortPending_ = true;
      return S_OK;
    }
    // Remembered as well as acted on: while Spawn is still starting the helper, pid_ is 0 and
    // there is nothing to kill yet. Spawn looks at this flag once it has the pid.
    abortInCall_ = true;
    interrupted_ = true;
    if (pid_ > 0) kill(pid_, SIGKILL);
    return S_OK;
  }
  // Withdraws an interrupt that is still waiting for the next call. One that has already struck a
  // running call is not undone.
  void ClearInterrupt() {
    std::lock_guard<std::mutex> hold(processLock_);
    abortPending_ = false;
  }
  HRESULT STDMETHODCALLTYPE Clone(IActiveScript** copy) override {
    if (copy != nullptr) *copy = nullptr;
    return E_NOTIMPL;
  }

  // IActiveScriptParse64
  HRESULT STDMETHODCALLTYPE InitNew() override {
    if (closed_) return E_UNEXPECTED;
    initialized_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddScriptlet(LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, LPCOLESTR, DWORDLONG,
                                         ULONG, DWORD, BSTR* name, EXCEPINFO*) override {
    if (name != nullptr) *name = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ParseScriptText(LPCOLESTR code, LPCOLESTR itemName, IUnknown* context, LPCOLESTR delimiter,
                                            DWORDLONG cookie, ULONG startingLine, DWORD flags, VARIANT* result,
                                            EXCEPINFO* exception) override;

  DWORD HelperProcessId() {
    std::lock_guard<std::mutex> hold(processLock_);
    return pid_ > 0 ? static_cast<DWORD>(pid_) : 0;
  }

  // For the dispatch of the script's globals.
  HRESULT LookUp(const std::string& name, DISPID* id);
  HRESULT CallGlobal(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception);

 private:
  // Items are appended until Close empties the list, so an index into items_ keeps its meaning
  // while the engine is open.
  struct Item {
    std::u16string name;
    DWORD flags;
    IDispatch* dispatch;  // asked of the site when first needed
  };
  // The entry's position in functions_ is the number sent with kDefine, and the helper names the
  // function by it in kHostCall. Reordering or removing entries while a helper runs would make it
  // call the wrong host function.
  struct HostFunction {
    std::string name;
    size_t item;
    DISPID id;
  };
  // A text the helper accepted, kept with its name and padding lines so that a fresh helper can be
  // given the same again.
  struct Text {
    std::string name, code;
    DWORD cookie;
  };

  // Close may already have run by then; it finds the lists empty, no helper and no site, and does
  // nothing twice.
  ~ScriptEngine() { Close(); }

  IDispatch* ItemDispatch(size_t index);
  void ProbeNames(const std::string& code);
  HRESULT EnsureHelper();
  HRESULT Spawn();
  void Reap();
  bool Write(const std::vector<uint8_t>& bytes);
  bool ReadMessage(uint8_t& type, std::vector<uint8_t>& payload);
  // Sends one request and serves the host calls the helper makes until its answer comes.
  Answer Exchange(Writer& request);
  Answer Request(Writer& request) { return Exchange(request); }
  // Every call that uses the helper runs between these: an interrupt then reaches it.
  HRESULT BeginCall() {
    std::lock_guard<std::mutex> hold(processLock_);
    // A waiting interrupt is used up by the one call it fails, so the call after that runs
    // normally.
    if (abortPending_) {
      abortPending_ = false;
      return E_ABORT;
    }
    inCall_ = true;
    busy_ = true;
    return S_OK;
  }
  void EndCall() {
    std::lock_guard<std::mutex> hold(processLock_);
    inCall_ = false;
    abortInCall_ = false;
    busy_ = false;
  }
  // Pairs BeginCall with EndCall on each return path. Result must be checked first: when BeginCall
  // refused the call, nothing was begun, and the destructor leaves the flags alone.
  class Call {
   public:
    explicit Call(ScriptEngine* engine) : engine_(engine), result_(engine->BeginCall()) {}
    ~Call() {
      if (SUCCEEDED(result_)) engine_->EndCall();
    }
    HRESULT Result() const { return result_; }

   private:
    ScriptEngine* engine_;
    HRESULT result_;
  };
  // Tells the site of the error in an 'E' answer.
  void ReportError(const std::vector<uint8_t>& payload, EXCEPINFO* exception);
  // Tells a helper killed by an interrupt (E_ABORT) from one that ended by itself or broke the
  // protocol (SCRIPT_E_HELPER).
  HRESULT Gone() {
    std::lock_guard<std::mutex> hold(processLock_);
    return interrupted_ ? E_ABORT : SCRIPT_E_HELPER;
  }

  std::atomic<ULONG> refs_{1};
  IActiveScriptSite* site_ = nullptr;
  std::vector<Item> items_;
  std::vector<HostFunction> functions_;
  // Holds the names that no item knew too, so a common word in a long script costs the host one
  // round of questions instead of one per occurrence.
  std::unordered_set<std::string> probed_;
  std::vector<Text> texts_;
  std::vector<std::string> globals_;  // the script's functions asked for by name; id = index + 1
  bool initialized_ = false, started_ = false, closed_ = false;
  std::atomic<bool> busy_{false};
  // The helper: its pid is read by other threads' interrupts; the pipes belong to the calling thread.
  std::mutex processLock_;
  // 0 means no helper is running, which is what makes EnsureHelper start one.
  pid_t pid_ = 0;
  // Stays set until the next Spawn, beyond the end of the call. If the kill lands just after an
  // answer was read, the next call finds the pipe dead and still reports E_ABORT.
  bool interrupted_ = false;
  bool inCall_ = false, abortInCall_ = false, abortPending_ = false;
  int toHelper_ = -1, fromHelper_ = -1;
  // How many entries of functions_ the present helper has been told of. Spawn sets it back to 0,
  // since a new process knows none.
  size_t definedInHelper_ = 0;
  unsigned parsed_ = 0;  // texts given, for the names the helper knows them by
};

ScriptDispatch::ScriptDispatch(ScriptEngine* engine) : engine_(engine) { engine_->AddRef(); }

// The engine's reference goes first, while engine_ can still be read; this may destroy the engine
// if it was the last one.
ULONG ScriptDispatch::Release() {
  const ULONG left = --refs_;
  if (left == 0) {
    engine_->Release();
    delete this;
  }
  return left;
}

HRESULT ScriptDispatch::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (names == nullptr || ids == nullptr) return E_POINTER;
  if (count == 0) return E_INVALIDARG;
  // The names after the first would be parameter names, which are not supported. Asking for a
  // known function plus two parameters gives its id, two DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (names[0] == nullptr) return E_POINTER;
  const HRESULT found = engine_->LookUp(QivPlat::Utf16ToUtf8(names[0]), &ids[0]);
  if (FAILED(found)) return found;
  return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT ScriptDispatch::Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, UINT* argError) {
  if (argError != nullptr) *argError = 0;
  // Reading or setting a global as a property is refused; flags that combine a property read with
  // DISPATCH_METHOD pass as a call.
  if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  return engine_->CallGlobal(member, params, result, exception);
}

// Returns a borrowed pointer: the reference is kept in the item and released by Close. A failed
// request is not remembered, so the site is asked again next time.
IDispatch* ScriptEngine::ItemDispatch(size_t index) {
  Item& item = items_[index];
  if (item.dispatch != nullptr || site_ == nullptr) return item.dispatch;
  IUnknown* unknown = nullptr;
  if (site_->GetItemInfo(item.name.c_str(), SCRIPTINFO_IUNKNOWN, &unknown, nullptr) == S_OK && unknown != nullptr) {
    void* dispatch = nullptr;
    if (unknown->QueryInterface(IID_IDispatch, &dispatch) == S_OK) item.dispatch = static_cast<IDispatch*>(dispatch);
    unknown->Release();
  }
  return item.dispatch;
}

// The global members of named items become the script's global functions. Their dispatch offers no
// list of names, so every name the script text could mean is asked for once.
void ScriptEngine::ProbeNames(const std::string& code) {
  // A plain ASCII scan with no knowledge of the language: keywords and words in strings or
  // comments are asked for too, which costs a question but misses no ASCII name. From "echo(a1)+5"
  // it takes "echo" and "a1"; the 5 cannot start a name and is skipped.
  auto start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  auto part = [&](char c) { return start(c) || (c >= '0' && c <= '9'); };
  size_t i = 0;
  while (i < code.size()) {
    if (!start(code[i])) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < code.size() && part(code[end])) ++end;
    std::string name = code.substr(i, end - i);
    i = end;
    if (!probed_.insert(name).second) continue;
    const std::u16string wide = QivPlat::Utf8ToUtf16(name);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(wide.c_str())};
    for (size_t index = 0; index < items_.size(); ++index) {
      if ((items_[index].flags & SCRIPTITEM_GLOBALMEMBERS) == 0) continue;
      IDispatch* dispatch = ItemDispatch(index);
      DISPID id = DISPID_UNKNOWN;
      if (dispatch == nullptr || dispatch->GetIDsOfNames(IID_NULL, names, 1, kSystemLocale, &id) != S_OK) continue;
      // The first item that knows the name wins, in the order the items were added.
      functions_.push_back(HostFunction{name, index, id});
      break;
    }
  }
}

// Starts the helper with its standard input and output on two pipes and, on success, publishes its
// pid and our pipe ends. On failure both pipes are closed and the engine stays without a helper.
HRESULT ScriptEngine::Spawn() {
  const std::string path = HelperPath();
  if (path.empty()) return SCRIPT_E_HELPER;
  int in[2], out[2];
  // O_CLOEXEC keeps these ends out of other programs the process may start meanwhile. A stray copy
  // of a write end would hide the end of file that tells a reader the other side has gone.
  if (pipe2(in, O_CLOEXEC) != 0) return SCRIPT_E_HELPER;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return SCRIPT_E_HELPER;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Must follow the two dup2 actions, since actions run in order and this one closes the pipe ends
  // they copy from. It leaves the helper descriptors 0 and 1, without even a standard error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // A signal mask and ignored signals survive exec. The helper therefore gets an empty mask and
  // the default SIGPIPE, whatever the calling thread had set.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Only the time zone goes along: the script sees local time, nothing else of ours.
  std::string zone;
  std::vector<char*> env;
  if (const char* tz = getenv("TZ")) {
    // The environment holds a pointer into this string, so zone must stay unchanged and alive
    // until posix_spawn has returned.
    zone = std::string("TZ=") + tz;
    env.push_back(zone.data());
  }
  env.push_back(nullptr);
  std::string name = "qivplat_scripthost";
  char* argv[] = {name.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The helper's ends must be closed here. While we held out[1] ourselves, a read would wait
  // forever after the helper's death instead of seeing end of file.
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return SCRIPT_E_HELPER;
  }
  std::lock_guard<std::mutex> hold(processLock_);
  pid_ = pid;
  interrupted_ = abortInCall_;
  // An interrupt that came while the helper was being started ends it at once.
  if (abortInCall_) kill(pid_, SIGKILL);
  toHelper_ = in[1];
  fromHelper_ = out[0];
  // The new process knows no host functions yet, so EnsureHelper sends the whole list again.
  definedInHelper_ = 0;
  return S_OK;
}

// Ends the helper, collects its exit status and closes the pipes. Without a helper it does
// nothing, so error paths and Close can call it freely. Script variables die with the process;
// functions_, texts_ and started_ stay for the replay.
void ScriptEngine::Reap() {
  std::lock_guard<std::mutex> hold(processLock_);
  if (pid_ <= 0) return;
  // A helper that has already died stays a zombie until waitpid, so its number is still reserved
  // and the signal does no harm.
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
  close(toHelper_);
  close(fromHelper_);
  toHelper_ = fromHelper_ = -1;
}

// Sends the whole message or returns false. A pipe may take part of it, so the loop goes on from
// what was written and retries when a signal interrupts it.
bool ScriptEngine::Write(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || toHelper_ < 0) return false;
  // A helper that has gone must not take the process with it through SIGPIPE.
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  size_t done = 0;
  bool broken = false;
  while (done < bytes.size()) {
    const ssize_t put = write(toHelper_, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      broken = errno == EPIPE;
      break;
    }
    done += static_cast<size_t>(put);
  }
  // The failed write left a SIGPIPE pending for this thread, and unblocking would deliver it. It
  // is taken off with a zero timeout first, unless the caller had the signal blocked before.
  if (broken && !sigismember(&before, SIGPIPE)) {
    const timespec now{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return done == bytes.size();
}

// Reads one message: four length bytes, lowest first, then that many bytes, of which the first is
// the type. False means end of file, a read error or an impossible length, and Exchange then ends
// the helper.
bool ScriptEngine::ReadMessage(uint8_t& type, std::vector<uint8_t>& payload) {
  auto readAll = [this](uint8_t* at, size_t size) {
    while (size > 0) {
      const ssize_t got = read(fromHelper_, at, size);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      at += got;
      size -= static_cast<size_t>(got);
    }
    return true;
  };
  uint8_t head[4];
  if (!readAll(head, 4)) return false;
  // The length counts the type byte: 05 00 00 00 announces one type byte and four bytes of
  // payload. The top byte is cast before the shift because shifting it into the sign bit of an int
  // would go wrong.
  const uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  // Checked before the buffer is made, so a garbled length cannot ask for gigabytes; 0 would leave
  // no type byte to read.
  if (length == 0 || length > kWireLimit) return false;
  std::vector<uint8_t> body(length);
  if (!readAll(body.data(), length)) return false;
  type = body[0];
  payload.assign(body.begin() + 1, body.end());
  return true;
}

Answer ScriptEngine::Exchange(Writer& request) {
  Answer answer;
  if (!Write(request.Finish())) {
    answer.result = Gone();
    Reap();
    return answer;
  }
  for (;;) {
    if (!ReadMessage(answer.type, answer.payload)) {
      answer.result = Gone();
      Reap();
      return answer;
    }
    // Whatever is not a host call is the answer to the request, and the callers judge its type.
    // While host calls keep coming, the helper waits for a reply to each, so the loop must write
    // one before it reads again.
    if (answer.type != kHostCall) return answer;
    Reader r(answer.payload.data(), answer.payload.size());
    const int32_t index = r.I32();
    const uint32_t count = r.U32();
    std::vector<Value> values;
    for (uint32_t i = 0; i < count && r.Ok(); ++i) values.push_back(r.Get());
    // A message that does not parse, or names a function that was not defined, means the two sides
    // are out of step. The helper is ended rather than answered, and the next call starts a new
    // one.
    if (!r.Ok() || index < 0 || static_cast<size_t>(index) >= functions_.size() || count > 64) {
      answer.result = SCRIPT_E_HELPER;
      Reap();
      return answer;
    }
    const HostFunction& function = functions_[static_cast<size_t>(index)];
    IDispatch* dispatch = ItemDispatch(function.item);
    std::vector<VARIANT> args(count);
    // DISPPARAMS holds arguments in reverse: for echo(a, b), args[0] is b and args[1] is a.
    for (uint32_t i = 0; i < count; ++i) ToVariant(values[i], &args[count - 1 - i]);  // last first
    DISPPARAMS params{args.data(), nullptr, count, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO exception{};
    UINT argError = 0;
    const HRESULT called = dispatch == nullptr ? E_UNEXPECTED
        : dispatch->Invoke(function.id, IID_NULL, kSystemLocale, DISPATCH_METHOD, &params, &result, &exception, &argError);
    // The argument strings were made by ToVariant and the exception strings, if any, by the host
    // function; both are ours to free once Invoke has returned.
    for (VARIANT& arg : args) VariantClear(&arg);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    // A failed host call goes back as a bare kError: the HRESULT and the host's description are
    // not passed on to the script.
    Writer reply(SUCCEEDED(called) ? kHostResult : kError);
    if (SUCCEEDED(called)) reply.Put(FromVariant(&result));
    VariantClear(&result);
    if (!Write(reply.Finish())) {
      answer.result = Gone();
      Reap();
      return answer;
    }
  }
}

// Reads the fields in the order line, position, description, source line. The caller's EXCEPINFO
// and the site each get their own string copies, so both may free them independently.
void ScriptEngine::ReportError(const std::vector<uint8_t>& payload, EXCEPINFO* exception) {
  Reader r(payload.data(), payload.size());
  const uint32_t line = r.U32();
  const int32_t position = r.I32();
  std::string description = r.Text();
  std::string sourceLine = r.Text();
  auto* error = new (std::nothrow) ScriptError(line, position, description, std::move(sourceLine), 0);
  if (error == nullptr) return;
  if (exception != nullptr) error->GetExceptionInfo(exception);
  if (site_ != nullptr) site_->OnScriptError(error);
  error->Release();
}

// Makes sure a helper runs and knows the engine's functions, texts and state. Needs to be called
// between BeginCall and EndCall, so that an interrupt can reach the start and the replay as well.
HRESULT ScriptEngine::EnsureHelper() {
  if (HelperProcessId() == 0) {
    const HRESULT spawned = Spawn();
    if (FAILED(spawned)) return spawned;
    // What the engine was given so far goes into the fresh helper first.
    for (; definedInHelper_ < functions_.size(); ++definedInHelper_) {
      Writer define(kDefine);
      define.Text(functions_[definedInHelper_].name);
      define.I32(static_cast<int32_t>(definedInHelper_));
      if (!Write(define.Finish())) {
        const HRESULT gone = Gone();
        Reap();
        return gone;
      }
    }
    // Texts are replayed in their first order under their first names, with the flag 0 even where
    // it was 1 before; the kStart below follows them. Host functions called during the replay are
    // called again.
    for (const Text& text : texts_) {
      Writer parse(kParse);
      parse.Text(text.name);
      parse.Text(text.code);
      parse.U8(0);
      const Answer a = Request(parse);
      if (FAILED(a.result)) return a.result;
    }
    if (started_) {
      Writer start(kStart);
      const Answer a = Request(start);
      if (FAILED(a.result)) return a.result;
    }
  }
  // For a helper that was already running, this sends just the functions found since the last
  // call. After a fresh start the count has already reached the end and nothing is sent.
  for (; definedInHelper_ < functions_.size(); ++definedInHelper_) {
    Writer define(kDefine);
    define.Text(functions_[definedInHelper_].name);
    define.I32(static_cast<int32_t>(definedInHelper_));
    if (!Write(define.Finish())) {
      const HRESULT gone = Gone();
      Reap();
      return gone;
    }
  }
  return S_OK;
}

HRESULT ScriptEngine::ParseScriptText(LPCOLESTR code, LPCOLESTR, IUnknown*, LPCOLESTR, DWORDLONG cookie,
                                      ULONG startingLine, DWORD, VARIANT* result, EXCEPINFO* exception) {
  if (result != nullptr) VariantInit(result);
  if (code == nullptr) return E_POINTER;
  if (closed_ || site_ == nullptr || !initialized_) return E_UNEXPECTED;
  std::string text = QivPlat::Utf16ToUtf8(code);
  // The limit applies to the UTF-8 bytes of the caller's text, before padding lines are added.
  if (text.size() > QivPlat::kScriptTextLimit) return E_INVALIDARG;
  const Call call(this);
  if (FAILED(call.Result())) return call.Result();
  // Lines of errors count from the caller's starting line.
  if (startingLine > 1) text.insert(0, std::string(std::min<ULONG>(startingLine - 1, 100000), '\n'));
  // Comes before EnsureHelper, which sends the functions found here; the text may call them as
  // soon as it runs.
  ProbeNames(text);
  const HRESULT ready = EnsureHelper();
  if (FAILED(ready)) return ready;
  // The counter also moves on for texts that fail, so a name is not used twice: if "text1" has a
  // syntax error, the next text is "text2".
  const std::string name = "text" + std::to_string(++parsed_);
  Writer parse(kParse);
  parse.Text(name);
  parse.Text(text);
  parse.U8(started_ ? 1 : 0);
  const Answer a = Request(parse);
  if (FAILED(a.result)) return a.result;
  if (a.type == kError) {
    ReportError(a.payload, exception);
    return SCRIPT_E_REPORTED;
  }
  if (a.type != kOk) return SCRIPT_E_HELPER;
  // Kept just after success. A text that was reported as an error is not replayed into a later
  // helper.
  texts_.push_back(Text{name, std::move(text), static_cast<DWORD>(cookie)});
  return S_OK;
}

HRESULT ScriptEngine::SetScriptState(SCRIPTSTATE state) {
  switch (state) {
    case SCRIPTSTATE_CLOSED: return Close();
    case SCRIPTSTATE_STARTED:
    case SCRIPTSTATE_CONNECTED: {
      if (closed_ || site_ == nullptr || !initialized_) return E_UNEXPECTED;
      if (started_) return S_OK;
      const Call call(this);
      if (FAILED(call.Result())) return call.Result();
      const HRESULT ready = EnsureHelper();
      if (FAILED(ready)) return ready;
      Writer start(kStart);
      const Answer a = Request(start);
      if (FAILED(a.result)) return a.result;
      // Set after the answer, since EnsureHelper would otherwise send a kStart of its own to a
      // fresh helper and the texts would start twice. An error thrown while starting is reported,
      // but the engine still counts as started.
      started_ = true;
      if (a.type == kError) ReportError(a.payload, nullptr);
      // Checked again because the site may have closed the engine while it was being told of the
      // error.
      if (site_ != nullptr) site_->OnStateChange(state);
      return S_OK;
    }
    case SCRIPTSTATE_INITIALIZED:
    case SCRIPTSTATE_UNINITIALIZED:
      // Accepted without effect: a started engine stays started.
      return closed_ ? E_UNEXPECTED : S_OK;
    default: return E_INVALIDARG;
  }
}

// Ends the helper first, then lets go of the host's objects and lastly of the site. Closing is
// final: no method sets closed_ back.
HRESULT ScriptEngine::Close() {
  Reap();
  for (Item& item : items_) {
    if (item.dispatch != nullptr) item.dispatch->Release();
  }
  items_.clear();
  functions_.clear();
  texts_.clear();
  if (site_ != nullptr) {
    site_->Release();
    site_ = nullptr;
  }
  closed_ = true;
  return S_OK;
}

HRESULT ScriptEngine::LookUp(const std::string& name, DISPID* id) {
  *id = DISPID_UNKNOWN;
  if (closed_) return E_UNEXPECTED;
  // A name found before keeps its id and needs no helper. Ids belong to the engine, not to one
  // dispatch object or one helper process, because CallGlobal turns them back into names.
  for (size_t i = 0; i < globals_.size(); ++i) {
    if (globals_[i] == name) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  const Call call(this);
  if (FAILED(call.Result())) return call.Result();
  const HRESULT ready = EnsureHelper();
  if (FAILED(ready)) return ready;
  Writer lookup(kLookup);
  lookup.Text(name);
  const Answer a = Request(lookup);
  if (FAILED(a.result)) return a.result;
  if (a.type != kFound || a.payload.size() != 1) return SCRIPT_E_HELPER;
  // A missing name is not remembered, so it can be found later, once another text has defined it.
  if (a.payload[0] == 0) return DISP_E_UNKNOWNNAME;
  // Ids start at 1, as 0 is DISPID_VALUE: the first name found gets id 1 and sits at index 0.
  globals_.push_back(name);
  *id = static_cast<DISPID>(globals_.size());
  return S_OK;
}

HRESULT ScriptEngine::CallGlobal(DISPID id, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception) {
  if (result != nullptr) VariantInit(result);
  if (closed_) return E_UNEXPECTED;
  if (id < 1 || static_cast<size_t>(id) > globals_.size()) return DISP_E_MEMBERNOTFOUND;
  if (params != nullptr && params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
  const UINT count = params != nullptr ? params->cArgs : 0;
  // The same bound of 64 that Exchange sets for calls in the other direction.
  if (count > 64) return E_INVALIDARG;
  const Call guard(this);
  if (FAILED(guard.Result())) return guard.Result();
  const HRESULT ready = EnsureHelper();
  if (FAILED(ready)) return ready;
  Writer call(kCall);
  call.Text(globals_[static_cast<size_t>(id - 1)]);
  call.U32(count);
  // Turns the reversed order of DISPPARAMS round, so the script gets its arguments first to last:
  // with two of them, rgvarg[1] is sent before rgvarg[0].
  for (UINT i = 0; i < count; ++i) call.Put(FromVariant(&params->rgvarg[count - 1 - i]));
  const Answer a = Request(call);
  if (FAILED(a.result)) return a.result;
  if (a.type == kError) {
    ReportError(a.payload, exception);
    return DISP_E_EXCEPTION;
  }
  if (a.type != kOk) return SCRIPT_E_HELPER;
  Reader r(a.payload.data(), a.payload.size());
  const Value v = r.Get();
  if (!r.Ok()) return SCRIPT_E_HELPER;
  ToVariant(v, result);
  return S_OK;
}

HRESULT MakeEngine(REFIID riid, void** object) {
  auto* made = new (std::nothrow) ScriptEngine;
  if (made == nullptr) {
    *object = nullptr;
    return E_OUTOFMEMORY;
  }
  const HRESULT result = made->QueryInterface(riid, object);
  // Drops the creator's reference. If QueryInterface failed, it was the last one and the engine is
  // deleted here.
  made->Release();
  return result;
}

// Runs while static objects are initialised, so the class and its ProgID are registered without an
// explicit call. The constant exists for that side effect.
[[maybe_unused]] const bool g_registered = [] {
  QivPlat::RegisterBuiltInClass(CLSID_QivPlatJavaScript, MakeEngine);
  QivPlat::RegisterBuiltInProgID(u"JavaScript", CLSID_QivPlatJavaScript);
  return true;
}();

}  // namespace
}  // namespace QivPlatCom

namespace QivPlat {
DWORD ScriptEngineHelperProcessId(IActiveScript* engine) {
  // An engine of another class, like a null pointer, gives null here, and the result is then 0,
  // the same as for an engine without a running helper.
  auto* ours = dynamic_cast<QivPlatCom::ScriptEngine*>(engine);
  return ours != nullptr ? ours->HelperProcessId() : 0;
}
void ScriptEngineClearInterrupt(IActiveScript* engine) {
  if (auto* ours = dynamic_cast<QivPlatCom::ScriptEngine*>(engine)) ours->ClearInterrupt();
}
}  // namespace QivPlat
