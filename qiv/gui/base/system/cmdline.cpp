// Command lines.
#include "qiv/gui/base/system/cmdline.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "plat/error.h"
#include "plat/interlocked.h"
#include "plat/process.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {

// Never changed once built, so the copies that share it need no lock. The texts and the array come
// from the C heap: the particle allocator reads its options from the process's command line.
struct CmdLine::Body {
  LONG volatile refs;
  bool ownsTexts;
  int count;
  char** args;  // count + 1 entries, the last null; null while count is 0
};

namespace {

using Body = CmdLine::Body;

Body* NewBody() {
  auto* body = static_cast<Body*>(malloc(sizeof(Body)));
  if (body == nullptr) return nullptr;
  body->refs = 1;
  body->ownsTexts = false;
  body->count = 0;
  body->args = nullptr;
  return body;
}

void FreeTexts(char** args, int count) {
  for (int i = 0; i < count; ++i) free(args[i]);
  free(args);
}

void Link(Body* body) {
  if (body != nullptr) InterlockedIncrement(&body->refs);
}

void Unlink(Body* body) {
  if (body == nullptr || InterlockedDecrement(&body->refs) != 0) return;
  if (body->ownsTexts && body->args != nullptr) FreeTexts(body->args, body->count);
  free(body);
}

// Fills an empty body with count texts, each taken from next() in turn. All or nothing: when any
// copy cannot be had the body keeps no arguments.
template <class Next>
void Fill(Body* body, unsigned count, Next next) {
  if (body == nullptr) return;
  body->ownsTexts = true;
  if (count == 0 || count >= static_cast<unsigned>(INT_MAX)) return;
  auto** args = static_cast<char**>(malloc((size_t{count} + 1) * sizeof(char*)));
  if (args == nullptr) return;
  for (unsigned i = 0; i < count; ++i) {
    const AnsiStr text = next();
    const unsigned length = text.GetLen();
    args[i] = static_cast<char*>(malloc(size_t{length} + 1));
    if (args[i] == nullptr) {
      FreeTexts(args, static_cast<int>(i));
      return;
    }
    memcpy(args[i], text.GetStr(), length);
    args[i][length] = '\0';
  }
  args[count] = nullptr;
  body->args = args;
  body->count = static_cast<int>(count);
}

void Fill(Body* body, const Store<AnsiStr>& list) {
  const StringNode* node = list.Get(1);
  Fill(body, list.GetCount(), [&node] {
    const AnsiStr& text = node->value;
    node = node->next;
    return text;
  });
}

// Whether the arguments could all be kept; false leaves the list incomplete.
bool SplitText(const AnsiStr& text, Store<AnsiStr>& out) {
  TokenIterator tokens(text, AnsiStr(), false);
  while (tokens.ToNext()) {
    AnsiStr arg = tokens.GetToken();
    if (arg[0] == '"')
      arg = SimpleUnQuote(arg, '"', '"');
    else if (arg[0] == '\'')
      arg = SimpleUnQuote(arg, '\'', '\'');
    if (arg.IsInvalid()) continue;
    const unsigned before = out.GetCount();
    out.Append(arg);
    if (out.GetCount() == before) return false;
  }
  return true;
}

bool IsOptionMarker(char c) { return c == '-' || c == '/'; }

}  // namespace

CmdLine::CmdLine() : body_(NewBody()) {}

CmdLine::CmdLine(const Store<AnsiStr>& args) : body_(NewBody()) { Fill(body_, args); }

CmdLine::CmdLine(const AnsiStr& text) : body_(NewBody()) {
  Store<AnsiStr> args;
  // A line missing an argument could change what a program does; no line at all is safer.
  if (SplitText(text, args)) Fill(body_, args);
}

CmdLine::CmdLine(int, char**) : body_(NewBody()) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  int at = 0;
  Fill(body_, count > 0 ? static_cast<unsigned>(count) : 0u, [&] { return AnsiStr(wide[at++]); });
  LocalFree(wide);
}

CmdLine::CmdLine(const CmdLine& other) : body_(other.body_) { Link(body_); }

CmdLine& CmdLine::operator=(const CmdLine& other) {
  Link(other.body_);
  Unlink(body_);
  body_ = other.body_;
  return *this;
}

CmdLine::~CmdLine() { Unlink(body_); }

