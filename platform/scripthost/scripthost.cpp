// The helper program of the layer's script engine: runs the engine's scripts in duktape, answering
// the engine over its two pipes (wire.h). Scripts come from outside (a proxy script may be whatever a
// plain-http server answered), so the program confines itself before it reads the first request: no
// descriptors but its pipes, no new files, sockets or programs, 256 MiB of address space, and death
// with its parent. It links nothing of the layer.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <linux/audit.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <duktape.h>

#include "scripthost/wire.h"

using namespace QivPlatScript;

namespace {

constexpr int kIn = 0;
constexpr int kOut = 1;

bool ReadAll(void* buffer, size_t size) {
  auto* at = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    const ssize_t got = read(kIn, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

void WriteAll(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(kOut, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) _exit(2);
    done += static_cast<size_t>(put);
  }
}

// One message: its type and payload; the program ends when the engine has gone.
struct Message {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
};

Message ReadMessage() {
  uint8_t head[4];
  if (!ReadAll(head, 4)) _exit(0);
  const uint32_t length = head[0] | (head[1] << 8) | (head[2] << 16) | (static_cast<uint32_t>(head[3]) << 24);
  if (length == 0 || length > kWireLimit) _exit(2);
  Message m;
  std::vector<uint8_t> body(length);
  if (!ReadAll(body.data(), length)) _exit(0);
  m.type = body[0];
  m.payload.assign(body.begin() + 1, body.end());
  return m;
}

void Send(Writer& w) {
  const std::vector<uint8_t>& bytes = w.Finish();
  if (bytes.empty()) {
    Writer error(kError);
    error.U32(0);
    error.I32(0);
    error.Text("answer too large");
    error.Text("");
    WriteAll(error.Finish());
    return;
  }
  WriteAll(bytes);
}

// The texts compiled so far, by file name, for the source lines of errors.
std::vector<std::string> g_texts;
std::vector<std::string> g_names;

std::string LineOf(const std::string& fileName, uint32_t line) {
  for (size_t i = 0; i < g_names.size(); ++i) {
    if (g_names[i] != fileName) continue;
    const std::string& text = g_texts[i];
    size_t start = 0;
    for (uint32_t n = 1; n < line; ++n) {
      start = text.find('\n', start);
      if (start == std::string::npos) return std::string();
      ++start;
    }
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
  }
  return std::string();
}

// The error at the top of the stack, popped, as an error message.
void SendError(duk_context* ctx) {
  uint32_t line = 0;
  std::string description, fileName;
  if (duk_is_error(ctx, -1)) {
    if (duk_get_prop_string(ctx, -1, "lineNumber")) line = static_cast<uint32_t>(duk_get_uint(ctx, -1));
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, -1, "fileName")) fileName = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    if (duk_get_prop_string(ctx, -1, "message")) description = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
    if (description.empty()) description = duk_safe_to_string(ctx, -1);
  } else {
    description = duk_safe_to_string(ctx, -1);
  }
  duk_pop(ctx);
  Writer w(kError);
  w.U32(line);
  w.I32(0);
  w.Text(description);
  w.Text(line != 0 ? LineOf(fileName, line) : std::string());
  Send(w);
}

Value ToValue(duk_context* ctx, duk_idx_t at) {
  Value v;
  switch (duk_get_type(ctx, at)) {
    case DUK_TYPE_NULL: v.tag = kNull; break;
    case DUK_TYPE_BOOLEAN: v.tag = kBool; v.flag = duk_get_boolean(ctx, at) != 0; break;
    case DUK_TYPE_NUMBER: v.tag = kNumber; v.number = duk_get_number(ctx, at); break;
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE: v.tag = kUndefined; break;
    default: v.tag = kString; v.text = duk_safe_to_string(ctx, at); break;
  }
  return v;
}

void PushValue(duk_context* ctx, const Value& v) {
  switch (v.tag) {
    case kNull: duk_push_null(ctx); break;
    case kBool: duk_push_boolean(ctx, v.flag); break;
    case kNumber: duk_push_number(ctx, v.number); break;
    case kString: duk_push_lstring(ctx, v.text.data(), v.text.size()); break;
    default: duk_push_undefined(ctx); break;
  }
}

// A global function of the host: the call goes to the engine, which answers with the result.
duk_ret_t HostFunction(duk_context* ctx) {
  const duk_idx_t count = duk_get_top(ctx);
  Writer w(kHostCall);
  w.I32(duk_get_current_magic(ctx));
  w.U32(static_cast<uint32_t>(count));
  for (duk_idx_t i = 0; i < count; ++i) w.Put(ToValue(ctx, i));
  Send(w);
  const Message answer = ReadMessage();
  Reader r(answer.payload.data(), answer.payload.size());
  if (answer.type != kHostResult) return duk_error(ctx, DUK_ERR_ERROR, "host function failed");
  const Value v = r.Get();
  if (!r.Ok()) _exit(2);
  PushValue(ctx, v);
  return 1;
}

duk_ret_t CompileText(duk_context* ctx, void*) {
  // [source name]
  duk_compile(ctx, 0);
  return 1;
}

duk_ret_t RunFunction(duk_context* ctx, void*) {
  duk_call(ctx, 0);
  return 1;
}

// Compiled functions wait in the stash until the engine is started.
duk_idx_t g_pending = 0;

void Parse(duk_context* ctx, Reader& r) {
  const std::string name = r.Text();
  const std::string code = r.Text();
  const bool runNow = r.U8() != 0;
  if (!r.Ok()) _exit(2);
  g_names.push_back(name);
  g_texts.push_back(code);
  duk_push_lstring(ctx, code.data(), code.size());
  duk_push_lstring(ctx, name.data(), name.size());
  if (duk_safe_call(ctx, CompileText, nullptr, 2, 1) != DUK_EXEC_SUCCESS) return SendError(ctx);
  if (runNow) {
    if (duk_safe_call(ctx, RunFunction, nullptr, 1, 1) != DUK_EXEC_SUCCESS) return SendError(ctx);
    duk_pop(ctx);
  } else {
    duk_push_global_stash(ctx);
    duk_swap_top(ctx, -2);
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(g_pending++));
    duk_pop(ctx);
  }
  Writer w(kOk);
  w.Put(Value{});
  Send(w);
}

void Start(duk_context* ctx) {
  duk_push_global_stash(ctx);
  for (duk_idx_t i = 0; i < g_pending; ++i) {
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(i));
    duk_del_prop_index(ctx, -2, static_cast<duk_uarridx_t>(i));
    if (duk_safe_call(ctx, RunFunction, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
      for (duk_idx_t j = i + 1; j < g_pending; ++j) duk_del_prop_index(ctx, -2, static_cast<duk_uarridx_t>(j));
      g_pending = 0;
      duk_swap_top(ctx, -2);
      duk_pop(ctx);
      return SendError(ctx);
    }
    duk_pop(ctx);
  }
  g_pending = 0;
  duk_pop(ctx);
  Writer w(kOk);
  w.Put(Value{});
  Send(w);
}

void Define(duk_context* ctx, Reader& r) {
  const std::string name = r.Text();
  const int32_t id = r.I32();
  if (!r.Ok() || id < -32768 || id > 32767) _exit(2);
  duk_push_c_function(ctx, HostFunction, DUK_VARARGS);
  duk_set_magic(ctx, -1, id);
  duk_put_global_lstring(ctx, name.data(), name.size());
}

void Lookup(duk_context* ctx, Reader& r) {
  const std::string name = r.Text();
  if (!r.Ok()) _exit(2);
  duk_get_global_lstring(ctx, name.data(), name.size());
  Writer w(kFound);
  w.U8(duk_is_function(ctx, -1) ? 1 : 0);
  duk_pop(ctx);
  Send(w);
}

struct CallArgs {
  std::string name;
  std::vector<Value> values;
};