void CmdLine::Clear() {
  Unlink(body_);
  body_ = NewBody();
}

CmdLine::operator bool() const { return body_ != nullptr && body_->count > 0 && body_->args != nullptr; }

int CmdLine::GetArgCount() const { return body_ != nullptr ? body_->count : 0; }

AnsiStr CmdLine::GetArg(int index) const {
  if (index < 0 || index >= GetArgCount()) return AnsiStr();
  return AnsiStr(body_->args[index]);
}

int CmdLine::FindArg(const AnsiStr& name, unsigned n) const { return FindArgEx(name, false, n); }

int CmdLine::FindArgEx(const AnsiStr& name, bool ignoreCase, unsigned n) const {
  const int count = GetArgCount();
  for (int i = 1; i < count; ++i) {
    if (AnsiStr::IsEqual(body_->args[i], name.GetStr(), ignoreCase) && n-- == 0) return i;
  }
  return -1;
}

int CmdLine::FindOpt(const AnsiStr& name, unsigned n) const { return FindOptEx(name, false, n); }

int CmdLine::FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n) const {
  const int count = GetArgCount();
  for (int i = 1; i < count; ++i) {
    const char* arg = body_->args[i];
    if (IsOptionMarker(arg[0]) && AnsiStr::IsEqual(arg + 1, name.GetStr(), ignoreCase) && n-- == 0) return i;
  }
  return -1;
}

AnsiStr CmdLine::FindOpt(const AnsiStr& name, const AnsiStr& def) const { return FindOptEx(name, false, 0, def); }

AnsiStr CmdLine::FindOpt(const AnsiStr& name, unsigned n, const AnsiStr& def) const {
  return FindOptEx(name, false, n, def);
}

AnsiStr CmdLine::FindOptEx(const AnsiStr& name, bool ignoreCase, const AnsiStr& def) const {
  return FindOptEx(name, ignoreCase, 0, def);
}

AnsiStr CmdLine::FindOptEx(const AnsiStr& name, bool ignoreCase, unsigned n, const AnsiStr& def) const {
  const int count = GetArgCount();
  const unsigned nameLength = name.GetLen();
  for (int i = 1; i < count; ++i) {
    const char* arg = body_->args[i];
    if (!IsOptionMarker(arg[0])) continue;
    const char* rest = arg + 1;
    if (AnsiSubStr::GetLimit(rest, nameLength) < nameLength) continue;
    const bool same = ignoreCase ? AnsiStr::NCompare(rest, name.GetStr(), nameLength, true) == 0
                                 : memcmp(rest, name.GetStr(), nameLength) == 0;
    if (!same || n-- > 0) continue;
    const char* after = rest + nameLength;
    if (*after == '\0') {
      if (i + 1 < count && body_->args[i + 1][0] != '-') return AnsiStr(body_->args[i + 1]);
      return def;
    }
    if (*after == ':' || *after == '=') return AnsiStr(after + 1);
    return AnsiStr(after);
  }
  return def;
}

AnsiStr CmdLine::GetCommandLineA() const {
  AnsiStrBuilder line;
  bool started = false;
  const int count = GetArgCount();
  for (int i = 0; i < count; ++i) {
    const char* arg = body_->args[i];
    if (started) line.Append(' ');
    if (strpbrk(arg, " \"") == nullptr) {
      line.Append(arg);
    } else {
      line.Append('"');
      for (const char* run = arg; *run != '\0';) {
        const size_t plain = strcspn(run, "\\\"");
        line.Append(AnsiSubStr(run, static_cast<unsigned>(plain)));
        run += plain;
        if (*run == '\0') break;
        line.Append('\\').Append(*run);
        ++run;
      }
      line.Append('"');
    }
    started = started || *arg != '\0';
  }
  return line.GetStr();
}

namespace {

// Never destroyed: code that runs while the process ends may still look up its options.
alignas(CmdLine) unsigned char g_processLineStorage[sizeof(CmdLine)];

const CmdLine* BuildProcessLine() {
  QivPlat::LastErrorKeeper keep;
  return new (g_processLineStorage) CmdLine(AnsiStr(GetCommandLineW()));
}

}  // namespace

const CmdLine& GetCmdLine() {
  static const CmdLine* const line = BuildProcessLine();
  return *line;
}

}  // namespace QivGuiBase