duk_ret_t CallGlobal(duk_context* ctx, void* data) {
  const auto* call = static_cast<const CallArgs*>(data);
  duk_get_global_lstring(ctx, call->name.data(), call->name.size());
  for (const Value& v : call->values) PushValue(ctx, v);
  duk_call(ctx, static_cast<duk_idx_t>(call->values.size()));
  return 1;
}

void Call(duk_context* ctx, Reader& r) {
  CallArgs call;
  call.name = r.Text();
  const uint32_t count = r.U32();
  if (!r.Ok() || count > 64) _exit(2);
  for (uint32_t i = 0; i < count; ++i) call.values.push_back(r.Get());
  if (!r.Ok()) _exit(2);
  if (duk_safe_call(ctx, CallGlobal, &call, 0, 1) != DUK_EXEC_SUCCESS) return SendError(ctx);
  Writer w(kOk);
  w.Put(ToValue(ctx, -1));
  duk_pop(ctx);
  Send(w);
}

void Fatal(void*, const char*) { _exit(3); }

// Refuses, with EPERM, every call that would give the program a new descriptor, another program or
// another process; what is left is reading and writing its pipes, memory and time.
bool Confine() {
#define QIV_DENY(nr) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM)
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      // x32 calls carry a high bit: refuse them all.
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      QIV_DENY(__NR_socket), QIV_DENY(__NR_socketpair), QIV_DENY(__NR_connect), QIV_DENY(__NR_open),
      QIV_DENY(__NR_openat), QIV_DENY(__NR_openat2), QIV_DENY(__NR_creat), QIV_DENY(__NR_execve),
      QIV_DENY(__NR_execveat), QIV_DENY(__NR_fork), QIV_DENY(__NR_vfork), QIV_DENY(__NR_clone),
      QIV_DENY(__NR_clone3), QIV_DENY(__NR_ptrace), QIV_DENY(__NR_pipe), QIV_DENY(__NR_pipe2),
      QIV_DENY(__NR_dup), QIV_DENY(__NR_dup2), QIV_DENY(__NR_dup3), QIV_DENY(__NR_memfd_create),
      QIV_DENY(__NR_mknod), QIV_DENY(__NR_mknodat), QIV_DENY(__NR_setrlimit), QIV_DENY(__NR_prlimit64),
      QIV_DENY(__NR_process_vm_writev), QIV_DENY(__NR_process_vm_readv), QIV_DENY(__NR_kill),
      QIV_DENY(__NR_tgkill), QIV_DENY(__NR_io_uring_setup), QIV_DENY(__NR_bpf), QIV_DENY(__NR_userfaultfd),
      QIV_DENY(__NR_perf_event_open), QIV_DENY(__NR_fcntl),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
#undef QIV_DENY
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace

int main() {
  // The engine started us with our pipes on 0 and 1 and nothing else; close anything that slipped in.
  syscall(SYS_close_range, 2u, ~0u, 0u);
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 4;
  if (getppid() == 1) return 4;
  // Local time is read once now: the time zone file cannot be opened later.
  tzset();
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  const rlim_t space = 256ull << 20;
  const struct rlimit asLimit = {space, space};
  const struct rlimit none = {0, 0};
  if (setrlimit(RLIMIT_AS, &asLimit) != 0 || setrlimit(RLIMIT_CORE, &none) != 0 ||
      setrlimit(RLIMIT_NOFILE, &none) != 0)
    return 4;
  duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, Fatal);
  if (ctx == nullptr) return 4;
  if (!Confine()) return 4;
  for (;;) {
    const Message m = ReadMessage();
    Reader r(m.payload.data(), m.payload.size());
    switch (m.type) {
      case kParse: Parse(ctx, r); break;
      case kStart: Start(ctx); break;
      case kDefine: Define(ctx, r); break;
      case kLookup: Lookup(ctx, r); break;
      case kCall: Call(ctx, r); break;
      default: _exit(2);
    }
    duk_set_top(ctx, 0);
  }
}
